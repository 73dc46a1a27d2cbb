// Conjugate-gradient solvers over sparse records: A x = b for a square A, and
// the damped normal equations (J^T J + lambda I) x = -J^T r without forming
// J^T J. At most n iterations, no tolerance: the iterations end when the
// residual is exactly 0. A curvature p^T A p of 0 or not finite stops the
// iterations instead of filling x with infinities: with -1 for a singular or
// indefinite system, with success when the residual had already fallen to the
// rounding level of the first one (the curvature then underflows after
// convergence). The curvature is taken as p . (A p) from the product that the
// iteration needs anyway, one pass over the matrix per iteration. The square
// solver's result must also leave a residual at the rounding scale (see
// solves()).
//
// Both solutions are linear in the right-hand side. A right-hand side far
// above or below unit scale squares past the range of a double in the first
// residual norm: the plain iterations then fail (an infinite norm) or stop at
// once or early with the rounding of subnormal numbers (a norm of 0 or near
// it). Such a system is solved again with its right-hand side scaled by a
// power of two into [0.5, 1), and the solution scaled back; the scaling is
// exact, so a solve that needed it gives what the plain one gives wherever
// that one stays in range, and a system the plain iterations solve keeps its
// result.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "prmt_msp.h"
#include "sparse_internal.h"

using namespace qx::graphopt;

namespace {

double dot(const double* a, const double* b, int32_t n) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// d = a·x + b·y element by element (d may be x or y).
void addLin(const double* x, const double* y, int32_t n, double* d, double a, double b) {
    for (int32_t i = 0; i < n; ++i) d[i] = a * x[i] + b * y[i];
}

bool allFinite(const double* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!isfinite(v[i])) return false;
    return true;
}

bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

constexpr double kEps = 2.220446049250313e-16;

// The smallest first residual norm squared that the damped iterations take
// as they come: the iterations drive the norm down to the rounding level of
// the first one, eps^2 times it, which must stay a normal number.
constexpr double kLowestRho0 = DBL_MIN / (kEps * kEps);

// The power of two e with the largest |v[i]| in [2^(e-1), 2^e): v scaled by
// 2^-e has its largest element in [0.5, 1). 0 for a vector of zeros; false
// for one holding a value that is not finite.
bool scaleExponent(const double* v, int32_t n, int* e) {
    double big = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (!isfinite(v[i])) return false;
        big = fmax(big, fabs(v[i]));
    }
    *e = 0;
    if (big > 0.0) frexp(big, e);
    return true;
}

// x = xs scaled by 2^e into the caller's vector; -1 (x not written) when a
// value leaves the range of a double.
PR_STATUS scaledBack(const double* xs, int32_t n, int e, double* x) {
    for (int32_t i = 0; i < n; ++i)
        if (!isfinite(ldexp(xs[i], e))) return PR_STS_ERR_FAIL;
    for (int32_t i = 0; i < n; ++i) x[i] = ldexp(xs[i], e);
    return 0;
}

// After a zero or non-finite curvature: 0 when the residual norm squared had
// fallen to the rounding level of the first one, else -1. A first residual
// whose squared norm overflowed gives no such level (every rho passes
// rho <= inf): that is a failure, not a converged x.
PR_STATUS curvatureStop(double rho, double rho0) {
    return isfinite(rho0) && rho <= kEps * kEps * rho0 ? 0 : PR_STS_ERR_FAIL;
}

