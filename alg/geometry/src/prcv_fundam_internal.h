// Shared pieces of the projective estimators: 2-D normalisation, projection,
// triangulation, the canonical camera pair and the sparse Levenberg-Marquardt
// engine; with them, the RANSAC driver and its draws (prcv_ransac.h).
#ifndef QX_PRCV_FUNDAM_INTERNAL_H_
#define QX_PRCV_FUNDAM_INTERNAL_H_

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "prcv_ransac.h"
#include "prm_core.h"
#include "prm_equa.h"
#include "prm_matrix.h"

namespace qx::geometry {

// 2-D normalisation: out = s·(p - c), T = [s 0 -s·cx; 0 s -s·cy; 0 0 1].
// anyScale: the spread is measured without underflow or overflow for sets of
// any scale (see below); callers whose result cannot be formed for such sets
// leave it false and keep refusing them.
template <class T, class In>
void normalize2(const In* pts, int32_t n, Un<T>* out, T* tm, bool anyScale = false) {
    T cx = 0, cy = 0;
    for (int32_t i = 0; i < n; ++i) {
        cx += pts[2 * i];
        cy += pts[2 * i + 1];
    }
    cx /= static_cast<T>(n);
    cy /= static_cast<T>(n);
    T d = 0;
    for (int32_t i = 0; i < n; ++i) {
        const T dx = pts[2 * i] - cx, dy = pts[2 * i + 1] - cy;
        d += dx * dx + dy * dy;
    }
    T s = std::sqrt(T(2) * static_cast<T>(n) / d);
    // Squares of deviations below about 2^-485 (double) or 2^-37 (float) sum
    // to a d with few digits or 0, those above about 2^512 or 2^64 to an
    // infinite d, so s would refuse (or distort) a set whose only oddity is
    // its scale. With anyScale the spread is then measured in units of the
    // largest deviation. Coincident points (largest deviation 0) and
    // deviations that are not finite keep the plain value.
    if (anyScale && (!(d >= std::numeric_limits<T>::min() / std::numeric_limits<T>::epsilon()) || std::isinf(d))) {
        T m = 0;
        for (int32_t i = 0; i < n; ++i) {
            const T ax = std::fabs(static_cast<T>(pts[2 * i] - cx)),
                    ay = std::fabs(static_cast<T>(pts[2 * i + 1] - cy));
            m = ax > m ? ax : m;
            m = ay > m ? ay : m;
        }
        if (m > T(0) && std::isfinite(m)) {
            T e = 0;
            for (int32_t i = 0; i < n; ++i) {
                const T dx = (pts[2 * i] - cx) / m, dy = (pts[2 * i + 1] - cy) / m;
                e += dx * dx + dy * dy;
            }
            s = std::sqrt(T(2) * static_cast<T>(n) / e) / m;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = s * (pts[2 * i] - cx);
        out[2 * i + 1] = s * (pts[2 * i + 1] - cy);
    }
    const T t[9] = {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
    for (int i = 0; i < 9; ++i) tm[i] = t[i];
}

// f = the 3x3 matrix of elements fh_ij·2^(r_i + c_j), set to unit norm: the
// matrix diag(2^r)·fh·diag(2^c) of point sets whose normalisation was split
// into powers of 2 (the factors alone may leave the range). Each element is
// scaled once, relative to the largest, so nothing overflows; elements far
// below the largest may come out subnormal or 0. False (f untouched) when fh
// is not finite or is zero, or when the elements so rounded lose more than
// sqrt(epsilon) of fh's size: the matrix cannot be held in T.
template <class T>
bool unitOfScaled(const T* fh, const int* r, const int* c, T* f) {
    T big = 0;
    for (int k = 0; k < 9; ++k) {
        if (!std::isfinite(fh[k])) return false;
        big = std::fmax(big, std::fabs(fh[k]));
    }
    if (big == T(0)) return false;
    int top = INT32_MIN;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (fh[3 * i + j] != T(0)) {
                const int e = std::ilogb(fh[3 * i + j]) + r[i] + c[j];
                top = e > top ? e : top;
            }
    T g[9], lost = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int k = 3 * i + j, e = r[i] + c[j] - top;
            g[k] = std::scalbn(fh[k], e);
            lost += std::fabs(fh[k] - std::scalbn(g[k], -e));
        }
    if (lost > std::sqrt(std::numeric_limits<T>::epsilon()) * big) return false;
    vectorNormalize<T>(un(g), 9, un(f));
    return true;
}

// Image of Xh (4) by P (12); false when w is exactly 0.
// The exponent e with the largest |m_k| of the count elements in [0.5, 1)
// as 2^e times it: the exact rescaling that brings a matrix defined up to
// scale (a homography, a camera matrix) to unit size. False when e is 0
// (nothing to rescale), an element is not finite, or all are 0.
template <class T>
inline bool unitScaleExponent(const T* m, int count, int* e) {
    T big = 0;
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(m[k])) return false;
        big = std::fmax(big, std::fabs(m[k]));
    }
    if (!(big > T(0))) return false;
    std::frexp(big, e);
    return *e != 0;
}

