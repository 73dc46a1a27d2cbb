// Shared kernels of the stereo model: rotation derivatives and the camera
// projection with its derivatives.
#ifndef QX_STEREO_CALIB_MODEL_H_
#define QX_STEREO_CALIB_MODEL_H_

#include "qxb_base.h"

namespace qx {
namespace stereocalib {

// dR[k] = d R(angles) / d angles[k] for _QXBI_Calib_eulerian_to_matrix.
void rotationDerivatives(const double a[3], double dR[3][9]);

// Distorted pixel of camera-frame point p with cam = (k1, k2, fx, s, cx, fy,
// cy); dp (2 x 3) and di (2 x 7, skew column zero) when not null.
void projectPoint(const double* cam, const double p[3], double out[2], double dp[2][3], double di[2][7]);

// E = [T]x R (always written) and F = K_R^-T E K_L^-1 (written on success);
// QXB_STS_ERR for a camera matrix that cannot be inverted. No check of the
// values: the exported form refuses a result that is not finite, the graph
// calibration checks its whole result at its end.
QXB_ALG_STATUS formEssentialFundamental(const double R[9], const double T[3], const double KL[9], const double KR[9],
                                        double F[9], double E[9], void* scratch);

}  // namespace stereocalib
}  // namespace qx

#endif  // QX_STEREO_CALIB_MODEL_H_
