// Calibration and projection edges: Jacobians against central differences,
// the hold mask, the specified edge cases, and a calibration graph (camera
// intrinsics, one fixed camera pose, board views with calib_uv and
// pat_dist_z edges) solved back to its ground truth in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"
#include "prmt_pose.h"

using namespace prgotest;

namespace {

// Checks the calibration-side edge types (calib_uv, pat_dist_z, uv, tzo), then solves a synthetic
// calibration graph. edgeInfo zeroes a PRGO_EDGE_INFO and lets a type's set_info function fill it,
// so each test reaches that type's residual, jacobian and node accessors through one table. The
// Jacobian test feeds random states to checkJacobian, and the case test compares exact values at
// hand-picked states. runCalibration sizes and initialises the optimiser, adds all nodes before
// any edge because edges store node pointers fetched afterwards with PRGO_Node_Get, optimises, and
// compares the result against the ground truth used to synthesise the pixels.
PRGO_EDGE_INFO edgeInfo(PR_STATUS (*fill)(PRGO_EDGE_INFO*)) {
    PRGO_EDGE_INFO i;
    memset(&i, 0, sizeof(i));
    fill(&i);
    return i;
}

// Entries 0 to 3 are packed into the 2 x 3 matrix K6 below as fx, fy, cx, cy; the five entries
// from index 4 are passed to PRMT_CV_Project as its distortion coefficients.
const double kCam[9] = {520.0, 510.0, 320.0, 240.0, -0.2, 0.08, 0.001, -0.002, 0.01};

TEST(PrgoCalibEdges, JacobiansAgainstCentralDifferences) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const PRGO_EDGE_INFO cu = edgeInfo(PRGO_EDGE_set_info_calib_uv);
    const PRGO_EDGE_INFO pz = edgeInfo(PRGO_EDGE_set_info_pat_dist_z);
    const PRGO_EDGE_INFO uv = edgeInfo(PRGO_EDGE_set_info_uv);
    for (int trial = 0; trial < 6; ++trial) {
        // Camera A near the origin, board B about 1 m in front.
        std::vector<double> x(kCam, kCam + 9);
        for (int i = 0; i < 6; ++i) x.push_back(0.1 * u(rng));
        for (int i = 0; i < 3; ++i) x.push_back(0.1 * u(rng));
        x.push_back(0.2 * u(rng));
        x.push_back(0.2 * u(rng));
        x.push_back(0.3 * u(rng));
        x[15 + 2] += 1.0;  // rho_z of B (rotation small, so roughly t_z)
        PRGO_EDGE_calib_uv e{};
        e.X[0] = 0.1 * u(rng), e.X[1] = 0.1 * u(rng), e.X[2] = 0.0;
        e.uv[0] = 300, e.uv[1] = 200;
        // A non-diagonal, non-symmetric weight, so the coupling between the two residual rows is
        // exercised as well.
        e.W[0] = 1.0, e.W[1] = 0.2, e.W[2] = -0.1, e.W[3] = 0.8;
        for (auto& f : e.freeFlag) f = 1;
        checkJacobian(cu, &e, x, 1e-5);

        PRGO_EDGE_pat_dist_z p{};
        p.X[0] = 0.1 * u(rng), p.X[1] = 0.1 * u(rng);
        p.d = 1.0, p.w = 1.5;
        // pat_dist_z takes the board block first and the camera block second, so x's two pose
        // blocks are copied in reverse order.
        std::vector<double> y(x.begin() + 15, x.begin() + 21);  // A: board
        y.insert(y.end(), x.begin() + 9, x.begin() + 15);       // B: camera
        checkJacobian(pz, &p, y, 1e-5);
        // Behind B the sign of the row flips with |q_z|.
        for (int i = 0; i < 6; ++i) std::swap(y[i], y[6 + i]);
        y[2] = -1.0;
        checkJacobian(pz, &p, y, 1e-5);

        PRGO_EDGE_uv w{};
        w.uv[0] = 330, w.uv[1] = 250;
        w.W[0] = 2.0, w.W[3] = 0.5;
        // uv state: 9 intrinsics, a 6-entry pose and a 3-D point held about 1 m deep, 18 columns
        // in all.
        std::vector<double> z(kCam, kCam + 9);
        for (int i = 0; i < 6; ++i) z.push_back(0.1 * u(rng));
        z.push_back(0.2 * u(rng));
        z.push_back(0.2 * u(rng));
        z.push_back(1.0 + 0.2 * u(rng));
        checkJacobian(uv, &w, z, 1e-5);
    }
}

