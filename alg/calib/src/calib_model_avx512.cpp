// The AVX-512 forms of the refinement's per-point model (calib_model.h):
// eight points a vector, the rest one by one.
#include <immintrin.h>

#include <cstdint>

#include "calib_model.h"

namespace qx::calib {
namespace {

// Eight doubles with the lane-wise IEEE operations of double.
struct V8 {
    __m512d v;
    V8() = default;
    explicit V8(double x) : v(_mm512_set1_pd(x)) {}
    V8(__m512d x) : v(x) {}  // NOLINT: the operators' results
    friend V8 operator+(V8 a, V8 b) { return _mm512_add_pd(a.v, b.v); }
    friend V8 operator-(V8 a, V8 b) { return _mm512_sub_pd(a.v, b.v); }
    friend V8 operator*(V8 a, V8 b) { return _mm512_mul_pd(a.v, b.v); }
    friend V8 operator/(V8 a, V8 b) { return _mm512_div_pd(a.v, b.v); }
    friend V8 operator+(V8 a, double b) { return a + V8(b); }
    friend V8 operator-(V8 a, double b) { return a - V8(b); }
    friend V8 operator*(V8 a, double b) { return a * V8(b); }
    friend V8 operator+(double a, V8 b) { return V8(a) + b; }
    friend V8 operator-(double a, V8 b) { return V8(a) - b; }
    friend V8 operator*(double a, V8 b) { return V8(a) * b; }
    friend V8 operator/(double a, V8 b) { return V8(a) / b; }
    friend V8 sqrt(V8 a) { return _mm512_maskz_sqrt_pd(0xFF, a.v); }  // masked: GCC 12 warns on the plain one
};

// Eight (x, y) float pairs as doubles: lo and hi the pairs in order, then
// the x and the y of each.
inline void pairsOf(const float* xy, __m512d* lo, __m512d* hi, V8* x, V8* y) {
    *lo = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(xy));      // x0 y0 .. x3 y3
    *hi = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(xy + 8));  // x4 y4 .. x7 y7
    *x = _mm512_permutex2var_pd(*lo, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), *hi);
    *y = _mm512_permutex2var_pd(*lo, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), *hi);
}

}  // namespace

void tileRowsAvx512(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                    const double* r, int32_t n, double* tile) {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m512d lo, hi;
        V8 X, Y;
        pairsOf(board + 2 * k, &lo, &hi, &X, &Y);
        V8 du[13], dv[13];
        pointRows(f, p, cam, free, X, Y, du, dv);
        alignas(64) double u[13][8], v[13][8];
        for (int q = 0; q < 13; ++q) {
            _mm512_store_pd(u[q], du[q].v);
            _mm512_store_pd(v[q], dv[q].v);
        }
        for (int32_t e = 0; e < 8; ++e) {
            double* rowU = tile + static_cast<int64_t>(2 * (k + e)) * kTileStep;
            double* rowV = rowU + kTileStep;
            for (int q = 0; q < 13; ++q) {
                rowU[q] = u[q][e];
                rowV[q] = v[q][e];
            }
            rowU[13] = r[2 * (k + e)];
            rowV[13] = r[2 * (k + e) + 1];
        }
    }
    tileRowsFrom(f, p, cam, free, board, r, k, n, tile);
}

void residualsAvx512(const double* R, const double* t, const double* cam, const float* board, const float* image,
                     int32_t n, double* r, double* obs, double* total) {
    double sum = *total;
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m512d blo, bhi, ilo, ihi;
        V8 X, Y, ou, ov;
        pairsOf(board + 2 * k, &blo, &bhi, &X, &Y);
        pairsOf(image + 2 * k, &ilo, &ihi, &ou, &ov);
        _mm512_storeu_pd(obs + 2 * k, ilo);
        _mm512_storeu_pd(obs + 2 * k + 8, ihi);
        V8 ru, rv;
        const V8 e = residualOf(R, t, cam, X, Y, ou, ov, &ru, &rv);
        _mm512_storeu_pd(r + 2 * k, _mm512_permutex2var_pd(ru.v, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), rv.v));
        _mm512_storeu_pd(r + 2 * k + 8,
                         _mm512_permutex2var_pd(ru.v, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), rv.v));
        alignas(64) double d[8];
        _mm512_store_pd(d, e.v);
        for (int32_t j = 0; j < 8; ++j) sum += d[j];
    }
    *total = sum;
    residualsFrom(R, t, cam, board, image, k, n, r, obs, total);
}

}  // namespace qx::calib
