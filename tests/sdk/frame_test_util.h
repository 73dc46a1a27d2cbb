// Helpers of the frame-path and depth-conversion tests: a scratch folder with
// the device log captured, sessions on virtual cameras, frame collection by
// callback, and a view into the session's buffers.
#ifndef QX_TESTS_FRAME_TEST_UTIL_H_
#define QX_TESTS_FRAME_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "CameraModule.h"
#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"
#include "qx_test_tmpdir.h"
#include "qxsim_control.h"

// Read access to the session's private buffers (declared a friend of
// CManager).
struct CManagerTestAccess {
    static uint8_t* ImageBuffer(CManager* p) { return p->m_pImageBufAddr; }
    static uint8_t* DepthBuffer(CManager* p) { return p->m_pDepthBuffer; }
    static float* PointBuffer(CManager* p) { return p->m_pPointBuffer; }
    static uint8_t* RescaleBuffer(CManager* p) { return p->m_pRescaleBuffer; }
    static uint8_t* ExtendBuffer(CManager* p) { return p->m_pExtendImageData; }
    static uint8_t* DemaBuffer(CManager* p) { return p->m_pDemaImageData; }
    static uint8_t* RgbdBuffer(CManager* p) { return p->m_pRgbdImageData; }
    static const float* DepthToColour(CManager* p) { return p->m_fDepthToColour; }
    // The camera library's handle of the session's device.
    static void* DeviceHandle(CManager* p) { return p->m_pcCamera->GetDeviceHandle(); }
};

namespace frametest {

// The device layer opens the camera-control stand-in by its bare name, which
// resolves through the program's run path. Under ThreadSanitizer dlopen is
// called from the sanitizer's runtime and that run path is not searched; a
// library already loaded under that name is found whatever the caller, so
// load the stand-in once by its full path.
inline const bool kStandInLoaded =
    dlopen(QXSIM_CAMERA_LIB_DIR "/libQxCameraControl.so", RTLD_NOW | RTLD_GLOBAL) != nullptr;

// A fresh folder per test, the device log in it at full level (read back by
// Log() after every session is closed), and an empty virtual world.
class World {
public:
    World() {
        QXSIM_Reset(0);
        mkdir("testlog", 0775);
        log_ = CreateAsyncLog("testlog", 5) == 0;
        if (log_) QxLog_SetLevel(TRACE_LEVEL_ALL);
    }
    ~World() {
        FinishLog();
        QXSIM_Reset(1);
    }
    // Flushes and returns the log; call after the sessions are closed.
    std::string Log() {
        FinishLog();
        return text_;
    }

