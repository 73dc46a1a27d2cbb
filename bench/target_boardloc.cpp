// Board location through the one entry (QXBI_CalibboardLoc_8u_C1R) on a
// shared rendered set: type 1 (9 x 6 and 14 x 10 inner corners) and type 3
// (7 x 5 circles, dark and light), 640 x 480 images with the region inset by
// 8 pixels, single-threaded, against OpenCV's findChessboardCorners +
// cornerSubPix, findChessboardCornersSB and findCirclesGrid on the same
// regions. Counters: "rate" detection rate, "rms" RMS error to truth on the
// images found (points matched to the nearest true point; the checkerboard
// type's pixel-area points shifted back by 0.5). The type-1 entry with pools
// of 2, 4 and all threads as separate cases. BoardLocMul6Pool*: six 9 x 6
// boards in one 1280 x 960 image through the multi-board entry, serial and
// on pools of 1, 2 and 4 (measured on an 8-core machine shared with other
// jobs, the best of ten repetitions: 70 ms serial, 49 ms with 2 threads,
// 38 ms with 4). The pool serves the candidate search (ring test, ring sums
// and scores, suppression tests, carrying marks; its order-dependent
// clearing is replayed on the calling thread), the sub-pixel refinement,
// and the grid ordering's per-corner steps (window statistics, neighbour
// search) and the finishing of each board; the calling thread keeps the
// search's order-dependent steps and the ordering's pruning, closure test
// and labelling. The pool's workers are pinned to every CPU when it is
// made: taskset confines the calling thread only.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/board_render.h"
#include "base_ratio.h"
#include "qxb_threadpool.h"
#include "qxbi_calibboard.h"

// The renderer lives in the test-support library, which the benchmark
// programs do not link: its one source is compiled in here.
#include "../tests/support/board_render.cpp"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace qxtest;

constexpr int kW = 640, kH = 480, kInset = 8;
constexpr QXBI_SIZE kRegion{kW - 2 * kInset, kH - 2 * kInset};

struct Item {
    std::vector<uint8_t> img;
    std::vector<Pt2> truth;
    int cols, rows;
};

// kind 0: checkerboards; 1: dark circles; 2: light circles.
const std::vector<Item>& items(int kind) {
    static std::vector<Item> sets[3];
    std::vector<Item>& v = sets[kind];
    if (!v.empty()) return v;
    CaseRanges r;
    r.maxTilt = kind == 0 ? 50 : 40;
    r.fillMin = 0.4;
    r.fillMax = 0.85;
    r.blurMax = 1.5;
    r.noiseMax = kind == 0 ? 6 : 5;
    r.contrastMin = 60;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        if (kind == 0) {
            const bool big = seed % 2 == 0;
            const Case c = MakeCase(big ? Checkerboard(15, 11, 1.0) : Checkerboard(10, 7, 1.0), r, 2000 + seed);
            v.push_back(
                Item{Render({c.board}, c.params), TruthPoints(c.board, c.params.camera), big ? 14 : 9, big ? 10 : 6});
        } else {
            Case c = MakeCase(CircleGrid(7, 5, 0.3, kind == 2, 1.0), r, 3000 + seed);
            if (kind == 2) c.params.background = 0.1;
            v.push_back(Item{Render({c.board}, c.params), EllipseCentres(c.board), 7, 5});
        }
    }
    return v;
}

double nearestSq(const std::vector<Pt2>& truth, double x, double y) {
    double b = 1e30;
    for (const Pt2& t : truth) b = std::min(b, (t.x - x) * (t.x - x) + (t.y - y) * (t.y - y));
    return b;
}

QXBI_CALIBBOARD_CFG cfgFor(int type, int cols, int rows, int polarity) {
    QXBI_CALIBBOARD_CFG c{};
    c.cols = cols;
    c.rows = rows;
    c.boardType = type;
    c.contrast = 30;
    c.searchWin = 3;
    c.winMode = 1;
    c.prefilter = 1;
    c.circularity = 60;
    c.shrink = 1;
    c.polarity = polarity;
    c.sortColour = 1;
    return c;
}

void BM_Qx(benchmark::State& state, int kind, int threads) {
    const std::vector<Item>& set = items(kind);
    QXB_THREADPOOL_HANDLE pool = nullptr;
    void* mem = nullptr;
    if (threads != 0) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads < 0 ? 0 : threads), &size, &align);
        mem = std::aligned_alloc(align, size);
        QXB_THREADPOOL_Create(threads < 0 ? 0 : threads, mem, size, align, &pool);
    }
    uint32_t nt = 0;
    if (pool) QXB_THREADPOOL_GetThreadsCnt(pool, &nt);
    uint64_t bytes = 0;
    QXBI_CalibboardLocBufferSize_8u_mt(pool, static_cast<int32_t>(nt), kRegion, QXBI_SIZE{50, 50}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    const double shift = kind == 0 ? 0.5 : 0.0;
    int found = 0;
    double se = 0;
    size_t npts = 0;
    for (auto _ : state) {
        found = 0;
        se = 0;
        npts = 0;
        for (const Item& it : set) {
            const QXBI_CALIBBOARD_CFG cfg = cfgFor(kind == 0 ? 1 : 3, it.cols, it.rows, kind == 2 ? 2 : 1);
            int32_t count = 0;
            QXBI_SIZE pat{};
            const QXB_ALG_STATUS st = QXBI_CalibboardLoc_8u_C1R_mt(
                it.img.data(), kW, QXBI_POINT{kInset, kInset}, kRegion, QXBI_SIZE{kW, kH}, pts.data(), ids.data(),
                &count, &pat, &cfg, scratch.data(), pool, static_cast<int32_t>(nt));
            if (st != 0 || count != it.cols * it.rows) continue;
            ++found;
            for (int i = 0; i < count; ++i) se += nearestSq(it.truth, pts[2 * i] - shift, pts[2 * i + 1] - shift);
            npts += static_cast<size_t>(count);
        }
    }
    state.counters["rate"] = static_cast<double>(found) / set.size();
    state.counters["rms"] = npts ? std::sqrt(se / npts) : 0;
    if (pool) QXB_THREADPOOL_Destroy(pool);
    std::free(mem);
}

