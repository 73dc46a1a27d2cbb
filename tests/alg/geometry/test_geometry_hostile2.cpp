// Hostile callers, second set: rotation conversions at the identity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "prm_pose.h"

namespace {

// A quaternion within rounding of ±1 still carries its rotation in the vector
// part: for the unit quaternion of the rotation vector v, (x, y, z) =
// sin(|v|/2)·v/|v|, so the rotation vector is 2·(x, y, z) to within |v|³.
// Both signs of the quaternion stand for the same rotation. The oracle is the
// vector the quaternion is built from.
TEST(GeometryHostile2, RotationVectorOfAQuaternionNearTheIdentity) {
    const double dirs[][3] = {{1, 0, 0}, {0.6, 0, -0.8}, {2.0 / 3, -1.0 / 3, 2.0 / 3}};
    const double angles[] = {1e-3, 1e-4, 1e-6, 3e-8, 1e-9, 1e-12};
    for (const auto& a : dirs)
        for (double th : angles)
            for (double sign : {1.0, -1.0}) {
                const double v[3] = {th * a[0], th * a[1], th * a[2]};
                const double s = std::sin(th / 2);
                const double q[4] = {sign * std::cos(th / 2), sign * s * a[0], sign * s * a[1], sign * s * a[2]};
                // Double: wherever w rounds to ±1 (th below about 4e-8).
                double out[3];
                ASSERT_EQ(PRM_POSE_Q2V_64f(q, out), 0);
                const float qf[4] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                                     static_cast<float>(q[3])};
                float outf[3];
                ASSERT_EQ(PRM_POSE_Q2V_32f(qf, outf), 0);
                // Away from w = ±1, -q gives the same turn as the angle
                // 2π - th about -a; within rounding of w = -1 that vector is
                // not formed, and the short one, th·a, is expected.
                const bool nearOne64 = std::fabs(q[0]) >= 1.0 - 0x1p-52;
                const bool nearOne32 = std::fabs(qf[0]) >= 1.0f - 0x1p-23f;
                char what[96];
                std::snprintf(what, sizeof what, "th %g axis (%g %g %g) sign %g", th, a[0], a[1], a[2], sign);
                for (int i = 0; i < 3; ++i) {
                    if (sign > 0 || nearOne64) {
                        EXPECT_NEAR(out[i], v[i], 1e-12 * th) << what << " double " << i;
                    }
                    if (sign > 0 || nearOne32) {
                        EXPECT_NEAR(outf[i], v[i], 1e-5 * th) << what << " float " << i;
                    }
                }
            }
}

// Small Euler angles go through the same quaternion: a turn of 1e-4 about z
// is (0, 0, 1e-4) as a rotation vector, also in float.
TEST(GeometryHostile2, RotationVectorOfSmallEulerAngles) {
    for (double a : {1e-4, 1e-6, 1e-9}) {
        const double e[3] = {a, 0, 0};
        double v[3];
        ASSERT_EQ(PRM_POSE_Euler2V_64f(e, v), 0);
        EXPECT_NEAR(v[2], a, 1e-12 * a);
        const float ef[3] = {static_cast<float>(a), 0, 0};
        float vf[3];
        ASSERT_EQ(PRM_POSE_Euler2V_32f(ef, vf), 0);
        EXPECT_NEAR(vf[2], a, 1e-5 * a) << a;
        EXPECT_EQ(vf[0], 0.0f);
        EXPECT_EQ(vf[1], 0.0f);
    }
}

}  // namespace
