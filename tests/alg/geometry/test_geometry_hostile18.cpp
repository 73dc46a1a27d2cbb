// Hostile callers, eighteenth round: consensus fits fed otherwise exact data
// with one element that is not finite or lies far from the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../../alg/geometry/src/prcv_ransac.h"
#include "../target/homo_test_util.h"
#include "prcv_fundam.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"

namespace {

// 20 pairs of an exact similarity (every model kind fits them); pair 7 is
// moved far off in one coordinate. The other 19 agree exactly, so every
// RANSAC form must keep their consensus (inlier ratio 0.5, threshold 1 px)
// and map them within rounding.
TEST(RansacFarPair, ConsensusOfTheOtherPairsIsKept) {
    const int n = 20;
    const double a = 0.3, sc = 1.2;
    const double Ht[9] = {sc * std::cos(a), -sc * std::sin(a), 40, sc * std::sin(a), sc * std::cos(a), -25, 0, 0, 1};
    const std::vector<float> q1 = qxtest::SpreadPoints(n, 11);
    std::vector<float> q2(2 * n);
    for (int i = 0; i < n; ++i) {
        double u = 0, v = 0;
        qxtest::MapD(Ht, q1[2 * i], q1[2 * i + 1], &u, &v);
        q2[2 * i] = static_cast<float>(u);
        q2[2 * i + 1] = static_cast<float>(v);
    }
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
    qxtest::ExactBuffer buf(bytes);
    const int bad = 7;
    auto worst = [&](const double* H) {
        double e = 0;
        for (int i = 0; i < n; ++i) {
            if (i == bad) continue;
            double u = 0, v = 0;
            qxtest::MapD(H, q1[2 * i], q1[2 * i + 1], &u, &v);
            const double d = std::hypot(u - q2[2 * i], v - q2[2 * i + 1]);
            if (!(d <= e)) e = d;
        }
        return e;
    };
    using Fit = std::function<int32_t(const float*, const float*, double*)>;
    auto fromFloat = [](const std::function<int32_t(float*)>& f, double* H) {
        float h[9] = {};
        const int32_t r = f(h);
        for (int k = 0; k < 9; ++k) H[k] = h[k];
        return r;
    };
    const std::vector<std::pair<std::string, Fit>> forms = {
        {"_QXBI_HomoEstRansac_32f",
         [&](const float* p1, const float* p2, double* H) {
             return fromFloat([&](float* h) { return _QXBI_HomoEstRansac_32f(p1, p2, n, h, 200, buf.p, 1.0f, 0.5f); },
                              H);
         }},
        {"_QXBI_HomoEstRansac_64f",
         [&](const float* p1, const float* p2, double* H) {
             return _QXBI_HomoEstRansac_64f(p1, p2, n, H, 200, buf.p, 1.0, 0.5);
         }},
        {"_QXBI_CalibHomoEstRansac_32f kind 2",
         [&](const float* p1, const float* p2, double* H) {
             return fromFloat(
                 [&](float* h) { return _QXBI_CalibHomoEstRansac_32f(p1, p2, n, 2, h, 200, buf.p, 1.0f, 0.5f); }, H);
         }},
    };
    const float kFar[] = {1e11f, 1e12f, 1e20f, 1e30f, -1e30f};
    for (const auto& form : forms)
        for (float value : kFar)
            for (int coord = 0; coord < 4; ++coord) {
                std::vector<float> p1 = q1, p2 = q2;
                (coord < 2 ? p1 : p2)[2 * bad + (coord & 1)] = value;
                const std::string at =
                    form.first + " value " + std::to_string(value) + " coordinate " + std::to_string(coord);
                std::srand(3);
                double H[9] = {};
                const int32_t r = form.second(p1.data(), p2.data(), H);
                EXPECT_EQ(r, 1) << at;
                bool finite = true;
                for (double h : H) finite = finite && std::isfinite(h);
                EXPECT_TRUE(finite) << at;
                EXPECT_LT(worst(H), 1e-3) << at;
            }
}

// A fixed seed for the projective RANSAC draws, restored on leaving.
struct FixedSeed {
    explicit FixedSeed(int64_t s) { qx::geometry::ransacSeedOverride().store(s); }
    ~FixedSeed() { qx::geometry::ransacSeedOverride().store(-1); }
};

// Projects X (3) with the 3x4 camera P.
void project(const double* P, const double* X, double* x) {
    const double u = P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3];
    const double v = P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7];
    const double w = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11];
    x[0] = u / w;
    x[1] = v / w;
}

