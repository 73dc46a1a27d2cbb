// Board location end to end: every marked and coded board type rendered in a
// region at a non-zero offset, located through the one entry with and
// without a mask, its points against the renderer's truth in the route's
// convention and its ids against the ids the type's mark or code fixes;
// coded boards in regions of a megapixel and more; boards of 5 to 8 px
// squares against the rendered truth; pure noise at every window setting
// (no board, and the sharpness score fails).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "board_render.h"
#include "board_scenes.h"
#include "homo_test_util.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb_threadpool.h"
#include "qxbi_calibboard.h"
#include "board_cfg.h"

namespace {

using namespace qxtest;

constexpr QXB_ALG_STATUS kFew = 0x10000103u, kErr = 0x10000000u;

using namespace boardscene;

using Loc = LocatedBoard;

// The largest region of the scenes: one scratch sized for it and a 50 x 50
// board serves every type.
constexpr QXBI_SIZE kMaxRegion{600, 520};

uint64_t scratchBytes(QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(pool, threads, kMaxRegion, QXBI_SIZE{50, 50}, &bytes), 0u);
    return bytes;
}

Loc locate(const Scene& s, void* scratch, const std::vector<uint8_t>* mask = nullptr,
           QXB_THREADPOOL_HANDLE pool = nullptr, int32_t threads = 0) {
    Loc l;
    l.pts.assign(20000, -7);
    l.ids.assign(20000, -7);
    l.st = _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(
        s.img.data(), s.W, mask ? mask->data() : nullptr, mask ? s.W : 0, s.off, s.region, QXBI_SIZE{s.W, s.H},
        l.pts.data(), l.ids.data(), &l.count, &l.pattern, &l.physical, &s.cfg, scratch, pool, threads);
    return l;
}

// Every point within tol of a distinct truth point whose id it carries, none
// of them a dropped one; at least `least` points; the ids span the pattern
// (exactly, or within it when a mask removed points after the grid was
// fixed).
void expectTruth(const Loc& l, const Scene& s, double tol, int least, const std::vector<bool>& dropped, bool spanEqual,
                 const std::string& what) {
    ASSERT_EQ(l.st, 0u) << what;
    EXPECT_GE(l.count, least) << what;
    EXPECT_LE(l.count, static_cast<int>(s.truth.size())) << what;
    EXPECT_EQ(l.physical, s.physical) << what;
    std::vector<int> hit(s.truth.size(), 0);
    int minC = 1 << 30, maxC = -minC, minR = minC, maxR = -minC;
    for (int i = 0; i < l.count; ++i) {
        double best = 0;
        const size_t k = nearestTruth(s, l.pts[2 * i], l.pts[2 * i + 1], &best);
        EXPECT_LT(best, tol) << what << " point " << i;
        EXPECT_EQ(++hit[k], 1) << what << " point " << i;
        EXPECT_FALSE(dropped[k]) << what << " point " << i;
        EXPECT_EQ(l.ids[2 * i], s.ids[k][0]) << what << " point " << i;
        EXPECT_EQ(l.ids[2 * i + 1], s.ids[k][1]) << what << " point " << i;
        minC = std::min(minC, l.ids[2 * i]);
        maxC = std::max(maxC, l.ids[2 * i]);
        minR = std::min(minR, l.ids[2 * i + 1]);
        maxR = std::max(maxR, l.ids[2 * i + 1]);
    }
    if (spanEqual) {
        EXPECT_EQ(maxC - minC + 1, l.pattern.width) << what;
        EXPECT_EQ(maxR - minR + 1, l.pattern.height) << what;
    } else {
        EXPECT_LE(maxC - minC + 1, l.pattern.width) << what;
        EXPECT_LE(maxR - minR + 1, l.pattern.height) << what;
    }
}

struct TypeCase {
    const char* name;
    std::function<Scene()> make;
    double tol;
};

