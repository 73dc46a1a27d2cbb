// Checkerboard location speed per image, single-threaded: rendered views of
// an 11 x 8 board (radial distortion, blur, noise) at 640 x 480 and
// 1280 x 960, located whole-image with QXBI_CalibboardLoc_8u_C1R (type 1, the
// corner collection's settings) against OpenCV's findChessboardCorners
// (adaptive threshold, normalised image) + cornerSubPix on the same images.
// Times are per image (the set is cycled); "found" is the share of images
// located with all 88 corners.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../alg/target/src/cornersearch_rings.h"
#include "../tests/support/board_render.h"
#include "../tests/support/calib_rig.h"
#include "../tests/support/calib_rig_render.h"
#include "target_renders.h"
#include "base_ratio.h"
#include "qxbi_calibboard.h"
#include "qxbi_cornersearch.h"
#include "qxbi_median.h"
#include "qx_simd.h"

// The test-support sources, compiled into this program (the rig generator's
// file-local constant renamed: the renderer has one of the same name).
#include "../tests/support/board_render.cpp"
#define kPi kPiOfTheRig
#include "../tests/support/calib_rig.cpp"
#undef kPi
#include "../tests/support/calib_rig_render.cpp"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kImages = qxbench::kRenderImages, kCols = qxbench::kRenderCols, kRows = qxbench::kRenderRows;

const qxtest::RigImages& Images(int width) { return qxbench::BoardRenders(width); }

void Ours(benchmark::State& state, int width) {
    const qxtest::RigImages& set = Images(width);
    const QXBI_SIZE size{set.width, set.height};
    const QXBI_CALIBBOARD_CFG cfg{kCols, kRows, 1, 0, 0, 30, 3, 1, 1, 75, 0, 0, 1, 0, 1, 0, 0};
    uint64_t bytes = 0;
    _QXBI_CalibboardLocBufferSize_8u(size, QXBI_SIZE{kCols, kRows}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<float> pts(2 * 20000);
    std::vector<int32_t> ids(2 * 20000);
    size_t i = 0;
    int found = 0, runs = 0;
    for (auto _ : state) {
        const uint8_t* img = set.images[i++ % set.images.size()].data();
        int32_t count = 0;
        QXBI_SIZE pat{};
        const QXB_ALG_STATUS st = QXBI_CalibboardLoc_8u_C1R(img, set.step, QXBI_POINT{0, 0}, size, size, pts.data(),
                                                            ids.data(), &count, &pat, &cfg, scratch.data());
        found += st == 0 && count == kCols * kRows;
        ++runs;
    }
    state.counters["found"] = runs ? static_cast<double>(found) / runs : 0;
}

// The candidate search alone (with its refinement of the candidates), as
// the corner driver calls it: on the median-filtered image, unmasked, with
// the first two windows of its list and a typical confirming window (16, 11
// and 8 at 640 x 480; 32, 21 and 15 at 1280 x 960). Times are per image
// (three searches). QX_BENCH_SEARCH_ITERS fixes the iteration count (for
// profiles and counts of the whole process that compare builds).
void Search(benchmark::State& state, int width) {
    const qxtest::RigImages& set = Images(width);
    const QXBI_SIZE size{set.width, set.height};
    std::vector<std::vector<uint8_t>> pre;
    for (const auto& img : set.images) {
        pre.emplace_back(static_cast<size_t>(set.width) * set.height);
        _QXBI_FilterMedian3x3_8u_C1R(img.data(), set.step, pre.back().data(), set.width, size);
    }
    const std::vector<uint8_t> excl(static_cast<size_t>(set.width), 0);
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, size, &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<float> pts(2 * QXBI_CHECKERBOARD_LOC_MAX);
    const int32_t wins[3] = {width == 640 ? 16 : 32, width == 640 ? 11 : 21, width == 640 ? 8 : 15};
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& img = pre[i++ % pre.size()];
        for (int32_t win : wins) {
            int32_t count = 0;
            _QXBI_CheckerboardLocSym_8u_C1R_mt(img.data(), set.width, excl.data(), 0, size, pts.data(), &count,
                                               QXBI_CHECKERBOARD_LOC_PARAM{30, win, win, QXBI_CHECKERBOARD_LOC_MAX},
                                               scratch.data(), nullptr, 0);
            found += count;
        }
    }
    state.counters["corners"] = static_cast<double>(found) / static_cast<double>(std::max<int64_t>(i, 1));
}