template <class T, class PP, class XX>
inline bool project4(const PP* p, const XX* x, T* out) {
    const T u = p[0] * x[0] + p[1] * x[1] + p[2] * x[2] + p[3] * x[3];
    const T v = p[4] * x[0] + p[5] * x[1] + p[6] * x[2] + p[7] * x[3];
    const T w = p[8] * x[0] + p[9] * x[1] + p[10] * x[2] + p[11] * x[3];
    if (w == T(0)) return false;
    out[0] = u / w;
    out[1] = v / w;
    return true;
}

// LSMH solve of a buffer-resident system into an aligned x.
template <class T>
inline PR_STATUS lsmh(const void* a, int32_t m, int32_t n, T* x, void* scratch) {
    if constexpr (sizeof(T) == 4)
        return PRM_EQUA_LSMH_Process_32f(static_cast<const float*>(a), m, n, x, scratch);
    else
        return PRM_EQUA_LSMH_Process_64f(static_cast<const double*>(a), m, n, x, scratch);
}
template <class T>
inline PR_STATUS lsm(const void* a, const void* b, int32_t m, int32_t n, T* x, void* scratch) {
    if constexpr (sizeof(T) == 4)
        return PRM_EQUA_LSM_Process_32f(static_cast<const float*>(a), static_cast<const float*>(b), m, n, x, scratch);
    else
        return PRM_EQUA_LSM_Process_64f(static_cast<const double*>(a), static_cast<const double*>(b), m, n, x, scratch);
}
template <class T>
inline PR_STATUS inverse(const T* a, int32_t n, T* out, void* scratch) {
    if constexpr (sizeof(T) == 4)
        return PRM_MATRIX_MatInv_Process_32f(a, n, out, scratch);
    else
        return PRM_MATRIX_MatInv_Process_64f(a, n, out, scratch);
}
template <class T>
inline PR_STATUS svd(T* a, int32_t m, int32_t n, T* w, T* v, void* scratch) {
    if constexpr (sizeof(T) == 4)
        return PRM_MATRIX_SVD_Process_32f(a, m, n, w, v, scratch);
    else
        return PRM_MATRIX_SVD_Process_64f(a, m, n, w, v, scratch);
}

// Byte counts of the solvers (status passed through).
template <class T>
inline PR_STATUS lsmhBytes(int32_t m, int32_t n, uint64_t* b) {
    return sizeof(T) == 4 ? PRM_EQUA_LSMH_BufferSize_32f(m, n, b) : PRM_EQUA_LSMH_BufferSize_64f(m, n, b);
}
template <class T>
inline PR_STATUS lsmBytes(int32_t m, int32_t n, uint64_t* b) {
    return sizeof(T) == 4 ? PRM_EQUA_LSM_BufferSize_32f(m, n, b) : PRM_EQUA_LSM_BufferSize_64f(m, n, b);
}
template <class T>
inline PR_STATUS invBytes(int32_t n, uint64_t* b) {
    return sizeof(T) == 4 ? PRM_MATRIX_MatInv_BufferSize_32f(n, b) : PRM_MATRIX_MatInv_BufferSize_64f(n, b);
}
template <class T>
inline PR_STATUS svdBytesOf(int32_t m, int32_t n, uint64_t* b) {
    return sizeof(T) == 4 ? PRM_MATRIX_SVD_BufferSize_32f(m, n, b) : PRM_MATRIX_SVD_BufferSize_64f(m, n, b);
}
template <class T>
inline PR_STATUS rootsBytes(int32_t n, uint64_t* b) {
    return sizeof(T) == 4 ? PRM_EQUA_PolyRoots_BufferSize_32f(n, b) : PRM_EQUA_PolyRoots_BufferSize_64f(n, b);
}

