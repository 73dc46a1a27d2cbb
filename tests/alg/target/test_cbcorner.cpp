// Checkerboard detection end to end on rendered boards: pattern size, ids
// by the orientation rule applied to the true grid, positions; colour flag;
// crop; multi-board; pools; window list, configuration and checked-wrapper
// tables; grid-ordering helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxb_threadpool.h"
#include "qxbi_cbcorner.h"
#include "qxbi_cbsort.h"
#include "qx_test_simd.h"

namespace {

using namespace qxtest;

// Converts the turn and tilt angles in Place from degrees to radians.
constexpr double kPi = 3.14159265358979323846;

QXBI_CHECKERBOARD_CORNER_CFG Cfg(int cols, int rows, int colour = 0) {
    return QXBI_CHECKERBOARD_CORNER_CFG{cols, rows, 30, 20, 3, 1, 1, 0, colour};
}

// Holds one call's outputs. pattern starts at {-1, -1} so that a case such as NoBoard can show the
// entry itself wrote the zero size.
struct Detect {
    QXB_ALG_STATUS st = 0;
    std::vector<float> pts;
    std::vector<int32_t> ids;
    int32_t count = 0;
    QXBI_SIZE pattern{-1, -1};
};

// Runs the single-board entry on a packed image, with step equal to W. It asks the size query for
// the same pool, allocates exactly that much scratch and returns status, points, ids, count and
// pattern together.
Detect Detector(const std::vector<uint8_t>& img, int W, int H, const QXBI_CHECKERBOARD_CORNER_CFG& cfg,
                QXB_THREADPOOL_HANDLE pool = nullptr, int32_t threads = 0) {
    uint64_t bytes = 0;
    // Without a pool the thread count is passed as 0, so the size fits a single-threaded run.
    EXPECT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(pool, pool ? threads : 0, QXBI_SIZE{W, H}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    Detect d;
    // 20000 values per array leave room for 10000 (x, y) points and 10000 id pairs.
    d.pts.assign(20000, 0);
    d.ids.assign(20000, 0);
    d.st = QXBI_CheckerboardCornerSym_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, d.pts.data(), d.ids.data(), &d.count,
                                             &d.pattern, &cfg, scratch.p, pool, threads);
    return d;
}

// The orientation rule applied to the true grid: ids of the design's inner
// corners (c, r) as the detector must report them (colour flag off).
std::vector<std::array<int, 2>> ExpectedIds(const std::vector<Pt2>& truth, int Nc, int Nr) {
    // The sums give the centroid and the mean y of the top row, bottom row, left column and right
    // column. In image coordinates a smaller mean y means that side lies higher in the picture.
    double cx = 0, cy = 0, top = 0, bottom = 0, left = 0, right = 0;
    // truth is row-major with Nc corners per row, the order TruthPoints must give.
    auto at = [&](int c, int r) { return truth[static_cast<size_t>(r) * Nc + c]; };
    for (int r = 0; r < Nr; ++r)
        for (int c = 0; c < Nc; ++c) {
            const Pt2 p = at(c, r);
            cx += p.x;
            cy += p.y;
            if (r == 0) top += p.y;
            if (r == Nr - 1) bottom += p.y;
            if (c == 0) left += p.y;
            if (c == Nc - 1) right += p.y;
        }
    cx /= Nc * Nr;
    cy /= Nc * Nr;
    // top and bottom average Nc corners each; left and right average Nr corners each.
    top /= Nc;
    bottom /= Nc;
    left /= Nr;
    right /= Nr;
    // The reference side is the higher of the two long sides: the columns when Nr > Nc, the rows
    // when Nc > Nr. A square board picks among all four sides. m is always one of the four means,
    // so the exact == tests below find it.
    double m = Nr > Nc   ? std::min(left, right)
               : Nc > Nr ? std::min(top, bottom)
                         : std::min(std::min(left, right), std::min(top, bottom));
    // In each branch the first id counts along the reference side from P to Q and the second
    // counts away from it. cols becomes Nr when the reference side is a column, because the first
    // id then runs over rows.
    std::vector<std::array<int, 2>> ids;
    int cols = Nc;
    Pt2 P{}, Q{};
    if (left == m) {
        for (int r = 0; r < Nr; ++r)
            for (int c = 0; c < Nc; ++c) ids.push_back({r, c});
        cols = Nr;
        P = at(0, 0);
        Q = at(0, Nr - 1);
    } else if (bottom == m) {
        for (int r = 0; r < Nr; ++r)
            for (int c = 0; c < Nc; ++c) ids.push_back({c, Nr - 1 - r});
        P = at(0, Nr - 1);
        Q = at(Nc - 1, Nr - 1);
    } else if (right == m) {
        for (int r = 0; r < Nr; ++r)
            for (int c = 0; c < Nc; ++c) ids.push_back({r, Nc - 1 - c});
        cols = Nr;
        P = at(Nc - 1, 0);
        Q = at(Nc - 1, Nr - 1);
    } else {
        for (int r = 0; r < Nr; ++r)
            for (int c = 0; c < Nc; ++c) ids.push_back({c, r});
        P = at(0, 0);
        Q = at(Nc - 1, 0);
    }
    // This is the cross product of P and Q about the centroid; when it is negative the first id is
    // mirrored so it counts from Q's end. Example: an unturned landscape board picks top. P
    // top-left at (-a, -b) and Q top-right at (a, -b) from the centroid give ab + ab = 2ab > 0, so
    // the ids stay (c, r).
    if ((P.x - cx) * (Q.y - cy) - (P.y - cy) * (Q.x - cx) < 0)
        for (auto& id : ids) id[0] = cols - 1 - id[0];
    return ids;
}

// Every found point matches one true corner within tol of truth + 0.5 and
// carries its expected id; every true corner is found.
void CheckAgainstTruth(const Detect& d, const std::vector<Pt2>& truth, const std::vector<std::array<int, 2>>& want,
                       double tol, const std::string& what) {
    // A count mismatch stops the check, because the matching below assumes one found point per
    // true corner.
    ASSERT_EQ(d.count, static_cast<int32_t>(truth.size())) << what;
    std::vector<int> hit(truth.size(), 0);
    for (int i = 0; i < d.count; ++i) {
        size_t best = 0;
        double bd = 1e30;
        for (size_t k = 0; k < truth.size(); ++k) {
            // Each found point is matched by brute force to the nearest true corner shifted by 0.5
            // px in x and y. The largest board here has 280 corners.
            const double e = std::hypot(d.pts[2 * i] - (truth[k].x + 0.5), d.pts[2 * i + 1] - (truth[k].y + 0.5));
            if (e < bd) {
                bd = e;
                best = k;
            }
        }
        EXPECT_LT(bd, tol) << what << " point " << i;
        ++hit[best];
        // The id is checked against the nearest corner's expected id, so a point matched to the
        // wrong corner fails here as well as in the distance check.
        EXPECT_EQ(d.ids[2 * i], want[best][0]) << what << " point " << i;
        EXPECT_EQ(d.ids[2 * i + 1], want[best][1]) << what << " point " << i;
    }
    // Each true corner must be nearest to exactly one found point. A count of 0 means the corner
    // was missed; 2 means two points fell on one corner.
    for (int h : hit) EXPECT_EQ(h, 1) << what;
}

// Pins the window list. 640 x 480 with defaults gives five falling sizes 16, 11, 7, 5, 3. minWin
// 100 on a large image gives just 100. minWin 40 gives a rising list ending at 40. winMode 2 gives
// the single size 20. list has room for 25 entries.
TEST(CbCornerWindows, ListsAndConfigurationTable) {
    int32_t list[25];
    QXBI_CHECKERBOARD_CORNER_CFG c = Cfg(9, 6);
    ASSERT_EQ(QXBI_CheckerboardCornerSym_window_list(QXBI_SIZE{640, 480}, &c, list), 5);
    const int32_t a[5] = {16, 11, 7, 5, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i], a[i]);
    c.minWin = 100;
    ASSERT_EQ(QXBI_CheckerboardCornerSym_window_list(QXBI_SIZE{3200, 3000}, &c, list), 1);
    EXPECT_EQ(list[0], 100);
    c.minWin = 40;
    ASSERT_EQ(QXBI_CheckerboardCornerSym_window_list(QXBI_SIZE{640, 480}, &c, list), 4);
    const int32_t b[4] = {16, 24, 36, 40};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i], b[i]);
    c.winMode = 2;
    ASSERT_EQ(QXBI_CheckerboardCornerSym_window_list(QXBI_SIZE{640, 480}, &c, list), 1);
    EXPECT_EQ(list[0], 20);

    // Each field at and beyond its limits; the first bad field wins.
    struct F {
        // field is an int32 offset from cols; lo and hi bound the inclusive accepted range.
        int field, lo, hi;
    } fields[] = {{0, 2, 50}, {1, 2, 50}, {2, 1, 255}, {3, 3, 100}, {4, 3, 100}, {5, 1, 2}, {6, 1, 2}};
    for (const F& f : fields) {
        // A fresh default configuration is built per field, so only the field under test is ever
        // out of range.
        QXBI_CHECKERBOARD_CORNER_CFG g = Cfg(9, 6);
        // Treats the configuration's leading members as consecutive int32 values starting at cols,
        // so index 0 is cols and 1 is rows.
        int32_t* v = &g.cols + f.field;
        for (int val : {f.lo, f.hi}) {
            *v = val;
            EXPECT_EQ(QXBI_CheckerboardCornerSym_check_cfg(&g), 0u) << f.field << "=" << val;
        }
        for (int val : {f.lo - 1, f.hi + 1}) {
            *v = val;
            // One past either end is rejected with the same status the wrapper table expects in
            // its cfg rows.
            EXPECT_EQ(QXBI_CheckerboardCornerSym_check_cfg(&g), 0x10000019u) << f.field << "=" << val;
        }
    }
    QXBI_CHECKERBOARD_CORNER_CFG g = Cfg(9, 6);
    // sortLenient and sortColour take values far outside 0/1 and still pass, so the check does not
    // cover them.
    g.sortLenient = 77;
    g.sortColour = -3;
    EXPECT_EQ(QXBI_CheckerboardCornerSym_check_cfg(&g), 0u);
}

