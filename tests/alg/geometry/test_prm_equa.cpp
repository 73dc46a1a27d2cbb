// Least squares (Householder and SVD forms, inhomogeneous and homogeneous)
// and polynomial roots, against Eigen and exact cases, with buffers of
// exactly the reported size at odd addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <complex>
#include <vector>

#include "prm_equa.h"
#include "prcv_fundam_internal.h"
#include "prm_test_util.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"

using qxtest::Dense;
using qxtest::ExactBuffer;
using qxtest::randomMatrix;

namespace {

namespace eigen = qxtest::eigen;

// The smallest right singular vector of the m x n matrix a, by Eigen.
Dense nullVector(const std::vector<double>& a, int m, int n) {
    Dense v(n, 1);
    eigen::smallestRightSingularVector(a.data(), m, n, v.data());
    return v;
}

// x (n) minimising |a x - b| with the least norm, by Eigen's complete
// orthogonal decomposition.
Dense minimumNormSolution(const std::vector<double>& a, const std::vector<double>& b, int m, int n) {
    Dense x(n, 1);
    eigen::solveCompleteOrthogonal(a.data(), m, n, b.data(), x.data());
    return x;
}

double distanceUpToSign(const Dense& a, const Dense& b) { return std::min((a - b).maxAbs(), (a + b).maxAbs()); }

// The 2n x 9 DLT system of a homography between random points.
std::vector<double> dltSystem(int n, std::mt19937& rng, double noise) {
    const Dense h(3, 3, {1.1, 0.05, 3, -0.02, 0.95, -2, 1e-3, 2e-3, 1});
    std::uniform_real_distribution<double> u(-100, 100), e(-noise, noise);
    std::vector<double> a;
    for (int i = 0; i < n; ++i) {
        const double py = u(rng), px = u(rng);  // y drawn first, as the fixtures were made
        const Dense p = Dense::vec({px, py, 1});
        const Dense q = h * p;
        const double x = q[0] / q[2] + e(rng), y = q[1] / q[2] + e(rng);
        const double r1[9] = {p[0], p[1], 1, 0, 0, 0, -x * p[0], -x * p[1], -x};
        const double r2[9] = {0, 0, 0, p[0], p[1], 1, -y * p[0], -y * p[1], -y};
        a.insert(a.end(), r1, r1 + 9);
        a.insert(a.end(), r2, r2 + 9);
    }
    return a;
}

// ---------------------------------------------------------------------------
TEST(PrmEquaLsm, SolvesAgainstEigenAndRefusesAsDocumented) {
    std::mt19937 rng(1);
    unsigned offset = 1;
    for (auto s : {std::pair{3, 3}, std::pair{9, 9}, std::pair{20, 6}, std::pair{200, 12}}) {
        const int m = s.first, n = s.second;
        const auto a = randomMatrix<double>(m, n, rng), b = randomMatrix<double>(m, 1, rng);
        uint64_t bytes = 0;
        ASSERT_EQ(PRM_EQUA_LSM_BufferSize_64f(m, n, &bytes), 0);
        EXPECT_EQ(bytes, ((n + 1u) * m + 2u * n) * 8u);
        ExactBuffer buf(bytes, offset);
        std::vector<double> x(n);
        ASSERT_EQ(PRM_EQUA_LSM_Process_64f(a.data(), b.data(), m, n, x.data(), buf.get()), 0);
        std::vector<double> ref(n);
        eigen::solveHouseholderQr(a.data(), m, n, b.data(), ref.data());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-10) << m << "x" << n;

        std::vector<float> af(a.begin(), a.end()), bf(b.begin(), b.end()), xf(n);
        ASSERT_EQ(PRM_EQUA_LSM_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer bf32(bytes, offset + 2);
        ASSERT_EQ(PRM_EQUA_LSM_Process_32f(af.data(), bf.data(), m, n, xf.data(), bf32.get()), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(xf[i], x[i], 1e-3);
        offset = (offset + 2) % 8;
    }
    // Square systems are solved exactly.
    const double sq[4] = {2, 1, 1, 3}, rhs[2] = {3, 5};
    double x2[2];
    ExactBuffer b2(((2 + 1) * 2 + 4) * 8);
    ASSERT_EQ(PRM_EQUA_LSM_Process_64f(sq, rhs, 2, 2, x2, b2.get()), 0);
    EXPECT_NEAR(x2[0], 0.8, 1e-15);
    EXPECT_NEAR(x2[1], 1.4, 1e-15);
    const double zc[4] = {1, 0, 2, 0};
    x2[0] = x2[1] = 7;
    EXPECT_EQ(PRM_EQUA_LSM_Process_64f(zc, rhs, 2, 2, x2, b2.get()), -26);
    EXPECT_EQ(x2[0], 7.0);
    EXPECT_EQ(PRM_EQUA_LSM_Process_64f(sq, rhs, 1, 2, x2, b2.get()), -26);
    EXPECT_EQ(PRM_EQUA_LSM_Process_64f(sq, rhs, 2, 0, x2, b2.get()), -26);
    EXPECT_EQ(PRM_EQUA_LSM_Process_64f(sq, nullptr, 2, 2, x2, b2.get()), -21);
    uint64_t bytes = 0;
    EXPECT_EQ(PRM_EQUA_LSM_BufferSize_64f(2, 2, nullptr), -21);
    EXPECT_EQ(PRM_EQUA_LSM_BufferSize_64f(100000, 100000, &bytes), -22);
}

// A solution beyond the range of the type (a subnormal diagonal of R): -26
// with x untouched, never status 0 with an infinity.
TEST(PrmEquaLsm, SolutionBeyondTheRangeOfTheTypeIsRefused) {
    const double a[6] = {1, 0, 0, 1e-310, 0, 0}, b[3] = {1, 1, 1};
    double x[2] = {7, 7};
    ExactBuffer buf(((2 + 1) * 3 + 4) * 8);
    EXPECT_EQ(PRM_EQUA_LSM_Process_64f(a, b, 3, 2, x, buf.get()), -26);
    EXPECT_EQ(x[0], 7.0);
    EXPECT_EQ(x[1], 7.0);
    const float af[6] = {1, 0, 0, 1e-40f, 0, 0}, bf[3] = {1, 1, 1};
    float xf[2] = {7, 7};
    ExactBuffer buf32(((2 + 1) * 3 + 4) * 4);
    EXPECT_EQ(PRM_EQUA_LSM_Process_32f(af, bf, 3, 2, xf, buf32.get()), -26);
    EXPECT_EQ(xf[1], 7.0f);
}

TEST(PrmEquaLsmh, RankPathsAndOracles) {
    std::mt19937 rng(2);
    // 8 x 9 of full row rank: rank n - 1, dependent column last, x8 > 0.
    const auto a8 = dltSystem(4, rng, 0.0);
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_64f(8, 9, &bytes), 0);
    EXPECT_EQ(bytes, 10u * 9u * 8u);
    ExactBuffer buf(bytes, 3);
    std::vector<double> x(9);
    ASSERT_EQ(PRM_EQUA_LSMH_Process_64f(a8.data(), 8, 9, x.data(), buf.get()), 0);
    const Dense ex = Dense::of(x, 9, 1);
    EXPECT_GT(x[8], 0.0);
    EXPECT_NEAR(ex.norm(), 1.0, 1e-14);
    EXPECT_LT((Dense::of(a8, 8, 9) * ex).maxAbs(), 1e-9);
    EXPECT_LT(distanceUpToSign(ex, nullVector(a8, 8, 9)), 1e-9);

    // One zero column among independent ones: x is that column's unit vector.
    auto az = randomMatrix<double>(6, 4, rng);
    for (int r = 0; r < 6; ++r) az[r * 4 + 1] = 0;
    std::vector<double> xz(4);
    ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_64f(6, 4, &bytes), 0);
    ExactBuffer bz(bytes);
    ASSERT_EQ(PRM_EQUA_LSMH_Process_64f(az.data(), 6, 4, xz.data(), bz.get()), 0);
    EXPECT_EQ(xz, (std::vector<double>{0, 1, 0, 0}));

