// Projection and reprojection error: against OpenCV's projectPoints (five
// coefficients, zero skew), against a double-precision sum in the test, and
// the weighting of the all-view RMS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "calib_rig.h"
#include "qxbi_calib_project.h"

namespace {

// Row-major K with fx at 0, cx at 2, fy at 4 and cy at 5. fx differs from fy and all five
// coefficients are non-zero, so a swapped entry or a dropped term would show against OpenCV.
const float kK[9] = {812.5f, 0.f, 331.25f, 0.f, 809.0f, 238.5f, 0.f, 0.f, 1.f};
const float kD[5] = {-0.21f, 0.13f, 0.0011f, -0.0008f, -0.04f};

TEST(Projection, MatchesOpenCvProjectPoints) {
    // A fixed seed keeps the 200 points the same on every run.
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    const double rv[3] = {0.3, -0.2, 0.15};
    double Rd[9];
    // The rotation is rounded to float first, and OpenCV's rvec is derived from that float R. Both
    // projections therefore use the same rotation.
    qxtest::RodriguesToMatrix(rv, Rd);
    float R[9];
    for (int i = 0; i < 9; ++i) R[i] = float(Rd[i]);
    const float t[3] = {-30.f, 12.f, 600.f};
    std::vector<cv::Point3f> obj;
    // Points fill a box of ±250 by ±200 by ±50 about a translation of depth 600, so they are not
    // coplanar and z varies.
    for (int k = 0; k < 200; ++k) obj.emplace_back(float(u(rng) * 250), float(u(rng) * 200), float(u(rng) * 50));
    std::vector<cv::Point2f> ref;
    const cv::Mat K = (cv::Mat_<double>(3, 3) << kK[0], 0, kK[2], 0, kK[4], kK[5], 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 5) << kD[0], kD[1], kD[2], kD[3], kD[4]);
    // Rm wraps the float array R without copying.
    cv::Mat Rm(3, 3, CV_32F, R), rvec;
    cv::Rodrigues(Rm, rvec);
    cv::projectPoints(obj, rvec, cv::Mat(cv::Vec3d(t[0], t[1], t[2])), K, D, ref);
    for (size_t k = 0; k < obj.size(); ++k) {
        const float X[3] = {obj[k].x, obj[k].y, obj[k].z};
        float uv[2];
        QXBI_Common_project_point_to_img(X, R, t, kK, kD, uv);
        // The tolerance is 1e-4 pixels, scaled up past 500 pixels. Example: a reference x of 1000
        // allows 2e-4.
        EXPECT_NEAR(uv[0], ref[k].x, 1e-4 * std::max(1.0f, std::fabs(ref[k].x) / 500)) << k;
        EXPECT_NEAR(uv[1], ref[k].y, 1e-4 * std::max(1.0f, std::fabs(ref[k].y) / 500)) << k;
    }
    // A point on the optical axis lands on the principal point whatever the
    // distortion.
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t0[3] = {0, 0, 0}, X[3] = {0, 0, 5};
    // On the axis the normalised x and y are 0, so every radial and tangential term vanishes. u is
    // exactly cx and v exactly cy, hence EXPECT_EQ.
    float uv[2];
    QXBI_Common_project_point_to_img(X, I, t0, kK, kD, uv);
    EXPECT_EQ(uv[0], kK[2]);
    EXPECT_EQ(uv[1], kK[5]);
}

