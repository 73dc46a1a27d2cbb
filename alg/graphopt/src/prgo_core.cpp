// Optimiser core: planning the solvers' scratch from the capacities in PRGO_SPEC,
// one run (state vector, residual offsets, solver, write-back) and the solver
// callbacks over the graph with their per-edge block functions.
#include <limits.h>
#include <math.h>
#include <string.h>

#include "prds_container.h"
#include "prgo.h"
#include "prgo_data_internal.h"
#include "prm_matrix.h"
#include "prmt_lm.h"
#include "prgo_edge_util.h"
#include "prmt_msp.h"
#include "qx_scratch.h"

using qx::common::addFits;
using qx::common::mulFits;
using qx::common::ScratchCarver;
using qx::graphopt::edge::slotsValid;

namespace {

// Sizes, sets up and runs a nonlinear least-squares refinement of a graph whose nodes and edges
// are reached only through per-type registry callbacks. PRGO_CORE_BufferSize plans a block (a
// 128-byte head followed by the state vector) and one scratch large enough for every solver the
// spec's mask enables, and PRGO_CORE_Init writes the head into that block. PRGO_CORE_Process then
// gathers the free nodes' estimates into x and gives each an offset, numbers the active edges'
// residual rows, runs the configured solver and writes x back. The solver callbacks walk the
// active edges, carve per-edge x, e, J and Hessian blocks out of the shared scratch, and scatter
// those blocks into the solver's arrays through the offsets.
struct CoreHead {
    const PRGO_SPEC* spec;
    const PRGO_CFG* cfg;
    double* rmse;
    const PRGO_NODE_INFO* nodeReg;
    const PRGO_EDGE_INFO* edgeReg;
    // Points just past the 128-byte head, where BufferSize counted the state vector's records;
    // PRGO_CORE_Init sets it and every later step reads or writes x through it.
    double* x;
    // Caller-owned scratch of at least the scratchBytes BufferSize reported, handed to whichever
    // solver the mode selects.
    void* scratch;
};
// BufferSize reserves exactly 128 bytes for the head and Init clears exactly 128, so the head must
// never grow past that.
static_assert(sizeof(CoreHead) <= 128, "core head fits its 128 bytes");

// The run's steps take the core and the data block separately: both must be
// the blocks of one handle (laid out over the same registries), since the
// state vector and the scratch were planned from that handle's capacities.
// A data block of another handle, or the two blocks swapped, is refused
// before anything is read through the other's head.
PR_STATUS checkPair(void* core, void* data) {
    // Both pointers are tested before the head is read, so a null core never gets dereferenced.
    if (!core || !data) return PR_STS_ERR_NULL;
    const CoreHead* h = static_cast<const CoreHead*>(core);
    // A match returns status 0; any mismatch returns PR_STS_ERR_VALUE, and the caller stops before
    // any node or edge is touched.
    return qx::graphopt::dataUsesRegistries(data, h->nodeReg, h->edgeReg) ? PR_STATUS{0} : PR_STATUS{PR_STS_ERR_VALUE};
}

// edgeNormal uses this value both as the one-coordinate step pushed through a node's plus and as
// the divisor of the forward difference.
constexpr double kNumStep = 1e-6;

// The key of one entry in the sparse Hessian tree: a global row and column in the state vector,
// kept signed 32-bit because the sparse matrix triplets take them that way.
struct BlkKey {
    int32_t row;
    int32_t col;
};

// Orders keys by row first and then by column. It returns 1 when the first key sorts after the
// second, 255 when it sorts before, and 0 when they are equal. As a result, a successor walk over
// the tree visits the entries in row-major order.
uint8_t blkKeyCmp(const void* a, const void* b) {
    const BlkKey* p = static_cast<const BlkKey*>(a);
    const BlkKey* q = static_cast<const BlkKey*>(b);
    if (p->row != q->row) return p->row > q->row ? 1 : 255;
    if (p->col != q->col) return p->col > q->col ? 1 : 255;
    return 0;
}

// Gives n, the number of x values an edge type's node slots span: the sum of the slot types' dims,
// looking at no more than 4 slots. For example, slots of dim 3 and dim 6 give 9. An unreadable
// slot layout gives 0.
uint32_t edgeDimX(const PRGO_EDGE_INFO& ei, const PRGO_NODE_INFO* nodeReg) {
    if (!slotsValid(ei)) return 0;
    uint32_t n = 0;
    for (uint32_t k = 0; k < ei.nNodes && k < 4; ++k) n += nodeReg[ei.nodeTypes[k]].dim;
    return n;
}

// n of an edge type in 64 bits (the sizing counts with registries it did
// not fill itself).
uint64_t edgeDimX64(const PRGO_EDGE_INFO& ei, const PRGO_NODE_INFO* nodeReg) {
    if (!slotsValid(ei)) return 0;
    uint64_t n = 0;
    for (uint32_t k = 0; k < ei.nNodes && k < 4; ++k) n += nodeReg[ei.nodeTypes[k]].dim;
    return n;
}

// X and E of the scratch layouts: byte counts of the widest x and e blocks
// (0 and false when one does not fit 64 bits).
bool blockBytes(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint64_t* X, uint64_t* E) {
    // n and d end as the widest x-block and the widest residual block over all registered edge
    // types.
    uint64_t n = 0, d = 0;
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t) {
        if (edgeReg[t].registered != 1) continue;
        // A single unreadable edge type fails the whole plan, with both byte counts zeroed.
        if (!slotsValid(edgeReg[t])) {
            *X = *E = 0;
            return false;
        }
        const uint64_t nt = edgeDimX64(edgeReg[t], nodeReg);
        if (nt > n) n = nt;
        if (edgeReg[t].dim > d) d = edgeReg[t].dim;
    }
    // The same carver that later lays the blocks out does the measuring here, so X and E include
    // whatever padding the carver adds.
    ScratchCarver x, e;
    x.take<double>(n);
    e.take<double>(d);
    *X = x.bytes();
    *E = e.bytes();
    return !x.overflow() && !e.overflow();
}

// The callbacks' scratch holds doubles.
bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

// ctx is the PRGO_CORE_CB_CTX that optimize builds, or the one in BufferSize whose data is null.
// The size callbacks read only the registries, so they accept either one.
const PRGO_CORE_CB_CTX* cbctx(void* ctx) { return static_cast<const PRGO_CORE_CB_CTX*>(ctx); }

// Calls f(edge, info) for every active edge, edge types in order, store order
// within a type.
template <typename F>
PR_STATUS forEachActiveEdge(const PRGO_CORE_CB_CTX* c, F&& f) {
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = c->edgeReg[t];
        if (ei.registered != 1) continue;
        uint32_t count = 0;
        PR_STATUS s = PRGO_DATA_Edge_Num(c->data, t, &count);
        if (s) return s;
        // An empty type is skipped without calling Beg.
        if (count == 0) continue;
        void* edge = nullptr;
        s = PRGO_DATA_Edge_Beg(c->data, t, &edge);
        if (s) return s;
        // The walk of a type ends when Nxt leaves edge null. Any store or state failure ends the
        // whole walk with that status.
        while (edge) {
            int32_t st = 0;
            s = ei.get_state(edge, &st);
            if (s) return s;
            // Only edges in state 0 reach f, so edges in any other state contribute nothing to
            // residuals, Jacobians, Hessians or energy.
            if (st == 0) {
                s = f(edge, ei, t);
                if (s) return s;
            }
            s = PRGO_DATA_Edge_Nxt(c->data, t, &edge);
            if (s) return s;
        }
    }
    return 0;
}

// Walks the free nodes of every registered type in store order, with the
// given stage codes for count / first / next failures.
template <typename F>
PR_STATUS forEachNode(void* data, const PRGO_NODE_INFO* nodeReg, PR_STATUS eNum, PR_STATUS eBeg, PR_STATUS eNxt,
                      F&& f) {
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        const PRGO_NODE_INFO& ni = nodeReg[t];
        if (ni.registered != 1) continue;
        uint32_t count = 0;
        // A store failure is replaced by the stage code the caller supplied. f's own status, by
        // contrast, is passed through unchanged.
        if (PRGO_DATA_Node_Num(data, t, &count)) return eNum;
        if (count == 0) continue;
        void* node = nullptr;
        if (PRGO_DATA_Node_Beg(data, t, &node)) return eBeg;
        // f is called for every node of the type, whatever its state; each caller does its own
        // filtering on state 0.
        while (node) {
            PR_STATUS s = f(node, ni);
            if (s) return s;
            if (PRGO_DATA_Node_Nxt(data, t, &node)) return eNxt;
        }
    }
    return 0;
}

