// ZVA_IMAGE: the 64-byte image descriptor embedded in the stereo engine's
// process records, and ZVA_CheckImage, which validates one.
//
// The descriptor only points at caller memory; nothing here owns or copies
// pixels. ZVA_CheckImage keeps no state and may run on any thread.
#ifndef QX_ZVA_IMAGE_H_
#define QX_ZVA_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Format codes of ZVA_IMAGE.format (ZVA_IMAGE_FORMAT). The stereo engine's
// records use ZVA_FMT_MONO8 for 8-bit images and ZVA_FMT_DEPTH16 for depth maps.
//   1, 2, 3      one plane,  step[0] >= w            (3 = 16-bit depth map)
//   100, 101     three planes, w and h even, steps >= w, w/2, w/2
//   102          two planes,   w and h even, steps >= w, w
//   103          three planes, w even,       steps >= w, w/2, w/2
//   104, 106, 107 one plane,   step[0] >= 2w
//   105, 200     three planes, steps >= w
//   201          one plane,    step[0] >= 3w
//   202, 204     four planes,  steps >= w
//   203, 205     one plane,    step[0] >= 4w
//   300 .. 307   one plane,    step[0] >= w
#define ZVA_FMT_MONO8 1u
#define ZVA_FMT_DEPTH16 3u

// Image descriptor (64 bytes, layout fixed). Steps count samples of their own
// plane (a packed 16-bit depth map of width w has step[0] == w).
typedef struct ZVA_IMAGE {
    uint32_t format;      // 0:  ZVA_IMAGE_FORMAT code
    int32_t width;        // 4:  pixels
    int32_t height;       // 8:  rows
    int32_t step[4];      // 12: row step of each plane, in samples
    uint8_t reserved[4];  // 28: not read
    void* plane[4];       // 32: first sample of each plane
} ZVA_IMAGE;

#ifdef __cplusplus
static_assert(sizeof(ZVA_IMAGE) == 64, "ZVA_IMAGE layout");
static_assert(offsetof(ZVA_IMAGE, width) == 4, "ZVA_IMAGE layout");
static_assert(offsetof(ZVA_IMAGE, height) == 8, "ZVA_IMAGE layout");
static_assert(offsetof(ZVA_IMAGE, step) == 12, "ZVA_IMAGE layout");
static_assert(offsetof(ZVA_IMAGE, plane) == 32, "ZVA_IMAGE layout");
#endif

// Validates a descriptor against the rules of its format (table above).
// Checks run in this order and the first failure is returned:
//   -21 null descriptor; -8 format code not in the table; -9 width or height
//   below 1, or a parity rule of formats 100..103 fails; -10 the first step
//   (in plane order) shorter than its rule; -11 the first required plane
//   pointer that is null. 0 when valid.
// Only the planes and steps the format requires are examined; step products
// are formed in 64 bits, so no width overflows.
ZVA_STATUS ZVA_CheckImage(const ZVA_IMAGE* image);

#ifdef __cplusplus
}
#endif

#endif  // QX_ZVA_IMAGE_H_
