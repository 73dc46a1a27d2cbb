// Inverse by Gauss-Jordan elimination with full pivoting, the two Cholesky
// factors and the determinant by cofactor expansion.
#include "prm_matrix.h"

#include <cmath>
#include <utility>

#include "prm_core.h"

namespace qx::geometry {
namespace {

// Exchanges two rows of the n×n row-major matrix one element at a time; matInv uses it both to
// bring the pivot row up and, at the end, to undo a column exchange.
template <class T>
void swapRows(Un<T>* m, int32_t n, int32_t r1, int32_t r2) {
    Un<T>* a = m + static_cast<int64_t>(r1) * n;
    Un<T>* b = m + static_cast<int64_t>(r2) * n;
    for (int32_t j = 0; j < n; ++j) {
        const T t = a[j];
        a[j] = b[j];
        b[j] = t;
    }
}

// Exchanges columns c1 and c2 in each of the n rows.
template <class T>
void swapCols(Un<T>* m, int32_t n, int32_t c1, int32_t c2) {
    for (int32_t i = 0; i < n; ++i) {
        Un<T>* row = m + static_cast<int64_t>(i) * n;
        const T t = row[c1];
        row[c1] = row[c2];
        row[c2] = t;
    }
}

// Inverts in place on a copy of A held in ainv, so A itself is only read. The buffer holds 2n
// int32 values, a pivot row and a pivot column for each step, which is the size invBytes reports.
// For n < 1 it returns OK without writing anything.
template <class T>
PR_STATUS matInv(const T* a, int32_t n, T* ainv, void* buffer) {
    if (!a || !ainv || !buffer) return PR_STS_ERR_NULL;
    if (ainv == a) return PR_STS_ERR_INPLACE;
    if (n < 1) return PR_STS_OK;
    Un<T>* m = un(ainv);
    auto* piv = static_cast<UnInt32*>(buffer);
    copyElems<T>(m, a, static_cast<int64_t>(n) * n);
    for (int32_t k = 0; k < n; ++k) {
        T best = 0;
        int32_t pr = k, pc = k;
        for (int32_t i = k; i < n; ++i) {
            const Un<T>* row = m + static_cast<int64_t>(i) * n;
            for (int32_t j = k; j < n; ++j) {
                const T v = std::fabs(static_cast<T>(row[j]));
                if (v > best) {
                    best = v;
                    pr = i;
                    pc = j;
                }
            }
        }
        // The pivot is recorded before the singular check, so on the error path the entries up to
        // step k are still filled in.
        piv[2 * k] = pr;
        piv[2 * k + 1] = pc;
        // A largest magnitude of 0 means every remaining entry is zero, so no pivot exists and the
        // matrix is singular.
        if (best == T(0)) return PR_STS_ERR_SINGULAR;
        if (pr != k) swapRows<T>(m, n, k, pr);
        if (pc != k) swapCols<T>(m, n, k, pc);
        Un<T>* rk = m + static_cast<int64_t>(k) * n;
        const T p = rk[k];
        if (p == T(0)) return PR_STS_ERR_SINGULAR;
        // The pivot slot takes 1/p and the rest of row k is divided by p. This is the in-place
        // form of Gauss-Jordan, in which each column of the identity is stored in the slot it
        // would free.
        const T inv = T(1) / p;
        rk[k] = inv;
        for (int32_t j = 0; j < k; ++j) rk[j] *= inv;
        for (int32_t j = k + 1; j < n; ++j) rk[j] *= inv;
        // Every row but k: eliminate with the scaled row k (column k still
        // holds the old values), then set column k.
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            Un<T>* ri = m + static_cast<int64_t>(i) * n;
            const T f = ri[k];
            for (int32_t j = 0; j < k; ++j) ri[j] -= f * rk[j];
            for (int32_t j = k + 1; j < n; ++j) ri[j] -= f * rk[j];
            // Column k takes -f/p, the entry of the inverse that the elimination builds in this
            // slot.
            ri[k] = -f * inv;
        }
    }
    // The pivots are undone in reverse order, each with the swap crossed: a row exchange of A
    // becomes a column exchange of the inverse, and the reverse also holds. Example with n = 2: if
    // step 0 swapped rows 0 and 1 of A, columns 0 and 1 of the result are swapped here.
    for (int32_t k = n - 1; k >= 0; --k) {
        if (piv[2 * k + 1] != k) swapRows<T>(m, n, k, piv[2 * k + 1]);
        if (piv[2 * k] != k) swapCols<T>(m, n, k, piv[2 * k]);
    }
    // An inverse beyond the range of the type (a subnormal pivot, or growth
    // during the elimination) is numerically singular, not a result.
    for (int64_t i = 0; i < static_cast<int64_t>(n) * n; ++i)
        if (!std::isfinite(static_cast<T>(m[i]))) return PR_STS_ERR_SINGULAR;
    return PR_STS_OK;
}

// Reads only the upper triangle of A. It builds R with A = Rᵀ·R row by row in the upper triangle,
// then mirrors R into the lower triangle and zeroes the upper one, leaving L = Rᵀ.
template <class T>
PR_STATUS choleLower(const T* a, int32_t n, T* l) {
    if (!a || !l) return PR_STS_ERR_NULL;
    if (l == a) return PR_STS_ERR_INPLACE;
    if (n < 1) return PR_STS_OK;
    Un<T>* r = un(l);
    copyElems<T>(r, a, static_cast<int64_t>(n) * n);
    auto at = [&](int32_t i, int32_t j) -> Un<T>& { return r[static_cast<int64_t>(i) * n + j]; };
    for (int32_t j = 0; j < n; ++j) {
        T x = at(j, j);
        for (int32_t m = 0; m < j; ++m) x -= at(m, j) * at(m, j);
        // An infinite diagonal value is not a factor (its square root and
        // the zeros it makes of the column are no solution of A = L·Lᵀ).
        if (!(x > T(0)) || std::isinf(x)) return PR_STS_ERR_NOT_POSDEF;
        const T d = std::sqrt(x);
        at(j, j) = d;
        for (int32_t c = j + 1; c < n; ++c) {
            T s = at(j, c);
            for (int32_t m = 0; m < j; ++m) s -= at(m, j) * at(m, c);
            at(j, c) = s / d;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < i; ++c) at(i, c) = at(c, i);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = i + 1; c < n; ++c) at(i, c) = 0;
    return PR_STS_OK;
}

// Mirror of choleLower. It reads only the lower triangle and works from the last column back to
// the first, then moves the factor into the upper triangle, giving U with A = U·Uᵀ.
template <class T>
PR_STATUS choleUpper(const T* a, int32_t n, T* u) {
    if (!a || !u) return PR_STS_ERR_NULL;
    if (u == a) return PR_STS_ERR_INPLACE;
    if (n < 1) return PR_STS_OK;
    Un<T>* t = un(u);
    copyElems<T>(t, a, static_cast<int64_t>(n) * n);
    auto at = [&](int32_t i, int32_t j) -> Un<T>& { return t[static_cast<int64_t>(i) * n + j]; };
    for (int32_t j = n - 1; j >= 0; --j) {
        T x = at(j, j);
        for (int32_t m = j + 1; m < n; ++m) x -= at(m, j) * at(m, j);
        if (!(x > T(0)) || std::isinf(x)) return PR_STS_ERR_NOT_POSDEF;
        const T d = std::sqrt(x);
        at(j, j) = d;
        for (int32_t i = 0; i < j; ++i) {
            T s = at(j, i);
            for (int32_t m = j + 1; m < n; ++m) s -= at(m, j) * at(m, i);
            at(j, i) = s / d;
        }
    }
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = r + 1; c < n; ++c) at(r, c) = at(c, r);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < r; ++c) at(r, c) = 0;
    return PR_STS_OK;
}