    // 7 x 9: refused, x untouched.
    std::vector<double> x7(9, 5.0);
    EXPECT_EQ(PRM_EQUA_LSMH_Process_64f(a8.data(), 7, 9, x7.data(), buf.get()), -26);
    EXPECT_EQ(x7[0], 5.0);
    // Two zero columns: rank n - 2.
    for (int r = 0; r < 6; ++r) az[r * 4 + 3] = 0;
    EXPECT_EQ(PRM_EQUA_LSMH_Process_64f(az.data(), 6, 4, xz.data(), bz.get()), -26);
    EXPECT_EQ(PRM_EQUA_LSMH_Process_64f(az.data(), 6, 0, xz.data(), bz.get()), -26);
    EXPECT_EQ(PRM_EQUA_LSMH_Process_64f(nullptr, 6, 4, xz.data(), bz.get()), -21);

    // Full rank: inverse iteration on noisy DLT systems.
    for (int n : {4, 100, 1000}) {
        const auto a = dltSystem(n, rng, 0.5);
        const int m = 2 * n;
        ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_64f(m, 9, &bytes), 0);
        ExactBuffer b(bytes, 5);
        ASSERT_EQ(PRM_EQUA_LSMH_Process_64f(a.data(), m, 9, x.data(), b.get()), 0);
        const Dense ref = nullVector(a, m, 9);
        EXPECT_LT(distanceUpToSign(Dense::of(x, 9, 1), ref), 2e-3) << n;
        std::vector<float> af(a.begin(), a.end()), xf(9);
        ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_32f(m, 9, &bytes), 0);
        ExactBuffer bf(bytes, 1);
        ASSERT_EQ(PRM_EQUA_LSMH_Process_32f(af.data(), m, 9, xf.data(), bf.get()), 0);
        EXPECT_LT(distanceUpToSign(Dense::of(xf, 9, 1), ref), 2e-2) << n;
    }
}

