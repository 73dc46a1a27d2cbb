// Hostile callers, sixth set: point sets whose coordinates are all far above
// or far below 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "prcv_fundam.h"
#include "prm_test_util.h"

namespace {

using qxtest::ExactBuffer;

using qxtest::allFinite;

// A homography DLT between two point sets both scaled by s. The mapping
// (x, y) -> ((x + 0.3y), (y - 0.2x)) / (1 + 0.1x) of the unscaled points
// becomes S·H·S⁻¹ (S = diag(s, s, 1)), a finite matrix for every s, and the
// normalisation makes the estimate independent of s. The spread of the
// points was measured by a sum of squares, which underflowed to 0 for
// coordinates below about 1e-154 (double) or 1e-19 (float) and overflowed
// above about 1e154 or 1e19: such sets were refused with -26 as if they were
// coincident or on one line. The estimate maps every point onto its companion.
template <class T>
void homographyAtUniformScale(double s) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    constexpr int n = 12;
    std::vector<T> p1(2 * n), p2(2 * n);
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        p1[2 * i] = static_cast<T>(s * x);
        p1[2 * i + 1] = static_cast<T>(s * y);
        p2[2 * i] = static_cast<T>(s * (x + 0.3 * y) / (1 + 0.1 * x));
        p2[2 * i + 1] = static_cast<T>(s * (y - 0.2 * x) / (1 + 0.1 * x));
    }
    const std::string what = std::to_string(std::log10(s)) + (sizeof(T) == 4 ? " float" : " double");
    T h[9];
    const PR_STATUS st = qxtest::homographyDlt(p1.data(), p2.data(), n, h, 1);
    ASSERT_EQ(st, 0) << what;
    ASSERT_TRUE(allFinite(h, 9)) << what;
    const double tol = sizeof(T) == 4 ? 1e-4 : 1e-10;  // of the scale
    for (int i = 0; i < n; ++i) {
        // In units of s, so that no product leaves the range of double.
        const double x = p1[2 * i] / s, y = p1[2 * i + 1] / s;
        const double w = static_cast<double>(h[6]) * s * x + static_cast<double>(h[7]) * s * y + h[8];
        const double mx = (static_cast<double>(h[0]) * x + static_cast<double>(h[1]) * y + h[2] / s) / w;
        const double my = (static_cast<double>(h[3]) * x + static_cast<double>(h[4]) * y + h[5] / s) / w;
        EXPECT_NEAR(mx, p2[2 * i] / s, tol) << what << " point " << i;
        EXPECT_NEAR(my, p2[2 * i + 1] / s, tol) << what << " point " << i;
    }
}

TEST(GeometryHostile6, HomographyDltOfUniformlyScaledPointSets) {
    for (double s : {1.0, 1e-150, 1e-160, 1e-200, 1e-300, 1e150, 1e160, 1e200, 1e300})
        homographyAtUniformScale<double>(s);
    for (double s : {1.0, 1e-18, 1e-20, 1e-25, 1e-35, 1e18, 1e20, 1e25, 1e35}) homographyAtUniformScale<float>(s);
}

// The same for the DLT of a projection matrix: 3-D points and their images
// both scaled by s give P' = S·P·diag(1/s, 1/s, 1/s, 1), finite for every s
// here; both normalisations measured the spread by sums of squares and
// refused such sets with -26. The estimate projects every point onto its
// image.
template <class T>
void projectionAtUniformScale(double s) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    constexpr int n = 10;
    const double p0[12] = {0.8, 0, 0.3, 0.1, 0, 0.8, 0.2, 0.2, 0.05, 0, 1, 0.5};
    std::vector<T> x3(3 * n), x2(2 * n);
    for (int i = 0; i < n; ++i) {
        const double a = u(rng), b = u(rng), c = u(rng) + 3;
        x3[3 * i] = static_cast<T>(a * s);
        x3[3 * i + 1] = static_cast<T>(b * s);
        x3[3 * i + 2] = static_cast<T>(c * s);
        const double w = p0[8] * a + p0[9] * b + p0[10] * c + p0[11];
        x2[2 * i] = static_cast<T>(s * (p0[0] * a + p0[1] * b + p0[2] * c + p0[3]) / w);
        x2[2 * i + 1] = static_cast<T>(s * (p0[4] * a + p0[5] * b + p0[6] * c + p0[7]) / w);
    }
    const std::string what = std::to_string(std::log10(s)) + (sizeof(T) == 4 ? " float" : " double");
    T p[12];
    const PR_STATUS st = qxtest::projectionDlt(x2.data(), x3.data(), n, p, 1);
    ASSERT_EQ(st, 0) << what;
    ASSERT_TRUE(allFinite(p, 12)) << what;
    const double tol = sizeof(T) == 4 ? 1e-3 : 1e-9;  // of the scale
    for (int i = 0; i < n; ++i) {
        // In units of s: P' applied to X'/s with its last column divided by s.
        const double X[3] = {x3[3 * i] / s, x3[3 * i + 1] / s, x3[3 * i + 2] / s};
        double r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = static_cast<double>(p[4 * k]) * X[0] + static_cast<double>(p[4 * k + 1]) * X[1] +
                   static_cast<double>(p[4 * k + 2]) * X[2] + p[4 * k + 3] / s;
        // The third row of P' is that of P divided by s: its image is r[2]·s.
        EXPECT_NEAR(r[0] / (r[2] * s), x2[2 * i] / s, tol) << what << " point " << i;
        EXPECT_NEAR(r[1] / (r[2] * s), x2[2 * i + 1] / s, tol) << what << " point " << i;
    }
}

TEST(GeometryHostile6, ProjectionDltOfUniformlyScaledPointSets) {
    for (double s : {1.0, 1e-150, 1e-160, 1e-200, 1e150, 1e160, 1e200}) projectionAtUniformScale<double>(s);
    for (double s : {1.0, 1e-18, 1e-20, 1e-25, 1e18, 1e20, 1e25}) projectionAtUniformScale<float>(s);
}

}  // namespace