// One node slot of an edge, in the form the block functions need: the node handle, its registry
// entry, its state, and the offset of its block in the state vector.
struct NodeView {
    void* node;
    const PRGO_NODE_INFO* info;
    int32_t state;
    int32_t ofs;
    uint32_t base;  // first column of the node inside the edge's block
};

PR_STATUS viewNodes(const void* edge, const PRGO_EDGE_INFO& ei, const PRGO_NODE_INFO* nodeReg, NodeView* v) {
    if (!slotsValid(ei)) return PR_STS_ERR_VALUE;
    // base is the running sum of the slot dims. For example, slot dims 3 and 6 give bases 0 and 3
    // inside a 9-wide edge block.
    uint32_t base = 0;
    for (uint32_t k = 0; k < ei.nNodes; ++k) {
        PR_STATUS s = ei.get_node(edge, k, &v[k].node);
        if (s) return s;
        // A slot that yields a null node is refused with PR_STS_ERR_NULL rather than passed on to
        // the node's callbacks.
        if (!v[k].node) return PR_STS_ERR_NULL;
        v[k].info = &nodeReg[ei.nodeTypes[k]];
        s = v[k].info->get_state(v[k].node, &v[k].state);
        // The offset is read for every node, but only the offsets of free (state 0) nodes are ever
        // used to index x, g or H.
        if (!s) s = v[k].info->get_xofs(v[k].node, &v[k].ofs);
        if (s) return s;
        v[k].base = base;
        base += v[k].info->dim;
    }
    return 0;
}

// A free node's block at an offset below 0 lies before every x and g the
// block functions are given (the rest of the bound is the callers' dim_x).
bool freeOffsetNegative(const PRGO_EDGE_INFO& ei, const NodeView* v) {
    // Only free nodes are checked, since a node in any other state never indexes the caller's
    // arrays.
    for (uint32_t k = 0; k < ei.nNodes; ++k)
        if (v[k].state == 0 && v[k].ofs < 0) return true;
    return false;
}

// An active edge's blocks inside a callback's arrays: every free node's
// block inside x (dimX values) and, for dimE >= 0, the edge's rows inside e.
// PR_STS_ERR_FAIL when one leaves them (offsets from another run or dimensions
// other than the run's), before anything is read or written through them.
PR_STATUS blocksInside(const PRGO_CORE_CB_CTX* c, const void* edge, const PRGO_EDGE_INFO& ei, int32_t dimX,
                       int32_t dimE) {
    NodeView nv[4];
    PR_STATUS s = viewNodes(edge, ei, c->nodeReg, nv);
    if (s) return s;
    // The upper end is computed in 64 bits, so ofs + dim cannot wrap. For example, ofs 10 with dim
    // 3 against dimX 12 gives 13 > 12, which is refused.
    for (uint32_t k = 0; k < ei.nNodes; ++k)
        if (nv[k].state == 0 && (nv[k].ofs < 0 || static_cast<int64_t>(nv[k].ofs) + nv[k].info->dim > dimX))
            return PR_STS_ERR_FAIL;
    // Callers that hold no e length to check against (the Hessian and energy callbacks) pass -1.
    if (dimE < 0) return 0;
    int32_t ofs = 0;
    s = ei.get_eofs(edge, &ofs);
    if (s) return s;
    // The edge's rows are bounded in the same way as the node blocks, against dimE.
    return ofs < 0 || static_cast<int64_t>(ofs) + ei.dim > dimE ? PR_STS_ERR_FAIL : 0;
}

// Pointers into the scratch for one callback. xb is the edge's x-block and J its d×n row-major
// Jacobian; eb holds its residuals; b and Hb hold J^T e and J^T J. eb2, xb2 and step are the
// perturbed copies used for numeric differences, and tree is the memory given to the red-black
// tree. A pointer a layout kind does not use stays null.
struct HesLayout {
    double *xb, *J, *eb, *b, *Hb, *eb2, *xb2, *step;
    void* tree;
};

// The block tree's bytes rounded up to 128 into *bytes; false when its
// capacity does not fit in 31 bits.
bool treeBytes(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint64_t* bytes) {
    uint64_t sz = 0;
    // The tree's capacity is nnz_H + 1 entries, each with an 8-byte key (a BlkKey) and an 8-byte
    // value (one double).
    const uint64_t nnz = CORE_estimate_nnz_H(nodeReg, edgeReg);
    if (nnz >= INT32_MAX) return false;
    if (PRDS_RBTREE_BufferSize(static_cast<int32_t>(nnz + 1), 8, 8, &sz)) return false;
    ScratchCarver tree;
    tree.takeBytes(sz);
    *bytes = tree.bytes();
    return !tree.overflow();
}

// Blocks in the order the size functions count them (X and E are multiples
// of 128, so every block is, and the blocks lie back to back).
void layout(void* scratch, uint64_t X, uint64_t E, int kind, HesLayout* L) {
    // Carving starts at scratch, and each take hands out the next block directly after the
    // previous one.
    ScratchCarver carver(scratch);
    memset(L, 0, sizeof(*L));
    auto take = [&](uint64_t bytes) { return static_cast<double*>(carver.takeBytes(bytes)); };
    L->xb = take(X);
    // kind follows sizeOf's numbering, so the blocks of each case add up to exactly the total
    // sizeOf reports for it.
    switch (kind) {
        case 0:  // res, hmsp_eng
            L->eb = take(E);
            break;
        case 1:  // jac
            L->J = take(X * E);
            break;
        case 2:  // hes
            L->J = take(E * X);
            L->eb = take(E);
            L->b = take(X);
            L->Hb = take(X * X);
            break;
        case 3:  // hmsp_hes
            L->J = take(E * X);
            L->eb = take(E);
            L->Hb = take(X * X);
            L->b = take(X);
            // The tree gets everything after b, which is the treeBytes share that sizeOf counts
            // for kind 3.
            L->tree = carver.base() + carver.bytes();
            break;
        default:  // hes_num
            L->J = take(E * X);
            L->eb = take(E);
            L->b = take(X);
            L->Hb = take(X * X);
            L->eb2 = take(E);
            L->xb2 = take(X);
            L->step = take(X);
            break;
    }
}

// Kind 0 serves res and hmsp_eng, 1 jac, 2 hes, 3 hmsp_hes and 4 hes_num; each formula is the sum
// of the blocks that layout carves for that kind.
PR_STATUS sizeOf(void* ctx, uint64_t* size, int kind) {
    if (!ctx || !size) return PR_STS_ERR_NULL;
    const PRGO_CORE_CB_CTX* c = cbctx(ctx);
    if (!c->nodeReg || !c->edgeReg) return PR_STS_ERR_NULL;
    uint64_t X = 0, E = 0, total = 0, a = 0, b = 0;
    // Every part is a count, so the total fits 64 bits exactly when each
    // partial sum and product on the way does.
    bool ok = blockBytes(c->nodeReg, c->edgeReg, &X, &E);
    switch (kind) {
        case 0:  // X + E
            // xb plus eb.
            ok = ok && addFits(X, E, &total);
            break;
        case 1:  // X (E + 1)
            // xb plus a J of X·E bytes, which is X(E + 1).
            ok = ok && addFits(E, 1, &a) && mulFits(X, a, &total);
            break;
        case 2:  // X X + E X + E + 2 X
        case 3:  // the same and the block tree
            // xb, J (E·X), eb (E), b (X) and Hb (X·X), added up.
            ok = ok && mulFits(X, X, &a) && mulFits(E, X, &b) && addFits(a, b, &total) && addFits(total, E, &total) &&
                 mulFits(2, X, &a) && addFits(total, a, &total);
            if (kind == 3) ok = ok && treeBytes(c->nodeReg, c->edgeReg, &b) && addFits(total, b, &total);
            break;
        default:  // X (E + X + 4) + 2 E
            // Kind 2's blocks plus eb2, xb2 and step: X + EX + E + X + XX + E + X + X, which
            // regroups into X(E + X + 4) + 2E.
            ok = ok && addFits(E, X, &a) && addFits(a, 4, &a) && mulFits(X, a, &total) && mulFits(2, E, &b) &&
                 addFits(total, b, &total);
            break;
    }
    // An unreadable edge type or any overflow along the way gives PR_STS_ERR_OVERFLOW, and *size
    // is left untouched.
    if (!ok) return PR_STS_ERR_OVERFLOW;
    *size = total;
    return 0;
}

