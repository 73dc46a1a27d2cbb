// Hostile callers of the camera calibration area, thirteenth round: the
// first-version estimators on boards whose points lie far from the board's
// own origin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "calib_rig.h"
#include "far_views.h"
#include "qxbi_calib_estimate.h"

namespace {

using namespace qxtest;

struct FarRun {
    uint32_t status = ~0u;
    float K[9] = {};
    float dist[2] = {};
    float rms = -1;
    std::vector<float> poses;
};

// The nine views with every board point moved by (shift, shift).
struct FarBoard : NineViews {
    std::vector<float> board;
};

FarBoard farBoard(const RigCamera& cam, uint32_t seed, float shift) {
    FarBoard f;
    static_cast<NineViews&>(f) = nineExactViews(cam, seed);
    f.board = f.set.board2d;
    for (float& b : f.board) b += shift;
    return f;
}

enum class Form { kPlain, kSample, kFixed };

// The estimate of `form` on f's views: the checked plain estimator, the
// checked thinning form, or the fixed-value form with K, k1 and k2 held at
// the rig's camera.
FarRun run(const FarBoard& f, const RigCamera& cam, Form form) {
    const int32_t views = static_cast<int32_t>(f.set.counts.size());
    const int32_t maxPoints = f.set.maxCount();
    uint64_t bytes = 0;
    FarRun r;
    const uint32_t sizeStatus = form == Form::kSample
                                    ? QXBI_CameraParaEstimateSampleBufferSize(views, maxPoints, &bytes)
                                    : QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes);
    if (sizeStatus != 0u) return r;
    std::vector<double> buf(bytes / 8 + 1);
    r.poses.assign(16 * static_cast<size_t>(views), 0.0f);
    const float* b = f.board.data();
    const float* img = f.exact.data();
    const int32_t* counts = f.set.counts.data();
    if (form == Form::kPlain) {
        r.status = QXBI_CameraParaEstimate_32f(b, img, counts, maxPoints, views, r.K, r.dist, r.poses.data(), &r.rms,
                                               buf.data());
    } else if (form == Form::kSample) {
        r.status = QXBI_CameraParaEstimate_sample(b, img, counts, maxPoints, views, 2, r.K, r.dist, r.poses.data(),
                                                  &r.rms, buf.data());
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
        const float dfix[2] = {static_cast<float>(cam.dist[0]), static_cast<float>(cam.dist[1])};
        const uint32_t dflags[2] = {1, 1};
        r.status = QXBI_CameraParaEstimateFixPara_32f(b, img, counts, maxPoints, views, 2, kfix, kflags, dfix, dflags,
                                                      r.K, r.dist, r.poses.data(), &r.rms, buf.data());
    }
    return r;
}

// The estimate of exact views equals the rig's camera, and every pose maps
// the moved board onto the camera frame as the rig's pose maps the board.
void expectTruth(const FarRun& r, const FarBoard& f, const RigCamera& cam, float shift) {
    expectRigCamera(r.K, r.dist, cam);
    EXPECT_LT(r.rms, 0.01f);
    ASSERT_EQ(r.poses.size(), f.set.poses.size());
    expectMovedPoses(r.poses.data(), f.set, shift, 1e-4);
}

// Nine exact views of the 11 x 8 board (square 20) with every point moved
// by the same number of squares along both axes, from 0 to 3000 squares:
// the camera is the rig's and the poses are the rig's moved with the board.
// Before, the estimators reported status 0 with a wrong camera and errors
// of 1.8 to 46 px (seed 3 at 700 squares: fx 751.8, fy 756.6, cy 209.5,
// k1 0.61, 39.3 px; seed 7 at 150 squares: 42.7 px), or refused the views
// with QXB_STS_ERR (seed 23 at 100 squares); the fixed-value form with the
// camera held at the truth still ended at 26.2 px (seed 3, 700 squares).
// Nearer boards (up to 75 squares for these views) reached the truth.
TEST(EstimatorHostile13, BoardsFarFromTheirOriginReachTheTruth) {
    const RigCamera cam = DefaultCamera();
    struct Case {
        uint32_t seed;
        float squares;
    };
    const Case cases[] = {{3, 0}, {3, 700}, {3, 1000}, {3, 3000}, {7, 150}, {7, 200}, {11, 300}, {23, 100}, {23, 150}};
    for (Form form : {Form::kPlain, Form::kSample, Form::kFixed}) {
        for (const Case& c : cases) {
            const float shift = 20 * c.squares;
            SCOPED_TRACE(testing::Message()
                         << "form " << static_cast<int>(form) << " seed " << c.seed << " shift " << shift);
            const FarBoard f = farBoard(cam, c.seed, shift);
            const FarRun r = run(f, cam, form);
            EXPECT_EQ(r.status, 0u);
            if (r.status == 0u) expectTruth(r, f, cam, shift);
        }
    }
}

}  // namespace
