// Graph optimiser: interface checks and codes, store order, node updates,
// edge Jacobians against central differences through the nodes' plus, and
// pose graphs solved in every mode back to their noise-free ground truth.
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

namespace {

using prgotest::nodeInfo;

// Every node and edge type gets capacity cap with the triple {cap, 1000, -1}, under which
// StoresAndReferences shows ids -1 to 1000 accepted. The default mask 31 sets bits 0 to 4, one per
// mode, so every solver is built.
PRGO_SPEC makeSpec(uint32_t cap, uint32_t mask = 31) {
    PRGO_SPEC s;
    memset(&s, 0, sizeof(s));
    for (auto& t : s.node) t = {cap, 1000, -1};
    for (auto& t : s.edge) t = {cap, 1000, -1};
    s.nSolverMask = mask;
    return s;
}

// Tight stop thresholds and up to 100 iterations, so runs end close to the exact optimum the tests
// compare against.
PRGO_CFG makeCfg(uint32_t mode) {
    PRGO_CFG c;
    memset(&c, 0, sizeof(c));
    c.nMode = mode;
    c.nMaxIter = 100;
    c.fStepStop = 1e-12;
    c.fCostStop = 1e-16;
    c.fInitLambda = 1e-3;
    c.fLambdaFactor = 10.0;
    c.fMinLambda = 1e-12;
    return c;
}

// Owns the two caller-side buffers. h points into persist, so a Graph must outlive every use of
// its h and its vectors must never be resized.
struct Graph {
    std::vector<uint8_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    // Buffers are zero-filled at the sizes BufferSize reports, and then Init lays the handle out
    // inside them.
    explicit Graph(const PRGO_SPEC& spec, uint32_t mode = 0) {
        uint64_t p = 0, s = 0;
        EXPECT_EQ(PRGO_BufferSize(&spec, &p, &s), 0);
        persist.assign(p, 0);
        scratch.assign(s, 0);
        PRGO_CFG c = makeCfg(mode);
        EXPECT_EQ(PRGO_Init(&spec, &c, persist.data(), scratch.data(), &h), 0);
    }
    // Returns the stored record's address; edges must reference these addresses, not copies.
    void* node(int32_t id, uint32_t type) {
        void* a = nullptr;
        EXPECT_EQ(PRGO_Node_Get(h, id, type, &a), 0);
        return a;
    }
};

TEST(PrgoInterface, SizesMasksAndModes) {
    PRGO_SPEC s = makeSpec(4, 0);
    uint64_t p, q;
    // A mask of 0 and a mask with bit 5 (32) are both refused; only bits 0 to 4 name solvers.
    EXPECT_EQ(PRGO_BufferSize(&s, &p, &q), -1001);
    s.nSolverMask = 32;
    EXPECT_EQ(PRGO_BufferSize(&s, &p, &q), -1001);
    s.nSolverMask = 2;
    ASSERT_EQ(PRGO_BufferSize(&s, &p, &q), 0);
    std::vector<uint8_t> a(p), b(q);
    PRGO_HANDLE h;
    PRGO_CFG c = makeCfg(0);
    // Mode 0 is not in mask 2 and mode 5 is out of range, and Init refuses both with -1002.
    EXPECT_EQ(PRGO_Init(&s, &c, a.data(), b.data(), &h), -1002);
    c.nMode = 5;
    EXPECT_EQ(PRGO_Init(&s, &c, a.data(), b.data(), &h), -1002);
    c.nMode = 1;
    ASSERT_EQ(PRGO_Init(&s, &c, a.data(), b.data(), &h), 0);
    double r = -1;
    // A handle that has not run yet reports 0.
    EXPECT_EQ(PRGO_Get_RMSE(h, &r), 0);
    EXPECT_EQ(r, 0.0);
    PRGO_CFG c2 = makeCfg(0);
    // SetConfig refuses a mode whose solver was not built with -1003 and an out-of-range mode with
    // -26, and in both cases the mode stays 1.
    EXPECT_EQ(PRGO_SetConfig(h, &c2), -1003);
    c2.nMode = 5;
    EXPECT_EQ(PRGO_SetConfig(h, &c2), -26);
    PRGO_CFG got;
    EXPECT_EQ(PRGO_GetConfig(h, &got), 0);
    EXPECT_EQ(got.nMode, 1u);
    // The data area sits 4480 bytes into persist, and the core starts a multiple of 128 bytes from
    // persist's start.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->data) - reinterpret_cast<uintptr_t>(a.data()), 4480u);
    EXPECT_EQ((reinterpret_cast<uintptr_t>(h->core) - reinterpret_cast<uintptr_t>(a.data())) % 128, 0u);
    PRGO_SPEC z = makeSpec(0);
    // Sizing fails when every capacity is zero.
    EXPECT_EQ(PRGO_BufferSize(&z, &p, &q), -1006);
    // Capacities whose counts leave the solvers' 32-bit range fail sizing.
    PRGO_SPEC big = makeSpec(1);
    big.edge[0].nCapacity = 400000000u;
    EXPECT_EQ(PRGO_BufferSize(&big, &p, &q), -1006);
}

// Both blocks must start on an 8-byte boundary (PRGO_BLOCK_ALIGN): a block
// off it is refused with -21, a block on it (but not on 16) works.
TEST(PrgoInterface, BlocksOffTheirAlignmentAreRefused) {
    EXPECT_EQ(PRGO_BLOCK_ALIGN, 8);
    const PRGO_SPEC s = makeSpec(4, 1);
    uint64_t p = 0, q = 0;
    ASSERT_EQ(PRGO_BufferSize(&s, &p, &q), 0);
    // uint64_t storage gives 8-byte alignment, and two spare words leave room to shift either
    // block by up to 8 bytes.
    std::vector<uint64_t> a(p / 8 + 2), b(q / 8 + 2);
    uint8_t* pa = reinterpret_cast<uint8_t*>(a.data());
    uint8_t* pb = reinterpret_cast<uint8_t*>(b.data());
    const PRGO_CFG c = makeCfg(0);
    PRGO_HANDLE h = nullptr;
    for (int off : {1, 4}) {
        EXPECT_EQ(PRGO_Init(&s, &c, pa + off, pb, &h), -21) << off;
        EXPECT_EQ(PRGO_Init(&s, &c, pa, pb + off, &h), -21) << off;
        // h was null before these calls and is still null after every refusal.
        EXPECT_EQ(h, nullptr);
    }
    // If pa is on a 16-byte boundary, pa + 8 is on 8 bytes but not 16; otherwise pa already is.
    const uint8_t* at8 = reinterpret_cast<uintptr_t>(pa) % 16 == 0 ? pa + 8 : pa;
    ASSERT_EQ(PRGO_Init(&s, &c, const_cast<uint8_t*>(at8), pb + 8, &h), 0);
    PRGO_NODE_scalar n{};
    n.h.id = 1;
    n.v = 2.5;
    EXPECT_EQ(PRGO_Node_Add(h, &n, PRGO_NODE_STP), 0);
}

TEST(PrgoInterface, StoresAndReferences) {
    PRGO_SPEC s = makeSpec(3);
    Graph g(s);
    PRGO_NODE_pt2 n{};
    // -1 and 1000 are the two ends of the accepted id range.
    for (int id : {-1, 1000, 2}) {
        n.h.id = id;
        EXPECT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_PT2), 0) << id;
    }
    n.h.id = 5;
    EXPECT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_PT2), -1101);  // full
    EXPECT_EQ(PRGO_Node_Del(g.h, 2, PRGO_NODE_PT2), 0);
    n.h.id = -2;
    // With a slot free again, -2 and 1001 (outside the range) and -1 (already stored) still fail
    // with the same code a full store gives.
    EXPECT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_PT2), -1101);
    n.h.id = 1001;
    EXPECT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_PT2), -1101);
    n.h.id = -1;
    EXPECT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_PT2), -1101);
    void* a;
    // The deleted id no longer resolves.
    EXPECT_EQ(PRGO_Node_Get(g.h, 2, PRGO_NODE_PT2, &a), -1103);
    // 10 is not a node type, so the call fails with -26.
    EXPECT_EQ(PRGO_Node_Add(g.h, &n, 10), -26);
    // Walk order after a delete: 1, 2, 3 then delete 1 visits 3, 2.
    PRGO_NODE_se2 p{};
    for (int id : {1, 2, 3}) {
        p.h.id = id;
        ASSERT_EQ(PRGO_Node_Add(g.h, &p, PRGO_NODE_SE2), 0);
    }
    ASSERT_EQ(PRGO_Node_Del(g.h, 1, PRGO_NODE_SE2), 0);
    void* w = nullptr;
    // Beg and Nxt walk the store directly on the data area, without the handle's wrappers.
    ASSERT_EQ(PRGO_DATA_Node_Beg(g.h->data, PRGO_NODE_SE2, &w), 0);
    EXPECT_EQ(static_cast<PRGO_HEAD*>(w)->id, 3);
    ASSERT_EQ(PRGO_DATA_Node_Nxt(g.h->data, PRGO_NODE_SE2, &w), 0);
    EXPECT_EQ(static_cast<PRGO_HEAD*>(w)->id, 2);
    // A copy is refused by the store's verification.
    PRGO_NODE_se2 copy = *static_cast<PRGO_NODE_se2*>(w);
    EXPECT_EQ(PRGO_DATA_Node_Del(g.h->data, &copy, PRGO_NODE_SE2), -1);

    // Edges may only reference live stored nodes of the slot's type.
    PRGO_NODE_pt2 lm{};
    lm.h.id = 7;
    ASSERT_EQ(PRGO_Node_Add(g.h, &lm, PRGO_NODE_PT2), 0);
    PRGO_EDGE_pt2 e{};
    e.h.id = 1;
    e.info[0] = e.info[3] = 1.0;
    // Slot 0 takes the se2 pose and slot 1 the pt2 landmark.
    e.node[0] = g.node(2, PRGO_NODE_SE2);
    e.node[1] = g.node(7, PRGO_NODE_PT2);
    PRGO_EDGE_pt2 bad = e;
    bad.node[1] = &lm;  // a copy, not the stored record
    EXPECT_EQ(PRGO_Edge_Add(g.h, &bad, PRGO_EDGE_PT2), -1111);
    bad = e;
    bad.node[1] = g.node(3, PRGO_NODE_SE2);  // another type's record
    EXPECT_EQ(PRGO_Edge_Add(g.h, &bad, PRGO_EDGE_PT2), -1111);
    bad = e;
    bad.node[0] = static_cast<uint8_t*>(e.node[0]) + 8;  // inside, not at the start
    EXPECT_EQ(PRGO_Edge_Add(g.h, &bad, PRGO_EDGE_PT2), -1111);
    Graph other(s);
    PRGO_NODE_se2 o{};
    o.h.id = 2;
    ASSERT_EQ(PRGO_Node_Add(other.h, &o, PRGO_NODE_SE2), 0);
    bad = e;
    bad.node[0] = other.node(2, PRGO_NODE_SE2);  // another handle's node
    EXPECT_EQ(PRGO_Edge_Add(g.h, &bad, PRGO_EDGE_PT2), -1111);
    bad = e;
    // An edge state of 2 is refused as well.
    bad.h.state = 2;
    EXPECT_EQ(PRGO_Edge_Add(g.h, &bad, PRGO_EDGE_PT2), -1111);
    ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_PT2), 0);
    // A node that a stored edge references cannot be deleted, whichever slot it fills.
    EXPECT_EQ(PRGO_Node_Del(g.h, 7, PRGO_NODE_PT2), -1102);
    EXPECT_EQ(PRGO_Node_Del(g.h, 2, PRGO_NODE_SE2), -1102);
    // A record whose slots are empty is refused.
    uint8_t rec[256] = {};
    // 256 zero bytes, so every slot pointer is null.
    EXPECT_EQ(PRGO_Edge_Add(g.h, rec, PRGO_EDGE_CALIB_UV), -1111);
    double r[2];
    // No pt2 edge has id 99.
    EXPECT_EQ(PRGO_EDGE_Res(g.h, 99, PRGO_EDGE_PT2, r), -26);
    EXPECT_EQ(PRGO_Edge_Del(g.h, 1, PRGO_EDGE_PT2), 0);
    // Once the edge is gone its landmark can be deleted, and the edge id no longer resolves.
    EXPECT_EQ(PRGO_Node_Del(g.h, 7, PRGO_NODE_PT2), 0);
    EXPECT_EQ(PRGO_Edge_Get(g.h, 1, PRGO_EDGE_PT2, &a), -1113);
}

