// Statistics and least squares of values at the ends of the floating-point
// range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "qxbm_matrix.h"
#include "qxbs_stat.h"
#include "test_matrix_util.h"

namespace {

// Deviations whose squares fall below the normal range: the deviation of
// values at a power-of-two scale s is s times the deviation of the unscaled
// values (2 for the textbook set below), exactly.
TEST(HostileStat, DoubleDeviationOfTinyValues) {
    const double unit[8] = {2, 4, 4, 4, 5, 5, 7, 9};
    for (int e : {0, -400, -520, -600, -800, -1000, -1060}) {
        const double s = std::ldexp(1.0, e);
        double v[8];
        for (int i = 0; i < 8; ++i) v[i] = unit[i] * s;
        double sd = -1;
        _QXBS_StdDev_64f(v, 8, &sd);
        EXPECT_EQ(sd, 2 * s) << "scale 2^" << e;
        const double pm[4] = {s, -s, s, -s};
        _QXBS_StdDev_64f(pm, 4, &sd);
        EXPECT_EQ(sd, s) << "scale 2^" << e;
    }
}

// Least squares of a well-posed system at a power-of-two scale 2^e: A^T A of
// the scaled matrix leaves the range of the type (its squares overflow or fall
// below the normal range), yet the solution is that of the unscaled system.
// Scaling A and b by 2^e is exact, so the solver owes the unscaled system's
// solution bit for bit.
template <typename T>
void solveScaled(int e, std::vector<T>& x, QXB_ALG_STATUS& sts) {
    constexpr int kM = 5, kN = 3;
    const double a0[kM][kN] = {{1, 2, -1}, {3, -1, 2}, {0, 1, 1}, {2, 2, -3}, {-1, 0.5, 4}};
    const double x0[kN] = {1.5, -2.25, 0.75};
    std::vector<T> A(kM * kN), b(kM);
    for (int i = 0; i < kM; ++i) {
        double s = 0;
        for (int j = 0; j < kN; ++j) {
            A[i * kN + j] = T(std::ldexp(a0[i][j], e));
            s += a0[i][j] * x0[j];
        }
        b[i] = T(std::ldexp(s, e));
    }
    sts = qxtest::checkedLeastSquares(A, b, kM, kN, x);
}

template <typename T>
void expectScaleFree(std::initializer_list<int> exponents, double tolerance) {
    std::vector<T> ref;
    QXB_ALG_STATUS refSts = QXB_STS_ERR;
    solveScaled<T>(0, ref, refSts);
    ASSERT_EQ(refSts, QXB_STS_OK);
    EXPECT_NEAR(ref[0], 1.5, tolerance);
    EXPECT_NEAR(ref[1], -2.25, tolerance);
    EXPECT_NEAR(ref[2], 0.75, tolerance);
    for (int e : exponents) {
        std::vector<T> x;
        QXB_ALG_STATUS sts = QXB_STS_ERR;
        solveScaled<T>(e, x, sts);
        EXPECT_EQ(sts, QXB_STS_OK) << "scale 2^" << e;
        for (int j = 0; j < 3; ++j) EXPECT_EQ(x[j], ref[j]) << "scale 2^" << e << " unknown " << j;
    }
}

TEST(HostileMatrix, LeastSquaresOfScaledSystemsGiveTheUnscaledSolution) {
    expectScaleFree<double>({-1000, -600, -520, -300, 300, 520, 600, 1000}, 1e-12);
    expectScaleFree<float>({-120, -70, -40, 40, 70, 120}, 1e-5);
}

}  // namespace
