// Stereo and RGB-D calibration services of the stereo engine: the scratch
// sizes that the engine's memory plan reserves for its score, calibration
// correction and RGB-D calibration process types, and the workers to which
// those process types hand their records.
//
// Declared here, where the calibration subsystem defines them. The stereo
// engine refers to them only for abilities 0x02, 0x08 and 0x10; until their
// definitions exist the engine refuses those abilities and never calls them.
#ifndef QXB3D_BINOSTEREO_CALIB_H
#define QXB3D_BINOSTEREO_CALIB_H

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
// 0, or QXB_STS_ERR_NULL_PTR for a null output.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore_BufferSize(QXBI_SIZE maxSize, uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_SharpnessScore for images up to maxSize,
// `views` views and maxViewCount boards in all (the engine passes 40).
// 0, or QXB_STS_ERR_NULL_PTR for a null output.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxViewCount,
                                                          uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_RgbdCalibScore for full images up to
// maxSize and `count` boards per image (the engine passes 40). 0, or QXB_STS_ERR_NULL_PTR for a null output.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(QXBI_SIZE maxSize, uint32_t count, uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_CorrectCalib_Process for images up to
// maxSize, `views` views and at most maxDisparities disparities (the engine
// passes 288). 0, or QXB_STS_ERR_NULL_PTR for a null output.
QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxDisparities,
                                                        uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_RGBD_Calib for images up to maxSize,
// `views` views and at most maxViewCount (the engine passes 40).
// 0, or QXB_STS_ERR_NULL_PTR for a null output.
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
// and the pass flag (each score at least its threshold).
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore(const uint8_t* first, int32_t firstStep, const uint8_t* second,
                                            int32_t secondStep, QXBI_SIZE size, int32_t window, QXBI_SIZE origin,
                                            QXBI_SIZE regionSize, const uint32_t thresholds[4], uint32_t* score1,
                                            uint32_t* score2, uint32_t* score3, uint32_t* score4, uint32_t* pass,
                                            void* scratch);

// Stereo calibration correction against a flat target; writes the corrected
// 1032-byte stereo calibration record and the distance it measured.
QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_Process(
    const uint8_t* const left[40], const uint8_t* const right[40], const uint8_t* extra0, const uint8_t* extra1,
    const uint8_t* extra2, const uint8_t* extra3, int32_t step, QXBI_SIZE size, int32_t views,
    _QXB3D_BINOSTEREO_POLYGON polygon1, _QXB3D_BINOSTEREO_POLYGON polygon2, double distance, void* stereoOut,
    float* measured, const _QXB3D_BINOSTEREO_CORRECT_DEPTH_CFG* depthCfg, void* scratch);

// RGB-D calibration of a stereo pair and a colour camera. further: the six
// further descriptors of the type-8 input in the order of their offsets.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_Calib(const uint8_t* const left[40], const uint8_t* const right[40],
                                           const uint8_t* const colour[40], int32_t leftStep, int32_t rightStep,
                                           int32_t colourStep, QXBI_SIZE leftSize, QXBI_SIZE rightSize,
                                           QXBI_SIZE colourSize, uint32_t views, const int32_t* list1,
                                           const int32_t* list2, const ZVA_IMAGE* const further[6],
                                           const _QXB3D_BINOSTEREO_RGBD_CALIB_SETTINGS* settings, void* out0,
                                           void* out1032, void* out1288, void* out1352, void* scratch, float value);

// Rescales an RGB-D calibration result (parts at 0, 1032, 1352, 1288) from
// three source sizes to three target sizes.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_ParamTrans(QXBI_SIZE src0, QXBI_SIZE src1, QXBI_SIZE src2, QXBI_SIZE dst0,
                                                QXBI_SIZE dst1, QXBI_SIZE dst2, const void* in0, const void* in1032,
                                                const void* in1352, const void* in1288, void* out0, void* out1032,
                                                void* out1352, void* out1288);

// RGB-D stereo calibration. further: the four further descriptors of the
// type-10 input in the order of their offsets.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib(const uint8_t* const left[40], const uint8_t* const right[40],
                                                 int32_t leftStep, int32_t rightStep, QXBI_SIZE leftSize,
                                                 QXBI_SIZE rightSize, uint32_t views, const ZVA_IMAGE* const further[4],
                                                 const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_SETTINGS* settings,
                                                 void* stereoOut, void* scratch, float value);

// Sharpness score of board images: the boards of each image are located
// (boardsPerImage[i] of them, in the fixed window mode with windows[i], or
// with the configuration's own window settings when windows is null) and
// the grey-level transition around every corner is rated; *score is the
// worst corner's value, 100 when views < 1. Statuses: QXB_STS_ERR_NULL_PTR;
// QXB_STS_ERR_BAD_ARG for an entry of boardsPerImage below 1 or a sum above
// 40 (the boards the engine's scratch holds); the sharpness status when a
// location fails or finds another number of boards (*score is then not
// written). The caller's arrays are only read.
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
// QXB_STS_ERR_BAD_ARG for *boards outside 1..15; the RGB-D score status for
// a failed location or unequal corner counts. The caller's values are only
// read.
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
