// Entry points: argument-check order and codes, log lines, handle validity,
// the lock rule and the recycling of per-handle mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"
#include "log_test_util.h"
#include "qx_test_tmpdir.h"

namespace {

// H is the code every handle refusal in these tables must return, and P the code for a bad
// argument; each case expects exactly one of the two.
constexpr uint32_t H = QX3D_RGBD_E_HANDLE;
constexpr uint32_t P = QX3D_RGBD_E_PARAMETER;

// One refused call: call runs it with its fixed arguments, expected is the code it must return,
// and logLine is matched against everything after the first ": " of its log line, so a leading
// space in logLine is part of the match.
struct CheckCase {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t expected;
    const char* logLine;  // level-1 line the refusal writes, or null for none
};

// The address of this int is a non-null pointer that no open ever returned, so a call given kBogus
// gets past any null check and must fail at the handle lookup instead.
int g_nNotAHandle = 0;
void* const kBogus = &g_nNotAHandle;  // a handle no open ever returned

// The lines of the cases that log are matched in this list's order against the log file's lines,
// so a case may not be moved without its line moving with it.
std::vector<CheckCase> ArgumentCases() {
    // The records are function statics so the capture-less lambdas can pass non-null addresses
    // that stay valid on every call; only the argument a case nulls on purpose is null.
    static _QX3D_RGBD_DEVICE_INFO_ stInfo[2];
    static _QX3D_RGBD_FRAME_DATA_ stFrame;
    static _QX3D_RGBD_PARAM_ stParam;
    static _QX3D_RGBD_IP_CONFIG_ stIp;
    static _QX3D_RGBD_IMAGE_DATA_ stImage;
    static uint32_t nValue;
    static void* pNull = nullptr;
    // Pairs show which check comes first in each call: OpenDeviceByIp with both null gives P but
    // with only the handle null gives H, so its argument check runs first; GetCalibInfo with both
    // null gives H, so there the handle check runs first; GetParamRecordNull gives P on kBogus, so
    // that argument check precedes the handle lookup.
    return {
        {"VersionNull", [] { return QX3D_RGBD_GetSDKVersion(nullptr); }, P,
         "[QX3D_RGBD_GetSDKVersion] stVersion is null."},
        {"CountNull", [] { return QX3D_RGBD_GetDeviceNumber(1, nullptr); }, P,
         "[QX3D_RGBD_GetDeviceNumber] pDeviceNumber is null."},
        {"CountMask0", [] { return QX3D_RGBD_GetDeviceNumber(0, &nValue); }, P, nullptr},
        {"CountMask4", [] { return QX3D_RGBD_GetDeviceNumber(4, &nValue); }, P, nullptr},
        {"ListNull", [] { return QX3D_RGBD_GetDeviceList(1, nullptr, 2, &nValue); }, P,
         "[QX3D_RGBD_GetDeviceList] param error."},
        {"ListCapacity0", [] { return QX3D_RGBD_GetDeviceList(1, stInfo, 0, &nValue); }, P,
         "[QX3D_RGBD_GetDeviceList] param error."},
        {"ListCountNull", [] { return QX3D_RGBD_GetDeviceList(3, stInfo, 2, nullptr); }, P,
         "[QX3D_RGBD_GetDeviceList] param error."},
        {"ListMask4", [] { return QX3D_RGBD_GetDeviceList(4, stInfo, 2, &nValue); }, P, nullptr},
        {"AccessibleNull", [] { return QX3D_RGBD_CamIsAccessible(nullptr, 1); }, H, nullptr},
        {"OpenNull", [] { return QX3D_RGBD_OpenDevice(nullptr, stInfo); }, H, "[QX3D_RGBD_OpenDevice] handle is null."},
        {"OpenIpBothNull", [] { return QX3D_RGBD_OpenDeviceByIp(nullptr, nullptr); }, P,
         "[QX3D_RGBD_OpenDeviceByIp] param error."},
        {"OpenIpHandleNull", [] { return QX3D_RGBD_OpenDeviceByIp(nullptr, "1.2.3.4"); }, H,
         " [QX3D_RGBD_OpenDeviceByIp] handle is null."},
        {"OpenNameBothNull", [] { return QX3D_RGBD_OpenDeviceByName(nullptr, nullptr); }, P,
         "[QX3D_RGBD_OpenDeviceByName] param error."},
        {"OpenNameHandleNull", [] { return QX3D_RGBD_OpenDeviceByName(nullptr, "m"); }, H,
         "[QX3D_RGBD_OpenDeviceByName] handle is null."},
        {"OpenSerialBothNull", [] { return QX3D_RGBD_OpenDeviceBySerialNumber(nullptr, nullptr); }, P,
         "[QX3D_RGBD_OpenDeviceBySerialNumber] param error."},
        {"OpenSerialHandleNull", [] { return QX3D_RGBD_OpenDeviceBySerialNumber(nullptr, "s"); }, H,
         "[QX3D_RGBD_OpenDeviceBySerialNumber] handle is null."},
        {"CloseNullPointer", [] { return QX3D_RGBD_CloseDevice(nullptr); }, H,
         " [QX3D_RGBD_CloseDevice]handle is null."},
        {"CloseNullHandle", [] { return QX3D_RGBD_CloseDevice(&pNull); }, H, nullptr},
        {"CloseBogus",
         [] {
             // CloseDevice takes the variable's address and may write through it, so a local copy
             // is passed and kBogus itself is never changed.
             void* p = kBogus;
             return QX3D_RGBD_CloseDevice(&p);
         },
         H, nullptr},
        {"IpCfgSerialNull", [] { return QX3D_RGBD_SetIpConfig(nullptr, &stIp); }, P,
         " [QX3D_RGBD_SetIpConfig]handle is null."},
        {"IpCfgRecordNull", [] { return QX3D_RGBD_SetIpConfig("sn", nullptr); }, P,
         " [QX3D_RGBD_SetIpConfig]handle is null."},
        {"InfoBothNull", [] { return QX3D_RGBD_GetDeviceInfo(nullptr, nullptr); }, P,
         "[QX3D_RGBD_GetDeviceInfo] param error."},
        {"InfoHandleNull", [] { return QX3D_RGBD_GetDeviceInfo(nullptr, stInfo); }, H,
         " [QX3D_RGBD_GetDeviceInfo]handle is null."},
        {"StartNull", [] { return QX3D_RGBD_Start(nullptr); }, H, " [QX3D_RGBD_Start]handle is null."},
        {"StopNull", [] { return QX3D_RGBD_Stop(nullptr); }, H, " [QX3D_RGBD_Stop]handle is null."},
        {"FetchBothNull", [] { return QX3D_RGBD_FetchFrame(nullptr, nullptr, 10); }, P,
         "[QX3D_RGBD_FetchFrame] param error."},
        {"FetchHandleNull", [] { return QX3D_RGBD_FetchFrame(nullptr, &stFrame, 10); }, H,
         " [QX3D_RGBD_FetchFrame]handle is null."},
        {"FrameCbNull", [] { return QX3D_RGBD_RegisterFrameCallBack(nullptr, nullptr, nullptr); }, H,
         " [QX3D_RGBD_RegisterFrameCallBack]handle is null."},
        {"ExceptionCbNull", [] { return QX3D_RGBD_RegisterExceptionCallBack(nullptr, nullptr, nullptr); }, H,
         " [QX3D_RGBD_RegisterExceptionCallBack]handle is null."},
        {"SoftTriggerNull", [] { return QX3D_RGBD_SoftTrigger(nullptr); }, H,
         " [QX3D_RGBD_SoftTrigger]handle is null."},
        {"ExecuteBothNull", [] { return QX3D_RGBD_Execute(nullptr, nullptr); }, P, "[QX3D_RGBD_Execute] param error."},
        {"ExecuteHandleNull", [] { return QX3D_RGBD_Execute(nullptr, "c"); }, H, " [QX3D_RGBD_Execute]handle is null."},
        {"GetParamKeyNull", [] { return QX3D_RGBD_GetParam(nullptr, nullptr, &stParam); }, P,
         "[QX3D_RGBD_GetValue] param error."},
        {"GetParamRecordNull", [] { return QX3D_RGBD_GetParam(kBogus, "k", nullptr); }, P,
         "[QX3D_RGBD_GetValue] param error."},
        {"GetParamHandleNull", [] { return QX3D_RGBD_GetParam(nullptr, "k", &stParam); }, H,
         " [QX3D_RGBD_GetValue]handle is null."},
        {"SetParamKeyNull", [] { return QX3D_RGBD_SetParam(nullptr, nullptr, &stParam); }, P,
         "[QX3D_RGBD_SetValue] param error."},
        {"SetParamHandleNull", [] { return QX3D_RGBD_SetParam(nullptr, "k", &stParam); }, H,
         " [QX3D_RGBD_SetValue]handle is null."},
        {"CalibBothNull", [] { return QX3D_RGBD_GetCalibInfo(nullptr, 1, nullptr); }, H,
         "[QX3D_RGBD_GetCalibInfo] handle is null."},
        {"CalibRecordNull", [] { return QX3D_RGBD_GetCalibInfo(kBogus, 1, nullptr); }, P,
         "[QX3D_RGBD_GetCalibInfo] param:pstCalibInfo error."},
        {"PointsAllNull", [] { return QX3D_RGBD_MapDepthToPointCloud(nullptr, nullptr, nullptr); }, H,
         "[QX3D_RGBD_MapDepthToPointCloud] handle is null."},
        {"PointsDepthNull", [] { return QX3D_RGBD_MapDepthToPointCloud(kBogus, nullptr, &stImage); }, P,
         "[QX3D_RGBD_MapDepthToPointCloud] param:is null."},
        {"PointsOutNull", [] { return QX3D_RGBD_MapDepthToPointCloud(kBogus, &stImage, nullptr); }, P,
         "[QX3D_RGBD_MapDepthToPointCloud] param:is null."},
        {"ExportBothNull", [] { return QX3D_RGBD_ExportAllParam(nullptr, nullptr); }, H,
         "[QX3D_RGBD_PropertyExport] handle is null."},
        {"ExportNameNull", [] { return QX3D_RGBD_ExportAllParam(kBogus, nullptr); }, P,
         "[QX3D_RGBD_PropertyExport] param:pOutFileName error."},
        {"ImportBothNull", [] { return QX3D_RGBD_ImportAllParam(nullptr, nullptr); }, H,
         "[QX3D_RGBD_PropertyImport] handle is null."},
        {"ImportNameNull", [] { return QX3D_RGBD_ImportAllParam(kBogus, nullptr); }, P,
         "[QX3D_RGBD_PropertyImport] param:pInFileName error."},
        {"UpgradeBothNull", [] { return QX3D_RGBD_LocalUpgrade(nullptr, nullptr); }, P,
         "[QX3D_RGBD_LocalUpgrade] param error."},
        {"UpgradeHandleNull", [] { return QX3D_RGBD_LocalUpgrade(nullptr, "fw"); }, H,
         " [QX3D_RGBD_LocalUpgrade] handle is null."},
        {"ProgressBothNull", [] { return QX3D_RGBD_GetUpgradeProcess(nullptr, nullptr); }, P,
         "[QX3D_RGBD_GetUpgradeProcess] param error."},
        {"ProgressHandleNull", [] { return QX3D_RGBD_GetUpgradeProcess(nullptr, &nValue); }, H,
         " [QX3D_RGBD_GetUpgradeProcess] handle is null."},
        {"XmlNull", [] { return QX3D_RGBD_GetCameraXML(nullptr, nullptr, 0, nullptr); }, H, nullptr},
        {"AccessModeNull", [] { return QX3D_RGBD_XML_GetNodeAccessMode(nullptr, nullptr, nullptr); }, H, nullptr},
        {"NodeNumNull", [] { return QX3D_RGBD_SetImageNodeNum(nullptr, 1); }, H, nullptr},
        {"InvalidateNull", [] { return QX3D_RGBD_InvalidateNodes(nullptr); }, H, nullptr},
        {"ReadMemNull", [] { return QX3D_RGBD_ReadAddressMem(nullptr, nullptr, 0, 0); }, H, nullptr},
        {"WriteMemNull", [] { return QX3D_RGBD_WriteAddressMem(nullptr, nullptr, 0, 0); }, H, nullptr},
        {"FileReadNull", [] { return QX3D_RGBD_FileAccessRead(nullptr, nullptr); }, H, nullptr},
        {"FileWriteNull", [] { return QX3D_RGBD_FileAccessWrite(nullptr, nullptr); }, H, nullptr},
        {"GvcpSetNull", [] { return QX3D_RGBD_SetGvcpTimeout(nullptr, 1); }, H, nullptr},
        {"GvcpGetNull", [] { return QX3D_RGBD_GetGvcpTimeout(nullptr, nullptr); }, H, nullptr},
    };
}

// Every handle-taking entry point with arguments that pass its own checks.
std::vector<std::pair<const char*, std::function<uint32_t(void*)>>> HandleCalls() {
    // Statics start zeroed and every argument is non-null, so each call passes its own argument
    // checks and the handle decides the result.
    static _QX3D_RGBD_DEVICE_INFO_ stInfo;
    static _QX3D_RGBD_FRAME_DATA_ stFrame;
    static _QX3D_RGBD_PARAM_ stParam;
    static _QX3D_RGBD_CALIB_INFO_ stCalib;
    static _QX3D_RGBD_IMAGE_DATA_ stDepth, stPoints;
    static _QX_CC_FILE_ACCESS_T stFile;
    static Qx3dRgbdAccessMode enMode;
    static uint8_t chBuf[16];
    static uint32_t nValue;
    return {
        {"GetDeviceInfo", [](void* h) { return QX3D_RGBD_GetDeviceInfo(h, &stInfo); }},
        {"Start", [](void* h) { return QX3D_RGBD_Start(h); }},
        {"Stop", [](void* h) { return QX3D_RGBD_Stop(h); }},
        {"FetchFrame", [](void* h) { return QX3D_RGBD_FetchFrame(h, &stFrame, 1); }},
        {"RegisterFrameCallBack", [](void* h) { return QX3D_RGBD_RegisterFrameCallBack(h, nullptr, nullptr); }},
        {"RegisterExceptionCallBack", [](void* h) { return QX3D_RGBD_RegisterExceptionCallBack(h, nullptr, nullptr); }},
        {"SoftTrigger", [](void* h) { return QX3D_RGBD_SoftTrigger(h); }},
        {"Execute", [](void* h) { return QX3D_RGBD_Execute(h, "TriggerSoftware"); }},
        {"GetParam", [](void* h) { return QX3D_RGBD_GetParam(h, "ImageAlign", &stParam); }},
        {"SetParam", [](void* h) { return QX3D_RGBD_SetParam(h, "ImageAlign", &stParam); }},
        {"GetCalibInfo", [](void* h) { return QX3D_RGBD_GetCalibInfo(h, 1, &stCalib); }},
        {"MapDepthToPointCloud", [](void* h) { return QX3D_RGBD_MapDepthToPointCloud(h, &stDepth, &stPoints); }},
        {"ExportAllParam", [](void* h) { return QX3D_RGBD_ExportAllParam(h, "p.txt"); }},
        {"ImportAllParam", [](void* h) { return QX3D_RGBD_ImportAllParam(h, "p.txt"); }},
        {"LocalUpgrade", [](void* h) { return QX3D_RGBD_LocalUpgrade(h, "fw.bin"); }},
        {"GetUpgradeProcess", [](void* h) { return QX3D_RGBD_GetUpgradeProcess(h, &nValue); }},
        {"GetCameraXML", [](void* h) { return QX3D_RGBD_GetCameraXML(h, chBuf, sizeof(chBuf), &nValue); }},
        {"XML_GetNodeAccessMode", [](void* h) { return QX3D_RGBD_XML_GetNodeAccessMode(h, "Width", &enMode); }},
        {"SetImageNodeNum", [](void* h) { return QX3D_RGBD_SetImageNodeNum(h, 2); }},
        {"InvalidateNodes", [](void* h) { return QX3D_RGBD_InvalidateNodes(h); }},
        {"ReadAddressMem", [](void* h) { return QX3D_RGBD_ReadAddressMem(h, chBuf, 0, 4); }},
        {"WriteAddressMem", [](void* h) { return QX3D_RGBD_WriteAddressMem(h, chBuf, 0, 4); }},
        {"FileAccessRead", [](void* h) { return QX3D_RGBD_FileAccessRead(h, &stFile); }},
        {"FileAccessWrite", [](void* h) { return QX3D_RGBD_FileAccessWrite(h, &stFile); }},
        {"SetGvcpTimeout", [](void* h) { return QX3D_RGBD_SetGvcpTimeout(h, 100); }},
        {"GetGvcpTimeout", [](void* h) { return QX3D_RGBD_GetGvcpTimeout(h, &nValue); }},
    };
}

// dir_ is constructed before SetUp runs, so the relative log folder is made with dir_ already in
// place.
class SdkApi : public ::testing::Test {
protected:
    // An already existing folder (EEXIST) is accepted as well as a fresh one.
    void SetUp() override { ASSERT_EQ(mkdir("./Qx3dRgbdLog", 0775) == 0 || errno == EEXIST, true); }
    qxtest::ScopedTempDir dir_;
};

// Logging runs at full level while every case is called; nLines counts only the cases that must
// write a line, so the count check below also proves that the cases with a null logLine wrote
// nothing.
TEST_F(SdkApi, ArgumentChecksComeFirstInTheirOrderAndLogOneLine) {
    ASSERT_EQ(CreateAsyncLog("./Qx3dRgbdLog", 5), 0u);
    QxLog_SetLevel(TRACE_LEVEL_ALL);
    size_t nLines = 0;
    auto cases = ArgumentCases();
    for (auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
        nLines += c.logLine ? 1 : 0;
    }
    // Destroying the log flushes the queued lines, so the file is complete before it is read.
    DestroyAsyncLog();
    auto lines = qxlogtest::SplitLines(qxlogtest::ReadFile("./Qx3dRgbdLog/Qx3dRgbd_00.log"));
    // Equality fails both on a missing line and on an extra line from a case meant to stay silent.
    ASSERT_EQ(lines.size(), nLines);
    size_t i = 0;
    for (auto& c : cases) {
        if (c.logLine == nullptr) {
            continue;
        }
        const std::string& l = lines[i++];
        // The text before the first ": " is not compared; only what follows it must equal logLine
        // exactly.
        size_t p = l.find(": ");
        ASSERT_NE(p, std::string::npos) << l;
        EXPECT_EQ(l.substr(p + 2), c.logLine) << c.name;
    }
}

TEST_F(SdkApi, VersionAndNoOpSetUp) {
    // The fields start at 9 so a call that returned 0 without writing would fail the checks for
    // 1.1.0.
    _QX3D_RGBD_VERSION_INFO_ v = {9, 9, 9};
    EXPECT_EQ(QX3D_RGBD_GetSDKVersion(&v), 0u);
    EXPECT_EQ(v.nMajor, 1u);
    EXPECT_EQ(v.nMinor, 1u);
    EXPECT_EQ(v.nRevision, 0u);
    // Initialize and Release must succeed with nothing open and no other set-up.
    EXPECT_EQ(QX3D_RGBD_Initialize(), 0u);
    EXPECT_EQ(QX3D_RGBD_Release(), 0u);
}

TEST_F(SdkApi, HandleNeverIssuedIsRefusedEverywhere) {
    // The first pass runs before this test calls CreateFactory and the second after, so a bogus
    // handle is refused both ways.
    for (int nPass = 0; nPass < 2; ++nPass) {  // before and after the factory exists
        for (auto& [name, call] : HandleCalls()) {
            EXPECT_EQ(call(kBogus), H) << name << " pass " << nPass;
        }
        void* p = kBogus;
        // A refused close must leave the caller's variable as it was.
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&p), H);
        EXPECT_EQ(p, kBogus);
        ASSERT_NE(CMyHandleFactory::CreateFactory(), nullptr);
    }
}

