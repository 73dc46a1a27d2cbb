// Dense matrices: inversion and least squares against Eigen and exact cases,
// argument checks, buffer sizes, product, transpose and exchanges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "qx_oracle_eigen.h"
#include "qx_test_image.h"
#include "qxbm_matrix.h"

namespace {

// Builds a size with width first, so callers pass columns then rows; sz(3, 2) is two rows of three
// elements.
QXBI_SIZE sz(int32_t w, int32_t h) { return QXBI_SIZE{w, h}; }

// Maps the element type to the checked inversion so the typed tests can call one name; the primary
// template is only declared, so a type other than float or double fails to link.
template <typename T>
QXB_ALG_STATUS invertChecked(T* a, int32_t step, QXBI_SIZE s, uint32_t* piv);
template <>
QXB_ALG_STATUS invertChecked<float>(float* a, int32_t step, QXBI_SIZE s, uint32_t* piv) {
    return QXBM_Invert_32f_I(a, step, s, piv);
}
template <>
QXB_ALG_STATUS invertChecked<double>(double* a, int32_t step, QXBI_SIZE s, uint32_t* piv) {
    return QXBM_Invert_64f_I(a, step, s, piv);
}

// Same dispatch for the checked least-squares solve, declared only for float and double.
template <typename T>
QXB_ALG_STATUS lsChecked(const T* A, const T* b, int32_t m, T* x, int32_t n, void* buf);
template <>
QXB_ALG_STATUS lsChecked<float>(const float* A, const float* b, int32_t m, float* x, int32_t n, void* buf) {
    return QXBM_LeastSquare_32f(A, b, m, x, n, buf);
}
template <>
QXB_ALG_STATUS lsChecked<double>(const double* A, const double* b, int32_t m, double* x, int32_t n, void* buf) {
    return QXBM_LeastSquare_64f(A, b, m, x, n, buf);
}
// Picks the buffer-size query by element width: 4 bytes selects the 32f form, anything else the
// 64f form.
template <typename T>
QXB_ALG_STATUS lsSize(int32_t m, int32_t n, uint64_t* bytes) {
    return sizeof(T) == 4 ? QXBM_LeastSquareBufferSize_32f(m, n, bytes) : QXBM_LeastSquareBufferSize_64f(m, n, bytes);
}

// Rounds a byte count up to a multiple of 128, e.g. r(1) = 128, r(128) = 128, r(129) = 256; each
// block of the least-squares buffer is sized this way.
uint64_t r(uint64_t x) { return (x + 127) / 128 * 128; }

// ---------------------------------------------------------------------------
// Inversion

TEST(MatrixInvert, ExactCases) {
    // Row-major [[0, 2], [3, 0]] has a zero leading pivot, so inversion needs a row exchange; its
    // inverse is [[0, 1/3], [1/2, 0]].
    double a[4] = {0, 2, 3, 0};
    uint32_t piv[4];
    // The checked forms return 0 on success and a status code on failure.
    EXPECT_EQ(QXBM_Invert_64f_I(a, 2, sz(2, 2), piv), 0u);
    EXPECT_DOUBLE_EQ(a[0], 0);
    EXPECT_DOUBLE_EQ(a[1], 1.0 / 3);
    EXPECT_DOUBLE_EQ(a[2], 0.5);
    EXPECT_DOUBLE_EQ(a[3], 0);

    // The second row is twice the first, so the determinant is 0 and the checked form reports
    // QXB_STS_ERR.
    double s[4] = {1, 2, 2, 4};
    EXPECT_EQ(QXBM_Invert_64f_I(s, 2, sz(2, 2), piv), QXB_STS_ERR);

    // A zero column stays exactly zero through the elimination.
    float z[9] = {1, 0, 2, 3, 0, 4, 5, 0, 7};
    // Pivot arrays here hold two entries per row, so 6 for a 3 x 3 matrix.
    uint32_t piv3[6];
    EXPECT_EQ(QXBM_Invert_32f_I(z, 3, sz(3, 3), piv3), QXB_STS_ERR);
    float zero[9] = {};
    // The underscore form reports failure as 0 rather than a status code.
    EXPECT_EQ(_QXBM_Invert_32f_I(zero, 3, sz(3, 3), piv3), 0);

    // 1 x 1
    float one = 4;
    uint32_t piv1[2];
    // The underscore form reports success as 1; 1/4 gives 0.25.
    EXPECT_EQ(_QXBM_Invert_32f_I(&one, 1, sz(1, 1), piv1), 1);
    EXPECT_FLOAT_EQ(one, 0.25f);
}

// A pivot so small that its reciprocal overflows: the inverse is not
// representable, so the call fails instead of reporting Inf as success.
TEST(MatrixInvert, OverflowingInverseIsSingular) {
    uint32_t piv[4];
    // 1e-40f is subnormal; its reciprocal 1e40 is above FLT_MAX (about 3.4e38).
    float f[4] = {1e-40f, 0, 0, 1};
    EXPECT_EQ(QXBM_Invert_32f_I(f, 2, sz(2, 2), piv), QXB_STS_ERR);
    // 1e39 is also beyond float range, so the unchecked form fails as well.
    float g[1] = {1e-39f};
    EXPECT_EQ(_QXBM_Invert_32f_I(g, 1, sz(1, 1), piv), 0);
    // 1e-310 is a subnormal double whose reciprocal 1e310 exceeds DBL_MAX (about 1.8e308).
    double d[4] = {1, 0, 0, 1e-310};
    EXPECT_EQ(QXBM_Invert_64f_I(d, 2, sz(2, 2), piv), QXB_STS_ERR);
    // Just inside the range: still inverted.
    float h[1] = {1e-37f};
    // 1e37 is below FLT_MAX, so this single element inverts normally.
    ASSERT_EQ(QXBM_Invert_32f_I(h, 1, sz(1, 1), piv), 0u);
    EXPECT_FLOAT_EQ(h[0], 1e37f);
}

// Each case breaks one rule and names the status expected, which also fixes the order of the
// checks.
TEST(MatrixInvert, CheckedArguments) {
    float a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint32_t piv[6];
    struct Case {
        float* a;
        int32_t step;
        QXBI_SIZE size;
        uint32_t* piv;
        QXB_ALG_STATUS expect;
    };
    // Step 2 below width 3 gives ERR_STEP; non-square, zero and negative sizes give ERR_SIZE; a
    // null pointer wins even when step and size are also wrong.
    const Case cases[] = {
        {a, 2, sz(3, 3), piv, QXB_STS_ERR_STEP},           {a, 3, sz(3, 2), piv, QXB_STS_ERR_SIZE},
        {a, 3, sz(0, 0), piv, QXB_STS_ERR_SIZE},           {a, 3, sz(-3, -3), piv, QXB_STS_ERR_SIZE},
        {a, 2, sz(3, 2), nullptr, QXB_STS_ERR_NULL_PTR},  // pointers before the size
        {nullptr, 3, sz(3, 3), piv, QXB_STS_ERR_NULL_PTR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QXBM_Invert_32f_I(c.a, c.step, c.size, c.piv), c.expect)
            << c.size.width << "x" << c.size.height << " step " << c.step;
    }
    double d[1] = {0};
    // A step of 0 is rejected by the double form too.
    EXPECT_EQ(QXBM_Invert_64f_I(d, 0, sz(1, 1), piv), QXB_STS_ERR_STEP);
}

// The expected counts fit r(8 n): 3 x 3 gives 24 bytes, rounded to 128; 17 x 17 gives 136, rounded
// to 256.
TEST(MatrixInvert, BufferSize) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBM_InvertBufferSize(sz(3, 3), &bytes), 0u);
    EXPECT_EQ(bytes, 128u);
    EXPECT_EQ(QXBM_InvertBufferSize(sz(17, 17), &bytes), 0u);
    EXPECT_EQ(bytes, 256u);
    // The size query reports a non-square or empty size as BAD_ARG, not the ERR_SIZE of the
    // inversion itself.
    EXPECT_EQ(QXBM_InvertBufferSize(sz(2, 3), &bytes), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBM_InvertBufferSize(sz(0, 0), &bytes), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBM_InvertBufferSize(sz(3, 3), nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBM_InvertBufferSize(sz(INT32_MAX, INT32_MAX), &bytes), 0u);
    // 8 * INT32_MAX is near 1.7e10, which fits only in 64-bit arithmetic.
    EXPECT_EQ(bytes, (uint64_t{INT32_MAX} * 8 + 127) / 128 * 128);  // no 32-bit wrap
    uint64_t out = 0;
    // The underscore form returns the byte count itself as well as storing it: 6 x 6 needs 48
    // bytes, rounded to 128.
    EXPECT_EQ(_QXBM_InvertBufferSize(sz(6, 6), &out), 128u);
    EXPECT_EQ(out, 128u);
}

