// The graph optimiser against Ceres on identical residuals: Ceres evaluates
// the very edge functions of the graph (residual and analytic Jacobian by
// right steps) with the nodes' plus as its manifold, from the same start.
// A noisy 3-D pose graph with loop closures and a noisy 2-D SLAM graph reach
// the same optimum cost (1e-6 relative) in every mode.
#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "prgo.h"
#include "prmt_pose.h"

namespace {

// Tangent = ambient coordinates; the edge Jacobians are already by the step,
// so the plus Jacobian is the identity.
class NodeManifold : public ceres::Manifold {
public:
    // Checks the optimiser against Ceres by having Ceres minimise the very same graph. ceresCost
    // walks the graph's node lists, copies each estimate into an owned Ceres parameter block with
    // a NodeManifold built on that node type's plus, and holds blocks constant for nodes with
    // non-zero state. It then adds one EdgeCost per edge, which calls the edge's own residual and
    // jacobian, and returns Ceres's final cost while leaving the graph untouched. Each test
    // therefore calls ceresCost before PRGO_Optimize, so both start from the same state.
    // Graph::cost converts the optimiser's RMSE to Ceres's 0.5 * sum-of-squares scale for the
    // comparison.
    explicit NodeManifold(const PRGO_NODE_INFO& info) : info_(info) {}
    int AmbientSize() const override { return static_cast<int>(info_.dim); }
    int TangentSize() const override { return static_cast<int>(info_.dim); }
    // out is seeded with x because plus updates the state in place; a zeroed 128-byte block is
    // passed as its first argument, and any non-zero return is reported as failure.
    bool Plus(const double* x, const double* delta, double* out) const override {
        uint8_t rec[128] = {};
        memcpy(out, x, sizeof(double) * info_.dim);
        return info_.plus(rec, out, delta) == 0;
    }
    bool PlusJacobian(const double*, double* J) const override {
        const int d = static_cast<int>(info_.dim);
        // Writes the row-major d x d identity: i % (d + 1) == 0 holds only on the diagonal, e.g.
        // indices 0, 7, 14, ... for d = 6.
        for (int i = 0; i < d * d; ++i) J[i] = (i % (d + 1)) == 0 ? 1.0 : 0.0;
        return true;
    }
    bool Minus(const double* y, const double* x, double* out) const override {
        // A plain difference, consistent with the identity Jacobians declared for both plus and
        // minus.
        for (uint32_t i = 0; i < info_.dim; ++i) out[i] = y[i] - x[i];
        return true;
    }
    bool MinusJacobian(const double*, double* J) const override { return PlusJacobian(nullptr, J); }

private:
    PRGO_NODE_INFO info_;
};

class EdgeCost : public ceres::CostFunction {
public:
    // One parameter block per edge node, in the edge's node order, each sized by its node type; n_
    // is their summed width, the column count of the edge's Jacobian.
    EdgeCost(const PRGO_EDGE_INFO& ei, const PRGO_NODE_INFO* nodes, const void* edge) : ei_(ei), edge_(edge) {
        set_num_residuals(static_cast<int>(ei.dim));
        for (uint32_t k = 0; k < ei.nNodes; ++k) {
            mutable_parameter_block_sizes()->push_back(static_cast<int32_t>(nodes[ei.nodeTypes[k]].dim));
            n_ += static_cast<int>(nodes[ei.nodeTypes[k]].dim);
        }
    }
    // Gathers the blocks into one contiguous stacked state because the edge functions take it that
    // way; a non-zero return from the edge becomes a failed evaluation.
    bool Evaluate(double const* const* params, double* residuals, double** jacobians) const override {
        std::vector<double> xb(n_);
        const auto& sizes = parameter_block_sizes();
        int at = 0;
        for (size_t k = 0; k < sizes.size(); ++k) {
            memcpy(xb.data() + at, params[k], sizeof(double) * sizes[k]);
            at += sizes[k];
        }
        if (ei_.residual(edge_, xb.data(), residuals)) return false;
        if (!jacobians) return true;
        const int d = static_cast<int>(ei_.dim);
        // The edge's Jacobian is d x n_ row-major; it is sliced into Ceres's per-block row-major d
        // x sizes[k] matrices, e.g. calib_uv with blocks 9, 6, 6 gives n_ = 21, and block 2 takes
        // columns 15..20.
        std::vector<double> J(d * n_);
        if (ei_.jacobian(edge_, xb.data(), J.data())) return false;
        at = 0;
        for (size_t k = 0; k < sizes.size(); ++k) {
            // Ceres passes null for blocks that need no Jacobian, such as constant ones, so those
            // are skipped while at still advances.
            if (jacobians[k])
                for (int r = 0; r < d; ++r)
                    for (int c = 0; c < sizes[k]; ++c) jacobians[k][r * sizes[k] + c] = J[r * n_ + at + c];
            at += sizes[k];
        }
        return true;
    }

private:
    PRGO_EDGE_INFO ei_;
    const void* edge_;
    int n_ = 0;
};

// Ceres's final cost on the graph's current state (the graph is not changed).
double ceresCost(PRGO_HANDLE h, ceres::LinearSolverType solver) {
    ceres::Problem::Options po;
    po.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    po.manifold_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(po);
    // Ceres works on these copies; map pairs each graph node pointer with its block so edges can
    // find their blocks.
    std::vector<std::unique_ptr<double[]>> blocks;
    std::vector<std::pair<const void*, double*>> map;
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        void* n = nullptr;
        PRGO_DATA_Node_Beg(h->data, t, &n);
        while (n) {
            blocks.emplace_back(new double[h->nodeInfo[t].dim]);
            h->nodeInfo[t].get_estimate(n, blocks.back().get());
            map.emplace_back(n, blocks.back().get());
            problem.AddParameterBlock(blocks.back().get(), static_cast<int>(h->nodeInfo[t].dim),
                                      new NodeManifold(h->nodeInfo[t]));
            // Fixed nodes (non-zero state) are held constant, matching the optimiser's own
            // treatment of them.
            if (static_cast<PRGO_HEAD*>(n)->state != 0) problem.SetParameterBlockConstant(blocks.back().get());
            PRGO_DATA_Node_Nxt(h->data, t, &n);
        }
    }
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        void* e = nullptr;
        PRGO_DATA_Edge_Beg(h->data, t, &e);
        while (e) {
            const PRGO_EDGE_INFO& ei = h->edgeInfo[t];
            std::vector<double*> ps;
            for (uint32_t k = 0; k < ei.nNodes; ++k) {
                void* node;
                ei.get_node(e, k, &node);
                // Linear search by node pointer; ps ends up in the edge's node order, matching
                // EdgeCost's block sizes.
                for (auto& m : map)
                    if (m.first == node) ps.push_back(m.second);
            }
            // EdgeCost keeps a pointer to the graph's edge, so the graph must outlive the solve.
            problem.AddResidualBlock(new EdgeCost(ei, h->nodeInfo, e), nullptr, ps);
            PRGO_DATA_Edge_Nxt(h->data, t, &e);
        }
    }
    ceres::Solver::Options o;
    o.linear_solver_type = solver;
    // Tolerances are set so small that Ceres runs to its optimum or to 200 iterations; a single
    // thread keeps the run repeatable.
    o.max_num_iterations = 200;
    o.function_tolerance = 1e-16;
    o.gradient_tolerance = 1e-16;
    o.parameter_tolerance = 1e-16;
    o.num_threads = 1;
    ceres::Solver::Summary s;
    ceres::Solve(o, &problem, &s);
    // Ceres's cost is 0.5 times the sum of squared residuals.
    return s.final_cost;
}

