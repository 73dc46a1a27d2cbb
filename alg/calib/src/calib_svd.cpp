// Calibration SVD: LINPACK-style Golub-Kahan-Reinsch decomposition with the
// zero thresholds, negligibility tests, budgets and output layout of this
// library (see qxbi_calib_svd.h).
#include "qxbi_calib_svd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qx_scratch.h"

namespace qx::calib {
namespace {

// kBudget is the number of QR sweeps allowed before the current last singular value converges. It
// is reset on each convergence.
constexpr int kBudget = 60;

// Scratch of one decomposition: the vectors s, e and work of k = max(m, n) + 1
// elements, then a k x k block.
void svdBufferSize(QXBI_SIZE size, uint64_t elem, uint64_t* bytes) {
    const int64_t m = size.height;
    const int64_t n = size.width;
    // k is max(m, n) + 1. For example m = 4, n = 3 in double gives k = 5 and 40-byte vectors.
    const int64_t k = (m > n ? m : n) + 1;
    // Dimensions are not checked: negative ones give a size that the checked
    // form reports as negative.
    if (k < 0) {
        *bytes = UINT64_MAX;
        return;
    }
    qx::common::ScratchCarver c;
    uint64_t vec = 0;
    // If elem·k does not fit in 64 bits, the carver is marked as overflowed, and the total becomes
    // UINT64_MAX.
    if (!qx::common::mulFits(elem, static_cast<uint64_t>(k), &vec)) c.setOverflow();
    for (int i = 0; i < 3; ++i) c.takeBytes(vec);
    c.take<uint8_t>(vec, static_cast<uint64_t>(k));
    *bytes = c.overflow() ? UINT64_MAX : c.bytes();
}

// Whether the work buffer starts on a multiple of the element size: it holds
// the vectors of that type.
bool alignedTo(const void* buffer, uintptr_t bytes) { return reinterpret_cast<uintptr_t>(buffer) % bytes == 0; }

template <typename T>
struct Svd {
    // eps0 is the absolute zero threshold: 1e-15 for float and 1e-30 for double. tol is the
    // caller's relative threshold for negligible elements during the sweeps.
    double eps0;
    T tol;

    bool zero(T v) const { return std::fabs(static_cast<double>(v)) <= eps0; }

    void givens(T* a, T* b, T* c, T* s) const {
        const T fa = std::fabs(*a);
        const T fb = std::fabs(*b);
        // When both inputs are tiny, the identity rotation is returned and both inputs are
        // cleared.
        if (static_cast<double>(fa + fb) < eps0) {
            *c = 1;
            *s = 0;
            *a = 0;
            *b = 0;
            return;
        }
        // For example a = 3, b = 4: r = 5, and since |b| is larger and positive, r stays +5. Then
        // c = 0.6, s = 0.8, and z = 1/c ≈ 1.667, so a becomes 5 and b becomes 1.667, as in the
        // BLAS rotg convention.
        T r = std::sqrt(*a * *a + *b * *b);
        if (std::isinf(r) && std::isfinite(*a) && std::isfinite(*b)) {
            // The squares overflowed: the length from the pair scaled by its
            // larger magnitude (infinite only when it lies beyond the range).
            const T m = std::max(fa, fb);
            // For example a = b = 1e200 in double: the squares overflow, but m = 1e200 and qa = qb
            // = 1 give r = 1e200·√2.
            const T qa = *a / m, qb = *b / m;
            r = m * std::sqrt(qa * qa + qb * qb);
        }
        const T roe = fa > fb ? *a : *b;
        // r takes the sign of whichever input has the larger magnitude.
        if (roe < 0) r = -r;
        *c = *a / r;
        *s = *b / r;
        T z = 1;
        if (fa > fb)
            z = *s;
        else if (std::fabs(static_cast<double>(*c)) > eps0)
            z = 1 / *c;
        *a = r;
        *b = z;
    }

    // Rotates columns x and y of a rows x step row-major matrix.
    void rotate(T* M, int rows, int step, int x, int y, T c, T s) const {
        // An identity rotation is skipped, which leaves the matrix bit-for-bit unchanged.
        if (std::fabs(static_cast<double>(c) - 1.0) <= eps0 && std::fabs(static_cast<double>(s)) <= eps0) return;
        for (int i = 0; i < rows; ++i) {
            T* row = M + static_cast<int64_t>(i) * step;
            const T xv = row[x];
            const T yv = row[y];
            row[x] = c * xv + s * yv;
            row[y] = c * yv - s * xv;
        }
    }

