// Stereo and RGB-D calibration services of the stereo engine: the scratch
// sizes that the engine's memory plan reserves for its score, calibration
// correction and RGB-D calibration process types.
//
// Declared here, where the calibration subsystem defines them. The stereo
// engine refers to them only for abilities 0x02, 0x08 and 0x10; until their
// definitions exist the engine refuses those abilities and never calls them.
#ifndef QXB3D_BINOSTEREO_CALIB_H
#define QXB3D_BINOSTEREO_CALIB_H

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scratch bytes of QXB3D_BINOSTEREO_SaddleScore for images up to maxSize.
// 0, or QXB_STS_ERR_NULL_PTR for a null output.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore_BufferSize(QXBI_SIZE maxSize, uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_SharpnessScore for images up to maxSize,
// `views` views and at most maxViewCount (the engine passes 40).
// 0, or QXB_STS_ERR_NULL_PTR for a null output.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxViewCount,
                                                          uint64_t* bytes);

// Scratch bytes of QXB3D_BINOSTEREO_RgbdCalibScore for images up to maxSize
// (the engine passes 40 as count). 0, or QXB_STS_ERR_NULL_PTR for a null output.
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

#ifdef __cplusplus
}
#endif

#endif
