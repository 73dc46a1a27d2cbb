// The device layer fed hostile files: parameter files with values that are
// no numbers or leave the value's range, parameter texts that a file
// cannot hold on one line, and paths that name a FIFO (a call must refuse it
// rather than wait for another process forever); and hostile use from
// several threads of one application.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QxPlatform.h"
#include "frame_test_util.h"
#include "qx_test_watchdog.h"

using frametest::World;

namespace {

class HostileFiles : public frametest::OpenGigeTest {
protected:
    std::string Node(const char* name) const {
        char buf[128];
        QXSIM_GetNodeText(gige_, name, buf, sizeof buf);
        return buf;
    }
    static void Write(const char* path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

// ------------------------------------------------------------ parameter files

// A parameter file whose value is no number of the node's type, or a number
// its type cannot hold, is refused and leaves the node as it was; it is never
// read as 0, as its leading digits or as the number wrapped to 32 bits. Sound
// values, also with the carriage return of a CR LF file, are still taken.
TEST_F(HostileFiles, ImportRefusesValuesThatAreNoNumberOfTheirType) {
    const std::string kHead = "QxCameraFeatures 1\n";
    const std::string kStart = kHead + "UserDefinedValue=7\nGain=3\nTriggerMode=0\nChunkModeActive=1\n";
    struct Case {
        const char* lines;
        const char* node;
        const char* after;  // nullptr: refused, the node keeps its value
    } cases[] = {
        {"UserDefinedValue=abc", "UserDefinedValue", nullptr},
        {"UserDefinedValue=12abc", "UserDefinedValue", nullptr},
        {"UserDefinedValue=", "UserDefinedValue", nullptr},
        {"UserDefinedValue=99999999999999999999999", "UserDefinedValue", nullptr},
        {"Gain=abc", "Gain", nullptr},
        {"Gain=2.5kg", "Gain", nullptr},
        {"TriggerMode=4294967297", "TriggerMode", nullptr},
        {"TriggerMode=1x", "TriggerMode", nullptr},
        {"TriggerMode=", "TriggerMode", nullptr},
        {"ChunkModeActive=true", "ChunkModeActive", nullptr},
        {"ChunkModeActive=2", "ChunkModeActive", nullptr},
        {"ChunkModeActive=", "ChunkModeActive", nullptr},
        // Sound values.
        {"UserDefinedValue=-5", "UserDefinedValue", "-5"},
        {"UserDefinedValue=-5\r", "UserDefinedValue", "-5"},
        {"Gain=2.5\r", "Gain", "2.5"},
        {"TriggerMode=1\r", "TriggerMode", "1"},
        {"ChunkModeActive=0", "ChunkModeActive", "0"},
        {"ChunkModeActive=0\nChunkModeActive=1\r", "ChunkModeActive", "1"},  // from 0 to 1
    };
    for (const Case& c : cases) {
        Write("start.txt", kStart);
        ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "start.txt"), 0u);
        const std::string before = Node(c.node);
        Write("hostile.txt", kHead + c.lines + "\n");
        const uint32_t r = QX3D_RGBD_ImportAllParam(handle_, "hostile.txt");
        if (c.after == nullptr) {
            EXPECT_NE(r, 0u) << c.lines;
            EXPECT_EQ(Node(c.node), before) << c.lines;
        } else {
            EXPECT_EQ(r, 0u) << c.lines;
            EXPECT_EQ(Node(c.node), c.after) << c.lines;
        }
    }
}

// A text parameter holding a line break would be written as two lines, and
// reading the file back would set another parameter from the second: the
// export is refused and writes no file. Other texts go out and come back.
TEST_F(HostileFiles, ExportRefusesATextThatWouldReadBackAsTwoLines) {
    auto setUserId = [&](const char* text) {
        _QX3D_RGBD_PARAM_ p;
        std::memset(&p, 0, sizeof p);
        p.enParamType = QX3D_RGBD_PARAM_STRING;
        std::snprintf(p.ParamInfo.stStringValue.chCurValue, sizeof p.ParamInfo.stStringValue.chCurValue, "%s", text);
        return QX3D_RGBD_SetParam(handle_, "DeviceUserID", &p);
    };
    struct Case {
        const char* text;
        bool exported;
    } cases[] = {
        {"a\nGain=16", false},
        {"\n", false},
        {"cam = left\r", true},
        {"x=y", true},
    };
    for (const Case& c : cases) {
        std::remove("params.txt");
        ASSERT_EQ(setUserId(c.text), 0u) << c.text;
        const std::string gain = Node("Gain");
        const uint32_t r = QX3D_RGBD_ExportAllParam(handle_, "params.txt");
        if (!c.exported) {
            EXPECT_EQ(r, QX3D_RGBD_E_PARAMETER) << c.text;
            EXPECT_FALSE(std::ifstream("params.txt").good()) << c.text << ": a file was written";
            continue;
        }
        ASSERT_EQ(r, 0u) << c.text;
        ASSERT_EQ(setUserId("other"), 0u);
        ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "params.txt"), 0u) << c.text;
        EXPECT_EQ(Node("DeviceUserID"), c.text);
        EXPECT_EQ(Node("Gain"), gain);
    }
}

// ---------------------------------------------------------------- FIFOs

// Runs `call` on a thread of its own and tells whether it returned without
// anybody opening the FIFO's other end. A call still waiting after a minute
// (for a peer that never comes) is freed by opening and closing that other
// end until it returns, so that the test ends either way.
bool ReturnsWithoutAPeer(const char* fifo, const std::function<uint32_t()>& call, uint32_t* result) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        *result = call();
        done = true;
    });
    const bool alone = frametest::WaitUntil([&] { return done.load(); });
    while (!done) {
        const int fd = open(fifo, O_RDWR | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd >= 0) close(fd);
    }
    t.join();
    return alone;
}

