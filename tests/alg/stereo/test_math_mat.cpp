// The engine's matrix kit and 3x3 eigen-decomposition against Eigen and exact
// cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "math_test_util.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"
#include "qxb3d_math.h"

using qxtest::RandomMatrix;
using qxtest::Sz;
using qxtest::WellConditioned;
using qxtest::Work;

namespace {

using qxtest::Dense;
namespace eigen = qxtest::eigen;

// Both precisions go through one set of typed tests.
template <typename T>
struct Kit;
// Maps each test operation onto the single-precision entry points, so every typed test below reads
// the same for float and double. Sizes are passed as Sz(width, height): a matrix of 5 rows and 7
// columns is Sz(7, 5).
template <>
struct Kit<float> {
    // Base tolerance that the tests scale, for example kTol * 10 for element errors and kTol * 50
    // for the determinant ratio.
    static constexpr double kTol = 2e-4;
    static void Add(const float* a, const float* b, float* d, QXBI_SIZE s) { _QXB3D_MATH_MAT_Add_32f(a, b, d, s); }
    static void Sub(const float* a, const float* b, float* d, QXBI_SIZE s) { _QXB3D_MATH_MAT_Subtract_32f(a, b, d, s); }
    // Only A's width (the inner dimension) and D's size drive the product; the Mul test passes a
    // nonsense size for B.
    static void Mul(const float* a, QXBI_SIZE sa, const float* b, QXBI_SIZE sb, float* d, QXBI_SIZE sd) {
        _QXB3D_MATH_MAT_Mul_32f(a, sa, b, sb, d, sd);
    }
    static void MulScalar(const float* a, float* d, QXBI_SIZE s, float k) { _QXB3D_MATH_MAT_MulScalar_32f(a, d, s, k); }
    static void Transpose(const float* a, float* d, QXBI_SIZE s) { _QXB3D_MATH_MAT_Transpose_32f(a, d, s); }
    // Returns the workspace size in bytes that Det needs; BufferSizes checks it as a
    // 128-byte-rounded multiple of sizeof(T).
    static uint64_t DetSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Det_BufferSize_32f(s, &b);
        return b;
    }
    static float Det(const float* a, QXBI_SIZE s, void* w) { return _QXB3D_MATH_MAT_Det_32f(a, s, w); }
    static uint64_t SolveSize(QXBI_SIZE sa, QXBI_SIZE sb) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Solve_BufferSize_32f(sa, sb, &b);
        return b;
    }
    // Returns 1 when X was written and 0 when there is no finite answer, in which case X keeps its
    // previous contents. The extra size argument is always passed as Sz(0, 0) here.
    static int32_t Solve(const float* a, QXBI_SIZE sa, const float* b, QXBI_SIZE sb, float* x, void* w) {
        return _QXB3D_MATH_MAT_Solve_32f(a, sa, b, sb, x, Sz(0, 0), w);
    }
    static uint64_t InvSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Inv_BufferSize_32f(s, &b);
        return b;
    }
    // Same status convention as Solve: 1 with the inverse in x, or 0 with x left as it was.
    static int32_t Inv(const float* a, float* x, QXBI_SIZE s, void* w) { return _QXB3D_MATH_MAT_Inv_32f(a, x, s, w); }
    static float Norm(const float* a, QXBI_SIZE s) { return _QXB3D_MATH_MAT_L2Norm_32f(a, s); }
    static float Mean(const float* a, QXBI_SIZE s) { return _QXB3D_MATH_MAT_Mean_32f(a, s); }
};
// Double-precision twin of the float kit, with a much tighter base tolerance.
template <>
struct Kit<double> {
    static constexpr double kTol = 1e-11;
    static void Add(const double* a, const double* b, double* d, QXBI_SIZE s) { _QXB3D_MATH_MAT_Add_64f(a, b, d, s); }
    static void Sub(const double* a, const double* b, double* d, QXBI_SIZE s) {
        _QXB3D_MATH_MAT_Subtract_64f(a, b, d, s);
    }
    static void Mul(const double* a, QXBI_SIZE sa, const double* b, QXBI_SIZE sb, double* d, QXBI_SIZE sd) {
        _QXB3D_MATH_MAT_Mul_64f(a, sa, b, sb, d, sd);
    }
    static void MulScalar(const double* a, double* d, QXBI_SIZE s, double k) {
        _QXB3D_MATH_MAT_MulScalar_64f(a, d, s, k);
    }
    static void Transpose(const double* a, double* d, QXBI_SIZE s) { _QXB3D_MATH_MAT_Transpose_64f(a, d, s); }
    static uint64_t DetSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Det_BufferSize_64f(s, &b);
        return b;
    }
    static double Det(const double* a, QXBI_SIZE s, void* w) { return _QXB3D_MATH_MAT_Det_64f(a, s, w); }
    static uint64_t SolveSize(QXBI_SIZE sa, QXBI_SIZE sb) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Solve_BufferSize_64f(sa, sb, &b);
        return b;
    }
    static int32_t Solve(const double* a, QXBI_SIZE sa, const double* b, QXBI_SIZE sb, double* x, void* w) {
        return _QXB3D_MATH_MAT_Solve_64f(a, sa, b, sb, x, Sz(0, 0), w);
    }
    static uint64_t InvSize(QXBI_SIZE s) {
        uint64_t b = 0;
        _QXB3D_MATH_MAT_Inv_BufferSize_64f(s, &b);
        return b;
    }
    static int32_t Inv(const double* a, double* x, QXBI_SIZE s, void* w) { return _QXB3D_MATH_MAT_Inv_64f(a, x, s, w); }
    static double Norm(const double* a, QXBI_SIZE s) { return _QXB3D_MATH_MAT_L2Norm_64f(a, s); }
    static double Mean(const double* a, QXBI_SIZE s) { return _QXB3D_MATH_MAT_Mean_64f(a, s); }
};

