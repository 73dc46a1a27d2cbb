// Householder reflectors and bidiagonalisation of small dense matrices.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "qxbm_householder.h"
#include "qxbm_matrix.h"

namespace {

using Index = std::ptrdiff_t;

// Both precisions use the same decimal thresholds, rounded to the type.
template <typename T>
struct Limits {
    static constexpr T kTiny = T(1e-7);       // smaller magnitudes count as 0
    static constexpr T kNormFloor = T(1e-5);  // initial scale of the guarded norm
    static constexpr T kMinNormal = std::numeric_limits<T>::min();
    static constexpr T kEps = std::numeric_limits<T>::epsilon();
    static constexpr T kInvEps = T(1) / std::numeric_limits<T>::epsilon();
};

template <typename T>
bool isTiny(T v) {
    return v > -Limits<T>::kTiny && v < Limits<T>::kTiny;
}

template <typename T>
T nrm2(const T* x, int32_t incx, int32_t n) {
    if (n < 1 || incx < 1) return 0;
    if (n == 1) return std::fabs(x[0]);
    T scale = Limits<T>::kNormFloor;
    T ssq = 1;
    for (Index i = 0; i < n; ++i) {
        const T v = x[i * incx];
        if (!(v > Limits<T>::kTiny || v < -Limits<T>::kTiny)) continue;
        const T a = std::fabs(v);
        if (a > scale) {
            const T r = scale / a;
            ssq = 1 + ssq * (r * r);
            scale = a;
        } else {
            const T r = a / scale;
            ssq += r * r;
        }
    }
    return scale * std::sqrt(ssq);
}

template <typename T>
void dscal(T* x, int32_t incx, int32_t n, T alpha) {
    for (Index i = 0; i < n; ++i) x[i * incx] *= alpha;
}

template <typename T>
void setIdentity(T* a, int32_t n) {
    if (n < 1) return;
    const Index nn = Index{n};
    for (Index i = 0; i < nn * nn; ++i) a[i] = 0;
    for (Index i = 0; i < nn; ++i) a[i * nn + i] = 1;
}

template <typename T>
T householderTransform(T* x, int32_t incx, int32_t n) {
    if (n == 1) return 0;
    // A tail without an element beyond +-1e-7 is zero: the reflector is the
    // identity. (The guarded norm of such a tail is 1e-5, not below 1e-7, so
    // the norm test alone would build a singular, non-orthogonal H from it.)
    bool counted = false;
    for (Index i = 1; i < n && !counted; ++i) {
        const T v = x[i * incx];
        counted = v > Limits<T>::kTiny || v < -Limits<T>::kTiny;
    }
    if (!counted) return 0;
    const T xnorm = nrm2(x + incx, incx, n - 1);
    if (isTiny(xnorm)) return 0;
    const T alpha = x[0];
    const T s = alpha >= 0 ? T(-1) : T(1);
    const T beta = s * std::hypot(alpha, xnorm);
    const T dd = alpha - beta;
    if (!std::isfinite(dd) && std::isfinite(alpha) && std::isfinite(beta)) {
        // alpha and beta have opposite signs, so near the top of the range
        // their difference overflows although tau (between 1 and 2), beta and
        // the scaled tail are representable. Work with the halves (exact):
        // tau = -h / (beta / 2) and tail / dd = tail x (4 / h) / 8, 4 / h
        // staying a normal number.
        const T h = alpha / 2 - beta / 2;
        const T tau = -h / (beta / 2);
        dscal(x + incx, incx, n - 1, T(4) / h);
        dscal(x + incx, incx, n - 1, T(0.125));
        x[0] = beta;
        return tau;
    }
    const T tau = (beta - alpha) / beta;
    if (dd > Limits<T>::kMinNormal || dd < -Limits<T>::kMinNormal) {
        dscal(x + incx, incx, n - 1, T(1) / dd);
    } else {
        dscal(x + incx, incx, n - 1, Limits<T>::kEps / dd);
        dscal(x + incx, incx, n - 1, Limits<T>::kInvEps);
    }
    x[0] = beta;
    return tau;
}

// The two ways of applying H = I - tau u u^T to a vector x (u[0] = 1): with
// s = u^T x, the left form (H M, column by column) subtracts tau s from x[0]
// and (u[i] tau) s from x[i]; the right form (M H, row by row) scales s by tau
// once and subtracts s and u[i] s. The roundings differ, so each keeps its own.
template <bool kTauFirst, typename T>
struct ReflectForm {
    static T factor(T s, T tau) { return kTauFirst ? tau * s : s; }
    static T head(T x0, T t, T tau) { return kTauFirst ? x0 - t : x0 - tau * t; }
    static T tail(T xi, T vi, T t, T tau) { return kTauFirst ? xi - vi * t : xi - (vi * tau) * t; }
};

// Largest magnitude of the tail of a reflector and 1 (for u[0]), and whether
// every element of the tail is finite.
template <typename T>
T reflectorMax(const T* v, Index incv, Index n, bool* finite) {
    T mx = 1;
    *finite = true;
    for (Index i = 1; i < n; ++i) {
        const T a = std::fabs(v[i * incv]);
        if (!std::isfinite(a)) *finite = false;
        if (a > mx) mx = a;
    }
    return mx;
}

// x <- H x for the n elements x[0], x[sx], ... (n >= 1). Near the top of the
// range u^T x, the products with it, or x minus them can overflow although
// H x, whose elements are bounded by the norm of x, is representable. A
// vector whose plain update stays finite is written exactly as before (a
// cheap bound decides most vectors, a trial pass the others); a finite vector
// whose plain update is not finite is updated scaled by a power of two below
// 1 (exact for the magnitudes concerned) and scaled back.
template <bool kTauFirst, typename T>
void reflectVector(const T* v, Index incv, T* x, Index sx, Index n, T tau, T vMax, bool vFinite) {
    using F = ReflectForm<kTauFirst, T>;
    constexpr T kSafe = std::numeric_limits<T>::max() / 4;
    if (n < 2) {
        const T r = x[0] - tau * x[0];
        if (!std::isfinite(r) && std::isfinite(x[0]) && std::isfinite(tau)) {
            const T q = std::ldexp(x[0], -2);
            x[0] = std::ldexp(q - tau * q, 2);
            return;
        }
        x[0] = r;
        return;
    }
    T s = x[0];
    T xMax = std::fabs(x[0]);
    bool xFinite = std::isfinite(x[0]);
    for (Index i = 1; i < n; ++i) {
        const T xi = x[i * sx];
        s += xi * v[i * incv];
        const T a = std::fabs(xi);
        if (!std::isfinite(a)) xFinite = false;
        if (a > xMax) xMax = a;
    }
    const T t = F::factor(s, tau);
    auto plain = [&] {
        x[0] = F::head(x[0], t, tau);
        for (Index i = 1; i < n; ++i) x[i * sx] = F::tail(x[i * sx], v[i * incv], t, tau);
    };
    const T bound = std::fabs(t) * vMax * (kTauFirst ? T(1) : std::fabs(tau));
    if (xMax <= kSafe && bound <= kSafe) {
        plain();
        return;
    }
    bool finite = std::isfinite(F::head(x[0], t, tau));
    for (Index i = 1; i < n && finite; ++i) finite = std::isfinite(F::tail(x[i * sx], v[i * incv], t, tau));
    if (finite || !xFinite || !vFinite || !std::isfinite(tau)) {
        plain();
        return;
    }
    int e = 0;
    std::frexp(xMax, &e);
    T s2 = std::ldexp(x[0], -e);
    for (Index i = 1; i < n; ++i) s2 += std::ldexp(x[i * sx], -e) * v[i * incv];
    const T t2 = F::factor(s2, tau);
    x[0] = std::ldexp(F::head(std::ldexp(x[0], -e), t2, tau), e);
    for (Index i = 1; i < n; ++i) x[i * sx] = std::ldexp(F::tail(std::ldexp(x[i * sx], -e), v[i * incv], t2, tau), e);
}

template <typename T>
void householderHm(const T* v, int32_t incv, T* M, int32_t stepM, QXBI_SIZE size, T tau) {
    // A matrix without rows or columns has nothing to transform.
    if (isTiny(tau) || size.width < 1 || size.height < 1) return;
    const Index h = size.height;
    bool vFinite = true;
    const T vMax = reflectorMax(v, incv, h, &vFinite);
    for (Index j = 0; j < size.width; ++j) reflectVector<false>(v, incv, M + j, stepM, h, tau, vMax, vFinite);
}

template <typename T>
void householderMh(const T* v, int32_t incv, T* M, int32_t stepM, QXBI_SIZE size, T tau) {
    if (isTiny(tau) || size.height < 1 || size.width < 1) return;
    const Index w = size.width;
    bool vFinite = true;
    const T vMax = reflectorMax(v, incv, w, &vFinite);
    for (Index r = 0; r < size.height; ++r) reflectVector<true>(v, incv, M + r * stepM, 1, w, tau, vMax, vFinite);
}

template <typename T>
void householderHM1(T* a, int32_t step, QXBI_SIZE size, T tau) {
    const Index w = size.width, h = size.height;
    if (w < 1 || h < 1) return;  // an empty block has no element (0, 0)
    if (isTiny(tau)) {
        a[0] = 1;
        for (Index j = 1; j < w; ++j) a[j] = 0;
        for (Index i = 1; i < h; ++i) a[i * step] = 0;
        return;
    }
    for (Index j = 1; j < w; ++j) {
        if (h > 1) {
            T s = 0;
            for (Index i = 1; i < h; ++i) s += a[i * step + j] * a[i * step];
            a[j] = -tau * s;
            for (Index i = 1; i < h; ++i) a[i * step + j] -= (a[i * step] * tau) * s;
        } else {
            a[j] = -tau * T(0);
        }
    }
    for (Index i = 1; i < h; ++i) a[i * step] *= -tau;
    a[0] = 1 - tau;
}

template <typename T>
void bidiagSteps(T* a, int32_t n, int32_t m, T* tauQ, T* tauP) {
    auto el = [&](int32_t i, int32_t j) { return a + Index{i} * n + j; };
    for (int32_t k = 0;; ++k) {
        const T tq = householderTransform(el(k, k), n, m - k);
        if (k == n - 1) {
            tauQ[k] = tq;
            return;
        }
        householderHm(el(k, k), n, el(k, k + 1), n, QXBI_SIZE{n - 1 - k, m - k}, tq);
        tauQ[k] = tq;
        const T tp = householderTransform(el(k, k + 1), 1, n - 1 - k);
        if (m > k + 1) {
            householderMh(el(k, k + 1), 1, el(k + 1, k + 1), n, QXBI_SIZE{n - 1 - k, m - 1 - k}, tp);
        }
        tauP[k] = tp;
    }
}

// Largest magnitude below which the reflectors are built on the matrix scaled
// into [1, 2). The guarded norm adds 1e-10 to every sum of squares and drops
// elements within +-1e-7, absolute amounts: for a matrix of largest magnitude
// M they perturb the reflectors by about 1e-10 / M^2, which leaves the
// factors short of orthonormal beyond the type's accuracy once M is below
// these bounds, by O(1) near M = 1e-6, and below M = 1e-7 every reflector
// became the identity with the matrix left in place.
template <typename T>
struct SmallMatrix;
template <>
struct SmallMatrix<float> {
    static constexpr float kBound = 0.03125f;  // 1e-10 / M^2 about float epsilon
};
template <>
struct SmallMatrix<double> {
    static constexpr double kBound = 0.1;  // 1e-10 / M^2 = 1e-8
};

template <typename T>
void bidiagDecomp(T* a, QXBI_SIZE size, T* tauQ, T* tauP) {
    const int32_t n = size.width, m = size.height;
    // m < n is outside the contract; the reflectors would leave the matrix.
    if (n < 1 || m < n) return;
    const Index count = Index{m} * n;
    T mx = 0;
    bool finite = true;
    for (Index i = 0; i < count && finite; ++i) {
        const T v = std::fabs(a[i]);
        finite = v <= std::numeric_limits<T>::max();
        if (v > mx) mx = v;
    }
    if (!finite || mx == 0 || mx >= SmallMatrix<T>::kBound) {
        bidiagSteps(a, n, m, tauQ, tauP);
        return;
    }
    // Reflectors (tau and tails) do not depend on the scale of the matrix;
    // B scales with it. Scale by 2^s (exact), bidiagonalise, and scale back
    // B and whatever the identity reflectors left in place.
    int e = 0;
    std::frexp(mx, &e);  // mx = f 2^e, 0.5 <= f < 1
    const int s = 1 - e;
    for (Index i = 0; i < count; ++i) a[i] = std::ldexp(a[i], s);
    bidiagSteps(a, n, m, tauQ, tauP);
    auto back = [&](int32_t i, int32_t j) { a[Index{i} * n + j] = std::ldexp(a[Index{i} * n + j], -s); };
    for (int32_t k = 0; k < n; ++k) {
        back(k, k);
        if (k + 1 < n) back(k, k + 1);
        if (isTiny(tauQ[k]))
            for (int32_t i = k + 1; i < m; ++i) back(i, k);
        if (k + 1 < n && isTiny(tauP[k]))
            for (int32_t j = k + 2; j < n; ++j) back(k, j);
    }
}

template <typename T>
void bidiagUnpack2(T* a, QXBI_SIZE size, T* d, T* e, T* V) {
    const int32_t n = size.width, m = size.height;
    if (n < 1 || m < n) return;
    auto el = [&](int32_t i, int32_t j) { return a + Index{i} * n + j; };
    setIdentity(V, n);
    for (int32_t k = n - 2; k >= 0; --k) {
        householderHm(el(k, k + 1), 1, V + Index{k + 1} * n + (k + 1), n, QXBI_SIZE{n - 1 - k, n - 1 - k}, e[k]);
    }
    for (int32_t k = 0; k <= n - 2; ++k) e[k] = *el(k, k + 1);
    for (int32_t k = n - 1; k >= 0; --k) {
        const T t = d[k];
        d[k] = *el(k, k);
        householderHM1(el(k, k), n, QXBI_SIZE{n - k, m - k}, t);
    }
}

template <typename T>
QXB_ALG_STATUS scale(const T* a, int32_t step, T* factors, QXBI_SIZE size) {
    if (size.height < 1) return QXB_STS_OK;
    if (size.width < 1) return QXB_STS_ERR;
    for (Index i = 0; i < size.height; ++i) {
        const T* row = a + i * step;
        T mx = 0;
        for (Index j = 0; j < size.width; ++j) {
            const T v = std::fabs(row[j]);
            if (v > mx) mx = v;
        }
        if (mx == 0) return QXB_STS_ERR;
        // A row whose largest magnitude is subnormal has no finite factor:
        // it cannot be scaled, like an all-zero row.
        const T f = T(1) / mx;
        if (!std::isfinite(f)) return QXB_STS_ERR;
        factors[i] = f;
    }
    return QXB_STS_OK;
}

}  // namespace

