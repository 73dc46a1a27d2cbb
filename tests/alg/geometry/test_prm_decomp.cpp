// Inverse, Cholesky factors, determinant, SVD, pseudo-inverse, eigenvalues,
// QR and UQ: the edge cases of their contracts and Eigen as the oracle on
// random well-conditioned and rank-deficient matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "prm_equa.h"
#include "prm_matrix.h"
#include "prm_test_util.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"

using qxtest::Dense;
using qxtest::ExactBuffer;
using qxtest::maxAbsDiff;
using qxtest::randomMatrix;
using qxtest::wellConditioned;

namespace {

namespace eigen = qxtest::eigen;

// Typed wrappers so one test body runs both twins.
struct F64 {
    using T = double;
    // Each static member forwards its arguments unchanged to the _64f entry point of the same
    // operation, so a TYPED_TEST body calls P::inv or P::svd and reaches the double or the float
    // routine through the type parameter alone. kTol is the base tolerance that the tests scale by
    // size, magnitude or a fixed factor.
    static constexpr double kTol = 1e-10;
    static PR_STATUS invSize(int n, uint64_t* b) { return PRM_MATRIX_MatInv_BufferSize_64f(n, b); }
    static PR_STATUS inv(const T* a, int n, T* o, void* b) { return PRM_MATRIX_MatInv_Process_64f(a, n, o, b); }
    static PR_STATUS lower(const T* a, int n, T* o) { return PRM_MATRIX_MatCholeLower_64f(a, n, o); }
    static PR_STATUS upper(const T* a, int n, T* o) { return PRM_MATRIX_MatCholeUpper_64f(a, n, o); }
    static PR_STATUS detSize(int n, uint64_t* b) { return PRM_MATRIX_DET_BufferSize_64f(n, b); }
    static T det(const T* a, int n, void* b) { return PRM_MATRIX_DET_Process_64f(a, n, b); }
    static PR_STATUS svdSize(int m, int n, uint64_t* b) { return PRM_MATRIX_SVD_BufferSize_64f(m, n, b); }
    static PR_STATUS svd(T* a, int m, int n, T* w, T* v, void* b) {
        return PRM_MATRIX_SVD_Process_64f(a, m, n, w, v, b);
    }
    static PR_STATUS pinvSize(int m, int n, uint64_t* b) { return PRM_MATRIX_MatPinv_BufferSize_64f(m, n, b); }
    static PR_STATUS pinv(T* a, int m, int n, T* o, void* b) { return PRM_MATRIX_MatPinv_Process_64f(a, m, n, o, b); }
    static PR_STATUS symSize(int n, uint64_t* b) { return PRM_MATRIX_SymEigen_BufferSize_64f(n, b); }
    static PR_STATUS sym(const T* a, int n, T* d, T* v, void* b) {
        return PRM_MATRIX_SymEigen_Process_64f(a, n, d, v, b);
    }
    static PR_STATUS balanc(T* a, int n) { return PRM_MATRIX_MatBalanc_64f(a, n); }
    static PR_STATUS hess(T* a, int n) { return PRM_MATRIX_Hessenberg_64f(a, n); }
    static PR_STATUS heig(T* a, int n, T* wr, T* wi) { return PRM_MATRIX_HessenEigen_64f(a, n, wr, wi); }
    static PR_STATUS qrSize(int n, uint64_t* b) { return PRM_MATRIX_QR_BufferSize_64f(n, b); }
    static PR_STATUS qr(const T* a, int n, T* q, T* r, void* b) { return PRM_MATRIX_QR_Process_64f(a, n, q, r, b); }
    static PR_STATUS uq(const T* a, int m, int n, T* u, T* q) { return PRM_MATRIX_UQ_64f(a, m, n, u, q); }
};
// F32 mirrors F64 member for member with the _32f entry points. A routine added to one twin needs
// its wrapper in the other as well, or every typed test fails to compile for the twin that lacks
// it.
struct F32 {
    using T = float;
    // The float twin's base tolerance is far looser than 1e-10, because float rounding builds up
    // over sizes up to 100.
    static constexpr double kTol = 2e-3;
    static PR_STATUS invSize(int n, uint64_t* b) { return PRM_MATRIX_MatInv_BufferSize_32f(n, b); }
    static PR_STATUS inv(const T* a, int n, T* o, void* b) { return PRM_MATRIX_MatInv_Process_32f(a, n, o, b); }
    static PR_STATUS lower(const T* a, int n, T* o) { return PRM_MATRIX_MatCholeLower_32f(a, n, o); }
    static PR_STATUS upper(const T* a, int n, T* o) { return PRM_MATRIX_MatCholeUpper_32f(a, n, o); }
    static PR_STATUS detSize(int n, uint64_t* b) { return PRM_MATRIX_DET_BufferSize_32f(n, b); }
    static T det(const T* a, int n, void* b) { return PRM_MATRIX_DET_Process_32f(a, n, b); }
    static PR_STATUS svdSize(int m, int n, uint64_t* b) { return PRM_MATRIX_SVD_BufferSize_32f(m, n, b); }
    static PR_STATUS svd(T* a, int m, int n, T* w, T* v, void* b) {
        return PRM_MATRIX_SVD_Process_32f(a, m, n, w, v, b);
    }
    static PR_STATUS pinvSize(int m, int n, uint64_t* b) { return PRM_MATRIX_MatPinv_BufferSize_32f(m, n, b); }
    static PR_STATUS pinv(T* a, int m, int n, T* o, void* b) { return PRM_MATRIX_MatPinv_Process_32f(a, m, n, o, b); }
    static PR_STATUS symSize(int n, uint64_t* b) { return PRM_MATRIX_SymEigen_BufferSize_32f(n, b); }
    static PR_STATUS sym(const T* a, int n, T* d, T* v, void* b) {
        return PRM_MATRIX_SymEigen_Process_32f(a, n, d, v, b);
    }
    static PR_STATUS balanc(T* a, int n) { return PRM_MATRIX_MatBalanc_32f(a, n); }
    static PR_STATUS hess(T* a, int n) { return PRM_MATRIX_Hessenberg_32f(a, n); }
    static PR_STATUS heig(T* a, int n, T* wr, T* wi) { return PRM_MATRIX_HessenEigen_32f(a, n, wr, wi); }
    static PR_STATUS qrSize(int n, uint64_t* b) { return PRM_MATRIX_QR_BufferSize_32f(n, b); }
    static PR_STATUS qr(const T* a, int n, T* q, T* r, void* b) { return PRM_MATRIX_QR_Process_32f(a, n, q, r, b); }
    static PR_STATUS uq(const T* a, int m, int n, T* u, T* q) { return PRM_MATRIX_UQ_32f(a, m, n, u, q); }
};

// The fixture is empty and only carries the type parameter. Through Twins, each TYPED_TEST body
// runs once with F64 and once with F32.
template <class P>
class PrmDecomp : public ::testing::Test {};
using Twins = ::testing::Types<F64, F32>;
TYPED_TEST_SUITE(PrmDecomp, Twins);

// ---------------------------------------------------------------------------
// Inverse, Cholesky, determinant

TEST(PrmInverse, ContractCases) {
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_MATRIX_MatInv_BufferSize_64f(2, &bytes), 0);
    // The scratch size is pinned exactly: 16 bytes for n = 2.
    EXPECT_EQ(bytes, 16u);
    // A null output pointer for the size gives -21, as does each null pointer argument in these
    // tests.
    EXPECT_EQ(PRM_MATRIX_MatInv_BufferSize_64f(2, nullptr), -21);
    ExactBuffer buf(bytes);
    const double d2[4] = {2, 0, 0, 4};
    double out[4];
    // diag(2, 4) inverts to diag(0.5, 0.25). All of these are powers of two, so exact equality
    // holds.
    ASSERT_EQ(PRM_MATRIX_MatInv_Process_64f(d2, 2, out, buf.get()), 0);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[3], 0.25);
    EXPECT_EQ(out[1], 0.0);
    // The input is const and stays as passed.
    EXPECT_EQ(d2[0], 2.0);
    // The swap matrix has a zero leading pivot, so the routine must exchange rows to invert it. A
    // permutation that swaps two rows is its own inverse.
    const double swap[4] = {0, 1, 1, 0};
    ASSERT_EQ(PRM_MATRIX_MatInv_Process_64f(swap, 2, out, buf.get()), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], swap[i]);
    // The second row is twice the first, so the determinant is 1·4 − 2·2 = 0 and the result is
    // -3002.
    const double sing[4] = {1, 2, 2, 4};
    EXPECT_EQ(PRM_MATRIX_MatInv_Process_64f(sing, 2, out, buf.get()), -3002);
    double a[4] = {1, 2, 3, 4};
    // An output that aliases the input is refused with -3001.
    EXPECT_EQ(PRM_MATRIX_MatInv_Process_64f(a, 2, a, buf.get()), -3001);
    EXPECT_EQ(PRM_MATRIX_MatInv_Process_64f(a, 2, out, nullptr), -21);
}