template <typename T>
class MatKit : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
// Each TYPED_TEST below runs twice, once with T = float and once with T = double.
TYPED_TEST_SUITE(MatKit, Types);

TYPED_TEST(MatKit, ElementWiseNormMean) {
    using T = TypeParam;
    using K = Kit<T>;
    std::mt19937 rng(1);
    const auto a = RandomMatrix<T>(rng, 5, 7);
    const auto b = RandomMatrix<T>(rng, 5, 7);
    std::vector<T> d(35), e(35), f(35);
    // Exact equality below holds because each output element is a single operation on the inputs
    // in T.
    K::Add(a.data(), b.data(), d.data(), Sz(7, 5));
    K::Sub(a.data(), b.data(), e.data(), Sz(7, 5));
    K::MulScalar(a.data(), f.data(), Sz(7, 5), T(-2.5));
    T sq = 0, sum = 0;
    for (size_t i = 0; i < 35; ++i) {
        EXPECT_EQ(d[i], a[i] + b[i]);
        EXPECT_EQ(e[i], a[i] - b[i]);
        EXPECT_EQ(f[i], a[i] * T(-2.5));
        sq += a[i] * a[i];
        sum += a[i];
    }
    // Exact equality requires the engine to sum the squares in index order in T before taking the
    // square root, like the loop above.
    EXPECT_EQ(K::Norm(a.data(), Sz(7, 5)), std::sqrt(sq));
    EXPECT_EQ(K::Mean(a.data(), Sz(7, 5)), sum / T(35));
    // A zero width or zero height yields 0 for both Norm and Mean, so Mean does not divide by an
    // empty count.
    EXPECT_EQ(K::Norm(a.data(), Sz(0, 5)), T(0));
    EXPECT_EQ(K::Mean(a.data(), Sz(7, 0)), T(0));
}

