// Framed circle board: a grid of dark circles inside a dark, nearly square
// frame with one dark mark thicker than the circles. The frame is found as a
// hollow, nearly square region; the circles inside it are measured to
// sub-pixel precision (sub-pixel edges, or the enclosing circle of the dark
// pixels of an Otsu patch); the circle nearest the mark starts the labelling
// and the lines to its two nearest neighbours give the row and column
// directions. Centres are integer-centre coordinates (pixel (i, j) has its
// centre at (i, j)).
//
// No global state; everything lives in the caller's buffer.
#ifndef QX_QXBI_HALCIRCLE_H_
#define QX_QXBI_HALCIRCLE_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_circleboard.h"
#include "qxbi_circlesort.h"

#ifdef __cplusplus
extern "C" {
#endif

// The most circles a framed board may have (the record block's capacity).
#define QXBI_HALCIRCLE_MAX_CIRCLES 625

// Work-buffer bytes for an image of `size` (also returned).
uint64_t _QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// Checked: null QXB_STS_ERR_NULL_PTR; a side below 1 QXB_STS_ERR_SIZE;
// overflow QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);

// Locates the board of pattern {cols, rows} circles (mode 0 or 1, no
// effect). Returns 1 with *count = cols x rows records in label order, or 0
// (outputs untouched) when the region count lies outside n..1250, no frame
// qualifies, the circle count differs from n, a circle yields no record, the
// mark search fails or the mark lies within a circle's box, the labels do
// not fit the board (two discs with one label), the pattern has more than
// 625 circles, or the buffer is not on an 8-byte boundary (its region tables
// hold pointers).
int32_t _QXBI_HalCircleboardLoc_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_SIZE pattern,
                                       uint32_t mode, QXBI_CIRCLE_GRID_POINT* points, int32_t* count,
                                       const QXBI_CIRCLEBOARD_PARAM* param, void* buffer);
// Checked, in this order: null param, image, buffer, points or count
// QXB_STS_ERR_NULL_PTR; a side below 64 QXB_STS_ERR_SIZE; a pattern of 3 or
// fewer columns or rows, or above 625 circles QXB_STS_ERR_BAD_ARG; width
// above step QXB_STS_ERR_STEP; circularity outside [0.2, 1], thresholds above
// 255, low above high or mode above 1 QXB_STS_ERR_BAD_ARG; a buffer not on an
// 8-byte boundary QXB_STS_ERR_MEM_ADDR_ALIGN; a failed location
// QXB_STS_ERR_FEW_CORNERS.
QXB_ALG_STATUS QXBI_HalCircleboardLoc_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_SIZE pattern,
                                             uint32_t mode, QXBI_CIRCLE_GRID_POINT* points, int32_t* count,
                                             const QXBI_CIRCLEBOARD_PARAM* param, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_HALCIRCLE_H_
