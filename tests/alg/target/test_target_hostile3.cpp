// Hostile callers, third part: labellings checked against the render's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_cbcorner.h"
#include "qxbi_halcircle.h"
#include "qxbi_orientmark.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;

// True when one of the eight lattice symmetries plus a shift maps every
// reported id onto the true id of the truth point the reported point lies
// on (within tol pixels); a point on no truth point fails.
bool LatticeConsistent(const std::vector<std::array<int, 2>>& got, const std::vector<Pt2>& pts,
                       const std::vector<Pt2>& truth, const std::vector<std::array<int, 2>>& truthIds, double tol,
                       std::string* why) {
    std::vector<std::array<int, 2>> want(got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        double d = 0;
        const size_t k = NearestPoint(truth, pts[i].x, pts[i].y, &d);
        if (d > tol) {
            *why = "point " + std::to_string(i) + " id " + std::to_string(got[i][0]) + "," + std::to_string(got[i][1]) +
                   " lies " + std::to_string(d) + " px from its truth point";
            return false;
        }
        want[i] = truthIds[k];
    }
    if (got.empty()) return true;
    static const int S[8][4] = {{1, 0, 0, 1},  {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, 1, 0},
                                {1, 0, 0, -1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, -1, 0}};
    for (const auto& s : S) {
        const int tx = want[0][0] - (s[0] * got[0][0] + s[1] * got[0][1]);
        const int ty = want[0][1] - (s[2] * got[0][0] + s[3] * got[0][1]);
        bool ok = true;
        for (size_t i = 0; i < got.size() && ok; ++i) {
            ok = want[i][0] == tx + s[0] * got[i][0] + s[1] * got[i][1] &&
                 want[i][1] == ty + s[2] * got[i][0] + s[3] * got[i][1];
        }
        if (ok) return true;
    }
    *why = "ids are no lattice symmetry of the truth";
    return false;
}

// Generated scenes of a cut checkerboard (part of the board outside the
// image): the detector returns the visible part with its own pattern size;
// every point lies on a true corner and the ids are the true ids up to a
// lattice symmetry and a shift. Corners too near the border for the
// refinement window keep their coarse position (within 3 px).
TEST(TargetHostile3, CutCheckerboardsKeepLatticeLabels) {
    CaseRanges r;
    r.width = 320;
    r.height = 240;
    r.maxTilt = 50;
    r.fillMin = 0.5;
    r.fillMax = 0.95;
    r.cut = true;
    int found = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        Case c = MakeCase(Checkerboard(10, 7, 0.8), r, seed);
        c.params.supersample = 4;
        const std::vector<uint8_t> img = Render({c.board}, c.params);
        const int W = r.width, H = r.height;
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, QXBI_SIZE{W, H}, &bytes), 0u);
        ExactBuffer scratch(bytes);
        std::vector<float> pts(20000);
        std::vector<int32_t> ids(20000);
        int32_t count = 0;
        QXBI_SIZE pat{-1, -1};
        const QXBI_CHECKERBOARD_CORNER_CFG cfg{9, 6, 30, 20, 3, 1, 1, 0, 0};
        if (QXBI_CheckerboardCornerSym_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(), &count, &pat,
                                              &cfg, scratch.p, nullptr, 0) != 0)
            continue;
        ++found;
        EXPECT_LE(pat.width, 9) << seed;
        EXPECT_LE(pat.height, 6) << seed;
        std::vector<std::array<int, 2>> got;
        std::vector<Pt2> p;
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(ids[2 * i] >= 0 && ids[2 * i] < pat.width && ids[2 * i + 1] >= 0 && ids[2 * i + 1] < pat.height)
                << seed;
            got.push_back({ids[2 * i], ids[2 * i + 1]});
            // Pixel-area coordinates: the centre of pixel (i, j) at (i + 0.5, j + 0.5).
            p.push_back({pts[2 * i] - 0.5, pts[2 * i + 1] - 0.5});
        }
        std::string why;
        EXPECT_TRUE(LatticeConsistent(got, p, TruthPoints(c.board, c.params.camera), c.board.design.Ids(), 3.0, &why))
            << "seed " << seed << ": " << why;
    }
    EXPECT_GE(found, 10);
}

// Framed boards whose disc edges break into open chains (blur and noise):
// the longest chain is then only an arc, and the mean of its points lay up
// to 4.2 px off the disc centre towards the arc (points 3.2 and 4.2 px from
// the truth in these two scenes). Every centre must lie on its disc's
// ellipse centre and the labels must be a lattice symmetry of the truth.
TEST(TargetHostile3, FramedBoardCentresFromBrokenEdgeChains) {
    CaseRanges r;
    r.width = 640;
    r.height = 480;
    r.maxTilt = 55;
    r.fillMin = 0.5;
    r.fillMax = 0.95;
    const struct {
        uint32_t seed;
        double tol;
    } cases[] = {{63, 0.75}, {72, 1.25}};
    for (const auto& k : cases) {
        Case c = MakeCase(FramedCircles(7, 7), r, k.seed);
        c.params.supersample = 4;
        const std::vector<uint8_t> img = Render({c.board}, c.params);
        const int W = r.width, H = r.height;
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, &bytes), 0u);
        ExactBuffer buf(bytes);
        std::vector<QXBI_CIRCLE_GRID_POINT> out(700);
        int32_t count = 0;
        const QXBI_CIRCLEBOARD_PARAM prm{0.75f, 0, 0};
        ASSERT_EQ(QXBI_HalCircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, QXBI_SIZE{7, 7}, 0, out.data(), &count,
                                                &prm, buf.p),
                  0u)
            << k.seed;
        ASSERT_EQ(count, 49);
        std::vector<std::array<int, 2>> got;
        std::vector<Pt2> p;
        for (int i = 0; i < count; ++i) {
            got.push_back({out[i].col, out[i].row});
            p.push_back({out[i].x, out[i].y});
        }
        std::string why;
        EXPECT_TRUE(LatticeConsistent(got, p, EllipseCentres(c.board), c.board.design.Ids(), k.tol, &why))
            << "seed " << k.seed << ": " << why;
    }
}

