// Rotation conversions at their singular points against long-double
// references: the three-angle form of the calibrations near gimbal lock
// (matrix -> angles -> matrix), the rotation vector of the rectification near
// and at a half turn and at tiny angles, and the axis-angle matrix of the
// stereo maths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "qxb3d_math.h"
#include "qxbi_calib_math.h"
#include "qxbi_stereo_rectify.h"
#include "qx_test_rotation.h"

namespace {

using LD = long double;
const LD kPi = 3.141592653589793238462643383279502884L;

// R(a, b, c) of the three-angle form in long double.
void anglesMatrix(const LD a[3], LD M[9]) {
    const LD sa = std::sin(a[0]), ca = std::cos(a[0]);
    const LD sb = std::sin(a[1]), cb = std::cos(a[1]);
    const LD sc = std::sin(a[2]), cc = std::cos(a[2]);
    const LD m[9] = {ca * cb,
                     ca * sb,
                     -sa,
                     sa * cb * sc - sb * cc,
                     cb * cc + sa * sb * sc,
                     ca * sc,
                     sa * cb * cc + sb * sc,
                     sa * sb * cc - cb * sc,
                     ca * cc};
    for (int i = 0; i < 9; ++i) M[i] = m[i];
}

// The matrix of the angles, rounded once to double.
void anglesMatrixRounded(const LD a[3], double R[9]) {
    LD M[9];
    anglesMatrix(a, M);
    for (int i = 0; i < 9; ++i) R[i] = static_cast<double>(M[i]);
}

// Largest element difference between R and the long-double matrix of the
// angles found (infinite for a NaN).
double rebuildError(const double R[9], const double angles[3]) {
    const LD a[3] = {angles[0], angles[1], angles[2]};
    LD M[9];
    anglesMatrix(a, M);
    double e = 0;
    for (int i = 0; i < 9; ++i) {
        const double d = static_cast<double>(std::fabs(M[i] - R[i]));
        if (!(d <= e)) e = d;
    }
    return std::isnan(e) ? INFINITY : e;
}

// The rounding of r2 moves a = -asin(r2) by up to about 1.1e-16 / cos a, and
// the rebuilt first row and last column with it: the bound of the rebuilt
// matrix for angles b and c that need no folding.
double lockBound(LD gap) { return 1e-10 + 4e-16 / static_cast<double>(std::sin(gap)); }

}  // namespace

// Rotations with a from 1e-7 to 1e-2 short of +-pi/2 (on both sides of the
// lock: beyond pi/2 the same matrix has other angles) and b, c inside
// (-pi/2, pi/2): the angles found rebuild the matrix within the rounding of a
// (1e-12 + 4e-16 / cos a). cos(a) from a = -asin(r2) is relatively off by
// about 1e-16 / cos^2 a: at cos a = 1e-5 the angles rebuilt the matrix up to
// 1e-6 off, at 1e-4 1e-8 off.
TEST(EulerRoundTrip, NearGimbalLockTheAnglesRebuildTheMatrix) {
    const LD gaps[] = {1e-7L, 3e-7L, 1e-6L, 3e-6L, 1e-5L, 2e-5L, 5e-5L, 1e-4L, 3e-4L, 9e-4L, 3e-3L, 1e-2L};
    const LD inner[] = {-1.5L, -1.1L, -0.7L, -0.2L, 0.0L, 1e-9L, 0.3L, 0.8L, 1.2L, 1.55L};
    double worst = 0;
    for (LD gap : gaps)
        for (int side = 0; side < 2; ++side)
            for (LD b : inner)
                for (LD c : inner) {
                    const LD a[3] = {side == 0 ? kPi / 2 - gap : -kPi / 2 + gap, b, c};
                    double R[9], angles[3];
                    anglesMatrixRounded(a, R);
                    ASSERT_EQ(QXBI_Calib_matrix_to_eulerian(R, angles), 0u);
                    const double e = rebuildError(R, angles);
                    worst = std::fmax(worst, e / lockBound(gap));
                    EXPECT_LE(e, lockBound(gap)) << "gap " << static_cast<double>(gap) << " side " << side << " b "
                                                 << static_cast<double>(b) << " c " << static_cast<double>(c);
                }
    RecordProperty("worstRatio", std::to_string(worst));
}

