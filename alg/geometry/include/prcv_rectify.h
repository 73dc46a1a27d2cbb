// Rectification and undistortion of 8-bit grey images through precomputed
// maps, point undistortion, image-argument checks (PRCV_*), and the stereo
// rectification of a calibrated pair from its two poses.
//
// Images: pointer to the first pixel, row step in elements, QXBI_SIZE
// {width, height} by value. Destinations are written densely (rows `width`
// bytes apart). Camera matrices K are 3 x 3 row-major (fx = K[0], cx = K[2],
// fy = K[4], cy = K[5]; the skew is not used), distortion D = (k1, k2, p1, p2,
// k3), rectifying rotations 3 x 3, projections 3 x 4 (left block used).
//
// Map handles live in the caller's persistent buffer (sized by BufferSize):
// a 128-byte head with the addresses of the areas, a mark of the layout and
// element type and the size given to Init, then the areas, each on a 128-byte
// multiple from the buffer start. A remap takes the handles of its own Init,
// and the mono and undistort remaps each other's of the same element type;
// any other handle counts as an unset area address (-21). A handle is
// read-only after Init, so several threads may remap through it at once.
// Remapping uses a 32 x 32 table of Q15 bilinear weights (each cell sums to
// 2^15); a destination pixel whose 2 x 2 source neighbourhood leaves the
// source image is 0.
#ifndef QX_PRCV_RECTIFY_H_
#define QX_PRCV_RECTIFY_H_

#include <stdint.h>

#include "pr_status.h"
#include "prmt_pose.h"

