// Stereo and RGB-D calibration services of the stereo engine: the scratch
// sizes that the engine's memory plan reserves for its score, calibration
// correction and RGB-D calibration process types, and the workers to which
// those process types hand their records.
//
// Declared here, where the calibration subsystem defines them. The stereo
// engine refers to them only for abilities 0x02, 0x08 and 0x10.
#ifndef QX_QXB3D_BINOSTEREO_CALIB_H_
#define QX_QXB3D_BINOSTEREO_CALIB_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxb3d_binostereo_calibproc.h"
#include "zva_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Statuses of the sharpness and RGB-D calibration scores when a board
// location fails or finds another number of boards than asked (or, for the
// RGB-D score, the two images' corner counts differ).
#define QXB3D_BINOSTEREO_STS_SHARPNESS_NO_BOARD ((QXB_ALG_STATUS)0x32001001u)
#define QXB3D_BINOSTEREO_STS_RGBD_SCORE_NO_BOARD ((QXB_ALG_STATUS)0x32002001u)

// Scratch bytes of QXB3D_BINOSTEREO_SaddleScore for images up to maxSize.
// 0, QXB_STS_ERR_NULL_PTR for a null output, or QXB_STS_ERR_OVERFLOW when
// the scratch does not fit 64 bits.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore_BufferSize(QXBI_SIZE maxSize, uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_SharpnessScore for images up to maxSize,
// `views` views and maxViewCount boards in all (the engine passes 40).
// 0, QXB_STS_ERR_NULL_PTR for a null output, or QXB_STS_ERR_OVERFLOW when
// the scratch does not fit 64 bits (also for images too large for the board
// locator).
QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxViewCount,
                                                          uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_RgbdCalibScore for full images up to