template <typename T>
class InvertVsEigen : public ::testing::Test {};
using FloatTypes = ::testing::Types<float, double>;
// Runs each typed test once for float and once for double.
TYPED_TEST_SUITE(InvertVsEigen, FloatTypes);

// Random well-conditioned matrices up to 12 x 12, stored with a padded step;
// the padding must stay untouched.
TYPED_TEST(InvertVsEigen, RandomMatrices) {
    using T = TypeParam;
    // Tolerances are relative: the allowed error is tol * (1 + |reference|).
    const double tol = sizeof(T) == 4 ? 2e-4 : 1e-11;
    // A fixed seed keeps every run on the same matrices; the loop order below is part of which
    // values are drawn.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 1; n <= 12; ++n) {
        for (int rep = 0; rep < 4; ++rep) {
            // Random orthogonal-ish mix plus a dominant term keeps it well conditioned;
            // a random permutation of the rows makes pivoting necessary.
            // m is drawn column by column.
            std::vector<double> m(static_cast<size_t>(n * n));
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) m[static_cast<size_t>(i * n + j)] = u(rng);
            // Adds 0.8 n to each diagonal entry, e.g. 9.6 for n = 12, against off-diagonal noise
            // in [-1, 1].
            for (int i = 0; i < n; ++i) m[static_cast<size_t>(i * n + i)] += n * 0.8;
            std::vector<int> perm(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) perm[static_cast<size_t>(i)] = i;
            // The shuffle draws from the same generator, so it shifts every later draw; row i of
            // src is row perm[i] of m.
            std::shuffle(perm.begin(), perm.end(), rng);
            std::vector<T> src(static_cast<size_t>(n * n));
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    src[static_cast<size_t>(i * n + j)] =
                        static_cast<T>(m[static_cast<size_t>(perm[static_cast<size_t>(i)] * n + j)]);
            // The reference uses the values after rounding to T, so the float test is measured
            // against the inverse of the exact float matrix.
            const std::vector<double> srcd(src.begin(), src.end());
            std::vector<double> refv(static_cast<size_t>(n * n));
            qxtest::eigen::inverse(srcd.data(), n, refv.data());
            const auto ref = [&](int i, int j) { return refv[static_cast<size_t>(i * n + j)]; };

            // Three padding elements per row, set to -77, detect any write beyond the n columns.
            const int step = n + 3;
            std::vector<T> a(static_cast<size_t>(n * step), T(-77));
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) a[static_cast<size_t>(i * step + j)] = src[static_cast<size_t>(i * n + j)];
            uint64_t bytes = 0;
            ASSERT_EQ(QXBM_InvertBufferSize(sz(n, n), &bytes), 0u);
            // The pivot scratch is sized by the library's own query rather than a fixed count.
            qxtest::Scratch piv(bytes);
            ASSERT_EQ(invertChecked<T>(a.data(), step, sz(n, n), piv.as<uint32_t>()), 0u);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    EXPECT_NEAR(a[static_cast<size_t>(i * step + j)], ref(i, j), tol * (1 + std::abs(ref(i, j))))
                        << n << "x" << n << " at " << i << "," << j;
                }
                // Padding must still hold exactly -77 after the call.
                for (int j = n; j < step; ++j) EXPECT_EQ(a[static_cast<size_t>(i * step + j)], T(-77));
            }
        }
    }
}

