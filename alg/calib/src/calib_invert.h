// The inversion of the Levenberg-Marquardt refinement's damped normal matrix:
// Gauss-Jordan elimination with full pivoting in the steps of
// _QXBM_Invert_64f_I (pivot search, exchanges, pivot row, elimination, pivot
// column, undoing the exchanges, the final check), with one saving: a row
// whose factor f in the pivot column is zero is left as it stands when the
// pivot row is finite. Such a row's update x - f y changes no value then,
// only the sign of a zero entry now and then (-0 - (-0) is +0), and the
// sign of a zero changes no later value, pivot or result (the search
// compares magnitudes, a zero pivot is refused, a product or difference
// with a zero of either sign has the same value). So, for every matrix whose
// elimination stays within the range of double, the inverse has the
// values, pivot record and result of _QXBM_Invert_64f_I (that function goes
// on at a power-of-two scale where the elimination leaves the range near the
// top; this one refuses such a matrix as not finite), and the
// refinement's step, a sum from +0 of products with it, has its bits. In
// the block-arrow normal matrix most factors are zero. The vector forms run
// the pivot search and the row updates over whole rows (no FMA; a product
// and a difference are exactly rounded in any lane width) and leave the
// same rows and blocks of columns as the plain form, so they give its bits;
// they also keep each row's largest magnitude from one search to the next
// (measured from the updated values while the row is at hand, kept where
// the row was left as it stood), give each row its pivot-column entry
// (f times -r) in the same pass, and undo the column exchanges as one
// permutation: each element still takes the same operations in the same
// order. The steps below are shared by every form. Not installed.
#ifndef QX_CALIB_INVERT_H_
#define QX_CALIB_INVERT_H_

#include <stdint.h>

#include <cmath>

#include "qx_simd.h"

