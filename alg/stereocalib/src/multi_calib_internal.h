// Sizing shared by the multi-camera optimisation and the graph-based stereo
// calibrations.
#ifndef QX_MULTI_CALIB_INTERNAL_H_
#define QX_MULTI_CALIB_INTERNAL_H_

#include <cstdint>

namespace qx::stereocalib {

// Work-buffer bytes of the multi-camera optimisation for a graph of `views`
// views, `points` points per view and `cameras` cameras. -26 for a count
// below 1 or a graph beyond 32-bit ids, -22 (PR_STS_ERR_OVERFLOW) for a size
// beyond 64 bits, else the optimiser's sizing status.
int32_t multiCalibOptiSize(int32_t views, int32_t points, int32_t cameras, uint64_t* size);

}  // namespace qx::stereocalib

#endif  // QX_MULTI_CALIB_INTERNAL_H_