// Full rank but badly scaled: a diagonal of R near 1e-160 (1e-25 in float)
// makes the inverse iteration overflow. Success must still mean a finite
// unit vector; otherwise the call fails with -26.
TEST(PrmEquaLsmh, BadlyScaledFullRankGivesAFiniteUnitVectorOrFails) {
    const std::vector<std::vector<double>> cases = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1e-160, 0, 0, 0},  // 4 x 3
        {1e-300, 1, 1e-300, 2, 0, 0},               // 3 x 2
    };
    for (const auto& a : cases) {
        const int n = a.size() == 12 ? 3 : 2, m = static_cast<int>(a.size()) / n;
        uint64_t bytes = 0;
        ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_64f(m, n, &bytes), 0);
        ExactBuffer buf(bytes);
        std::vector<double> x(n);
        const PR_STATUS st = PRM_EQUA_LSMH_Process_64f(a.data(), m, n, x.data(), buf.get());
        if (st == 0) {
            double len = 0;
            for (double v : x) {
                ASSERT_TRUE(std::isfinite(v)) << m << " x " << n;
                len += v * v;
            }
            EXPECT_NEAR(len, 1.0, 1e-12);
        } else {
            EXPECT_EQ(st, -26);
        }
    }
    const float af[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1e-25f, 0, 0, 0};
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_32f(4, 3, &bytes), 0);
    ExactBuffer buf(bytes);
    float xf[3];
    const PR_STATUS st = PRM_EQUA_LSMH_Process_32f(af, 4, 3, xf, buf.get());
    if (st == 0) {
        for (float v : xf) EXPECT_TRUE(std::isfinite(v));
    } else {
        EXPECT_EQ(st, -26);
    }
}