TEST(PrgoNodes, PlusAndAccessors) {
    PRGO_NODE_INFO se2 = nodeInfo(PRGO_NODE_SE2);
    PRGO_NODE_se2 r{};
    double x[3] = {0, 0, 3}, dx[3] = {0, 0, 0.5};
    // 3 + 0.5 = 3.5 exceeds pi, so plus wraps it to 3.5 - 2pi, about -2.78.
    ASSERT_EQ(se2.plus(&r, x, dx), 0);
    EXPECT_NEAR(x[2], 3.5 - 2 * M_PI, 1e-12);
    EXPECT_EQ(se2.set_state(&r, 0), 0);
    // A negative offset is refused with -26, and a null record with -21, both for set_xofs and for
    // plus.
    EXPECT_EQ(se2.set_xofs(&r, -1), -26);
    EXPECT_EQ(se2.set_xofs(nullptr, 1), -21);
    EXPECT_EQ(se2.plus(nullptr, x, dx), -21);

    PRGO_NODE_INFO se3 = nodeInfo(PRGO_NODE_SE3);
    PRGO_NODE_se3 p{};
    double v[6] = {0.1, -0.2, 0.3, 0.2, 0.1, -0.4}, z[6] = {};
    double v0[6];
    memcpy(v0, v, sizeof(v));
    // A zero step leaves the se3 vector unchanged, and set_estimate followed by get_estimate gives
    // it back within 1e-12.
    ASSERT_EQ(se3.plus(&p, v, z), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], v0[i], 1e-12);
    ASSERT_EQ(se3.set_estimate(&p, v), 0);
    double back[6];
    ASSERT_EQ(se3.get_estimate(&p, back), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], v0[i], 1e-12);

    PRGO_NODE_INFO so3 = nodeInfo(PRGO_NODE_SO3);
    PRGO_NODE_so3 R{};
    R.R[0] = R.R[4] = R.R[8] = 1.0;
    // phi starts at ones, so the exact zeros for the identity rotation come from get_estimate.
    double phi[3] = {1, 1, 1};
    ASSERT_EQ(so3.get_estimate(&R, phi), 0);
    EXPECT_EQ(phi[0], 0.0);
    EXPECT_EQ(phi[2], 0.0);

    PRGO_NODE_INFO cam = nodeInfo(PRGO_NODE_CAM);
    PRGO_NODE_cam c{};
    double cv[9], cd[9];
    for (int i = 0; i < 9; ++i) cv[i] = i, cd[i] = 0.5;
    // The camera's plus is plain addition: entry i goes from i to i + 0.5.
    ASSERT_EQ(cam.plus(&c, cv, cd), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cv[i], i + 0.5);
}

