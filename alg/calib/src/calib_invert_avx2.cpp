// The AVX2 form of the damped normal matrix's inversion (calib_invert.h):
// four columns a step, the tail of a row one by one.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "calib_invert.h"

namespace qx::calib {
namespace {

// The largest magnitude of rows and columns k..n-1 (0 when all are 0; NaN
// never counts: the maximum returns its second operand when the first is
// NaN, and a NaN magnitude never compares above).
inline double blockMaxAbs(const double* a, int32_t n, int32_t k) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d acc = _mm256_setzero_pd();
    double m = 0;
    for (int32_t i = k; i < n; ++i) {
        const double* row = a + static_cast<int64_t>(i) * n;
        int32_t j = k;
        for (; j + 4 <= n; j += 4) acc = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(row + j), absMask), acc);
        for (; j < n; ++j) {
            const double v = std::fabs(row[j]);
            if (v > m) m = v;
        }
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, acc);
    for (int l = 0; l < 4; ++l) m = lanes[l] > m ? lanes[l] : m;
    return m;
}

// The first place in row-major order, from (k, k) on, whose magnitude is m
// (m > 0 and found in the block).
inline void firstPlaceOf(const double* a, int32_t n, int32_t k, double m, int32_t* pr, int32_t* pc) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d mv = _mm256_set1_pd(m);
    for (int32_t i = k; i < n; ++i) {
        const double* row = a + static_cast<int64_t>(i) * n;
        int32_t j = k;
        for (; j + 4 <= n; j += 4) {
            const int eq =
                _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_loadu_pd(row + j), absMask), mv, _CMP_EQ_OQ));
            if (eq != 0) {
                *pr = i;
                *pc = j + __builtin_ctz(static_cast<unsigned>(eq));
                return;
            }
        }
        for (; j < n; ++j)
            if (std::fabs(row[j]) == m) {
                *pr = i;
                *pc = j;
                return;
            }
    }
}

}  // namespace

int32_t invertFullPivotAvx2(double* a, int32_t n, uint32_t* piv) {
    for (int32_t k = 0; k < n; ++k) {
        // The first strictly largest magnitude in row-major order: the first
        // place of the block's largest magnitude.
        const double best = blockMaxAbs(a, n, k);
        int32_t pr = k, pc = k;
        if (best > 0) firstPlaceOf(a, n, k, best, &pr, &pc);
        double r = 0;
        if (!placePivot(a, n, k, best, pr, pc, piv, &r)) return 0;
        double* rowK = a + static_cast<int64_t>(k) * n;
        const __m256d rv = _mm256_set1_pd(r);
        int32_t j = 0;
        for (; j + 4 <= n; j += 4) _mm256_storeu_pd(rowK + j, _mm256_mul_pd(_mm256_loadu_pd(rowK + j), rv));
        for (; j < n; ++j) rowK[j] *= r;
        rowK[k] = r;
        const bool skipZero = rowFinite(rowK, n);
        ZeroBlocks z;
        findZeroBlocks(rowK, n, &z);
        const int32_t full = n & ~7;
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            double* rowI = a + static_cast<int64_t>(i) * n;
            // Column k keeps f (the whole row is updated, then f put back).
            const double f = rowI[k];
            if (f == 0 && skipZero) continue;
            const bool sparse = skipZero && std::isfinite(f);
            const __m256d fv = _mm256_set1_pd(f);
            for (int32_t b = 0; 8 * b < full; ++b) {
                if (leaveBlock(z, sparse, b)) continue;
                double* x = rowI + 8 * b;
                const double* y = rowK + 8 * b;
                _mm256_storeu_pd(x, _mm256_sub_pd(_mm256_loadu_pd(x), _mm256_mul_pd(fv, _mm256_loadu_pd(y))));
                _mm256_storeu_pd(x + 4,
                                 _mm256_sub_pd(_mm256_loadu_pd(x + 4), _mm256_mul_pd(fv, _mm256_loadu_pd(y + 4))));
            }
            int32_t c = full;
            if (c + 4 <= n) {
                _mm256_storeu_pd(
                    rowI + c, _mm256_sub_pd(_mm256_loadu_pd(rowI + c), _mm256_mul_pd(fv, _mm256_loadu_pd(rowK + c))));
                c += 4;
            }
            updateRange(rowI, rowK, f, c, n);
            rowI[k] = f;
        }
        finishColumn(a, n, k, r);
    }
    return finishInverse(a, n, piv);
}

}  // namespace qx::calib
