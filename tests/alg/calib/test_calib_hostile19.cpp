// Hostile callers of the camera calibration area, nineteenth round: points
// that are not numbers or lie beyond any image in one view of every
// estimator and single-view pose (a refusal, never a success), results that
// must not depend on the scratch's maxPoints, and the distance-corrected
// estimation on exact views with a tight distance tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_rig.h"
#include "correct_boards.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"

namespace {

using namespace qxtest;

struct Views {
    std::vector<float> board, image;
    std::vector<int32_t> ids, counts;
    float square = 20;
};

Views makeViews(uint32_t seed, double noise, int captures) {
    const RigCameraSet s = DistortedCameraViews(seed, noise, captures);
    return Views{s.board2d, s.points, s.ids, s.counts, 20};
}

int maxCount(const Views& v) { return *std::max_element(v.counts.begin(), v.counts.end()); }

// Outputs of one estimation, pre-filled with a pattern so that a call that
// writes nothing can be told apart.
struct Est {
    int32_t status = -1;
    float K[9], dist[5], rms = -7;
    std::vector<float> poses;
    explicit Est(size_t views) : poses(16 * views, -7.0f) {
        std::fill(K, K + 9, -7.0f);
        std::fill(dist, dist + 5, -7.0f);
    }
    bool untouched() const {
        for (float k : K)
            if (k != -7.0f) return false;
        for (float d : dist)
            if (d != -7.0f) return false;
        for (float p : poses)
            if (p != -7.0f) return false;
        return rms == -7.0f;
    }
    bool sameBits(const Est& o) const {
        return status == o.status && std::memcmp(K, o.K, sizeof(K)) == 0 &&
               std::memcmp(dist, o.dist, sizeof(dist)) == 0 && std::memcmp(&rms, &o.rms, sizeof(rms)) == 0 &&
               poses.size() == o.poses.size() &&
               std::memcmp(poses.data(), o.poses.data(), poses.size() * sizeof(float)) == 0;
    }
};

Est runV1(const Views& v, int32_t maxPoints) {
    const int32_t n = static_cast<int32_t>(v.counts.size());
    Est r(static_cast<size_t>(n));
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CameraParaEstimateBufferSize_32f(n, maxPoints, &bytes), QXB_STS_OK);
    std::vector<double> buf(bytes / 8 + 1);
    r.status =
        static_cast<int32_t>(QXBI_CameraParaEstimate_32f(v.board.data(), v.image.data(), v.counts.data(), maxPoints, n,
                                                         r.K, r.dist, r.poses.data(), &r.rms, buf.data()));
    return r;
}

Est runV2(const Views& v, int32_t maxPoints) {
    const int32_t n = static_cast<int32_t>(v.counts.size());
    Est r(static_cast<size_t>(n));
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(n, maxPoints, &bytes), 0);
    std::vector<double> buf(bytes / 8 + 1);
    r.status = QXBI_CameraParaEstimate_32f_v2(v.ids.data(), v.image.data(), v.counts.data(), maxPoints, n, r.K, r.dist,
                                              r.poses.data(), nullptr, &r.rms, buf.data(), v.square);
    return r;
}

const float kHostile[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e38f};

// One image point (x or y) of the third view, or one board point of it, not
// a number, infinite or beyond any image: both estimators refuse the views
// (the second version leaving its outputs alone), never a success.
TEST(CalibHostile19, HostilePointValuesAreRefusedByBothEstimators) {
    const Views base = makeViews(3, 0.1, 10);
    ASSERT_EQ(runV1(base, maxCount(base)).status, 0);
    ASSERT_EQ(runV2(base, maxCount(base)).status, 0);
    const size_t p = static_cast<size_t>(base.counts[0] + base.counts[1] + 7);
    for (float bad : kHostile)
        for (int where = 0; where < 3; ++where) {
            SCOPED_TRACE(testing::Message() << "value " << bad << " at " << where);
            Views v = base;
            if (where == 0) v.image[2 * p] = bad;
            if (where == 1) v.image[2 * p + 1] = bad;
            if (where == 2) v.board[2 * p] = bad;
            EXPECT_NE(runV1(v, maxCount(v)).status, 0);
            if (where < 2) {
                const Est r2 = runV2(v, maxCount(v));
                EXPECT_NE(r2.status, 0);
                EXPECT_TRUE(r2.untouched());
            }
        }
}

