// The stereo engine's matrix kit against Eigen with dynamic sizes on the same
// inputs, single-threaded: inverse and solve (FullPivLU), SVD (JacobiSVD with
// full U and V). The table at the end gives the time ratio qx / eigen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <eigen3/Eigen/Dense>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base_ratio.h"
#include "qxb3d_math.h"

namespace {

// Row-major storage makes data() contiguous by rows, which is the layout the qx calls receive.
template <typename T>
using RowMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The fixed seed gives every benchmark of a shape identical entries. Adding cols to the diagonal
// makes square inputs strictly diagonally dominant, hence invertible. At n = 3, diagonal entries
// lie in (2, 4) and each row's off-diagonal sum stays below 2.
template <typename T>
RowMat<T> Input(int rows, int cols) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(-1, 1);
    RowMat<T> a(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) a(i, j) = static_cast<T>(u(rng) + (i == j ? cols : 0));
    return a;
}

// Gives the templates one interface over the float entry points. Each *Size call queries the
// scratch bytes that the matching op then receives.
struct Ops32 {
    using T = float;
    static uint64_t InvSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Inv_BufferSize_32f(s, &b);
        return b;
    }
    static int32_t Inv(const T* a, T* x, QXBI_SIZE s, void* w) { return _QXB3D_MATH_MAT_Inv_32f(a, x, s, w); }
    static uint64_t SolveSize(QXBI_SIZE a, QXBI_SIZE b) {
        uint64_t n = 0;
        _QXB3D_MATH_MAT_Solve_BufferSize_32f(a, b, &n);
        return n;
    }
    // The solution is given b's size sb.
    static int32_t Solve(const T* a, QXBI_SIZE sa, const T* b, QXBI_SIZE sb, T* x, void* w) {
        return _QXB3D_MATH_MAT_Solve_32f(a, sa, b, sb, x, sb, w);
    }
    static uint64_t SvdSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Svd_BufferSize_32f(s, &b);
        return b;
    }
    // The same size s is passed for a and for every output.
    static void Svd(const T* a, QXBI_SIZE s, T* u, T* w, T* vt, void* work) {
        _QXB3D_MATH_MAT_Svd_32f(a, s, u, s, w, s, vt, s, work);
    }
};
// The double-precision mirror of Ops32.
struct Ops64 {
    using T = double;
    static uint64_t InvSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Inv_BufferSize_64f(s, &b);
        return b;
    }
    static int32_t Inv(const T* a, T* x, QXBI_SIZE s, void* w) { return _QXB3D_MATH_MAT_Inv_64f(a, x, s, w); }
    static uint64_t SolveSize(QXBI_SIZE a, QXBI_SIZE b) {
        uint64_t n = 0;
        _QXB3D_MATH_MAT_Solve_BufferSize_64f(a, b, &n);
        return n;
    }
    static int32_t Solve(const T* a, QXBI_SIZE sa, const T* b, QXBI_SIZE sb, T* x, void* w) {
        return _QXB3D_MATH_MAT_Solve_64f(a, sa, b, sb, x, sb, w);
    }
    static uint64_t SvdSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Svd_BufferSize_64f(s, &b);
        return b;
    }
    static void Svd(const T* a, QXBI_SIZE s, T* u, T* w, T* vt, void* work) {
        _QXB3D_MATH_MAT_Svd_64f(a, s, u, s, w, s, vt, s, work);
    }
};

