// Graph text files: save and reload of every node and edge type (records,
// appended fields and store orders), the reader's skipping rules (records
// that are not finite after conversion, long lines with NUL bytes), a second
// load stopping at the first duplicate, a failing write, and paths that are
// not regular files (a FIFO without a writer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"
#include "qx_test_tmpdir.h"

using namespace prgotest;

namespace {

// Room for eight of every node and edge type at ids -5 to 100.
PRGO_SPEC ioSpec() {
    PRGO_SPEC s;
    memset(&s, 0, sizeof(s));
    for (auto& t : s.node) t = {8, 100, -5};
    for (auto& t : s.edge) t = {8, 100, -5};
    s.nSolverMask = 1;
    return s;
}

struct Handle : GraphHandle {
    Handle() : GraphHandle(ioSpec(), zeroCfg()) {}
};

std::string tempPath(const char* tag) {
    return std::string(::testing::TempDir()) + "prgo_" + tag + "_" + std::to_string(getpid()) + ".txt";
}

void writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

std::string readFile(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return s;
    int c;
    while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    fclose(f);
    return s;
}

TEST(PrgoIo, EmptyHandleWritesEmptyFile) {
    Handle a;
    const std::string p = tempPath("empty");
    ASSERT_EQ(PRGO_Save(a.h, p.c_str()), 0);
    EXPECT_EQ(readFile(p), "");
    EXPECT_EQ(PRGO_Save(nullptr, p.c_str()), -21);
    EXPECT_EQ(PRGO_Load(a.h, nullptr), -21);
    EXPECT_EQ(PRGO_Load(a.h, "/nonexistent/dir/file"), -1);
    remove(p.c_str());
}

// A path that opens but cannot be read (a directory) is a failure, not an
// empty graph read successfully.
TEST(PrgoIo, UnreadablePathFails) {
    Handle a;
    const std::string dir = ::testing::TempDir();
    EXPECT_EQ(PRGO_Load(a.h, dir.c_str()), -1);
    EXPECT_EQ(a.nodes(PRGO_NODE_STP), 0u);
}

// Lines ended by a carriage return and a newline (a file edited on another
// system) read like lines ended by a newline alone, also without a blank
// before the ending; a carriage return inside a line stays in its token.
TEST(PrgoIo, CarriageReturnLineEndings) {
    Handle a;
    const std::string p = tempPath("crlf");
    writeFile(p, "0 5 1 0 1.5\r\n0 5 2 0 2.5 \r\n0 0 9 0 0 0 0.25 0 0 0\r\n1 13 4 0 9 0.5 2.0\r\n0 5 3\r0 3.5\r\n");
    ASSERT_EQ(PRGO_Load(a.h, p.c_str()), 0);
    EXPECT_EQ(a.nodes(PRGO_NODE_STP), 2u);
    void* n = nullptr;
    ASSERT_EQ(PRGO_Node_Get(a.h, 1, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(static_cast<PRGO_NODE_scalar*>(n)->v, 1.5);
    ASSERT_EQ(PRGO_Node_Get(a.h, 2, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(static_cast<PRGO_NODE_scalar*>(n)->v, 2.5);
    EXPECT_EQ(a.nodes(PRGO_NODE_SE3), 1u);
    void* e = nullptr;
    ASSERT_EQ(PRGO_Edge_Get(a.h, 4, PRGO_EDGE_TZO, &e), 0);
    EXPECT_EQ(static_cast<PRGO_EDGE_tzo*>(e)->w, 2.0);
    remove(p.c_str());
}

TEST(PrgoIo, WriteFailureIsReported) {
    Handle a;
    PRGO_NODE_scalar n{};
    for (int i = 0; i < 8; ++i) {
        n.h.id = i;
        ASSERT_EQ(PRGO_Node_Add(a.h, &n, PRGO_NODE_STP), 0);
    }
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(PRGO_Save(a.h, "/dev/full"), -1);
}

// Every node and edge type with random contents, saved and reloaded.
TEST(PrgoIo, RoundTripEveryType) {
    Handle a;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    PRGO_NODE_INFO ni[PRGO_NODE_TYPES];
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) ni[t] = nodeInfo(t);
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t)
        for (int id : {3, -5, 100, 0}) {
            alignas(8) uint8_t rec[128] = {};
            double v[9];
            for (auto& x : v) x = u(rng);
            ni[t].set_id(rec, id);
            ni[t].set_state(rec, id == 0 ? -1 : (id == 3 ? 1 : 0));
            ni[t].set_estimate(rec, v);
            ASSERT_EQ(PRGO_Node_Add(a.h, rec, t), 0);
        }
    ASSERT_EQ(PRGO_Node_Del(a.h, -5, PRGO_NODE_SE2), 0);  // walk order 3, 0, 100
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = a.h->edgeInfo[t];
        for (int id : {7, -2}) {
            alignas(8) uint8_t rec[512] = {};
            // Geometric constants and masks straight into the record.
            for (size_t b = 16; b + 8 <= ei.recSize - 8; b += 8) {
                const double x = u(rng);
                memcpy(rec + b, &x, 8);
            }
            double m[6], w[36];
            for (auto& x : m) x = 0.5 * u(rng);
            for (auto& x : w) x = u(rng);
            ei.set_id(rec, id);
            ei.set_state(rec, id == 7 ? 0 : -1);
            ei.set_meas(rec, m);
            ei.set_info(rec, w);
            if (t == PRGO_EDGE_CALIB_UV) {
                const uint32_t mask[9] = {0, 1, 7, 0, 4000000000u, 1, 0, 1, 2};
                memcpy(rec + 56, mask, sizeof(mask));
            }
            if (t == PRGO_EDGE_DPP || t == PRGO_EDGE_DCN) {
                const int32_t km[2] = {-3, 1};
                memcpy(rec + 80, km, sizeof(km));
            }
            if (t == PRGO_EDGE_DCP) {
                const int32_t k = 4;
                memcpy(rec + 48, &k, 4);
            }
            for (uint32_t k = 0; k < ei.nNodes; ++k) {
                void* node = nullptr;
                ASSERT_EQ(PRGO_Node_Get(a.h, 100, ei.nodeTypes[k], &node), 0);
                ei.set_node(rec, k, node);
            }
            ASSERT_EQ(PRGO_Edge_Add(a.h, rec, t), 0) << t;
        }
    }
    const std::string p = tempPath("all");
    ASSERT_EQ(PRGO_Save(a.h, p.c_str()), 0);
    Handle b;
    ASSERT_EQ(PRGO_Load(b.h, p.c_str()), 0);
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        ASSERT_EQ(a.nodes(t), b.nodes(t));
        void *x = nullptr, *y = nullptr;
        PRGO_DATA_Node_Beg(a.h->data, t, &x);
        PRGO_DATA_Node_Beg(b.h->data, t, &y);
        while (x && y) {
            const PRGO_HEAD* hx = static_cast<PRGO_HEAD*>(x);
            const PRGO_HEAD* hy = static_cast<PRGO_HEAD*>(y);
            EXPECT_EQ(hx->id, hy->id);
            EXPECT_EQ(hx->state, hy->state);
            const double* vx = reinterpret_cast<const double*>(hx + 1);
            const double* vy = reinterpret_cast<const double*>(hy + 1);
            for (size_t i = 0; i < (ni[t].recSize - 16) / 8; ++i) {
                if (t == PRGO_NODE_SE3 || t == PRGO_NODE_SO3)
                    EXPECT_NEAR(vx[i], vy[i], 1e-14) << t;  // through exp and log
                else
                    EXPECT_EQ(vx[i], vy[i]) << t;
            }
            PRGO_DATA_Node_Nxt(a.h->data, t, &x);
            PRGO_DATA_Node_Nxt(b.h->data, t, &y);
        }
    }
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = a.h->edgeInfo[t];
        void *x = nullptr, *y = nullptr;
        PRGO_DATA_Edge_Beg(a.h->data, t, &x);
        PRGO_DATA_Edge_Beg(b.h->data, t, &y);
        int seen = 0;
        while (x && y) {
            ++seen;
            int32_t ix, iy;
            ei.get_id(x, &ix);
            ei.get_id(y, &iy);
            EXPECT_EQ(ix, iy);
            // Every byte except the header's type and offset words, the
            // node slots (addresses of each handle's own nodes) and the
            // parts no field covers.
            std::vector<uint8_t> rx(static_cast<uint8_t*>(x), static_cast<uint8_t*>(x) + ei.recSize);
            std::vector<uint8_t> ry(static_cast<uint8_t*>(y), static_cast<uint8_t*>(y) + ei.recSize);
            for (uint32_t k = 0; k < ei.nNodes; ++k) {
                void *nx, *ny;
                ei.get_node(x, k, &nx);
                ei.get_node(y, k, &ny);
                EXPECT_EQ(static_cast<PRGO_HEAD*>(nx)->id, static_cast<PRGO_HEAD*>(ny)->id);
                ei.set_node(rx.data(), k, nullptr);
                ei.set_node(ry.data(), k, nullptr);
            }
            ei.set_eofs(rx.data(), 0);
            ei.set_eofs(ry.data(), 0);
            if (t == PRGO_EDGE_SE3) {
                double a6[6], b6[6];
                ei.get_meas(x, a6);
                ei.get_meas(y, b6);
                for (int i = 0; i < 6; ++i) EXPECT_NEAR(a6[i], b6[i], 1e-14);
                memset(rx.data() + 16, 0, 96);  // the pose, compared through its vector
                memset(ry.data() + 16, 0, 96);
            }
            // Bytes that no field, accessor or appended run covers.
            const size_t covered = t == PRGO_EDGE_SE3          ? 416
                                   : t <= PRGO_EDGE_PT3        ? (t == PRGO_EDGE_PT2 ? 80 : 128)
                                   : t == PRGO_EDGE_UV         ? 88
                                   : t == PRGO_EDGE_PAT_DIST_Z ? 80
                                   : t == PRGO_EDGE_CALIB_UV   ? 152
                                   : t == PRGO_EDGE_DPP        ? 128
                                   : t == PRGO_EDGE_ERR        ? 104
                                   : t == PRGO_EDGE_DCN        ? 120
                                   : t == PRGO_EDGE_DCP        ? 88
                                   : t == PRGO_EDGE_X2B        ? 96
                                   : t == PRGO_EDGE_Y2S        ? 184
                                                               : 48;
            for (size_t i = 0; i < covered; ++i) {
                if (i >= 8 && i < 12) continue;  // type word: 0 in records read from a file
                const bool gap = (t == PRGO_EDGE_CALIB_UV && i >= 92 && i < 96) ||
                                 (t == PRGO_EDGE_PAT_DIST_Z && ((i >= 12 && i < 16) || (i >= 44 && i < 48))) ||
                                 ((t == PRGO_EDGE_DPP) && i >= 84 && i < 88) ||
                                 (t == PRGO_EDGE_DCP && i >= 52 && i < 56) || (t == PRGO_EDGE_TZO && i >= 40 && i < 48);
                if (gap) continue;
                EXPECT_EQ(rx[i], ry[i]) << "edge type " << t << " byte " << i;
            }
            PRGO_DATA_Edge_Nxt(a.h->data, t, &x);
            PRGO_DATA_Edge_Nxt(b.h->data, t, &y);
        }
        EXPECT_EQ(seen, 2) << t;
    }
    // A second load stops at the first node, whose id is present.
    EXPECT_EQ(PRGO_Load(b.h, p.c_str()), -26);
    remove(p.c_str());
}

