// Element-wise pixel kernels: inversion to masks, 0/1 logic of binary region
// images, comparison with a constant, the normalised grey-level histogram and
// the difference, absolute value, sum and product-with-constant families.
//
// All are unchecked kernels: they trust their arguments, return nothing and
// keep no state. Every source is followed by its own signed step in elements;
// a region with width or height below 1 leaves every destination untouched.
// Each element is read before the destination element at the same position
// is written, so the destination may equal a source (in place).
//
// Two-valued images: masks hold 0 and 255 (Not, CompareC_Greater); binary
// region images hold 0 and 1 (the Bin kernels).
//
// Integer results: Sfs forms of 8u, 16u and 16s clamp to the destination range
// (unsigned differences only at 0, unsigned sums only at the maximum); the
// 32-bit additions and differences and every integer product with a constant
// wrap modulo the destination width.
#ifndef QX_QXBI_ARITH_H_
#define QX_QXBI_ARITH_H_

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- inversion to a mask: dst = 255 where the source is "not set", else 0 ---- */

// Unsigned sources: not set means 0.
void _QXBI_Not_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Not_16u8u_C1R(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Not_32u8u_C1R(const uint32_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Signed sources: not set means <= 0 (only positive values count as set).
void _QXBI_Not_16s8u_C1R(const int16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Not_32s8u_C1R(const int32_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
// In place.
void _QXBI_Not_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi);
// SSE2 twin of _QXBI_Not_8u_C1R, bit-identical: 16 pixels per block with
// unaligned loads and stores, the rest of each row scalar. Callers take it at
// CPU level QXB_CPU_SSE42.
void _QXBI_Not_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);

/* ---- binary 0/1 logic ---- */

// dst = src XOR 1.
void _QXBI_BinComplement_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_BinComplement_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi);
// dst = 1 where src1 != 0 or src2 != 0, else 0.
void _QXBI_BinUnion_8u_C1R(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2, uint8_t* dst,
                           int32_t dstStep, QXBI_SIZE roi);
void _QXBI_BinUnion_8u_C1IR(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* src, int32_t srcStep, QXBI_SIZE roi);

/* ---- comparison with a constant: dst = 255 where src > c, else 0 (in the source type) ---- */

void _QXBI_CompareC_Greater_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t c, uint8_t* dst, int32_t dstStep,
                                   QXBI_SIZE roi);
void _QXBI_CompareC_Greater_16u8u_C1R(const uint16_t* src, int32_t srcStep, uint16_t c, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi);
void _QXBI_CompareC_Greater_16s8u_C1R(const int16_t* src, int32_t srcStep, int16_t c, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi);
void _QXBI_CompareC_Greater_32s8u_C1R(const int32_t* src, int32_t srcStep, int32_t c, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi);
void _QXBI_CompareC_Greater_32u8u_C1R(const uint32_t* src, int32_t srcStep, uint32_t c, uint8_t* dst, int32_t dstStep,
                                      QXBI_SIZE roi);
// Floating sources: the constant comes last; a NaN element gives 0.
void _QXBI_CompareC_Greater_32f8u_C1R(const float* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                      float c);
void _QXBI_CompareC_Greater_64f8u_C1R(const double* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                      double c);
void _QXBI_CompareC_Greater_8u_C1IR(uint8_t* srcDst, int32_t step, uint8_t c, QXBI_SIZE roi);

/* ---- normalised histogram ---- */

// hist[v] = (number of pixels of grey value v) x r with r = 1 / (width x
// height) in single precision (the 64f form widens r). Counts are exact
// integers. An empty region leaves all 256 entries 0.
void _QXBI_HistogramNorm_8u32f_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, float hist[256]);
void _QXBI_HistogramNorm_8u64f_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, double hist[256]);

/* ---- difference: dst = src1 - src2 ---- */

