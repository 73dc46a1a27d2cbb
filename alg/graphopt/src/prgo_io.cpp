// Graph text files: one record per line of blank-separated numbers, nodes of
// types 0..9 then edges of types 0..13, each type in store order. Values are
// written with 17 significant digits; edge lines end with the type's fields
// that the measurement and information matrix do not carry (board points,
// hold masks, plane and cone constants), which older readers ignore and a
// line without them loads as zeros. The reader skips, whole, any line that
// does not fit: unknown kind or type, bad state, too few tokens, a token
// that is not wholly a finite number or an integer outside 32 bits, a line
// longer than its buffer or holding a NUL byte, more than 256 tokens, and a
// line whose values give a record that is not finite, or whose values as
// the writer reads them back are not (a rotation vector so long that the
// exponential overflows, a huge translation of a pose near a half-turn),
// and values converted on their way in (se3, so3) that come within a factor
// 2 of the largest double.
#include <errno.h>
#include <fcntl.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "prgo.h"
#include "prgo_edge_util.h"
#include "qx_c_numeric.h"
#include "qx_scratch.h"

namespace {

constexpr int kMaxTokens = 256;
// The longest line the writer produces (an se3 edge, 48 values) is about
// 1,200 characters; anything beyond this buffer is skipped whole.
constexpr size_t kLineBytes = 8192;

// Per-type fields appended to edge lines: runs of values at byte offsets.
enum FieldKind { kF64, kI32, kU32 };
struct FieldRun {
    uint16_t offset;
    uint8_t kind;
    uint8_t count;
};
struct Extras {
    FieldRun runs[4];
    int nRuns;
};
const Extras kExtras[PRGO_EDGE_TYPES] = {
    {{}, 0},                                             // se3
    {{}, 0},                                             // se2
    {{}, 0},                                             // pt3
    {{}, 0},                                             // pt2
    {{}, 0},                                             // uv
    {{{16, kF64, 3}}, 1},                                // pat_dist_z: X
    {{{32, kF64, 3}, {56, kU32, 9}}, 2},                 // calib_uv: X, hold mask
    {{{16, kF64, 4}, {48, kF64, 3}, {80, kI32, 1}}, 3},  // dpp: n, d, u, k
    {{{16, kF64, 4}, {48, kF64, 3}}, 2},                 // err: n, d, u
    {{{16, kF64, 4}, {48, kF64, 3}, {80, kI32, 2}}, 3},  // dcn: coefficients, u, k, mode
    {{{16, kF64, 3}, {48, kI32, 1}}, 2},                 // dcp: u, k
    {{{16, kF64, 4}, {48, kF64, 3}}, 2},                 // x2b: n, d, u
    {{{16, kF64, 9}}, 1},                                // y2s: R0
    {{}, 0},                                             // tzo
};

// The f64 fields of each edge record (measurement, information and the
// appended constants): runs of values at byte offsets.
struct F64Run {
    uint16_t offset;
    uint16_t count;
};
struct F64Fields {
    F64Run runs[3];
    int nRuns;
};
const F64Fields kEdgeF64[PRGO_EDGE_TYPES] = {
    {{{offsetof(PRGO_EDGE_se3, Z), 12 + 36}}, 1},
    {{{offsetof(PRGO_EDGE_se2, Z), 3 + 9}}, 1},
    {{{offsetof(PRGO_EDGE_pt3, z), 3 + 9}}, 1},
    {{{offsetof(PRGO_EDGE_pt2, z), 2 + 4}}, 1},
    {{{offsetof(PRGO_EDGE_uv, uv), 2 + 4}}, 1},
    {{{offsetof(PRGO_EDGE_pat_dist_z, X), 3}, {offsetof(PRGO_EDGE_pat_dist_z, d), 2}}, 2},
    {{{offsetof(PRGO_EDGE_calib_uv, uv), 2 + 3}, {offsetof(PRGO_EDGE_calib_uv, W), 4}}, 2},
    {{{offsetof(PRGO_EDGE_dpp, n), 3 + 1 + 3 + 1}, {offsetof(PRGO_EDGE_dpp, w), 1}}, 2},
    {{{offsetof(PRGO_EDGE_err, n), 3 + 1 + 3 + 1 + 1}}, 1},
    {{{offsetof(PRGO_EDGE_dcn, coef), 4 + 3 + 1}, {offsetof(PRGO_EDGE_dcn, w), 1}}, 2},
    {{{offsetof(PRGO_EDGE_dcp, u), 3 + 1}, {offsetof(PRGO_EDGE_dcp, w), 1}}, 2},
    {{{offsetof(PRGO_EDGE_x2b, n), 3 + 1 + 3 + 1 + 1}}, 1},
    {{{offsetof(PRGO_EDGE_y2s, R0), 9 + 1 + 9}}, 1},
    {{{offsetof(PRGO_EDGE_tzo, m), 2}}, 1},
};

// Values that a type converts on their way into the record and back (the
// exponential and logarithm of se3 and so3) come back a little different on
// every save and load. Such values, and the record they give, must stay
// within half the largest double, so that this rounding cannot carry them
// past it on the next load; values that come back unchanged need only be
// finite.
constexpr double kFiniteMax = DBL_MAX;
constexpr double kConvertedMax = 0x1p1023;
constexpr uint32_t kMaxReadBack = 64;

bool withinAt(const uint8_t* rec, uint64_t offset, uint64_t count, double limit) {
    for (uint64_t i = 0; i < count; ++i) {
        double v;
        memcpy(&v, rec + offset + 8 * i, 8);
        if (!(fabs(v) <= limit)) return false;
    }
    return true;
}

// A node record holds f64 values from byte 16 to its end.
bool nodeRecordWithin(const uint8_t* rec, uint64_t recSize, double limit) {
    return withinAt(rec, 16, (recSize - 16) / 8, limit);
}

bool edgeRecordWithin(const uint8_t* rec, uint32_t type, double limit) {
    for (int r = 0; r < kEdgeF64[type].nRuns; ++r)
        if (!withinAt(rec, kEdgeF64[type].runs[r].offset, kEdgeF64[type].runs[r].count, limit)) return false;
    return true;
}

int extraCount(uint32_t type) {
    int n = 0;
    for (int i = 0; i < kExtras[type].nRuns; ++i) n += kExtras[type].runs[i].count;
    return n;
}

struct IoLayout {
    double* values;
    double* meas;
    double* info;
    uint8_t* record;
};

void maxima(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint64_t* nd, uint64_t* ed, uint64_t* rec) {
    *nd = *ed = *rec = 0;
    for (int t = 0; t < PRGO_NODE_TYPES; ++t) {
        if (nodeReg[t].registered != 1) continue;
        if (nodeReg[t].dim > *nd) *nd = nodeReg[t].dim;
        if (nodeReg[t].recSize > *rec) *rec = nodeReg[t].recSize;
    }
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t) {
        if (edgeReg[t].registered != 1) continue;
        if (edgeReg[t].dim > *ed) *ed = edgeReg[t].dim;
        if (edgeReg[t].recSize > *rec) *rec = edgeReg[t].recSize;
    }
}

