// The device layer when the camera library fails at any step of opening or
// closing a session, and when a file it reads in its folder is swapped (by
// someone sharing the folder) for a device or a huge sparse file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "QxPlatform.h"
#include "frame_test_util.h"
#include "qx_test_watchdog.h"

using frametest::World;

namespace {

std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    char buf[1024];
    for (int i = 0, n = QXSIM_JournalCount(); i < n; ++i)
        if (QXSIM_JournalLine(i, buf, sizeof buf) >= 0) lines.emplace_back(buf);
    return lines;
}

// One camera-library call as the journal names it: the function and its
// node or file name (empty when it has none).
struct Step {
    std::string function;
    std::string key;
    bool operator==(const Step& o) const { return function == o.function && key == o.key; }
};

// The distinct calls of the journal, in the order they were first made.
std::vector<Step> StepsOfJournal() {
    std::vector<Step> steps;
    for (const std::string& line : JournalLines()) {
        Step s;
        s.function = line.substr(0, line.find('('));
        const size_t q = line.find('"');
        if (q != std::string::npos) s.key = line.substr(q + 1, line.find('"', q + 1) - q - 1);
        bool seen = false;
        for (const Step& t : steps) seen = seen || t == s;
        if (!seen) steps.push_back(s);
    }
    return steps;
}

std::string Describe(const Step& s) { return s.function + (s.key.empty() ? "" : "(" + s.key + ")"); }

uint32_t Inject(const Step& s, uint32_t count = 1) {
    return static_cast<uint32_t>(
        QXSIM_InjectFault(s.function.c_str(), s.key.empty() ? nullptr : s.key.c_str(), count, 0x80000008u));
}

bool NoLiveSession() {
    CMyHandleFactory* f = CMyHandleFactory::GetFactory();
    return f == nullptr || !f->HasLiveHandles();
}

// Opens, fetches one frame and closes: the camera works as it should.
void ExpectUsable(int id, const std::string& what) {
    void* h = nullptr;
    ASSERT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&h, frametest::SerialOf(id).c_str()), 0u) << what;
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u) << what;
    ASSERT_EQ(QXSIM_EmitFrames(id, 1), 0) << what;
    _QX3D_RGBD_FRAME_DATA_ f;
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h, &f, 60000), 0u) << what;
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u) << what;
    EXPECT_EQ(QXSIM_IsOpen(id), 0) << what;
}

// ---------------------------------------------------------- failing steps

// Every call that opening a session makes to the camera library is failed
// in turn: an open that fails leaves the caller's handle alone, no session
// behind and the camera closed; one that succeeds (a step whose failure is
// tolerated) gives a session that closes. The camera works afterwards.
TEST(HostileSteps, EveryFailingOpenStepLeavesNothingOpen) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE, QXSIM_TRANSPORT_USB}) {
        World world;
        const int id = World::AddCamera(transport);
        ASSERT_GT(id, 0);
        std::ofstream("Qx3dRgbdCfg.ini") << "[CameraConfig]\nBufferNode=3\n";
        QXSIM_JournalClear();
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        const std::vector<Step> steps = StepsOfJournal();
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        ASSERT_GE(steps.size(), 8u);
        for (const Step& s : steps) {
            const std::string what = Describe(s) + (transport == QXSIM_TRANSPORT_USB ? " usb" : " gige");
            ASSERT_EQ(Inject(s), 0u) << what;
            void* opened = nullptr;
            const uint32_t r = QX3D_RGBD_OpenDeviceBySerialNumber(&opened, frametest::SerialOf(id).c_str());
            QXSIM_ClearFaults();
            if (r == 0) {
                ASSERT_NE(opened, nullptr) << what;
                EXPECT_EQ(QX3D_RGBD_CloseDevice(&opened), 0u) << what;
            } else {
                EXPECT_EQ(opened, nullptr) << what;
                EXPECT_TRUE(NoLiveSession()) << what;
            }
            EXPECT_EQ(QXSIM_IsOpen(id), 0) << what;
        }
        ExpectUsable(id, "after the failed opens");
    }
}

