// Checkerboard corner detection: the drivers that prefilter the image, run
// the corner candidate search (qxbi_cornersearch.h) over a list of search
// windows, order the candidates into grids (qxbi_cbsort.h), keep the best
// result and confirm it with one pass whose window follows from the grid
// spacing (its result replaces the kept one unless it holds fewer corners).
// One board, one board with an exclusion mask, and up to 15 boards.
//
// Results: image points as f32 (x, y) in pixel-area coordinates (the centre
// of pixel (i, j) is (i + 0.5, j + 0.5)), board ids as i32 (column, row) in
// the same order, sorted row by row. A corner whose sub-pixel refinement did
// not move it from the integer candidate position (i, j) comes back at its
// pixel's centre (i + 0.5, j + 0.5). Id convention: a non-square pattern has
// more columns than rows; row 0 is the long edge highest in the image;
// columns grow in the turning sense of the grid (left to right on an upright
// board); with ordering setting B = 1 the square colours settle the half
// turn, so a board and its half turn give each physical corner one id.
//
// Everything works in the caller's scratch, sized by the size functions for
// the same image size, pool and thread count. The pool (may be null) spreads
// the candidate search and its sub-pixel refinement; results are the same
// with and without it.
#ifndef QX_QXBI_CBCORNER_H_
#define QX_QXBI_CBCORNER_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "qxb_threadpool.h"

#ifdef __cplusplus
extern "C" {
#endif

// Detector settings (36 bytes). Checked ranges in brackets.
typedef struct QXBI_CHECKERBOARD_CORNER_CFG {
    int32_t cols;         // +0: inner corners per row expected [2..50]
    int32_t rows;         // +4: inner corner rows expected [2..50]
    int32_t contrast;     // +8: ring-test contrast [1..255]
    int32_t fixedWin;     // +12: the one window when winMode is not 1 [3..100]
    int32_t minWin;       // +16: last, smallest window of the list [3..100]
    int32_t winMode;      // +20: 1 window list, 2 fixed window [1..2]
    int32_t prefilter;    // +24: 1 median 3 x 3, 2 none [1..2]
    int32_t sortLenient;  // +28: ordering lenient flag (not checked)
    int32_t sortColour;   // +32: ordering colour flag (not checked)
} QXBI_CHECKERBOARD_CORNER_CFG;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CHECKERBOARD_CORNER_CFG) == 36, "QXBI_CHECKERBOARD_CORNER_CFG layout");
static_assert(offsetof(QXBI_CHECKERBOARD_CORNER_CFG, winMode) == 20, "QXBI_CHECKERBOARD_CORNER_CFG layout");
static_assert(offsetof(QXBI_CHECKERBOARD_CORNER_CFG, sortColour) == 32, "QXBI_CHECKERBOARD_CORNER_CFG layout");
#endif

#define QXBI_CHECKERBOARD_MAX_BOARDS 15

// 0, or QXB_STS_ERR_BAD_ARG at the first of fields 0..6 out of range (null:
// QXB_STS_ERR_NULL_PTR).
QXB_ALG_STATUS QXBI_CheckerboardCornerSym_check_cfg(const QXBI_CHECKERBOARD_CORNER_CFG* cfg);

// The search windows for an image of `size` (at most 25): from
// round(min(w, h) / 30) (3..100) down or up by factors of 1.5 to minWin; the
// single fixed window when winMode is not 1. Returns the count.
int32_t QXBI_CheckerboardCornerSym_window_list(QXBI_SIZE size, const QXBI_CHECKERBOARD_CORNER_CFG* cfg,
                                               int32_t list[25]);

// Half the smallest neighbour spacing (of at least 3 px) of a grid, rounded;
// 0 when no two neighbouring corners are 3 px or more apart (a cell the
// grid holds no corner for has no spacing). A pair with a point that
// is not finite has no spacing; a result beyond the int32 range saturates.
int32_t QXBI_CheckerboardCornerSym_grid_window(const float* points, const int32_t* ids, QXBI_SIZE pattern,
                                               int32_t count, void* gridScratch);

