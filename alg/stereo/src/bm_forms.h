// The vector forms of the _SSE block matcher beside its SSE4.2 kernel
// (bm_sse.cpp), chosen by the processor's level: every form gives the SSE4.2
// kernel's bits. Arguments as the kernel's: the prefiltered pair L, R (W x H,
// step W), the window, the smallest disparity and the count D (a multiple of
// 16, at most 300), the output map, and the scratch of
// QXB3D_BINOSTEREO_BM_BufferSize_SSE.
#ifndef QX_BM_FORMS_H_
#define QX_BM_FORMS_H_

#include <cstdint>

namespace qx::stereo {

void bmProcessAvx2(const uint8_t* L, const uint8_t* R, int32_t W, int32_t H, int32_t win, int32_t minD, int32_t D,
                   int16_t* out, void* scratch);
void bmProcessAvx512(const uint8_t* L, const uint8_t* R, int32_t W, int32_t H, int32_t win, int32_t minD, int32_t D,
                     int16_t* out, void* scratch);
}  // namespace qx::stereo

#endif
