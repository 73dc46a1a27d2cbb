// The stereo engine's 3-D tools: single-precision geometry primitives
// (QXB3D_GEO_*, with a double-precision point-to-plane distance) and plane
// fitting in double precision (QXB3D_MATH_PF_*): three points, least
// squares, RANSAC with a least-squares refit, principal components, and the
// fit quality.
//
// Geometry: every function returns an int32 status and writes its results
// through output pointers: 0 success; QXB_STS_ERR_NULL_PTR (0x10000014) for a
// null pointer, checked before anything is read or written;
// QXB3D_GEO_ERR_SHORT, _NO_HIT, _IN_PLANE below for geometric failures, which
// leave the outputs unwritten except where a function says otherwise. A
// function that calls another member returns that member's failure at once.
// EPS is FLT_EPSILON. No state: all geometry functions are reentrant.
// Lengths, distances and meeting points come with status 0 only when finite:
// they are computed again in double precision where single-precision
// products overflow, and a value that is not finite, or a length, distance or
// point beyond the float range, gives QXB3D_GEO_ERR_NO_HIT
// (QXB3D_GEO_Unit: _ERR_SHORT). Sum, Diff, Dot and Cross are the plain
// single-precision arithmetic where its result is finite; a product that
// overflows is formed again in double precision, and a component that is not
// finite, or a result beyond the float range, gives QXB3D_GEO_ERR_NO_HIT with
// the output unwritten.
//
// Plane fitting: a plane is four doubles (a, b, c, d) with
// a x + b y + c z + d = 0. Work buffers are the caller's; their sub-blocks
// start at multiples of 128 bytes from the buffer's start.
// QXB3D_MATH_PF_RansacEstimate_64f draws its samples from a generator state
// of the calling thread (each thread's sequence starts at the same seed and
// runs on over its calls): fits on several threads at once are safe. The
// other fitters are reentrant.
#ifndef QX_QXB3D_GEO_H_
#define QX_QXB3D_GEO_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Geometry records and codes
 * ------------------------------------------------------------------------- */

// A line: the points point + s dir (dir of any non-zero length).
typedef struct QXB3D_GEO_LINE {
    float point[3];
    float dir[3];
} QXB3D_GEO_LINE;

// The closed segment from start to end.
typedef struct QXB3D_GEO_LINESEG {
    float start[3];
    float end[3];
} QXB3D_GEO_LINESEG;

// The points with a x + b y + c z + d = 0, coef = {a, b, c, d}; normal
// (a, b, c) of any length.
typedef struct QXB3D_GEO_PLANE {
    float coef[4];
} QXB3D_GEO_PLANE;

// An axis-aligned box.
typedef struct QXB3D_GEO_BOX {
    float min[3];
    float max[3];
} QXB3D_GEO_BOX;

// A circle (or disc) of the given radius around centre in the plane
// perpendicular to normal.
typedef struct QXB3D_GEO_CIRCLE {
    float centre[3];
    float normal[3];
    float radius;
} QXB3D_GEO_CIRCLE;

// A closed polygon of count vertices (x, y, z each), edges from each vertex to
// the next and from the last to the first.
typedef struct QXB3D_GEO_POLYGON {
    int32_t count;
    const float* vertices;
} QXB3D_GEO_POLYGON;

#ifdef __cplusplus
static_assert(sizeof(QXB3D_GEO_LINE) == 24, "line layout");
static_assert(sizeof(QXB3D_GEO_PLANE) == 16, "plane layout");
static_assert(sizeof(QXB3D_GEO_BOX) == 24, "box layout");
static_assert(sizeof(QXB3D_GEO_CIRCLE) == 28, "circle layout");
static_assert(offsetof(QXB3D_GEO_CIRCLE, radius) == 24, "circle layout");
static_assert(sizeof(QXB3D_GEO_POLYGON) == 16 && offsetof(QXB3D_GEO_POLYGON, vertices) == 8, "polygon layout");
#endif

#define QXB3D_GEO_OK 0
#define QXB3D_GEO_ERR_SHORT (-1001)    /* vector too short to normalise */
#define QXB3D_GEO_ERR_NO_HIT (-1002)   /* no intersection: parallel, disjoint, missing */
#define QXB3D_GEO_ERR_IN_PLANE (-1003) /* the line or circle lies in the plane */

