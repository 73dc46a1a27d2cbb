// A small calibration graph for the optimiser tests: one camera with its
// pose and a few boards of twelve points each, seen from poses drawn from a
// seed, with the camera's start moved from the truth.
#ifndef QX_TESTS_PRGO_CALIB_GRAPH_H_
#define QX_TESTS_PRGO_CALIB_GRAPH_H_

#include <cstdint>
#include <cstring>
#include <random>

#include "prgo.h"
#include "prmt_pose.h"

namespace prgotest {

// The true camera: fx, fy, cx, cy and five distortion values.
constexpr double kCalibCam[9] = {520.0, 510.0, 320.0, 240.0, -0.2, 0.08, 0.001, -0.002, 0.0};

// Room for eight poses and `boards` boards of twelve points; every solver.
inline PRGO_SPEC calibSpec(int boards = 3) {
    PRGO_SPEC spec;
    std::memset(&spec, 0, sizeof(spec));
    spec.node[PRGO_NODE_SE3] = {8, 100, -1};
    spec.node[PRGO_NODE_CAM] = {1, 0, 0};
    spec.edge[PRGO_EDGE_CALIB_UV] = {static_cast<uint32_t>(boards * 12), 1000, 0};
    spec.nSolverMask = 31;
    return spec;
}

// Ten iterations in `mode`, damping from 1e-3 by factors of 10.
inline PRGO_CFG calibCfg(uint32_t mode) {
    PRGO_CFG cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.nMode = mode;
    cfg.nMaxIter = 10;
    cfg.fInitLambda = 1e-3;
    cfg.fLambdaFactor = 10;
    cfg.fMinLambda = 1e-12;
    return cfg;
}

// Adds the camera, its first four values moved by up to 10 with draws from
// rng, as id 0 and its fixed identity pose as id -1 to h, and gets both
// nodes back; false when a call fails.
inline bool addCalibCamera(PRGO_HANDLE h, std::mt19937& rng, void** camNode, void** camPoseNode) {
    std::uniform_real_distribution<double> u(-1, 1);
    PRGO_NODE_cam cam{};
    for (int i = 0; i < 9; ++i) cam.v[i] = kCalibCam[i];
    for (int i = 0; i < 4; ++i) cam.v[i] += 10.0 * u(rng);
    PRGO_NODE_se3 camPose{};
    camPose.h.id = -1;
    camPose.h.state = 1;
    camPose.pose[0] = camPose.pose[4] = camPose.pose[8] = 1.0;
    if (PRGO_Node_Add(h, &cam, PRGO_NODE_CAM) || PRGO_Node_Add(h, &camPose, PRGO_NODE_SE3)) return false;
    return PRGO_Node_Get(h, 0, PRGO_NODE_CAM, camNode) == 0 && PRGO_Node_Get(h, -1, PRGO_NODE_SE3, camPoseNode) == 0;
}

// A board pose drawn from rng in front of the camera, 0.4 to 0.8 away.
inline void drawCalibBoardPose(std::mt19937& rng, double gt[12]) {
    std::uniform_real_distribution<double> u(-1, 1);
    const double xi[6] = {-0.1 + 0.05 * u(rng), -0.08 + 0.05 * u(rng), 0.6 + 0.2 * u(rng),
                          0.4 * u(rng),         0.4 * u(rng),          0.2 * u(rng)};
    PRMT_LIE_se3ToSE3_f64(xi, gt);
}

// The board point (i, j) of the 0.04 grid and its exact projection by the
// true camera from board pose gt.
inline void projectCalibPoint(const double gt[12], int i, int j, PRGO_EDGE_calib_uv* e) {
    const double K6[6] = {kCalibCam[0], 0, kCalibCam[2], 0, kCalibCam[1], kCalibCam[3]};
    e->X[0] = 0.04 * i, e->X[1] = 0.04 * j;
    double q[3];
    PRMT_POSE_3D_Pt3_f64(gt, e->X, q);
    PRMT_CV_Project(q, e->uv, K6, kCalibCam + 4);
}

// Adds the graph of `seed` to h: the camera (id 0, its first four values
// moved by up to 10), its fixed pose (id -1) and `boards` board poses (ids 0
// up), board `fixedBoard` held fixed, each with the twelve projections of a
// 4 x 3 grid of 0.04 spacing; with uvNoise > 0 each projection is moved by up
// to uvNoise in x and in y (no draws are made for 0).
inline bool addCalibGraph(PRGO_HANDLE h, unsigned seed, int boards = 3, int fixedBoard = -1, double uvNoise = 0.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    void *camNode, *camPoseNode;
    if (!addCalibCamera(h, rng, &camNode, &camPoseNode)) return false;
    int eid = 0;
    for (int v = 0; v < boards; ++v) {
        double gt[12];
        drawCalibBoardPose(rng, gt);
        PRGO_NODE_se3 n{};
        n.h.id = v;
        n.h.state = v == fixedBoard ? 1 : 0;
        std::memcpy(n.pose, gt, sizeof(gt));
        n.pose[9] += 0.01 * u(rng);
        if (PRGO_Node_Add(h, &n, PRGO_NODE_SE3)) return false;
        void* board;
        if (PRGO_Node_Get(h, v, PRGO_NODE_SE3, &board)) return false;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) {
                PRGO_EDGE_calib_uv e{};
                e.h.id = eid++;
                projectCalibPoint(gt, i, j, &e);
                if (uvNoise > 0) {
                    e.uv[0] += uvNoise * u(rng);
                    e.uv[1] += uvNoise * u(rng);
                }
                e.W[0] = e.W[3] = 1.0;
                for (int k = 0; k < 4; ++k) e.freeFlag[k] = 1;
                e.node[0] = camNode;
                e.node[1] = camPoseNode;
                e.node[2] = board;
                if (PRGO_Edge_Add(h, &e, PRGO_EDGE_CALIB_UV)) return false;
            }
    }
    return true;
}

}  // namespace prgotest

#endif  // QX_TESTS_PRGO_CALIB_GRAPH_H_
