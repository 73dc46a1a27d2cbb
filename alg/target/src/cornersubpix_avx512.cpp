// Orientation bins of the edge-line mask, AVX-512 form: the check of
// gradientBins8 (cornersubpix_avx2.cpp) with sixteen lanes, the bin edges
// taken from registers by a two-table permute instead of gathers. The check
// is the same single-precision expression per lane, so it passes for the
// same lanes; the estimate it checks only decides the speed. Compiled for
// AVX-512 by its file name (cmake/QxAlgArea.cmake); called only at the
// AVX-512 level.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "cornersubpix_edge.h"

namespace qx::target {
namespace {

// Max, min, the reciprocal, shifts and permutes through their masked forms with every lane
// set: the same instructions, while the unmasked forms' undefined
// pass-through operand trips -Wmaybe-uninitialized in some compilers.
constexpr __mmask16 kAll = 0xFFFF;

// estimateBins4 in sixteen lanes with the 14-bit reciprocal (the estimate
// stays within 0.005 rad of the angle; the check decides the bin).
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
    // Clamped to the bins (an angle just below pi may be estimated at 32 or
    // more: bin 31 is the one to check then); 0 where f is not a number.
    const __mmask16 ok = _mm512_cmp_ps_mask(f, zero, _CMP_GE_OQ);
    return _mm512_maskz_cvttps_epi32(ok, _mm512_maskz_min_ps(kAll, f, _mm512_set1_ps(31.0f)));
}

// The bins of gradients on a bin edge that no check settles, whose bin the
// chain gives from an atan2 that depends on the signs alone:
// - one component exactly 0 (+0 or -0) and the other not: atan2 of an
//   exact zero is +-0, +-pi/2 or +-pi whatever the other component's size;
//   entry 4 z + 2 sx + sy (z: gx is the zero one);
// - both components of one size (|gx| = |gy|, often the rounding residue of
//   a flat patch): the ratio is exactly +-1 and atan2 gives +-pi/4 or
//   +-3pi/4 whatever the size; entry 8 + 2 sx + sy;
// sx, sy the sign bits of gx and gy. Made once from unit gradients; the
// bins test checks the entries against the chain at many sizes.
const int32_t* edgeBins() {
    static const std::array<int32_t, 16> kBins = [] {
        std::array<int32_t, 16> t{};
        for (int32_t key = 0; key < 12; ++key) {
            const float sx = (key & 2) ? -1.0f : 1.0f, sy = (key & 1) ? -1.0f : 1.0f;
            const bool axis = key < 8, xZero = (key & 4) != 0;
            const float gx = axis && xZero ? sx * 0.0f : sx, gy = axis && !xZero ? sy * 0.0f : sy;
            t[static_cast<size_t>(key)] = gradientBin(gx, gy, estimateBin(gx, gy));
        }
        return t;
    }();
    return kBins.data();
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
    const __m512i sign = _mm512_set1_epi32(static_cast<int32_t>(0x80000000u)), one = _mm512_set1_epi32(1);
    const __m512i edgeTable = _mm512_loadu_si512(edgeBins());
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
        const __m512 l1 = _mm512_add_ps(_mm512_abs_ps(x), y);
        const __m512 margin = _mm512_mul_ps(eps, l1);
        // The check of bin c: lo = c_c y - s_c x > m and hi = c_c+1 y -
        // s_c+1 x < -m, for the estimate b and, where it fails, its
        // neighbours b - 1 and b + 1 (the bins gradientBin tries). The
        // bins are disjoint, so at most one passes, and a pass gives the
        // bin of the chain whichever candidate it was.
        const __m512 negMargin = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(margin), sign));
        const __mmask16 finite = _mm512_cmp_ps_mask(l1, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(l1, big, _CMP_LT_OQ);
        auto edgeTerm = [&](__m512 c0, __m512 c1, __m512 s0, __m512 s1, __m512i idx) {
            return _mm512_sub_ps(_mm512_mul_ps(_mm512_permutex2var_ps(c0, idx, c1), y),
                                 _mm512_mul_ps(_mm512_permutex2var_ps(s0, idx, s1), x));
        };
        const __m512i bm1 = _mm512_sub_epi32(b, one), bp1 = _mm512_add_epi32(b, one);
        const __m512 eB = edgeTerm(cLo0, cLo1, sLo0, sLo1, b);   // edge b
        const __m512 eB1 = edgeTerm(cHi0, cHi1, sHi0, sHi1, b);  // edge b + 1
        const __mmask16 gtB = _mm512_cmp_ps_mask(eB, margin, _CMP_GT_OQ);
        const __mmask16 ltB = _mm512_cmp_ps_mask(eB, negMargin, _CMP_LT_OQ);
        const __mmask16 gtB1 = _mm512_cmp_ps_mask(eB1, margin, _CMP_GT_OQ);
        const __mmask16 ltB1 = _mm512_cmp_ps_mask(eB1, negMargin, _CMP_LT_OQ);
        __mmask16 ok = finite & gtB & ltB1;
        // b - 1 where b >= 1 (edges b - 1 and b), b + 1 where b <= 30
        // (edges b + 1 and b + 2).
        const __mmask16 down = finite & ~ok & _mm512_cmpgt_epi32_mask(b, _mm512_setzero_si512()) & ltB;
        const __mmask16 up = finite & ~ok & _mm512_cmplt_epi32_mask(b, _mm512_set1_epi32(31)) & gtB1;
        __m512i chosen = b;
        if (down != 0) {
            const __m512 eBm1 = edgeTerm(cLo0, cLo1, sLo0, sLo1, bm1);
            const __mmask16 pass = down & _mm512_cmp_ps_mask(eBm1, margin, _CMP_GT_OQ);
            chosen = _mm512_mask_mov_epi32(chosen, pass, bm1);
            ok |= pass;
        }
        if (up != 0) {
            const __m512 eB2 = edgeTerm(cHi0, cHi1, sHi0, sHi1, bp1);
            const __mmask16 pass = up & _mm512_cmp_ps_mask(eB2, negMargin, _CMP_LT_OQ);
            chosen = _mm512_mask_mov_epi32(chosen, pass, bp1);
            ok |= pass;
        }
        // Gradients along an axis or a diagonal: from the table.
        const __m512 gxv = _mm512_loadu_ps(gx + j), gyv = _mm512_loadu_ps(gy + j);
        const __mmask16 gxZero = _mm512_cmp_ps_mask(gxv, zero, _CMP_EQ_OQ);
        const __mmask16 axis = gxZero | _mm512_cmp_ps_mask(gyv, zero, _CMP_EQ_OQ);
        const __mmask16 diagonal = _mm512_cmp_ps_mask(_mm512_abs_ps(gxv), _mm512_abs_ps(gyv), _CMP_EQ_OQ);
        const __mmask16 onEdge = finite & ~ok & (axis | diagonal);
        if (onEdge != 0) {
            const __m512i sx = _mm512_maskz_srli_epi32(kAll, _mm512_castps_si512(gxv), 31);
            const __m512i sy = _mm512_maskz_srli_epi32(kAll, _mm512_castps_si512(gyv), 31);
            // 4 z on the axes, 8 on the diagonals (finite: not both 0).
            const __m512i group = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(gxZero, _mm512_set1_epi32(4)),
                                                        static_cast<__mmask16>(~axis), _mm512_set1_epi32(8));
            const __m512i key = _mm512_or_si512(_mm512_or_si512(_mm512_maskz_slli_epi32(kAll, sx, 1), sy), group);
            chosen = _mm512_mask_mov_epi32(chosen, onEdge, _mm512_maskz_permutexvar_epi32(kAll, key, edgeTable));
            ok |= onEdge;
        }
        _mm512_storeu_si512(bin + j, chosen);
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

void addToBinsAvx512(float h[32], const int32_t* bin, const float* m, int32_t n) {
    // The 32 bins in two registers; each element adds m[j] to the lane of
    // its bin and leaves the other lanes as they are (a masked add), in
    // element order: the same additions per bin without a branch.
    __m512 lo = _mm512_loadu_ps(h), hi = _mm512_loadu_ps(h + 16);
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t bit = 1u << bin[j];
        const __m512 v = _mm512_set1_ps(m[j]);
        lo = _mm512_mask_add_ps(lo, static_cast<__mmask16>(bit), lo, v);
        hi = _mm512_mask_add_ps(hi, static_cast<__mmask16>(bit >> 16), hi, v);
    }
    _mm512_storeu_ps(h, lo);
    _mm512_storeu_ps(h + 16, hi);
}

}  // namespace qx::target
