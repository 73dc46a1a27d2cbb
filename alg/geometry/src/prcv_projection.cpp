// Camera projection-matrix estimation: normalised DLT from 2-D/3-D pairs,
// sparse Levenberg-Marquardt refinement of P with the 3-D points, RANSAC over
// 6-pair samples, and the projection of one homogeneous point.
#include <cmath>
#include <limits>
#include <cstring>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"

namespace qx::geometry {
namespace {

template <class T>
PR_STATUS dltBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    int32_t rows = 0;
    if (!doubledRows(n, &rows)) return PR_STS_ERR_OVERFLOW;
    uint64_t a = 0, b = 0;
    PR_STATUS st = invBytes<T>(3, &a);
    if (st == PR_STS_OK) st = lsmhBytes<T>(rows, 12, &b);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(a, b), SafeCount(n) * 29 + 46, kElem<T>, 0, bytes);
}

template <class T>
PR_STATUS triBytes(int32_t m, uint64_t* bytes) {
    return sizeof(T) == 4 ? PRCV_Triangulation_BufferSize_32f(m, bytes) : PRCV_Triangulation_BufferSize_64f(m, bytes);
}

template <class T>
PR_STATUS mleBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t a = 0, b = 0;
    PR_STATUS st = triBytes<T>(2, &a);
    if (st == PR_STS_OK) st = lsmBytes<T>(12, 12, &b);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(a, b), SafeCount(n) * 54 + 474, kElem<T>, 0, bytes);
}

template <class T>
constexpr uint64_t kRansacFixed = 46 * kElem<T> + 24;

template <class T>
PR_STATUS ransacBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t d = 0, m = 0;
    PR_STATUS st = dltBytes<T>(n, &d);
    if (st == PR_STS_OK) st = mleBytes<T>(n, &m);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(d, m), SafeCount(n) * 10, kElem<T>, kRansacFixed<T>, bytes);
}

template <class T, class In2, class In3>
PR_STATUS dlt(const In2* p2d, const In3* p3d, int32_t n, T* p, void* buffer) {
    const int64_t ln = n;
    Un<T>* q = static_cast<Un<T>*>(buffer);
    Un<T>* x = q + 2 * ln;
    Un<T>* a = x + 3 * ln;
    void* scratch = a + 24 * ln + 46;
    T t[9], tinv[9], pn[12], pu[12];
    // P between sets of one scale s is finite for every s: both sets are
    // normalised at any scale (the 3-D spread below likewise).
    normalize2<T>(p2d, n, q, t, true);
    T c[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) c[k] += p3d[3 * i + k];
    for (T& v : c) v /= static_cast<T>(n);
    T d = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            const T dv = p3d[3 * i + k] - c[k];
            d += dv * dv;
        }
    T s = std::sqrt(T(3) * static_cast<T>(n) / d);
    // A d that lost its digits below the normal range or overflowed: the
    // spread in units of the largest deviation (as for the image points).
    if (!(d >= std::numeric_limits<T>::min() / std::numeric_limits<T>::epsilon()) || std::isinf(d)) {
        T m = 0;
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                const T av = std::fabs(static_cast<T>(p3d[3 * i + k] - c[k]));
                m = av > m ? av : m;
            }
        if (m > T(0) && std::isfinite(m)) {
            T e = 0;
            for (int32_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k) {
                    const T dv = (p3d[3 * i + k] - c[k]) / m;
                    e += dv * dv;
                }
            s = std::sqrt(T(3) * static_cast<T>(n) / e) / m;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) x[3 * i + k] = s * (p3d[3 * i + k] - c[k]);
    const T u[16] = {s, 0, 0, -s * c[0], 0, s, 0, -s * c[1], 0, 0, s, -s * c[2], 0, 0, 0, 1};
    for (int32_t i = 0; i < n; ++i) {
        const T px = q[2 * i], py = q[2 * i + 1], X = x[3 * i], Y = x[3 * i + 1], Z = x[3 * i + 2];
        const T r0[12] = {0, 0, 0, 0, -X, -Y, -Z, -1, py * X, py * Y, py * Z, py};
        const T r1[12] = {X, Y, Z, 1, 0, 0, 0, 0, -px * X, -px * Y, -px * Z, -px};
        for (int j = 0; j < 12; ++j) {
            a[24 * static_cast<int64_t>(i) + j] = r0[j];
            a[24 * static_cast<int64_t>(i) + 12 + j] = r1[j];
        }
    }
    PR_STATUS st = lsmh<T>(a, 2 * n, 12, pn, scratch);
    if (st != PR_STS_OK) return st;
    // 3-D points on one line (or six on one plane) leave P undetermined, and
    // the null space then holds matrices that send the points to the
    // homogeneous zero: u = x·w and v = y·w hold with u, v and w all at
    // rounding level. Such a P has no image of the data to give. A true
    // camera gives each visible point a depth w far from the rounding level
    // of the unit Pn.
    for (int32_t i = 0; i < n; ++i) {
        const T X = x[3 * i], Y = x[3 * i + 1], Z = x[3 * i + 2];
        const T w = pn[8] * X + pn[9] * Y + pn[10] * Z + pn[11];
        const T size = std::fabs(X) + std::fabs(Y) + std::fabs(Z) + T(1);
        if (!(std::fabs(w) > T(64) * Eps<T>::kValue * size)) return PR_STS_ERR_VALUE;
    }
    st = inverse<T>(t, 3, tinv, scratch);
    if (st != PR_STS_OK) return st;
    matMul<T>(un(pn), un(u), 3, 4, 4, un(pu));
    matMul<T>(un(tinv), un(pu), 3, 3, 4, un(p));
    // Point sets of very different scales (3-D points spread about 1e-153,
    // image points about 1e151 around 1e157) take T⁻¹'s and U's large
    // elements together beyond the range of the type: no matrix to report.
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(p[i])) return PR_STS_ERR_VALUE;
    return PR_STS_OK;
}