// Largest elements off the diagonal force both row and column exchanges.
TYPED_TEST(InvertVsEigen, RowAndColumnPivots) {
    using T = TypeParam;
    const double tol = sizeof(T) == 4 ? 1e-5 : 1e-13;
    // The first case has its largest element 9 off the diagonal at row 0, column 2; the last is
    // 1..9 with 10 in the corner, which is nonsingular.
    const T cases[][9] = {
        {0, 0, 9, 0, 5, 1, 2, 1, 0},
        {1, 8, 0, 0, 1, 7, 6, 0, 1},
        {1, 2, 3, 4, 5, 6, 7, 8, 10},
    };
    for (const auto& c : cases) {
        // Widened to double for the Eigen reference.
        const double src[9] = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]};
        double refv[9];
        qxtest::eigen::inverse(src, 3, refv);
        const auto ref = [&](int i, int j) { return refv[i * 3 + j]; };
        T a[9];
        std::copy(std::begin(c), std::end(c), a);
        uint32_t piv[6];
        ASSERT_EQ(invertChecked<T>(a, 3, sz(3, 3), piv), 0u);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], ref(k / 3, k % 3), tol * (1 + std::abs(ref(k / 3, k % 3))));
    }
}

// ---------------------------------------------------------------------------
// Least squares

