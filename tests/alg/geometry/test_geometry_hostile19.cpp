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
            std::vector<double> va, vb;
            qxtest::TwoViewPairs(n, seed, 500, 320, 240, o[0], o[1], &va, &vb);
            std::vector<double> a = va, b = vb;
            qxtest::ExactBuffer buf(bytes);
            double f[9];
            int32_t inliers = 0;
            ASSERT_EQ(
                PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(a.data(), b.data(), n, f, &inliers, buf.get(), 1.0, 0.99), 0);
            EXPECT_EQ(inliers, n);
            const double level = 0.25;
            EXPECT_LE(qxtest::WorstEpipolarDistance(f, va, vb), level);
            // The pairs written back are the corrected inliers, in their
            // order: each on the returned F, near its given place.
            EXPECT_LE(qxtest::WorstEpipolarDistance(f, a, b), level);
            double moved = 0;
            for (size_t i = 0; i < a.size(); ++i)
                moved = std::fmax(moved, std::fmax(std::fabs(a[i] - va[i]), std::fabs(b[i] - vb[i])));
            EXPECT_LE(moved, level);
        }
    }
}

}  // namespace
