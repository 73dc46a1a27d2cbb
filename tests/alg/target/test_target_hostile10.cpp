// Hostile callers, tenth part: the edge extractor's hysteresis on long weak
// contours (its work counted, its labels checked against repeated full
// scans); the least-squares homography of exact pairs in units far from 1;
// the board locator's pooled forms from 1 to 8 threads and several
// boards located in several threads at once, against the serial result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "edge_hysteresis.h"
#include "homo_test_util.h"
#include "qx_test_pool.h"
#include "qxb_threadpool.h"
#include "qxbi_calibboard.h"
#include "qxbi_homography.h"

namespace {

// The hysteresis as repeated full scans of the interior: every pixel
// labelled L turns the weak neighbours of its 3 x 3 block into L + 1, then L
// grows by one, until a scan changes nothing.
void growByScans(std::vector<int32_t>& map, int w, int h) {
    for (int32_t L = 2;; ++L) {
        bool changed = false;
        for (int r = 1; r + 1 < h; ++r)
            for (int c = 1; c + 1 < w; ++c) {
                if (map[size_t(r) * w + c] != L) continue;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int32_t& v = map[size_t(r + dy) * w + c + dx];
                        if (v == 1) {
                            v = L + 1;
                            changed = true;
                        }
                    }
            }
        if (!changed) break;
    }
}

// -1 no point, 1 weak and unreached, 2 strong, 3 weak and reached.
int32_t category(int32_t v) { return v > 2 ? 3 : v; }

// A serpentine weak contour filling the interior of a w x h map (every
// other row, joined at alternating ends), strong only at its first pixel,
// plus one isolated weak pixel that no strong pixel reaches.
std::vector<int32_t> serpentine(int w, int h, int* pathLength) {
    std::vector<int32_t> map(size_t(w) * h, -1);
    int n = 0;
    for (int r = 1; r + 1 < h; r += 2) {
        for (int c = 1; c + 1 < w - 2; ++c, ++n) map[size_t(r) * w + c] = 1;
        if (r + 2 < h - 1) {
            const int c = (r / 2) % 2 == 0 ? w - 4 : 1;
            map[size_t(r + 1) * w + c] = 1;
            ++n;
        }
    }
    // The rows are joined by one pixel at alternating ends: one 8-connected
    // path from its first pixel.
    map[size_t(1) * w + 1] = 2;
    map[size_t(h - 2) * w + (w - 2)] = 1;  // isolated (column w - 3 stays empty)
    *pathLength = n;
    return map;
}

// A weak contour grown from one strong end is reached one pixel per full
// scan of the image when the scans are repeated: the work then grows with
// the contour's length times the image size. The hysteresis must stay
// linear in the image size (a few visits per pixel), with the same labels.
TEST(EdgeHysteresis, LongWeakContourInLinearWork) {
    for (int side : {32, 64}) {
        int length = 0;
        std::vector<int32_t> map = serpentine(side, side, &length);
        std::vector<int32_t> truth = map;
        growByScans(truth, side, side);
        std::vector<int32_t> stack(size_t(side) * side, 0);
        const uint64_t work = qx::target::growWeakEdges(map.data(), side, side, stack.data());
        const uint64_t pixels = uint64_t(side) * side;
        EXPECT_LE(work, 12 * pixels) << "side " << side << ", contour of " << length << " pixels";
        int unreached = 0;
        for (size_t i = 0; i < map.size(); ++i) {
            ASSERT_EQ(category(map[i]), category(truth[i])) << "side " << side << ", pixel " << i;
            unreached += map[i] == 1;
        }
        EXPECT_EQ(unreached, 1) << side;  // only the isolated pixel
    }
}

// Random label maps of many sizes and densities (small, thin and wide maps
// included): the same reached and unreached pixels as the repeated scans.
TEST(EdgeHysteresis, SameLabelsAsRepeatedScans) {
    std::mt19937 rng(20261215);
    struct Case {
        int w, h;
        double weak, strong;
    };
    const Case cases[] = {{1, 1, 0.5, 0.1},      {3, 3, 0.6, 0.2},    {4, 7, 0.5, 0.1},      {40, 3, 0.7, 0.05},
                          {3, 40, 0.7, 0.05},    {50, 50, 0.3, 0.01}, {50, 50, 0.55, 0.002}, {97, 61, 0.45, 0.01},
                          {64, 64, 0.9, 0.0005}, {31, 29, 0.2, 0.2}};
    for (const Case& k : cases) {
        for (int rep = 0; rep < 4; ++rep) {
            std::vector<int32_t> map(size_t(k.w) * k.h, -1);
            std::uniform_real_distribution<double> u(0, 1);
            for (int r = 1; r + 1 < k.h; ++r)
                for (int c = 1; c + 1 < k.w; ++c) {
                    const double x = u(rng);
                    map[size_t(r) * k.w + c] = x < k.strong ? 2 : x < k.strong + k.weak ? 1 : -1;
                }
            std::vector<int32_t> truth = map;
            growByScans(truth, k.w, k.h);
            std::vector<int32_t> stack(map.size() + 1, 0);
            qx::target::growWeakEdges(map.data(), k.w, k.h, stack.data());
            const std::string what = std::to_string(k.w) + " x " + std::to_string(k.h) + ", rep " + std::to_string(rep);
            for (size_t i = 0; i < map.size(); ++i)
                ASSERT_EQ(category(map[i]), category(truth[i])) << what << ", pixel " << i;
        }
    }
}

