// Graph data stores: one id-keyed PRDS_MAP_S32 per registered node and edge
// type, laid out behind a 256-byte head in the handle's persistent block.
#include <string.h>

#include "prds_container.h"
#include "prgo.h"
#include "prgo_data_internal.h"
#include "prgo_edge_util.h"
#include "qx_scratch.h"

namespace {

// Head stored at the start of the block. It keeps the caller's registry pointers, so the
// registries must outlive the block. A store pointer stays null for each type not registered when
// Init ran.
struct DataHead {
    const PRGO_NODE_INFO* nodeReg;
    const PRGO_EDGE_INFO* edgeReg;
    PRDS_MAP_S32* nodeStore[PRGO_NODE_TYPES];
    PRDS_MAP_S32* edgeStore[PRGO_EDGE_TYPES];
    void* scratch;
};
// The stores start at byte 256. A head that outgrew that offset would overlap the first store.
static_assert(sizeof(DataHead) <= 256, "data head fits its 256 bytes");

DataHead* head(void* d) { return static_cast<DataHead*>(d); }

// A null slot means the type was not registered at Init, so it is refused with PR_STS_ERR_VALUE,
// the same as an out-of-range type. *map is written (possibly null) before that check.
PR_STATUS nodeStore(void* data, uint32_t type, PRDS_MAP_S32** map) {
    if (!data) return PR_STS_ERR_NULL;
    if (type >= PRGO_NODE_TYPES) return PR_STS_ERR_VALUE;
    *map = head(data)->nodeStore[type];
    return *map ? 0 : PR_STS_ERR_VALUE;
}
PR_STATUS edgeStore(void* data, uint32_t type, PRDS_MAP_S32** map) {
    if (!data) return PR_STS_ERR_NULL;
    if (type >= PRGO_EDGE_TYPES) return PR_STS_ERR_VALUE;
    *map = head(data)->edgeStore[type];
    return *map ? 0 : PR_STS_ERR_VALUE;
}

// The size is what the scratch carver reports after taking the map's raw buffer size, not the raw
// size itself. BufferSize and Init both get every store's size from here, so the offsets Init lays
// out match the total BufferSize reported.
PR_STATUS storeSize(int32_t minId, int32_t maxId, int32_t cap, uint64_t rec, uint64_t* size) {
    uint64_t bytes = 0;
    PR_STATUS s = PRDS_MAP_S32_BufferSize(minId, maxId, cap, rec, &bytes);
    if (s) return s;
    qx::common::ScratchCarver store;
    store.takeBytes(bytes);
    if (store.overflow()) return PR_STS_ERR_OVERFLOW;
    *size = store.bytes();
    return 0;
}

// Only the stored record itself (not a copy) is accepted.
PR_STATUS checkNode(void* data, const void* node, uint32_t type) {
    PRDS_MAP_S32* m;
    PR_STATUS s = nodeStore(data, type, &m);
    if (s) return s;
    int32_t id;
    // The id is read from the record through the registry, and that id is looked up. A missing id
    // returns the map's own error. A record with the same id at another address, such as a
    // caller's copy, fails the address test below.
    head(data)->nodeReg[type].get_id(node, &id);
    void* a;
    s = PRDS_MAP_S32_Get(m, id, &a);
    if (s) return s;
    return a == node ? 0 : PR_STS_ERR_FAIL;
}
PR_STATUS checkEdge(void* data, const void* edge, uint32_t type) {
    PRDS_MAP_S32* m;
    PR_STATUS s = edgeStore(data, type, &m);
    if (s) return s;
    int32_t id;
    head(data)->edgeReg[type].get_id(edge, &id);
    void* a;
    s = PRDS_MAP_S32_Get(m, id, &a);
    if (s) return s;
    return a == edge ? 0 : PR_STS_ERR_FAIL;
}

}  // namespace

