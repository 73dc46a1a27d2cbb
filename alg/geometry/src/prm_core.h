// Private core of the dense linear algebra: element types that carry no
// alignment requirement, the per-type constants of the float/double twins,
// the dense kernels as inline templates and the declarations of the shared
// decomposition cores. Every exported float/double pair is one template
// instantiated twice.
//
// Caller buffers of the equation solvers and the projective estimators are
// laid out back to back at any byte address, and the singular value
// decomposition keeps its permutation scratch at byte 4·n. All cores
// therefore read and write arrays through Un<T>, an element type of alignment
// 1, so the compiler never assumes more alignment than the caller gave.
#ifndef QX_PRM_CORE_H_
#define QX_PRM_CORE_H_

#include <cmath>
#include <cstdint>
#include <cstring>

#include "pr_status.h"
#include "qx_scratch.h"

namespace qx::geometry {

// An element of type T at any byte address, read and written with memcpy:
// the compiler assumes no alignment, and (may_alias) an access through it
// may alias an object of any type, so arrays can be reached through T* and
// Un<T>* in one function. The conversions let the cores use it like a T.
template <class T>
struct __attribute__((may_alias)) Unaligned {
    unsigned char bytes[sizeof(T)];
    operator T() const {
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    Unaligned& operator=(T x) {
        std::memcpy(bytes, &x, sizeof x);
        return *this;
    }
    Unaligned& operator=(const Unaligned& o) {
        std::memmove(bytes, o.bytes, sizeof(T));
        return *this;
    }
    Unaligned& operator+=(T x) { return *this = static_cast<T>(*this) + x; }
    Unaligned& operator-=(T x) { return *this = static_cast<T>(*this) - x; }
    Unaligned& operator*=(T x) { return *this = static_cast<T>(*this) * x; }
    Unaligned& operator/=(T x) { return *this = static_cast<T>(*this) / x; }
};
static_assert(sizeof(Unaligned<double>) == 8 && alignof(Unaligned<double>) == 1);
static_assert(sizeof(Unaligned<float>) == 4 && alignof(Unaligned<float>) == 1);

template <class T>
using Un = Unaligned<T>;
using UnInt32 = Unaligned<int32_t>;

// Views of a caller's array (or a buffer block) as elements of any alignment.
template <class T>
inline Un<T>* un(T* p) {
    return reinterpret_cast<Un<T>*>(p);
}
template <class T>
inline const Un<T>* un(const T* p) {
    return reinterpret_cast<const Un<T>*>(p);
}
template <class T>
inline Un<T>* unAt(void* p) {
    return static_cast<Un<T>*>(p);
}

// Machine epsilon of the element type and one plus it.
template <class T>
struct Eps;
template <>
struct Eps<float> {
    static constexpr float kValue = 1.1920929e-7f;
    static constexpr float kOnePlus = 1.0000001192092896f;
};
template <>
struct Eps<double> {
    static constexpr double kValue = 2.220446049250313e-16;
    static constexpr double kOnePlus = 1.0000000000000002;
};

// |a| with the sign of b (b = 0 or -0 counts as positive).
template <class T>
inline T withSignOf(T a, T b) {
    return b >= T(0) ? std::fabs(a) : -std::fabs(a);
}

// The Householder vector of a column x_first..x_{last-1} (x(i) gives element i
// as a T or Un<T> reference): scale = max |x_i| (NaN entries ignored); when it
// is not 0, x is divided by scale and x_first += sigma, with sigma = ±‖x‖
// carrying the sign of x_first, written to *sigma. Returns scale (0: x and
// *sigma untouched).
template <class T, class X>
inline T householderColumn(X x, int32_t first, int32_t last, T* sigma) {
    T scale = 0;
    for (int32_t i = first; i < last; ++i) {
        const T v = std::fabs(static_cast<T>(x(i)));
        if (v > scale) scale = v;
    }
    if (scale == T(0)) return scale;
    T s = 0;
    for (int32_t i = first; i < last; ++i) {
        x(i) /= scale;
        s += x(i) * x(i);
    }
    *sigma = withSignOf<T>(std::sqrt(s), x(first));
    x(first) += *sigma;
    return scale;
}

// Largest element count the library accepts in one array (31 bits).
constexpr int64_t kMaxElements = INT32_MAX;

// Largest byte count a size function reports (the area's sizes stay below
// 2^63).
constexpr uint64_t kMaxBytes = INT64_MAX;

// The element count of a size function, formed from its int32 arguments as
// they are, negative ones included (some size functions take a negative
// order and report what its formula gives, zero or a small count; others
// refuse the negative count). Every product, sum and difference is tested
// before it is formed: one whose exact result leaves 64 bits makes the count
// invalid instead of wrapping, and every count formed from an invalid one is
// invalid too. Byte counts are unsigned and use qx_scratch.h's checked
// arithmetic (reportBytes).
class SafeCount {
public:
    constexpr SafeCount(int64_t v) : v_(v) {}  // implicit: sizes and constants take part as they are
    bool valid() const { return valid_; }
    int64_t value() const { return v_; }
    // valid and within [lo, hi]
    bool within(int64_t lo, int64_t hi) const { return valid_ && v_ >= lo && v_ <= hi; }