extern "C" {

float QXBM_Nrm2_32f(const float* x, int32_t incx, int32_t n) { return nrm2(x, incx, n); }
double QXBM_Nrm2_64f(const double* x, int32_t incx, int32_t n) { return nrm2(x, incx, n); }

void QXBM_Dscal_32f(float* x, int32_t incx, int32_t n, float alpha) { dscal(x, incx, n, alpha); }
void QXBM_Dscal_64f(double* x, int32_t incx, int32_t n, double alpha) { dscal(x, incx, n, alpha); }

void QXBM_MatrixSetIdentity_32f(float* a, int32_t n) { setIdentity(a, n); }
void QXBM_MatrixSetIdentity_64f(double* a, int32_t n) { setIdentity(a, n); }

float QXBM_HouseholderTransform_32f(float* x, int32_t incx, int32_t n) { return householderTransform(x, incx, n); }
double QXBM_HouseholderTransform_64f(double* x, int32_t incx, int32_t n) { return householderTransform(x, incx, n); }

void QXBM_HouseholderHM_32f(const float* v, int32_t incv, float* M, int32_t stepM, QXBI_SIZE size, float tau) {
    householderHm(v, incv, M, stepM, size, tau);
}
void QXBM_HouseholderHM_64f(const double* v, int32_t incv, double* M, int32_t stepM, QXBI_SIZE size, double tau) {
    householderHm(v, incv, M, stepM, size, tau);
}
void QXBM_HouseholderMH_32f(const float* v, int32_t incv, float* M, int32_t stepM, QXBI_SIZE size, float tau) {
    householderMh(v, incv, M, stepM, size, tau);
}
void QXBM_HouseholderMH_64f(const double* v, int32_t incv, double* M, int32_t stepM, QXBI_SIZE size, double tau) {
    householderMh(v, incv, M, stepM, size, tau);
}
void QXBM_HouseholderHM1_32f(float* a, int32_t step, QXBI_SIZE size, float tau) { householderHM1(a, step, size, tau); }
void QXBM_HouseholderHM1_64f(double* a, int32_t step, QXBI_SIZE size, double tau) {
    householderHM1(a, step, size, tau);
}

void QXBM_BidiagDecomp_32f(float* a, QXBI_SIZE size, float* tauQ, float* tauP) { bidiagDecomp(a, size, tauQ, tauP); }
void QXBM_BidiagDecomp_64f(double* a, QXBI_SIZE size, double* tauQ, double* tauP) { bidiagDecomp(a, size, tauQ, tauP); }
void QXBM_BidiagUnpack2_32f(float* a, QXBI_SIZE size, float* d, float* e, float* V) { bidiagUnpack2(a, size, d, e, V); }
void QXBM_BidiagUnpack2_64f(double* a, QXBI_SIZE size, double* d, double* e, double* V) {
    bidiagUnpack2(a, size, d, e, V);
}

void QXBM_Interchange_Row_32f(float* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2) {
    QXBM_MatrixSwapRows_32f(a, step, size, r1, r2);
}
void QXBM_Interchange_Row_64f(double* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2) {
    QXBM_MatrixSwapRows_64f(a, step, size, r1, r2);
}
void QXBM_Interchange_Col_32f(float* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2) {
    QXBM_MatrixSwapColumns_32f(a, step, size, c1, c2);
}
void QXBM_Interchange_Col_64f(double* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2) {
    QXBM_MatrixSwapColumns_64f(a, step, size, c1, c2);
}

QXB_ALG_STATUS QXBM_Scale_32f(const float* a, int32_t step, float* factors, QXBI_SIZE size) {
    return scale(a, step, factors, size);
}
QXB_ALG_STATUS QXBM_Scale_64f(const double* a, int32_t step, double* factors, QXBI_SIZE size) {
    return scale(a, step, factors, size);
}

}  // extern "C"
