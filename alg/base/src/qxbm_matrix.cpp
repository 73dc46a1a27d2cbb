// Dense matrices: Gauss-Jordan inversion with full pivoting, least squares by
// the normal equations, product, transpose and exchanges.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "qxbi_image.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"

namespace {

using Index = std::ptrdiff_t;

// Element offset of (i, j); formed in 64 bits.
inline Index at(Index i, Index step, Index j) { return i * step + j; }

template <typename T>
void swapRows(T* a, int32_t step, int32_t width, int32_t r1, int32_t r2) {
    T* p = a + Index{r1} * step;
    T* q = a + Index{r2} * step;
    for (Index j = 0; j < width; ++j) {
        const T t = p[j];
        p[j] = q[j];
        q[j] = t;
    }
}

template <typename T>
void swapColumns(T* a, int32_t step, int32_t height, int32_t c1, int32_t c2) {
    for (Index i = 0; i < height; ++i) {
        T* row = a + i * step;
        const T t = row[c1];
        row[c1] = row[c2];
        row[c2] = t;
    }
}

template <typename T>
bool allFinite(const T* v, Index count) {
    for (Index i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Where elimination step k (pivot at (k, k), reciprocal r) would first leave
// the range of T, computed exactly as the step computes its values.
enum class StepRange {
    kFinite,    // every value of the step is finite
    kTrailing,  // only updates of the block below and right of the pivot are not
    kOther,     // a value of the pivot row or column, or of a processed row or column
};

template <typename T>
StepRange stepRange(const T* a, int32_t step, int32_t n, int32_t k, T r) {
    const T* rowK = a + Index{k} * step;
    for (int32_t j = 0; j < n; ++j)
        if (j != k && !std::isfinite(rowK[j] * r)) return StepRange::kOther;
    bool trailing = false;
    for (int32_t i = 0; i < n; ++i) {
        if (i == k) continue;
        const T* rowI = a + Index{i} * step;
        const T f = rowI[k];
        if (!std::isfinite(f * -r)) return StepRange::kOther;
        for (int32_t j = 0; j < n; ++j) {
            if (j == k || std::isfinite(rowI[j] - f * (rowK[j] * r))) continue;
            if (i < k || j < k) return StepRange::kOther;
            trailing = true;
        }
    }
    return trailing ? StepRange::kTrailing : StepRange::kFinite;
}

// Turns the tableau before step k into the tableau of the matrix scaled by
// 1/4 (exact): the rows and columns still to be eliminated carry the
// matrix's scale, the processed block its reciprocal's, the two mixed blocks
// none. False, with nothing changed, when the processed block would leave
// the range.
template <typename T>
bool quarterTableau(T* a, int32_t step, int32_t n, int32_t k) {
    for (int32_t i = 0; i < k; ++i)
        for (int32_t j = 0; j < k; ++j)
            if (!std::isfinite(std::ldexp(a[at(i, step, j)], 2))) return false;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            if (i < k && j < k)
                a[at(i, step, j)] = std::ldexp(a[at(i, step, j)], 2);
            else if (i >= k && j >= k)
                a[at(i, step, j)] = std::ldexp(a[at(i, step, j)], -2);
        }
    return true;
}

template <typename T>
int32_t invert(T* a, int32_t step, QXBI_SIZE size, uint32_t* piv) {
    const int32_t n = size.height;
    // Whether every element is finite: an infinite pivot then comes from an
    // elimination step that left the range (M + M near the top), and its
    // reciprocal 0 would wipe the row instead of inverting it.
    bool finiteInput = true;
    T bound = 0;  // the largest magnitude, then a bound on every value the steps form
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const T v = std::fabs(a[at(i, step, j)]);
            if (v <= std::numeric_limits<T>::max())
                bound = std::max(bound, v);
            else
                finiteInput = false;
        }
    // Near the top of the range the elimination of a finite matrix can leave
    // the range in the block still to be eliminated (M + M) although the
    // inverse is representable. Such a step is taken on the matrix scaled by
    // a power of two instead (the tableau rescaled before it, exact), and the
    // inverse scaled back at the end: the inverse of s M is the inverse of M
    // over s. A step is tried out first only when a bound on the magnitudes
    // it can reach comes near the top; a matrix whose elimination stays in
    // range takes exactly the steps it took before.
    constexpr T kHeadroom = std::numeric_limits<T>::max() / 8;
    int scale = 0;  // the tableau is that of 2^scale times the matrix
    for (int32_t k = 0; k < n; ++k) {
        // Full pivot search: the first strictly largest magnitude in row-major
        // order; NaN never wins.
        T best = 0;
        int32_t pr = k, pc = k;
        for (int32_t i = k; i < n; ++i) {
            for (int32_t j = k; j < n; ++j) {
                const T v = std::fabs(a[at(i, step, j)]);
                if (v > best) {
                    best = v;
                    pr = i;
                    pc = j;
                }
            }
        }
        piv[2 * Index{k}] = static_cast<uint32_t>(pc);
        piv[2 * Index{k} + 1] = static_cast<uint32_t>(pr);
        if (best == 0) return 0;
        // The true inverse of a finite matrix is not representable through
        // this elimination once it overflowed: reported as singular.
        if (finiteInput && !std::isfinite(best)) return 0;
        if (pr != k) swapRows(a, step, n, k, pr);
        if (pc != k) swapColumns(a, step, n, k, pc);

        T* rowK = a + Index{k} * step;
        T p = rowK[k];
        if (p == 0) return 0;
        T r = T(1) / p;
        if (finiteInput) {
            // Every value of the step is at most bound + F K |r|, with F and
            // K the largest magnitudes off the pivot in its column and row
            // (at most bound each; taken from the matrix when that is not
            // enough).
            const T absR = std::fabs(r);
            T next = std::max({bound + bound * (bound * absR), bound * absR, absR});
            if (!(next <= kHeadroom)) {
                T colMax = 0, rowMax = 0;
                for (int32_t i = 0; i < n; ++i)
                    if (i != k) colMax = std::max(colMax, std::fabs(a[at(i, step, k)]));
                for (int32_t j = 0; j < n; ++j)
                    if (j != k) rowMax = std::max(rowMax, std::fabs(rowK[j]));
                const T kr = rowMax * absR;
                next = std::max({bound + colMax * kr, kr, colMax * absR, absR});
            }
            if (next <= kHeadroom) {
                bound = next;
            } else {
                StepRange range = stepRange(a, step, n, k, r);
                while (range == StepRange::kTrailing && quarterTableau(a, step, n, k)) {
                    scale -= 2;
                    p = rowK[k];
                    r = T(1) / p;
                    range = stepRange(a, step, n, k, r);
                }
                // The bound is given up: every later step is tried out too.
                // A step that leaves the range elsewhere fails as it always did.
                bound = std::numeric_limits<T>::max();
            }
        }
        for (int32_t j = 0; j < n; ++j) rowK[j] *= r;
        rowK[k] = r;
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            T* rowI = a + Index{i} * step;
            const T f = rowI[k];
            for (int32_t j = 0; j < k; ++j) rowI[j] -= f * rowK[j];
            for (int32_t j = k + 1; j < n; ++j) rowI[j] -= f * rowK[j];
        }
        for (int32_t i = 0; i < n; ++i) a[at(i, step, k)] *= -r;
        rowK[k] = r;
    }
    // Undo the exchanges: the recorded column drives the row exchange and the
    // recorded row the column exchange.
    for (int32_t k = n - 1; k >= 0; --k) {
        const int32_t c = static_cast<int32_t>(piv[2 * Index{k}]);
        const int32_t r = static_cast<int32_t>(piv[2 * Index{k} + 1]);
        if (c != k) swapRows(a, step, n, k, c);
        if (r != k) swapColumns(a, step, n, k, r);
    }
    if (scale != 0) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) a[at(i, step, j)] = std::ldexp(a[at(i, step, j)], scale);
    }
    // A pivot whose reciprocal overflows (a subnormal one, say) leaves Inf or
    // NaN behind: the inverse is not representable, so report it as singular.
    for (int32_t i = 0; i < n; ++i)
        if (!allFinite(a + Index{i} * step, n)) return 0;
    return 1;
}