// J block and b = J^T e, Hb = J^T J of one edge (analytic or numeric).
PR_STATUS edgeNormal(const PRGO_CORE_CB_CTX* c, const void* edge, const PRGO_EDGE_INFO& ei, const double* x,
                     const double* e, HesLayout& L, bool numeric, NodeView* nv, uint32_t* nOut) {
    // n and d give J its shape of d rows by n columns, and Hb the shape n by n.
    const uint32_t n = edgeDimX(ei, c->nodeReg);
    const uint32_t d = ei.dim;
    PR_STATUS s = viewNodes(edge, ei, c->nodeReg, nv);
    if (s) return s;
    s = CORE_gen_x_blk(x, edge, 0, c->nodeReg, &ei, L.xb);
    if (s) return s;
    // When the solver supplies e, the edge's residual rows are read from it; otherwise they are
    // recomputed from the x-block.
    if (e) {
        s = CORE_gen_e_blk(e, edge, &ei, L.eb);
    } else {
        s = ei.residual(edge, L.xb, L.eb);
    }
    if (s) return s;
    if (!numeric) {
        s = ei.jacobian(edge, L.xb, L.J);
        if (s) return s;
    } else {
        // Columns of nodes that are not free stay 0, so those nodes add nothing to Hb or b.
        memset(L.J, 0, sizeof(double) * d * n);
        for (uint32_t k = 0; k < ei.nNodes; ++k) {
            if (nv[k].state != 0) continue;
            const uint32_t dk = nv[k].info->dim;
            for (uint32_t cc = 0; cc < dk; ++cc) {
                // Every column starts again from the unperturbed xb, so exactly one coordinate
                // differs from the base point.
                memcpy(L.xb2, L.xb, sizeof(double) * n);
                memset(L.step, 0, sizeof(double) * dk);
                L.step[cc] = kNumStep;
                // The step goes through the node's plus, so the difference follows the same update
                // rule that PRGO_CORE_stp applies to the state.
                s = nv[k].info->plus(nv[k].node, L.xb2 + nv[k].base, L.step);
                if (!s) s = ei.residual(edge, L.xb2, L.eb2);
                if (s) return s;
                // A forward difference. For example, a residual change of 2e-6 over the 1e-6 step
                // gives a Jacobian entry of 2.
                for (uint32_t r = 0; r < d; ++r) L.J[r * n + nv[k].base + cc] = (L.eb2[r] - L.eb[r]) / kNumStep;
            }
        }
    }
    // These form Hb = J^T J (n×n) and b = J^T e (n×1) in the scratch, ready for scattering by
    // offset.
    _PRM_MATRIX_MatTransMul_64f(L.J, L.J, static_cast<int32_t>(n), static_cast<int32_t>(d), static_cast<int32_t>(n),
                                L.Hb);
    _PRM_MATRIX_MatTransMul_64f(L.J, L.eb, static_cast<int32_t>(n), static_cast<int32_t>(d), 1, L.b);
    *nOut = n;
    return 0;
}

PR_STATUS denseHes(const double* x, const double* e, double* H, double* g, int32_t dimX, void* ctx, void* scratch,
                   bool numeric) {
    // The checks run in the order x, then dimX, then the other pointers and alignment, so each
    // kind of refusal keeps its own status code.
    if (!x) return PR_STS_ERR_NULL;
    if (dimX < 1) return PR_STS_ERR_VALUE;
    if (!ctx || !scratch || !e || !H || !g || !aligned8(scratch)) return PR_STS_ERR_NULL;
    const PRGO_CORE_CB_CTX* c = cbctx(ctx);
    uint64_t X, E;
    // The sizes are recomputed from the same registries, so the layout matches what hes_bufsize or
    // hes_num_bufsize reported for this scratch.
    blockBytes(c->nodeReg, c->edgeReg, &X, &E);
    HesLayout L;
    // Layout kind 4 adds the eb2, xb2 and step blocks that numeric differencing needs.
    layout(scratch, X, E, numeric ? 4 : 2, &L);
    PR_STATUS s = forEachActiveEdge(c, [&](void* edge, const PRGO_EDGE_INFO& ei, uint32_t) {
        NodeView nv[4];
        uint32_t n = 0;
        // The free nodes' x blocks are bounded against dimX before edgeNormal reads x through
        // them.
        PR_STATUS st = blocksInside(c, edge, ei, dimX, -1);
        if (!st) st = edgeNormal(c, edge, ei, x, e, L, numeric, nv, &n);
        if (st) return st;
        // Each edge adds its b into g and its Hb into H's upper triangle, diagonal included, at
        // the nodes' offsets.
        return CORE_set_Hb_blk(L.Hb, L.b, edge, 0, c->nodeReg, &ei, static_cast<int32_t>(n), dimX, H, g);
    });
    if (s) return s;
    // The upper triangle is mirrored into the lower one, which leaves H symmetric. g is negated so
    // that it holds minus the summed J^T e; an accumulated 0.5, for example, ends as -0.5.
    for (int32_t i = 0; i < dimX; ++i) {
        for (int32_t j = i + 1; j < dimX; ++j)
            H[static_cast<int64_t>(j) * dimX + i] = H[static_cast<int64_t>(i) * dimX + j];
        g[i] = -g[i];
    }
    return 0;
}

}  // namespace

extern "C" {

// The estimates saturate at 2^64 - 1 (callers refuse anything beyond 31 bits).
uint64_t CORE_estimate_dim_x(const PRGO_NODE_INFO* nodeReg) {
    // Sums dim × capacity over the registered node types. For example, dim 3 with capacity 100
    // plus dim 6 with capacity 10 gives 360.
    uint64_t s = 0, p = 0;
    bool ok = true;
    for (int t = 0; t < PRGO_NODE_TYPES; ++t)
        if (nodeReg[t].registered == 1)
            ok = ok && mulFits(nodeReg[t].dim, static_cast<uint32_t>(nodeReg[t].nCapacity), &p) && addFits(s, p, &s);
    return ok ? s : UINT64_MAX;
}
uint64_t CORE_estimate_dim_e(const PRGO_EDGE_INFO* edgeReg) {
    // The edge counterpart: residual rows are summed as dim × capacity over the registered edge
    // types.
    uint64_t s = 0, p = 0;
    bool ok = true;
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t)
        if (edgeReg[t].registered == 1)
            ok = ok && mulFits(edgeReg[t].dim, static_cast<uint32_t>(edgeReg[t].nCapacity), &p) && addFits(s, p, &s);
    return ok ? s : UINT64_MAX;
}
uint64_t CORE_estimate_nnz_J(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg) {
    // Each edge type contributes n·d·capacity, which counts every slot's columns whether the node
    // turns out free or not.
    uint64_t s = 0, p = 0;
    bool ok = true;
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t)
        if (edgeReg[t].registered == 1)
            ok = ok && slotsValid(edgeReg[t]) && mulFits(edgeDimX64(edgeReg[t], nodeReg), edgeReg[t].dim, &p) &&
                 mulFits(p, static_cast<uint32_t>(edgeReg[t].nCapacity), &p) && addFits(s, p, &s);
    return ok ? s : UINT64_MAX;
}
uint64_t CORE_estimate_nnz_H(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg) {
    // Node types contribute their diagonal blocks as dim²·capacity. Edge types then add only their
    // cross-node blocks.
    uint64_t s = 0, p = 0;
    bool ok = true;
    for (int t = 0; t < PRGO_NODE_TYPES; ++t)
        if (nodeReg[t].registered == 1)
            ok = ok && mulFits(nodeReg[t].dim, nodeReg[t].dim, &p) &&
                 mulFits(p, static_cast<uint32_t>(nodeReg[t].nCapacity), &p) && addFits(s, p, &s);
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = edgeReg[t];
        if (ei.registered != 1) continue;
        // An edge type whose slots cannot be read saturates the estimate at once.
        if (!slotsValid(ei)) return UINT64_MAX;
        const uint64_t n = edgeDimX64(ei, nodeReg);
        uint64_t nn = 0;
        if (!mulFits(n, n, &nn)) return UINT64_MAX;
        // The squared dimensions add up to at most n^2.
        uint64_t sq = 0;
        for (uint32_t k = 0; k < ei.nNodes && k < 4; ++k)
            sq += static_cast<uint64_t>(nodeReg[ei.nodeTypes[k]].dim) * nodeReg[ei.nodeTypes[k]].dim;
        // For slot dims 3 and 6: n² = 81 and sq = 9 + 36 = 45, so each edge adds 36 = 2·3·6, the
        // two cross blocks between its nodes.
        ok = ok && mulFits(nn - sq, static_cast<uint32_t>(ei.nCapacity), &p) && addFits(s, p, &s);
    }
    return ok ? s : UINT64_MAX;
}

