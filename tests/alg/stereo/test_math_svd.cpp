// Jacobi SVD and the least-squares solve of the engine's matrix kit against
// Eigen's JacobiSVD and exact cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "math_test_util.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"
#include "qxb3d_math.h"

using qxtest::RandomMatrix;
using qxtest::Sz;
using qxtest::Work;

namespace {

using qxtest::Dense;
namespace eigen = qxtest::eigen;

template <typename T>
struct SvdCall;
template <>
struct SvdCall<float> {
    static constexpr double kTol = 2e-5;
    static constexpr bool kFillsExtra = true;
    static uint64_t Size(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Svd_BufferSize_32f(s, &b);
        return b;
    }
    static void Run(const float* a, QXBI_SIZE s, float* u, float* w, QXBI_SIZE sw, float* vt, void* work) {
        _QXB3D_MATH_MAT_Svd_32f(a, s, u, Sz(0, 0), w, sw, vt, Sz(0, 0), work);
    }
};
template <>
struct SvdCall<double> {
    static constexpr double kTol = 1e-12;
    static constexpr bool kFillsExtra = false;
    static uint64_t Size(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Svd_BufferSize_64f(s, &b);
        return b;
    }
    static void Run(const double* a, QXBI_SIZE s, double* u, double* w, QXBI_SIZE sw, double* vt, void* work) {
        _QXB3D_MATH_MAT_Svd_64f(a, s, u, Sz(0, 0), w, sw, vt, Sz(0, 0), work);
    }
};

template <typename T>
struct SvdResult {
    std::vector<T> u, w, vt;
};

// Runs Svd with W as an h x w matrix (the diagonal of which receives the
// values) and buffers of exactly the documented sizes.
template <typename T>
SvdResult<T> RunSvd(const std::vector<T>& a, int32_t h, int32_t w) {
    SvdResult<T> r;
    r.u.assign(static_cast<size_t>(h) * h, T(55));
    r.w.assign(static_cast<size_t>(h) * w, T(55));
    r.vt.assign(static_cast<size_t>(w) * w, T(55));
    Work work(SvdCall<T>::Size(Sz(w, h)));
    SvdCall<T>::Run(a.data(), Sz(w, h), r.u.data(), r.w.data(), Sz(w, h), r.vt.data(), work.get());
    return r;
}

// Checks A = U diag Vt, orthonormality of the vectors that must be set (the
// first N of the longer side, or all in 32f) and zeros of the rest (64f),
// descending values equal to Eigen's.
template <typename T>
void CheckSvd(const std::vector<T>& a, int32_t h, int32_t w, const SvdResult<T>& r, const char* what) {
    SCOPED_TRACE(what);
    const int32_t n = std::min(h, w);
    const double tol = SvdCall<T>::kTol;
    const Dense A = Dense::of(a, h, w);
    const Dense U = Dense::of(r.u, h, h);
    const Dense Vt = Dense::of(r.vt, w, w);
    Dense D(h, w);
    for (int32_t i = 0; i < n; ++i) {
        D(i, i) = r.w[static_cast<size_t>(i) * (w + 1)];
        // Nothing but the diagonal was written.
        for (int32_t j = 0; j < w; ++j) {
            if (j != i) {
                EXPECT_EQ(r.w[static_cast<size_t>(i) * w + j], T(0));
            }
        }
    }
    const double scale = std::max(1.0, A.norm());
    EXPECT_LT((U * D * Vt - A).norm(), tol * 50 * scale);
    std::vector<double> ref(n);
    eigen::singularValues(A.data(), h, w, ref.data());
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(D(i, i), ref[i], tol * 20 * scale) << i;
        if (i > 0) {
            EXPECT_LE(D(i, i), D(i - 1, i - 1));
        }
    }
    // Left vectors: columns of U; right vectors: rows of Vt.
    const int32_t setU = (h > w && !SvdCall<T>::kFillsExtra) ? n : h;
    const int32_t setV = (w > h && !SvdCall<T>::kFillsExtra) ? n : w;
    const Dense Ug = U.block(0, 0, h, setU);
    const Dense Vg = Vt.block(0, 0, setV, w);
    EXPECT_LT((Ug.t() * Ug - Dense::identity(setU)).norm(), tol * 50) << "U";
    EXPECT_LT((Vg * Vg.t() - Dense::identity(setV)).norm(), tol * 50) << "Vt";
    EXPECT_EQ(U.block(0, setU, h, h - setU).norm(), 0.0);
    EXPECT_EQ(Vt.block(setV, 0, w - setV, w).norm(), 0.0);
}

template <typename T>
class Svd : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Svd, Types);