// A FIFO named as the file to read (parameters, firmware, a file for the
// device) or to write (exported parameters, a file from the device) is
// refused at once: the call never waits for another process to open the
// FIFO's other end while it holds the session.
TEST_F(HostileFiles, FifoPathsAreRefusedWithoutWaiting) {
    signal(SIGPIPE, SIG_IGN);  // a write freed by the test's peer must not end the program
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    _QX_CC_FILE_ACCESS_T rec;
    std::memset(&rec, 0, sizeof rec);
    rec.pUserFileName = "fifo";
    rec.pDevFileName = "FromFifo";
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
    } cases[] = {
        {"import", [&] { return QX3D_RGBD_ImportAllParam(handle_, "fifo"); }},
        {"upgrade", [&] { return QX3D_RGBD_LocalUpgrade(handle_, "fifo"); }},
        {"file to the device", [&] { return QX3D_RGBD_FileAccessWrite(handle_, &rec); }},
        {"export", [&] { return QX3D_RGBD_ExportAllParam(handle_, "fifo"); }},
        {"file from the device",
         [&] {
             _QX_CC_FILE_ACCESS_T down = rec;
             down.pDevFileName = "UserData";
             return QX3D_RGBD_FileAccessRead(handle_, &down);
         }},
    };
    for (const Case& c : cases) {
        uint32_t r = 0;
        EXPECT_TRUE(ReturnsWithoutAPeer("fifo", c.call, &r)) << c.what << ": waited for the FIFO's other end";
        EXPECT_EQ(r, QX3D_RGBD_E_PARAMETER) << c.what;
    }
    EXPECT_EQ(QXSIM_GetDeviceFile(gige_, "FromFifo", nullptr, 0), -1) << "no device file made from the FIFO";
    EXPECT_EQ(QXSIM_UpgradeCount(gige_), 0);
    struct stat st;
    ASSERT_EQ(lstat("fifo", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays what it was";
}

// The calibration file replaced by a FIFO after the open (by someone sharing
// the folder) is no calibration: the point cloud fails with no data at once
// instead of waiting for a writer.
TEST_F(HostileFiles, CalibrationFileReplacedByAFifoIsNoCalibration) {
    signal(SIGPIPE, SIG_IGN);
    const std::string name = "RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml";
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    std::vector<uint16_t> depth(640 * 480, 1000);
    _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
    uint32_t r = 0;
    EXPECT_TRUE(ReturnsWithoutAPeer(
        name.c_str(), [&] { return QX3D_RGBD_MapDepthToPointCloud(handle_, &in, &pts); }, &r));
    EXPECT_EQ(r, QX3D_RGBD_E_NODATA);
    EXPECT_EQ(pts.pData, nullptr);
}

// A configuration file that is a FIFO reads as an absent one (the defaults)
// instead of waiting for a writer.
TEST(HostileIniFile, FifoReadsAsAbsent) {
    qxtest::ScopedTempDir dir;
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkfifo("cfg.ini", 0600), 0);
    uint32_t r = 0;
    EXPECT_TRUE(ReturnsWithoutAPeer(
        "cfg.ini",
        [] { return static_cast<uint32_t>(Linux_GetPrivateProfileInt("LogConfig", "LogSize", 42, "cfg.ini")); }, &r));
    EXPECT_EQ(r, 42u);
}

// ------------------------------------------------------- polling vs callback

// A camera library whose buffer call returns while another thread of the
// application registers a frame callback and the first frame reaches it: the
// test swaps the adapter's buffer call for one that does so before it
// returns, and the callback holds on to its frame until the fetch is over.
// In the second form the callback first unregisters itself (allowed from its
// own thread: nobody waits for the callback that asks), so that no callback
// is registered when the fetch takes the session buffers, while one still
// reads its frame from them.
struct FetchRace {
    PFN_QX_CC_GetImageBuffer pfnRealGet = nullptr;
    void* handle = nullptr;
    int camera = 0;
    bool selfUnregister = false;
    std::atomic<bool> callbackHolds{false};
    std::atomic<bool> fetchOver{false};
    std::atomic<uint32_t> unregisterResult{UINT32_MAX};
    std::atomic<int> changedImages{-1};
};
FetchRace* g_race = nullptr;

void HoldFrameUntilTheFetchIsOver(_QX3D_RGBD_FRAME_DATA_* f, void*) {
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t i = 0; i < f->nImageCount; ++i) {
        const _QX3D_RGBD_IMAGE_DATA_& im = f->stImageData[i];
        before.emplace_back(im.pData, im.pData + im.nDataLen);
    }
    if (g_race->selfUnregister)
        g_race->unregisterResult = QX3D_RGBD_RegisterFrameCallBack(g_race->handle, nullptr, nullptr);
    g_race->callbackHolds = true;
    frametest::WaitUntil([] { return g_race->fetchOver.load(); });
    int changed = 0;
    for (uint32_t i = 0; i < f->nImageCount; ++i) {
        changed += std::memcmp(before[i].data(), f->stImageData[i].pData, before[i].size()) != 0 ? 1 : 0;
    }
    g_race->changedImages = changed;
}

int GetThenRegisterACallback(void* handle, _QX_FRAME_OUT_* pFrame, unsigned int nMsec) {
    const int r = g_race->pfnRealGet(handle, pFrame, nMsec);
    if (r == 0) {
        EXPECT_EQ(QX3D_RGBD_RegisterFrameCallBack(g_race->handle, HoldFrameUntilTheFetchIsOver, nullptr), 0u);
        // The callback's frame differs from the polled one: its colour chunk
        // comes twice, the second (which wins) all 0x77.
        QXSIM_FRAME_SPEC spec{};
        spec.defect = QXSIM_DEFECT_DUPLICATE_CHUNK;
        QXSIM_ScriptFrames(g_race->camera, &spec, 1);
        QXSIM_EmitFrames(g_race->camera, 1);
        frametest::WaitUntil([] { return g_race->callbackHolds.load(); });
    }
    return r;
}

// Polling is refused while a frame callback is registered, also when the
// callback was registered after the fetch began, and while a callback still
// runs after it unregistered itself: the fetch gives its buffer back and
// assembles nothing, instead of overwriting the session buffers that the
// callback's frame points into while the callback reads them.
TEST(HostilePolling, FetchFinishingWhileACallbackHoldsItsFrameLeavesTheFrameAlone) {
    for (const bool selfUnregister : {false, true}) {
        SCOPED_TRACE(selfUnregister ? "the callback unregistered itself" : "the callback stays registered");
        World world;
        FetchRace race;
        race.selfUnregister = selfUnregister;
        g_race = &race;
        race.camera = World::AddCamera(QXSIM_TRANSPORT_GIGE);
        ASSERT_GT(race.camera, 0);
        race.handle = frametest::Open(race.camera);
        ASSERT_NE(race.handle, nullptr);
        ASSERT_EQ(QX3D_RGBD_Start(race.handle), 0u);
        ASSERT_EQ(QXSIM_EmitFrames(race.camera, 1), 0);
        _QX3D_RGBD_FRAME_DATA_ f;
        std::memset(&f, 0xA5, sizeof f);
        const _QX3D_RGBD_FRAME_DATA_ untouched = f;
        QXSIM_JournalClear();
        race.pfnRealGet = QX_CC_GetImageBuffer;
        QX_CC_GetImageBuffer = GetThenRegisterACallback;
        const uint32_t r = QX3D_RGBD_FetchFrame(race.handle, &f, 60000);
        QX_CC_GetImageBuffer = race.pfnRealGet;
        race.fetchOver = true;
        ASSERT_TRUE(race.callbackHolds.load()) << "the callback got no frame";
        if (selfUnregister) {
            EXPECT_EQ(race.unregisterResult.load(), 0u);
        }
        ASSERT_TRUE(frametest::WaitUntil([&race] { return race.changedImages.load() >= 0; }));
        EXPECT_EQ(race.changedImages.load(), 0) << "the callback's frame was overwritten while it ran";
        EXPECT_EQ(r, QX3D_RGBD_E_CALLORDER);
        EXPECT_EQ(std::memcmp(&f, &untouched, sizeof f), 0) << "a refused fetch writes nothing";
        EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_FreeImageBuffer("), 1) << "the polled buffer goes back";
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&race.handle), 0u);
    }
}