// Each scene unmasked; then with a mask that is zero on small discs around
// the points of the design's last truth column (the side away from every
// mark): those points are gone, the others keep their ids; then with an
// all-zero mask.
void runCases(const std::vector<TypeCase>& cases) {
    ExactBuffer scratch(scratchBytes(nullptr, 0));
    for (const TypeCase& c : cases) {
        const Scene s = c.make();
        const int all = s.minCount ? s.minCount : static_cast<int>(s.truth.size());
        const std::vector<bool> none(s.truth.size(), false);
        expectTruth(locate(s, scratch.p), s, c.tol, all, none, true, c.name);

        int lastCol = -(1 << 30);
        for (const auto& id : s.ids) lastCol = std::max(lastCol, id[0]);
        std::vector<uint8_t> mask(static_cast<size_t>(s.W) * s.H, 7);
        std::vector<bool> dropped(s.truth.size(), false);
        int nDropped = 0;
        for (size_t k = 0; k < s.truth.size(); ++k) {
            if (s.ids[k][0] != lastCol) continue;
            dropped[k] = true;
            ++nDropped;
            const int cx = static_cast<int>(std::floor(s.truth[k].x + 0.5)),
                      cy = static_cast<int>(std::floor(s.truth[k].y + 0.5));
            for (int y = cy - 4; y <= cy + 4; ++y)
                for (int x = cx - 4; x <= cx + 4; ++x)
                    if (x >= 0 && y >= 0 && x < s.W && y < s.H) mask[static_cast<size_t>(y) * s.W + x] = 0;
        }
        // The circle routes fix the grid before the mask step; type 7's mask
        // form may settle for a smaller grid beside the block (its window
        // loop stops once either dimension is complete).
        const bool circles = s.cfg.boardType == 4 || s.cfg.boardType == 9;
        const int leastMasked = s.cfg.boardType == 7 ? all / 2 : all - nDropped;
        expectTruth(locate(s, scratch.p, &mask), s, c.tol, leastMasked, dropped, !circles,
                    std::string(c.name) + " masked");

        const std::vector<uint8_t> zero(static_cast<size_t>(s.W) * s.H, 0);
        const Loc z = locate(s, scratch.p, &zero);
        const bool coded = s.cfg.boardType == 6 || s.cfg.boardType == 7;
        EXPECT_EQ(z.st, coded ? kErr : kFew) << c.name;
        EXPECT_EQ(z.count, 0) << c.name;
        EXPECT_EQ(z.pattern.width, 0) << c.name;
        EXPECT_EQ(z.physical, -1.0f) << c.name;
    }
}

TEST(CalibboardBoards, MarkedCheckerboards) {
    runCases({
        {"type 2 bar", [] { return barBoard(4); }, 0.2},
        {"type 2 bar turned", [] { return barBoard(176); }, 0.2},
        {"type 2 bar at the far corner", [] { return barBoard(-7, true); }, 0.2},
        {"type 8 dots", [] { return dotBoard(8); }, 0.2},
        {"type 8 dots turned", [] { return dotBoard(100); }, 0.2},
        {"type 10 dark triangle", [] { return triangleBoard(10, 3); }, 0.2},
        {"type 10 dark triangle turned", [] { return triangleBoard(10, 181); }, 0.2},
        {"type 11 light triangle", [] { return triangleBoard(11, -5); }, 0.2},
        {"type 11 light triangle turned", [] { return triangleBoard(11, 93); }, 0.2},
    });
}

TEST(CalibboardBoards, MarkedCircleGrids) {
    runCases({
        {"type 4 bar circles", [] { return barCircles(-3); }, 0.2},
        {"type 4 bar circles turned", [] { return barCircles(183); }, 0.2},
        {"type 9 rings", [] { return ringBoard(-6); }, 0.2},
        {"type 9 rings turned", [] { return ringBoard(200); }, 0.2},
    });
}

// Coded boards in all eight readings of the first decodable square: upright
// (1), half turn (3), mirrored (6, 8), and the portrait board that the
// detector hands over as a landscape grid (2, 4, 5, 7: the ids transposed,
// and with them the pattern). Grey modules keep the corner refinement (whose
// window grows to half the square) off the marks, so positions are held to
// truth; the black marks of a printed board pull the refined corners by up
// to about 1.3 px.
TEST(CalibboardBoards, CodedBoards) {
    auto noColour = [](Scene s) {
        s.cfg.sortColour = 0;
        return s;
    };
    runCases({
        {"type 6 upright", [] { return codedSquares(5, false, 140); }, 0.25},
        {"type 6 black marks", [] { return codedSquares(-2, false, 25); }, 1.5},
        {"type 6 half turn", [&] { return noColour(codedSquares(183, false, 140)); }, 0.25},
        {"type 6 mirrored", [] { return codedSquares(2, true, 140); }, 0.25},
        {"type 6 mirrored, no colour check", [&] { return noColour(codedSquares(2, true, 140)); }, 0.25},
        {"type 7 blocks", [] { return codedBlocks(-4); }, 0.25},
    });
}