// Central differences of each edge's residual through the nodes' plus.
void checkJacobian(const PRGO_EDGE_INFO& ei, const void* edge, const std::vector<double>& x, double tol) {
    // x is the edge's node blocks laid end to end in slot order, and J is row-major d by n. Each
    // column steps one tangent component by ±h through that node's plus, so the check is against
    // the derivative in the local step, not in the raw parameters.
    const int d = static_cast<int>(ei.dim);
    int n = 0;
    std::vector<PRGO_NODE_INFO> nodes;
    for (uint32_t k = 0; k < ei.nNodes; ++k) {
        nodes.push_back(nodeInfo(ei.nodeTypes[k]));
        n += static_cast<int>(nodes.back().dim);
    }
    ASSERT_EQ(static_cast<int>(x.size()), n);
    std::vector<double> J(d * n), Jn(d * n), ep(d), em(d);
    ASSERT_EQ(ei.jacobian(edge, x.data(), J.data()), 0);
    const double h = 1e-6;
    // plus refuses a null record (-21 in PlusAndAccessors), so it is given a zeroed 128-byte
    // record.
    uint8_t dummy[128] = {};
    int base = 0;
    for (const auto& ni : nodes) {
        for (uint32_t c = 0; c < ni.dim; ++c) {
            std::vector<double> xp = x, xm = x, st(ni.dim, 0.0);
            st[c] = h;
            ni.plus(dummy, xp.data() + base, st.data());
            st[c] = -h;
            ni.plus(dummy, xm.data() + base, st.data());
            ASSERT_EQ(ei.residual(edge, xp.data(), ep.data()), 0);
            ASSERT_EQ(ei.residual(edge, xm.data(), em.data()), 0);
            // A central difference, whose truncation error is of order h squared.
            for (int r = 0; r < d; ++r) Jn[r * n + base + c] = (ep[r] - em[r]) / (2 * h);
        }
        base += static_cast<int>(ni.dim);
    }
    for (int i = 0; i < d * n; ++i) EXPECT_NEAR(J[i], Jn[i], tol) << "element " << i;
}

