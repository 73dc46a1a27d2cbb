// Remap of single-channel images through float coordinate maps, and the
// nearest, linear and cubic point-sampling kernels behind it (2-D over an
// image, 1-D over one row), for seven element types.
//
// Every function here is an unchecked kernel: it validates nothing, reports
// nothing and keeps no state; concurrent calls on separate destinations are
// safe. Images are passed as a pointer to the first element of the region, a
// row step counted in elements and a QXBI_SIZE. Positions are in pixel units
// with pixel centres at integer coordinates.
#ifndef QX_QXBI_REMAP_H_
#define QX_QXBI_REMAP_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_resize.h"  // QXBI_INTERP_TYPE

#ifdef __cplusplus
extern "C" {
#endif

// The two coordinate maps of a remap: float images of the destination size
// sharing one row step. Destination pixel (c, r) samples the source at
// (x[r * step + c], y[r * step + c]). Float for every element type.
typedef struct QXBI_REMAP_MAPS {
    float* x;
    float* y;
} QXBI_REMAP_MAPS;

// Remaps src (srcSize) into dst (dstSize) through maps (row step mapStep, in
// elements). The code selects the sampling: 1 nearest, 4 bicubic, any other
// value bilinear. A position is inside when 0 <= x <= srcWidth - 1 and
// 0 <= y <= srcHeight - 1 (the edges are inside); outside positions, NaN
// coordinates included, receive the fill value: for the integer types its low
// bits (e.g. 300 gives 44 in 8u), for 32f/64f the value as is. Inside pixels
// get the sample alone; a non-finite fill never mixes into them.
// Integer results are rounded with floor(s + 0.5) and saturated to the type.
// A source with a side below 1 has no inside position: every destination
// pixel receives the fill. Preconditions: maps covering dstSize.
void _QXBI_Remap_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                        QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, int32_t fill,
                        QXBI_INTERP_TYPE type);
void _QXBI_Remap_16u_C1R(const uint16_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint16_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, int32_t fill,
                         QXBI_INTERP_TYPE type);
void _QXBI_Remap_16s_C1R(const int16_t* src, int32_t srcStep, QXBI_SIZE srcSize, int16_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, int32_t fill,
                         QXBI_INTERP_TYPE type);
void _QXBI_Remap_32u_C1R(const uint32_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint32_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, int32_t fill,
                         QXBI_INTERP_TYPE type);
void _QXBI_Remap_32s_C1R(const int32_t* src, int32_t srcStep, QXBI_SIZE srcSize, int32_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, int32_t fill,
                         QXBI_INTERP_TYPE type);
void _QXBI_Remap_32f_C1R(const float* src, int32_t srcStep, QXBI_SIZE srcSize, float* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, float fill,
                         QXBI_INTERP_TYPE type);
void _QXBI_Remap_64f_C1R(const double* src, int32_t srcStep, QXBI_SIZE srcSize, double* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, double fill,
                         QXBI_INTERP_TYPE type);

// Point samplers. Each axis position v of a length len (last index L) is
// clamped: v < 0 counts as 0, v >= L (and NaN) as L, so no kernel reads
// outside the row or image. A row or image without elements (len, width or
// height below 1) gives 0 and reads nothing.
//   NN: the element at round-half-up of v (x = 1.5 takes index 2).
//   BL: linear blend of the two neighbours, in single precision (64f: double).
//   BC: Catmull-Rom spline over four neighbours (edge indices repeated).
// Integer results are floor(s + 0.5) saturated to the element's range; float
// results are returned as computed.

