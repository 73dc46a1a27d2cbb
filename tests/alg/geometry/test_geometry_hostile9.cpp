// Hostile callers, ninth set: the fundamental-matrix RANSAC on point sets far
// from unit scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_ransac.h"

namespace {

class FixedSeed {
public:
    explicit FixedSeed(int64_t s) { qx::geometry::ransacSeedOverride().store(s); }
    ~FixedSeed() { qx::geometry::ransacSeedOverride().store(-1); }
    FixedSeed(const FixedSeed&) = delete;
    FixedSeed& operator=(const FixedSeed&) = delete;
};

// Two views of random points in front of both cameras, in units of the focal
// length: P1 = [I | 0], P2 = [R | t], R a rotation about (0.2, 1, 0.1) by
// 0.1, t = (-0.5, 0.05, 0.1). F0 = [t]x R.
struct TwoViews {
    std::vector<double> x1, x2;
    double f0[9];
};

TwoViews twoViews(int n, int outliers, unsigned seed) {
    TwoViews v;
    const double ax[3] = {0.2 / std::sqrt(1.05), 1 / std::sqrt(1.05), 0.1 / std::sqrt(1.05)}, th = 0.1;
    const double c = std::cos(th), s = std::sin(th), C = 1 - c;
    const double r[9] = {c + ax[0] * ax[0] * C,         ax[0] * ax[1] * C - ax[2] * s, ax[0] * ax[2] * C + ax[1] * s,
                         ax[1] * ax[0] * C + ax[2] * s, c + ax[1] * ax[1] * C,         ax[1] * ax[2] * C - ax[0] * s,
                         ax[2] * ax[0] * C - ax[1] * s, ax[2] * ax[1] * C + ax[0] * s, c + ax[2] * ax[2] * C};
    const double t[3] = {-0.5, 0.05, 0.1};
    const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += tx[3 * i + k] * r[3 * k + j];
            v.f0[3 * i + j] = sum;
        }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1), z(3, 6);
    for (int i = 0; i < n; ++i) {
        const double X[3] = {u(rng) * 2, u(rng) * 1.5, z(rng)};
        double y[3];
        for (int k = 0; k < 3; ++k) y[k] = r[3 * k] * X[0] + r[3 * k + 1] * X[1] + r[3 * k + 2] * X[2] + t[k];
        v.x1.insert(v.x1.end(), {X[0] / X[2], X[1] / X[2]});
        v.x2.insert(v.x2.end(), {y[0] / y[2], y[1] / y[2] + (i >= n - outliers ? 0.3 : 0)});
    }
    return v;
}

// The RANSAC of one twin on the views with every coordinate times s and the
// threshold 0.01·s: the status, the inlier count and F.
template <class T>
PR_STATUS fundRansac(const TwoViews& v, double s, int32_t* inliers, double* f) {
    const int n = static_cast<int>(v.x1.size() / 2);
    std::vector<T> a(v.x1.size()), b(v.x2.size());
    for (size_t k = 0; k < a.size(); ++k) {
        a[k] = T(v.x1[k] * s);
        b[k] = T(v.x2[k] * s);
    }
    uint64_t bytes = 0;
    T fr[9];
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        EXPECT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_32f(n, &bytes), 0);
        std::vector<double> buf(bytes / 8 + 1);
        st = PRCV_FUNDAM_FindFundMatRANSAC_Process_32f(a.data(), b.data(), n, fr, inliers, buf.data(), T(0.01 * s),
                                                       T(0.99));
    } else {
        EXPECT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(n, &bytes), 0);
        std::vector<double> buf(bytes / 8 + 1);
        st = PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(a.data(), b.data(), n, fr, inliers, buf.data(), T(0.01 * s),
                                                       T(0.99));
    }
    for (int k = 0; k < 9; ++k) f[k] = fr[k];
    return st;
}

// The inlier count and F of the RANSAC of one twin at scale s, against the
// truth: 34 exact pairs and 3 outliers; F(s) = D·F0·D with D = diag(1/s,
// 1/s, 1), compared in the unscaled frame up to sign and scale.
template <class T>
void expectTrueModelAtScale(const TwoViews& v, double s) {
    int32_t in = -1;
    double f[9];
    ASSERT_EQ(fundRansac<T>(v, s, &in, f), 0) << "s = " << s;
    EXPECT_EQ(in, 34) << "s = " << s;
    long double g[9], norm = 0, dot = 0, n0 = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            g[3 * i + j] = static_cast<long double>(f[3 * i + j]) * (i < 2 ? s : 1) * (j < 2 ? s : 1);
            norm += g[3 * i + j] * g[3 * i + j];
            n0 += v.f0[3 * i + j] * v.f0[3 * i + j];
            dot += g[3 * i + j] * v.f0[3 * i + j];
        }
    EXPECT_NEAR(double(std::fabs(dot) / std::sqrt(norm * n0)), 1.0, sizeof(T) == 4 ? 1e-4 : 1e-9) << "s = " << s;
}

