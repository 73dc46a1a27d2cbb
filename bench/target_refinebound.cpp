// How much of the checkerboard location the corner refinement takes, and
// how far each of its steps is from what its fixed operation order costs.
//
// The refinement calls of one location are recorded through link-time
// wrappers (this program alone is linked with --wrap for the refinement
// and its per-iteration steps, see bench/CMakeLists.txt): the points, the
// window, the iteration limit and the iterations each call makes. Then:
// - refine/qx replays only those calls on the same images (per image, the
//   set cycled), against the whole location (location/qx) and OpenCV's
//   findChessboardCorners + cornerSubPix (location/cv, refine/cv);
// - with --steps the replay runs once more with a timer around every step
//   (patch sampling, smoothing + Sobel, the edge-line mask with its window
//   sums) and prints the split, the counts per iteration (patch pixels,
//   edge-line pixels added to the window sums, structure-tensor pixels,
//   the longest histogram bin) and the cost of the building blocks the
//   order fixes: one dependent f32 addition, a 16-lane square root and
//   division, a scalar atan2f;
// - with --minima [rounds] each recorded call is replayed `rounds` times
//   (default 15) and the shortest time of each call is summed: a figure a
//   busy machine disturbs far less than the mean of whole replays; with a
//   hash of the refined points, so that two builds can be compared for
//   speed and outputs at once;
// - with --hist [rounds] the histogram pass of the edge-line mask alone over
//   the derivative planes of the first recorded iterations (in cache, as
//   the refinement finds them), with a hash of the histograms.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../alg/target/src/cornersubpix_edge.h"
#include "../alg/target/src/cornersubpix_loop_kernels.h"
#include "../tests/support/board_render.h"
#include "../tests/support/calib_rig.h"
#include "../tests/support/calib_rig_render.h"
#include "target_renders.h"
#include "base_ratio.h"
#include "qxbi_calibboard.h"
#include "qxbi_cornersubpix.h"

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

using qx::target::SubpixBlocks;
using qx::target::WindowSums;

// The wrapped functions and the originals (resolved by the linker).
extern "C" {
void __real__QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(const uint8_t*, int32_t, QXBI_SIZE, float*, int32_t, QXBI_SIZE,
                                                      int32_t, void*, float);
int32_t __real__ZN2qx6target12getPatchAvx2EPKhi9QXBI_SIZEPfiiffS4_(const uint8_t*, int32_t, QXBI_SIZE, float*, int32_t,
                                                                   int32_t, float, float, float*);
void __real__ZN2qx6target18patchGradientsAvx2EPKfPfS3_S3_ii(const float*, float*, float*, float*, int32_t, int32_t);
void __real__ZN2qx6target24edgeMaskWindowSumsAvx512ERKNS0_12SubpixBlocksEiiiPNS0_10WindowSumsE(const SubpixBlocks&,
                                                                                               int32_t, int32_t,
                                                                                               int32_t, WindowSums*);
}

