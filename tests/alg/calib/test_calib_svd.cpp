// Calibration SVD against Eigen's JacobiSVD: singular values, the
// reconstruction U Sigma Vt with orthonormal factors, rank-deficient and
// repeated values, the polar factor of a 3 x 3 matrix, diagonal inputs and
// the eigenvector of the smallest eigenvalue of a 6 x 6 PSD matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"
#include "qxbi_calib_svd.h"

namespace {

using qxtest::Dense;
namespace eigen = qxtest::eigen;

template <typename T>
struct SvdRun {
    int m, n;
    std::vector<T> A, U, Vt;
    std::vector<uint8_t> buf;
    int ret = -1;
};

template <typename T>
SvdRun<T> RunSvd(const std::vector<T>& A, int m, int n, T tol = T(1e-15)) {
    SvdRun<T> r{m, n, A, std::vector<T>(size_t(m) * m, T(7)), std::vector<T>(size_t(n) * n, T(5)), {}, -1};
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        EXPECT_EQ(QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE{n, m}, &bytes), QXB_STS_OK);
        r.buf.resize(bytes);
        r.ret = _QXBI_CALIB_Svd_32f(r.A.data(), m, n, r.U.data(), r.Vt.data(), r.buf.data(), tol);
    } else {
        EXPECT_EQ(QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{n, m}, &bytes), QXB_STS_OK);
        r.buf.resize(bytes);
        r.ret = _QXBI_CALIB_Svd_64f(r.A.data(), m, n, r.U.data(), r.Vt.data(), r.buf.data(), tol);
    }
    return r;
}

// Checks values against Eigen, the layout of Sigma, orthonormality of the
// generated factors and the reconstruction. svdTol is the decomposition's
// relative negligibility threshold: a superdiagonal value up to svdTol times
// its neighbours is dropped, so the reconstruction is good to about that.
template <typename T>
void CheckDecomposition(const std::vector<T>& A0, int m, int n, double tol, T svdTol = T(1e-15)) {
    SCOPED_TRACE(testing::Message() << m << " x " << n << " tol " << svdTol);
    const SvdRun<T> r = RunSvd<T>(A0, m, n, svdTol);
    ASSERT_EQ(r.ret, 1);
    const int k = std::min(m, n);
    const Dense E = Dense::of(A0, m, n);
    std::vector<double> sv(k);
    eigen::singularValues(E.data(), m, n, sv.data());
    const double scale = std::max(1.0, sv[0]);
    const Dense S = Dense::of(r.A, m, n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j) {
                // A superdiagonal value at or below the zero threshold stays.
                ASSERT_LE(std::fabs(S(i, j)), sizeof(T) == 4 ? 1e-15 : 1e-30) << i << "," << j;
            }
    for (int i = 0; i < k; ++i) {
        EXPECT_NEAR(S(i, i), sv[i], tol * scale) << i;
        EXPECT_GE(S(i, i), 0.0);
        if (i > 0) {
            EXPECT_LE(S(i, i), S(i - 1, i - 1));
        }
    }
    const Dense U = Dense::of(r.U, m, m).block(0, 0, m, k);
    const Dense Vt = Dense::of(r.Vt, n, n);
    EXPECT_LT((U.t() * U - Dense::identity(k)).maxAbs(), tol * 10);
    EXPECT_LT((Vt * Vt.t() - Dense::identity(n)).maxAbs(), tol * 10);
    const Dense R = U * S.block(0, 0, k, n) * Vt;
    EXPECT_LT((R - E).maxAbs(), tol * 10 * scale);
}

TEST(CalibSvd, RandomMatricesBothPrecisions) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> dim(3, 40);
    std::uniform_real_distribution<double> val(-3, 3);
    for (int trial = 0; trial < 40; ++trial) {
        const int m = dim(rng), n = dim(rng);
        std::vector<double> a(size_t(m) * n);
        for (double& x : a) x = val(rng);
        CheckDecomposition<double>(a, m, n, 1e-12);
        CheckDecomposition<double>(a, m, n, 1e-5, 1e-6);  // the calibration's tolerance
        std::vector<float> f(a.begin(), a.end());
        CheckDecomposition<float>(f, m, n, 2e-5, 1e-6f);
    }
}

