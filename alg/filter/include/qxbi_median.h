// Median filters and region statistics of 8-, 16-, 32- and 64-bit images.
//
// All functions are unchecked kernels: they validate nothing, report nothing
// and keep no state, so calls on different images (and different scratch
// buffers) may run on any number of threads at once. Images pass as a pointer
// to the first element of the region, a row step counted in elements and the
// region size. Nothing here allocates from the heap.
//
// Masks are a QXBI_SIZE {mw, mh} of at least 1 x 1, even sides allowed. The
// anchor is ax = (mw - 1) >> 1, ay = (mh - 1) >> 1; the window of pixel (x, y)
// covers columns x - ax .. x + mw - 1 - ax and rows y - ay .. y + mh - 1 - ay.
//
// Median of n values (s1 <= ... <= sn): the middle value for odd n; for even n
// the two middle values a <= b are combined per element type:
//   8u  (a + b + 1) >> 1          16u (a + b) >> 1
//   16s (a + b) / 2 toward zero   32u (a + b) >> 1 without overflow
//   32s (a + b) / 2 toward zero without overflow
//   32f (a + b) * 0.5f            64f (a + b) * 0.5
// The constant-time histogram filters round every even count down instead:
// (a + b) >> 1.
//
// Sources and destinations of the filters must not overlap.
#ifndef QX_QXBI_MEDIAN_H_
#define QX_QXBI_MEDIAN_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Region maximum. Writes the largest element of the width x height region.
// An empty region (width or height below 1) yields the lowest value of the
// type (0, -32768, INT32_MIN, -FLT_MAX, -DBL_MAX). NaN elements of the float
// forms never become the result.
void _QXBI_Max_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, uint8_t* max);
void _QXBI_Max_16s_C1R(const int16_t* src, int32_t step, QXBI_SIZE roi, int16_t* max);
void _QXBI_Max_16u_C1R(const uint16_t* src, int32_t step, QXBI_SIZE roi, uint16_t* max);
void _QXBI_Max_32s_C1R(const int32_t* src, int32_t step, QXBI_SIZE roi, int32_t* max);
void _QXBI_Max_32u_C1R(const uint32_t* src, int32_t step, QXBI_SIZE roi, uint32_t* max);
void _QXBI_Max_32f_C1R(const float* src, int32_t step, QXBI_SIZE roi, float* max);
void _QXBI_Max_64f_C1R(const double* src, int32_t step, QXBI_SIZE roi, double* max);

// ---------------------------------------------------------------------------
// Region median by the rule above over all width x height elements.
// The 8u form needs no scratch. The other forms take a caller buffer of at
// least width x height elements, which they overwrite with a reordered copy
// of the region. An empty region writes 0.
void _QXBI_Median_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, uint8_t* median);
void _QXBI_Median_16s_C1R(const int16_t* src, int32_t step, QXBI_SIZE roi, int16_t* median, int16_t* buffer);
void _QXBI_Median_16u_C1R(const uint16_t* src, int32_t step, QXBI_SIZE roi, uint16_t* median, uint16_t* buffer);
void _QXBI_Median_32s_C1R(const int32_t* src, int32_t step, QXBI_SIZE roi, int32_t* median, int32_t* buffer);
void _QXBI_Median_32u_C1R(const uint32_t* src, int32_t step, QXBI_SIZE roi, uint32_t* median, uint32_t* buffer);
void _QXBI_Median_32f_C1R(const float* src, int32_t step, QXBI_SIZE roi, float* median, float* buffer);
void _QXBI_Median_64f_C1R(const double* src, int32_t step, QXBI_SIZE roi, double* median, double* buffer);

// ---------------------------------------------------------------------------
// Median filter with any mask. Every destination pixel receives the median
// (rule of its type) of its window clipped to the region; no border value is
// invented. Any region of at least 1 x 1 is accepted, also one smaller than
// the mask. The forms other than 8u take a caller buffer of at least mw x mh
// elements (scratch, overwritten). A 1 x 1 mask copies the region.
void _QXBI_FilterMedian_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                               QXBI_SIZE mask);
void _QXBI_FilterMedian_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                QXBI_SIZE mask, uint16_t* buffer);
void _QXBI_FilterMedian_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                QXBI_SIZE mask, int16_t* buffer);
void _QXBI_FilterMedian_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi,
                                QXBI_SIZE mask, float* buffer);
void _QXBI_FilterMedian_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi,
                                QXBI_SIZE mask, double* buffer);

// ---------------------------------------------------------------------------
// 3x3 median filter with replicated edges: rows and columns outside the
// region are replaced by the nearest edge row or column, so every window
// holds nine values and the result is always the fifth smallest. Any region
// of at least 1 x 1 is accepted; a height or width below 1 does nothing.
void _QXBI_FilterMedian3x3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterMedian3x3_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterMedian3x3_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterMedian3x3_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterMedian3x3_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);

// ---------------------------------------------------------------------------
// Fast 8-bit median filters (SSE2; callers take them at CPU SSE level 6).
//
// Dispatch: 3x3, 5x5 and 7x7 masks go to the selection networks below; any
// other mask with mh > 15, or mh <= 15 and mw >= 16, to the large-size
// histogram filter; the rest (both sides at most 15) to the small-size one.
// buffer: _QXBI_FilterMedianBufferSize_8u_SSE bytes for the region; it is not
// read for the three network sizes (it may then be null).
void _QXBI_FilterMedian_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                   QXBI_SIZE mask, uint8_t* buffer);

// Scratch bytes of the dispatch for a region (the mask does not enter): the
// larger of the two histogram sizes, align128(32 m) + 512 m with
// m = max(width, height). A region with a side below 1 gives 0.
void _QXBI_FilterMedianBufferSize_8u_SSE(QXBI_SIZE roi, uint64_t* size);

// 3x3 network: the same output as _QXBI_FilterMedian3x3_8u_C1R (replicated
// window) for every region of at least 1 x 1.
void _QXBI_FilterMedian3x3_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi);

// 5x5 and 7x7 networks. The outer s columns on each side (s = 2 or 3) take
// the clipped-window median of _QXBI_Median_8u_C1R, exactly as
// _QXBI_FilterMedian_8u_C1R; the other columns take the median of the full
// mask width with rows above the region replaced by row 0 and rows below it
// by the last row (always 25 or 49 values). Any region of at least 1 x 1.
void _QXBI_FilterMedian5x5_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi);
void _QXBI_FilterMedian7x7_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi);

// ---------------------------------------------------------------------------
// Constant-time histogram median filters. Every destination pixel receives
// the median of its clipped window, an even count rounding down
// ((a + b) >> 1). Any region of at least 1 x 1 and any mask are accepted;
// masks whose window can hold more values than the counters (65535 for the
// large-size, 255 for the small-size form) take a wider-counter path with
// the same result.
//
// Buffer sizes in bytes for a region (the mask does not enter), m =
// max(width, height); a region with a side below 1 gives 0:
//   large-size: align128(32 m) + 512 m     small-size: align128(16 m) + 256 m
void _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE(QXBI_SIZE roi, uint64_t* size);
void _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE(QXBI_SIZE roi, uint64_t* size);

// buffer: the size above, any alignment; overwritten.
void _QXBI_FilterMedianLargeSize_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                            QXBI_SIZE roi, QXBI_SIZE mask, uint16_t* buffer);
void _QXBI_FilterMedianSmallSize_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                            QXBI_SIZE roi, QXBI_SIZE mask, uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_MEDIAN_H_
