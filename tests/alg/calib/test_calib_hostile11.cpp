// Hostile callers of the camera calibration area, eleventh round: both
// estimators on boards whose length unit lies far from the board's own
// scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_rig.h"
#include "calib_rig_render.h"
#include "correct_boards.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"

namespace {

using namespace qxtest;

// The rig's 11 x 8 board (square 20) seen by `cam` in `captures` exact views,
// the square size and the distances scaled by `unit` (every image point stays
// where it is).
RigData rigAtUnit(const RigCamera& cam, double unit, int captures) {
    RigConfig rc = OneCamera(cam);
    rc.board.square = 20 * unit;
    rc.distanceMin *= unit;
    rc.distanceMax *= unit;
    rc.captures = captures;
    rc.seed = 7;
    return GenerateRig(rc);
}

std::array<float, 9> cameraMatrix(const RigCamera& cam) {
    return {static_cast<float>(cam.fx),
            0,
            static_cast<float>(cam.cx),
            0,
            static_cast<float>(cam.fy),
            static_cast<float>(cam.cy),
            0,
            0,
            1};
}

struct UnitRun {
    uint32_t status = ~0u;
    QXBI_CAMERA_PARA out{};
    std::vector<float> poses;      // as estimated, 16 per view
    std::vector<float> truePoses;  // the rig's, 16 per view
};

// Nine exact views of the rig's 11 x 8 board (square 20) seen by `cam`, the
// square size and the distances scaled by `unit` (every image point stays
// where it is), calibrated by QXBI_EstimateSinglePara_8u with `method`.
UnitRun estimateAtUnit(const RigCamera& cam, double unit, uint32_t method) {
    const RigData rig = rigAtUnit(cam, unit, 9);
    CalibCornerArrays a = CornersFromRig(rig.cameras[0]);
    const QXBI_SIZE size{640, 480};
    UnitRun r;
    uint64_t bytes = 0;
    if (QXBI_EstimateSingleParaBufferSize_8u(size, 9, &bytes) != 0) return r;
    std::vector<uint8_t> buf(bytes);
    r.poses.assign(16 * static_cast<size_t>(a.views), 0.0f);
    r.truePoses = rig.cameras[0].poses;
    r.out.poses = r.poses.data();
    r.out.cameraPoints = nullptr;
    const QXBI_CALIB_ESTIMATE_CFG cfg{11, 8, static_cast<float>(20 * unit), 2u, static_cast<int32_t>(method)};
    const QXBI_CALIB_CORNERS rec = a.Record();
    r.status = QXBI_EstimateSinglePara_8u(&rec, size, 9, &r.out, &cfg, buf.data());
    return r;
}

// Exact views of the same board at a length unit from 1e-7 to 1e11: the
// camera is the same at every unit and the board translations scale with
// it. Before, both estimators failed with 0x10000000 from 1e6 on and at 1e-7
// (the homography fit of every view refused boards of such sizes), while
// they reached the truth from 1e-6 to 1e5.
TEST(EstimatorHostile11, BoardsOfFarUnitsReachTheTruth) {
    const RigCamera cam = DefaultCamera();
    for (uint32_t method : {1u, 2u}) {
        for (double unit : {1.0, 1e-7, 1e6, 1e11}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " unit " << unit);
            const UnitRun r = estimateAtUnit(cam, unit, method);
            EXPECT_EQ(r.status, 0u);
            if (r.status != 0u) continue;
            EXPECT_NEAR(r.out.K[0], cam.fx, 1e-4 * cam.fx);
            EXPECT_NEAR(r.out.K[4], cam.fy, 1e-4 * cam.fy);
            EXPECT_NEAR(r.out.K[2], cam.cx, 0.05);
            EXPECT_NEAR(r.out.K[5], cam.cy, 0.05);
            EXPECT_NEAR(r.out.dist[0], cam.dist[0], 1e-4);
            EXPECT_LT(r.out.rms, 1e-3f);
            ASSERT_EQ(r.poses.size(), r.truePoses.size());
            for (size_t i = 0; i < r.poses.size(); ++i) {
                const bool translation = i % 4 == 3 && i % 16 < 12;
                const double tol = translation ? 1e-3 * 900 * unit : 1e-3;
                EXPECT_NEAR(r.poses[i], r.truePoses[i], tol) << i;
            }
        }
    }
}

