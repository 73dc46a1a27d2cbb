// Block matching of the _SSE form, AVX2 level: the band kernel (bm_band.h)
// with sixteen 16-bit lanes.
#include <immintrin.h>

#include <cstdint>

#include "bm_band.h"
#include "bm_forms.h"

namespace {

// Supplies the Ops operations of bmBands as AVX2 intrinsics over sixteen unsigned 16-bit lanes.
struct Avx2Ops {
    using V = __m256i;
    static constexpr int32_t kLanes = 16;
    static V zero() { return _mm256_setzero_si256(); }
    static V load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V min(V a, V b) { return _mm256_min_epu16(a, b); }
    static V orv(V a, V b) { return _mm256_or_si256(a, b); }
    // D is a multiple of 16: every vector is whole.
    static V ones(int32_t) { return _mm256_setzero_si256(); }
    static V allOnes() { return _mm256_set1_epi16(-1); }
    // Reads 16 bytes of r; one saturating subtraction is 0, so their OR gives |l - r[i]| before
    // widening. The count is ignored because every vector is whole.
    static V absDiff(uint8_t l, const uint8_t* r, int32_t) {
        const __m128i a = _mm_set1_epi8(static_cast<char>(l));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
        return _mm256_cvtepu8_epi16(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
    }
    static uint16_t minLane(V v) {
        // Folds the two 128-bit halves with an unsigned min; minpos then leaves the smallest of
        // those eight words in word 0.
        const __m128i m = _mm_min_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        return static_cast<uint16_t>(_mm_extract_epi16(_mm_minpos_epu16(m), 0));
    }
    static uint64_t eqBits(V v, uint16_t m) {
        // Equal lanes become 0xFFFF; the signed pack turns them into 0xFF bytes, whose sign bits
        // movemask collects.
        const __m256i eq = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(static_cast<short>(m)));
        // Lanes 0..7 as bytes 0..7 and lanes 8..15 as bytes 16..23.
        const uint32_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(eq, _mm256_setzero_si256())));
        // Bits 0..7 stay and bits 16..23 move to 8..15, so bit i marks lane i: lane 9 equal sets
        // bit 17, then bit 9.
        return (b & 0xFFu) | ((b >> 8) & 0xFF00u);
    }
};

}  // namespace

namespace qx::stereo {

void bmProcessAvx2(const uint8_t* L, const uint8_t* R, int32_t W, int32_t H, int32_t win, int32_t minD, int32_t D,
                   int16_t* out, void* scratch) {
    uint16_t* rowSum = nullptr;
    uint16_t* texRow = nullptr;
    // Sets rowSum and texRow inside scratch before bmBands reads or writes them.
    bmBandBlocks(scratch, H, win, &rowSum, &texRow);
    bmBands<Avx2Ops>(L, R, W, H, win, minD, D, out, rowSum, texRow);
}

}  // namespace qx::stereo
