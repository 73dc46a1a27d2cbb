// Graph-based stereo calibrations: both cameras' intrinsics and distortion
// (k1, k2, p1, p2, k3) and the stereo pose refined together by bundle
// adjustment through the multi-camera functions of qxbi_multi_calib.h.
//
// Inputs per camera: image points as float (x, y) pairs and board ids as
// int32 (column, row) pairs, concatenated view after view, with one count per
// view. Board coordinates of id (c, r) are (c s, r s, 0) for the square size
// s. Observations are kept per grid cell: the pattern {w columns, h rows}
// gives P = w h cells anchored at the smallest column and row id over all
// points of both cameras; a point outside that grid ends its view's walk.
//
// Fix record: a flag of exactly 1 starts the parameter from the record's
// given value, any non-zero flag holds it during the optimisation, 0 lets it
// move. The stereo translation values and flags are not read.
//
// The result R, T maps left-camera to right-camera coordinates,
// X_R = R X_L + T, with F and E of that pose and the combined error. The
// camera records, poses, result and report are written only when the whole
// call succeeds. Both print a short report to standard output. Nothing
// allocates; one work buffer per call, 8-byte aligned (both versions return
// -26 for another, after their other checks).
#ifndef QX_QXBI_STEREO_CALIB_GRAPH_H_
#define QX_QXBI_STEREO_CALIB_GRAPH_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_multi_calib.h"
#include "qxbi_stereo_calib.h"

#ifdef __cplusplus
extern "C" {
#endif

// Work-buffer bytes of both graph-based versions for `views` views per camera
// (the second version: its view count; the third: max(nL, nR)) and the
// pattern's P = w h cells. The optimiser area holds a graph of twice the view
// count, so the third version's Nb + N0 + N1 <= nL + nR views fit. -21 for a
// null size; -26 for views outside 5..40 or P below 4; -22 for a size
// beyond 64 bits; else a failing sub-size's status.
int32_t _QXBI_StereoCalibPara_BufferSize_v2(int32_t views, QXBI_SIZE pattern, uint64_t* size);

// Second version, paired views: view i of the left lists and of the right
// lists is the same image. Cells found in only one camera are dropped; a view
// with a point outside the grid is reported ("Warinning: stereo calib para
// %d is not match, ...") and left out. On success writes both records' K
// (fx, cx, fy, cy), distortion and error, the optimised left poses into the
// first V' entries of leftPoses (rows 0 to 2; V' the kept views), and the
// result. rightPoses is only read. Statuses: the multi-camera functions' (-26
// when every view was rejected), 0x10000000 for a failed 4 x 4 inversion, -1
// when E and F cannot be formed, -26 when a camera has no usable point, a
// view count is negative, a result is not finite (a corner that is not a
// number) or a camera's fx or fy is not positive (degenerate corners).
int32_t _QXBI_StereoCalibPara_v2(float squareSize, const float* leftImage, const int32_t* leftIds,
                                 const int32_t* leftCounts, const float* rightImage, const int32_t* rightIds,
                                 const int32_t* rightCounts, QXBI_SIZE pattern, int32_t views, QXBI_CAMERA_PARA* left,
                                 float* leftPoses, QXBI_CAMERA_PARA* right, const float* rightPoses,
                                 QXBI_STEREO_CALIB_PARA* result, void* buffer, QXBI_STEREO_FIX_PARA fix);

// Third version, independent views: the left lists hold nL = Nb + N0 views,
// the right lists nR = Nb + N1 (counts of the link table); each record's
// poses (16 floats per view) hold its board poses on entry and receive the
// optimised ones (rows 0 to 2; a view the link table does not name keeps its
// pose). The optimisation holds the parameters that the left flags hold, for
// both cameras. buffer: _QXBI_StereoCalibPara_BufferSize_v2 for
// max(nL, nR) views. Statuses as the second version; -21 for a link table
// without common views, -26 for a link index outside its camera's views or
// an own-view count below 0.
int32_t _QXBI_StereoCalibPara_v3(float squareSize, const float* leftImage, const int32_t* leftIds,
                                 const int32_t* leftCounts, const float* rightImage, const int32_t* rightIds,
                                 const int32_t* rightCounts, QXBI_SIZE pattern, const QXBI_MULTI_CALIB_VIEW_LINK* link,
                                 QXBI_CAMERA_PARA* left, QXBI_CAMERA_PARA* right, QXBI_STEREO_CALIB_PARA* result,
                                 void* buffer, const QXBI_STEREO_FIX_PARA* fix);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_STEREO_CALIB_GRAPH_H_