template <typename T>
void mul(const T* __restrict A, int32_t stepA, int32_t colsA, const T* __restrict B, int32_t stepB, T* __restrict C,
         int32_t stepC, QXBI_SIZE sizeC) {
    // Both forms accumulate every C[i][j] from 0 in increasing k, so they
    // give identical results: dot products for narrow results, otherwise
    // k outer and j inner so that the inner loop runs along rows.
    if (sizeC.width < 8) {
        for (Index i = 0; i < sizeC.height; ++i) {
            const T* __restrict rowA = A + i * stepA;
            T* __restrict rowC = C + i * stepC;
            for (Index j = 0; j < sizeC.width; ++j) {
                T s = 0;
                for (Index k = 0; k < colsA; ++k) s += rowA[k] * B[k * stepB + j];
                rowC[j] = s;
            }
        }
        return;
    }
    for (Index i = 0; i < sizeC.height; ++i) {
        const T* __restrict rowA = A + i * stepA;
        T* __restrict rowC = C + i * stepC;
        for (Index j = 0; j < sizeC.width; ++j) rowC[j] = 0;
        for (Index k = 0; k < colsA; ++k) {
            const T f = rowA[k];
            const T* __restrict rowB = B + k * stepB;
            for (Index j = 0; j < sizeC.width; ++j) rowC[j] += f * rowB[j];
        }
    }
}