// A solution beyond the range of the type (a small singular value, still
// above the rank tolerance, against a huge right-hand side) is refused with x
// untouched, never status 0 with infinities and NaN. A singular value below
// the tolerance (1e-300 against 1) counts as zero instead: the minimum-norm
// solution (1, 0).
TEST(PrmEquaSvd, Lsm2SolutionBeyondTheRangeOfTheTypeIsRefused) {
    const double a[6] = {1, 0, 0, 1e-14, 0, 0}, b[3] = {1, 1e300, 1};
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_EQUA_LSM2_BufferSize_64f(3, 2, &bytes), 0);
    ExactBuffer buf(bytes);
    double x[2] = {7, 7};
    EXPECT_NE(PRM_EQUA_LSM2_Process_64f(a, b, 3, 2, x, buf.get()), 0);
    EXPECT_EQ(x[0], 7.0);
    EXPECT_EQ(x[1], 7.0);
    const double tiny[6] = {1, 0, 0, 1e-300, 0, 0}, bt[3] = {1, 1e10, 1};
    ASSERT_EQ(PRM_EQUA_LSM2_Process_64f(tiny, bt, 3, 2, x, buf.get()), 0);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 0.0);

    const float af[6] = {1, 0, 0, 1e-5f, 0, 0}, bf[3] = {1, 1e38f, 1};
    ASSERT_EQ(PRM_EQUA_LSM2_BufferSize_32f(3, 2, &bytes), 0);
    ExactBuffer buf32(bytes);
    float xf[2] = {7, 7};
    EXPECT_NE(PRM_EQUA_LSM2_Process_32f(af, bf, 3, 2, xf, buf32.get()), 0);
    EXPECT_EQ(xf[0], 7.0f);
    EXPECT_EQ(xf[1], 7.0f);
    const float tinyf[6] = {1, 0, 0, 1e-35f, 0, 0}, btf[3] = {1, 1e10f, 1};
    ASSERT_EQ(PRM_EQUA_LSM2_Process_32f(tinyf, btf, 3, 2, xf, buf32.get()), 0);
    EXPECT_EQ(xf[0], 1.0f);
    EXPECT_EQ(xf[1], 0.0f);
}

// LSM2 of A with n columns: status, x.
template <class T>
PR_STATUS runLsm2(const std::vector<T>& a, const std::vector<T>& b, int m, int n, std::vector<T>* x) {
    uint64_t bytes = 0;
    x->assign(n, T(7));
    if constexpr (sizeof(T) == 8) {
        EXPECT_EQ(PRM_EQUA_LSM2_BufferSize_64f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 3);
        return PRM_EQUA_LSM2_Process_64f(a.data(), b.data(), m, n, x->data(), buf.get());
    } else {
        EXPECT_EQ(PRM_EQUA_LSM2_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 3);
        return PRM_EQUA_LSM2_Process_32f(a.data(), b.data(), m, n, x->data(), buf.get());
    }
}

// An exactly rank-deficient A keeps its surplus singular values at rounding
// level (about 1e-16 of the largest), not at zero. They count as zero, so the
// solution is the minimum-norm least-squares one, at any scale of A; the
// oracle is Eigen's complete orthogonal decomposition in double.
TEST(PrmEquaSvd, Lsm2OfRankDeficientSystemsIsTheMinimumNormSolution) {
    // 6 x 3 with the third column the sum of the first two.
    std::mt19937 rng(11);
    {
        auto a = randomMatrix<double>(6, 3, rng);
        for (int r = 0; r < 6; ++r) a[r * 3 + 2] = a[r * 3] + a[r * 3 + 1];
        const auto b = randomMatrix<double>(6, 1, rng);
        std::vector<double> x;
        ASSERT_EQ(runLsm2(a, b, 6, 3, &x), 0);
        const Dense ref = minimumNormSolution(a, b, 6, 3);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], ref[i], 1e-12 * ref.norm());
    }
    // Random products B·C of rank r, over- and under-determined, at three
    // scales (1e-20: every singular value is below the type's epsilon).
    struct Shape {
        int m, n, rank, count;
    };
    const Shape shapes[] = {{8, 4, 3, 200}, {10, 6, 2, 40}, {5, 5, 4, 40}, {3, 5, 3, 40}, {4, 6, 2, 40}};
    int floatChecked = 0;
    for (const Shape& s : shapes) {
        for (int t = 0; t < s.count; ++t) {
            const double scale = t % 3 == 0 ? 1.0 : t % 3 == 1 ? 1e-20 : 1e20;
            std::vector<double> bm = randomMatrix<double>(s.m, s.rank, rng);
            const auto cm = randomMatrix<double>(s.rank, s.n, rng);
            for (double& v : bm) v *= scale;
            std::vector<double> a(s.m * s.n);
            eigen::matMul(bm.data(), false, cm.data(), false, s.m, s.rank, s.n, a.data());
            const auto b = randomMatrix<double>(s.m, 1, rng);
            const Dense ref = minimumNormSolution(a, b, s.m, s.n);
            std::vector<double> x;
            ASSERT_EQ(runLsm2(a, b, s.m, s.n, &x), 0) << s.m << "x" << s.n << " case " << t;
            const double err = (Dense::of(x, s.n, 1) - ref).norm();
            EXPECT_LT(err, 1e-9 * ref.norm()) << s.m << "x" << s.n << " rank " << s.rank << " case " << t;
            // The float twin at scale 1 on a part of the cases: rounded to
            // float, A is rank-deficient only up to float rounding, which the
            // float tolerance absorbs; its solution is the double one within
            // float accuracy.
            if (scale != 1.0 || t % 4 != 0) continue;
            ++floatChecked;
            const std::vector<float> af(a.begin(), a.end()), bf(b.begin(), b.end());
            std::vector<float> xf;
            ASSERT_EQ(runLsm2(af, bf, s.m, s.n, &xf), 0);
            EXPECT_LT((Dense::of(xf, s.n, 1) - ref).norm(), 1e-2 * ref.norm()) << s.m << "x" << s.n << " case " << t;
        }
    }
    EXPECT_GT(floatChecked, 20);
}

