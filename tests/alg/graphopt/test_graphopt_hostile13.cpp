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
#include "prgo_test_util.h"

using namespace prgotest;

namespace {

struct Handle {
    std::vector<uint8_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    Handle() {
        PRGO_SPEC s;
        memset(&s, 0, sizeof(s));
        // Ids at the top of the 32-bit range for the point types, at the
        // bottom for the others (a store holds a table over its id range).
        for (auto& t : s.node) t = {8, INT32_MIN + 7, INT32_MIN};
        for (auto& t : s.edge) t = {8, 100, -5};
        s.node[PRGO_NODE_PT3] = s.node[PRGO_NODE_PT2] = {8, INT32_MAX, INT32_MAX - 7};
        s.nSolverMask = 1;
        uint64_t p = 0, q = 0;
        EXPECT_EQ(PRGO_BufferSize(&s, &p, &q), 0);
        persist.resize(p);
        scratch.resize(q);
        PRGO_CFG c;
        memset(&c, 0, sizeof(c));
        EXPECT_EQ(PRGO_Init(&s, &c, persist.data(), scratch.data(), &h), 0);
    }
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

}  // namespace