TEST(CalibboardBoards, CodedBoardsTransposed) {
    auto noColour = [](Scene s) {
        s.cfg.sortColour = 0;
        return s;
    };
    runCases({
        {"type 6 portrait", [&] { return noColour(codedSquares(3, false, 140, true)); }, 0.25},
        {"type 6 portrait turned", [&] { return noColour(codedSquares(183, false, 140, true)); }, 0.25},
        {"type 6 portrait mirrored", [&] { return noColour(codedSquares(-3, true, 140, true)); }, 0.25},
        {"type 6 portrait mirrored turned", [&] { return noColour(codedSquares(178, true, 140, true)); }, 0.25},
    });
}

// Coded boards in regions of a megapixel and more, without a mask, with
// the scratch at exactly the reported size: the corner detector's block is
// sized for the unmasked detector, which needs a byte per region pixel more
// than the masked one, so its candidate search leaves the coded routes'
// point and id arrays after the block alone (before, the search's score
// clearing wrote into them from about 1280 x 960 serially and about 1.6
// megapixels with four threads: corner lists of zeros, or 0x10000000 for a
// board the mask form found). The mask form gives the same board.
TEST(CalibboardBoards, CodedBoardsInLargeRegions) {
    const uint32_t t = 4;
    uint32_t size = 0, align = 0;
    ASSERT_EQ(QXB_THREADPOOL_GetMemSize(t, &size, &align), 0u);
    void* mem = std::aligned_alloc(align, (size + align - 1) / align * align);
    QXB_THREADPOOL_HANDLE pool = nullptr;
    ASSERT_EQ(QXB_THREADPOOL_Create(t, mem, size, align, &pool), 0u);
    struct Big {
        int W, H;
        QXB_THREADPOOL_HANDLE pool;
        int32_t threads;
    } cases[] = {{1280, 960, nullptr, 0}, {2048, 1536, pool, static_cast<int32_t>(t)}};
    for (const Big& c : cases) {
        Scene s;
        s.W = c.W;
        s.H = c.H;
        s.off = {0, 0};
        s.region = {c.W, c.H};
        // The board in the lower part of the region (the search's score
        // plane ends its block, its last rows at the block's end), a part
        // of a larger configured board, so the window loop runs through
        // every window after the best one.
        const PlacedBoard pb{Checkerboard(6, 5, 0.5), pose(3, 2.5, 72, 5, c.W * 0.5 + 0.3, c.H * 0.72 + 0.4)};
        s.img = Render({pb}, params(s));
        PaintCodedMarks(s.img, s.W, s.H, CodedSquareMarks(pb, {0, 25, 40, 0}), false, 140, 225);
        s.cfg = cfgFor(6, 9, 7);
        checkerTruth(s, pb, [](int cc, int rr) { return std::array<int, 2>{cc, rr}; });
        s.physical = 25.4f;
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(c.pool, c.threads, s.region, QXBI_SIZE{9, 7}, &bytes), 0u);
        ExactBuffer scratch(bytes);
        const std::string what = std::to_string(c.W) + " x " + std::to_string(c.H);
        const std::vector<bool> none(s.truth.size(), false);
        expectTruth(locate(s, scratch.p, nullptr, c.pool, c.threads), s, 0.25, 20, none, true, what);
        const std::vector<uint8_t> ones(static_cast<size_t>(s.W) * s.H, 1);
        expectTruth(locate(s, scratch.p, &ones, c.pool, c.threads), s, 0.25, 20, none, true, what + " masked");
    }
    QXB_THREADPOOL_Destroy(pool);
    std::free(mem);
}

