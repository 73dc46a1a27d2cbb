// Fundamental-matrix estimation (7-point, normalised 8-point, gold-standard
// refinement, RANSAC with a triangulating inlier test), linear triangulation
// and the optimal correction of a two-view match.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"

namespace qx::geometry {
namespace {

template <class T>
PR_STATUS triBytes(int32_t m, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    int32_t rows = 0;
    if (!doubledRows(m, &rows)) return PR_STS_ERR_OVERFLOW;
    uint64_t a = 0;
    const PR_STATUS st = lsmhBytes<T>(rows, 4, &a);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(a, SafeCount(m) * 8 + 20, kElem<T>, 0, bytes);
}

template <class T>
PR_STATUS roots(const T* c, int32_t n, T* r, uint32_t* count, void* scratch) {
    if constexpr (sizeof(T) == 4)
        return PRM_EQUA_PolyRoots_Process_32f(c, n, r, count, scratch);
    else
        return PRM_EQUA_PolyRoots_Process_64f(c, n, r, count, scratch);
}

// det of the 3x3 matrix whose column j comes from a when bit j of mask is set, else from b.
template <class T>
T mixedDet(const T* a, const T* b, int mask) {
    T m[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[3 * r + c] = (mask >> c) & 1 ? a[3 * r + c] : b[3 * r + c];
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

template <class T, class In>
void epipolarRow(const In* p1, const In* p2, int32_t i, Un<T>* row) {
    const T x = p1[2 * i], y = p1[2 * i + 1], xp = p2[2 * i], yp = p2[2 * i + 1];
    const T r[9] = {xp * x, xp * y, xp, yp * x, yp * y, yp, x, y, 1};
    for (int j = 0; j < 9; ++j) row[j] = r[j];
}

template <class T>
void unitFrobenius(T* f, int count) {
    vectorNormalize<T>(un(f), count, un(f));
}

// 7-point solver on pairs of any storage: up to three solutions in f (27).
template <class T, class In>
PR_STATUS sevenPoint(const In* p1, const In* p2, uint32_t* count, T* f, void* buffer) {
    Un<T>* a = static_cast<Un<T>*>(buffer);
    void* scratch = a + 178;
    for (int32_t i = 0; i < 7; ++i) epipolarRow<T>(p1, p2, i, a + 9 * i);
    T am[63], w[9], v[81];
    copyElems<T>(am, a, 63);
    PR_STATUS st = svd<T>(am, 7, 9, w, v, scratch);
    if (st != PR_STS_OK) return st;
    T f1[9], f2[9], g[9];
    for (int k = 0; k < 9; ++k) {
        f1[k] = v[9 * k + 7];
        f2[k] = v[9 * k + 8];
        g[k] = f1[k] - f2[k];
    }
    T c[4] = {mixedDet(g, f2, 0), 0, 0, mixedDet(g, f2, 7)};
    for (int mask : {1, 2, 4}) c[1] += mixedDet(g, f2, mask);
    for (int mask : {3, 5, 6}) c[2] += mixedDet(g, f2, mask);
    T r[3];
    uint32_t nr = 0;
    st = roots<T>(c, 3, r, &nr, scratch);
    if (st != PR_STS_OK) return st;
    for (uint32_t k = 0; k < nr; ++k) {
        T* fk = f + 9 * k;
        for (int j = 0; j < 9; ++j) fk[j] = r[k] * g[j] + f2[j];
        unitFrobenius(fk, 9);
    }
    *count = nr;
    return PR_STS_OK;
}

// The 7-point solver on raw coordinates of any scale. Its rows hold
// x'x, x', 1 and the like unnormalised, so for coordinates of size M the
// columns span M^2 : 1 and the two smallest right singular vectors lose
// their digits: far from unit scale the solutions came with status 0 and
// residuals x2ᵀ F x1 of order 1 in the points' own units (about eps/M^2
// below 1, and at 1e5 in float, 1e20 in double). Where the largest
// coordinate of either set is above eps^-1/2 or below eps^1/4, the pairs
// are brought to unit scale by a power of 2 per image (exact), solved
// there, and each solution is taken back by powers of 2 (F = D2·Fu·D1,
// D = diag(2^-k, 2^-k, 1)); all other sets are solved as they are. A
// solution that cannot be held in T refuses the set with -26.
template <class T, class In>
PR_STATUS sevenPointAnyScale(const In* p1, const In* p2, uint32_t* count, T* f, void* buffer) {
    T big[2] = {0, 0};
    for (int i = 0; i < 14; ++i) {
        big[0] = std::fmax(big[0], std::fabs(static_cast<T>(p1[i])));
        big[1] = std::fmax(big[1], std::fabs(static_cast<T>(p2[i])));
    }
    const T eps = std::numeric_limits<T>::epsilon(), hi = T(1) / std::sqrt(eps), lo = std::sqrt(std::sqrt(eps));
    bool far = false;
    for (T b : big) far = far || b > hi || b < lo;
    for (T b : big) far = far && b > T(0) && std::isfinite(b);
    if (!far) return sevenPoint<T>(p1, p2, count, f, buffer);
    const int k1 = std::ilogb(big[0]), k2 = std::ilogb(big[1]);
    T q1[14], q2[14];
    for (int i = 0; i < 14; ++i) {
        q1[i] = std::scalbn(static_cast<T>(p1[i]), -k1);
        q2[i] = std::scalbn(static_cast<T>(p2[i]), -k2);
    }
    T fu[27];
    uint32_t nr = 0;
    const PR_STATUS st = sevenPoint<T>(q1, q2, &nr, fu, buffer);
    if (st != PR_STS_OK) return st;
    const int rows[3] = {-k2, -k2, 0}, cols[3] = {-k1, -k1, 0};
    T fs[27];
    for (uint32_t k = 0; k < nr; ++k)
        if (!unitOfScaled<T>(fu + 9 * k, rows, cols, fs + 9 * k)) return PR_STS_ERR_VALUE;
    for (uint32_t k = 0; k < 9 * nr; ++k) f[k] = fs[k];
    *count = nr;
    return PR_STS_OK;
}

// anyScale: the rescue of sets far above or below unit scale (see
// eightPointAnyScale); false gives the plain estimate.
template <class T>
PR_STATUS eightPoint(const T* p1, const T* p2, int32_t n, T* f, void* buffer, bool anyScale = false) {
    const int64_t ln = n;
    Un<T>* q1 = static_cast<Un<T>*>(buffer);
    Un<T>* q2 = q1 + 2 * ln;
    Un<T>* a = q2 + 2 * ln;
    void* scratch = a + 9 * ln + 66;
    T t1[9], t2[9];
    normalize2<T>(p1, n, q1, t1, anyScale);
    normalize2<T>(p2, n, q2, t2, anyScale);
    for (int32_t i = 0; i < n; ++i) epipolarRow<T>(q1, q2, i, a + 9 * i);
    T fn[9], w[3], v[9];
    PR_STATUS st = lsmh<T>(a, n, 9, fn, scratch);
    if (st != PR_STS_OK) return st;
    st = svd<T>(fn, 3, 3, w, v, scratch);
    if (st != PR_STS_OK) return st;
    const T d[9] = {w[0], 0, 0, 0, w[1], 0, 0, 0, 0};
    T ud[9], vt[9], r[9], t2t[9], tmp[9];
    matMul<T>(un(fn), un(d), 3, 3, 3, un(ud));
    matTrans<T>(un(v), 3, 3, un(vt));
    matMul<T>(un(ud), un(vt), 3, 3, 3, un(r));
    // With anyScale, T = T^·D with D = diag(2^e, 2^e, 1) and 2^e the
    // power of 2 of the scale factor: T^ holds numbers near the points'
    // own units, and F = D2·(T^2ᵀ Fn T^1)·D1 is formed by powers of 2.
    int e1 = 0, e2 = 0;
    if (anyScale) {
        if (!(t1[0] > T(0) && t2[0] > T(0) && std::isfinite(t1[0]) && std::isfinite(t2[0]))) return PR_STS_ERR_VALUE;
        e1 = std::ilogb(t1[0]);
        e2 = std::ilogb(t2[0]);
        t1[0] = t1[4] = std::scalbn(t1[0], -e1);
        t2[0] = t2[4] = std::scalbn(t2[0], -e2);
    }
    matTrans<T>(un(t2), 3, 3, un(t2t));
    matMul<T>(un(t2t), un(r), 3, 3, 3, un(tmp));
    if (!anyScale) {
        matMul<T>(un(tmp), un(t1), 3, 3, 3, un(f));
        unitFrobenius(f, 9);
        return PR_STS_OK;
    }
    T fh[9];
    matMul<T>(un(tmp), un(t1), 3, 3, 3, un(fh));
    const int rows[3] = {e2, e2, 0}, cols[3] = {e1, e1, 0};
    return unitOfScaled<T>(fh, rows, cols, f) ? PR_STS_OK : PR_STS_ERR_VALUE;
}

// The 8-point estimate of sets of any scale. F of sets scaled by s spans
// s^2 : s : 1, so the plain normalisation and product leave the range for
// sets far above or below unit scale (the spread's sum of squares
// underflows or overflows and the set is refused, or T2ᵀ·Fn·T1 overflows).
// Only where the plain estimate fails or is not finite, it is made again
// with the spread measured at any scale and the product formed by powers
// of 2; every plain result stands as it was. A set whose F cannot be held
// in T is refused with -26, as before.
template <class T>
PR_STATUS eightPointAnyScale(const T* p1, const T* p2, int32_t n, T* f, void* buffer) {
    const PR_STATUS st = eightPoint<T>(p1, p2, n, f, buffer);
    bool finite = st == PR_STS_OK;
    for (int k = 0; finite && k < 9; ++k) finite = std::isfinite(f[k]);
    if (finite) return st;
    const PR_STATUS again = eightPoint<T>(p1, p2, n, f, buffer, true);
    if (again == PR_STS_OK || st == PR_STS_OK) return again;
    return st;
}

template <class T>
struct FModel {
    const Un<T>* p1;
    const Un<T>* p2;
    int32_t n;

    bool eval(int32_t i, const T* p, const Un<T>* b, T* e, T* am, T* bm) const {
        const T xh[4] = {b[0], b[1], 1, b[2]};
        const T u = p[0] * xh[0] + p[1] * xh[1] + p[2] * xh[2] + p[3] * xh[3];
        const T v = p[4] * xh[0] + p[5] * xh[1] + p[6] * xh[2] + p[7] * xh[3];
        const T w = p[8] * xh[0] + p[9] * xh[1] + p[10] * xh[2] + p[11] * xh[3];
        if (w == T(0)) return false;
        e[0] = p2[2 * i] - u / w;
        e[1] = p2[2 * i + 1] - v / w;
        e[2] = p1[2 * i] - xh[0];
        e[3] = p1[2 * i + 1] - xh[1];
        const T w2 = w * w;
        for (int j = 0; j < 4; ++j) {
            am[j] = xh[j] / w;
            am[4 + j] = 0;
            am[8 + j] = -xh[j] * u / w2;
            am[12 + j] = 0;
            am[16 + j] = xh[j] / w;
            am[20 + j] = -xh[j] * v / w2;
        }
        for (int j = 24; j < 48; ++j) am[j] = 0;
        const int cols[3] = {0, 1, 3};
        for (int k = 0; k < 3; ++k) {
            bm[k] = (p[cols[k]] * w - u * p[8 + cols[k]]) / w2;
            bm[3 + k] = (p[4 + cols[k]] * w - v * p[8 + cols[k]]) / w2;
        }
        const T rest[6] = {1, 0, 0, 0, 1, 0};
        for (int k = 0; k < 6; ++k) bm[6 + k] = rest[k];
        return true;
    }

    T cost(const T* p, const Un<T>* b) const {
        T sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            const T xh[4] = {b[3 * i], b[3 * i + 1], 1, b[3 * i + 2]};
            T pr[2];
            if (!project4<T>(p, xh, pr)) continue;
            const T e0 = p2[2 * i] - pr[0], e1 = p2[2 * i + 1] - pr[1];
            const T e2 = p1[2 * i] - xh[0], e3 = p1[2 * i + 1] - xh[1];
            sum += e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;
        }
        return sum / (T(2) * static_cast<T>(n));
    }
};

template <class T>
PR_STATUS mle(Un<T>* p1, Un<T>* p2, int32_t n, T* f, void* buffer) {
    const int64_t ln = n;
    LmStore<T, 12, 3, 4> s;
    s.vinv = static_cast<Un<T>*>(buffer);
    s.wt = s.vinv + 9 * ln;
    s.eb = s.wt + 36 * ln;
    s.db = s.eb + 3 * ln;
    s.b = s.db + 3 * ln;
    s.scratch = s.b + 3 * ln + 582;
    // F is defined up to scale, but the damped steps are not: the camera
    // pair [[e']x·F | e'] mixes F's scale with the unit epipole. The pair is
    // built from the unit F, as every estimator here returns it.
    T fu[9];
    std::memcpy(fu, f, sizeof fu);
    unitFrobenius(fu, 9);
    T cams[24];
    PR_STATUS st = camerasFromF<T>(fu, cams, cams + 12, s.scratch);
    if (st != PR_STS_OK) return st;
    for (int32_t i = 0; i < n; ++i) {
        const T pts[4] = {p1[2 * i], p1[2 * i + 1], p2[2 * i], p2[2 * i + 1]};
        T x[4];
        st = triangulate<T>(cams, pts, 2, x, s.scratch);
        if (st != PR_STS_OK) return st;
        const T b[3] = {x[0] / x[2], x[1] / x[2], x[3] / x[2]};
        const T xh[4] = {b[0], b[1], 1, b[2]};
        T pr[2];
        if (!project4<T>(cams + 12, xh, pr)) return PR_STS_ERR_AT_INFINITY;
        for (int k = 0; k < 3; ++k) s.b[3 * i + k] = b[k];
    }
    FModel<T> model{p1, p2, n};
    T a[12];
    std::memcpy(a, cams + 12, sizeof a);
    st = sparseLm<T, 12, 3, 4>(model, n, a, s, static_cast<T>(0.001));
    if (st != PR_STS_OK) return st;
    const T m[9] = {a[0], a[1], a[2], a[4], a[5], a[6], a[8], a[9], a[10]};
    const T t[3] = {a[3], a[7], a[11]};
    T tx[9];
    skew<T>(un(t), un(tx));
    matMul<T>(un(tx), un(m), 3, 3, 3, un(f));
    unitFrobenius(f, 9);
    for (int32_t i = 0; i < n; ++i) {
        const T xh[4] = {s.b[3 * i], s.b[3 * i + 1], 1, s.b[3 * i + 2]};
        p1[2 * i] = xh[0];
        p1[2 * i + 1] = xh[1];
        T pr[2];
        if (!project4<T>(a, xh, pr)) return PR_STS_ERR_FAIL;
        p2[2 * i] = pr[0];
        p2[2 * i + 1] = pr[1];
    }
    return PR_STS_OK;
}

template <class T>
PR_STATUS sevenBytes(uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t a = 0, b = 0;
    PR_STATUS st = svdBytesOf<T>(7, 9, &a);
    if (st == PR_STS_OK) st = rootsBytes<T>(3, &b);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(a, b), 178, kElem<T>, 0, bytes);
}

template <class T>
PR_STATUS eightBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t a = 0, b = 0;
    PR_STATUS st = lsmhBytes<T>(n, 9, &a);
    if (st == PR_STS_OK) st = svdBytesOf<T>(3, 3, &b);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(a, b), SafeCount(n) * 13 + 66, kElem<T>, 0, bytes);
}

