// Graph-based stereo calibration against OpenCV's stereoCalibrate at 0.3 px
// noise: both fit the same model (fx, fy, cx, cy and five distortion
// coefficients per camera, the stereo pose, one pose per view) from the same
// single-camera starts; the ground-truth errors of R, T and both cameras'
// intrinsics and the final RMS are compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "qx_test_image.h"
#include "stereo_graph_fixture.h"

using namespace qxtest;

namespace {

// Ground-truth errors of one calibration. rot is the rotation angle in radians, and trans is the
// distance between the fitted and true T. f[c] is camera c's larger relative focal error, and c[c]
// is its larger principal-point offset in pixels. rms is the solver's own reported error and is
// filled in by the caller.
struct Errors {
    double rot = 0, trans = 0, f[2] = {0, 0}, c[2] = {0, 0}, rms = 0;
};

// The sum of element products equals trace(Ra^T Rb), and the angle between the rotations is
// acos((trace - 1) / 2). The clamp keeps rounding just past ±1 from turning into NaN. For example,
// identical rotations give a trace of 3 and an angle of 0.
double RotationAngle(const double* Ra, const double* Rb) {
    double tr = 0;
    for (int i = 0; i < 9; ++i) tr += Ra[i] * Rb[i];
    return std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2)));
}

// K is row-major, so fx, cx, fy and cy sit at 0, 2, 4 and 5. As an example, fx = 801 against a
// true 800 gives a focal error of 1.25e-3.
void CameraErrors(const double K[9], const RigCamera& t, double* f, double* c) {
    *f = std::max(std::fabs(K[0] - t.fx) / t.fx, std::fabs(K[4] - t.fy) / t.fy);
    *c = std::max(std::fabs(K[2] - t.cx), std::fabs(K[5] - t.cy));
}

// Camera 1's R and t in the rig are the true pose of the right camera relative to the left, which
// R and T are measured against.
Errors ErrorsOf(const double R[9], const double T[3], const double KL[9], const double KR[9], const MultiRig& m) {
    Errors e;
    e.rot = RotationAngle(R, m.cams[1].R);
    e.trans = std::hypot(T[0] - m.cams[1].t[0], T[1] - m.cams[1].t[1], T[2] - m.cams[1].t[2]);
    CameraErrors(KL, m.cams[0], &e.f[0], &e.c[0]);
    CameraErrors(KR, m.cams[1], &e.f[1], &e.c[1]);
    return e;
}

