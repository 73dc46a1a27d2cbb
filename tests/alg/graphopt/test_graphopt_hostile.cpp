// Careless and hostile callers of the containers and the sparse-record tools:
// blocks off their alignment and block positions whose sums pass the 32-bit
// range. Each refused call must leave its memory and its record as they were.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "prds_container.h"
#include "prgo.h"
#include "prgo_test_util.h"
#include "prmt_lm.h"
#include "prmt_msp.h"
#include "qx_test_image.h"

namespace {

uint8_t cmpI32(const void* nodeKey, const void* key) {
    int32_t a = 0, b = 0;
    memcpy(&a, nodeKey, 4);
    memcpy(&b, key, 4);
    return a > b ? 1 : (a < b ? 255 : 0);
}

bool allBytes(const uint8_t* p, uint64_t n, uint8_t v) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// A block one byte off an 8-byte boundary is refused with -21 before a head
// is written (the heads hold pointers and 64-bit fields); the same block on
// its boundary is accepted.
TEST(GraphoptHostile, ContainerInitRefusesBlockOffItsAlignment) {
    for (size_t offset : {size_t{1}, size_t{4}, size_t{0}}) {
        SCOPED_TRACE(offset);
        const PR_STATUS want = offset % 8 == 0 ? 0 : PR_STS_ERR_NULL;
        uint64_t size = 0;
        ASSERT_EQ(PRDS_MAP_S32_BufferSize(-3, 5, 4, 12, &size), 0);
        {
            qxtest::Scratch mem(size, offset);
            memset(mem.data(), 0xA5, size);
            PRDS_MAP_S32* map = nullptr;
            EXPECT_EQ(PRDS_MAP_S32_Init(-3, 5, 4, 12, mem.data(), &map), want);
            if (want != 0) {
                EXPECT_EQ(map, nullptr);
                EXPECT_TRUE(allBytes(mem.data(), size, 0xA5));
            }
        }
        ASSERT_EQ(PRDS_VECTOR_BufferSize(5, 12, &size), 0);
        {
            qxtest::Scratch mem(size, offset);
            memset(mem.data(), 0xA5, size);
            PRDS_VECTOR* vec = nullptr;
            EXPECT_EQ(PRDS_VECTOR_Init(5, 12, mem.data(), &vec), want);
            if (want != 0) {
                EXPECT_EQ(vec, nullptr);
                EXPECT_TRUE(allBytes(mem.data(), size, 0xA5));
            }
        }
        ASSERT_EQ(PRDS_RBTREE_BufferSize(6, 4, 3, &size), 0);
        {
            qxtest::Scratch mem(size, offset);
            memset(mem.data(), 0xA5, size);
            PRDS_RBTREE* tree = nullptr;
            EXPECT_EQ(PRDS_RBTREE_Init(6, 4, 3, cmpI32, nullptr, nullptr, mem.data(), &tree), want);
            if (want != 0) {
                EXPECT_EQ(tree, nullptr);
                EXPECT_TRUE(allBytes(mem.data(), size, 0xA5));
            }
        }
    }
}

// A record is not placed in memory off 8 bytes (its head holds pointers):
// null, the size still reported, the memory untouched.
TEST(GraphoptHostile, MspAllocBufRefusesMemoryOffItsAlignment) {
    const uint64_t size = PRMT_MSP_BufSize_f64(3, 4, 5);
    ASSERT_GT(size, 0u);
    for (size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
        SCOPED_TRACE(offset);
        qxtest::Scratch mem(size, offset);
        memset(mem.data(), 0x5A, size);
        uint64_t reported = 0;
        EXPECT_EQ(PRMT_MSP_AllocBuf_f64(3, 4, 5, mem.data(), &reported), nullptr);
        EXPECT_EQ(reported, size);
        EXPECT_TRUE(allBytes(mem.data(), size, 0x5A));
    }
    qxtest::Scratch mem(size, 8);
    uint64_t reported = 0;
    PRMT_MSP_F64* t = PRMT_MSP_AllocBuf_f64(3, 4, 5, mem.data(), &reported);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nCount, 0);
    EXPECT_EQ(reported, size);
}

