// Second-version single-camera estimation on the graph optimiser (prgo.h).
// A closed-form start (per-view homographies by the robust regression fit,
// the plane-based camera matrix, a board pose per view) is refined in one
// pass: one `cam` node holds fx, fy, cx, cy, k1, k2, p1, p2, k3, one `se3`
// node per view the board pose, and one `calib_uv` edge per board point ties
// them to the observed pixel. The model is the full Brown distortion with zero
// skew.
//
// Camera vector: nine doubles fx, fy, cx, cy, k1, k2, p1, p2, k3. Fix flags:
// nine u32 in the same order. Poses: 16 doubles per view, the row-major 4 x 4
// [R t; 0 0 0 1] from board to camera coordinates.
//
// Status codes: the initialisation and the checked forms return the
// 0x1000xxxx family for their own checks and for the regression fit; the
// optimisation returns -21 / -26 for its checks; errors of the matrix tools,
// the pose tools and the optimiser (negative) pass up unchanged, so the
// estimators can return either family. Every call builds its optimiser
// inside the caller's buffer, which must be at least 8-byte aligned (the
// optimiser refuses a misaligned block, reported as a failure of the
// estimation; the checked estimators refuse it first, with 0x10000006);
// calls on separate buffers may run concurrently.
#ifndef QX_QXBI_CALIB_MONO_H_
#define QX_QXBI_CALIB_MONO_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXBI_MONO_CALIB_INIT_INPUT {  // 48 bytes
    const float* board;                      // +0: board points (X, Y), views packed
    const float* image;                      // +8: image points (u, v), same order
    const int32_t* counts;                   // +16: points per view, each 4..2500
    int32_t views;                           // +24: at least 1
    int32_t pad;                             //
    const float* fixValues;                  // +32: nine, camera-vector order
    const uint32_t* fixFlags;                // +40: nine; 1 = start from the fixed value
} QXBI_MONO_CALIB_INIT_INPUT;

typedef struct QXBI_MONO_CALIB_OPTI_INPUT {  // 56 bytes
    const float* image;                      // +0: image points (u, v), views packed
    const float* board;                      // +8: board points (X, Y), same order
    const int32_t* counts;                   // +16: points per view, each at least 4
    int32_t views;                           // +24: at least 1
    int32_t pad;                             //
    const double* camera;                    // +32: starting camera vector (9)
    const uint32_t* fixFlags;                // +40: nine; non-zero holds the value
    const double* poses;                     // +48: starting poses, 16 per view
} QXBI_MONO_CALIB_OPTI_INPUT;

typedef struct QXBI_MONO_CALIB_OPTI_CFG {  // six 8-byte words
    int32_t maxIter;                       // +0
    int32_t pad;                           //
    double stepStop;                       // +8
    double costStop;                       // +16
    double initLambda;                     // +24
    double lambdaFactor;                   // +32
    double minLambda;                      // +40
} QXBI_MONO_CALIB_OPTI_CFG;

#ifdef __cplusplus
static_assert(sizeof(QXBI_MONO_CALIB_INIT_INPUT) == 48, "QXBI_MONO_CALIB_INIT_INPUT layout");
static_assert(offsetof(QXBI_MONO_CALIB_INIT_INPUT, fixFlags) == 40, "QXBI_MONO_CALIB_INIT_INPUT layout");
static_assert(sizeof(QXBI_MONO_CALIB_OPTI_INPUT) == 56, "QXBI_MONO_CALIB_OPTI_INPUT layout");
static_assert(offsetof(QXBI_MONO_CALIB_OPTI_INPUT, poses) == 48, "QXBI_MONO_CALIB_OPTI_INPUT layout");
static_assert(sizeof(QXBI_MONO_CALIB_OPTI_CFG) == 48, "QXBI_MONO_CALIB_OPTI_CFG layout");
#endif