// 30 exact pairs of two views of a cloud 4 to 8 units deep (images about
// 640 x 480 px); pair 5 is moved far off in one coordinate. The other 29
// hold one epipolar geometry exactly, so the RANSAC must keep all 29 and an
// F under which each lies on its epipolar line. Before, the double form took
// the far coordinate for the scale of the whole set and ran the set divided
// by its power of two: the 29 consensus pairs shrank to some 1e-28, where the
// camera pair of the inlier test lost its digits, and it reported success
// with 11 inliers and an F up to 26 px off the exact pairs.
template <class T>
void fundamentalWithFarPair() {
    const double c = std::cos(0.1), s = std::sin(0.1);
    const double P1[12] = {500, 0, 320, 0, 0, 500, 240, 0, 0, 0, 1, 0};
    // K [R | t] with R a turn of 0.1 about y and t = (-1, 0.1, 0.2).
    const double P2[12] = {500 * c - 320 * s,
                           0,
                           500 * s + 320 * c,
                           -500 + 320 * 0.2,
                           -240 * s,
                           500,
                           240 * c,
                           50 + 240 * 0.2,
                           -s,
                           0,
                           c,
                           0.2};
    const int n = 30, bad = 5;
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<T> a(2 * n), b(2 * n);
    for (int i = 0; i < n; ++i) {
        const double X[3] = {2 * u(g), 2 * u(g), 6 + 2 * u(g)};
        double x[2];
        project(P1, X, x);
        a[2 * i] = static_cast<T>(x[0]);
        a[2 * i + 1] = static_cast<T>(x[1]);
        project(P2, X, x);
        b[2 * i] = static_cast<T>(x[0]);
        b[2 * i + 1] = static_cast<T>(x[1]);
    }
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4)
        ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_32f(n, &bytes), 0);
    else
        ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(n, &bytes), 0);
    qxtest::ExactBuffer buf(bytes);
    // Distance of a pair (in the caller's arrays a, b) from its epipolar line.
    auto lineDistance = [](const T* F, const T* p, const T* q) {
        const double x1[3] = {double(p[0]), double(p[1]), 1};
        double l[3];
        for (int r = 0; r < 3; ++r) l[r] = F[3 * r] * x1[0] + F[3 * r + 1] * x1[1] + F[3 * r + 2] * x1[2];
        return std::fabs(double(q[0]) * l[0] + double(q[1]) * l[1] + l[2]) / std::hypot(l[0], l[1]);
    };
    const double tol = sizeof(T) == 4 ? 1e-2 : 1e-6;
    for (double far : {1e30, -1e30, 1e50, 1e100, 1e140})
        for (int coord = 0; coord < 4; ++coord) {
            const std::string at = std::string(sizeof(T) == 4 ? "32f" : "64f") + " far " + std::to_string(far) +
                                   " coordinate " + std::to_string(coord);
            std::vector<T> p = a, q = b;
            const T value = static_cast<T>(far);
            if (!std::isfinite(value)) continue;  // beyond the float range
            (coord < 2 ? p : q)[2 * bad + (coord & 1)] = value;
            FixedSeed seed(7);
            T F[9] = {};
            int32_t inliers = -1;
            PR_STATUS st;
            if constexpr (sizeof(T) == 4)
                st = PRCV_FUNDAM_FindFundMatRANSAC_Process_32f(p.data(), q.data(), n, F, &inliers, buf.p, 1.0f, 0.99f);
            else
                st = PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(p.data(), q.data(), n, F, &inliers, buf.p, 1.0, 0.99);
            ASSERT_EQ(st, 0) << at;
            EXPECT_EQ(inliers, n - 1) << at;
            double worst = 0;
            for (int i = 0; i < n; ++i) {
                if (i == bad) continue;
                const double d = lineDistance(F, &a[2 * i], &b[2 * i]);
                if (!(d <= worst)) worst = d;
            }
            EXPECT_LT(worst, tol) << at;
        }
}

TEST(RansacFarPair, FundamentalMatrixKeepsTheConsensus) {
    fundamentalWithFarPair<double>();
    fundamentalWithFarPair<float>();
}

}  // namespace
