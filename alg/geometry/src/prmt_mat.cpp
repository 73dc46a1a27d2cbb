// Element and block access, fills, zero test, linear combination and scalar
// tools. Indices and block corners are tested against both bounds, so a
// negative index is refused like any other index outside the matrix.
#include "prmt_mat.h"

#include <cmath>
#include <limits>

#include "prm_core.h"

namespace qx::geometry {
namespace {

template <class T>
PR_STATUS setEle(T* m, int32_t rows, int32_t cols, int32_t r, int32_t c, T value) {
    if (r < 0 || c < 0 || r >= rows || c >= cols) return PR_STS_ERR_FAIL;
    m[static_cast<int64_t>(r) * cols + c] = value;
    return PR_STS_OK;
}

template <class T>
PR_STATUS getEle(const T* m, int32_t rows, int32_t cols, int32_t r, int32_t c, T* value) {
    if (r < 0 || c < 0 || r >= rows || c >= cols) return PR_STS_ERR_FAIL;
    *value = m[static_cast<int64_t>(r) * cols + c];
    return PR_STS_OK;
}

// The block at (r0, c0) of brows x bcols lies inside rows x cols.
inline bool blockInside(int32_t rows, int32_t cols, int32_t brows, int32_t bcols, int32_t r0, int32_t c0) {
    return r0 >= 0 && c0 >= 0 && static_cast<int64_t>(r0) <= static_cast<int64_t>(rows) - brows &&
           static_cast<int64_t>(c0) <= static_cast<int64_t>(cols) - bcols;
}

template <class T>
PR_STATUS setBlk(T* m, int32_t rows, int32_t cols, const T* b, int32_t brows, int32_t bcols, int32_t r0, int32_t c0) {
    if (!blockInside(rows, cols, brows, bcols, r0, c0)) return PR_STS_ERR_FAIL;
    for (int32_t i = 0; i < brows; ++i)
        copyElems<T>(m + (static_cast<int64_t>(r0) + i) * cols + c0, b + static_cast<int64_t>(i) * bcols, bcols);
    return PR_STS_OK;
}

template <class T>
PR_STATUS getBlk(T* b, int32_t brows, int32_t bcols, const T* m, int32_t rows, int32_t cols, int32_t r0, int32_t c0) {
    if (!blockInside(rows, cols, brows, bcols, r0, c0)) return PR_STS_ERR_FAIL;
    for (int32_t i = 0; i < brows; ++i)
        copyElems<T>(b + static_cast<int64_t>(i) * bcols, m + (static_cast<int64_t>(r0) + i) * cols + c0, bcols);
    return PR_STS_OK;
}

template <class T>
PR_STATUS fill(T* m, int32_t rows, int32_t cols, T value) {
    if (rows < 1 || cols < 1) return PR_STS_OK;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) m[i] = value;
    return PR_STS_OK;
}

template <class T>
PR_STATUS setEye(T* m, int32_t n) {
    fill<T>(m, n, n, T(0));
    for (int32_t i = 0; i < n; ++i) m[static_cast<int64_t>(i) * n + i] = T(1);
    return PR_STS_OK;
}

// v (finite, outside [lo, hi], p finite and positive) moved into [lo, hi]
// through remainders: fmod is exact, so (v mod p) - (lo mod p) differs from
// v - lo by whole periods up to one rounding at the scale of p; brought into
// [0, p) it is added to lo. A whole number of periods lands on lo from above
// and on hi from below, as with the direct form.
template <class T>
T farPeriod(T v, T lo, T hi, T p) {
    T m = std::fmod(v, p) - std::fmod(lo, p);  // in (-2p, 2p)
    if (m < T(0)) m += p;
    if (m < T(0)) m += p;
    if (m >= p) m -= p;
    if (m == T(0)) return v > hi ? lo : hi;
    const T r = lo + m;
    return r > hi ? hi : r;
}

// v moved by whole periods p = hi - lo into [lo, hi]. One or two periods (the
// common case: the sum or difference of two wrapped angles) are taken off
// directly as v - k·p, whose k·p is exact. Farther out k·p rounds, by more
// than the interval once v passes about 1e16 for angles, so the periods are
// taken off by remainders instead; so is a direct result that rounding put an
// ulp outside the interval.
template <class T>
T cnstrPeriod(T v, T lo, T hi) {
    const T p = hi - lo;
    if (p < T(0)) return T(-1);
    if (!(v > hi) && !(v < lo)) return v;  // inside, or NaN
    const T k = v > hi ? std::floor((v - hi) / p) + T(1) : std::floor((lo - v) / p) + T(1);
    const T r = v > hi ? v - k * p : v + k * p;
    // A finite interval wider than the type's range (p = hi - lo overflows,
    // so lo < 0 < hi): a finite v is less than one period outside, and
    // (v - hi) + lo or (v - lo) + hi, both finite, is v moved by p.
    if (std::isinf(p) && std::isfinite(v) && std::isfinite(lo) && std::isfinite(hi)) {
        const T s = v > hi ? (v - hi) + lo : (v - lo) + hi;
        return s < lo ? lo : (s > hi ? hi : s);
    }
    // p = 0 (NaN), an infinite v or p: the direct form's result.
    if (!(p > T(0)) || !std::isfinite(v) || !std::isfinite(p)) return r;
    if (k <= T(2) && r >= lo && r <= hi) return r;
    return farPeriod(v, lo, hi, p);
}

template <class T>
T chi2(const T* v, int32_t n) {
    if (!v) return T(-21);
    if (n == 0) return T(-20);
    const T norm = vectorNorm<T>(un(v), n);
    return norm * norm;
}

template <class T>
T rmse(const T* v, int32_t n) {
    if (!v) return T(-21);
    if (n == 0) return T(-20);
    const T norm = vectorNorm<T>(un(v), n);
    if (std::isinf(norm) || norm * norm < std::numeric_limits<T>::min()) {
        // The squares overflowed (an infinite RMS) or their sum fell below
        // the normal range (0, or a few subnormal digits, for a non-zero v):
        // the RMS of v / max|v| times max|v|. A zero v, and a v holding an
        // infinity or NaN, keep the plain result.
        T big = 0;
        bool finite = true;
        for (int32_t i = 0; i < n; ++i) {
            finite = finite && std::isfinite(v[i]);
            big = std::fmax(big, std::fabs(v[i]));
        }
        if (finite && big > T(0)) {
            T s = 0;
            for (int32_t i = 0; i < n; ++i) s += (v[i] / big) * (v[i] / big);
            return big * std::sqrt(s / static_cast<T>(n));
        }
    }
    return std::sqrt(norm * norm / static_cast<T>(n));
}

template <class T>
T sign(T x) {
    if (x > T(0)) return T(1);
    if (x == T(0)) return T(0);
    return T(-1);
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRMT_MAT_TWINS(S, T)                                                                               \
    PR_STATUS PRMT_MAT_SetEle_##S(T* M, int32_t rows, int32_t cols, int32_t r, int32_t c, T value) {          \
        return setEle<T>(M, rows, cols, r, c, value);                                                         \
    }                                                                                                         \
    PR_STATUS PRMT_MAT_GetEle_##S(const T* M, int32_t rows, int32_t cols, int32_t r, int32_t c, T* value) {   \
        return getEle<T>(M, rows, cols, r, c, value);                                                         \
    }                                                                                                         \
    PR_STATUS PRMT_MAT_SetBlk_##S(T* M, int32_t rows, int32_t cols, const T* B, int32_t brows, int32_t bcols, \
                                  int32_t r0, int32_t c0) {                                                   \
        return setBlk<T>(M, rows, cols, B, brows, bcols, r0, c0);                                             \
    }                                                                                                         \
    PR_STATUS PRMT_MAT_GetBlk_##S(T* B, int32_t brows, int32_t bcols, const T* M, int32_t rows, int32_t cols, \
                                  int32_t r0, int32_t c0) {                                                   \
        return getBlk<T>(B, brows, bcols, M, rows, cols, r0, c0);                                             \
    }                                                                                                         \
    PR_STATUS PRMT_MAT_SetZero_##S(T* M, int32_t rows, int32_t cols) { return fill<T>(M, rows, cols, T(0)); } \
    PR_STATUS PRMT_MAT_SetOnes_##S(T* M, int32_t rows, int32_t cols) { return fill<T>(M, rows, cols, T(1)); } \
    PR_STATUS PRMT_MAT_SetEye_##S(T* M, int32_t n) { return setEye<T>(M, n); }                                \
    T PRMT_BASE_CnstrPeriod_##S(T v, T lo, T hi) { return cnstrPeriod<T>(v, lo, hi); }                        \
    T PRMT_BASE_Rmse_##S(const T* v, int32_t n) { return rmse<T>(v, n); }                                     \
    T PRMT_BASE_Chi2_##S(const T* v, int32_t n) { return chi2<T>(v, n); }                                     \
    T PRMT_BASE_Sign_##S(T x) { return sign<T>(x); }