template <typename T>
void transpose(const T* src, T* dst, QXBI_SIZE size) {
    const Index w = size.width, h = size.height;
    for (Index i = 0; i < h; ++i) {
        for (Index j = 0; j < w; ++j) dst[j * h + i] = src[i * w + j];
    }
}

template <typename T>
QXB_ALG_STATUS checkedInvert(T* a, int32_t step, QXBI_SIZE size, uint32_t* pivots) {
    if (a == nullptr || pivots == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (size.height < 1 || size.width < 1 || size.width != size.height) return QXB_STS_ERR_SIZE;
    if (size.width > step) return QXB_STS_ERR_STEP;
    return invert(a, step, size, pivots) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

// ---------------------------------------------------------------------------
// Least-squares work buffer. One layout routine per element type; the size
// functions run it over a null base, the solvers over the caller's buffer.
// Regions start at 128-byte offsets from the base and are rounded up to 128.
// All counts are formed in 64 bits with overflow detection.

enum class LsKind { k32s, k32f, k64f };

struct LsLayout {
    uint32_t* pivots;
    void* a32f;  // 32s only: A converted to 32f, later b and x in 32f
    void* at;
    void* ata;
    void* atb;
    uint64_t bytes;
    bool overflow;
};

// The element counts of A (m x n) and of A^T A (n x n), 64-bit.
LsLayout lsCarve(LsKind kind, int32_t m, int32_t n, void* base) {
    const uint64_t um = m < 0 ? 0 : static_cast<uint64_t>(m);
    const uint64_t un = n < 0 ? 0 : static_cast<uint64_t>(n);
    const uint64_t mn = um * un;  // < 2^62
    const uint64_t nn = un * un;
    const uint64_t elem = kind == LsKind::k64f ? 8 : 4;
    qx::common::ScratchCarver c(base);
    LsLayout l{};
    l.pivots = reinterpret_cast<uint32_t*>(c.take<uint8_t>(um, 8));
    if (kind == LsKind::k32s) l.a32f = c.take<uint8_t>(mn, 4);
    l.at = c.take<uint8_t>(mn, elem);
    l.ata = c.take<uint8_t>(nn, elem);
    // A^T b needs n elements; the floating forms keep the room of A^T.
    l.atb = kind == LsKind::k32s ? c.take<uint8_t>(un, 4) : c.take<uint8_t>(mn, elem);
    l.bytes = c.bytes();
    l.overflow = c.overflow();
    return l;
}

uint64_t lsBufferSize(LsKind kind, int32_t m, int32_t n, uint64_t* bytes) {
    const LsLayout l = lsCarve(kind, m, n, nullptr);
    const uint64_t total = l.overflow ? UINT64_MAX : l.bytes;
    *bytes = total;
    return total;
}

QXB_ALG_STATUS checkedLsBufferSize(LsKind kind, int32_t m, int32_t n, uint64_t* bytes) {
    if (m < 1 || n < 1 || m < n) return QXB_STS_ERR_BAD_ARG;
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    const LsLayout l = lsCarve(kind, m, n, nullptr);
    if (l.overflow || l.bytes > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = l.bytes;
    return QXB_STS_OK;
}

// Fewer equations than unknowns: A^T A (n x n) has rank at most m < n and is
// singular, although rounding can leave the elimination a non-zero pivot at
// every step (and its pivot record, 2 n entries, would overrun the m-row pivot
// region of the layout). Reported at once, touching nothing.
inline bool underdetermined(int32_t m, int32_t n) { return m < n; }

// Whether the work buffer starts on the boundary of the elements stored in it
// (A^T, A^T A and the 32-bit pivots): 8 bytes for 64f, 4 for 32f and 32s.
template <typename T>
inline bool bufferAligned(const void* buffer) {
    return reinterpret_cast<uintptr_t>(buffer) % alignof(T) == 0;
}

// Power-of-two exponent that brings the largest magnitude of v near 1 when
// it lies so far from 1 that products of two elements can leave the range of
// T (beyond 2^(+-max_exponent/4)); 0 otherwise, and for an all-zero or
// non-finite v.
template <typename T>
int normalisingExponent(const T* v, Index count) {
    T mx = 0;
    for (Index i = 0; i < count; ++i) {
        const T a = std::fabs(v[i]);
        if (a > mx) mx = a;
    }
    if (mx == 0 || !std::isfinite(mx)) return 0;
    int e = 0;
    std::frexp(mx, &e);
    constexpr int kWindow = std::numeric_limits<T>::max_exponent / 4;
    return (e > kWindow || e < -kWindow) ? e : 0;
}

// Exponent of the largest magnitude of v (every element times 2^-f lies
// below 1 in magnitude); 0 for an all-zero or non-finite v.
template <typename T>
int largestExponent(const T* v, Index count) {
    T mx = 0;
    for (Index i = 0; i < count; ++i) {
        const T a = std::fabs(v[i]);
        if (!std::isfinite(a)) return 0;
        if (a > mx) mx = a;
    }
    if (mx == 0) return 0;
    int f = 0;
    std::frexp(mx, &f);
    return f;
}

// Whether an element lies below the normal range without being 0: a sum
// that has lost its leading bits.
template <typename T>
bool anySubnormal(const T* v, Index count) {
    for (Index i = 0; i < count; ++i)
        if (v[i] != 0 && std::fabs(v[i]) < std::numeric_limits<T>::min()) return true;
    return false;
}

// Exponent of the largest magnitude of the count elements v[0], v[inc], ...;
// false for all zero or non-finite ones.
template <typename T>
bool stridedExponent(const T* v, Index count, Index inc, int* e) {
    T mx = 0;
    for (Index i = 0; i < count; ++i) {
        const T a = std::fabs(v[i * inc]);
        if (!std::isfinite(a)) return false;
        if (a > mx) mx = a;
    }
    if (mx == 0) return false;
    std::frexp(mx, e);
    return true;
}

// Whether every product of a sum that forms an element of A^T A or A^T b
// (at the scaled transpose, n x m) lies below the normal range: the largest
// magnitudes of the two factors, below 2^ea and 2^eb, bound each product by
// 2^(ea + eb), and the sum then keeps only the bits above the subnormal step.
// Some pair of rows and columns qualifies exactly when the least exponents
// do, so one pass over each factor decides it.
template <typename T>
bool productsBelowRange(const T* at, const T* A, const T* b, int32_t m, int32_t n) {
    constexpr int kLowest = std::numeric_limits<T>::min_exponent - 1;
    int eb = 0;
    const bool hasB = stridedExponent(b, m, 1, &eb);
    bool anyRow = false, anyColumn = false;
    int leastRow = 0, leastColumn = 0;
    for (Index i = 0; i < n; ++i) {
        int ea = 0;
        if (!stridedExponent(at + i * m, m, 1, &ea)) continue;
        leastRow = anyRow ? std::min(leastRow, ea) : ea;
        anyRow = true;
    }
    if (!anyRow) return false;
    if (hasB && leastRow + eb <= kLowest) return true;
    for (Index j = 0; j < n; ++j) {
        int ec = 0;
        if (!stridedExponent(A + j, m, n, &ec)) continue;
        leastColumn = anyColumn ? std::min(leastColumn, ec) : ec;
        anyColumn = true;
    }
    return anyColumn && leastRow + leastColumn <= kLowest;
}

// The plain solve: the solution in the first n elements of the room of A^T;
// false when A^T A is singular or the solution not finite. lossy tells that
// A^T A or A^T b held an element below the normal range, so the solution may
// have lost its precision.
template <typename T>
bool solveNormal(const T* A, const T* b, int32_t m, int32_t n, const LsLayout& l, bool* lossy) {
    T* at = static_cast<T*>(l.at);
    T* ata = static_cast<T*>(l.ata);
    T* atb = static_cast<T*>(l.atb);
    // A^T A of a matrix far from unit scale overflows or falls below the
    // normal range although the system is well posed. The transpose alone is
    // scaled by 2^-e: A^T A and A^T b both carry the factor, which the inverse
    // of A^T A cancels, so x needs no correction. Scaling by a power of two is
    // exact, so a matrix within the window gives the same x as before.
    const Index mn = Index{m} * n;
    auto scaleTranspose = [&](int e) {
        if (e != 0) {
            for (Index i = 0; i < mn; ++i) at[i] = std::ldexp(at[i], -e);
        }
    };
    transpose(A, at, QXBI_SIZE{n, m});
    const int e = normalisingExponent(at, mn);
    scaleTranspose(e);
    mul(at, m, m, A, n, ata, n, QXBI_SIZE{n, n});
    mul(at, m, m, b, 1, atb, 1, QXBI_SIZE{1, n});
    *lossy = anySubnormal(ata, Index{n} * n) || anySubnormal(atb, n) || productsBelowRange(at, A, b, m, n);
    if (invert(ata, n, QXBI_SIZE{n, n}, l.pivots) != 1) return false;
    // The solution goes to the room of A^T first (at least n elements, no
    // longer needed), so an overflowing one leaves x untouched.
    mul(ata, n, n, atb, 1, at, 1, QXBI_SIZE{1, n});
    if (!allFinite(at, n)) {
        // A right-hand side near the top of the range: A^T b, a sum of m
        // products with its elements, or the product with the inverse, can
        // overflow although the solution is representable. Once more with b
        // scaled by 2^-f below 1 in magnitude (exact), the solution scaled
        // back by 2^f; the inverse of A^T A is kept. A solution that
        // overflows on its own still fails.
        const int f = largestExponent(b, m);
        if (f <= 0) return false;
        transpose(A, at, QXBI_SIZE{n, m});
        scaleTranspose(e);
        for (Index i = 0; i < n; ++i) {
            T s = 0;
            for (Index k = 0; k < m; ++k) s += at[i * m + k] * std::ldexp(b[k], -f);
            atb[i] = s;
        }
        *lossy = *lossy || anySubnormal(atb, n);
        mul(ata, n, n, atb, 1, at, 1, QXBI_SIZE{1, n});
        for (Index i = 0; i < n; ++i) at[i] = std::ldexp(at[i], f);
        if (!allFinite(at, n)) return false;
    }
    return true;
}

// Exponent of the largest magnitude in column j of A (m x n, contiguous).
template <typename T>
int columnExponent(const T* A, int32_t m, int32_t n, int32_t j) {
    T mx = 0;
    for (Index k = 0; k < m; ++k) {
        const T a = std::fabs(A[k * n + j]);
        if (!std::isfinite(a)) return 0;
        if (a > mx) mx = a;
    }
    if (mx == 0) return 0;
    int e = 0;
    std::frexp(mx, &e);
    return e;
}

// Once more for a system the plain solve refused or solved through elements
// below the normal range: unknowns in units far apart (columns of A of very
// different magnitudes) give A^T A elements that span more than the range of
// T, so the small ones vanish and A^T A turns singular although the system is
// well posed, and a small b makes A^T b lose its bits. Column j of A is
// scaled by 2^-e_j (its largest magnitude below 1) and b by 2^-f, both exact;
// the solution of that system times 2^(f - e_j) is the solution. Used only
// there, so every other system keeps its solution.
template <typename T>
bool solveEquilibrated(const T* A, const T* b, int32_t m, int32_t n, const LsLayout& l) {
    T* at = static_cast<T*>(l.at);
    T* ata = static_cast<T*>(l.ata);
    T* atb = static_cast<T*>(l.atb);
    for (int32_t j = 0; j < n; ++j) {
        const int e = columnExponent(A, m, n, j);
        for (Index k = 0; k < m; ++k) at[Index{j} * m + k] = std::ldexp(A[k * n + j], -e);
    }
    const int f = largestExponent(b, m);
    for (Index i = 0; i < n; ++i) {
        const T* ri = at + i * m;
        for (Index j = 0; j < n; ++j) {
            const T* rj = at + j * m;
            T s = 0;
            for (Index k = 0; k < m; ++k) s += ri[k] * rj[k];
            ata[i * n + j] = s;
        }
        T s = 0;
        for (Index k = 0; k < m; ++k) s += ri[k] * std::ldexp(b[k], -f);
        atb[i] = s;
    }
    if (invert(ata, n, QXBI_SIZE{n, n}, l.pivots) != 1) return false;
    mul(ata, n, n, atb, 1, at, 1, QXBI_SIZE{1, n});
    for (int32_t j = 0; j < n; ++j) at[j] = std::ldexp(at[j], f - columnExponent(A, m, n, j));
    return allFinite(at, n);
}

template <typename T>
int32_t leastSquare(const T* A, const T* b, int32_t m, T* x, int32_t n, void* buffer) {
    if (underdetermined(m, n) || !bufferAligned<T>(buffer)) return 0;
    const LsLayout l = lsCarve(sizeof(T) == 8 ? LsKind::k64f : LsKind::k32f, m, n, buffer);
    const T* at = static_cast<const T*>(l.at);
    bool lossy = false;
    const bool solved = solveNormal(A, b, m, n, l, &lossy);
    if (solved) {
        for (int32_t i = 0; i < n; ++i) x[i] = at[i];
        if (!lossy) return 1;
    }
    // A failed or lossy plain solve: x keeps the plain solution (or stays
    // untouched) when the retry fails as well.
    if (!solveEquilibrated(A, b, m, n, l)) return solved ? 1 : 0;
    for (int32_t i = 0; i < n; ++i) x[i] = at[i];
    return 1;
}

template <typename T>
QXB_ALG_STATUS checkedLeastSquare(const T* A, const T* b, int32_t m, T* x, int32_t n, void* buffer) {
    if (A == nullptr || b == nullptr || x == nullptr || buffer == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (m < 1 || n < 1 || m < n) return QXB_STS_ERR_BAD_ARG;
    if (!bufferAligned<T>(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return leastSquare(A, b, m, x, n, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

}  // namespace

extern "C" {

uint64_t _QXBM_InvertBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    // A matrix without rows has no pivots (the inversion does nothing): a
    // negative height counts as 0 rows, never as a count near 2^64.
    *bytes = qx::common::round128(8 * qx::common::countOf(size.height));
    return *bytes;
}

QXB_ALG_STATUS QXBM_InvertBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    if (size.height < 1 || size.width < 1 || size.width != size.height) return QXB_STS_ERR_BAD_ARG;
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    uint64_t n = 0;
    _QXBM_InvertBufferSize(size, &n);
    if (n > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = n;
    return QXB_STS_OK;
}

int32_t _QXBM_Invert_32f_I(float* a, int32_t step, QXBI_SIZE size, uint32_t* pivots) {
    return invert(a, step, size, pivots);
}
int32_t _QXBM_Invert_64f_I(double* a, int32_t step, QXBI_SIZE size, uint32_t* pivots) {
    return invert(a, step, size, pivots);
}
QXB_ALG_STATUS QXBM_Invert_32f_I(float* a, int32_t step, QXBI_SIZE size, uint32_t* pivots) {
    return checkedInvert(a, step, size, pivots);
}
QXB_ALG_STATUS QXBM_Invert_64f_I(double* a, int32_t step, QXBI_SIZE size, uint32_t* pivots) {
    return checkedInvert(a, step, size, pivots);
}

uint64_t _QXBM_LeastSquareBufferSize_32s(int32_t m, int32_t n, uint64_t* bytes) {
    return lsBufferSize(LsKind::k32s, m, n, bytes);
}
uint64_t _QXBM_LeastSquareBufferSize_32f(int32_t m, int32_t n, uint64_t* bytes) {
    return lsBufferSize(LsKind::k32f, m, n, bytes);
}
uint64_t _QXBM_LeastSquareBufferSize_64f(int32_t m, int32_t n, uint64_t* bytes) {
    return lsBufferSize(LsKind::k64f, m, n, bytes);
}
QXB_ALG_STATUS QXBM_LeastSquareBufferSize_32s(int32_t m, int32_t n, uint64_t* bytes) {
    return checkedLsBufferSize(LsKind::k32s, m, n, bytes);
}
QXB_ALG_STATUS QXBM_LeastSquareBufferSize_32f(int32_t m, int32_t n, uint64_t* bytes) {
    return checkedLsBufferSize(LsKind::k32f, m, n, bytes);
}
QXB_ALG_STATUS QXBM_LeastSquareBufferSize_64f(int32_t m, int32_t n, uint64_t* bytes) {
    return checkedLsBufferSize(LsKind::k64f, m, n, bytes);
}

int32_t _QXBM_LeastSquare_32f(const float* A, const float* b, int32_t m, float* x, int32_t n, void* buffer) {
    return leastSquare(A, b, m, x, n, buffer);
}
int32_t _QXBM_LeastSquare_64f(const double* A, const double* b, int32_t m, double* x, int32_t n, void* buffer) {
    return leastSquare(A, b, m, x, n, buffer);
}

int32_t _QXBM_LeastSquare_32s(const int32_t* A, const int32_t* b, int32_t m, int32_t* x, int32_t n, void* buffer) {
    if (underdetermined(m, n) || !bufferAligned<int32_t>(buffer)) return 0;
    const LsLayout l = lsCarve(LsKind::k32s, m, n, buffer);
    float* a32f = static_cast<float*>(l.a32f);
    float* at = static_cast<float*>(l.at);
    float* ata = static_cast<float*>(l.ata);
    float* atb = static_cast<float*>(l.atb);
    _QXBI_Convert_32s32f_C1R(A, n, a32f, n, QXBI_SIZE{n, m});
    transpose(a32f, at, QXBI_SIZE{n, m});
    mul(at, m, m, a32f, n, ata, n, QXBI_SIZE{n, n});
    // b, then the solution, reuse the region that held A.
    _QXBI_Convert_32s32f_C1R(b, 1, a32f, 1, QXBI_SIZE{1, m});
    mul(at, m, m, a32f, 1, atb, 1, QXBI_SIZE{1, n});
    if (invert(ata, n, QXBI_SIZE{n, n}, l.pivots) != 1) return 0;
    mul(ata, n, n, atb, 1, a32f, 1, QXBI_SIZE{1, n});
    if (!allFinite(a32f, n)) return 0;
    _QXBI_Convert_32f32s_C1RSfs(a32f, 1, x, 1, QXBI_SIZE{1, n});
    return 1;
}

QXB_ALG_STATUS QXBM_LeastSquare_32s(const int32_t* A, const int32_t* b, int32_t m, int32_t* x, int32_t n,
                                    void* buffer) {
    if (A == nullptr || b == nullptr || x == nullptr || buffer == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (m < 1 || n < 1 || m < n) return QXB_STS_ERR_BAD_ARG;
    if (!bufferAligned<int32_t>(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBM_LeastSquare_32s(A, b, m, x, n, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}
QXB_ALG_STATUS QXBM_LeastSquare_32f(const float* A, const float* b, int32_t m, float* x, int32_t n, void* buffer) {
    return checkedLeastSquare(A, b, m, x, n, buffer);
}
QXB_ALG_STATUS QXBM_LeastSquare_64f(const double* A, const double* b, int32_t m, double* x, int32_t n, void* buffer) {
    return checkedLeastSquare(A, b, m, x, n, buffer);
}

void _QXBM_Mul_32f(const float* A, int32_t stepA, int32_t colsA, const float* B, int32_t stepB, int32_t /*colsB*/,
                   float* C, int32_t stepC, QXBI_SIZE sizeC) {
    mul(A, stepA, colsA, B, stepB, C, stepC, sizeC);
}
void _QXBM_Mul_64f(const double* A, int32_t stepA, int32_t colsA, const double* B, int32_t stepB, int32_t /*colsB*/,
                   double* C, int32_t stepC, QXBI_SIZE sizeC) {
    mul(A, stepA, colsA, B, stepB, C, stepC, sizeC);
}

void _QXBM_MatrixTranspose_32f(const float* src, float* dst, QXBI_SIZE size) { transpose(src, dst, size); }
void _QXBM_MatrixTranspose_64f(const double* src, double* dst, QXBI_SIZE size) { transpose(src, dst, size); }

void QXBM_MatrixSwapRows_32f(float* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2) {
    swapRows(a, step, size.width, r1, r2);
}
void QXBM_MatrixSwapRows_64f(double* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2) {
    swapRows(a, step, size.width, r1, r2);
}
void QXBM_MatrixSwapColumns_32f(float* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2) {
    swapColumns(a, step, size.height, c1, c2);
}
void QXBM_MatrixSwapColumns_64f(double* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2) {
    swapColumns(a, step, size.height, c1, c2);
}

}  // extern "C"
