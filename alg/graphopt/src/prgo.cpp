// Graph optimiser interface: sizing, the handle and its type registry, and
// the public add / get / delete / optimise / configuration functions.
#include "prgo.h"

#include <string.h>

#include "qx_scratch.h"

using qx::common::ScratchCarver;

namespace {

// The head is a whole number of 128-byte units, so the data block after it keeps the persistent
// block's alignment.
constexpr uint64_t kHead = sizeof(PRGO_HANDLE_HEAD);
static_assert(kHead % 128 == 0, "the data block follows the head on a 128-byte boundary");
constexpr uintptr_t kBlockAlign = PRGO_BLOCK_ALIGN;

// Fills one info record per node type and per edge type through each type's set_info function,
// stopping at the first failure, then copies each type's capacity and id range from the spec. The
// array order fixes which type index each function serves.
PR_STATUS registerTypes(PRGO_HANDLE_HEAD* h) {
    PR_STATUS(*const nodeFill[PRGO_NODE_TYPES])
    (PRGO_NODE_INFO*) = {PRGO_NODE_set_info_se3,  PRGO_NODE_set_info_se2, PRGO_NODE_set_info_pt3,
                         PRGO_NODE_set_info_pt2,  PRGO_NODE_set_info_cam, PRGO_NODE_set_info_stp,
                         PRGO_NODE_set_info_zrt,  PRGO_NODE_set_info_so3, PRGO_NODE_set_info_theta,
                         PRGO_NODE_set_info_plane};
    for (int t = 0; t < PRGO_NODE_TYPES; ++t)
        if (nodeFill[t](&h->nodeInfo[t])) return PR_STS_ERR_FAIL;
    using EdgeFill = PR_STATUS (*)(PRGO_EDGE_INFO*);
    const EdgeFill edgeFill[PRGO_EDGE_TYPES] = {
        PRGO_EDGE_set_info_se3, PRGO_EDGE_set_info_se2,        PRGO_EDGE_set_info_pt3,      PRGO_EDGE_set_info_pt2,
        PRGO_EDGE_set_info_uv,  PRGO_EDGE_set_info_pat_dist_z, PRGO_EDGE_set_info_calib_uv, PRGO_EDGE_set_info_dpp,
        PRGO_EDGE_set_info_err, PRGO_EDGE_set_info_dcn,        PRGO_EDGE_set_info_dcp,      PRGO_EDGE_set_info_x2b,
        PRGO_EDGE_set_info_y2s, PRGO_EDGE_set_info_tzo};
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t)
        if (edgeFill[t](&h->edgeInfo[t])) return PR_STS_ERR_FAIL;
    for (int t = 0; t < PRGO_NODE_TYPES; ++t) {
        h->nodeInfo[t].nCapacity = static_cast<int32_t>(h->spec.node[t].nCapacity);
        h->nodeInfo[t].nMaxId = h->spec.node[t].nMaxId;
        h->nodeInfo[t].nMinId = h->spec.node[t].nMinId;
    }
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t) {
        h->edgeInfo[t].nCapacity = static_cast<int32_t>(h->spec.edge[t].nCapacity);
        h->edgeInfo[t].nMaxId = h->spec.edge[t].nMaxId;
        h->edgeInfo[t].nMinId = h->spec.edge[t].nMinId;
    }
    return 0;
}

// Mode 0 to 4 with its bit set in the mask: mask 5 (bits 0 and 2) allows modes 0 and 2 only.
bool modeAllowed(uint32_t mode, uint32_t mask) { return mode <= 4 && (mask & (1u << mode)); }

// Every capacity has to fit the int32_t capacity of the info records.
bool capacitiesFit(const PRGO_SPEC* spec) {
    for (int t = 0; t < PRGO_NODE_TYPES; ++t)
        if (spec->node[t].nCapacity > INT32_MAX) return false;
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t)
        if (spec->edge[t].nCapacity > INT32_MAX) return false;
    return true;
}

