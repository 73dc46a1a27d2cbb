// 3x3 erosion, AVX-512 form of the row steps: 64 outputs per step with the
// same per-byte arithmetic as the baseline bodies in erode.h (for a pass:
// 16-bit products masked to their low byte, the wrap rule, the centre gate,
// the minimum where a block holds only 0 and 1; for rows of 0 and 1: minima),
// so the bytes equal the baseline form's. The last partial block runs with
// masked loads and stores, which touch no byte outside the mask. Compiled for
// AVX-512 F and BW by its file name (cmake/QxAlgArea.cmake); called only on a
// CPU with both.
#include <immintrin.h>

#include <cstdint>

#include "erode.h"

namespace {

inline __m512i erode64(__m512i a, __m512i b, __m512i c) {
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i hi = _mm512_max_epu8(_mm512_max_epu8(a, b), c);
    if (_mm512_cmpgt_epu8_mask(hi, one) == 0) return _mm512_min_epu8(_mm512_min_epu8(a, b), c);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i low = _mm512_set1_epi16(0x00FF);
    // Unpack and pack work per 128-bit lane, so the byte order comes back as
    // it was.
    const __m512i pl =
        _mm512_and_si512(_mm512_mullo_epi16(_mm512_unpacklo_epi8(a, zero), _mm512_unpacklo_epi8(b, zero)), low);
    const __m512i ph =
        _mm512_and_si512(_mm512_mullo_epi16(_mm512_unpackhi_epi8(a, zero), _mm512_unpackhi_epi8(b, zero)), low);
    const __m512i p = _mm512_packus_epi16(pl, ph);
    // Both neighbours set but the product wrapped to 0: 1. A cleared centre: 0.
    const __mmask64 bothSet = _mm512_test_epi8_mask(a, a) & _mm512_test_epi8_mask(b, b);
    const __mmask64 wrapped = bothSet & _mm512_testn_epi8_mask(p, p);
    const __m512i q = _mm512_mask_mov_epi8(p, wrapped, one);
    return _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(c, c), q);
}

// The lanes below n (0 < n < 64).
inline __mmask64 tailMask(int32_t n) { return (1ULL << n) - 1; }

inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline __m512i load(const uint8_t* p, __mmask64 k) { return _mm512_maskz_loadu_epi8(k, p); }

template <bool Scan>
bool fusedAvx512(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t x0,
                 int32_t x1, const uint8_t* next) {
    int32_t x = x0;
    __m512i acc = _mm512_setzero_si512();
    for (; x + 64 <= x1; x += 64) {
        const __m512i h = _mm512_min_epu8(_mm512_min_epu8(load(s + x - 1), load(s + x + 1)), load(s + x));
        _mm512_storeu_si512(rNew + x, h);
        _mm512_storeu_si512(out + x, _mm512_min_epu8(_mm512_min_epu8(load(r0 + x), load(r1 + x)), h));
        if constexpr (Scan) acc = _mm512_or_si512(acc, load(next + x));
    }
    if (x < x1) {
        const __mmask64 k = tailMask(x1 - x);
        const __m512i h = _mm512_min_epu8(_mm512_min_epu8(load(s + x - 1, k), load(s + x + 1, k)), load(s + x, k));
        _mm512_mask_storeu_epi8(rNew + x, k, h);
        _mm512_mask_storeu_epi8(out + x, k, _mm512_min_epu8(_mm512_min_epu8(load(r0 + x, k), load(r1 + x, k)), h));
        if constexpr (Scan) acc = _mm512_or_si512(acc, load(next + x, k));
    }
    return !Scan || _mm512_test_epi8_mask(acc, _mm512_set1_epi8(static_cast<char>(0xFE))) == 0;
}

}  // namespace

namespace qx::filter {

void erodeSpanAvx512(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t x = x0;
    for (; x + 64 <= x1; x += 64) _mm512_storeu_si512(out + x, erode64(load(a + x), load(b + x), load(m + x)));
    if (x < x1) {
        const __mmask64 k = tailMask(x1 - x);
        _mm512_mask_storeu_epi8(out + x, k, erode64(load(a + x, k), load(b + x, k), load(m + x, k)));
    }
}

void erodeMin3Avx512(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t x = x0;
    for (; x + 64 <= x1; x += 64)
        _mm512_storeu_si512(out + x, _mm512_min_epu8(_mm512_min_epu8(load(a + x), load(b + x)), load(m + x)));
    if (x < x1) {
        const __mmask64 k = tailMask(x1 - x);
        _mm512_mask_storeu_epi8(out + x, k,
                                _mm512_min_epu8(_mm512_min_epu8(load(a + x, k), load(b + x, k)), load(m + x, k)));
    }
}

bool erodeFusedAvx512(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t x0,
                      int32_t x1, const uint8_t* next) {
    if (!next) return fusedAvx512<false>(s, rNew, r0, r1, out, x0, x1, next);
    return fusedAvx512<true>(s, rNew, r0, r1, out, x0, x1, next);
}

bool erodeLowAvx512(const uint8_t* s, int32_t n) {
    int32_t x = 0;
    __m512i acc = _mm512_setzero_si512();
    for (; x + 64 <= n; x += 64) acc = _mm512_or_si512(acc, load(s + x));
    if (x < n) acc = _mm512_or_si512(acc, load(s + x, tailMask(n - x)));
    return _mm512_test_epi8_mask(acc, _mm512_set1_epi8(static_cast<char>(0xFE))) == 0;
}

}  // namespace qx::filter
