// Hostile callers, fourth round: Levenberg-Marquardt runs started from a state
// that holds values no residual reads and that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "prmt_lm.h"
#include "prmt_msp.h"

namespace {

// r = x0 - 3 over the state (x0, x1): x1 enters no residual.
PR_STATUS resCb(const double* x, double* e, int32_t, int32_t, void*, void*) {
    e[0] = x[0] - 3.0;
    return 0;
}
PR_STATUS jacCb(const double*, PRMT_MSP_F64* J, int32_t, int32_t, void*, void*) {
    return PRMT_MSP_AddEle_tpl_f64(J, 0, 0, 1.0);
}
PR_STATUS plusCb(double* x, const double* dx, int32_t n, void*, void*) {
    for (int32_t i = 0; i < n; ++i) x[i] += dx[i];
    return 0;
}
PR_STATUS hblkCb(const double* x, const double*, double* H, double* g, int32_t, void*, void*) {
    H[0] += 1.0;
    g[0] -= x[0] - 3.0;
    return 0;
}
PR_STATUS hmspCb(const double* x, PRMT_MSP_F64* H, double* g, int32_t, void*, void*, double lambda) {
    PR_STATUS st = PRMT_MSP_AddEle_tpl_f64(H, 0, 0, 1.0 + lambda);
    if (st == 0) st = PRMT_MSP_AddEle_tpl_f64(H, 1, 1, lambda);
    g[0] = -(x[0] - 3.0);
    g[1] = 0.0;
    return st;
}
PR_STATUS energyCb(const double* x, double* energy, int32_t, void*, void*) {
    *energy = 0.5 * (x[0] - 3.0) * (x[0] - 3.0);
    return 0;
}
PR_STATUS sizeCb(void*, uint64_t* s) {
    *s = 256;
    return 0;
}

enum Form { kSparse, kDense, kCg, kHmsp };
const char* const kFormNames[] = {"sparse", "dense block", "conjugate gradient", "sparse Hessian"};

// One run of a form on the problem above, in a buffer of its reported size.
PR_STATUS run(Form f, double* x, double* out) {
    const int32_t n = 2, m = 1, nzJ = 2, nzH = 4;
    int ctx = 0;
    uint64_t size = 0;
    PR_STATUS st = 0;
    switch (f) {
        case kSparse:
            st = PRMT_LM_BufferSize_f64(n, m, nzJ, nzH, &ctx, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kDense:
            st = PRMT_LM_HBLK_BufferSize_f64(n, m, nzJ, nzH, &ctx, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kCg:
            st = PRMT_LM_CG_BufferSize_f64(n, m, nzJ, &ctx, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kHmsp:
            st = PRMT_LM_HMSP_BufferSize_f64(n, nzH, &ctx, sizeCb, sizeCb, sizeCb, &size);
            break;
    }
    EXPECT_EQ(st, 0);
    std::vector<double> buffer(size / 8 + 1);
    PRMT_LM_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    prm.fStepStop = 1e-12;
    prm.fCostStop = 1e-14;
    prm.nMaxIter = 20;
    prm.fMinLambda = 1e-9;
    prm.fInitLambda = 1e-3;
    prm.fLambdaFactor = 10.0;
    testing::internal::CaptureStdout();
    switch (f) {
        case kSparse:
            st = PRMT_LM_Process_f64(x, out, n, m, nzJ, nzH, &ctx, resCb, jacCb, plusCb, &prm, buffer.data());
            break;
        case kDense:
            st = PRMT_LM_HBLK_Process_f64(x, out, n, m, &ctx, resCb, hblkCb, plusCb, &prm, buffer.data());
            break;
        case kCg:
            st = PRMT_LM_CG_Process_f64(x, out, n, m, nzJ, &ctx, resCb, jacCb, plusCb, &prm, buffer.data());
            break;
        case kHmsp:
            st = PRMT_LM_HMSP_Process_f64(x, out, n, nzH, &ctx, energyCb, hmspCb, plusCb, &prm, buffer.data());
            break;
    }
    testing::internal::GetCapturedStdout();
    return st;
}

// Every trial state carries the start's NaN or infinity, so no step can be
// taken: the run must fail instead of returning the start, a state that is
// not finite, as its result. The same problem from a finite start is solved.
TEST(GraphoptHostile4, LmRunFromAStateThatIsNotFiniteFails) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        for (double bad : {nan, inf, -inf}) {
            double x[2] = {0.0, bad};
            double out = -1.0;
            EXPECT_NE(run(f, x, &out), 0) << kFormNames[f] << " start " << bad;
            EXPECT_EQ(x[0], 0.0) << kFormNames[f];
            EXPECT_EQ(std::memcmp(&x[1], &bad, sizeof(bad)), 0) << kFormNames[f];
            EXPECT_EQ(out, -1.0) << kFormNames[f];
        }
        double x[2] = {0.0, 1.0};
        double out = -1.0;
        EXPECT_EQ(run(f, x, &out), 0) << kFormNames[f];
        EXPECT_NEAR(x[0], 3.0, 1e-6) << kFormNames[f];
        EXPECT_EQ(x[1], 1.0) << kFormNames[f];
        EXPECT_TRUE(std::isfinite(out)) << kFormNames[f];
    }
}

}  // namespace
