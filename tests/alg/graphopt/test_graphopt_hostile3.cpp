// Hostile callers, third round: conjugate gradients on symmetric systems that
// are not positive definite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "prgo_test_util.h"
#include "prmt_msp.h"

namespace {

// Conjugate gradients on the dense A (as a triplet record): either status 0
// with x the solution (to 1e-6 of its largest element), or -1 with x as it
// was.
void expectSolvedOrRefused(const std::vector<double>& A, const std::vector<double>& b) {
    const int n = static_cast<int>(b.size());
    const uint64_t size = PRMT_MSP_BufSize_f64(n, n, n * n);
    std::vector<uint64_t> mem(size / 8 + 1);
    uint64_t reported = 0;
    PRMT_MSP_F64* rec = PRMT_MSP_AllocBuf_f64(n, n, n * n, mem.data(), &reported);
    ASSERT_NE(rec, nullptr);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (A[i * n + j] != 0.0) {
                ASSERT_EQ(PRMT_MSP_AddEle_tpl_f64(rec, i, j, A[i * n + j]), 0);
            }
    uint64_t bytes = 0;
    ASSERT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(n, &bytes), 0);
    std::vector<uint64_t> buffer(bytes / 8 + 1);
    std::vector<double> x(n, 7.0);
    testing::internal::CaptureStdout();
    const PR_STATUS st = PRMT_MSP_SolveLinCG_Process_f64(rec, b.data(), x.data(), buffer.data());
    testing::internal::GetCapturedStdout();
    if (st != 0) {
        EXPECT_EQ(st, -1);
        for (double v : x) EXPECT_EQ(v, 7.0);
        return;
    }
    const std::vector<double> truth = prgotest::denseSolve(A, b);
    double largest = 0;
    for (double v : truth) largest = std::max(largest, std::fabs(v));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], truth[i], 1e-6 * largest) << i;
}

// A symmetric matrix with eigenvalues of both signs: the curvature p^T A p
// of a search direction can come arbitrarily close to 0 without being 0, and
// the step along it then throws x far off. On [1 2; 2 1] (eigenvalues 3 and
// -1), b = (1, t) with t near -2 + sqrt(3), the solver returned 0 with
// x = (5.6e14, -1.5e14) where the solution is (-0.512, 0.756). Such a result
// is a failure; a system that the iterations do solve keeps its result.
TEST(GraphoptHostile3, ConjugateGradientsOnIndefiniteSystems) {
    for (double t : {-2 + std::sqrt(3.0), -0.26794919243112, -0.2679, 0.5, -3.0}) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        expectSolvedOrRefused({1, 2, 2, 1}, {1, t});
    }
    // Random symmetric indefinite systems; some come near the breakdown.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const int n = 2 + trial % 5;
        std::vector<double> A(n * n), b(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = u(rng);
        for (double& v : b) v = u(rng);
        expectSolvedOrRefused(A, b);
    }
}

}  // namespace
