// PRDS_RBTREE: a red-black tree over a fixed node pool in caller memory.
// Node 0 is the sentinel (black, its left child the root); free nodes are
// chained through an index array and handed out in ascending order, freed
// nodes appended at the tail. Deleting a node with two children moves its
// successor (node, key and value) into its place, so that pointers to the
// successor stay valid.
#include <stdio.h>
#include <string.h>

#include <limits>

#include "prds_container.h"

namespace {

using Node = PRDS_RBTREE_NODE;

inline Node* rootOf(const PRDS_RBTREE* t) { return t->nil->left; }

// Node i always uses key slot i: the key's address follows from the node's
// place in the pool, so a descent loads node and key in parallel instead of
// one after the other.
inline const void* keyOf(const PRDS_RBTREE* t, const Node* x) {
    return t->pKeys + static_cast<uint64_t>(x - t->nil) * t->nKeySize;
}

// Computes the caller's block size: an 88-byte head, then per node 52 bytes (a 48-byte node record
// and a 4-byte free-chain entry) plus one key and one value. With capacity 10, keySize 8 and
// valueSize 16, per is 76 and size is 88 + 760 = 848. Both checks run before the sums and the
// multiply, so a size past 2^64 gives false instead of wrapping. Callers reject a capacity below 1
// before calling, so cap is never zero in the division.
bool treeBytes(int32_t capacity, uint64_t keySize, uint64_t valueSize, uint64_t* size) {
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const uint64_t cap = static_cast<uint64_t>(capacity);
    if (keySize > kMax - 52 || valueSize > kMax - 52 - keySize) return false;
    const uint64_t per = 52 + keySize + valueSize;
    if (per > (kMax - 88) / cap) return false;
    *size = 88 + cap * per;
    return true;
}

// Rotations and fix-ups only print a red sentinel on stdout and carry on regardless.
void warnNilRed(const PRDS_RBTREE* t, const char* where) {
    if (t->nil->red) printf("nil is red in %s\n", where);
}

// x's right child y rises into x's place and x becomes y's left child, taking y's old left subtree
// as its right. x must have a non-sentinel right child. A parent equal to the sentinel means x was
// the root, so the sentinel's left link is redirected instead.
void leftRotate(PRDS_RBTREE* t, Node* x) {
    Node* nil = t->nil;
    Node* y = x->right;
    x->right = y->left;
    if (y->left != nil) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == nil)
        nil->left = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
    warnNilRed(t, "leftRot");
}

// Mirror of leftRotate: y's left child x rises, y becomes x's right child and takes x's old right
// subtree as its left.
void rightRotate(PRDS_RBTREE* t, Node* y) {
    Node* nil = t->nil;
    Node* x = y->left;
    y->left = x->right;
    if (x->right != nil) x->right->parent = y;
    x->parent = y->parent;
    if (y->parent == nil)
        nil->left = x;
    else if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;
    x->right = y;
    y->parent = x;
    warnNilRed(t, "rightRot");
}

Node* minimumOf(const PRDS_RBTREE* t, Node* x) {
    while (x->left != t->nil) x = x->left;
    return x;
}

Node* maximumOf(const PRDS_RBTREE* t, Node* x) {
    while (x->right != t->nil) x = x->right;
    return x;
}

// Passing the sentinel yields the smallest node, or the sentinel when the tree is empty, so an
// in-order walk starts and ends at the sentinel. Without a right subtree it climbs while x is a
// right child; the first ancestor reached from its left is the successor, and climbing past the
// root returns the sentinel.
Node* successorOf(const PRDS_RBTREE* t, const Node* x0) {
    Node* nil = t->nil;
    Node* x = const_cast<Node*>(x0);
    if (x == nil) return rootOf(t) == nil ? nil : minimumOf(t, rootOf(t));
    if (x->right != nil) return minimumOf(t, x->right);
    Node* y = x->parent;
    while (y != nil && x == y->right) {
        x = y;
        y = y->parent;
    }
    return y;
}

// Mirror of successorOf: the sentinel gives the largest node, and the climb goes on while x is a
// left child.
Node* predecessorOf(const PRDS_RBTREE* t, const Node* x0) {
    Node* nil = t->nil;
    Node* x = const_cast<Node*>(x0);
    if (x == nil) return rootOf(t) == nil ? nil : maximumOf(t, rootOf(t));
    if (x->left != nil) return maximumOf(t, x->left);
    Node* y = x->parent;
    while (y != nil && x == y->left) {
        x = y;
        y = y->parent;
    }
    return y;
}

