// Plane fitting of points far from the origin: a fit reported as a success
// holds the points it was given, checked in long double against planes the
// points lie on exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxb3d_geo.h"
#include "qxb3d_math.h"

namespace {

struct Aligned {
    explicit Aligned(uint64_t bytes) : v((bytes + 7) / 8 + 1, 0.0) {}
    void* get() { return v.data(); }
    std::vector<double> v;
};

// Largest distance of the points from the plane, in long double, over the
// largest coordinate magnitude of the points.
long double RelativeSpread(const std::vector<double>& p, const double plane[4]) {
    const long double a = plane[0], b = plane[1], c = plane[2], d = plane[3];
    const long double len = std::sqrt(a * a + b * b + c * c);
    long double worst = 0, big = 0;
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        const long double v = (a * p[i] + b * p[i + 1] + c * p[i + 2] + d) / len;
        worst = std::max(worst, std::fabs(v));
        for (int k = 0; k < 3; ++k) big = std::max(big, static_cast<long double>(std::fabs(p[i + k])));
    }
    return worst / big;
}

// n points spread by `spread` around (x0, y0) on the plane z = z0 + gx x + gy y,
// every coordinate an exact double (gradients and offsets of few bits).
std::vector<double> PointsOnPlane(int n, double x0, double y0, double z0, double gx, double gy, double spread,
                                  unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> p;
    for (int i = 0; i < n; ++i) {
        const double u = static_cast<double>(static_cast<int>(rng() % 2049) - 1024) / 1024.0 * spread;
        const double v = static_cast<double>(static_cast<int>(rng() % 2049) - 1024) / 1024.0 * spread;
        p.push_back(x0 + u);
        p.push_back(y0 + v);
        p.push_back(z0 + gx * (x0 + u) + gy * (y0 + v));
    }
    return p;
}

struct FarCase {
    double x0, y0, z0, gx, gy, spread;
};

// Sets of points on one plane at a distance from the origin up to 10^8 times
// their spread. Before the mend the normal equations of the least-squares fit
// (condition up to 10^16 and beyond) returned 1 with planes far off the
// points: at z = 10^6 with a spread of 1 the points lay up to about 300 (a
// few 10^-4 of the coordinates) from the plane returned.
const FarCase kFarCases[] = {
    {3e5, -2e5, 1e6, 0, 0, 1},    {3e5, -2e5, 1e6, 0.125, -0.25, 1},
    {3e3, -2e3, 1e4, 0, 0, 1e-3}, {3e7, -2e7, 1e8, 0.5, 0.25, 1},
    {3e9, -2e9, 1e10, 0, 0, 1e3}, {0, 0, 1e6, 0, 0, 1},
    {1e6, 1e6, 0, 0, 0, 1},       {-7e11, 1e11, 1e12, 0.5, 0, 1e4},
    {1, 1, 1e5, 0, 0, 1e-3},      {100, 100, 100, 0.25, 0.125, 1e-3},
};

TEST(StereoHostile6, LeastSquaresPlaneOfFarPointsHoldsThem) {
    int fitted = 0;
    for (const FarCase& c : kFarCases) {
        SCOPED_TRACE(::testing::Message() << "centre " << c.x0 << " " << c.y0 << " " << c.z0 << " spread " << c.spread);
        const std::vector<double> p = PointsOnPlane(60, c.x0, c.y0, c.z0, c.gx, c.gy, c.spread, 7);
        const QXB3D_MATH_PF_POINTS pts{0, 60, const_cast<double*>(p.data())};
        uint64_t bytes = 0;
        _QXB3D_MATH_PF_LSBufferSize_64f(60, &bytes);
        Aligned work(bytes);
        double plane[4] = {0, 0, 0, 0};
        const int32_t st = _QXB3D_MATH_PF_LSEstimate_64f(&pts, plane, work.get());
        if (st != 1) continue;  // a refusal is honest; a success must hold the points
        ++fitted;
        for (double v : plane) ASSERT_TRUE(std::isfinite(v));
        EXPECT_LT(RelativeSpread(p, plane), 1e-9L);
    }
    // Only the plane through the origin (z = 0) has no algebraic fit.
    EXPECT_EQ(fitted, 9);
}

TEST(StereoHostile6, RansacRefitOfFarPointsHoldsThem) {
    int fitted = 0;
    for (const FarCase& c : kFarCases) {
        SCOPED_TRACE(::testing::Message() << "centre " << c.x0 << " " << c.y0 << " " << c.z0 << " spread " << c.spread);
        const std::vector<double> p = PointsOnPlane(60, c.x0, c.y0, c.z0, c.gx, c.gy, c.spread, 9);
        const QXB3D_MATH_PF_POINTS pts{0, 60, const_cast<double*>(p.data())};
        uint64_t bytes = 0;
        _QXB3D_MATH_PF_RansacBufferSize_64f(60, &bytes);
        Aligned work(bytes);
        double plane[4] = {0, 0, 1, -c.z0};
        const double tol = 1e-6 * std::max({std::fabs(c.x0), std::fabs(c.y0), std::fabs(c.z0), 1.0});
        const int32_t st = QXB3D_MATH_PF_RansacEstimate_64f(&pts, 50, plane, work.get(), 0.99, tol);
        if (st != 1) continue;
        ++fitted;
        for (double v : plane) ASSERT_TRUE(std::isfinite(v));
        EXPECT_LT(RelativeSpread(p, plane), 1e-9L);
    }
    EXPECT_EQ(fitted, 9);
}

}  // namespace
