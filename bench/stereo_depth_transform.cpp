// Process type 15 of the stereo engine (depth registration into a colour
// camera, depth to points), single-threaded on both sides, against OpenCV contrib's
// rgbd::registerDepth and rgbd::depthTo3d on the same depth map and
// calibration when that module is available: "<case>/qx" and
// "<case>/opencv", compared by the ratio reporter (base_ratio.h); the peer's
// counters give the share of registered pixels on which both agree within
// 1 mm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base_ratio.h"
#include "qxb3d_binostereo.h"

#if defined(QX_HAVE_OPENCV_RGBD)
#include <opencv2/core.hpp>
#include <opencv2/rgbd.hpp>
#endif

namespace {

struct Scene {
    int w = 0;
    int h = 0;
    std::vector<uint16_t> depth;  // millimetres, 0 = none
    float K1[4];                  // depth camera
    float K2[4];                  // colour camera
    float T[12];                  // depth -> colour, millimetres
};

// Builds one deterministic depth frame and its calibration. The intrinsics are scaled to the
// width, and the depth map holds a slanted plane, a box and random holes.
Scene makeScene(int w, int h) {
    Scene s;
    s.w = w;
    s.h = h;
    // Intrinsics are given for a 640-wide frame and scaled linearly. At w = 1280, scale = 2, so fx
    // = 1160 and cx = 639.
    const float scale = static_cast<float>(w) / 640.0f;
    const float K1[4] = {580.0f * scale, 580.0f * scale, 319.5f * scale, 239.5f * scale};
    const float K2[4] = {605.0f * scale, 603.0f * scale, 328.0f * scale, 246.0f * scale};
    // About 1 degree about y and 0.5 about x, 25 mm baseline.
    const float T[12] = {0.99985f,  0.00015f, 0.01745f,  25.0f,    0.0f,     0.99996f,
                         -0.00873f, 0.5f,     -0.01745f, 0.00873f, 0.99981f, -1.0f};
    std::memcpy(s.K1, K1, sizeof K1);
    std::memcpy(s.K2, K2, sizeof K2);
    std::memcpy(s.T, T, sizeof T);
    s.depth.resize(static_cast<size_t>(w) * h);
    // A fixed seed makes the hole pattern identical on every run and for both sides.
    uint32_t r = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Linear congruential step; only its top byte is read below.
            r = r * 1664525u + 1013904223u;
            // A slanted wall with a box in front and 3 % holes.
            float z = 1500.0f + 1.2f * x / scale + 0.6f * y / scale;
            // The box covers x in (w/3, w/2) and y in (h/3, 2h/3), both exclusive. At 640 x 480
            // that is x 214..319 and y 161..319, all at 900 mm.
            if (x > w / 3 && x < w / 2 && y > h / 3 && y < 2 * h / 3) {
                z = 900.0f;
            }
            // 8 of the 256 top-byte values give a hole (about 3.1 %). Every other depth is
            // truncated to whole millimetres.
            s.depth[static_cast<size_t>(y) * w + x] = (r >> 24) < 8 ? 0 : static_cast<uint16_t>(z);
        }
    }
    return s;
}

// The first call builds both scenes, so setup stays out of the timed loops and later runs reuse
// them. Any width other than 640 yields the 1280 x 960 scene.
const Scene& sceneOf(int w) {
    static Scene s640 = makeScene(640, 480);
    static Scene s1280 = makeScene(1280, 960);
    return w == 640 ? s640 : s1280;
}

// The device layer's engine: depth transforms only.
struct Engine {
    // Filled by GetMemSize; only entries 0 and 1 get a base below.
    QXB_MEM_TAB_V3 tab[8];
    void* m0 = nullptr;
    void* m1 = nullptr;
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    // Queries the memory sizes for the requested ability, hands 128-byte aligned blocks to Create,
    // and aborts if creation fails. This way no benchmark ever runs with a null handle.
    Engine() {
        _QXB3D_BINOSTEREO_ABILITY a{};
        a.nMaxWidth = 4000;
        a.nMaxHeight = 3000;
        a.nFlags = 0x20;
        a.nFrames = 1;
        QXB3D_BINOSTEREO_GetMemSize(&a, tab);
        m0 = std::aligned_alloc(128, tab[0].size);
        m1 = std::aligned_alloc(128, 128);
        tab[0].base = m0;
        tab[1].base = m1;
        if (QXB3D_BINOSTEREO_Create(&a, tab, &h) != QXB_STS_OK) {
            std::abort();
        }
    }
    // Frees the blocks given to Create, so h must not be used once the Engine is gone.
    ~Engine() {
        std::free(m0);
        std::free(m1);
    }
};