// Every call that closing a grabbing session with both callbacks registered
// makes to the camera library is failed in turn: the close still succeeds,
// clears the caller's handle, leaves no session and the camera closed; the
// camera works afterwards.
void IgnoreFrame(_QX3D_RGBD_FRAME_DATA_*, void*) {}
void IgnoreException(_QX3D_RGBD_EXCEPTION_INFO_*, void*) {}

TEST(HostileSteps, EveryFailingCloseStepStillClosesTheSession) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE, QXSIM_TRANSPORT_USB}) {
        World world;
        const int id = World::AddCamera(transport);
        ASSERT_GT(id, 0);
        auto openGrabbing = [&] {
            void* h = frametest::Open(id);
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, IgnoreFrame, nullptr), 0u);
            EXPECT_EQ(QX3D_RGBD_RegisterExceptionCallBack(h, IgnoreException, nullptr), 0u);
            EXPECT_EQ(QX3D_RGBD_Start(h), 0u);
            return h;
        };
        void* h = openGrabbing();
        QXSIM_JournalClear();
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        const std::vector<Step> steps = StepsOfJournal();
        ASSERT_GE(steps.size(), 3u);
        for (const Step& s : steps) {
            const std::string what = Describe(s) + (transport == QXSIM_TRANSPORT_USB ? " usb" : " gige");
            h = openGrabbing();
            ASSERT_NE(h, nullptr) << what;
            ASSERT_EQ(Inject(s), 0u) << what;
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u) << what;
            QXSIM_ClearFaults();
            EXPECT_EQ(h, nullptr) << what;
            EXPECT_TRUE(NoLiveSession()) << what;
            EXPECT_EQ(QXSIM_IsOpen(id), 0) << what;
        }
        ExpectUsable(id, "after the failed closes");
    }
}

// ------------------------------------------------------- files that are devices

// The lookups of an ini file that reads as absent give their defaults, and a
// session then opens with the default buffer-node count. Returns the session
// (null on a failure) and its camera's id.
void* ExpectIniAbsentAndOpen(int* idOut) {
    EXPECT_EQ(Linux_GetPrivateProfileInt("CameraConfig", "BufferNode", 42, "Qx3dRgbdCfg.ini"), 42);
    char text[64];
    EXPECT_EQ(Linux_GetPrivateProfileString("Debug", "DebugMode", "none", text, sizeof text, "Qx3dRgbdCfg.ini"), 4u);
    EXPECT_STREQ(text, "none");
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    *idOut = id;
    if (id <= 0) return nullptr;
    QXSIM_JournalClear();
    void* h = frametest::Open(id);
    if (h == nullptr) return nullptr;
    const std::string nodes = "QX_CC_SetImageNodeNum(" + frametest::SerialOf(id) + ", 1)";
    EXPECT_EQ(QXSIM_JournalCountMatching(nodes.c_str()), 1);
    return h;
}

