// The depth pipeline (process type 2 without rectification, one frame) in
// both branches against OpenCV's StereoSGBM and StereoBM on rendered pairs,
// single-threaded, disparities 0..239, window 11, at 640x480, 1280x800 and
// 1282x1110 (the size of the common Aloe pair). Time per frame and Mpx/s
// come from the process type; the quality counters (density, bad-1, bad-2,
// EPE over the visible pixels right of the disparity band) from the exported
// steps chained as type 2 chains them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/qx_stereo_synth.h"
#include "stereo_scene.h"
#include "base_ratio.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_msm.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// Disparities 0..239 and window 11 are shared by the timed runs, the chained steps and the OpenCV
// matchers.
constexpr int kD = 240;
constexpr int kWin = 11;

using qxbench::Pair;

// Memory from aligned_alloc has to be released with free.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
using Mem = std::unique_ptr<uint8_t, Freer>;

// Rounds n up to a multiple of 128, as aligned_alloc requires, then adds 128 more. For example, n
// = 1000 gives 1024 + 128 = 1152 bytes.
Mem Aligned(uint64_t n) { return Mem(static_cast<uint8_t*>(std::aligned_alloc(128, (n + 127) / 128 * 128 + 128))); }

void Report(benchmark::State& st, const qxtest::StereoPair& p, const int16_t* d) {
    // The bound kD + kWin = 251 keeps the scored pixels to the right of the disparity band.
    const auto q = qxtest::Evaluate(p, d, p.width, kD + kWin, kWin, p.width - kWin, p.height - kWin);
    st.counters["density"] = q.density;
    st.counters["bad1"] = q.bad1;
    st.counters["bad2"] = q.bad2;
    st.counters["epe"] = q.epe;
    // The rate is one frame's pixels times the iterations, divided by the elapsed time. At 640 x
    // 480 each frame counts 0.3072 Mpx.
    st.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(p.width) * p.height * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// The disparity of the exported steps as type 2 chains them with F = 1.
std::vector<int16_t> Chain(const qxtest::StereoPair& p, bool bm) {
    const int w = p.width, h = p.height, half = kWin / 2;
    const QXBI_SIZE s{w, h};
    uint64_t a = 0, b = 0, c = 0, d = 0;
    QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &a);
    QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &b);
    QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &c);
    QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &d);
    // The steps run one after another, so a single buffer as large as the largest of the four
    // sizes serves all of them.
    std::vector<uint8_t> work(std::max({a, b, c, d}));
    std::vector<int16_t> disp(static_cast<size_t>(w) * h, 0);
    // m and o both point at disp, so each filter rewrites the map in place.
    _QXB3D_BINOSTEREO_DISP_MAP m{static_cast<uint32_t>(w), static_cast<uint32_t>(h), disp.data()};
    _QXB3D_BINOSTEREO_DISP_OUT o{disp.data()};
    // BM prefilters, matches, removes speckles and then fills holes. Its regions use kD - 1 in the
    // third field, where the SGM branch uses half or 0.
    if (bm) {
        std::vector<uint8_t> pl(p.left.size()), pr(p.right.size());
        const _QXB3D_BINOSTEREO_STEREO_PAIR in{s, p.left.data(), p.right.data()};
        _QXB3D_BINOSTEREO_PAIR_OUT pre{pl.data(), pr.data()};
        const _QXB3D_BINOSTEREO_PREPROCESS_CFG pc{1, 31};
        QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &pre, &pc);
        const _QXB3D_BINOSTEREO_STEREO_PAIR pp{s, pl.data(), pr.data()};
        const _QXB3D_BINOSTEREO_BM_CFG bc{kWin, 0, kD};
        QXB3D_BINOSTEREO_BM_Process(&pp, &bc, &o, work.data());
        const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG sp{half, h - half - 1, kD - 1, w - half - 1, 48, 300, 0, 0};
        const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hc{static_cast<uint32_t>(half),
                                                 static_cast<uint32_t>(h - half - 1),
                                                 kD - 1,
                                                 static_cast<uint32_t>(w - half - 1),
                                                 11,
                                                 0,
                                                 5,
                                                 0};
        QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &sp, &o, work.data());
        QXB3D_BINOSTEREO_FILL_HOLE_Process(&m, &hc, &o);
    } else {
        const _QXB3D_BINOSTEREO_MSM_PARAM prm{kWin, 0, kD, 3, 4};
        QXB3D_BINOSTEREO_MultSgbm(p.left.data(), w, p.right.data(), w, disp.data(), w, s, &prm, work.data());
        const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hc{static_cast<uint32_t>(half),
                                                 static_cast<uint32_t>(h - half - 1),
                                                 static_cast<uint32_t>(half),
                                                 static_cast<uint32_t>(w - half - 1),
                                                 11,
                                                 0,
                                                 5,
                                                 0};
        const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG sp{0, h - 1, 0, w - 1, 48, 300, 0, 0};
        QXB3D_BINOSTEREO_FILL_HOLE_Process(&m, &hc, &o);
        QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &sp, &o, work.data());
        // The median filter reads and writes the same map, viewed as uint16.
        auto* u = reinterpret_cast<uint16_t*>(disp.data());
        QXB3D_BINOSTEREO_MSM_MidFilt(u, w, u, w, s, work.data());
    }
    return disp;
}

