// Board-detection helpers: rectangle check, stable index sorts, rectangle
// sums, window statistics and similarities, sign templates and corner angle,
// sub-sampling, region maximum, point direction and distance, banded mean.
#include "qxbi_boardcommon.h"
#include "boardcommon_pair.h"
#include "boardcommon_sums.h"
#include "qx_scratch.h"
#include "qx_simd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace {

using qx::common::countOf;
using qx::common::ScratchCarver;
using qx::common::SimdLevel;
using qx::target::kProductSideMax;
using qx::target::lastBytes;
using qx::target::WindowProducts;

inline const uint8_t* rowPtr(const uint8_t* img, int32_t step, int64_t y) { return img + y * step; }

// Stable merge sort of positions 0..n-1 by key: the left element is taken
// unless the key order puts the right one first, so equal keys (and NaN
// comparisons) keep their input order.
template <typename K>
void sortIndex(const K* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch) {
    if (n < 1) return;
    const size_t un = static_cast<size_t>(n);
    // The three arrays (12 n bytes) start on the first 4-byte boundary of
    // the scratch: its size (16 n rounded up) leaves room for the up to 3
    // bytes that boundary may lie past the start.
    const uintptr_t at = reinterpret_cast<uintptr_t>(scratch);
    int32_t* pos = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(scratch) + ((4 - (at & 3)) & 3));
    int32_t* aux = pos + un;
    int32_t* orig = aux + un;
    for (int32_t i = 0; i < n; ++i) {
        pos[i] = i;
        orig[i] = index[i];
    }
    const bool asc = mode == 1;
    auto rightFirst = [keys, asc](int32_t l, int32_t r) { return asc ? keys[l] > keys[r] : keys[r] > keys[l]; };
    int32_t* from = pos;
    int32_t* to = aux;
    for (size_t width = 1; width < un; width *= 2) {
        for (size_t lo = 0; lo < un; lo += 2 * width) {
            const size_t mid = lo + width < un ? lo + width : un;
            const size_t hi = lo + 2 * width < un ? lo + 2 * width : un;
            size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) to[o++] = rightFirst(from[i], from[j]) ? from[j++] : from[i++];
            while (i < mid) to[o++] = from[i++];
            while (j < hi) to[o++] = from[j++];
        }
        int32_t* t = from;
        from = to;
        to = t;
    }
    for (int32_t i = 0; i < n; ++i) index[i] = orig[from[i]];
}

bool windowInside(QXBI_SIZE img, QXBI_POINT pos, QXBI_SIZE win) {
    return QXBI_Commom_check_rect(img, pos, win) == QXB_STS_OK;
}

// True when the integer sums say every pixel but the centre has one value:
// N (Q - c^2) = (S - c)^2 exactly (Cauchy-Schwarz with equality).
bool flatWithoutCentre(int64_t S, int64_t Q, int64_t c, int64_t N) {
    const __int128 lhs = static_cast<__int128>(N) * (Q - c * c);
    const __int128 rhs = static_cast<__int128>(S - c) * (S - c);
    return lhs == rhs;
}

// Sum of the bytes of p[0..n) and of their squares (exact; n < 2^15 keeps
// every 32-bit lane of the squares below 2^15 x 255^2 < 2^31).
void rowSums(const uint8_t* p, int32_t n, uint64_t* sum, uint64_t* squares) {
    const __m128i zero = _mm_setzero_si128();
    __m128i s = zero, q = zero;
    auto add = [&s, &q, zero](__m128i v) {
        s = _mm_add_epi64(s, _mm_sad_epu8(v, zero));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        q = _mm_add_epi32(q, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    };
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c)));
    // A row of 16 or more ends with its last sixteen bytes, those counted
    // already cleared.
    if (c < n && n >= 16) {
        add(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), lastBytes(n - c)));
        c = n;
    }
    alignas(16) uint64_t s2[2];
    alignas(16) uint32_t q4[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s2), s);
    _mm_store_si128(reinterpret_cast<__m128i*>(q4), q);
    uint64_t S = s2[0] + s2[1], Q = uint64_t{q4[0]} + q4[1] + q4[2] + q4[3];
    for (; c < n; ++c) {
        S += p[c];
        Q += static_cast<uint64_t>(p[c]) * p[c];
    }
    *sum = S;
    *squares = Q;
}

