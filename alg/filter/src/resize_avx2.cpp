// 8-bit resize, AVX2 form. Both map tables are built once per call by the
// exported table builder (the horizontal one into the table blocks [0]/[1],
// the vertical one in place into the scratch blocks [2]/[3]) and the two
// passes run fused, one destination row at a time, over rows kept in the
// intermediate block (a few kilobytes, in the first-level cache). Three
// arrangements, each giving the base form's bytes: - nearest: every weight of
// both tables is 0 or 1 with one 1 per position. The float sums are then the
// selected pixel exactly, so the pixel is copied; a destination row with the
// same source row as the one before is a copy of that row. - exact integers:
// every weight is c 2^-p with an integer c (box shrinking by powers of two,
// triangle halving, ...). With Sy and Sx the largest sums of |c| of a
// position, every product and partial sum of the float passes is a multiple of
// 2^-(py + px) below 255 Sy Sx 2^-(py + px) in magnitude; while 255 Sy Sx <
// 2^24 all of them are exact in single precision, so the float result is N
// 2^-(py + px) with N the integer sum, whatever the order, and
// trunc(double(acc) + 0.5) is (N + 2^(P-1)) >> P. Positions whose taps are 2x
// + offset + m with common coefficients (factor 2) take them as byte pairs of
// the source row, horizontal sums first, while 255 Sx Sy + 2^P fits 16 bits
// (box and triangle halving); otherwise the vertical sums go first in 16-bit
// lanes (255 Sy <= 32767) and the horizontal taps follow as pairwise
// multiply-adds or one by one. - float: the base form's operations (products,
// then sums in tap order, from 0) in eight lanes; the horizontal taps of eight
// neighbouring positions come from one window of the row buffer by a lane
// permutation, from the row's even or odd elements (stored apart once per
// row) by a plain load where they step by 2 from position to position
// (shrinking by 2), or are gathered where they spread otherwise. Box shrinks
// by exactly 2 on both axes build no tables at all: their tables are known in
// closed form (box2Rows). Compiled for AVX2 by its file name (cmake/QxAlgArea.cmake);
// called only at AVX level 2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

#include "resize.h"

namespace {

struct Table {
    int32_t* idx;
    float* w;
    int32_t nk;
    int32_t len;
};

// True when every position has exactly one weight 1 and the rest 0; then
// sel[i] receives the source index of that tap (sel may be idx: entry i is
// written after entries i * nk and later have been read).
bool oneHot(const Table& t, int32_t* sel) {
    if (t.nk < 1) return false;
    for (int32_t i = 0; i < t.len; ++i) {
        int32_t hits = 0;
        for (int32_t m = 0; m < t.nk; ++m) {
            const float w = t.w[static_cast<ptrdiff_t>(i) * t.nk + m];
            if (w == 1.0f)
                ++hits;
            else if (w != 0.0f)
                return false;
        }
        if (hits != 1) return false;
    }
    for (int32_t i = 0; i < t.len; ++i)
        for (int32_t m = 0; m < t.nk; ++m)
            if (t.w[static_cast<ptrdiff_t>(i) * t.nk + m] == 1.0f) {
                sel[i] = t.idx[static_cast<ptrdiff_t>(i) * t.nk + m];
                break;
            }
    return true;
}

constexpr int32_t kMaxShift = 14;

// True when every weight is c 2^-p with an integer |c| < 2^15 for one p <=
// kMaxShift; then *p is the smallest such p and *sumAbs the largest sum of
// |c| over the taps of a position.
bool dyadic(const Table& t, int32_t* p, int64_t* sumAbs) {
    if (t.nk < 1) return false;
    // w 2^kMaxShift must be an integer (exact scaling by a power of two); its
    // trailing zero bits tell how much smaller the shift may be, and the
    // sums of its magnitudes, shifted back, are those of the final c.
    uint32_t bits = 0;
    int64_t most = 0;
    for (int32_t i = 0; i < t.len; ++i) {
        const float* wp = t.w + static_cast<ptrdiff_t>(i) * t.nk;
        int64_t sum = 0;
        for (int32_t m = 0; m < t.nk; ++m) {
            const float w = wp[m];
            if (!(w > -2.0f && w < 2.0f)) return false;
            const float c = w * static_cast<float>(1 << kMaxShift);
            const int32_t ci = static_cast<int32_t>(c);
            if (c != static_cast<float>(ci)) return false;
            const uint32_t a = static_cast<uint32_t>(ci < 0 ? -ci : ci);
            bits |= a;
            sum += a;
        }
        if (sum > most) most = sum;
    }
    int32_t shift = kMaxShift;
    while (shift > 0 && bits != 0 && (bits & 1u) == 0) {
        bits >>= 1;
        --shift;
    }
    if (bits == 0) shift = 0;
    *p = shift;
    *sumAbs = most >> (kMaxShift - shift);
    return true;
}

// The coefficients c = w 2^p, written over the weights.
int32_t* toCoefficients(const Table& t, int32_t p) {
    int32_t* c = reinterpret_cast<int32_t*>(t.w);
    const ptrdiff_t n = static_cast<ptrdiff_t>(t.len) * t.nk;
    for (ptrdiff_t e = 0; e < n; ++e) {
        const int32_t v = static_cast<int32_t>(t.w[e] * static_cast<float>(1 << p));
        std::memcpy(c + e, &v, sizeof v);
    }
    return c;
}

// The destination byte of an exact sum N 2^-P, as the base conversion gives
// it: 0 below 0, else trunc(N 2^-P + 0.5), at most 255.
inline uint8_t byteOf(int32_t N, int32_t P) {
    if (N < 0) return 0;
    const int32_t r = P > 0 ? (N + (1 << (P - 1))) >> P : N;
    return r > 255 ? uint8_t(255) : static_cast<uint8_t>(r);
}

// Eight int32 lanes saturated to bytes (negative lanes give 0), stored.
inline void store8Bytes(uint8_t* d, __m256i v) {
    const __m256i w16 = _mm256_packs_epi32(v, v);  // per half: v0..v3 v0..v3
    const __m256i b8 = _mm256_packus_epi16(w16, w16);
    const int32_t lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(b8));
    const int32_t hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(b8, 1));
    std::memcpy(d, &lo, 4);
    std::memcpy(d + 4, &hi, 4);
}

