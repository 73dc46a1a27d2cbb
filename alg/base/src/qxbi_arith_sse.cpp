// SSE twin of the mask inversion: 16 pixels per block.
//
// This file is compiled with SSE4.2 flags, so it includes no shared inline
// helpers: an inline function built here could be the one the linker keeps
// for the plain code too.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "qxbi_arith.h"

extern "C" void _QXBI_Not_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                     QXBI_SIZE roi) {
    if (roi.width < 1 || roi.height < 1) return;
    const int32_t blocks = roi.width & ~15;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < roi.height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        int32_t x = 0;
        for (; x < blocks; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
            // Byte-wise equality with zero gives 0xFF or 0x00: the mask directly.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_cmpeq_epi8(v, zero));
        }
        for (; x < roi.width; ++x) d[x] = s[x] == 0 ? 255 : 0;
    }
}
