// Max/min, mean, fast Gaussian, erosion, Sobel and Otsu against OpenCV,
// single-threaded, on 8-bit images: "<kernel>/qx" and "<kernel>/opencv" (and
// "Gauss/plain" for the plain Gaussian) on the same input; the ratio reporter
// (base_ratio.h) prints the median times and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qxbi_gauss.h"
#include "qxbi_maxmin.h"
#include "base_ratio.h"
#include "erode.h"
#include "maxmin_mid.h"
#include "maxmin_small.h"
#include "qxbi_morph.h"

#if QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Test image with 8-bit and 16-bit destinations of the same size. Each benchmark builds it fresh
// from seed 1, so every case of a given size sees the same pixels.
struct Frame {
    int w, h;
    std::vector<uint8_t> src, dst;
    std::vector<int16_t> dst16;
    Frame(int width, int height)
        : w(width), h(height), src(size_t(width) * height), dst(src.size()), dst16(src.size()) {
        // A smooth scene with noise: gradients, a bright box and texture.
        std::mt19937 rng(1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A horizontal ramp up to about 127, a vertical ramp up to about 63 and 0..31 of
                // noise; the middle-third box adds 90, and the sum is capped at 255. At the centre
                // of 640 x 480 that is 63 + 31 + noise + 90.
                int v = (x * 255) / w / 2 + (y * 255) / h / 4 + static_cast<int>(rng() % 32);
                if (x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3) v += 90;
                src[size_t(y) * w + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
    }
};

// Which side a benchmark times: ours (the SSE form where there is one), our
// plain form, or the peer.
enum class Side { kQx, kPlain, kPeer };

// kQx and kPlain time ours, and kPeer times the peer. An empty peer closure, as when OpenCV is
// absent, is reported skipped instead of timed.
void run(benchmark::State& state, Side side, const std::function<void()>& ours, const std::function<void()>& peer) {
    const std::function<void()>& f = side == Side::kPeer ? peer : ours;
    if (!f) {
        state.SkipWithError("no peer");
        return;
    }
    for (auto _ : state) f();
}

#if QX_HAVE_OPENCV
// Wraps the frame's source, or its destination when dst is set, without copying.
cv::Mat view(Frame& f, bool dst = false) { return cv::Mat(f.h, f.w, CV_8U, dst ? f.dst.data() : f.src.data()); }
#endif

void BM_MaxMin(benchmark::State& state, Side side) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int k = static_cast<int>(state.range(2));
    // The fourth argument is 1 for max and 0 for min.
    const bool isMax = state.range(3) != 0;
    const QXBI_SIZE roi{f.w, f.h}, mask{k, k};
    uint64_t size = 0;
    _QXBI_FilterMaxBufferSize_8u(roi, mask, &size);
    std::vector<uint8_t> buf(size);
    // Picks the max or min routine through a function pointer; both use the buffer sized by the
    // max query.
    auto ours = [&] {
        (isMax ? _QXBI_FilterMax_8u_C1R : _QXBI_FilterMin_8u_C1R)(f.src.data(), f.w, f.dst.data(), f.w, roi, mask,
                                                                  buf.data());
    };
    std::function<void()> peer;
#if QX_HAVE_OPENCV
    cv::Mat s = view(f), d;
    // A full k x k rectangle, so dilate and erode take the max and min over the same window as
    // ours.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    peer = [&] { isMax ? cv::dilate(s, d, kernel) : cv::erode(s, d, kernel); };
#endif
    run(state, side, ours, peer);
}

// Our narrower forms of the small- and mid-mask max/min beside the one chosen
// for this CPU ("qx").
void BM_MaxMinForm(benchmark::State& state, qx::common::SimdLevel path) {
    // Forms the CPU cannot run are skipped before anything is allocated.
    if (!qx::common::simdAtLeast(path)) {
        state.SkipWithError("not on this CPU");
        return;
    }
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int k = static_cast<int>(state.range(2));
    const bool isMax = state.range(3) != 0;
    const QXBI_SIZE roi{f.w, f.h}, mask{k, k};
    uint64_t size = 0;
    _QXBI_FilterMaxBufferSize_8u(roi, mask, &size);
    std::vector<uint8_t> buf(size);
    // Masks up to kSmallMaskMax take the small-mask form; larger ones take the mid-mask form,
    // which also needs a second scratch row.
    if (k <= qx::filter::kSmallMaskMax) {
        for (auto _ : state)
            qx::filter::filterSmallMask(f.src.data(), f.w, f.dst.data(), f.w, roi, mask, buf.data(), isMax, path);
        return;
    }
    // The two scratch rows: the halves of the companion's block.
    uint8_t* rowB = buf.data() + size / 2;
    for (auto _ : state)
        qx::filter::filterMidMask(f.src.data(), f.w, f.dst.data(), f.w, roi, mask, buf.data(), rowB, isMax, path);
}

void BM_MaxInPlace(benchmark::State& state, Side side) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int k = static_cast<int>(state.range(2));
    const QXBI_SIZE roi{f.w, f.h}, mask{k, k};
    uint64_t size = 0;
    _QXBI_FilterMaxBufferSize_8u(roi, mask, &size);
    std::vector<uint8_t> buf(size);
    // The image grows a little with every call; the cost does not depend on it.
    auto ours = [&] { _QXBI_FilterMax_8u_C1IR(f.src.data(), f.w, roi, mask, buf.data()); };
    std::function<void()> peer;
#if QX_HAVE_OPENCV
    cv::Mat s = view(f);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    // OpenCV also dilates s in place, so its input grows across calls too.
    peer = [&] { cv::dilate(s, s, kernel); };
#endif
    run(state, side, ours, peer);
}

