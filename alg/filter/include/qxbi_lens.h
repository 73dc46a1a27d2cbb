// Lens undistortion and distortion for a pinhole camera with the eight-
// coefficient rational distortion model: undistortion maps and images,
// undistortion of points, and rendering of distorted 8-bit images.
//
// Every function here is an unchecked kernel: it validates nothing, reports
// nothing and keeps no state. Maps built in a caller's buffer may be read by
// several undistortion calls at once.
//
// Camera matrix: nine floats, row-major 3x3; only fx = [0], cx = [2],
// fy = [4] and cy = [5] are read. fx and fy must not be 0.
// Model, for normalised coordinates x, y and r2 = x*x + y*y:
//   radial = (1 + k1 r2 + k2 r2^2 + k3 r2^3) / (1 + k4 r2 + k5 r2^2 + k6 r2^3)
//   xd = x radial + 2 p1 x y + p2 (r2 + 2 x x)
//   yd = y radial + p1 (r2 + 2 y y) + 2 p2 x y
// and pixel coordinates are x fx + cx, y fy + cy.
#ifndef QX_QXBI_LENS_H_
#define QX_QXBI_LENS_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_remap.h"

#ifdef __cplusplus
extern "C" {
#endif

// The eight distortion coefficients, in this order: k1, k2, p1, p2, k3, k4,
// k5, k6.
typedef struct QXBI_LEN_DISTORT_COEFS {
    float k1, k2, p1, p2, k3, k4, k5, k6;
} QXBI_LEN_DISTORT_COEFS;

// Undistortion maps, written by _QXBI_LenUndoDistortInit at the start of the
// caller's buffer: the x map at byte 128 of the buffer, the y map at byte
// 128 + (4 * width * height rounded up to a multiple of 128); both maps have
// row step = width and give, for every pixel of the undistorted image, the
// position to sample in the distorted image.
typedef struct QXBI_LEN_UNDISTORT_MAP {
    float* mapX;
    float* mapY;
    int32_t width;
    int32_t height;
} QXBI_LEN_UNDISTORT_MAP;

// Writes the byte count of the map buffer for images of the given size:
// 128 + 2 * (4 * width * height rounded up to a multiple of 128); UINT64_MAX
// when that does not fit 64 bits.
void _QXBI_LenUndoDistortBufferSize(QXBI_SIZE size, uint64_t* bytes);

// Builds the record and both maps in buffer (of the size given above, at
// least 8-byte aligned: the record holds pointers; a buffer off that boundary
// is refused, neither it nor *map written) and sets *map to the buffer. The model is evaluated in double
// precision and each map entry rounded once to float; with all coefficients 0 the maps hold the pixel's own coordinates
// exactly.
void _QXBI_LenUndoDistortInit(QXBI_SIZE size, const float* cameraMatrix, const QXBI_LEN_DISTORT_COEFS* coefs,
                              uint8_t* buffer, QXBI_LEN_UNDISTORT_MAP** map);

// Undistorts an image of the given size (the size the maps were built for)
// by the bilinear remap with fill 0. src and dst must not overlap. The maps
// must cover the image: a width other than the maps' or more rows than theirs
// writes nothing (fewer rows take the maps' first rows).
void _QXBI_LenUndoDistort_8u_C1(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE size,
                                const QXBI_LEN_UNDISTORT_MAP* map);
void _QXBI_LenUndoDistort_16s_C1(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE size,
                                 const QXBI_LEN_UNDISTORT_MAP* map);
void _QXBI_LenUndoDistort_32f_C1(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE size,
                                 const QXBI_LEN_UNDISTORT_MAP* map);

// Undistorts n (x, y) pixel pairs from src into dst (may be the same array)
// by exactly five fixed-point steps in single precision. n <= 0 does nothing.
void _QXBI_LenUndoDistortPoint_32f(const float* src, float* dst, int32_t n, const float* cameraMatrix,
                                   const QXBI_LEN_DISTORT_COEFS* coefs);

// As above for integer points: the results are truncated towards zero and
// saturated to the 32-bit range (NaN gives the upper bound).
void _QXBI_LenUndoDistortPoint_32s(const int32_t* src, int32_t* dst, int32_t n, const float* cameraMatrix,
                                   const QXBI_LEN_DISTORT_COEFS* coefs);

// Renders the distorted image from an undistorted one; both images have row
// step = width and must not overlap. Each destination pixel's undistorted
// position is sampled bilinearly (neighbours clamped to the image) when it
// lies within [0, width - 1] x [0, height - 1], and is 0 otherwise; values are
// truncated towards zero. With all coefficients 0 the source comes back
// unchanged. A size with a side below 1 writes nothing.
void _QXBI_LenDistort_8u_C1(const uint8_t* src, uint8_t* dst, const float* cameraMatrix,
                            const QXBI_LEN_DISTORT_COEFS* coefs, QXBI_SIZE size);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_LENS_H_