extern "C" {

// Only types whose registered flag is exactly 1 get a store. Example: two registered node types
// whose stores take 1024 and 384 bytes give a total of 256 + 1024 + 384 = 1664. No scratch is
// needed, so *scratchBytes is always 0.
PR_STATUS PRGO_DATA_BufferSize(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint64_t* bytes,
                               uint64_t* scratchBytes) {
    if (!nodeReg || !edgeReg || !bytes || !scratchBytes) return PR_STS_ERR_NULL;
    // The 256-byte head, then the stores (each already a multiple of 128).
    uint64_t total = 256;
    bool ok = true;
    for (int t = 0; t < PRGO_NODE_TYPES; ++t) {
        const PRGO_NODE_INFO& i = nodeReg[t];
        if (i.registered != 1) continue;
        uint64_t sz;
        PR_STATUS s = storeSize(i.nMinId, i.nMaxId, i.nCapacity, i.recSize, &sz);
        if (s) return s;
        // Once a sum overflows, ok stays false and the && skips every later addFits. The loops
        // still run, so a storeSize error can still return first; otherwise the overflow is
        // reported after both loops.
        ok = ok && qx::common::addFits(total, sz, &total);
    }
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& i = edgeReg[t];
        if (i.registered != 1) continue;
        uint64_t sz;
        PR_STATUS s = storeSize(i.nMinId, i.nMaxId, i.nCapacity, i.recSize, &sz);
        if (s) return s;
        ok = ok && qx::common::addFits(total, sz, &total);
    }
    if (!ok) return PR_STS_ERR_OVERFLOW;
    *bytes = total;
    *scratchBytes = 0;
    return 0;
}

// The block must hold at least the bytes BufferSize reports and must be 8-byte aligned. The
// returned handle is the block itself.
PR_STATUS PRGO_DATA_Init(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, void* block, void* scratch,
                         void** data) {
    if (!nodeReg || !edgeReg || !block || !data) return PR_STS_ERR_NULL;
    // The head and the stores hold pointers; every store is checked before
    // anything is written, so that a refused call leaves the block as it was.
    if ((reinterpret_cast<uintptr_t>(block) & 7) != 0) return PR_STS_ERR_NULL;
    uint64_t total = 0, unused = 0;
    // This sizes every registered store before the head is touched, so a size error or overflow
    // returns with the block unwritten.
    PR_STATUS st = PRGO_DATA_BufferSize(nodeReg, edgeReg, &total, &unused);
    if (st) return st;
    // Zeroing the head leaves every unregistered type's store pointer null. nodeStore, edgeStore
    // and Clear rely on that.
    memset(block, 0, 256);
    DataHead* h = head(block);
    h->nodeReg = nodeReg;
    h->edgeReg = edgeReg;
    h->scratch = scratch;
    // Stores follow the head in the same order BufferSize sums them: node types ascending, then
    // edge types ascending. For example, a first node store of 1024 bytes sits at block+256 and
    // the next store at block+1280.
    uint8_t* p = static_cast<uint8_t*>(block) + 256;
    for (int t = 0; t < PRGO_NODE_TYPES; ++t) {
        const PRGO_NODE_INFO& i = nodeReg[t];
        if (i.registered != 1) continue;
        uint64_t sz;
        PR_STATUS s = storeSize(i.nMinId, i.nMaxId, i.nCapacity, i.recSize, &sz);
        if (!s) s = PRDS_MAP_S32_Init(i.nMinId, i.nMaxId, i.nCapacity, i.recSize, p, &h->nodeStore[t]);
        if (s) return s;
        p += sz;
    }
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t) {
        const PRGO_EDGE_INFO& i = edgeReg[t];
        if (i.registered != 1) continue;
        uint64_t sz;
        PR_STATUS s = storeSize(i.nMinId, i.nMaxId, i.nCapacity, i.recSize, &sz);
        if (!s) s = PRDS_MAP_S32_Init(i.nMinId, i.nMaxId, i.nCapacity, i.recSize, p, &h->edgeStore[t]);
        if (s) return s;
        p += sz;
    }
    *data = block;
    return 0;
}

