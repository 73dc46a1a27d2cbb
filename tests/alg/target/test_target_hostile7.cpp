// Hostile callers, seventh part: exported helpers that only ran nested
// before, checked against independent truth: the six-parameter 2-D transform
// of an affine map against a double-precision decomposition of the same map;
// the f32 least-squares homographies of point sets far from the origin
// against the f64 estimate; field powers of exponents up to the int32 range
// against a power written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qx_test_watchdog.h"
#include "homo_test_util.h"
#include "qxbi_calibhomo.h"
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

// Largest distance between H p1 and p2 over the pairs, H applied in double.
template <typename T>
double Residual(const T* H, const std::vector<float>& p1, const std::vector<float>& p2) {
    double worst = 0;
    for (size_t i = 0; i < p1.size() / 2; ++i) {
        const double x = p1[2 * i], y = p1[2 * i + 1];
        const double w = static_cast<double>(H[6]) * x + static_cast<double>(H[7]) * y + static_cast<double>(H[8]);
        const double u =
            (static_cast<double>(H[0]) * x + static_cast<double>(H[1]) * y + static_cast<double>(H[2])) / w;
        const double v =
            (static_cast<double>(H[3]) * x + static_cast<double>(H[4]) * y + static_cast<double>(H[5])) / w;
        worst = std::max(worst, std::hypot(u - p2[2 * i], v - p2[2 * i + 1]));
    }
    return worst;
}

// The least-squares estimates undo the normalisation of the second set,
// T2 = [s 0 -s cx; 0 s -s cy; 0 0 1], with its inverse. Formed as
// (T2^T T2)^-1 T2^T in f32, that inverse squared the ratio of the set's
// distance from the origin to its spread: points some thousand pixels off
// the origin and a few tens apart, related by an exact homography, came back
// with residuals of 0.1 to 1.7 px (random sets of that kind: up to 6 px;
// status success) where the f64 estimate fits to 0.2 millipixel. The inverse is
// the closed form [1/s 0 cx; 0 1/s cy; 0 0 1] now, in both forms.
TEST(TargetHostile7, LeastSquaresOfSetsFarFromTheOriginFitAsTheDoubleEstimate) {
    struct Case {
        double ox, oy, spacing;
        int side;  // side x side grid, or the four corners when 2
    };
    const Case cases[] = {{7683.4, 5120.7, 30, 3}, {7683.4, 5120.7, 89, 2}, {4426.2, 2210.3, 15, 3},
                          {15000, 9000, 20, 3},    {500, 400, 25, 3},       {0, 0, 40, 3}};
    // A mild perspective with a turn, applied to the offsets of the points
    // from the set's own corner.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set at " << c.ox << ", " << c.oy << " spacing " << c.spacing);
        std::vector<float> p1, p2;
        std::vector<int32_t> q1, q2;
        for (int j = 0; j < c.side; ++j)
            for (int i = 0; i < c.side; ++i) {
                const double dx = i * c.spacing + (i * j % 3), dy = j * c.spacing + ((i + j) % 2);
                const double x = std::round(c.ox + dx), y = std::round(c.oy + dy);
                const double ex = x - c.ox, ey = y - c.oy;
                const double w = 1 + 2e-4 * ex - 1e-4 * ey;
                const double u = (0.9 * ex - 0.3 * ey) / w + c.ox * 0.5 + 17, v = (0.3 * ex + 0.9 * ey) / w + c.oy + 3;
                p1.insert(p1.end(), {static_cast<float>(x), static_cast<float>(y)});
                p2.insert(p2.end(), {static_cast<float>(u), static_cast<float>(v)});
                q1.insert(q1.end(), {static_cast<int32_t>(x), static_cast<int32_t>(y)});
                q2.insert(q2.end(), {static_cast<int32_t>(std::lround(u)), static_cast<int32_t>(std::lround(v))});
            }
        const int32_t n = static_cast<int32_t>(p1.size() / 2);
        uint64_t ls = 0, ls64 = 0;
        ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &ls), 0u);
        _QXBI_HomoEstLsBufferSize_64f(n, &ls64);
        qxtest::ExactBuffer buf(ls), buf64(ls64);
        double H64[9];
        ASSERT_EQ(_QXBI_HomoEstLs_64f(p1.data(), p2.data(), n, H64, buf64.p), 1);
        const double exact = Residual(H64, p1, p2);
        float H[9];
        ASSERT_EQ(QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, buf.p), 0u);
        EXPECT_LT(Residual(H, p1, p2), exact + 0.02) << "32f";
        ASSERT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, 1, H, buf.p), 0u);
        EXPECT_LT(Residual(H, p1, p2), exact + 0.02) << "calibration form";
        // Integer points: the rounded targets, against the f64 fit of them.
        std::vector<float> r2(q2.begin(), q2.end());
        ASSERT_EQ(_QXBI_HomoEstLs_64f(p1.data(), r2.data(), n, H64, buf64.p), 1);
        const double rounded = Residual(H64, p1, r2);
        ASSERT_EQ(QXBI_HomoEstLs_32s(q1.data(), q2.data(), n, H, buf.p), 0u);
        EXPECT_LT(Residual(H, p1, r2), rounded + 0.02) << "32s";
    }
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
