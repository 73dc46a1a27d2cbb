// Private part of the 3x3 erosion: the scalar and 16-lane SSE2 bodies of the
// row steps, shared by the baseline form (erode.cpp) and the tails of the AVX2
// form (erode_avx2.cpp), the AVX2 and AVX-512 steps, and the path switch
// through which tests run each form. Definitions have internal linkage, so
// that the copy compiled for AVX2 never replaces the baseline one.
#ifndef QX_ERODE_H_
#define QX_ERODE_H_

#include <emmintrin.h>

#include <cstdint>

#include "qx_simd.h"
#include "qxb_base.h"

namespace qx::filter {

// The two passes and the n-fold erosion behind _QXBI_ErodeRow3_8u_C1R,
// _QXBI_ErodeCol3_8u_C1R and _QXBI_Erode3x3_8u_C1R in the form of a SIMD
// level (the exported kernels pass the usable level; below kAvx2 the baseline
// form). A level only where the CPU has it.
void erodeRow3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
               qx::common::SimdLevel level);
void erodeCol3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
               qx::common::SimdLevel level);
void erode3x3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t n,
              uint8_t* buffer, qx::common::SimdLevel level);

// out[x] for x in [x0, x1) from rows a (neighbour), m (centre), b (neighbour),
// 32 lanes at a time; the tail through erodeSpanBase. Defined in
// erode_avx2.cpp.
void erodeSpanAvx2(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1);
void erodeSpanAvx512(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1);

// The steps for rows of 0 and 1 only, where every rule of a pass is the
// minimum (see erode16). min3: out[x] = min(a[x], m[x], b[x]) for x in
// [x0, x1). fused: both passes of one output row at once, from the new input
// row s and the row-pass results r0, r1 of the two rows above it: h =
// min(s[x - 1], s[x], s[x + 1]) goes to rNew[x] (the new row's row pass) and
// min(r0[x], r1[x], h) to out[x], for x in [x0, x1) (x0 >= 1, the caller does
// the edge columns); with a row next (else null) it also returns whether
// next[x0 .. x1) holds only 0 and 1, so that the row after s is read while
// this one is computed instead of in a pass of its own. low: whether n bytes hold only 0 and 1 (their bitwise
// OR is at most 1).
void erodeMin3Avx2(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1);
void erodeMin3Avx512(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1);
bool erodeFusedAvx2(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t x0,
                    int32_t x1, const uint8_t* next);
bool erodeFusedAvx512(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t x0,
                      int32_t x1, const uint8_t* next);
bool erodeLowAvx2(const uint8_t* s, int32_t n);
bool erodeLowAvx512(const uint8_t* s, int32_t n);

namespace {

// The product of the neighbours modulo 256, raised to 1 where two set
// neighbours wrap to 0.
inline uint8_t erodeBoth(uint32_t a, uint32_t b) {
    const uint32_t p = (a * b) & 0xFFu;
    return static_cast<uint8_t>((a != 0 && b != 0 && p == 0) ? 1u : p);
}

// out = in where the centre is set, else 0 (the edge rule: one neighbour).
inline uint8_t erodeGate(uint8_t centre, uint8_t v) { return centre != 0 ? v : uint8_t(0); }

// 16 outputs of a pass at once (SSE2): centre c, neighbours a and b.
inline __m128i erode16(__m128i a, __m128i b, __m128i c) {
    // Where all 48 values are 0 or 1 the product is the minimum and never
    // wraps (it is 0 only when a factor is), and the centre gate is a minimum
    // too: min(a, b, c), the same bytes as the general rule below.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i hi = _mm_max_epu8(_mm_max_epu8(a, b), c);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(hi, one), one)) == 0xFFFF)
        return _mm_min_epu8(_mm_min_epu8(a, b), c);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i pl = _mm_and_si128(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)), low);
    const __m128i ph = _mm_and_si128(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)), low);
    __m128i p = _mm_packus_epi16(pl, ph);
    // Both neighbours set but the product wrapped to 0: keep the pixel set.
    const __m128i anyZero = _mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero));
    const __m128i wrapped = _mm_andnot_si128(anyZero, _mm_cmpeq_epi8(p, zero));
    p = _mm_or_si128(p, _mm_and_si128(wrapped, one));
    return _mm_andnot_si128(_mm_cmpeq_epi8(c, zero), p);
}

// The baseline span: 16 lanes at a time, then one by one.
inline void erodeSpanBase(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t x = x0;
    for (; x + 16 <= x1; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), erode16(va, vb, vm));
    }
    for (; x < x1; ++x) out[x] = erodeGate(m[x], erodeBoth(a[x], b[x]));
}

inline uint8_t min8(uint8_t a, uint8_t b) { return b < a ? b : a; }

inline void erodeMin3Base(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t x = x0;
    for (; x + 16 <= x1; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_min_epu8(_mm_min_epu8(va, vb), vm));
    }
    for (; x < x1; ++x) out[x] = min8(min8(a[x], b[x]), m[x]);
}

template <bool Scan>
inline bool erodeFusedBaseT(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out,
                            int32_t x0, int32_t x1, const uint8_t* next) {
    int32_t x = x0;
    __m128i acc = _mm_setzero_si128();
    for (; x + 16 <= x1; x += 16) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 1));
        const __m128i h = _mm_min_epu8(_mm_min_epu8(l, r), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rNew + x), h);
        const __m128i v = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_min_epu8(v, h));
        if constexpr (Scan) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + x)));
    }
    uint32_t hi = 0;
    if constexpr (Scan)
        hi = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(acc, _mm_set1_epi8(static_cast<char>(0xFE))),
                                              _mm_setzero_si128())) == 0xFFFF
                 ? 0u
                 : 2u;
    for (; x < x1; ++x) {
        const uint8_t h = min8(min8(s[x - 1], s[x + 1]), s[x]);
        rNew[x] = h;
        out[x] = min8(min8(r0[x], r1[x]), h);
        if constexpr (Scan) hi |= next[x];
    }
    return hi <= 1;
}

inline bool erodeFusedBase(const uint8_t* s, uint8_t* rNew, const uint8_t* r0, const uint8_t* r1, uint8_t* out,
                           int32_t x0, int32_t x1, const uint8_t* next) {
    if (next) return erodeFusedBaseT<true>(s, rNew, r0, r1, out, x0, x1, next);
    return erodeFusedBaseT<false>(s, rNew, r0, r1, out, x0, x1, nullptr);
}

inline bool erodeLowBase(const uint8_t* s, int32_t n) {
    int32_t x = 0;
    __m128i acc = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
    uint32_t v = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(acc, _mm_set1_epi8(static_cast<char>(0xFE))),
                                                  _mm_setzero_si128())) == 0xFFFF
                     ? 0u
                     : 2u;
    for (; x < n; ++x) v |= s[x];
    return v <= 1;
}

// out[x] = c[x] set ? v[x] : 0 over n bytes: the edge rule of the column pass.
inline void erodeGateRow(const uint8_t* c, const uint8_t* v, uint8_t* out, int32_t n) {
    int32_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(_mm_cmpeq_epi8(vc, zero), vv));
    }
    for (; x < n; ++x) out[x] = erodeGate(c[x], v[x]);
}

}  // namespace
}  // namespace qx::filter

#endif  // QX_ERODE_H_
