// Undistort-rectify maps of the stereo engine: for every target pixel of a
// rectified image, the index of the top-left of its four source neighbours and
// four 8-bit bilinear weights (in 64ths), optionally also in the FPGA row
// record layout or the HiSi float-coordinate layout; rectification of 8-bit
// and float images with such a map; undistortion and rectification of points.
//
// Images and maps are packed row-major without row gaps (step = width); the
// source image has the target's size. All memory is the caller's; nothing is
// allocated and no state is kept: calls on separate data may run
// concurrently.
//
// Use (one camera):
//   uint64_t wb; _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&wb);
//   QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(w, h, &rect.stCam1, 0, rect.R1, rect.P1,
//                                             offsets, weights, work);   // w*h u32, 4*w*h u8
//   QXB3D_BINOSTEREO_RCT_RectifyImage(src, offsets, weights, w, h, dst);
#ifndef QX_QXB3D_BINOSTEREO_RCT_H_
#define QX_QXB3D_BINOSTEREO_RCT_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// One camera of a rectified stereo calibration (68 bytes).
typedef struct _QXB3D_BINOSTEREO_CAMERA_PARAM {
    float K[9];     // 0:  row-major {fx, skew, cx, 0, fy, cy, 0, 0, 1}; only fx, cx, fy, cy are read
    float dist[8];  // 36: k1, k2, p1, p2, k3, k4, k5, k6 (the maps use the first five)
} _QXB3D_BINOSTEREO_CAMERA_PARAM;

// The rectified stereo calibration (416 bytes; embedded in process records).
typedef struct _QXB3D_BINOSTEREO_RECT_PARAM {
    _QXB3D_BINOSTEREO_CAMERA_PARAM stCam1;  // 0:   left camera
    _QXB3D_BINOSTEREO_CAMERA_PARAM stCam2;  // 68:  right camera
    uint8_t reserved[48];                   // 136: not read
    float R1[9];                            // 184: left rectifying rotation, row-major
    float R2[9];                            // 220: right rectifying rotation
    float P1[12];                           // 256: left rectified projection, 3 x 4 row-major
    float P2[12];                           // 304: right rectified projection
    float Q[16];                            // 352: disparity-to-depth matrix, 4 x 4 row-major
} _QXB3D_BINOSTEREO_RECT_PARAM;

#ifdef __cplusplus
static_assert(sizeof(_QXB3D_BINOSTEREO_CAMERA_PARAM) == 68, "camera record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_CAMERA_PARAM, dist) == 36, "camera record layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RECT_PARAM) == 416, "rectification record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_PARAM, stCam2) == 68, "rectification record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_PARAM, reserved) == 136, "rectification record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_PARAM, R1) == 184, "rectification record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_PARAM, R2) == 220, "rectification record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_PARAM, P1) == 256, "rectification record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_PARAM, P2) == 304, "rectification record layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_PARAM, Q) == 352, "rectification record layout");
#endif

// Layouts of the third map buffer (QXB3D_BINOSTEREO_RCT_RectMapBufSize).
#define QXB3D_BINOSTEREO_RCT_LAYOUT_FPGA 0u
#define QXB3D_BINOSTEREO_RCT_LAYOUT_HISI 1u

/* ---------------------------------------------------------------------------
 * Map generation
 * ------------------------------------------------------------------------- */

// Bytes of the generators' work buffer: the work of _QXB3D_MATH_MAT_Inv_64f
// for a 3 x 3 matrix.
void _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(uint64_t* bytes);

// iR = (P[:, 0:3] R)^-1 in double precision (R and P widened from float), by
// the matrix kit's product and inverse in `work`. Returns 1, or 0 when a pivot
// of the inverse is below DBL_EPSILON (iR untouched).
int32_t _QXB3D_BINOSTEREO_RCT_RectInverseMatrix(const float R[9], const float P[12], double iR[9], void* work);

// Fills the map of a w x h target from iR. For target pixel (c, y), x = c -
// shift: (xw, yw, ww) = iR (x, y, 1) in double, converted to float;
// xn = xw / (ww + FLT_EPSILON), yn likewise (one reciprocal); the source
// point (u, v) from the k1, k2, p1, p2, k3 model and fx, cx, fy, cy in float.
// The pixel lands when 1 <= trunc(u) <= w - 2 and 1 <= trunc(v) <= h - 2
// (decided in floating point before any conversion, so huge or non-finite
// coordinates do not land): offsets gets trunc(v) w + trunc(u), weights gets
// w00 = (8 - fu)(8 - fv), w10 = fu (8 - fv), w01 = (8 - fu) fv, w11 = fu fv
// with fu, fv the eighths of the fractional parts (truncated). A pixel that
// does not land gets offset 0 and four zero weights.
// fpga (may be null): h records of 32 + 8w bytes: bytes 4..5 and 6..7 the
// smallest and largest trunc(v) of the row's landing pixels (compared as the
// whole numbers they are, stored as their low 16 bits; 0xFFFF twice when none
// lands), other header bytes 0;
// then per pixel its u32 offset and four weights, a pixel that does not land
// repeating the weights of the nearest landing pixel to its left (zeros when
// none). uv (may be null): (u, v) as floats for every pixel, landing or not.
void _QXB3D_BINOSTEREO_RCT_FillRectMap(uint32_t w, uint32_t h, const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam,
                                       uint32_t shift, const double iR[9], uint32_t* offsets, uint8_t* weights,
                                       uint16_t* fpga, float* uv);

