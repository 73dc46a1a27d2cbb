// Dense linear algebra of the geometry library against Eigen (dynamic-size
// matrices) and reference LAPACK in the same process, single-threaded:
// product, inverse, Cholesky, SVD and symmetric eigen-decomposition at 3, 9,
// 12 and 100, and the least-squares solvers on 2n x 9 DLT systems. LAPACK is
// loaded at run time (liblapack.so.3) and skipped when it is missing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <eigen3/Eigen/Dense>

#include "base_ratio.h"
#include "prm_equa.h"
#include "prm_matrix.h"

namespace {

using MatD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// LAPACK and BLAS entry points (Fortran calling convention).
struct Lapack {
    using Dgemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                           const int*, const double*, const int*, const double*, double*, const int*);
    using Dgetrf = void (*)(const int*, const int*, double*, const int*, int*, int*);
    using Dgetri = void (*)(const int*, double*, const int*, const int*, double*, const int*, int*);
    using Dpotrf = void (*)(const char*, const int*, double*, const int*, int*);
    using Dgesvd = void (*)(const char*, const char*, const int*, const int*, double*, const int*, double*, double*,
                            const int*, double*, const int*, double*, const int*, int*);
    using Dsyev = void (*)(const char*, const char*, const int*, double*, const int*, double*, double*, const int*,
                           int*);
    using Dgels = void (*)(const char*, const int*, const int*, const int*, double*, const int*, double*, const int*,
                           double*, const int*, int*);
    // Each pointer stays null until the constructor resolves it. The benchmark functions call
    // these without checking, and main registers the LAPACK variants only when ok is true.
    Dgemm dgemm = nullptr;
    Dgetrf dgetrf = nullptr;
    Dgetri dgetri = nullptr;
    Dpotrf dpotrf = nullptr;
    Dgesvd dgesvd = nullptr;
    Dsyev dsyev = nullptr;
    Dgels dgels = nullptr;
    // True only when the library opened and all seven symbols resolved.
    bool ok = false;

    Lapack() {
        // RTLD_NOW resolves every symbol at load time, so a broken library fails here rather than
        // in a timed loop. The handle is never closed, so the function pointers stay valid for the
        // whole process.
        void* h = dlopen("liblapack.so.3", RTLD_NOW | RTLD_LOCAL);
        // A missing library leaves every pointer null and ok false, and no LAPACK benchmark gets
        // registered.
        if (!h) return;
        // Fortran symbols carry a trailing underscore.
        dgemm = reinterpret_cast<Dgemm>(dlsym(h, "dgemm_"));
        dgetrf = reinterpret_cast<Dgetrf>(dlsym(h, "dgetrf_"));
        dgetri = reinterpret_cast<Dgetri>(dlsym(h, "dgetri_"));
        dpotrf = reinterpret_cast<Dpotrf>(dlsym(h, "dpotrf_"));
        dgesvd = reinterpret_cast<Dgesvd>(dlsym(h, "dgesvd_"));
        dsyev = reinterpret_cast<Dsyev>(dlsym(h, "dsyev_"));
        dgels = reinterpret_cast<Dgels>(dlsym(h, "dgels_"));
        ok = dgemm && dgetrf && dgetri && dpotrf && dgesvd && dsyev && dgels;
    }
};

// A function-local static, so the library is opened once, on the first call, and every later call
// returns that same object.
const Lapack& lapack() {
    static const Lapack l;
    return l;
}

// Builds an n x n row-major matrix with entries uniform in [-1, 1) plus n on the diagonal. Each
// diagonal entry is then at least n-1, while the other n-1 entries of its row sum below n-1 in
// magnitude. The matrix is strictly diagonally dominant and so invertible. The fixed seed gives
// every library identical input.
std::vector<double> wellConditioned(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[i * n + j] = u(rng) + (i == j ? n : 0);
    return a;
}

// The product of the invertible matrix from wellConditioned with its transpose is symmetric
// positive definite, as Cholesky and the symmetric eigen-solvers require. Seed 3 keeps it the same
// for every library.
std::vector<double> spd(int n) {
    const auto a = wellConditioned(n, 3);
    std::vector<double> s(static_cast<size_t>(n) * n);
    _PRM_MATRIX_MatTransMul_64f(a.data(), a.data(), n, n, n, s.data());
    return s;
}