extern "C" {
QX_PRMT_MAT_TWINS(f32, float)
QX_PRMT_MAT_TWINS(f64, double)

int32_t PRMT_MAT_IsZeroMat_f64(const double* M, int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) return 1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i)
        if (!(M[i] == 0.0)) return 0;
    return 1;
}

int32_t PRMT_MAT_IsZeroMat_f32(const float* M, int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) return 1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i)
        if (M[i] > -Eps<float>::kValue && M[i] < Eps<float>::kValue) return 0;
    return 1;
}

PR_STATUS PRMT_MAT_AddLin_f64(const double* A, const double* B, int32_t rows, int32_t cols, double* D, double a,
                              double b) {
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            double x = 0, y = 0;
            PR_STATUS s = PRMT_MAT_GetEle_f64(A, rows, cols, r, c, &x);
            if (s == PR_STS_OK) s = PRMT_MAT_GetEle_f64(B, rows, cols, r, c, &y);
            if (s == PR_STS_OK) s = PRMT_MAT_SetEle_f64(D, rows, cols, r, c, a * x + b * y);
            if (s != PR_STS_OK) return s;
        }
    return PR_STS_OK;
}

int32_t PRMT_BASE_SearchVector_s32(const int32_t* array, int32_t n, int32_t key) {
    for (int32_t i = 0; i < n; ++i)
        if (array[i] == key) return i;
    return -1;
}
}
