// Rig stereo sets in the layout of the stereo calibration: both cameras'
// image points, board points and counts per capture, the true poses and the
// parameter vector of the truth.
#ifndef QX_TEST_STEREO_RIG_FIXTURE_H_
#define QX_TEST_STEREO_RIG_FIXTURE_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "calib_rig.h"
#include "qxbi_calib_math.h"
#include "qxbi_stereo_calib.h"

namespace qxtest {

// Both cameras' views of one GenerateRig run, flattened by view index: li and ri hold x, y image
// points, lb and rb the board2d points, lc and rc one point count per view, lposes and rposes 16
// floats per view. left and right are camera records built from the rig's true intrinsics.
struct StereoSet {
    RigData rig;
    int n = 0;
    std::vector<float> li, lb, ri, rb;
    std::vector<int32_t> lc, rc;
    std::vector<float> lposes, rposes;  // true poses, 16 per view
    QXBI_CAMERA_PARA left{}, right{};
    int maxCount = 0;

    // Truth as a parameter vector.
    std::vector<double> truthVector() const {
        // Layout of x: camera 0's poses at 6 i, its seven intrinsics at 6 n, camera 1's poses at 6
        // n + 7 + 6 i, its intrinsics at 12 n + 7, and six more entries from 12 n + 14. With n =
        // 10 these start at 0, 60, 67, 127 and 134.
        std::vector<double> R(9 * n), t(3 * n), R2(9 * n), t2(3 * n), x(12 * n + 20);
        _QXBI_StereoCalibPara_PoseF32ToF64(n, lposes.data(), R.data(), t.data());
        _QXBI_StereoCalibPara_PoseF32ToF64(n, rposes.data(), R2.data(), t2.data());
        const RigCamera& c = rig.config.cameras[1];
        double ang[3];
        _QXBI_Calib_matrix_to_eulerian(c.R, ang);
        // PackParams fills the whole vector from the float poses; the loops below overwrite the
        // pose and intrinsic blocks, so only the last six entries keep its values.
        _QXBI_StereoCalibPara_PackParams(&left, R.data(), t.data(), &right, R2.data(), t2.data(), ang, c.t, n,
                                         x.data());
        // Poses and intrinsics in full double precision.
        for (int i = 0; i < n; ++i)
            for (int cam = 0; cam < 2; ++cam) {
                // Uses the rig's double pose, not the float copy: rotation from rows 0-2, columns
                // 0-2 of the row-major 4 x 4, translation from column 3.
                const double* P = rig.cameras[cam].views[i].pose;
                double Rm[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
                double* xp = x.data() + (cam == 0 ? 6 * i : 6 * n + 7 + 6 * i);
                _QXBI_Calib_matrix_to_eulerian(Rm, xp);
                xp[3] = P[3];
                xp[4] = P[7];
                xp[5] = P[11];
            }
        for (int cam = 0; cam < 2; ++cam) {
            const RigCamera& k = rig.config.cameras[cam];
            double* xc = x.data() + (cam == 0 ? 6 * n : 12 * n + 7);
            // Seven values: dist[0], dist[1], fx, a zero skew, cx, fy, cy.
            const double v[7] = {k.dist[0], k.dist[1], k.fx, 0, k.cx, k.fy, k.cy};
            std::memcpy(xc, v, sizeof v);
        }
        return x;
    }
};

// Row-major K with zero skew plus the first two distortion terms; the memset leaves every other
// field zero.
inline void fillCamera(const RigCamera& c, QXBI_CAMERA_PARA* p) {
    std::memset(p, 0, sizeof *p);
    const float K[9] = {float(c.fx), 0, float(c.cx), 0, float(c.fy), float(c.cy), 0, 0, 1};
    std::memcpy(p->K, K, sizeof K);
    p->dist[0] = float(c.dist[0]);
    p->dist[1] = float(c.dist[1]);
}

// captures views of a cols x rows board; noise in pixels.
inline StereoSet MakeStereoSet(int captures, int cols, int rows, double noise, uint32_t seed = 7) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = captures;
    cfg.board.cols = cols;
    cfg.board.rows = rows;
    cfg.noiseSigma = noise;
    cfg.seed = seed;
    StereoSet s;
    s.rig = GenerateRig(cfg);
    const RigCameraSet& L = s.rig.cameras[0];
    const RigCameraSet& R = s.rig.cameras[1];
    // Views are paired by index, so both cameras must keep the same captures; n takes the shorter
    // list if they do not.
    EXPECT_EQ(L.views.size(), R.views.size());
    s.n = static_cast<int>(std::min(L.views.size(), R.views.size()));
    for (int i = 0; i < s.n; ++i) {
        EXPECT_EQ(L.views[i].capture, R.views[i].capture);
        for (int cam = 0; cam < 2; ++cam) {
            const RigView& v = (cam == 0 ? L : R).views[i];
            auto& img = cam == 0 ? s.li : s.ri;
            auto& brd = cam == 0 ? s.lb : s.rb;
            auto& cnt = cam == 0 ? s.lc : s.rc;
            auto& pos = cam == 0 ? s.lposes : s.rposes;
            img.insert(img.end(), v.image.begin(), v.image.end());
            brd.insert(brd.end(), v.board2d.begin(), v.board2d.end());
            cnt.push_back(static_cast<int32_t>(v.image.size() / 2));
            s.maxCount = std::max(s.maxCount, cnt.back());
            for (int k = 0; k < 16; ++k) pos.push_back(static_cast<float>(v.pose[k]));
        }
    }
    fillCamera(s.rig.config.cameras[0], &s.left);
    fillCamera(s.rig.config.cameras[1], &s.right);
    return s;
}

// Rotation angle of R_a^T R_b.
inline double RotationGap(const double* Ra, const double* Rb) {
    // Summing products of equal elements gives the trace of Ra^T Rb; the clamp keeps acos defined
    // when rounding pushes (tr - 1) / 2 just past ±1. Equal rotations give tr = 3 and an angle of
    // 0.
    double tr = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) tr += Ra[3 * k + i] * Rb[3 * k + i];
    return std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2)));
}

}  // namespace qxtest

#endif  // QX_TEST_STEREO_RIG_FIXTURE_H_
