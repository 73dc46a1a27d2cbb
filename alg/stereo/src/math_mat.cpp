// The engine's small dense-matrix kit: element-wise operations, product,
// transpose, determinant, Gauss-Jordan solve and inverse, norm and mean.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "math_norm.h"
#include "qx_scratch.h"
#include "qxb3d_math.h"

namespace qx::stereo {
namespace {

template <typename T>
constexpr T kEps = T(0);
template <>
constexpr float kEps<float> = FLT_EPSILON;
template <>
constexpr double kEps<double> = DBL_EPSILON;

inline int64_t elementCount(QXBI_SIZE s) { return static_cast<int64_t>(s.width) * s.height; }

template <typename T>
void add(const T* a, const T* b, T* d, QXBI_SIZE size) {
    const int64_t n = elementCount(size);
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}

template <typename T>
void subtract(const T* a, const T* b, T* d, QXBI_SIZE size) {
    const int64_t n = elementCount(size);
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] - b[i];
}

template <typename T>
void mulScalar(const T* a, T* d, QXBI_SIZE size, T s) {
    const int64_t n = elementCount(size);
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] * s;
}

// Row by row, k outer and j inner: every D[i][j] still sums its k terms in
// order, while both inner streams run over packed rows.
template <typename T>
void mul(const T* a, QXBI_SIZE sizeA, const T* b, T* d, QXBI_SIZE sizeD) {
    const int32_t n = sizeA.width;
    const int32_t wd = sizeD.width;
    const int32_t hd = sizeD.height;
    if (wd <= 0 || hd <= 0) return;
    for (int32_t i = 0; i < hd; ++i) {
        T* drow = d + static_cast<int64_t>(i) * wd;
        for (int32_t j = 0; j < wd; ++j) drow[j] = T(0);
        const T* arow = a + static_cast<int64_t>(i) * n;
        for (int32_t k = 0; k < n; ++k) {
            const T aik = arow[k];
            const T* brow = b + static_cast<int64_t>(k) * wd;
            for (int32_t j = 0; j < wd; ++j) drow[j] += aik * brow[j];
        }
    }
}

template <typename T>
void transpose(const T* a, T* d, QXBI_SIZE size) {
    const int32_t w = size.width;
    const int32_t h = size.height;
    for (int32_t i = 0; i < h; ++i) {
        const T* arow = a + static_cast<int64_t>(i) * w;
        for (int32_t j = 0; j < w; ++j) d[static_cast<int64_t>(j) * h + i] = arow[j];
    }
}

