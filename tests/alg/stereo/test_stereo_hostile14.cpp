// Hostile callers of the stereo engine, fourteenth part: the matrix kit's
// solve and inverse where the elimination leaves the floating-point range on
// the way to an answer well inside it: right sides far above unit order, and
// matrices whose elements lie near the top of the range. Truths are the
// unit-scale answers scaled by a power of two (exact) and long-double
// eliminations.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "qxb3d_math.h"

namespace {

using LD = long double;

// A work buffer for any solve or inverse of up to n x n with up to m columns.
template <typename T>
std::unique_ptr<double[]> Work(int32_t n, int32_t m) {
    uint64_t a = 0, b = 0;
    if constexpr (sizeof(T) == 8) {
        _QXB3D_MATH_MAT_Solve_BufferSize_64f(QXBI_SIZE{n, n}, QXBI_SIZE{m, n}, &a);
        _QXB3D_MATH_MAT_Inv_BufferSize_64f(QXBI_SIZE{n, n}, &b);
    } else {
        _QXB3D_MATH_MAT_Solve_BufferSize_32f(QXBI_SIZE{n, n}, QXBI_SIZE{m, n}, &a);
        _QXB3D_MATH_MAT_Inv_BufferSize_32f(QXBI_SIZE{n, n}, &b);
    }
    return std::unique_ptr<double[]>(new double[(a > b ? a : b) / sizeof(double) + 1]);
}

template <typename T>
int32_t Solve(const T* a, int32_t n, const T* b, int32_t m, T* x) {
    auto work = Work<T>(n, m);
    if constexpr (sizeof(T) == 8) {
        return _QXB3D_MATH_MAT_Solve_64f(a, QXBI_SIZE{n, n}, b, QXBI_SIZE{m, n}, x, QXBI_SIZE{m, n}, work.get());
    } else {
        return _QXB3D_MATH_MAT_Solve_32f(a, QXBI_SIZE{n, n}, b, QXBI_SIZE{m, n}, x, QXBI_SIZE{m, n}, work.get());
    }
}

template <typename T>
int32_t Inv(const T* a, int32_t n, T* x) {
    auto work = Work<T>(n, n);
    if constexpr (sizeof(T) == 8) {
        return _QXB3D_MATH_MAT_Inv_64f(a, x, QXBI_SIZE{n, n}, work.get());
    } else {
        return _QXB3D_MATH_MAT_Inv_32f(a, x, QXBI_SIZE{n, n}, work.get());
    }
}

// X = A^-1 B in long double by elimination with partial pivoting.
template <typename T>
std::vector<LD> LongDoubleSolve(const T* a0, int n, const T* b0, int m) {
    std::vector<LD> a(a0, a0 + n * n), b(b0, b0 + n * m), x(static_cast<size_t>(n) * m);
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
        for (int j = 0; j < m; ++j) std::swap(b[k * m + j], b[p * m + j]);
        for (int i = k + 1; i < n; ++i) {
            const LD f = a[i * n + k] / a[k * n + k];
            for (int j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
            for (int j = 0; j < m; ++j) b[i * m + j] -= f * b[k * m + j];
        }
    }
    for (int j = 0; j < m; ++j) {
        for (int i = n - 1; i >= 0; --i) {
            LD s = b[i * m + j];
            for (int l = i + 1; l < n; ++l) s -= a[i * n + l] * x[l * m + j];
            x[i * m + j] = s / a[i * n + i];
        }
    }
    return x;
}

constexpr double kGen[9] = {4, 1, -2, 0.5, 3, 1, -1, 2, 5};

// A well-conditioned n x n matrix and right sides of 2^j times unit order
// (each column's largest element in [1, 2)), one, two or three columns of
// different orders. Before, the elimination of a right side near the top of
// the range overflowed (2^1023 (1, 1) for [[1, 1], [1, -1]] passes through
// 2^1024) and the solve was refused (0) though the solution, 2^j times the
// unit-scale one, is in range; now each column is exactly that.
template <typename T>
void ExpectLargeRightSides(const T* a, int n, const T* unitB) {
    constexpr int kTop = std::numeric_limits<T>::max_exponent - 1;  // 1023 or 127
    T unitX[9];
    ASSERT_EQ(Solve<T>(a, n, unitB, 3, unitX), 1);
    for (const int j : {0, kTop / 2, kTop - 20, kTop - 1, kTop}) {
        SCOPED_TRACE(::testing::Message() << "2^" << j);
        for (int m = 1; m <= 3; ++m) {
            SCOPED_TRACE(::testing::Message() << m << " columns");
            // Column c is taken at 2^(j - 40 c): columns far apart in order.
            T b[9], want[9], x[9];
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < m; ++c) {
                    b[i * m + c] = std::ldexp(unitB[i * 3 + c], j - 40 * c);
                    want[i * m + c] = std::ldexp(unitX[i * 3 + c], j - 40 * c);
                }
            EXPECT_EQ(Solve<T>(a, n, b, m, x), 1);
            for (int k = 0; k < n * m; ++k) EXPECT_EQ(x[k], want[k]) << k;
            const std::vector<LD> ref = LongDoubleSolve<T>(a, n, b, m);
            for (int k = 0; k < n * m; ++k)
                EXPECT_LE(std::fabs(x[k] - ref[k]), 64 * std::numeric_limits<T>::epsilon() * std::fabs(ref[k])) << k;
        }
    }
}