// A matrix whose inverse leaves the range of the type (a subnormal pivot)
// has no inverse to report: -3002, not status 0 with infinities.
TYPED_TEST(PrmDecomp, InverseBeyondTheRangeOfTheTypeIsSingular) {
    using T = typename TypeParam::T;
    // denorm_min·4 is subnormal in either type. Its reciprocal, which would be the inverse's
    // corner element, overflows to infinity.
    const T tiny = std::numeric_limits<T>::denorm_min() * 4;
    uint64_t bytes = 0;
    ASSERT_EQ(TypeParam::invSize(2, &bytes), 0);
    ExactBuffer buf(bytes);
    const T a[4] = {1, 0, 0, tiny};
    T out[4];
    const PR_STATUS st = TypeParam::inv(a, 2, out, buf.get());
    // Either outcome is accepted: status 0 with every entry finite, or -3002. Only status 0 with a
    // non-finite entry fails.
    if (st == 0) {
        for (T v : out) EXPECT_TRUE(std::isfinite(v));
    } else {
        EXPECT_EQ(st, -3002);
    }
}

TEST(PrmCholesky, ContractCases) {
    // For the lower factor of ((4,2),(2,3)): l00 = √4 = 2, l10 = 2/2 = 1 and l11 = √(3 − 1) = √2.
    const double a[4] = {4, 2, 2, 3};
    double l[4], u[4];
    ASSERT_EQ(PRM_MATRIX_MatCholeLower_64f(a, 2, l), 0);
    EXPECT_DOUBLE_EQ(l[0], 2);
    EXPECT_EQ(l[1], 0);
    EXPECT_DOUBLE_EQ(l[2], 1);
    EXPECT_DOUBLE_EQ(l[3], std::sqrt(2.0));
    // The upper form factors A = U·Uᵀ from the bottom up. u11 = √3, then u01 = 2/√3, then u00 =
    // √(4 − 4/3) = √(8/3).
    ASSERT_EQ(PRM_MATRIX_MatCholeUpper_64f(a, 2, u), 0);
    EXPECT_DOUBLE_EQ(u[0], std::sqrt(8.0 / 3.0));
    EXPECT_DOUBLE_EQ(u[1], 2 / std::sqrt(3.0));
    EXPECT_EQ(u[2], 0);
    EXPECT_DOUBLE_EQ(u[3], std::sqrt(3.0));

    // ((1,2),(2,1)) has eigenvalues 3 and −1, so it is indefinite. In the lower form l11² = 1 − 2²
    // = −3, and both forms give -3003.
    const double indef[4] = {1, 2, 2, 1};
    EXPECT_EQ(PRM_MATRIX_MatCholeLower_64f(indef, 2, l), -3003);
    EXPECT_EQ(PRM_MATRIX_MatCholeUpper_64f(indef, 2, u), -3003);
    // ((0,0),(0,1)): the lower form fails at once on A[0][0]; the upper form
    // takes sqrt(1) for the last diagonal first.
    const double z[4] = {0, 0, 0, 1};
    // The outputs are filled with 9 so that the checks below show which entries the failing calls
    // wrote.
    std::fill(l, l + 4, 9.0);
    std::fill(u, u + 4, 9.0);
    EXPECT_EQ(PRM_MATRIX_MatCholeLower_64f(z, 2, l), -3003);
    EXPECT_EQ(l[3], 1.0);  // untouched rest of the copy
    EXPECT_EQ(PRM_MATRIX_MatCholeUpper_64f(z, 2, u), -3003);
    EXPECT_EQ(u[3], 1.0);  // sqrt(1)
    double s[4] = {4, 2, 2, 3};
    // Factoring in place, with output and input the same array, is refused with -3001.
    EXPECT_EQ(PRM_MATRIX_MatCholeLower_64f(s, 2, s), -3001);
    EXPECT_EQ(PRM_MATRIX_MatCholeUpper_64f(nullptr, 2, u), -21);

    // Only one triangle is read.
    double b[4] = {4, 2, 99, 3}, c[4] = {4, -99, 2, 3};
    // b has 99 above the diagonal, yet the lower factor still gives l[2] = 1, so the lower form
    // reads only the lower triangle. c does the same test for the upper form with −99 below the
    // diagonal.
    ASSERT_EQ(PRM_MATRIX_MatCholeLower_64f(b, 2, l), 0);
    EXPECT_DOUBLE_EQ(l[2], 1);
    ASSERT_EQ(PRM_MATRIX_MatCholeUpper_64f(c, 2, u), 0);
    EXPECT_DOUBLE_EQ(u[1], 2 / std::sqrt(3.0));
}