// Identity plus uniform ±0.3 on every entry, so W is neither symmetric nor diagonal.
void randomInfo(std::mt19937& rng, double* W, int d) {
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j) W[i * d + j] = (i == j ? 1.0 : 0.0) + u(rng);
}

TEST(PrgoEdges, JacobiansAgainstCentralDifferences) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 5; ++trial) {
        PRGO_EDGE_INFO ei{};
        // se3: exact where the error is the identity.
        PRGO_EDGE_set_info_se3(&ei);
        PRGO_EDGE_se3 s3{};
        randomInfo(rng, s3.info, 6);
        std::vector<double> x(12);
        for (auto& v : x) v = 0.8 * u(rng);
        double T1[12], T2[12];
        PRMT_LIE_se3ToSE3_f64(x.data(), T1);
        PRMT_LIE_se3ToSE3_f64(x.data() + 6, T2);
        // Z is the exact relative pose of T1 and T2, so the residual vanishes at x.
        PRMT_POSE_3D_Rel_f64(T1, T2, s3.Z);
        checkJacobian(ei, &s3, x, 1e-6);
        // Near the identity the first-order form is close.
        double dv[6];
        for (auto& v : dv) v = 0.01 * u(rng);
        double Pd[12], Z[12];
        PRMT_LIE_se3ToSE3_f64(dv, Pd);
        // A twist of at most 0.01 per component moves Z off the exact relative pose, which is why
        // this check only gets the 2e-2 tolerance.
        PRMT_POSE_3D_Mul_f64(s3.Z, Pd, Z);
        memcpy(s3.Z, Z, sizeof(Z));
        checkJacobian(ei, &s3, x, 2e-2);

        PRGO_EDGE_set_info_se2(&ei);
        PRGO_EDGE_se2 s2{};
        randomInfo(rng, s2.info, 3);
        // The measured angle spans ±3, so values close to ±pi occur.
        s2.Z[0] = u(rng), s2.Z[1] = u(rng), s2.Z[2] = 3 * u(rng);
        std::vector<double> y(6);
        for (auto& v : y) v = 2 * u(rng);
        checkJacobian(ei, &s2, y, 1e-6);

        PRGO_EDGE_set_info_pt3(&ei);
        PRGO_EDGE_pt3 p3{};
        randomInfo(rng, p3.info, 3);
        std::vector<double> z(9);
        for (auto& v : z) v = u(rng);
        checkJacobian(ei, &p3, z, 1e-6);

        PRGO_EDGE_set_info_pt2(&ei);
        PRGO_EDGE_pt2 p2{};
        randomInfo(rng, p2.info, 2);
        std::vector<double> w(5);
        for (auto& v : w) v = 2 * u(rng);
        checkJacobian(ei, &p2, w, 1e-6);
    }
}

TEST(PrgoEdges, PartCases) {
    PRGO_EDGE_INFO ei{};
    PRGO_EDGE_set_info_se3(&ei);
    PRGO_EDGE_se3 s3{};
    // Entries i * 7 are the diagonal of the 6x6 info.
    for (int i = 0; i < 6; ++i) s3.info[i * 7] = 2.0;
    double m[6] = {0, 0, 0, 1, 2, 3};
    // With m = (0, 0, 0, 1, 2, 3) the stored Z has 1 at index 0 and 3 at index 11: the first three
    // values give an identity rotation and the last three give the translation.
    ASSERT_EQ(ei.set_meas(&s3, m), 0);
    double back[6];
    ei.get_meas(&s3, back);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], m[i], 1e-15);
    EXPECT_EQ(s3.Z[0], 1.0);
    EXPECT_EQ(s3.Z[11], 3.0);
    void* nn;
    // The se3 edge has only slots 0 and 1.
    EXPECT_EQ(ei.get_node(&s3, 2, &nn), -1);

    PRGO_EDGE_set_info_se2(&ei);
    PRGO_EDGE_se2 s2{};
    s2.info[0] = s2.info[4] = s2.info[8] = 1.0;
    // Both poses sit at the origin and the second is turned by 3.5, so the angular residual is
    // wrapped to 3.5 - 2pi.
    double x[6] = {0, 0, 0, 0, 0, 3.5}, e[3];
    ASSERT_EQ(ei.residual(&s2, x, e), 0);
    EXPECT_NEAR(e[2], 3.5 - 2 * M_PI, 1e-12);

    PRGO_EDGE_set_info_pt2(&ei);
    PRGO_EDGE_pt2 p2{};
    p2.info[0] = p2.info[3] = 1.0;
    // Pose at the origin heading pi/2, landmark at (0, 1): in the pose's frame the landmark is at
    // (1, 0), so with a zero measurement the residual is (1, 0).
    double y[5] = {0, 0, M_PI / 2, 0, 1};
    ASSERT_EQ(ei.residual(&p2, y, e), 0);
    EXPECT_NEAR(e[0], 1.0, 1e-15);
    EXPECT_NEAR(e[1], 0.0, 1e-15);
}

// Small 2-D SLAM graph: poses on a circle, odometry, landmarks; pose 0 fixed.
struct Slam2 {
    // Ground truth only: poses as (x, y, angle) and landmarks as (x, y).
    std::vector<std::array<double, 3>> poses;
    std::vector<std::array<double, 2>> marks;
};

