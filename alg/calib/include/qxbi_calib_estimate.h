// First-version single-camera estimation from the board points and image
// points of 5 to 40 views of a planar board: a homography per view, the
// closed-form camera matrix, initial board poses, Levenberg-Marquardt
// refinement (qxbi_calib_lm.h), a linear estimate of two radial distortion
// coefficients with further refinements, and a coarse-to-fine scan of the
// focal length. Beside it: forms with fixed parameters, forms that thin views
// to 400 points, a single-view pose with the camera held (extrinsic
// estimation), their scratch sizes and checked entry points.
//
// Point sets: board points (X, Y) in the caller's length unit on the plane
// Z = 0 and image points (u, v) in pixels, float pairs, views packed one after
// another; counts[v] points in view v. A board pose is 16 floats, the
// row-major 4 x 4 [R t; 0 0 0 1] from board to camera coordinates. K is
// [fx s cx; 0 fy cy; 0 0 1] (9 floats, s = 0 unless given as a fixed value).
// Distortion: two radial coefficients about the principal point,
// u' = cx + (u - cx)(1 + k1 r2 + k2 r2^2), likewise v', r2 from the
// undistorted normalised coordinates; with zero skew this is the Brown model
// with p1 = p2 = k3 = 0.
//
// Fixed values: Kfix (9 floats in the layout of K) with KfixFlags (9 u32,
// 1 = hold that element at its given value; elements 0 fx, 1 s, 2 cx, 4 fy
// and 5 cy are read) and distFix / distFixFlags (k1, k2: elements 0 and 1).
//
// Unchecked forms return 1 on success and 0 on failure unless stated; their
// buffer is caller scratch of the size the matching size function gives,
// 8-byte aligned (it holds doubles and pointers; the checked forms refuse
// another).
// Nothing allocates or keeps state; calls on separate buffers may run
// concurrently.
#ifndef QX_QXBI_CALIB_ESTIMATE_H_
#define QX_QXBI_CALIB_ESTIMATE_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// One camera's calibration result (256 bytes, caller-owned; callers read it
// field by field).
typedef struct QXBI_CAMERA_PARA {
    float K[9];                // +0: camera matrix, row-major (fx, s, cx, 0, fy, cy, 0, 0, 1)
    float dist[5];             // +36: k1, k2, p1, p2, k3 (this estimator writes k1 and k2)
    float rms;                 // +56: RMS reprojection error over all points of all used views, pixels;
                               //      in the camera blocks of a stereo record after the stereo
                               //      calibration (qxbi_stereo_flow.h, modes 1, 3, 4): the mean
                               //      reprojection error of the stereo model instead
    int32_t used[40];          // +60: per caller image: 1 when it contributed a view
    float coverage;            // +220: coverage of the image by the board points, 0..1
    float spread;              // +224: orientation spread of the views, degrees
    uint8_t reserved0[4];      // +228
    float* poses;              // +232: optional: receives 16 floats per view, or null
    float* cameraPoints;       // +240: optional: receives (X, Y, Z) per point of all views, or null
    int32_t cameraPointCount;  // +248: points written through +240 (0 when it is null)
    uint8_t reserved1[4];      // +252
} QXBI_CAMERA_PARA;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CAMERA_PARA) == 256, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, dist) == 36, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, rms) == 56, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, used) == 60, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, coverage) == 220, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, spread) == 224, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, poses) == 232, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, cameraPoints) == 240, "QXBI_CAMERA_PARA layout");
static_assert(offsetof(QXBI_CAMERA_PARA, cameraPointCount) == 248, "QXBI_CAMERA_PARA layout");
#endif

/* ---------------------------------------------------------------------------
 * Estimation
 * ------------------------------------------------------------------------- */

// Estimates K, (k1, k2) and the pose of every view (16 floats at
// poses + 16 v) and writes the RMS reprojection error. distCount (0, 1 or 2;
// larger counts act as 2) coefficients are estimated after the first
// refinement; a coefficient whose distortion flag is 1 keeps its fixed value
// and stays held. When fx and fy are both free a focal scan follows (a fixed
// cx keeps its fixed value in every candidate). Every view needs at least 4
// and at most maxPoints points. Returns 0 when a homography fit, an
// inversion, an SVD or a refinement of the distortion stage fails, when fx,
// fy, cx and cy are all free and the views' homographies do not determine the
// closed-form start (copies of one view: the constraints of the views, scaled
// to a unit diagonal, have rank below 5; nothing is written then), when fx
// and fy are both free and the closed-form conic is not positive definite
// (boards held nearly parallel to the image plane, which do not fix the focal
// length; nothing is written then), and when the result is not finite or its fx or fy is not positive (nearly
// fronto-parallel views can end in the mirrored camera behind the boards);
// outputs may then hold values of an earlier stage.
int32_t _QXBI_CameraParaEstimateFixPara_32f(const float* board, const float* image, const int32_t* counts,
                                            int32_t maxPoints, int32_t views, uint32_t distCount, const float* Kfix,
                                            const uint32_t* KfixFlags, const float* distFix,
                                            const uint32_t* distFixFlags, float K[9], float dist[2], float* poses,
                                            float* rms, void* buffer);

