// Hostile callers, third set: least-squares systems whose elements lie near
// the top of the type's range, and match correction at the epipole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "prm_equa.h"
#include "epipolar_reference.h"
#include "prcv_fundam.h"

namespace {

template <class T>
PR_STATUS solveLsm(const std::vector<T>& a, const std::vector<T>& b, int32_t m, int32_t n, std::vector<T>* x) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4)
        EXPECT_EQ(PRM_EQUA_LSM_BufferSize_32f(m, n, &bytes), 0);
    else
        EXPECT_EQ(PRM_EQUA_LSM_BufferSize_64f(m, n, &bytes), 0);
    std::vector<unsigned char> buf(bytes);
    x->assign(n, T(-7));
    if constexpr (sizeof(T) == 4)
        return PRM_EQUA_LSM_Process_32f(a.data(), b.data(), m, n, x->data(), buf.data());
    else
        return PRM_EQUA_LSM_Process_64f(a.data(), b.data(), m, n, x->data(), buf.data());
}

// ---------------------------------------------------------------------------
// A x = b with a first column s·(1, 1, 1, 1) for s a power of 2 near the top
// of the range, and the second column (1, 2, 3, 4). The diagonal element of
// R for the first column is -s·|(1, 1, 1, 1)| = -2s, beyond the range,
// although every element, b and the solution are ordinary numbers. It came
// back infinite and the back substitution divided by it: x0 = 0 with status
// 0 where the exact solution is x0 = 2^-(e - 10). The system is consistent,
// so the oracle is exact: x = (2^10 / s, 1), b = A·x with no rounding.
template <class T>
void lsmWithAnRDiagonalBeyondTheRange(int e) {
    SCOPED_TRACE(testing::Message() << "element bytes " << sizeof(T) << ", s = 2^" << e);
    const T s = std::ldexp(T(1), e);
    const T x0 = std::ldexp(T(1), 10 - e);
    std::vector<T> a, b, x;
    for (int i = 1; i <= 4; ++i) {
        a.push_back(s);
        a.push_back(T(i));
        b.push_back(T(1024) + T(i));  // s·x0 + i·1
    }
    ASSERT_EQ(solveLsm<T>(a, b, 4, 2, &x), 0);
    const T tol = sizeof(T) == 4 ? T(1e-5) : T(1e-12);
    EXPECT_NEAR(x[0] / x0, T(1), tol);
    EXPECT_NEAR(x[1], T(1), tol);
}

TEST(GeometryHostile3, LeastSquaresWithAnRDiagonalBeyondTheRange) {
    for (int e : {1022, 1023}) lsmWithAnRDiagonalBeyondTheRange<double>(e);
    for (int e : {126, 127}) lsmWithAnRDiagonalBeyondTheRange<float>(e);
    // Below the overflow the results stay those of the unscaled system.
    lsmWithAnRDiagonalBeyondTheRange<double>(1000);
    lsmWithAnRDiagonalBeyondTheRange<float>(100);
}

// ---------------------------------------------------------------------------
// Optimal correction of a match whose first point lies at its epipole, up to
// the rounding of the coordinates: F = M·[e]× with e = (ex, ey, 1), x1 = (ex,
// ey) as the type holds them. The point lies on every epipolar line, so the
// pair needs (almost) no move; but the rotated epipole then lies about 1/ε
// from the origin and the degree-6 polynomial's coefficients spread over its
// fourth power. In double the eigenvalue iteration of its companion matrix
// did not converge: -3004 for a valid pair (the case of the table). In float
// (F rounded, so x1 lies about 1e-9 from the epipole) the roots missed the
// optimum and a correction moving the points by 0.47 came back with status 0.
// A status of 0 must come with a pair that moves no farther than the
// brute-force least move (up to rounding) and satisfies F.
using qxtest::leastMoveOntoEpipolarLines;

template <class T>
PR_STATUS correctAndCheck(const T* f, const T* x1, const T* x2) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4)
        EXPECT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_32f(&bytes), 0);
    else
        EXPECT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes), 0);
    std::vector<unsigned char> buf(bytes);
    T a[2] = {7, 7}, b[2] = {7, 7};
    PR_STATUS st;
    if constexpr (sizeof(T) == 4)
        st = PRCV_Triangulation_CorrectMatches_Process_32f(f, x1, x2, a, b, buf.data());
    else
        st = PRCV_Triangulation_CorrectMatches_Process_64f(f, x1, x2, a, b, buf.data());
    if (st != 0) return st;
    const double eps = sizeof(T) == 4 ? 1.1920929e-7 : 2.220446049250313e-16;
    double fd[9], fn = 0, res = 0, moved = 0;
    for (int i = 0; i < 9; ++i) fn = std::fmax(fn, std::fabs(fd[i] = f[i]));
    const double p1[2] = {x1[0], x1[1]}, p2[2] = {x2[0], x2[1]};
    for (int i = 0; i < 2; ++i) {
        moved += (static_cast<double>(a[i]) - p1[i]) * (static_cast<double>(a[i]) - p1[i]);
        moved += (static_cast<double>(b[i]) - p2[i]) * (static_cast<double>(b[i]) - p2[i]);
    }
    const double h1[3] = {a[0], a[1], 1}, h2[3] = {b[0], b[1], 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) res += h2[r] * fd[3 * r + c] * h1[c];
    const double best = leastMoveOntoEpipolarLines(fd, p1, p2);
    EXPECT_LE(std::sqrt(moved), 1.01 * std::sqrt(best) + 4096 * eps) << "best " << best;
    EXPECT_LE(std::fabs(res), 64 * eps * fn);
    return st;
}

TEST(GeometryHostile3, MatchCorrectionAtTheEpipole) {
    {
        // M·[e]× for e = (-0.85926048128793919, 0.67780681526972608, 1).
        const double f[9] = {-0.79722658384658018, -0.43828593627456142, -0.38795210348778153,
                             -0.43568883620417398, -1.5387369922609087,  0.66859622117350315,
                             0.81560318910997009,  0.49269867814729051,  0.36686106689199216};
        const double x1[2] = {-0.85926048128793919, 0.67780681526972608};
        const double x2[2] = {0.71323631705812618, 0.59265203162420255};
        EXPECT_EQ(correctAndCheck<double>(f, x1, x2), 0);
    }
    // Random pairs of this kind, in both types: a status of 0 comes with a
    // true correction (pairs the double polynomial still cannot solve are
    // refused with -3004).
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int rep = 0; rep < 24; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep);
        const double e[3] = {u(rng), u(rng), 1};
        const double ex[9] = {0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0};
        double m[9], f[9];
        for (double& v : m) v = u(rng);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 0; k < 3; ++k) s += m[3 * r + k] * ex[3 * k + c];
                f[3 * r + c] = s;
            }
        const double x1[2] = {e[0], e[1]}, x2[2] = {u(rng), u(rng)};
        correctAndCheck<double>(f, x1, x2);
        float ff[9], x1f[2] = {static_cast<float>(x1[0]), static_cast<float>(x1[1])},
                     x2f[2] = {static_cast<float>(x2[0]), static_cast<float>(x2[1])};
        for (int i = 0; i < 9; ++i) ff[i] = static_cast<float>(f[i]);
        // In float the rounding of F moves its epipole by about ε as well.
        correctAndCheck<float>(ff, x1f, x2f);
    }
}

}  // namespace
