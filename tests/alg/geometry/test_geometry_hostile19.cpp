// Hostile callers, nineteenth round: two-view problems moved far from the
// origin. Moving both images by a whole power of two leaves the geometry as
// it was, so the estimate must follow within the rounding that the moved
// coordinates themselves carry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "prcv_fundam.h"
#include "prm_test_util.h"

namespace {

// Exact pairs of n random points 3 to 6 units in front of two 500 px
// cameras (the second turned 0.1 rad about y and moved half a unit), the
// first image moved by `offset1` px, the second by `offset2`.
struct TwoViews {
    std::vector<double> a, b;
};

TwoViews makeTwoViews(int n, uint64_t seed, double offset1, double offset2) {
    qxtest::Gen g(seed);
    const double f = 500, cx = 320, cy = 240, c = std::cos(0.1), s = std::sin(0.1);
    const double p1[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    const double rt[12] = {c, 0, s, -0.5, 0, 1, 0, 0.05, -s, 0, c, 0.1};
    const double k[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    double p2[12];
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j)
            p2[4 * r + j] = k[3 * r] * rt[j] + k[3 * r + 1] * rt[4 + j] + k[3 * r + 2] * rt[8 + j];
    TwoViews v;
    for (int i = 0; i < n; ++i) {
        const double x[3] = {g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(3, 6)};
        double u1[2], u2[2];
        qxtest::Project34(p1, x, u1);
        qxtest::Project34(p2, x, u2);
        for (int d = 0; d < 2; ++d) {
            v.a.push_back(u1[d] + offset1);
            v.b.push_back(u2[d] + offset2);
        }
    }
    return v;
}

// The largest distance (px) of a second-image point from the epipolar line
// F·x1 of its partner, in long double.
double worstEpipolarDistance(const double* f, const std::vector<double>& a, const std::vector<double>& b) {
    long double worst = 0;
    for (size_t i = 0; i < a.size() / 2; ++i) {
        const long double x1[3] = {a[2 * i], a[2 * i + 1], 1}, x2[3] = {b[2 * i], b[2 * i + 1], 1};
        long double l[3], r = 0;
        for (int k = 0; k < 3; ++k) l[k] = f[3 * k] * x1[0] + f[3 * k + 1] * x1[1] + f[3 * k + 2] * x1[2];
        for (int k = 0; k < 3; ++k) r += l[k] * x2[k];
        worst = std::fmax(worst, std::fabs(r) / std::sqrt(l[0] * l[0] + l[1] * l[1]));
    }
    return static_cast<double>(worst);
}

// The fundamental-matrix RANSAC on exact pairs whose images lie 2^19 to
// 2^22 px from the origin (spread some 400 px; both images, or one of them):
// every pair is an inlier of the true F at a 1 px threshold, so all must be
// kept, and the returned F must put every pair on its epipolar line well
// within that threshold (the first candidate that takes every pair is
// kept and the refinement stops once its mean squared error is below 0.25,
// so exact pairs give anything from 1e-12 to a few hundredths of a pixel).
// Before, the 7-point candidates and their camera pair were formed on the
// raw coordinates: at 2^20 px 16 to 19 of 20 exact pairs were kept and F
// came back 1.3 to 8 px off, the corrected pairs up to 185 px away from the
// given ones, all with status 0. The draws are seeded by the clock, so
// several scenes run.
TEST(FarTwoViews, FundamentalRansacKeepsEveryExactPair) {
    const int n = 20;
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(n, &bytes), 0);
    const double offsets[][2] = {{0x1p19, 0x1p19}, {0x1p20, 0x1p20}, {0x1p22, 0x1p22}, {0x1p20, 0}, {0, 0x1p20}};
    for (const auto& o : offsets) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "offsets " << o[0] << ", " << o[1] << " seed " << seed);
            const TwoViews v = makeTwoViews(n, seed, o[0], o[1]);
            std::vector<double> a = v.a, b = v.b;
            qxtest::ExactBuffer buf(bytes);
            double f[9];
            int32_t inliers = 0;
            ASSERT_EQ(
                PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(a.data(), b.data(), n, f, &inliers, buf.get(), 1.0, 0.99), 0);
            EXPECT_EQ(inliers, n);
            const double level = 0.25;
            EXPECT_LE(worstEpipolarDistance(f, v.a, v.b), level);
            // The pairs written back are the corrected inliers, in their
            // order: each on the returned F, near its given place.
            EXPECT_LE(worstEpipolarDistance(f, a, b), level);
            double moved = 0;
            for (size_t i = 0; i < a.size(); ++i)
                moved = std::fmax(moved, std::fmax(std::fabs(a[i] - v.a[i]), std::fabs(b[i] - v.b[i])));
            EXPECT_LE(moved, level);
        }
    }
}

}  // namespace