// 2n x 9 DLT rows of a homography with noise.
std::vector<double> dlt(int n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-100, 100), e(-0.5, 0.5);
    // The last entry is 1, which lets the LSM benchmarks fix it and solve for the other eight.
    const double h[9] = {1.1, 0.05, 3, -0.02, 0.95, -2, 1e-3, 2e-3, 1};
    std::vector<double> a;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        // With |x|, |y| ≤ 100, the terms 1e-3·x and 2e-3·y shift w by at most 0.3, so w stays in
        // [0.7, 1.3] and never approaches zero.
        const double w = h[6] * x + h[7] * y + h[8];
        const double px = (h[0] * x + h[1] * y + h[2]) / w + e(rng), py = (h[3] * x + h[4] * y + h[5]) / w + e(rng);
        // For noise-free px the first row dotted with h is x·h0 + y·h1 + h2 − px·w = 0, and
        // likewise for the second row with py.
        const double r[18] = {x, y, 1, 0, 0, 0, -px * x, -px * y, -px, 0, 0, 0, x, y, 1, -py * x, -py * y, -py};
        a.insert(a.end(), r, r + 18);
    }
    return a;
}

// --- products -------------------------------------------------------------
void matMulQx(benchmark::State& st, int n) {
    // Seeds 1 and 2 give two different operands, and the Eigen and LAPACK variants use the same
    // seeds, so all three multiply the same matrices.
    const auto a = wellConditioned(n, 1), b = wellConditioned(n, 2);
    std::vector<double> d(a.size());
    for (auto _ : st) {
        _PRM_MATRIX_MatMul_64f(a.data(), b.data(), n, n, n, d.data());
        // Marking the output keeps the compiler from discarding the product.
        benchmark::DoNotOptimize(d.data());
    }
}
void matMulEigen(benchmark::State& st, int n) {
    const auto a = wellConditioned(n, 1), b = wellConditioned(n, 2);
    // Copies into owned row-major Eigen matrices before the loop, so the timed part is only the
    // product.
    const MatD ea = Eigen::Map<const MatD>(a.data(), n, n), eb = Eigen::Map<const MatD>(b.data(), n, n);
    MatD d(n, n);
    for (auto _ : st) {
        // noalias tells Eigen that d overlaps neither operand, so the product is written straight
        // into d without a temporary.
        d.noalias() = ea * eb;
        benchmark::DoNotOptimize(d.data());
    }
}
void matMulLapack(benchmark::State& st, int n) {
    const auto a = wellConditioned(n, 1), b = wellConditioned(n, 2);
    std::vector<double> d(a.size());
    // dgemm takes alpha and beta by pointer. Alpha 1 and beta 0 give exactly A·B and ignore
    // whatever d held before.
    const double one = 1, zero = 0;
    for (auto _ : st) {
        // Row-major D = A·B is column-major Dᵀ = Bᵀ·Aᵀ.
        lapack().dgemm("N", "N", &n, &n, &n, &one, b.data(), &n, a.data(), &n, &zero, d.data(), &n);
        benchmark::DoNotOptimize(d.data());
    }
}