// Several boards in one 1280 x 960 image: a 3 x 2 array of 9 x 6-corner
// checkerboards located with the multi-board entry, serially and on pools.
void BM_QxMul(benchmark::State& state, int threads) {
    constexpr int W = 1280, H = 960;
    static const std::vector<uint8_t> img = [] {
        std::vector<PlacedBoard> boards;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                boards.push_back(
                    PlacedBoard{Checkerboard(10, 7, 1.0), {32, 0, 60.3 + 410 * c, 0, 32, 120.6 + 430 * r, 0, 0, 1}});
        RenderParams p;
        p.width = W;
        p.height = H;
        p.blur = 0.8;
        p.noise = 2;
        p.black = 30;
        p.white = 215;
        return Render(boards, p);
    }();
    QXB_THREADPOOL_HANDLE pool = nullptr;
    void* mem = nullptr;
    if (threads != 0) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size, &align);
        mem = std::aligned_alloc(align, size);
        QXB_THREADPOOL_Create(threads, mem, size, align, &pool);
    }
    uint32_t nt = 0;
    if (pool) QXB_THREADPOOL_GetThreadsCnt(pool, &nt);
    const QXBI_SIZE region{W, H};
    uint64_t bytes = 0;
    QXBI_CalibboardLocBufferSize_8u_mt(pool, static_cast<int32_t>(nt), region, QXBI_SIZE{50, 50}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int32_t counts[15];
    QXBI_SIZE pats[15];
    int32_t n = 0;
    const QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 9, 6, 1);
    for (auto _ : state) {
        n = 6;
        QXBI_MulCalibboardLoc_8u_C1R_mt(img.data(), W, QXBI_POINT{0, 0}, region, region, pts.data(), ids.data(), counts,
                                        pats, &n, &cfg, scratch.data(), pool, static_cast<int32_t>(nt));
    }
    state.counters["boards"] = n;
    if (pool) QXB_THREADPOOL_Destroy(pool);
    std::free(mem);
}

#ifdef QX_HAVE_OPENCV
// peer 0: findChessboardCorners + cornerSubPix; 1: findChessboardCornersSB;
// 2: findCirclesGrid (light circles handed over inverted).
void BM_Cv(benchmark::State& state, int kind, int peer) {
    cv::setNumThreads(1);
    const std::vector<Item>& set = items(kind);
    int found = 0;
    double se = 0;
    size_t npts = 0;
    for (auto _ : state) {
        found = 0;
        se = 0;
        npts = 0;
        for (const Item& it : set) {
            const cv::Mat full(kH, kW, CV_8UC1, const_cast<uint8_t*>(it.img.data()));
            cv::Mat m = full(cv::Rect(kInset, kInset, kRegion.width, kRegion.height));
            if (kind == 2) m = 255 - m;
            std::vector<cv::Point2f> c;
            const cv::Size pat(it.cols, it.rows);
            bool ok = false;
            if (peer == 0) {
                ok = cv::findChessboardCorners(m, pat, c);
                if (ok)
                    cv::cornerSubPix(m, c, cv::Size(5, 5), cv::Size(-1, -1),
                                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 0.0316));
            } else if (peer == 1) {
                ok = cv::findChessboardCornersSB(m, pat, c);
            } else {
                ok = cv::findCirclesGrid(m, pat, c, cv::CALIB_CB_SYMMETRIC_GRID);
            }
            if (!ok) continue;
            ++found;
            for (const auto& p : c) se += nearestSq(it.truth, p.x + kInset, p.y + kInset);
            npts += c.size();
        }
    }
    state.counters["rate"] = static_cast<double>(found) / set.size();
    state.counters["rms"] = npts ? std::sqrt(se / npts) : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BoardLocType1/qx", BM_Qx, 0, 0)->Unit(benchmark::kMillisecond);
    for (int t : {2, 4, -1})
        benchmark::RegisterBenchmark(("BoardLocType1Pool" + std::to_string(t) + "/qx").c_str(), BM_Qx, 0, t)
            ->Unit(benchmark::kMillisecond);
    for (int t : {0, 1, 2, 4})
        benchmark::RegisterBenchmark(("BoardLocMul6Pool" + std::to_string(t) + "/qx").c_str(), BM_QxMul, t)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BoardLocType3Dark/qx", BM_Qx, 1, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BoardLocType3Light/qx", BM_Qx, 2, 0)->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
    benchmark::RegisterBenchmark("BoardLocType1/cv", BM_Cv, 0, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BoardLocType1/cvSB", BM_Cv, 0, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BoardLocType3Dark/cv", BM_Cv, 1, 2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BoardLocType3Light/cv", BM_Cv, 2, 2)->Unit(benchmark::kMillisecond);
#endif
    return qxbench::runWithRatios(argc, argv);
}