// Pose 0 is exact and fixed; each other pose is offset by 0.1 plus noise on all three values, and
// each landmark by (+0.2, -0.2). Measurements come from the ground truth, so the optimum is the
// truth.
void buildSlam2(Graph& g, std::mt19937& rng, const Slam2& gt, double noise) {
    std::normal_distribution<double> nz(0.0, noise);
    const int np = static_cast<int>(gt.poses.size());
    for (int i = 0; i < np; ++i) {
        PRGO_NODE_se2 n{};
        n.h.id = i;
        n.h.state = i == 0 ? 1 : 0;
        for (int k = 0; k < 3; ++k) n.pose[k] = gt.poses[i][k] + (i ? 0.1 + nz(rng) : 0.0);
        ASSERT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_SE2), 0);
    }
    for (size_t j = 0; j < gt.marks.size(); ++j) {
        PRGO_NODE_pt2 n{};
        n.h.id = static_cast<int>(j);
        n.p[0] = gt.marks[j][0] + 0.2;
        n.p[1] = gt.marks[j][1] - 0.2;
        ASSERT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_PT2), 0);
    }
    int eid = 0;
    // Odometry edges between consecutive poses.
    for (int i = 0; i + 1 < np; ++i) {
        PRGO_EDGE_se2 e{};
        e.h.id = eid++;
        PRMT_POSE_2D_Rel_f64(gt.poses[i].data(), gt.poses[i + 1].data(), e.Z);
        e.info[0] = e.info[4] = e.info[8] = 1.0;
        e.node[0] = g.node(i, PRGO_NODE_SE2);
        e.node[1] = g.node(i + 1, PRGO_NODE_SE2);
        ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE2), 0);
    }
    // Edge ids restart at 0, because each edge type has its own id space.
    eid = 0;
    for (int i = 0; i < np; ++i)
        for (size_t j = 0; j < gt.marks.size(); ++j) {
            // Only pose-landmark pairs with i + j even are observed, which is half of them.
            if ((i + static_cast<int>(j)) % 2) continue;
            PRGO_EDGE_pt2 e{};
            e.h.id = eid++;
            PRMT_POSE_2D_RelPt2_f64(gt.poses[i].data(), gt.marks[j].data(), e.z);
            e.info[0] = e.info[3] = 1.0;
            e.node[0] = g.node(i, PRGO_NODE_SE2);
            e.node[1] = g.node(static_cast<int>(j), PRGO_NODE_PT2);
            ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_PT2), 0);
        }
}

TEST(PrgoRun, Slam2EveryModeReachesGroundTruth) {
    Slam2 gt;
    // Eight poses on a radius-2 circle with headings along the tangent, and six landmarks on
    // radius 3.
    for (int i = 0; i < 8; ++i) gt.poses.push_back({2 * cos(0.5 * i), 2 * sin(0.5 * i), 0.5 * i + M_PI / 2});
    for (int i = 0; i < 6; ++i) gt.marks.push_back({3 * cos(1.1 * i), 3 * sin(1.1 * i)});
    // Angles are wrapped into [-pi, pi] so they compare directly with the wrapped estimates.
    for (auto& p : gt.poses) p[2] = std::remainder(p[2], 2 * M_PI);
    for (uint32_t mode = 0; mode < 5; ++mode) {
        PRGO_SPEC s = makeSpec(64);
        Graph g(s, mode);
        std::mt19937 rng(1);
        buildSlam2(g, rng, gt, 0.05);
        ASSERT_EQ(PRGO_Optimize(g.h), 0) << mode;
        for (int i = 0; i < 8; ++i) {
            auto* n = static_cast<PRGO_NODE_se2*>(g.node(i, PRGO_NODE_SE2));
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(n->pose[k], gt.poses[i][k], 1e-5) << mode << " " << i;
            if (i) {
                // Each free pose has been given a column offset.
                EXPECT_GE(n->h.offset, 0);
            }
        }
        for (int j = 0; j < 6; ++j) {
            auto* n = static_cast<PRGO_NODE_pt2*>(g.node(j, PRGO_NODE_PT2));
            EXPECT_NEAR(n->p[0], gt.marks[j][0], 1e-5) << mode;
            EXPECT_NEAR(n->p[1], gt.marks[j][1], 1e-5) << mode;
        }
        // Offsets are prefix sums over free nodes in type and store order.
        EXPECT_EQ(static_cast<PRGO_NODE_se2*>(g.node(1, PRGO_NODE_SE2))->h.offset, 0);
        // Only free nodes count. se2 poses 1 to 7 take 3 columns each, so pose 1 starts at 0 and
        // pose 7 at 6 * 3 = 18. The landmarks follow all se2 nodes, so landmark 0 starts at 7 * 3
        // = 21.
        EXPECT_EQ(static_cast<PRGO_NODE_se2*>(g.node(7, PRGO_NODE_SE2))->h.offset, 18);
        EXPECT_EQ(static_cast<PRGO_NODE_pt2*>(g.node(0, PRGO_NODE_PT2))->h.offset, 21);
        double rmse = 1;
        PRGO_Get_RMSE(g.h, &rmse);
        EXPECT_LT(rmse, 1e-5);
    }
}