// sqX and sqY count squares, so the board has sqX - 1 by sqY - 1 inner corners. turn and tilt are
// in degrees.
struct Scene {
    int sqX, sqY;
    double turn, tilt, blur, noise;
    int W, H;
};

// Renders a board with the given turn and tilt, centred, filling ~70 %.
PlacedBoard Place(const BoardDesign& d, double turnDeg, double tiltDeg, int W, int H) {
    // ext[0] and ext[2] are used as opposite corners, which gives the board centre and its larger
    // side.
    const std::array<Pt2, 4> ext = d.Extent();
    const double cxb = (ext[0].x + ext[2].x) / 2, cyb = (ext[0].y + ext[2].y) / 2;
    const double size = std::max(ext[2].x - ext[0].x, ext[2].y - ext[0].y);
    const double th = turnDeg * kPi / 180, ti = tiltDeg * kPi / 180;
    std::array<Pt2, 4> img{};
    // At zero tilt the larger side spans 70 % of the shorter image side. For 320 x 240 that is 0.7
    // * 240 = 168 px.
    const double scale = 0.7 * std::min(W, H) / size;
    for (int i = 0; i < 4; ++i) {
        const double x0 = ext[i].x - cxb, y0 = ext[i].y - cyb;
        // Tilts the board about its x axis. Depth grows with y0 sin(tilt) from a distance of three
        // board sizes, and x and y shrink by 3 * size / z. At zero tilt z = 3 * size, so x1 = x0
        // and y1 = y0.
        const double z = 3 * size + y0 * std::sin(ti);
        const double x1 = x0 * 3 * size / z, y1 = y0 * std::cos(ti) * 3 * size / z;
        // Turns the board by th about the image centre. The fixed +0.31 / -0.17 shift keeps the
        // board centre off whole pixels.
        img[i] = {W / 2.0 + scale * (std::cos(th) * x1 - std::sin(th) * y1) + 0.31,
                  H / 2.0 + scale * (std::sin(th) * x1 + std::cos(th) * y1) - 0.17};
    }
    // The homography maps the four design corners to their image points, and every inner corner
    // follows from it.
    return PlacedBoard{d, HomographyFrom4(ext, img)};
}