void ioLayout(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, void* scratch, IoLayout* L) {
    uint64_t nd, ed, rec;
    maxima(nodeReg, edgeReg, &nd, &ed, &rec);
    // The blocks PRGO_IO_BufferSize counts, in its order.
    qx::common::ScratchCarver carver(scratch);
    L->values = carver.take<double>(nd);
    L->meas = carver.take<double>(ed);
    L->info = carver.take<double>(ed, ed);
    L->record = carver.take<uint8_t>(rec);
}

bool parseInt(const char* tok, int32_t* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(tok, &end, 10);
    if (end == tok || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}
bool parseU32(const char* tok, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(tok, &end, 10);
    if (end == tok || *end != '\0' || errno == ERANGE || v < 0 || v > static_cast<long long>(UINT32_MAX)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}
bool parseF64(const char* tok, double* out) {
    char* end = nullptr;
    const double v = strtod(tok, &end);
    if (end == tok || *end != '\0' || !isfinite(v)) return false;
    *out = v;
    return true;
}

// Splits at spaces and newlines only.
int tokenize(char* line, char** tok) {
    int n = 0;
    bool inTok = false;
    for (char* c = line; *c; ++c) {
        if (*c == ' ' || *c == '\n') {
            *c = '\0';
            inTok = false;
        } else if (!inTok) {
            if (n == kMaxTokens) return kMaxTokens + 1;
            tok[n++] = c;
            inTok = true;
        }
    }
    return n;
}

bool writeValue(FILE* f, double v) { return fprintf(f, "%.17g ", v) > 0; }

// Whether the reader takes back a node line of this id, state and values
// (values that are finite, as every value it parses is): the state is one a
// line may carry, and the record the values give, and the values the writer
// reads back from it, stay within the limits above. Builds the record in
// L.record.
bool nodeLineLoads(const PRGO_NODE_INFO& ni, int32_t id, int32_t st, const double* values, const IoLayout& L) {
    if (st != -1 && st != 0 && st != 1) return false;
    // A type of more values than the read-back holds never loads.
    if (ni.dim > kMaxReadBack) return false;
    memset(L.record, 0, ni.recSize);
    if (ni.set_id(L.record, id) || ni.set_state(L.record, st) || ni.set_estimate(L.record, values)) return false;
    // Finite values can still give a record that is not (the exponential of
    // a huge rotation vector), or one whose values, as the writer reads them
    // back, are not (a huge translation of a pose near a half-turn): such a
    // node would be saved as NaN or infinity and take its edges with it on
    // the next load.
    double back[kMaxReadBack];
    if (ni.get_estimate(L.record, back)) return false;
    const double limit = memcmp(back, values, 8 * ni.dim) != 0 ? kConvertedMax : kFiniteMax;
    return nodeRecordWithin(L.record, ni.recSize, limit) &&
           withinAt(reinterpret_cast<const uint8_t*>(back), 0, ni.dim, limit);
}

// Whether the reader takes back the edge record in L.record, built from the
// measurement in L.meas and the information matrix in L.info: the record and
// the values the writer reads back from it stay within the limits above.
bool edgeRecordLoads(const PRGO_EDGE_INFO& ei, uint32_t type, const IoLayout& L) {
    double meas[kMaxReadBack], info[kMaxReadBack];
    if (ei.get_meas(L.record, meas) || ei.get_info(L.record, info)) return false;
    const bool converted = memcmp(meas, L.meas, 8 * ei.dim) != 0 || memcmp(info, L.info, 8 * ei.dim * ei.dim) != 0;
    const double limit = converted ? kConvertedMax : kFiniteMax;
    return edgeRecordWithin(L.record, type, limit) &&
           withinAt(reinterpret_cast<const uint8_t*>(meas), 0, ei.dim, limit) &&
           withinAt(reinterpret_cast<const uint8_t*>(info), 0, ei.dim * ei.dim, limit);
}

// Whether the reader takes back the line the writer prints for a stored
// edge whose measurement and information matrix are in L.meas and L.info:
// the record is rebuilt as the reader builds it (its values, the nodes, the
// appended fields as printed) and tested as the reader tests it.
bool edgeLineLoads(const PRGO_EDGE_INFO& ei, uint32_t type, int32_t id, int32_t st, const void* edge,
                   const IoLayout& L) {
    if (st != -1 && st != 0) return false;
    if (static_cast<uint64_t>(ei.dim) * ei.dim > kMaxReadBack) return false;
    // Every value of a line is parsed as a finite number.
    if (!withinAt(reinterpret_cast<const uint8_t*>(L.meas), 0, ei.dim, kFiniteMax) ||
        !withinAt(reinterpret_cast<const uint8_t*>(L.info), 0, static_cast<uint64_t>(ei.dim) * ei.dim, kFiniteMax))
        return false;
    memset(L.record, 0, ei.recSize);
    if (ei.set_id(L.record, id) || ei.set_state(L.record, st) || ei.set_meas(L.record, L.meas) ||
        ei.set_info(L.record, L.info))
        return false;
    for (uint32_t k = 0; k < ei.nNodes; ++k) {
        void* node = nullptr;
        if (ei.get_node(edge, k, &node) || ei.set_node(L.record, k, node)) return false;
    }
    const uint8_t* rec = static_cast<const uint8_t*>(edge);
    for (int r = 0; r < kExtras[type].nRuns; ++r) {
        const FieldRun& run = kExtras[type].runs[r];
        const size_t bytes = static_cast<size_t>(run.kind == kF64 ? 8 : 4) * run.count;
        if (run.kind == kF64 && !withinAt(rec, run.offset, run.count, kFiniteMax)) return false;
        memcpy(L.record + run.offset, rec + run.offset, bytes);
    }
    return edgeRecordLoads(ei, type, L);
}

// Prints the node lines to f. With a null f nothing is printed: every line
// is only checked to load back (PR_STS_ERR_VALUE for the first that would
// not).
PR_STATUS saveNodes(FILE* f, void* data, const PRGO_NODE_INFO* nodeReg, const IoLayout& L) {
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        const PRGO_NODE_INFO& ni = nodeReg[t];
        if (ni.registered != 1) continue;
        uint32_t count = 0;
        if (PRGO_DATA_Node_Num(data, t, &count)) return PR_STS_ERR_FAIL;
        if (!count) continue;
        void* node = nullptr;
        if (PRGO_DATA_Node_Beg(data, t, &node)) return PR_STS_ERR_FAIL;
        while (node) {
            int32_t id = 0, st = 0;
            PR_STATUS s = ni.get_id(node, &id);
            if (!s) s = ni.get_state(node, &st);
            if (!s) s = ni.get_estimate(node, L.values);
            if (s) return s;
            if (!f) {
                if (!withinAt(reinterpret_cast<const uint8_t*>(L.values), 0, ni.dim, kFiniteMax) ||
                    !nodeLineLoads(ni, id, st, L.values, L))
                    return PR_STS_ERR_VALUE;
                if (PRGO_DATA_Node_Nxt(data, t, &node)) return PRGO_STS_ERR_NODE_NEXT;
                continue;
            }
            if (fprintf(f, "%d %d %d %d ", 0, static_cast<int>(t), id, st) < 0) return PR_STS_ERR_FAIL;
            for (uint32_t i = 0; i < ni.dim; ++i)
                if (!writeValue(f, L.values[i])) return PR_STS_ERR_FAIL;
            if (fprintf(f, "\n") < 0) return PR_STS_ERR_FAIL;
            if (PRGO_DATA_Node_Nxt(data, t, &node)) return PRGO_STS_ERR_NODE_NEXT;
        }
    }
    return 0;
}

// Prints the edge lines to f; with a null f only checks them, as saveNodes.
PR_STATUS saveEdges(FILE* f, void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg,
                    const IoLayout& L) {
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = edgeReg[t];
        if (ei.registered != 1) continue;
        uint32_t count = 0;
        if (PRGO_DATA_Edge_Num(data, t, &count)) return PR_STS_ERR_FAIL;
        if (!count) continue;
        void* edge = nullptr;
        if (PRGO_DATA_Edge_Beg(data, t, &edge)) return PR_STS_ERR_FAIL;
        while (edge) {
            int32_t id = 0, st = 0;
            PR_STATUS s = ei.get_id(edge, &id);
            if (!s) s = ei.get_state(edge, &st);
            if (!s) s = ei.get_meas(edge, L.meas);
            if (!s) s = ei.get_info(edge, L.info);
            if (s) return s;
            if (!f) {
                if (!edgeLineLoads(ei, t, id, st, edge, L)) return PR_STS_ERR_VALUE;
                if (PRGO_DATA_Edge_Nxt(data, t, &edge)) return PRGO_STS_ERR_EDGE_NEXT;
                continue;
            }
            if (fprintf(f, "%d %d %d %d ", 1, static_cast<int>(t), id, st) < 0) return PR_STS_ERR_FAIL;
            for (uint32_t k = 0; k < ei.nNodes; ++k) {
                void* node = nullptr;
                int32_t nid = 0;
                s = ei.get_node(edge, k, &node);
                if (!s && !node) s = PR_STS_ERR_NULL;
                if (!s) s = nodeReg[ei.nodeTypes[k]].get_id(node, &nid);
                if (s) return s;
                if (fprintf(f, "%d ", nid) < 0) return PR_STS_ERR_FAIL;
            }
            for (uint32_t i = 0; i < ei.dim; ++i)
                if (!writeValue(f, L.meas[i])) return PR_STS_ERR_FAIL;
            for (uint32_t i = 0; i < ei.dim * ei.dim; ++i)
                if (!writeValue(f, L.info[i])) return PR_STS_ERR_FAIL;
            const uint8_t* rec = static_cast<const uint8_t*>(edge);
            for (int r = 0; r < kExtras[t].nRuns; ++r) {
                const FieldRun& run = kExtras[t].runs[r];
                for (int i = 0; i < run.count; ++i) {
                    const uint8_t* at = rec + run.offset + (run.kind == kF64 ? 8 : 4) * i;
                    int ok;
                    if (run.kind == kF64) {
                        double v;
                        memcpy(&v, at, 8);
                        ok = writeValue(f, v);
                    } else if (run.kind == kI32) {
                        int32_t v;
                        memcpy(&v, at, 4);
                        ok = fprintf(f, "%d ", v) > 0;
                    } else {
                        uint32_t v;
                        memcpy(&v, at, 4);
                        ok = fprintf(f, "%u ", v) > 0;
                    }
                    if (!ok) return PR_STS_ERR_FAIL;
                }
            }
            if (fprintf(f, "\n") < 0) return PR_STS_ERR_FAIL;
            if (PRGO_DATA_Edge_Nxt(data, t, &edge)) return PRGO_STS_ERR_EDGE_NEXT;
        }
    }
    return 0;
}