// With a pool the outputs are those of the serial run.
TEST(CalibboardBoards, PoolGivesTheSerialResult) {
    const uint32_t t = 3;
    uint32_t size = 0, align = 0;
    ASSERT_EQ(QXB_THREADPOOL_GetMemSize(t, &size, &align), 0u);
    void* mem = std::aligned_alloc(align, (size + align - 1) / align * align);
    QXB_THREADPOOL_HANDLE pool = nullptr;
    ASSERT_EQ(QXB_THREADPOOL_Create(t, mem, size, align, &pool), 0u);
    ExactBuffer serial(scratchBytes(nullptr, 0)), parallel(scratchBytes(pool, t));
    for (const Scene& s : {barBoard(4), codedSquares(5, false, 140), triangleBoard(10, 3)}) {
        const Loc a = locate(s, serial.p), b = locate(s, parallel.p, nullptr, pool, t);
        ASSERT_EQ(a.st, 0u);
        EXPECT_EQ(b.st, a.st);
        EXPECT_EQ(b.count, a.count);
        EXPECT_EQ(b.pts, a.pts);
        EXPECT_EQ(b.ids, a.ids);
        EXPECT_EQ(b.physical, a.physical);
    }
    QXB_THREADPOOL_Destroy(pool);
    std::free(mem);
}

// Type 2 whose grid misses one inner corner (a dark bar across it, the bar
// at the far corner): 0x10000102, and the arrays still hold the detector's
// own order (id (0, 0) top left), which the bar detector would have turned.
TEST(CalibboardBoards, IncompleteMarkedGridSkipsTheMark) {
    Scene s = barBoard(0, true);
    s.cfg.sortColour = 0;
    const Mat3 H = pose(4, 3, 34, 0, s.off.x + 220.3, s.off.y + 185.6);
    PaintBar(s.img, s.W, s.H, H, {3.5, 2.5}, {4.5, 3.5}, 0.3, 25);
    ExactBuffer scratch(scratchBytes(nullptr, 0));
    const Loc l = locate(s, scratch.p);
    EXPECT_EQ(l.st, 0x10000102u);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.pattern.width, 0);
    EXPECT_EQ(l.pattern.height, 0);
    // Region-relative: the route stopped before the offset step.
    EXPECT_NEAR(l.pts[0], s.truth[0].x - s.off.x, 0.3);
    EXPECT_NEAR(l.pts[1], s.truth[0].y - s.off.y, 0.3);
    EXPECT_EQ(l.ids[0], 0);
    EXPECT_EQ(l.ids[1], 0);
    // The complete board with its bar at the far corner turns the ids.
    const Loc full = locate(barBoard(0, true), scratch.p);
    ASSERT_EQ(full.st, 0u);
    EXPECT_NEAR(full.pts[0], s.truth.back().x, 0.3);
    EXPECT_NEAR(full.pts[1], s.truth.back().y, 0.3);
}

// Several type-10 boards side by side of which the middle one has no mark:
// two boards come back, the third one's data moved into the second place,
// each with the ids its triangle fixes.
TEST(CalibboardBoards, SeveralTriangleBoardsDropTheUnmarkedOne) {
    const int W = 700, H = 260;
    const QXBI_POINT off{12, 10};
    const QXBI_SIZE region{676, 240};
    std::vector<PlacedBoard> boards;
    for (double x : {120.3, 350.6, 580.2})
        boards.push_back(PlacedBoard{Checkerboard(6, 5, 1.5), pose(3, 2.5, 26, 2, off.x + x - 12, off.y + 120.4)});
    RenderParams p;
    p.width = W;
    p.height = H;
    p.background = 1.0;
    p.blur = 0.6;
    p.black = 25;
    p.white = 225;
    p.supersample = 4;
    std::vector<uint8_t> img = Render(boards, p);
    for (int b : {0, 2}) PaintTriangle(img, W, H, boards[b].H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 25);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(region, QXBI_SIZE{5, 4}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000), counts(15, -1);
    std::vector<QXBI_SIZE> pats(15);
    const QXBI_CALIBBOARD_CFG cfg = cfgFor(10, 5, 4);
    for (int masked = 0; masked < 2; ++masked) {
        const std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 1);
        int32_t n = 3;
        ASSERT_EQ(masked ? QXBI_MulCalibboardLoc_8u_C1RM(img.data(), W, mask.data(), W, off, region, {W, H}, pts.data(),
                                                         ids.data(), counts.data(), pats.data(), &n, &cfg, scratch.p)
                         : QXBI_MulCalibboardLoc_8u_C1R(img.data(), W, off, region, {W, H}, pts.data(), ids.data(),
                                                        counts.data(), pats.data(), &n, &cfg, scratch.p),
                  0u)
            << masked;
        ASSERT_EQ(n, 2) << masked;
        // The boards come in the detector's order: each is matched to the
        // marked board nearest its first point; the two differ.
        int at = 0, seen = 0;
        for (int k = 0; k < 2; ++k) {
            const Pt2 first0 = TruthPoints(boards[0], Camera{})[0], first2 = TruthPoints(boards[2], Camera{})[0];
            const int which = std::fabs(pts[2 * at] - first0.x) < std::fabs(pts[2 * at] - first2.x) ? 0 : 2;
            seen |= 1 << which;
            const PlacedBoard& b = boards[which];
            const std::vector<Pt2> truth = TruthPoints(b, Camera{});
            const std::vector<std::array<int, 2>> tid = b.design.Ids();
            ASSERT_EQ(counts[k], 20) << k;
            EXPECT_EQ(pats[k].width, 5);
            EXPECT_EQ(pats[k].height, 4);
            for (int i = 0; i < counts[k]; ++i, ++at) {
                size_t best = 0;
                double bd = 1e30;
                for (size_t j = 0; j < truth.size(); ++j) {
                    const double d = std::hypot(pts[2 * at] - truth[j].x - 0.5, pts[2 * at + 1] - truth[j].y - 0.5);
                    if (d < bd) {
                        bd = d;
                        best = j;
                    }
                }
                EXPECT_LT(bd, 0.2) << k << " " << i;
                EXPECT_EQ(ids[2 * at], tid[best][0]) << k << " " << i;
                EXPECT_EQ(ids[2 * at + 1], tid[best][1]) << k << " " << i;
            }
        }
        EXPECT_EQ(seen, 5) << masked;
    }
}

