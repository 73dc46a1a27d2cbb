// Singular value decomposition (Golub-Reinsch: Householder bidiagonalisation,
// accumulation of both transformations, implicit-shift QR sweeps) and the
// pseudo-inverse built on it.
//
// Buffer of the decomposition: the superdiagonal rv (n elements) at byte 0,
// replaced by the 32-bit sort index after convergence, and from byte 4·n the
// max(m, n)·n elements from which columns are permuted. That block is not
// aligned for doubles when n is odd; every access goes through Un<T>.
#include "prm_matrix.h"

#include <algorithm>
#include <cmath>

#include "prm_core.h"

namespace qx::geometry {

template <class T>
T hypotSafe(T a, T b) {
    const T aa = std::fabs(a), ab = std::fabs(b);
    if (aa > ab) {
        const T r = ab / aa;
        return aa * std::sqrt(T(1) + r * r);
    }
    if (b == T(0)) return T(0);
    const T r = aa / ab;
    return ab * std::sqrt(T(1) + r * r);
}
template float hypotSafe<float>(float, float);
template double hypotSafe<double>(double, double);

template <class T>
void permuteCols(Un<T>* m, const UnInt32* idx, int32_t rows, int32_t cols, void* scratch) {
    bool identity = true;
    for (int32_t c = 0; c < cols && identity; ++c) identity = idx[c] == c;
    if (identity) return;
    auto* copy = static_cast<Un<T>*>(scratch);
    copyElems<T>(copy, m, static_cast<int64_t>(rows) * cols);
    for (int32_t c = 0; c < cols; ++c) {
        const int32_t src = idx[c];
        if (src == c) continue;
        for (int32_t r = 0; r < rows; ++r)
            m[static_cast<int64_t>(r) * cols + c] = copy[static_cast<int64_t>(r) * cols + src];
    }
}
template void permuteCols<float>(Un<float>*, const UnInt32*, int32_t, int32_t, void*);
template void permuteCols<double>(Un<double>*, const UnInt32*, int32_t, int32_t, void*);

PR_STATUS svdBytes(int32_t m, int32_t n, int64_t elementSize, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    if (n < 0) return PR_STS_ERR_OVERFLOW;
    return reportBytes(SafeCount(std::max(m, n)) * n, static_cast<uint64_t>(elementSize), 4 * static_cast<uint64_t>(n),
                       bytes);
}

namespace {

// Rotates columns c1 and c2 of the rows x cols matrix m:
// (y, z) becomes (y·c + z·s, z·c - y·s).
template <class T>
inline void rotateCols(Un<T>* m, int32_t rows, int32_t cols, int32_t c1, int32_t c2, T c, T s) {
    for (int32_t r = 0; r < rows; ++r) {
        Un<T>* row = m + static_cast<int64_t>(r) * cols;
        const T y = row[c1], z = row[c2];
        row[c1] = y * c + z * s;
        row[c2] = z * c - y * s;
    }
}

}  // namespace

// The largest |element| is kept within 2^±kSvdScaleLimit: 2^480 (about
// 3e144) in double, 2^56 (about 7e16) in float, with room below the square
// root of the range for the norms of long columns.
template <class T>
constexpr int kSvdScaleLimit = sizeof(T) == 8 ? 480 : 56;

// The even power of 2 by which the count elements of a are scaled: 0 while
// their largest finite |element| lies within 2^±kSvdScaleLimit (or the
// matrix is zero or holds no finite element), else the smallest shift that
// brings it to [2^(limit - 2), 2^limit) from above or to
// [2^-limit, 2^(2 - limit)) from below.
template <class T>
int svdScaleExponent(const Un<T>* a, int64_t count) {
    T big = 0;
    for (int64_t i = 0; i < count; ++i) {
        const T x = std::fabs(static_cast<T>(a[i]));
        if (std::isfinite(x) && x > big) big = x;
    }
    if (big == T(0)) return 0;
    const int e = std::ilogb(big);
    const int limit = kSvdScaleLimit<T>;
    if (e >= limit) return -((e - limit + 2) & ~1);
    if (e < -limit) return (-limit - e + 1) & ~1;
    return 0;
}

template <class T>
PR_STATUS svdCore(Un<T>* a, int32_t m, int32_t n, Un<T>* w, Un<T>* v, void* buffer) {
    if (n < 1) return PR_STS_OK;
    const int64_t ln = n;
    // The shift of the sweeps squares singular values and the right-hand
    // accumulation divides by the product of two elements: beyond about the
    // square root of the type's range they overflow, or underflow to 0 and
    // leave a finite decomposition that is wrong. Such a matrix is
    // decomposed as 4^j·A with its largest element just within the range
    // that avoids both (the least such shift). Every step is
    // homogeneous in the elements and a power of 4 passes exactly through
    // the square roots, so U and V are those of A (bit for bit where neither
    // run leaves the normal range) and w is scaled back exactly.
    const int64_t elems = static_cast<int64_t>(m > 0 ? m : 0) * n;
    const int scaleExp = svdScaleExponent<T>(a, elems);
    if (scaleExp != 0)
        for (int64_t i = 0; i < elems; ++i) a[i] = std::scalbn(static_cast<T>(a[i]), scaleExp);
    auto A = [&](int32_t i, int32_t j) -> Un<T>& { return a[i * ln + j]; };
    auto V = [&](int32_t i, int32_t j) -> Un<T>& { return v[i * ln + j]; };
    Un<T>* rv = static_cast<Un<T>*>(buffer);
    const T onePlus = Eps<T>::kOnePlus;

    zeroElems<T>(w, n);
    zeroElems<T>(v, ln * n);

    // Householder reduction to bidiagonal form.
    T g = 0, scale = 0, anorm = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = i + 1;
        rv[i] = scale * g;
        g = scale = 0;
        if (i < m) {
            for (int32_t k = i; k < m; ++k) scale += std::fabs(static_cast<T>(A(k, i)));
            if (scale != T(0)) {
                const T inv = T(1) / scale;
                T s = 0;
                for (int32_t k = i; k < m; ++k) {
                    A(k, i) *= inv;
                    s += A(k, i) * A(k, i);
                }
                const T f = A(i, i);
                g = -withSignOf<T>(std::sqrt(s), f);
                const T h = f * g - s;
                A(i, i) = f - g;
                for (int32_t j = l; j < n; ++j) {
                    T sum = 0;
                    for (int32_t k = i; k < m; ++k) sum += A(k, i) * A(k, j);
                    const T f2 = sum / h;
                    for (int32_t k = i; k < m; ++k) A(k, j) += A(k, i) * f2;
                }
                for (int32_t k = i; k < m; ++k) A(k, i) *= scale;
            }
            w[i] = scale * g;
        } else {
            w[i] = 0;
        }
        g = scale = 0;
        if (i < m && i != n - 1) {
            for (int32_t k = l; k < n; ++k) scale += std::fabs(static_cast<T>(A(i, k)));
            if (scale != T(0)) {
                const T inv = T(1) / scale;
                T s = 0;
                for (int32_t k = l; k < n; ++k) {
                    A(i, k) *= inv;
                    s += A(i, k) * A(i, k);
                }
                const T f = A(i, l);
                g = -withSignOf<T>(std::sqrt(s), f);
                const T h = f * g - s;
                A(i, l) = f - g;
                for (int32_t k = l; k < n; ++k) rv[k] = A(i, k) / h;
                for (int32_t j = l; j < m; ++j) {
                    T sum = 0;
                    for (int32_t k = l; k < n; ++k) sum += A(j, k) * A(i, k);
                    for (int32_t k = l; k < n; ++k) A(j, k) += sum * rv[k];
                }
                for (int32_t k = l; k < n; ++k) A(i, k) *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(static_cast<T>(w[i])) + std::fabs(static_cast<T>(rv[i])));
    }

    // Accumulation of the right-hand transformations.
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t l = i + 1;
        if (i < n - 1) {
            const T gg = rv[l];
            if (gg != T(0)) {
                const T q = (T(1) / A(i, l)) / gg;
                // Both factors are of the size of the rounding noise that a
                // rank-deficient matrix leaves in its bidiagonal form (near
                // 1e-21 beside 1e2 in float): the reciprocal of their product
                // overflows, or is lost below the range, although every
                // element of the column is an ordinary number. The quotient
                // A(i, j) / A(i, l) is formed first then.
                if (std::isfinite(q) && q != T(0)) {
                    for (int32_t j = l; j < n; ++j) V(j, i) = A(i, j) * q;
                } else {
                    for (int32_t j = l; j < n; ++j) V(j, i) = (A(i, j) / A(i, l)) / gg;
                }
                for (int32_t j = l; j < n; ++j) {
                    T sum = 0;
                    for (int32_t k = l; k < n; ++k) sum += A(i, k) * V(k, j);
                    for (int32_t k = l; k < n; ++k) V(k, j) += sum * V(k, i);
                }
            }
            for (int32_t j = l; j < n; ++j) V(i, j) = V(j, i) = 0;
        }
        V(i, i) = 1;
    }

