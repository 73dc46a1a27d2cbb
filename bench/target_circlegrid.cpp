// Circle-grid location against OpenCV's findCirclesGrid (symmetric grid,
// dark circles) on the same rendered set, single-threaded. Our locator is
// given the region reduced by 1 and by 2 (the reduction is done here, outside
// the timing of the locator only in the sense that it is cheap). Counters:
// "rate" detection rate, "rms" RMS error to the ellipse-centre truth on the
// images found.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "../tests/support/board_render.h"
#include "base_ratio.h"
#include "qxbi_circleboard.h"

// The renderer lives in the test-support library, which the benchmark
// programs do not link: its one source is compiled in here.
#include "../tests/support/board_render.cpp"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

using namespace qxtest;

struct Item {
    std::vector<uint8_t> img;
    std::vector<Pt2> truth;
};

constexpr int kW = 640, kH = 480, kCols = 7, kRows = 5;

const std::vector<Item>& Items() {
    static std::vector<Item> v;
    if (!v.empty()) return v;
    CaseRanges r;
    r.maxTilt = 40;
    r.fillMin = 0.5;
    r.fillMax = 0.9;
    r.blurMax = 1.5;
    r.noiseMax = 5;
    r.contrastMin = 70;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        const Case c = MakeCase(CircleGrid(kCols, kRows, 0.3, false, 1.0), r, 500 + seed);
        v.push_back(Item{Render({c.board}, c.params), EllipseCentres(c.board)});
    }
    return v;
}

double NearestSq(const std::vector<Pt2>& truth, double x, double y) {
    double b = 1e30;
    for (const Pt2& t : truth) b = std::min(b, (t.x - x) * (t.x - x) + (t.y - y) * (t.y - y));
    return b;
}

void BM_Qx(benchmark::State& state, int f) {
    const std::vector<Item>& items = Items();
    uint64_t bytes = 0;
    QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{kW, kH}, QXBI_SIZE{kCols, kRows}, &bytes);
    std::vector<uint8_t> buf(bytes), shrunk(static_cast<size_t>(kW / f) * (kH / f));
    std::vector<QXBI_CIRCLE_GRID_POINT> pts(2500 + 2 * kCols * kRows);
    const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
    int found = 0;
    double se = 0;
    size_t n = 0;
    for (auto _ : state) {
        found = 0;
        se = 0;
        n = 0;
        for (const Item& it : items) {
            const int sw = kW / f, sh = kH / f;
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x)
                    shrunk[static_cast<size_t>(y) * sw + x] = it.img[static_cast<size_t>(y * f) * kW + x * f];
            int32_t count = 0, pat[2];
            const QXB_ALG_STATUS st = QXBI_CircleboardLoc_8u_C1R(shrunk.data(), sw, QXBI_SIZE{sw, sh}, f, it.img.data(),
                                                                 kW, QXBI_SIZE{kW, kH}, pts.data(), &count, pat, &prm,
                                                                 QXBI_SIZE{kCols, kRows}, buf.data());
            if (st != 0 || count != kCols * kRows) continue;
            ++found;
            for (int i = 0; i < count; ++i) se += NearestSq(it.truth, pts[i].x, pts[i].y);
            n += static_cast<size_t>(count);
        }
    }
    state.counters["rate"] = static_cast<double>(found) / items.size();
    state.counters["rms"] = n ? std::sqrt(se / n) : 0;
}

#ifdef QX_HAVE_OPENCV
void BM_Cv(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::vector<Item>& items = Items();
    int found = 0;
    double se = 0;
    size_t n = 0;
    for (auto _ : state) {
        found = 0;
        se = 0;
        n = 0;
        for (const Item& it : items) {
            const cv::Mat m(kH, kW, CV_8UC1, const_cast<uint8_t*>(it.img.data()));
            std::vector<cv::Point2f> c;
            if (!cv::findCirclesGrid(m, cv::Size(kCols, kRows), c, cv::CALIB_CB_SYMMETRIC_GRID)) continue;
            ++found;
            for (const auto& p : c) se += NearestSq(it.truth, p.x, p.y);
            n += c.size();
        }
    }
    state.counters["rate"] = static_cast<double>(found) / items.size();
    state.counters["rms"] = n ? std::sqrt(se / n) : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("CircleGrid/f1/qx", BM_Qx, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CircleGrid/f2/qx", BM_Qx, 2)->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
    benchmark::RegisterBenchmark("CircleGrid/f1/cv", BM_Cv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CircleGrid/f2/cv", BM_Cv)->Unit(benchmark::kMillisecond);
#endif
    return qxbench::runWithRatios(argc, argv);
}
