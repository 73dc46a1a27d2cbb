// Fixed-pool containers that live wholly inside one block of caller memory,
// sized in advance by a buffer-size function and never grown:
//   PRDS_MAP_S32  a map from a bounded range of 32-bit keys to fixed-size
//                 records with stable addresses and a walk order;
//   PRDS_VECTOR   a fixed-capacity sequence of fixed-size records whose
//                 addresses never change (only pointers move);
//   PRDS_RBTREE   a red-black tree over a fixed pool of nodes, each holding a
//                 copy of its key and a zeroed value area.
// The handles are the block addresses; nothing is kept outside the block.
// Results are PR_STATUS: 0, PR_STS_ERR_FAIL (-1) operation failed,
// PRDS_STS_ERR_TREE_FULL (-5) tree full, PR_STS_ERR_NULL (-21) null argument,
// PR_STS_ERR_VALUE (-26) bad value or unknown key; the contracts below give
// them by number. A failing call leaves the container unchanged, except
// where noted.
//
// Threads: no locks and no global state; one container belongs to one thread
// at a time. The tree prints its consistency messages and PRDS_RBTREE_Print
// to standard output.
#ifndef QX_PRDS_CONTAINER_H_
#define QX_PRDS_CONTAINER_H_

#include <stddef.h>
#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRDS_STS_ERR_TREE_FULL (-5) /* PRDS_RBTREE_Insert: no free node for a new key */

/* ---------------------------------------------------------------------------
 * PRDS_MAP_S32
 * ------------------------------------------------------------------------- */

// Map head (64 bytes) at the start of the block. The block is the head, the
// element pool (capacity x element size bytes), the key table (max - min + 1
// i32: the slot of key min + k, -1 when absent), the slot-key table (capacity
// i32: key - min of the slot's element, -1 when free), the order array
// (capacity i32: positions 0..count-1 the walk order, then the free slots in
// the order they will be taken) and the slot-position table (capacity i32,
// the inverse of the order array), each directly behind the previous one
// without alignment. Walk order is insertion order, except that a deletion
// moves the last element of the walk into the deleted one's position; freed
// slots are reused last freed first, then unused slots ascending.
typedef struct PRDS_MAP_S32 {
    int32_t nMaxKey;    // 0
    int32_t nMinKey;    // 4
    int32_t nCapacity;  // 8
    int32_t nCount;     // 12
    uint64_t nEleSize;  // 16
    uint8_t* pPool;     // 24
    int32_t* pKeyTab;   // 32
    int32_t* pSlotKey;  // 40
    int32_t* pOrder;    // 48
    int32_t* pSlotPos;  // 56
} PRDS_MAP_S32;

// Block size: 64 + capacity x element size + 4 (max - min + 1) + 12 capacity,
// in 64 bits. -26 when min > max (tested first), for a negative capacity or a
// size beyond 64 bits; -21 for a null out.
PR_STATUS PRDS_MAP_S32_BufferSize(int32_t minKey, int32_t maxKey, int32_t capacity, uint64_t eleSize, uint64_t* size);
// Builds an empty map in memory (of the reported size) and writes its handle.
// -21 null memory or out, or memory off 8 bytes (tested first), -26 min > max
// or negative capacity.
PR_STATUS PRDS_MAP_S32_Init(int32_t minKey, int32_t maxKey, int32_t capacity, uint64_t eleSize, void* memory,
                            PRDS_MAP_S32** map);
// Copies eleSize bytes from element into a free slot under key. -21 null
// map or element, -26 key outside [min, max], -1 map full, -26 key present.
PR_STATUS PRDS_MAP_S32_Add(PRDS_MAP_S32* map, int32_t key, const void* element);
// -21 null map; -26 key outside the range or absent.
PR_STATUS PRDS_MAP_S32_Del(PRDS_MAP_S32* map, int32_t key);
// Writes the element's address (valid until the key is deleted or the map
// cleared). -21 null; -26 outside the range or absent.
PR_STATUS PRDS_MAP_S32_Get(const PRDS_MAP_S32* map, int32_t key, void** address);
PR_STATUS PRDS_MAP_S32_Num(const PRDS_MAP_S32* map, int32_t* count);
// Key of the element at an address (divided down to its slot). -21 null;
// -1 when the slot is outside 0..capacity-1; -1 after writing min - 1 for a
// free slot.
PR_STATUS PRDS_MAP_S32_Mem2Key(const PRDS_MAP_S32* map, const void* address, int32_t* key);
// First / last element of the walk; null and 0 when empty; -21 null.
PR_STATUS PRDS_MAP_S32_GetBeg(const PRDS_MAP_S32* map, void** address);
PR_STATUS PRDS_MAP_S32_GetEnd(const PRDS_MAP_S32* map, void** address);
// Element at a walk position; -26 when position < 0 or >= count; -21 null.
PR_STATUS PRDS_MAP_S32_GetOfs(const PRDS_MAP_S32* map, int32_t position, void** address);
// Replaces *address by the next / previous element of the walk (null after
// the last / before the first, status 0). -1 when the address is not in a
// slot of the pool or its slot is free; -21 null.
PR_STATUS PRDS_MAP_S32_GetNxt(const PRDS_MAP_S32* map, void** address);
PR_STATUS PRDS_MAP_S32_GetLst(const PRDS_MAP_S32* map, void** address);
// Empties the map. -21 null.
PR_STATUS PRDS_MAP_S32_Clear(PRDS_MAP_S32* map);