// Sizes of the data block, the core block and the shared scratch.
PR_STATUS layoutSizes(PRGO_HANDLE_HEAD* h, uint64_t* data, uint64_t* core, uint64_t* scratch) {
    // ds and cs are the persistent sizes of the data and core stores, dscr and cscr their scratch
    // needs.
    uint64_t ds = 0, dscr = 0, cs = 0, cscr = 0;
    if (!capacitiesFit(&h->spec) || PRGO_DATA_BufferSize(h->nodeInfo, h->edgeInfo, &ds, &dscr))
        return PRGO_STS_ERR_DATA_SIZE;
    if (PRGO_CORE_BufferSize(h->nodeInfo, h->edgeInfo, &h->spec, &cs, &cscr)) return PRGO_STS_ERR_CORE_SIZE;
    uint64_t io = 0;
    // An I/O size failure is reported with the core size status; the I/O need counts only toward
    // the shared scratch.
    if (PRGO_IO_BufferSize(h->nodeInfo, h->edgeInfo, &io)) return PRGO_STS_ERR_CORE_SIZE;
    // Each block rounded up to 128 bytes; the persistent block holds the
    // head, the data block and the core block, the scratch the largest of the
    // three scratch needs.
    ScratchCarver d, c, persist, sc[3];
    d.takeBytes(ds);
    c.takeBytes(cs);
    // persist repeats the sum that PRGO_BufferSize returns, only to catch an overflow; its bytes
    // are not used.
    persist.takeBytes(kHead);
    persist.takeBytes(ds);
    persist.takeBytes(cs);
    // Scratch is shared, not summed: the block is as large as the largest of the three needs.
    const uint64_t needs[3] = {dscr, cscr, io};
    uint64_t most = 0;
    bool scOk = true;
    for (int i = 0; i < 3; ++i) {
        sc[i].takeBytes(needs[i]);
        scOk = scOk && !sc[i].overflow();
        if (sc[i].bytes() > most) most = sc[i].bytes();
    }
    if (d.overflow()) return PRGO_STS_ERR_DATA_SIZE;
    if (c.overflow() || !scOk || persist.overflow()) return PRGO_STS_ERR_CORE_SIZE;
    *data = d.bytes();
    *core = c.bytes();
    *scratch = most;
    return 0;
}

}  // namespace