// maxSize and `count` boards per image (the engine passes 40). 0,
// QXB_STS_ERR_NULL_PTR for a null output, or QXB_STS_ERR_OVERFLOW when the
// scratch does not fit 64 bits (also for images too large for the board
// locator, and for no boards: the pose estimation has no size then).
QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(QXBI_SIZE maxSize, uint32_t count, uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_CorrectCalib_Process for images up to
// maxSize, `views` views and at most maxDisparities disparities (the engine
// passes 288). 0, QXB_STS_ERR_NULL_PTR for a null output, or
// QXB_STS_ERR_OVERFLOW when the scratch does not fit 64 bits or a part of it
// cannot be sized (images too large or empty).
QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxDisparities,
                                                        uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_RGBD_Calib for images up to maxSize,
// `views` views and at most maxViewCount (the engine passes 40).
// 0, QXB_STS_ERR_NULL_PTR for a null output, or QXB_STS_ERR_OVERFLOW when
// the scratch does not fit 64 bits or a part of it cannot be sized (images
// too large or empty, no views).
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxViewCount,
                                                      uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Workers of the process types 4, 7 to 12 and 14. Every one gets the
 * engine's scratch (sized above at Create) as its scratch argument. The
 * board-location configuration is 17 int32 values (board columns, rows,
 * board type, 0, 18, then parameters 770, 769, 771, 772, 774, 775, 776, 2,
 * 0, parameter 777, 0, 1); the stereo configuration (92 bytes) follows them
 * with 8 zero bytes and {columns, rows, f32 square size, 1}; the estimation
 * configuration (88 bytes) with {columns, rows, f32 square size, 2, 1}.
 * ------------------------------------------------------------------------- */

// The polygon, depth-settings and settings records are those of
// qxb3d_binostereo_calibproc.h.

// Saddle scores of a board image pair over one region: four scores 0..100
// and the pass flag (each score at least its threshold). A scratch that is
// not 8-byte aligned: QXB_STS_ERR_MEM_ADDR_ALIGN (after the other checks).
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore(const uint8_t* first, int32_t firstStep, const uint8_t* second,
                                            int32_t secondStep, QXBI_SIZE size, int32_t window, QXBI_SIZE origin,
                                            QXBI_SIZE regionSize, const uint32_t thresholds[4], uint32_t* score1,
                                            uint32_t* score2, uint32_t* score3, uint32_t* score4, uint32_t* pass,
                                            void* scratch);

// The names under which the calibration reads the engine's settings records.
typedef _QXB3D_BINOSTEREO_CORRECT_DEPTH_CFG _QXB3D_BINOSTEREO_CORRECT_CALIB_CFG;
typedef _QXB3D_BINOSTEREO_RGBD_CALIB_SETTINGS _QXB3D_BINOSTEREO_RGBD_CALIB_CFG;
typedef _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_SETTINGS _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG;

/* ---------------------------------------------------------------------------
 * The stereo record of process types 7, 8, 9 and 10 (1032 bytes): left
 * camera QXBI_CAMERA_PARA +0, right camera +256, stereo result {R[9], T[3],
 * F[9], E[9], error} +512, 40 int32 used-pair flags +636, R1[9] +796,
 * R2[9] +832, P1[12] (3 x 4) +868, P2[12] +916, Q[16] +964, float largest
 * row difference of the rectification check +1028. All matrices row-major.
 * ------------------------------------------------------------------------- */

// Stereo calibration correction. Calibrates the pair from V board images per
// camera (left[], right[]; one step and size for all images), then measures
// the distance between two flat targets (pair 1 and pair 2: left and right
// images of the same size and step) through the depth pipeline, fits a plane
// into each target's outline (84-byte polygons in the captured left image)
// and recalibrates with both focal lengths held at P1[0][0] * D / measured,
// until the measured distance is within 2 of D, the focal length stops
// changing or seven passes ran. Writes the 1032-byte stereo record (only on
// success) and the last measured distance (only on success). cfg is read,
// never written. scratch: QXB3D_BINOSTEREO_CorrectCalib_BufferSize for
// (size, V, disparity count). The depth settings are taken as the engine's
// depth type takes them (disparity count rounded up to 16). 0 or:
// QXB_STS_ERR_NULL_PTR a null pointer; QXB_STS_ERR_BAD_ARG V outside 5..40,
// an outline count outside 2..10, a known distance that is not finite, or a
// semi-global matcher whose minimum disparity + count - 1 exceeds 256;
// QXB_STS_ERR_MEM_ADDR_ALIGN a scratch that is not 8-byte aligned (after the
// other checks; nothing printed, nothing written); QXB_STS_ERR corner
// collection failed, 4 views or fewer, differing pattern
// sizes, a failed plane fit, 99 band points or fewer, a distance below
// FLT_EPSILON, a known distance asking for a focal length below FLT_EPSILON
// or not finite; else the first failing stereo estimation's or depth pipeline's
// status.
QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_Process(
    const uint8_t* const left[40], const uint8_t* const right[40], const uint8_t* pair2Left, const uint8_t* pair2Right,
    const uint8_t* pair1Left, const uint8_t* pair1Right, double distance, int32_t step, QXBI_SIZE size, int32_t views,
    _QXB3D_BINOSTEREO_POLYGON outline1, _QXB3D_BINOSTEREO_POLYGON outline2, void* stereoOut, float* measured,
    const _QXB3D_BINOSTEREO_CORRECT_CALIB_CFG* cfg, void* scratch);

// The size function without the null check (0 is written for a size that
// cannot be formed).
void _QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxDisparities,
                                               uint64_t* bytes);

