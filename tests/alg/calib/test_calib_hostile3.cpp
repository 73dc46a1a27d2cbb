// Hostile callers, third round: the graph optimisation stages of the
// second-version calibration on boards of large units, where the board lies
// 1e5 units and more from the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_rig.h"
#include "correct_boards.h"
#include "qxbi_calib_mono.h"

namespace {

const QXBI_MONO_CALIB_OPTI_CFG kCfg = {200, 0, 1e-5, 1e-5, 1e-3, 10.0, 1e-9};

qxtest::RigData ExactRig(int captures, uint32_t seed) {
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    const double d[5] = {-0.12, 0.08, 0.0012, -0.0008, -0.02};
    std::memcpy(cam.dist, d, sizeof(d));
    qxtest::RigConfig cfg = qxtest::OneCamera(cam);
    cfg.captures = captures;
    cfg.noiseSigma = 0.0;
    cfg.seed = seed;
    return qxtest::GenerateRig(cfg);
}

// The optimisation stage from a start a few per cent and a few board squares
// off, on the board and the translations scaled by `scale`. Board and
// translation scaled together leave every image point where it is, so every
// scale must reach the rig's truth (the translations scaled with it); at
// scale 1 it does. Before, at scale 1e5 and 1e6 the run returned 0 with fx
// near 811 where the camera has 800, the other camera values and the poses
// off with it.
TEST(MonoOptiHostile3, BoardOfLargeUnitsReachesTheTruth) {
    const qxtest::RigData rig = ExactRig(6, 31);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& c = rig.config.cameras[0];
    const double truth[9] = {c.fx, c.fy, c.cx, c.cy, c.dist[0], c.dist[1], c.dist[2], c.dist[3], c.dist[4]};
    const int32_t views = static_cast<int32_t>(s.counts.size());
    const int32_t size[2] = {s.maxCount(), views};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(size, &bytes), 0);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    for (double scale : {1.0, 1e5, 1e6}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        std::vector<float> board(s.board2d);
        for (float& b : board) b = static_cast<float>(b * scale);
        std::vector<double> poses, truePoses;
        for (const auto& v : s.views) {
            double T[16];
            std::memcpy(T, v.pose, sizeof(T));
            for (int r = 0; r < 3; ++r) T[4 * r + 3] *= scale;
            truePoses.insert(truePoses.end(), T, T + 16);
            T[3] += 4 * scale;
            T[7] -= 3 * scale;
            T[11] += 10 * scale;
            poses.insert(poses.end(), T, T + 16);
        }
        double cam[9] = {truth[0] * 1.04, truth[1] * 0.97, truth[2] + 8, truth[3] - 6, 0, 0, 0, 0, 0};
        const uint32_t flags[9] = {};
        const QXBI_MONO_CALIB_OPTI_INPUT in = {s.points.data(), board.data(), s.counts.data(), views, 0, cam,
                                               flags,           poses.data()};
        void* out[2] = {cam, poses.data()};
        ASSERT_EQ(QXBI_MONO_CALIB_OPTI_Process(&in, out, &kCfg, buffer.data()), 0);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(cam[i], truth[i], 1e-3 * std::fabs(truth[i])) << i;
        for (int i = 4; i < 9; ++i) EXPECT_NEAR(cam[i], truth[i], 2e-3) << i;
        for (size_t i = 0; i < truePoses.size(); ++i) {
            const bool t = i % 4 == 3 && (i % 16) < 12;
            EXPECT_NEAR(poses[i], truePoses[i], t ? 1e-3 * scale * 400 : 1e-3) << i;
        }
    }
}

// The graph form of the distance-corrected calibration on exact views, the
// square size, the measured distance and its tolerance scaled together: every image point
// stays where it is, so every scale must give the rig's camera and the two
// boards' poses (translations scaled). At scale 1 it does; before, at 1e5
// the optimisation stopped short as above.
TEST(CorrectOptiHostile3, BoardsOfLargeUnitsGiveTheTruth) {
    const qxtest::RigData rig = ExactRig(8, 19);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& cam = rig.config.cameras[0];
    const double d = 60;
    const qxtest::CorrectSet c = qxtest::MakeCorrectSet(cam, d);
    const int32_t views = static_cast<int32_t>(s.counts.size());
    const int32_t maxPts = std::max(s.maxCount(), 48);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &bytes), 0);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    for (double scale : {1.0, 1e5}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        float K[9], dist[5], poseA[16], poseB[16], rms = -1;
        std::vector<float> poses(16 * static_cast<size_t>(views));
        ASSERT_EQ(QXBI_CameraCorrectParaEstimate_32f(s.ids.data(), s.points.data(), s.counts.data(), maxPts, views,
                                                     c.idsA.data(), c.imgA.data(), 48, c.idsB.data(), c.imgB.data(), 48,
                                                     K, dist, poses.data(), poseA, poseB, nullptr, &rms, buffer.data(),
                                                     static_cast<float>(20 * scale), static_cast<float>(d * scale),
                                                     static_cast<float>(0.1 * scale), 1.f),
                  0);
        EXPECT_LT(rms, 1e-2f);
        EXPECT_NEAR(K[0], cam.fx, 1e-3 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-3 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.5);
        EXPECT_NEAR(K[5], cam.cy, 0.5);
        for (int i = 0; i < 12; ++i) {
            const double tol = i % 4 == 3 ? 0.5 * scale : 1e-3;
            EXPECT_NEAR(poseA[i], c.poseA[i] * (i % 4 == 3 ? scale : 1.0), tol) << i;
            EXPECT_NEAR(poseB[i], c.poseB[i] * (i % 4 == 3 ? scale : 1.0), tol) << i;
        }
    }
}

}  // namespace