// The determinant of the n x n matrix in `a`: the cofactor expansion for
// n <= 3, else elimination with partial pivoting in place. Plain (`rows`
// false): a pivot below EPS gives 0 with *refused set, and the pivots are
// multiplied in order. Otherwise each row of `a` holds the caller's row
// divided by a power of two, 2^rowExponents in all (so that no element
// product leaves the range): only a pivot of 0 refuses, the product of the
// pivots is kept as a mantissa and a power of two, and the caller's
// determinant, 2^rowExponents times this one, is formed at the end; it
// leaves the range only when it lies outside it.
template <typename T>
T detOf(T* a, int32_t n, bool rows, int64_t rowExponents, bool* refused) {
    *refused = false;
    int64_t exponent = rowExponents;
    // Beyond +-2^20000 the result is 0 or infinite in either type.
    auto scaled = [&exponent](T v) {
        return std::ldexp(v, static_cast<int>(std::max<int64_t>(std::min<int64_t>(exponent, 20000), -20000)));
    };
    if (n == 1) return rows ? scaled(a[0]) : a[0];
    if (n == 2) return rows ? scaled(a[0] * a[3] - a[1] * a[2]) : a[0] * a[3] - a[1] * a[2];
    if (n == 3) {
        const T d = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                    a[2] * (a[3] * a[7] - a[4] * a[6]);
        return rows ? scaled(d) : d;
    }
    T sign = T(1);
    T det = T(1);
    for (int32_t k = 0; k < n; ++k) {
        int32_t prow = k;
        T best = std::fabs(a[static_cast<int64_t>(k) * n + k]);
        for (int32_t i = k + 1; i < n; ++i) {
            const T v = std::fabs(a[static_cast<int64_t>(i) * n + k]);
            if (v > best) {
                best = v;
                prow = i;
            }
        }
        if (rows ? !(best > T(0)) : best < kEps<T>) {
            *refused = true;
            return T(0);
        }
        T* rk = a + static_cast<int64_t>(k) * n;
        if (prow != k) {
            T* rp = a + static_cast<int64_t>(prow) * n;
            for (int32_t j = k; j < n; ++j) {
                const T t = rk[j];
                rk[j] = rp[j];
                rp[j] = t;
            }
            sign = -sign;
        }
        const T pivot = rk[k];
        const T negInv = T(-1) / pivot;
        for (int32_t i = k + 1; i < n; ++i) {
            T* ri = a + static_cast<int64_t>(i) * n;
            const T f = ri[k] * negInv;
            for (int32_t j = k + 1; j < n; ++j) ri[j] += f * rk[j];
        }
        det *= pivot;
        if (rows) {
            int e = 0;
            det = std::frexp(det, &e);
            exponent += e;
        }
    }
    return rows ? scaled(sign * det) : sign * det;
}

template <typename T>
T det(const T* src, QXBI_SIZE size, void* work) {
    T* a = static_cast<T*>(work);
    const int64_t count = elementCount(size);
    if (count > 0) std::memcpy(a, src, static_cast<size_t>(count) * sizeof(T));
    const int32_t n = size.width;
    if (n <= 0) return T(0);
    bool refused = false;
    const T plain = detOf<T>(a, n, false, 0, &refused);
    if (count < static_cast<int64_t>(n) * n) return plain;
    if (refused) {
        // Every pivot is tested against EPS, a fixed bound: a matrix whose
        // elements all lie below 1 (a unit much larger than its values) is
        // refused though the same matrix in a unit a power of two smaller is
        // not. Such a matrix is taken again at unit order (its largest
        // element in [1, 2), scaled exactly) and the result scaled back; a
        // matrix refused at unit order stays refused (0).
        const T big = largestMagnitude(src, static_cast<int64_t>(n) * n);
        if (!(big > T(0)) || !(big < T(1))) return plain;
        const int k = -std::ilogb(big);
        for (int64_t i = 0; i < static_cast<int64_t>(n) * n; ++i) a[i] = std::ldexp(src[i], k);
        const T unit = detOf<T>(a, n, false, 0, &refused);
        if (refused) return plain;
        const int64_t back = std::max<int64_t>(-static_cast<int64_t>(n) * k, -20000);
        return std::ldexp(unit, static_cast<int>(back));
    }
    if (n == 1 || std::isnormal(plain)) return plain;
    // A determinant that is not finite, 0 or subnormal may have left the
    // range on the way only (a cofactor product, or a partial product of the
    // pivots): again with each row divided by a power of two near its
    // largest element, which is exact, and the product kept with its
    // exponent. A row of zeros, or an element that is not finite, keeps the
    // plain result.
    int64_t rowExponents = 0;
    for (int32_t i = 0; i < n; ++i) {
        const T* ri = src + static_cast<int64_t>(i) * n;
        const T big = largestMagnitude(ri, n);
        if (!(big > T(0)) || !(big <= std::numeric_limits<T>::max())) return plain;
        const int e = std::ilogb(big);
        rowExponents += e;
        T* out = a + static_cast<int64_t>(i) * n;
        for (int32_t j = 0; j < n; ++j) out[j] = std::ldexp(ri[j], -e);
    }
    return detOf<T>(a, n, true, rowExponents, &refused);
}