// The key is the id the registry reads from the record. Duplicate or out-of-range ids are left to
// PRDS_MAP_S32_Add to accept or refuse. A null data pointer is caught inside nodeStore.
PR_STATUS PRGO_DATA_Node_Add(void* data, const void* node, uint32_t type) {
    PRDS_MAP_S32* m;
    if (!node) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    if (s) return s;
    int32_t id;
    head(data)->nodeReg[type].get_id(node, &id);
    return PRDS_MAP_S32_Add(m, id, node);
}
PR_STATUS PRGO_DATA_Edge_Add(void* data, const void* edge, uint32_t type) {
    PRDS_MAP_S32* m;
    if (!edge) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    if (s) return s;
    int32_t id;
    head(data)->edgeReg[type].get_id(edge, &id);
    return PRDS_MAP_S32_Add(m, id, edge);
}
PR_STATUS PRGO_DATA_Node_Del(void* data, void* node, uint32_t type) {
    if (!data || !node) return PR_STS_ERR_NULL;
    // Only a record obtained from this store can be deleted. Passing a copy with the right id
    // yields PR_STS_ERR_FAIL, and the entry stays.
    PR_STATUS s = checkNode(data, node, type);
    if (s) return s;
    // The record may lie at any address (records of any size follow each
    // other in the store): its id is read as the edge path reads it.
    int32_t id;
    head(data)->nodeReg[type].get_id(node, &id);
    return PRDS_MAP_S32_Del(head(data)->nodeStore[type], id);
}
PR_STATUS PRGO_DATA_Edge_Del(void* data, void* edge, uint32_t type) {
    if (!data || !edge) return PR_STS_ERR_NULL;
    PR_STATUS s = checkEdge(data, edge, type);
    if (s) return s;
    int32_t id;
    head(data)->edgeReg[type].get_id(edge, &id);
    return PRDS_MAP_S32_Del(head(data)->edgeStore[type], id);
}
// Looks up by id. The Ofs pair below instead addresses a record by position pos in the store.
PR_STATUS PRGO_DATA_Node_Get(void* data, int32_t id, uint32_t type, void** node) {
    PRDS_MAP_S32* m;
    if (!node) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_Get(m, id, node);
}
PR_STATUS PRGO_DATA_Edge_Get(void* data, int32_t id, uint32_t type, void** edge) {
    PRDS_MAP_S32* m;
    if (!edge) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_Get(m, id, edge);
}
PR_STATUS PRGO_DATA_Node_Ofs(void* data, int32_t pos, uint32_t type, void** node) {
    PRDS_MAP_S32* m;
    if (!node) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_GetOfs(m, pos, node);
}
PR_STATUS PRGO_DATA_Edge_Ofs(void* data, int32_t pos, uint32_t type, void** edge) {
    PRDS_MAP_S32* m;
    if (!edge) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_GetOfs(m, pos, edge);
}
// Beg and End hand back records at the store's two ends, for walking with Nxt or Lst.
PR_STATUS PRGO_DATA_Node_Beg(void* data, uint32_t type, void** node) {
    PRDS_MAP_S32* m;
    if (!node) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_GetBeg(m, node);
}
PR_STATUS PRGO_DATA_Edge_Beg(void* data, uint32_t type, void** edge) {
    PRDS_MAP_S32* m;
    if (!edge) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_GetBeg(m, edge);
}
PR_STATUS PRGO_DATA_Node_End(void* data, uint32_t type, void** node) {
    PRDS_MAP_S32* m;
    if (!node) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_GetEnd(m, node);
}
PR_STATUS PRGO_DATA_Edge_End(void* data, uint32_t type, void** edge) {
    PRDS_MAP_S32* m;
    if (!edge) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    return s ? s : PRDS_MAP_S32_GetEnd(m, edge);
}
// *node must be a record of this store, not a copy, before the map steps from it. On success *node
// is replaced in place.
PR_STATUS PRGO_DATA_Node_Nxt(void* data, uint32_t type, void** node) {
    if (!data || !node || !*node) return PR_STS_ERR_NULL;
    PR_STATUS s = checkNode(data, *node, type);
    return s ? s : PRDS_MAP_S32_GetNxt(head(data)->nodeStore[type], node);
}
PR_STATUS PRGO_DATA_Edge_Nxt(void* data, uint32_t type, void** edge) {
    if (!data || !edge || !*edge) return PR_STS_ERR_NULL;
    PR_STATUS s = checkEdge(data, *edge, type);
    return s ? s : PRDS_MAP_S32_GetNxt(head(data)->edgeStore[type], edge);
}
// Same check as Nxt, then PRDS_MAP_S32_GetLst steps from *node.
PR_STATUS PRGO_DATA_Node_Lst(void* data, uint32_t type, void** node) {
    if (!data || !node || !*node) return PR_STS_ERR_NULL;
    PR_STATUS s = checkNode(data, *node, type);
    return s ? s : PRDS_MAP_S32_GetLst(head(data)->nodeStore[type], node);
}
PR_STATUS PRGO_DATA_Edge_Lst(void* data, uint32_t type, void** edge) {
    if (!data || !edge || !*edge) return PR_STS_ERR_NULL;
    PR_STATUS s = checkEdge(data, *edge, type);
    return s ? s : PRDS_MAP_S32_GetLst(head(data)->edgeStore[type], edge);
}
// Reads the map's live count directly; no records are walked.
PR_STATUS PRGO_DATA_Node_Num(void* data, uint32_t type, uint32_t* count) {
    PRDS_MAP_S32* m;
    if (!count) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    if (s) return s;
    *count = static_cast<uint32_t>(m->nCount);
    return 0;
}
PR_STATUS PRGO_DATA_Edge_Num(void* data, uint32_t type, uint32_t* count) {
    PRDS_MAP_S32* m;
    if (!count) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    if (s) return s;
    *count = static_cast<uint32_t>(m->nCount);
    return 0;
}
// Full means the count has reached the capacity the type was registered with.
PR_STATUS PRGO_DATA_Node_IsFull(void* data, uint32_t type, uint8_t* full) {
    PRDS_MAP_S32* m;
    if (!full) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    if (s) return s;
    *full = m->nCount == m->nCapacity;
    return 0;
}
PR_STATUS PRGO_DATA_Edge_IsFull(void* data, uint32_t type, uint8_t* full) {
    PRDS_MAP_S32* m;
    if (!full) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    if (s) return s;
    *full = m->nCount == m->nCapacity;
    return 0;
}
PR_STATUS PRGO_DATA_Node_IsEmpty(void* data, uint32_t type, uint8_t* empty) {
    PRDS_MAP_S32* m;
    if (!empty) return PR_STS_ERR_NULL;
    PR_STATUS s = nodeStore(data, type, &m);
    if (s) return s;
    *empty = m->nCount == 0;
    return 0;
}
PR_STATUS PRGO_DATA_Edge_IsEmpty(void* data, uint32_t type, uint8_t* empty) {
    PRDS_MAP_S32* m;
    if (!empty) return PR_STS_ERR_NULL;
    PR_STATUS s = edgeStore(data, type, &m);
    if (s) return s;
    *empty = m->nCount == 0;
    return 0;
}
// Null store pointers (unregistered types) are skipped. The first failing clear returns at once,
// so stores after it keep their records.
PR_STATUS PRGO_DATA_Clear(void* data) {
    if (!data) return PR_STS_ERR_NULL;
    for (int t = 0; t < PRGO_NODE_TYPES; ++t)
        if (head(data)->nodeStore[t]) {
            PR_STATUS s = PRDS_MAP_S32_Clear(head(data)->nodeStore[t]);
            if (s) return s;
        }
    for (int t = 0; t < PRGO_EDGE_TYPES; ++t)
        if (head(data)->edgeStore[t]) {
            PR_STATUS s = PRDS_MAP_S32_Clear(head(data)->edgeStore[t]);
            if (s) return s;
        }
    return 0;
}