// Rebalances after a black node was unlinked, x carrying an extra black. A red sibling w is
// recoloured and rotated so that the sibling is black. A black w with two black children turns red
// and the extra black moves up to p. Otherwise a rotation at w (when only its near child is red)
// makes its far child red, then recolouring and a rotation at p absorb the extra black and end the
// loop.
void deleteFixUp(PRDS_RBTREE* t, Node* x) {
    Node* root = rootOf(t);
    while (!x->red && x != root) {
        Node* p = x->parent;
        if (x == p->left) {
            Node* w = p->right;
            if (w->red) {
                w->red = 0;
                p->red = 1;
                leftRotate(t, p);
                w = p->right;
            }
            // Sentinel children read as black here, since Init makes the sentinel black.
            if (!w->right->red && !w->left->red) {
                w->red = 1;
                x = p;
            } else {
                if (!w->right->red) {
                    w->left->red = 0;
                    w->red = 1;
                    rightRotate(t, w);
                    w = p->right;
                }
                w->red = p->red;
                p->red = 0;
                w->right->red = 0;
                leftRotate(t, p);
                x = root;
            }
        } else {
            Node* w = p->left;
            if (w->red) {
                w->red = 0;
                p->red = 1;
                rightRotate(t, p);
                w = p->left;
            }
            if (!w->right->red && !w->left->red) {
                w->red = 1;
                x = p;
            } else {
                if (!w->left->red) {
                    w->right->red = 0;
                    w->red = 1;
                    leftRotate(t, w);
                    w = p->left;
                }
                w->red = p->red;
                p->red = 0;
                w->left->red = 0;
                rightRotate(t, p);
                x = root;
            }
        }
    }
    // Painting x black absorbs the extra black: a red x takes it, and a root can always be black.
    x->red = 0;
    warnNilRed(t, "deleteFixUp");
}

// True when node is the start of a node of this tree's pool other than the
// sentinel.
bool isPoolNode(const PRDS_RBTREE* t, const Node* node) {
    const auto a = reinterpret_cast<uintptr_t>(node);
    const auto b = reinterpret_cast<uintptr_t>(t->nil);
    // Addresses at or below the sentinel, the sentinel itself included, are refused; an offset
    // that is not a whole number of node records is a pointer into the middle of a node.
    if (a <= b) return false;
    const uint64_t off = a - b;
    return off % sizeof(Node) == 0 && off / sizeof(Node) < static_cast<uint64_t>(t->nCapacity);
}

}  // namespace

