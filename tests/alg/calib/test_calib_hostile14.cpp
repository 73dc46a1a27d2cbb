// Hostile callers of the camera calibration area, fourteenth round: the
// second-version estimators on boards whose ids lie far from the board's own
// origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calib_rig.h"
#include "correct_boards.h"
#include "far_views.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"

namespace {

using namespace qxtest;

struct IdRun {
    int32_t status = -1;
    float K[9] = {};
    float dist[5] = {};
    float rms = -1;
    std::vector<float> poses;
    std::vector<float> viewErr;
};

// The nine views with every id moved by (squares, squares): the board moves
// by 20 squares along both axes.
struct FarIds : NineViews {
    std::vector<int32_t> ids;
};

FarIds farIds(const RigCamera& cam, uint32_t seed, int32_t squares) {
    FarIds f;
    static_cast<NineViews&>(f) = nineExactViews(cam, seed);
    f.ids = f.set.ids;
    for (int32_t& id : f.ids) id += squares;
    return f;
}

// The checked estimator, or with `fixed` the fixed-value form holding fx, fy,
// cx, cy, k1 and k2 at the rig's camera.
IdRun runIds(const FarIds& f, const RigCamera& cam, bool fixed) {
    const int32_t views = static_cast<int32_t>(f.set.counts.size());
    const int32_t maxPoints = f.set.maxCount();
    uint64_t bytes = 0;
    IdRun r;
    if (QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &bytes) != 0) return r;
    std::vector<double> buf(bytes / 8 + 1);
    r.poses.assign(16 * static_cast<size_t>(views), 0.0f);
    r.viewErr.assign(static_cast<size_t>(views), -1.0f);
    if (!fixed) {
        r.status =
            QXBI_CameraParaEstimate_32f_v2(f.ids.data(), f.exact.data(), f.set.counts.data(), maxPoints, views, r.K,
                                           r.dist, r.poses.data(), r.viewErr.data(), &r.rms, buf.data(), 20.0f);
    } else {
        const float kfix[9] = {static_cast<float>(cam.fx),
                               0,
                               static_cast<float>(cam.cx),
                               0,
                               static_cast<float>(cam.fy),
                               static_cast<float>(cam.cy),
                               0,
                               0,
                               1};
        const uint32_t kflags[9] = {1, 0, 1, 0, 1, 1, 0, 0, 0};
        const float dfix[5] = {static_cast<float>(cam.dist[0]), static_cast<float>(cam.dist[1]), 0, 0, 0};
        const uint32_t dflags[5] = {1, 1, 0, 0, 0};
        r.status = QXBI_CameraParaEstimateFixPara_32f_v2(f.ids.data(), f.exact.data(), f.set.counts.data(), maxPoints,
                                                         views, kfix, kflags, dfix, dflags, r.K, r.dist, r.poses.data(),
                                                         r.viewErr.data(), &r.rms, buf.data(), 20.0f);
    }
    return r;
}

// The estimate of exact views equals the rig's camera, and every pose maps
// the moved board onto the camera frame as the rig's pose maps the board.
// The float poses and board points carry the far board to about 1e-7 of
// its distance from the origin: the error allows that much.
void expectTruth(const IdRun& r, const FarIds& f, const RigCamera& cam, int32_t squares) {
    const double shift = 20.0 * squares;
    expectRigCamera(r.K, r.dist, cam);
    const double errBound = 0.01 + 2e-7 * std::fabs(shift);
    EXPECT_LT(r.rms, errBound);
    for (float e : r.viewErr) EXPECT_LT(e, errBound);
    ASSERT_EQ(r.poses.size(), f.set.poses.size());
    expectMovedPoses(r.poses.data(), f.set, shift, 1e-6);
}

// Nine exact views of the 11 x 8 board (square 20) with every id moved by
// the same number of squares along both axes: the camera is the rig's and
// the poses are the rig's moved with the board. Before, the estimator
// reported status 0 with a wrong camera and errors of 19 to 2816 px (seed 3
// at 3000 squares: fx 379.1, fy 366.4, 19.3 px; seed 7 at 10000: fy 12.0,
// 2816 px; seed 23 at 100000: fx 648.4, 96.1 px), or refused the views
// with -26 (seed 11 at 3000 squares); the fixed-value form with the camera
// held at the truth ended 7.1 px off at 700 squares (seed 3) and up to
// 1.2e5 px further out (seed 11 at 10000), all with status 0.
TEST(EstimatorV2Hostile14, BoardsFarFromTheirOriginReachTheTruth) {
    const RigCamera cam = DefaultCamera();
    struct Case {
        uint32_t seed;
        int32_t squares;
    };
    const Case cases[] = {{3, 0},      {3, 700},     {3, 3000},  {7, 10000}, {11, 3000},
                          {11, 10000}, {23, 100000}, {7, -5000}, {23, 100}};
    for (bool fixed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "fixed " << fixed << " seed " << c.seed << " squares " << c.squares);
            const FarIds f = farIds(cam, c.seed, c.squares);
            const IdRun r = runIds(f, cam, fixed);
            EXPECT_EQ(r.status, 0);
            if (r.status == 0) expectTruth(r, f, cam, c.squares);
        }
    }
}