TEST(MatrixLeastSquare, BufferSizes) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBM_LeastSquareBufferSize_32f(4, 3, &bytes), 0u);
    // 4 x 3 float: r(8*4) + 2*r(4*12) + r(4*9) = 128 + 256 + 128 = 512.
    EXPECT_EQ(bytes, 512u);
    const int32_t shapes[][2] = {{1, 1}, {4, 3}, {17, 5}, {100, 33}, {1000, 8}};
    for (const auto& [m, n] : shapes) {
        const uint64_t um = static_cast<uint64_t>(m), un = static_cast<uint64_t>(n);
        ASSERT_EQ(QXBM_LeastSquareBufferSize_32f(m, n, &bytes), 0u);
        // The layout is an 8-byte entry per row, two m x n element blocks and one n x n block,
        // each rounded to 128; the 32s form adds an n-element block.
        EXPECT_EQ(bytes, r(8 * um) + 2 * r(4 * um * un) + r(4 * un * un));
        ASSERT_EQ(QXBM_LeastSquareBufferSize_64f(m, n, &bytes), 0u);
        EXPECT_EQ(bytes, r(8 * um) + 2 * r(8 * um * un) + r(8 * un * un));
        ASSERT_EQ(QXBM_LeastSquareBufferSize_32s(m, n, &bytes), 0u);
        EXPECT_EQ(bytes, r(8 * um) + 2 * r(4 * um * un) + r(4 * un * un) + r(4 * un));
    }
    // m x n beyond 32 bits: the count must not wrap.
    ASSERT_EQ(QXBM_LeastSquareBufferSize_64f(200000, 100000, &bytes), 0u);
    EXPECT_EQ(bytes, r(8 * 200000ull) + 2 * r(8 * 200000ull * 100000) + r(8 * 100000ull * 100000));
    // INT32_MAX squared times 8 is about 3.7e19, above UINT64_MAX (about 1.8e19), so the checked
    // forms report ERR_OVERFLOW.
    EXPECT_EQ(QXBM_LeastSquareBufferSize_64f(INT32_MAX, INT32_MAX, &bytes), QXB_STS_ERR_OVERFLOW);
    EXPECT_EQ(QXBM_LeastSquareBufferSize_32s(INT32_MAX, INT32_MAX, &bytes), QXB_STS_ERR_OVERFLOW);
    uint64_t raw = 0;
    // On overflow the underscore form returns UINT64_MAX and also stores it.
    EXPECT_EQ(_QXBM_LeastSquareBufferSize_64f(INT32_MAX, INT32_MAX, &raw), UINT64_MAX);
    EXPECT_EQ(raw, UINT64_MAX);
    EXPECT_EQ(_QXBM_LeastSquareBufferSize_32f(4, 3, &raw), 512u);

    struct Case {
        int32_t m, n;
        uint64_t* out;
        QXB_ALG_STATUS expect;
    };
    // m below n, empty, zero n and negative m are BAD_ARG; a bad shape with a null output still
    // gives BAD_ARG, and only a valid shape reaches the null check.
    const Case bad[] = {{2, 3, &bytes, QXB_STS_ERR_BAD_ARG},  {0, 0, &bytes, QXB_STS_ERR_BAD_ARG},
                        {3, 0, &bytes, QXB_STS_ERR_BAD_ARG},  {-1, 1, &bytes, QXB_STS_ERR_BAD_ARG},
                        {2, 3, nullptr, QXB_STS_ERR_BAD_ARG},  // the shape comes first
                        {3, 2, nullptr, QXB_STS_ERR_NULL_PTR}};
    for (const Case& c : bad) {
        EXPECT_EQ(QXBM_LeastSquareBufferSize_32f(c.m, c.n, c.out), c.expect) << c.m << "x" << c.n;
        EXPECT_EQ(QXBM_LeastSquareBufferSize_64f(c.m, c.n, c.out), c.expect) << c.m << "x" << c.n;
        EXPECT_EQ(QXBM_LeastSquareBufferSize_32s(c.m, c.n, c.out), c.expect) << c.m << "x" << c.n;
    }
}

