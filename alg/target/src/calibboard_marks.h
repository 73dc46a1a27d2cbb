// Orientation-mark detectors and the coded-mark decoder as the board
// location calls them. They are declared weak: a build without them links,
// and the board types that need them then report
// QXBI_CALIBBOARD_STS_UNSUPPORTED (the addresses below are null).
#ifndef QX_TARGET_CALIBBOARD_MARKS_H_
#define QX_TARGET_CALIBBOARD_MARKS_H_

#include <stdint.h>

#include "qxb_base.h"

#define QX_WEAK __attribute__((weak))

// Result record of the coded-mark decoder (404 bytes, ten mark slots).
struct QxDecodeResult {
    float centre[10][2];   // +0
    float dirA[10][2];     // +80
    float dirB[10][2];     // +160
    uint32_t valid[10];    // +240
    uint32_t count;        // +280
    uint8_t code[10][12];  // +284
};
static_assert(sizeof(QxDecodeResult) == 404, "decode result layout");

extern "C" {
// (image, step, size, points in, ids in, pattern in, count, points out, ids
// out, pattern out, scratch) -> 1 when the mark was found.
int32_t _QXB_CALIB_checkerboard_corner_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                            const int32_t* idsIn, QXBI_SIZE patIn, int32_t count, float* ptsOut,
                                            int32_t* idsOut, QXBI_SIZE* patOut, void* scratch) QX_WEAK;
int32_t _QXB_CALIB_checkerboard_corner_trg_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                const int32_t* idsIn, QXBI_SIZE patIn, int32_t count, float* ptsOut,
                                                int32_t* idsOut, QXBI_SIZE* patOut, void* scratch) QX_WEAK;
int32_t _QXB_CALIB_checkerboard_corner_utrg_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                 const int32_t* idsIn, QXBI_SIZE patIn, int32_t count, float* ptsOut,
                                                 int32_t* idsOut, QXBI_SIZE* patOut, void* scratch) QX_WEAK;
int32_t _QXB_CALIB_checkerboard_corner_dot_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                const int32_t* idsIn, QXBI_SIZE patIn, int32_t count, float* ptsOut,
                                                int32_t* idsOut, QXBI_SIZE* patOut, void* scratch) QX_WEAK;
int32_t _QXB_CALIB_circleboard_ring_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                         const int32_t* idsIn, QXBI_SIZE patIn, int32_t count, float* ptsOut,
                                         int32_t* idsOut, QXBI_SIZE* patOut, int32_t polarity, void* scratch) QX_WEAK;

void _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE img) QX_WEAK;
void _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(QXBI_SIZE img, uint64_t* size) QX_WEAK;
void _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE img) QX_WEAK;
void _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE img) QX_WEAK;
void _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE img) QX_WEAK;

// Decodes `marks` marks from four reference points each into `result`.
void _QXBI_DeCode_8u(int32_t marks, const float* corners, const uint8_t* img, int32_t step, QXBI_SIZE size,
                     QxDecodeResult* result, void* scratch) QX_WEAK;
void _QXBI_DeCodeBufferSize_8u(uint64_t* size) QX_WEAK;
}

#endif  // QX_TARGET_CALIBBOARD_MARKS_H_