// Grey levels, gradient and seed are fixed, so a scene renders the same image on every run.
std::vector<uint8_t> Image(const PlacedBoard& b, int W, int H, double blur, double noise, uint32_t seed = 3) {
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = blur;
    p.noise = noise;
    p.seed = seed;
    p.black = 35;
    p.white = 215;
    p.gradX = 0.15;
    return Render({b}, p);
}

TEST(CbCornerDetect, RenderedBoardsGiveTruthAndIds) {
    // The scenes span turns round the full circle and tilts up to 40 degrees. They include a
    // square board (ExpectedIds' four-side case), the smallest 2 x 2 board, a 20 x 14 board at 640
    // x 480 and a portrait 6 x 10 board.
    const Scene scenes[] = {
        {10, 7, 0, 0, 0.7, 0, 320, 240},    {10, 7, 15, 20, 0.8, 2, 320, 240},  {10, 7, 30, 35, 1.0, 3, 320, 240},
        {10, 7, 135, 10, 0.8, 2, 320, 240}, {10, 7, 195, 25, 0.9, 2, 320, 240}, {10, 7, 300, 40, 1.0, 3, 320, 240},
        {9, 9, 45, 15, 0.8, 2, 320, 240},   {9, 9, 120, 30, 0.8, 2, 320, 240},  {3, 3, 20, 10, 0.8, 1, 160, 120},
        {21, 15, 10, 20, 0.8, 2, 640, 480}, {7, 11, 60, 15, 0.8, 2, 320, 240},
    };
    for (const Scene& s : scenes) {
        const BoardDesign design = Checkerboard(s.sqX, s.sqY, 0.8);
        const PlacedBoard b = Place(design, s.turn, s.tilt, s.W, s.H);
        const std::vector<uint8_t> img = Image(b, s.W, s.H, s.blur, s.noise);
        // Inner corners are one fewer than squares each way.
        const int Nc = s.sqX - 1, Nr = s.sqY - 1;
        // The configuration always names the larger count first. The reported pattern is then
        // checked to be landscape as well, whatever way the board lies in the design.
        const Detect d = Detector(img, s.W, s.H, Cfg(std::max(Nc, Nr), std::min(Nc, Nr)));
        const std::string what = std::to_string(Nc) + "x" + std::to_string(Nr) + " turn " + std::to_string(s.turn);
        ASSERT_EQ(d.st, 0u) << what;
        EXPECT_EQ(d.pattern.width, std::max(Nc, Nr)) << what;
        EXPECT_EQ(d.pattern.height, std::min(Nc, Nr)) << what;
        // Truth comes from the placed board and a default camera, in the row-major order
        // ExpectedIds reads.
        const std::vector<Pt2> truth = TruthPoints(b, Camera{});
        CheckAgainstTruth(d, truth, ExpectedIds(truth, Nc, Nr), 0.3, what);
    }
}

