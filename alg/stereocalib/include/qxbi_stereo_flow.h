// Stereo camera calibration from the board corners of a left and a right
// camera (or from their board images) to one complete stereo camera record
// QXBI_STEREO_CAMERA_PARA: both cameras' intrinsics and distortion, the
// stereo result (R, T, F, E, error), the used views, the rectification block
// and the row check's maximum.
//
// - Flow 1 pairs the views of both cameras by image index, calibrates each
//   camera on the common views, then the pair (modes 1-4: first-version
//   stereo calibration; mode 5: graph-based second version), and rectifies
//   through the geometry library (K1', K2' written).
// - Flow 2 calibrates each camera on all of its own views, links the views of
//   both cameras by geometry (the corner transfer's id form), calibrates the
//   pair with the graph-based third version and rectifies with the own
//   construction (K1', K2' stay 0).
// Both then run the row check and the 3-D check on the views common to both
// cameras and print their progress and results to standard output. The
// result record is written, all 1104 bytes, only after the stereo
// calibration succeeded: a failing flow leaves it as it was. The caller's
// corner sets are only read.
//
// All memory comes from the caller's work buffer, 8-byte aligned (it holds
// doubles and pointers; nothing allocates); calls on distinct buffers may run
// concurrently, their printed lines interleave.
#ifndef QX_QXBI_STEREO_FLOW_H_
#define QX_QXBI_STEREO_FLOW_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calibboard.h"
#include "qxbi_stereo_calib.h"
#include "qxbi_stereo_rectify.h"

