// Private helpers shared by the hull and enclosing-shape kernels.
#ifndef QX_HULL_INTERNAL_H_
#define QX_HULL_INTERNAL_H_

#include <cstdint>

#include "qxb_base.h"
#include "qx_scratch.h"

namespace qx::base {

// Point capacity of a w x h rectangle: its first and last rows and two points
// for every row between, 2 (w + h) - 4, and at least one (a single pixel).
inline uint64_t pointCap(QXBI_SIZE s) {
    if (s.width < 1 || s.height < 1) return 0;
    const int64_t p = 2 * (int64_t(s.width) + s.height) - 4;
    return uint64_t(p < 1 ? 1 : p);
}

// The float point hull without its FLT_EPSILON tolerances: every sign is the
// exact sign of the double products. Same arguments and scratch as
// _QXBI_PtConvexHull_32f.
void ptConvexHullExact32f(const float pts[][2], int32_t n, float out[][2], uint32_t* outN, uint8_t* buffer);

}  // namespace qx::base

#endif  // QX_HULL_INTERNAL_H_
