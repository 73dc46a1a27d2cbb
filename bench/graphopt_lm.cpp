// The four Levenberg-Marquardt forms on the extended Rosenbrock problem
// (n unknowns, n residuals, two Jacobian entries per residual): time to
// convergence and per iteration ("us/iter"), and the final cost.
// Single-threaded, no peer in this build.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "prmt_lm.h"
#include "prmt_msp.h"

namespace {

// Passed to the callbacks through ctx; iterations counts calls to res or energy.
struct Ctx {
    int n;
    int iterations;
};

// r_{2i} = 10 (x_{2i+1} - x_{2i}^2), r_{2i+1} = 1 - x_{2i}.
PR_STATUS res(const double* x, double* e, int32_t n, int32_t, void* ctx, void*) {
    static_cast<Ctx*>(ctx)->iterations++;
    // Handles one residual pair per step, so n must be even.
    for (int i = 0; i < n; i += 2) {
        e[i] = 10 * (x[i + 1] - x[i] * x[i]);
        e[i + 1] = 1 - x[i];
    }
    return 0;
}

// Three nonzeros per pair, matching nzJ = 3n/2: dr_{2i}/dx_{2i} = -20 x_{2i}, dr_{2i}/dx_{2i+1} =
// 10 and dr_{2i+1}/dx_{2i} = -1. The zero derivative is not added.
PR_STATUS jac(const double* x, PRMT_MSP_F64* J, int32_t n, int32_t, void*, void*) {
    for (int i = 0; i < n; i += 2) {
        PRMT_MSP_AddEle_tpl_f64(J, i, i, -20 * x[i]);
        PRMT_MSP_AddEle_tpl_f64(J, i, i + 1, 10);
        PRMT_MSP_AddEle_tpl_f64(J, i + 1, i, -1);
    }
    return 0;
}

// Plain additive update of every unknown.
PR_STATUS plus(double* x, const double* dx, int32_t n, void*, void*) {
    for (int i = 0; i < n; ++i) x[i] += dx[i];
    return 0;
}

// Blocks of J^T J and -J^T e of one residual pair.
void pairNormal(const double* x, int i, double h[4], double g[2]) {
    // The pair's Jacobian block is [[a, 10], [-1, 0]], so h = J^T J and g = -J^T e. At (-1.2, 1)
    // this gives a = 24, e0 = -4.4 and e1 = 2.2, so h = {577, 240, 240, 100} and g = {107.8, 44}.
    const double a = -20 * x[i], e0 = 10 * (x[i + 1] - x[i] * x[i]), e1 = 1 - x[i];
    h[0] = a * a + 1;
    h[1] = h[2] = a * 10;
    h[3] = 100;
    g[0] = -(a * e0 - e1);
    g[1] = -(10 * e0);
}

// Adds each 2x2 block onto the diagonal of a dense row-major n x n H and adds into g, keeping any
// values already there.
PR_STATUS hblk(const double* x, const double*, double* H, double* g, int32_t n, void*, void*) {
    for (int i = 0; i < n; i += 2) {
        double h[4], gg[2];
        pairNormal(x, i, h, gg);
        H[i * n + i] += h[0];
        H[i * n + i + 1] += h[1];
        H[(i + 1) * n + i] += h[2];
        H[(i + 1) * n + i + 1] += h[3];
        g[i] += gg[0];
        g[i + 1] += gg[1];
    }
    return 0;
}

// Writes four entries per pair, 2n in all, which equals nzH. Lambda is added to the diagonal here,
// and g is assigned rather than accumulated.
PR_STATUS hmsp(const double* x, PRMT_MSP_F64* H, double* g, int32_t n, void*, void*, double lambda) {
    for (int i = 0; i < n; i += 2) {
        double h[4], gg[2];
        pairNormal(x, i, h, gg);
        PRMT_MSP_AddEle_tpl_f64(H, i, i, h[0] + lambda);
        PRMT_MSP_AddEle_tpl_f64(H, i, i + 1, h[1]);
        PRMT_MSP_AddEle_tpl_f64(H, i + 1, i, h[2]);
        PRMT_MSP_AddEle_tpl_f64(H, i + 1, i + 1, h[3] + lambda);
        g[i] = gg[0];
        g[i + 1] = gg[1];
    }
    return 0;
}

// Half the sum of squared residuals; counted like res.
PR_STATUS energy(const double* x, double* out, int32_t n, void* ctx, void*) {
    static_cast<Ctx*>(ctx)->iterations++;
    double s = 0;
    for (int i = 0; i < n; i += 2) {
        const double e0 = 10 * (x[i + 1] - x[i] * x[i]), e1 = 1 - x[i];
        s += e0 * 0.5 * e0 + e1 * 0.5 * e1;
    }
    *out = s;
    return 0;
}

// Reports zero bytes and is passed for each of the three sizing hooks.
PR_STATUS size0(void*, uint64_t* s) {
    *s = 0;
    return 0;
}

void BM_Lm(benchmark::State& state, int form, int n) {
    // For n = 2000 this gives nzJ = 3000 and nzH = 4000.
    const int m = n, nzJ = 3 * n / 2, nzH = 2 * n;
    Ctx ctx{n, 0};
    uint64_t size = 0;
    switch (form) {
        case 0:
            PRMT_LM_BufferSize_f64(n, m, nzJ, nzH, &ctx, size0, size0, size0, &size);
            break;
        case 1:
            PRMT_LM_HBLK_BufferSize_f64(n, m, nzJ, nzH, &ctx, size0, size0, size0, &size);
            break;
        case 2:
            PRMT_LM_CG_BufferSize_f64(n, m, nzJ, &ctx, size0, size0, size0, &size);
            break;
        default:
            PRMT_LM_HMSP_BufferSize_f64(n, nzH, &ctx, size0, size0, size0, &size);
            break;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
    std::vector<double> x(n);
    double out = 0;
    int iters = 0;
    for (auto _ : state) {
        // Resets to the standard (-1.2, 1) start so every run begins from the same point.
        for (int i = 0; i < n; i += 2) {
            x[i] = -1.2;
            x[i + 1] = 1.0;
        }
        PRMT_LM_PARAM prm{};
        prm.fStepStop = 1e-10;
        prm.fCostStop = 1e-14;
        prm.nMaxIter = 200;
        prm.fMinLambda = 1e-9;
        prm.fInitLambda = 1e-3;
        prm.fLambdaFactor = 10.0;
        ctx.iterations = 0;
        PR_STATUS st = 0;
        switch (form) {
            case 0:
                st = PRMT_LM_Process_f64(x.data(), &out, n, m, nzJ, nzH, &ctx, res, jac, plus, &prm, buf.get());
                break;
            case 1:
                st = PRMT_LM_HBLK_Process_f64(x.data(), &out, n, m, &ctx, res, hblk, plus, &prm, buf.get());
                break;
            case 2:
                st = PRMT_LM_CG_Process_f64(x.data(), &out, n, m, nzJ, &ctx, res, jac, plus, &prm, buf.get());
                break;
            default:
                st = PRMT_LM_HMSP_Process_f64(x.data(), &out, n, nzH, &ctx, energy, hmsp, plus, &prm, buf.get());
                break;
        }
        if (st != 0) state.SkipWithError("solver failed");
        // Keeps the count from the last run.
        iters = ctx.iterations / 2;  // two cost evaluations per iteration
    }
    state.counters["iters"] = iters;
    // The inverted rate divides elapsed time by iters times the number of runs, giving the time
    // per solver iteration.
    state.counters["us/iter"] = benchmark::Counter(static_cast<double>(iters) * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["final"] = out;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Lm, sparse_2000, 0, 2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lm, cg_2000, 2, 2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lm, hmsp_2000, 3, 2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lm, sparse_200, 0, 200)->Unit(benchmark::kMillisecond);
// The dense form runs only at n = 200; its H holds n * n = 40000 doubles at that size.
BENCHMARK_CAPTURE(BM_Lm, dense_200, 1, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lm, cg_200, 2, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lm, hmsp_200, 3, 200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
