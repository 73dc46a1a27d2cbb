// Householder kernels and bidiagonalisation: exact cases, reflector
// properties against explicit matrices, and Q B V^T = A with orthogonal
// factors, singular values compared with Eigen's SVD (qx_oracle_eigen.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "qx_oracle_eigen.h"
#include "qxbm_householder.h"
#include "qxbm_matrix.h"

namespace {

// sz takes width first, then height, so sz(cols, rows) and sz(n, m) below both describe an m-row,
// n-column matrix.
QXBI_SIZE sz(int32_t w, int32_t h) { return QXBI_SIZE{w, h}; }

using Mat = std::vector<double>;  // row-major

// I - tau u u^T, n x n.
Mat reflector(const Mat& uvec, double tau) {
    const int n = static_cast<int>(uvec.size());
    Mat h(static_cast<size_t>(n * n));
    // Each entry is delta_ij - tau u_i u_j. For u = (1, 0.5) and tau = 1.6 the rows are (-0.6,
    // -0.8) and (-0.8, 0.6), which map (3, 4) to (-5, 0).
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            h[static_cast<size_t>(i * n + j)] =
                (i == j ? 1.0 : 0.0) - tau * uvec[static_cast<size_t>(i)] * uvec[static_cast<size_t>(j)];
    return h;
}

// op(a) * op(b) with op(a) m x k and op(b) k x n.
Mat mul(const Mat& a, bool ta, const Mat& b, bool tb, int m, int k, int n) {
    Mat c(static_cast<size_t>(m * n));
    // The product comes from the Eigen oracle, so the kernels are never checked against
    // themselves. m, k and n are the shapes after the transposes ta and tb.
    qxtest::eigen::matMul(a.data(), ta, b.data(), tb, m, k, n, c.data());
    return c;
}

// max |a - b| over the elements, with b the identity when b is empty.
double maxAbsDiff(const Mat& a, const Mat& b, int n = 0) {
    double r = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // With an empty b, element i is compared with entry (i / n, i % n) of the n x n identity.
        // Such callers must pass n > 0, because n is the divisor.
        const double ref = b.empty() ? (i / static_cast<size_t>(n) == i % static_cast<size_t>(n) ? 1.0 : 0.0) : b[i];
        r = std::max(r, std::abs(a[i] - ref));
    }
    return r;
}

// Type dispatch to the exported kernels.
template <typename T>
struct K;
// Each specialisation binds one element type's kernels, so a typed test calls K<T>::Transform and
// the rest without naming the type. kTol is the base tolerance that the tests scale.
template <>
struct K<float> {
    static constexpr auto Transform = QXBM_HouseholderTransform_32f;
    static constexpr auto HM = QXBM_HouseholderHM_32f;
    static constexpr auto MH = QXBM_HouseholderMH_32f;
    static constexpr auto Decomp = QXBM_BidiagDecomp_32f;
    static constexpr auto Unpack = QXBM_BidiagUnpack2_32f;
    static constexpr double kTol = 2e-5;
};
template <>
struct K<double> {
    static constexpr auto Transform = QXBM_HouseholderTransform_64f;
    static constexpr auto HM = QXBM_HouseholderHM_64f;
    static constexpr auto MH = QXBM_HouseholderMH_64f;
    static constexpr auto Decomp = QXBM_BidiagDecomp_64f;
    static constexpr auto Unpack = QXBM_BidiagUnpack2_64f;
    static constexpr double kTol = 1e-8;
};

template <typename T>
class Householder : public ::testing::Test {};
using FloatTypes = ::testing::Types<float, double>;
// Every TYPED_TEST below runs once for float and once for double.
TYPED_TEST_SUITE(Householder, FloatTypes);

// ---------------------------------------------------------------------------
// Norm, scaling, identity, scale factors