// The distance-corrected estimator on nine exact views and the two extra
// boards A and B (d = 60 apart), the views' ids and, with `movedAB`, A's
// and B's moved by the same number of squares along both axes: the camera
// is the rig's, and A's and B's poses are the true ones moved with their
// board. Before, it reported status 0 with errors of 36 to 2.8e4 px (seed 3
// at 3000 squares: fx 29.6, fy 4.7, 164 px; seed 19 at 3000 with A and B
// moved: 2.8e4 px; seed 3 at 10000: fx 155.5; seed 7 at -4000: fx 22.9,
// fy 1.06), or refused the views (-26 for seed 7 at 3000 squares,
// 0x10000000 for seed 19 at 10000).
TEST(CorrectEstimatorHostile14, BoardsFarFromTheirOriginReachTheTruth) {
    const RigCamera cam = DefaultCamera();
    struct Case {
        uint32_t seed;
        int32_t squares;
        bool movedAB;
    };
    const Case cases[] = {{3, 0, false},    {3, 3000, false},   {3, 10000, true}, {7, 3000, false},
                          {19, 3000, true}, {19, 10000, false}, {7, -4000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " squares " << c.squares << " movedAB " << c.movedAB);
        const FarIds f = farIds(cam, c.seed, c.squares);
        CorrectSet ab = MakeCorrectSet(cam, 60);
        const double shiftAB = c.movedAB ? 20.0 * c.squares : 0.0;
        if (c.movedAB) {
            for (int32_t& id : ab.idsA) id += c.squares;
            for (int32_t& id : ab.idsB) id += c.squares;
        }
        const int32_t views = static_cast<int32_t>(f.set.counts.size());
        const int32_t maxPts = std::max(f.set.maxCount(), 48);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &bytes), 0);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        float K[9] = {}, dist[5] = {}, poseA[16] = {}, poseB[16] = {}, rms = -1;
        std::vector<float> poses(16 * static_cast<size_t>(views));
        std::vector<float> viewErr(static_cast<size_t>(views) + 2, -1.0f);
        const int32_t st = QXBI_CameraCorrectParaEstimate_32f(
            f.ids.data(), f.exact.data(), f.set.counts.data(), maxPts, views, ab.idsA.data(), ab.imgA.data(), 48,
            ab.idsB.data(), ab.imgB.data(), 48, K, dist, poses.data(), poseA, poseB, viewErr.data(), &rms,
            buffer.data(), 20.f, 60.f, 0.1f, 1.f);
        EXPECT_EQ(st, 0);
        if (st != 0) continue;
        EXPECT_NEAR(K[0], cam.fx, 1e-4 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-4 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.05);
        EXPECT_NEAR(K[5], cam.cy, 0.05);
        EXPECT_NEAR(dist[0], cam.dist[0], 1e-3);
        const double errBound = 0.01 + 2e-7 * std::fabs(20.0 * c.squares);
        EXPECT_LT(rms, errBound);
        for (float e : viewErr) EXPECT_LT(e, errBound);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(poseA[4 * i + j], ab.poseA[4 * i + j], 1e-4);
                EXPECT_NEAR(poseB[4 * i + j], ab.poseB[4 * i + j], 1e-4);
            }
            const double tA = ab.poseA[4 * i + 3] - (ab.poseA[4 * i] + ab.poseA[4 * i + 1]) * shiftAB;
            const double tB = ab.poseB[4 * i + 3] - (ab.poseB[4 * i] + ab.poseB[4 * i + 1]) * shiftAB;
            EXPECT_NEAR(poseA[4 * i + 3], tA, 1e-6 * std::fabs(shiftAB) + 0.05) << i;
            EXPECT_NEAR(poseB[4 * i + 3], tB, 1e-6 * std::fabs(shiftAB) + 0.05) << i;
        }
    }
}

