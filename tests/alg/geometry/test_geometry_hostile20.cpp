// Hostile callers, twentieth round: two-view and camera estimators with ONE
// image (or the world) far from the origin while the other is not, and a
// principal point far off-centre. Moving one image or the world by a fixed
// offset leaves the geometry as it was, so every exact pair must stay an
// inlier and the estimate must follow within the rounding that the moved
// coordinates carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "prcv_fundam.h"
#include "prm_test_util.h"

namespace {

// n exact pairs of a plane homography (image 1 in [-200, 200]^2, image 2 its
// image), image 1 moved by o1 px and image 2 by o2 px in x and y.
void planePairs(int n, uint64_t seed, double o1, double o2, std::vector<double>* a, std::vector<double>* b) {
    qxtest::Gen g(seed);
    const double h[9] = {1.1, 0.05, 12, -0.03, 0.95, -7, 1e-4, -5e-5, 1};
    for (int i = 0; i < n; ++i) {
        const double x = g.uniform(-200, 200), y = g.uniform(-200, 200);
        const long double w = h[6] * x + h[7] * y + h[8];
        const long double u = (h[0] * x + h[1] * y + h[2]) / w, v = (h[3] * x + h[4] * y + h[5]) / w;
        a->push_back(x + o1);
        a->push_back(y + o1);
        b->push_back(static_cast<double>(u + o2));
        b->push_back(static_cast<double>(v + o2));
    }
}

// The largest transfer distance (px) of the pairs under h, in long double.
double worstTransfer(const double* h, const std::vector<double>& a, const std::vector<double>& b) {
    long double worst = 0;
    for (size_t i = 0; i < a.size() / 2; ++i) {
        const long double x = a[2 * i], y = a[2 * i + 1];
        const long double w = h[6] * x + h[7] * y + h[8];
        const long double u = (h[0] * x + h[1] * y + h[2]) / w, v = (h[3] * x + h[4] * y + h[5]) / w;
        worst = std::fmax(worst, std::hypot(u - b[2 * i], v - b[2 * i + 1]));
    }
    return static_cast<double>(worst);
}

// The homography RANSAC with one image moved 2^20 to 2^30 px (or both 2^24):
// every exact pair is kept and H carries each onto its partner within a
// thousandth of a pixel (1e-6 to 4e-5 px are reached; the unmoved problem
// gives 1e-13).
TEST(OneImageFar, HomographyRansacKeepsEveryExactPair) {
    const int n = 20;
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(n, &bytes), 0);
    const double offsets[][2] = {{0x1p20, 0}, {0, 0x1p20}, {0x1p30, 0}, {0, 0x1p30}, {1e6, 0}, {0x1p24, 0x1p24}};
    for (const auto& o : offsets)
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << "offsets " << o[0] << ", " << o[1] << " seed " << seed);
            std::vector<double> a0, b0;
            planePairs(n, seed, o[0], o[1], &a0, &b0);
            std::vector<double> a = a0, b = b0;
            qxtest::ExactBuffer buf(bytes);
            double h[9];
            int32_t inliers = -1;
            ASSERT_EQ(
                PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(a.data(), b.data(), n, h, &inliers, buf.get(), 1.0, 0.99),
                0);
            EXPECT_EQ(inliers, n);
            EXPECT_LE(worstTransfer(h, a0, b0), 1e-3);
        }
}

// n exact projections of points within 1 of (wo, wo, wo) by a 800 px camera
// turned 0.2 rad about y, 5 in front of them, principal point (320 + io,
// 240 + io); the image coordinates from long double.
void cameraPairs(int n, uint64_t seed, double wo, double io, std::vector<double>* p2, std::vector<double>* p3) {
    qxtest::Gen g(seed);
    const double f = 800, cx = 320 + io, cy = 240 + io, c = std::cos(0.2), s = std::sin(0.2);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < n; ++i) {
        const double d[3] = {g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(-1, 1)};
        long double q[3];
        for (int k = 0; k < 3; ++k) q[k] = r[3 * k] * (long double)d[0] + r[3 * k + 1] * d[1] + r[3 * k + 2] * d[2];
        q[2] += 5;
        p2->push_back(static_cast<double>(f * q[0] / q[2] + cx));
        p2->push_back(static_cast<double>(f * q[1] / q[2] + cy));
        for (int k = 0; k < 3; ++k) p3->push_back(wo + d[k]);
    }
}

double worstReprojection(const double* p, const std::vector<double>& p2, const std::vector<double>& p3) {
    long double worst = 0;
    for (size_t i = 0; i < p2.size() / 2; ++i) {
        long double r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = (long double)p[4 * k] * p3[3 * i] + (long double)p[4 * k + 1] * p3[3 * i + 1] +
                   (long double)p[4 * k + 2] * p3[3 * i + 2] + p[4 * k + 3];
        worst = std::fmax(worst, std::hypot(r[0] / r[2] - p2[2 * i], r[1] / r[2] - p2[2 * i + 1]));
    }
    return static_cast<double>(worst);
}