// base + elements·e, with the -21 test of the out pointer done by the caller.
inline uint64_t maxBytes(uint64_t a, uint64_t b) { return a > b ? a : b; }

// Linear triangulation of one point from m views into the unit X (4).
template <class T, class C, class Pt>
PR_STATUS triangulate(const C* cams, const Pt* pts, int32_t m, T* x, void* buffer) {
    Un<T>* a = static_cast<Un<T>*>(buffer);
    for (int32_t k = 0; k < m; ++k) {
        const C* r = cams + 12 * k;
        const T px = pts[2 * k], py = pts[2 * k + 1];
        for (int j = 0; j < 4; ++j) {
            a[(2 * k) * 4 + j] = px * r[8 + j] - r[j];
            a[(2 * k + 1) * 4 + j] = py * r[8 + j] - r[4 + j];
        }
    }
    return lsmh<T>(a, 2 * m, 4, x, a + 8 * static_cast<int64_t>(m) + 20);
}

// Canonical camera pair of F: P = [I | 0], P' = [[e']x·F | e'] with e' the
// unit left null vector of F (last right singular vector of Fᵀ).
template <class T>
PR_STATUS camerasFromF(const T* f, T* p, T* p2, void* scratch) {
    T ft[9], w[3], v[9];
    matTrans<T>(un(f), 3, 3, un(ft));
    const PR_STATUS st = svd<T>(ft, 3, 3, w, v, scratch);
    if (st != PR_STS_OK) return st;
    const T e[3] = {v[2], v[5], v[8]};
    T ex[9], m[9];
    skew<T>(un(e), un(ex));
    matMul<T>(un(ex), un(f), 3, 3, 3, un(m));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p2[4 * r + c] = m[3 * r + c];
        p2[4 * r + 3] = e[r];
    }
    for (int i = 0; i < 12; ++i) p[i] = (i == 0 || i == 5 || i == 10) ? T(1) : T(0);
    return PR_STS_OK;
}

// Sparse Levenberg-Marquardt over a global block a (G) and one block b_i
// (BP) per pair with R residuals each. Model: eval(i, a, b_i, e, A, B)
// returns false for a pair that contributes nothing (w = 0); cost(a, b)
// returns the cost. Per-pair storage in the caller's buffer.
template <class T, int G, int BP, int R>
struct LmStore {
    Un<T>* vinv;  // n·BP·BP
    Un<T>* wt;    // n·BP·G
    Un<T>* eb;    // n·BP
    Un<T>* db;    // n·BP
    Un<T>* b;     // n·BP
    void* scratch;
};

