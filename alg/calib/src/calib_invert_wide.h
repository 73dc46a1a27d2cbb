// The driver of the vector forms of the damped normal matrix's inversion
// (calib_invert.h), shared by the AVX2 and AVX-512 files. Rows supplies the
// row kernels of one instruction set as static members:
//   rowMaxAbs(row, k, n), blockMaxAbs(a, n, step, k), firstPlaceOf(a, n, step, k, m, &pr, &pc),
//   swapRows(a, n, step, r1, r2), allFinite(v, count), findZeroBlocks(rowK, n, &z),
//   scaleRow(rowK, n, r), updateWholeRow(rowI, rowK, f, n, from, measure),
//   updateBlocks(rowI, rowK, f, n, z, sparse).
// Each file instantiates the driver with its own kernels in its own
// translation unit (internal linkage), so no code compiled for one level is
// shared with another. Not installed.
#ifndef QX_CALIB_INVERT_WIDE_H_
#define QX_CALIB_INVERT_WIDE_H_

#include <stdint.h>

#include <cmath>

#include "calib_invert.h"

namespace qx::calib {
namespace {

// Matrices of up to this many rows keep each row's largest magnitude from
// one step to the next, and undo the column exchanges as one permutation.
constexpr int32_t kCachedRows = 512;

// placePivot with the row exchange of Rows.
template <class Rows>
inline bool placePivotWide(double* a, int32_t n, int64_t step, int32_t k, double best, int32_t pr, int32_t pc,
                           uint32_t* piv, double* r) {
    piv[2 * static_cast<int64_t>(k)] = static_cast<uint32_t>(pc);
    piv[2 * static_cast<int64_t>(k) + 1] = static_cast<uint32_t>(pr);
    if (best == 0) return false;
    if (pr != k) Rows::swapRows(a, n, step, k, pr);
    if (pc != k) swapColumnsOf(a, n, step, k, pc);
    const double p = a[k * step + k];
    if (p == 0) return false;
    *r = 1.0 / p;
    return true;
}

// finishInverse with the row exchanges and the check in whole vectors.
// Row and column exchanges commute, so the rows go first; then, with perm
// (kCachedRows columns at most), every row takes the column exchanges at
// once as one permutation while it is at hand (values moved, none
// computed), instead of a pass down the columns per exchange.
template <class Rows>
inline int32_t finishInverseWide(double* a, int32_t n, int64_t step, const uint32_t* piv, int32_t* perm,
                                 double* rowCopy) {
    for (int32_t k = n - 1; k >= 0; --k) {
        const int32_t c = static_cast<int32_t>(piv[2 * static_cast<int64_t>(k)]);
        if (c != k) Rows::swapRows(a, n, step, k, c);
    }
    if (!perm) {
        for (int32_t k = n - 1; k >= 0; --k) {
            const int32_t r = static_cast<int32_t>(piv[2 * static_cast<int64_t>(k) + 1]);
            if (r != k) swapColumnsOf(a, n, step, k, r);
        }
    } else if (columnPermutation(piv, n, perm)) {
        permuteColumns(a, n, step, perm, rowCopy);
    }
    if (step == n) return Rows::allFinite(a, static_cast<int64_t>(n) * n) ? 1 : 0;
    for (int32_t i = 0; i < n; ++i)
        if (!Rows::allFinite(a + i * step, n)) return 0;
    return 1;
}

template <class Rows>
int32_t invertFullPivotWide(double* a, int32_t n, int64_t step, uint32_t* piv) {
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
                if (rowMax[i] < 0) rowMax[i] = Rows::rowMaxAbs(a + i * step, k, n);
                if (rowMax[i] > best) {
                    best = rowMax[i];
                    pr = i;
                }
            }
            if (best > 0) pc = firstAt(a + pr * step, k, n, best);
        } else {
            best = Rows::blockMaxAbs(a, n, step, k);
            if (best > 0) Rows::firstPlaceOf(a, n, step, k, best, &pr, &pc);
        }
        double r = 0;
        if (!placePivotWide<Rows>(a, n, step, k, best, pr, pc, piv, &r)) return 0;
        if (cached && pr != k) {
            const double t = rowMax[k];
            rowMax[k] = rowMax[pr];
            rowMax[pr] = t;
        }
        double* rowK = a + k * step;
        Rows::scaleRow(rowK, n, r);
        rowK[k] = r;
        const bool skipZero = Rows::allFinite(rowK, n);
        ZeroBlocks z;
        Rows::findZeroBlocks(rowK, n, &z);
        // finishColumn's -r times column k, on each row while it is at hand
        // (no update reads another row's column k).
        const double negR = -r;
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            double* rowI = a + i * step;
            // Column k keeps f (the whole row is updated, then f put back).
            const double f = rowI[k];
            if (f == 0 && skipZero) {
                if (cached && !(std::fabs(f) < rowMax[i])) rowMax[i] = -1.0;
                rowI[k] = f * negR;
                continue;
            }
            const bool sparse = skipZero && std::isfinite(f);
            if (!(sparse && z.any)) {
                // Every block updated; an active row measured on the way.
                const bool measure = cached && i > k;
                const double m = Rows::updateWholeRow(rowI, rowK, f, n, k + 1, measure);
                rowI[k] = f * negR;
                if (measure) rowMax[i] = m;
                continue;
            }
            Rows::updateBlocks(rowI, rowK, f, n, z, sparse);
            rowI[k] = f * negR;
            // Measured while the row is at hand.
            if (cached && i > k) rowMax[i] = Rows::rowMaxAbs(rowI, k + 1, n);
        }
    }
    int32_t perm[kCachedRows];
    double rowCopy[kCachedRows];
    return cached ? finishInverseWide<Rows>(a, n, step, piv, perm, rowCopy)
                  : finishInverseWide<Rows>(a, n, step, piv, nullptr, nullptr);
}

}  // namespace
}  // namespace qx::calib

#endif  // QX_CALIB_INVERT_WIDE_H_
