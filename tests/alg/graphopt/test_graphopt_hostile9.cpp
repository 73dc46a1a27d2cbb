// Hostile callers, ninth round: edge derivatives of points close to the
// camera plane, several graphs optimised at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "prgo.h"
#include "prgo_calib_graph.h"
#include "prgo_test_util.h"

namespace {

// The pinhole (no distortion) derivatives of a projection edge with every
// pose at the identity, so that the camera-frame point p is the point X:
// u = fx p0 / p2 + cx, v = fy p1 / p2 + cy. Camera columns (fx, fy, cx, cy;
// the distortion columns 0), then the camera pose (p moves by -rho - phi x p)
// and, with ld 21 (calib_uv), the board pose (p moves by rho + phi x X), or,
// with ld 18 (uv), the free point.
void pinholeJacobian(const double* cam, const double* X, double* J, int ld) {
    const double x = X[0] / X[2], y = X[1] / X[2];
    const double D[2][3] = {{cam[0] / X[2], 0.0, -cam[0] * x / X[2]}, {0.0, cam[1] / X[2], -cam[1] * y / X[2]}};
    for (int r = 0; r < 2; ++r) {
        double* row = J + ld * r;
        for (int c = 0; c < ld; ++c) row[c] = 0.0;
        row[0] = r == 0 ? x : 0.0;
        row[1] = r == 1 ? y : 0.0;
        row[2] = r == 0 ? 1.0 : 0.0;
        row[3] = r == 1 ? 1.0 : 0.0;
        const double* m = D[r];
        // m [v]x for v = X: (m1 v2 - m2 v1, m2 v0 - m0 v2, m0 v1 - m1 v0).
        const double mx[3] = {m[1] * X[2] - m[2] * X[1], m[2] * X[0] - m[0] * X[2], m[0] * X[1] - m[1] * X[0]};
        for (int j = 0; j < 3; ++j) {
            row[9 + j] = -m[j];
            row[12 + j] = mx[j];
            row[15 + j] = m[j];
            if (ld == 21) row[18 + j] = -mx[j];
        }
    }
}

// A calib_uv edge's derivatives for a board point so close to the camera
// plane that x^2 + y^2 leaves the double range, with the distortion held at
// 0 and the focal lengths in a unit small enough that every derivative is an
// ordinary number. The distortion terms were formed as 0 * inf: the focal
// length columns and every pose column came out NaN with status 0 (the
// residual itself was finite).
TEST(GraphoptHostile9, CalibEdgeDerivativesNearTheCameraPlane) {
    PRGO_EDGE_INFO ei;
    ASSERT_EQ(PRGO_EDGE_set_info_calib_uv(&ei), 0);
    struct Case {
        double cam[4];
        double X[3];
    };
    const Case cases[] = {
        {{1.0, 1.0, 0.5, -0.5}, {0.3, -0.2, 2.0}},                       // unit scale: the plain formula
        {{1e-10, 1e-10, 3.0, 4.0}, {1e77, 0.0, 1e-78}},                  // x = 1e155
        {{1e-10, 2e-10, 0.0, 0.0}, {0.0, -1e77, 1e-78}},                 // y = -1e155
        {{1e-20, 1e-20, 1.0, 1.0}, {3e80, 4e80, 1e-80}},                 // x, y = 3e160, 4e160
        {{0x1p-200, 0x1p-200, 0.0, 0.0}, {0x1p200, 0x1p190, 0x1p-400}},  // x, y = 2^600, 2^590
    };
    for (const Case& c : cases) {
        PRGO_EDGE_calib_uv e{};
        e.W[0] = e.W[3] = 1.0;
        for (int k = 0; k < 4; ++k) e.freeFlag[k] = 1;
        std::memcpy(e.X, c.X, sizeof(e.X));
        std::vector<double> xb(21, 0.0);
        std::memcpy(xb.data(), c.cam, sizeof(c.cam));
        double r[2], J[42], want[42];
        ASSERT_EQ(ei.residual(&e, xb.data(), r), 0);
        ASSERT_TRUE(std::isfinite(r[0]) && std::isfinite(r[1])) << c.X[0];
        ASSERT_EQ(ei.jacobian(&e, xb.data(), J), 0);
        pinholeJacobian(c.cam, c.X, want, 21);
        for (int i = 0; i < 42; ++i) {
            ASSERT_TRUE(std::isfinite(want[i])) << i;
            EXPECT_NEAR(J[i], want[i], 1e-12 * std::fabs(want[i])) << "X0 = " << c.X[0] << ", entry " << i;
        }
        // The uv edge (camera, pose, free point) at the same point: its
        // distortion columns are not held and truly leave the range (fx x r2
        // and beyond, mixed into both rows by the weight); every other column
        // is an ordinary number and was NaN.
        PRGO_EDGE_INFO ui;
        ASSERT_EQ(PRGO_EDGE_set_info_uv(&ui), 0);
        PRGO_EDGE_uv u{};
        u.W[0] = u.W[3] = 1.0;
        std::vector<double> xu(18, 0.0);
        std::memcpy(xu.data(), c.cam, sizeof(c.cam));
        std::memcpy(xu.data() + 15, c.X, sizeof(c.X));
        ASSERT_EQ(ui.residual(&u, xu.data(), r), 0);
        ASSERT_TRUE(std::isfinite(r[0]) && std::isfinite(r[1])) << c.X[0];
        ASSERT_EQ(ui.jacobian(&u, xu.data(), J), 0);
        pinholeJacobian(c.cam, c.X, want, 18);
        for (int i = 0; i < 36; ++i) {
            if (i % 18 >= 4 && i % 18 < 9) continue;
            EXPECT_NEAR(J[i], want[i], 1e-12 * std::fabs(want[i])) << "X0 = " << c.X[0] << ", uv entry " << i;
        }
    }
}

// A small calibration graph (seed gives the board poses and the start of
// the intrinsics) optimised in the given mode; the result is every value of
// the camera and the board poses, and the run's status.
std::vector<double> calibRun(unsigned seed, uint32_t mode) {
    const int nv = 3;
    const PRGO_SPEC spec = prgotest::calibSpec(nv);
    uint64_t ps = 0, ss = 0;
    if (PRGO_BufferSize(&spec, &ps, &ss)) return {};
    std::vector<uint64_t> persist(ps / 8 + 1), scratch(ss / 8 + 1);
    const PRGO_CFG cfg = prgotest::calibCfg(mode);
    PRGO_HANDLE h;
    if (PRGO_Init(&spec, &cfg, persist.data(), scratch.data(), &h)) return {};
    if (!prgotest::addCalibGraph(h, seed, nv)) return {};
    void* camNode;
    if (PRGO_Node_Get(h, 0, PRGO_NODE_CAM, &camNode)) return {};
    std::vector<double> out(1, static_cast<double>(PRGO_Optimize(h)));
    const double* c = static_cast<const PRGO_NODE_cam*>(camNode)->v;
    out.insert(out.end(), c, c + 9);
    for (int v = 0; v < nv; ++v) {
        void* board;
        if (PRGO_Node_Get(h, v, PRGO_NODE_SE3, &board)) return {};
        const double* P = static_cast<const PRGO_NODE_se3*>(board)->pose;
        out.insert(out.end(), P, P + 12);
    }
    double rmse = -1.0;
    PRGO_Get_RMSE(h, &rmse);
    out.push_back(rmse);
    return out;
}

// Several graphs, each in its own buffers, optimised in several threads at
// once in the sparse, dense-block and sparse-Hessian modes: every thread's
// result is bit for bit that of the same graph optimised alone.
TEST(GraphoptHostile9, GraphsOptimisedInSeveralThreadsAtOnce) {
    const int nt = 3;
    for (uint32_t mode : {0u, 1u, 3u}) {
        std::vector<std::vector<double>> alone(nt), together(nt);
        for (int t = 0; t < nt; ++t) alone[t] = calibRun(11u + t, mode);
        std::vector<std::thread> threads;
        for (int t = 0; t < nt; ++t) threads.emplace_back([&, t] { together[t] = calibRun(11u + t, mode); });
        for (auto& th : threads) th.join();
        for (int t = 0; t < nt; ++t) {
            ASSERT_FALSE(alone[t].empty()) << mode;
            EXPECT_EQ(alone[t][0], 0.0) << "mode " << mode << ", graph " << t;
            ASSERT_EQ(together[t].size(), alone[t].size());
            EXPECT_EQ(std::memcmp(together[t].data(), alone[t].data(), alone[t].size() * sizeof(double)), 0)
                << "mode " << mode << ", graph " << t;
        }
    }
}

}  // namespace
