// Sparse Cholesky solve: solutions against Eigen's SimplicialLLT on grid
// Laplacians, random sparse matrices, pose-graph Hessians and an arrow; the
// symbolic analysis (elimination tree, postorder, column counts) against a
// brute-force symbolic factorisation; fill against Eigen's AMD ordering;
// failures and buffer bounds with buffers of exactly the reported size.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "prm_sparse.h"
#include "sparse_internal.h"
#include "sparse_test_util.h"

using namespace qxtest;
namespace eigen = qxtest::eigen;
using qx::graphopt::SymbolicView;

namespace {

uint64_t cholSize(int n, int nnz) {
    uint64_t s = 0;
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(n, n, nnz, &s), 0);
    return s;
}

SpMat upperOf(const SpMat& a) { return a.upper(); }

eigen::SparseView viewOf(const SpMat& a) { return {a.rows(), a.outerIndexPtr(), a.innerIndexPtr(), a.valuePtr()}; }

// Eigen's simplicial LLT with its AMD ordering: the reference solution of
// a x = b (empty where Eigen fails).
std::vector<double> eigenSolve(const SpMat& a, const std::vector<double>& b) {
    std::vector<double> x(b.size());
    if (!eigen::solveSimplicialLlt(viewOf(a), b.data(), x.data())) return {};
    return x;
}

std::vector<double> linSpaced(int n, double low, double high) {
    std::vector<double> v(n);
    eigen::linSpaced(n, low, high, v.data());
    return v;
}

std::vector<Trip> tripletsOf(const SpMat& a) {
    std::vector<Trip> t;
    for (int j = 0; j < a.outerSize(); ++j)
        for (SpMat::InnerIterator it(a, j); it; ++it) t.emplace_back(it.row(), it.col(), it.value());
    return t;
}

// Solves through PRM_Cholesky_Process_64f with a buffer of exactly the
// reported size.
int solveOurs(Msp& a, std::vector<double>& b) {
    int nnz = a.rec.nCount == -1 ? a.col[a.rec.nCols] : a.rec.nCount;
    Buf buf(cholSize(a.rec.nCols, nnz));
    return PRM_Cholesky_Process_64f(a.get(), b.data(), buf.get());
}

struct Case {
    std::string name;
    SpMat a;
};

std::vector<Case> cases() {
    return {{"grid12", gridLaplacian(12, 0.1)},
            {"grid30", gridLaplacian(30, 0.01)},
            {"random300", randomSpd(300, 2, 7)},
            {"random80dense", randomSpd(80, 6, 11)},
            {"posegraph3d", poseGraphHessian(60, 6, 15, 3)},
            {"posegraph2d", poseGraphHessian(150, 3, 30, 5)},
            {"arrow", arrow(200)},
            {"one", SpMat::fromDense(Dense(1, 1, 4.0))}};
}

TEST(SparseCholesky, SolvesLikeEigenInEveryForm) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.a.rows());
        const std::vector<double> b = linSpaced(n, -1.0, 2.0);
        const std::vector<double> ref = eigenSolve(c.a, b);
        ASSERT_EQ(ref.size(), b.size());
        double refMax = 0.0;
        for (double v : ref) refMax = std::max(refMax, std::fabs(v));
        SpMat up = upperOf(c.a);
        std::vector<Msp> forms;
        forms.push_back(compressedOf(c.a));
        forms.push_back(compressedOf(up));
        forms.push_back(tripletOf(n, n, tripletsOf(c.a)));
        forms.push_back(tripletOf(n, n, tripletsOf(up)));
        for (size_t f = 0; f < forms.size(); ++f) {
            SCOPED_TRACE(f);
            std::vector<double> x = b;
            ASSERT_EQ(solveOurs(forms[f], x), 0);
            double err = 0.0;
            for (int i = 0; i < n; ++i) err = std::max(err, std::fabs(x[i] - ref[i]));
            EXPECT_LT(err, 1e-9 * (1.0 + refMax));
        }
    }
}

// Brute-force symbolic factorisation of the permuted matrix: pattern of L by
// dense elimination, then parents, column counts and the reference postorder.
struct BruteSymbolic {
    std::vector<int> parent, count, post;
};