// Reads one line (up to and including its newline) into buf and terminates
// it; false at the end of the file. A NUL byte ends nothing: the length is
// counted in bytes read, so a line is too long by its bytes whatever it
// holds. A line that does not fit in size - 1 bytes is consumed whole and
// reported through *unusable, and so is a line that holds a NUL byte.
bool readLine(FILE* f, char* buf, size_t size, bool* unusable) {
    *unusable = false;
    size_t len = 0;
    bool hasNul = false;
    int c = getc(f);
    if (c == EOF) return false;
    for (; c != EOF; c = getc(f)) {
        if (len == size - 1) {
            *unusable = true;
            if (c == '\n') break;
            continue;
        }
        if (c == '\0') hasNul = true;
        buf[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[len] = '\0';
    if (hasNul) *unusable = true;
    return true;
}

// 0 loaded or skipped (skipped set), else the store's status.
PR_STATUS loadNode(char** tok, int n, void* data, const PRGO_NODE_INFO* nodeReg, const IoLayout& L) {
    int32_t type, id, st;
    if (n < 4 || !parseInt(tok[1], &type) || type < 0 || type >= PRGO_NODE_TYPES) return 0;
    const PRGO_NODE_INFO& ni = nodeReg[type];
    if (ni.registered != 1 || !parseInt(tok[2], &id) || !parseInt(tok[3], &st)) return 0;
    if (st != -1 && st != 0 && st != 1) return 0;
    // A type of more values than the read-back holds never loads: skip it
    // before its dimension enters a count of tokens.
    if (ni.dim > kMaxReadBack) return 0;
    if (n < static_cast<int>(ni.dim) + 4) return 0;
    for (uint32_t i = 0; i < ni.dim; ++i)
        if (!parseF64(tok[4 + i], &L.values[i])) return 0;
    if (!nodeLineLoads(ni, id, st, L.values, L)) return 0;
    return PRGO_DATA_Node_Add(data, L.record, static_cast<uint32_t>(type));
}

PR_STATUS loadEdge(char** tok, int n, void* data, const PRGO_EDGE_INFO* edgeReg, const IoLayout& L) {
    int32_t type, id, st;
    if (n < 4 || !parseInt(tok[1], &type) || type < 0 || type >= PRGO_EDGE_TYPES) return 0;
    const PRGO_EDGE_INFO& ei = edgeReg[type];
    if (ei.registered != 1 || !parseInt(tok[2], &id) || !parseInt(tok[3], &st)) return 0;
    if (st != -1 && st != 0) return 0;
    // As for nodes: the information matrix of a type that the read-back
    // cannot hold never loads, and its square would not fit a token count.
    if (static_cast<uint64_t>(ei.dim) * ei.dim > kMaxReadBack) return 0;
    const int nn = static_cast<int>(ei.nNodes), d = static_cast<int>(ei.dim);
    const int need = 4 + nn + d + d * d;
    if (n < need) return 0;
    int32_t nodeIds[4];
    for (int k = 0; k < nn; ++k)
        if (!parseInt(tok[4 + k], &nodeIds[k])) return 0;
    for (int i = 0; i < d; ++i)
        if (!parseF64(tok[4 + nn + i], &L.meas[i])) return 0;
    for (int i = 0; i < d * d; ++i)
        if (!parseF64(tok[4 + nn + d + i], &L.info[i])) return 0;
    memset(L.record, 0, ei.recSize);
    if (ei.set_id(L.record, id) || ei.set_state(L.record, st) || ei.set_meas(L.record, L.meas) ||
        ei.set_info(L.record, L.info))
        return 0;
    for (int k = 0; k < nn; ++k) {
        void* node = nullptr;
        if (PRGO_DATA_Node_Get(data, nodeIds[k], ei.nodeTypes[k], &node)) return 0;
        if (ei.set_node(L.record, static_cast<uint32_t>(k), node)) return 0;
    }
    if (n >= need + extraCount(static_cast<uint32_t>(type))) {
        int at = need;
        for (int r = 0; r < kExtras[type].nRuns; ++r) {
            const FieldRun& run = kExtras[type].runs[r];
            for (int i = 0; i < run.count; ++i, ++at) {
                uint8_t* dst = L.record + run.offset + (run.kind == kF64 ? 8 : 4) * i;
                if (run.kind == kF64) {
                    double v;
                    if (!parseF64(tok[at], &v)) return 0;
                    memcpy(dst, &v, 8);
                } else if (run.kind == kI32) {
                    int32_t v;
                    if (!parseInt(tok[at], &v)) return 0;
                    memcpy(dst, &v, 4);
                } else {
                    uint32_t v;
                    if (!parseU32(tok[at], &v)) return 0;
                    memcpy(dst, &v, 4);
                }
            }
        }
    }
    // The record and the values the writer reads back from it, as for nodes.
    if (!edgeRecordLoads(ei, static_cast<uint32_t>(type), L)) return 0;
    return PRGO_DATA_Edge_Add(data, L.record, static_cast<uint32_t>(type));
}

// Every registered edge type's slot list can be read (the writer and the
// reader follow it into the node registry and a four-id array).
bool slotListsValid(const PRGO_EDGE_INFO* edgeReg) {
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t)
        if (edgeReg[t].registered == 1 && !qx::graphopt::edge::slotsValid(edgeReg[t])) return false;
    return true;
}

// Opens path for reading without waiting for anything: a FIFO without a
// writer would hold a blocking open for ever, and a device or a FIFO need
// not end. Only a regular file is read; anything else is refused (null).
FILE* openRegularFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

using qx::common::CNumericScope;

}  // namespace