// Describes the scene to the engine. The memset leaves every unset field zero or null, so with
// transform false pT and pK2 stay null. oursPoints relies on that to request points without
// registration.
_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT inputOf(const Scene& s, bool transform) {
    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT in;
    std::memset(&in, 0, sizeof in);
    in.stDepth.format = 3;
    in.stDepth.width = s.w;
    in.stDepth.height = s.h;
    // Rows are packed: the step equals the width.
    in.stDepth.step[0] = s.w;
    in.stDepth.plane[0] = const_cast<uint16_t*>(s.depth.data());
    in.pK1 = s.K1;
    if (transform) {
        in.pT = s.T;
        in.pK2 = s.K2;
    }
    return in;
}

// An output record for registered depth in reg (row step w) and, where pts
// is given, the 32-bit points.
_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT outputOf(uint16_t* reg, int w, float* pts = nullptr) {
    // Zeroing leaves every unrequested output null. oursPoints passes a null reg with w = 0, so it
    // asks for no registered image.
    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT out;
    std::memset(&out, 0, sizeof out);
    out.pPoints32 = pts;
    out.stRegistered.plane[0] = reg;
    out.stRegistered.step[0] = w;
    return out;
}

// The engine, input and output are built before the loop, so only Process is timed. A failing call
// ends the run with an error rather than timing failures.
void oursRegister(benchmark::State& st) {
    const Scene& s = sceneOf(static_cast<int>(st.range(0)));
    Engine e;
    auto in = inputOf(s, true);
    std::vector<uint16_t> reg(s.depth.size());
    auto out = outputOf(reg.data(), s.w);
    for (auto _ : st) {
        if (QXB3D_BINOSTEREO_Process(e.h, 15, &in, sizeof in, &out, sizeof out) != QXB_STS_OK) {
            st.SkipWithError("process failed");
            break;
        }
        benchmark::DoNotOptimize(reg.data());
    }
}

void oursRegisterWithPoints(benchmark::State& st) {
    const Scene& s = sceneOf(static_cast<int>(st.range(0)));
    Engine e;
    auto in = inputOf(s, true);
    std::vector<uint16_t> reg(s.depth.size());
    // Three floats per pixel: 640 x 480 x 3 = 921,600 at the small size.
    std::vector<float> pts(s.depth.size() * 3);
    auto out = outputOf(reg.data(), s.w, pts.data());
    for (auto _ : st) {
        QXB3D_BINOSTEREO_Process(e.h, 15, &in, sizeof in, &out, sizeof out);
        benchmark::DoNotOptimize(pts.data());
    }
}

// Same timing scheme as oursRegister, but the input carries no transform and the output only
// points.
void oursPoints(benchmark::State& st) {
    const Scene& s = sceneOf(static_cast<int>(st.range(0)));
    Engine e;
    auto in = inputOf(s, false);
    std::vector<float> pts(s.depth.size() * 3);
    auto out = outputOf(nullptr, 0, pts.data());
    for (auto _ : st) {
        if (QXB3D_BINOSTEREO_Process(e.h, 15, &in, sizeof in, &out, sizeof out) != QXB_STS_OK) {
            st.SkipWithError("process failed");
            break;
        }
        benchmark::DoNotOptimize(pts.data());
    }
}