// The counts are formed in 64 bits and must end within 32: a count that
// passes 2^32 - 1 is refused with PR_STS_ERR_OVERFLOW, an edge type whose
// slots cannot be read with PR_STS_ERR_VALUE; *count is written only on
// success.
PR_STATUS CORE_compute_dim_x(void* data, const PRGO_NODE_INFO* nodeReg, uint32_t* count) {
    // Adds the dims of the free nodes onto the value already in *count; optimize passes 0, and the
    // result is then the length of x as get_x fills it.
    if (!data || !nodeReg || !count) return PR_STS_ERR_NULL;
    uint64_t total = *count;
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        if (nodeReg[t].registered != 1) continue;
        uint32_t num = 0;
        PR_STATUS s = PRGO_DATA_Node_Num(data, t, &num);
        if (s) return s;
        if (!num) continue;
        void* node = nullptr;
        s = PRGO_DATA_Node_Beg(data, t, &node);
        while (!s && node) {
            int32_t st;
            s = nodeReg[t].get_state(node, &st);
            if (s) return s;
            if (st == 0) total += nodeReg[t].dim;
            // The check runs after every node, so the 64-bit total is refused within one dim of
            // passing 2^32 - 1.
            if (total > UINT32_MAX) return PR_STS_ERR_OVERFLOW;
            s = PRGO_DATA_Node_Nxt(data, t, &node);
        }
        // A failure of Beg or Nxt ends the loop and is returned.
        if (s) return s;
    }
    *count = static_cast<uint32_t>(total);
    return 0;
}
PR_STATUS CORE_compute_dim_e(void* data, const PRGO_EDGE_INFO* edgeReg, uint32_t* count) {
    // Counts the dims of the edges that CORE_check_edge_valid accepts, which is the same set of
    // rows PRGO_CORE_set_e_offset numbers.
    if (!data || !edgeReg || !count) return PR_STS_ERR_NULL;
    uint64_t total = *count;
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        if (edgeReg[t].registered != 1) continue;
        uint32_t num = 0;
        PR_STATUS s = PRGO_DATA_Edge_Num(data, t, &num);
        if (s) return s;
        if (!num) continue;
        void* edge = nullptr;
        s = PRGO_DATA_Edge_Beg(data, t, &edge);
        while (!s && edge) {
            uint8_t ok = 0;
            s = CORE_check_edge_valid(edge, &edgeReg[t], nullptr, &ok);
            if (s) return s;
            if (ok) total += edgeReg[t].dim;
            if (total > UINT32_MAX) return PR_STS_ERR_OVERFLOW;
            s = PRGO_DATA_Edge_Nxt(data, t, &edge);
        }
        if (s) return s;
    }
    *count = static_cast<uint32_t>(total);
    return 0;
}
PR_STATUS CORE_compute_nnz_J(void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg,
                             uint32_t* count) {
    // Uses the stored edge count, active or not, times n·d, so the result can be larger than the
    // entries jac actually adds.
    if (!data || !nodeReg || !edgeReg || !count) return PR_STS_ERR_NULL;
    uint64_t total = *count;
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        if (edgeReg[t].registered != 1) continue;
        if (!slotsValid(edgeReg[t])) return PR_STS_ERR_VALUE;
        uint32_t num = 0;
        PR_STATUS s = PRGO_DATA_Edge_Num(data, t, &num);
        if (s) return s;
        uint64_t p = 0;
        if (!mulFits(edgeDimX64(edgeReg[t], nodeReg), edgeReg[t].dim, &p) || !mulFits(p, num, &p) ||
            !addFits(total, p, &total) || total > UINT32_MAX)
            return PR_STS_ERR_OVERFLOW;
    }
    *count = static_cast<uint32_t>(total);
    return 0;
}
PR_STATUS CORE_compute_nnz_H(void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg,
                             uint32_t* count) {
    if (!data || !nodeReg || !edgeReg || !count) return PR_STS_ERR_NULL;
    // Unlike the other three counts, this one starts from 0 whatever *count held. Node types are
    // counted by their stored count, not only their free nodes.
    uint64_t total = 0;
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        if (nodeReg[t].registered != 1) continue;
        uint32_t num = 0;
        PR_STATUS s = PRGO_DATA_Node_Num(data, t, &num);
        if (s) return s;
        uint64_t p = 0;
        if (!mulFits(nodeReg[t].dim, nodeReg[t].dim, &p) || !mulFits(p, num, &p) || !addFits(total, p, &total) ||
            total > UINT32_MAX)
            return PR_STS_ERR_OVERFLOW;
    }
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = edgeReg[t];
        if (ei.registered != 1) continue;
        if (!slotsValid(ei)) return PR_STS_ERR_VALUE;
        uint32_t num = 0;
        PR_STATUS s = PRGO_DATA_Edge_Num(data, t, &num);
        if (s) return s;
        // The squared dimensions add up to at most n^2.
        const uint64_t n = edgeDimX64(ei, nodeReg);
        uint64_t nn = 0, sq = 0, p = 0;
        if (!mulFits(n, n, &nn)) return PR_STS_ERR_OVERFLOW;
        for (uint32_t k = 0; k < ei.nNodes; ++k)
            sq += static_cast<uint64_t>(nodeReg[ei.nodeTypes[k]].dim) * nodeReg[ei.nodeTypes[k]].dim;
        // Same cross-block count as the estimate, using the stored number of edges in place of the
        // capacity.
        if (!mulFits(nn - sq, num, &p) || !addFits(total, p, &total) || total > UINT32_MAX) return PR_STS_ERR_OVERFLOW;
    }
    *count = static_cast<uint32_t>(total);
    return 0;
}
PR_STATUS CORE_compute_edge_dimx(const PRGO_EDGE_INFO* edgeInfo, const PRGO_NODE_INFO* nodeReg, uint32_t* n) {
    if (!edgeInfo || !nodeReg || !n) return PR_STS_ERR_NULL;
    if (!slotsValid(*edgeInfo)) return PR_STS_ERR_VALUE;
    const uint64_t n64 = edgeDimX64(*edgeInfo, nodeReg);
    // The 64-bit sum is refused when it does not fit the 32-bit output.
    if (n64 > UINT32_MAX) return PR_STS_ERR_OVERFLOW;
    *n = static_cast<uint32_t>(n64);
    return 0;
}
PR_STATUS CORE_check_edge_valid(const void* edge, const PRGO_EDGE_INFO* edgeInfo, const PRGO_NODE_INFO*,
                                uint8_t* valid) {
    // An edge counts as valid exactly when its state is 0; the node registry argument is never
    // read.
    if (!edge || !edgeInfo || !valid) return PR_STS_ERR_NULL;
    int32_t st = 0;
    PR_STATUS s = edgeInfo->get_state(edge, &st);
    if (s) return s;
    *valid = st == 0;
    return 0;
}
PR_STATUS CORE_null_bufsize(void*, uint64_t* size) {
    // A callback that needs no scratch reports zero bytes.
    if (!size) return PR_STS_ERR_NULL;
    *size = 0;
    return 0;
}

