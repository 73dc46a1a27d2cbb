// Device session: parameters and session keys, the dotted-IP check and the
// IP configuration, the order of argument and state checks, and the file,
// memory, description and upgrade calls end to end.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "session_test_util.h"

using namespace sessiontest;

namespace {

// Each test starts with one GigE camera opened through handle_ and an empty journal, so journal
// counts cover only the test's own calls.
class SessionParam : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        gige_ = AddCamera(QXSIM_TRANSPORT_GIGE, 1);
        ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
        QXSIM_JournalClear();
    }
    // The camera id used for QXSIM queries on the opened camera.
    int gige_ = 0;
};

// Builds a zeroed record with the given type and nCurValue. Type 2 is the integer type the session
// keys require, and the value goes into stIntValue whatever the type.
_QX3D_RGBD_PARAM_ IntParam(uint32_t type, int64_t value) {
    _QX3D_RGBD_PARAM_ p;
    memset(&p, 0, sizeof p);
    p.enParamType = type;
    p.ParamInfo.stIntValue.nCurValue = value;
    return p;
}

TEST_F(SessionParam, NodeInterfaceTypeMapsToParameterType) {
    const struct {
        const char* node;
        uint32_t ret;
        uint32_t type;
    } cases[] = {
        {"Width", 0, QX3D_RGBD_PARAM_INT},
        {"ChunkModeActive", 0, QX3D_RGBD_PARAM_BOOL},
        {"ExposureTime", 0, QX3D_RGBD_PARAM_FLOAT},
        {"DeviceModelName", 0, QX3D_RGBD_PARAM_STRING},
        {"TriggerMode", 0, QX3D_RGBD_PARAM_ENUM},
        {"DeviceRegisterBlock", 0x80060004u, 0},
        {"DeviceReset", 0x80060004u, 0},
        {"Root", 0x80060004u, 0},
        {"NoSuchNode", 0x80060004u, 0},
    };
    // p starts with type 0, so a successful get must have written enParamType itself.
    for (const auto& c : cases) {
        _QX3D_RGBD_PARAM_ p = IntParam(0, 0);
        EXPECT_EQ(QX3D_RGBD_GetParam(handle_, c.node, &p), c.ret) << c.node;
        if (c.ret == 0) {
            EXPECT_EQ(p.enParamType, c.type) << c.node;
        }
    }
    _QX3D_RGBD_PARAM_ p = IntParam(0, 0);
    ASSERT_EQ(QX3D_RGBD_GetParam(handle_, "Width", &p), 0u);
    EXPECT_EQ(p.ParamInfo.stIntValue.nCurValue, 640);
    EXPECT_EQ(p.ParamInfo.stIntValue.nMax, 1280);
    p = IntParam(0, 0);
    ASSERT_EQ(QX3D_RGBD_GetParam(handle_, "DeviceModelName", &p), 0u);
    EXPECT_STREQ(p.ParamInfo.stStringValue.chCurValue, "QX-RGBD-G640");
}

TEST_F(SessionParam, BoolGetLeavesAWholeWordThatASetCanUse) {
    // Open switched ChunkModeActive on; the record arrives full of 0xFF.
    _QX3D_RGBD_PARAM_ p;
    memset(&p, 0xFF, sizeof p);
    ASSERT_EQ(QX3D_RGBD_GetParam(handle_, "ChunkModeActive", &p), 0u);
    EXPECT_EQ(p.enParamType, 1u);
    EXPECT_EQ(p.ParamInfo.nBoolWord, 1u);
    // Turn it off and read it back through the same record.
    p.ParamInfo.nBoolWord = 0;
    ASSERT_EQ(QX3D_RGBD_SetParam(handle_, "ChunkModeActive", &p), 0u);
    memset(&p, 0xFF, sizeof p);
    ASSERT_EQ(QX3D_RGBD_GetParam(handle_, "ChunkModeActive", &p), 0u);
    EXPECT_EQ(p.ParamInfo.nBoolWord, 0u);
    ASSERT_EQ(QX3D_RGBD_SetParam(handle_, "ChunkModeActive", &p), 0u);  // a set of the read record keeps it off
    char text[8];
    // QXSIM_GetNodeText reads the camera's own node, which confirms the set reached the camera.
    ASSERT_GE(QXSIM_GetNodeText(gige_, "ChunkModeActive", text, sizeof text), 0);
    EXPECT_STREQ(text, "0");
}

