// Private parts of the 8-bit resize: the path switch through which tests run
// each form, and the AVX2 form (resize_avx2.cpp). Not installed.
#ifndef QX_RESIZE_H_
#define QX_RESIZE_H_

#include <stdint.h>

#include "qxbi_resize.h"

namespace qx::filter {

enum class ResizePath : int { kAuto, kBase, kAvx2 };

// _QXBI_Resize_8u_C1R with a chosen path (kAuto takes AVX2 at AVX level 2).
// kAvx2 only on a CPU at that level.
void resize8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
              QXBI_INTERP_TYPE type, uint8_t* buffer, ResizePath path);

// The AVX2 form for sizes of at least 1 that differ: builds both tables once
// and runs the two passes fused over one destination row at a time. Returns
// false, having written nothing to dst, when the call's tables do not suit it
// (the base form then runs).
bool resize8uAvx2(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                  QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);

}  // namespace qx::filter

#endif  // QX_RESIZE_H_
