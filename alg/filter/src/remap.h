// Internal bilinear remap loops, one per element type, that the remap hands
// over to for every interpolation code but 1 and 4. Not exported: the fill is
// already narrowed to the element type. Not installed.
#ifndef QX_REMAP_H_
#define QX_REMAP_H_

#include <stdint.h>

#include "qx_simd.h"
#include "qxbi_remap.h"

#define QXBI_REMAP_INTERNAL __attribute__((visibility("hidden")))

extern "C" {
QXBI_REMAP_INTERNAL void _QXBI_RemapBL_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst,
                                              int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps,
                                              int32_t mapStep, uint8_t fill);
QXBI_REMAP_INTERNAL void _QXBI_RemapBL_16u_C1R(const uint16_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint16_t* dst,
                                               int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps,
                                               int32_t mapStep, uint16_t fill);
QXBI_REMAP_INTERNAL void _QXBI_RemapBL_16s_C1R(const int16_t* src, int32_t srcStep, QXBI_SIZE srcSize, int16_t* dst,
                                               int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps,
                                               int32_t mapStep, int16_t fill);
QXBI_REMAP_INTERNAL void _QXBI_RemapBL_32u_C1R(const uint32_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint32_t* dst,
                                               int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps,
                                               int32_t mapStep, uint32_t fill);
QXBI_REMAP_INTERNAL void _QXBI_RemapBL_32s_C1R(const int32_t* src, int32_t srcStep, QXBI_SIZE srcSize, int32_t* dst,
                                               int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps,
                                               int32_t mapStep, int32_t fill);
QXBI_REMAP_INTERNAL void _QXBI_RemapBL_32f_C1R(const float* src, int32_t srcStep, QXBI_SIZE srcSize, float* dst,
                                               int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps,
                                               int32_t mapStep, float fill);
QXBI_REMAP_INTERNAL void _QXBI_RemapBL_64f_C1R(const double* src, int32_t srcStep, QXBI_SIZE srcSize, double* dst,
                                               int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps,
                                               int32_t mapStep, double fill);
}

namespace qx::filter {

// _QXBI_RemapBL_8u_C1R in the form of a SIMD level (the exported kernel
// passes the usable one): kAvx2 and above the AVX2 form, below it the base
// form; sources whose byte offsets exceed 32 bits always take the base form.
// A level only where the CPU has it.
void remapBL8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
               const QXBI_REMAP_MAPS* maps, int32_t mapStep, uint8_t fill, qx::common::SimdLevel level);

// The AVX2 form (remap_avx2.cpp), for sources of at least one pixel whose
// last byte offset fits 31 bits.
void remapBL8uAvx2(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                   QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, uint8_t fill);

}  // namespace qx::filter

#endif  // QX_REMAP_H_