BruteSymbolic bruteSymbolic(const SpMat& a, const std::vector<int>& pinv) {
    const int n = static_cast<int>(a.rows());
    std::vector<std::vector<char>> l(n, std::vector<char>(n, 0));
    for (int j = 0; j < n; ++j)
        for (SpMat::InnerIterator it(a, j); it; ++it) {
            if (it.row() > j) continue;  // the upper triangle alone
            int i2 = pinv[it.row()], j2 = pinv[j];
            l[std::max(i2, j2)][std::min(i2, j2)] = 1;
        }
    for (int k = 0; k < n; ++k)
        for (int i = k + 1; i < n; ++i)
            if (l[i][k])
                for (int r = i + 1; r < n; ++r)
                    if (l[r][k]) l[r][i] = 1;
    BruteSymbolic s;
    s.parent.assign(n, -1);
    s.count.assign(n, 1);
    for (int k = 0; k < n; ++k)
        for (int i = k + 1; i < n; ++i)
            if (l[i][k]) {
                if (s.parent[k] == -1) s.parent[k] = i;
                s.count[k]++;
            }
    std::vector<std::vector<int>> kids(n);
    for (int j = 0; j < n; ++j)
        if (s.parent[j] != -1) kids[s.parent[j]].push_back(j);
    std::function<void(int)> dfs = [&](int j) {
        for (int c : kids[j]) dfs(c);
        s.post.push_back(j);
    };
    for (int j = 0; j < n; ++j)
        if (s.parent[j] == -1) dfs(j);
    return s;
}

TEST(SparseCholesky, AnalysisMatchesBruteForce) {
    for (Case& c : cases()) {
        if (c.a.rows() > 400) continue;
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.a.rows());
        Msp a = compressedOf(c.a);
        Buf buf(cholSize(n, a.col[n]));
        SymbolicView v{};
        ASSERT_TRUE(qx::graphopt::choleskyAnalyse(a.get(), buf.get(), cholSize(n, a.col[n]), &v));
        std::vector<int> pinv(n), seen(n, 0);
        for (int k = 0; k < n; ++k) {
            pinv[k] = v.pinv[k];
            ASSERT_GE(v.perm[k], 0);
            ASSERT_LT(v.perm[k], n);
            seen[v.perm[k]]++;
        }
        for (int k = 0; k < n; ++k) ASSERT_EQ(seen[k], 1) << "not a permutation";
        BruteSymbolic ref = bruteSymbolic(c.a, pinv);
        double lnz = 0.0;
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(v.parent[j], ref.parent[j]) << j;
            EXPECT_EQ(v.post[j], ref.post[j]) << j;
            lnz += ref.count[j];
        }
        EXPECT_EQ(v.lnz, lnz);
    }
}

TEST(SparseCholesky, FillCloseToEigensAmd) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.a.rows());
        Msp a = compressedOf(c.a);
        uint64_t size = cholSize(n, a.col[n]);
        Buf buf(size);
        SymbolicView v{};
        ASSERT_TRUE(qx::graphopt::choleskyAnalyse(a.get(), buf.get(), size, &v));
        const double theirs = static_cast<double>(eigen::simplicialLltFactorNonZeros(viewOf(c.a)));
        ASSERT_GE(theirs, 0.0);
        // Eigen's variant of the ordering keeps the diagonal in the graph, so
        // the orderings differ in detail; the fill must stay comparable.
        EXPECT_LE(v.lnz, 1.10 * theirs + 10) << "ours " << v.lnz << " eigen " << theirs;
        printf("%-14s n %6d nnz %7d fill ours %9.0f eigen %9.0f\n", c.name.c_str(), n, a.col[n], v.lnz, theirs);
    }
}

TEST(SparseCholesky, DenseThresholdTable) {
    const int n[] = {1, 2, 3, 100, 10000, 1000000};
    const int want[] = {-1, 0, 1, 98, 1000, 10000};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(qx::graphopt::amdDenseThreshold(n[k]), want[k]) << n[k];
}

