// Calibration-board location: the one entry that finds a board of one of
// eleven types in a region of an 8-bit image and returns its points with
// their board ids, the pattern size and the point count.
//
// Board types (cfg.boardType; the unchecked forms route 0 and types above 11
// like type 1):
//   1  plain checkerboard                 corner detector (qxbi_cbcorner.h)
//   2  checkerboard with a corner bar     corner detector, complete grid, bar mark
//   3  circle grid                        shrunk region, circle locator (qxbi_circleboard.h)
//   4  circle grid with a corner bar      as 3, then the bar mark
//   5  framed circle board                framed locator (qxbi_halcircle.h), pattern 7 x 7
//   6  coded checkerboard, mark per square
//   7  coded checkerboard, marks over square blocks
//   8  checkerboard with a dot mark
//   9  circle grid with a ring mark
//   10 checkerboard with a dark triangle mark
//   11 checkerboard with a light triangle mark
//
// Outputs: points are f32 (x, y) in whole-image coordinates (the region
// offset is added). Checkerboard types (1, 2, 6, 7, 8, 10, 11) use
// pixel-area coordinates (the centre of pixel (i, j) is (i + 0.5, j + 0.5));
// circle types (3, 4, 5, 9) integer-centre coordinates (pixel (i, j) has its
// centre at (i, j)). Ids are i32 (column, row), one per point in the same
// order. How each type anchors its ids:
//   1, 3   the detector's orientation rule: a non-square pattern has more
//          columns than rows, row 0 is the long edge highest in the image;
//   2, 4   the corner bar marks id (0, 0);
//   5      the mark beside the frame marks the circle (0, 0);
//   8, 9   the dot / ring constellation fixes the ids;
//   10, 11 the triangle's place fixes the ids;
//   6, 7   ids are absolute board positions read from the coded marks; the
//          physical size output then carries the square size of the code.
// The point and id arrays must hold what the route can return: 10000 for the
// checkerboard types, columns x rows for the circle grids, 49 for the framed
// board.
//
// Mask forms: the mask (own step) covers the same pixels as the image; only
// points at whose rounded position the mask is non-zero are kept.
//
// Scratch: one buffer from the size functions, sized for a region and a
// board (columns, rows) at least as large as the call's, serves every board
// type (and, for the _mt forms, for the same pool and thread count). Any
// alignment: the blocks are carved on 128-byte boundaries from the first
// such boundary in the buffer, and the size counts the up to 127 bytes it
// may lie past the buffer's start. No heap, no state: calls on separate
// scratch buffers may run at once.
//
// Least grid: without a mask, a checkerboard type (1, 2, 8, 10, 11, and 0 or
// above 11 in the unchecked forms) reports a board only when the detected
// grid spans at least 3 columns and 3 rows (either way round; min(3, side)
// along a configured side of 2) with at least as many corners as such a
// grid holds (9): corner detection in pure noise at the smallest search
// windows orders a few corners into a 2 x 2 square or a line of four or
// five. A mask names the pixels the caller vouches for and may keep as few
// as 4 corners. The coded boards are confirmed by their marks, the circle
// boards by their own locators.
#ifndef QX_QXBI_CALIBBOARD_H_
#define QX_QXBI_CALIBBOARD_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "qxb_threadpool.h"