/* ---------------------------------------------------------------------------
 * Vectors and tests (points and vectors are three floats)
 * ------------------------------------------------------------------------- */

// out = a + b; out = a - b; *out = a . b; out = a x b (out must not overlap a
// or b); *out = |v|.
int32_t QXB3D_GEO_Sum(const float a[3], const float b[3], float out[3]);
int32_t QXB3D_GEO_Diff(const float a[3], const float b[3], float out[3]);
int32_t QXB3D_GEO_Dot(const float a[3], const float b[3], float* out);
int32_t QXB3D_GEO_Cross(const float a[3], const float b[3], float out[3]);
int32_t QXB3D_GEO_Norm(const float v[3], float* out);
// v /= |v| in place; QXB3D_GEO_ERR_SHORT with v unchanged when |v| < EPS.
int32_t QXB3D_GEO_Unit(float v[3]);

// 1 when |p_i - q_i| < EPS on all three axes, else 0.
int32_t QXB3D_GEO_IsEqual(const float p[3], const float q[3]);
// 1 when on every axis p lies above min (or within EPS of it) and below max (or
// within EPS of it), else 0.
int32_t QXB3D_GEO_IsInbox(const float p[3], const QXB3D_GEO_BOX* box);
// 1 when one of the first n points (3 floats each) equals p by IsEqual, else
// 0 (also for n < 1).
int32_t QXB3D_GEO_IsInset(const float p[3], int32_t n, const float* points);

/* ---------------------------------------------------------------------------
 * Distances
 * ------------------------------------------------------------------------- */

int32_t QXB3D_GEO_Pnt2PntDis_32f(const float p[3], const float q[3], float* out);
// |unit(dir) x (point - p)|; a direction shorter than EPS is taken scaled by
// a power of two to unit order (the same line), and only a zero direction
// makes the line its point.
int32_t QXB3D_GEO_Pnt2LineDis_32f(const float p[3], const QXB3D_GEO_LINE* line, float* out);
// Distance to the nearer end beyond an end, else to the segment's line.
int32_t QXB3D_GEO_Pnt2LineSegDis_32f(const float p[3], const QXB3D_GEO_LINESEG* seg, float* out);
// |a x + b y + c z + d| / (|(a, b, c)| + EPS).
int32_t QXB3D_GEO_Pnt2PlaneDis_32f(const float p[3], const QXB3D_GEO_PLANE* plane, float* out);
// The same in double precision with DBL_EPSILON; plane = (a, b, c, d). A value
// that is not finite, or a distance beyond the double range, gives
// QXB3D_GEO_ERR_NO_HIT (out unwritten); where the products overflow the
// distance is computed with the plane and the point scaled by powers of two.
int32_t QXB3D_GEO_Pnt2PlaneDis_64f(const double p[3], const double plane[4], double* out);
// The smallest distance to the polygon's edges. A null vertex list or a count
// below 1: QXB_STS_ERR_NULL_PTR, nothing written.
int32_t QXB3D_GEO_Pnt2PolyDis_32f(const float p[3], const QXB3D_GEO_POLYGON* poly, float* out);
// Distance to the circle line, and to the disc.
int32_t QXB3D_GEO_Pnt2CircleRingDis_32f(const float p[3], const QXB3D_GEO_CIRCLE* circle, float* out);
int32_t QXB3D_GEO_Pnt2CircleDis_32f(const float p[3], const QXB3D_GEO_CIRCLE* circle, float* out);
// |n . (q1 - q2)| / (|n| + EPS), n = d1 x d2; for parallel lines
// (|n| <= EPS |d1| |d2|) the distance from q1 to line 2.
int32_t QXB3D_GEO_Line2LineDis_32f(const QXB3D_GEO_LINE* l1, const QXB3D_GEO_LINE* l2, float* out);
// 0 when the line meets the plane (|dir . normal| > EPS), else the distance of
// its point.
int32_t QXB3D_GEO_Line2PlaneDis_32f(const QXB3D_GEO_LINE* line, const QXB3D_GEO_PLANE* plane, float* out);
// Distance between a circle and a plane: the centre's distance for parallel
// planes, 0 when the circle reaches the planes' common line, else the height of
// the circle point nearest to that line.
int32_t QXB3D_GEO_Circle2PlaneDis_32f(const QXB3D_GEO_CIRCLE* circle, const QXB3D_GEO_PLANE* plane, float* out);
// 0 when the segment crosses or lies in the plane, else the smaller end
// distance.
int32_t QXB3D_GEO_LineSeg2PlaneDis_32f(const QXB3D_GEO_LINESEG* seg, const QXB3D_GEO_PLANE* plane, float* out);

