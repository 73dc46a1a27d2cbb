// Single-camera calibration from board images: corner collection over a set
// of images (one board location per image, the views of the most frequent
// pattern size kept), the estimation driver that turns a corner set into a
// complete QXBI_CAMERA_PARA (first-version estimator on views thinned to 400
// points, or the second version on the graph optimiser; view statistics; the
// per-view poses and camera-frame board points on request), the calibration
// entry points that chain both, their scratch sizes, and the reduction of a
// stereo pair's corner sets to the images both cameras saw.
//
// Conventions: board ids are i32 (column, row) pairs; board coordinates are
// (column x square size, row x square size, 0). Image points are f32 (x, y)
// pairs in the locator's own pixel convention. Views are packed one after
// another in the point arrays, in increasing image order. A corner set for
// n images is laid out for 2500 points per image.
//
// Work buffers: every `buffer` here must be at least 8-byte aligned (the
// second-version estimator runs the graph optimiser in it, which refuses a
// misaligned block; the calibration then fails with 0x10000000 only after
// the corners were found); the library carves it into 128-byte blocks, so a
// 128-aligned buffer (aligned_alloc(128, bytes)) is the natural choice.
//
// Corner collection prints one line per image to standard output; nothing
// else prints. Nothing allocates or keeps state: calls on separate buffers
// may run concurrently (the printed lines may then interleave).
#ifndef QX_QXBI_CALIB_CORNER_H_
#define QX_QXBI_CALIB_CORNER_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calibboard.h"

#ifdef __cplusplus
extern "C" {
#endif

// The most points one view may hold (a 50 x 50 pattern).
#define QXBI_CALIB_MAX_VIEW_POINTS 2500
// The most images a calibration takes.
#define QXBI_CALIB_MAX_IMAGES 40

// Corner set (56 bytes; every array caller-allocated).
typedef struct QXBI_CALIB_CORNERS {
    int32_t* boardIds;    // +0: (column, row) per corner, views packed
    float* imagePoints;   // +8: (x, y) per corner, same order
    int32_t* counts;      // +16: points per view
    int32_t* patterns;    // +24: (cols, rows) per view, as the locator reported it
    int32_t* imageIndex;  // +32: position of the view's image in the caller's image list
    uint32_t* used;       // +40: per input image: 1 when it contributed a view, else 0
    int32_t views;        // +48: number of views
    int32_t reserved;     // +52: not used
} QXBI_CALIB_CORNERS;

// Estimation settings (20 bytes).
typedef struct QXBI_CALIB_ESTIMATE_CFG {
    int32_t cols;        // +0: board columns 2..50 (upper bound of every view's pattern columns)
    int32_t rows;        // +4: board rows 2..50
    float squareSize;    // +8: at least 1.1920929e-7
    uint32_t distCount;  // +12: radial coefficients of the first version: 0, 1 (k1) or 2 (k1, k2)
    int32_t method;      // +16: 1 first version on views thinned to 400 points, 2 second version
} QXBI_CALIB_ESTIMATE_CFG;

// Configuration of the calibration entry points (88 bytes): board location
// at +0, estimation at +68. The entry points take it as `const uint32_t*`.
typedef struct QXBI_SINGLE_CALIB_CFG {
    QXBI_CALIBBOARD_CFG board;         // +0 (68 bytes)
    QXBI_CALIB_ESTIMATE_CFG estimate;  // +68 (20 bytes)
} QXBI_SINGLE_CALIB_CFG;

// Output of the stereo corner reduction (76 bytes, packed to 4): nine
// caller-filled destinations and the common view count.
#pragma pack(push, 4)
typedef struct QXBI_STEREO_CORNER_OUTPUT {
    float* leftPoints;       // +0
    int32_t* leftIds;        // +8
    int32_t* leftCounts;     // +16
    int32_t* leftPatterns;   // +24
    float* rightPoints;      // +32
    int32_t* rightIds;       // +40
    int32_t* rightCounts;    // +48
    int32_t* rightPatterns;  // +56
    uint32_t* used;          // +64: one flag per input image
    int32_t views;           // +72: common view count
} QXBI_STEREO_CORNER_OUTPUT;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(QXBI_CALIB_CORNERS) == 56, "QXBI_CALIB_CORNERS layout");
static_assert(offsetof(QXBI_CALIB_CORNERS, imagePoints) == 8, "QXBI_CALIB_CORNERS layout");
static_assert(offsetof(QXBI_CALIB_CORNERS, counts) == 16, "QXBI_CALIB_CORNERS layout");
static_assert(offsetof(QXBI_CALIB_CORNERS, patterns) == 24, "QXBI_CALIB_CORNERS layout");
static_assert(offsetof(QXBI_CALIB_CORNERS, imageIndex) == 32, "QXBI_CALIB_CORNERS layout");
static_assert(offsetof(QXBI_CALIB_CORNERS, used) == 40, "QXBI_CALIB_CORNERS layout");
static_assert(offsetof(QXBI_CALIB_CORNERS, views) == 48, "QXBI_CALIB_CORNERS layout");
static_assert(sizeof(QXBI_CALIB_ESTIMATE_CFG) == 20, "QXBI_CALIB_ESTIMATE_CFG layout");
static_assert(offsetof(QXBI_CALIB_ESTIMATE_CFG, squareSize) == 8, "QXBI_CALIB_ESTIMATE_CFG layout");
static_assert(offsetof(QXBI_CALIB_ESTIMATE_CFG, distCount) == 12, "QXBI_CALIB_ESTIMATE_CFG layout");
static_assert(offsetof(QXBI_CALIB_ESTIMATE_CFG, method) == 16, "QXBI_CALIB_ESTIMATE_CFG layout");
static_assert(sizeof(QXBI_SINGLE_CALIB_CFG) == 88, "QXBI_SINGLE_CALIB_CFG layout");
static_assert(offsetof(QXBI_SINGLE_CALIB_CFG, estimate) == 68, "QXBI_SINGLE_CALIB_CFG layout");
static_assert(sizeof(QXBI_STEREO_CORNER_OUTPUT) == 76, "QXBI_STEREO_CORNER_OUTPUT layout");
static_assert(offsetof(QXBI_STEREO_CORNER_OUTPUT, rightPoints) == 32, "QXBI_STEREO_CORNER_OUTPUT layout");
static_assert(offsetof(QXBI_STEREO_CORNER_OUTPUT, used) == 64, "QXBI_STEREO_CORNER_OUTPUT layout");
static_assert(offsetof(QXBI_STEREO_CORNER_OUTPUT, views) == 72, "QXBI_STEREO_CORNER_OUTPUT layout");
#endif