// --------------------------------------------------------- IP configuration

_QX3D_RGBD_IP_CONFIG_ StaticIp(const char* ip, const char* mask, const char* gateway) {
    _QX3D_RGBD_IP_CONFIG_ c;
    std::memset(&c, 0, sizeof c);
    c.nMode = QX3D_RGBD_IPCFG_STATIC;
    std::snprintf(c.chCurrentIp, sizeof c.chCurrentIp, "%s", ip);
    std::snprintf(c.chCurrentSubNetMask, sizeof c.chCurrentSubNetMask, "%s", mask);
    std::snprintf(c.chDefaultGateWay, sizeof c.chDefaultGateWay, "%s", gateway);
    return c;
}

// A static configuration that no camera can work with (a mask whose ones do
// not form one block, an address that is its subnet's network or broadcast
// address, a loopback, multicast or reserved address, a gateway that is no
// host of the subnet) is refused before the camera is touched: neither its
// configuration word nor its address changes. Usable ones, also of /30, /31
// and /32 subnets, are applied.
TEST(HostileIpConfig, UnusableStaticSettingsAreRefusedBeforeAnyCameraCall) {
    World world;
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id, 0);
    const std::string serial = frametest::SerialOf(id);
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        bool applied;
    } cases[] = {
        {"192.168.1.20", "255.0.255.0", "192.168.1.1", false},     // mask with a hole
        {"192.168.1.20", "0.255.255.255", "192.168.1.1", false},   // mask from the wrong end
        {"192.168.1.20", "255.255.255.1", "192.168.1.1", false},   // mask with a stray low bit
        {"192.168.1.255", "255.255.255.0", "192.168.1.1", false},  // the subnet's broadcast
        {"192.168.1.0", "255.255.255.0", "192.168.1.1", false},    // the subnet itself
        {"10.255.255.255", "255.0.0.0", "10.0.0.1", false},        // broadcast of a /8
        {"255.255.255.255", "255.255.255.0", "255.255.255.1", false},
        {"127.0.0.5", "255.0.0.0", "127.0.0.1", false},              // loopback
        {"224.0.0.5", "255.255.255.0", "224.0.0.1", false},          // multicast
        {"240.1.2.3", "255.255.255.0", "240.1.2.1", false},          // reserved
        {"0.1.2.3", "255.255.255.0", "0.1.2.1", false},              // "this network"
        {"192.168.1.20", "255.255.255.0", "192.168.1.255", false},   // gateway: broadcast
        {"192.168.1.20", "255.255.255.0", "192.168.1.0", false},     // gateway: the subnet
        {"192.168.1.22", "255.255.255.252", "192.168.1.23", false},  // gateway: /30 broadcast
        // Usable.
        {"10.0.0.2", "255.0.0.0", "10.0.0.1", true},
        {"172.16.5.4", "255.255.0.0", "172.16.0.1", true},
        {"192.168.1.21", "255.255.255.252", "192.168.1.22", true},
        {"192.168.1.20", "255.255.255.254", "192.168.1.21", true},  // point-to-point /31
        {"192.168.1.20", "255.255.255.255", "192.168.1.20", true},  // host route /32
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", true},
    };
    for (const Case& c : cases) {
        // From DHCP, so that a configuration word switched to static shows.
        _QX3D_RGBD_IP_CONFIG_ dhcp;
        std::memset(&dhcp, 0, sizeof dhcp);
        dhcp.nMode = QX3D_RGBD_IPCFG_DHCP;
        ASSERT_EQ(QX3D_RGBD_SetIpConfig(serial.c_str(), &dhcp), 0u);
        QXSIM_DEVICE_DESC before;
        ASSERT_EQ(QXSIM_GetCamera(id, &before), 0);
        QXSIM_JournalClear();
        _QX3D_RGBD_IP_CONFIG_ cfg = StaticIp(c.ip, c.mask, c.gateway);
        const uint32_t r = QX3D_RGBD_SetIpConfig(serial.c_str(), &cfg);
        QXSIM_DEVICE_DESC after;
        ASSERT_EQ(QXSIM_GetCamera(id, &after), 0);
        const std::string what = std::string(c.ip) + " / " + c.mask + " via " + c.gateway;
        if (!c.applied) {
            EXPECT_EQ(r, QX3D_RGBD_E_PARAMETER) << what;
            EXPECT_EQ(QXSIM_JournalCountMatching("QX_GIGE_"), 0) << what << ": the camera was changed";
            EXPECT_EQ(after.ip, before.ip) << what;
            EXPECT_EQ(after.mask, before.mask) << what;
            EXPECT_EQ(after.ip_config, before.ip_config) << what << ": the camera left DHCP";
            continue;
        }
        EXPECT_EQ(r, 0u) << what;
        uint32_t want = 0;
        CCameraModule::GetIPVal(&want, c.ip, 16);
        EXPECT_EQ(after.ip, want) << what;
    }
}

// ------------------------------------------------ depth against a reference