void nearestRows(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                 QXBI_SIZE dstSize, const int32_t* selX, const int32_t* selY) {
    const int32_t dw = dstSize.width;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        if (y > 0 && selY[y] == selY[y - 1]) {
            std::memcpy(d, d - dstStep, static_cast<size_t>(dw));
            continue;
        }
        const uint8_t* row = src + static_cast<ptrdiff_t>(selY[y]) * srcStep;
        int32_t x = 0;
        for (; x + 4 <= dw; x += 4) {
            const uint8_t a = row[selX[x]], b = row[selX[x + 1]], c = row[selX[x + 2]], e = row[selX[x + 3]];
            d[x] = a;
            d[x + 1] = b;
            d[x + 2] = c;
            d[x + 3] = e;
        }
        for (; x < dw; ++x) d[x] = row[selX[x]];
    }
    (void)srcSize;
}

// The first and one-past-last positions of the run around the middle whose
// taps are 2x + off + m with the coefficients of the middle position.
struct Regular {
    int32_t x0, x1, off;
};

Regular regularRun(const int32_t* idx, const int32_t* c, int32_t nk, int32_t len) {
    const int32_t mid = len / 2;
    const int32_t* im = idx + static_cast<ptrdiff_t>(mid) * nk;
    const int32_t* cm = c + static_cast<ptrdiff_t>(mid) * nk;
    Regular r{mid, mid, im[0] - 2 * mid};
    for (int32_t m = 1; m < nk; ++m)
        if (im[m] != im[0] + m) return r;
    auto regular = [&](int32_t x) {
        const int32_t* ix = idx + static_cast<ptrdiff_t>(x) * nk;
        const int32_t* cx = c + static_cast<ptrdiff_t>(x) * nk;
        for (int32_t m = 0; m < nk; ++m)
            if (ix[m] != 2 * x + r.off + m || cx[m] != cm[m]) return false;
        return true;
    };
    while (r.x0 > 0 && regular(r.x0 - 1)) --r.x0;
    r.x1 = mid + 1;
    while (r.x1 < len && regular(r.x1)) ++r.x1;
    return r;
}

// Sixteen bytes widened to 16-bit lanes.
inline __m256i load(const uint8_t* q) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

// Eight bytes widened to float lanes.
inline __m256 load8(const uint8_t* q) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))));
}

// Vertical sums of one destination row in 16-bit lanes: tmp[x] = sum of
// c[m] src[rows[m] + x]; four vectors per step keep the sums independent.
void verticalInt16(const uint8_t* const* rows, const int32_t* c, int32_t nk, int16_t* tmp, int32_t sw) {
    int32_t x = 0;
    for (; x + 64 <= sw; x += 64) {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t m = 0; m < nk; ++m) {
            const uint8_t* q = rows[m] + x;
            const __m256i cm = _mm256_set1_epi16(static_cast<int16_t>(c[m]));
            a0 = _mm256_add_epi16(a0, _mm256_mullo_epi16(load(q), cm));
            a1 = _mm256_add_epi16(a1, _mm256_mullo_epi16(load(q + 16), cm));
            a2 = _mm256_add_epi16(a2, _mm256_mullo_epi16(load(q + 32), cm));
            a3 = _mm256_add_epi16(a3, _mm256_mullo_epi16(load(q + 48), cm));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x), a0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x + 16), a1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x + 32), a2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x + 48), a3);
    }
    for (; x + 16 <= sw; x += 16) {
        __m256i a = _mm256_setzero_si256();
        for (int32_t m = 0; m < nk; ++m)
            a = _mm256_add_epi16(a,
                                 _mm256_mullo_epi16(load(rows[m] + x), _mm256_set1_epi16(static_cast<int16_t>(c[m]))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp + x), a);
    }
    for (; x < sw; ++x) {
        int32_t a = 0;
        for (int32_t m = 0; m < nk; ++m) a += c[m] * rows[m][x];
        tmp[x] = static_cast<int16_t>(a);
    }
}

constexpr int32_t kMaxRows = 64;

// The horizontal-first integer arrangement: positions of the run take
// their taps as byte pairs of the source row (up to four taps, byte
// coefficients), sixteen positions per step; every source row is filtered
// once into one of `slots` cached rows (slot = row mod slots, which keeps
// the rows of one position apart while each position's rows lie within
// `slots` consecutive indices), and every destination row sums its cached
// rows with its vertical coefficients. All sums stay within 16 bits.
struct HorizontalFirst {
    const Table* tx;
    const int32_t* cx;
    Regular reg;
    int32_t pairs;
    __m256i pair[2];
};

// Sixteen 16-bit sums (v + 2^(P-1)) >> P saturated to bytes and stored.
inline void store16Bytes(uint8_t* d, __m256i v, __m256i round16, __m128i shift) {
    v = _mm256_sra_epi16(_mm256_add_epi16(v, round16), shift);
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(b));
}