TYPED_TEST(Svd, ShapesAgainstEigen) {
    using T = TypeParam;
    std::mt19937 rng(11);
    const int32_t shapes[][2] = {{2, 2},  {3, 2},  {2, 3},  {3, 3}, {9, 9}, {12, 5},
                                 {5, 12}, {40, 9}, {9, 40}, {1, 6}, {6, 1}};
    for (const auto& s : shapes) {
        const auto a = RandomMatrix<T>(rng, s[0], s[1]);
        CheckSvd(a, s[0], s[1], RunSvd(a, s[0], s[1]), "random");
    }
    // Rank-deficient: a product of thin factors, and duplicated columns.
    for (const auto& s : shapes) {
        const int32_t k = 1;
        const auto l = RandomMatrix<T>(rng, s[0], k);
        const auto rr = RandomMatrix<T>(rng, k, s[1]);
        std::vector<T> a(static_cast<size_t>(s[0]) * s[1]);
        for (int32_t i = 0; i < s[0]; ++i)
            for (int32_t j = 0; j < s[1]; ++j) a[i * s[1] + j] = l[i] * rr[j];
        CheckSvd(a, s[0], s[1], RunSvd(a, s[0], s[1]), "rank 1");
    }
}

TYPED_TEST(Svd, ZeroAndOnesMatricesGiveOrthonormalU) {
    using T = TypeParam;
    for (int32_t n : {2, 4}) {
        for (T fill : {T(0), T(1)}) {
            const std::vector<T> a(static_cast<size_t>(n) * n, fill);
            CheckSvd(a, n, n, RunSvd(a, n, n), fill == T(0) ? "zero" : "ones");
        }
    }
    const std::vector<T> z(6, T(0));
    CheckSvd(z, 3, 2, RunSvd(z, 3, 2), "zero 3x2");
    CheckSvd(z, 2, 3, RunSvd(z, 2, 3), "zero 2x3");
}

TYPED_TEST(Svd, DiagonalNeedsOneSweep) {
    using T = TypeParam;
    const std::vector<T> a = {1, 0, 0, 3};
    const auto r = RunSvd(a, 2, 2);
    EXPECT_EQ(r.w, (std::vector<T>{3, 0, 0, 1}));
    EXPECT_EQ(r.u, (std::vector<T>{0, 1, 1, 0}));
    EXPECT_EQ(r.vt, (std::vector<T>{0, 1, 1, 0}));
}

TEST(Svd32f, DrawnVectorsOfTheCompletion) {
    // 3 x 2 of rank 2: the third column of U is the draw (-1, -1, 1)/3 made
    // orthogonal to the first two columns and normalised.
    const std::vector<float> a = {1, 2, 3, -1, 0.5f, 4};
    const auto r = RunSvd(a, 3, 2);
    const Dense u0 = Dense::vec({r.u[0], r.u[3], r.u[6]}), u1 = Dense::vec({r.u[1], r.u[4], r.u[7]});
    Dense draw = Dense::vec({-1.0 / 3, -1.0 / 3, 1.0 / 3});
    for (int pass = 0; pass < 2; ++pass) {
        draw = draw - (dot(draw, u0) * u0 + dot(draw, u1) * u1);
        draw = draw / draw.cwiseAbs().sum();
    }
    draw = draw.normalized();
    EXPECT_NEAR(r.u[2], draw[0], 1e-5);
    EXPECT_NEAR(r.u[5], draw[1], 1e-5);
    EXPECT_NEAR(r.u[8], draw[2], 1e-5);
    // All-zero 2 x 2: the first left vector is the draw (-1/2, -1/2).
    const auto z = RunSvd(std::vector<float>(4, 0.0f), 2, 2);
    EXPECT_NEAR(z.u[0], -std::sqrt(0.5), 1e-7);
    EXPECT_NEAR(z.u[2], -std::sqrt(0.5), 1e-7);
    EXPECT_NEAR(z.u[0] * z.u[1] + z.u[2] * z.u[3], 0.0, 1e-7);  // and the second is orthogonal
}

TEST(Svd64f, ExtraLeftVectorsStayZero) {
    std::mt19937 rng(12);
    const auto a = RandomMatrix<double>(rng, 3, 2);
    const auto r = RunSvd(a, 3, 2);
    EXPECT_EQ(r.u[2], 0.0);
    EXPECT_EQ(r.u[5], 0.0);
    EXPECT_EQ(r.u[8], 0.0);
}

