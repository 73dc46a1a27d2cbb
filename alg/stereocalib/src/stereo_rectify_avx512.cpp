// AVX-512 form of the undistort-rectify map (stereo_rectify_map.h): 16 pixels
// of a row per step, the rays in two halves of 8 doubles and the rest in 16
// floats, the same operations in the same order as the plain form (IEEE
// operations and conversions round the same in any lane width, and nothing is
// fused), so the map is bit-identical. A row's last step runs masked. Compiled
// for AVX-512 by its file name (cmake/QxAlgArea.cmake); called only at
// SimdLevel::kAvx512.
#include <immintrin.h>

#include <cstdint>

#include "stereo_rectify_map.h"

namespace qx::stereocalib {
namespace {

// Conversions and shifts through their zero-masking forms: the same
// instructions, while the unmasked forms' undefined pass-through operand
// trips -Wmaybe-uninitialized.
constexpr __mmask16 kAll = 0xFFFF;

// 16 doubles (two halves) to 16 floats, rounded as static_cast<float>.
inline __m512 narrow(__m512d lo, __m512d hi) {
    constexpr __mmask8 kAll8 = 0xFF;
    const __m256 l = _mm512_maskz_cvtpd_ps(kAll8, lo), h = _mm512_maskz_cvtpd_ps(kAll8, hi);
    return _mm512_castpd_ps(
        _mm512_maskz_insertf64x4(kAll8, _mm512_castps_pd(_mm512_castps256_ps512(l)), _mm256_castps_pd(h), 1));
}

void mapRow(const RectMapJob& j, int64_t y) {
    const double* M = j.M;
    const double fy = static_cast<double>(y);
    const __m512d by = _mm512_set1_pd(M[1] * fy), by3 = _mm512_set1_pd(M[4] * fy), by6 = _mm512_set1_pd(M[7] * fy);
    const __m512d m0 = _mm512_set1_pd(M[0]), m2 = _mm512_set1_pd(M[2]), m3 = _mm512_set1_pd(M[3]);
    const __m512d m5 = _mm512_set1_pd(M[5]), m6 = _mm512_set1_pd(M[6]), m8 = _mm512_set1_pd(M[8]);
    const __m512d iota = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512 one = _mm512_set1_ps(1.0f), two = _mm512_set1_ps(2.0f), eps = _mm512_set1_ps(FLT_EPSILON);
    const __m512 k1 = _mm512_set1_ps(j.k1), k2 = _mm512_set1_ps(j.k2), k3 = _mm512_set1_ps(j.k3);
    const __m512 p1 = _mm512_set1_ps(j.p1), p2 = _mm512_set1_ps(j.p2);
    const __m512 p1x2 = _mm512_set1_ps(2 * j.p1), p2x2 = _mm512_set1_ps(2 * j.p2);
    const __m512 fx = _mm512_set1_ps(j.fx), cx = _mm512_set1_ps(j.cx), fyv = _mm512_set1_ps(j.fy);
    const __m512 cy = _mm512_set1_ps(j.cy), maxU = _mm512_set1_ps(j.maxU), maxV = _mm512_set1_ps(j.maxV);
    const __m512 eight = _mm512_set1_ps(8.0f);
    const __m512i eightI = _mm512_set1_epi32(8), wI = _mm512_set1_epi32(static_cast<int32_t>(j.w));
    // Entry of rectified column x: row + x (within the row: x + shift lies in 1..w-1).
    const int64_t row = y * j.w + j.shift;
    for (int64_t x = j.x0; x <= j.x1; x += 16) {
        const int64_t left = j.x1 - x + 1;
        const __mmask16 m = left >= 16 ? kAll : static_cast<__mmask16>((1u << left) - 1u);
        // The rays of columns x .. x + 15 in double (x + k is exact).
        const __m512d xa = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(x)), iota);
        const __m512d xb = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(x + 8)), iota);
        const __m512 X = narrow(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(m0, xa), by), m2),
                                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(m0, xb), by), m2));
        const __m512 Y = narrow(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(m3, xa), by3), m5),
                                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(m3, xb), by3), m5));
        const __m512 Z = narrow(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(m6, xa), by6), m8),
                                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(m6, xb), by6), m8));
        const __m512 iw = _mm512_div_ps(one, _mm512_add_ps(Z, eps));
        const __m512 xn = _mm512_mul_ps(X, iw), yn = _mm512_mul_ps(Y, iw);
        const __m512 r2 = _mm512_add_ps(_mm512_mul_ps(xn, xn), _mm512_mul_ps(yn, yn));
        const __m512 radial = _mm512_add_ps(
            one, _mm512_mul_ps(r2, _mm512_add_ps(k1, _mm512_mul_ps(r2, _mm512_add_ps(k2, _mm512_mul_ps(r2, k3))))));
        const __m512 xd =
            _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(xn, radial), _mm512_mul_ps(_mm512_mul_ps(p1x2, xn), yn)),
                          _mm512_mul_ps(p2, _mm512_add_ps(r2, _mm512_mul_ps(_mm512_mul_ps(two, xn), xn))));
        const __m512 yd = _mm512_add_ps(
            _mm512_add_ps(_mm512_mul_ps(yn, radial),
                          _mm512_mul_ps(p1, _mm512_add_ps(r2, _mm512_mul_ps(_mm512_mul_ps(two, yn), yn)))),
            _mm512_mul_ps(_mm512_mul_ps(p2x2, xn), yn));
        const __m512 u = _mm512_add_ps(_mm512_mul_ps(fx, xd), cx);
        const __m512 v = _mm512_add_ps(_mm512_mul_ps(fyv, yd), cy);
        __mmask16 in = _mm512_cmp_ps_mask(u, one, _CMP_GE_OQ) & _mm512_cmp_ps_mask(u, maxU, _CMP_LT_OQ);
        in &= _mm512_cmp_ps_mask(v, one, _CMP_GE_OQ) & _mm512_cmp_ps_mask(v, maxV, _CMP_LT_OQ);
        const __m512i xs = _mm512_maskz_cvttps_epi32(in, u), ys = _mm512_maskz_cvttps_epi32(in, v);
        const __m512 fu = _mm512_sub_ps(u, _mm512_maskz_cvtepi32_ps(kAll, xs));
        const __m512 fv = _mm512_sub_ps(v, _mm512_maskz_cvtepi32_ps(kAll, ys));
        const __m512i a = _mm512_maskz_cvttps_epi32(in, _mm512_mul_ps(eight, fu));
        const __m512i b = _mm512_maskz_cvttps_epi32(in, _mm512_mul_ps(eight, fv));
        const __m512i na = _mm512_sub_epi32(eightI, a), nb = _mm512_sub_epi32(eightI, b);
        // q0 | q1 << 8 | q2 << 16 | q3 << 24: the four weight bytes in order.
        const __m512i q = _mm512_or_si512(
            _mm512_or_si512(_mm512_mullo_epi32(na, nb), _mm512_maskz_slli_epi32(kAll, _mm512_mullo_epi32(a, nb), 8)),
            _mm512_or_si512(_mm512_maskz_slli_epi32(kAll, _mm512_mullo_epi32(na, b), 16),
                            _mm512_maskz_slli_epi32(kAll, _mm512_mullo_epi32(a, b), 24)));
        const __m512i off = _mm512_add_epi32(_mm512_mullo_epi32(ys, wI), xs);
        _mm512_mask_storeu_epi32(j.offsets + (row + x), m, _mm512_maskz_mov_epi32(in, off));
        _mm512_mask_storeu_epi32(j.weights + 4 * (row + x), m, _mm512_maskz_mov_epi32(in, q));
    }
}

}  // namespace

void rectMapRowsAvx512(const RectMapJob& job) {
    for (int64_t y = 0; y < job.h; ++y) mapRow(job, y);
}

}  // namespace qx::stereocalib
