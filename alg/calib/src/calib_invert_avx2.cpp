// The AVX2 form of the damped normal matrix's inversion (calib_invert.h):
// four columns a step, the tail of a row one by one.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "calib_invert_wide.h"

namespace qx::calib {
namespace {

inline __m256d absOf(__m256d v) {
    return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
}

// The largest of the four lanes (none NaN), in registers.
inline double lanesMax(__m256d v) {
    v = _mm256_max_pd(v, _mm256_permute2f128_pd(v, v, 0x01));
    v = _mm256_max_pd(v, _mm256_permute_pd(v, 0x5));
    return _mm256_cvtsd_f64(v);
}

// The row kernels of this level, for the shared driver (calib_invert_wide.h).
struct Avx2Rows {
    // The largest magnitude of rows and columns k..n-1 (0 when all are 0; NaN
    // never counts: the maximum returns its second operand when the first is
    // NaN, and a NaN magnitude never compares above).
    static double blockMaxAbs(const double* a, int32_t n, int64_t step, int32_t k) {
        __m256d acc = _mm256_setzero_pd();
        double m = 0;
        for (int32_t i = k; i < n; ++i) {
            const double* row = a + i * step;
            int32_t j = k;
            for (; j + 4 <= n; j += 4) acc = _mm256_max_pd(absOf(_mm256_loadu_pd(row + j)), acc);
            for (; j < n; ++j) {
                const double v = std::fabs(row[j]);
                if (v > m) m = v;
            }
        }
        const double v = lanesMax(acc);
        return v > m ? v : m;
    }

    // The first place in row-major order, from (k, k) on, whose magnitude is m
    // (m > 0 and found in the block).
    static void firstPlaceOf(const double* a, int32_t n, int64_t step, int32_t k, double m, int32_t* pr, int32_t* pc) {
        const __m256d mv = _mm256_set1_pd(m);
        for (int32_t i = k; i < n; ++i) {
            const double* row = a + i * step;
            int32_t j = k;
            for (; j + 4 <= n; j += 4) {
                const int eq = _mm256_movemask_pd(_mm256_cmp_pd(absOf(_mm256_loadu_pd(row + j)), mv, _CMP_EQ_OQ));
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

    // The largest magnitude of row[k..n) (0 when all are 0; NaN never counts).
    static double rowMaxAbs(const double* row, int32_t k, int32_t n) {
        __m256d acc = _mm256_setzero_pd();
        int32_t j = k;
        for (; j + 4 <= n; j += 4) acc = _mm256_max_pd(absOf(_mm256_loadu_pd(row + j)), acc);
        double m = lanesMax(acc);
        for (; j < n; ++j) {
            const double v = std::fabs(row[j]);
            if (v > m) m = v;
        }
        return m;
    }

    // The update of every column of rowI by the pivot row with factor f (no
    // block left as it stands): whole vectors, then the tail one by one. With
    // measure, returns the largest magnitude of the updated row's columns
    // from..n-1 (as rowMaxAbs would find it after the update), taken from the
    // values at hand; 0 otherwise.
    static double updateWholeRow(double* rowI, const double* rowK, double f, int32_t n, int32_t from, bool measure) {
        const int32_t full = n & ~3;
        const __m256d fv = _mm256_set1_pd(f);
        int32_t j = 0;
        // The vectors before the one holding from are not measured.
        const int32_t lead = measure && (from & ~3) < full ? (from & ~3) : full;
        for (; j < lead; j += 4)
            _mm256_storeu_pd(rowI + j,
                             _mm256_sub_pd(_mm256_loadu_pd(rowI + j), _mm256_mul_pd(fv, _mm256_loadu_pd(rowK + j))));
        double m = 0;
        if (j < full) {
            // The vector holding from: its lanes from on, one by one.
            const __m256d y = _mm256_sub_pd(_mm256_loadu_pd(rowI + j), _mm256_mul_pd(fv, _mm256_loadu_pd(rowK + j)));
            _mm256_storeu_pd(rowI + j, y);
            alignas(32) double lanes[4];
            _mm256_store_pd(lanes, absOf(y));
            for (int32_t l = from - j; l < 4; ++l)
                if (lanes[l] > m) m = lanes[l];
            j += 4;
        }
        __m256d acc = _mm256_setzero_pd();
        for (; j < full; j += 4) {
            const __m256d y = _mm256_sub_pd(_mm256_loadu_pd(rowI + j), _mm256_mul_pd(fv, _mm256_loadu_pd(rowK + j)));
            _mm256_storeu_pd(rowI + j, y);
            acc = _mm256_max_pd(absOf(y), acc);
        }
        if (measure) {
            const double v = lanesMax(acc);
            if (v > m) m = v;
        }
        for (; j < n; ++j) {
            rowI[j] -= f * rowK[j];
            const double v = std::fabs(rowI[j]);
            if (measure && j >= from && v > m) m = v;
        }
        return m;
    }

    // The exchange of rows r1 and r2 (whole vectors, the tail one by one).
    static void swapRows(double* a, int32_t n, int64_t step, int32_t r1, int32_t r2) {
        double* p = a + r1 * step;
        double* q = a + r2 * step;
        int32_t j = 0;
        for (; j + 4 <= n; j += 4) {
            const __m256d t = _mm256_loadu_pd(p + j);
            _mm256_storeu_pd(p + j, _mm256_loadu_pd(q + j));
            _mm256_storeu_pd(q + j, t);
        }
        for (; j < n; ++j) {
            const double t = p[j];
            p[j] = q[j];
            q[j] = t;
        }
    }

    // Whether the n values at v are all finite (a magnitude below infinity;
    // NaN compares false), four at a time.
    static bool allFinite(const double* v, int64_t n) {
        const __m256d inf = _mm256_set1_pd(HUGE_VAL);
        int64_t j = 0;
        for (; j + 4 <= n; j += 4)
            if (_mm256_movemask_pd(_mm256_cmp_pd(absOf(_mm256_loadu_pd(v + j)), inf, _CMP_LT_OQ)) != 0xF) return false;
        for (; j < n; ++j)
            if (!std::isfinite(v[j])) return false;
        return true;
    }

    // findZeroBlocks, half a block a compare.
    static void findZeroBlocks(const double* rowK, int32_t n, ZeroBlocks* z) {
        z->count = n / 8 < kMaxBlocks ? n / 8 : kMaxBlocks;
        z->any = false;
        const __m256d zero = _mm256_setzero_pd();
        for (int32_t b = 0; b < z->count; ++b) {
            const int lo = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(rowK + 8 * b), zero, _CMP_EQ_OQ));
            const int hi = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(rowK + 8 * b + 4), zero, _CMP_EQ_OQ));
            z->zero[b] = (lo & hi) == 0xF;
            z->any = z->any || z->zero[b];
        }
    }