// The single-view poses with the same values in one point: both refuse.
TEST(CalibHostile19, HostilePointValuesAreRefusedBySingleViewPoses) {
    const Views base = makeViews(3, 0.0, 10);
    const float K[9] = {800, 0, 323.5f, 0, 801.6f, 237.75f, 0, 0, 1};
    const float dist[5] = {-0.12f, 0.08f, 0, 0, 0};
    const int32_t n = base.counts[0];
    uint64_t b1 = 0, b2 = 0;
    ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f(n, &b1), QXB_STS_OK);
    ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &b2), 0);
    std::vector<double> buf1(b1 / 8 + 1), buf2(b2 / 8 + 1);
    for (float bad : kHostile)
        for (int where = 0; where < 3; ++where) {
            SCOPED_TRACE(testing::Message() << "value " << bad << " at " << where);
            std::vector<float> board(base.board.begin(), base.board.begin() + 2 * n);
            std::vector<float> image(base.image.begin(), base.image.begin() + 2 * n);
            if (where == 0) image[14] = bad;
            if (where == 1) board[14] = bad;
            if (where == 2) board[15] = bad;
            float pose[16], err = -7;
            EXPECT_NE(
                QXBI_CameraExtrinsEstimateErr_32f(board.data(), image.data(), n, K, dist, pose, &err, buf1.data()),
                QXB_STS_OK);
            float pose2[16], err2 = -7;
            std::fill(pose2, pose2 + 16, -7.0f);
            EXPECT_NE(
                QXBI_CameraExtrinsEstimateErr_32f_v2(board.data(), image.data(), n, K, dist, pose2, &err2, buf2.data()),
                0);
            EXPECT_EQ(err2, -7.0f);
            for (float q : pose2) EXPECT_EQ(q, -7.0f);
        }
}