// Optimiser setup shared by the comparisons, with the same stopping and damping settings as the
// calibration test.
struct Graph {
    std::vector<uint8_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    // Room for `nodeCap` nodes and `edgeCap` edges of each type; the dense
    // modes size their scratch by the square of the node state, so the node
    // room is kept near what the graph holds.
    Graph(uint32_t nodeCap, uint32_t edgeCap, uint32_t mode) {
        PRGO_SPEC s;
        memset(&s, 0, sizeof(s));
        for (auto& t : s.node) t = {nodeCap, static_cast<int32_t>(nodeCap), 0};
        for (auto& t : s.edge) t = {edgeCap, static_cast<int32_t>(edgeCap), 0};
        // Only the bit of the mode under test is enabled.
        s.nSolverMask = 1u << mode;
        uint64_t p, q;
        EXPECT_EQ(PRGO_BufferSize(&s, &p, &q), 0);
        persist.resize(p);
        scratch.resize(q);
        PRGO_CFG c;
        memset(&c, 0, sizeof(c));
        c.nMode = mode;
        c.nMaxIter = 200;
        c.fStepStop = 1e-14;
        c.fCostStop = 1e-18;
        c.fInitLambda = 1e-3;
        c.fLambdaFactor = 10;
        c.fMinLambda = 1e-12;
        EXPECT_EQ(PRGO_Init(&s, &c, persist.data(), scratch.data(), &h), 0);
    }
    void* node(int id, uint32_t t) {
        void* a = nullptr;
        EXPECT_EQ(PRGO_Node_Get(h, id, t, &a), 0);
        return a;
    }
    // Outside mode 3, RMSE is turned back into Ceres's cost: 0.5 * r^2 * dimE, e.g. r = 0.1 and
    // dimE = 348 give 1.74; in mode 3 the value from PRGO_Get_RMSE is compared as is.
    double cost(uint32_t mode, uint32_t dimE) {
        double r = 0;
        PRGO_Get_RMSE(h, &r);
        return mode == 3 ? r : 0.5 * r * r * dimE;
    }
};

