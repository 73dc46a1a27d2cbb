// Sparse Cholesky solve (ordering, analysis, factorisation and solve per
// call, as the Levenberg-Marquardt solvers run it every iteration) against
// Eigen's SimplicialLLT with its AMD ordering doing the same work, on the
// Hessians of 3-D pose graphs, of a bundle adjustment and on 2-D grid
// Laplacians. Single-threaded. The fill of both factors is reported as
// counters ("fill" = factor nonzeros / nonzeros of the upper triangle).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <eigen3/Eigen/Dense>
#include <eigen3/Eigen/Sparse>

#include "base_ratio.h"
#include "prm_sparse.h"

namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Trip = Eigen::Triplet<double>;

// Builds the Hessian of a chain of 6-D poses with random loop closures, for example 6000 x 6000
// for 1000 poses. It is positive definite because each edge adds a positive semidefinite B^T B and
// the unit diagonal is added on top.
SpMat poseGraph(int poses, int loops, uint32_t seed) {
    const int dim = 6;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, poses - 1);
    std::vector<Trip> t;
    // Each edge draws a random 6 x 12 B and spreads h = B^T B over the blocks (a,a), (a,b), (b,a)
    // and (b,b). Entry r lands at off[r / 6] + r % 6, so r = 8 goes to row b * 6 + 2, and
    // setFromTriplets sums the overlapping entries.
    auto edge = [&](int a, int b) {
        Eigen::MatrixXd B(dim, 2 * dim);
        for (int r = 0; r < dim; ++r)
            for (int c = 0; c < 2 * dim; ++c) B(r, c) = val(rng);
        Eigen::MatrixXd h = B.transpose() * B;
        int off[2] = {a * dim, b * dim};
        for (int r = 0; r < 2 * dim; ++r)
            for (int c = 0; c < 2 * dim; ++c) t.emplace_back(off[r / dim] + r % dim, off[c / dim] + c % dim, h(r, c));
    };
    for (int p = 0; p + 1 < poses; ++p) edge(p, p + 1);
    for (int l = 0; l < loops; ++l) {
        // Loop closures between poses close along the trajectory, as a robot
        // revisiting places produces them.
        int a = pick(rng);
        // The partner lies 5 to 44 poses ahead and is clamped to the last pose. With 1000 poses, a
        // = 999 gives b = 999, which the check skips, so fewer than loops closures can result.
        int b = std::min(poses - 1, a + 5 + static_cast<int>(rng() % 40));
        if (a != b) edge(a, b);
    }
    for (int i = 0; i < poses * dim; ++i) t.emplace_back(i, i, 1.0);
    SpMat a(poses * dim, poses * dim);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

// Cameras come first with blocks of 6, then points with blocks of 3, so 50 cameras and 5000 points
// give n = 15300. Each view adds a 9 x 9 term of rank at most 2, so the matrix is positive
// definite only because of the unit diagonal.
SpMat bundleAdjustment(int cams, int points, int viewsPerPoint, uint32_t seed) {
    const int cd = 6, pd = 3;
    const int n = cams * cd + points * pd;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::vector<Trip> t;
    for (int p = 0; p < points; ++p) {
        for (int v = 0; v < viewsPerPoint; ++v) {
            int c = (p * 7 + v * 13) % cams;
            Eigen::MatrixXd B(2, cd + pd);
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < cd + pd; ++k) B(r, k) = val(rng);
            Eigen::MatrixXd h = B.transpose() * B;
            // For example, with 50 cameras, p = 10 and k = 7 give 300 + 30 + 1 = 331.
            auto idx = [&](int k) { return k < cd ? c * cd + k : cams * cd + p * pd + (k - cd); };
            for (int r = 0; r < cd + pd; ++r)
                for (int k = 0; k < cd + pd; ++k) t.emplace_back(idx(r), idx(k), h(r, k));
        }
    }
    for (int i = 0; i < n; ++i) t.emplace_back(i, i, 1.0);
    SpMat a(n, n);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