TEST(HouseholderKernels, GuardedNorm) {
    const double v34[2] = {3, 4};
    // The arguments are (data, stride, count). The norm is taken with 1e-10 added under the root,
    // so (3, 4) gives sqrt(25 + 1e-10), not exactly 5.
    EXPECT_DOUBLE_EQ(QXBM_Nrm2_64f(v34, 1, 2), std::sqrt(25 + 1e-10));
    const double zeros[2] = {0, 0};
    // An all-zero vector yields sqrt(1e-10) = 1e-5, so the guarded norm is never zero.
    EXPECT_DOUBLE_EQ(QXBM_Nrm2_64f(zeros, 1, 2), 1e-5);
    const double single = -3;
    // A single element returns its magnitude exactly, without the guard term.
    EXPECT_EQ(QXBM_Nrm2_64f(&single, 1, 1), 3.0);
    // A zero stride or a zero count returns 0.
    EXPECT_EQ(QXBM_Nrm2_64f(v34, 0, 2), 0.0);
    EXPECT_EQ(QXBM_Nrm2_64f(v34, 1, 0), 0.0);
    // Stride 2 picks 3 and 4 out of {3, 99, 4}; tiny elements are not counted.
    const float strided[5] = {3, 99, 4, 99, 5e-8f};
    EXPECT_NEAR(QXBM_Nrm2_32f(strided, 2, 3), 5.0f, 1e-6f);
    // Scaling keeps huge and tiny magnitudes finite.
    const float big[2] = {3e30f, 4e30f};
    // The ratio to 5e30 is compared, because an absolute tolerance means nothing at this
    // magnitude.
    EXPECT_NEAR(QXBM_Nrm2_32f(big, 1, 2) / 5e30f, 1.0f, 1e-6f);
}

