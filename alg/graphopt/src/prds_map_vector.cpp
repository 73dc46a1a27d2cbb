// PRDS_MAP_S32 and PRDS_VECTOR: a range-indexed map and a fixed-capacity
// sequence over caller memory, both with element addresses that never move.
#include <string.h>

#include <limits>

#include "prds_container.h"
#include "qx_scratch.h"

namespace {

// The map's integer tables follow the element pool without alignment.
typedef int32_t UI32 __attribute__((aligned(1)));

// The tables come right after the pool, at 64 + capacity · eleSize. With eleSize 3 and capacity 1
// that offset is 67, which is why the type is 1-aligned.
inline UI32* keyTab(const PRDS_MAP_S32* m) { return reinterpret_cast<UI32*>(m->pKeyTab); }
inline UI32* slotKey(const PRDS_MAP_S32* m) { return reinterpret_cast<UI32*>(m->pSlotKey); }
inline UI32* order(const PRDS_MAP_S32* m) { return reinterpret_cast<UI32*>(m->pOrder); }
inline UI32* slotPos(const PRDS_MAP_S32* m) { return reinterpret_cast<UI32*>(m->pSlotPos); }

// Number of keys of the range, in 64 bits (up to 2^32).
inline uint64_t keyRange(const PRDS_MAP_S32* m) {
    // Computed in 64 bits because the full range INT32_MIN..INT32_MAX has 2^32 keys.
    return static_cast<uint64_t>(static_cast<int64_t>(m->nMaxKey) - m->nMinKey + 1);
}

inline bool inRange(const PRDS_MAP_S32* m, int32_t key) { return key >= m->nMinKey && key <= m->nMaxKey; }

inline uint64_t keyIndex(const PRDS_MAP_S32* m, int32_t key) {
    return static_cast<uint64_t>(static_cast<int64_t>(key) - m->nMinKey);
}

// Block size in 64 bits; false when it does not fit.
bool mapBytes(int32_t minKey, int32_t maxKey, int32_t capacity, uint64_t eleSize, uint64_t* size) {
    // The layout is a 64-byte head, the pool of capacity · eleSize bytes, 4 bytes per key, then
    // three 4-byte tables per slot. For example, keys 0..9, capacity 4 and eleSize 16 give 64 + 40
    // + 48 + 64 = 216 bytes.
    const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(maxKey) - minKey + 1);
    const uint64_t cap = static_cast<uint64_t>(capacity);
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Both checks refuse a pool or total that would pass 2^64 - 1.
    if (eleSize != 0 && cap > kMax / eleSize) return false;
    uint64_t s = 64 + 4 * range + 12 * cap;
    if (cap * eleSize > kMax - s) return false;
    *size = s + cap * eleSize;
    return true;
}

// The heads hold pointers and 64-bit fields: their blocks start on 8 bytes.
inline bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

// Slot of an address by 64-bit arithmetic; -1 outside the pool.
int64_t slotOfAddress(const uint8_t* pool, uint64_t eleSize, int32_t capacity, const void* address) {
    if (eleSize == 0) return -1;
    const auto a = reinterpret_cast<uintptr_t>(address);
    const auto p = reinterpret_cast<uintptr_t>(pool);
    if (a < p) return -1;
    // An address inside an element maps to the slot that holds it. For example, a pool at 0x1000
    // with eleSize 16 maps 0x1025 to slot 2.
    const uint64_t slot = (a - p) / eleSize;
    return slot < static_cast<uint64_t>(capacity) ? static_cast<int64_t>(slot) : -1;
}

// After a reset, every key reads -1 (absent) and every slot is free. order lists the slots in walk
// order, with occupied ones first and free ones after, and slotPos[order[p]] == p is kept by Add
// and Del. The reset visits every key of the range, up to 2^32 of them.
void resetMap(PRDS_MAP_S32* m) {
    UI32* kt = keyTab(m);
    const uint64_t range = keyRange(m);
    for (uint64_t k = 0; k < range; ++k) kt[k] = -1;
    UI32* sk = slotKey(m);
    UI32* od = order(m);
    UI32* sp = slotPos(m);
    for (int32_t s = 0; s < m->nCapacity; ++s) {
        sk[s] = -1;
        od[s] = s;
        sp[s] = s;
    }
    m->nCount = 0;
}

}  // namespace

