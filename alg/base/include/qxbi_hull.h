// Convex hulls of point lists, of the non-zero pixels of 8-bit images and of
// domains (qxbi_region.h), and the smallest enclosing boxes and circles built
// on them.
//
// All functions are unchecked kernels: they trust their arguments. Memory is
// the caller's, sized by the companion functions (align128(x) is x raised to
// a multiple of 128) and starting on a 4-byte boundary at least (they hold
// 32-bit points and indices); a scratch block off that boundary is refused
// with the result of finding nothing (no hull points, a box of zeros; the
// circle and the rectangularity unwritten), the block untouched. Nothing is
// taken from the heap. Geometry: y grows downwards, u x v = u.x v.y - u.y v.x;
// a polygon whose consecutive edges have negative cross products runs
// counter-clockwise on the screen. The point hulls (Graham scan) list their
// vertices counter-clockwise on the screen, the polyline, image and domain
// hulls (deque hull) clockwise on the screen.
#ifndef QX_QXBI_HULL_H_
#define QX_QXBI_HULL_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_region.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Point hulls (Graham scan)
 * ------------------------------------------------------------------------- */

// Scratch of the point hull of n points: align128(48 n).
void _QXBI_PtConvexHullBufferSize_32s(uint32_t n, uint64_t* bytes);
void _QXBI_PtConvexHullBufferSize_32f(uint32_t n, uint64_t* bytes);
// Hull vertices of pts, counter-clockwise on the screen, starting at the
// vertex after the lowest point (least y, then least x), which comes last;
// points on hull edges and duplicates are dropped. out needs room for n
// points. n < 3: the points are copied unchanged. Fewer than three distinct
// points give those points; points all on one line give the two ends of the
// segment (the far end, then the lowest point).
void _QXBI_PtConvexHull_32s(const int32_t pts[][2], int32_t n, int32_t out[][2], uint32_t* outN, uint8_t* buffer);
// The same for float points with FLT_EPSILON tolerances.
void _QXBI_PtConvexHull_32f(const float pts[][2], int32_t n, float out[][2], uint32_t* outN, uint8_t* buffer);
// qsort comparators: y ascending, then x ascending.
int _QXBI_PtYXCmp_32s(const void* a, const void* b);
int _QXBI_PtYXCmp_32f(const void* a, const void* b);
// qsort comparators on sort records {point, pivot, reference}: angular order
// around the pivot (counter-clockwise on the screen); points on one ray are
// ordered nearer first before the reference direction and farther first after it.
int _QXBI_PtAngleCmp_32s(const void* a, const void* b);
int _QXBI_PtAngleCmp_32f(const void* a, const void* b);
// Sign of (a - c) x (b - c): 1, -1, or 0 when its magnitude is below FLT_EPSILON.
int32_t _QXBI_PtOrientation_32f(const float a[2], const float b[2], const float c[2]);

/* ---------------------------------------------------------------------------
 * Polyline, image and domain hulls (deque hull). flag 0 drops points lying on
 * a hull edge; any other value keeps them. P(w, h) = max(2 (w + h) - 4, 1) is
 * the point capacity of a w x h rectangle.
 * ------------------------------------------------------------------------- */

// Hull of the simple polyline pts[0 .. n-1], clockwise on the screen. deque:
// 2 n ints. out: room for n points. n < 3 copies the points. A polyline that
// is not simple and would leave more than n vertices gives outN = 0 and
// writes nothing to out.
void _QXBI_ConvexHullFromRowPoints(const int32_t pts[][2], int32_t n, int32_t* deque, uint32_t flag, int32_t out[][2],
                                   uint32_t* outN);
// For every row y in [firstRow, endRow): the first non-zero pixel (x, y) and,
// when the row has another one, the last. n = points written.
void _QXBI_BinRowEndPoints_8u(const uint8_t* img, int32_t step, int32_t width, int32_t firstRow, int32_t endRow,
                              int32_t out[][2], uint32_t* n);
// align128(8 P(w, h)): room of a hull's output.
void _QXBI_BinConvexHullDstSize_8u(QXBI_SIZE size, uint64_t* bytes);
// 2 align128(8 P(w, h)): point list, then deque.
void _QXBI_BinConvexHullBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// align128(8 P(w, h)): the deque alone.
void _QXBI_BinConvexHullRoiBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// Hull of the non-zero pixels of the ROI, coordinates relative to src. An
// image without non-zero pixels gives outN = 0.
void _QXBI_BinConvexHull_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, uint32_t flag, int32_t out[][2],
                                uint32_t* outN, uint8_t* buffer);
