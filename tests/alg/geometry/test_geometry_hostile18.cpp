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
#include "../target/homo_ransac_bad_pair.h"
#include "../target/homo_test_util.h"
#include "prcv_fundam.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"

namespace {

// One pair of an exact similarity moved far off (1e11 to 1e30) in one
// coordinate: every homography RANSAC keeps the other 19. Before, from 1e12
// on, every hypothesis's error sum over the pairs lay above the fixed
// starting score of 1e10 (and in single precision from about 1e20 on the
// squared differences overflowed), so every form reported no consensus.
TEST(RansacFarPair, ConsensusOfTheOtherPairsIsKept) {
    qxtest::ExpectConsensusBesideOneBadPair({1e11f, 1e12f, 1e20f, 1e30f, -1e30f});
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
