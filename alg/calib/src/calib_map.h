// Internal entry of the fast correction map with a path switch: the AVX2
// loop (eight pixels a step; taken only when the CPU has AVX2, else SSE2), the
// SSE2 loop (four pixels a step, the x86-64 baseline) or the plain loop. All
// give the same bits; tests compare them.
#ifndef QX_CALIB_MAP_H_
#define QX_CALIB_MAP_H_

#include <stdint.h>

#include "qxbi_calib_project.h"

namespace qx::calib {

enum class MapPath { kPlain, kSse2, kAvx2 };

void buildCorrectionMap(QXBI_SIZE size, const float* params, int32_t selector, int32_t mode, uint32_t* offsets,
                        const QXBI_DISTORT_FAST_WEIGHTS* weights, MapPath path);

}  // namespace qx::calib

#endif  // QX_CALIB_MAP_H_