template <typename T>
void ExpectLargeRightSidesOfBoth() {
    const T h[4] = {1, 1, 1, -1};
    const T hb[6] = {1, 1.5f, -1, 1, -1.25f, 0.5f};
    ExpectLargeRightSides<T>(h, 2, hb);
    T g[9];
    for (int k = 0; k < 9; ++k) g[k] = static_cast<T>(kGen[k]);
    const T gb[9] = {1, -0.75f, 0.5f, -1.5f, 1.5f, 0.25f, 0.5f, -1, 1};
    ExpectLargeRightSides<T>(g, 3, gb);
}

TEST(StereoHostile14, SolveOfRightSidesNearTheTopOfTheRange) {
    ExpectLargeRightSidesOfBoth<double>();
    ExpectLargeRightSidesOfBoth<float>();
}

// A matrix in a unit far larger than its values (the largest element far
// below 1) with a right side far above unit order: the solution is then
// large as well. Before, such a solve was refused even where the solution was
// in range; a solution beyond the range stays refused and leaves X as it was.
TEST(StereoHostile14, SolveOfSmallMatricesWithLargeRightSides) {
    double unitX[3];
    const double unitB[3] = {1, -1.5, 0.5};
    ASSERT_EQ(Solve<double>(kGen, 3, unitB, 1, unitX), 1);
    for (const int j : {100, 500, 1000}) {
        SCOPED_TRACE(::testing::Message() << "2^-" << j);
        double a[9], b[3], x[3];
        for (int k = 0; k < 9; ++k) a[k] = std::ldexp(kGen[k], -j);
        // Solution 2^(1023 - j) times 2^j = 2^1023 times the unit one.
        for (int k = 0; k < 3; ++k) b[k] = std::ldexp(unitB[k], 1023 - j);
        EXPECT_EQ(Solve<double>(a, 3, b, 1, x), 1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(x[k], std::ldexp(unitX[k], 1023)) << k;
        // Solution 2^1030 times the unit one: beyond the range.
        for (int k = 0; k < 3; ++k) {
            b[k] = std::ldexp(unitB[k], 1030 - j);
            x[k] = 42;
        }
        EXPECT_EQ(Solve<double>(a, 3, b, 1, x), 0);
        for (const double v : x) EXPECT_EQ(v, 42);
    }
}

// Matrices whose elements lie near the top of the range, with answers inside
// it. Before, the Gauss-Jordan elimination overflowed to an infinite pivot
// (2^1023 + 2^1023 for the 2 x 2 one) and the solve and inverse were refused;
// now they equal the unit-scale answers scaled by the power of two.
template <typename T>
void ExpectLargeMatrices() {
    constexpr int kTop = std::numeric_limits<T>::max_exponent - 1;  // 1023 or 127
    // 2 x 2: x = (3/4, 1/4) for A = 2^top [[1, 1], [1, -1]], b = 2^top (1, 1/2).
    {
        const T a[4] = {std::ldexp(T(1), kTop), std::ldexp(T(1), kTop), std::ldexp(T(1), kTop),
                        -std::ldexp(T(1), kTop)};
        const T b[2] = {std::ldexp(T(1), kTop), std::ldexp(T(0.5), kTop)};
        T x[2] = {42, 42};
        EXPECT_EQ(Solve<T>(a, 2, b, 1, x), 1);
        EXPECT_EQ(x[0], T(0.75));
        EXPECT_EQ(x[1], T(0.25));
    }
    // 4 x 4 of small integers times 2^(top - 1) (largest element 1.5 2^top);
    // its inverse, of multiples of 1/8 at unit scale, is normal at this scale.
    const T m[16] = {2, 3, 2, 3, -2, -3, 1, 2, -3, -1, 0, 3, 3, 0, 2, 0};
    T unitInv[16];
    ASSERT_EQ(Inv<T>(m, 4, unitInv), 1);
    for (const int j : {kTop - 3, kTop - 2, kTop - 1}) {
        SCOPED_TRACE(::testing::Message() << "2^" << j);
        T a[16], x[16];
        for (int k = 0; k < 16; ++k) a[k] = std::ldexp(m[k], j);
        EXPECT_EQ(Inv<T>(a, 4, x), 1);
        for (int k = 0; k < 16; ++k) {
            EXPECT_TRUE(std::isnormal(x[k])) << k << ": " << x[k];
            // Below the top the plain elimination passes through reciprocals
            // in the subnormal range and keeps a few bits less; at the top
            // (refused before) the answer is the unit-scale one exactly.
            if (j == kTop - 1) {
                EXPECT_EQ(x[k], std::ldexp(unitInv[k], -j)) << k;
            } else {
                EXPECT_LE(std::fabs(x[k] - std::ldexp(unitInv[k], -j)),
                          64 * std::numeric_limits<T>::epsilon() * std::fabs(std::ldexp(unitInv[k], -j)))
                    << k;
            }
        }
        // The same matrix with a right side of its own order: x = A^-1 b at
        // unit order.
        const T b[4] = {a[0], a[5], a[10], a[15]};
        T y[4] = {42, 42, 42, 42};
        EXPECT_EQ(Solve<T>(a, 4, b, 1, y), 1);
        const std::vector<LD> ref = LongDoubleSolve<T>(a, 4, b, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_LE(std::fabs(y[k] - ref[k]), 64 * std::numeric_limits<T>::epsilon() * (1 + std::fabs(ref[k]))) << k;
    }
}

TEST(StereoHostile14, SolveAndInverseOfMatricesNearTheTopOfTheRange) {
    ExpectLargeMatrices<double>();
    ExpectLargeMatrices<float>();
}

// A singular matrix stays refused at every scale, and one with a pivot below
// EPS at unit order stays refused in a smaller unit, with a right side of any
// order; X keeps its contents.
TEST(StereoHostile14, SingularMatricesStayRefused) {
    const double dependent[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    const double relative[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1e-30};
    for (const double* m : {dependent, relative}) {
        for (const int j : {-500, 0, 500, 1020}) {
            if (m == relative && j > 0) continue;
            for (const int jb : {0, 1000}) {
                SCOPED_TRACE(::testing::Message() << "A 2^" << j << ", b 2^" << jb);
                double a[9], x[9], b[3] = {std::ldexp(1.0, jb), 0, -std::ldexp(1.0, jb)};
                for (int k = 0; k < 9; ++k) {
                    a[k] = std::ldexp(m[k], j);
                    x[k] = 42;
                }
                EXPECT_EQ(Solve<double>(a, 3, b, 1, x), 0);
                EXPECT_EQ(Inv<double>(a, 3, x), 0);
                for (const double v : x) EXPECT_EQ(v, 42);
            }
        }
    }
    // Right sides that are not finite are still refused.
    const double b[3] = {std::numeric_limits<double>::infinity(), 1, std::numeric_limits<double>::quiet_NaN()};
    double x[3] = {42, 42, 42};
    EXPECT_EQ(Solve<double>(kGen, 3, b, 1, x), 0);
    for (const double v : x) EXPECT_EQ(v, 42);
}

}  // namespace