TEST(HouseholderKernels, ScaleIdentityAndFactors) {
    float x[6] = {1, 2, 3, 4, 5, 6};
    // Stride 2 and count 3 scale indices 0, 2 and 4 only, giving 10, 30 and 50; the odd indices
    // keep their values.
    QXBM_Dscal_32f(x, 2, 3, 10.0f);
    const float sx[6] = {10, 2, 30, 4, 50, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(x[k], sx[k]);
    // A count of 0 writes nothing, even with a factor of 0.
    QXBM_Dscal_32f(x, 1, 0, 0.0f);
    EXPECT_EQ(x[0], 10.0f);

    double I[9];
    std::fill(std::begin(I), std::end(I), 7.0);
    // The 7.0 fill shows that the off-diagonal zeros are written too. For n = 3 the diagonal sits
    // at flat indices 0, 4 and 8, where k % 4 == 0.
    QXBM_MatrixSetIdentity_64f(I, 3);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(I[k], k % 4 == 0 ? 1.0 : 0.0);
    float keep = 5;
    // Order 0 leaves memory untouched.
    QXBM_MatrixSetIdentity_32f(&keep, 0);
    EXPECT_EQ(keep, 5.0f);

    const float m[4] = {1, -4, 0, 0};
    float f[2] = {-1, -1};
    // There is one factor per row, 1 / max|row|, with rows of step 2. Row {1, -4} gives 0.25. Row
    // {0, 0} has no scale, so the call fails and f[1] keeps -1.
    EXPECT_EQ(QXBM_Scale_32f(m, 2, f, sz(2, 2)), QXB_STS_ERR);
    EXPECT_EQ(f[0], 0.25f);
    EXPECT_EQ(f[1], -1.0f);
    // Zero rows succeed with nothing to do, while a zero width is an error.
    EXPECT_EQ(QXBM_Scale_32f(m, 2, f, sz(2, 0)), 0u);
    EXPECT_EQ(QXBM_Scale_32f(m, 2, f, sz(0, 2)), QXB_STS_ERR);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double d[6] = {nan, -2, 1, 0.5, nan, 8};
    double g[2] = {};
    // NaNs are skipped when the row maximum is found: {nan, -2, 1} gives 1/2 and {0.5, nan, 8}
    // gives 1/8.
    EXPECT_EQ(QXBM_Scale_64f(d, 3, g, sz(3, 2)), 0u);
    EXPECT_EQ(g[0], 0.5);
    EXPECT_EQ(g[1], 0.125);

    // A row whose largest magnitude is so small that its reciprocal
    // overflows cannot be scaled: failure, like an all-zero row.
    const float tiny[4] = {2, 1, 1e-39f, -1e-40f};
    float t[2] = {-1, -1};
    // Row 0 still gets 0.5 before row 1 fails. Its 1/1e-39 = 1e39 exceeds the float maximum of
    // about 3.4e38.
    EXPECT_EQ(QXBM_Scale_32f(tiny, 2, t, sz(2, 2)), QXB_STS_ERR);
    EXPECT_EQ(t[0], 0.5f);
    EXPECT_EQ(t[1], -1.0f);
    const double dtiny[2] = {1e-310, 0};
    double dt[1] = {-1};
    // 1/1e-310 exceeds the double maximum of about 1.8e308, so the single factor is left at -1.
    EXPECT_EQ(QXBM_Scale_64f(dtiny, 2, dt, sz(2, 1)), QXB_STS_ERR);
    EXPECT_EQ(dt[0], -1.0);
}

// ---------------------------------------------------------------------------
// Reflectors

TEST(HouseholderKernels, TransformExactCases) {
    double a[2] = {3, 4};
    // The call returns tau, puts beta in x[0] and the tail of u in x[1..]. The results match beta
    // = -sign(alpha)·||x|| = -5, u = (1, 4/(3+5)) = (1, 0.5) and tau = (beta - alpha)/beta = 1.6.
    EXPECT_DOUBLE_EQ(QXBM_HouseholderTransform_64f(a, 1, 2), 1.6);
    EXPECT_DOUBLE_EQ(a[0], -5);
    EXPECT_DOUBLE_EQ(a[1], 0.5);
    double b[2] = {-3, 4};
    // A negative alpha flips beta to 5, so u1 = 4/(-3-5) = -0.5 and tau = (5+3)/5 = 1.6.
    EXPECT_DOUBLE_EQ(QXBM_HouseholderTransform_64f(b, 1, 2), 1.6);
    EXPECT_DOUBLE_EQ(b[0], 5);
    EXPECT_DOUBLE_EQ(b[1], -0.5);
    double c[2] = {2, 0};
    // A zero tail returns tau 0 and leaves x as it was, so H is the identity.
    EXPECT_EQ(QXBM_HouseholderTransform_64f(c, 1, 2), 0.0);
    EXPECT_EQ(c[0], 2.0);
    EXPECT_EQ(c[1], 0.0);
    // A zero tail of several elements gives the identity too (its guarded
    // norm is 1e-5, which used to yield a singular reflector).
    for (double alpha : {0.0, 3.0, 1e-6}) {
        // The 5e-8 entry counts as zero. tau is 0, and the entry is not overwritten with a
        // reflector component.
        double z[4] = {alpha, 0, 5e-8, 0};
        EXPECT_EQ(QXBM_HouseholderTransform_64f(z, 1, 4), 0.0) << alpha;
        EXPECT_EQ(z[0], alpha);
        EXPECT_EQ(z[2], 5e-8);
    }
    float one = 7;
    // One element has no tail to annihilate, so tau is 0 and the value stays.
    EXPECT_EQ(QXBM_HouseholderTransform_32f(&one, 1, 1), 0.0f);
    EXPECT_EQ(one, 7.0f);
}

TYPED_TEST(Householder, ReflectorAnnihilatesTail) {
    using T = TypeParam;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int n : {2, 3, 7, 12}) {
        const int inc = 3;
        // x is strided by 3, and the gaps are filled with 99 so that any write outside the stride
        // shows up.
        std::vector<T> x(static_cast<size_t>(n * inc), T(99));
        Mat orig(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            orig[static_cast<size_t>(i)] = static_cast<T>(u(rng));
            x[static_cast<size_t>(i * inc)] = static_cast<T>(orig[static_cast<size_t>(i)]);
        }
        // After the call x[0] holds beta and x[i*inc] holds u_i for i >= 1. u_0 = 1 is implicit,
        // which is why uvec[0] is set by hand.
        const T tau = K<T>::Transform(x.data(), inc, n);
        Mat uvec(static_cast<size_t>(n));
        uvec[0] = 1;
        for (int i = 1; i < n; ++i) uvec[static_cast<size_t>(i)] = x[static_cast<size_t>(i * inc)];
        // H is rebuilt in double from the stored u and tau. Applied to the original vector, it
        // must give (beta, 0, ..., 0).
        const Mat H = reflector(uvec, double(tau));
        const Mat hx = mul(H, false, orig, false, n, n, 1);
        double scale = 0;
        for (double v : orig) scale += v * v;
        scale = std::sqrt(scale);
        // The tolerances grow with ||orig||, so longer or larger vectors may carry proportionally
        // more rounding.
        EXPECT_NEAR(hx[0], double(x[0]), K<T>::kTol * 10 * scale);
        for (int i = 1; i < n; ++i) EXPECT_NEAR(hx[static_cast<size_t>(i)], 0.0, K<T>::kTol * 10 * scale);
        // A reflection keeps length, so |beta| must equal ||orig||.
        EXPECT_NEAR(std::abs(double(x[0])), scale, K<T>::kTol * 10 * scale);
        // H is orthogonal (Frobenius norm of H^T H - I).
        const Mat hth = mul(H, true, H, false, n, n, n);
        double fro = 0;
        for (int i = 0; i < n * n; ++i) {
            const double dv = hth[static_cast<size_t>(i)] - (i / n == i % n ? 1.0 : 0.0);
            fro += dv * dv;
        }
        EXPECT_LT(std::sqrt(fro), K<T>::kTol * 10);
        // The gap entries must still be 99.
        for (int i = 0; i < n; ++i)
            for (int k = 1; k < inc; ++k) EXPECT_EQ(x[static_cast<size_t>(i * inc + k)], T(99));
    }
}

