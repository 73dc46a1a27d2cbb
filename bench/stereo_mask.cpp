// Painting a 10-vertex polygon into a 1280 x 960 mask against OpenCV's
// fillPoly, single-threaded (both clear the mask first).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base_ratio.h"
#include "qxb3d_utils_mask.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1280;
constexpr int kH = 960;

// Ten vertices alternate between radius 0.3 h and 0.45 h around the centre, forming a star stored
// as flat x, y pairs. For example, k = 0 gives r = 288 and the point (928, 480).
std::vector<int32_t> Polygon() {
    std::vector<int32_t> v;
    for (int k = 0; k < 10; ++k) {
        const double a = 2 * M_PI * k / 10;
        const double r = (k % 2 ? 0.45 : 0.3) * kH;
        v.push_back(static_cast<int32_t>(kW / 2 + r * std::cos(a)));
        v.push_back(static_cast<int32_t>(kH / 2 + r * std::sin(a)));
    }
    return v;
}

// The mask and the 10-entry work buffer are allocated once outside the loop. ClobberMemory keeps
// the mask writes from being discarded.
void MaskQx(benchmark::State& st) {
    const auto v = Polygon();
    std::vector<uint8_t> mask(static_cast<size_t>(kW) * kH);
    std::vector<int32_t> work(10);
    for (auto _ : st) {
        _QXB3D_UTILS_MASK_Points2Mask_32s(kW, kH, v.data(), 10, 255, mask.data(), work.data());
        benchmark::ClobberMemory();
    }
}

#ifdef QX_HAVE_OPENCV
// Clears and fills in every iteration, as the qx call does. The vertex list is converted to
// cv::Point only once.
void MaskCv(benchmark::State& st) {
    cv::setNumThreads(1);
    const auto v = Polygon();
    std::vector<cv::Point> pts;
    for (int k = 0; k < 10; ++k) pts.emplace_back(v[2 * k], v[2 * k + 1]);
    cv::Mat mask(kH, kW, CV_8UC1);
    // fillPoly's pointer form takes arrays of contour pointers and counts; here it is one contour
    // of 10 points.
    const cv::Point* pp = pts.data();
    const int n = 10;
    for (auto _ : st) {
        mask.setTo(0);
        cv::fillPoly(mask, &pp, &n, 1, cv::Scalar(255));
        benchmark::ClobberMemory();
    }
}
#endif

}  // namespace

BENCHMARK(MaskQx)->Name("Mask_10gon_1280x960/qx")->Unit(benchmark::kMicrosecond);
#ifdef QX_HAVE_OPENCV
BENCHMARK(MaskCv)->Name("Mask_10gon_1280x960/opencv")->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
