// AVX-512 form of the rectification maps (prcv_rectify_map.h): 16 float or 8
// double pixels of a row per step, the same operations in the same order as
// the plain form (IEEE division, multiplication and addition round the same in
// any lane width, and nothing is fused), so the maps are bit-identical. A
// row's last step runs masked. Compiled for AVX-512 by its file name
// (cmake/QxAlgArea.cmake); called only at SimdLevel::kAvx512.
#include <immintrin.h>

#include <cstdint>

#include "prcv_rectify_map.h"
#include "prcv_rectify_rays.h"

namespace qx::geometry {
namespace {

// The distortion in 16 float or 8 double lanes.
template <class T>
struct Zmm;
template <>
struct Zmm<float> {
    using V = __m512;
    using M = __mmask16;
    static constexpr int kLanes = 16;
    static V set(float v) { return _mm512_set1_ps(v); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(unsigned char* p, M m, V v) { _mm512_mask_storeu_ps(p, m, v); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V div(V a, V b) { return _mm512_div_ps(a, b); }
};
template <>
struct Zmm<double> {
    using V = __m512d;
    using M = __mmask8;
    static constexpr int kLanes = 8;
    static V set(double v) { return _mm512_set1_pd(v); }
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(unsigned char* p, M m, V v) { _mm512_mask_storeu_pd(p, m, v); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V div(V a, V b) { return _mm512_div_pd(a, b); }
};

// Conversions and shifts through their zero-masking forms: the same
// instructions, while the unmasked forms' undefined pass-through operand
// trips -Wmaybe-uninitialized. A position outside the 32-bit range converts
// as 0, as in fixedOffset.
constexpr __mmask16 kAll = 0xFFFF;

// Offsets and weight indices of 16 positions, as fixedOffset computes them.
inline void offsets16(__m512 u, __m512 v, int32_t w, int32_t h, __mmask16 m, unsigned char* off, unsigned char* widx) {
    const __m512 k32 = _mm512_set1_ps(32.0f), half = _mm512_set1_ps(0.5f);
    const __m512 lo = _mm512_set1_ps(-2147483648.0f), hi = _mm512_set1_ps(2147483648.0f);
    const __m512 fu = _mm512_add_ps(_mm512_mul_ps(u, k32), half), fv = _mm512_add_ps(_mm512_mul_ps(v, k32), half);
    __mmask16 ok = _mm512_cmp_ps_mask(fu, lo, _CMP_GT_OQ) & _mm512_cmp_ps_mask(fu, hi, _CMP_LT_OQ);
    ok &= _mm512_cmp_ps_mask(fv, lo, _CMP_GT_OQ) & _mm512_cmp_ps_mask(fv, hi, _CMP_LT_OQ);
    const __m512i X = _mm512_maskz_cvttps_epi32(ok, fu);
    const __m512i Y = _mm512_maskz_cvttps_epi32(ok, fv);
    const __m512i c = _mm512_maskz_srai_epi32(kAll, X, 5), r = _mm512_maskz_srai_epi32(kAll, Y, 5);
    const __m512i zero = _mm512_setzero_si512();
    __mmask16 inside = ok & _mm512_cmp_epi32_mask(c, zero, _MM_CMPINT_NLT) &
                       _mm512_cmp_epi32_mask(c, _mm512_set1_epi32(w - 2), _MM_CMPINT_LE);
    inside &= _mm512_cmp_epi32_mask(r, zero, _MM_CMPINT_NLT) &
              _mm512_cmp_epi32_mask(r, _mm512_set1_epi32(h - 2), _MM_CMPINT_LE);
    const __m512i o = _mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(w)), c);
    const __m512i k31 = _mm512_set1_epi32(31);
    const __m512i wi = _mm512_maskz_slli_epi32(
        kAll, _mm512_add_epi32(_mm512_maskz_slli_epi32(kAll, _mm512_and_si512(Y, k31), 5), _mm512_and_si512(X, k31)),
        2);
    _mm512_mask_storeu_epi32(off, m, _mm512_mask_blend_epi32(inside, _mm512_set1_epi32(kOutsideOffset), o));
    _mm512_mask_storeu_epi32(widx, m, _mm512_maskz_mov_epi32(inside, wi));
}

// One row of cnt pixels from its rays (tile rows of RayTile) to the planes at
// element e of the maps.
template <class T>
void distortRow(const MapJob<T>& j, const T* xs, const T* ys, const T* zs, int cnt, int64_t e) {
    using Z = Zmm<T>;
    using V = typename Z::V;
    const V one = Z::set(T(1)), two = Z::set(T(2));
    const V k1 = Z::set(j.k1), k2 = Z::set(j.k2), k3 = Z::set(j.k3), p1 = Z::set(j.p1), p2 = Z::set(j.p2);
    const V fx = Z::set(j.fx), fy = Z::set(j.fy), cx = Z::set(j.cx), cy = Z::set(j.cy);
    const V p1x2 = Z::set(T(2) * j.p1), p2x2 = Z::set(T(2) * j.p2);
    for (int q = 0; q < cnt; q += Z::kLanes) {
        const int left = cnt - q;
        const typename Z::M m =
            left >= Z::kLanes ? static_cast<typename Z::M>(~0u) : static_cast<typename Z::M>((1u << left) - 1u);
        const V iz = Z::div(one, Z::load(zs + q));
        const V x = Z::mul(Z::load(xs + q), iz), y = Z::mul(Z::load(ys + q), iz);
        const V r2 = Z::add(Z::mul(x, x), Z::mul(y, y));
        const V kr = Z::add(one, Z::mul(Z::add(Z::mul(Z::add(Z::mul(k3, r2), k2), r2), k1), r2));
        const V xy1 = Z::mul(Z::mul(p1x2, x), y), xy2 = Z::mul(Z::mul(p2x2, x), y);
        const V tu = Z::add(Z::add(Z::mul(x, kr), xy1), Z::mul(p2, Z::add(r2, Z::mul(Z::mul(two, x), x))));
        const V tv = Z::add(Z::add(Z::mul(y, kr), Z::mul(p1, Z::add(r2, Z::mul(Z::mul(two, y), y)))), xy2);
        const V u = Z::add(Z::mul(fx, tu), cx), v = Z::add(Z::mul(fy, tv), cy);
        const int64_t at = e + q;
        Z::store(j.mx + at * static_cast<int64_t>(sizeof(T)), m, u);
        Z::store(j.my + at * static_cast<int64_t>(sizeof(T)), m, v);
        if constexpr (sizeof(T) == 4) {
            if (j.off) offsets16(u, v, j.w, j.h, m, j.off + at * 4, j.widx + at * 4);
        }
    }
}

}  // namespace

void fillMapsAvx512(const MapJob<float>& job) { fillMapsByRows(job, distortRow<float>); }
void fillMapsAvx512(const MapJob<double>& job) { fillMapsByRows(job, distortRow<double>); }

}  // namespace qx::geometry
