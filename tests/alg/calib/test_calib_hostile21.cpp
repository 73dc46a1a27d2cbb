// Hostile callers of the camera calibration area, twenty-first round: the
// second-version and the distance-corrected estimators on cameras whose
// principal point lies far from the image centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "calib_rig.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"

namespace {

using namespace qxtest;

// A 640 x 480 camera of focal length 800 with its principal point at
// (cx, cy) and first distortion coefficient k1.
RigCamera offCentreCamera(double cx, double cy, double k1) {
    RigCamera cam = DefaultCamera(640, 480);
    cam.fx = cam.fy = 800;
    cam.cx = cx;
    cam.cy = cy;
    cam.dist[0] = k1;
    return cam;
}

// Views of a camera whose principal point lies at (cam.cx, cam.cy), far
// from the centre of its image: the second camera of a rig, turned so that
// the boards placed in front of the first (centred) camera appear in the
// middle of its image. Corners outside the image are dropped; views keep 30
// corners and more.
RigCameraSet offCentreViews(RigCamera cam, uint32_t seed, int captures) {
    const RigCamera placer = DefaultCamera(cam.width, cam.height);
    const double ax = std::atan((0.5 * cam.width - cam.cx) / cam.fx);
    const double ay = std::atan((0.5 * cam.height - cam.cy) / cam.fy);
    const double Ry[9] = {std::cos(ax), 0, std::sin(ax), 0, 1, 0, -std::sin(ax), 0, std::cos(ax)};
    const double Rx[9] = {1, 0, 0, 0, std::cos(ay), std::sin(ay), 0, -std::sin(ay), std::cos(ay)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += Ry[3 * i + k] * Rx[3 * k + j];
            cam.R[3 * i + j] = s;
        }
    RigConfig rc;
    rc.cameras = {placer, cam};
    rc.captures = captures;
    rc.seed = seed;
    rc.minPoints = 30;
    rc.coverage = 0.5;
    return GenerateRig(rc).cameras[1];
}

// Exact views of 640 x 480 cameras (f 800, k2 0.08, and k1 0 or -0.12)
// whose principal point lies up to one image width outside the image, as
// far as the calibration driver accepts: the second-version estimator gives
// the camera. Before, its optimisation stopped at its iteration budget while
// still moving and reported status 0 with the camera far off: (-300, 240)
// seed 1 came back with cx -414.1, fx 816.9 and an RMS error of 0.32 px;
// (900, -200) seed 9 with cx 955.1 (0.25 px), and seed 5 at 908.8; (-640,
// 240) seed 4 with fx 609.8, cx -717.5 (0.83 px).
TEST(EstimatorV2Hostile21, PrincipalPointFarOffCentreGivesTheCamera) {
    struct Case {
        double cx, cy, k1;
        uint32_t seed;
    };
    const Case cases[] = {{320, 240, 0, 1},  {-300, 240, 0, 1}, {900, -200, 0, 5},
                          {900, -200, 0, 9}, {-640, 240, 0, 4}, {-300, 240, -0.12, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cx " << c.cx << " cy " << c.cy << " k1 " << c.k1 << " seed " << c.seed);
        const RigCamera cam = offCentreCamera(c.cx, c.cy, c.k1);
        const RigCameraSet s = offCentreViews(cam, c.seed, 12);
        const int32_t views = static_cast<int32_t>(s.counts.size());
        ASSERT_GE(views, 5);
        const int32_t maxPoints = s.maxCount();
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &bytes), 0);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        std::vector<float> poses(16 * static_cast<size_t>(views));
        float K[9] = {}, dist[5] = {}, rms = -1;
        const int32_t st =
            QXBI_CameraParaEstimate_32f_v2(s.ids.data(), s.points.data(), s.counts.data(), maxPoints, views, K, dist,
                                           poses.data(), nullptr, &rms, buffer.data(), 20.0f);
        ASSERT_EQ(st, 0);
        EXPECT_NEAR(K[0], cam.fx, 1e-3 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-3 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.5);
        EXPECT_NEAR(K[5], cam.cy, 0.5);
        EXPECT_NEAR(dist[0], cam.dist[0], 2e-3);
        EXPECT_NEAR(dist[1], cam.dist[1], 2e-3);
        EXPECT_LT(rms, 2e-3f);
        double rotationOff = 0;
        for (size_t v = 0; v < s.counts.size(); ++v)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    rotationOff = std::max(rotationOff, std::fabs(static_cast<double>(poses[16 * v + 4 * i + j]) -
                                                                  s.poses[16 * v + 4 * i + j]));
        EXPECT_LT(rotationOff, 1e-3);
    }
}

