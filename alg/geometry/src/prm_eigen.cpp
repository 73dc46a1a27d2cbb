// Eigenvalues of general matrices (balancing, reduction to Hessenberg form,
// shifted double-step QR) and the cyclic Jacobi eigen-decomposition of
// symmetric matrices.
#include "prm_matrix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "prm_core.h"

namespace qx::geometry {

template <class T>
void balance(Un<T>* a, int32_t n) {
    const int64_t ln = n;
    const T radix = 2, sqrdx = 4;
    bool done = false;
    while (!done) {
        done = true;
        for (int32_t i = 0; i < n; ++i) {
            T r = 0, c = 0;
            for (int32_t j = 0; j < n; ++j)
                if (j != i) {
                    c += std::fabs(static_cast<T>(a[j * ln + i]));
                    r += std::fabs(static_cast<T>(a[i * ln + j]));
                }
            // A non-finite norm (an infinite or NaN element off the
            // diagonal) is left alone: dividing an infinite c by 4 never
            // brings it below 2r, and the scaling would loop for ever.
            if (c != T(0) && r != T(0) && std::isfinite(c) && std::isfinite(r)) {
                T g = r / radix, f = 1;
                const T s = c + r;
                while (c < g) {
                    f *= radix;
                    c *= sqrdx;
                }
                g = r * radix;
                while (c > g) {
                    f /= radix;
                    c /= sqrdx;
                }
                // Norms more than the type's range apart need a factor f
                // (or 1/f) beyond it: scaling by it would turn the row or
                // column into zeros and infinities, so that row stays as it is.
                const T invF = T(1) / f;
                if ((c + r) / f < T(0.95) * s && std::isfinite(f) && std::isfinite(invF)) {
                    done = false;
                    g = invF;
                    for (int32_t j = 0; j < n; ++j) a[i * ln + j] *= g;
                    for (int32_t j = 0; j < n; ++j) a[j * ln + i] *= f;
                }
            }
        }
    }
}
template void balance<float>(Un<float>*, int32_t);
template void balance<double>(Un<double>*, int32_t);

template <class T>
void hessenberg(Un<T>* a, int32_t n) {
    const int64_t ln = n;
    auto A = [&](int32_t i, int32_t j) -> Un<T>& { return a[i * ln + j]; };
    for (int32_t m = 1; m < n - 1; ++m) {
        T x = 0;
        int32_t i = m;
        for (int32_t j = m; j < n; ++j)
            if (std::fabs(static_cast<T>(A(j, m - 1))) > std::fabs(x)) {
                x = A(j, m - 1);
                i = j;
            }
        if (i != m) {
            for (int32_t j = m - 1; j < n; ++j) {
                const T t = A(i, j);
                A(i, j) = A(m, j);
                A(m, j) = t;
            }
            for (int32_t j = 0; j < n; ++j) {
                const T t = A(j, i);
                A(j, i) = A(j, m);
                A(j, m) = t;
            }
        }
        if (x != T(0)) {
            for (i = m + 1; i < n; ++i) {
                T y = A(i, m - 1);
                if (y != T(0)) {
                    y /= x;
                    A(i, m - 1) = y;
                    for (int32_t j = m; j < n; ++j) A(i, j) -= y * A(m, j);
                    for (int32_t j = 0; j < n; ++j) A(j, m) += y * A(j, i);
                }
            }
        }
    }
    for (int32_t r = 2; r < n; ++r)
        for (int32_t c = 0; c < r - 1; ++c) A(r, c) = 0;
}
template void hessenberg<float>(Un<float>*, int32_t);
template void hessenberg<double>(Un<double>*, int32_t);

// Whether the subdiagonal element c of the 2 x 2 block ((a, b), (c, d)),
// found negligible beside |a| + |d|, may be set to 0. Where d is exactly 0
// (or a equals d) one eigenvalue the split would leave is 0, and a c that is
// small only beside a large |a| can still carry the eigenvalues of the lower
// part through b·c: the companion matrix of 2 - 3x + x² + 1e-18·x³ in float,
// balanced, has a = -1e18, b = 1.4e9, c = 2.1e9, d = 0 at the start; the split
// gave the eigenvalues 0 and 0 where the roots are 1 and 2. There the split
// is taken only when b·c is negligible beside that block (b·c / (|a| +
// max(|b|, |c|)) at or below the smallest normal number; the test of Ahues
// and Tisseur with its zero eigenvalue product). Elsewhere the test beside
// the diagonal decides alone, as before.
template <class T>
bool decoupled(T a, T b, T c, T d) {
    if (d != T(0) && a != d) return true;
    const T ac = std::fabs(c), ab = std::fabs(b);
    const T big = std::max(ac, ab), small = std::min(ac, ab);
    const T s = std::fabs(a) + big;
    return small * (big / s) <= std::numeric_limits<T>::min();
}

template <class T>
PR_STATUS hessenEigen(Un<T>* a, int32_t n, Un<T>* wr, Un<T>* wi) {
    const int64_t ln = n;
    auto A = [&](int32_t i, int32_t j) -> Un<T>& { return a[i * ln + j]; };
    auto abs = [](T x) { return std::fabs(x); };
    T anorm = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = std::max(i - 1, 0); j < n; ++j) anorm += abs(A(i, j));
    // Far below 1 the products of the iteration (p² + w of a 2 x 2 block, the
    // shifts) underflow and give untrue eigenvalues: 1e-200·((3, 1), (1, 1))
    // gave 3e-200 and 1e-200. The iteration is homogeneous, so a matrix of
    // norm below 1 runs scaled by a power of 2 to a norm in [1, 2) and its
    // eigenvalues are scaled back; both scalings are exact, so a matrix whose
    // products stayed in range gets the same eigenvalues bit for bit.
    int scaleExp = 0;
    auto unscale = [&](int32_t from) {
        if (scaleExp == 0) return;
        for (int32_t i = from; i < n; ++i) {
            wr[i] = std::scalbn(static_cast<T>(wr[i]), -scaleExp);
            wi[i] = std::scalbn(static_cast<T>(wi[i]), -scaleExp);
        }
    };
    // Far above 1 the same products overflow (w = 1e40 for ((0, 1e20),
    // (1e20, 0)) in float, refused although its eigenvalues ±1e20 are
    // ordinary numbers): from a sixteenth of the square root of the largest
    // value on, the matrix runs scaled down to a norm in [1, 2) the same way.
    // Below that bound nothing changes.
    const T bigNorm = std::sqrt(std::numeric_limits<T>::max()) / T(16);
    if (anorm > T(0) && (anorm < T(1) || (anorm > bigNorm && std::isfinite(anorm)))) {
        scaleExp = -std::ilogb(anorm);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = std::max(i - 1, 0); j < n; ++j) A(i, j) = std::scalbn(static_cast<T>(A(i, j)), scaleExp);
        anorm = std::scalbn(anorm, scaleExp);
    }
    int32_t nn = n - 1;
    T t = 0;
    T p = 0, q = 0, r = 0, s = 0, w = 0, x = 0, y = 0, z = 0;
    while (nn >= 0) {
        int32_t its = 0;
        int32_t l;
        do {
            for (l = nn; l >= 1; --l) {
                s = abs(A(l - 1, l - 1)) + abs(A(l, l));
                // Two zeros on the diagonal: the subdiagonal element is
                // measured against its neighbours in the column and the row,
                // not against the norm of the whole matrix. A companion
                // matrix whose first row is far larger than its unit
                // subdiagonal would otherwise split off its zero diagonal
                // elements as eigenvalues (roots 0 of a polynomial that has
                // none there). Never above the norm, so that this test splits
                // off nothing the test against the norm would keep.
                if (s == T(0)) {
                    if (l >= 2) s += abs(A(l - 1, l - 2));
                    if (l + 1 <= nn) s += abs(A(l + 1, l));
                    s = std::min(s, anorm);
                }
                // Stored into a variable of the element type before comparing.
                const T sum = abs(A(l, l - 1)) + s;
                if (sum == s && decoupled<T>(A(l - 1, l - 1), A(l - 1, l), A(l, l - 1), A(l, l))) {
                    A(l, l - 1) = 0;
                    break;
                }
            }
            x = A(nn, nn);
            if (l == nn) {
                wr[nn] = x + t;
                wi[nn--] = 0;
            } else {
                y = A(nn - 1, nn - 1);
                w = A(nn, nn - 1) * A(nn - 1, nn);
                if (l == nn - 1) {
                    p = T(0.5) * (y - x);
                    q = p * p + w;
                    z = std::sqrt(abs(q));
                    x += t;
                    if (q >= T(0)) {
                        z = p + withSignOf<T>(z, p);
                        wr[nn - 1] = wr[nn] = x + z;
                        if (z != T(0)) wr[nn] = x - w / z;
                        wi[nn - 1] = wi[nn] = 0;
                    } else {
                        wr[nn - 1] = wr[nn] = x + p;
                        wi[nn - 1] = -z;
                        wi[nn] = z;
                    }
                    nn -= 2;
                } else {
                    if (its == 30) {
                        unscale(nn + 1);  // the eigenvalues found so far
                        return PR_STS_ERR_NO_CONVERGE;
                    }
                    if (its == 10 || its == 20) {
                        t += x;
                        for (int32_t i = 0; i <= nn; ++i) A(i, i) -= x;
                        s = abs(A(nn, nn - 1)) + abs(A(nn - 1, nn - 2));
                        y = x = T(0.75) * s;
                        w = T(-0.4375) * s * s;
                    }
                    ++its;
                    int32_t m;
                    for (m = nn - 2; m >= l; --m) {
                        z = A(m, m);
                        r = x - z;
                        s = y - z;
                        p = (r * s - w) / A(m + 1, m) + A(m, m + 1);
                        q = A(m + 1, m + 1) - z - r - s;
                        r = A(m + 2, m + 1);
                        s = abs(p) + abs(q) + abs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                        if (m == l) break;
                        const T u = abs(A(m, m - 1)) * (abs(q) + abs(r));
                        const T v = abs(p) * (abs(A(m - 1, m - 1)) + abs(z) + abs(A(m + 1, m + 1)));
                        const T uv = u + v;
                        if (uv == v) break;
                    }
                    for (int32_t i = m + 2; i <= nn; ++i) {
                        A(i, i - 2) = 0;
                        if (i != m + 2) A(i, i - 3) = 0;
                    }
                    for (int32_t k = m; k <= nn - 1; ++k) {
                        if (k != m) {
                            p = A(k, k - 1);
                            q = A(k + 1, k - 1);
                            r = 0;
                            if (k != nn - 1) r = A(k + 2, k - 1);
                            if ((x = abs(p) + abs(q) + abs(r)) != T(0)) {
                                p /= x;
                                q /= x;
                                r /= x;
                            }
                        }
                        if ((s = withSignOf<T>(std::sqrt(p * p + q * q + r * r), p)) != T(0)) {
                            if (k == m) {
                                if (l != m) A(k, k - 1) = -A(k, k - 1);
                            } else {
                                A(k, k - 1) = -s * x;
                            }
                            p += s;
                            x = p / s;
                            y = q / s;
                            z = r / s;
                            q /= p;
                            r /= p;
                            for (int32_t j = k; j <= nn; ++j) {
                                p = A(k, j) + q * A(k + 1, j);
                                if (k != nn - 1) {
                                    p += r * A(k + 2, j);
                                    A(k + 2, j) -= p * z;
                                }
                                A(k + 1, j) -= p * y;
                                A(k, j) -= p * x;
                            }
                            const int32_t mmin = nn < k + 3 ? nn : k + 3;
                            for (int32_t i = l; i <= mmin; ++i) {
                                p = x * A(i, k) + y * A(i, k + 1);
                                if (k != nn - 1) {
                                    p += z * A(i, k + 2);
                                    A(i, k + 2) -= p * r;
                                }
                                A(i, k + 1) -= p * q;
                                A(i, k) -= p;
                            }
                        }
                    }
                }
            }
        } while (l < nn - 1);
    }
    // An intermediate product can overflow (the off-diagonal product w of a
    // 2 x 2 block, p², the shifts) and leave infinite or NaN eigenvalues of a
    // finite matrix: that is a failure, not a result.
    unscale(0);
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(static_cast<T>(wr[i])) || !std::isfinite(static_cast<T>(wi[i])))
            return PR_STS_ERR_NO_CONVERGE;
    return PR_STS_OK;
}
template PR_STATUS hessenEigen<float>(Un<float>*, int32_t, Un<float>*, Un<float>*);
template PR_STATUS hessenEigen<double>(Un<double>*, int32_t, Un<double>*, Un<double>*);