/* ---------------------------------------------------------------------------
 * PRDS_VECTOR
 * ------------------------------------------------------------------------- */

// Vector head (40 bytes). Block: head, element-pointer array (capacity
// pointers: positions 0..count-1 the sequence, then the free slots, the next
// one to use at position count), position table (capacity i32 per element
// slot: its position, -1 when free), data block (capacity x element size).
typedef struct PRDS_VECTOR {
    int32_t nCapacity;  // 0
    int32_t nCount;     // 4
    uint64_t nEleSize;  // 8
    uint8_t* pData;     // 16
    uint8_t** ppEle;    // 24
    int32_t* pPos;      // 32
} PRDS_VECTOR;

// (40 + capacity x (element size + 12)) rounded up to 128. -26 capacity < 1
// or element size 0 (tested first) or a size beyond 64 bits; -21 null out.
PR_STATUS PRDS_VECTOR_BufferSize(int32_t capacity, uint64_t eleSize, uint64_t* size);
// -26 capacity or element size < 1 (tested first); -21 null memory or out, or
// memory off 8 bytes.
PR_STATUS PRDS_VECTOR_Init(int32_t capacity, int32_t eleSize, void* memory, PRDS_VECTOR** vector);
// Appends a copy of element. -21 null; -1 full.
PR_STATUS PRDS_VECTOR_PushBack(PRDS_VECTOR* vector, const void* element);
// Removes the last element; its slot is the next one used. -21; -1 empty.
PR_STATUS PRDS_VECTOR_PopBack(PRDS_VECTOR* vector);
// Inserts a copy at position 0..count; later elements move one position
// back (their addresses stay). -21; -1 full or bad position.
PR_STATUS PRDS_VECTOR_Insert(PRDS_VECTOR* vector, const void* element, int32_t position);
// Removes the element at 0..count-1. -21; -1 bad position.
PR_STATUS PRDS_VECTOR_Delete(PRDS_VECTOR* vector, int32_t position);
// Position of the element at an address (-1 for a free slot, status 0); -1
// when the address lies outside the data block; -21 null.
PR_STATUS PRDS_VECTOR_Lid(const PRDS_VECTOR* vector, const void* address, int32_t* position);
// Address of the element at a position; -1 outside 0..count-1; -21 null.
PR_STATUS PRDS_VECTOR_Get(const PRDS_VECTOR* vector, int32_t position, void** address);
PR_STATUS PRDS_VECTOR_Num(const PRDS_VECTOR* vector, int32_t* count);

/* ---------------------------------------------------------------------------
 * PRDS_RBTREE
 * ------------------------------------------------------------------------- */

// compare(node's key, sought key): 1 when the node's key is greater, 255 when
// it is smaller, anything else when equal.
typedef uint8_t (*PRDS_RBTREE_COMPARE)(const void* nodeKey, const void* key);
typedef void (*PRDS_RBTREE_PRINT)(const void* item);

// Node (48 bytes). Node i of the pool always uses key slot i and value slot i.
typedef struct PRDS_RBTREE_NODE {
    void* key;                        // 0
    void* value;                      // 8
    int32_t red;                      // 16: 1 red, 0 black
    int32_t posMem;                   // 20: index in the pool
    struct PRDS_RBTREE_NODE* left;    // 24
    struct PRDS_RBTREE_NODE* right;   // 32
    struct PRDS_RBTREE_NODE* parent;  // 40
} PRDS_RBTREE_NODE;