// n poses on a circle of radius 5, heading a, with a small roll wobble and z rising and falling;
// node 0 is exact and fixed, and the others are perturbed with sigma 0.03.
void build3d(Graph& g, int n, uint32_t* dimE) {
    std::mt19937 rng(12);
    std::normal_distribution<double> nz(0.0, 0.03);
    std::vector<std::array<double, 12>> gt(n);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double xi[6] = {0, 0, 0, 0.1 * std::sin(3 * a), 0.05, a};
        PRMT_LIE_se3ToSE3_f64(xi, gt[i].data());
        gt[i][9] = 5 * std::cos(a), gt[i][10] = 5 * std::sin(a), gt[i][11] = 0.3 * std::sin(2 * a);
        PRGO_NODE_se3 nd{};
        nd.h.id = i;
        nd.h.state = i == 0;
        double d[6], P[12];
        for (auto& v : d) v = i ? nz(rng) : 0.0;
        PRMT_LIE_se3ToSE3_f64(d, P);
        PRMT_POSE_3D_Mul_f64(gt[i].data(), P, nd.pose);
        ASSERT_EQ(PRGO_Node_Add(g.h, &nd, PRGO_NODE_SE3), 0);
    }
    int eid = 0;
    // Relative-pose edge from the true relative pose, perturbed with sigma 0.3 * 0.03 = 0.009;
    // info[7 * k] sets the diagonal of the row-major 6 x 6 to 1.
    auto link = [&](int a, int b) {
        PRGO_EDGE_se3 e{};
        e.h.id = eid++;
        double Z[12], d[6], P[12];
        PRMT_POSE_3D_Rel_f64(gt[a].data(), gt[b].data(), Z);
        for (auto& v : d) v = 0.3 * nz(rng);
        PRMT_LIE_se3ToSE3_f64(d, P);
        PRMT_POSE_3D_Mul_f64(Z, P, e.Z);
        for (int k = 0; k < 6; ++k) e.info[7 * k] = 1.0;
        e.node[0] = g.node(a, PRGO_NODE_SE3);
        e.node[1] = g.node(b, PRGO_NODE_SE3);
        ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE3), 0);
    };
    for (int i = 0; i < n; ++i) link(i, (i + 1) % n);
    // A ring of n odometry edges plus one edge from every fifth node to the node 10 ahead; for n =
    // 50 that is 50 + 8 = 58 edges, so dimE = 348.
    for (int i = 0; i + 10 < n; i += 5) link(i, i + 10);
    *dimE = 6u * static_cast<uint32_t>(eid);
}

