// The plain form of the damped normal matrix's inversion and the choice of
// form (calib_invert.h).
#include "calib_invert.h"

#include <cmath>
#include <cstdint>

namespace qx::calib {

int32_t invertFullPivotPlain(double* a, int32_t n, int64_t step, uint32_t* piv) {
    for (int32_t k = 0; k < n; ++k) {
        // The first strictly largest magnitude in row-major order; NaN never
        // wins.
        double best = 0;
        int32_t pr = k, pc = k;
        for (int32_t i = k; i < n; ++i) {
            const double* row = a + i * step;
            for (int32_t j = k; j < n; ++j) {
                const double v = std::fabs(row[j]);
                if (v > best) {
                    best = v;
                    pr = i;
                    pc = j;
                }
            }
        }
        double r = 0;
        if (!placePivot(a, n, step, k, best, pr, pc, piv, &r)) return 0;
        double* rowK = a + k * step;
        for (int32_t j = 0; j < n; ++j) rowK[j] *= r;
        rowK[k] = r;
        const bool skipZero = rowFinite(rowK, n);
        ZeroBlocks z;
        findZeroBlocks(rowK, n, &z);
        const int32_t full = n & ~7;
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            double* rowI = a + i * step;
            // Column k keeps f (the whole row is updated, then f put back).
            const double f = rowI[k];
            if (f == 0 && skipZero) continue;
            const bool sparse = skipZero && std::isfinite(f);
            for (int32_t b = 0; 8 * b < full; ++b)
                if (!leaveBlock(z, sparse, b)) updateRange(rowI, rowK, f, 8 * b, 8 * b + 8);
            updateRange(rowI, rowK, f, full, n);
            rowI[k] = f;
        }
        finishColumn(a, n, step, k, r);
    }
    return finishInverse(a, n, step, piv);
}

int32_t invertFullPivot(double* a, int32_t n, int64_t step, uint32_t* piv, qx::common::SimdLevel level) {
    if (level >= qx::common::SimdLevel::kAvx512) return invertFullPivotAvx512(a, n, step, piv);
    if (level >= qx::common::SimdLevel::kAvx2) return invertFullPivotAvx2(a, n, step, piv);
    return invertFullPivotPlain(a, n, step, piv);
}

}  // namespace qx::calib