// The configuration file and the calibration file replaced by links to a
// device whose data never end (by someone sharing the folder) read as absent
// files: the defaults, no calibration. The reader never waits for the end
// of such a file, and an open never hangs on it.
TEST(HostileDeviceFiles, LinksToAnEndlessDeviceReadAsAbsentFiles) {
    qxtest::Watchdog watchdog("reading files that are links to /dev/zero");
    World world;
    ASSERT_EQ(symlink("/dev/zero", "Qx3dRgbdCfg.ini"), 0);
    char text[64];
    EXPECT_EQ(Linux_GetPrivateProfileString("", "", "", text, sizeof text, "Qx3dRgbdCfg.ini"), 0u);
    int id = 0;
    void* h = ExpectIniAbsentAndOpen(&id);
    ASSERT_NE(h, nullptr);

    // The downloaded calibration swapped for such a link: no calibration.
    const std::string calib = "RGBDSensorCali_" + frametest::SerialOf(id) + ".xml";
    ASSERT_EQ(unlink(calib.c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", calib.c_str()), 0);
    std::vector<uint16_t> depth(640 * 480, 1000);
    _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
    EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), QX3D_RGBD_E_NODATA);
    EXPECT_EQ(pts.pData, nullptr);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// The configuration file grown (by someone sharing the folder) into a huge
// sparse file reads as an absent one at once: the reader would otherwise go
// through every byte of it at every lookup, and an open would take hours.
TEST(HostileDeviceFiles, HugeConfigurationFileReadsAsAbsent) {
    qxtest::Watchdog watchdog("reading a huge sparse configuration file");
    World world;
    std::ofstream("Qx3dRgbdCfg.ini") << "[CameraConfig]\nBufferNode=3\n";
    ASSERT_EQ(truncate("Qx3dRgbdCfg.ini", off_t{1} << 40), 0);
    EXPECT_EQ(Linux_GetPrivateProfileInt("LogConfig", "LogSize", 42, "Qx3dRgbdCfg.ini"), 42);
    int id = 0;
    void* h = ExpectIniAbsentAndOpen(&id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// The downloaded calibration grown (by someone sharing the folder) into a
// huge sparse file: no calibration, at once, instead of an attempt to hold
// the whole file in memory (an allocation failure thrown out of the C
// interface, or gigabytes read).
TEST(HostileDeviceFiles, HugeCalibrationFileIsNoCalibration) {
    World world;
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id, 0);
    void* h = frametest::Open(id);
    ASSERT_NE(h, nullptr);
    const std::string calib = "RGBDSensorCali_" + frametest::SerialOf(id) + ".xml";
    std::string sound;
    {
        std::ifstream f(calib, std::ios::binary);
        sound.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(sound.empty());
    ASSERT_EQ(truncate(calib.c_str(), off_t{1} << 36), 0);
    std::vector<uint16_t> depth(640 * 480, 1000);
    _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
    uint32_t r = 0;
    EXPECT_NO_THROW(r = QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts));
    EXPECT_EQ(r, QX3D_RGBD_E_NODATA);
    EXPECT_EQ(pts.pData, nullptr);
    // The file as it was downloaded converts again.
    ASSERT_EQ(truncate(calib.c_str(), 0), 0);
    std::ofstream(calib, std::ios::binary) << sound;
    EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// Two cameras whose serials differ only in characters that a file name
// cannot hold ("QX A" and "QX_A"): each session keeps its own calibration.
// Before, both downloads went to "RGBDSensorCali_QX_A.xml", the second over
// the first, and the first session's point cloud used the second camera's
// camera matrix (with status 0).
TEST(HostileDeviceFiles, SerialsAlikeButForUnsafeCharactersKeepTheirOwnCalibrations) {
    World world;
    const int a = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC* d) {
        std::snprintf(d->serial, sizeof d->serial, "QX A");
        d->depth_intrinsics[2] = 320.0f;
    });
    const int b = World::AddCamera(QXSIM_TRANSPORT_GIGE, 2, [](QXSIM_DEVICE_DESC* d) {
        std::snprintf(d->serial, sizeof d->serial, "QX_A");
        d->depth_intrinsics[2] = 100.0f;
    });
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    void* ha = frametest::Open(a);
    void* hb = frametest::Open(b);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    std::vector<uint16_t> depth(640 * 480, 1000);
    _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data());
    for (const auto& [h, id] : {std::pair{ha, a}, std::pair{hb, b}}) {
        QXSIM_DEVICE_DESC d;
        QXSIM_GetCamera(id, &d);
        _QX3D_RGBD_IMAGE_DATA_ pts{};
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u) << d.serial;
        ASSERT_NE(pts.pData, nullptr);
        // The point of pixel (0, 0) at depth 1000: x = (0 - cx) 1000 / fx.
        const float x = reinterpret_cast<const float*>(pts.pData)[0];
        EXPECT_NEAR(x, -d.depth_intrinsics[2] * 1000.0f / d.depth_intrinsics[0], 0.5f) << d.serial;
    }
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&ha), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&hb), 0u);
}

}  // namespace
