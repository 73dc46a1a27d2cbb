// Projection edges against OpenCV's projectPoints on identical cameras and
// poses, and a small bundle adjustment (cam node, eight se3 poses, 100 pt3
// points, uv edges, gauge fixed by the first pose, the cam and one point)
// solved back to its ground truth in every mode.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <random>
#include <vector>

#include "prgo.h"
#include "prmt_pose.h"

namespace {

// Nine camera values: the first four go into OpenCV's K as fx, fy, cx, cy, and the last five into
// its distortion vector in OpenCV's (k1, k2, p1, p2, k3) order, so both sides project with one
// model.
const double kCam[9] = {520.0, 510.0, 320.0, 240.0, -0.2, 0.08, 0.001, -0.002, 0.01};

// Twenty random points and poses. Each pixel from the calib_uv edge and from the uv edge is
// compared with cv::projectPoints, using unit weights so that each residual is the raw pixel.
TEST(PrgoProjection, MatchesOpenCvProjectPoints) {
    PRGO_EDGE_INFO cu{}, uv{};
    PRGO_EDGE_set_info_calib_uv(&cu);
    PRGO_EDGE_set_info_uv(&uv);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    const cv::Mat K = (cv::Mat_<double>(3, 3) << kCam[0], 0, kCam[2], 0, kCam[1], kCam[3], 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 5) << kCam[4], kCam[5], kCam[6], kCam[7], kCam[8]);
    for (int trial = 0; trial < 20; ++trial) {
        // calib_uv with A = identity: p = B X; uv: p = P^-1 X.
        double xb[21];
        // The 21-value block holds the camera (0..8), the A twist (9..14) and the B twist
        // (15..20); a zero twist at 9..14 makes A the identity.
        memcpy(xb, kCam, sizeof(kCam));
        for (int i = 9; i < 15; ++i) xb[i] = 0.0;
        for (int i = 15; i < 21; ++i) xb[i] = 0.3 * u(rng);
        // B's twist is random within ±0.3; adding 1.5 to entry 17 raises the third translational
        // component, so the point, whose X[2] is 0, ends up near depth 1.5 in front of the camera.
        xb[17] += 1.5;
        PRGO_EDGE_calib_uv e{};
        // X[2] stays 0 from the value initialisation, so every point lies on the z = 0 plane
        // within ±0.2.
        e.X[0] = 0.2 * u(rng), e.X[1] = 0.2 * u(rng);
        // Entries 0 and 3 form a unit 2x2 weight, so the residual is not scaled.
        e.W[0] = e.W[3] = 1.0;
        double r[2];
        ASSERT_EQ(cu.residual(&e, xb, r), 0);  // (u', v') with a zero measurement
        double B[12];
        // B is 12 doubles, a row-major rotation in 0..8 and the translation in 9..11, which is how
        // it is read into R and tvec below.
        PRMT_LIE_se3ToSE3_f64(xb + 15, B);
        const cv::Mat R = (cv::Mat_<double>(3, 3) << B[0], B[1], B[2], B[3], B[4], B[5], B[6], B[7], B[8]);
        cv::Mat rvec;
        // projectPoints takes a rotation vector, so R goes through Rodrigues first.
        cv::Rodrigues(R, rvec);
        const cv::Mat tvec = (cv::Mat_<double>(3, 1) << B[9], B[10], B[11]);
        std::vector<cv::Point3d> obj{{e.X[0], e.X[1], e.X[2]}};
        std::vector<cv::Point2d> img;
        cv::projectPoints(obj, rvec, tvec, K, D, img);
        EXPECT_NEAR(r[0], img[0].x, 1e-9);
        EXPECT_NEAR(r[1], img[0].y, 1e-9);

        // uv with the pose P = B^-1 and the point X gives the same pixel.
        double Binv[12], z[18];
        // The uv block is camera (0..8), pose twist (9..14) and point (15..17); with P = B^-1 the
        // edge's P^-1 X equals B X, the same camera-frame point as above.
        PRMT_POSE_3D_Inv_f64(B, Binv);
        memcpy(z, kCam, sizeof(kCam));
        PRMT_LIE_SE3Tose3_f64(Binv, z + 9);
        memcpy(z + 15, e.X, sizeof(e.X));
        PRGO_EDGE_uv w{};
        w.W[0] = w.W[3] = 1.0;
        ASSERT_EQ(uv.residual(&w, z, r), 0);
        // The extra inverse and log map before this residual are the only difference from the
        // first check, which is held to 1e-9.
        EXPECT_NEAR(r[0], img[0].x, 1e-7);
        EXPECT_NEAR(r[1], img[0].y, 1e-7);
    }
}

