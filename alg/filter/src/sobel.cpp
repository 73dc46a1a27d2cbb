// 3x3 Sobel derivatives. The outer ring of the destination is 0; the inner
// pixels follow the fixed evaluation order below (for floats the order is
// part of the result).
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "qxbi_morph.h"

namespace {

template <typename D>
void clearRing(D* dst, int32_t dstStep, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    D* first = dst;
    D* last = dst + static_cast<int64_t>(h - 1) * dstStep;
    for (int32_t x = 0; x < w; ++x) {
        first[x] = D(0);
        last[x] = D(0);
    }
    for (int32_t y = 0; y < h; ++y) {
        D* row = dst + static_cast<int64_t>(y) * dstStep;
        row[0] = D(0);
        row[w - 1] = D(0);
    }
}

// One inner output of a floating image in the fixed order.
template <typename F, bool Hori>
inline F sobelSum(F a0, F a1, F a2, F m0, F m2, F b0, F b1, F b2) {
    if constexpr (Hori)
        return (b1 + b1) + b0 + b2 - a0 - (a1 + a1) - a2;
    else
        return (m2 + m2) + a2 + b2 - a0 - (m0 + m0) - b0;
}

// A floating output v that is not finite although its eight taps are: the
// partial sums (up to four taps' worth) left the range, for taps above a
// quarter of the largest value. The taps are scaled by the power of two 2^-k
// that brings the largest below 1 (exact), summed in the same order and the
// sum scaled back, which is the value the unscaled order gives without the
// overflow (infinite only where the derivative itself leaves the range).
template <typename F, bool Hori>
F sobelRescued(const F* a, const F* m, const F* b, int32_t x, F v) {
    if (std::isfinite(v)) return v;
    const F taps[8] = {a[x - 1], a[x], a[x + 1], m[x - 1], m[x + 1], b[x - 1], b[x], b[x + 1]};
    F big = F(0);
    for (const F t : taps) {
        if (!std::isfinite(t)) return v;
        big = std::fabs(t) > big ? std::fabs(t) : big;
    }
    int k = 0;
    std::frexp(big, &k);
    F c[8];
    for (int i = 0; i < 8; ++i) c[i] = std::ldexp(taps[i], -k);
    return std::ldexp(sobelSum<F, Hori>(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]), k);
}

// SSE2 spans of inner pixels [x, x1) of one row; each returns where it stopped.
// 8u16s: eight outputs per step in 16-bit lanes (the sums stay within
// -1020 .. 1020, and integer sums do not depend on the order).
template <bool Hori>
int32_t sobelSpan8u(const uint8_t* a, const uint8_t* m, const uint8_t* b, int16_t* o, int32_t x, int32_t x1) {
    const __m128i zero = _mm_setzero_si128();
    auto ld = [&](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    for (; x + 8 <= x1; x += 8) {
        __m128i v;
        if constexpr (Hori) {
            const __m128i b1 = ld(b + x);
            const __m128i a1 = ld(a + x);
            const __m128i pos = _mm_add_epi16(_mm_add_epi16(b1, b1), _mm_add_epi16(ld(b + x - 1), ld(b + x + 1)));
            const __m128i neg = _mm_add_epi16(_mm_add_epi16(a1, a1), _mm_add_epi16(ld(a + x - 1), ld(a + x + 1)));
            v = _mm_sub_epi16(pos, neg);
        } else {
            const __m128i m2 = ld(m + x + 1);
            const __m128i m0 = ld(m + x - 1);
            const __m128i pos = _mm_add_epi16(_mm_add_epi16(m2, m2), _mm_add_epi16(ld(a + x + 1), ld(b + x + 1)));
            const __m128i neg = _mm_add_epi16(_mm_add_epi16(m0, m0), _mm_add_epi16(ld(a + x - 1), ld(b + x - 1)));
            v = _mm_sub_epi16(pos, neg);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), v);
    }
    return x;
}

