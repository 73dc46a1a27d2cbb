// Fuzz target of the graph-file reader (PRGO_Load over PRGO_IO_Load): the
// input is written to a file and loaded into a handle with every type
// registered. Invariants: the status is 0 or one the reader documents (-1,
// -26); every stored record has finite values, every edge's slots hold live
// nodes of the slot's types; and what was loaded saves (status 0, no NaN or
// infinity in the text) and reloads whole into a fresh handle: the same
// records, and the same text when saved again (values that pass through a
// rotation, se3 and so3 nodes and se3 measurements, may differ in their last
// bits there, so those lines are compared by their integer fields).
// Seeds: graphs of every node and edge type written by PRGO_Save.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "prgo.h"

const char* const qxfuzz::kTargetName = "fuzz_graph_load";

namespace {

using qxfuzz::check;

struct Handle {
    std::vector<uint64_t> persist, scratch;  // 8-byte aligned
    PRGO_HANDLE h = nullptr;
    Handle() {
        PRGO_SPEC s;
        memset(&s, 0, sizeof(s));
        for (auto& t : s.node) t = {12, 200, -8};
        for (auto& t : s.edge) t = {12, 200, -8};
        s.nSolverMask = 1;
        uint64_t p = 0, q = 0;
        check(PRGO_BufferSize(&s, &p, &q) == 0, "PRGO_BufferSize");
        persist.assign(p / 8 + 1, 0);
        scratch.assign(q / 8 + 1, 0);
        PRGO_CFG c;
        memset(&c, 0, sizeof(c));
        check(PRGO_Init(&s, &c, persist.data(), scratch.data(), &h) == 0, "PRGO_Init");
    }
    uint32_t nodes(uint32_t t) const {
        uint32_t n = 0;
        check(PRGO_DATA_Node_Num(h->data, t, &n) == 0, "node count");
        return n;
    }
    uint32_t edges(uint32_t t) const {
        uint32_t n = 0;
        check(PRGO_DATA_Edge_Num(h->data, t, &n) == 0, "edge count");
        return n;
    }
};

void checkStored(const Handle& g) {
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        const PRGO_NODE_INFO& ni = g.h->nodeInfo[t];
        void* n = nullptr;
        check(PRGO_DATA_Node_Beg(g.h->data, t, &n) == 0, "node walk");
        for (; n; check(PRGO_DATA_Node_Nxt(g.h->data, t, &n) == 0, "node walk")) {
            const PRGO_HEAD* hd = static_cast<const PRGO_HEAD*>(n);
            check(hd->state >= -1 && hd->state <= 1, "node state");
            for (uint64_t b = 16; b < ni.recSize; b += 8) {
                double v;
                memcpy(&v, static_cast<const uint8_t*>(n) + b, 8);
                check(isfinite(v), "stored node value not finite");
            }
        }
    }
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = g.h->edgeInfo[t];
        void* e = nullptr;
        check(PRGO_DATA_Edge_Beg(g.h->data, t, &e) == 0, "edge walk");
        for (; e; check(PRGO_DATA_Edge_Nxt(g.h->data, t, &e) == 0, "edge walk")) {
            int32_t st = 0;
            check(ei.get_state(e, &st) == 0 && (st == 0 || st == -1), "edge state");
            double m[6], w[36];
            check(ei.get_meas(e, m) == 0 && ei.get_info(e, w) == 0, "edge accessors");
            for (uint32_t i = 0; i < ei.dim; ++i) check(isfinite(m[i]), "stored measurement not finite");
            for (uint32_t i = 0; i < ei.dim * ei.dim; ++i) check(isfinite(w[i]), "stored information not finite");
            for (uint32_t k = 0; k < ei.nNodes; ++k) {
                void* node = nullptr;
                uint8_t live = 0;
                check(ei.get_node(e, k, &node) == 0, "edge slot");
                check(PRGO_DATA_Node_IsLive(g.h->data, node, ei.nodeTypes[k], &live) == 0 && live,
                      "edge slot does not hold a live node of its type");
            }
        }
    }
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> l;
    for (size_t b = 0; b < s.size();) {
        const size_t nl = s.find('\n', b);
        const size_t e = nl == std::string::npos ? s.size() : nl + 1;
        l.push_back(s.substr(b, e - b));
        b = e;
    }
    return l;
}

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> t;
    size_t b = 0;
    while (b < line.size()) {
        while (b < line.size() && (line[b] == ' ' || line[b] == '\n')) ++b;
        size_t e = b;
        while (e < line.size() && line[e] != ' ' && line[e] != '\n') ++e;
        if (e > b) t.push_back(line.substr(b, e - b));
        b = e;
    }
    return t;
}

// Lines whose values pass through a rotation: compared by kind, type, id,
// state and node ids, and by their token count.
bool rotational(const std::vector<std::string>& t) {
    if (t.size() < 2) return false;
    if (t[0] == "0") return t[1] == "0" || t[1] == "7";
    return t[0] == "1" && t[1] == "0";
}

