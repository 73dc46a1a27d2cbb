// Hostile callers, eleventh round: the stereo model's mean errors when each
// residual length is finite but their sum leaves the double range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qxbi_stereo_calib.h"

namespace {

// One view, one board point (the origin) seen by both cameras; both boards
// one unit in front of their camera with no rotation. The left principal
// point sits at (c, 0), so the left image residual is exactly -c; the stereo
// translation is (t, 0, 0), so both 3-D residuals have length exactly |t|,
// the left cross point projects to c - t and the right one to t.
struct OnePointRig {
    float image[2] = {0, 0};
    float board[2] = {0, 0};
    int32_t counts[1] = {1};
    std::vector<double> x;

    OnePointRig(double c, double t) : x(12 + 20, 0.0) {
        const int n = 1;
        x[5] = 1;              // left pose translation z
        x[6 * n + 7 + 5] = 1;  // right pose translation z
        double* camL = x.data() + 6 * n;
        double* camR = x.data() + 12 * n + 7;
        for (double* cam : {camL, camR}) {
            cam[2] = 1;  // fx
            cam[5] = 1;  // fy
        }
        camL[4] = c;         // cx
        x[12 * n + 17] = t;  // stereo translation x
    }
};

// Lengths near the top of the double range: each is finite, a mean of them
// is finite, only their sum is not. Before, the 3-D mean of the joint
// residual (2t / 2) and its total ((c + 2t) / 4) came out inf for
// c = t = 1e308 (and for c = t = DBL_MAX, where inf lies one step from the
// true mean, so finiteness is checked apart); the reprojection errors' total
// ((c + (|c - t| + t) / 2) / 2) came out inf for c = t = 1e308.
TEST(StereoModelHostile11, MeansOfLengthsWhoseSumLeavesTheDoubleRange) {
    const struct {
        double c, t;
    } cases[] = {{1e308, 1e308}, {DBL_MAX, DBL_MAX}, {1e308, -1e308}, {-1.5e308, 1e308}, {2.5, -1.5}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "c " << k.c << " t " << k.t);
        const double c = std::fabs(k.c), t = std::fabs(k.t);
        {
            OnePointRig r(k.c, k.t);
            double res[10];
            double means[4] = {-1, -1, -1, -1};
            _QXBI_StereoCalibPara_AllResidual(r.image, r.board, r.counts, r.image, r.board, r.counts, 1, r.x.data(),
                                              res, means);
            for (double m : means) EXPECT_TRUE(std::isfinite(m)) << m;
            EXPECT_DOUBLE_EQ(means[0], c);
            EXPECT_EQ(means[1], 0.0);
            EXPECT_DOUBLE_EQ(means[2], t);
            EXPECT_DOUBLE_EQ(means[3], c / 4 + t / 2);
        }
        // The cross residual |c - t| must itself be finite for the
        // reprojection errors to be.
        if (!std::isfinite(k.c - k.t)) continue;
        {
            OnePointRig r(k.c, k.t);
            double means[4] = {-1, -1, -1, -1};
            _QXBI_StereoCalibPara_ReprojError(r.image, r.board, r.counts, r.image, r.board, r.counts, 1, r.x.data(),
                                              means);
            const double cross = std::fabs(k.c - k.t) / 2 + t / 2;
            for (double m : means) EXPECT_TRUE(std::isfinite(m)) << m;
            EXPECT_DOUBLE_EQ(means[0], c);
            EXPECT_EQ(means[1], 0.0);
            EXPECT_DOUBLE_EQ(means[2], cross);
            EXPECT_DOUBLE_EQ(means[3], c / 4 + cross / 2);
        }
    }
}

// The extrinsic residual of three points on each side, every triple exactly
// (+-t, 0, 0): its mean is |t|. Before, the sum of six lengths of 1e308 (or
// of DBL_MAX) made it inf.
TEST(StereoModelHostile11, ExtrinsicMeanOfLengthsWhoseSumLeavesTheDoubleRange) {
    for (double t : {1e308, -DBL_MAX, 6e307, 3.0}) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        const float pts[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        const int32_t counts[1] = {3};
        const double p[6] = {0, 0, 0, t, 0, 0};
        double res[18];
        double mean = -1;
        _QXBI_StereoCalibPara_ExtResidual(pts, pts, counts, pts, pts, counts, 1, p, res, &mean);
        EXPECT_TRUE(std::isfinite(mean)) << mean;
        EXPECT_DOUBLE_EQ(mean, std::fabs(t));
    }
}

}  // namespace