// A calibration with a rotation that is no symmetric matrix, a translation
// on every axis and intrinsics whose four values all differ, so that a value
// read into the wrong place shows.
struct PinholeRig {
    float depthK[4] = {571.25f, 566.5f, 318.75f, 243.5f};  // fx, fy, cx, cy
    float colourK[4] = {603.0f, 598.75f, 325.5f, 236.25f};
    float rot[9];
    float trans[3] = {-49.5f, 3.25f, 12.0f};
    PinholeRig() {
        // About the axis (1, 2, 3) / |.| by 4 degrees.
        const double a = 4.0 * 3.14159265358979 / 180.0, n = std::sqrt(14.0);
        const double x = 1 / n, y = 2 / n, z = 3 / n, c = std::cos(a), s = std::sin(a), t = 1 - c;
        const double r[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
                             t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
        for (int i = 0; i < 9; ++i) rot[i] = static_cast<float>(r[i]);
    }
    std::string Xml() const {
        auto f = [](float v) {
            char b[32];
            std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
            return std::string(b);
        };
        std::string x = "<?xml version=\"1.0\"?>\n<Cali><RGBD_1><Camera img_w=\"640\" img_h=\"480\"/>";
        x += "<Left_correct><Intrins fx=\"" + f(depthK[0]) + "\" fy=\"" + f(depthK[1]) + "\" cx=\"" + f(depthK[2]) +
             "\" cy=\"" + f(depthK[3]) + "\"/></Left_correct><Left_correct_2_RGB><RotMat";
        static const char* kRot[9] = {"r00", "r01", "r02", "r10", "r11", "r12", "r20", "r21", "r22"};
        for (int i = 0; i < 9; ++i) x += std::string(" ") + kRot[i] + "=\"" + f(rot[i]) + "\"";
        x += "/><TVec t0=\"" + f(trans[0]) + "\" t1=\"" + f(trans[1]) + "\" t2=\"" + f(trans[2]) +
             "\"/></Left_correct_2_RGB><RGB><Intrins fx=\"" + f(colourK[0]) + "\" fy=\"" + f(colourK[1]) + "\" cx=\"" +
             f(colourK[2]) + "\" cy=\"" + f(colourK[3]) +
             "\"/><Distort k1=\"0.1\" k2=\"-0.05\" p1=\"0.001\" p2=\"0.002\" k3=\"0.01\"/></RGB></RGBD_1>";
        return x + "<RGBD_2/></Cali>\n";
    }
};

// The depth camera's point of pixel (u, v) at depth d, in millimetres.
void DepthPoint(const PinholeRig& rig, int u, int v, double d, double* p) {
    const double e = 1.1920929e-7;
    p[0] = (u - rig.depthK[2]) * d / (rig.depthK[0] + e);
    p[1] = (v - rig.depthK[3]) * d / (rig.depthK[1] + e);
    p[2] = d;
}

// Compares a registered map with the reference registration of `depth`
// (double precision): every depth pixel moved into the colour camera, the
// nearest depth kept per target pixel. A target pixel may differ where the
// float projection of the library and the double one here fall on two sides
// of a pixel border.
void ExpectRegisteredLike(const PinholeRig& rig, const std::vector<uint16_t>& depth, const uint16_t* got,
                          const char* what) {
    const int w = 640, hgt = 480;
    std::vector<uint32_t> ref(w * hgt, 0);
    for (int v = 0; v < hgt; ++v) {
        for (int u = 0; u < w; ++u) {
            const double d = depth[v * w + u];
            if (d <= 0) continue;
            double X[3];
            DepthPoint(rig, u, v, d, X);
            double c[3];
            for (int r = 0; r < 3; ++r)
                c[r] = rig.rot[3 * r] * X[0] + rig.rot[3 * r + 1] * X[1] + rig.rot[3 * r + 2] * X[2] + rig.trans[r];
            if (!(c[2] >= 1.0 && c[2] <= 65535.0)) continue;
            const double zi = c[2] + 1.1920929e-7;
            const double cu = c[0] / zi * rig.colourK[0] + rig.colourK[2];
            const double cv = c[1] / zi * rig.colourK[1] + rig.colourK[3];
            if (!(cu >= 0 && cu < w && cv >= 0 && cv < hgt)) continue;
            const uint32_t z = static_cast<uint32_t>(c[2]);
            uint32_t& t = ref[static_cast<int>(cv) * w + static_cast<int>(cu)];
            if (t == 0 || z < t) t = z;
        }
    }
    int differ = 0, hits = 0;
    for (int i = 0; i < w * hgt; ++i) {
        hits += ref[i] != 0 ? 1 : 0;
        differ += got[i] != ref[i] ? 1 : 0;
    }
    EXPECT_GT(hits, w * hgt / 2) << what;
    EXPECT_LE(differ, w * hgt / 500) << what << ": " << differ << " registered pixels differ";
}

// The point cloud and the registered depth map of the device layer against a
// pinhole reference built here from the calibration values: points in
// millimetres in the depth camera ((0, 0, 0) for depth 0, the far end 65535
// taken as it stands), and every depth pixel moved into the colour camera
// (rotation, then translation, then the colour intrinsics without
// distortion) keeping the nearest depth per target pixel. The frame path
// registers the same way as the direct call.
TEST(HostileDepthReference, PointsAndRegistrationFollowThePinholeModelOfTheCalibration) {
    World world;
    const PinholeRig rig;
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id, 0);
    const std::string xml = rig.Xml();
    ASSERT_EQ(QXSIM_SetDeviceFile(id, "RGBDSensorCali", xml.data(), xml.size()), 0);
    void* h = frametest::Open(id);
    ASSERT_NE(h, nullptr);
    const int w = 640, hgt = 480;
    std::vector<uint16_t> depth(w * hgt);
    ASSERT_EQ(QXSIM_RenderDepth(id, w, depth.data()), 0);
    // Range ends and invalid samples spread over the map.
    for (int i = 0; i < w * hgt; i += 997) depth[i] = static_cast<uint16_t>(i % 3 == 0 ? 0 : i % 3 == 1 ? 65535 : 1);
    for (int i = 500; i < w * hgt; i += 1409) depth[i] = 40000;

    _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
    ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
    const float* p = reinterpret_cast<const float*>(pts.pData);
    int pointsOff = 0;
    for (int v = 0; v < hgt; ++v) {
        for (int u = 0; u < w; ++u) {
            double ref[3];
            DepthPoint(rig, u, v, depth[v * w + u], ref);
            for (int k = 0; k < 3; ++k) {
                const double got = p[3 * (v * w + u) + k];
                if (!(std::fabs(got - ref[k]) <= 1e-5 * std::fabs(ref[k]) + 1e-3)) {
                    if (++pointsOff <= 5)
                        ADD_FAILURE() << "point (" << u << ", " << v << ")[" << k << "] " << got << " instead of "
                                      << ref[k] << " at depth " << depth[v * w + u];
                }
            }
        }
    }
    EXPECT_EQ(pointsOff, 0);

    _QX3D_RGBD_IMAGE_DATA_ reg = in;
    ASSERT_EQ(frametest::Session(h)->DepthMapConvert(&reg, &reg, nullptr), 0u);
    ExpectRegisteredLike(rig, depth, reinterpret_cast<const uint16_t*>(reg.pData), "direct registration");

