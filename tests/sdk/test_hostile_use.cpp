// The device layer used as a hostile application would: waits that other
// threads end, callbacks that close each other's sessions, stale and
// invented handles, broken calibration data, planted links, short payloads.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "CamLoadLibrary.h"
#include "frame_test_util.h"
#include "qx_test_watchdog.h"

using frametest::World;
using Clock = std::chrono::steady_clock;

namespace {

using qxtest::Watchdog;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A fetch that waits without a time-out, started on its own thread.
struct Fetcher {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> result{0};
    std::thread thread;
    explicit Fetcher(void* h)
        : thread([this, h] {
              _QX3D_RGBD_FRAME_DATA_ f;
              result = QX3D_RGBD_FetchFrame(h, &f, 0xFFFFFFFFu);
              done = true;
          }) {}
    ~Fetcher() {
        if (thread.joinable()) thread.join();
    }
};

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        gige_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
        usb_ = World::AddCamera(QXSIM_TRANSPORT_USB);
        ASSERT_GT(gige_, 0);
        ASSERT_GT(usb_, 0);
    }
    World world_;
    int gige_ = 0, usb_ = 0;
};

// ------------------------------------------------------------------ waits

// No frame ever comes: a Stop from another thread neither waits for the
// fetch (which holds no lock while it waits) nor leaves it waiting.
TEST_F(Hostile, StopDuringAnEndlessFetchReturnsAtOnce) {
    Watchdog dog("stop during fetch");
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    Fetcher fetch(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // usually inside the wait by now
    const auto t0 = Clock::now();
    EXPECT_EQ(QX3D_RGBD_Stop(h), 0u);
    // A generous bound: the wait it replaces was endless.
    EXPECT_LT(MsSince(t0), 10000.0);
    ASSERT_TRUE(frametest::WaitUntil([&] { return fetch.done.load(); }));
    EXPECT_NE(fetch.result.load(), 0u) << "no frame was there to fetch";
    fetch.thread.join();
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

TEST_F(Hostile, CloseDuringAnEndlessFetchReturnsAtOnce) {
    Watchdog dog("close during fetch");
    void* h = frametest::Open(usb_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    Fetcher fetch(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    EXPECT_LT(MsSince(t0), 10000.0);
    fetch.thread.join();
    EXPECT_NE(fetch.result.load(), 0u);
}

// The camera refuses to stop while a fetch waits for ever: the close still
// ends the fetch and finishes.
TEST_F(Hostile, CloseEndsAnEndlessFetchEvenWhenStopFails) {
    Watchdog dog("close with failing stops during fetch");
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    Fetcher fetch(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_StopGrabbing", nullptr, 10, 0x80000008u), 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    EXPECT_EQ(h, nullptr);
    fetch.thread.join();
    EXPECT_NE(fetch.result.load(), 0u);
    EXPECT_EQ(QXSIM_IsOpen(gige_), 0);
    QXSIM_ClearFaults();
}

// The camera is unplugged while a fetch waits: the fetch ends once the
// offline message is out, not at the end of its time-out.
TEST_F(Hostile, UnplugDuringAFetchEndsIt) {
    Watchdog dog("unplug during fetch");
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    Fetcher fetch(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(QXSIM_RemoveCamera(gige_), 0);
    ASSERT_TRUE(frametest::WaitUntil([&] { return fetch.done.load(); }));
    EXPECT_NE(fetch.result.load(), 0u);
    fetch.thread.join();
    // A fetch after the unplug does not wait either.
    _QX3D_RGBD_FRAME_DATA_ f;
    EXPECT_NE(QX3D_RGBD_FetchFrame(h, &f, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// ------------------------------------------------------------ cross-close

// Each session's frame callback closes the other session once both are
// inside their callbacks: neither close may wait for the other's callback.
struct CrossPeer {
    void** target = nullptr;  // the other session's handle variable
    std::atomic<int>* inside = nullptr;
    std::atomic<bool> tried{false};
    std::atomic<uint32_t> result{0xFFFFFFFFu};
};

void CrossClose(_QX3D_RGBD_FRAME_DATA_*, void* user) {
    auto* p = static_cast<CrossPeer*>(user);
    if (p->tried.exchange(true)) return;
    // Meet the other callback (bounded: it may never come).
    p->inside->fetch_add(1);
    frametest::WaitUntil([&] { return p->inside->load() >= 2; }, std::chrono::seconds(20));
    void* h = *p->target;
    p->result = QX3D_RGBD_CloseDevice(&h);
}

TEST_F(Hostile, CallbacksClosingEachOthersSessionsDoNotDeadlock) {
    Watchdog dog("cross-close of two sessions from their callbacks");
    void* a = frametest::Open(gige_);
    void* b = frametest::Open(usb_);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::atomic<int> inside{0};
    CrossPeer pa, pb;
    pa.target = &b;
    pa.inside = &inside;
    pb.target = &a;
    pb.inside = &inside;
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(a, CrossClose, &pa), 0u);
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(b, CrossClose, &pb), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(a), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(b), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
    ASSERT_EQ(QXSIM_EmitFrames(usb_, 1), 0);
    ASSERT_TRUE(
        frametest::WaitUntil([&] { return pa.result.load() != 0xFFFFFFFFu && pb.result.load() != 0xFFFFFFFFu; }));
    // Both met inside: the first close to look finds the other session's
    // callback running and is refused (it would wait for that callback);
    // the second may go ahead once the first callback has returned.
    const uint32_t ra = pa.result.load(), rb = pb.result.load();
    EXPECT_TRUE(ra == 0 || ra == QX3D_RGBD_E_CALLORDER) << ra;
    EXPECT_TRUE(rb == 0 || rb == QX3D_RGBD_E_CALLORDER) << rb;
    EXPECT_TRUE(ra == QX3D_RGBD_E_CALLORDER || rb == QX3D_RGBD_E_CALLORDER);
    // A refused close changes nothing: that session closes normally.
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&a), rb == 0 ? QX3D_RGBD_E_HANDLE : 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&b), ra == 0 ? QX3D_RGBD_E_HANDLE : 0u);
    EXPECT_EQ(QXSIM_IsOpen(gige_), 0);
    EXPECT_EQ(QXSIM_IsOpen(usb_), 0);
}

// A callback may close another session whose callbacks are idle.
TEST_F(Hostile, CallbackMayCloseAnIdleSession) {
    Watchdog dog("close of an idle session from a callback");
    void* a = frametest::Open(gige_);
    void* b = frametest::Open(usb_);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::atomic<int> inside{1};  // no partner to meet
    CrossPeer pa;
    pa.target = &b;
    pa.inside = &inside;
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(a, CrossClose, &pa), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(a), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(b), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
    ASSERT_TRUE(frametest::WaitUntil([&] { return pa.result.load() != 0xFFFFFFFFu; }));
    EXPECT_EQ(pa.result.load(), 0u);
    EXPECT_EQ(QXSIM_IsOpen(usb_), 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&a), 0u);
}

// ---------------------------------------------------------------- handles

// Handles are never handed out twice (1,040 sessions); a stale handle (even
// of another transport's closed session) and an invented one are refused
// everywhere.
TEST_F(Hostile, HandlesAreNeverReusedAndStaleOnesAreRefused) {
    std::set<void*> seen;
    void* stale = nullptr;
    // Sessions of alternating transports, opened and closed: the stale handle
    // of the closed one never reaches the next one.
    for (int i = 0; i < 40; ++i) {
        void* h = frametest::Open(i % 2 == 0 ? gige_ : usb_);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(seen.insert(h).second) << "handle given twice at cycle " << i;
        if (stale != nullptr) {
            _QX3D_RGBD_DEVICE_INFO_ info;
            ASSERT_EQ(QX3D_RGBD_GetDeviceInfo(stale, &info), QX3D_RGBD_E_HANDLE) << "cycle " << i;
        }
        void* copy = h;
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&copy), 0u);
        stale = h;
    }
    // Many more sessions, created and closed without a camera (the factory's
    // own cycle): still no value twice, and every earlier one is refused.
    CMyHandleFactory* f = CMyHandleFactory::GetFactory();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 1000; ++i) {
        void* h = f->CreateHandle();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(seen.insert(h).second) << "handle given twice at cycle " << i;
        uint32_t n = 0;
        ASSERT_EQ(QX3D_RGBD_GetGvcpTimeout(stale, &n), QX3D_RGBD_E_HANDLE) << "cycle " << i;
        void* copy = h;
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&copy), 0u);
        stale = h;
    }
    void* h = frametest::Open(usb_);
    ASSERT_NE(h, nullptr);
    int local = 0;
    void* const invented[] = {stale, reinterpret_cast<void*>(1), &local, reinterpret_cast<void*>(~uintptr_t{0})};
    for (void* bad : invented) {
        _QX3D_RGBD_DEVICE_INFO_ info;
        _QX3D_RGBD_PARAM_ p{};
        _QX3D_RGBD_FRAME_DATA_ f;
        EXPECT_EQ(QX3D_RGBD_GetDeviceInfo(bad, &info), QX3D_RGBD_E_HANDLE);
        EXPECT_EQ(QX3D_RGBD_Start(bad), QX3D_RGBD_E_HANDLE);
        EXPECT_EQ(QX3D_RGBD_Stop(bad), QX3D_RGBD_E_HANDLE);
        EXPECT_EQ(QX3D_RGBD_GetParam(bad, "Width", &p), QX3D_RGBD_E_HANDLE);
        EXPECT_EQ(QX3D_RGBD_FetchFrame(bad, &f, 1), QX3D_RGBD_E_HANDLE);
        void* copy = bad;
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&copy), QX3D_RGBD_E_HANDLE);
        EXPECT_EQ(copy, bad);
    }
    EXPECT_EQ(QXSIM_IsOpen(usb_), 1) << "the live session was not touched";
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// ------------------------------------------------------------ calibration

