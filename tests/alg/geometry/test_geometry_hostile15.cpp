// Hostile callers, fifteenth round: round trips and inverse pairs of the
// rotation conversions near their singular points, checked against rotations
// formed in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "prm_pose.h"

namespace {

using LD = long double;

template <class T>
class Hostile15 : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Hostile15, Types);

template <class T>
struct Pose;
template <>
struct Pose<float> {
    static void q2v(const float* q, float* v) { _PRM_POSE_Q2V_32f(q, v); }
    static void e2v(const float* e, float* v) { _PRM_POSE_Euler2V_32f(e, v); }
    static void e2r(const float* e, float* r) { _PRM_POSE_Euler2R_32f(e, r); }
    static void q2e(const float* q, float* e) { _PRM_POSE_Q2Euler_32f(q, e); }
};
template <>
struct Pose<double> {
    static void q2v(const double* q, double* v) { _PRM_POSE_Q2V_64f(q, v); }
    static void e2v(const double* e, double* v) { _PRM_POSE_Euler2V_64f(e, v); }
    static void e2r(const double* e, double* r) { _PRM_POSE_Euler2R_64f(e, r); }
    static void q2e(const double* q, double* e) { _PRM_POSE_Q2Euler_64f(q, e); }
};

// Rotation matrix of a rotation vector in long double (Rodrigues, with
// 1 - cos θ formed as 2 sin²(θ/2)).
void rotationOf(const LD* v, LD* r) {
    const LD th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (th == 0) {
        for (int i = 0; i < 9; ++i) r[i] = i % 4 == 0 ? 1 : 0;
        return;
    }
    const LD k[3] = {v[0] / th, v[1] / th, v[2] / th};
    const LD c = std::cos(th), s = std::sin(th), sh = std::sin(th / 2), u = 2 * sh * sh;
    r[0] = k[0] * k[0] * u + c;
    r[1] = k[0] * k[1] * u - s * k[2];
    r[2] = k[0] * k[2] * u + s * k[1];
    r[3] = k[0] * k[1] * u + s * k[2];
    r[4] = k[1] * k[1] * u + c;
    r[5] = k[1] * k[2] * u - s * k[0];
    r[6] = k[0] * k[2] * u - s * k[1];
    r[7] = k[1] * k[2] * u + s * k[0];
    r[8] = k[2] * k[2] * u + c;
}

// R = Rz(a0)·Ry(a1)·Rx(a2) in long double.
void eulerRotation(const LD* e, LD* r) {
    const LD c0 = std::cos(e[0]), s0 = std::sin(e[0]), c1 = std::cos(e[1]), s1 = std::sin(e[1]);
    const LD c2 = std::cos(e[2]), s2 = std::sin(e[2]);
    r[0] = c0 * c1;
    r[1] = c0 * s1 * s2 - s0 * c2;
    r[2] = c0 * s1 * c2 + s0 * s2;
    r[3] = s0 * c1;
    r[4] = s0 * s1 * s2 + c0 * c2;
    r[5] = s0 * s1 * c2 - c0 * s2;
    r[6] = -s1;
    r[7] = c1 * s2;
    r[8] = c1 * c2;
}