TYPED_TEST(Householder, ApplyFromLeftAndRight) {
    using T = TypeParam;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1, 1);
    // The row step of 6 exceeds the 4 columns, so columns 4 and 5 are padding that neither kernel
    // may write.
    const int rows = 5, cols = 4, step = 6;
    std::vector<T> M(static_cast<size_t>(rows * step));
    for (auto& v : M) v = static_cast<T>(u(rng));
    Mat ref(static_cast<size_t>(rows * cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) ref[static_cast<size_t>(i * cols + j)] = M[static_cast<size_t>(i * step + j)];

    // Left: u has the height of M, given with stride 2 (element 0 not read).
    std::vector<T> v(static_cast<size_t>(2 * rows), T(0));
    // A NaN in element 0 would spread through the result if the kernel read it instead of the
    // implicit leading 1.
    v[0] = std::numeric_limits<T>::quiet_NaN();
    Mat uv(static_cast<size_t>(rows));
    uv[0] = 1;
    for (int i = 1; i < rows; ++i) {
        v[static_cast<size_t>(2 * i)] = static_cast<T>(u(rng));
        uv[static_cast<size_t>(i)] = v[static_cast<size_t>(2 * i)];
    }
    // A fixed tau, not one from Transform, tests HM and MH as the plain formula H = I - tau u u^T.
    const T tau = T(0.7);
    std::vector<T> L = M;
    // HM replaces the block with H·M, where H has the order of the row count.
    K<T>::HM(v.data(), 2, L.data(), step, sz(cols, rows), tau);
    const Mat HL = mul(reflector(uv, double(tau)), false, ref, false, rows, rows, cols);

    // Right: u has the width of M.
    std::vector<T> w(static_cast<size_t>(cols));
    w[0] = std::numeric_limits<T>::quiet_NaN();
    Mat uw(static_cast<size_t>(cols));
    uw[0] = 1;
    for (int j = 1; j < cols; ++j) uw[static_cast<size_t>(j)] = w[static_cast<size_t>(j)] = static_cast<T>(u(rng));
    std::vector<T> Rm = M;
    // MH replaces the block with M·H, where H has the order of the column count.
    K<T>::MH(w.data(), 1, Rm.data(), step, sz(cols, rows), tau);
    const Mat MR = mul(ref, false, reflector(uw, double(tau)), false, rows, cols, cols);

    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < step; ++j) {
            const size_t at = static_cast<size_t>(i * step + j);
            if (j >= cols) {  // outside the block: untouched
                EXPECT_EQ(L[at], M[at]);
                EXPECT_EQ(Rm[at], M[at]);
                continue;
            }
            // Entries lie in [-1, 1], so an absolute kTol suffices.
            EXPECT_NEAR(L[at], HL[static_cast<size_t>(i * cols + j)], K<T>::kTol);
            EXPECT_NEAR(Rm[at], MR[static_cast<size_t>(i * cols + j)], K<T>::kTol);
        }
    }

    // A tau inside (-1e-7, 1e-7) stands for the identity.
    std::vector<T> same = M;
    // Both calls are expected to leave every bit of the matrix unchanged, hence the exact
    // comparison.
    K<T>::HM(v.data(), 2, same.data(), step, sz(cols, rows), T(5e-8));
    K<T>::MH(w.data(), 1, same.data(), step, sz(cols, rows), T(-5e-8));
    EXPECT_EQ(same, M);
}