// The end xe of the positions [x0, xe) of the run that sixteen-position
// steps may cover: a step from x reads the bytes up to 2 (x + 15) + off +
// 2 pairs - 1 (an odd last tap reads one byte more, times 0), which must lie
// in the row, so a step may start at most at (sw - off - 2 pairs) / 2 - 15.
// Below x0 + 16 no step fits.
int32_t vectorEnd(const HorizontalFirst& hf, int32_t sw) {
    int32_t xe = hf.reg.x1;
    const int32_t fit = (sw - hf.reg.off - 2 * hf.pairs) / 2 + 1;
    if (xe > fit) xe = fit;
    return xe;
}

// Sixteen horizontal sums of the run from position x of one source row.
inline __m256i pairSums(const HorizontalFirst& hf, const uint8_t* row, int32_t x) {
    const uint8_t* q = row + 2 * static_cast<ptrdiff_t>(x) + hf.reg.off;
    __m256i h = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), hf.pair[0]);
    if (hf.pairs > 1)
        h = _mm256_add_epi16(
            h, _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2)), hf.pair[1]));
    return h;
}

// Destination rows whose source rows no other destination row uses: the
// horizontal sums go straight into the vertical ones, nothing is cached.
void directRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t sw, QXBI_SIZE dstSize,
                const HorizontalFirst& hf, const Table& ty, const int32_t* cy, int32_t P) {
    const Table& tx = *hf.tx;
    const int32_t dw = dstSize.width;
    const int32_t nkx = tx.nk;
    const int32_t nky = ty.nk;
    const int32_t xe = vectorEnd(hf, sw);
    const __m256i round16 = _mm256_set1_epi16(static_cast<int16_t>(P > 0 ? 1 << (P - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(P);
    const uint8_t* rows[kMaxRows];
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const int32_t* iy = ty.idx + static_cast<ptrdiff_t>(y) * nky;
        const int32_t* cyy = cy + static_cast<ptrdiff_t>(y) * nky;
        bool ones = true;
        for (int32_t m = 0; m < nky; ++m) {
            rows[m] = src + static_cast<ptrdiff_t>(iy[m]) * srcStep;
            ones = ones && cyy[m] == 1;
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        auto scalar = [&](int32_t xb, int32_t xc) {
            for (int32_t x = xb; x < xc; ++x) {
                const int32_t* ix = tx.idx + static_cast<ptrdiff_t>(x) * nkx;
                const int32_t* cc = hf.cx + static_cast<ptrdiff_t>(x) * nkx;
                int32_t N = 0;
                for (int32_t m = 0; m < nky; ++m) {
                    int32_t h = 0;
                    for (int32_t k = 0; k < nkx; ++k) h += cc[k] * rows[m][ix[k]];
                    N += cyy[m] * h;
                }
                d[x] = byteOf(N, P);
            }
        };
        auto step = [&](int32_t x) {
            __m256i a = _mm256_setzero_si256();
            if (ones) {
                for (int32_t m = 0; m < nky; ++m) a = _mm256_add_epi16(a, pairSums(hf, rows[m], x));
            } else {
                for (int32_t m = 0; m < nky; ++m)
                    a = _mm256_add_epi16(a, _mm256_mullo_epi16(pairSums(hf, rows[m], x),
                                                               _mm256_set1_epi16(static_cast<int16_t>(cyy[m]))));
            }
            store16Bytes(d + x, a, round16, shift);
        };
        scalar(0, hf.reg.x0);
        for (int32_t x = hf.reg.x0; x + 16 <= xe; x += 16) step(x);
        step(xe - 16);  // ends at xe, overlapping the step before
        scalar(xe, dw);
    }
}

// The horizontal sums of one source row into out; the positions [x0, from)
// of the run are already there (from a wider form), from >= x0.
void filterRowHFrom(const HorizontalFirst& hf, const uint8_t* row, int32_t sw, int16_t* out, int32_t from) {
    const Table& tx = *hf.tx;
    const int32_t nkx = tx.nk;
    const int32_t dw = tx.len;
    auto scalar = [&](int32_t xb, int32_t xe) {
        for (int32_t x = xb; x < xe; ++x) {
            const int32_t* ix = tx.idx + static_cast<ptrdiff_t>(x) * nkx;
            const int32_t* cc = hf.cx + static_cast<ptrdiff_t>(x) * nkx;
            int32_t h = 0;
            for (int32_t k = 0; k < nkx; ++k) h += cc[k] * row[ix[k]];
            out[x] = static_cast<int16_t>(h);
        }
    };
    const int32_t xe = vectorEnd(hf, sw);
    if (xe - hf.reg.x0 < 16) {
        scalar(0, dw);
        return;
    }
    scalar(0, hf.reg.x0);
    int32_t x = from;
    if (hf.pairs == 2) {
        // The common four-tap case without the pair-count test per step.
        const uint8_t* q = row + hf.reg.off;
        for (; x + 16 <= xe; x += 16) {
            const uint8_t* qx = q + 2 * static_cast<ptrdiff_t>(x);
            const __m256i a =
                _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(qx)), hf.pair[0]);
            const __m256i b =
                _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(qx + 2)), hf.pair[1]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_add_epi16(a, b));
        }
    }
    for (; x + 16 <= xe; x += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), pairSums(hf, row, x));
    // The last step ends at xe, overlapping the one before (same values).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + xe - 16), pairSums(hf, row, xe - 16));
    scalar(xe, dw);
}

void filterRowH(const HorizontalFirst& hf, const uint8_t* row, int32_t sw, int16_t* out) {
    filterRowHFrom(hf, row, sw, out, hf.reg.x0);
}

// A wider form's share of the horizontal-first arrangement: the row filter,
// and the first outputs of a destination row from its cached rows (returns
// how many it wrote, from 0 on).
using RowFilterFn = void (*)(const HorizontalFirst& hf, const uint8_t* row, int32_t sw, int16_t* out);
using SumRowsFn = int32_t (*)(const int16_t* const* rows, const int32_t* cyy, int32_t nky, uint8_t* d, int32_t dw,
                              int32_t P);

void horizontalFirstRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t sw,
                         QXBI_SIZE dstSize, const HorizontalFirst& hf, const Table& ty, const int32_t* cy, int32_t P,
                         int32_t slots, int16_t* cache, int32_t cacheStride, RowFilterFn filter, SumRowsFn wideSums) {
    const int32_t dw = dstSize.width;
    const int32_t nky = ty.nk;
    int32_t tags[kMaxRows];
    for (int32_t i = 0; i < slots; ++i) tags[i] = -1;
    const __m256i round16 = _mm256_set1_epi16(static_cast<int16_t>(P > 0 ? 1 << (P - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(P);
    const int16_t* rows[kMaxRows];
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const int32_t* iy = ty.idx + static_cast<ptrdiff_t>(y) * nky;
        const int32_t* cyy = cy + static_cast<ptrdiff_t>(y) * nky;
        for (int32_t m = 0; m < nky; ++m) {
            const int32_t slot = iy[m] % slots;
            int16_t* h = cache + static_cast<ptrdiff_t>(slot) * cacheStride;
            if (tags[slot] != iy[m]) {
                filter(hf, src + static_cast<ptrdiff_t>(iy[m]) * srcStep, sw, h);
                tags[slot] = iy[m];
            }
            rows[m] = h;
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        auto step = [&](int32_t x) {
            __m256i a0 = _mm256_setzero_si256(), a1 = a0;
            for (int32_t m = 0; m < nky; ++m) {
                const __m256i c = _mm256_set1_epi16(static_cast<int16_t>(cyy[m]));
                a0 = _mm256_add_epi16(
                    a0, _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[m] + x)), c));
                a1 = _mm256_add_epi16(
                    a1, _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[m] + x + 16)), c));
            }
            store16Bytes(d + x, a0, round16, shift);
            store16Bytes(d + x + 16, a1, round16, shift);
        };
        // Coefficients 1 3 3 1 (triangle halving): (r0 + r3) + 3 (r1 + r2)
        // by additions, the same 16-bit sums.
        auto step1331 = [&](int32_t x) {
            auto L = [&](int32_t m, int32_t o) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[m] + x + o));
            };
            for (int32_t o = 0; o < 32; o += 16) {
                const __m256i outer = _mm256_add_epi16(L(0, o), L(3, o));
                const __m256i inner = _mm256_add_epi16(L(1, o), L(2, o));
                store16Bytes(d + x + o, _mm256_add_epi16(_mm256_add_epi16(outer, inner), _mm256_slli_epi16(inner, 1)),
                             round16, shift);
            }
        };
        const bool c1331 = nky == 4 && cyy[0] == 1 && cyy[1] == 3 && cyy[2] == 3 && cyy[3] == 1;
        int32_t x = wideSums != nullptr ? wideSums(rows, cyy, nky, d, dw, P) : 0;
        if (c1331)
            for (; x + 32 <= dw; x += 32) step1331(x);
        for (; x + 32 <= dw; x += 32) step(x);
        // The last step ends at the row end, overlapping the one before.
        if (x < dw && dw >= 32) {
            step(dw - 32);
            x = dw;
        }
        for (; x < dw; ++x) {
            int32_t N = 0;
            for (int32_t m = 0; m < nky; ++m) N += cyy[m] * rows[m][x];
            d[x] = byteOf(N, P);
        }
    }
}

// The vertical-first integer arrangement: the vertical sums of a row in
// 16-bit lanes, then the horizontal taps as pairwise multiply-adds where the
// taps are 2x + off + m with common coefficients, else one by one.
void integerRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE srcSize,
                 QXBI_SIZE dstSize, const Table& tx, const int32_t* cx, const Regular& reg, const Table& ty,
                 const int32_t* cy, int32_t P, int16_t* tmp) {
    const int32_t sw = srcSize.width;
    const int32_t dw = dstSize.width;
    const int32_t nkx = tx.nk;
    const int32_t nky = ty.nk;
    const int32_t* cm = cx + static_cast<ptrdiff_t>(dw / 2) * nkx;
    const int32_t pairs = (nkx + 1) / 2;
    const bool pairPath = pairs <= 8 && reg.x1 - reg.x0 >= 8;
    __m256i coef[8];
    if (pairPath)
        for (int32_t j = 0; j < pairs; ++j) {
            const int32_t c0 = cm[2 * j];
            const int32_t c1 = 2 * j + 1 < nkx ? cm[2 * j + 1] : 0;
            coef[j] = _mm256_set1_epi32(
                static_cast<int32_t>((static_cast<uint32_t>(c1) << 16) | (static_cast<uint32_t>(c0) & 0xFFFFu)));
        }
    const __m256i round = _mm256_set1_epi32(P > 0 ? 1 << (P - 1) : 0);
    const __m128i shift = _mm_cvtsi32_si128(P);
    const uint8_t* rows[kMaxRows];
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const int32_t* iy = ty.idx + static_cast<ptrdiff_t>(y) * nky;
        const int32_t* cyy = cy + static_cast<ptrdiff_t>(y) * nky;
        for (int32_t m = 0; m < nky; ++m) rows[m] = src + static_cast<ptrdiff_t>(iy[m]) * srcStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        verticalInt16(rows, cyy, nky, tmp, sw);
        auto scalar = [&](int32_t xb, int32_t xe) {
            for (int32_t xo = xb; xo < xe; ++xo) {
                const int32_t* ix = tx.idx + static_cast<ptrdiff_t>(xo) * nkx;
                const int32_t* cc = cx + static_cast<ptrdiff_t>(xo) * nkx;
                int32_t N = 0;
                for (int32_t m = 0; m < nkx; ++m) N += cc[m] * tmp[ix[m]];
                d[xo] = byteOf(N, P);
            }
        };
        if (!pairPath) {
            scalar(0, dw);
            continue;
        }
        scalar(0, reg.x0);
        int32_t xo = reg.x0;
        for (; xo + 8 <= reg.x1; xo += 8) {
            const int16_t* t = tmp + 2 * xo + reg.off;
            __m256i N = _mm256_setzero_si256();
            for (int32_t j = 0; j < pairs; ++j)
                N = _mm256_add_epi32(
                    N, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 2 * j)), coef[j]));
            store8Bytes(d + xo, _mm256_sra_epi32(_mm256_add_epi32(N, round), shift));
        }
        scalar(xo, dw);
    }
}

