// End to end: textured planes seen by two distorted, rotated cameras,
// rectified with OpenCV's stereoRectify, measured by process types 1 and 2
// with both matchers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "qx_stereo_synth.h"
#include "qxb3d_binostereo_depth.h"
#include "stereo_test_util.h"

namespace {

// Frame size for both renders, for stereoRectify and for the engine's maximum size; the margins of
// the truth loop are cut from it.
constexpr int W = 640, H = 480;

// Two cameras with slightly different row-major intrinsics and OpenCV-order distortion (k1, k2,
// p1, p2, k3). With X_right = R X_left + T and T.x = -60, the right camera's centre -R^T T lies
// about 60 units along +x of the left camera. These are the units of the planes' d and of the
// depth map.
struct Rig {
    cv::Matx33d K1{600, 0, 318, 0, 602, 242, 0, 0, 1};
    cv::Matx33d K2{598, 0, 323, 0, 599, 237, 0, 0, 1};
    cv::Vec<double, 5> D1{-0.06, 0.02, 0.0005, -0.0004, 0.0};
    cv::Vec<double, 5> D2{-0.05, 0.015, -0.0003, 0.0006, 0.0};
    cv::Matx33d R;  // left camera frame to right camera frame
    cv::Vec3d T{-60.0, 0.4, 0.3};
    // R comes from a rotation vector of a few thousandths of a radian per axis, so rectification
    // must undo a small but real rotation as well as the distortion.
    Rig() {
        cv::Mat r;
        cv::Rodrigues(cv::Vec3d(0.004, -0.012, 0.003), r);
        R = cv::Matx33d(r);
    }
};

// The plane n . X = d in the left camera's frame, textured in its x, y.
struct Plane {
    cv::Vec3d n;
    double d;
};

// The texture is looked up by the world point's x and y scaled by 1 / 2.2, so both cameras see the
// same pattern at the same point of the plane.
double TextureAt(const cv::Vec3d& P) { return qxtest::synth_detail::Texture(17, P[0] / 2.2, P[1] / 2.2); }

// Renders the view of one camera (world = left camera frame).
std::vector<uint8_t> Render(const cv::Matx33d& K, const cv::Vec<double, 5>& D, const cv::Matx33d& R, const cv::Vec3d& T,
                            const Plane& pl) {
    // Every pixel position, row-major, is undistorted to normalised coordinates of that camera; no
    // R or P is passed, so the points stay in the camera's own frame.
    std::vector<cv::Point2f> px;
    px.reserve(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) px.emplace_back(static_cast<float>(x), static_cast<float>(y));
    std::vector<cv::Point2f> nrm;
    cv::undistortPoints(px, nrm, K, D);
    // The ray is rotated into the world frame by R^T and starts at the camera centre C = -R^T T;
    // for the left camera (R = I, T = 0) C is the origin.
    const cv::Matx33d Rt = R.t();
    const cv::Vec3d C = -(Rt * T);
    std::vector<uint8_t> img(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        const cv::Vec3d dir = Rt * cv::Vec3d(nrm[i].x, nrm[i].y, 1.0);
        // t solves n . (C + t dir) = d, so C + t dir is where the pixel's ray meets the plane, and
        // the texture there becomes the pixel's byte.
        const double t = (pl.d - pl.n.dot(C)) / pl.n.dot(dir);
        img[i] = qxtest::synth_detail::ToByte(TextureAt(C + t * dir));
    }
    return img;
}

// Copies the camera models and the stereoRectify results into the engine's float structure in
// row-major order: rotations to 9 values by (i / 3, i % 3), projections to 12 and Q to 16 by (i /
// 4, i % 4). The at<double> reads need CV_64F matrices.
_QXB3D_BINOSTEREO_RECT_PARAM ToRect(const Rig& rig, const cv::Mat& R1, const cv::Mat& R2, const cv::Mat& P1,
                                    const cv::Mat& P2, const cv::Mat& Q) {
    _QXB3D_BINOSTEREO_RECT_PARAM r{};
    auto cam = [](const cv::Matx33d& K, const cv::Vec<double, 5>& D, _QXB3D_BINOSTEREO_CAMERA_PARAM* c) {
        for (int i = 0; i < 9; ++i) c->K[i] = static_cast<float>(K.val[i]);
        for (int i = 0; i < 5; ++i) c->dist[i] = static_cast<float>(D[i]);
    };
    cam(rig.K1, rig.D1, &r.stCam1);
    cam(rig.K2, rig.D2, &r.stCam2);
    for (int i = 0; i < 9; ++i) {
        r.R1[i] = static_cast<float>(R1.at<double>(i / 3, i % 3));
        r.R2[i] = static_cast<float>(R2.at<double>(i / 3, i % 3));
    }
    for (int i = 0; i < 12; ++i) {
        r.P1[i] = static_cast<float>(P1.at<double>(i / 4, i % 4));
        r.P2[i] = static_cast<float>(P2.at<double>(i / 4, i % 4));
    }
    for (int i = 0; i < 16; ++i) r.Q[i] = static_cast<float>(Q.at<double>(i / 4, i % 4));
    return r;
}

// Renders both views and runs process type 1, an initialisation carrying the rectification, then
// type 2 on the raw renders. It returns the share of sampled pixels whose depth lies within 2% of
// the truth.
double ShareWithin2Percent(const Plane& pl, int matcher) {
    Rig rig;
    const auto left = Render(rig.K1, rig.D1, cv::Matx33d::eye(), cv::Vec3d(0, 0, 0), pl);
    const auto right = Render(rig.K2, rig.D2, rig.R, rig.T, pl);
    cv::Mat R1, R2, P1, P2, Q;
    // CALIB_ZERO_DISPARITY gives both rectified views the same principal point, and alpha 0 keeps
    // only valid pixels; P1 then carries the f, cx, cy used for the truth.
    cv::stereoRectify(rig.K1, rig.D1, rig.K2, rig.D2, cv::Size(W, H), rig.R, rig.T, R1, R2, P1, P2, Q,
                      cv::CALIB_ZERO_DISPARITY, 0);
    qxtest::Engine e;
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = W;
    a.nMaxHeight = H;
    a.nFlags = 0x01;
    a.nFrames = 1;
    EXPECT_EQ(e.make(a), QXB_STS_OK);
    _QXB3D_BINOSTEREO_INIT_INPUT init{};
    init.stRect = ToRect(rig, R1, R2, P1, P2, Q);
    init.nWidth = W;
    init.nHeight = H;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 1, &init, sizeof init, &io, sizeof io), QXB_STS_OK);
    // Each pair is a configuration id and value, passed 8 bytes at a time; only id 4 varies,
    // taking the matcher under test.
    const _QXB3D_BINOSTEREO_PARAM prm[4] = {{1, 9}, {3, 64}, {4, matcher}, {6, 4}};
    for (const auto& p : prm)
        EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 1, const_cast<_QXB3D_BINOSTEREO_PARAM*>(&p), 8), 0);
    _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
    // Single-plane 8-bit images (format 1) with step W; the const_cast only fits the descriptor's
    // plane pointer type.
    in.stLeft = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {const_cast<uint8_t*>(left.data()), nullptr, nullptr, nullptr}};
    in.stRight = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {const_cast<uint8_t*>(right.data()), nullptr, nullptr, nullptr}};
    in.nRectify = 1;
    std::vector<uint16_t> depth(static_cast<size_t>(W) * H);
    _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
    out.stDepth.plane[0] = depth.data();
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 2, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    // Truth: the depth, in the rectified left frame, of the plane along each rectified ray.
    const cv::Matx33d r1(R1);
    const double f = P1.at<double>(0, 0), cx = P1.at<double>(0, 2), cy = P1.at<double>(1, 2);
    long total = 0, good = 0;
    // Every second pixel is sampled, with a 120-column left margin: left-image points near x = 0
    // fall outside the right view. At depth 1500 the disparity is about 600 * 60 / 1500 = 24
    // pixels.
    for (int y = 60; y < H - 60; y += 2) {
        for (int x = 120; x < W - 40; x += 2) {
            // The rectified ray is turned back into the left camera frame by R1^T. The plane is
            // given in that frame, so t = d / (n . dir), and R1 turns the hit point back to give
            // z, its depth in the rectified frame.
            const cv::Vec3d dir = r1.t() * cv::Vec3d((x - cx) / f, (y - cy) / f, 1.0);
            const double t = pl.d / pl.n.dot(dir);
            const double z = (r1 * (t * dir))[2];
            ++total;
            // A sample counts when the uint16 depth is within 2% of z, for example within 30 at z
            // = 1500; a missing depth of 0 never counts.
            good += std::fabs(depth[static_cast<size_t>(y) * W + x] - z) <= 0.02 * z;
        }
    }
    return static_cast<double>(good) / static_cast<double>(total);
}

TEST(DepthEndToEnd, PlanesThroughDistortedRotatedCameras) {
    // d = 1400 * n[2] puts the slanted plane through (0, 0, 1400) on the left optical axis, since
    // n . (0, 0, 1400) = 1400 n[2].
    const Plane fronto{cv::Vec3d(0, 0, 1), 1500.0};
    const cv::Vec3d n = cv::normalize(cv::Vec3d(0.35, -0.1, 1.0));
    const Plane slanted{n, 1400.0 * n[2]};
    // Both matchers, 2 then 1, must place at least 90% of the samples on each plane;
    // RecordProperty writes the measured shares into the test report.
    for (int matcher : {2, 1}) {
        const double a = ShareWithin2Percent(fronto, matcher);
        RecordProperty("fronto" + std::to_string(matcher), std::to_string(a));
        EXPECT_GE(a, 0.9) << "fronto-parallel, matcher " << matcher;
        const double b = ShareWithin2Percent(slanted, matcher);
        RecordProperty("slanted" + std::to_string(matcher), std::to_string(b));
        EXPECT_GE(b, 0.9) << "slanted, matcher " << matcher;
    }
}

}  // namespace