// The plain form of the rounding-step blocks (boardcommon_sums.h): sixteen
// pixels at a time in SSE2 words.
int32_t roundingBlocksPlain(const uint8_t* p, int32_t n, int32_t c, int32_t k, uint32_t* qio, uint64_t* sumio) {
    const uint32_t half = uint32_t{1} << (k - 1), low = (uint32_t{1} << k) - 1;
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i vhalf = _mm_set1_epi16(static_cast<int16_t>(half));
    const __m128i vlow = _mm_set1_epi16(static_cast<int16_t>(low));
    const __m128i sk = _mm_cvtsi32_si128(k), sk1 = _mm_cvtsi32_si128(k - 1);
    uint32_t q = *qio;
    while (c < n) {
        uint64_t D = 0, T = 0;
        __m128i steps = zero, bytes = zero;
        int32_t next = c;
        for (int32_t j = 0; j < 64 && next < n; j += 16) {
            __m128i v;
            if (next + 16 <= n) {
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + next));
                next += 16;
            } else {
                v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), lastBytes(n - next));
                next = n;
            }
            bytes = _mm_add_epi64(bytes, _mm_sad_epu8(v, zero));
            __m128i dm[2], tm[2];
            for (int32_t h = 0; h < 2; ++h) {
                const __m128i w = h == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
                const __m128i x = _mm_mullo_epi16(w, w);  // below 2^16: the low words are the squares
                // Steps below 2^15 (k >= 1): signed words.
                const __m128i a = _mm_add_epi16(_mm_srl_epi16(x, sk), _mm_and_si128(_mm_srl_epi16(x, sk1), one));
                steps = _mm_add_epi32(steps, _mm_madd_epi16(a, one));
                dm[h] = _mm_cmpeq_epi16(_mm_and_si128(a, one), one);
                tm[h] = _mm_cmpeq_epi16(_mm_and_si128(x, vlow), vhalf);
            }
            const uint32_t dj = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(dm[0], dm[1])));
            const uint32_t tj = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(tm[0], tm[1])));
            D |= static_cast<uint64_t>(dj) << j;
            T |= static_cast<uint64_t>(tj) << j;
        }
        alignas(16) uint32_t t4[4];
        alignas(16) uint64_t b2[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(t4), steps);
        _mm_store_si128(reinterpret_cast<__m128i*>(b2), bytes);
        const uint64_t sumA = uint64_t{t4[0]} + t4[1] + t4[2] + t4[3];
        if (q + sumA + 64 >= qx::target::kSignificandEnd) break;
        q = qx::target::applyRoundingSteps(q, D, T, sumA);
        *sumio += b2[0] + b2[1];
        c = next;
    }
    *qio = q;
    return c;
}

// Q plus the squares of p[0..n) added one by one in raster order, each sum
// rounded to single precision (nearest, ties to even), for Q holding an
// integer; the sum of the bytes into *rowSum. In the binade [2^e, 2^(e+1))
// of Q >= 2^24 the spacing is u = 2^k, k = e - 23, and Q = u q with the
// 24-bit significand q; the additions run as integer steps on q
// (boardcommon_sums.h), 64 pixels a block while a block cannot leave the
// binade, then pixel by pixel; the pixel that leaves it is added in single
// precision and the next binade taken up. Sums below 2^24 and spacings past
// 2^15 (sums past 2^38) keep the single-precision additions.
float addSquaresRounded(float Q, const uint8_t* p, int32_t n, uint64_t* rowSum) {
    uint64_t S = 0;
    int32_t c = 0;
    const SimdLevel level = qx::common::usableSimdLevel();
    while (c < n) {
        uint32_t bits = 0;
        std::memcpy(&bits, &Q, sizeof bits);
        const int32_t k = static_cast<int32_t>(bits >> 23) - 127 - 23;
        if (Q < 16777216.0f) {
            // Below the first binade with a spacing of 2: one addition.
            S += p[c];
            Q += static_cast<float>(p[c]) * static_cast<float>(p[c]);
            ++c;
            continue;
        }
        if (k > 15) break;
        uint32_t q = (bits & 0x7FFFFFu) | 0x800000u;
        if (level >= SimdLevel::kAvx512)
            c = qx::target::roundingBlocksAvx512(p, n, c, k, &q, &S);
        else if (level >= SimdLevel::kAvx2 && n - c >= 32)
            c = qx::target::roundingBlocksAvx2(p, n, c, k, &q, &S);
        if (n - c >= 16) c = roundingBlocksPlain(p, n, c, k, &q, &S);
        const uint32_t half = uint32_t{1} << (k - 1), low = (uint32_t{1} << k) - 1;
        for (; c < n; ++c) {
            const uint32_t x = static_cast<uint32_t>(p[c]) * p[c];
            const uint32_t a = (x >> k) + ((x >> (k - 1)) & 1u);
            if (q + uint64_t{a} + 1 >= qx::target::kSignificandEnd) break;
            q = (q + a) & ~static_cast<uint32_t>((x & low) == half);
            S += p[c];
        }
        Q = static_cast<float>(static_cast<uint64_t>(q) << k);
        if (c == n) break;
        // The pixel that may leave the binade.
        S += p[c];
        Q += static_cast<float>(p[c]) * static_cast<float>(p[c]);
        ++c;
    }
    for (; c < n; ++c) {
        S += p[c];
        Q += static_cast<float>(p[c]) * static_cast<float>(p[c]);
    }
    *rowSum = S;
    return Q;
}

