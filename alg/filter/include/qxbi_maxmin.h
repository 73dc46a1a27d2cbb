// Rectangular maximum, minimum and mean filters over caller memory, and the
// one-dimensional van Herk / Gil-Werman running maximum and minimum beneath
// the first two.
//
// Conventions shared by every function here:
// - Unchecked kernels: nothing is validated, nothing is returned, no state is
//   kept; calls with their own scratch and destination may run concurrently.
// - Images: pointer to the first element of the region, row step in elements
//   (signed), region size as one QXBI_SIZE.
// - Scratch: the caller asks the size companion for the byte count, allocates
//   one block and passes it in; nothing is taken from the heap. All sub-blocks
//   start on 128-byte boundaries relative to the block, which must be at
//   least 8-byte aligned (its blocks hold elements of up to 8 bytes; a
//   128-aligned block is the natural choice). A block off the boundary of
//   the elements a kernel keeps in it (the image elements; the column sums
//   of the mean filter: 2 bytes for 8u, 4 for 16u and 16s) is refused: the
//   kernel writes nothing and leaves the block untouched. A size that does
//   not fit 64 bits is reported as UINT64_MAX.
// - Masks are QXBI_SIZE {mw, mh} with both sides at least 1; even sides are
//   allowed.
#ifndef QX_QXBI_MAXMIN_H_
#define QX_QXBI_MAXMIN_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Van Herk line filters (t = 8u, 16u, 16s, 32f, 64f)
 *
 * dst[i * dstStep] = max (min) of src[j * srcStep] over
 * j = i - anchor .. i - anchor + k - 1 clipped to 0 .. len - 1, i = 0 .. len - 1.
 * Cost per element does not depend on k (three comparisons).
 * Requirements: len >= 0 (0 writes nothing), k >= 1, 0 <= anchor <= k - 1
 * (otherwise nothing is written),
 * buffer sized by QXBI_FLT_VanherkBufferSize_<t> with maxLen >= len and
 * maxKernel >= k. The _I forms filter the strided line in place.
 * ------------------------------------------------------------------------- */

// *size = 2 * align128((maxLen + 2 * maxKernel) * sizeof(T)), in 64 bits.
void QXBI_FLT_VanherkBufferSize_8u(int32_t maxLen, int32_t maxKernel, uint64_t* size);
void QXBI_FLT_VanherkBufferSize_16u(int32_t maxLen, int32_t maxKernel, uint64_t* size);
void QXBI_FLT_VanherkBufferSize_16s(int32_t maxLen, int32_t maxKernel, uint64_t* size);
void QXBI_FLT_VanherkBufferSize_32f(int32_t maxLen, int32_t maxKernel, uint64_t* size);
void QXBI_FLT_VanherkBufferSize_64f(int32_t maxLen, int32_t maxKernel, uint64_t* size);