// The same near the lock with b and c anywhere in [-pi/2, 3pi/2) and random:
// folding by the single-precision pi moves a rebuilt element by up to about
// 1.8e-7, and nothing more may be lost. Before, the cosine's rounding added up
// to 9.3e-7 within 1e-5 of the lock.
TEST(EulerRoundTrip, NearGimbalLockFoldedAnglesLoseOnlyTheFoldingPi) {
    std::mt19937_64 rng(28);
    std::uniform_real_distribution<double> angle(-kPi / 2, 3 * kPi / 2);
    std::uniform_real_distribution<double> logGap(-8.0, -2.0);
    for (int t = 0; t < 20000; ++t) {
        const LD gap = std::pow(10.0L, static_cast<LD>(logGap(rng)));
        const LD sign = (t & 1) ? 1.0L : -1.0L;
        const LD a[3] = {sign * ((t & 2) ? kPi / 2 - gap : kPi / 2 + gap), angle(rng), angle(rng)};
        double R[9], angles[3];
        anglesMatrixRounded(a, R);
        _QXBI_Calib_matrix_to_eulerian(R, angles);
        const double e = rebuildError(R, angles);
        ASSERT_LE(e, 2e-7 + lockBound(gap)) << "a " << static_cast<double>(a[0]) << " b " << static_cast<double>(a[1])
                                            << " c " << static_cast<double>(a[2]);
    }
}

// Over the whole domain (a anywhere in [-pi/2, pi/2], b and c inside
// (-pi/2, pi/2), where no folding takes place), and at the special angles 0,
// +-1e-12, pi/2 and the lock itself: the matrix comes back within 1e-9 and
// the rounding of a.
TEST(EulerRoundTrip, UnfoldedAnglesOverTheDomain) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> half(-kPi / 2, kPi / 2);
    std::vector<std::array<LD, 3>> cases;
    for (int t = 0; t < 20000; ++t) cases.push_back({half(rng), half(rng) * 0.999L, half(rng) * 0.999L});
    const LD special[] = {0.0L, 1e-12L, -1e-12L, 1e-6L, 0.5L, kPi / 2 - 1e-3L, -kPi / 2 + 1e-6L, kPi / 2 - 1e-8L};
    for (LD x : special)
        for (LD y : special)
            for (LD z : special) cases.push_back({x, y, z});
    for (const auto& c : cases) {
        const LD a[3] = {c[0], c[1], c[2]};
        double R[9], angles[3];
        anglesMatrixRounded(a, R);
        _QXBI_Calib_matrix_to_eulerian(R, angles);
        const LD gap = kPi / 2 - std::fabs(a[0]);
        // At the lock itself only b - c (b + c) is fixed: c = 0 is taken and
        // the rebuilt matrix differs by about cos a.
        // Elsewhere 1e-9 with the rounding of a; where a tiny element's sign
        // sends the angles to the alternative solution, a = asin(r2) + pi
        // carries the single-precision pi: 2e-7 there.
        double tol = gap < 1e-7L ? 1e-7 : 1e-9 + lockBound(gap);
        if (std::fabs(angles[0]) > 0.5 * M_PI + 1e-6) tol += 2e-7;
        ASSERT_LE(rebuildError(R, angles), tol)
            << static_cast<double>(a[0]) << " " << static_cast<double>(a[1]) << " " << static_cast<double>(a[2]);
    }
}

