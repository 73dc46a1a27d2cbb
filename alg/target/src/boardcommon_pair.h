// The distance and the unit direction between two points of the board
// helpers (boardcommon.cpp), inline for the neighbour search of the board
// sort (cbsort.cpp), which forms them for every pair of corners: one body,
// so both give the same bits wherever dx^2 + dy^2 is a normal float (the
// exported helpers take the pairs beyond that range, far above any pixel
// distance, in a power-of-two unit).
#ifndef QX_BOARDCOMMON_PAIR_H_
#define QX_BOARDCOMMON_PAIR_H_

#include <cmath>

#include "qxbi_boardcommon.h"

namespace qx::target {

// |p1 - p2| in single precision.
inline float pairDistance(QXBI_POINT_32F p1, QXBI_POINT_32F p2) {
    const float dx = p1.x - p2.x, dy = p1.y - p2.y;
    return std::sqrt(dx * dx + dy * dy);
}

// (p1 - p2) / |p1 - p2| into out.
inline void pairDirection(float out[2], QXBI_POINT_32F p1, QXBI_POINT_32F p2) {
    const float dx = p1.x - p2.x, dy = p1.y - p2.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    out[0] = dx / len;
    out[1] = dy / len;
}

}  // namespace qx::target

#endif  // QX_BOARDCOMMON_PAIR_H_
