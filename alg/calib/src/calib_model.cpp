// The plain forms of the refinement's per-point model and the choice of
// form (calib_model.h).
#include "calib_model.h"

#include <cstdint>

namespace qx::calib {

void tileRowsPlain(const ViewFrame& f, const double* p, const double* cam, const bool* free, const float* board,
                   const double* r, int32_t n, double* tile) {
    // Passing from = 0 sends every point through the shared double form; the SIMD forms call the
    // same helper only for the points past their last full vector.
    tileRowsFrom(f, p, cam, free, board, r, 0, n, tile);
}

void residualsPlain(const double* R, const double* t, const double* cam, const float* board, const float* image,
                    int32_t n, double* r, double* obs, double* total) {
    residualsFrom(R, t, cam, board, image, 0, n, r, obs, total);
}

// The levels are ordered, so the highest form the level reaches is returned: kAvx512 or above
// gives the eight-lane form, kAvx2 the four-lane one, anything lower the plain one.
TileRows tileRowsOf(qx::common::SimdLevel level) {
    if (level >= qx::common::SimdLevel::kAvx512) return tileRowsAvx512;
    if (level >= qx::common::SimdLevel::kAvx2) return tileRowsAvx2;
    return tileRowsPlain;
}

Residuals residualsOf(qx::common::SimdLevel level) {
    if (level >= qx::common::SimdLevel::kAvx512) return residualsAvx512;
    if (level >= qx::common::SimdLevel::kAvx2) return residualsAvx2;
    return residualsPlain;
}

}  // namespace qx::calib