// 32f: four outputs per step, evaluated in exactly the scalar order.
template <bool Hori>
int32_t sobelSpan32f(const float* a, const float* m, const float* b, float* o, int32_t x, int32_t x1) {
    for (; x + 4 <= x1; x += 4) {
        __m128 v;
        if constexpr (Hori) {
            const __m128 b1 = _mm_loadu_ps(b + x), a1 = _mm_loadu_ps(a + x);
            v = _mm_add_ps(_mm_add_ps(b1, b1), _mm_loadu_ps(b + x - 1));
            v = _mm_add_ps(v, _mm_loadu_ps(b + x + 1));
            v = _mm_sub_ps(v, _mm_loadu_ps(a + x - 1));
            v = _mm_sub_ps(v, _mm_add_ps(a1, a1));
            v = _mm_sub_ps(v, _mm_loadu_ps(a + x + 1));
        } else {
            const __m128 m2 = _mm_loadu_ps(m + x + 1), m0 = _mm_loadu_ps(m + x - 1);
            v = _mm_add_ps(_mm_add_ps(m2, m2), _mm_loadu_ps(a + x + 1));
            v = _mm_add_ps(v, _mm_loadu_ps(b + x + 1));
            v = _mm_sub_ps(v, _mm_loadu_ps(a + x - 1));
            v = _mm_sub_ps(v, _mm_add_ps(m0, m0));
            v = _mm_sub_ps(v, _mm_loadu_ps(b + x - 1));
        }
        _mm_storeu_ps(o + x, v);
        // Lanes whose sum left the range (v - v is NaN there) are redone.
        if (_mm_movemask_ps(_mm_cmpunord_ps(_mm_sub_ps(v, v), v)) != 0)
            for (int32_t l = x; l < x + 4; ++l) o[l] = sobelRescued<float, Hori>(a, m, b, l, o[l]);
    }
    return x;
}

// Acc is the type the sum is evaluated in.
template <typename S, typename D, typename Acc, bool Hori>
void sobel(const S* src, int32_t srcStep, D* dst, int32_t dstStep, QXBI_SIZE roi) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    clearRing(dst, dstStep, w, h);
    if (w < 3 || h < 3) return;
    for (int32_t y = 1; y < h - 1; ++y) {
        const S* a = src + static_cast<int64_t>(y - 1) * srcStep;
        const S* m = src + static_cast<int64_t>(y) * srcStep;
        const S* b = src + static_cast<int64_t>(y + 1) * srcStep;
        D* o = dst + static_cast<int64_t>(y) * dstStep;
        int32_t x = 1;
        if constexpr (std::is_same_v<S, uint8_t>)
            x = sobelSpan8u<Hori>(a, m, b, o, 1, w - 1);
        else if constexpr (std::is_same_v<S, float>)
            x = sobelSpan32f<Hori>(a, m, b, o, 1, w - 1);
        for (; x < w - 1; ++x) {
            const Acc a0 = a[x - 1], a1 = a[x], a2 = a[x + 1];
            const Acc m0 = m[x - 1], m2 = m[x + 1];
            const Acc b0 = b[x - 1], b1 = b[x], b2 = b[x + 1];
            Acc v;
            if constexpr (Hori)
                v = (b1 + b1) + b0 + b2 - a0 - (a1 + a1) - a2;
            else
                v = (m2 + m2) + a2 + b2 - a0 - (m0 + m0) - b0;
            if constexpr (std::is_floating_point_v<Acc>) v = sobelRescued<Acc, Hori>(a, m, b, x, v);
            o[x] = static_cast<D>(v);
        }
    }
}

}  // namespace

extern "C" {

void _QXBI_FilterSobelHori_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep,
                                     QXBI_SIZE roi) {
    sobel<uint8_t, int16_t, int32_t, true>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelHori_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi) {
    sobel<float, float, float, true>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelHori_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi) {
    sobel<double, double, double, true>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelVert_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep,
                                     QXBI_SIZE roi) {
    sobel<uint8_t, int16_t, int32_t, false>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelVert_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi) {
    sobel<float, float, float, false>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelVert_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi) {
    sobel<double, double, double, false>(src, srcStep, dst, dstStep, roi);
}

}  // extern "C"