void compareSaved(const std::string& first, const std::string& second) {
    const std::vector<std::string> a = lines(first), b = lines(second);
    check(a.size() == b.size(), "a reloaded graph saves another number of lines");
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const std::vector<std::string> ta = tokens(a[i]), tb = tokens(b[i]);
        check(rotational(ta) && ta.size() == tb.size(), "a reloaded graph saves another line");
        const size_t ints = ta[0] == "0" ? 4 : 4 + 2;  // the se3 edge has two node ids
        for (size_t k = 0; k < ints; ++k) check(ta[k] == tb[k], "a reloaded graph saves other integer fields");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfuzz::InputScope scope(data, size);
    static Handle first, second;
    static const std::string in = qxfuzz::tempPath("input.txt"), out = qxfuzz::tempPath("saved.txt"),
                             again = qxfuzz::tempPath("saved-again.txt");
    check(PRGO_Clear(first.h) == 0 && PRGO_Clear(second.h) == 0, "PRGO_Clear");
    check(qxfuzz::writeBytes(in, data, size), "cannot write the input file");
    const PR_STATUS s = PRGO_Load(first.h, in.c_str());
    check(s == 0 || s == -1 || s == -26, "PRGO_Load returned an undocumented status");
    checkStored(first);

    remove(out.c_str());  // a new file each time (see writeBytes)
    check(PRGO_Save(first.h, out.c_str()) == 0, "PRGO_Save of a loaded graph failed");
    const std::string saved = qxfuzz::readBytes(out);
    check(saved.find("nan") == std::string::npos && saved.find("inf") == std::string::npos,
          "a loaded graph saves values that are not finite");
    check(PRGO_Load(second.h, out.c_str()) == 0, "a saved graph does not reload");
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t)
        check(second.nodes(t) == first.nodes(t), "a reloaded graph has another number of nodes");
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t)
        check(second.edges(t) == first.edges(t), "a reloaded graph has another number of edges");
    checkStored(second);
    remove(again.c_str());
    check(PRGO_Save(second.h, again.c_str()) == 0, "PRGO_Save of a reloaded graph failed");
    compareSaved(saved, qxfuzz::readBytes(again));
    return 0;
}

// Seeds: a graph with every node type (free, fixed and excluded nodes, ids at
// both ends of the range) and every edge type with its appended fields, a
// small se2 pose chain, a graph of excluded edges only, and an empty file.
std::vector<std::string> qxfuzz::seedCorpus() {
    std::vector<std::string> seeds;
    uint64_t state = 12345;
    auto u = [&state]() {  // deterministic values in [-1, 1)
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    };
    auto save = [&seeds](Handle& g, const char* name) {
        const std::string p = tempPath(name);
        check(PRGO_Save(g.h, p.c_str()) == 0, "seed: PRGO_Save");
        seeds.push_back(readBytes(p));
    };
    {
        Handle g;
        for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
            const PRGO_NODE_INFO& ni = g.h->nodeInfo[t];
            for (int id : {3, -8, 200, 0}) {
                alignas(8) uint8_t rec[128] = {};
                double v[9];
                for (auto& x : v) x = u();
                ni.set_id(rec, id);
                ni.set_state(rec, id == 0 ? -1 : (id == 3 ? 1 : 0));
                ni.set_estimate(rec, v);
                check(PRGO_Node_Add(g.h, rec, t) == 0, "seed: node");
            }
        }
        for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
            const PRGO_EDGE_INFO& ei = g.h->edgeInfo[t];
            for (int id : {7, -2}) {
                alignas(8) uint8_t rec[512] = {};
                for (size_t b = 16; b + 8 <= ei.recSize - 8; b += 8) {
                    const double x = u();
                    memcpy(rec + b, &x, 8);
                }
                double m[6], w[36];
                for (auto& x : m) x = 0.5 * u();
                for (auto& x : w) x = u();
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
                    check(PRGO_Node_Get(g.h, k % 2 ? 200 : -8, ei.nodeTypes[k], &node) == 0, "seed: node lookup");
                    ei.set_node(rec, k, node);
                }
                check(PRGO_Edge_Add(g.h, rec, t) == 0, "seed: edge");
            }
        }
        save(g, "seed-all.txt");
    }
    {
        Handle g;
        for (int id = 0; id < 6; ++id) {
            PRGO_NODE_se2 n{};
            n.h.id = id;
            n.h.state = id == 0 ? 1 : 0;
            const double v[3] = {id * 1.0, 0.5 * id, 0.3 * id};
            g.h->nodeInfo[PRGO_NODE_SE2].set_estimate(&n, v);
            check(PRGO_Node_Add(g.h, &n, PRGO_NODE_SE2) == 0, "seed: se2 node");
        }
        for (int id = 0; id < 5; ++id) {
            PRGO_EDGE_se2 e{};
            e.h.id = id;
            e.Z[0] = 1.0;
            e.Z[1] = 0.5;
            e.Z[2] = 0.3;
            for (int i = 0; i < 3; ++i) e.info[4 * i] = 1.0;
            check(PRGO_Node_Get(g.h, id, PRGO_NODE_SE2, &e.node[0]) == 0 &&
                      PRGO_Node_Get(g.h, id + 1, PRGO_NODE_SE2, &e.node[1]) == 0,
                  "seed: se2 nodes");
            check(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE2) == 0, "seed: se2 edge");
        }
        save(g, "seed-chain.txt");
    }
    {
        Handle g;
        PRGO_NODE_se3 n{};
        n.h.id = 1;
        const double v[6] = {0.1, 0.2, 0.3, 3.0, 0.0, 0.1};  // a rotation near a half-turn
        g.h->nodeInfo[PRGO_NODE_SE3].set_estimate(&n, v);
        check(PRGO_Node_Add(g.h, &n, PRGO_NODE_SE3) == 0, "seed: se3 node");
        PRGO_EDGE_tzo e{};
        e.h.id = 4;
        e.h.state = -1;
        e.m = 0.25;
        e.w = 2.0;
        check(PRGO_Node_Get(g.h, 1, PRGO_NODE_SE3, &e.node[0]) == 0, "seed: tzo node");
        check(PRGO_Edge_Add(g.h, &e, PRGO_EDGE_TZO) == 0, "seed: tzo edge");
        save(g, "seed-excluded.txt");
    }
    seeds.emplace_back();
    return seeds;
}
