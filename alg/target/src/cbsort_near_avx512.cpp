// The pair tests of the checkerboard neighbour search for one centre,
// sixteen candidates at a time: nearKeysPlain (cbsort_near.h) with the same
// single-precision operations per candidate in the same order, so the same
// distances, tests and keys. The slot takes the test of neighbourSlot in
// double lanes where it is settled clearly, and neighbourSlot itself for the
// other lanes. Compiled for AVX-512 by its file name (cmake/QxAlgArea.cmake);
// called only at the AVX-512 level.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cbsort_near.h"

namespace qx::target {
namespace {

// Square roots, conversions, max and min through their masked forms with
// every lane set: the same instructions, while the unmasked forms'
// undefined pass-through operand trips -Wuninitialized in some compilers.
constexpr __mmask16 kAll = 0xFFFF;
constexpr __mmask8 kAll8 = 0xFF;

// The neighbour slots of the directions (y, x) of eight candidates, decided
// in double lanes as neighbourSlot decides them where its test is settled
// (both components numbers, the larger in range, the angle clearly away
// from every bound): *slot holds in its first eight lanes the slots of
// those lanes; the others are returned open.
__mmask8 slotsOf8(__m256 yf, __m256 xf, __m512i* slot) {
    const __m512d x = _mm512_maskz_cvtps_pd(kAll8, xf), y = _mm512_maskz_cvtps_pd(kAll8, yf);
    const __m512d ax = _mm512_abs_pd(x), ay = _mm512_abs_pd(y);
    const __m512d major = _mm512_maskz_max_pd(kAll8, ax, ay), minor = _mm512_maskz_min_pd(kAll8, ax, ay);
    const __mmask8 inRange = _mm512_cmp_pd_mask(major, _mm512_set1_pd(1e-30), _CMP_GT_OQ) &
                             _mm512_cmp_pd_mask(major, _mm512_set1_pd(1e300), _CMP_LT_OQ);
    const __m512d m = _mm512_sub_pd(minor, _mm512_mul_pd(_mm512_set1_pd(0.41421356237309503), major));
    const __mmask8 near = _mm512_cmp_pd_mask(_mm512_abs_pd(m), _mm512_mul_pd(_mm512_set1_pd(1e-5), major), _CMP_LE_OQ);
    const __mmask8 settled = _mm512_cmp_pd_mask(ax, ay, _CMP_ORD_Q) & inRange & static_cast<__mmask8>(~near);
    const __mmask8 none = _mm512_cmp_pd_mask(m, _mm512_setzero_pd(), _CMP_GT_OQ);
    const __mmask8 flat = _mm512_cmp_pd_mask(ax, ay, _CMP_GE_OQ);
    const __mmask8 xPos = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_GT_OQ);
    const __mmask8 yPos = _mm512_cmp_pd_mask(y, _mm512_setzero_pd(), _CMP_GT_OQ);
    // flat: x > 0 ? 3 : 2; steep: y > 0 ? 0 : 1; beyond the cones -1.
    __m512i s = _mm512_mask_blend_epi32(yPos, _mm512_set1_epi32(1), _mm512_setzero_si512());
    s = _mm512_mask_mov_epi32(s, flat, _mm512_mask_blend_epi32(xPos, _mm512_set1_epi32(2), _mm512_set1_epi32(3)));
    s = _mm512_mask_mov_epi32(s, none, _mm512_set1_epi32(-1));
    *slot = s;
    return static_cast<__mmask8>(~settled);
}

}  // namespace