#ifdef __cplusplus
extern "C" {
#endif

// Settings of the flows (24 bytes).
typedef struct QXBI_STEREO_ESTIMATE_CFG {
    QXBI_SIZE imageSize;  // +0: image size (flow 1 hands it to the rectification)
    int32_t cols;         // +8: pattern columns, 2..50
    int32_t rows;         // +12: pattern rows, 2..50
    float square;         // +16: square size, at least FLT_EPSILON
    int32_t mode;         // +20: 1..5 (flow 1: 5 graph-based, 1-4 first version; flow 2 does not read it)
} QXBI_STEREO_ESTIMATE_CFG;

// Settings of the image-based forms (92 bytes).
typedef struct QXBI_STEREO_CALIB_CFG {
    QXBI_CALIBBOARD_CFG board;          // +0: board location
    QXBI_STEREO_ESTIMATE_CFG estimate;  // +68
} QXBI_STEREO_CALIB_CFG;

#ifdef __cplusplus
static_assert(sizeof(QXBI_STEREO_ESTIMATE_CFG) == 24, "QXBI_STEREO_ESTIMATE_CFG layout");
static_assert(offsetof(QXBI_STEREO_ESTIMATE_CFG, cols) == 8, "QXBI_STEREO_ESTIMATE_CFG layout");
static_assert(offsetof(QXBI_STEREO_ESTIMATE_CFG, square) == 16, "QXBI_STEREO_ESTIMATE_CFG layout");
static_assert(offsetof(QXBI_STEREO_ESTIMATE_CFG, mode) == 20, "QXBI_STEREO_ESTIMATE_CFG layout");
static_assert(sizeof(QXBI_STEREO_CALIB_CFG) == 92, "QXBI_STEREO_CALIB_CFG layout");
static_assert(offsetof(QXBI_STEREO_CALIB_CFG, estimate) == 68, "QXBI_STEREO_CALIB_CFG layout");
#endif

/* ---------------------------------------------------------------------------
 * Work buffer of the flows
 * ------------------------------------------------------------------------- */

// Bytes of the flows' work buffer for `images` images (flow 1: the image
// count; flow 2: the larger of the two view counts), every view sized for
// 2500 points and a 50 x 50 pattern. Covers the camera estimations, the
// stereo calibrations, the checks and the corner transfer.
void _QXBI_EstimateStereoPara_BufferSize(uint32_t images, uint64_t* size);

// Checked size: images outside 5..40 QXB_STS_ERR_BAD_ARG; null size
// QXB_STS_ERR_NULL_PTR; a size negative as a signed 64-bit count
// QXB_STS_ERR_OVERFLOW; else 0.
QXB_ALG_STATUS QXBI_EstimateStereoPara_BufferSize(int32_t images, uint64_t* size);

/* ---------------------------------------------------------------------------
 * Flow 1: views paired by image index
 * ------------------------------------------------------------------------- */

// left / right: corner sets over the same `images` images (views in
// increasing image index). out: the full 1104-byte record. cfg: image size,
// pattern, square size, mode. buffer: _QXBI_EstimateStereoPara_BufferSize
// for `images`. fix: given values and fix flags of both cameras.
// Returns 0; QXB_STS_ERR when fewer than 5 images have views of both
// cameras or the calibrated pair cannot be rectified (no baseline); else the
// first non-zero status of a camera estimation or of the stereo
// calibration. On success the camera blocks' and the record's
// used-pair flags mark the images used by both cameras.
QXB_ALG_STATUS _QXBI_StereoCameraParaEstimateFixPara_32f(const QXBI_CALIB_CORNERS* left,
                                                         const QXBI_CALIB_CORNERS* right, int32_t images,
                                                         QXBI_STEREO_CAMERA_PARA* out,
                                                         const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                         QXBI_STEREO_FIX_PARA fix);

// Flow 1 with an all-zero fixed-parameter record.
QXB_ALG_STATUS _QXBI_StereoCameraParaEstimate_32f(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                  int32_t images, QXBI_STEREO_CAMERA_PARA* out,
                                                  const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer);

// Checked flow 1. Null set, output, settings or buffer, or a null array of
// either set (points, ids, counts, pattern sizes, image indices, flags):
// QXB_STS_ERR_NULL_PTR. images outside 5..40, a set's view count above
// images or below 5, a view's pattern columns or rows outside 2..50 or above
// the settings', a view's point count above its pattern's columns x rows or
// below 4, a square size below FLT_EPSILON, a mode outside 1..5, or the
// settings' columns or rows outside 2..50: QXB_STS_ERR_BAD_ARG. A buffer
// not 8-byte aligned: QXB_STS_ERR_MEM_ADDR_ALIGN. Then flow 1.
QXB_ALG_STATUS QXBI_StereoCameraParaEstimateFixPara_32f(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                        int32_t images, QXBI_STEREO_CAMERA_PARA* out,
                                                        const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                        QXBI_STEREO_FIX_PARA fix);
QXB_ALG_STATUS QXBI_StereoCameraParaEstimate_32f(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                 int32_t images, QXBI_STEREO_CAMERA_PARA* out,
                                                 const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer);

/* ---------------------------------------------------------------------------
 * Flow 2: each camera on its own views, views linked by geometry
 * ------------------------------------------------------------------------- */

// left / right: each camera's own views (counts may differ; views seen by
// one camera only are allowed). buffer: _QXBI_EstimateStereoPara_BufferSize
// for the larger view count. The camera blocks' pose pointers (+232) and
// camera-frame point pointers (+240) refer into the buffer afterwards; their
// used flags mark each camera's views common to both (by its own view
// index); the record's used-pair flags are 0.
// Returns 0; a camera estimation's status; QXB_STS_ERR when the view linking
// fails or links fewer than 5 views seen by both cameras (as flow 1
// requires), or the stereo calibration fails. The record is written only on
// success.
QXB_ALG_STATUS _QXBI_StereoCameraParaEstimateFixPara_32f_v2(const QXBI_CALIB_CORNERS* left,
                                                            const QXBI_CALIB_CORNERS* right,
                                                            QXBI_STEREO_CAMERA_PARA* out,
                                                            const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                            QXBI_STEREO_FIX_PARA fix);
QXB_ALG_STATUS _QXBI_StereoCameraParaEstimate_32f_v2(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                     QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_ESTIMATE_CFG* cfg,
                                                     void* buffer);

// Checked flow 2. Null set, output, settings or buffer, or a null array of
// either set: QXB_STS_ERR_NULL_PTR. A set with no view or more than 40, a
// view with no point or more than the settings' columns x rows, or settings
// columns or rows outside 2..50 (the buffer holds 40 views of at most 50 x 50
// points per camera): QXB_STS_ERR_BAD_ARG. A buffer not 8-byte aligned:
// QXB_STS_ERR_MEM_ADDR_ALIGN. Then flow 2.
QXB_ALG_STATUS QXBI_StereoCameraParaEstimateFixPara_32f_v2(const QXBI_CALIB_CORNERS* left,
                                                           const QXBI_CALIB_CORNERS* right,
                                                           QXBI_STEREO_CAMERA_PARA* out,
                                                           const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                           QXBI_STEREO_FIX_PARA fix);
QXB_ALG_STATUS QXBI_StereoCameraParaEstimate_32f_v2(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                    QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_ESTIMATE_CFG* cfg,
                                                    void* buffer);

/* ---------------------------------------------------------------------------
 * Image-based forms: corner collection, then flow 1
 * ------------------------------------------------------------------------- */

// Bytes of the image-based forms' buffer for n images of `size` (for two
// sizes: the larger by pixel count). The corner collection's part covers
// `size` and the same size turned by a quarter (height x width), so either
// of two cameras mounted at right angles may be passed.
void _QXBI_StereoCameraCalibBufferSize_8u(uint32_t n, QXBI_SIZE size, uint64_t* bytes);

// Checked size: n outside 5..40 QXB_STS_ERR_BAD_ARG; width or height below
// 64 QXB_STS_ERR_IMG_SIZE; null bytes QXB_STS_ERR_NULL_PTR; a size negative
// as a signed 64-bit count QXB_STS_ERR_OVERFLOW; else 0.
QXB_ALG_STATUS QXBI_StereoCameraCalibBufferSize_8u(int32_t n, QXBI_SIZE size, uint64_t* bytes);

// Collects the corners of the n left and n right images (8-bit, row step in
// bytes) with the board configuration at cfg+0, then runs the checked flow 1
// with the estimation settings at cfg+68. Unless the board type is 6..11,
// every view of both cameras must have the pattern size of the first left
// view. Returns 0; QXB_STS_ERR_VIEWS when a camera keeps fewer than 5 views;
// QXB_STS_ERR for disagreeing pattern sizes or any failure of the flow, and
// for a buffer that is not 8-byte aligned or a camera whose image shape needs
// more corner-collection scratch than the buffer sized for the larger image
// by pixel count holds (both refused before any image is read).
QXB_ALG_STATUS _QXBI_StereoCameraCalibFixPara_8u(const uint8_t* const* left, const uint8_t* const* right,
                                                 uint32_t leftStep, uint32_t rightStep, QXBI_SIZE leftSize,
                                                 QXBI_SIZE rightSize, uint32_t n, QXBI_STEREO_FIX_PARA fix,
                                                 QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_CALIB_CFG* cfg,
                                                 void* buffer);

// Checked form. Null image array, output, settings or buffer
// QXB_STS_ERR_NULL_PTR; a size below 64 in width or height, or a step below
// the width, QXB_STS_ERR_IMG_SIZE; n outside 5..40 QXB_STS_ERR_BAD_ARG; the
// board configuration's check status; square size, mode, rows or columns of
// the estimation settings out of range QXB_STS_ERR_BAD_ARG; the status of
// QXBI_CheckData_8u_C1R for any image. Then the unchecked form: 0 gives 0,
// anything else QXB_STS_ERR.
QXB_ALG_STATUS QXBI_StereoCameraCalibFixPara_8u(const uint8_t* const* left, const uint8_t* const* right,
                                                uint32_t leftStep, uint32_t rightStep, QXBI_SIZE leftSize,
                                                QXBI_SIZE rightSize, uint32_t n, QXBI_STEREO_FIX_PARA fix,
                                                QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_CALIB_CFG* cfg,
                                                void* buffer);

// One step and size for both cameras, no fixed values; pattern agreement is
// required unless the board type is 6..9.
QXB_ALG_STATUS _QXBI_StereoCameraCalib_8u(const uint8_t* const* left, const uint8_t* const* right, uint32_t step,
                                          QXBI_SIZE size, uint32_t n, QXBI_STEREO_CAMERA_PARA* out,
                                          const QXBI_STEREO_CALIB_CFG* cfg, void* buffer);

// QXBI_StereoCameraCalibFixPara_8u with this step and size for both cameras
// and an all-zero fixed-parameter record; every non-zero status, argument
// errors included, becomes QXB_STS_ERR.
QXB_ALG_STATUS QXBI_StereoCameraCalib_8u(const uint8_t* const* left, const uint8_t* const* right, uint32_t step,
                                         QXBI_SIZE size, uint32_t n, QXBI_STEREO_CAMERA_PARA* out,
                                         const QXBI_STEREO_CALIB_CFG* cfg, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_STEREO_FLOW_H_
