// Dense kernels and their checked forms, element and block access, scalar
// tools and the sorts with a companion index.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "prds_sort.h"
#include "prm_matrix.h"
#include "prm_test_util.h"
#include "prmt_mat.h"

using qxtest::ExactBuffer;
using qxtest::maxAbsDiff;
using qxtest::randomMatrix;

namespace {

// ---------------------------------------------------------------------------
// Checked forms: codes in their order, nothing written on failure.

struct CheckCase {
    std::string name;
    std::function<PR_STATUS(double* out)> call;  // out: the sentinel-filled output
    // In these cases -21 goes with a null pointer, -26 with a negative size and -3001 with an
    // output that is also an input.
    PR_STATUS expected;
};

// Where a call breaks two rules, the expected code shows which check comes first. In MatMul a null
// B wins over the alias, and in MatTransMul a negative size wins over the alias, while MatColAug
// reports the alias first.
TEST(PrmMatrixChecked, CodesInOrderAndNothingWrittenOnFailure) {
    double a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = b[i] = i + 1;
    double r = 0;
    const std::vector<CheckCase> cases = {
        {"MatAdd null A", [&](double* d) { return PRM_MATRIX_MatAdd_64f(nullptr, b, 2, 2, d); }, -21},
        {"MatAdd null D", [&](double*) { return PRM_MATRIX_MatAdd_64f(a, b, 2, 2, nullptr); }, -21},
        {"MatSub null B", [&](double* d) { return PRM_MATRIX_MatSub_64f(a, nullptr, 2, 2, d); }, -21},
        {"MatScalar null A", [&](double* d) { return PRM_MATRIX_MatScalar_64f(nullptr, 2, 2, d, 2.0); }, -21},
        {"MatDot null result", [&](double*) { return PRM_MATRIX_MatDot_64f(a, b, 3, nullptr); }, -21},
        {"VectorNorm null v", [&](double*) { return PRM_MATRIX_VectorNorm_64f(nullptr, 3, &r); }, -21},
        {"VectorNormalize null v", [&](double* d) { return PRM_MATRIX_VectorNormalize_64f(nullptr, 3, d); }, -21},
        {"Cross3 d is a", [&](double*) { return PRM_MATRIX_VectorCross3_64f(a, b, a); }, -3001},
        {"Cross3 null b", [&](double* d) { return PRM_MATRIX_VectorCross3_64f(a, nullptr, d); }, -21},
        {"MatMul D is B", [&](double*) { return PRM_MATRIX_MatMul_64f(a, b, 2, 2, 2, b); }, -3001},
        {"MatMul null B before alias", [&](double*) { return PRM_MATRIX_MatMul_64f(a, nullptr, 2, 2, 2, a); }, -21},
        {"MatTrans D is A", [&](double*) { return PRM_MATRIX_MatTrans_64f(a, 2, 2, a); }, -3001},
        {"MatTransMul k = -1", [&](double* d) { return PRM_MATRIX_MatTransMul_64f(a, b, 2, 2, -1, d); }, -26},
        {"MatTransMul D is A, m = -1: size first",
         [&](double*) { return PRM_MATRIX_MatTransMul_64f(a, b, -1, 2, 2, a); }, -26},
        {"MatTransMul D is B", [&](double*) { return PRM_MATRIX_MatTransMul_64f(a, b, 2, 2, 2, b); }, -3001},
        {"MatMulTrans n = -1", [&](double* d) { return PRM_MATRIX_MatMulTrans_64f(a, b, 2, -1, 2, d); }, -26},
        {"MatMulTrans k = -1 writes nothing", [&](double* d) { return PRM_MATRIX_MatMulTrans_64f(a, b, 2, 2, -1, d); },
         0},
        {"MatMulTrans D is A", [&](double*) { return PRM_MATRIX_MatMulTrans_64f(a, b, 2, 2, 2, a); }, -3001},
        {"MatColAug D is A, m = -1: alias first", [&](double*) { return PRM_MATRIX_MatColAug_64f(a, b, -1, 1, 1, a); },
         -3001},
        {"MatColAug colsB = -1", [&](double* d) { return PRM_MATRIX_MatColAug_64f(a, b, 2, 1, -1, d); }, -26},
        {"MatSplit DA is DB", [&](double* d) { return PRM_MATRIX_MatSplit_64f(a, 2, 1, 1, d, d); }, -3001},
        {"MatSplit A is DB", [&](double* d) { return PRM_MATRIX_MatSplit_64f(a, 2, 1, 1, d, a); }, -3001},
        {"MatSplit null A", [&](double* d) { return PRM_MATRIX_MatSplit_64f(nullptr, 2, 1, 1, d, b); }, -21},
        {"MatSplit m = -1", [&](double* d) { return PRM_MATRIX_MatSplit_64f(a, -1, 1, 1, d, d + 8); }, -26},
        {"MatKron D is B", [&](double*) { return PRM_MATRIX_MatKron_64f(a, 1, 2, b, 2, 1, b); }, -3001},
        {"VectorSkew S is v", [&](double*) { return PRM_MATRIX_VectorSkew_64f(a, a); }, -3001},
        {"VectorSkew null v", [&](double* d) { return PRM_MATRIX_VectorSkew_64f(nullptr, d); }, -21},
    };
    // Each case gets snapshots of a and b and an output filled with -7. Several cases pass a or b
    // as the output, so checking a and b unchanged also catches a write through the aliased
    // pointer.
    for (const auto& c : cases) {
        double a0[16], b0[16], out[16];
        std::copy(a, a + 16, a0);
        std::copy(b, b + 16, b0);
        std::fill(out, out + 16, -7.0);
        EXPECT_EQ(c.call(out), c.expected) << c.name;
        // All sixteen sentinels must survive, also in the MatMulTrans case with k = -1 that
        // expects 0.
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(out[i], -7.0) << c.name;
            EXPECT_EQ(a[i], a0[i]) << c.name;
            EXPECT_EQ(b[i], b0[i]) << c.name;
        }
    }
    // The float twins test in the same order.
    float fa[4] = {1, 2, 3, 4}, fd[4] = {};
    // Float twins: a negative size beats the alias in MatTransMul, the alias comes first in
    // MatColAug, and Cross3 with d equal to b is an alias.
    EXPECT_EQ(PRM_MATRIX_MatTransMul_32f(fa, fa, -1, 2, 2, fa), -26);
    EXPECT_EQ(PRM_MATRIX_MatColAug_32f(fa, fa, -1, 1, 1, fa), -3001);
    EXPECT_EQ(PRM_MATRIX_VectorCross3_32f(fa, fd, fd), -3001);
}