TYPED_TEST(MatKit, MulOverwritesDAndReadsOnlyWidthOfA) {
    using T = TypeParam;
    using K = Kit<T>;
    std::mt19937 rng(2);
    const int32_t shapes[][3] = {{2, 3, 2}, {1, 5, 4}, {6, 1, 3}, {4, 7, 9}, {12, 12, 12}};  // hA, n, wB
    for (const auto& s : shapes) {
        const auto a = RandomMatrix<T>(rng, s[0], s[1]);
        const auto b = RandomMatrix<T>(rng, s[1], s[2]);
        // D starts at 777 everywhere: if Mul added into D instead of overwriting it, the exact
        // check below would fail.
        std::vector<T> d(static_cast<size_t>(s[0]) * s[2], T(777));
        // The size of B is not read: pass nonsense.
        K::Mul(a.data(), Sz(s[1], s[0]), b.data(), Sz(-3, 99), d.data(), Sz(s[2], s[0]));
        std::vector<T> ref(static_cast<size_t>(s[0]) * s[2]);  // Eigen's product in T
        // Eigen's product only guards against a wrong formula; the exact check pins the
        // accumulation order.
        eigen::matMul(a.data(), false, b.data(), false, s[0], s[1], s[2], ref.data());
        for (int32_t i = 0; i < s[0]; ++i)
            for (int32_t j = 0; j < s[2]; ++j) {
                T acc = 0;
                for (int32_t k = 0; k < s[1]; ++k) acc += a[i * s[1] + k] * b[k * s[2] + j];
                EXPECT_EQ(d[i * s[2] + j], acc);  // k accumulated in order
                EXPECT_NEAR(d[i * s[2] + j], ref[i * s[2] + j], K::kTol * 10);
            }
    }
}

TYPED_TEST(MatKit, Transpose) {
    using T = TypeParam;
    const std::vector<T> a = {1, 2, 3, 4, 5, 6};  // 2 rows, 3 columns
    std::vector<T> d(6);
    // Sz(3, 2) is the size of the source, 2 rows of 3. The rows [1 2 3] and [4 5 6] become
    // columns, giving 1 4 / 2 5 / 3 6.
    Kit<T>::Transpose(a.data(), d.data(), Sz(3, 2));
    EXPECT_EQ(d, (std::vector<T>{1, 4, 2, 5, 3, 6}));
    std::mt19937 rng(3);
    const auto r = RandomMatrix<T>(rng, 7, 4);
    std::vector<T> rt(28);
    Kit<T>::Transpose(r.data(), rt.data(), Sz(4, 7));
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 7; ++j) EXPECT_EQ(rt[i * 7 + j], r[j * 4 + i]);
}

TYPED_TEST(MatKit, DetAgainstEigen) {
    using T = TypeParam;
    using K = Kit<T>;
    std::mt19937 rng(4);
    for (int32_t n = 1; n <= 8; ++n) {
        for (int32_t rep = 0; rep < 5; ++rep) {
            const auto a = WellConditioned<T>(rng, n);
            // Work owns a buffer of the queried byte count, fetched afresh for each size n.
            Work w(K::DetSize(Sz(n, n)));
            const T det = K::Det(a.data(), Sz(n, n), w.get());
            const double ref = eigen::determinant(Dense::of(a, n, n).data(), n);
            // Compared as a ratio so the tolerance is relative, whatever the magnitude of the
            // determinant.
            EXPECT_NEAR(det / ref, 1.0, K::kTol * 50) << "n=" << n;
        }
    }
}

TYPED_TEST(MatKit, DetEdgeCases) {
    using T = TypeParam;
    using K = Kit<T>;
    // Takes the matrix by value, so each call works on its own copy and braced lists can be passed
    // directly.
    auto det = [](std::vector<T> a, int32_t n) {
        Work w(K::DetSize(Sz(n, n)));
        return K::Det(a.data(), Sz(n, n), w.get());
    };
    std::vector<T> id4(16, T(0));
    for (int i = 0; i < 4; ++i) id4[i * 5] = 1;
    EXPECT_EQ(det(id4, 4), T(1));  // exact: the product of the pivots
    // Expanding along the first row: 1(50 - 48) - 2(40 - 42) + 3(32 - 35) = 2 + 4 - 9 = -3.
    EXPECT_EQ(det({1, 2, 3, 4, 5, 6, 7, 8, 10}, 3), T(-3));
    // 2 * 3 - (-1) * 0 = 6.
    EXPECT_EQ(det({2, -1, 0, 3}, 2), T(6));
    EXPECT_EQ(det({-7}, 1), T(-7));
    std::vector<T> zeroCol = id4;
    // Clears column 2 of the identity, which makes the matrix singular.
    for (int i = 0; i < 4; ++i) zeroCol[i * 4 + 2] = 0;
    EXPECT_EQ(det(zeroCol, 4), T(0));
    // One row exchange: the sign flips.
    std::vector<T> perm = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(det(perm, 4), T(-1));
    // Large determinants stay the determinant (no saturation towards 1/EPS).
    std::vector<T> big(25, T(0));
    // Upper triangular with 1e4 five times on the diagonal, so the determinant is (1e4)^5 = 1e20.
    for (int i = 0; i < 5; ++i) big[i * 6] = T(1e4);
    // Row 0, column 4 lies above the diagonal and does not change the determinant.
    big[4] = T(3);
    EXPECT_EQ(det(big, 5), T(1e20));
    // Five negative pivots: (-1e4)^5 = -1e20.
    for (int i = 0; i < 5; ++i) big[i * 6] = T(-1e4);
    EXPECT_EQ(det(big, 5), T(-1e20));
    // Width 0.
    Work w0(K::DetSize(Sz(0, 0)));
    // The data pointer is valid but the size is empty; the result must be 0.
    EXPECT_EQ(K::Det(id4.data(), Sz(0, 0), w0.get()), T(0));
}