extern "C" {

// Reports the block size Init needs for the same arguments. Capacity counts the sentinel, so
// capacity nodes hold at most capacity − 1 keys.
PR_STATUS PRDS_RBTREE_BufferSize(int32_t capacity, uint64_t keySize, uint64_t valueSize, uint64_t* size) {
    if (capacity < 1 || keySize == 0) return PR_STS_ERR_VALUE;
    if (!size) return PR_STS_ERR_NULL;
    uint64_t s = 0;
    if (!treeBytes(capacity, keySize, valueSize, &s)) return PR_STS_ERR_VALUE;
    *size = s;
    return 0;
}

PR_STATUS PRDS_RBTREE_Init(int32_t capacity, uint64_t keySize, uint64_t valueSize, PRDS_RBTREE_COMPARE compare,
                           PRDS_RBTREE_PRINT printKey, PRDS_RBTREE_PRINT printValue, void* memory, PRDS_RBTREE** tree) {
    // The head and the node pool hold pointers: the block starts on 8 bytes.
    if (!tree || !memory || !compare || (reinterpret_cast<uintptr_t>(memory) & 7) != 0) return PR_STS_ERR_NULL;
    if (capacity < 1 || keySize == 0) return PR_STS_ERR_VALUE;
    uint64_t s = 0;
    if (!treeBytes(capacity, keySize, valueSize, &s)) return PR_STS_ERR_VALUE;
    auto* base = static_cast<uint8_t*>(memory);
    auto* t = static_cast<PRDS_RBTREE*>(memory);
    const uint64_t cap = static_cast<uint64_t>(capacity);
    memset(t, 0, sizeof(*t));
    t->compare = compare;
    t->printKey = printKey;
    t->printValue = printValue;
    t->nCapacity = capacity;
    // Block layout: head of 88 bytes, capacity node records of 48 bytes starting with the
    // sentinel, capacity key slots, capacity value slots, then capacity 32-bit free-chain entries;
    // the offsets match treeBytes.
    t->nil = reinterpret_cast<Node*>(base + 88);
    t->pKeys = base + 88 + 48 * cap;
    t->pValues = t->pKeys + keySize * cap;
    t->nKeySize = keySize;
    t->nValueSize = valueSize;
    t->pFree = reinterpret_cast<int32_t*>(t->pValues + valueSize * cap);
    Node* nil = t->nil;
    // The sentinel's key and value point at slot 0, which no inserted key uses.
    nil->key = t->pKeys;
    nil->value = t->pValues;
    nil->red = 0;
    nil->posMem = 0;
    nil->left = nil->right = nil->parent = nil;
    // A node outside the tree has no parent (a node in it has the sentinel or
    // a node as its parent): NodeDelete refuses the nodes that are free.
    for (uint64_t i = 1; i < cap; ++i) nil[i].left = nil[i].right = nil[i].parent = nullptr;
    // The free chain may be unaligned (key and value sizes of any length).
    int32_t one = 1;
    int32_t zero = 0;
    // Chain entry 0 holds the head of the free list and nFreeTail its last index; an entry of 0 at
    // a free index means the next free index is the one after it. Starting with head 1 and tail
    // capacity − 1, inserts take 1, 2, 3 in turn without the chain being written in full. With
    // capacity 1 the tail is 0, so every insert reports the tree full.
    memcpy(t->pFree, &one, 4);
    for (uint64_t i = 1; i < cap; ++i) memcpy(reinterpret_cast<uint8_t*>(t->pFree) + 4 * i, &zero, 4);
    t->nFreeTail = capacity - 1;
    *tree = t;
    return 0;
}

}  // extern "C"

namespace {

// Reads entry i by memcpy, since the chain may start at any byte.
int32_t chainGet(const PRDS_RBTREE* t, int32_t i) {
    int32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(t->pFree) + 4 * static_cast<uint64_t>(i), 4);
    return v;
}

void chainSet(PRDS_RBTREE* t, int32_t i, int32_t v) {
    memcpy(reinterpret_cast<uint8_t*>(t->pFree) + 4 * static_cast<uint64_t>(i), &v, 4);
}

}  // namespace

