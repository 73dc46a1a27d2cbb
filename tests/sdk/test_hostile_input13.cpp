// Allocation failures inside the device layer: the program's global
// operator new is replaced by one that, while armed, fails the allocations
// the library makes itself (also those its XML reader and the C++ run time
// make for it), never those of the camera stand-in. Every entry point must
// turn a failed allocation into a result code (never let an exception out
// through the C interface or kill the camera's thread), and the session must
// work as before once memory is there again. Last, a frame callback that
// uses another camera while its own session closes.
#include <dlfcn.h>
#include <dirent.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "frame_test_util.h"
#include "qx_test_watchdog.h"

namespace failnew {

// 0: off; 1: fail every eligible allocation; 2: fail only the one that
// g_countdown reaches 0 at.
std::atomic<int> g_mode{0};
std::atomic<long> g_countdown{0};
std::atomic<long> g_failed{0};
thread_local int t_inside = 0;

// Base address of this program (the library is linked into it statically).
__attribute__((noinline)) const void* programBase() {
    static const void* s_base = [] {
        Dl_info info;
        return dladdr(reinterpret_cast<void*>(&programBase), &info) != 0 ? info.dli_fbase : nullptr;
    }();
    return s_base;
}

bool isStandIn(const char* name) {
    return name != nullptr && (std::strstr(name, "QxCameraControl") != nullptr ||
                               std::strstr(name, "QxSimControl") != nullptr || std::strstr(name, "Framix") != nullptr);
}

// Instances of the standard library's templates that this program holds
// and every library shares (such as std::string's growth): they allocate
// for whoever called them.
bool isLibraryTemplate(const char* symbol) {
    if (symbol == nullptr) return false;
    for (const char* prefix : {"_ZNSt", "_ZNKSt", "_ZSt", "_ZNSa", "_ZNKSa", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx"}) {
        if (std::strncmp(symbol, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

// An allocation is the library's when the innermost frame that lies in this
// program or in a stand-in library (frames of the C and C++ run times and of
// the XML reader pass through) lies in this program.
// `caller` is the return address of operator new.
__attribute__((noinline)) bool eligible(void* caller) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    int first = 0;
    while (first < n && frames[first] != caller) ++first;
    for (int i = first; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) == 0) continue;
        if (isLibraryTemplate(info.dli_sname)) continue;
        if (info.dli_fbase == programBase()) return true;
        if (isStandIn(info.dli_fname)) return false;
    }
    return false;
}

__attribute__((noinline)) bool shouldFail(void* caller) {
    if (g_mode.load() == 0 || t_inside != 0) return false;
    ++t_inside;
    bool fail = false;
    if (eligible(caller)) {
        fail = g_mode.load() == 1 || g_countdown.fetch_sub(1) == 0;
    }
    --t_inside;
    if (fail) g_failed.fetch_add(1);
    return fail;
}

void* allocate(size_t n, void* caller) {
    if (shouldFail(caller)) throw std::bad_alloc();
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Arms for the lifetime of the object.
class Armed {
public:
    // k < 0: fail every eligible allocation; else only the k-th (from 0).
    explicit Armed(long k) {
        g_failed = 0;
        g_countdown = k < 0 ? 0 : k;
        g_mode = k < 0 ? 1 : 2;
    }
    ~Armed() { g_mode = 0; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// backtrace loads its unwinder at the first call: load it before any
// allocation can be failed.
const bool kWarm = [] {
    void* frames[4];
    backtrace(frames, 4);
    programBase();
    return true;
}();

}  // namespace failnew

// Every form is replaced, so that all of them allocate and free alike (a
// sanitizer's own forms would not pair with these).
void* operator new(size_t n) { return failnew::allocate(n, __builtin_return_address(0)); }
void* operator new[](size_t n) { return failnew::allocate(n, __builtin_return_address(0)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return failnew::allocate(n, __builtin_return_address(0));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return failnew::allocate(n, __builtin_return_address(0));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using frametest::World;

constexpr long kMaxSweep = 400;

// The test's own frame callback: its copies of the frame are not the
// library's allocations.
void CollectFrame(_QX3D_RGBD_FRAME_DATA_* f, void* user) {
    ++failnew::t_inside;
    frametest::Collector::Callback(f, user);
    --failnew::t_inside;
}

// Runs call with the k-th library allocation failing, k = 0, 1, ... until a
// run fails none; then with every one failing. An exception that leaves the
// call is a fault. check(result, failedAny) judges each run.
template <class Call, class Check>
void Sweep(const char* what, Call call, Check check) {
    for (long k = -1; k < kMaxSweep; ++k) {
        SCOPED_TRACE(std::string(what) + ", failing allocation " + (k < 0 ? "all" : std::to_string(k)));
        uint32_t r = 0;
        bool escaped = false;
        long failed = 0;
        {
            failnew::Armed armed(k);
            try {
                r = call();
            } catch (const std::bad_alloc&) {
                escaped = true;
            }
            failed = failnew::g_failed.load();
        }
        EXPECT_FALSE(escaped) << "a failed allocation left the call as an exception";
        if (escaped) return;
        check(r, failed != 0);
        if (k >= 0 && failed == 0) return;
    }
    ADD_FAILURE() << what << ": more than " << kMaxSweep << " allocations";
}

std::vector<std::string> DownloadFolders() {
    std::vector<std::string> out;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "RGBDSensorCali", 14) == 0 && std::strstr(e->d_name, ".XXXXXX") == nullptr &&
                std::strchr(e->d_name, '.') != nullptr && std::strstr(e->d_name, ".xml.") != nullptr) {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return out;
}

class HostileInput13 : public ::testing::Test {
protected:
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&h_), 0u);
        }
    }
    World world_;
    int id_ = 0;
    void* h_ = nullptr;
};

// The process's first enumeration loads the camera-control library, whose
// search allocates its paths: with those allocations failing the call
// reports a code (first of all in a process; later ones find the library
// loaded), and the next call loads it and counts the cameras.
TEST_F(HostileInput13, FirstLoadOfTheCameraLibraryWithAllocationsFailing) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id_, 0);
    Sweep(
        "enumeration",
        [] {
            uint32_t n = 0;
            return QX3D_RGBD_GetDeviceNumber(3, &n);
        },
        [](uint32_t r, bool failedAny) {
            if (failedAny) {
                EXPECT_EQ(r, QX3D_RGBD_E_RESOURCE);
            }
        });
    uint32_t n = 0;
    EXPECT_EQ(QX3D_RGBD_GetDeviceNumber(3, &n), 0u);
    EXPECT_EQ(n, 1u);
}

