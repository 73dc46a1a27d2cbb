// Fast Gaussian smoothing of 8-bit images at a cost per pixel that does not
// depend on the kernel size.
//
// The kernel is the convolution of three boxes of width m (support 3m - 2,
// weights summing to m^3), derived from the kernel size k: u = the nearest
// integer to (k - 1) * 0.333333f for k >= 3 (u = 1 for every other k but 1),
// m = u + 1. It is applied separably, first along the rows (src to dst),
// then along the columns in place on dst, each pass with exact integer
// running sums. Outside the image the signal is 0; outputs within
// half = (3u + 1) >> 1 of an edge are renormalised by the mass of a sampled
// Gaussian (variance (m^2 - 1) / 4) that falls inside the image, and clamped
// to 255; every other output is its raw sum divided by m^3 and truncated (the
// exact integer quotient, so a flat region keeps its value). k = 1 copies the
// region.
//
// Unchecked kernels: nothing is validated, nothing is returned, no state is
// kept; concurrent calls need their own scratch and destination. dst may be
// src. The plain and the _SSE form give the same output bit for bit but lay
// out their scratch differently: size the scratch with the companion of the
// form you call. Scratch blocks must be at least 8-byte aligned (they hold
// 32- and 64-bit sums); both forms refuse a block off the boundary of its
// elements (4 bytes, 8 for m > 203): nothing is written then. The _SSE form
// needs SSE4.1; take it at CPU level 6.
// Regions of any size are accepted (lines shorter than the support are
// renormalised on both sides). Kernels with m > 203 keep their running sums
// in 64 bits (their scratch sum rows double); kernel sizes above 3 x 2^18 act
// as that size.
#ifndef QX_QXBI_GAUSS_H_
#define QX_QXBI_GAUSS_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scratch of _QXBI_FastGauss_8u_C1R for width roi.width and kernel size k
// (height not used): align128(w + 2r) + align128(r w) + 3 align128(4w)
// + align128(8w) with r = 3u + 4 (r = 7 for k < 3), for regions at least as
// wide as the support and m <= 203; the three sum rows take 8w bytes each for
// m > 203, and the table block is at least 4 (2 half + 3) bytes.
void _QXBI_FastGaussBufferSize_8u(QXBI_SIZE roi, int32_t k, uint64_t* size);

// Scratch of _QXBI_FastGauss_8u_C1R_SSE: align128(4r) + align128(r s)
// + 3 align128(4s) with strips of s = min(w, cap) columns,
// cap = 128 max(1, 16384 / (128 (r + 12))); at least align128(4r) +
// align128(w + 6m), room for the padded source row of wide regions; the sum
// rows take 8s bytes each for m > 203.
void _QXBI_FastGaussBufferSize_8u_SSE(QXBI_SIZE roi, int32_t k, uint64_t* size);

// dst = src smoothed with kernel size k. buffer: the plain companion's size.
// For k = 1 the region is copied and the buffer is not touched.
void _QXBI_FastGauss_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                            int32_t k, void* buffer);

// The same with SSE2/SSSE3/SSE4.1; buffer: the _SSE companion's size.
void _QXBI_FastGauss_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                int32_t k, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_GAUSS_H_
