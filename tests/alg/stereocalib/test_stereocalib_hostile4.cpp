// Hostile callers of the stereo calibration area, fourth round: both stereo
// calibration flows on boards of large length units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "qx_test_image.h"
#include "qxbi_stereo_flow.h"
#include "stereo_flow_fixture.h"

using namespace qxtest;

namespace {

// Nine captures of an 8 x 6 board by the 60-unit stereo pair, with the
// square size, the distances and the baseline scaled by `unit`: every image
// point stays where it is.
RigConfig scaledPair(double unit) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = 9;
    cfg.board.cols = 8;
    cfg.board.rows = 6;
    cfg.board.square = 20 * unit;
    cfg.distanceMin *= unit;
    cfg.distanceMax *= unit;
    for (double& t : cfg.cameras[1].t) t *= unit;
    cfg.seed = 4;
    return cfg;
}

// The second flow links the views of both cameras by the distance of their
// corners in the camera frames, which is in the board's length unit. It
// passed a unit of 1 to that linking instead of the square size, so the
// limit of 4 units was 4 mm on a board in millimetres but four millionths of
// a square on a board of 2e7 units: on exact views of a rig scaled by 1e5
// or 1e6 (square size, distances and baseline) every view stayed unlinked
// and the flow failed with 0x10000000 (the first flow calibrated the same
// views). Every scale must reach the truth, with the translation in the
// board's unit.
TEST(StereoFlow2Hostile, BoardsOfLargeUnitsReachTheTruth) {
    for (double unit : {1.0, 1e4, 1e5, 1e6}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        const RigConfig cfg = scaledPair(unit);
        const RigData rig = GenerateRig(cfg);
        CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
        const QXBI_STEREO_ESTIMATE_CFG c = estimateCfg(cfg, 5);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(9, &bytes), QXB_STS_OK);
        Scratch buf(bytes);
        QXBI_STEREO_CAMERA_PARA rec;
        std::memset(&rec, 0, sizeof rec);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &c, buf.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, QXB_STS_OK) << printed;
        for (int k = 0; k < 2; ++k) {
            const RigCamera& t = cfg.cameras[k];
            const QXBI_CAMERA_PARA& p = k == 0 ? rec.left : rec.right;
            EXPECT_NEAR(p.K[0], t.fx, 1e-3 * t.fx) << k;
            EXPECT_NEAR(p.K[4], t.fy, 1e-3 * t.fy) << k;
            EXPECT_NEAR(p.K[2], t.cx, 0.05) << k;
            EXPECT_NEAR(p.K[5], t.cy, 0.05) << k;
            EXPECT_NEAR(p.dist[0], t.dist[0], 1e-3) << k;
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rec.stereo.T[k] / unit, cfg.cameras[1].t[k] / unit, 2e-3) << k;
        double trace = 0;
        for (int k = 0; k < 9; ++k) trace += rec.stereo.R[k] * cfg.cameras[1].R[k];
        EXPECT_GT(trace, 3 - 1e-7);
        EXPECT_LT(rec.stereo.error, 1e-3f);
        // Every capture is seen by both cameras and linked.
        for (int i = 0; i < A.rec.views; ++i) EXPECT_EQ(rec.left.used[i], 1) << i;
        for (int i = 0; i < B.rec.views; ++i) EXPECT_EQ(rec.right.used[i], 1) << i;
    }
}

// The first flow in its first-version mode on the same rig scaled by a
// million: the single-camera closed form failed there (its normal matrix
// fell below the SVD's absolute zero), so the flow returned 0x10000000
// before the stereo step. It must reach the truth.
TEST(StereoFlow1Hostile, BoardsOfMillionfoldUnitsReachTheTruth) {
    const double unit = 1e6;
    const RigConfig cfg = scaledPair(unit);
    const RigData rig = GenerateRig(cfg);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    const QXBI_STEREO_ESTIMATE_CFG c = estimateCfg(cfg, 1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(9, &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    QXBI_STEREO_CAMERA_PARA rec;
    std::memset(&rec, 0, sizeof rec);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, 9, &rec, &c, buf.data());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, QXB_STS_OK) << printed;
    for (int k = 0; k < 2; ++k) {
        const RigCamera& t = cfg.cameras[k];
        const QXBI_CAMERA_PARA& p = k == 0 ? rec.left : rec.right;
        EXPECT_NEAR(p.K[0], t.fx, 1e-4 * t.fx) << k;
        EXPECT_NEAR(p.K[2], t.cx, 0.01) << k;
        EXPECT_NEAR(p.dist[0], t.dist[0], 1e-4) << k;
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rec.stereo.T[k] / unit, cfg.cameras[1].t[k] / unit, 1e-3) << k;
    EXPECT_LT(rec.stereo.error, 1e-3f);
}

}  // namespace