TYPED_TEST(MatKit, SolveAndInvAgainstEigen) {
    using T = TypeParam;
    using K = Kit<T>;
    std::mt19937 rng(5);
    // Each n runs one and three right-hand sides, then one inverse.
    for (int32_t n : {1, 2, 3, 4, 6, 9, 12}) {
        for (int32_t m : {1, 3}) {
            const auto a = WellConditioned<T>(rng, n);
            const auto b = RandomMatrix<T>(rng, n, m);
            // X starts at -9, so a successful call must write every element.
            std::vector<T> x(static_cast<size_t>(n) * m, T(-9));
            // B has n rows and m columns, so its size is Sz(m, n).
            Work w(K::SolveSize(Sz(n, n), Sz(m, n)));
            ASSERT_EQ(K::Solve(a.data(), Sz(n, n), b.data(), Sz(m, n), x.data(), w.get()), 1);
            Dense ref(n, m);
            eigen::solveFullPivLu(Dense::of(a, n, n).data(), n, Dense::of(b, n, m).data(), m, ref.data());
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < m; ++j) EXPECT_NEAR(x[i * m + j], ref(i, j), K::kTol * 10);
        }
        const auto a = WellConditioned<T>(rng, n);
        std::vector<T> inv(static_cast<size_t>(n) * n);
        Work w(K::InvSize(Sz(n, n)));
        ASSERT_EQ(K::Inv(a.data(), inv.data(), Sz(n, n), w.get()), 1);
        Dense ref(n, n);
        eigen::inverse(Dense::of(a, n, n).data(), n, ref.data());
        for (int32_t i = 0; i < n * n; ++i) EXPECT_NEAR(inv[i], ref.data()[i], K::kTol * 10);
    }
    // Powers of two invert exactly, so equality is used: 1/2 = 0.5 and 1/4 = 0.25.
    const std::vector<T> d = {2, 0, 0, 4};
    std::vector<T> inv(4);
    Work w(K::InvSize(Sz(2, 2)));
    EXPECT_EQ(K::Inv(d.data(), inv.data(), Sz(2, 2), w.get()), 1);
    EXPECT_EQ(inv, (std::vector<T>{0.5, 0, 0, 0.25}));
}

// A solution that is not finite (it overflows, or B holds a value that is not
// a number) and a matrix with an infinite element have no answer: 0, X
// untouched.
TYPED_TEST(MatKit, SolveWithoutAFiniteAnswerFails) {
    using T = TypeParam;
    using K = Kit<T>;
    // Machine epsilon for T, used to build a pivot just above it.
    const T eps = std::is_same<T, float>::value ? FLT_EPSILON : DBL_EPSILON;
    const T big = std::numeric_limits<T>::max(), nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    struct Case {
        std::vector<T> a, b;
    };
    // The pivot 2 eps is twice EPS, above the small-pivot limit the reference solver uses, so the
    // failure comes from the overflowing quotient.
    const Case cases[] = {{{2 * eps, 0, 0, 1}, {big, 1}},  // big / (2 eps) overflows
                          {{1, 0, 0, 1}, {nan, 1}},
                          {{1, 0, 0, 1}, {1, -inf}},
                          {{inf, 0, 0, 1}, {1, 1}}};
    for (const Case& c : cases) {
        // X is refilled with 7 for every case, so the untouched check applies per case.
        std::vector<T> x(2, T(7));
        Work w(K::SolveSize(Sz(2, 2), Sz(1, 2)));
        EXPECT_EQ(K::Solve(c.a.data(), Sz(2, 2), c.b.data(), Sz(1, 2), x.data(), w.get()), 0)
            << c.a[0] << " " << c.b[0];
        EXPECT_EQ(x, std::vector<T>(2, T(7)));
    }
    // Inverse of diag(inf, 1): no inverse.
    const std::vector<T> d = {inf, 0, 0, 1};
    std::vector<T> inv(4, T(7));
    Work w(K::InvSize(Sz(2, 2)));
    // An infinite element means no inverse: status 0, and the 7s remain.
    EXPECT_EQ(K::Inv(d.data(), inv.data(), Sz(2, 2), w.get()), 0);
    EXPECT_EQ(inv, std::vector<T>(4, T(7)));
}