// Whether x solves A x = b: the residual b - A x against the rounding scale
// of the product, max |b - A x| <= 1e-6 (max (|A| |x|) + max |b|). On a
// matrix that is not positive definite a curvature p^T A p close to 0 (but
// not 0) sends x far off while the iterations go on; such an x fails this
// test by orders of magnitude, a solution passes it with room to spare.
// w and q hold n values each; b is taken scaled by 2^-eb.
bool solves(const PRMT_MSP_F64* a, const double* b, int eb, const double* x, double* w, double* q) {
    const int32_t n = a->nCols;
    mulVec(a, x, w);
    memset(q, 0, 8 * static_cast<size_t>(n));
    const UI32* ai = rowArr(a);
    const UI32* ap = colArr(a);
    const UF64* ax = valArr(a);
    if (isCompressed(a)) {
        for (int32_t j = 0; j < n; ++j)
            for (int32_t p = ap[j]; p < ap[j + 1]; ++p) q[ai[p]] += fabs(ax[p] * x[j]);
    } else {
        for (int32_t k = 0; k < a->nCount; ++k) q[ai[k]] += fabs(ax[k] * x[ap[k]]);
    }
    double rn = 0.0, qn = 0.0, bn = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double bi = ldexp(b[i], -eb);
        rn = fmax(rn, fabs(bi - w[i]));
        qn = fmax(qn, q[i]);
        bn = fmax(bn, fabs(bi));
    }
    return rn <= 1e-6 * (qn + bn);
}

// The square iterations on A xs = b scaled by 2^-eb, in the buffer's four
// vectors (xs first). 0 with xs the solution of the scaled system, or -1.
PR_STATUS solveSquare(const PRMT_MSP_F64* A, const double* b, int eb, double* xs) {
    const int32_t n = A->nCols;
    double* r = xs + n;
    double* w = r + n;
    double* p = w + n;
    memset(xs, 0, 8 * static_cast<size_t>(n));
    mulVec(A, xs, w);
    for (int32_t i = 0; i < n; ++i) r[i] = w[i] - ldexp(b[i], -eb);
    for (int32_t i = 0; i < n; ++i) p[i] = r[i] * -1.0;
    // rho of the next iteration is rho1 of this one (r takes w's values), so
    // it is not summed again; r and w trade places instead of being copied.
    double rho = dot(r, r, n);
    const double rho0 = rho;
    for (int32_t it = 0; it < n; ++it) {
        if (rho == 0.0) break;
        mulVec(A, p, w);
        const double pi = dot(p, w, n);
        if (pi == 0.0 || !isfinite(pi)) {
            if (curvatureStop(rho, rho0) != 0) return PR_STS_ERR_FAIL;
            break;
        }
        const double alpha = rho / pi;
        addLin(xs, p, n, xs, 1.0, alpha);
        addLin(r, w, n, w, 1.0, alpha);
        const double rho1 = dot(w, w, n);
        const double beta = rho1 / rho;
        addLin(w, p, n, p, -1.0, beta);
        std::swap(r, w);
        rho = rho1;
        if (it % 100 == 0) printf("iter = %d\n", it);
    }
    if (!allFinite(xs, n)) return PR_STS_ERR_FAIL;
    if (!solves(A, b, eb, xs, r, p)) return PR_STS_ERR_FAIL;
    return 0;
}

// The damped iterations on (J^T J + lambda I) xs = g, g already formed in
// the buffer's slots behind p; *rho0 receives the first residual norm
// squared. 0 with xs the solution, or -1.
PR_STATUS solveDamped(const PRMT_MSP_F64* J, double lambda, double* xs, double* rho0Out) {
    const int32_t n = J->nCols;
    const int32_t m = J->nRows;
    double* r = xs + n;
    double* r1 = r + n;
    double* p = r1 + n;
    double* g = p + n;  // n entries in max(m, n) slots
    double* jv = g + (m > n ? m : n);
    double* jtjv = jv + m;
    double* av = jtjv + n;
    memset(xs, 0, 8 * static_cast<size_t>(n));
    mulVec(J, xs, jv);
    transMulVec(J, jv, jtjv);
    addLin(jtjv, xs, n, av, 1.0, lambda);
    for (int32_t i = 0; i < n; ++i) r[i] = av[i] - g[i];
    for (int32_t i = 0; i < n; ++i) p[i] = r[i] * -1.0;
    double rho = dot(r, r, n);
    const double rho0 = rho;
    *rho0Out = rho0;
    for (int32_t it = 0; it < n; ++it) {
        if (rho == 0.0) break;
        mulVec(J, p, jv);
        transMulVec(J, jv, jtjv);
        addLin(jtjv, p, n, av, 1.0, lambda);
        const double pi = dot(p, av, n);
        if (pi == 0.0 || !isfinite(pi)) {
            if (curvatureStop(rho, rho0) != 0) return PR_STS_ERR_FAIL;
            break;
        }
        const double alpha = rho / pi;
        addLin(xs, p, n, xs, 1.0, alpha);
        addLin(r, av, n, r1, 1.0, alpha);
        const double rho1 = dot(r1, r1, n);
        const double beta = rho1 / rho;
        addLin(r1, p, n, p, -1.0, beta);
        std::swap(r, r1);
        rho = rho1;
        if (it % 100 == 0) printf("DEBUG INFO PRMT_MSP_SolveLinCG_LM_Process_f64: iter = %d\r", it);
    }
    if (!allFinite(xs, n)) return PR_STS_ERR_FAIL;
    return 0;
}

}  // namespace

