// Small pixel filters of the board detectors: 3x3 erosion of two-level
// images, the 3x3 Sobel derivatives, dynamic thresholds against a local mean
// or a template image, and the global threshold at Otsu's level.
//
// Unchecked kernels: nothing is validated, nothing is returned, no state is
// kept; calls with their own scratch and destination may run concurrently.
// Images: pointer to the first element of the region, row step in elements,
// region size as one QXBI_SIZE. Scratch: ask the size companion, allocate one
// block (at least 8-byte aligned), pass it in; a size that does not fit 64
// bits is reported as UINT64_MAX. The dynamic thresholds over the local mean
// refuse a block off the boundary of the mean filter's sums (2 bytes for 8u, 4
// for 32f): nothing is written. A width or height below 1 writes nothing.
#ifndef QX_QXBI_MORPH_H_
#define QX_QXBI_MORPH_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Erosion of two-level images (0 background, any other byte set)
 *
 * Each pass sets an output where the centre and both neighbours along the
 * pass are set; the value is the product of the two neighbours modulo 256, or
 * 1 where that product is 0 (so 0/1 images stay 0/1 and 0/255 images give 1
 * or 255). A neighbour outside the region counts as set (factor 1), so the
 * border is not eroded from outside. A pass along a dimension of length 1
 * copies. The passes must not run in place.
 * ------------------------------------------------------------------------- */

// *size = width * height rounded up to a multiple of 128 (64-bit).
void _QXBI_Erode3x3BufferSize_8u(QXBI_SIZE roi, uint64_t* size);

// dst = src eroded n times with the 3x3 square (n <= 0: a copy). buffer: the
// companion's size; src and dst must not overlap.
void _QXBI_Erode3x3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t n,
                           uint8_t* buffer);

// Horizontal pass: three pixels of one row.
void _QXBI_ErodeRow3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);

// Vertical pass: three pixels of one column.
void _QXBI_ErodeCol3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);

/* ---------------------------------------------------------------------------
 * Sobel 3x3. The outer ring of dst is 0; inner pixels (when width and height
 * are at least 3) get, with a, m, b the rows above, at and below and 0, 1, 2
 * the columns left, at and right:
 *   Hori = (b1 + b1) + b0 + b2 - a0 - (a1 + a1) - a2   (row below minus above)
 *   Vert = (m2 + m2) + a2 + b2 - a0 - (m0 + m0) - b0   (right minus left)
 * 8u16s sums in 32-bit integers (range -1020 .. 1020); 32f and 64f evaluate
 * left to right in the element type. src and dst must not overlap.
 * ------------------------------------------------------------------------- */

void _QXBI_FilterSobelHori_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterSobelHori_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterSobelHori_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterSobelVert_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterSobelVert_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_FilterSobelVert_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);

/* ---------------------------------------------------------------------------
 * Dynamic thresholds. Output 255 where the test holds, else 0, with t the
 * template (or local mean) pixel at the same position:
 *   mode 0 (and any unknown mode): src >= t + offset
 *   mode 1: src <= t - offset
 *   mode 2: src == t - offset
 *   mode 3: src != t - offset
 * 8u: t +- offset is formed exactly in integers (no clamping), so a value
 * outside 0..255 never equals a pixel. 32f8u: formed in single precision;
 * every comparison is ordered, so a NaN on either side gives 0 in every mode.
 * ------------------------------------------------------------------------- */

// *size = align128(w * h) + _QXBI_FilterMeanBufferSize_8u(roi).
void _QXBI_ThresholdDynMeanBufferSize_8u(QXBI_SIZE roi, uint64_t* size);
// *size = align128(4 * w * h) + _QXBI_FilterMeanBufferSize_32f(roi).
void _QXBI_ThresholdDynMeanBufferSize_32f(QXBI_SIZE roi, uint64_t* size);

// Threshold against the local mean (the mean filter of qxbi_maxmin.h with the
// given mask, reflected borders). buffer: the companion's size. A mask side
// below 1 writes nothing.
void _QXBI_ThresholdDynMean_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                   QXBI_SIZE mask, int32_t offset, int32_t mode, uint8_t* buffer);
void _QXBI_ThresholdDynMean_32f8u_C1R(const float* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                      QXBI_SIZE mask, float offset, int32_t mode, uint8_t* buffer);

// Threshold against a caller's template image of the region's size.
void _QXBI_ThresholdDynTemplate_8u_C1R(const uint8_t* src, int32_t srcStep, const uint8_t* tmpl, int32_t tmplStep,
                                       uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t offset, int32_t mode);
void _QXBI_ThresholdDynTemplate_32f8u_C1R(const float* src, int32_t srcStep, const float* tmpl, int32_t tmplStep,
                                          uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, float offset, int32_t mode);

/* ---------------------------------------------------------------------------
 * Otsu threshold: dst = 255 where src > level, else 0, the level maximising
 * the between-class variance of the region's histogram (single precision;
 * ties keep the lowest level; level 0 when every variance is 0).
 * ------------------------------------------------------------------------- */

void _QXBI_AdpThresholdOtsu_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_AdpThresholdOtsu_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_MORPH_H_
