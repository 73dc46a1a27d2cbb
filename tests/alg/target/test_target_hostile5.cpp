// Hostile callers, fifth part: circle-grid orderings of boards under a strong
// tilt, checked against the truth labels of the projected centres.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "circle_labels.h"
#include "homo_test_util.h"
#include "qxbi_circlesort.h"

using namespace qxtest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The centres of a cols x rows board of 30 mm pitch, turned by `turn`
// degrees in its plane and tilted by `tilt` degrees about an axis of the
// board plane at `axis` degrees, seen by a pinhole camera (focal length 800
// px) from 2.5 board widths. Each candidate carries its truth labels and a
// radius of 0.3 pitch scaled by its depth.
std::vector<QXBI_CIRCLE_CANDIDATE> TiltedBoard(int cols, int rows, double tilt, double axis, double turn) {
    const double sp = 30, f = 800, z = cols * sp * 2.5;
    const double t = tilt * kPi / 180, p = axis * kPi / 180, q = turn * kPi / 180;
    const double ax = std::cos(p), ay = std::sin(p), ct = std::cos(t), st = std::sin(t);
    const double R[3][3] = {{ct + ax * ax * (1 - ct), ax * ay * (1 - ct), ay * st},
                            {ax * ay * (1 - ct), ct + ay * ay * (1 - ct), -ax * st},
                            {-ay * st, ax * st, ct}};
    std::vector<QXBI_CIRCLE_CANDIDATE> cand;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double bx = (c - (cols - 1) / 2.0) * sp, by = (r - (rows - 1) / 2.0) * sp;
            const double X = std::cos(q) * bx - std::sin(q) * by, Y = std::sin(q) * bx + std::cos(q) * by;
            const double xc = R[0][0] * X + R[0][1] * Y, yc = R[1][0] * X + R[1][1] * Y;
            const double zc = R[2][0] * X + R[2][1] * Y + z;
            QXBI_CIRCLE_CANDIDATE k{};
            k.x = static_cast<float>(640 + f * xc / zc);
            k.y = static_cast<float>(480 + f * yc / zc);
            k.radius = static_cast<float>(f * sp * 0.3 / zc);
            k.fit = 1;
            k.col = c;
            k.row = r;
            k.index = static_cast<int32_t>(cand.size()) + 1;
            cand.push_back(k);
        }
    return cand;
}

struct SortResult {
    std::vector<QXBI_CIRCLE_GRID_POINT> pts;
    int32_t count = -1, status = 1;
    int32_t found[2] = {-1, -1};
};

SortResult Sort(const std::vector<QXBI_CIRCLE_CANDIDATE>& cand, int32_t cols, int32_t rows) {
    const int32_t n = static_cast<int32_t>(cand.size());
    uint64_t bytes = 0;
    _QXBI_CircleboardSort_BufferSize(n, &bytes);
    ExactBuffer buf(bytes);
    SortResult r;
    r.pts.resize(cand.size());
    const int32_t pat[2] = {cols, rows};
    _QXBI_Circleboard_Sort(cand.data(), n, r.pts.data(), &r.count, r.found, &r.status, pat, buf.p);
    return r;
}