// ---------------------------------------------------------------------------
// Kernels against brute-force references in long double.

template <class T>
void checkProducts(int m, int n, int k, std::mt19937& rng) {
    // One spare element keeps data() non-null for an empty inner size.
    auto a = randomMatrix<T>(m, n, rng), b = randomMatrix<T>(n, k, rng);
    a.push_back(0);
    b.push_back(0);
    // d starts at -9, so for the {4, 0, 3} size the expected zero sums show that MatMul wrote
    // every entry.
    std::vector<T> d(static_cast<size_t>(m) * k, T(-9));
    if constexpr (sizeof(T) == 8)
        ASSERT_EQ(PRM_MATRIX_MatMul_64f(a.data(), b.data(), m, n, k, d.data()), 0);
    else
        ASSERT_EQ(PRM_MATRIX_MatMul_32f(a.data(), b.data(), m, n, k, d.data()), 0);
    // The bound grows with n + 1 because each entry sums n rounded products. For n = 9 in float it
    // is 1e-5 · 10 = 1e-4.
    const double tol = sizeof(T) == 8 ? 1e-13 : 1e-5;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < k; ++j) {
            long double s = 0;
            // The reference multiplies the stored T values in long double, so it is the exact
            // product of the inputs to well below tol.
            for (int l = 0; l < n; ++l) s += (long double)a[i * n + l] * b[l * k + j];
            EXPECT_NEAR(d[i * k + j], (double)s, tol * (n + 1));
        }
    // Aᵀ·B with A stored n x m, A·Bᵀ with B stored k x n.
    auto at = randomMatrix<T>(n, m, rng), bt = randomMatrix<T>(k, n, rng);
    at.push_back(0);
    bt.push_back(0);
    std::vector<T> e(static_cast<size_t>(m) * k), f(static_cast<size_t>(m) * k);
    if constexpr (sizeof(T) == 8) {
        // Both transposed forms take the same m, n, k as MatMul. MatTransMul reads its A from the
        // n x m at, and MatMulTrans reads its B from the k x n bt.
        ASSERT_EQ(PRM_MATRIX_MatTransMul_64f(at.data(), b.data(), m, n, k, e.data()), 0);
        ASSERT_EQ(PRM_MATRIX_MatMulTrans_64f(a.data(), bt.data(), m, n, k, f.data()), 0);
    } else {
        ASSERT_EQ(PRM_MATRIX_MatTransMul_32f(at.data(), b.data(), m, n, k, e.data()), 0);
        ASSERT_EQ(PRM_MATRIX_MatMulTrans_32f(a.data(), bt.data(), m, n, k, f.data()), 0);
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < k; ++j) {
            long double s = 0, t = 0;
            for (int l = 0; l < n; ++l) {
                // at[l * m + i] is entry (i, l) of Aᵀ, and bt[j * n + l] is entry (l, j) of Bᵀ.
                s += (long double)at[l * m + i] * b[l * k + j];
                t += (long double)a[i * n + l] * bt[j * n + l];
            }
            EXPECT_NEAR(e[i * k + j], (double)s, tol * (n + 1));
            EXPECT_NEAR(f[i * k + j], (double)t, tol * (n + 1));
        }
}

TEST(PrmMatrixKernels, ProductsAgainstBruteForce) {
    std::mt19937 rng(7);
    // The sizes cover 1x1, non-square shapes, an inner size of 1 and an inner size of 0. Both
    // types draw from the one rng, so each call sees fresh data.
    const int sizes[][3] = {{1, 1, 1}, {3, 3, 3}, {2, 5, 4}, {7, 1, 3}, {9, 9, 9}, {12, 7, 5}, {4, 0, 3}};
    for (const auto& s : sizes) {
        checkProducts<double>(s[0], s[1], s[2], rng);
        checkProducts<float>(s[0], s[1], s[2], rng);
    }
}

// With n = 0, each of the 2x3 entries is an empty sum. The 3.0 fill shows they are written as 0,
// not skipped, and a and b hold one element only so their pointers are not null.
TEST(PrmMatrixKernels, MatMulWithEmptyInnerSizeWritesZeros) {
    double a[1] = {5}, b[1] = {6}, d[6];
    std::fill(d, d + 6, 3.0);
    EXPECT_EQ(PRM_MATRIX_MatMul_64f(a, b, 2, 0, 3, d), 0);
    for (double v : d) EXPECT_EQ(v, 0.0);
}