// Reference forms written from the rules, to check pivot ties and operation
// order bit for bit on matrices of small integers (many equal candidates).
template <typename T>
int RefSolve(std::vector<T> a, std::vector<T> b, int n, int m, std::vector<T>& x) {
    // Gauss-Jordan elimination with full pivoting on copies of A and B; it returns 0 at the first
    // pivot whose magnitude is below EPS, and x is then never assigned.
    const T eps = std::is_same<T, float>::value ? FLT_EPSILON : DBL_EPSILON;
    // used[k] counts how often index k served as a pivot column; rows and columns already used are
    // skipped in the search.
    std::vector<int> used(n, 0);
    for (int s = 0; s < n; ++s) {
        // big starts at 0 and the test is >=, so on ties the last candidate in row-major scan
        // order wins. An all-zero remaining block still selects a position, which the EPS test
        // then rejects.
        T big = 0;
        int r = 0, c = 0;
        for (int i = 0; i < n; ++i)
            if (used[i] != 1)
                for (int j = 0; j < n; ++j)
                    if (used[j] == 0 && std::fabs(a[i * n + j]) >= big) {
                        big = std::fabs(a[i * n + j]);
                        r = i;
                        c = j;
                    }
        ++used[c];
        // Row r moves to row c so the pivot lands on the diagonal; B's rows move with it.
        if (r != c) {
            for (int k = 0; k < n; ++k) std::swap(a[r * n + k], a[c * n + k]);
            for (int k = 0; k < m; ++k) std::swap(b[r * m + k], b[c * m + k]);
        }
        const T p = a[c * n + c];
        if (std::fabs(p) < eps) return 0;
        // Storing 1 before the scaling leaves 1/p in the pivot position, and the elimination
        // leaves -d/p in column c of the other rows, so A turns into its inverse in place; only B
        // is returned.
        a[c * n + c] = 1;
        // The row is scaled by multiplying with the reciprocal, not by dividing. The two can
        // differ in the last bit, so the bit-for-bit comparison depends on this choice.
        const T inv = T(1) / p;
        for (int k = 0; k < n; ++k) a[c * n + k] *= inv;
        for (int k = 0; k < m; ++k) b[c * m + k] *= inv;
        // Every other row is cleared, above the pivot as well as below it.
        for (int l = 0; l < n; ++l) {
            if (l == c) continue;
            const T d = a[l * n + c];
            a[l * n + c] = 0;
            for (int k = 0; k < n; ++k) a[l * n + k] -= d * a[c * n + k];
            for (int k = 0; k < m; ++k) b[l * m + k] -= d * b[c * m + k];
        }
    }
    // B alone is the solution; nothing is undone after the row exchanges.
    x = b;
    return 1;
}

template <typename T>
T RefDet(std::vector<T> a, int n) {
    // Gaussian elimination with partial pivoting by rows, returning the signed product of the
    // pivots.
    const T eps = std::is_same<T, float>::value ? FLT_EPSILON : DBL_EPSILON;
    T sign = 1, prod = 1;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        // When even the best pivot is below EPS, the determinant is 0 outright.
        if (std::fabs(a[p * n + k]) < eps) return 0;
        if (p != k) {
            // Columns left of k are already eliminated and never read again, so the swap starts at
            // column k.
            for (int j = k; j < n; ++j) std::swap(a[p * n + j], a[k * n + j]);
            sign = -sign;
        }
        const T piv = a[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            // The factor is a[i][k] times the negated reciprocal of the pivot, and is then added;
            // the engine must round in this same order.
            const T f = a[i * n + k] * (T(-1) / piv);
            // Column k below the pivot is never zeroed, because it is not read again.
            for (int j = k + 1; j < n; ++j) a[i * n + j] += f * a[k * n + j];
        }
        // Pivots multiply in order: for diag(2, 3) prod goes 2, then 6.
        prod *= piv;
    }
    return sign * prod;
}