// ---- The board locator's pooled forms ----

using namespace qxtest;

struct BoardScene {
    int W, H;
    QXBI_POINT off;
    QXBI_SIZE region;
    std::vector<uint8_t> img;
    QXBI_CALIBBOARD_CFG cfg;
};

BoardScene boardScene(const BoardDesign& d, int type, int cols, int rows, double turnDeg, double pitch) {
    BoardScene s{360, 300, {9, 13}, {330, 270}, {}, CollectionBoardCfg(cols, rows, type)};
    const double th = turnDeg * 3.14159265358979323846 / 180, c = std::cos(th) * pitch, sn = std::sin(th) * pitch;
    const bool checker = d.kind == BoardDesign::Kind::kCheckerboard;
    const double mx = checker ? d.cols / 2.0 : (d.cols - 1) / 2.0, my = checker ? d.rows / 2.0 : (d.rows - 1) / 2.0;
    const double cx = s.off.x + 165.3, cy = s.off.y + 135.6;
    const PlacedBoard b{d, {c, -sn, cx - (c * mx - sn * my), sn, c, cy - (sn * mx + c * my), 0, 0, 1}};
    RenderParams p;
    p.width = s.W;
    p.height = s.H;
    p.blur = 0.8;
    p.noise = 1;
    p.black = 30;
    p.white = 215;
    s.img = Render({b}, p);
    return s;
}

struct BoardLoc {
    QXB_ALG_STATUS st = 0;
    int32_t count = -1;
    QXBI_SIZE pattern{-1, -1};
    float physical = -1;
    std::vector<float> pts;
    std::vector<int32_t> ids;
};

bool sameLoc(const BoardLoc& a, const BoardLoc& b) {
    return a.st == b.st && a.count == b.count && a.pattern.width == b.pattern.width &&
           a.pattern.height == b.pattern.height && a.physical == b.physical && a.pts == b.pts && a.ids == b.ids;
}

BoardLoc locateBoard(const BoardScene& s, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    uint64_t bytes = 0;
    BoardLoc l;
    l.st = QXBI_CalibboardLocBufferSize_8u_mt(pool, threads, s.region, QXBI_SIZE{s.cfg.cols, s.cfg.rows}, &bytes);
    if (l.st != 0) return l;
    ExactBuffer scratch(bytes);
    l.pts.assign(4000, -7);
    l.ids.assign(4000, -7);
    l.st = _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(s.img.data(), s.W, nullptr, 0, s.off, s.region,
                                                       QXBI_SIZE{s.W, s.H}, l.pts.data(), l.ids.data(), &l.count,
                                                       &l.pattern, &l.physical, &s.cfg, scratch.p, pool, threads);
    return l;
}

std::vector<BoardScene> boardScenes() {
    std::vector<BoardScene> v;
    v.push_back(boardScene(Checkerboard(10, 7, 0.8), 1, 9, 6, 20, 24));
    v.push_back(boardScene(CircleGrid(7, 5, 0.3, false, 1.0), 3, 7, 5, -4, 38));
    v.push_back(boardScene(FramedCircles(7, 7), 5, 9, 6, 0, 24));
    return v;
}

// Pools of 1 to 8 threads give the serial result of every board type.
// (A few counts over 1..8: every count takes a full location.)
TEST(BoardLocPools, OneToEightThreadsGiveTheSerialResult) {
    const std::vector<BoardScene> scenes = boardScenes();
    for (size_t k = 0; k < scenes.size(); ++k) {
        const BoardLoc serial = locateBoard(scenes[k], nullptr, 0);
        ASSERT_EQ(serial.st, 0u) << "scene " << k;
        ASSERT_GT(serial.count, 0) << "scene " << k;
        for (int32_t t : {1, 3, 8}) {
            OwnPool pool(t);
            ASSERT_TRUE(pool.ok);
            EXPECT_TRUE(sameLoc(locateBoard(scenes[k], pool.handle, t), serial)) << "scene " << k << ", " << t;
        }
    }
}