// max(src1 - src2, 0).
void _QXBI_Sub_8u_C1RSfs(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2, uint8_t* dst,
                         int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Sub_16u_C1RSfs(const uint16_t* src1, int32_t step1, const uint16_t* src2, int32_t step2, uint16_t* dst,
                          int32_t dstStep, QXBI_SIZE roi);
// Clamped to -32768..32767.
void _QXBI_Sub_16s_C1RSfs(const int16_t* src1, int32_t step1, const int16_t* src2, int32_t step2, int16_t* dst,
                          int32_t dstStep, QXBI_SIZE roi);
// Modulo 2^32 (wraps, no clamping despite the name).
void _QXBI_Sub_32s_C1RSfs(const int32_t* src1, int32_t step1, const int32_t* src2, int32_t step2, int32_t* dst,
                          int32_t dstStep, QXBI_SIZE roi);
// IEEE difference; complex parts separately.
void _QXBI_Sub_32f_C1R(const float* src1, int32_t step1, const float* src2, int32_t step2, float* dst, int32_t dstStep,
                       QXBI_SIZE roi);
void _QXBI_Sub_64f_C1R(const double* src1, int32_t step1, const double* src2, int32_t step2, double* dst,
                       int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Sub_32fc_C1R(const QXBI_32FC* src1, int32_t step1, const QXBI_32FC* src2, int32_t step2, QXBI_32FC* dst,
                        int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Sub_64fc_C1R(const QXBI_64FC* src1, int32_t step1, const QXBI_64FC* src2, int32_t step2, QXBI_64FC* dst,
                        int32_t dstStep, QXBI_SIZE roi);
// srcDst = max(srcDst - src, 0).
void _QXBI_Sub_16u_C1IRSfs(uint16_t* srcDst, int32_t srcDstStep, const uint16_t* src, int32_t srcStep, QXBI_SIZE roi);

/* ---- absolute value ---- */

// Two's complement: the most negative value maps to itself. Floating: -v where
// v < 0, else v (negative zero and NaN pass unchanged).
void _QXBI_Abs_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Abs_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Abs_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Abs_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Abs_16s_C1IR(int16_t* srcDst, int32_t step, QXBI_SIZE roi);
void _QXBI_Abs_32s_C1IR(int32_t* srcDst, int32_t step, QXBI_SIZE roi);
void _QXBI_Abs_32f_C1IR(float* srcDst, int32_t step, QXBI_SIZE roi);
void _QXBI_Abs_64f_C1IR(double* srcDst, int32_t step, QXBI_SIZE roi);

/* ---- sum: dst = src1 + src2 ---- */

// min(src1 + src2, type maximum).
void _QXBI_Add_8u_C1RSfs(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2, uint8_t* dst,
                         int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Add_16u_C1RSfs(const uint16_t* src1, int32_t step1, const uint16_t* src2, int32_t step2, uint16_t* dst,
                          int32_t dstStep, QXBI_SIZE roi);
// Clamped to -32768..32767.
void _QXBI_Add_16s_C1RSfs(const int16_t* src1, int32_t step1, const int16_t* src2, int32_t step2, int16_t* dst,
                          int32_t dstStep, QXBI_SIZE roi);
// Modulo 2^32 (wraps).
void _QXBI_Add_32s_C1R(const int32_t* src1, int32_t step1, const int32_t* src2, int32_t step2, int32_t* dst,
                       int32_t dstStep, QXBI_SIZE roi);
// IEEE sum; complex parts separately.
void _QXBI_Add_32f_C1R(const float* src1, int32_t step1, const float* src2, int32_t step2, float* dst, int32_t dstStep,
                       QXBI_SIZE roi);
void _QXBI_Add_64f_C1R(const double* src1, int32_t step1, const double* src2, int32_t step2, double* dst,
                       int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Add_32fc_C1R(const QXBI_32FC* src1, int32_t step1, const QXBI_32FC* src2, int32_t step2, QXBI_32FC* dst,
                        int32_t dstStep, QXBI_SIZE roi);
void _QXBI_Add_64fc_C1R(const QXBI_64FC* src1, int32_t step1, const QXBI_64FC* src2, int32_t step2, QXBI_64FC* dst,
                        int32_t dstStep, QXBI_SIZE roi);
// The exact sum 0..510.
void _QXBI_Add_8u32s_C1R(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2, int32_t* dst,
                         int32_t dstStep, QXBI_SIZE roi);
// srcDst = min(srcDst + src, 65535).
void _QXBI_Add_16u_C1IRSfs(uint16_t* srcDst, int32_t srcDstStep, const uint16_t* src, int32_t srcStep, QXBI_SIZE roi);
// srcDst += src.
void _QXBI_Add_32f_C1IR(float* srcDst, int32_t srcDstStep, const float* src, int32_t srcStep, QXBI_SIZE roi);
void _QXBI_Add_64f_C1IR(double* srcDst, int32_t srcDstStep, const double* src, int32_t srcStep, QXBI_SIZE roi);
void _QXBI_Add_32fc_C1IR(QXBI_32FC* srcDst, int32_t srcDstStep, const QXBI_32FC* src, int32_t srcStep, QXBI_SIZE roi);
void _QXBI_Add_64fc_C1IR(QXBI_64FC* srcDst, int32_t srcDstStep, const QXBI_64FC* src, int32_t srcStep, QXBI_SIZE roi);
// Masked copy: dst = src where mask != 0, else 0 (nothing is added).
void _QXBI_Add_8u_C1RM(const uint8_t* src, int32_t srcStep, const uint8_t* mask, int32_t maskStep, uint8_t* dst,
                       int32_t dstStep, QXBI_SIZE roi);

/* ---- product with a constant: integer forms take the constant first,
 *      floating and complex forms last ---- */

// src x c, exact (0..65025).
void _QXBI_MulC_8u32s_C1R(uint8_t c, const uint8_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
// Low 32 bits of src x c (products above 2147483647 read back negative).
void _QXBI_MulC_16u32s_C1R(uint16_t c, const uint16_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                           QXBI_SIZE roi);
// src x c modulo 2^32.
void _QXBI_MulC_32s_C1R(int32_t c, const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi);
// (f32)src x (f32)c.
void _QXBI_MulC_32s32f_C1R(int32_t c, const int32_t* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi);
void _QXBI_MulC_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi, float c);
void _QXBI_MulC_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi, double c);
// Complex product with c = (cr, ci), element (a, b): re = a*cr - b*ci,
// im = b*cr + a*ci, each product rounded in the element type.
void _QXBI_MulC_32fc_C1R(const QXBI_32FC* src, int32_t srcStep, QXBI_32FC* dst, int32_t dstStep, QXBI_SIZE roi,
                         QXBI_32FC c);
void _QXBI_MulC_64fc_C1R(const QXBI_64FC* src, int32_t srcStep, QXBI_64FC* dst, int32_t dstStep, QXBI_SIZE roi,
                         QXBI_64FC c);
// In place; integer forms keep the low bits of the product (wrap).
void _QXBI_MulC_8u_C1IR(uint8_t c, uint8_t* srcDst, int32_t step, QXBI_SIZE roi);
void _QXBI_MulC_16s_C1IR(int16_t c, int16_t* srcDst, int32_t step, QXBI_SIZE roi);
void _QXBI_MulC_32s_C1IR(int32_t c, int32_t* srcDst, int32_t step, QXBI_SIZE roi);
void _QXBI_MulC_32f_C1IR(float* srcDst, int32_t step, QXBI_SIZE roi, float c);
void _QXBI_MulC_64f_C1IR(double* srcDst, int32_t step, QXBI_SIZE roi, double c);
void _QXBI_MulC_32fc_C1IR(QXBI_32FC* srcDst, int32_t step, QXBI_SIZE roi, QXBI_32FC c);
void _QXBI_MulC_64fc_C1IR(QXBI_64FC* srcDst, int32_t step, QXBI_SIZE roi, QXBI_64FC c);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QX_QXBI_ARITH_H_
