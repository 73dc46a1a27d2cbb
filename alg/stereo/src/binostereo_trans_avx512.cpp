// AVX-512 form of the registration without points: sixteen pixels per step,
// the same single-precision operations in the same order as the scalar form
// (no operation is fused), so the target indices and depths are bit-identical.
// Only the pixels that land are packed (in raster order) into the list of
// z-buffer steps, which then run serially as in the scalar form; a pixel that
// does not land would leave its sample unchanged anyway. The tail runs the
// scalar form. Compiled for AVX-512 F by its file name
// (cmake/QxAlgArea.cmake); called only where the CPU has it.
#include <immintrin.h>

#include <cstdint>

#include "binostereo_trans.h"

namespace {

using qx::stereo::TransMode;
using qx::stereo::TransParams;

// Conversions through their zero-masking forms with every lane set: the
// same instructions, while the unmasked forms' undefined pass-through
// operand trips -Wmaybe-uninitialized in some compilers.
constexpr __mmask16 kAll = 0xFFFF;
inline __m512i widenU16(const uint16_t* q) {
    return _mm512_maskz_cvtepu16_epi32(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)));
}
inline __m512 toFloat(__m512i v) { return _mm512_maskz_cvtepi32_ps(kAll, v); }
inline __m512i truncToInt(__m512 v) { return _mm512_maskz_cvttps_epi32(kAll, v); }

inline __m512 sum4(__m512 a0, __m512 a1, __m512 a2, __m512 a3) {
    return _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), a2), a3);
}

// transRegStep for a pixel that lands (zm1 <= 65534) in 32-bit arithmetic:
// s - 1 < zm1 in 32 bits holds exactly when it holds with s - 1 wrapped to
// 16 bits (s = 0 gives 0xFFFFFFFF and 65535, both above zm1), so the
// replacement is the same without the wrap.
inline void regStep32(uint16_t* p, uint32_t zm1) {
    const uint32_t s = *p;
    *p = static_cast<uint16_t>(s - 1u < zm1 ? s : zm1 + 1u);
}