template <class T>
PR_STATUS mleBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t a = 0, b = 0;
    PR_STATUS st = triBytes<T>(2, &a);
    if (st == PR_STS_OK) st = lsmBytes<T>(12, 12, &b);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(a, b), SafeCount(n) * 54 + 582, kElem<T>, 0, bytes);
}

template <class T>
constexpr uint64_t kRansacFixed = 79 * kElem<T> + 28;

template <class T>
PR_STATUS ransacBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t a = 0, b = 0, c = 0;
    PR_STATUS st = sevenBytes<T>(&a);
    if (st == PR_STS_OK) st = mleBytes<T>(n, &b);
    if (st == PR_STS_OK) st = triBytes<T>(2, &c);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(maxBytes(a, b), c), SafeCount(n) * 8, kElem<T>, kRansacFixed<T>, bytes);
}

// The RANSAC policy: the 7-point solver on 7-pair samples (each real
// solution a candidate), the reprojection distance in both images of the
// pair triangulated with the candidate's camera pair, MLE on the inliers.
template <class T>
struct FundMatRansac {
    static constexpr int kDimA = 2, kDimB = 2, kParams = 9, kMaxModels = 3;
    static constexpr int kErrs = 4;
    Un<T>* camsBuf;  // the candidate's camera pair
    Un<T>* sols;     // the accepted candidates, at their solution index
    void* scratch;
    T cams[24];

