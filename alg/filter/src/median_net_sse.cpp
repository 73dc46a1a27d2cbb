// Fast 8-bit median filters for the 3x3, 5x5 and 7x7 squares: SSE2 selection
// networks on unsigned bytes (minimum, maximum, whole-register byte shifts,
// unaligned loads and stores), 16 lanes per load of each window row.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "median3x3.h"
#include "median_net.h"
#include "median_sliding.h"
#include "qxbi_median.h"

namespace {

using qx::filter::SquareNet;

constexpr SquareNet kNet5 = qx::filter::buildSquareMedian(5, qx::filter::kPlan5, 3);
constexpr SquareNet kNet7 = qx::filter::buildSquareMedian(7, qx::filter::kPlan7, 4);
static_assert(kNet5.count > 0 && kNet5.count < qx::filter::kMaxIns);
static_assert(kNet7.count > 0 && kNet7.count < qx::filter::kMaxIns);

template <int S>
inline __attribute__((always_inline)) __m128i shiftLanes(__m128i v) {
    if constexpr (S == 0)
        return v;
    else
        return _mm_srli_si128(v, S);
}

template <const SquareNet& N, size_t I>
inline __attribute__((always_inline)) void step(__m128i* w) {
    constexpr qx::filter::Ins kOp = N.ins[I];
    if constexpr (kOp.kind == qx::filter::kInsExchange) {
        const __m128i a = w[kOp.a], b = w[kOp.b];
        w[kOp.a] = _mm_min_epu8(a, b);
        w[kOp.b] = _mm_max_epu8(a, b);
    } else if constexpr (kOp.kind == qx::filter::kInsMinOnly) {
        w[kOp.a] = _mm_min_epu8(w[kOp.a], w[kOp.b]);
    } else if constexpr (kOp.kind == qx::filter::kInsMaxOnly) {
        w[kOp.b] = _mm_max_epu8(w[kOp.a], w[kOp.b]);
    } else {
        w[kOp.a] = shiftLanes<kOp.shift>(w[kOp.b]);
    }
}

template <const SquareNet& N, size_t... I>
inline __attribute__((always_inline)) void runNet(__m128i* w, std::index_sequence<I...>) {
    (step<N, I>(w), ...);
}

template <int K>
constexpr const SquareNet& squareNet() {
    if constexpr (K == 5)
        return kNet5;
    else
        return kNet7;
}

// One block of a K x K square (K = 5 or 7): rows[r] + col is the first of 16
// source bytes of window row r; lane j of the result is the median of source
// columns col + j .. col + j + K - 1, valid for j = 0 .. 16 - K.
template <int K>
inline __attribute__((always_inline)) __m128i squareBlock(const uint8_t* const* rows, int32_t col) {
    constexpr const SquareNet& kNet = squareNet<K>();
    __m128i w[kNet.wires];
    for (int r = 0; r < K; ++r) w[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + col));
    runNet<kNet>(w, std::make_index_sequence<static_cast<size_t>(kNet.count)>{});
    return w[kNet.out];
}

inline int32_t clampRow(int32_t y, int32_t h) { return y < 0 ? 0 : (y >= h ? h - 1 : y); }

template <int K>
void filterSquare(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    constexpr int kHalf = K / 2;
    constexpr int kOut = 16 - 2 * kHalf;  // outputs per 16-byte load
    const int32_t w = roi.width, h = roi.height;
    if (w < 1 || h < 1) return;
    for (int32_t y = 0; y < h; ++y) {
        // Inner columns: the full mask width, rows beyond the region replaced
        // by the edge row (an identity inside the region).
        const uint8_t* rows[K];
        for (int r = 0; r < K; ++r) rows[r] = src + static_cast<intptr_t>(clampRow(y - kHalf + r, h)) * srcStep;
        uint8_t* out = dst + static_cast<intptr_t>(y) * dstStep;
        for (int32_t c = kHalf; c <= w - 1 - kHalf; c += kOut) {
            const int32_t n = std::min<int32_t>(kOut, w - kHalf - c);
            if (c + 16 <= w) {
                // Lanes past n land on columns written later in this row.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), squareBlock<K>(rows, c - kHalf));
            } else {
                // Near the right edge: run the block on a copy padded to 16.
                alignas(16) uint8_t tmp[K][16] = {};
                const uint8_t* trows[K];
                const int32_t len = std::min<int32_t>(16, w - (c - kHalf));
                for (int r = 0; r < K; ++r) {
                    std::memcpy(tmp[r], rows[r] + (c - kHalf), static_cast<size_t>(len));
                    trows[r] = tmp[r];
                }
                alignas(16) uint8_t res[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(res), squareBlock<K>(trows, 0));
                std::memcpy(out + c, res, static_cast<size_t>(n));
            }
        }
    }
    // Outer S columns on each side: the window clipped to the region, by the
    // 8u rule of _QXBI_Median_8u_C1R (a sliding histogram down each column).
    const int32_t left = std::min<int32_t>(kHalf, w);
    qx::filter::slidingMedian8u(src, srcStep, dst, dstStep, roi, QXBI_SIZE{K, K}, 0, left, true, true);
    qx::filter::slidingMedian8u(src, srcStep, dst, dstStep, roi, QXBI_SIZE{K, K}, std::max<int32_t>(left, w - kHalf), w,
                                true, true);
}