template <TransMode M>
void regRowAvx512(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, uint16_t* map) {
    __m512 t[12];
    for (int k = 0; k < 12; ++k) t[k] = _mm512_set1_ps(p.t[k]);
    const __m512 yc = _mm512_sub_ps(_mm512_set1_ps(static_cast<float>(y)), _mm512_set1_ps(p.cy1));
    const __m512 cx1 = _mm512_set1_ps(p.cx1);
    const __m512 fx1e = _mm512_set1_ps(p.fx1e), fy1e = _mm512_set1_ps(p.fy1e);
    const __m512 eps = _mm512_set1_ps(qx::stereo::kTransEps);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 two = _mm512_set1_ps(2.0f);
    const __m512 fx2 = _mm512_set1_ps(p.fx2), fy2 = _mm512_set1_ps(p.fy2);
    const __m512 cx2 = _mm512_set1_ps(p.cx2), cy2 = _mm512_set1_ps(p.cy2);
    const __m512 k1 = _mm512_set1_ps(p.k1), k2 = _mm512_set1_ps(p.k2);
    const __m512 p1 = _mm512_set1_ps(p.p1), p2 = _mm512_set1_ps(p.p2);
    const __m512 tp1 = _mm512_mul_ps(two, p1), tp2 = _mm512_mul_ps(two, p2);  // exact
    const __m512 zero = _mm512_setzero_ps();
    const __m512 zlim = _mm512_set1_ps(65536.0f);
    const __m512 fStep = _mm512_set1_ps(p.fStep), fH = _mm512_set1_ps(p.fH);
    const __m512i step = _mm512_set1_epi32(p.regStep);
    const __m512i ones = _mm512_set1_epi32(1);
    __m512i xi = _mm512_add_epi32(_mm512_set1_epi32(x0),
                                  _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    // Two slots: the z-buffer steps of one group run while the next group
    // is computed, so that the scalar loads do not wait on the vector stores.
    alignas(64) int32_t idx[2][16];
    alignas(64) uint32_t zm1[2][16];
    int32_t cnt[2] = {0, 0};
    int32_t i = 0;
    int slot = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 Z = toFloat(widenU16(d + i));
        const __m512 X = _mm512_div_ps(_mm512_mul_ps(_mm512_sub_ps(toFloat(xi), cx1), Z), fx1e);
        const __m512 Y = _mm512_div_ps(_mm512_mul_ps(yc, Z), fy1e);
        xi = _mm512_add_epi32(xi, _mm512_set1_epi32(16));
        const __m512 Xc = sum4(_mm512_mul_ps(t[0], X), _mm512_mul_ps(t[1], Y), _mm512_mul_ps(t[2], Z), t[3]);
        const __m512 Yc = sum4(_mm512_mul_ps(t[4], X), _mm512_mul_ps(t[5], Y), _mm512_mul_ps(t[6], Z), t[7]);
        const __m512 Zc = sum4(_mm512_mul_ps(t[8], X), _mm512_mul_ps(t[9], Y), _mm512_mul_ps(t[10], Z), t[11]);
        const __m512 zi = _mm512_add_ps(Zc, eps);
        const __m512 xn = _mm512_div_ps(Xc, zi);
        const __m512 yn = _mm512_div_ps(Yc, zi);
        __m512 xd = xn;
        __m512 yd = yn;
        if constexpr (M == TransMode::kDistort) {
            const __m512 r2 = _mm512_add_ps(_mm512_mul_ps(xn, xn), _mm512_mul_ps(yn, yn));
            const __m512 ar =
                _mm512_add_ps(_mm512_add_ps(one, _mm512_mul_ps(k1, r2)), _mm512_mul_ps(k2, _mm512_mul_ps(r2, r2)));
            // xn a + 2 p1 xn yn + p2 (r2 + 2 xn xn)
            xd = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(xn, ar), _mm512_mul_ps(_mm512_mul_ps(tp1, xn), yn)),
                               _mm512_mul_ps(p2, _mm512_add_ps(r2, _mm512_mul_ps(_mm512_mul_ps(two, xn), xn))));
            // yn a + 2 p2 xn yn + p1 (r2 + 2 yn yn)
            yd = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(yn, ar), _mm512_mul_ps(_mm512_mul_ps(tp2, xn), yn)),
                               _mm512_mul_ps(p1, _mm512_add_ps(r2, _mm512_mul_ps(_mm512_mul_ps(two, yn), yn))));
        }
        const __m512 u = _mm512_add_ps(_mm512_mul_ps(xd, fx2), cx2);
        const __m512 v = _mm512_add_ps(_mm512_mul_ps(yd, fy2), cy2);
        // Ordered comparisons: NaN fails them all and never lands.
        __mmask16 land = _mm512_cmp_ps_mask(Z, zero, _CMP_GT_OQ);
        land = _mm512_mask_cmp_ps_mask(land, Zc, one, _CMP_GE_OQ);
        land = _mm512_mask_cmp_ps_mask(land, Zc, zlim, _CMP_LT_OQ);
        land = _mm512_mask_cmp_ps_mask(land, u, zero, _CMP_GE_OQ);
        land = _mm512_mask_cmp_ps_mask(land, u, fStep, _CMP_LT_OQ);
        land = _mm512_mask_cmp_ps_mask(land, v, zero, _CMP_GE_OQ);
        land = _mm512_mask_cmp_ps_mask(land, v, fH, _CMP_LT_OQ);
        // Landing pixels only, packed to the front in raster order:
        // 0 <= iv < rows and 0 <= iu < regStep, so the index is below the
        // pixel count, which the caller keeps within int32; 1 <= Zc < 65536,
        // so trunc(Zc) - 1 is exact.
        const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(truncToInt(v), step), truncToInt(u));
        _mm512_store_si512(idx[slot], _mm512_maskz_compress_epi32(land, at));
        _mm512_store_si512(zm1[slot], _mm512_maskz_compress_epi32(land, _mm512_sub_epi32(truncToInt(Zc), ones)));
        cnt[slot] = __builtin_popcount(land);
        slot ^= 1;
        for (int j = 0; j < cnt[slot]; ++j) regStep32(map + idx[slot][j], zm1[slot][j]);
    }
    slot ^= 1;
    for (int j = 0; j < cnt[slot]; ++j) regStep32(map + idx[slot][j], zm1[slot][j]);
    if (i < n) transRegRowScalar<M>(d + i, x0 + i, n - i, y, p, map);
}

}  // namespace

namespace qx::stereo {

void transRegRowAvx512(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, uint16_t* map) {
    if (p.mode == TransMode::kDistort) {
        regRowAvx512<TransMode::kDistort>(d, x0, n, y, p, map);
    } else {
        regRowAvx512<TransMode::kProject>(d, x0, n, y, p, map);
    }
}

}  // namespace qx::stereo
