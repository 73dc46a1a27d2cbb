// Run extraction with a block-skipping SSE scan, serial and over the thread
// pool. Both produce exactly the runs of the plain scan.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qxbi_region.h"
#include "region_internal.h"

namespace {

// Position of the first non-zero byte at or after x, or w.
inline int32_t nextNonZero(const uint8_t* row, int32_t x, int32_t w) {
    const __m128i zero = _mm_setzero_si128();
    while (x + 16 <= w) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const uint32_t nz = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFFu;
        if (nz) return x + __builtin_ctz(nz);
        x += 16;
    }
    while (x < w && row[x] == 0) ++x;
    return x;
}

// End (exclusive) of the run that starts at x.
template <bool kMulti>
inline int32_t runEnd(const uint8_t* row, int32_t x, int32_t w) {
    // The run's value, read once at its start: after whole blocks the scalar
    // tail compares with it (x may then stand at the next value, or at w).
    const uint8_t value = row[x];
    const __m128i ref = kMulti ? _mm_set1_epi8(char(value)) : _mm_setzero_si128();
    while (x + 16 <= w) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        // Multi-class: stop at a byte that differs from the run's value;
        // plain: stop at a zero byte.
        uint32_t stop = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ref)));
        if (kMulti) stop = ~stop & 0xFFFFu;
        if (stop) return x + __builtin_ctz(stop);
        x += 16;
    }
    if (kMulti) {
        while (x < w && row[x] == value) ++x;
    } else {
        while (x < w && row[x] != 0) ++x;
    }
    return x;
}

// Non-zero mask of up to 64 pixels from x (bit i: pixel x + i).
inline uint64_t nonZeroMask64(const uint8_t* row, int32_t x, int32_t len) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t m = 0;
    int32_t i = 0;
    for (; i + 16 <= len; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + i));
        const uint64_t z = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        m |= (~z & 0xFFFFull) << i;
    }
    for (; i < len; ++i)
        if (row[x + i]) m |= 1ull << i;
    return m;
}

// Scans one row of the plain labelling: the runs are the maximal non-zero
// segments, found from 64-pixel bit masks (all-zero blocks cost one test).
inline uint32_t scanRowPlainSse(const uint8_t* row, int32_t w, int32_t y, QXBI_DOMAIN_RUN* runs, uint32_t n,
                                uint32_t cap) {
    uint32_t k = 0;
    bool open = false;
    int32_t start = 0;
    auto emit = [&](int32_t first, int32_t last) {
        if (runs) {
            if (n + k >= cap) return false;
            QXBI_DOMAIN_RUN& r = runs[n + k];
            r.row = uint16_t(y);
            r.first = uint16_t(first);
            r.last = uint16_t(last);
        }
        ++k;
        return true;
    };
    for (int32_t b = 0; b < w; b += 64) {
        const int32_t len = std::min(64, w - b);
        const uint64_t valid = len == 64 ? ~0ull : (1ull << len) - 1;
        const uint64_t nz = nonZeroMask64(row, b, len);
        if (!open && nz == 0) continue;
        if (open && nz == valid) continue;
        int32_t pos = 0;
        for (;;) {
            if (!open) {
                const uint64_t t = pos >= 64 ? 0 : nz & (~0ull << pos);
                if (!t) break;
                pos = __builtin_ctzll(t);
                start = b + pos;
                open = true;
            }
            const uint64_t z = pos >= 64 ? 0 : ~nz & valid & (~0ull << pos);
            if (!z) break;
            pos = __builtin_ctzll(z);
            open = false;
            if (!emit(start, b + pos - 1)) return k;
        }
    }
    if (open) emit(start, w - 1);
    return k;
}

// Scans one row; writes runs at runs + n (when runs is non-null) up to cap;
// returns the number of runs of the row found (written ones when writing).
template <bool kMulti>
inline uint32_t scanRowSse(const uint8_t* row, int32_t w, int32_t y, QXBI_DOMAIN_RUN* runs, uint32_t n, uint32_t cap) {
    if (!kMulti) return scanRowPlainSse(row, w, y, runs, n, cap);
    uint32_t k = 0;
    int32_t x = 0;
    for (;;) {
        x = nextNonZero(row, x, w);
        if (x >= w) break;
        const int32_t e = runEnd<kMulti>(row, x, w);
        if (runs) {
            if (n + k >= cap) break;
            QXBI_DOMAIN_RUN& r = runs[n + k];
            r.row = uint16_t(y);
            r.first = uint16_t(x);
            r.last = uint16_t(e - 1);
            if (kMulti) r.cls = row[x];
        }
        ++k;
        x = e;
    }
    return k;
}

// Serial extraction with the SSE row scan, then the labelling.
template <bool kMulti>
void findDomainSse(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model, uint8_t* buffer,
                   uint32_t conn, QXBI_DOMAIN_ARRAY** out) {
    qx::base::findDomainSerial(src, srcStep, size, model, buffer, conn, out, kMulti, scanRowSse<kMulti>);
}

constexpr int kMaxTiles = 24;

