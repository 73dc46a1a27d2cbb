// Exact views for the calibration tests of boards far from their own origin:
// nine views of the rig's 11 x 8 board (square 20) seen by one camera. Moving
// the board's points or ids by (s, s) keeps the image points where they are;
// the true pose of a view keeps its rotation and takes t - R (s, s, 0).
#ifndef QX_TESTS_CALIB_FAR_VIEWS_H_
#define QX_TESTS_CALIB_FAR_VIEWS_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "calib_rig.h"

namespace qxtest {

// The rig's camera set and the exact image points of every view in order.
struct NineViews {
    RigCameraSet set;
    std::vector<float> exact;
};

inline NineViews nineExactViews(const RigCamera& cam, uint32_t seed) {
    RigConfig rc = OneCamera(cam);
    rc.captures = 9;
    rc.seed = seed;
    const RigData rig = GenerateRig(rc);
    NineViews f;
    f.set = rig.cameras[0];
    for (const RigView& v : f.set.views) f.exact.insert(f.exact.end(), v.exact.begin(), v.exact.end());
    return f;
}

// Pose p of view v equals the rig's pose q moved with the board by
// (shift, shift): the rotation within 1e-4, the translation within
// tRel |shift| + 0.05 (the float poses carry a far board to about 1e-7 of
// its distance from the origin).
inline void expectMovedPose(const float* p, const float* q, double shift, double tRel, size_t v) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[4 * i + j], q[4 * i + j], 1e-4) << v << " " << i << j;
        const double t = static_cast<double>(q[4 * i + 3]) - (q[4 * i] + q[4 * i + 1]) * shift;
        EXPECT_NEAR(p[4 * i + 3], t, tRel * std::fabs(shift) + 0.05) << v << " " << i;
    }
}

// Every pose of the set's views, as expectMovedPose.
inline void expectMovedPoses(const float* poses, const RigCameraSet& set, double shift, double tRel) {
    for (size_t v = 0; v < set.counts.size(); ++v)
        expectMovedPose(poses + 16 * v, set.poses.data() + 16 * v, shift, tRel, v);
}

// The camera matrix and the first two distortion terms of an estimate of
// exact views equal the rig's camera.
inline void expectRigCamera(const float* K, const float* dist, const RigCamera& cam) {
    EXPECT_NEAR(K[0], cam.fx, 1e-4 * cam.fx);
    EXPECT_NEAR(K[4], cam.fy, 1e-4 * cam.fy);
    EXPECT_NEAR(K[2], cam.cx, 0.05);
    EXPECT_NEAR(K[5], cam.cy, 0.05);
    EXPECT_NEAR(dist[0], cam.dist[0], 1e-3);
    EXPECT_NEAR(dist[1], cam.dist[1], 1e-2);
}

}  // namespace qxtest

#endif  // QX_TESTS_CALIB_FAR_VIEWS_H_