/* ---------------------------------------------------------------------------
 * Settings checks
 * ------------------------------------------------------------------------- */

// 0x10000019 when the square size is below 1.1920929e-7, rows or columns are
// outside 2..50, the coefficient count is above 2 or the method is not 1 or
// 2; null 0x10000014; else 0.
QXB_ALG_STATUS QXBI_CalibEstimate_check_config(const QXBI_CALIB_ESTIMATE_CFG* cfg);
// The board-location check on the first 68 bytes, then the estimation check
// on the 20 bytes at +68; null 0x10000014.
QXB_ALG_STATUS QXBI_SingleCalib_check_config(const uint32_t* config);

/* ---------------------------------------------------------------------------
 * Corner collection
 * ------------------------------------------------------------------------- */

// Locates the board in each of count images (whole image, checked locator),
// prints "img_index %d: %d,\t height:%d\t width:%d\t errorcode:0x%x.\n" per
// image and appends each found view to `out` (the set's arrays hold 2500
// points per image and count entries per view or image). Except for board
// types 6 and 7, only the views of the most frequent pattern size are kept
// (ties: fewer rows, then fewer columns), compacted in place; the used flags
// of all count images are rebuilt. A view of more than 2500 points is not
// kept. Returns 1 when at least 5 views remain, else 0 (out->views is
// written either way).
int32_t _QXBI_SingleCamra_Corner(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                 QXBI_CALIB_CORNERS* out, const QXBI_CALIBBOARD_CFG* cfg, void* buffer);
// Checked: any null image pointer (each of the count), null record, null
// record array (image points, board ids, pattern sizes, counts, used flags,
// image indices), null configuration or buffer 0x10000014; the board-location
// configuration check; a buffer that is not 8-byte aligned
// QXB_STS_ERR_MEM_ADDR_ALIGN (nothing written or printed); then 0 when the
// collection gives 1, else 0x10000101.
QXB_ALG_STATUS QXBI_SingleCamra_Corner(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                       QXBI_CALIB_CORNERS* out, const QXBI_CALIBBOARD_CFG* cfg, void* buffer);

// Scratch of the corner collection for one image size (a board up to
// 50 x 50): writes and returns the bytes (UINT64_MAX when a side is below 1
// or the size does not fit).
uint64_t _QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// Checked: width or height below 64 0x10000019; null 0x10000014; else 0.
QXB_ALG_STATUS QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Estimation driver
 * ------------------------------------------------------------------------- */

// Estimates the camera from a corner set of `images` input images: K at +0,
// distortion at +36 (method 1: k1, k2; method 2: all five), RMS at +56, the
// used flags of all images at +60, coverage at +220, orientation spread at
// +224, the poses through +232 and the camera-frame points through +240 when
// those pointers are not null (+248 the number of points written, 0 when
// +240 is null). Returns 0; 0x10000000 with fewer than 5 views, when the
// first version fails, or when the camera of the first version is not at the
// image's scale (an estimated fx or fy below 1/100 or above 1000 times the
// larger image side, an estimated principal point more than one image width
// or height outside the image; the views then did not constrain it); the
// second version's status otherwise. Nothing of out is written on failure.
// Expects a corner set and settings that pass the checked form's checks.
QXB_ALG_STATUS _QXBI_EstimateSinglePara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                           QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg, void* buffer);
// As above with fixed values (Kfix in the layout of K, KfixFlags 1 = hold);
// the distortion starts from zero.
QXB_ALG_STATUS _QXBI_EstimateSingleParaFixPara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                                  const float Kfix[9], const uint32_t KfixFlags[9],
                                                  QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg,
                                                  void* buffer);