namespace qx::calib {

// Inverts the n x n matrix a (row step `step` >= n, n >= 1) in place; the
// entries past column n of a row are neither read nor written. piv takes
// 2 n entries (pivot column, pivot row per step). Returns 1, or 0 for a singular
// matrix or an inverse that is not finite, as _QXBM_Invert_64f_I does. The
// form of a SIMD level (the refinement passes the usable one): AVX-512 at
// kAvx512, AVX2 at kAvx2, plain below. A level only where the CPU has it.
int32_t invertFullPivot(double* a, int32_t n, int64_t step, uint32_t* piv, qx::common::SimdLevel level);

// The forms (calib_invert.cpp, calib_invert_avx2.cpp, calib_invert_avx512.cpp).
int32_t invertFullPivotPlain(double* a, int32_t n, int64_t step, uint32_t* piv);
int32_t invertFullPivotAvx2(double* a, int32_t n, int64_t step, uint32_t* piv);
int32_t invertFullPivotAvx512(double* a, int32_t n, int64_t step, uint32_t* piv);

namespace {

inline void swapRowsOf(double* a, int32_t n, int64_t step, int32_t r1, int32_t r2) {
    double* p = a + r1 * step;
    double* q = a + r2 * step;
    for (int32_t j = 0; j < n; ++j) {
        const double t = p[j];
        p[j] = q[j];
        q[j] = t;
    }
}

inline void swapColumnsOf(double* a, int32_t n, int64_t step, int32_t c1, int32_t c2) {
    for (int32_t i = 0; i < n; ++i) {
        double* row = a + i * step;
        const double t = row[c1];
        row[c1] = row[c2];
        row[c2] = t;
    }
}

// Step k after the pivot search: records the pivot, exchanges it into place
// and returns its reciprocal; false for a zero pivot.
inline bool placePivot(double* a, int32_t n, int64_t step, int32_t k, double best, int32_t pr, int32_t pc,
                       uint32_t* piv, double* r) {
    piv[2 * static_cast<int64_t>(k)] = static_cast<uint32_t>(pc);
    piv[2 * static_cast<int64_t>(k) + 1] = static_cast<uint32_t>(pr);
    if (best == 0) return false;
    if (pr != k) swapRowsOf(a, n, step, k, pr);
    if (pc != k) swapColumnsOf(a, n, step, k, pc);
    const double p = a[k * step + k];
    if (p == 0) return false;
    *r = 1.0 / p;
    return true;
}

// Whether row[0..n) is finite: then the rows with a zero factor may be left
// as they stand.
inline bool rowFinite(const double* row, int32_t n) {
    for (int32_t j = 0; j < n; ++j)
        if (!std::isfinite(row[j])) return false;
    return true;
}

// The update of row[from..to) by the pivot row, one entry at a time.
inline void updateRange(double* row, const double* rowK, double f, int32_t from, int32_t to) {
    for (int32_t j = from; j < to; ++j) row[j] -= f * rowK[j];
}

// The blocks of 8 columns (below the last whole block, kMaxBlocks at most)
// whose pivot-row entries are all zero: a row with a finite factor keeps its
// values there (x - f 0 is x, up to the sign of a zero), so the forms leave
// such blocks as they stand when the pivot row is finite.
constexpr int32_t kMaxBlocks = 64;

struct ZeroBlocks {
    bool zero[kMaxBlocks];
    int32_t count;  // blocks described: min(n / 8, kMaxBlocks)
    bool any;       // whether one of them is zero
};

inline void findZeroBlocks(const double* rowK, int32_t n, ZeroBlocks* z) {
    z->count = n / 8 < kMaxBlocks ? n / 8 : kMaxBlocks;
    z->any = false;
    for (int32_t b = 0; b < z->count; ++b) {
        bool zero = true;
        for (int32_t j = 8 * b; j < 8 * b + 8; ++j) zero = zero && rowK[j] == 0;
        z->zero[b] = zero;
        z->any = z->any || zero;
    }
}

// Whether block b of a row with factor f may be left as it stands.
inline bool leaveBlock(const ZeroBlocks& z, bool sparse, int32_t b) { return sparse && b < z.count && z.zero[b]; }

// Step k after the elimination: the pivot column takes -r times its values,
// the pivot r.
inline void finishColumn(double* a, int32_t n, int64_t step, int32_t k, double r) {
    for (int32_t i = 0; i < n; ++i) a[i * step + k] *= -r;
    a[k * step + k] = r;
}

// Undoes the exchanges and checks that the inverse is finite.
inline int32_t finishInverse(double* a, int32_t n, int64_t step, const uint32_t* piv) {
    for (int32_t k = n - 1; k >= 0; --k) {
        const int32_t c = static_cast<int32_t>(piv[2 * static_cast<int64_t>(k)]);
        const int32_t r = static_cast<int32_t>(piv[2 * static_cast<int64_t>(k) + 1]);
        if (c != k) swapRowsOf(a, n, step, k, c);
        if (r != k) swapColumnsOf(a, n, step, k, r);
    }
    for (int32_t i = 0; i < n; ++i)
        if (!rowFinite(a + i * step, n)) return 0;
    return 1;
}

// The column exchanges of finishInverse as one permutation: perm[j] the
// column whose values end in column j (row and column exchanges commute, so
// the rows may take theirs first). Returns whether any column moves.
inline bool columnPermutation(const uint32_t* piv, int32_t n, int32_t* perm) {
    bool moved = false;
    for (int32_t j = 0; j < n; ++j) perm[j] = j;
    for (int32_t k = n - 1; k >= 0; --k) {
        const int32_t r = static_cast<int32_t>(piv[2 * static_cast<int64_t>(k) + 1]);
        if (r == k) continue;
        const int32_t t = perm[k];
        perm[k] = perm[r];
        perm[r] = t;
        moved = true;
    }
    return moved;
}

// Every row takes the permutation while it is at hand (values moved, none
// computed), through rowCopy (n entries).
inline void permuteColumns(double* a, int32_t n, int64_t step, const int32_t* perm, double* rowCopy) {
    for (int32_t i = 0; i < n; ++i) {
        double* row = a + i * step;
        for (int32_t j = 0; j < n; ++j) rowCopy[j] = row[j];
        for (int32_t j = 0; j < n; ++j) row[j] = rowCopy[perm[j]];
    }
}

// The first position, from column k on, of row's largest magnitude m.
inline int32_t firstAt(const double* row, int32_t k, int32_t n, double m) {
    for (int32_t j = k; j < n; ++j)
        if (std::fabs(row[j]) == m) return j;
    return k;
}

}  // namespace
}  // namespace qx::calib

#endif  // QX_CALIB_INVERT_H_