/* Block functions. */
PR_STATUS CORE_gen_x_blk(const double* x, const void* edge, uint32_t type, const PRGO_NODE_INFO* nodeReg,
                         const PRGO_EDGE_INFO* edgeReg, double* xb) {
    // type indexes into edgeReg. The callers in this file pass one type's info directly with type
    // 0.
    const PRGO_EDGE_INFO* ei = edgeReg ? edgeReg + type : nullptr;
    if (!x || !edge || !nodeReg || !ei || !xb) return PR_STS_ERR_NULL;
    NodeView nv[4];
    PR_STATUS s = viewNodes(edge, *ei, nodeReg, nv);
    if (s) return s;
    // Negative offsets are refused before anything is copied. The upper end of each block is left
    // for callers to check, as blocksInside does.
    if (freeOffsetNegative(*ei, nv)) return PR_STS_ERR_FAIL;
    const uint32_t n = edgeDimX(*ei, nodeReg);
    // Cleared first, so nodes in states other than 0 and 1 leave zeros in their part of the block.
    memset(xb, 0, sizeof(double) * n);
    for (uint32_t k = 0; k < ei->nNodes; ++k) {
        if (nv[k].state == 0) {
            memcpy(xb + nv[k].base, x + nv[k].ofs, sizeof(double) * nv[k].info->dim);
        } else if (nv[k].state == 1) {
            // A state-1 node takes its values from the node's own estimate rather than from x.
            s = nv[k].info->get_estimate(nv[k].node, xb + nv[k].base);
            if (s) return s;
        }
    }
    return 0;
}
PR_STATUS CORE_gen_e_blk(const double* e, const void* edge, const PRGO_EDGE_INFO* ei, double* eb) {
    if (!e || !edge || !ei || !eb) return PR_STS_ERR_NULL;
    int32_t ofs = 0;
    PR_STATUS s = ei->get_eofs(edge, &ofs);
    if (s) return s;
    if (ofs < 0) return PR_STS_ERR_FAIL;  // rows before e
    // Copies dim rows from e. The upper end is bounded by the callers, as in PRGO_CORE_res through
    // blocksInside.
    memcpy(eb, e + ofs, sizeof(double) * ei->dim);
    return 0;
}
PR_STATUS CORE_set_e_blk(const double* eb, const void* edge, const PRGO_EDGE_INFO* ei, double* e) {
    if (!e || !edge || !ei || !eb) return PR_STS_ERR_NULL;
    int32_t ofs = 0;
    PR_STATUS s = ei->get_eofs(edge, &ofs);
    if (s) return s;
    if (ofs < 0) return PR_STS_ERR_FAIL;  // rows before e
    // Writes the edge's dim rows back into e at its offset; no other rows of e are touched.
    memcpy(e + ofs, eb, sizeof(double) * ei->dim);
    return 0;
}
PR_STATUS CORE_set_J_blk(const double* Jb, const void* edge, uint32_t type, const PRGO_NODE_INFO* nodeReg,
                         const PRGO_EDGE_INFO* edgeReg, PRMT_MSP_F64* J) {
    const PRGO_EDGE_INFO* ei = edgeReg ? edgeReg + type : nullptr;
    if (!Jb || !edge || !nodeReg || !ei || !J) return PR_STS_ERR_NULL;
    NodeView nv[4];
    PR_STATUS s = viewNodes(edge, *ei, nodeReg, nv);
    if (s) return s;
    int32_t eofs = 0;
    s = ei->get_eofs(edge, &eofs);
    if (s) return s;
    // The edge's rows and every free node's columns inside J before the
    // first triplet, so that a refusal leaves J as it was.
    if (eofs < 0 || static_cast<int64_t>(eofs) + ei->dim > J->nRows) return PR_STS_ERR_FAIL;
    for (uint32_t k = 0; k < ei->nNodes; ++k)
        if (nv[k].state == 0 && (nv[k].ofs < 0 || static_cast<int64_t>(nv[k].ofs) + nv[k].info->dim > J->nCols))
            return PR_STS_ERR_FAIL;
    // n is the row stride of Jb, which is stored d×n row-major.
    const uint32_t n = edgeDimX(*ei, nodeReg);
    for (uint32_t k = 0; k < ei->nNodes; ++k) {
        if (nv[k].state != 0) continue;
        for (uint32_t r = 0; r < ei->dim; ++r)
            for (uint32_t c = 0; c < nv[k].info->dim; ++c) {
                // One triplet per entry of each free node's columns, zeros included. Nodes that
                // are not free add no triplets.
                s = PRMT_MSP_AddEle_tpl_f64(J, eofs + static_cast<int32_t>(r), nv[k].ofs + static_cast<int32_t>(c),
                                            Jb[r * n + nv[k].base + c]);
                if (s) return s;
            }
    }
    return 0;
}
PR_STATUS CORE_set_Hb_blk(const double* Hb, const double* b, const void* edge, uint32_t type,
                          const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, int32_t n, int32_t dimX,
                          double* H, double* g) {
    const PRGO_EDGE_INFO* ei = edgeReg ? edgeReg + type : nullptr;
    if (!Hb || !b || !edge || !nodeReg || !ei || !H || !g) return PR_STS_ERR_NULL;
    NodeView nv[4];
    PR_STATUS s = viewNodes(edge, *ei, nodeReg, nv);
    if (s) return s;
    // Hb is n x n over the edge's blocks, H dim_x x dim_x: nothing is read or
    // written unless every free node's block lies inside both.
    if (n < 0 || static_cast<uint64_t>(n) < edgeDimX64(*ei, nodeReg)) return PR_STS_ERR_VALUE;
    for (uint32_t k = 0; k < ei->nNodes; ++k)
        if (nv[k].state == 0 && (nv[k].ofs < 0 || static_cast<int64_t>(nv[k].ofs) + nv[k].info->dim > dimX))
            return PR_STS_ERR_FAIL;
    for (uint32_t k = 0; k < ei->nNodes; ++k) {
        if (nv[k].state != 0) continue;
        const uint32_t dk = nv[k].info->dim;
        // g accumulates b at the free node's rows.
        for (uint32_t i = 0; i < dk; ++i) g[nv[k].ofs + i] += b[nv[k].base + i];
        for (uint32_t l = 0; l < ei->nNodes; ++l) {
            if (nv[l].state != 0) continue;
            for (uint32_t i = 0; i < dk; ++i)
                for (uint32_t j = 0; j < nv[l].info->dim; ++j) {
                    const int64_t row = nv[k].ofs + i, col = nv[l].ofs + j;
                    // Only entries with row <= col are accumulated. For nodes at offsets 0 and 5
                    // of dim 1, (0,5) is added and (5,0) skipped; denseHes later mirrors the upper
                    // triangle.
                    if (row <= col) H[row * dimX + col] += Hb[(nv[k].base + i) * n + nv[l].base + j];
                }
        }
    }
    return 0;
}
PR_STATUS CORE_set_Hb_rbt_blk(const double* Hb, const double* b, const void* edge, uint32_t type,
                              const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, PRDS_RBTREE* tree,
                              double* g) {
    const PRGO_EDGE_INFO* ei = edgeReg ? edgeReg + type : nullptr;
    if (!Hb || !b || !edge || !nodeReg || !ei || !tree || !g) return PR_STS_ERR_NULL;
    NodeView nv[4];
    PR_STATUS s = viewNodes(edge, *ei, nodeReg, nv);
    if (s) return s;
    // The keys are 32-bit (row, column) pairs: every free node's block must
    // start at 0 or later and end within INT32_MAX, as any block of a state
    // vector does.
    if (freeOffsetNegative(*ei, nv)) return PR_STS_ERR_FAIL;
    for (uint32_t k = 0; k < ei->nNodes; ++k)
        if (nv[k].state == 0 && static_cast<int64_t>(nv[k].ofs) + nv[k].info->dim > INT32_MAX) return PR_STS_ERR_FAIL;
    const uint32_t n = edgeDimX(*ei, nodeReg);
    for (uint32_t k = 0; k < ei->nNodes; ++k) {
        if (nv[k].state != 0) continue;
        const uint32_t dk = nv[k].info->dim;
        for (uint32_t i = 0; i < dk; ++i) g[nv[k].ofs + i] += b[nv[k].base + i];
        for (uint32_t l = 0; l < ei->nNodes; ++l) {
            if (nv[l].state != 0) continue;
            for (uint32_t i = 0; i < dk; ++i)
                for (uint32_t j = 0; j < nv[l].info->dim; ++j) {
                    // Unlike the dense path, both triangles are keyed, so the tree holds the full
                    // symmetric pattern.
                    const BlkKey key{nv[k].ofs + static_cast<int32_t>(i), nv[l].ofs + static_cast<int32_t>(j)};
                    PRDS_RBTREE_NODE* tn = nullptr;
                    uint8_t ins = 0;
                    // tn is used whether or not the key was new, so contributions from several
                    // edges to the same entry add into one value.
                    s = PRDS_RBTREE_Insert(tree, &key, &tn, &ins);
                    if (s) return s;
                    *static_cast<double*>(tn->value) += Hb[(nv[k].base + i) * n + nv[l].base + j];
                }
        }
    }
    return 0;
}

/* Size callbacks. */
PR_STATUS PRGO_CORE_res_bufsize(void* ctx, uint64_t* size) { return sizeOf(ctx, size, 0); }
// Energy needs only an x-block and residuals, so it shares layout kind 0 with res.
PR_STATUS PRGO_CORE_hmsp_eng_bufsize(void* ctx, uint64_t* size) { return sizeOf(ctx, size, 0); }
PR_STATUS PRGO_CORE_jac_bufsize(void* ctx, uint64_t* size) { return sizeOf(ctx, size, 1); }
PR_STATUS PRGO_CORE_hes_bufsize(void* ctx, uint64_t* size) { return sizeOf(ctx, size, 2); }
PR_STATUS PRGO_CORE_hmsp_hes_bufsize(void* ctx, uint64_t* size) { return sizeOf(ctx, size, 3); }
PR_STATUS PRGO_CORE_hes_num_bufsize(void* ctx, uint64_t* size) { return sizeOf(ctx, size, 4); }
// The step callback works in place on x and needs no scratch.
PR_STATUS PRGO_CORE_stp_bufsize(void* ctx, uint64_t* size) {
    if (!ctx || !size) return PR_STS_ERR_NULL;
    *size = 0;
    return 0;
}

