// Helpers of the graph-optimiser tests: node registry entries, a small
// handle's set-up, a central difference check of an edge's Jacobian
// through the nodes' plus, and a dense reference solve.
#ifndef QX_TESTS_PRGO_TEST_UTIL_H_
#define QX_TESTS_PRGO_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "prgo.h"

namespace prgotest {

inline PRGO_NODE_INFO nodeInfo(uint32_t t) {
    PRGO_NODE_INFO i;
    memset(&i, 0, sizeof(i));
    PR_STATUS(*f[])
    (PRGO_NODE_INFO*) = {PRGO_NODE_set_info_se3,  PRGO_NODE_set_info_se2, PRGO_NODE_set_info_pt3,
                         PRGO_NODE_set_info_pt2,  PRGO_NODE_set_info_cam, PRGO_NODE_set_info_stp,
                         PRGO_NODE_set_info_zrt,  PRGO_NODE_set_info_so3, PRGO_NODE_set_info_theta,
                         PRGO_NODE_set_info_plane};
    f[t](&i);
    return i;
}

// The edge registry entry of type t, as the library sets it up.
inline PRGO_EDGE_INFO edgeInfo(uint32_t t) {
    PRGO_EDGE_INFO i;
    memset(&i, 0, sizeof(i));
    PR_STATUS(*f[])
    (PRGO_EDGE_INFO*) = {PRGO_EDGE_set_info_se3,      PRGO_EDGE_set_info_se2, PRGO_EDGE_set_info_pt3,
                         PRGO_EDGE_set_info_pt2,      PRGO_EDGE_set_info_uv,  PRGO_EDGE_set_info_pat_dist_z,
                         PRGO_EDGE_set_info_calib_uv, PRGO_EDGE_set_info_dpp, PRGO_EDGE_set_info_err,
                         PRGO_EDGE_set_info_dcn,      PRGO_EDGE_set_info_dcp, PRGO_EDGE_set_info_x2b,
                         PRGO_EDGE_set_info_y2s,      PRGO_EDGE_set_info_tzo};
    f[t](&i);
    return i;
}

// A handle's set-up for a few nodes and edges: capacity 4 of every node and
// edge type, the first solver, 5 iterations from lambda 1e-3 (factor 10).
inline void smallGraphSetup(PRGO_SPEC* spec, PRGO_CFG* cfg) {
    memset(spec, 0, sizeof(*spec));
    for (auto& t : spec->node) t = {4, 100, 0};
    for (auto& t : spec->edge) t = {4, 100, 0};
    spec->nSolverMask = 1;
    memset(cfg, 0, sizeof(*cfg));
    cfg->nMaxIter = 5;
    cfg->fInitLambda = 1e-3;
    cfg->fLambdaFactor = 10.0;
}

// A configuration of all zeros.
inline PRGO_CFG zeroCfg() {
    PRGO_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    return cfg;
}

// A handle set up for `spec` and `cfg` in buffers of the sizes it asks for,
// owned with it; a failing set-up is a test failure.
struct GraphHandle {
    std::vector<uint8_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    GraphHandle(const PRGO_SPEC& spec, const PRGO_CFG& cfg) {
        uint64_t p = 0, q = 0;
        EXPECT_EQ(PRGO_BufferSize(&spec, &p, &q), 0);
        persist.resize(p);
        scratch.resize(q);
        EXPECT_EQ(PRGO_Init(&spec, &cfg, persist.data(), scratch.data(), &h), 0);
    }
    uint32_t nodes(uint32_t t) const {
        uint32_t n = 0;
        PRGO_DATA_Node_Num(h->data, t, &n);
        return n;
    }
    uint32_t edges(uint32_t t) const {
        uint32_t n = 0;
        PRGO_DATA_Edge_Num(h->data, t, &n);
        return n;
    }
};

// Relative tolerance tol on every element (absolute below 1).
inline void checkJacobian(const PRGO_EDGE_INFO& ei, const void* edge, const std::vector<double>& x, double tol) {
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
            for (int r = 0; r < d; ++r) Jn[r * n + base + c] = (ep[r] - em[r]) / (2 * h);
        }
        base += static_cast<int>(ni.dim);
    }
    for (int i = 0; i < d * n; ++i) {
        const double scale = std::max(1.0, std::fabs(Jn[i]));
        EXPECT_NEAR(J[i], Jn[i], tol * scale) << "element " << i << " (row " << i / n << ", column " << i % n << ")";
    }
}

// x of A x = b by Gaussian elimination with partial pivoting (A row-major
// n x n, nonsingular), in the precision of T: the tests' dense reference.
template <typename T>
std::vector<T> denseSolve(std::vector<T> a, std::vector<T> b) {
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t piv = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c])) piv = r;
        for (size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[piv * n + k]);
        std::swap(b[c], b[piv]);
        for (size_t r = c + 1; r < n; ++r) {
            const T f = a[r * n + c] / a[c * n + c];
            for (size_t k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    std::vector<T> x(n);
    for (size_t i = n; i-- > 0;) {
        T s = b[i];
        for (size_t k = i + 1; k < n; ++k) s -= a[i * n + k] * x[k];
        x[i] = s / a[i * n + i];
    }
    return x;
}

}  // namespace prgotest

#endif  // QX_TESTS_PRGO_TEST_UTIL_H_
