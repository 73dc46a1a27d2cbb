// Image-scaling stand-in: one 8-bit plane of the colour path, 1920x1080 to
// 1280x960 (a colour frame is three such planes), against OpenCV's bilinear
// resize of the same plane, both on the calling thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "FramixDefs.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kSw = 1920, kSh = 1080, kDw = 1280, kDh = 960;

// The fixed seed gives both benchmarks the same plane. The cast keeps the low 8 bits of each draw.
std::vector<uint8_t> makeSource() {
    std::mt19937 rng(5);
    std::vector<uint8_t> v(size_t(kSw) * kSh);
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

void BM_Framix(benchmark::State& state) {
    // All parameters are set once, so each iteration times only QX_MP_Scaling on one plane.
    std::vector<uint8_t> src = makeSource(), dst(size_t(kDw) * kDh);
    void* h = QX_MP_CreateHandle();
    QX_MP_SCALING_PARAM p;
    std::memset(&p, 0, sizeof p);
    p.nSrcWidth = kSw;
    p.nSrcHeight = kSh;
    p.pSrcData = src.data();
    p.nSrcDataLen = static_cast<uint32_t>(src.size());
    p.nDstWidth = kDw;
    p.nDstHeight = kDh;
    p.pDstData = dst.data();
    // Both values are 1280 x 960 = 1228800 bytes.
    p.nDstBufSize = p.nDstDataLen = static_cast<uint32_t>(dst.size());
    p.nPlaneCount = 1;
    for (auto _ : state) {
        if (QX_MP_Scaling(h, &p) != QX_MP_OK) state.SkipWithError("scaling failed");
        benchmark::DoNotOptimize(dst.data());
    }
    QX_MP_DestroyHandle(h);
}
BENCHMARK(BM_Framix)->Name("ScalePlane_1920x1080_to_1280x960/qx")->Unit(benchmark::kMicrosecond);

#ifdef QX_HAVE_OPENCV
void BM_Cv(benchmark::State& state) {
    // This keeps OpenCV on the calling thread, like the other path.
    cv::setNumThreads(1);
    std::vector<uint8_t> src = makeSource();
    // in wraps src without copying, and out already has the target size and type, so resize writes
    // into it without reallocating.
    const cv::Mat in(kSh, kSw, CV_8UC1, src.data());
    cv::Mat out(kDh, kDw, CV_8UC1);
    for (auto _ : state) {
        cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_Cv)->Name("ScalePlane_1920x1080_to_1280x960/cv")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