// n poses on a circle of radius 4 facing along the tangent (heading wrapped by remainder) and n/3
// landmarks on a circle of radius 5; pose 0 is exact and fixed.
void build2d(Graph& g, int n, uint32_t* dimE) {
    std::mt19937 rng(13);
    std::normal_distribution<double> nz(0.0, 0.03);
    const int nl = n / 3;
    std::vector<std::array<double, 3>> pose(n);
    std::vector<std::array<double, 2>> mark(nl);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        pose[i] = {4 * std::cos(a), 4 * std::sin(a), std::remainder(a + M_PI / 2, 2 * M_PI)};
        PRGO_NODE_se2 nd{};
        nd.h.id = i;
        nd.h.state = i == 0;
        for (int k = 0; k < 3; ++k) nd.pose[k] = pose[i][k] + (i ? nz(rng) : 0.0);
        ASSERT_EQ(PRGO_Node_Add(g.h, &nd, PRGO_NODE_SE2), 0);
    }
    for (int j = 0; j < nl; ++j) {
        const double a = 2 * M_PI * j / nl;
        mark[j] = {5 * std::cos(a), 5 * std::sin(a)};
        PRGO_NODE_pt2 nd{};
        nd.h.id = j;
        nd.p[0] = mark[j][0] + nz(rng);
        nd.p[1] = mark[j][1] + nz(rng);
        ASSERT_EQ(PRGO_Node_Add(g.h, &nd, PRGO_NODE_PT2), 0);
    }
    int eid = 0, lid = 0;
    // An open odometry chain of n - 1 edges, with no loop closure; the landmark edges tie the loop
    // together.
    for (int i = 0; i + 1 < n; ++i) {
        PRGO_EDGE_se2 e{};
        e.h.id = eid++;
        PRMT_POSE_2D_Rel_f64(pose[i].data(), pose[i + 1].data(), e.Z);
        for (int k = 0; k < 3; ++k) e.Z[k] += 0.3 * nz(rng);
        e.info[0] = e.info[4] = e.info[8] = 1.0;
        e.node[0] = g.node(i, PRGO_NODE_SE2);
        e.node[1] = g.node(i + 1, PRGO_NODE_SE2);
        ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE2), 0);
    }
    for (int i = 0; i < n; ++i)
        for (int d = 0; d < 2; ++d) {
            // Each pose sees two neighbouring landmarks starting at i*nl/n, wrapping: for n = 45,
            // i = 44 gives j = 14 and then 0. For n = 45 that is 44*3 + 90*2 = 312 residual
            // entries.
            const int j = (i * nl / n + d) % nl;
            PRGO_EDGE_pt2 e{};
            e.h.id = lid++;
            PRMT_POSE_2D_RelPt2_f64(pose[i].data(), mark[j].data(), e.z);
            e.z[0] += 0.3 * nz(rng);
            e.z[1] += 0.3 * nz(rng);
            e.info[0] = e.info[3] = 1.0;
            e.node[0] = g.node(i, PRGO_NODE_SE2);
            e.node[1] = g.node(j, PRGO_NODE_PT2);
            ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_PT2), 0);
        }
    *dimE = 3u * static_cast<uint32_t>(eid) + 2u * static_cast<uint32_t>(lid);
}

TEST(PrgoVsCeres, SameOptimumInEveryMode) {
    for (int which = 0; which < 2; ++which)
        for (uint32_t mode = 0; mode < 5; ++mode) {
            Graph g(64, 128, mode);
            uint32_t dimE = 0;
            if (which == 0)
                build3d(g, 50, &dimE);
            else
                build2d(g, 45, &dimE);
            // Run before PRGO_Optimize so that Ceres starts from the same state; modes 0 and 3 are
            // matched with Ceres's sparse solver and the others with its dense one.
            const double ref =
                ceresCost(g.h, mode == 0 || mode == 3 ? ceres::SPARSE_NORMAL_CHOLESKY : ceres::DENSE_NORMAL_CHOLESKY);
            ASSERT_EQ(PRGO_Optimize(g.h), 0) << which << " " << mode;
            EXPECT_NEAR(g.cost(mode, dimE), ref, 1e-6 * ref)
                << (which ? "2-D SLAM" : "3-D pose graph") << " mode " << mode;
        }
}

