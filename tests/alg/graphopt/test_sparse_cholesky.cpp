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
using qx::graphopt::SymbolicView;

namespace {

uint64_t cholSize(int n, int nnz) {
    uint64_t s = 0;
    EXPECT_EQ(PRM_Cholseky_BufferSize_64f(n, n, nnz, &s), 0);
    return s;
}

SpMat upperOf(const SpMat& a) { return SpMat(a.triangularView<Eigen::Upper>()); }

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
            {"one", SpMat(Eigen::MatrixXd::Constant(1, 1, 4.0).sparseView())}};
}

TEST(SparseCholesky, SolvesLikeEigenInEveryForm) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.a.rows());
        Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);
        Eigen::SimplicialLLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> llt(c.a);
        ASSERT_EQ(llt.info(), Eigen::Success);
        Eigen::VectorXd ref = llt.solve(b);
        SpMat up = upperOf(c.a);
        std::vector<Msp> forms;
        forms.push_back(compressedOf(c.a));
        forms.push_back(compressedOf(up));
        forms.push_back(tripletOf(n, n, tripletsOf(c.a)));
        forms.push_back(tripletOf(n, n, tripletsOf(up)));
        for (size_t f = 0; f < forms.size(); ++f) {
            SCOPED_TRACE(f);
            std::vector<double> x(b.data(), b.data() + n);
            ASSERT_EQ(solveOurs(forms[f], x), 0);
            double err = 0.0;
            for (int i = 0; i < n; ++i) err = std::max(err, std::fabs(x[i] - ref[i]));
            EXPECT_LT(err, 1e-9 * (1.0 + ref.lpNorm<Eigen::Infinity>()));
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
        Eigen::SimplicialLLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> llt(c.a);
        double theirs = static_cast<double>(llt.matrixL().nestedExpression().nonZeros());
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
    Msp ind = compressedOf(SpMat(Eigen::Matrix2d{{1.0, 2.0}, {2.0, 1.0}}.sparseView()));
    EXPECT_EQ(solveOurs(ind, b), -3003);
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0}));
    // Null arguments and malformed records.
    Buf buf(cholSize(2, 4));
    EXPECT_EQ(PRM_Cholesky_Process_64f(nullptr, b.data(), buf.get()), -21);
    EXPECT_EQ(PRM_Cholesky_Process_64f(ind.get(), nullptr, buf.get()), -21);
    EXPECT_EQ(PRM_Cholesky_Process_64f(ind.get(), b.data(), nullptr), -21);
    Msp bad = tripletOf(2, 2, {Trip(0, 0, 1.0), Trip(2, 1, 1.0)});
    EXPECT_EQ(solveOurs(bad, b), -21);
    Msp badc = compressedOf(SpMat(Eigen::Matrix2d{{1.0, 0.0}, {0.0, 1.0}}.sparseView()));
    badc.col[1] = 5;  // column starts out of order
    EXPECT_EQ(PRM_Cholesky_Process_64f(badc.get(), b.data(), buf.get()), -21);
}

TEST(SparseCholesky, UpperTriangleDecides) {
    // The lower triangle differs from the upper one: the upper one is solved.
    Eigen::Matrix3d full{{4.0, 1.0, 0.5}, {9.0, 3.0, 0.2}, {-7.0, 8.0, 2.0}};
    Eigen::Matrix3d sym = full.triangularView<Eigen::Upper>();
    sym.triangularView<Eigen::StrictlyLower>() = sym.transpose();
    Eigen::Vector3d b(1.0, -2.0, 0.5);
    Eigen::Vector3d ref = sym.llt().solve(b);
    Msp a = compressedOf(SpMat(full.sparseView()));
    std::vector<double> x(b.data(), b.data() + 3);
    ASSERT_EQ(solveOurs(a, x), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], ref[i], 1e-12);
}

TEST(SparseCholesky, FactorTooLargeForTheBufferFails) {
    // A random graph with many edges per column fills in nearly completely:
    // its factor does not fit in the size reported for nnz(A), so the solve
    // fails cleanly (never past the buffer, b unchanged) where Eigen solves.
    SpMat a = randomSpd(400, 8, 99);
    Eigen::SimplicialLLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> llt(a);
    ASSERT_EQ(llt.info(), Eigen::Success);
    const int n = 400;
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
    Eigen::VectorXd ref = llt.solve(Eigen::VectorXd::Ones(n));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], ref[i], 1e-10);
}

TEST(SparseCholesky, FillSweepSolvesOrFailsCleanly) {
    // Growing density around the point where the factor stops fitting: every
    // solve either matches Eigen or fails with -3003 and leaves b unchanged;
    // with exact-size buffers the sanitizer sees any write past the end.
    int solved = 0, refused = 0;
    for (int per = 2; per <= 12; per += 2) {
        SpMat a = randomSpd(300, per, 40 + per);
        Eigen::SimplicialLLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> llt(a);
        Eigen::VectorXd ref = llt.solve(Eigen::VectorXd::Ones(300));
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
    Eigen::VectorXd r = Eigen::VectorXd::NullaryExpr(m, [&]() { return val(rng); });
    SpMat rs = r.sparseView();
    Msp R = compressedOf(rs);
    SpMat d(n, n);
    for (int i = 0; i < n; ++i) d.insert(i, i) = 0.5 + i * 0.1;
    Msp D = compressedOf(d);
    SpMat je = toEigen(J.get());
    Eigen::MatrixXd h = Eigen::MatrixXd(je.transpose() * je) + Eigen::MatrixXd(d);
    Eigen::VectorXd ref = h.llt().solve(je.transpose() * r);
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
    Msp Rd = compressedOf(SpMat(Eigen::VectorXd::Ones(61).sparseView()));
    SpMat dd(60, 60);
    for (int i = 0; i < 60; ++i) dd.insert(i, i) = 1.0;
    Msp Dd = compressedOf(dd);
    ASSERT_EQ(PRM_CholeskyLM_BufferSize_64f(61, 60, 120 + 61 + 60, &size), 0);
    Buf small(size);
    std::vector<double> xd(60, 7.0);
    EXPECT_EQ(PRM_CholeskyLM_Process_64f(Jd.get(), Rd.get(), Dd.get(), xd.data(), small.get()), -1);
    EXPECT_EQ(xd, std::vector<double>(60, 7.0));
}

}  // namespace
