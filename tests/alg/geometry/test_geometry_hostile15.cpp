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
};
template <>
struct Pose<double> {
    static void q2v(const double* q, double* v) { _PRM_POSE_Q2V_64f(q, v); }
    static void e2v(const double* e, double* v) { _PRM_POSE_Euler2V_64f(e, v); }
    static void e2r(const double* e, double* r) { _PRM_POSE_Euler2R_64f(e, r); }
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

}  // namespace