// addSquaresRounded over the rows r.. of a w x h window (w >= 16) in raster
// order, at the AVX-512 level: the blocks of 64 run on across the row ends
// (roundingWindowAvx512); after a block that may leave the binade, up to 64
// pixels one by one, the pixel that leaves it added in single precision.
// Sums below 2^24 and spacings past 2^15 keep the single-precision additions.
float addSquaresRoundedWindow(float Q, const uint8_t* base, int32_t step, int32_t w, int32_t h, int32_t r,
                              uint64_t* sum) {
    uint64_t S = 0;
    int32_t c = 0;
    auto pixel = [base, step, &r, &c]() -> uint32_t { return rowPtr(base, step, r)[c]; };
    auto advance = [w, &r, &c]() {
        if (++c == w) {
            c = 0;
            ++r;
        }
    };
    while (r < h) {
        uint32_t bits = 0;
        std::memcpy(&bits, &Q, sizeof bits);
        const int32_t k = static_cast<int32_t>(bits >> 23) - 127 - 23;
        if (Q < 16777216.0f || k > 15) {
            const uint32_t v = pixel();
            S += v;
            Q += static_cast<float>(v) * static_cast<float>(v);
            advance();
            continue;
        }
        uint32_t q = (bits & 0x7FFFFFu) | 0x800000u;
        qx::target::roundingWindowAvx512(base, step, w, h, k, &r, &c, &q, &S);
        const uint32_t half = uint32_t{1} << (k - 1), low = (uint32_t{1} << k) - 1;
        bool leaves = false;
        for (int32_t i = 0; i < 64 && r < h; ++i) {
            const uint32_t v = pixel(), x = v * v;
            const uint32_t a = (x >> k) + ((x >> (k - 1)) & 1u);
            if (q + uint64_t{a} + 1 >= qx::target::kSignificandEnd) {
                leaves = true;
                break;
            }
            q = (q + a) & ~static_cast<uint32_t>((x & low) == half);
            S += v;
            advance();
        }
        Q = static_cast<float>(static_cast<uint64_t>(q) << k);
        if (leaves) {
            const uint32_t v = pixel();
            S += v;
            Q += static_cast<float>(v) * static_cast<float>(v);
            advance();
        }
    }
    *sum = S;
    return Q;
}

// The plain form of the window products (boardcommon_sums.h), eight pixels
// a step in SSE2 16-bit words: per row r of b, its words forward against row
// r of a, and turned round against row r of the transposed a (the 90-degree
// sum) and row n - 1 - r of a (the 180-degree sum). A row whose length is
// not a multiple of 8 ends with the eight pixels before its end, their first
// words (counted by the step before) cleared. Every 32-bit lane gathers at
// most 16 steps x 2 products x 65025 per row, below 2^31 over 128 rows.
// Windows below 8 x 8 go pixel by pixel.
void windowProductsPlain(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t n, WindowProducts* out) {
    if (n < 8) {
        int64_t p0 = 0, p90 = 0, p180 = 0;
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c) {
                const int64_t v = rowPtr(a, sa, r)[c];
                p0 += v * rowPtr(b, sb, r)[c];
                p90 += v * rowPtr(b, sb, c)[n - 1 - r];
                p180 += v * rowPtr(b, sb, n - 1 - r)[n - 1 - c];
            }
        *out = WindowProducts{p0, p90, p180};
        return;
    }
    uint8_t at[kProductSideMax * kProductSideMax];
    qx::target::transposeBlock(a, sa, n, at);
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(-1);
    const int32_t tail = n % 8;
    // Words 8 - tail .. 7 kept.
    const __m128i keep =
        _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<int16_t>(7 - tail)));
    auto words = [zero](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    __m128i s0 = zero, s90 = zero, s180 = zero;
    for (int32_t r = 0; r < n; ++r) {
        const uint8_t* br = rowPtr(b, sb, r);
        const uint8_t* ar = rowPtr(a, sa, r);
        const uint8_t* tr = at + r * n;
        const uint8_t* mr = rowPtr(a, sa, n - 1 - r);
        auto step = [&](int32_t i, __m128i m) {
            const __m128i vb = _mm_and_si128(words(br + i), m);
            // The eight words before br + n - i, turned round.
            __m128i vt = _mm_shuffle_epi32(words(br + n - 8 - i), _MM_SHUFFLE(1, 0, 3, 2));
            vt = _mm_shufflelo_epi16(vt, _MM_SHUFFLE(0, 1, 2, 3));
            vt = _mm_and_si128(_mm_shufflehi_epi16(vt, _MM_SHUFFLE(0, 1, 2, 3)), m);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(words(ar + i), vb));
            s90 = _mm_add_epi32(s90, _mm_madd_epi16(words(tr + i), vt));
            s180 = _mm_add_epi32(s180, _mm_madd_epi16(words(mr + i), vt));
        };
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) step(i, all);
        if (tail != 0) step(n - 8, keep);
    }
    auto laneSum = [](__m128i v) {
        alignas(16) int32_t t[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
        return static_cast<int64_t>(t[0]) + t[1] + t[2] + t[3];
    };
    *out = WindowProducts{laneSum(s0), laneSum(s90), laneSum(s180)};
}

