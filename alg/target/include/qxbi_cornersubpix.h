// Sub-pixel refinement of checkerboard corners: an iteration on weighted
// image-gradient sums in a window around each point (every gradient in the
// first form; in the second form only those on the corner's two edge lines,
// after smoothing), and the edge-direction search it uses.
//
// Coordinates: a converged point is the corner of the gradient model plus
// 0.5 in x and in y (pixel-area coordinates: the centre of pixel (i, j) is
// (i + 0.5, j + 0.5)). Points are f32 (x, y) pairs refined in place; a point
// whose iteration fails (patch outside the image, singular system, start not
// finite, or a result farther than the window from the start) keeps its
// start. Nothing allocates; one scratch block per concurrent caller.
#ifndef QX_QXBI_CORNERSUBPIX_H_
#define QX_QXBI_CORNERSUBPIX_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scratch of the refinement for the half window {ww, wh}: with
// n = (2 ww + 5)(2 wh + 5), eleven f32 arrays and two byte arrays of n
// elements, each rounded up to 128 bytes (1,934,336 bytes for {100, 100}).
void _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE win, uint64_t* size);

// Refines the n points in place over the (2 ww + 1) x (2 wh + 1) window with
// Gaussian weights, at most maxIter iterations, stopping when the squared
// step is at most eps (maxIter < 1 or eps >= 1: no iteration). A window side
// below 1, or a scratch not on a 4-byte boundary, leaves every point
// unchanged.
void _QXBI_ChessboardCornerGetSubpix_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* pts, int32_t n,
                                            QXBI_SIZE win, int32_t maxIter, void* scratch, float eps);
// Second form: square windows only (a window with ww != wh leaves every point
// unchanged); smooths the sampled patch and
// weighs only the pixels on the two edge lines found by
// QXBI_Common_around_edge_orit (every pixel when that search fails).
void _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(const uint8_t* img, int32_t step, QXBI_SIZE size, float* pts, int32_t n,
                                               QXBI_SIZE win, int32_t maxIter, void* scratch, float eps);

// The two dominant edge directions of n gradient orientations o in [0, pi)
// (o = atan2(gx, gy)) weighted by their magnitudes: a 32-bin histogram of the
// edge angles, circularly smoothed, its modes climbed to; the two strongest
// (the second taken as angle 0 when there is one mode) must lie more than 0.3
// apart. Returns 1 with d1 = (sin a_min, cos a_min), d2 = (sin a_max,
// cos a_max); 0 for a flat histogram or modes too close.
int32_t QXBI_Common_around_edge_orit(const float* orientation, const float* magnitude, int32_t n, float d1[2],
                                     float d2[2]);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CORNERSUBPIX_H_
