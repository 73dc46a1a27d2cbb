// Fixed-pool containers: the map's walk order and slot reuse, the vector's
// moving pointers over unmoving elements, and the red-black tree checked by a
// validator after every operation, all against std::map / std::vector models
// with blocks of exactly the reported size.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prds_container.h"

namespace {

// Raw block for one container. The 0xAB fill means any field or value the container reads must
// have been written by Init or by the operation, so a missing initialisation shows up as a wrong
// value rather than a lucky zero.
struct Block {
    std::unique_ptr<uint8_t[]> mem;
    explicit Block(uint64_t size) : mem(new uint8_t[size]) { std::memset(mem.get(), 0xAB, size); }
    void* get() { return mem.get(); }
};

/* ------------------------------------------------------------------------- */
// Map

struct MapFixture {
    std::unique_ptr<Block> block;
    PRDS_MAP_S32* map = nullptr;
    // Sizes the block with BufferSize, checks the size formula, and places the map. Tests then
    // reach the map only through `map`, which points at the start of the block.
    MapFixture(int32_t lo, int32_t hi, int32_t cap, uint64_t es) {
        uint64_t size = 0;
        EXPECT_EQ(PRDS_MAP_S32_BufferSize(lo, hi, cap, es, &size), 0);
        // 64 bytes of header, `cap` elements of `es` bytes, 4 bytes per key in [lo, hi] and 12
        // bytes per slot. For lo = -5, hi = 5, cap = 3, es = 5: 64 + 15 + 44 + 36 = 159. The range
        // width is taken in 64 bits so that INT32_MIN..INT32_MAX gives 2^32 instead of wrapping.
        EXPECT_EQ(size, 64 + cap * es + 4 * (uint64_t(int64_t(hi) - lo + 1)) + 12ull * cap);
        block = std::make_unique<Block>(size);
        EXPECT_EQ(PRDS_MAP_S32_Init(lo, hi, cap, es, block->get(), &map), 0);
        EXPECT_EQ(static_cast<void*>(map), block->get());
    }
};

// Collects keys in walk order (GetBeg, then GetNxt until a null position), which is slot
// bookkeeping order, not key order. It converts each element address back to its key with Mem2Key.
std::vector<int32_t> walkKeys(const PRDS_MAP_S32* m) {
    std::vector<int32_t> keys;
    void* p = nullptr;
    EXPECT_EQ(PRDS_MAP_S32_GetBeg(m, &p), 0);
    while (p) {
        int32_t k = 0;
        EXPECT_EQ(PRDS_MAP_S32_Mem2Key(m, p, &k), 0);
        keys.push_back(k);
        EXPECT_EQ(PRDS_MAP_S32_GetNxt(m, &p), 0);
    }
    return keys;
}

TEST(PrdsMap, PartCases) {
    // A single-key range holds at most one key; outside keys are refused even
    // on an empty map; a present key is refused and keeps its element.
    MapFixture one(7, 7, 2, 4);
    int32_t v = 11;
    // Key 8 lies outside the single-key range [7, 7], so it is refused with -26 even though the
    // map is empty.
    EXPECT_EQ(PRDS_MAP_S32_Add(one.map, 8, &v), -26);
    EXPECT_EQ(PRDS_MAP_S32_Add(one.map, 7, &v), 0);
    int32_t w = 12;
    // A key already present is refused with the same -26, and the element stored first (11) stays
    // in place.
    EXPECT_EQ(PRDS_MAP_S32_Add(one.map, 7, &w), -26);
    void* p = nullptr;
    ASSERT_EQ(PRDS_MAP_S32_Get(one.map, 7, &p), 0);
    EXPECT_EQ(*static_cast<int32_t*>(p), 11);

    // Capacity 3: a, b, c; delete a; walk c, b; the next add reuses a's slot.
    MapFixture m(-5, 5, 3, 5);  // 5-byte elements: the tables are unaligned
    const char elems[4][5] = {"aaaa", "bbbb", "cccc", "dddd"};
    ASSERT_EQ(PRDS_MAP_S32_Add(m.map, -5, elems[0]), 0);
    ASSERT_EQ(PRDS_MAP_S32_Add(m.map, 0, elems[1]), 0);
    ASSERT_EQ(PRDS_MAP_S32_Add(m.map, 5, elems[2]), 0);
    // With all three slots taken, the fourth add fails with -1 before its key is looked at.
    EXPECT_EQ(PRDS_MAP_S32_Add(m.map, 1, elems[3]), -1);  // full
    void* addrA = nullptr;
    ASSERT_EQ(PRDS_MAP_S32_Get(m.map, -5, &addrA), 0);
    int32_t key = 0;
    EXPECT_EQ(PRDS_MAP_S32_Mem2Key(m.map, addrA, &key), 0);
    EXPECT_EQ(key, -5);
    ASSERT_EQ(PRDS_MAP_S32_Del(m.map, -5), 0);
    EXPECT_EQ(PRDS_MAP_S32_Del(m.map, -5), -26);
    // Mem2Key on a freed slot returns -1 and writes lo - 1 (here -6) as the key.
    EXPECT_EQ(PRDS_MAP_S32_Mem2Key(m.map, addrA, &key), -1);  // free slot
    EXPECT_EQ(key, -6);
    // Deleting -5, the first walked entry, moved the last entry (5) into its walk position, so the
    // walk is 5, 0 rather than 0, 5.
    EXPECT_EQ(walkKeys(m.map), (std::vector<int32_t>{5, 0}));
    ASSERT_EQ(PRDS_MAP_S32_Add(m.map, 3, elems[3]), 0);
    void* addrD = nullptr;
    ASSERT_EQ(PRDS_MAP_S32_Get(m.map, 3, &addrD), 0);
    // The freed slot of -5 is handed to the next add, so the new element lands at the same
    // address.
    EXPECT_EQ(addrD, addrA);
    EXPECT_EQ(std::memcmp(addrD, "dddd", 5), 0);

    // Walk ends and positions.
    void* q = nullptr;
    // From the last walk position GetNxt yields null; from the first, GetLst yields null.
    ASSERT_EQ(PRDS_MAP_S32_GetEnd(m.map, &q), 0);
    EXPECT_EQ(PRDS_MAP_S32_GetNxt(m.map, &q), 0);
    EXPECT_EQ(q, nullptr);
    ASSERT_EQ(PRDS_MAP_S32_GetBeg(m.map, &q), 0);
    EXPECT_EQ(PRDS_MAP_S32_GetLst(m.map, &q), 0);
    EXPECT_EQ(q, nullptr);
    // GetOfs indexes the walk (5, 0, 3): offsets 3 and -1 are outside the three entries, and
    // offset 2 is the element of key 3.
    EXPECT_EQ(PRDS_MAP_S32_GetOfs(m.map, 3, &q), -26);
    EXPECT_EQ(PRDS_MAP_S32_GetOfs(m.map, -1, &q), -26);
    ASSERT_EQ(PRDS_MAP_S32_GetOfs(m.map, 2, &q), 0);
    EXPECT_EQ(q, addrD);
    // Addresses outside the pool.
    q = static_cast<uint8_t*>(addrD) + 1000;
    // An address past the pool is refused by GetNxt and by Mem2Key, as is one before it.
    EXPECT_EQ(PRDS_MAP_S32_GetNxt(m.map, &q), -1);
    EXPECT_EQ(PRDS_MAP_S32_Mem2Key(m.map, static_cast<uint8_t*>(m.map->pPool) - 5, &key), -1);

    ASSERT_EQ(PRDS_MAP_S32_Clear(m.map), 0);
    ASSERT_EQ(PRDS_MAP_S32_GetBeg(m.map, &q), 0);
    EXPECT_EQ(q, nullptr);
    int32_t n = -1;
    EXPECT_EQ(PRDS_MAP_S32_Num(m.map, &n), 0);
    EXPECT_EQ(n, 0);
}

TEST(PrdsMap, ArgumentChecksAndWideRanges) {
    uint64_t size = 0;
    // When min > max the range check reports -26 before the null output pointer is noticed.
    EXPECT_EQ(PRDS_MAP_S32_BufferSize(2, 1, 1, 4, nullptr), -26);  // min > max first
    EXPECT_EQ(PRDS_MAP_S32_BufferSize(1, 2, 1, 4, nullptr), -21);
    // The full 32-bit id range: 2^32 keys, computed without wrapping.
    ASSERT_EQ(PRDS_MAP_S32_BufferSize(INT32_MIN, INT32_MAX, 4, 8, &size), 0);
    // 64 header + 4 × 8 pool + 4 × 2^32 key table + 12 × 4 slot table.
    EXPECT_EQ(size, 64ull + 32 + 4ull * (1ull << 32) + 48);
    // A pool size (cap × es) that cannot be represented is refused with -26.
    EXPECT_EQ(PRDS_MAP_S32_BufferSize(0, 1, INT32_MAX, UINT64_MAX / 2, &size), -26);
    Block b(256);
    PRDS_MAP_S32* m = nullptr;
    EXPECT_EQ(PRDS_MAP_S32_Init(0, 1, 1, 4, nullptr, &m), -21);
    EXPECT_EQ(PRDS_MAP_S32_Init(3, 1, 1, 4, b.get(), &m), -26);
    int32_t v = 0;
    EXPECT_EQ(PRDS_MAP_S32_Add(nullptr, 0, &v), -21);

    // Ranges at both ends of the 32-bit keys.
    for (int32_t lo : {INT32_MIN, INT32_MAX - 3}) {
        MapFixture f(lo, lo + 3, 4, 4);
        for (int32_t k = 0; k < 4; ++k) ASSERT_EQ(PRDS_MAP_S32_Add(f.map, lo + k, &k), 0);
        for (int32_t k = 0; k < 4; ++k) {
            void* p = nullptr;
            ASSERT_EQ(PRDS_MAP_S32_Get(f.map, lo + k, &p), 0);
            int32_t key = 0;
            ASSERT_EQ(PRDS_MAP_S32_Mem2Key(f.map, p, &key), 0);
            EXPECT_EQ(key, lo + k);
        }
    }
}

TEST(PrdsMap, RandomOperationsAgainstModel) {
    // Model: walk order as a vector (a deletion moves the last into the hole),
    // free slots as a stack (last freed first) over never-used slots.
    const int32_t lo = -40, hi = 40, cap = 30;
    MapFixture f(lo, hi, cap, 12);
    std::vector<int32_t> walk;
    std::map<int32_t, void*> addr;
    std::vector<void*> freed;
    int32_t nextUnused = 0;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> key(lo - 3, hi + 3);
    for (int step = 0; step < 3000; ++step) {
        int32_t k = key(rng);
        int32_t elem[3] = {k, step, ~k};
        if (rng() % 3 != 0) {
            int st = PRDS_MAP_S32_Add(f.map, k, elem);
            // Checks are ordered as in the implementation's results: out of range first, then
            // full, then duplicate. For example, an out-of-range key on a full map gives -26, not
            // -1.
            int want = (k < lo || k > hi) ? -26 : int(walk.size()) == cap ? -1 : addr.count(k) ? -26 : 0;
            ASSERT_EQ(st, want);
            if (st == 0) {
                void* p = nullptr;
                ASSERT_EQ(PRDS_MAP_S32_Get(f.map, k, &p), 0);
                void* expect = nullptr;
                // Freed slots are reused last-freed first. Only when none are free does the next
                // never-used slot follow, at 12 bytes per element from the pool start.
                if (!freed.empty()) {
                    expect = freed.back();
                    freed.pop_back();
                } else {
                    expect = f.map->pPool + 12 * nextUnused++;
                }
                ASSERT_EQ(p, expect);
                walk.push_back(k);
                addr[k] = p;
            }
        } else {
            int st = PRDS_MAP_S32_Del(f.map, k);
            ASSERT_EQ(st, addr.count(k) ? 0 : -26);
            if (st == 0) {
                // Mirrors the map's deletion, where the last walk entry fills the hole left by the
                // deleted key.
                size_t pos = std::find(walk.begin(), walk.end(), k) - walk.begin();
                walk[pos] = walk.back();
                walk.pop_back();
                freed.push_back(addr[k]);
                addr.erase(k);
            }
        }
        ASSERT_EQ(walkKeys(f.map), walk);
        // Each element's first int was its key when added, so this detects an element overwritten
        // or moved by later operations.
        for (auto& [kk, p] : addr) ASSERT_EQ(*static_cast<int32_t*>(p), kk);
    }
}

/* ------------------------------------------------------------------------- */
// Vector

TEST(PrdsVector, PartCasesAndSizes) {
    uint64_t size = 0;
    // Sizes reported for (1 element, 8 bytes) and (10 elements, 20 bytes).
    ASSERT_EQ(PRDS_VECTOR_BufferSize(1, 8, &size), 0);
    EXPECT_EQ(size, 128u);
    ASSERT_EQ(PRDS_VECTOR_BufferSize(10, 20, &size), 0);
    EXPECT_EQ(size, 384u);
    // A zero count is refused with -26 before the null output pointer is checked.
    EXPECT_EQ(PRDS_VECTOR_BufferSize(0, 8, nullptr), -26);
    EXPECT_EQ(PRDS_VECTOR_BufferSize(1, 8, nullptr), -21);
    ASSERT_EQ(PRDS_VECTOR_BufferSize(1, 8, &size), 0);
    Block b(size);
    PRDS_VECTOR* v = nullptr;
    EXPECT_EQ(PRDS_VECTOR_Init(1, 0, b.get(), &v), -26);
    ASSERT_EQ(PRDS_VECTOR_Init(1, 8, b.get(), &v), 0);
    double x = 1.5;
    ASSERT_EQ(PRDS_VECTOR_Insert(v, &x, 0), 0);
    // Capacity 1 is already used, so a second insert fails.
    EXPECT_EQ(PRDS_VECTOR_Insert(v, &x, 0), -1);
    void* p = nullptr;
    ASSERT_EQ(PRDS_VECTOR_Get(v, 0, &p), 0);
    double got = 0.0;
    std::memcpy(&got, p, 8);  // the data block follows the tables unaligned
    EXPECT_EQ(got, 1.5);
    ASSERT_EQ(PRDS_VECTOR_Delete(v, 0), 0);
    int32_t n = -1, pos = 7;
    EXPECT_EQ(PRDS_VECTOR_Num(v, &n), 0);
    EXPECT_EQ(n, 0);
    // The address of a deleted element is still inside the pool: Lid succeeds and reports position
    // -1.
    EXPECT_EQ(PRDS_VECTOR_Lid(v, p, &pos), 0);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(PRDS_VECTOR_PopBack(v), -1);
    EXPECT_EQ(PRDS_VECTOR_Get(v, 0, &p), -1);
    // Eight bytes past the only slot lies beyond the pool, so Lid fails.
    EXPECT_EQ(PRDS_VECTOR_Lid(v, static_cast<uint8_t*>(p) + 8, &pos), -1);
}

TEST(PrdsVector, RandomOperationsAgainstStdVector) {
    const int cap = 25;
    uint64_t size = 0;
    ASSERT_EQ(PRDS_VECTOR_BufferSize(cap, 12, &size), 0);
    Block b(size);
    PRDS_VECTOR* v = nullptr;
    ASSERT_EQ(PRDS_VECTOR_Init(cap, 12, b.get(), &v), 0);
    std::vector<int> model;          // element ids in sequence order
    std::map<int, void*> addressOf;  // where each live element lives
    std::mt19937 rng(9);
    for (int id = 0; id < 4000; ++id) {
        int op = rng() % 4;
        int count = static_cast<int>(model.size());
        int elem[3] = {id, id * 3, -id};
        if (op == 0) {
            ASSERT_EQ(PRDS_VECTOR_PushBack(v, elem), count == cap ? -1 : 0);
            if (count < cap) model.push_back(id);
        } else if (op == 1) {
            // Positions range from -1 to count + 1 so both invalid ends get tried; inserting at
            // count appends.
            int pos = static_cast<int>(rng() % (count + 2)) - 1;
            // A full vector refuses the insert before the position is checked.
            int want = (count == cap || pos < 0 || pos > count) ? -1 : 0;
            ASSERT_EQ(PRDS_VECTOR_Insert(v, elem, pos), want);
            if (want == 0) model.insert(model.begin() + pos, id);
        } else if (op == 2) {
            int pos = static_cast<int>(rng() % (count + 1));
            ASSERT_EQ(PRDS_VECTOR_Delete(v, pos), pos < count ? 0 : -1);
            if (pos < count) {
                // The id leaves the address map so its slot may later hold a new id without a
                // false "moved" report.
                addressOf.erase(model[pos]);
                model.erase(model.begin() + pos);
            }
        } else {
            ASSERT_EQ(PRDS_VECTOR_PopBack(v), count ? 0 : -1);
            if (count) {
                addressOf.erase(model.back());
                model.pop_back();
            }
        }
        int32_t n = 0;
        ASSERT_EQ(PRDS_VECTOR_Num(v, &n), 0);
        ASSERT_EQ(n, static_cast<int32_t>(model.size()));
        // For every position, Get must agree with the model and Lid must map the address back to
        // the same position. An element's address, recorded the first time it is seen, must never
        // change: operations reorder only the index, not the elements.
        for (int k = 0; k < n; ++k) {
            void* p = nullptr;
            ASSERT_EQ(PRDS_VECTOR_Get(v, k, &p), 0);
            ASSERT_EQ(static_cast<int*>(p)[0], model[k]);
            int32_t pos = -2;
            ASSERT_EQ(PRDS_VECTOR_Lid(v, p, &pos), 0);
            ASSERT_EQ(pos, k);
            auto it = addressOf.find(model[k]);
            if (it == addressOf.end())
                addressOf[model[k]] = p;
            else
                ASSERT_EQ(it->second, p) << "element moved";
        }
    }
}

/* ------------------------------------------------------------------------- */
// Red-black tree

// The value block follows the key block without alignment: values are read
// and written by memcpy.
double valueOf(const PRDS_RBTREE_NODE* n) {
    // Value bytes follow the key bytes with no alignment, so they are copied rather than
    // dereferenced.
    double v;
    std::memcpy(&v, n->value, 8);
    return v;
}

void setValue(PRDS_RBTREE_NODE* n, double v) { std::memcpy(n->value, &v, 8); }

// Three-way comparison of int keys returning 1 (node key greater), 255 (less) or 0 (equal).
uint8_t cmpInt(const void* nodeKey, const void* key) {
    int a = *static_cast<const int*>(nodeKey), b = *static_cast<const int*>(key);
    return a > b ? 1 : a < b ? 255 : 0;
}

// Passed to Init for both keys and values; PrintFormat relies on 4-byte values being printed as
// ints.
void printInt(const void* p) { printf("%d", *static_cast<const int*>(p)); }

struct TreeFixture {
    std::unique_ptr<Block> block;
    PRDS_RBTREE* tree = nullptr;
    TreeFixture(int32_t cap, uint64_t vs) {
        uint64_t size = 0;
        EXPECT_EQ(PRDS_RBTREE_BufferSize(cap, sizeof(int), vs, &size), 0);
        // 88 bytes plus, per node, 52 bytes of node data, the key and the value.
        EXPECT_EQ(size, 88 + cap * (52 + sizeof(int) + vs));
        block = std::make_unique<Block>(size);
        EXPECT_EQ(PRDS_RBTREE_Init(cap, sizeof(int), vs, cmpInt, printInt, printInt, block->get(), &tree), 0);
    }
    // Returns the node on status 0, otherwise null. The flag starts at 9 so a test can see whether
    // Insert wrote it.
    PRDS_RBTREE_NODE* insert(int k, uint8_t* inserted = nullptr) {
        PRDS_RBTREE_NODE* n = nullptr;
        uint8_t f = 9;
        int st = PRDS_RBTREE_Insert(tree, &k, &n, &f);
        if (inserted) *inserted = f;
        return st == 0 ? n : nullptr;
    }
};

// Checks the red-black properties, parent links, the sentinel and the key
// order; returns the black height.
int validate(const PRDS_RBTREE* t, const PRDS_RBTREE_NODE* x, const int* lo, const int* hi) {
    const PRDS_RBTREE_NODE* nil = t->nil;
    if (x == nil) return 1;
    const int k = *static_cast<const int*>(x->key);
    EXPECT_TRUE(!lo || k > *lo);
    EXPECT_TRUE(!hi || k < *hi);
    // Node storage is an array starting with nil at index 0, and keys are a parallel array, so
    // posMem locates both the node and its key.
    EXPECT_EQ(x->key, t->pKeys + sizeof(int) * x->posMem);
    EXPECT_EQ(x, nil + x->posMem);
    if (x->left != nil) {
        EXPECT_EQ(x->left->parent, x);
    }
    if (x->right != nil) {
        EXPECT_EQ(x->right->parent, x);
    }
    // nil is black, so a red node with nil children passes this test.
    if (x->red) {
        EXPECT_FALSE(x->left->red);
        EXPECT_FALSE(x->right->red);
    }
    int bl = validate(t, x->left, lo, &k);
    int br = validate(t, x->right, &k, hi);
    // Both subtrees must have equal black height; the node adds 1 only if black.
    EXPECT_EQ(bl, br);
    return bl + (x->red ? 0 : 1);
}

// The sentinel is black with posMem 0 and right pointing to itself, while its left link holds the
// root. A root must be black and have nil as parent.
void validateTree(const PRDS_RBTREE* t) {
    const PRDS_RBTREE_NODE* nil = t->nil;
    EXPECT_EQ(nil->red, 0);
    EXPECT_EQ(nil->right, nil);
    EXPECT_EQ(nil->posMem, 0);
    if (nil->left != nil) {
        EXPECT_EQ(nil->left->red, 0);
        EXPECT_EQ(nil->left->parent, nil);
    }
    validate(t, nil->left, nullptr, nullptr);
}

TEST(PrdsRbTree, PartCases) {
    TreeFixture one(1, 8);
    // Node 0 is the sentinel, so a capacity of 1 leaves no node for keys.
    EXPECT_EQ(one.insert(3), nullptr);  // capacity 1 is full from the start

    TreeFixture five(5, 8);
    for (int k : {10, 20, 30, 40}) ASSERT_NE(five.insert(k), nullptr);
    PRDS_RBTREE_NODE* n = nullptr;
    uint8_t f = 0;
    int k = 50;
    // With capacity 5 the four keys fill every usable node. The fifth insert returns -5, yet the
    // flag reads 1.
    EXPECT_EQ(PRDS_RBTREE_Insert(five.tree, &k, &n, &f), -5);
    EXPECT_EQ(f, 1);

    // An existing key: that node, flag 0, value untouched.
    PRDS_RBTREE_NODE* twenty = PRDS_RBTREE_ExactQuery(five.tree, &(k = 20));
    setValue(twenty, 2.5);
    uint8_t inserted = 9;
    // Inserting an existing key returns that key's node with flag 0 and leaves its value as it
    // was.
    EXPECT_EQ(five.insert(20, &inserted), twenty);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(valueOf(twenty), 2.5);

    // Queries and navigation from the sentinel.
    const PRDS_RBTREE_NODE* nil = five.tree->nil;
    // Successor of nil is the smallest key and predecessor of nil the largest.
    EXPECT_EQ(*static_cast<int*>(PRDS_RBTREE_Successor(five.tree, nil)->key), 10);
    EXPECT_EQ(*static_cast<int*>(PRDS_RBTREE_Predecessor(five.tree, nil)->key), 40);
    // NotLess gives the smallest key ≥ 25 (30) and NotMore the largest key ≤ 25 (20). Neither
    // exists for 41 and 9, which gives nil.
    EXPECT_EQ(*static_cast<int*>(PRDS_RBTREE_NotLessQuery(five.tree, &(k = 25))->key), 30);
    EXPECT_EQ(*static_cast<int*>(PRDS_RBTREE_NotMoreQuery(five.tree, &(k = 25))->key), 20);
    EXPECT_EQ(PRDS_RBTREE_NotLessQuery(five.tree, &(k = 41)), nil);
    EXPECT_EQ(PRDS_RBTREE_NotMoreQuery(five.tree, &(k = 9)), nil);
    EXPECT_EQ(PRDS_RBTREE_ExactQuery(five.tree, &(k = 25)), nil);
    EXPECT_EQ(PRDS_RBTREE_Successor(five.tree, PRDS_RBTREE_ExactQuery(five.tree, &(k = 40))), nil);
    // The sentinel itself cannot be deleted.
    EXPECT_EQ(PRDS_RBTREE_NodeDelete(five.tree, const_cast<PRDS_RBTREE_NODE*>(nil)), -26);
    uint8_t deleted = 9;
    // Deleting an absent key still returns 0; only the flag, 0, says nothing was removed.
    EXPECT_EQ(PRDS_RBTREE_KeyDelete(five.tree, &(k = 99), &deleted), 0);
    EXPECT_EQ(deleted, 0);

    // Value size 0 is accepted. In an empty tree, navigation from nil returns nil.
    TreeFixture empty(3, 0);
    EXPECT_EQ(PRDS_RBTREE_Successor(empty.tree, empty.tree->nil), empty.tree->nil);
    EXPECT_EQ(PRDS_RBTREE_Predecessor(empty.tree, empty.tree->nil), empty.tree->nil);
}

TEST(PrdsRbTree, SuccessorKeepsItsNodeAcrossDeletion) {
    TreeFixture t(16, 8);
    // After these inserts 65 hangs under 60, so the successor of 50 has a child of its own.
    for (int k : {50, 30, 70, 20, 40, 60, 80, 65}) ASSERT_NE(t.insert(k), nullptr);
    int k = 60;
    PRDS_RBTREE_NODE* succ = PRDS_RBTREE_ExactQuery(t.tree, &(k = 60));
    setValue(succ, 6.0);
    PRDS_RBTREE_NODE* z = PRDS_RBTREE_ExactQuery(t.tree, &(k = 50));
    // Both children present forces the two-children deletion path.
    ASSERT_NE(z->left, t.tree->nil);
    ASSERT_NE(z->right, t.tree->nil);
    ASSERT_EQ(PRDS_RBTREE_NodeDelete(t.tree, z), 0);
    validateTree(t.tree);
    // The successor keeps its own node, key and value, so other nodes are relinked rather than
    // having their contents copied into the deleted node.
    EXPECT_EQ(*static_cast<int*>(succ->key), 60);
    EXPECT_EQ(valueOf(succ), 6.0);
    EXPECT_EQ(PRDS_RBTREE_ExactQuery(t.tree, &(k = 60)), succ);
}

TEST(PrdsRbTree, FreeChainOrder) {
    TreeFixture t(5, 4);
    for (int k : {1, 2, 3}) ASSERT_NE(t.insert(k), nullptr);
    int k = 0;
    // Nodes 1, 2, 3 were handed out in order; free node 2, then 1.
    ASSERT_EQ(PRDS_RBTREE_ExactQuery(t.tree, &(k = 2))->posMem, 2);
    uint8_t d = 0;
    ASSERT_EQ(PRDS_RBTREE_KeyDelete(t.tree, &(k = 2), &d), 0);
    ASSERT_EQ(PRDS_RBTREE_KeyDelete(t.tree, &(k = 1), &d), 0);
    EXPECT_EQ(d, 1);
    std::vector<int> got;
    for (int key : {10, 11, 12}) got.push_back(t.insert(key)->posMem);
    // The never-used node 4 is handed out before freed nodes, and freed nodes come in the order
    // they were freed: 2, then 1.
    EXPECT_EQ(got, (std::vector<int>{4, 2, 1}));
    // Four usable nodes are in use again, so the next insert fails.
    EXPECT_EQ(t.insert(13), nullptr);
    validateTree(t.tree);
}

TEST(PrdsRbTree, RandomOperationsAgainstStdMap) {
    const int cap = 300;
    TreeFixture t(cap, 8);
    std::map<int, PRDS_RBTREE_NODE*> model;
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> key(0, 400);
    for (int step = 0; step < 4000; ++step) {
        int k = key(rng);
        if (rng() % 5 < 3) {
            uint8_t ins = 9;
            PRDS_RBTREE_NODE* n = t.insert(k, &ins);
            // One node is the sentinel, so the tree is full at cap - 1 keys.
            bool full = model.size() == static_cast<size_t>(cap - 1);
            if (model.count(k)) {
                ASSERT_EQ(n, model[k]);
                ASSERT_EQ(ins, 0);
            } else if (full) {
                ASSERT_EQ(n, nullptr);
            } else {
                ASSERT_NE(n, nullptr);
                ASSERT_EQ(ins, 1);
                // A fresh node's value reads 0 despite the 0xAB fill, so Insert clears it.
                ASSERT_EQ(valueOf(n), 0.0);
                setValue(n, k + 0.5);
                model[k] = n;
            }
        } else {
            uint8_t del = 9;
            // KeyDelete succeeds for absent keys too; the flag tells whether a key was removed.
            ASSERT_EQ(PRDS_RBTREE_KeyDelete(t.tree, &k, &del), 0);
            ASSERT_EQ(del, model.count(k) ? 1 : 0);
            model.erase(k);
        }
        validateTree(t.tree);
        // In-order walk equals the model, nodes and values stayed put.
        auto it = model.begin();
        // In-order walk: Successor from nil to nil must visit the model's keys in order, on the
        // same nodes, with the values written when they were inserted.
        for (PRDS_RBTREE_NODE* n = PRDS_RBTREE_Successor(t.tree, t.tree->nil); n != t.tree->nil;
             n = PRDS_RBTREE_Successor(t.tree, n), ++it) {
            ASSERT_NE(it, model.end());
            ASSERT_EQ(n, it->second);
            ASSERT_EQ(*static_cast<int*>(n->key), it->first);
            ASSERT_EQ(valueOf(n), it->first + 0.5);
        }
        ASSERT_EQ(it, model.end());
        // Stops at the first failing step instead of reporting every later step.
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

// An empty tree prints one fixed line. Otherwise each node prints in key order, with NULL for
// links to nil, followed by a blank line.
TEST(PrdsRbTree, PrintFormat) {
    TreeFixture e(3, 4);
    testing::internal::CaptureStdout();
    PRDS_RBTREE_Print(e.tree);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rbTree is empty except nil\n");
    TreeFixture t(4, 4);
    PRDS_RBTREE_NODE* a = t.insert(5);
    t.insert(3);
    *static_cast<int*>(a->value) = 9;
    testing::internal::CaptureStdout();
    PRDS_RBTREE_Print(t.tree);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "key=3 value=0 l->key=NULL r->key=NULL p->key=5 red=1 posMem=2\n"
              "key=5 value=9 l->key=3 r->key=NULL p->key=NULL red=0 posMem=1\n\n");
}

}  // namespace