/* Solver callbacks. */
PR_STATUS PRGO_CORE_res(const double* x, double* e, int32_t dimX, int32_t dimE, void* ctx, void* scratch) {
    // Writes the rows of each active edge into e. Rows that belong to no active edge are not
    // written by this callback.
    if (!x || !e) return PR_STS_ERR_NULL;
    if (dimX < 1 || dimE < 1) return PR_STS_ERR_VALUE;
    if (!ctx || !scratch || !aligned8(scratch)) return PR_STS_ERR_NULL;
    const PRGO_CORE_CB_CTX* c = cbctx(ctx);
    uint64_t X, E;
    blockBytes(c->nodeReg, c->edgeReg, &X, &E);
    HesLayout L;
    layout(scratch, X, E, 0, &L);
    return forEachActiveEdge(c, [&](void* edge, const PRGO_EDGE_INFO& ei, uint32_t) {
        // Both the x blocks and the e rows are bounded before anything is written into e.
        PR_STATUS s = blocksInside(c, edge, ei, dimX, dimE);
        if (!s) s = CORE_gen_x_blk(x, edge, 0, c->nodeReg, &ei, L.xb);
        if (!s) s = ei.residual(edge, L.xb, L.eb);
        if (!s) s = CORE_set_e_blk(L.eb, edge, &ei, e);
        return s;
    });
}
PR_STATUS PRGO_CORE_jac(const double* x, PRMT_MSP_F64* J, int32_t dimX, int32_t dimE, void* ctx, void* scratch) {
    if (!x || !J) return PR_STS_ERR_NULL;
    if (dimX < 1 || dimE < 1) return PR_STS_ERR_VALUE;
    if (!ctx || !scratch || !aligned8(scratch)) return PR_STS_ERR_NULL;
    const PRGO_CORE_CB_CTX* c = cbctx(ctx);
    // J is reset to an empty dimE×dimX matrix before any triplet is added, so repeated calls do
    // not accumulate.
    PR_STATUS s = PRMT_MSP_SetZero_tpl_f64(J, dimE, dimX);
    if (s) return s;
    uint64_t X, E;
    blockBytes(c->nodeReg, c->edgeReg, &X, &E);
    HesLayout L;
    layout(scratch, X, E, 1, &L);
    return forEachActiveEdge(c, [&](void* edge, const PRGO_EDGE_INFO& ei, uint32_t) {
        PR_STATUS st = blocksInside(c, edge, ei, dimX, dimE);
        if (!st) st = CORE_gen_x_blk(x, edge, 0, c->nodeReg, &ei, L.xb);
        // The edge's jacobian fills the first d×n doubles of L.J.
        if (!st) st = ei.jacobian(edge, L.xb, L.J);
        if (!st) st = CORE_set_J_blk(L.J, edge, 0, c->nodeReg, &ei, J);
        return st;
    });
}
PR_STATUS PRGO_CORE_hes(const double* x, const double* e, double* H, double* g, int32_t dimX, void* ctx,
                        void* scratch) {
    // Analytic Jacobians from each edge's jacobian callback.
    return denseHes(x, e, H, g, dimX, ctx, scratch, false);
}
PR_STATUS PRGO_CORE_hes_num(const double* x, const double* e, double* H, double* g, int32_t dimX, void* ctx,
                            void* scratch) {
    // Jacobians by forward differences through each node's plus.
    return denseHes(x, e, H, g, dimX, ctx, scratch, true);
}
PR_STATUS PRGO_CORE_hmsp_hes(const double* x, PRMT_MSP_F64* H, double* g, int32_t dimX, void* ctx, void* scratch,
                             double lambda) {
    // The same refusals as the other callbacks, before g is cleared over
    // dim_x values and the blocks are carved from the scratch.
    if (!x || !H || !g) return PR_STS_ERR_NULL;
    if (dimX < 1) return PR_STS_ERR_VALUE;
    if (!ctx || !scratch || !aligned8(scratch)) return PR_STS_ERR_NULL;
    const PRGO_CORE_CB_CTX* c = cbctx(ctx);
    uint64_t X, E;
    blockBytes(c->nodeReg, c->edgeReg, &X, &E);
    HesLayout L;
    layout(scratch, X, E, 3, &L);
    // g is cleared here, unlike the dense path, and then accumulated edge by edge.
    memset(g, 0, sizeof(double) * dimX);
    // The same nnz_H + 1 capacity that treeBytes sized the tree memory for.
    const uint64_t cap = CORE_estimate_nnz_H(c->nodeReg, c->edgeReg) + 1;
    PRDS_RBTREE* tree = nullptr;
    PR_STATUS s = PRDS_RBTREE_Init(static_cast<int32_t>(cap), 8, 8, blkKeyCmp, nullptr, nullptr, L.tree, &tree);
    if (s) return s;
    s = forEachActiveEdge(c, [&](void* edge, const PRGO_EDGE_INFO& ei, uint32_t) {
        NodeView nv[4];
        uint32_t n = 0;
        PR_STATUS st = blocksInside(c, edge, ei, dimX, -1);
        // e is null, so edgeNormal recomputes every residual at x.
        if (!st) st = edgeNormal(c, edge, ei, x, nullptr, L, false, nv, &n);
        if (st) return st;
        // b is negated before the scatter, so g ends as minus J^T e, the same sign the dense path
        // reaches with its final negation.
        for (uint32_t i = 0; i < n; ++i) L.b[i] = -L.b[i];
        return CORE_set_Hb_rbt_blk(L.Hb, L.b, edge, 0, c->nodeReg, &ei, tree, g);
    });
    if (s) return s;
    // lambda is added to every diagonal entry. A diagonal that no edge touched is inserted here,
    // so all dimX diagonals appear in H.
    for (int32_t i = 0; i < dimX; ++i) {
        const BlkKey key{i, i};
        PRDS_RBTREE_NODE* tn = nullptr;
        uint8_t ins = 0;
        s = PRDS_RBTREE_Insert(tree, &key, &tn, &ins);
        if (s) return s;
        *static_cast<double*>(tn->value) += lambda;
    }
    // H is rebuilt from empty at dimX×dimX before the tree is copied into it.
    s = PRMT_MSP_SetZero_tpl_f64(H, dimX, dimX);
    if (s) return s;
    // Starting from nil's successor visits the keys in ascending row-major order, and the walk
    // ends on returning to nil.
    for (PRDS_RBTREE_NODE* tn = PRDS_RBTREE_Successor(tree, tree->nil); tn && tn != tree->nil;
         tn = PRDS_RBTREE_Successor(tree, tn)) {
        const BlkKey* k = static_cast<const BlkKey*>(tn->key);
        s = PRMT_MSP_AddEle_tpl_f64(H, k->row, k->col, *static_cast<const double*>(tn->value));
        if (s) return s;
    }
    return 0;
}
PR_STATUS PRGO_CORE_hmsp_eng(const double* x, double* energy, int32_t dimX, void* ctx, void* scratch) {
    // The energy is half the sum of squared residuals over the active edges. For example,
    // residuals (1, 2) give 2.5.
    if (!x || !energy) return PR_STS_ERR_NULL;
    if (dimX < 1) return PR_STS_ERR_VALUE;
    if (!ctx || !scratch || !aligned8(scratch)) return PR_STS_ERR_NULL;
    const PRGO_CORE_CB_CTX* c = cbctx(ctx);
    uint64_t X, E;
    blockBytes(c->nodeReg, c->edgeReg, &X, &E);
    HesLayout L;
    layout(scratch, X, E, 0, &L);
    double acc = 0.0;
    PR_STATUS s = forEachActiveEdge(c, [&](void* edge, const PRGO_EDGE_INFO& ei, uint32_t) {
        // An edge type without a residual callback adds nothing to the energy.
        if (ei.residual) {
            PR_STATUS st = blocksInside(c, edge, ei, dimX, -1);
            if (!st) st = CORE_gen_x_blk(x, edge, 0, c->nodeReg, &ei, L.xb);
            if (!st) st = ei.residual(edge, L.xb, L.eb);
            if (st) return st;
            for (uint32_t i = 0; i < ei.dim; ++i) acc += 0.5 * L.eb[i] * L.eb[i];
            return PR_STATUS{0};
        }
        return PR_STATUS{0};
    });
    if (s) return s;
    *energy = acc;
    return 0;
}
PR_STATUS PRGO_CORE_stp(double* x, const double* dx, int32_t dimX, void* ctx, void*) {
    if (!x || !dx) return PR_STS_ERR_NULL;
    if (dimX < 1) return PR_STS_ERR_VALUE;
    if (!ctx) return PR_STS_ERR_NULL;
    const PRGO_CORE_CB_CTX* c = cbctx(ctx);
    // Every free node of every registered type is stepped, in store order.
    for (uint32_t t = 0; t < PRGO_NODE_TYPES; ++t) {
        const PRGO_NODE_INFO& ni = c->nodeReg[t];
        if (ni.registered != 1) continue;
        uint8_t empty = 1;
        PR_STATUS s = PRGO_DATA_Node_IsEmpty(c->data, t, &empty);
        if (s) return s;
        // An empty type is skipped before Beg is called.
        if (empty) continue;
        void* node = nullptr;
        s = PRGO_DATA_Node_Beg(c->data, t, &node);
        while (!s && node) {
            int32_t st = 0, ofs = 0;
            s = ni.get_state(node, &st);
            if (s) return s;
            if (st == 0) {
                s = ni.get_xofs(node, &ofs);
                if (s) return s;
                // The whole block must lie inside x.
                if (ofs < 0 || static_cast<int64_t>(ofs) + ni.dim > dimX) return PR_STS_ERR_FAIL;
                // The node's plus writes the stepped block over x, reading dx at the same offset,
                // because dx is laid out like x.
                s = ni.plus(node, x + ofs, dx + ofs);
                if (s) return s;
            }
            s = PRGO_DATA_Node_Nxt(c->data, t, &node);
        }
        // A store failure of Beg or Nxt ends the walk and is returned.
        if (s) return s;
    }
    return 0;
}