// AddBlk does not check positions against the matrix, but a nonzero whose
// row or column (first + offset) passes the 32-bit range cannot be stored:
// the call is refused with -1 and appends nothing. Positions up to the
// largest int32 and zeros beyond it stay accepted as before.
TEST(GraphoptHostile, MspAddBlkRefusesPositionsPastInt32) {
    struct Case {
        const char* name;
        int32_t r0, c0;
        double block[4];  // 2 x 2
        PR_STATUS want;
        int32_t appended;
    };
    const Case cases[] = {
        {"row past int32", INT32_MAX, 0, {1, 2, 3, 4}, PR_STS_ERR_FAIL, 0},
        {"column past int32", 0, INT32_MAX, {1, 2, 3, 4}, PR_STS_ERR_FAIL, 0},
        {"both past int32", INT32_MAX, INT32_MAX, {0, 0, 0, 4}, PR_STS_ERR_FAIL, 0},
        {"last row is zero", INT32_MAX, 0, {1, 2, 0, 0}, 0, 2},
        {"last column is zero", 0, INT32_MAX - 0, {1, 0, 3, 0}, 0, 2},
        {"ends at int32 max", INT32_MAX - 1, INT32_MAX - 1, {1, 2, 3, 4}, 0, 4},
        {"negative start", -5, -7, {1, 2, 3, 4}, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t size = PRMT_MSP_BufSize_f64(3, 3, 8);
        qxtest::Scratch mem(size);
        PRMT_MSP_F64* t = PRMT_MSP_AllocBuf_f64(3, 3, 8, mem.data(), nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(PRMT_MSP_AddEle_tpl_f64(t, 1, 2, 9.0), 0);
        EXPECT_EQ(PRMT_MSP_AddBlk_tpl_f64(t, 3, 3, c.block, 2, 2, c.r0, c.c0), c.want);
        EXPECT_EQ(t->nCount, 1 + c.appended);
        EXPECT_EQ(t->pRow[0], 1);
        EXPECT_EQ(t->pCol[0], 2);
        EXPECT_EQ(t->pVal[0], 9.0);
        int32_t k = 1;
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t q = 0; q < 2; ++q) {
                if (c.want != 0 || c.block[2 * r + q] == 0.0) continue;
                ASSERT_LT(k, t->nCount);
                EXPECT_EQ(t->pRow[k], static_cast<int32_t>(static_cast<int64_t>(c.r0) + r));
                EXPECT_EQ(t->pCol[k], static_cast<int32_t>(static_cast<int64_t>(c.c0) + q));
                EXPECT_EQ(t->pVal[k], c.block[2 * r + q]);
                ++k;
            }
    }
}

std::vector<int32_t> treeKeys(const PRDS_RBTREE* t) {
    std::vector<int32_t> keys;
    for (PRDS_RBTREE_NODE* n = PRDS_RBTREE_Successor(t, t->nil); n && n != t->nil; n = PRDS_RBTREE_Successor(t, n)) {
        int32_t k = 0;
        memcpy(&k, n->key, 4);
        keys.push_back(k);
        if (keys.size() > 64) break;
    }
    return keys;
}

// NodeDelete of a pool node that is not in the tree (never used, or deleted
// already) is refused with -26 and leaves the tree as it was, and a walk does
// not start from such a node (null); before, a never-used node was walked
// through its uninitialised links and a second deletion reported success.
// The freed nodes are reused by later inserts.
TEST(GraphoptHostile, TreeNodeDeleteRefusesNodesNotInTheTree) {
    const int32_t cap = 6;
    uint64_t size = 0;
    ASSERT_EQ(PRDS_RBTREE_BufferSize(cap, 4, 8, &size), 0);
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(fill));
        qxtest::Scratch mem(size);
        memset(mem.data(), fill, size);
        PRDS_RBTREE* t = nullptr;
        ASSERT_EQ(PRDS_RBTREE_Init(cap, 4, 8, cmpI32, nullptr, nullptr, mem.data(), &t), 0);
        PRDS_RBTREE_NODE* nodes[4] = {};
        for (int32_t k = 1; k <= 3; ++k) {
            uint8_t inserted = 0;
            ASSERT_EQ(PRDS_RBTREE_Insert(t, &k, &nodes[k], &inserted), 0);
            ASSERT_EQ(inserted, 1);
        }
        // Nodes 4 and 5 of the pool were never used; a walk cannot start
        // from them nor from an address outside the pool.
        EXPECT_EQ(PRDS_RBTREE_Successor(t, t->nil + 5), nullptr);
        EXPECT_EQ(PRDS_RBTREE_Predecessor(t, t->nil + 4), nullptr);
        PRDS_RBTREE_NODE outside{};
        EXPECT_EQ(PRDS_RBTREE_Successor(t, &outside), nullptr);
        EXPECT_EQ(PRDS_RBTREE_Predecessor(t, &outside), nullptr);
        EXPECT_EQ(PRDS_RBTREE_NodeDelete(t, t->nil + 5), PR_STS_ERR_VALUE);
        EXPECT_EQ(PRDS_RBTREE_NodeDelete(t, t->nil + 4), PR_STS_ERR_VALUE);
        EXPECT_EQ(treeKeys(t), (std::vector<int32_t>{1, 2, 3}));
        // A node deleted once is no longer in the tree.
        PRDS_RBTREE_NODE* gone = nodes[3];
        EXPECT_EQ(PRDS_RBTREE_NodeDelete(t, gone), 0);
        EXPECT_EQ(PRDS_RBTREE_NodeDelete(t, gone), PR_STS_ERR_VALUE);
        EXPECT_EQ(PRDS_RBTREE_Successor(t, gone), nullptr);
        EXPECT_EQ(PRDS_RBTREE_Predecessor(t, gone), nullptr);
        EXPECT_EQ(treeKeys(t), (std::vector<int32_t>{1, 2}));
        gone = nodes[2];  // the root, two children: its successor moves into its place
        EXPECT_EQ(PRDS_RBTREE_NodeDelete(t, gone), 0);
        EXPECT_EQ(PRDS_RBTREE_NodeDelete(t, gone), PR_STS_ERR_VALUE);
        EXPECT_EQ(treeKeys(t), (std::vector<int32_t>{1}));
        // The pool refills to capacity - 1 keys, then reports full.
        for (int32_t k = 10; k < 14; ++k) {
            PRDS_RBTREE_NODE* n = nullptr;
            uint8_t inserted = 0;
            ASSERT_EQ(PRDS_RBTREE_Insert(t, &k, &n, &inserted), 0) << k;
            EXPECT_EQ(inserted, 1);
        }
        int32_t k = 20;
        PRDS_RBTREE_NODE* n = nullptr;
        uint8_t inserted = 0;
        EXPECT_EQ(PRDS_RBTREE_Insert(t, &k, &n, &inserted), PRDS_STS_ERR_TREE_FULL);
        EXPECT_EQ(treeKeys(t), (std::vector<int32_t>{1, 10, 11, 12, 13}));
    }
}

