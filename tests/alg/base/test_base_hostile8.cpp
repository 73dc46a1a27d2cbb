// Exported geometry helpers on float polygons near the top of the float
// range, against exact answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qxbi_hull.h"

namespace {

// The box of least |W| + |H| (mode 2) of a rectangle is the rectangle: any
// other direction gives (2a + 2b)(|cos| + |sin|). With half-sides a and b near
// the top of the range, W + H of every candidate passed FLT_MAX, so no
// candidate was ever kept and the box came out with the sides FLT_MAX + 1 and
// a centre off the rectangle's (for the square of half-side 1e38 about the
// origin: centre (7e37, 7e37), sides 3.4e38). The same rectangles scaled to
// ordinary sizes keep their boxes.
struct RectCase {
    double a, b;    // half-sides
    double theta;   // rotation
    double cx, cy;  // centre
};

std::vector<std::array<float, 2>> rectangle(const RectCase& r) {
    const double c = std::cos(r.theta), s = std::sin(r.theta);
    const double corners[4][2] = {{-r.a, -r.b}, {r.a, -r.b}, {r.a, r.b}, {-r.a, r.b}};
    std::vector<std::array<float, 2>> v;
    for (const auto& p : corners) v.push_back({float(r.cx + c * p[0] - s * p[1]), float(r.cy + s * p[0] + c * p[1])});
    return v;
}

TEST(BaseHostile8, LeastPerimeterBoxOfRectanglesNearTheTopOfTheRange) {
    const std::vector<RectCase> cases = {
        {1e38, 1e38, 0, 0, 0},                // W + H = 4e38
        {1.2e38, 0.6e38, 0, 0, 0},            // W + H = 3.6e38
        {1.2e38, 0.6e38, 0.5, 0, 0},          // turned: every candidate's sum passes FLT_MAX
        {1.1e38, 0.7e38, -1.1, 1e37, -2e37},  // turned, off the origin
        {1e30, 0.5e30, 0.5, 0, 0},            // far inside the range: as before
        {100, 50, 0.5, 7, -3},                // ordinary size: as before
    };
    for (const RectCase& r : cases) {
        SCOPED_TRACE(testing::Message() << "half-sides " << r.a << " x " << r.b << ", angle " << r.theta);
        const std::vector<std::array<float, 2>> v = rectangle(r);
        float hull[4][2], edges[4][2];
        for (int i = 0; i < 4; ++i) hull[i][0] = v[i][0], hull[i][1] = v[i][1];
        for (uint32_t mode : {1u, 2u}) {
            float box[5];
            QXBI_REG_EncloseBox_32f(hull, edges, 4, mode, box);
            const double scale = std::max(r.a, r.b);
            const double tol = 1e-5 * scale + 1e-3;
            EXPECT_NEAR(box[0], r.cx, tol) << "mode " << mode;
            EXPECT_NEAR(box[1], r.cy, tol) << "mode " << mode;
            // Sides carry the pixel's 1, which vanishes at the large scales.
            EXPECT_NEAR(box[2], 2 * std::max(r.a, r.b) + 1, tol) << "mode " << mode;
            EXPECT_NEAR(box[3], 2 * std::min(r.a, r.b) + 1, tol) << "mode " << mode;
        }
    }
}

}  // namespace
