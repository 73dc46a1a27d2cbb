// Checkerboard grid ordering: corner statistics, neighbour links, pruning,
// closure test, labelling, id normalisation, crop, orientation, colour check
// and row sort.
#include "qxbi_cbsort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "boardcommon_pair.h"
#include "cbsort_near.h"
#include "cbsort_pool.h"
#include "qx_simd.h"
#include "qx_scratch.h"

namespace {

constexpr float kEps32 = 1.1920929e-7f;
constexpr float kEmptyDist = 2147483648.0f;

using qx::common::ScratchCarver;

using Stat = qx::target::CornerStat;

struct Slot {
    int32_t idx;
    float score;
    float dist;
};

struct Node {
    Slot slot[4];
};

const int32_t kOpp[4] = {1, 0, 3, 2};

// A kept result of the window statistics of the neighbour search: key =
// 2 sr + 1 for a window that gave mean and dev, 2 sr for one that failed,
// -1 for none.
struct WindowMemo {
    int32_t key;
    float mean, dev;
};
constexpr int32_t kMemoWays = 4;

uint64_t clampN(int32_t n) {
    return n < 0 ? 0 : static_cast<uint64_t>(std::min(n, static_cast<int32_t>(QXBI_CB_SORT_MAX_POINTS)));
}

struct RowSortBlocks {
    int32_t* idx;
    int32_t* key;
    float* points;
    int32_t* ids;
    void* sortScratch;
};

// The row sort's blocks for n points from `scratch` (null: sizes only); the
// byte count into *bytes (n below 2^31: the counts fit).
RowSortBlocks rowSortCarve(uint64_t n, void* scratch, uint64_t* bytes) {
    ScratchCarver c(scratch);
    RowSortBlocks b{};
    b.idx = c.take<int32_t>(2, n);
    b.key = c.take<int32_t>(2, n);
    b.points = c.take<float>(2, n);
    b.ids = c.take<int32_t>(2, n);
    b.sortScratch = c.take<uint8_t>(16, n);
    *bytes = c.bytes();
    return b;
}

uint64_t rowSortSize(uint64_t n) {
    uint64_t bytes = 0;
    rowSortCarve(n, nullptr, &bytes);
    return bytes;
}

uint64_t regresSize(uint64_t n) {
    uint64_t b = 0;
    _QXBI_HomoEstRegresBufferSize_32f(static_cast<int32_t>(std::max<uint64_t>(n, 4)), &b);
    return b;
}

struct Blocks {
    Stat* stat;
    Node* table;
    Node* copy;
    float* dist;
    int32_t* order;
    void* sortScratch;
    int32_t* visited;
    int32_t* label;
    int32_t* gid;  // ids during labelling (pairs)
    int32_t* stack;
    int32_t* members;  // current grid
    int32_t* best;     // best grid
    float* wpts;       // work points
    int32_t* wids;     // work ids
    int32_t* occ;      // 100 x 100 occupancy
    int32_t* sums;     // its window sums
    void* rectScratch;
    float* fitIds;  // ids as f32 pairs for the fit
    void* regres;
    float* nodes;  // projected grid nodes (10000 pairs)
    void* rowSort;
    float* tmplA;  // sign templates, up to 201 x 201
    float* tmplB;
    int32_t* conflict;     // per grid label
    int32_t* gridSize;     // per grid label
    int32_t* accepted;     // accepted grid labels
    WindowMemo* memo;      // window statistics of the neighbour search (the copy block)
    uint8_t* perThread;    // the blocks of pool workers 1, 2, ... (pool forms)
    uint64_t threadBytes;  // the bytes of one worker's blocks
    float* stagePts;       // the boards' finished points and ids, each at the
    int32_t* stageIds;     // offset of its members (pool forms)
    int32_t* stageAt;      // those offsets, per board
};

// The blocks one neighbour search writes besides its corner's node: pool
// worker 0 uses those of the serial layout (its memo in the copy block),
// every other worker its own set after the serial layout.
struct SearchBlocks {
    float* dist;
    int32_t* order;
    void* sortScratch;
    WindowMemo* memo;
};

// The work blocks of the steps that finish one grid (normalisation, crop,
// orientation, colour check, row sort): worker 0 uses those of the serial
// layout, every other worker its own.
struct GridWork {
    float* wpts;  // work points
    int32_t* wids;
    int32_t* occ;
    int32_t* sums;
    void* rectScratch;
    float* fitIds;
    void* regres;
    void* rowSort;
};

struct WorkerBlocks {
    SearchBlocks search;
    GridWork grid;
};

// The most members of a board that a pool worker other than 0 finishes in
// its own blocks (a grid fit's scratch grows with the members): larger
// boards finish on the calling thread in the serial blocks.
constexpr int32_t kWorkerGridPts = 1024;

// One worker's blocks for n corners from `base` (null: sizes only), its
// grid work for at most kWorkerGridPts members; the byte count into *bytes
// (n at most 10000: the counts fit).
WorkerBlocks workerCarve(uint64_t n, void* base, uint64_t* bytes) {
    ScratchCarver c(base);
    WorkerBlocks w{};
    SearchBlocks& s = w.search;
    s.dist = c.take<float>(n);
    s.order = c.take<int32_t>(n);
    s.sortScratch = c.take<uint8_t>(16, n);
    s.memo = c.take<WindowMemo>(kMemoWays, n);
    GridWork& g = w.grid;
    const uint64_t m = std::min<uint64_t>(n, kWorkerGridPts);
    g.wpts = c.take<float>(2, m);
    g.wids = c.take<int32_t>(2, m);
    g.occ = c.take<int32_t>(100 * 100);
    g.sums = c.take<int32_t>(100 * 100);
    g.rectScratch = c.take<int32_t>(100 * 100);
    g.fitIds = c.take<float>(2, m);
    g.regres = c.takeBytes(regresSize(m));
    g.rowSort = c.takeBytes(rowSortSize(m));
    *bytes = c.bytes();
    return w;
}

// The layout for n corners (at most 10000) and search blocks for `threads`
// pool workers (below 2: the serial layout, which the pool forms begin
// with); UINT64_MAX when it does not fit 64 bits.
uint64_t layout(uint64_t n, uint64_t threads, void* base, Blocks* b) {
    ScratchCarver c(base);
    auto take = [&c](uint64_t bytes) -> void* { return c.takeBytes(bytes); };
    Blocks k{};
    k.stat = static_cast<Stat*>(take(sizeof(Stat) * n));
    k.table = static_cast<Node*>(take(sizeof(Node) * n));
    // The copy block is first written by the pruning, after the neighbour
    // search: until then it holds the search's window statistics.
    void* copy = take(sizeof(Node) * n);
    static_assert(sizeof(WindowMemo) * kMemoWays <= sizeof(Node) && alignof(WindowMemo) <= alignof(Node));
    k.copy = static_cast<Node*>(copy);
    k.memo = static_cast<WindowMemo*>(copy);
    k.dist = static_cast<float*>(take(4 * n));
    k.order = static_cast<int32_t*>(take(4 * n));
    k.sortScratch = take(16 * n);
    k.visited = static_cast<int32_t*>(take(4 * n));
    k.label = static_cast<int32_t*>(take(4 * n));
    k.gid = static_cast<int32_t*>(take(8 * n));
    // The labelling pushes every corner once more on top of the initial n.
    k.stack = static_cast<int32_t*>(take(8 * n));
    k.members = static_cast<int32_t*>(take(4 * n));
    k.best = static_cast<int32_t*>(take(4 * n));
    k.wpts = static_cast<float*>(take(8 * n));
    k.wids = static_cast<int32_t*>(take(8 * n));
    k.occ = static_cast<int32_t*>(take(4 * 100 * 100));
    k.sums = static_cast<int32_t*>(take(4 * 100 * 100));
    k.rectScratch = take(4 * 100 * 100);
    k.fitIds = static_cast<float*>(take(8 * n));
    k.regres = take(regresSize(n));
    k.nodes = static_cast<float*>(take(8 * 10000));
    k.rowSort = take(rowSortSize(n));
    k.tmplA = static_cast<float*>(take(4 * 201 * 201));
    k.tmplB = static_cast<float*>(take(4 * 201 * 201));
    k.conflict = static_cast<int32_t*>(take(4 * (n + 1)));
    k.gridSize = static_cast<int32_t*>(take(4 * (n + 1)));
    k.accepted = static_cast<int32_t*>(take(4 * (n + 1)));
    if (threads > 1) {
        workerCarve(n, nullptr, &k.threadBytes);
        k.perThread = c.take<uint8_t>(threads - 1, k.threadBytes);
        k.stagePts = c.take<float>(2, n);
        k.stageIds = c.take<int32_t>(2, n);
        k.stageAt = c.take<int32_t>(n + 1);
    }
    if (b) *b = k;
    return c.overflow() ? UINT64_MAX : c.bytes();
}

WorkerBlocks workerBlocks(const Blocks& k, uint64_t n, uint32_t worker) {
    if (worker == 0)
        return WorkerBlocks{SearchBlocks{k.dist, k.order, k.sortScratch, k.memo},
                            GridWork{k.wpts, k.wids, k.occ, k.sums, k.rectScratch, k.fitIds, k.regres, k.rowSort}};
    uint64_t bytes = 0;
    return workerCarve(n, k.perThread + (worker - 1) * k.threadBytes, &bytes);
}

SearchBlocks searchBlocks(const Blocks& k, uint64_t n, uint32_t worker) { return workerBlocks(k, n, worker).search; }

// The pool the per-corner steps run on (null: the calling thread) and its
// worker count (1 without a pool): the scratch holds search blocks for each.
struct Par {
    QXB_THREADPOOL_HANDLE pool;
    uint32_t workers;
};

// The pool serves when the scratch was sized for at least its workers (as
// the candidate search decides); else everything runs on the calling thread,
// with the same result.
Par parFor(QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    uint32_t workers = 0;
    if (pool != nullptr && threads >= 1 && QXB_THREADPOOL_GetThreadsCnt(pool, &workers) == QXB_STS_OK && workers >= 1 &&
        workers <= static_cast<uint32_t>(threads))
        return Par{pool, workers};
    return Par{nullptr, 1};
}

// The settings the ordering accepts: a radius the sign templates hold, and
// an expected board of at least one column and one row (the crop to an
// empty board kept no corner and reported an empty or negative pattern as a
// success).
bool settingsAccepted(const QXBI_CB_SORT_CFG& cfg) {
    return cfg.radius >= 1 && cfg.radius <= 100 && cfg.cols >= 1 && cfg.rows >= 1;
}

// Fewer corners than this run on the calling thread: the per-corner steps
// would not pay for waking the pool.
constexpr int32_t kPoolLeast = 64;

// Runs body(start, count, worker) over tiles of the items [0, n) (corners,
// or boards with least 1): on the pool's workers (the calling thread waits)
// when there are at least `least`, else as one range under worker 0. The
// tiles write their own items' records and their worker's blocks.
template <typename Body>
void perItem(const Par& par, int32_t n, int32_t least, const Body& body) {
    if (par.pool == nullptr || n < least) {
        body(0, n, 0u);
        return;
    }
    const int32_t tile = std::max(n / (8 * static_cast<int32_t>(par.workers)), least == 1 ? 1 : 4);
    QXB_THREADPOOL_Compute1DTiled(
        par.pool,
        [](void* arg, uint32_t start, uint32_t count, uint32_t worker) {
            (*static_cast<const Body*>(arg))(static_cast<int32_t>(start), static_cast<int32_t>(count), worker);
        },
        const_cast<Body*>(&body), n, tile);
}

bool roundCentre(float x, float y, int32_t* cx, int32_t* cy) {
    const float fx = x + 0.5f, fy = y + 0.5f;
    if (!(fx > -2147483648.0f && fx < 2147483648.0f && fy > -2147483648.0f && fy < 2147483648.0f)) return false;
    *cx = static_cast<int32_t>(fx);
    *cy = static_cast<int32_t>(fy);
    return true;
}

// The window statistics of one corner into s (s.valid 0 when a window
// leaves the image or the centre is no number).
void statsOf(const uint8_t* img, int32_t step, QXBI_SIZE size, float x, float y, int32_t r, const float* tmplA,
             const float* tmplB, Stat& s) {
    s.valid = 0;
    if (!roundCentre(x, y, &s.cx, &s.cy)) return;
    const int32_t side = 2 * r + 1;
    const QXBI_POINT pos{s.cx - r, s.cy - r};
    const QXBI_SIZE win{side, side};
    if (QXBI_Commom_point_angle_calculate(img, step, size, pos, win, tmplA, tmplB, side, &s.theta) != QXB_STS_OK)
        return;
    if (QXBI_Commom_neigb_img_info(img, step, size, pos, win, &s.mean, &s.dev) != QXB_STS_OK) return;
    uint8_t g = 0, dk = 0, br = 0;
    if (QXBI_Commom_img_gray_mean_cal(img, step, size, pos, win, 0, 255, &g) != QXB_STS_OK) return;
    QXBI_Commom_img_gray_mean_cal(img, step, size, pos, win, 0, g, &dk);
    QXBI_Commom_img_gray_mean_cal(img, step, size, pos, win, g, 255, &br);
    s.dark = dk;
    s.bright = br;
    s.c = std::cos(s.theta);
    s.s = std::sin(s.theta);
    s.valid = 1;
}

// The window statistics of corners [i0, i1) (the sign templates made), and
// the first entries of their window memo in every worker's memo: the
// statistics window is the neighbour search's at sr = radius (the same
// call gives the same bits).
void cornerStats(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* pts, int32_t i0, int32_t i1, int32_t r,
                 const Blocks& k, uint64_t n, uint32_t workers) {
    for (int32_t i = i0; i < i1; ++i) {
        Stat& s = k.stat[i];
        statsOf(img, step, size, pts[2 * i], pts[2 * i + 1], r, k.tmplA, k.tmplB, s);
        for (uint32_t w = 0; w < workers; ++w) {
            WindowMemo* m = searchBlocks(k, n, w).memo + static_cast<size_t>(i) * kMemoWays;
            for (int32_t q = 0; q < kMemoWays; ++q) m[q].key = -1;
            if (s.valid) m[r % kMemoWays] = WindowMemo{2 * r + 1, s.mean, s.dev};
        }
    }
}

void clearTable(Node* t, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (Slot& s : t[i].slot) s = Slot{-1, 0.0f, kEmptyDist};
}

// The neighbour links of corners [i0, i1) into their nodes of the table,
// with one worker's search blocks.
void neighbourSearch(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* pts, int32_t n, int32_t i0,
                     int32_t i1, const QXBI_CB_SORT_CFG& cfg, const Blocks& k, const SearchBlocks& sb) {
    const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
    const bool strict = cfg.lenient == 0;
    // The pair tests of all candidates in sixteen lanes at the AVX-512 level
    // (the same keys).
    const bool wide = qx::common::simdAtLeast(qx::common::SimdLevel::kAvx512);
    // The window statistics of a corner depend only on the corner and the
    // half side sr (the same call gives the same bits), so each result is
    // kept and reused when the same corner and sr come again: kMemoWays
    // entries per corner, the entry sr mod kMemoWays (a corner's sr values
    // lie close together). Each worker keeps its own memo, so which worker
    // computes an entry changes no result. cornerStats computed them already
    // at sr = radius for every valid corner: those are the first entries.
    WindowMemo* memo = sb.memo;
    auto windowInfo = [&](int32_t p, int32_t sr, float* mean, float* dev) {
        WindowMemo& e = memo[static_cast<size_t>(p) * kMemoWays + static_cast<size_t>(sr % kMemoWays)];
        if (e.key < 0 || e.key / 2 != sr) {
            const Stat& sp = k.stat[p];
            const QXBI_SIZE ws{2 * sr + 1, 2 * sr + 1};
            float m = 0, d = 0;
            const bool ok = QXBI_Commom_neigb_img_info(img, step, size, QXBI_POINT{sp.cx - sr, sp.cy - sr}, ws, &m,
                                                       &d) == QXB_STS_OK;
            e = WindowMemo{2 * sr + (ok ? 1 : 0), m, d};
        }
        if ((e.key & 1) == 0) return false;
        *mean = e.mean;
        *dev = e.dev;
        return true;
    };
    for (int32_t i = i0; i < i1; ++i) {
        const Stat& si = k.stat[i];
        if (!si.valid) continue;
        const qx::target::NearCentre centre{QXBI_POINT_32F{pts[2 * i], pts[2 * i + 1]}, &si, i, W, H, strict};
        // The tests that depend on the pair alone (not on the slots filled so
        // far): a candidate that fails one leaves the node as it is wherever
        // it comes in the order.
        auto linkable = [&](int32_t j) __attribute__((always_inline)) {
            return qx::target::nearLinkable(centre, pts, k.stat, sb.dist[j], j);
        };
        // The neighbour slot of candidate j in the frame of corner i (-1:
        // no slot), a function of the pair alone as well.
        auto slotOf = [&](int32_t j) { return qx::target::nearSlot(centre, pts, j); };
        // Nearest first, equal distances by index (the stable sort's order).
        // Only the linkable candidates with a slot are ordered (the others
        // leave the node as it is); with a NaN distance (a NaN corner) all n
        // go through the stable sort as they stand and are tested here.
        uint64_t* keys = static_cast<uint64_t*>(sb.sortScratch);
        int32_t m = wide ? qx::target::nearKeysAvx512(centre, pts, k.stat, n, sb.dist, keys)
                         : qx::target::nearKeysPlain(centre, pts, k.stat, n, sb.dist, keys);
        const bool numbers = m >= 0;
        if (numbers) {
            std::sort(keys, keys + m);
            for (int32_t o = 0; o < m; ++o) sb.order[o] = static_cast<int32_t>(keys[o] & 0xFFFFFFFFu);
        } else {
            m = n;
            for (int32_t j = 0; j < n; ++j) sb.order[j] = j;
            QXBI_Calib_Common_sort_32f(sb.dist, n, sb.order, 1, sb.sortScratch);
        }
        Node& ni = k.table[i];
        for (int32_t o = 0; o < m; ++o) {
            const int32_t j = sb.order[o];
            if (!numbers && !linkable(j)) continue;
            const Stat& sj = k.stat[j];
            const float d = sb.dist[j];
            const int32_t slot = slotOf(j);
            if (slot < 0 || d > ni.slot[slot].dist) continue;
            const int32_t sr = std::min(std::max(static_cast<int32_t>(d * 0.5f), cfg.radius), 50);
            const QXBI_SIZE ws{2 * sr + 1, 2 * sr + 1};
            const QXBI_POINT pa{si.cx - sr, si.cy - sr}, pb{sj.cx - sr, sj.cy - sr};
            float ma, da, mb, db;
            if (!windowInfo(i, sr, &ma, &da) || !windowInfo(j, sr, &mb, &db)) continue;
            float c0, c90, c180;
            if (QXBI_Commom_simil_comp_value(img, step, size, pa, ws, img, step, size, pb, ws, &c0, &c90, &c180, ma, mb,
                                             da, db) != QXB_STS_OK)
                continue;
            if (c0 > -0.4f || c90 < 0.4f || c180 > -0.4f) continue;
            ni.slot[slot] = Slot{j, std::fabs(c0) + std::fabs(c90) + std::fabs(c180), d};
            bool full = true;
            for (const Slot& s : ni.slot) full = full && s.idx >= 0;
            if (full) break;
        }
    }
}

void enforceMutual(Node* t, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (Slot& s : t[i].slot) {
            if (s.idx < 0) continue;
            bool back = false;
            for (const Slot& b : t[s.idx].slot) back = back || b.idx == i;
            if (!back) s = Slot{-1, 0.0f, kEmptyDist};
        }
}

void pruneOpposite(const Blocks& k, int32_t n) {
    std::memcpy(k.copy, k.table, sizeof(Node) * static_cast<size_t>(n));
    auto state = [](const Slot& a, const Slot& b) {
        if (a.idx < 0 || b.idx < 0) return 0;  // incomplete
        const float lo = std::min(a.dist, b.dist), hi = std::max(a.dist, b.dist);
        return hi <= 1.3f * lo ? 1 : 2;  // good : bad
    };
    auto value = [](const Slot& s, float m) { return s.score * std::sqrt(std::min(s.dist, m) / std::max(s.dist, m)); };
    for (int32_t i = 0; i < n; ++i) {
        const Node& c = k.copy[i];
        Node& t = k.table[i];
        const int32_t p01 = state(c.slot[0], c.slot[1]), p23 = state(c.slot[2], c.slot[3]);
        if (p01 == 2 && p23 == 1) {
            const float m = (c.slot[2].dist + c.slot[3].dist) / 2;
            const int32_t drop = value(c.slot[1], m) > value(c.slot[0], m) ? 0 : 1;
            t.slot[drop] = Slot{-1, 0.0f, kEmptyDist};
        } else if (p23 == 2 && p01 == 1) {
            const float m = (c.slot[0].dist + c.slot[1].dist) / 2;
            const int32_t drop = value(c.slot[3], m) > value(c.slot[2], m) ? 2 : 3;
            t.slot[drop] = Slot{-1, 0.0f, kEmptyDist};
        }
    }
}

// B's slots turned as seen from A through A's slot k.
Node turnSeen(const Node& b, int32_t a, int32_t k) {
    const int32_t t = kOpp[k];
    if (b.slot[t].idx == a) return b;
    int32_t s = -1;
    for (int32_t q = 0; q < 4; ++q)
        if (b.slot[q].idx == a) s = q;
    if (s < 0) return b;
    static const int32_t kTurns[3][4] = {{3, 2, 0, 1}, {1, 0, 3, 2}, {2, 3, 1, 0}};
    for (const auto& P : kTurns)
        if (P[t] == s) {
            Node r;
            for (int32_t q = 0; q < 4; ++q) r.slot[q] = b.slot[P[q]];
            return r;
        }
    return b;
}

void closureTest(const Blocks& k, int32_t n, bool strict) {
    std::memcpy(k.copy, k.table, sizeof(Node) * static_cast<size_t>(n));
    const Slot empty{-1, 0.0f, kEmptyDist};
    for (int32_t i = 0; i < n; ++i) {
        const Node I = k.copy[i];
        for (int32_t kk = 0; kk < 4; ++kk) {
            const int32_t j = I.slot[kk].idx;
            if (j < 0) continue;
            const Node J = turnSeen(k.copy[j], i, kk);
            k.table[j] = turnSeen(k.table[j], i, kk);
            bool ok = J.slot[kOpp[kk]].idx == i;
            if (ok) {
                const int32_t sides[2] = {kk < 2 ? 2 : 0, kk < 2 ? 3 : 1};
                for (int32_t s : sides) {
                    const int32_t is = I.slot[s].idx, js = J.slot[s].idx;
                    if (is >= 0 && js >= 0) {
                        const Node Is = turnSeen(k.copy[is], i, s);
                        const Node Js = turnSeen(k.copy[js], j, s);
                        if (Is.slot[kk].idx != js || Js.slot[kOpp[kk]].idx != is) ok = false;
                    } else if ((is >= 0) != (js >= 0) && strict) {
                        ok = false;
                    }
                }
            }
            if (!ok) {
                k.table[i].slot[kk] = empty;
                for (Slot& s : k.table[j].slot)
                    if (s.idx == i) s = empty;
            }
        }
    }
    enforceMutual(k.table, n);
}

const int32_t kDc[4] = {0, 0, -1, 1};
const int32_t kDr[4] = {-1, 1, 0, 0};

// True when two members of a grid carry the same id, or when a grid line
// bends where no board line can. The labelling meets a conflict only on a
// link to a corner whose id differs; two corners that reach one id along
// different links (a stray point beside a corner, linked to some of its
// neighbours) meet none. Nor does a link to a corner a knight's move away
// (one square across, two along: its colour and turn are those of a true
// neighbour), which the lenient tests keep where the corners around it are
// missing: the two sections it joins are labelled one row or column apart.
// Three consecutive corners of a row or column lie evenly spaced up to
// perspective and distortion; a middle corner a third of the spacing or
// more off the middle of its two line neighbours marks the grid. Marked in
// the occupancy block, free while the grids are labelled; a grid wider or
// taller than 100 ids gives no board and is not checked.
bool inconsistentGrid(const Blocks& k, const float* pts, const int32_t* members, int32_t count) {
    int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = k.gid[2 * members[i]], r = k.gid[2 * members[i] + 1];
        c0 = i == 0 ? c : std::min(c0, c);
        c1 = i == 0 ? c : std::max(c1, c);
        r0 = i == 0 ? r : std::min(r0, r);
        r1 = i == 0 ? r : std::max(r1, r);
    }
    // Ids lie within n (at most 10000) of the root's: no difference overflows.
    const int32_t w = c1 - c0 + 1, h = r1 - r0 + 1;
    if (count < 2 || w > 100 || h > 100) return false;
    std::memset(k.occ, 0, sizeof(int32_t) * static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t i = 0; i < count; ++i) {
        int32_t& cell = k.occ[(k.gid[2 * members[i] + 1] - r0) * w + (k.gid[2 * members[i]] - c0)];
        if (cell != 0) return true;
        cell = members[i] + 1;
    }
    // The corner at grid cell (x, y), or -1.
    auto at = [&](int32_t x, int32_t y) { return x < 0 || y < 0 || x >= w || y >= h ? -1 : k.occ[y * w + x] - 1; };
    auto bent = [pts](int32_t a, int32_t m, int32_t b) {
        const double ax = pts[2 * a], ay = pts[2 * a + 1], bx = pts[2 * b], by = pts[2 * b + 1];
        const double ox = pts[2 * m] - (ax + bx) / 2, oy = pts[2 * m + 1] - (ay + by) / 2;
        // Offset at least a third of the spacing (half the outer distance).
        return 36.0 * (ox * ox + oy * oy) >= (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t m = at(x, y);
            if (m < 0) continue;
            const int32_t l = at(x - 1, y), r = at(x + 1, y), u = at(x, y - 1), d = at(x, y + 1);
            if ((l >= 0 && r >= 0 && bent(l, m, r)) || (u >= 0 && d >= 0 && bent(u, m, d))) return true;
        }
    return false;
}

// Labels every grid. Returns the number of grids; per corner label and id;
// calls onGrid(label, members, count, conflict) as each grid finishes (a
// grid with two members on one id or a bent line counts as conflicting).
template <typename OnGrid>
void labelGrids(const Blocks& k, const float* pts, int32_t n, OnGrid&& onGrid) {
    for (int32_t i = 0; i < n; ++i) {
        k.visited[i] = 0;
        k.label[i] = 0;
        k.gid[2 * i] = 0;
        k.gid[2 * i + 1] = 0;
        k.stack[i] = i;
    }
    int32_t top = n;  // stack[0..top-1], n-1 on top
    int32_t nextLabel = 0, count = 0;
    bool conflict = false, open = false;
    while (top > 0) {
        const int32_t c = k.stack[--top];
        if (k.visited[c]) continue;
        k.visited[c] = 1;
        if (k.label[c] == 0) {
            if (open) onGrid(nextLabel, k.members, count, conflict || inconsistentGrid(k, pts, k.members, count));
            k.label[c] = ++nextLabel;
            conflict = false;
            open = true;
            k.gid[2 * c] = 0;
            k.gid[2 * c + 1] = 0;
            count = 0;
            k.members[count++] = c;
        }
        for (int32_t s = 0; s < 4; ++s) {
            const int32_t j = k.table[c].slot[s].idx;
            if (j < 0) continue;
            const int32_t ec = k.gid[2 * c] + kDc[s], er = k.gid[2 * c + 1] + kDr[s];
            if (k.label[j] != 0) {
                if (k.gid[2 * j] != ec || k.gid[2 * j + 1] != er) conflict = true;
            } else {
                k.label[j] = k.label[c];
                k.gid[2 * j] = ec;
                k.gid[2 * j + 1] = er;
                k.stack[top++] = j;
                k.members[count++] = j;
                k.table[j] = turnSeen(k.table[j], c, s);
            }
        }
    }
    if (open) onGrid(nextLabel, k.members, count, conflict || inconsistentGrid(k, pts, k.members, count));
}

void rowSort(float* points, int32_t* ids, int32_t n, void* scratch) {
    if (n < 2) return;
    const uint64_t un = static_cast<uint64_t>(n);
    uint64_t bytes = 0;
    const RowSortBlocks b = rowSortCarve(un, scratch, &bytes);
    int32_t* const idx = b.idx;
    int32_t* const key = b.key;
    float* const cp = b.points;
    int32_t* const ci = b.ids;
    void* const ss = b.sortScratch;
    for (int32_t i = 0; i < n; ++i) {
        idx[i] = i;
        key[i] = ids[2 * i + 1];
    }
    QXBI_Calib_Common_sort_32s(key, n, idx, 1, ss);
    // Then every run of equal rows by column (stable).
    for (int32_t a = 0; a < n;) {
        int32_t b = a + 1;
        while (b < n && ids[2 * idx[b] + 1] == ids[2 * idx[a] + 1]) ++b;
        if (b - a > 1) {
            for (int32_t q = a; q < b; ++q) key[q] = ids[2 * idx[q]];
            QXBI_Calib_Common_sort_32s(key + a, b - a, idx + a, 1, ss);
        }
        a = b;
    }
    std::memcpy(cp, points, sizeof(float) * 2 * un);
    std::memcpy(ci, ids, sizeof(int32_t) * 2 * un);
    for (int32_t i = 0; i < n; ++i) {
        points[2 * i] = cp[2 * idx[i]];
        points[2 * i + 1] = cp[2 * idx[i] + 1];
        ids[2 * i] = ci[2 * idx[i]];
        ids[2 * i + 1] = ci[2 * idx[i] + 1];
    }
}

bool fitIdsToPoints(const GridWork& k, const float* pts, const int32_t* ids, int32_t n, float H[9]) {
    if (n < 4) return false;
    for (int32_t i = 0; i < 2 * n; ++i) k.fitIds[i] = static_cast<float>(ids[i]);
    const QXBI_HOMO_REGRES_CFG rc{0, 1, 1, 50, 0.0001f, 2.0f};
    float mean = 0;
    uint32_t conv = 0;
    return _QXBI_HomoEstRegres_32f(k.fitIds, pts, n, H, &mean, &conv, &rc, k.regres) == 1;
}

// Steps 6 to 10 on one grid held in the work arrays; returns the count.
int32_t finishGrid(const uint8_t* img, int32_t step, QXBI_SIZE size, const QXBI_CB_SORT_CFG& cfg, const GridWork& k,
                   int32_t n, QXBI_SIZE* pattern) {
    float* P = k.wpts;
    int32_t* D = k.wids;
    // Normalisation.
    if (n == 0) {
        *pattern = QXBI_SIZE{3, 3};
    } else {
        int32_t mc = D[0], mr = D[1];
        for (int32_t i = 1; i < n; ++i) {
            mc = std::min(mc, D[2 * i]);
            mr = std::min(mr, D[2 * i + 1]);
        }
        int32_t xc = 0, xr = 0;
        for (int32_t i = 0; i < n; ++i) {
            D[2 * i] -= mc;
            D[2 * i + 1] -= mr;
            xc = std::max(xc, D[2 * i]);
            xr = std::max(xr, D[2 * i + 1]);
        }
        *pattern = QXBI_SIZE{xc + 1, xr + 1};
    }
    // Crop to the expected board.
    int32_t Nc = pattern->width, Nr = pattern->height;
    const int32_t Ec = cfg.cols, Er = cfg.rows;
    if (Nc > 100 || Nr > 100) {
        *pattern = QXBI_SIZE{0, 0};
        return 0;
    }
    if (!(std::min(Ec, Er) > std::min(Nc, Nr) && std::max(Ec, Er) > std::max(Nc, Nr)) && n > 0) {
        std::memset(k.occ, 0, sizeof(int32_t) * static_cast<size_t>(Nc) * static_cast<size_t>(Nr));
        for (int32_t i = 0; i < n; ++i) k.occ[D[2 * i + 1] * Nc + D[2 * i]] = 1;
        auto best = [&](int32_t ww, int32_t hh, int32_t* bx, int32_t* by) {
            if (ww < 1 || hh < 1) return -1;
            QXBI_Commom_rect_sum_32s(k.occ, Nc, k.sums, Nc, QXBI_SIZE{Nc, Nr}, QXBI_SIZE{ww, hh}, k.rectScratch);
            int32_t mx = 0;
            QXBI_POINT at{};
            QXBI_Commom_find_img_value_max_32s(k.sums, Nc, QXBI_SIZE{Nc, Nr}, QXBI_POINT{0, 0},
                                               QXBI_SIZE{Nc - ww + 1, Nr - hh + 1}, &mx, &at);
            *bx = at.x;
            *by = at.y;
            return mx;
        };
        int32_t wa = std::min(Ec, Nc), ha = std::min(Er, Nr), x = 0, y = 0;
        const int32_t na = best(wa, ha, &x, &y);
        if (Ec != Er) {
            const int32_t wb = std::min(Er, Nc), hb = std::min(Ec, Nr);
            int32_t xb = 0, yb = 0;
            if (best(wb, hb, &xb, &yb) > na) {
                wa = wb;
                ha = hb;
                x = xb;
                y = yb;
            }
        }
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t c = D[2 * i] - x, r = D[2 * i + 1] - y;
            if (c < 0 || r < 0 || c >= wa || r >= ha) continue;
            P[2 * m] = P[2 * i];
            P[2 * m + 1] = P[2 * i + 1];
            D[2 * m] = c;
            D[2 * m + 1] = r;
            ++m;
        }
        n = m;
        *pattern = QXBI_SIZE{wa, ha};
        Nc = wa;
        Nr = ha;
    }
    // Reading orientation.
    float H[9];
    if (fitIdsToPoints(k, P, D, n, H)) {
        double sx = 0, sy = 0, top = 0, bottom = 0, left = 0, right = 0;
        auto proj = [&H](int32_t c, int32_t r, float* q) {
            const float p[2] = {static_cast<float>(c), static_cast<float>(r)};
            _QXBI_HomographTransform_32f(p, H, q);
        };
        for (int32_t r = 0; r < Nr; ++r)
            for (int32_t c = 0; c < Nc; ++c) {
                float q[2];
                proj(c, r, q);
                sx += q[0];
                sy += q[1];
                if (r == 0) top += q[1];
                if (r == Nr - 1) bottom += q[1];
                if (c == 0) left += q[1];
                if (c == Nc - 1) right += q[1];
            }
        const float cx = static_cast<float>(sx / (Nc * Nr)), cy = static_cast<float>(sy / (Nc * Nr));
        const float Et = static_cast<float>(top / Nc), Eb = static_cast<float>(bottom / Nc);
        const float El = static_cast<float>(left / Nr), Er2 = static_cast<float>(right / Nr);
        float m = 0;
        if (Nr > Nc) {
            m = std::min(El, Er2);
        } else if (Nc > Nr) {
            m = std::min(Et, Eb);
        } else {
            m = std::min(std::min(El, Er2), std::min(Et, Eb));
        }
        int32_t P0[2], Q0[2];
        const int32_t oc = Nc, orr = Nr;
        if (std::fabs(El - m) < kEps32) {
            for (int32_t i = 0; i < n; ++i) std::swap(D[2 * i], D[2 * i + 1]);
            *pattern = QXBI_SIZE{orr, oc};
            P0[0] = 0, P0[1] = 0, Q0[0] = 0, Q0[1] = orr - 1;
        } else if (std::fabs(Eb - m) < kEps32) {
            for (int32_t i = 0; i < n; ++i) D[2 * i + 1] = orr - 1 - D[2 * i + 1];
            P0[0] = 0, P0[1] = orr - 1, Q0[0] = oc - 1, Q0[1] = orr - 1;
        } else if (std::fabs(Er2 - m) < kEps32) {
            for (int32_t i = 0; i < n; ++i) {
                const int32_t c = D[2 * i], r = D[2 * i + 1];
                D[2 * i] = r;
                D[2 * i + 1] = oc - 1 - c;
            }
            *pattern = QXBI_SIZE{orr, oc};
            P0[0] = oc - 1, P0[1] = 0, Q0[0] = oc - 1, Q0[1] = orr - 1;
        } else {
            P0[0] = 0, P0[1] = 0, Q0[0] = oc - 1, Q0[1] = 0;
        }
        float pp[2], qq[2];
        proj(P0[0], P0[1], pp);
        proj(Q0[0], Q0[1], qq);
        if ((pp[0] - cx) * (qq[1] - cy) - (pp[1] - cy) * (qq[0] - cx) < 0)
            for (int32_t i = 0; i < n; ++i) D[2 * i] = pattern->width - 1 - D[2 * i];
    }
    // Colour check of a half turn.
    if (cfg.colour == 1 && n >= 2 && pattern->width >= 0 && pattern->height >= 0 && fitIdsToPoints(k, P, D, n, H)) {
        const float hc = static_cast<float>(pattern->width) * 0.5f, hr = static_cast<float>(pattern->height) * 0.5f;
        auto idDist2 = [&](int32_t a, float c, float r) {
            const float dc = static_cast<float>(D[2 * a]) - c, dr = static_cast<float>(D[2 * a + 1]) - r;
            return dc * dc + dr * dr;
        };
        int32_t A = 0;
        for (int32_t i = 1; i < n; ++i)
            if (idDist2(i, hc, hr) < idDist2(A, hc, hr)) A = i;
        int32_t B = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (i == A) continue;
            const float ca = static_cast<float>(D[2 * A]), ra = static_cast<float>(D[2 * A + 1]);
            if (B < 0 || idDist2(i, ca, ra) < idDist2(B, ca, ra)) B = i;
        }
        const float g = std::sqrt(idDist2(B, static_cast<float>(D[2 * A]), static_cast<float>(D[2 * A + 1])));
        float pd = 0;
        QXBI_Calib_Common_two_point_dis(&pd, QXBI_POINT_32F{P[2 * A], P[2 * A + 1]},
                                        QXBI_POINT_32F{P[2 * B], P[2 * B + 1]});
        const float s = pd / g * 0.25f;
        const int32_t half = g < kEps32 ? 1 : std::max(1, static_cast<int32_t>(s + 0.5f));
        const int32_t side = 2 * half + 1;
        int32_t keep = 0, turn = 0;
        for (int32_t i = 0; i < n; ++i) {
            const float c = static_cast<float>(D[2 * i]), r = static_cast<float>(D[2 * i + 1]);
            const float cs[4][2] = {
                {c - 0.5f, r - 0.5f}, {c + 0.5f, r - 0.5f}, {c + 0.5f, r + 0.5f}, {c - 0.5f, r + 0.5f}};
            float mv[4];
            bool all = true;
            for (int32_t q = 0; q < 4 && all; ++q) {
                float pr[2];
                _QXBI_HomographTransform_32f(cs[q], H, pr);
                if (!(std::fabs(pr[0]) < 1e9f && std::fabs(pr[1]) < 1e9f)) {
                    all = false;
                    break;
                }
                const int32_t X = static_cast<int32_t>(pr[0] >= 0 ? pr[0] + 0.5f : pr[0] - 0.5f);
                const int32_t Y = static_cast<int32_t>(pr[1] >= 0 ? pr[1] + 0.5f : pr[1] - 0.5f);
                all = QXBI_CB_neigb_img_mean(img, step, size, QXBI_POINT{X - half, Y - half}, QXBI_SIZE{side, side},
                                             &mv[q]) == 1;
            }
            if (!all) continue;
            const float TL = mv[0], TR = mv[1], BR = mv[2], BL = mv[3];
            const bool a = std::min(TL, BR) > std::max(TR, BL), b = std::min(TR, BL) > std::max(TL, BR);
            if ((D[2 * i] + D[2 * i + 1]) % 2 != 0) {
                keep += a;
                turn += b;
            } else {
                keep += b;
                turn += a;
            }
        }
        if (turn > keep)
            for (int32_t i = 0; i < n; ++i) {
                D[2 * i] = pattern->width - 1 - D[2 * i];
                D[2 * i + 1] = pattern->height - 1 - D[2 * i + 1];
            }
    }
    rowSort(P, D, n, k.rowSort);
    return n;
}

}  // namespace

