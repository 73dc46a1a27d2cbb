// First-version camera estimation against the truth and against OpenCV's
// calibrateCamera with the identical model (zero tangential distortion, k3
// fixed, no skew) on the same rig points: 5, 12 and 40 views with mixed
// counts, without noise and with 0.3 px noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <opencv2/calib3d.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "calib_rig.h"
#include "calib_rig_cv.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_lm.h"
#include "qxbi_calib_math.h"

namespace {

struct Ours {
    float K[9], dist[2], rms;
    std::vector<float> poses;
};

Ours RunOurs(const qxtest::RigCameraSet& s) {
    const int views = int(s.counts.size());
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CameraParaEstimateBufferSize_32f(views, s.maxCount(), &bytes), QXB_STS_OK);
    std::vector<uint8_t> buf(bytes);
    Ours o;
    o.poses.resize(16 * views);
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(s.board2d.data(), s.points.data(), s.counts.data(), s.maxCount(), views, o.K,
                                          o.dist, o.poses.data(), &o.rms, buf.data()),
              QXB_STS_OK);
    return o;
}

// Sum of squared residuals of a parameter vector (our residual function).
double Cost(const qxtest::RigCameraSet& s, const std::vector<double>& x) {
    std::vector<double> r(s.points.size()), obs(r.size());
    double err = 0;
    _QXBI_CameraParaEstimate_Residual(s.board2d.data(), s.points.data(), s.counts.data(), int(s.counts.size()),
                                      x.data(), r.data(), obs.data(), &err);
    double c = 0;
    for (double v : r) c += v * v;
    return c;
}

std::vector<double> VectorOf(const std::vector<cv::Mat>& Rs, const std::vector<cv::Mat>& ts, double fx, double cx,
                             double fy, double cy, double k1, double k2) {
    std::vector<double> x;
    for (size_t v = 0; v < Rs.size(); ++v) {
        double a[3];
        _QXBI_Calib_matrix_to_eulerian(Rs[v].ptr<double>(), a);
        x.insert(x.end(), {a[0], a[1], a[2], ts[v].at<double>(0), ts[v].at<double>(1), ts[v].at<double>(2)});
    }
    x.insert(x.end(), {k1, k2, fx, 0.0, cx, fy, cy});
    return x;
}

std::vector<double> VectorOf(const Ours& o) {
    std::vector<cv::Mat> Rs, ts;
    for (size_t v = 0; v < o.poses.size() / 16; ++v) {
        const float* P = &o.poses[16 * v];
        Rs.push_back((cv::Mat_<double>(3, 3) << P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]));
        ts.push_back((cv::Mat_<double>(3, 1) << P[3], P[7], P[11]));
    }
    return VectorOf(Rs, ts, o.K[0], o.K[2], o.K[4], o.K[5], o.dist[0], o.dist[1]);
}

struct Case {
    int captures;
    double noise;
    uint32_t seed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.captures << " captures, noise " << c.noise; }

class EstimateVsOpenCv : public testing::TestWithParam<Case> {};

TEST_P(EstimateVsOpenCv, AccuracyAndCost) {
    const Case c = GetParam();
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = c.captures;
    cfg.noiseSigma = c.noise;
    cfg.seed = c.seed;
    cfg.coverage = 0.95;  // some boards reach over the border: mixed counts
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& t = cfg.cameras[0];
    const int views = int(s.counts.size());
    ASSERT_GE(views, 5);
    ASSERT_LE(views, 40);
    const Ours o = RunOurs(s);
    const double errF = std::max(std::fabs(o.K[0] - t.fx) / t.fx, std::fabs(o.K[4] - t.fy) / t.fy);
    const double errC = std::max(std::fabs(o.K[2] - t.cx), std::fabs(o.K[5] - t.cy));
    const qxtest::CvMonoResult cv = qxtest::CvCalibrateCamera(s, t, cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3);
    if (c.noise == 0) {
        EXPECT_LT(errF, 1e-4);
        EXPECT_LT(errC, 0.05);
        EXPECT_NEAR(o.dist[0], t.dist[0], 1e-3);
        EXPECT_LT(o.rms, 1e-3);
    } else {
        // The focal scan holds fx on a grid of 0.5% of fx in its last pass and
        // compares the mean Euclidean residual, not the squared one, so the
        // result may sit up to half a grid step away from the least-squares
        // optimum that OpenCV reaches: compare within that.
        EXPECT_LE(errF, cv.errF + 0.003) << o.K[0] << " vs " << cv.K.at<double>(0, 0);
        EXPECT_LE(errC, cv.errC + 2.0);
        std::vector<cv::Mat> Rs(views);
        for (int v = 0; v < views; ++v) cv::Rodrigues(cv.rvecs[v], Rs[v]);
        const double ours = Cost(s, VectorOf(o));
        const double theirs =
            Cost(s, VectorOf(Rs, cv.tvecs, cv.K.at<double>(0, 0), cv.K.at<double>(0, 2), cv.K.at<double>(1, 1),
                             cv.K.at<double>(1, 2), cv.dist.at<double>(0), cv.dist.at<double>(1)));
        EXPECT_LE(ours, theirs * 1.01) << ours << " vs " << theirs;
        EXPECT_NEAR(o.rms, cv.rms, 0.01 * cv.rms);
    }
}

INSTANTIATE_TEST_SUITE_P(Views, EstimateVsOpenCv,
                         testing::Values(Case{5, 0.0, 1}, Case{12, 0.0, 2}, Case{5, 0.3, 4}, Case{12, 0.3, 5},
                                         Case{40, 0.3, 6}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return "captures" + std::to_string(info.param.captures) +
                                    (info.param.noise > 0 ? "_noisy" : "_exact");
                         });

}  // namespace