// Float arrangement: horizontal taps of eight neighbouring positions side by
// side. A group whose taps all lie within eight consecutive row elements
// (base[g] >= 0, indices relative to it) takes them from one load by a lane
// permutation; other groups (base -1, absolute indices) gather.
void floatRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE srcSize, QXBI_SIZE dstSize,
               const Table& ty, const int32_t* gi, const float* gw, const int32_t* gbase, int32_t nkx, float* tmp,
               float* even, float* odd) {
    const int32_t sw = srcSize.width;
    const int32_t dw = dstSize.width;
    const int32_t nky = ty.nk;
    const int32_t groups = (dw + 7) / 8;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 top = _mm256_set1_ps(255.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const uint8_t* rows[kMaxRows];
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const int32_t* iy = ty.idx + static_cast<ptrdiff_t>(y) * nky;
        const float* wy = ty.w + static_cast<ptrdiff_t>(y) * nky;
        for (int32_t m = 0; m < nky; ++m) rows[m] = src + static_cast<ptrdiff_t>(iy[m]) * srcStep;
        int32_t x = 0;
        if (nky == 2) {
            // Two taps (linear enlarging): the same two products and sums.
            const __m256 w0 = _mm256_set1_ps(wy[0]), w1 = _mm256_set1_ps(wy[1]);
            for (; x + 16 <= sw; x += 16) {
                const __m256 a0 = _mm256_add_ps(_mm256_add_ps(zero, _mm256_mul_ps(load8(rows[0] + x), w0)),
                                                _mm256_mul_ps(load8(rows[1] + x), w1));
                const __m256 a1 = _mm256_add_ps(_mm256_add_ps(zero, _mm256_mul_ps(load8(rows[0] + x + 8), w0)),
                                                _mm256_mul_ps(load8(rows[1] + x + 8), w1));
                _mm256_storeu_ps(tmp + x, a0);
                _mm256_storeu_ps(tmp + x + 8, a1);
            }
        }
        for (; x + 16 <= sw; x += 16) {
            __m256 a0 = zero, a1 = zero;
            for (int32_t m = 0; m < nky; ++m) {
                const __m256 w = _mm256_set1_ps(wy[m]);
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(load8(rows[m] + x), w));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(load8(rows[m] + x + 8), w));
            }
            _mm256_storeu_ps(tmp + x, a0);
            _mm256_storeu_ps(tmp + x + 8, a1);
        }
        for (; x < sw; ++x) {
            float acc = 0.0f;
            for (int32_t m = 0; m < nky; ++m) acc = acc + static_cast<float>(rows[m][x]) * wy[m];
            tmp[x] = acc;
        }
        if (even != nullptr) {
            // The row's even and odd elements apart, for the kStrided groups:
            // per 128-bit half the even (odd) elements of both inputs, then
            // the halves' qwords in order.
            int32_t e = 0;
            for (; e + 16 <= sw; e += 16) {
                const __m256 lo = _mm256_loadu_ps(tmp + e), hi = _mm256_loadu_ps(tmp + e + 8);
                const __m256 ev = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
                const __m256 od = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
                _mm256_storeu_ps(even + e / 2, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ev),
                                                                                      _MM_SHUFFLE(3, 1, 2, 0))));
                _mm256_storeu_ps(odd + e / 2, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(od),
                                                                                     _MM_SHUFFLE(3, 1, 2, 0))));
            }
            qx::filter::splitRowFrom(tmp, e, sw, even, odd);
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        // The eight integer results of group g.
        auto group = [&](int32_t g) __attribute__((always_inline)) {
            const ptrdiff_t base = static_cast<ptrdiff_t>(g) * nkx * 8;
            __m256 acc = zero;
            if (nkx == 2 && gbase[g] >= 0) {
                const __m256 window = _mm256_loadu_ps(tmp + gbase[g]);
                const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gi + base));
                const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gi + base + 8));
                acc = _mm256_add_ps(
                    _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(gw + base), _mm256_permutevar8x32_ps(window, v0))),
                    _mm256_mul_ps(_mm256_loadu_ps(gw + base + 8), _mm256_permutevar8x32_ps(window, v1)));
            } else if (gbase[g] >= 0) {
                const __m256 window = _mm256_loadu_ps(tmp + gbase[g]);
                for (int32_t m = 0; m < nkx; ++m) {
                    const __m256i vi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gi + base + 8 * m));
                    acc = _mm256_add_ps(
                        acc, _mm256_mul_ps(_mm256_loadu_ps(gw + base + 8 * m), _mm256_permutevar8x32_ps(window, vi)));
                }
            } else if (gbase[g] == qx::filter::kStrided) {
                // Lane l of tap m reads column gi[m] + 2 l: eight consecutive
                // elements of the even or odd row.
                for (int32_t m = 0; m < nkx; ++m) {
                    const int32_t c = gi[base + 8 * m];
                    const float* half = (c & 1) != 0 ? odd : even;
                    acc = _mm256_add_ps(
                        acc, _mm256_mul_ps(_mm256_loadu_ps(gw + base + 8 * m), _mm256_loadu_ps(half + (c >> 1))));
                }
            } else {
                for (int32_t m = 0; m < nkx; ++m) {
                    const __m256i vi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gi + base + 8 * m));
                    acc = _mm256_add_ps(
                        acc, _mm256_mul_ps(_mm256_loadu_ps(gw + base + 8 * m), _mm256_i32gather_ps(tmp, vi, 4)));
                }
            }
            // 0 below 0 or NaN (max takes its second operand then), at most
            // 255; then trunc(a + 0.5) from the single-precision sum t =
            // a + 0.5. For a >= 0.5, ulp(a) <= 0.5 divides 0.5, so t is
            // exact unless it enters the next binade [2^k, 2^k + 0.5), where
            // rounding stays within [2^k, 2^k + 0.5]: trunc(t) is right. For
            // a < 0.5 the result is 0, but t may round up to 1 (a just
            // below 0.5): those lanes are masked to 0.
            const __m256 a = _mm256_min_ps(_mm256_max_ps(acc, zero), top);
            const __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(a, half));
            return _mm256_and_si256(r, _mm256_castps_si256(_mm256_cmp_ps(a, half, _CMP_GE_OQ)));
        };
        int32_t g = 0;
        // Four groups per store: 32 bytes. Packing leaves per 128-bit half
        // the dwords of groups 0-3 (low positions | high positions); the
        // permutation puts them in position order.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; 8 * g + 32 <= dw; g += 4) {
            const __m256i a = _mm256_packs_epi32(group(g), group(g + 1));
            const __m256i b = _mm256_packs_epi32(group(g + 2), group(g + 3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8 * g),
                                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
        }
        // Two groups per store: 16 bytes.
        for (; 8 * g + 16 <= dw; g += 2) {
            const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(group(g), group(g + 1)), 0xD8);
            const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w16, w16), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8 * g), _mm256_castsi256_si128(b));
        }
        for (; g < groups; ++g) {
            const __m256i r = group(g);
            if (8 * g + 8 <= dw) {
                store8Bytes(d + 8 * g, r);
            } else {
                uint8_t b[8];
                store8Bytes(b, r);
                std::memcpy(d + 8 * g, b, static_cast<size_t>(dw - 8 * g));
            }
        }
    }
}