void BM_Mean(benchmark::State& state, Side side) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int k = static_cast<int>(state.range(2));
    const QXBI_SIZE roi{f.w, f.h};
    uint64_t size = 0;
    // The scratch query takes only the frame size, not k.
    _QXBI_FilterMeanBufferSize_8u(roi, &size);
    std::vector<uint8_t> buf(size);
    auto ours = [&] { _QXBI_FilterMean_8u_C1R(f.src.data(), f.w, f.dst.data(), f.w, roi, {k, k}, buf.data()); };
    std::function<void()> peer;
#if QX_HAVE_OPENCV
    cv::Mat s = view(f), d;
    // Anchor at the kernel centre, with a reflected border.
    peer = [&] { cv::blur(s, d, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT); };
#endif
    run(state, side, ours, peer);
}

void BM_Gauss(benchmark::State& state, Side side) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int k = static_cast<int>(state.range(2));
    // Only kPlain times the plain form and kQx times SSE; under kPeer the buffer is sized but ours
    // never runs.
    const bool sse = side != Side::kPlain;
    const QXBI_SIZE roi{f.w, f.h};
    uint64_t size = 0;
    (sse ? _QXBI_FastGaussBufferSize_8u_SSE : _QXBI_FastGaussBufferSize_8u)(roi, k, &size);
    std::vector<uint8_t> buf(size);
    auto ours = [&] {
        (sse ? _QXBI_FastGauss_8u_C1R_SSE : _QXBI_FastGauss_8u_C1R)(f.src.data(), f.w, f.dst.data(), f.w, roi, k,
                                                                    buf.data());
    };
    std::function<void()> peer;
#if QX_HAVE_OPENCV
    cv::Mat s = view(f), d;
    // k | 1 forces the odd size GaussianBlur needs: 5, 11 and 31 stay as they are, while an even 4
    // would become 5. Sigma 0 lets OpenCV derive sigma from the size.
    const int ksize = k | 1;
    peer = [&] { cv::GaussianBlur(s, d, cv::Size(ksize, ksize), 0); };
#endif
    run(state, side, ours, peer);
}

void BM_Sobel(benchmark::State& state, Side side) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QXBI_SIZE roi{f.w, f.h};
    // Signed 16-bit output goes into dst16.
    auto ours = [&] { _QXBI_FilterSobelHori_8u16s_C1R(f.src.data(), f.w, f.dst16.data(), f.w, roi); };
    std::function<void()> peer;
#if QX_HAVE_OPENCV
    cv::Mat s = view(f), d;
    // The peer takes derivative order 0 in x and 1 in y, with a 3 x 3 aperture, into CV_16S.
    peer = [&] { cv::Sobel(s, d, CV_16S, 0, 1, 3); };
#endif
    run(state, side, ours, peer);
}

void BM_Erode3x3(benchmark::State& state, Side side) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Binarises the input before timing: values above 100 become 1, the rest 0.
    for (auto& v : f.src) v = v > 100 ? 1 : 0;
    const QXBI_SIZE roi{f.w, f.h};
    uint64_t size = 0;
    _QXBI_Erode3x3BufferSize_8u(roi, &size);
    std::vector<uint8_t> buf(size);
    auto ours = [&] { _QXBI_Erode3x3_8u_C1R(f.src.data(), f.w, f.dst.data(), f.w, roi, 1, buf.data()); };
    std::function<void()> peer;
#if QX_HAVE_OPENCV
    cv::Mat s = view(f), d;
    const cv::Mat kernel = cv::Mat::ones(3, 3, CV_8U);
    // An all-ones 3 x 3 kernel applied to the same 0/1 image.
    peer = [&] { cv::erode(s, d, kernel); };
#endif
    run(state, side, ours, peer);
}

