// Homography estimation: normalised DLT, maximum-likelihood refinement by
// sparse Levenberg-Marquardt over H and corrected first-image points, and
// RANSAC over 4-pair samples with refinement on the inliers.
#include <cmath>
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
    PR_STATUS st = lsmhBytes<T>(rows, 9, &a);
    if (st == PR_STS_OK) st = invBytes<T>(3, &b);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(a, b), SafeCount(n) * 22 + 36, kElem<T>, 0, bytes);
}

template <class T>
PR_STATUS mleBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t a = 0;
    const PR_STATUS st = lsmBytes<T>(12, 12, &a);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(a, SafeCount(n) * 28 + 323, kElem<T>, 0, bytes);
}

template <class T>
constexpr uint64_t kRansacFixed = 25 * kElem<T> + 16;

template <class T>
PR_STATUS ransacBytes(int32_t n, uint64_t* bytes) {
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t d = 0, m = 0;
    PR_STATUS st = dltBytes<T>(n, &d);
    if (st == PR_STS_OK) st = mleBytes<T>(n, &m);
    if (st != PR_STS_OK) return st;
    return estimatorBytes(maxBytes(d, m), SafeCount(n) * 8, kElem<T>, kRansacFixed<T>, bytes);
}

// True when normalised points (centroid 0) spread in two dimensions: the
// ratio 4·det/trace² of their scatter matrix (1 for an isotropic spread, 0
// for points on one line) is above the rounding level. Points on one line
// leave a homography undetermined; NaN points fail the test too.
template <class T>
bool spreadsInTwoDims(const Un<T>* p, int32_t n) {
    T sxx = 0, syy = 0, sxy = 0;
    for (int32_t i = 0; i < n; ++i) {
        const T x = p[2 * i], y = p[2 * i + 1];
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    const T tr = sxx + syy;
    return T(4) * (sxx * syy - sxy * sxy) > T(64) * Eps<T>::kValue * tr * tr;
}

// DLT core on n pairs of any storage; buffer of dltBytes(n).
template <class T, class In>
PR_STATUS dlt(const In* pts1, const In* pts2, int32_t n, T* h, void* buffer) {
    Un<T>* p = static_cast<Un<T>*>(buffer);
    Un<T>* q = p + 2 * static_cast<int64_t>(n);
    Un<T>* a = q + 2 * static_cast<int64_t>(n);
    void* scratch = a + 18 * static_cast<int64_t>(n) + 36;
    T t1[9], t2[9], t2inv[9], hn[9], hnt1[9];
    // H between two sets of one scale s is S·H₀·S⁻¹ (S = diag(s, s, 1)),
    // finite for every s: such sets are normalised at any scale.
    normalize2<T>(pts1, n, p, t1, true);
    normalize2<T>(pts2, n, q, t2, true);
    if (!spreadsInTwoDims<T>(p, n) || !spreadsInTwoDims<T>(q, n)) return PR_STS_ERR_VALUE;
    for (int32_t i = 0; i < n; ++i) {
        const T x = p[2 * i], y = p[2 * i + 1], xp = q[2 * i], yp = q[2 * i + 1];
        const T r0[9] = {x, y, 1, 0, 0, 0, -xp * x, -xp * y, -xp};
        const T r1[9] = {0, 0, 0, x, y, 1, -yp * x, -yp * y, -yp};
        for (int j = 0; j < 9; ++j) {
            a[18 * static_cast<int64_t>(i) + j] = r0[j];
            a[18 * static_cast<int64_t>(i) + 9 + j] = r1[j];
        }
    }
    PR_STATUS st = lsmh<T>(a, 2 * n, 9, hn, scratch);
    if (st != PR_STS_OK) return st;
    st = inverse<T>(t2, 3, t2inv, scratch);
    if (st != PR_STS_OK) return st;
    matMul<T>(un(hn), un(t1), 3, 3, 3, un(hnt1));
    matMul<T>(un(t2inv), un(hnt1), 3, 3, 3, un(h));
    // Point sets of very different scales (the first spread about 1e-152,
    // the second about 1e150) take T1's and T2⁻¹'s large elements together
    // beyond the range of the type: no homography to report.
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(h[i])) return PR_STS_ERR_VALUE;
    return PR_STS_OK;
}

// π(H·(x, y, 1)); false when w is exactly 0.
template <class T, class HH>
inline bool mapH(const HH* h, T x, T y, T* out) {
    const T u = h[0] * x + h[1] * y + h[2];
    const T v = h[3] * x + h[4] * y + h[5];
    const T w = h[6] * x + h[7] * y + h[8];
    if (w == T(0)) return false;
    out[0] = u / w;
    out[1] = v / w;
    return true;
}

