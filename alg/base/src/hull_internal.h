// Private helpers shared by the hull and enclosing-shape kernels.
#ifndef QXBI_HULL_INTERNAL_H
#define QXBI_HULL_INTERNAL_H

#include <cstdint>

#include "qxb_base.h"

namespace qxhull {

inline uint64_t A128(uint64_t x) { return (x + 127u) & ~uint64_t(127); }

// Point capacity of a w x h rectangle: its first and last rows and two points
// for every row between, 2 (w + h) - 4, and at least one (a single pixel).
inline uint64_t PointCap(QXBI_SIZE s) {
    if (s.width < 1 || s.height < 1) return 0;
    const int64_t p = 2 * (int64_t(s.width) + s.height) - 4;
    return uint64_t(p < 1 ? 1 : p);
}

}  // namespace qxhull

#endif  // QXBI_HULL_INTERNAL_H