// A is stored 13 x 6, so g = AᵀA is 6 x 6 and h = AAᵀ is 13 x 13. Both are checked for symmetry
// with exact equality, not a tolerance.
TEST(PrmMatrixKernels, GramProductsAreExactlySymmetric) {
    std::mt19937 rng(3);
    const int n = 13, m = 6;
    const auto a = randomMatrix<double>(n, m, rng);
    std::vector<double> g(m * m), h(n * n);
    ASSERT_EQ(PRM_MATRIX_MatTransMul_64f(a.data(), a.data(), m, n, m, g.data()), 0);
    ASSERT_EQ(PRM_MATRIX_MatMulTrans_64f(a.data(), a.data(), n, m, n, h.data()), 0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) EXPECT_EQ(g[i * m + j], g[j * m + i]);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(h[i * n + j], h[j * n + i]);
    // The Gram path sums the same terms in the same order as the general one.
    const auto copy = a;
    std::vector<double> g2(m * m);
    ASSERT_EQ(PRM_MATRIX_MatTransMul_64f(a.data(), copy.data(), m, n, m, g2.data()), 0);
    for (int i = 0; i < m; ++i)
        for (int j = i; j < m; ++j) EXPECT_EQ(g[i * m + j], g2[i * m + j]);
}

TEST(PrmMatrixKernels, ElementwiseVectorAndRearrangement) {
    float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {6, 5, 4, 3, 2, 1};
    ASSERT_EQ(PRM_MATRIX_MatAdd_32f(a, b, 2, 3, a), 0);  // in place
    for (float v : a) EXPECT_EQ(v, 7.0f);
    ASSERT_EQ(PRM_MATRIX_MatSub_32f(a, b, 2, 3, a), 0);
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[5], 6.0f);
    // MatScalar sees the same six elements as 3 x 2, so a[5] = 6 · 0.5 = 3.
    ASSERT_EQ(PRM_MATRIX_MatScalar_32f(a, 3, 2, a, 0.5f), 0);
    EXPECT_EQ(a[5], 3.0f);

    float z[3] = {0, 0, 0}, zo[3] = {9, 9, 9};
    // A zero vector normalises to zeros, replacing every 9, rather than producing a quotient by a
    // zero norm.
    ASSERT_EQ(PRM_MATRIX_VectorNormalize_32f(z, 3, zo), 0);
    for (float v : zo) EXPECT_EQ(v, 0.0f);
    double v[4] = {3, 0, 4, 0}, nrm = 0, dt = 0;
    ASSERT_EQ(PRM_MATRIX_VectorNorm_64f(v, 4, &nrm), 0);
    // sqrt(9 + 16) is exactly 5, so exact equality holds.
    EXPECT_EQ(nrm, 5.0);
    ASSERT_EQ(PRM_MATRIX_VectorNormalize_64f(v, 4, v), 0);
    EXPECT_DOUBLE_EQ(v[0], 0.6);
    EXPECT_DOUBLE_EQ(v[2], 0.8);
    // A length of 0 gives a dot product of exactly 0.
    ASSERT_EQ(PRM_MATRIX_MatDot_64f(v, v, 0, &dt), 0);
    EXPECT_EQ(dt, 0.0);

    const double p[3] = {1, 2, 3}, q[3] = {-4, 5, 0.5};
    double c[3], s[9], sq[3];
    ASSERT_EQ(PRM_MATRIX_VectorCross3_64f(p, q, c), 0);
    // The inputs are small integers and halves, so each component of p × q is exact and compared
    // with ==.
    EXPECT_EQ(c[0], 2 * 0.5 - 3 * 5);
    EXPECT_EQ(c[1], 3 * -4 - 1 * 0.5);
    EXPECT_EQ(c[2], 1 * 5 - 2 * -4);
    ASSERT_EQ(PRM_MATRIX_VectorSkew_64f(p, s), 0);
    // The skew matrix of p turns the cross product into a matrix product, so S·q must equal c
    // exactly. The underscore form is called without using a status.
    _PRM_MATRIX_MatMul_64f(s, q, 3, 3, 1, sq);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sq[i], c[i]);

    const double m1[4] = {1, 2, 3, 4}, m2[6] = {5, 6, 7, 8, 9, 10};
    double aug[10], da[4], db[6], t[10];
    ASSERT_EQ(PRM_MATRIX_MatColAug_64f(m1, m2, 2, 2, 3, aug), 0);
    // Row 0 is m1's {1, 2} followed by m2's {5, 6, 7}, and row 1 is {3, 4} followed by {8, 9, 10}.
    const double augRef[10] = {1, 2, 5, 6, 7, 3, 4, 8, 9, 10};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(aug[i], augRef[i]);
    ASSERT_EQ(PRM_MATRIX_MatSplit_64f(aug, 2, 2, 3, da, db), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(da[i], m1[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(db[i], m2[i]);
    ASSERT_EQ(PRM_MATRIX_MatTrans_64f(aug, 2, 5, t), 0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(t[j * 2 + i], aug[i * 5 + j]);

    const double ka[4] = {1, 2, 3, 4}, kb[2] = {1, -1};  // 2x2 ⊗ 1x2
    double kd[8];
    ASSERT_EQ(PRM_MATRIX_MatKron_64f(ka, 2, 2, kb, 1, 2, kd), 0);
    // Each entry of ka scales all of kb. Row 0 is 1·{1, -1} then 2·{1, -1}, and row 1 is 3·{1, -1}
    // then 4·{1, -1}.
    const double kref[8] = {1, -1, 2, -2, 3, -3, 4, -4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kd[i], kref[i]);
}

// ---------------------------------------------------------------------------
// Element and block access, scalar tools.

// Vectors whose squares overflow or underflow: the normalised vector must
// still have unit length (it came out as zeros, or unchanged), in place too.
TEST(PrmMatrixKernels, NormalizeVectorsBeyondTheRangeOfTheirSquares) {
    // Each square, 1e400, exceeds the largest double, so a plain sum of squares overflows. The
    // expected entries are ±1/√3 with their signs kept.
    double big[3] = {1e200, -1e200, 1e200}, out[3];
    ASSERT_EQ(PRM_MATRIX_VectorNormalize_64f(big, 3, out), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::fabs(out[i]), 1 / std::sqrt(3.0), 1e-15);
    EXPECT_LT(out[1], 0.0);
    // 3e-170 squared is 9e-340, below the smallest subnormal, so the plain sum of squares is 0.
    // This case also writes in place.
    double tiny[2] = {3e-170, 4e-170};
    ASSERT_EQ(PRM_MATRIX_VectorNormalize_64f(tiny, 2, tiny), 0);
    EXPECT_NEAR(tiny[0], 0.6, 1e-15);
    EXPECT_NEAR(tiny[1], 0.8, 1e-15);
    // In float, 3e30 squared passes the largest float, and 3e-30 squared, below, falls under the
    // smallest.
    float bf[2] = {3e30f, 4e30f}, of[2];
    ASSERT_EQ(PRM_MATRIX_VectorNormalize_32f(bf, 2, of), 0);
    EXPECT_NEAR(of[0], 0.6f, 1e-6f);
    EXPECT_NEAR(of[1], 0.8f, 1e-6f);
    float tf[2] = {3e-30f, 4e-30f};
    // The underscore form, in place, without a status.
    _PRM_MATRIX_VectorNormalize_32f(tf, 2, tf);
    EXPECT_NEAR(tf[0], 0.6f, 1e-6f);
    EXPECT_NEAR(tf[1], 0.8f, 1e-6f);
}

TEST(PrmtMat, ElementAccessBoundsIncludingNegativeIndices) {
    double m[12] = {};
    // Row-major 3 x 4: row 2, column 3 is m[2 · 4 + 3] = m[11].
    EXPECT_EQ(PRMT_MAT_SetEle_f64(m, 3, 4, 2, 3, 5.0), 0);
    EXPECT_EQ(m[11], 5.0);
    double guard[3] = {1, 2, 3};
    struct {
        int r, c;
    } const bad[] = {{3, 0}, {0, 4}, {-1, 0}, {0, -1}, {-1, 5}};
    for (auto b : bad) {
        // guard + 1 is a 1 x 1 matrix between two known neighbours, so a write at a rejected index
        // would land on guard[0] or guard[2].
        EXPECT_EQ(PRMT_MAT_SetEle_f64(guard + 1, 1, 1, b.r, b.c, 9.0), -1);
        EXPECT_EQ(PRMT_MAT_SetEle_f64(m, 3, 4, b.r, b.c, 9.0), -1) << b.r << "," << b.c;
        double v = -5;
        EXPECT_EQ(PRMT_MAT_GetEle_f64(m, 3, 4, b.r, b.c, &v), -1);
        // A rejected Get leaves v at its old value.
        EXPECT_EQ(v, -5.0);
        float fm[12] = {}, fv = -5;
        EXPECT_EQ(PRMT_MAT_SetEle_f32(fm, 3, 4, b.r, b.c, 1.0f), -1);
        EXPECT_EQ(PRMT_MAT_GetEle_f32(fm, 3, 4, b.r, b.c, &fv), -1);
    }
    EXPECT_EQ(guard[0], 1.0);
    EXPECT_EQ(guard[2], 3.0);
    // Only m[11] was written; every rejected Set left the rest at 0.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(m[i], 0.0);
}

TEST(PrmtMat, BlocksFillsAndZeroTests) {
    double m[16] = {}, blk[4] = {1, 2, 3, 4}, out[4] = {};
    // As called here: target with its rows and cols, the block with its rows and cols, then start
    // row and column. A 2 x 2 block at (2, 2) of a 4 x 4 fills m[10], m[11], m[14] and m[15].
    EXPECT_EQ(PRMT_MAT_SetBlk_f64(m, 4, 4, blk, 2, 2, 2, 2), 0);
    EXPECT_EQ(m[10], 1.0);
    EXPECT_EQ(m[15], 4.0);
    // Start row 3 plus 2 block rows would reach row 5 of 4.
    EXPECT_EQ(PRMT_MAT_SetBlk_f64(m, 4, 4, blk, 2, 2, 3, 2), -1);
    EXPECT_EQ(PRMT_MAT_SetBlk_f64(m, 4, 4, blk, 2, 2, -1, 0), -1);
    EXPECT_EQ(PRMT_MAT_SetBlk_f64(m, 4, 4, blk, 2, 2, 0, -2), -1);
    // GetBlk takes the destination block first, then the source matrix and the start.
    EXPECT_EQ(PRMT_MAT_GetBlk_f64(out, 2, 2, m, 4, 4, 2, 2), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], blk[i]);
    EXPECT_EQ(PRMT_MAT_GetBlk_f64(out, 2, 2, m, 4, 4, -1, 1), -1);
    float fm[6] = {}, fb[2] = {7, 8}, fo[2] = {};
    // fm is 2 x 3, so (1, 1) is fm[4], and the 1 x 2 block fills fm[4] and fm[5].
    EXPECT_EQ(PRMT_MAT_SetBlk_f32(fm, 2, 3, fb, 1, 2, 1, 1), 0);
    EXPECT_EQ(fm[4], 7.0f);
    EXPECT_EQ(PRMT_MAT_GetBlk_f32(fo, 1, 2, fm, 2, 3, 1, -1), -1);
    EXPECT_EQ(PRMT_MAT_SetBlk_f32(fm, 2, 3, fb, 0, 2, 2, 1), 0);  // empty block at the edge

    double e[9];
    EXPECT_EQ(PRMT_MAT_SetEye_f64(e, 3), 0);
    // In a 3 x 3 row-major matrix the diagonal sits at 0, 4 and 8, the indices divisible by 4.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(e[i], i % 4 == 0 ? 1.0 : 0.0);
    double z[4];
    PRMT_MAT_SetZero_f64(z, 2, 2);
    EXPECT_EQ(PRMT_MAT_IsZeroMat_f64(z, 2, 2), 1);
    float fz[4] = {0, 0, 0, 0}, f1[4] = {1, 1, 1, 1};
    EXPECT_EQ(PRMT_MAT_IsZeroMat_f32(fz, 2, 2), 0);  // its 0 reports an element near zero
    PRMT_MAT_SetOnes_f32(f1, 2, 2);
    EXPECT_EQ(PRMT_MAT_IsZeroMat_f32(f1, 2, 2), 1);
    z[3] = NAN;
    // One NaN makes the f64 test report 0, while a matrix with zero rows reports 1.
    EXPECT_EQ(PRMT_MAT_IsZeroMat_f64(z, 2, 2), 0);
    EXPECT_EQ(PRMT_MAT_IsZeroMat_f64(z, 0, 2), 1);

    const double la[4] = {1, 2, 3, 4}, lb[4] = {4, 3, 2, 1};
    double ld[4];
    EXPECT_EQ(PRMT_MAT_AddLin_f64(la, lb, 2, 2, ld, 2.0, -1.0), 0);
    // Each entry is 2·la - lb, for example 2 · 1 - 4 = -2.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ld[i], 2 * la[i] - lb[i]);
}

TEST(PrmtBase, ScalarTools) {
    // Each row is value, lo, hi and expected. 15 on [0, 10] drops one period to 5, and 10 stays
    // 10. 30 lands on lo, -10 on hi, {0, 1, 0} with lo above hi gives -1, and -π - 0.5 gains 2π.
    struct {
        double v, lo, hi, expected;
    } const periods[] = {{15, 0, 10, 5},
                         {10, 0, 10, 10},
                         {30, 0, 10, 0},
                         {-10, 0, 10, 10},
                         {0, 1, 0, -1.0},
                         {5, 0, 10, 5},
                         {-M_PI - 0.5, -M_PI, M_PI, M_PI - 0.5}};
    for (auto p : periods) {
        EXPECT_NEAR(PRMT_BASE_CnstrPeriod_f64(p.v, p.lo, p.hi), p.expected, 1e-12) << p.v;
        EXPECT_NEAR(PRMT_BASE_CnstrPeriod_f32((float)p.v, (float)p.lo, (float)p.hi), p.expected, 1e-5) << p.v;
    }
    // An empty interval, lo = hi, and a NaN value both give NaN.
    EXPECT_TRUE(std::isnan(PRMT_BASE_CnstrPeriod_f64(3, 2, 2)));
    EXPECT_TRUE(std::isnan(PRMT_BASE_CnstrPeriod_f64(NAN, 0, 1)));

    const int32_t arr[3] = {5, 7, 7};
    // The first match is returned, 1 not 2. Both an absent value and a length of 0 give -1.
    EXPECT_EQ(PRMT_BASE_SearchVector_s32(arr, 3, 7), 1);
    EXPECT_EQ(PRMT_BASE_SearchVector_s32(arr, 3, 8), -1);
    EXPECT_EQ(PRMT_BASE_SearchVector_s32(arr, 0, 5), -1);

    const double v[2] = {3, 4};
    // For {3, 4}: RMSE is sqrt((9 + 16) / 2) = sqrt(12.5), and Chi2 is the plain sum of squares,
    // 25. Errors come back in the result itself: -20 for an empty vector and -21 for null.
    EXPECT_DOUBLE_EQ(PRMT_BASE_Rmse_f64(v, 2), std::sqrt(12.5));
    EXPECT_EQ(PRMT_BASE_Rmse_f64(v, 0), -20.0);
    EXPECT_EQ(PRMT_BASE_Rmse_f64(nullptr, 2), -21.0);
    EXPECT_DOUBLE_EQ(PRMT_BASE_Chi2_f64(v, 2), 25.0);
    const float fv[2] = {3, 4};
    EXPECT_FLOAT_EQ(PRMT_BASE_Rmse_f32(fv, 2), std::sqrt(12.5f));
    EXPECT_EQ(PRMT_BASE_Chi2_f32(nullptr, 2), -21.0f);

    EXPECT_EQ(PRMT_BASE_Sign_f64(2.5), 1.0);
    EXPECT_EQ(PRMT_BASE_Sign_f64(-2.5), -1.0);
    // NaN gets -1, and -0.0f gets a zero with a clear sign bit.
    EXPECT_EQ(PRMT_BASE_Sign_f64(NAN), -1.0);
    const float s0 = PRMT_BASE_Sign_f32(-0.0f);
    EXPECT_EQ(s0, 0.0f);
    EXPECT_FALSE(std::signbit(s0));
}

// The member of [lo, hi] that differs from v by whole periods p = hi - lo (p
// as the type forms it), in integer arithmetic in units of 2^-u, where v, lo
// and p are whole multiples of the unit. Above hi a whole number of periods
// lands on lo, below lo on hi, as the documented ends say.
template <class T>
long double exactPeriod(T v, T lo, T hi, int u) {
    const T p = hi - lo;
    auto units = [u](T x) {
        const long double scaled = std::ldexp(static_cast<long double>(x), u);
        // Scaling by 2^u must give a whole number. Otherwise u is too small for x and the integer
        // reference would be wrong, so the test flags it.
        EXPECT_EQ(scaled, std::floor(scaled)) << x;
        return static_cast<__int128>(scaled);
    };
    const __int128 V = units(v), L = units(lo), P = units(p);
    // C++ % truncates towards zero, so a negative V - L leaves a negative remainder, shifted into
    // [0, P) next. With u = 0 on [0, 10], v = 30 gives r = 0 and returns lo = 0. v = -10 gives r =
    // 0, then r = P since v < lo, returning 10. v = -3 gives -3 + 10 = 7.
    __int128 r = (V - L) % P;
    if (r < 0) r += P;
    if (r == 0 && v < lo) r = P;
    // One scaling by 2^-u turns the unit count back into a long double value.
    return std::ldexp(static_cast<long double>(L + r), -u);
}

// Far from the interval the periods are taken off by a remainder, exact up
// to the last rounding: the result stays inside [lo, hi] and is the true
// residue (before, 3e16 wrapped to -4 and 1e17 to -16 on [-π, π]).
template <class T>
void hugePeriods(int u, std::initializer_list<T> exactValues, std::initializer_list<T> anyValues) {
    const T pi = static_cast<T>(M_PI);
    // The intervals are symmetric, integer, offset far from 0 with a half-integer end, and short
    // around 0.
    const T bounds[][2] = {{-pi, pi}, {0, 10}, {1000, T(1010.5)}, {T(-0.75), T(0.5)}};
    for (const auto& b : bounds) {
        const T lo = b[0], hi = b[1];
        // ulp is the spacing of T just above the larger end's magnitude, the rounding step near
        // the largest results. The check allows four of them.
        const T ulp = std::nextafter(std::max(std::fabs(lo), std::fabs(hi)), std::numeric_limits<T>::infinity()) -
                      std::max(std::fabs(lo), std::fabs(hi));
        // Each of these values is checked with both signs against the integer reference.
        for (T v : exactValues) {
            for (T sv : {v, -v}) {
                const T got = sizeof(T) == 8 ? T(PRMT_BASE_CnstrPeriod_f64(sv, lo, hi))
                                             : T(PRMT_BASE_CnstrPeriod_f32(float(sv), float(lo), float(hi)));
                EXPECT_GE(got, lo) << sv << " on [" << lo << ", " << hi << "]";
                EXPECT_LE(got, hi) << sv << " on [" << lo << ", " << hi << "]";
                EXPECT_LE(std::fabs(static_cast<long double>(got) - exactPeriod<T>(sv, lo, hi, u)), 4 * ulp)
                    << sv << " on [" << lo << ", " << hi << "]";
            }
        }
        // These are too large for the reference: for example 1e300 · 2^60 exceeds what __int128
        // holds. So only the bounds are checked.
        for (T v : anyValues) {
            for (T sv : {v, -v}) {
                const T got = sizeof(T) == 8 ? T(PRMT_BASE_CnstrPeriod_f64(sv, lo, hi))
                                             : T(PRMT_BASE_CnstrPeriod_f32(float(sv), float(lo), float(hi)));
                EXPECT_GE(got, lo) << sv;
                EXPECT_LE(got, hi) << sv;
            }
        }
    }
}

TEST(PrmtBase, PeriodOfValuesFarOutsideIsTheExactRemainder) {
    // u = 60 makes every double here a whole number of units: π's last bit is 2^-51 and
    // 123456789.123's is 2^-26. 1.5e18 · 2^60 ≈ 1.7e36 still fits in __int128, and floats use u =
    // 30.
    hugePeriods<double>(60, {7.5, 40.0, 1e5 + 0.1, 123456789.123, 4.5e15 + 0.5, 3e16, 1e17, 1.5e18},
                        {1e30, 1e300, std::numeric_limits<double>::max()});
    hugePeriods<float>(30, {7.5f, 40.0f, 1e5f + 0.5f, 1e8f, 3e9f, 1e12f, 1e20f},
                       {1e30f, std::numeric_limits<float>::max()});
}

// ---------------------------------------------------------------------------
// Sorts.

// The partition as written, with plain recursion on the left part.
template <class T>
void referenceQuickSort(int lo, int hi, T* a, int32_t* idx, bool ascend) {
    // The partition fills holes with the first element as pivot. Values equal to the pivot may end
    // on either side, so the final order of ties and their indices follows these exact moves,
    // which the comparison pins.
    while (lo < hi) {
        const T pivot = a[lo];
        const int32_t p = idx[lo];
        int i = lo, j = hi;
        auto right = [&](T x) { return ascend ? x >= pivot : x <= pivot; };
        auto left = [&](T x) { return ascend ? x <= pivot : x >= pivot; };
        // From the right, skip values that belong right of the pivot, move the first one that does
        // not into the hole at i, then do the mirror step from the left.
        while (i < j) {
            while (j > i && right(a[j])) --j;
            a[i] = a[j];
            idx[i] = idx[j];
            while (i < j && left(a[i])) ++i;
            a[j] = a[i];
            idx[j] = idx[i];
        }
        a[i] = pivot;
        idx[i] = p;
        // Recurse on the left part, then loop on the right one.
        referenceQuickSort(lo, i - 1, a, idx, ascend);
        lo = i + 1;
    }
}

TEST(PrdsSort, QuickSortExamplesAndEmptyRanges) {
    double a[3] = {3, 1, 2};
    int32_t i3[3] = {0, 1, 2};
    PRDS_SORT_QuickSortAscend_64f(0, 2, a, i3);
    // Pivot 3 goes last, giving {2, 1, 3} with indices {2, 1, 0}. Pivot 2 then trades places with
    // 1, giving indices {1, 2, 0}.
    EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(std::vector<int32_t>(i3, i3 + 3), (std::vector<int32_t>{1, 2, 0}));

    float d[4] = {2, 5, 5, 1};
    int32_t i4[4] = {0, 1, 2, 3};
    PRDS_SORT_QuickSortDescend_32f(0, 3, d, i4);
    // The two 5s come out with indices 2 then 1, so ties do not keep their input order.
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{5, 5, 2, 1}));
    EXPECT_EQ(std::vector<int32_t>(i4, i4 + 4), (std::vector<int32_t>{2, 1, 0, 3}));

    // lo == hi and lo > hi leave the array as it was: d still starts with 5 and i4 still ends with
    // 3.
    PRDS_SORT_QuickSortAscend_32f(2, 2, d, i4);
    PRDS_SORT_QuickSortAscend_32f(3, 1, d, i4);
    EXPECT_EQ(d[0], 5.0f);
    EXPECT_EQ(i4[3], 3);
}