template <class T>
struct PModel {
    const Un<T>* p2d;
    int32_t n;

    bool eval(int32_t i, const T* p, const Un<T>* b, T* e, T* am, T* bm) const {
        const T X = b[0], Y = b[1], Z = b[2];
        const T u = p[0] * X + p[1] * Y + p[2] * Z + p[3];
        const T v = p[4] * X + p[5] * Y + p[6] * Z + p[7];
        const T w = p[8] * X + p[9] * Y + p[10] * Z + p[11];
        if (w == T(0)) return false;
        e[0] = p2d[2 * i] - u / w;
        e[1] = p2d[2 * i + 1] - v / w;
        const T w2 = w * w;
        const T a0[12] = {X / w, Y / w, Z / w, 1 / w, 0, 0, 0, 0, -X * u / w2, -Y * u / w2, -Z * u / w2, -u / w2};
        const T a1[12] = {0, 0, 0, 0, X / w, Y / w, Z / w, 1 / w, -X * v / w2, -Y * v / w2, -Z * v / w2, -v / w2};
        for (int j = 0; j < 12; ++j) {
            am[j] = a0[j];
            am[12 + j] = a1[j];
        }
        for (int k = 0; k < 3; ++k) {
            bm[k] = (p[k] * w - u * p[8 + k]) / w2;
            bm[3 + k] = (p[4 + k] * w - v * p[8 + k]) / w2;
        }
        return true;
    }

    T cost(const T* p, const Un<T>* b) const {
        T sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            const T xh[4] = {b[3 * i], b[3 * i + 1], b[3 * i + 2], 1};
            T pr[2];
            if (!project4<T>(p, xh, pr)) continue;
            const T e0 = p2d[2 * i] - pr[0], e1 = p2d[2 * i + 1] - pr[1];
            sum += e0 * e0 + e1 * e1;
        }
        return sum / static_cast<T>(n);
    }
};