// A handle made straight from the factory has a session but no camera; every call must get past
// the handle lookup and fail, if at all, with a code other than H.
TEST_F(SdkApi, LiveHandleReachesItsSession) {
    CMyHandleFactory* f = CMyHandleFactory::CreateFactory();
    ASSERT_NE(f, nullptr);
    void* h = f->CreateHandle();
    ASSERT_NE(h, nullptr);
    // A session without a camera refuses what needs one, with its own code.
    for (auto& [name, call] : HandleCalls()) {
        EXPECT_NE(call(h), H) << name;
    }
    // Start on a session without a camera answers with the call-order code, and a null frame
    // record still gives P on a live handle.
    EXPECT_EQ(QX3D_RGBD_Start(h), QX3D_RGBD_E_CALLORDER);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h, nullptr, 1), P);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

TEST_F(SdkApi, CloseTwiceAndNullVariable) {
    CMyHandleFactory* f = CMyHandleFactory::CreateFactory();
    void* h = f->CreateHandle();
    void* saved = h;
    // A good close sets the caller's variable to null and leaves the factory without live handles.
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(f->HasLiveHandles());
    // A free node holds a null handle: a null variable must not match it.
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), H);
    // The old value of a closed handle is refused like a bogus one and the variable keeps that
    // value; Start with it is refused too.
    h = saved;
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), H);
    EXPECT_EQ(h, saved);
    EXPECT_EQ(QX3D_RGBD_Start(saved), H);
}