// Deque hull of the caller's polyline; size only sizes the buffer (the deque)
// and the output: a polyline of more than P(w, h) points is refused (outN = 0,
// nothing written).
void _QXBI_BinConvexHullROI_8u_C1R(const int32_t pts[][2], int32_t n, QXBI_SIZE size, uint32_t flag, int32_t out[][2],
                                   uint32_t* outN, uint8_t* buffer);

// Domain hulls: points in the model's coordinates; out needs
// _QXBI_DomainConvexHullDstSize bytes.
void _QXBI_DomainConvexHullDstSize(QXBI_SIZE size, uint64_t* bytes);
// align128(w h) + _QXBI_BinConvexHullBufferSize_8u(size), size = the model's image size.
void _QXBI_DomainConvexHullBufferSize(QXBI_SIZE size, uint64_t* bytes);
// align128(8 P(w, h)) + _QXBI_BinConvexHullRoiBufferSize_8u(size).
void _QXBI_DomainConvexHullRoiBufferSize(QXBI_SIZE size, uint64_t* bytes);
// parts = {point list at base, deque behind align128(8 P(w, h))}; null base: sizes only.
void _QXBI_DomainConvexHullRoiBufferLayout(QXBI_SIZE size, uint8_t* base, uint8_t* parts[2], uint64_t* bytes);
// Hull through a painted mask; buffer for the model's image size.
void _QXBI_DomainConvexHull(QXBI_DOMAIN d, uint32_t flag, int32_t out[][2], uint32_t* outN, uint8_t* buffer);
// Hull from the runs; buffer for d's bounding-rectangle size (or larger).
void _QXBI_DomainConvexHullROI(QXBI_DOMAIN d, uint32_t flag, int32_t out[][2], uint32_t* outN, uint8_t* buffer);
// Hull from the runs of a domain inside the rectangle (origin, size); buffer
// for size. Points keep the model's coordinates.
void _QXBI_DomainConvexHull_ROI(QXBI_DOMAIN d, uint32_t flag, QXBI_POINT origin, QXBI_SIZE size, int32_t out[][2],
                                uint32_t* outN, uint8_t* buffer);

/* ---------------------------------------------------------------------------
 * Enclosing boxes. A box is 5 floats {centre x, centre y, side a, side b,
 * angle}. The polygon and domain boxes give side a = longer extent + 1, side
 * b = shorter extent + 1 (pixels at both ends counted) and the direction of
 * the longer side in radians in (-pi/2, pi/2], pi/2 when it is vertical. The
 * point boxes give the extents along and across the box direction and that
 * direction in degrees.
 * ------------------------------------------------------------------------- */

// The five floats of a box as a record.
typedef struct QXBI_BOX_32F {
    float cx;
    float cy;
    float a;
    float b;
    float angle;
} QXBI_BOX_32F;

// align128(point-hull scratch of 2 (w + h) points) + align128(16 (w + h)).
void _QXBI_PtEncloseBoxBufferSize_32s(QXBI_SIZE size, uint64_t* bytes);
void _QXBI_PtEncloseBoxBufferSize_32f(QXBI_SIZE size, uint64_t* bytes);
// Least-area box of n <= 2 (w + h) points by rotating calipers: returns 1 and
// found = 1; more points than that (the buffer holds no more), a buffer off
// a 4-byte (32s) or 8-byte (32f) boundary, a hull of fewer than 3 vertices
// (fewer than three distinct points, or all on one line), or a box whose
// values leave the float range, returns 0, found = 0 and a box of zeros.
// The float form checks its box against the points: when the hull's
// FLT_EPSILON tolerances lost points of a nearly collinear set, the box is
// that of the hull taken without tolerances (none if that one misses too).
int32_t _QXBI_PtEncloseBox_32s(const int32_t pts[][2], QXBI_SIZE size, uint32_t n, uint32_t* found, float box[5],
                               uint8_t* buffer);
int32_t _QXBI_PtEncloseBox_32f(const float pts[][2], QXBI_SIZE size, uint32_t n, uint32_t* found, float box[5],
                               uint8_t* buffer);
