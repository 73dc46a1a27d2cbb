// Sliding-histogram median of 8-bit images over windows clipped to the region:
// one 256-bin histogram per band of output pixels, updated by the values that
// enter and leave the window at each step, and a rank search that starts from
// the previous median. Exact for any mask and region; the cost per pixel
// grows with the shorter window side only. Plain C++, no scratch memory.
#ifndef QX_MEDIAN_SLIDING_H_
#define QX_MEDIAN_SLIDING_H_

#include <cstdint>

#include "qxb_base.h"

namespace qx::filter {

// Writes output columns [xBegin, xEnd) of the clipped-window median of an
// 8-bit image with the mask anchor of the median family; an even count
// combines the two middle values a <= b as (a + b + 1) >> 1 when roundUp,
// else (a + b) >> 1. Slides down each output column when `down`, else along
// each row across [xBegin, xEnd). Defined in median_sliding.cpp, compiled
// without SIMD flags, so the plain filters and the SSE files share one copy
// that runs on every CPU.
void slidingMedian8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                     int32_t xBegin, int32_t xEnd, bool roundUp, bool down);

}  // namespace qx::filter

#endif  // QX_MEDIAN_SLIDING_H_
