// The stereo engine's plane fits on small patches far from the origin,
// against the exact planes the patches lie on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxb3d_geo.h"

namespace {

using LD = long double;

// Largest distance of the points (packed x, y, z) from the plane, in long
// double.
LD largestDistance(const std::vector<double>& p, int32_t n, const double pl[4]) {
    const LD len = std::sqrt(LD{pl[0]} * pl[0] + LD{pl[1]} * pl[1] + LD{pl[2]} * pl[2]);
    LD worst = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double* q = &p[3 * static_cast<size_t>(i)];
        const LD v = LD{pl[0]} * q[0] + LD{pl[1]} * q[1] + LD{pl[2]} * q[2] + pl[3];
        worst = std::max(worst, std::fabs(v) / len);
    }
    return worst;
}

// A patch of n points on z = a x + b y about (o, o, o): x and y multiples of
// 2^-20 within +-half, a and b multiples of 1/8 within +-1, so every
// coordinate is exact in double up to offsets of 2^28.
struct Patch {
    std::vector<double> points;
    double a = 0, b = 0;
};
Patch exactPatch(std::mt19937& rng, int32_t n, double half, double o) {
    std::uniform_int_distribution<int> slope(-8, 8);
    const int64_t steps = static_cast<int64_t>(std::ldexp(half, 20));
    std::uniform_int_distribution<int64_t> pos(-steps, steps);
    Patch p;
    p.a = slope(rng) / 8.0;
    p.b = slope(rng) / 8.0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = std::ldexp(static_cast<double>(pos(rng)), -20);
        const double y = std::ldexp(static_cast<double>(pos(rng)), -20);
        p.points.insert(p.points.end(), {x + o, y + o, p.a * x + p.b * y + o});
    }
    return p;
}

// Patches a few milli-units wide (the same kind of patch moved out by powers
// of two, exact moves): the least-squares fit and the RANSAC refit fit them
// at the origin's side and far out alike. Far out the normal matrix's two small eigenvalues lie
// below the rounding of its large one; the points still fix their plane.
TEST(PlaneFitFar, SmallPatchesFarFromTheOriginFitTheirPlanes) {
    struct Row {
        double offset;
        double half;
    };
    const Row rows[] = {{1.0, 0x1p-10}, {0x1p16, 0x1p-10}, {0x1p20, 0x1p-6}, {0x1p24, 0x1p-2}, {0x1p16, 0x1p-14}};
    std::mt19937 rng(29);
    for (const Row& r : rows) {
        // Rounding of coordinates near the offset: 2^-52 of it; the fits'
        // own rounding grows with offset / spread on top of that.
        // Near the origin the normal equations hold the plane to about 1e-6
        // of the patch's size (their condition grows with offset / spread);
        // far out the fit must do as well.
        const LD tol = 4e-6L * r.half;
        for (int trial = 0; trial < 40; ++trial) {
            const int32_t n = 36;
            Patch p = exactPatch(rng, n, r.half, r.offset);
            const QXB3D_MATH_PF_POINTS pts{0, n, p.points.data()};
            uint64_t bytes = 0;
            _QXB3D_MATH_PF_RansacBufferSize_64f(n, &bytes);
            std::vector<double> work(bytes / 8 + 1);
            double ls[4] = {0, 0, 0, 0};
            ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&pts, ls, work.data()), 1)
                << "offset " << r.offset << " half " << r.half << " trial " << trial;
            EXPECT_LE(largestDistance(p.points, n, ls), tol) << "offset " << r.offset << " trial " << trial;
            // Four points lifted by a quarter of the spread: RANSAC keeps the
            // rest and refits them.
            std::vector<double> mixed = p.points;
            for (int32_t i = 0; i < 4; ++i) mixed[3 * static_cast<size_t>(i) + 2] += r.half / 4;
            const QXB3D_MATH_PF_POINTS all{0, n, mixed.data()};
            double rs[4] = {0, 0, 1, 0};
            ASSERT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&all, 200, rs, work.data(), 0.99, r.half * 1e-6), 1)
                << "offset " << r.offset << " half " << r.half << " trial " << trial;
            const std::vector<double> inliers(mixed.begin() + 12, mixed.end());
            EXPECT_LE(largestDistance(inliers, n - 4, rs), tol) << "offset " << r.offset << " trial " << trial;
        }
    }
}

}  // namespace
