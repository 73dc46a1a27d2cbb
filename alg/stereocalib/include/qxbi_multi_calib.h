// Multi-camera calibration on the graph optimiser: several cameras looking at
// one planar board, calibrated by bundle adjustment.
//
// Poses are PRMT_POSE_3D records (R row-major, then t) mapping a point X of
// their source frame to R X + t in their target frame:
//   - a per-camera board pose maps board coordinates into that camera;
//   - a view pose maps board coordinates of one view into camera 0;
//   - a camera pose maps camera j's coordinates into camera 0 (camera 0's
//     own camera pose is the identity).
// A board point k is (x_k, y_k, 0). Intrinsics of one camera are nine
// doubles fx, fy, cx, cy, k1, k2, p1, p2, k3 (the optimiser's cam order);
// projection as PRMT_CV_Project with rows (fx, 0, cx), (0, fy, cy).
//
// The initialisation turns per-camera board poses into starting view and
// camera poses by pose composition; the optimisation builds one cam node and
// one se3 node per camera, one se3 node per board view and one calib_uv edge
// per observed board point, and solves it with the dense block
// Levenberg-Marquardt mode. The plain forms take any number of cameras that
// all see every view; the _V2 forms take exactly two cameras whose views are
// paired by a view-link table.
//
// Every function returns 0 or a negative status: -21 for a null pointer, -26
// for a bad count, and the optimiser's and the pose tools' statuses unchanged.
// Nothing allocates, keeps global state or prints; calls on distinct buffers
// may run on any threads at once.
#ifndef QX_QXBI_MULTI_CALIB_H_
#define QX_QXBI_MULTI_CALIB_H_

#include <stddef.h>
#include <stdint.h>

#include "prmt_pose.h"

