// Polygon masks of the stereo engine: a filled polygon painted into an 8-bit
// mask by scanlines, from integer pixel vertices or from vertices given as
// fractions of the mask size.
//
// Rules of the fill: the mask (w x h bytes, row step w) is cleared, then row y
// is sampled at the integer y; an edge crosses it when y lies above its lower
// end and at or below its upper end (in y), the crossing x truncated toward
// zero; the sorted crossings pair up and each pair (start, end) sets the
// pixels start <= x < end, clipped to the mask. So for an axis-aligned
// rectangle the left column and the bottom row (largest y) are filled, the
// right column and the top row are not. Vertices may lie anywhere in the
// int32 range. No status, no state; both functions are reentrant.
#ifndef QX_QXB3D_UTILS_MASK_H_
#define QX_QXB3D_UTILS_MASK_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// At most this many vertices in a fractional polygon record.
#define QXB3D_UTILS_POLYGON_MAX 10

// A polygon with vertices as fractions of the mask size: x of the width, y of
// the height (0 to 1 spans the image). Only the first min(count, 10) vertices
// are used.
typedef struct QXB3D_UTILS_POLYGON_32F {
    int32_t count;
    float vertices[2 * QXB3D_UTILS_POLYGON_MAX];  // x0, y0, x1, y1, ...
} QXB3D_UTILS_POLYGON_32F;

#ifdef __cplusplus
static_assert(sizeof(QXB3D_UTILS_POLYGON_32F) == 84, "polygon record layout");
#endif

// Bytes of the work buffer for n vertices: 4 n (one int32 crossing each);
// UINT64_MAX when that does not fit 64 bits.
void _QXB3D_UTILS_MASK_MaskBufferSize(uint64_t n, uint64_t* bytes);

// Clears the w x h mask and fills the polygon of n vertices (x, y int32 pairs,
// closed) with the low 8 bits of value. work: 4 n bytes. A width or height
// below 1 does nothing; n < 1 only clears the mask.
void _QXB3D_UTILS_MASK_Points2Mask_32s(int32_t w, int32_t h, const int32_t* vertices, int32_t n, int32_t value,
                                       uint8_t* mask, int32_t* work);

// The fractional form: vertex (fx, fy) becomes (round(fx w), round(fy h)),
// the products in single precision rounded half away from zero (saturated to
// the int32 range), then the integer fill. work: 4 min(count, 10) bytes.
void _QXB3D_UTILS_MASK_Polygon2Mask_32f(int32_t w, int32_t h, int32_t value, const QXB3D_UTILS_POLYGON_32F* polygon,
                                        uint8_t* mask, int32_t* work);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXB3D_UTILS_MASK_H_
