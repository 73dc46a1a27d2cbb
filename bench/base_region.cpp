// Region labelling of binary images (plain, SSE and pooled forms) against
// OpenCV's connectedComponents, and convex hulls against convexHull.
// Ratios "qx / peer" below 1 mean ours is faster; "qx / mtN" is the serial
// time over the pooled one (the speed-up of the pool). The ratio table uses
// wall-clock times throughout.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base_pool.h"
#include "base_ratio.h"
#include "qxb_threadpool.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using qxbench::Pool;

// sparse: 60 discs on black; noise: density 0.5; dense: density 0.9.
std::vector<uint8_t> makeImage(int w, int h, const std::string& kind) {
    // The fixed seed gives every variant of one size and kind the same pixels, so qx, plain, mt
    // and OpenCV label identical images.
    std::mt19937 rng(7);
    std::vector<uint8_t> img(size_t(w) * h, 0);
    if (kind == "sparse") {
        for (int i = 0; i < 60; ++i) {
            // Each disc centre lies inside the image and its radius is 5 to 44. Discs may overlap
            // one another or cross the border.
            const int cx = int(rng() % uint32_t(w)), cy = int(rng() % uint32_t(h)), r = 5 + int(rng() % 40);
            // Both loops are clamped to the image. For example, cx = 3 and r = 10 scan x from 0 to
            // 13, so no index goes out of the buffer.
            for (int y = std::max(0, cy - r); y < std::min(h, cy + r + 1); ++y)
                for (int x = std::max(0, cx - r); x < std::min(w, cx + r + 1); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) img[size_t(y) * w + x] = 255;
        }
    } else {
        // Any kind other than "sparse" or "noise" gets density 0.9, so "dense" is reached by
        // falling through.
        std::bernoulli_distribution d(kind == "noise" ? 0.5 : 0.9);
        for (auto& p : img) p = d(rng) ? 255 : 0;
    }
    return img;
}

// Selects which labelling entry BM_Label times. Only kMt uses a pool and the threads argument.
enum Impl { kPlain, kSse, kMt };

// The serial forms are registered with threads 0, which is read only when impl is kMt.
void BM_Label(benchmark::State& state, int w, int h, std::string kind, Impl impl, int threads) {
    const std::vector<uint8_t> img = makeImage(w, h, kind);
    const QXBI_SIZE s{w, h};
    uint64_t mb = 0, sb = 0;
    // Model and scratch sizes are queried for this image size with the same 8 that each labelling
    // call passes. The buffers are allocated before the loop, so allocation is not timed.
    _QXBI_FindDomainModelSize_8u(s, 8, &mb);
    _QXBI_FindDomainBufferSize_8u(s, 8, &sb);
    std::vector<uint8_t> model(mb), scratch(sb);
    // The model buffer is viewed as the domain array the calls work on. out is set by each call
    // and read after it.
    auto* m = reinterpret_cast<QXBI_DOMAIN_ARRAY*>(model.data());
    std::unique_ptr<Pool> pool;
    // The pool is built before the timed loop, so thread start-up is not measured. It stays null
    // for the serial forms, and only the kMt branch dereferences it.
    if (impl == kMt) pool = std::make_unique<Pool>(threads);
    QXBI_DOMAIN_ARRAY* out = nullptr;
    for (auto _ : state) {
        if (impl == kPlain)
            _QXBI_FindDomain_8u_C1R(img.data(), w, s, m, scratch.data(), 8, &out);
        else if (impl == kSse)
            _QXBI_FindDomain_8u_C1R_SSE(img.data(), w, s, m, scratch.data(), 8, &out);
        else
            _QXBI_FindDomain_8u_C1R_SSE_MT(img.data(), w, s, m, scratch.data(), 8, &out, pool->handle(),
                                           pool->threads());
        // Reading the count through out keeps the call from being optimised away. This relies on
        // the call having set out.
        benchmark::DoNotOptimize(out->domainCount);
    }
    // After the loop, out holds the last iteration's result. Its count is published as "domains"
    // so it can be compared with the OpenCV peer's figure.
    state.counters["domains"] = double(out->domainCount);
}

#ifdef QX_HAVE_OPENCV
void BM_LabelCv(benchmark::State& state, int w, int h, std::string kind) {
    std::vector<uint8_t> img = makeImage(w, h, kind);
    // The Mat wraps img's pixels without copying them, so img must outlive m, which it does here.
    cv::Mat m(h, w, CV_8U, img.data()), labels;
    // OpenCV is held to one thread, so the peer runs serially.
    cv::setNumThreads(1);
    int n = 0;
    for (auto _ : state) {
        n = cv::connectedComponents(m, labels, 8, CV_32S);
        benchmark::DoNotOptimize(n);
    }
    // connectedComponents counts the background as label 0. n - 1 is therefore the number of
    // foreground regions, comparable with "domains" from BM_Label.
    state.counters["domains"] = double(n - 1);
}
#endif