void BM_Depth_qx(benchmark::State& st, int w, int h, int matcher) {
    const auto& p = Pair(w, h);
    _QXB3D_BINOSTEREO_ABILITY a{};
    a.nMaxWidth = w;
    a.nMaxHeight = h;
    a.nFlags = 0x01;
    a.nFrames = 1;
    QXB_MEM_TAB_V3 tab[8];
    if (QXB3D_BINOSTEREO_GetMemSize(&a, tab) != 0) {
        st.SkipWithError("GetMemSize");
        return;
    }
    // Only the first two tables get memory, each 128-byte aligned.
    Mem m0 = Aligned(tab[0].size), m1 = Aligned(tab[1].size);
    tab[0].base = m0.get();
    tab[1].base = m1.get();
    QXB3D_BINOSTEREO_HANDLE hd = nullptr;
    if (QXB3D_BINOSTEREO_Create(&a, tab, &hd) != 0) {
        st.SkipWithError("Create");
        return;
    }
    _QXB3D_BINOSTEREO_INIT_INPUT init{};
    init.stRect.Q[11] = 500.0f;
    init.stRect.Q[14] = 0.01f;
    // Both projections are the same, with 500 on the diagonal and the principal point at the image
    // centre, and both rotations are identity, so the two images get the same mapping.
    for (auto* P : {init.stRect.P1, init.stRect.P2}) {
        P[0] = P[5] = 500.0f, P[2] = w / 2.0f, P[6] = h / 2.0f, P[10] = 1.0f;
    }
    for (auto* R : {init.stRect.R1, init.stRect.R2}) R[0] = R[4] = R[8] = 1.0f;
    init.nWidth = w;
    init.nHeight = h;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
    // Type 1 initialises the handle. Type 2 in the loop processes one frame.
    if (QXB3D_BINOSTEREO_Process(hd, 1, &init, sizeof init, &io, sizeof io) != 0) {
        st.SkipWithError("type 1");
        return;
    }
    // Sets the window, the disparity count and the matcher. Matcher 1 is the BM branch and 2 is
    // the SGM branch, following main's names.
    const _QXB3D_BINOSTEREO_PARAM prm[3] = {{1, kWin}, {3, kD}, {4, matcher}};
    for (const auto& q : prm) QXB3D_BINOSTEREO_SetConfig(hd, 1, const_cast<_QXB3D_BINOSTEREO_PARAM*>(&q), 8);
    _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
    in.stLeft = ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {const_cast<uint8_t*>(p.left.data()), nullptr, nullptr, nullptr}};
    in.stRight =
        ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {const_cast<uint8_t*>(p.right.data()), nullptr, nullptr, nullptr}};
    std::vector<uint16_t> depth(static_cast<size_t>(w) * h);
    _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
    out.stDepth.plane[0] = depth.data();
    for (auto _ : st) {
        if (QXB3D_BINOSTEREO_Process(hd, 2, &in, sizeof in, &out, sizeof out) != 0) {
            st.SkipWithError("type 2");
            return;
        }
        benchmark::DoNotOptimize(depth.data());
    }
    // Quality is measured after timing, on Chain's disparity, because the timed call outputs
    // depth.
    const auto disp = Chain(p, matcher == 1);
    Report(st, p, disp.data());
}

#ifdef QX_HAVE_OPENCV
void BM_Depth_opencv(benchmark::State& st, int w, int h, bool bm) {
    const auto& p = Pair(w, h);
    cv::setNumThreads(1);
    const cv::Mat L(h, w, CV_8UC1, const_cast<uint8_t*>(p.left.data()));
    const cv::Mat R(h, w, CV_8UC1, const_cast<uint8_t*>(p.right.data()));
    cv::Ptr<cv::StereoMatcher> m;
    if (bm) {
        // Uses the X-Sobel prefilter with cap 31, no uniqueness test, and speckle window 300 with
        // range 3, as in the SGBM setup.
        auto b = cv::StereoBM::create(kD, kWin);
        b->setPreFilterType(cv::StereoBM::PREFILTER_XSOBEL);
        b->setPreFilterCap(31);
        b->setTextureThreshold(10);
        b->setUniquenessRatio(0);
        b->setSpeckleWindowSize(300);
        b->setSpeckleRange(3);
        m = b;
    } else {
        // The arguments are minimum disparity 0, 240 disparities, block 11, P1 = 8 * 121 = 968, P2
        // = 32 * 121 = 3872, disp12MaxDiff 1, prefilter cap 31, uniqueness 0, speckle window 300,
        // range 3 and MODE_SGBM.
        m = cv::StereoSGBM::create(0, kD, kWin, 8 * kWin * kWin, 32 * kWin * kWin, 1, 31, 0, 300, 3,
                                   cv::StereoSGBM::MODE_SGBM);
    }
    cv::Mat disp;
    for (auto _ : st) {
        m->compute(L, R, disp);
        benchmark::DoNotOptimize(disp.data);
    }
    // Report reads OpenCV's 16-bit disparity map directly.
    Report(st, p, disp.ptr<int16_t>());
}
#endif

}  // namespace

// "<case>/qx" pairs with "<case>/opencv" in the ratio table: sgm with
// StereoSGBM, bm with StereoBM.
int main(int argc, char** argv) {
    for (const auto& wh : {std::pair<int, int>{640, 480}, {1280, 800}, {1282, 1110}}) {
        const std::string size = std::to_string(wh.first) + "x" + std::to_string(wh.second);
        // Matcher 2 registers the sgm cases and 1 the bm cases. Each OpenCV run gets matcher == 1
        // as its bm flag, so paired names test the same branch.
        for (int matcher : {2, 1}) {
            const std::string name = std::string(matcher == 1 ? "depth_bm_" : "depth_sgm_") + size;
            benchmark::RegisterBenchmark((name + "/qx").c_str(), BM_Depth_qx, wh.first, wh.second, matcher)
                ->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
            benchmark::RegisterBenchmark((name + "/opencv").c_str(), BM_Depth_opencv, wh.first, wh.second, matcher == 1)
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    return qxbench::runWithRatios(argc, argv);
}