LD largestDifference(const LD* a, const LD* b) {
    LD m = 0;
    for (int i = 0; i < 9; ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
    return m;
}

// A quaternion whose w lies near -1 is a turn close to a whole turn: the
// negated quaternion of a small rotation, as a product or the sign freedom of
// a conversion gives it. Its vector part holds the rotation to full
// precision, so the rotation vector must give back the same rotation to a
// few units of rounding (of the vector's length, up to 2π). Before, the angle
// came from acos(w) alone there: a turn of 1e-7 came back 0.07 rad off in
// double, one of 2e-3 0.15 rad off in float.
TYPED_TEST(Hostile15, QuaternionNearAWholeTurnGivesItsRotation) {
    using T = TypeParam;
    const LD eps = std::numeric_limits<T>::epsilon();
    const LD twoPi = 2 * 3.14159265358979323846264338327950288L;
    // The small angle a by which the turn falls short of a whole one (2π/3
    // puts w at -0.5), about several axes.
    const LD shortBy[] = {
        1e-9L, 1e-8L, 1e-7L, 1e-6L, 1e-5L, 2e-3L, 5e-3L, 0.1L, 1.0L, twoPi / 3 - 1e-6L, twoPi / 3, twoPi / 3 + 1e-6L,
        2.5L,  3.0L};
    const LD axes[][3] = {{0, 0, 1}, {1, 0, 0}, {0.6L, -0.8L, 0}, {1, 2, -2}, {-3, 1e-3L, 5}};
    for (LD a : shortBy)
        for (const auto& ax : axes) {
            const LD n = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
            // The rotation by 2π - a about k, i.e. by -a about k.
            const LD ch = std::cos(a / 2), sh = std::sin(a / 2);
            const T q[4] = {static_cast<T>(-ch), static_cast<T>(sh * ax[0] / n), static_cast<T>(sh * ax[1] / n),
                            static_cast<T>(sh * ax[2] / n)};
            T v[3];
            Pose<T>::q2v(q, v);
            // The rotation of the quaternion as rounded: the angle from
            // atan2 of its vector part's length and w (exact for the rounded
            // unit quaternion up to its tiny norm defect).
            const LD s = std::sqrt(LD(q[1]) * q[1] + LD(q[2]) * q[2] + LD(q[3]) * q[3]);
            const LD th = 2 * std::atan2(s, LD(q[0]));
            const LD truth[3] = {th * q[1] / s, th * q[2] / s, th * q[3] / s};
            const LD got[3] = {v[0], v[1], v[2]};
            LD rt[9], rg[9];
            rotationOf(truth, rt);
            rotationOf(got, rg);
            const LD d = largestDifference(rg, rt);
            EXPECT_LE(d, 16 * eps) << "short of a whole turn by " << static_cast<double>(a) << " about ("
                                   << static_cast<double>(ax[0]) << ", " << static_cast<double>(ax[1]) << ", "
                                   << static_cast<double>(ax[2]) << "): v = (" << v[0] << ", " << v[1] << ", " << v[2]
                                   << "), matrices differ by " << static_cast<double>(d);
        }
}

// Euler angles near (π, π, -π) are a small rotation whose quaternion has w
// near -1 (Rz(π)·Ry(π)·Rx(-π) is the identity); the rotation vector must be
// the rotation of the matrix the same angles give.
TYPED_TEST(Hostile15, EulerAnglesOfASmallTurnThroughItsQuaternion) {
    using T = TypeParam;
    const LD eps = std::numeric_limits<T>::epsilon();
    const T pi = static_cast<T>(3.14159265358979323846L);
    const T d[] = {T(1e-6), T(1e-4), T(3e-3), T(0.05), T(-2e-5)};
    for (T x : d)
        for (int which = 0; which < 3; ++which) {
            T e[3] = {pi, pi, -pi};
            e[which] -= x;
            T v[3], r[9];
            Pose<T>::e2v(e, v);
            Pose<T>::e2r(e, r);
            const LD got[3] = {v[0], v[1], v[2]};
            LD rg[9], re[9];
            rotationOf(got, rg);
            for (int i = 0; i < 9; ++i) re[i] = r[i];
            const LD diff = largestDifference(rg, re);
            EXPECT_LE(diff, 32 * eps) << "angles (" << e[0] << ", " << e[1] << ", " << e[2] << "): v = (" << v[0]
                                      << ", " << v[1] << ", " << v[2] << "), matrices differ by "
                                      << static_cast<double>(diff);
        }
}

// Euler angles of a quaternion at and near gimbal lock (a1 = ±π/2) must
// describe its rotation. Only a0 ∓ a2 is defined there, and the matrix form
// resolves it with a2 = 0 once cos a1 falls below √(2ε), which leaves an
// error of about cos a1 · |a2|: the bound is a few √ε. Before, the
// quaternion form took both atan2 pairs of rounding noise there: 0.03 to 0.33
// off in double and rotations 1.2 to 2 off in float.
TYPED_TEST(Hostile15, QuaternionEulerAnglesAtGimbalLock) {
    using T = TypeParam;
    const LD eps = std::numeric_limits<T>::epsilon();
    const LD halfPi = 1.57079632679489661923132169163975144L;
    // cos a1 in units of √ε: at, below and above the switch at √2.
    const LD offBy[] = {0, 0.01L, 0.5L, 1, 1.4L, 1.42L, 1.5L, 2, 4, 100};
    const LD outer[] = {0.3L, -2, 1, 2.5L, -0.7L, 3.1L};
    for (int sign = -1; sign <= 1; sign += 2)
        for (LD k : offBy)
            for (LD a0 : outer)
                for (LD a2 : outer) {
                    const LD e[3] = {a0, sign * (halfPi - k * std::sqrt(eps)), a2};
                    const LD c0 = std::cos(e[0] / 2), s0 = std::sin(e[0] / 2), c1 = std::cos(e[1] / 2),
                             s1 = std::sin(e[1] / 2), c2 = std::cos(e[2] / 2), s2 = std::sin(e[2] / 2);
                    const T q[4] = {
                        static_cast<T>(c0 * c1 * c2 + s0 * s1 * s2), static_cast<T>(c0 * c1 * s2 - s0 * s1 * c2),
                        static_cast<T>(c0 * s1 * c2 + s0 * c1 * s2), static_cast<T>(s0 * c1 * c2 - c0 * s1 * s2)};
                    T got[3];
                    Pose<T>::q2e(q, got);
                    const LD g[3] = {got[0], got[1], got[2]};
                    LD rt[9], rg[9];
                    eulerRotation(e, rt);
                    eulerRotation(g, rg);
                    const LD d = largestDifference(rg, rt);
                    EXPECT_LE(d, 8 * std::sqrt(eps))
                        << "angles (" << static_cast<double>(e[0]) << ", " << static_cast<double>(e[1]) << ", "
                        << static_cast<double>(e[2]) << ") came back as (" << got[0] << ", " << got[1] << ", " << got[2]
                        << "), matrices differ by " << static_cast<double>(d);
                }
}

}  // namespace
