// Hostile callers, tenth round: trial steps that leave the domain of the
// residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prmt_lm.h"
#include "prmt_msp.h"

namespace {

// One unknown, one residual e(x) = sqrt(x) - 1: the minimum is x = 1 (cost
// 0), and e is NaN for x < 0. From x = 100 with little damping the
// Gauss-Newton step (-e / e' = -180) lands far below 0.
double residualAt(double x) { return std::sqrt(x) - 1.0; }
double slopeAt(double x) { return 0.5 / std::sqrt(x); }

PR_STATUS noScratch(void*, uint64_t* size) {
    *size = 0;
    return 0;
}

PR_STATUS sqrtResidual(const double* x, double* e, int32_t, int32_t, void*, void*) {
    e[0] = residualAt(x[0]);
    return 0;
}

PR_STATUS sqrtJacobian(const double* x, PRMT_MSP_F64* J, int32_t, int32_t, void*, void*) {
    return PRMT_MSP_AddEle_tpl_f64(J, 0, 0, slopeAt(x[0]));
}

PR_STATUS sqrtHessianDense(const double* x, const double* e, double* H, double* g, int32_t, void*, void*) {
    const double j = slopeAt(x[0]);
    H[0] += j * j;
    g[0] -= j * e[0];
    return 0;
}

PR_STATUS sqrtHessianSparse(const double* x, PRMT_MSP_F64* H, double* g, int32_t, void*, void*, double lambda) {
    const double j = slopeAt(x[0]);
    g[0] = -j * residualAt(x[0]);
    return PRMT_MSP_AddEle_tpl_f64(H, 0, 0, j * j + lambda);
}

PR_STATUS sqrtEnergy(const double* x, double* energy, int32_t, void*, void*) {
    const double e = residualAt(x[0]);
    *energy = e * 0.5 * e;
    return 0;
}

PR_STATUS additive(double* x, const double* dx, int32_t n, void*, void*) {
    for (int32_t i = 0; i < n; ++i) x[i] += dx[i];
    return 0;
}

enum Form { kSparse, kDense, kCg, kHmsp };
const char* const kFormNames[] = {"sparse", "dense", "cg", "hmsp"};

// One form's Process call on the problem above.
PR_STATUS runForm(Form f, double* x, double* out, PRMT_LM_PARAM* prm, void* ctx, void* buf) {
    switch (f) {
        case kSparse:
            return PRMT_LM_Process_f64(x, out, 1, 1, 1, 1, ctx, sqrtResidual, sqrtJacobian, additive, prm, buf);
        case kDense:
            return PRMT_LM_HBLK_Process_f64(x, out, 1, 1, ctx, sqrtResidual, sqrtHessianDense, additive, prm, buf);
        case kCg:
            return PRMT_LM_CG_Process_f64(x, out, 1, 1, 1, ctx, sqrtResidual, sqrtJacobian, additive, prm, buf);
        case kHmsp:
            return PRMT_LM_HMSP_Process_f64(x, out, 1, 1, ctx, sqrtEnergy, sqrtHessianSparse, additive, prm, buf);
    }
    return -1;
}

// Runs one form on the problem above from x, in a buffer of the reported size.
PR_STATUS runSqrt(Form f, double* x, double* out, PRMT_LM_PARAM* prm) {
    uint64_t size = 0;
    int ctx = 0;
    PR_STATUS st = 0;
    switch (f) {
        case kSparse:
            st = PRMT_LM_BufferSize_f64(1, 1, 1, 1, &ctx, noScratch, noScratch, noScratch, &size);
            break;
        case kDense:
            st = PRMT_LM_HBLK_BufferSize_f64(1, 1, 1, 1, &ctx, noScratch, noScratch, noScratch, &size);
            break;
        case kCg:
            st = PRMT_LM_CG_BufferSize_f64(1, 1, 1, &ctx, noScratch, noScratch, noScratch, &size);
            break;
        case kHmsp:
            st = PRMT_LM_HMSP_BufferSize_f64(1, 1, &ctx, noScratch, noScratch, noScratch, &size);
            break;
    }
    if (st != 0) return st;
    std::vector<uint64_t> buf(size / 8 + 1);
    // The conjugate-gradient solve prints its progress.
    testing::internal::CaptureStdout();
    st = runForm(f, x, out, prm, &ctx, buf.data());
    testing::internal::GetCapturedStdout();
    return st;
}

// The loop settings of both tests: tight stops, a long run, damping from
// 1e-6 growing tenfold.
PRMT_LM_PARAM sqrtParams() {
    PRMT_LM_PARAM prm{};
    prm.fStepStop = 1e-12;
    prm.fCostStop = 1e-24;
    prm.nMaxIter = 200;
    prm.fMinLambda = 1e-12;
    prm.fInitLambda = 1e-6;
    prm.fLambdaFactor = 10.0;
    return prm;
}

// A trial whose cost is NaN (the step left the residual's domain) is a
// rejected step like one whose cost is infinite: the damping grows and a
// shorter step follows. The loop took the NaN change of cost for "no
// change" and stopped at once, reporting success with the start x = 100
// unrefined (cost 40.5 against the minimum 0 at x = 1).
TEST(GraphoptHostile10, TrialOutsideTheResidualDomainIsRetriedWithMoreDamping) {
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        PRMT_LM_PARAM prm = sqrtParams();
        double x = 100.0, out = -1.0;
        const PR_STATUS st = runSqrt(f, &x, &out, &prm);
        ASSERT_EQ(st, 0) << kFormNames[f];
        EXPECT_NEAR(x, 1.0, 1e-6) << kFormNames[f];
        EXPECT_TRUE(std::isfinite(out)) << kFormNames[f];
        EXPECT_LT(out, 1e-6) << kFormNames[f];
    }
}

// A start where the first trial lands inside the domain runs as before:
// the same problem from x = 4 (step -2 with the damping above) reaches the
// minimum, and a run whose first step already leaves the cost unchanged
// stops there.
TEST(GraphoptHostile10, TrialsInsideTheDomainRunAsBefore) {
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        PRMT_LM_PARAM prm = sqrtParams();
        double x = 4.0, out = -1.0;
        ASSERT_EQ(runSqrt(f, &x, &out, &prm), 0) << kFormNames[f];
        EXPECT_NEAR(x, 1.0, 1e-6) << kFormNames[f];
        double at = 1.0;
        out = -1.0;
        ASSERT_EQ(runSqrt(f, &at, &out, &prm), 0) << kFormNames[f];
        EXPECT_EQ(at, 1.0) << kFormNames[f];
        EXPECT_EQ(out, 0.0) << kFormNames[f];
    }
}

}  // namespace