    // A polled frame: its depth map registered, and the RGBD image carrying
    // that registered map.
    ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", 1), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(id, 1), 0);
    _QX3D_RGBD_FRAME_DATA_ f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(QX3D_RGBD_FetchFrame(h, &f, 60000), 0u);
    ASSERT_EQ(f.nImageCount, 3u);
    std::vector<uint16_t> sent(w * hgt);
    ASSERT_EQ(QXSIM_RenderDepth(id, w, sent.data()), 0);
    const auto* main = reinterpret_cast<const uint16_t*>(f.stImageData[0].pData);
    ExpectRegisteredLike(rig, sent, main, "frame registration");
    const uint8_t* rgbd = f.stImageData[2].pData;
    int depthBytesOff = 0;
    for (int i = 0; i < w * hgt; ++i) depthBytesOff += (rgbd[5 * i + 3] | rgbd[5 * i + 4] << 8) != main[i] ? 1 : 0;
    EXPECT_EQ(depthBytesOff, 0) << "the RGBD image carries the registered depth";
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// A GigE camera that has no address yet (0.0.0.0, say a fresh one whose
// DHCP lease did not come) is named by no address text: neither an empty
// text nor "0.0.0.0" opens it, and no other camera is opened instead.
TEST(HostileOpenByIp, TextsThatNameNoAddressOpenNoCamera) {
    World world;
    const int unaddressed = World::AddCamera(QXSIM_TRANSPORT_GIGE, 2, [](QXSIM_DEVICE_DESC* d) {
        d->ip = 0;
        d->mask = 0;
        d->gateway = 0;
    });
    ASSERT_GT(unaddressed, 0);
    ASSERT_GT(World::AddCamera(QXSIM_TRANSPORT_USB), 0);
    for (const char* text : {"", "0.0.0.0", " "}) {
        void* h = nullptr;
        EXPECT_EQ(QX3D_RGBD_OpenDeviceByIp(&h, text), QX3D_RGBD_E_PARAMETER) << '"' << text << '"';
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(QXSIM_IsOpen(unaddressed), 0) << '"' << text << '"';
        if (h != nullptr) QX3D_RGBD_CloseDevice(&h);
    }
}

// ------------------------------------------------------- colour pixel sizes

// Bytes that width x height pixels of a pixel type hold: its bits per pixel
// (bits 16-23 of the type) times the pixels, rounded up.
uint64_t BytesOfType(uint64_t type, uint32_t width, uint32_t height) {
    return (static_cast<uint64_t>(width) * height * ((type >> 16) & 0xFF) + 7) / 8;
}

// A GigE session fed frames made here through its image callback, as the
// camera library's thread would hand them over: a 16-bit depth main image
// and one colour chunk of a given header and payload. Registration is off
// (the frames are small); the frames reach a collecting frame callback.
class ColourPixelSize : public ::testing::Test {
protected:
    void SetUp() override {
        id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
        ASSERT_GT(id_, 0);
        h_ = frametest::Open(id_);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(frametest::SetKey(h_, "ImageAlign", 0), 0u);
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, &frametest::Collector::Callback, &collector_), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&h_), 0u);
        }
    }
    // Delivers one frame; returns the frames collected so far.
    std::vector<frametest::Frame> Deliver(const std::vector<uint16_t>& depth, uint32_t dw, uint32_t dh,
                                          uint32_t colourType, uint32_t cw, uint32_t ch,
                                          const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> chunk(32 + payload.size());
        const uint32_t header[3] = {colourType, cw, ch};
        std::memcpy(chunk.data(), header, sizeof header);
        if (!payload.empty()) std::memcpy(chunk.data() + 32, payload.data(), payload.size());
        _QX_CHUNK_DATA_CONTENT_ entry{};
        entry.pChunkData = chunk.data();
        entry.nChunkID = QXSIM_CHUNK_COLOUR;
        entry.nChunkLen = static_cast<uint32_t>(chunk.size());
        _QX_FRAME_OUT_INFO_EX_ info{};
        info.nWidth = static_cast<uint16_t>(dw);
        info.nHeight = static_cast<uint16_t>(dh);
        info.enPixelType = QXSIM_PIXEL_DEPTH16;
        info.nFrameNum = ++frameNum_;
        info.nFrameLen = static_cast<uint32_t>(depth.size() * 2);
        info.nChunkCount = 1;
        info.pChunkList = &entry;
        std::vector<uint8_t> bytes(depth.size() * 2);
        std::memcpy(bytes.data(), depth.data(), bytes.size());
        frametest::Session(h_)->ImageCallBack(bytes.data(), &info);
        return collector_.Frames();
    }

    World world_;
    int id_ = 0;
    void* h_ = nullptr;
    uint32_t frameNum_ = 0;
    frametest::Collector collector_;
};

// The rescale reads the colour image as three planes of one byte per pixel
// and hands back three such planes under the image's own type. A colour
// image of another pixel size (16 bits per channel, four channels, one
// channel with surplus payload) cannot be read that way: rescaled, its
// record claimed more bytes than the three planes hold (a reader trusting
// the type read past them) over planes cut out of the wrong bytes. It is
// refused and the record left as it was; planar 8-bit colour, and a type
// that names no pixel size, are rescaled as before.
TEST_F(ColourPixelSize, RescaleTakesOnlyThreeOneBytePlanes) {
    const uint32_t kSw = 8, kSh = 6, kDw = 4, kDh = 3;
    struct Case {
        uint32_t type;
        uint32_t bytesPerPixel;
        bool rescaled;
    };
    const Case cases[] = {
        {0x02300033u, 6, false},  // 48 bits per pixel
        {0x02200016u, 4, false},  // 32 bits per pixel
        {QXSIM_PIXEL_MONO8, 3, false}, {QXSIM_PIXEL_RGB8_PLANAR, 3, true},
        {0x82180021u, 3, true},  // top bit set, 24 bits per pixel
        {0x02000021u, 3, true},  // no pixel size named
    };
    CManager* s = frametest::Session(h_);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type);
        std::vector<uint8_t> planes(kSw * kSh * c.bytesPerPixel);
        for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7);
        _QX3D_RGBD_IMAGE_DATA_ depth{}, colour{};
        depth.nImageType = QXSIM_PIXEL_DEPTH16;
        depth.nWidth = kDw;
        depth.nHeight = kDh;
        colour.nImageType = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c.type)));
        colour.nWidth = kSw;
        colour.nHeight = kSh;
        colour.pData = planes.data();
        colour.nDataLen = static_cast<uint32_t>(planes.size());
        const uint32_t r = s->RgbResolutionAlign(&depth, &colour);
        if (c.rescaled) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(colour.nWidth, kDw);
            EXPECT_EQ(colour.nDataLen, kDw * kDh * 3);
        } else {
            EXPECT_EQ(r, QX3D_RGBD_E_PARAMETER);
            EXPECT_EQ(colour.nWidth, kSw) << "record unchanged";
            EXPECT_EQ(colour.nDataLen, planes.size());
            EXPECT_EQ(colour.pData, planes.data());
        }
        // Whatever comes back holds the bytes its type and size claim.
        EXPECT_GE(colour.nDataLen, BytesOfType(colour.nImageType, colour.nWidth, colour.nHeight));
    }
}