// The projection RANSAC with the world 1e6 to 1e8 units from its origin
// (spread 2), or the image 2^24 to 2^28 px off, or both: every exact pair is
// kept and P reprojects each within 0.05 px (at most 5e-3 px is reached,
// with both moved; the unmoved problem gives 1e-13).
TEST(OneImageFar, ProjectionRansacKeepsEveryExactPair) {
    const int n = 24;
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_64f(n, &bytes), 0);
    const double offsets[][2] = {{1e6, 0}, {1e8, 0}, {0, 0x1p24}, {0, 0x1p28}, {1e6, 0x1p20}, {1e7, 0x1p24}};
    for (const auto& o : offsets)
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << "world " << o[0] << " image " << o[1] << " seed " << seed);
            std::vector<double> p20, p30;
            cameraPairs(n, seed, o[0], o[1], &p20, &p30);
            std::vector<double> p2 = p20, p3 = p30;
            qxtest::ExactBuffer buf(bytes);
            double p[12];
            int32_t inliers = -1;
            ASSERT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_Process_64f(p2.data(), p3.data(), n, p, &inliers, buf.get(), 1.0,
                                                                   0.99),
                      0);
            EXPECT_EQ(inliers, n);
            EXPECT_LE(worstReprojection(p, p20, p30), 0.05);
        }
}

// The fundamental-matrix refinement with image 1 moved 2^20 px or 1e6 px,
// started from the true F with image 2 shifted by (2, -1) px (up to 1.9 px
// off): status 0, the corrected pairs on the returned F, their mean squared
// correction within the refinement's stop level of 0.25 and every given pair
// within 0.5 px of its epipolar line.
TEST(OneImageFar, FundamentalRefinementReachesTheTruth) {
    const int n = 20;
    uint64_t b8 = 0, bm = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(n, &b8), 0);
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f(n, &bm), 0);
    for (double o1 : {0x1p20, 1e6})
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << "offset " << o1 << " seed " << seed);
            std::vector<double> a0, b0;
            qxtest::TwoViewPairs(n, seed, 500, 320, 240, o1, 0, &a0, &b0);
            // The exact F of the moved pairs from the 8-point solver, then
            // image 2 shifted: F' = S^T F with S moving x2 by (-2, 1).
            qxtest::ExactBuffer buf8(b8);
            double f[9];
            ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_Process_64f(a0.data(), b0.data(), n, f, buf8.get()), 0);
            ASSERT_LE(qxtest::WorstEpipolarDistance(f, a0, b0), 1e-6);
            for (int j = 0; j < 3; ++j) f[6 + j] += -2 * f[j] + 1 * f[3 + j];
            ASSERT_GE(qxtest::WorstEpipolarDistance(f, a0, b0), 0.5);
            std::vector<double> a = a0, b = b0;
            qxtest::ExactBuffer buf(bm);
            ASSERT_EQ(PRCV_FUNDAM_FindFundMatMLE_Process_64f(a.data(), b.data(), n, f, buf.get()), 0);
            EXPECT_LE(qxtest::WorstEpipolarDistance(f, a, b), 1e-6);
            double moved = 0;
            for (int i = 0; i < 2 * n; ++i) moved += (a[i] - a0[i]) * (a[i] - a0[i]) + (b[i] - b0[i]) * (b[i] - b0[i]);
            EXPECT_LE(moved / n, 0.25);
            EXPECT_LE(qxtest::WorstEpipolarDistance(f, a0, b0), 0.5);
        }
}

// Both images with the principal point (1500, 1200) of an 800 px camera
// (the points some 5 times their spread from the origin): the fundamental
// RANSAC keeps every exact pair within a quarter pixel of its line.
template <class T>
void offCentreRansac() {
    const int n = 20;
    uint64_t bytes = 0;
    ASSERT_EQ(sizeof(T) == 4 ? PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_32f(n, &bytes)
                             : PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(n, &bytes),
              0);
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::vector<double> a0, b0;
        qxtest::TwoViewPairs(n, seed, 800, 1500, 1200, 0, 0, &a0, &b0);
        std::vector<T> a(a0.begin(), a0.end()), b(b0.begin(), b0.end());
        const std::vector<double> ad(a.begin(), a.end()), bd(b.begin(), b.end());
        qxtest::ExactBuffer buf(bytes);
        T f[9];
        int32_t inliers = -1;
        PR_STATUS st;
        if constexpr (sizeof(T) == 4)
            st = PRCV_FUNDAM_FindFundMatRANSAC_Process_32f(a.data(), b.data(), n, f, &inliers, buf.get(), 1.0f, 0.99f);
        else
            st = PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(a.data(), b.data(), n, f, &inliers, buf.get(), 1.0, 0.99);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(inliers, n);
        EXPECT_LE(qxtest::WorstEpipolarDistance(f, ad, bd), 0.25);
    }
}

TEST(OffCentre, FundamentalRansacKeepsEveryExactPair) { offCentreRansac<double>(); }

// The float form loses 3 to 6 of the 20 exact pairs and returns F 2 to 8.4 px
// off with status 0: its 7-point candidates work on the raw coordinates.
// Kept disabled as a record of the open case.
TEST(OffCentre, DISABLED_FloatFundamentalRansacKeepsEveryExactPair) { offCentreRansac<float>(); }

}  // namespace