    // Accumulation of the left-hand transformations.
    for (int32_t i = std::min(m, n) - 1; i >= 0; --i) {
        const int32_t l = i + 1;
        T gg = w[i];
        for (int32_t j = l; j < n; ++j) A(i, j) = 0;
        if (gg != T(0)) {
            gg = T(1) / gg;
            for (int32_t j = l; j < n; ++j) {
                T sum = 0;
                for (int32_t k = l; k < m; ++k) sum += A(k, i) * A(k, j);
                const T f = (sum / A(i, i)) * gg;
                for (int32_t k = i; k < m; ++k) A(k, j) += f * A(k, i);
            }
            for (int32_t j = i; j < m; ++j) A(j, i) *= gg;
        } else {
            for (int32_t j = i; j < m; ++j) A(j, i) = 0;
        }
        A(i, i) += 1;
    }

    // Diagonalisation of the bidiagonal form.
    auto negligible = [&](T x) { return std::fabs(x) + anorm <= anorm * onePlus; };
    for (int32_t k = n - 1; k >= 0; --k) {
        for (int32_t its = 0;; ++its) {
            bool cancel = false;
            int32_t l = k;
            for (; l >= 0; --l) {
                // rv[0] is 0, so l = 0 always stops here (also for NaN input,
                // which then ends in -3004 instead of reading w[-1]).
                if (l == 0 || negligible(rv[l])) break;
                if (negligible(w[l - 1])) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                const int32_t nm = l - 1;
                T c = 0, s = 1;
                for (int32_t i = l; i <= k; ++i) {
                    const T f = s * rv[i];
                    rv[i] = c * rv[i];
                    if (negligible(f)) break;
                    const T gi = w[i];
                    const T h = hypotSafe<T>(f, gi);
                    w[i] = h;
                    c = gi / h;
                    s = -f / h;
                    rotateCols<T>(a, m, n, nm, i, c, s);
                }
            }
            T z = w[k];
            if (l == k) {
                if (z < T(0)) {
                    w[k] = -z;
                    for (int32_t j = 0; j < n; ++j) V(j, k) = -V(j, k);
                }
                break;
            }
            if (its == 30) return PR_STS_ERR_NO_CONVERGE;
            T x = w[l];
            const int32_t nm = k - 1;
            T y = w[nm];
            T gg = rv[nm];
            T h = rv[k];
            T f = ((y - z) * (y + z) + (gg - h) * (gg + h)) / (T(2) * h * y);
            gg = hypotSafe<T>(f, T(1));
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf<T>(gg, f))) - h)) / x;
            T c = 1, s = 1;
            for (int32_t j = l; j <= nm; ++j) {
                const int32_t i = j + 1;
                gg = rv[i];
                y = w[i];
                h = s * gg;
                gg = c * gg;
                z = hypotSafe<T>(f, h);
                rv[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + gg * s;
                gg = gg * c - x * s;
                h = y * s;
                y = y * c;
                rotateCols<T>(v, n, n, j, i, c, s);
                z = hypotSafe<T>(f, h);
                w[j] = z;
                if (z != T(0)) {
                    c = f / z;
                    s = h / z;
                }
                f = c * gg + s * y;
                x = c * y - s * gg;
                rotateCols<T>(a, m, n, j, i, c, s);
            }
            rv[l] = 0;
            rv[k] = f;
            w[k] = x;
        }
    }

    if (scaleExp != 0)
        for (int32_t i = 0; i < n; ++i) w[i] = std::scalbn(static_cast<T>(w[i]), -scaleExp);

    // A subnormal element next to normal ones overflows the reciprocals of
    // the bidiagonalisation (1/scale, 1/w) and leaves infinities and NaN that
    // the sweeps pass through as if converged, and a singular value can lie
    // beyond the range of the type: such a decomposition is a failure.
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(static_cast<T>(w[i]))) return PR_STS_ERR_NO_CONVERGE;
    for (int64_t i = 0; i < ln * n; ++i)
        if (!std::isfinite(static_cast<T>(v[i]))) return PR_STS_ERR_NO_CONVERGE;
    for (int64_t i = 0; i < static_cast<int64_t>(m) * n; ++i)
        if (!std::isfinite(static_cast<T>(a[i]))) return PR_STS_ERR_NO_CONVERGE;

    // Sort by descending singular value and reorder the columns with them.
    auto* idx = static_cast<UnInt32*>(buffer);
    for (int32_t i = 0; i < n; ++i) idx[i] = i;
    quickSortDescend<T>(0, n - 1, w, idx);
    void* scratch = static_cast<unsigned char*>(buffer) + 4 * ln;
    permuteCols<T>(a, idx, m, n, scratch);
    permuteCols<T>(v, idx, n, n, scratch);
    return PR_STS_OK;
}
template PR_STATUS svdCore<float>(Un<float>*, int32_t, int32_t, Un<float>*, Un<float>*, void*);
template PR_STATUS svdCore<double>(Un<double>*, int32_t, int32_t, Un<double>*, Un<double>*, void*);

