// Point undistortion for the stereo rectification's border points.
#ifndef QX_PRCV_UNDISTORT_INTERNAL_H_
#define QX_PRCV_UNDISTORT_INTERNAL_H_

#include <cstdint>

#include "pr_status.h"

namespace qx::geometry {

// PRCV_UndistortAndRemapPoints_Process_64f without its convergence check:
// a point beyond the range of the distortion (a model that folds back inside
// the image) gets the iteration's last estimate instead of a refusal. The
// rectification takes only its common focal length and principal points
// from these points (how much of the image border stays in view); any
// values give a true rectification, so a calibration whose fitted model
// folds at the image corners still rectifies as it did before the check.
PR_STATUS undistortPointsBestEffort64f(const double* src, double* dst, int32_t n, const double* k, const double* knew,
                                       const double* d);

}  // namespace qx::geometry

#endif  // QX_PRCV_UNDISTORT_INTERNAL_H_