/* Planning and the run. */
PR_STATUS PRGO_CORE_BufferSize(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, const PRGO_SPEC* spec,
                               uint64_t* bytes, uint64_t* scratchBytes) {
    if (!nodeReg || !edgeReg || !spec || !bytes || !scratchBytes) return PR_STS_ERR_NULL;
    // The 128-byte head, then one block of dim * capacity records per node type.
    ScratchCarver block;
    // Space for the head, which Init clears and fills.
    block.takeBytes(128);
    for (int t = 0; t < PRGO_NODE_TYPES; ++t) {
        if (nodeReg[t].registered != 1) continue;
        uint64_t count = 0;
        if (!mulFits(nodeReg[t].dim, static_cast<uint32_t>(nodeReg[t].nCapacity), &count)) block.setOverflow();
        // Each registered node type adds dim·capacity records of recSize bytes. A product that
        // does not fit marks the carver as overflowed.
        block.take<uint8_t>(count, nodeReg[t].recSize);
    }
    if (block.overflow()) return PR_STS_ERR_OVERFLOW;
    // The estimates come from capacities rather than current content, so the plan covers any graph
    // within those capacities.
    const uint64_t dx = CORE_estimate_dim_x(nodeReg), de = CORE_estimate_dim_e(edgeReg);
    const uint64_t nj = CORE_estimate_nnz_J(nodeReg, edgeReg), nh = CORE_estimate_nnz_H(nodeReg, edgeReg);
    // The solvers count in 32 bits; the tree holds nnz_H + 1 nodes.
    if (dx > INT32_MAX || de > INT32_MAX || nj > INT32_MAX || nh >= INT32_MAX) return PR_STS_ERR_OVERFLOW;
    const int32_t n = static_cast<int32_t>(dx), m = static_cast<int32_t>(de);
    const int32_t nzJ = static_cast<int32_t>(nj), nzH = static_cast<int32_t>(nh);
    // data is null here; only the size callbacks receive this context, and they read just the
    // registries.
    PRGO_CORE_CB_CTX ctx{nullptr, nodeReg, edgeReg};
    uint64_t best = 0;
    // Bits 0 to 4 of the mask enable modes 0 to 4, which are the same modes optimize switches on.
    for (uint32_t mode = 0; mode < 5; ++mode) {
        if (!(spec->nSolverMask & (1u << mode))) continue;
        uint64_t sz = 0;
        PR_STATUS s;
        switch (mode) {
            case 0:
                s = PRMT_LM_BufferSize_f64(n, m, nzJ, nzH, &ctx, PRGO_CORE_res_bufsize, PRGO_CORE_jac_bufsize,
                                           PRGO_CORE_stp_bufsize, &sz);
                break;
            case 1:
                s = PRMT_LM_HBLK_BufferSize_f64(n, m, nzJ, nzH, &ctx, PRGO_CORE_res_bufsize, PRGO_CORE_hes_bufsize,
                                                PRGO_CORE_stp_bufsize, &sz);
                break;
            case 2:
                s = PRMT_LM_CG_BufferSize_f64(n, m, nzJ, &ctx, PRGO_CORE_res_bufsize, PRGO_CORE_jac_bufsize,
                                              PRGO_CORE_stp_bufsize, &sz);
                break;
            case 3:
                s = PRMT_LM_HMSP_BufferSize_f64(n, nzH, &ctx, PRGO_CORE_hmsp_eng_bufsize, PRGO_CORE_hmsp_hes_bufsize,
                                                PRGO_CORE_stp_bufsize, &sz);
                break;
            default:
                s = PRMT_LM_HBLK_BufferSize_f64(n, m, nzJ, nzH, &ctx, PRGO_CORE_res_bufsize, PRGO_CORE_hes_num_bufsize,
                                                PRGO_CORE_stp_bufsize, &sz);
                break;
        }
        if (s) return s;
        ScratchCarver need;
        need.takeBytes(sz);
        if (need.overflow()) return PR_STS_ERR_OVERFLOW;
        // The scratch is sized for the largest enabled solver, so one scratch serves whichever
        // mode the configuration picks.
        if (need.bytes() > best) best = need.bytes();
    }
    *bytes = block.bytes();
    *scratchBytes = best;
    return 0;
}

PR_STATUS PRGO_CORE_Init(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, double* rmse,
                         const PRGO_SPEC* spec, const PRGO_CFG* config, void* block, void* scratch, void** core) {
    if (!nodeReg || !edgeReg || !block || !scratch || !core || !spec || !config || !rmse) return PR_STS_ERR_NULL;
    // The head holds pointers; the plan is checked before the head is written,
    // so that a refused call leaves the block as it was.
    if ((reinterpret_cast<uintptr_t>(block) & 7) != 0) return PR_STS_ERR_NULL;
    // The configured mode must be one of 0 to 4 and enabled in the spec's mask, or the scratch
    // would not have been planned for it.
    if (config->nMode > 4 || !(spec->nSolverMask & (1u << config->nMode))) return PRGO_STS_ERR_CFG_MODE;
    uint64_t b, s;
    // Rerunning the plan refuses registries that would overflow before the head is written; the
    // sizes it returns are not used further here.
    PR_STATUS st = PRGO_CORE_BufferSize(nodeReg, edgeReg, spec, &b, &s);
    if (st) return st;
    memset(block, 0, 128);
    CoreHead* h = static_cast<CoreHead*>(block);
    h->spec = spec;
    h->cfg = config;
    h->rmse = rmse;
    h->nodeReg = nodeReg;
    h->edgeReg = edgeReg;
    h->x = reinterpret_cast<double*>(static_cast<uint8_t*>(block) + 128);
    h->scratch = scratch;
    *core = block;
    return 0;
}

PR_STATUS PRGO_CORE_get_x(void* core, void* data) {
    // Gives each free node the next run of x in store order and copies its estimate there. For
    // example, free nodes of dims 3, 6 and 3 get offsets 0, 3 and 9.
    if (PR_STATUS c = checkPair(core, data)) return c;
    CoreHead* h = static_cast<CoreHead*>(core);
    int32_t at = 0;
    return forEachNode(data, h->nodeReg, PRGO_STS_ERR_NODE_COUNT, PRGO_STS_ERR_NODE_FIRST, PRGO_STS_ERR_NODE_NEXT,
                       [&](void* node, const PRGO_NODE_INFO& ni) {
                           int32_t st = 0;
                           PR_STATUS s = ni.get_state(node, &st);
                           // A node that is not free returns 0 and keeps whatever offset it had.
                           if (s || st != 0) return s;
                           s = ni.get_estimate(node, h->x + at);
                           if (!s) s = ni.set_xofs(node, at);
                           // at moves on only for free nodes, so the offsets stay packed back to
                           // back.
                           at += static_cast<int32_t>(ni.dim);
                           return s;
                       });
}

