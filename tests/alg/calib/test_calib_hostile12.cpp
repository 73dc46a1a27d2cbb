// Hostile callers of the camera calibration area, twelfth round: both
// estimators on boards turned in their plane by up to a half turn (a camera
// mounted upside down, boards held sideways) and tilted by up to 60 degrees,
// against the exact camera of the rig.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"

namespace {

using namespace qxtest;

// Nine exact views of the rig's 11 x 8 board (square 20) with in-plane
// turns up to `rollDeg` and tilts up to `tiltDeg`, calibrated by
// QXBI_EstimateSinglePara_8u with `method`: the camera comes back to a
// hundredth of a pixel and the views are fitted to 1e-2 px.
void expectTruth(double rollDeg, double tiltDeg, uint32_t seed, int32_t method) {
    SCOPED_TRACE(testing::Message() << "roll " << rollDeg << " tilt " << tiltDeg << " seed " << seed << " method "
                                    << method);
    RigConfig rc = OneCamera(DefaultCamera());
    rc.rollMaxDeg = rollDeg;
    rc.tiltMaxDeg = tiltDeg;
    rc.captures = 9;
    rc.seed = seed;
    const RigData rig = GenerateRig(rc);
    CalibCornerArrays a = CornersFromRig(rig.cameras[0]);
    ASSERT_GE(a.views, 5);
    const QXBI_SIZE size{640, 480};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateSingleParaBufferSize_8u(size, 9, &bytes), QXB_STS_OK);
    std::vector<uint8_t> buf(bytes);
    std::vector<float> poses(16 * static_cast<size_t>(a.views));
    QXBI_CAMERA_PARA out{};
    out.poses = poses.data();
    const QXBI_CALIB_ESTIMATE_CFG cfg{11, 8, 20.0f, 2u, method};
    const QXBI_CALIB_CORNERS rec = a.Record();
    ASSERT_EQ(QXBI_EstimateSinglePara_8u(&rec, size, 9, &out, &cfg, buf.data()), QXB_STS_OK);
    const RigCamera& cam = rig.config.cameras[0];
    EXPECT_NEAR(out.K[0], cam.fx, 1e-2);
    EXPECT_NEAR(out.K[4], cam.fy, 1e-2);
    EXPECT_NEAR(out.K[2], cam.cx, 1e-2);
    EXPECT_NEAR(out.K[5], cam.cy, 1e-2);
    EXPECT_NEAR(out.dist[0], cam.dist[0], 1e-4);
    EXPECT_NEAR(out.dist[1], cam.dist[1], 1e-3);
    EXPECT_LT(out.rms, 1e-2f);
    // Every pose carries the board origin to the rig's.
    for (int32_t v = 0; v < a.views; ++v)
        for (int k : {3, 7, 11}) EXPECT_NEAR(poses[16 * v + k], rig.cameras[0].views[v].pose[k], 0.05) << v;
}

TEST(CalibHostile12, BoardsTurnedUpToAHalfTurnGiveTheCamera) {
    for (const double roll : {90.0, 180.0})
        for (const double tilt : {40.0, 60.0})
            for (const uint32_t seed : {1u, 2u})
                for (const int32_t method : {1, 2}) expectTruth(roll, tilt, seed, method);
}

}  // namespace