extern "C" {

PR_STATUS PRMT_MSP_SolveLinCG_Process_f64(const PRMT_MSP_F64* A, const double* b, double* x, void* buffer) {
    if (!A || !b || !x || !buffer) return PR_STS_ERR_NULL;
    if (!aligned8(buffer) || !validRecord(A) || !A->pVal) return PR_STS_ERR_NULL;
    const int32_t n = A->nCols;
    if (A->nRows != n) return PR_STS_ERR_VALUE;
    auto* xs = static_cast<double*>(buffer);
    PR_STATUS st = solveSquare(A, b, 0, xs);
    if (st == 0) {
        memcpy(x, xs, 8 * static_cast<size_t>(n));
        return 0;
    }
    // A success is checked against b; a failure may come from b's scale.
    int eb = 0;
    if (!scaleExponent(b, n, &eb) || eb == 0) return st;
    st = solveSquare(A, b, eb, xs);
    if (st != 0) return st;
    return scaledBack(xs, n, eb, x);
}

PR_STATUS PRMT_MSP_SolveLinCG_LM_Process_f64(const PRMT_MSP_F64* J, const double* res, double* x, void* buffer,
                                             double lambda) {
    if (!J || !res || !x || !buffer) return PR_STS_ERR_NULL;
    if (!aligned8(buffer) || !validRecord(J) || !J->pVal) return PR_STS_ERR_NULL;
    const int32_t n = J->nCols;
    const int32_t m = J->nRows;
    auto* xs = static_cast<double*>(buffer);
    double* g = xs + 4 * static_cast<size_t>(n);
    double* jv = g + (m > n ? m : n);
    transMulVec(J, res, g);
    for (int32_t i = 0; i < n; ++i) g[i] = g[i] * -1.0;
    double rho0 = 0.0;
    PR_STATUS st = solveDamped(J, lambda, xs, &rho0);
    if (st == 0 && rho0 >= kLowestRho0 && rho0 <= DBL_MAX) {
        memcpy(x, xs, 8 * static_cast<size_t>(n));
        return 0;
    }
    // Out of range, or too close to its lower end: r is brought to unit
    // scale (so that J^T r cannot overflow where J does not), then J^T r.
    int er = 0, eg = 0;
    if (!scaleExponent(res, m, &er)) return st;
    for (int32_t i = 0; i < m; ++i) jv[i] = ldexp(res[i], -er);
    transMulVec(J, jv, g);
    for (int32_t i = 0; i < n; ++i) g[i] = g[i] * -1.0;
    if (!scaleExponent(g, n, &eg)) return st;
    for (int32_t i = 0; i < n; ++i) g[i] = ldexp(g[i], -eg);
    st = solveDamped(J, lambda, xs, &rho0);
    if (st != 0) return st;
    return scaledBack(xs, n, er + eg, x);
}

}  // extern "C"