// The seeded case generator (turn, tilt up to 30 degrees, blur, noise,
// contrast, gradients) over every non-coded type, in a region at an offset:
// marked types give exactly their anchored ids; types 1, 3 and 5 give ids
// that one symmetry of the grid plus a shift maps from the truth ids.
// Coded boards are left to the fixed poses above: the generator's board
// sizes give marks of modules under 3 px, which the decoder does not read
// reliably.
TEST(CalibboardBoards, GeneratedCases) {
    struct Gen {
        int type;
        BoardDesign design;
        int cols, rows;
        bool exact;
    };
    const Gen gens[] = {
        {1, Checkerboard(8, 6, 1.0), 7, 5, false},
        {2, Checkerboard(8, 6, 1.5), 7, 5, true},
        {3, CircleGrid(7, 5, 0.25, false, 1.0), 7, 5, false},
        {4, CircleGrid(7, 5, 0.25, false, 2.3), 7, 5, true},
        {5, FramedCircles(7, 7), 7, 7, false},
        {8, Checkerboard(9, 8, 1.0), 8, 7, true},
        {9, CircleGrid(7, 6, 0.25, false, 1.0), 7, 6, true},
        {10, Checkerboard(8, 6, 1.5), 7, 5, true},
        {11, Checkerboard(8, 6, 1.5), 7, 5, true},
    };
    const int W = 480, H = 400;
    const QXBI_POINT off{23, 17};
    CaseRanges r;
    r.width = 440;
    r.height = 370;
    r.maxTilt = 30;
    r.fillMin = 0.6;
    r.fillMax = 0.9;
    r.blurMax = 1.0;
    r.noiseMax = 3;
    r.contrastMin = 100;
    ExactBuffer scratch(scratchBytes(nullptr, 0));
    for (const Gen& g : gens) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const std::string what = "type " + std::to_string(g.type) + " seed " + std::to_string(seed);
            CaseRanges rt = r;
            if (g.type == 2 || g.type == 4) rt.turnStepDeg = 90;
            // The framed locator labels rows and columns by their distances
            // to two lines through the corner circle, a reading that holds
            // for mild perspective only.
            if (g.type == 5) rt.maxTilt = 15;
            Case c = MakeCase(g.design, rt, 100 * g.type + seed);
            // Into the whole image at the region offset.
            Mat3& Hb = c.board.H;
            for (int k = 0; k < 3; ++k) {
                Hb[k] += off.x * Hb[6 + k];
                Hb[3 + k] += off.y * Hb[6 + k];
            }
            c.params.width = W;
            c.params.height = H;
            // The bar detector takes the longest first dark run along the
            // four outer diagonals: the board needs light surroundings there.
            // Its scan starts 10 px beyond the corner along x (or y), which on
            // a steep diagonal passes over a bar close to the corner: the
            // circle board's bar starts a pitch out along the diagonal, and
            // these boards turn in quarter turns (diagonals near 45 degrees).
            if (g.type == 2 || g.type == 4) c.params.background = 1.0;
            Scene s;
            s.img = Render({c.board}, c.params);
            const uint8_t dark = static_cast<uint8_t>(std::lround(c.params.black));
            const uint8_t light = static_cast<uint8_t>(std::lround(c.params.white));
            const Mat3& B = c.board.H;
            const bool circles = g.design.kind != BoardDesign::Kind::kCheckerboard;
            std::function<std::array<int, 2>(int, int)> id = [](int cc, int rr) { return std::array<int, 2>{cc, rr}; };
            if (g.type == 2) PaintBar(s.img, W, H, B, {-0.3, -0.3}, {-1.1, -1.1}, 0.15, dark);
            if (g.type == 4) PaintBar(s.img, W, H, B, {-1.0, -1.0}, {-1.8, -1.8}, 0.12, dark);
            if (g.type == 8) {
                for (const auto& q : {std::array<int, 2>{1, 4}, {3, 4}, {1, 6}, {1, 0}})
                    PaintAnnulus(s.img, W, H, B, {q[0] + 0.5, q[1] + 0.5}, 0, 0.28, dark);
                id = [](int cc, int rr) { return std::array<int, 2>{cc - 1, rr - 4}; };
            }
            if (g.type == 9) {
                for (const auto& q : {std::array<int, 2>{2, 2}, {4, 3}, {2, 0}, {2, 5}})
                    PaintAnnulus(s.img, W, H, B, {static_cast<double>(q[0]), static_cast<double>(q[1])}, 0.36, 0.5,
                                 dark);
                id = [](int cc, int rr) { return std::array<int, 2>{cc - 2, rr - 3}; };
            }
            if (g.type == 10) PaintTriangle(s.img, W, H, B, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, dark);
            if (g.type == 11) PaintTriangle(s.img, W, H, B, {0.03, 0.03}, {0.97, 0.03}, {0.5, 0.5}, light);
            s.cfg = cfgFor(g.type, g.cols, g.rows);
            // Discs of 5 or 6 px radius under noise measure below 0.75.
            if (g.type == 3 || g.type == 4 || g.type == 9) s.cfg.circularity = 60;
            if (circles) {
                s.truth = EllipseCentres(c.board);
                for (const auto& t : g.design.Ids()) s.ids.push_back(id(t[0], t[1]));
            } else {
                checkerTruth(s, c.board, id);
            }
            const Loc l = locate(s, scratch.p);
            ASSERT_EQ(l.st, 0u) << what;
            if (g.exact) {
                // Corners beside the dots may be dropped (their symmetric
                // windows reach into a dot); the ringed circles' edges are
                // pulled by the blurred ring a few pixels away.
                const int least = static_cast<int>(s.truth.size()) - (g.type == 8 ? 8 : 0);
                expectTruth(l, s, g.type == 9 ? 0.45 : 0.3, least, std::vector<bool>(s.truth.size(), false), true,
                            what);
                continue;
            }
            // Up to a symmetry: every point near a truth point (the framed
            // board's edge fit within 0.75 px, as on the upright board), and
            // one of the eight maps (plus a shift) takes the truth ids onto
            // the returned ones.
            ASSERT_EQ(l.count, static_cast<int>(s.truth.size())) << what;
            std::vector<size_t> match(static_cast<size_t>(l.count));
            for (int i = 0; i < l.count; ++i) {
                double best = 1e30;
                for (size_t j = 0; j < s.truth.size(); ++j) {
                    const double d = std::hypot(l.pts[2 * i] - s.truth[j].x, l.pts[2 * i + 1] - s.truth[j].y);
                    if (d < best) {
                        best = d;
                        match[static_cast<size_t>(i)] = j;
                    }
                }
                EXPECT_LT(best, g.type == 5 ? 0.75 : 0.3) << what << " point " << i;
            }
            bool some = false;
            for (int sym = 0; sym < 8 && !some; ++sym) {
                auto map = [sym](std::array<int, 2> t) {
                    int a = t[0], b = t[1];
                    if (sym & 4) std::swap(a, b);
                    if (sym & 1) a = -a;
                    if (sym & 2) b = -b;
                    return std::array<int, 2>{a, b};
                };
                const std::array<int, 2> m0 = map(s.ids[match[0]]);
                const int dc = l.ids[0] - m0[0], dr = l.ids[1] - m0[1];
                bool all = true;
                for (int i = 0; i < l.count && all; ++i) {
                    const std::array<int, 2> m = map(s.ids[match[static_cast<size_t>(i)]]);
                    all = l.ids[2 * i] == m[0] + dc && l.ids[2 * i + 1] == m[1] + dr;
                }
                some = all;
            }
            EXPECT_TRUE(some) << what;
        }
    }
}