#ifdef __cplusplus
extern "C" {
#endif

// Board-location settings (68 bytes, caller-filled). Checked ranges in
// brackets; unbracketed fields are the caller's responsibility. A zeroed
// record is refused (cols is checked first). Settings that work on photos of
// ordinary contrast, field by field in record order:
//   plain checkerboard (cols x rows inner corners):
//     {cols, rows, 1, 0, 0, 30, 3, 1, 1, 75, 0, 0, 1, 0, 1, 0, 0}
//     contrast 30, searchWin 3 with winMode 1 (a list of windows from 3 up),
//     prefilter 1 (3 x 3 median); the circle fields are not used.
//   circle grid, dark circles on a light board (cols x rows circles):
//     {cols, rows, 3, 0, 0, 30, 3, 1, 1, 75, 0, 0, 1, 0, 1, 0, 0}
//     circularity 75 (60 for strongly tilted views), shrink 1 (2 halves the
//     image first: faster on large images with large circles), polarity 1
//     (2 for light circles on a dark board).
// The stereo engine builds its own record from its parameters 769..777
// (qxb3d_binostereo.h: contrast 15, searchWin 7, circularity 50, lowEdge 20,
// highEdge 40, shrink 2, sortColour 1), which serves as well.
typedef struct QXBI_CALIBBOARD_CFG {
    int32_t cols;         // +0: inner corners / circles per row [2..50]
    int32_t rows;         // +4: rows [2..50]
    int32_t boardType;    // +8: route [1..11]
    int32_t framedMode;   // +12: mode of the framed circle board locator
    int32_t reserved0;    // +16: not read
    int32_t contrast;     // +20: corner detector contrast [1..255]
    int32_t searchWin;    // +24: fixed and smallest search window [3..100]
    int32_t winMode;      // +28: 1 window list, 2 fixed window [1..2]
    int32_t prefilter;    // +32: 1 median 3 x 3, 2 none [1..2]
    int32_t circularity;  // +36: minimum circularity in percent [20..100]
    int32_t lowEdge;      // +40: low edge threshold [0..255]
    int32_t highEdge;     // +44: high edge threshold [0..255]
    int32_t shrink;       // +48: circle-grid reduction factor (types 3, 4, 9: at least 1)
    int32_t reserved1;    // +52: not read
    int32_t polarity;     // +56: 2 = light circles on dark (grey levels inverted) [1..2]
    int32_t sortLenient;  // +60: grid ordering lenient flag
    int32_t sortColour;   // +64: grid ordering colour flag
} QXBI_CALIBBOARD_CFG;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CALIBBOARD_CFG) == 68, "QXBI_CALIBBOARD_CFG layout");
static_assert(offsetof(QXBI_CALIBBOARD_CFG, boardType) == 8, "QXBI_CALIBBOARD_CFG layout");
static_assert(offsetof(QXBI_CALIBBOARD_CFG, framedMode) == 12, "QXBI_CALIBBOARD_CFG layout");
static_assert(offsetof(QXBI_CALIBBOARD_CFG, contrast) == 20, "QXBI_CALIBBOARD_CFG layout");
static_assert(offsetof(QXBI_CALIBBOARD_CFG, circularity) == 36, "QXBI_CALIBBOARD_CFG layout");
static_assert(offsetof(QXBI_CALIBBOARD_CFG, shrink) == 48, "QXBI_CALIBBOARD_CFG layout");
static_assert(offsetof(QXBI_CALIBBOARD_CFG, polarity) == 56, "QXBI_CALIBBOARD_CFG layout");
static_assert(offsetof(QXBI_CALIBBOARD_CFG, sortColour) == 64, "QXBI_CALIBBOARD_CFG layout");
#endif

#define QXBI_CALIBBOARD_MAX_BOARDS 15

// 0, or QXB_STS_ERR_BAD_ARG (0x10000019) at the first field (in offset
// order) out of its range: cols [2..50], rows [2..50], boardType [1..11],
// contrast [1..255], searchWin [3..100], winMode [1..2], prefilter [1..2],
// circularity [20..100], lowEdge [0..255], highEdge [0..255], polarity
// [1..2]; the code is the same for every field, so test them in this order
// to find the one. Null QXB_STS_ERR_NULL_PTR (0x10000014). framedMode,
// shrink and the sort flags are not checked here (a shrink below 1 is
// refused by the circle routes with QXB_STS_ERR_BAD_ARG).
QXB_ALG_STATUS QXBI_CalibboardLoc_check_config(const QXBI_CALIBBOARD_CFG* cfg);

// One board. Unchecked status: 0 found; QXB_STS_ERR_FEW_CORNERS fewer than 4
// points (detector failed, or the mask kept fewer than 4) or, without a
// mask, a checkerboard without the least grid;
// QXB_STS_ERR_NO_BOARD type 2's grid incomplete or a mark not found;
// QXB_STS_ERR coded boards not decoded; QXB_STS_ERR_BAD_ARG a shrink factor
// below 1 for types 3, 4, 9. On failure *count is 0, *pattern {0, 0} and
// *physical untouched.
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                           int32_t maskStep, QXBI_POINT offset, QXBI_SIZE region,
                                                           QXBI_SIZE imageSize, float* points, int32_t* ids,
                                                           int32_t* count, QXBI_SIZE* pattern, float* physical,
                                                           const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                                           QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R_PhysicalSize_mt(const uint8_t* img, int32_t step, QXBI_POINT offset,
                                                          QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                                          int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                                          float* physical, const QXBI_CALIBBOARD_CFG* cfg,
                                                          void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                        int32_t maskStep, QXBI_POINT offset, QXBI_SIZE region,
                                                        QXBI_SIZE imageSize, float* points, int32_t* ids,
                                                        int32_t* count, QXBI_SIZE* pattern, float* physical,
                                                        const QXBI_CALIBBOARD_CFG* cfg, void* scratch);
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R_PhysicalSize(const uint8_t* img, int32_t step, QXBI_POINT offset,
                                                       QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                                       int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                                       float* physical, const QXBI_CALIBBOARD_CFG* cfg, void* scratch);
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                              QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                              int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                              const QXBI_CALIBBOARD_CFG* cfg, void* scratch, QXB_THREADPOOL_HANDLE pool,
                                              int32_t threads);
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                             QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                             QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                             QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                           QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                           int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                           const QXBI_CALIBBOARD_CFG* cfg, void* scratch);
QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                          QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                          QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch);