template <typename T>
void solveLayout(QXBI_SIZE sizeA, QXBI_SIZE sizeB, void* base, T** a, T** b, int32_t** pc, int32_t** pr, int32_t** use,
                 uint64_t* total) {
    const uint64_t n = qx::common::countOf(sizeB.height);
    const uint64_t m = qx::common::countOf(sizeB.width);
    qx::common::ScratchCarver c(base);
    T* const pa = c.take<T>(qx::common::countOf(elementCount(sizeA)));
    T* const pb = c.take<T>(n, m);
    int32_t* const ppc = c.take<int32_t>(n);
    int32_t* const ppr = c.take<int32_t>(n);
    int32_t* const puse = c.take<int32_t>(n);
    if (a) *a = pa;
    if (b) *b = pb;
    if (pc) *pc = ppc;
    if (pr) *pr = ppr;
    if (use) *use = puse;
    *total = c.overflow() ? UINT64_MAX : c.bytes();
}

template <typename T>
inline void swapRows(T* x, T* y, int32_t len) {
    for (int32_t k = 0; k < len; ++k) {
        const T t = x[k];
        x[k] = y[k];
        y[k] = t;
    }
}

// The largest magnitude in column j of the n x m matrix b as a power of two
// (ilogb), or 0 for a column of zeros or one holding a value that is not
// finite, which is then left as it is.
template <typename T>
int columnExponent(const T* b, int32_t n, int32_t m, int32_t j) {
    T big = T(0);
    for (int32_t i = 0; i < n; ++i) {
        const T v = std::fabs(b[static_cast<int64_t>(i) * m + j]);
        if (!(v <= std::numeric_limits<T>::max())) return 0;
        if (v > big) big = v;
    }
    return big > T(0) ? std::ilogb(big) : 0;
}

