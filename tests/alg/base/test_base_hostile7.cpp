// Exported geometry and matrix helpers called directly with coordinates far
// from unit scale, against exact or wider-precision answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "qxbi_hull.h"
#include "qxbi_region.h"

namespace {

// Sign of (a - c) x (b - c) in long double: 64-bit mantissas hold the
// differences and products of these cases exactly, and the range holds
// products of 1e38.
int32_t orientationTruth(const float a[2], const float b[2], const float c[2]) {
    using L = long double;
    const L v = (L(a[0]) - c[0]) * (L(b[1]) - c[1]) - (L(a[1]) - c[1]) * (L(b[0]) - c[0]);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Orientation of three points whose cross product is far above FLT_EPSILON
// but whose products do not survive single precision: rounded together (a
// cross product of -2 between products near 2^26), or overflowing to
// infinity (differences of 6e38, products of 4e38), where the difference of
// two infinities gave NaN and the sign -1.
TEST(BaseHostile7, PtOrientationKeepsTheSignOfLargeCrossProducts) {
    struct Case {
        float a[2], b[2], c[2];
        int32_t expected;
    };
    const Case cases[] = {
        {{8193, 8191}, {8192, 8190}, {0, 0}, -1},               // cross -2
        {{8192, 8190}, {8193, 8191}, {0, 0}, 1},                // cross +2
        {{3e38f, 1}, {3e38f, 2}, {-3e38f, 0}, 1},               // differences beyond FLT_MAX
        {{2e19f, 2e19f}, {2e19f, 2.1e19f}, {0, 0}, 1},          // both products beyond FLT_MAX
        {{2e19f, 2e19f}, {2.1e19f, 2e19f}, {0, 0}, -1},         // the same, turned the other way
        {{1e19f, 1e19f}, {2e19f, 2e19f}, {-1e19f, -1e19f}, 0},  // collinear, products beyond FLT_MAX
        {{3, 0}, {0, 4}, {0, 0}, 1},                            // ordinary scale, unchanged
        {{1, 1}, {2, 2}, {0, 0}, 0},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(orientationTruth(k.a, k.b, k.c), k.expected) << k.a[0] << "," << k.a[1];
        EXPECT_EQ(_QXBI_PtOrientation_32f(k.a, k.b, k.c), k.expected)
            << "a (" << k.a[0] << ", " << k.a[1] << ") b (" << k.b[0] << ", " << k.b[1] << ") c (" << k.c[0] << ", "
            << k.c[1] << ")";
    }
}

// Boxes of float polygons on one line near the top of the float range: two
// vertices, and three collinear ones (the segment fallback). The centre is
// representable, but the sum of the two end coordinates is not: halved after
// it overflowed, the centre was infinite. Exact answers: the midpoint, the
// length plus 1, width 1, the angle of the segment.
TEST(BaseHostile7, SegmentBoxCentreOfFarFloatVertices) {
    struct Case {
        float v[3][2];
        int32_t n;
        float centre[2], length, angle;
    };
    const float kQuarter = float(std::atan(INFINITY));
    const Case cases[] = {
        {{{3e38f, 0}, {3e38f, 1}}, 2, {3e38f, 0.5f}, 2, kQuarter},
        {{{3e38f, 0}, {3e38f, 1}, {3e38f, 2}}, 3, {3e38f, 1}, 3, kQuarter},
        {{{-3e38f, 4}, {-3e38f, 0}}, 2, {-3e38f, 2}, 5, -kQuarter},
        {{{3e38f, 7}, {3.2e38f, 7}},
         2,
         {float((double(3e38f) + double(3.2e38f)) / 2), 7},
         float(double(3.2e38f) - double(3e38f) + 1),
         0},
        {{{2, 0}, {6, 3}}, 2, {4, 1.5f}, 6, std::atan(0.75f)},  // ordinary scale, unchanged
    };
    for (const Case& k : cases) {
        float edges[3][2];
        float box[5] = {-1, -1, -1, -1, -1};
        QXBI_REG_EncloseBox_32f(k.v, edges, k.n, 1, box);
        EXPECT_EQ(box[0], k.centre[0]) << "first vertex " << k.v[0][0] << ", " << k.v[0][1];
        EXPECT_EQ(box[1], k.centre[1]) << "first vertex " << k.v[0][0] << ", " << k.v[0][1];
        EXPECT_EQ(box[2], k.length);
        EXPECT_EQ(box[3], 1.0f);
        EXPECT_FLOAT_EQ(box[4], k.angle);
    }
}

}  // namespace