TEST(PrmDeterminant, ContractCases) {
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_MATRIX_DET_BufferSize_64f(4, &bytes), 0);
    // The size scales with the element size: 112 bytes is 14 doubles and 56 bytes is 14 floats for
    // n = 4.
    EXPECT_EQ(bytes, 112u);
    ASSERT_EQ(PRM_MATRIX_DET_BufferSize_32f(4, &bytes), 0);
    EXPECT_EQ(bytes, 56u);
    ASSERT_EQ(PRM_MATRIX_DET_BufferSize_64f(1, &bytes), 0);
    // A 1×1 determinant needs no scratch at all.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(PRM_MATRIX_DET_BufferSize_64f(3000, &bytes), -22);  // 9e9 elements
    // A negative size is refused with the same -22 as an oversized one.
    EXPECT_EQ(PRM_MATRIX_DET_BufferSize_64f(-3, &bytes), -22);
    ExactBuffer b(8);
    const double m[4] = {1, 2, 3, 4};
    // det((1,2),(3,4)) = 4 − 6 = −2, which is exact in binary. The determinant of size 0 is
    // reported as 0.
    EXPECT_EQ(PRM_MATRIX_DET_Process_64f(m, 2, b.get()), -2.0);
    EXPECT_EQ(PRM_MATRIX_DET_Process_64f(m, 0, b.get()), 0.0);
    // The determinant call returns a value rather than a status, so an error comes back as the
    // status code converted to T. A null scratch gives −21.0, which looks the same as a real
    // determinant of −21.
    EXPECT_EQ(PRM_MATRIX_DET_Process_64f(m, 2, nullptr), -21.0);
    ASSERT_EQ(PRM_MATRIX_DET_BufferSize_64f(3, &bytes), 0);
    ExactBuffer b3(bytes);
    const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(PRM_MATRIX_DET_Process_64f(eye, 3, b3.get()), 1.0);
}

TYPED_TEST(PrmDecomp, InverseCholeskyDeterminantAgainstEigen) {
    using P = TypeParam;
    using T = typename P::T;
    // The fixed seed makes every run draw the same matrices, so a failure can be reproduced.
    std::mt19937 rng(21);
    for (int n : {1, 2, 3, 5, 8, 12, 100}) {
        const auto a = wellConditioned<T>(n, rng);
        const Dense ea = Dense::of(a, n, n);
        uint64_t bytes = 0;
        ASSERT_EQ(P::invSize(n, &bytes), 0);
        ExactBuffer buf(bytes);
        std::vector<T> inv(n * n);
        ASSERT_EQ(P::inv(a.data(), n, inv.data(), buf.get()), 0);
        Dense ref(n, n);
        // Eigen's full-pivot LU inverse, computed in double, is the reference for both twins.
        eigen::inverseFullPivLu(ea.data(), n, ref.data());
        EXPECT_LT((Dense::of(inv, n, n) - ref).maxAbs(), P::kTol) << n;

        // A symmetric positive definite matrix: AᵀA + I.
        Dense spd(n, n);
        eigen::matMul(ea.data(), true, ea.data(), false, n, n, n, spd.data());
        spd = spd + Dense::identity(n);
        std::vector<T> s = spd.as<T>(), l(n * n), u(n * n);
        ASSERT_EQ(P::lower(s.data(), n, l.data()), 0);
        ASSERT_EQ(P::upper(s.data(), n, u.data()), 0);
        const Dense el = Dense::of(l, n, n), eu = Dense::of(u, n, n);
        Dense refL(n, n);
        eigen::choleskyLower(spd.data(), n, refL.data());
        // Factor entries grow like the square root of the matrix entries. So the tolerance on the
        // lower factor scales with √scale, while the reconstruction U·Uᵀ is held to scale itself.
        const double scale = spd.maxAbs();
        EXPECT_LT((el - refL).maxAbs(), P::kTol * std::sqrt(scale)) << n;
        EXPECT_LT((eu * eu.t() - spd).maxAbs(), P::kTol * scale) << n;
        EXPECT_TRUE(eu.isUpperTriangular());
        EXPECT_TRUE(el.isLowerTriangular());

        // The determinant is compared only up to n = 8, with a tolerance relative to |refDet|.
        if (n <= 8) {
            ASSERT_EQ(P::detSize(n, &bytes), 0);
            ExactBuffer db(bytes);
            const double det = P::det(a.data(), n, db.get());
            const double refDet = eigen::determinant(ea.data(), n);
            EXPECT_NEAR(det, refDet, P::kTol * std::fabs(refDet)) << n;
        }
    }
}