// A handle holding two se2 nodes and one se2 edge between them, and copies
// of its registries for a careless caller to spoil (arrays of exactly the
// registry size, so that a read past them is seen).
struct SmallGraph {
    std::vector<uint8_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    std::vector<PRGO_NODE_INFO> nodes;
    std::vector<PRGO_EDGE_INFO> edges;
    SmallGraph() {
        PRGO_SPEC spec;
        PRGO_CFG cfg;
        prgotest::smallGraphSetup(&spec, &cfg);
        uint64_t p = 0, s = 0;
        EXPECT_EQ(PRGO_BufferSize(&spec, &p, &s), 0);
        persist.assign(p + 128, 0);
        scratch.assign(s + 128, 0);
        EXPECT_EQ(PRGO_Init(&spec, &cfg, align(persist), align(scratch), &h), 0);
        for (int32_t id = 1; id <= 2; ++id) {
            PRGO_NODE_se2 n{};
            n.h.id = id;
            n.pose[0] = id;
            EXPECT_EQ(PRGO_Node_Add(h, &n, 1), 0);
        }
        PRGO_EDGE_se2 e{};
        e.h.id = 1;
        e.Z[0] = 1.0;
        e.info[0] = e.info[4] = e.info[8] = 1.0;
        EXPECT_EQ(PRGO_Node_Get(h, 1, 1, &e.node[0]), 0);
        EXPECT_EQ(PRGO_Node_Get(h, 2, 1, &e.node[1]), 0);
        EXPECT_EQ(PRGO_Edge_Add(h, &e, 1), 0);
        nodes.assign(h->nodeInfo, h->nodeInfo + PRGO_NODE_TYPES);
        edges.assign(h->edgeInfo, h->edgeInfo + PRGO_EDGE_TYPES);
    }
    static uint8_t* align(std::vector<uint8_t>& v) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(v.data());
        return v.data() + ((PRGO_BLOCK_ALIGN - a % PRGO_BLOCK_ALIGN) % PRGO_BLOCK_ALIGN);
    }
};