template <class T>
struct HModel {
    const Un<T>* p1;
    const Un<T>* p2;
    int32_t n;

    bool eval(int32_t i, const T* h, const Un<T>* b, T* e, T* am, T* bm) const {
        const T x = b[0], y = b[1];
        const T u = h[0] * x + h[1] * y + h[2];
        const T v = h[3] * x + h[4] * y + h[5];
        const T w = h[6] * x + h[7] * y + h[8];
        if (w == T(0)) return false;
        e[0] = p2[2 * i] - u / w;
        e[1] = p2[2 * i + 1] - v / w;
        e[2] = p1[2 * i] - x;
        e[3] = p1[2 * i + 1] - y;
        const T w2 = w * w;
        const T a0[9] = {x / w, y / w, 1 / w, 0, 0, 0, -x * u / w2, -y * u / w2, -u / w2};
        const T a1[9] = {0, 0, 0, x / w, y / w, 1 / w, -x * v / w2, -y * v / w2, -v / w2};
        for (int j = 0; j < 9; ++j) {
            am[j] = a0[j];
            am[9 + j] = a1[j];
            am[18 + j] = 0;
            am[27 + j] = 0;
        }
        bm[0] = ((h[7] * y + h[8]) * h[0] - (h[1] * y + h[2]) * h[6]) / w2;
        bm[1] = ((h[6] * x + h[8]) * h[1] - (h[0] * x + h[2]) * h[7]) / w2;
        bm[2] = ((h[7] * y + h[8]) * h[3] - (h[4] * y + h[5]) * h[6]) / w2;
        bm[3] = ((h[6] * x + h[8]) * h[4] - (h[3] * x + h[5]) * h[7]) / w2;
        bm[4] = 1;
        bm[5] = 0;
        bm[6] = 0;
        bm[7] = 1;
        return true;
    }

    T cost(const T* h, const Un<T>* b) const {
        T sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            T pr[2];
            const T x = b[2 * i], y = b[2 * i + 1];
            if (!mapH<T>(h, x, y, pr)) continue;
            const T e0 = p2[2 * i] - pr[0], e1 = p2[2 * i + 1] - pr[1];
            const T e2 = p1[2 * i] - x, e3 = p1[2 * i + 1] - y;
            sum += e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3;
        }
        return sum / static_cast<T>(n);
    }
};

template <class T>
T lambdaStart() {
    return static_cast<T>(0.001f);  // the single-precision 0.001 in both twins
}

// MLE core on points of any storage; H (aligned, in/out).
template <class T>
PR_STATUS mle(Un<T>* pts1, Un<T>* pts2, int32_t n, T* h, void* buffer) {
    const int64_t ln = n;
    LmStore<T, 9, 2, 4> s;
    s.vinv = static_cast<Un<T>*>(buffer);
    s.wt = s.vinv + 4 * ln;
    s.eb = s.wt + 18 * ln;
    s.db = s.eb + 2 * ln;
    s.b = s.db + 2 * ln;
    s.scratch = s.b + 2 * ln + 323;
    copyElems<T>(s.b, pts1, 2 * ln);
    HModel<T> model{pts1, pts2, n};
    const PR_STATUS st = sparseLm<T, 9, 2, 4>(model, n, h, s, lambdaStart<T>());
    if (st != PR_STS_OK) return st;
    copyElems<T>(pts1, s.b, 2 * ln);
    for (int32_t i = 0; i < n; ++i) {
        T pr[2];
        if (!mapH<T>(h, static_cast<T>(pts1[2 * i]), static_cast<T>(pts1[2 * i + 1]), pr)) return PR_STS_ERR_FAIL;
        pts2[2 * i] = pr[0];
        pts2[2 * i + 1] = pr[1];
    }
    return PR_STS_OK;
}

// The RANSAC policy: DLT on 4-pair samples, the transfer distance in the
// second image, MLE on the inliers.
template <class T>
struct HomographyRansac {
    static constexpr int kDimA = 2, kDimB = 2, kParams = 9, kMaxModels = 1;
    static constexpr int kErrs = 2;
    Un<T>* cand;  // the accepted candidate's block
    void* scratch;