// Five-point Laplacian with nodes numbered row by row. The diagonal is the neighbour count plus
// 0.01, for example 2.01 at a corner, so every row is strictly diagonally dominant.
SpMat grid(int k) {
    std::vector<Trip> t;
    auto id = [k](int x, int y) { return y * k + x; };
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            int i = id(x, y);
            double d = 0.01;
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

// Problem by index: 0, 1 pose graphs of 1000 and 10000 poses; 2 bundle
// adjustment with 50 cameras and 5000 points; 3.. grids of 50 to 400 nodes a side.
SpMat problem(int which) {
    switch (which) {
        case 0:
            return poseGraph(1000, 200, 1);
        case 1:
            return poseGraph(10000, 2000, 2);
        case 2:
            return bundleAdjustment(50, 5000, 6, 3);
        default: {
            const int k[] = {50, 100, 200, 300, 400};
            return grid(k[which - 3]);
        }
    }
}

// The order of the names must match the indices of problem(), and kProblems must match their
// count.
const char* kNames[] = {"pose1000", "pose10000", "ba50x5000", "grid50", "grid100", "grid200", "grid300", "grid400"};
constexpr int kProblems = 8;

// Holds one problem, built outside the timed loop. rec points into the col, row and val copies, so
// those vectors must not change after it is set.
struct Prepared {
    SpMat full, upper;
    std::vector<int32_t> col, row;
    std::vector<double> val;
    PRMT_MSP_F64 rec{};
    std::unique_ptr<uint8_t[]> buf;
    Eigen::VectorXd b;
};

// Builds each problem once on first use, so the /qx and /eigen runs of one index share the same
// matrix and right-hand side.
Prepared& prepared(int which) {
    static std::unique_ptr<Prepared> cache[kProblems];
    if (!cache[which]) {
        auto p = std::make_unique<Prepared>();
        p->full = problem(which);
        // Both solvers read only this upper triangle. makeCompressed makes the three arrays copied
        // below contiguous.
        p->upper = p->full.triangularView<Eigen::Upper>();
        p->upper.makeCompressed();
        const int n = static_cast<int>(p->upper.cols());
        p->col.assign(p->upper.outerIndexPtr(), p->upper.outerIndexPtr() + n + 1);
        p->row.assign(p->upper.innerIndexPtr(), p->upper.innerIndexPtr() + p->upper.nonZeros());
        p->val.assign(p->upper.valuePtr(), p->upper.valuePtr() + p->upper.nonZeros());
        p->rec.nCap = static_cast<int32_t>(p->upper.nonZeros());
        p->rec.nRows = p->rec.nCols = n;
        p->rec.pCol = p->col.data();
        p->rec.pRow = p->row.data();
        p->rec.pVal = p->val.data();
        p->rec.nCount = -1;
        uint64_t size = 0;
        PRM_Cholseky_BufferSize_64f(n, n, p->rec.nCap, &size);
        p->buf.reset(new uint8_t[size]);
        p->b = Eigen::VectorXd::LinSpaced(n, -1.0, 1.0);
        cache[which] = std::move(p);
    }
    return *cache[which];
}

void BM_Cholesky(benchmark::State& state, int which, bool ours) {
    Prepared& p = prepared(which);
    std::vector<double> x(p.b.data(), p.b.data() + p.b.size());
    Eigen::SimplicialLLT<SpMat, Eigen::Upper, Eigen::AMDOrdering<int>> llt;
    int status = 0;
    for (auto _ : state) {
        if (ours) {
            // b is copied back into x (8 bytes per double) before every call, so each call starts
            // from b whatever the previous call left in x.
            std::memcpy(x.data(), p.b.data(), 8 * x.size());
            status = PRM_Cholesky_Process_64f(&p.rec, x.data(), p.buf.get());
        } else {
            // compute redoes the AMD ordering, the analysis and the factorisation on every
            // iteration.
            llt.compute(p.upper);
            Eigen::VectorXd r = llt.solve(p.b);
            benchmark::DoNotOptimize(r.data());
        }
        benchmark::DoNotOptimize(x.data());
    }
    // Only the status of the last call is checked.
    if (ours && status != 0) state.SkipWithError("factor does not fit the buffer of nnz(A)");
    if (!ours) {
        // For example, 60000 factor entries over 20000 upper entries gives a fill of 3.0. It is
        // set only for the Eigen runs.
        state.counters["fill"] =
            static_cast<double>(llt.matrixL().nestedExpression().nonZeros()) / static_cast<double>(p.upper.nonZeros());
    }
    state.counters["n"] = static_cast<double>(p.upper.cols());
}

void registerAll() {
    for (int w = 0; w < kProblems; ++w) {
        std::string base = std::string("cholesky_") + kNames[w];
        benchmark::RegisterBenchmark((base + "/qx").c_str(), BM_Cholesky, w, true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/eigen").c_str(), BM_Cholesky, w, false)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return qxbench::runWithRatios(argc, argv);
}