// The case generator over its range (turns, tilts to 45 degrees, blur,
// noise, contrast, gradients, lens distortion).
TEST(CbCornerDetect, GeneratedCasesWithDistortion) {
    // These are the case generator's ranges. With distortion on, the tolerance below is 0.35 px
    // rather than the 0.3 used for undistorted scenes.
    CaseRanges r;
    r.width = 320;
    r.height = 240;
    r.maxTilt = 45;
    r.fillMin = 0.6;
    r.fillMax = 0.9;
    r.blurMax = 1.2;
    r.noiseMax = 4;
    r.contrastMin = 60;
    r.distortion = true;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Case c = MakeCase(Checkerboard(10, 7, 0.8), r, seed);
        c.params.supersample = 4;  // the distortion's inverse map is iterative: keep the render cheap
        const std::vector<uint8_t> img = Render({c.board}, c.params);
        const Detect d = Detector(img, r.width, r.height, Cfg(9, 6));
        const std::string what = "seed " + std::to_string(seed) + " turn " + std::to_string(c.turnDeg) + " tilt " +
                                 std::to_string(c.tiltDeg);
        ASSERT_EQ(d.st, 0u) << what;
        EXPECT_EQ(d.pattern.width, 9) << what;
        EXPECT_EQ(d.pattern.height, 6) << what;
        const std::vector<Pt2> truth = TruthPoints(c.board, c.params.camera);
        CheckAgainstTruth(d, truth, ExpectedIds(truth, 9, 6), 0.35, what);
    }
}