    // Adds a camera of this transport (index 1) without free run.
    static int AddCamera(uint32_t transport, uint32_t index = 1, void (*shape)(QXSIM_DEVICE_DESC*) = nullptr) {
        QXSIM_DEVICE_DESC d;
        QXSIM_DefaultDesc(transport, index, &d);
        d.free_run = 0;
        if (shape) shape(&d);
        return QXSIM_AddCamera(&d);
    }

private:
    void FinishLog() {
        if (!log_) return;
        DestroyAsyncLog();
        log_ = false;
        std::ifstream in("testlog/Qx3dRgbd_00.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text_ = ss.str();
    }
    qxtest::ScopedTempDir dir_;
    bool log_ = false;
    std::string text_;
};

// A calibration file whose two blocks (640 and 1280 wide) hold sound values
// except those `value` overrides: (block, element, attribute) -> text, or ""
// for the sound value. The elements are "Depth" (depth intrinsics), "Colour"
// (colour intrinsics), "R", "T" and "Dist".
using CalibValue = std::function<std::string(int, const std::string&, const std::string&)>;

inline std::string CalibText(const CalibValue& value) {
    std::string x = "<?xml version=\"1.0\"?>\n<Calib>\n";
    for (int b = 1; b <= 2; ++b) {
        auto attrs = [&](const char* elem, std::initializer_list<std::pair<const char*, const char*>> list) {
            std::string a;
            for (const auto& [name, good] : list) {
                const std::string v = value(b, elem, name);
                a += std::string(" ") + name + "=\"" + (v.empty() ? good : v) + "\"";
            }
            return a;
        };
        x += "<RGBD_" + std::to_string(b) + "><Camera img_w=\"" + (b == 1 ? "640" : "1280") + "\"/>";
        x += "<Left_correct><Intrins" + attrs("Depth", {{"fx", "500"}, {"fy", "500"}, {"cx", "320"}, {"cy", "240"}}) +
             "/></Left_correct>";
        x += "<Left_correct_2_RGB><RotMat" +
             attrs("R", {{"r00", "1"},
                         {"r01", "0"},
                         {"r02", "0"},
                         {"r10", "0"},
                         {"r11", "1"},
                         {"r12", "0"},
                         {"r20", "0"},
                         {"r21", "0"},
                         {"r22", "1"}}) +
             "/><TVec" + attrs("T", {{"t0", "-50"}, {"t1", "1"}, {"t2", "7"}}) + "/></Left_correct_2_RGB>";
        x += "<RGB><Intrins" + attrs("Colour", {{"fx", "520"}, {"fy", "521"}, {"cx", "322"}, {"cy", "239"}}) +
             "/><Distort" + attrs("Dist", {{"k1", "0"}, {"k2", "0"}, {"p1", "0"}, {"p2", "0"}, {"k3", "0"}}) +
             "/></RGB>";
        x += "</RGBD_" + std::to_string(b) + ">\n";
    }
    return x + "</Calib>\n";
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A 640x480 16-bit depth map over the 614,400 bytes at depth (any address)
// as the point cloud's input.
inline _QX3D_RGBD_IMAGE_DATA_ DepthImage640(const void* depth) {
    _QX3D_RGBD_IMAGE_DATA_ in{};
    in.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
    in.nWidth = 640;
    in.nHeight = 480;
    in.pData = static_cast<uint8_t*>(const_cast<void*>(depth));
    in.nDataLen = 640 * 480 * 2;
    return in;
}

inline std::string SerialOf(int id) {
    QXSIM_DEVICE_DESC d;
    QXSIM_GetCamera(id, &d);
    return d.serial;
}

inline void* Open(int id) {
    void* h = nullptr;
    EXPECT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&h, SerialOf(id).c_str()), 0u);
    return h;
}

// A test with one GigE camera in a fresh world.
class GigeWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        gige_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
        ASSERT_GT(gige_, 0);
    }
    World world_;
    int gige_ = 0;
};

// The same with that camera open (closed again after the test).
class OpenGigeTest : public GigeWorldTest {
protected:
    void SetUp() override {
        GigeWorldTest::SetUp();
        if (HasFatalFailure()) return;
        handle_ = Open(gige_);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
        }
    }
    void* handle_ = nullptr;
};

// Polls until pred holds; the minute only ends a wait for an event that
// never comes.
template <class Pred>
inline bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline CManager* Session(void* h) { return CMyHandleFactory::GetFactory()->GetHandleManager(h); }

inline uint32_t SetKey(void* h, const char* key, int64_t value) {
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    p.enParamType = QX3D_RGBD_PARAM_INT;
    p.ParamInfo.stIntValue.nCurValue = value;
    return QX3D_RGBD_SetParam(h, key, &p);
}

inline uint32_t SetEnumKey(void* h, const char* key, uint32_t value) {
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    p.enParamType = QX3D_RGBD_PARAM_ENUM;
    p.ParamInfo.stEnumValue.nCurValue = value;
    return QX3D_RGBD_SetParam(h, key, &p);
}

// One image of a frame, copied out of the callback.
struct Image {
    _QX3D_RGBD_IMAGE_DATA_ rec;
    std::vector<uint8_t> bytes;
};
struct Frame {
    std::vector<Image> images;
};

inline Frame CopyFrame(const _QX3D_RGBD_FRAME_DATA_* f) {
    Frame out;
    for (uint32_t i = 0; i < f->nImageCount; ++i) {
        Image im;
        im.rec = f->stImageData[i];
        if (im.rec.pData) im.bytes.assign(im.rec.pData, im.rec.pData + im.rec.nDataLen);
        out.images.push_back(std::move(im));
    }
    return out;
}