// A calibration file whose blocks name the widths w1 and w2 (as texts) and
// whose values come from `value` (name -> text).
std::string CalibText(const std::string& w1, const std::string& w2,
                      const std::function<std::string(int, const char*)>& value) {
    std::string x = "<?xml version=\"1.0\"?>\n<Calib>\n";
    for (int b = 1; b <= 2; ++b) {
        auto attr = [&](const char* name) { return std::string(" ") + name + "=\"" + value(b, name) + "\""; };
        const std::string& w = b == 1 ? w1 : w2;  // "none": the block has no Camera element
        x += "<RGBD_" + std::to_string(b) + ">" + (w == "none" ? "" : "<Camera img_w=\"" + w + "\"/>");
        x += "<Left_correct><Intrins" + attr("fx") + attr("fy") + attr("cx") + attr("cy") + "/></Left_correct>";
        x += "<Left_correct_2_RGB><RotMat" + attr("r00") + attr("r01") + attr("r02") + attr("r10") + attr("r11") +
             attr("r12") + attr("r20") + attr("r21") + attr("r22") + "/><TVec" + attr("t0") + attr("t1") + attr("t2") +
             "/></Left_correct_2_RGB>";
        x += "<RGB><Intrins fx=\"520\" fy=\"521\" cx=\"322\" cy=\"239\"/><Distort" + attr("k1") +
             " k2=\"0\" p1=\"0\" p2=\"0\" k3=\"0\"/></RGB>";
        x += "</RGBD_" + std::to_string(b) + ">\n";
    }
    return x + "</Calib>\n";
}