// The first point cloud of a session reads the calibration file and sets up
// the stereo engine: with any of those allocations failing the call reports
// a code, and the next call gives the cloud of a session that never failed.
TEST_F(HostileInput13, PointCloudWithAllocationsFailing) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id_, 0);
    std::vector<uint16_t> depth(640 * 480);
    ASSERT_EQ(QXSIM_RenderDepth(id_, 640, depth.data()), 0);
    std::vector<uint8_t> reference;
    {
        h_ = frametest::Open(id_);
        ASSERT_NE(h_, nullptr);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), out{};
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h_, &in, &out), 0u);
        reference.assign(out.pData, out.pData + out.nDataLen);
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h_), 0u);
    }
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    Sweep(
        "point cloud",
        [&] {
            _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), out{};
            return QX3D_RGBD_MapDepthToPointCloud(h_, &in, &out);
        },
        [](uint32_t r, bool failedAny) {
            if (failedAny) {
                EXPECT_NE(r, 0u);
            }
        });
    _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), out{};
    ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h_, &in, &out), 0u);
    ASSERT_EQ(out.nDataLen, reference.size());
    EXPECT_EQ(0, std::memcmp(out.pData, reference.data(), reference.size()));
}

// The calibration read-out parses its own download: with its allocations
// failing it reports a code, leaves no download folder behind, and then
// reads the values of a call that never failed.
TEST_F(HostileInput13, CalibrationReadOutWithAllocationsFailing) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id_, 0);
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    for (const uint32_t type : {1u, 2u}) {
        _QX3D_RGBD_CALIB_INFO_ reference;
        ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h_, type, &reference), 0u);
        Sweep(
            "calibration read-out",
            [&] {
                _QX3D_RGBD_CALIB_INFO_ info;
                return QX3D_RGBD_GetCalibInfo(h_, type, &info);
            },
            [](uint32_t r, bool failedAny) {
                if (failedAny) {
                    EXPECT_NE(r, 0u);
                }
            });
        EXPECT_TRUE(DownloadFolders().empty()) << DownloadFolders().front();
        _QX3D_RGBD_CALIB_INFO_ info;
        ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h_, type, &info), 0u);
        EXPECT_EQ(0, std::memcmp(&info, &reference, sizeof info));
    }
}