/* ---------------------------------------------------------------------------
 * Intersections
 * ------------------------------------------------------------------------- */

// The common box, axis by axis (x, y, z); QXB3D_GEO_ERR_NO_HIT at the first
// disjoint axis, the axes before it already written. out may alias an input.
int32_t QXB3D_GEO_BoxIntersec_32f(const QXB3D_GEO_BOX* b1, const QXB3D_GEO_BOX* b2, QXB3D_GEO_BOX* out);
// The crossing point; QXB3D_GEO_ERR_NO_HIT for a parallel line,
// QXB3D_GEO_ERR_IN_PLANE for a line in the plane.
int32_t QXB3D_GEO_LinePlaneIntersec_32f(const QXB3D_GEO_LINE* line, const QXB3D_GEO_PLANE* plane, float out[3]);
// The common line with a unit direction (n1 x n2 normalised); its point has
// the coordinate of the direction's largest component set to 0.
// QXB3D_GEO_ERR_NO_HIT for parallel planes (|n1 x n2| <= EPS), for a
// coefficient that is not finite and for a point beyond the float range.
// Where single-precision values overflow (coefficients from about 4e9 on)
// the line is computed in double precision.
int32_t QXB3D_GEO_PlanePlaneIntersec_32f(const QXB3D_GEO_PLANE* p1, const QXB3D_GEO_PLANE* p2, QXB3D_GEO_LINE* out);
// The points where the circle meets the plane: *count = 2 (points[0..5]) or 1
// (points[0..2]) with 0; on failure *count = -1 with QXB3D_GEO_ERR_IN_PLANE
// (circle in the plane) or 0 with QXB3D_GEO_ERR_NO_HIT (also for a value that
// is not finite and for points beyond the float range). Where single-precision
// products overflow the points are computed in double precision.
int32_t QXB3D_GEO_CirclePlaneIntersec_32f(const QXB3D_GEO_CIRCLE* circle, const QXB3D_GEO_PLANE* plane, int32_t* count,
                                          float points[6]);
// The points where the line meets the box surface, faces taken in the order
// x = min, x = max, y = min, y = max, z = min, z = max, a point equal to the
// one kept being kept once: *count = 2 or 1 with 0; QXB3D_GEO_ERR_NO_HIT with
// *count untouched when the line misses the box. A crossing that rounding
// puts across its face is tested with its coordinate on the face's axis set
// to the face. A line through a corner or an edge meets two or three faces
// at one end of its chord, and rounding (or a crossing up to EPS outside a
// face) can put those crossings more than EPS apart: when a later crossing
// lies more than twice as far from the first point, a second point nearer
// than half the farthest crossing counts as a copy of the first, and the
// next crossing beyond that half is taken instead.
int32_t QXB3D_GEO_LineBoxIntersec_32f(const QXB3D_GEO_LINE* line, const QXB3D_GEO_BOX* box, int32_t* count,
                                      float points[6]);

/* ---------------------------------------------------------------------------
 * Plane fitting (double precision)
 * ------------------------------------------------------------------------- */

// A point set: `tag` is not read by the fitters; `count` points of three
// packed doubles (x, y, z).
typedef struct QXB3D_MATH_PF_POINTS {
    uint32_t tag;
    int32_t count;
    const double* points;
} QXB3D_MATH_PF_POINTS;

#ifdef __cplusplus
static_assert(sizeof(QXB3D_MATH_PF_POINTS) == 16 && offsetof(QXB3D_MATH_PF_POINTS, points) == 8, "points layout");
#endif