TEST(StereoCalibGraphCv, NoWorseThanStereoCalibrate) {
    const int n = 12;
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    const std::vector<int> views[2] = {all, all};
    StereoLists s = MakeStereoLists(n, views, 0.3, 11, 8, 6);
    const cv::Size imageSize(640, 480);

    // Single-camera starts from OpenCV, shared by both calibrations.
    std::vector<std::vector<cv::Point3f>> obj(n);
    // The reads below assume every view lists all B corners in board order, so corner k of view i
    // is at float offset 2 * (i * B + k).
    std::vector<std::vector<cv::Point2f>> img[2];
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < s.m.B; ++k) obj[i].emplace_back(float(s.m.board[2 * k]), float(s.m.board[2 * k + 1]), 0.f);
    cv::Mat K[2], D[2];
    for (int c = 0; c < 2; ++c) {
        img[c].resize(n);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < s.m.B; ++k) {
                const float* p = s.cam[c].image.data() + 2 * (i * s.m.B + k);
                img[c][i].emplace_back(p[0], p[1]);
            }
        std::vector<cv::Mat> rv, tv;
        cv::calibrateCamera(obj, img[c], imageSize, K[c], D[c], rv, tv);
        QXBI_CAMERA_PARA& rec = s.cam[c].cam;
        // With default flags calibrateCamera returns five distortion coefficients, and all five
        // are copied.
        for (int q = 0; q < 9; ++q) rec.K[q] = float(K[c].at<double>(q / 3, q % 3));
        for (int q = 0; q < 5; ++q) rec.dist[q] = float(D[c].at<double>(q));
        // The shared start is the float record.
        for (int q = 0; q < 9; ++q) K[c].at<double>(q / 3, q % 3) = rec.K[q];
        for (int q = 0; q < 5; ++q) D[c].at<double>(q) = rec.dist[q];
        // Each view pose is stored as a row-major 4x4 float block at a stride of 16. Only the top
        // three rows are written here, with the Rodrigues rotation and tvec as the last column.
        for (int i = 0; i < n; ++i) {
            cv::Mat R;
            cv::Rodrigues(rv[i], R);
            float* T = s.cam[c].poses.data() + 16 * i;
            for (int r = 0; r < 3; ++r) {
                for (int q = 0; q < 3; ++q) T[4 * r + q] = float(R.at<double>(r, q));
                T[4 * r + 3] = float(tv[i].at<double>(r));
            }
        }
    }

    cv::Mat Rcv, Tcv, Ecv, Fcv;
    Errors cvErr;
    // Because the intrinsics are only a guess and not fixed, stereoCalibrate refines K and D in
    // place. The ErrorsOf call below therefore scores OpenCV's refined intrinsics, not the shared
    // start.
    cvErr.rms = cv::stereoCalibrate(obj, img[0], img[1], K[0], D[0], K[1], D[1], imageSize, Rcv, Tcv, Ecv, Fcv,
                                    cv::CALIB_USE_INTRINSIC_GUESS,
                                    cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
    {
        const Errors e = ErrorsOf(Rcv.ptr<double>(), Tcv.ptr<double>(), K[0].ptr<double>(), K[1].ptr<double>(), s.m);
        cvErr.rot = e.rot, cvErr.trans = e.trans;
        for (int c = 0; c < 2; ++c) cvErr.f[c] = e.f[c], cvErr.c[c] = e.c[c];
    }

    uint64_t bytes = 0;
    ASSERT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(n, s.pattern, &bytes), 0);
    Scratch buf(bytes);
    QXBI_STEREO_CALIB_PARA res{};
    // Every fix flag is 0, so nothing is held, which matches OpenCV's free fit.
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    testing::internal::CaptureStdout();
    const int32_t st = _QXBI_StereoCalibPara_v2(
        s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(), s.cam[1].image.data(),
        s.cam[1].ids.data(), s.cam[1].counts.data(), s.pattern, n, &s.cam[0].cam, s.cam[0].poses.data(), &s.cam[1].cam,
        s.cam[1].poses.data(), &res, buf.data(), fix);
    // The report is captured only to keep it off the test output.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0);
    double R[9], T[3], KL[9], KR[9];
    // The camera records now hold the refined intrinsics, and they are widened to double for
    // scoring.
    for (int q = 0; q < 9; ++q) R[q] = res.R[q], KL[q] = s.cam[0].cam.K[q], KR[q] = s.cam[1].cam.K[q];
    for (int q = 0; q < 3; ++q) T[q] = res.T[q];
    Errors ours = ErrorsOf(R, T, KL, KR, s.m);
    ours.rms = res.error;

    std::printf(
        "rotation %.3g / %.3g rad, translation %.4g / %.4g, focal %.3g %.3g / %.3g %.3g, centre %.3g %.3g / "
        "%.3g %.3g px, RMS %.9f / %.9f\n",
        ours.rot, cvErr.rot, ours.trans, cvErr.trans, ours.f[0], ours.f[1], cvErr.f[0], cvErr.f[1], ours.c[0],
        ours.c[1], cvErr.c[0], cvErr.c[1], ours.rms, cvErr.rms);
    // Both reach the same minimum; a hair of slack covers where each solver
    // stops inside it.
    auto noWorse = [](double a, double b, double abs) { return a <= b * 1.02 + abs; };
    EXPECT_TRUE(noWorse(ours.rot, cvErr.rot, 1e-7));
    EXPECT_TRUE(noWorse(ours.trans, cvErr.trans, 1e-4));
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(noWorse(ours.f[c], cvErr.f[c], 1e-6)) << c;
        EXPECT_TRUE(noWorse(ours.c[c], cvErr.c[c], 1e-3)) << c;
    }
    // Both values are RMS reprojection errors over the same corners, so only a relative 1e-6 is
    // allowed above OpenCV's.
    EXPECT_LE(ours.rms, cvErr.rms * (1 + 1e-6));
}

}  // namespace