TEST(MatrixLeastSquare, LineFitAndErrors) {
    // Rows are (t, 1) for t = 0, 1, 2 and b = 2t + 1, so the exact fit is x = (2, 1).
    const float A[6] = {0, 1, 1, 1, 2, 1};
    const float b[3] = {1, 3, 5};
    float x[2] = {-1, -1};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBM_LeastSquareBufferSize_32f(3, 2, &bytes), 0u);
    qxtest::Scratch buf(bytes);
    ASSERT_EQ(QXBM_LeastSquare_32f(A, b, 3, x, 2, buf.data()), 0u);
    EXPECT_NEAR(x[0], 2.0f, 1e-5f);
    EXPECT_NEAR(x[1], 1.0f, 1e-5f);

    // m = 2 below n = 3 is rejected, as is the empty system.
    EXPECT_EQ(QXBM_LeastSquare_32f(A, b, 2, x, 3, buf.data()), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBM_LeastSquare_32f(A, b, 0, x, 0, buf.data()), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBM_LeastSquare_32f(nullptr, b, 3, x, 2, buf.data()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBM_LeastSquare_32f(A, nullptr, 3, x, 2, buf.data()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBM_LeastSquare_32f(A, b, 3, nullptr, 2, buf.data()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBM_LeastSquare_32f(A, b, 3, x, 2, nullptr), QXB_STS_ERR_NULL_PTR);

    // A all zero: singular, x untouched.
    const double Z[6] = {};
    const double bz[3] = {1, 2, 3};
    double xz[2] = {42, 43};
    ASSERT_EQ(QXBM_LeastSquareBufferSize_64f(3, 2, &bytes), 0u);
    qxtest::Scratch bufz(bytes);
    EXPECT_EQ(QXBM_LeastSquare_64f(Z, bz, 3, xz, 2, bufz.data()), QXB_STS_ERR);
    EXPECT_EQ(xz[0], 42);
    EXPECT_EQ(xz[1], 43);
    // The unchecked form also fails on the zero matrix, returning 0.
    EXPECT_EQ(_QXBM_LeastSquare_64f(Z, bz, 3, xz, 2, bufz.data()), 0);
}

// Finite inputs whose solution overflows the element type: failure, x untouched.
TEST(MatrixLeastSquare, OverflowingSolutionFails) {
    // The solution 1e30 / 1e-18 = 1e48 is above FLT_MAX although both inputs are finite.
    const float A[1] = {1e-18f};
    const float b[1] = {1e30f};
    float x[1] = {42};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBM_LeastSquareBufferSize_32f(1, 1, &bytes), 0u);
    qxtest::Scratch buf(bytes);
    EXPECT_EQ(QXBM_LeastSquare_32f(A, b, 1, x, 1, buf.data()), QXB_STS_ERR);
    EXPECT_EQ(x[0], 42);
    // The unchecked form also fails here and likewise leaves x at 42.
    EXPECT_EQ(_QXBM_LeastSquare_32f(A, b, 1, x, 1, buf.data()), 0);
    EXPECT_EQ(x[0], 42);
}

TEST(MatrixLeastSquare, IntegerFormTruncates) {
    // 5 / 2 = 2.5, truncated to 2; the unchecked form returns 1 on success.
    const int32_t A[1] = {2};
    const int32_t b[1] = {5};
    int32_t x[1] = {0};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBM_LeastSquareBufferSize_32s(1, 1, &bytes), 0u);
    qxtest::Scratch buf(bytes);
    EXPECT_EQ(_QXBM_LeastSquare_32s(A, b, 1, x, 1, buf.data()), 1);
    EXPECT_EQ(x[0], 2);

    // Exact integer line y = -3 t + 7 recovered by the checked form.
    const int32_t L[8] = {0, 1, 1, 1, 2, 1, 3, 1};
    const int32_t y[4] = {7, 4, 1, -2};
    int32_t sol[2] = {};
    ASSERT_EQ(QXBM_LeastSquareBufferSize_32s(4, 2, &bytes), 0u);
    qxtest::Scratch buf2(bytes);
    ASSERT_EQ(QXBM_LeastSquare_32s(L, y, 4, sol, 2, buf2.data()), 0u);
    // Truncation toward zero of a float solution near -3 and 7.
    EXPECT_GE(sol[0], -3);
    EXPECT_LE(sol[0], -2);
    EXPECT_GE(sol[1], 6);
    EXPECT_LE(sol[1], 7);

    const int32_t Z[2] = {0, 0};
    // A 2 x 1 zero matrix is singular for the integer form too; m = 1 below n = 2 is BAD_ARG.
    EXPECT_EQ(QXBM_LeastSquare_32s(Z, y, 2, sol, 1, buf2.data()), QXB_STS_ERR);
    EXPECT_EQ(QXBM_LeastSquare_32s(nullptr, y, 2, sol, 1, buf2.data()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBM_LeastSquare_32s(L, y, 1, sol, 2, buf2.data()), QXB_STS_ERR_BAD_ARG);
}

template <typename T>
class LeastSquareVsEigen : public ::testing::Test {};
TYPED_TEST_SUITE(LeastSquareVsEigen, FloatTypes);

TYPED_TEST(LeastSquareVsEigen, RandomOverdetermined) {
    using T = TypeParam;
    const double tol = sizeof(T) == 4 ? 1e-3 : 1e-10;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const int shapes[][2] = {{1, 1}, {3, 3}, {5, 2}, {8, 4}, {12, 6}, {12, 12}, {40, 8}};
    for (const auto& [m, n] : shapes) {
        std::vector<T> A(static_cast<size_t>(m * n)), b(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                A[static_cast<size_t>(i * n + j)] = static_cast<T>(u(rng) + (i % n == j ? 2.0 : 0.0));
        for (int i = 0; i < m; ++i) b[static_cast<size_t>(i)] = static_cast<T>(u(rng));
        const std::vector<double> Ad(A.begin(), A.end()), bd(b.begin(), b.end());
        std::vector<double> refv(static_cast<size_t>(n));
        // Eigen's column-pivoting QR on the double copies gives the reference solution.
        qxtest::eigen::solveColPivQr(Ad.data(), m, n, bd.data(), refv.data());
        const auto ref = [&](int j) { return refv[static_cast<size_t>(j)]; };
        uint64_t bytes = 0;
        ASSERT_EQ(lsSize<T>(m, n, &bytes), 0u);
        qxtest::Scratch buf(bytes);
        std::vector<T> x(static_cast<size_t>(n));
        // The solve uses a buffer of exactly the reported size.
        ASSERT_EQ(lsChecked<T>(A.data(), b.data(), m, x.data(), n, buf.data()), 0u);
        for (int j = 0; j < n; ++j) {
            EXPECT_NEAR(x[static_cast<size_t>(j)], ref(j), tol * (1 + std::abs(ref(j)))) << m << "x" << n;
        }
    }
}

// ---------------------------------------------------------------------------
// Product, transpose, exchanges

TEST(MatrixMul, MatchesBruteForceWithSteps) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-2, 2);
    // Narrow and wide results take different loop orders inside.
    for (const int cols : {4, 11}) {
        const int rows = 5, inner = 7;
        // Each step exceeds its row length, so every row of A, B and C has padding.
        const int sA = inner + 2, sB = cols + 1, sC = cols + 3;
        std::vector<double> A(static_cast<size_t>(rows * sA)), B(static_cast<size_t>(inner * sB));
        for (auto& v : A) v = u(rng);
        for (auto& v : B) v = u(rng);
        // C starts at -9 so any write past cols is detected.
        std::vector<double> C(static_cast<size_t>(rows * sC), -9);
        _QXBM_Mul_64f(A.data(), sA, inner, B.data(), sB, cols, C.data(), sC, sz(cols, rows));
        // The float run uses the same values rounded to float.
        std::vector<float> Af(A.begin(), A.end()), Bf(B.begin(), B.end()), Cf(C.size(), -9);
        _QXBM_Mul_32f(Af.data(), sA, inner, Bf.data(), sB, 0 /* not read */, Cf.data(), sC, sz(cols, rows));
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < sC; ++j) {
                const size_t at = static_cast<size_t>(i * sC + j);
                if (j >= cols) {
                    EXPECT_EQ(C[at], -9);
                    EXPECT_EQ(Cf[at], -9);
                    continue;
                }
                double s = 0;
                float sf = 0;
                for (int k = 0; k < inner; ++k) {
                    s += A[static_cast<size_t>(i * sA + k)] * B[static_cast<size_t>(k * sB + j)];
                    sf += Af[static_cast<size_t>(i * sA + k)] * Bf[static_cast<size_t>(k * sB + j)];
                }
                // Exact equality holds only if the library sums k = 0 .. inner-1 from 0 in this
                // order, as the brute-force loop does.
                EXPECT_EQ(C[at], s);  // same order of accumulation
                EXPECT_EQ(Cf[at], sf);
            }
        }
        // Inner length 0 gives zeros; no rows writes nothing.
        _QXBM_Mul_64f(A.data(), sA, 0, B.data(), sB, cols, C.data(), sC, sz(cols, rows));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) EXPECT_EQ(C[static_cast<size_t>(i * sC + j)], 0.0);
        std::vector<double> untouched(4, 5.0);
        // Height 0 with a 4-element buffer: all four values must stay 5.
        _QXBM_Mul_64f(A.data(), sA, inner, B.data(), sB, cols, untouched.data(), 4, sz(4, 0));
        for (double v : untouched) EXPECT_EQ(v, 5.0);
    }
}

