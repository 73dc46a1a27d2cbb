// Internal helpers of the stereo calibration shared with the tests: the
// dense forms of the joint and extrinsic Jacobians (J = -de/dx, fixed columns
// zero), which the solvers accumulate row by row into J^T J.
#ifndef QX_STEREO_CALIB_INTERNAL_H_
#define QX_STEREO_CALIB_INTERNAL_H_

#include <stdint.h>

#include "qxb_base.h"

namespace qx {
namespace stereocalib {

// J: Q x (12n + 20) row-major, Q = 5 (N_L + N_R); cleared first.
void jointJacobianDense(const float* leftBoard, const int32_t* leftCounts, const float* rightBoard,
                        const int32_t* rightCounts, int32_t n, const double* x, const int32_t flags[15], double* J);

// J: 3 (N_L + N_R) x 6 row-major for the stereo 6-vector p; cleared first.
void extJacobianDense(const float* leftInRight, const int32_t* leftCounts, const float* rightInLeft,
                      const int32_t* rightCounts, int32_t n, const double p[6], const int32_t flags[3], double* J);

// The joint solver's thinning wrapper (_QXBI_StereoCalibPara_AllOpti); with
// refuseNonFinite false a vector or error that is not finite is handed back
// with status 0, as the calibration modes expect (they judge the whole result
// at their end and skip a sweep candidate whose error is not a number).
QXB_ALG_STATUS allOpti(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                       const float* rightImage, const float* rightBoard, const int32_t* rightCounts, int32_t m,
                       int32_t n, const double* xIn, double* xOut, double* leftError, double* rightError,
                       double* totalError, uint32_t* iterations, void* buffer, const int32_t flags[15],
                       bool refuseNonFinite);

// The extrinsic solver's thinning wrapper (_QXBI_StereoCalibPara_ExtOpti);
// with refuseNonFinite false a residual, vector or error that is not finite
// is handed back with status 0, as the calibration modes expect (they judge
// the whole result at their end).
QXB_ALG_STATUS extOpti(const float* leftImage, const float* leftBoard, const float* leftInLeft,
                       const float* leftInRight, const int32_t* leftCounts, const float* rightImage,
                       const float* rightBoard, const float* rightInRight, const float* rightInLeft,
                       const int32_t* rightCounts, int32_t m, int32_t n, const double* xIn, double* xOut,
                       double* totalError, uint32_t* iterations, void* buffer, const int32_t flags[3],
                       bool refuseNonFinite);

}  // namespace stereocalib
}  // namespace qx

#endif  // QX_STEREO_CALIB_INTERNAL_H_