template <class T>
PR_STATUS mle(Un<T>* p2d, Un<T>* p3d, int32_t n, T* p, void* buffer) {
    const int64_t ln = n;
    for (int32_t i = 0; i < n; ++i) {
        const T xh[4] = {p3d[3 * i], p3d[3 * i + 1], p3d[3 * i + 2], 1};
        T pr[2];
        if (!project4<T>(p, xh, pr)) return PR_STS_ERR_AT_INFINITY;
    }
    LmStore<T, 12, 3, 2> s;
    s.vinv = static_cast<Un<T>*>(buffer);
    s.wt = s.vinv + 9 * ln;
    s.eb = s.wt + 36 * ln;
    s.db = s.eb + 3 * ln;
    s.b = s.db + 3 * ln;
    s.scratch = s.b + 3 * ln + 474;
    copyElems<T>(s.b, p3d, 3 * ln);
    PModel<T> model{p2d, n};
    const PR_STATUS st = sparseLm<T, 12, 3, 2>(model, n, p, s, static_cast<T>(0.001));
    if (st != PR_STS_OK) return st;
    copyElems<T>(p3d, s.b, 3 * ln);
    for (int32_t i = 0; i < n; ++i) {
        const T xh[4] = {p3d[3 * i], p3d[3 * i + 1], p3d[3 * i + 2], 1};
        T pr[2];
        if (!project4<T>(p, xh, pr)) return PR_STS_ERR_FAIL;
        p2d[2 * i] = pr[0];
        p2d[2 * i + 1] = pr[1];
    }
    return PR_STS_OK;
}

// The RANSAC policy: DLT on 6-pair samples, the reprojection distance of
// (X, Y, Z, 1) (through the homogeneous-point block), MLE on the inliers.
template <class T>
struct ProjectionRansac {
    static constexpr int kDimA = 2, kDimB = 3, kParams = 12, kMaxModels = 1;
    static constexpr int kErrs = 2;
    Un<T>* cand;  // the accepted candidate's block
    Un<T>* xh;    // the homogeneous test point
    void* scratch;

    void place(Un<T>* rest) {
        cand = rest;
        xh = cand + 12;
        scratch = xh + 4;
    }
    int32_t fit(const Un<T>* s2, const Un<T>* s3, T* p) { return dlt<T>(s2, s3, 6, p, scratch) == PR_STS_OK ? 1 : 0; }
    PR_STATUS prepare(const T*, int32_t) { return PR_STS_OK; }
    bool error2(const T* p, const T* x2, const T* x3, T* e) {
        for (int q = 0; q < 3; ++q) xh[q] = x3[q];
        xh[3] = 1;
        T pr[2];
        if (!project4<T>(p, xh, pr)) return false;
        e[0] = x2[0] - pr[0];
        e[1] = x2[1] - pr[1];
        return true;
    }
    void accepted(const T* p, int32_t) { copyElems<T>(cand, p, 12); }
    PR_STATUS refine(Un<T>* x2, Un<T>* x3, int32_t count, T* p) { return mle<T>(x2, x3, count, p, scratch); }
};

template <class T>
PR_STATUS ransac(T* p2d, T* p3d, int32_t n, T* p, int32_t* inliers, void* buffer, T threshold, T confidence) {
    ProjectionRansac<T> model{};
    return runEstimator<T>(model, p2d, p3d, n, p, inliers, buffer, threshold, confidence, 6, RansacBlocks::kByArray);
}

template <class T>
PR_STATUS dltChecked(const T* p2d, const T* p3d, int32_t n, T* p, void* buffer) {
    if (!p2d || !p3d || !p || !buffer) return PR_STS_ERR_NULL;
    if (n < 6) return PR_STS_ERR_FEW_POINTS;
    T out[12];
    const PR_STATUS st = dlt<T>(p2d, p3d, n, out, buffer);
    if (st == PR_STS_OK) std::memcpy(p, out, sizeof out);
    return st;
}