    // A (m x n), U (m x m) and V (n x n) are row-major. A is overwritten with the bidiagonal
    // result. V is built with the right vectors as columns and transposed at the end.
    int run(T* A, int m, int n, T* U, T* V, void* buffer) const {
        const int64_t k1 = (m > n ? m : n) + 1;
        qx::common::ScratchCarver carver(buffer);
        T* s = carver.take<T>(static_cast<uint64_t>(k1));
        T* e = carver.take<T>(static_cast<uint64_t>(k1));
        T* work = carver.take<T>(static_cast<uint64_t>(k1));
        auto a = [&](int i, int j) -> T& { return A[static_cast<int64_t>(i) * n + j]; };
        auto u = [&](int i, int j) -> T& { return U[static_cast<int64_t>(i) * m + j]; };
        auto v = [&](int i, int j) -> T& { return V[static_cast<int64_t>(i) * n + j]; };

        for (int i = 0; i < m; ++i) u(i, i) = 0;
        for (int i = 0; i < n; ++i) v(i, i) = 0;
        for (int64_t i = 0; i < k1; ++i) s[i] = e[i] = work[i] = 0;

        // nct is the number of column reflections and nrt the number of row reflections. p is the
        // order of the bidiagonal and ncu the number of U columns formed. For example m = 5, n = 3
        // gives nct = 3, nrt = 1, p = 3, ncu = 3.
        const int nct = m - 1 < n ? m - 1 : n;
        int nrt = n - 2 < m ? n - 2 : m;
        if (nrt < 0) nrt = 0;
        const int p = n < m + 1 ? n : m + 1;
        const int ncu = m < n ? m : n;
        const int lu = nct > nrt ? nct : nrt;

        // Householder bidiagonalisation.
        for (int k = 0; k < lu; ++k) {
            if (k < nct) {
                T ss = 0;
                for (int i = k; i < m; ++i) ss += a(i, k) * a(i, k);
                // s[k] is the norm of column k from row k down, given the sign of a(k,k). Dividing
                // the column by it and adding 1 to the diagonal stores the reflection vector in
                // place.
                s[k] = std::sqrt(ss);
                if (!zero(s[k])) {
                    if (!zero(a(k, k))) s[k] = a(k, k) < 0 ? -std::fabs(s[k]) : std::fabs(s[k]);
                    for (int i = k; i < m; ++i) a(i, k) /= s[k];
                    a(k, k) += 1;
                }
                // The negation makes s[k] the diagonal element left by the reflection.
                s[k] = -s[k];
            }
            for (int j = k + 1; j < n; ++j) {
                if (k < nct && !zero(s[k])) {
                    T t = 0;
                    for (int i = k; i < m; ++i) t += a(i, k) * a(i, j);
                    // The reflection is applied to each later column. Row k of the result is then
                    // saved in e for the row reflection.
                    t = -t / a(k, k);
                    for (int i = k; i < m; ++i) a(i, j) += t * a(i, k);
                }
                e[j] = a(k, j);
            }
            if (k < nct)
                for (int i = k; i < m; ++i) u(i, k) = a(i, k);
            if (k < nrt) {
                T ss = 0;
                for (int i = k + 1; i < n; ++i) ss += e[i] * e[i];
                // The row reflection is built the same way, from e[k+1..n-1]. e[k] becomes the
                // superdiagonal element.
                e[k] = std::sqrt(ss);
                if (!zero(e[k])) {
                    if (!zero(e[k + 1])) e[k] = e[k + 1] < 0 ? -std::fabs(e[k]) : std::fabs(e[k]);
                    for (int i = k + 1; i < n; ++i) e[i] /= e[k];
                    e[k + 1] += 1;
                }
                e[k] = -e[k];
                if (k + 1 < m && !zero(e[k])) {
                    for (int i = k + 1; i < m; ++i) work[i] = 0;
                    for (int j = k + 1; j < n; ++j)
                        for (int i = k + 1; i < m; ++i) work[i] += e[j] * a(i, j);
                    for (int j = k + 1; j < n; ++j) {
                        const T t = -e[j] / e[k + 1];
                        for (int i = k + 1; i < m; ++i) a(i, j) += t * work[i];
                    }
                }
                // The row reflection vectors are kept in V for the right-vector accumulation.
                for (int i = k + 1; i < n; ++i) v(i, k) = e[i];
            }
        }

        // Final bidiagonal matrix of order p.
        if (nct < n) s[nct] = a(nct, nct);
        if (m < p) s[p - 1] = 0;
        if (nrt + 1 < p) e[nrt] = a(nrt, p - 1);
        e[p - 1] = 0;

        // Left vectors: the first ncu columns of U.
        for (int j = nct; j < ncu; ++j) {
            // Columns nct..ncu-1 need no reflection and start as identity columns.
            for (int i = 0; i < m; ++i) u(i, j) = 0;
            u(j, j) = 1;
        }
        // Reflections are accumulated from the last to the first, so each is applied to the
        // vectors already formed. A zero s[k] gives an identity column.
        for (int k = nct - 1; k >= 0; --k) {
            if (!zero(s[k])) {
                for (int j = k + 1; j < ncu; ++j) {
                    T t = 0;
                    for (int i = k; i < m; ++i) t += u(i, k) * u(i, j);
                    t = -t / u(k, k);
                    for (int i = k; i < m; ++i) u(i, j) += t * u(i, k);
                }
                for (int i = k; i < m; ++i) u(i, k) = -u(i, k);
                u(k, k) += 1;
                for (int i = 0; i < k; ++i) u(i, k) = 0;
            } else {
                for (int i = 0; i < m; ++i) u(i, k) = 0;
                u(k, k) = 1;
            }
        }

        // Right vectors.
        for (int l = n - 1; l >= 0; --l) {
            // Only indices below nrt carry a stored row reflection. It is applied before column l
            // is reset to the unit vector.
            if (l < nrt && !zero(e[l])) {
                for (int j = l + 1; j < n; ++j) {
                    T t = 0;
                    for (int i = l + 1; i < n; ++i) t += v(i, l) * v(i, j);
                    t = -t / v(l + 1, l);
                    for (int i = l + 1; i < n; ++i) v(i, j) += t * v(i, l);
                }
            }
            for (int i = 0; i < n; ++i) v(i, l) = 0;
            v(l, l) = 1;
        }

        // A is cleared so that only the bidiagonal written after the sweeps remains.
        for (int64_t i = 0; i < static_cast<int64_t>(m) * n; ++i) A[i] = 0;

        // QR sweeps.
        int q = p;
        int budget = kBudget;
        bool ok = true;
        // q is the end of the block that has not yet converged. Each kase-4 step shrinks it by
        // one.
        while (q > 0) {
            int l = q - 2;
            for (; l >= 0; --l) {
                // The scan looks upward for the nearest superdiagonal element that is absolutely
                // zero or small relative to its two neighbours on the diagonal. If none is found,
                // l ends at -1.
                if (zero(e[l])) break;
                if (std::fabs(e[l]) <= tol * (std::fabs(s[l]) + std::fabs(s[l + 1]))) {
                    e[l] = 0;
                    break;
                }
            }
            int kase;
            int ls = -1;
            // A negligible e[q-2] means s[q-1] has converged.
            if (l == q - 2) {
                kase = 4;
            } else {
                for (ls = q - 1; ls > l; --ls) {
                    T t = 0;
                    if (ls < q - 1) t += std::fabs(e[ls]);
                    if (ls > l + 1) t += std::fabs(e[ls - 1]);
                    // Within the active block, the scan looks for a diagonal element that is
                    // negligible relative to the superdiagonal elements beside it.
                    if (zero(s[ls])) break;
                    if (std::fabs(s[ls]) <= tol * t) {
                        s[ls] = 0;
                        break;
                    }
                }
                // ls == l means no negligible s, so a QR sweep is needed. ls == q-1 means the last
                // diagonal is negligible. Otherwise the block splits at ls.
                if (ls == l)
                    kase = 3;
                else if (ls == q - 1)
                    kase = 1;
                else
                    kase = 2;
            }
            const int lb = l + 1;  // first index of the active block
            T c = 1, sn = 0;
            switch (kase) {
                case 1: {  // deflate a negligible s[q-1]
                    T f = e[q - 2];
                    e[q - 2] = 0;
                    // e[q-2] is chased upward by rotations on columns k and q-1 of V.
                    for (int k = q - 2; k >= lb; --k) {
                        T t1 = s[k];
                        givens(&t1, &f, &c, &sn);
                        s[k] = t1;
                        if (k > lb) {
                            f = -sn * e[k - 1];
                            e[k - 1] = c * e[k - 1];
                        }
                        rotate(V, n, n, k, q - 1, c, sn);
                    }
                    break;
                }
                case 2: {  // split at a negligible s[ls]
                    T f = e[ls];
                    e[ls] = 0;
                    // e[ls] is chased to the right by rotations on columns k and ls of U.
                    for (int k = ls + 1; k < q; ++k) {
                        T t1 = s[k];
                        givens(&t1, &f, &c, &sn);
                        s[k] = t1;
                        f = -sn * e[k];
                        e[k] = c * e[k];
                        rotate(U, m, m, k, ls, c, sn);
                    }
                    break;
                }
                case 3: {  // one implicit-shift QR sweep on lb..q-1
                    // All five values are divided by the largest of them, so that their squares in
                    // the shift cannot overflow.
                    T scale = std::fabs(s[q - 1]);
                    const T cand[4] = {std::fabs(s[q - 2]), std::fabs(e[q - 2]), std::fabs(s[lb]), std::fabs(e[lb])};
                    for (T x : cand)
                        if (x > scale) scale = x;
                    const T sm = s[q - 1] / scale;
                    const T smm1 = s[q - 2] / scale;
                    const T emm1 = e[q - 2] / scale;
                    const T sl = s[lb] / scale;
                    const T el = e[lb] / scale;
                    // The shift is taken from the trailing 2x2 block. It is computed in the form
                    // cc/(b ± √(b² + cc)), which avoids cancelling terms. It is left at 0 when
                    // both b and cc are negligible.
                    const T b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2;
                    const T cc = (sm * emm1) * (sm * emm1);
                    T shift = 0;
                    if (!zero(b) || !zero(cc)) {
                        shift = std::sqrt(b * b + cc);
                        if (b < 0) shift = -shift;
                        shift = cc / (b + shift);
                    }
                    T f = (sl + sm) * (sl - sm) - shift;
                    T g = sl * el;
                    // Each step applies a right rotation to V, then a left rotation to U, and
                    // chases the bulge g one position down. The U rotation is applied only while k
                    // + 1 is a valid column of U.
                    for (int k = lb; k <= q - 2; ++k) {
                        givens(&f, &g, &c, &sn);
                        if (k > lb) e[k - 1] = f;
                        f = c * s[k] + sn * e[k];
                        e[k] = c * e[k] - sn * s[k];
                        g = sn * s[k + 1];
                        s[k + 1] = c * s[k + 1];
                        rotate(V, n, n, k, k + 1, c, sn);
                        givens(&f, &g, &c, &sn);
                        s[k] = f;
                        f = c * e[k] + sn * s[k + 1];
                        s[k + 1] = -sn * e[k] + c * s[k + 1];
                        g = sn * e[k + 1];
                        e[k + 1] = c * e[k + 1];
                        if (k < m - 1) rotate(U, m, m, k, k + 1, c, sn);
                    }
                    e[q - 2] = f;
                    // Only QR sweeps use up the budget; deflations and splits do not.
                    --budget;
                    break;
                }
                default: {  // s[q-1] converged: make it non-negative, sort it in
                    int i = q - 1;
                    // A negative singular value is flipped, together with its right vector.
                    if (s[i] < 0) {
                        s[i] = -s[i];
                        for (int r = 0; r < n; ++r) v(r, i) = -v(r, i);
                    }
                    // The value bubbles down until the values are in descending order. Matching
                    // columns of U and V are swapped, but only where those columns exist.
                    while (i + 1 < p && s[i] < s[i + 1]) {
                        const T t = s[i];
                        s[i] = s[i + 1];
                        s[i + 1] = t;
                        if (i + 1 < n)
                            for (int r = 0; r < n; ++r) {
                                const T x = v(r, i);
                                v(r, i) = v(r, i + 1);
                                v(r, i + 1) = x;
                            }
                        if (i + 1 < m)
                            for (int r = 0; r < m; ++r) {
                                const T x = u(r, i);
                                u(r, i) = u(r, i + 1);
                                u(r, i + 1) = x;
                            }
                        ++i;
                    }
                    budget = kBudget;
                    --q;
                    break;
                }
            }
            // Sixty sweeps without a convergence stop the run as a failure. The partial results
            // are still written.
            if (budget <= 0) {
                ok = false;
                break;
            }
        }

        // Sigma into A, V transposed in place.
        const int kl = ncu - 1;
        // The diagonal gets s and the superdiagonal gets e. After convergence e holds zeros or
        // values that the tests above judged negligible.
        for (int k = 0; k < kl; ++k) {
            a(k, k) = s[k];
            a(k, k + 1) = e[k];
        }
        if (kl >= 0) {
            a(kl, kl) = s[kl];
            // When m < n, the last row also has a superdiagonal element, e[kl].
            if (m < n) a(kl, kl + 1) = e[kl];
        }
        // Swapping across the diagonal turns V into Vt, the layout the callers receive.
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const T t = v(i, j);
                v(i, j) = v(j, i);
                v(j, i) = t;
            }
        // The column and row norms are plain sums of squares: elements beyond
        // the square root of the largest value overflow them and leave
        // infinities or NaN that the sweeps take for converged values. Such a
        // run is reported as a failure.
        for (int64_t i = 0; i < static_cast<int64_t>(m) * n && ok; ++i) ok = std::isfinite(A[i]);
        for (int64_t i = 0; i < static_cast<int64_t>(n) * n && ok; ++i) ok = std::isfinite(V[i]);
        for (int i = 0; i < m && ok; ++i)
            for (int j = 0; j < ncu && ok; ++j) ok = std::isfinite(u(i, j));
        // The raw form returns 1 on success and 0 on a run out of budget or a non-finite result.
        return ok ? 1 : 0;
    }
};

}  // namespace
}  // namespace qx::calib