// Checked forms, in this order, with what each refusal points at:
//   0x10000014 QXB_STS_ERR_NULL_PTR: a null cfg, image, scratch, points, ids,
//     count, pattern (or mask);
//   0x1000001A QXB_STS_ERR_SIZE: an image side below 64 (C1R) or 1 (C1RM);
//   0x1000001B QXB_STS_ERR_STEP: the step (or mask step) below the width;
//   0x1000001A QXB_STS_ERR_SIZE: the region outside the image or a region
//     side below 64 (C1R) or 1 (C1RM);
//   0x10000019 QXB_STS_ERR_BAD_ARG: a field of cfg out of its range (see
//     QXBI_CalibboardLoc_check_config for the fields and their order), or
//     (_mt) a pool with threads below 1;
// then the unchecked status: 0x10000103 fewer than 4 points found,
// 0x10000102 a board of type 2 incomplete or its mark missing, 0x10000000 a
// coded board not decoded, 0x10000019 a shrink below 1 (types 3, 4, 9).
QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                             QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                             int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                             const QXBI_CALIBBOARD_CFG* cfg, void* scratch, QXB_THREADPOOL_HANDLE pool,
                                             int32_t threads);
QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                            QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                            QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                            QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                          QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                          int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                          const QXBI_CALIBBOARD_CFG* cfg, void* scratch);
QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                         QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                         QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch);

// Several boards of the checkerboard types: points and ids of all boards one
// after the other (10000 in all), a count and a pattern per board; *boards
// is read as the most boards wanted (at most 15) and written back as the
// number found. Types 10 and 11 keep only the boards whose mark is found;
// without a mask only the boards that hold the least grid are kept.
QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                 int32_t maskStep, QXBI_POINT offset, QXBI_SIZE region,
                                                 QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                                 QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                                 void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                                QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                                QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                                void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                              QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                              int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                              const QXBI_CALIBBOARD_CFG* cfg, void* scratch);
QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                             QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                             QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                             void* scratch);
// Checked, in this order: null cfg, image, scratch, (mask,) points, ids,
// counts, patterns or boards QXB_STS_ERR_NULL_PTR; image side below 64 (C1R)
// or 1 (C1RM) QXB_STS_ERR_SIZE; step (and mask step) QXB_STS_ERR_STEP; board
// count outside 1..15 QXB_STS_ERR_BAD_ARG; region QXB_STS_ERR_SIZE; the
// configuration check; board type (C1R: 1, 10, 11; C1RM: 1, 2, 10) and pool
// QXB_STS_ERR_BAD_ARG.
QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                                QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                                int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                                const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                                QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                               QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                               QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                               void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                             QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                             int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                             const QXBI_CALIBBOARD_CFG* cfg, void* scratch);
QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                            QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                            QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                            void* scratch);

// Scratch bytes for a region and a board {columns, rows} (columns in the low
// half); the _mt form for the pool the location calls will use.
void _QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE board, uint64_t* bytes);
void _QXBI_CalibboardLocBufferSize_8u_mt(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE region, QXBI_SIZE board,
                                         uint64_t* bytes);
// Checked: null QXB_STS_ERR_NULL_PTR; region side below 64 QXB_STS_ERR_SIZE;
// board side outside 2..50 QXB_STS_ERR_BAD_ARG; _mt: a pool with threads
// below 1 QXB_STS_ERR_BAD_ARG; a size above INT64_MAX (or a region side
// above 32767) QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE board, uint64_t* bytes);
QXB_ALG_STATUS QXBI_CalibboardLocBufferSize_8u_mt(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE region,
                                                  QXBI_SIZE board, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIBBOARD_H_