// The graph counts of a run are formed in 32 bits from the registries'
// dimensions: a product or sum that passes 2^32 - 1 is refused with -22
// (the counter untouched) instead of wrapping to a small count, and a slot
// list longer than the four slots of an edge type or naming a node type
// that does not exist is refused with -26 instead of being read.
TEST(GraphoptHostile, CoreCountsRefuseWrapsAndBadSlots) {
    SmallGraph g;
    ASSERT_NE(g.h, nullptr);
    uint32_t count = 0;
    ASSERT_EQ(CORE_compute_nnz_J(g.h->data, g.nodes.data(), g.edges.data(), &count), 0);
    EXPECT_EQ(count, 6u * 3);  // n = 6, dimension 3, one edge
    ASSERT_EQ(CORE_compute_nnz_H(g.h->data, g.nodes.data(), g.edges.data(), &count), 0);
    EXPECT_EQ(count, 2u * 9 + (36 - 18));
    struct Case {
        const char* name;
        uint32_t nodeDim, edgeDim, nNodes, slot1;
        PR_STATUS wantJ, wantH, wantX;
    };
    const uint32_t big = 1u << 16;
    const Case cases[] = {
        {"n x dimension passes 32 bits", 3, 0x80000000u, 2, 1, -22, 0, 0},
        {"n^2 passes 32 bits", big / 2, 1, 2, 1, 0, -22, 0},
        {"dimension^2 passes 32 bits", big, 1, 2, 1, 0, -22, 0},
        {"node dimensions' sum passes 32 bits", 0x80000000u, 3, 2, 1, -22, -22, -22},
        {"five slots", 3, 3, 5, 1, -26, -26, 0},
        {"slot of node type 10", 3, 3, 2, 10, -26, -26, 0},
        {"slot of node type 2^32 - 1", 3, 3, 2, 0xFFFFFFFFu, -26, -26, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PRGO_NODE_INFO> nodes(g.nodes);
        std::vector<PRGO_EDGE_INFO> edges(g.edges);
        nodes[1].dim = c.nodeDim;
        edges[1].dim = c.edgeDim;
        edges[1].nNodes = c.nNodes;
        edges[1].nodeTypes[1] = c.slot1;
        uint32_t n = 7;
        EXPECT_EQ(CORE_compute_nnz_J(g.h->data, nodes.data(), edges.data(), &n), c.wantJ);
        if (c.wantJ != 0) {
            EXPECT_EQ(n, 7u);
        }
        n = 7;
        EXPECT_EQ(CORE_compute_nnz_H(g.h->data, nodes.data(), edges.data(), &n), c.wantH);
        if (c.wantH != 0) {
            EXPECT_EQ(n, 7u);
        }
        // The capacity estimates saturate for a slot list they cannot read.
        if (c.wantJ == -26) {
            EXPECT_EQ(CORE_estimate_nnz_J(nodes.data(), edges.data()), UINT64_MAX);
            EXPECT_EQ(CORE_estimate_nnz_H(nodes.data(), edges.data()), UINT64_MAX);
            n = 7;
            EXPECT_EQ(CORE_compute_edge_dimx(&edges[1], nodes.data(), &n), -26);
            EXPECT_EQ(n, 7u);
        }
        n = 0;
        EXPECT_EQ(CORE_compute_dim_x(g.h->data, nodes.data(), &n), c.wantX);
        if (c.wantX != 0) {
            EXPECT_EQ(n, 0u);
        }
    }
    // The counters the caller passes in are added to: their sums are checked too.
    count = 0xFFFFFFFFu - 2;
    EXPECT_EQ(CORE_compute_dim_e(g.h->data, g.edges.data(), &count), -22);
    EXPECT_EQ(count, 0xFFFFFFFFu - 2);
    count = 0xFFFFFFFFu - 18;
    EXPECT_EQ(CORE_compute_nnz_J(g.h->data, g.nodes.data(), g.edges.data(), &count), 0);
    EXPECT_EQ(count, 0xFFFFFFFFu);
}

// The stores and the graph files take the registries from their caller: an
// edge type whose slot list cannot be read (more than four slots, a slot of
// a node type above 9) is refused with -26 instead of being followed (a
// loaded line with five node ids was written past a four-id array; a slot
// type of 10 indexed past the node registry). Save refuses before it opens
// the file, Load before it adds a record.
TEST(GraphoptHostile, StoresAndFilesRefuseUnreadableSlotLists) {
    SmallGraph g;
    ASSERT_NE(g.h, nullptr);
    const std::string path = ::testing::TempDir() + "graphopt_hostile_slots.txt";
    ASSERT_EQ(PRGO_Save(g.h, path.c_str()), 0);
    // One more se2 edge line with five node ids and its values.
    {
        FILE* f = fopen(path.c_str(), "a");
        ASSERT_NE(f, nullptr);
        fprintf(f, "1 1 2 0 1 2 1 2 1");
        for (int i = 0; i < 3 + 9; ++i) fprintf(f, " 0.5");
        fprintf(f, "\n");
        fclose(f);
    }
    struct Case {
        const char* name;
        uint32_t nNodes, slot1;
    };
    const Case cases[] = {{"five slots", 5, 1}, {"slot of node type 10", 2, 10}, {"slot of type 2^31", 2, 1u << 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PRGO_NODE_INFO> nodes(g.nodes);
        std::vector<PRGO_EDGE_INFO> edges(g.edges);
        uint64_t bytes = 0, scr = 0, ioBytes = 0;
        ASSERT_EQ(PRGO_DATA_BufferSize(nodes.data(), edges.data(), &bytes, &scr), 0);
        ASSERT_EQ(PRGO_IO_BufferSize(nodes.data(), edges.data(), &ioBytes), 0);
        std::vector<uint64_t> block((bytes + 7) / 8), io((ioBytes + 7) / 8);
        void* data = nullptr;
        ASSERT_EQ(PRGO_DATA_Init(nodes.data(), edges.data(), block.data(), nullptr, &data), 0);
        // The se2 nodes and the edge between them, then the registry spoilt.
        PRGO_EDGE_se2 e{};
        e.h.id = 1;
        e.info[0] = e.info[4] = e.info[8] = 1.0;
        for (int32_t id = 1; id <= 2; ++id) {
            PRGO_NODE_se2 n{};
            n.h.id = id;
            ASSERT_EQ(PRGO_DATA_Node_Add(data, &n, 1), 0);
            ASSERT_EQ(PRGO_DATA_Node_Get(data, id, 1, &e.node[id - 1]), 0);
        }
        ASSERT_EQ(PRGO_DATA_Edge_Add(data, &e, 1), 0);
        void* stored = nullptr;
        ASSERT_EQ(PRGO_DATA_Edge_Get(data, 1, 1, &stored), 0);
        edges[1].nNodes = c.nNodes;
        edges[1].nodeTypes[1] = c.slot1;
        double res[3] = {9, 9, 9};
        EXPECT_EQ(PRGO_DATA_Edge_Res(data, 1, stored, res), PR_STS_ERR_VALUE);
        EXPECT_EQ(res[0], 9.0);
        const std::string out = ::testing::TempDir() + "graphopt_hostile_slots_out.txt";
        remove(out.c_str());
        EXPECT_EQ(PRGO_IO_Save(out.c_str(), data, nodes.data(), edges.data(), io.data()), PR_STS_ERR_VALUE);
        FILE* f = fopen(out.c_str(), "r");
        EXPECT_EQ(f, nullptr);
        if (f) fclose(f);
        ASSERT_EQ(PRGO_DATA_Clear(data), 0);
        EXPECT_EQ(PRGO_IO_Load(path.c_str(), data, nodes.data(), edges.data(), io.data()), PR_STS_ERR_VALUE);
        uint32_t count = 9;
        EXPECT_EQ(PRGO_DATA_Node_Num(data, 1, &count), 0);
        EXPECT_EQ(count, 0u);
    }
    remove(path.c_str());
}

// The solver callbacks follow the offsets that a run gave the nodes and the
// edges; called with dimensions other than that run's (x or e shorter than
// the blocks), they return -1 before reading or writing past x, e, H or g
// (each an exact-size block here), as the step callback already did.
TEST(GraphoptHostile, CoreCallbacksRefuseBlocksOutsideTheirArrays) {
    SmallGraph g;
    ASSERT_NE(g.h, nullptr);
    ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
    ASSERT_EQ(PRGO_CORE_set_e_offset(g.h->core, g.h->data), 0);
    PRGO_CORE_CB_CTX ctx{g.h->data, g.h->nodeInfo, g.h->edgeInfo};
    PR_STATUS(*const sizes[])
    (void*, uint64_t*) = {PRGO_CORE_res_bufsize,     PRGO_CORE_jac_bufsize,      PRGO_CORE_hes_bufsize,
                          PRGO_CORE_hes_num_bufsize, PRGO_CORE_hmsp_hes_bufsize, PRGO_CORE_hmsp_eng_bufsize};
    uint64_t scr = 0;
    for (auto f : sizes) {
        uint64_t s = 0;
        ASSERT_EQ(f(&ctx, &s), 0);
        scr = std::max(scr, s);
    }
    qxtest::Scratch scratch(scr);
    // dimX 6 and dimE 3 are the run's; 3 and 2 cut the second node's block
    // and the edge's rows.
    for (int32_t dimX : {6, 3}) {
        for (int32_t dimE : {3, 2}) {
            SCOPED_TRACE(testing::Message() << "dimX " << dimX << " dimE " << dimE);
            const PR_STATUS want = dimX == 6 && dimE == 3 ? 0 : PR_STS_ERR_FAIL;
            qxtest::Scratch x(8 * dimX), e(8 * dimE), H(8 * dimX * dimX), gv(8 * dimX);
            for (int32_t i = 0; i < dimX; ++i) x.as<double>()[i] = 0.25 * i;
            for (int32_t i = 0; i < dimE; ++i) e.as<double>()[i] = 7.0;
            EXPECT_EQ(PRGO_CORE_res(x.as<double>(), e.as<double>(), dimX, dimE, &ctx, scratch.data()), want);
            if (want != 0) {
                for (int32_t i = 0; i < dimE; ++i) EXPECT_EQ(e.as<double>()[i], 7.0);
            }
            const uint64_t jBytes = PRMT_MSP_BufSize_f64(dimE, dimX, 64);
            qxtest::Scratch jm(jBytes, 0);
            PRMT_MSP_F64* J = PRMT_MSP_AllocBuf_f64(dimE, dimX, 64, jm.data(), nullptr);
            ASSERT_NE(J, nullptr);
            EXPECT_EQ(PRGO_CORE_jac(x.as<double>(), J, dimX, dimE, &ctx, scratch.data()), want);
            if (dimE != 3) continue;  // the Hessian callbacks take no dimE
            const PR_STATUS wantX = dimX == 6 ? 0 : PR_STS_ERR_FAIL;
            for (int i = 0; i < 3; ++i) e.as<double>()[i] = 0.5;
            EXPECT_EQ(PRGO_CORE_hes(x.as<double>(), e.as<double>(), H.as<double>(), gv.as<double>(), dimX, &ctx,
                                    scratch.data()),
                      wantX);
            EXPECT_EQ(PRGO_CORE_hes_num(x.as<double>(), e.as<double>(), H.as<double>(), gv.as<double>(), dimX, &ctx,
                                        scratch.data()),
                      wantX);
            double energy = -1.0;
            EXPECT_EQ(PRGO_CORE_hmsp_eng(x.as<double>(), &energy, dimX, &ctx, scratch.data()), wantX);
            const uint64_t hBytes = PRMT_MSP_BufSize_f64(dimX, dimX, 64);
            qxtest::Scratch hm(hBytes, 0);
            PRMT_MSP_F64* Hs = PRMT_MSP_AllocBuf_f64(dimX, dimX, 64, hm.data(), nullptr);
            ASSERT_NE(Hs, nullptr);
            EXPECT_EQ(PRGO_CORE_hmsp_hes(x.as<double>(), Hs, gv.as<double>(), dimX, &ctx, scratch.data(), 1e-3), wantX);
        }
    }
    // The dense block function takes dim_x and the block width n: a free
    // node's block outside the dim_x x dim_x matrix gives -1, a width below
    // the edge's n (6) -26, and H and g stay as they were.
    void* edge = nullptr;
    ASSERT_EQ(PRGO_Edge_Get(g.h, 1, 1, &edge), 0);
    std::vector<double> Hb(36, 1.0), b(6, 1.0);
    struct Case {
        int32_t n, dimX;
        PR_STATUS want;
    };
    for (const Case& c : {Case{6, 6, 0}, Case{6, 3, PR_STS_ERR_FAIL}, Case{5, 6, PR_STS_ERR_VALUE}}) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " dimX " << c.dimX);
        qxtest::Scratch H(8 * c.dimX * c.dimX), gv(8 * c.dimX);
        for (int32_t i = 0; i < c.dimX * c.dimX; ++i) H.as<double>()[i] = 0.0;
        for (int32_t i = 0; i < c.dimX; ++i) gv.as<double>()[i] = 0.0;
        EXPECT_EQ(CORE_set_Hb_blk(Hb.data(), b.data(), edge, 1, g.h->nodeInfo, g.h->edgeInfo, c.n, c.dimX,
                                  H.as<double>(), gv.as<double>()),
                  c.want);
        double sumH = 0.0, sumG = 0.0;
        for (int32_t i = 0; i < c.dimX * c.dimX; ++i) sumH += H.as<double>()[i];
        for (int32_t i = 0; i < c.dimX; ++i) sumG += gv.as<double>()[i];
        EXPECT_EQ(sumH, c.want == 0 ? 21.0 : 0.0);  // the upper triangle of 6 x 6
        EXPECT_EQ(sumG, c.want == 0 ? 6.0 : 0.0);
    }
}

