// Hostile callers of the stereo calibration area, twelfth round: both stereo
// flows on boards turned in their plane by up to a half turn, against the
// rig's stereo pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_stereo_flow.h"
#include "stereo_flow_fixture.h"

using namespace qxtest;

namespace {

// Angle of R_a^T R_b in degrees.
double angleBetween(const float* a, const double* b) {
    double tr = 0;
    for (int k = 0; k < 9; ++k) tr += a[k] * b[k];
    return std::acos(std::min(1.0, (tr - 1) / 2)) * 180 / M_PI;
}

// Flow 1 in `mode` (or flow 2 for mode 0) on nine exact captures of an
// 8 x 6 board turned in its plane by up to `rollDeg`.
void expectStereoTruth(double rollDeg, uint32_t seed, int32_t mode) {
    SCOPED_TRACE(testing::Message() << "roll " << rollDeg << " seed " << seed << " mode " << mode);
    RigConfig cfg = StereoPair(60);
    cfg.captures = 9;
    cfg.board.cols = 8;
    cfg.board.rows = 6;
    cfg.board.square = 20;
    cfg.rollMaxDeg = rollDeg;
    cfg.seed = seed;
    const RigData rig = GenerateRig(cfg);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    QXBI_STEREO_ESTIMATE_CFG c{};
    c.imageSize = QXBI_SIZE{640, 480};
    c.cols = 8;
    c.rows = 6;
    c.square = 20;
    c.mode = mode == 0 ? 3 : mode;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(std::max({9, A.rec.views, B.rec.views}), &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    QXBI_STEREO_CAMERA_PARA rec;
    std::memset(&rec, 0, sizeof rec);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = mode == 0 ? QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &c, buf.data())
                                        : QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, 9, &rec, &c, buf.data());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, QXB_STS_OK) << out;
    const RigCamera& right = rig.config.cameras[1];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rec.stereo.T[k], right.t[k], 0.5) << k;
    EXPECT_LT(angleBetween(rec.stereo.R, right.R), 0.1);
    EXPECT_LT(rec.stereo.error, 0.05f);
    EXPECT_LT(rec.rowCheckMax, 0.05f);
    for (int c = 0; c < 2; ++c) {
        const QXBI_CAMERA_PARA& p = c == 0 ? rec.left : rec.right;
        const RigCamera& t = rig.config.cameras[c];
        EXPECT_NEAR(p.K[0], t.fx, 0.5) << c;
        EXPECT_NEAR(p.K[4], t.fy, 0.5) << c;
        EXPECT_NEAR(p.K[2], t.cx, 0.5) << c;
        EXPECT_NEAR(p.K[5], t.cy, 0.5) << c;
        EXPECT_LT(p.rms, 0.05f) << c;
    }
}

TEST(StereocalibHostile12, BoardsTurnedUpToAHalfTurnGiveThePair) {
    for (const double roll : {90.0, 180.0})
        for (const uint32_t seed : {1u, 2u})
            for (const int32_t mode : {0, 1, 3, 5}) expectStereoTruth(roll, seed, mode);
}

}  // namespace
