// Image argument checks and the unchecked copy, set and conversion kernels.
//
// Images are passed as a pointer to the first element of the region, a signed
// row step counted in elements of the image's own type, and a QXBI_SIZE
// {width, height} by value. Row y starts at pointer + y * step. Planar images
// pass an array of plane pointers and one step shared by all planes.
//
// The QXBI_CheckData_* functions return a QXB_ALG_STATUS and touch no pixel.
// The kernels (leading underscore) trust their arguments, return nothing and
// keep no state: a width or height below 1 leaves the destination untouched;
// null pointers, short steps and overlapping regions are the caller's concern.
// Each kernel walks rows top to bottom and each row left to right, reading a
// source element before writing the destination element at the same place.
#ifndef QX_QXBI_IMAGE_H_
#define QX_QXBI_IMAGE_H_

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Argument checks. Tests in order, first failure wins:
 *   pointer(s) null                 -> QXB_STS_ERR_NULL_PTR
 *   width < 1 or height < 1         -> QXB_STS_ERR_SIZE
 *   step < width x channels         -> QXB_STS_ERR_STEP
 * The element type changes nothing in the tests. Planar images compare the
 * step with the width alone (each plane holds one channel).
 * ------------------------------------------------------------------------- */

// One channel: step >= width.
QXB_ALG_STATUS QXBI_CheckData_8u_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_16s_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_16u_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32s_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32u_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32f_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_64f_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32fc_C1R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_64fc_C1R(const void* data, int32_t step, QXBI_SIZE size);
// Three interleaved channels: step >= 3 x width.
QXB_ALG_STATUS QXBI_CheckData_8u_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_16s_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_16u_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32s_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32u_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32f_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_64f_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32fc_C3R(const void* data, int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_64fc_C3R(const void* data, int32_t step, QXBI_SIZE size);
// Two interleaved channels: step >= 2 x width.
QXB_ALG_STATUS QXBI_CheckData_8u_C2R(const void* data, int32_t step, QXBI_SIZE size);
// Three planes: planes and every plane pointer non-null; step >= width.
QXB_ALG_STATUS QXBI_CheckData_8u_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_16s_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_16u_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32s_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32u_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32f_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_64f_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_32fc_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
QXB_ALG_STATUS QXBI_CheckData_64fc_P3R(void* const planes[3], int32_t step, QXBI_SIZE size);
// Two planes: as the three-plane check.
QXB_ALG_STATUS QXBI_CheckData_8u_P2R(void* const planes[2], int32_t step, QXBI_SIZE size);
// Planar YUV 4:2:0 (Y plane size): planes, any plane pointer or steps null ->
// NULL_PTR; width or height < 1 or odd -> SIZE; steps[0] < width, steps[1] or
// steps[2] < width / 2 -> STEP. Chroma plane heights are not tested.
QXB_ALG_STATUS QXBI_CheckYUV420_8u_P3R(uint8_t* const planes[3], const int32_t steps[3], QXBI_SIZE size);

/* ---------------------------------------------------------------------------
 * Copy. The source is not modified.
 * ------------------------------------------------------------------------- */

// One channel: width elements per row as one block.
void _QXBI_Copy_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32u_C1R(const uint32_t* src, int32_t srcStep, uint32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32fc_C1R(const QXBI_32FC* src, int32_t srcStep, QXBI_32FC* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_64fc_C1R(const QXBI_64FC* src, int32_t srcStep, QXBI_64FC* dst, int32_t dstStep, QXBI_SIZE roi);
// Three interleaved 8-bit channels: 3 x width bytes per row.
void _QXBI_Copy_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Interleaved to planar: dst[c][x] = src[3x + c]; the planes share dstStep.
void _QXBI_Copy_8u_C3P3R(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3], int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_16u_C3P3R(const uint16_t* src, int32_t srcStep, uint16_t* const dst[3], int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_16s_C3P3R(const int16_t* src, int32_t srcStep, int16_t* const dst[3], int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32s_C3P3R(const int32_t* src, int32_t srcStep, int32_t* const dst[3], int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32u_C3P3R(const uint32_t* src, int32_t srcStep, uint32_t* const dst[3], int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32f_C3P3R(const float* src, int32_t srcStep, float* const dst[3], int32_t dstStep, QXBI_SIZE roi);
// dst[c][x] = src[2x + c].
void _QXBI_Copy_8u_C2P2R(const uint8_t* src, int32_t srcStep, uint8_t* const dst[2], int32_t dstStep, QXBI_SIZE roi);
// Planar to interleaved: dst[3x + c] = src[c][x]; the planes share srcStep.
void _QXBI_Copy_8u_P3C3R(const uint8_t* const src[3], int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_16u_P3C3R(const uint16_t* const src[3], int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_16s_P3C3R(const int16_t* const src[3], int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32s_P3C3R(const int32_t* const src[3], int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32u_P3C3R(const uint32_t* const src[3], int32_t srcStep, uint32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Copy_32f_P3C3R(const float* const src[3], int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
// dst[2x + c] = src[c][x].
void _QXBI_Copy_8u_P2C2R(const uint8_t* const src[2], int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);

/* ---------------------------------------------------------------------------
 * Set: every element of the region becomes the value. Integer forms take the
 * value first, floating and complex forms last.
 * ------------------------------------------------------------------------- */
void _QXBI_Set_8u_C1R(uint8_t value, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Set_16u_C1R(uint16_t value, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Set_16s_C1R(int16_t value, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Set_32s_C1R(int32_t value, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Set_32u_C1R(uint32_t value, uint32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Set_32f_C1R(float* dst, int32_t dstStep, QXBI_SIZE roi, float value);
void _QXBI_Set_64f_C1R(double* dst, int32_t dstStep, QXBI_SIZE roi, double value);
void _QXBI_Set_32fc_C1R(QXBI_32FC* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_32FC value);
void _QXBI_Set_64fc_C1R(QXBI_64FC* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_64FC value);

/* ---------------------------------------------------------------------------
 * Conversion: (src, srcStep, dst, dstStep, roi), steps in elements of their
 * own image.
 * ------------------------------------------------------------------------- */

// Zero extension.
void _QXBI_Convert_8u16u_C1R(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_8u32s_C1R(const uint8_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_8u32u_C1R(const uint8_t* src, int32_t srcStep, uint32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_16u32s_C1R(const uint16_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_16u32u_C1R(const uint16_t* src, int32_t srcStep, uint32_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Sign extension.
void _QXBI_Convert_16s32s_C1R(const int16_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Exact value as 32f.
void _QXBI_Convert_8u32f_C1R(const uint8_t* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_16u32f_C1R(const uint16_t* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_16s32f_C1R(const int16_t* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
// Rounded to the nearest 32f (ties to even); 32u converts all 32 bits unsigned.
void _QXBI_Convert_32s32f_C1R(const int32_t* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_32u32f_C1R(const uint32_t* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
// Exact value as 64f.
void _QXBI_Convert_8u64f_C1R(const uint8_t* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_16s64f_C1R(const int16_t* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_16u64f_C1R(const uint16_t* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);
// Float to integer: v below the lower bound gives the lower bound; v not below
// the upper bound (NaN included) gives the upper bound; else truncation toward
// zero. Bounds: 8u 0..255, 16u 0..65535, 16s -32768..32767, 32s
// -2147483648..2147483647 (the upper test is v >= 2147483648.0).
void _QXBI_Convert_32f8u_C1RSfs(const float* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_32f16u_C1RSfs(const float* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_32f16s_C1RSfs(const float* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_32f32s_C1RSfs(const float* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Integer narrowing, clamped to the destination range.
void _QXBI_Convert_32s8u_C1RSfs(const int32_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_32s16s_C1RSfs(const int32_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Grey to three channels: the source value in all three channels.
void _QXBI_Convert_8u_C1C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
// The same as _QXBI_Copy_8u_C3P3R and _QXBI_Copy_8u_P3C3R.
void _QXBI_Convert_8u_C3P3R(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3], int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Convert_8u_P3C3R(const uint8_t* const src[3], int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Interleaved to planar with conversion: plane c gets channel c converted as the C1R form.
void _QXBI_Convert_8u32f_C3P3R(const uint8_t* src, int32_t srcStep, float* const dst[3], int32_t dstStep,
                               QXBI_SIZE roi);
void _QXBI_Convert_16u32f_C3P3R(const uint16_t* src, int32_t srcStep, float* const dst[3], int32_t dstStep,
                                QXBI_SIZE roi);
void _QXBI_Convert_16s32f_C3P3R(const int16_t* src, int32_t srcStep, float* const dst[3], int32_t dstStep,
                                QXBI_SIZE roi);
void _QXBI_Convert_32s32f_C3P3R(const int32_t* src, int32_t srcStep, float* const dst[3], int32_t dstStep,
                                QXBI_SIZE roi);
void _QXBI_Convert_32u32f_C3P3R(const uint32_t* src, int32_t srcStep, float* const dst[3], int32_t dstStep,
                                QXBI_SIZE roi);
void _QXBI_Convert_8u64f_C3P3R(const uint8_t* src, int32_t srcStep, double* const dst[3], int32_t dstStep,
                               QXBI_SIZE roi);
void _QXBI_Convert_16s64f_C3P3R(const int16_t* src, int32_t srcStep, double* const dst[3], int32_t dstStep,
                                QXBI_SIZE roi);
void _QXBI_Convert_16u64f_C3P3R(const uint16_t* src, int32_t srcStep, double* const dst[3], int32_t dstStep,
                                QXBI_SIZE roi);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QX_QXBI_IMAGE_H_