extern "C" {

// Sizes are found without a handle by running registry and layout on a zeroed head on the stack.
// The mask must be 1 to 31, one bit per mode 0 to 4. Persistent bytes are the head plus the
// rounded data and core sizes, in the order PRGO_Init lays them out.
PR_STATUS PRGO_BufferSize(const PRGO_SPEC* spec, uint64_t* persistBytes, uint64_t* scratchBytes) {
    if (!spec || !persistBytes || !scratchBytes) return PR_STS_ERR_NULL;
    if (spec->nSolverMask < 1 || spec->nSolverMask > 31) return PRGO_STS_ERR_MASK;
    PRGO_HANDLE_HEAD h;
    memset(&h, 0, sizeof(h));
    memcpy(&h.spec, spec, sizeof(PRGO_SPEC));
    // A registry failure returns PRGO_STS_ERR_INIT_MODE here, while PRGO_Init returns
    // PRGO_STS_ERR_REGISTRY for it.
    if (registerTypes(&h)) return PRGO_STS_ERR_INIT_MODE;
    uint64_t d, c, s;
    PR_STATUS st = layoutSizes(&h, &d, &c, &s);
    if (st) return st;
    *persistBytes = kHead + d + c;
    *scratchBytes = s;
    return 0;
}

// Builds the handle in place at the start of the persistent block, which must be at least as large
// as PRGO_BufferSize reported for the same spec; the layout is recomputed here to find the core
// block's offset. Both stores get the same scratch block.
PR_STATUS PRGO_Init(const PRGO_SPEC* spec, const PRGO_CFG* config, void* persist, void* scratch, PRGO_HANDLE* handle) {
    if (!spec || !config || !persist || !scratch || !handle) return PR_STS_ERR_NULL;
    // The handle, the stores and the state vector hold doubles and pointers
    // (and the solvers refuse a scratch block off an 8-byte boundary).
    if (reinterpret_cast<uintptr_t>(persist) % kBlockAlign != 0 ||
        reinterpret_cast<uintptr_t>(scratch) % kBlockAlign != 0)
        return PR_STS_ERR_NULL;
    if (spec->nSolverMask < 1 || spec->nSolverMask > 31) return PRGO_STS_ERR_MASK;
    if (!modeAllowed(config->nMode, spec->nSolverMask)) return PRGO_STS_ERR_INIT_MODE;
    PRGO_HANDLE_HEAD* h = static_cast<PRGO_HANDLE_HEAD*>(persist);
    memset(h, 0, sizeof(*h));
    memcpy(&h->spec, spec, sizeof(PRGO_SPEC));
    // The spec is copied first because registration reads capacities and id ranges from h->spec.
    if (registerTypes(h)) return PRGO_STS_ERR_REGISTRY;
    memcpy(&h->config, config, sizeof(PRGO_CFG));
    uint64_t d, c, s;
    PR_STATUS st = layoutSizes(h, &d, &c, &s);
    if (st) return st;
    uint8_t* base = static_cast<uint8_t*>(persist);
    h->scratch = scratch;
    // Data block at base + kHead, core block right after it at base + kHead + d; the core also
    // gets the address of h->rmse, which PRGO_Get_RMSE reads back.
    if (PRGO_DATA_Init(h->nodeInfo, h->edgeInfo, base + kHead, scratch, &h->data)) return PRGO_STS_ERR_DATA_INIT;
    if (PRGO_CORE_Init(h->nodeInfo, h->edgeInfo, &h->rmse, &h->spec, &h->config, base + kHead + d, scratch, &h->core))
        return PRGO_STS_ERR_CORE_INIT;
    *handle = h;
    return 0;
}

PR_STATUS PRGO_Node_Add(PRGO_HANDLE h, const void* node, uint32_t type) {
    if (!h || !node) return PR_STS_ERR_NULL;
    if (type >= PRGO_NODE_TYPES) return PR_STS_ERR_VALUE;
    // Any failure of the data store maps to PRGO_STS_ERR_NODE_ADD.
    return PRGO_DATA_Node_Add(h->data, node, type) ? PRGO_STS_ERR_NODE_ADD : 0;
}

PR_STATUS PRGO_Node_Get(PRGO_HANDLE h, int32_t id, uint32_t type, void** node) {
    if (!h || !node) return PR_STS_ERR_NULL;
    if (type >= PRGO_NODE_TYPES) return PR_STS_ERR_VALUE;
    return PRGO_DATA_Node_Get(h->data, id, type, node) ? PRGO_STS_ERR_NODE_ID : 0;
}

// Refuses the delete while any stored edge points at the node: only edge types with a slot of this
// node type are scanned, each stored edge of such a type is walked, and every slot is compared by
// address. The cost grows with the number of stored edges of those types.
PR_STATUS PRGO_Node_Del(PRGO_HANDLE h, int32_t id, uint32_t type) {
    if (!h) return PR_STS_ERR_NULL;
    if (type >= PRGO_NODE_TYPES) return PR_STS_ERR_VALUE;
    void* node = nullptr;
    if (PRGO_DATA_Node_Get(h->data, id, type, &node)) return PRGO_STS_ERR_NODE_ID;
    // A node that a stored edge still references stays.
    for (uint32_t t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& ei = h->edgeInfo[t];
        if (ei.registered != 1) continue;
        bool slotOfType = false;
        for (uint32_t k = 0; k < ei.nNodes; ++k) slotOfType |= ei.nodeTypes[k] == type;
        if (!slotOfType) continue;
        void* edge = nullptr;
        if (PRGO_DATA_Edge_Beg(h->data, t, &edge)) return PRGO_STS_ERR_NODE_DEL;
        // The walk ends when Edge_Beg or Edge_Nxt yields a null edge.
        while (edge) {
            for (uint32_t k = 0; k < ei.nNodes; ++k) {
                void* ref = nullptr;
                if (ei.get_node(edge, k, &ref)) return PRGO_STS_ERR_NODE_DEL;
                if (ref == node) return PRGO_STS_ERR_NODE_DEL;
            }
            if (PRGO_DATA_Edge_Nxt(h->data, t, &edge)) return PRGO_STS_ERR_NODE_DEL;
        }
    }
    return PRGO_DATA_Node_Del(h->data, node, type) ? PRGO_STS_ERR_NODE_DEL : 0;
}

// Every check runs before PRGO_DATA_Edge_Add, so a refused edge leaves the store unchanged.
PR_STATUS PRGO_Edge_Add(PRGO_HANDLE h, const void* edge, uint32_t type) {
    if (!h || !edge) return PR_STS_ERR_NULL;
    if (type >= PRGO_EDGE_TYPES) return PR_STS_ERR_VALUE;
    const PRGO_EDGE_INFO& ei = h->edgeInfo[type];
    if (ei.registered != 1) return PRGO_STS_ERR_EDGE_ADD;
    // Only the states the run knows (0 active, -1 excluded), and every slot a
    // live stored node of the slot's type in this handle.
    int32_t st = 0;
    if (ei.get_state(edge, &st) || (st != 0 && st != -1)) return PRGO_STS_ERR_EDGE_ADD;
    for (uint32_t k = 0; k < ei.nNodes; ++k) {
        void* node = nullptr;
        uint8_t live = 0;
        if (ei.get_node(edge, k, &node)) return PRGO_STS_ERR_EDGE_ADD;
        if (PRGO_DATA_Node_IsLive(h->data, node, ei.nodeTypes[k], &live) || !live) return PRGO_STS_ERR_EDGE_ADD;
    }
    return PRGO_DATA_Edge_Add(h->data, edge, type) ? PRGO_STS_ERR_EDGE_ADD : 0;
}

PR_STATUS PRGO_Edge_Get(PRGO_HANDLE h, int32_t id, uint32_t type, void** edge) {
    if (!h || !edge) return PR_STS_ERR_NULL;
    if (type >= PRGO_EDGE_TYPES) return PR_STS_ERR_VALUE;
    return PRGO_DATA_Edge_Get(h->data, id, type, edge) ? PRGO_STS_ERR_EDGE_ID : 0;
}

PR_STATUS PRGO_Edge_Del(PRGO_HANDLE h, int32_t id, uint32_t type) {
    if (!h) return PR_STS_ERR_NULL;
    if (type >= PRGO_EDGE_TYPES) return PR_STS_ERR_VALUE;
    void* edge = nullptr;
    if (PRGO_DATA_Edge_Get(h->data, id, type, &edge)) return PRGO_STS_ERR_EDGE_ID;
    return PRGO_DATA_Edge_Del(h->data, edge, type) ? PRGO_STS_ERR_EDGE_DEL : 0;
}

// The core's status passes through unchanged.
PR_STATUS PRGO_Optimize(PRGO_HANDLE h) {
    if (!h) return PR_STS_ERR_NULL;
    return PRGO_CORE_Process(h->data, h->core);
}

PR_STATUS PRGO_Get_RMSE(PRGO_HANDLE h, double* rmse) {
    if (!h || !rmse) return PR_STS_ERR_NULL;
    *rmse = h->rmse;
    return 0;
}

PR_STATUS PRGO_GetConfig(PRGO_HANDLE h, PRGO_CFG* config) {
    if (!h || !config) return PR_STS_ERR_NULL;
    memcpy(config, &h->config, sizeof(PRGO_CFG));
    return 0;
}

// A mode above 4 gives PR_STS_ERR_VALUE and a mode outside the mask PRGO_STS_ERR_CFG_MODE; the
// config is copied only after both pass, into the same h->config whose address the core got at
// Init.
PR_STATUS PRGO_SetConfig(PRGO_HANDLE h, const PRGO_CFG* config) {
    if (!h || !config) return PR_STS_ERR_NULL;
    if (config->nMode > 4) return PR_STS_ERR_VALUE;
    if (!modeAllowed(config->nMode, h->spec.nSolverMask)) return PRGO_STS_ERR_CFG_MODE;
    memcpy(&h->config, config, sizeof(PRGO_CFG));
    return 0;
}

// Empties the data store only; the configuration and h->rmse stay as they are.
PR_STATUS PRGO_Clear(PRGO_HANDLE h) {
    if (!h) return PR_STS_ERR_NULL;
    return PRGO_DATA_Clear(h->data);
}

PR_STATUS PRGO_EDGE_Res(PRGO_HANDLE h, int32_t id, uint32_t type, double* e) {
    if (!h) return PR_STS_ERR_NULL;
    if (type >= PRGO_EDGE_TYPES) return PR_STS_ERR_VALUE;
    if (!e) return PR_STS_ERR_NULL;
    void* edge = nullptr;
    // Unlike PRGO_Edge_Get, a failed lookup returns the data store's own status, not
    // PRGO_STS_ERR_EDGE_ID.
    PR_STATUS s = PRGO_DATA_Edge_Get(h->data, id, type, &edge);
    if (s) return s;
    return PRGO_DATA_Edge_Res(h->data, type, edge, e);
}

}  // extern "C"