#ifdef __cplusplus
extern "C" {
#endif

// Input of the plain initialisation (16 bytes).
typedef struct QXBI_MULTI_CALIB_INIT_INPUT {
    int32_t views;                   // +0: A >= 1
    int32_t cameras;                 // +4: C >= 1
    const PRMT_POSE_3D* boardPoses;  // +8: C x A board poses, camera-major: entry j*A + i is view i in camera j
} QXBI_MULTI_CALIB_INIT_INPUT;

// Pairs the views of two cameras that were collected independently (48
// bytes). Every index names a view among that camera's own views.
typedef struct QXBI_MULTI_CALIB_VIEW_LINK {
    int32_t* only0;     // +0: views seen only by camera 0: index among camera 0's views
    int32_t* only1;     // +8: views seen only by camera 1: index among camera 1's views
    int32_t* common0;   // +16: views seen by both: index among camera 0's views
    int32_t* common1;   // +24: views seen by both: index among camera 1's views (order of common0)
    int32_t count0;     // +32: N0, entries of only0
    int32_t count1;     // +36: N1, entries of only1
    int32_t countBoth;  // +40: Nb, entries of common0 and common1 (>= 1)
    uint8_t reserved[4];
} QXBI_MULTI_CALIB_VIEW_LINK;

// Input of the _V2 initialisation (32 bytes).
typedef struct QXBI_MULTI_CALIB_INIT_INPUT_V2 {
    int32_t views0;   // +0: nL, views of camera 0 (>= 1)
    int32_t views1;   // +4: nR, views of camera 1 (>= 1)
    int32_t cameras;  // +8: >= 1, not otherwise used
    uint8_t reserved[4];
    // +16: two rows of S = max(nL, nR) board poses: camera 0's view v at
    // entry v, camera 1's view v at entry S + v.
    const PRMT_POSE_3D* boardPoses;
    const QXBI_MULTI_CALIB_VIEW_LINK* link;  // +24
} QXBI_MULTI_CALIB_INIT_INPUT_V2;

// Input of the plain optimisation (72 bytes).
typedef struct QXBI_MULTI_CALIB_OPTI_INPUT {
    int32_t views;    // +0: A >= 1
    int32_t points;   // +4: B >= 1 board points per view
    int32_t cameras;  // +8: C >= 1
    uint8_t reserved[4];
    const double* boardPoints;        // +16: B (x, y) pairs
    const double* imagePoints;        // +24: C x A x B (u, v) pairs; (j, i, k) at (j*A + i)*B + k
    const uint8_t* visible;           // +32: C x A x B bytes, same indexing; exactly 1 = observed
    const PRMT_POSE_3D* viewPoses;    // +40: A starting view poses
    const PRMT_POSE_3D* cameraPoses;  // +48: C starting camera poses
    const double* intrinsics;         // +56: C x 9 starting intrinsics, row j for camera j
    const int32_t* fixFlags;          // +64: C x 9 flags, order of the intrinsics; non-zero holds the value
} QXBI_MULTI_CALIB_OPTI_INPUT;

// Input of the _V2 optimisation (88 bytes). S = max(Nb + N0, Nb + N1) view
// rows per camera.
typedef struct QXBI_MULTI_CALIB_OPTI_INPUT_V2 {
    int32_t points;             // +0: B >= 1
    int32_t cameras;            // +4: C >= 1 (edges are built for cameras 0 and 1)
    const double* boardPoints;  // +8: B (x, y) pairs
    // +16: C x S x B (u, v) pairs: camera 0's view v in row v, camera 1's
    // view v in row S + v; point k of row r at r*B + k.
    const double* imagePoints;
    const uint8_t* visible;                  // +24: same indexing; exactly 1 = observed
    const PRMT_POSE_3D* commonPoses;         // +32: Nb starting poses of the common views
    const PRMT_POSE_3D* only0Poses;          // +40: N0 starting poses of the camera-0-only views
    const PRMT_POSE_3D* only1Poses;          // +48: N1 starting poses of the camera-1-only views
    const PRMT_POSE_3D* cameraPoses;         // +56: C starting camera poses
    const double* intrinsics;                // +64: C x 9 starting intrinsics
    const int32_t* fixFlags;                 // +72: one set of 9 flags for the edges of every camera
    const QXBI_MULTI_CALIB_VIEW_LINK* link;  // +80
} QXBI_MULTI_CALIB_OPTI_INPUT_V2;

// Solver settings, copied into the optimiser's configuration (48 bytes).
typedef struct QXBI_MULTI_CALIB_OPTI_CFG {
    int32_t maxIter;  // +0: maximum iterations (low half of an 8-byte word)
    uint8_t reserved[4];
    double stepStop;      // +8: step-norm stop
    double costStop;      // +16: cost-change stop
    double initLambda;    // +24: initial damping
    double lambdaFactor;  // +32: damping factor
    double minLambda;     // +40: minimum damping
} QXBI_MULTI_CALIB_OPTI_CFG;

#ifdef __cplusplus
static_assert(sizeof(QXBI_MULTI_CALIB_INIT_INPUT) == 16, "QXBI_MULTI_CALIB_INIT_INPUT layout");
static_assert(offsetof(QXBI_MULTI_CALIB_INIT_INPUT, boardPoses) == 8, "QXBI_MULTI_CALIB_INIT_INPUT layout");
static_assert(sizeof(QXBI_MULTI_CALIB_VIEW_LINK) == 48, "QXBI_MULTI_CALIB_VIEW_LINK layout");
static_assert(offsetof(QXBI_MULTI_CALIB_VIEW_LINK, common1) == 24, "QXBI_MULTI_CALIB_VIEW_LINK layout");
static_assert(offsetof(QXBI_MULTI_CALIB_VIEW_LINK, count0) == 32, "QXBI_MULTI_CALIB_VIEW_LINK layout");
static_assert(offsetof(QXBI_MULTI_CALIB_VIEW_LINK, countBoth) == 40, "QXBI_MULTI_CALIB_VIEW_LINK layout");
static_assert(sizeof(QXBI_MULTI_CALIB_INIT_INPUT_V2) == 32, "QXBI_MULTI_CALIB_INIT_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_INIT_INPUT_V2, cameras) == 8, "QXBI_MULTI_CALIB_INIT_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_INIT_INPUT_V2, boardPoses) == 16, "QXBI_MULTI_CALIB_INIT_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_INIT_INPUT_V2, link) == 24, "QXBI_MULTI_CALIB_INIT_INPUT_V2 layout");
static_assert(sizeof(QXBI_MULTI_CALIB_OPTI_INPUT) == 72, "QXBI_MULTI_CALIB_OPTI_INPUT layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT, boardPoints) == 16, "QXBI_MULTI_CALIB_OPTI_INPUT layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT, visible) == 32, "QXBI_MULTI_CALIB_OPTI_INPUT layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT, cameraPoses) == 48, "QXBI_MULTI_CALIB_OPTI_INPUT layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT, fixFlags) == 64, "QXBI_MULTI_CALIB_OPTI_INPUT layout");
static_assert(sizeof(QXBI_MULTI_CALIB_OPTI_INPUT_V2) == 88, "QXBI_MULTI_CALIB_OPTI_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT_V2, boardPoints) == 8, "QXBI_MULTI_CALIB_OPTI_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT_V2, commonPoses) == 32, "QXBI_MULTI_CALIB_OPTI_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT_V2, cameraPoses) == 56, "QXBI_MULTI_CALIB_OPTI_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT_V2, fixFlags) == 72, "QXBI_MULTI_CALIB_OPTI_INPUT_V2 layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_INPUT_V2, link) == 80, "QXBI_MULTI_CALIB_OPTI_INPUT_V2 layout");
static_assert(sizeof(QXBI_MULTI_CALIB_OPTI_CFG) == 48, "QXBI_MULTI_CALIB_OPTI_CFG layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_CFG, stepStop) == 8, "QXBI_MULTI_CALIB_OPTI_CFG layout");
static_assert(offsetof(QXBI_MULTI_CALIB_OPTI_CFG, minLambda) == 40, "QXBI_MULTI_CALIB_OPTI_CFG layout");
#endif

/* ---------------------------------------------------------------------------
 * Initialisation
 * ------------------------------------------------------------------------- */

// Scratch bytes of the plain initialisation: writes 0. -21 for a null input
// or size, -26 for views or cameras below 1.
int32_t QXBI_MULTI_CALIB_INIT_BufferSize(const QXBI_MULTI_CALIB_INIT_INPUT* input, uint64_t* size);

// Starting poses from per-camera board poses T(j, i): outputs[0] receives the
// A view poses T(0, i), outputs[1] the C camera poses T(0, 0) T(j, 0)^-1
// (camera 0's is the identity). buffer must be non-null and is not used.
// -21 for a null input, pose table, output array, output or buffer; -26 for
// views or cameras below 1; a failing pose tool's status ends the call with
// the outputs written so far left as they are.
int32_t QXBI_MULTI_CALIB_INIT_Process(const QXBI_MULTI_CALIB_INIT_INPUT* input, void* const* outputs, void* buffer);

// Scratch bytes of the _V2 initialisation: writes 0. -21 for a null input or
// size, -26 for nL or nR below 1.
int32_t QXBI_MULTI_CALIB_INIT_BufferSize_V2(const QXBI_MULTI_CALIB_INIT_INPUT_V2* input, uint64_t* size);

// Two-camera starting poses over a view-link table L: outputs[3] receives the
// two camera poses (identity, and T0(L.common0[0]) T1(L.common1[0])^-1),
// outputs[0] the Nb common view poses T0(L.common0[k]), outputs[1] the N0
// poses T0(L.only0[k]) and outputs[2] the N1 poses camera1 * T1(L.only1[k]).
// buffer must be non-null and is not used. -21 for a null input, pose table,
// link table, link array, output array, output or buffer and for a common
// count below 1; -26 for nL, nR or cameras below 1 and for a link index
// outside its camera's views (0..nL-1, 0..nR-1).
int32_t QXBI_MULTI_CALIB_INIT_Process_V2(const QXBI_MULTI_CALIB_INIT_INPUT_V2* input, void* const* outputs,
                                         void* buffer);

/* ---------------------------------------------------------------------------
 * Optimisation
 * ------------------------------------------------------------------------- */

// Work-buffer bytes of the optimisation for A views, B points and C cameras
// (only the three counts of the input are read): the optimiser's persistent
// and scratch blocks, each rounded up to 128 bytes. The _V2 optimisation needs
// the size reported for A = Nb + N0 + N1. -21 for a null input or size, -26
// for A, B or C below 1 or for A + C or A x B x C beyond 31 bits, -22 for a size beyond 64 bits, else the optimiser's
// sizing status.
int32_t QXBI_MULTI_CALIB_OPTI_BufferSize(const QXBI_MULTI_CALIB_OPTI_INPUT* input, uint64_t* size);

// Bundle adjustment of C cameras over A fully shared views. outputs[0]
// receives the A view poses, outputs[1] the C camera poses and outputs[2]
// the C x 9 intrinsics, all re-expressed relative to camera 0 (whose pose
// comes back as the identity). Intrinsics whose fix flag is non-zero keep
// their start. Outputs may be the starting arrays themselves; nothing is
// written before the optimisation has succeeded. buffer: the size reported
// by QXBI_MULTI_CALIB_OPTI_BufferSize. -21 for a null pointer, -26 for a
// count below 1, an observed point (visibility 1) whose image or board
// point is not finite, or observations that leave a camera or a view
// without a chain of observed points to all the others (such nodes are not
// determined), or a camera whose observed image points, or the board points
// it observes, all lie on one line or at one spot (nothing fixes its
// intrinsics then), or a finite starting pose whose rotation block is
// singular, or an optimised camera whose fx or fy is not positive (a
// collapsed or mirrored camera), or the optimiser's or pose tools' status.
int32_t QXBI_MULTI_CALIB_OPTI_Process(const QXBI_MULTI_CALIB_OPTI_INPUT* input, void* const* outputs,
                                      const QXBI_MULTI_CALIB_OPTI_CFG* config, void* buffer);

// Bundle adjustment of two cameras over linked views, camera 0 held fixed.
// outputs[0..2] receive the Nb common, N0 camera-0-only and N1 camera-1-only
// view poses, outputs[3] the C camera poses and outputs[4] the C x 9
// intrinsics; the one set of fix flags applies to both cameras. Outputs may
// be the starting arrays; nothing is written before the optimisation has
// succeeded. buffer: QXBI_MULTI_CALIB_OPTI_BufferSize for Nb + N0 + N1 views.
// -21 for a null pointer (input, arrays, link table and its arrays, outputs,
// configuration, buffer); -26 for B or C below 1, a common count below 1,
// a negative N0 or N1, more than two cameras, an optimised camera whose fx
// or fy is not positive, a link index outside 0..S-1, an observed point
// of a linked row whose image or board point is not finite, or (two
// cameras) observations that leave camera 1 or a view without a chain of
// observed points to camera 0, or a camera whose observed points of its
// linked rows lie on one line or at one spot, in the image or on the board,
// or a finite starting pose whose rotation block is singular; else the
// optimiser's status (one camera fails at the lookup of camera 1's
// nodes).
int32_t QXBI_MULTI_CALIB_OPTI_Process_V2(const QXBI_MULTI_CALIB_OPTI_INPUT_V2* input, void* const* outputs,
                                         const QXBI_MULTI_CALIB_OPTI_CFG* config, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_MULTI_CALIB_H_