// The window products of n x n windows, 2 <= n <= kProductSideMax, in the
// widest form the processor offers (every form gives the same integers).
WindowProducts windowProducts(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t n) {
    WindowProducts p{};
    const SimdLevel level = qx::common::usableSimdLevel();
    if (level >= SimdLevel::kAvx512 && n >= 32)
        qx::target::windowProductsAvx512(a, sa, b, sb, n, &p);
    else if (level >= SimdLevel::kAvx2 && n >= 16)
        qx::target::windowProductsAvx2(a, sa, b, sb, n, &p);
    else
        windowProductsPlain(a, sa, b, sb, n, &p);
    return p;
}

// For a pair of finite, distinct points whose squared length dx^2 + dy^2 is
// not a normal float (differences above about 1.8e19 overflow it, below
// about 1.1e-19 it loses bits as a subnormal or becomes 0, and a difference
// of two finite points may itself overflow): the differences in a unit 2^e
// in which the larger lies in [1, 2), and true. False for every other pair,
// whose plain single-precision formula keeps its bits. The scaling by a
// power of two is exact but for the smaller difference where it falls below
// the normal range, which is beside the larger one's rounding.
bool scaledPairDifference(QXBI_POINT_32F p1, QXBI_POINT_32F p2, float* sx, float* sy, int* e) {
    float dx = p1.x - p2.x, dy = p1.y - p2.y;
    const float s = dx * dx + dy * dy;
    if (std::isfinite(dx) && std::isfinite(dy) && s >= FLT_MIN && s <= FLT_MAX) return false;
    if (!std::isfinite(p1.x) || !std::isfinite(p1.y) || !std::isfinite(p2.x) || !std::isfinite(p2.y)) return false;
    int extra = 0;
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        // Halves of finite floats do not overflow.
        dx = p1.x * 0.5f - p2.x * 0.5f;
        dy = p1.y * 0.5f - p2.y * 0.5f;
        extra = 1;
    }
    const float m = std::max(std::fabs(dx), std::fabs(dy));
    if (m == 0.0f) return false;
    const int k = std::ilogb(m);
    *sx = std::ldexp(dx, -k);
    *sy = std::ldexp(dy, -k);
    *e = k + extra;
    return true;
}

}  // namespace