    friend SafeCount operator+(SafeCount a, SafeCount b) {
        return a.combine(b, __builtin_add_overflow(a.v_, b.v_, &a.v_));
    }
    friend SafeCount operator-(SafeCount a, SafeCount b) {
        return a.combine(b, __builtin_sub_overflow(a.v_, b.v_, &a.v_));
    }
    friend SafeCount operator*(SafeCount a, SafeCount b) {
        return a.combine(b, __builtin_mul_overflow(a.v_, b.v_, &a.v_));
    }
    // Truncating division by a positive divisor.
    friend SafeCount operator/(SafeCount a, int64_t d) {
        a.v_ /= d;
        return a;
    }

private:
    SafeCount combine(SafeCount b, bool overflowed) {
        valid_ = valid_ && b.valid_ && !overflowed;
        return *this;
    }
    int64_t v_;
    bool valid_ = true;
};

// Writes count·elementSize + extraBytes into *bytes when 0 <= count <=
// kMaxElements and the sum fits kMaxBytes; otherwise returns
// PR_STS_ERR_OVERFLOW and writes nothing.
inline PR_STATUS reportBytes(SafeCount count, uint64_t elementSize, uint64_t extraBytes, uint64_t* bytes) {
    if (!count.within(0, kMaxElements)) return PR_STS_ERR_OVERFLOW;
    uint64_t own = 0, total = 0;
    if (!qx::common::mulFits(static_cast<uint64_t>(count.value()), elementSize, &own) ||
        !qx::common::addFits(own, extraBytes, &total) || total > kMaxBytes)
        return PR_STS_ERR_OVERFLOW;
    *bytes = total;
    return PR_STS_OK;
}

// Copies n elements (nothing for n < 1) between arrays of any alignment.
template <class T>
inline void copyElems(void* dst, const void* src, int64_t n) {
    if (n > 0) std::memmove(dst, src, static_cast<size_t>(n) * sizeof(T));
}
template <class T>
inline void zeroElems(void* dst, int64_t n) {
    if (n > 0) std::memset(dst, 0, static_cast<size_t>(n) * sizeof(T));
}

/* ---------------------------------------------------------------------------
 * Rotation vectors too long to square
 * ------------------------------------------------------------------------- */

// A finite rotation vector v whose plain sum of squares overflows (|v| from
// about 1.3e154 in double, 1.8e19 in float): v is scaled by its largest
// magnitude `big` before squaring, so r = |v / big| lies in [1, √3], the axis
// (v / big) / r is a unit vector and the angle is big·r up to rounding. The
// angle itself may exceed the type (by up to √3); half of it never does, so
// its cosine and sine come from the half angle.
template <class T>
struct LongRotation {
    T axis[3];
    T angle;  // big·r, infinite when beyond the type
    T half;   // (big / 2)·r, always finite
    T c, s;   // cos and sin of the angle
};

// Fills *out for v; false when v is zero or holds an element that is not
// finite (the plain formulas handle those).
template <class T>
inline bool longRotation(const T* v, LongRotation<T>* out) {
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
    const T big = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
    if (!(big > T(0))) return false;
    const T u[3] = {v[0] / big, v[1] / big, v[2] / big};
    const T r = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (int i = 0; i < 3; ++i) out->axis[i] = u[i] / r;
    out->angle = big * r;
    out->half = (big / T(2)) * r;
    const T sh = std::sin(out->half), ch = std::cos(out->half);
    out->c = (ch - sh) * (ch + sh);
    out->s = T(2) * sh * ch;
    return true;
}

/* ---------------------------------------------------------------------------
 * Dense kernels (the unchecked forms; no tests of pointers or sizes)
 * ------------------------------------------------------------------------- */

template <class T>
inline void matAdd(const Un<T>* a, const Un<T>* b, int32_t rows, int32_t cols, Un<T>* d) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    if (rows < 1 || cols < 1) return;
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}

template <class T>
inline void matSub(const Un<T>* a, const Un<T>* b, int32_t rows, int32_t cols, Un<T>* d) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    if (rows < 1 || cols < 1) return;
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] - b[i];
}

template <class T>
inline void matScalar(const Un<T>* a, int32_t rows, int32_t cols, Un<T>* d, T s) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    if (rows < 1 || cols < 1) return;
    for (int64_t i = 0; i < n; ++i) d[i] = s * a[i];
}