extern "C" {

PR_STATUS PRGO_IO_BufferSize(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint64_t* bytes) {
    if (!nodeReg || !edgeReg || !bytes) return PR_STS_ERR_NULL;
    uint64_t nd, ed, rec;
    maxima(nodeReg, edgeReg, &nd, &ed, &rec);
    qx::common::ScratchCarver total;
    total.take<double>(nd);
    total.take<double>(ed);
    total.take<double>(ed, ed);
    total.takeBytes(rec);
    if (total.overflow()) return PR_STS_ERR_OVERFLOW;
    *bytes = total.bytes();
    return 0;
}

PR_STATUS PRGO_IO_Save(const char* path, void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg,
                       void* scratch) {
    if (!path || !data || !nodeReg || !edgeReg || !scratch) return PR_STS_ERR_NULL;
    // The scratch holds doubles.
    if ((reinterpret_cast<uintptr_t>(scratch) & 7) != 0) return PR_STS_ERR_NULL;
    if (!slotListsValid(edgeReg)) return PR_STS_ERR_VALUE;
    IoLayout L;
    ioLayout(nodeReg, edgeReg, scratch, &L);
    // A line the reader would skip loses its record and every edge on it:
    // such a graph is refused before the file is opened.
    PR_STATUS s = saveNodes(nullptr, data, nodeReg, L);
    if (!s) s = saveEdges(nullptr, data, nodeReg, edgeReg, L);
    if (s) return s;
    FILE* f = fopen(path, "w+");
    if (!f) return PR_STS_ERR_FAIL;
    const CNumericScope numeric;
    s = saveNodes(f, data, nodeReg, L);
    if (!s) s = saveEdges(f, data, nodeReg, edgeReg, L);
    // A failed write or close (a full disk) is a failure.
    if (!s && (fflush(f) != 0 || ferror(f))) s = PR_STS_ERR_FAIL;
    if (fclose(f) != 0 && !s) s = PR_STS_ERR_FAIL;
    return s;
}

PR_STATUS PRGO_IO_Load(const char* path, void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg,
                       void* scratch) {
    if (!path || !data || !nodeReg || !edgeReg || !scratch) return PR_STS_ERR_NULL;
    // The scratch holds doubles.
    if ((reinterpret_cast<uintptr_t>(scratch) & 7) != 0) return PR_STS_ERR_NULL;
    if (!slotListsValid(edgeReg)) return PR_STS_ERR_VALUE;
    IoLayout L;
    ioLayout(nodeReg, edgeReg, scratch, &L);
    FILE* f = openRegularFile(path);
    if (!f) return PR_STS_ERR_FAIL;
    const CNumericScope numeric;
    char line[kLineBytes];
    char* tok[kMaxTokens];
    bool unusable = false;
    PR_STATUS s = 0;
    while (!s && readLine(f, line, sizeof(line), &unusable)) {
        if (unusable) continue;
        // A carriage return that ends the line (a file with CR LF line
        // endings) belongs to the line ending, not to the last number.
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n') --len;
        if (len > 0 && line[len - 1] == '\r') line[len - 1] = ' ';
        const int n = tokenize(line, tok);
        if (n < 1 || n > kMaxTokens) continue;
        int32_t kind;
        if (!parseInt(tok[0], &kind)) continue;
        if (kind == 0) {
            s = loadNode(tok, n, data, nodeReg, L);
        } else if (kind == 1) {
            s = loadEdge(tok, n, data, edgeReg, L);
        }
    }
    // A stream that stopped on a read error (a directory, an I/O error)
    // was not read to its end: that is a failure, not a shorter graph.
    if (!s && ferror(f)) s = PR_STS_ERR_FAIL;
    fclose(f);
    return s;
}

PR_STATUS PRGO_Save(PRGO_HANDLE h, const char* path) {
    if (!h || !path) return PR_STS_ERR_NULL;
    return PRGO_IO_Save(path, h->data, h->nodeInfo, h->edgeInfo, h->scratch);
}

PR_STATUS PRGO_Load(PRGO_HANDLE h, const char* path) {
    if (!h || !path) return PR_STS_ERR_NULL;
    return PRGO_IO_Load(path, h->data, h->nodeInfo, h->edgeInfo, h->scratch);
}

}  // extern "C"
