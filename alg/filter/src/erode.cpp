// 3x3 erosion of two-level images as a row pass and a column pass.
//
// A pass keeps a set centre only where both neighbours along the pass are set;
// the result carries the product of the neighbours modulo 256 (0/1 images
// stay 0/1, 0/255 images give 1 or 255), raised to 1 where that product
// wraps to 0 so that two set neighbours can never erase each other (16 x 16,
// 128 x 2). A neighbour outside the region counts as a factor 1.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "maxmin.h"
#include "qxbi_image.h"
#include "qxbi_morph.h"

namespace {

inline uint8_t both(uint32_t a, uint32_t b) {
    const uint32_t p = (a * b) & 0xFFu;
    return static_cast<uint8_t>((a != 0 && b != 0 && p == 0) ? 1u : p);
}

// out = in where the centre is set, else 0 (the edge rule: one neighbour).
inline uint8_t gate(uint8_t centre, uint8_t v) { return centre != 0 ? v : uint8_t(0); }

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
    p = _mm_or_si128(p, _mm_and_si128(wrapped, _mm_set1_epi8(1)));
    return _mm_andnot_si128(_mm_cmpeq_epi8(c, zero), p);
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// out[x] for x in [x0, x1) from rows a (neighbour), m (centre), b (neighbour).
inline void erodeSpan(const uint8_t* a, const uint8_t* m, const uint8_t* b, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t x = x0;
    for (; x + 16 <= x1; x += 16) store16(out + x, erode16(load16(a + x), load16(b + x), load16(m + x)));
    for (; x < x1; ++x) out[x] = gate(m[x], both(a[x], b[x]));
}

}  // namespace

extern "C" {

void _QXBI_Erode3x3BufferSize_8u(QXBI_SIZE roi, uint64_t* size) {
    *size = qx::filter::align128(qx::filter::area64(roi.width, roi.height));
}

void _QXBI_ErodeRow3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0) return;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStep;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
        if (w == 1) {
            out[0] = in[0];
            continue;
        }
        out[0] = gate(in[0], in[1]);
        erodeSpan(in - 1, in, in + 1, out, 1, w - 1);
        out[w - 1] = gate(in[w - 1], in[w - 2]);
    }
}

void _QXBI_ErodeCol3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0) return;
    auto in = [&](int32_t y) { return src + static_cast<int64_t>(y) * srcStep; };
    auto out = [&](int32_t y) { return dst + static_cast<int64_t>(y) * dstStep; };
    if (h == 1) {
        std::memcpy(out(0), in(0), static_cast<size_t>(w));
        return;
    }
    for (int32_t x = 0; x < w; ++x) out(0)[x] = gate(in(0)[x], in(1)[x]);
    for (int32_t y = 1; y < h - 1; ++y) {
        erodeSpan(in(y - 1), in(y), in(y + 1), out(y), 0, w);
    }
    for (int32_t x = 0; x < w; ++x) out(h - 1)[x] = gate(in(h - 1)[x], in(h - 2)[x]);
}

void _QXBI_Erode3x3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t n,
                           uint8_t* buffer) {
    if (roi.width <= 0 || roi.height <= 0) return;
    if (n <= 0) {
        _QXBI_Copy_8u_C1R(src, srcStep, dst, dstStep, roi);
        return;
    }
    // The first row pass reads the source directly: the same as copying it
    // into dst first, one pass less.
    for (int32_t i = 0; i < n; ++i) {
        if (i == 0)
            _QXBI_ErodeRow3_8u_C1R(src, srcStep, buffer, roi.width, roi);
        else
            _QXBI_ErodeRow3_8u_C1R(dst, dstStep, buffer, roi.width, roi);
        _QXBI_ErodeCol3_8u_C1R(buffer, roi.width, dst, dstStep, roi);
    }
}

}  // extern "C"