namespace {

template <class T>
PR_STATUS svdChecked(T* a, int32_t m, int32_t n, T* w, T* v, void* buffer) {
    if (!a || !w || !v || !buffer) return PR_STS_ERR_NULL;
    return svdCore<T>(un(a), m, n, un(w), un(v), buffer);
}

// The pseudo-inverse's buffer: D, V and VD of min(m, n)² elements each, every
// block on a 128-byte boundary of the base, then the decomposition's buffer
// (not rounded). Carved from base (null: the byte count only); m, n >= 0.
template <class T>
struct PinvLayout {
    T* d;
    T* v;
    T* vd;
    void* svd;
    uint64_t total;
};

template <class T>
PR_STATUS pinvLayout(int32_t m, int32_t n, void* base, PinvLayout<T>* out) {
    const uint64_t k = static_cast<uint64_t>(std::min(m, n));
    const uint64_t count = k * k;  // below 2^62
    if (count > static_cast<uint64_t>(kMaxElements)) return PR_STS_ERR_OVERFLOW;
    uint64_t svd = 0;
    const PR_STATUS st = svdBytes(m, n, sizeof(T), &svd);
    if (st != PR_STS_OK) return st;
    qx::common::ScratchCarver carver(base);
    out->d = carver.take<T>(count);
    out->v = carver.take<T>(count);
    out->vd = carver.take<T>(count);
    uint64_t total = 0;
    if (carver.overflow() || !qx::common::addFits(carver.bytes(), svd, &total) || total > kMaxBytes)
        return PR_STS_ERR_OVERFLOW;
    out->svd = base ? carver.base() + carver.bytes() : nullptr;
    out->total = total;
    return PR_STS_OK;
}

template <class T>
PR_STATUS pinvBytes(int32_t m, int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    if (m < 0 || n < 0) return PR_STS_ERR_VALUE;
    PinvLayout<T> lay{};
    const PR_STATUS st = pinvLayout<T>(m, n, nullptr, &lay);
    if (st != PR_STS_OK) return st;
    *bytes = lay.total;
    return PR_STS_OK;
}

template <class T>
PR_STATUS pinv(T* a, int32_t m, int32_t n, T* apinv, void* buffer) {
    if (!a || !apinv || !buffer) return PR_STS_ERR_NULL;
    // m < n would need an n x n V and n values in blocks sized for
    // min(m, n)² elements: refused rather than written past the blocks.
    if (m < 0 || n < 0 || m < n) return PR_STS_ERR_VALUE;
    if (apinv == a) return PR_STS_ERR_INPLACE;
    PinvLayout<T> lay{};
    const PR_STATUS lst = pinvLayout<T>(m, n, buffer, &lay);
    if (lst != PR_STS_OK) return lst;
    T* d = lay.d;
    T* v = lay.v;
    T* vd = lay.vd;
    void* svdBuf = lay.svd;
    const int64_t k = n;  // min(m, n)
    zeroElems<T>(d, k * k);
    const PR_STATUS st = svdCore<T>(un(a), m, n, un(d), un(v), svdBuf);
    if (st != PR_STS_OK) return st;
    // A rank-deficient A leaves its surplus singular values at the rounding
    // level of the largest one (w[0], the values are sorted), not at exactly
    // 0: inverted, that rounding noise would become the largest elements of
    // the result. Values at or below max(m, n)·eps·w[0] therefore contribute
    // 0. Values at or below eps are kept unchanged, except where they stand
    // above that rounding level, which happens only in a matrix whose largest
    // singular value is below 1 / max(m, n): kept, they left a matrix of small
    // scale (1e-20 times a well-conditioned one) with its own values in place
    // of their reciprocals. Those are inverted too, when the reciprocal is
    // finite.
    const T rounding = k > 0 ? static_cast<T>(m) * Eps<T>::kValue * d[0] : T(0);
    auto inverted = [rounding](T x) {
        return std::fabs(x) > Eps<T>::kValue ? std::fabs(x) > rounding
                                             : std::fabs(x) > rounding && std::isfinite(T(1) / x);
    };
    // A value kept below the rounding level is negligible only beside the
    // result's own scale, 1 / (the smallest inverted value). In a matrix of
    // wide range (diag(2^60, 2^-60)) that scale lies far below eps, and the
    // kept value would stand in the result as large as the true elements
    // (P·A·P = P failed by the whole of P): such a value contributes 0, as
    // every other value at or below the rounding level does.
    T smallestInverted = 0;
    for (int64_t i = 0; i < k; ++i)
        if (inverted(d[i])) smallestInverted = std::fabs(d[i]);
    for (int64_t i = 0; i < k; ++i) {
        T x = d[i];
        if (inverted(x))
            x = T(1) / x;
        else if (std::fabs(x) > Eps<T>::kValue || std::fabs(x) * smallestInverted > Eps<T>::kValue)
            x = T(0);
        d[i * k + i] = x;
        if (i > 0) d[i] = 0;
    }
    matMul<T>(un(v), un(d), n, n, n, un(vd));
    matMulTrans<T>(un(vd), un(a), n, n, m, un(apinv));
    return PR_STS_OK;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRM_SVD_TWINS(S, T)                                                                     \
    PR_STATUS PRM_MATRIX_SVD_BufferSize_##S(int32_t m, int32_t n, uint64_t* bytes) {               \
        return svdBytes(m, n, sizeof(T), bytes);                                                   \
    }                                                                                              \
    PR_STATUS PRM_MATRIX_SVD_Process_##S(T* A, int32_t m, int32_t n, T* w, T* V, void* buffer) {   \
        return svdChecked<T>(A, m, n, w, V, buffer);                                               \
    }                                                                                              \
    PR_STATUS PRM_MATRIX_MatPinv_BufferSize_##S(int32_t m, int32_t n, uint64_t* bytes) {           \
        return pinvBytes<T>(m, n, bytes);                                                          \
    }                                                                                              \
    PR_STATUS PRM_MATRIX_MatPinv_Process_##S(T* A, int32_t m, int32_t n, T* Apinv, void* buffer) { \
        return pinv<T>(A, m, n, Apinv, buffer);                                                    \
    }

extern "C" {
QX_PRM_SVD_TWINS(32f, float)
QX_PRM_SVD_TWINS(64f, double)
}