// Rotation vectors near, at and just past a half turn (pi - 1e-12 .. pi -
// 1e-3, exactly pi) about axes along the coordinate axes, their negatives and
// random ones: the vector of the matrix is the angle times the axis (either
// sign at pi) and gives the matrix back, and the vector's own matrix equals the
// long-double one.
TEST(RotationVectorRoundTrip, NearAndAtAHalfTurn) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    const LD gaps[] = {0.0L,  1e-15L, 1e-12L, 1e-10L,  1e-8L, 1e-7L, 1e-6L,
                       3e-6L, 9e-6L,  1e-5L,  1.1e-5L, 3e-5L, 1e-4L, 1e-3L};
    for (LD gap : gaps)
        for (int t = 0; t < 60; ++t) {
            LD k[3] = {normal(rng), normal(rng), normal(rng)};
            if (t < 6) {
                k[0] = k[1] = k[2] = 0;
                k[t % 3] = t < 3 ? 1 : -1;
            }
            const LD nk = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
            for (LD& x : k) x /= nk;
            const LD th = kPi - gap;
            SCOPED_TRACE(testing::Message() << "gap " << static_cast<double>(gap) << " case " << t);
            double R[9], v[3];
            qxtest::axisAngleRotation(k, th, R);
            ASSERT_EQ(QXBI_SRP_rodrigues_rot_matrix_to_angle(R, v), 0u);
            for (int i = 0; i < 3; ++i) {
                const double plus = static_cast<double>(std::fabs(v[i] - th * k[i]));
                const double minus = static_cast<double>(std::fabs(v[i] + th * k[i]));
                EXPECT_LE(gap == 0 ? std::fmin(plus, minus) : plus, 1e-10) << i;
            }
            const LD nv =
                std::sqrt(static_cast<LD>(v[0]) * v[0] + static_cast<LD>(v[1]) * v[1] + static_cast<LD>(v[2]) * v[2]);
            const LD kv[3] = {v[0] / nv, v[1] / nv, v[2] / nv};
            double back[9];
            qxtest::axisAngleRotation(kv, nv, back);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], R[i], 1e-10) << i;
            double fwd[9];
            ASSERT_EQ(QXBI_SRP_rodrigues_angle_to_rot_matrix(v, fwd), 0u);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(fwd[i], back[i], 2e-15) << i;
        }
}

// Vector to matrix from 1e-300 to beyond 2 pi: the matrix equals the long-
// double rotation of the vector's own length and direction.
TEST(RotationVectorRoundTrip, VectorToMatrixOverTheLengthRange) {
    const LD k[3] = {0.48L, -0.6L, 0.64L};
    const LD lengths[] = {1e-300L,     1e-20L, 1e-12L,      1e-8L,           1e-4L,   1.0L,    kPi / 2,
                          kPi - 1e-9L, kPi,    kPi + 1e-9L, 2 * kPi - 1e-8L, 2 * kPi, 3 * kPi, 1e3L};
    for (LD th : lengths) {
        const double v[3] = {static_cast<double>(th * k[0]), static_cast<double>(th * k[1]),
                             static_cast<double>(th * k[2])};
        double R[9], ref[9];
        ASSERT_EQ(QXBI_SRP_rodrigues_angle_to_rot_matrix(v, R), 0u);
        const LD nv =
            std::sqrt(static_cast<LD>(v[0]) * v[0] + static_cast<LD>(v[1]) * v[1] + static_cast<LD>(v[2]) * v[2]);
        const LD kv[3] = {v[0] / nv, v[1] / nv, v[2] / nv};
        qxtest::axisAngleRotation(kv, nv, ref);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], ref[i], 4e-15) << static_cast<double>(th) << " " << i;
    }
}

// The axis-angle matrix of the stereo maths for unit axes over the angle
// range, at 0, tiny angles, a half turn and a full turn.
TEST(AxisAngleMatrix, AgreesWithLongDoubleOverTheAngleRange) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal;
    const LD angles[] = {0.0L,        1e-12L, 1e-8L,       1e-4L,           0.5L,    kPi / 2,
                         kPi - 1e-8L, kPi,    kPi + 1e-8L, 2 * kPi - 1e-8L, 2 * kPi, -1.0L};
    for (int t = 0; t < 40; ++t) {
        double axis[3] = {normal(rng), normal(rng), normal(rng)};
        const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        for (double& x : axis) x /= n;
        const LD k[3] = {axis[0], axis[1], axis[2]};
        for (LD th : angles) {
            const double thd = static_cast<double>(th);
            double R[9], ref[9];
            _QXB3D_MATH_VEC_Rodrigues3_64f(axis, R, thd);
            qxtest::axisAngleRotation(k, thd, ref);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], ref[i], 2e-15) << thd << " " << i;
        }
    }
}