TEST(PrgoRun, PoseGraph3dEveryMode) {
    // Ring of poses with a loop closure; exact measurements.
    const int np = 12;
    std::vector<std::array<double, 12>> gt(np);
    for (int i = 0; i < np; ++i) {
        const double a = 2 * M_PI * i / np;
        // The rotation goes in the last three twist entries. The translation is then overwritten
        // with t, so each pose lies exactly on the ring.
        double xi[6] = {0, 0, 0, 0.1 * sin(a), 0.05, a};
        double t[3] = {3 * cos(a), 3 * sin(a), 0.2 * sin(2 * a)};
        PRMT_LIE_se3ToSE3_f64(xi, gt[i].data());
        memcpy(gt[i].data() + 9, t, sizeof(t));
    }
    for (uint32_t mode = 0; mode < 5; ++mode) {
        PRGO_SPEC s = makeSpec(32);
        Graph g(s, mode);
        std::mt19937 rng(3);
        std::normal_distribution<double> nz(0, 0.05);
        for (int i = 0; i < np; ++i) {
            PRGO_NODE_se3 n{};
            n.h.id = i;
            n.h.state = i == 0;
            double d[6];
            // Pose 0 is exact and fixed; each other pose is right-multiplied by a twist with
            // standard deviation 0.05 per entry.
            for (auto& v : d) v = i ? nz(rng) : 0.0;
            double P[12];
            PRMT_LIE_se3ToSE3_f64(d, P);
            PRMT_POSE_3D_Mul_f64(gt[i].data(), P, n.pose);
            ASSERT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_SE3), 0);
        }
        int eid = 0;
        auto link = [&](int a, int b) {
            PRGO_EDGE_se3 e{};
            e.h.id = eid++;
            PRMT_POSE_3D_Rel_f64(gt[a].data(), gt[b].data(), e.Z);
            for (int k = 0; k < 6; ++k) e.info[k * 7] = 1.0;
            e.node[0] = g.node(a, PRGO_NODE_SE3);
            e.node[1] = g.node(b, PRGO_NODE_SE3);
            ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE3), 0);
        };
        // Twelve ring edges including 11 to 0, plus chords 0-6 and 3-9, make 14 edges, all
        // consistent with the truth.
        for (int i = 0; i < np; ++i) link(i, (i + 1) % np);
        link(0, 6);
        link(3, 9);
        ASSERT_EQ(PRGO_Optimize(g.h), 0) << mode;
        for (int i = 0; i < np; ++i) {
            auto* n = static_cast<PRGO_NODE_se3*>(g.node(i, PRGO_NODE_SE3));
            for (int k = 0; k < 12; ++k) EXPECT_NEAR(n->pose[k], gt[i][k], 1e-5) << mode << " " << i;
        }
        double e6[6];
        // Edge 0 links poses 0 and 1, and at the optimum its 6-value residual vanishes.
        ASSERT_EQ(PRGO_EDGE_Res(g.h, 0, PRGO_EDGE_SE3, e6), 0);
        for (double v : e6) EXPECT_NEAR(v, 0.0, 1e-6);
    }
}

// With both nodes fixed there is nothing to solve, so every mode fails with -1201 and the stored
// pose stays at 1.5.
TEST(PrgoRun, AllFixedFailsAndChangesNothing) {
    for (uint32_t mode = 0; mode < 5; ++mode) {
        PRGO_SPEC s = makeSpec(4);
        Graph g(s, mode);
        PRGO_NODE_se2 a{}, b{};
        a.h.id = 0, a.h.state = 1;
        b.h.id = 1, b.h.state = 1, b.pose[0] = 1.5;
        ASSERT_EQ(PRGO_Node_Add(g.h, &a, PRGO_NODE_SE2), 0);
        ASSERT_EQ(PRGO_Node_Add(g.h, &b, PRGO_NODE_SE2), 0);
        PRGO_EDGE_se2 e{};
        e.info[0] = e.info[4] = e.info[8] = 1;
        e.node[0] = g.node(0, PRGO_NODE_SE2);
        e.node[1] = g.node(1, PRGO_NODE_SE2);
        ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE2), 0);
        EXPECT_EQ(PRGO_Optimize(g.h), -1201);
        EXPECT_EQ(static_cast<PRGO_NODE_se2*>(g.node(1, PRGO_NODE_SE2))->pose[0], 1.5);
    }
}

// A free node whose values are not finite cannot come out finite: the run
// fails in every mode, also when no active edge reads that node (the cost
// is finite then), and no estimate or the rmse changes.
TEST(PrgoRun, NonFiniteFreeNodeFailsAndChangesNothing) {
    // A fixed pose at the origin; seen is free and observed, while lone is free, unobserved and
    // holds NaN or HUGE_VAL.
    for (const double bad : {std::nan(""), HUGE_VAL}) {
        for (uint32_t mode = 0; mode < 5; ++mode) {
            PRGO_SPEC s = makeSpec(4);
            Graph g(s, mode);
            PRGO_NODE_se2 pose{};
            pose.h.state = 1;
            ASSERT_EQ(PRGO_Node_Add(g.h, &pose, PRGO_NODE_SE2), 0);
            PRGO_NODE_pt2 seen{}, lone{};
            seen.h.id = 1, seen.p[0] = 5.0;
            lone.h.id = 2, lone.p[1] = bad;
            ASSERT_EQ(PRGO_Node_Add(g.h, &seen, PRGO_NODE_PT2), 0);
            ASSERT_EQ(PRGO_Node_Add(g.h, &lone, PRGO_NODE_PT2), 0);
            PRGO_EDGE_pt2 e{};
            e.z[0] = 2.0;
            e.info[0] = e.info[3] = 1.0;
            e.node[0] = g.node(0, PRGO_NODE_SE2);
            e.node[1] = g.node(1, PRGO_NODE_PT2);
            ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_PT2), 0);
            EXPECT_EQ(PRGO_Optimize(g.h), -1201) << "mode " << mode << " value " << bad;
            // Its edge pulls seen towards 2, yet it stays at 5.
            EXPECT_EQ(static_cast<PRGO_NODE_pt2*>(g.node(1, PRGO_NODE_PT2))->p[0], 5.0) << mode;
            double rmse = -1.0;
            PRGO_Get_RMSE(g.h, &rmse);
            // The RMSE keeps the 0 a new handle reports.
            EXPECT_EQ(rmse, 0.0) << mode;
        }
    }
}

