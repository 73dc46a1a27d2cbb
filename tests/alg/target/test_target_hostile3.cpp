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

namespace {

using namespace qxtest;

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

}  // namespace