// The plane through three points p0, p1, p2 (9 doubles): n = (p1 - p0) x
// (p2 - p0), plane (n, -n . p0), all negated when n.z < 0. Not normalised;
// collinear points give zeros. Finite points for which that plane has a
// coefficient beyond the double range (points some 1e103 apart and more) give
// the same plane scaled down by a power of two.
void _QXB3D_MATH_PF_ThreePointEstimate_64f(const double points[9], double plane[4]);

// Least-squares work for n points, blocks (8): the n x 3 matrix r128(24n), the
// right-hand side r128(8n), the transpose r128(24n), then 128 bytes each for
// the 3 x 3 normal matrix, its inverse, the 3 x 1 right side and the solution,
// and 768 for the 3 x 3 inverse: 2 r128(24n) + r128(8n) + 1280 bytes.
void _QXB3D_MATH_PF_LS_BufferLayout_64f(uint32_t n, void* base, void* blocks[8], uint64_t* total);
void _QXB3D_MATH_PF_LSBufferSize_64f(uint32_t n, uint64_t* bytes);

// Fits s . p = -1 to the points in least squares (normal equations, or a QR
// solve of the point matrix where their condition exceeds 2^12) and writes
// (s, 1) when s.z > 0, else (-s, -1). Planes through the origin cannot
// be represented. Returns 1, or 0 when neither the normal matrix nor the
// point matrix (for points far from the origin relative to their spread)
// gives a solution, for points on a line (up to rounding) and when a point or
// the solution is not finite (plane untouched). Points too far apart for
// their scatter (some 1e154 and more) are fitted divided by a power of two,
// and s scaled back.
// No argument checks.
int32_t _QXB3D_MATH_PF_LSEstimate_64f(const QXB3D_MATH_PF_POINTS* pts, double plane[4], void* work);

// RANSAC work for n points: the least-squares layout for n points, then an
// inlier array r128(24n): r128(LS) + r128(24n) bytes. The refit runs in the
// same buffer 112 bytes in.
void _QXB3D_MATH_PF_Ransac_BufferLayout_64f(uint32_t n, void* base, void* blocks[9], uint64_t* total);
void _QXB3D_MATH_PF_RansacBufferSize_64f(uint32_t n, uint64_t* bytes);

// Robust fit. plane: in the starting model, out the result. Draws up to
// `iterations` samples of three points (the limit shrinks with the inlier
// ratio for `confidence`), keeps the three-point plane with the most points
// closer than `inlierDist`, then refits its inliers by least squares.
// Returns 1 (plane = the refit); 0 for fewer than 3 points (plane untouched)
// or a failed refit (plane = the unnormalised model); QXB_STS_ERR_NULL_PTR for
// a null pts, point array, plane or work; QXB_STS_ERR_MEM_ADDR_ALIGN (plane
// untouched) for a work not 8-byte aligned; QXB_STS_ERR when the model has no
// direction. Thread-safe (the sampler state is the calling thread's).
int32_t QXB3D_MATH_PF_RansacEstimate_64f(const QXB3D_MATH_PF_POINTS* pts, int32_t iterations, double plane[4],
                                         void* work, double confidence, double inlierDist);

// Principal-component fit: the unit eigenvector of the covariance's smallest
// eigenvalue through the mean. Returns 1; 0 for fewer than 3 points, points
// on a line (up to rounding, wherever the line lies) or at one place, a point
// that is not finite, or an isotropic spread (no unique normal); the plane is
// then untouched. Points too far apart for their scatter are fitted divided
// by a power of two; 0 also when d then lies beyond the double range. Points
// whose spread lies far below unit order (wherever they lie) are fitted
// multiplied by a power of two where the plain fit refuses them.
int32_t _QXB3D_MATH_PF_PCAEstimate_64f(const QXB3D_MATH_PF_POINTS* pts, double plane[4]);

// Root of the mean squared point-to-plane distance; DBL_MAX when |(a, b, c)| is
// not above DBL_EPSILON. The count must be at least 1.
void _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(const QXB3D_MATH_PF_POINTS* pts, const double plane[4], double* result);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXB3D_GEO_H_