// Closing a handle unbinds its mutex and signal record but keeps them: the next CreateHandle gets
// the same pair back with both signals reset to 0, so the 5 and 6 written here must not survive.
TEST_F(SdkApi, MutexesAndSignalsAreRecycled) {
    CMyHandleFactory* f = CMyHandleFactory::CreateFactory();
    void* h1 = f->CreateHandle();
    CQXMutex* m1 = f->GetHandleMutex(h1);
    QX_HANDLE_SIGNAL* s1 = f->GetHandleSignal(h1);
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(f->GetMutexHandle(m1), h1);
    EXPECT_EQ(f->GetSignalHandle(s1), h1);
    s1->nSignal0 = 5;
    s1->nSignal1 = 6;
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&h1), 0u);
    // After the close the mutex maps back to no handle, though the node still exists.
    EXPECT_EQ(f->GetMutexHandle(m1), nullptr);

    void* h2 = f->CreateHandle();
    EXPECT_EQ(f->GetHandleMutex(h2), m1);
    EXPECT_EQ(f->GetHandleSignal(h2), s1);
    EXPECT_EQ(s1->nSignal0, 0u);
    EXPECT_EQ(s1->nSignal1, 0u);
    EXPECT_EQ(f->GetMutexNodeCount(), 1u);

    // While h2 holds the recycled mutex, h3 needs a new node, so both node counts rise to 2.
    void* h3 = f->CreateHandle();
    EXPECT_NE(f->GetHandleMutex(h3), m1);
    EXPECT_EQ(f->GetMutexNodeCount(), 2u);
    EXPECT_EQ(f->GetSignalNodeCount(), 2u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h2), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h3), 0u);
    EXPECT_EQ(f->GetHandleMutex(nullptr), nullptr);
    // Closing both handles keeps both nodes for later reuse, so the count stays 2; CreateFactory
    // returns the one instance already made.
    EXPECT_EQ(f->GetMutexNodeCount(), 2u);
    EXPECT_EQ(CMyHandleFactory::CreateFactory(), f);
}