template <class T, int G, int BP, int R, class Model>
PR_STATUS sparseLm(Model& model, int32_t n, T* a, const LmStore<T, G, BP, R>& s, T lambda) {
    T nu = 2;
    T eOld = model.cost(a, s.b);
    for (int iter = 0; iter < 10000; ++iter) {
        T u[G * G] = {}, ea[G] = {};
        for (int32_t i = 0; i < n; ++i) {
            Un<T>* vinv = s.vinv + static_cast<int64_t>(i) * BP * BP;
            Un<T>* wt = s.wt + static_cast<int64_t>(i) * BP * G;
            Un<T>* eb = s.eb + static_cast<int64_t>(i) * BP;
            T e[R], am[R * G], bm[R * BP];
            if (!model.eval(i, a, s.b + static_cast<int64_t>(i) * BP, e, am, bm)) {
                for (int k = 0; k < BP * BP; ++k) vinv[k] = T(0);
                for (int k = 0; k < BP * G; ++k) wt[k] = T(0);
                for (int k = 0; k < BP; ++k) eb[k] = T(0);
                continue;
            }
            T ata[G * G], v[BP * BP], vi[BP * BP], w[G * BP], y[G * BP], ywt[G * G], wtl[BP * G], ate[G], ebl[BP],
                yeb[G];
            matTransMul<T>(un(am), un(am), G, R, G, un(ata));
            matAdd<T>(un(u), un(ata), G, G, un(u));
            matTransMul<T>(un(bm), un(bm), BP, R, BP, un(v));
            for (int k = 0; k < BP; ++k) v[k * BP + k] += lambda;
            const PR_STATUS st = inverse<T>(v, BP, vi, s.scratch);
            if (st != PR_STS_OK) return st;
            for (int k = 0; k < BP * BP; ++k) vinv[k] = vi[k];
            matTransMul<T>(un(am), un(bm), G, R, BP, un(w));
            matTrans<T>(un(w), G, BP, un(wtl));
            for (int k = 0; k < BP * G; ++k) wt[k] = wtl[k];
            matMul<T>(un(w), un(vi), G, BP, BP, un(y));
            matTransMul<T>(un(am), un(e), G, R, 1, un(ate));
            matAdd<T>(un(ea), un(ate), G, 1, un(ea));
            matTransMul<T>(un(bm), un(e), BP, R, 1, un(ebl));
            for (int k = 0; k < BP; ++k) eb[k] = ebl[k];
            matMul<T>(un(y), un(wtl), G, BP, G, un(ywt));
            matSub<T>(un(u), un(ywt), G, G, un(u));
            matMul<T>(un(y), un(ebl), G, BP, 1, un(yeb));
            matSub<T>(un(ea), un(yeb), G, 1, un(ea));
        }
        for (int k = 0; k < G; ++k) u[k * G + k] += lambda;
        T da[G];
        const PR_STATUS st = lsm<T>(u, ea, G, G, da, s.scratch);
        if (st != PR_STS_OK) return st;
        for (int32_t i = 0; i < n; ++i) {
            const Un<T>* vinv = s.vinv + static_cast<int64_t>(i) * BP * BP;
            const Un<T>* wt = s.wt + static_cast<int64_t>(i) * BP * G;
            const Un<T>* eb = s.eb + static_cast<int64_t>(i) * BP;
            Un<T>* db = s.db + static_cast<int64_t>(i) * BP;
            Un<T>* b = s.b + static_cast<int64_t>(i) * BP;
            T r[BP], wda[BP], d[BP];
            matMul<T>(wt, un(da), BP, G, 1, un(wda));
            for (int k = 0; k < BP; ++k) r[k] = eb[k] - wda[k];
            matMul<T>(vinv, un(r), BP, BP, 1, un(d));
            for (int k = 0; k < BP; ++k) {
                db[k] = d[k];
                b[k] += d[k];
            }
        }
        for (int k = 0; k < G; ++k) a[k] += da[k];
        const T eNew = model.cost(a, s.b);
        if (eOld > eNew) {
            lambda /= T(2);
            nu = 2;
            eOld = eNew;
        } else {
            lambda *= nu;
            nu *= T(2);
            for (int k = 0; k < G; ++k) a[k] -= da[k];
            for (int64_t k = 0; k < static_cast<int64_t>(n) * BP; ++k) s.b[k] -= s.db[k];
        }
        if (eNew <= T(0.25) || !(T(1024) > nu)) break;
    }
    return PR_STS_OK;
}

}  // namespace qx::geometry

namespace qx::geometry {

// The 2n rows of an n-pair system as a 32-bit count; false when they do not
// fit (the size functions then report -22).
inline bool doubledRows(int32_t n, int32_t* rows) {
    const int64_t r = 2 * static_cast<int64_t>(n);
    if (r > INT32_MAX || r < INT32_MIN) return false;
    *rows = static_cast<int32_t>(r);
    return true;
}

// The element size of the estimators' buffers.
template <class T>
inline constexpr uint64_t kElem = sizeof(T);

// bytes = solver + elems·e + extra, refusing element counts outside 31 bits.
inline PR_STATUS estimatorBytes(uint64_t solver, SafeCount elems, uint64_t e, uint64_t extra, uint64_t* bytes) {
    uint64_t fixed = 0;
    if (!qx::common::addFits(solver, extra, &fixed)) return PR_STS_ERR_OVERFLOW;
    return reportBytes(elems, e, fixed, bytes);
}

}  // namespace qx::geometry

#endif  // QX_PRCV_FUNDAM_INTERNAL_H_