TEST_F(SessionParam, SessionKeysNeedTypeIntAndZeroOrOneAndNeverReachTheCamera) {
    for (const char* key : {"ImageAlign", "ResolutionAlign", "OutputRgbd"}) {
        _QX3D_RGBD_PARAM_ p = IntParam(0, 0);
        ASSERT_EQ(QX3D_RGBD_GetParam(handle_, key, &p), 0u);
        const int64_t before = p.ParamInfo.stIntValue.nCurValue;
        // ImageAlign and ResolutionAlign start at 1 and OutputRgbd at 0; each reports type 2 with
        // a range of 0 to 1 in steps of 1.
        EXPECT_EQ(before, std::strcmp(key, "OutputRgbd") == 0 ? 0 : 1) << key;
        EXPECT_EQ(p.enParamType, 2u);
        EXPECT_EQ(p.ParamInfo.stIntValue.nMax, 1);
        EXPECT_EQ(p.ParamInfo.stIntValue.nMin, 0);
        EXPECT_EQ(p.ParamInfo.stIntValue.nInc, 1);

        // The refused records are: value 2; type 4; type 1 even with value 1; -1; and 1<<32, whose
        // low 32 bits are 0, so the whole 64-bit value is checked.
        const _QX3D_RGBD_PARAM_ refused[] = {IntParam(2, 2), IntParam(4, 1), IntParam(1, 1), IntParam(2, -1),
                                             IntParam(2, INT64_C(1) << 32)};
        for (auto r : refused) {
            EXPECT_EQ(QX3D_RGBD_SetParam(handle_, key, &r), 0x80060004u) << key;
            ASSERT_EQ(QX3D_RGBD_GetParam(handle_, key, &p), 0u);
            EXPECT_EQ(p.ParamInfo.stIntValue.nCurValue, before) << key << " changed by a refused set";
        }
        // 1 - before flips 0 to 1 or 1 to 0.
        _QX3D_RGBD_PARAM_ flip = IntParam(2, 1 - before);
        ASSERT_EQ(QX3D_RGBD_SetParam(handle_, key, &flip), 0u);
        ASSERT_EQ(QX3D_RGBD_GetParam(handle_, key, &p), 0u);
        EXPECT_EQ(p.ParamInfo.stIntValue.nCurValue, 1 - before);
    }
    EXPECT_EQ(QXSIM_JournalCount(), 0) << "session keys made camera calls";
    // Keys are exact and case-sensitive: this one goes to the camera.
    _QX3D_RGBD_PARAM_ p = IntParam(2, 0);
    EXPECT_EQ(QX3D_RGBD_GetParam(handle_, "imagealign", &p), 0x80060004u);
    EXPECT_GT(QXSIM_JournalCount(), 0);
}

TEST_F(SessionParam, CameraParameterRoundTripsAndBadTypes) {
    // -2^35 needs more than 32 bits, so the round trip shows the full 64-bit value is kept.
    _QX3D_RGBD_PARAM_ p = IntParam(2, -(INT64_C(1) << 35));
    ASSERT_EQ(QX3D_RGBD_SetParam(handle_, "UserDefinedValue", &p), 0u);
    p = IntParam(0, 0);
    ASSERT_EQ(QX3D_RGBD_GetParam(handle_, "UserDefinedValue", &p), 0u);
    EXPECT_EQ(p.ParamInfo.stIntValue.nCurValue, -(INT64_C(1) << 35));
    memset(&p, 0, sizeof p);
    // Type 3 is the float type.
    p.enParamType = 3;
    p.ParamInfo.stFloatValue.fCurValue = 2.5f;
    ASSERT_EQ(QX3D_RGBD_SetParam(handle_, "Gain", &p), 0u);
    memset(&p, 0, sizeof p);
    ASSERT_EQ(QX3D_RGBD_GetParam(handle_, "Gain", &p), 0u);
    EXPECT_FLOAT_EQ(p.ParamInfo.stFloatValue.fCurValue, 2.5f);
    QXSIM_JournalClear();
    // Types 0 and 6 lie outside the accepted types and are refused before any camera call.
    for (uint32_t bad : {0u, 6u}) {
        p = IntParam(bad, 1);
        EXPECT_EQ(QX3D_RGBD_SetParam(handle_, "Width", &p), 0x80060004u);
    }
    EXPECT_EQ(QXSIM_JournalCount(), 0);
    // A null name and a null record give 0x80060004, while a null handle gives 0x80060000.
    EXPECT_EQ(QX3D_RGBD_SetParam(handle_, nullptr, &p), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_GetParam(handle_, "Width", nullptr), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_GetParam(nullptr, "Width", &p), 0x80060000u);
}