// size = {views, largest point count}. Null 0x10000014; views < 1 or
// points < 5 0x10000019.
int32_t QXBI_MONO_CALIB_INIT_BufferSize(const int32_t size[2], uint64_t* bytes);
// out[0] camera vector (9 doubles), out[1] poses (16 doubles per view). The
// closed-form K is used for the starting poses; fixed values with flag 1 then
// replace fx, fy, cx, cy and set the distortion (else 0). A closed-form K
// that is not finite and positive (degenerate views) gives 0x10000000. A
// buffer not 8-byte aligned gives 0x10000006 (after the other checks).
int32_t QXBI_MONO_CALIB_INIT_Process(const QXBI_MONO_CALIB_INIT_INPUT* in, void* out[2], void* buffer);

// size = {largest point count, views}. Null -21; views < 1 or points < 4 -26.
int32_t QXBI_MONO_CALIB_OPTI_BufferSize(const int32_t size[2], uint64_t* bytes);
// out[0] camera vector, out[1] poses; they may be the starting arrays. Image
// points, or board points, that all lie on one line or at one spot (they fix
// neither the camera nor the poses) give -26 before the optimiser runs. A
// result that is not finite, or whose free fx or fy is not positive (a
// collapsed or mirrored camera), gives -26 and writes nothing.
int32_t QXBI_MONO_CALIB_OPTI_Process(const QXBI_MONO_CALIB_OPTI_INPUT* in, void* out[2],
                                     const QXBI_MONO_CALIB_OPTI_CFG* cfg, void* buffer);

// Estimators from integer board ids (column, row) x squareSize. K is
// [fx 0 cx; 0 fy cy; 0 0 1], dist = k1, k2, p1, p2, k3, poses 16 floats per
// view, viewErr one RMS per view (may be null), rms over all points. A
// result that is not finite, or whose fx or fy is not positive (also a fixed
// value asking for one), gives 0x10000000 and leaves the outputs alone.
int32_t _QXBI_CameraParaEstimateFixPara_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, const float Kfix[9],
                                               const uint32_t KfixFlags[9], const float distFix[5],
                                               const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses,
                                               float* viewErr, float* rms, void* buffer, float squareSize);
int32_t _QXBI_CameraParaEstimate_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                        int32_t maxPoints, int32_t views, float K[9], float dist[5], float* poses,
                                        float* viewErr, float* rms, void* buffer, float squareSize);
int32_t _QXBI_CameraParaEstimate_BufferSize_v2(int32_t views, int32_t maxPoints, uint64_t* bytes);

// Checked forms: null 0x10000014; views outside 5..40, a count or maxPoints
// outside 4..2500, squareSize below 1.1920929e-7 0x10000019; then a buffer
// not 8-byte aligned 0x10000006 (QXB_STS_ERR_MEM_ADDR_ALIGN).
int32_t QXBI_CameraParaEstimate_BufferSize_v2(int32_t views, int32_t maxPoints, uint64_t* bytes);
int32_t QXBI_CameraParaEstimate_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                       int32_t maxPoints, int32_t views, float K[9], float dist[5], float* poses,
                                       float* viewErr, float* rms, void* buffer, float squareSize);
int32_t QXBI_CameraParaEstimateFixPara_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                              int32_t maxPoints, int32_t views, const float Kfix[9],
                                              const uint32_t KfixFlags[9], const float distFix[5],
                                              const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses,
                                              float* viewErr, float* rms, void* buffer, float squareSize);

// One board pose with the camera held: DLT homography, pose from H (of it and
// its mirror image through the camera centre the one with the board points'
// centroid in front of the camera, here and in the closed-form start), then
// the optimisation of that one view. K and dist are only read. A pose that
// is not finite, or an error whose squared residuals sum beyond the float
// range (n err^2 above FLT_MAX), gives 0x10000000 and leaves pose and err
// alone. The checked forms: null 0x10000014, n outside 4..2500 0x10000019,
// then a buffer not 8-byte aligned 0x10000006.
int32_t _QXBI_CameraExtrinsEstimateErr_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                              const float dist[5], float pose[16], float* err, void* buffer);
int32_t _QXBI_CameraExtrinsEstimate_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                           const float dist[5], float pose[16], void* buffer);
int32_t _QXBI_CameraExtrinsEstimateBufferSize_32f_v2(int32_t n, uint64_t* bytes);
int32_t QXBI_CameraExtrinsEstimateBufferSize_32f_v2(int32_t n, uint64_t* bytes);
int32_t QXBI_CameraExtrinsEstimateErr_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                             const float dist[5], float pose[16], float* err, void* buffer);
int32_t QXBI_CameraExtrinsEstimate_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                          const float dist[5], float pose[16], void* buffer);