// Several callers at once, each with its own scratch, some with pools of
// their own and some without: every one gets the serial result.
TEST(BoardLocPools, SeveralCallersAtOnce) {
    const std::vector<BoardScene> scenes = boardScenes();
    std::vector<BoardLoc> serial;
    for (const BoardScene& s : scenes) serial.push_back(locateBoard(s, nullptr, 0));
    constexpr int kCallers = 4;
    std::vector<int> mismatches(kCallers, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            const int32_t t = c % 2 == 0 ? 0 : 1 + c % 4;
            OwnPool pool(t > 0 ? t : 1);
            for (size_t k = 0; k < scenes.size(); ++k) {
                const size_t at = (k + c) % scenes.size();
                const BoardLoc l =
                    t > 0 && pool.ok ? locateBoard(scenes[at], pool.handle, t) : locateBoard(scenes[at], nullptr, 0);
                if (!sameLoc(l, serial[at])) ++mismatches[c];
            }
        });
    }
    for (std::thread& th : callers) th.join();
    for (int c = 0; c < kCallers; ++c) EXPECT_EQ(mismatches[c], 0) << "caller " << c;
}

// ---- The least-squares homography in units far from 1 ----

// Exact pairs of a drawn transform, all coordinates in a unit far from 1
// (both sets in the same unit, so the transform in that unit is
// diag(1/u, 1/u, 1) H diag(u, u, 1)): a problem as well posed as in pixels.
// Both fits (f32 and f64) must succeed and reproduce the pairs to f32
// precision, relative to the unit. Sets spread over more than some ten thousand units, or over a
// millionth of one, were refused before.
TEST(HomographyUnits, ExactPairsFarFromUnitScale) {
    const double Ht[9] = {1.1, 0.05, 3.0, -0.04, 0.95, -2.0, 0.001, -0.002, 1};
    const int n = 40;
    std::vector<double> x, y;
    GridPoints(n, 5, 10, &x, &y);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    for (double unit : {1e-12, 1e-9, 1e-6, 1.0, 150.0, 1e3, 1e6, 1e9, 1e12}) {
        std::vector<float> p1(2 * n), p2(2 * n);
        for (int i = 0; i < n; ++i) {
            const double w = Ht[6] * x[i] + Ht[7] * y[i] + Ht[8];
            p1[2 * i] = static_cast<float>(x[i] * unit);
            p1[2 * i + 1] = static_cast<float>(y[i] * unit);
            p2[2 * i] = static_cast<float>((Ht[0] * x[i] + Ht[1] * y[i] + Ht[2]) / w * unit);
            p2[2 * i + 1] = static_cast<float>((Ht[3] * x[i] + Ht[4] * y[i] + Ht[5]) / w * unit);
        }
        float H[9] = {};
        ASSERT_EQ(QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, buf.p), 0u) << "unit " << unit;
        ASSERT_EQ(_QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, buf.p), 1) << "unit " << unit;
        EXPECT_EQ(H[8], 1.0f) << "unit " << unit;
        double worst = 0;
        for (int i = 0; i < n; ++i) {
            const double a = p1[2 * i], b = p1[2 * i + 1];
            const double w = H[6] * a + H[7] * b + H[8];
            const double u = (H[0] * a + H[1] * b + H[2]) / w, v = (H[3] * a + H[4] * b + H[5]) / w;
            worst = std::max(worst, std::hypot(u - p2[2 * i], v - p2[2 * i + 1]) / unit);
        }
        EXPECT_LT(worst, 1e-3) << "unit " << unit;  // a thousandth of a pixel in the drawn scale
        // The double-precision estimate of the same pairs.
        uint64_t bytes64 = 0;
        _QXBI_HomoEstLsBufferSize_64f(n, &bytes64);
        std::vector<double> buf64(bytes64 / 8 + 1);
        double D[9] = {};
        ASSERT_EQ(_QXBI_HomoEstLs_64f(p1.data(), p2.data(), n, D, buf64.data()), 1) << "unit " << unit;
        EXPECT_EQ(D[8], 1.0) << "unit " << unit;
        worst = 0;
        for (int i = 0; i < n; ++i) {
            const double a = p1[2 * i], b = p1[2 * i + 1];
            const double w = D[6] * a + D[7] * b + D[8];
            const double u = (D[0] * a + D[1] * b + D[2]) / w, v = (D[3] * a + D[4] * b + D[5]) / w;
            worst = std::max(worst, std::hypot(u - p2[2 * i], v - p2[2 * i + 1]) / unit);
        }
        EXPECT_LT(worst, 1e-3) << "unit " << unit << " (f64)";
    }
}

}  // namespace
