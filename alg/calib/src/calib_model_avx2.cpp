// The AVX2 forms of the refinement's per-point model (calib_model.h): four
// points a vector, the rest one by one.
#include <immintrin.h>

#include <cstdint>

#include "calib_model.h"

namespace qx::calib {
namespace {

// Four doubles with the lane-wise IEEE operations of double.
struct V4 {
    __m256d v;
    V4() = default;
    explicit V4(double x) : v(_mm256_set1_pd(x)) {}
    // The implicit conversion lets each operator return its intrinsic result directly.
    V4(__m256d x) : v(x) {}  // NOLINT: the operators' results
    friend V4 operator+(V4 a, V4 b) { return _mm256_add_pd(a.v, b.v); }
    friend V4 operator-(V4 a, V4 b) { return _mm256_sub_pd(a.v, b.v); }
    friend V4 operator*(V4 a, V4 b) { return _mm256_mul_pd(a.v, b.v); }
    friend V4 operator/(V4 a, V4 b) { return _mm256_div_pd(a.v, b.v); }
    // Each mixed form broadcasts the scalar, so a lane sees the same operation on the same
    // operands as the double form.
    friend V4 operator+(V4 a, double b) { return a + V4(b); }
    friend V4 operator-(V4 a, double b) { return a - V4(b); }
    friend V4 operator*(V4 a, double b) { return a * V4(b); }
    friend V4 operator+(double a, V4 b) { return V4(a) + b; }
    friend V4 operator-(double a, V4 b) { return V4(a) - b; }
    friend V4 operator*(double a, V4 b) { return V4(a) * b; }
    friend V4 operator/(double a, V4 b) { return V4(a) / b; }
    // residualOf finds this overload through its `using std::sqrt`.
    friend V4 sqrt(V4 a) { return _mm256_sqrt_pd(a.v); }
};

// Four (x, y) float pairs as doubles: the x and the y of each.
inline void pairsOf(const float* xy, V4* x, V4* y) {
    // unpacklo of lo and hi gives x0 x2 | x1 x3 within the 128-bit halves, and the 0xD8 permute
    // (order 0, 2, 1, 3) turns that into x0 x1 x2 x3; the y side works the same way.
    const __m256 b = _mm256_loadu_ps(xy);
    const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(b));    // x0 y0 x1 y1
    const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1));  // x2 y2 x3 y3
    *x = _mm256_permute4x64_pd(_mm256_unpacklo_pd(lo, hi), 0xD8);
    *y = _mm256_permute4x64_pd(_mm256_unpackhi_pd(lo, hi), 0xD8);
}

}  // namespace

void tileRowsAvx2(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                  const double* r, int32_t n, double* tile) {
    int32_t k = 0;
    // Only full groups of four run here; with n below 4, k stays 0 and the double form takes every
    // point.
    for (; k + 4 <= n; k += 4) {
        V4 X, Y;
        pairsOf(board + 2 * k, &X, &Y);
        V4 du[13], dv[13];
        pointRows(f, p, cam, free, X, Y, du, dv);
        // The 32-byte alignment is required by _mm256_store_pd; the buffers turn per-column
        // vectors into per-point rows.
        alignas(32) double u[13][4], v[13][4];
        for (int q = 0; q < 13; ++q) {
            _mm256_store_pd(u[q], du[q].v);
            _mm256_store_pd(v[q], dv[q].v);
        }
        for (int32_t e = 0; e < 4; ++e) {
            double* rowU = tile + static_cast<int64_t>(2 * (k + e)) * kTileStep;
            double* rowV = rowU + kTileStep;
            for (int q = 0; q < 13; ++q) {
                rowU[q] = u[q][e];
                rowV[q] = v[q][e];
            }
            // Column 13 of each tile row holds the point's residual.
            rowU[13] = r[2 * (k + e)];
            rowV[13] = r[2 * (k + e) + 1];
        }
    }
    tileRowsFrom(f, p, cam, free, board, r, k, n, tile);
}

void residualsAvx2(const double* R, const double* t, const double* cam, const float* board, const float* image,
                   int32_t n, double* r, double* obs, double* total) {
    double sum = *total;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        V4 X, Y, ou, ov;
        pairsOf(board + 2 * k, &X, &Y);
        pairsOf(image + 2 * k, &ou, &ov);
        // obs keeps the interleaved pair order, so it is filled from the raw load rather than from
        // pairsOf's split values.
        const __m256 b = _mm256_loadu_ps(image + 2 * k);
        _mm256_storeu_pd(obs + 2 * k, _mm256_cvtps_pd(_mm256_castps256_ps128(b)));
        _mm256_storeu_pd(obs + 2 * k + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1)));
        V4 ru, rv;
        const V4 e = residualOf(R, t, cam, X, Y, ou, ov, &ru, &rv);
        const __m256d lo = _mm256_unpacklo_pd(ru.v, rv.v);  // ru0 rv0 ru2 rv2
        const __m256d hi = _mm256_unpackhi_pd(ru.v, rv.v);  // ru1 rv1 ru3 rv3
        // 0x20 joins the low halves (ru0 rv0 ru1 rv1) and 0x31 the high halves (ru2 rv2 ru3 rv3),
        // so r is back in point order.
        _mm256_storeu_pd(r + 2 * k, _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(r + 2 * k + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
        alignas(32) double d[4];
        _mm256_store_pd(d, e.v);
        // The lanes are added one at a time in point order, as residualsFrom adds them, so the
        // total matches the plain form bit for bit.
        sum += d[0];
        sum += d[1];
        sum += d[2];
        sum += d[3];
    }
    *total = sum;
    // *total is written first because residualsFrom continues the sum from it.
    residualsFrom(R, t, cam, board, image, k, n, r, obs, total);
}

}  // namespace qx::calib