// The data and core blocks hold pointers: a block off 8 bytes is refused
// with -21 before anything is written, and so is (with its own status) a
// registry or spec that cannot be planned, instead of a half-built head.
TEST(GraphoptHostile, DataAndCoreInitRefuseBeforeWriting) {
    SmallGraph g;
    ASSERT_NE(g.h, nullptr);
    uint64_t bytes = 0, scr = 0;
    ASSERT_EQ(PRGO_DATA_BufferSize(g.nodes.data(), g.edges.data(), &bytes, &scr), 0);
    std::vector<PRGO_EDGE_INFO> badIds(g.edges);
    badIds[13].nMinId = 5;
    badIds[13].nMaxId = 4;
    struct DataCase {
        const char* name;
        size_t offset;
        const PRGO_EDGE_INFO* edges;
        PR_STATUS want;
    };
    for (const DataCase& c :
         {DataCase{"aligned", 0, g.edges.data(), 0}, DataCase{"off by 4", 4, g.edges.data(), -21},
          DataCase{"off by 1", 1, g.edges.data(), -21}, DataCase{"smallest id above largest", 0, badIds.data(), -26}}) {
        SCOPED_TRACE(c.name);
        qxtest::Scratch block(bytes, c.offset);
        memset(block.data(), 0xA5, bytes);
        void* data = nullptr;
        EXPECT_EQ(PRGO_DATA_Init(g.nodes.data(), c.edges, block.data(), nullptr, &data), c.want);
        if (c.want != 0) {
            EXPECT_EQ(data, nullptr);
            EXPECT_TRUE(allBytes(block.data(), bytes, 0xA5));
        }
    }
    PRGO_SPEC spec = g.h->spec;
    std::vector<PRGO_NODE_INFO> empty(g.nodes);
    for (auto& t : empty) t.nCapacity = 0;  // no unknowns: the solvers cannot be sized
    uint64_t coreBytes = 0, coreScr = 0;
    ASSERT_EQ(PRGO_CORE_BufferSize(g.nodes.data(), g.edges.data(), &spec, &coreBytes, &coreScr), 0);
    std::vector<uint64_t> scratch((coreScr + 7) / 8 + 1);
    double rmse = 0.0;
    struct CoreCase {
        const char* name;
        size_t offset;
        const PRGO_NODE_INFO* nodes;
        PR_STATUS want;
    };
    for (const CoreCase& c : {CoreCase{"aligned", 0, g.nodes.data(), 0}, CoreCase{"off by 4", 4, g.nodes.data(), -21},
                              CoreCase{"no unknowns", 0, empty.data(), PRMT_LM_STS_ERR_COUNT}}) {
        SCOPED_TRACE(c.name);
        qxtest::Scratch block(coreBytes, c.offset);
        memset(block.data(), 0xA5, coreBytes);
        void* core = nullptr;
        EXPECT_EQ(
            PRGO_CORE_Init(c.nodes, g.edges.data(), &rmse, &spec, &g.h->config, block.data(), scratch.data(), &core),
            c.want);
        if (c.want != 0) {
            EXPECT_EQ(core, nullptr);
            EXPECT_TRUE(allBytes(block.data(), coreBytes, 0xA5));
        }
    }
}