// The horizontal-first arrangement's row filter (four taps) and its
// destination sums for the coefficients 1 3 3 1 (triangle halving) with
// AVX-512 BW: 32 positions or 64 outputs per step, the same 16-bit sums; the
// rest of a row, and other coefficients, through the AVX2 steps. The file is
// compiled for AVX2; these functions and their lambdas name AVX-512 F and BW
// in their target attribute.

__attribute__((target("avx512f,avx512bw"))) void filterRowHAvx512(const HorizontalFirst& hf, const uint8_t* row,
                                                                  int32_t sw, int16_t* out) {
    const int32_t xe = vectorEnd(hf, sw);
    int32_t x = hf.reg.x0;
    if (hf.pairs == 2 && xe - hf.reg.x0 >= 16) {
        const __m512i c0 = _mm512_maskz_broadcast_i64x4(0xFF, hf.pair[0]);
        const __m512i c1 = _mm512_maskz_broadcast_i64x4(0xFF, hf.pair[1]);
        const uint8_t* q = row + hf.reg.off;
        for (; x + 32 <= xe; x += 32) {
            const uint8_t* qx = q + 2 * static_cast<ptrdiff_t>(x);
            _mm512_storeu_si512(out + x, _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(qx), c0),
                                                          _mm512_maddubs_epi16(_mm512_loadu_si512(qx + 2), c1)));
        }
    }
    filterRowHFrom(hf, row, sw, out, x);
}

