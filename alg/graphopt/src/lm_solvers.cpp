// Levenberg-Marquardt loop shared by the four solver forms, their increments
// and buffer layouts, the size functions and the forward-difference Jacobian.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "prm_equa.h"
#include "prmt_lm.h"
#include "prmt_msp.h"
#include "qx_scratch.h"
#include "sparse_internal.h"

using namespace qx::graphopt;

namespace {

constexpr double kEps = 2.220446049250313e-16;

bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

void applyDefaults(PRMT_LM_PARAM* p, bool verboseToo) {
    if (!p->bUseDefaults) return;
    p->fStepStop = 1e-6;
    p->fCostStop = 1e-6;
    p->nMaxIter = 500;
    p->fMinLambda = 1e-6;
    p->fInitLambda = 0.01;
    p->fLambdaFactor = 10.0;
    if (verboseToo) p->bVerbose = 1;
}

void residualCost(const double* e, int32_t m, double* rmse, double* cost) {
    double s = 0.0;
    double c = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        s += e[i] * e[i];
        c += e[i] * 0.5 * e[i];
    }
    *rmse = sqrt(s / m);
    // Residuals near the square root of the largest double overflow the sum
    // of squares while half of it is still finite: take the root of that
    // half, so that a finite cost never reports an infinite RMSE.
    if (!isfinite(s) && isfinite(c)) *rmse = sqrt(c / m) * sqrt(2.0);
    // Residuals below about 1e-154 have squares that lose their bits in
    // subnormal numbers or vanish, and the mean of squares with them: where
    // it falls below the normal range the residuals are first brought to
    // unit scale by a power of two, which scales the RMSE exactly. The cost
    // compared between steps stays as it is.
    if (s / m < DBL_MIN) {
        double big = 0.0;
        for (int32_t i = 0; i < m; ++i) big = fmax(big, fabs(e[i]));
        if (big > 0.0) {
            int k = 0;
            frexp(big, &k);
            double t = 0.0;
            for (int32_t i = 0; i < m; ++i) {
                const double v = ldexp(e[i], -k);
                t += v * v;
            }
            *rmse = ldexp(sqrt(t / m), k);
        }
    }
    *cost = c;
}

bool allFinite(const double* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!isfinite(v[i])) return false;
    return true;
}

double norm2(const double* v, int32_t n) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    return sqrt(s);
}

void printRow(bool energy, int32_t k, double lambda, double c0, double c1, double d, double dxNorm) {
    if (energy)
        printf("iter |lambda     |energy_init|energy_post|d_energy   |dx_norm    \n");
    else
        printf("iter |lambda     |rmse_init  |rmse_post  |drmse      |dxnorm     \n");
    printf("%04d |%+6.3e |%+6.3e |%+6.3e |%+6.3e |%+6.3e\n", k, lambda, c0, c1, d, dxNorm);
}

