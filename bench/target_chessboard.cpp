// Checkerboard detection on a shared rendered set (640 x 480 and 1280 x 960;
// 9 x 6 and 14 x 10 inner corners over the case generator's range),
// single-threaded, against OpenCV's findChessboardCorners + cornerSubPix and
// findChessboardCornersSB. Counters: "rate" detection rate, "rms" RMS error
// to truth on the images found (points matched to the nearest true corner;
// ours shifted back by 0.5 to integer-centre coordinates). Ours with pools of
// 2, 4 and all threads as separate cases.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/board_render.h"
#include "base_ratio.h"
#include "qxb_threadpool.h"
#include "qxbi_cbcorner.h"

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

// A rendered image with its true corners, its size and its inner-corner counts.
struct Item {
    std::vector<uint8_t> img;
    std::vector<Pt2> truth;
    int W, H, cols, rows;
};

// The sets are built lazily and cached in statics: 640 selects the small set and any other width
// the large one.
const std::vector<Item>& Items(int W) {
    static std::vector<Item> small, large;
    std::vector<Item>& v = W == 640 ? small : large;
    if (!v.empty()) return v;
    CaseRanges r;
    r.width = W;
    // A 4:3 image, so 480 or 960 rows.
    r.height = W * 3 / 4;
    r.maxTilt = 50;
    r.fillMin = 0.4;
    r.fillMax = 0.9;
    r.blurMax = 1.5;
    r.noiseMax = 6;
    r.contrastMin = 60;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        // Even seeds use 15 x 11 squares (14 x 10 inner corners) and odd seeds 10 x 7 (9 x 6).
        const bool big = seed % 2 == 0;
        const BoardDesign d = big ? Checkerboard(15, 11, 1.0) : Checkerboard(10, 7, 1.0);
        // Both widths use seeds 1001 to 1008.
        const Case c = MakeCase(d, r, 1000 + seed);
        v.push_back(Item{Render({c.board}, c.params), TruthPoints(c.board, c.params.camera), r.width, r.height,
                         big ? 14 : 9, big ? 10 : 6});
    }
    return v;
}

// A brute-force search for the nearest true corner, so the order of the detected points does not
// matter.
double NearestSq(const std::vector<Pt2>& truth, double x, double y) {
    double b = 1e30;
    for (const Pt2& t : truth) b = std::min(b, (t.x - x) * (t.x - x) + (t.y - y) * (t.y - y));
    return b;
}

void BM_Qx(benchmark::State& state, int W, int threads) {
    const std::vector<Item>& items = Items(W);
    QXB_THREADPOOL_HANDLE pool = nullptr;
    void* mem = nullptr;
    if (threads != 0) {
        uint32_t size = 0, align = 0;
        // A negative count reaches the pool as 0; the registration names that case pool-1.
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads < 0 ? 0 : threads), &size, &align);
        mem = std::aligned_alloc(align, size);
        QXB_THREADPOOL_Create(threads < 0 ? 0 : threads, mem, size, align, &pool);
    }
    uint32_t nt = 0;
    // Without a pool, nt stays 0 and the detector gets a null pool.
    if (pool) QXB_THREADPOOL_GetThreadsCnt(pool, &nt);
    uint64_t bytes = 0;
    QXBI_CheckerboardCornerSymBufferSize_8u(pool, static_cast<int32_t>(nt), QXBI_SIZE{W, W * 3 / 4}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int found = 0;
    double se = 0;
    size_t npts = 0;
    for (auto _ : state) {
        found = 0;
        se = 0;
        npts = 0;
        for (const Item& it : items) {
            const QXBI_CHECKERBOARD_CORNER_CFG cfg{it.cols, it.rows, 30, 20, 3, 1, 1, 0, 1};
            int32_t count = 0;
            QXBI_SIZE pat{};
            const QXB_ALG_STATUS st =
                QXBI_CheckerboardCornerSym_8u_C1R(it.img.data(), it.W, QXBI_SIZE{it.W, it.H}, pts.data(), ids.data(),
                                                  &count, &pat, &cfg, scratch.data(), pool, static_cast<int32_t>(nt));
            // Only complete boards count; partial ones add nothing to the rate or the RMS.
            if (st != 0 || count != it.cols * it.rows) continue;
            ++found;
            // Ours reports pixel-area coordinates: subtracting 0.5 matches the truth's
            // integer-centre convention, e.g. 100.5 becomes 100.0.
            for (int i = 0; i < count; ++i) se += NearestSq(it.truth, pts[2 * i] - 0.5, pts[2 * i + 1] - 0.5);
            npts += static_cast<size_t>(count);
        }
    }
    // The rate's denominator is the eight images of the set.
    state.counters["rate"] = static_cast<double>(found) / items.size();
    // The RMS is taken over all points of the boards found, and is 0 when none was found.
    state.counters["rms"] = npts ? std::sqrt(se / npts) : 0;
    // The pool lives inside mem, so it is destroyed before that memory is freed.
    if (pool) QXB_THREADPOOL_Destroy(pool);
    std::free(mem);
}

#ifdef QX_HAVE_OPENCV
void BM_Cv(benchmark::State& state, int W, bool sb) {
    cv::setNumThreads(1);
    const std::vector<Item>& items = Items(W);
    int found = 0;
    double se = 0;
    size_t npts = 0;
    for (auto _ : state) {
        found = 0;
        se = 0;
        npts = 0;
        for (const Item& it : items) {
            const cv::Mat m(it.H, it.W, CV_8UC1, const_cast<uint8_t*>(it.img.data()));
            std::vector<cv::Point2f> c;
            bool ok = sb ? cv::findChessboardCornersSB(m, cv::Size(it.cols, it.rows), c)
                         : cv::findChessboardCorners(m, cv::Size(it.cols, it.rows), c);
            // Only the classic detector's corners are refined; SB results are used as returned.
            if (ok && !sb)
                cv::cornerSubPix(m, c, cv::Size(5, 5), cv::Size(-1, -1),
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 0.0316));
            if (!ok) continue;
            ++found;
            // OpenCV's points are compared without a shift.
            for (const auto& p : c) se += NearestSq(it.truth, p.x, p.y);
            npts += c.size();
        }
    }
    state.counters["rate"] = static_cast<double>(found) / items.size();
    state.counters["rms"] = npts ? std::sqrt(se / npts) : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // For each width: serial, pools of 2, 4 and all threads, then the two OpenCV peers.
    for (int W : {640, 1280}) {
        const std::string n = "Chessboard/" + std::to_string(W);
        benchmark::RegisterBenchmark((n + "/qx").c_str(), BM_Qx, W, 0)->Unit(benchmark::kMillisecond);
        for (int t : {2, 4, -1})
            benchmark::RegisterBenchmark((n + "_pool" + std::to_string(t) + "/qx").c_str(), BM_Qx, W, t)
                ->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
        benchmark::RegisterBenchmark((n + "/cv").c_str(), BM_Cv, W, false)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((n + "/cvSB").c_str(), BM_Cv, W, true)->Unit(benchmark::kMillisecond);
#endif
    }
    return qxbench::runWithRatios(argc, argv);
}