// The RGBD image takes three one-byte colour planes beside the depth map.
// From a colour image of another pixel size it interleaved bytes that are no
// colour planes (and from a one-channel image with surplus payload, bytes
// past its pixels); it is left out and the depth and colour images still
// come. Planar 8-bit colour gives RGBD pixels checked byte by byte here.
// Every image delivered holds the bytes its type and size claim.
TEST_F(ColourPixelSize, RgbdOnlyFromThreeOneBytePlanes) {
    ASSERT_EQ(frametest::SetKey(h_, "OutputRgbd", 1), 0u);
    const uint32_t kW = 6, kH = 4, kN = kW * kH;
    std::vector<uint16_t> depth(kN);
    for (uint32_t i = 0; i < kN; ++i) depth[i] = static_cast<uint16_t>(1000 + 37 * i);
    struct Case {
        uint32_t type;
        uint32_t bytesPerPixel;
        bool rgbd;
    };
    const Case cases[] = {
        {0x02300033u, 6, false},
        {0x02200016u, 4, false},
        {QXSIM_PIXEL_MONO8, 3, false},
        {QXSIM_PIXEL_RGB8_PLANAR, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type);
        std::vector<uint8_t> colour(kN * c.bytesPerPixel);
        for (size_t i = 0; i < colour.size(); ++i) colour[i] = static_cast<uint8_t>(3 + 11 * i);
        const size_t before = collector_.Frames().size();
        const std::vector<frametest::Frame> frames = Deliver(depth, kW, kH, c.type, kW, kH, colour);
        ASSERT_EQ(frames.size(), before + 1);
        const frametest::Frame& f = frames.back();
        ASSERT_EQ(f.images.size(), c.rgbd ? 3u : 2u);
        EXPECT_EQ(f.images[0].rec.nImageType, QXSIM_PIXEL_DEPTH16);
        EXPECT_EQ(f.images[1].rec.nDataLen, colour.size());
        for (const frametest::Image& im : f.images) {
            EXPECT_GE(im.rec.nDataLen, BytesOfType(im.rec.nImageType, im.rec.nWidth, im.rec.nHeight))
                << std::hex << im.rec.nImageType;
        }
        if (c.rgbd && f.images.size() == 3) {
            const frametest::Image& r = f.images[2];
            ASSERT_EQ(r.bytes.size(), kN * 5u);
            for (uint32_t i = 0; i < kN; ++i) {
                const uint8_t want[5] = {colour[i], colour[kN + i], colour[2 * kN + i],
                                         static_cast<uint8_t>(depth[i] & 0xFF), static_cast<uint8_t>(depth[i] >> 8)};
                EXPECT_EQ(std::memcmp(r.bytes.data() + 5 * i, want, 5), 0) << "pixel " << i;
            }
        }
    }
}

// ------------------------------------------------------------ thread wrapper

void* CountOnce(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return nullptr;
}

// A thread without a start routine would jump to address 0 as soon as it
// ran and take the whole process down: none is started and no handle is
// given, through either name. A routine still gets its thread.
TEST(HostileThread, NoStartRoutineStartsNoThread) {
    EXPECT_EQ(QX_CreateThread(nullptr, nullptr, nullptr), nullptr);
    int arg = 0;
    EXPECT_EQ(LINUX_CreateThread(nullptr, nullptr, &arg), nullptr);
    std::atomic<int> count{0};
    void* h = QX_CreateThread(nullptr, &CountOnce, &count);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QX_WaitForThreadEnd(h), 0);
    EXPECT_EQ(QX_DestroyThread(h), 0);
    EXPECT_EQ(count.load(), 1);
}

// ---------------------------------------------------------- exception record

void CountException(_QX3D_RGBD_EXCEPTION_INFO_*, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

// An exception record handed to the session whose description fills its
// whole field without a terminator: the log line takes the field's bytes
// and stops at its end, never reading past the record; the application's
// callback still gets it.
TEST_F(HostileFiles, ExceptionTextFillingItsWholeFieldIsReadNoFurther) {
    std::atomic<int> calls{0};
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, &CountException, &calls), 0u);
    // On the heap, exactly the record's size: a read past it is caught.
    std::unique_ptr<_QX3D_RGBD_EXCEPTION_INFO_> info(new _QX3D_RGBD_EXCEPTION_INFO_);
    info->nExceptionId = 7;
    std::memset(info->chExceptionDes, 'E', sizeof(info->chExceptionDes));
    frametest::Session(handle_)->AllEventCallBack(info.get());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    const std::string log = world_.Log();
    const std::string text =
        "Recv Exception ID (7) ExceptionDes (" + std::string(sizeof(info->chExceptionDes), 'E') + ").";
    EXPECT_NE(log.find(text), std::string::npos);
}

// ------------------------------------- registrations from inside callbacks

// A registration waits until no callback of the old pair runs on another
// thread. Two callbacks that each register what the other one runs would
// wait for each other for ever: a frame callback that registers its
// session's exception callback while that exception callback unregisters
// the frame callback, or two sessions whose frame callbacks register each
// other's. Each callback below enters, waits until the other one runs, then
// registers; at least one of the two is refused with 0x80060003, neither
// hangs, and the sessions still register and close afterwards.
struct CrossRegistration {
    void* first = nullptr;   // session of the first callback (a frame callback)
    void* second = nullptr;  // session of the second callback
    std::atomic<bool> inFirst{false};
    std::atomic<bool> inSecond{false};
    std::atomic<uint32_t> firstResult{UINT32_MAX};
    std::atomic<uint32_t> secondResult{UINT32_MAX};
};
CrossRegistration* g_cross = nullptr;

void NoFrames(_QX3D_RGBD_FRAME_DATA_*, void*) {}
void NoExceptions(_QX3D_RGBD_EXCEPTION_INFO_*, void*) {}

// Marks the callback as running (only its first run takes part) and waits a
// while for the other one.
bool EnterAndMeet(std::atomic<bool>& mine, std::atomic<bool>& theirs) {
    if (mine.exchange(true)) return false;
    frametest::WaitUntil([&] { return theirs.load(); }, std::chrono::seconds(10));
    return true;
}

void FrameRegistersExceptions(_QX3D_RGBD_FRAME_DATA_*, void*) {
    if (!EnterAndMeet(g_cross->inFirst, g_cross->inSecond)) return;
    g_cross->firstResult = QX3D_RGBD_RegisterExceptionCallBack(g_cross->first, NoExceptions, nullptr);
}

void ExceptionUnregistersFrames(_QX3D_RGBD_EXCEPTION_INFO_*, void*) {
    if (!EnterAndMeet(g_cross->inSecond, g_cross->inFirst)) return;
    g_cross->secondResult = QX3D_RGBD_RegisterFrameCallBack(g_cross->second, nullptr, nullptr);
}