// The power of 2 of the largest element of the derivatives B_i of the
// images (u/w, v/w) by the 3-D points at P; false when none is finite and
// non-zero.
template <class T>
bool worldScaleExponent(const T* p, const T* p3d, int32_t n, int* e) {
    T big = 0;
    for (int32_t i = 0; i < n; ++i) {
        const T x[3] = {p3d[3 * i], p3d[3 * i + 1], p3d[3 * i + 2]};
        const T u = p[0] * x[0] + p[1] * x[1] + p[2] * x[2] + p[3];
        const T v = p[4] * x[0] + p[5] * x[1] + p[6] * x[2] + p[7];
        const T w = p[8] * x[0] + p[9] * x[1] + p[10] * x[2] + p[11];
        const T w2 = w * w;
        for (int k = 0; k < 3; ++k) {
            const T b0 = (p[k] * w - u * p[8 + k]) / w2, b1 = (p[4 + k] * w - v * p[8 + k]) / w2;
            if (std::isfinite(b0)) big = std::fmax(big, std::fabs(b0));
            if (std::isfinite(b1)) big = std::fmax(big, std::fabs(b1));
        }
    }
    if (!(big > T(0))) return false;
    *e = std::ilogb(big);
    return true;
}

// Whether every point times 2^e stays finite, so that the scaling and its
// undoing give the points back bit for bit.
template <class T>
bool pointsScaleExactly(const T* p3d, int64_t count, int e) {
    T big = 0;
    for (int64_t i = 0; i < count; ++i) big = std::fmax(big, std::fabs(p3d[i]));
    return std::isfinite(std::ldexp(big, e));
}

template <class T>
PR_STATUS mleChecked(T* p2d, T* p3d, int32_t n, T* p, void* buffer) {
    if (!p2d || !p3d || !p || !buffer) return PR_STS_ERR_NULL;
    if (n < 6) return PR_STS_ERR_FEW_POINTS;
    T pp[12];
    std::memcpy(pp, p, sizeof pp);
    PR_STATUS st = mle<T>(un(p2d), un(p3d), n, pp, buffer);
    // P is defined up to scale, but the refinement's normal equations are
    // not: a start value whose elements lie far from 1 (P times 2^-600, say)
    // squares its depths out of the type's range and a solver refuses. Such a
    // start is refined once more as 2^-e·P (its largest element in [0.5, 1),
    // an exact scaling) and the result is scaled back by 2^e. Only a refused
    // start takes this path; the points are untouched by a solver's refusal.
    int e = 0;
    if (st != PR_STS_OK && st != PR_STS_ERR_FAIL && st != PR_STS_ERR_AT_INFINITY && unitScaleExponent(p, 12, &e)) {
        T ps[12];
        for (int k = 0; k < 12; ++k) ps[k] = std::ldexp(p[k], -e);
        const PR_STATUS st2 = mle<T>(un(p2d), un(p3d), n, ps, buffer);
        if (st2 == PR_STS_OK || st2 == PR_STS_ERR_FAIL) {
            for (int k = 0; k < 12; ++k) pp[k] = std::ldexp(ps[k], e);
            st = st2;
        }
    }
    // The 3-D points move freely along their rays, and only the damping
    // keeps V_i = B_iᵀB_i + lambda·I invertible. Where B_i is large (world
    // units small against the image's: float pixels against metres already
    // reach it) lambda falls below the rounding of B_iᵀB_i, V_i comes out
    // singular and the refinement was refused. Only then, it runs once more
    // with the 3-D points in units 2^e times smaller, e the power of 2 of
    // the largest element of the B_i at the start, and P's first three
    // columns 2^e times smaller, which leaves every image and the cost as
    // they are (exact scalings); the result is scaled back.
    int wexp = 0;
    const int64_t m3 = 3 * static_cast<int64_t>(n);
    if (st == PR_STS_ERR_SINGULAR && worldScaleExponent<T>(p, p3d, n, &wexp) && wexp > 0 &&
        pointsScaleExactly<T>(p3d, m3, wexp)) {
        T ps[12];
        for (int k = 0; k < 12; ++k) ps[k] = k % 4 < 3 ? std::ldexp(p[k], -wexp) : p[k];
        for (int64_t i = 0; i < m3; ++i) p3d[i] = std::ldexp(p3d[i], wexp);
        const PR_STATUS st2 = mle<T>(un(p2d), un(p3d), n, ps, buffer);
        for (int64_t i = 0; i < m3; ++i) p3d[i] = std::ldexp(p3d[i], -wexp);
        if (st2 == PR_STS_OK || st2 == PR_STS_ERR_FAIL) {
            for (int k = 0; k < 12; ++k) pp[k] = k % 4 < 3 ? std::ldexp(ps[k], wexp) : ps[k];
            st = st2;
        }
    }
    if (st != PR_STS_ERR_AT_INFINITY) std::memcpy(p, pp, sizeof pp);
    return st;
}

