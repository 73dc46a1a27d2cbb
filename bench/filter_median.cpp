// 8-bit median filters against OpenCV's medianBlur, single-threaded.
// Masks 3, 5, 7 (selection networks) and 15, 31, 61 (histogram members) on
// 640x480, 1280x960 and 1920x1080 images; also the plain any-mask and 3x3
// forms. "MedianFast/qx" and "MedianFast/opencv" run the same cases; the
// ratio reporter (base_ratio.h) prints the median times and their ratio
// ours / OpenCV (below 1 means we are faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbi_median.h"

#if QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One w x h byte image, a destination of the same size, and scratch sized by the SSE query.
struct Frame {
    int w, h;
    std::vector<uint8_t> src, dst, buf;
    Frame(int w_, int h_) : w(w_), h(h_), src(static_cast<size_t>(w_) * h_), dst(src.size()) {
        // Smooth gradient plus noise: a camera-like image with some texture.
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> noise(-20, 20);
        // Each pixel is x * 255 / w / 2 + y * 255 / h / 2 plus noise in [-20, 20], clamped to
        // 0..255. At the centre of the 640 x 480 frame that is 63 + 63 = 126 before noise.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                src[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(std::clamp((x * 255) / w / 2 + (y * 255) / h / 2 + noise(rng), 0, 255));
        uint64_t size = 0;
        // The scratch size is queried from the frame size alone, and one buffer is reused for
        // every mask.
        _QXBI_FilterMedianBufferSize_8u_SSE(QXBI_SIZE{w, h}, &size);
        buf.resize(size);
    }
    void runFast(int k) {
        // Rows are packed, so both strides equal w bytes.
        _QXBI_FilterMedian_8u_C1R_SSE(src.data(), w, dst.data(), w, QXBI_SIZE{w, h}, QXBI_SIZE{k, k}, buf.data());
    }
#if QX_HAVE_OPENCV
    void runCv(int k) {
        // Both Mats wrap the frame's own vectors, so OpenCV reads the same input and writes
        // straight into dst.
        cv::Mat s(h, w, CV_8UC1, src.data()), d(h, w, CV_8UC1, dst.data());
        cv::medianBlur(s, d, k);
    }
#endif
};

// Three frames are built once, on first use; any width other than 640 or 1280 gets the 1920 x 1080
// frame.
Frame& frame(int w, int h) {
    static Frame f640(640, 480), f1280(1280, 960), f1920(1920, 1080);
    return w == 640 ? f640 : (w == 1280 ? f1280 : f1920);
}

void BM_QxMedianFast(benchmark::State& st) {
    Frame& f = frame(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    const int k = static_cast<int>(st.range(2));
    for (auto _ : st) {
        f.runFast(k);
        // ClobberMemory keeps the filter's writes to dst from being optimised away.
        benchmark::ClobberMemory();
    }
    // Items are pixels, so the report shows pixels per second.
    st.SetItemsProcessed(st.iterations() * f.w * f.h);
}

#if QX_HAVE_OPENCV
void BM_CvMedianBlur(benchmark::State& st) {
    cv::setNumThreads(0);
    Frame& f = frame(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    const int k = static_cast<int>(st.range(2));
    for (auto _ : st) {
        f.runCv(k);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * f.w * f.h);
}
#endif

void BM_QxMedianPlain3x3(benchmark::State& st) {
    Frame& f = frame(1280, 960);
    for (auto _ : st) {
        _QXBI_FilterMedian3x3_8u_C1R(f.src.data(), f.w, f.dst.data(), f.w, QXBI_SIZE{f.w, f.h});
        benchmark::ClobberMemory();
    }
}

void BM_QxMedianAnyMask(benchmark::State& st) {
    Frame& f = frame(1280, 960);
    const int k = static_cast<int>(st.range(0));
    for (auto _ : st) {
        _QXBI_FilterMedian_8u_C1R(f.src.data(), f.w, f.dst.data(), f.w, QXBI_SIZE{f.w, f.h}, QXBI_SIZE{k, k});
        benchmark::ClobberMemory();
    }
}

const int kSizes[][2] = {{640, 480}, {1280, 960}, {1920, 1080}};
const int kMasks[] = {3, 5, 7, 15, 31, 61};

// 3 sizes x 6 masks gives 18 cases per side, with the arguments in the same (w, h, k) order under
// both names.
void registerAll() {
    for (const auto& s : kSizes)
        for (const int k : kMasks) {
            benchmark::RegisterBenchmark("MedianFast/qx", BM_QxMedianFast)
                ->Args({s[0], s[1], k})
                ->Unit(benchmark::kMillisecond);
#if QX_HAVE_OPENCV
            benchmark::RegisterBenchmark("MedianFast/opencv", BM_CvMedianBlur)
                ->Args({s[0], s[1], k})
                ->Unit(benchmark::kMillisecond);
#endif
        }
    benchmark::RegisterBenchmark("QxMedianPlain3x3_1280x960", BM_QxMedianPlain3x3)->Unit(benchmark::kMillisecond);
    // The any-mask form is timed only for masks 3 and 5, at 1280 x 960.
    benchmark::RegisterBenchmark("QxMedianAnyMask_1280x960", BM_QxMedianAnyMask)
        ->Arg(3)
        ->Arg(5)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return qxbench::runWithRatios(argc, argv);
}
