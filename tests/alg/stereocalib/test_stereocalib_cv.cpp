// Stereo calibration against OpenCV's stereoCalibrate on noisy rig sets: both
// start from the same single-camera estimations and fit the same camera model
// (fx, fy, cx, cy, k1, k2); the ground-truth errors of the stereo rotation,
// the translation and the focal lengths are compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "calib_rig_cv.h"
#include "stereo_rig_fixture.h"

using namespace qxtest;

namespace {

// Three ground-truth gaps for one calibration: rot from RotationGap, trans as the Euclidean
// distance between translations, f as the largest absolute gap over fx and fy of both cameras.
struct Errors {
    double rot, trans, f;
};

// Keeps the corners both cameras saw in each view, in the same order.
void CommonCorners(StereoSet& s) {
    // Every per-point array and both count lists are rebuilt from the rig views, so nothing from
    // MakeStereoSet survives; lb and rb hold board coordinates alongside the image points.
    s.li.clear(), s.lb.clear(), s.ri.clear(), s.rb.clear(), s.lc.clear(), s.rc.clear();
    s.maxCount = 0;
    for (int i = 0; i < s.n; ++i) {
        const RigView& a = s.rig.cameras[0].views[i];
        const RigView& b = s.rig.cameras[1].views[i];
        int c = 0;
        // Each left corner is compared with each right one by its (column, row) id pair; an id
        // found twice in b would emit the left corner twice.
        for (size_t p = 0; p < a.ids.size() / 2; ++p)
            for (size_t q = 0; q < b.ids.size() / 2; ++q)
                if (a.ids[2 * p] == b.ids[2 * q] && a.ids[2 * p + 1] == b.ids[2 * q + 1]) {
                    s.li.insert(s.li.end(), {a.image[2 * p], a.image[2 * p + 1]});
                    s.lb.insert(s.lb.end(), {a.board2d[2 * p], a.board2d[2 * p + 1]});
                    s.ri.insert(s.ri.end(), {b.image[2 * q], b.image[2 * q + 1]});
                    s.rb.insert(s.rb.end(), {b.board2d[2 * q], b.board2d[2 * q + 1]});
                    ++c;
                }
        // Both counts get the same c, so point k of a view is the same corner in li and ri, which
        // the OpenCV copy below relies on.
        s.lc.push_back(c);
        s.rc.push_back(c);
        // maxCount, the largest per-view count, becomes m for the buffer sizes and estimators.
        s.maxCount = std::max(s.maxCount, c);
    }
}

// Single-camera start of one camera with the first-version estimator.
void MonoStart(const std::vector<float>& board, const std::vector<float>& image, const std::vector<int32_t>& counts,
               int n, int m, QXBI_CAMERA_PARA* cam, std::vector<float>* poses) {
    uint64_t bytes = 0;
    _QXBI_CameraParaEstimateSampleBufferSize(n, m, &bytes);
    std::vector<uint8_t> buf(bytes);
    float K[9], dist[2], rms;
    // Sixteen floats per view for the poses this estimator writes.
    poses->assign(16 * n, 0.f);
    // ASSERT_EQ returns from this void helper on failure, leaving cam and its distortion
    // unwritten.
    ASSERT_EQ(_QXBI_CameraParaEstimate_sample(board.data(), image.data(), counts.data(), m, n, 2, K, dist,
                                              poses->data(), &rms, buf.data()),
              0u);
    // Zeroed first so every distortion entry beyond k1 and k2 stays 0.
    std::memset(cam, 0, sizeof *cam);
    std::memcpy(cam->K, K, sizeof K);
    cam->dist[0] = dist[0];
    cam->dist[1] = dist[1];
}

Errors OursVsTruth(const StereoSet& s, const QXBI_STEREO_CALIB_PARA& r, const QXBI_CAMERA_PARA& L,
                   const QXBI_CAMERA_PARA& R) {
    double Rr[9];
    for (int k = 0; k < 9; ++k) Rr[k] = r.R[k];
    const RigCamera &tl = s.rig.config.cameras[0], &tr = s.rig.config.cameras[1];
    Errors e;
    e.rot = RotationGap(Rr, tr.R);
    e.trans = std::sqrt(std::pow(r.T[0] - tr.t[0], 2) + std::pow(r.T[1] - tr.t[1], 2) + std::pow(r.T[2] - tr.t[2], 2));
    // A single number: the worst of the four focal-length gaps.
    e.f = std::max(
        {std::fabs(L.K[0] - tl.fx), std::fabs(L.K[4] - tl.fy), std::fabs(R.K[0] - tr.fx), std::fabs(R.K[4] - tr.fy)});
    return e;
}

}  // namespace

