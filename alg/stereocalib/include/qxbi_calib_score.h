// Calibration quality scores: internal forms of the saddle score (no checks),
// its window statistics and its scratch layout.
#ifndef QX_QXBI_CALIB_SCORE_H_
#define QX_QXBI_CALIB_SCORE_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_calibboard.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scratch of the saddle score for a W x H image: four per-window f32 arrays,
// a W x H mask, the 8-connected labelling model and the labelling/histogram
// work block. Offsets are from the scratch base; null base only sizes.
typedef struct _QXB3D_BINOSTEREO_SaddleScore_BufferLayout {
    float* corr;
    float* contrast;
    float* blobCount;
    float* blobSize;
    uint8_t* mask;
    uint8_t* model;
    uint8_t* work;
    uint64_t windowCapacity;  // entries of every per-window array
    uint64_t bytes;           // total scratch bytes; 0 when they do not fit 64 bits
} _QXB3D_BINOSTEREO_SaddleScore_BufferLayout;

void _QXB3D_BINOSTEREO_SaddleScore_Layout(QXBI_SIZE size, void* base, _QXB3D_BINOSTEREO_SaddleScore_BufferLayout* out);

// Unchecked size: bytes of the saddle score's scratch for a size x image
// (0 when they do not fit 64 bits).
void _QXB3D_BINOSTEREO_SaddleScore_BufferSize(QXBI_SIZE size, uint64_t* bytes);

// Window statistics of one image over a region (checked by the caller):
// stats = {W1 mean correlation score, W2 mean contrast, W3 deviation of the
// contrast, W4 mean blob size, W5 mean blob count, W6 deviation of the blob count}.
void _QXB3D_BINOSTEREO_SaddleScore_ImageStats(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_SIZE origin,
                                              QXBI_SIZE region, int32_t window, float stats[6], void* scratch);

// The saddle score without the argument checks.
void _QXB3D_BINOSTEREO_SaddleScore(const uint8_t* first, int32_t firstStep, const uint8_t* second, int32_t secondStep,
                                   QXBI_SIZE size, int32_t window, QXBI_SIZE origin, QXBI_SIZE region,
                                   const uint32_t thresholds[4], uint32_t* score1, uint32_t* score2, uint32_t* score3,
                                   uint32_t* score4, uint32_t* pass, void* scratch);

// Score arithmetic from the two images' statistics (W of the first image, V
// of the second): scores[4] and the pass flag.
void _QXB3D_BINOSTEREO_SaddleScore_FromStats(const float w[6], const float v[6], const uint32_t thresholds[4],
                                             uint32_t scores[4], uint32_t* pass);

// Number of window positions along one direction of a region of `length`
// pixels with window n (n <= length, n >= 4).
int32_t _QXB3D_BINOSTEREO_SaddleScore_Positions(int32_t length, int32_t window);

// Sharpness of one image's located boards: xy holds `corners` points (x, y
// pairs) of all its boards, the first board's `firstCorners` points and its
// pattern size {cols, rows} give the sampling radius. Returns the smallest
// corner value, starting from `score`. Positions are truncated to pixels,
// saturating at the int range's ends (a NaN counts as 0).
uint32_t _QXB3D_BINOSTEREO_SharpnessScore_Image(const uint8_t* src, int32_t step, QXBI_SIZE size, const float* xy,
                                                int32_t corners, int32_t firstCorners, int32_t cols, int32_t rows,
                                                uint32_t score);

// Sharpness value 0..100 (or above for a very abrupt step) of one corner
// sampled at radius r and stride s (up to 49 pixels of the window that lie in
// the image; a stride below 1 takes none).
uint32_t _QXB3D_BINOSTEREO_SharpnessScore_Corner(const uint8_t* src, int32_t step, QXBI_SIZE size, int32_t x, int32_t y,
                                                 int32_t r, int32_t s);

// Scratch of the sharpness score for images of `size`, V images and T
// boards in all: points and ids of one image's boards (room for T boards of
// up to 50 x 50 corners, and never less than the 10000 points the board
// locator may return for one image), per-board counts and pattern sizes (T,
// at least the locator's 15), V reserved words, then the board locator's
// scratch for boards up to 50 x 50. Null base only sizes.
typedef struct _QXB3D_BINOSTEREO_SharpnessScore_BufferLayout {
    float* points;
    int32_t* ids;
    int32_t* counts;
    QXBI_SIZE* patterns;
    uint32_t* reserved;
    void* locate;
    uint64_t bytes;  // 0 when the scratch does not fit 64 bits (or the locator cannot size the image)
} _QXB3D_BINOSTEREO_SharpnessScore_BufferLayout;

void _QXB3D_BINOSTEREO_SharpnessScore_Layout(QXBI_SIZE size, uint32_t views, uint32_t boards, void* base,
                                             _QXB3D_BINOSTEREO_SharpnessScore_BufferLayout* out);

// Unchecked size: bytes of the sharpness score's scratch (0 when they do
// not fit 64 bits or the locator cannot size the image).
void _QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE size, uint32_t views, uint32_t boards, uint64_t* bytes);

// Scratch of the RGB-D calibration score for a full image of `size` and B
// boards per image: points and ids of the full and of the half image (room
// for B boards of up to 50 x 50 corners, never less than the locator's 10000
// points), then a work block of the larger of the board locator's scratch
// (full image, boards up to 50 x 50) and the extrinsic estimation's scratch
// for B x 2500 points. Null base only sizes.
typedef struct _QXB3D_BINOSTEREO_RgbdCalibScore_BufferLayout {
    float* fullPoints;
    int32_t* fullIds;
    float* halfPoints;
    int32_t* halfIds;
    void* work;
    uint64_t bytes;  // 0 when the scratch does not fit 64 bits (or a part cannot be sized)
} _QXB3D_BINOSTEREO_RgbdCalibScore_BufferLayout;

void _QXB3D_BINOSTEREO_RgbdCalibScore_Layout(QXBI_SIZE size, uint32_t boards, void* base,
                                             _QXB3D_BINOSTEREO_RgbdCalibScore_BufferLayout* out);

// Unchecked size: bytes of the RGB-D calibration score's scratch (0 when
// they do not fit 64 bits or a part cannot be sized).
void _QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(QXBI_SIZE size, uint32_t boards, uint64_t* bytes);

// Locates `boards` boards (at most 15) in one image with a copy of cfg: a
// window above 0 selects the fixed window mode with that window, 0 the
// window list. Writes the points, ids and the total corner count. 0, or
// 0x32002001 when the locator fails or finds another number of boards.
QXB_ALG_STATUS _QXB3D_BINOSTEREO_RgbdCalibScore_LocateBoards(const uint8_t* img, int32_t step, QXBI_SIZE size,
                                                             const QXBI_CALIBBOARD_CFG* cfg, int32_t boards,
                                                             int32_t window, float* points, int32_t* ids,
                                                             int32_t* corners, void* scratch);

// RGB-D score of paired corners: half[k] (half image, lifted with the depth
// map) against full[k] (full image), n pairs. Camera records {fx, fy, cx, cy},
// P 3 x 4 row-major, distortion {k1, k2, p1, p2}. Returns 0..100.
uint32_t _QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(const float* half, const float* full, int32_t n, const uint16_t* depth,
                                                int32_t depthStep, QXBI_SIZE depthSize, const float halfCam[4],
                                                const float p[12], const float fullCam[4], const float dist[4]);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_SCORE_H_