// The solve with A taken times 2^k (k = 0: as given) and the solution times
// 2^k again, which for k > 0 is the solution of the caller's A. With
// `unitColumns` each column of B is also divided by the power of two near its
// largest element (exact) and its solution multiplied by it again at the end,
// so that neither the elimination of a right side far above unit order nor
// that of a matrix near the top of the range leaves the range on the way.
template <typename T>
int32_t solveAt(const T* srcA, QXBI_SIZE sizeA, const T* srcB, QXBI_SIZE sizeB, T* x, void* work, int k,
                bool unitColumns) {
    T* a = nullptr;
    T* b = nullptr;
    int32_t* pivCol = nullptr;
    int32_t* pivRow = nullptr;
    int32_t* use = nullptr;
    uint64_t total = 0;
    solveLayout<T>(sizeA, sizeB, work, &a, &b, &pivCol, &pivRow, &use, &total);
    const int32_t n = sizeB.height > 0 ? sizeB.height : 0;
    const int32_t m = sizeB.width > 0 ? sizeB.width : 0;
    const int64_t ca = elementCount(sizeA);
    if (k == 0) {
        if (ca > 0) std::memcpy(a, srcA, static_cast<size_t>(ca) * sizeof(T));
    } else {
        for (int64_t i = 0; i < ca; ++i) a[i] = std::ldexp(srcA[i], k);
    }
    const size_t bcount = static_cast<size_t>(n) * static_cast<size_t>(m);
    if (bcount > 0) std::memcpy(b, srcB, bcount * sizeof(T));
    if (unitColumns) {
        for (int32_t j = 0; j < m; ++j) {
            const int e = columnExponent(srcB, n, m, j);
            for (int32_t i = 0; i < n; ++i)
                b[static_cast<int64_t>(i) * m + j] = std::ldexp(srcB[static_cast<int64_t>(i) * m + j], -e);
        }
    }
    for (int32_t i = 0; i < n; ++i) use[i] = 0;

    for (int32_t s = 0; s < n; ++s) {
        T big = T(0);
        int32_t r = -1;
        int32_t c = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (use[i] == 1) continue;
            const T* ai = a + static_cast<int64_t>(i) * n;
            for (int32_t j = 0; j < n; ++j) {
                if (use[j] != 0) continue;
                const T v = std::fabs(ai[j]);
                if (v >= big) {
                    big = v;
                    r = i;
                    c = j;
                }
            }
        }
        // No candidate compares (every remaining element is not a number).
        if (r < 0) return 0;
        ++use[c];
        T* ac = a + static_cast<int64_t>(c) * n;
        T* bc = b + static_cast<int64_t>(c) * m;
        if (r != c) {
            swapRows(a + static_cast<int64_t>(r) * n, ac, n);
            swapRows(b + static_cast<int64_t>(r) * m, bc, m);
        }
        pivRow[s] = r;
        pivCol[s] = c;
        const T p = ac[c];
        // An infinite pivot scales its row to zeros and NaN: no inverse.
        if (!(std::fabs(p) >= kEps<T>) || !std::isfinite(p)) return 0;
        ac[c] = T(1);
        const T inv = T(1) / p;
        for (int32_t k = 0; k < n; ++k) ac[k] *= inv;
        for (int32_t k = 0; k < m; ++k) bc[k] *= inv;
        for (int32_t l = 0; l < n; ++l) {
            if (l == c) continue;
            T* al = a + static_cast<int64_t>(l) * n;
            const T d = al[c];
            al[c] = T(0);
            for (int32_t k = 0; k < n; ++k) al[k] -= d * ac[k];
            T* bl = b + static_cast<int64_t>(l) * m;
            for (int32_t k = 0; k < m; ++k) bl[k] -= d * bc[k];
        }
    }
    // Undo the column exchanges so that the copy of A holds the inverse.
    for (int32_t s = n - 1; s >= 0; --s) {
        const int32_t r = pivRow[s];
        const int32_t c = pivCol[s];
        if (r == c) continue;
        for (int32_t k = 0; k < n; ++k) {
            T* row = a + static_cast<int64_t>(k) * n;
            const T t = row[r];
            row[r] = row[c];
            row[c] = t;
        }
    }
    if (unitColumns) {
        for (int32_t j = 0; j < m; ++j) {
            const int e = k + columnExponent(srcB, n, m, j);
            for (int32_t i = 0; i < n; ++i)
                b[static_cast<int64_t>(i) * m + j] = std::ldexp(b[static_cast<int64_t>(i) * m + j], e);
        }
    } else if (k != 0) {
        for (size_t i = 0; i < bcount; ++i) b[i] = std::ldexp(b[i], k);
    }
    // A solution beyond the element type's range (or from a B that is not
    // finite) is no answer.
    for (size_t i = 0; i < bcount; ++i)
        if (!std::isfinite(b[i])) return 0;
    if (bcount > 0) std::memcpy(x, b, bcount * sizeof(T));
    return 1;
}

// The pivots are tested against EPS, a fixed bound: a matrix whose elements
// all lie far below 1 (A in a unit much larger than its values) has every
// pivot below it, though the same matrix in a unit a power of two smaller is
// solved. A solve refused for such a matrix (finite elements, the largest
// below 1) is made once more with A times the power of two that brings its
// largest element to [1, 2), and the solution scaled by it again; a matrix
// singular at unit scale stays refused.
// A solve still refused for finite A is made once more with A at unit order
// and each column of B at unit order, the solution scaled back: a right side
// far above unit order, or a matrix near the top of the range, overflows in
// the elimination though the solution lies well inside the range. A whose
// largest element is 1 or more is only scaled down, which makes its pivots
// smaller, and a smaller A is taken at the scale of the retry above, so a
// matrix refused for a small pivot stays refused; a solution beyond the
// range is still refused at the end.
template <typename T>
int32_t solve(const T* srcA, QXBI_SIZE sizeA, const T* srcB, QXBI_SIZE sizeB, T* x, void* work) {
    const int32_t plain = solveAt(srcA, sizeA, srcB, sizeB, x, work, 0, false);
    const int64_t ca = elementCount(sizeA);
    if (plain == 1 || ca <= 0) return plain;
    const T big = largestMagnitude(srcA, ca);
    if (!(big > T(0)) || !(big <= std::numeric_limits<T>::max())) return plain;
    const int k = -std::ilogb(big);
    if (big < T(1) && solveAt(srcA, sizeA, srcB, sizeB, x, work, k, false) == 1) return 1;
    return solveAt(srcA, sizeA, srcB, sizeB, x, work, k, true);
}

