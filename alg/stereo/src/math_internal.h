// Private helpers of the engine's matrix kit, 3-D tools and rectification maps.
#ifndef QX_MATH_INTERNAL_H_
#define QX_MATH_INTERNAL_H_

#include <cstdint>

namespace qx::stereo {

// x rounded up to the next multiple of 128 (work sub-blocks start there).
inline constexpr uint64_t R128(uint64_t x) { return (x + 127u) & ~static_cast<uint64_t>(127u); }

}  // namespace qx::stereo

#endif  // QX_MATH_INTERNAL_H_
