// Geometric edges dpp, err, dcn, dcp, x2b, y2s: Jacobians against central
// differences through the nodes' plus, the specified cases, and finite cone
// rows at the cone's singular points.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"

using namespace prgotest;

namespace {

// Zeroes the table before fill sets its callbacks; the status fill returns is not checked.
PRGO_EDGE_INFO edgeInfo(PR_STATUS (*fill)(PRGO_EDGE_INFO*)) {
    PRGO_EDGE_INFO i;
    memset(&i, 0, sizeof(i));
    fill(&i);
    return i;
}

// Returns n values drawn uniformly from [-scale, scale].
std::vector<double> randomBlock(std::mt19937& rng, int n, double scale) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> x(n);
    for (auto& v : x) v = scale * u(rng);
    return x;
}

// Each edge gets a random record and a random state block whose length is the sum of its nodes'
// dimensions (11, 4, 13, 11, 3 or 6 here). prgotest's checkJacobian compares the analytic row with
// central differences.
TEST(PrgoGeomEdges, JacobiansAgainstCentralDifferences) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 6; ++trial) {
        PRGO_EDGE_dpp dpp{};
        for (int i = 0; i < 3; ++i) dpp.n[i] = u(rng), dpp.u[i] = u(rng);
        dpp.d = u(rng), dpp.k = 3, dpp.w = 1.7;
        checkJacobian(edgeInfo(PRGO_EDGE_set_info_dpp), &dpp, randomBlock(rng, 11, 0.8), 1e-6);

        PRGO_EDGE_err err{};
        for (int i = 0; i < 3; ++i) err.n[i] = u(rng), err.u[i] = u(rng);
        err.d = u(rng), err.w = 0.6;
        checkJacobian(edgeInfo(PRGO_EDGE_set_info_err), &err, randomBlock(rng, 4, 2.0), 1e-6);

        PRGO_EDGE_dcn dcn{};
        for (int i = 0; i < 3; ++i) dcn.u[i] = u(rng);
        dcn.k = 2, dcn.w = 1.3;
        // dcn is checked in mode 0 with four random coefficients and in mode 1 with the fixed set
        // (0.7, -3, 0, 0).
        for (int mode : {0, 1}) {
            dcn.mode = mode;
            if (mode == 0) {
                for (auto& c : dcn.coef) c = u(rng);
            } else {
                dcn.coef[0] = 0.7, dcn.coef[1] = -3.0, dcn.coef[2] = dcn.coef[3] = 0.0;
            }
            checkJacobian(edgeInfo(PRGO_EDGE_set_info_dcn), &dcn, randomBlock(rng, 13, 0.8), 1e-6);
        }

        PRGO_EDGE_dcp dcp{};
        for (int i = 0; i < 3; ++i) dcp.u[i] = u(rng);
        dcp.k = -2, dcp.w = 0.9;
        const PRGO_EDGE_INFO dcpInfo = edgeInfo(PRGO_EDGE_set_info_dcp);
        checkJacobian(dcpInfo, &dcp, randomBlock(rng, 11, 0.8), 1e-6);

        PRGO_EDGE_x2b x2b{};
        for (int i = 0; i < 3; ++i) x2b.n[i] = u(rng), x2b.u[i] = u(rng);
        x2b.d = u(rng), x2b.w = 2.0;
        checkJacobian(edgeInfo(PRGO_EDGE_set_info_x2b), &x2b, randomBlock(rng, 3, 1.0), 1e-6);

        PRGO_EDGE_y2s y2s{};
        // The so3 node's set_estimate turns a random rotation vector into the matrix copied to R0,
        // so R0 is a rotation.
        const std::vector<double> r0 = randomBlock(rng, 3, 1.0);
        PRGO_NODE_INFO so3 = nodeInfo(PRGO_NODE_SO3);
        PRGO_NODE_so3 rec{};
        so3.set_estimate(&rec, r0.data());
        memcpy(y2s.R0, rec.R, sizeof(y2s.R0));
        // Indices 0, 4 and 8 are the diagonal of the 3x3 info, and every entry also gets up to
        // ±0.2, so info need not be symmetric.
        for (int i = 0; i < 9; ++i) y2s.info[i] = (i % 4 == 0 ? 1.0 : 0.0) + 0.2 * u(rng);
        checkJacobian(edgeInfo(PRGO_EDGE_set_info_y2s), &y2s, randomBlock(rng, 6, 1.0), 1e-6);
    }
}