TEST(CalibSvd, RankDeficientAndRepeatedValues) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> val(-1, 1);
    // Rank 2 of 7 x 5 (outer products), an all-zero matrix, and an orthogonal
    // matrix times 3 (all values equal).
    std::vector<double> a(7 * 5, 0.0);
    double u1[7], u2[7], v1[5], v2[5];
    for (auto* p : {u1, u2})
        for (int i = 0; i < 7; ++i) p[i] = val(rng);
    for (auto* p : {v1, v2})
        for (int i = 0; i < 5; ++i) p[i] = val(rng);
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 5; ++j) a[i * 5 + j] = u1[i] * v1[j] + 0.5 * u2[i] * v2[j];
    CheckDecomposition<double>(a, 7, 5, 1e-12);
    CheckDecomposition<double>(std::vector<double>(4 * 6, 0.0), 4, 6, 1e-12);
    std::vector<double> q(25);
    {
        double rnd[25];
        eigen::random(5, 5, rnd);
        eigen::householderQ(rnd, 5, q.data());
        for (double& x : q) x *= 3;
    }
    CheckDecomposition<double>(q, 5, 5, 1e-12);
    const SvdRun<double> r = RunSvd<double>(q, 5, 5);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(r.A[i * 5 + i], 3.0, 1e-12);
}

TEST(CalibSvd, PolarFactorOf3x3) {
    const std::vector<double> a = {0.9, -0.3, 0.1, 0.35, 1.1, -0.2, -0.05, 0.25, 0.95};
    const SvdRun<double> r = RunSvd<double>(a, 3, 3, 1e-6);
    ASSERT_EQ(r.ret, 1);
    const Dense R = Dense::of(r.U, 3, 3) * Dense::of(r.Vt, 3, 3);
    // The polar factor A (A^T A)^(-1/2) by Eigen's symmetric eigensolver.
    const Dense E = Dense::of(a, 3, 3), ete = E.t() * E;
    Dense isq(3, 3);
    eigen::symmetricInverseSqrt(ete.data(), 3, isq.data());
    const Dense polar = E * isq;
    EXPECT_LT((R - polar).maxAbs(), 1e-12);
}

TEST(CalibSvd, DiagonalInputGivesSortedMagnitudesAndSignedPermutations) {
    const std::vector<double> a = {-2, 0, 0, 0, 0.5, 0, 0, 0, 7};
    const SvdRun<double> r = RunSvd<double>(a, 3, 3);
    ASSERT_EQ(r.ret, 1);
    EXPECT_EQ(r.A[0], 7.0);
    EXPECT_EQ(r.A[4], 2.0);
    EXPECT_EQ(r.A[8], 0.5);
    for (const auto* M : {&r.U, &r.Vt})
        for (int i = 0; i < 3; ++i) {
            int ones = 0;
            for (int j = 0; j < 3; ++j) {
                const double x = (*M)[i * 3 + j];
                EXPECT_TRUE(x == 0.0 || std::fabs(x) == 1.0) << x;
                ones += std::fabs(x) == 1.0;
            }
            EXPECT_EQ(ones, 1);
        }
    const Dense back = Dense::of(r.U, 3, 3) * Dense::of(r.A, 3, 3) * Dense::of(r.Vt, 3, 3);
    EXPECT_EQ(back.as<double>(), a);
}

TEST(CalibSvd, SmallestEigenvectorOfPsd6x6) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> val(-1, 1);
    std::vector<double> V(20 * 6);
    for (double& x : V) x = val(rng);
    std::vector<double> a(36);
    eigen::matMul(V.data(), true, V.data(), false, 6, 20, 6, a.data());
    const SvdRun<double> r = RunSvd<double>(a, 6, 6, 1e-6);
    ASSERT_EQ(r.ret, 1);
    double values[6];
    Dense vectors(6, 6);
    eigen::symmetricEigen(a.data(), 6, values, vectors.data());
    const Dense ev = vectors.col(0);  // smallest eigenvalue first
    Dense ucol(6, 1), vrow(6, 1);
    for (int i = 0; i < 6; ++i) {
        ucol[i] = r.U[i * 6 + 5];
        vrow[i] = r.Vt[5 * 6 + i];
    }
    EXPECT_NEAR(std::fabs(dot(ucol, ev)), 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(dot(vrow, ev)), 1.0, 1e-12);
    EXPECT_NEAR(r.A[35], values[0], 1e-12 * values[5]);
}

