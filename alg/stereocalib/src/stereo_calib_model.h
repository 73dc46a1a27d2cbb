// Shared kernels of the stereo model: rotation derivatives and the camera
// projection with its derivatives.
#ifndef QX_STEREO_CALIB_MODEL_H_
#define QX_STEREO_CALIB_MODEL_H_

namespace qx {
namespace stereocalib {

// dR[k] = d R(angles) / d angles[k] for _QXBI_Calib_eulerian_to_matrix.
void rotationDerivatives(const double a[3], double dR[3][9]);

// Distorted pixel of camera-frame point p with cam = (k1, k2, fx, s, cx, fy,
// cy); dp (2 x 3) and di (2 x 7, skew column zero) when not null.
void projectPoint(const double* cam, const double p[3], double out[2], double dp[2][3], double di[2][7]);

}  // namespace stereocalib
}  // namespace qx

#endif  // QX_STEREO_CALIB_MODEL_H_