TEST(Svd64f, WideMatrixValuesOnTheDiagonalOfAnyW) {
    // 2 x 3 with W passed as 2 x 3 (stride 4) and as 2 x 2 (stride 3).
    const std::vector<double> a = {3, 0, 0, 0, 0, -2};
    std::vector<double> u(4), vt(9), w23(6, 9.0), w22(4, 9.0);
    uint64_t bytes = 0;
    _QXB3D_MATH_MAT_Svd_BufferSize_64f(Sz(3, 2), &bytes);
    Work work(bytes);
    _QXB3D_MATH_MAT_Svd_64f(a.data(), Sz(3, 2), u.data(), Sz(2, 2), w23.data(), Sz(3, 2), vt.data(), Sz(3, 3),
                            work.get());
    EXPECT_EQ(w23, (std::vector<double>{3, 0, 0, 0, 2, 0}));
    _QXB3D_MATH_MAT_Svd_64f(a.data(), Sz(3, 2), u.data(), Sz(2, 2), w22.data(), Sz(2, 2), vt.data(), Sz(3, 3),
                            work.get());
    EXPECT_EQ(w22, (std::vector<double>{3, 0, 0, 2}));
    // A W of one element gets the first value only, nothing beyond it.
    std::vector<double> w1(1, 9.0);
    _QXB3D_MATH_MAT_Svd_64f(a.data(), Sz(3, 2), u.data(), Sz(2, 2), w1.data(), Sz(1, 1), vt.data(), Sz(3, 3),
                            work.get());
    EXPECT_EQ(w1[0], 3.0);
}

TEST(SvdLayout, SizesAndOffsets) {
    auto r = [](uint64_t x) { return (x + 127) / 128 * 128; };
    uint64_t b = 0;
    _QXB3D_MATH_MAT_Svd_BufferSize_64f(Sz(9, 40), &b);
    EXPECT_EQ(b, r(40 * 40 * 8) + 2 * r(9 * 8) + r(81 * 8));
    _QXB3D_MATH_MAT_Svd_BufferSize_32f(Sz(3, 5), &b);
    EXPECT_EQ(b, r(25 * 4) + 2 * r(12) + r(36));
    void* blocks[4];
    alignas(128) static uint8_t base[1];
    _QXB3D_MATH_MAT_Svd_BufferLayout_32f(Sz(3, 5), base, blocks, &b);
    EXPECT_EQ(static_cast<uint8_t*>(blocks[1]) - base, 128);
    EXPECT_EQ(static_cast<uint8_t*>(blocks[2]) - base, 256);
    EXPECT_EQ(static_cast<uint8_t*>(blocks[3]) - base, 384);
    _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(Sz(4, 30), &b);
    EXPECT_EQ(b, r(120 * 8) + r(32) + r(128) + r(32));
}

// ---------------------------------------------------------------------------
// Least squares

std::vector<double> SvdSolve(const std::vector<double>& a, int32_t h, int32_t w, const double* b,
                             std::vector<double> x) {
    uint64_t bytes = 0;
    _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(Sz(w, h), &bytes);
    Work work(bytes);
    _QXB3D_MATH_MAT_SvdSolve_64f(a.data(), Sz(w, h), b, x.data(), work.get());
    return x;
}

TEST(SvdSolve64f, MinimumNormLeastSquares) {
    std::mt19937 rng(13);
    const int32_t shapes[][2] = {{10, 3}, {3, 10}, {6, 6}, {40, 9}, {9, 40}};
    for (const auto& s : shapes) {
        const int32_t h = s[0], w = s[1];
        auto a = RandomMatrix<double>(rng, h, w);
        if (h == 6) {  // rank deficient square: last column = first
            for (int32_t i = 0; i < h; ++i) a[i * w + w - 1] = a[i * w];
        }
        const auto b = RandomMatrix<double>(rng, h, 1);
        std::vector<double> ref(w);
        eigen::solveCompleteOrthogonal(a.data(), h, w, b.data(), ref.data());
        const auto x = SvdSolve(a, h, w, b.data(), std::vector<double>(w, 0.0));
        for (int32_t k = 0; k < w; ++k) EXPECT_NEAR(x[k], ref[k], 1e-10) << h << "x" << w;
        // x is accumulated into: a second call with the same x doubles it.
        const auto x2 = SvdSolve(a, h, w, b.data(), x);
        for (int32_t k = 0; k < w; ++k) EXPECT_NEAR(x2[k], 2 * ref[k], 2e-10);
        // Null b: the first column of the pseudo-inverse.
        Dense pinv(w, h);
        eigen::pseudoInverse(a.data(), h, w, pinv.data());
        const auto p = SvdSolve(a, h, w, nullptr, std::vector<double>(w, 0.0));
        for (int32_t k = 0; k < w; ++k) EXPECT_NEAR(p[k], pinv(k, 0), 1e-10);
    }
    // A zero matrix adds nothing.
    const auto x =
        SvdSolve(std::vector<double>(12, 0.0), 4, 3, std::vector<double>(4, 1.0).data(), std::vector<double>(3, 0.5));
    EXPECT_EQ(x, std::vector<double>(3, 0.5));
}

}  // namespace
