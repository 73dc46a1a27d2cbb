// Edge-line mask of the sub-pixel corner refinement, AVX2 form: the steps of
// the SSE2 form (cornersubpix.cpp) with eight float or four double lanes, the
// same IEEE operations in the same order per element (no fused multiply-add:
// this file enables AVX2 only), so every bit agrees; the ordered sums stay
// sums in element order. Compiled for AVX2 by its file name
// (cmake/QxAlgArea.cmake); called only at AVX level 2.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cornersubpix_edge.h"

namespace qx::target {
namespace {
// The orientation bins of eight gradients: the slot of the ratio
// r = min(|x|, y) / max(|x|, y) among the bin edges of an octant
// (kSlotEdge) from the eighth of [0, 1) it falls in, settled where r lies
// kSlotMargin inside its slot, and the bins of gradients along an axis or
// a diagonal from the table (the argument and the table of the AVX-512
// form, cornersubpix_avx512.cpp). Lanes left open hold some bin in 0..31
// and take gradientBin where it matters.
struct BinCheck8 {
    __m256 split, slotLo, slotHi;
    __m256i axisTable, diagonalTable;

    BinCheck8() {
        alignas(32) float lo8[8], hi8[8];
        for (int32_t c = 0; c < 8; ++c) {
            lo8[c] = kSlotEdge[c] + kSlotMargin;
            hi8[c] = kSlotEdge[c + 1] - kSlotMargin;
        }
        // The edge within eighth k is t_k+1 (none in the last: r > 1 never
        // holds).
        split = _mm256_loadu_ps(kSlotEdge + 1);
        slotLo = _mm256_load_ps(lo8);
        slotHi = _mm256_load_ps(hi8);
        const int32_t* table = edgeBins();
        axisTable = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table));
        diagonalTable = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8));
    }

    // The bins of the gradients (gxv, gyv); *settled: the lanes whose bin is
    // the one of the chain of orientBin.
    __attribute__((always_inline)) __m256i bins(__m256 gxv, __m256 gyv, __m256* settled) const {
        const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
        // u = (-gx, gy) taken into the upper half plane has the sizes
        // |gx|, |gy| and x < 0 where gx and gy are of one sign and neither
        // is 0 (see the AVX-512 form).
        const __m256 ax = _mm256_andnot_ps(sign, gxv), ay = _mm256_andnot_ps(sign, gyv);
        const __m256 flat = _mm256_cmp_ps(ax, ay, _CMP_GE_OQ);
        const __m256 hi = _mm256_max_ps(ax, ay);
        const __m256 r = _mm256_div_ps(_mm256_min_ps(ax, ay), hi);
        // The eighth k of r (clamped to 7: r = 1, NaN), then the slot c:
        // k, plus 1 above the eighth's edge.
        const __m256i k =
            _mm256_min_epu32(_mm256_cvttps_epi32(_mm256_mul_ps(r, _mm256_set1_ps(8.0f))), _mm256_set1_epi32(7));
        const __m256i c =
            _mm256_sub_epi32(k, _mm256_castps_si256(_mm256_cmp_ps(r, _mm256_permutevar8x32_ps(split, k), _CMP_GT_OQ)));
        const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(r, _mm256_permutevar8x32_ps(slotLo, c), _CMP_GT_OQ),
                                            _mm256_cmp_ps(r, _mm256_permutevar8x32_ps(slotHi, c), _CMP_LT_OQ));
        // flat, x >= 0: c; flat, x < 0: 31 - c; steep, x >= 0: 15 - c;
        // steep, x < 0: 16 + c.
        const __m256i xneg = _mm256_xor_si256(_mm256_srai_epi32(_mm256_castps_si256(_mm256_xor_ps(gxv, gyv)), 31),
                                              _mm256_set1_epi32(-1));
        const __m256i flatI = _mm256_castps_si256(flat);
        const __m256i base = _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_set1_epi32(15), xneg),
                                                _mm256_and_si256(xneg, _mm256_set1_epi32(31)), flatI);
        // base - c where flat == xneg, base + c elsewhere: c negated by
        // (c ^ m) - m with m all ones there.
        const __m256i down = _mm256_xor_si256(_mm256_xor_si256(flatI, xneg), _mm256_set1_epi32(-1));
        __m256i chosen = _mm256_add_epi32(base, _mm256_sub_epi32(_mm256_xor_si256(c, down), down));
        __m256 ok = inside;
        // Gradients along an axis or a diagonal: from the table.
        const __m256 gxZero = _mm256_cmp_ps(gxv, zero, _CMP_EQ_OQ);
        const __m256 axis = _mm256_or_ps(gxZero, _mm256_cmp_ps(gyv, zero, _CMP_EQ_OQ));
        const __m256 diagonal = _mm256_cmp_ps(ax, ay, _CMP_EQ_OQ);
        const __m256 finite =
            _mm256_and_ps(_mm256_cmp_ps(hi, zero, _CMP_GT_OQ), _mm256_cmp_ps(hi, _mm256_set1_ps(1e30f), _CMP_LE_OQ));
        const __m256 onEdge = _mm256_andnot_ps(ok, _mm256_and_ps(finite, _mm256_or_ps(axis, diagonal)));
        if (_mm256_movemask_ps(onEdge) != 0) {
            const __m256i sx = _mm256_srli_epi32(_mm256_castps_si256(gxv), 31);
            const __m256i sy = _mm256_srli_epi32(_mm256_castps_si256(gyv), 31);
            const __m256i key = _mm256_or_si256(_mm256_slli_epi32(sx, 1), sy);
            // Axis entries 4 z + 2 sx + sy, diagonal entries 8 + 2 sx + sy.
            const __m256i axisKey =
                _mm256_or_si256(key, _mm256_and_si256(_mm256_castps_si256(gxZero), _mm256_set1_epi32(4)));
            const __m256i fromTable =
                _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(diagonalTable, key),
                                   _mm256_permutevar8x32_epi32(axisTable, axisKey), _mm256_castps_si256(axis));
            chosen = _mm256_blendv_epi8(chosen, fromTable, _mm256_castps_si256(onEdge));
            ok = _mm256_or_ps(ok, onEdge);
        }
        *settled = ok;
        return chosen;
    }
};
// Lane l of the eight lanes from kOneLane + 7 - l all ones, the others 0.
constexpr int32_t kOneLane[15] = {0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0};