TYPED_TEST(MatKit, PivotTiesAndOrderBitForBit) {
    using T = TypeParam;
    using K = Kit<T>;
    std::mt19937 rng(8);
    // Entries in -2..2 make many candidates of equal magnitude, which exercises the tie rules.
    std::uniform_int_distribution<int> small(-2, 2);
    int solved = 0;
    for (int rep = 0; rep < 300; ++rep) {
        // Sizes cycle: rep = 7 gives n = 4 + 7 % 6 = 5 and m = 1 + 7 % 3 = 2.
        const int n = 4 + rep % 6, m = 1 + rep % 3;
        std::vector<T> a(n * n), b(n * m);
        for (auto& v : a) v = static_cast<T>(small(rng));
        // Thirds are not exact in binary, so any change in operation order shows up in the last
        // bits.
        for (auto& v : b) v = static_cast<T>(small(rng)) / T(3);
        std::vector<T> ref, x(n * m, T(-7));
        // RefSolve works on copies, so a and b stay intact for the engine call and the determinant
        // below.
        const int ok = RefSolve(a, b, n, m, ref);
        Work w(K::SolveSize(Sz(n, n), Sz(m, n)));
        // The engine's status must agree with the reference, including which matrices it rejects.
        ASSERT_EQ(K::Solve(a.data(), Sz(n, n), b.data(), Sz(m, n), x.data(), w.get()), ok) << rep;
        if (ok) {
            ++solved;
            for (int i = 0; i < n * m; ++i) ASSERT_EQ(x[i], ref[i]) << rep << " " << i;
        }
        Work wd(K::DetSize(Sz(n, n)));
        EXPECT_EQ(K::Det(a.data(), Sz(n, n), wd.get()), RefDet(a, n)) << rep;
    }
    // Fails a run where nearly every matrix is rejected and the bit comparison would check little.
    EXPECT_GT(solved, 100);
}

TYPED_TEST(MatKit, SingularSolveLeavesXUntouched) {
    using T = TypeParam;
    using K = Kit<T>;
    const std::vector<std::vector<T>> singular = {
        {1, 2, 3, 2, 4, 6, 0, 1, 1},         // dependent rows
        {0, 0, 0, 0, 0, 0, 0, 0, 0},         // zero
        {1, 0, 0, 0, 1, 0, 0, 0, T(NAN)},    // not a number
        {1, 0, 0, 0, 1, 0, 0, 0, T(1e-30)},  // a pivot below EPS
    };
    // For each matrix, both Solve and Inv must report 0 and leave their outputs at 42.
    for (const auto& a : singular) {
        const std::vector<T> b = {1, 2, 3};
        std::vector<T> x(3, T(42));
        Work w(K::SolveSize(Sz(3, 3), Sz(1, 3)));
        EXPECT_EQ(K::Solve(a.data(), Sz(3, 3), b.data(), Sz(1, 3), x.data(), w.get()), 0);
        EXPECT_EQ(x, std::vector<T>(3, T(42)));
        std::vector<T> inv(9, T(42));
        Work wi(K::InvSize(Sz(3, 3)));
        EXPECT_EQ(K::Inv(a.data(), inv.data(), Sz(3, 3), wi.get()), 0);
        EXPECT_EQ(inv, std::vector<T>(9, T(42)));
        Work wd(K::DetSize(Sz(3, 3)));
        // The determinant is skipped for the matrix with a NaN; the others must come out within
        // 1e-5 of 0.
        if (!std::isnan(a[8])) {
            EXPECT_NEAR(K::Det(a.data(), Sz(3, 3), wd.get()), 0.0, 1e-5);
        }
    }
}

