// Hostile callers of the optimiser core's run steps: node records whose
// state-vector offsets are not the ones the last gathering gave them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"
#include "prmt_pose.h"

namespace {

// Two free se2 nodes (ids 1, 2; state-vector offsets 0 and 3 after a
// gathering) tied by one se2 edge, in a handle of capacity 4 per type.
struct PairGraph {
    std::vector<uint64_t> persist, scratch;  // 8-byte aligned
    PRGO_HANDLE h = nullptr;
    PairGraph() {
        PRGO_SPEC spec;
        PRGO_CFG cfg;
        prgotest::smallGraphSetup(&spec, &cfg);
        uint64_t p = 0, s = 0;
        EXPECT_EQ(PRGO_BufferSize(&spec, &p, &s), 0);
        persist.assign(p / 8 + 1, 0);
        scratch.assign(s / 8 + 1, 0);
        EXPECT_EQ(PRGO_Init(&spec, &cfg, persist.data(), scratch.data(), &h), 0);
        for (int32_t id = 1; id <= 2; ++id) {
            PRGO_NODE_se2 n{};
            n.h.id = id;
            n.pose[0] = id;
            n.pose[1] = 0.5 * id;
            n.pose[2] = 0.25;
            EXPECT_EQ(PRGO_Node_Add(h, &n, PRGO_NODE_SE2), 0);
        }
        PRGO_EDGE_se2 e{};
        e.h.id = 1;
        e.Z[0] = 1.0;
        e.info[0] = e.info[4] = e.info[8] = 1.0;
        e.node[0] = node(1);
        e.node[1] = node(2);
        EXPECT_EQ(PRGO_Edge_Add(h, &e, PRGO_EDGE_SE2), 0);
    }
    PRGO_NODE_se2* node(int32_t id) {
        void* a = nullptr;
        EXPECT_EQ(PRGO_Node_Get(h, id, PRGO_NODE_SE2, &a), 0);
        return static_cast<PRGO_NODE_se2*>(a);
    }
};

// The write-back follows the offsets in the free nodes' records. An offset
// that a gathering did not give (a node made free or added since, a record
// written by the caller) can put the node's block outside the state vector
// of dim_x values, before it (into the core's head) or past it (up to far
// beyond the persistent block): the write-back returns -1 before it writes
// any node, instead of reading there and writing what it found into the
// estimates with status 0.
TEST(GraphoptHostile2, CoreWriteBackRefusesBlocksOutsideTheStateVector) {
    struct Case {
        int32_t offset;  // of node 2; dim_x is 6, the gathering gives 3
        PR_STATUS want;
    };
    const Case cases[] = {{3, 0},
                          {0, 0},
                          {-1, PR_STS_ERR_FAIL},
                          {-16, PR_STS_ERR_FAIL},
                          {4, PR_STS_ERR_FAIL},
                          {6, PR_STS_ERR_FAIL},
                          {1 << 20, PR_STS_ERR_FAIL},
                          {INT32_MAX, PR_STS_ERR_FAIL},
                          {INT32_MIN, PR_STS_ERR_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset);
        PairGraph g;
        ASSERT_NE(g.h, nullptr);
        ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
        ASSERT_EQ(g.node(1)->h.offset, 0);
        ASSERT_EQ(g.node(2)->h.offset, 3);
        // The state vector as the solver would leave it: distinct values.
        double* x = reinterpret_cast<double*>(static_cast<uint8_t*>(g.h->core) + 128);
        for (int i = 0; i < 6; ++i) x[i] = 0.125 * (i + 1);
        g.node(2)->h.offset = c.offset;
        const PRGO_NODE_se2 before1 = *g.node(1), before2 = *g.node(2);
        EXPECT_EQ(PRGO_CORE_set_x(g.h->core, g.h->data), c.want);
        if (c.want != 0) {
            EXPECT_EQ(memcmp(g.node(1), &before1, sizeof(before1)), 0);
            EXPECT_EQ(memcmp(g.node(2), &before2, sizeof(before2)), 0);
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(g.node(1)->pose[k], x[k]);
            EXPECT_EQ(g.node(2)->pose[k], x[c.offset + k]);
        }
    }
}

// The se3 node keeps a pose as R and t and hands the optimiser its twist
// (rho, phi): get_estimate is the logarithm, set_estimate the exponential,
// t = J(phi) rho with J = s I + (1 - s) a a^T + g [a]x, s = sin(th)/th,
// g = (1 - cos th)/th. At small rotation angles th the difference 1 - cos th
// cancels: g came out 0 or twice its value (its true value is th/2), so t
// missed the [phi]x rho / 2 term by up to about 5e-9 |rho| near th = 1e-8,
// and a pose passed through the state vector unchanged came back with its
// translation moved (about 3e-6 for t of length 1000); in single precision
// g was off by tens of percent from th = 1e-3 down. The reference below is
// J in long double with g as 2 sin^2(th/2)/th, which does not cancel.
TEST(GraphoptHostile2, Se3NodeTwistKeepsTheTranslationAtSmallAngles) {
    const PRGO_NODE_INFO se3 = prgotest::nodeInfo(PRGO_NODE_SE3);
    const double thetas[] = {1.0, 0.2, 1e-2, 1e-3, 1e-5, 1e-7, 3e-8, 1.1e-8, 1e-8, 5e-9, 1e-10};
    const double axis[3] = {0.6, 0.0, 0.8};
    const double rho[3] = {1000.0, -500.0, 250.0};
    const double rhoNorm = std::sqrt(1000.0 * 1000.0 + 500.0 * 500.0 + 250.0 * 250.0);
    for (double th : thetas) {
        SCOPED_TRACE(testing::Message() << "angle " << th);
        // Exponential against the long double reference.
        const double xi[6] = {rho[0], rho[1], rho[2], th * axis[0], th * axis[1], th * axis[2]};
        PRGO_NODE_se3 rec{};
        ASSERT_EQ(se3.set_estimate(&rec, xi), 0);
        const long double t = th, half = t / 2;
        const long double s = sinl(t) / t, g = 2 * sinl(half) * sinl(half) / t;
        const long double a[3] = {axis[0], axis[1], axis[2]};
        const long double ad = a[0] * rho[0] + a[1] * rho[1] + a[2] * rho[2];
        const long double ax[3] = {a[1] * rho[2] - a[2] * rho[1], a[2] * rho[0] - a[0] * rho[2],
                                   a[0] * rho[1] - a[1] * rho[0]};
        for (int i = 0; i < 3; ++i) {
            const long double want = s * rho[i] + (1 - s) * ad * a[i] + g * ax[i];
            EXPECT_NEAR(rec.pose[9 + i], static_cast<double>(want), 1e-14 * rhoNorm) << "t[" << i << "]";
        }
        // The single-precision exponential shares the form; there 1 - cos th
        // loses g already near th = 1e-3.
        const float xf[6] = {
            1000.0f, -500.0f, 250.0f, static_cast<float>(xi[3]), static_cast<float>(xi[4]), static_cast<float>(xi[5])};
        float pf[12];
        ASSERT_EQ(PRMT_LIE_se3ToSE3_f32(xf, pf), 0);
        for (int i = 0; i < 3; ++i) {
            const long double want = s * rho[i] + (1 - s) * ad * a[i] + g * ax[i];
            EXPECT_NEAR(pf[9 + i], static_cast<double>(want), 1e-6 * rhoNorm) << "single t[" << i << "]";
        }
        // Logarithm then exponential gives the pose back: the write-back of
        // a node that the solver did not move leaves it where it was.
        PRGO_NODE_se3 pose = rec;
        pose.pose[9] = 1000.0, pose.pose[10] = -500.0, pose.pose[11] = 250.0;
        double tw[6];
        ASSERT_EQ(se3.get_estimate(&pose, tw), 0);
        PRGO_NODE_se3 back{};
        ASSERT_EQ(se3.set_estimate(&back, tw), 0);
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(std::isfinite(back.pose[i])) << i;
            EXPECT_NEAR(back.pose[i], pose.pose[i], i < 9 ? 1e-15 : 1e-14 * rhoNorm) << "element " << i;
        }
    }
}

}  // namespace
