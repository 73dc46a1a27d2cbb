// The plain form of the refinement's sums of tile products and the choice
// of form (calib_normal.h).
#include "calib_normal.h"

#include <cstdint>

namespace qx::calib {

void accumulateTilePlain(const double* tile, int32_t len, ArrowSums* s) {
    for (int32_t t = 0; t < len; ++t) {
        const double* row = tile + static_cast<int64_t>(t) * kTileStep;
        for (int32_t i = 0; i < 13; ++i) {
            const double x = row[i];
            for (int32_t j = i; j < kTileCols; ++j) s->acc[i][j] += x * row[j];
        }
    }
}

AccumulateTile accumulateTileOf(qx::common::SimdLevel level) {
    if (level >= qx::common::SimdLevel::kAvx512) return accumulateTileAvx512;
    if (level >= qx::common::SimdLevel::kAvx2) return accumulateTileAvx2;
    return accumulateTilePlain;
}

}  // namespace qx::calib