// Good values: block b has fx = cx = 500 b; identity rotation.
std::string GoodValue(int b, const char* name) {
    const std::string n = name;
    if (n == "fx" || n == "fy" || n == "cx" || n == "cy") return std::to_string(500 * b);
    if (n == "r00" || n == "r11" || n == "r22") return "1";
    return "0";
}

TEST_F(Hostile, CalibrationBlocksAndValuesAreChecked) {
    void* h = frametest::Open(gige_);  // a 640-wide camera
    ASSERT_NE(h, nullptr);
    const std::string serialFile = "RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml";
    struct Case {
        const char* what;
        std::string w1, w2;
        const char* bad;  // attribute given the bad text, or null
        const char* badText;
    } cases[] = {
        {"RGBD_1 width not a number", "abc", "1280", nullptr, nullptr},
        {"RGBD_1 width negative", "-640", "1280", nullptr, nullptr},
        {"RGBD_1 width with a tail", "640px", "1280", nullptr, nullptr},
        {"RGBD_1 width empty", "", "1280", nullptr, nullptr},
        {"neither block names 640", "1280", "1280", nullptr, nullptr},
        {"RGBD_2 width not a number", "1280", "six forty", nullptr, nullptr},
        {"fx infinite", "640", "1280", "fx", "inf"},
        {"fx too large for a float", "640", "1280", "fx", "1e39"},
        {"cx not a number", "640", "1280", "cx", "nan"},
        {"cy garbage", "640", "1280", "cy", "12abc"},
        {"distortion infinite", "640", "1280", "k1", "-inf"},
        {"rotation nan", "640", "1280", "r01", "nan"},
        {"translation infinite", "640", "1280", "t2", "inf"},
    };
    for (const Case& c : cases) {
        const std::string xml = CalibText(c.w1, c.w2, [&](int b, const char* name) {
            return c.bad != nullptr && b == 1 && std::string(name) == c.bad ? std::string(c.badText)
                                                                            : GoodValue(b, name);
        });
        ASSERT_EQ(QXSIM_SetDeviceFile(gige_, "RGBDSensorCali", xml.data(), xml.size()), 0);
        _QX3D_RGBD_CALIB_INFO_ info;
        for (int32_t type : {QX3D_RGBD_COORDINATE_DEPTH, QX3D_RGBD_COORDINATE_COLOR}) {
            EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h, type, &info), QX3D_RGBD_E_NODATA) << c.what << " type " << type;
        }
        std::ofstream(serialFile) << xml;
        std::vector<uint16_t> depth(640 * 480, 1000);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), QX3D_RGBD_E_NODATA) << c.what;
        EXPECT_EQ(pts.pData, nullptr) << c.what;
    }
    // A sound file: block 1 for 640; with the widths swapped, block 2; and
    // block 2 also when it names no width (the second block needs no Camera).
    for (const auto& widths :
         {std::make_pair("640", "1280"), std::make_pair("1280", "640"), std::make_pair("1280", "none")}) {
        const std::string xml = CalibText(widths.first, widths.second, GoodValue);
        ASSERT_EQ(QXSIM_SetDeviceFile(gige_, "RGBDSensorCali", xml.data(), xml.size()), 0);
        _QX3D_RGBD_CALIB_INFO_ info;
        ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u);
        EXPECT_EQ(info.fIntrinsic[0], std::string(widths.first) == "640" ? 500.0f : 1000.0f);
    }
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// ------------------------------------------------------------------ files

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Links planted under both calibration names are replaced, never followed:
// the files they point at keep their contents.
TEST_F(Hostile, PlantedLinksUnderTheCalibrationNamesAreNotFollowed) {
    const std::string serialFile = "RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml";
    std::ofstream("victim1") << "victim one";
    std::ofstream("victim2") << "victim two";
    ASSERT_EQ(symlink("victim1", serialFile.c_str()), 0);
    ASSERT_EQ(symlink("victim2", "RGBDSensorCali.xml"), 0);
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    _QX3D_RGBD_CALIB_INFO_ info;
    EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u);
    EXPECT_EQ(ReadAll("victim1"), "victim one");
    EXPECT_EQ(ReadAll("victim2"), "victim two");
    EXPECT_FALSE(IsLink(serialFile));
    EXPECT_FALSE(IsLink("RGBDSensorCali.xml"));
    EXPECT_NE(ReadAll("RGBDSensorCali.xml").find("RGBD_1"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat("RGBDSensorCali.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0044, 0044u) << "readable as before (0644 before the umask)";
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    // No download is left behind under a temporary name.
    DIR* dir = opendir(".");
    ASSERT_NE(dir, nullptr);
    int temps = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ++temps;
    }
    closedir(dir);
    EXPECT_EQ(temps, 0);
}

// Someone who may write into the folder of the calibration files swaps the
// download's file for a link while the camera library is about to open it.
// The planted hook acts only where such a person could: in a folder others
// may write. The link's target keeps its contents, the calibration files are
// the camera's, and no download folder or file is left behind, also when the
// download fails.
struct LinkPlanter {
    std::string target;
    int calls = 0, planted = 0;
    static void Plant(const char* local, void* user) {
        auto* self = static_cast<LinkPlanter*>(user);
        ++self->calls;
        std::string parent = local;
        const size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? "." : parent.substr(0, slash);
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 || (st.st_mode & 0022) == 0) return;
        unlink(local);
        if (symlink(self->target.c_str(), local) == 0) ++self->planted;
    }
};