// Collects the estimates of the edge's nodes into one block of doubles in slot order, then hands
// that block to the edge type's residual.
PR_STATUS PRGO_DATA_Edge_Res(void* data, uint32_t type, const void* edge, double* e) {
    if (!data || !edge || !e) return PR_STS_ERR_NULL;
    if (type >= PRGO_EDGE_TYPES) return PR_STS_ERR_VALUE;
    const PRGO_EDGE_INFO& ei = head(data)->edgeReg[type];
    // slotsValid caps nNodes at 4 and checks each slot's node type, so indexing nodeReg by
    // nodeTypes below stays in range. A type whose residual was left null is refused.
    if (ei.registered != 1 || !ei.residual || !qx::graphopt::edge::slotsValid(ei)) return PR_STS_ERR_VALUE;
    double blk[256];
    // Zeroing makes the block's unused tail read as 0.0 by the residual.
    memset(blk, 0, sizeof(blk));
    uint32_t at = 0;
    for (uint32_t k = 0; k < ei.nNodes; ++k) {
        void* node = nullptr;
        PR_STATUS s = ei.get_node(edge, k, &node);
        if (s) return s;
        const PRGO_NODE_INFO& ni = head(data)->nodeReg[ei.nodeTypes[k]];
        if (!node) return PR_STS_ERR_NULL;
        // Example: two slots of dimension 3 fill blk[0..2] and blk[3..5], leaving at = 6. A set of
        // dimensions summing past 256 is refused before any write.
        if (at + ni.dim > 256) return PR_STS_ERR_VALUE;
        s = ni.get_estimate(node, blk + at);
        if (s) return s;
        at += ni.dim;
    }
    return ei.residual(edge, blk, e);
}

}  // extern "C"