TEST(CalibSvd, TallMatrixLeavesUngeneratedColumns) {
    // m > n: columns n..m-1 of U keep the caller's values except for their
    // diagonal, which is cleared.
    std::vector<double> a(6 * 3);
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::sin(1.0 + double(i));
    const SvdRun<double> r = RunSvd<double>(a, 6, 3);
    ASSERT_EQ(r.ret, 1);
    for (int i = 0; i < 6; ++i)
        for (int j = 3; j < 6; ++j) EXPECT_EQ(r.U[i * 6 + j], i == j ? 0.0 : 7.0) << i << "," << j;
}

TEST(CalibSvd, ToleranceZeroStillConverges) {
    std::vector<double> a = {4, 1, -2, 2, 1, 2, 0, 1, -2, 0, 3, -2, 2, 1, -2, -1};
    const SvdRun<double> r = RunSvd<double>(a, 4, 4, 0.0);
    EXPECT_EQ(r.ret, 1);
}

// diag(big, 1, 1): the plain sum of squares of the first column overflows
// although the largest singular value is big itself. A run reported as
// converged must hold finite values; otherwise it is a failure.
TEST(CalibSvd, OverflowingColumnIsFiniteOrAFailure) {
    {
        double A[9] = {1e160, 0, 0, 0, 1, 0, 0, 0, 1}, U[9], Vt[9];
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{3, 3}, &bytes), 0);
        std::vector<uint8_t> buf(bytes);
        if (QXBI_CALIB_Svd_64f(A, 3, 3, U, Vt, buf.data(), 1e-6) == 0)
            for (int i = 0; i < 9; ++i) {
                EXPECT_TRUE(std::isfinite(A[i])) << i;
                EXPECT_TRUE(std::isfinite(U[i])) << i;
                EXPECT_TRUE(std::isfinite(Vt[i])) << i;
            }
    }
    float A[9] = {1e30f, 0, 0, 0, 1, 0, 0, 0, 1}, U[9], Vt[9];
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE{3, 3}, &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    EXPECT_EQ(_QXBI_CALIB_Svd_32f(A, 3, 3, U, Vt, buf.data(), 1e-6f) == 1 && !std::isfinite(A[0]), false);
}

TEST(CalibSvd, CheckedFormsAndSizes) {
    double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, u[9], vt[9];
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{3, 3}, &bytes), QXB_STS_OK);
    // k = 4: three vectors of 32 bytes -> 128 each, 16 x 8 = 128.
    EXPECT_EQ(bytes, 3u * 128 + 128);
    ASSERT_EQ(QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE{9, 120}, &bytes), QXB_STS_OK);
    EXPECT_EQ(bytes, 3u * 512 + 58624);  // k = 121: r(484) = 512, r(4 x 14641) = 58624
    EXPECT_EQ(QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{3, 3}, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{INT32_MAX, INT32_MAX}, &bytes), QXB_STS_ERR_OVERFLOW);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(QXBI_CALIB_Svd_64f(nullptr, 3, 3, u, vt, buf.data(), 1e-6), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CALIB_Svd_64f(a, 3, 3, u, vt, nullptr, 1e-6), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CALIB_Svd_64f(a, 2, 3, u, vt, buf.data(), 1e-6), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CALIB_Svd_64f(a, 3, 2, u, vt, buf.data(), 1e-6), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CALIB_Svd_64f(a, 3, 3, u, vt, buf.data(), 1e-6), QXB_STS_OK);
    float af[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10}, uf[9], vf[9];
    EXPECT_EQ(QXBI_CALIB_Svd_32f(af, 3, 3, uf, vf, buf.data(), 1e-6f), QXB_STS_OK);
}

TEST(CalibSvd, GivensRule) {
    double a = 3, b = -4, c = 0, s = 0;
    _QXBI_CALIB_Svd_Givens_64f(&a, &b, &c, &s);
    EXPECT_DOUBLE_EQ(a, -5.0);  // sign of b, the larger
    EXPECT_DOUBLE_EQ(c, -0.6);
    EXPECT_DOUBLE_EQ(s, 0.8);
    EXPECT_DOUBLE_EQ(b, 1 / c);
    double z1 = 0, z2 = 0;
    _QXBI_CALIB_Svd_Givens_64f(&z1, &z2, &c, &s);
    EXPECT_EQ(c, 1.0);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(z1, 0.0);
}

}  // namespace
