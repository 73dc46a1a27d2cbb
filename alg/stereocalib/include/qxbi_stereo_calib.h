// First-version stereo calibration: the stereo model over n board views (the
// parameter vector of both cameras' per-view poses, intrinsics, two radial
// coefficients and the stereo pose), its residuals and reported errors, the
// joint and extrinsic Levenberg-Marquardt solvers, and the calibration modes
// that chain them.
//
// Conventions. Board points are float (X, Y) on Z = 0, image points float
// (u, v) pixels, views packed one after another with one count per view; each
// camera keeps its own point set. A view pose is a row-major 4 x 4 float
// [R t; 0 0 0 1] from board to camera coordinates (doubles inside: 9 for R
// and 3 for t per view). The stereo pose maps left to right camera
// coordinates, P_R = R_s P_L + T_s, R_s carried as three angles
// (_QXBI_Calib_eulerian_to_matrix).
//
// Parameter vector x, 12n + 20 doubles: 6i..6i+5 left pose of view i (angles,
// translation); 6n..6n+6 left k1, k2, fx, s, cx, fy, cy; 6n+7+6i.. right pose
// of view i; 12n+7..12n+13 right k1, k2, fx, s, cx, fy, cy; 12n+14..12n+16
// stereo angles; 12n+17..12n+19 T_s.
//
// Fix flags (1 = held, anything else free): the joint solver takes 15 in the
// order left fx, cx, fy, cy, right fx, cx, fy, cy, left k1, k2, right k1, k2,
// T_x, T_y, T_z; the extrinsic solver the last three. Skews are always held.
//
// Nothing allocates; all scratch is the caller's. Reentrant over distinct
// buffers. Status 0 or QXB_STS_ERR (0x10000000).
#ifndef QX_QXBI_STEREO_CALIB_H_
#define QX_QXBI_STEREO_CALIB_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_calib_estimate.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stereo result (124 bytes). The output area of _QXBI_StereoCalibPara holds
// 284 bytes: this record and 40 32-bit words after it.
typedef struct QXBI_STEREO_CALIB_PARA {
    float R[9];   // +0: P_R = R P_L + T
    float T[3];   // +36: in board units
    float F[9];   // +48: x_R^T F x_L = 0 for pixel points
    float E[9];   // +84: E = [T]x R
    float error;  // +120: total mean reprojection error
} QXBI_STEREO_CALIB_PARA;

// Given values and fix flags of both cameras and the stereo translation.
typedef struct QXBI_STEREO_FIX_PARA {
    float leftK[9];            // +0
    float rightK[9];           // +36
    float leftDist[5];         // +72
    float rightDist[5];        // +92
    float T[3];                // +112
    int32_t leftKFlag[9];      // +124
    int32_t rightKFlag[9];     // +160
    int32_t leftDistFlag[5];   // +196
    int32_t rightDistFlag[5];  // +216
    int32_t TFlag[3];          // +236
} QXBI_STEREO_FIX_PARA;

#ifdef __cplusplus
static_assert(sizeof(QXBI_STEREO_CALIB_PARA) == 124, "QXBI_STEREO_CALIB_PARA layout");
static_assert(sizeof(QXBI_STEREO_FIX_PARA) == 248, "QXBI_STEREO_FIX_PARA layout");
static_assert(offsetof(QXBI_STEREO_FIX_PARA, T) == 112, "QXBI_STEREO_FIX_PARA layout");
static_assert(offsetof(QXBI_STEREO_FIX_PARA, leftKFlag) == 124, "QXBI_STEREO_FIX_PARA layout");
static_assert(offsetof(QXBI_STEREO_FIX_PARA, TFlag) == 236, "QXBI_STEREO_FIX_PARA layout");
#endif

/* ---------------------------------------------------------------------------
 * Model
 * ------------------------------------------------------------------------- */

// Pose conversions between 4 x 4 floats and double R (9) / t (3) per view;
// the float form keeps its bottom row. Nothing for n < 1.
void _QXBI_StereoCalibPara_PoseF32ToF64(int32_t n, const float* poses, double* R, double* t);
void _QXBI_StereoCalibPara_PoseF64ToF32(int32_t n, const double* R, const double* t, float* poses);

