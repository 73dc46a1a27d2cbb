// Corner transfer between two cameras A and B that photographed the same
// calibration boards in groups (one group = one capture; a group may hold
// several boards, listed by each camera in an order of its own). From the
// per-view board poses of both cameras one rigid transform from A's camera
// frame to B's is chosen, every A view's camera-frame corners are carried
// into B's frame with it, and views of the same group whose corners then lie
// closest together (RMS over common corner ids, at most 4u apart) are paired
// by a greedy mutual-best rule. The transform is chosen among the candidates
// PoseB(j) PoseA(i)^-1 of all view pairs by the summed distances of the
// mapped board origins; a candidate is eligible only when at least two A
// origins land within 4u of a B origin (its own pair (i, j) always does).
// Without an eligible candidate (fewer than two boards seen by both cameras)
// no view pairs.
//
// Inputs, all caller-owned:
// - A and B: corner sets (QXBI_CALIB_CORNERS), views packed group after
//   group; inside a view the corners in row-major id order (row ascending,
//   then column ascending).
// - countsA / countsB: views of each camera per group (`groups` entries).
// - cameraA / cameraB: (x, y, z) floats per corner, the corner's board point
//   carried into the camera frame by its view's pose, in corner order.
// - posesA / posesB: 16 floats per view, row-major board-to-camera 4 x 4.
// - u: the distance unit (the board's square size); every threshold is 4u.
//
// Limits: at most 40 views per camera over all groups (so at most 1600
// candidate transforms), at most 40 views of a camera in one group and 2500
// points per view. The scratch is sized by
// QXBI_Common_a_b_corners_remap_BufferSize for the largest group (views of
// one camera) and the largest view (points) the call passes; the workers
// carve it for exactly that, so a buffer sized for larger figures also fits.
//
// Nothing allocates, nothing prints; calls on distinct buffers may run
// concurrently.
#ifndef QX_QXBI_CORNER_TRANSFER_H_
#define QX_QXBI_CORNER_TRANSFER_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_calib_corner.h"
#include "qxbi_multi_calib.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scratch bytes for groups of up to `views` views per camera and views of up
// to `points` points: four staging blocks of views x points x 8 bytes, two
// of views x 8, four of views x 4, the views x views error matrix, 1600 pose
// copies, 1600 candidates, 1600 scores and the 4 x 4 inversion pivots, each
// block rounded up to 128 bytes ((15, 2500) gives 1,413,248 bytes).
// views outside 0..40 or points outside 4..2500 QXB_STS_ERR_BAD_ARG (size
// unwritten); null bytes QXB_STS_ERR_NULL_PTR; else 0.
QXB_ALG_STATUS QXBI_Common_a_b_corners_remap_BufferSize(int32_t views, int32_t points, uint64_t* bytes);

// Plain form: rewrites both corner sets in place so that they hold only the
// paired views, pair by pair in the same order, group after group. Each
// output view k gets image index k, flag k = 1 (the flag array is indexed by
// view here) and, in both sets, the pattern size {larger columns, larger
// rows} of its pair. Both view counts become the number of pairs (0 for
// groups < 1). pairsPerGroup (may be null) receives the pairs of each group.
// The camera-frame points and poses are only read. Returns the new view
// count.
int32_t _QXBI_Common_a_b_corners_remap(QXBI_CALIB_CORNERS* A, QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                                       const int32_t* countsB, const float* cameraA, const float* cameraB,
                                       const float* posesA, const float* posesB, int32_t* pairsPerGroup, int32_t groups,
                                       void* scratch, float u);

// Checked plain form. Null A, B, either group-count array or either point
// array, then null poses or scratch, then a null array of A or B (ids,
// points, points per view, pattern sizes, image indices, flags):
// QXB_STS_ERR_NULL_PTR. A's or B's view count or groups above 40, u below
// FLT_EPSILON (or not a number), a negative group count, group counts whose
// sum exceeds the set's view count, or a grouped view with a point count
// outside 0..2500: QXB_STS_ERR_BAD_ARG. A scratch that is not 8-byte
// aligned: QXB_STS_ERR_MEM_ADDR_ALIGN (nothing written). Else runs the
// worker and returns 0.
QXB_ALG_STATUS QXBI_Common_a_b_corners_remap(QXBI_CALIB_CORNERS* A, QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                                             const int32_t* countsB, const float* cameraA, const float* cameraB,
                                             const float* posesA, const float* posesB, int32_t* pairsPerGroup,
                                             int32_t groups, void* scratch, float u);

// Id form: leaves the corner sets alone and fills the view-link table: for
// each group the pairs' view indices (counted over all groups of that
// camera) are appended to common0 / common1, then the group's unpaired views
// of A to only0 and of B to only1, in view order. The caller's four arrays
// need room for 40 entries each. pairsPerGroup (may be null) as above.
void _QXBI_Common_a_b_corners_remap_id(const QXBI_CALIB_CORNERS* A, const QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                                       const int32_t* countsB, const float* cameraA, const float* cameraB,
                                       const float* posesA, const float* posesB, int32_t* pairsPerGroup, int32_t groups,
                                       QXBI_MULTI_CALIB_VIEW_LINK* link, void* scratch, float u);

// Checked id form. Null A, B, either group-count array, either point array
// or the scratch, then null poses or a null ids, points-per-view or
// pattern-size array of A or B: QXB_STS_ERR_NULL_PTR. A's or B's view count
// below 5 or above 40: QXB_STS_ERR_BAD_ARG. Null link or null link array:
// QXB_STS_ERR_NULL_PTR. A negative group count, group counts whose sum
// exceeds the set's view count, or a grouped view with a point count outside
// 0..2500: QXB_STS_ERR_BAD_ARG. A scratch that is not 8-byte aligned:
// QXB_STS_ERR_MEM_ADDR_ALIGN (nothing written). Else runs the worker and
// returns 0. u is not checked (a tiny or non-numeric unit pairs nothing).
QXB_ALG_STATUS QXBI_Common_a_b_corners_remap_id(const QXBI_CALIB_CORNERS* A, const QXBI_CALIB_CORNERS* B,
                                                const int32_t* countsA, const int32_t* countsB, const float* cameraA,
                                                const float* cameraB, const float* posesA, const float* posesB,
                                                int32_t* pairsPerGroup, int32_t groups,
                                                QXBI_MULTI_CALIB_VIEW_LINK* link, void* scratch, float u);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CORNER_TRANSFER_H_