// A board turned so that the diagonal of the marked corner runs steeply.
// Between about 6 and 45 degrees off the vertical the scan along x stepped y
// by up to 10 pixels a column and started 10 columns, up to 100 pixels along
// the line, beyond the corner, past the bar; within 6 degrees the fixed
// column of the corner drifted off the line before reaching the bar. The bar
// went unseen, and the detector reported success with the ids left at the
// unmarked corner (a 9 x 6 board with the bar at a short-side corner came
// back 1 instead of 0). Cases: squares across and down, marked corner (0..3
// as (0, 0), (Nc-1, 0), (0, Nr-1), (Nc-1, Nr-1)), turn, result.
TEST(TargetHostile3, CornerBarOnSteepDiagonals) {
    const int W = 480, H = 400;
    struct Case {
        int sx, sy, corner;
        double turn;
        int result;
    };
    const Case cases[] = {{7, 7, 3, 37.5, 1},   {7, 7, 3, 52.5, 1},  {7, 7, 1, -37.5, 1},  {7, 7, 2, 142.5, 1},
                          {7, 7, 3, 60, 1},     {7, 7, 1, 127.5, 1}, {10, 7, 3, 30, 1},    {10, 7, 3, -127.5, 1},
                          {10, 7, 1, -52.5, 0}, {10, 7, 2, 120, 0},  {7, 7, 0, -142.5, 1}, {7, 7, 3, 45, 1},
                          {7, 7, 3, 40, 1},     {7, 7, 2, -50, 1},   {7, 7, 1, 130, 1},    {10, 7, 2, -42.5, 0}};
    for (const Case& k : cases) {
        const BoardDesign d = Checkerboard(k.sx, k.sy, 1.5);
        const double s = std::min(W / (k.sx + 3.0), H / (k.sy + 3.0)) * 0.55, a = k.turn * kPi / 180;
        const double ca = std::cos(a) * s, sa = std::sin(a) * s;
        const PlacedBoard pb{d,
                             {ca, -sa, W / 2.0 - (ca * k.sx / 2 - sa * k.sy / 2), sa, ca,
                              H / 2.0 - (sa * k.sx / 2 + ca * k.sy / 2), 0, 0, 1}};
        RenderParams rp;
        rp.width = W;
        rp.height = H;
        rp.background = 1.0;
        rp.blur = 0.7;
        std::vector<uint8_t> img = Render({pb}, rp);
        const double ox = (k.corner & 1) ? k.sx : 0, oy = (k.corner & 2) ? k.sy : 0;
        const double dx = (k.corner & 1) ? 1 : -1, dy = (k.corner & 2) ? 1 : -1;
        PaintBar(img, W, H, pb.H, {ox + 0.3 * dx, oy + 0.3 * dy}, {ox + 1.1 * dx, oy + 1.1 * dy}, 0.15, 20);
        const std::vector<Pt2> truth = TruthPoints(pb, rp.camera);
        const std::vector<std::array<int, 2>> tid = d.Ids();
        std::vector<float> pts;
        std::vector<int32_t> ids;
        for (size_t i = 0; i < truth.size(); ++i) {
            pts.push_back(static_cast<float>(truth[i].x + 0.5));
            pts.push_back(static_cast<float>(truth[i].y + 0.5));
            ids.push_back(tid[i][0]);
            ids.push_back(tid[i][1]);
        }
        const int cols = k.sx - 1, rows = k.sy - 1, n = cols * rows;
        uint64_t bytes = 0;
        _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&bytes, QXBI_SIZE{W, H});
        std::vector<uint8_t> scratch(bytes);
        std::vector<float> po(2 * n);
        std::vector<int32_t> io(2 * n);
        QXBI_SIZE pat{};
        const int32_t r =
            _QXB_CALIB_checkerboard_corner_sign(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                QXBI_SIZE{cols, rows}, n, po.data(), io.data(), &pat, scratch.data());
        SCOPED_TRACE(testing::Message() << k.sx << " x " << k.sy << " corner " << k.corner << " turn " << k.turn);
        EXPECT_EQ(r, k.result);
        if (r != 1 || k.result != 1) continue;
        // The truth corner beside the bar now has id (0, 0) (the first point
        // of the row-sorted output).
        const int tc[4][2] = {{0, 0}, {cols - 1, 0}, {0, rows - 1}, {cols - 1, rows - 1}};
        const size_t ti = static_cast<size_t>(tc[k.corner][1]) * cols + tc[k.corner][0];
        EXPECT_EQ(io[0], 0);
        EXPECT_EQ(io[1], 0);
        EXPECT_EQ(po[0], pts[2 * ti]);
        EXPECT_EQ(po[1], pts[2 * ti + 1]);
    }
}

}  // namespace
