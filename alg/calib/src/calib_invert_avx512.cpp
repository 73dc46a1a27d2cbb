// The AVX-512 form of the damped normal matrix's inversion (calib_invert.h):
// eight columns a step, the tail of a row under a mask.
#include <immintrin.h>

#include <cstdint>

#include "calib_invert.h"

namespace qx::calib {
namespace {

inline __mmask8 lanesLeft(int32_t left) { return left >= 8 ? __mmask8(0xFF) : __mmask8((1u << left) - 1u); }

// The largest magnitude of row[k..n) (0 when all are 0; NaN never counts:
// the maximum returns its second operand when the first is NaN).
inline double rowMaxAbs(const double* row, int32_t k, int32_t n) {
    __m512d acc = _mm512_setzero_pd();
    for (int32_t j = k; j < n; j += 8) {
        const __m512d v = _mm512_abs_pd(_mm512_maskz_loadu_pd(lanesLeft(n - j), row + j));
        acc = _mm512_mask_max_pd(acc, 0xFF, v, acc);  // the masked form: GCC 12 warns on the plain one
    }
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, acc);
    double m = lanes[0];
    for (int l = 1; l < 8; ++l) m = lanes[l] > m ? lanes[l] : m;
    return m;
}

}  // namespace

int32_t invertFullPivotAvx512(double* a, int32_t n, uint32_t* piv) {
    for (int32_t k = 0; k < n; ++k) {
        // The first strictly largest magnitude in row-major order: the first
        // row whose largest beats every row before it, at its first place.
        double best = 0;
        int32_t pr = k, pc = k;
        for (int32_t i = k; i < n; ++i) {
            const double* row = a + static_cast<int64_t>(i) * n;
            const double m = rowMaxAbs(row, k, n);
            if (m > best) {
                best = m;
                pr = i;
                pc = firstAt(row, k, n, m);
            }
        }
        double r = 0;
        if (!placePivot(a, n, k, best, pr, pc, piv, &r)) return 0;
        double* rowK = a + static_cast<int64_t>(k) * n;
        const __m512d rv = _mm512_set1_pd(r);
        for (int32_t j = 0; j < n; j += 8) {
            const __mmask8 mk = lanesLeft(n - j);
            _mm512_mask_storeu_pd(rowK + j, mk, _mm512_mul_pd(_mm512_maskz_loadu_pd(mk, rowK + j), rv));
        }
        rowK[k] = r;
        const bool skipZero = rowFinite(rowK, n);
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            double* rowI = a + static_cast<int64_t>(i) * n;
            // Column k keeps f (the whole row is updated, then f put back).
            const double f = rowI[k];
            if (f == 0 && skipZero) continue;
            const __m512d fv = _mm512_set1_pd(f);
            for (int32_t j = 0; j < n; j += 8) {
                const __mmask8 mk = lanesLeft(n - j);
                const __m512d x = _mm512_maskz_loadu_pd(mk, rowI + j);
                const __m512d y = _mm512_maskz_loadu_pd(mk, rowK + j);
                _mm512_mask_storeu_pd(rowI + j, mk, _mm512_sub_pd(x, _mm512_mul_pd(fv, y)));
            }
            rowI[k] = f;
        }
        finishColumn(a, n, k, r);
    }
    return finishInverse(a, n, piv);
}

}  // namespace qx::calib