// The generators: offsets (w x h u32) and weights (w x h groups of 4 u8) as
// described at _QXB3D_BINOSTEREO_RCT_FillRectMap, plus the FPGA records or the
// HiSi coordinates when that buffer is not null (null: as the plain form).
// work: _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f bytes,
// 8-byte aligned. Returns 0; QXB_STS_ERR_NULL_PTR for a null camera, R, P,
// offsets, weights or work; QXB_STS_ERR_MEM_ADDR_ALIGN for a work not 8-byte
// aligned; QXB_STS_ERR when P[:, 0:3] R cannot be inverted. A failed call
// writes none of the outputs.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(uint32_t w, uint32_t h,
                                                         const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, uint32_t shift,
                                                         const float R[9], const float P[12], uint32_t* offsets,
                                                         uint8_t* weights, void* work);
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(uint32_t w, uint32_t h,
                                                              const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, uint32_t shift,
                                                              const float R[9], const float P[12], uint32_t* offsets,
                                                              uint8_t* weights, uint16_t* fpga, void* work);
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(uint32_t w, uint32_t h,
                                                              const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, uint32_t shift,
                                                              const float R[9], const float P[12], uint32_t* offsets,
                                                              uint8_t* weights, float* uv, void* work);

// Bytes of the third buffer for a map of size {w, h}: layout 0 (FPGA)
// h (8w + 32), layout 1 (HiSi) 8 w h, in 64-bit arithmetic.
// Returns 0; QXB_STS_ERR_NULL_PTR for a null bytes; QXB_STS_ERR_BAD_ARG for
// w < 1, h < 1 or another layout (bytes untouched).
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_RectMapBufSize(QXBI_SIZE size, uint32_t layout, uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Rectification
 * ------------------------------------------------------------------------- */

// dst (w x h bytes) = the map applied to src (w x h bytes): each pixel
// (s[o] w00 + s[o+1] w10 + s[o+w] w01 + s[o+w+1] w11) >> 6 with o its offset;
// a pixel with four zero weights is 0 and reads nothing, and so is a pixel
// whose o + w + 1 lies outside the image (the generators' offsets never do;
// a caller's map may). Returns 0; QXB_STS_ERR_NULL_PTR for any null pointer.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_RectifyImage(const uint8_t* src, const uint32_t* offsets, const uint8_t* weights,
                                                 int32_t w, int32_t h, uint8_t* dst);

// Float form. dst (w x h) and rowTable (h rows of tableWidth u16) are cleared.
// For each target pixel, with a, b, c, d the source values at o, o + 1, o + w,
// o + w + 1: when a b c d (left to right) is at least FLT_EPSILON,
// x = (w00 a + w10 b + w01 c + w11 d) / 64 goes to dst and, when ceil(x) lies
// in 0..tableWidth - 1, entry ceil(x) of the pixel's table row becomes the
// larger of itself and the pixel's column. Otherwise, and when o + w + 1 lies
// outside the image, the pixel stays 0 and the table untouched. x is formed in
// single precision; where that sum overflows (sources near the top of the
// float range) it is formed in double and rounded once, and an x outside the
// float range even so (a source that is not finite) leaves the pixel at 0.
// Returns 0; QXB_STS_ERR_NULL_PTR for a null src, offsets, weights, rowTable
// or dst; QXB_STS_ERR_BAD_ARG, with nothing written, for a table
// (tableWidth > 0) of an image wider than 65536 columns, whose columns its
// 16-bit entries cannot hold.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_RectifyImage_F32(const float* src, const uint32_t* offsets, const uint8_t* weights,
                                                     int32_t w, int32_t h, int32_t tableWidth, uint16_t* rowTable,
                                                     float* dst);

/* ---------------------------------------------------------------------------
 * Points
 * ------------------------------------------------------------------------- */

// Undistorts n points (x, y pairs) of a camera with the full rational model
// (five fixed-point iterations, single precision) and maps them through
// M = P[:, 0:3] R: out = (X / W, Y / W). The integer form truncates toward
// zero and saturates to the int32 range (a result that is not a number gives
// 0). No argument checks; n < 1 does nothing. `out` may alias `points`.
// Returns 0 (no meaning).
int32_t _QXB3D_BINOSTEREO_RCT_UndistortPoints(const int32_t* points, int32_t n,
                                              const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, const float R[9],
                                              const float P[12], int32_t* out);
int32_t _QXB3D_BINOSTEREO_RCT_UndistortPoints_F32(const float* points, int32_t n,
                                                  const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, const float R[9],
                                                  const float P[12], float* out);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXB3D_BINOSTEREO_RCT_H_
