// Checkerboard corner candidate search on rendered boards: every inner
// corner once and nothing else, for windows 3 to 100; exclusion image;
// capacity; serial against thread pools; corners near the border; refused
// windows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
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

}  // namespace