// x scaled by a power of two that brings its largest magnitude near 1 (x
// unchanged when it is all zero); exact unless an element falls below the
// subnormal range.
template <class T, int N>
void scaleToUnit(const T* x, T* out) {
    T big = 0;
    for (int i = 0; i < N; ++i) big = std::fmax(big, std::fabs(x[i]));
    const int e = big == T(0) ? 0 : std::ilogb(big);
    for (int i = 0; i < N; ++i) out[i] = std::scalbn(x[i], -e);
}

// A point whose image is not finite (w = 0, a w so small that the quotient
// overflows, or non-finite input) has no image: -4003, out not written.
// Where the plain products fail for finite P and Xh (u, v, w beyond the type
// or w underflowing to 0 although the image is in range), P and Xh are
// scaled to unit magnitude, which leaves u/w and v/w as they are, and the
// image is formed again.
template <class T>
PR_STATUS projection(const T* p, const T* xh, T* out) {
    T r[2];
    if (!project4<T>(p, xh, r) || !std::isfinite(r[0]) || !std::isfinite(r[1])) {
        for (int i = 0; i < 12; ++i)
            if (!std::isfinite(p[i])) return PR_STS_ERR_AT_INFINITY;
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(xh[i])) return PR_STS_ERR_AT_INFINITY;
        T ps[12], xs[4];
        scaleToUnit<T, 12>(p, ps);
        scaleToUnit<T, 4>(xh, xs);
        if (!project4<T>(ps, xs, r) || !std::isfinite(r[0]) || !std::isfinite(r[1])) return PR_STS_ERR_AT_INFINITY;
    }
    out[0] = r[0];
    out[1] = r[1];
    return PR_STS_OK;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRCV_PROJECTION_TWINS(S, T)                                                                            \
    PR_STATUS PRCV_FUNDAM_Projection_##S(const T* P, const T* Xh, T* out) { return projection<T>(P, Xh, out); }   \
    PR_STATUS PRCV_FUNDAM_FindProjectionDLT_BufferSize_##S(int32_t n, uint64_t* bytes) {                          \
        return dltBytes<T>(n, bytes);                                                                             \
    }                                                                                                             \
    PR_STATUS PRCV_FUNDAM_FindProjectionDLT_Process_##S(const T* pts2d, const T* pts3d, int32_t n, T* P,          \
                                                        void* buffer) {                                           \
        return dltChecked<T>(pts2d, pts3d, n, P, buffer);                                                         \
    }                                                                                                             \
    PR_STATUS PRCV_FUNDAM_FindProjectionMLE_BufferSize_##S(int32_t n, uint64_t* bytes) {                          \
        return mleBytes<T>(n, bytes);                                                                             \
    }                                                                                                             \
    PR_STATUS PRCV_FUNDAM_FindProjectionMLE_Process_##S(T* pts2d, T* pts3d, int32_t n, T* P, void* buffer) {      \
        return mleChecked<T>(pts2d, pts3d, n, P, buffer);                                                         \
    }                                                                                                             \
    PR_STATUS PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_##S(int32_t n, uint64_t* bytes) {                       \
        return ransacBytes<T>(n, bytes);                                                                          \
    }                                                                                                             \
    PR_STATUS PRCV_FUNDAM_FindProjectionRANSAC_Process_##S(T* pts2d, T* pts3d, int32_t n, T* P, int32_t* inliers, \
                                                           void* buffer, T threshold, T confidence) {             \
        return ransac<T>(pts2d, pts3d, n, P, inliers, buffer, threshold, confidence);                             \
    }

extern "C" {
QX_PRCV_PROJECTION_TWINS(32f, float)
QX_PRCV_PROJECTION_TWINS(64f, double)
}