// The loop common to the forms. Form supplies:
//   PR_STATUS cost(const double* state, double* report, double* cost)
//   PR_STATUS increment(const double* state, double lambda, double* dx)
// `energy` selects the sparse-Hessian table and reporting.
template <class Form>
PR_STATUS runLoop(Form& form, double* x, double* out, int32_t n, const PRMT_LM_PARAM* prm, double* work, double* dx,
                  double* trial, void* ctx, PRMT_LM_PLUS_FUNC plus, void* scratch, bool energy) {
    // A NaN threshold is no threshold: every test against it stops the loop,
    // which would end any run after its first iteration as if it had
    // converged. Such a record is refused before anything is written.
    if (isnan(prm->fStepStop) || isnan(prm->fCostStop)) return PR_STS_ERR_VALUE;
    memcpy(work, x, 8 * static_cast<size_t>(n));
    double lambda = prm->fInitLambda;
    int32_t k = 0;
    bool startFinite = true, accepted = false;
    for (;;) {
        double rep0 = 0.0, cost0 = 0.0;
        PR_STATUS st = form.cost(work, &rep0, &cost0);
        if (st != 0) return st;
        // A start value that is not finite, even one that no residual reads,
        // passes through a plus that adds or composes into every trial state,
        // and no such trial is ever taken: without an accepted step the start
        // would come back as the result.
        if (k == 0) startFinite = isfinite(cost0) && allFinite(work, n);
        // A damping below zero (or NaN: an initial lambda of that kind, or a
        // negative or NaN factor after a rejection) makes the damped system
        // indefinite: its steps lead away from the minimum, every one is
        // rejected and the damping grows away from zero, so the loop would
        // end at its start with status 0. The call fails instead.
        if (!(lambda >= 0.0)) return PR_STS_ERR_VALUE;
        st = form.increment(work, lambda, dx);
        if (st != 0) return st;
        const double dxNorm = norm2(dx, n);
        memcpy(trial, work, 8 * static_cast<size_t>(n));
        st = plus(trial, dx, n, ctx, scratch);
        if (st != 0) return st;
        double rep1 = 0.0, cost1 = 0.0;
        st = form.cost(trial, &rep1, &cost1);
        if (st != 0) return st;
        const double delta = cost1 - cost0;
        if (prm->bVerbose == 1) {
            if (energy)
                printRow(true, k, lambda, cost0, cost1, delta, dxNorm);
            else
                printRow(false, k, lambda, rep0, rep1, rep1 - rep0, dxNorm);
        }
        // A trial state or cost that is not finite (a plus step or an
        // increment gone NaN, an energy of minus infinity) is never taken.
        if (delta < kEps && isfinite(cost1) && allFinite(trial, n)) {
            lambda = std::max(prm->fMinLambda, lambda / prm->fLambdaFactor);
            memcpy(work, trial, 8 * static_cast<size_t>(n));
            *out = energy ? cost1 : rep1;
            accepted = true;
        } else {
            lambda = lambda * prm->fLambdaFactor;
        }
        ++k;
        if (k >= prm->nMaxIter) break;
        // A trial whose cost is NaN (a step that left the domain of the
        // residuals or the energy) was rejected above like one whose cost
        // is infinite; its change of cost is NaN, not small, and must not
        // end the loop as converged: the next iteration tries a shorter
        // step with the damping raised. From a cost that is not finite the
        // change is NaN whatever the trial, and the loop stops as before.
        const bool nanTrial = isnan(cost1) && isfinite(cost0);
        if (!nanTrial && !(fabs(delta) > prm->fCostStop)) break;
        if (!(dxNorm > prm->fStepStop)) break;
    }
    // A start without a finite cost and no step that reached one: the run
    // found nothing, which is a failure, not a result (x and out unchanged).
    if (!startFinite && !accepted) return PR_STS_ERR_VALUE;
    memcpy(x, work, 8 * static_cast<size_t>(n));
    return 0;
}

// Residual-based cost: RMSE reported, sum of 0.5 e^2 compared.
struct ResidualCost {
    PRMT_LM_RES_FUNC residual;
    double* e;
    int32_t n, m;
    void* ctx;
    void* scratch;
    PR_STATUS cost(const double* s, double* rmse, double* c) {
        PR_STATUS st = residual(s, e, n, m, ctx, scratch);
        if (st != 0) return st;
        residualCost(e, m, rmse, c);
        return 0;
    }
};

PR_STATUS sizeCallbacks(void* ctx, PRMT_LM_SIZE_FUNC a, PRMT_LM_SIZE_FUNC b, PRMT_LM_SIZE_FUNC c, uint64_t* largest) {
    uint64_t s[3] = {0, 0, 0};
    PRMT_LM_SIZE_FUNC f[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        PR_STATUS st = f[i](ctx, &s[i]);
        if (st != 0) return st;
    }
    *largest = std::max({s[0], s[1], s[2]});
    return 0;
}