// Shared by the tile tasks. Every tile scans its rows straight into its own
// slice of the model's run array: tile t starts at (first row of t) x (most
// runs a row can hold), so the slices never overlap and all lie inside the
// run capacity, which holds height x that many runs. The tile writes runs per
// row for its rows and its run total; the caller then moves the slices
// together in tile order.
struct TileCtx {
    const uint8_t* src;
    int32_t step;
    int32_t width;
    int32_t tile;
    uint32_t perRow;  // most runs of one row
    uint32_t cap;
    QXBI_DOMAIN_ARRAY* model;
    uint32_t total[kMaxTiles];
};

template <bool kMulti>
void tileTask(void* arg, uint32_t start, uint32_t count) {
    TileCtx* c = static_cast<TileCtx*>(arg);
    const uint32_t t = start / uint32_t(c->tile);
    const uint64_t begin = std::min<uint64_t>(uint64_t(start) * c->perRow, c->cap);
    const uint32_t end = uint32_t(std::min<uint64_t>(begin + uint64_t(count) * c->perRow, c->cap));
    uint32_t n = uint32_t(begin);
    for (uint32_t y = start; y < start + count; ++y) {
        const uint32_t k =
            scanRowSse<kMulti>(c->src + int64_t(y) * c->step, c->width, int32_t(y), c->model->runs, n, end);
        c->model->runsPerRow[y] = k;
        n += k;
    }
    c->total[t] = n - uint32_t(begin);
}

template <bool kMulti>
void findDomainSseMt(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model, uint8_t* buffer,
                     uint32_t conn, QXBI_DOMAIN_ARRAY** out, QXB_THREADPOOL_HANDLE* pool, uint32_t threads) {
    if (!qx::base::scratchUsable(size, buffer)) return;
    if (!pool || !*pool || threads < 2 || size.width < 1 || size.height < 1) {
        findDomainSse<kMulti>(src, srcStep, size, model, buffer, conn, out);
        return;
    }
    const uint32_t cap = qx::base::prepare(model, size, conn, kMulti);
    if (out) *out = model;
    const QXBI_SIZE ls = qx::base::labelSize(size);
    model->width = uint32_t(ls.width);
    model->height = uint32_t(ls.height);
    const int32_t h = ls.height;
    const int32_t tile = std::max(1, int32_t(std::ceil(float(h) / float(kMaxTiles))));
    const int32_t tiles = (h + tile - 1) / tile;
    TileCtx ctx{};
    ctx.src = src;
    ctx.step = srcStep;
    ctx.width = ls.width;
    ctx.tile = tile;
    ctx.perRow = kMulti ? uint32_t(ls.width) : uint32_t((ls.width + 1) / 2);
    ctx.cap = cap;
    ctx.model = model;
    auto task = [](void* arg, uint32_t start, uint32_t count, uint32_t) { tileTask<kMulti>(arg, start, count); };
    if (tiles > kMaxTiles || QXB_THREADPOOL_Compute1DTiled(*pool, task, &ctx, h, tile) != 0) {
        findDomainSse<kMulti>(src, srcStep, size, model, buffer, conn, out);
        return;
    }
    // Move the slices together; destinations never lie behind their sources.
    uint32_t n = 0;
    for (int32_t t = 0; t < tiles; ++t) {
        const uint64_t from = std::min<uint64_t>(uint64_t(t) * uint64_t(tile) * ctx.perRow, cap);
        if (from != n && ctx.total[t])
            std::memmove(model->runs + n, model->runs + from, size_t(ctx.total[t]) * sizeof(QXBI_DOMAIN_RUN));
        n += ctx.total[t];
    }
    model->runCount = n;
    qx::base::labelAndForm(model, ls, buffer, conn, kMulti);
}

}  // namespace

extern "C" {

void _QXBI_FindDomain_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                 uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out) {
    findDomainSse<false>(src, srcStep, size, model, buffer, connectivity, out);
}

void _QXBI_FindDomainMultiCls_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                         uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out) {
    findDomainSse<true>(src, srcStep, size, model, buffer, connectivity, out);
}

void _QXBI_FindDomain_8u_C1R_SSE_MT(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                    uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out,
                                    QXB_THREADPOOL_HANDLE* pool, uint32_t threads) {
    findDomainSseMt<false>(src, srcStep, size, model, buffer, connectivity, out, pool, threads);
}

void _QXBI_FindDomainMultiCls_8u_C1R_SSE_MT(const uint8_t* src, int32_t srcStep, QXBI_SIZE size,
                                            QXBI_DOMAIN_ARRAY* model, uint8_t* buffer, uint32_t connectivity,
                                            QXBI_DOMAIN_ARRAY** out, QXB_THREADPOOL_HANDLE* pool, uint32_t threads) {
    findDomainSseMt<true>(src, srcStep, size, model, buffer, connectivity, out, pool, threads);
}

void QXBI_REG_extract_runs_tile_sse(void* arg, uint32_t start, uint32_t count, uint32_t) {
    tileTask<false>(arg, start, count);
}

void QXBI_REG_extract_runs_tile_sse_multi_cls(void* arg, uint32_t start, uint32_t count, uint32_t) {
    tileTask<true>(arg, start, count);
}

}  // extern "C"