// ---------------------------------------------------------------------------
// Bidiagonalisation

template <typename T>
void checkBidiag(int m, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<T> a(static_cast<size_t>(m * n));
    for (auto& v : a) v = static_cast<T>(u(rng));
    // A double copy of the input is kept, because the decomposition overwrites a.
    const Mat A(a.begin(), a.end());

    // Exactly sized arrays: n (d, tauQ), n - 1 (e, tauP), n x n (V).
    std::vector<T> d(static_cast<size_t>(n)), e(static_cast<size_t>(n - 1));
    std::vector<T> V(static_cast<size_t>(n * n));
    // Decomp fills a with the reflectors, d with tauQ and e with tauP. Unpack must follow with the
    // same arrays: it turns a into the m x n Q, d and e into B's diagonal and superdiagonal, and
    // fills the n x n V.
    K<T>::Decomp(a.data(), sz(n, m), d.data(), e.data());
    K<T>::Unpack(a.data(), sz(n, m), d.data(), e.data(), V.data());

    const Mat Q(a.begin(), a.end()), Vm(V.begin(), V.end());
    Mat B(static_cast<size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) {
        B[static_cast<size_t>(i * n + i)] = d[static_cast<size_t>(i)];
        if (i + 1 < n) B[static_cast<size_t>(i * n + i + 1)] = e[static_cast<size_t>(i)];
    }
    // The float tolerance grows with the larger dimension: 30 x 7 gives 2e-5 · 30 = 6e-4, while
    // double stays at 1e-8.
    const double tol = K<T>::kTol * (sizeof(T) == 4 ? std::max(m, n) : 1);
    // Q^T Q must be the n x n identity, since Q has orthonormal columns, not a square shape.
    EXPECT_LT(maxAbsDiff(mul(Q, true, Q, false, n, m, n), {}, n), tol) << m << "x" << n;
    EXPECT_LT(maxAbsDiff(mul(Vm, true, Vm, false, n, n, n), {}, n), tol) << m << "x" << n;
    // Q·B·V^T must reproduce A element by element.
    EXPECT_LT(maxAbsDiff(mul(mul(Q, false, B, false, m, n, n), false, Vm, true, m, n, n), A), tol) << m << "x" << n;

    // B carries the singular values of A.
    Mat sb(static_cast<size_t>(n)), sa(static_cast<size_t>(n));
    qxtest::eigen::singularValues(B.data(), n, n, sb.data());
    qxtest::eigen::singularValues(A.data(), m, n, sa.data());
    // The values are paired index by index, so both oracle calls return them in the same order.
    // The tolerance grows with each singular value.
    for (size_t i = 0; i < sa.size(); ++i) EXPECT_NEAR(sb[i], sa[i], tol * (1 + sa[i])) << m << "x" << n;
}

