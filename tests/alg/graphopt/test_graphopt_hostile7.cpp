// Hostile callers, seventh round: node and edge stores whose records have
// sizes that are not a multiple of 8, so that records lie at addresses off
// the alignment of their double and pointer fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"
#include "qx_test_tmpdir.h"

namespace {

using prgotest::edgeInfo;
using prgotest::nodeInfo;

// Offset of each edge type's node slots: the values before them are filled.
const size_t kNodeAt[PRGO_EDGE_TYPES] = {
    offsetof(PRGO_EDGE_se3, node),      offsetof(PRGO_EDGE_se2, node), offsetof(PRGO_EDGE_pt3, node),
    offsetof(PRGO_EDGE_pt2, node),      offsetof(PRGO_EDGE_uv, node),  offsetof(PRGO_EDGE_pat_dist_z, node),
    offsetof(PRGO_EDGE_calib_uv, node), offsetof(PRGO_EDGE_dpp, node), offsetof(PRGO_EDGE_err, node),
    offsetof(PRGO_EDGE_dcn, node),      offsetof(PRGO_EDGE_dcp, node), offsetof(PRGO_EDGE_x2b, node),
    offsetof(PRGO_EDGE_y2s, node),      offsetof(PRGO_EDGE_tzo, node)};

// Every node and edge type, ids 0..9, three records each, record sizes grown
// by nodeGrow and edgeGrow bytes.
struct Stores {
    PRGO_NODE_INFO nodeReg[PRGO_NODE_TYPES];
    PRGO_EDGE_INFO edgeReg[PRGO_EDGE_TYPES];
    std::vector<uint64_t> block;
    void* data = nullptr;
};

void build(Stores& s, uint64_t nodeGrow, uint64_t edgeGrow) {
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        s.nodeReg[t] = nodeInfo(t);
        s.nodeReg[t].recSize += nodeGrow;
        s.nodeReg[t].nMinId = 0;
        s.nodeReg[t].nMaxId = 9;
        s.nodeReg[t].nCapacity = 3;
    }
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        s.edgeReg[t] = edgeInfo(t);
        s.edgeReg[t].recSize += edgeGrow;
        s.edgeReg[t].nMinId = 0;
        s.edgeReg[t].nMaxId = 9;
        s.edgeReg[t].nCapacity = 3;
    }
    uint64_t bytes = 0, scratchBytes = 0;
    ASSERT_EQ(PRGO_DATA_BufferSize(s.nodeReg, s.edgeReg, &bytes, &scratchBytes), 0);
    s.block.assign(bytes / 8 + 1, 0);
    ASSERT_EQ(PRGO_DATA_Init(s.nodeReg, s.edgeReg, s.block.data(), nullptr, &s.data), 0);
}

// Node estimates of a record of id 4, 5 or 6: a camera that sees the points
// ahead, poses near the identity.
void nodeValues(uint32_t t, int32_t id, double* v) {
    const double f = 1.0 + 0.125 * (id - 4);
    const double cam[9] = {500.0, 510.0, 320.0, 240.0, 0.01, 0.001, 0.0001, 0.0002, 0.00001};
    const double se3[6] = {0.01, -0.02, 0.03, 0.05, -0.04, 0.1};
    const double pt3[3] = {0.2, -0.1, 3.0};
    const double plane[4] = {0.1, 0.2, 0.9, -2.0};
    switch (t) {
        case PRGO_NODE_SE3:
            for (int i = 0; i < 6; ++i) v[i] = f * se3[i];
            break;
        case PRGO_NODE_CAM:
            for (int i = 0; i < 9; ++i) v[i] = f * cam[i];
            break;
        case PRGO_NODE_PT3:
            for (int i = 0; i < 3; ++i) v[i] = f * pt3[i];
            break;
        case PRGO_NODE_PLANE:
            for (int i = 0; i < 4; ++i) v[i] = f * plane[i];
            break;
        default:
            for (uint32_t i = 0; i < nodeInfo(t).dim; ++i) v[i] = f * (0.3 + 0.1 * i);
    }
}

