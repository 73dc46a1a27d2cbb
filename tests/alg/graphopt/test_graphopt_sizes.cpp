// Size functions of the solvers and of the graph optimiser at the edge of
// 64 bits: the largest figure that fits is reported exactly with status 0,
// one byte more fails with the overflow status (-22) instead of wrapping to a
// small figure; capacity estimates saturate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "prgo.h"
#include "prmt_lm.h"

namespace {

constexpr uint64_t kMax = UINT64_MAX;
constexpr PR_STATUS kOverflow = -22;

PR_STATUS sizeFromCtx(void* ctx, uint64_t* size) {
    *size = *static_cast<uint64_t*>(ctx);
    return 0;
}

// One LM size function with all three callbacks reporting *ctx bytes.
using LmSize = std::function<PR_STATUS(uint64_t* ctx, uint64_t* out)>;

struct LmCase {
    const char* name;
    LmSize size;
    bool rounded;  // the callbacks' share is rounded up to 128
};

std::vector<LmCase> lmCases() {
    const PRMT_LM_SIZE_FUNC f = sizeFromCtx;
    return {
        {"sparse", [f](uint64_t* c, uint64_t* o) { return PRMT_LM_BufferSize_f64(2, 3, 4, 4, c, f, f, f, o); }, true},
        {"dense", [f](uint64_t* c, uint64_t* o) { return PRMT_LM_HBLK_BufferSize_f64(2, 3, 4, 4, c, f, f, f, o); },
         true},
        {"cg", [f](uint64_t* c, uint64_t* o) { return PRMT_LM_CG_BufferSize_f64(2, 3, 4, c, f, f, f, o); }, true},
        {"hmsp", [f](uint64_t* c, uint64_t* o) { return PRMT_LM_HMSP_BufferSize_f64(2, 4, c, f, f, f, o); }, true},
        {"jacnum", [f](uint64_t* c, uint64_t* o) { return PRMT_JacNum_BufferSize_f64(2, 3, c, f, f, o); }, false},
    };
}

TEST(GraphoptSizes, SolverSizesAtTheEdgeOfCallbackSizes) {
    for (const LmCase& c : lmCases()) {
        SCOPED_TRACE(c.name);
        // A callback size of 2^40 outweighs every other scratch term: the rest
        // of the figure is the fixed part.
        uint64_t cb = uint64_t{1} << 40, out = 0;
        ASSERT_EQ(c.size(&cb, &out), 0);
        const uint64_t fixed = out - cb;
        ASSERT_LT(fixed, uint64_t{1} << 20);
        // The largest callback size whose figure fits.
        const uint64_t room = kMax - fixed;
        const uint64_t largest = c.rounded ? room & ~uint64_t{127} : room;
        cb = largest;
        out = 0;
        EXPECT_EQ(c.size(&cb, &out), 0);
        EXPECT_EQ(out, fixed + largest);
        // One byte more, the figure of the issue (2^64 - 6) and the largest
        // value all overflow.
        for (uint64_t bad : {largest + 1, kMax - 5, kMax}) {
            cb = bad;
            out = 12345;
            EXPECT_EQ(c.size(&cb, &out), kOverflow) << bad;
            EXPECT_EQ(out, 12345u) << "nothing written on overflow";
        }
    }
}

// A registry with one node type (type 0, dimension nodeDim) and one edge type
// (type 0, one slot of node type 0, dimension edgeDim), nothing else
// registered.
struct Registry {
    PRGO_NODE_INFO nodes[PRGO_NODE_TYPES];
    PRGO_EDGE_INFO edges[PRGO_EDGE_TYPES];
    PRGO_CORE_CB_CTX ctx;
    Registry(uint32_t nodeDim, uint32_t edgeDim) {
        memset(nodes, 0, sizeof(nodes));
        memset(edges, 0, sizeof(edges));
        nodes[0].registered = 1;
        nodes[0].dim = nodeDim;
        nodes[0].recSize = 112;
        nodes[0].nCapacity = 1;
        edges[0].registered = 1;
        edges[0].dim = edgeDim;
        edges[0].recSize = 464;
        edges[0].nCapacity = 1;
        edges[0].nNodes = 1;
        edges[0].nodeTypes[0] = 0;
        ctx = {nullptr, nodes, edges};
    }
};

TEST(GraphoptSizes, CallbackSizesAtTheEdge) {
    // Jacobian scratch X (E + 1) with X = 8 n = 2^32: E + 1 may reach
    // floor((2^64 - 1) / 2^32) = 2^32 - 1, so E = 2^32 - 128 (edge dimension
    // 2^29 - 16) fits and the next multiple of 128 does not.
    uint64_t size = 0;
    Registry fits(1u << 29, (1u << 29) - 16);
    ASSERT_EQ(PRGO_CORE_jac_bufsize(&fits.ctx, &size), 0);
    EXPECT_EQ(size, (uint64_t{1} << 32) * ((uint64_t{1} << 32) - 127));
    Registry over(1u << 29, (1u << 29) - 15);
    size = 7;
    EXPECT_EQ(PRGO_CORE_jac_bufsize(&over.ctx, &size), kOverflow);
    EXPECT_EQ(size, 7u);
    // X^2 alone passes 2^64 once X passes 2^32: every layout with an n x n
    // block overflows, the residual one (X + E) does not.
    Registry wide((1u << 29) + 16, 1);
    const std::pair<const char*, PR_STATUS (*)(void*, uint64_t*)> squares[] = {
        {"hes", PRGO_CORE_hes_bufsize},
        {"hes_num", PRGO_CORE_hes_num_bufsize},
        {"hmsp_hes", PRGO_CORE_hmsp_hes_bufsize}};
    for (const auto& [name, f] : squares) EXPECT_EQ(f(&wide.ctx, &size), kOverflow) << name;
    EXPECT_EQ(PRGO_CORE_res_bufsize(&wide.ctx, &size), 0);
    EXPECT_EQ(size, 8ull * ((1u << 29) + 16) + 128);
    Registry small(6, 6);
    ASSERT_EQ(PRGO_CORE_hes_num_bufsize(&small.ctx, &size), 0);
    EXPECT_EQ(size, 128u * (128 + 128 + 4) + 2 * 128);
}

TEST(GraphoptSizes, EstimatesSaturate) {
    Registry r(0xFFFFFFFFu, 1);
    for (auto& n : r.nodes) {
        n = r.nodes[0];
        n.nCapacity = INT32_MAX;
    }
    // Ten types of (2^32 - 1) (2^31 - 1) values pass 2^64.
    EXPECT_EQ(CORE_estimate_dim_x(r.nodes), kMax);
    EXPECT_EQ(CORE_estimate_nnz_H(r.nodes, r.edges), kMax);
    // Four slots of dimension 2^32 - 1: n^2 passes 2^64.
    Registry e(0xFFFFFFFFu, 0xFFFFFFFFu);
    e.edges[0].nNodes = 4;
    EXPECT_EQ(CORE_estimate_nnz_J(e.nodes, e.edges), kMax);
    e.nodes[0].registered = 0;
    EXPECT_EQ(CORE_estimate_nnz_H(e.nodes, e.edges), kMax);
    for (auto& t : e.edges) {
        t = e.edges[0];
        t.nCapacity = INT32_MAX;
    }
    EXPECT_EQ(CORE_estimate_dim_e(e.edges), kMax);
    // Within range the figures are exact: one node of 6 values; an edge of
    // dimension 6 over two slots of 6 (n = 12) has 12 x 6 Jacobian entries
    // and 144 - 2 x 36 Hessian entries off its nodes' diagonal blocks.
    Registry ok(6, 6);
    ok.edges[0].nNodes = 2;
    ok.edges[0].nodeTypes[1] = 0;
    EXPECT_EQ(CORE_estimate_dim_x(ok.nodes), 6u);
    EXPECT_EQ(CORE_estimate_nnz_J(ok.nodes, ok.edges), 72u);
    EXPECT_EQ(CORE_estimate_nnz_H(ok.nodes, ok.edges), 36u + 144 - 72);
}

// A real registry (from a handle), so that the record sizes can be pushed to
// the edge one at a time.
struct RealRegistry {
    std::vector<uint8_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    PRGO_SPEC spec;
    RealRegistry() {
        memset(&spec, 0, sizeof(spec));
        spec.node[PRGO_NODE_STP] = {1, 1, 0};
        spec.edge[PRGO_EDGE_TZO] = {1, 1, 0};
        spec.node[PRGO_NODE_SE3] = {1, 1, 0};
        spec.nSolverMask = 1;
        uint64_t p = 0, s = 0;
        EXPECT_EQ(PRGO_BufferSize(&spec, &p, &s), 0);
        persist.assign(p, 0);
        scratch.assign(s, 0);
        PRGO_CFG c;
        memset(&c, 0, sizeof(c));
        EXPECT_EQ(PRGO_Init(&spec, &c, persist.data(), scratch.data(), &h), 0);
    }
};

TEST(GraphoptSizes, StoreFileAndCoreSizesAtTheEdgeOfRecordSizes) {
    RealRegistry r;
    PRGO_NODE_INFO nodes[PRGO_NODE_TYPES];
    PRGO_EDGE_INFO edges[PRGO_EDGE_TYPES];
    memcpy(nodes, r.h->nodeInfo, sizeof(nodes));
    memcpy(edges, r.h->edgeInfo, sizeof(edges));
    PRGO_NODE_INFO& stp = nodes[PRGO_NODE_STP];
    uint64_t a = 0, b = 0;

    // File scratch: r(8 nd) + r(8 ed) + r(8 ed^2) + r(largest record). With
    // the largest node dimension 9 (cam) and edge dimension 6 (se3) the
    // first three give 128 + 128 + 384.
    uint64_t io = 0;
    ASSERT_EQ(PRGO_IO_BufferSize(nodes, edges, &io), 0);
    const uint64_t ioFixed = io - 512;  // se3 edge records of 464 bytes round to 512
    stp.recSize = (kMax - ioFixed) & ~uint64_t{127};
    ASSERT_EQ(PRGO_IO_BufferSize(nodes, edges, &io), 0);
    EXPECT_EQ(io, ioFixed + stp.recSize);
    stp.recSize += 1;
    EXPECT_EQ(PRGO_IO_BufferSize(nodes, edges, &io), kOverflow);

    // Data block: 256 + the stores rounded to 128; the stp store of capacity
    // 1 and ids 0..1 takes 64 + 8 + 12 + the record size.
    memcpy(nodes, r.h->nodeInfo, sizeof(nodes));
    ASSERT_EQ(PRGO_DATA_BufferSize(nodes, edges, &a, &b), 0);
    const uint64_t dataFixed = a - 128;  // the stp store: 84 + 24 bytes round to 128
    stp.recSize = ((kMax - dataFixed) & ~uint64_t{127}) - 84;
    ASSERT_EQ(PRGO_DATA_BufferSize(nodes, edges, &a, &b), 0);
    EXPECT_EQ(a, kMax - 127);
    stp.recSize += 1;
    EXPECT_EQ(PRGO_DATA_BufferSize(nodes, edges, &a, &b), kOverflow);

    // Core block: 128 + r(dimension x capacity x record size) per node type.
    memcpy(nodes, r.h->nodeInfo, sizeof(nodes));
    ASSERT_EQ(PRGO_CORE_BufferSize(nodes, edges, &r.spec, &a, &b), 0);
    const uint64_t coreFixed = a - 128;  // the stp area: 24 bytes round to 128
    stp.recSize = (kMax - coreFixed) & ~uint64_t{127};
    ASSERT_EQ(PRGO_CORE_BufferSize(nodes, edges, &r.spec, &a, &b), 0);
    EXPECT_EQ(a, coreFixed + stp.recSize);
    stp.recSize += 1;
    EXPECT_EQ(PRGO_CORE_BufferSize(nodes, edges, &r.spec, &a, &b), kOverflow);
}

}  // namespace
