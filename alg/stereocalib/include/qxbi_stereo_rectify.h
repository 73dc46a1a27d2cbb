// Stereo rectification: Rodrigues conversions, the rectification block of a
// calibrated pair (own construction without distortion, or through the
// geometry library's stereo rectification), an undistort-rectify map in a
// compact fixed-point format, 8-bit and float remaps through it, and the
// undistortion and rectification of point lists.
//
// Map format for a W x H image: offsets (W x H i32, the linear index
// y_s W + x_s of the top-left source pixel) and weights (W x H groups of
// four u8 w00, w01, w10, w11 in 1/64 for (x_s, y_s), (x_s + 1, y_s),
// (x_s, y_s + 1), (x_s + 1, y_s + 1)). A pixel without a valid source has
// offset 0 and zero weights. Images, maps and tables are tightly packed.
#ifndef QX_QXBI_STEREO_RECTIFY_H_
#define QX_QXBI_STEREO_RECTIFY_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb3d_binostereo_rct.h"
#include "qxb_base.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_stereo_calib.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rectification block, 76 floats.
typedef struct QXBI_STEREO_RECT_PARA {
    float R1[9];   // +0: rectifying rotation of the left camera
    float R2[9];   // +36: of the right camera
    float P1[12];  // +72: 3 x 4 projection of the rectified left camera
    float P2[12];  // +120: of the rectified right camera
    float K1[9];   // +168: new left camera matrix (library construction only)
    float K2[9];   // +204: new right camera matrix (library construction only)
    float Q[16];   // +240: (X, Y, Z, W)^T = Q (x, y, d, 1)^T
} QXBI_STEREO_RECT_PARA;

// Stereo camera record (1104 bytes).
typedef struct QXBI_STEREO_CAMERA_PARA {
    QXBI_CAMERA_PARA left;          // +0
    QXBI_CAMERA_PARA right;         // +256
    QXBI_STEREO_CALIB_PARA stereo;  // +512
    int32_t usedPair[40];           // +636: 1 when the image was used by both cameras
    QXBI_STEREO_RECT_PARA rect;     // +796
    float rowCheckMax;              // +1100: largest per-view mean row difference
} QXBI_STEREO_CAMERA_PARA;

#ifdef __cplusplus
static_assert(sizeof(QXBI_STEREO_RECT_PARA) == 304, "QXBI_STEREO_RECT_PARA layout");
static_assert(offsetof(QXBI_STEREO_RECT_PARA, K1) == 168, "QXBI_STEREO_RECT_PARA layout");
static_assert(offsetof(QXBI_STEREO_RECT_PARA, Q) == 240, "QXBI_STEREO_RECT_PARA layout");
static_assert(sizeof(QXBI_STEREO_CAMERA_PARA) == 1104, "QXBI_STEREO_CAMERA_PARA layout");
static_assert(offsetof(QXBI_STEREO_CAMERA_PARA, stereo) == 512, "QXBI_STEREO_CAMERA_PARA layout");
static_assert(offsetof(QXBI_STEREO_CAMERA_PARA, usedPair) == 636, "QXBI_STEREO_CAMERA_PARA layout");
static_assert(offsetof(QXBI_STEREO_CAMERA_PARA, rect) == 796, "QXBI_STEREO_CAMERA_PARA layout");
static_assert(offsetof(QXBI_STEREO_CAMERA_PARA, rowCheckMax) == 1100, "QXBI_STEREO_CAMERA_PARA layout");
#endif

// Rotation vector (axis x angle) to matrix and back. A vector whose squared
// components overflow still gives its rotation (length and axis from the
// vector scaled by its largest magnitude); one longer than the double range,
// or not finite, gives NaN. The matrix-to-vector
// form tries the four sign combinations of (cos, sin) and keeps the first
// whose matrix is closest to R; within 1e-5 of a half-turn (sine below 1e-5,
// cosine negative) the axis comes from the symmetric part (R + R^T) / 2, so
// the vector stays accurate to rounding there; an exact half-turn gives pi
// times its axis, of either sign; a matrix with a non-finite element gives
// NaN.
void _QXBI_SRP_rodrigues_angle_to_rot_matrix(const double v[3], double R[9]);
QXB_ALG_STATUS QXBI_SRP_rodrigues_angle_to_rot_matrix(const double v[3], double R[9]);
void _QXBI_SRP_rodrigues_rot_matrix_to_angle(const double R[9], double v[3]);
QXB_ALG_STATUS QXBI_SRP_rodrigues_rot_matrix_to_angle(const double R[9], double v[3]);

