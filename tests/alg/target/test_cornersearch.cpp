// Checkerboard corner candidate search on rendered boards: every inner
// corner once and nothing else, for windows 3 to 100; exclusion image;
// capacity; serial against thread pools; corners near the border; refused
// windows; the vector ring sums of eight centres against a brute-force sum.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "board_render.h"
#include "cornersearch_rings.h"
#include "homo_test_util.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_cornersearch.h"

namespace {

using namespace qxtest;

struct Found {
    std::vector<float> pts;
    int32_t count = 0;
};

// img is unpadded like the exclusion mask excl (both steps are the width).
Found Search(const Image<uint8_t>& img, const std::vector<uint8_t>& excl, int win, int cap = 10000,
             QXB_THREADPOOL_HANDLE pool = nullptr, int32_t threads = 0, int rwin = -1) {
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(pool, threads, img.size(), &bytes);
    ExactBuffer scratch(bytes);
    Found f;
    f.pts.assign(2 * 10000, -1.0f);
    const QXBI_CHECKERBOARD_LOC_PARAM prm{30, win, rwin < 0 ? win : rwin, cap};
    _QXBI_CheckerboardLocSym_8u_C1R_mt(img.data(), img.step, excl.data(), img.w, img.size(), f.pts.data(), &f.count,
                                       prm, scratch.p, pool, threads);
    return f;
}

struct Board {
    Image<uint8_t> img;  // unpadded
    std::vector<Pt2> truth;
};

Board MakeBoard(int sqX, int sqY, double side, double ox, double oy, double turnDeg, int W, int H, double blur = 0.8) {
    const BoardDesign d = Checkerboard(sqX, sqY, 0.6);
    const double th = turnDeg * 3.14159265358979 / 180;
    const double c = std::cos(th) * side, s = std::sin(th) * side;
    PlacedBoard b{d, {c, -s, ox, s, c, oy, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = blur;
    p.black = 30;
    p.white = 220;
    Board r{Image<uint8_t>(W, H, 0), TruthPoints(b, Camera{})};
    r.img.px = Render({b}, p);
    return r;
}

// Each expected corner found exactly once within tol of truth + 0.5, and
// nothing else found.
void ExpectExactly(const Found& f, const std::vector<Pt2>& expected, const char* what, double tol = 0.5) {
    std::vector<int> hits(expected.size(), 0);
    int stray = 0;
    for (int i = 0; i < f.count; ++i) {
        bool matched = false;
        for (size_t k = 0; k < expected.size(); ++k)
            if (std::hypot(f.pts[2 * i] - (expected[k].x + 0.5), f.pts[2 * i + 1] - (expected[k].y + 0.5)) < tol) {
                ++hits[k];
                matched = true;
            }
        stray += !matched;
    }
    EXPECT_EQ(stray, 0) << what;
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(hits[k], 1) << what << " corner " << k;
}

TEST(CornerSearch, EveryInnerCornerOnceForEachWindow) {
    struct C {
        int win;
        double side;
    } cases[] = {{3, 14}, {5, 16}, {6, 18}, {12, 26}};
    for (const C& c : cases) {
        const Board b = MakeBoard(8, 6, c.side, 40.3, 30.6, 7, 320, 240);
        const std::vector<uint8_t> excl(b.img.px.size(), 0);
        const Found f = Search(b.img, excl, c.win);
        // A refinement half window of 3 leaves no edge pixel outside the
        // radial exclusion (radius 3), so those candidates keep their pixel
        // position (up to one pixel from truth + 0.5).
        ExpectExactly(f, b.truth, ("win " + std::to_string(c.win)).c_str(), c.win == 3 ? 1.5 : 0.5);
    }
    // Window 100: five pyramid levels; squares larger than the 201 x 201
    // refinement window, the board cut by the image.
    const Board big = MakeBoard(3, 3, 150, 95.4, 15.7, 0, 640, 480, 1.0);
    const std::vector<uint8_t> excl(big.img.px.size(), 0);
    ExpectExactly(Search(big.img, excl, 100), big.truth, "win 100");
}

TEST(CornerSearch, ExclusionImageDropsTheMaskedCorner) {
    const Board b = MakeBoard(6, 5, 24, 40.3, 30.6, 0, 240, 200);
    std::vector<uint8_t> excl(b.img.px.size(), 0);
    // Mask a 5 x 5 block around the rounded refined position of corner 3.
    const int cx = static_cast<int>(std::lround(b.truth[3].x + 0.5)),
              cy = static_cast<int>(std::lround(b.truth[3].y + 0.5));
    for (int y = cy - 2; y <= cy + 2; ++y)
        for (int x = cx - 2; x <= cx + 2; ++x) excl[static_cast<size_t>(y) * b.img.w + x] = 1;
    const Found f = Search(b.img, excl, 6);
    std::vector<Pt2> rest = b.truth;
    rest.erase(rest.begin() + 3);
    ExpectExactly(f, rest, "excluded");
}

TEST(CornerSearch, CapacityKeepsTheStrongest) {
    const Board b = MakeBoard(6, 5, 24, 40.3, 30.6, 0, 240, 200);
    const std::vector<uint8_t> excl(b.img.px.size(), 0);
    const Found all = Search(b.img, excl, 6);
    ASSERT_EQ(all.count, static_cast<int32_t>(b.truth.size()));
    const Found few = Search(b.img, excl, 6, 5);
    EXPECT_EQ(few.count, 5);
    for (int i = 0; i < few.count; ++i) {
        bool in = false;
        for (int k = 0; k < all.count; ++k)
            in = in || (few.pts[2 * i] == all.pts[2 * k] && few.pts[2 * i + 1] == all.pts[2 * k + 1]);
        EXPECT_TRUE(in);
    }
}

TEST(CornerSearch, CornersNearTheBorder) {
    // A board cut by the image border: corners within a few pixels of it.
    for (int win : {3, 12}) {
        const Board b = MakeBoard(10, 8, 14, -9.7, -10.2, 0, 120, 100, 0.6);
        const std::vector<uint8_t> excl(b.img.px.size(), 0);
        const Found f = Search(b.img, excl, win);
        std::vector<Pt2> inside;
        for (const Pt2& t : b.truth) {
            const double x = t.x + 0.5, y = t.y + 0.5;
            // Kept when the rounded position lies win pixels inside and the
            // symmetry window sees only the board.
            if (x >= win + 1 && y >= win + 1 && x <= b.img.w - 2 - win && y <= b.img.h - 2 - win) inside.push_back(t);
        }
        for (int i = 0; i < f.count; ++i) {
            EXPECT_GE(f.pts[2 * i], win - 0.5f);
            EXPECT_GE(f.pts[2 * i + 1], win - 0.5f);
        }
        EXPECT_GE(f.count, static_cast<int32_t>(inside.size()) / 2) << win;
    }
}

TEST(CornerSearch, RefusedArgumentsGiveNothing) {
    const Board b = MakeBoard(6, 5, 24, 40.3, 30.6, 0, 240, 200);
    const std::vector<uint8_t> excl(b.img.px.size(), 0);
    EXPECT_EQ(Search(b.img, excl, 2).count, 0);
    EXPECT_EQ(Search(b.img, excl, 101).count, 0);
    EXPECT_EQ(Search(b.img, excl, 6, 10000, nullptr, 0, 0).count, 0);
    EXPECT_EQ(Search(b.img, excl, 6, 10000, nullptr, 0, 101).count, 0);
    // A flat image has no corners.
    const Image<uint8_t> flat(b.img.w, b.img.h, 0, 128);
    EXPECT_EQ(Search(flat, excl, 6).count, 0);
}

// Cumulative sums over rings 1..k around (x, y) of an image with row step
// W, index k: v, v^2, v times the pixel a quarter turn on, v times the pixel
// a half turn on, pixel by pixel over the whole ring.
std::vector<std::array<int64_t, 4>> BruteRings(const std::vector<uint8_t>& img, int W, int x, int y, int R) {
    auto at = [&](int xx, int yy) { return static_cast<int64_t>(img[static_cast<size_t>(yy) * W + xx]); };
    std::vector<std::array<int64_t, 4>> out(R + 1, {0, 0, 0, 0});
    std::array<int64_t, 4> s{0, 0, 0, 0};
    for (int k = 1; k <= R; ++k) {
        for (int dy = -k; dy <= k; ++dy)
            for (int dx = -k; dx <= k; ++dx) {
                if (std::abs(dx) != k && std::abs(dy) != k) continue;
                const int64_t v = at(x + dx, y + dy);
                s[0] += v;
                s[1] += v * v;
                s[2] += v * at(x - dy, y + dx);
                s[3] += v * at(x - dx, y - dy);
            }
        out[k] = s;
    }
    return out;
}

// The AVX2 and AVX-512 ring sums of eight neighbouring centres fill rows
// kLo..R of RingSums8 with the brute-force sums and leave the other rows
// as they were: random bytes, and saturated images (every term at its
// largest) with radii up to 127, where the running 32-bit lane sums must move
// into the 64-bit totals before a lane overflows (rings 1..127 of one
// centre give 2^32 and more). Rings 1..kLo of the AVX-512 form run as one
// square where its pixels fit the lanes (kLo up to 90: 90 saturated at the
// bound, 91 past it), in one of two orders by the parity of kLo. The image
// is exactly as large as the rings of the eight centres, so the sanitizer
// sees reads beyond them.
TEST(CornerSearch, RingSumsOfEightCentresMatchBruteForce) {
    using qx::common::SimdLevel;
    using qx::target::RingSums8;
    struct C {
        int kLo, R;
        bool saturated;
    };
    const C cases[] = {{1, 1, false},    {1, 6, false},    {2, 6, false},   {5, 6, false},   {6, 6, false},
                       {11, 11, false},  {3, 40, false},   {40, 40, false}, {1, 127, false}, {127, 127, false},
                       {127, 127, true}, {100, 127, true}, {1, 127, true},  {88, 92, true},  {90, 90, true},
                       {91, 91, true},   {7, 9, false},    {12, 12, false}, {2, 2, false}};
    constexpr int64_t kUnset = -7;
    std::mt19937 rng(4711);
    auto rs = std::make_unique<RingSums8>();
    for (SimdLevel level : simdLevelsRun({SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        SCOPED_TRACE(simdLevelName(level));
        for (const C& c : cases) {
            SCOPED_TRACE(testing::Message() << "kLo " << c.kLo << " R " << c.R << (c.saturated ? " saturated" : ""));
            const int W = 2 * c.R + 8, H = 2 * c.R + 1;
            std::vector<uint8_t> img(static_cast<size_t>(W) * H, 255);
            if (!c.saturated)
                for (uint8_t& v : img) v = static_cast<uint8_t>(rng() & 0xFF);
            for (int k = 0; k < 128; ++k)
                for (int j = 0; j < 8; ++j) rs->s1[k][j] = rs->s2[k][j] = rs->s90[k][j] = rs->s180[k][j] = kUnset;
            const uint8_t* c0 = img.data() + static_cast<size_t>(c.R) * W + c.R;
            if (level == SimdLevel::kAvx2)
                qx::target::ringSumsInside8Avx2(c0, W, c.kLo, c.R, rs.get());
            else
                qx::target::ringSumsInside8Avx512(c0, W, c.kLo, c.R, rs.get());
            for (int j = 0; j < 8; ++j) {
                const auto want = BruteRings(img, W, c.R + j, c.R, c.R);
                for (int k = 0; k < 128; ++k) {
                    const bool filled = k >= c.kLo && k <= c.R;
                    const std::array<int64_t, 4> got{rs->s1[k][j], rs->s2[k][j], rs->s90[k][j], rs->s180[k][j]};
                    for (int q = 0; q < 4; ++q)
                        ASSERT_EQ(got[q], filled ? want[k][q] : kUnset)
                            << "centre " << j << " ring " << k << " sum " << q;
                }
            }
        }
    }
}

}  // namespace
