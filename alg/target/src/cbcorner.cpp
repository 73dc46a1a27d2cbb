// Checkerboard corner detection drivers: window list, one-board, mask and
// multi-board passes with the confirming pass, sizes and checked wrappers.
#include "qxbi_cbcorner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qxbi_cbsort.h"
#include "qxbi_cornersearch.h"
#include "qxbi_image.h"
#include "qxbi_median.h"
#include "cbsort_pool.h"
#include "qx_scratch.h"
#include "qx_simd.h"

namespace {

constexpr float kEps32 = 1.1920929e-7f;
constexpr uint64_t kPairs = 80000;  // 10000 f32 or i32 pairs
constexpr int32_t kMaxPts = 10000;

using qx::common::countOf;
using qx::common::ScratchCarver;

struct Work {
    int32_t* windows;
    float* sortPts;
    int32_t* sortIds;
    float* grid;
    float* cand;
    uint8_t* excl;  // null in the mask forms
    uint8_t* pre;
    void* shared;  // corner search, then corner sort
    uint64_t total;
};

// The driver's blocks from `scratch` (null: sizes only); the total is
// UINT64_MAX when the layout does not fit 64 bits.
Work carve(void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size, bool masked) {
    const uint64_t wh = countOf(size.width) * countOf(size.height);  // both below 2^31
    ScratchCarver c(scratch);
    Work w{};
    w.windows = c.take<int32_t>(32);
    w.sortPts = c.take<float>(2, kMaxPts);
    w.sortIds = c.take<int32_t>(2, kMaxPts);
    w.grid = c.take<float>(2, kMaxPts);
    w.cand = c.take<float>(2, kMaxPts);
    if (!masked) w.excl = c.take<uint8_t>(wh);
    w.pre = c.take<uint8_t>(wh);
    // The pool forms order the corners on the pool too: blocks for each of
    // its threads (the serial form's size without a pool).
    uint64_t search = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(pool, threads, size, &search);
    const uint64_t sort = qx::target::cornerSortBufferSize(kMaxPts, pool != nullptr ? threads : 1);
    w.shared = c.takeBytes(std::max(search, sort));
    w.total = c.overflow() ? UINT64_MAX : c.bytes();
    return w;
}

int32_t round05(float v) { return static_cast<int32_t>(v + 0.5f); }

// The confirming pass's window: the grid spacing, clamped to the range of
// the search windows; 0 when the grid has no spacing.
int32_t confirmWindow(int32_t w) { return w < 1 ? 0 : std::clamp(w, 3, 100); }

struct Ctx {
    const uint8_t* img;
    int32_t step;
    const uint8_t* excl;
    int32_t exclStep;
    QXBI_SIZE size;
    const QXBI_CHECKERBOARD_CORNER_CFG* cfg;
    Work w;
};

// Candidate search with window win; returns the candidate count.
int32_t search(const Ctx& c, int32_t win, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    int32_t n = 0;
    const QXBI_CHECKERBOARD_LOC_PARAM prm{c.cfg->contrast, win, win, kMaxPts};
    _QXBI_CheckerboardLocSym_8u_C1R_mt(c.w.pre, c.size.width, c.excl, c.exclStep, c.size, c.w.cand, &n, prm, c.w.shared,
                                       pool, threads);
    return n;
}

QXBI_CB_SORT_CFG sortCfg(const Ctx& c, int32_t win) {
    return QXBI_CB_SORT_CFG{win, c.cfg->cols, c.cfg->rows, c.cfg->sortLenient, c.cfg->sortColour};
}

// The median network's SSE twin gives the plain form's output bit for bit;
// it runs at the SSE4.2 level (the level its file is built for).
bool medianSse() { return qx::common::simdAtLeast(qx::common::SimdLevel::kSse42); }

void prefilter(const Ctx& c) {
    if (c.cfg->prefilter == 1 && medianSse())
        _QXBI_FilterMedian3x3_8u_C1R_SSE(c.img, c.step, c.w.pre, c.size.width, c.size);
    else if (c.cfg->prefilter == 1)
        _QXBI_FilterMedian3x3_8u_C1R(c.img, c.step, c.w.pre, c.size.width, c.size);
    else
        _QXBI_Copy_8u_C1R(c.img, c.step, c.w.pre, c.size.width, c.size);
}

// The candidate search finds corners at integer pixel positions and leaves
// a corner there when its refinement does not converge (at a search window
// of 3 the refinement's edge-line band lies wholly inside its exclusion
// around the corner and moves no point; near the border its patch leaves
// the image). In pixel-area coordinates such a position is the pixel's
// top-left corner, half a pixel up and left of the pixel where the corner
// was found; a refined position is integral in both coordinates only by
// chance. The grid ordering takes the candidates as they are (its windows
// centre on the rounded position); the driver's output moves each corner
// still at an integer position to its pixel's centre.
void centreUnrefined(float* points, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        float* p = points + 2 * i;
        if (p[0] == std::floor(p[0]) && p[1] == std::floor(p[1])) {
            p[0] += 0.5f;
            p[1] += 0.5f;
        }
    }
}

