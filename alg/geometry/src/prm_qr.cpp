// QR of a square matrix by Householder reflections with Q formed explicitly,
// and UQ of a wide matrix by modified Gram-Schmidt from the last row up.
#include "prm_matrix.h"

#include <cmath>

#include "prm_core.h"

namespace qx::geometry {
namespace {

// Every element of the count elements of a (any alignment) is finite.
template <class T>
bool finiteElems(const T* a, int64_t count) {
    const Un<T>* u = un(a);
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(static_cast<T>(u[i]))) return false;
    return true;
}

template <class T>
PR_STATUS qr(const T* a, int32_t n, T* q, T* r, void* buffer) {
    if (!a || !q || !r || !buffer) return PR_STS_ERR_NULL;
    if (n < 1) return PR_STS_OK;
    const int64_t ln = n;
    // A NaN or an infinity has no factorisation: refused before anything is
    // written.
    if (!finiteElems(a, ln * ln)) return PR_STS_ERR_VALUE;
    Un<T>* c = static_cast<Un<T>*>(buffer);
    Un<T>* d = c + ln;
    Un<T>* u = d + ln;
    Un<T>* eye = u + ln;
    Un<T>* refl = eye + ln * ln;
    Un<T>* prod = refl + ln * ln;
    auto R = [&](int32_t i, int32_t j) -> T& { return r[i * ln + j]; };

    copyElems<T>(r, a, ln * ln);
    for (int32_t k = 0; k < n - 1; ++k) {
        T sigma = 0;
        const T scale = householderColumn<T>([&](int32_t i) -> T& { return R(i, k); }, k, n, &sigma);
        if (scale == T(0)) {
            c[k] = d[k] = 0;
            continue;
        }
        c[k] = sigma * R(k, k);
        d[k] = -scale * sigma;
        for (int32_t j = k + 1; j < n; ++j) {
            T s = 0;
            for (int32_t i = k; i < n; ++i) s += R(i, k) * R(i, j);
            const T tau = s / c[k];
            for (int32_t i = k; i < n; ++i) R(i, j) -= tau * R(i, k);
        }
    }
    d[n - 1] = R(n - 1, n - 1);

    zeroElems<T>(eye, ln * ln);
    zeroElems<T>(q, ln * ln);
    for (int32_t i = 0; i < n; ++i) eye[i * ln + i] = q[i * ln + i] = 1;
    if (n <= 1) return PR_STS_OK;
    for (int32_t k = 0; k < n - 1; ++k) {
        zeroElems<T>(u, ln);
        for (int32_t i = k; i < n; ++i) {
            u[i] = R(i, k);
            R(i, k) = 0;
        }
        if (c[k] != T(0)) {
            matMul<T>(u, u, n, 1, n, refl);
            matScalar<T>(refl, n, n, refl, T(1) / c[k]);
            matSub<T>(eye, refl, n, n, refl);
            matMul<T>(un(q), refl, n, n, n, prod);
            copyElems<T>(q, prod, ln * ln);
        }
        R(k, k) = d[k];
    }
    // Elements near the top of the range can overflow the column norms (a
    // diagonal of R of up to √n times the largest |a|): then Q and R hold no
    // factorisation.
    if (!finiteElems(r, ln * ln) || !finiteElems(q, ln * ln)) return PR_STS_ERR_VALUE;
    return PR_STS_OK;
}

template <class T>
PR_STATUS qrBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    const SafeCount nn = n;
    return reportBytes((nn * 3 + 3) * nn, sizeof(T), 0, bytes);
}

template <class T>
PR_STATUS uq(const T* a, int32_t m, int32_t n, T* u, T* q) {
    if (m > n || m < 0) return PR_STS_ERR_VALUE;
    const int64_t lm = m, ln = n;
    if (!finiteElems(a, lm * ln)) return PR_STS_ERR_VALUE;  // nothing written
    zeroElems<T>(u, lm * lm);
    copyElems<T>(q, a, lm * ln);
    // Norm of a row measured against its largest element, so that rows near
    // either end of the range compare without overflow or underflow.
    auto rowNorm = [n](const T* x) {
        T big = 0;
        for (int32_t j = 0; j < n; ++j) big = std::fmax(big, std::fabs(x[j]));
        if (big == T(0)) return T(0);
        T s = 0;
        for (int32_t j = 0; j < n; ++j) s += (x[j] / big) * (x[j] / big);
        return big * std::sqrt(s);
    };
    for (int32_t i = m - 1; i >= 0; --i) {
        T* qi = q + i * ln;
        // A row that (nearly) lies in the span of the rows below it keeps
        // only a small residue of the projections, and the rounding of the
        // projections is not small next to it: the residue is not orthogonal
        // to those rows. Below 1/64 of the row's own norm it is projected out
        // once more (its coefficients added to U), which leaves it
        // orthogonal to working precision; rows kept longer than that are
        // not touched.
        const T rest = rowNorm(qi);
        if (i < m - 1 && rest > T(0) && rest < rowNorm(a + i * ln) / T(64)) {
            for (int32_t r = i + 1; r < m; ++r) {
                const T* qr = q + r * ln;
                const T p = dot<T>(un(qi), un(qr), n);
                u[i * lm + r] += p;
                for (int32_t j = 0; j < n; ++j) qi[j] -= p * qr[j];
            }
        }
        T scale = 0;
        for (int32_t j = 0; j < n; ++j) scale = std::fmax(scale, std::fabs(qi[j]));
        if (scale == T(0)) return PR_STS_ERR_VALUE;
        const T inv = T(1) / scale;
        // The reciprocal of a subnormal scale overflows: divide instead.
        if (std::isfinite(inv)) {
            for (int32_t j = 0; j < n; ++j) qi[j] *= inv;
        } else {
            for (int32_t j = 0; j < n; ++j) qi[j] /= scale;
        }
        const T norm = vectorNorm<T>(un(qi), n);
        u[i * lm + i] = scale * norm;
        const T invNorm = T(1) / norm;
        for (int32_t j = 0; j < n; ++j) qi[j] *= invNorm;
        for (int32_t r = 0; r < i; ++r) {
            T* qr = q + r * ln;
            const T p = dot<T>(un(qi), un(qr), n);
            u[r * lm + i] = p;
            for (int32_t j = 0; j < n; ++j) qr[j] -= p * qi[j];
        }
    }
    // A diagonal of U beyond the range of the type (rows near its top).
    if (!finiteElems(u, lm * lm)) return PR_STS_ERR_VALUE;
    return PR_STS_OK;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRM_QR_TWINS(S, T)                                                                           \
    PR_STATUS PRM_MATRIX_QR_BufferSize_##S(int32_t n, uint64_t* bytes) { return qrBytes<T>(n, bytes); } \
    PR_STATUS PRM_MATRIX_QR_Process_##S(const T* A, int32_t n, T* Q, T* R, void* buffer) {              \
        return qr<T>(A, n, Q, R, buffer);                                                               \
    }                                                                                                   \
    PR_STATUS PRM_MATRIX_UQ_##S(const T* A, int32_t m, int32_t n, T* U, T* Q) { return uq<T>(A, m, n, U, Q); }

extern "C" {
QX_PRM_QR_TWINS(32f, float)
QX_PRM_QR_TWINS(64f, double)
}