namespace {

template <class T>
PR_STATUS symEigen(const T* ain, int32_t n, T* d, T* v, void* buffer) {
    if (!ain || !d || !v || !buffer) return PR_STS_ERR_NULL;
    if (n < 1) return PR_STS_OK;
    const int64_t ln = n;
    Un<T>* b = static_cast<Un<T>*>(buffer);
    Un<T>* z = b + ln;
    Un<T>* a = b + 2 * ln;
    copyElems<T>(a, ain, ln * ln);
    auto A = [&](int32_t i, int32_t j) -> Un<T>& { return a[i * ln + j]; };
    // V is built transposed (row p holds column p) so that each rotation
    // walks two contiguous rows; it is transposed back at the end.
    auto V = [&](int32_t i, int32_t j) -> T& { return v[j * ln + i]; };
    auto transposeV = [&] {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n; ++j) std::swap(v[i * ln + j], v[j * ln + i]);
    };
    zeroElems<T>(v, ln * ln);
    for (int32_t p = 0; p < n; ++p) {
        V(p, p) = 1;
        b[p] = d[p] = A(p, p);
        z[p] = 0;
    }
    auto rotate = [](auto& x, auto& y, T s, T tau) {
        const T g = x, h = y;
        x = g - s * (h + g * tau);
        y = h + s * (g - h * tau);
    };
    bool converged = false;
    for (int32_t sweep = 0; sweep < 50; ++sweep) {
        T sm = 0;
        for (int32_t p = 0; p < n - 1; ++p)
            for (int32_t q = p + 1; q < n; ++q) sm += std::fabs(static_cast<T>(A(p, q)));
        if (sm == T(0)) {
            converged = true;
            break;
        }
        const T tresh = sweep < 3 ? T(0.2) * sm / (static_cast<T>(n) * static_cast<T>(n)) : T(0);
        for (int32_t p = 0; p < n - 1; ++p)
            for (int32_t q = p + 1; q < n; ++q) {
                const T g = T(100) * std::fabs(static_cast<T>(A(p, q)));
                const T dp = std::fabs(d[p]), dq = std::fabs(d[q]);
                const T dpg = dp + g, dqg = dq + g;
                if (sweep >= 4 && dpg == dp && dqg == dq) {
                    A(p, q) = 0;
                } else if (std::fabs(static_cast<T>(A(p, q))) > tresh) {
                    T h = d[q] - d[p];
                    T t;
                    const T hg = std::fabs(h) + g;
                    if (hg == std::fabs(h)) {
                        t = A(p, q) / h;
                    } else {
                        const T theta = T(0.5) * h / A(p, q);
                        t = T(1) / (std::fabs(theta) + std::sqrt(T(1) + theta * theta));
                        if (theta < T(0)) t = -t;
                    }
                    const T c = T(1) / std::sqrt(t * t + T(1));
                    const T s = t * c;
                    const T tau = s / (T(1) + c);
                    h = t * A(p, q);
                    z[p] -= h;
                    z[q] += h;
                    d[p] -= h;
                    d[q] += h;
                    A(p, q) = 0;
                    for (int32_t j = 0; j < p; ++j) rotate(A(j, p), A(j, q), s, tau);
                    for (int32_t j = p + 1; j < q; ++j) rotate(A(p, j), A(j, q), s, tau);
                    for (int32_t j = q + 1; j < n; ++j) rotate(A(p, j), A(q, j), s, tau);
                    for (int32_t j = 0; j < n; ++j) rotate(V(j, p), V(j, q), s, tau);
                }
            }
        for (int32_t p = 0; p < n; ++p) {
            b[p] += z[p];
            d[p] = b[p];
            z[p] = 0;
        }
    }
    transposeV();
    if (!converged) return PR_STS_ERR_NO_CONVERGE;
    // A NaN on the diagonal turns the rotations into NaN while they zero the
    // off-diagonal, so the sweeps "converge"; an infinite diagonal value is
    // kept as an eigenvalue. Neither is a decomposition (d and V keep the
    // unsorted state, as after 50 sweeps).
    for (int32_t p = 0; p < n; ++p)
        if (!std::isfinite(d[p])) return PR_STS_ERR_NO_CONVERGE;
    for (int64_t i = 0; i < ln * ln; ++i)
        if (!std::isfinite(v[i])) return PR_STS_ERR_NO_CONVERGE;
    auto* idx = static_cast<UnInt32*>(buffer);
    for (int32_t i = 0; i < n; ++i) idx[i] = i;
    quickSortDescend<T>(0, n - 1, un(d), idx);
    permuteCols<T>(un(v), idx, n, n, static_cast<unsigned char*>(buffer) + 4 * ln);
    return PR_STS_OK;
}