// The above with distCount 2 and no fixed parameters.
int32_t _QXBI_CameraParaEstimate_32f(const float* board, const float* image, const int32_t* counts, int32_t maxPoints,
                                     int32_t views, float K[9], float dist[2], float* poses, float* rms, void* buffer);

// Scratch bytes of the estimation for (views, maxPoints); UINT64_MAX when
// views or maxPoints is below 1 or the size does not fit 64 bits.
void _QXBI_CameraParaEstimateBufferSize_32f(int32_t views, int32_t maxPoints, uint64_t* size);

// Checked estimation: null board, image, counts, K, dist, poses, rms or buffer
// QXB_STS_ERR_NULL_PTR; views outside 5..40 or maxPoints outside 4..2500
// QXB_STS_ERR_BAD_ARG; any view count above maxPoints or outside 4..2500
// QXB_STS_ERR_BAD_ARG; a buffer not 8-byte aligned QXB_STS_ERR_MEM_ADDR_ALIGN;
// failure QXB_STS_ERR; else 0.
QXB_ALG_STATUS QXBI_CameraParaEstimate_32f(const float* board, const float* image, const int32_t* counts,
                                           int32_t maxPoints, int32_t views, float K[9], float dist[2], float* poses,
                                           float* rms, void* buffer);

// Checked fixed-value estimation: null pointer (the four fixed arrays
// included) QXB_STS_ERR_NULL_PTR; views outside 5..40 QXB_STS_ERR_BAD_ARG;
// any view count above maxPoints or outside 4..2500 QXB_STS_ERR_BAD_ARG; a
// buffer not 8-byte aligned QXB_STS_ERR_MEM_ADDR_ALIGN; failure QXB_STS_ERR;
// else 0.
QXB_ALG_STATUS QXBI_CameraParaEstimateFixPara_32f(const float* board, const float* image, const int32_t* counts,
                                                  int32_t maxPoints, int32_t views, uint32_t distCount,
                                                  const float* Kfix, const uint32_t* KfixFlags, const float* distFix,
                                                  const uint32_t* distFixFlags, float K[9], float dist[2], float* poses,
                                                  float* rms, void* buffer);

// Checked size: null size QXB_STS_ERR_NULL_PTR; views outside 5..40 or
// maxPoints outside 4..2500 QXB_STS_ERR_BAD_ARG; a size negative as a signed
// 64-bit count QXB_STS_ERR_OVERFLOW; else 0.
QXB_ALG_STATUS QXBI_CameraParaEstimateBufferSize_32f(int32_t views, int32_t maxPoints, uint64_t* size);

/* ---------------------------------------------------------------------------
 * Estimation on views thinned to 400 points
 * ------------------------------------------------------------------------- */

// When the largest view count is at most 400 the estimator runs on the
// caller's arrays with maxPoints = that count; otherwise every view is reduced
// to at most 400 points spread evenly (QXBI_Calib_point_sample_index) and the
// estimator runs on the thinned copies (poses, K, distortion and error then
// refer to the thinned points). The scratch is sized from the caller's
// maxPoints (capped at 400), so no view may hold more than maxPoints points.
// Return 0, or QXB_STS_ERR when the estimator fails.
QXB_ALG_STATUS _QXBI_CameraParaEstimateFixPara_sample(const float* board, const float* image, const int32_t* counts,
                                                      int32_t maxPoints, int32_t views, uint32_t distCount,
                                                      const float* Kfix, const uint32_t* KfixFlags,
                                                      const float* distFix, const uint32_t* distFixFlags, float K[9],
                                                      float dist[2], float* poses, float* rms, void* buffer);
QXB_ALG_STATUS _QXBI_CameraParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, uint32_t distCount, float K[9],
                                               float dist[2], float* poses, float* rms, void* buffer);

// Scratch bytes of the thinning forms; writes and returns them (UINT64_MAX for
// views or maxPoints below 1 or a size beyond 64 bits).
uint64_t _QXBI_CameraParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size);