// 1-D: the sample of row (len elements) at position x.
uint8_t QXBI_GEO_Interp1D_NN_8u(const uint8_t* row, int32_t len, float x);
uint8_t QXBI_GEO_Interp1D_BL_8u(const uint8_t* row, int32_t len, float x);
uint8_t QXBI_GEO_Interp1D_BC_8u(const uint8_t* row, int32_t len, float x);
uint16_t QXBI_GEO_Interp1D_NN_16u(const uint16_t* row, int32_t len, float x);
uint16_t QXBI_GEO_Interp1D_BL_16u(const uint16_t* row, int32_t len, float x);
uint16_t QXBI_GEO_Interp1D_BC_16u(const uint16_t* row, int32_t len, float x);
int16_t QXBI_GEO_Interp1D_NN_16s(const int16_t* row, int32_t len, float x);
int16_t QXBI_GEO_Interp1D_BL_16s(const int16_t* row, int32_t len, float x);
int16_t QXBI_GEO_Interp1D_BC_16s(const int16_t* row, int32_t len, float x);
uint32_t QXBI_GEO_Interp1D_NN_32u(const uint32_t* row, int32_t len, float x);
uint32_t QXBI_GEO_Interp1D_BL_32u(const uint32_t* row, int32_t len, float x);
uint32_t QXBI_GEO_Interp1D_BC_32u(const uint32_t* row, int32_t len, float x);
int32_t QXBI_GEO_Interp1D_NN_32s(const int32_t* row, int32_t len, float x);
int32_t QXBI_GEO_Interp1D_BL_32s(const int32_t* row, int32_t len, float x);
int32_t QXBI_GEO_Interp1D_BC_32s(const int32_t* row, int32_t len, float x);
float QXBI_GEO_Interp1D_NN_32f(const float* row, int32_t len, float x);
float QXBI_GEO_Interp1D_BL_32f(const float* row, int32_t len, float x);
float QXBI_GEO_Interp1D_BC_32f(const float* row, int32_t len, float x);
double QXBI_GEO_Interp1D_NN_64f(const double* row, int32_t len, double x);
double QXBI_GEO_Interp1D_BL_64f(const double* row, int32_t len, double x);
double QXBI_GEO_Interp1D_BC_64f(const double* row, int32_t len, double x);

// 2-D: the sample of the image (row step in elements) at column x, row y.
uint8_t QXBI_GEO_Interp2D_NN_8u(const uint8_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint8_t QXBI_GEO_Interp2D_BL_8u(const uint8_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint8_t QXBI_GEO_Interp2D_BC_8u(const uint8_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint16_t QXBI_GEO_Interp2D_NN_16u(const uint16_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint16_t QXBI_GEO_Interp2D_BL_16u(const uint16_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint16_t QXBI_GEO_Interp2D_BC_16u(const uint16_t* src, int32_t step, QXBI_SIZE size, float x, float y);
int16_t QXBI_GEO_Interp2D_NN_16s(const int16_t* src, int32_t step, QXBI_SIZE size, float x, float y);
int16_t QXBI_GEO_Interp2D_BL_16s(const int16_t* src, int32_t step, QXBI_SIZE size, float x, float y);
int16_t QXBI_GEO_Interp2D_BC_16s(const int16_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint32_t QXBI_GEO_Interp2D_NN_32u(const uint32_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint32_t QXBI_GEO_Interp2D_BL_32u(const uint32_t* src, int32_t step, QXBI_SIZE size, float x, float y);
uint32_t QXBI_GEO_Interp2D_BC_32u(const uint32_t* src, int32_t step, QXBI_SIZE size, float x, float y);
int32_t QXBI_GEO_Interp2D_NN_32s(const int32_t* src, int32_t step, QXBI_SIZE size, float x, float y);
int32_t QXBI_GEO_Interp2D_BL_32s(const int32_t* src, int32_t step, QXBI_SIZE size, float x, float y);
int32_t QXBI_GEO_Interp2D_BC_32s(const int32_t* src, int32_t step, QXBI_SIZE size, float x, float y);
float QXBI_GEO_Interp2D_NN_32f(const float* src, int32_t step, QXBI_SIZE size, float x, float y);
float QXBI_GEO_Interp2D_BL_32f(const float* src, int32_t step, QXBI_SIZE size, float x, float y);
float QXBI_GEO_Interp2D_BC_32f(const float* src, int32_t step, QXBI_SIZE size, float x, float y);
double QXBI_GEO_Interp2D_NN_64f(const double* src, int32_t step, QXBI_SIZE size, double x, double y);
double QXBI_GEO_Interp2D_BL_64f(const double* src, int32_t step, QXBI_SIZE size, double x, double y);
double QXBI_GEO_Interp2D_BC_64f(const double* src, int32_t step, QXBI_SIZE size, double x, double y);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_REMAP_H_