// Returns n points as 2n interleaved x, y values drawn with seed 3 from a normal spread of 1000
// and truncated to int32_t.
std::vector<int32_t> hullPoints(int n) {
    std::mt19937 rng(3);
    std::normal_distribution<double> d(0, 1000);
    std::vector<int32_t> p(2 * size_t(n));
    for (auto& v : p) v = int32_t(d(rng));
    return p;
}

void BM_PtHull(benchmark::State& state, int n) {
    const std::vector<int32_t> pts = hullPoints(n);
    uint64_t b = 0;
    // The work buffer is sized for n points, and out holds 2n values because a hull has at most n
    // points.
    _QXBI_PtConvexHullBufferSize_32s(uint32_t(n), &b);
    std::vector<uint8_t> buf(b);
    std::vector<int32_t> out(2 * size_t(n));
    uint32_t k = 0;
    for (auto _ : state) {
        // The flat vectors are viewed as arrays of [x, y] pairs. k receives the number of hull
        // points written to out.
        _QXBI_PtConvexHull_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), n,
                               reinterpret_cast<int32_t(*)[2]>(out.data()), &k, buf.data());
        benchmark::DoNotOptimize(k);
    }
}

void BM_BinHull(benchmark::State& state, int w, int h) {
    const std::vector<uint8_t> img = makeImage(w, h, "sparse");
    const QXBI_SIZE s{w, h};
    uint64_t db = 0, bb = 0;
    // Output and work sizes come from the library for this image size rather than from the pixel
    // count.
    _QXBI_BinConvexHullDstSize_8u(s, &db);
    _QXBI_BinConvexHullBufferSize_8u(s, &bb);
    std::vector<uint8_t> out(db), buf(bb);
    uint32_t k = 0;
    for (auto _ : state) {
        _QXBI_BinConvexHull_8u_C1R(img.data(), w, s, 0, reinterpret_cast<int32_t(*)[2]>(out.data()), &k, buf.data());
        benchmark::DoNotOptimize(k);
    }
}

#ifdef QX_HAVE_OPENCV
void BM_PtHullCv(benchmark::State& state, int n) {
    const std::vector<int32_t> pts = hullPoints(n);
    std::vector<cv::Point> p(static_cast<size_t>(n));
    // Conversion to cv::Point happens before timing, so the peer's time covers only convexHull.
    for (int i = 0; i < n; ++i) p[i] = cv::Point(pts[2 * i], pts[2 * i + 1]);
    std::vector<cv::Point> h;
    for (auto _ : state) {
        cv::convexHull(p, h);
        benchmark::DoNotOptimize(h.data());
    }
}

void BM_BinHullCv(benchmark::State& state, int w, int h) {
    std::vector<uint8_t> img = makeImage(w, h, "sparse");
    cv::Mat m(h, w, CV_8U, img.data());
    std::vector<cv::Point> pts, hull;
    for (auto _ : state) {
        // The peer must gather the nonzero pixels itself, so both sides are timed from image to
        // hull.
        cv::findNonZero(m, pts);
        cv::convexHull(pts, hull);
        benchmark::DoNotOptimize(hull.data());
    }
}
#endif

void registerBenchmarks() {
    const int sizes[][2] = {{640, 480}, {1280, 960}, {1920, 1080}};
    // The core count is the last thread count tried and is named "all".
    const int cores = QXB_THREADPOOL_GetCpuCoreNum();
    for (const auto& sz : sizes)
        for (const char* kind : {"sparse", "noise", "dense"}) {
            // Every variant of one size and kind shares this prefix and differs only in the part
            // after the slash.
            const std::string base = "Label_" + std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + "_" + kind + "/";
            // The "qx" entry times the SSE form, and "plain" times the scalar form.
            benchmark::RegisterBenchmark((base + "qx").c_str(), BM_Label, sz[0], sz[1], kind, kSse, 0)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "plain").c_str(), BM_Label, sz[0], sz[1], kind, kPlain, 0)
                ->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
            benchmark::RegisterBenchmark((base + "opencv").c_str(), BM_LabelCv, sz[0], sz[1], kind)
                ->Unit(benchmark::kMillisecond);
#endif
            // On an 8-core machine this registers mt2, mt4 and mtall.
            for (int t : {2, 4, cores})
                benchmark::RegisterBenchmark(
                    (base + "mt" + (t == cores ? std::string("all") : std::to_string(t))).c_str(), BM_Label, sz[0],
                    sz[1], kind, kMt, t)
                    ->Unit(benchmark::kMillisecond);
        }
    // The hull cases are much shorter than the labelling cases, so they are reported in
    // microseconds.
    benchmark::RegisterBenchmark("PtHull_100000/qx", BM_PtHull, 100000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BinHull_1280x960/qx", BM_BinHull, 1280, 960)->Unit(benchmark::kMicrosecond);
#ifdef QX_HAVE_OPENCV
    benchmark::RegisterBenchmark("PtHull_100000/opencv", BM_PtHullCv, 100000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BinHull_1280x960/opencv", BM_BinHullCv, 1280, 960)->Unit(benchmark::kMicrosecond);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    // Registration has to happen before the runner parses arguments and runs.
    return qxbench::runWithRatios(argc, argv);
}
