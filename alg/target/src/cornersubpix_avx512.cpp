// Orientation bins of the edge-line mask, AVX-512 form: the check of
// gradientBins8 (cornersubpix_avx2.cpp) with sixteen lanes, the bin edges
// taken from registers by a two-table permute instead of gathers. The check
// is the same single-precision expression per lane, so it passes for the
// same lanes; the estimate it checks only decides the speed. Compiled for
// AVX-512 by its file name (cmake/QxAlgArea.cmake); called only at the
// AVX-512 level.
#include <immintrin.h>

#include <cstdint>

#include "cornersubpix_edge.h"

namespace qx::target {
namespace {

// Max, min and the reciprocal through their masked forms with every lane
// set: the same instructions, while the unmasked forms' undefined
// pass-through operand trips -Wmaybe-uninitialized in some compilers.
constexpr __mmask16 kAll = 0xFFFF;

// estimateBins4 in sixteen lanes with the 14-bit reciprocal (the estimate
// stays within 0.005 rad of the angle, as the check below assumes of no
// bin but the one it tests).
__m512i estimateBins16(__m512 x, __m512 y) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 ax = _mm512_abs_ps(x);
    const __mmask16 flat = _mm512_cmp_ps_mask(ax, y, _CMP_GE_OQ);
    const __m512 r =
        _mm512_mul_ps(_mm512_maskz_min_ps(kAll, ax, y), _mm512_maskz_rcp14_ps(kAll, _mm512_maskz_max_ps(kAll, ax, y)));
    const __m512 t = _mm512_mul_ps(
        r, _mm512_sub_ps(_mm512_set1_ps(0.9724f), _mm512_mul_ps(_mm512_set1_ps(0.1919f), _mm512_mul_ps(r, r))));
    const __mmask16 xneg = _mm512_cmp_ps_mask(x, zero, _CMP_LT_OQ);
    // flat: x >= 0 -> t, else pi - t; steep: x >= 0 -> pi/2 - t, else pi/2 + t.
    const __m512 base =
        _mm512_mask_blend_ps(flat, _mm512_set1_ps(1.57079633f), _mm512_maskz_mov_ps(xneg, _mm512_set1_ps(3.14159265f)));
    const __mmask16 neg = flat ^ static_cast<__mmask16>(~xneg);
    const __m512 ang = _mm512_add_ps(base, _mm512_mask_sub_ps(t, neg, zero, t));
    const __m512 f = _mm512_mul_ps(ang, _mm512_set1_ps(32.0f / 3.14159265f));
    const __mmask16 ok =
        _mm512_cmp_ps_mask(f, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(f, _mm512_set1_ps(32.0f), _CMP_LT_OQ);
    return _mm512_maskz_cvttps_epi32(ok, f);
}

}  // namespace

void gradientBinsAvx512(const float* gx, const float* gy, const float* mag, int32_t len, int32_t* bin) {
    const BinEdges& edges = binEdges();
    // The edges of bins 0..31 (lower) and 1..32 (upper), two registers each.
    const __m512 cLo0 = _mm512_loadu_ps(edges.cf), cLo1 = _mm512_loadu_ps(edges.cf + 16);
    const __m512 cHi0 = _mm512_loadu_ps(edges.cf + 1), cHi1 = _mm512_loadu_ps(edges.cf + 17);
    const __m512 sLo0 = _mm512_loadu_ps(edges.sf), sLo1 = _mm512_loadu_ps(edges.sf + 16);
    const __m512 sHi0 = _mm512_loadu_ps(edges.sf + 1), sHi1 = _mm512_loadu_ps(edges.sf + 17);
    const __m512 zero = _mm512_setzero_ps(), big = _mm512_set1_ps(1e30f), eps = _mm512_set1_ps(1e-5f);
    const __m512i sign = _mm512_set1_epi32(static_cast<int32_t>(0x80000000u));
    int32_t j = 0;
    for (; j + 16 <= len; j += 16) {
        __m512 x = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(_mm512_loadu_ps(gx + j)), sign));
        __m512 y = _mm512_loadu_ps(gy + j);
        // u = (-gx, gy) into the upper half plane: negated where y < 0, or
        // y == 0 and x < 0 (sign flips, as in the other forms).
        const __mmask16 flip = _mm512_cmp_ps_mask(y, zero, _CMP_LT_OQ) |
                               (_mm512_cmp_ps_mask(y, zero, _CMP_EQ_OQ) & _mm512_cmp_ps_mask(x, zero, _CMP_LT_OQ));
        const __m512i signs = _mm512_maskz_mov_epi32(flip, sign);
        x = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(x), signs));
        y = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(y), signs));
        const __m512i b = estimateBins16(x, y);
        _mm512_storeu_si512(bin + j, b);
        const __m512 l1 = _mm512_add_ps(_mm512_abs_ps(x), y);
        const __m512 margin = _mm512_mul_ps(eps, l1);
        const __m512 cLo = _mm512_permutex2var_ps(cLo0, b, cLo1), sLo = _mm512_permutex2var_ps(sLo0, b, sLo1);
        const __m512 cHi = _mm512_permutex2var_ps(cHi0, b, cHi1), sHi = _mm512_permutex2var_ps(sHi0, b, sHi1);
        const __m512 lo = _mm512_sub_ps(_mm512_mul_ps(cLo, y), _mm512_mul_ps(sLo, x));
        const __m512 hi = _mm512_sub_ps(_mm512_mul_ps(cHi, y), _mm512_mul_ps(sHi, x));
        const __mmask16 ok =
            _mm512_cmp_ps_mask(l1, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(l1, big, _CMP_LT_OQ) &
            _mm512_cmp_ps_mask(lo, margin, _CMP_GT_OQ) &
            _mm512_cmp_ps_mask(hi, _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(margin), sign)),
                               _CMP_LT_OQ);
        // Lanes the check leaves open whose magnitude is not 0.
        const __mmask16 nonzero = _mm512_cmp_ps_mask(_mm512_loadu_ps(mag + j), zero, _CMP_NEQ_UQ);
        for (uint32_t open = static_cast<uint32_t>(static_cast<__mmask16>(~ok) & nonzero); open != 0;
             open &= open - 1) {
            const int32_t l = __builtin_ctz(open);
            bin[j + l] = gradientBin(gx[j + l], gy[j + l], bin[j + l]);
        }
    }
    for (; j < len; ++j) {
        bin[j] = estimateBin(gx[j], gy[j]);
        if (mag[j] != 0.0f) bin[j] = gradientBin(gx[j], gy[j], bin[j]);
    }
}

}  // namespace qx::target