namespace qx::graphopt {

// Compares pointer identity, not registry contents. data must be a block from PRGO_DATA_Init; it
// is not null-checked.
bool dataUsesRegistries(const void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg) {
    const DataHead* h = static_cast<const DataHead*>(data);
    return h->nodeReg == nodeReg && h->edgeReg == edgeReg;
}

}  // namespace qx::graphopt

extern "C" {

// Decides liveness from the address alone, without reading the record. node must lie at or after
// the pool base, on an exact record boundary, and inside capacity. Example: with nEleSize 40,
// base+120 is slot 3, while base+130 leaves remainder 10 and reports not live.
PR_STATUS PRGO_DATA_Node_IsLive(void* data, const void* node, uint32_t type, uint8_t* live) {
    PRDS_MAP_S32* m;
    if (!live) return PR_STS_ERR_NULL;
    *live = 0;
    PR_STATUS s = nodeStore(data, type, &m);
    if (s) return s;
    const uintptr_t a = reinterpret_cast<uintptr_t>(node);
    const uintptr_t base = reinterpret_cast<uintptr_t>(m->pPool);
    if (!node || a < base || m->nEleSize == 0) return 0;
    const uint64_t ofs = static_cast<uint64_t>(a - base);
    if (ofs % m->nEleSize != 0) return 0;
    const uint64_t slot = ofs / m->nEleSize;
    if (slot >= static_cast<uint64_t>(m->nCapacity)) return 0;
    // The slot-key table follows the record pool without alignment.
    int32_t key;
    // Slot k's key is the 4 bytes at offset 4*k; a negative key marks the slot free.
    memcpy(&key, reinterpret_cast<const uint8_t*>(m->pSlotKey) + 4 * slot, 4);
    *live = key >= 0;
    return 0;
}

}  // extern "C"