void addNodes(Stores& s) {
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t)
        for (int32_t id = 4; id < 7; ++id) {
            alignas(8) uint8_t rec[256] = {};
            const PRGO_NODE_INFO& ni = s.nodeReg[t];
            double v[9];
            nodeValues(t, id, v);
            ASSERT_EQ(ni.set_estimate(rec, v), 0);
            ni.set_id(rec, id);
            ni.set_state(rec, 0);
            ASSERT_EQ(PRGO_DATA_Node_Add(s.data, rec, t), 0);
        }
}

// An edge record of id 4, 5 or 6: its values before the slots are binary
// fractions, its integer fields small factors and modes (dcn: plane for an
// even id, cone for an odd one); slot k holds the node of id 4 + (id + k) % 3.
void addEdge(Stores& s, uint32_t t, int32_t id) {
    alignas(8) uint8_t rec[512] = {};
    const PRGO_EDGE_INFO& ei = s.edgeReg[t];
    for (size_t at = 16, i = 0; at + 8 <= kNodeAt[t]; at += 8, ++i) {
        const double v = 0.25 + 0.125 * static_cast<double>((i + static_cast<size_t>(id)) % 11);
        memcpy(rec + at, &v, 8);
    }
    if (t == PRGO_EDGE_SE3) {
        const double m[6] = {0.02, 0.01, -0.03, 0.1, 0.05, -0.05};
        ASSERT_EQ(ei.set_meas(rec, m), 0);
    } else if (t == PRGO_EDGE_CALIB_UV) {
        auto* r = reinterpret_cast<PRGO_EDGE_calib_uv*>(rec);
        for (int k = 0; k < 9; ++k) r->freeFlag[k] = k % 3 != 1;
        r->pad = 0;
        r->X[2] = 2.5;
    } else if (t == PRGO_EDGE_PAT_DIST_Z) {
        reinterpret_cast<PRGO_EDGE_pat_dist_z*>(rec)->pad = 0;
    } else if (t == PRGO_EDGE_DPP) {
        reinterpret_cast<PRGO_EDGE_dpp*>(rec)->k = 2;
        reinterpret_cast<PRGO_EDGE_dpp*>(rec)->pad = 0;
    } else if (t == PRGO_EDGE_DCN) {
        reinterpret_cast<PRGO_EDGE_dcn*>(rec)->k = 1;
        reinterpret_cast<PRGO_EDGE_dcn*>(rec)->mode = id % 2;
    } else if (t == PRGO_EDGE_DCP) {
        reinterpret_cast<PRGO_EDGE_dcp*>(rec)->k = -1;
        reinterpret_cast<PRGO_EDGE_dcp*>(rec)->pad = 0;
    }
    ei.set_id(rec, id);
    ei.set_state(rec, 0);
    ei.set_eofs(rec, 0);
    for (uint32_t k = 0; k < ei.nNodes; ++k) {
        void* node = nullptr;
        ASSERT_EQ(PRGO_DATA_Node_Get(s.data, 4 + (id + static_cast<int32_t>(k)) % 3, ei.nodeTypes[k], &node), 0);
        ASSERT_EQ(ei.set_node(rec, k, node), 0);
    }
    ASSERT_EQ(PRGO_DATA_Edge_Add(s.data, rec, t), 0);
}

