// Hostile callers of the optimiser core's run steps: node records whose
// state-vector offsets are not the ones the last gathering gave them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"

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

}  // namespace