// The scratch is laid out for maxPoints points a view; the results depend on
// the points only: any maxPoints from the largest count up gives the same
// bits in both estimators.
TEST(CalibHostile19, ResultsDoNotDependOnMaxPoints) {
    for (uint32_t seed : {1u, 4u, 6u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Views v = makeViews(seed, 0.2, 12);
        const int32_t largest = maxCount(v);
        const Est ref1 = runV1(v, largest), ref2 = runV2(v, largest);
        ASSERT_EQ(ref1.status, 0);
        ASSERT_EQ(ref2.status, 0);
        for (int32_t mp : {largest + 1, 400, 2500}) {
            SCOPED_TRACE(testing::Message() << "maxPoints " << mp);
            EXPECT_TRUE(runV1(v, mp).sameBits(ref1));
            EXPECT_TRUE(runV2(v, mp).sameBits(ref2));
        }
    }
}

// The checked fixed-value forms take every null pointer, the fixed arrays
// included, before the range checks, as the plain checked form and the
// distance-corrected one do: a null fixed array with a view count of 3 (or
// a count of 3, or a square size of 0) gave 0x10000019 in the second-version
// form and 0x10000014 in the distance-corrected one.
TEST(CalibHostile19, NullFixedArraysComeBeforeTheRangeChecks) {
    const Views v = makeViews(3, 0.0, 6);
    const int32_t n = static_cast<int32_t>(v.counts.size());
    const int32_t mp = std::max(maxCount(v), 48);
    std::vector<double> buf(1 << 16);
    const float kf[9] = {}, df[5] = {};
    const uint32_t kfl[9] = {}, dfl[5] = {};
    float K[9], dist[5], pA[16], pB[16], rms = 0;
    std::vector<float> poses(16 * static_cast<size_t>(n));
    std::vector<int32_t> shortCounts = v.counts;
    shortCounts[1] = 3;
    struct Bad {
        const char* what;
        int32_t views;
        const int32_t* counts;
        float square;
    };
    const Bad bads[] = {{"3 views", 3, v.counts.data(), 20.f},
                        {"a count of 3", n, shortCounts.data(), 20.f},
                        {"square size 0", n, v.counts.data(), 0.f}};
    for (const Bad& b : bads)
        for (int nul = 0; nul < 4; ++nul) {
            SCOPED_TRACE(testing::Message() << b.what << ", null fixed array " << nul);
            const float* k = nul == 0 ? nullptr : kf;
            const uint32_t* kl = nul == 1 ? nullptr : kfl;
            const float* d = nul == 2 ? nullptr : df;
            const uint32_t* dl = nul == 3 ? nullptr : dfl;
            EXPECT_EQ(
                QXBI_CameraParaEstimateFixPara_32f_v2(v.ids.data(), v.image.data(), b.counts, mp, b.views, k, kl, d, dl,
                                                      K, dist, poses.data(), nullptr, &rms, buf.data(), b.square),
                static_cast<int32_t>(QXB_STS_ERR_NULL_PTR));
            EXPECT_EQ(QXBI_CameraCorrectParaEstimateFixPara_32f(
                          v.ids.data(), v.image.data(), b.counts, mp, b.views, v.ids.data(), v.image.data(), 48,
                          v.ids.data(), v.image.data(), 48, k, kl, d, dl, K, dist, poses.data(), pA, pB, nullptr, &rms,
                          buf.data(), b.square, 60.f, 0.1f, 1.f),
                      static_cast<int32_t>(QXB_STS_ERR_NULL_PTR));
        }
}

// The distance-corrected estimation on exact views (six views, the two extra
// boards exactly d apart) with the distance held tightly: the truth fits
// every point and the distance exactly, so the camera must be the truth
// whatever the tolerance and weight factor. With tolerance 0.1 and factor 1
// it was; with tolerance 1e-5 (factor 1) it reported status 0 with cx 341.29
// (truth 323.5) and RMS 0.056 px, with factor 1e6 (tolerance 0.1) cx 343.50
// and RMS 0.39 px (seed 19, d 60; seed 3, d 25: cx 128.7, RMS 0.85 px): the
// optimiser stopped short on the stiff distance edge.
TEST(CalibHostile19, TightDistanceToleranceKeepsTheTruth) {
    RigCamera cam = DefaultCamera();
    cam.dist[0] = -0.1;
    cam.dist[1] = 0.05;
    struct Case {
        uint32_t seed;
        double d;
        float tolerance, factor;
    };
    const Case cases[] = {{19, 60, 0.1f, 1.0f}, {19, 60, 1e-5f, 1.0f}, {19, 60, 0.1f, 1e6f}, {3, 25, 0.1f, 1.0f},
                          {3, 25, 1e-5f, 1.0f}, {3, 25, 0.1f, 1e6f},   {7, 60, 1e-5f, 1.0f}, {7, 25, 0.1f, 1e6f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << k.seed << " d " << k.d << " tolerance " << k.tolerance
                                        << " factor " << k.factor);
        RigConfig rc = OneCamera(cam);
        rc.captures = 6;
        rc.seed = k.seed;
        const RigData rig = GenerateRig(rc);
        const RigCameraSet& s = rig.cameras[0];
        const CorrectSet c = MakeCorrectSet(cam, k.d);
        const int32_t views = static_cast<int32_t>(s.counts.size());
        const int32_t maxPts = std::max(s.maxCount(), 48);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &bytes), 0);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        float K[9], dist[5], poseA[16], poseB[16], rms = -1;
        std::vector<float> poses(16 * static_cast<size_t>(views));
        ASSERT_EQ(QXBI_CameraCorrectParaEstimate_32f(s.ids.data(), s.points.data(), s.counts.data(), maxPts, views,
                                                     c.idsA.data(), c.imgA.data(), 48, c.idsB.data(), c.imgB.data(), 48,
                                                     K, dist, poses.data(), poseA, poseB, nullptr, &rms, buffer.data(),
                                                     20.0f, static_cast<float>(k.d), k.tolerance, k.factor),
                  0);
        EXPECT_LT(rms, 1e-3f);
        EXPECT_NEAR(K[0], cam.fx, 1e-4 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-4 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.05);
        EXPECT_NEAR(K[5], cam.cy, 0.05);
        EXPECT_NEAR(dist[0], cam.dist[0], 1e-3);
        for (int i = 0; i < 12; ++i) {
            const double tol = i % 4 == 3 ? 1e-2 : 1e-5;
            EXPECT_NEAR(poseA[i], c.poseA[i], tol) << i;
            EXPECT_NEAR(poseB[i], c.poseB[i], tol) << i;
        }
    }
}

}  // namespace