// Scratch is sized once outside the loop. DoNotOptimize on the returned status keeps the call from
// being removed.
template <typename Ops>
void InvQx(benchmark::State& st, int n) {
    using T = typename Ops::T;
    const RowMat<T> a = Input<T>(n, n);
    RowMat<T> x(n, n);
    // QXBI_SIZE is {width, height}, as the Svd calls' {w, h} show.
    std::vector<uint8_t> work(Ops::InvSize({n, n}));
    for (auto _ : st) {
        benchmark::DoNotOptimize(Ops::Inv(a.data(), x.data(), {n, n}, work.data()));
        benchmark::ClobberMemory();
    }
}
// Factorisation stays inside the loop, so each iteration pays for both LU and the inverse, like
// the single qx call.
template <typename T>
void InvEigen(benchmark::State& st, int n) {
    const RowMat<T> a = Input<T>(n, n);
    RowMat<T> x(n, n);
    for (auto _ : st) {
        Eigen::FullPivLU<RowMat<T>> lu(a);
        x = lu.inverse();
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}
template <typename Ops>
void SolveQx(benchmark::State& st, int n) {
    using T = typename Ops::T;
    const RowMat<T> a = Input<T>(n, n);
    const RowMat<T> b = Input<T>(n, 1);
    RowMat<T> x(n, 1);
    // b is n x 1, so it is given as width 1, height n.
    std::vector<uint8_t> work(Ops::SolveSize({n, n}, {1, n}));
    for (auto _ : st) {
        benchmark::DoNotOptimize(Ops::Solve(a.data(), {n, n}, b.data(), {1, n}, x.data(), work.data()));
        benchmark::ClobberMemory();
    }
}
template <typename T>
void SolveEigen(benchmark::State& st, int n) {
    const RowMat<T> a = Input<T>(n, n);
    const RowMat<T> b = Input<T>(n, 1);
    RowMat<T> x(n, 1);
    for (auto _ : st) {
        Eigen::FullPivLU<RowMat<T>> lu(a);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}
template <typename Ops>
void SvdQx(benchmark::State& st, int h, int w) {
    using T = typename Ops::T;
    const RowMat<T> a = Input<T>(h, w);
    // d holds the singular values as an h x w matrix; u and vt are square.
    RowMat<T> u(h, h), d(h, w), vt(w, w);
    // Width comes first, so shape 100x9 means 100 rows and 9 columns.
    std::vector<uint8_t> work(Ops::SvdSize({w, h}));
    for (auto _ : st) {
        Ops::Svd(a.data(), {w, h}, u.data(), d.data(), vt.data(), work.data());
        benchmark::DoNotOptimize(u.data());
        benchmark::ClobberMemory();
    }
}
template <typename T>
void SvdEigen(benchmark::State& st, int h, int w) {
    const RowMat<T> a = Input<T>(h, w);
    for (auto _ : st) {
        // Full U and V are computed, matching the full outputs on the qx side.
        Eigen::JacobiSVD<RowMat<T>> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
        benchmark::DoNotOptimize(svd.singularValues().data());
        benchmark::ClobberMemory();
    }
}

// Names follow "<op>_<type>_<size>/qx" and "/eigen", so the ratio reporter can pair them.
void Register() {
    for (int n : {3, 12}) {
        const std::string s = std::to_string(n);
        benchmark::RegisterBenchmark(("Inv_32f_" + s + "/qx").c_str(), InvQx<Ops32>, n);
        benchmark::RegisterBenchmark(("Inv_32f_" + s + "/eigen").c_str(), InvEigen<float>, n);
        benchmark::RegisterBenchmark(("Inv_64f_" + s + "/qx").c_str(), InvQx<Ops64>, n);
        benchmark::RegisterBenchmark(("Inv_64f_" + s + "/eigen").c_str(), InvEigen<double>, n);
        benchmark::RegisterBenchmark(("Solve_32f_" + s + "/qx").c_str(), SolveQx<Ops32>, n);
        benchmark::RegisterBenchmark(("Solve_32f_" + s + "/eigen").c_str(), SolveEigen<float>, n);
        benchmark::RegisterBenchmark(("Solve_64f_" + s + "/qx").c_str(), SolveQx<Ops64>, n);
        benchmark::RegisterBenchmark(("Solve_64f_" + s + "/eigen").c_str(), SolveEigen<double>, n);
    }
    // Rows x columns, covering square, tall and wide inputs.
    const int shapes[][2] = {{3, 3}, {9, 9}, {100, 9}, {9, 100}};
    for (const auto& sh : shapes) {
        const std::string s = std::to_string(sh[0]) + "x" + std::to_string(sh[1]);
        benchmark::RegisterBenchmark(("Svd_32f_" + s + "/qx").c_str(), SvdQx<Ops32>, sh[0], sh[1]);
        benchmark::RegisterBenchmark(("Svd_32f_" + s + "/eigen").c_str(), SvdEigen<float>, sh[0], sh[1]);
        benchmark::RegisterBenchmark(("Svd_64f_" + s + "/qx").c_str(), SvdQx<Ops64>, sh[0], sh[1]);
        benchmark::RegisterBenchmark(("Svd_64f_" + s + "/eigen").c_str(), SvdEigen<double>, sh[0], sh[1]);
    }
}

}  // namespace

// Registration happens at run time, so it must precede runWithRatios.
int main(int argc, char** argv) {
    Register();
    return qxbench::runWithRatios(argc, argv);
}
