// Hostile callers, tenth round: the joint residual, the reprojection errors
// and the extrinsic residual of the stereo model for residuals whose squares
// leave the double range (beyond about 1e154 or below about 1e-154), against
// the exact lengths of a one-point rig built so each residual is a single
// known offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "one_point_rig.h"
#include "qxbi_stereo_calib.h"

namespace {

using qxtest::OnePointRig;

// Each length is |c| or |t|; before, the joint residual formed them as
// sqrt(e.e), which gave inf for 1e200 (the means inf, 1e200 true) and 0 for
// 1e-170 (the means 0, 1e-170 true).
TEST(StereoModelHostile10, JointResidualLengthsLeavingTheSquareRange) {
    const struct {
        double c, t;
    } cases[] = {{1e200, 1e200}, {-3e300, 2e250}, {1e-170, 1e-170}, {-4e-300, 3e-200}, {1e155, 1e-160}, {2.5, -1.5}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "c " << k.c << " t " << k.t);
        OnePointRig r(k.c, k.t);
        double res[10];
        double means[4] = {-1, -1, -1, -1};
        _QXBI_StereoCalibPara_AllResidual(r.image, r.board, r.counts, r.image, r.board, r.counts, 1, r.x.data(), res,
                                          means);
        EXPECT_EQ(res[0], -k.c);
        const double c = std::fabs(k.c), t = std::fabs(k.t);
        EXPECT_DOUBLE_EQ(means[0], c);
        EXPECT_EQ(means[1], 0.0);
        EXPECT_DOUBLE_EQ(means[2], t);
        EXPECT_DOUBLE_EQ(means[3], (c + 2 * t) / 4);
    }
}

// The reprojection errors measure the same rig: left |c|, right 0, cross
// |c - t| (left) and |t| (right). Before, a camera without distortion
// formed 1 + k1 r^2 + k2 r^4 with 0 * inf for a cross point whose r^4 (or
// r^2) left the double range, so the cross and total means were NaN for
// t = 1e200 and t = 2e250 (true: 5e199 and 1.5e300); with k1 = 1e-200 and
// k2 = 0 the left cross point 1e80 off the axis gave 0 * inf in k2's term
// (true: 1 + 1e-40, so a cross mean of 1e80).
TEST(StereoModelHostile10, ReprojectionErrorsLeavingTheSquareRange) {
    const struct {
        double c, t, k1;
    } cases[] = {{1e200, 1e200, 0},    {-3e300, 2e250, 0}, {1e-170, 1e-170, 0},
                 {-4e-300, 3e-200, 0}, {2.5, -1.5, 0},     {0, 1e80, 1e-200}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "c " << k.c << " t " << k.t << " k1 " << k.k1);
        OnePointRig r(k.c, k.t, k.k1);
        double means[4] = {-1, -1, -1, -1};
        _QXBI_StereoCalibPara_ReprojError(r.image, r.board, r.counts, r.image, r.board, r.counts, 1, r.x.data(), means);
        const double c = std::fabs(k.c), t = std::fabs(k.t);
        // The left cross point is R_s^T (P_R - T_s) = (-t, 0, 1): it projects
        // to c - t; the right one P_L + T_s = (t, 0, 1) projects to t.
        const double cross = (std::fabs(k.c - k.t) + t) / 2;
        EXPECT_DOUBLE_EQ(means[0], c);
        EXPECT_EQ(means[1], 0.0);
        EXPECT_DOUBLE_EQ(means[2], cross);
        EXPECT_DOUBLE_EQ(means[3], (c + 2 * cross) / 4);
    }
}

// The extrinsic residual of a stereo pose with translation (t, 0, 0) on
// points at both origins: every triple is exactly (+-t, 0, 0). Before, its
// sqrt(e.e) gave the mean inf for 1e200 and -2e300, 0 for 1e-170 and 5e-310.
TEST(StereoModelHostile10, ExtrinsicResidualLengthsLeavingTheSquareRange) {
    for (double t : {1e200, -2e300, 1e-170, 5e-310, 3.0}) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        const float pts[3] = {0, 0, 0};
        const int32_t counts[1] = {1};
        const double p[6] = {0, 0, 0, t, 0, 0};
        double res[6];
        double mean = -1;
        _QXBI_StereoCalibPara_ExtResidual(pts, pts, counts, pts, pts, counts, 1, p, res, &mean);
        EXPECT_DOUBLE_EQ(mean, std::fabs(t));
    }
}

}  // namespace