namespace {

// Steps 1 to 4: statistics, links, pruning and closure. The statistics and
// the neighbour search work per corner (each writes its corner's record and
// its worker's blocks): those run in tiles on the pool.
void linkCorners(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners, int32_t n,
                 const QXBI_CB_SORT_CFG& cfg, const Blocks& k, const Par& par) {
    const uint64_t un = static_cast<uint64_t>(n);
    QXBI_Commom_angle_weight_matrix(cfg.radius, k.tmplA, k.tmplB);
    perItem(par, n, kPoolLeast, [&](int32_t start, int32_t count, uint32_t) {
        cornerStats(img, step, size, corners, start, start + count, cfg.radius, k, un, par.workers);
    });
    clearTable(k.table, n);
    perItem(par, n, kPoolLeast, [&](int32_t start, int32_t count, uint32_t worker) {
        neighbourSearch(img, step, size, corners, n, start, start + count, cfg, k, searchBlocks(k, un, worker));
    });
    enforceMutual(k.table, n);
    pruneOpposite(k, n);
    enforceMutual(k.table, n);
    closureTest(k, n, cfg.lenient == 0);
}

}  // namespace

namespace {

void sortOne(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners, int32_t n, float* points,
             int32_t* ids, uint32_t* count, QXBI_SIZE* pattern, QXB_ALG_STATUS* status, const QXBI_CB_SORT_CFG& cfg,
             void* scratch, const Par& par) {
    *count = 0;
    *pattern = QXBI_SIZE{0, 0};
    // The sign templates hold radii up to 100; the blocks hold 8-byte sort
    // keys, so a scratch off an 8-byte boundary is refused too.
    if (!settingsAccepted(cfg) || !qx::common::aligned8(scratch)) {
        *status = QXB_STS_ERR;
        return;
    }
    *status = QXB_STS_OK;
    n = static_cast<int32_t>(clampN(n));
    if (n == 0) return;
    Blocks k{};
    layout(static_cast<uint64_t>(n), par.workers, scratch, &k);
    linkCorners(img, step, size, corners, n, cfg, k, par);
    int32_t bestCount = 0;
    labelGrids(k, corners, n, [&](int32_t, const int32_t* members, int32_t cnt, bool conflict) {
        if (cnt > bestCount && !conflict) {
            bestCount = cnt;
            std::memcpy(k.best, members, sizeof(int32_t) * static_cast<size_t>(cnt));
        }
    });
    if (bestCount == 0) {
        *status = QXB_STS_ERR;
        return;
    }
    for (int32_t i = 0; i < bestCount; ++i) {
        const int32_t c = k.best[i];
        k.wpts[2 * i] = corners[2 * c];
        k.wpts[2 * i + 1] = corners[2 * c + 1];
        k.wids[2 * i] = k.gid[2 * c];
        k.wids[2 * i + 1] = k.gid[2 * c + 1];
    }
    QXBI_SIZE pat{0, 0};
    const int32_t m =
        finishGrid(img, step, size, cfg, workerBlocks(k, static_cast<uint64_t>(n), 0).grid, bestCount, &pat);
    std::memcpy(points, k.wpts, sizeof(float) * 2 * static_cast<size_t>(m));
    std::memcpy(ids, k.wids, sizeof(int32_t) * 2 * static_cast<size_t>(m));
    *count = static_cast<uint32_t>(m);
    *pattern = pat;
}

void sortMul(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners, int32_t n, int32_t* boards,
             float* points, int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, QXB_ALG_STATUS* statuses,
             const QXBI_CB_SORT_CFG& cfg, void* scratch, const Par& par) {
    const int32_t wanted = *boards;
    *boards = 0;
    counts[0] = 0;
    patterns[0] = QXBI_SIZE{0, 0};
    if (!settingsAccepted(cfg) || !qx::common::aligned8(scratch)) {
        statuses[0] = QXB_STS_ERR;
        return;
    }
    n = static_cast<int32_t>(clampN(n));
    if (n == 0 || wanted < 1) return;
    Blocks k{};
    layout(static_cast<uint64_t>(n), par.workers, scratch, &k);
    linkCorners(img, step, size, corners, n, cfg, k, par);
    int32_t grids = 0;
    labelGrids(k, corners, n, [&](int32_t label, const int32_t*, int32_t cnt, bool conflict) {
        k.conflict[label] = conflict ? 1 : 0;
        k.gridSize[label] = cnt;
        grids = label;
    });
    // Accepted grids: more than three members, not all on one grid line
    // (members in corner-index order): every member, the first one too, is
    // tested against the line through the second and third.
    int32_t nAcc = 0;
    for (int32_t g = 1; g <= grids; ++g) {
        if (k.gridSize[g] <= 3) continue;
        int32_t seen = 0, c1 = 0, r1 = 0, c2 = 0, r2 = 0, c3 = 0, r3 = 0;
        bool ok = false;
        for (int32_t i = 0; i < n && !ok; ++i) {
            if (k.label[i] != g) continue;
            ++seen;
            const int32_t c = k.gid[2 * i], r = k.gid[2 * i + 1];
            if (seen == 1) {
                c1 = c;
                r1 = r;
            } else if (seen == 2) {
                c2 = c;
                r2 = r;
            } else if (seen == 3) {
                c3 = c;
                r3 = r;
            }
            if (seen >= 3) {
                const float a = static_cast<float>(r2 - r3), b = static_cast<float>(c3 - c2);
                const float d = static_cast<float>(c2 * r3 - c3 * r2);
                auto off = [&](int32_t pc, int32_t pr) {
                    return std::fabs(a * static_cast<float>(pc) + b * static_cast<float>(pr) + d) > kEps32;
                };
                ok = off(c, r) || (seen == 3 && off(c1, r1));
            }
        }
        if (ok) k.accepted[nAcc++] = g;
    }
    int32_t take = nAcc;
    if (nAcc > wanted) {
        for (int32_t i = 0; i < nAcc; ++i) k.order[i] = k.gridSize[k.accepted[i]];
        std::memcpy(k.best, k.accepted, sizeof(int32_t) * static_cast<size_t>(nAcc));
        QXBI_Calib_Common_sort_32s(k.order, nAcc, k.best, 2, k.sortScratch);
        std::memcpy(k.accepted, k.best, sizeof(int32_t) * static_cast<size_t>(nAcc));
        take = wanted;
    }
    // Board b: its members in corner-index order into the work blocks w,
    // then the finishing steps; its count, pattern and status.
    auto finishBoard = [&](int32_t b, const GridWork& w) {
        const int32_t g = k.accepted[b];
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (k.label[i] != g) continue;
            w.wpts[2 * m] = corners[2 * i];
            w.wpts[2 * m + 1] = corners[2 * i + 1];
            w.wids[2 * m] = k.gid[2 * i];
            w.wids[2 * m + 1] = k.gid[2 * i + 1];
            ++m;
        }
        QXBI_SIZE pat{0, 0};
        counts[b] = finishGrid(img, step, size, cfg, w, m, &pat);
        patterns[b] = pat;
        statuses[b] = k.conflict[g] ? QXB_STS_ERR : QXB_STS_OK;
    };
    const uint64_t un = static_cast<uint64_t>(n);
    // (A pool of one worker has no stage: its boards finish in order.)
    const bool staged = par.pool != nullptr && par.workers > 1 && take > 1;
    const GridWork w0 = workerBlocks(k, un, 0).grid;
    if (staged) {
        // The boards finish on the pool, each in its worker's blocks, into
        // the stage at the offset of its members (a board keeps at most its
        // members); boards too large for a worker's blocks then finish on
        // the calling thread; all are packed in board order below.
        for (int32_t b = 0, at = 0; b < take; ++b) {
            k.stageAt[b] = at;
            at += k.gridSize[k.accepted[b]];
        }
        auto stageBoard = [&](int32_t b, const GridWork& w) {
            finishBoard(b, w);
            const size_t at = 2 * static_cast<size_t>(k.stageAt[b]);
            std::memcpy(k.stagePts + at, w.wpts, sizeof(float) * 2 * static_cast<size_t>(counts[b]));
            std::memcpy(k.stageIds + at, w.wids, sizeof(int32_t) * 2 * static_cast<size_t>(counts[b]));
        };
        auto small = [&](int32_t b) { return k.gridSize[k.accepted[b]] <= kWorkerGridPts; };
        perItem(par, take, 1, [&](int32_t start, int32_t count, uint32_t worker) {
            const GridWork w = workerBlocks(k, un, worker).grid;
            for (int32_t b = start; b < start + count; ++b)
                if (small(b)) stageBoard(b, w);
        });
        for (int32_t b = 0; b < take; ++b)
            if (!small(b)) stageBoard(b, w0);
    }
    int32_t written = 0;
    for (int32_t b = 0; b < take; ++b) {
        if (!staged) finishBoard(b, w0);
        const size_t at = staged ? 2 * static_cast<size_t>(k.stageAt[b]) : 0;
        const float* bp = staged ? k.stagePts + at : w0.wpts;
        const int32_t* bi = staged ? k.stageIds + at : w0.wids;
        const int32_t m = std::min(counts[b], QXBI_CB_SORT_MAX_POINTS - written);
        std::memcpy(points + 2 * written, bp, sizeof(float) * 2 * static_cast<size_t>(m));
        std::memcpy(ids + 2 * written, bi, sizeof(int32_t) * 2 * static_cast<size_t>(m));
        written += m;
        counts[b] = m;
    }
    *boards = take;
}

}  // namespace