TEST(PrgoGeomEdges, SpecifiedCases) {
    double e[3], J[13];
    PRGO_EDGE_err err{};
    err.n[2] = 1.0, err.d = -1.0, err.w = 3.0;
    for (double th : {0.0, 1.0, -2.5}) {
        // With n = (0, 0, 1) and d = -1, the point (5, 5, 1) must give exactly zero whatever the
        // fourth entry is.
        const double x[4] = {5, 5, 1, th};
        ASSERT_EQ(edgeInfo(PRGO_EDGE_set_info_err).residual(&err, x, e), 0);
        EXPECT_EQ(e[0], 0.0);
    }

    const PRGO_EDGE_INFO x2b = edgeInfo(PRGO_EDGE_set_info_x2b);
    PRGO_EDGE_x2b xb{};
    xb.n[0] = 1.0, xb.d = -1.0, xb.w = 2.0, xb.u[0] = 1.0;
    const double z3[3] = {0, 0, 0};
    ASSERT_EQ(x2b.residual(&xb, z3, e), 0);
    ASSERT_EQ(x2b.jacobian(&xb, z3, J), 0);
    // With u on the first axis, the residual and the derivatives at slots 0 and 2 are exactly
    // zero.
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(J[0], 0.0);
    EXPECT_EQ(J[2], 0.0);
    // Moving u to the second axis gives residual -2 and moves the nonzero derivative into slot 2.
    xb.u[0] = 0.0, xb.u[1] = 1.0;
    ASSERT_EQ(x2b.residual(&xb, z3, e), 0);
    ASSERT_EQ(x2b.jacobian(&xb, z3, J), 0);
    EXPECT_EQ(e[0], -2.0);  // r = -1, w = 2
    EXPECT_EQ(J[0], 0.0);
    EXPECT_EQ(J[1], 0.0);
    EXPECT_EQ(J[2], -2.0);
    void* nn;
    // x2b has only slot 0, so slot 1 and the largest uint32 index are both refused with -1.
    EXPECT_EQ(x2b.get_node(&xb, 1, &nn), -1);
    EXPECT_EQ(x2b.get_node(&xb, static_cast<uint32_t>(-1), &nn), -1);

    const PRGO_EDGE_INFO dcn = edgeInfo(PRGO_EDGE_set_info_dcn);
    PRGO_EDGE_dcn c{};
    c.w = 1.0, c.mode = 2, c.u[0] = 1, c.u[2] = 1;
    double x13[13] = {};
    // Mode 2 at a zero state gives a zero residual and an all-zero 13-wide row.
    ASSERT_EQ(dcn.residual(&c, x13, e), 0);
    ASSERT_EQ(dcn.jacobian(&c, x13, J), 0);
    EXPECT_EQ(e[0], 0.0);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(J[i], 0.0);
    // Mode 1 with coefficients (1, 0): u = (1, 0, 1) gives 0, and u = (2, 0, 1) gives 1.
    c.mode = 1, c.coef[0] = 1.0, c.coef[1] = 0.0;
    ASSERT_EQ(dcn.residual(&c, x13, e), 0);
    EXPECT_NEAR(e[0], 0.0, 1e-15);
    c.u[0] = 2.0;
    ASSERT_EQ(dcn.residual(&c, x13, e), 0);
    EXPECT_NEAR(e[0], 1.0, 1e-15);
    // Singular points: on the axis and at the apex height the row is finite.
    for (const auto& uu : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{1, 0, 0}}) {
        // The two points checked lie on the third axis and on the first axis.
        memcpy(c.u, uu.data(), sizeof(c.u));
        ASSERT_EQ(dcn.jacobian(&c, x13, J), 0);
        for (int i = 0; i < 13; ++i) EXPECT_TRUE(std::isfinite(J[i])) << i;
    }

    const PRGO_EDGE_INFO y2s = edgeInfo(PRGO_EDGE_set_info_y2s);
    PRGO_EDGE_y2s y{};
    // Identity R0 and identity info (entries 0, 4 and 8) give a zero residual at a zero state.
    for (int i = 0; i < 3; ++i) y.R0[4 * i] = y.info[4 * i] = 1.0;
    const double z6[6] = {};
    ASSERT_EQ(y2s.residual(&y, z6, e), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e[i], 0.0);
    const double rz[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // Rz(pi/2)
    memcpy(y.R0, rz, sizeof(rz));
    ASSERT_EQ(y2s.residual(&y, z6, e), 0);
    // Putting Rz(pi/2) in R0 changes that residual to (-1, -1, 0).
    EXPECT_NEAR(e[0], -1.0, 1e-15);
    EXPECT_NEAR(e[1], -1.0, 1e-15);
    EXPECT_NEAR(e[2], 0.0, 1e-15);
    // One measurement value is kept; the other two read as 0.
    double m3[3] = {7, 8, 9};
    y2s.set_meas(&y, m3);
    // m3[1] and m3[2] are overwritten with 5 first, so the zeros read back come from get_meas.
    m3[1] = m3[2] = 5;
    y2s.get_meas(&y, m3);
    EXPECT_EQ(m3[0], 7.0);
    EXPECT_EQ(m3[1], 0.0);
    EXPECT_EQ(m3[2], 0.0);

    // dcp never reads or writes past its 11-value block (plane as a, b, c, d).
    const PRGO_EDGE_INFO dcp = edgeInfo(PRGO_EDGE_set_info_dcp);
    uint32_t n = 0;
    PRGO_NODE_INFO reg[PRGO_NODE_TYPES];
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) reg[t] = nodeInfo(t);
    // The edge's state width, summed from the node registry, is 11.
    ASSERT_EQ(CORE_compute_edge_dimx(&dcp, reg, &n), 0);
    EXPECT_EQ(n, 11u);
    PRGO_EDGE_dcp p{};
    p.w = 1.0, p.u[0] = 1.0;
    // Entries 6 to 9 hold the plane (1, 0, 0, -1). u = (1, 0, 0) lies on it, so the residual is 0
    // and its derivative in d (entry 9) is 1.
    std::vector<double> xb11 = {0, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0};
    std::vector<double> J11(11);
    ASSERT_EQ(dcp.residual(&p, xb11.data(), e), 0);
    EXPECT_EQ(e[0], 0.0);
    ASSERT_EQ(dcp.jacobian(&p, xb11.data(), J11.data()), 0);
    EXPECT_EQ(J11[9], 1.0);
}

}  // namespace