// The detector at every SIMD level this CPU has (the median prefilter's SSE
// twin, the search's ring sums, the refinement's edge-line mask) gives the
// plain level's points and ids bit for bit; an odd width and height so the
// vector rows end in tails.
TEST(CbCornerDetect, EverySimdLevelGivesThePlainResult) {
    using qx::common::SimdLevel;
    // Odd sizes leave a partial vector at the end of each row.
    const int W = 321, H = 241;
    const std::vector<uint8_t> img = Image(Place(Checkerboard(10, 7, 0.8), 25, 30, W, H), W, H, 0.9, 3);
    const std::vector<SimdLevel> levels = simdLevelsRun({SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512});
    // The plain result is the reference. It must find all 54 corners of the 9 x 6 board before any
    // level is compared.
    qx::common::setSimdLevelCap(SimdLevel::kPlain);
    const Detect plain = Detector(img, W, H, Cfg(9, 6));
    ASSERT_EQ(plain.st, 0u);
    ASSERT_EQ(plain.count, 54);
    for (SimdLevel level : levels) {
        SCOPED_TRACE(simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        const Detect d = Detector(img, W, H, Cfg(9, 6));
        ASSERT_EQ(d.st, 0u);
        ASSERT_EQ(d.count, plain.count);
        // The bitwise compare covers only the first count points; the rest of each array is left
        // out.
        EXPECT_EQ(0, std::memcmp(d.pts.data(), plain.pts.data(), sizeof(float) * 2 * static_cast<size_t>(d.count)));
        EXPECT_EQ(0, std::memcmp(d.ids.data(), plain.ids.data(), sizeof(int32_t) * 2 * static_cast<size_t>(d.count)));
    }
    // Resets the cap to the highest level listed, so the tests that follow are not left capped at
    // the loop's last level.
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// A board with one row of inner corners: the single form returns it, the
// multi form drops a grid whose members lie on one grid line.
TEST(CbCornerDetect, OneRowIsNotABoardForTheMultiForm) {
    // 7 x 2 squares give one row of 6 inner corners.
    const PlacedBoard b = Place(Checkerboard(7, 2, 0.8), 0, 0, 320, 240);
    const std::vector<uint8_t> img = Image(b, 320, 240, 0.8, 1);
    const Detect one = Detector(img, 320, 240, Cfg(6, 2));
    EXPECT_EQ(one.count, 6);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, QXBI_SIZE{320, 240}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000), counts(15);
    std::vector<QXBI_SIZE> pats(15);
    // nb is both input and output. On entry it is the number of boards the caller has room for; on
    // return it is the number found.
    int32_t nb = 3;
    const QXBI_CHECKERBOARD_CORNER_CFG cfg = Cfg(6, 2);
    // The multi form returns the same status NoBoard gets from a blank image, and reports zero
    // boards.
    EXPECT_EQ(QXBI_CheckerboardCornerSymMul_8u_C1R(img.data(), 320, QXBI_SIZE{320, 240}, pts.data(), ids.data(),
                                                   counts.data(), pats.data(), &nb, &cfg, scratch.p, nullptr, 0),
              0x10000103u);
    EXPECT_EQ(nb, 0);
}

TEST(CbCornerDetect, ColourFlagGivesEachPhysicalCornerOneId) {
    const BoardDesign design = Checkerboard(10, 7, 0.8);
    std::vector<std::array<int, 2>> first;
    for (double turn : {10.0, 190.0}) {
        const PlacedBoard b = Place(design, turn, 15, 320, 240);
        // Colour argument 1, at two turns 180 degrees apart.
        const Detect d = Detector(Image(b, 320, 240, 0.8, 1), 320, 240, Cfg(9, 6, 1));
        ASSERT_EQ(d.count, 54);
        const std::vector<Pt2> truth = TruthPoints(b, Camera{});
        std::vector<std::array<int, 2>> byCorner(truth.size());
        for (int i = 0; i < d.count; ++i) {
            size_t best = 0;
            for (size_t k = 1; k < truth.size(); ++k)
                if (std::hypot(d.pts[2 * i] - truth[k].x, d.pts[2 * i + 1] - truth[k].y) <
                    std::hypot(d.pts[2 * i] - truth[best].x, d.pts[2 * i + 1] - truth[best].y))
                    best = k;
            // byCorner is indexed by physical corner. Comparing the two turns checks that each
            // corner keeps its id when the board is turned half way round.
            byCorner[best] = {d.ids[2 * i], d.ids[2 * i + 1]};
        }
        if (first.empty())
            first = byCorner;
        else
            EXPECT_EQ(byCorner, first);
    }
}

TEST(CbCornerDetect, LargerBoardIsCroppedToTheExpectedOne) {
    // 10 x 7 inner corners, 9 x 6 expected: the fullest 9 x 6 window, ids
    // from (0, 0).
    const PlacedBoard b = Place(Checkerboard(11, 8, 0.8), 5, 10, 320, 240);
    // Output is row-major over the 9 x 6 window, so point i must carry id (i % 9, i / 9).
    const Detect d = Detector(Image(b, 320, 240, 0.8, 1), 320, 240, Cfg(9, 6));
    ASSERT_EQ(d.st, 0u);
    EXPECT_EQ(d.count, 54);
    EXPECT_EQ(d.pattern.width, 9);
    EXPECT_EQ(d.pattern.height, 6);
    for (int i = 0; i < d.count; ++i) {
        EXPECT_EQ(d.ids[2 * i], i % 9);
        EXPECT_EQ(d.ids[2 * i + 1], i / 9);
    }
}

// A board whose white squares carry dense high-contrast marks (one coded
// mark per square, 58 px squares): the window loop finds all 25 corners, the
// confirming pass with half the spacing as its window sees the marks and
// orders only a fragment; the found board stays, in all four drivers.
TEST(CbCornerDetect, ConfirmingPassNeverLosesAFoundBoard) {
    const int W = 480, H = 400;
    const PlacedBoard pb{Checkerboard(6, 6), {58, 0, 60, 4, 58, 50, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.background = 1.0;
    std::vector<uint8_t> img = Render({pb}, p);
    PaintCodedMarks(img, W, H, CodedSquareMarks(pb, {0, 25, 0, 0}), false, 20, 230);
    const std::vector<Pt2> truth = TruthPoints(pb, Camera{});
    const QXBI_CHECKERBOARD_CORNER_CFG cfg = Cfg(5, 5);
    // First, the plain single form must find all 25 corners of the 5 x 5 board with their expected
    // ids.
    CheckAgainstTruth(Detector(img, W, H, cfg), truth, ExpectedIds(truth, 5, 5), 0.3, "one board");
    // The mask is all zero. The mask case in MaskAndSeveralBoards marks excluded columns with 255,
    // so this mask excludes nothing.
    const std::vector<uint8_t> keep(static_cast<size_t>(W) * H, 0);
    uint64_t bytes = 0, mbytes = 0;
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, QXBI_SIZE{W, H}, &bytes), 0u);
    // The masked forms take their own scratch size.
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u_M(nullptr, 0, QXBI_SIZE{W, H}, &mbytes), 0u);
    ExactBuffer scratch(bytes), ms(mbytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000), counts(15);
    std::vector<QXBI_SIZE> pats(15);
    int32_t count = 0;
    QXBI_SIZE pat{};
    ASSERT_EQ(QXBI_CheckerboardCornerSym_8u_C1RM(img.data(), W, keep.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                 &count, &pat, &cfg, ms.p, nullptr, 0),
              0u);
    EXPECT_EQ(count, 25);
    // Runs the multi form unmasked, then masked. Each must return exactly one board of 25 corners
    // out of room for two.
    for (int masked = 0; masked < 2; ++masked) {
        int32_t nb = 2;
        ASSERT_EQ(
            masked ? QXBI_CheckerboardCornerSymMul_8u_C1RM(img.data(), W, keep.data(), W, QXBI_SIZE{W, H}, pts.data(),
                                                           ids.data(), counts.data(), pats.data(), &nb, &cfg, ms.p,
                                                           nullptr, 0)
                   : QXBI_CheckerboardCornerSymMul_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                          counts.data(), pats.data(), &nb, &cfg, scratch.p, nullptr, 0),
            0u);
        ASSERT_EQ(nb, 1) << masked;
        EXPECT_EQ(counts[0], 25) << masked;
    }
}