// RGB-D calibration of a stereo pair (left, right) and an RGB camera from V
// captures (5..40) of one or more boards each: boards[i] boards are sought in
// capture i (1..15 each, at most 40 in all), windows[i] (may be null; each
// at most 100) picks the board locator's fixed window (3 or more) or its
// window list. With the focal correction on (cfg->nParam1025 == 1) each
// camera's focal length is corrected so that the two boards of its extra
// images (left1/left2, right1/right2, rgb1/rgb2) lie `height` apart (within
// cfg->fParam1026). Prints its progress and both results to standard output
// (some lines GBK-encoded). Writes, only on success: the left-right stereo
// record (1032 bytes) to stereoOut, the RGB camera's QXBI_CAMERA_PARA (pose
// and point pointers null) to rgbCameraOut, the 4 x 4 rectified-left-to-RGB
// transform to poseOut and the RGB camera's rectified fx, fy, cx, cy to
// focalOut. The caller's arrays and configurations are only read. scratch:
// QXB3D_BINOSTEREO_RGBD_Calib_BufferSize for (the largest capture width and
// the largest capture height, V, 40).
// 0 or: QXB_STS_ERR_NULL_PTR a null pointer; QXB_STS_ERR_BAD_ARG V outside
// 1..40, a boards entry outside 1..15 or a sum above 40, (focal
// correction on) a height that is not finite, a tolerance that is not a
// number, or an extra image wider than the widest capture or taller than
// the tallest (the scratch serves images up to those sides), or board
// columns or rows outside 2..50 in the estimation or the stereo settings
// (the corner sets hold views of up to 50 x 50 points);
// QXB_STS_ERR_MEM_ADDR_ALIGN a scratch that is not 8-byte aligned
// (after the other checks; nothing printed); QXB_STS_ERR_VIEWS a
// camera with 4 views or fewer; 0x10330001, 0x10330002, 0x10330003 an extra
// image without corners, without a complete board, or another locator
// failure; 0xFFFFFFFF an extra board's pose that cannot be inverted; else the
// first failing estimation's, transfer's or stereo estimation's status.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_Calib(const uint8_t* const left[40], const uint8_t* const right[40],
                                           const uint8_t* const rgb[40], int32_t leftStep, int32_t rightStep,
                                           int32_t rgbStep, float height, QXBI_SIZE leftSize, QXBI_SIZE rightSize,
                                           QXBI_SIZE rgbSize, int32_t views, const int32_t* boards,
                                           const int32_t* windows, const ZVA_IMAGE* left1, const ZVA_IMAGE* left2,
                                           const ZVA_IMAGE* right1, const ZVA_IMAGE* right2, const ZVA_IMAGE* rgb1,
                                           const ZVA_IMAGE* rgb2, const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG* cfg,
                                           void* stereoOut, void* rgbCameraOut, void* poseOut, void* focalOut,
                                           void* scratch);

// Scratch bytes of QXB3D_BINOSTEREO_RGBD_Calib for images up to maxSize, V
// captures and T boards in all (also enough for the RGB-D stereo calibration
// of V captures). The unchecked form writes 0 for a size that cannot be formed.
void _QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t boards, uint64_t* bytes);

// Rescales an RGB-D calibration result (its parts: the stereo record, the RGB
// camera, the four rectified RGB values, the 4 x 4 transform; no alignment
// needed, as for every record here) from the source
// widths of size0..size2 to width3..width5: focal lengths, principal points,
// P1, P2, Q and the four values scale by s = width3 / width0. Writes into the
// output parts only the camera matrices and distortions of the three cameras,
// R, T, F, E, R1, R2, P1, P2 (with [2][2] = 1), Q (with [0][0] = [1][1] = 1
// and [3][2] unscaled), the transform and the four values; every other output
// byte is left as it was. The input is only read (it may be the output).
// QXB_STS_ERR_NULL_PTR a null part, a zero source width or height, or
// width4 / width1 or width5 / width2 not exactly s; QXB_STS_ERR when a
// finite value that is scaled would leave the float range; nothing is
// written then. Q's [3][2] is scaled and divided back, or kept as it came
// where its scaled value leaves the normal float range.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_ParamTrans(QXBI_SIZE size0, QXBI_SIZE size1, QXBI_SIZE size2, int32_t width3,
                                                int32_t width4, int32_t width5, const void* inStereo,
                                                const void* inRgbCamera, const void* inFocal, const void* inPose,
                                                void* outStereo, void* outRgbCamera, void* outFocal, void* outPose);