// The first version's checked estimator on the caller's board points (no
// thinning) at the same units: before, it failed with 0x10000000 at 1e-7 and
// 1e11 as above.
TEST(EstimatorHostile11, PlainFormOnBoardsOfFarUnits) {
    const RigCamera cam = DefaultCamera();
    for (double unit : {1.0, 1e-7, 1e11}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        const RigData rig = rigAtUnit(cam, unit, 9);
        const RigCameraSet& set = rig.cameras[0];
        const int32_t views = static_cast<int32_t>(set.counts.size());
        const int32_t maxPoints = set.maxCount();
        std::vector<float> exact;
        for (const RigView& v : set.views) exact.insert(exact.end(), v.exact.begin(), v.exact.end());
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes), 0u);
        std::vector<double> buf(bytes / 8 + 1);
        float K[9], dist[2], rms = -1;
        std::vector<float> poses(16 * static_cast<size_t>(views));
        EXPECT_EQ(QXBI_CameraParaEstimate_32f(set.board2d.data(), exact.data(), set.counts.data(), maxPoints, views, K,
                                              dist, poses.data(), &rms, buf.data()),
                  0u);
        EXPECT_NEAR(K[0], cam.fx, 1e-4 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-4 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.05);
        EXPECT_NEAR(K[5], cam.cy, 0.05);
        EXPECT_LT(rms, 1e-3f);
        for (size_t i = 0; i < poses.size(); ++i) {
            const bool translation = i % 4 == 3 && i % 16 < 12;
            EXPECT_NEAR(poses[i], set.poses[i], translation ? 1e-3 * 900 * unit : 1e-3) << i;
        }
    }
}

// The distance-corrected calibration on exact views, the square size, the
// measured distance and its tolerance scaled together by a unit of 1e6 and
// 1e11: every image point stays where it is, so the camera and the two extra
// boards' poses are the rig's (translations scaled). Before, it failed with
// 0x10000000 there (the homography fits of the start refused the board),
// while it reached the truth from 1e-5 to 1e5.
TEST(CorrectEstimateHostile11, BoardsOfFarUnitsGiveTheTruth) {
    RigCamera cam = DefaultCamera();
    const double d5[5] = {-0.12, 0.08, 0.0012, -0.0008, -0.02};
    std::memcpy(cam.dist, d5, sizeof(d5));
    RigConfig rc = OneCamera(cam);
    rc.captures = 6;
    rc.seed = 19;
    const RigData rig = GenerateRig(rc);
    const RigCameraSet& s = rig.cameras[0];
    const double d = 60;
    const CorrectSet c = MakeCorrectSet(cam, d);
    const int32_t views = static_cast<int32_t>(s.counts.size());
    const int32_t maxPts = std::max(s.maxCount(), 48);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &bytes), 0);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    for (double unit : {1.0, 1e6, 1e11}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        float K[9], dist[5], poseA[16], poseB[16], rms = -1;
        std::vector<float> poses(16 * static_cast<size_t>(views));
        EXPECT_EQ(QXBI_CameraCorrectParaEstimate_32f(s.ids.data(), s.points.data(), s.counts.data(), maxPts, views,
                                                     c.idsA.data(), c.imgA.data(), 48, c.idsB.data(), c.imgB.data(), 48,
                                                     K, dist, poses.data(), poseA, poseB, nullptr, &rms, buffer.data(),
                                                     static_cast<float>(20 * unit), static_cast<float>(d * unit),
                                                     static_cast<float>(0.1 * unit), 1.f),
                  0);
        EXPECT_LT(rms, 1e-3f);
        EXPECT_NEAR(K[0], cam.fx, 1e-4 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-4 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.05);
        EXPECT_NEAR(K[5], cam.cy, 0.05);
        for (int i = 0; i < 12; ++i) {
            const bool translation = i % 4 == 3;
            const double tol = translation ? 1e-3 * unit : 1e-5;
            const double scale = translation ? unit : 1.0;
            EXPECT_NEAR(poseA[i], c.poseA[i] * scale, tol) << i;
            EXPECT_NEAR(poseB[i], c.poseB[i] * scale, tol) << i;
        }
    }
}