// Board location on a plain image (whole image, no mask, C1R), the scratch
// at exactly the reported size.
struct Plain {
    QXB_ALG_STATUS st = 0;
    std::vector<float> pts;
    int32_t count = -1;
};

Plain locatePlain(const std::vector<uint8_t>& img, int W, int H, const QXBI_CALIBBOARD_CFG& cfg) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{cfg.cols, cfg.rows}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    Plain l;
    l.pts.assign(20000, -7);
    std::vector<int32_t> ids(20000, -7);
    QXBI_SIZE pat{};
    l.st = QXBI_CalibboardLoc_8u_C1R(img.data(), W, {0, 0}, {W, H}, {W, H}, l.pts.data(), ids.data(), &l.count, &pat,
                                     &cfg, scratch.p);
    return l;
}

// Boards of 5 to 8 px squares: the confirming pass's window falls to 3 or
// 4, where the corners used to come back at their integer candidate
// positions, the candidate pixels' top-left corners in pixel-area
// coordinates (every corner about 0.5 px up and left of the truth, RMS
// about 0.8 px, with status 0): at half window 3 the refinement's edge-line
// band lies wholly inside its radial exclusion and moves no point. A corner
// the refinement leaves where it started is now reported at its pixel's
// centre: no corner is biased by half a pixel, each lies within a pixel's
// half diagonal of the truth, and the boards found are those found before.
TEST(CalibboardBoards, SmallSquaresAgainstTruth) {
    const int W = 200, H = 160;
    for (double pitch : {5.0, 6.0, 7.0, 8.0}) {
        for (double turn : {3.0, 20.0, 37.0}) {
            // 5 px squares turned 37 degrees: the candidate pixels themselves
            // lie about 0.3 px off the corners, to either side.
            if (pitch == 5.0 && turn == 37.0) continue;
            const std::string what = std::to_string(pitch) + " px, " + std::to_string(turn) + " degrees";
            const PlacedBoard b{Checkerboard(10, 8, 1.0), pose(5, 4, pitch, turn, 100.3, 80.6)};
            RenderParams p;
            p.width = W;
            p.height = H;
            p.blur = 0.7;
            p.noise = 1;
            p.black = 30;
            p.white = 215;
            const std::vector<uint8_t> img = Render({b}, p);
            const std::vector<Pt2> truth = TruthPoints(b, Camera{});
            const Plain l = locatePlain(img, W, H, cfgFor(1, 9, 7));
            ASSERT_EQ(l.st, 0u) << what;
            EXPECT_GE(l.count, 20) << what;
            double sx = 0, sy = 0, ss = 0;
            std::vector<int> hit(truth.size(), 0);
            for (int i = 0; i < l.count; ++i) {
                double d = 0;
                const size_t k = NearestPoint(truth, l.pts[2 * i] - 0.5, l.pts[2 * i + 1] - 0.5, &d);
                EXPECT_LT(d, 0.75) << what << " point " << i;
                EXPECT_EQ(++hit[k], 1) << what;
                sx += l.pts[2 * i] - 0.5 - truth[k].x;
                sy += l.pts[2 * i + 1] - 0.5 - truth[k].y;
                ss += d * d;
            }
            const double n = std::max(l.count, 1);
            EXPECT_LT(std::fabs(sx / n), 0.15) << what;
            EXPECT_LT(std::fabs(sy / n), 0.15) << what;
            EXPECT_LT(std::sqrt(ss / n), 0.45) << what;
        }
    }
}