#ifdef __cplusplus
extern "C" {
#endif

// The region size of the algorithm library, {width, height} in one 64-bit
// argument. Layout-identical to the one of the image primitives; defined here
// only when no other header of the library has defined it yet.
#ifndef QX_QXBI_SIZE_DEFINED
#define QX_QXBI_SIZE_DEFINED
typedef struct QXBI_SIZE {
    int32_t width;
    int32_t height;
} QXBI_SIZE;
#endif

/* Map-based operations ------------------------------------------------------- */

// Persistent and scratch byte counts of one handle for the map size `size`.
// Persistent: 128 + areas (map planes of width·height elements and the
// 8192-byte weight table, each rounded up to 128). Scratch: 256 (_32f) or
// 512 (_64f). -21 for a null out-pointer; -27 for a width or height below 1;
// -22 when the persistent count exceeds 2^31 - 1.
PR_STATUS PRCV_MonoRectification_BufferSize_32f(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch);
PR_STATUS PRCV_MonoRectification_BufferSize_64f(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch);
PR_STATUS PRCV_SteroRectification_BufferSize_32f(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch);
PR_STATUS PRCV_SteroRectification_BufferSize_64f(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch);
PR_STATUS PRCV_UndistortAndRemap_BufferSize_32f(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch);
PR_STATUS PRCV_UndistortAndRemap_BufferSize_64f(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch);

// Undistortion maps of one camera keeping its matrix K. *handle receives the
// buffer. -21 for a null pointer; -27 for a bad size; -22 when the size's
// persistent count exceeds 2^31 - 1 (as its BufferSize reports; nothing
// written); -3002 for a singular K (handle not written).
PR_STATUS PRCV_MonoRectification_Init_32f(const float* K, const float* D, QXBI_SIZE size, void* persistent,
                                          void* scratch, void** handle);
PR_STATUS PRCV_MonoRectification_Init_64f(const double* K, const double* D, QXBI_SIZE size, void* persistent,
                                          void* scratch, void** handle);

// Rectification maps of both cameras of a stereo pair: camera i maps its
// rectified image (projection P_i, rotation R_i) to its source image (K_i,
// D_i). The _32f form also stores integer offset and weight-index maps.
// -21 for a null pointer (twelve); -27 for a bad size; -22 as for Mono; -3002
// when P_i·R_i is singular (camera 1 first).
PR_STATUS PRCV_SteroRectification_Init_32f(const float* K1, const float* K2, const float* D1, const float* D2,
                                           const float* R1, const float* R2, const float* P1, const float* P2,
                                           QXBI_SIZE size, void* persistent, void* scratch, void** handle);
PR_STATUS PRCV_SteroRectification_Init_64f(const double* K1, const double* K2, const double* D1, const double* D2,
                                           const double* R1, const double* R2, const double* P1, const double* P2,
                                           QXBI_SIZE size, void* persistent, void* scratch, void** handle);

// Undistortion of one camera into the new camera matrix Knew; the maps have
// `size` (the destination size). Codes as Mono.
PR_STATUS PRCV_UndistortAndRemap_Init_32f(const float* K, const float* D, const float* Knew, QXBI_SIZE size,
                                          void* persistent, void* scratch, void** handle);
PR_STATUS PRCV_UndistortAndRemap_Init_64f(const double* K, const double* D, const double* Knew, QXBI_SIZE size,
                                          void* persistent, void* scratch, void** handle);

// Remaps src (size as at Init) into dst. -21 for a null handle; the source
// check's -21/-27/-28; -21 for a null area address or dst; -27 when size
// differs from the Init size.
PR_STATUS PRCV_MonoRectification_Process_32f(const uint8_t* src, int32_t srcStep, uint8_t* dst, QXBI_SIZE size,
                                             const void* handle);
PR_STATUS PRCV_MonoRectification_Process_64f(const uint8_t* src, int32_t srcStep, uint8_t* dst, QXBI_SIZE size,
                                             const void* handle);

// Remaps both images of a pair (common size, as at Init). Codes as Mono, the
// sources checked in order.
PR_STATUS PRCV_SteroRectification_Process_32f(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2,
                                              uint8_t* dst1, uint8_t* dst2, QXBI_SIZE size, const void* handle);
PR_STATUS PRCV_SteroRectification_Process_64f(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2,
                                              uint8_t* dst1, uint8_t* dst2, QXBI_SIZE size, const void* handle);

// Remaps src (any size) into dst (the Init size). -21 for a null handle or
// area address; the source check; -21 for a null dst; -27 for a dst size
// below 1 or other than the Init size.
PR_STATUS PRCV_UndistortAndRemap_Process_32f(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst,
                                             QXBI_SIZE dstSize, const void* handle);
PR_STATUS PRCV_UndistortAndRemap_Process_64f(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst,
                                             QXBI_SIZE dstSize, const void* handle);

// Undistorts n (x, y) points of camera (K, D) by damped Gauss-Newton (at most
// 20 steps) and maps them through Knew. src and dst may be one array. -21 for
// a null pointer; n < 1 returns 0; -3002 when 1/fx or 1/fy of K is not finite
// (fx or fy = 0; nothing written); -3004 (nothing written) when a point has no
// undistorted point the iteration finds: its distortion, evaluated in double,
// stays farther than 1e-4 max(1, |t|) from the normalised point t (a point
// beyond the fold of a barrel model, an iteration that runs off, input that
// is not finite).
PR_STATUS PRCV_UndistortAndRemapPoints_Process_32f(const float* src, float* dst, int32_t n, const float* K,
                                                   const float* Knew, const float* D);
PR_STATUS PRCV_UndistortAndRemapPoints_Process_64f(const double* src, double* dst, int32_t n, const double* K,
                                                   const double* Knew, const double* D);

/* Image-argument checks: 0, -21 null image (or plane array/plane), -27 width or
 * height below 1, -28 step shorter than the row (w, 2w for C2R, 3w for C3R, w
 * for each plane of P2R/P3R). Steps in elements. ------------------------------ */

PR_STATUS PRCV_CheckData_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_16s_C1R(const int16_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_16u_C1R(const uint16_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32s_C1R(const int32_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32u_C1R(const uint32_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32f_C1R(const float* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_64f_C1R(const double* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32fc_C1R(const void* img, int32_t step, QXBI_SIZE size);  // complex float
PR_STATUS PRCV_CheckData_64fc_C1R(const void* img, int32_t step, QXBI_SIZE size);  // complex double
PR_STATUS PRCV_CheckData_8u_C2R(const uint8_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_8u_C3R(const uint8_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_16s_C3R(const int16_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_16u_C3R(const uint16_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32s_C3R(const int32_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32u_C3R(const uint32_t* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32f_C3R(const float* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_64f_C3R(const double* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32fc_C3R(const void* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_64fc_C3R(const void* img, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_8u_P2R(const uint8_t* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_8u_P3R(const uint8_t* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_16s_P3R(const int16_t* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_16u_P3R(const uint16_t* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32s_P3R(const int32_t* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32u_P3R(const uint32_t* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32f_P3R(const float* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_64f_P3R(const double* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_32fc_P3R(const void* const* planes, int32_t step, QXBI_SIZE size);
PR_STATUS PRCV_CheckData_64fc_P3R(const void* const* planes, int32_t step, QXBI_SIZE size);

// YUV 4:2:0 planes: -21 for a null plane array, step array or plane; -27 for
// a width or height below 1 or odd; -28 when steps[0] < w or steps[1] or
// steps[2] < w/2.
PR_STATUS PRCV_CheckYUV420_8u_P3R(const uint8_t* const* planes, const int32_t* steps, QXBI_SIZE size);

/* Stereo rectification from two poses ---------------------------------------- */

// Rectifying rotations R1, R2 (9 each), projections P1, P2 (12 each, both in
// rectified camera 1 coordinates), the rectified relative pose (camera 2 to
// camera 1: rotation I, translation (B, 0, 0) up to rounding) and the new
// camera matrices K1n, K2n (9 each) of a pair with matrices K1, K2,
// distortion D1, D2 and camera poses pose1, pose2 in a common frame. A common
// focal length and principal points make the rectified images fill `size`;
// flag 0 gives both the same horizontal principal point. Nothing is written
// unless the result is 0: -21 for a null pointer; -26 for degenerate input
// (a width or height below 1, zero baseline, a baseline along the optical
// axis, or corners that leave no usable image) or non-finite results; a
// failing tool's status.
PR_STATUS PRCV_StereoRectifyCalcRP2_Process_64f(QXBI_SIZE size, int32_t flag, const double* K1, const double* K2,
                                                const double* D1, const double* D2, PRMT_POSE_3D pose1,
                                                PRMT_POSE_3D pose2, double* R1, double* R2, double* P1, double* P2,
                                                PRMT_POSE_3D* relPose, double* K1n, double* K2n);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRCV_RECTIFY_H_
