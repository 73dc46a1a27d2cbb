// Calibration quality scores: internal forms of the saddle score (no checks),
// its window statistics and its scratch layout.
#ifndef QXBI_CALIB_SCORE_H
#define QXBI_CALIB_SCORE_H

#include <stdint.h>

#include "qxb_base.h"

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
    uint64_t bytes;           // total scratch bytes
} _QXB3D_BINOSTEREO_SaddleScore_BufferLayout;

void _QXB3D_BINOSTEREO_SaddleScore_Layout(QXBI_SIZE size, void* base, _QXB3D_BINOSTEREO_SaddleScore_BufferLayout* out);

// Unchecked size: bytes of the saddle score's scratch for a size x image.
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
// corner value, starting from `score`.
uint32_t _QXB3D_BINOSTEREO_SharpnessScore_Image(const uint8_t* src, int32_t step, QXBI_SIZE size, const float* xy,
                                                int32_t corners, int32_t firstCorners, int32_t cols, int32_t rows,
                                                uint32_t score);

// Sharpness value 0..100 (or above for a very abrupt step) of one corner
// sampled at radius r and stride s.
uint32_t _QXB3D_BINOSTEREO_SharpnessScore_Corner(const uint8_t* src, int32_t step, QXBI_SIZE size, int32_t x, int32_t y,
                                                 int32_t r, int32_t s);

// RGB-D score of paired corners: half[k] (half image, lifted with the depth
// map) against full[k] (full image), n pairs. Camera records {fx, fy, cx, cy},
// P 3 x 4 row-major, distortion {k1, k2, p1, p2}. Returns 0..100.
uint32_t _QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(const float* half, const float* full, int32_t n, const uint16_t* depth,
                                                int32_t depthStep, QXBI_SIZE depthSize, const float halfCam[4],
                                                const float p[12], const float fullCam[4], const float dist[4]);

#ifdef __cplusplus
}
#endif

#endif  // QXBI_CALIB_SCORE_H