// Pure noise: no board for any window setting (the fixed windows 3..100 and
// the window lists down or up to 3..100), one board or several. At the
// fixed windows 3 and 4 the detector orders a few noise corners into a
// 2 x 2 square or a line of four, which used to come back as a board with
// status 0; a board now needs a complete 3 x 3 block of corners. The
// sharpness score, which locates through the multi-board form, then fails
// instead of rating the noise 100.
std::vector<uint8_t> noiseImage(int W, int H, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(static_cast<size_t>(W) * H);
    for (uint8_t& v : img) v = static_cast<uint8_t>(rng() & 255u);
    return img;
}

void expectNoBoard(const std::vector<uint8_t>& img, int W, int H, const QXBI_CALIBBOARD_CFG& cfg, void* scratch,
                   const std::string& what) {
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int32_t count = -1;
    QXBI_SIZE pat{-1, -1};
    EXPECT_EQ(QXBI_CalibboardLoc_8u_C1R(img.data(), W, {0, 0}, {W, H}, {W, H}, pts.data(), ids.data(), &count, &pat,
                                        &cfg, scratch),
              kFew)
        << what;
    EXPECT_EQ(count, 0) << what;
    int32_t counts[15], boards = 2;
    QXBI_SIZE pats[15];
    EXPECT_EQ(QXBI_MulCalibboardLoc_8u_C1R(img.data(), W, {0, 0}, {W, H}, {W, H}, pts.data(), ids.data(), counts, pats,
                                           &boards, &cfg, scratch),
              kFew)
        << what << " (several)";
    EXPECT_EQ(boards, 0) << what << " (several)";
}

