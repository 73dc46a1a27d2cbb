// The AVX-512 form of the damped normal matrix's inversion (calib_invert.h):
// eight columns a step, the tail of a row under a mask.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "calib_invert.h"

namespace qx::calib {
namespace {

inline __mmask8 lanesLeft(int32_t left) { return left >= 8 ? __mmask8(0xFF) : __mmask8((1u << left) - 1u); }

// The largest magnitude of rows and columns k..n-1 (0 when all are 0; NaN
// never counts: the maximum returns its second operand when the first is
// NaN).
inline double blockMaxAbs(const double* a, int32_t n, int32_t k) {
    // The masked maximum: GCC 12 warns on the plain one.
    __m512d acc = _mm512_setzero_pd();
    const __mmask8 tail = lanesLeft((n - k) & 7);
    for (int32_t i = k; i < n; ++i) {
        const double* row = a + static_cast<int64_t>(i) * n;
        int32_t j = k;
        for (; j + 8 <= n; j += 8) acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_loadu_pd(row + j)), acc);
        if (j < n) acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_maskz_loadu_pd(tail, row + j)), acc);
    }
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, acc);
    double m = lanes[0];
    for (int l = 1; l < 8; ++l) m = lanes[l] > m ? lanes[l] : m;
    return m;
}

// The first place in row-major order, from (k, k) on, whose magnitude is m
// (m > 0 and found in the block).
inline void firstPlaceOf(const double* a, int32_t n, int32_t k, double m, int32_t* pr, int32_t* pc) {
    const __m512d mv = _mm512_set1_pd(m);
    const __mmask8 tail = lanesLeft((n - k) & 7);
    for (int32_t i = k; i < n; ++i) {
        const double* row = a + static_cast<int64_t>(i) * n;
        int32_t j = k;
        for (; j + 8 <= n; j += 8) {
            const __mmask8 eq = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_loadu_pd(row + j)), mv, _CMP_EQ_OQ);
            if (eq != 0) {
                *pr = i;
                *pc = j + __builtin_ctz(eq);
                return;
            }
        }
        if (j < n) {
            const __mmask8 eq =
                _mm512_mask_cmp_pd_mask(tail, _mm512_abs_pd(_mm512_maskz_loadu_pd(tail, row + j)), mv, _CMP_EQ_OQ);
            if (eq != 0) {
                *pr = i;
                *pc = j + __builtin_ctz(eq);
                return;
            }
        }
    }
}

// The largest magnitude of row[k..n) (0 when all are 0; NaN never counts).
inline double rowMaxAbs(const double* row, int32_t k, int32_t n) {
    __m512d acc = _mm512_setzero_pd();
    int32_t j = k;
    for (; j + 8 <= n; j += 8) acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_loadu_pd(row + j)), acc);
    if (j < n)
        acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_maskz_loadu_pd(lanesLeft(n - j), row + j)), acc);
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, acc);
    double m = lanes[0];
    for (int l = 1; l < 8; ++l) m = lanes[l] > m ? lanes[l] : m;
    return m;
}

// Matrices of up to this many rows keep each row's largest magnitude from
// one step to the next.
constexpr int32_t kCachedRows = 512;

}  // namespace

int32_t invertFullPivotAvx512(double* a, int32_t n, uint32_t* piv) {
    // rowMax[i]: the largest magnitude of row i over the columns of the
    // coming search (k..n-1), or -1 when it is to be measured. A row left as
    // it stands loses only the entry that the exchange put into column k
    // (its factor, 0): its largest stays while that entry is smaller.
    double rowMax[kCachedRows];
    const bool cached = n <= kCachedRows;
    for (int32_t i = 0; i < n && cached; ++i) rowMax[i] = -1.0;
    for (int32_t k = 0; k < n; ++k) {
        // The first strictly largest magnitude in row-major order: the first
        // row holding the block's largest magnitude, at its first place.
        double best = 0;
        int32_t pr = k, pc = k;
        if (cached) {
            for (int32_t i = k; i < n; ++i) {
                if (rowMax[i] < 0) rowMax[i] = rowMaxAbs(a + static_cast<int64_t>(i) * n, k, n);
                if (rowMax[i] > best) {
                    best = rowMax[i];
                    pr = i;
                }
            }
            if (best > 0) pc = firstAt(a + static_cast<int64_t>(pr) * n, k, n, best);
        } else {
            best = blockMaxAbs(a, n, k);
            if (best > 0) firstPlaceOf(a, n, k, best, &pr, &pc);
        }
        double r = 0;
        if (!placePivot(a, n, k, best, pr, pc, piv, &r)) return 0;
        if (cached && pr != k) {
            const double t = rowMax[k];
            rowMax[k] = rowMax[pr];
            rowMax[pr] = t;
        }
        double* rowK = a + static_cast<int64_t>(k) * n;
        // Whole vectors up to full, then the tail under a mask.
        const int32_t full = n & ~7;
        const __mmask8 tail = lanesLeft(n - full);
        const __m512d rv = _mm512_set1_pd(r);
        for (int32_t j = 0; j < full; j += 8) _mm512_storeu_pd(rowK + j, _mm512_mul_pd(_mm512_loadu_pd(rowK + j), rv));
        if (tail != 0)
            _mm512_mask_storeu_pd(rowK + full, tail, _mm512_mul_pd(_mm512_maskz_loadu_pd(tail, rowK + full), rv));
        rowK[k] = r;
        const bool skipZero = rowFinite(rowK, n);
        ZeroBlocks z;
        findZeroBlocks(rowK, n, &z);
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            double* rowI = a + static_cast<int64_t>(i) * n;
            // Column k keeps f (the whole row is updated, then f put back).
            const double f = rowI[k];
            if (f == 0 && skipZero) {
                if (cached && !(std::fabs(f) < rowMax[i])) rowMax[i] = -1.0;
                continue;
            }
            const bool sparse = skipZero && std::isfinite(f);
            const __m512d fv = _mm512_set1_pd(f);
            for (int32_t b = 0; 8 * b < full; ++b) {
                if (leaveBlock(z, sparse, b)) continue;
                double* x = rowI + 8 * b;
                _mm512_storeu_pd(x,
                                 _mm512_sub_pd(_mm512_loadu_pd(x), _mm512_mul_pd(fv, _mm512_loadu_pd(rowK + 8 * b))));
            }
            // The tail: four columns in a half vector, the rest one by one
            // (a masked store costs more than the few it writes).
            int32_t j = full;
            if (j + 4 <= n) {
                const __m256d fh = _mm256_set1_pd(f);
                _mm256_storeu_pd(
                    rowI + j, _mm256_sub_pd(_mm256_loadu_pd(rowI + j), _mm256_mul_pd(fh, _mm256_loadu_pd(rowK + j))));
                j += 4;
            }
            updateRange(rowI, rowK, f, j, n);
            rowI[k] = f;
            // Measured while the row is at hand.
            if (cached && i > k) rowMax[i] = rowMaxAbs(rowI, k + 1, n);
        }
        finishColumn(a, n, k, r);
    }
    return finishInverse(a, n, piv);
}

}  // namespace qx::calib