extern "C" {

PR_STATUS PRDS_MAP_S32_BufferSize(int32_t minKey, int32_t maxKey, int32_t capacity, uint64_t eleSize, uint64_t* size) {
    // An inverted range is reported before a null size.
    if (minKey > maxKey) return PR_STS_ERR_VALUE;
    if (!size) return PR_STS_ERR_NULL;
    if (capacity < 0) return PR_STS_ERR_VALUE;
    uint64_t s = 0;
    if (!mapBytes(minKey, maxKey, capacity, eleSize, &s)) return PR_STS_ERR_VALUE;
    *size = s;
    return 0;
}

PR_STATUS PRDS_MAP_S32_Init(int32_t minKey, int32_t maxKey, int32_t capacity, uint64_t eleSize, void* memory,
                            PRDS_MAP_S32** map) {
    // The memory's size is not checked here; it must hold the bytes that BufferSize reports for
    // the same arguments.
    if (!memory || !map || !aligned8(memory)) return PR_STS_ERR_NULL;
    if (minKey > maxKey || capacity < 0) return PR_STS_ERR_VALUE;
    uint64_t s = 0;
    if (!mapBytes(minKey, maxKey, capacity, eleSize, &s)) return PR_STS_ERR_VALUE;
    auto* m = static_cast<PRDS_MAP_S32*>(memory);
    auto* base = static_cast<uint8_t*>(memory);
    const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(maxKey) - minKey + 1);
    const uint64_t cap = static_cast<uint64_t>(capacity);
    m->nMaxKey = maxKey;
    m->nMinKey = minKey;
    m->nCapacity = capacity;
    m->nEleSize = eleSize;
    // The pointers follow the order used by mapBytes: pool, key table, slot keys, walk order, walk
    // positions.
    m->pPool = base + 64;
    m->pKeyTab = reinterpret_cast<int32_t*>(m->pPool + cap * eleSize);
    m->pSlotKey = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(m->pKeyTab) + 4 * range);
    m->pOrder = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(m->pSlotKey) + 4 * cap);
    m->pSlotPos = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(m->pOrder) + 4 * cap);
    resetMap(m);
    *map = m;
    return 0;
}

PR_STATUS PRDS_MAP_S32_Add(PRDS_MAP_S32* map, int32_t key, const void* element) {
    if (!map || !element) return PR_STS_ERR_NULL;
    if (!inRange(map, key)) return PR_STS_ERR_VALUE;
    // A full map gives FAIL, while a key outside the range or already present gives VALUE.
    if (map->nCount >= map->nCapacity) return PR_STS_ERR_FAIL;
    const uint64_t k = keyIndex(map, key);
    if (keyTab(map)[k] != -1) return PR_STS_ERR_VALUE;
    // order[nCount] is the first free slot, and by the invariant its slotPos is already nCount, so
    // no position table needs updating.
    const int32_t slot = order(map)[map->nCount];
    memcpy(map->pPool + static_cast<uint64_t>(slot) * map->nEleSize, element, map->nEleSize);
    // The offset from nMinKey is stored, not the key. Offset 2^32 - 1 wraps to -1, the same bits
    // as the free mark.
    slotKey(map)[slot] = static_cast<int32_t>(static_cast<uint32_t>(k));
    keyTab(map)[k] = slot;
    map->nCount++;
    return 0;
}