// The first-version single-view pose with the camera held at the truth, one
// view at a time and all views through the thinning form, on exact views of
// the 11 x 8 board (square 20) moved along both axes: every pose is the
// rig's moved with the board. Before, the pose of views at 700 squares and
// more came back with status 0 and a mean error of 67 to 300 px (seed 3 at
// 700 squares: 71.5 px, the translation 3.7e4 off), and so did the thinning
// form.
TEST(PoseV1Hostile14, BoardsFarFromTheirOriginGiveThePose) {
    const RigCamera cam = DefaultCamera();
    const float K[9] = {static_cast<float>(cam.fx),
                        0,
                        static_cast<float>(cam.cx),
                        0,
                        static_cast<float>(cam.fy),
                        static_cast<float>(cam.cy),
                        0,
                        0,
                        1};
    const float dist[2] = {static_cast<float>(cam.dist[0]), static_cast<float>(cam.dist[1])};
    struct Case {
        uint32_t seed;
        int32_t squares;
    };
    const Case cases[] = {{3, 0}, {3, 700}, {7, 3000}, {11, 700}, {11, 10000}, {7, 30000}, {3, -2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " squares " << c.squares);
        const FarIds f = farIds(cam, c.seed, 0);
        const double shift = 20.0 * c.squares;
        std::vector<float> board = f.set.board2d;
        for (float& b : board) b += static_cast<float>(shift);
        const int32_t views = static_cast<int32_t>(f.set.counts.size());
        std::vector<float> poses(16 * static_cast<size_t>(views), 0.0f);
        int64_t off = 0;
        for (int32_t v = 0; v < views; ++v) {
            const int32_t n = f.set.counts[v];
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f(n, &bytes), QXB_STS_OK);
            std::vector<double> buf(bytes / 8 + 1);
            float err = -1;
            EXPECT_EQ(QXBI_CameraExtrinsEstimateErr_32f(board.data() + 2 * off, f.exact.data() + 2 * off, n, K, dist,
                                                        poses.data() + 16 * v, &err, buf.data()),
                      QXB_STS_OK)
                << v;
            EXPECT_LT(err, 1e-3f) << v;
            off += n;
        }
        expectMovedPoses(poses.data(), f.set, shift, 1e-6);

        const int32_t maxPoints = f.set.maxCount();
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraExtrinsParaEstimateSampleBufferSize(views, maxPoints, &bytes), QXB_STS_OK);
        std::vector<double> buf(bytes / 8 + 1);
        std::vector<float> all(16 * static_cast<size_t>(views), 0.0f);
        EXPECT_EQ(QXBI_CameraExtrinsParaEstimate_sample(board.data(), f.exact.data(), f.set.counts.data(), maxPoints,
                                                        views, K, dist, all.data(), buf.data()),
                  QXB_STS_OK);
        expectMovedPoses(all.data(), f.set, shift, 1e-6);
    }
}

// The second-version single-view pose with the camera held at the truth,
// one view at a time, on exact views of the 11 x 8 board (square 20) moved
// along both axes: every pose is the rig's moved with the board, with the
// board's points in front of the camera. The float poses carry the far
// board to a few 1e-6 of its distance from the origin. Before, at 30000
// squares one view of seed 3 came back with status 0 and a mean error of
// 76.8 px (its start homography, fitted in single precision on the far
// points, missed the view), and one view of seed 11 came back as the mirror
// image of its pose (the board behind the camera, the translation 1.2e6
// off) with an error of 0.04 px.
TEST(PoseV2Hostile14, BoardsFarFromTheirOriginGiveThePose) {
    const RigCamera cam = DefaultCamera();
    const float K[9] = {static_cast<float>(cam.fx),
                        0,
                        static_cast<float>(cam.cx),
                        0,
                        static_cast<float>(cam.fy),
                        static_cast<float>(cam.cy),
                        0,
                        0,
                        1};
    const float dist[5] = {static_cast<float>(cam.dist[0]), static_cast<float>(cam.dist[1]), 0, 0, 0};
    struct Case {
        uint32_t seed;
        int32_t squares;
    };
    const Case cases[] = {{3, 0}, {3, 3000}, {3, 30000}, {11, 10000}, {11, 30000}, {7, -30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " squares " << c.squares);
        const FarIds f = farIds(cam, c.seed, 0);
        const double shift = 20.0 * c.squares;
        int64_t off = 0;
        for (size_t v = 0; v < f.set.counts.size(); ++v) {
            const int32_t n = f.set.counts[v];
            std::vector<float> board(f.set.board2d.begin() + 2 * off, f.set.board2d.begin() + 2 * (off + n));
            for (float& b : board) b += static_cast<float>(shift);
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &bytes), 0);
            std::vector<double> buf(bytes / 8 + 1);
            float p[16] = {}, err = -1;
            EXPECT_EQ(QXBI_CameraExtrinsEstimateErr_32f_v2(board.data(), f.exact.data() + 2 * off, n, K, dist, p, &err,
                                                           buf.data()),
                      0)
                << v;
            EXPECT_LT(err, 0.01 + 2e-7 * std::fabs(shift)) << v;
            expectMovedPose(p, f.set.poses.data() + 16 * v, shift, 4e-6, v);
            off += n;
        }
    }
}

}  // namespace