TEST(PrdsSort, QuickSortOrderMatchesThePartitionWithTies) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        // Lengths run 1, 8, …, 274, and values drawn from 0..6 repeat often.
        const int n = 1 + trial * 7;
        std::vector<double> a(n);
        std::uniform_int_distribution<int> u(0, 6);  // many ties
        for (auto& v : a) v = u(rng);
        std::vector<int32_t> idx(n);
        std::iota(idx.begin(), idx.end(), 0);
        for (bool ascend : {true, false}) {
            auto ra = a, oa = a;
            auto ri = idx, oi = idx;
            referenceQuickSort<double>(0, n - 1, ra.data(), ri.data(), ascend);
            if (ascend)
                PRDS_SORT_QuickSortAscend_64f(0, n - 1, oa.data(), oi.data());
            else
                PRDS_SORT_QuickSortDescend_64f(0, n - 1, oa.data(), oi.data());
            // Values and indices must match the reference move for move, and the values must also
            // equal std::sort's result.
            EXPECT_EQ(oa, ra);
            EXPECT_EQ(oi, ri);
            auto sorted = a;
            if (ascend)
                std::sort(sorted.begin(), sorted.end());
            else
                std::sort(sorted.begin(), sorted.end(), std::greater<>());
            EXPECT_EQ(oa, sorted);
        }
        // The float sort runs on the same small integers, all exact in float, so its indices must
        // match the double reference.
        std::vector<float> fa(a.begin(), a.end());
        auto fi = idx;
        PRDS_SORT_QuickSortDescend_32f(0, n - 1, fa.data(), fi.data());
        auto ra = a;
        auto ri = idx;
        referenceQuickSort<double>(0, n - 1, ra.data(), ri.data(), false);
        EXPECT_EQ(fi, ri);
    }
}