// The single-view pose with the camera held, on exact views of the same board
// at far length units, one view at a time and all views through the thinning
// form: every pose is the rig's (translations scaled). Before, the pose of
// every view failed with 0x10000000 at 1e-7 and from 1e6 on (the homography
// fit refused the board), but for one view at 1e6.
TEST(ExtrinsicHostile11, BoardsOfFarUnitsGiveThePose) {
    const RigCamera cam = DefaultCamera();
    const std::array<float, 9> Ka = cameraMatrix(cam);
    const float* K = Ka.data();
    const float dist[2] = {static_cast<float>(cam.dist[0]), static_cast<float>(cam.dist[1])};
    for (double unit : {1.0, 1e-7, 1e6, 1e8, 1e11}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        const RigData rig = rigAtUnit(cam, unit, 6);
        const RigCameraSet& set = rig.cameras[0];
        const int32_t views = static_cast<int32_t>(set.counts.size());
        std::vector<float> exact;
        for (const RigView& v : set.views) exact.insert(exact.end(), v.exact.begin(), v.exact.end());
        const int32_t maxPoints = set.maxCount();
        uint64_t one = 0, all = 0;
        ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f(maxPoints, &one), 0u);
        ASSERT_EQ(QXBI_CameraExtrinsParaEstimateSampleBufferSize(views, maxPoints, &all), 0u);
        std::vector<double> buf(std::max(one, all) / 8 + 1);
        std::vector<float> poses(16 * static_cast<size_t>(views));
        int64_t at = 0;
        for (int32_t v = 0; v < views; ++v) {
            float err = -1;
            EXPECT_EQ(
                QXBI_CameraExtrinsEstimateErr_32f(set.board2d.data() + 2 * at, exact.data() + 2 * at, set.counts[v], K,
                                                  dist, poses.data() + 16 * v, &err, buf.data()),
                0u)
                << "view " << v;
            EXPECT_LT(err, 1e-3f);
            at += set.counts[v];
        }
        std::vector<float> thinned(poses.size());
        EXPECT_EQ(QXBI_CameraExtrinsParaEstimate_sample(set.board2d.data(), exact.data(), set.counts.data(), maxPoints,
                                                        views, K, dist, thinned.data(), buf.data()),
                  0u);
        for (size_t i = 0; i < poses.size(); ++i) {
            const bool translation = i % 4 == 3 && i % 16 < 12;
            const double tol = translation ? 1e-4 * 900 * unit : 1e-5;
            EXPECT_NEAR(poses[i], set.poses[i], tol) << i;
            EXPECT_NEAR(thinned[i], set.poses[i], tol) << i;
        }
    }
}

// The second version's single-view pose on exact views of boards 1e4 and 1e5
// times the unit (4e6 to 9e7 units away): its run stops short there, and the
// further run on the board scaled to unit distance started again from the
// homography's pose and was kept only when it lowered the error by more than
// 1e-3 px. Before, with status 0, rotations came back up to 1.4e-5 off, the
// translations up to 8e-3 units per unit of length off and the errors up to
// 9e-4 px, where at unit 1 the rotations are within 3e-7, the translations
// within 5e-5 and the errors below 3e-5 px.
TEST(ExtrinsicV2Hostile11, FarBoardsGiveThePose) {
    const RigCamera cam = DefaultCamera();
    const std::array<float, 9> Ka = cameraMatrix(cam);
    const float* K = Ka.data();
    float dist[5];
    for (int i = 0; i < 5; ++i) dist[i] = static_cast<float>(cam.dist[i]);
    for (double unit : {1.0, 1e4, 1e5}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        const RigData rig = rigAtUnit(cam, unit, 4);
        for (const RigView& v : rig.cameras[0].views) {
            const int32_t n = static_cast<int32_t>(v.board2d.size() / 2);
            const std::vector<float> exact(v.exact.begin(), v.exact.end());
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &bytes), 0);
            std::vector<double> buf(bytes / 8 + 1);
            float pose[16], err = -1;
            ASSERT_EQ(QXBI_CameraExtrinsEstimateErr_32f_v2(v.board2d.data(), exact.data(), n, K, dist, pose, &err,
                                                           buf.data()),
                      0);
            EXPECT_LT(err, 1e-4f);
            for (int i = 0; i < 12; ++i) {
                const double tol = i % 4 == 3 ? 1e-3 * unit : 1e-6;
                EXPECT_NEAR(pose[i], v.pose[i], tol) << i;
            }
        }
    }
}

}  // namespace