// Box of a convex polygon of n >= 1 vertices (either orientation); edges is
// scratch for n unit vectors. mode 1: least area; mode 2: least |W| + |H|;
// other modes: mode 1. A polygon whose vertices lie on one line gives the
// box of the segment between its two extreme vertices. Repeated vertices
// (edges of no length) give the box of the polygon without the repeats.
void QXBI_REG_EncloseBox(const int32_t hull[][2], float edges[][2], int32_t n, uint32_t mode, float box[5]);
void QXBI_REG_EncloseBox_32f(const float hull[][2], float edges[][2], int32_t n, uint32_t mode, float box[5]);
// idx = indices of the least y, greatest x, greatest y and least x (first among equals).
void QXBI_REG_InitRefPoint(const int32_t hull[][2], int32_t n, int32_t idx[4]);
void QXBI_REG_InitRefPoint_32f(const float hull[][2], int32_t n, int32_t idx[4]);
// Sign of the first non-zero edges[i-1] x edges[i]: 1 or -1; 0 when all are zero.
void _QXBI_REG_ConvexOrientation_32f(const float edges[][2], int32_t n, float* sign);
// The caliper j with the largest d_j . edges[idx_j] (ties: the highest j).
void _QXBI_REG_CaliperSelectEdge(const float edges[][2], const float dirs[4][2], const int32_t idx[4], uint32_t* j);
// New caliper directions from caliper j's edge; idx_j advanced (wrapping at n).
void _QXBI_REG_CaliperRotateVector(const float edges[][2], int32_t j, int32_t n, float dirs[4][2], int32_t idx[4]);
// W = (V[idx1] - V[idx3]) . d0, H = (V[idx2] - V[idx0]) . d1.
void _QXBI_REG_CaliperBoxSize(const int32_t hull[][2], const float dirs[4][2], const int32_t idx[4], float* W,
                              float* H);
void _QXBI_REG_CaliperBoxSize_32f(const float hull[][2], const float dirs[4][2], const int32_t idx[4], float* W,
                                  float* H);
// A + max(A, B): A = _QXBI_DomainConvexHullDstSize, B = _QXBI_DomainConvexHullRoiBufferSize.
void _QXBI_DomainEncloseBoxBufferSize(QXBI_SIZE size, uint64_t* bytes);
// parts = {hull vertices, work area, the same work area for the edge vectors}.
void _QXBI_DomainEncloseBox_BufferLayout(QXBI_SIZE size, uint8_t* base, uint8_t* parts[3], uint64_t* bytes);
// Least-area box of d; buffer for the model's image size or d's bounding rectangle.
void _QXBI_DomainEncloseBox(QXBI_DOMAIN d, float box[5], uint8_t* buffer);
// The same with the buffer laid out for rectSize; origin is not used.
void _QXBI_DomainEncloseBoxWithRect(QXBI_DOMAIN d, QXBI_POINT origin, QXBI_SIZE rectSize, float box[5],
                                    uint8_t* buffer);
void _QXBI_DomainRectangularityBufferSize(QXBI_SIZE size, uint64_t* bytes);
// Area over box area, clamped to [0, 1]; a one-pixel domain gives 1.
void _QXBI_DomainRectangularity(QXBI_DOMAIN d, float* r, uint8_t* buffer);

/* ---------------------------------------------------------------------------
 * Enclosing circles: always finite and containing every point.
 * ------------------------------------------------------------------------- */

// Smallest enclosing circle of the n >= 1 points (a hull polygon).
void QXBI_REG_EncloseCircle(const int32_t hull[][2], int32_t n, float centre[2], float* radius);
// Smallest circle around four points; reorder non-zero rewrites the points in
// the order of the winning pattern.
void _QXBI_REG_EncloseCircleOf4(int32_t pts[4][2], uint32_t reorder, float centre[2], float* radius);
// _QXBI_BinConvexHullDstSize_8u + _QXBI_BinConvexHullBufferSize_8u.
void _QXBI_BinEncloseCircleBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// Smallest enclosing circle of the non-zero pixels, relative to src. An image
// without non-zero pixels leaves centre and radius unchanged.
void _QXBI_BinEncloseCircle_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, float centre[2], float* radius,
                                   uint8_t* buffer);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(QXBI_BOX_32F) == 20, "box record is five floats");
#endif

#endif  // QX_QXBI_HULL_H_
