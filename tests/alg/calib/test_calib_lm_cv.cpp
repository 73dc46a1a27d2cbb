// The refinement on noisy rig data against OpenCV's calibrateCamera with the
// identical model (zero tangential distortion, k3 fixed, no skew): the
// gradient vanishes at our result and our cost is no higher than OpenCV's,
// both evaluated by the same residual function.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "calib_lm_util.h"
#include "calib_rig.h"
#include "calib_rig_cv.h"
#include "qxbi_calib_lm.h"

namespace {

// Cost sums the squared residuals returned by the library's residual function and ignores the err
// value it writes, so both parameter vectors are scored by exactly the same measure.
double Cost(const qxtest::RigCameraSet& set, const std::vector<double>& x) {
    const int n = int(set.counts.size());
    std::vector<double> r(set.points.size()), obs(r.size());
    double err = 0;
    _QXBI_CameraParaEstimate_Residual(set.board2d.data(), set.points.data(), set.counts.data(), n, x.data(), r.data(),
                                      obs.data(), &err);
    double s = 0;
    for (double v : r) s += v * v;
    return s;
}

TEST(CalibLmVsOpenCv, NoisyDataCostNoHigherThanCalibrateCamera) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 10;
    cfg.noiseSigma = 0.3;
    cfg.seed = 31;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& set = rig.cameras[0];
    // m is the parameter count: six pose values per capture followed by seven intrinsics. For 10
    // captures that gives 67, matching the layout xcv is built in below.
    const int n = int(set.counts.size()), m = 6 * n + 7;
    const qxtest::CvMonoResult cv =
        qxtest::CvCalibrateCamera(set, cfg.cameras[0], cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3);
    // OpenCV's result as our parameter vector.
    std::vector<double> xcv;
    for (int v = 0; v < n; ++v) {
        cv::Mat R;
        // Each OpenCV rotation vector becomes a matrix and then the library's three Euler angles,
        // so OpenCV's poses land in our parameterisation.
        cv::Rodrigues(cv.rvecs[v], R);
        double a[3];
        _QXBI_Calib_matrix_to_eulerian(R.ptr<double>(), a);
        xcv.insert(xcv.end(),
                   {a[0], a[1], a[2], cv.tvecs[v].at<double>(0), cv.tvecs[v].at<double>(1), cv.tvecs[v].at<double>(2)});
    }
    // The intrinsics follow our order: k1, k2, fx, a zero skew, cx, fy, cy. So index 6n+2 holds fx
    // and 6n+4 holds cx.
    xcv.insert(xcv.end(), {cv.dist.at<double>(0), cv.dist.at<double>(1), cv.K.at<double>(0, 0), 0.0,
                           cv.K.at<double>(0, 2), cv.K.at<double>(1, 1), cv.K.at<double>(1, 2)});
    // Ours from a perturbed truth.
    std::vector<double> x0 = qxtest::TruthVector(set, cfg.cameras[0]);
    // Scaling fx by 1% and shifting cx by 3 moves the start off the truth, so the refinement has
    // real work to do.
    x0[6 * n + 2] *= 1.01;
    x0[6 * n + 4] += 3;
    std::vector<double> x(m);
    qxtest::LmWork lw(n, set.maxCount());
    uint32_t it = 0;
    double err = 0;
    const std::vector<uint32_t> mask = qxtest::FreeMask();
    ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(set.board2d.data(), set.points.data(), set.counts.data(), n,
                                                mask.data(), x0.data(), x.data(), &it, 1, &err, &lw.w),
              1);
    const double ours = Cost(set, x), theirs = Cost(set, xcv);
    // The 1e-9 relative slack absorbs rounding when both solvers reach the same minimum.
    EXPECT_LE(ours, theirs * (1 + 1e-9)) << ours << " vs " << theirs;
    // The gradient vanishes relative to its size at the start.
    std::vector<double> g(m), g0(m);
    // The gradient is computed as J transposed times r, using the workspace's column-stored
    // Jacobian and residual buffers. Each call therefore overwrites the previous call's buffers,
    // and out must already hold m entries.
    auto gradient = [&](const std::vector<double>& at, std::vector<double>* out) {
        ASSERT_EQ(_QXBI_CameraParaEstimate_Jacobian(set.board2d.data(), set.counts.data(), n, mask.data(), 1, at.data(),
                                                    lw.w.colValues, lw.w.colRows, lw.w.colCounts),
                  1);
        double e;
        _QXBI_CameraParaEstimate_Residual(set.board2d.data(), set.points.data(), set.counts.data(), n, at.data(),
                                          lw.w.residual, lw.w.observed, &e);
        _QXBI_CameraParaEstimate_JtVec(lw.w.colValues, lw.w.colRows, lw.w.colCounts, m, lw.w.residual, out->data());
    };
    gradient(x, &g);
    gradient(x0, &g0);
    double gn = 0, g0n = 0;
    for (int i = 0; i < m; ++i) {
        gn = std::max(gn, std::fabs(g[i]));
        g0n = std::max(g0n, std::fabs(g0[i]));
    }
    // Comparing max-norms at the result and at the start keeps the criterion independent of the
    // problem's scale.
    EXPECT_LT(gn, 1e-6 * g0n);
    // Parameters agree with OpenCV's closely.
    EXPECT_NEAR(x[6 * n + 2], xcv[6 * n + 2], 1e-3 * xcv[6 * n + 2]);
    EXPECT_NEAR(x[6 * n + 4], xcv[6 * n + 4], 0.05);
}

}  // namespace
