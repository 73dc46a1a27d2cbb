// Checkerboard location speed per image, single-threaded: rendered views of
// an 11 x 8 board (radial distortion, blur, noise) at 640 x 480 and
// 1280 x 960, located whole-image with QXBI_CalibboardLoc_8u_C1R (type 1, the
// corner collection's settings) against OpenCV's findChessboardCorners
// (adaptive threshold, normalised image) + cornerSubPix on the same images.
// Times are per image (the set is cycled); "found" is the share of images
// located with all 88 corners.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../tests/support/board_render.h"
#include "../tests/support/calib_rig.h"
#include "../tests/support/calib_rig_render.h"
#include "target_renders.h"
#include "base_ratio.h"
#include "qxbi_calibboard.h"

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
    }
    return qxbench::runWithRatios(argc, argv);
}
