// Resize (each kernel), remap with a full map and undistortion-map building,
// single-threaded, against OpenCV on the same input: "<kernel>/qx" and
// "<kernel>/opencv"; the ratio reporter (base_ratio.h) prints the median
// times and their ratio (below 1: we are faster).
// Peers: box enlarge ~ INTER_NEAREST, box shrink ~ INTER_AREA, triangle ~
// INTER_LINEAR, cubic ~ INTER_CUBIC, Lanczos-2/3 ~ INTER_LANCZOS4. OpenCV's
// linear and cubic kernels are not widened when shrinking, so the shrink
// ratios of those codes compare unequal work (ours reads more taps).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbi_lens.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Deterministic bytes: the seed is reset to 1 on every call, so every benchmark of the same size
// gets the same image.
std::vector<uint8_t> noise(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& x : v) x = uint8_t(rng());
    return v;
}

// Times ours or, when `peer`, the peer.
void run(benchmark::State& state, bool peer, const std::function<void()>& ours, const std::function<void()>& other) {
    // When peer is set, OpenCV's closure is run. Without OpenCV that closure is empty, and the run
    // is marked skipped instead of timed.
    const std::function<void()>& f = peer ? other : ours;
    if (!f) {
        state.SkipWithError("no peer");
        return;
    }
    for (auto _ : state) f();
}

#if QX_HAVE_OPENCV
// Maps our kernel code to OpenCV's interpolation. Code 1 becomes INTER_AREA when shrinking and
// INTER_NEAREST otherwise, 4 becomes cubic, 8 and 16 become Lanczos-4, and every other code, 2
// included, becomes linear.
int cvInterp(uint32_t code, bool shrink) {
    switch (code) {
        case 1:
            return shrink ? cv::INTER_AREA : cv::INTER_NEAREST;
        case 4:
            return cv::INTER_CUBIC;
        case 8:
        case 16:
            return cv::INTER_LANCZOS4;
        default:
            return cv::INTER_LINEAR;
    }
}
#endif

// args: code, dst width, dst height (source 1280x960)
void BM_Resize8u(benchmark::State& state, bool peer) {
    // The source is fixed at 1280 x 960; the destination size comes from the arguments.
    const uint32_t code = uint32_t(state.range(0));
    const QXBI_SIZE ss{1280, 960}, ds{int32_t(state.range(1)), int32_t(state.range(2))};
    const auto src = noise(size_t(ss.width) * ss.height);
    std::vector<uint8_t> dst(size_t(ds.width) * ds.height);
    uint64_t bytes = 0;
    _QXBI_ResizeBufferSize_32f(ss, ds, &bytes);
    // Scratch of the queried size, allocated once outside the timing.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
    auto ours = [&] {
        // Rows are packed, so each stride equals its image width in bytes.
        _QXBI_Resize_8u_C1R(src.data(), ss.width, ss, dst.data(), ds.width, ds, code, buf.get());
        benchmark::DoNotOptimize(dst.data());
    };
    std::function<void()> other;
#if QX_HAVE_OPENCV
    const cv::Mat s(ss.height, ss.width, CV_8U, const_cast<uint8_t*>(src.data()));
    cv::Mat d;
    // Shrinking is judged by width alone: a 640 width counts as shrinking and 1920 as enlarging.
    const int interp = cvInterp(code, ds.width < ss.width);
    // d is created on the first timed call and reused after that.
    other = [&] { cv::resize(s, d, cv::Size(ds.width, ds.height), 0, 0, interp); };
#endif
    run(state, peer, ours, other);
}

// A smooth full map: a mild rotation and zoom about the centre.
void makeMap(QXBI_SIZE size, std::vector<float>* mx, std::vector<float>* my) {
    mx->resize(size_t(size.width) * size.height);
    my->resize(mx->size());
    // A rotation of 0.1 rad with scale 0.95 about the centre. For example, x = cx + 100, y = cy
    // samples about (cx + 94.5, cy + 9.5), and the centre maps to itself.
    const float c = std::cos(0.1f) * 0.95f, s = std::sin(0.1f) * 0.95f;
    const float cx = size.width * 0.5f, cy = size.height * 0.5f;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x) {
            (*mx)[size_t(y) * size.width + x] = c * (x - cx) - s * (y - cy) + cx;
            (*my)[size_t(y) * size.width + x] = s * (x - cx) + c * (y - cy) + cy;
        }
}

