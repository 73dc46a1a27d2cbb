// Private parts of the 8-bit resize: the path switch through which tests run
// each form, and the AVX2 form (resize_avx2.cpp). Not installed.
#ifndef QX_RESIZE_H_
#define QX_RESIZE_H_

#include <stdint.h>

#include "qxbi_resize.h"

namespace qx::filter {

// kAvx512: the AVX2 form with its float arrangement in sixteen lanes, its
// box and triangle halving in 64-byte steps and (with AVX-512 VBMI) its pixel
// selection in 64-byte steps.
enum class ResizePath : int { kAuto, kBase, kAvx2, kAvx512 };

// _QXBI_Resize_8u_C1R with a chosen path (kAuto takes kAvx512 at AVX level 2
// on a CPU with AVX-512 F and BW, else AVX2 at AVX level 2). kAvx2 and kAvx512 only
// on a CPU that has them.
void resize8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
              QXBI_INTERP_TYPE type, uint8_t* buffer, ResizePath path);

// The AVX2 form for sizes of at least 1 that differ: builds both tables once
// and runs the two passes fused over one destination row at a time. Returns
// false, having written nothing to dst, when the call's tables do not suit it
// (the base form then runs). wide: the float arrangement runs in sixteen
// lanes (resize8uFloatAvx512) where it fits, and the box halving in 64-byte
// steps (box2RowsAvx512).
bool resize8uAvx2(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                  QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer, bool wide);

// The float arrangement of the AVX2 form in sixteen lanes (AVX-512 F, BW) over
// its two compact tables (nk taps per position), with the work block at
// work. Returns false, having written nothing to dst, when the block is too
// small or a position has more than 64 vertical taps.
bool resize8uFloatAvx512(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const int32_t* xIdx, const float* xW, int32_t nkx, const int32_t* yIdx,
                         const float* yW, int32_t nky, uint8_t* work, uint64_t workBytes);

// Pixel selection (every weight 0 or 1, one 1 per position) with AVX-512
// VBMI: 64 destination bytes per step picked from one window of 64 source
// bytes by a byte permutation; a destination row with the same source row as
// the one before is a copy of it. selX / selY: the selected source column of
// a position and row of a destination row. Returns false, having written
// nothing to dst, when the positions of a step spread wider than the window
// or the work block cannot hold the 68 bytes per 64 positions of the offsets.
bool nearestRowsAvx512(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                       QXBI_SIZE dstSize, const int32_t* selX, const int32_t* selY, uint8_t* work, uint64_t workBytes);

// Box shrinking by exactly 2 on both axes (AVX-512 F and BW), as the AVX2
// form's closed-form halving: (a + b + c + d + 2) >> 2 per output.
void box2RowsAvx512(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize);

}  // namespace qx::filter

#endif  // QX_RESIZE_H_