// The same views with Gaussian noise of 0.3 px: the second version's model
// holds the first version's (k1, k2 and no tangential terms or k3, zero
// skew), so its RMS error at the optimum is at most the first version's,
// which serves as an independent solver. Before, the second version stopped
// at its budget with a larger error and the camera off: (-640, 240) seed 4
// RMS 0.949 px against 0.400, fx 601.5, cx -725.1; seed 8 0.476 against
// 0.412, fx 678.8; (900, -200) seed 9 0.491 against 0.424, cx 949.6.
TEST(EstimatorV2Hostile21, NoisyOffCentreViewsFitNoWorseThanTheFirstVersion) {
    struct Case {
        double cx, cy;
        uint32_t seed;
    };
    const Case cases[] = {{320, 240, 1}, {900, -200, 9}, {-640, 240, 4}, {-640, 240, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cx " << c.cx << " cy " << c.cy << " seed " << c.seed);
        const RigCamera cam = offCentreCamera(c.cx, c.cy, 0);
        RigCameraSet s = offCentreViews(cam, c.seed, 12);
        std::mt19937 rng(c.seed);
        std::normal_distribution<float> noise(0.0f, 0.3f);
        for (float& p : s.points) p += noise(rng);
        const int32_t views = static_cast<int32_t>(s.counts.size());
        ASSERT_GE(views, 5);
        const int32_t maxPoints = s.maxCount();
        std::vector<float> poses(16 * static_cast<size_t>(views));
        uint64_t bytes1 = 0, bytes2 = 0;
        ASSERT_EQ(QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes1), QXB_STS_OK);
        ASSERT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &bytes2), 0);
        std::vector<double> buffer(std::max(bytes1, bytes2) / sizeof(double) + 1);
        float K1[9] = {}, dist1[2] = {}, rms1 = -1;
        ASSERT_EQ(QXBI_CameraParaEstimate_32f(s.board2d.data(), s.points.data(), s.counts.data(), maxPoints, views, K1,
                                              dist1, poses.data(), &rms1, buffer.data()),
                  QXB_STS_OK);
        float K2[9] = {}, dist2[5] = {}, rms2 = -1;
        ASSERT_EQ(QXBI_CameraParaEstimate_32f_v2(s.ids.data(), s.points.data(), s.counts.data(), maxPoints, views, K2,
                                                 dist2, poses.data(), nullptr, &rms2, buffer.data(), 20.0f),
                  0);
        EXPECT_LE(rms2, rms1 * 1.001f);
        EXPECT_NEAR(K2[0], cam.fx, 0.02 * cam.fx);
        EXPECT_NEAR(K2[2], cam.cx, 10.0);
        EXPECT_NEAR(K2[5], cam.cy, 10.0);
    }
}

// Boards A and B for the distance-corrected estimation: B at the pose of a
// view, A parallel to it, d nearer the camera along B's normal; 8 x 6
// corners of square 20 with ids from (2, 1), projected exactly.
struct BoardsAB {
    std::vector<int32_t> idsA, idsB;
    std::vector<float> imgA, imgB;
};

BoardsAB boardsAtPose(const RigCamera& cam, const double* poseB, double d) {
    double poseA[16];
    for (int i = 0; i < 16; ++i) poseA[i] = poseB[i];
    for (int r = 0; r < 3; ++r) poseA[4 * r + 3] = poseB[4 * r + 3] - d * poseB[4 * r + 2];
    BoardsAB ab;
    auto fill = [&](const double* P, std::vector<int32_t>& ids, std::vector<float>& img) {
        for (int r = 1; r <= 6; ++r)
            for (int k = 2; k <= 9; ++k) {
                const double X = 20.0 * k, Y = 20.0 * r;
                const double Xc[3] = {P[0] * X + P[1] * Y + P[3], P[4] * X + P[5] * Y + P[7],
                                      P[8] * X + P[9] * Y + P[11]};
                double uv[2];
                ProjectBrown(cam, Xc, uv);
                ids.push_back(k);
                ids.push_back(r);
                img.push_back(static_cast<float>(uv[0]));
                img.push_back(static_cast<float>(uv[1]));
            }
    };
    fill(poseA, ab.idsA, ab.imgA);
    fill(poseB, ab.idsB, ab.imgB);
    return ab;
}

// The distance-corrected estimator on the same kind of exact views, with A
// and B (60 apart) at the pose of the first view: it gives the camera.
// Before, its optimisation stopped at its budget as the second-version one
// did: (-300, 240) seed 1 came back with status 0, fx 807.5, cx -312.2 and
// an RMS error of 0.030 px.
TEST(CorrectEstimatorHostile21, PrincipalPointFarOffCentreGivesTheCamera) {
    struct Case {
        double cx, cy;
        uint32_t seed;
    };
    const Case cases[] = {{320, 240, 1}, {-300, 240, 1}, {900, -200, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cx " << c.cx << " cy " << c.cy << " seed " << c.seed);
        const RigCamera cam = offCentreCamera(c.cx, c.cy, 0);
        const RigCameraSet s = offCentreViews(cam, c.seed, 12);
        const int32_t views = static_cast<int32_t>(s.counts.size());
        ASSERT_GE(views, 5);
        const BoardsAB ab = boardsAtPose(cam, s.views[0].pose, 60);
        const int32_t maxPoints = std::max(48, s.maxCount());
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPoints, &bytes), 0);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        std::vector<float> poses(16 * static_cast<size_t>(views));
        float K[9] = {}, dist[5] = {}, poseA[16] = {}, poseB[16] = {}, rms = -1;
        const int32_t st = QXBI_CameraCorrectParaEstimate_32f(s.ids.data(), s.points.data(), s.counts.data(), maxPoints,
                                                              views, ab.idsA.data(), ab.imgA.data(), 48, ab.idsB.data(),
                                                              ab.imgB.data(), 48, K, dist, poses.data(), poseA, poseB,
                                                              nullptr, &rms, buffer.data(), 20.0f, 60.0f, 0.1f, 1.0f);
        ASSERT_EQ(st, 0);
        EXPECT_NEAR(K[0], cam.fx, 1e-3 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-3 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.5);
        EXPECT_NEAR(K[5], cam.cy, 0.5);
        EXPECT_NEAR(dist[1], cam.dist[1], 2e-3);
        EXPECT_LT(rms, 2e-3f);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(poseB[i], s.views[0].pose[i], 1e-3 * std::max(1.0, std::fabs(s.views[0].pose[i])));
    }
}

}  // namespace