// RGB-D stereo calibration of a stereo pair from V captures (5..40) of one
// board each, with the focal correction of the RGB-D calibration from the
// four extra images when cfg->nParam1025 == 1. Prints nothing itself. Writes
// the 1032-byte stereo record only on success; the caller's configurations
// are only read. scratch: QXB3D_BINOSTEREO_RGBD_Calib_BufferSize for (the
// largest image, V, 40) or QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize.
// 0 or: QXB_STS_ERR_NULL_PTR a null pointer; QXB_STS_ERR_BAD_ARG V outside
// 5..40, (focal correction on) a height that is not finite, a tolerance
// that is not a number, or an extra image wider than the wider capture
// size or taller than the taller, or board columns or rows outside 2..50 in the
// estimation or the stereo settings; QXB_STS_ERR_MEM_ADDR_ALIGN a scratch
// that is not 8-byte aligned (after the other checks); QXB_STS_ERR failed corner
// extraction, a
// right camera with 4 views
// or fewer, a failed extra image or focal correction, a failed stereo
// estimation; the single-camera estimation's status (focal correction off).
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib(const uint8_t* const left[40], const uint8_t* const right[40],
                                                 int32_t leftStep, int32_t rightStep, QXBI_SIZE leftSize,
                                                 QXBI_SIZE rightSize, float height, int32_t views,
                                                 const ZVA_IMAGE* left1, const ZVA_IMAGE* left2,
                                                 const ZVA_IMAGE* right1, const ZVA_IMAGE* right2,
                                                 const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG* cfg, void* stereoOut,
                                                 void* scratch);

// Scratch bytes of QXB3D_BINOSTEREO_RGBD_StereoCalib for images up to
// maxSize and V captures. 0, or QXB_STS_ERR_NULL_PTR for a null output; the
// unchecked form writes 0 for a size that cannot be formed.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(QXBI_SIZE maxSize, int32_t views, uint64_t* bytes);
void _QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(QXBI_SIZE maxSize, int32_t views, uint64_t* bytes);

// Sharpness score of board images: the boards of each image are located
// (boardsPerImage[i] of them, in the fixed window mode with windows[i], or
// with the configuration's own window settings when windows is null) and
// the grey-level transition around every corner is rated; *score is the
// worst corner's value, 100 when views < 1. Statuses: QXB_STS_ERR_NULL_PTR;
// QXB_STS_ERR_BAD_ARG for an entry of boardsPerImage below 1 or a sum above
// 40 (the boards the engine's scratch holds); QXB_STS_ERR_MEM_ADDR_ALIGN
// for a scratch that is not 8-byte aligned (views >= 1; after the other
// checks); the sharpness status when a location fails or finds another
// number of boards (*score is then not written). The caller's arrays are
// only read.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore(const uint8_t* const planes[40], int32_t step, QXBI_SIZE size,
                                               int32_t views, const _QXB3D_BINOSTEREO_BOARD_CFG* boardCfg,
                                               const int32_t* boardsPerImage, const uint32_t* windows, uint32_t* score,
                                               void* scratch);

// RGB-D calibration score (0..100): the boards are located in the full image
// and in the half image (with *window, halved for the half image; 0 selects
// the window list), corner k of the half image is lifted into 3-D with the
// depth map (unsigned 16-bit, 0 none) and the half camera {fx, fy, cx, cy},
// projected through the 3 x 4 matrix `projection` (row-major), distorted
// with {k1, k2, p1, p2} and the full camera {fx, fy, cx, cy}, and compared
// with corner k of the full image. Statuses: QXB_STS_ERR_NULL_PTR;
// QXB_STS_ERR_BAD_ARG for *boards outside 1..15; QXB_STS_ERR_IMG_SIZE for a
// half image wider or taller than the full one; QXB_STS_ERR_MEM_ADDR_ALIGN
// for a scratch that is not 8-byte aligned (*score not written); the RGB-D
// score status for a failed location or unequal corner counts. The caller's
// values are only read.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalibScore(const uint8_t* full, int32_t fullStep, QXBI_SIZE fullSize,
                                               const uint8_t* half, int32_t halfStep, QXBI_SIZE halfSize,
                                               const uint16_t* depth, int32_t depthStep, QXBI_SIZE depthSize,
                                               const _QXB3D_BINOSTEREO_BOARD_CFG* boardCfg, const int32_t* boards,
                                               const int32_t* window, const float* halfCamera, const float* projection,
                                               const float* fullCamera, const float* distortion, uint32_t* score,
                                               void* scratch);

#ifdef __cplusplus
}
#endif

#endif