TEST(PrgoIo, ReaderSkipsLinesThatDoNotFit) {
    Handle a;
    std::string text;
    text += "0 5 1 0 1.500000 \n";      // six-decimal form
    text += "0 5 2 2 1.0 \n";           // node state 2
    text += "0 5 3 0 1.5x \n";          // not wholly a number
    text += "0 5 4294967297 0 1.0 \n";  // id outside 32 bits
    text += "0\t5\t5\t0\t1.0\n";        // tabs: one token
    text += "0 12 6 0 1.0 \n";          // node type outside 0..9
    text += "0 5 7 0 \n";               // too few tokens
    text += "7 5 8 0 1.0 \n";           // unknown kind
    text += "1 13 1 1 1 0.5 2.0 \n";    // edge state 1 (node 1 is stp, not se3)
    text += "0 0 9 0 0 0 0 0 0 0 \n";   // se3 node 9
    text += "1 13 1 0 9 0.5 2.0 \n";    // tzo to node 9: loads
    text += "1 13 2 0 42 0.5 2.0 \n";   // tzo to a missing node
    text += "1 13 3 1 9 0.5 2.0 \n";    // edge state 1
    std::string t256 = "0 5 20 0 1.0";
    for (int i = 5; i < 256; ++i) t256 += " 0";
    text += t256 + " \n";    // 256 tokens: loads
    text += t256 + " 0 \n";  // 257 tokens: skipped (same id would fail)
    std::string longLine = "0 5 30 0 3.0";
    longLine += std::string(9000, ' ');
    longLine += "0 5 31 0 4.0 \n";
    text += longLine;  // over-long: neither piece loads
    text += "0 5 32 0 5.0\n";
    const std::string p = tempPath("skip");
    writeFile(p, text);
    ASSERT_EQ(PRGO_Load(a.h, p.c_str()), 0);
    EXPECT_EQ(a.nodes(PRGO_NODE_STP), 3u);  // 1, 20, 32
    void* n = nullptr;
    ASSERT_EQ(PRGO_Node_Get(a.h, 1, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(static_cast<PRGO_NODE_scalar*>(n)->v, 1.5);
    EXPECT_EQ(PRGO_Node_Get(a.h, 20, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(PRGO_Node_Get(a.h, 32, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(PRGO_Node_Get(a.h, 30, PRGO_NODE_STP, &n), -1103);
    EXPECT_EQ(PRGO_Node_Get(a.h, 31, PRGO_NODE_STP, &n), -1103);
    uint32_t ne = 0;
    PRGO_DATA_Edge_Num(a.h->data, PRGO_EDGE_TZO, &ne);
    EXPECT_EQ(ne, 1u);
    void* e = nullptr;
    ASSERT_EQ(PRGO_Edge_Get(a.h, 1, PRGO_EDGE_TZO, &e), 0);
    EXPECT_EQ(static_cast<PRGO_EDGE_tzo*>(e)->w, 2.0);
    remove(p.c_str());
}

uint32_t edges(Handle& a, uint32_t t) {
    uint32_t n = 0;
    PRGO_DATA_Edge_Num(a.h->data, t, &n);
    return n;
}

std::string row(std::initializer_list<double> v) {
    std::string s;
    char b[64];
    for (double x : v) {
        snprintf(b, sizeof(b), "%.17g ", x);
        s += b;
    }
    return s;
}

std::string se3EdgeLine(int id, int from, int to, const std::string& meas) {
    std::string l = "1 0 " + std::to_string(id) + " 0 " + std::to_string(from) + " " + std::to_string(to) + " " + meas;
    for (int i = 0; i < 36; ++i) l += i % 7 == 0 ? "1 " : "0 ";
    return l + "\n";
}

// Every stored record of the handle has finite values (read through the
// accessors and, for nodes, the stored values themselves).
void expectAllFinite(Handle& a) {
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        const PRGO_NODE_INFO& ni = a.h->nodeInfo[t];
        void* n = nullptr;
        for (PRGO_DATA_Node_Beg(a.h->data, t, &n); n; PRGO_DATA_Node_Nxt(a.h->data, t, &n)) {
            const double* v = reinterpret_cast<const double*>(static_cast<uint8_t*>(n) + 16);
            for (uint64_t i = 0; i < (ni.recSize - 16) / 8; ++i)
                EXPECT_TRUE(std::isfinite(v[i])) << "node type " << t << " id " << static_cast<PRGO_HEAD*>(n)->id;
        }
    }
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = a.h->edgeInfo[t];
        void* e = nullptr;
        for (PRGO_DATA_Edge_Beg(a.h->data, t, &e); e; PRGO_DATA_Edge_Nxt(a.h->data, t, &e)) {
            double m[6], w[36];
            ASSERT_EQ(ei.get_meas(e, m), 0);
            ASSERT_EQ(ei.get_info(e, w), 0);
            for (uint32_t i = 0; i < ei.dim; ++i) EXPECT_TRUE(std::isfinite(m[i])) << "edge type " << t;
            for (uint32_t i = 0; i < ei.dim * ei.dim; ++i) EXPECT_TRUE(std::isfinite(w[i])) << "edge type " << t;
        }
    }
}

// Finite values whose conversion is not finite: an se3 node whose
// translation J(phi) rho overflows (2/pi (1.5e308 + 1.5e308)) is skipped,
// and so is its edge; so is one whose record is finite but whose values, as
// the writer reads them back (J(phi)^-1 t near a half-turn), are not (found
// by fuzz_graph_load), and so is one whose converted values come within a
// factor 2 of the largest double (its next save and load could overflow
// them: found by fuzz_graph_load too), while a value that comes back
// unchanged (stp) may use the whole range. Rotation vectors of about
// 1.35e154 and more (node and measurement) load only when the exponential
// gives a finite record; either way whatever loads is finite, saves without
// NaN and reloads whole.
TEST(PrgoIo, RecordsThatAreNotFiniteAfterConversionAreSkipped) {
    Handle a;
    const double halfTurn = 1.5707963267948966;
    std::string text;
    text += "0 0 1 0 " + row({1.5e308, -1.5e308, 0, 0, 0, halfTurn}) + "\n";
    text += "0 0 2 0 " + row({0, 0, 0, 2e154, 0, 0}) + "\n";
    text += "0 7 3 0 " + row({1.35e154, 1.35e154, 0}) + "\n";
    text += "0 0 6 0 " + row({1.7976931348623157e308, 0.2, 0.3, 3, 0, 0.1}) + "\n";
    text += "0 0 7 0 " + row({-0.78, -0.47, 1.7976931348623157e308, 0.67, -0.35, 0.12}) + "\n";
    text += "0 5 8 0 1.7976931348623157e308 \n";
    text += "0 0 4 0 " + row({0, 0, 0, 0, 0, 0}) + "\n";
    text += "0 0 5 0 " + row({1, 2, 3, 0.1, 0.2, 0.3}) + "\n";
    text += se3EdgeLine(1, 1, 4, row({0, 0, 0, 0, 0, 0}));  // node 1 is skipped
    text += se3EdgeLine(2, 2, 4, row({0, 0, 0, 0, 0, 0}));
    text += se3EdgeLine(3, 4, 5, row({3e154, 0, 0, 0, 0, 0}));
    text += se3EdgeLine(4, 5, 4, row({0.1, 0, 0, 1, 2, 3}));
    text += se3EdgeLine(5, 6, 5, row({0, 0, 0, 0, 0, 0}));  // node 6 is skipped
    const std::string p = tempPath("nonfinite");
    writeFile(p, text);
    ASSERT_EQ(PRGO_Load(a.h, p.c_str()), 0);
    void* n = nullptr;
    EXPECT_EQ(PRGO_Node_Get(a.h, 1, PRGO_NODE_SE3, &n), -1103);
    EXPECT_EQ(PRGO_Node_Get(a.h, 6, PRGO_NODE_SE3, &n), -1103);
    EXPECT_EQ(PRGO_Node_Get(a.h, 7, PRGO_NODE_SE3, &n), -1103);
    ASSERT_EQ(PRGO_Node_Get(a.h, 8, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(static_cast<PRGO_NODE_scalar*>(n)->v, 1.7976931348623157e308);
    EXPECT_EQ(PRGO_Node_Get(a.h, 4, PRGO_NODE_SE3, &n), 0);
    EXPECT_EQ(PRGO_Node_Get(a.h, 5, PRGO_NODE_SE3, &n), 0);
    void* e = nullptr;
    EXPECT_EQ(PRGO_Edge_Get(a.h, 1, PRGO_EDGE_SE3, &e), -1113);
    EXPECT_EQ(PRGO_Edge_Get(a.h, 4, PRGO_EDGE_SE3, &e), 0);
    expectAllFinite(a);

    const std::string q = tempPath("nonfinite2");
    ASSERT_EQ(PRGO_Save(a.h, q.c_str()), 0);
    const std::string saved = readFile(q);
    EXPECT_EQ(saved.find("nan"), std::string::npos);
    EXPECT_EQ(saved.find("inf"), std::string::npos);
    Handle b;
    ASSERT_EQ(PRGO_Load(b.h, q.c_str()), 0);
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) EXPECT_EQ(b.nodes(t), a.nodes(t)) << "node type " << t;
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) EXPECT_EQ(edges(b, t), edges(a, t)) << "edge type " << t;
    remove(p.c_str());
    remove(q.c_str());
}

// A NUL byte ends nothing: a line longer than the reader's buffer is skipped
// whole even with a NUL early in it (its tail is no record of its own), and a
// short line holding a NUL is skipped too; the lines after them load.
TEST(PrgoIo, LinesWithNulBytesAreSkippedWhole) {
    Handle a;
    std::string text = "0 5 1 0 1.0 \n";
    std::string longLine = "0 5 2 0 2.0 ";
    longLine += '\0';
    // Up to the reader's 8191 bytes; the tail reads like a record of its own.
    longLine += std::string(8191 - longLine.size(), 'x');
    longLine += "0 5 3 0 3.0 \n";
    text += longLine;
    text += std::string("0 5 4 0 4.0") + '\0' + " 7 \n";
    text += std::string("0 5 5 0 5.0 \n");
    const std::string p = tempPath("nul");
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    fclose(f);
    ASSERT_EQ(PRGO_Load(a.h, p.c_str()), 0);
    void* n = nullptr;
    EXPECT_EQ(PRGO_Node_Get(a.h, 1, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(PRGO_Node_Get(a.h, 2, PRGO_NODE_STP, &n), -1103);
    EXPECT_EQ(PRGO_Node_Get(a.h, 3, PRGO_NODE_STP, &n), -1103);
    EXPECT_EQ(PRGO_Node_Get(a.h, 4, PRGO_NODE_STP, &n), -1103);
    EXPECT_EQ(PRGO_Node_Get(a.h, 5, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(a.nodes(PRGO_NODE_STP), 2u);
    remove(p.c_str());
}

// The reader opens without blocking and reads regular files only: a FIFO
// that no process writes fails at once with -1 instead of holding the open
// for ever (run in a child process so that a blocking open fails the test
// after a generous deadline instead of hanging it), and so does a device.
TEST(PrgoIo, FifoWithoutWriterAndDevicesAreRefused) {
    qxtest::ScopedTempDir dir;
    ASSERT_EQ(mkfifo("graph.fifo", 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Handle c;
        const PR_STATUS s = PRGO_Load(c.h, "graph.fifo");
        _exit(s == -1 ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) usleep(50000);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "PRGO_Load blocked on a FIFO without a writer";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "PRGO_Load of a FIFO did not fail with -1";
    Handle a;
    EXPECT_EQ(PRGO_Load(a.h, "/dev/null"), -1);
    EXPECT_EQ(PRGO_Load(a.h, "graph.fifo"), -1);
    // A regular file beside them still loads.
    writeFile("graph.txt", "0 5 1 0 1.0 \n");
    EXPECT_EQ(PRGO_Load(a.h, "graph.txt"), 0);
    EXPECT_EQ(a.nodes(PRGO_NODE_STP), 1u);
}

}  // namespace