// Expands the determinant along the first column with alternating signs. Each level copies its
// (n-1)² minor into buf and hands the rest of buf to the next level down. That needs (n-1)² + … +
// 1² elements in total; for n = 3 this is 4 + 1 = 5. The running time grows as n!.
template <class T>
T detRec(const Un<T>* a, int32_t n, Un<T>* buf) {
    if (n == 1) return a[0];
    if (n < 1) return T(0);
    const int32_t k = n - 1;
    Un<T>* minor = buf;
    Un<T>* rest = buf + static_cast<int64_t>(k) * k;
    T sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t o = 0;
        for (int32_t r = 0; r < n; ++r) {
            if (r == i) continue;
            copyElems<T>(minor + static_cast<int64_t>(o) * k, a + static_cast<int64_t>(r) * n + 1, k);
            ++o;
        }
        const T term = a[static_cast<int64_t>(i) * n] * detRec<T>(minor, k, rest);
        if (i % 2 == 0)
            sum += term;
        else
            sum -= term;
    }
    return sum;
}

template <class T>
T det(const T* a, int32_t n, void* buffer) {
    // Because the function returns the determinant itself, a null argument yields the value -21 in
    // place of a status code.
    if (!a || !buffer) return T(-21);
    return detRec<T>(un(a), n, unAt<T>(buffer));
}

PR_STATUS invBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    return reportBytes(SafeCount(2) * n, 4, 0, bytes);
}

template <class T>
PR_STATUS detBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    const SafeCount nn = n;
    // The formula is the sum of k² for k = 1 to n-1. For n = 1 it gives 0 bytes, since detRec
    // returns a[0] without touching buf.
    return reportBytes((nn - 1) * nn * (nn * 2 - 1) / 6, sizeof(T), 0, bytes);
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

// Expands into the six C entry points for each type suffix, so both precisions share the same
// templates.
#define QX_PRM_INVERSE_TWINS(S, T)                                                                         \
    PR_STATUS PRM_MATRIX_MatInv_BufferSize_##S(int32_t n, uint64_t* bytes) { return invBytes(n, bytes); }  \
    PR_STATUS PRM_MATRIX_MatInv_Process_##S(const T* A, int32_t n, T* Ainv, void* buffer) {                \
        return matInv<T>(A, n, Ainv, buffer);                                                              \
    }                                                                                                      \
    PR_STATUS PRM_MATRIX_MatCholeLower_##S(const T* A, int32_t n, T* L) { return choleLower<T>(A, n, L); } \
    PR_STATUS PRM_MATRIX_MatCholeUpper_##S(const T* A, int32_t n, T* U) { return choleUpper<T>(A, n, U); } \
    PR_STATUS PRM_MATRIX_DET_BufferSize_##S(int32_t n, uint64_t* bytes) { return detBytes<T>(n, bytes); }  \
    T PRM_MATRIX_DET_Process_##S(const T* A, int32_t n, void* buffer) { return det<T>(A, n, buffer); }

extern "C" {
QX_PRM_INVERSE_TWINS(32f, float)
QX_PRM_INVERSE_TWINS(64f, double)
}