void oneBoardPasses(const Ctx& c, bool masked, float* points, int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                    QXB_THREADPOOL_HANDLE pool, int32_t threads);

void oneBoard(const Ctx& c, bool masked, float* points, int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
              QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    oneBoardPasses(c, masked, points, ids, count, pattern, pool, threads);
    centreUnrefined(points, *count);
}

void oneBoardPasses(const Ctx& c, bool masked, float* points, int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                    QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    *count = 0;
    *pattern = QXBI_SIZE{0, 0};
    prefilter(c);
    const int32_t nw = QXBI_CheckerboardCornerSym_window_list(c.size, c.cfg, c.w.windows);
    // The exclusion image of the unmasked form is one row of zeros, read
    // with step 0 for every row: nothing writes it.
    if (!masked) std::memset(c.w.excl, 0, static_cast<size_t>(c.size.width));
    auto pass = [&](int32_t win, uint32_t* m, QXBI_SIZE* pat) {
        const int32_t n = search(c, win, pool, threads);
        QXB_ALG_STATUS st = QXB_STS_OK;
        qx::target::cornerSort(c.w.pre, c.size.width, c.size, c.w.cand, n, c.w.sortPts, c.w.sortIds, m, pat, &st,
                               sortCfg(c, win), c.w.shared, pool, threads);
    };
    for (int32_t i = 0; i < nw; ++i) {
        uint32_t m = 0;
        QXBI_SIZE pat{0, 0};
        pass(c.w.windows[i], &m, &pat);
        if (static_cast<int32_t>(m) > *count) {
            std::memcpy(points, c.w.sortPts, sizeof(float) * 2 * m);
            std::memcpy(ids, c.w.sortIds, sizeof(int32_t) * 2 * m);
            *count = static_cast<int32_t>(m);
            *pattern = pat;
        }
        const bool rowsDone = pattern->height >= c.cfg->rows, colsDone = pattern->width >= c.cfg->cols;
        // The ordering reports a board wider than tall (more columns than
        // rows), so a board configured taller than wide is also complete
        // when it is found turned that way; otherwise such a configuration
        // never ended the loop, and later, larger windows replaced the
        // complete board by one holding corners found on marks inside the
        // squares.
        const bool turnedDone =
            c.cfg->cols < c.cfg->rows && pattern->height >= c.cfg->cols && pattern->width >= c.cfg->rows;
        if (masked ? (rowsDone || colsDone) : ((rowsDone && colsDone) || turnedDone)) break;
    }
    if (*count < 1) return;
    const int32_t w2 = confirmWindow(QXBI_CheckerboardCornerSym_grid_window(points, ids, *pattern, *count, c.w.grid));
    if (w2 == 0) return;
    uint32_t m = 0;
    QXBI_SIZE pat{0, 0};
    pass(w2, &m, &pat);
    // The confirming pass refines what the window loop found; a pass that
    // orders fewer corners (its larger window sees clutter inside the
    // squares, such as coded marks) would throw a found board away, so the
    // loop's result stays then.
    if (static_cast<int32_t>(m) < *count) return;
    std::memcpy(points, c.w.sortPts, sizeof(float) * 2 * m);
    std::memcpy(ids, c.w.sortIds, sizeof(int32_t) * 2 * m);
    *count = static_cast<int32_t>(m);
    *pattern = m > 0 ? pat : QXBI_SIZE{0, 0};
}