extern "C" {

QXB_ALG_STATUS QXBI_Commom_check_rect(QXBI_SIZE imageSize, QXBI_POINT pos, QXBI_SIZE rectSize) {
    if (pos.x < 0 || pos.y < 0 || rectSize.width < 0 || rectSize.height < 0) return QXB_STS_ERR;
    if (static_cast<int64_t>(pos.x) + rectSize.width > imageSize.width) return QXB_STS_ERR;
    if (static_cast<int64_t>(pos.y) + rectSize.height > imageSize.height) return QXB_STS_ERR;
    return QXB_STS_OK;
}

void QXBI_Calib_Common_sort_64f(const double* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch) {
    sortIndex(keys, n, index, mode, scratch);
}
void QXBI_Calib_Common_sort_32f(const float* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch) {
    sortIndex(keys, n, index, mode, scratch);
}
void QXBI_Calib_Common_sort_32s(const int32_t* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch) {
    sortIndex(keys, n, index, mode, scratch);
}
void QXBI_Calib_Common_sort_8u(const uint8_t* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch) {
    sortIndex(keys, n, index, mode, scratch);
}

void QXBI_Commom_Sort_BufferSize(uint64_t* bytes, int32_t n) {
    ScratchCarver c;
    c.take<uint8_t>(16, countOf(n));  // n below 2^31: fits
    *bytes = c.bytes();
}

void QXBI_Commom_rect_sum_32s_bufferSize_8u(QXBI_SIZE imageSize, uint64_t* bytes) {
    ScratchCarver c;
    c.take<int32_t>(countOf(imageSize.width), countOf(imageSize.height));  // sides below 2^31: fits
    *bytes = c.bytes();
}

QXB_ALG_STATUS QXBI_Commom_rect_sum_32s(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                                        QXBI_SIZE imageSize, QXBI_SIZE win, void* scratch) {
    const int32_t W = imageSize.width, H = imageSize.height, w = win.width, h = win.height;
    if (w < 1 || h < 1 || w > W || h > H) return QXB_STS_ERR;
    // The plane is u32: a scratch off that boundary is refused.
    if (!qx::common::aligned4(scratch)) return QXB_STS_ERR;
    // Sums wrap modulo 2^32: unsigned arithmetic gives the same bits, defined.
    uint32_t* plane = static_cast<uint32_t*>(scratch);
    const size_t uW = static_cast<size_t>(W);
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* s = src + static_cast<int64_t>(y) * srcStep;
        uint32_t* p = plane + static_cast<size_t>(y) * uW;
        if (w == 1) {
            for (int32_t x = 0; x < W; ++x) p[x] = static_cast<uint32_t>(s[x]);
            continue;
        }
        std::memset(p, 0, uW * sizeof(uint32_t));
        uint32_t sum = 0;
        for (int32_t x = 0; x < w; ++x) sum += static_cast<uint32_t>(s[x]);
        p[0] = sum;
        for (int32_t x = 1; x <= W - w; ++x) {
            sum += static_cast<uint32_t>(s[x + w - 1]) - static_cast<uint32_t>(s[x - 1]);
            p[x] = sum;
        }
    }
    if (h == 1) {
        for (int32_t y = 0; y < H; ++y) {
            int32_t* d = dst + static_cast<int64_t>(y) * dstStep;
            std::memcpy(d, plane + static_cast<size_t>(y) * uW, uW * sizeof(int32_t));
        }
        return QXB_STS_OK;
    }
    for (int32_t y = 0; y < H; ++y) std::memset(dst + static_cast<int64_t>(y) * dstStep, 0, uW * sizeof(int32_t));
    for (int32_t x = 0; x <= W - w; ++x) {
        uint32_t sum = 0;
        for (int32_t y = 0; y < h; ++y) sum += plane[static_cast<size_t>(y) * uW + static_cast<size_t>(x)];
        dst[x] = static_cast<int32_t>(sum);
        for (int32_t y = 1; y <= H - h; ++y) {
            sum += plane[static_cast<size_t>(y + h - 1) * uW + static_cast<size_t>(x)] -
                   plane[static_cast<size_t>(y - 1) * uW + static_cast<size_t>(x)];
            dst[static_cast<int64_t>(y) * dstStep + x] = static_cast<int32_t>(sum);
        }
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_Commom_simil_solor_value(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                             QXBI_SIZE win, float* rot90, float* rot180) {
    if (!windowInside(imageSize, pos, win) || win.width != win.height || win.width < 2) return QXB_STS_ERR;
    const int32_t n = win.width;
    const uint8_t* base = img + static_cast<int64_t>(pos.y) * step + pos.x;
    auto I = [base, step](int32_t r, int32_t c) -> int64_t { return rowPtr(base, step, r)[c]; };
    int64_t S = 0, Q = 0, R90 = 0, R180 = 0;
    if (n <= kProductSideMax) {
        // Integer sums, so any order gives them: the window products of the
        // window with itself (boardcommon_sums.h), S row by row.
        const WindowProducts p = windowProducts(base, step, base, step, n);
        Q = p.p0;
        R90 = p.p90;
        R180 = p.p180;
        for (int32_t r = 0; r < n; ++r) {
            uint64_t rs = 0, rq = 0;
            rowSums(rowPtr(base, step, r), n, &rs, &rq);
            S += static_cast<int64_t>(rs);
        }
    } else {
        for (int32_t r = 0; r < n; ++r) {
            for (int32_t c = 0; c < n; ++c) {
                const int64_t v = I(r, c);
                S += v;
                Q += v * v;
                R90 += v * I(c, n - 1 - r);
                R180 += v * I(n - 1 - r, n - 1 - c);
            }
        }
    }
    const int64_t c0 = I(n / 2, n / 2);
    const int64_t N = static_cast<int64_t>(n) * n - 1;
    const float sc = static_cast<float>(S - c0);
    const float m = sc * sc / static_cast<float>(N);
    const float d = static_cast<float>(Q - c0 * c0) - m;
    if (d == 0.0f || flatWithoutCentre(S, Q, c0, N)) {
        *rot90 = 0;
        *rot180 = 0;
        return QXB_STS_OK;
    }
    const float rec = 1.0f / d;
    *rot90 = (static_cast<float>(R90 - c0 * c0) - m) * rec;
    *rot180 = (static_cast<float>(R180 - c0 * c0) - m) * rec;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_Commom_simil_comp_value(const uint8_t* img1, int32_t step1, QXBI_SIZE size1, QXBI_POINT pos1,
                                            QXBI_SIZE win1, const uint8_t* img2, int32_t step2, QXBI_SIZE size2,
                                            QXBI_POINT pos2, QXBI_SIZE win2, float* v0, float* v90, float* v180,
                                            float meanA, float meanB, float devA, float devB) {
    if (!windowInside(size1, pos1, win1) || !windowInside(size2, pos2, win2)) return QXB_STS_ERR;
    if (win1.width != win1.height || win2.width != win2.height || win1.width != win2.width || win1.width < 2)
        return QXB_STS_ERR;
    if (!std::isfinite(meanA) || !std::isfinite(meanB) || !std::isfinite(devA) || !std::isfinite(devB))
        return QXB_STS_ERR;
    const int32_t n = win1.width;
    const uint8_t* a = img1 + static_cast<int64_t>(pos1.y) * step1 + pos1.x;
    const uint8_t* b = img2 + static_cast<int64_t>(pos2.y) * step2 + pos2.x;
    auto B = [b, step2](int32_t r, int32_t c) -> int64_t { return rowPtr(b, step2, r)[c]; };
    int64_t P0 = 0, P90 = 0, P180 = 0;
    if (n <= kProductSideMax) {
        // Integer sums, so any order gives them (boardcommon_sums.h).
        const WindowProducts p = windowProducts(a, step1, b, step2, n);
        P0 = p.p0;
        P90 = p.p90;
        P180 = p.p180;
    } else {
        for (int32_t r = 0; r < n; ++r) {
            const uint8_t* ar = rowPtr(a, step1, r);
            for (int32_t c = 0; c < n; ++c) {
                const int64_t v = ar[c];
                P0 += v * B(r, c);
                P90 += v * B(c, n - 1 - r);
                P180 += v * B(n - 1 - r, n - 1 - c);
            }
        }
    }
    const int64_t cc = static_cast<int64_t>(rowPtr(a, step1, n / 2)[n / 2]) * B(n / 2, n / 2);
    const float N = static_cast<float>(static_cast<int64_t>(n) * n - 1);
    const float dd = devA * devB;
    if (dd == 0.0f) {
        *v0 = 0;
        *v90 = 0;
        *v180 = 0;
        return QXB_STS_OK;
    }
    const float rec = 1.0f / dd;
    const float mm = N * meanA * meanB;
    const float r0 = (static_cast<float>(P0 - cc) - mm) * rec;
    const float r90 = (static_cast<float>(P90 - cc) - mm) * rec;
    const float r180 = (static_cast<float>(P180 - cc) - mm) * rec;
    // Moments of real windows give finite values; extreme caller moments are
    // refused instead of reported as a correlation.
    if (!std::isfinite(r0) || !std::isfinite(r90) || !std::isfinite(r180)) return QXB_STS_ERR;
    *v0 = r0;
    *v90 = r90;
    *v180 = r180;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_Commom_neigb_img_info(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                          QXBI_SIZE win, float* mean, float* dev) {
    if (!windowInside(imageSize, pos, win)) return QXB_STS_ERR;
    const int64_t N = static_cast<int64_t>(win.width) * win.height - 1;
    if (N < 1) return QXB_STS_ERR;
    const uint8_t* base = img + static_cast<int64_t>(pos.y) * step + pos.x;
    // Q is the single-precision sum of the squares in raster order. While
    // the running total stays at most 2^24, every partial sum is an integer
    // that single precision holds, so each addition is exact and Q equals
    // the integer sum: whole rows are summed as integers (S in any order)
    // until a row would pass 2^24; from that row on Q runs pixel by pixel,
    // in the rounding of single precision (addSquaresRounded).
    int64_t S = 0;
    uint64_t exactQ = 0;
    bool exact = true;
    float Q = 0;
    for (int32_t r = 0; r < win.height; ++r) {
        const uint8_t* row = rowPtr(base, step, r);
        if (exact && win.width < 32768) {
            uint64_t rs = 0, rq = 0;
            rowSums(row, win.width, &rs, &rq);
            if (exactQ + rq <= (uint64_t{1} << 24)) {
                S += static_cast<int64_t>(rs);
                exactQ += rq;
                continue;
            }
        }
        if (exact) {
            Q = static_cast<float>(exactQ);
            exact = false;
            if (win.width >= 16 && qx::common::usableSimdLevel() >= SimdLevel::kAvx512) {
                uint64_t rest = 0;
                Q = addSquaresRoundedWindow(Q, base, step, win.width, win.height, r, &rest);
                S += static_cast<int64_t>(rest);
                break;
            }
        }
        uint64_t rs = 0;
        Q = addSquaresRounded(Q, row, win.width, &rs);
        S += static_cast<int64_t>(rs);
    }
    if (exact) Q = static_cast<float>(exactQ);
    const int64_t c = rowPtr(base, step, win.height / 2)[win.width / 2];
    const float fN = static_cast<float>(N);
    const float m = static_cast<float>(S - c) / fN;
    const float v = (Q - static_cast<float>(c * c)) - fN * m * m;
    if (v < 0) return QXB_STS_ERR;
    *mean = m;
    *dev = std::sqrt(v);
    return QXB_STS_OK;
}

void QXBI_Commom_angle_weight_matrix(int32_t r, float* A, float* B) {
    const int32_t s = 2 * r + 1;
    for (int32_t row = 0; row < s; ++row) {
        for (int32_t col = 0; col < s; ++col) {
            const int32_t dx = col - r, dy = row - r;
            float a = 0, b = 0;
            if ((dx < 0 && dy < 0) || (dx > 0 && dy > 0)) a = -1;
            if ((dx > 0 && dy < 0) || (dx < 0 && dy > 0)) a = 1;
            const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
            if (ax > ay) b = 1;
            if (ay > ax) b = -1;
            A[row * s + col] = a;
            B[row * s + col] = b;
        }
    }
}

QXB_ALG_STATUS QXBI_Commom_point_angle_calculate(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                                 QXBI_SIZE win, const float* A, const float* B, int32_t weightStep,
                                                 float* angle) {
    if (!windowInside(imageSize, pos, win)) return QXB_STS_ERR;
    const uint8_t* base = img + static_cast<int64_t>(pos.y) * step + pos.x;
    float a = 0, b = 0;
    // Unit weights over at most 65793 pixels: the sums are exact integers in
    // any order (boardcommon_sums.h); otherwise in raster order.
    if (qx::common::simdAtLeast(SimdLevel::kAvx2) && static_cast<int64_t>(win.width) * win.height <= 65793 &&
        qx::target::templateSumsAvx2(base, step, win.width, win.height, A, B, weightStep, &a, &b)) {
        *angle = std::atan2(b, a) * 0.5f;
        return QXB_STS_OK;
    }
    for (int32_t r = 0; r < win.height; ++r) {
        const uint8_t* row = rowPtr(base, step, r);
        const float* wa = A + static_cast<int64_t>(r) * weightStep;
        const float* wb = B + static_cast<int64_t>(r) * weightStep;
        for (int32_t c = 0; c < win.width; ++c) {
            a += static_cast<float>(row[c]) * wa[c];
            b += static_cast<float>(row[c]) * wb[c];
        }
    }
    *angle = std::atan2(b, a) * 0.5f;
    return QXB_STS_OK;
}

void QXBI_Commom_sample_img(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
                            int32_t k) {
    const __m128i low8 = _mm_set1_epi16(0xFF), low8of32 = _mm_set1_epi32(0xFF);
    for (int32_t r = 0; r < dstSize.height; ++r) {
        const uint8_t* s = src + static_cast<int64_t>(r) * k * srcStep;
        uint8_t* d = dst + static_cast<int64_t>(r) * dstStep;
        int32_t c = 0;
        // Factors 2 and 4: the first byte of every pair or quad kept by
        // masking and packing, sixteen outputs at a time while one more
        // output follows, so the bytes read stay before s[k (c + 16)], a byte
        // the plain loop reads itself.
        if (k == 2) {
            for (; c + 17 <= dstSize.width; c += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * c));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * c + 16));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c),
                                 _mm_packus_epi16(_mm_and_si128(a, low8), _mm_and_si128(b, low8)));
            }
        } else if (k == 4) {
            for (; c + 17 <= dstSize.width; c += 16) {
                const __m128i* q = reinterpret_cast<const __m128i*>(s + 4 * c);
                const __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(q), low8of32),
                                                  _mm_and_si128(_mm_loadu_si128(q + 1), low8of32));
                const __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(q + 2), low8of32),
                                                  _mm_and_si128(_mm_loadu_si128(q + 3), low8of32));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), _mm_packus_epi16(a, b));
            }
        }
        for (; c < dstSize.width; ++c) d[c] = s[static_cast<int64_t>(c) * k];
    }
}