TEST(PrmEquaSvd, Lsm2AndLsmh2AgainstEigen) {
    std::mt19937 rng(3);
    for (auto s : {std::pair{5, 5}, std::pair{12, 9}, std::pair{40, 3}}) {
        const int m = s.first, n = s.second;
        const auto a = randomMatrix<double>(m, n, rng), b = randomMatrix<double>(m, 1, rng);
        uint64_t bytes = 0, svd = 0;
        ASSERT_EQ(PRM_EQUA_LSM2_BufferSize_64f(m, n, &bytes), 0);
        ASSERT_EQ(PRM_EQUA_LSMH2_BufferSize_64f(m, n, &svd), 0);
        EXPECT_EQ(bytes - svd, (n + 2u * m + 3u) * n * 8u - (m + n + 1u) * n * 8u);
        ExactBuffer buf(bytes, 7);
        std::vector<double> x(n);
        ASSERT_EQ(PRM_EQUA_LSM2_Process_64f(a.data(), b.data(), m, n, x.data(), buf.get()), 0);
        std::vector<double> ref(n);
        eigen::solveColPivQr(a.data(), m, n, b.data(), ref.data());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-10);

        ExactBuffer bh(svd, 3);
        ASSERT_EQ(PRM_EQUA_LSMH2_Process_64f(a.data(), m, n, x.data(), bh.get()), 0);
        EXPECT_LT(distanceUpToSign(Dense::of(x, n, 1), nullVector(a, m, n)), 1e-10);

        std::vector<float> af(a.begin(), a.end()), bf(b.begin(), b.end()), xf(n);
        ASSERT_EQ(PRM_EQUA_LSM2_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer b32(bytes, 1);
        ASSERT_EQ(PRM_EQUA_LSM2_Process_32f(af.data(), bf.data(), m, n, xf.data(), b32.get()), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(xf[i], ref[i], 1e-3);
    }
    // An exactly zero singular value (a zero column) gives the minimum-norm
    // solution, not infinities.
    auto a = randomMatrix<double>(6, 3, rng);
    for (int r = 0; r < 6; ++r) a[r * 3 + 2] = 0;
    const auto b = randomMatrix<double>(6, 1, rng);
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_EQUA_LSM2_BufferSize_64f(6, 3, &bytes), 0);
    ExactBuffer buf(bytes);
    double x[3];
    ASSERT_EQ(PRM_EQUA_LSM2_Process_64f(a.data(), b.data(), 6, 3, x, buf.get()), 0);
    const Dense ref = minimumNormSolution(a, b, 6, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(x[i]));
        EXPECT_NEAR(x[i], ref[i], 1e-10);
    }
    EXPECT_EQ(PRM_EQUA_LSM2_Process_64f(a.data(), nullptr, 6, 3, x, buf.get()), -21);
    EXPECT_EQ(PRM_EQUA_LSMH2_Process_64f(a.data(), 6, 3, x, nullptr), -21);
    EXPECT_EQ(PRM_EQUA_LSM2_BufferSize_64f(6, 3, nullptr), -21);
    EXPECT_EQ(PRM_EQUA_LSMH2_BufferSize_64f(100000, 100000, &bytes), -22);
}