void multiBoardPasses(const Ctx& c, bool masked, float* points, int32_t* ids, int32_t* counts, QXBI_SIZE* patterns,
                      int32_t* boards, QXB_THREADPOOL_HANDLE pool, int32_t threads);

void multiBoard(const Ctx& c, bool masked, float* points, int32_t* ids, int32_t* counts, QXBI_SIZE* patterns,
                int32_t* boards, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    multiBoardPasses(c, masked, points, ids, counts, patterns, boards, pool, threads);
    int32_t total = 0;
    for (int32_t b = 0; b < *boards; ++b) total += counts[b];
    centreUnrefined(points, total);
}

void multiBoardPasses(const Ctx& c, bool masked, float* points, int32_t* ids, int32_t* counts, QXBI_SIZE* patterns,
                      int32_t* boards, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    const int32_t wanted = std::min(*boards, QXBI_CHECKERBOARD_MAX_BOARDS);
    *boards = 0;
    prefilter(c);
    const int32_t nw = QXBI_CheckerboardCornerSym_window_list(c.size, c.cfg, c.w.windows);
    int32_t cnt[QXBI_CHECKERBOARD_MAX_BOARDS];
    QXBI_SIZE pat[QXBI_CHECKERBOARD_MAX_BOARDS];
    QXB_ALG_STATUS sts[QXBI_CHECKERBOARD_MAX_BOARDS];
    // The exclusion image of the unmasked form is one row of zeros, read
    // with step 0 for every row: nothing writes it.
    if (!masked) std::memset(c.w.excl, 0, static_cast<size_t>(c.size.width));
    auto pass = [&](int32_t win) {
        std::memset(c.w.sortPts, 0, kPairs);
        std::memset(c.w.sortIds, 0, kPairs);
        std::memset(cnt, 0, sizeof cnt);
        std::memset(pat, 0, sizeof pat);
        int32_t nb = wanted;
        const int32_t n = search(c, win, pool, threads);
        qx::target::cornerSortMul(c.w.pre, c.size.width, c.size, c.w.cand, n, &nb, c.w.sortPts, c.w.sortIds, cnt, pat,
                                  sts, sortCfg(c, win), c.w.shared, pool, threads);
        return nb;
    };
    auto takeResult = [&](int32_t nb) {
        int32_t total = 0;
        for (int32_t b = 0; b < nb; ++b) total += cnt[b];
        std::memcpy(points, c.w.sortPts, sizeof(float) * 2 * static_cast<size_t>(total));
        std::memcpy(ids, c.w.sortIds, sizeof(int32_t) * 2 * static_cast<size_t>(total));
        for (int32_t b = 0; b < nb; ++b) {
            counts[b] = cnt[b];
            patterns[b] = pat[b];
        }
        *boards = nb;
    };
    // The ordering reports every board wider than tall (more columns than
    // rows), so a board configured taller than wide is compared turned the
    // same way; a configuration with at least as many columns as rows is
    // compared as given.
    const int32_t longSide = std::max(c.cfg->cols, c.cfg->rows), shortSide = std::min(c.cfg->cols, c.cfg->rows);
    int32_t bestTotal = 0;
    bool taken = false;
    for (int32_t i = 0; i < nw; ++i) {
        const int32_t nb = pass(c.w.windows[i]);
        bool tooBig = false;
        int32_t total = 0;
        for (int32_t b = 0; b < nb; ++b) {
            tooBig = tooBig || pat[b].height > shortSide || pat[b].width > longSide;
            total += cnt[b];
        }
        if (tooBig) break;
        if (total > bestTotal) {
            bestTotal = total;
            takeResult(nb);
            taken = true;
        }
    }
    if (!taken) {
        *boards = 0;
        return;
    }
    int32_t w2 = 0, off = 0;
    for (int32_t b = 0; b < *boards; ++b) {
        const int32_t g =
            QXBI_CheckerboardCornerSym_grid_window(points + 2 * off, ids + 2 * off, patterns[b], counts[b], c.w.grid);
        if (g > 0 && (w2 == 0 || g < w2)) w2 = g;
        off += counts[b];
    }
    w2 = confirmWindow(w2);
    if (w2 == 0) return;
    // As in the one-board driver: a confirming pass that finds fewer corners
    // in all does not replace the loop's boards.
    const int32_t nb = pass(w2);
    int32_t total = 0;
    for (int32_t b = 0; b < nb; ++b) total += cnt[b];
    if (total < bestTotal) return;
    takeResult(nb);
}