void QXBI_Commom_find_img_value_max_32s(const int32_t* img, int32_t step, QXBI_SIZE, QXBI_POINT pos, QXBI_SIZE win,
                                        int32_t* maxValue, QXBI_POINT* maxPos) {
    int32_t best = -2147483647;
    QXBI_POINT at{-1, -1};
    for (int32_t y = pos.y; y < pos.y + win.height; ++y) {
        const int32_t* row = img + static_cast<int64_t>(y) * step;
        for (int32_t x = pos.x; x < pos.x + win.width; ++x) {
            if (row[x] > best) {
                best = row[x];
                at = QXBI_POINT{x, y};
            }
        }
    }
    *maxValue = best;
    *maxPos = at;
}

void QXBI_Commom_two_point_v(float out[2], QXBI_POINT_32F p1, QXBI_POINT_32F p2) {
    float dx = 0, dy = 0;
    int e = 0;
    if (!scaledPairDifference(p1, p2, &dx, &dy, &e)) {
        qx::target::pairDirection(out, p1, p2);
        return;
    }
    // The direction does not depend on the unit.
    const float len = std::sqrt(dx * dx + dy * dy);
    out[0] = dx / len;
    out[1] = dy / len;
}

void QXBI_Calib_Common_two_point_dis(float* out, QXBI_POINT_32F p1, QXBI_POINT_32F p2) {
    float dx = 0, dy = 0;
    int e = 0;
    if (!scaledPairDifference(p1, p2, &dx, &dy, &e)) {
        *out = qx::target::pairDistance(p1, p2);
        return;
    }
    // Above FLT_MAX the distance is inf.
    *out = std::ldexp(std::sqrt(dx * dx + dy * dy), e);
}

