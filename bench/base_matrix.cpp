// Dense matrices: in-place inversion, product and least squares against
// Eigen on the same random well-conditioned inputs (single thread): "<op>/qx"
// and "<op>/eigen", compared by the ratio reporter (base_ratio.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <eigen3/Eigen/Dense>

#include "base_ratio.h"
#include "qxbm_matrix.h"

namespace {

using MatD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// m rows by n columns, uniform in [-1, 1), with n added to each entry where i % n == j. This makes
// every square block diagonally dominant; for n = 3, a(0, 0) falls in [2, 4). The fixed seed makes
// equal sizes return equal matrices, so the two inputs of the product are the same.
template <typename M>
M wellConditioned(int n, int m = -1) {
    if (m < 0) m = n;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(-1, 1);
    M a(m, n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) a(i, j) = static_cast<typename M::Scalar>(u(rng) + (i % n == j ? n : 0));
    return a;
}

// Inversion is in place, so a is restored from src every iteration. The Eigen side does the same
// copy so both timings include it.
void BM_Invert_64f_Ours(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const MatD src = wellConditioned<MatD>(n);
    MatD a = src;
    // Pivot scratch of 2n entries, allocated once outside the timed loop.
    std::vector<uint32_t> piv(2 * static_cast<size_t>(n));
    for (auto _ : state) {
        a = src;
        benchmark::DoNotOptimize(_QXBM_Invert_64f_I(a.data(), n, QXBI_SIZE{n, n}, piv.data()));
        benchmark::ClobberMemory();
    }
}
// inverse() returns a fresh matrix each iteration, so its allocation is part of the Eigen timing.
void BM_Invert_64f_Eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const MatD src = wellConditioned<MatD>(n);
    MatD a = src;
    for (auto _ : state) {
        a = src;
        MatD inv = a.inverse();
        benchmark::DoNotOptimize(inv.data());
    }
}
void BM_Invert_32f_Ours(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const MatF src = wellConditioned<MatF>(n);
    MatF a = src;
    std::vector<uint32_t> piv(2 * static_cast<size_t>(n));
    for (auto _ : state) {
        a = src;
        benchmark::DoNotOptimize(_QXBM_Invert_32f_I(a.data(), n, QXBI_SIZE{n, n}, piv.data()));
        benchmark::ClobberMemory();
    }
}
void BM_Invert_32f_Eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const MatF src = wellConditioned<MatF>(n);
    MatF a = src;
    for (auto _ : state) {
        a = src;
        MatF inv = a.inverse();
        benchmark::DoNotOptimize(inv.data());
    }
}
// Double inversion is timed from 3 x 3 up to 32 x 32.
BENCHMARK(BM_Invert_64f_Ours)->Name("Invert_64f/qx")->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(12)->Arg(32);
BENCHMARK(BM_Invert_64f_Eigen)->Name("Invert_64f/eigen")->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(12)->Arg(32);
BENCHMARK(BM_Invert_32f_Ours)->Name("Invert_32f/qx")->Arg(3)->Arg(4)->Arg(12);
BENCHMARK(BM_Invert_32f_Eigen)->Name("Invert_32f/eigen")->Arg(3)->Arg(4)->Arg(12);

// Both operands are row-major, matching the layout the data pointers are passed with.
void BM_Mul_64f_Ours(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const MatD a = wellConditioned<MatD>(n), b = wellConditioned<MatD>(n);
    MatD c(n, n);
    for (auto _ : state) {
        _QXBM_Mul_64f(a.data(), n, n, b.data(), n, n, c.data(), n, QXBI_SIZE{n, n});
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}
void BM_Mul_64f_Eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const MatD a = wellConditioned<MatD>(n), b = wellConditioned<MatD>(n);
    MatD c(n, n);
    for (auto _ : state) {
        // noalias lets Eigen write the product straight into c without a temporary.
        c.noalias() = a * b;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Mul_64f_Ours)->Name("Mul_64f/qx")->Arg(3)->Arg(4)->Arg(8)->Arg(12)->Arg(64);
BENCHMARK(BM_Mul_64f_Eigen)->Name("Mul_64f/eigen")->Arg(3)->Arg(4)->Arg(8)->Arg(12)->Arg(64);

// Least squares with 2n rows and n columns (the homography fits use 2 x
// points rows and 8 columns): ours by the normal equations, Eigen's LDLT of
// the normal equations as the like-for-like peer.
void BM_LeastSquare_64f_Ours(benchmark::State& state) {
    // state.range(0) is the column count n and state.range(1) the row count m, so {8, 16} is a 16
    // x 8 system.
    const int n = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
    const MatD A = wellConditioned<MatD>(n, m);
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(m, -1, 1);
    uint64_t bytes = 0;
    // Scratch size is queried and allocated once, outside the timed loop.
    QXBM_LeastSquareBufferSize_64f(m, n, &bytes);
    void* buf = std::malloc(bytes);
    Eigen::VectorXd x(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(_QXBM_LeastSquare_64f(A.data(), b.data(), m, x.data(), n, buf));
        benchmark::ClobberMemory();
    }
    std::free(buf);
}
void BM_LeastSquare_64f_Eigen(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
    const MatD A = wellConditioned<MatD>(n, m);
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(m, -1, 1);
    for (auto _ : state) {
        // Forms and factors the normal equations anew on every iteration, the same work as our
        // side.
        Eigen::VectorXd x = (A.transpose() * A).ldlt().solve(A.transpose() * b);
        benchmark::DoNotOptimize(x.data());
    }
}
// Argument pairs are (columns, rows), matching the Eigen side one for one.
BENCHMARK(BM_LeastSquare_64f_Ours)->Name("LeastSquare_64f/qx")->Args({8, 16})->Args({8, 128})->Args({3, 200});
BENCHMARK(BM_LeastSquare_64f_Eigen)->Name("LeastSquare_64f/eigen")->Args({8, 16})->Args({8, 128})->Args({3, 200});

}  // namespace

// Same runner as the other peer benchmarks: three repetitions by default, then the median ratios.
int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