TEST(CbCornerDetect, NoBoard) {
    // A flat grey image with no corners anywhere.
    const std::vector<uint8_t> flat(320 * 240, 90);
    const Detect none = Detector(flat, 320, 240, Cfg(9, 6));
    EXPECT_EQ(none.st, 0x10000103u);
    EXPECT_EQ(none.count, 0);
    // The entry must write 0 x 0 over Detect's -1 defaults.
    EXPECT_EQ(none.pattern.width, 0);
    EXPECT_EQ(none.pattern.height, 0);
}

TEST(CbCornerDetect, MaskAndSeveralBoards) {
    const int W = 640, H = 480;
    // Three small boards side by side.
    std::vector<PlacedBoard> boards;
    // Fractional x positions put each board at a different sub-pixel phase.
    const double xs[3] = {30.3, 240.6, 450.2};
    // Six by five squares give 5 x 4 = 20 inner corners per board, matching Cfg(5, 4).
    for (double x : xs) boards.push_back(PlacedBoard{Checkerboard(6, 5, 0.8), {22, 0, x, 0, 22, 150.4, 0, 0, 1}});
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    const std::vector<uint8_t> img = Render(boards, p);
    const QXBI_CHECKERBOARD_CORNER_CFG cfg = Cfg(5, 4);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, QXBI_SIZE{W, H}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000), counts(15);
    std::vector<QXBI_SIZE> pats(15);
    // Room for five boards; three are expected.
    int32_t nb = 5;
    ASSERT_EQ(QXBI_CheckerboardCornerSymMul_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                   counts.data(), pats.data(), &nb, &cfg, scratch.p, nullptr, 0),
              0u);
    EXPECT_EQ(nb, 3);
    for (int i = 0; i < nb; ++i) {
        EXPECT_EQ(counts[i], 20);
        EXPECT_EQ(pats[i].width, 5);
        EXPECT_EQ(pats[i].height, 4);
    }
    // 16 boards is rejected with the range status; counts and pats hold only 15 entries.
    nb = 16;
    EXPECT_EQ(QXBI_CheckerboardCornerSymMul_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                   counts.data(), pats.data(), &nb, &cfg, scratch.p, nullptr, 0),
              0x10000019u);
    // Three equal grids, single form: the first discovered (whose root has
    // the highest corner index, the right board in raster order) wins.
    int32_t count1 = 0;
    QXBI_SIZE pat1{};
    ASSERT_EQ(QXBI_CheckerboardCornerSym_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(), &count1, &pat1,
                                                &cfg, scratch.p, nullptr, 0),
              0u);
    EXPECT_EQ(count1, 20);
    // Every point lies right of x 450, which shows the rightmost board was the one returned.
    for (int i = 0; i < count1; ++i) EXPECT_GT(pts[2 * i], 450.0f);
    // The mask form with the middle board masked finds one of the others.
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 0);
    // 255 covers columns 0 to 259. Every point found is expected right of that strip, so a 255
    // pixel is one the search leaves out.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 260; ++x) mask[static_cast<size_t>(y) * W + x] = 255;
    uint64_t mbytes = 0;
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u_M(nullptr, 0, QXBI_SIZE{W, H}, &mbytes), 0u);
    ExactBuffer ms(mbytes);
    int32_t count = 0;
    QXBI_SIZE pat{};
    ASSERT_EQ(QXBI_CheckerboardCornerSym_8u_C1RM(img.data(), W, mask.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                 &count, &pat, &cfg, ms.p, nullptr, 0),
              0u);
    EXPECT_EQ(count, 20);
    for (int i = 0; i < count; ++i) EXPECT_GT(pts[2 * i], 260.0f);
}