// Magnitudes, orientation bins and the histogram of elements [0, np) in
// one pass. The histogram is formed as four chains of additions instead of
// one: register q = 0..3 holds bins q, q + 4, ..., q + 28 (lane b / 4), so
// that neighbouring bins, over which the weight of an edge spreads, fall on
// different chains. Per block of 64 elements a bit set marks the elements of
// each register (those of magnitude 0 left out: +0 leaves a bin as it is,
// see the SSE2 form); the four chains then take their elements a step at a
// time, each in element order, adding the weight to the lane of its bin and
// +0 to the other lanes (the sums start at +0 and never turn -0, so +0
// leaves them as they are). A chain whose elements are spent adds +0 until
// the others are done. Each bin takes its additions in element order: the
// sums of addToBins.
void histogramPass8(const SubpixBlocks& k, int32_t np, float h[32]) {
    const BinCheck8 check;
    const __m256 zero = _mm256_setzero_ps();
    __m256 acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    // The block's weights and the offsets 7 - b / 4 of their lanes into
    // kOneLane; entry 64: weight +0 for a chain whose elements are spent.
    alignas(32) float m[72];
    alignas(32) int32_t lane[72];
    alignas(32) int32_t bin[8];
    m[64] = 0.0f;
    lane[64] = 0;
    for (int32_t base = 0; base < np; base += 64) {
        const int32_t len = std::min(64, np - base);
        uint64_t sel0 = 0, sel1 = 0, sel2 = 0, sel3 = 0;
        int32_t j = 0;
        for (; j + 8 <= len; j += 8) {
            const int32_t i = base + j;
            const __m256 gx = _mm256_loadu_ps(k.gx + i), gy = _mm256_loadu_ps(k.gy + i);
            const __m256 mv = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)));
            _mm256_storeu_ps(k.mag + i, mv);
            _mm256_store_ps(m + j, mv);
            __m256 settled;
            __m256i b = check.bins(gx, gy, &settled);
            const int32_t nonzero = _mm256_movemask_ps(_mm256_cmp_ps(mv, zero, _CMP_NEQ_UQ));
            const int32_t open = ~_mm256_movemask_ps(settled) & nonzero;
            if (open != 0) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(bin), b);
                for (int32_t o = open; o != 0; o &= o - 1) {
                    const int32_t l = __builtin_ctz(static_cast<unsigned>(o));
                    bin[l] = gradientBin(k.gx[i + l], k.gy[i + l], bin[l]);
                }
                b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bin));
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(lane + j),
                               _mm256_sub_epi32(_mm256_set1_epi32(7), _mm256_srli_epi32(b, 2)));
            // Bits 1 and 0 of the bins as lane signs: the chain of each lane.
            const int32_t b1 = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(b, 30)));
            const int32_t b0 = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(b, 31)));
            sel0 |= static_cast<uint64_t>(nonzero & ~b1 & ~b0) << j;
            sel1 |= static_cast<uint64_t>(nonzero & ~b1 & b0) << j;
            sel2 |= static_cast<uint64_t>(nonzero & b1 & ~b0) << j;
            sel3 |= static_cast<uint64_t>(nonzero & b1 & b0) << j;
        }
        for (; j < len; ++j) {
            const int32_t i = base + j;
            const float mag = std::sqrt(k.gx[i] * k.gx[i] + k.gy[i] * k.gy[i]);
            k.mag[i] = mag;
            m[j] = mag;
            if (mag == 0.0f) continue;
            const int32_t b = gradientBin(k.gx[i], k.gy[i], estimateBin(k.gx[i], k.gy[i]));
            lane[j] = 7 - b / 4;
            const uint64_t bit = uint64_t{1} << j;
            sel0 |= (b & 3) == 0 ? bit : 0;
            sel1 |= (b & 3) == 1 ? bit : 0;
            sel2 |= (b & 3) == 2 ? bit : 0;
            sel3 |= (b & 3) == 3 ? bit : 0;
        }
        uint64_t s0 = sel0, s1 = sel1, s2 = sel2, s3 = sel3;
        // One step of chain q: its next element j, or the +0 entry.
        auto step = [&](__m256& acc, int32_t j) {
            acc =
                _mm256_add_ps(acc, _mm256_and_ps(_mm256_broadcast_ss(m + j),
                                                 _mm256_loadu_ps(reinterpret_cast<const float*>(kOneLane + lane[j]))));
        };
        while (s0 != 0 && s1 != 0 && s2 != 0 && s3 != 0) {
            step(acc0, __builtin_ctzll(s0));
            step(acc1, __builtin_ctzll(s1));
            step(acc2, __builtin_ctzll(s2));
            step(acc3, __builtin_ctzll(s3));
            s0 &= s0 - 1;
            s1 &= s1 - 1;
            s2 &= s2 - 1;
            s3 &= s3 - 1;
        }
        while ((s0 | s1 | s2 | s3) != 0) {
            step(acc0, s0 != 0 ? __builtin_ctzll(s0) : 64);
            step(acc1, s1 != 0 ? __builtin_ctzll(s1) : 64);
            step(acc2, s2 != 0 ? __builtin_ctzll(s2) : 64);
            step(acc3, s3 != 0 ? __builtin_ctzll(s3) : 64);
            s0 &= s0 - 1;
            s1 &= s1 - 1;
            s2 &= s2 - 1;
            s3 &= s3 - 1;
        }
    }
    alignas(32) float r[4][8];
    _mm256_store_ps(r[0], acc0);
    _mm256_store_ps(r[1], acc1);
    _mm256_store_ps(r[2], acc2);
    _mm256_store_ps(r[3], acc3);
    for (int32_t b = 0; b < 32; ++b) h[b] = r[b & 3][b >> 2];
}