// Checked forms, in this order: null corners, out, settings or buffer, null
// image points or board ids, null pattern sizes, counts or used flags (fixed
// form: null Kfix or KfixFlags) 0x10000014; width or height below 64
// 0x10000008; view count above images or below 5 0x10000019; per view:
// pattern rows or columns outside 2..50, above the settings' rows or
// columns, a point count above rows x columns or below 4 0x10000019; the
// settings check; then the unchecked result.
QXB_ALG_STATUS QXBI_EstimateSinglePara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                          QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg, void* buffer);
QXB_ALG_STATUS QXBI_EstimateSingleParaFixPara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                                 const float Kfix[9], const uint32_t KfixFlags[9],
                                                 QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg,
                                                 void* buffer);

// Scratch of the estimation driver for an image size and a number of images
// (views of up to 2500 points): writes and returns the bytes (UINT64_MAX for
// a side or images below 1).
uint64_t _QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE size, int32_t images, uint64_t* bytes);
// Checked: width or height below 64 0x10000008; images outside 5..40
// 0x10000019; a size negative as a signed 64-bit count 0x10000015; null
// 0x10000014; else 0.
QXB_ALG_STATUS QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE size, int32_t images, uint64_t* bytes);

// View statistics over `views` views (board points (X, Y) and image points
// packed, counts[v] points each, at most 2500; poses 16 floats per view):
// writes out->spread (+224), out->coverage (+220) and, when out->cameraPoints
// is not null, the camera-frame board points and out->cameraPointCount
// (else 0). The scratch comes from the size function below.
void _QXBI_EstimateSinglePara_ViewStats(const float* board, const float* image, const int32_t* counts, int32_t views,
                                        const float* poses, QXBI_SIZE size, QXBI_CAMERA_PARA* out, void* buffer);
uint64_t _QXBI_EstimateSinglePara_ViewStatsBufferSize(QXBI_SIZE size, int32_t views, uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Calibration from images
 * ------------------------------------------------------------------------- */

// Collects the corners of count images with the board settings of `config`
// (a QXBI_SINGLE_CALIB_CFG as 22 u32; working board settings beside
// QXBI_CALIBBOARD_CFG) and estimates the camera with its estimation
// settings. `buffer`: QXBI_SingleCameraCalibBufferSize_8u bytes, at least
// 8-byte aligned. 0; 0x10000101 when corner collection fails (fewer than 5
// images with a board); 0x10000000 when the checked estimation returns
// anything but 0, and for a buffer that is not 8-byte aligned (refused
// before any image is read). examples/calibrate.cpp
// shows a complete call.
QXB_ALG_STATUS _QXBI_SingleCameraCalib_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                          QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer);
QXB_ALG_STATUS _QXBI_SingleCameraCalibFixPara_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size,
                                                 int32_t count, const float Kfix[9], const uint32_t KfixFlags[9],
                                                 QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer);
// Checked, in this order: null images, out, config or buffer 0x10000014;
// width or height below 64, or a step below the width, 0x10000008; count
// outside 5..40 0x10000019; (fixed form: null Kfix or KfixFlags 0x10000014;)
// the configuration check; every image's data check; then the unchecked
// result (the fixed form turns any non-zero result into 0x10000000).
QXB_ALG_STATUS QXBI_SingleCameraCalib_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                         QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer);
QXB_ALG_STATUS QXBI_SingleCameraCalibFixPara_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size,
                                                int32_t count, const float Kfix[9], const uint32_t KfixFlags[9],
                                                QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer);

// Scratch of the calibration entry points: a corner set for count images of
// 2500 points each and the larger of the collection's and the estimation's
// scratch. Writes and returns the bytes (UINT64_MAX for bad arguments).
uint64_t _QXBI_SingleCameraCalibBufferSize_8u(int32_t count, QXBI_SIZE size, uint64_t* bytes);
// Checked: count outside 5..40 0x10000019; width or height below 64
// 0x10000008; null 0x10000014; negative as a signed 64-bit count 0x10000015.
QXB_ALG_STATUS QXBI_SingleCameraCalibBufferSize_8u(int32_t count, QXBI_SIZE size, uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Stereo corner reduction
 * ------------------------------------------------------------------------- */

// Keeps in both sets only the views whose image index both have (both sets
// ascending by image index), in order; sets both view counts to the common
// count, rebuilds both used-flag arrays for `images` images and copies the
// kept views and the used flags to the output's destinations. A view whose
// image index lies outside 0..images-1, or whose point count is negative
// (it holds no point and moves no offset), is dropped. With images below 1
// or an empty set the common count is 0.
void QXBI_stereo_camera_corner_simplify(QXBI_CALIB_CORNERS* left, QXBI_CALIB_CORNERS* right, int32_t images,
                                        QXBI_STEREO_CORNER_OUTPUT* out);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_CORNER_H_
