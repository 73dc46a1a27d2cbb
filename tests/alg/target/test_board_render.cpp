// The synthetic board renderer: exact area coverage, disc areas, ground
// truth through H and the distortion, reproducible seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "board_render.h"

namespace {

using namespace qxtest;

// Overlap of [a0, a1] and [b0, b1].
double Overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

TEST(BoardRender, UprightBoardGivesExactAreaFractions) {
    // 7 x 5 squares of 10 px, edges a quarter pixel off the pixel grid.
    PlacedBoard b{Checkerboard(7, 5, 1.0), {10, 0, 60.25, 0, 10, 40.75, 0, 0, 1}};
    RenderParams p;
    p.width = 160;
    p.height = 120;
    p.black = 0;
    p.white = 200;
    p.background = 0.5;
    const std::vector<uint8_t> img = Render({b}, p);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Brute-force coverage of the pixel by every square of the design
            // (pattern, quiet zone and background).
            double refl = 0, covered = 0;
            for (int j = -1; j <= 5; ++j)
                for (int i = -1; i <= 7; ++i) {
                    const double ov = Overlap(x - 0.5, x + 0.5, 60.25 + 10 * i, 70.25 + 10 * i) *
                                      Overlap(y - 0.5, y + 0.5, 40.75 + 10 * j, 50.75 + 10 * j);
                    const bool pattern = i >= 0 && i < 7 && j >= 0 && j < 5;
                    refl += ov * (pattern ? ((i + j) % 2 == 0 ? 0.0 : 1.0) : 1.0);
                    covered += ov;
                }
            refl += (1 - covered) * 0.5;
            ASSERT_EQ(img[static_cast<size_t>(y) * p.width + x], static_cast<uint8_t>(std::lround(200 * refl)))
                << x << "," << y;
        }
}

TEST(BoardRender, DiscCoverageEqualsItsArea) {
    // One disc of radius 0.4 pitch at 20 px per pitch: 8 px radius.
    PlacedBoard b{CircleGrid(1, 1, 0.4, false, 1.0), {20, 0, 50.3, 0, 20, 40.6, 0, 0, 1}};
    RenderParams p;
    p.width = 100;
    p.height = 80;
    p.black = 0;
    p.white = 255;
    p.background = 1.0;
    const std::vector<uint8_t> img = Render({b}, p);
    double dark = 0;
    for (uint8_t v : img) dark += (255.0 - v) / 255.0;
    EXPECT_NEAR(dark, 3.14159265358979 * 64.0, 1.0);
}

TEST(BoardRender, TruthRoundTripsThroughHAndDistortion) {
    CaseRanges r;
    r.distortion = true;
    const Case c = MakeCase(Checkerboard(9, 6), r, 17);
    const std::vector<Pt2> truth = TruthPoints(c.board, c.params.camera);
    const std::vector<Pt2> board = c.board.design.Points();
    ASSERT_EQ(truth.size(), board.size());
    ASSERT_TRUE(c.params.camera.HasDistortion());
    const Mat3 Hi = Inverse(c.board.H);
    for (size_t i = 0; i < truth.size(); ++i) {
        const Pt2 u = Undistort(c.params.camera, truth[i]);
        const Pt2 back = MapH(Hi, u);
        EXPECT_NEAR(back.x, board[i].x, 1e-6);
        EXPECT_NEAR(back.y, board[i].y, 1e-6);
    }
    // Without perspective the ellipse centres are the mapped disc centres.
    PlacedBoard d{CircleGrid(3, 2, 0.3), {15, 2, 30, -1, 14, 40, 0, 0, 1}};
    const std::vector<Pt2> ec = EllipseCentres(d);
    const std::vector<Pt2> mc = TruthPoints(d, Camera{});
    for (size_t i = 0; i < ec.size(); ++i) {
        EXPECT_NEAR(ec[i].x, mc[i].x, 1e-9);
        EXPECT_NEAR(ec[i].y, mc[i].y, 1e-9);
    }
}

TEST(BoardRender, OneSeedOneImage) {
    CaseRanges r;
    r.width = 320;
    r.height = 240;
    const Case a = MakeCase(Checkerboard(6, 5), r, 5), b = MakeCase(Checkerboard(6, 5), r, 5);
    const Case c = MakeCase(Checkerboard(6, 5), r, 6);
    const std::vector<uint8_t> ia = Render({a.board}, a.params), ib = Render({b.board}, b.params);
    EXPECT_EQ(ia, ib);
    EXPECT_NE(ia, Render({c.board}, c.params));
}

}  // namespace