TEST(SparseCholesky, SmallCasesAndFailures) {
    struct One {
        double a;
        int status;
        double x;
    };
    for (One c : {One{4.0, 0, 0.5}, One{0.0, -3003, 2.0}, One{-1.0, -3003, 2.0}, One{NAN, -3003, 2.0}}) {
        Msp a = tripletOf(1, 1, {Trip(0, 0, c.a)});
        std::vector<double> b{2.0};
        EXPECT_EQ(solveOurs(a, b), c.status) << c.a;
        EXPECT_EQ(b[0], c.x);
    }
    // Not square: -3003, b unchanged.
    Msp rect = tripletOf(2, 3, {Trip(0, 0, 1.0), Trip(1, 1, 1.0), Trip(1, 2, 1.0)});
    std::vector<double> b{1.0, 2.0};
    EXPECT_EQ(solveOurs(rect, b), -3003);
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0}));
    // Indefinite: -3003, b unchanged.
    Msp ind = compressedOf(SpMat::fromDense(Dense(2, 2, {1.0, 2.0, 2.0, 1.0})));
    EXPECT_EQ(solveOurs(ind, b), -3003);
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0}));
    // Null arguments and malformed records.
    Buf buf(cholSize(2, 4));
    EXPECT_EQ(PRM_Cholesky_Process_64f(nullptr, b.data(), buf.get()), -21);
    EXPECT_EQ(PRM_Cholesky_Process_64f(ind.get(), nullptr, buf.get()), -21);
    EXPECT_EQ(PRM_Cholesky_Process_64f(ind.get(), b.data(), nullptr), -21);
    Msp bad = tripletOf(2, 2, {Trip(0, 0, 1.0), Trip(2, 1, 1.0)});
    EXPECT_EQ(solveOurs(bad, b), -21);
    Msp badc = compressedOf(SpMat::fromDense(Dense::identity(2)));
    badc.col[1] = 5;  // column starts out of order
    EXPECT_EQ(PRM_Cholesky_Process_64f(badc.get(), b.data(), buf.get()), -21);
}

TEST(SparseCholesky, UpperTriangleDecides) {
    // The lower triangle differs from the upper one: the upper one is solved.
    const Dense full(3, 3, {4.0, 1.0, 0.5, 9.0, 3.0, 0.2, -7.0, 8.0, 2.0});
    Dense sym = full;
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < r; ++c) sym(r, c) = full(c, r);
    const double b[3] = {1.0, -2.0, 0.5};
    double ref[3];
    eigen::solveCholesky(sym.data(), 3, b, ref);
    Msp a = compressedOf(SpMat::fromDense(full));
    std::vector<double> x(b, b + 3);
    ASSERT_EQ(solveOurs(a, x), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], ref[i], 1e-12);
}

TEST(SparseCholesky, FactorTooLargeForTheBufferFails) {
    // A random graph with many edges per column fills in nearly completely:
    // its factor does not fit in the size reported for nnz(A), so the solve
    // fails cleanly (never past the buffer, b unchanged) where Eigen solves.
    SpMat a = randomSpd(400, 8, 99);
    const int n = 400;
    const std::vector<double> ref = eigenSolve(a, std::vector<double>(n, 1.0));
    ASSERT_EQ(ref.size(), static_cast<size_t>(n));
    SpMat up = upperOf(a);
    Msp t = tripletOf(n, n, tripletsOf(up));
    std::vector<double> b(n, 1.0);
    EXPECT_EQ(solveOurs(t, b), -3003);
    EXPECT_EQ(b, std::vector<double>(n, 1.0));
    // The solve itself handles that factor when given the room of a larger
    // count (the internal entry point takes an explicit limit).
    Msp c = compressedOf(up);
    const uint64_t room = cholSize(n, n * (n + 1) / 2);
    Buf big(room);
    ASSERT_EQ(qx::graphopt::choleskySolve(c.get(), b.data(), big.get(), room), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], ref[i], 1e-10);
}