__attribute__((target("avx512f,avx512bw"))) int32_t sumRowsAvx512(const int16_t* const* rows, const int32_t* cyy,
                                                                  int32_t nky, uint8_t* d, int32_t dw, int32_t P) {
    const __m512i round16 = _mm512_set1_epi16(static_cast<int16_t>(P > 0 ? 1 << (P - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(P);
    // Qwords of the packed bytes back in position order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    const bool c1331 = nky == 4 && cyy[0] == 1 && cyy[1] == 3 && cyy[2] == 3 && cyy[3] == 1;
    auto L = [&](int32_t m, int32_t x) __attribute__((target("avx512f,avx512bw"))) {
        return _mm512_loadu_si512(rows[m] + x);
    };
    auto store = [&](int32_t x, __m512i a0, __m512i a1) __attribute__((target("avx512f,avx512bw"))) {
        a0 = _mm512_sra_epi16(_mm512_add_epi16(a0, round16), shift);
        a1 = _mm512_sra_epi16(_mm512_add_epi16(a1, round16), shift);
        _mm512_storeu_si512(d + x, _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(a0, a1)));
    };
    if (!c1331) return 0;
    // (r0 + r3) + 3 (r1 + r2) by additions, the same 16-bit sums.
    auto sum = [&](int32_t x) __attribute__((target("avx512f,avx512bw"))) {
        const __m512i outer = _mm512_add_epi16(L(0, x), L(3, x));
        const __m512i inner = _mm512_add_epi16(L(1, x), L(2, x));
        return _mm512_add_epi16(_mm512_add_epi16(outer, inner), _mm512_slli_epi16(inner, 1));
    };
    int32_t x = 0;
    for (; x + 64 <= dw; x += 64) store(x, sum(x), sum(x + 32));
    return x;
}

// Box shrink by exactly 2 on both axes (source sizes twice the destination
// sizes). The table of such an axis needs no building: with scale 1/2 the
// centre of position i is 2i + 1/2 and its four taps 2i - 1 .. 2i + 2 lie at
// kernel distances 3/4, 1/4, -1/4, -3/4 (exact while 2i + 2 < 2^22), so the
// box weights are 0, 1, 1, 0, normalised to 0, 1/2, 1/2, 0; the outer
// columns sum to 0 and are dropped (the clamped border taps are among them),
// leaving taps 2i and 2i + 1 with weight 1/2 for every position. The base
// form's sums are then exact: (a + b) / 2 per column, (a + b + c + d) / 4 per
// position (multiples of 1/4 up to 255), and its rounding trunc(N / 4 + 1/2)
// is (N + 2) >> 2 for the integer sum N <= 1020 of the four pixels.
constexpr int32_t kBox2MaxLen = 1 << 20;

bool box2Applies(QXBI_SIZE srcSize, QXBI_SIZE dstSize, QXBI_INTERP_TYPE type) {
    return type == 1 && dstSize.width <= kBox2MaxLen && dstSize.height <= kBox2MaxLen &&
           srcSize.width == 2 * dstSize.width && srcSize.height == 2 * dstSize.height;
}

void box2Rows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize) {
    const int32_t dw = dstSize.width;
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    // 32 outputs from source column 2x on: byte pairs summed by the
    // multiply-add with ones (at most 510), the two rows added (at most
    // 1020), rounded and shifted in 16-bit lanes, packed back in order.
    auto step = [&](const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t x) {
        const uint8_t* pa = a + 2 * static_cast<ptrdiff_t>(x);
        const uint8_t* pb = b + 2 * static_cast<ptrdiff_t>(x);
        const __m256i lo =
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa)), ones),
                             _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb)), ones));
        const __m256i hi =
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + 32)), ones),
                             _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + 32)), ones));
        const __m256i l = _mm256_srli_epi16(_mm256_add_epi16(lo, two), 2);
        const __m256i h = _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(l, h), 0xD8));
    };
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* a = src + 2 * static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* b = a + srcStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        int32_t x = 0;
        for (; x + 32 <= dw; x += 32) step(a, b, d, x);
        if (x < dw && dw >= 32) {
            step(a, b, d, dw - 32);  // ends at the row end, overlapping the step before
            x = dw;
        }
        for (; x < dw; ++x) {
            const int32_t n = a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
            d[x] = static_cast<uint8_t>((n + 2) >> 2);
        }
    }
}

// Triangle shrink by exactly 2 on both axes: with scale 1/2 the centre of
// position i is 2i + 1/2 and its six taps 2i - 2 .. 2i + 3 lie at kernel
// distances 5/4, 3/4, 1/4, -1/4, -3/4, -5/4 (exact while 2i + 3 < 2^22),
// so the weights are 0, 1/4, 3/4, 3/4, 1/4, 0 (sum 2, exact), normalised to
// 0, 1/8, 3/8, 3/8, 1/8, 0; the outer columns sum to 0 and are dropped. The
// table is therefore taps clamp(2i - 1 + m), m = 0 .. 3, with weights
// c 2^-3, c = 1, 3, 3, 1, for every position: the exact-integer arrangement
// with p = 3 and coefficient sums 8 on both axes, built here directly.
bool triangleHalvingApplies(QXBI_SIZE srcSize, QXBI_SIZE dstSize, QXBI_INTERP_TYPE type) {
    const bool triangle = type != 1 && type != 4 && type != 8 && type != 16;
    return triangle && dstSize.width <= kBox2MaxLen && dstSize.height <= kBox2MaxLen &&
           srcSize.width == 2 * dstSize.width && srcSize.height == 2 * dstSize.height;
}

// Writes that table over t (the coefficients over the weights); returns them.
int32_t* triangleHalvingTable(Table& t) {
    static constexpr int32_t kC[4] = {1, 3, 3, 1};
    int32_t* c = reinterpret_cast<int32_t*>(t.w);
    const int32_t last = 2 * t.len - 1;
    t.nk = 4;
    for (int32_t i = 0; i < t.len; ++i)
        for (int32_t m = 0; m < 4; ++m) {
            const int32_t j = 2 * i - 1 + m;
            t.idx[4 * static_cast<ptrdiff_t>(i) + m] = j < 0 ? 0 : (j > last ? last : j);
            c[4 * static_cast<ptrdiff_t>(i) + m] = kC[m];
        }
    return c;
}

}  // namespace

