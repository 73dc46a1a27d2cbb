// AVX2 form of the rectification maps (prcv_rectify_map.h): 8 float or 4
// double pixels of a row per step, the same operations in the same order as
// the plain form (IEEE division, multiplication and addition round the same in
// any lane width, and nothing is fused), so the maps are bit-identical; a
// row's last pixels run the scalar body. Compiled for AVX2 by its file name
// (cmake/QxAlgArea.cmake); called only from SimdLevel::kAvx2 on.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "prcv_rectify_map.h"
#include "prcv_rectify_rays.h"

namespace qx::geometry {
namespace {

template <class T>
struct Ymm;
template <>
struct Ymm<float> {
    using V = __m256;
    static constexpr int kLanes = 8;
    static V set(float v) { return _mm256_set1_ps(v); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(unsigned char* p, V v) { _mm256_storeu_ps(reinterpret_cast<float*>(p), v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V div(V a, V b) { return _mm256_div_ps(a, b); }
};
template <>
struct Ymm<double> {
    using V = __m256d;
    static constexpr int kLanes = 4;
    static V set(double v) { return _mm256_set1_pd(v); }
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(unsigned char* p, V v) { _mm256_storeu_pd(reinterpret_cast<double*>(p), v); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
};

// Offsets and weight indices of 8 positions, as fixedOffset computes them.
inline void offsets8(__m256 u, __m256 v, int32_t w, int32_t h, unsigned char* off, unsigned char* widx) {
    const __m256 k32 = _mm256_set1_ps(32.0f), half = _mm256_set1_ps(0.5f);
    const __m256 lo = _mm256_set1_ps(-2147483648.0f), hi = _mm256_set1_ps(2147483648.0f);
    const __m256 fu = _mm256_add_ps(_mm256_mul_ps(u, k32), half), fv = _mm256_add_ps(_mm256_mul_ps(v, k32), half);
    const __m256 okf =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(fu, lo, _CMP_GT_OQ), _mm256_cmp_ps(fu, hi, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(fv, lo, _CMP_GT_OQ), _mm256_cmp_ps(fv, hi, _CMP_LT_OQ)));
    const __m256i ok = _mm256_castps_si256(okf);
    const __m256i X = _mm256_cvttps_epi32(_mm256_and_ps(okf, fu));
    const __m256i Y = _mm256_cvttps_epi32(_mm256_and_ps(okf, fv));
    const __m256i c = _mm256_srai_epi32(X, 5), r = _mm256_srai_epi32(Y, 5);
    const __m256i minus1 = _mm256_set1_epi32(-1);
    // c >= 0 and c <= w - 2 as c > -1 and not c > w - 2 (likewise r).
    const __m256i cOut =
        _mm256_or_si256(_mm256_cmpgt_epi32(c, _mm256_set1_epi32(w - 2)), _mm256_cmpgt_epi32(_mm256_setzero_si256(), c));
    const __m256i rOut =
        _mm256_or_si256(_mm256_cmpgt_epi32(r, _mm256_set1_epi32(h - 2)), _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
    const __m256i inside = _mm256_andnot_si256(_mm256_or_si256(cOut, rOut), ok);
    const __m256i o = _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(w)), c);
    const __m256i k31 = _mm256_set1_epi32(31);
    const __m256i wi = _mm256_slli_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(Y, k31), 5), _mm256_and_si256(X, k31)), 2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(off), _mm256_blendv_epi8(minus1, o, inside));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(widx), _mm256_and_si256(inside, wi));
}

// One row of cnt pixels from its rays to the planes at element e of the maps.
template <class T>
void distortRow(const MapJob<T>& j, const T* xs, const T* ys, const T* zs, int cnt, int64_t e) {
    using Y = Ymm<T>;
    using V = typename Y::V;
    const V one = Y::set(T(1)), two = Y::set(T(2));
    const V k1 = Y::set(j.k1), k2 = Y::set(j.k2), k3 = Y::set(j.k3), p1 = Y::set(j.p1), p2 = Y::set(j.p2);
    const V fx = Y::set(j.fx), fy = Y::set(j.fy), cx = Y::set(j.cx), cy = Y::set(j.cy);
    const V p1x2 = Y::set(T(2) * j.p1), p2x2 = Y::set(T(2) * j.p2);
    constexpr int64_t kSize = static_cast<int64_t>(sizeof(T));
    int q = 0;
    for (; q + Y::kLanes <= cnt; q += Y::kLanes) {
        const V iz = Y::div(one, Y::load(zs + q));
        const V x = Y::mul(Y::load(xs + q), iz), y = Y::mul(Y::load(ys + q), iz);
        const V r2 = Y::add(Y::mul(x, x), Y::mul(y, y));
        const V kr = Y::add(one, Y::mul(Y::add(Y::mul(Y::add(Y::mul(k3, r2), k2), r2), k1), r2));
        const V xy1 = Y::mul(Y::mul(p1x2, x), y), xy2 = Y::mul(Y::mul(p2x2, x), y);
        const V tu = Y::add(Y::add(Y::mul(x, kr), xy1), Y::mul(p2, Y::add(r2, Y::mul(Y::mul(two, x), x))));
        const V tv = Y::add(Y::add(Y::mul(y, kr), Y::mul(p1, Y::add(r2, Y::mul(Y::mul(two, y), y)))), xy2);
        const V u = Y::add(Y::mul(fx, tu), cx), v = Y::add(Y::mul(fy, tv), cy);
        const int64_t at = e + q;
        Y::store(j.mx + at * kSize, u);
        Y::store(j.my + at * kSize, v);
        if constexpr (sizeof(T) == 4) {
            if (j.off) offsets8(u, v, j.w, j.h, j.off + at * 4, j.widx + at * 4);
        }
    }
    for (; q < cnt; ++q) {
        T u, v;
        sourcePos(j, xs[q], ys[q], zs[q], &u, &v);
        const int64_t at = e + q;
        std::memcpy(j.mx + at * kSize, &u, sizeof u);
        std::memcpy(j.my + at * kSize, &v, sizeof v);
        if constexpr (sizeof(T) == 4) {
            if (!j.off) continue;
            int32_t o, wi;
            fixedOffset(u, v, j.w, j.h, &o, &wi);
            std::memcpy(j.off + at * 4, &o, 4);
            std::memcpy(j.widx + at * 4, &wi, 4);
        }
    }
}

}  // namespace

void fillMapsAvx2(const MapJob<float>& job) { fillMapsByRows(job, distortRow<float>); }
void fillMapsAvx2(const MapJob<double>& job) { fillMapsByRows(job, distortRow<double>); }

}  // namespace qx::geometry
