// The first-version camera model of the refinement per board point: the
// projection, the residual and the Jacobian's two rows, written once as
// templates over the value type T: double for one point, or a vector of
// doubles (one point a lane) whose operators are the lane-wise IEEE
// operations. Each lane takes the operations of the double form in the same
// order (no FMA), so every form gives the same bits. The forms of a SIMD
// level run the points of a view a vector at a time and the rest one by one
// through the double form. Not installed.
#ifndef QX_CALIB_MODEL_H_
#define QX_CALIB_MODEL_H_

#include <stdint.h>

#include <cmath>

#include "calib_normal.h"
#include "qx_simd.h"

namespace qx::calib {

// Indices of the camera parameters behind the poses.
enum CamIndex { kK1 = 0, kK2, kFx, kS, kCx, kFy, kCy, kCamCount };

// The pose of one view: R and the derivatives of the first two columns of R
// (rows 0..2) by each angle.
struct ViewFrame {
    double R[9];
    double dR[3][6];
};

// The tile rows (calib_normal.h) of n points of a view: board (X, Y) and
// the residual pair r of each, tile rows 2k and 2k + 1 for point k. p: the
// view's pose (angles, t), cam: the camera, free: the camera parameters
// differentiated by. The forms (calib_model.cpp, calib_model_avx2.cpp,
// calib_model_avx512.cpp) and the one of a SIMD level (AVX-512 at kAvx512,
// AVX2 at kAvx2, plain below; a level only where the CPU has it).
void tileRowsPlain(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                   const double* r, int32_t n, double* tile);
void tileRowsAvx2(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                  const double* r, int32_t n, double* tile);
void tileRowsAvx512(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                    const double* r, int32_t n, double* tile);
using TileRows = void (*)(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                          const double* r, int32_t n, double* tile);
TileRows tileRowsOf(qx::common::SimdLevel level);

// The residual of n points of a view with rotation R and translation t:
// obs = the image points as doubles, r = obs minus the model (pairs), and
// the sum from *total of the points' Euclidean residuals in point order.
void residualsPlain(const double* R, const double* t, const double* cam, const float* board, const float* image,
                    int32_t n, double* r, double* obs, double* total);
void residualsAvx2(const double* R, const double* t, const double* cam, const float* board, const float* image,
                   int32_t n, double* r, double* obs, double* total);
void residualsAvx512(const double* R, const double* t, const double* cam, const float* board, const float* image,
                     int32_t n, double* r, double* obs, double* total);
using Residuals = void (*)(const double* R, const double* t, const double* cam, const float* board, const float* image,
                           int32_t n, double* r, double* obs, double* total);
Residuals residualsOf(qx::common::SimdLevel level);

namespace {

// Model quantities of one point (or one point a lane).
template <class T>
struct PointModel {
    T x, y, r2, D, dD, u, v, Pc[3];
};

template <class T>
inline void modelPoint(const double* R, const double* t, const double* cam, T X, T Y, PointModel<T>* pm) {
    pm->Pc[0] = R[0] * X + R[1] * Y + t[0];
    pm->Pc[1] = R[3] * X + R[4] * Y + t[1];
    pm->Pc[2] = R[6] * X + R[7] * Y + t[2];
    pm->x = pm->Pc[0] / pm->Pc[2];
    pm->y = pm->Pc[1] / pm->Pc[2];
    pm->r2 = pm->x * pm->x + pm->y * pm->y;
    pm->D = 1.0 + cam[kK1] * pm->r2 + cam[kK2] * pm->r2 * pm->r2;
    pm->dD = cam[kK1] + 2.0 * cam[kK2] * pm->r2;
    pm->u = cam[kFx] * pm->x + cam[kS] * pm->y + cam[kCx];
    pm->v = cam[kFy] * pm->y + cam[kCy];
}

// The residual pair (ru, rv) of observation (ou, ov) and the point's
// Euclidean residual.
template <class T>
inline T residualOf(const double* R, const double* t, const double* cam, T X, T Y, T ou, T ov, T* ru, T* rv) {
    PointModel<T> pm;
    modelPoint(R, t, cam, X, Y, &pm);
    const T ud = cam[kCx] + (pm.u - cam[kCx]) * pm.D;
    const T vd = cam[kCy] + (pm.v - cam[kCy]) * pm.D;
    *ru = ou - ud;
    *rv = ov - vd;
    using std::sqrt;
    return sqrt(*ru * *ru + *rv * *rv);
}

// The Jacobian's two rows of board point (X, Y) of a view with pose p
// (angles, t): du[q], dv[q] by the pose (q < 6), then by k1, k2, fx, s, cx,
// fy, cy (0 where the camera parameter is held).
template <class T>
inline void pointRows(const ViewFrame& f, const double* p, const double* cam, const bool* free, T X, T Y, T* du,
                      T* dv) {
    PointModel<T> pm;
    modelPoint(f.R, p + 3, cam, X, Y, &pm);
    const T iz = 1.0 / pm.Pc[2];
    const T ur = pm.u - cam[kCx], vr = pm.v - cam[kCy];
    for (int q = 0; q < 6; ++q) {
        T dP[3];
        if (q < 3) {
            dP[0] = f.dR[q][0] * X + f.dR[q][1] * Y;
            dP[1] = f.dR[q][2] * X + f.dR[q][3] * Y;
            dP[2] = f.dR[q][4] * X + f.dR[q][5] * Y;
        } else {
            dP[0] = T(q == 3 ? 1.0 : 0.0);
            dP[1] = T(q == 4 ? 1.0 : 0.0);
            dP[2] = T(q == 5 ? 1.0 : 0.0);
        }
        const T dx = dP[0] * iz - pm.Pc[0] * dP[2] * iz * iz;
        const T dy = dP[1] * iz - pm.Pc[1] * dP[2] * iz * iz;
        const T dr2 = 2.0 * (pm.x * dx + pm.y * dy);
        du[q] = (cam[kFx] * dx + cam[kS] * dy) * pm.D + ur * pm.dD * dr2;
        dv[q] = cam[kFy] * dy * pm.D + vr * pm.dD * dr2;
    }
    // Camera columns: d(u', v') / d(k1, k2, fx, s, cx, fy, cy).
    const T r4 = pm.r2 * pm.r2;
    const T duc[kCamCount] = {ur * pm.r2, ur * r4, pm.x * pm.D, T(0.0), T(1.0), T(0.0), T(0.0)};
    const T dvc[kCamCount] = {vr * pm.r2, vr * r4, T(0.0), T(0.0), T(0.0), pm.y * pm.D, T(1.0)};
    for (int c = 0; c < kCamCount; ++c) {
        du[6 + c] = free[c] ? duc[c] : T(0.0);
        dv[6 + c] = free[c] ? dvc[c] : T(0.0);
    }
}

// Points [from, n) one by one: the double form, shared by every form.
inline void tileRowsFrom(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                         const double* r, int32_t from, int32_t n, double* tile) {
    for (int32_t k = from; k < n; ++k) {
        double* du = tile + static_cast<int64_t>(2 * k) * kTileStep;
        double* dv = du + kTileStep;
        pointRows<double>(f, p, cam, free, board[2 * k], board[2 * k + 1], du, dv);
        du[13] = r[2 * k];
        dv[13] = r[2 * k + 1];
    }
}

inline void residualsFrom(const double* R, const double* t, const double* cam, const float* board, const float* image,
                          int32_t from, int32_t n, double* r, double* obs, double* total) {
    double sum = *total;
    for (int32_t k = from; k < n; ++k) {
        obs[2 * k] = image[2 * k];
        obs[2 * k + 1] = image[2 * k + 1];
        sum += residualOf<double>(R, t, cam, board[2 * k], board[2 * k + 1], obs[2 * k], obs[2 * k + 1], &r[2 * k],
                                  &r[2 * k + 1]);
    }
    *total = sum;
}

}  // namespace
}  // namespace qx::calib

#endif  // QX_CALIB_MODEL_H_