// The freed slot trades places with the last occupied slot in the walk order, keeping occupied
// slots packed. For example, order [5,2,7] with slot 5 deleted becomes [7,2,5] with count 2.
// Element bytes never move, so other addresses stay valid.
PR_STATUS PRDS_MAP_S32_Del(PRDS_MAP_S32* map, int32_t key) {
    if (!map) return PR_STS_ERR_NULL;
    if (!inRange(map, key)) return PR_STS_ERR_VALUE;
    const uint64_t k = keyIndex(map, key);
    const int32_t slot = keyTab(map)[k];
    if (slot == -1) return PR_STS_ERR_VALUE;
    keyTab(map)[k] = -1;
    slotKey(map)[slot] = -1;
    UI32* od = order(map);
    UI32* sp = slotPos(map);
    const int32_t pos = sp[slot];
    const int32_t lastPos = map->nCount - 1;
    const int32_t lastSlot = od[lastPos];
    od[pos] = lastSlot;
    od[lastPos] = slot;
    sp[lastSlot] = pos;
    sp[slot] = lastPos;
    map->nCount--;
    return 0;
}

PR_STATUS PRDS_MAP_S32_Get(const PRDS_MAP_S32* map, int32_t key, void** address) {
    if (!map || !address) return PR_STS_ERR_NULL;
    if (!inRange(map, key)) return PR_STS_ERR_VALUE;
    const int32_t slot = keyTab(map)[keyIndex(map, key)];
    if (slot == -1) return PR_STS_ERR_VALUE;
    *address = map->pPool + static_cast<uint64_t>(slot) * map->nEleSize;
    return 0;
}

PR_STATUS PRDS_MAP_S32_Num(const PRDS_MAP_S32* map, int32_t* count) {
    if (!map || !count) return PR_STS_ERR_NULL;
    *count = map->nCount;
    return 0;
}

PR_STATUS PRDS_MAP_S32_Mem2Key(const PRDS_MAP_S32* map, const void* address, int32_t* key) {
    if (!map || !address || !key) return PR_STS_ERR_NULL;
    const int64_t slot = slotOfAddress(map->pPool, map->nEleSize, map->nCapacity, address);
    if (slot < 0) return PR_STS_ERR_FAIL;
    // A free slot reads min - 1 (outside the range); an occupied one reads
    // its key. Occupancy comes from the slot's walk position, so that the
    // offset 2^32 - 1 of a full 32-bit range is not taken for the free mark.
    const bool used = slotPos(map)[slot] < map->nCount;
    const int64_t k = used ? static_cast<int64_t>(map->nMinKey) + static_cast<uint32_t>(slotKey(map)[slot])
                           : static_cast<int64_t>(map->nMinKey) - 1;
    *key = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(k)));
    return used ? 0 : PR_STS_ERR_FAIL;
}

PR_STATUS PRDS_MAP_S32_GetBeg(const PRDS_MAP_S32* map, void** address) {
    if (!map || !address) return PR_STS_ERR_NULL;
    *address = map->nCount > 0 ? map->pPool + static_cast<uint64_t>(order(map)[0]) * map->nEleSize : nullptr;
    return 0;
}

PR_STATUS PRDS_MAP_S32_GetEnd(const PRDS_MAP_S32* map, void** address) {
    if (!map || !address) return PR_STS_ERR_NULL;
    *address =
        map->nCount > 0 ? map->pPool + static_cast<uint64_t>(order(map)[map->nCount - 1]) * map->nEleSize : nullptr;
    return 0;
}

PR_STATUS PRDS_MAP_S32_GetOfs(const PRDS_MAP_S32* map, int32_t position, void** address) {
    if (!map || !address) return PR_STS_ERR_NULL;
    if (position < 0 || position >= map->nCount) return PR_STS_ERR_VALUE;
    *address = map->pPool + static_cast<uint64_t>(order(map)[position]) * map->nEleSize;
    return 0;
}