    void place(Un<T>* rest) {
        camsBuf = rest;
        sols = camsBuf + 24;
        scratch = sols + 27;
    }
    int32_t fit(const Un<T>* s1, const Un<T>* s2, T* fs) {
        uint32_t count = 0;
        return sevenPointAnyScale<T>(s1, s2, &count, fs, scratch) == PR_STS_OK ? static_cast<int32_t>(count) : 0;
    }
    PR_STATUS prepare(const T* f, int32_t) {
        const PR_STATUS st = camerasFromF<T>(f, cams, cams + 12, scratch);
        if (st == PR_STS_OK) copyElems<T>(camsBuf, cams, 24);
        return st;
    }
    bool error2(const T*, const T* p1, const T* p2, T* e) {  // with the prepared camera pair
        const T pair[4] = {p1[0], p1[1], p2[0], p2[1]};
        T x[4], pr1[2], pr2[2];
        if (triangulate<T>(cams, pair, 2, x, scratch) != PR_STS_OK) return false;
        if (!project4<T>(cams, x, pr1) || !project4<T>(cams + 12, x, pr2)) return false;
        e[0] = pair[0] - pr1[0];
        e[1] = pair[1] - pr1[1];
        e[2] = pair[2] - pr2[0];
        e[3] = pair[3] - pr2[1];
        return true;
    }
    void accepted(const T* f, int32_t i) { copyElems<T>(sols + 9 * i, f, 9); }
    PR_STATUS refine(Un<T>* p1, Un<T>* p2, int32_t count, T* f) { return mle<T>(p1, p2, count, f, scratch); }
};