// args: code, width, height
void BM_Remap8u(benchmark::State& state, bool peer) {
    const uint32_t code = uint32_t(state.range(0));
    const QXBI_SIZE size{int32_t(state.range(1)), int32_t(state.range(2))};
    const auto src = noise(size_t(size.width) * size.height);
    std::vector<uint8_t> dst(src.size());
    std::vector<float> mx, my;
    makeMap(size, &mx, &my);
    // Both sides read the same float maps: ours through these two pointers, OpenCV through Mats
    // that wrap mx and my.
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    auto ours = [&] {
        // Source and destination share one size and stride; code selects the kernel.
        _QXBI_Remap_8u_C1R(src.data(), size.width, size, dst.data(), size.width, size, &maps, size.width, 0, code);
        benchmark::DoNotOptimize(dst.data());
    };
    std::function<void()> other;
#if QX_HAVE_OPENCV
    const cv::Mat s(size.height, size.width, CV_8U, const_cast<uint8_t*>(src.data()));
    const cv::Mat m1(size.height, size.width, CV_32F, mx.data()), m2(size.height, size.width, CV_32F, my.data());
    cv::Mat d;
    // Codes 1 and 4 become nearest and cubic, and any other code, 2 included, becomes linear;
    // OpenCV fills pixels that map outside the source with 0.
    const int interp = code == 1 ? cv::INTER_NEAREST : code == 4 ? cv::INTER_CUBIC : cv::INTER_LINEAR;
    other = [&] { cv::remap(s, d, m1, m2, interp, cv::BORDER_CONSTANT, cv::Scalar(0)); };
#endif
    run(state, peer, ours, other);
}

// Shared by the qx and OpenCV undistortion benchmarks, so both build maps for the same camera.
const float kK[9] = {612.5f, 0, 318.2f, 0, 608.75f, 243.9f, 0, 0, 1};
// Eight coefficients, passed to OpenCV below in the order k1, k2, p1, p2, k3, k4, k5, k6.
const QXBI_LEN_DISTORT_COEFS kC{-0.28f, 0.09f, 0.0012f, -0.0007f, -0.011f, 0.06f, -0.015f, 0.004f};

// args: width, height
void BM_UndistortMap(benchmark::State& state, bool peer) {
    const QXBI_SIZE size{int32_t(state.range(0)), int32_t(state.range(1))};
    uint64_t bytes = 0;
    // Scratch sized for the image; the init call is given buf and fills map.
    _QXBI_LenUndoDistortBufferSize(size, &bytes);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
    QXBI_LEN_UNDISTORT_MAP* map = nullptr;
    auto ours = [&] {
        // The whole map is rebuilt on every pass, matching initUndistortRectifyMap on the peer
        // side.
        _QXBI_LenUndoDistortInit(size, kK, &kC, buf.get(), &map);
        benchmark::DoNotOptimize(map);
    };
    std::function<void()> other;
#if QX_HAVE_OPENCV
    const cv::Mat K = (cv::Mat_<double>(3, 3) << kK[0], 0, kK[2], 0, kK[4], kK[5], 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 8) << kC.k1, kC.k2, kC.p1, kC.p2, kC.k3, kC.k4, kC.k5, kC.k6);
    cv::Mat m1, m2;
    other = [&] {
        // No rectification, K reused as the new camera, and two CV_32FC1 maps, one for x and one
        // for y.
        cv::initUndistortRectifyMap(K, D, cv::Mat(), K, cv::Size(size.width, size.height), CV_32FC1, m1, m2);
    };
#endif
    run(state, peer, ours, other);
}

// args: width, height; undistortion of an image through prebuilt maps.
void BM_Undistort8u(benchmark::State& state) {
    const QXBI_SIZE size{int32_t(state.range(0)), int32_t(state.range(1))};
    uint64_t bytes = 0;
    _QXBI_LenUndoDistortBufferSize(size, &bytes);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
    QXBI_LEN_UNDISTORT_MAP* map = nullptr;
    // The map is built once before the loop, so only the per-pixel undistortion is timed; this
    // case has no OpenCV peer.
    _QXBI_LenUndoDistortInit(size, kK, &kC, buf.get(), &map);
    const auto src = noise(size_t(size.width) * size.height);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        _QXBI_LenUndoDistort_8u_C1(src.data(), size.width, dst.data(), size.width, size, map);
        benchmark::DoNotOptimize(dst.data());
    }
}

// Each of the five kernel codes at one shrink (640 x 480) and one enlargement (1920 x 1440) of the
// 1280 x 960 source.
void resizeArgs(benchmark::internal::Benchmark* b) {
    for (int code : {1, 2, 4, 8, 16}) {
        b->Args({code, 640, 480});
        b->Args({code, 1920, 1440});
    }
}

// Codes 1, 2 and 4 at 640 x 480 and at 1920 x 1080, six cases in all.
void remapArgs(benchmark::internal::Benchmark* b) {
    for (int size : {640, 1920})
        for (int code : {1, 2, 4}) b->Args({code, size, size == 640 ? 480 : 1080});
}

}  // namespace

// The captured bool chooses the side, and the capture name supplies the qx or opencv suffix.
BENCHMARK_CAPTURE(BM_Resize8u, qx, false)->Apply(resizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Remap8u, qx, false)->Apply(remapArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UndistortMap, qx, false)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
#if QX_HAVE_OPENCV
BENCHMARK_CAPTURE(BM_Resize8u, opencv, true)->Apply(resizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Remap8u, opencv, true)->Apply(remapArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UndistortMap, opencv, true)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Undistort8u)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
#if QX_HAVE_OPENCV
    // One thread for every OpenCV peer in this file, set before any benchmark runs.
    cv::setNumThreads(1);
#endif
    return qxbench::runWithRatios(argc, argv);
}