// A text parameter longer than the short-string buffer: a failed
// allocation is a code with the node unchanged, or the value is set.
TEST_F(HostileInput13, TextParameterWithAllocationsFailing) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_USB);
    ASSERT_GT(id_, 0);
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    const char* const kText = "a user name of thirty-one chars";
    Sweep(
        "text parameter",
        [&] {
            _QX3D_RGBD_PARAM_ p;
            std::memset(&p, 0, sizeof p);
            p.enParamType = QX3D_RGBD_PARAM_STRING;
            std::strcpy(p.ParamInfo.stStringValue.chCurValue, kText);
            return QX3D_RGBD_SetParam(h_, "DeviceUserID", &p);
        },
        [&](uint32_t r, bool) {
            char text[128] = {0};
            QXSIM_GetNodeText(id_, "DeviceUserID", text, sizeof text);
            EXPECT_TRUE(r == 0 || r == QX3D_RGBD_E_RESOURCE) << std::hex << r;
            if (r == 0) {
                EXPECT_STREQ(text, kText);
            }
        });
}

// A frame callback whose frame needs the session's first depth registration
// while the library cannot allocate: the frame is dropped (the camera's
// thread lives on), and the next frame arrives as a session that never
// failed assembles it.
TEST_F(HostileInput13, RegisteredFrameWithAllocationsFailing) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id_, 0);
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(id_, 1), 0);
    _QX3D_RGBD_FRAME_DATA_ f;
    ASSERT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 60000), 0u);
    const frametest::Frame polled = frametest::CopyFrame(&f);
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&h_), 0u);

    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    frametest::Collector col;
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, &CollectFrame, &col), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    {
        failnew::Armed armed(-1);
        ASSERT_EQ(QXSIM_EmitFrames(id_, 1), 0);
        ASSERT_TRUE(frametest::WaitUntil([&] { return failnew::g_failed.load() > 0; }));
        ASSERT_TRUE(frametest::WaitUntil([&] { return frametest::Session(h_)->CallbacksInside() == 0; }));
    }
    EXPECT_TRUE(col.Frames().empty());
    ASSERT_EQ(QXSIM_EmitFrames(id_, 1), 0);
    ASSERT_TRUE(col.WaitFor(1));
    const frametest::Frame cb = col.Frames()[0];
    ASSERT_EQ(cb.images.size(), polled.images.size());
    for (size_t i = 0; i < cb.images.size(); ++i) {
        EXPECT_EQ(cb.images[i].rec.nImageType, polled.images[i].rec.nImageType) << i;
        EXPECT_TRUE(cb.images[i].bytes == polled.images[i].bytes) << i;
    }
}