// A rig camera's views: RMS in f32, f64 and over all views against a
// double-precision sum of the same model in the test.
TEST(ReprojectionRms, AgainstDoubleSum) {
    // Adds tangential terms and k3 to the default camera, so all five coefficients take part.
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    cam.dist[2] = 0.001;
    cam.dist[3] = -0.0005;
    cam.dist[4] = 0.02;
    qxtest::RigConfig cfg = qxtest::OneCamera(cam);
    cfg.noiseSigma = 0.4;
    cfg.captures = 6;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& set = rig.cameras[0];
    ASSERT_GE(set.views.size(), 4u);
    // The float K and D are what the library sees. Kd and Dd widen those floats, so the f64 call
    // and the reference use identical rounded values.
    const float K[9] = {float(cam.fx), 0, float(cam.cx), 0, float(cam.fy), float(cam.cy), 0, 0, 1};
    const float D[5] = {float(cam.dist[0]), float(cam.dist[1]), float(cam.dist[2]), float(cam.dist[3]),
                        float(cam.dist[4])};
    const double Kd[9] = {K[0], K[1], K[2], K[3], K[4], K[5], K[6], K[7], K[8]};
    const double Dd[5] = {D[0], D[1], D[2], D[3], D[4]};
    double total = 0;
    int64_t count = 0;
    size_t at = 0;
    // at is the offset of view v's first point in the concatenated arrays, advanced by n after
    // each view.
    for (size_t v = 0; v < set.views.size(); ++v) {
        const int n = set.counts[v];
        const float* pose = &set.poses[16 * v];
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            const double bx = set.board2d[2 * (at + k)], by = set.board2d[2 * (at + k) + 1];
            // Board points have z = 0, so the third rotation column (pose[2], pose[6], pose[10])
            // drops out of the camera-frame point.
            const double Xc[3] = {pose[0] * bx + pose[1] * by + double(pose[3]),
                                  pose[4] * bx + pose[5] * by + double(pose[7]),
                                  pose[8] * bx + pose[9] * by + double(pose[11])};
            // The reference camera takes the float-rounded intrinsics, so only arithmetic
            // precision separates it from the library.
            qxtest::RigCamera fc = cam;
            fc.fx = K[0];
            fc.fy = K[4];
            fc.cx = K[2];
            fc.cy = K[5];
            for (int i = 0; i < 5; ++i) fc.dist[i] = D[i];
            double uv[2];
            qxtest::ProjectBrown(fc, Xc, uv);
            const double dx = uv[0] - set.points[2 * (at + k)], dy = uv[1] - set.points[2 * (at + k) + 1];
            sum += dx * dx + dy * dy;
        }
        // Per-view reference: sqrt(sum / n) over the view's own points.
        const double ref = std::sqrt(sum / n);
        float r32 = -1;
        QXBI_Common_reporject_rms_f32(K, D, &set.points[2 * at], &set.board2d[2 * at], n, pose, &r32);
        double pd[16];
        for (int i = 0; i < 16; ++i) pd[i] = pose[i];
        double r64 = -1;
        QXBI_Common_reporject_rms_f64(Kd, Dd, &set.points[2 * at], &set.board2d[2 * at], n, pd, &r64);
        // f32 is allowed 1e-3 relative, f64 1e-9 relative, each plus a small absolute floor.
        EXPECT_NEAR(r32, ref, 1e-3 * ref + 1e-4);
        EXPECT_NEAR(r64, ref, 1e-9 * ref + 1e-12);
        total += sum;
        count += n;
        at += n;
    }
    float all = -1;
    QXBI_Common_reporject_rms_all_f32(K, D, set.points.data(), set.board2d.data(), set.counts.data(),
                                      int(set.counts.size()), set.poses.data(), &all);
    // The all-view RMS is sqrt(total squared error / total points), weighted by points rather than
    // a mean of per-view values.
    EXPECT_NEAR(all, std::sqrt(total / double(count)), 1e-3 * all);
    // Noise of 0.4 on each of the two axes gives a two-dimensional RMS near 0.4·√2 ≈ 0.57.
    EXPECT_NEAR(all, 0.4 * std::sqrt(2.0), 0.1);  // the generator's noise
}

// Views with equal RMS r give r overall whatever their counts; views without
// points and an empty set give 0, not NaN.
TEST(ReprojectionRms, EqualViewsEmptyViewsAndExactPoints) {
    // No distortion and a pinhole with f = 500 and centre (100, 80), so projections can be written
    // by hand.
    const float K[9] = {500, 0, 100, 0, 500, 80, 0, 0, 1}, D[5] = {0, 0, 0, 0, 0};
    // Identity rotation with translation z = 1: board (bx, by, 0) becomes (bx, by, 1) and projects
    // to (500·bx + 100, 500·by + 80).
    const float I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};  // z = 1
    std::vector<float> poses;
    for (int v = 0; v < 3; ++v) poses.insert(poses.end(), I, I + 16);
    // The counts sum to 10, so the ten points are split 3 / 0 / 7 and the middle view has none.
    const int counts[3] = {3, 0, 7};
    std::vector<float> board, obs;
    for (int k = 0; k < 10; ++k) {
        const float bx = 0.01f * k, by = -0.02f * k;
        board.push_back(bx);
        board.push_back(by);
        // Exact projection offset by (0.3, 0.4): distance 0.5 for every point.
        obs.push_back(500 * bx + 100 + 0.3f);
        obs.push_back(500 * by + 80 + 0.4f);
    }
    float r = -1;
    // Every point is 0.5 off, so the RMS is 0.5 however the points are split across views.
    QXBI_Common_reporject_rms_all_f32(K, D, obs.data(), board.data(), counts, 3, poses.data(), &r);
    EXPECT_NEAR(r, 0.5f, 1e-4f);
    // Zero points gives 0, not the NaN of 0 / 0.
    QXBI_Common_reporject_rms_f32(K, D, obs.data(), board.data(), 0, I, &r);
    EXPECT_EQ(r, 0.0f);
    const int none[2] = {0, 0};
    // Two views that both have zero points also give 0.
    QXBI_Common_reporject_rms_all_f32(K, D, obs.data(), board.data(), none, 2, poses.data(), &r);
    EXPECT_EQ(r, 0.0f);
    double r64 = -1;
    const double Kd[9] = {500, 0, 100, 0, 500, 80, 0, 0, 1}, Dd[5] = {0, 0, 0, 0, 0};
    const double Id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
    // The f64 variant with zero points also gives 0.
    QXBI_Common_reporject_rms_f64(Kd, Dd, obs.data(), board.data(), 0, Id, &r64);
    EXPECT_EQ(r64, 0.0);
    // Exactly projected points with zero distortion: 0.
    for (int k = 0; k < 10; ++k) {
        // Removing the offset leaves the exact projections.
        obs[2 * k] -= 0.3f;
        obs[2 * k + 1] -= 0.4f;
    }
    QXBI_Common_reporject_rms_f32(K, D, obs.data(), board.data(), 10, I, &r);
    // Float rounding of the observations leaves a residue, so the check is a bound, not equality.
    EXPECT_LT(r, 1e-4f);
}

}  // namespace
