// Matrix inversion of finite matrices whose elimination leaves the range of
// the element type, against exact inverses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qxbm_matrix.h"
#include "test_matrix_util.h"

namespace {

// A finite matrix near the top of the range with an exact inverse: with
// M = 2^(max_exponent - 1), the elimination forms M + M, which overflows to
// infinity. That infinity became the next pivot, its reciprocal 0, and the
// inversion reported success with zeros in place of the inverse (for
// [[M, M], [M, -M]] in float: 2^-127, 0, 0, -0 instead of 2^-128 times
// [[1, 1], [1, -1]]). Every success must give the exact inverse: the inverses
// below are powers of two (some subnormal) and exactly representable.
struct InvCase {
    int n;
    std::vector<double> a;    // in units of M
    std::vector<double> inv;  // in units of 1 / M
};

template <typename T>
int32_t invertKernel(T* a, int32_t n, uint32_t* piv) {
    if constexpr (sizeof(T) == 8)
        return _QXBM_Invert_64f_I(a, n, QXBI_SIZE{n, n}, piv);
    else
        return _QXBM_Invert_32f_I(a, n, QXBI_SIZE{n, n}, piv);
}

template <typename T>
QXB_ALG_STATUS invertChecked(T* a, int32_t n, uint32_t* piv) {
    if constexpr (sizeof(T) == 8)
        return QXBM_Invert_64f_I(a, n, QXBI_SIZE{n, n}, piv);
    else
        return QXBM_Invert_32f_I(a, n, QXBI_SIZE{n, n}, piv);
}

template <typename T>
void expectExactOrRefused() {
    const int e = std::numeric_limits<T>::max_exponent - 1;
    const std::vector<InvCase> cases = {
        {2, {1, 1, 1, -1}, {0.5, 0.5, 0.5, -0.5}},
        {2, {1, 1, -1, 1}, {0.5, -0.5, 0.5, 0.5}},
        {2, {-1, 1, 1, 1}, {-0.5, 0.5, 0.5, 0.5}},
        {3, {1, 1, 0, 1, -1, 0, 0, 0, 0.5}, {0.5, 0.5, 0, 0.5, -0.5, 0, 0, 0, 2}},
        {3, {0.5, 0, 0, 0, 1, 1, 0, 1, -1}, {2, 0, 0, 0, 0.5, 0.5, 0, 0.5, -0.5}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const InvCase& k = cases[c];
        std::vector<T> a(k.a.size()), want(k.inv.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = std::ldexp(T(k.a[i]), e);
            want[i] = std::ldexp(T(k.inv[i]), -e);
            ASSERT_TRUE(std::isfinite(a[i]));
        }
        std::vector<uint32_t> piv(size_t(2) * k.n);
        std::vector<T> b = a;
        if (invertKernel(b.data(), k.n, piv.data()) == 1) {
            for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], want[i]) << "case " << c << " element " << i;
        }
        b = a;
        if (invertChecked(b.data(), k.n, piv.data()) == QXB_STS_OK) {
            for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], want[i]) << "case " << c << " element " << i;
        }
    }
}

TEST(HostileMatrix, InverseWhoseEliminationOverflowsIsExactOrRefused) {
    expectExactOrRefused<float>();
    expectExactOrRefused<double>();
}