TEST(SparseCholesky, FillSweepSolvesOrFailsCleanly) {
    // Growing density around the point where the factor stops fitting: every
    // solve either matches Eigen or fails with -3003 and leaves b unchanged;
    // with exact-size buffers the sanitizer sees any write past the end.
    int solved = 0, refused = 0;
    for (int per = 2; per <= 12; per += 2) {
        SpMat a = randomSpd(300, per, 40 + per);
        const std::vector<double> ref = eigenSolve(a, std::vector<double>(300, 1.0));
        ASSERT_EQ(ref.size(), 300u);
        Msp t = tripletOf(300, 300, tripletsOf(upperOf(a)));
        std::vector<double> b(300, 1.0);
        int st = solveOurs(t, b);
        if (st == 0) {
            ++solved;
            for (int i = 0; i < 300; ++i) EXPECT_NEAR(b[i], ref[i], 1e-10);
        } else {
            ++refused;
            EXPECT_EQ(st, -3003);
            EXPECT_EQ(b, std::vector<double>(300, 1.0));
        }
    }
    EXPECT_GT(solved, 0);
    EXPECT_GT(refused, 0);
}

TEST(SparseCholesky, SizeFunctions) {
    uint64_t s = 0;
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(1, 1, 1, &s), 0);
    EXPECT_EQ(s, 768u);
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(0, 1, 1, &s), -21);
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(1, 1, 0, &s), -21);
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(1, 1, 1, nullptr), -21);
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(-1, 1, 1, &s), -22);
    // 64-bit arithmetic: the largest counts give the exact figure.
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(INT32_MAX, INT32_MAX, INT32_MAX, &s), 0);
    EXPECT_EQ(s, ((256ull * INT32_MAX + 404 + 127) / 128) * 128);
    EXPECT_EQ(PRM_CholeskyLM_BufferSize_64f(1, 1, 1, &s), 0);
    EXPECT_EQ(s, 768u);
    EXPECT_EQ(PRM_CholeskyLM_BufferSize_64f(1, 0, 1, &s), -21);
    EXPECT_EQ(PRM_CholeskyLM_BufferSize_64f(1, -3, 1, &s), -22);
}

TEST(SparseCholesky, DampedLeastSquaresFront) {
    // (J^T J + D) x = J^T r against a dense solve, J given as a triplet, r and
    // D compressed.
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    const int m = 40, n = 12;
    std::vector<Trip> jt;
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < 3; ++k) jt.emplace_back(i, (i * 7 + k * 5) % n, val(rng));
    Msp J = tripletOf(m, n, jt);
    Dense r(m, 1);
    for (int i = 0; i < m; ++i) r[i] = val(rng);
    Msp R = compressedOf(SpMat::fromDense(r));
    SpMat d(n, n);
    for (int i = 0; i < n; ++i) d.coeffRef(i, i) = 0.5 + i * 0.1;
    Msp D = compressedOf(d);
    const SpMat je = toSparse(J.get());
    const Dense h = (je.transpose() * je).toDense() + d.toDense();
    const Dense rhs = je.transpose() * r;
    std::vector<double> ref(n);
    eigen::solveCholesky(h.data(), n, rhs.data(), ref.data());
    uint64_t size = 0;
    ASSERT_EQ(PRM_CholeskyLM_BufferSize_64f(m, n, J.rec.nCount + R.col[1] + D.col[n], &size), 0);
    Buf buf(size);
    std::vector<double> x(n, 7.0);
    ASSERT_EQ(PRM_CholeskyLM_Process_64f(J.get(), R.get(), D.get(), x.data(), buf.get()), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-10);
    // A J whose normal matrix fills in densely needs more than its counts
    // allow: -1, x untouched.
    std::vector<Trip> dense;
    for (int j = 0; j < 60; ++j) dense.emplace_back(0, j, 1.0 + j);
    for (int j = 0; j < 60; ++j) dense.emplace_back(1 + j, j, 1.0);
    Msp Jd = tripletOf(61, 60, dense);
    Msp Rd = compressedOf(SpMat::fromDense(Dense(61, 1, 1.0)));
    SpMat dd(60, 60);
    for (int i = 0; i < 60; ++i) dd.coeffRef(i, i) = 1.0;
    Msp Dd = compressedOf(dd);
    ASSERT_EQ(PRM_CholeskyLM_BufferSize_64f(61, 60, 120 + 61 + 60, &size), 0);
    Buf small(size);
    std::vector<double> xd(60, 7.0);
    EXPECT_EQ(PRM_CholeskyLM_Process_64f(Jd.get(), Rd.get(), Dd.get(), xd.data(), small.get()), -1);
    EXPECT_EQ(xd, std::vector<double>(60, 7.0));
}

}  // namespace