// Each open targets a device that cannot exist and must fail without leaving a live handle; a
// failed attempt may add at most one mutex node, which it returns for reuse, hence the bound
// max(before, 1): with 2 nodes before the limit is 2, with 0 it is 1.
TEST_F(SdkApi, FailedOpenLeavesNoSession) {
    struct {
        const char* name;
        std::function<uint32_t(void**)> open;
    } opens[] = {
        {"ByIp", [](void** h) { return QX3D_RGBD_OpenDeviceByIp(h, "300.1.1.1"); }},
        {"ByName", [](void** h) { return QX3D_RGBD_OpenDeviceByName(h, "no such model"); }},
        {"BySerial", [](void** h) { return QX3D_RGBD_OpenDeviceBySerialNumber(h, "no such serial"); }},
    };
    // Earlier tests of this program may have left mutexes to recycle.
    const uint32_t nNodesBefore =
        CMyHandleFactory::GetFactory() != nullptr ? CMyHandleFactory::GetFactory()->GetMutexNodeCount() : 0u;
    for (auto& o : opens) {
        // The variable starts non-null so the result does not rely on it starting null.
        void* h = kBogus;
        uint32_t nRet = o.open(&h);
        EXPECT_NE(nRet, 0u) << o.name;
        EXPECT_FALSE(CMyHandleFactory::GetFactory()->HasLiveHandles()) << o.name;
        EXPECT_LE(CMyHandleFactory::GetFactory()->GetMutexNodeCount(), std::max(nNodesBefore, 1u));
    }
    // SetIpConfig for an unknown serial must fail and leave no session behind either.
    _QX3D_RGBD_IP_CONFIG_ stIp = {QX3D_RGBD_IPCFG_DHCP, "", "", ""};
    EXPECT_NE(QX3D_RGBD_SetIpConfig("no such serial", &stIp), 0u);
    EXPECT_FALSE(CMyHandleFactory::GetFactory()->HasLiveHandles());
}