TEST(SessionIp, IsValidTable) {
    const struct {
        const char* text;
        uint32_t valid;
    } cases[] = {
        {"192.168.1.10", 1},  {"000.000.000.000", 1},
        {"01.2.3.4", 1},      {"255.255.255.255", 1},
        {"192.168.1.256", 0}, {"192.168.1", 0},
        {"192.168.1.1.", 0},  {".192.168.1.1", 0},
        {"192..168.1", 0},    {"1.2.3.4.5", 0},
        {"1.2.3.a", 0},       {"1.2.3.1000", 0},
        {"1.2.3. 4", 0},      {"", 0},
        {"-1.2.3.4", 0},      {"1.2.3.4 ", 0},
        {"0001.2.3.4", 0},
    };
    // A valid address has four fields of one to three digits, each at most 255, with leading zeros
    // allowed. "0001" has four digits and fails even though its value is 1; spaces, signs, empty
    // fields and extra dots also fail.
    for (const auto& c : cases) EXPECT_EQ(CManager::IsValid(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(CManager::IsValid(nullptr), 0u);
    // A field with no NUL within its 16 bytes is invalid and never read past.
    std::unique_ptr<char[]> field(new char[16]);
    memset(field.get(), '1', 16);
    EXPECT_EQ(CManager::IsValid(field.get()), 0u);
    // Sixteen bytes with no NUL, ending in a ten-digit field.
    memcpy(field.get(), "1.1.1.1111111111", 16);
    EXPECT_EQ(CManager::IsValid(field.get()), 0u);
}

// Builds a zeroed config; snprintf cuts each text to its field and terminates it.
_QX3D_RGBD_IP_CONFIG_ IpConfig(uint32_t mode, const char* ip, const char* mask, const char* gateway) {
    _QX3D_RGBD_IP_CONFIG_ c;
    memset(&c, 0, sizeof c);
    c.nMode = mode;
    std::snprintf(c.chCurrentIp, sizeof c.chCurrentIp, "%s", ip);
    std::snprintf(c.chCurrentSubNetMask, sizeof c.chCurrentSubNetMask, "%s", mask);
    std::snprintf(c.chDefaultGateWay, sizeof c.chDefaultGateWay, "%s", gateway);
    return c;
}

// No session is opened; SetIpConfig works on a serial alone.
class SessionIpConfig : public SessionTest {};

TEST_F(SessionIpConfig, StaticChecksComeBeforeAnyCameraCall) {
    const int id = AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    const char* serial = "QXG0000000000001";
    const struct {
        _QX3D_RGBD_IP_CONFIG_ cfg;
        uint32_t ret;
    } refused[] = {
        {IpConfig(1, "192.168.1.20", "255.255.255.0", "192.168.2.1"), 0x80060004u},  // other subnet
        {IpConfig(1, "192.168.1.20", "0.0.0.0", "192.168.1.1"), 0x80060004u},        // address 0
        {IpConfig(1, "192.168.1.20", "255.255.255.0", "192.168.1"), 0x80060004u},
        {IpConfig(1, "192.168.1.2x", "255.255.255.0", "192.168.1.1"), 0x80060004u},
        {IpConfig(3, "", "", ""), 0x80060004u},
        {IpConfig(0, "", "", ""), 0x80060004u},
    };
    for (auto c : refused) {
        QXSIM_JournalClear();
        EXPECT_EQ(QX3D_RGBD_SetIpConfig(serial, &c.cfg), c.ret) << c.cfg.nMode << " " << c.cfg.chDefaultGateWay;
        EXPECT_EQ(QXSIM_JournalCountMatching("QX_GIGE_"), 0);
    }
    QXSIM_DEVICE_DESC d;
    ASSERT_EQ(QXSIM_GetCamera(id, &d), 0);
    EXPECT_EQ(d.ip, 0xC0A8010Au);

    // A text field with no NUL is refused.
    _QX3D_RGBD_IP_CONFIG_ noNul = IpConfig(1, "", "255.255.255.0", "192.168.1.1");
    memset(noNul.chCurrentIp, '1', 16);
    EXPECT_EQ(QX3D_RGBD_SetIpConfig(serial, &noNul), 0x80060004u);

    QXSIM_JournalClear();
    _QX3D_RGBD_IP_CONFIG_ ok = IpConfig(1, "192.168.001.020", "255.255.255.0", "192.168.1.1");
    ASSERT_EQ(QX3D_RGBD_SetIpConfig(serial, &ok), 0u);
    // Mode 1 writes the configuration word 0x5000000 and then forces the new address.
    EXPECT_EQ(QXSIM_JournalCountMatching("QX_GIGE_SetIpConfig(QXG0000000000001, 0x5000000)"), 1);
    EXPECT_EQ(QXSIM_JournalCountMatching("QX_GIGE_ForceIpEx(QXG0000000000001"), 1);
    ASSERT_EQ(QXSIM_GetCamera(id, &d), 0);
    EXPECT_EQ(d.ip, 0xC0A80114u);
    EXPECT_EQ(d.gateway, 0xC0A80101u);
    // The next enumeration shows it; the camera was never opened.
    void* h = nullptr;
    ASSERT_EQ(QX3D_RGBD_OpenDeviceByIp(&h, "192.168.1.20"), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    // The one QX_CC_OpenDevice line comes from this open, so SetIpConfig itself opened nothing.
    EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_OpenDevice"), 1);

    // Modes 2 and 4 need no address texts; they write 0x6000000 and 0x4000000 respectively.
    for (uint32_t mode : {2u, 4u}) {
        QXSIM_JournalClear();
        _QX3D_RGBD_IP_CONFIG_ c = IpConfig(mode, "", "", "");
        EXPECT_EQ(QX3D_RGBD_SetIpConfig(serial, &c), 0u);
        EXPECT_EQ(QXSIM_JournalCountMatching(mode == 2 ? "0x6000000" : "0x4000000"), 1);
    }
    // A failing force after the configuration word: 0x80060004.
    ASSERT_EQ(QXSIM_InjectFault("QX_GIGE_ForceIpEx", nullptr, 1, 0x80000008u), 0);
    EXPECT_EQ(QX3D_RGBD_SetIpConfig(serial, &ok), 0x80060004u);
    ASSERT_EQ(QXSIM_InjectFault("QX_GIGE_SetIpConfig", nullptr, 1, 0x80000008u), 0);
    // A failing SetIpConfig call gives 0x80060007, while an unknown serial and a null config give
    // 0x80060004.
    EXPECT_EQ(QX3D_RGBD_SetIpConfig(serial, &ok), 0x80060007u);
    EXPECT_EQ(QX3D_RGBD_SetIpConfig("QXG0000000000009", &ok), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_SetIpConfig(serial, nullptr), 0x80060004u);
    EXPECT_TRUE(NoLiveSession());
}

TEST_F(SessionParam, GvcpTimeoutBounds) {
    // 10000 ms is the largest accepted timeout; 10001 is refused and the earlier value is kept.
    EXPECT_EQ(QX3D_RGBD_SetGvcpTimeout(handle_, 10000), 0u);
    uint32_t ms = 0;
    EXPECT_EQ(QX3D_RGBD_GetGvcpTimeout(handle_, &ms), 0u);
    EXPECT_EQ(ms, 10000u);
    EXPECT_EQ(QX3D_RGBD_SetGvcpTimeout(handle_, 10001), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_GetGvcpTimeout(handle_, &ms), 0u);
    EXPECT_EQ(ms, 10000u);
    EXPECT_EQ(QX3D_RGBD_GetGvcpTimeout(handle_, nullptr), 0x80060004u);
}

// The order of checks on a session without a camera, and on one whose camera
// is bound but not opened.
TEST_F(SessionParam, CheckOrders) {
    // A CManager that was never initialised or bound.
    CManager unbound;
    const uint8_t buf[4] = {0};
    uint32_t u = 0;
    uint8_t one = 0;
    Qx3dRgbdAccessMode mode;
    _QX3D_RGBD_PARAM_ p = IntParam(2, 0);
    // 10001 is refused as an argument before the missing camera is noticed, while 10000 passes
    // that check and reaches the state check.
    EXPECT_EQ(unbound.SetGvcpTimeout(10001), 0x80060004u);
    EXPECT_EQ(unbound.SetGvcpTimeout(10000), 0x80060003u);
    // Some calls check state first, so a null argument still gives 0x80060003. Others check
    // arguments first and give 0x80060004, as PropertyImport and PropertyExport show with the same
    // null.
    EXPECT_EQ(unbound.GetGvcpTimeout(nullptr), 0x80060003u);
    EXPECT_EQ(unbound.ReadAddressMem(nullptr, -1, 0), 0x80060003u);
    EXPECT_EQ(unbound.WriteAddressMem(buf, -1, 0), 0x80060003u);
    EXPECT_EQ(unbound.LocalUpgrade(nullptr), 0x80060003u);
    EXPECT_EQ(unbound.GetUpgradeProcess(nullptr), 0x80060003u);
    EXPECT_EQ(unbound.GetCameraXML(nullptr, 1, &u), 0x80060004u);
    EXPECT_EQ(unbound.GetCameraXML(&one, 0, &u), 0x80060004u);
    EXPECT_EQ(unbound.XML_GetNodeAccessMode(nullptr, &mode), 0x80060004u);
    EXPECT_EQ(unbound.FileAccessRead(nullptr), 0x80060004u);
    EXPECT_EQ(unbound.PropertyImport(nullptr), 0x80060004u);
    EXPECT_EQ(unbound.PropertyExport(nullptr), 0x80060003u);
    EXPECT_EQ(unbound.CamSetValue(nullptr, &p), 0x80060004u);
    // Even a session key is refused with 0x80060003 while no camera is bound.
    EXPECT_EQ(unbound.CamGetValue("ImageAlign", &p), 0x80060003u);
    EXPECT_EQ(unbound.CamSetCommandValue("TriggerSoftware"), 0x80060003u);
    EXPECT_EQ(unbound.SetIpConfig(nullptr), 0x80060004u);
    EXPECT_EQ(unbound.Start(), 0x80060003u);
    EXPECT_EQ(unbound.CamGetDeviceInfo(nullptr), 0x80060004u);

    // Bound, not opened (another camera, so the open one stays untouched).
    AddCamera(QXSIM_TRANSPORT_GIGE, 2);
    CManager bound;
    // Init comes before the bind.
    ASSERT_EQ(bound.Init(), 0u);
    ASSERT_EQ(bound.BindDeviceBySerialNumber("QXG0000000000002"), 0u);
    EXPECT_EQ(bound.BindDeviceBySerialNumber("QXG0000000000002"), 0x80060003u) << "bound twice";
    // Once bound, ReadAddressMem refuses size 0 and address -1 with 0x80060004, and only then
    // reports that the camera is not open.
    EXPECT_EQ(bound.ReadAddressMem(&u, 0, 0), 0x80060004u);
    EXPECT_EQ(bound.ReadAddressMem(&u, -1, 4), 0x80060004u);
    EXPECT_EQ(bound.ReadAddressMem(&u, 0, 4), 0x80060003u);
    EXPECT_EQ(bound.WriteAddressMem(buf, -1, 4), 0x80060004u);
    EXPECT_EQ(bound.WriteAddressMem(buf, 0, 4), 0x80060003u);
    // LocalUpgrade(nullptr) gave 0x80060003 when unbound but gives 0x80060004 when bound. The bind
    // is checked first, then the argument, then whether the camera is open.
    EXPECT_EQ(bound.LocalUpgrade(nullptr), 0x80060004u);
    EXPECT_EQ(bound.LocalUpgrade("fw.bin"), 0x80060003u);
    EXPECT_EQ(bound.GetUpgradeProcess(nullptr), 0x80060004u);
    EXPECT_EQ(bound.GetGvcpTimeout(nullptr), 0x80060003u);
    EXPECT_EQ(bound.SetGvcpTimeout(10001), 0x80060004u);
    EXPECT_EQ(bound.SetImageNodeNum(3), 0x80060003u);
    EXPECT_EQ(bound.InvalidateNodes(), 0x80060003u);
    EXPECT_EQ(bound.XML_GetNodeAccessMode("Width", &mode), 0x80060003u);
    EXPECT_EQ(bound.GetCamParamsType("Width", &p), 0x80060003u);
    EXPECT_EQ(bound.Start(), 0x80060003u);
    _QX3D_RGBD_DEVICE_INFO_ info;
    EXPECT_EQ(bound.CamGetDeviceInfo(&info), 0u) << "needs a bound camera only";
    EXPECT_EQ(Field(info.chSerialNumber, 16), "QXG0000000000002");
}

TEST_F(SessionParam, FilesMemoryDescriptionAndUpgradeEndToEnd) {
    // Register memory.
    const uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t in[8] = {0};
    // Eight bytes written at address 16 read back the same.
    ASSERT_EQ(QX3D_RGBD_WriteAddressMem(handle_, out, 16, 8), 0u);
    ASSERT_EQ(QX3D_RGBD_ReadAddressMem(handle_, in, 16, 8), 0u);
    EXPECT_EQ(memcmp(in, out, 8), 0);
    // A size of 0 and an address of -1 are refused.
    EXPECT_EQ(QX3D_RGBD_ReadAddressMem(handle_, in, 0, 0), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_ReadAddressMem(handle_, in, -1, 8), 0x80060004u);

    // Device files both ways.
    WriteFile("up.txt", "hello camera");
    _QX_CC_FILE_ACCESS_T f;
    memset(&f, 0, sizeof f);
    f.pUserFileName = "up.txt";
    f.pDevFileName = "UserFile";
    ASSERT_EQ(QX3D_RGBD_FileAccessWrite(handle_, &f), 0u);
    char got[32] = {0};
    // 12 is the length of "hello camera".
    EXPECT_EQ(QXSIM_GetDeviceFile(gige_, "UserFile", got, sizeof got), 12);
    EXPECT_STREQ(got, "hello camera");
    // The same record with a new local name downloads UserFile.
    f.pUserFileName = "down.txt";
    ASSERT_EQ(QX3D_RGBD_FileAccessRead(handle_, &f), 0u);
    EXPECT_TRUE(FileExists("down.txt"));
    EXPECT_EQ(QX3D_RGBD_FileAccessRead(handle_, nullptr), 0x80060004u);

    // All parameters out and back in.
    ASSERT_EQ(QX3D_RGBD_ExportAllParam(handle_, "params.txt"), 0u);
    EXPECT_TRUE(FileExists("params.txt"));
    ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "params.txt"), 0u);
    EXPECT_EQ(QX3D_RGBD_ImportAllParam(handle_, nullptr), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_ExportAllParam(nullptr, "x"), 0x80060000u);

    // The description file and node access modes.
    std::vector<uint8_t> xml(1 << 20);
    uint32_t len = 0;
    ASSERT_EQ(QX3D_RGBD_GetCameraXML(handle_, xml.data(), static_cast<uint32_t>(xml.size()), &len), 0u);
    EXPECT_GT(len, 0u);
    EXPECT_EQ(QX3D_RGBD_GetCameraXML(handle_, xml.data(), 0, &len), 0x80060004u);
    Qx3dRgbdAccessMode mode = QX3D_RGBD_ACCESS_NI;
    ASSERT_EQ(QX3D_RGBD_XML_GetNodeAccessMode(handle_, "DeviceTemperature", &mode), 0u);
    EXPECT_EQ(mode, QX3D_RGBD_ACCESS_RO);
    EXPECT_EQ(QX3D_RGBD_XML_GetNodeAccessMode(handle_, "Width", nullptr), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_SetImageNodeNum(handle_, 4), 0u);
    EXPECT_EQ(QX3D_RGBD_InvalidateNodes(handle_), 0u);

    // Firmware upgrade with progress.
    WriteFile("fw.bin", "firmware");
    ASSERT_EQ(QX3D_RGBD_LocalUpgrade(handle_, "fw.bin"), 0u);
    uint32_t progress = 0;
    // Polls at most ten times, stopping once progress reaches 100.
    for (int i = 0; i < 10 && progress < 100; ++i) ASSERT_EQ(QX3D_RGBD_GetUpgradeProcess(handle_, &progress), 0u);
    EXPECT_EQ(progress, 100u);
    EXPECT_EQ(QXSIM_UpgradeCount(gige_), 1);

    // The unexported file helpers.
    CManager* m = CMyHandleFactory::GetFactory()->GetHandleManager(handle_);
    // CalibFileExport copies the device file RGBDSensorCali to a local file; CalibFileImport sends
    // that file back under the device name UserFile2.
    EXPECT_EQ(m->CalibFileExport("RGBDSensorCali", "cali_copy.xml"), 0u);
    EXPECT_TRUE(FileExists("cali_copy.xml"));
    EXPECT_EQ(m->CalibFileImport("UserFile2", "cali_copy.xml"), 0u);
    // A null buffer with size 0 still returns a positive count for the file.
    EXPECT_GT(QXSIM_GetDeviceFile(gige_, "UserFile2", nullptr, 0), 0);
}

TEST_F(SessionParam, ExecuteRunsCommandNodes) {
    EXPECT_EQ(QX3D_RGBD_Execute(handle_, "DeviceReset"), 0u);
    // Width is not a command node, so Execute refuses it.
    EXPECT_EQ(QX3D_RGBD_Execute(handle_, "Width"), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_Execute(handle_, nullptr), 0x80060004u);
    EXPECT_EQ(QXSIM_JournalCountMatching("TriggerMode"), 0) << "only TriggerSoftware switches the trigger";
}

}  // namespace