// The power of 2 that brings the pairs of a set far from unit scale (its
// largest coordinate above eps^-1/2 or below eps^1/4, as for the 7-point
// solver) to unit scale, when the set, the threshold and any F of the set
// survive that scaling: every coordinate and the threshold scale exactly
// both ways, and F = D·Fu·D (D = diag(2^k, 2^k, 1)) spans at most 2^2|k|,
// which unitOfScaled holds for |k| <= (-emin - digits/2 - 4)/2 (an element
// below 2^-(digits/2 + 4) of the largest costs less than sqrt(eps) when it
// is lost, every larger one stays normal). False otherwise.
template <class T>
bool unitScalePower(const T* pts1, const T* pts2, int32_t n, T threshold, int* k) {
    T big = 0;
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i)
        big = std::fmax(big, std::fmax(std::fabs(pts1[i]), std::fabs(pts2[i])));
    const T eps = std::numeric_limits<T>::epsilon(), hi = T(1) / std::sqrt(eps), lo = std::sqrt(std::sqrt(eps));
    if (!(std::isfinite(big) && big > T(0) && (big > hi || big < lo))) return false;
    const int e = std::ilogb(big);
    const int limit = (-(std::numeric_limits<T>::min_exponent - 1) - std::numeric_limits<T>::digits / 2 - 4) / 2;
    if (e > limit || e < -limit) return false;
    // A set whose pairs mostly lie at unit scale, with a few far off (a
    // mismatch some 1e30 px away), is at unit scale where its consensus is:
    // scaled by the power of the far pairs, the consensus would shrink far
    // below unit scale, where its camera pair loses its digits (11 of 29
    // exact pairs kept, F some 26 px off). Such a set runs as given.
    if (e > 0) {
        int64_t bulk = 0;
        for (int64_t i = 0; i < n; ++i) {
            const T m = std::fmax(std::fmax(std::fabs(pts1[2 * i]), std::fabs(pts1[2 * i + 1])),
                                  std::fmax(std::fabs(pts2[2 * i]), std::fabs(pts2[2 * i + 1])));
            if (m >= lo && m <= hi && std::scalbn(m, -e) < lo) ++bulk;
        }
        if (2 * bulk > n) return false;
    }
    auto exact = [e](T v) { return std::scalbn(std::scalbn(v, -e), e) == v && std::isfinite(std::scalbn(v, -e)); };
    if (!exact(threshold)) return false;
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i)
        if (!exact(pts1[i]) || !exact(pts2[i])) return false;
    *k = e;
    return true;
}

template <class T>
void scalePairs(T* pts1, T* pts2, int64_t count, int k) {
    for (int64_t i = 0; i < 2 * count; ++i) {
        pts1[i] = std::scalbn(pts1[i], k);
        pts2[i] = std::scalbn(pts2[i], k);
    }
}

// The camera pair of a unit F is built over the raw coordinates, so for sets
// far from unit scale (F spanning s^2 : s : 1) the triangulating inlier test
// and the refinement lose their digits: exact pairs fail the test, the
// camera pair's iteration may not converge, and a model far from the true F
// came back with status 0. Such a set (see unitScalePower) is run on both
// images scaled by one power of 2, 2^-k, with the threshold scaled by the
// same power (so every inlier decision is the one at unit scale); on
// success F = D·Fu·D and the pairs are scaled back. Where that run fails,
// or for any other set, the plain run decides as before.
template <class T>
PR_STATUS ransacAtScale(T* pts1, T* pts2, int32_t n, T* f, int32_t* inliers, void* buffer, T threshold, T confidence) {
    int k = 0;
    if (pts1 && pts2 && f && inliers && buffer && n >= 7 && unitScalePower<T>(pts1, pts2, n, threshold, &k)) {
        scalePairs<T>(pts1, pts2, n, -k);
        FundMatRansac<T> scaled{};
        T fu[9];
        int32_t count = 0;
        const PR_STATUS st = runEstimator<T>(scaled, pts1, pts2, n, fu, &count, buffer, std::scalbn(threshold, -k),
                                             confidence, 7, RansacBlocks::kByRole);
        scalePairs<T>(pts1, pts2, n, k);
        const int rows[3] = {-k, -k, 0};
        if (st == PR_STS_OK) {
            // Not reached for a finite Fu (see unitScalePower); the pairs
            // already hold the inliers, so the plain run cannot follow.
            if (!unitOfScaled<T>(fu, rows, rows, f)) return PR_STS_ERR_VALUE;
            *inliers = count;
            return PR_STS_OK;
        }
    }
    FundMatRansac<T> model{};
    return runEstimator<T>(model, pts1, pts2, n, f, inliers, buffer, threshold, confidence, 7, RansacBlocks::kByRole);
}

// Whether the points of one image (n pairs of coordinates) lie far from the
// origin beside their spread: the centroid's largest coordinate above 2^11
// times the largest deviation from it. Then c is the centroid rounded to a
// multiple of 2^ilogb(deviation), so that every point minus c is exact (each
// subtraction is checked), and small enough that F taken back to the
// original frame (elements up to about |c|^2) stays finite. False otherwise
// (c untouched).
template <class T>
bool offCentre(const T* pts, int32_t n, T* c) {
    T mean[2] = {0, 0};
    for (int64_t i = 0; i < n; ++i) {
        mean[0] += pts[2 * i];
        mean[1] += pts[2 * i + 1];
    }
    mean[0] /= static_cast<T>(n);
    mean[1] /= static_cast<T>(n);
    if (!std::isfinite(mean[0]) || !std::isfinite(mean[1])) return false;
    T dev = 0;
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i) dev = std::fmax(dev, std::fabs(pts[i] - mean[i & 1]));
    const T far = std::fmax(std::fabs(mean[0]), std::fabs(mean[1]));
    if (!(dev > T(0)) || !std::isfinite(dev) || !(far > std::scalbn(dev, 11))) return false;
    if (std::ilogb(far) >= (std::numeric_limits<T>::max_exponent - 4) / 2) return false;
    const int q = std::ilogb(dev);
    const T r[2] = {std::scalbn(std::round(std::scalbn(mean[0], -q)), q),
                    std::scalbn(std::round(std::scalbn(mean[1], -q)), q)};
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i) {
        // Two-sum: the subtraction is exact when its rounding error is 0.
        const T x = pts[i], y = -r[i & 1], s = x + y, yy = s - x, err = (x - (s - yy)) + (y - yy);
        if (err != T(0) || !std::isfinite(s)) return false;
    }
    c[0] = r[0];
    c[1] = r[1];
    return true;
}

template <class T>
void shiftPoints(T* pts, int64_t n, const T* c, T sign) {
    for (int64_t i = 0; i < n; ++i) {
        pts[2 * i] += sign * c[0];
        pts[2 * i + 1] += sign * c[1];
    }
}