// The callbacks against each other on one graph: hes equals J^T J from jac,
// hes_num matches hes, hmsp_hes is H + lambda I sorted and unique.
TEST(PrgoCallbacks, CrossChecks) {
    PRGO_SPEC s = makeSpec(64);
    Graph g(s, 0);
    Slam2 gt;
    for (int i = 0; i < 5; ++i) gt.poses.push_back({1.0 * i, 0.3 * i, 0.2 * i});
    for (int i = 0; i < 4; ++i) gt.marks.push_back({1.0 * i, 2.0});
    std::mt19937 rng(9);
    buildSlam2(g, rng, gt, 0.1);
    // get_x gathers the estimates into the core and set_e_offset assigns the residual rows; both
    // must run before res, jac and the Hessian callbacks.
    ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
    ASSERT_EQ(PRGO_CORE_set_e_offset(g.h->core, g.h->data), 0);
    uint32_t n = 0, m = 0;
    ASSERT_EQ(CORE_compute_dim_x(g.h->data, g.h->nodeInfo, &n), 0);
    ASSERT_EQ(CORE_compute_dim_e(g.h->data, g.h->edgeInfo, &m), 0);
    // The state vector is read 128 bytes into the core area.
    const double* x = reinterpret_cast<const double*>(static_cast<uint8_t*>(g.h->core) + 128);
    PRGO_CORE_CB_CTX ctx{g.h->data, g.h->nodeInfo, g.h->edgeInfo};
    std::vector<double> e(m);
    uint64_t sz;
    ASSERT_EQ(PRGO_CORE_hes_num_bufsize(&ctx, &sz), 0);
    uint64_t sz2;
    ASSERT_EQ(PRGO_CORE_hmsp_hes_bufsize(&ctx, &sz2), 0);
    // One scratch buffer large enough for both callbacks serves every call below.
    std::vector<uint8_t> scr(std::max(sz, sz2));
    ASSERT_EQ(PRGO_CORE_res(x, e.data(), n, m, &ctx, scr.data()), 0);
    double energy = 0, sum = 0;
    // The energy must equal 0.5 times the sum of squared residuals.
    for (double v : e) sum += 0.5 * v * v;
    ASSERT_EQ(PRGO_CORE_hmsp_eng(x, &energy, n, &ctx, scr.data()), 0);
    EXPECT_NEAR(energy, sum, 1e-12 * (1 + sum));

    // J from the triplets.
    const int nz = 10000;
    // Triplet storage shared by J and, later, Hs.
    std::vector<int32_t> col(nz), row(nz);
    std::vector<double> val(nz);
    PRMT_MSP_F64 J{nz, 0, 0, 0, col.data(), row.data(), 0, 0, val.data()};
    ASSERT_EQ(PRGO_CORE_jac(x, &J, n, m, &ctx, scr.data()), 0);
    std::vector<double> Jd(m * n, 0.0);
    // Triplets are summed into a dense m by n J, so repeated entries add up.
    for (int k = 0; k < J.nCount; ++k) Jd[J.pRow[k] * n + J.pCol[k]] += J.pVal[k];
    std::vector<double> H(n * n, 0.0), g1(n, 0.0), Hn(n * n, 0.0), gn(n, 0.0);
    ASSERT_EQ(PRGO_CORE_hes(x, e.data(), H.data(), g1.data(), n, &ctx, scr.data()), 0);
    ASSERT_EQ(PRGO_CORE_hes_num(x, e.data(), Hn.data(), gn.data(), n, &ctx, scr.data()), 0);
    for (uint32_t i = 0; i < n; ++i) {
        double gi = 0;
        // The gradient is -J^T e. H must equal J^T J, and hes_num must agree within 1e-5 relative.
        for (uint32_t r = 0; r < m; ++r) gi -= Jd[r * n + i] * e[r];
        EXPECT_NEAR(g1[i], gi, 1e-9);
        for (uint32_t j = 0; j < n; ++j) {
            double hij = 0;
            for (uint32_t r = 0; r < m; ++r) hij += Jd[r * n + i] * Jd[r * n + j];
            EXPECT_NEAR(H[i * n + j], hij, 1e-9);
            EXPECT_NEAR(Hn[i * n + j], hij, 1e-5 * (1 + std::fabs(hij)));
        }
    }
    PRMT_MSP_F64 Hs{nz, 0, 0, 0, col.data(), row.data(), 0, 0, val.data()};
    std::vector<double> g3(n);
    // Lambda 0.5 is added only on the diagonal. Triplets must come strictly ordered by row and
    // then column, which also rules out duplicates.
    ASSERT_EQ(PRGO_CORE_hmsp_hes(x, &Hs, g3.data(), n, &ctx, scr.data(), 0.5), 0);
    for (int k = 0; k < Hs.nCount; ++k) {
        const int r = Hs.pRow[k], c = Hs.pCol[k];
        if (k) {
            EXPECT_TRUE(Hs.pRow[k - 1] < r || (Hs.pRow[k - 1] == r && Hs.pCol[k - 1] < c));
        }
        EXPECT_NEAR(Hs.pVal[k], H[r * n + c] + (r == c ? 0.5 : 0.0), 1e-9);
    }
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(g3[i], g1[i], 1e-9);
}