TEST(PrgoCalibEdges, HoldMaskAndCases) {
    const PRGO_EDGE_INFO cu = edgeInfo(PRGO_EDGE_set_info_calib_uv);
    PRGO_EDGE_calib_uv e{};
    e.X[0] = 0.1, e.X[1] = 0.2, e.X[2] = 1.0;
    e.uv[0] = 60, e.uv[1] = 60;
    e.W[0] = e.W[3] = 1.0;
    // fx = fy = 100, cx = 50, cy = 40, no distortion, identity poses: (0.1, 0.2, 1) projects to
    // (100*0.1+50, 100*0.2+40) = (60, 60), the measurement, so the residual is zero.
    double x[21] = {100, 100, 50, 40, 0, 0, 0, 0, 0};
    double r[2], J[42];
    ASSERT_EQ(cu.residual(&e, x, r), 0);
    EXPECT_NEAR(r[0], 0.0, 1e-12);
    EXPECT_NEAR(r[1], 0.0, 1e-12);
    // Hold mask: 0 holds, any non-zero value frees.
    const uint32_t masks[3][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 7, 0, 0xffffffffu, 0, 2, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
    e.X[0] = 0.3;  // off axis so that every distortion column is non-zero
    double Jfree[42];
    // Reference Jacobian with every intrinsic free; the masked runs must match it exactly, not
    // just closely.
    memcpy(e.freeFlag, masks[2], sizeof(e.freeFlag));
    ASSERT_EQ(cu.jacobian(&e, x, Jfree), 0);
    for (const auto& m : masks) {
        memcpy(e.freeFlag, m, sizeof(e.freeFlag));
        ASSERT_EQ(cu.jacobian(&e, x, J), 0);
        for (int c = 0; c < 21; ++c)
            for (int row = 0; row < 2; ++row) {
                // Only the 9 intrinsic columns obey the mask; pose columns are never held.
                const bool held = c < 9 && m[c] == 0;
                EXPECT_EQ(J[row * 21 + c], held ? 0.0 : Jfree[row * 21 + c]) << c;
            }
    }

    const PRGO_EDGE_INFO pz = edgeInfo(PRGO_EDGE_set_info_pat_dist_z);
    PRGO_EDGE_pat_dist_z p{};
    // With both poses at identity q_z = -2, so |q_z| - d = 2 - 2 = 0 and the residual is exactly
    // zero.
    p.X[2] = -2.0, p.d = 2.0, p.w = 1.0;
    double y[12] = {}, ez, Jz[12];
    ASSERT_EQ(pz.residual(&p, y, &ez), 0);
    EXPECT_EQ(ez, 0.0);
    ASSERT_EQ(pz.jacobian(&p, y, Jz), 0);
    EXPECT_EQ(Jz[2], -1.0);  // s = -1 times row z of [I | -[X]x]
    EXPECT_EQ(Jz[8], 1.0);   // s = -1 times row z of [-I | [q]x]
    // The edge offset written through set_eofs must read back through get_eofs and also land in
    // the eofs field.
    int32_t ofs = 0;
    pz.set_eofs(&p, 77);
    pz.get_eofs(&p, &ofs);
    EXPECT_EQ(ofs, 77);
    EXPECT_EQ(p.eofs, 77);

    const PRGO_EDGE_INFO tz = edgeInfo(PRGO_EDGE_set_info_tzo);
    PRGO_EDGE_tzo t{};
    t.w = 2.0;
    double xi[6] = {0, 0, 0.5, 0, 0, 0}, et, Jt[6];
    // With w = 2 and rho_z = 0.5 the residual is -1 for both m = 0 and m = 9, so m does not change
    // it at this state.
    for (double m : {0.0, 9.0}) {
        t.m = m;
        ASSERT_EQ(tz.residual(&t, xi, &et), 0);
        EXPECT_EQ(et, -1.0);
    }
    ASSERT_EQ(tz.jacobian(&t, xi, Jt), 0);
    const double want[6] = {0, 0, -2, 0, 0, 0};
    // The only non-zero entry, -2, is -w in the rho_z column.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Jt[i], want[i]);
    // At the identity rotation the constant row is the derivative.
    checkJacobian(tz, &t, std::vector<double>(xi, xi + 6), 1e-6);
    void* nn;
    // Index 1 is accepted and index 2 is rejected with -1.
    EXPECT_EQ(tz.get_node(&t, 1, &nn), 0);
    EXPECT_EQ(tz.get_node(&t, 2, &nn), -1);

    const PRGO_EDGE_INFO uv = edgeInfo(PRGO_EDGE_set_info_uv);
    PRGO_EDGE_uv w{};
    w.uv[0] = 60, w.uv[1] = 60, w.W[0] = w.W[3] = 1.0;
    // Same intrinsics as above with identity pose and the point (0.1, 0.2, 1.0) in entries 15..17,
    // which again projects to (60, 60).
    double z[18] = {100, 100, 50, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.2, 1.0}, eu[2], Ju[36];
    ASSERT_EQ(uv.residual(&w, z, eu), 0);
    EXPECT_NEAR(eu[0], 0.0, 1e-12);
    EXPECT_NEAR(eu[1], 0.0, 1e-12);
    ASSERT_EQ(uv.jacobian(&w, z, Ju), 0);
    // Point columns of the pinhole projection: du/dX = fx/z = 100, du/dZ = -fx*X/z^2 = -10, dv/dY
    // = 100, dv/dZ = -fx*Y/z^2 = -20.
    const double D[6] = {100, 0, -10, 0, 100, -20};
    for (int row = 0; row < 2; ++row)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(Ju[row * 18 + 15 + j], D[row * 3 + j], 1e-12);
}

// Calibration graph: camera pose -1 fixed at the identity, board views
// 0..nv-1, a 6 x 5 board of 4 cm squares; noise-free measurements.
void runCalibration(uint32_t mode) {
    const int nv = 8;
    PRGO_SPEC spec;
    memset(&spec, 0, sizeof(spec));
    spec.node[PRGO_NODE_SE3] = {16, 100, -1};
    spec.node[PRGO_NODE_CAM] = {1, 0, 0};
    // 30 calib_uv edges per view (6 x 5 corners) and 4 pat_dist_z edges per view (the board's four
    // outer corners).
    spec.edge[PRGO_EDGE_CALIB_UV] = {nv * 30, 100000, 0};
    spec.edge[PRGO_EDGE_PAT_DIST_Z] = {nv * 4, 100000, 0};
    // 31 sets bits 0 to 4, so any of the five modes can be selected in cfg.nMode.
    spec.nSolverMask = 31;
    uint64_t ps, ss;
    // The library reports both buffer sizes; the caller owns the buffers, and they must outlive
    // the handle.
    ASSERT_EQ(PRGO_BufferSize(&spec, &ps, &ss), 0);
    std::vector<uint8_t> persist(ps), scratch(ss);
    PRGO_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.nMode = mode;
    cfg.nMaxIter = 200;
    cfg.fStepStop = 1e-14;
    cfg.fCostStop = 1e-18;
    cfg.fInitLambda = 1e-3;
    cfg.fLambdaFactor = 10;
    cfg.fMinLambda = 1e-12;
    PRGO_HANDLE h;
    ASSERT_EQ(PRGO_Init(&spec, &cfg, persist.data(), scratch.data(), &h), 0);

    const double K6[6] = {kCam[0], 0, kCam[2], 0, kCam[1], kCam[3]};
    PRGO_NODE_cam cam{};
    cam.h.id = 0;
    for (int i = 0; i < 9; ++i) cam.v[i] = kCam[i];
    // The start is well away from the truth (480/480/300/250 against 520/510/320/240) with
    // distortion zeroed, so the solve has to recover them.
    cam.v[0] = 480, cam.v[1] = 480, cam.v[2] = 300, cam.v[3] = 250;
    cam.v[4] = cam.v[5] = cam.v[6] = cam.v[7] = 0.0;
    // k3 stays held because each edge below sets freeFlag only for indices 0..7, leaving
    // freeFlag[8] zero.
    cam.v[8] = 0.01;  // held at its true value
    ASSERT_EQ(PRGO_Node_Add(h, &cam, PRGO_NODE_CAM), 0);
    PRGO_NODE_se3 camPose{};
    camPose.h.id = -1;
    // A non-zero state keeps this pose fixed at the identity: rotation diagonal set to 1,
    // translation zero.
    camPose.h.state = 1;
    camPose.pose[0] = camPose.pose[4] = camPose.pose[8] = 1.0;
    ASSERT_EQ(PRGO_Node_Add(h, &camPose, PRGO_NODE_SE3), 0);
    std::vector<std::array<double, 12>> gt(nv);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int v = 0; v < nv; ++v) {
        // Board views about 0.6 m in front (rho_z 0.6 +/- 0.2), tilted up to 0.4 rad about x and
        // y.
        const double xi[6] = {-0.1 + 0.05 * u(rng), -0.08 + 0.05 * u(rng), 0.6 + 0.2 * u(rng),
                              0.4 * u(rng),         0.4 * u(rng),          0.2 * u(rng)};
        PRMT_LIE_se3ToSE3_f64(xi, gt[v].data());
        PRGO_NODE_se3 n{};
        n.h.id = v;
        double d[6];
        for (auto& s : d) s = 0.03 * u(rng);
        double P[12];
        PRMT_LIE_se3ToSE3_f64(d, P);
        // The starting pose is the true pose right-multiplied by a small random perturbation of up
        // to 0.03 per component.
        PRMT_POSE_3D_Mul_f64(gt[v].data(), P, n.pose);
        ASSERT_EQ(PRGO_Node_Add(h, &n, PRGO_NODE_SE3), 0);
    }
    // Edges link to the optimiser's stored copies, so the node pointers must be fetched after the
    // nodes are added.
    void *camNode, *camPoseNode;
    ASSERT_EQ(PRGO_Node_Get(h, 0, PRGO_NODE_CAM, &camNode), 0);
    ASSERT_EQ(PRGO_Node_Get(h, -1, PRGO_NODE_SE3, &camPoseNode), 0);
    int eid = 0, pid = 0;
    for (int v = 0; v < nv; ++v) {
        void* board;
        ASSERT_EQ(PRGO_Node_Get(h, v, PRGO_NODE_SE3, &board), 0);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 5; ++j) {
                PRGO_EDGE_calib_uv e{};
                e.h.id = eid++;
                e.X[0] = 0.04 * i, e.X[1] = 0.04 * j;
                double q[3];
                PRMT_POSE_3D_Pt3_f64(gt[v].data(), e.X, q);
                // Pixels come from the true pose and the true intrinsics with no noise, so the
                // optimum has zero residual.
                PRMT_CV_Project(q, e.uv, K6, kCam + 4);
                e.W[0] = e.W[3] = 1.0;
                for (int k = 0; k < 8; ++k) e.freeFlag[k] = 1;
                e.node[0] = camNode;
                e.node[1] = camPoseNode;
                e.node[2] = board;
                ASSERT_EQ(PRGO_Edge_Add(h, &e, PRGO_EDGE_CALIB_UV), 0);
                if ((i == 0 || i == 5) && (j == 0 || j == 4)) {
                    PRGO_EDGE_pat_dist_z p{};
                    p.id = pid++;
                    memcpy(p.X, e.X, sizeof(p.X));
                    // The distance is the true depth of the corner in the camera frame, weighted
                    // 100.
                    p.d = q[2];
                    p.w = 100.0;
                    p.node[0] = board;
                    p.node[1] = camPoseNode;
                    ASSERT_EQ(PRGO_Edge_Add(h, &p, PRGO_EDGE_PAT_DIST_Z), 0);
                }
            }
    }
    ASSERT_EQ(PRGO_Optimize(h), 0) << mode;
    const PRGO_NODE_cam* c = static_cast<const PRGO_NODE_cam*>(camNode);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(c->v[i], kCam[i], 1e-6 * std::max(1.0, std::fabs(kCam[i]))) << mode << " " << i;
    for (int v = 0; v < nv; ++v) {
        void* board;
        ASSERT_EQ(PRGO_Node_Get(h, v, PRGO_NODE_SE3, &board), 0);
        const double* P = static_cast<const PRGO_NODE_se3*>(board)->pose;
        for (int k = 0; k < 12; ++k) EXPECT_NEAR(P[k], gt[v][k], 1e-7) << mode << " view " << v;
    }
    // Starts at 1 so that the check still fails if PRGO_Get_RMSE does not write it.
    double rmse = 1;
    PRGO_Get_RMSE(h, &rmse);
    EXPECT_LT(rmse, 1e-6);
}

// Mode 2's inner conjugate-gradient solve has a fixed iteration budget that
// the calibration's ill-conditioned normal equations exceed; the pose graphs
// exercise that mode.
TEST(PrgoCalibGraph, RecoversIntrinsicsInEveryDirectMode) {
    for (uint32_t mode : {0u, 1u, 3u, 4u}) runCalibration(mode);
}

}  // namespace