// A NaN is neither above nor below any pivot: the partition must still make
// progress (it used to swap the NaN between the two ends for ever) and keep
// every value with its companion.
TEST(PrdsSort, QuickSortsReturnOnNaNValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> cases = {
        {1, nan}, {nan, 1}, {nan, nan}, {3, nan, 1, 2}, {nan, 5, 4, nan, 1, 9}, {2, 1, 0, nan},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.size());
        for (int form = 0; form < 4; ++form) {
            std::vector<double> a = c;
            std::vector<float> af(c.begin(), c.end());
            std::vector<int32_t> idx(n);
            std::iota(idx.begin(), idx.end(), 0);
            if (form == 0) PRDS_SORT_QuickSortAscend_64f(0, n - 1, a.data(), idx.data());
            if (form == 1) PRDS_SORT_QuickSortDescend_64f(0, n - 1, a.data(), idx.data());
            if (form == 2) PRDS_SORT_QuickSortAscend_32f(0, n - 1, af.data(), idx.data());
            if (form == 3) PRDS_SORT_QuickSortDescend_32f(0, n - 1, af.data(), idx.data());
            if (form >= 2) a.assign(af.begin(), af.end());
            // Sorting the indices checks they are a permutation of 0..n-1. Each value must then be
            // the input at its index, with NaN matched by isnan since NaN != NaN.
            std::vector<int32_t> seen = idx;
            std::sort(seen.begin(), seen.end());
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(seen[k], k) << "form " << form;
                const double want = c[idx[k]];
                EXPECT_TRUE(std::isnan(want) ? std::isnan(a[k]) : a[k] == want) << "form " << form << " at " << k;
            }
        }
    }
}