    void place(Un<T>* rest) {
        cand = rest;
        scratch = cand + 9;
    }
    int32_t fit(const Un<T>* s1, const Un<T>* s2, T* h) { return dlt<T>(s1, s2, 4, h, scratch) == PR_STS_OK ? 1 : 0; }
    PR_STATUS prepare(const T*, int32_t) { return PR_STS_OK; }
    bool error2(const T* h, const T* p1, const T* p2, T* e) const {
        T pr[2];
        if (!mapH<T>(h, p1[0], p1[1], pr)) return false;
        e[0] = p2[0] - pr[0];
        e[1] = p2[1] - pr[1];
        return true;
    }
    void accepted(const T* h, int32_t) { copyElems<T>(cand, h, 9); }
    PR_STATUS refine(Un<T>* p1, Un<T>* p2, int32_t count, T* h) { return mle<T>(p1, p2, count, h, scratch); }
};

template <class T>
PR_STATUS ransac(T* pts1, T* pts2, int32_t n, T* h, int32_t* inliers, void* buffer, T threshold, T confidence) {
    HomographyRansac<T> model{};
    return runEstimator<T>(model, pts1, pts2, n, h, inliers, buffer, threshold, confidence, 4, RansacBlocks::kByRole);
}

template <class T>
PR_STATUS dltChecked(const T* p1, const T* p2, int32_t n, T* h, void* buffer) {
    if (!p1 || !p2 || !h || !buffer) return PR_STS_ERR_NULL;
    if (n < 4) return PR_STS_ERR_FEW_POINTS;
    T out[9];
    const PR_STATUS st = dlt<T>(p1, p2, n, out, buffer);
    if (st == PR_STS_OK) std::memcpy(h, out, sizeof out);
    return st;
}

template <class T>
PR_STATUS mleChecked(T* p1, T* p2, int32_t n, T* h, void* buffer) {
    if (!p1 || !p2 || !h || !buffer) return PR_STS_ERR_NULL;
    if (n < 4) return PR_STS_ERR_FEW_POINTS;
    T hh[9];
    std::memcpy(hh, h, sizeof hh);
    PR_STATUS st = mle<T>(un(p1), un(p2), n, hh, buffer);
    // H is defined up to scale, but the refinement's normal equations are
    // not: a start value whose elements lie far from 1 (H times 2^-600, say)
    // squares its depths out of the type's range and a solver refuses. Such a
    // start is refined once more as 2^-e·H (its largest element in [0.5, 1),
    // an exact scaling) and the result is scaled back by 2^e. Only a refused
    // start takes this path; the points are untouched by a solver's refusal.
    int e = 0;
    if (st != PR_STS_OK && st != PR_STS_ERR_FAIL && unitScaleExponent(h, 9, &e)) {
        T hs[9];
        for (int k = 0; k < 9; ++k) hs[k] = std::ldexp(h[k], -e);
        const PR_STATUS st2 = mle<T>(un(p1), un(p2), n, hs, buffer);
        if (st2 == PR_STS_OK || st2 == PR_STS_ERR_FAIL) {
            for (int k = 0; k < 9; ++k) hh[k] = std::ldexp(hs[k], e);
            st = st2;
        }
    }
    std::memcpy(h, hh, sizeof hh);
    return st;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRCV_HOMOGRAPHY_TWINS(S, T)                                                                                 \
    PR_STATUS PRCV_FUNDAM_FindHomographyDLT_BufferSize_##S(int32_t n, uint64_t* bytes) {                               \
        return dltBytes<T>(n, bytes);                                                                                  \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindHomographyDLT_Process_##S(const T* pts1, const T* pts2, int32_t n, T* H, void* buffer) { \
        return dltChecked<T>(pts1, pts2, n, H, buffer);                                                                \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindHomographyMLE_BufferSize_##S(int32_t n, uint64_t* bytes) {                               \
        return mleBytes<T>(n, bytes);                                                                                  \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindHomographyMLE_Process_##S(T* pts1, T* pts2, int32_t n, T* H, void* buffer) {             \
        return mleChecked<T>(pts1, pts2, n, H, buffer);                                                                \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_##S(int32_t n, uint64_t* bytes) {                            \
        return ransacBytes<T>(n, bytes);                                                                               \
    }                                                                                                                  \
    PR_STATUS PRCV_FUNDAM_FindHomographyRANSAC_Process_##S(T* pts1, T* pts2, int32_t n, T* H, int32_t* inliers,        \
                                                           void* buffer, T threshold, T confidence) {                  \
        return ransac<T>(pts1, pts2, n, H, inliers, buffer, threshold, confidence);                                    \
    }

extern "C" {
QX_PRCV_HOMOGRAPHY_TWINS(32f, float)
QX_PRCV_HOMOGRAPHY_TWINS(64f, double)
}