// The estimates of a stored edge's nodes, in slot order.
std::vector<double> nodeBlock(const Stores& s, uint32_t t, const void* edge) {
    const PRGO_EDGE_INFO& ei = s.edgeReg[t];
    std::vector<double> x;
    for (uint32_t k = 0; k < ei.nNodes; ++k) {
        void* node = nullptr;
        EXPECT_EQ(ei.get_node(edge, k, &node), 0);
        const PRGO_NODE_INFO& ni = s.nodeReg[ei.nodeTypes[k]];
        std::vector<double> v(ni.dim);
        EXPECT_EQ(ni.get_estimate(node, v.data()), 0);
        x.insert(x.end(), v.begin(), v.end());
    }
    return x;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

// Everything a caller reads of one stored edge: the residual through the
// store, the node block, the Jacobian at it, the measurement and the
// information values.
struct EdgeReadout {
    PR_STATUS resStatus = 0, jacStatus = 0;
    std::vector<double> e, x, J, meas, info;
};
EdgeReadout readEdge(Stores& s, uint32_t t, void* edge) {
    const PRGO_EDGE_INFO& ei = s.edgeReg[t];
    EdgeReadout r;
    r.e.assign(ei.dim, 0.0);
    r.resStatus = PRGO_DATA_Edge_Res(s.data, t, edge, r.e.data());
    r.x = nodeBlock(s, t, edge);
    r.J.assign(ei.dim * r.x.size(), 0.0);
    r.jacStatus = ei.jacobian(edge, r.x.data(), r.J.data());
    r.meas.assign(12, 0.0);
    r.info.assign(36, 0.0);
    EXPECT_EQ(ei.get_meas(edge, r.meas.data()), 0);
    EXPECT_EQ(ei.get_info(edge, r.info.data()), 0);
    return r;
}

void expectSame(const EdgeReadout& a, const EdgeReadout& b) {
    EXPECT_EQ(a.resStatus, b.resStatus);
    EXPECT_EQ(a.jacStatus, b.jacStatus);
    EXPECT_TRUE(sameBits(a.e, b.e));
    EXPECT_TRUE(sameBits(a.x, b.x));
    EXPECT_TRUE(sameBits(a.J, b.J));
    EXPECT_TRUE(sameBits(a.meas, b.meas));
    EXPECT_TRUE(sameBits(a.info, b.info));
}

// The graph text file of the stores, as saved under name.
std::string savedText(Stores& s, const char* name) {
    uint64_t bytes = 0;
    EXPECT_EQ(PRGO_IO_BufferSize(s.nodeReg, s.edgeReg, &bytes), 0);
    std::vector<uint64_t> scratch(bytes / 8 + 1);
    EXPECT_EQ(PRGO_IO_Save(name, s.data, s.nodeReg, s.edgeReg, scratch.data()), 0);
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records whose size is not a multiple of 8 lie at addresses off 8 bytes in
// their stores (the second and third of each store here). The node
// estimates and the edge operations read the records' double fields as
// typed members (UndefinedBehaviorSanitizer: "member access within
// misaligned address ... for type 'struct PRGO_EDGE_se2', which requires 8
// byte alignment" in the se2 residual through PRGO_DATA_Edge_Res, and "load
// of misaligned address ... for type 'const double'" in the pose
// conversions of the node estimates); the sanitizer stopped the program.
// Every type is added, read (residual through the store, Jacobian,
// measurement, information, estimates), written back through its own
// accessors, walked both ways, deleted from and saved, against stores of
// the types' own record sizes: every value and the file the same bit for bit.
TEST(GraphoptHostile7, StoresWithRecordsOffTheirAlignment) {
    qxtest::ScopedTempDir dir;
    struct Case {
        uint64_t nodeGrow, edgeGrow;
    };
    const Case cases[] = {{0, 1}, {0, 4}, {1, 0}, {4, 0}, {3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "node records +" << c.nodeGrow << ", edge records +" << c.edgeGrow);
        // The reference is built anew for each case: the writes below go
        // into both stores.
        Stores ref;
        ASSERT_NO_FATAL_FAILURE(build(ref, 0, 0));
        ASSERT_NO_FATAL_FAILURE(addNodes(ref));
        for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t)
            for (int32_t id = 4; id < 7; ++id) ASSERT_NO_FATAL_FAILURE(addEdge(ref, t, id));
        Stores s;
        ASSERT_NO_FATAL_FAILURE(build(s, c.nodeGrow, c.edgeGrow));
        ASSERT_NO_FATAL_FAILURE(addNodes(s));
        // Node estimates read, written back and read again.
        for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t)
            for (int32_t id = 4; id < 7; ++id) {
                void *a = nullptr, *b = nullptr;
                ASSERT_EQ(PRGO_DATA_Node_Get(ref.data, id, t, &a), 0);
                ASSERT_EQ(PRGO_DATA_Node_Get(s.data, id, t, &b), 0);
                const PRGO_NODE_INFO& ni = s.nodeReg[t];
                std::vector<double> va(ni.dim), vb(ni.dim);
                ASSERT_EQ(ni.get_estimate(a, va.data()), 0);
                ASSERT_EQ(ni.get_estimate(b, vb.data()), 0);
                EXPECT_TRUE(sameBits(va, vb)) << "node type " << t << " id " << id;
                ASSERT_EQ(ni.set_estimate(b, vb.data()), 0);
                ASSERT_EQ(ni.get_estimate(b, vb.data()), 0);
                ASSERT_EQ(ni.set_estimate(a, va.data()), 0);
                ASSERT_EQ(ni.get_estimate(a, va.data()), 0);
                EXPECT_TRUE(sameBits(va, vb)) << "node type " << t << " id " << id;
            }
        for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
            SCOPED_TRACE(testing::Message() << "edge type " << t);
            const PRGO_EDGE_INFO& ei = s.edgeReg[t];
            for (int32_t id = 4; id < 7; ++id) ASSERT_NO_FATAL_FAILURE(addEdge(s, t, id));
            // A walk from the first record, each against the same id of the
            // reference stores, then each written back through its accessors.
            void* edge = nullptr;
            ASSERT_EQ(PRGO_DATA_Edge_Beg(s.data, t, &edge), 0);
            int walked = 0;
            for (; edge; ++walked) {
                int32_t id = -1;
                ASSERT_EQ(ei.get_id(edge, &id), 0);
                void* other = nullptr;
                ASSERT_EQ(PRGO_DATA_Edge_Get(ref.data, id, t, &other), 0);
                const EdgeReadout want = readEdge(ref, t, other);
                EXPECT_EQ(want.resStatus, 0) << "id " << id;
                EXPECT_EQ(want.jacStatus, 0) << "id " << id;
                const EdgeReadout got = readEdge(s, t, edge);
                expectSame(got, want);
                // The same values written back into both records.
                ASSERT_EQ(ei.set_meas(edge, got.meas.data()), 0);
                ASSERT_EQ(ei.set_info(edge, got.info.data()), 0);
                ASSERT_EQ(ei.set_meas(other, want.meas.data()), 0);
                ASSERT_EQ(ei.set_info(other, want.info.data()), 0);
                expectSame(readEdge(s, t, edge), readEdge(ref, t, other));
                ASSERT_EQ(PRGO_DATA_Edge_Nxt(s.data, t, &edge), 0);
            }
            EXPECT_EQ(walked, 3);
            // The middle record deleted, the rest walked from the last.
            void* mid = nullptr;
            ASSERT_EQ(PRGO_DATA_Edge_Get(s.data, 5, t, &mid), 0);
            ASSERT_EQ(PRGO_DATA_Edge_Del(s.data, mid, t), 0);
            ASSERT_EQ(PRGO_DATA_Edge_Get(ref.data, 5, t, &mid), 0);
            ASSERT_EQ(PRGO_DATA_Edge_Del(ref.data, mid, t), 0);
            ASSERT_EQ(PRGO_DATA_Edge_End(s.data, t, &edge), 0);
            std::vector<int32_t> ids;
            while (edge) {
                int32_t id = -1;
                ASSERT_EQ(ei.get_id(edge, &id), 0);
                ids.push_back(id);
                void* other = nullptr;
                ASSERT_EQ(PRGO_DATA_Edge_Get(ref.data, id, t, &other), 0);
                expectSame(readEdge(s, t, edge), readEdge(ref, t, other));
                ASSERT_EQ(PRGO_DATA_Edge_Lst(s.data, t, &edge), 0);
            }
            EXPECT_EQ(ids, (std::vector<int32_t>{6, 4}));
        }
        const std::string want = savedText(ref, "aligned.txt");
        EXPECT_GT(want.size(), 1000u);
        EXPECT_TRUE(savedText(s, "unaligned.txt") == want);
    }
}

}  // namespace
