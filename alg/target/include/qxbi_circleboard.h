// Circle-grid board location: the dark circles of a circle-grid board are
// segmented in a shrunk copy of the region of interest (local-mean
// threshold, 8-connected regions filtered by area and circularity), each is
// measured in the full-resolution region (least-squares circle fit of the
// longest sub-pixel edge chain, or the enclosing circle of an Otsu patch) and
// the centres are ordered into the grid (qxbi_circlesort.h).
//
// Circle centres are integer-centre coordinates of the full-resolution
// region (the centre of pixel (i, j) is (i, j)), unlike the pixel-area
// coordinates of the checkerboard routes.
//
// No global state; everything lives in the caller's buffer.
#ifndef QX_QXBI_CIRCLEBOARD_H_
#define QX_QXBI_CIRCLEBOARD_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_circlesort.h"

#ifdef __cplusplus
extern "C" {
#endif

// Locator settings (12 bytes).
typedef struct QXBI_CIRCLEBOARD_PARAM {
    float minCircularity;  // +0: regions below it are dropped (0.2..1.0)
    uint32_t lowEdge;      // +4: low edge threshold (0..255, at most high)
    uint32_t highEdge;     // +8: high edge threshold (0..255); equal to low: automatic thresholds
} QXBI_CIRCLEBOARD_PARAM;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CIRCLEBOARD_PARAM) == 12, "QXBI_CIRCLEBOARD_PARAM layout");
#endif

// The most candidates a location orders.
#define QXBI_CIRCLEBOARD_MAX_CANDIDATES 2500

// Local-mean threshold: dst = 0 where src x A < ((S x 56) >> 6) - 8 A for the
// window sum S and area A around the pixel (a pixel more than 8 levels below
// 7/8 of the local mean), else 255. src and dst have row step = width and may
// be the same; integral receives w x h u32. Window ranges are clamped to the
// image and the sums are 64-bit (identical wherever the window fits).
void QXBI_Common_adaptive_threshold(const uint8_t* src, uint32_t* integral, uint8_t* dst, QXBI_SIZE size,
                                    int32_t window);

// Work-buffer bytes for the region size and the expected pattern {cols, rows}
// (packed: columns in the low half). Candidate records: max(2 cols rows, 2500).
void _QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE pattern, uint64_t* size);
// Checked: null QXB_STS_ERR_NULL_PTR; a region side below 1 QXB_STS_ERR_SIZE;
// a pattern side below 1 QXB_STS_ERR_BAD_ARG; overflow QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE pattern, uint64_t* size);

// Locates and orders the circles. `shrunk` is the region reduced by `factor`
// (step shrunkStep); `roi` the full-resolution region (step roiStep). Writes
// the ordered circles, *count and pattern {columns, rows}; returns 1 when 4
// to 2500 candidates were handed to the ordering, else 0 with *count 0 (also
// for a buffer not on an 8-byte boundary: its region tables hold pointers).
int32_t _QXBI_CircleboardLoc_8u_C1R(const uint8_t* shrunk, int32_t shrunkStep, QXBI_SIZE shrunkSize, int32_t factor,
                                    const uint8_t* roi, int32_t roiStep, QXBI_SIZE roiSize,
                                    QXBI_CIRCLE_GRID_POINT* points, int32_t* count, int32_t pattern[2],
                                    const QXBI_CIRCLEBOARD_PARAM* param, QXBI_SIZE expected, void* buffer);
// Checked, in this order: null param, roi, buffer or points, then null count,
// pattern or shrunk QXB_STS_ERR_NULL_PTR; region below 64 QXB_STS_ERR_SIZE;
// roiStep below the width QXB_STS_ERR_STEP; shrunk below 64 or larger than
// the region QXB_STS_ERR_SIZE; factor below 1 QXB_STS_ERR_BAD_ARG; shrunk
// width above its step QXB_STS_ERR_STEP; circularity outside [0.2, 1],
// thresholds above 255 or low above high, then an expected pattern with a
// side below 1 QXB_STS_ERR_BAD_ARG; a region and pattern whose layout does not
// fit 64 bits (the size function refuses them) QXB_STS_ERR_OVERFLOW; a buffer
// not on an 8-byte boundary QXB_STS_ERR_MEM_ADDR_ALIGN; a failed location
// QXB_STS_ERR_FEW_CORNERS.
QXB_ALG_STATUS QXBI_CircleboardLoc_8u_C1R(const uint8_t* shrunk, int32_t shrunkStep, QXBI_SIZE shrunkSize,
                                          int32_t factor, const uint8_t* roi, int32_t roiStep, QXBI_SIZE roiSize,
                                          QXBI_CIRCLE_GRID_POINT* points, int32_t* count, int32_t pattern[2],
                                          const QXBI_CIRCLEBOARD_PARAM* param, QXBI_SIZE expected, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CIRCLEBOARD_H_