// Least squares whose unknowns are in units far apart: column j of A scaled
// by 2^e_j and b by 2^f give the solution x_j times 2^(f - e_j),
// representable for every case below. A^T A then holds elements 2^(e_i + e_j) apart by up to 2^260 (float)
// or 2^1800 (double): the small ones fell below the range, A^T A came out
// singular and the solver refused the system (status 0x10000000 for float
// columns at 2^0 and 2^-70), although the same system in unit-scale columns
// succeeds. With b small as well, A^T b fell below the normal range and the
// solver reported success with unknowns 7 to 12 % off (float columns at 2^-36
// and 2^51, b at 2^-60). The truth is the unit-scale solution, by the normal equations in
// long double (Gaussian elimination written out), scaled per unknown.
std::vector<long double> unitSolution(const std::vector<long double>& A, const std::vector<long double>& b, int m,
                                      int n) {
    std::vector<long double> g(size_t(n) * (n + 1), 0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < m; ++k) g[size_t(i) * (n + 1) + j] += A[size_t(k) * n + i] * A[size_t(k) * n + j];
        for (int k = 0; k < m; ++k) g[size_t(i) * (n + 1) + n] += A[size_t(k) * n + i] * b[size_t(k)];
    }
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(g[size_t(r) * (n + 1) + c]) > std::fabs(g[size_t(p) * (n + 1) + c])) p = r;
        for (int j = 0; j <= n; ++j) std::swap(g[size_t(c) * (n + 1) + j], g[size_t(p) * (n + 1) + j]);
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const long double f = g[size_t(r) * (n + 1) + c] / g[size_t(c) * (n + 1) + c];
            for (int j = 0; j <= n; ++j) g[size_t(r) * (n + 1) + j] -= f * g[size_t(c) * (n + 1) + j];
        }
    }
    std::vector<long double> x(static_cast<size_t>(n), 0.0L);
    for (int i = 0; i < n; ++i) x[size_t(i)] = g[size_t(i) * (n + 1) + n] / g[size_t(i) * (n + 1) + i];
    return x;
}

template <typename T>
void expectUnitsFree(const std::vector<std::vector<int>>& exponents, double tol) {
    constexpr int kM = 6, kN = 3;
    const double a0[kM][kN] = {{1, 2, -1}, {3, -1, 2}, {0, 1, 1}, {2, 2, -3}, {-1, 0.5, 4}, {1.5, -2, 0.25}};
    const double b0[kM] = {0.5, 1.25, -1, 0.75, 1, -0.5};  // with a true residual
    std::vector<long double> Al(kM * kN), bl(kM);
    for (int i = 0; i < kM; ++i) {
        for (int j = 0; j < kN; ++j) Al[size_t(i) * kN + j] = a0[i][j];
        bl[size_t(i)] = b0[i];
    }
    const std::vector<long double> ref = unitSolution(Al, bl, kM, kN);
    for (const std::vector<int>& e : exponents) {  // e_0, e_1, e_2, f
        std::vector<T> A(kM * kN), b(kM), x;
        for (int i = 0; i < kM; ++i) {
            for (int j = 0; j < kN; ++j) A[size_t(i) * kN + j] = std::ldexp(T(a0[i][j]), e[size_t(j)]);
            b[size_t(i)] = std::ldexp(T(b0[i]), e[3]);
        }
        ASSERT_EQ(qxtest::checkedLeastSquares(A, b, kM, kN, x), QXB_STS_OK)
            << "2^" << e[0] << " 2^" << e[1] << " 2^" << e[2] << " b 2^" << e[3];
        for (int j = 0; j < kN; ++j) {
            const long double want = std::ldexp(ref[size_t(j)], e[3] - e[size_t(j)]);
            EXPECT_LE(std::fabs((x[size_t(j)] - want) / want), tol)
                << "2^" << e[0] << " 2^" << e[1] << " 2^" << e[2] << " b 2^" << e[3] << " unknown " << j;
        }
    }
}

TEST(HostileMatrix, LeastSquaresWithUnknownsInUnitsFarApart) {
    expectUnitsFree<float>({{0, 0, 0, 0},
                            {0, -70, 0, 0},
                            {20, -70, 5, 0},
                            {40, 0, -60, 0},
                            {-60, 40, 0, 0},
                            {60, -60, 0, 0},
                            {-36, 51, 0, -60},
                            {48, -39, 0, -60},
                            {0, 40, -40, -80}},
                           1e-3);
    expectUnitsFree<double>({{0, 0, 0, 0}, {0, -600, 0, 0}, {300, 0, -500, 0}, {-400, 400, 0, 0}, {-300, 400, 0, -500}},
                            1e-9);
}

}  // namespace