// The files' and the callbacks' scratch holds doubles: a block off 8 bytes
// is refused with -21 (Save before it opens the file) instead of being
// written through misaligned doubles.
TEST(GraphoptHostile, FilesAndCallbacksRefuseScratchOffItsAlignment) {
    SmallGraph g;
    ASSERT_NE(g.h, nullptr);
    uint64_t ioBytes = 0;
    ASSERT_EQ(PRGO_IO_BufferSize(g.h->nodeInfo, g.h->edgeInfo, &ioBytes), 0);
    const std::string path = ::testing::TempDir() + "graphopt_hostile_scratch.txt";
    ASSERT_EQ(PRGO_Save(g.h, path.c_str()), 0);
    const std::string out = ::testing::TempDir() + "graphopt_hostile_scratch_out.txt";
    ASSERT_EQ(PRGO_CORE_get_x(g.h->core, g.h->data), 0);
    ASSERT_EQ(PRGO_CORE_set_e_offset(g.h->core, g.h->data), 0);
    PRGO_CORE_CB_CTX ctx{g.h->data, g.h->nodeInfo, g.h->edgeInfo};
    uint64_t cb = 0;
    for (auto f : {PRGO_CORE_res_bufsize, PRGO_CORE_jac_bufsize, PRGO_CORE_hes_bufsize, PRGO_CORE_hes_num_bufsize,
                   PRGO_CORE_hmsp_eng_bufsize, PRGO_CORE_hmsp_hes_bufsize}) {
        uint64_t s = 0;
        ASSERT_EQ(f(&ctx, &s), 0);
        cb = std::max(cb, s);
    }
    for (size_t offset : {size_t{0}, size_t{4}, size_t{1}}) {
        SCOPED_TRACE(offset);
        const PR_STATUS want = offset == 0 ? 0 : PR_STS_ERR_NULL;
        qxtest::Scratch scratch(ioBytes, offset);
        remove(out.c_str());
        EXPECT_EQ(PRGO_IO_Save(out.c_str(), g.h->data, g.h->nodeInfo, g.h->edgeInfo, scratch.data()), want);
        FILE* f = fopen(out.c_str(), "r");
        EXPECT_EQ(f != nullptr, want == 0);
        if (f) fclose(f);
        // Loading the saved graph into the same stores: every id is present.
        EXPECT_EQ(PRGO_IO_Load(path.c_str(), g.h->data, g.h->nodeInfo, g.h->edgeInfo, scratch.data()),
                  want == 0 ? PR_STS_ERR_VALUE : want);
        qxtest::Scratch cbs(cb, offset);
        double x[6] = {1, 0, 0, 2, 0, 0}, e[3] = {}, H[36] = {}, gv[6] = {}, energy = 0.0;
        EXPECT_EQ(PRGO_CORE_res(x, e, 6, 3, &ctx, cbs.data()), want);
        uint64_t jBytes = PRMT_MSP_BufSize_f64(3, 6, 64);
        std::vector<uint64_t> jm((jBytes + 7) / 8);
        PRMT_MSP_F64* J = PRMT_MSP_AllocBuf_f64(3, 6, 64, jm.data(), nullptr);
        EXPECT_EQ(PRGO_CORE_jac(x, J, 6, 3, &ctx, cbs.data()), want);
        EXPECT_EQ(PRGO_CORE_hes(x, e, H, gv, 6, &ctx, cbs.data()), want);
        EXPECT_EQ(PRGO_CORE_hes_num(x, e, H, gv, 6, &ctx, cbs.data()), want);
        EXPECT_EQ(PRGO_CORE_hmsp_eng(x, &energy, 6, &ctx, cbs.data()), want);
    }
    remove(path.c_str());
    remove(out.c_str());
}