QXB_ALG_STATUS QXBI_Commom_img_gray_mean_cal(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                             QXBI_SIZE win, int32_t lower, uint8_t upper, uint8_t* mean) {
    if (!windowInside(imageSize, pos, win)) return QXB_STS_ERR;
    const uint8_t lo = static_cast<uint8_t>(lower & 0xFF);
    const uint8_t* base = img + static_cast<int64_t>(pos.y) * step + pos.x;
    uint64_t sum = 0, count = 0;
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo)), vhi = _mm_set1_epi8(static_cast<char>(upper));
    // Sixteen pixels at a time: in range where max(v, lo) and min(v, hi) are
    // v; sums of the kept bytes and of their ones (each 64-bit lane gains at
    // most 8 x 255 a step). A row of 16 or more ends with its last sixteen
    // pixels, those counted already left out.
    __m128i vs = zero, vc = zero;
    auto add = [&vs, &vc, zero, one, vlo, vhi](__m128i v, __m128i keep) {
        const __m128i in = _mm_and_si128(
            keep, _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, vlo), v), _mm_cmpeq_epi8(_mm_min_epu8(v, vhi), v)));
        vs = _mm_add_epi64(vs, _mm_sad_epu8(_mm_and_si128(in, v), zero));
        vc = _mm_add_epi64(vc, _mm_sad_epu8(_mm_and_si128(in, one), zero));
    };
    const __m128i all = _mm_set1_epi8(-1);
    const int32_t tail = win.width % 16;
    const __m128i keepTail = tail == 0 ? all : lastBytes(tail);
    for (int32_t r = 0; r < win.height; ++r) {
        const uint8_t* row = rowPtr(base, step, r);
        int32_t c = 0;
        for (; c + 16 <= win.width; c += 16) add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c)), all);
        if (c == win.width) continue;
        if (win.width >= 16) {
            add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + win.width - 16)), keepTail);
            continue;
        }
        for (; c < win.width; ++c) {
            if (row[c] >= lo && row[c] <= upper) {
                sum += row[c];
                ++count;
            }
        }
    }
    alignas(16) uint64_t ts[2], tc[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(ts), vs);
    _mm_store_si128(reinterpret_cast<__m128i*>(tc), vc);
    sum += ts[0] + ts[1];
    count += tc[0] + tc[1];
    *mean = count == 0 ? 128 : static_cast<uint8_t>(static_cast<double>(sum) / static_cast<double>(count) + 0.5);
    return QXB_STS_OK;
}

}  // extern "C"