// Sets far below unit scale whose F is still held in the type: the plain
// run refused them (the camera pair's iteration did not converge, or no
// model was accepted).
TEST(GeometryHostile9, FundMatRansacOfSetsFarBelowUnitScale) {
    const TwoViews v = twoViews(37, 3, 11);
    for (int seed : {1, 2, 3}) {
        const FixedSeed fs(seed);
        for (double s : {1e-15, 1e-16}) expectTrueModelAtScale<float>(v, s);
        for (double s : {1e-145, 1e-148}) expectTrueModelAtScale<double>(v, s);
    }
}

// Sets far from unit scale that the run accepted with a false inlier count
// and an F far from the truth (|cos| of the angle to F0 about 0.14 to 0.4).
TEST(GeometryHostile9, FundMatRansacOfSetsFarFromUnitScaleFindsTheTrueModel) {
    const TwoViews v = twoViews(37, 3, 11);
    for (int seed : {1, 2, 3}) {
        const FixedSeed fs(seed);
        for (double s : {1e5, 1e10, 1e15}) expectTrueModelAtScale<float>(v, s);
        for (double s : {1e10, 1e30, 1e100, 1e140, 1e-30, 1e-100, 1e-140}) expectTrueModelAtScale<double>(v, s);
    }
}

// Where neither run finds a model the call fails as before and the caller's
// pairs come back bit for bit (they were scaled and scaled back).
TEST(GeometryHostile9, FundMatRansacFailingFarFromUnitScaleLeavesThePairs) {
    const FixedSeed fs(4);
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 7;
    std::vector<double> a(2 * n), b(2 * n);
    for (int k = 0; k < 2 * n; ++k) {
        a[k] = u(rng) * 1e-140;
        b[k] = u(rng) * 1e-140;
    }
    const std::vector<double> a0 = a, b0 = b;
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(n, &bytes), 0);
    std::vector<double> buf(bytes / 8 + 1);
    double f[9];
    int32_t in = -7;
    EXPECT_NE(PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(a.data(), b.data(), n, f, &in, buf.data(), 1e-160, 0.99), 0);
    EXPECT_EQ(in, -7);
    for (int k = 0; k < 2 * n; ++k) {
        EXPECT_EQ(a[k], a0[k]) << k;
        EXPECT_EQ(b[k], b0[k]) << k;
    }
}

// The refinement of one twin from the exact F(s) on the exact pairs times
// s: it stays at the truth (F as F0 in the unscaled frame, every corrected
// first-image point where it was).
template <class T>
void expectRefinementStaysAtScale(const TwoViews& v, double s) {
    const int n = static_cast<int>(v.x1.size() / 2);
    std::vector<T> a(v.x1.size()), b(v.x2.size());
    for (size_t k = 0; k < a.size(); ++k) {
        a[k] = T(v.x1[k] * s);
        b[k] = T(v.x2[k] * s);
    }
    T f[9];
    long double big = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            big = std::fmax(big, std::fabs(v.f0[3 * i + j] / ((i < 2 ? s : 1) * (j < 2 ? s : 1))));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) f[3 * i + j] = T(v.f0[3 * i + j] / ((i < 2 ? s : 1) * (j < 2 ? s : 1)) / big);
    uint64_t bytes = 0;
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRCV_FUNDAM_FindFundMatMLE_BufferSize_32f(n, &bytes), 0);
        std::vector<double> buf(bytes / 8 + 1);
        st = PRCV_FUNDAM_FindFundMatMLE_Process_32f(a.data(), b.data(), n, f, buf.data());
    } else {
        ASSERT_EQ(PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f(n, &bytes), 0);
        std::vector<double> buf(bytes / 8 + 1);
        st = PRCV_FUNDAM_FindFundMatMLE_Process_64f(a.data(), b.data(), n, f, buf.data());
    }
    ASSERT_EQ(st, 0) << "s = " << s;
    long double norm = 0, dot = 0, n0 = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const long double g = static_cast<long double>(f[3 * i + j]) * (i < 2 ? s : 1) * (j < 2 ? s : 1);
            norm += g * g;
            n0 += v.f0[3 * i + j] * v.f0[3 * i + j];
            dot += g * v.f0[3 * i + j];
        }
    EXPECT_NEAR(double(std::fabs(dot) / std::sqrt(norm * n0)), 1.0, sizeof(T) == 4 ? 1e-4 : 1e-9) << "s = " << s;
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(double(a[k] / s), v.x1[k], sizeof(T) == 4 ? 1e-4 : 1e-9) << "s = " << s << " k = " << k;
}

// Exact pairs far from unit scale: the refinement left the truth with
// status 0 (corrected points moved by half the image, F at an angle of
// about 70 degrees from F0) or refused a set whose F the type holds.
TEST(GeometryHostile9, FundMatRefinementFarFromUnitScaleStaysAtTheTruth) {
    const TwoViews v = twoViews(30, 0, 11);
    for (double s : {1e10, 1e-10}) expectRefinementStaysAtScale<float>(v, s);
    for (double s : {1e10, 1e30, 1e100, 1e-30, 1e-100}) expectRefinementStaysAtScale<double>(v, s);
}

}  // namespace