// Tree head (88 bytes). Block: head, node pool (capacity x 48), key block,
// value block, free chain (capacity i32). Node 0 is the sentinel: black, its
// left child the root. A tree of capacity c holds at most c - 1 keys.
typedef struct PRDS_RBTREE {
    PRDS_RBTREE_COMPARE compare;   // 0
    PRDS_RBTREE_PRINT printKey;    // 8
    PRDS_RBTREE_PRINT printValue;  // 16
    int32_t nCapacity;             // 24
    int32_t nPad;                  // 28
    PRDS_RBTREE_NODE* nil;         // 32
    uint8_t* pKeys;                // 40
    uint8_t* pValues;              // 48
    uint64_t nKeySize;             // 56
    uint64_t nValueSize;           // 64
    int32_t* pFree;                // 72: free chain
    int32_t nFreeTail;             // 80: last free node, 0 when none
    int32_t nPad2;                 // 84
} PRDS_RBTREE;

// 88 + capacity x (52 + key size + value size). -26 capacity < 1 or key size
// 0 (tested first) or a size beyond 64 bits; -21 null out.
PR_STATUS PRDS_RBTREE_BufferSize(int32_t capacity, uint64_t keySize, uint64_t valueSize, uint64_t* size);
// -21 null out, memory or compare, or memory off 8 bytes (tested first); -26
// capacity < 1 or key size 0. The print functions may be null.
PR_STATUS PRDS_RBTREE_Init(int32_t capacity, uint64_t keySize, uint64_t valueSize, PRDS_RBTREE_COMPARE compare,
                           PRDS_RBTREE_PRINT printKey, PRDS_RBTREE_PRINT printValue, void* memory, PRDS_RBTREE** tree);
// Inserts a copy of key with a zeroed value, or finds the node holding an
// equal key (inserted flag 0, value untouched). Writes the node. 0; -5 when
// the pool is exhausted (the flag is 1, the node not written); -21 null.
PR_STATUS PRDS_RBTREE_Insert(PRDS_RBTREE* tree, const void* key, PRDS_RBTREE_NODE** node, uint8_t* inserted);
// Node with an equal key / the smallest key >= / the largest key <= the
// sought key; the sentinel when there is none (null for null arguments).
PRDS_RBTREE_NODE* PRDS_RBTREE_ExactQuery(const PRDS_RBTREE* tree, const void* key);
PRDS_RBTREE_NODE* PRDS_RBTREE_NotLessQuery(const PRDS_RBTREE* tree, const void* key);
PRDS_RBTREE_NODE* PRDS_RBTREE_NotMoreQuery(const PRDS_RBTREE* tree, const void* key);
// Next / previous node in key order; the sentinel after the last / before the
// first; from the sentinel the first / last node; null for a null argument or
// a node that is not in the tree (not of the pool, never used or deleted).
PRDS_RBTREE_NODE* PRDS_RBTREE_Successor(const PRDS_RBTREE* tree, const PRDS_RBTREE_NODE* node);
PRDS_RBTREE_NODE* PRDS_RBTREE_Predecessor(const PRDS_RBTREE* tree, const PRDS_RBTREE_NODE* node);
// Removes a node of the tree and returns it to the free chain. When the node
// has two children its successor takes its place in its own node, so pointers
// to the successor stay valid. -21 null; -26 for the sentinel, an address
// that is not a node of this pool or a node of the pool that is not in the
// tree (never used or deleted); -26 after a deletion that left the sentinel
// red. A node outside the tree has null links.
PR_STATUS PRDS_RBTREE_NodeDelete(PRDS_RBTREE* tree, PRDS_RBTREE_NODE* node);
// Sets the flag to 1 and deletes the node with an equal key (the deletion's
// result), or sets it to 0 and returns 0 when the key is absent. -21 null.
PR_STATUS PRDS_RBTREE_KeyDelete(PRDS_RBTREE* tree, const void* key, uint8_t* deleted);
// Prints every node in key order (see the source for the format); returns
// what printing the final newline returns.
int PRDS_RBTREE_Print(const PRDS_RBTREE* tree);

#ifdef __cplusplus
}
static_assert(sizeof(PRDS_MAP_S32) == 64, "PRDS_MAP_S32 head is 64 bytes");
static_assert(sizeof(PRDS_VECTOR) == 40, "PRDS_VECTOR head is 40 bytes");
static_assert(sizeof(PRDS_RBTREE) == 88, "PRDS_RBTREE head is 88 bytes");
static_assert(sizeof(PRDS_RBTREE_NODE) == 48, "PRDS_RBTREE_NODE is 48 bytes");
static_assert(offsetof(PRDS_RBTREE, nil) == 32 && offsetof(PRDS_RBTREE, pFree) == 72, "PRDS_RBTREE layout");
static_assert(offsetof(PRDS_MAP_S32, pPool) == 24 && offsetof(PRDS_MAP_S32, pSlotPos) == 56, "PRDS_MAP_S32 layout");
static_assert(offsetof(PRDS_RBTREE_NODE, parent) == 40, "PRDS_RBTREE_NODE layout");
#endif

#endif  // QX_PRDS_CONTAINER_H_
