// The power of 2 by which Levenberg-Marquardt loops with one damping value
// for every unknown divide the translations of boards of large length units.
// Internal to the library; never installed.
#ifndef QX_QX_UNIT_SCALE_H_
#define QX_QX_UNIT_SCALE_H_

#include <cmath>

namespace qx::common {
namespace {

// The damping adds one value to every diagonal element of J^T J, while a
// translation's column scales with the reciprocal of the length unit: on
// large units the translations all but freeze. Dividing them (and the board
// with them) by the power of 2 returned here brings the largest translation
// into (512, 1024]; scaling by a power of 2 is exact. Translations within
// 1024, and values that are not finite, give 1, so their loops keep every
// bit.
inline double translationUnitScale(double largest) {
    if (!(largest > 1024.0) || !std::isfinite(largest)) return 1.0;
    int e = 0;
    std::frexp(largest, &e);  // largest in [2^(e-1), 2^e)
    return std::ldexp(1.0, e - 10);
}

}  // namespace
}  // namespace qx::common

#endif  // QX_QX_UNIT_SCALE_H_