int32_t nearKeysAvx512(const NearCentre& c, const float* pts, const CornerStat* stat, int32_t n, float* dist,
                       uint64_t* keys) {
    const CornerStat& si = *c.stat;
    const __m512 px = _mm512_set1_ps(c.p.x), py = _mm512_set1_ps(c.p.y);
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Gather offsets in bytes: the points' x (y 4 bytes on) and the fields
    // of the statistics.
    const __m512i ptStep = _mm512_set1_epi32(8), statStep = _mm512_set1_epi32(static_cast<int32_t>(sizeof(CornerStat)));
    // Distances first: a NaN among them sends the whole centre through the
    // stable sort (as nearKeysPlain reports it).
    bool numbers = true;
    for (int32_t j = 0; j < n; j += 16) {
        const __mmask16 lanes = n - j >= 16 ? kAll : static_cast<__mmask16>((1u << (n - j)) - 1u);
        const __m512i at = _mm512_mullo_epi32(_mm512_add_epi32(_mm512_set1_epi32(j), steps), ptStep);
        const __m512 xj = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, at, pts, 1);
        const __m512 yj = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, at, pts + 1, 1);
        const __m512 dx = _mm512_sub_ps(px, xj), dy = _mm512_sub_ps(py, yj);
        const __m512 d = _mm512_maskz_sqrt_ps(kAll, _mm512_add_ps(_mm512_mul_ps(dx, dx), _mm512_mul_ps(dy, dy)));
        _mm512_mask_storeu_ps(dist + j, lanes, d);
        numbers = numbers && (_mm512_cmp_ps_mask(d, d, _CMP_UNORD_Q) & lanes) == 0;
    }
    if (!numbers) return -1;
    const __m512 ci = _mm512_set1_ps(si.c), sinI = _mm512_set1_ps(si.s);
    const __m512 W = _mm512_set1_ps(c.width), H = _mm512_set1_ps(c.height);
    const __m512 wx = _mm512_sub_ps(W, px), hy = _mm512_sub_ps(H, py);
    const __m512 mi = _mm512_set1_ps(si.mean), di = _mm512_set1_ps(static_cast<float>(si.dark)),
                 bi = _mm512_set1_ps(static_cast<float>(si.bright));
    const char* sb = reinterpret_cast<const char*>(stat);
    int32_t m = 0;
    for (int32_t j = 0; j < n; j += 16) {
        const __mmask16 lanes = n - j >= 16 ? kAll : static_cast<__mmask16>((1u << (n - j)) - 1u);
        const __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(j), steps);
        const __m512i so = _mm512_mullo_epi32(idx, statStep);
        const __m512i valid =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, so, sb + offsetof(CornerStat, valid), 1);
        __mmask16 keep =
            lanes & _mm512_test_epi32_mask(valid, valid) & _mm512_cmpneq_epi32_mask(idx, _mm512_set1_epi32(c.index));
        if (keep == 0) continue;
        const __m512 cj = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), keep, so, sb + offsetof(CornerStat, c), 1);
        const __m512 sj = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), keep, so, sb + offsetof(CornerStat, s), 1);
        keep &= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_add_ps(_mm512_mul_ps(ci, cj), _mm512_mul_ps(sinI, sj))),
                                   _mm512_set1_ps(0.70710677f), _CMP_NGT_UQ);
        if (keep == 0) continue;
        const __m512i at = _mm512_mullo_epi32(idx, ptStep);
        const __m512 xj = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), keep, at, pts, 1);
        const __m512 yj = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), keep, at, pts + 1, 1);
        const __m512 d = _mm512_maskz_loadu_ps(keep, dist + j);
        if (c.strict) {
            // h = d / 2 (halving is exact up to the rounding of a subnormal,
            // which the product by 0.5 rounds the same way).
            const __m512 h = _mm512_mul_ps(d, _mm512_set1_ps(0.5f));
            __mmask16 out = _mm512_cmp_ps_mask(h, px, _CMP_GT_OQ) | _mm512_cmp_ps_mask(h, py, _CMP_GT_OQ) |
                            _mm512_cmp_ps_mask(h, wx, _CMP_GT_OQ) | _mm512_cmp_ps_mask(h, hy, _CMP_GT_OQ) |
                            _mm512_cmp_ps_mask(h, xj, _CMP_GT_OQ) | _mm512_cmp_ps_mask(h, yj, _CMP_GT_OQ) |
                            _mm512_cmp_ps_mask(h, _mm512_sub_ps(W, xj), _CMP_GT_OQ) |
                            _mm512_cmp_ps_mask(h, _mm512_sub_ps(H, yj), _CMP_GT_OQ);
            const __m512 mj =
                _mm512_mask_i32gather_ps(_mm512_setzero_ps(), keep, so, sb + offsetof(CornerStat, mean), 1);
            const __m512 dj = _mm512_maskz_cvtepu32_ps(
                kAll,
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), keep, so, sb + offsetof(CornerStat, dark), 1));
            const __m512 bj = _mm512_maskz_cvtepu32_ps(
                kAll,
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), keep, so, sb + offsetof(CornerStat, bright), 1));
            out |= _mm512_cmp_ps_mask(bi, dj, _CMP_LT_OQ) | _mm512_cmp_ps_mask(di, bj, _CMP_GT_OQ) |
                   _mm512_cmp_ps_mask(mj, bi, _CMP_GT_OQ) | _mm512_cmp_ps_mask(di, mj, _CMP_GT_OQ) |
                   _mm512_cmp_ps_mask(mi, bj, _CMP_GT_OQ) | _mm512_cmp_ps_mask(dj, mi, _CMP_GT_OQ);
            keep &= static_cast<__mmask16>(~out);
            if (keep == 0) continue;
        }
        // The direction (pairDirection: the differences over their length)
        // in the centre's frame.
        const __m512 dx = _mm512_sub_ps(px, xj), dy = _mm512_sub_ps(py, yj);
        const __m512 len = _mm512_maskz_sqrt_ps(kAll, _mm512_add_ps(_mm512_mul_ps(dx, dx), _mm512_mul_ps(dy, dy)));
        const __m512 u0 = _mm512_div_ps(dx, len), u1 = _mm512_div_ps(dy, len);
        const __m512 fy = _mm512_sub_ps(_mm512_mul_ps(u1, ci), _mm512_mul_ps(u0, sinI));
        const __m512 fx = _mm512_add_ps(_mm512_mul_ps(u0, ci), _mm512_mul_ps(u1, sinI));
        alignas(64) float yv[16], xv[16];
        _mm512_store_ps(yv, fy);
        _mm512_store_ps(xv, fx);
        __m512i lo, hi;
        const __mmask8 openLo = slotsOf8(_mm256_load_ps(yv), _mm256_load_ps(xv), &lo);
        const __mmask8 openHi = slotsOf8(_mm256_load_ps(yv + 8), _mm256_load_ps(xv + 8), &hi);
        // The first eight lanes of each half (the rest of the array is
        // room for the upper lanes of the second store).
        alignas(64) int32_t slot[24];
        _mm512_store_si512(slot, lo);
        _mm512_storeu_si512(slot + 8, hi);
        const __mmask16 open = keep & static_cast<__mmask16>(openLo | (static_cast<uint32_t>(openHi) << 8));
        for (uint32_t o = open; o != 0; o &= o - 1) {
            const int32_t l = __builtin_ctz(o);
            slot[l] = neighbourSlot(yv[l], xv[l]);
        }
        keep &= _mm512_cmpge_epi32_mask(_mm512_load_si512(slot), _mm512_setzero_si512());
        for (uint32_t o = keep; o != 0; o &= o - 1) {
            const int32_t l = __builtin_ctz(o);
            keys[m++] = nearKey(dist[j + l], j + l);
        }
    }
    return m;
}

}  // namespace qx::target