// Own construction (distortion ignored): half rotations, baseline turned onto
// +-x, common matrix with the smaller fx, Q with -1/T'_x. K1 and K2 of the
// block are left as they are. There is no status: a zero baseline (T'_x zero,
// or so small that -1/T'_x overflows a float) gives Q[14] = 0, a Q that says
// "no depth" (W = 0 for every disparity), and P2[3] = f T'_x = 0; callers
// that need depth check Q[14] != 0.
void _QXBI_StereoRectifyPara(const QXBI_CAMERA_PARA* left, const QXBI_CAMERA_PARA* right,
                             const QXBI_STEREO_CALIB_PARA* stereo, QXBI_STEREO_RECT_PARA* out);

// Construction through the geometry library's stereo rectification for
// images of `size`; writes the whole block. When the library refuses the
// pair (degenerate baseline, non-finite input), or the baseline is so short
// that 1 / |T| overflows a float, the block is left untouched.
void _QXBI_StereoRectifyPara_v2(QXBI_SIZE size, const QXBI_CAMERA_PARA* left, const QXBI_CAMERA_PARA* right,
                                const QXBI_STEREO_CALIB_PARA* stereo, QXBI_STEREO_RECT_PARA* out);

// Scratch bytes of the map (the 3 x 3 inversion): 128.
void _QXBI_StereoGeneUndistortRectMap_BufferSize_64f(uint64_t* size);

// Undistort-rectify map of one camera (R, P from the block). Map column
// c = x + shift holds the source of rectified point (x, y); only columns
// 1..W-1 are written, sources only inside 1..W-2 x 1..H-2. 0;
// QXB_STS_ERR_NULL_PTR for a null camera, R, P, output or scratch;
// QXB_STS_ERR_BAD_ARG for more than INT32_MAX pixels (W H), which 32-bit
// offsets cannot address; QXB_STS_ERR_MEM_ADDR_ALIGN for a scratch that is
// not 4-byte aligned; QXB_STS_ERR when P R is singular (outputs untouched
// for every failure). W or H 0 writes nothing.
QXB_ALG_STATUS QXBI_StereoGeneUndistortRectMap(uint32_t W, uint32_t H, const QXBI_CAMERA_PARA* camera, int32_t shift,
                                               const float R[9], const float P[12], int32_t* offsets, uint8_t* weights,
                                               void* scratch);

// 8-bit remap: (w00 s[o] + w01 s[o+1] + w10 s[o+W] + w11 s[o+W+1]) >> 6.
// QXB_STS_ERR_NULL_PTR, QXB_STS_ERR_BAD_ARG for negative sizes, else 0.
QXB_ALG_STATUS QXBI_StereoRectifyImage(const uint8_t* src, const int32_t* offsets, const uint8_t* weights, int32_t W,
                                       int32_t H, uint8_t* dst);

// Float remap; a pixel with any zero source value stays 0. table (H x D
// u16): per row, at index ceil(value), the last column holding that value;
// values whose index falls outside 0..D-1 have no entry. QXB_STS_ERR_NULL_PTR,
// QXB_STS_ERR_BAD_ARG for negative sizes or, with a table (non-null, D above
// 0), a width above 65536 (columns the entries cannot hold; nothing written),
// else 0.
QXB_ALG_STATUS QXBI_StereoRectifyImage_F32(const float* src, const int32_t* offsets, const uint8_t* weights, int32_t W,
                                           int32_t H, int32_t D, uint16_t* table, float* dst);

// Undistortion (five fixed-point iterations, rational model) and
// rectification (P_3 R) of n points; integer form truncates (saturating,
// a non-finite result gives 0).
void _QXBI_StereoUndistortPoints(const int32_t* points, int32_t n, const _QXB3D_BINOSTEREO_CAMERA_PARAM* camera,
                                 const float R[9], const float P[12], int32_t* out);
void _QXBI_StereoUndistortPoints_F32(const float* points, int32_t n, const _QXB3D_BINOSTEREO_CAMERA_PARAM* camera,
                                     const float R[9], const float P[12], float* out);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_STEREO_RECTIFY_H_
