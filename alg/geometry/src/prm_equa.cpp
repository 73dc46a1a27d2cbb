// Linear least squares (Householder and SVD forms, inhomogeneous and
// homogeneous) and real polynomial roots. The caller's buffer may start at
// any byte, so everything in it is reached through Un<T>.
#include "prm_equa.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "prm_core.h"

namespace qx::geometry {
namespace {

template <class T>
PR_STATUS lsm(const T* ain, const T* bin, int32_t m, int32_t n, T* x, void* buffer) {
    if (!ain || !bin || !x || !buffer) return PR_STS_ERR_NULL;
    if (m < n || n < 1) return PR_STS_ERR_VALUE;
    const int64_t lm = m, ln = n;
    Un<T>* a = static_cast<Un<T>*>(buffer);
    Un<T>* b = a + lm * ln;
    Un<T>* c = b + lm;
    Un<T>* rd = c + ln;
    copyElems<T>(a, ain, lm * ln);
    copyElems<T>(b, bin, lm);
    auto A = [&](int32_t i, int32_t j) -> Un<T>& { return a[i * ln + j]; };
    for (int32_t k = 0; k < n; ++k) {
        T sigma = 0;
        const T scale = householderColumn<T>([&](int32_t i) -> Un<T>& { return A(i, k); }, k, m, &sigma);
        if (scale == T(0)) return PR_STS_ERR_VALUE;
        c[k] = T(1) / (A(k, k) * sigma);
        // R_kk = -scale·σ leaves the range for a column near the top of it
        // (σ is up to √m), and the back substitution then divided by an
        // infinity. Such a diagonal is kept as -σ with its scale in c[k],
        // which is free once the column has been applied, and the division
        // by it is done in two steps; c[k] = 0 marks a diagonal in range.
        const T rkk = -scale * sigma;
        const bool rkkInRange = std::isfinite(rkk);
        rd[k] = rkkInRange ? rkk : -sigma;
        for (int32_t j = k + 1; j < n; ++j) {
            T sum = 0;
            for (int32_t i = k; i < m; ++i) sum += A(i, k) * A(i, j);
            const T tau = c[k] * sum;
            for (int32_t i = k; i < m; ++i) A(i, j) -= tau * A(i, k);
        }
        T sum = 0;
        for (int32_t i = k; i < m; ++i) sum += A(i, k) * b[i];
        const T tau = c[k] * sum;
        for (int32_t i = k; i < m; ++i) b[i] -= tau * A(i, k);
        c[k] = rkkInRange ? T(0) : scale;
    }
    // Back substitution into c (the reflector factors are no longer needed),
    // so that a solution beyond the range of the type (a subnormal diagonal
    // of R) is refused with x untouched.
    for (int32_t j = n - 1; j >= 0; --j) {
        T sum = 0;
        for (int32_t l = j + 1; l < n; ++l) sum += A(j, l) * c[l];
        const T split = c[j];
        const T xj = (j == n - 1 ? T(b[j]) : b[j] - sum) / rd[j];
        c[j] = split == T(0) ? xj : xj / split;
    }
    for (int32_t j = 0; j < n; ++j)
        if (!std::isfinite(static_cast<T>(c[j]))) return PR_STS_ERR_VALUE;
    for (int32_t j = 0; j < n; ++j) x[j] = c[j];
    return PR_STS_OK;
}

// A diagonal of R many orders of magnitude below the others (a badly scaled
// A of full rank) can overflow the back substitution or the inverse
// iteration; such a result is a failure, never a success.
template <class T>
bool finiteVector(const T* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// The power of 2 of column j's largest magnitude (0 for a zero column).
template <class T>
int columnExponent(const Un<T>* a, int32_t m, int32_t n, int32_t j) {
    T big = 0;
    for (int64_t i = 0; i < m; ++i) big = std::fmax(big, std::fabs(static_cast<T>(a[i * n + j])));
    return big > T(0) ? std::ilogb(big) : 0;
}

// equilibrate: the columns of the copy are scaled by powers of 2 to a
// largest magnitude in [1, 2) (see lsmh below); otherwise the whole copy is
// scaled by 2^-shift. *overflow is set when the solution left the range of
// T, *lost when an iterate of the inverse iteration had squares below the
// normal range of T (its length, and so its direction, lost bits).
template <class T>
PR_STATUS lsmhCore(const T* ain, int32_t m, int32_t n, T* x, void* buffer, bool equilibrate, bool* overflow,
                   int shift = 0, bool* lost = nullptr) {
    if (!ain || !x || !buffer) return PR_STS_ERR_NULL;
    if (n < 1 || m < n - 1) return PR_STS_ERR_VALUE;
    const int64_t lm = m, ln = n;
    // The rank is decided on exact zeros, and the scale of a column passes
    // over a NaN: a column whose only non-zero below the pivot row is a NaN
    // would count as dependent and give a unit vector with status 0 although
    // A·x is NaN. A matrix holding a NaN or an infinity has no null vector.
    const Un<T>* src = un(ain);  // A may lie in a caller's buffer at any address
    for (int64_t i = 0; i < lm * ln; ++i)
        if (!std::isfinite(static_cast<T>(src[i]))) return PR_STS_ERR_VALUE;
    Un<T>* a = static_cast<Un<T>*>(buffer);
    Un<T>* d = a + lm * ln;
    Un<T>* prev = d + ln;
    copyElems<T>(a, ain, lm * ln);
    if (equilibrate)
        for (int32_t j = 0; j < n; ++j) {
            const int e = columnExponent<T>(src, m, n, j);
            for (int64_t i = 0; i < lm; ++i) a[i * ln + j] = std::scalbn(static_cast<T>(a[i * ln + j]), -e);
        }
    else if (shift != 0)
        for (int64_t i = 0; i < lm * ln; ++i) a[i] = std::scalbn(static_cast<T>(a[i]), -shift);
    auto A = [&](int32_t i, int32_t j) -> Un<T>& { return a[i * ln + j]; };

    int32_t r = 0, kd = -1;
    for (int32_t k = 0; k < n; ++k) {
        if (r >= m) {
            kd = k;
            continue;
        }
        T sigma = 0;
        const T scale = householderColumn<T>([&](int32_t i) -> Un<T>& { return A(i, k); }, r, m, &sigma);
        if (scale == T(0)) {
            kd = k;
            continue;
        }
        d[k] = T(-1) / (sigma * scale);
        const T denom = A(r, k) * sigma;
        for (int32_t j = k + 1; j < n; ++j) {
            T sum = 0;
            for (int32_t i = r; i < m; ++i) sum += A(i, k) * A(i, j);
            const T tau = sum / denom;
            for (int32_t i = r; i < m; ++i) A(i, j) -= tau * A(i, k);
        }
        ++r;
    }
    if (r < n - 1) return PR_STS_ERR_VALUE;

    if (r == n - 1) {
        for (int32_t i = 0; i < n; ++i) x[i] = 0;
        x[kd] = 1;
        for (int32_t j = kd - 1; j >= 0; --j) {
            T sum = 0;
            for (int32_t l = j + 1; l <= kd; ++l) sum += A(j, l) * x[l];
            x[j] = -sum * d[j];
        }
        const T len = vectorNorm<T>(un(x), n);
        for (int32_t i = 0; i < n; ++i) x[i] /= len;
        *overflow = !finiteVector(x, n);
        return *overflow ? PR_STS_ERR_VALUE : PR_STS_OK;
    }

    // Full rank: inverse iteration on AᵀA = RᵀR.
    const T start = T(1) / std::sqrt(static_cast<T>(n));
    for (int32_t i = 0; i < n; ++i) x[i] = start;
    for (int32_t it = 0; it < 30; ++it) {
        copyElems<T>(prev, x, ln);
        for (int32_t i = 0; i < n; ++i) {
            T sum = 0;
            for (int32_t l = 0; l < i; ++l) sum += A(l, i) * x[l];
            x[i] = (x[i] - sum) * d[i];
        }
        for (int32_t j = n - 1; j >= 0; --j) {
            T sum = 0;
            for (int32_t l = j + 1; l < n; ++l) sum += A(j, l) * x[l];
            x[j] = (x[j] - sum) * d[j];
        }
        T big = 0;
        for (int32_t i = 0; i < n; ++i) {
            const T v = std::fabs(x[i]);
            if (v > big) big = v;
        }
        const T div = big + Eps<T>::kValue;
        for (int32_t i = 0; i < n; ++i) x[i] /= div;
        if (lost) {
            T top = 0;
            for (int32_t i = 0; i < n; ++i) top = std::fmax(top, std::fabs(x[i]));
            if (top * top < std::numeric_limits<T>::min()) *lost = true;
        }
        const T len = vectorNorm<T>(un(x), n);
        for (int32_t i = 0; i < n; ++i) x[i] /= len;
        const T cosine = dot<T>(un(x), prev, n);
        if (static_cast<double>(cosine) >= 0.9999995) break;
    }
    *overflow = !finiteVector(x, n);
    return *overflow ? PR_STS_ERR_VALUE : PR_STS_OK;
}

// Both triangular solves multiply by the reciprocals of R's diagonal, so a
// system far from unit scale (all of A near 1e-150, or one column 1e200
// times smaller than the others) overflowed them: refused with -26 as if
// it had no null vector, or even x = 0 with status 0. Only then, the
// system is solved again with its columns brought to unit scale by powers
// of 2, A·D·y = 0, which gives R·D bit for bit and the same rank; x = D·y,
// scaled by powers of 2 relative to its largest element, set to unit
// length. Every other result is the plain one.
//
// A large A of full rank (float elements near 1e13, double near 1e88) gives
// z far below eps in the inverse iteration, so that z / (max|z| + eps) has
// squares below the normal range: its length comes out wrong, and x with a
// wrong length and direction was returned with status 0. Only then, the
// system is solved again with A scaled by the power of 2 that brings its
// largest element into [1, 2): the same null vector, since a uniform scale
// does not change it.
template <class T>
PR_STATUS lsmh(const T* ain, int32_t m, int32_t n, T* x, void* buffer) {
    bool overflow = false, lost = false;
    const PR_STATUS st = lsmhCore<T>(ain, m, n, x, buffer, false, &overflow, 0, &lost);
    if (st == PR_STS_OK) {
        T s = 0;
        for (int32_t i = 0; i < n; ++i) s += x[i] * x[i];
        if (std::fabs(s - T(1)) <= T(0.5)) {
            if (!lost) return st;
            const Un<T>* src = un(ain);
            T big = 0;
            for (int64_t i = 0; i < static_cast<int64_t>(m) * n; ++i)
                big = std::fmax(big, std::fabs(static_cast<T>(src[i])));
            bool lostAgain = false;
            const PR_STATUS scaled = lsmhCore<T>(ain, m, n, x, buffer, false, &overflow, std::ilogb(big), &lostAgain);
            if (scaled == PR_STS_OK && !lostAgain) return scaled;
        }
    } else if (!overflow) {
        return st;
    }
    const PR_STATUS again = lsmhCore<T>(ain, m, n, x, buffer, true, &overflow);
    if (again != PR_STS_OK) return again;
    const Un<T>* src = un(ain);
    int top = INT32_MIN;
    for (int32_t j = 0; j < n; ++j)
        if (x[j] != T(0)) {
            const int e = std::ilogb(x[j]) - columnExponent<T>(src, m, n, j);
            top = e > top ? e : top;
        }
    if (top == INT32_MIN) return PR_STS_ERR_VALUE;
    for (int32_t j = 0; j < n; ++j) x[j] = std::scalbn(x[j], -columnExponent<T>(src, m, n, j) - top);
    vectorNormalize<T>(un(x), n, un(x));
    return finiteVector(x, n) ? PR_STS_OK : PR_STS_ERR_VALUE;
}

template <class T>
PR_STATUS lsm2(const T* ain, const T* b, int32_t m, int32_t n, T* x, void* buffer) {
    if (!ain || !b || !x || !buffer) return PR_STS_ERR_NULL;
    // The size function counts a negative m as it stands, below the blocks
    // of zero rows laid out here: refused before the buffer is touched.
    if (m < 0) return PR_STS_ERR_VALUE;
    const int64_t lm = m, ln = n > 0 ? n : 0;
    Un<T>* u = static_cast<Un<T>*>(buffer);
    Un<T>* w = u + lm * ln;
    Un<T>* v = w + ln;
    Un<T>* ut = v + ln * ln;
    Un<T>* utb = ut + ln * lm;
    Un<T>* q = utb + ln;
    void* svdBuf = q + ln;
    copyElems<T>(u, ain, lm * ln);
    const PR_STATUS st = svdCore<T>(u, m, n, w, v, svdBuf);
    if (st != PR_STS_OK) return st;
    matTrans<T>(u, m, n, ut);
    matMul<T>(ut, un(b), n, m, 1, utb);
    // The singular values of an exactly rank-deficient A that belong to its
    // null space come out at rounding level (about ε times the largest), not
    // at zero. Those at or below the rank tolerance max(m, n)·ε·w_max (the
    // usual least-squares cutoff) contribute nothing instead of their huge
    // reciprocals: the minimum-norm least-squares solution. The values are
    // sorted, so w[0] is the largest.
    const T tol = n > 0 ? static_cast<T>(m > n ? m : n) * Eps<T>::kValue * static_cast<T>(w[0]) : T(0);
    for (int32_t i = 0; i < n; ++i) q[i] = w[i] > tol ? utb[i] / w[i] : T(0);
    // The solution goes through utb (no longer needed) so that one beyond
    // the range of the type (a tiny singular value) is refused, x untouched.
    matMul<T>(v, q, n, n, 1, utb);
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(static_cast<T>(utb[i]))) return PR_STS_ERR_VALUE;
    copyElems<T>(un(x), utb, ln);
    return PR_STS_OK;
}

template <class T>
PR_STATUS lsmh2(const T* ain, int32_t m, int32_t n, T* x, void* buffer) {
    if (!ain || !x || !buffer) return PR_STS_ERR_NULL;
    if (m < 0) return PR_STS_ERR_VALUE;  // as in lsm2
    const int64_t lm = m, ln = n > 0 ? n : 0;
    Un<T>* u = static_cast<Un<T>*>(buffer);
    Un<T>* w = u + lm * ln;
    Un<T>* v = w + ln;
    void* svdBuf = v + ln * ln;
    copyElems<T>(u, ain, lm * ln);
    const PR_STATUS st = svdCore<T>(u, m, n, w, v, svdBuf);
    if (st != PR_STS_OK) return st;
    Un<T>* xo = un(x);  // x may lie in a caller's buffer at any address
    for (int64_t i = 0; i < ln; ++i) xo[i] = v[i * ln + ln - 1];
    return PR_STS_OK;
}

// x·y is exact zero (a factor is 0) or a normal number: it neither
// overflowed nor lost its value below the normal range.
template <class T>
bool normalProduct(T x, T y) {
    const T p = x * y;
    return std::isnormal(p) || (x == T(0) || y == T(0));
}

// Real roots of c[0] + c[1]·x + c[2]·x² (c[2] != 0, inv = 1 / c[2]) into r,
// their number into *found. Where there is none (D < 0) and pairRe is given,
// the real and imaginary part of the complex pair go to *pairRe, *pairIm.
template <class T>
PR_STATUS quadratic(const T* c, T inv, T* r, uint32_t* found, T* pairRe = nullptr, T* pairIm = nullptr) {
    T q[3] = {c[0], c[1], c[2]}, qinv = inv;
    T disc = q[1] * q[1] - T(4) * q[2] * q[0];
    // A square or product that falls below the normal range loses D's
    // value, even its sign (x² + 3x + 1 scaled by 1e-200 had one root,
    // -1.5), and one that overflows leaves D infinite or NaN (x² - 5x + 6
    // scaled by 1e300, whose roots 3 and 2 are ordinary numbers, was
    // refused): the polynomial divided by its largest coefficient has the
    // same roots and forms its D within range. So does one whose two terms
    // are in range but whose difference overflows (c1² and -4·c2·c0 each
    // above half the largest value: roots of opposite signs). A D that is
    // still not finite has no closed form within the type and is refused.
    if (!normalProduct(q[1], q[1]) || !normalProduct(T(4) * q[2], q[0]) || !std::isfinite(disc)) {
        const T big = std::fmax(std::fabs(q[0]), std::fmax(std::fabs(q[1]), std::fabs(q[2])));
        for (T& v : q) v /= big;
        qinv = T(1) / q[2];
        disc = q[1] * q[1] - T(4) * q[2] * q[0];
    }
    if (!std::isfinite(disc)) return PR_STS_ERR_DEGENERATE;
    *found = 0;
    if (disc > T(0)) {
        const T sq = std::sqrt(disc);
        r[0] = (sq - q[1]) * T(0.5) * qinv;
        r[1] = T(0.5) * (-q[1] - sq) * qinv;
        *found = 2;
        // When |c1| is far above √|c0·c2| one of the two forms is the
        // difference of √D and |c1|, two nearly equal values, and keeps
        // few or none of the root's digits (x² + 10⁹x + 1 gave 0). Once
        // they agree to half the digits of the type, that root is taken
        // from the other one through r0·r1 = c0/c2 instead.
        const T a1 = std::fabs(q[1]);
        if (q[0] != T(0) && a1 > T(0) && std::fabs(sq - a1) < a1 * std::sqrt(Eps<T>::kValue)) {
            if (q[1] > T(0))
                r[0] = T(2) * (q[0] / (-q[1] - sq));
            else
                r[1] = T(2) * (q[0] / (sq - q[1]));
        }
    } else if (disc == T(0)) {
        r[0] = T(-0.5) * q[1] * qinv;
        *found = 1;
    } else if (pairRe) {
        *pairRe = T(-0.5) * q[1] * qinv;
        *pairIm = T(0.5) * std::sqrt(-disc) * std::fabs(qinv);
    }
    for (uint32_t i = 0; i < *found; ++i)
        if (!std::isfinite(r[i])) return PR_STS_ERR_DEGENERATE;
    return PR_STS_OK;
}

// 1/(re + i·im) by Smith's division, into *rr, *ri; false when it is not
// finite.
template <class T>
bool reciprocal(T re, T im, T* rr, T* ri) {
    if (std::fabs(re) >= std::fabs(im)) {
        const T t = im / re, d = re + im * t;
        *rr = T(1) / d;
        *ri = -t / d;
    } else {
        const T t = re / im, d = re * t + im;
        *rr = t / d;
        *ri = T(-1) / d;
    }
    return std::isfinite(*rr) && std::isfinite(*ri);
}

// Whether z = re + i·im is a root of c[0] + ... + c[deg]·x^deg to within a
// relative change of the coefficients of √ε of the type: |p(z)| against
// Σ|c_k|·|z|^k, both formed in double (for |z| > 1 with 1/z from the top and
// the coefficients scaled by a power of 2 near 1/max|c_k|, so that neither
// overflows; in double a float polynomial's terms also keep their range). A root the eigenvalue iteration delivers is
// far inside this bound; a value that is no root at all has |p(z)| of the order of the sum.
template <class T, class C>
bool isRoot(const C& c, int32_t deg, T re, T im) {
    double big = 0;
    for (int32_t k = 0; k <= deg; ++k) big = std::fmax(big, std::fabs(static_cast<double>(static_cast<T>(c[k]))));
    const int s = big > 0 ? -std::ilogb(big) : 0;
    double yr = re, yi = im;
    const bool fromTop = std::fabs(yr) > 1 || std::fabs(yi) > 1;
    if (fromTop) reciprocal<double>(yr, yi, &yr, &yi);
    const double ay = std::hypot(yr, yi);
    double pr = 0, pi = 0, mag = 0;
    for (int32_t k = 0; k <= deg; ++k) {
        const double ck = std::scalbn(static_cast<double>(static_cast<T>(c[fromTop ? k : deg - k])), s);
        const double nr = pr * yr - pi * yi + ck;
        pi = pr * yi + pi * yr;
        pr = nr;
        mag = mag * ay + std::fabs(ck);
    }
    return std::hypot(pr, pi) <= std::sqrt(static_cast<double>(Eps<T>::kValue)) * mag;
}

template <class T, class C>
bool allRoots(const C& c, int32_t deg, const Un<T>* wr, const Un<T>* wi, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (!isRoot<T>(c, deg, static_cast<T>(wr[i]), static_cast<T>(wi[i]))) return false;
    return true;
}

// The coefficients of x^deg·p(1/x) (c[deg] first): its roots are the
// reciprocals of p's, so p's smallest root becomes its largest.
template <class T>
struct ReversedCoefs {
    const T* c;
    int32_t deg;
    T operator[](int32_t i) const { return c[deg - i]; }
};

// Whether every z in (wr, wi) (their reciprocals when reversed) is a root of
// c[0] + ... + c[deg]·x^deg.
template <class T>
bool allRootsOf(const T* c, int32_t deg, const Un<T>* wr, const Un<T>* wi, bool reversed) {
    if (!reversed) return allRoots<T>(c, deg, wr, wi, deg);
    for (int32_t i = 0; i < deg; ++i) {
        T re = 0, im = 0;
        if (!reciprocal<T>(wr[i], wi[i], &re, &im) || !isRoot<T>(c, deg, re, im)) return false;
    }
    return true;
}

// The eigenvalue iteration on a companion matrix can lose the small roots of
// a polynomial whose roots lie many orders of magnitude apart: the huge ones
// dominate the balanced matrix, and a coupling far below them is dropped as
// negligible although the small roots' product lives in it (2 - 3x + x² +
// 1e-70·x³ in double gave -1e70, 3 and 0; 1 and 2 are roots). The root of
// largest modulus still comes out right. When a real eigenvalue of the
// plain run is no root, the polynomial is solved again: the largest root, if
// it is real and a root, is divided out (from the constant term upwards,
// dividing by the root at each step, the stable order for a root larger than
// the others), and the quotient, scaled by a power of 2, is solved the same
// way (closed forms from degree 2 down). The new roots are taken only when
// every one of them, complex pairs included, is a root of the caller's
// polynomial; otherwise the plain result stands. Order: the roots divided
// out, then those of the last quotient in the eigenvalue routine's order.
// deg >= 3, c[0] != 0; the plain eigenvalues are in wr, wi inside the buffer
// of (deg + 2)·deg elements, which this uses as out (2·deg) | quotient (deg)
// | companion.
// Returns the number of real roots written to roots, or -1 (nothing written).
// With orig given, c are the reversed coefficients of orig (see
// ReversedCoefs): the reciprocals of the roots found must all be roots of
// orig, and the real ones are written.
template <class T, class C>
int32_t rootsApart(const C& c, int32_t deg, const Un<T>* wr, const Un<T>* wi, T* roots, void* buffer,
                   const T* orig = nullptr) {
    const int64_t ld = deg;
    Un<T>* outR = static_cast<Un<T>*>(buffer);
    Un<T>* outI = outR + ld;
    Un<T>* q = outI + ld;
    Un<T>* comp = q + ld;
    // wr, wi lie from deg² on, past everything written before this copy.
    for (int64_t i = 0; i < ld; ++i) {
        outR[i] = static_cast<T>(wr[i]);
        outI[i] = static_cast<T>(wi[i]);
    }
    int32_t k = 0, m = deg;
    auto cur = [&](int32_t i) { return k == 0 ? c[i] : static_cast<T>(q[i]); };
    // The largest root a complex pair re ± i·im (at j and its conjugate):
    // the quadratic factor x² + a·x + b, a = -2·re, b = re² + im², is divided
    // out the same way, from the constant term upwards.
    auto dividePair = [&](int32_t j) {
        const T re = outR[j], im = outI[j];
        int32_t j2 = -1;
        for (int32_t i = k; i < deg && j2 < 0; ++i)
            if (i != j && static_cast<T>(outR[i]) == re && static_cast<T>(outI[i]) == -im) j2 = i;
        if (j2 < 0) return false;
        if (!(k == 0 ? isRoot<T>(c, m, re, im) : isRoot<T>(q, m, re, im))) return false;
        const T a = T(-2) * re, b = re * re + im * im;
        if (!std::isnormal(b) || !std::isfinite(a)) return false;
        const T lo[2] = {re, re}, hi[2] = {im, -im};
        // The pair goes to k, k + 1 (j2 may be k: it then moved to j).
        outR[j] = outR[k];
        outI[j] = outI[k];
        if (j2 == k) j2 = j;
        outR[j2] = outR[k + 1];
        outI[j2] = outI[k + 1];
        for (int32_t i = 0; i < 2; ++i) {
            outR[k + i] = lo[i];
            outI[k + i] = hi[i];
        }
        // Quotient of degree m - 2, its coefficients near 1.
        T big = 0;
        for (int32_t i = 0; i <= m; ++i) big = std::fmax(big, std::fabs(cur(i)));
        const int s = std::ilogb(b) - std::ilogb(big) - 1;
        T p1 = 0, p2 = 0;
        for (int32_t i = 0; i <= m - 2; ++i) {
            const T v = (std::scalbn(cur(i), s) - a * p1 - p2) / b;
            q[i] = v;
            p2 = p1;
            p1 = v;
        }
        k += 2;
        m -= 2;
        return true;
    };
    for (;;) {
        int32_t j = k;
        for (int32_t i = k + 1; i < deg; ++i)
            if (std::fabs(static_cast<T>(outR[i])) + std::fabs(static_cast<T>(outI[i])) >
                std::fabs(static_cast<T>(outR[j])) + std::fabs(static_cast<T>(outI[j])))
                j = i;
        const T r = outR[j];
        if (static_cast<T>(outI[j]) != T(0)) {
            if (!dividePair(j)) return -1;
        } else {
            if (r == T(0)) return -1;
            if (!(k == 0 ? isRoot<T>(c, m, r, T(0)) : isRoot<T>(q, m, r, T(0)))) return -1;
            outR[j] = outR[k];
            outI[j] = outI[k];
            outR[k] = r;
            outI[k] = T(0);
            // Quotient of degree m - 1, its coefficients near 1: the dividend is
            // scaled by 2^s with 2^s·max|c_i| just below |r|.
            T big = 0;
            for (int32_t i = 0; i <= m; ++i) big = std::fmax(big, std::fabs(cur(i)));
            const int s = std::ilogb(r) - std::ilogb(big) - 1;
            T prev = 0;
            for (int32_t i = 0; i < m; ++i) {
                const T v = (prev - std::scalbn(cur(i), s)) / r;
                q[i] = v;
                prev = v;
            }
            ++k;
            --m;
        }
        T top = 0;
        for (int32_t i = 0; i <= m; ++i) {
            if (!std::isfinite(static_cast<T>(q[i]))) return -1;
            top = std::fmax(top, std::fabs(static_cast<T>(q[i])));
        }
        if (top == T(0) || static_cast<T>(q[m]) == T(0)) return -1;
        const int e = -std::ilogb(top);
        for (int32_t i = 0; i <= m; ++i) q[i] = std::scalbn(static_cast<T>(q[i]), e);
        const T inv = T(1) / static_cast<T>(q[m]);
        if (!std::isfinite(inv)) return -1;
        if (m == 1) {
            outR[k] = -static_cast<T>(q[0]) * inv;
            outI[k] = T(0);
            break;
        }
        if (m == 2) {
            const T qq[3] = {q[0], q[1], q[2]};
            T rr[2] = {0, 0}, pr = 0, pi = 0;
            uint32_t found = 0;
            if (quadratic<T>(qq, inv, rr, &found, &pr, &pi) != PR_STS_OK) return -1;
            if (found == 0) {
                outR[k] = outR[k + 1] = pr;
                outI[k] = -pi;
                outI[k + 1] = pi;
            } else {
                outR[k] = rr[0];
                outR[k + 1] = found == 2 ? rr[1] : rr[0];
                outI[k] = outI[k + 1] = T(0);
            }
            break;
        }
        const int64_t lm = m;
        zeroElems<T>(comp, lm * lm);
        for (int32_t i = 0; i < m; ++i) {
            comp[i] = -static_cast<T>(q[m - 1 - i]) * inv;
            if (!std::isfinite(static_cast<T>(comp[i]))) return -1;
        }
        for (int64_t i = 1; i < lm; ++i) comp[i * lm + i - 1] = 1;
        balance<T>(comp, m);
        hessenberg<T>(comp, m);
        if (hessenEigen<T>(comp, m, outR + k, outI + k) != PR_STS_OK) return -1;
        if (allRoots<T>(q, m, outR + k, outI + k, m)) break;
    }
    if (orig ? !allRootsOf<T>(orig, deg, outR, outI, true) : !allRoots<T>(c, deg, outR, outI, deg)) return -1;
    int32_t found = 0;
    for (int32_t i = 0; i < deg; ++i)
        if (static_cast<T>(outI[i]) == T(0))
            roots[found++] = orig ? T(1) / static_cast<T>(outR[i]) : static_cast<T>(outR[i]);
    return found;
}

template <class T>
PR_STATUS polyRoots(const T* c, int32_t n, T* roots, uint32_t* count, void* buffer) {
    if (!c || !roots || !count || !buffer) return PR_STS_ERR_NULL;
    if (n < 0) return PR_STS_ERR_DEGENERATE;
    int32_t deg = n;
    while (deg >= 0 && c[deg] == T(0)) --deg;
    if (deg <= 0) return PR_STS_ERR_DEGENERATE;
    // Coefficients that are not finite, or whose ratios to the leading one
    // leave the range of the type, have no roots this routine can report:
    // refuse them (nothing written) rather than answer with infinite, NaN or
    // made-up values.
    for (int32_t i = 0; i <= deg; ++i)
        if (!std::isfinite(c[i])) return PR_STS_ERR_DEGENERATE;
    // The k lowest coefficients 0 make x^k a factor: the root 0 of
    // multiplicity k is known exactly, while in the companion matrix it forms
    // a nilpotent block that the shifted QR iteration spreads over a ring of
    // radius about eps^(1/k) (complex pairs, tiny non-zero roots, or no
    // convergence at all). From degree 3 on it is taken out: the rest is
    // solved without the zero coefficients and 0 follows its roots k times.
    // The closed forms of degree 1 and 2 find 0 exactly and stay as they are.
    int32_t zeros = 0;
    if (deg >= 3)
        while (c[zeros] == T(0)) ++zeros;
    c += zeros;
    deg -= zeros;
    auto done = [&](uint32_t found) {
        for (int32_t i = 0; i < zeros; ++i) roots[found + static_cast<uint32_t>(i)] = T(0);
        *count = found + static_cast<uint32_t>(zeros);
        return PR_STS_OK;
    };
    if (deg == 0) return done(0);
    T inv = T(1) / c[deg];
    // A leading coefficient so far below 1 that its reciprocal overflows can
    // still leave every ratio c_j / c_n an ordinary number (the polynomial
    // scaled by a tiny factor). The polynomial times the power of 2 that
    // brings its largest coefficient into [1, 2) has the same roots; the
    // scaling is exact, and so is the one of the reciprocal, so the ratios
    // c_j·(1/c_n) come out as those of the unscaled polynomial. Ratios that
    // overflow still do so and are refused below. The quadratic rescales its
    // own discriminant and keeps the plain reciprocal.
    int scaleExp = 0;
    if (!std::isfinite(inv) && deg != 2) {
        T big = 0;
        for (int32_t i = 0; i <= deg; ++i) big = std::fmax(big, std::fabs(c[i]));
        const int e = -std::ilogb(big);
        if (e > 0) {
            scaleExp = e;
            inv = T(1) / std::ldexp(c[deg], e);
        }
    }
    auto coef = [&](int32_t i) { return scaleExp != 0 ? std::ldexp(c[i], scaleExp) : c[i]; };
    if (deg == 1) {
        const T r = -coef(0) * inv;
        if (!std::isfinite(r)) return PR_STS_ERR_DEGENERATE;
        roots[0] = r;
        return done(1);
    }
    if (deg == 2) {
        T r[2] = {0, 0};
        uint32_t found = 0;
        const PR_STATUS st = quadratic<T>(c, inv, r, &found);
        if (st != PR_STS_OK) return st;
        for (uint32_t i = 0; i < found; ++i) roots[i] = r[i];
        return done(found);
    }
    const int64_t ld = deg;
    Un<T>* comp = static_cast<Un<T>*>(buffer);
    Un<T>* wr = comp + ld * ld;
    Un<T>* wi = wr + ld;
    // The eigenvalues of the companion matrix of the polynomial in y = x/2^s
    // (first row -c_{n-1-j}/c_n · 2^-s(j+1)), scaled back by 2^s; false when
    // a scaled element or eigenvalue would not be exact (s = 0: the plain
    // companion matrix, whose elements need only be finite).
    // reversed: the same for x^deg·p(1/x) (first row -c_{j+1}/c_0), whose
    // eigenvalues are the reciprocals of p's roots and stay so in wr, wi; a
    // ratio that is not finite then only fails the run.
    PR_STATUS st = PR_STS_OK;
    auto eigenvalues = [&](int s, bool reversed = false) {
        zeroElems<T>(comp, ld * ld);
        for (int32_t j = 0; j < deg; ++j) {
            const T v = reversed ? -c[j + 1] / c[0] : -coef(deg - 1 - j) * inv;
            if (!std::isfinite(v)) {
                if (reversed) return false;
                st = PR_STS_ERR_DEGENERATE;
                return false;
            }
            const T sv = s == 0 ? v : std::scalbn(v, -s * (j + 1));
            if (s != 0 && v != T(0) && !std::isnormal(sv)) return false;
            comp[j] = sv;
        }
        for (int64_t i = 1; i < ld; ++i) comp[i * ld + i - 1] = 1;
        balance<T>(comp, deg);
        hessenberg<T>(comp, deg);
        st = hessenEigen<T>(comp, deg, wr, wi);
        if (st != PR_STS_OK || s == 0) return st == PR_STS_OK;
        for (int32_t i = 0; i < deg; ++i) {
            const T re = std::scalbn(static_cast<T>(wr[i]), s), im = std::scalbn(static_cast<T>(wi[i]), s);
            if (!std::isfinite(re) || !std::isfinite(im)) return false;
            wr[i] = re;
            wi[i] = im;
        }
        return true;
    };
    // The shifted QR iteration has a limit of 30 steps per eigenvalue and
    // stops short on some ordinary matrices (about one polynomial of degree 5
    // to 10 with random coefficients in 30,000 was refused with -3004, while
    // the same polynomial with x scaled by a power of 2 was solved). Only
    // there the polynomial is solved again in y = x/2, 2x, x/4, 4x, in that
    // order, until one run settles; these scalings are exact and so are the
    // roots' scalings back. A settled run counts only when every eigenvalue
    // it gives, complex ones included, is a root (or the roots found with
    // the largest one divided out all are); otherwise, and when all runs
    // fail, the plain run's status stands.
    if (!eigenvalues(0)) {
        if (st != PR_STS_ERR_NO_CONVERGE) return st;
        bool settled = false;
        for (int s : {1, -1, 2, -2})
            if ((settled = eigenvalues(s))) break;
        if (!settled) return PR_STS_ERR_NO_CONVERGE;
        if (!allRoots<T>(c, deg, wr, wi, deg)) {
            const int32_t apart = rootsApart<T>(c, deg, wr, wi, roots, buffer);
            if (apart < 0) return PR_STS_ERR_NO_CONVERGE;
            return done(static_cast<uint32_t>(apart));
        }
    }
    bool allHold = true;
    for (int32_t i = 0; i < deg; ++i)
        if (wi[i] == T(0)) allHold = allHold && isRoot<T>(c, deg, static_cast<T>(wr[i]), T(0));
    if (allHold) {
        uint32_t found = 0;
        for (int32_t i = 0; i < deg; ++i)
            if (wi[i] == T(0)) roots[found++] = wr[i];
        return done(found);
    }
    // A value reported as a root that is none: solve again with the largest
    // root divided out (the buffer's eigenvalues are used up by that).
    int32_t apart = rootsApart<T>(c, deg, wr, wi, roots, buffer);
    if (apart >= 0) return done(static_cast<uint32_t>(apart));
    // The largest root is complex or itself no root. A polynomial whose roots
    // lie orders of magnitude apart gives its small roots to the companion
    // matrix of the reversed polynomial, where they are the large ones, and
    // the roots of a strongly graded one come out better with x scaled by the
    // power of 2 nearest the geometric mean of their moduli, |c0/cn|^(1/n).
    // Each such run, and then the same with its largest root divided out,
    // counts only when every root it gives, complex ones included, is a root
    // of the polynomial; when none does, the roots are unknown and the call
    // fails as one that does not converge (nothing written).
    const int gm = static_cast<int>(std::lround(
        (std::log2(std::fabs(static_cast<double>(c[0]))) - std::log2(std::fabs(static_cast<double>(c[deg])))) / deg));
    struct Run {
        bool reversed;
        int s;
    };
    for (const Run run : {Run{true, 0}, Run{false, gm}, Run{true, -gm}}) {
        if ((!run.reversed && run.s == 0) || !eigenvalues(run.s, run.reversed)) continue;
        if (allRootsOf<T>(c, deg, wr, wi, run.reversed)) {
            uint32_t found = 0;
            for (int32_t i = 0; i < deg; ++i)
                if (wi[i] == T(0)) roots[found++] = run.reversed ? T(1) / static_cast<T>(wr[i]) : static_cast<T>(wr[i]);
            return done(found);
        }
        apart = run.reversed ? rootsApart<T>(ReversedCoefs<T>{c, deg}, deg, wr, wi, roots, buffer, c)
                             : rootsApart<T>(c, deg, wr, wi, roots, buffer);
        if (apart >= 0) return done(static_cast<uint32_t>(apart));
    }
    return PR_STS_ERR_NO_CONVERGE;
}

template <class T>
PR_STATUS lsmBytes(int32_t m, int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    return reportBytes((SafeCount(n) + 1) * m + SafeCount(2) * n, sizeof(T), 0, bytes);
}

template <class T>
PR_STATUS lsmhBytes(int32_t m, int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    return reportBytes((SafeCount(m) + 2) * n, sizeof(T), 0, bytes);
}

// SVD bytes plus perColumn·n elements.
template <class T>
PR_STATUS svdPlusBytes(int32_t m, int32_t n, SafeCount perColumn, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t svd = 0;
    const PR_STATUS st = svdBytes(m, n, sizeof(T), &svd);
    if (st != PR_STS_OK) return st;
    return reportBytes(perColumn * n, sizeof(T), svd, bytes);
}

template <class T>
PR_STATUS polyBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    return reportBytes((SafeCount(n) + 2) * n, sizeof(T), 0, bytes);
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRM_EQUA_TWINS(S, T)                                                                                       \
    PR_STATUS PRM_EQUA_LSM_BufferSize_##S(int32_t m, int32_t n, uint64_t* bytes) { return lsmBytes<T>(m, n, bytes); } \
    PR_STATUS PRM_EQUA_LSM_Process_##S(const T* A, const T* b, int32_t m, int32_t n, T* x, void* buffer) {            \
        return lsm<T>(A, b, m, n, x, buffer);                                                                         \
    }                                                                                                                 \
    PR_STATUS PRM_EQUA_LSMH_BufferSize_##S(int32_t m, int32_t n, uint64_t* bytes) {                                   \
        return lsmhBytes<T>(m, n, bytes);                                                                             \
    }                                                                                                                 \
    PR_STATUS PRM_EQUA_LSMH_Process_##S(const T* A, int32_t m, int32_t n, T* x, void* buffer) {                       \
        return lsmh<T>(A, m, n, x, buffer);                                                                           \
    }                                                                                                                 \
    PR_STATUS PRM_EQUA_LSM2_BufferSize_##S(int32_t m, int32_t n, uint64_t* bytes) {                                   \
        return svdPlusBytes<T>(m, n, SafeCount(n) + SafeCount(2) * m + 3, bytes);                                     \
    }                                                                                                                 \
    PR_STATUS PRM_EQUA_LSM2_Process_##S(const T* A, const T* b, int32_t m, int32_t n, T* x, void* buffer) {           \
        return lsm2<T>(A, b, m, n, x, buffer);                                                                        \
    }                                                                                                                 \
    PR_STATUS PRM_EQUA_LSMH2_BufferSize_##S(int32_t m, int32_t n, uint64_t* bytes) {                                  \
        return svdPlusBytes<T>(m, n, SafeCount(m) + n + 1, bytes);                                                    \
    }                                                                                                                 \
    PR_STATUS PRM_EQUA_LSMH2_Process_##S(const T* A, int32_t m, int32_t n, T* x, void* buffer) {                      \
        return lsmh2<T>(A, m, n, x, buffer);                                                                          \
    }                                                                                                                 \
    PR_STATUS PRM_EQUA_PolyRoots_BufferSize_##S(int32_t n, uint64_t* bytes) { return polyBytes<T>(n, bytes); }        \
    PR_STATUS PRM_EQUA_PolyRoots_Process_##S(const T* c, int32_t n, T* roots, uint32_t* count, void* buffer) {        \
        return polyRoots<T>(c, n, roots, count, buffer);                                                              \
    }

extern "C" {
QX_PRM_EQUA_TWINS(32f, float)
QX_PRM_EQUA_TWINS(64f, double)
}