namespace qx::target {

uint64_t cornerSortBufferSize(int32_t n, int32_t threads) {
    return layout(clampN(n), threads < 1 ? 1 : static_cast<uint64_t>(threads), nullptr, nullptr);
}

void cornerSort(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners, int32_t n, float* points,
                int32_t* ids, uint32_t* count, QXBI_SIZE* pattern, QXB_ALG_STATUS* status, QXBI_CB_SORT_CFG cfg,
                void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    sortOne(img, step, size, corners, n, points, ids, count, pattern, status, cfg, scratch, parFor(pool, threads));
}

void cornerSortMul(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners, int32_t n, int32_t* boards,
                   float* points, int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, QXB_ALG_STATUS* statuses,
                   QXBI_CB_SORT_CFG cfg, void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    sortMul(img, step, size, corners, n, boards, points, ids, counts, patterns, statuses, cfg, scratch,
            parFor(pool, threads));
}

}  // namespace qx::target

extern "C" {

void _QXBI_CheckerboardCornerSortBufferSize_8u(int32_t n, uint64_t* bytes) {
    *bytes = layout(clampN(n), 1, nullptr, nullptr);
}

void _QXBI_CheckerboardCornerSort_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners,
                                         int32_t n, float* points, int32_t* ids, uint32_t* count, QXBI_SIZE* pattern,
                                         QXB_ALG_STATUS* status, QXBI_CB_SORT_CFG cfg, void* scratch) {
    sortOne(img, step, size, corners, n, points, ids, count, pattern, status, cfg, scratch, Par{nullptr, 1});
}

