// The synthetic rig generator checks itself: its corners are projectPoints
// of the truth, its corner sets have the documented layout, and OpenCV
// recovers the truth from noise-free sets (mono and stereo).
#include <gtest/gtest.h>

#include <numeric>
#include <opencv2/calib3d.hpp>
#include <set>

#include "calib_rig.h"
#include "calib_rig_cv.h"

namespace {

TEST(CalibRig, CornersAreProjectPointsOfTheTruth) {
    // Three rig layouts, with camera 0 given tangential and k3 terms. Each generated corner must
    // equal OpenCV's projectPoints of the same truth.
    for (const qxtest::RigConfig& base : {qxtest::StereoPair(), qxtest::RgbdModule(), qxtest::NCameras(4)}) {
        qxtest::RigConfig cfg = base;
        cfg.cameras[0].dist[2] = 0.002;
        cfg.cameras[0].dist[4] = -0.03;
        cfg.captures = 6;
        const qxtest::RigData rig = qxtest::GenerateRig(cfg);
        for (size_t c = 0; c < cfg.cameras.size(); ++c) {
            const qxtest::RigCamera& cam = cfg.cameras[c];
            ASSERT_FALSE(rig.cameras[c].views.empty()) << c;
            for (const qxtest::RigView& v : rig.cameras[c].views) {
                // The rotation is the top-left 3x3 of the row-major pose, and the translation is
                // entries 3, 7 and 11.
                const cv::Mat R = (cv::Mat_<double>(3, 3) << v.pose[0], v.pose[1], v.pose[2], v.pose[4], v.pose[5],
                                   v.pose[6], v.pose[8], v.pose[9], v.pose[10]);
                cv::Mat rvec;
                cv::Rodrigues(R, rvec);
                const cv::Mat t = (cv::Mat_<double>(3, 1) << v.pose[3], v.pose[7], v.pose[11]);
                std::vector<cv::Point3d> obj;
                // Each (col, row) id pair scaled by the square gives the board point, with z = 0.
                for (size_t k = 0; k < v.ids.size() / 2; ++k)
                    obj.emplace_back(v.ids[2 * k] * cfg.board.square, v.ids[2 * k + 1] * cfg.board.square, 0);
                std::vector<cv::Point2d> ref;
                cv::projectPoints(obj, rvec, t, qxtest::CvCameraMatrix(cam), qxtest::CvDistortion(cam), ref);
                for (size_t k = 0; k < ref.size(); ++k) {
                    ASSERT_NEAR(v.exact[2 * k], ref[k].x, 1e-6);
                    ASSERT_NEAR(v.exact[2 * k + 1], ref[k].y, 1e-6);
                    ASSERT_NEAR(v.image[2 * k], ref[k].x, 1e-3);  // float rounding only without noise
                    // Camera-frame points are the pose applied to the board point.
                    const cv::Mat Xc = R * (cv::Mat_<double>(3, 1) << obj[k].x, obj[k].y, 0) + t;
                    // Only the depth of the camera-frame point is compared, to 1e-9.
                    ASSERT_NEAR(v.cameraPoints[3 * k + 2], Xc.at<double>(2), 1e-9);
                    // Every corner lies inside the image horizontally, from 0 to width - 1.
                    ASSERT_GE(ref[k].x, 0);
                    ASSERT_LE(ref[k].x, cam.width - 1);
                }
            }
        }
    }
}

TEST(CalibRig, CornerSetLayout) {
    qxtest::RigConfig cfg = qxtest::StereoPair();
    // 20 captures with 3 boards each, 30% seen by only one camera, and coverage above 1 so that
    // some boards cross the image border.
    cfg.captures = 20;
    cfg.boardsPerCapture = 3;
    cfg.singleCameraRatio = 0.3;
    cfg.coverage = 1.2;  // boards reach over the border: partial views
    cfg.seed = 17;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    int single = 0, partial = 0, shuffled = 0;
    for (int cap = 0; cap < cfg.captures; ++cap) {
        // A capture counts as single when exactly one of the two cameras uses it.
        const bool a = rig.cameras[0].used[cap] != 0, b = rig.cameras[1].used[cap] != 0;
        single += a != b;
    }
    for (const qxtest::RigCameraSet& s : rig.cameras) {
        const size_t nv = s.views.size();
        ASSERT_EQ(s.counts.size(), nv);
        // patterns holds two values per view: columns, then rows.
        ASSERT_EQ(s.patterns.size(), 2 * nv);
        ASSERT_EQ(s.imageIndex.size(), nv);
        ASSERT_EQ(s.poses.size(), 16 * nv);
        const int total = std::accumulate(s.counts.begin(), s.counts.end(), 0);
        ASSERT_EQ(s.points.size(), size_t(2 * total));
        ASSERT_EQ(s.ids.size(), size_t(2 * total));
        for (size_t v = 0; v < nv; ++v) {
            EXPECT_EQ(s.patterns[2 * v], cfg.board.cols);
            EXPECT_EQ(s.patterns[2 * v + 1], cfg.board.rows);
            // imageIndex maps each view to its capture, and that capture must be marked used. The
            // indices never decrease across views.
            EXPECT_EQ(s.used[s.imageIndex[v]], 1u);
            if (v > 0) {
                EXPECT_GE(s.imageIndex[v], s.imageIndex[v - 1]);
            }
            partial += s.counts[v] < cfg.board.cols * cfg.board.rows;
            // Two views of one capture whose board numbers go down show that boards within a
            // capture are not emitted in board order.
            if (v > 0 && s.imageIndex[v] == s.imageIndex[v - 1] && s.views[v].board < s.views[v - 1].board) ++shuffled;
            // Ids of a view are in row-major order.
            for (int k = 1; k < s.counts[v]; ++k) {
                const auto& ids = s.views[v].ids;
                // The key row·50 + col must strictly increase, which is row-major order while
                // columns stay below 50. Example: (col 3, row 1) = 53 < (col 0, row 2) = 100.
                EXPECT_LT(ids[2 * k - 1] * 50 + ids[2 * k - 2], ids[2 * k + 1] * 50 + ids[2 * k]);
            }
        }
    }
    EXPECT_GT(single, 0);
    EXPECT_GT(partial, 0);
    EXPECT_GT(shuffled, 0);
    // Same seed, same rig.
    const qxtest::RigData again = qxtest::GenerateRig(cfg);
    EXPECT_EQ(again.cameras[1].points, rig.cameras[1].points);
}

TEST(CalibRig, OpenCvRecoversTheTruthFromNoiseFreeSets) {
    qxtest::RigConfig cfg = qxtest::StereoPair();
    cfg.captures = 12;
    // Only full-board views are kept, so every OpenCV view has the complete grid.
    cfg.dropIncomplete = true;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    // Tangential terms and k3 are fixed at zero, so the recovered model has k1 and k2 only, and
    // errK1 is the distortion check.
    const int flags = cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3;
    for (int c = 0; c < 2; ++c) {
        const qxtest::CvMonoResult r = qxtest::CvCalibrateCamera(rig.cameras[c], cfg.cameras[c], flags);
        EXPECT_LT(r.rms, 1e-3);
        EXPECT_LT(r.errF, 1e-5);
        EXPECT_LT(r.errC, 1e-2);
        EXPECT_LT(r.errK1, 1e-4);
        EXPECT_LT(r.errRot, 1e-5);
        EXPECT_LT(r.errTrans, 1e-5);
    }
    // Stereo calibration with both intrinsics held runs over captures seen by both cameras, and
    // needs at least five such pairs.
    const qxtest::CvStereoResult s = qxtest::CvStereoCalibrate(rig, 0, 1, cv::CALIB_FIX_INTRINSIC);
    EXPECT_GE(s.pairs, 5);
    EXPECT_LT(s.errRot, 1e-5);
    EXPECT_LT(s.errTrans, 1e-4);
    EXPECT_FALSE(s.P2.empty());
}

}  // namespace