namespace qx::filter {

bool resize8uAvx2(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                  QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer, bool wide) {
    if (box2Applies(srcSize, dstSize, type)) {
        if (wide)
            box2RowsAvx512(src, srcStep, dst, dstStep, dstSize);
        else
            box2Rows(src, srcStep, dst, dstStep, dstSize);
        return true;
    }
    void* p[6];
    uint64_t total = 0;
    QXBI_GEO_resize_alloc_mem_32f(p, srcSize, dstSize, buffer, &total);
    const int32_t sw = srcSize.width;
    const int32_t dw = dstSize.width;
    uint8_t* work = static_cast<uint8_t*>(p[5]);
    const uint64_t workBytes = total - static_cast<uint64_t>(work - buffer);

    Table tx{static_cast<int32_t*>(p[0]), static_cast<float*>(p[1]), 0, dw};
    Table ty{static_cast<int32_t*>(p[2]), static_cast<float*>(p[3]), 0, dstSize.height};
    int32_t px = 0, py = 0;
    int64_t sx = 0, sy = 0;
    bool intX = false, intY = false;
    const int32_t* cx = nullptr;
    const int32_t* cy = nullptr;
    if (triangleHalvingApplies(srcSize, dstSize, type)) {
        cx = triangleHalvingTable(tx);
        cy = triangleHalvingTable(ty);
        intX = intY = true;
        px = py = 3;
        sx = sy = 8;
    } else {
        tx.nk = QXBI_GEO_resize_map_table(sw, dw, type, tx.idx, tx.w, static_cast<int32_t*>(p[2]),
                                          static_cast<float*>(p[3]), static_cast<int32_t*>(p[4]));
        ty.nk = QXBI_GEO_resize_map_table(srcSize.height, dstSize.height, type, ty.idx, ty.w, ty.idx, ty.w,
                                          static_cast<int32_t*>(p[4]));
        intX = dyadic(tx, &px, &sx);
        intY = intX && dyadic(ty, &py, &sy);
    }
    if (intX && intY && px == 0 && py == 0 && sx == 1 && sy == 1) {
        // Weights 0 and 1 only, sums 1: one 1 per position.
        if (!oneHot(tx, tx.idx) || !oneHot(ty, ty.idx)) return false;
        static const bool kVbmi = qx::common::cpuHasAvx512Vbmi();
        if (wide && kVbmi &&
            nearestRowsAvx512(src, srcStep, srcSize, dst, dstStep, dstSize, tx.idx, ty.idx, work, workBytes))
            return true;
        nearestRows(src, srcStep, srcSize, dst, dstStep, dstSize, tx.idx, ty.idx);
        return true;
    }
    if (intX && intY && ty.nk <= kMaxRows && 255 * sy <= 32767 && 255 * sy * sx < (int64_t{1} << 24)) {
        if (cx == nullptr) cx = toCoefficients(tx, px);
        if (cy == nullptr) cy = toCoefficients(ty, py);
        const int32_t P = px + py;
        const Regular reg = regularRun(tx.idx, cx, tx.nk, dw);
        const int32_t* cm = cx + static_cast<ptrdiff_t>(dw / 2) * tx.nk;
        // Rows a destination row spans: the cached rows it needs at once.
        int32_t span = 1;
        for (int32_t y = 0; y < dstSize.height; ++y) {
            const int32_t* iy = ty.idx + static_cast<ptrdiff_t>(y) * ty.nk;
            int32_t lo = iy[0], hi = iy[0];
            for (int32_t m = 1; m < ty.nk; ++m) {
                lo = iy[m] < lo ? iy[m] : lo;
                hi = iy[m] > hi ? iy[m] : hi;
            }
            span = hi - lo + 1 > span ? hi - lo + 1 : span;
        }
        bool bytes = tx.nk <= 4 && reg.x1 - reg.x0 >= 16 && 255 * sx * sy + (int64_t{1} << P) <= 32767;
        for (int32_t k = 0; k < tx.nk; ++k) bytes = bytes && cm[k] >= -128 && cm[k] <= 127;
        const int32_t stride = (dw + 16) & ~15;
        bool shared = false;  // some source row serves two destination rows
        for (int32_t y = 1; y < dstSize.height && !shared; ++y) {
            const int32_t* a = ty.idx + static_cast<ptrdiff_t>(y - 1) * ty.nk;
            const int32_t* b = ty.idx + static_cast<ptrdiff_t>(y) * ty.nk;
            for (int32_t m = 0; m < ty.nk && !shared; ++m)
                for (int32_t q = 0; q < ty.nk; ++q) shared = shared || a[m] == b[q];
        }
        if (bytes && (!shared || (span <= kMaxRows && 2 * static_cast<uint64_t>(stride) * span <= workBytes)) &&
            vectorEnd(HorizontalFirst{&tx, cx, reg, (tx.nk + 1) / 2, {}}, sw) - reg.x0 >= 16) {
            HorizontalFirst hf{&tx, cx, reg, (tx.nk + 1) / 2, {}};
            for (int32_t j = 0; j < hf.pairs; ++j) {
                const int32_t c0 = cm[2 * j];
                const int32_t c1 = 2 * j + 1 < tx.nk ? cm[2 * j + 1] : 0;
                hf.pair[j] = _mm256_set1_epi16(
                    static_cast<int16_t>((static_cast<uint32_t>(c1 & 0xFF) << 8) | static_cast<uint32_t>(c0 & 0xFF)));
            }
            if (shared)
                horizontalFirstRows(src, srcStep, dst, dstStep, sw, dstSize, hf, ty, cy, P, span,
                                    reinterpret_cast<int16_t*>(work), stride, wide ? filterRowHAvx512 : filterRowH,
                                    wide ? sumRowsAvx512 : nullptr);
            else
                directRows(src, srcStep, dst, dstStep, sw, dstSize, hf, ty, cy, P);
            return true;
        }
        // The row buffer: 16-bit sums plus slack read by the odd last tap pair.
        const uint64_t tmp16Bytes = 2 * (static_cast<uint64_t>(sw) + 32);
        if (tmp16Bytes <= workBytes) {
            int16_t* tmp = reinterpret_cast<int16_t*>(work);
            std::memset(tmp, 0, tmp16Bytes);
            integerRows(src, srcStep, dst, dstStep, srcSize, dstSize, tx, cx, reg, ty, cy, P, tmp);
            return true;
        }
        return false;
    }
    // Float: the row buffer, the horizontal taps in groups of eight and the
    // window bases.
    const int32_t nkx = tx.nk;
    if (ty.nk > kMaxRows) return false;
    if (wide && resize8uFloatAvx512(src, srcStep, srcSize, dst, dstStep, dstSize, tx.idx, tx.w, nkx, ty.idx, ty.w,
                                    ty.nk, work, workBytes))
        return true;
    TapGroups t;
    if (!groupTaps<8>(sw, dw, tx.idx, tx.w, nkx, work, workBytes, &t)) return false;
    floatRows(src, srcStep, dst, dstStep, srcSize, dstSize, ty, t.gi, t.gw, t.gbase, nkx, t.tmp, t.even, t.odd);
    return true;
}

}  // namespace qx::filter