// Every image of two frames of the same scene: same type, size, data length,
// stream kind, spare record bytes and image bytes.
inline void ExpectSameImages(const Frame& a, const Frame& b, const std::string& what) {
    ASSERT_EQ(a.images.size(), b.images.size()) << what;
    for (size_t i = 0; i < a.images.size(); ++i) {
        const _QX3D_RGBD_IMAGE_DATA_& ra = a.images[i].rec;
        const _QX3D_RGBD_IMAGE_DATA_& rb = b.images[i].rec;
        EXPECT_EQ(ra.nImageType, rb.nImageType) << what << " image " << i;
        EXPECT_EQ(ra.nWidth, rb.nWidth) << what << " image " << i;
        EXPECT_EQ(ra.nHeight, rb.nHeight) << what << " image " << i;
        EXPECT_EQ(ra.nDataLen, rb.nDataLen) << what << " image " << i;
        EXPECT_EQ(ra.nStreamType, rb.nStreamType) << what << " image " << i;
        EXPECT_EQ(0, std::memcmp(ra.nReserved, rb.nReserved, sizeof ra.nReserved)) << what << " image " << i;
        EXPECT_TRUE(a.images[i].bytes == b.images[i].bytes) << what << " image " << i;
    }
}

// Collects the frames handed to the frame callback.
class Collector {
public:
    static void Callback(_QX3D_RGBD_FRAME_DATA_* f, void* user) {
        auto* self = static_cast<Collector*>(user);
        Frame copy = CopyFrame(f);
        if (self->inspect_) self->inspect_(f);
        std::lock_guard<std::mutex> lk(self->mu_);
        self->frames_.push_back(std::move(copy));
        self->cv_.notify_all();
    }
    bool WaitFor(size_t n, int ms = 60000) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return frames_.size() >= n; });
    }
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lk(mu_);
        return frames_;
    }
    // Runs inside the callback (with the frame still valid).
    void (*inspect_)(const _QX3D_RGBD_FRAME_DATA_*) = nullptr;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Frame> frames_;
};

// Coordinates of the point cloud `got` (x, y, z per pixel, w x h pixels of
// `depth`) that are not finite or lie off the pinhole reference
// ((u - cx) d / fx, (v - cy) d / fy, d) by more than 1e-5 of it plus 1e-3.
inline size_t CloudMismatches(const float* got, const uint16_t* depth, uint32_t w, uint32_t h, double fx, double fy,
                              double cx, double cy) {
    size_t wrong = 0;
    for (uint32_t v = 0; v < h; ++v) {
        for (uint32_t u = 0; u < w; ++u) {
            const size_t i = size_t{v} * w + u;
            const double d = depth[i];
            const double ref[3] = {(u - cx) * d / fx, (v - cy) * d / fy, d};
            for (int a = 0; a < 3; ++a) {
                const double g = got[3 * i + a];
                if (!std::isfinite(g) || !(std::fabs(g - ref[a]) <= 1e-5 * std::fabs(ref[a]) + 1e-3)) ++wrong;
            }
        }
    }
    return wrong;
}

// Share of the valid pixels (both non-zero, truth flat in a 5x5 window, i.e.
// away from depth edges) whose value is within 1 % of the truth.
inline double RegisteredAgreement(const uint16_t* got, const uint16_t* truth, int w, int h, int* pValid = nullptr) {
    int valid = 0, good = 0;
    for (int v = 2; v < h - 2; ++v)
        for (int u = 2; u < w - 2; ++u) {
            const int t = truth[v * w + u];
            const int g = got[v * w + u];
            if (t == 0 || g == 0) continue;
            bool flat = true;
            for (int dv = -2; dv <= 2 && flat; ++dv)
                for (int du = -2; du <= 2 && flat; ++du) {
                    const int n = truth[(v + dv) * w + u + du];
                    flat = n != 0 && std::abs(n - t) * 50 <= t;
                }
            if (!flat) continue;
            ++valid;
            if (std::abs(g - t) * 100 <= t) ++good;
        }
    if (pValid) *pValid = valid;
    return valid ? static_cast<double>(good) / valid : 0.0;
}

}  // namespace frametest

#endif  // QX_TESTS_FRAME_TEST_UTIL_H_