// Under a tilt of 50-60 degrees about an axis near a board diagonal, the
// image diagonal of a grid cell is shorter than one of its sides; the
// ordering took it for a side and returned pieces of 5 to 40 circles with
// sheared labels (a line of the labels stepping one cell along the board per
// line): the 4 x 3 board at 55 degrees about an axis at 60 degrees came back
// as 8 circles in a 4 x 3 window, the same board turned by 30 degrees and
// tilted about an axis at 90 degrees as 6 circles in a 3 x 2 window, both
// with labels no lattice symmetry of the board's (so did 3 x 2 pieces cut
// from them by a 3 x 2 pattern). Every piece of five or more
// circles now carries the board's labels, and the boards found whole before
// are found whole with the same labels.
TEST(TargetHostile5, CircleOrderingRefusesBoardsLabelledAlongADiagonal) {
    struct Named {
        int cols, rows;
        double tilt, axis, turn;
    };
    for (const Named& c :
         {Named{4, 3, 55, 60, 0}, Named{4, 3, 55, 90, 30}, Named{4, 3, 52.5, 67.5, 0}, Named{5, 4, 55, 60, 0}}) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " tilt " << c.tilt << " axis " << c.axis
                                        << " turn " << c.turn);
        const std::vector<QXBI_CIRCLE_CANDIDATE> cand = TiltedBoard(c.cols, c.rows, c.tilt, c.axis, c.turn);
        // The board's own pattern, and a 3 x 2 pattern that cuts a piece of it.
        for (const bool small : {false, true}) {
            const SortResult r = small ? Sort(cand, 3, 2) : Sort(cand, c.cols, c.rows);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(LabelsMatchTruth(r.pts, r.count, cand))
                << r.count << " circles" << (small ? ", pattern 3 x 2" : "");
        }
    }
    int whole = 0;
    for (const int size : {0, 1, 2})
        for (const bool portrait : {false, true})
            for (double tilt = 45; tilt <= 60; tilt += 5)
                for (double axis = 0; axis < 180; axis += 15)
                    for (const double turn : {0.0, 30.0}) {
                        static const int kSize[3][2] = {{4, 3}, {5, 4}, {7, 5}};
                        const int cols = kSize[size][0], rows = kSize[size][1];
                        SCOPED_TRACE(testing::Message() << cols << "x" << rows << " portrait " << portrait << " tilt "
                                                        << tilt << " axis " << axis << " turn " << turn);
                        const std::vector<QXBI_CIRCLE_CANDIDATE> cand = TiltedBoard(cols, rows, tilt, axis, turn);
                        const SortResult r = portrait ? Sort(cand, rows, cols) : Sort(cand, cols, rows);
                        EXPECT_EQ(r.status, 0);
                        if (r.count == cols * rows) {
                            ++whole;
                            EXPECT_EQ(r.found[0], cols);
                            EXPECT_EQ(r.found[1], rows);
                        }
                        if (r.count >= 5) EXPECT_TRUE(LabelsMatchTruth(r.pts, r.count, cand)) << r.count << " circles";
                    }
    // Boards found whole before stay whole (the sweep keeps 238 whole boards).
    EXPECT_EQ(whole, 238);
}

// The circles the board locator found in a render of a 4 x 3 board tilted
// by 58 degrees about an axis at 120 degrees: the twelve discs, one stray
// circle between two discs of the bottom row and one fitted far outside the
// image. The ordering labelled the discs along a cell diagonal and returned
// 6 of them in a 3 x 2 window with labels no lattice symmetry of the board's;
// the far circle fell on a whole cell of the sheared grid and hid the
// parallelogram the discs form. The strays carry labels of no disc.
TEST(TargetHostile5, CircleOrderingSeesTheDiagonalPastAStrayCircle) {
    const struct {
        float x, y, r;
        int col, row;
    } in[] = {{443.4f, 115.8f, 23.0f, 3, 0}, {370.5f, 146.3f, 20.0f, 2, 0},    {309.6f, 171.5f, 18.5f, 1, 0},
              {258.0f, 193.0f, 16.5f, 0, 0}, {428.0f, 206.3f, 24.2f, 3, 1},    {352.7f, 229.8f, 21.2f, 2, 1},
              {290.6f, 249.5f, 19.0f, 1, 1}, {238.0f, 265.8f, 17.5f, 0, 1},    {359.0f, 333.1f, 16.8f, 100, 100},
              {410.7f, 308.2f, 25.8f, 3, 2}, {333.4f, 323.0f, 22.8f, 2, 2},    {269.3f, 335.2f, 20.2f, 1, 2},
              {216.0f, 345.4f, 18.2f, 0, 2}, {-790.5f, 86.1f, 20.0f, 200, 200}};
    std::vector<QXBI_CIRCLE_CANDIDATE> cand;
    for (const auto& c : in) {
        QXBI_CIRCLE_CANDIDATE k{};
        k.x = c.x;
        k.y = c.y;
        k.radius = c.r;
        k.fit = 1;
        k.col = c.col;
        k.row = c.row;
        k.index = static_cast<int32_t>(cand.size()) + 1;
        cand.push_back(k);
    }
    const SortResult r = Sort(cand, 4, 3);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(LabelsMatchTruth(r.pts, r.count, cand)) << r.count << " circles";
}

}  // namespace