TYPED_TEST(MatKit, BufferSizes) {
    using T = TypeParam;
    using K = Kit<T>;
    const uint64_t e = sizeof(T);
    // Rounds a byte count up to a multiple of 128, e.g. 100 -> 128 and 200 -> 256.
    auto r = [](uint64_t x) { return (x + 127) / 128 * 128; };
    // Float: 25 * 4 = 100 bytes -> 128. Double: 200 -> 256.
    EXPECT_EQ(K::DetSize(Sz(5, 5)), r(25 * e));
    // For double: r(392) = 512, r(168) = 256 and 3 * r(28) = 384, for a total of 1152.
    EXPECT_EQ(K::SolveSize(Sz(7, 7), Sz(3, 7)), r(49 * e) + r(21 * e) + 3 * r(28));
    // Three n x n blocks of T plus three blocks of 160 bytes, each rounded to 128 (160 -> 256).
    EXPECT_EQ(K::InvSize(Sz(40, 40)), r(1600 * e) + r(1600 * e) + r(1600 * e) + 3 * r(160));
}

// ---------------------------------------------------------------------------
// 3x3 eigen-decomposition

// R diag(values) Rᵀ for the rotation R of a random unit quaternion (Eigen's
// Random(), std::rand).
Dense RandomSymmetric(std::mt19937& rng, const Dense& values) {
    // Four values drawn through eigen::random are normalized to a unit quaternion.
    Dense xyzw(4, 1);
    eigen::random(4, 1, xyzw.data());
    xyzw = xyzw.normalized();
    // Reorders the x, y, z, w draw so that w comes first for quaternionRotation.
    const double q[4] = {xyzw[3], xyzw[0], xyzw[1], xyzw[2]};
    (void)rng;
    Dense r(3, 3), diag(3, 3);
    eigen::quaternionRotation(q, r.data());
    for (int k = 0; k < 3; ++k) diag(k, k) = values[k];
    // R diag Rᵀ is symmetric, and its eigenvalues equal values whatever the rotation.
    return r * diag * r.t();
}

TEST(MathEigen33, AgainstSelfAdjointSolver) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> d(-5.0, 5.0);
    // Seeds std::rand, which RandomSymmetric draws from.
    std::srand(6);
    for (int rep = 0; rep < 300; ++rep) {
        const double l2 = d(rng), l1 = d(rng), l0 = d(rng);  // the order the fixtures were made in
        Dense lam = Dense::vec({l0, l1, l2});
        if (rep % 3 == 1) lam[1] = lam[0] + 1e-7;  // close values
        if (rep % 3 == 2) lam[2] = lam[0];         // repeated value
        const Dense a = RandomSymmetric(rng, lam);
        double values[3];
        double vectors[9];
        // Values come back in ascending order; vectors hold eigenvector k in column k of a
        // row-major 3 x 3.
        _QXB3D_MATH_ComputeEigenValsVecs33_64f(a.data(), values, vectors);
        double esValues[3];
        eigen::symmetricEigen(a.data(), 3, esValues, nullptr);
        EXPECT_LE(values[0], values[1]);
        EXPECT_LE(values[1], values[2]);
        // |det| below DBL_EPSILON takes the singular path, whose zero is first.
        if (std::fabs(eigen::determinant(a.data(), 3)) < 1e-12) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(values[k], esValues[k], 1e-6) << rep;
        // Eigenvectors are checked only when all three values are at least 0.1 apart, since close
        // or repeated values leave them ill-determined.
        const bool distinct = rep % 3 == 0 && std::fabs(lam[0] - lam[1]) > 0.1 && std::fabs(lam[1] - lam[2]) > 0.1 &&
                              std::fabs(lam[0] - lam[2]) > 0.1;
        if (!distinct) continue;
        for (int k = 0; k < 3; ++k) {
            // Column k of the row-major array: elements k, 3 + k and 6 + k.
            const Dense v = Dense::vec({vectors[k], vectors[3 + k], vectors[6 + k]});
            EXPECT_NEAR(v.norm(), 1.0, 1e-12);
            // Residual of A v = λ v.
            EXPECT_LT((a * v - values[k] * v).norm(), 1e-9);
        }
    }
}

