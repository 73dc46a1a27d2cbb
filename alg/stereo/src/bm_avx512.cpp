// Block matching of the _SSE form, AVX-512 level (F and BW): the band kernel
// (bm_band.h) with thirty-two 16-bit lanes; the last vector of a disparity
// count that is an odd multiple of 16 reads its 16 bytes with a mask.
#include <immintrin.h>

#include <cstdint>

#include "bm_band.h"
#include "bm_forms.h"

namespace {

// Halves and widening through their zero-masking forms with every lane set:
// the same instructions, while the unmasked forms' undefined pass-through
// operand trips -Wmaybe-uninitialized in some compilers.
inline __m256i lowHalf(__m512i v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 0); }
inline __m256i highHalf(__m512i v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 1); }

struct Avx512Ops {
    using V = __m512i;
    static constexpr int32_t kLanes = 32;
    static V zero() { return _mm512_setzero_si512(); }
    static V load(const uint16_t* p) { return _mm512_loadu_si512(p); }
    static void store(uint16_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V add(V a, V b) { return _mm512_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V min(V a, V b) { return _mm512_min_epu16(a, b); }
    static V orv(V a, V b) { return _mm512_or_si512(a, b); }
    static V ones(int32_t n) {
        const __mmask32 upper = n >= 32 ? 0u : ~((1u << n) - 1u);
        return _mm512_maskz_set1_epi16(upper, -1);
    }
    static V allOnes() { return _mm512_set1_epi16(-1); }
    static V absDiff(uint8_t l, const uint8_t* r, int32_t n) {
        const __m256i a = _mm256_set1_epi8(static_cast<char>(l));
        const __m256i b = n >= 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r))
                                  : lowHalf(_mm512_maskz_loadu_epi8((uint64_t{1} << n) - 1, r));
        return _mm512_maskz_cvtepu8_epi16(~__mmask32{0},
                                          _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)));
    }
    static uint16_t minLane(V v) {
        const __m256i h = _mm256_min_epu16(lowHalf(v), highHalf(v));
        const __m128i m = _mm_min_epu16(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        return static_cast<uint16_t>(_mm_extract_epi16(_mm_minpos_epu16(m), 0));
    }
    static uint64_t eqBits(V v, uint16_t m) {
        return static_cast<uint32_t>(_mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(m))));
    }
};

}  // namespace

namespace qx::stereo {

void bmProcessAvx512(const uint8_t* L, const uint8_t* R, int32_t W, int32_t H, int32_t win, int32_t minD, int32_t D,
                     int16_t* out, void* scratch) {
    uint16_t* rowSum = nullptr;
    uint16_t* texRow = nullptr;
    bmBandBlocks(scratch, H, win, &rowSum, &texRow);
    bmBands<Avx512Ops>(L, R, W, H, win, minD, D, out, rowSum, texRow);
}

}  // namespace qx::stereo