// ---------------------------------------------------------------------------
template <class T>
std::vector<T> runRoots(const std::vector<T>& c, PR_STATUS* st) {
    const int n = static_cast<int>(c.size()) - 1;
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 8)
        EXPECT_EQ(PRM_EQUA_PolyRoots_BufferSize_64f(n, &bytes), 0);
    else
        EXPECT_EQ(PRM_EQUA_PolyRoots_BufferSize_32f(n, &bytes), 0);
    ExactBuffer buf(std::max<uint64_t>(bytes, 1), 5);
    std::vector<T> roots(std::max(n, 1), T(-999));
    uint32_t count = 99;
    if constexpr (sizeof(T) == 8)
        *st = PRM_EQUA_PolyRoots_Process_64f(c.data(), n, roots.data(), &count, buf.get());
    else
        *st = PRM_EQUA_PolyRoots_Process_32f(c.data(), n, roots.data(), &count, buf.get());
    if (*st != 0) return {};
    roots.resize(count);
    return roots;
}

TEST(PrmEquaPolyRoots, TableOfCases) {
    PR_STATUS st = 0;
    EXPECT_EQ(runRoots<double>({2, -3, 1}, &st), (std::vector<double>{2, 1}));
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(runRoots<double>({1, 0, 1}, &st).empty());
    EXPECT_EQ(st, 0);
    runRoots<double>({5, 0, 0}, &st);
    EXPECT_EQ(st, -3005);
    runRoots<double>({0, 0, 0}, &st);
    EXPECT_EQ(st, -3005);
    EXPECT_EQ(runRoots<double>({-2, 1, 0, 0}, &st), (std::vector<double>{2}));
    EXPECT_EQ(runRoots<double>({1, 2, 1}, &st), (std::vector<double>{-1}));
    auto r3 = runRoots<double>({-6, 11, -6, 1}, &st);
    ASSERT_EQ(st, 0);
    std::sort(r3.begin(), r3.end());
    ASSERT_EQ(r3.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r3[i], i + 1, 1e-12);
    double c[2] = {1, 1}, roots[1];
    uint32_t count = 0;
    ExactBuffer buf(8);
    EXPECT_EQ(PRM_EQUA_PolyRoots_Process_64f(c, -1, roots, &count, buf.get()), -3005);
    EXPECT_EQ(PRM_EQUA_PolyRoots_Process_64f(c, 1, roots, nullptr, buf.get()), -21);
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_EQUA_PolyRoots_BufferSize_64f(6, &bytes), 0);
    EXPECT_EQ(bytes, 8u * 6u * 8u);
}

// Coefficients that are not finite, or whose ratios to the leading one
// overflow, have no meaningful real roots to report: the call fails with
// -3005 instead of answering with infinite, NaN or made-up roots (x^4 =
// -1e600 has no real root at all).
TEST(PrmEquaPolyRoots, RefusesCoefficientsBeyondTheRangeOfTheType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> cases = {
        {1e300, 1e-300},           // -c0 / c1 overflows
        {nan, 1},                  // a NaN coefficient
        {1, 2, 3, 4, 1e-310},      // the scaled coefficients overflow
        {1e300, 0, 0, 0, 1e-300},  // likewise: no real root, none may be reported
        {1, std::numeric_limits<double>::infinity(), 3, 4, 5},
    };
    for (const auto& c : cases) {
        PR_STATUS st = 0;
        const auto roots = runRoots<double>(c, &st);
        EXPECT_EQ(st, -3005) << "degree " << c.size() - 1 << ", " << roots.size() << " roots";
    }
    PR_STATUS st = 0;
    runRoots<float>({1e30f, 1e-30f}, &st);
    EXPECT_EQ(st, -3005);
    runRoots<float>({1, 2, 3, 1e-40f}, &st);
    EXPECT_EQ(st, -3005);
}