TEST(MathEigen33, SpecifiedCases) {
    struct Case {
        double diag[3];
        double values[3];
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}}, {{3, 1, 2}, {1, 2, 3}},
        {{0, 1, 2}, {0, 1, 2}}, {{0, -1, 2}, {0, -1, 2}},  // zero first, the rest from the quadratic
        {{1, 1, 1}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        // Diagonal matrices, whose eigenvalues are the diagonal entries.
        const double a[9] = {c.diag[0], 0, 0, 0, c.diag[1], 0, 0, 0, c.diag[2]};
        double v[3];
        _QXB3D_MATH_ComputeEigenValues33_64f(a, v);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.values[k], 1e-14);
    }
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double vec[3] = {9, 9, 9};
    // For the identity with λ = 1, A - λI is zero, and the expected result is the zero vector in
    // place of the 9s.
    _QXB3D_MATH_ComputeEigenVec33_64f(id, vec, 1.0);
    EXPECT_EQ(vec[0], 0.0);
    EXPECT_EQ(vec[1], 0.0);
    EXPECT_EQ(vec[2], 0.0);
    const double d123[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
    _QXB3D_MATH_ComputeEigenVec33_64f(d123, vec, 3.0);
    EXPECT_EQ(vec[0], 0.0);
    EXPECT_EQ(vec[1], 0.0);
    // Compared exactly, so the engine must produce this rounded quotient, slightly below 1, rather
    // than 1.
    EXPECT_EQ(vec[2], 2.0 / (2.0 + DBL_EPSILON));
}

TEST(MathVec, NormDotCrossNormalize) {
    const double a[3] = {1, 2, 2};
    const double b[3] = {-2, 0.5, 3};
    // |(1, 2, 2)| = sqrt(1 + 4 + 4) = 3, which is exact.
    EXPECT_EQ(_QXB3D_MATH_VEC_Norm_64f(a, 3), 3.0);
    EXPECT_EQ(_QXB3D_MATH_VEC_Norm_64f(a, 0), 0.0);
    // 1 * -2 + 2 * 0.5 + 2 * 3 = 5; with length 0 the dot product is 0.
    EXPECT_EQ(_QXB3D_MATH_VEC_Dot_64f(a, b, 3), -2 + 1 + 6.0);
    EXPECT_EQ(_QXB3D_MATH_VEC_Dot_64f(a, b, 0), 0.0);
    double c[3];
    _QXB3D_MATH_VEC_Cross3_64f(a, b, c);
    const Dense ref = cross(Dense::vec({1, 2, 2}), Dense::vec({-2, 0.5, 3}));
    // Exact equality with the reference cross product.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c[k], ref[k]);
    double v[3] = {1, 2, 2};
    _QXB3D_MATH_VEC_Normalize_64f(v, 3);
    // The normalized vector is (1, 2, 2) / 3.
    EXPECT_NEAR(v[1], 2.0 / 3.0, 1e-15);
    double z[3] = {0, 0, 0};
    // A zero vector stays zero instead of being divided by a zero norm.
    _QXB3D_MATH_VEC_Normalize_64f(z, 3);
    EXPECT_EQ(z[0], 0.0);
    EXPECT_EQ(z[2], 0.0);
}

TEST(MathVec, RodriguesAgainstAngleAxis) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-3.0, 3.0);
    for (int rep = 0; rep < 50; ++rep) {
        const double z = d(rng), y = d(rng), x = d(rng);  // the order the fixtures were made in
        // Random axis, normalized before use, with an angle in [-3, 3].
        const Dense axis = Dense::vec({x, y, z}).normalized();
        const double theta = d(rng);
        double r[9], ref[9];
        _QXB3D_MATH_VEC_Rodrigues3_64f(axis.data(), r, theta);
        eigen::angleAxisRotation(theta, axis.data(), ref);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[k], ref[k], 1e-14);
    }
    const double z[3] = {0, 0, 1};
    double r[9];
    _QXB3D_MATH_VEC_Rodrigues3_64f(z, r, 0.0);
    // At angle 0 the result is exactly the identity: k % 4 == 0 selects indices 0, 4 and 8, the
    // diagonal of a row-major 3 x 3.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(r[k], k % 4 == 0 ? 1.0 : 0.0);
    // A quarter turn about z maps (1, 0, 0) to (0, 1, 0).
    _QXB3D_MATH_VEC_Rodrigues3_64f(z, r, M_PI / 2);
    EXPECT_NEAR(r[0], 0.0, 1e-15);  // column 0 = image of (1, 0, 0)
    EXPECT_NEAR(r[3], 1.0, 1e-15);
    EXPECT_NEAR(r[6], 0.0, 1e-15);
}

}  // namespace