std::set<std::string> Entries(const char* folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder);
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) names.insert(e->d_name);
    closedir(dir);
    return names;
}

TEST_F(Hostile, DownloadFileSwappedForALinkBeforeTheCameraOpensItIsNotFollowed) {
    ASSERT_EQ(chmod(".", 01777), 0);  // a folder shared with others
    std::ofstream("victim") << "victim text";
    char chCwd[4096];
    ASSERT_NE(getcwd(chCwd, sizeof(chCwd)), nullptr);
    LinkPlanter planter;
    planter.target = std::string(chCwd) + "/victim";
    QXSIM_SetFileReadHook(&LinkPlanter::Plant, &planter);
    const std::set<std::string> before = Entries(".");
    const std::string serialFile = "RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml";
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    _QX3D_RGBD_CALIB_INFO_ info;
    EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u);
    EXPECT_EQ(planter.calls, 2);
    EXPECT_EQ(planter.planted, 0) << "the camera library wrote into a folder others may write";
    EXPECT_EQ(ReadAll("victim"), "victim text");
    EXPECT_FALSE(IsLink(serialFile));
    EXPECT_FALSE(IsLink("RGBDSensorCali.xml"));
    EXPECT_NE(ReadAll(serialFile).find("RGBD_1"), std::string::npos);
    EXPECT_NE(ReadAll("RGBDSensorCali.xml").find("RGBD_1"), std::string::npos);
    std::set<std::string> expected = before;
    expected.insert(serialFile);
    expected.insert("RGBDSensorCali.xml");
    expected.insert("Qx3dRgbdLog");  // made by the session
    EXPECT_EQ(Entries("."), expected);
    // A failed download leaves nothing behind either.
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_FileAccessRead", "RGBDSensorCali", 1, 0x80000007u), 0);
    EXPECT_NE(QX3D_RGBD_GetCalibInfo(h, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u);
    EXPECT_EQ(Entries("."), expected);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    QXSIM_SetFileReadHook(nullptr, nullptr);
    EXPECT_EQ(ReadAll("victim"), "victim text");
}