PR_STATUS PRGO_CORE_set_e_offset(void* core, void* data) {
    // Numbers the active edges' residual rows back to back in store order, the layout that res and
    // jac expect for e.
    if (PR_STATUS c = checkPair(core, data)) return c;
    CoreHead* h = static_cast<CoreHead*>(core);
    int32_t at = 0;
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = h->edgeReg[t];
        if (ei.registered != 1) continue;
        uint32_t count = 0;
        // Store failures map to the edge-stage codes; a callback failure is returned as it is.
        if (PRGO_DATA_Edge_Num(data, t, &count)) return PRGO_STS_ERR_EDGE_COUNT;
        if (!count) continue;
        void* edge = nullptr;
        if (PRGO_DATA_Edge_Beg(data, t, &edge)) return PRGO_STS_ERR_EDGE_FIRST;
        while (edge) {
            uint8_t ok = 0;
            PR_STATUS s = CORE_check_edge_valid(edge, &ei, h->nodeReg, &ok);
            if (s) return s;
            if (ok) {
                s = ei.set_eofs(edge, at);
                if (s) return s;
                // Inactive edges get no offset and take up no rows.
                at += static_cast<int32_t>(ei.dim);
            }
            if (PRGO_DATA_Edge_Nxt(data, t, &edge)) return PRGO_STS_ERR_EDGE_NEXT;
        }
    }
    return 0;
}

PR_STATUS PRGO_CORE_optimize(void* core, void* data) {
    if (PR_STATUS c = checkPair(core, data)) return c;
    CoreHead* h = static_cast<CoreHead*>(core);
    uint32_t dx = 0, de = 0, nj = 0, nh = 0;
    // The sizes come from the current content. dx must match the offsets that get_x just gave out,
    // which it does because both sum the free nodes' dims.
    PR_STATUS s = CORE_compute_dim_x(data, h->nodeReg, &dx);
    if (!s) s = CORE_compute_dim_e(data, h->edgeReg, &de);
    if (!s) s = CORE_compute_nnz_J(data, h->nodeReg, h->edgeReg, &nj);
    if (!s) s = CORE_compute_nnz_H(data, h->nodeReg, h->edgeReg, &nh);
    if (s) return s;
    // A free node whose values are not finite cannot be refined into a
    // finite result; when no active edge reads it the cost stays finite and
    // a solver would report success with it untouched, so the run fails as
    // a solver does on a start that is not finite.
    for (uint32_t i = 0; i < dx; ++i)
        if (!isfinite(h->x[i])) return PRGO_STS_ERR_SOLVER;
    const PRGO_CFG* c = h->cfg;
    // The scratch was planned for the solvers the solver mask enables; a mode
    // written into the configuration since (the record is the caller's)
    // would run a solver in a scratch too small for it.
    if (c->nMode > 4 || !(h->spec->nSolverMask & (1u << c->nMode))) return PRGO_STS_ERR_SOLVER;
    // Parameters are copied from the configuration one by one, with every other field zeroed.
    PRMT_LM_PARAM p;
    memset(&p, 0, sizeof(p));
    p.fStepStop = c->fStepStop;
    p.fCostStop = c->fCostStop;
    p.nMaxIter = c->nMaxIter;
    p.fMinLambda = c->fMinLambda;
    p.fInitLambda = c->fInitLambda;
    p.fLambdaFactor = c->fLambdaFactor;
    p.bVerbose = c->bVerbose;
    // Cleared, so the configured values are passed rather than library defaults being requested.
    p.bUseDefaults = 0;
    PRGO_CORE_CB_CTX ctx{data, h->nodeReg, h->edgeReg};
    const int32_t n = static_cast<int32_t>(dx), m = static_cast<int32_t>(de);
    const int32_t nzJ = static_cast<int32_t>(nj), nzH = static_cast<int32_t>(nh);
    // Modes 0 and 2 use the sparse Jacobian; 1 and 4 use the dense Hessian (analytic and numeric);
    // 3 uses the energy with a sparse Hessian.
    switch (c->nMode) {
        case 0:
            s = PRMT_LM_Process_f64(h->x, h->rmse, n, m, nzJ, nzH, &ctx, PRGO_CORE_res, PRGO_CORE_jac, PRGO_CORE_stp,
                                    &p, h->scratch);
            break;
        case 1:
            s = PRMT_LM_HBLK_Process_f64(h->x, h->rmse, n, m, &ctx, PRGO_CORE_res, PRGO_CORE_hes, PRGO_CORE_stp, &p,
                                         h->scratch);
            break;
        case 2:
            s = PRMT_LM_CG_Process_f64(h->x, h->rmse, n, m, nzJ, &ctx, PRGO_CORE_res, PRGO_CORE_jac, PRGO_CORE_stp, &p,
                                       h->scratch);
            break;
        case 3:
            s = PRMT_LM_HMSP_Process_f64(h->x, h->rmse, n, nzH, &ctx, PRGO_CORE_hmsp_eng, PRGO_CORE_hmsp_hes,
                                         PRGO_CORE_stp, &p, h->scratch);
            break;
        case 4:
            s = PRMT_LM_HBLK_Process_f64(h->x, h->rmse, n, m, &ctx, PRGO_CORE_res, PRGO_CORE_hes_num, PRGO_CORE_stp, &p,
                                         h->scratch);
            break;
        default:
            s = PR_STS_ERR_FAIL;
            break;
    }
    // Any solver failure is collapsed into PRGO_STS_ERR_SOLVER.
    return s ? PRGO_STS_ERR_SOLVER : 0;
}

PR_STATUS PRGO_CORE_set_x(void* core, void* data) {
    if (PR_STATUS c = checkPair(core, data)) return c;
    CoreHead* h = static_cast<CoreHead*>(core);
    // The state vector holds dim_x values, the blocks of the free nodes. A
    // free node whose offset was not given by the gathering (a node freed or
    // added since, a record written by the caller) may point before or past
    // them: every block is checked before any node is written.
    uint64_t dimX = 0;
    // First pass: dimX becomes the summed dims of the nodes that are free now.
    PR_STATUS s = forEachNode(data, h->nodeReg, PRGO_STS_ERR_NODE_COUNT, PRGO_STS_ERR_NODE_FIRST,
                              PRGO_STS_ERR_NODE_NEXT, [&](void* node, const PRGO_NODE_INFO& ni) {
                                  int32_t st = 0;
                                  PR_STATUS r = ni.get_state(node, &st);
                                  if (!r && st == 0) dimX += ni.dim;
                                  return r;
                              });
    // Second pass: every free node's block must lie in [0, dimX) before any node is written.
    if (!s)
        s = forEachNode(data, h->nodeReg, PRGO_STS_ERR_NODE_COUNT, PRGO_STS_ERR_NODE_FIRST, PRGO_STS_ERR_NODE_NEXT,
                        [&](void* node, const PRGO_NODE_INFO& ni) {
                            int32_t st = 0, ofs = 0;
                            PR_STATUS r = ni.get_state(node, &st);
                            if (r || st != 0) return r;
                            r = ni.get_xofs(node, &ofs);
                            if (r) return r;
                            return ofs < 0 || static_cast<uint64_t>(ofs) + ni.dim > dimX ? PR_STATUS{PR_STS_ERR_FAIL}
                                                                                         : PR_STATUS{0};
                        });
    if (s) return s;
    // Third pass: each free node's estimate is set from x at its offset.
    return forEachNode(data, h->nodeReg, PRGO_STS_ERR_NODE_COUNT, PRGO_STS_ERR_NODE_FIRST, PRGO_STS_ERR_NODE_NEXT,
                       [&](void* node, const PRGO_NODE_INFO& ni) {
                           int32_t st = 0, ofs = 0;
                           PR_STATUS s = ni.get_state(node, &st);
                           if (s || st != 0) return s;
                           s = ni.get_xofs(node, &ofs);
                           return s ? s : ni.set_estimate(node, h->x + ofs);
                       });
}

// The order matters. optimize's callbacks index x and e through the offsets that get_x and
// set_e_offset write, and set_x reads the same node offsets back. Any failure stops the chain
// before later steps run.
PR_STATUS PRGO_CORE_Process(void* data, void* core) {
    if (PR_STATUS c = checkPair(core, data)) return c;
    PR_STATUS s = PRGO_CORE_get_x(core, data);
    if (!s) s = PRGO_CORE_set_e_offset(core, data);
    if (!s) s = PRGO_CORE_optimize(core, data);
    if (!s) s = PRGO_CORE_set_x(core, data);
    return s;
}

}  // extern "C"