TEST(StereoCalibCv, NoWorseThanStereoCalibrateAtNoise03) {
    double sumOurs[3] = {0, 0, 0}, sumCv[3] = {0, 0, 0};
    // Three seeds, with errors summed across them, so one unlucky noise draw weighs less.
    for (uint32_t seed : {21u, 22u, 23u}) {
        StereoSet s = MakeStereoSet(12, 9, 7, 0.3, seed);
        CommonCorners(s);
        const int n = s.n, m = s.maxCount;
        QXBI_CAMERA_PARA L, R;
        std::vector<float> lp, rp;
        MonoStart(s.lb, s.li, s.lc, n, m, &L, &lp);
        MonoStart(s.rb, s.ri, s.rc, n, m, &R, &rp);
        // OpenCV from the same starts.
        std::vector<std::vector<cv::Point3f>> obj(n);
        std::vector<std::vector<cv::Point2f>> il(n), ir(n);
        // at is the offset of view i's first point; it serves li, ri and lb alike because
        // CommonCorners gave both cameras equal counts.
        for (int i = 0, at = 0; i < n; at += s.lc[i], ++i)
            for (int q = 0; q < s.lc[i]; ++q) {
                // Board points lie on the z = 0 plane.
                obj[i].emplace_back(s.lb[2 * (at + q)], s.lb[2 * (at + q) + 1], 0.f);
                il[i].emplace_back(s.li[2 * (at + q)], s.li[2 * (at + q) + 1]);
                ir[i].emplace_back(s.ri[2 * (at + q)], s.ri[2 * (at + q) + 1]);
            }
        // Seeded from the same mono starts as ours; with CALIB_USE_INTRINSIC_GUESS and no fix
        // flag, stereoCalibrate refines K1, K2, D1 and D2 in place, and cvErr reads the refined
        // values.
        cv::Mat K1 = (cv::Mat_<double>(3, 3) << L.K[0], 0, L.K[2], 0, L.K[4], L.K[5], 0, 0, 1);
        cv::Mat K2 = (cv::Mat_<double>(3, 3) << R.K[0], 0, R.K[2], 0, R.K[4], R.K[5], 0, 0, 1);
        cv::Mat D1 = (cv::Mat_<double>(1, 5) << L.dist[0], L.dist[1], 0, 0, 0);
        cv::Mat D2 = (cv::Mat_<double>(1, 5) << R.dist[0], R.dist[1], 0, 0, 0);
        cv::Mat Rc, Tc, E, F;
        // CALIB_ZERO_TANGENT_DIST and CALIB_FIX_K3 keep the last three of the five coefficients at
        // 0, leaving only k1 and k2 free, as in our model.
        cv::stereoCalibrate(obj, il, ir, K1, D1, K2, D2, cv::Size(640, 480), Rc, Tc, E, F,
                            cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3 | cv::CALIB_USE_INTRINSIC_GUESS,
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12));
        const RigCamera &tl = s.rig.config.cameras[0], &tr = s.rig.config.cameras[1];
        double Rcv[9];
        // Row-major copy, matching tr.R's layout for RotationGap.
        for (int k = 0; k < 9; ++k) Rcv[k] = Rc.at<double>(k / 3, k % 3);
        const double cvErr[3] = {
            RotationGap(Rcv, tr.R), cv::norm(Tc - cv::Mat(3, 1, CV_64F, const_cast<double*>(tr.t))),
            std::max({std::fabs(K1.at<double>(0, 0) - tl.fx), std::fabs(K1.at<double>(1, 1) - tl.fy),
                      std::fabs(K2.at<double>(0, 0) - tr.fx), std::fabs(K2.at<double>(1, 1) - tr.fy)})};
        // Ours, mode 1 with nothing held.
        uint64_t size = 0;
        _QXBI_StereoCalibPara_BufferSize(n, m, &size);
        std::vector<uint8_t> buf(size);
        uint8_t out[284];
        // All-zero fix struct: nothing held.
        QXBI_STEREO_FIX_PARA fix{};
        // The calibration's printing is captured and then dropped, keeping the test output to the
        // one summary line.
        testing::internal::CaptureStdout();
        ASSERT_EQ(_QXBI_StereoCalibPara(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), m,
                                        n, 1, &L, lp.data(), &R, rp.data(), out, buf.data(), fix),
                  0u);
        testing::internal::GetCapturedStdout();
        QXBI_STEREO_CALIB_PARA res;
        std::memcpy(&res, out, sizeof res);
        // The focal gaps come from L and R as they stand after the call.
        const Errors o = OursVsTruth(s, res, L, R);
        sumOurs[0] += o.rot, sumOurs[1] += o.trans, sumOurs[2] += o.f;
        for (int k = 0; k < 3; ++k) sumCv[k] += cvErr[k];
    }
    // Summed over the seeds; a small margin for the models' different
    // weighting (ours adds the 3-D consistency terms).
    EXPECT_LE(sumOurs[0], sumCv[0] * 1.1 + 1e-5) << "rotation " << sumOurs[0] << " vs " << sumCv[0];
    EXPECT_LE(sumOurs[1], sumCv[1] * 1.1 + 1e-3) << "translation " << sumOurs[1] << " vs " << sumCv[1];
    EXPECT_LE(sumOurs[2], sumCv[2] * 1.1 + 1e-2) << "focal " << sumOurs[2] << " vs " << sumCv[2];
    std::printf("errors ours/OpenCV: rotation %.3g/%.3g, T %.3g/%.3g, f %.3g/%.3g\n", sumOurs[0], sumCv[0], sumOurs[1],
                sumCv[1], sumOurs[2], sumCv[2]);
}
