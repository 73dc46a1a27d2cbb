// Hostile callers of the optimiser core's run steps, solver callbacks and
// per-edge block functions: node and edge records whose offsets are not the
// ones the last gathering gave them, arguments a solver never passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "prds_container.h"
#include "prgo.h"
#include "prgo_test_util.h"
#include "prmt_msp.h"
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

// A red-black tree of 64 (row, column) keys in `mem`, ordered as the
// optimiser orders its Hessian blocks; null when it cannot be set up.
PRDS_RBTREE* blockKeyTree(std::vector<uint64_t>& mem) {
    uint64_t bytes = 0;
    if (PRDS_RBTREE_BufferSize(64, 8, 8, &bytes) != 0) return nullptr;
    mem.assign(bytes / 8 + 1, 0);
    PRDS_RBTREE* tree = nullptr;
    const auto byRowThenColumn = [](const void* p, const void* q) -> uint8_t {
        const int32_t* a = static_cast<const int32_t*>(p);
        const int32_t* b = static_cast<const int32_t*>(q);
        if (a[0] != b[0]) return a[0] > b[0] ? 1 : 255;
        if (a[1] != b[1]) return a[1] > b[1] ? 1 : 255;
        return 0;
    };
    if (PRDS_RBTREE_Init(64, 8, 8, byRowThenColumn, nullptr, nullptr, mem.data(), &tree) != 0) return nullptr;
    return tree;
}

// The sparse-Hessian callback is exported like the other callbacks and is
// refused its arguments the same way: a null x, H or g, a null context or
// scratch, a scratch off 8 bytes (PR_STS_ERR_NULL) and a dim_x below 1
// (PR_STS_ERR_VALUE), before it writes anything. It dereferenced the
// context, cleared g over dim_x values (a negative size for dim_x -1) and
// carved a null scratch: a crash or a sanitizer report instead of a status.
TEST(GraphoptHostile2, SparseHessianCallbackRefusesArgumentsAsTheOthersDo) {
    PairGraph g;
    ASSERT_NE(g.h, nullptr);
    ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
    PRGO_CORE_CB_CTX ctx{g.h->data, g.h->nodeInfo, g.h->edgeInfo};
    uint64_t bytes = 0;
    ASSERT_EQ(PRGO_CORE_hmsp_hes_bufsize(&ctx, &bytes), 0);
    std::vector<uint64_t> scratch(bytes / 8 + 1);
    const int32_t dimX = 6;
    std::vector<uint64_t> hm(PRMT_MSP_BufSize_f64(dimX, dimX, 64) / 8 + 1);
    PRMT_MSP_F64* H = PRMT_MSP_AllocBuf_f64(dimX, dimX, 64, hm.data(), nullptr);
    ASSERT_NE(H, nullptr);
    const double x[dimX] = {1.0, 0.5, 0.25, 2.0, 1.0, 0.25};
    std::vector<double> grad(dimX, 7.0);
    uint8_t* off = reinterpret_cast<uint8_t*>(scratch.data()) + 4;
    struct Case {
        const char* what;
        const double* x;
        PRMT_MSP_F64* H;
        double* g;
        int32_t dimX;
        void* ctx;
        void* scratch;
        PR_STATUS want;
    };
    const Case cases[] = {
        {"null x", nullptr, H, grad.data(), dimX, &ctx, scratch.data(), PR_STS_ERR_NULL},
        {"null H", x, nullptr, grad.data(), dimX, &ctx, scratch.data(), PR_STS_ERR_NULL},
        {"null g", x, H, nullptr, dimX, &ctx, scratch.data(), PR_STS_ERR_NULL},
        {"dim_x 0", x, H, grad.data(), 0, &ctx, scratch.data(), PR_STS_ERR_VALUE},
        {"dim_x -1", x, H, grad.data(), -1, &ctx, scratch.data(), PR_STS_ERR_VALUE},
        {"dim_x INT32_MIN", x, H, grad.data(), INT32_MIN, &ctx, scratch.data(), PR_STS_ERR_VALUE},
        {"null context", x, H, grad.data(), dimX, nullptr, scratch.data(), PR_STS_ERR_NULL},
        {"null scratch", x, H, grad.data(), dimX, &ctx, nullptr, PR_STS_ERR_NULL},
        {"scratch off 8 bytes", x, H, grad.data(), dimX, &ctx, off, PR_STS_ERR_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PRGO_CORE_hmsp_hes(c.x, c.H, c.g, c.dimX, c.ctx, c.scratch, 0.5), c.want);
        for (double v : grad) EXPECT_EQ(v, 7.0);
    }
    // The same call with every argument in place: g = -J^T e over the two
    // free nodes and H = J^T J + lambda I, the diagonal always present.
    EXPECT_EQ(PRGO_CORE_hmsp_hes(x, H, grad.data(), dimX, &ctx, scratch.data(), 0.5), 0);
    EXPECT_EQ(H->nRows, dimX);
    EXPECT_EQ(H->nCols, dimX);
    for (double v : grad) EXPECT_TRUE(std::isfinite(v));
}