TYPED_TEST(Householder, BidiagReconstructsAndIsOrthogonal) {
    // Every shape has m >= n and includes the edge cases n = 1 and 1 x 1.
    const int shapes[][2] = {{6, 4}, {5, 5}, {9, 3}, {12, 12}, {4, 1}, {1, 1}, {2, 2}, {30, 7}};
    uint32_t seed = 1;
    for (const auto& [m, n] : shapes) checkBidiag<TypeParam>(m, n, seed++);
}

// A zero column and a rank-one matrix take the tau = 0 paths.
TEST(HouseholderKernels, BidiagDegenerateInputs) {
    const int m = 4, n = 3;
    const double rows[][m * n] = {
        {1, 0, 2, 3, 0, 4, 5, 0, 6, 7, 0, 8},
        {1, 2, 3, 2, 4, 6, 3, 6, 9, 4, 8, 12},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // The cases are a zero middle column, a rank-one matrix whose rows are multiples of (1, 2, 3),
    // and the zero matrix.
    for (const auto& r : rows) {
        double a[m * n];
        std::copy(std::begin(r), std::end(r), a);
        double d[n], e[n - 1], V[n * n];
        QXBM_BidiagDecomp_64f(a, sz(n, m), d, e);
        QXBM_BidiagUnpack2_64f(a, sz(n, m), d, e, V);
        const Mat A(std::begin(r), std::end(r)), Q(std::begin(a), std::end(a)), Vm(std::begin(V), std::end(V));
        Mat B(n * n, 0.0);
        for (int i = 0; i < n; ++i) {
            B[static_cast<size_t>(i * n + i)] = d[i];
            if (i + 1 < n) B[static_cast<size_t>(i * n + i + 1)] = e[i];
        }
        // Only Q's orthogonality and the reconstruction are checked here.
        EXPECT_LT(maxAbsDiff(mul(Q, true, Q, false, n, m, n), {}, n), 1e-8);
        EXPECT_LT(maxAbsDiff(mul(mul(Q, false, B, false, m, n, n), false, Vm, true, m, n, n), A), 1e-8);
    }
}

// Shapes with fewer rows than columns are outside the contract; the kernels
// leave the data alone instead of writing past the matrix.
TEST(HouseholderKernels, BidiagRefusesWideShapes) {
    // sz(4, 2) is 4 wide and 2 high, so m < n.
    std::vector<double> a = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 4, exactly sized
    const std::vector<double> before = a;
    // The -1 fill marks every slot, so any write by either kernel would show.
    std::vector<double> tq(4, -1), tp(3, -1), V(16, -1);
    QXBM_BidiagDecomp_64f(a.data(), sz(4, 2), tq.data(), tp.data());
    QXBM_BidiagUnpack2_64f(a.data(), sz(4, 2), tq.data(), tp.data(), V.data());
    EXPECT_EQ(a, before);
    EXPECT_EQ(tq, std::vector<double>(4, -1));
    EXPECT_EQ(V, std::vector<double>(16, -1));
}

TEST(HouseholderKernels, InterchangeMatchesSwap) {
    float a[6] = {1, 2, 3, 4, 5, 6};
    // The arguments are (data, step, size, i, j). Swapping rows 0 and 1 gives {4, 5, 6, 1, 2, 3},
    // and then swapping columns 0 and 2 gives {6, 5, 4, 3, 2, 1}.
    QXBM_Interchange_Row_32f(a, 3, sz(3, 2), 0, 1);
    QXBM_Interchange_Col_32f(a, 3, sz(3, 2), 0, 2);
    const float expect[6] = {6, 5, 4, 3, 2, 1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a[k], expect[k]);
    double b[4] = {1, 2, 3, 4};
    QXBM_Interchange_Row_64f(b, 2, sz(2, 2), 0, 1);
    QXBM_Interchange_Col_64f(b, 2, sz(2, 2), 0, 1);
    // Both swaps on the 2 x 2 matrix move 4 into position 0.
    EXPECT_EQ(b[0], 4.0);
}

}  // namespace
