// 3x3 erosion, AVX2 form of the row steps: 32 outputs per step with the same
// per-byte arithmetic as the baseline bodies in erode.h (for a pass: 16-bit
// products masked to their low byte, the wrap rule, the centre gate, the
// minimum where a block holds only 0 and 1; for rows of 0 and 1: minima), so
// the bytes equal the baseline form's; the tails run the baseline bodies.
// Compiled for AVX2 by its file name (cmake/QxAlgArea.cmake); called only at
// AVX level 2.
#include <immintrin.h>

#include <cstdint>

#include "erode.h"

namespace {

inline __m256i erode32(__m256i a, __m256i b, __m256i c) {
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i hi = _mm256_max_epu8(_mm256_max_epu8(a, b), c);
    if (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(hi, one), one))) == 0xFFFFFFFFu)
        return _mm256_min_epu8(_mm256_min_epu8(a, b), c);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_set1_epi16(0x00FF);
    // Unpack and pack work per 128-bit lane, so the byte order comes back as
    // it was.
    const __m256i pl =
        _mm256_and_si256(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)), low);
    const __m256i ph =
        _mm256_and_si256(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)), low);
    __m256i p = _mm256_packus_epi16(pl, ph);
    const __m256i anyZero = _mm256_or_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero));
    const __m256i wrapped = _mm256_andnot_si256(anyZero, _mm256_cmpeq_epi8(p, zero));
    p = _mm256_or_si256(p, _mm256_and_si256(wrapped, one));
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(c, zero), p);
}

template <bool Scan>
bool fusedAvx2(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t x0,
               int32_t x1, const uint8_t* next) {
    int32_t x = x0;
    __m256i acc = _mm256_setzero_si256();
    auto block = [&](int32_t i) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
        const __m256i h = _mm256_min_epu8(_mm256_min_epu8(l, r), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rNew + i), h);
        const __m256i v = _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_min_epu8(v, h));
        if constexpr (Scan) acc = _mm256_or_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + i)));
    };
    for (; x + 32 <= x1; x += 32) block(x);
    bool low = true;
    if (x < x1 && x1 - x0 >= 32)
        block(x1 - 32);  // the last 32 again: the same bytes where they overlap
    else
        low = qx::filter::erodeFusedBase(s, rNew, r0, r1, out, x, x1, Scan ? next : nullptr);
    return !Scan || (low && _mm256_testz_si256(acc, _mm256_set1_epi8(static_cast<char>(0xFE))));
}

}  // namespace

namespace qx::filter {

void erodeSpanAvx2(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t x = x0;
    for (; x + 32 <= x1; x += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i vm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), erode32(va, vb, vm));
    }
    if (x < x1 && x1 - x0 >= 32) {
        // The last 32 outputs again: the same bytes where they overlap.
        x = x1 - 32;
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i vm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), erode32(va, vb, vm));
        return;
    }
    erodeSpanBase(a, m, b, out, x, x1);
}

void erodeMin3Avx2(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t x = x0;
    auto block = [&](int32_t i) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i vm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_min_epu8(_mm256_min_epu8(va, vb), vm));
    };
    for (; x + 32 <= x1; x += 32) block(x);
    if (x < x1 && x1 - x0 >= 32)
        block(x1 - 32);  // the last 32 again: the same bytes where they overlap
    else
        erodeMin3Base(a, m, b, out, x, x1);
}

bool erodeFusedAvx2(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t x0,
                    int32_t x1, const uint8_t* next) {
    if (!next) return fusedAvx2<false>(s, rNew, r0, r1, out, x0, x1, next);
    return fusedAvx2<true>(s, rNew, r0, r1, out, x0, x1, next);
}

bool erodeLowAvx2(const uint8_t* s, int32_t n) {
    int32_t x = 0;
    __m256i acc = _mm256_setzero_si256();
    for (; x + 32 <= n; x += 32)
        acc = _mm256_or_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x)));
    return _mm256_testz_si256(acc, _mm256_set1_epi8(static_cast<char>(0xFE))) && erodeLowBase(s + x, n - x);
}

}  // namespace qx::filter