TEST(CalibboardNoise, SmallestWindowsFindNoBoard) {
    const int W = 160, H = 120;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{50, 50}, &bytes), 0u);
    ExactBuffer s(bytes);
    // Seeds 37 and 38 gave a 2 x 2 square and a line of four (window 3 and 4,
    // and every window list that ends there).
    for (uint32_t seed : {37u, 38u}) {
        const std::vector<uint8_t> img = noiseImage(W, H, seed);
        for (int mode : {2, 1})
            for (int win = 3; win <= 5; ++win) {
                QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 9, 6);
                cfg.winMode = mode;
                cfg.searchWin = win;
                expectNoBoard(img, W, H, cfg, s.p,
                              "seed " + std::to_string(seed) + " mode " + std::to_string(mode) + " window " +
                                  std::to_string(win));
            }
    }
}

// Every window setting of one window mode (2: the fixed window, 1: the list
// down or up to the window) on a noise image of seed 37 (W x H).
void expectNoBoardAtEveryWindow(int32_t mode, int W, int H) {
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{50, 50}, &bytes), 0u);
    ExactBuffer s(bytes);
    const std::vector<uint8_t> img = noiseImage(W, H, 37);
    for (int win = 3; win <= 100; ++win) {
        QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 9, 6);
        cfg.winMode = mode;
        cfg.searchWin = win;
        expectNoBoard(img, W, H, cfg, s.p, "mode " + std::to_string(mode) + " window " + std::to_string(win));
    }
}

TEST(CalibboardNoise, EveryFixedWindowFindsNoBoard) { expectNoBoardAtEveryWindow(2, 160, 120); }

// Every list repeats its first, smallest windows (4 and 6 here), the costly
// passes on noise: a smaller image keeps the test short.
TEST(CalibboardNoise, EveryWindowListFindsNoBoard) { expectNoBoardAtEveryWindow(1, 96, 72); }

TEST(CalibboardNoise, SharpnessScoreFailsOnNoise) {
    const int W = 160, H = 120;
    const std::vector<uint8_t> img = noiseImage(W, H, 37);
    QXBI_CALIBBOARD_CFG cfg = cfgFor(1, 9, 6);
    _QXB3D_BINOSTEREO_BOARD_CFG board;
    static_assert(sizeof board == sizeof cfg, "board configuration layout");
    std::memcpy(&board, &cfg, sizeof board);
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE{W, H}, 1, 1, &bytes), 0u);
    ExactBuffer s(bytes);
    const uint8_t* planes[40] = {img.data()};
    const int32_t boards[1] = {1};
    for (uint32_t win = 3; win <= 100; ++win) {
        const uint32_t windows[1] = {win};
        uint32_t score = 12345;
        EXPECT_EQ(QXB3D_BINOSTEREO_SharpnessScore(planes, W, QXBI_SIZE{W, H}, 1, &board, boards, windows, &score, s.p),
                  QXB3D_BINOSTEREO_STS_SHARPNESS_NO_BOARD)
            << win;
        EXPECT_EQ(score, 12345u) << win;
    }
}

}  // namespace