// ---------------------------------------------------------------------------
// SVD and pseudo-inverse

template <class P>
void checkSvd(int m, int n, std::vector<typename P::T> a, unsigned offset) {
    using T = typename P::T;
    // ea keeps the original A, because the SVD call overwrites a with U (read back from a below).
    const Dense ea = Dense::of(a, m, n);
    uint64_t bytes = 0;
    ASSERT_EQ(P::svdSize(m, n, &bytes), 0);
    // The scratch is 4 bytes per column plus max(m, n)·n elements. For example, 12×9 in double
    // needs 36 + 8·108 = 900 bytes.
    EXPECT_EQ(bytes, 4u * n + sizeof(T) * std::max(m, n) * n);
    // The offset moves the start of the buffer off alignment.
    ExactBuffer buf(bytes, offset);
    std::vector<T> w(n), v(n * n);
    ASSERT_EQ(P::svd(a.data(), m, n, w.data(), v.data(), buf.get()), 0) << m << "x" << n;
    const Dense u = Dense::of(a, m, n), ev = Dense::of(v, n, n);
    Dense dw(n, n);
    for (int i = 0; i < n; ++i) dw(i, i) = w[i];
    const double scale = std::max(1.0, ea.maxAbs());
    // U·diag(w)·Vᵀ must reproduce A. scale is at least 1, so the check stays absolute for matrices
    // with small entries.
    EXPECT_LT((u * dw * ev.t() - ea).maxAbs(), P::kTol * scale * 10) << m << "x" << n;
    EXPECT_LT((ev.t() * ev - Dense::identity(n)).maxAbs(), P::kTol * 10);
    // The singular values must be non-negative and non-increasing.
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(w[i], T(0));
        if (i > 0) {
            EXPECT_LE(w[i], w[i - 1]);
        }
    }
    // Eigen gives only min(m, n) values. When m < n the remaining w must be zero; a 2×3 matrix,
    // for example, has two reference values and w[2] ≈ 0.
    std::vector<double> ref(std::min(m, n));
    eigen::singularValues(ea.data(), m, n, ref.data());
    for (int i = 0; i < std::min(m, n); ++i) EXPECT_NEAR(w[i], ref[i], P::kTol * scale * 10);
    for (int i = std::min(m, n); i < n; ++i) EXPECT_NEAR(w[i], 0.0, P::kTol * scale * 10);
    // Columns of U for non-zero values are orthonormal.
    for (int i = 0; i < std::min(m, n); ++i)
        if (w[i] > 1e-3 * scale) {
            EXPECT_NEAR(u.col(i).norm(), 1.0, P::kTol * 10);
        }
}

TYPED_TEST(PrmDecomp, SvdAgainstEigenOnRandomAndRankDeficientMatrices) {
    using P = TypeParam;
    using T = typename P::T;
    std::mt19937 rng(5);
    // The shapes include wide matrices (2×3, 5×9), where m < n.
    const int shapes[][2] = {{1, 1}, {3, 3}, {4, 3}, {9, 9}, {12, 9}, {12, 12}, {2, 3}, {5, 9}, {100, 100}};
    unsigned offset = 0;
    for (const auto& s : shapes) {
        checkSvd<P>(s[0], s[1], randomMatrix<T>(s[0], s[1], rng), offset);
        // Over the nine shapes the offset runs 0, 3, 6, 1, 4, 7, 2, 5, 0.
        offset = (offset + 3) % 8;  // odd addresses too: the scratch needs no alignment
    }
    // Rank-deficient: a product of thin factors, and repeated values.
    const auto f1 = randomMatrix<double>(8, 3, rng), f2 = randomMatrix<double>(3, 6, rng);
    std::vector<double> r(48);
    // An 8×3 factor times a 3×6 factor gives an 8×6 matrix of rank at most 3, so at least three
    // singular values are zero. The product is formed in double and then converted to T.
    eigen::matMul(f1.data(), false, f2.data(), false, 8, 3, 6, r.data());
    const std::vector<T> rd(r.begin(), r.end());
    checkSvd<P>(8, 6, rd, 0);
    std::vector<T> rep(16, T(0));
    // The positions 0, 5, 10 and 15 are the diagonal of the 4×4 matrix, which becomes diag(2, 2,
    // 2, 1): a value repeated three times.
    rep[0] = rep[5] = rep[10] = 2;
    rep[15] = 1;
    checkSvd<P>(4, 4, rep, 1);
    checkSvd<P>(2, 2, std::vector<T>(4, T(0)), 0);
}

// A subnormal element makes the reciprocals of the bidiagonalisation
// overflow; success must still mean finite U, w and V, otherwise -3004.
TYPED_TEST(PrmDecomp, SvdOfASubnormalEntryIsFiniteOrFails) {
    using T = typename TypeParam::T;
    // denorm_min·64 is a subnormal. The 3×2 matrix is ((1,0),(0,tiny),(0,0)).
    const T tiny = std::numeric_limits<T>::denorm_min() * 64;
    std::vector<T> a = {1, 0, 0, tiny, 0, 0};
    uint64_t bytes = 0;
    ASSERT_EQ(TypeParam::svdSize(3, 2, &bytes), 0);
    ExactBuffer buf(bytes);
    T w[2], v[4];
    const PR_STATUS st = TypeParam::svd(a.data(), 3, 2, w, v, buf.get());
    // Either status 0 with finite U (in a), w and V, or -3004 passes.
    if (st == 0) {
        for (T x : a) EXPECT_TRUE(std::isfinite(x));
        for (T x : w) EXPECT_TRUE(std::isfinite(x));
        for (T x : v) EXPECT_TRUE(std::isfinite(x));
    } else {
        EXPECT_EQ(st, -3004);
    }
}

