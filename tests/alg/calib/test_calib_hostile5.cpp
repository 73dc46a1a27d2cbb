// Hostile callers of the camera calibration area, fifth round: the
// first-version estimator's closed form on boards of very large length
// units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_svd.h"

namespace {

using namespace qxtest;

// Nine exact views of an 8 x 6 board seen by `cam`, the square size and the
// distances scaled by `unit` (every image point stays where it is),
// calibrated by QXBI_EstimateSinglePara_8u with `method`.
uint32_t estimateAtUnit(const RigCamera& cam, double unit, uint32_t method, QXBI_CAMERA_PARA* out) {
    RigConfig rc = OneCamera(cam);
    rc.board.cols = 8;
    rc.board.rows = 6;
    rc.board.square = 20 * unit;
    rc.distanceMin *= unit;
    rc.distanceMax *= unit;
    rc.captures = 9;
    rc.seed = 4;
    const RigData rig = GenerateRig(rc);
    CalibCornerArrays a = CornersFromRig(rig.cameras[0]);
    const QXBI_SIZE size{640, 480};
    uint64_t bytes = 0;
    if (QXBI_EstimateSingleParaBufferSize_8u(size, 9, &bytes) != 0) return ~0u;
    std::vector<uint8_t> buf(bytes);
    out->poses = nullptr;
    out->cameraPoints = nullptr;
    const QXBI_CALIB_ESTIMATE_CFG cfg{8, 6, static_cast<float>(rc.board.square), 2u, method};
    const QXBI_CALIB_CORNERS rec = a.Record();
    return QXBI_EstimateSinglePara_8u(&rec, size, 9, out, &cfg, buf.data());
}

// The closed form solves the 6 x 6 normal matrix of the views' conic
// constraints with the calibration SVD, whose absolute zero is 1e-30. The
// matrix is built from the homographies' first two columns, which shrink
// with the board's length unit, so its entries shrink with the unit's fourth
// power: on exact views of boards of a million times the unit (square size
// and distances scaled) they fell below that zero and the estimator failed
// with 0x10000000, where the same views at 3e5 times the unit calibrate. The
// graph-based estimator calibrated the same views. Every unit must reach
// the truth.
TEST(EstimatorV1Hostile5, BoardsOfMillionfoldUnitsReachTheTruth) {
    for (double unit : {1.0, 1e6, 1048576.0}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        const RigCamera cam = DefaultCamera();
        QXBI_CAMERA_PARA out{};
        ASSERT_EQ(estimateAtUnit(cam, unit, 1, &out), 0u);
        EXPECT_NEAR(out.K[0], cam.fx, 1e-4 * cam.fx);
        EXPECT_NEAR(out.K[4], cam.fy, 1e-4 * cam.fy);
        EXPECT_NEAR(out.K[2], cam.cx, 0.01);
        EXPECT_NEAR(out.K[5], cam.cy, 0.01);
        EXPECT_NEAR(out.dist[0], cam.dist[0], 1e-4);
        EXPECT_LT(out.rms, 1e-3f);
    }
}

// The closed form now scales that matrix by a power of 4 before the
// decomposition; results at ordinary units keep their bits because the
// decomposition of a matrix scaled by a power of 4 has the same singular
// vectors bit for bit (away from its absolute zero).
TEST(EstimatorV1Hostile5, SvdOfAMatrixScaledByAPowerOfFourKeepsItsVectors) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    uint64_t bytes = 0;
    _QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{6, 6}, &bytes);
    std::vector<uint8_t> buf(bytes);
    for (int t = 0; t < 200; ++t) {
        SCOPED_TRACE(t);
        double B[36], A[36], A2[36];
        for (double& b : B) b = u(rng) * std::pow(10.0, -3 * (t % 4));
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) {
                double s = 0;
                for (int k = 0; k < 6; ++k) s += B[6 * k + r] * B[6 * k + c];
                A[6 * r + c] = s;
            }
        const double up = std::ldexp(1.0, 2 * (1 + t % 9));
        for (int k = 0; k < 36; ++k) A2[k] = A[k] * up;
        double U1[36], V1[36], U2[36], V2[36];
        ASSERT_EQ(_QXBI_CALIB_Svd_64f(A, 6, 6, U1, V1, buf.data(), 1e-6), 1);
        ASSERT_EQ(_QXBI_CALIB_Svd_64f(A2, 6, 6, U2, V2, buf.data(), 1e-6), 1);
        EXPECT_EQ(std::memcmp(V1, V2, sizeof V1), 0);
        EXPECT_EQ(std::memcmp(U1, U2, sizeof U1), 0);
    }
}

// The second version on the same exact views at square sizes a few hundred to
// a few thousand times the rig's (board translations from about 1.2e5 to
// 1.2e6). Its far-board rerun on the scaled board reaches the truth there,
// but was kept only when it lowered the error by more than 1e-3 px: on exact
// views the first run's error is already below that, so the stalled first
// run stayed. At 3000 times the unit that gave, with status 0, cx 323.11 and
// cy 237.98 where the camera has 323.5 and 237.75 (fx 799.85 for 800, RMS
// 8.9e-4 px), at 1000 cx 323.38 (RMS 2.6e-4 px); at 1e4 and at 1 the result
// was exact.
TEST(EstimatorV2Hostile5, BoardsOfHundredsToThousandsOfUnitsReachTheTruth) {
    for (double unit : {300.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        const RigCamera cam = DefaultCamera();
        QXBI_CAMERA_PARA out{};
        ASSERT_EQ(estimateAtUnit(cam, unit, 2, &out), 0u);
        EXPECT_NEAR(out.K[0], cam.fx, 1e-4 * cam.fx);
        EXPECT_NEAR(out.K[4], cam.fy, 1e-4 * cam.fy);
        EXPECT_NEAR(out.K[2], cam.cx, 0.05);
        EXPECT_NEAR(out.K[5], cam.cy, 0.05);
        EXPECT_NEAR(out.dist[0], cam.dist[0], 1e-4);
        EXPECT_LT(out.rms, 1e-4f);
    }
}

}  // namespace