// Our narrower forms of the erosion beside the one chosen for this CPU ("qx").
void BM_Erode3x3Form(benchmark::State& state, qx::common::SimdLevel path) {
    if (!qx::common::simdAtLeast(path)) {
        state.SkipWithError("not on this CPU");
        return;
    }
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // The same 0/1 input as BM_Erode3x3, so each form can be compared with the qx case.
    for (auto& v : f.src) v = v > 100 ? 1 : 0;
    const QXBI_SIZE roi{f.w, f.h};
    uint64_t size = 0;
    _QXBI_Erode3x3BufferSize_8u(roi, &size);
    std::vector<uint8_t> buf(size);
    for (auto _ : state) qx::filter::erode3x3(f.src.data(), f.w, f.dst.data(), f.w, roi, 1, buf.data(), path);
}

void BM_Otsu(benchmark::State& state, Side side) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QXBI_SIZE roi{f.w, f.h};
    auto ours = [&] { _QXBI_AdpThresholdOtsu_8u_C1R(f.src.data(), f.w, f.dst.data(), f.w, roi); };
    std::function<void()> peer;
#if QX_HAVE_OPENCV
    cv::Mat s = view(f), d;
    // The threshold 0 is ignored under THRESH_OTSU; the computed level splits the image into 0 and
    // 255.
    peer = [&] { cv::threshold(s, d, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU); };
#endif
    run(state, side, ours, peer);
}

// Widths and heights are paired by index: 640 x 480, 1280 x 960 and 1920 x 1080.
const std::vector<std::vector<int64_t>> kSizes = {{640, 1280, 1920}, {480, 960, 1080}};

// Adds one argument product per size, so each width crosses only its own height. For example,
// MaxMin's extras of 7 masks times {1, 0} give 7 * 2 = 14 cases per size, 42 in all.
void sizes(benchmark::internal::Benchmark* b, const std::vector<std::vector<int64_t>>& extra) {
    for (size_t i = 0; i < kSizes[0].size(); ++i) {
        std::vector<std::vector<int64_t>> ranges = {{kSizes[0][i]}, {kSizes[1][i]}};
        ranges.insert(ranges.end(), extra.begin(), extra.end());
        b->ArgsProduct(ranges);
    }
}

// Each kernel as "<name>/qx" and, with OpenCV, "<name>/opencv".
void registerSides(const char* name, void (*fn)(benchmark::State&, Side),
                   const std::vector<std::vector<int64_t>>& extra, const std::vector<std::string>& argNames) {
    // Registers fn as "<name>/<impl>" with side as its captured argument, then adds the sizes,
    // argument names and unit.
    auto add = [&](const std::string& impl, Side side) {
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark((std::string(name) + "/" + impl).c_str(), fn, side);
        sizes(b, extra);
        b->ArgNames(argNames)->Unit(benchmark::kMillisecond);
    };
    add("qx", Side::kQx);
    // A "plain" side is added for Gauss alone, matching BM_Gauss's kPlain branch.
    if (std::string(name) == "Gauss") add("plain", Side::kPlain);
#if QX_HAVE_OPENCV
    add("opencv", Side::kPeer);
#endif
}

void registerAll() {
    registerSides("MaxMin", BM_MaxMin, {{3, 5, 7, 11, 15, 21, 31}, {1, 0}}, {"w", "h", "k", "max"});
    // The narrower forms: "sse2" runs SimdLevel::kPlain and "avx2" runs SimdLevel::kAvx2, on masks
    // 3, 5 and 11 only.
    for (const auto& [impl, path] :
         {std::pair{"sse2", qx::common::SimdLevel::kPlain}, std::pair{"avx2", qx::common::SimdLevel::kAvx2}}) {
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark((std::string("MaxMin/") + impl).c_str(), BM_MaxMinForm, path);
        sizes(b, {{3, 5, 11}, {1, 0}});
        b->ArgNames({"w", "h", "k", "max"})->Unit(benchmark::kMillisecond);
    }
    // The in-place max uses masks 3, 11 and 31.
    registerSides("MaxInPlace", BM_MaxInPlace, {{3, 11, 31}}, {"w", "h", "k"});
    registerSides("Mean", BM_Mean, {{11}}, {"w", "h", "k"});
    registerSides("Gauss", BM_Gauss, {{5, 11, 31}}, {"w", "h", "k"});
    registerSides("Sobel", BM_Sobel, {}, {"w", "h"});
    registerSides("Erode3x3", BM_Erode3x3, {}, {"w", "h"});
    // The same two form names for the erosion, with no extra arguments beyond the sizes.
    for (const auto& [impl, path] :
         {std::pair{"sse2", qx::common::SimdLevel::kPlain}, std::pair{"avx2", qx::common::SimdLevel::kAvx2}}) {
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark((std::string("Erode3x3/") + impl).c_str(), BM_Erode3x3Form, path);
        sizes(b, {});
        b->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
    }
    registerSides("Otsu", BM_Otsu, {}, {"w", "h"});
}

}  // namespace

int main(int argc, char** argv) {
#if QX_HAVE_OPENCV
    // One OpenCV thread for all peers, set before registration and before any run.
    cv::setNumThreads(1);
#endif
    registerAll();
    return qxbench::runWithRatios(argc, argv);
}