QXB_ALG_STATUS checkSides(QXBI_SIZE size) {
    // Candidate coordinates are 16-bit.
    if (size.width < 64 || size.height < 64 || size.width > 32767 || size.height > 32767) return QXB_STS_ERR_IMG_SIZE;
    return QXB_STS_OK;
}

QXB_ALG_STATUS checkedSize(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size, uint64_t* bytes, bool masked) {
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS st = checkSides(size);
    if (st != QXB_STS_OK) return st;
    if (pool != nullptr && threads < 1) return QXB_STS_ERR_BAD_ARG;
    const uint64_t s = carve(nullptr, pool, threads, size, masked).total;
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = s;
    return QXB_STS_OK;
}

// The checks shared by the checked drivers after their null tests.
QXB_ALG_STATUS checkRun(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep, bool masked,
                        QXBI_SIZE size, const QXBI_CHECKERBOARD_CORNER_CFG* cfg, QXB_THREADPOOL_HANDLE pool,
                        int32_t threads, const int32_t* boards) {
    QXB_ALG_STATUS st = checkSides(size);
    if (st != QXB_STS_OK) return st;
    if (size.width > step || (masked && size.width > maskStep)) return QXB_STS_ERR_IMG_STEP;
    if (boards && *boards > QXBI_CHECKERBOARD_MAX_BOARDS) return QXB_STS_ERR_BAD_ARG;
    st = QXBI_CheckerboardCornerSym_check_cfg(cfg);
    if (st != QXB_STS_OK) return st;
    if (pool != nullptr && threads < 1) return QXB_STS_ERR_BAD_ARG;
    st = QXBI_CheckData_8u_C1R(img, step, size);
    if (st != QXB_STS_OK) return st;
    if (masked) return QXBI_CheckData_8u_C1R(mask, maskStep, size);
    return QXB_STS_OK;
}

}  // namespace

