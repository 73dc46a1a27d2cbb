// Checkerboard grid ordering: links loose corner points to at most four grid
// neighbours from local image evidence, prunes inconsistent links, labels
// the connected grids, gives each corner an id (column, row), crops to the
// expected board, turns the ids so that every image reads the board the
// same way, and returns points and ids sorted row by row.
//
// Id convention of the results: a pattern that is not square has more
// columns than rows; row 0 is the long edge whose mean image y is smallest
// (highest in the image; of all four edges for a square pattern); columns
// grow in the turning sense of the projected grid (left to right for an
// upright board); with the colour flag set, the colour of the squares
// settles the remaining half turn. Points keep the coordinates they came in
// (pixel-area coordinates from the corner search).
//
// Everything works in the caller's scratch; no state; calls on separate
// scratch may run at once.
#ifndef QX_QXBI_CBSORT_H_
#define QX_QXBI_CBSORT_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_boardcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ordering settings (five i32).
typedef struct QXBI_CB_SORT_CFG {
    int32_t radius;   // statistics window and template radius, 1..100
    int32_t cols;     // expected columns of inner corners
    int32_t rows;     // expected rows
    int32_t lenient;  // 0: strict neighbour and closure tests; other: lenient
    int32_t colour;   // 1: settle a half turn by the square colours
} QXBI_CB_SORT_CFG;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CB_SORT_CFG) == 20, "QXBI_CB_SORT_CFG layout");
#endif

// The most corners an ordering takes.
#define QXBI_CB_SORT_MAX_POINTS 10000

// Scratch bytes of the ordering of n corners (n above 10000 counts as 10000).
void _QXBI_CheckerboardCornerSortBufferSize_8u(int32_t n, uint64_t* bytes);

// Single board: the largest grid without conflicting ids (no corner on two
// ids, no id on two corners). Writes points and
// ids (at most n), *count, *pattern {cols, rows} and *status (0, or
// QXB_STS_ERR when no consistent grid exists, the radius lies outside
// 1..100, the expected columns or rows are below 1 or the scratch is not on
// an 8-byte boundary; count 0 then). n = 0 gives count 0, pattern {0, 0},
// status 0.
void _QXBI_CheckerboardCornerSort_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners,
                                         int32_t n, float* points, int32_t* ids, uint32_t* count, QXBI_SIZE* pattern,
                                         QXB_ALG_STATUS* status, QXBI_CB_SORT_CFG cfg, void* scratch);

// Several boards: grids of more than three members not all on one grid line;
// *boards in: the most wanted, out: the number returned. Points and ids of
// the boards one after another; per board a count, a pattern size and a
// status (QXB_STS_ERR for a grid with conflicting ids). A radius outside
// 1..100, expected columns or rows below 1 or a scratch not on an 8-byte
// boundary returns no board with status QXB_STS_ERR in the first slot.
void _QXBI_CheckerboardCornerSortMul_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners,
                                            int32_t n, int32_t* boards, float* points, int32_t* ids, int32_t* counts,
                                            QXBI_SIZE* patterns, QXB_ALG_STATUS* statuses, QXBI_CB_SORT_CFG cfg,
                                            void* scratch);

// Row sort: points and ids in place, by row, then by column (stable). A
// scratch off a 4-byte boundary sorts nothing (here and in the turn).
void QXBI_CB_corner_row_low_sort(float* points, int32_t* ids, int32_t n, void* scratch);
void QXBI_CB_corner_row_low_sort_BufferSize(uint64_t* bytes, int32_t n);

// Landscape turn: when rows > columns the pattern becomes {rows, columns}
// and id (c, r) becomes (r, columns - 1 - c); then the row sort.
void QXBI_CB_long_width_short_height(float* points, int32_t* ids, QXBI_SIZE* pattern, int32_t n, void* scratch);
void QXBI_CB_long_width_short_height_BufferSize(uint64_t* bytes, int32_t n);

// 1 when the rectangle lies inside the image (64-bit sums), else 0.
int32_t QXBI_CB_check_rect(QXBI_SIZE imageSize, QXBI_POINT pos, QXBI_SIZE rectSize);
// 1 with the window mean (integer sum / (w h) in f32); 0 for a window
// outside the image or an empty one.
int32_t QXBI_CB_neigb_img_mean(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos, QXBI_SIZE win,
                               float* mean);
// Distance between two points.
void QXBI_CB_two_point_dis(float* out, QXBI_POINT_32F p1, QXBI_POINT_32F p2);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CBSORT_H_