// Eight noisy poses and 100 noisy points are refined from noise-free pixels made by the same
// projection, and every mode must recover the true points.
TEST(PrgoBundle, SolvesToGroundTruthInEveryMode) {
    const int nc = 8, np = 100;
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> nz(0.0, 1.0);
    std::vector<std::array<double, 12>> cams(nc);
    std::vector<std::array<double, 3>> pts(np);
    for (int c = 0; c < nc; ++c) {
        // Camera poses (camera to world) on an arc looking at the origin.
        const double a = 0.08 * (c - nc / 2);
        const double xi[6] = {0, 0, 0, 0, a, 0};
        PRMT_LIE_se3ToSE3_f64(xi, cams[c].data());
        cams[c][9] = -4.0 * std::sin(a), cams[c][10] = 0.1 * u(rng), cams[c][11] = -4.0 * std::cos(a);
    }
    // Ground-truth points fill the cube [-1, 1]^3 around the origin that the cameras face.
    for (auto& p : pts) p = {u(rng), u(rng), u(rng)};
    // The top two rows of K, the form PRMT_CV_Project takes here.
    const double K6[6] = {kCam[0], 0, kCam[2], 0, kCam[1], kCam[3]};
    for (uint32_t mode = 0; mode < 5; ++mode) {
        PRGO_SPEC s;
        memset(&s, 0, sizeof(s));
        s.node[PRGO_NODE_SE3] = {nc, nc, 0};
        s.node[PRGO_NODE_PT3] = {np, np, 0};
        s.node[PRGO_NODE_CAM] = {1, 0, 0};
        s.edge[PRGO_EDGE_UV] = {nc * np, nc * np, 0};
        // One bit per mode, so only this mode's solver is sized and built.
        s.nSolverMask = 1u << mode;
        uint64_t ps, ss;
        ASSERT_EQ(PRGO_BufferSize(&s, &ps, &ss), 0);
        // Both buffers belong to the test and must live as long as h, which points into them.
        std::vector<uint8_t> persist(ps), scratch(ss);
        PRGO_CFG c;
        memset(&c, 0, sizeof(c));
        c.nMode = mode;
        c.nMaxIter = 100;
        c.fStepStop = 1e-14;
        c.fCostStop = 1e-20;
        c.fInitLambda = 1e-3;
        c.fLambdaFactor = 10;
        c.fMinLambda = 1e-12;
        PRGO_HANDLE h;
        ASSERT_EQ(PRGO_Init(&s, &c, persist.data(), scratch.data(), &h), 0);
        PRGO_NODE_cam cam{};
        // State 1 marks a fixed node, so the camera keeps its true values.
        cam.h.state = 1;
        memcpy(cam.v, kCam, sizeof(kCam));
        ASSERT_EQ(PRGO_Node_Add(h, &cam, PRGO_NODE_CAM), 0);
        for (int i = 0; i < nc; ++i) {
            PRGO_NODE_se3 n{};
            n.h.id = i;
            n.h.state = i == 0;
            double d[6], P[12];
            // Pose 0 stays exact and fixed; each other pose is right-multiplied by a twist with
            // standard deviation 0.01 per component.
            for (auto& v : d) v = i ? 0.01 * nz(rng) : 0.0;
            PRMT_LIE_se3ToSE3_f64(d, P);
            PRMT_POSE_3D_Mul_f64(cams[i].data(), P, n.pose);
            ASSERT_EQ(PRGO_Node_Add(h, &n, PRGO_NODE_SE3), 0);
        }
        for (int j = 0; j < np; ++j) {
            PRGO_NODE_pt3 n{};
            n.h.id = j;
            n.h.state = j == 0;  // with the first pose fixes the scale
            // Point 0 is exact; each other point is offset by noise with standard deviation 0.02.
            for (int k = 0; k < 3; ++k) n.p[k] = pts[j][k] + (j ? 0.02 * nz(rng) : 0.0);
            ASSERT_EQ(PRGO_Node_Add(h, &n, PRGO_NODE_PT3), 0);
        }
        void* camNode;
        // Edges hold addresses of stored records, so the camera node is fetched from the store
        // once and shared by all 800 edges.
        ASSERT_EQ(PRGO_Node_Get(h, 0, PRGO_NODE_CAM, &camNode), 0);
        int eid = 0;
        for (int i = 0; i < nc; ++i)
            for (int j = 0; j < np; ++j) {
                PRGO_EDGE_uv e{};
                e.h.id = eid++;
                double q[3];
                // RelPt3 takes the world point into the frame of the true camera-to-world pose,
                // and the pixel is projected with the true intrinsics and distortion, so the
                // optimum has zero residual.
                PRMT_POSE_3D_RelPt3_f64(cams[i].data(), pts[j].data(), q);
                PRMT_CV_Project(q, e.uv, K6, kCam + 4);
                e.W[0] = e.W[3] = 1.0;
                // The slot order cam, pose, point matches the uv block layout checked in the
                // projection test.
                e.node[0] = camNode;
                ASSERT_EQ(PRGO_Node_Get(h, i, PRGO_NODE_SE3, &e.node[1]), 0);
                ASSERT_EQ(PRGO_Node_Get(h, j, PRGO_NODE_PT3, &e.node[2]), 0);
                ASSERT_EQ(PRGO_Edge_Add(h, &e, PRGO_EDGE_UV), 0);
            }
        ASSERT_EQ(PRGO_Optimize(h), 0) << mode;
        double rmse = 1;
        PRGO_Get_RMSE(h, &rmse);
        EXPECT_LT(rmse, mode == 2 ? 1e-3 : 1e-7) << mode;
        // All 100 points are compared with the truth, fixed point 0 included.
        for (int j = 0; j < np; ++j) {
            void* n;
            ASSERT_EQ(PRGO_Node_Get(h, j, PRGO_NODE_PT3, &n), 0);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(static_cast<PRGO_NODE_pt3*>(n)->p[k], pts[j][k], mode == 2 ? 1e-3 : 1e-7) << mode;
        }
    }
}

}  // namespace