// Checked thinning forms: null pointer (every pointer argument, the fixed
// arrays included) QXB_STS_ERR_NULL_PTR; maxPoints below 4 or views below 5
// QXB_STS_ERR_BAD_ARG; any view count above maxPoints (the scratch holds
// maxPoints points per view) or below 4 (a view's homography needs four
// points; a negative count would move the walk over the packed views before
// the arrays) QXB_STS_ERR_BAD_ARG; a buffer not 8-byte aligned
// QXB_STS_ERR_MEM_ADDR_ALIGN; then the unchecked result.
QXB_ALG_STATUS QXBI_CameraParaEstimateFixPara_sample(const float* board, const float* image, const int32_t* counts,
                                                     int32_t maxPoints, int32_t views, uint32_t distCount,
                                                     const float* Kfix, const uint32_t* KfixFlags, const float* distFix,
                                                     const uint32_t* distFixFlags, float K[9], float dist[2],
                                                     float* poses, float* rms, void* buffer);
QXB_ALG_STATUS QXBI_CameraParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                              int32_t maxPoints, int32_t views, uint32_t distCount, float K[9],
                                              float dist[2], float* poses, float* rms, void* buffer);

// Checked size of the thinning forms: views below 1 or maxPoints below 4
// QXB_STS_ERR_BAD_ARG (tested first); null size QXB_STS_ERR_NULL_PTR; a size
// beyond 64 bits QXB_STS_ERR_OVERFLOW; else 0.
QXB_ALG_STATUS QXBI_CameraParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size);

/* ---------------------------------------------------------------------------
 * Single-view pose with the camera held
 * ------------------------------------------------------------------------- */

// Pose of one view of n points with K and (k1, k2) held exactly as given:
// homography, initial pose, refinement of the pose only. Of the pose and its
// mirror image through the camera centre, which a homography does not tell
// apart, the initial pose (here and in the estimators) is the one with the
// board points' centroid in front of the camera. pose receives
// [R t; 0 0 0 1]; *err the mean Euclidean residual of the returned pose.
int32_t _QXBI_CameraExtrinsEstimateErr_32f(const float* board, const float* image, int32_t n, const float K[9],
                                           const float dist[2], float pose[16], float* err, void* buffer);
int32_t _QXBI_CameraExtrinsEstimate_32f(const float* board, const float* image, int32_t n, const float K[9],
                                        const float dist[2], float pose[16], void* buffer);

// Scratch bytes of the single-view pose for n points (UINT64_MAX for n < 1).
void _QXBI_CameraExtrinsEstimateBufferSize_32f(int32_t n, uint64_t* size);

// Checked forms: null board, image, K, dist, pose, err or buffer, or n = 0,
// QXB_STS_ERR_NULL_PTR; n outside 4..2500 QXB_STS_ERR_BAD_ARG; a buffer not
// 8-byte aligned QXB_STS_ERR_MEM_ADDR_ALIGN; failure QXB_STS_ERR; else 0.
QXB_ALG_STATUS QXBI_CameraExtrinsEstimateErr_32f(const float* board, const float* image, int32_t n, const float K[9],
                                                 const float dist[2], float pose[16], float* err, void* buffer);
QXB_ALG_STATUS QXBI_CameraExtrinsEstimate_32f(const float* board, const float* image, int32_t n, const float K[9],
                                              const float dist[2], float pose[16], void* buffer);

// Checked size: null size QXB_STS_ERR_NULL_PTR; n outside 4..2500
// QXB_STS_ERR_BAD_ARG; a negative size QXB_STS_ERR_OVERFLOW; else 0.
QXB_ALG_STATUS QXBI_CameraExtrinsEstimateBufferSize_32f(int32_t n, uint64_t* size);

// The single-view pose for every view with the same K and distortion, pose v
// at poses + 16 v; views are thinned to 400 points first when the largest
// count is 401 or more. Returns 1 when every view succeeded, 0 at the first
// failure. No view may hold more than maxPoints points.
int32_t _QXBI_CameraExtrinsParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, const float K[9], const float dist[2],
                                               float* poses, void* buffer);
uint64_t _QXBI_CameraExtrinsParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size);

// Checked forms: null board, image, counts, K, dist, poses or buffer
// QXB_STS_ERR_NULL_PTR; maxPoints below 4 or views below 1
// QXB_STS_ERR_BAD_ARG; any view count above maxPoints or below 4
// QXB_STS_ERR_BAD_ARG; a buffer not 8-byte aligned QXB_STS_ERR_MEM_ADDR_ALIGN;
// 0 when every view succeeded, else QXB_STS_ERR. The size: views below 1 or
// maxPoints below 4 QXB_STS_ERR_BAD_ARG (first), null QXB_STS_ERR_NULL_PTR,
// a size beyond 64 bits QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBI_CameraExtrinsParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                                     int32_t maxPoints, int32_t views, const float K[9],
                                                     const float dist[2], float* poses, void* buffer);
QXB_ALG_STATUS QXBI_CameraExtrinsParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_ESTIMATE_H_