// out = R (X, Y, 0)^T + t in doubles, stored as floats.
void _QXBI_StereoCalibPara_TransformPoint(const double* R, const double* t, float* out, float X, float Y);

// Transforms both point sets with each view's pose (3 floats per point).
void _QXBI_StereoCalibPara_BoardToCamera(const float* boardA, const int32_t* countsA, const float* boardB,
                                         const int32_t* countsB, int32_t n, const double* R, const double* t,
                                         float* outA, float* outB);

void _QXBI_StereoCalibPara_PackParams(const QXBI_CAMERA_PARA* left, const double* leftR, const double* leftT,
                                      const QXBI_CAMERA_PARA* right, const double* rightR, const double* rightT,
                                      const double stereoAngles[3], const double stereoT[3], int32_t n, double* x);
void _QXBI_StereoCalibPara_UnpackParams(const double* x, int32_t n, QXBI_CAMERA_PARA* left, double* leftR,
                                        double* leftT, QXBI_CAMERA_PARA* right, double* rightR, double* rightT,
                                        double stereoAngles[3], double stereoT[3]);

// Extrinsic residual, 3 (N_L + N_R) values (left-set triples first); the
// mean of their lengths is written when N_L + N_R > 0.
void _QXBI_StereoCalibPara_ExtResidual(const float* leftInLeft, const float* leftInRight, const int32_t* leftCounts,
                                       const float* rightInRight, const float* rightInLeft, const int32_t* rightCounts,
                                       int32_t n, const double p[6], double* residual, double* mean);

// Joint residual, 5 (N_L + N_R) values in four groups: left pixel pairs,
// right pixel pairs, left-set triples P_L - R_s^T (P_R - T_s), right-set
// triples P_R - (R_s P_L + T_s). The camera-frame points of the triples stay
// in double precision, so the objective is smooth down to the solver's stop
// thresholds. means[4] = left, right, 3-D, total (means of lengths; left
// written when N_L > 0, the rest when both are > 0).
void _QXBI_StereoCalibPara_AllResidual(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                       const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                       int32_t n, const double* x, double* residual, double means[4]);

// Reprojection errors: means[4] = left, right, cross, total.
void _QXBI_StereoCalibPara_ReprojError(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                       const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                       int32_t n, const double* x, double means[4]);

// E = [T]x R, F = K_R^-T E K_L^-1. 0, or QXB_STS_ERR (F unwritten) for a
// singular camera matrix, or QXB_STS_ERR (neither written) when E or F is
// not finite or the scratch is not 4-byte aligned. scratch: _QXBI_StereoCalibPara_InvertBufferSize of a 3 x 3
// matrix.
QXB_ALG_STATUS _QXBI_StereoCalibPara_EssentialFundamental(const double R[9], const double T[3], const double KL[9],
                                                          const double KR[9], double F[9], double E[9], void* scratch);