    // The pivot row times r: whole vectors, the tail one by one.
    static void scaleRow(double* rowK, int32_t n, double r) {
        const __m256d rv = _mm256_set1_pd(r);
        int32_t j = 0;
        for (; j + 4 <= n; j += 4) _mm256_storeu_pd(rowK + j, _mm256_mul_pd(_mm256_loadu_pd(rowK + j), rv));
        for (; j < n; ++j) rowK[j] *= r;
    }
    // The update of the blocks not left as they stand, then the columns
    // past the last whole block (half a block in a vector, the rest one by
    // one).
    static void updateBlocks(double* rowI, const double* rowK, double f, int32_t n, const ZeroBlocks& z, bool sparse) {
        const int32_t full = n & ~7;
        const __m256d fv = _mm256_set1_pd(f);
        for (int32_t b = 0; 8 * b < full; ++b) {
            if (leaveBlock(z, sparse, b)) continue;
            double* x = rowI + 8 * b;
            const double* y = rowK + 8 * b;
            _mm256_storeu_pd(x, _mm256_sub_pd(_mm256_loadu_pd(x), _mm256_mul_pd(fv, _mm256_loadu_pd(y))));
            _mm256_storeu_pd(x + 4, _mm256_sub_pd(_mm256_loadu_pd(x + 4), _mm256_mul_pd(fv, _mm256_loadu_pd(y + 4))));
        }
        int32_t c = full;
        if (c + 4 <= n) {
            _mm256_storeu_pd(rowI + c,
                             _mm256_sub_pd(_mm256_loadu_pd(rowI + c), _mm256_mul_pd(fv, _mm256_loadu_pd(rowK + c))));
            c += 4;
        }
        updateRange(rowI, rowK, f, c, n);
    }
};

}  // namespace

int32_t invertFullPivotAvx2(double* a, int32_t n, int64_t step, uint32_t* piv) {
    return invertFullPivotWide<Avx2Rows>(a, n, step, piv);
}

}  // namespace qx::calib
