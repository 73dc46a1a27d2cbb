// Hostile callers, thirteenth round: a graph file written and read back
// must give every value bit for bit (negative zero, subnormal numbers, the
// ends of the double range) at ids across the whole 32-bit range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "prgo.h"
#include "prgo_calib_graph.h"
#include "prgo_test_util.h"
#include "prmt_pose.h"

using namespace prgotest;

namespace {

// Ids at the top of the 32-bit range for the point types, at the bottom for
// the others (a store holds a table over its id range).
PRGO_SPEC wideIdSpec() {
    PRGO_SPEC s;
    memset(&s, 0, sizeof(s));
    for (auto& t : s.node) t = {8, INT32_MIN + 7, INT32_MIN};
    for (auto& t : s.edge) t = {8, 100, -5};
    s.node[PRGO_NODE_PT3] = s.node[PRGO_NODE_PT2] = {8, INT32_MAX, INT32_MAX - 7};
    s.nSolverMask = 1;
    return s;
}

struct Handle : GraphHandle {
    Handle() : GraphHandle(wideIdSpec(), zeroCfg()) {}
};

std::string tempPath(const char* tag) {
    return std::string(::testing::TempDir()) + "prgo13_" + tag + "_" + std::to_string(getpid()) + ".txt";
}

bool sameBits(const double* a, const double* b, size_t n) { return memcmp(a, b, n * sizeof(double)) == 0; }

TEST(GraphFile13, ValuesAndIdsComeBackBitForBit) {
    const double sub = std::numeric_limits<double>::denorm_min();
    const double specials[] = {-0.0,  sub,      -sub,    3 * sub, DBL_MIN,  -DBL_MIN / 3,
                               1e308, -DBL_MAX, DBL_MAX, 0.1,     -1.0 / 3, std::nextafter(1.0, 2.0)};
    const size_t nSpecial = sizeof(specials) / sizeof(specials[0]);
    auto value = [&](size_t k) { return specials[k % nSpecial]; };
    const int32_t top[] = {INT32_MAX, INT32_MAX - 7, INT32_MAX - 3},
                  bottom[] = {INT32_MIN, INT32_MIN + 7, INT32_MIN + 2};
    Handle a;
    size_t k = 0;
    std::vector<PRGO_NODE_pt3> pts;
    for (int i = 0; i < 3; ++i) {
        int32_t id = top[i];
        PRGO_NODE_pt3 p{};
        p.h.id = id;
        for (double& v : p.p) v = value(k++);
        ASSERT_EQ(PRGO_Node_Add(a.h, &p, PRGO_NODE_PT3), 0) << id;
        pts.push_back(p);
        PRGO_NODE_pt2 q{};
        q.h.id = id;
        for (double& v : q.p) v = value(k++);
        ASSERT_EQ(PRGO_Node_Add(a.h, &q, PRGO_NODE_PT2), 0) << id;
        id = bottom[i];
        PRGO_NODE_scalar s{};
        s.h.id = id;
        s.v = value(k++);
        ASSERT_EQ(PRGO_Node_Add(a.h, &s, PRGO_NODE_STP), 0) << id;
        PRGO_NODE_plane pl{};
        pl.h.id = id;
        for (double& v : pl.v) v = value(k++);
        ASSERT_EQ(PRGO_Node_Add(a.h, &pl, PRGO_NODE_PLANE), 0) << id;
    }
    const std::string path = tempPath("bits");
    ASSERT_EQ(PRGO_Save(a.h, path.c_str()), 0);
    Handle b;
    ASSERT_EQ(PRGO_Load(b.h, path.c_str()), 0);
    for (int i = 0; i < 3; ++i) {
        int32_t id = top[i];
        SCOPED_TRACE(std::to_string(id));
        void* x = nullptr;
        void* y = nullptr;
        ASSERT_EQ(PRGO_Node_Get(a.h, id, PRGO_NODE_PT3, &x), 0);
        ASSERT_EQ(PRGO_Node_Get(b.h, id, PRGO_NODE_PT3, &y), 0);
        EXPECT_TRUE(sameBits(static_cast<PRGO_NODE_pt3*>(x)->p, static_cast<PRGO_NODE_pt3*>(y)->p, 3));
        ASSERT_EQ(PRGO_Node_Get(a.h, id, PRGO_NODE_PT2, &x), 0);
        ASSERT_EQ(PRGO_Node_Get(b.h, id, PRGO_NODE_PT2, &y), 0);
        EXPECT_TRUE(sameBits(static_cast<PRGO_NODE_pt2*>(x)->p, static_cast<PRGO_NODE_pt2*>(y)->p, 2));
        id = bottom[i];
        ASSERT_EQ(PRGO_Node_Get(a.h, id, PRGO_NODE_STP, &x), 0);
        ASSERT_EQ(PRGO_Node_Get(b.h, id, PRGO_NODE_STP, &y), 0);
        EXPECT_TRUE(sameBits(&static_cast<PRGO_NODE_scalar*>(x)->v, &static_cast<PRGO_NODE_scalar*>(y)->v, 1));
        ASSERT_EQ(PRGO_Node_Get(a.h, id, PRGO_NODE_PLANE, &x), 0);
        ASSERT_EQ(PRGO_Node_Get(b.h, id, PRGO_NODE_PLANE, &y), 0);
        EXPECT_TRUE(sameBits(static_cast<PRGO_NODE_plane*>(x)->v, static_cast<PRGO_NODE_plane*>(y)->v, 4));
    }
    // Saving the loaded graph gives the same file.
    const std::string again = tempPath("again");
    ASSERT_EQ(PRGO_Save(b.h, again.c_str()), 0);
    auto slurp = [](const std::string& p) {
        std::string s;
        FILE* f = fopen(p.c_str(), "r");
        if (!f) return s;
        for (int c; (c = fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
        fclose(f);
        return s;
    };
    EXPECT_EQ(slurp(path), slurp(again));
    remove(path.c_str());
    remove(again.c_str());
}

// The calibration graph of prgo_calib_graph.h with board v under id
// boardId[v], its edges under ids counted down instead of up, and the boards
// and edges added in reverse order: the same problem with its variables in
// another order.
struct CalibRun {
    PR_STATUS status = -999;
    double rmse = -1;
    double cam[9] = {};
    std::vector<double> boards;  // 12 per board, in board order v
};

CalibRun calibRun(unsigned seed, int boards, uint32_t mode, bool reordered) {
    CalibRun out;
    const PRGO_SPEC spec = calibSpec(boards);
    uint64_t ps = 0, ss = 0;
    if (PRGO_BufferSize(&spec, &ps, &ss)) return out;
    std::vector<uint64_t> persist(ps / 8 + 1), scratch(ss / 8 + 1);
    const PRGO_CFG cfg = calibCfg(mode);
    PRGO_HANDLE h;
    if (PRGO_Init(&spec, &cfg, persist.data(), scratch.data(), &h)) return out;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    void *camNode, *camPoseNode;
    if (!addCalibCamera(h, rng, &camNode, &camPoseNode)) return out;
    std::vector<PRGO_NODE_se3> nodes(boards);
    std::vector<PRGO_EDGE_calib_uv> edges;
    for (int v = 0; v < boards; ++v) {
        double gt[12];
        drawCalibBoardPose(rng, gt);
        nodes[v] = PRGO_NODE_se3{};
        nodes[v].h.id = reordered ? boards - 1 - v : v;
        std::memcpy(nodes[v].pose, gt, sizeof(gt));
        nodes[v].pose[9] += 0.01 * u(rng);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j) {
                PRGO_EDGE_calib_uv e{};
                projectCalibPoint(gt, i, j, &e);
                e.uv[0] += 0.3 * u(rng);
                e.uv[1] += 0.3 * u(rng);
                e.W[0] = e.W[3] = 1.0;
                for (int k = 0; k < 4; ++k) e.freeFlag[k] = 1;
                e.node[0] = camNode;
                e.node[1] = camPoseNode;
                e.node[2] = reinterpret_cast<void*>(static_cast<intptr_t>(v));  // the board, set when added
                edges.push_back(e);
            }
    }
    const int ne = static_cast<int>(edges.size());
    for (int k = 0; k < boards; ++k) {
        const int v = reordered ? boards - 1 - k : k;
        if (PRGO_Node_Add(h, &nodes[v], PRGO_NODE_SE3)) return out;
    }
    for (int k = 0; k < ne; ++k) {
        const int i = reordered ? ne - 1 - k : k;
        PRGO_EDGE_calib_uv e = edges[i];
        e.h.id = reordered ? ne - 1 - i : i;
        const int v = static_cast<int>(reinterpret_cast<intptr_t>(e.node[2]));
        if (PRGO_Node_Get(h, nodes[v].h.id, PRGO_NODE_SE3, &e.node[2])) return out;
        if (PRGO_Edge_Add(h, &e, PRGO_EDGE_CALIB_UV)) return out;
    }
    out.status = PRGO_Optimize(h);
    std::memcpy(out.cam, static_cast<const PRGO_NODE_cam*>(camNode)->v, sizeof(out.cam));
    for (int v = 0; v < boards; ++v) {
        void* board;
        if (PRGO_Node_Get(h, nodes[v].h.id, PRGO_NODE_SE3, &board)) return CalibRun{};
        const double* P = static_cast<const PRGO_NODE_se3*>(board)->pose;
        out.boards.insert(out.boards.end(), P, P + 12);
    }
    PRGO_Get_RMSE(h, &out.rmse);
    return out;
}

// The same calibration problem with its boards and edges under other ids and
// added in another order reaches the same optimum in the direct solver modes
// (sparse, dense blocks, sparse Hessian) within the rounding that the other
// order of the sums brings, carried through a weakly determined camera. (The
// conjugate-gradient mode runs a fixed number of unpreconditioned steps and
// the numeric mode differentiates by finite steps: both follow the rounding
// much further and are left out.)
TEST(GraphOrder13, SameOptimumWhateverTheOrderOfNodesAndEdges) {
    for (uint32_t mode : {0u, 1u, 3u})
        for (unsigned seed : {3u, 17u, 40u})
            for (int boards : {1, 3, 5}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " seed " + std::to_string(seed) + " boards " +
                             std::to_string(boards));
                const CalibRun a = calibRun(seed, boards, mode, false), b = calibRun(seed, boards, mode, true);
                ASSERT_EQ(a.status, b.status);
                if (a.status != 0) continue;
                EXPECT_NEAR(a.rmse, b.rmse, 1e-9 * (1 + a.rmse));
                for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.cam[i], b.cam[i], 1e-6 * (1 + std::fabs(a.cam[i]))) << i;
                ASSERT_EQ(a.boards.size(), b.boards.size());
                for (size_t i = 0; i < a.boards.size(); ++i) EXPECT_NEAR(a.boards[i], b.boards[i], 1e-6) << i;
            }
}

}  // namespace