// The edge-line mask; sums: the ordered sums for tests, or null.
void edgeMaskWide(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, EdgeMaskSums* sums) {
    const int32_t np = pw * ph;
    float h[32];
    histogramPass8(k, np, h);
    if (sums != nullptr) std::memcpy(sums->hist, h, sizeof h);
    float e1[2], e2[2];
    if (edgeDirections(h, e1, e2) == 0) {
        std::memset(k.mask, 1, static_cast<size_t>(np));
        return;
    }
    // Unit gradients (0 where the magnitude is 0) and structure tensors in
    // element order, the terms of each block of 64 formed first (+0 for a
    // pixel left out, see the SSE2 form).
    float a1 = 0, b1 = 0, c1 = 0, a2 = 0, b2 = 0, c2 = 0;
    {
        alignas(32) float t[6][64];
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)), quarter = _mm256_set1_ps(0.25f),
                     floor = _mm256_set1_ps(0.0001f);
        const __m256 e10 = _mm256_set1_ps(e1[0]), e11 = _mm256_set1_ps(e1[1]), e20 = _mm256_set1_ps(e2[0]),
                     e21 = _mm256_set1_ps(e2[1]);
        for (int32_t base = 0; base < np; base += 64) {
            const int32_t len = std::min(64, np - base);
            const float* gxb = k.gx + base;
            const float* gyb = k.gy + base;
            const float* uxb = k.ux + base;
            const float* uyb = k.uy + base;
            const float* mb = k.mag + base;
            uint64_t sel1 = 0, sel2 = 0;
            int32_t j = 0;
            for (; j + 8 <= len; j += 8) {
                const __m256 gx = _mm256_loadu_ps(gxb + j), gy = _mm256_loadu_ps(gyb + j);
                const __m256 m = _mm256_loadu_ps(mb + j);
                const __m256 pos = _mm256_cmp_ps(m, _mm256_setzero_ps(), _CMP_GT_OQ);
                const __m256 ux = _mm256_and_ps(pos, _mm256_div_ps(gx, m)),
                             uy = _mm256_and_ps(pos, _mm256_div_ps(gy, m));
                _mm256_storeu_ps(k.ux + base + j, ux);
                _mm256_storeu_ps(k.uy + base + j, uy);
                const __m256 valid = _mm256_cmp_ps(m, floor, _CMP_GT_OQ);
                const __m256 d1 = _mm256_and_ps(absMask, _mm256_add_ps(_mm256_mul_ps(ux, e10), _mm256_mul_ps(uy, e11)));
                const __m256 d2 = _mm256_and_ps(absMask, _mm256_add_ps(_mm256_mul_ps(ux, e20), _mm256_mul_ps(uy, e21)));
                const __m256 s1 = _mm256_and_ps(valid, _mm256_cmp_ps(d1, quarter, _CMP_LT_OQ));
                const __m256 s2 = _mm256_and_ps(valid, _mm256_cmp_ps(d2, quarter, _CMP_LT_OQ));
                const __m256 gxx = _mm256_mul_ps(gx, gx), gxy = _mm256_mul_ps(gx, gy), gyy = _mm256_mul_ps(gy, gy);
                sel1 |= static_cast<uint64_t>(_mm256_movemask_ps(s1)) << j;
                sel2 |= static_cast<uint64_t>(_mm256_movemask_ps(s2)) << j;
                _mm256_store_ps(t[0] + j, _mm256_and_ps(s1, gxx));
                _mm256_store_ps(t[1] + j, _mm256_and_ps(s1, gxy));
                _mm256_store_ps(t[2] + j, _mm256_and_ps(s1, gyy));
                _mm256_store_ps(t[3] + j, _mm256_and_ps(s2, gxx));
                _mm256_store_ps(t[4] + j, _mm256_and_ps(s2, gxy));
                _mm256_store_ps(t[5] + j, _mm256_and_ps(s2, gyy));
            }
            unitGradientsTail(k, base + j, base + len);
            tensorTermsTail(j, len, mb, gxb, gyb, uxb, uyb, e1, e2, t, &sel1, &sel2);
            addSelected6(sel1, sel2, t, a1, b1, c1, a2, b2, c2);
        }
    }
    if (sums != nullptr) {
        const float s[6] = {a1, b1, c1, a2, b2, c2};
        std::memcpy(sums->tensor, s, sizeof s);
    }
    float f1[2], f2[2];
    smallEigenvector(a1, b1, c1, f1);
    smallEigenvector(a2, b2, c2, f2);
    const float rc = std::fmax(3.0f, static_cast<float>(ph) / 10.0f);
    clearMaskFrame(k.mask, pw, ph);
    const float cx = static_cast<float>(ww + 1), cy = static_cast<float>(ww + 1);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)), quarter = _mm256_set1_ps(0.25f);
    const __m256 f10 = _mm256_set1_ps(f1[0]), f11 = _mm256_set1_ps(f1[1]), f20 = _mm256_set1_ps(f2[0]),
                 f21 = _mm256_set1_ps(f2[1]), vrc = _mm256_set1_ps(rc), vcx = _mm256_set1_ps(cx);
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int32_t y = 2; y <= 2 * ww; ++y) {
        const float dy = static_cast<float>(y) - cy;
        const __m256 vdy = _mm256_set1_ps(dy);
        // Eight pixels from x; a row whose band is not a multiple of eight
        // ends with the eight pixels before its end, which recomputes the
        // same bytes for the pixels it overlaps.
        auto eight = [&](int32_t x) __attribute__((always_inline)) {
            const int32_t i = y * pw + x;
            const __m256 dx = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), steps)), vcx);
            const __m256 d1 = _mm256_and_ps(absMask, _mm256_sub_ps(_mm256_mul_ps(dx, f11), _mm256_mul_ps(vdy, f10)));
            const __m256 d2 = _mm256_and_ps(absMask, _mm256_sub_ps(_mm256_mul_ps(dx, f21), _mm256_mul_ps(vdy, f20)));
            const __m256 line = _mm256_or_ps(_mm256_cmp_ps(d1, vrc, _CMP_LT_OQ), _mm256_cmp_ps(d2, vrc, _CMP_LT_OQ));
            const __m256 ux = _mm256_loadu_ps(k.ux + i), uy = _mm256_loadu_ps(k.uy + i);
            const __m256 o1 =
                _mm256_cmp_ps(_mm256_and_ps(absMask, _mm256_add_ps(_mm256_mul_ps(ux, f10), _mm256_mul_ps(uy, f11))),
                              quarter, _CMP_LT_OQ);
            const __m256 o2 =
                _mm256_cmp_ps(_mm256_and_ps(absMask, _mm256_add_ps(_mm256_mul_ps(ux, f20), _mm256_mul_ps(uy, f21))),
                              quarter, _CMP_LT_OQ);
            const __m256 on = _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(k.mag + i), _mm256_setzero_ps(), _CMP_GT_OQ),
                                            _mm256_or_ps(o1, o2));
            const __m256i outside = _mm256_cmpeq_epi32(
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k.radial + i))),
                _mm256_setzero_si256());
            const __m256i keep =
                _mm256_castps_si256(_mm256_and_ps(_mm256_and_ps(line, on), _mm256_castsi256_ps(outside)));
            // The eight lane masks packed to bytes in lane order, 0 or 1.
            const __m128i w16 = _mm_packs_epi32(_mm256_castsi256_si128(keep), _mm256_extracti128_si256(keep, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(k.mask + i),
                             _mm_and_si128(_mm_packs_epi16(w16, w16), _mm_set1_epi8(1)));
        };
        int32_t x = 2;
        for (; x + 8 <= 2 * ww + 1; x += 8) eight(x);
        if (x <= 2 * ww && 2 * ww + 1 - 8 >= 2) {
            eight(2 * ww + 1 - 8);
            x = 2 * ww + 1;
        }
        for (; x <= 2 * ww; ++x)
            k.mask[y * pw + x] = edgeLineByte(k, y * pw + x, static_cast<float>(x) - cx, dy, f1, f2, rc);
    }
}

}  // namespace

void edgeMaskAvx2(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww) { edgeMaskWide(k, pw, ph, ww, nullptr); }

void edgeMaskSumsAvx2(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, EdgeMaskSums* sums) {
    edgeMaskWide(k, pw, ph, ww, sums);
}

}  // namespace qx::target