// A size summed term by term: every product and sum is checked before it is
// formed, and the callbacks' scratch is rounded up to 128 bytes.
class SizeSum {
public:
    void add(uint64_t v) { ok_ = ok_ && qx::common::addFits(total_, v, &total_); }
    void addProduct(uint64_t a, uint64_t b) {
        uint64_t p = 0;
        ok_ = ok_ && qx::common::mulFits(a, b, &p);
        add(p);
    }
    void addRounded(uint64_t v) {
        qx::common::ScratchCarver block;
        block.takeBytes(v);
        ok_ = ok_ && !block.overflow();
        add(block.bytes());
    }
    // The total into *size, or PR_STS_ERR_OVERFLOW when it does not fit 64 bits.
    PR_STATUS result(uint64_t* size) const {
        if (!ok_) return PR_STS_ERR_OVERFLOW;
        *size = total_;
        return 0;
    }

private:
    uint64_t total_ = 0;
    bool ok_ = true;
};

uint64_t cholBytes(int32_t n, int32_t nz) {
    uint64_t s = 0;
    PRM_Cholseky_BufferSize_64f(n, n, nz, &s);
    return s;
}

}  // namespace

extern "C" {

PR_STATUS PRMT_LM_BufferSize_f64(int32_t n, int32_t m, int32_t nzJ, int32_t nzH, void* ctx, PRMT_LM_SIZE_FUNC resSize,
                                 PRMT_LM_SIZE_FUNC jacSize, PRMT_LM_SIZE_FUNC plusSize, uint64_t* size) {
    if (n < 1 || m < 1 || nzJ < 1 || nzH < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!ctx || !resSize || !jacSize || !plusSize || !size) return PR_STS_ERR_NULL;
    const uint64_t un = static_cast<uint64_t>(n), um = static_cast<uint64_t>(m);
    // Vectors: 4 n + 3 m doubles.
    SizeSum total;
    total.addProduct(8, 4 * un);
    total.addProduct(8, 3 * um);
    total.add(PRMT_MSP_BufSize_f64(m, n, nzJ));
    total.add(PRMT_MSP_BufSize_f64(n, m, nzJ));
    total.add(PRMT_MSP_BufSize_f64(n, n, nzH));
    total.add(PRMT_MSP_BufSize_f64(n, n, n));
    total.add(PRMT_MSP_BufSize_f64(m, 1, m));
    total.add(PRMT_MSP_BufSize_f64(n, n, nzH));
    total.add(PRMT_MSP_BufSize_f64(n, 1, n));
    uint64_t scratch = 0;
    PR_STATUS st = sizeCallbacks(ctx, resSize, jacSize, plusSize, &scratch);
    if (st != 0) return st;
    uint64_t mulPart = 0, mulJtJ = 0, mulG = 0, add = 0;
    PRMT_MSP_Mul_bufsize_f64(m, n, m, nzJ, nzJ, nzH, &mulPart);  // the stated term
    PRMT_MSP_Mul_bufsize_f64(n, m, n, nzJ, nzJ, nzH, &mulJtJ);   // J^T J as placed
    PRMT_MSP_Mul_bufsize_f64(n, m, 1, nzJ, m, n, &mulG);         // J^T e
    PRMT_MSP_Add_bufsize_f64(n, n, nzH, n, &add);
    scratch = std::max({scratch, cholBytes(n, nzH), mulPart, mulJtJ, mulG, add});
    total.addRounded(scratch);
    return total.result(size);
}

PR_STATUS PRMT_LM_HBLK_BufferSize_f64(int32_t n, int32_t m, int32_t nzJ, int32_t nzH, void* ctx,
                                      PRMT_LM_SIZE_FUNC resSize, PRMT_LM_SIZE_FUNC hesSize, PRMT_LM_SIZE_FUNC plusSize,
                                      uint64_t* size) {
    if (n < 1 || m < 1 || nzJ < 1 || nzH < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!ctx || !resSize || !hesSize || !plusSize || !size) return PR_STS_ERR_NULL;
    const uint64_t un = static_cast<uint64_t>(n), um = static_cast<uint64_t>(m);
    // Dense n x n block and 4 n + 2 m doubles.
    SizeSum total;
    total.addProduct(8 * un, un);
    total.addProduct(8, 4 * un);
    total.addProduct(8, 2 * um);
    uint64_t scratch = 0;
    PR_STATUS st = sizeCallbacks(ctx, resSize, hesSize, plusSize, &scratch);
    if (st != 0) return st;
    uint64_t lsm = 0;
    st = PRM_EQUA_LSM_BufferSize_64f(n, n, &lsm);
    if (st != 0) return st;
    total.addRounded(std::max(scratch, lsm));
    return total.result(size);
}

PR_STATUS PRMT_LM_CG_BufferSize_f64(int32_t n, int32_t m, int32_t nzJ, void* ctx, PRMT_LM_SIZE_FUNC resSize,
                                    PRMT_LM_SIZE_FUNC jacSize, PRMT_LM_SIZE_FUNC plusSize, uint64_t* size) {
    if (n < 1 || m < 1 || nzJ < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!ctx || !resSize || !jacSize || !plusSize || !size) return PR_STS_ERR_NULL;
    const uint64_t un = static_cast<uint64_t>(n), um = static_cast<uint64_t>(m);
    SizeSum total;
    total.addProduct(8, 4 * un);
    total.addProduct(8, 2 * um);
    total.add(std::max(PRMT_MSP_BufSize_f64(n, m, nzJ), PRMT_MSP_BufSize_f64(m, n, nzJ)));
    uint64_t scratch = 0;
    PR_STATUS st = sizeCallbacks(ctx, resSize, jacSize, plusSize, &scratch);
    if (st != 0) return st;
    uint64_t cg = 0;
    PRMT_MSP_SolveLinCG_LM_Bufsize_f64(n, m, &cg);
    total.addRounded(std::max(scratch, cg));
    return total.result(size);
}

PR_STATUS PRMT_LM_HMSP_BufferSize_f64(int32_t n, int32_t nzH, void* ctx, PRMT_LM_SIZE_FUNC energySize,
                                      PRMT_LM_SIZE_FUNC hesSize, PRMT_LM_SIZE_FUNC plusSize, uint64_t* size) {
    if (n < 1 || nzH < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!ctx || !energySize || !hesSize || !plusSize || !size) return PR_STS_ERR_NULL;
    SizeSum total;
    total.addProduct(8 * 4, static_cast<uint64_t>(n));
    total.add(PRMT_MSP_BufSize_f64(n, n, nzH));
    uint64_t scratch = 0;
    PR_STATUS st = sizeCallbacks(ctx, energySize, hesSize, plusSize, &scratch);
    if (st != 0) return st;
    // The solve compresses the triplet H inside the size of
    // PRM_Cholseky_BufferSize_64f(n, n, nzH), so that figure covers the copy.
    total.addRounded(std::max(scratch, cholBytes(n, nzH)));
    return total.result(size);
}

PR_STATUS PRMT_JacNum_BufferSize_f64(int32_t n, int32_t m, void* ctx, PRMT_LM_SIZE_FUNC resSize,
                                     PRMT_LM_SIZE_FUNC plusSize, uint64_t* size) {
    if (!resSize || !plusSize || !size) return PR_STS_ERR_NULL;
    uint64_t a = 0, b = 0;
    PR_STATUS st = resSize(ctx, &a);
    if (st == 0) st = plusSize(ctx, &b);
    if (st != 0) return st;
    SizeSum total;
    total.addProduct(16, static_cast<uint64_t>(std::max(n, 0)));
    total.addProduct(16, static_cast<uint64_t>(std::max(m, 0)));
    total.add(std::max(a, b));
    return total.result(size);
}

/* ------------------------------------------------------------------------- */

PR_STATUS PRMT_LM_Process_f64(double* x, double* out, int32_t n, int32_t m, int32_t nzJ, int32_t nzH, void* ctx,
                              PRMT_LM_RES_FUNC residual, PRMT_LM_JAC_FUNC jacobian, PRMT_LM_PLUS_FUNC plus,
                              PRMT_LM_PARAM* param, void* buffer) {
    if (!x || !out || !ctx || !residual || !jacobian || !plus || !param || !buffer) return PR_STS_ERR_NULL;
    if (n < 1 || m < 1 || nzJ < 1 || nzH < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!aligned8(buffer)) return PR_STS_ERR_NULL;
    applyDefaults(param, false);
    auto* d = static_cast<double*>(buffer);
    double* work = d;
    double* dx = work + n;
    double* e = dx + 2 * n;     // n reserved
    double* trial = e + 2 * m;  // m reserved
    auto* p = reinterpret_cast<uint8_t*>(trial + n);
    uint64_t s = 0;
    PRMT_MSP_F64* J = PRMT_MSP_AllocBuf_f64(m, n, nzJ, p, &s);
    p += s;
    PRMT_MSP_F64* Jt = PRMT_MSP_AllocBuf_f64(n, m, nzJ, p, &s);
    p += s;
    PRMT_MSP_F64* JtJ = PRMT_MSP_AllocBuf_f64(n, n, nzH, p, &s);
    p += s;
    PRMT_MSP_F64* lamI = PRMT_MSP_AllocBuf_f64(n, n, n, p, &s);
    p += s;
    PRMT_MSP_F64* eRec = PRMT_MSP_AllocBuf_f64(m, 1, m, p, &s);
    p += s;
    PRMT_MSP_F64* H = PRMT_MSP_AllocBuf_f64(n, n, nzH, p, &s);
    p += s;
    PRMT_MSP_F64* g = PRMT_MSP_AllocBuf_f64(n, 1, n, p, &s);
    p += s;
    void* scratch = p;
    struct Sparse : ResidualCost {
        PRMT_LM_JAC_FUNC jacobian;
        PRMT_MSP_F64 *J, *Jt, *JtJ, *lamI, *eRec, *H, *g;
        PR_STATUS increment(const double* s, double lambda, double* dx) {
            PR_STATUS st = PRMT_MSP_SetZero_tpl_f64(J, m, n);
            if (st == 0) st = jacobian(s, J, n, m, ctx, scratch);
            if (st != 0) return st;
            memset(dx, 0, 8 * static_cast<size_t>(n));
            st = PRMT_MSP_SetDiag_tpl_f64(lamI, n, lambda);
            if (st == 0) st = PRMT_MSP_SetZero_tpl_f64(Jt, n, m);
            if (st == 0) st = PRMT_MSP_Trans_f64(J, Jt);
            if (st == 0) st = PRMT_MSP_Mul_f64(Jt, J, JtJ, scratch);
            if (st == 0) st = PRMT_MSP_Add_f64(JtJ, lamI, H, scratch, 1.0, 1.0);
            if (st == 0) st = PRMT_MSP_MatToTpl_f64(e, m, 1, eRec);
            if (st == 0) st = PRMT_MSP_Mul_f64(Jt, eRec, g, scratch);
            if (st == 0) st = PRMT_MSP_Scalar_f64(g, g, -1.0);
            if (st == 0) st = PRMT_MSP_MspToMat_f64(g, dx, n, 1);
            if (st == 0) st = PRM_Cholesky_Process_64f(H, dx, scratch);
            return st;
        }
    } form;
    form.residual = residual;
    form.e = e;
    form.n = n;
    form.m = m;
    form.ctx = ctx;
    form.scratch = scratch;
    form.jacobian = jacobian;
    form.J = J;
    form.Jt = Jt;
    form.JtJ = JtJ;
    form.lamI = lamI;
    form.eRec = eRec;
    form.H = H;
    form.g = g;
    return runLoop(form, x, out, n, param, work, dx, trial, ctx, plus, scratch, false);
}

PR_STATUS PRMT_LM_HBLK_Process_f64(double* x, double* out, int32_t n, int32_t m, void* ctx, PRMT_LM_RES_FUNC residual,
                                   PRMT_LM_HBLK_FUNC hessian, PRMT_LM_PLUS_FUNC plus, PRMT_LM_PARAM* param,
                                   void* buffer) {
    if (!x || !out || !ctx || !residual || !hessian || !plus || !param || !buffer) return PR_STS_ERR_NULL;
    if (n < 1 || m < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!aligned8(buffer)) return PR_STS_ERR_NULL;
    applyDefaults(param, false);
    auto* d = static_cast<double*>(buffer);
    double* work = d;
    double* dx = work + n;
    double* g = dx + n;
    double* e = g + n;
    double* trial = e + m;
    double* H = trial + n + m;  // m reserved
    void* scratch = H + static_cast<size_t>(n) * n;
    struct Dense : ResidualCost {
        PRMT_LM_HBLK_FUNC hessian;
        double *g, *H;
        PR_STATUS increment(const double* s, double lambda, double* dx) {
            memset(g, 0, 8 * static_cast<size_t>(n));
            memset(H, 0, 8 * static_cast<size_t>(n) * n);
            PR_STATUS st = hessian(s, e, H, g, n, ctx, scratch);
            if (st != 0) return st;
            for (int32_t i = 0; i < n; ++i) H[static_cast<size_t>(i) * n + i] += lambda;
            return PRM_EQUA_LSM_Process_64f(H, g, n, n, dx, scratch);
        }
    } form;
    form.residual = residual;
    form.e = e;
    form.n = n;
    form.m = m;
    form.ctx = ctx;
    form.scratch = scratch;
    form.hessian = hessian;
    form.g = g;
    form.H = H;
    return runLoop(form, x, out, n, param, work, dx, trial, ctx, plus, scratch, false);
}

PR_STATUS PRMT_LM_CG_Process_f64(double* x, double* out, int32_t n, int32_t m, int32_t nzJ, void* ctx,
                                 PRMT_LM_RES_FUNC residual, PRMT_LM_JAC_FUNC jacobian, PRMT_LM_PLUS_FUNC plus,
                                 PRMT_LM_PARAM* param, void* buffer) {
    if (!x || !out || !ctx || !residual || !jacobian || !plus || !param || !buffer) return PR_STS_ERR_NULL;
    if (n < 1 || m < 1 || nzJ < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!aligned8(buffer)) return PR_STS_ERR_NULL;
    applyDefaults(param, true);
    auto* d = static_cast<double*>(buffer);
    double* work = d;
    double* dx = work + n;
    double* trial = dx + n;
    double* e = trial + n;
    auto* p = reinterpret_cast<uint8_t*>(e + 2 * m + n);  // m and n reserved
    uint64_t s = 0;
    PRMT_MSP_F64* J = PRMT_MSP_AllocBuf_f64(m, n, nzJ, p, &s);
    void* scratch = p + std::max(s, PRMT_MSP_BufSize_f64(n, m, nzJ));
    struct Cg : ResidualCost {
        PRMT_LM_JAC_FUNC jacobian;
        PRMT_MSP_F64* J;
        PR_STATUS increment(const double* s, double lambda, double* dx) {
            PR_STATUS st = PRMT_MSP_SetZero_tpl_f64(J, m, n);
            if (st == 0) st = jacobian(s, J, n, m, ctx, scratch);
            if (st != 0) return st;
            memset(dx, 0, 8 * static_cast<size_t>(n));
            // A failed solve (a damping that is not a finite number, a
            // curvature that overflows) leaves dx at zero; taken as a step,
            // that zero step changes no cost and the loop would stop as
            // converged where it never moved. It fails the call, as a
            // failed solve does in the other forms.
            return PRMT_MSP_SolveLinCG_LM_Process_f64(J, e, dx, scratch, lambda);
        }
    } form;
    form.residual = residual;
    form.e = e;
    form.n = n;
    form.m = m;
    form.ctx = ctx;
    form.scratch = scratch;
    form.jacobian = jacobian;
    form.J = J;
    return runLoop(form, x, out, n, param, work, dx, trial, ctx, plus, scratch, false);
}

PR_STATUS PRMT_LM_HMSP_Process_f64(double* x, double* out, int32_t n, int32_t nzH, void* ctx,
                                   PRMT_LM_ENERGY_FUNC energy, PRMT_LM_HMSP_FUNC hessian, PRMT_LM_PLUS_FUNC plus,
                                   PRMT_LM_PARAM* param, void* buffer) {
    if (!x || !out || !ctx || !energy || !hessian || !plus || !param || !buffer) return PR_STS_ERR_NULL;
    if (n < 1 || nzH < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!aligned8(buffer)) return PR_STS_ERR_NULL;
    applyDefaults(param, false);
    auto* d = static_cast<double*>(buffer);
    double* work = d;
    double* dx = work + n;
    double* trial = dx + n;
    auto* p = reinterpret_cast<uint8_t*>(trial + n);
    uint64_t s = 0;
    PRMT_MSP_F64* H = PRMT_MSP_AllocBuf_f64(n, n, nzH, p, &s);
    double* g = reinterpret_cast<double*>(p + s);
    void* scratch = g + n;
    struct Hmsp {
        PRMT_LM_ENERGY_FUNC energy;
        PRMT_LM_HMSP_FUNC hessian;
        PRMT_MSP_F64* H;
        double* g;
        int32_t n;
        void* ctx;
        void* scratch;
        PR_STATUS cost(const double* s, double* report, double* c) {
            PR_STATUS st = energy(s, c, n, ctx, scratch);
            *report = *c;
            return st;
        }
        PR_STATUS increment(const double* s, double lambda, double* dx) {
            memset(g, 0, 8 * static_cast<size_t>(n));
            PR_STATUS st = PRMT_MSP_SetZero_tpl_f64(H, n, n);
            if (st != 0) return st;
            memset(g, 0, 8 * static_cast<size_t>(n));
            st = hessian(s, H, g, n, ctx, scratch, lambda);
            if (st != 0) return st;
            memcpy(dx, g, 8 * static_cast<size_t>(n));
            return PRM_Cholesky_Process_64f(H, dx, scratch);
        }
    } form{energy, hessian, H, g, n, ctx, scratch};
    return runLoop(form, x, out, n, param, work, dx, trial, ctx, plus, scratch, true);
}

PR_STATUS PRMT_JacNum_Process_f64(const double* x, int32_t n, int32_t m, void* ctx, PRMT_LM_RES_FUNC residual,
                                  PRMT_LM_PLUS_FUNC plus, PRMT_MSP_F64* J, void* buffer) {
    if (!x || !ctx || !buffer || !residual || !plus || !J) return PR_STS_ERR_NULL;
    if (n < 1 || m < 1) return PRMT_LM_STS_ERR_COUNT;
    if (!aligned8(buffer)) return PR_STS_ERR_NULL;
    auto* d = static_cast<double*>(buffer);
    double* copy = d;
    double* e0 = copy + n;
    double* e1 = e0 + m;
    double* unit = e1 + m;
    void* scratch = unit + n;
    PR_STATUS st = PRMT_MSP_SetZero_tpl_f64(J, m, n);
    if (st != 0) return st;
    st = residual(x, e0, n, m, ctx, scratch);
    if (st != 0) return st;
    for (int32_t j = 0; j < n; ++j) {
        memset(unit, 0, 8 * static_cast<size_t>(n));
        unit[j] = 1e-6;
        memcpy(copy, x, 8 * static_cast<size_t>(n));
        plus(copy, unit, n, ctx, scratch);
        st = residual(copy, e1, n, m, ctx, scratch);
        if (st != 0) return st;
        for (int32_t i = 0; i < m; ++i) {
            const double diff = e1[i] - e0[i];
            if (diff != 0.0) {
                st = PRMT_MSP_AddEle_tpl_f64(J, i, j, diff / 1e-6);
                if (st != 0) return st;
            }
        }
    }
    return 0;
}

}  // extern "C"