// Correction path: single-camera calibration with two further board
// observations A and B whose distance along B's normal is known (d).
typedef struct QXBI_CORRECT_CALIB_INIT_INPUT {  // 96 bytes
    int32_t views;                              // +0: at least 6
    int32_t pad0;                               //
    const float* imageA;                        // +8
    const float* boardA;                        // +16
    int32_t countA;                             // +24: at least 5
    int32_t pad1;                               //
    const float* imageB;                        // +32
    const float* boardB;                        // +40
    int32_t countB;                             // +48: at least 5
    int32_t pad2;                               //
    const float* board;                         // +56: board points of the views
    const float* image;                         // +64: image points of the views
    const int32_t* counts;                      // +72: points per view, each 4..2500
    const float* fixValues;                     // +80: nine, camera-vector order
    const uint32_t* fixFlags;                   // +88: nine; 1 = start from the fixed value
} QXBI_CORRECT_CALIB_INIT_INPUT;

typedef struct QXBI_CORRECT_CALIB_OPTI_INPUT {  // 144 bytes
    int32_t views;                              // +0: at least 5
    int32_t pad0;                               //
    const float* imageA;                        // +8
    const float* boardA;                        // +16
    int32_t countA;                             // +24: at least 4
    int32_t pad1;                               //
    const double* poseA;                        // +32: starting pose of A (16)
    const float* imageB;                        // +40
    const float* boardB;                        // +48
    int32_t countB;                             // +56: at least 4
    int32_t pad2;                               //
    const double* poseB;                        // +64
    const float* image;                         // +72: image points of the views
    const float* board;                         // +80: board points of the views
    const int32_t* counts;                      // +88
    const double* camera;                       // +96: starting camera vector (9)
    const double* poses;                        // +104: starting view poses (16 per view)
    const uint32_t* fixFlags;                   // +112: non-zero holds the value
    double distance;                            // +120: measured distance d
    double tolerance;                           // +128
    double weightFactor;                        // +136
} QXBI_CORRECT_CALIB_OPTI_INPUT;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CORRECT_CALIB_INIT_INPUT) == 96, "QXBI_CORRECT_CALIB_INIT_INPUT layout");
static_assert(offsetof(QXBI_CORRECT_CALIB_INIT_INPUT, board) == 56, "QXBI_CORRECT_CALIB_INIT_INPUT layout");
static_assert(sizeof(QXBI_CORRECT_CALIB_OPTI_INPUT) == 144, "QXBI_CORRECT_CALIB_OPTI_INPUT layout");
static_assert(offsetof(QXBI_CORRECT_CALIB_OPTI_INPUT, distance) == 120, "QXBI_CORRECT_CALIB_OPTI_INPUT layout");
#endif

// size = {views, largest point count}; views < 6 or points < 5 0x10000019.
int32_t QXBI_Correct_Calib_init_BufferSize(const int32_t size[2], uint64_t* bytes);
// out[0] camera vector, out[1] view poses, out[2] pose of A, out[3] pose of B.
// A buffer not 8-byte aligned gives 0x10000006 (after the other checks).
int32_t QXBI_Correct_Calib_init_Process(const QXBI_CORRECT_CALIB_INIT_INPUT* in, void* out[4], void* buffer);
// size = {largest point count, views}; views < 5 or above INT32_MAX - 2, or
// points < 4 -26.
int32_t QXBI_Correct_Calib_opti_BufferSize(const int32_t size[2], uint64_t* bytes);
// out[0] pose of A, out[1] pose of B, out[2] view poses, out[3] camera vector.
// A result that is not finite, or whose free fx or fy is not positive, gives
// -26 and writes nothing.
int32_t QXBI_Correct_Calib_opti_Process(const QXBI_CORRECT_CALIB_OPTI_INPUT* in, void* out[4],
                                        const QXBI_MONO_CALIB_OPTI_CFG* cfg, void* buffer);