template <class T>
PR_STATUS symEigenBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    return reportBytes((SafeCount(n) + 2) * n, sizeof(T), 0, bytes);
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRM_EIGEN_TWINS(S, T)                                                                                    \
    void _PRM_MATRIX_MatBalanc_##S(T* a, int32_t n) { balance<T>(un(a), n); }                                       \
    PR_STATUS PRM_MATRIX_MatBalanc_##S(T* a, int32_t n) {                                                           \
        if (!a) return PR_STS_ERR_NULL;                                                                             \
        balance<T>(un(a), n);                                                                                       \
        return PR_STS_OK;                                                                                           \
    }                                                                                                               \
    void _PRM_MATRIX_Hessenberg_##S(T* a, int32_t n) { hessenberg<T>(un(a), n); }                                   \
    PR_STATUS PRM_MATRIX_Hessenberg_##S(T* a, int32_t n) {                                                          \
        if (!a) return PR_STS_ERR_NULL;                                                                             \
        hessenberg<T>(un(a), n);                                                                                    \
        return PR_STS_OK;                                                                                           \
    }                                                                                                               \
    PR_STATUS PRM_MATRIX_HessenEigen_##S(T* a, int32_t n, T* wr, T* wi) {                                           \
        if (!a || !wr || !wi) return PR_STS_ERR_NULL;                                                               \
        return hessenEigen<T>(un(a), n, un(wr), un(wi));                                                            \
    }                                                                                                               \
    PR_STATUS PRM_MATRIX_SymEigen_BufferSize_##S(int32_t n, uint64_t* bytes) { return symEigenBytes<T>(n, bytes); } \
    PR_STATUS PRM_MATRIX_SymEigen_Process_##S(const T* A, int32_t n, T* d, T* V, void* buffer) {                    \
        return symEigen<T>(A, n, d, V, buffer);                                                                     \
    }

extern "C" {
QX_PRM_EIGEN_TWINS(32f, float)
QX_PRM_EIGEN_TWINS(64f, double)
}