// ---------------------------------------------------------------------------
// 3x3 with replicated edges.
inline __m128i med3v(__m128i a, __m128i b, __m128i c) {
    return _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(_mm_max_epu8(a, b), c));
}

// Lane j: median of the replicated window over source columns col + j ..
// col + j + 2 of the three rows; valid for j = 0 .. 13.
inline __m128i block3x3(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2));
    const __m128i l0 = _mm_min_epu8(a, b), h0 = _mm_max_epu8(a, b);
    const __m128i hi = _mm_max_epu8(h0, c), m0 = _mm_min_epu8(h0, c);
    const __m128i lo = _mm_min_epu8(l0, m0), mid = _mm_max_epu8(l0, m0);
    const __m128i maxLo = _mm_max_epu8(_mm_max_epu8(lo, _mm_srli_si128(lo, 1)), _mm_srli_si128(lo, 2));
    const __m128i minHi = _mm_min_epu8(_mm_min_epu8(hi, _mm_srli_si128(hi, 1)), _mm_srli_si128(hi, 2));
    const __m128i medMid = med3v(mid, _mm_srli_si128(mid, 1), _mm_srli_si128(mid, 2));
    return med3v(maxLo, medMid, minHi);
}

}  // namespace

extern "C" {

void _QXBI_FilterMedian3x3_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi) {
    const int32_t w = roi.width, h = roi.height;
    if (w < 1 || h < 1) return;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r0 = src + static_cast<intptr_t>(y > 0 ? y - 1 : 0) * srcStep;
        const uint8_t* r1 = src + static_cast<intptr_t>(y) * srcStep;
        const uint8_t* r2 = src + static_cast<intptr_t>(y + 1 < h ? y + 1 : h - 1) * srcStep;
        uint8_t* out = dst + static_cast<intptr_t>(y) * dstStep;
        // The edge columns: the scalar body.
        qx::filter::median3x3Span(r0, r1, r2, out, 0, 1, w);
        for (int32_t c = 1; c <= w - 2; c += 14) {
            const int32_t n = std::min<int32_t>(14, w - 1 - c);
            if (c + 16 <= w) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), block3x3(r0 + c - 1, r1 + c - 1, r2 + c - 1));
            } else {
                alignas(16) uint8_t t[3][16] = {};
                const int32_t len = std::min<int32_t>(16, w - (c - 1));
                std::memcpy(t[0], r0 + c - 1, static_cast<size_t>(len));
                std::memcpy(t[1], r1 + c - 1, static_cast<size_t>(len));
                std::memcpy(t[2], r2 + c - 1, static_cast<size_t>(len));
                alignas(16) uint8_t res[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(res), block3x3(t[0], t[1], t[2]));
                std::memcpy(out + c, res, static_cast<size_t>(n));
            }
        }
        if (w > 1) qx::filter::median3x3Span(r0, r1, r2, out, w - 1, w, w);
    }
}

void _QXBI_FilterMedian5x5_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi) {
    filterSquare<5>(src, srcStep, dst, dstStep, roi);
}

void _QXBI_FilterMedian7x7_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi) {
    filterSquare<7>(src, srcStep, dst, dstStep, roi);
}

}  // extern "C"
