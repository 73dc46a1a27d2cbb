// Checks of a stereo camera record: the row check (rectified rows of
// matching corners) and the 3-D check (triangulation, reprojection, board
// regularity and flatness, printed per view).
#ifndef QX_QXBI_STEREO_CHECK_H_
#define QX_QXBI_STEREO_CHECK_H_

#include <stdint.h>

#include "qxbi_stereo_rectify.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Checks of a stereo camera record on the board corners both cameras found
 * in the same views (image points, (column, row) ids and counts per view;
 * views in the same order). n: the largest count of a view (a view with
 * more points, or a negative count, is left out). Neither check fails.
 * ------------------------------------------------------------------------- */

// Scratch bytes of the row check: 6 x (8n rounded up to 128).
void _QXBI_StereoParaCheckY_BufferSize(uint32_t n, uint64_t* size);

// Row check: rectifies the paired corners with the record's rectification
// and writes the mean |y_L - y_R| over all pairs and the largest view mean.
// Views without pairs contribute nothing; no pairs at all writes 0 and 0.
void _QXBI_StereoParaCheckY(const float* leftPoints, const int32_t* leftIds, const int32_t* leftCounts,
                            const float* rightPoints, const int32_t* rightIds, const int32_t* rightCounts, uint32_t n,
                            uint32_t views, const QXBI_STEREO_CAMERA_PARA* record, float* mean, float* maximum,
                            void* scratch);

// Scratch bytes of the 3-D check.
void _QXBI_StereoParaCheck3D_BufferSize(uint32_t n, uint64_t* size);

// 3-D check: triangulates the pairs, prints per view the reprojection
// errors, the plane-fit error and the neighbour distances against the square
// size, and writes the overall left and right reprojection errors (RMS).
void _QXBI_StereoParaCheck3D(float square, const float* leftPoints, const int32_t* leftIds, const int32_t* leftCounts,
                             const int32_t* leftPatterns, const float* rightPoints, const int32_t* rightIds,
                             const int32_t* rightCounts, const int32_t* rightPatterns, uint32_t n, uint32_t views,
                             const QXBI_STEREO_CAMERA_PARA* record, float* leftError, float* rightError, void* scratch);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_STEREO_CHECK_H_
