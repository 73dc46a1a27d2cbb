// Conjugate gradients over sparse records against Eigen at equal iteration
// counts (ill-conditioned systems, so that both run n iterations; Eigen's
// count is shown as a counter): PRMT_MSP_SolveLinCG_Process_f64 against ConjugateGradient with the
// identity preconditioner on grid Laplacians, and the damped solver
// PRMT_MSP_SolveLinCG_LM_Process_f64 (lambda = 0) against
// LeastSquaresConjugateGradient with the identity preconditioner on a sparse
// least-squares Jacobian. Both run n iterations (no tolerance). Single-threaded.
// Our solvers print a progress line every 100 iterations; run with stdout
// redirected to keep the table readable.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <eigen3/Eigen/Dense>
#include <eigen3/Eigen/IterativeLinearSolvers>
#include <eigen3/Eigen/Sparse>

#include "base_ratio.h"
#include "prmt_msp.h"

namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Trip = Eigen::Triplet<double>;

SpMat grid(int k) {
    std::vector<Trip> t;
    auto id = [k](int x, int y) { return y * k + x; };
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            int i = id(x, y);
            double d = 1e-7;  // ill-conditioned: no early end within n iterations
            if (x > 0) t.emplace_back(i, id(x - 1, y), -1.0), d += 1;
            if (x + 1 < k) t.emplace_back(i, id(x + 1, y), -1.0), d += 1;
            if (y > 0) t.emplace_back(i, id(x, y - 1), -1.0), d += 1;
            if (y + 1 < k) t.emplace_back(i, id(x, y + 1), -1.0), d += 1;
            t.emplace_back(i, i, d);
        }
    SpMat a(k * k, k * k);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

SpMat jacobian(int m, int n, int perRow, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> col(0, n - 1);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    std::vector<Trip> t;
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < perRow; ++k) t.emplace_back(i, col(rng), v(rng));
    for (int j = 0; j < n; ++j) t.emplace_back(j % m, j, 2.0);
    SpMat a(m, n);
    a.setFromTriplets(t.begin(), t.end());
    // Columns scaled over six decades: no early end within n iterations.
    for (int j = 0; j < n; ++j) a.col(j) *= std::pow(10.0, -6.0 * j / n);
    return a;
}

// The matrix as a compressed record in its own block.
struct Record {
    std::unique_ptr<uint8_t[]> mem;
    PRMT_MSP_F64* t = nullptr;
    explicit Record(SpMat a) {
        a.makeCompressed();
        const int nz = static_cast<int>(a.nonZeros());
        const uint64_t size = PRMT_MSP_BufSize_f64(static_cast<int>(a.rows()), static_cast<int>(a.cols()), nz);
        mem.reset(new uint8_t[size]);
        uint64_t s = 0;
        t = PRMT_MSP_AllocBuf_f64(static_cast<int>(a.rows()), static_cast<int>(a.cols()), nz, mem.get(), &s);
        for (int j = 0; j < a.outerSize(); ++j)
            for (SpMat::InnerIterator it(a, j); it; ++it) PRMT_MSP_AddEle_tpl_f64(t, it.row(), it.col(), it.value());
        std::vector<uint8_t> scratch(8 * a.cols() + 16 * nz + 64);
        PRMT_MSP_Compress_f64(t, scratch.data());
    }
};

void BM_Cg(benchmark::State& state, int k, bool ours) {
    SpMat a = grid(k);
    const int n = k * k;
    Record rec(a);
    Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 1.0);
    std::vector<double> x(n);
    uint64_t sz = 0;
    PRMT_MSP_SolveLinCG_Bufsize_f64(n, &sz);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[sz]);
    Eigen::ConjugateGradient<SpMat, Eigen::Lower | Eigen::Upper, Eigen::IdentityPreconditioner> cg;
    cg.setMaxIterations(n);
    cg.setTolerance(0.0);
    cg.compute(a);
    for (auto _ : state) {
        if (ours) {
            PRMT_MSP_SolveLinCG_Process_f64(rec.t, b.data(), x.data(), buf.get());
            benchmark::DoNotOptimize(x.data());
        } else {
            Eigen::VectorXd r = cg.solve(b);
            benchmark::DoNotOptimize(r.data());
        }
    }
    if (!ours) state.counters["iters"] = static_cast<double>(cg.iterations());
}

void BM_CgLm(benchmark::State& state, int m, int n, bool ours) {
    SpMat j = jacobian(m, n, 4, 7);
    Record rec(j);
    Eigen::VectorXd r = Eigen::VectorXd::LinSpaced(m, -1.0, 1.0);
    std::vector<double> x(n);
    uint64_t sz = 0;
    PRMT_MSP_SolveLinCG_LM_Bufsize_f64(n, m, &sz);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[sz]);
    Eigen::LeastSquaresConjugateGradient<SpMat, Eigen::IdentityPreconditioner> cg;
    cg.setMaxIterations(n);
    cg.setTolerance(0.0);
    cg.compute(j);
    Eigen::VectorXd minusR = -r;
    for (auto _ : state) {
        if (ours) {
            PRMT_MSP_SolveLinCG_LM_Process_f64(rec.t, r.data(), x.data(), buf.get(), 0.0);
            benchmark::DoNotOptimize(x.data());
        } else {
            Eigen::VectorXd s = cg.solve(minusR);
            benchmark::DoNotOptimize(s.data());
        }
    }
    if (!ours) state.counters["iters"] = static_cast<double>(cg.iterations());
}

void registerAll() {
    for (int k : {30, 60}) {
        std::string base = "cg_grid" + std::to_string(k);
        benchmark::RegisterBenchmark((base + "/qx").c_str(), BM_Cg, k, true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/eigen").c_str(), BM_Cg, k, false)->Unit(benchmark::kMillisecond);
    }
    struct Shape {
        int m, n;
    };
    for (Shape s : {Shape{3000, 1000}, Shape{12000, 3000}}) {
        std::string base = "cg_lm_" + std::to_string(s.m) + "x" + std::to_string(s.n);
        benchmark::RegisterBenchmark((base + "/qx").c_str(), BM_CgLm, s.m, s.n, true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/eigen").c_str(), BM_CgLm, s.m, s.n, false)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return qxbench::runWithRatios(argc, argv);
}