// The 7-point candidates and the camera pair built from them work on the raw
// coordinates, so for a set far from the origin beside its spread (an image
// region at 2^20 px, say) they lose the digits of the spread: at 2^19 px
// exact pairs came back with F up to 0.3 px off, at 2^20 px with exact pairs
// rejected and F several pixels off, all with status 0. Such a set (see
// offCentre, for either image) is run with each far image moved by its
// rounded centroid, exactly: distances, and with them every inlier decision
// and the threshold, are those of the given frame. On success F = T2^T·Fu·T1
// (T moving the points by -c) at unit norm, and the pairs are moved back.
// Where that run fails, the given frame decides as before.
template <class T>
PR_STATUS ransac(T* pts1, T* pts2, int32_t n, T* f, int32_t* inliers, void* buffer, T threshold, T confidence) {
    T c1[2] = {0, 0}, c2[2] = {0, 0};
    if (pts1 && pts2 && f && inliers && buffer && n >= 7) {
        const bool far1 = offCentre<T>(pts1, n, c1), far2 = offCentre<T>(pts2, n, c2);
        if (far1 || far2) {
            // Only a far image moves (the other keeps its bits, -0 included).
            if (far1) shiftPoints<T>(pts1, n, c1, T(-1));
            if (far2) shiftPoints<T>(pts2, n, c2, T(-1));
            T fu[9];
            int32_t count = 0;
            const PR_STATUS st = ransacAtScale<T>(pts1, pts2, n, fu, &count, buffer, threshold, confidence);
            if (far1) shiftPoints<T>(pts1, n, c1, T(1));
            if (far2) shiftPoints<T>(pts2, n, c2, T(1));
            if (st == PR_STS_OK) {
                // G = Fu·T1, then T2^T·G.
                T g[9], h[9];
                for (int i = 0; i < 3; ++i) {
                    g[3 * i] = fu[3 * i];
                    g[3 * i + 1] = fu[3 * i + 1];
                    g[3 * i + 2] = fu[3 * i + 2] - fu[3 * i] * c1[0] - fu[3 * i + 1] * c1[1];
                }
                for (int j = 0; j < 3; ++j) {
                    h[j] = g[j];
                    h[3 + j] = g[3 + j];
                    h[6 + j] = g[6 + j] - c2[0] * g[j] - c2[1] * g[3 + j];
                }
                vectorNormalize<T>(un(h), 9, un(f));
                *inliers = count;
                return PR_STS_OK;
            }
        }
    }
    return ransacAtScale<T>(pts1, pts2, n, f, inliers, buffer, threshold, confidence);
}

template <class T>
PR_STATUS sevenChecked(const T* p1, const T* p2, uint32_t* count, T* f, void* buffer) {
    if (!p1 || !p2 || !count || !f || !buffer) return PR_STS_ERR_NULL;
    T fs[27];
    uint32_t nr = 0;
    const PR_STATUS st = sevenPointAnyScale<T>(p1, p2, &nr, fs, buffer);
    if (st != PR_STS_OK) return st;
    std::memcpy(f, fs, nr * 9 * sizeof(T));
    *count = nr;
    return PR_STS_OK;
}

template <class T>
PR_STATUS eightChecked(const T* p1, const T* p2, int32_t n, T* f, void* buffer) {
    if (!p1 || !p2 || !f || !buffer) return PR_STS_ERR_NULL;
    if (n < 8) return PR_STS_ERR_FEW_POINTS;
    T out[9];
    const PR_STATUS st = eightPointAnyScale<T>(p1, p2, n, out, buffer);
    if (st == PR_STS_OK) std::memcpy(f, out, sizeof out);
    return st;
}

template <class T>
PR_STATUS mleChecked(T* p1, T* p2, int32_t n, T* f, void* buffer) {
    if (!p1 || !p2 || !f || !buffer) return PR_STS_ERR_NULL;
    if (n < 7) return PR_STS_ERR_FEW_POINTS;
    // Sets far from unit scale (see unitScalePower): the camera pair and the
    // damped steps over raw coordinates lose their digits there (exact pairs
    // left the truth with status 0), so the refinement runs on both images
    // scaled by 2^-k, from F taken to that frame (D·F·D, D = diag(2^k, 2^k,
    // 1)), and F and the pairs are taken back. A failure before any pair is
    // written leaves the pairs as they were and the plain run decides.
    int k = 0;
    T fs[9];
    if (unitScalePower<T>(p1, p2, n, T(1), &k)) {
        const int rows[3] = {k, k, 0}, back[3] = {-k, -k, 0};
        if (unitOfScaled<T>(f, rows, rows, fs)) {
            scalePairs<T>(p1, p2, n, -k);
            const PR_STATUS st = mle<T>(un(p1), un(p2), n, fs, buffer);
            scalePairs<T>(p1, p2, n, k);
            if (st == PR_STS_OK || st == PR_STS_ERR_FAIL) {
                if (!unitOfScaled<T>(fs, back, back, f)) return st == PR_STS_OK ? PR_STS_ERR_VALUE : st;
                return st;
            }
        }
    }
    T ff[9];
    std::memcpy(ff, f, sizeof ff);
    const PR_STATUS st = mle<T>(un(p1), un(p2), n, ff, buffer);
    if (st == PR_STS_OK || st == PR_STS_ERR_FAIL) std::memcpy(f, ff, sizeof ff);
    return st;
}

template <class T>
PR_STATUS triChecked(const T* cams, const T* pts, int32_t m, T* x, void* buffer) {
    if (!cams || !pts || !x || !buffer) return PR_STS_ERR_NULL;
    if (m < 2) return PR_STS_ERR_FEW_VIEWS;
    T out[4];
    const PR_STATUS st = triangulate<T>(cams, pts, m, out, buffer);
    if (st == PR_STS_OK) std::memcpy(x, out, sizeof out);
    return st;
}

template <class T>
PR_STATUS correctBytes(uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t a = 0, b = 0;
    PR_STATUS st = lsmhBytes<T>(3, 3, &a);
    if (st == PR_STS_OK) st = rootsBytes<T>(6, &b);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(a, b), 112, kElem<T>, 0, bytes);
}

