// Private helpers shared by the max/min, mean, Gaussian, erosion and
// threshold kernels. Internal linkage: the SSE files include it too.
#ifndef QX_MAXMIN_H_
#define QX_MAXMIN_H_

#include <cstdint>

namespace qx::filter {
namespace {

// Non-negative 64-bit product of two region sides (negative sides count as 0).
inline uint64_t area64(int32_t a, int32_t b) {
    if (a <= 0 || b <= 0) return 0;
    return static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
}

}  // namespace

}  // namespace qx::filter

#endif  // QX_MAXMIN_H_
