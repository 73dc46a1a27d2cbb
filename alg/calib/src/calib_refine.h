// The refinement of _QXBI_CameraParaEstimate_LMRefine with the choice of
// what a result that is not finite means: the exported form refuses it (0),
// the estimation's stages take it as it is and judge their whole result at
// their end.
#ifndef QX_CALIB_REFINE_H_
#define QX_CALIB_REFINE_H_

#include <stdint.h>

#include "qxbi_calib_lm.h"

namespace qx::calib {

int32_t refine(const float* board, const float* image, const int32_t* counts, int32_t views, const uint32_t* mask,
               const double* x0, double* x, uint32_t* iterations, int32_t mode, double* err,
               const QXBI_CALIB_LM_WORK* work, bool refuseNonFinite);

// `floats` floats of the work that the refinement never touches (the tail of
// the column arrays' storage), or null where they do not fit.
float* refineSpareFloats(const QXBI_CALIB_LM_WORK* work, int64_t floats);

}  // namespace qx::calib

#endif  // QX_CALIB_REFINE_H_