// Optimal correction of one match (Hartley-Sturm).
template <class T>
PR_STATUS correct(const T* f, const T* x1, const T* x2, T* x1c, T* x2c, void* buffer) {
    if (!f || !x1 || !x2 || !x1c || !x2c || !buffer) return PR_STS_ERR_NULL;
    void* scratch = static_cast<Un<T>*>(buffer) + 112;
    // F counts only up to scale, but the polynomial below holds its elements
    // to the fourth power: an F far from unit size overflowed or underflowed
    // there (refused, or a "correction" off the epipolar lines with status
    // 0, as for F·1e-100 and points near 1e50). The correction does not
    // depend on the scale of F, so F's largest element is brought into
    // [1, 2) by a power of 2; the scaling is exact, and an F already there
    // is used unchanged.
    T fs[9];
    T big = 0;
    for (int i = 0; i < 9; ++i) big = std::fmax(big, std::fabs(f[i]));
    const int fexp = big > T(0) && std::isfinite(big) ? std::ilogb(big) : 0;
    for (int i = 0; i < 9; ++i) fs[i] = std::scalbn(f[i], -fexp);
    const T t1i[9] = {1, 0, x1[0], 0, 1, x1[1], 0, 0, 1};
    const T t2i[9] = {1, 0, x2[0], 0, 1, x2[1], 0, 0, 1};
    T t2it[9], tmp[9], f1[9], f1t[9];
    matTrans<T>(un(t2i), 3, 3, un(t2it));
    matMul<T>(un(t2it), un(fs), 3, 3, 3, un(tmp));
    matMul<T>(un(tmp), un(t1i), 3, 3, 3, un(f1));
    matTrans<T>(un(f1), 3, 3, un(f1t));
    T e[3], ep[3];
    PR_STATUS st = lsmh<T>(f1, 3, 3, e, scratch);
    if (st != PR_STS_OK) return st;
    st = lsmh<T>(f1t, 3, 3, ep, scratch);
    if (st != PR_STS_OK) return st;
    const T ne = std::sqrt(e[0] * e[0] + e[1] * e[1]), nep = std::sqrt(ep[0] * ep[0] + ep[1] * ep[1]);
    if (ne == T(0) || nep == T(0)) {
        // A point at its epipole lies on every epipolar line: the pair
        // already satisfies F.
        const T a0 = x1[0], a1 = x1[1], b0 = x2[0], b1 = x2[1];
        x1c[0] = a0;
        x1c[1] = a1;
        x2c[0] = b0;
        x2c[1] = b1;
        return PR_STS_OK;
    }
    for (T& v : e) v /= ne;
    for (T& v : ep) v /= nep;
    if (e[2] < T(0))
        for (T& v : e) v = -v;
    if (ep[2] < T(0))
        for (T& v : ep) v = -v;
    const T r[9] = {e[0], e[1], 0, -e[1], e[0], 0, 0, 0, 1};
    const T rp[9] = {ep[0], ep[1], 0, -ep[1], ep[0], 0, 0, 0, 1};
    T rt[9], rpt[9], f2[9];
    matTrans<T>(un(r), 3, 3, un(rt));
    matTrans<T>(un(rp), 3, 3, un(rpt));
    matMul<T>(un(rp), un(f1), 3, 3, 3, un(tmp));
    matMul<T>(un(tmp), un(rt), 3, 3, 3, un(f2));
    const T a = f2[4], b = f2[5], c = f2[7], d = f2[8];
    const T fe = e[2], fp = ep[2];
    const T k = a * d - b * c;
    const T p2c = a * a + fp * fp * c * c, p1c = T(2) * (a * b + fp * fp * c * d), p0c = b * b + fp * fp * d * d;
    const T f2s = fe * fe, f4 = f2s * f2s;
    const T g[7] = {-k * b * d,
                    p0c * p0c - k * (a * d + b * c),
                    T(2) * p1c * p0c - k * (a * c + T(2) * f2s * b * d),
                    p1c * p1c + T(2) * p2c * p0c - k * T(2) * f2s * (a * d + b * c),
                    T(2) * p2c * p1c - k * (T(2) * f2s * a * c + f4 * b * d),
                    p2c * p2c - k * f4 * (a * d + b * c),
                    -k * f4 * a * c};
    // With an epipole near infinity (f tiny) the leading coefficient -k·f⁴·a·c
    // is negligible: g has one root far beyond the others, which stands for
    // t = ∞ (its cost is the asymptotic one tried below), and the companion
    // matrix of all seven coefficients then lost the digits of the small
    // roots, the optimum among them. When the leading term changes g by less
    // than a rounding within the bound B of the other roots (|g6|·B below
    // ε·|g5|), the far root is left out and g solved as of degree 5.
    int32_t degree = 6;
    if (g[5] != T(0)) {
        T bound = 0;
        for (int i = 0; i < 5; ++i) bound = std::fmax(bound, std::fabs(g[i] / g[5]));
        if (std::fabs(g[6]) * (T(1) + bound) < Eps<T>::kValue * std::fabs(g[5])) degree = 5;
    }
    T rts[6];
    uint32_t nr = 0;
    st = roots<T>(g, degree, rts, &nr, scratch);
    if (st != PR_STS_OK && std::isfinite(fe) && std::fabs(fe) > T(1)) {
        // x1 near its epipole (at distance about 1/|f|): g mixes roots near
        // 1/|f| with roots near 1, its coefficients spread over f⁴, and the
        // eigenvalue iteration of the companion matrix did not converge. In
        // the variable t·f (f's power of 2, an exact scaling of every
        // coefficient) the two groups lie near 1 and near f; the roots are
        // scaled back exactly.
        const int fexpo = std::ilogb(fe);
        T gs[7];
        for (int i = 0; i < 7; ++i) gs[i] = std::scalbn(g[i], -fexpo * i);
        st = roots<T>(gs, degree, rts, &nr, scratch);
        for (uint32_t i = 0; st == PR_STS_OK && i < nr; ++i) rts[i] = std::scalbn(rts[i], -fexpo);
    }
    if (st != PR_STS_OK) return st;
    auto cost = [&](T t) {
        const T at = a * t + b, ct = c * t + d;
        return t * t / (T(1) + f2s * t * t) + ct * ct / (at * at + fp * fp * ct * ct);
    };
    T bestCost = T(1) / f2s + c * c / (a * a + fp * fp * c * c);
    bool infinite = true;
    T tbest = 0;
    for (uint32_t i = 0; i < nr; ++i) {
        const T s = cost(rts[i]);
        if (s < bestCost) {
            bestCost = s;
            tbest = rts[i];
            infinite = false;
        }
    }
    // The lines through x1 (t = 0) and through x2 (t = -d/c) each leave one
    // point in place; the optimum costs no more than either. Roots of an
    // ill-conditioned g (x1 near its epipole, in float) can miss it by far,
    // and a correction moving the points up to 0.5 came back where 1e-9
    // sufficed. Taken only when less than half as costly as the best root,
    // and that one is above the rounding level of the coordinates, so that
    // roots that are right keep their result.
    T size = 1;
    for (const T v : {x1[0], x1[1], x2[0], x2[1]}) size = std::fmax(size, std::fabs(v));
    const T floor = (T(4096) * Eps<T>::kValue * size) * (T(4096) * Eps<T>::kValue * size);
    for (const T t : {T(0), -d / c}) {
        const T s = std::isfinite(t) ? cost(t) : bestCost;
        if (bestCost > floor && s < T(0.5) * bestCost) {
            bestCost = s;
            tbest = t;
            infinite = false;
        }
    }
    T xh[3], xhp[3];
    if (infinite) {
        xh[0] = T(1) / fe;
        xh[1] = 0;
        const T den = a * a + fp * fp * c * c;
        xhp[0] = fp * c * c / den;
        xhp[1] = -a * c / den;
    } else {
        const T t = tbest, at = a * t + b, ct = c * t + d;
        const T den1 = T(1) + f2s * t * t, den2 = at * at + fp * fp * ct * ct;
        xh[0] = t * t * fe / den1;
        xh[1] = t / den1;
        xhp[0] = fp * ct * ct / den2;
        xhp[1] = -at * ct / den2;
    }
    xh[2] = xhp[2] = 1;
    T q1[3], q2[3], o1[3], o2[3];
    matMul<T>(un(rt), un(xh), 3, 3, 1, un(q1));
    matMul<T>(un(t1i), un(q1), 3, 3, 1, un(o1));
    matMul<T>(un(rpt), un(xhp), 3, 3, 1, un(q2));
    matMul<T>(un(t2i), un(q2), 3, 3, 1, un(o2));
    // Coordinates far beyond the scale of F overflow the polynomial and its
    // cost: a pair that is not finite is no correction (nothing written).
    if (!std::isfinite(o1[0]) || !std::isfinite(o1[1]) || !std::isfinite(o2[0]) || !std::isfinite(o2[1]))
        return PR_STS_ERR_VALUE;
    x1c[0] = o1[0];
    x1c[1] = o1[1];
    x2c[0] = o2[0];
    x2c[1] = o2[1];
    return PR_STS_OK;
}

