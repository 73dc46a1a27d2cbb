// OpenCV peers for the synthetic rigs of calib_rig.h: calibrateCamera,
// stereoCalibrate and stereoRectify on the rig's points, with errors against
// the truth. Header-only, so that only test programs registered with OPENCV
// link OpenCV.
#ifndef QX_CALIB_RIG_CV_H_
#define QX_CALIB_RIG_CV_H_

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "calib_rig.h"

namespace qxtest {

inline std::vector<cv::Point3f> CvObjectPoints(const RigView& v) {
    std::vector<cv::Point3f> o;
    for (size_t k = 0; k + 1 < v.board2d.size(); k += 2) o.emplace_back(v.board2d[k], v.board2d[k + 1], 0.f);
    return o;
}

inline std::vector<cv::Point2f> CvImagePoints(const RigView& v) {
    std::vector<cv::Point2f> p;
    for (size_t k = 0; k + 1 < v.image.size(); k += 2) p.emplace_back(v.image[k], v.image[k + 1]);
    return p;
}

inline cv::Mat CvCameraMatrix(const RigCamera& c) {
    return (cv::Mat_<double>(3, 3) << c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
}

inline cv::Mat CvDistortion(const RigCamera& c) {
    return (cv::Mat_<double>(1, 5) << c.dist[0], c.dist[1], c.dist[2], c.dist[3], c.dist[4]);
}

// Result of one OpenCV mono calibration and its errors against the truth.
struct CvMonoResult {
    cv::Mat K, dist;
    std::vector<cv::Mat> rvecs, tvecs;
    double rms = 0;
    double errF = 0;      // largest |f - f_true| / f_true of fx, fy
    double errC = 0;      // largest |c - c_true| in pixels of cx, cy
    double errK1 = 0;     // |k1 - k1_true|
    double errK2 = 0;     // |k2 - k2_true|
    double errRot = 0;    // largest rotation error over the views, radians
    double errTrans = 0;  // largest translation error over the views, relative to the distance
};

// Calibrates camera `truth` from its corner set with OpenCV. flags as
// cv::calibrateCamera's; with CALIB_USE_INTRINSIC_GUESS the truth is the start.
inline CvMonoResult CvCalibrateCamera(const RigCameraSet& set, const RigCamera& truth, int flags) {
    std::vector<std::vector<cv::Point3f>> obj;
    std::vector<std::vector<cv::Point2f>> img;
    for (const RigView& v : set.views) {
        obj.push_back(CvObjectPoints(v));
        img.push_back(CvImagePoints(v));
    }
    CvMonoResult r;
    r.K = CvCameraMatrix(truth);
    r.dist = cv::Mat::zeros(1, 5, CV_64F);
    if (flags & cv::CALIB_USE_INTRINSIC_GUESS) r.dist = CvDistortion(truth);
    const cv::TermCriteria term(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12);
    r.rms =
        cv::calibrateCamera(obj, img, cv::Size(truth.width, truth.height), r.K, r.dist, r.rvecs, r.tvecs, flags, term);
    r.errF = std::max(std::fabs(r.K.at<double>(0, 0) - truth.fx) / truth.fx,
                      std::fabs(r.K.at<double>(1, 1) - truth.fy) / truth.fy);
    r.errC = std::max(std::fabs(r.K.at<double>(0, 2) - truth.cx), std::fabs(r.K.at<double>(1, 2) - truth.cy));
    r.errK1 = std::fabs(r.dist.at<double>(0) - truth.dist[0]);
    r.errK2 = std::fabs(r.dist.at<double>(1) - truth.dist[1]);
    for (size_t i = 0; i < set.views.size(); ++i) {
        cv::Mat R;
        cv::Rodrigues(r.rvecs[i], R);
        const double* P = set.views[i].pose;
        const cv::Mat Rt = (cv::Mat_<double>(3, 3) << P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]);
        cv::Mat d;
        cv::Rodrigues(R * Rt.t(), d);
        r.errRot = std::max(r.errRot, cv::norm(d));
        const cv::Mat tt = (cv::Mat_<double>(3, 1) << P[3], P[7], P[11]);
        r.errTrans = std::max(r.errTrans, cv::norm(r.tvecs[i] - tt) / cv::norm(tt));
    }
    return r;
}

// Result of one OpenCV stereo calibration (cameras a and b of a rig).
struct CvStereoResult {
    cv::Mat K1, D1, K2, D2, R, T, E, F;
    cv::Mat R1, R2, P1, P2, Q;
    double rms = 0;
    double errRot = 0;    // rotation error of the stereo pose, radians
    double errTrans = 0;  // |T - T_true| / |T_true|
    int pairs = 0;        // views seen by both cameras
};

// Relative pose of camera b with respect to camera a of a rig: X_b = R X_a + T.
inline void RigRelativePose(const RigCamera& a, const RigCamera& b, cv::Mat* R, cv::Mat* T) {
    const cv::Mat Ra(3, 3, CV_64F, const_cast<double*>(a.R));
    const cv::Mat Rb(3, 3, CV_64F, const_cast<double*>(b.R));
    const cv::Mat ta(3, 1, CV_64F, const_cast<double*>(a.t));
    const cv::Mat tb(3, 1, CV_64F, const_cast<double*>(b.t));
    *R = Rb * Ra.t();
    *T = tb - *R * ta;
}

// stereoCalibrate on the views that cameras a and b both kept (same capture
// and board), starting from the true intrinsics; then stereoRectify.
inline CvStereoResult CvStereoCalibrate(const RigData& rig, int a, int b, int flags) {
    const RigCamera& ca = rig.config.cameras[a];
    const RigCamera& cb = rig.config.cameras[b];
    std::map<std::pair<int, int>, const RigView*> inB;
    for (const RigView& v : rig.cameras[b].views) inB[{v.capture, v.board}] = &v;
    std::vector<std::vector<cv::Point3f>> obj;
    std::vector<std::vector<cv::Point2f>> ia, ib;
    for (const RigView& va : rig.cameras[a].views) {
        const auto it = inB.find({va.capture, va.board});
        if (it == inB.end()) continue;
        const RigView& vb = *it->second;
        // Keep the corners both cameras saw.
        std::vector<cv::Point3f> o;
        std::vector<cv::Point2f> pa, pb;
        for (size_t i = 0; i < va.ids.size() / 2; ++i)
            for (size_t j = 0; j < vb.ids.size() / 2; ++j)
                if (va.ids[2 * i] == vb.ids[2 * j] && va.ids[2 * i + 1] == vb.ids[2 * j + 1]) {
                    o.emplace_back(va.board2d[2 * i], va.board2d[2 * i + 1], 0.f);
                    pa.emplace_back(va.image[2 * i], va.image[2 * i + 1]);
                    pb.emplace_back(vb.image[2 * j], vb.image[2 * j + 1]);
                }
        if (o.size() < 4) continue;
        obj.push_back(o);
        ia.push_back(pa);
        ib.push_back(pb);
    }
    CvStereoResult r;
    r.pairs = static_cast<int>(obj.size());
    r.K1 = CvCameraMatrix(ca);
    r.D1 = CvDistortion(ca);
    r.K2 = CvCameraMatrix(cb);
    r.D2 = CvDistortion(cb);
    if (r.pairs == 0) return r;
    const cv::TermCriteria term(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12);
    r.rms = cv::stereoCalibrate(obj, ia, ib, r.K1, r.D1, r.K2, r.D2, cv::Size(ca.width, ca.height), r.R, r.T, r.E, r.F,
                                flags, term);
    cv::Mat Rt, Tt;
    RigRelativePose(ca, cb, &Rt, &Tt);
    cv::Mat d;
    cv::Rodrigues(r.R * Rt.t(), d);
    r.errRot = cv::norm(d);
    r.errTrans = cv::norm(r.T - Tt) / cv::norm(Tt);
    cv::stereoRectify(r.K1, r.D1, r.K2, r.D2, cv::Size(ca.width, ca.height), r.R, r.T, r.R1, r.R2, r.P1, r.P2, r.Q);
    return r;
}

}  // namespace qxtest

#endif  // QX_CALIB_RIG_CV_H_