namespace {

constexpr int kImages = qxbench::kRenderImages, kCols = qxbench::kRenderCols, kRows = qxbench::kRenderRows;

// One recorded refinement call. The image it reads may be a filtered copy
// in the location's scratch: it is kept (one copy per distinct content).
struct Call {
    std::shared_ptr<const std::vector<uint8_t>> pixels;
    const uint8_t* img;
    int32_t step;
    QXBI_SIZE size;
    std::vector<float> pts;
    QXBI_SIZE win;
    int32_t maxIter;
    float eps;
};

// Per-iteration counts summed over the recorded calls.
struct Counts {
    int64_t calls = 0, points = 0, iterations = 0, patchPixels = 0, windowAdded = 0, tensorPixels = 0, tensorLonger = 0,
            binLongest = 0, noLines = 0;
};

enum class Mode { kOff, kRecord, kTime };
Mode gMode = Mode::kOff;
std::vector<Call>* gCalls = nullptr;
Counts gCounts;
// The orientation histograms of the recorded iterations (for the timing of
// the edge-direction search alone).
std::vector<std::array<float, 32>> gHists;
// The derivative planes (gx then gy) of the first recorded iterations,
// kept while gKeepPlanes is set, for the histogram pass timed alone.
std::vector<std::vector<float>> gPlanes;
bool gKeepPlanes = false;
// Ticks per step: 0 patch, 1 smoothing + Sobel, 2 mask + window sums.
uint64_t gTicks[3] = {};

inline uint64_t ticks() {
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

// The counts of one iteration's edge-line mask, from the planes the real
// step has just read (gx, gy) and formed (mag, ux, uy).
void countIteration(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww) {
    const int32_t np = pw * ph;
    qx::target::EdgeMaskSums s{};
    qx::target::edgeMaskSumsAvx512(k, pw, ph, ww, &s);
    gCounts.iterations++;
    gCounts.patchPixels += np;
    if (gKeepPlanes && gPlanes.size() < 4000) {
        std::vector<float> pl(k.gx, k.gx + np);
        pl.insert(pl.end(), k.gy, k.gy + np);
        gPlanes.push_back(std::move(pl));
    }
    // The longest chain of one histogram bin: its element count.
    int32_t perBin[32] = {};
    int32_t bins[64];
    for (int32_t base = 0; base < np; base += 64) {
        const int32_t len = std::min(64, np - base);
        qx::target::gradientBinsAvx512(k.gx + base, k.gy + base, k.mag + base, len, bins);
        for (int32_t j = 0; j < len; ++j)
            if (k.mag[base + j] != 0.0f) perBin[bins[j]]++;
    }
    gCounts.binLongest += *std::max_element(perBin, perBin + 32);
    std::array<float, 32> hist{};
    std::memcpy(hist.data(), s.hist, sizeof s.hist);
    gHists.push_back(hist);
    float e1[2], e2[2];
    if (qx::target::edgeDirections(s.hist, e1, e2) == 0) {
        gCounts.noLines++;
        gCounts.windowAdded += static_cast<int64_t>(2 * ww + 1) * (2 * ww + 1);
        return;
    }
    int64_t n1 = 0, n2 = 0;
    for (int32_t i = 0; i < np; ++i) {
        if (!(k.mag[i] > 0.0001f)) continue;
        n1 += std::fabs(k.ux[i] * e1[0] + k.uy[i] * e1[1]) < 0.25f;
        n2 += std::fabs(k.ux[i] * e2[0] + k.uy[i] * e2[1]) < 0.25f;
    }
    gCounts.tensorPixels += n1 + n2;
    gCounts.tensorLonger += std::max(n1, n2);
    const int32_t nw = 2 * ww + 1;
    for (int32_t j = 0; j < nw; ++j)
        for (int32_t i = 0; i < nw; ++i) gCounts.windowAdded += k.mask[(j + 1) * pw + 1 + i] != 0;
}

}  // namespace

extern "C" {

void __wrap__QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(const uint8_t* img, int32_t step, QXBI_SIZE size, float* pts,
                                                      int32_t n, QXBI_SIZE win, int32_t maxIter, void* scratch,
                                                      float eps) {
    if (gMode == Mode::kRecord && gCalls != nullptr) {
        const size_t bytes = static_cast<size_t>(step) * static_cast<size_t>(size.height);
        std::shared_ptr<const std::vector<uint8_t>> pixels;
        for (const Call& c : *gCalls)
            if (c.pixels->size() == bytes && std::memcmp(c.pixels->data(), img, bytes) == 0) pixels = c.pixels;
        if (!pixels) pixels = std::make_shared<const std::vector<uint8_t>>(img, img + bytes);
        gCalls->push_back(Call{pixels, pixels->data(), step, size, std::vector<float>(pts, pts + 2 * std::max(n, 0)),
                               win, maxIter, eps});
        gCounts.calls++;
        gCounts.points += n;
    }
    __real__QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(img, step, size, pts, n, win, maxIter, scratch, eps);
}

int32_t __wrap__ZN2qx6target12getPatchAvx2EPKhi9QXBI_SIZEPfiiffS4_(const uint8_t* img, int32_t step, QXBI_SIZE size,
                                                                   float* patch, int32_t pw, int32_t ph, float x,
                                                                   float y, float* rowMix) {
    if (gMode != Mode::kTime)
        return __real__ZN2qx6target12getPatchAvx2EPKhi9QXBI_SIZEPfiiffS4_(img, step, size, patch, pw, ph, x, y, rowMix);
    const uint64_t t0 = ticks();
    const int32_t r =
        __real__ZN2qx6target12getPatchAvx2EPKhi9QXBI_SIZEPfiiffS4_(img, step, size, patch, pw, ph, x, y, rowMix);
    gTicks[0] += ticks() - t0;
    return r;
}

void __wrap__ZN2qx6target18patchGradientsAvx2EPKfPfS3_S3_ii(const float* patch, float* smooth, float* gx, float* gy,
                                                            int32_t pw, int32_t ph) {
    if (gMode != Mode::kTime) {
        __real__ZN2qx6target18patchGradientsAvx2EPKfPfS3_S3_ii(patch, smooth, gx, gy, pw, ph);
        return;
    }
    const uint64_t t0 = ticks();
    __real__ZN2qx6target18patchGradientsAvx2EPKfPfS3_S3_ii(patch, smooth, gx, gy, pw, ph);
    gTicks[1] += ticks() - t0;
}

void __wrap__ZN2qx6target24edgeMaskWindowSumsAvx512ERKNS0_12SubpixBlocksEiiiPNS0_10WindowSumsE(const SubpixBlocks& k,
                                                                                               int32_t pw, int32_t ph,
                                                                                               int32_t ww,
                                                                                               WindowSums* sums) {
    if (gMode == Mode::kTime) {
        const uint64_t t0 = ticks();
        __real__ZN2qx6target24edgeMaskWindowSumsAvx512ERKNS0_12SubpixBlocksEiiiPNS0_10WindowSumsE(k, pw, ph, ww, sums);
        gTicks[2] += ticks() - t0;
        return;
    }
    __real__ZN2qx6target24edgeMaskWindowSumsAvx512ERKNS0_12SubpixBlocksEiiiPNS0_10WindowSumsE(k, pw, ph, ww, sums);
    if (gMode == Mode::kRecord) countIteration(k, pw, ph, ww);
}

}  // extern "C"

namespace {

const qxtest::RigImages& Images(int width) { return qxbench::BoardRenders(width); }

const QXBI_CALIBBOARD_CFG kCfg{kCols, kRows, 1, 0, 0, 30, 3, 1, 1, 75, 0, 0, 1, 0, 1, 0, 0};

// One location of image `img` of the set (count: the corners found).
struct Locator {
    explicit Locator(const qxtest::RigImages& set) : set(set), size{set.width, set.height} {
        uint64_t bytes = 0;
        _QXBI_CalibboardLocBufferSize_8u(size, QXBI_SIZE{kCols, kRows}, &bytes);
        scratch.resize(bytes);
        pts.resize(2 * 20000);
        ids.resize(2 * 20000);
    }
    int32_t run(size_t i) {
        int32_t count = 0;
        QXBI_SIZE pat{};
        QXBI_CalibboardLoc_8u_C1R(set.images[i].data(), set.step, QXBI_POINT{0, 0}, size, size, pts.data(), ids.data(),
                                  &count, &pat, &kCfg, scratch.data());
        return count;
    }
    const qxtest::RigImages& set;
    QXBI_SIZE size;
    std::vector<uint8_t> scratch;
    std::vector<float> pts;
    std::vector<int32_t> ids;
};

// The refinement calls of one location per image, and the counts.
struct Recording {
    std::vector<std::vector<Call>> perImage;
    Counts counts;
};

const Recording& Recorded(int width) {
    static Recording small, large;
    Recording& r = width == 640 ? small : large;
    if (r.perImage.empty()) {
        const qxtest::RigImages& set = Images(width);
        Locator loc(set);
        r.perImage.resize(set.images.size());
        gCounts = Counts{};
        for (size_t i = 0; i < set.images.size(); ++i) {
            // The recording run must locate exactly as a plain run does.
            const int32_t plain = loc.run(i);
            const std::vector<float> plainPts(loc.pts.begin(), loc.pts.begin() + 2 * plain);
            gCalls = &r.perImage[i];
            gMode = Mode::kRecord;
            const int32_t rec = loc.run(i);
            gMode = Mode::kOff;
            gCalls = nullptr;
            if (rec != plain || std::memcmp(plainPts.data(), loc.pts.data(), sizeof(float) * 2 * plain) != 0)
                std::fprintf(stderr, "recording changed the location of image %zu\n", i);
        }
        r.counts = gCounts;
    }
    return r;
}

// Replays the recorded refinement calls of image i.
struct Replayer {
    std::vector<uint8_t> scratch;
    std::vector<float> buf;
    Replayer() {
        uint64_t bytes = 0;
        _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{100, 100}, &bytes);
        scratch.resize(bytes + 64);
    }
    void run(const std::vector<Call>& calls) {
        for (const Call& c : calls) {
            buf.assign(c.pts.begin(), c.pts.end());
            __real__QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(c.img, c.step, c.size, buf.data(),
                                                             static_cast<int32_t>(c.pts.size() / 2), c.win, c.maxIter,
                                                             scratch.data(), c.eps);
        }
    }
};

void LocationQx(benchmark::State& state, int width) {
    const qxtest::RigImages& set = Images(width);
    Locator loc(set);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(loc.run(i++ % set.images.size()));
}

void RefineQx(benchmark::State& state, int width) {
    const Recording& r = Recorded(width);
    Replayer rep;
    size_t i = 0;
    for (auto _ : state) rep.run(r.perImage[i++ % r.perImage.size()]);
    const Counts& c = r.counts;
    const double n = static_cast<double>(r.perImage.size());
    state.counters["calls"] = static_cast<double>(c.calls) / n;
    state.counters["points"] = static_cast<double>(c.points) / n;
    state.counters["iters"] = static_cast<double>(c.iterations) / n;
}

#if QX_HAVE_OPENCV
void LocationCv(benchmark::State& state, int width) {
    cv::setNumThreads(1);
    const qxtest::RigImages& set = Images(width);
    size_t i = 0;
    for (auto _ : state) {
        const cv::Mat m(set.height, set.width, CV_8UC1,
                        const_cast<uint8_t*>(set.images[i++ % set.images.size()].data()),
                        static_cast<size_t>(set.step));
        std::vector<cv::Point2f> corners;
        if (cv::findChessboardCorners(m, cv::Size(kCols, kRows), corners,
                                      cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
            cv::cornerSubPix(m, corners, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    }
}

// The same refinement family: OpenCV's cornerSubPix alone on the points it
// found (for scale).
void RefineCv(benchmark::State& state, int width) {
    cv::setNumThreads(1);
    const qxtest::RigImages& set = Images(width);
    std::vector<std::vector<cv::Point2f>> found(set.images.size());
    for (size_t i = 0; i < set.images.size(); ++i) {
        const cv::Mat m(set.height, set.width, CV_8UC1, const_cast<uint8_t*>(set.images[i].data()),
                        static_cast<size_t>(set.step));
        cv::findChessboardCorners(m, cv::Size(kCols, kRows), found[i],
                                  cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
    }
    size_t i = 0;
    for (auto _ : state) {
        const size_t at = i++ % set.images.size();
        const cv::Mat m(set.height, set.width, CV_8UC1, const_cast<uint8_t*>(set.images[at].data()),
                        static_cast<size_t>(set.step));
        std::vector<cv::Point2f> c = found[at];
        if (!c.empty())
            cv::cornerSubPix(m, c, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
        benchmark::DoNotOptimize(c.data());
    }
}
#endif

// Nanoseconds per tick of the time-stamp counter.
double nsPerTick() {
    const auto w0 = std::chrono::steady_clock::now();
    const uint64_t t0 = ticks();
    while (std::chrono::steady_clock::now() - w0 < std::chrono::milliseconds(200)) {
    }
    const uint64_t t1 = ticks();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count();
    return ns / static_cast<double>(t1 - t0);
}

template <class F>
double medianNs(F&& f, int reps = 9) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// ns per element of the building blocks.
struct Blocks {
    double addChain, addFiveChains, sqrt16, div16, maskAdd, atan2Scalar, tick;
};

// Sixteen-lane square roots and divisions of independent vectors (their
// throughput), and one chain of masked sixteen-lane additions (the latency
// of the histogram's chains), over n floats, `reps` times.
__attribute__((target("avx512f"))) void sqrtLanes(const float* v, float* out, int n, int reps) {
    for (int r = 0; r < reps; ++r)
        for (int i = 0; i + 16 <= n; i += 16)
            _mm512_storeu_ps(out + i, _mm512_sqrt_ps(_mm512_add_ps(_mm512_loadu_ps(v + i), _mm512_set1_ps(100.0f))));
}

__attribute__((target("avx512f"))) void divLanes(const float* v, float* out, int n, int reps) {
    for (int r = 0; r < reps; ++r)
        for (int i = 0; i + 16 <= n; i += 16)
            _mm512_storeu_ps(out + i, _mm512_div_ps(_mm512_loadu_ps(v + i), _mm512_set1_ps(3.0f + r)));
}

__attribute__((target("avx512f"))) float maskAddChain(const float* v, int n, int reps) {
    __m512 acc = _mm512_setzero_ps();
    for (int r = 0; r < reps; ++r)
        for (int i = 0; i < n; ++i)
            acc = _mm512_mask_add_ps(acc, static_cast<__mmask16>(1u << (i & 15)), acc, _mm512_set1_ps(v[i]));
    return _mm512_reduce_add_ps(acc);
}

Blocks measureBlocks() {
    Blocks b{};
    constexpr int kN = 1 << 16;
    std::vector<float> v(kN);
    for (int i = 0; i < kN; ++i) v[i] = static_cast<float>(i % 97) * 0.25f - 7.0f;
    volatile float sink = 0;
    // One dependent chain of f32 additions in element order.
    b.addChain = medianNs([&] {
                     float s = 0;
                     for (int r = 0; r < 16; ++r)
                         for (int i = 0; i < kN; ++i) s += v[i];
                     sink = s;
                 }) /
                 (16.0 * kN);
    // Five chains side by side (the window sums): ns per element of each.
    b.addFiveChains = medianNs([&] {
                          float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
                          for (int r = 0; r < 16; ++r)
                              for (int i = 0; i + 5 <= kN; i += 5) {
                                  s0 += v[i];
                                  s1 += v[i + 1];
                                  s2 += v[i + 2];
                                  s3 += v[i + 3];
                                  s4 += v[i + 4];
                              }
                          sink = s0 + s1 + s2 + s3 + s4;
                      }) /
                      (16.0 * (kN / 5));
    std::vector<float> out(kN);
    b.sqrt16 = medianNs([&] { sqrtLanes(v.data(), out.data(), kN, 16); }) / (16.0 * kN);
    b.div16 = medianNs([&] { divLanes(v.data(), out.data(), kN, 16); }) / (16.0 * kN);
    b.maskAdd = medianNs([&] { sink = maskAddChain(v.data(), kN, 16); }) / (16.0 * kN);
    b.atan2Scalar = medianNs([&] {
                        float s = 0;
                        for (int i = 0; i < kN; ++i) s += std::atan2(v[i], v[(i + 7) & (kN - 1)] + 0.5f);
                        sink = s;
                    }) /
                    kN;
    b.tick = nsPerTick();
    return b;
}

void printSteps() {
    const Blocks bl = measureBlocks();
    std::printf(
        "\nbuilding blocks (ns per element, median of 9): dependent f32 add %.3f; five chains side by side "
        "%.3f; sqrt in 16 lanes %.3f; division in 16 lanes %.3f; one step of a masked 16-lane add chain %.3f; "
        "atan2f %.3f; ns/tick %.4f\n",
        bl.addChain, bl.addFiveChains, bl.sqrt16, bl.div16, bl.maskAdd, bl.atan2Scalar, bl.tick);
    for (int w : {640, 1280}) {
        gHists.clear();
        const Recording& r = Recorded(w);
        const Counts& c = r.counts;
        if (!gHists.empty()) {
            // The edge-direction search (smoothing, mode climbs, directions)
            // over the recorded histograms, each once per round.
            volatile float sinkDir = 0;
            const double dirNs = medianNs([&] {
                                     float acc = 0;
                                     for (const auto& h : gHists) {
                                         float d1[2] = {0, 0}, d2[2] = {0, 0};
                                         acc +=
                                             static_cast<float>(qx::target::edgeDirections(h.data(), d1, d2)) + d1[0];
                                     }
                                     sinkDir = acc;
                                 }) /
                                 static_cast<double>(gHists.size());
            std::printf(
                "\n%dx%d: edge-direction search alone (histogram to directions), median of 9 rounds over "
                "%zu recorded histograms: %.1f ns per iteration\n",
                w, w * 3 / 4, gHists.size(), dirNs);
        }
        const double imgs = static_cast<double>(r.perImage.size());
        Replayer rep;
        // Warm, then time the replay of every image with the step timers.
        for (const auto& calls : r.perImage) rep.run(calls);
        std::vector<double> perStep[3], whole;
        for (int rpt = 0; rpt < 5; ++rpt) {
            gTicks[0] = gTicks[1] = gTicks[2] = 0;
            gMode = Mode::kTime;
            const uint64_t t0 = ticks();
            for (const auto& calls : r.perImage) rep.run(calls);
            const uint64_t t1 = ticks();
            gMode = Mode::kOff;
            for (int s = 0; s < 3; ++s) perStep[s].push_back(static_cast<double>(gTicks[s]) * bl.tick / imgs / 1e6);
            whole.push_back(static_cast<double>(t1 - t0) * bl.tick / imgs / 1e6);
        }
        auto med = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double it = static_cast<double>(c.iterations);
        std::printf("\n%dx%d, per image (%zu images): %.1f calls, %.1f points, %.1f iterations (%.2f per point)\n", w,
                    w * 3 / 4, r.perImage.size(), c.calls / imgs, c.points / imgs, it / imgs,
                    it / static_cast<double>(c.points));
        std::printf(
            "per iteration: %.1f patch pixels, %.1f window pixels added (5 sums), %.1f tensor pixels "
            "(longer direction %.1f, 3 sums each), longest histogram bin %.1f, no two lines %.2f%%\n",
            c.patchPixels / it, c.windowAdded / it, c.tensorPixels / it, c.tensorLonger / it, c.binLongest / it,
            100.0 * static_cast<double>(c.noLines) / it);
        const double steps[3] = {med(perStep[0]), med(perStep[1]), med(perStep[2])};
        const double total = med(whole);
        std::printf(
            "timed replay, ms per image (medians of 5, timers included): total %.3f; patch %.3f, smoothing + "
            "Sobel %.3f, mask + window sums %.3f, rest %.3f\n",
            total, steps[0], steps[1], steps[2], total - steps[0] - steps[1] - steps[2]);
        const double ns = 1e-6 * it / imgs;  // ms per image of 1 ns per iteration
        std::printf("per iteration, ns: patch %.0f, smoothing + Sobel %.0f, mask + window sums %.0f\n", steps[0] / ns,
                    steps[1] / ns, steps[2] / ns);
        // The dependent chains the order fixes, one after another within an
        // iteration (the histogram gives the lines, the lines the tensor
        // sums, those the mask, the mask the window sums).
        const double chainAdds = (c.binLongest + c.tensorLonger + c.windowAdded) / it;
        std::printf("ordered-sum chains per iteration: %.1f dependent additions = %.0f ns (%.3f ms per image)\n",
                    chainAdds, chainAdds * bl.addChain, chainAdds * bl.addChain * ns);
        // Per pixel the magnitude's square root and the unit gradient's two
        // divisions, in sixteen lanes at their throughput.
        const double pix = static_cast<double>(c.patchPixels) / it;
        const double divider = pix * (bl.sqrt16 + 2.0 * bl.div16);
        std::printf(
            "square root + 2 divisions per patch pixel: %.0f ns per iteration (%.3f ms per image); bound "
            "max(chains, divider) %.3f ms, sum %.3f ms per image\n",
            divider, divider * ns, std::max(chainAdds * bl.addChain, divider) * ns,
            (chainAdds * bl.addChain + divider) * ns);
    }
}

// The sum over the recorded calls of each call's shortest replay time, per
// image, and a hash of the refined points (FNV-1a over their bits).
void printMinima(int rounds) {
    for (int w : {640, 1280}) {
        const Recording& r = Recorded(w);
        Replayer rep;
        std::vector<float> buf;
        double totalTicks = 0;
        uint64_t hash = 1469598103934665603ull;
        const double tick = measureBlocks().tick;
        for (const auto& calls : r.perImage)
            for (const Call& c : calls) {
                uint64_t best = UINT64_MAX;
                for (int k = 0; k < rounds; ++k) {
                    buf.assign(c.pts.begin(), c.pts.end());
                    const uint64_t t0 = ticks();
                    __real__QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(c.img, c.step, c.size, buf.data(),
                                                                     static_cast<int32_t>(c.pts.size() / 2), c.win,
                                                                     c.maxIter, rep.scratch.data(), c.eps);
                    best = std::min(best, ticks() - t0);
                }
                totalTicks += static_cast<double>(best);
                for (float v : buf) {
                    uint32_t b = 0;
                    std::memcpy(&b, &v, sizeof b);
                    for (int byte = 0; byte < 4; ++byte) hash = (hash ^ ((b >> (8 * byte)) & 0xFFu)) * 1099511628211ull;
                }
            }
        std::printf(
            "%dx%d: refinement per image, sum of per-call minima over %d rounds: %.3f ms; points hash %016llx\n", w,
            w * 3 / 4, rounds, totalTicks * tick / static_cast<double>(r.perImage.size()) / 1e6,
            static_cast<unsigned long long>(hash));
    }
}

// The histogram pass (the first pass of the AVX-512 edge-line mask) alone
// over the derivative planes of the first recorded iterations: each
// iteration's planes are copied into one buffer first, as the refinement
// finds them (just written, in cache), and only the pass is timed. Medians
// and minima over `rounds` rounds of the ticks per iteration, and a hash of
// the histograms' bits.
void printHist(int rounds) {
    const double tick = nsPerTick();
    for (int w : {640, 1280}) {
        gPlanes.clear();
        gKeepPlanes = true;
        const Recording& r = Recorded(w);
        (void)r;
        gKeepPlanes = false;
        if (gPlanes.empty()) {
            std::printf("%dx%d: recorded before, no planes kept\n", w, w * 3 / 4);
            continue;
        }
        size_t maxNp = 0, elements = 0;
        for (const auto& pl : gPlanes) {
            maxNp = std::max(maxNp, pl.size() / 2);
            elements += pl.size() / 2;
        }
        std::vector<float> hot(2 * maxNp + 64), mag(maxNp + 64), ux(maxNp + 64), uy(maxNp + 64);
        uint64_t hash = 1469598103934665603ull;
        auto run = [&](bool hashSums) {
            uint64_t total = 0;
            for (const auto& pl : gPlanes) {
                const int32_t np = static_cast<int32_t>(pl.size() / 2);
                std::memcpy(hot.data(), pl.data(), pl.size() * sizeof(float));
                SubpixBlocks k{};
                k.gx = hot.data();
                k.gy = hot.data() + np;
                k.mag = mag.data();
                k.ux = ux.data();
                k.uy = uy.data();
                float h[32];
                const uint64_t t0 = ticks();
                qx::target::histogramPassAvx512(k, np, h);
                total += ticks() - t0;
                if (!hashSums) continue;
                for (float v : h) {
                    uint32_t bits = 0;
                    std::memcpy(&bits, &v, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
            }
            return static_cast<double>(total);
        };
        run(true);
        std::vector<double> t;
        for (int k = 0; k < rounds; ++k) t.push_back(run(false));
        std::sort(t.begin(), t.end());
        const double n = static_cast<double>(gPlanes.size());
        std::printf(
            "%dx%d: histogram pass alone over %zu recorded iterations (%.1f elements each), per iteration, "
            "median of %d rounds: %.0f ticks = %.0f ns (min %.0f ns); histograms hash %016llx\n",
            w, w * 3 / 4, gPlanes.size(), static_cast<double>(elements) / n, rounds, t[t.size() / 2] / n,
            t[t.size() / 2] / n * tick, t[0] / n * tick, static_cast<unsigned long long>(hash));
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool steps = false;
    int minima = 0;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--steps") == 0) {
            steps = true;
        } else if (std::strcmp(argv[i], "--hist") == 0) {
            int rounds = 15;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) rounds = std::atoi(argv[i + 1]);
            printHist(rounds);
            return 0;
        } else if (std::strcmp(argv[i], "--minima") == 0) {
            minima = 15;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) minima = std::atoi(argv[++i]);
        } else {
            args.push_back(argv[i]);
        }
    }
    if (steps) {
        printSteps();
        return 0;
    }
    if (minima > 0) {
        printMinima(minima);
        return 0;
    }
    int n = static_cast<int>(args.size());
    for (int w : {640, 1280}) {
        const std::string res = std::to_string(w) + "x" + std::to_string(w * 3 / 4);
        benchmark::RegisterBenchmark(("location_" + res + "/qx").c_str(), LocationQx, w)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("refine_" + res + "/qx").c_str(), RefineQx, w)->Unit(benchmark::kMillisecond);
#if QX_HAVE_OPENCV
        benchmark::RegisterBenchmark(("location_" + res + "/cv").c_str(), LocationCv, w)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("refine_" + res + "/cv").c_str(), RefineCv, w)->Unit(benchmark::kMillisecond);
#endif
    }
    return qxbench::runWithRatios(n, args.data());
}