// F with its first two rows and columns scaled by 2^k (the F of the points
// divided by 2^k), brought by one power of 2 to a largest element in
// [1, 2); false when F is zero or not finite.
template <class T>
bool fInUnits(const T* f, int k, T* fu) {
    int top = INT32_MIN;
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(f[i])) return false;
        if (f[i] != T(0)) {
            const int e = std::ilogb(f[i]) + (i / 3 < 2 ? k : 0) + (i % 3 < 2 ? k : 0);
            top = e > top ? e : top;
        }
    }
    if (top == INT32_MIN) return false;
    for (int i = 0; i < 9; ++i) fu[i] = std::scalbn(f[i], (i / 3 < 2 ? k : 0) + (i % 3 < 2 ? k : 0) - top);
    return true;
}

// The correction of a match far from unit scale. The degree-6 polynomial
// holds the coordinates to high powers: for points far above or below 1 its
// coefficients left the range and the match was refused (-3005, -26), or
// came back off the epipolar lines with status 0 (double near 1e-60, float
// near 1e-10). The correction commutes with scaling the points by 2^-k
// (and F by diag(2^k, 2^k, 1) on both sides): for a match whose largest
// coordinate 2^k lies beyond 2^digits or below 2^-digits/2 it is also
// formed in those units and scaled back, and taken where the plain one is
// refused or moves the points clearly more. Every other plain result is
// kept.
template <class T>
PR_STATUS correctAnyScale(const T* f, const T* x1, const T* x2, T* x1c, T* x2c, void* buffer) {
    if (!f || !x1 || !x2 || !x1c || !x2c || !buffer) return PR_STS_ERR_NULL;
    const T in1[2] = {x1[0], x1[1]}, in2[2] = {x2[0], x2[1]};  // the outputs may be the inputs
    T big = 0;
    for (T v : {in1[0], in1[1], in2[0], in2[1]}) big = std::fmax(big, std::fabs(v));
    const int k = big > T(0) && std::isfinite(big) ? std::ilogb(big) : 0;
    T o1[2], o2[2], fu[9];
    const PR_STATUS st = correct<T>(f, in1, in2, o1, o2, buffer);
    const int far = std::numeric_limits<T>::digits;  // 2^24 (float), 2^53 (double)
    T u1[2], u2[2], v1[2], v2[2];
    bool units = (k > far || k < -far / 2) && fInUnits<T>(f, k, fu);
    if (units) {
        for (int i = 0; i < 2; ++i) {
            u1[i] = std::scalbn(in1[i], -k);
            u2[i] = std::scalbn(in2[i], -k);
        }
        units = correct<T>(fu, u1, u2, v1, v2, buffer) == PR_STS_OK;
        for (int i = 0; i < 2; ++i) {
            v1[i] = std::scalbn(v1[i], k);
            v2[i] = std::scalbn(v2[i], k);
        }
        units = units && std::isfinite(v1[0]) && std::isfinite(v1[1]) && std::isfinite(v2[0]) && std::isfinite(v2[1]);
    }
    if (st == PR_STS_OK && units) {
        // The plain correction stands unless it moves the points clearly
        // more than the one in units (it may sit on the lines yet leave one
        // point where it was); distances in units of 2^k.
        T dp = 0, du = 0;
        for (int i = 0; i < 2; ++i) {
            const T p[2] = {std::scalbn(o1[i] - in1[i], -k), std::scalbn(o2[i] - in2[i], -k)};
            const T q[2] = {std::scalbn(v1[i] - in1[i], -k), std::scalbn(v2[i] - in2[i], -k)};
            dp += p[0] * p[0] + p[1] * p[1];
            du += q[0] * q[0] + q[1] * q[1];
        }
        const T slack = T(64) * std::numeric_limits<T>::epsilon();
        if (!(dp > T(1.01) * du + slack * slack + T(4) * slack * std::sqrt(du))) units = false;
    }
    const T* c1 = units ? v1 : o1;
    const T* c2 = units ? v2 : o2;
    if (st != PR_STS_OK && !units) return st;
    x1c[0] = c1[0];
    x1c[1] = c1[1];
    x2c[0] = c2[0];
    x2c[1] = c2[1];
    return PR_STS_OK;
}