// A registry whose dimensions no line can carry (an edge of 46341 or 65536
// values, whose square passes 2^31, or a node of 2^32 - 16 values): the
// reader skips such lines before it counts their tokens in 32 bits or reads
// values, with a scratch of the reported size (reserved, not committed).
TEST(GraphoptHostile, FileReaderSkipsTypesNoLineCanCarry) {
    SmallGraph g;
    ASSERT_NE(g.h, nullptr);
    const std::string path = ::testing::TempDir() + "graphopt_hostile_dims.txt";
    ASSERT_EQ(PRGO_Save(g.h, path.c_str()), 0);
    {
        FILE* f = fopen(path.c_str(), "a");
        ASSERT_NE(f, nullptr);
        fprintf(f, "0 1 3 0");  // an se2 node with extra values: loads unless the type is spoilt
        for (int i = 0; i < 252; ++i) fprintf(f, " 0.5");
        fprintf(f, "\n1 1 2 0 1 2");
        for (int i = 0; i < 250; ++i) fprintf(f, " 0.5");
        fprintf(f, "\n");
        fclose(f);
    }
    struct Case {
        const char* name;
        bool node;
        uint32_t dim;
        uint32_t nodesLeft, edgesLeft;
    };
    const Case cases[] = {{"edge of 46341", false, 46341, 3, 0},
                          {"edge of 65536", false, 65536, 3, 0},
                          {"node of 2^32 - 16", true, 0xFFFFFFF0u, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PRGO_NODE_INFO> nodes(g.nodes);
        std::vector<PRGO_EDGE_INFO> edges(g.edges);
        if (c.node)
            nodes[1].dim = c.dim;
        else
            edges[1].dim = c.dim;
        uint64_t bytes = 0, scr = 0, ioBytes = 0;
        ASSERT_EQ(PRGO_DATA_BufferSize(nodes.data(), edges.data(), &bytes, &scr), 0);
        ASSERT_EQ(PRGO_IO_BufferSize(nodes.data(), edges.data(), &ioBytes), 0);
        std::vector<uint64_t> block((bytes + 7) / 8);
        void* data = nullptr;
        ASSERT_EQ(PRGO_DATA_Init(nodes.data(), edges.data(), block.data(), nullptr, &data), 0);
        void* io = mmap(nullptr, ioBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (io == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << ioBytes << " bytes";
        EXPECT_EQ(PRGO_IO_Load(path.c_str(), data, nodes.data(), edges.data(), io), 0);
        munmap(io, ioBytes);
        uint32_t count = 9;
        EXPECT_EQ(PRGO_DATA_Node_Num(data, 1, &count), 0);
        EXPECT_EQ(count, c.nodesLeft);
        EXPECT_EQ(PRGO_DATA_Edge_Num(data, 1, &count), 0);
        EXPECT_EQ(count, c.edgesLeft);
    }
    remove(path.c_str());
}

// Save writes lines that the reader takes back: a record the reader would
// skip (a value that is not finite, a state outside those a line may carry)
// was written with status 0, and the graph came back without it and without
// every edge on it. Such a graph is refused (-26) before the file is opened;
// a graph the reader takes whole saves and reloads as before.
uint32_t storedCount(PRGO_HANDLE h, bool node, uint32_t type) {
    uint32_t n = 0;
    EXPECT_EQ(node ? PRGO_DATA_Node_Num(h->data, type, &n) : PRGO_DATA_Edge_Num(h->data, type, &n), 0);
    return n;
}

TEST(GraphoptHostile, SaveRefusesRecordsTheReaderWouldSkip) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Adds one more se2 node (id 3) or se2 edge (id 2, nodes 1 and 2), or a
    // pat_dist_z edge between two se3 nodes, spoilt as the case says.
    auto addSe2Node = [](PRGO_HANDLE h, double v0, double v2, int32_t state) {
        PRGO_NODE_se2 n{};
        n.h.id = 3;
        n.h.state = state;
        n.pose[0] = v0;
        n.pose[2] = v2;
        return PRGO_Node_Add(h, &n, PRGO_NODE_SE2);
    };
    auto addSe2Edge = [](PRGO_HANDLE h, double z, double info) {
        PRGO_EDGE_se2 e{};
        e.h.id = 2;
        e.Z[1] = z;
        e.info[0] = e.info[8] = 1.0;
        e.info[4] = info;
        EXPECT_EQ(PRGO_Node_Get(h, 1, PRGO_NODE_SE2, &e.node[0]), 0);
        EXPECT_EQ(PRGO_Node_Get(h, 2, PRGO_NODE_SE2, &e.node[1]), 0);
        return PRGO_Edge_Add(h, &e, PRGO_EDGE_SE2);
    };
    auto addPatDist = [](PRGO_HANDLE h, double x1, double d) {
        for (int32_t id = 1; id <= 2; ++id) {
            PRGO_NODE_se3 n{};
            n.h.id = id;
            n.pose[0] = n.pose[4] = n.pose[8] = 1.0;
            EXPECT_EQ(PRGO_Node_Add(h, &n, PRGO_NODE_SE3), 0);
        }
        PRGO_EDGE_pat_dist_z e{};
        e.id = 1;
        e.X[0] = 0.5;
        e.X[1] = x1;
        e.d = d;
        e.w = 1.0;
        EXPECT_EQ(PRGO_Node_Get(h, 1, PRGO_NODE_SE3, &e.node[0]), 0);
        EXPECT_EQ(PRGO_Node_Get(h, 2, PRGO_NODE_SE3, &e.node[1]), 0);
        return PRGO_Edge_Add(h, &e, PRGO_EDGE_PAT_DIST_Z);
    };
    // A pose near a half-turn with a translation near the top of the range:
    // finite in the store, but its se3 vector (the line's values) is not.
    auto addHugePose = [](PRGO_HANDLE h, double t) {
        PRGO_NODE_se3 n{};
        n.h.id = 7;
        const double pose[12] = {-1, 0, 0, 0, -1, 0, 0, 0, 1, t, -t, 0};
        memcpy(n.pose, pose, sizeof(pose));
        return PRGO_Node_Add(h, &n, PRGO_NODE_SE3);
    };
    struct Case {
        const char* name;
        std::function<PR_STATUS(PRGO_HANDLE)> add;
        bool refused;
    };
    const Case cases[] = {
        {"node value NaN", [&](PRGO_HANDLE h) { return addSe2Node(h, 1.0, nan, 0); }, true},
        {"node value infinite", [&](PRGO_HANDLE h) { return addSe2Node(h, -inf, 0.5, 1); }, true},
        {"node state 2", [&](PRGO_HANDLE h) { return addSe2Node(h, 1.0, 0.5, 2); }, true},
        {"node largest finite", [&](PRGO_HANDLE h) { return addSe2Node(h, -DBL_MAX, 0.5, -1); }, false},
        {"se3 node near the top of the range", [&](PRGO_HANDLE h) { return addHugePose(h, 1.5e308); }, true},
        {"se3 node of a half-turn", [&](PRGO_HANDLE h) { return addHugePose(h, 3.0); }, false},
        {"edge measurement NaN", [&](PRGO_HANDLE h) { return addSe2Edge(h, nan, 1.0); }, true},
        {"edge information infinite", [&](PRGO_HANDLE h) { return addSe2Edge(h, 0.0, inf); }, true},
        {"edge finite", [&](PRGO_HANDLE h) { return addSe2Edge(h, 0.25, 2.0); }, false},
        {"appended field NaN", [&](PRGO_HANDLE h) { return addPatDist(h, nan, 1.0); }, true},
        {"appended field finite", [&](PRGO_HANDLE h) { return addPatDist(h, -0.5, 1.0); }, false},
        {"edge distance infinite", [&](PRGO_HANDLE h) { return addPatDist(h, -0.5, inf); }, true},
    };
    const std::string path = ::testing::TempDir() + "graphopt_hostile_save_" + std::to_string(getpid()) + ".txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallGraph g;
        ASSERT_NE(g.h, nullptr);
        ASSERT_EQ(c.add(g.h), 0);
        remove(path.c_str());
        const PR_STATUS st = PRGO_Save(g.h, path.c_str());
        if (c.refused) {
            EXPECT_EQ(st, PR_STS_ERR_VALUE);
            FILE* f = fopen(path.c_str(), "r");
            EXPECT_EQ(f, nullptr) << "the file was opened";
            if (f) fclose(f);
            continue;
        }
        ASSERT_EQ(st, 0);
        SmallGraph back;
        ASSERT_EQ(PRGO_Clear(back.h), 0);
        ASSERT_EQ(PRGO_Load(back.h, path.c_str()), 0);
        for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t)
            EXPECT_EQ(storedCount(back.h, true, t), storedCount(g.h, true, t)) << "node type " << t;
        for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t)
            EXPECT_EQ(storedCount(back.h, false, t), storedCount(g.h, false, t)) << "edge type " << t;
    }
    remove(path.c_str());
}

}  // namespace