// --- inverse ---------------------------------------------------------------
void invQx(benchmark::State& st, int n) {
    const auto a = wellConditioned(n, 1);
    std::vector<double> d(a.size());
    uint64_t bytes = 0;
    // Scratch size is queried and allocated once, outside the timed loop.
    PRM_MATRIX_MatInv_BufferSize_64f(n, &bytes);
    std::vector<uint8_t> buf(bytes);
    for (auto _ : st) {
        // Keeping the returned status forces the call, and ClobberMemory makes the writes to d
        // count as observable.
        benchmark::DoNotOptimize(PRM_MATRIX_MatInv_Process_64f(a.data(), n, d.data(), buf.data()));
        benchmark::ClobberMemory();
    }
}
void invEigen(benchmark::State& st, int n) {
    const auto a = wellConditioned(n, 1);
    const MatD ea = Eigen::Map<const MatD>(a.data(), n, n);
    MatD d(n, n);
    for (auto _ : st) {
        d = ea.inverse();
        benchmark::DoNotOptimize(d.data());
    }
}
void invLapack(benchmark::State& st, int n) {
    const auto a = wellConditioned(n, 1);
    // 64·n doubles are passed as lwork without a workspace query; dgetri needs at least n.
    std::vector<double> d(a.size()), work(static_cast<size_t>(64) * n);
    std::vector<int> ipiv(n);
    const int lwork = 64 * n;
    int info = 0;
    for (auto _ : st) {
        // dgetrf overwrites its input with the LU factors, so the copy restores A each iteration.
        // Otherwise the next iteration would factor the previous inverse. The copy is part of the
        // timed work.
        d = a;
        // LAPACK reads the row-major data as Aᵀ. Because (Aᵀ)⁻¹ = (A⁻¹)ᵀ, d read row-major holds
        // A⁻¹.
        lapack().dgetrf(&n, &n, d.data(), &n, ipiv.data(), &info);
        // dgetri needs the pivots dgetrf just produced, so the two calls must stay in this order.
        lapack().dgetri(&n, d.data(), &n, ipiv.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(d.data());
    }
}

// --- Cholesky --------------------------------------------------------------
void cholQx(benchmark::State& st, int n) {
    const auto a = spd(n);
    std::vector<double> d(a.size());
    for (auto _ : st) {
        benchmark::DoNotOptimize(PRM_MATRIX_MatCholeLower_64f(a.data(), n, d.data()));
        benchmark::ClobberMemory();
    }
}
void cholEigen(benchmark::State& st, int n) {
    const auto a = spd(n);
    const MatD ea = Eigen::Map<const MatD>(a.data(), n, n);
    MatD d(n, n);
    for (auto _ : st) {
        // The LLT object is rebuilt every iteration, and matrixL() is copied out into d, so that
        // copy is timed too.
        d = ea.llt().matrixL();
        benchmark::DoNotOptimize(d.data());
    }
}
void cholLapack(benchmark::State& st, int n) {
    const auto a = spd(n);
    std::vector<double> d(a.size());
    int info = 0;
    for (auto _ : st) {
        // dpotrf factors in place, so A is restored before each call.
        d = a;
        // The column-major upper triangle is the row-major lower triangle. Column-major A = UᵀU
        // therefore reads row-major as A = LLᵀ with L = Uᵀ.
        lapack().dpotrf("U", &n, d.data(), &n, &info);
        benchmark::DoNotOptimize(d.data());
    }
}

// --- SVD -------------------------------------------------------------------
void svdQx(benchmark::State& st, int m, int n) {
    // Square shapes use wellConditioned. A non-square m x 9 shape uses dlt(m/2), which has exactly
    // m rows: (200, 9) takes 100 points, and (8, 9) takes 4 points, a matrix wider than tall.
    const auto a = m == n ? wellConditioned(n, 1) : dlt(m / 2);
    // u gets a fresh copy of a each iteration and is passed as the matrix to decompose, so every
    // call sees the original input.
    std::vector<double> u(a.size()), w(n), v(static_cast<size_t>(n) * n);
    uint64_t bytes = 0;
    PRM_MATRIX_SVD_BufferSize_64f(m, n, &bytes);
    std::vector<uint8_t> buf(bytes);
    for (auto _ : st) {
        u = a;
        benchmark::DoNotOptimize(PRM_MATRIX_SVD_Process_64f(u.data(), m, n, w.data(), v.data(), buf.data()));
        benchmark::ClobberMemory();
    }
}
void svdEigen(benchmark::State& st, int m, int n) {
    const auto a = m == n ? wellConditioned(n, 1) : dlt(m / 2);
    const MatD ea = Eigen::Map<const MatD>(a.data(), m, n);
    for (auto _ : st) {
        // Only the thin U and V are requested, and the solver is constructed inside the timed
        // loop.
        Eigen::JacobiSVD<MatD> svd(ea, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}
void svdLapack(benchmark::State& st, int m, int n) {
    const auto a = m == n ? wellConditioned(n, 1) : dlt(m / 2);
    std::vector<double> d(a.size()), s(n), u(static_cast<size_t>(m) * n), vt(static_cast<size_t>(n) * n);
    int info = 0, lwork = -1;
    double q = 0;
    // Column-major view of the row-major A is Aᵀ (n x m): decompose that.
    lapack().dgesvd("S", "S", &n, &m, d.data(), &n, s.data(), vt.data(), &n, u.data(), &n, &q, &lwork, &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork);
    for (auto _ : st) {
        // dgesvd destroys its input, so A is restored before each call.
        d = a;
        // Aᵀ = VΣUᵀ, so Aᵀ's left vectors, written to vt, are A's right vectors. Aᵀ's transposed
        // right vectors, written to u, are Uᵀ in column-major order, which read row-major is U.
        lapack().dgesvd("S", "S", &n, &m, d.data(), &n, s.data(), vt.data(), &n, u.data(), &n, work.data(), &lwork,
                        &info);
        benchmark::DoNotOptimize(s.data());
    }
}

// --- symmetric eigen-decomposition ----------------------------------------
void symQx(benchmark::State& st, int n) {
    const auto a = spd(n);
    std::vector<double> d(n), v(a.size());
    uint64_t bytes = 0;
    PRM_MATRIX_SymEigen_BufferSize_64f(n, &bytes);
    std::vector<uint8_t> buf(bytes);
    for (auto _ : st) {
        // Eigenvalues go to d and eigenvectors to v, and the input a is passed without a
        // per-iteration copy.
        benchmark::DoNotOptimize(PRM_MATRIX_SymEigen_Process_64f(a.data(), n, d.data(), v.data(), buf.data()));
        benchmark::ClobberMemory();
    }
}
void symEigen(benchmark::State& st, int n) {
    const auto a = spd(n);
    const MatD ea = Eigen::Map<const MatD>(a.data(), n, n);
    for (auto _ : st) {
        // The solver computes eigenvectors by default and is rebuilt every iteration.
        Eigen::SelfAdjointEigenSolver<MatD> es(ea);
        benchmark::DoNotOptimize(es.eigenvectors().data());
    }
}
void symLapack(benchmark::State& st, int n) {
    const auto a = spd(n);
    std::vector<double> d(a.size()), w(n);
    int info = 0, lwork = -1;
    double q = 0;
    // "V" requests eigenvectors, and "U" reads the upper triangle. Since A is symmetric, the
    // transposed view is the same matrix.
    lapack().dsyev("V", "U", &n, d.data(), &n, w.data(), &q, &lwork, &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork);
    for (auto _ : st) {
        // dsyev overwrites its matrix with the eigenvectors, so A is restored first.
        d = a;
        lapack().dsyev("V", "U", &n, d.data(), &n, w.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(w.data());
    }
}

// --- least squares on DLT systems -----------------------------------------
void lsmQx(benchmark::State& st, int pts) {
    // Only 8 unknowns, because h[8] = 1 is fixed and its column moves to the right-hand side. With
    // pts = 4 the system is square, 8 x 8.
    const int m = 2 * pts, n = 8;
    auto a = dlt(pts);
    // Inhomogeneous form: the first 8 columns against minus the last one.
    std::vector<double> a8, b;
    for (int r = 0; r < m; ++r) {
        // Row r of the 9-column matrix starts at r·9; its first 8 entries form the coefficient
        // row.
        a8.insert(a8.end(), a.begin() + r * 9, a.begin() + r * 9 + 8);
        b.push_back(-a[r * 9 + 8]);
    }
    std::vector<double> x(n);
    uint64_t bytes = 0;
    PRM_EQUA_LSM_BufferSize_64f(m, n, &bytes);
    std::vector<uint8_t> buf(bytes);
    for (auto _ : st) {
        benchmark::DoNotOptimize(PRM_EQUA_LSM_Process_64f(a8.data(), b.data(), m, n, x.data(), buf.data()));
        benchmark::ClobberMemory();
    }
}
void lsmEigen(benchmark::State& st, int pts) {
    const int m = 2 * pts;
    auto a = dlt(pts);
    MatD ea = Eigen::Map<const MatD>(a.data(), m, 9);
    const MatD a8 = ea.leftCols(8);
    const Eigen::VectorXd b = -ea.col(8);
    for (auto _ : st) {
        // The QR is refactored every iteration. For m > 8 solve() returns the least-squares
        // solution.
        Eigen::VectorXd x = a8.householderQr().solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}
void lsmLapack(benchmark::State& st, int pts) {
    int m = 2 * pts, n = 8, one = 1, info = 0;
    auto a = dlt(pts);
    // Column-major A (m x 8) and b.
    std::vector<double> ac(static_cast<size_t>(m) * n), bc(m), wa, wb;
    for (int r = 0; r < m; ++r) {
        // Transposes into column-major order: element (r, c) lands at c·m + r, so the leading
        // dimensions are m.
        for (int c = 0; c < n; ++c) ac[c * m + r] = a[r * 9 + c];
        bc[r] = -a[r * 9 + 8];
    }
    int lwork = -1;
    double q = 0;
    // Workspace query; only q is written.
    lapack().dgels("N", &m, &n, &one, ac.data(), &m, bc.data(), &m, &q, &lwork, &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork);
    for (auto _ : st) {
        // dgels overwrites A with its factorization and b with the solution, so both are restored
        // each iteration.
        wa = ac;
        wb = bc;
        lapack().dgels("N", &m, &n, &one, wa.data(), &m, wb.data(), &m, work.data(), &lwork, &info);
        // The first 8 entries of wb hold the solution.
        benchmark::DoNotOptimize(wb.data());
    }
}

// Homogeneous form: the full 9-column matrix is passed, with no right-hand side.
void lsmhQx(benchmark::State& st, int pts) {
    const int m = 2 * pts;
    const auto a = dlt(pts);
    std::vector<double> x(9);
    uint64_t bytes = 0;
    PRM_EQUA_LSMH_BufferSize_64f(m, 9, &bytes);
    std::vector<uint8_t> buf(bytes);
    for (auto _ : st) {
        benchmark::DoNotOptimize(PRM_EQUA_LSMH_Process_64f(a.data(), m, 9, x.data(), buf.data()));
        benchmark::ClobberMemory();
    }
}
void lsmhEigen(benchmark::State& st, int pts) {
    const int m = 2 * pts;
    const auto a = dlt(pts);
    const MatD ea = Eigen::Map<const MatD>(a.data(), m, 9);
    for (auto _ : st) {
        // The full V is needed. For 4 points A is 8 x 9, and a thin V would have only 8 columns,
        // lacking the vector of the smallest singular value.
        Eigen::JacobiSVD<MatD> svd(ea, Eigen::ComputeFullV);
        benchmark::DoNotOptimize(svd.matrixV().data());
    }
}
void lsmhLapack(benchmark::State& st, int pts) {
    // ldu = 1 is valid because the job for the second vector set is "N", so that array is never
    // referenced.
    int m = 2 * pts, n = 9, info = 0, ldu = 1;
    const auto a = dlt(pts);
    std::vector<double> d(a.size()), s(9), vt(81), u(1);
    // Column-major view is Aᵀ (9 x m); its left singular vectors are A's right ones.
    int lwork = -1;
    double q = 0;
    // Workspace query before the timed loop.
    lapack().dgesvd("A", "N", &n, &m, d.data(), &n, s.data(), vt.data(), &n, u.data(), &ldu, &q, &lwork, &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork);
    for (auto _ : st) {
        d = a;
        // "A" computes all 9 left vectors of Aᵀ, which are A's right singular vectors, into vt.
        lapack().dgesvd("A", "N", &n, &m, d.data(), &n, s.data(), vt.data(), &n, u.data(), &ldu, work.data(), &lwork,
                        &info);
        benchmark::DoNotOptimize(vt.data());
    }
}

using SquareFn = void (*)(benchmark::State&, int);

// Registers names such as "MatMul_9/qx" at each size: qx and Eigen always, LAPACK only when the
// library loaded.
void registerSquare(const std::string& name, SquareFn qx, SquareFn eigen, SquareFn lap) {
    for (int n : {3, 9, 12, 100}) {
        const std::string base = name + "_" + std::to_string(n) + "/";
        benchmark::RegisterBenchmark((base + "qx").c_str(), qx, n);
        benchmark::RegisterBenchmark((base + "eigen").c_str(), eigen, n);
        if (lapack().ok) benchmark::RegisterBenchmark((base + "lapack").c_str(), lap, n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerSquare("MatMul", matMulQx, matMulEigen, matMulLapack);
    registerSquare("Inverse", invQx, invEigen, invLapack);
    registerSquare("Cholesky", cholQx, cholEigen, cholLapack);
    registerSquare("SymEigen", symQx, symEigen, symLapack);
    // Four square shapes plus two DLT shapes: 8 x 9 from 4 points and 200 x 9 from 100 points.
    for (auto s : {std::pair{3, 3}, std::pair{9, 9}, std::pair{12, 12}, std::pair{100, 100}, std::pair{8, 9},
                   std::pair{200, 9}}) {
        const std::string base = "SVD_" + std::to_string(s.first) + "x" + std::to_string(s.second) + "/";
        benchmark::RegisterBenchmark((base + "qx").c_str(), svdQx, s.first, s.second);
        benchmark::RegisterBenchmark((base + "eigen").c_str(), svdEigen, s.first, s.second);
        if (lapack().ok) benchmark::RegisterBenchmark((base + "lapack").c_str(), svdLapack, s.first, s.second);
    }
    // 4 points gives the minimal 8 equations; 1000 gives 2000 rows.
    for (int pts : {4, 100, 1000}) {
        const std::string lsm = "LSM_dlt" + std::to_string(pts) + "/", lsmh = "LSMH_dlt" + std::to_string(pts) + "/";
        benchmark::RegisterBenchmark((lsm + "qx").c_str(), lsmQx, pts);
        benchmark::RegisterBenchmark((lsm + "eigen").c_str(), lsmEigen, pts);
        benchmark::RegisterBenchmark((lsmh + "qx").c_str(), lsmhQx, pts);
        benchmark::RegisterBenchmark((lsmh + "eigen").c_str(), lsmhEigen, pts);
        if (lapack().ok) {
            benchmark::RegisterBenchmark((lsm + "lapack").c_str(), lsmLapack, pts);
            benchmark::RegisterBenchmark((lsmh + "lapack").c_str(), lsmhLapack, pts);
        }
    }
    // All registration must happen before this call, which receives the command line.
    return qxbench::runWithRatios(argc, argv);
}