extern "C" {

QXB_ALG_STATUS QXBI_CheckerboardCornerSym_check_cfg(const QXBI_CHECKERBOARD_CORNER_CFG* cfg) {
    if (cfg == nullptr) return QXB_STS_ERR_NULL_PTR;
    const int32_t lo[7] = {2, 2, 1, 3, 3, 1, 1}, hi[7] = {50, 50, 255, 100, 100, 2, 2};
    const int32_t v[7] = {cfg->cols,   cfg->rows,    cfg->contrast, cfg->fixedWin,
                          cfg->minWin, cfg->winMode, cfg->prefilter};
    for (int i = 0; i < 7; ++i)
        if (v[i] < lo[i] || v[i] > hi[i]) return QXB_STS_ERR_BAD_ARG;
    return QXB_STS_OK;
}

int32_t QXBI_CheckerboardCornerSym_window_list(QXBI_SIZE size, const QXBI_CHECKERBOARD_CORNER_CFG* cfg,
                                               int32_t list[25]) {
    if (cfg->winMode != 1) {
        list[0] = cfg->fixedWin;
        return 1;
    }
    const int32_t m = cfg->minWin;
    const float s = static_cast<float>(std::min(size.width, size.height)) * 0.5f / 15.0f;
    int32_t S = round05(s);
    S = S >= 100 ? 100 : std::max(S, 3);
    int32_t n = 0;
    list[n++] = S;
    float f = static_cast<float>(S);
    const float fm = static_cast<float>(m);
    if (S > m) {
        while (n < 25) {
            f /= 1.5f;
            if (!(f > fm + kEps32)) break;
            list[n++] = round05(f);
        }
        if (n < 25 && list[n - 1] > m) list[n++] = m;
    } else {
        while (n < 25) {
            f *= 1.5f;
            if (!(f < fm - kEps32)) break;
            list[n++] = round05(f);
        }
        if (n < 25 && list[n - 1] < m) list[n++] = m;
    }
    return n;
}

int32_t QXBI_CheckerboardCornerSym_grid_window(const float* points, const int32_t* ids, QXBI_SIZE pattern,
                                               int32_t count, void* gridScratch) {
    const int32_t Nc = pattern.width, Nr = pattern.height;
    if (Nc < 1 || Nr < 1 || static_cast<int64_t>(Nc) * Nr > kMaxPts) return 0;
    float* g = static_cast<float*>(gridScratch);
    std::memset(g, 0, sizeof(float) * 2 * static_cast<size_t>(Nc) * static_cast<size_t>(Nr));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = ids[2 * i], r = ids[2 * i + 1];
        if (c < 0 || r < 0 || c >= Nc || r >= Nr) continue;
        g[2 * (r * Nc + c)] = points[2 * i];
        g[2 * (r * Nc + c) + 1] = points[2 * i + 1];
    }
    float best = -1;
    auto occupied = [&](int32_t c, int32_t r) { return g[2 * (r * Nc + c)] + g[2 * (r * Nc + c) + 1] > 0.0001f; };
    auto d2 = [&](int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
        const float dx = g[2 * (r0 * Nc + c0)] - g[2 * (r1 * Nc + c1)];
        const float dy = g[2 * (r0 * Nc + c0) + 1] - g[2 * (r1 * Nc + c1) + 1];
        return dx * dx + dy * dy;
    };
    for (int32_t r = 0; r < Nr; ++r)
        for (int32_t c = 0; c < Nc; ++c) {
            // A cell without a corner holds (0, 0): its neighbour's distance
            // from the image origin is no spacing.
            if (!occupied(c, r)) continue;
            if (r + 1 < Nr && occupied(c, r + 1)) {
                const float d = d2(c, r, c, r + 1);
                if (d < 9) continue;
                // A NaN distance (a point that is not finite) is no spacing.
                if (d >= 9 && (best < 0 || d < best)) best = d;
            }
            if (c + 1 < Nc && occupied(c + 1, r)) {
                const float d = d2(c, r, c + 1, r);
                if (d >= 9 && (best < 0 || d < best)) best = d;
            }
        }
    if (best < 0) return 0;
    // Points spaced beyond the int32 range (the caller's) saturate. The half
    // spacing is exact in single precision; the 0.5 is added in double, where
    // the sum is exact too (in single precision an odd half spacing between
    // 2^23 and 2^24 plus 0.5 rounds to the even one above).
    const double half = static_cast<double>(std::sqrt(best) * 0.5f) + 0.5;
    return half < 2147483648.0 ? static_cast<int32_t>(half) : INT32_MAX;
}

void _QXBI_CheckerboardCornerSymBufferSize_8u(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                              uint64_t* bytes) {
    *bytes = carve(nullptr, pool, threads, size, false).total;
}
void _QXBI_CheckerboardCornerSymBufferSize_8u_M(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                                uint64_t* bytes) {
    *bytes = carve(nullptr, pool, threads, size, true).total;
}
QXB_ALG_STATUS QXBI_CheckerboardCornerSymBufferSize_8u(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                                       uint64_t* bytes) {
    return checkedSize(pool, threads, size, bytes, false);
}
QXB_ALG_STATUS QXBI_CheckerboardCornerSymBufferSize_8u_M(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                                         uint64_t* bytes) {
    return checkedSize(pool, threads, size, bytes, true);
}