// The ring sums of eight neighbouring centres per call, as the scoring of
// the full-resolution level asks them (one ring read: kLo = R), in the form
// of each SIMD level this CPU has (1: AVX2, 2: AVX-512), on the
// median-filtered 640 x 480 renders, centres spread over the image with
// their rings inside. Times are per call: the replay that measures a new
// layout of the ring sums against the forms in use.
void RingSums(benchmark::State& state, int form, int R) {
    using qx::common::SimdLevel;
    if (!qx::common::simdAtLeast(form == 2 ? SimdLevel::kAvx512 : SimdLevel::kAvx2)) {
        state.SkipWithError("form not available on this CPU");
        return;
    }
    const qxtest::RigImages& set = Images(640);
    const QXBI_SIZE size{set.width, set.height};
    std::vector<uint8_t> pre(static_cast<size_t>(set.width) * set.height);
    _QXBI_FilterMedian3x3_8u_C1R(set.images[0].data(), set.step, pre.data(), set.width, size);
    auto rs = std::make_unique<qx::target::RingSums8>();
    const int spanX = set.width - 2 * R - 8, spanY = set.height - 2 * R;
    int64_t i = 0, check = 0;
    for (auto _ : state) {
        const int x = R + static_cast<int>((i * 37) % spanX), y = R + static_cast<int>((i * 11) % spanY);
        ++i;
        const uint8_t* c0 = pre.data() + static_cast<int64_t>(y) * set.width + x;
        if (form == 2)
            qx::target::ringSumsInside8Avx512(c0, set.width, R, R, rs.get());
        else
            qx::target::ringSumsInside8Avx2(c0, set.width, R, R, rs.get());
        check += rs->s90[R][static_cast<int>(i & 7)];
        benchmark::DoNotOptimize(check);
    }
}

#if QX_HAVE_OPENCV
void Cv(benchmark::State& state, int width) {
    cv::setNumThreads(1);
    const qxtest::RigImages& set = Images(width);
    size_t i = 0;
    int found = 0, runs = 0;
    for (auto _ : state) {
        const cv::Mat m(set.height, set.width, CV_8UC1,
                        const_cast<uint8_t*>(set.images[i++ % set.images.size()].data()),
                        static_cast<size_t>(set.step));
        std::vector<cv::Point2f> corners;
        const bool ok = cv::findChessboardCorners(m, cv::Size(kCols, kRows), corners,
                                                  cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
        if (ok)
            cv::cornerSubPix(m, corners, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
        found += ok;
        ++runs;
    }
    state.counters["found"] = runs ? static_cast<double>(found) / runs : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    for (int w : {640, 1280}) {
        const std::string fam = "boardloc_11x8_" + std::to_string(w) + "x" + std::to_string(w * 3 / 4);
        benchmark::RegisterBenchmark((fam + "/qx").c_str(), Ours, w)->Unit(benchmark::kMillisecond);
#if QX_HAVE_OPENCV
        benchmark::RegisterBenchmark((fam + "/cv").c_str(), Cv, w)->Unit(benchmark::kMillisecond);
#endif
        auto* b = benchmark::RegisterBenchmark(
            ("search_" + std::to_string(w) + "x" + std::to_string(w * 3 / 4) + "/qx").c_str(), Search, w);
        b->Unit(benchmark::kMillisecond);
        if (const char* it = std::getenv("QX_BENCH_SEARCH_ITERS")) b->Iterations(std::atoi(it));
    }
    for (int form : {1, 2})
        for (int R : {8, 11, 16, 21, 32})
            benchmark::RegisterBenchmark(
                ("ringsums8_" + std::string(form == 2 ? "avx512" : "avx2") + "/R" + std::to_string(R)).c_str(),
                RingSums, form, R)
                ->Unit(benchmark::kNanosecond);
    return qxbench::runWithRatios(argc, argv);
}