// Graph form: viewErr (or null) receives views + 2 values (views, A, B). As
// with the estimators above, a result that is not finite or without positive
// fx and fy gives 0x10000000 and leaves the outputs alone.
int32_t _QXBI_CameraCorrectParaEstimateFixPara_32f(
    const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints, int32_t views,
    const int32_t* boardIdsA, const float* imageA, int32_t countA, const int32_t* boardIdsB, const float* imageB,
    int32_t countB, const float Kfix[9], const uint32_t KfixFlags[9], const float distFix[5],
    const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses, float poseA[16], float poseB[16],
    float* viewErr, float* rms, void* buffer, float squareSize, float distance, float tolerance, float weightFactor);
int32_t _QXBI_CameraCorrectParaEstimate_32f(const int32_t* boardIds, const float* image, const int32_t* counts,
                                            int32_t maxPoints, int32_t views, const int32_t* boardIdsA,
                                            const float* imageA, int32_t countA, const int32_t* boardIdsB,
                                            const float* imageB, int32_t countB, float K[9], float dist[5],
                                            float* poses, float poseA[16], float poseB[16], float* viewErr, float* rms,
                                            void* buffer, float squareSize, float distance, float tolerance,
                                            float weightFactor);
int32_t _QXBI_CameraCorrectParaEstimate_BufferSize(int32_t views, int32_t maxPoints, uint64_t* bytes);
int32_t QXBI_CameraCorrectParaEstimate_BufferSize(int32_t views, int32_t maxPoints, uint64_t* bytes);
// Checked: as the second-version estimator, and countA / countB outside
// 4..maxPoints 0x10000019, then a buffer not 8-byte aligned 0x10000006.
int32_t QXBI_CameraCorrectParaEstimateFixPara_32f(
    const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints, int32_t views,
    const int32_t* boardIdsA, const float* imageA, int32_t countA, const int32_t* boardIdsB, const float* imageB,
    int32_t countB, const float Kfix[9], const uint32_t KfixFlags[9], const float distFix[5],
    const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses, float poseA[16], float poseB[16],
    float* viewErr, float* rms, void* buffer, float squareSize, float distance, float tolerance, float weightFactor);
int32_t QXBI_CameraCorrectParaEstimate_32f(const int32_t* boardIds, const float* image, const int32_t* counts,
                                           int32_t maxPoints, int32_t views, const int32_t* boardIdsA,
                                           const float* imageA, int32_t countA, const int32_t* boardIdsB,
                                           const float* imageB, int32_t countB, float K[9], float dist[5], float* poses,
                                           float poseA[16], float poseB[16], float* viewErr, float* rms, void* buffer,
                                           float squareSize, float distance, float tolerance, float weightFactor);

// Height of A's board points over B's plane (mean z in B's frame), with the
// poses of A and B estimated with the camera held. pivots: 8 u32.
int32_t _QXBI_CameraCorrect_BoardHeightErr(const float* imageA, const float* boardA, int32_t countA,
                                           const float* imageB, const float* boardB, int32_t countB, const float K[9],
                                           const float dist[5], float* height, float poseA[16], float poseB[16],
                                           void* buffer, uint32_t* pivots);

// Iterative form: the second-version estimator, then up to 10 corrections of
// fx by d / height while |height - d| > 1. Every output is written once, on
// success. `reserved` is not read.
int32_t _QXBI_CameraCorrectParaEstimateOri_32f(const int32_t* boardIds, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, const int32_t* boardIdsA,
                                               const float* imageA, int32_t countA, const int32_t* boardIdsB,
                                               const float* imageB, int32_t countB, float K[9], float dist[5],
                                               float* poses, float poseA[16], float poseB[16], void* reserved,
                                               float* rms, void* buffer, float squareSize, float distance);
int32_t _QXBI_CameraCorrectParaEstimateOri_BufferSize(int32_t views, int32_t maxPoints, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_MONO_H_