namespace {

// *address must lie in an occupied slot. Stepping past either end of the walk yields nullptr with
// status 0.
PR_STATUS mapStep(const PRDS_MAP_S32* map, void** address, int32_t delta) {
    if (!map || !address) return PR_STS_ERR_NULL;
    const int64_t slot = slotOfAddress(map->pPool, map->nEleSize, map->nCapacity, *address);
    if (slot < 0) return PR_STS_ERR_FAIL;
    const int32_t pos = slotPos(map)[slot];
    if (pos >= map->nCount) return PR_STS_ERR_FAIL;
    const int32_t next = pos + delta;
    *address = (next >= 0 && next < map->nCount) ? map->pPool + static_cast<uint64_t>(order(map)[next]) * map->nEleSize
                                                 : nullptr;
    return 0;
}

}  // namespace

PR_STATUS PRDS_MAP_S32_GetNxt(const PRDS_MAP_S32* map, void** address) { return mapStep(map, address, 1); }

PR_STATUS PRDS_MAP_S32_GetLst(const PRDS_MAP_S32* map, void** address) { return mapStep(map, address, -1); }

PR_STATUS PRDS_MAP_S32_Clear(PRDS_MAP_S32* map) {
    if (!map) return PR_STS_ERR_NULL;
    // Clears every key and slot, so it costs as much as Init's reset.
    resetMap(map);
    return 0;
}

/* ------------------------------------------------------------------------- */

PR_STATUS PRDS_VECTOR_BufferSize(int32_t capacity, uint64_t eleSize, uint64_t* size) {
    if (capacity < 1 || eleSize == 0) return PR_STS_ERR_VALUE;
    if (!size) return PR_STS_ERR_NULL;
    const uint64_t cap = static_cast<uint64_t>(capacity);
    // Each element takes an 8-byte pointer, a 4-byte position and eleSize data bytes after a
    // 40-byte head. The bound leaves 127 bytes for round128. For example, capacity 4 and eleSize
    // 16 give 40 + 4 · 28 = 152 bytes before rounding.
    if (eleSize > (std::numeric_limits<uint64_t>::max() - 40 - 127) / cap - 12) return PR_STS_ERR_VALUE;
    *size = qx::common::round128(40 + cap * (eleSize + 12));
    return 0;
}

PR_STATUS PRDS_VECTOR_Init(int32_t capacity, int32_t eleSize, void* memory, PRDS_VECTOR** vector) {
    if (capacity < 1 || eleSize < 1) return PR_STS_ERR_VALUE;
    if (!memory || !vector || !aligned8(memory)) return PR_STS_ERR_NULL;
    auto* v = static_cast<PRDS_VECTOR*>(memory);
    auto* base = static_cast<uint8_t*>(memory);
    const uint64_t cap = static_cast<uint64_t>(capacity);
    v->nCapacity = capacity;
    v->nCount = 0;
    v->nEleSize = static_cast<uint64_t>(eleSize);
    // ppEle[p] points to the element at position p, and pPos[s] gives slot s's position or -1 when
    // free. At the start, position k holds slot k.
    v->ppEle = reinterpret_cast<uint8_t**>(base + 40);
    v->pPos = reinterpret_cast<int32_t*>(base + 40 + 8 * cap);
    v->pData = base + 40 + 12 * cap;
    memset(v->pData, 0, cap * v->nEleSize);
    for (uint64_t k = 0; k < cap; ++k) {
        v->ppEle[k] = v->pData + k * v->nEleSize;
        v->pPos[k] = -1;
    }
    *vector = v;
    return 0;
}

namespace {

// The byte distance from the data start divided by the element size.
inline int64_t slotOf(const PRDS_VECTOR* v, const uint8_t* p) {
    return (p - v->pData) / static_cast<int64_t>(v->nEleSize);
}

}  // namespace

PR_STATUS PRDS_VECTOR_PushBack(PRDS_VECTOR* vector, const void* element) {
    if (!vector || !element) return PR_STS_ERR_NULL;
    if (vector->nCount >= vector->nCapacity) return PR_STS_ERR_FAIL;
    // Positions at or after nCount always hold free slots, so ppEle[nCount] can be filled.
    uint8_t* dst = vector->ppEle[vector->nCount];
    memcpy(dst, element, vector->nEleSize);
    vector->pPos[slotOf(vector, dst)] = vector->nCount;
    vector->nCount++;
    return 0;
}

