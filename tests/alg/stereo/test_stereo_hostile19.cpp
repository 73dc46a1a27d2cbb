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
// 2^grid within +-half, a and b multiples of 1/8 within +-1, so every
// coordinate is exact in double while o / 2^(grid - 3) stays below 2^52.
struct Patch {
    std::vector<double> points;
    double a = 0, b = 0;
};
Patch exactPatch(std::mt19937& rng, int32_t n, double half, double o, int grid = -20) {
    std::uniform_int_distribution<int> slope(-8, 8);
    const int64_t steps = static_cast<int64_t>(std::ldexp(half, -grid));
    std::uniform_int_distribution<int64_t> pos(-steps, steps);
    Patch p;
    // a + b = 1 would put the origin on the plane, which the least-squares
    // form s . p = -1 cannot represent.
    do {
        p.a = slope(rng) / 8.0;
        p.b = slope(rng) / 8.0;
    } while (p.a + p.b == 1.0);
    for (int32_t i = 0; i < n; ++i) {
        const double x = std::ldexp(static_cast<double>(pos(rng)), grid);
        const double y = std::ldexp(static_cast<double>(pos(rng)), grid);
        p.points.insert(p.points.end(), {x + o, y + o, p.a * x + p.b * y + o});
    }
    return p;
}

// Patches a few milli-units wide (the same kind of patch moved out by powers
// of two, exact moves): the least-squares fit and the RANSAC refit fit them
// at the origin's side and far out alike. Far out the normal matrix's two
// small eigenvalues lie at the rounding of its large one, and its inverse
// meets a pivot of 0; the points still fix their plane.
TEST(PlaneFitFar, SmallPatchesFarFromTheOriginFitTheirPlanes) {
    struct Row {
        double offset;
        double half;
    };
    const Row rows[] = {{1.0, 0x1p-10}, {0x1p16, 0x1p-10}, {0x1p20, 0x1p-6}, {0x1p24, 0x1p-2}, {0x1p16, 0x1p-14}};
    std::mt19937 rng(29);
    for (const Row& r : rows) {
        // A loose bound on the plane (the last test holds the rounding);
        // the refusal is the point here.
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

// A patch far smaller than one unit is fitted at the origin by bringing the
// points to unit order; the same patch moved out to coordinates of 1 and
// more (exact moves: every coordinate below) must fit as well. The
// principal-component fit and RANSAC (from a zero start, as the calibration
// correction calls it) against the exact plane of the patch.
TEST(PlaneFitFar, TinyPatchesAwayFromTheOriginFitLikeAtTheOrigin) {
    struct Row {
        double offset;
        double half;
    };
    // Grids of 2^-8 of the half width: exact coordinates.
    const Row rows[] = {{0x1p-28, 0x1p-30}, {0.75, 0x1p-30}, {1.0, 0x1p-28}, {0x1p10, 0x1p-24}, {-0x1p5, 0x1p-34}};
    std::mt19937 rng(2929);
    for (const Row& r : rows) {
        // A few units in the last place of the offset: the rounding the move
        // itself implies.
        const LD tol = 16.0L * std::ldexp(1.0L, -52) * std::fabs(r.offset) + 1e-9L * r.half;
        for (int trial = 0; trial < 30; ++trial) {
            const int32_t n = 30;
            Patch p = exactPatch(rng, n, r.half, r.offset, std::ilogb(r.half) - 8);
            const QXB3D_MATH_PF_POINTS pts{0, n, p.points.data()};
            double pca[4] = {0, 0, 0, 0};
            const int32_t sp = _QXB3D_MATH_PF_PCAEstimate_64f(&pts, pca);
            EXPECT_EQ(sp, 1) << "offset " << r.offset << " half " << r.half << " trial " << trial;
            if (sp == 1) {
                EXPECT_LE(largestDistance(p.points, n, pca), tol) << "offset " << r.offset << " trial " << trial;
            }
            uint64_t bytes = 0;
            _QXB3D_MATH_PF_RansacBufferSize_64f(n, &bytes);
            std::vector<double> work(bytes / 8 + 1);
            double rs[4] = {0, 0, 0, 0};
            const int32_t sr = QXB3D_MATH_PF_RansacEstimate_64f(&pts, 100, rs, work.data(), 0.99, r.half * 1e-3);
            EXPECT_EQ(sr, 1) << "offset " << r.offset << " half " << r.half << " trial " << trial;
            if (sr == 1) {
                EXPECT_LE(largestDistance(p.points, n, rs), tol) << "offset " << r.offset << " trial " << trial;
            }
        }
    }
}

// The least-squares fit of a patch a few hundred to a few million times its
// size away from the origin: every point within a few units in the last
// place of its coordinates of the fitted plane (the exact plane holds them
// all), as far out and as near the origin alike. The normal equations lose
// the condition number times that: up to millions of units for a unit patch
// 1024 units out.
TEST(PlaneFitFar, LeastSquaresHoldsPatchesToTheRoundingOfTheirOffset) {
    struct Row {
        double offset;
        double half;
    };
    const Row rows[] = {{0x1p8, 1.0}, {0x1p10, 1.0}, {0x1p11, 4.0}, {0.25, 0x1p-10}, {1.0, 0x1p-10}, {-0x1p9, 0.5}};
    std::mt19937 rng(292929);
    for (const Row& r : rows) {
        const LD tol = 64.0L * std::ldexp(1.0L, -52) * std::max(std::fabs(r.offset), r.half);
        for (int trial = 0; trial < 30; ++trial) {
            const int32_t n = 30;
            Patch p = exactPatch(rng, n, r.half, r.offset, std::ilogb(r.half) - 8);
            const QXB3D_MATH_PF_POINTS pts{0, n, p.points.data()};
            uint64_t bytes = 0;
            _QXB3D_MATH_PF_LSBufferSize_64f(n, &bytes);
            std::vector<double> work(bytes / 8 + 1);
            double ls[4] = {0, 0, 0, 0};
            ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&pts, ls, work.data()), 1) << "offset " << r.offset;
            EXPECT_LE(largestDistance(p.points, n, ls), tol)
                << "offset " << r.offset << " half " << r.half << " trial " << trial;
        }
    }
}

}  // namespace