// user null: the first session's callback; else the second's.
void FrameRegistersTheOthersFrames(_QX3D_RGBD_FRAME_DATA_*, void* user) {
    const bool first = user == nullptr;
    if (!EnterAndMeet(first ? g_cross->inFirst : g_cross->inSecond, first ? g_cross->inSecond : g_cross->inFirst))
        return;
    (first ? g_cross->firstResult : g_cross->secondResult) =
        QX3D_RGBD_RegisterFrameCallBack(first ? g_cross->second : g_cross->first, NoFrames, nullptr);
}

TEST(HostileCallbacks, RegistrationsFromTwoCallbacksWaitingForEachOtherDoNotHang) {
    for (const bool twoSessions : {false, true}) {
        SCOPED_TRACE(twoSessions ? "two sessions, two frame callbacks"
                                 : "one session, its frame and exception callbacks");
        World world;
        CrossRegistration cross;
        g_cross = &cross;
        const int a = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
        const int b = World::AddCamera(QXSIM_TRANSPORT_GIGE, 2);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        void* ha = frametest::Open(a);
        ASSERT_NE(ha, nullptr);
        void* hb = twoSessions ? frametest::Open(b) : nullptr;
        cross.first = ha;
        cross.second = twoSessions ? hb : ha;
        qxtest::Watchdog dog("registrations from two callbacks that wait for each other");
        if (twoSessions) {
            ASSERT_NE(hb, nullptr);
            ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(ha, FrameRegistersTheOthersFrames, nullptr), 0u);
            ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(hb, FrameRegistersTheOthersFrames, &cross), 0u);
            ASSERT_EQ(QX3D_RGBD_Start(ha), 0u);
            ASSERT_EQ(QX3D_RGBD_Start(hb), 0u);
            ASSERT_EQ(QXSIM_EmitFrames(a, 1), 0);
            ASSERT_EQ(QXSIM_EmitFrames(b, 1), 0);
        } else {
            ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(ha, FrameRegistersExceptions, nullptr), 0u);
            ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(ha, ExceptionUnregistersFrames, nullptr), 0u);
            ASSERT_EQ(QX3D_RGBD_Start(ha), 0u);
            ASSERT_EQ(QXSIM_EmitFrames(a, 1), 0);
            ASSERT_TRUE(frametest::WaitUntil([&] { return cross.inFirst.load(); }));
            ASSERT_EQ(QXSIM_RaiseException(a, 0x8001), 0);  // the camera goes offline
        }
        ASSERT_TRUE(frametest::WaitUntil(
            [&] { return cross.firstResult.load() != UINT32_MAX && cross.secondResult.load() != UINT32_MAX; }));
        const uint32_t results[2] = {cross.firstResult.load(), cross.secondResult.load()};
        for (const uint32_t r : results) EXPECT_TRUE(r == 0 || r == QX3D_RGBD_E_CALLORDER) << std::hex << r;
        EXPECT_TRUE(results[0] == QX3D_RGBD_E_CALLORDER || results[1] == QX3D_RGBD_E_CALLORDER)
            << "both callbacks were inside their callbacks when they registered";
        // Outside the callbacks the registrations work as before.
        EXPECT_EQ(QX3D_RGBD_RegisterFrameCallBack(ha, nullptr, nullptr), 0u);
        EXPECT_EQ(QX3D_RGBD_RegisterExceptionCallBack(ha, nullptr, nullptr), 0u);
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&ha), 0u);
        if (hb != nullptr) {
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&hb), 0u);
        }
        dog.Disarm();
    }
}

// ------------------------------------------------- buffers handed back earlier

// Opens a new virtual GigE camera whose calibration file is the rig's file
// xml with its block for maps 640 wide copied as the block for maps 1280
// wide, with the camera's id in *id; null when the camera cannot be added or
// opened.
void* openWithBlocksFor640And1280(std::string xml, int* id) {
    const size_t from = xml.find("<RGBD_1>") + 8, to = xml.find("</RGBD_1>");
    std::string block = xml.substr(from, to - from);
    block.replace(block.find("img_w=\"640\""), 11, "img_w=\"1280\"");
    xml.replace(xml.find("<RGBD_2/>"), 9, "<RGBD_2>" + block + "</RGBD_2>");
    *id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    if (*id <= 0 || QXSIM_SetDeviceFile(*id, "RGBDSensorCali", xml.data(), xml.size()) != 0) return nullptr;
    return frametest::Open(*id);
}

