// Hostile callers, seventh part: exported helpers that only ran nested
// before, checked against independent truth: the six-parameter 2-D transform
// of an affine map against a double-precision decomposition of the same map;
// field powers of exponents up to the int32 range against a power written
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qx_test_watchdog.h"
#include "qxbi_codedmark.h"
#include "qxbi_homography.h"

namespace {

// The map a transform vector stands for, in double:
// A = [s cos t, -s k sin(t + p), tx; s sin t, s k cos(t + p), ty].
void VectorMap(const float v[6], double A[6]) {
    const double s = v[0], t = v[3], k = v[4], p = v[5];
    A[0] = s * std::cos(t);
    A[1] = -s * k * std::sin(t + p);
    A[2] = v[1];
    A[3] = s * std::sin(t);
    A[4] = s * k * std::cos(t + p);
    A[5] = v[2];
}

// The affine map M (first two rows) whose inverse, rounded to f32, is the
// H handed to the conversion; and M back from that f32 H in double.
struct AffineCase {
    const char* name;
    double m[6];
};

void InverseAffine(const double m[6], double out[6]) {
    const double det = m[0] * m[4] - m[1] * m[3];
    out[0] = m[4] / det;
    out[1] = -m[1] / det;
    out[3] = -m[3] / det;
    out[4] = m[0] / det;
    out[2] = -(out[0] * m[2] + out[1] * m[5]);
    out[5] = -(out[3] * m[2] + out[4] * m[5]);
}

// The transform of an affine map whose first column is nearly vertical (the
// rotation near a quarter turn) or whose second column is nearly vertical
// (rotation plus skew near 0 or a half turn) took the scale as m0 / cos(t)
// and the aspect as -m1 / (sin(t + p) s) with t and t + p rounded to f32: the
// small cosine or sine carried the rounding of the angle, so s came out up
// to 56 % and k up to 2.4 times off while the status said success, and the
// vector described another map. Scale and aspect come from the larger
// element of their column now; every vector must give back the map.
TEST(TargetHostile7, TransformOfAnAffineMapGivesThatMapBack) {
    const AffineCase cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0}},
        {"rotation 30 deg", {0.8660254, -0.5, 3, 0.5, 0.8660254, -4}},
        {"first column near a quarter turn", {1e-6, -1, 5, 2, 0.5, 7}},
        {"first column near minus a quarter turn", {-3e-6, 1.5, 0, -0.7, 0.2, 0}},
        {"first column a hair off vertical", {-1.4162e-06, 2.94511, 0, 0.480025, -2.28309, 0}},
        {"second column near vertical, turned", {-1.2, 2e-6, 0, 1.8, -0.9, 0}},
        {"second column near vertical", {0.8, -1e-6, 3, 0.6, 1.3, -4}},
        {"second column a hair off vertical", {2.12385, -1.22979e-06, 0, -0.034579, -0.556153, 0}},
        {"shear without rotation", {2, 0, 1, 0, 3, 2}},
    };
    for (const AffineCase& c : cases) {
        SCOPED_TRACE(c.name);
        double inv[6];
        InverseAffine(c.m, inv);
        const float H[9] = {static_cast<float>(inv[0]),
                            static_cast<float>(inv[1]),
                            static_cast<float>(inv[2]),
                            static_cast<float>(inv[3]),
                            static_cast<float>(inv[4]),
                            static_cast<float>(inv[5]),
                            0,
                            0,
                            1};
        // The map the f32 H stands for, inverted in double.
        const double h[6] = {H[0], H[1], H[2], H[3], H[4], H[5]};
        double m[6];
        InverseAffine(h, m);
        float v[6] = {};
        ASSERT_EQ(QXBI_HomoToTrans2D_32f(H, v), 0u);
        double A[6];
        VectorMap(v, A);
        const double scale = std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[3]), std::fabs(m[4])});
        for (int i : {0, 1, 3, 4}) EXPECT_NEAR(A[i], m[i], 2e-6 * scale) << "element " << i;
        EXPECT_NEAR(A[2], m[2], 2e-6 * (1 + std::fabs(m[2])));
        EXPECT_NEAR(A[5], m[5], 2e-6 * (1 + std::fabs(m[5])));
        // Scale and aspect are the column lengths (a positive scale and
        // aspect go with the angles atan2 gives).
        const double s = std::hypot(m[0], m[3]), k = std::hypot(m[1], m[4]) / s;
        EXPECT_NEAR(v[0], s, 2e-6 * s);
        EXPECT_NEAR(v[4], k, 2e-6 * k);
        // Through the vector and back to a homography: the same H.
        float H2[9];
        ASSERT_EQ(QXBI_Trans2DToHomo_32f(v, H2), 0u);
        const double hs = std::max({std::fabs(h[0]), std::fabs(h[1]), std::fabs(h[3]), std::fabs(h[4])});
        for (int i : {0, 1, 3, 4}) EXPECT_NEAR(H2[i], H[i], 2e-5 * hs) << "round trip element " << i;
    }
    // The identity keeps its exact vector.
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float v[6];
    ASSERT_EQ(QXBI_HomoToTrans2D_32f(I, v), 0u);
    const float want[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], want[i]) << i;
}

// alpha^e in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1, alpha = 2, by
// square and multiply on the carry-less product.
uint32_t FieldMul(uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1u) p ^= a;
        a <<= 1;
        if (a & 0x100u) a ^= 0x11Du;
    }
    return p;
}

uint32_t FieldPow(int64_t e) {
    uint32_t r = 1, base = 2;
    for (; e > 0; e >>= 1) {
        if (e & 1) r = FieldMul(r, base);
        base = FieldMul(base, base);
    }
    return r;
}

// The power multiplied alpha in a loop of i steps: an exponent near 2^31
// took about three minutes (release build) for one field element. alpha has
// order 255, so the loop runs i mod 255 steps now, with the same value.
TEST(TargetHostile7, FieldPowerOfExponentsUpToTheInt32Range) {
    qxtest::Watchdog dog("QXBI_GF_Pow of large exponents", std::chrono::seconds(60));
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    for (int32_t i : {big, big - 1, 255 * 8421504, 255 * 8421504 - 1, 1 << 30, 255 * 1000 + 7}) {
        EXPECT_EQ(QXBI_GF_Pow(i), FieldPow(i)) << i;
    }
    for (int32_t i = 0; i < 600; ++i) EXPECT_EQ(QXBI_GF_Pow(i), FieldPow(i)) << i;
    for (int32_t i : {-1, -255, low}) EXPECT_EQ(QXBI_GF_Pow(i), 1u) << i;
    dog.Disarm();
}

}  // namespace