// The inverse's scratch: the identity, then the solve's scratch; size
// UINT64_MAX when it does not fit 64 bits.
template <typename T>
uint64_t invLayout(QXBI_SIZE size, void* base, T** id, void** rest) {
    uint64_t solve = 0;
    solveLayout<T>(size, size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &solve);
    qx::common::ScratchCarver c(base);
    *id = c.take<T>(qx::common::countOf(elementCount(size)));
    *rest = c.takeBytes(solve);
    return c.overflow() ? UINT64_MAX : c.bytes();
}

template <typename T>
void invBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    T* id = nullptr;
    void* rest = nullptr;
    *bytes = invLayout<T>(size, nullptr, &id, &rest);
}

template <typename T>
int32_t inv(const T* a, T* ainv, QXBI_SIZE size, void* work) {
    T* id = nullptr;
    void* rest = nullptr;
    invLayout<T>(size, work, &id, &rest);
    const int64_t c = elementCount(size);
    if (c > 0) std::memset(id, 0, static_cast<size_t>(c) * sizeof(T));
    const int32_t n = size.height < size.width ? size.height : size.width;
    for (int32_t i = 0; i < n; ++i) id[static_cast<int64_t>(i) * size.width + i] = T(1);
    return solve<T>(a, size, id, size, ainv, rest);
}

// A matrix of `size` elements of T; UINT64_MAX when it does not fit 64 bits.
template <typename T>
uint64_t matrixBytes(QXBI_SIZE size) {
    qx::common::ScratchCarver c;
    c.take<T>(qx::common::countOf(elementCount(size)));
    return c.overflow() ? UINT64_MAX : c.bytes();
}

template <typename T>
T l2Norm(const T* a, QXBI_SIZE size) {
    return scaledL2Norm(a, elementCount(size));
}

template <typename T>
T mean(const T* a, QXBI_SIZE size) {
    const int64_t n = elementCount(size);
    if (n <= 0) return T(0);
    T s = T(0);
    for (int64_t i = 0; i < n; ++i) s += a[i];
    if (std::isfinite(s)) return s / static_cast<T>(n);
    // A sum of finite elements that overflowed: sum them divided by a power
    // of two at least n (so the sum stays within the largest element), divide
    // by n and multiply back.
    if (!(largestMagnitude(a, n) <= std::numeric_limits<T>::max())) return s / static_cast<T>(n);
    const int k = std::ilogb(static_cast<T>(n)) + 1;
    T t = T(0);
    for (int64_t i = 0; i < n; ++i) t += std::ldexp(a[i], -k);
    return std::ldexp(t / static_cast<T>(n), k);
}

}  // namespace
}  // namespace qx::stereo

using namespace qx::stereo;