PR_STATUS PRDS_VECTOR_PopBack(PRDS_VECTOR* vector) {
    if (!vector) return PR_STS_ERR_NULL;
    if (vector->nCount <= 0) return PR_STS_ERR_FAIL;
    vector->nCount--;
    // The slot stays at ppEle[nCount] to be reused by the next push, and its data is not cleared.
    vector->pPos[slotOf(vector, vector->ppEle[vector->nCount])] = -1;
    return 0;
}

PR_STATUS PRDS_VECTOR_Insert(PRDS_VECTOR* vector, const void* element, int32_t position) {
    if (!vector || !element) return PR_STS_ERR_NULL;
    // The checks come before PushBack, so a refused call changes nothing.
    if (vector->nCount >= vector->nCapacity || position < 0 || position > vector->nCount) return PR_STS_ERR_FAIL;
    PR_STATUS st = PRDS_VECTOR_PushBack(vector, element);
    if (st != 0) return st;
    const int32_t last = vector->nCount - 1;
    uint8_t* moved = vector->ppEle[last];
    // Pointers are rotated, not data, so element addresses stay fixed. For example, [A,B,C] with X
    // inserted at 1 becomes [A,B,C,X] and then [A,X,B,C], with B and C getting positions 2 and 3.
    for (int32_t k = last; k > position; --k) {
        vector->ppEle[k] = vector->ppEle[k - 1];
        vector->pPos[slotOf(vector, vector->ppEle[k])] = k;
    }
    vector->ppEle[position] = moved;
    vector->pPos[slotOf(vector, moved)] = position;
    return 0;
}

PR_STATUS PRDS_VECTOR_Delete(PRDS_VECTOR* vector, int32_t position) {
    if (!vector) return PR_STS_ERR_NULL;
    if (position < 0 || position >= vector->nCount) return PR_STS_ERR_FAIL;
    const int32_t last = vector->nCount - 1;
    uint8_t* gone = vector->ppEle[position];
    // The removed slot is rotated to the end and then freed by PopBack. For example, [A,B,C] with
    // position 0 deleted becomes [B,C,A], then [B,C], with A's slot free at ppEle[2].
    for (int32_t k = position; k < last; ++k) {
        vector->ppEle[k] = vector->ppEle[k + 1];
        vector->pPos[slotOf(vector, vector->ppEle[k])] = k;
    }
    vector->ppEle[last] = gone;
    vector->pPos[slotOf(vector, gone)] = last;
    return PRDS_VECTOR_PopBack(vector);
}

PR_STATUS PRDS_VECTOR_Lid(const PRDS_VECTOR* vector, const void* address, int32_t* position) {
    if (!vector || !address || !position) return PR_STS_ERR_NULL;
    const auto a = reinterpret_cast<uintptr_t>(address);
    const auto d = reinterpret_cast<uintptr_t>(vector->pData);
    // An address inside an element maps to its slot. A free slot gives position -1 with status 0.
    if (a < d || (a - d) / vector->nEleSize >= static_cast<uint64_t>(vector->nCapacity)) return PR_STS_ERR_FAIL;
    *position = vector->pPos[(a - d) / vector->nEleSize];
    return 0;
}

PR_STATUS PRDS_VECTOR_Get(const PRDS_VECTOR* vector, int32_t position, void** address) {
    if (!vector || !address) return PR_STS_ERR_NULL;
    if (position < 0 || position >= vector->nCount) return PR_STS_ERR_FAIL;
    *address = vector->ppEle[position];
    return 0;
}

PR_STATUS PRDS_VECTOR_Num(const PRDS_VECTOR* vector, int32_t* count) {
    if (!vector || !count) return PR_STS_ERR_NULL;
    *count = vector->nCount;
    return 0;
}

}  // extern "C"