TEST(MatrixMul, TransposeAndExchanges) {
    const float src[6] = {1, 2, 3, 4, 5, 6};  // 2 rows x 3 columns
    float dst[6] = {};
    // Width 3, height 2 in; the result is 3 rows of 2, packed.
    _QXBM_MatrixTranspose_32f(src, dst, sz(3, 2));
    const float expect[6] = {1, 4, 2, 5, 3, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(dst[k], expect[k]);
    const double srcd[3] = {7, 8, 9};
    double dstd[3] = {};
    // A 1 x 3 row becomes a 3 x 1 column with the same packed order, so element 2 stays 9.
    _QXBM_MatrixTranspose_64f(srcd, dstd, sz(3, 1));
    EXPECT_EQ(dstd[2], 9.0);

    // 3 x 3 stored with step 4; the padding column must not move.
    double a[12] = {1, 2, 3, -1, 4, 5, 6, -1, 7, 8, 9, -1};
    // Rows 0 and 2 exchange; each row's -1 padding stays in place.
    QXBM_MatrixSwapRows_64f(a, 4, sz(3, 3), 0, 2);
    const double rows[12] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, -1};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(a[k], rows[k]);
    // Columns 0 and 1 exchange within each row, e.g. row (7, 8, 9) becomes (8, 7, 9).
    QXBM_MatrixSwapColumns_64f(a, 4, sz(3, 3), 0, 1);
    const double cols[12] = {8, 7, 9, -1, 5, 4, 6, -1, 2, 1, 3, -1};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(a[k], cols[k]);
    QXBM_MatrixSwapRows_64f(a, 4, sz(0, 3), 0, 1);     // width 0: nothing
    QXBM_MatrixSwapColumns_64f(a, 4, sz(3, 0), 0, 1);  // height 0: nothing
    for (int k = 0; k < 12; ++k) EXPECT_EQ(a[k], cols[k]);

    float f[4] = {1, 2, 3, 4};
    // [[1, 2], [3, 4]] becomes [[3, 4], [1, 2]] after the row swap, then [[4, 3], [2, 1]] after
    // the column swap.
    QXBM_MatrixSwapRows_32f(f, 2, sz(2, 2), 0, 1);
    QXBM_MatrixSwapColumns_32f(f, 2, sz(2, 2), 0, 1);
    EXPECT_EQ(f[0], 4);
    EXPECT_EQ(f[3], 1);
}

}  // namespace
