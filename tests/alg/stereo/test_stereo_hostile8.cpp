// Hostile callers of the stereo engine, eighth part: exported functions a
// caller reaches directly with its own input, at scales where products of
// two coordinates leave the double range although every result fits it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qxb3d_geo.h"
#include "stereo_test_util.h"

namespace {

struct Work {
    std::unique_ptr<double[]> mem;
    explicit Work(uint64_t bytes) : mem(new double[bytes / sizeof(double) + 1]) {}
    void* get() { return mem.get(); }
};

// Root mean squared distance of points from a plane, in long double (whose
// exponent range holds the squares of any double).
long double RmsDistance(const std::vector<double>& p, const double pl[4]) {
    const long double a = pl[0], b = pl[1], c = pl[2], d = pl[3];
    const long double l = std::sqrt(a * a + b * b + c * c);
    long double sum = 0;
    const size_t n = p.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        const long double v = (a * p[3 * i] + b * p[3 * i + 1] + c * p[3 * i + 2] + d) / l;
        sum += v * v;
    }
    return std::sqrt(sum / n);
}

// 80 points on the ground z = s and 20 points 3 s to 8 s above it, all
// coordinates scaled by s.
std::vector<double> GroundAndClutter(double s, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-5, 5);
    std::vector<double> pts;
    for (int i = 0; i < 100; ++i) {
        const double x = u(rng) * s, y = u(rng) * s;
        pts.insert(pts.end(), {x, y, i % 5 == 4 ? (3.0 + std::fabs(u(rng))) * s : s});
    }
    return pts;
}

// The fit quality of planes whose normal has a length beyond the double
// range (a three-point plane of points some 1e80 apart has one), and of
// points whose distances square beyond it, against the long double value.
TEST(StereoHostile8, PlaneFitQualityBeyondTheRangeOfSquares) {
    struct Case {
        const char* name;
        std::vector<double> pts;
        double plane[4];
    };
    std::vector<Case> cases;
    cases.push_back({"normal 1e200, distances 3", {0, 0, 4, 1, 2, -2, -5, 7, 4, 3, 3, -2}, {0, 0, 1e200, -1e200}});
    cases.push_back({"tilted normal 1e160", {1, 2, 3, -4, 5, 6, 7, -8, 9}, {3e160, -4e160, 12e160, 5e160}});
    cases.push_back({"distances 1e200", {0, 0, 1e200, 1, 1, -1e200, 2, 3, 3e199}, {0, 0, 1, 0}});
    cases.push_back({"distances 1e300, normal 1e-3", {0, 0, 1e300, 5, 5, -2e300}, {0, 1e-3, 0, 0}});
    {
        // A plane through three points of the clutter set at scale 1e90, as
        // the three-point fit gives it, measured on the whole set.
        std::vector<double> pts = GroundAndClutter(1e90, 5);
        double pl[4];
        const double three[9] = {pts[0], pts[1], pts[2], pts[3], pts[4], pts[5], pts[12], pts[13], pts[14]};
        _QXB3D_MATH_PF_ThreePointEstimate_64f(three, pl);
        cases.push_back({"three-point plane at 1e90", pts, {pl[0], pl[1], pl[2], pl[3]}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double v : c.plane) ASSERT_TRUE(std::isfinite(v));
        const QXB3D_MATH_PF_POINTS set{0, static_cast<int32_t>(c.pts.size() / 3), const_cast<double*>(c.pts.data())};
        double q = -1;
        _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&set, c.plane, &q);
        const long double want = RmsDistance(c.pts, c.plane);
        ASSERT_TRUE(std::isfinite(q)) << q;
        EXPECT_LE(std::fabs(q - want), 1e-12L * want) << "got " << q << ", want " << static_cast<double>(want);
    }
}

// RANSAC on 80 ground points and 20 clutter points at scales where the
// normals of the three-point samples are longer than the double range: the
// plane found holds the ground and leaves the clutter out.
TEST(StereoHostile8, RansacAtScalesBeyondTheRangeOfSquares) {
    for (const double s : {1e80, 1e95, 1e100}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const std::vector<double> pts = GroundAndClutter(s, 35);
        const QXB3D_MATH_PF_POINTS set{0, 100, const_cast<double*>(pts.data())};
        uint64_t bytes = 0;
        _QXB3D_MATH_PF_RansacBufferSize_64f(100, &bytes);
        Work w(bytes);
        double pl[4] = {0, 0, 0, 0};
        ASSERT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 1000, pl, w.get(), 0.99, 0.01 * s), 1);
        for (double v : pl) ASSERT_TRUE(std::isfinite(v));
        const long double l =
            std::sqrt(static_cast<long double>(pl[0]) * pl[0] + static_cast<long double>(pl[1]) * pl[1] +
                      static_cast<long double>(pl[2]) * pl[2]);
        EXPECT_NEAR(static_cast<double>(pl[0] / l), 0.0, 1e-9);
        EXPECT_NEAR(static_cast<double>(pl[1] / l), 0.0, 1e-9);
        EXPECT_NEAR(static_cast<double>(std::fabs(pl[2] / l)), 1.0, 1e-9);
        // The ground z = s: d / c = -s.
        EXPECT_NEAR(static_cast<double>(pl[3] / pl[2] / s), -1.0, 1e-9);
    }
    // No iterations: the plane given, z = 1 written with coefficients of
    // 1e200, selects the ground points at unit scale for the refit.
    const std::vector<double> pts = GroundAndClutter(1.0, 36);
    const QXB3D_MATH_PF_POINTS set{0, 100, const_cast<double*>(pts.data())};
    uint64_t bytes = 0;
    _QXB3D_MATH_PF_RansacBufferSize_64f(100, &bytes);
    Work w(bytes);
    double pl[4] = {0, 0, 1e200, -1e200};
    ASSERT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 0, pl, w.get(), 0.99, 0.01), 1);
    EXPECT_NEAR(pl[0] / pl[2], 0.0, 1e-12);
    EXPECT_NEAR(pl[1] / pl[2], 0.0, 1e-12);
    EXPECT_NEAR(pl[3] / pl[2], -1.0, 1e-12);
}

// Least squares and principal components of points on a tilted plane at
// scales where products of two entries of their scatter leave the double
// range: the plane found holds the points.
TEST(StereoHostile8, PlaneFitsAtScalesBeyondTheRangeOfSquares) {
    for (const double s : {1e60, 1e80, 1e100, 1e120, 1e140}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        // The plane 0.25 x - 0.5 y + z = 3 s, 40 points spread over about 5 s.
        const std::vector<double> pts = qxtest::tiltedPlanePoints(s, 40);
        const QXB3D_MATH_PF_POINTS set{0, 40, pts.data()};
        uint64_t bytes = 0;
        _QXB3D_MATH_PF_LSBufferSize_64f(40, &bytes);
        Work w(bytes);
        double ls[4] = {0, 0, 0, 0};
        double pca[4] = {0, 0, 0, 0};
        ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, ls, w.get()), 1);
        ASSERT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, pca), 1);
        for (const double* pl : {ls, pca}) {
            for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(pl[k]));
            // Every point within 1e-9 s of the plane found.
            EXPECT_LT(RmsDistance(pts, pl), 1e-9L * s);
            // Normal along (0.25, -0.5, 1).
            EXPECT_NEAR(static_cast<double>(pl[0] / pl[2]), 0.25, 1e-9);
            EXPECT_NEAR(static_cast<double>(pl[1] / pl[2]), -0.5, 1e-9);
        }
    }
}

}  // namespace