void QXBI_FLT_VanherkMax_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t len, int32_t k,
                            int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_16u(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, int32_t len,
                             int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_16s(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, int32_t len, int32_t k,
                             int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_32f(const float* src, int32_t srcStep, float* dst, int32_t dstStep, int32_t len, int32_t k,
                             int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_64f(const double* src, int32_t srcStep, double* dst, int32_t dstStep, int32_t len, int32_t k,
                             int32_t anchor, void* buffer);

void QXBI_FLT_VanherkMin_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t len, int32_t k,
                            int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_16u(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, int32_t len,
                             int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_16s(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, int32_t len, int32_t k,
                             int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_32f(const float* src, int32_t srcStep, float* dst, int32_t dstStep, int32_t len, int32_t k,
                             int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_64f(const double* src, int32_t srcStep, double* dst, int32_t dstStep, int32_t len, int32_t k,
                             int32_t anchor, void* buffer);

void QXBI_FLT_VanherkMax_8u_I(uint8_t* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_16u_I(uint16_t* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_16s_I(int16_t* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_32f_I(float* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMax_64f_I(double* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);

void QXBI_FLT_VanherkMin_8u_I(uint8_t* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_16u_I(uint16_t* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_16s_I(int16_t* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_32f_I(float* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);
void QXBI_FLT_VanherkMin_64f_I(double* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer);

/* ---------------------------------------------------------------------------
 * Maximum and minimum filters (grey-level dilation and erosion)
 *
 * Anchor ((mw - 1) >> 1, (mh - 1) >> 1): the window of (x, y) covers columns
 * x - ax .. x - ax + mw - 1 and rows y - ay .. y - ay + mh - 1 (an even side
 * reaches one element further right/down). The window is clipped to the
 * region, so every output is the extremum of region elements only; masks
 * larger than the region are allowed. For 32f and 64f the border value is
 * -/+infinity, so a region of -infinity stays -infinity. A width or height of
 * 0, or a mask side below 1, writes nothing. For 8u, 16u and 16s, masks up
 * to 5 x 5 take shifted extrema over the window's rows directly (SSE2, AVX2
 * or AVX-512 by the processor); larger masks take two passes whose column
 * pass costs the same for every mask height and whose row pass grows with
 * log2 of the mask width, on whole rows (in place: on bands of columns).
 * ------------------------------------------------------------------------- */

// Both companions write QXBI_FLT_VanherkBufferSize_<t>(max(w, h), max(mw, mh)).
void _QXBI_FilterMaxBufferSize_8u(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMaxBufferSize_16u(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMaxBufferSize_16s(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMaxBufferSize_32f(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMaxBufferSize_64f(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMinBufferSize_8u(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMinBufferSize_16u(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMinBufferSize_16s(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMinBufferSize_32f(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);
void _QXBI_FilterMinBufferSize_64f(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size);

// dst = maximum (minimum) filter of src. dst may be src itself (each row is
// read whole before it is written); partly overlapping images are not allowed.
void _QXBI_FilterMax_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                            QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMax_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMax_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMax_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMax_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                            QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);

// The same in place on the region; results equal the C1R forms.
void _QXBI_FilterMax_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMax_16s_C1IR(int16_t* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMax_32f_C1IR(float* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_16s_C1IR(int16_t* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMin_32f_C1IR(float* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer);

/* ---------------------------------------------------------------------------
 * Mean (box) filter
 *
 * Anchor (mw >> 1, mh >> 1): the window of (x, y) covers columns
 * x - bx .. x - bx + mw - 1 (an even side reaches one element further
 * left/up). Outside the region the image is extended by reflection with the
 * edge element repeated (column -1 reads 0, column w reads w - 1, ...),
 * repeated as often as a mask larger than the region needs. The divisor is
 * always mw * mh. Results: 8u rounds down, 16u and 16s truncate toward zero,
 * 32f and 64f multiply the running sum by the reciprocal (and so carry the
 * rounding of their running sums). Integer sums are exact for 8u up to
 * mh = 257, for 16u and 16s up to mh = 65535; beyond that the 8u/16u/16s
 * column sums wrap. The whole source is read before dst is written, so dst
 * may be src. Region at least 1 x 1.
 * ------------------------------------------------------------------------- */

// *size = align128(w * h * s), s = 2 (8u), 4 (16u, 16s, 32f), 8 (64f); 64-bit.
void _QXBI_FilterMeanBufferSize_8u(QXBI_SIZE roi, uint64_t* size);
void _QXBI_FilterMeanBufferSize_16u(QXBI_SIZE roi, uint64_t* size);
void _QXBI_FilterMeanBufferSize_16s(QXBI_SIZE roi, uint64_t* size);
void _QXBI_FilterMeanBufferSize_32f(QXBI_SIZE roi, uint64_t* size);
void _QXBI_FilterMeanBufferSize_64f(QXBI_SIZE roi, uint64_t* size);

void _QXBI_FilterMean_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMean_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMean_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMean_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer);
void _QXBI_FilterMean_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_MAXMIN_H_