// Mode 3 reports the energy; an excluded edge keeps its offset and adds no
// rows; an excluded node reads as zeros; a fixed node keeps its estimate.
TEST(PrgoRun, StatesAndModeThreeEnergy) {
    PRGO_SPEC s = makeSpec(8);
    Graph g(s, 3);
    PRGO_NODE_pt2 fixedPt{}, freePt{}, exPt{};
    PRGO_NODE_se2 pose{};
    // With the fixed pose at the origin, each pt2 residual is the point minus the measurement.
    pose.h.id = 0, pose.h.state = 1;
    ASSERT_EQ(PRGO_Node_Add(g.h, &pose, PRGO_NODE_SE2), 0);
    freePt.h.id = 1, freePt.p[0] = 5.0;
    // The preset offsets, 123 on the excluded node and 77 on every edge, show which records the
    // run rewrites.
    exPt.h.id = 2, exPt.h.state = -1, exPt.p[0] = 9.0, exPt.h.offset = 123;
    fixedPt.h.id = 3, fixedPt.h.state = 1, fixedPt.p[1] = 4.0;
    for (auto* n : {&freePt, &exPt, &fixedPt}) ASSERT_EQ(PRGO_Node_Add(g.h, n, PRGO_NODE_PT2), 0);
    auto addEdge = [&](int id, int state, int pt, double z0) {
        PRGO_EDGE_pt2 e{};
        e.h.id = id, e.h.state = state, e.h.offset = 77;
        e.z[0] = z0;
        e.info[0] = e.info[3] = 1.0;
        e.node[0] = g.node(0, PRGO_NODE_SE2);
        e.node[1] = g.node(pt, PRGO_NODE_PT2);
        ASSERT_EQ(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_PT2), 0);
    };
    addEdge(0, 0, 1, 2.0);   // pulls the free point to x = 2
    addEdge(1, -1, 1, 7.0);  // excluded
    addEdge(2, 0, 2, 1.0);   // excluded node: residual (0 - 1, 0)
    addEdge(3, 0, 3, 0.0);   // fixed node: residual (0, 4)
    ASSERT_EQ(PRGO_Optimize(g.h), 0);
    // Edge 0 is the only active edge on the free point, so the point lands on its measurement, 2.
    EXPECT_NEAR(static_cast<PRGO_NODE_pt2*>(g.node(1, PRGO_NODE_PT2))->p[0], 2.0, 1e-9);
    EXPECT_EQ(static_cast<PRGO_NODE_pt2*>(g.node(3, PRGO_NODE_PT2))->p[1], 4.0);
    EXPECT_EQ(static_cast<PRGO_NODE_pt2*>(g.node(2, PRGO_NODE_PT2))->h.offset, 123);
    void* e1;
    ASSERT_EQ(PRGO_Edge_Get(g.h, 1, PRGO_EDGE_PT2, &e1), 0);
    EXPECT_EQ(static_cast<PRGO_HEAD*>(e1)->offset, 77);
    void* e3;
    ASSERT_EQ(PRGO_Edge_Get(g.h, 3, PRGO_EDGE_PT2, &e3), 0);
    // Active edges 0 and 2 take two rows each before it, so edge 3 starts at row 4.
    EXPECT_EQ(static_cast<PRGO_HEAD*>(e3)->offset, 4);
    // Energy = 0.5 (1 + 16) at the optimum, not a root-mean-square.
    double rmse = 0;
    PRGO_Get_RMSE(g.h, &rmse);
    // Edge 0 is zero at the optimum, edge 2 gives (-1, 0) and edge 3 gives (0, 4), so the energy
    // is 0.5 (1 + 16) = 8.5.
    EXPECT_NEAR(rmse, 8.5, 1e-9);
    // PRGO_EDGE_Res evaluates at the stored estimates whatever the states.
    double r[2];
    ASSERT_EQ(PRGO_EDGE_Res(g.h, 2, PRGO_EDGE_PT2, r), 0);
    // Here the excluded node's real value 9 is used, giving 9 - 1 = 8.
    EXPECT_NEAR(r[0], 8.0, 1e-12);
}

// One free se3 node and no edges, in a mode 3 graph.
TEST(PrgoCallbacks, DampedHessianWithoutEdgesAndStepBounds) {
    PRGO_SPEC s = makeSpec(4);
    Graph g(s, 3);
    PRGO_NODE_se3 n{};
    n.pose[0] = n.pose[4] = n.pose[8] = 1.0;
    ASSERT_EQ(PRGO_Node_Add(g.h, &n, PRGO_NODE_SE3), 0);
    ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
    PRGO_CORE_CB_CTX ctx{g.h->data, g.h->nodeInfo, g.h->edgeInfo};
    uint64_t sz = 0;
    ASSERT_EQ(PRGO_CORE_hmsp_hes_bufsize(&ctx, &sz), 0);
    std::vector<uint8_t> scr(sz);
    std::vector<int32_t> col(64), row(64);
    std::vector<double> val(64), g6(6, 1.0), x(6, 0.0), dx(6, 0.1);
    PRMT_MSP_F64 H{64, 0, 0, 0, col.data(), row.data(), 0, 0, val.data()};
    // Without edges, H is just 0.25 on each of the 6 diagonal entries, and the gradient, preset to
    // ones, comes back zero.
    ASSERT_EQ(PRGO_CORE_hmsp_hes(x.data(), &H, g6.data(), 6, &ctx, scr.data(), 0.25), 0);
    ASSERT_EQ(H.nCount, 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(H.pRow[k], k);
        EXPECT_EQ(H.pCol[k], k);
        EXPECT_EQ(H.pVal[k], 0.25);
        EXPECT_EQ(g6[k], 0.0);
    }
    // A free node whose block does not fit in x fails the step.
    EXPECT_EQ(PRGO_CORE_stp(x.data(), dx.data(), 5, &ctx, nullptr), -1);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(PRGO_CORE_stp(x.data(), dx.data(), 6, &ctx, nullptr), 0);
    EXPECT_NE(x[0], 0.0);
}

}  // namespace