// The per-edge block functions read and write the global vectors at the
// offsets kept in the records. An offset below 0 lies before every array
// they are given: the edge's rows of e (CORE_gen_e_blk, CORE_set_e_blk) and
// a free node's block of x or g (CORE_gen_x_blk, CORE_set_Hb_rbt_blk) are
// refused with -1 before anything is read or written, instead of reading
// the values in front of the array or adding into them with status 0.
TEST(GraphoptHostile2, BlockFunctionsRefuseOffsetsBeforeTheArrays) {
    constexpr int kPad = 16;
    const double canary = -12345.5;
    for (int32_t bad : {-1, -3, INT32_MIN}) {
        SCOPED_TRACE(testing::Message() << "offset " << bad);
        PairGraph g;
        ASSERT_NE(g.h, nullptr);
        ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
        ASSERT_EQ(PRGO_CORE_set_e_offset(g.h->core, g.h->data), 0);
        void* edge = nullptr;
        ASSERT_EQ(PRGO_Edge_Get(g.h, 1, PRGO_EDGE_SE2, &edge), 0);
        const PRGO_EDGE_INFO* reg = g.h->edgeInfo;
        // Arrays with a canary run in front of them.
        std::vector<double> xs(kPad + 6, canary), es(kPad + 3, canary), gs(kPad + 6, canary);
        double* x = xs.data() + kPad;
        double* e = es.data() + kPad;
        double* gr = gs.data() + kPad;
        for (int i = 0; i < 6; ++i) x[i] = gr[i] = 0.25 * i;
        for (int i = 0; i < 3; ++i) e[i] = 0.5 * i;
        double xb[6], eb[3] = {1.0, 2.0, 3.0}, Hb[36], b[6];
        for (int i = 0; i < 36; ++i) Hb[i] = 1.0;
        for (int i = 0; i < 6; ++i) b[i] = 1.0;
        std::vector<uint64_t> tm;
        // The edge's rows before e.
        ASSERT_EQ(reg[PRGO_EDGE_SE2].set_eofs(edge, bad), 0);
        EXPECT_EQ(CORE_gen_e_blk(e, edge, &reg[PRGO_EDGE_SE2], eb), PR_STS_ERR_FAIL);
        EXPECT_EQ(eb[0], 1.0);
        EXPECT_EQ(CORE_set_e_blk(eb, edge, &reg[PRGO_EDGE_SE2], e), PR_STS_ERR_FAIL);
        ASSERT_EQ(reg[PRGO_EDGE_SE2].set_eofs(edge, 0), 0);
        // Node 2's block before x and g (the record is written directly: the
        // se2 accessor itself refuses a negative offset).
        g.node(2)->h.offset = bad;
        EXPECT_EQ(CORE_gen_x_blk(x, edge, PRGO_EDGE_SE2, g.h->nodeInfo, reg, xb), PR_STS_ERR_FAIL);
        PRDS_RBTREE* tree = blockKeyTree(tm);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(CORE_set_Hb_rbt_blk(Hb, b, edge, PRGO_EDGE_SE2, g.h->nodeInfo, reg, tree, gr), PR_STS_ERR_FAIL);
        for (int i = 0; i < kPad; ++i) {
            EXPECT_EQ(es[i], canary) << "before e, " << i;
            EXPECT_EQ(gs[i], canary) << "before g, " << i;
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(e[i], 0.5 * i);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(gr[i], 0.25 * i);
        // With the offsets the gathering gave, the same calls go through.
        g.node(2)->h.offset = 3;
        EXPECT_EQ(CORE_gen_x_blk(x, edge, PRGO_EDGE_SE2, g.h->nodeInfo, reg, xb), 0);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(xb[i], x[i]);
        EXPECT_EQ(CORE_gen_e_blk(e, edge, &reg[PRGO_EDGE_SE2], eb), 0);
        EXPECT_EQ(eb[2], 1.0);
        EXPECT_EQ(CORE_set_Hb_rbt_blk(Hb, b, edge, PRGO_EDGE_SE2, g.h->nodeInfo, reg, tree, gr), 0);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(gr[i], 0.25 * i + 1.0);
    }
}

// The Jacobian scatter appends an edge's triplets at its rows (its offset
// on) and its free nodes' columns. A block that does not lie inside J is
// refused with -1 before the first triplet: a block reaching over J's last
// row or column, or a second node's block outside J, had the first
// triplets appended before the append refused the rest (a partial J with a
// failure status). The block tree's scatter sees no dim_x, but a free
// node's block must start at 0 or later and end within INT32_MAX for its
// 32-bit keys: it added b into g before the array (or billions of values
// past it) and formed keys past INT32_MAX (a signed overflow).
TEST(GraphoptHostile2, ScattersRefuseBlocksPastTheirRangeBeforeWriting) {
    struct Case {
        int32_t eofs, ofs2;  // the edge's row offset, node 2's column offset
        PR_STATUS want;
    };
    // J has 3 rows and 6 columns: the edge at row 0, node 1 at column 0,
    // node 2 at column 3 fit exactly.
    const Case cases[] = {{0, 3, 0},
                          {1, 3, PR_STS_ERR_FAIL},
                          {-1, 3, PR_STS_ERR_FAIL},
                          {INT32_MAX, 3, PR_STS_ERR_FAIL},
                          {INT32_MAX - 2, 3, PR_STS_ERR_FAIL},
                          {0, 4, PR_STS_ERR_FAIL},
                          {0, -2, PR_STS_ERR_FAIL},
                          {0, INT32_MAX, PR_STS_ERR_FAIL},
                          {0, INT32_MAX - 2, PR_STS_ERR_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "edge offset " << c.eofs << ", node offset " << c.ofs2);
        PairGraph g;
        ASSERT_NE(g.h, nullptr);
        ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
        ASSERT_EQ(PRGO_CORE_set_e_offset(g.h->core, g.h->data), 0);
        void* edge = nullptr;
        ASSERT_EQ(PRGO_Edge_Get(g.h, 1, PRGO_EDGE_SE2, &edge), 0);
        const PRGO_EDGE_INFO* reg = g.h->edgeInfo;
        ASSERT_EQ(reg[PRGO_EDGE_SE2].set_eofs(edge, c.eofs), 0);
        g.node(2)->h.offset = c.ofs2;
        std::vector<uint64_t> jm(PRMT_MSP_BufSize_f64(3, 6, 64) / 8 + 1);
        PRMT_MSP_F64* J = PRMT_MSP_AllocBuf_f64(3, 6, 64, jm.data(), nullptr);
        ASSERT_NE(J, nullptr);
        ASSERT_EQ(PRMT_MSP_SetZero_tpl_f64(J, 3, 6), 0);
        double Jb[18];
        for (int i = 0; i < 18; ++i) Jb[i] = i + 1.0;
        EXPECT_EQ(CORE_set_J_blk(Jb, edge, PRGO_EDGE_SE2, g.h->nodeInfo, reg, J), c.want);
        if (c.want != 0) {
            EXPECT_EQ(J->nCount, 0);
        } else {
            // Every element of the block once, at its global position.
            ASSERT_EQ(J->nCount, 18);
            for (int k = 0; k < 18; ++k) {
                const int32_t r = J->pRow[k], col = J->pCol[k];
                EXPECT_EQ(J->pVal[k], Jb[r * 6 + col]) << "row " << r << ", column " << col;
            }
        }
        // The tree's keys: the column offset alone matters (the tree sees
        // no dim_x; a block past INT32_MAX has no key).
        if (c.eofs != 0) continue;
        ASSERT_EQ(reg[PRGO_EDGE_SE2].set_eofs(edge, 0), 0);
        if (c.ofs2 >= 0 && c.ofs2 <= 3) continue;
        if (c.ofs2 > 0 && c.ofs2 < INT32_MAX - 2) continue;  // inside 32 bits: the caller's g decides
        std::vector<uint64_t> tm;
        PRDS_RBTREE* tree = blockKeyTree(tm);
        ASSERT_NE(tree, nullptr);
        double Hb[36], b[6], grad[6] = {};
        for (int i = 0; i < 36; ++i) Hb[i] = 1.0;
        for (int i = 0; i < 6; ++i) b[i] = 1.0;
        EXPECT_EQ(CORE_set_Hb_rbt_blk(Hb, b, edge, PRGO_EDGE_SE2, g.h->nodeInfo, reg, tree, grad), PR_STS_ERR_FAIL);
        EXPECT_EQ(PRDS_RBTREE_Successor(tree, tree->nil), tree->nil);  // no key
        for (double v : grad) EXPECT_EQ(v, 0.0);
    }
}

// A chain of se2 nodes 0..count-1 (node 0 fixed at the origin, the others
// free and started off their optimum) tied by se2 edges i-1 -> i that each
// measure (1, 0, 0), in a handle whose only stores are se2 nodes and se2
// edges of capacity `capacity` and whose blocks have exactly the sizes
// PRGO_BufferSize reports. The optimum is node i at (i, 0, 0).
struct Se2Chain {
    std::vector<uint64_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    std::vector<PRGO_NODE_se2*> nodes;
    Se2Chain(uint32_t capacity, int32_t count, uint32_t mask) {
        PRGO_SPEC spec;
        PRGO_CFG cfg;
        prgotest::smallGraphSetup(&spec, &cfg);
        for (auto& t : spec.node) t = {0, 1000, 0};
        for (auto& t : spec.edge) t = {0, 1000, 0};
        spec.node[PRGO_NODE_SE2] = {capacity, 1000, 0};
        spec.edge[PRGO_EDGE_SE2] = {capacity, 1000, 0};
        spec.nSolverMask = mask;
        cfg.nMaxIter = 20;
        uint64_t p = 0, s = 0;
        EXPECT_EQ(PRGO_BufferSize(&spec, &p, &s), 0);
        EXPECT_EQ(p % 8, 0u);
        EXPECT_EQ(s % 8, 0u);
        persist.assign(p / 8, 0);
        scratch.assign(s / 8, 0);
        EXPECT_EQ(PRGO_Init(&spec, &cfg, persist.data(), scratch.data(), &h), 0);
        if (!h) return;
        for (int32_t i = 0; i < count; ++i) {
            PRGO_NODE_se2 n{};
            n.h.id = i;
            n.h.state = i == 0 ? 1 : 0;
            n.pose[0] = i == 0 ? 0.0 : i + 0.25 * std::sin(i);
            n.pose[1] = i == 0 ? 0.0 : 0.125 * std::cos(i);
            n.pose[2] = i == 0 ? 0.0 : 0.03 * std::sin(3.0 * i);
            EXPECT_EQ(PRGO_Node_Add(h, &n, PRGO_NODE_SE2), 0);
            void* a = nullptr;
            EXPECT_EQ(PRGO_Node_Get(h, i, PRGO_NODE_SE2, &a), 0);
            nodes.push_back(static_cast<PRGO_NODE_se2*>(a));
        }
        for (int32_t i = 1; i < count; ++i) {
            PRGO_EDGE_se2 e{};
            e.h.id = i;
            e.Z[0] = 1.0;
            e.info[0] = e.info[4] = e.info[8] = 1.0;
            e.node[0] = nodes[i - 1];
            e.node[1] = nodes[i];
            EXPECT_EQ(PRGO_Edge_Add(h, &e, PRGO_EDGE_SE2), 0);
        }
    }
    std::vector<PRGO_NODE_se2> snapshot() const {
        std::vector<PRGO_NODE_se2> v;
        for (const PRGO_NODE_se2* n : nodes) v.push_back(*n);
        return v;
    }
    // The estimates, and with wholeRecord the headers too (a run that fails
    // in its solver may have given the nodes their offsets).
    void expectUnchanged(const std::vector<PRGO_NODE_se2>& before, bool wholeRecord) const {
        ASSERT_EQ(before.size(), nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (wholeRecord) {
                EXPECT_EQ(memcmp(nodes[i], &before[i], sizeof(PRGO_NODE_se2)), 0) << "node " << i;
            } else {
                EXPECT_EQ(memcmp(nodes[i]->pose, before[i].pose, sizeof(before[i].pose)), 0) << "node " << i;
            }
        }
    }
    void expectOptimum() const {
        for (size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_NEAR(nodes[i]->pose[0], static_cast<double>(i), 1e-6) << "node " << i;
            EXPECT_NEAR(nodes[i]->pose[1], 0.0, 1e-6) << "node " << i;
            EXPECT_NEAR(nodes[i]->pose[2], 0.0, 1e-6) << "node " << i;
        }
    }
    // Runs the optimiser: status 0 must come with the optimum, and a run that
    // must not fail must give it; a failing run returns -1201 with the
    // estimates as they were.
    void optimiseToTheOptimumOrFail(bool mustRun) {
        const std::vector<PRGO_NODE_se2> before = snapshot();
        const PR_STATUS st = PRGO_Optimize(h);
        if (st == 0 || mustRun) {
            EXPECT_EQ(st, 0);
            expectOptimum();
        } else {
            EXPECT_EQ(st, PRGO_STS_ERR_SOLVER);
            expectUnchanged(before, false);
        }
    }
};

// The scratch block is planned at PRGO_Init for the solvers the solver mask
// enables, and the run takes its mode from the configuration record, which
// the caller may write (the handle's head is the caller's memory, and
// PRGO_CORE_Init keeps the address of the configuration it was given). A
// mode that no planned solver has is refused with -1201 before any solver
// runs, the nodes as they were; the dense solver (mode 1) had been run in
// the sparse solver's scratch, writing past its end (an ASan report).
TEST(GraphoptHostile2, RunRefusesAModeWhoseScratchWasNotPlanned) {
    for (uint32_t mode : {1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Se2Chain g(40, 40, 1);
        ASSERT_NE(g.h, nullptr);
        const std::vector<PRGO_NODE_se2> before = g.snapshot();
        g.h->config.nMode = mode;
        EXPECT_EQ(PRGO_Optimize(g.h), PRGO_STS_ERR_SOLVER);
        EXPECT_EQ(PRGO_CORE_optimize(g.h->core, g.h->data), PRGO_STS_ERR_SOLVER);
        g.expectUnchanged(before, false);
        // The planned mode runs to the optimum.
        g.h->config.nMode = 0;
        EXPECT_EQ(PRGO_Optimize(g.h), 0);
        g.expectOptimum();
    }
}

// The run's steps are exported with the core and the data block as separate
// arguments. A data block of another handle (or the two blocks swapped) is
// refused with -26 before anything is read or written: the state vector
// and scratch of the core were planned for its own handle's capacities, and
// the gathering of 200 nodes into a core planned for 2 wrote past the
// persistent block (an ASan report).
TEST(GraphoptHostile2, RunStepsRefuseTheDataBlockOfAnotherHandle) {
    Se2Chain big(200, 200, 1), small(2, 2, 1);
    ASSERT_NE(big.h, nullptr);
    ASSERT_NE(small.h, nullptr);
    const std::vector<PRGO_NODE_se2> bigBefore = big.snapshot(), smallBefore = small.snapshot();
    void* bd = big.h->data;
    void* bc = big.h->core;
    void* sd = small.h->data;
    void* sc = small.h->core;
    EXPECT_EQ(PRGO_CORE_Process(bd, sc), PR_STS_ERR_VALUE);
    EXPECT_EQ(PRGO_CORE_Process(sd, bc), PR_STS_ERR_VALUE);
    EXPECT_EQ(PRGO_CORE_Process(sc, sd), PR_STS_ERR_VALUE);  // swapped
    using Step = PR_STATUS (*)(void*, void*);
    for (Step step :
         {Step{PRGO_CORE_get_x}, Step{PRGO_CORE_set_e_offset}, Step{PRGO_CORE_optimize}, Step{PRGO_CORE_set_x}}) {
        EXPECT_EQ(step(sc, bd), PR_STS_ERR_VALUE);
        EXPECT_EQ(step(bc, sd), PR_STS_ERR_VALUE);
        EXPECT_EQ(step(sd, sc), PR_STS_ERR_VALUE);
    }
    big.expectUnchanged(bigBefore, true);
    small.expectUnchanged(smallBefore, true);
    // Each handle's own pair runs to the optimum.
    EXPECT_EQ(PRGO_CORE_Process(bd, bc), 0);
    EXPECT_EQ(PRGO_CORE_Process(sd, sc), 0);
    big.expectOptimum();
    small.expectOptimum();
}

// Records are passed as untyped addresses and copied byte for byte, so a
// record may lie anywhere in the caller's memory: one at an odd address is
// stored like any other. An address inside a stored record (off by 1, 2, 4
// or 8 bytes) is not a stored record: the walk steps and the deletes refuse
// it and change nothing. The header's id and state were read as typed
// fields at those addresses (UBSan: misaligned access).
TEST(GraphoptHostile2, StoresTakeRecordsAnywhereAndRefuseAddressesInsideOne) {
    PairGraph g;
    ASSERT_NE(g.h, nullptr);
    alignas(8) uint8_t buf[512] = {};
    for (int32_t off : {1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "record at offset " << off);
        PRGO_NODE_se2 n{};
        n.h.id = 10 + off;
        n.pose[0] = off;
        memcpy(buf + off, &n, sizeof(n));
        ASSERT_EQ(PRGO_Node_Add(g.h, buf + off, PRGO_NODE_SE2), 0);
        void* a = nullptr;
        ASSERT_EQ(PRGO_Node_Get(g.h, n.h.id, PRGO_NODE_SE2, &a), 0);
        EXPECT_EQ(memcmp(a, &n, sizeof(n)), 0);
        ASSERT_EQ(PRGO_Node_Del(g.h, n.h.id, PRGO_NODE_SE2), 0);
        PRGO_EDGE_se2 e{};
        e.h.id = 10 + off;
        e.h.state = -1;
        e.node[0] = g.node(1);
        e.node[1] = g.node(2);
        memcpy(buf + off, &e, sizeof(e));
        ASSERT_EQ(PRGO_Edge_Add(g.h, buf + off, PRGO_EDGE_SE2), 0);
        ASSERT_EQ(PRGO_Edge_Get(g.h, e.h.id, PRGO_EDGE_SE2, &a), 0);
        EXPECT_EQ(memcmp(a, &e, sizeof(e)), 0);
        ASSERT_EQ(PRGO_Edge_Del(g.h, e.h.id, PRGO_EDGE_SE2), 0);
    }
    void* data = g.h->data;
    uint8_t* node = reinterpret_cast<uint8_t*>(g.node(1));
    void* edgeRec = nullptr;
    ASSERT_EQ(PRGO_Edge_Get(g.h, 1, PRGO_EDGE_SE2, &edgeRec), 0);
    uint8_t* edge = static_cast<uint8_t*>(edgeRec);
    const auto refused = [](PR_STATUS s) { return s == PR_STS_ERR_FAIL || s == PR_STS_ERR_VALUE; };
    for (int k : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << "address off by " << k);
        void* a = node + k;
        EXPECT_TRUE(refused(PRGO_DATA_Node_Nxt(data, PRGO_NODE_SE2, &a)));
        EXPECT_EQ(a, node + k);
        EXPECT_TRUE(refused(PRGO_DATA_Node_Lst(data, PRGO_NODE_SE2, &a)));
        EXPECT_EQ(a, node + k);
        EXPECT_TRUE(refused(PRGO_DATA_Node_Del(data, node + k, PRGO_NODE_SE2)));
        a = edge + k;
        EXPECT_TRUE(refused(PRGO_DATA_Edge_Nxt(data, PRGO_EDGE_SE2, &a)));
        EXPECT_TRUE(refused(PRGO_DATA_Edge_Lst(data, PRGO_EDGE_SE2, &a)));
        EXPECT_EQ(a, edge + k);
        EXPECT_TRUE(refused(PRGO_DATA_Edge_Del(data, edge + k, PRGO_EDGE_SE2)));
    }
    uint32_t count = 0;
    ASSERT_EQ(PRGO_DATA_Node_Num(data, PRGO_NODE_SE2, &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(PRGO_DATA_Edge_Num(data, PRGO_EDGE_SE2, &count), 0);
    EXPECT_EQ(count, 1u);
}

// One store's functions, so that the node and the edge stores run through
// the same checks.
struct StoreApi {
    const char* name;
    uint32_t type, typeCount;
    size_t recSize;
    PR_STATUS (*add)(void*, const void*, uint32_t);
    PR_STATUS (*del)(void*, void*, uint32_t);
    PR_STATUS (*get)(void*, int32_t, uint32_t, void**);
    PR_STATUS (*ofs)(void*, int32_t, uint32_t, void**);
    PR_STATUS (*beg)(void*, uint32_t, void**);
    PR_STATUS (*end)(void*, uint32_t, void**);
    PR_STATUS (*nxt)(void*, uint32_t, void**);
    PR_STATUS (*lst)(void*, uint32_t, void**);
    PR_STATUS (*num)(void*, uint32_t, uint32_t*);
    PR_STATUS (*isFull)(void*, uint32_t, uint8_t*);
    PR_STATUS (*isEmpty)(void*, uint32_t, uint8_t*);
};

// The stores against a model of their walk: records in the order they were
// added, a delete moving the last record of the walk into the deleted one's
// place, addresses that never move, freed slots taken again last freed
// first. After every step the forward walk, the backward walk, every
// position, the count and the full and empty flags must match the model;
// positions outside 0..count-1, the addresses of deleted records and a
// second delete are refused and change nothing.
TEST(GraphoptHostile2, StoreWalksFollowAModelThroughDeletesAndReuse) {
    const StoreApi apis[] = {
        {"node store", PRGO_NODE_SE2, PRGO_NODE_TYPES, sizeof(PRGO_NODE_se2), PRGO_DATA_Node_Add, PRGO_DATA_Node_Del,
         PRGO_DATA_Node_Get, PRGO_DATA_Node_Ofs, PRGO_DATA_Node_Beg, PRGO_DATA_Node_End, PRGO_DATA_Node_Nxt,
         PRGO_DATA_Node_Lst, PRGO_DATA_Node_Num, PRGO_DATA_Node_IsFull, PRGO_DATA_Node_IsEmpty},
        {"edge store", PRGO_EDGE_SE2, PRGO_EDGE_TYPES, sizeof(PRGO_EDGE_se2), PRGO_DATA_Edge_Add, PRGO_DATA_Edge_Del,
         PRGO_DATA_Edge_Get, PRGO_DATA_Edge_Ofs, PRGO_DATA_Edge_Beg, PRGO_DATA_Edge_End, PRGO_DATA_Edge_Nxt,
         PRGO_DATA_Edge_Lst, PRGO_DATA_Edge_Num, PRGO_DATA_Edge_IsFull, PRGO_DATA_Edge_IsEmpty},
    };
    constexpr uint32_t kCap = 5;
    // Positive ids add, negative ids delete: first, last, middle, reuse,
    // filling again, down to the only record and past it.
    const int32_t steps[] = {1, 2, 3, 4, 5, -1, -4, -3, 6, 7, 8, -5, -2, -6, -7, -8, 9, -9, 10};
    for (const StoreApi& api : apis) {
        SCOPED_TRACE(api.name);
        Se2Chain g(kCap, 0, 1);
        ASSERT_NE(g.h, nullptr);
        void* data = g.h->data;
        std::vector<int32_t> model;
        std::vector<void*> freed;
        std::vector<std::pair<int32_t, void*>> gone;  // deleted ids and their addresses
        std::vector<uint8_t> rec(api.recSize, 0);
        for (int32_t step : steps) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            if (step > 0) {
                memcpy(rec.data(), &step, sizeof(step));
                ASSERT_EQ(api.add(data, rec.data(), api.type), 0);
                void* a = nullptr;
                ASSERT_EQ(api.get(data, step, api.type, &a), 0);
                if (!freed.empty()) {
                    EXPECT_EQ(a, freed.back());
                    freed.pop_back();
                }
                model.push_back(step);
            } else {
                void* a = nullptr;
                ASSERT_EQ(api.get(data, -step, api.type, &a), 0);
                ASSERT_EQ(api.del(data, a, api.type), 0);
                EXPECT_EQ(api.del(data, a, api.type), PR_STS_ERR_VALUE);  // twice
                auto at = std::find(model.begin(), model.end(), -step);
                ASSERT_NE(at, model.end());
                *at = model.back();
                model.pop_back();
                freed.push_back(a);
                gone.emplace_back(-step, a);
            }
            uint32_t count = 99;
            uint8_t full = 9, empty = 9;
            ASSERT_EQ(api.num(data, api.type, &count), 0);
            ASSERT_EQ(api.isFull(data, api.type, &full), 0);
            ASSERT_EQ(api.isEmpty(data, api.type, &empty), 0);
            EXPECT_EQ(count, model.size());
            EXPECT_EQ(full, model.size() == kCap ? 1 : 0);
            EXPECT_EQ(empty, model.empty() ? 1 : 0);
            std::vector<int32_t> fwd, bwd;
            void* a = reinterpret_cast<void*>(1);
            ASSERT_EQ(api.beg(data, api.type, &a), 0);
            while (a && fwd.size() <= kCap) {
                fwd.push_back(*static_cast<int32_t*>(a));
                ASSERT_EQ(api.nxt(data, api.type, &a), 0);
            }
            a = reinterpret_cast<void*>(1);
            ASSERT_EQ(api.end(data, api.type, &a), 0);
            while (a && bwd.size() <= kCap) {
                bwd.push_back(*static_cast<int32_t*>(a));
                ASSERT_EQ(api.lst(data, api.type, &a), 0);
            }
            EXPECT_EQ(fwd, model);
            EXPECT_EQ(bwd, std::vector<int32_t>(model.rbegin(), model.rend()));
            for (int32_t pos = -1; pos <= static_cast<int32_t>(model.size()); ++pos) {
                void* r = &count;
                const bool inside = pos >= 0 && pos < static_cast<int32_t>(model.size());
                ASSERT_EQ(api.ofs(data, pos, api.type, &r), inside ? 0 : PR_STS_ERR_VALUE) << "position " << pos;
                if (inside) {
                    EXPECT_EQ(*static_cast<int32_t*>(r), model[pos]);
                } else {
                    EXPECT_EQ(r, &count);
                }
            }
            // The addresses of deleted records are no stored records.
            for (const auto& [id, addr] : gone) {
                if (std::find(model.begin(), model.end(), id) != model.end()) continue;
                void* p = addr;
                if (*static_cast<int32_t*>(addr) != id) continue;  // the slot holds another record now
                EXPECT_EQ(api.nxt(data, api.type, &p), PR_STS_ERR_VALUE);
                EXPECT_EQ(api.lst(data, api.type, &p), PR_STS_ERR_VALUE);
                EXPECT_EQ(p, addr);
            }
        }
        // Type numbers past the range, a null block or out.
        void* a = nullptr;
        uint8_t f = 9;
        const uint32_t past = api.typeCount;
        EXPECT_EQ(api.end(data, past, &a), PR_STS_ERR_VALUE);
        EXPECT_EQ(api.ofs(data, 0, past, &a), PR_STS_ERR_VALUE);
        EXPECT_EQ(api.isFull(data, past, &f), PR_STS_ERR_VALUE);
        EXPECT_EQ(api.isEmpty(data, 0xFFFFFFFFu, &f), PR_STS_ERR_VALUE);
        EXPECT_EQ(api.end(nullptr, api.type, &a), PR_STS_ERR_NULL);
        EXPECT_EQ(api.isFull(data, api.type, nullptr), PR_STS_ERR_NULL);
        EXPECT_EQ(api.isEmpty(data, api.type, nullptr), PR_STS_ERR_NULL);
        EXPECT_EQ(api.ofs(data, 0, api.type, nullptr), PR_STS_ERR_NULL);
        EXPECT_EQ(api.del(data, nullptr, api.type), PR_STS_ERR_NULL);
        a = nullptr;
        EXPECT_EQ(api.lst(data, api.type, &a), PR_STS_ERR_NULL);
        EXPECT_EQ(f, 9);
        // A store of capacity 0 (se3) is full and empty at once.
        const uint32_t zero = 0;
        uint8_t e = 9;
        a = &f;
        ASSERT_EQ(api.isFull(data, zero, &f), 0);
        ASSERT_EQ(api.isEmpty(data, zero, &e), 0);
        EXPECT_EQ(f, 1);
        EXPECT_EQ(e, 1);
        ASSERT_EQ(api.end(data, zero, &a), 0);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(api.ofs(data, 0, zero, &a), PR_STS_ERR_VALUE);
    }
}

// The edge check reads the edge's state alone (0 active, anything else
// excluded); the two size callbacks of scratch-free callbacks report 0.
TEST(GraphoptHostile2, EdgeCheckAndScratchFreeSizeCallbacks) {
    PairGraph g;
    ASSERT_NE(g.h, nullptr);
    void* edge = nullptr;
    ASSERT_EQ(PRGO_Edge_Get(g.h, 1, PRGO_EDGE_SE2, &edge), 0);
    const PRGO_EDGE_INFO* ei = &g.h->edgeInfo[PRGO_EDGE_SE2];
    g.node(1)->h.state = -1;  // the nodes' states are not consulted
    for (int32_t state : {0, -1, 1, 2, INT32_MIN, INT32_MAX}) {
        ASSERT_EQ(ei->set_state(edge, state), 0);
        uint8_t valid = 9;
        EXPECT_EQ(CORE_check_edge_valid(edge, ei, g.h->nodeInfo, &valid), 0);
        EXPECT_EQ(valid, state == 0 ? 1 : 0) << "state " << state;
        EXPECT_EQ(CORE_check_edge_valid(edge, ei, nullptr, &valid), 0);
    }
    uint8_t valid = 9;
    EXPECT_EQ(CORE_check_edge_valid(nullptr, ei, g.h->nodeInfo, &valid), PR_STS_ERR_NULL);
    EXPECT_EQ(CORE_check_edge_valid(edge, nullptr, g.h->nodeInfo, &valid), PR_STS_ERR_NULL);
    EXPECT_EQ(CORE_check_edge_valid(edge, ei, g.h->nodeInfo, nullptr), PR_STS_ERR_NULL);
    EXPECT_EQ(valid, 9);
    PRGO_CORE_CB_CTX ctx{g.h->data, g.h->nodeInfo, g.h->edgeInfo};
    uint64_t size = 77;
    EXPECT_EQ(CORE_null_bufsize(&ctx, &size), 0);
    EXPECT_EQ(size, 0u);
    size = 77;
    EXPECT_EQ(PRGO_CORE_stp_bufsize(&ctx, &size), 0);
    EXPECT_EQ(size, 0u);
    size = 77;
    EXPECT_EQ(CORE_null_bufsize(&ctx, nullptr), PR_STS_ERR_NULL);
    EXPECT_EQ(PRGO_CORE_stp_bufsize(nullptr, &size), PR_STS_ERR_NULL);
    EXPECT_EQ(PRGO_CORE_stp_bufsize(&ctx, nullptr), PR_STS_ERR_NULL);
    EXPECT_EQ(size, 77u);
}
}  // namespace

// The damping and the stop thresholds of a run come from the caller's
// configuration. A run returns 0 only with the optimum; otherwise it fails
// with -1201 and the estimates as they were. Before: with a negative
// initial damping the dense forms (modes 1 and 4) and the
// conjugate-gradient form (mode 2) rejected every step of the indefinite
// system and stopped at the start with status 0; the conjugate-gradient
// form took a failed solve (a damping that is NaN or infinite, from the
// initial lambda, a factor of 0 or a NaN or infinite floor) as a zero step
// and stopped as converged, status 0 at the start or after one step; and a
// NaN stop threshold ended every run in every mode after one iteration
// with status 0. The extremes that keep their meaning (lambda 0 with no
// floor, a negative floor, a factor of 1, negative stop thresholds, a
// denormal lambda) reach the optimum in every mode.
TEST(GraphoptHostile2, RunReturnsTheOptimumOrFailsWithDampingAndStopsAtTheirEnds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double init, factor, minLambda, stepStop, costStop;
        bool mustRun;  // a configuration every mode must run to the optimum
    };
    const Case cases[] = {
        {"initial lambda NaN", nan, 10.0, 0.0, 0.0, 0.0, false},
        {"initial lambda -1", -1.0, 10.0, 0.0, 0.0, 0.0, false},
        {"initial lambda -1e-3", -1e-3, 10.0, 0.0, 0.0, 0.0, false},
        {"initial lambda -1, stops 1e-12", -1.0, 10.0, 0.0, 1e-12, 1e-12, false},
        {"initial lambda -100, stops 1e-12", -100.0, 10.0, 0.0, 1e-12, 1e-12, false},
        {"initial lambda 100, factor -10, stops 1e-12", 100.0, -10.0, 0.0, 1e-12, 1e-12, false},
        {"initial lambda inf", inf, 10.0, 0.0, 0.0, 0.0, false},
        {"factor NaN", 1e-3, nan, 0.0, 0.0, 0.0, false},
        {"factor 0", 1e-3, 0.0, 0.0, 0.0, 0.0, false},
        {"factor -1", 1e-3, -1.0, 0.0, 0.0, 0.0, false},
        {"factor -10", 1e-3, -10.0, 0.0, 0.0, 0.0, false},
        {"factor inf", 1e-3, inf, 0.0, 0.0, 0.0, false},
        {"minimum lambda NaN", 1e-3, 10.0, nan, 0.0, 0.0, false},
        {"minimum lambda inf", 1e-3, 10.0, inf, 0.0, 0.0, false},
        {"step stop NaN", 1e-3, 10.0, 0.0, nan, 0.0, false},
        {"cost stop NaN", 1e-3, 10.0, 0.0, 0.0, nan, false},
        {"lambda 0 without a floor", 0.0, 10.0, 0.0, 0.0, 0.0, true},
        {"negative floor", 1e-3, 10.0, -1.0, 0.0, 0.0, true},
        {"factor 1", 1e-3, 1.0, 0.0, 0.0, 0.0, true},
        {"negative stops", 1e-3, 10.0, 1e-12, -1.0, -1.0, true},
        {"denormal lambda", 4.9e-324, 10.0, 0.0, 0.0, 0.0, true},
    };
    for (const Case& c : cases)
        for (uint32_t mode = 0; mode < 5; ++mode) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            Se2Chain g(8, 8, 31);
            ASSERT_NE(g.h, nullptr);
            g.h->config.nMode = mode;
            g.h->config.fInitLambda = c.init;
            g.h->config.fLambdaFactor = c.factor;
            g.h->config.fMinLambda = c.minLambda;
            g.h->config.fStepStop = c.stepStop;
            g.h->config.fCostStop = c.costStop;
            g.optimiseToTheOptimumOrFail(c.mustRun);
        }
    // Information matrices scaled (one of them made asymmetric): any
    // invertible one has the same optimum. Negative definite ones must reach
    // it in every mode; under large scales the conjugate-gradient curvature
    // overflows (it took its failed solve as convergence, status 0 at the
    // start), and from 1e154 on every mode fails.
    struct Scale {
        double scale;
        bool mustRun;
    };
    for (const Scale& c :
         {Scale{-1.0, true}, Scale{-1e3, true}, Scale{1e100, false}, Scale{1e150, false}, Scale{1e200, false}})
        for (uint32_t mode = 0; mode < 5; ++mode) {
            SCOPED_TRACE(testing::Message() << "information times " << c.scale << ", mode " << mode);
            Se2Chain g(8, 8, 31);
            ASSERT_NE(g.h, nullptr);
            g.h->config.nMode = mode;
            for (int32_t id = 1; id < 8; ++id) {
                void* e = nullptr;
                ASSERT_EQ(PRGO_Edge_Get(g.h, id, PRGO_EDGE_SE2, &e), 0);
                double* info = static_cast<PRGO_EDGE_se2*>(e)->info;
                for (int i = 0; i < 9; ++i) info[i] *= c.scale;
                if (id == 3) info[1] = 0.5 * c.scale;
            }
            g.optimiseToTheOptimumOrFail(c.mustRun);
        }
}