template <class T>
inline T dot(const Un<T>* a, const Un<T>* b, int32_t n) {
    T s = 0;
    for (int32_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

template <class T>
inline T vectorNorm(const Un<T>* v, int32_t n) {
    T s = 0;
    for (int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}

template <class T>
inline void vectorNormalize(const Un<T>* v, int32_t n, Un<T>* out) {
    const T norm = vectorNorm<T>(v, n);
    if (norm == T(0) || !std::isfinite(norm)) {
        // The squares overflowed (the factor would turn the vector into
        // zeros) or underflowed (a non-zero vector would be copied as it
        // is): normalise v / max|v| instead. A zero vector is copied, and a
        // vector holding an infinity or NaN takes the plain path below.
        T big = 0;
        for (int32_t i = 0; i < n; ++i) big = std::fmax(big, std::fabs(static_cast<T>(v[i])));
        if (big > T(0) && std::isfinite(big)) {
            T s = 0;
            for (int32_t i = 0; i < n; ++i) {
                const T x = v[i] / big;
                s += x * x;
            }
            const T r = std::sqrt(s);
            for (int32_t i = 0; i < n; ++i) out[i] = (v[i] / big) / r;
            return;
        }
    }
    const T f = norm == T(0) ? T(1) : T(1) / norm;
    for (int32_t i = 0; i < n; ++i) out[i] = v[i] * f;
}

template <class T>
inline void cross3(const Un<T>* a, const Un<T>* b, Un<T>* d) {
    const T d0 = a[1] * b[2] - a[2] * b[1];
    const T d1 = a[2] * b[0] - a[0] * b[2];
    const T d2 = a[0] * b[1] - a[1] * b[0];
    d[0] = d0;
    d[1] = d1;
    d[2] = d2;
}

template <class T>
inline void skew(const Un<T>* v, Un<T>* s) {
    const T v0 = v[0], v1 = v[1], v2 = v[2];
    s[0] = 0;
    s[1] = -v2;
    s[2] = v1;
    s[3] = v2;
    s[4] = 0;
    s[5] = -v0;
    s[6] = -v1;
    s[7] = v0;
    s[8] = 0;
}

// D (m x k) = A (m x n) · B (n x k). Each D[i][j] is the sum over l in
// increasing order, accumulated in a register from 0 (0 + x is exact), four
// columns at a time so that B is read contiguously.
template <class T>
inline void matMul(const Un<T>* a, const Un<T>* b, int32_t m, int32_t n, int32_t k, Un<T>* d) {
    if (m < 1 || k < 1) return;
    for (int32_t i = 0; i < m; ++i) {
        Un<T>* di = d + static_cast<int64_t>(i) * k;
        const Un<T>* ai = a + static_cast<int64_t>(i) * n;
        int32_t j = 0;
        for (; j + 4 <= k; j += 4) {
            T s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            const Un<T>* bl = b + j;
            for (int32_t l = 0; l < n; ++l, bl += k) {
                const T ail = ai[l];
                s0 += ail * bl[0];
                s1 += ail * bl[1];
                s2 += ail * bl[2];
                s3 += ail * bl[3];
            }
            di[j] = s0;
            di[j + 1] = s1;
            di[j + 2] = s2;
            di[j + 3] = s3;
        }
        if (k - j == 3) {  // 3 x 3 products and their like
            T s0 = 0, s1 = 0, s2 = 0;
            const Un<T>* bl = b + j;
            for (int32_t l = 0; l < n; ++l, bl += k) {
                const T ail = ai[l];
                s0 += ail * bl[0];
                s1 += ail * bl[1];
                s2 += ail * bl[2];
            }
            di[j] = s0;
            di[j + 1] = s1;
            di[j + 2] = s2;
            j += 3;
        }
        for (; j < k; ++j) {
            T s = 0;
            const Un<T>* bl = b + j;
            for (int32_t l = 0; l < n; ++l, bl += k) s += ai[l] * bl[0];
            di[j] = s;
        }
    }
}

template <class T>
inline void matTrans(const Un<T>* a, int32_t rows, int32_t cols, Un<T>* d) {
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            d[static_cast<int64_t>(j) * rows + i] = a[static_cast<int64_t>(i) * cols + j];
}

// D (m x k) = Aᵀ·B with A n x m and B n x k. With A and B one array (and so
// m = k) only the upper triangle is summed and mirrored.
template <class T>
inline void matTransMul(const Un<T>* a, const Un<T>* b, int32_t m, int32_t n, int32_t k, Un<T>* d) {
    if (m < 1 || k < 1) return;
    const bool gram = a == b && m == k;
    for (int32_t i = 0; i < m; ++i) {
        Un<T>* di = d + static_cast<int64_t>(i) * k;
        const int32_t j0 = gram ? i : 0;
        for (int32_t j = j0; j < k; ++j) di[j] = 0;
        for (int32_t l = 0; l < n; ++l) {
            const T ali = a[static_cast<int64_t>(l) * m + i];
            const Un<T>* bl = b + static_cast<int64_t>(l) * k;
            for (int32_t j = j0; j < k; ++j) di[j] += ali * bl[j];
        }
        if (gram)
            for (int32_t j = 0; j < i; ++j) di[j] = d[static_cast<int64_t>(j) * k + i];
    }
}

// D (m x k) = A·Bᵀ with A m x n and B k x n; A and B one array: upper
// triangle summed and mirrored.
template <class T>
inline void matMulTrans(const Un<T>* a, const Un<T>* b, int32_t m, int32_t n, int32_t k, Un<T>* d) {
    if (m < 1 || k < 1) return;
    const bool gram = a == b && m == k;
    for (int32_t i = 0; i < m; ++i) {
        Un<T>* di = d + static_cast<int64_t>(i) * k;
        const Un<T>* ai = a + static_cast<int64_t>(i) * n;
        const int32_t j0 = gram ? i : 0;
        for (int32_t j = j0; j < k; ++j) di[j] = dot<T>(ai, b + static_cast<int64_t>(j) * n, n);
        if (gram)
            for (int32_t j = 0; j < i; ++j) di[j] = d[static_cast<int64_t>(j) * k + i];
    }
}

template <class T>
inline void matColAug(const Un<T>* a, const Un<T>* b, int32_t m, int32_t colsA, int32_t colsB, Un<T>* d) {
    const int64_t colsD = static_cast<int64_t>(colsA) + colsB;
    for (int32_t i = 0; i < m; ++i) {
        copyElems<T>(d + i * colsD, a + static_cast<int64_t>(i) * colsA, colsA);
        copyElems<T>(d + i * colsD + colsA, b + static_cast<int64_t>(i) * colsB, colsB);
    }
}

template <class T>
inline void matSplit(const Un<T>* a, int32_t m, int32_t colsA, int32_t colsB, Un<T>* da, Un<T>* db) {
    const int64_t colsS = static_cast<int64_t>(colsA) + colsB;
    for (int32_t i = 0; i < m; ++i) {
        copyElems<T>(da + static_cast<int64_t>(i) * colsA, a + i * colsS, colsA);
        copyElems<T>(db + static_cast<int64_t>(i) * colsB, a + i * colsS + colsA, colsB);
    }
}

template <class T>
inline void matKron(const Un<T>* a, int32_t mA, int32_t nA, const Un<T>* b, int32_t mB, int32_t nB, Un<T>* d) {
    const int64_t colsD = static_cast<int64_t>(nA) * nB;
    for (int32_t i = 0; i < mA; ++i)
        for (int32_t j = 0; j < nA; ++j) {
            const T aij = a[static_cast<int64_t>(i) * nA + j];
            for (int32_t p = 0; p < mB; ++p)
                for (int32_t q = 0; q < nB; ++q)
                    d[(static_cast<int64_t>(i) * mB + p) * colsD + static_cast<int64_t>(j) * nB + q] =
                        aij * b[static_cast<int64_t>(p) * nB + q];
        }
}

/* ---------------------------------------------------------------------------
 * Shared cores of the decompositions (defined in their own files, explicitly
 * instantiated for float and double)
 * ------------------------------------------------------------------------- */

// Quick sorts of a[lo..hi] with the companion idx (the exported forms).
template <class T>
void quickSortAscend(int32_t lo, int32_t hi, Un<T>* a, UnInt32* idx);
template <class T>
void quickSortDescend(int32_t lo, int32_t hi, Un<T>* a, UnInt32* idx);

// Copies M into scratch and sets column c of M to column idx[c] of the copy.
template <class T>
void permuteCols(Un<T>* m, const UnInt32* idx, int32_t rows, int32_t cols, void* scratch);

// sqrt(a² + b²) without overflow.
template <class T>
T hypotSafe(T a, T b);

// Golub-Reinsch decomposition; a becomes U. buffer: SVD byte count.
template <class T>
PR_STATUS svdCore(Un<T>* a, int32_t m, int32_t n, Un<T>* w, Un<T>* v, void* buffer);
// Byte count of the decomposition's buffer (-22 when it overflows).
PR_STATUS svdBytes(int32_t m, int32_t n, int64_t elementSize, uint64_t* bytes);

template <class T>
void balance(Un<T>* a, int32_t n);
template <class T>
void hessenberg(Un<T>* a, int32_t n);
template <class T>
PR_STATUS hessenEigen(Un<T>* a, int32_t n, Un<T>* wr, Un<T>* wi);

}  // namespace qx::geometry

#endif  // QX_PRM_CORE_H_