extern "C" {

void _QXB3D_MATH_MAT_Add_32f(const float* A, const float* B, float* D, QXBI_SIZE size) { add(A, B, D, size); }
void _QXB3D_MATH_MAT_Add_64f(const double* A, const double* B, double* D, QXBI_SIZE size) { add(A, B, D, size); }
void _QXB3D_MATH_MAT_Subtract_32f(const float* A, const float* B, float* D, QXBI_SIZE size) { subtract(A, B, D, size); }
void _QXB3D_MATH_MAT_Subtract_64f(const double* A, const double* B, double* D, QXBI_SIZE size) {
    subtract(A, B, D, size);
}

void _QXB3D_MATH_MAT_Mul_32f(const float* A, QXBI_SIZE sizeA, const float* B, QXBI_SIZE, float* D, QXBI_SIZE sizeD) {
    mul(A, sizeA, B, D, sizeD);
}
void _QXB3D_MATH_MAT_Mul_64f(const double* A, QXBI_SIZE sizeA, const double* B, QXBI_SIZE, double* D, QXBI_SIZE sizeD) {
    mul(A, sizeA, B, D, sizeD);
}

void _QXB3D_MATH_MAT_MulScalar_32f(const float* A, float* D, QXBI_SIZE size, float s) { mulScalar(A, D, size, s); }
void _QXB3D_MATH_MAT_MulScalar_64f(const double* A, double* D, QXBI_SIZE size, double s) { mulScalar(A, D, size, s); }

void _QXB3D_MATH_MAT_Transpose_32f(const float* A, float* D, QXBI_SIZE size) { transpose(A, D, size); }
void _QXB3D_MATH_MAT_Transpose_64f(const double* A, double* D, QXBI_SIZE size) { transpose(A, D, size); }

void _QXB3D_MATH_MAT_Det_BufferSize_32f(QXBI_SIZE size, uint64_t* bytes) { *bytes = matrixBytes<float>(size); }
void _QXB3D_MATH_MAT_Det_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes) { *bytes = matrixBytes<double>(size); }
float _QXB3D_MATH_MAT_Det_32f(const float* A, QXBI_SIZE size, void* work) { return det(A, size, work); }
double _QXB3D_MATH_MAT_Det_64f(const double* A, QXBI_SIZE size, void* work) { return det(A, size, work); }

void _QXB3D_MATH_MAT_Solve_BufferSize_32f(QXBI_SIZE sizeA, QXBI_SIZE sizeB, uint64_t* bytes) {
    solveLayout<float>(sizeA, sizeB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, bytes);
}
void _QXB3D_MATH_MAT_Solve_BufferSize_64f(QXBI_SIZE sizeA, QXBI_SIZE sizeB, uint64_t* bytes) {
    solveLayout<double>(sizeA, sizeB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, bytes);
}
int32_t _QXB3D_MATH_MAT_Solve_32f(const float* A, QXBI_SIZE sizeA, const float* B, QXBI_SIZE sizeB, float* X, QXBI_SIZE,
                                  void* work) {
    return solve(A, sizeA, B, sizeB, X, work);
}
int32_t _QXB3D_MATH_MAT_Solve_64f(const double* A, QXBI_SIZE sizeA, const double* B, QXBI_SIZE sizeB, double* X,
                                  QXBI_SIZE, void* work) {
    return solve(A, sizeA, B, sizeB, X, work);
}

void _QXB3D_MATH_MAT_Inv_BufferSize_32f(QXBI_SIZE size, uint64_t* bytes) { invBufferSize<float>(size, bytes); }
void _QXB3D_MATH_MAT_Inv_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes) { invBufferSize<double>(size, bytes); }
int32_t _QXB3D_MATH_MAT_Inv_32f(const float* A, float* Ainv, QXBI_SIZE size, void* work) {
    return inv(A, Ainv, size, work);
}
int32_t _QXB3D_MATH_MAT_Inv_64f(const double* A, double* Ainv, QXBI_SIZE size, void* work) {
    return inv(A, Ainv, size, work);
}

float _QXB3D_MATH_MAT_L2Norm_32f(const float* A, QXBI_SIZE size) { return l2Norm(A, size); }
double _QXB3D_MATH_MAT_L2Norm_64f(const double* A, QXBI_SIZE size) { return l2Norm(A, size); }
float _QXB3D_MATH_MAT_Mean_32f(const float* A, QXBI_SIZE size) { return mean(A, size); }
double _QXB3D_MATH_MAT_Mean_64f(const double* A, QXBI_SIZE size) { return mean(A, size); }

}  // extern "C"