#if defined(QX_HAVE_OPENCV_RGBD)
// Turns the Scene calibration into registerDepth's inputs: 3x3 camera matrices from fx, fy, cx,
// cy, and a 4x4 homogeneous Rt built from T's row-major 3x4 layout.
struct CvCalib {
    cv::Mat_<float> K1, K2, dist, Rt;
    // dist is five zeros, so the peer applies no lens distortion.
    explicit CvCalib(const Scene& s) : K1(3, 3, 0.0f), K2(3, 3, 0.0f), dist(1, 5, 0.0f), Rt(4, 4, 0.0f) {
        K1(0, 0) = s.K1[0];
        K1(1, 1) = s.K1[1];
        K1(0, 2) = s.K1[2];
        K1(1, 2) = s.K1[3];
        K1(2, 2) = 1.0f;
        K2(0, 0) = s.K2[0];
        K2(1, 1) = s.K2[1];
        K2(0, 2) = s.K2[2];
        K2(1, 2) = s.K2[3];
        K2(2, 2) = 1.0f;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                Rt(r, c) = s.T[r * 4 + c];
            }
            // For example, the 25 mm x translation becomes 0.025.
            Rt(r, 3) = s.T[r * 4 + 3] / 1000.0f;  // the peer works in metres
        }
        Rt(3, 3) = 1.0f;
    }
};

// Times registerDepth alone. After the loop it runs the engine once on the same scene and compares
// the two registered maps pixel by pixel.
void peerRegister(benchmark::State& st) {
    cv::setNumThreads(1);  // both sides on the calling thread
    const Scene& s = sceneOf(static_cast<int>(st.range(0)));
    CvCalib c(s);
    // Wraps the scene buffer without a copy.
    cv::Mat depth(s.h, s.w, CV_16U, const_cast<uint16_t*>(s.depth.data()));
    cv::Mat reg;
    for (auto _ : st) {
        cv::rgbd::registerDepth(c.K1, c.K2, c.dist, c.Rt, depth, cv::Size(s.w, s.h), reg);
        benchmark::DoNotOptimize(reg.data);
    }
    // Agreement with our registration (quality beside the time).
    Engine e;
    auto in = inputOf(s, true);
    std::vector<uint16_t> ours(s.depth.size());
    auto out = outputOf(ours.data(), s.w);
    // Runs after the timed loop, so it adds nothing to the measured time.
    QXB3D_BINOSTEREO_Process(e.h, 15, &in, sizeof in, &out, sizeof out);
    size_t both = 0;
    size_t agree = 0;
    size_t either = 0;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            const int a = ours[static_cast<size_t>(y) * s.w + x];
            // reg holds the last loop output, sized w x h by the cv::Size passed.
            const int b = reg.at<uint16_t>(y, x);
            // Counts pixels set on at least one side, the base for both_set_%.
            either += (a != 0 || b != 0);
            if (a != 0 && b != 0) {
                ++both;
                // 1234 against 1235 agrees; 1234 against 1236 does not.
                agree += std::abs(a - b) <= 1;
            }
        }
    }
    // Guarded against empty overlap. For example, both = 1000 and agree = 990 give 99.0.
    st.counters["agree_1mm_%"] = both ? 100.0 * static_cast<double>(agree) / static_cast<double>(both) : 0.0;
    st.counters["both_set_%"] = either ? 100.0 * static_cast<double>(both) / static_cast<double>(either) : 0.0;
}

// The counterpart of oursPoints: depthTo3d sees only the depth-camera intrinsics, with no
// transform.
void peerPoints(benchmark::State& st) {
    cv::setNumThreads(1);
    const Scene& s = sceneOf(static_cast<int>(st.range(0)));
    CvCalib c(s);
    cv::Mat depth(s.h, s.w, CV_16U, const_cast<uint16_t*>(s.depth.data()));
    cv::Mat pts;
    for (auto _ : st) {
        cv::rgbd::depthTo3d(depth, c.K1, pts);
        benchmark::DoNotOptimize(pts.data);
    }
}
#endif

}  // namespace

// The argument is the frame width, which sceneOf maps to a scene.
BENCHMARK(oursRegister)->Name("Register/qx")->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursRegisterWithPoints)->Name("RegisterPoints/qx")->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursPoints)->Name("Points/qx")->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);
#if defined(QX_HAVE_OPENCV_RGBD)
BENCHMARK(peerRegister)->Name("Register/opencv")->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);
BENCHMARK(peerPoints)->Name("Points/opencv")->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char** argv) {
#if !defined(QX_HAVE_OPENCV_RGBD)
    std::printf("OpenCV contrib rgbd not available: peer benchmarks skipped\n");
#endif
    return qxbench::runWithRatios(argc, argv);
}