TEST(PrmSvd, ContractCases) {
    // diag(1, 3, 2): values (3, 2, 1), columns reordered (1, 2, 0).
    double a[9] = {1, 0, 0, 0, 3, 0, 0, 0, 2}, w[3], v[9];
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_MATRIX_SVD_BufferSize_64f(3, 3, &bytes), 0);
    // The scratch starts 4 bytes off alignment.
    ExactBuffer buf(bytes, 4);
    ASSERT_EQ(PRM_MATRIX_SVD_Process_64f(a, 3, 3, w, v, buf.get()), 0);
    EXPECT_EQ(w[0], 3);
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(w[2], 1);
    // src[c] is the row of V that holds the unit entry of column c. Value 3 comes from column 1,
    // value 2 from column 2 and value 1 from column 0.
    const int src[3] = {1, 2, 0};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(std::fabs(v[r * 3 + c]), r == src[c] ? 1.0 : 0.0);
            // Each column of U and V is a unit vector along the same axis. Their product is +1 at
            // that entry only if both carry the same sign.
            EXPECT_EQ(a[r * 3 + c] * v[r * 3 + c], r == src[c] ? 1.0 : 0.0);  // same sign in U and V
        }
    // The zero matrix: w = 0, U = V = I.
    double z[4] = {0, 0, 0, 0}, zw[2], zv[4];
    // The buffer sized for 3×3 is reused for this 2×2 call.
    ASSERT_EQ(PRM_MATRIX_SVD_Process_64f(z, 2, 2, zw, zv, buf.get()), 0);
    EXPECT_EQ(zw[0], 0);
    EXPECT_EQ(zw[1], 0);
    for (int i = 0; i < 4; ++i) {
        // i % 3 == 0 picks indices 0 and 3, the diagonal of a row-major 2×2, so U = V = I.
        EXPECT_EQ(z[i], i % 3 == 0 ? 1.0 : 0.0);
        EXPECT_EQ(zv[i], i % 3 == 0 ? 1.0 : 0.0);
    }
    // Null V: nothing written.
    float fa[4] = {1, 2, 3, 4}, fw[2] = {7, 7};
    // With V null the call returns -21, and fa and fw keep their values. So the argument checks
    // come before any write.
    EXPECT_EQ(PRM_MATRIX_SVD_Process_32f(fa, 2, 2, fw, nullptr, buf.get()), -21);
    EXPECT_EQ(fa[0], 1.0f);
    EXPECT_EQ(fw[0], 7.0f);
    // 70000·70000 elements is past the accepted size, so the result is -22. A null size pointer
    // gives -21.
    EXPECT_EQ(PRM_MATRIX_SVD_BufferSize_64f(70000, 70000, &bytes), -22);  // 4.9e9 elements
    EXPECT_EQ(PRM_MATRIX_SVD_BufferSize_64f(3, 3, nullptr), -21);
    // NaN input ends in -3004 rather than anything worse.
    double nan[4] = {NAN, 1, 2, 3};
    EXPECT_EQ(PRM_MATRIX_SVD_Process_64f(nan, 2, 2, w, v, buf.get()), -3004);
}