using qx::calib::Svd;

extern "C" {

// The element size is 4 bytes for float and 8 for double.
void _QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE size, uint64_t* bytes) { qx::calib::svdBufferSize(size, 4, bytes); }
void _QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE size, uint64_t* bytes) { qx::calib::svdBufferSize(size, 8, bytes); }

QXB_ALG_STATUS QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE size, uint64_t* bytes) {
    if (!bytes) return QXB_STS_ERR_NULL_PTR;
    _QXBI_CALIB_SvdBufferSize_32f(size, bytes);
    // Any size of 2^63 bytes or more also reads as negative here, so it too is reported as
    // overflow.
    return static_cast<int64_t>(*bytes) < 0 ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE size, uint64_t* bytes) {
    if (!bytes) return QXB_STS_ERR_NULL_PTR;
    _QXBI_CALIB_SvdBufferSize_64f(size, bytes);
    return static_cast<int64_t>(*bytes) < 0 ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

int32_t _QXBI_CALIB_Svd_32f(float* A, int32_t m, int32_t n, float* U, float* Vt, void* buffer, float tol) {
    // Float uses an absolute zero threshold of 1e-15. The caller's tol decides negligibility
    // during the sweeps.
    return Svd<float>{1e-15, tol}.run(A, m, n, U, Vt, buffer);
}

int32_t _QXBI_CALIB_Svd_64f(double* A, int32_t m, int32_t n, double* U, double* Vt, void* buffer, double tol) {
    return Svd<double>{1e-30, tol}.run(A, m, n, U, Vt, buffer);
}

QXB_ALG_STATUS QXBI_CALIB_Svd_32f(float* A, int32_t m, int32_t n, float* U, float* Vt, void* buffer, float tol) {
    if (!A || !U || !Vt || !buffer) return QXB_STS_ERR_NULL_PTR;
    // The checked forms accept only matrices with at least three rows and three columns.
    if (m < 3 || n < 3) return QXB_STS_ERR_BAD_ARG;
    // s, e and work are carved from the start of the buffer as T arrays, so the buffer must be
    // aligned to sizeof(T).
    if (!qx::calib::alignedTo(buffer, sizeof(float))) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CALIB_Svd_32f(A, m, n, U, Vt, buffer, tol) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_CALIB_Svd_64f(double* A, int32_t m, int32_t n, double* U, double* Vt, void* buffer, double tol) {
    if (!A || !U || !Vt || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (m < 3 || n < 3) return QXB_STS_ERR_BAD_ARG;
    if (!qx::calib::alignedTo(buffer, sizeof(double))) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CALIB_Svd_64f(A, m, n, U, Vt, buffer, tol) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

// givens never reads tol, so it is passed as 0.
void _QXBI_CALIB_Svd_Givens_32f(float* a, float* b, float* c, float* s) { Svd<float>{1e-15, 0}.givens(a, b, c, s); }
void _QXBI_CALIB_Svd_Givens_64f(double* a, double* b, double* c, double* s) {
    Svd<double>{1e-30, 0}.givens(a, b, c, s);
}

}  // extern "C"