// The unmasked forms give the same result whatever the scratch held before:
// their exclusion block is theirs to set, not the caller's.
TEST(CbCornerDetect, UnmaskedFormsIgnoreWhatTheScratchHeld) {
    // The same three-board scene as MaskAndSeveralBoards.
    const int W = 640, H = 480;
    std::vector<PlacedBoard> boards;
    for (double x : {30.3, 240.6, 450.2})
        boards.push_back(PlacedBoard{Checkerboard(6, 5, 0.8), {22, 0, x, 0, 22, 150.4, 0, 0, 1}});
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    const std::vector<uint8_t> img = Render(boards, p);
    const QXBI_CHECKERBOARD_CORNER_CFG cfg = Cfg(5, 4);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, QXBI_SIZE{W, H}, &bytes), 0u);
    struct Run {
        std::vector<float> pts = std::vector<float>(20000);
        std::vector<int32_t> ids = std::vector<int32_t>(20000), counts = std::vector<int32_t>(15);
        std::vector<QXBI_SIZE> pats = std::vector<QXBI_SIZE>(15);
        int32_t boards = 5, count = 0;
        QXBI_SIZE pat{};
        // Statuses start at 1, so a call that never ran cannot pass as success.
        QXB_ALG_STATUS single = 1, multi = 1;
    };
    Run runs[2];
    for (int k = 0; k < 2; ++k) {
        ExactBuffer scratch(bytes);
        Run& r = runs[k];
        // Before each call the scratch is filled with 0 on the first run and 0xFF on the second.
        // Any use of leftover contents would then show as a difference between the runs.
        std::memset(scratch.p, k == 0 ? 0 : 0xFF, bytes);
        r.single = QXBI_CheckerboardCornerSym_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, r.pts.data(), r.ids.data(),
                                                     &r.count, &r.pat, &cfg, scratch.p, nullptr, 0);
        std::memset(scratch.p, k == 0 ? 0 : 0xFF, bytes);
        // The multi form writes from offset 200, past the single form's 40 values (20 points).
        // Both results therefore sit in the same arrays, and the whole-vector compares below cover
        // both.
        r.multi = QXBI_CheckerboardCornerSymMul_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, r.pts.data() + 200,
                                                       r.ids.data() + 200, r.counts.data(), r.pats.data(), &r.boards,
                                                       &cfg, scratch.p, nullptr, 0);
    }
    for (const Run& r : runs) {
        EXPECT_EQ(r.single, 0u);
        EXPECT_EQ(r.count, 20);
        EXPECT_EQ(r.multi, 0u);
        EXPECT_EQ(r.boards, 3);
    }
    EXPECT_EQ(runs[0].pts, runs[1].pts);
    EXPECT_EQ(runs[0].ids, runs[1].ids);
    EXPECT_EQ(runs[0].counts, runs[1].counts);
}

TEST(CbCornerChecked, WrapperOrderTable) {
    std::vector<uint8_t> img(100 * 80, 0);
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    int32_t count = 0;
    QXBI_SIZE pat{};
    QXBI_CHECKERBOARD_CORNER_CFG good = Cfg(9, 6), bad = Cfg(9, 6);
    bad.contrast = 0;
    // An 8-byte local serves as scratch and, cast, as a pool handle. Every row expects a failure
    // status.
    char scratch[8];
    QXB_THREADPOOL_HANDLE fakePool = reinterpret_cast<QXB_THREADPOOL_HANDLE>(scratch);
    struct C {
        const uint8_t* img;
        int32_t step;
        QXBI_SIZE size;
        const QXBI_CHECKERBOARD_CORNER_CFG* cfg;
        void* scratch;
        QXB_THREADPOOL_HANDLE pool;
        int32_t threads;
        // want is the status each row must return. Each row breaks one or two inputs, so which
        // status comes back shows which check runs first.
        uint32_t want;
    } cases[] = {
        {img.data(), 100, {100, 80}, nullptr, scratch, nullptr, 0, 0x10000014u},  // null cfg
        {img.data(), 100, {100, 80}, &good, nullptr, nullptr, 0, 0x10000014u},    // null scratch
        {img.data(), 100, {63, 80}, &bad, scratch, nullptr, 0, 0x10000008u},      // size before cfg
        {img.data(), 100, {40000, 80}, &good, scratch, nullptr, 0, 0x10000008u},  // 16-bit coordinates
        {img.data(), 90, {100, 80}, &bad, scratch, nullptr, 0, 0x10000009u},      // step before cfg
        {img.data(), 100, {100, 80}, &bad, scratch, fakePool, 0, 0x10000019u},    // cfg
        {img.data(), 100, {100, 80}, &good, scratch, fakePool, 0, 0x10000019u},   // pool thread count
        {nullptr, 100, {100, 80}, &good, scratch, nullptr, 0, 0x10000014u},       // image check
    };
    for (const C& c : cases)
        EXPECT_EQ(QXBI_CheckerboardCornerSym_8u_C1R(c.img, c.step, c.size, pts.data(), ids.data(), &count, &pat, c.cfg,
                                                    c.scratch, c.pool, c.threads),
                  c.want);
    uint64_t s = 0;
    // The size query applies the entry's size check, rejects a pool with zero threads with the
    // configuration status, and rejects a null output pointer.
    EXPECT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, QXBI_SIZE{63, 80}, &s), 0x10000008u);
    EXPECT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(fakePool, 0, QXBI_SIZE{100, 80}, &s), 0x10000019u);
    EXPECT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u_M(nullptr, 0, QXBI_SIZE{100, 80}, nullptr), 0x10000014u);
}