// Scratch sizes (unmasked; _M for the mask forms). 320,128 + (2 or 1) A(w h)
// + A(max(candidate search, grid ordering of 10000 points)).
void _QXBI_CheckerboardCornerSymBufferSize_8u(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                              uint64_t* bytes);
void _QXBI_CheckerboardCornerSymBufferSize_8u_M(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                                uint64_t* bytes);
// Checked sizes: null QXB_STS_ERR_NULL_PTR; a side below 64 or above 32767
// QXB_STS_ERR_IMG_SIZE; a pool with threads below 1 QXB_STS_ERR_BAD_ARG.
QXB_ALG_STATUS QXBI_CheckerboardCornerSymBufferSize_8u(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                                       uint64_t* bytes);
QXB_ALG_STATUS QXBI_CheckerboardCornerSymBufferSize_8u_M(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                                         uint64_t* bytes);

// One board. Writes up to 10000 points and ids, *count and *pattern
// ({0, 0} when nothing is found). The mask form skips pixels where `mask`
// is not 0 and stops its window loop once either dimension is complete.
void _QXBI_CheckerboardCornerSym_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points, int32_t* ids,
                                        int32_t* count, QXBI_SIZE* pattern, const QXBI_CHECKERBOARD_CORNER_CFG* cfg,
                                        void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);
void _QXBI_CheckerboardCornerSym_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                         QXBI_SIZE size, float* points, int32_t* ids, int32_t* count,
                                         QXBI_SIZE* pattern, const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                         QXB_THREADPOOL_HANDLE pool, int32_t threads);
// Checked: null points, ids, count, scratch, pattern or cfg
// QXB_STS_ERR_NULL_PTR; a side below 64 or above 32767 QXB_STS_ERR_IMG_SIZE;
// width above the step (or the mask step) QXB_STS_ERR_IMG_STEP; the
// configuration check; a pool with threads below 1 QXB_STS_ERR_BAD_ARG; the
// image (and mask) check; a scratch that is not 8-byte aligned (the
// corner search and the grid ordering carve typed arrays and 8-byte sort
// keys from it) QXB_STS_ERR_MEM_ADDR_ALIGN, nothing written; fewer than 4
// points QXB_STS_ERR_FEW_CORNERS.
QXB_ALG_STATUS QXBI_CheckerboardCornerSym_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points,
                                                 int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                                 const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                 QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS QXBI_CheckerboardCornerSym_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                  int32_t maskStep, QXBI_SIZE size, float* points, int32_t* ids,
                                                  int32_t* count, QXBI_SIZE* pattern,
                                                  const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                  QXB_THREADPOOL_HANDLE pool, int32_t threads);

// Up to min(*boards, 15) boards: points and ids of all boards one after the
// other (10000 in all), a count and a pattern per board, *boards the number
// found (0 when none).
void _QXBI_CheckerboardCornerSymMul_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points,
                                           int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                           const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                           QXB_THREADPOOL_HANDLE pool, int32_t threads);
void _QXBI_CheckerboardCornerSymMul_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                            QXBI_SIZE size, float* points, int32_t* ids, int32_t* counts,
                                            QXBI_SIZE* patterns, int32_t* boards,
                                            const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                            QXB_THREADPOOL_HANDLE pool, int32_t threads);
// Checked: null points, ids or counts, then null scratch, patterns, cfg or
// boards QXB_STS_ERR_NULL_PTR; sides QXB_STS_ERR_IMG_SIZE; step
// QXB_STS_ERR_IMG_STEP; a board count above 15 QXB_STS_ERR_BAD_ARG; the
// configuration, pool and image checks; a scratch that is not 8-byte
// aligned QXB_STS_ERR_MEM_ADDR_ALIGN, nothing written; no board
// QXB_STS_ERR_FEW_CORNERS.
QXB_ALG_STATUS QXBI_CheckerboardCornerSymMul_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* points,
                                                    int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                                    const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                    QXB_THREADPOOL_HANDLE pool, int32_t threads);
QXB_ALG_STATUS QXBI_CheckerboardCornerSymMul_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                     int32_t maskStep, QXBI_SIZE size, float* points, int32_t* ids,
                                                     int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                                     const QXBI_CHECKERBOARD_CORNER_CFG* cfg, void* scratch,
                                                     QXB_THREADPOOL_HANDLE pool, int32_t threads);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CBCORNER_H_