// A calibration graph as the calibration builds it (cam node, one fixed
// camera pose, board views, calib_uv edges with k3 held, pat_dist_z edges)
// with noisy pixels and distances. Mode 4 is left out: its forward
// differences go through the residual, which does not see the hold mask, so
// held intrinsics move there.
TEST(PrgoVsCeres, CalibrationGraphSameOptimum) {
    // Here k3 is zero, so keeping it held leaves it at its true value.
    const double kCam[9] = {520.0, 510.0, 320.0, 240.0, -0.2, 0.08, 0.001, -0.002, 0.0};
    const double K6[6] = {kCam[0], 0, kCam[2], 0, kCam[1], kCam[3]};
    for (uint32_t mode : {0u, 1u, 3u}) {
        // 11 SE3 nodes, 300 calib_uv and 40 pat_dist_z edges fit within 16 nodes and 512 edges per
        // type.
        Graph g(16, 512, mode);
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> nz(0.0, 0.3);
        PRGO_NODE_cam cam{};
        memcpy(cam.v, kCam, sizeof(kCam));
        // fx and fy start 20 and 10 px off, and k1 and k2 start at zero.
        cam.v[0] = 500, cam.v[1] = 500, cam.v[4] = cam.v[5] = 0.0;
        ASSERT_EQ(PRGO_Node_Add(g.h, &cam, PRGO_NODE_CAM), 0);
        PRGO_NODE_se3 camPose{};
        camPose.h.id = 0;
        camPose.h.state = 1;
        camPose.pose[0] = camPose.pose[4] = camPose.pose[8] = 1.0;
        ASSERT_EQ(PRGO_Node_Add(g.h, &camPose, PRGO_NODE_SE3), 0);
        const int nv = 10;
        int eid = 0, pid = 0;
        uint32_t dimE = 0;
        for (int v = 1; v <= nv; ++v) {
            const double xi[6] = {-0.1 + 0.05 * u(rng), -0.08 + 0.05 * u(rng), 0.6 + 0.2 * u(rng),
                                  0.4 * u(rng),         0.4 * u(rng),          0.2 * u(rng)};
            double T[12], d[6], P[12];
            PRMT_LIE_se3ToSE3_f64(xi, T);
            PRGO_NODE_se3 board{};
            board.h.id = v;
            for (auto& x : d) x = 0.01 * u(rng);
            PRMT_LIE_se3ToSE3_f64(d, P);
            PRMT_POSE_3D_Mul_f64(T, P, board.pose);
            ASSERT_EQ(PRGO_Node_Add(g.h, &board, PRGO_NODE_SE3), 0);
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 5; ++j) {
                    PRGO_EDGE_calib_uv e{};
                    e.h.id = eid++;
                    e.X[0] = 0.04 * i, e.X[1] = 0.04 * j;
                    double q[3];
                    PRMT_POSE_3D_Pt3_f64(T, e.X, q);
                    PRMT_CV_Project(q, e.uv, K6, kCam + 4);
                    e.uv[0] += nz(rng), e.uv[1] += nz(rng);
                    e.W[0] = e.W[3] = 1.0;
                    // freeFlag[8] stays zero, so k3 is held and must come back exactly 0.
                    for (int k = 0; k < 8; ++k) e.freeFlag[k] = 1;
                    e.node[0] = g.node(0, PRGO_NODE_CAM);
                    e.node[1] = g.node(0, PRGO_NODE_SE3);
                    e.node[2] = g.node(v, PRGO_NODE_SE3);
                    ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_CALIB_UV), 0);
                    dimE += 2;
                    // The four outer corners (i in {0, 5}, j in {0, 4}), with depth noise of sigma
                    // 0.002 * 0.3 = 0.0006; dimE ends at 10 * (60 + 4) = 640.
                    if (i % 5 == 0 && j % 4 == 0) {
                        PRGO_EDGE_pat_dist_z pz{};
                        pz.id = pid++;
                        memcpy(pz.X, e.X, sizeof(pz.X));
                        pz.d = q[2] + 0.002 * nz(rng);
                        pz.w = 100.0;
                        pz.node[0] = g.node(v, PRGO_NODE_SE3);
                        pz.node[1] = g.node(0, PRGO_NODE_SE3);
                        ASSERT_EQ(PRGO_Edge_Add(g.h, &pz, PRGO_EDGE_PAT_DIST_Z), 0);
                        dimE += 1;
                    }
                }
        }
        const double ref =
            ceresCost(g.h, mode == 0 || mode == 3 ? ceres::SPARSE_NORMAL_CHOLESKY : ceres::DENSE_NORMAL_CHOLESKY);
        ASSERT_EQ(PRGO_Optimize(g.h), 0) << mode;
        EXPECT_NEAR(g.cost(mode, dimE), ref, 1e-6 * ref) << "mode " << mode;
        const double* c = static_cast<PRGO_NODE_cam*>(g.node(0, PRGO_NODE_CAM))->v;
        // Loose bounds, since 0.3 px pixel noise moves the optimum away from the true intrinsics.
        EXPECT_NEAR(c[0], kCam[0], 5.0);  // within the noise
        EXPECT_NEAR(c[2], kCam[2], 5.0);
        EXPECT_EQ(c[8], 0.0);  // held
    }
}

}  // namespace
