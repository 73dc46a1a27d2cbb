// Separable resize of single-channel images with box, triangle (linear),
// cubic and Lanczos kernels, for seven element types.
//
// Every function here is an unchecked kernel: it validates nothing, reports
// nothing and keeps no state, so calls with separate buffers may run on any
// number of threads at once. Images are passed as a pointer to the first
// element of the region, a row step counted in elements and a QXBI_SIZE.
// Scratch memory belongs to the caller: ask the size function for the byte
// count, allocate one block (at least 8-byte aligned) and pass it in; nothing
// is taken from the heap.
#ifndef QX_QXBI_RESIZE_H_
#define QX_QXBI_RESIZE_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Interpolation code of the resize and of the remap (qxbi_remap.h).
//   code  resize kernel  base support  remap sampling
//   1     box            1             nearest neighbour
//   2     triangle       2             bilinear
//   4     cubic (Keys)   4             bicubic (Catmull-Rom)
//   8     Lanczos-2      4             bilinear
//   16    Lanczos-3      6             bilinear
//   any other value behaves as 2.
// When shrinking, every resize kernel is stretched by the shrink factor, so
// the box kernel averages areas and the others low-pass accordingly.
typedef uint32_t QXBI_INTERP_TYPE;

// Kernel functions of one float argument, evaluated in single precision.
// A NaN argument gives 0. The Lanczos kernels are exactly 1 at 0.
float QXBI_GEO_resize_box(float x);       // 1 on [-0.5, 0.5), else 0
float QXBI_GEO_resize_triangle(float x);  // 1 - |x| on |x| < 1, else 0
float QXBI_GEO_resize_cubic(float x);     // Keys' cubic with a = -0.5
float QXBI_GEO_resize_lanczos2(float x);  // windowed sinc, support |x| < 2
float QXBI_GEO_resize_lanczos3(float x);  // windowed sinc, support |x| < 3

// Scales the n weights at w so that they sum to 1: sums them in ascending
// order and multiplies each by 1 / sum. Does nothing for n < 1.
void QXBI_GEO_resize_normalize_row(float* w, int32_t n);

// Builds the resampling table of one axis (srcLen source positions to dstLen
// destination positions, both >= 1) for the given code. Returns nk, the number
// of taps kept per destination position; index and weight then hold dstLen * nk
// entries, position after position (source indices already clamped to
// 0..srcLen-1, weights normalised to sum 1). Tap columns whose weights are zero
// at every position are dropped.
// Scratch: indexScratch and weightScratch need dstLen * n entries and kept n
// entries, where n = ceil(W / min(1, dstLen / srcLen)) + 2 and W is the base
// support of the kernel. index/weight may be the same memory as
// indexScratch/weightScratch. A shrink whose n passes 32 bits (srcLen /
// dstLen above about 2^31 / W) has no table: returns 0, writing nothing.
int32_t QXBI_GEO_resize_map_table(int32_t srcLen, int32_t dstLen, QXBI_INTERP_TYPE type, int32_t* index, float* weight,
                                  int32_t* indexScratch, float* weightScratch, int32_t* kept);

// As QXBI_GEO_resize_map_table, but stores the final tables in groups of four
// destination positions: entry (i, m) lies at (i / 4) * 4 * nk + 4 * m + i % 4,
// so tap m of four neighbouring positions is contiguous. Lanes past the end of
// an incomplete last group are not written. Here the final tables must NOT
// share memory with the scratch tables (the regrouping would overwrite entries
// not yet read); the final tables need ceil(dstLen / 4) * 4 * nk entries.
int32_t QXBI_GEO_resize_map_table_sse_horz(int32_t srcLen, int32_t dstLen, QXBI_INTERP_TYPE type, int32_t* index,
                                           float* weight, int32_t* indexScratch, float* weightScratch, int32_t* kept);

// Carves the resize work buffer at base into six blocks and writes the total
// byte count to *size. ptrs receives, in this order: final index table, final
// weight table, index scratch, weight scratch, kept-tap list, intermediate
// image. With m the largest of the four side lengths, B = 36 m, A (kept-tap
// list) = 4 max(6 m + 4, n3) with n3 the larger Lanczos-3 tap count n of the
// two axes as the table builder forms it in single precision (above 6 m + 4
// only for axes of millions of elements), and I = 4 (8 for 64f) * srcWidth *
// dstHeight bytes, each rounded up to a multiple of 128:
//   32f layout: [0] 0, [1] B, [4] 2B, [2] 2B + A, [3] 3B + A, [5] 4B + A;
//               total 4B + A + I
//   64f layout: scratch shares the final tables: [0]=[2] 0, [1]=[3] B,
//               [4] 2B, [5] 2B + A; total 2B + A + I
// The kept-tap list is sized for the strongest shrink (any length to 1 with
// Lanczos-3). A total that does not fit 64 bits gives *size = UINT64_MAX and
// null pointers.
void QXBI_GEO_resize_alloc_mem_32f(void* ptrs[6], QXBI_SIZE src, QXBI_SIZE dst, uint8_t* base, uint64_t* size);
void QXBI_GEO_resize_alloc_mem_64f(void* ptrs[6], QXBI_SIZE src, QXBI_SIZE dst, uint8_t* base, uint64_t* size);

// Byte count of the work buffer of the resize: _QXBI_ResizeBufferSize_32f for
// every element type but 64f, _QXBI_ResizeBufferSize_64f for 64f; UINT64_MAX
// when it does not fit 64 bits.
void _QXBI_ResizeBufferSize_32f(QXBI_SIZE src, QXBI_SIZE dst, uint64_t* size);
void _QXBI_ResizeBufferSize_64f(QXBI_SIZE src, QXBI_SIZE dst, uint64_t* size);

// Resizes the source region to the destination region: first along the
// columns into a float (double for 64f) intermediate image, then along the
// rows. Equal sizes copy the region unchanged (the code plays no part).
// Preconditions: sizes of at least 1 (a destination side below 1 writes
// nothing), a buffer of the size given by the matching size function, no
// overlap between source, destination and buffer. A buffer off the boundary
// of its elements (4 bytes; 8 for 64f) is refused unless the sizes are equal:
// nothing is written. A shrink of an axis whose tap count passes 32 bits
// (see QXBI_GEO_resize_map_table) writes nothing.
// Results: 8u, 16u, 16s, 32u and 32s round halves away from zero and saturate
// to the element's range (the overshoot of the cubic and Lanczos kernels is
// clamped); 32f and 64f are stored as computed.
void _QXBI_Resize_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);
void _QXBI_Resize_16u_C1R(const uint16_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint16_t* dst, int32_t dstStep,
                          QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);
void _QXBI_Resize_16s_C1R(const int16_t* src, int32_t srcStep, QXBI_SIZE srcSize, int16_t* dst, int32_t dstStep,
                          QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);
void _QXBI_Resize_32u_C1R(const uint32_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint32_t* dst, int32_t dstStep,
                          QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);
void _QXBI_Resize_32s_C1R(const int32_t* src, int32_t srcStep, QXBI_SIZE srcSize, int32_t* dst, int32_t dstStep,
                          QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);
void _QXBI_Resize_32f_C1R(const float* src, int32_t srcStep, QXBI_SIZE srcSize, float* dst, int32_t dstStep,
                          QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);
void _QXBI_Resize_64f_C1R(const double* src, int32_t srcStep, QXBI_SIZE srcSize, double* dst, int32_t dstStep,
                          QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_RESIZE_H_
