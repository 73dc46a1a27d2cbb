// Circle-grid ordering: labels unordered circle centres with rows and
// columns. Each circle links to one neighbour per direction (sectors at 0 and
// at 45 degrees in two attempts), the links are cleaned by radius ratio,
// distance, mutuality and square closure, a traversal assigns grid
// coordinates, the largest consistent piece is cut to the expected pattern,
// and a fitted grid homography orients it: row 0 is the top-most long side,
// columns run left to right along it. Circle centres are integer-centre
// coordinates (pixel (i, j) has its centre at (i, j)).
//
// Everything works in the caller's buffer; no state.
#ifndef QX_QXBI_CIRCLESORT_H_
#define QX_QXBI_CIRCLESORT_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// A located circle (36 bytes).
typedef struct QXBI_CIRCLE_CANDIDATE {
    float x;              // +0: centre column
    float y;              // +4: centre row
    int32_t fit;          // +8: 1 edge-chain circle fit, 0 enclosing-circle fallback
    int32_t row;          // +12: row label (set in the ordering's copies)
    int32_t col;          // +16: column label
    int32_t index;        // +20: 1-based order of acceptance
    float radius;         // +24: radius estimate
    int32_t reserved[2];  // +28
} QXBI_CIRCLE_CANDIDATE;

// An ordered circle (24 bytes).
typedef struct QXBI_CIRCLE_GRID_POINT {
    int32_t fit;   // +0
    int32_t row;   // +4
    int32_t col;   // +8
    float radius;  // +12
    float x;       // +16
    float y;       // +20
} QXBI_CIRCLE_GRID_POINT;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CIRCLE_CANDIDATE) == 36, "QXBI_CIRCLE_CANDIDATE layout");
static_assert(offsetof(QXBI_CIRCLE_CANDIDATE, radius) == 24, "QXBI_CIRCLE_CANDIDATE layout");
static_assert(sizeof(QXBI_CIRCLE_GRID_POINT) == 24, "QXBI_CIRCLE_GRID_POINT layout");
static_assert(offsetof(QXBI_CIRCLE_GRID_POINT, x) == 16, "QXBI_CIRCLE_GRID_POINT layout");
#endif

// Work-buffer bytes for n candidates (n < 1 counts as 0).
void _QXBI_CircleboardSort_BufferSize(int32_t n, uint64_t* size);

// Orders the n candidates (read only) into `points` (room for n records):
// *count, *found {columns, rows} ({0, 0} when nothing is kept), *status 0.
// A buffer not on a 4-byte boundary (its f32 and i32 arrays) keeps nothing.
// The expected pattern {columns, rows} bounds the kept window.
void _QXBI_Circleboard_Sort(const QXBI_CIRCLE_CANDIDATE* candidates, int32_t n, QXBI_CIRCLE_GRID_POINT* points,
                            int32_t* count, int32_t found[2], int32_t* status, const int32_t pattern[2], void* buffer);

// Landscape turn of labelled candidates: when rows > columns, new column =
// old row, new row = old columns - 1 - old column, pattern swapped; then the
// candidates are sorted row-major (stable). A buffer not on a 4-byte boundary
// changes nothing.
void QXBI_CRS_long_width_short_height(QXBI_CIRCLE_CANDIDATE* candidates, int32_t pattern[2], int32_t n, void* buffer);
void QXBI_CRS_long_width_short_height_BufferSize(uint64_t* size, int32_t n);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CIRCLESORT_H_