// A frame whose colour image needs the process's first rescale (which loads
// the image-scaling library) while the library cannot allocate: the frame is
// dropped, and the next one arrives rescaled as polled ones are.
TEST_F(HostileInput13, FirstRescaleWithAllocationsFailing) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id_, 0);
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(frametest::SetKey(h_, "ImageAlign", 0), 0u);
    frametest::Collector col;
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, &CollectFrame, &col), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    long failed = 0;
    {
        failnew::Armed armed(-1);
        ASSERT_EQ(QXSIM_EmitFrames(id_, 1), 0);
        // Done once it arrived, or once it failed an allocation (inside the
        // callback scope) and left that scope. A process that loaded the
        // library before makes no allocation here and gets the frame.
        // (The test's own copies of the frame list are exempt.)
        ASSERT_TRUE(frametest::WaitUntil([&] {
            ++failnew::t_inside;
            const bool arrived = !col.Frames().empty();
            --failnew::t_inside;
            return arrived || failnew::g_failed.load() > 0;
        }));
        ASSERT_TRUE(frametest::WaitUntil([&] { return frametest::Session(h_)->CallbacksInside() == 0; }));
        failed = failnew::g_failed.load();
    }
    EXPECT_EQ(col.Frames().size(), failed > 0 ? 0u : 1u);
    ASSERT_EQ(QXSIM_EmitFrames(id_, 1), 0);
    ASSERT_TRUE(col.WaitFor(failed > 0 ? 1 : 2));
    const frametest::Frame cb = col.Frames().back();
    ASSERT_EQ(cb.images.size(), 2u);
    EXPECT_EQ(cb.images[1].rec.nWidth, 640u);
    EXPECT_EQ(cb.images[1].rec.nHeight, 480u);
    EXPECT_EQ(cb.images[1].bytes.size(), 640u * 480u * 3u);
}

// A frame callback that opens, starts and closes another camera, lists the
// cameras and changes the other camera's network settings, while another
// thread lists the cameras and the main thread closes the callback's
// session: every call works and nothing waits for ever.
struct OtherCamera {
    int id = 0;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
};

void UseAnotherCamera(_QX3D_RGBD_FRAME_DATA_*, void* user) {
    auto* s = static_cast<OtherCamera*>(user);
    const std::string serial = frametest::SerialOf(s->id);
    void* other = nullptr;
    if (QX3D_RGBD_OpenDeviceBySerialNumber(&other, serial.c_str()) != 0) ++s->failures;
    if (other != nullptr) {
        if (QX3D_RGBD_Start(other) != 0) ++s->failures;
        if (QX3D_RGBD_CloseDevice(&other) != 0) ++s->failures;
    }
    _QX3D_RGBD_DEVICE_INFO_ list[4];
    uint32_t n = 0;
    if (QX3D_RGBD_GetDeviceList(3, list, 4, &n) != 0 || n != 2) ++s->failures;
    _QX3D_RGBD_IP_CONFIG_ config{};
    config.nMode = QX3D_RGBD_IPCFG_DHCP;
    if (QX3D_RGBD_SetIpConfig(serial.c_str(), &config) != 0) ++s->failures;
    ++s->calls;
}

TEST_F(HostileInput13, FrameCallbackUsesAnotherCameraWhileItsSessionCloses) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ASSERT_GT(id_, 0);
    OtherCamera other;
    other.id = World::AddCamera(QXSIM_TRANSPORT_GIGE, 2);
    ASSERT_GT(other.id, 0);
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    qxtest::Watchdog dog("a frame callback using another camera while its session closes");
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, &UseAnotherCamera, &other), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    ASSERT_EQ(QXSIM_SetFreeRun(id_, 1, 100), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> listFailures{0};
    std::thread lister([&] {
        while (!stop.load()) {
            _QX3D_RGBD_DEVICE_INFO_ list[4];
            uint32_t n = 0;
            if (QX3D_RGBD_GetDeviceList(3, list, 4, &n) != 0 || n != 2) ++listFailures;
        }
    });
    ASSERT_TRUE(frametest::WaitUntil([&] { return other.calls.load() >= 5; }));
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h_), 0u);
    stop = true;
    lister.join();
    EXPECT_EQ(other.failures.load(), 0);
    EXPECT_EQ(listFailures.load(), 0);
    EXPECT_EQ(QXSIM_IsOpen(other.id), 0);
    dog.Disarm();
}

// Opening a session while the library cannot allocate: a code, nothing left
// open; then the open works.
TEST_F(HostileInput13, OpenWithAllocationsFailing) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id_, 0);
    const std::string serial = frametest::SerialOf(id_);
    Sweep(
        "open",
        [&] {
            void* h = nullptr;
            const uint32_t r = QX3D_RGBD_OpenDeviceBySerialNumber(&h, serial.c_str());
            if (r == 0) {
                EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
            }
            return r;
        },
        [&](uint32_t, bool) { EXPECT_EQ(QXSIM_IsOpen(id_), 0); });
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
}

}  // namespace