TEST(PrmPinv, ContractCasesAndEigenOracle) {
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_MATRIX_MatPinv_BufferSize_64f(3, 2, &bytes), 0);
    // A 3×2 pseudo-inverse needs exactly 440 bytes. Negative m or n gives -26.
    EXPECT_EQ(bytes, 440u);
    EXPECT_EQ(PRM_MATRIX_MatPinv_BufferSize_64f(-1, 2, &bytes), -26);
    EXPECT_EQ(PRM_MATRIX_MatPinv_BufferSize_64f(2, -1, &bytes), -26);
    ExactBuffer buf(440);
    // a is ((1,0),(0,2),(0,0)). Its pseudo-inverse is the 2×3 ((1,0,0),(0,0.5,0)), which is ref.
    double a[6] = {1, 0, 0, 2, 0, 0}, p[6];
    ASSERT_EQ(PRM_MATRIX_MatPinv_Process_64f(a, 3, 2, p, buf.get()), 0);
    const double ref[6] = {1, 0, 0, 0, 0.5, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(p[i], ref[i], 1e-15);
    // Writing the result over the input is refused with -3001.
    EXPECT_EQ(PRM_MATRIX_MatPinv_Process_64f(a, 3, 2, a, buf.get()), -3001);
    // m < n would write past the blocks: refused.
    double wide[6] = {1, 2, 3, 4, 5, 6}, pw[6] = {};
    EXPECT_EQ(PRM_MATRIX_MatPinv_Process_64f(wide, 2, 3, pw, buf.get()), -26);
    EXPECT_EQ(wide[0], 1.0);

    std::mt19937 rng(9);
    // Each shape has m ≥ n, including the square 9×9.
    for (auto s : {std::pair{5, 3}, std::pair{12, 9}, std::pair{9, 9}}) {
        const int m = s.first, n = s.second;
        auto x = randomMatrix<double>(m, n, rng);
        const std::vector<double> x0 = x;  // the call works in place on x
        ASSERT_EQ(PRM_MATRIX_MatPinv_BufferSize_64f(m, n, &bytes), 0);
        ExactBuffer b(bytes);
        std::vector<double> out(n * m);
        // The pseudo-inverse is n×m. It is compared with Eigen in double, and the float twin is
        // compared with the double result at 1e-3.
        ASSERT_EQ(PRM_MATRIX_MatPinv_Process_64f(x.data(), m, n, out.data(), b.get()), 0);
        std::vector<double> refP(n * m);
        eigen::pseudoInverse(x0.data(), m, n, refP.data());
        EXPECT_LT(maxAbsDiff(out.data(), refP.data(), out.size()), 1e-10);
        std::vector<float> xf(x0.begin(), x0.end());
        ASSERT_EQ(PRM_MATRIX_MatPinv_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer bf(bytes);
        std::vector<float> outf(n * m);
        ASSERT_EQ(PRM_MATRIX_MatPinv_Process_32f(xf.data(), m, n, outf.data(), bf.get()), 0);
        EXPECT_LT(maxAbsDiff(outf.data(), out.data(), outf.size()), 1e-3);
    }
}

// ---------------------------------------------------------------------------
// Eigenvalues

TEST(PrmEigen, ContractCases) {
    // rot is the 90° rotation, whose eigenvalues are ±i. wr and wi have room for 3 values so they
    // can be reused for the companion matrix.
    double rot[4] = {0, -1, 1, 0}, wr[3], wi[3];
    ASSERT_EQ(PRM_MATRIX_HessenEigen_64f(rot, 2, wr, wi), 0);
    EXPECT_EQ(wr[0], 0);
    EXPECT_EQ(wr[1], 0);
    // Of the conjugate pair, −i comes first.
    EXPECT_EQ(wi[0], -1);
    EXPECT_EQ(wi[1], 1);
    // For the upper triangular tri, the eigenvalues are its diagonal 1 and 2, in that order, with
    // zero imaginary parts.
    double tri[4] = {1, 5, 0, 2};
    ASSERT_EQ(PRM_MATRIX_HessenEigen_64f(tri, 2, wr, wi), 0);
    EXPECT_EQ(wr[0], 1);
    EXPECT_EQ(wr[1], 2);
    EXPECT_EQ(wi[0], 0);
    EXPECT_EQ(wi[1], 0);
    EXPECT_EQ(PRM_MATRIX_HessenEigen_64f(tri, 2, wr, nullptr), -21);

    // Balancing keeps the diagonal and the product of the off-diagonal elements. Here 100 is
    // divided by 128 to give 0.78125, and 0.01 is multiplied by 128 to give 1.28; their product is
    // still 1. Scaling by a power of two keeps the results exact.
    double bal[4] = {1, 100, 0.01, 1};
    ASSERT_EQ(PRM_MATRIX_MatBalanc_64f(bal, 2), 0);
    EXPECT_EQ(bal[0], 1);
    EXPECT_EQ(bal[1], 0.78125);
    EXPECT_EQ(bal[2], 1.28);
    EXPECT_EQ(bal[3], 1);
    EXPECT_EQ(PRM_MATRIX_MatBalanc_64f(nullptr, 2), -21);

    // A 2×2 matrix is already in Hessenberg form, so the element below the diagonal stays 3.
    double h2[4] = {1, 2, 3, 4};
    ASSERT_EQ(PRM_MATRIX_Hessenberg_64f(h2, 2), 0);
    EXPECT_EQ(h2[2], 3);

    // Companion matrix of x³ - 6x² + 11x - 6.
    double comp[9] = {6, -11, 6, 1, 0, 0, 0, 1, 0};
    // These unprefixed-status forms are called without checking a result, then the eigenvalues are
    // taken from the Hessenberg form.
    _PRM_MATRIX_MatBalanc_64f(comp, 3);
    _PRM_MATRIX_Hessenberg_64f(comp, 3);
    // x³ − 6x² + 11x − 6 = (x − 1)(x − 2)(x − 3), so the roots are exactly 1, 2 and 3. They are
    // sorted because the order of wr is not checked.
    ASSERT_EQ(PRM_MATRIX_HessenEigen_64f(comp, 3, wr, wi), 0);
    std::vector<double> roots(wr, wr + 3);
    std::sort(roots.begin(), roots.end());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(roots[i], i + 1, 1e-12);
        EXPECT_EQ(wi[i], 0);
    }

    // ((2,1),(1,2)) has eigenvalue 3 with vector (1,1)/√2 and eigenvalue 1 with vector (1,−1)/√2.
    const double s[4] = {2, 1, 1, 2};
    double d[2], v[4];
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_MATRIX_SymEigen_BufferSize_64f(2, &bytes), 0);
    EXPECT_EQ(bytes, 64u);
    // The scratch, exactly 64 bytes for n = 2, starts 4 bytes off alignment.
    ExactBuffer buf(bytes, 4);
    ASSERT_EQ(PRM_MATRIX_SymEigen_Process_64f(s, 2, d, v, buf.get()), 0);
    EXPECT_NEAR(d[0], 3, 1e-15);
    EXPECT_NEAR(d[1], 1, 1e-15);
    // v is row-major, so column 0 is v[0], v[2]. The sign of an eigenvector is free, so the
    // products of its entries are tested rather than the entries themselves.
    EXPECT_NEAR(std::fabs(v[0]), M_SQRT1_2, 1e-15);
    EXPECT_NEAR(v[0] * v[2], 0.5, 1e-15);   // column 0 along (1, 1)
    EXPECT_NEAR(v[1] * v[3], -0.5, 1e-15);  // column 1 along (1, -1)
    EXPECT_EQ(s[1], 1.0);
    // diag(1, 3, 2) gives values in descending order 3, 2, 1. Columns 0, 1 and 2 of vref are the
    // unit vectors e1, e2 and e0.
    const double dg[9] = {1, 0, 0, 0, 3, 0, 0, 0, 2};
    double d3[3], v3[9];
    ASSERT_EQ(PRM_MATRIX_SymEigen_BufferSize_64f(3, &bytes), 0);
    ExactBuffer b3(bytes);
    ASSERT_EQ(PRM_MATRIX_SymEigen_Process_64f(dg, 3, d3, v3, b3.get()), 0);
    EXPECT_EQ(d3[0], 3);
    EXPECT_EQ(d3[1], 2);
    EXPECT_EQ(d3[2], 1);
    const double vref[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v3[i], vref[i]);
    // A null V gives -21.
    EXPECT_EQ(PRM_MATRIX_SymEigen_Process_64f(dg, 3, d3, nullptr, b3.get()), -21);
}

// An infinite element off the diagonal gives an infinite column norm against
// a finite row norm: balancing must return and leave the matrix as it is
// (the scaling can never bring an infinite norm into range).
TYPED_TEST(PrmDecomp, BalancingReturnsOnAnInfiniteOffDiagonalElement) {
    using T = typename TypeParam::T;
    const T inf = std::numeric_limits<T>::infinity();
    // Positions 1 and 2 are the two off-diagonal elements of a 2×2.
    for (int at : {1, 2}) {
        T a[4] = {1, 2, 3, 1};
        a[at] = inf;
        const std::vector<T> before(a, a + 4);
        ASSERT_EQ(TypeParam::balanc(a, 2), 0);
        EXPECT_EQ(std::vector<T>(a, a + 4), before);
    }
}