void _QXBI_CheckerboardCornerSortMul_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners,
                                            int32_t n, int32_t* boards, float* points, int32_t* ids, int32_t* counts,
                                            QXBI_SIZE* patterns, QXB_ALG_STATUS* statuses, QXBI_CB_SORT_CFG cfg,
                                            void* scratch) {
    sortMul(img, step, size, corners, n, boards, points, ids, counts, patterns, statuses, cfg, scratch,
            Par{nullptr, 1});
}

void QXBI_CB_corner_row_low_sort(float* points, int32_t* ids, int32_t n, void* scratch) {
    // The sort's blocks hold i32 arrays: a scratch off that boundary sorts
    // nothing.
    if (!qx::common::aligned4(scratch)) return;
    rowSort(points, ids, n, scratch);
}

void QXBI_CB_corner_row_low_sort_BufferSize(uint64_t* bytes, int32_t n) {
    *bytes = rowSortSize(n < 0 ? 0 : static_cast<uint64_t>(n));
}

void QXBI_CB_long_width_short_height(float* points, int32_t* ids, QXBI_SIZE* pattern, int32_t n, void* scratch) {
    // As the row sort: a scratch off the i32 boundary turns and sorts nothing.
    if (!qx::common::aligned4(scratch)) return;
    if (pattern->height > pattern->width) {
        const int32_t cols = pattern->width;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t c = ids[2 * i], r = ids[2 * i + 1];
            ids[2 * i] = r;
            // cols - 1 - c, wrapping modulo 2^32 for ids far outside the
            // pattern (the caller's ids are not bounded).
            ids[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(cols) - 1u - static_cast<uint32_t>(c));
        }
        *pattern = QXBI_SIZE{pattern->height, cols};
    }
    rowSort(points, ids, n, scratch);
}

