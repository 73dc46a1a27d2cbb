// The AVX-512 form of the damped normal matrix's inversion (calib_invert.h):
// eight columns a step, the tail of a row under a mask.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "calib_invert_wide.h"

namespace qx::calib {
namespace {

inline __mmask8 lanesLeft(int32_t left) { return left >= 8 ? __mmask8(0xFF) : __mmask8((1u << left) - 1u); }

// The largest of the eight lanes (none NaN), in registers: halves, then
// quarters, then neighbours (a stored vector read back lane by lane waits
// for the store).
inline double lanesMax(__m512d v) {
    // The masked forms: GCC 12 warns on the plain ones.
    v = _mm512_mask_max_pd(v, 0xFF, v, _mm512_mask_shuffle_f64x2(v, 0xFF, v, v, 0x4E));
    v = _mm512_mask_max_pd(v, 0xFF, v, _mm512_mask_shuffle_f64x2(v, 0xFF, v, v, 0xB1));
    v = _mm512_mask_max_pd(v, 0xFF, v, _mm512_mask_permute_pd(v, 0xFF, v, 0x55));
    return _mm512_cvtsd_f64(v);
}

// The row kernels of this level, for the shared driver (calib_invert_wide.h).
struct Avx512Rows {
    // The largest magnitude of rows and columns k..n-1 (0 when all are 0; NaN
    // never counts: the maximum returns its second operand when the first is
    // NaN).
    static double blockMaxAbs(const double* a, int32_t n, int64_t step, int32_t k) {
        // The masked maximum: GCC 12 warns on the plain one.
        __m512d acc = _mm512_setzero_pd();
        const __mmask8 tail = lanesLeft((n - k) & 7);
        for (int32_t i = k; i < n; ++i) {
            const double* row = a + i * step;
            int32_t j = k;
            for (; j + 8 <= n; j += 8)
                acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_loadu_pd(row + j)), acc);
            if (j < n) acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_maskz_loadu_pd(tail, row + j)), acc);
        }
        return lanesMax(acc);
    }

    // The first place in row-major order, from (k, k) on, whose magnitude is m
    // (m > 0 and found in the block).
    static void firstPlaceOf(const double* a, int32_t n, int64_t step, int32_t k, double m, int32_t* pr, int32_t* pc) {
        const __m512d mv = _mm512_set1_pd(m);
        const __mmask8 tail = lanesLeft((n - k) & 7);
        for (int32_t i = k; i < n; ++i) {
            const double* row = a + i * step;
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
    static double rowMaxAbs(const double* row, int32_t k, int32_t n) {
        __m512d acc = _mm512_setzero_pd();
        int32_t j = k;
        for (; j + 8 <= n; j += 8) acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_loadu_pd(row + j)), acc);
        if (j < n)
            acc = _mm512_mask_max_pd(acc, 0xFF, _mm512_abs_pd(_mm512_maskz_loadu_pd(lanesLeft(n - j), row + j)), acc);
        return lanesMax(acc);
    }

    // The update of every column of rowI by the pivot row with factor f (no
    // block left as it stands): whole vectors, then the tail under a mask. With
    // measure, returns the largest magnitude of the updated row's columns
    // from..n-1 (as rowMaxAbs would find it after the update), taken from the
    // vectors at hand; 0 otherwise.
    static double updateWholeRow(double* rowI, const double* rowK, double f, int32_t n, int32_t from, bool measure) {
        const int32_t full = n & ~7;
        const __m512d fv = _mm512_set1_pd(f);
        int32_t j = 0;
        const int32_t lead = measure && (from & ~7) < full ? (from & ~7) : full;
        for (; j < lead; j += 8)
            _mm512_storeu_pd(rowI + j,
                             _mm512_sub_pd(_mm512_loadu_pd(rowI + j), _mm512_mul_pd(fv, _mm512_loadu_pd(rowK + j))));
        __m512d acc = _mm512_setzero_pd();
        // Lanes at or past from.
        auto fromOn = [from](int32_t at) -> __mmask8 {
            return from <= at ? __mmask8(0xFF) : from - at >= 8 ? __mmask8(0) : __mmask8(0xFFu << (from - at));
        };
        for (; j < full; j += 8) {
            const __m512d y = _mm512_sub_pd(_mm512_loadu_pd(rowI + j), _mm512_mul_pd(fv, _mm512_loadu_pd(rowK + j)));
            _mm512_storeu_pd(rowI + j, y);
            acc = _mm512_mask_max_pd(acc, fromOn(j), _mm512_abs_pd(y), acc);
        }
        if (j < n) {
            const __mmask8 tail = lanesLeft(n - j);
            const __m512d y = _mm512_sub_pd(_mm512_maskz_loadu_pd(tail, rowI + j),
                                            _mm512_mul_pd(fv, _mm512_maskz_loadu_pd(tail, rowK + j)));
            _mm512_mask_storeu_pd(rowI + j, tail, y);
            if (measure) acc = _mm512_mask_max_pd(acc, tail & fromOn(j), _mm512_abs_pd(y), acc);
        }
        return lanesMax(acc);
    }

    // The exchange of rows r1 and r2 (whole vectors, the tail under a mask).
    static void swapRows(double* a, int32_t n, int64_t step, int32_t r1, int32_t r2) {
        double* p = a + r1 * step;
        double* q = a + r2 * step;
        int32_t j = 0;
        for (; j + 8 <= n; j += 8) {
            const __m512d t = _mm512_loadu_pd(p + j);
            _mm512_storeu_pd(p + j, _mm512_loadu_pd(q + j));
            _mm512_storeu_pd(q + j, t);
        }
        if (j < n) {
            const __mmask8 tail = lanesLeft(n - j);
            const __m512d t = _mm512_maskz_loadu_pd(tail, p + j);
            _mm512_mask_storeu_pd(p + j, tail, _mm512_maskz_loadu_pd(tail, q + j));
            _mm512_mask_storeu_pd(q + j, tail, t);
        }
    }

    // Whether the n values at v are all finite (a magnitude below infinity;
    // NaN compares false), eight at a time.
    static bool allFinite(const double* v, int64_t n) {
        const __m512d inf = _mm512_set1_pd(HUGE_VAL);
        int64_t j = 0;
        for (; j + 8 <= n; j += 8)
            if (_mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_loadu_pd(v + j)), inf, _CMP_LT_OQ) != 0xFF) return false;
        if (j < n) {
            const __mmask8 tail = lanesLeft(static_cast<int32_t>(n - j));
            if (_mm512_mask_cmp_pd_mask(tail, _mm512_abs_pd(_mm512_maskz_loadu_pd(tail, v + j)), inf, _CMP_LT_OQ) !=
                tail)
                return false;
        }
        return true;
    }

    // findZeroBlocks, a block a compare.
    static void findZeroBlocks(const double* rowK, int32_t n, ZeroBlocks* z) {
        z->count = n / 8 < kMaxBlocks ? n / 8 : kMaxBlocks;
        z->any = false;
        for (int32_t b = 0; b < z->count; ++b) {
            z->zero[b] = _mm512_cmp_pd_mask(_mm512_loadu_pd(rowK + 8 * b), _mm512_setzero_pd(), _CMP_EQ_OQ) == 0xFF;
            z->any = z->any || z->zero[b];
        }
    }

    // The pivot row times r: whole vectors, then the tail under a mask.
    static void scaleRow(double* rowK, int32_t n, double r) {
        const int32_t full = n & ~7;
        const __mmask8 tail = lanesLeft(n - full);
        const __m512d rv = _mm512_set1_pd(r);
        for (int32_t j = 0; j < full; j += 8) _mm512_storeu_pd(rowK + j, _mm512_mul_pd(_mm512_loadu_pd(rowK + j), rv));
        if (tail != 0)
            _mm512_mask_storeu_pd(rowK + full, tail, _mm512_mul_pd(_mm512_maskz_loadu_pd(tail, rowK + full), rv));
    }
    // The update of the blocks not left as they stand, then the columns
    // past the last whole block: four in a half vector, the rest one by one
    // (a masked store costs more than the few it writes).
    static void updateBlocks(double* rowI, const double* rowK, double f, int32_t n, const ZeroBlocks& z, bool sparse) {
        const int32_t full = n & ~7;
        const __m512d fv = _mm512_set1_pd(f);
        for (int32_t b = 0; 8 * b < full; ++b) {
            if (leaveBlock(z, sparse, b)) continue;
            double* x = rowI + 8 * b;
            _mm512_storeu_pd(x, _mm512_sub_pd(_mm512_loadu_pd(x), _mm512_mul_pd(fv, _mm512_loadu_pd(rowK + 8 * b))));
        }
        int32_t j = full;
        if (j + 4 <= n) {
            const __m256d fh = _mm256_set1_pd(f);
            _mm256_storeu_pd(rowI + j,
                             _mm256_sub_pd(_mm256_loadu_pd(rowI + j), _mm256_mul_pd(fh, _mm256_loadu_pd(rowK + j))));
            j += 4;
        }
        updateRange(rowI, rowK, f, j, n);
    }
};

}  // namespace

int32_t invertFullPivotAvx512(double* a, int32_t n, int64_t step, uint32_t* piv) {
    return invertFullPivotWide<Avx512Rows>(a, n, step, piv);
}

}  // namespace qx::calib