void _QXBI_CheckerboardCornerSym_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points, int32_t* ids,
                                        int32_t* count, QXBI_SIZE* pattern, const QXBI_CHECKERBOARD_CORNER_CFG* cfg,
                                        void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    const Work w = carve(scratch, pool, threads, size, false);
    const Ctx c{img, step, w.excl, 0, size, cfg, w};
    oneBoard(c, false, points, ids, count, pattern, pool, threads);
}

void _QXBI_CheckerboardCornerSym_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                         QXBI_SIZE size, float* points, int32_t* ids, int32_t* count,
                                         QXBI_SIZE* pattern, const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                         QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    const Work w = carve(scratch, pool, threads, size, true);
    const Ctx c{img, step, mask, maskStep, size, cfg, w};
    oneBoard(c, true, points, ids, count, pattern, pool, threads);
}

void _QXBI_CheckerboardCornerSymMul_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points,
                                           int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                           const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                           QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    const Work w = carve(scratch, pool, threads, size, false);
    const Ctx c{img, step, w.excl, 0, size, cfg, w};
    multiBoard(c, false, points, ids, counts, patterns, boards, pool, threads);
}

void _QXBI_CheckerboardCornerSymMul_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                            QXBI_SIZE size, float* points, int32_t* ids, int32_t* counts,
                                            QXBI_SIZE* patterns, int32_t* boards,
                                            const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                            QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    const Work w = carve(scratch, pool, threads, size, true);
    const Ctx c{img, step, mask, maskStep, size, cfg, w};
    multiBoard(c, true, points, ids, counts, patterns, boards, pool, threads);
}

QXB_ALG_STATUS QXBI_CheckerboardCornerSym_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points,
                                                 int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                                 const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                 QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    if (!points || !ids || !count || !scratch || !pattern || !cfg) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS st = checkRun(img, step, nullptr, 0, false, size, cfg, pool, threads, nullptr);
    if (st != QXB_STS_OK) return st;
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXBI_CheckerboardCornerSym_8u_C1R(img, step, size, points, ids, count, pattern, cfg, scratch, pool, threads);
    return *count < 4 ? QXB_STS_ERR_FEW_CORNERS : QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_CheckerboardCornerSym_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                  int32_t maskStep, QXBI_SIZE size, float* points, int32_t* ids,
                                                  int32_t* count, QXBI_SIZE* pattern,
                                                  const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                  QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    if (!points || !ids || !count || !scratch || !pattern || !cfg) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS st = checkRun(img, step, mask, maskStep, true, size, cfg, pool, threads, nullptr);
    if (st != QXB_STS_OK) return st;
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXBI_CheckerboardCornerSym_8u_C1RM(img, step, mask, maskStep, size, points, ids, count, pattern, cfg, scratch,
                                        pool, threads);
    return *count < 4 ? QXB_STS_ERR_FEW_CORNERS : QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_CheckerboardCornerSymMul_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points,
                                                    int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                                    const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                    QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    if (!points || !ids || !counts) return QXB_STS_ERR_NULL_PTR;
    if (!scratch || !patterns || !cfg || !boards) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS st = checkRun(img, step, nullptr, 0, false, size, cfg, pool, threads, boards);
    if (st != QXB_STS_OK) return st;
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXBI_CheckerboardCornerSymMul_8u_C1R(img, step, size, points, ids, counts, patterns, boards, cfg, scratch, pool,
                                          threads);
    return *boards < 1 ? QXB_STS_ERR_FEW_CORNERS : QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_CheckerboardCornerSymMul_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                     int32_t maskStep, QXBI_SIZE size, float* points, int32_t* ids,
                                                     int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                                     const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                     QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    if (!points || !ids || !counts) return QXB_STS_ERR_NULL_PTR;
    if (!scratch || !patterns || !cfg || !boards) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS st = checkRun(img, step, mask, maskStep, true, size, cfg, pool, threads, boards);
    if (st != QXB_STS_OK) return st;
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXBI_CheckerboardCornerSymMul_8u_C1RM(img, step, mask, maskStep, size, points, ids, counts, patterns, boards, cfg,
                                           scratch, pool, threads);
    return *boards < 1 ? QXB_STS_ERR_FEW_CORNERS : QXB_STS_OK;
}

}  // extern "C"