// Locked entry points wait for the handle's mutex; unlocked ones do not.
TEST_F(SdkApi, LockRule) {
    // The test thread takes the handle's mutex itself before the other threads call in.
    CMyHandleFactory* f = CMyHandleFactory::CreateFactory();
    void* h = f->CreateHandle();
    CQXMutex* m = f->GetHandleMutex(h);
    QX_EnterMutex(m);
    _QX3D_RGBD_PARAM_ stParam = {};
    // GetParam, Execute and SoftTrigger run while the mutex is held; the join returns only if none
    // of them waits for it.
    std::thread([&] {
        QX3D_RGBD_GetParam(h, "ImageAlign", &stParam);
        QX3D_RGBD_Execute(h, "Cmd");
        QX3D_RGBD_SoftTrigger(h);
    }).join();  // would hang if these took the lock

    // Stop is a locked entry point, so it must still be blocked 50 ms later and finish only after
    // the mutex is released.
    std::atomic<bool> bDone{false};
    std::thread locked([&] {
        QX3D_RGBD_Stop(h);
        bDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bDone.load());
    QX_LeaveMutex(m);
    locked.join();
    EXPECT_TRUE(bDone.load());
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

}  // namespace

namespace {

// Runs after every static destructor of the process: lets the busy thread
// below keep calling for a while after the library's own exit-time clean-up.
bool g_bLingerAtExit = false;
// The 20 ms sleep gives the detached thread time to keep calling and logging after the library's
// exit-time clean-up has run.
__attribute__((destructor)) void LingerAtExit() {
    if (g_bLingerAtExit) {
        usleep(20000);
    }
}

// Smoke test of exit: the process exits while a session is open and a thread keeps
// calling into it and logging: the factory, the handle's mutex, the static
// mutexes and the log must all stay usable until the very end.
TEST(SdkExit, ExitWithLiveSessionAndBusyThread) {
    // EXPECT_EXIT runs the block in a child process and passes only if that child exits with code
    // 0; any stderr text is accepted.
    qxtest::ScopedTempDir dir;
    EXPECT_EXIT(
        {
            mkdir("./Qx3dRgbdLog", 0775);
            CreateAsyncLog("./Qx3dRgbdLog", 5);
            QxLog_SetLevel(TRACE_LEVEL_ALL);
            void* h = CMyHandleFactory::CreateFactory()->CreateHandle();
            std::atomic<int> nLoops{0};
            std::thread([h, &nLoops] {
                // The loop never ends and the thread is detached, so it is still calling Stop,
                // GetDeviceNumber and the log when exit starts.
                for (;;) {
                    QX3D_RGBD_Stop(h);
                    uint32_t n = 0;
                    QX3D_RGBD_GetDeviceNumber(1, &n);
                    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Busy] %d\r\n", nLoops.fetch_add(1));
                }
            }).detach();
            while (nLoops.load() < 100) {
                std::this_thread::yield();
            }
            g_bLingerAtExit = true;
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
