// Stereo rectification of a calibrated pair from its two poses: rectifying
// rotations that split the relative rotation in half and align the x axis
// with the baseline, a common focal length that keeps the undistorted image
// borders inside the output size, principal points centring the usable area,
// the projections and the rectified relative pose.
//
// Everything is computed into locals and written only when the result is 0,
// so a refused pair leaves the outputs untouched. A zero baseline or one along
// the optical axis (no rectified x axis), a usable width or height of 0 or
// below, and non-finite results are refused with -26.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "prcv_rectify.h"
#include "prcv_undistort_internal.h"
#include "prm_matrix.h"
#include "prm_pose.h"
#include "prmt_mat.h"
#include "prmt_pose.h"

namespace {

#define QX_RETURN_IF(st)                            \
    do {                                            \
        const PR_STATUS qxStatus = (st);            \
        if (qxStatus != PR_STS_OK) return qxStatus; \
    } while (0)

// Pose (R, 0).
void rotationPose(const double* r, double* p) {
    std::memcpy(p, r, 9 * sizeof(double));
    p[9] = p[10] = p[11] = 0;
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Rectified positions of n image points of camera (K, D) under the rectifying
// rotation r: undistorted, turned into rays, rotated and projected with K.
PR_STATUS rectifiedPoints(const double* k, const double* d, const double* r, const double* pts, int n, double* out) {
    double und[16];
    QX_RETURN_IF(qx::geometry::undistortPointsBestEffort64f(pts, und, n, k, k, d));
    double rt[9], pose[12];
    _PRM_MATRIX_MatTrans_64f(r, 3, 3, rt);
    rotationPose(rt, pose);
    const double zero[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const double ray[3] = {(und[2 * i] - k[2]) / k[0], (und[2 * i + 1] - k[5]) / k[4], 1.0};
        double rot[3];
        QX_RETURN_IF(PRMT_POSE_3D_RelPt3_f64(pose, ray, rot));
        QX_RETURN_IF(PRMT_CV_Project(rot, out + 2 * i, k, zero));
    }
    return PR_STS_OK;
}

}  // namespace

extern "C" PR_STATUS PRCV_StereoRectifyCalcRP2_Process_64f(QXBI_SIZE size, int32_t flag, const double* K1,
                                                           const double* K2, const double* D1, const double* D2,
                                                           PRMT_POSE_3D pose1, PRMT_POSE_3D pose2, double* R1,
                                                           double* R2, double* P1, double* P2, PRMT_POSE_3D* relPose,
                                                           double* K1n, double* K2n) {
    if (!K1 || !K2 || !D1 || !D2 || !R1 || !R2 || !P1 || !P2 || !relPose || !K1n || !K2n) return PR_STS_ERR_NULL;
    // An image without pixels has no corners to fill: with a baseline along
    // -x (corners turned around) a negative size would pass the width test
    // below and give a focal length of 0.
    if (size.width < 1 || size.height < 1) return PR_STS_ERR_VALUE;
    const double w = size.width, h = size.height;

    // Rectifying rotations.
    double rel[12];
    QX_RETURN_IF(PRMT_POSE_3D_Rel_f64(pose1.v, pose2.v, rel));
    double rv[3], half[3], hm[9];
    QX_RETURN_IF(PRM_POSE_R2V_64f(rel, rv));
    for (int i = 0; i < 3; ++i) half[i] = 0.5 * rv[i];
    QX_RETURN_IF(PRM_POSE_V2R_64f(half, hm));
    double hPose[12], hInv[12], rtH[9], rtHPose[12], rt[9], m1[12], m2[12];
    rotationPose(hm, hPose);
    QX_RETURN_IF(PRMT_POSE_3D_Inv_f64(hPose, hInv));
    _PRM_MATRIX_MatTrans_64f(rel, 3, 3, rt);
    _PRM_MATRIX_MatMul_64f(rt, hm, 3, 3, 3, rtH);
    rotationPose(rtH, rtHPose);
    QX_RETURN_IF(PRMT_POSE_3D_Mul_f64(hInv, rel, m1));
    QX_RETURN_IF(PRMT_POSE_3D_Mul_f64(m1, rtHPose, m2));
    const double* b = m2 + 9;
    const double perp[3] = {-b[1], b[0], 0};
    double bn = 0, pn = 0;
    _PRM_MATRIX_VectorNorm_64f(b, 3, &bn);
    _PRM_MATRIX_VectorNorm_64f(perp, 3, &pn);
    // No baseline, or one along the optical axis, is decided on exact zeros:
    // the plain norms underflow to 0 for a very short baseline, whose
    // direction (all that the rotations take from it) is still defined. A
    // NaN norm (poses holding a NaN) is refused as before.
    const bool hasBaseline = b[0] != 0 || b[1] != 0 || b[2] != 0;
    const bool acrossAxis = perp[0] != 0 || perp[1] != 0;
    if (!hasBaseline || !acrossAxis || std::isnan(bn) || std::isnan(pn)) return PR_STS_ERR_VALUE;
    double e1[3], e2[3], e3[3], wm[9];
    QX_RETURN_IF(PRM_MATRIX_VectorNormalize_64f(b, 3, e1));
    QX_RETURN_IF(PRM_MATRIX_VectorNormalize_64f(perp, 3, e2));
    QX_RETURN_IF(PRM_MATRIX_VectorCross3_64f(e1, e2, e3));
    QX_RETURN_IF(PRMT_MAT_SetBlk_f64(wm, 3, 3, e1, 3, 1, 0, 0));
    QX_RETURN_IF(PRMT_MAT_SetBlk_f64(wm, 3, 3, e2, 3, 1, 0, 1));
    QX_RETURN_IF(PRMT_MAT_SetBlk_f64(wm, 3, 3, e3, 3, 1, 0, 2));
    double hw[9], rthw[9], r1[9], r2[9];
    _PRM_MATRIX_MatMul_64f(hm, wm, 3, 3, 3, hw);
    _PRM_MATRIX_MatMul_64f(rtH, wm, 3, 3, 3, rthw);
    QX_RETURN_IF(PRM_MATRIX_MatTrans_64f(hw, 3, 3, r1));
    QX_RETURN_IF(PRM_MATRIX_MatTrans_64f(rthw, 3, 3, r2));

    // Common focal length from the rectified image borders.
    const double* ks[2] = {K1, K2};
    const double* ds[2] = {D1, D2};
    const double* rs[2] = {r1, r2};
    double corners[2][8];
    double wmin = FLT_MAX, hmin = FLT_MAX;
    for (int c = 0; c < 2; ++c) {
        const double* k = ks[c];
        const double pts[16] = {0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1, 0, k[5], w - 1, k[5], k[2], 0, k[2], h - 1};
        double q[16];
        QX_RETURN_IF(rectifiedPoints(k, ds[c], rs[c], pts, 8, q));
        std::memcpy(corners[c], q, sizeof corners[c]);
        const double widths[3] = {q[2] - q[0], q[6] - q[4], q[10] - q[8]};
        const double heights[3] = {q[5] - q[1], q[7] - q[3], q[15] - q[13]};
        for (double v : widths) wmin = v < wmin ? v : wmin;
        for (double v : heights) hmin = v < hmin ? v : hmin;
    }
    if (!(wmin > 0) || !(hmin > 0)) return PR_STS_ERR_VALUE;
    const double sw = static_cast<double>(static_cast<float>(size.width)) / wmin;
    const double sh = static_cast<double>(static_cast<float>(size.height)) / hmin;
    const double s = sw > sh ? sw : sh;
    const double f = 0.25 * (K1[0] + K1[4] + K2[0] + K2[4]) * s;

    double cxn[2], cyMid[2];
    for (int c = 0; c < 2; ++c) {
        const double* k = ks[c];
        double xlo = -FLT_MAX, xhi = FLT_MAX, ylo = -FLT_MAX, yhi = FLT_MAX;
        for (int i = 0; i < 4; ++i) {
            const double a = (corners[c][2 * i] - k[2]) * f / k[0];
            const double d = (corners[c][2 * i + 1] - k[5]) * f / k[4];
            xlo = -a > xlo ? -a : xlo;
            xhi = (w - 1) - a < xhi ? (w - 1) - a : xhi;
            ylo = -d > ylo ? -d : ylo;
            yhi = (h - 1) - d < yhi ? (h - 1) - d : yhi;
        }
        cxn[c] = (xlo + xhi) / 2;
        cyMid[c] = (ylo + yhi) / 2;
    }
    const double cyn = (cyMid[0] + cyMid[1]) / 2;
    if (flag == 0) cxn[0] = cxn[1] = (cxn[0] + cxn[1]) / 2;
    double kn[2][9];
    for (int c = 0; c < 2; ++c) {
        QX_RETURN_IF(PRMT_MAT_SetEye_f64(kn[c], 3));
        kn[c][0] = f;
        kn[c][2] = cxn[c];
        kn[c][4] = f;
        kn[c][5] = cyn;
    }

    // Projections and the rectified relative pose.
    double rel2[12], relInv[12], r2Pose[12], r1t[9], r1tPose[12], tmp[12], e[12], eInv[12];
    QX_RETURN_IF(PRMT_POSE_3D_Rel_f64(pose1.v, pose2.v, rel2));
    QX_RETURN_IF(PRMT_POSE_3D_Inv_f64(rel2, relInv));
    rotationPose(r2, r2Pose);
    _PRM_MATRIX_MatTrans_64f(r1, 3, 3, r1t);
    rotationPose(r1t, r1tPose);
    QX_RETURN_IF(PRMT_POSE_3D_Mul_f64(r2Pose, relInv, tmp));
    QX_RETURN_IF(PRMT_POSE_3D_Mul_f64(tmp, r1tPose, e));
    double p1[12], p2[12], ert[12];
    QX_RETURN_IF(PRMT_MAT_SetZero_f64(p1, 3, 4));
    QX_RETURN_IF(PRMT_MAT_SetBlk_f64(p1, 3, 4, kn[0], 3, 3, 0, 0));
    QX_RETURN_IF(PRMT_MAT_SetBlk_f64(ert, 3, 4, e, 3, 3, 0, 0));
    QX_RETURN_IF(PRMT_MAT_SetBlk_f64(ert, 3, 4, e + 9, 3, 1, 0, 3));
    QX_RETURN_IF(PRM_MATRIX_MatMul_64f(kn[1], ert, 3, 3, 4, p2));
    QX_RETURN_IF(PRMT_POSE_3D_Inv_f64(e, eInv));

    if (!allFinite(r1, 9) || !allFinite(r2, 9) || !allFinite(p1, 12) || !allFinite(p2, 12) || !allFinite(eInv, 12) ||
        !allFinite(kn[0], 9) || !allFinite(kn[1], 9))
        return PR_STS_ERR_VALUE;
    std::memcpy(R1, r1, sizeof r1);
    std::memcpy(R2, r2, sizeof r2);
    std::memcpy(P1, p1, sizeof p1);
    std::memcpy(P2, p2, sizeof p2);
    std::memcpy(relPose->v, eInv, sizeof eInv);
    std::memcpy(K1n, kn[0], sizeof kn[0]);
    std::memcpy(K2n, kn[1], sizeof kn[1]);
    return PR_STS_OK;
}
