// Hostile callers, eighth round: the small numeric tools a caller can call
// directly with its own values - the plane rotation of the decomposition and
// the Euclidean norm at the ends of the floating-point range, the rotation
// angles near a = +-pi/2 - against long double references and rotations
// built from elementary turns.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qxbi_calib_math.h"
#include "qxbi_calib_svd.h"

namespace {

// The rotation rule in long double: r with the sign of the larger of a and
// b, c = a / r, s = b / r, z = s when |a| > |b| else 1 / c.
struct GivensRef {
    long double r, c, s, z;
};

GivensRef givensRef(long double a, long double b) {
    long double r = std::sqrt(a * a + b * b);
    if ((std::fabs(a) > std::fabs(b) ? a : b) < 0) r = -r;
    const long double c = a / r, s = b / r;
    return {r, c, s, std::fabs(a) > std::fabs(b) ? s : 1 / c};
}

template <typename T>
void expectNear(T got, long double want, double rel, const char* what, int row) {
    ASSERT_TRUE(std::isfinite(got)) << what << " of case " << row << " is " << got;
    EXPECT_LE(std::fabs(static_cast<long double>(got) - want), rel * std::fabs(want)) << what << " of case " << row;
}

// Pairs whose squares overflow while r, c and s are representable: before,
// r came out infinite and c = s = 0, a rotation that is none.
TEST(CalibHostile8, PlaneRotationOfPairsWhoseSquaresOverflow) {
    struct Case {
        double a, b;
    };
    const Case f32[] = {{1e20, 1e19}, {-3e19, 4e19}, {2e38, -1e38}, {1e30, 0}, {0, -3e37}, {5e19, 5e19}};
    int row = 0;
    for (const Case& k : f32) {
        float a = static_cast<float>(k.a), b = static_cast<float>(k.b), c = 0, s = 0;
        const GivensRef want = givensRef(a, b);
        _QXBI_CALIB_Svd_Givens_32f(&a, &b, &c, &s);
        expectNear(a, want.r, 4 * FLT_EPSILON, "r (float)", row);
        expectNear(c, want.c, 4 * FLT_EPSILON, "c (float)", row);
        expectNear(s, want.s, 4 * FLT_EPSILON, "s (float)", row);
        if (std::isfinite(static_cast<float>(want.z))) expectNear(b, want.z, 4 * FLT_EPSILON, "z (float)", row);
        ++row;
    }
    const Case f64[] = {{1e200, 3e199}, {-3e160, 4e160}, {1e308, 1e308}, {1e300, 0}, {0, -2e250}, {7e154, -7e154}};
    row = 0;
    for (const Case& k : f64) {
        double a = k.a, b = k.b, c = 0, s = 0;
        const GivensRef want = givensRef(a, b);
        _QXBI_CALIB_Svd_Givens_64f(&a, &b, &c, &s);
        expectNear(a, want.r, 4 * DBL_EPSILON, "r (double)", row);
        expectNear(c, want.c, 4 * DBL_EPSILON, "c (double)", row);
        expectNear(s, want.s, 4 * DBL_EPSILON, "s (double)", row);
        if (std::isfinite(static_cast<double>(want.z))) expectNear(b, want.z, 4 * DBL_EPSILON, "z (double)", row);
        ++row;
    }
    // Ordinary pairs keep the plain formula's bits.
    double a = 3, b = -4, c = 0, s = 0;
    _QXBI_CALIB_Svd_Givens_64f(&a, &b, &c, &s);
    EXPECT_EQ(a, -std::sqrt(25.0));
    EXPECT_EQ(c, 3 / -std::sqrt(25.0));
}

// Vectors whose squares overflow or underflow while their norm is a normal
// double: before, 3e200, 4e200 gave inf and 3e-170, 4e-170 gave 0.
TEST(CalibHostile8, NormOfVectorsWhoseSquaresLeaveTheRange) {
    const std::vector<std::vector<double>> cases = {
        {3e200, 4e200},
        {-1e300, 1e300, 1e300, -1e300},
        {1.7e308},
        {3e-170, -4e-170},
        {1e-300, 2e-300, 2e-300},
        {4.9e-324, 0.0},
        {1e160, 1.0, -1e-160},
        {1e-200, 0.0, 0.0, 1e-200, 0.0, 1e-200},
    };
    int row = 0;
    for (const auto& v : cases) {
        long double s = 0;
        long double m = 0;
        for (double x : v) m = std::fmax(m, std::fabs(static_cast<long double>(x)));
        for (double x : v) s += (x / m) * (x / m);
        const long double want = m * std::sqrt(s);
        double n = -1;
        QXBI_Calib_NormL2_64f(v.data(), static_cast<int32_t>(v.size()), &n);
        // A subnormal input keeps only the precision it has.
        const double rel = want < DBL_MIN ? 1e-3 : 4 * DBL_EPSILON;
        expectNear(n, want, rel, "norm", row);
        ++row;
    }
    // Zeros, infinities and NaN as before.
    const double zeros[3] = {0, -0.0, 0};
    const double inf[2] = {1, INFINITY};
    const double nan[2] = {NAN, 1e300};
    double n = -1;
    QXBI_Calib_NormL2_64f(zeros, 3, &n);
    EXPECT_EQ(n, 0.0);
    QXBI_Calib_NormL2_64f(inf, 2, &n);
    EXPECT_EQ(n, INFINITY);
    QXBI_Calib_NormL2_64f(nan, 2, &n);
    EXPECT_TRUE(std::isnan(n));
}

// R(a, b, c) = (Rz(b) Ry(a) Rx(c))^T from the elementary rotations, in long
// double.
void rotationOf(const long double ang[3], long double R[9]) {
    const long double a = ang[0], b = ang[1], c = ang[2];
    const long double Rz[9] = {std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1};
    const long double Ry[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
    const long double Rx[9] = {1, 0, 0, 0, std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c)};
    long double zy[9], m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            zy[3 * i + j] = Rz[3 * i] * Ry[j] + Rz[3 * i + 1] * Ry[3 + j] + Rz[3 * i + 2] * Ry[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = zy[3 * i] * Rx[j] + zy[3 * i + 1] * Rx[3 + j] + zy[3 * i + 2] * Rx[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[3 * i + j] = m[3 * j + i];
}

// Rotations within 1e-4 of a = +-pi/2 (a camera pair turned a quarter turn
// about its vertical axis, a board seen edge-on): before, the angles came
// back describing another rotation (elements up to 1.5e-3 off in this
// table, up to 1.4 for other b and c) or NaN. The angles must give R back within the single-
// precision pi of their folding (2e-7 per element); rotations away from
// a = +-pi/2 keep their angles bit for bit.
TEST(CalibHostile8, RotationAnglesNearAQuarterTurnGiveTheRotationBack) {
    const double offsets[] = {0, 1e-12, -1e-9, 1e-8, -1e-7, 1e-7, 3e-7, -1e-6, 2.6e-6, -1e-5, 3e-5, 1e-4};
    const double bc[][2] = {{0.8, -1.1}, {-1.3, 2.9}, {2.5, 0.4}, {0, 0}, {-0.2, -2.7}, {3.1, 3.1}};
    for (double side : {1.0, -1.0})
        for (double off : offsets)
            for (const auto& p : bc) {
                const long double ang[3] = {side * (M_PI / 2 - off), p[0], p[1]};
                long double RL[9];
                rotationOf(ang, RL);
                double R[9];
                for (int i = 0; i < 9; ++i) R[i] = static_cast<double>(RL[i]);
                double got[3] = {0, 0, 0};
                ASSERT_EQ(QXBI_Calib_matrix_to_eulerian(R, got), QXB_STS_OK);
                const long double back[3] = {got[0], got[1], got[2]};
                long double B[9];
                rotationOf(back, B);
                long double err = 0;
                for (int i = 0; i < 9; ++i) {
                    const long double d = std::fabs(B[i] - RL[i]);
                    if (!(d <= err)) err = d;  // NaN stays
                }
                EXPECT_LE(err, 1e-6L) << "a = " << side << " (pi/2 - " << off << "), b = " << p[0] << ", c = " << p[1];
                for (double v : got) EXPECT_TRUE(std::isfinite(v));
                EXPECT_GE(got[1], -M_PI / 2 - 1e-12);
                EXPECT_LE(got[1], 1.5 * M_PI + 1e-6);
                EXPECT_GE(got[2], -M_PI / 2 - 1e-12);
                EXPECT_LE(got[2], 1.5 * M_PI + 1e-6);
            }
    // Away from a quarter turn: the plain formulas' angles, bit for bit.
    const double R1[9] = {0.36, 0.48, -0.8, -0.8, 0.6, 0.0, 0.48, 0.64, 0.6};
    double plain[3];
    _QXBI_Calib_matrix_to_eulerian(R1, plain);
    EXPECT_EQ(plain[0], -std::asin(-0.8));
}

}  // namespace