extern "C" {

// Finds key or adds it. An existing key returns its node with inserted 0 and its value untouched;
// a new key takes the head of the free chain and gets a zeroed value. compare(stored, key) of 1
// sends the descent left, 255 right, and any other value counts as equal.
PR_STATUS PRDS_RBTREE_Insert(PRDS_RBTREE* tree, const void* key, PRDS_RBTREE_NODE** node, uint8_t* inserted) {
    if (!tree || !key || !node || !inserted) return PR_STS_ERR_NULL;
    *inserted = 1;
    Node* nil = tree->nil;
    Node* parent = nil;
    Node* x = nil->left;
    uint8_t lastCmp = 0;  // compare(parent's key, key), reused for the link
    while (x != nil) {
        parent = x;
        uint8_t c = tree->compare(keyOf(tree, x), key);
        lastCmp = c;
        if (c == 1)
            x = x->left;
        else if (c == 255)
            x = x->right;
        else {
            *inserted = 0;
            *node = x;
            return 0;
        }
    }
    // A tail of 0 means no free node remains; the search has already run, so an existing key is
    // still found in a full tree.
    if (tree->nFreeTail == 0) return PRDS_STS_ERR_TREE_FULL;
    const int32_t i = chainGet(tree, 0);
    // Taking the tail empties the chain. Otherwise the new head is the chain entry at i, or i + 1
    // for an index never used: with capacity 5 after one insert (head 2, tail 4), freeing node 1
    // sets chain[4] = 1 and tail 1, and later inserts take 2, 3, 4, then 1.
    if (i == tree->nFreeTail) {
        tree->nFreeTail = 0;
        chainSet(tree, 0, 0);
    } else {
        const int32_t nx = chainGet(tree, i);
        chainSet(tree, 0, nx == 0 ? i + 1 : nx);
    }
    Node* z = nil + i;
    z->red = 1;
    z->posMem = i;
    z->key = tree->pKeys + tree->nKeySize * static_cast<uint64_t>(i);
    memcpy(z->key, key, tree->nKeySize);
    z->value = tree->pValues + tree->nValueSize * static_cast<uint64_t>(i);
    if (tree->nValueSize) memset(z->value, 0, tree->nValueSize);
    z->left = z->right = nil;
    z->parent = parent;
    // lastCmp is the comparison against parent, so the new node goes left exactly when the descent
    // would have gone left from it.
    if (parent == nil)
        nil->left = z;
    else if (lastCmp == 1)
        parent->left = z;
    else
        parent->right = z;
    warnNilRed(tree, "InsertHelp");
    *node = z;
    // Restore the red-black properties.
    x = z;
    // While the parent is red, a red uncle pushes the red up to the grandparent by recolouring,
    // and a black uncle ends it with one or two rotations. The sentinel is black, so the loop
    // stops once x is the root.
    while (x->parent->red) {
        Node* p = x->parent;
        Node* g = p->parent;
        if (p == g->left) {
            Node* u = g->right;
            if (u->red) {
                p->red = 0;
                u->red = 0;
                g->red = 1;
                x = g;
            } else {
                // An inner child is first rotated to the outside so that the single rotation at g
                // that follows balances the three nodes.
                if (x == p->right) {
                    x = p;
                    leftRotate(tree, x);
                    p = x->parent;
                }
                p->red = 0;
                g->red = 1;
                rightRotate(tree, g);
            }
        } else {
            Node* u = g->left;
            if (u->red) {
                p->red = 0;
                u->red = 0;
                g->red = 1;
                x = g;
            } else {
                if (x == p->left) {
                    x = p;
                    rightRotate(tree, x);
                    p = x->parent;
                }
                p->red = 0;
                g->red = 1;
                leftRotate(tree, g);
            }
        }
    }
    // The root is painted black, which covers a red root left by recolouring.
    nil->left->red = 0;
    if (nil->red) printf("nil or root is red in Insert\n");
    return 0;
}

// Returns the node with an equal key, the sentinel when none matches, and null only for null
// arguments; callers tell a miss by comparing with tree->nil.
PRDS_RBTREE_NODE* PRDS_RBTREE_ExactQuery(const PRDS_RBTREE* tree, const void* key) {
    if (!tree || !key) return nullptr;
    Node* nil = tree->nil;
    Node* x = nil->left;
    while (x != nil) {
        uint8_t c = tree->compare(keyOf(tree, x), key);
        if (c == 1)
            x = x->left;
        else if (c == 255)
            x = x->right;
        else
            return x;
    }
    return nil;
}

// Smallest key not less than key: each node that sent the descent left is larger than key, and the
// last one is the closest. With keys 10, 20, 30 and key 25 the result is 30; with key 35, the
// sentinel.
PRDS_RBTREE_NODE* PRDS_RBTREE_NotLessQuery(const PRDS_RBTREE* tree, const void* key) {
    if (!tree || !key) return nullptr;
    Node* nil = tree->nil;
    Node* x = nil->left;
    Node* best = nil;
    while (x != nil) {
        uint8_t c = tree->compare(keyOf(tree, x), key);
        if (c == 1) {
            best = x;
            x = x->left;
        } else if (c == 255) {
            x = x->right;
        } else {
            return x;
        }
    }
    return best;
}

// Largest key not more than key: with keys 10, 20, 30 and key 25 the result is 20; with key 5, the
// sentinel.
PRDS_RBTREE_NODE* PRDS_RBTREE_NotMoreQuery(const PRDS_RBTREE* tree, const void* key) {
    if (!tree || !key) return nullptr;
    Node* nil = tree->nil;
    Node* x = nil->left;
    Node* best = nil;
    while (x != nil) {
        uint8_t c = tree->compare(keyOf(tree, x), key);
        if (c == 1) {
            x = x->left;
        } else if (c == 255) {
            best = x;
            x = x->right;
        } else {
            return x;
        }
    }
    return best;
}

// Nodes other than the sentinel must be in the pool and in the tree (a free node has a null
// parent), or the result is null.
PRDS_RBTREE_NODE* PRDS_RBTREE_Successor(const PRDS_RBTREE* tree, const PRDS_RBTREE_NODE* node) {
    if (!tree || !node) return nullptr;
    if (node != tree->nil && (!isPoolNode(tree, node) || !node->parent)) return nullptr;
    return successorOf(tree, node);
}

PRDS_RBTREE_NODE* PRDS_RBTREE_Predecessor(const PRDS_RBTREE* tree, const PRDS_RBTREE_NODE* node) {
    if (!tree || !node) return nullptr;
    if (node != tree->nil && (!isPoolNode(tree, node) || !node->parent)) return nullptr;
    return predecessorOf(tree, node);
}

PR_STATUS PRDS_RBTREE_NodeDelete(PRDS_RBTREE* tree, PRDS_RBTREE_NODE* z) {
    if (!tree || !z) return PR_STS_ERR_NULL;
    if (z == tree->nil || !isPoolNode(tree, z) || !z->parent) return PR_STS_ERR_VALUE;
    Node* nil = tree->nil;
    // y is z itself when z has at most one child, otherwise z's successor, which has no left
    // child; x is y's only child or the sentinel, and its parent is set even then, since
    // deleteFixUp reads it.
    Node* y = (z->left == nil || z->right == nil) ? z : successorOf(tree, z);
    Node* x = (y->left != nil) ? y->left : y->right;
    x->parent = y->parent;
    if (y->parent == nil)
        nil->left = x;
    else if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;
    // When y is the successor, the fix-up runs for y's old spot, then y takes over z's links and
    // colour, so z's record is the one freed and pointers to y keep their key and value.
    if (y != z) {
        if (!y->red) deleteFixUp(tree, x);
        // y takes z's place, keeping its own node, key and value.
        y->left = z->left;
        y->right = z->right;
        y->parent = z->parent;
        y->red = z->red;
        z->left->parent = y;
        z->right->parent = y;
        if (z->parent == nil)
            nil->left = y;
        else if (z == z->parent->left)
            z->parent->left = y;
        else
            z->parent->right = y;
    } else if (!y->red) {
        deleteFixUp(tree, x);
    }
    // Null links make Successor, Predecessor and NodeDelete refuse the freed node; its index is
    // appended at the chain's tail, or becomes the head when the chain was empty (a tail of 0
    // writes entry 0).
    z->left = z->right = z->parent = nullptr;
    chainSet(tree, tree->nFreeTail, z->posMem);
    chainSet(tree, z->posMem, 0);
    tree->nFreeTail = z->posMem;
    // A sentinel turned red is reported as PR_STS_ERR_VALUE, after the node has already been
    // removed.
    return nil->red ? PR_STS_ERR_VALUE : 0;
}

// A missing key is no error: deleted is 0 and the status 0.
PR_STATUS PRDS_RBTREE_KeyDelete(PRDS_RBTREE* tree, const void* key, uint8_t* deleted) {
    if (!tree || !key || !deleted) return PR_STS_ERR_NULL;
    *deleted = 1;
    Node* n = PRDS_RBTREE_ExactQuery(tree, key);
    if (n == tree->nil) {
        *deleted = 0;
        return 0;
    }
    return PRDS_RBTREE_NodeDelete(tree, n);
}

}  // extern "C"

namespace {

void printNodeKey(const PRDS_RBTREE* t, const Node* n) {
    if (n == t->nil)
        printf("NULL");
    else if (t->printKey)
        t->printKey(n->key);
}

}  // namespace

// Prints each node in key order with its links, colour and pool index; a null printKey or
// printValue leaves that field empty. Returns printf's count for the final newline.
extern "C" int PRDS_RBTREE_Print(const PRDS_RBTREE* tree) {
    if (!tree) return PR_STS_ERR_NULL;
    Node* nil = tree->nil;
    if (nil->left == nil) printf("rbTree is empty except nil");
    for (Node* n = successorOf(tree, nil); n != nil; n = successorOf(tree, n)) {
        printf("key=");
        if (tree->printKey) tree->printKey(n->key);
        printf(" value=");
        if (tree->printValue) tree->printValue(n->value);
        printf(" l->key=");
        printNodeKey(tree, n->left);
        printf(" r->key=");
        printNodeKey(tree, n->right);
        printf(" p->key=");
        printNodeKey(tree, n->parent);
        printf(" red=%i", n->red);
        printf(" posMem=%d\n", n->posMem);
    }
    return printf("\n");
}
