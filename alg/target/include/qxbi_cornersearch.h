// Checkerboard corner candidate search: X-junctions of one search window
// found on an image pyramid by a four-point ring test and a symmetry test
// (a checkerboard corner looks the same after a half turn and inverted after
// a quarter turn), non-maximum suppression, sub-pixel refinement (second
// form of qxbi_cornersubpix.h) and a bounded list of the best, well-separated
// corners. Positions are pixel-area coordinates (pixel (i, j) has its centre
// at (i + 0.5, j + 0.5)).
//
// Works in the caller's scratch; nothing allocates; no global state, so
// concurrent calls with separate scratch are independent. With a thread pool
// the per-pixel work of the search (ring test, ring sums and scores,
// suppression tests, carrying marks to the next level) and the refinement
// are spread over the pool's workers; what depends on raster order is
// replayed on the calling thread, so the result is the serial one.
#ifndef QX_QXBI_CORNERSEARCH_H_
#define QX_QXBI_CORNERSEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "qxb_threadpool.h"

#ifdef __cplusplus
extern "C" {
#endif

// Search settings (16 bytes).
typedef struct QXBI_CHECKERBOARD_LOC_PARAM {
    int32_t contrast;   // +0: ring-test contrast T0 (1..255)
    int32_t win;        // +4: search window in pixels (3..100)
    int32_t refineWin;  // +8: half size of the refinement window (1..100)
    int32_t capacity;   // +12: list capacity (at most 10000 are kept)
} QXBI_CHECKERBOARD_LOC_PARAM;

#ifdef __cplusplus
static_assert(sizeof(QXBI_CHECKERBOARD_LOC_PARAM) == 16, "QXBI_CHECKERBOARD_LOC_PARAM layout");
static_assert(offsetof(QXBI_CHECKERBOARD_LOC_PARAM, capacity) == 12, "QXBI_CHECKERBOARD_LOC_PARAM layout");
#endif

// The most corners a search keeps.
#define QXBI_CHECKERBOARD_LOC_MAX 10000

// Scratch bytes for an image of `size` (A(x) = x rounded up to 128):
// 80128 + 2 A(w h) + A(max(Rf, 2 A(w h) + 2 A(4 w h) + 2560)) with
// Rf = 200192 + (4 + n) x 1934336, n the thread count when a pool is given
// (at least 1), else 1. Computed in 64 bits.
void _QXBI_CheckerboardLocSymBufferSize_8u_mt(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE size,
                                              uint64_t* bytes);

// Finds the corners of one search window in image `img` (step in elements),
// skipping pixels where the exclusion image `excl` (same size) is not 0.
// Writes up to min(capacity, 10000) corners to `pts` (f32 pairs) and their
// number to *count, which is 0 when nothing is found or an argument is out
// of range (window outside 3..100, refinement window outside 1..100, a side
// above 32767, a scratch not on a 4-byte boundary). `scratch` holds the size above for the same pool and thread
// count. With a pool whose worker count exceeds `threads`, or with threads
// below 1, everything runs on the calling thread (same result).
void _QXBI_CheckerboardLocSym_8u_C1R_mt(const uint8_t* img, int32_t step, const uint8_t* excl, int32_t exclStep,
                                        QXBI_SIZE size, float* pts, int32_t* count, QXBI_CHECKERBOARD_LOC_PARAM param,
                                        void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CORNERSEARCH_H_