void QXBI_CB_long_width_short_height_BufferSize(uint64_t* bytes, int32_t n) {
    *bytes = rowSortSize(n < 0 ? 0 : static_cast<uint64_t>(n));
}

int32_t QXBI_CB_check_rect(QXBI_SIZE imageSize, QXBI_POINT pos, QXBI_SIZE rectSize) {
    return QXBI_Commom_check_rect(imageSize, pos, rectSize) == QXB_STS_OK ? 1 : 0;
}

int32_t QXBI_CB_neigb_img_mean(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos, QXBI_SIZE win,
                               float* mean) {
    // An empty window has no mean (the division would be 0 / 0).
    if (!QXBI_CB_check_rect(imageSize, pos, win) || win.width < 1 || win.height < 1) return 0;
    int64_t sum = 0;
    for (int32_t r = 0; r < win.height; ++r) {
        const uint8_t* row = img + static_cast<int64_t>(pos.y + r) * step + pos.x;
        for (int32_t c = 0; c < win.width; ++c) sum += row[c];
    }
    *mean = static_cast<float>(sum) / static_cast<float>(static_cast<int64_t>(win.width) * win.height);
    return 1;
}

void QXBI_CB_two_point_dis(float* out, QXBI_POINT_32F p1, QXBI_POINT_32F p2) {
    QXBI_Calib_Common_two_point_dis(out, p1, p2);
}

}  // extern "C"
