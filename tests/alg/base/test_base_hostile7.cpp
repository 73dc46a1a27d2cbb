// Exported geometry and matrix helpers called directly with coordinates far
// from unit scale, against exact or wider-precision answers.
#include <gtest/gtest.h>

#include <cstdint>

#include "qxbi_hull.h"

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
        {{8193, 8191}, {8192, 8190}, {0, 0}, -1},          // cross -2
        {{8192, 8190}, {8193, 8191}, {0, 0}, 1},           // cross +2
        {{3e38f, 1}, {3e38f, 2}, {-3e38f, 0}, 1},          // differences beyond FLT_MAX
        {{2e19f, 2e19f}, {2e19f, 2.1e19f}, {0, 0}, 1},     // both products beyond FLT_MAX
        {{2e19f, 2e19f}, {2.1e19f, 2e19f}, {0, 0}, -1},    // the same, turned the other way
        {{1e19f, 1e19f}, {2e19f, 2e19f}, {-1e19f, -1e19f}, 0},  // collinear, products beyond FLT_MAX
        {{3, 0}, {0, 4}, {0, 0}, 1},                        // ordinary scale, unchanged
        {{1, 1}, {2, 2}, {0, 0}, 0},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(orientationTruth(k.a, k.b, k.c), k.expected) << k.a[0] << "," << k.a[1];
        EXPECT_EQ(_QXBI_PtOrientation_32f(k.a, k.b, k.c), k.expected)
            << "a (" << k.a[0] << ", " << k.a[1] << ") b (" << k.b[0] << ", " << k.b[1] << ") c (" << k.c[0] << ", "
            << k.c[1] << ")";
    }
}

}  // namespace