// ((0, 1e200), (-1e200, 0)) has the eigenvalues ±1e200 i, but the product
// of the off-diagonal elements overflows: success must mean finite values,
// otherwise -3004.
TYPED_TEST(PrmDecomp, EigenvaluesBeyondAnOverflowAreFiniteOrFail) {
    using T = typename TypeParam::T;
    // big² overflows: 1e40 is past the float range and 1e400 is past the double range.
    const T big = sizeof(T) == 8 ? T(1e200) : T(1e20);
    T a[4] = {0, big, -big, 0};
    T wr[2], wi[2];
    // The eigenvalues are taken directly from the 2×2 matrix, which is already Hessenberg and is
    // not balanced first.
    const PR_STATUS st = TypeParam::heig(a, 2, wr, wi);
    if (st == 0) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(std::isfinite(wr[i]));
            EXPECT_TRUE(std::isfinite(wi[i]));
        }
    } else {
        EXPECT_EQ(st, -3004);
    }
}

TYPED_TEST(PrmDecomp, EigenvaluesAgainstEigen) {
    using P = TypeParam;
    using T = typename P::T;
    std::mt19937 rng(13);
    for (int n : {1, 2, 3, 5, 9, 12, 100}) {
        // General: the multiset of eigenvalues; of a complex pair the negative
        // imaginary part comes first.
        auto a = randomMatrix<T>(n, n, rng);
        const Dense ea = Dense::of(a, n, n);
        std::vector<T> wr(n), wi(n);
        // The general path runs in place in this order: balance, reduce to Hessenberg, take the
        // eigenvalues. ea keeps the unbalanced original for Eigen.
        ASSERT_EQ(P::balanc(a.data(), n), 0);
        ASSERT_EQ(P::hess(a.data(), n), 0);
        // Hessenberg form means every element below the first subdiagonal (c < r − 1) is exactly
        // zero.
        for (int r = 2; r < n; ++r)
            for (int c = 0; c < r - 1; ++c) ASSERT_EQ(a[r * n + c], T(0));
        ASSERT_EQ(P::heig(a.data(), n, wr.data(), wi.data()), 0) << n;
        std::vector<double> refRe(n), refIm(n);
        eigen::eigenvalues(ea.data(), n, refRe.data(), refIm.data());
        // Each computed value takes the nearest reference value not yet used. This compares the
        // two multisets whatever order each routine reports.
        std::vector<bool> used(n, false);
        for (int i = 0; i < n; ++i) {
            // When i and i + 1 form a conjugate pair, the first one must have the negative
            // imaginary part.
            if (wi[i] != T(0) && i + 1 < n && wi[i + 1] == -wi[i]) {
                EXPECT_LT(wi[i], T(0));
            }
            double best = 1e300;
            int bi = -1;
            for (int j = 0; j < n; ++j) {
                if (used[j]) continue;
                const double d =
                    std::abs(std::complex<double>(wr[i], wi[i]) - std::complex<double>(refRe[j], refIm[j]));
                if (d < best) best = d, bi = j;
            }
            ASSERT_GE(bi, 0);
            used[bi] = true;
            EXPECT_LT(best, P::kTol * 50 * n) << n;
        }
        // Symmetric: sorted values, unit vectors, A·v = d·v.
        const Dense sym = ea + ea.t();
        std::vector<T> s = sym.as<T>(), d(n), v(n * n);
        uint64_t bytes = 0;
        ASSERT_EQ(P::symSize(n, &bytes), 0);
        // The scratch starts 1 byte off alignment.
        ExactBuffer buf(bytes, 1);
        ASSERT_EQ(P::sym(s.data(), n, d.data(), v.data(), buf.get()), 0);
        std::vector<double> refD(n);
        eigen::symmetricEigen(sym.data(), n, refD.data(), nullptr);
        // Eigen lists symmetric eigenvalues in ascending order. They are reversed to match the
        // routine's descending order.
        std::reverse(refD.begin(), refD.end());
        const Dense ev = Dense::of(v, n, n);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(d[i], refD[i], P::kTol * 10 * n);
            if (i > 0) {
                EXPECT_LE(d[i], d[i - 1]);
            }
            // Each column must satisfy A·v = d·v to within a tolerance that grows with n.
            EXPECT_LT((sym * ev.col(i) - double(d[i]) * ev.col(i)).maxAbs(), P::kTol * 10 * n);
        }
        EXPECT_LT((ev.t() * ev - Dense::identity(n)).maxAbs(), P::kTol * 10);
    }
}

// ---------------------------------------------------------------------------
// QR and UQ

// A row of subnormal size: its scaling by 1/max overflowed and gave status 0
// with infinities; U and Q must stay finite and reproduce A.
TEST(PrmUq, SubnormalRowIsFactoredExactly) {
    // denorm_min·1024 is still subnormal.
    const double tiny = std::numeric_limits<double>::denorm_min() * 1024;
    // The rows (tiny,0,0) and (0,1,0) already equal U·Q, with U = diag(tiny, 1) and Q the first
    // two rows of the identity.
    const double a[6] = {tiny, 0, 0, 0, 1, 0};
    double u[4], q[6];
    ASSERT_EQ(PRM_MATRIX_UQ_64f(a, 2, 3, u, q), 0);
    EXPECT_EQ(u[0], tiny);
    EXPECT_EQ(u[1], 0.0);
    EXPECT_EQ(u[3], 1.0);
    EXPECT_EQ(std::vector<double>(q, q + 6), (std::vector<double>{1, 0, 0, 0, 1, 0}));
    const float tf = std::numeric_limits<float>::denorm_min() * 1024;
    // For the float case the rows are (0,0,tf) and (1,0,0). U = diag(tf, 1), and the first row of
    // Q is (0,0,1).
    const float af[6] = {0, 0, tf, 1, 0, 0};
    float uf[4], qf[6];
    ASSERT_EQ(PRM_MATRIX_UQ_32f(af, 2, 3, uf, qf), 0);
    EXPECT_EQ(uf[0], tf);
    EXPECT_EQ(qf[2], 1.0f);
}

