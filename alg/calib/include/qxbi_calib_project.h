// The camera model of the calibration: projection of a 3-D point through a
// pose, the five-coefficient lens distortion and the camera matrix; the
// root-mean-square reprojection error of board corners for one view and over
// all views; and a builder of per-pixel correction maps (source offset and,
// optionally, four bilinear weights) for a projective and/or radial model.
//
// Camera matrix K: nine values row-major, of which the first two rows are
// used in full: u = K0 xd + K1 yd + K2, v = K3 xd + K4 yd + K5. Distortion:
// (k1, k2, p1, p2, k3); for normalised x, y and r2 = x^2 + y^2,
//   radial = 1 + k1 r2 + k2 r2^2 + k3 r2^3
//   xd = x radial + 2 p1 x y + p2 (2 x^2 + r2)
//   yd = y radial + 2 p2 x y + p1 (2 y^2 + r2).
// A view's pose is a 4 x 4 (or 3 x 4) row-major [R t] from board to camera
// coordinates; board points are (x, y) float pairs with z = 0, so only the
// elements 0, 1, 3, 4, 5, 7, 8, 9 and 11 of the pose are read.
//
// None of these functions allocates or keeps state; all are reentrant. The
// projection and error functions do not check their arguments and do not
// guard points at or behind the camera plane.
#ifndef QX_QXBI_CALIB_PROJECT_H_
#define QX_QXBI_CALIB_PROJECT_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// uv = projection of the point X through P = R X + t, the distortion and K,
// all in single precision.
void QXBI_Common_project_point_to_img(const float X[3], const float R[9], const float t[3], const float K[9],
                                      const float dist[5], float uv[2]);

// *rms = sqrt(sum of squared distances between the n observed points and the
// projections of the n board points through pose, K and dist, divided by n);
// 0 when n < 1. The f64 form works in double precision (reading the float
// points). Where the sum of squares leaves the normal range of its type
// (residuals beyond about 1e19 or below about 1e-19 pixels in single
// precision, 1e154 and 1e-154 in double), the same residuals are summed
// again in double (f32 form) or scaled by the largest of them (f64 form), so
// a finite error keeps its value.
void QXBI_Common_reporject_rms_f32(const float K[9], const float dist[5], const float* observed, const float* board,
                                   int32_t n, const float* pose, float* rms);
void QXBI_Common_reporject_rms_f64(const double K[9], const double dist[5], const float* observed, const float* board,
                                   int32_t n, const double* pose, double* rms);

// RMS over all views: the views' points are packed one after another in both
// arrays, pointsPerView[j] points in view j, whose pose lies at
// poses + 16 j. Each view's RMS r_j weighs with its count:
// rms = sqrt(sum r_j^2 n_j / sum n_j), that sum formed in double where it
// leaves the normal float range; 0 when there is no point at all.
void QXBI_Common_reporject_rms_all_f32(const float K[9], const float dist[5], const float* observed, const float* board,
                                       const int32_t* pointsPerView, int32_t views, const float* poses, float* rms);

// Bilinear weight planes of a correction map, one u16 per output pixel, in
// units of 1/16384: the weights of the source pixels (ix, iy), (ix + 1, iy),
// (ix, iy + 1) and (ix + 1, iy + 1).
typedef struct QXBI_DISTORT_FAST_WEIGHTS {
    uint16_t* w00;
    uint16_t* w01;
    uint16_t* w10;
    uint16_t* w11;
} QXBI_DISTORT_FAST_WEIGHTS;

#ifdef __cplusplus
static_assert(sizeof(QXBI_DISTORT_FAST_WEIGHTS) == 32, "QXBI_DISTORT_FAST_WEIGHTS layout");
#endif

// Builds a correction map of size W x H (row by row, W entries per row):
// for output pixel (i, j) with x = i + 1, y = j + 1 the source position is
//   selector 1 (projective): w = p7 x + p8 y + p9, f = 1 / w when |w| exceeds
//     1.1920929e-7 else 1, xs = (p1 x + p2 y + p3) f, ys = (p4 x + p5 y + p6) f;
//   selector 2 (radial): dx = x - cx, dy = y - cy, r2 = dx^2 + e dy^2,
//     xs = x + kx dx r2 + q kx dx r2^2, ys = y + ky dy r2 + q ky dy r2^2;
//   selector 3: the projective step, then the radial step on its result;
// read as 0-based source pixel coordinates. params (18 floats): [1..9]
// p1..p9, [10] cx, [11] cy, [12] kx, [13] ky, [14] e, [15] q, [16] W, [17] H
// ([0] is not read).
// Mode 1 (nearest): offset = iy W + ix with ix, iy the integer parts of
// xs + 0.5, ys + 0.5. Mode 2 (bilinear): ix, iy the integer parts of xs, ys,
// offset iy W + ix, and weights from the fractions fx, fy in 1/128 steps:
// w00 = (128 - fy)(128 - fx), w01 = (128 - fy) fx, w10 = (128 - fx) fy,
// w11 = fx fy. A source position outside the image (coordinates below 0 or
// not below W, H, or not finite), or whose offset exceeds W H - 1 - W (its
// lower neighbour row would fall outside), gets offset 0 and zero weights;
// in mode 2 so does a source column of W - 1 or more (its right neighbours
// would be the next row's first pixel, or lie past the image's end).
// Mode 1 does not write the weight planes. offsets holds W H entries, each
// weight plane (mode 2) W H entries. Nothing for a height below 1. No checks.
void _QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE size, const float params[18], int32_t selector, int32_t mode,
                                       uint32_t* offsets, QXBI_DISTORT_FAST_WEIGHTS* weights);

// Checked form, in this order: width or height below 8 QXB_STS_ERR_IMG_SIZE;
// mode outside 1..2 or selector outside 1..3 QXB_STS_ERR_BAD_ARG; null params
// QXB_STS_ERR_NULL_PTR; params[16] or params[17] truncated to an integer not
// equal to the width or height QXB_STS_ERR_BAD_ARG; selector 1 or 3 with
// params[9] below 1.1920929e-7 QXB_STS_ERR_BAD_ARG; null offsets
// QXB_STS_ERR_NULL_PTR; mode 2 with a null weights record or weight plane
// QXB_STS_ERR_NULL_PTR; else builds the map and returns 0.
QXB_ALG_STATUS QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE size, const float params[18], int32_t selector, int32_t mode,
                                                uint32_t* offsets, QXBI_DISTORT_FAST_WEIGHTS* weights);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_PROJECT_H_