// An empty device file downloads as an empty local file.
TEST_F(Hostile, EmptyDeviceFileDownloadsAsAnEmptyFile) {
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QXSIM_SetDeviceFile(gige_, "Empty", "", 0), 0);
    _QX_CC_FILE_ACCESS_T access{};
    access.pUserFileName = "empty_copy.bin";
    access.pDevFileName = "Empty";
    EXPECT_EQ(QX3D_RGBD_FileAccessRead(h, &access), 0u);
    struct stat st;
    ASSERT_EQ(stat("empty_copy.bin", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// ------------------------------------------------------- payloads and XML

// USB frames whose depth or colour payload is short: that image is left out,
// the others come, and every delivered image holds what its size says.
TEST_F(Hostile, ShortUsbPayloadsLeaveOnlyTheBrokenImageOut) {
    void* h = frametest::Open(usb_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    struct Case {
        uint32_t defect;
        uint64_t missingType;
    } cases[] = {{QXSIM_DEFECT_SHORT_PAYLOAD, QXSIM_PIXEL_RGB8_PLANAR},
                 {QXSIM_DEFECT_FRAME_LENGTH, QXSIM_PIXEL_DEPTH16}};
    for (const Case& c : cases) {
        QXSIM_FRAME_SPEC spec{};
        spec.defect = c.defect;
        ASSERT_EQ(QXSIM_ScriptFrames(usb_, &spec, 1), 0);
        ASSERT_EQ(QXSIM_EmitFrames(usb_, 1), 0);
        _QX3D_RGBD_FRAME_DATA_ f;
        ASSERT_EQ(QX3D_RGBD_FetchFrame(h, &f, 60000), 0u) << c.defect;
        EXPECT_EQ(f.nImageCount, 3u) << "the other image and the two halves";
        for (uint32_t i = 0; i < f.nImageCount; ++i) {
            const auto& im = f.stImageData[i];
            EXPECT_NE(im.nImageType, c.missingType) << c.defect;
            const uint64_t bpp = ((im.nImageType >> 16) & 0xFF) / 8;
            EXPECT_GE(im.nDataLen, uint64_t{im.nWidth} * im.nHeight * bpp) << c.defect << " image " << i;
        }
    }
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    const std::string log = world_.Log();
    EXPECT_NE(log.find("[FillFrameData] colour image left out"), std::string::npos);
    EXPECT_NE(log.find("[FillFrameData] main image left out"), std::string::npos);
}

// The reported length counts the terminator and is exactly the size needed.
TEST_F(Hostile, CameraXmlLengthIsTheBufferSizeNeeded) {
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    uint8_t small[4];
    uint32_t len = 0;
    EXPECT_EQ(QX3D_RGBD_GetCameraXML(h, small, sizeof small, &len), QX3D_RGBD_E_PARAMETER);
    ASSERT_GT(len, 100u);
    std::vector<uint8_t> shorter(len - 1);
    EXPECT_EQ(QX3D_RGBD_GetCameraXML(h, shorter.data(), len - 1, &len), QX3D_RGBD_E_PARAMETER);
    std::vector<uint8_t> exact(len);
    ASSERT_EQ(QX3D_RGBD_GetCameraXML(h, exact.data(), len, &len), 0u);
    EXPECT_EQ(len, exact.size());
    EXPECT_EQ(exact.back(), 0u);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(exact.data())) + 1, exact.size());
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// A failed command logs its failure, not success.
TEST_F(Hostile, FailedCommandLogsItsFailure) {
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_SetCommandValue", "DeviceReset", 1, 0x80000004u), 0);
    EXPECT_EQ(QX3D_RGBD_Execute(h, "DeviceReset"), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_Execute(h, "DeviceReset"), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    const std::string log = world_.Log();
    EXPECT_EQ(frametest::CountOf(log, "[SetCommandValue] key[DeviceReset] fail"), 1u);
    EXPECT_EQ(frametest::CountOf(log, "[SetCommandValue] key[DeviceReset] success."), 1u);
}

// ------------------------------------------------------------------ close

// Holds the camera library's event thread in an event callback of its own
// until opened, so that every callback registration at the camera waits.
struct EventGate {
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
};

void HoldEventThread(_QX_EVENT_OUT_INFO_*, void* user) {
    auto* gate = static_cast<EventGate*>(user);
    gate->entered.fetch_add(1);
    frametest::WaitUntil([gate] { return gate->open.load(); });
}

void IgnoreException(_QX3D_RGBD_EXCEPTION_INFO_*, void*) {}

// Exception-callback registrations still under way when the session closes
// must not leave the session's callback registered at the camera library
// while the close tears the device down under the handle's mutex (an
// exception then would run the application's callback in the middle of the
// close). Here a removal waits in the camera library while a new callback is
// stored and the close removes the callback: the removal, back from the
// camera, finds the new callback and registers it once more. The last
// registration the camera sees before its handle is destroyed must still be
// a removal.
TEST_F(Hostile, CloseRemovesAnExceptionCallbackThatARacingRegistrationPutBack) {
    Watchdog dog("close racing exception-callback registrations");
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(h, IgnoreException, nullptr), 0u);
    void* dev = CManagerTestAccess::DeviceHandle(CMyHandleFactory::GetFactory()->GetHandleManager(h));
    EventGate gate;
    ASSERT_EQ(QX_CC_RegisterAllEventCallBack(dev, HoldEventThread, &gate), 0);
    ASSERT_EQ(QXSIM_RaiseEvent(gige_, "DwsVolume"), 0);
    ASSERT_TRUE(frametest::WaitUntil([&] { return gate.entered.load() == 1; }));
    QXSIM_JournalClear();
    // Each call gets a moment to reach its wait in the camera library; a
    // late one only makes the race less likely, never the test wrong: a
    // registration that arrives after the close has begun is refused as a
    // call on a closed handle.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    std::atomic<uint32_t> removed{1}, added{1}, closed{1};
    std::thread remover([&] { removed = QX3D_RGBD_RegisterExceptionCallBack(h, nullptr, nullptr); });
    settle();
    std::thread adder([&] { added = QX3D_RGBD_RegisterExceptionCallBack(h, IgnoreException, nullptr); });
    settle();
    void* closing = h;
    std::thread closer([&] { closed = QX3D_RGBD_CloseDevice(&closing); });
    settle();
    gate.open = true;
    remover.join();
    adder.join();
    closer.join();
    EXPECT_TRUE(removed.load() == 0u || removed.load() == QX3D_RGBD_E_HANDLE) << std::hex << removed.load();
    EXPECT_TRUE(added.load() == 0u || added.load() == QX3D_RGBD_E_HANDLE) << std::hex << added.load();
    EXPECT_EQ(closed.load(), 0u);
    EXPECT_EQ(closing, nullptr);
    std::string last;
    bool destroyed = false;
    for (int i = 0; i < QXSIM_JournalCount() && !destroyed; ++i) {
        char line[512];
        ASSERT_GE(QXSIM_JournalLine(i, line, sizeof line), 0);
        const std::string text = line;
        if (text.rfind("QX_CC_RegisterExceptionCallBack(", 0) == 0) last = text;
        destroyed = text.rfind("QX_CC_DestroyHandle(", 0) == 0;
    }
    EXPECT_TRUE(destroyed);
    EXPECT_NE(last.find(", null)"), std::string::npos) << last;
}

}  // namespace