TEST(PrmQr, ContractCases) {
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_MATRIX_QR_BufferSize_64f(2, &bytes), 0);
    // For n = 2 the scratch is (3·2 + 3)·2·8 = 144 bytes.
    EXPECT_EQ(bytes, (3 * 2 + 3) * 2 * 8u);
    ExactBuffer buf(bytes);
    const double eye[4] = {1, 0, 0, 1};
    double q[4], r[4];
    ASSERT_EQ(PRM_MATRIX_QR_Process_64f(eye, 2, q, r, buf.get()), 0);
    // The identity comes back as Q = R = diag(−1, 1), and the two −1 entries multiply back to 1.
    // Exact values fix the sign convention.
    const double ref[4] = {-1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i], ref[i]);
        EXPECT_EQ(r[i], ref[i]);
    }
    const double z[4] = {0, 1, 0, 2};
    ASSERT_EQ(PRM_MATRIX_QR_Process_64f(z, 2, q, r, buf.get()), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i], eye[i]);
        EXPECT_EQ(r[i], z[i]);
    }
    // A null R gives -21.
    EXPECT_EQ(PRM_MATRIX_QR_Process_64f(z, 2, q, nullptr, buf.get()), -21);

    // UQ of K·[R | 0].
    const double k[9] = {800, 0.5, 320, 0, 780, 240, 0, 0, 1};
    const Dense axis = Dense::vec({1, -2, 0.5}).normalized();
    double rot[9];
    eigen::angleAxisRotation(0.7, axis.data(), rot);
    // rt is [R | 0], with the rotation in the first three columns and a zero fourth column. So p =
    // K·[R | 0].
    Dense rt(3, 4);
    for (int i = 0; i < 9; ++i) rt(i / 3, i % 3) = rot[i];
    Dense p(3, 4);
    eigen::matMul(k, false, rt.data(), false, 3, 3, 4, p.data());
    double u[9], qq[12];
    // UQ must give back K as U and [R | 0] as Q, which is the factor pair with a positive diagonal
    // in U.
    ASSERT_EQ(PRM_MATRIX_UQ_64f(p.data(), 3, 4, u, qq), 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(u[i], k[i], 1e-9);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(qq[i], rt.data()[i], 1e-12);

    double keepU[9], keepQ[12];
    std::fill(keepU, keepU + 9, 5.0);
    std::fill(keepQ, keepQ + 12, 5.0);
    // m = 3 rows with n = 2 columns is refused with -26 before either output is written.
    EXPECT_EQ(PRM_MATRIX_UQ_64f(p.data(), 3, 2, keepU, keepQ), -26);
    EXPECT_EQ(keepU[0], 5.0);
    EXPECT_EQ(keepQ[0], 5.0);
    Dense zr = p;
    // With the last row zeroed, the call is still refused with -26. This time U has been zeroed
    // and Q holds a copy of the input, as the checks below pin down.
    for (int c = 0; c < 4; ++c) zr(2, c) = 0;
    EXPECT_EQ(PRM_MATRIX_UQ_64f(zr.data(), 3, 4, keepU, keepQ), -26);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(keepU[i], 0.0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(keepQ[i], zr.data()[i]);
}

TYPED_TEST(PrmDecomp, QrAndUqReproduceTheMatrix) {
    using P = TypeParam;
    using T = typename P::T;
    std::mt19937 rng(17);
    for (int n : {1, 3, 6, 12, 100}) {
        const auto a = randomMatrix<T>(n, n, rng);
        uint64_t bytes = 0;
        ASSERT_EQ(P::qrSize(n, &bytes), 0);
        ExactBuffer buf(bytes);
        std::vector<T> q(n * n), r(n * n);
        ASSERT_EQ(P::qr(a.data(), n, q.data(), r.data(), buf.get()), 0);
        const Dense eq = Dense::of(q, n, n), er = Dense::of(r, n, n), ea = Dense::of(a, n, n);
        // Q·R must reproduce A and QᵀQ must be I, to within a tolerance that grows with n.
        EXPECT_LT((eq * er - ea).maxAbs(), P::kTol * n);
        EXPECT_LT((eq.t() * eq - Dense::identity(n)).maxAbs(), P::kTol * n);
        EXPECT_TRUE(er.isUpperTriangular());
        // |R| agrees with Eigen's Householder QR up to row signs.
        Dense refR(n, n);
        eigen::householderR(ea.data(), n, n, refR.data());
        EXPECT_LT((er.cwiseAbs() - refR.cwiseAbs()).maxAbs(), P::kTol * n * 10);

        // m = max(1, n/2), so n = 1 and 3 give 1, 6 gives 3, 12 gives 6 and 100 gives 50. This
        // always keeps m ≤ n, the shape UQ accepts.
        const int m = std::max(1, n / 2);
        const auto w = randomMatrix<T>(m, n, rng);
        std::vector<T> u(m * m), qq(m * n);
        ASSERT_EQ(P::uq(w.data(), m, n, u.data(), qq.data()), 0);
        const Dense eu = Dense::of(u, m, m), eqq = Dense::of(qq, m, n);
        EXPECT_LT((eu * eqq - Dense::of(w, m, n)).maxAbs(), P::kTol * n);
        // Q is m×n with orthonormal rows, so Q·Qᵀ is the m×m identity.
        EXPECT_LT((eqq * eqq.t() - Dense::identity(m)).maxAbs(), P::kTol * n);
        EXPECT_TRUE(eu.isUpperTriangular());
        // Every diagonal element of U must be strictly positive.
        for (int i = 0; i < m; ++i) EXPECT_GT(eu(i, i), 0.0);
    }
}

}  // namespace