TEST(PrmEquaPolyRoots, PolynomialsFromKnownRoots) {
    // Real roots with complex pairs mixed in, up to degree 6.
    struct Case {
        std::vector<double> real;
        std::vector<std::complex<double>> pairs;  // each adds z and conj(z)
    };
    const std::vector<Case> cases = {
        {{-1.5, 0.25, 3}, {}},
        {{2}, {{1, 1}}},
        {{-4, -1, 0.5, 2}, {}},
        {{1, 5}, {{-2, 0.5}}},
        {{-3, -1, 0.7, 1.9, 4.2, 6}, {}},
        {{0.5, -2}, {{0, 1}, {3, -2}}},
        {{}, {{1, 2}, {-1, 1}, {0.5, 0.5}}},
    };
    for (const auto& cs : cases) {
        std::vector<std::complex<double>> all(cs.real.begin(), cs.real.end());
        for (auto z : cs.pairs) {
            all.push_back(z);
            all.push_back(std::conj(z));
        }
        std::vector<std::complex<double>> poly{1.0};  // ascending coefficients
        for (auto r : all) {
            std::vector<std::complex<double>> next(poly.size() + 1, 0.0);
            for (size_t i = 0; i < poly.size(); ++i) {
                next[i + 1] += poly[i];
                next[i] -= r * poly[i];
            }
            poly = next;
        }
        std::vector<double> c;
        for (auto z : poly) c.push_back(z.real() * 2.0);  // scaled, still monic up to 2
        PR_STATUS st = 0;
        auto roots = runRoots<double>(c, &st);
        ASSERT_EQ(st, 0);
        auto expected = cs.real;
        std::sort(roots.begin(), roots.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(roots.size(), expected.size());
        for (size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(roots[i], expected[i], 1e-8);

        std::vector<float> cf(c.begin(), c.end());
        auto rf = runRoots<float>(cf, &st);
        ASSERT_EQ(st, 0);
        std::sort(rf.begin(), rf.end());
        // Close real roots may pair up in single precision; those found match.
        for (float r : rf) {
            double best = 1e9;
            for (double e : expected) best = std::min(best, std::fabs(r - e));
            EXPECT_LT(best, 1e-2);
        }
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// RANSAC over the rows of a linear system.

struct LineData {
    std::vector<double> a, b;
    std::vector<uint32_t> truth;
};

// Rows (x_i, 1) with b_i = 2·x_i + 1, every fourth row an outlier.
LineData lineData(int m) {
    LineData d;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-10, 10), e(-0.01, 0.01);
    for (int i = 0; i < m; ++i) {
        const double x = u(rng);
        d.a.insert(d.a.end(), {x, 1.0});
        const bool out = i % 4 == 1;
        d.b.push_back(2 * x + 1 + (out ? 5 + std::fabs(u(rng)) : e(rng)));
        d.truth.push_back(out ? 0 : 1);
    }
    return d;
}

TEST(PrmEquaRansac, InhomogeneousRepeatsItselfAndFindsTheInliers) {
    const int m = 40;
    const LineData d = lineData(m);
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_Equa_Ransac_BufferSize_64f(m, 2, &bytes), 0);
    EXPECT_EQ(bytes % 128, 0u);
    ExactBuffer buf(bytes, 3);
    double x[2], ratio = 0, res = 0;
    std::vector<uint32_t> mask(m);
    ASSERT_EQ(
        PRM_Equa_Ransac_Process_64f(d.a.data(), d.b.data(), m, 2, 2, 50, x, mask.data(), &ratio, &res, buf.get(), 0.1),
        0);
    EXPECT_NEAR(x[0], 2, 0.01);
    EXPECT_NEAR(x[1], 1, 0.01);
    EXPECT_EQ(mask, d.truth);
    EXPECT_DOUBLE_EQ(ratio, 30.0 / 40.0);
    EXPECT_LT(res, 0.01);
    double x2[2], ratio2 = 0, res2 = 0;
    std::vector<uint32_t> mask2(m);
    ASSERT_EQ(PRM_Equa_Ransac_Process_64f(d.a.data(), d.b.data(), m, 2, 2, 50, x2, mask2.data(), &ratio2, &res2,
                                          buf.get(), 0.1),
              0);
    EXPECT_EQ(x2[0], x[0]);
    EXPECT_EQ(x2[1], x[1]);
    EXPECT_EQ(mask2, mask);
    EXPECT_EQ(res2, res);
}

TEST(PrmEquaRansac, HomogeneousFloatAndArgumentRules) {
    // Rows (2t, t): x·(2t) + y·t = 0 for x ∝ (1, -2); some rows off it.
    const int m = 30;
    std::vector<float> a;
    std::vector<uint32_t> truth;
    for (int i = 0; i < m; ++i) {
        const float t = static_cast<float>(i - 15) * 0.3f;
        const bool out = i % 5 == 0;
        a.insert(a.end(), {2 * t, t + (out ? 3.0f : 0.0f)});
        truth.push_back(out ? 0 : 1);
    }
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_Equa_Ransac_BufferSize_32f(m, 2, &bytes), 0);
    ExactBuffer buf(bytes, 1);
    float x[2], ratio = 0, res = 0;
    std::vector<uint32_t> mask(m);
    qx::geometry::ransacSeedOverride().store(5);
    ASSERT_EQ(
        PRM_Equa_Ransac_Process_32f(a.data(), nullptr, m, 2, 1, 30, x, mask.data(), &ratio, &res, buf.get(), 0.01f), 0);
    qx::geometry::ransacSeedOverride().store(-1);
    EXPECT_NEAR(std::fabs(x[0] / x[1]), 0.5, 1e-4);  // x ∝ (1, -2)
    EXPECT_EQ(mask, truth);

    EXPECT_EQ(PRM_Equa_Ransac_BufferSize_64f(0, 2, nullptr), -26);
    EXPECT_EQ(PRM_Equa_Ransac_BufferSize_64f(3, 2, nullptr), -21);
    const LineData d = lineData(10);
    ASSERT_EQ(PRM_Equa_Ransac_BufferSize_64f(10, 2, &bytes), 0);
    ExactBuffer b2(bytes);
    double xd[2] = {7, 7}, r = 0, rs = 0;
    std::vector<uint32_t> mk(10);
    EXPECT_EQ(PRM_Equa_Ransac_Process_64f(d.a.data(), d.b.data(), 10, 2, 2, 0, xd, mk.data(), &r, &rs, b2.get(), 0.1),
              -26);
    EXPECT_EQ(PRM_Equa_Ransac_Process_64f(d.a.data(), d.b.data(), 10, 2, 2, 5, xd, mk.data(), &r, &rs, b2.get(), 0.0),
              -26);
    EXPECT_EQ(xd[0], 7);
    // More rows per draw than the system has: refused instead of looping.
    EXPECT_EQ(PRM_Equa_Ransac_Process_64f(d.a.data(), d.b.data(), 10, 2, 11, 5, xd, mk.data(), &r, &rs, b2.get(), 0.1),
              -26);
    EXPECT_EQ(
        PRM_Equa_Ransac_Process_64f(d.a.data(), d.b.data(), 10, 2, 2, 5, xd, mk.data(), &r, nullptr, b2.get(), 0.1),
        -21);
    // Every row exact: one draw fits all (w = 1), ratio 1.
    std::vector<double> exact(10);
    for (int i = 0; i < 10; ++i) exact[i] = 2 * d.a[2 * i] + 1;
    ASSERT_EQ(
        PRM_Equa_Ransac_Process_64f(d.a.data(), exact.data(), 10, 2, 1, 100, xd, mk.data(), &r, &rs, b2.get(), 1e-6),
        0);
    EXPECT_EQ(r, 1.0);
    EXPECT_NEAR(xd[0], 2, 1e-12);
}

}  // namespace