TEST(CbSortHelpers, LandscapeTurnRowSortAndRadius) {
    // 4 x 7 ids in row-major order.
    std::vector<float> pts;
    std::vector<int32_t> ids;
    // Point (c, r) lies at position (c, r) with id (c, r), so after the turn a point's position
    // still shows its original id.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 4; ++c) {
            pts.insert(pts.end(), {static_cast<float>(c), static_cast<float>(r)});
            ids.insert(ids.end(), {c, r});
        }
    uint64_t bytes = 0;
    QXBI_CB_long_width_short_height_BufferSize(&bytes, 28);
    ExactBuffer scratch(bytes);
    QXBI_SIZE pat{4, 7};
    // Turns the 4 x 7 portrait result into 7 x 4 landscape in place, rewriting the ids and moving
    // the points with them.
    QXBI_CB_long_width_short_height(pts.data(), ids.data(), &pat, 28, scratch.p);
    EXPECT_EQ(pat.width, 7);
    EXPECT_EQ(pat.height, 4);
    // Sorted by row then column; the point that had id (0, 0) now has (0, 3).
    for (int i = 0; i < 28; ++i) {
        EXPECT_EQ(ids[2 * i], i % 7);
        EXPECT_EQ(ids[2 * i + 1], i / 7);
        // The point that started at the top-left ends with id (0, 3), in the last row of the new
        // 4-row pattern.
        if (pts[2 * i] == 0 && pts[2 * i + 1] == 0) {
            EXPECT_EQ(ids[2 * i], 0);
            EXPECT_EQ(ids[2 * i + 1], 3);
        }
    }
    // Radius outside 1..100: empty result with a failure status.
    uint64_t sb = 0;
    // Sizes the scratch for sorting 4 corners.
    _QXBI_CheckerboardCornerSortBufferSize_8u(4, &sb);
    ExactBuffer ss(sb);
    std::vector<uint8_t> img(64 * 64, 0);
    const float corners[8] = {10, 10, 20, 10, 10, 20, 20, 20};
    float op[8];
    int32_t oi[8];
    // cnt and p2 start non-zero, so the failure visibly clears them.
    uint32_t cnt = 9;
    QXBI_SIZE p2{5, 5};
    QXB_ALG_STATUS st = 0;
    _QXBI_CheckerboardCornerSort_8u_C1R(img.data(), 64, QXBI_SIZE{64, 64}, corners, 4, op, oi, &cnt, &p2, &st,
                                        QXBI_CB_SORT_CFG{101, 2, 2, 0, 0}, ss.p);
    EXPECT_EQ(st, 0x10000000u);
    EXPECT_EQ(cnt, 0u);
    EXPECT_EQ(p2.width, 0);
    // A flat image: no links, so every corner is a grid of its own and the
    // first discovered one (the highest index) is returned alone.
    _QXBI_CheckerboardCornerSort_8u_C1R(img.data(), 64, QXBI_SIZE{64, 64}, corners, 4, op, oi, &cnt, &p2, &st,
                                        QXBI_CB_SORT_CFG{3, 2, 2, 0, 0}, ss.p);
    ASSERT_EQ(cnt, 1u);
    EXPECT_EQ(st, 0u);
    // (20, 20) is the last of the four corners, index 3.
    EXPECT_EQ(op[0], 20.0f);
    EXPECT_EQ(op[1], 20.0f);
    EXPECT_EQ(p2.width, 1);
    float mean = 0;
    // At x 60 a 5 x 5 window reaches column 64 of a 64-wide image, and the mean call is expected
    // to return 0. At x 59 the window ends on column 63, and check_rect returns 1.
    EXPECT_EQ(QXBI_CB_neigb_img_mean(img.data(), 64, QXBI_SIZE{64, 64}, QXBI_POINT{60, 0}, QXBI_SIZE{5, 5}, &mean), 0);
    EXPECT_EQ(QXBI_CB_check_rect(QXBI_SIZE{64, 64}, QXBI_POINT{59, 0}, QXBI_SIZE{5, 5}), 1);
}

}  // namespace