void _QXBI_StereoCalibPara_InvertBufferSize(QXBI_SIZE size, uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Solvers
 * ------------------------------------------------------------------------- */

// Joint solver over all 12n + 20 unknowns (the wrapper thins every view of
// both cameras to 400 points when any view holds more). m is recomputed.
// When the largest start translation exceeds 1024, both wrappers solve on
// copies in the board's unit divided by the power of 2 that brings it into
// (512, 1024] (board and camera-frame points, translations), and scale the
// result's translations back: one damping fits every unit.
// QXB_STS_ERR for a singular damped matrix, or when the final vector or an
// error is not finite (a corner that is not a number), outputs untouched.
// Both solvers, with or without the wrapper, also fail so for n below 1, a
// view count below 0 or a buffer that is not 8-byte aligned, and the solvers
// without the wrapper for a view count above m (their work holds m points a
// view).
QXB_ALG_STATUS _QXBI_StereoCalibPara_AllOpti(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                             const float* rightImage, const float* rightBoard,
                                             const int32_t* rightCounts, int32_t m, int32_t n, const double* xIn,
                                             double* xOut, double* leftError, double* rightError, double* totalError,
                                             uint32_t* iterations, void* buffer, const int32_t flags[15]);
QXB_ALG_STATUS _QXBI_StereoCalibPara_AllOptimize(const float* leftImage, const float* leftBoard,
                                                 const int32_t* leftCounts, const float* rightImage,
                                                 const float* rightBoard, const int32_t* rightCounts, int32_t m,
                                                 int32_t n, const double* xIn, double* xOut, double* leftError,
                                                 double* rightError, double* totalError, uint32_t* iterations,
                                                 void* buffer, const int32_t flags[15]);

// Extrinsic solver over the stereo angles and T_s (the last six values of x).
// QXB_STS_ERR, outputs untouched, for a singular damped matrix, or when the
// final residual, vector or error is not finite (a corner, a camera-frame
// point or a value of xIn that is not a number).
QXB_ALG_STATUS _QXBI_StereoCalibPara_ExtOpti(const float* leftImage, const float* leftBoard, const float* leftInLeft,
                                             const float* leftInRight, const int32_t* leftCounts,
                                             const float* rightImage, const float* rightBoard,
                                             const float* rightInRight, const float* rightInLeft,
                                             const int32_t* rightCounts, int32_t m, int32_t n, const double* xIn,
                                             double* xOut, double* totalError, uint32_t* iterations, void* buffer,
                                             const int32_t flags[3]);
QXB_ALG_STATUS _QXBI_StereoCalibPara_ExtOptimize(const float* leftImage, const float* leftBoard,
                                                 const float* leftInLeft, const float* leftInRight,
                                                 const int32_t* leftCounts, const float* rightImage,
                                                 const float* rightBoard, const float* rightInRight,
                                                 const float* rightInLeft, const int32_t* rightCounts, int32_t m,
                                                 int32_t n, const double* xIn, double* xOut, double* totalError,
                                                 uint32_t* iterations, void* buffer, const int32_t flags[3]);

// Scratch bytes of the wrappers and of the solvers for n views and at most m
// points per view (UINT64_MAX for n or m below 1, or for a size beyond 64
// bits).
uint64_t _QXBI_StereoCalibPara_AllOpti_BufferSize(int32_t n, int32_t m);
uint64_t _QXBI_StereoCalibPara_All_BufferSize(int32_t n, int32_t m);
uint64_t _QXBI_StereoCalibPara_ExtOpti_BufferSize(int32_t n, int32_t m);
uint64_t _QXBI_StereoCalibPara_Ext_BufferSize(int32_t n, int32_t m);

/* ---------------------------------------------------------------------------
 * Calibration
 * ------------------------------------------------------------------------- */

// Component-wise median of n 3-vectors (upper middle for even n); nothing
// for n below 1. scratch: QXBI_Commom_Sort_BufferSize(n) + 4n bytes rounded
// to 128 + 8n bytes rounded to 128.
void _QXBI_StereoCalibPara_Median3_64f(const double* v, QXBI_SIZE size, double out[3], void* scratch);

// Median start of the stereo pose from per-view poses. 0, or QXB_STS_ERR
// for n below 1, a scratch that is not 8-byte aligned, when a left rotation
// is singular, or when the start is not finite (outputs untouched).
QXB_ALG_STATUS _QXBI_StereoCalibPara_InitExtrinsic(const double* leftR, const double* leftT, const double* rightR,
                                                   const double* rightT, int32_t n, double R[9], double T[3],
                                                   double angles[3], void* scratch);

// Stereo calibration. mode 1 and 5: everything with the fixed values of fix
// (_QXBI_StereoCalibPara_All); 2: stereo pose only (_QXBI_StereoCalibPara_Ext);
// 3: stereo rotation, then everything in three steps
// (_QXBI_StereoCalibPara_ExtAll); 4: focal-length sweep
// (_QXBI_StereoCalibPara_FixSample). Writes the stereo output (mode 4: all 284 bytes),
// and in modes 1, 3, 4 and 5 the camera records (K, k1, k2, error at +56)
// and the poses, only when the whole call succeeds. QXB_STS_ERR for a mode
// outside 1..5, n < 5, a view count above m or below 0, a camera without any
// point, a buffer that is not 8-byte aligned, a failed step, a result that
// is not finite (a corner that is not a number), or one whose cameras do not
// both have positive focal lengths (degenerate corners).
QXB_ALG_STATUS _QXBI_StereoCalibPara(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                     const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                     uint32_t m, int32_t n, uint32_t mode, QXBI_CAMERA_PARA* left, float* leftPoses,
                                     QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut, void* buffer,
                                     QXBI_STEREO_FIX_PARA fix);

// The four chains that _QXBI_StereoCalibPara selects by its mode, callable
// on their own. Arguments as there (no mode, no fixed-parameter record):
// both cameras' image points, board points and per-view counts, m (at least
// the largest count of any view), n views, each camera's record and its n
// per-view 4 x 4 float poses (in: the single-camera results), the stereo
// output area and the work buffer (_QXBI_StereoCalibPara_BufferSize(n, m)
// bytes, the caller's). Outputs are written only when the whole call
// succeeds; nothing else is modified. QXB_STS_ERR (0x10000000), with every
// output as it was, for n < 5, m outside 1..100000, a view count above m or
// below 0, a camera without any point, a buffer that is not 8-byte aligned,
// a singular left view rotation or damped matrix, a singular camera matrix
// when E and F are formed, a result that is not finite, or (the chains that
// write the records) a camera without positive focal lengths. No pointer is
// checked.

// Modes 1 and 5: the extrinsic solver with the three T flags, then the joint
// solver with all fifteen flags (1 = held) in the order left fx, cx, fy, cy,
// right fx, cx, fy, cy, left k1, k2, right k1, k2, T_x, T_y, T_z. A stereo
// translation component whose flag is 1 starts from (and keeps) the value
// T[k]; a held intrinsic keeps the record's value. Writes the 31 floats of
// the stereo result, both records' fx, s, cx, fy, cy, k1, k2 and error (+56)
// and the rotation and translation elements of the poses; prints
// "ALL calibration result:" and both cameras' errors to standard output.
QXB_ALG_STATUS _QXBI_StereoCalibPara_All(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                         const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                         uint32_t m, int32_t n, QXBI_CAMERA_PARA* left, float* leftPoses,
                                         QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut, void* buffer,
                                         const int32_t flags[15], const float T[3]);

// Mode 2: the stereo pose alone (extrinsic solver, T free). Writes only the
// 31 floats of the stereo result (error: the solver's total reprojection
// error); the records and poses are only read.
QXB_ALG_STATUS _QXBI_StereoCalibPara_Ext(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                         const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                         uint32_t m, int32_t n, QXBI_CAMERA_PARA* left, float* leftPoses,
                                         QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut, void* buffer);

// Mode 3: the stereo rotation with T held at the median start, then the
// joint solver three times (T held, only T_z held, everything free). Writes
// what modes 1 and 5 write, from the last joint run; prints nothing.
QXB_ALG_STATUS _QXBI_StereoCalibPara_ExtAll(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                            const float* rightImage, const float* rightBoard,
                                            const int32_t* rightCounts, uint32_t m, int32_t n, QXBI_CAMERA_PARA* left,
                                            float* leftPoses, QXBI_CAMERA_PARA* right, float* rightPoses,
                                            void* stereoOut, void* buffer);

// Mode 4: focal-length sweep. Seven passes with both cameras' fx and fy held
// at the mean of the incoming ones plus -9, -6, ..., 9 (each camera
// re-estimated from its own points, then extrinsic and joint solvers); the
// pass of the smallest total error is kept (the earlier on a tie). Writes
// all 284 bytes of the stereo output (the 40 words after the result as 0),
// both records' whole camera matrix, k1, k2 and error, and the poses.
QXB_ALG_STATUS _QXBI_StereoCalibPara_FixSample(const float* leftImage, const float* leftBoard,
                                               const int32_t* leftCounts, const float* rightImage,
                                               const float* rightBoard, const int32_t* rightCounts, uint32_t m,
                                               int32_t n, QXBI_CAMERA_PARA* left, float* leftPoses,
                                               QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut,
                                               void* buffer);

// Work-buffer bytes of _QXBI_StereoCalibPara for n views and m points.
void _QXBI_StereoCalibPara_BufferSize(uint32_t n, uint32_t m, uint64_t* size);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_STEREO_CALIB_H_