// A point cloud (and a registered depth map) handed back by one conversion
// stays as it was through later conversions that fail, also when the failing
// map is larger than the buffer: a refused map, a width whose calibration
// block is missing, a map the engine refuses. The session used to grow its
// buffer first, freeing the cloud the caller still held, and then fail. The
// output records of a failing call are left alone too.
TEST(HostileReturnedBuffers, FailingConversionsLeaveEarlierResultsInPlace) {
    World world;
    // The rig's block for maps 640 wide, and the same block again for maps
    // 1280 wide; a map of any other width has none.
    const PinholeRig rig;
    int id = 0;
    void* h = openWithBlocksFor640And1280(rig.Xml(), &id);
    ASSERT_NE(h, nullptr);
    CManager* s = frametest::Session(h);
    std::vector<uint16_t> depth(640 * 480);
    ASSERT_EQ(QXSIM_RenderDepth(id, 640, depth.data()), 0);

    _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
    ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
    const std::vector<uint8_t> cloud(pts.pData, pts.pData + pts.nDataLen);
    _QX3D_RGBD_IMAGE_DATA_ reg = in;
    ASSERT_EQ(s->DepthMapConvert(&reg, &reg, nullptr), 0u);
    const std::vector<uint8_t> registered(reg.pData, reg.pData + reg.nDataLen);

    struct Case {
        uint32_t width, height;
        int64_t lengthOff;  // added to width x height x 2
        uint32_t code;
        const char* what;
    };
    const Case cases[] = {
        {2000, 480, 0, QX3D_RGBD_E_NODATA, "no block for a 2000 wide map"},
        {641, 480, 0, QX3D_RGBD_E_NODATA, "no block for a 641 wide map"},
        {1280, 300, 0, QX3D_RGBD_E_ALGORITHM, "the engine takes no map below 480 rows"},
        {1280, 479, 0, QX3D_RGBD_E_ALGORITHM, "one row short of what the engine takes"},
        {1280, 960, -1, QX3D_RGBD_E_PARAMETER, "a length one byte short"},
        {4001, 480, 0, QX3D_RGBD_E_PARAMETER, "wider than any map"},
    };
    _QX3D_RGBD_IMAGE_DATA_ sentinel;
    std::memset(&sentinel, 0x5A, sizeof sentinel);
    for (const Case& c : cases) {
        for (const bool registration : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", " << c.what
                                              << (registration ? ", registration" : ", point cloud"));
            std::vector<uint16_t> big(static_cast<size_t>(c.width) * c.height, 1500);
            _QX3D_RGBD_IMAGE_DATA_ bigIn{};
            bigIn.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
            bigIn.nWidth = c.width;
            bigIn.nHeight = c.height;
            bigIn.pData = reinterpret_cast<uint8_t*>(big.data());
            bigIn.nDataLen = static_cast<uint32_t>(static_cast<int64_t>(big.size()) * 2 + c.lengthOff);
            _QX3D_RGBD_IMAGE_DATA_ out = sentinel;
            const uint32_t r = registration ? s->DepthMapConvert(&bigIn, &out, nullptr)
                                            : QX3D_RGBD_MapDepthToPointCloud(h, &bigIn, &out);
            EXPECT_EQ(r, c.code);
            EXPECT_EQ(std::memcmp(&out, &sentinel, sizeof out), 0) << "the output record was written";
            // Still the session's buffers, with the bytes handed back.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(CManagerTestAccess::PointBuffer(s)), pts.pData);
            EXPECT_EQ(CManagerTestAccess::DepthBuffer(s), reg.pData);
            EXPECT_EQ(std::memcmp(pts.pData, cloud.data(), cloud.size()), 0) << "the point cloud changed";
            EXPECT_EQ(std::memcmp(reg.pData, registered.data(), registered.size()), 0)
                << "the registered depth changed";
        }
    }
    // The session converts as before.
    _QX3D_RGBD_IMAGE_DATA_ again{};
    ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &again), 0u);
    EXPECT_EQ(std::memcmp(again.pData, cloud.data(), cloud.size()), 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// ------------------------------------------------------------- log lines

// The log holds one line per event. Texts that come from outside (a key the
// application passes, a camera's strings, a caller's own text) may hold
// line breaks and other control characters: written as they stood, a key
// forged whole log lines, and an escape sequence reached whoever views the
// log. Every control character of a line but its closing line break and
// tabs is written as '?'; lines without any keep their bytes.
TEST(HostileLogText, ControlCharactersInLoggedTextsForgeNoLines) {
    const std::string forged = "[2026-01-01 00:00:00] |           Forged.cpp-L0001: [Forged] line";
    const std::string keys[] = {
        "Key\r\n" + forged,
        "Key\n" + forged,
        "Key\r" + forged,
        std::string("Key\x1b[2J\x07\x7f\x01\tend"),
    };
    std::string log;
    {
        World world;
        const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
        ASSERT_GT(id, 0);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        for (const std::string& key : keys) {
            _QX3D_RGBD_PARAM_ p;
            std::memset(&p, 0, sizeof p);
            p.enParamType = QX3D_RGBD_PARAM_INT;
            EXPECT_NE(QX3D_RGBD_GetParam(h, key.c_str(), &p), 0u);
            EXPECT_NE(QX3D_RGBD_SetParam(h, key.c_str(), &p), 0u);
        }
        QxWriteLog(TRACE_LEVEL_ERROR, const_cast<char*>("hostile.cpp"), 7, "[Caller] %s|%s\r\n",
                   ("a\nb\r\n" + forged).c_str(), "tail\x1b");
        QxWriteLog(TRACE_LEVEL_ERROR, const_cast<char*>("plain.cpp"), 8, "[Caller] plain\tline %d\n", 5);
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        log = world.Log();
    }
    ASSERT_FALSE(log.empty());
    // Split at the line ends; every line opens with the time stamp.
    size_t lines = 0, start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        ++lines;
        EXPECT_TRUE(line.size() > 24 && line[0] == '[' && line[5] == '-' && line.compare(20, 4, "] | ") == 0)
            << "line " << lines << " is no log line: " << line;
        EXPECT_NE(line.compare(0, forged.size(), forged), 0) << "forged line: " << line;
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const bool closingCr = c == '\r' && i + 1 == line.size();
            EXPECT_TRUE(c >= 0x20 ? c != 0x7f : (c == '\t' || closingCr))
                << "control character " << static_cast<int>(c) << " in line " << lines << ": " << line;
        }
        start = end + 1;
    }
    // The texts are still there, their control characters as '?'.
    EXPECT_NE(log.find("Key??" + forged), std::string::npos);
    EXPECT_NE(log.find("Key?" + forged), std::string::npos);
    EXPECT_NE(log.find("Key?[2J???\tend"), std::string::npos);
    EXPECT_NE(log.find("[Caller] a?b??" + forged + "|tail?\r\n"), std::string::npos);
    EXPECT_NE(log.find("[Caller] plain\tline 5\n"), std::string::npos);
}

// ------------------------------------------------ tiny calibration values

// A calibration value below the smallest normal float ("1e-40", "1.4e-45",
// or "1e-50", which is nearer to 0 than to any float) is a finite number
// like any other and reads as the nearest float. The reader took the
// underflow its number parser reports for an overflow: the whole file was
// refused as holding "a value that is not a finite number", and the camera
// gave neither calibration read-out nor point clouds. A value beyond the
// float range is still refused.
TEST(HostileCalibValues, ValuesBelowTheSmallestNormalFloatAreNumbers) {
    struct Case {
        const char* text;
        float value;
        bool usable;
    };
    const Case cases[] = {
        {"1e-40", 1e-40f, true}, {"1.4e-45", 1.4e-45f, true}, {"-1e-39", -1e-39f, true},
        {"1e-38", 1e-38f, true}, {"1e-50", 0.0f, true},       {"1e39", 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        World world;
        // The rig's block, for maps 640 and 1280 wide, with k3 and t2 replaced.
        const PinholeRig rig;
        std::string xml = rig.Xml();
        const auto set = [&xml](const std::string& attr, const std::string& text) {
            const size_t at = xml.find(attr + "=\"") + attr.size() + 2;
            xml.replace(at, xml.find('"', at) - at, text);
        };
        set("k3", c.text);
        set("t2", c.text);
        int id = 0;
        void* h = openWithBlocksFor640And1280(xml, &id);
        ASSERT_NE(h, nullptr);

        _QX3D_RGBD_CALIB_INFO_ info;
        std::memset(&info, 0x5A, sizeof info);
        const uint32_t r = QX3D_RGBD_GetCalibInfo(h, 2, &info);
        std::vector<uint16_t> depth(640 * 480);
        ASSERT_EQ(QXSIM_RenderDepth(id, 640, depth.data()), 0);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        const uint32_t rp = QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts);
        if (c.usable) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(info.fDistortion[4], c.value);
            EXPECT_EQ(info.fDistortion[0], 0.1f);
            EXPECT_EQ(info.fIntrinsic[0], rig.colourK[0]);
            EXPECT_EQ(rp, 0u);
            EXPECT_EQ(pts.nWidth, 640u);
        } else {
            EXPECT_EQ(r, QX3D_RGBD_E_NODATA);
            EXPECT_EQ(rp, QX3D_RGBD_E_NODATA);
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

}  // namespace