// Reversed input makes the first-element pivot peel one element per level
// (quadratic time, so the input stays small); recursing on the left part
// would nest n/2 frames deep. On a 128 KiB stack 20000 elements overflow
// unless the recursion follows the smaller part.
struct SortJob {
    std::vector<float> a;
    std::vector<int32_t> idx;
};

void* sortReversed(void* arg) {
    auto* job = static_cast<SortJob*>(arg);
    // Runs on the thread created below with its small stack and leaves the sorted data in job for
    // the checks after the join.
    PRDS_SORT_QuickSortAscend_32f(0, static_cast<int32_t>(job->a.size()) - 1, job->a.data(), job->idx.data());
    return nullptr;
}

TEST(PrdsSort, ReversedInputRunsOnASmallStack) {
    const int n = 20000;
    SortJob job;
    for (int i = 0; i < n; ++i) {
        // Values run from n down to 1 with indices counting up, so sorting puts value i + 1 at
        // position i with index n - 1 - i.
        job.a.push_back(static_cast<float>(n - i));
        job.idx.push_back(i);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack is 128 KiB, the size the comment above ties to 20000 elements.
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t th;
    // ASSERT_EQ leaves the test if the thread cannot start, so the join only runs for a created
    // thread.
    ASSERT_EQ(pthread_create(&th, &attr, sortReversed, &job), 0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(job.a[i], static_cast<float>(i + 1));
        ASSERT_EQ(job.idx[i], n - 1 - i);
    }
}

TEST(PrdsSort, MergeSortIsStableAndStaysInItsRange) {
    uint64_t bytes = 0;
    // Zero elements is rejected. Four elements need 48 bytes, 12 per element, and the 36-byte
    // buffer below matches three at that rate.
    EXPECT_EQ(PRDS_SORT_MergeSortAscend_BufferSize_64f(0, &bytes), -1);
    ASSERT_EQ(PRDS_SORT_MergeSortAscend_BufferSize_64f(4, &bytes), 0);
    EXPECT_EQ(bytes, 48u);
    double a[8] = {9, 9, 4, 1, 3, 2, 9, 9};
    int32_t idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ExactBuffer buf(bytes);
    // Only positions 2..5 are sorted; the 9s at both ends and their indices stay.
    ASSERT_EQ(PRDS_SORT_MergeSortAscend_Process_64f(2, 5, a, idx, buf.get()), 0);
    const double ra[8] = {9, 9, 1, 2, 3, 4, 9, 9};
    // {4, 1, 3, 2} at indices 2..5 becomes {1, 2, 3, 4} with indices {3, 5, 4, 2}.
    const int32_t ri[8] = {0, 1, 3, 5, 4, 2, 6, 7};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a[i], ra[i]);
        EXPECT_EQ(idx[i], ri[i]);
    }
    double t[3] = {1, 0, 1};
    int32_t ti[3] = {0, 1, 2};
    ExactBuffer b3(36);
    ASSERT_EQ(PRDS_SORT_MergeSortAscend_Process_64f(0, 2, t, ti, b3.get()), 0);
    // The two 1s keep their order, index 0 before index 2, which is the stability being tested.
    EXPECT_EQ(ti[0], 1);
    EXPECT_EQ(ti[1], 0);
    EXPECT_EQ(ti[2], 2);
    // A one-element range gives -26. With lo = -1 the size check fires before the null array, and
    // with a valid range the null array gives -21.
    EXPECT_EQ(PRDS_SORT_MergeSortAscend_Process_64f(1, 1, t, ti, b3.get()), -26);
    EXPECT_EQ(PRDS_SORT_MergeSortAscend_Process_64f(-1, 1, nullptr, ti, b3.get()), -26);
    EXPECT_EQ(PRDS_SORT_MergeSortAscend_Process_64f(0, 1, nullptr, ti, b3.get()), -21);

    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 20);
    const int n = 1000;
    std::vector<double> v(n);
    for (auto& x : v) x = u(rng);
    std::vector<int32_t> vi(n);
    std::iota(vi.begin(), vi.end(), 0);
    std::vector<std::pair<double, int32_t>> ref;
    for (int i = 0; i < n; ++i) ref.push_back({v[i], i});
    // stable_sort on (value, original index) pairs is the reference. 1000 values from 0..20 tie
    // often, so equal values must keep their index order.
    std::stable_sort(ref.begin(), ref.end(), [](auto& x, auto& y) { return x.first < y.first; });
    ASSERT_EQ(PRDS_SORT_MergeSortAscend_BufferSize_64f(n, &bytes), 0);
    ExactBuffer bn(bytes);
    ASSERT_EQ(PRDS_SORT_MergeSortAscend_Process_64f(0, n - 1, v.data(), vi.data(), bn.get()), 0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(v[i], ref[i].first);
        EXPECT_EQ(vi[i], ref[i].second);
    }
}

}  // namespace