// The squared distance that a correction moves the two points, in double.
inline double movedBy(const float* x1, const float* x2, const float* a, const float* b) {
    const double d[4] = {static_cast<double>(a[0]) - x1[0], static_cast<double>(a[1]) - x1[1],
                         static_cast<double>(b[0]) - x2[0], static_cast<double>(b[1]) - x2[1]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
}

// The single-precision correction. Its degree-6 polynomial is ill-conditioned
// in float when an epipole lies near infinity, and the float roots then gave
// corrections that move the points far more than the optimum. The same
// correction is formed in double from the same (exactly widened) input, and
// its result, rounded to float, is taken only when it moves the points
// clearly less: by more than 1 % and more than the rounding of float
// coordinates can explain. Where the float result is right it is kept bit
// for bit. The float polynomial can also leave the range of float where the
// double one does not (an epipole far from the points, so that g has one
// root near 1/f² and its coefficients' ratios overflow): a match refused in
// float then takes the double correction, rounded to float, when that one is
// finite; the float status stands otherwise.
PR_STATUS correctFloat(const float* f, const float* x1, const float* x2, float* x1c, float* x2c, void* buffer) {
    if (!f || !x1 || !x2 || !x1c || !x2c || !buffer) return PR_STS_ERR_NULL;
    // The input, kept before the outputs (which may be the inputs) are written.
    double fd[9], p1[2] = {x1[0], x1[1]}, p2[2] = {x2[0], x2[1]}, q1[2], q2[2];
    for (int i = 0; i < 9; ++i) fd[i] = f[i];
    const float in1[2] = {x1[0], x1[1]}, in2[2] = {x2[0], x2[1]};
    float o1[2], o2[2];
    const PR_STATUS st = correctAnyScale<float>(f, in1, in2, o1, o2, buffer);
    uint64_t need = 0;
    alignas(16) unsigned char scratch[4096];
    const bool viaDoubleOk = correctBytes<double>(&need) == PR_STS_OK && need <= sizeof scratch &&
                             correctAnyScale<double>(fd, p1, p2, q1, q2, scratch) == PR_STS_OK;
    const float a[2] = {viaDoubleOk ? static_cast<float>(q1[0]) : 0.0f, viaDoubleOk ? static_cast<float>(q1[1]) : 0.0f};
    const float b[2] = {viaDoubleOk ? static_cast<float>(q2[0]) : 0.0f, viaDoubleOk ? static_cast<float>(q2[1]) : 0.0f};
    const bool aFinite =
        viaDoubleOk && std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(b[0]) && std::isfinite(b[1]);
    if (st != PR_STS_OK) {
        if (!aFinite) return st;
        x1c[0] = a[0];
        x1c[1] = a[1];
        x2c[0] = b[0];
        x2c[1] = b[1];
        return PR_STS_OK;
    }
    x1c[0] = o1[0];
    x1c[1] = o1[1];
    x2c[0] = o2[0];
    x2c[1] = o2[1];
    if (!aFinite) return st;
    double size = 1;
    for (float v : {in1[0], in1[1], in2[0], in2[1], x1c[0], x1c[1], x2c[0], x2c[1], a[0], a[1], b[0], b[1]})
        size = std::fmax(size, std::fabs(static_cast<double>(v)));
    const double delta = 16.0 * FLT_EPSILON * size;  // a few roundings of one coordinate
    const double viaDouble = movedBy(in1, in2, a, b), viaFloat = movedBy(in1, in2, x1c, x2c);
    if (viaFloat > 1.01 * viaDouble + 4.0 * delta * std::sqrt(viaDouble) + 4.0 * delta * delta) {
        x1c[0] = a[0];
        x1c[1] = a[1];
        x2c[0] = b[0];
        x2c[1] = b[1];
    }
    return st;
}

template <class T>
PR_STATUS correctOf(const T* f, const T* x1, const T* x2, T* x1c, T* x2c, void* buffer) {
    if constexpr (sizeof(T) == 4)
        return correctFloat(f, x1, x2, x1c, x2c, buffer);
    else
        return correctAnyScale<T>(f, x1, x2, x1c, x2c, buffer);
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRCV_FUNDMAT_TWINS(S, T)                                                                                    \
    PR_STATUS PRCV_FUNDAM_FindFundMat7Point_BufferSize_##S(uint64_t* bytes) { return sevenBytes<T>(bytes); }           \
    PR_STATUS PRCV_FUNDAM_FindFundMat7Point_Process_##S(const T* pts1, const T* pts2, uint32_t* count, T* F,           \
                                                        void* buffer) {                                                \
        return sevenChecked<T>(pts1, pts2, count, F, buffer);                                                          \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindFundMat8Point_BufferSize_##S(int32_t n, uint64_t* bytes) {                               \
        return eightBytes<T>(n, bytes);                                                                                \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindFundMat8Point_Process_##S(const T* pts1, const T* pts2, int32_t n, T* F, void* buffer) { \
        return eightChecked<T>(pts1, pts2, n, F, buffer);                                                              \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindFundMatMLE_BufferSize_##S(int32_t n, uint64_t* bytes) { return mleBytes<T>(n, bytes); }  \
    PR_STATUS PRCV_FUNDAM_FindFundMatMLE_Process_##S(T* pts1, T* pts2, int32_t n, T* F, void* buffer) {                \
        return mleChecked<T>(pts1, pts2, n, F, buffer);                                                                \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_##S(int32_t n, uint64_t* bytes) {                               \
        return ransacBytes<T>(n, bytes);                                                                               \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindFundMatRANSAC_Process_##S(T* pts1, T* pts2, int32_t n, T* F, int32_t* inliers,           \
                                                        void* buffer, T threshold, T confidence) {                     \
        return ransac<T>(pts1, pts2, n, F, inliers, buffer, threshold, confidence);                                    \
    }                                                                                                                  \
    PR_STATUS PRCV_Triangulation_BufferSize_##S(int32_t m, uint64_t* bytes) { return triBytes<T>(m, bytes); }          \
    PR_STATUS PRCV_Triangulation_Process_##S(const T* cameras, const T* points, int32_t m, T* X, void* buffer) {       \
        return triChecked<T>(cameras, points, m, X, buffer);                                                           \
    }                                                                                                                  \
    PR_STATUS PRCV_Triangulation_CorrectMatches_BufferSize_##S(uint64_t* bytes) { return correctBytes<T>(bytes); }     \
    PR_STATUS PRCV_Triangulation_CorrectMatches_Process_##S(const T* F, const T* x1, const T* x2, T* x1c, T* x2c,      \
                                                            void* buffer) {                                            \
        return correctOf<T>(F, x1, x2, x1c, x2c, buffer);                                                              \
    }

extern "C" {
QX_PRCV_FUNDMAT_TWINS(32f, float)
QX_PRCV_FUNDMAT_TWINS(64f, double)
}
