// Fast Gaussian smoothing, AVX2 form of the SIMD pair: the same scratch
// layout, the same recurrences, integer sums and single-precision
// normalisation as the plain form, so the output is identical; only the
// organisation differs: - horizontal pass: eight rows at a time, one row per
// 32-bit lane, from the rows interleaved in the ring block; eight positions of
// the eight rows are transposed in registers and stored as eight bytes per
// row; - vertical pass: blocks of 32 columns, each run through all rows with
// its three running sums in registers and its ring rows (32 bytes each) in the
// ring block. For m <= 6 the sums are kept in 16-bit lanes: they are formed by
// additions, subtractions and a multiplication by 3 only, which wrap modulo
// 2^16 consistently, and the raw sum S itself lies in 0 .. 255 m^3 <= 55,080 <
// 2^16, so its 16-bit value is exact although D and S1 may wrap. Wider kernels
// run the blocks in 32-bit lanes, 16 columns at a time. For m = 2 and m = 4 (k
// = 2 to 5 and 9 to 11) the interior factor 1 / m^3 is 2^-3 or 2^-6, exact in
// single precision, and so is its product with any raw sum (below 2^24), so
// trunc(S / m^3) is S shifted right by 3 or 6: the interior outputs of these
// kernels take the shift instead of the float conversion, with the same
// result. For m = 2 both passes form the equivalent direct convolution 1 3 3 1
// instead (row2, cols2). Rows or columns left over, lines shorter than the
// support and kernels whose sums need 64 bits run the scalar body of gauss.h.
// Compiled for AVX2 by its file name (cmake/QxAlgArea.cmake); called only at
// AVX level 2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gauss.h"

using qx::filter::GaussNorm;
using qx::filter::GaussParams;
using qx::filter::gaussParams;

namespace {

// The shift that equals the interior normalisation, or -1.
inline int32_t interiorShift(const GaussParams& g) { return g.m == 2 ? 3 : g.m == 4 ? 6 : -1; }

}  // namespace

namespace {

// Interior outputs of eight raw sums S: trunc((float)S / m^3), and for boxes
// where that product can be one off, gaussInterior's correction by the
// integer remainder (v m^3 <= 255 m^3 fits 32 bits for these kernels).
struct Interior8 {
    __m256 fint;
    __m256i m3, m3less1;
    bool exact;
    explicit Interior8(const GaussParams& g)
        : fint(_mm256_set1_ps(g.fint)),
          m3(_mm256_set1_epi32(static_cast<int32_t>(g.m3))),
          m3less1(_mm256_set1_epi32(static_cast<int32_t>(g.m3 - 1))),
          exact(g.exact) {}
    __m256i operator()(__m256i S) const {
        __m256i v = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(S), fint));
        if (exact) return v;
        const __m256i r = _mm256_sub_epi32(S, _mm256_mullo_epi32(v, m3));
        v = _mm256_add_epi32(v, _mm256_srai_epi32(r, 31));           // r < 0: one less
        return _mm256_sub_epi32(v, _mm256_cmpgt_epi32(r, m3less1));  // r >= m^3: one more
    }
};

// Eight bytes (one per lane) widened to 32-bit lanes.
inline __m256i load8u8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen bytes (half 0 or 1 of 32) widened to 16-bit lanes.
inline __m256i w16(const uint8_t* p, int half) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * half)));
}

// Eight bytes (half 0 or 1 of 16) widened to 32-bit lanes.
inline __m256i w32(const uint8_t* p, int half) { return load8u8(p + 8 * half); }

// Horizontal pass of eight rows at once (32-bit sums), lane r holding row r.
// P8 holds the eight padded rows interleaved (8 bytes per position, the
// zero padding already in place). The rows are read whole before any output
// is written, so dst may be src.
void rows8(const uint8_t* const in[8], uint8_t* const out[8], uint8_t* P8, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    const int32_t m = g.m;
    const int32_t w = nm.len;
    // Interleave the rows into positions 3m .. 3m + w - 1: 16 positions of
    // eight rows per step by three rounds of byte, word and dword unpacks.
    uint8_t* base = P8 + 8 * static_cast<int64_t>(3 * m);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i r[8];
        for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + x));
        const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpackhi_epi8(r[0], r[1]);
        const __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]), a3 = _mm_unpackhi_epi8(r[2], r[3]);
        const __m128i a4 = _mm_unpacklo_epi8(r[4], r[5]), a5 = _mm_unpackhi_epi8(r[4], r[5]);
        const __m128i a6 = _mm_unpacklo_epi8(r[6], r[7]), a7 = _mm_unpackhi_epi8(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi16(a1, a3), b3 = _mm_unpackhi_epi16(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi16(a4, a6), b5 = _mm_unpackhi_epi16(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi16(a5, a7), b7 = _mm_unpackhi_epi16(a5, a7);
        __m128i* o = reinterpret_cast<__m128i*>(base + 8 * static_cast<int64_t>(x));
        _mm_storeu_si128(o + 0, _mm_unpacklo_epi32(b0, b4));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(b0, b4));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(b1, b5));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(b1, b5));
        _mm_storeu_si128(o + 4, _mm_unpacklo_epi32(b2, b6));
        _mm_storeu_si128(o + 5, _mm_unpackhi_epi32(b2, b6));
        _mm_storeu_si128(o + 6, _mm_unpacklo_epi32(b3, b7));
        _mm_storeu_si128(o + 7, _mm_unpackhi_epi32(b3, b7));
    }
    for (; x < w; ++x)
        for (int r = 0; r < 8; ++r) base[8 * static_cast<int64_t>(x) + r] = in[r][x];

    const Interior8 interior(g);
    const __m256 v255 = _mm256_set1_ps(255.0f);
    auto L = [&](int32_t t) { return load8u8(P8 + 8 * static_cast<int64_t>(t)); };
    __m256i D = _mm256_setzero_si256(), S1 = D, S = D;
    const int32_t m2 = 2 * m, m3 = 3 * m;
    auto advance = [&](int32_t t) {
        const __m256i q = _mm256_sub_epi32(L(t + m), L(t + m2));
        const __m256i d =
            _mm256_add_epi32(_mm256_sub_epi32(L(t + m3), L(t)), _mm256_add_epi32(_mm256_slli_epi32(q, 1), q));
        D = _mm256_add_epi32(D, d);
        S1 = _mm256_add_epi32(S1, D);
        S = _mm256_add_epi32(S, S1);
    };
    // One position: lane r is the output of row r (values 0 .. 255).
    auto put1 = [&](int32_t xo, __m256i lanes) {
        alignas(32) int32_t b[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), lanes);
        for (int r = 0; r < 8; ++r) out[r][xo] = static_cast<uint8_t>(b[r]);
    };
    auto border = [&](int32_t xo) {
        const __m256 v = _mm256_min_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(S), _mm256_set1_ps(nm.factor(xo))), v255);
        put1(xo, _mm256_cvttps_epi32(v));
    };
    for (int32_t t = 0; t < g.half; ++t) advance(t);
    int32_t xo = 0;
    for (; xo < w && !nm.interior(xo); ++xo) {
        advance(xo + g.half);
        border(xo);
    }
    // Interior outputs eight positions at a time, then an 8 x 8 byte
    // transpose: the 32-bit results are packed to bytes (positions 0-3 of
    // rows 0-3 in the low half, of rows 4-7 in the high half, and the same for
    // positions 4-7), regrouped by row within each half and interleaved so
    // that each row's eight bytes are one 64-bit element.
    const __m256i byRow = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    const int32_t shift = interiorShift(g);
    const __m128i vshift = _mm_cvtsi32_si128(shift < 0 ? 0 : shift);
    for (; xo + 8 <= nm.rightBegin && nm.interior(xo); xo += 8) {
        __m256i o[8];
        if (shift >= 0) {
            for (int i = 0; i < 8; ++i) {
                advance(xo + g.half + i);
                o[i] = _mm256_srl_epi32(S, vshift);
            }
        } else {
            for (int i = 0; i < 8; ++i) {
                advance(xo + g.half + i);
                o[i] = interior(S);
            }
        }
        const __m256i q0 = _mm256_shuffle_epi8(
            _mm256_packus_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3])), byRow);
        const __m256i q1 = _mm256_shuffle_epi8(
            _mm256_packus_epi16(_mm256_packs_epi32(o[4], o[5]), _mm256_packs_epi32(o[6], o[7])), byRow);
        // q0 half h, dword r: row r (+4 for h = 1), positions 0-3; q1 the
        // same for positions 4-7.
        const __m256i lo = _mm256_unpacklo_epi32(q0, q1);  // rows 0, 1 | 4, 5
        const __m256i hi = _mm256_unpackhi_epi32(q0, q1);  // rows 2, 3 | 6, 7
        const __m128i l0 = _mm256_castsi256_si128(lo), l1 = _mm256_extracti128_si256(lo, 1);
        const __m128i h0 = _mm256_castsi256_si128(hi), h1 = _mm256_extracti128_si256(hi, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[0] + xo), l0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[1] + xo), _mm_unpackhi_epi64(l0, l0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2] + xo), h0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[3] + xo), _mm_unpackhi_epi64(h0, h0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[4] + xo), l1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[5] + xo), _mm_unpackhi_epi64(l1, l1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[6] + xo), h1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[7] + xo), _mm_unpackhi_epi64(h1, h1));
    }
    for (; xo < w && nm.interior(xo); ++xo) {
        advance(xo + g.half);
        put1(xo, interior(S));
    }
    for (; xo < w; ++xo) {
        advance(xo + g.half);
        border(xo);
    }
}

// Output bytes of 32 columns from four vectors of eight 32-bit sums
// (columns 0-7, 8-15, 16-23, 24-31), scaled by f, clamped to 255 on border
// rows, truncated.
inline void out32(uint8_t* out, __m256i s0, __m256i s1, __m256i s2, __m256i s3, __m256 f, bool border) {
    const __m256 v255 = _mm256_set1_ps(255.0f);
    auto cv = [&](__m256i s) {
        __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(s), f);
        if (border) v = _mm256_min_ps(v, v255);
        return _mm256_cvttps_epi32(v);
    };
    const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(cv(s0), cv(s1)), _mm256_packs_epi32(cv(s2), cv(s3)));
    // dwords: s0[0-3] s1[0-3] s2[0-3] s3[0-3] | s0[4-7] s1[4-7] s2[4-7] s3[4-7]
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(b, order));
}

// Vertical pass over the columns [col, col + 32) in 16-bit lanes (m <= 6),
// in place on dst; ring holds r rows of 32 bytes.
void cols32x16(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, uint8_t* ring, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    const int32_t r = g.r;
    const int32_t m = g.m;
    std::memset(ring, 0, 32 * static_cast<size_t>(r));
    __m256i D0 = _mm256_setzero_si256(), D1 = D0, A0 = D0, A1 = D0, S0 = D0, S1 = D0;
    // Ring slots of step s: oldest s % r, then (s + m), (s + 2m), newest (s + 3m).
    int32_t i0 = 0, i1 = m % r, i2 = (2 * m) % r, i3 = (3 * m) % r;
    const __m256 fint = _mm256_set1_ps(g.fint);
    const int32_t shift = interiorShift(g);
    const __m128i vshift = _mm_cvtsi32_si128(shift < 0 ? 0 : shift);
    for (int32_t s = 0; s < h + g.half; ++s) {
        uint8_t* n = ring + 32 * static_cast<int64_t>(i3);
        const __m256i row =
            s < h ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + static_cast<int64_t>(s) * dstStep + col))
                  : _mm256_setzero_si256();
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(n), row);
        const uint8_t* r0 = ring + 32 * static_cast<int64_t>(i0);
        const uint8_t* r1 = ring + 32 * static_cast<int64_t>(i1);
        const uint8_t* r2 = ring + 32 * static_cast<int64_t>(i2);
        {
            const __m256i q = _mm256_sub_epi16(w16(r1, 0), w16(r2, 0));
            const __m256i d =
                _mm256_add_epi16(_mm256_sub_epi16(w16(n, 0), w16(r0, 0)), _mm256_add_epi16(_mm256_slli_epi16(q, 1), q));
            D0 = _mm256_add_epi16(D0, d);
            A0 = _mm256_add_epi16(A0, D0);
            S0 = _mm256_add_epi16(S0, A0);
        }
        {
            const __m256i q = _mm256_sub_epi16(w16(r1, 1), w16(r2, 1));
            const __m256i d =
                _mm256_add_epi16(_mm256_sub_epi16(w16(n, 1), w16(r0, 1)), _mm256_add_epi16(_mm256_slli_epi16(q, 1), q));
            D1 = _mm256_add_epi16(D1, d);
            A1 = _mm256_add_epi16(A1, D1);
            S1 = _mm256_add_epi16(S1, A1);
        }
        if (++i0 == r) i0 = 0;
        if (++i1 == r) i1 = 0;
        if (++i2 == r) i2 = 0;
        if (++i3 == r) i3 = 0;
        if (s < g.half) continue;
        const int32_t y = s - g.half;
        const bool interior = nm.interior(y);
        if (interior && shift >= 0) {
            // Shifted sums are at most 255: pack, then undo the per-half order.
            const __m256i b = _mm256_packus_epi16(_mm256_srl_epi16(S0, vshift), _mm256_srl_epi16(S1, vshift));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + static_cast<int64_t>(y) * dstStep + col),
                                _mm256_permute4x64_epi64(b, 0xD8));
            continue;
        }
        const __m256 f = interior ? fint : _mm256_set1_ps(nm.factor(y));
        // The 16-bit raw sums are exact (0 .. 55,080): widen without sign.
        out32(dst + static_cast<int64_t>(y) * dstStep + col, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(S0)),
              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(S0, 1)), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(S1)),
              _mm256_cvtepu16_epi32(_mm256_extracti128_si256(S1, 1)), f, !interior);
    }
}

// The same over [col, col + 16) in 32-bit lanes (any m whose sums fit 32
// bits); the 16 output bytes are the first half of out32's.
void cols16x32(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, uint8_t* ring, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    const int32_t r = g.r;
    const int32_t m = g.m;
    std::memset(ring, 0, 16 * static_cast<size_t>(r));
    __m256i D0 = _mm256_setzero_si256(), D1 = D0, A0 = D0, A1 = D0, S0 = D0, S1 = D0;
    int32_t i0 = 0, i1 = m % r, i2 = (2 * m) % r, i3 = (3 * m) % r;
    const Interior8 interiorOut(g);
    for (int32_t s = 0; s < h + g.half; ++s) {
        uint8_t* n = ring + 16 * static_cast<int64_t>(i3);
        const __m128i row =
            s < h ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + static_cast<int64_t>(s) * dstStep + col))
                  : _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(n), row);
        const uint8_t* r0 = ring + 16 * static_cast<int64_t>(i0);
        const uint8_t* r1 = ring + 16 * static_cast<int64_t>(i1);
        const uint8_t* r2 = ring + 16 * static_cast<int64_t>(i2);
        {
            const __m256i q = _mm256_sub_epi32(w32(r1, 0), w32(r2, 0));
            const __m256i d =
                _mm256_add_epi32(_mm256_sub_epi32(w32(n, 0), w32(r0, 0)), _mm256_add_epi32(_mm256_slli_epi32(q, 1), q));
            D0 = _mm256_add_epi32(D0, d);
            A0 = _mm256_add_epi32(A0, D0);
            S0 = _mm256_add_epi32(S0, A0);
        }
        {
            const __m256i q = _mm256_sub_epi32(w32(r1, 1), w32(r2, 1));
            const __m256i d =
                _mm256_add_epi32(_mm256_sub_epi32(w32(n, 1), w32(r0, 1)), _mm256_add_epi32(_mm256_slli_epi32(q, 1), q));
            D1 = _mm256_add_epi32(D1, d);
            A1 = _mm256_add_epi32(A1, D1);
            S1 = _mm256_add_epi32(S1, A1);
        }
        if (++i0 == r) i0 = 0;
        if (++i1 == r) i1 = 0;
        if (++i2 == r) i2 = 0;
        if (++i3 == r) i3 = 0;
        if (s < g.half) continue;
        const int32_t y = s - g.half;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep + col;
        if (nm.interior(y)) {
            // Values 0 .. 255: the saturating packs keep them.
            const __m256i b =
                _mm256_packus_epi16(_mm256_packs_epi32(interiorOut(S0), interiorOut(S1)), _mm256_setzero_si256());
            // Bytes 0-3 of S0, 0-3 of S1 in the low half, 4-7 of each in the high one.
            const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(b, order)));
            continue;
        }
        alignas(32) uint8_t b[32];
        out32(b, S0, S1, S0, S1, _mm256_set1_ps(nm.factor(y)), true);
        std::memcpy(out, b, 16);
    }
}

// Kernels with box width m = 2 (k = 2 to 5): the three running sums equal
// the direct convolution with the triple box 1 3 3 1, exactly (integers), so
// these passes form it directly instead of running the recurrence. With the
// output lag half = 2, output x of a line sums its inputs x - 1, x, x + 1,
// x + 2 (zeros outside the line) with weights 1, 3, 3, 1; the sum is at most
// 8 * 255 = 2040, in 16-bit lanes and in the multiply-add of bytes (each
// pair at most 4 * 255) without saturation. The normalisation stays the
// recurrence's: interior S >> 3 (see above), borders the float factor.

// Output byte of sum S at a border position x of a line.
inline uint8_t border2(int32_t S, const GaussNorm& nm, int32_t x) {
    return nm.interior(x) ? static_cast<uint8_t>(S >> 3) : qx::filter::gaussBorder(S, nm.factor(x));
}

// Horizontal pass of one row from the padded row P (6 zeros, the row, at
// least 6 zeros): output x sums P[x + 5] .. P[x + 8].
void row2(const uint8_t* P, uint8_t* out, const GaussNorm& nm) {
    const int32_t w = nm.len;
    auto scalarOut = [&](int32_t x0, int32_t x1) {
        for (int32_t x = x0; x < x1; ++x) {
            const uint8_t* q = P + x + 5;
            out[x] = border2(q[0] + 3 * (q[1] + q[2]) + q[3], nm, x);
        }
    };
    scalarOut(0, nm.leftEnd);
    // 32 interior outputs per step: even outputs from the byte pairs of q
    // and q + 2, odd ones from those of q + 1 and q + 3; packing puts the
    // even then the odd results of each 128-bit half side by side, and a
    // byte shuffle interleaves them.
    const __m256i c13 = _mm256_set1_epi16(0x0301);  // bytes 1, 3
    const __m256i c31 = _mm256_set1_epi16(0x0103);  // bytes 3, 1
    const __m256i zip = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11,
                                         4, 12, 5, 13, 6, 14, 7, 15);
    int32_t x = nm.leftEnd;
    for (; x + 32 <= nm.rightBegin; x += 32) {
        const uint8_t* q = P + x + 5;
        auto L = [&](int32_t o) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + o)); };
        const __m256i even = _mm256_add_epi16(_mm256_maddubs_epi16(L(0), c13), _mm256_maddubs_epi16(L(2), c31));
        const __m256i odd = _mm256_add_epi16(_mm256_maddubs_epi16(L(1), c13), _mm256_maddubs_epi16(L(3), c31));
        const __m256i b = _mm256_packus_epi16(_mm256_srli_epi16(even, 3), _mm256_srli_epi16(odd, 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_shuffle_epi8(b, zip));
    }
    scalarOut(x, w);
}

// Vertical pass over the columns [col, col + 32), in place on dst: the rows
// y - 1 .. y + 1 are held in registers as read before row y is written, row
// y + 2 is read (still unwritten); zeros outside the image.
void cols2(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, const GaussNorm& nm) {
    const __m256i zero = _mm256_setzero_si256();
    auto row = [&](int32_t y) {
        return y < h
                   ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + static_cast<int64_t>(y) * dstStep + col))
                   : zero;
    };
    const __m256i c13 = _mm256_set1_epi16(0x0301);
    const __m256i c31 = _mm256_set1_epi16(0x0103);
    __m256i r0 = zero, r1 = row(0), r2 = row(1);
    for (int32_t y = 0; y < h; ++y) {
        const __m256i r3 = row(y + 2);
        // Unpacking keeps the 128-bit halves: lo holds columns 0-7 | 16-23,
        // hi 8-15 | 24-31, and packing lo with hi restores the order.
        const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r0, r1), c13),
                                            _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r2, r3), c31));
        const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r0, r1), c13),
                                            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r2, r3), c31));
        uint8_t* d = dst + static_cast<int64_t>(y) * dstStep + col;
        if (nm.interior(y)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                                _mm256_packus_epi16(_mm256_srli_epi16(lo, 3), _mm256_srli_epi16(hi, 3)));
        } else {
            out32(d, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(lo)),
                  _mm256_cvtepu16_epi32(_mm256_castsi256_si128(hi)),
                  _mm256_cvtepu16_epi32(_mm256_extracti128_si256(lo, 1)),
                  _mm256_cvtepu16_epi32(_mm256_extracti128_si256(hi, 1)), _mm256_set1_ps(nm.factor(y)), true);
        }
        r0 = r1;
        r1 = r2;
        r2 = r3;
    }
}

}  // namespace

// The vertical pass over 64 columns in 16-bit lanes (m <= 6) with
// AVX-512 BW: cols32x16's recurrences and output conversions on twice the
// lanes; ring holds r rows of 64 bytes. The float outputs are clamped to
// 0 .. 255 as out32's two saturating packs do. The file is compiled for
// AVX2; these functions name AVX-512 F and BW in their target attribute.

namespace {

// Masked forms with every lane set: the same instructions, while the
// unmasked forms' undefined pass-through operand trips
// -Wmaybe-uninitialized in some compilers.
constexpr __mmask16 kAll16 = 0xFFFF;
constexpr __mmask32 kAll32 = 0xFFFFFFFFu;

// Thirty-two bytes (half 0 or 1 of 64) widened to 16-bit lanes.
__attribute__((target("avx512f,avx512bw"))) inline __m512i w16x32(const uint8_t* p, int half) {
    return _mm512_maskz_cvtepu8_epi16(kAll32, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half)));
}

// Sixteen output bytes from sixteen 16-bit raw sums (h: the low or high half
// of S), scaled by f, clamped to 255 on border rows, truncated, saturated.
__attribute__((target("avx512f,avx512bw"))) inline void out16(uint8_t* out, __m512i S, int h, __m512 f, bool border) {
    const __m256i s =
        h == 0 ? _mm512_maskz_extracti64x4_epi64(0xFF, S, 0) : _mm512_maskz_extracti64x4_epi64(0xFF, S, 1);
    __m512 v = _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_cvtepu16_epi32(kAll16, s)), f);
    if (border) v = _mm512_maskz_min_ps(kAll16, v, _mm512_set1_ps(255.0f));
    const __m512i r = _mm512_maskz_max_epi32(kAll16, _mm512_maskz_cvttps_epi32(kAll16, v), _mm512_setzero_si512());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtusepi32_epi8(kAll16, r));
}

__attribute__((target("avx512f,avx512bw"))) void cols64x16(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col,
                                                           uint8_t* ring, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    const int32_t r = g.r;
    const int32_t m = g.m;
    std::memset(ring, 0, 64 * static_cast<size_t>(r));
    __m512i D0 = _mm512_setzero_si512(), D1 = D0, A0 = D0, A1 = D0, S0 = D0, S1 = D0;
    // Ring slots of step s: oldest s % r, then (s + m), (s + 2m), newest (s + 3m).
    int32_t i0 = 0, i1 = m % r, i2 = (2 * m) % r, i3 = (3 * m) % r;
    const __m512 fint = _mm512_set1_ps(g.fint);
    const int32_t shift = interiorShift(g);
    const __m128i vshift = _mm_cvtsi32_si128(shift < 0 ? 0 : shift);
    // Qwords of the packed bytes back in column order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (int32_t s = 0; s < h + g.half; ++s) {
        uint8_t* n = ring + 64 * static_cast<int64_t>(i3);
        const __m512i row =
            s < h ? _mm512_loadu_si512(dst + static_cast<int64_t>(s) * dstStep + col) : _mm512_setzero_si512();
        _mm512_storeu_si512(n, row);
        const uint8_t* r0 = ring + 64 * static_cast<int64_t>(i0);
        const uint8_t* r1 = ring + 64 * static_cast<int64_t>(i1);
        const uint8_t* r2 = ring + 64 * static_cast<int64_t>(i2);
        {
            const __m512i q = _mm512_sub_epi16(w16x32(r1, 0), w16x32(r2, 0));
            const __m512i d = _mm512_add_epi16(_mm512_sub_epi16(w16x32(n, 0), w16x32(r0, 0)),
                                               _mm512_add_epi16(_mm512_slli_epi16(q, 1), q));
            D0 = _mm512_add_epi16(D0, d);
            A0 = _mm512_add_epi16(A0, D0);
            S0 = _mm512_add_epi16(S0, A0);
        }
        {
            const __m512i q = _mm512_sub_epi16(w16x32(r1, 1), w16x32(r2, 1));
            const __m512i d = _mm512_add_epi16(_mm512_sub_epi16(w16x32(n, 1), w16x32(r0, 1)),
                                               _mm512_add_epi16(_mm512_slli_epi16(q, 1), q));
            D1 = _mm512_add_epi16(D1, d);
            A1 = _mm512_add_epi16(A1, D1);
            S1 = _mm512_add_epi16(S1, A1);
        }
        if (++i0 == r) i0 = 0;
        if (++i1 == r) i1 = 0;
        if (++i2 == r) i2 = 0;
        if (++i3 == r) i3 = 0;
        if (s < g.half) continue;
        const int32_t y = s - g.half;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep + col;
        const bool interior = nm.interior(y);
        if (interior && shift >= 0) {
            // Shifted sums are at most 255: pack, then undo the per-lane order.
            const __m512i b = _mm512_packus_epi16(_mm512_srl_epi16(S0, vshift), _mm512_srl_epi16(S1, vshift));
            _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi64(0xFF, order, b));
            continue;
        }
        const __m512 f = interior ? fint : _mm512_set1_ps(nm.factor(y));
        // The 16-bit raw sums are exact (0 .. 55,080): widened without sign.
        out16(out, S0, 0, f, !interior);
        out16(out + 16, S0, 1, f, !interior);
        out16(out + 32, S1, 0, f, !interior);
        out16(out + 48, S1, 1, f, !interior);
    }
}

}  // namespace

namespace qx::filter {

void fastGaussAvx2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k,
                   void* buffer, bool wide) {
    if (gaussTrivial(src, srcStep, dst, dstStep, roi, k)) return;
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const GaussParams g = gaussParams(k);
    uint64_t blocks[6];
    uint64_t total = 0;
    _QXBI_FastGauss_alloc_work_mem_SSE(blocks, reinterpret_cast<uintptr_t>(buffer), w, k, &total);
    uint8_t* ring = reinterpret_cast<uint8_t*>(blocks[1]);
    float* F = reinterpret_cast<float*>(blocks[5]);
    float* M = F + (g.half + 1);
    gaussTables(g, F, M);
    const uint64_t room = blocks[5] + total - blocks[1];

    if (g.m == 2) {
        std::memset(ring, 0, static_cast<size_t>(w) + 12);
        const GaussNorm rn(g, F, M, w);
        for (int32_t y = 0; y < h; ++y) {
            std::memcpy(ring + 6, src + static_cast<int64_t>(y) * srcStep, static_cast<size_t>(w));
            row2(ring, dst + static_cast<int64_t>(y) * dstStep, rn);
        }
        const GaussNorm cn(g, F, M, h);
        int32_t col = 0;
        for (; col + 32 <= w; col += 32) cols2(dst, dstStep, h, col, cn);
        const int32_t sw = gaussSseStrip(g, w);
        for (; col < w; col += sw) {
            const int32_t n = w - col < sw ? w - col : sw;
            gaussColsScalar<int32_t>(dst, dstStep, h, col, n, ring, reinterpret_cast<int32_t*>(blocks[2]),
                                     reinterpret_cast<int32_t*>(blocks[3]), reinterpret_cast<int32_t*>(blocks[4]), cn);
        }
        return;
    }

    // Horizontal pass: eight rows at a time where the interleaved padded rows
    // fit the ring and sum blocks, the rest row by row through the padded row.
    uint8_t* P = ring;
    const int32_t m3 = 3 * g.m;
    const GaussNorm rowNorm(g, F, M, w);
    int32_t y = 0;
    const uint64_t p8Bytes = 8 * (static_cast<uint64_t>(w) + 6 * static_cast<uint64_t>(g.m));
    if (!g.wide && !rowNorm.narrow && p8Bytes <= room) {
        std::memset(ring, 0, p8Bytes);
        for (; y + 8 <= h; y += 8) {
            const uint8_t* in[8];
            uint8_t* out[8];
            for (int r = 0; r < 8; ++r) {
                in[r] = src + static_cast<int64_t>(y + r) * srcStep;
                out[r] = dst + static_cast<int64_t>(y + r) * dstStep;
            }
            rows8(in, out, ring, rowNorm);
        }
    }
    if (y < h) {
        std::memset(P, 0, static_cast<size_t>(w) + 6 * static_cast<size_t>(g.m));
        for (; y < h; ++y) {
            std::memcpy(P + m3, src + static_cast<int64_t>(y) * srcStep, static_cast<size_t>(w));
            uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
            if (g.wide)
                gaussRowScalar<int64_t>(P, out, rowNorm);
            else
                gaussRowScalar<int32_t>(P, out, rowNorm);
        }
    }

    // Vertical pass: blocks of 32 (16-bit sums) or 16 columns (32-bit sums);
    // the last columns through the scalar body over one strip.
    const GaussNorm colNorm(g, F, M, h);
    int32_t col = 0;
    if (!g.wide) {
        const bool narrowSums = g.m <= 6;
        const int32_t block = narrowSums ? 32 : 16;
        if (wide && narrowSums && 64 * static_cast<uint64_t>(g.r) <= room)
            for (; col + 64 <= w; col += 64) cols64x16(dst, dstStep, h, col, ring, colNorm);
        for (; col + block <= w; col += block) {
            if (narrowSums)
                cols32x16(dst, dstStep, h, col, ring, colNorm);
            else
                cols16x32(dst, dstStep, h, col, ring, colNorm);
        }
    }
    const int32_t sw = gaussSseStrip(g, w);
    for (; col < w; col += sw) {
        const int32_t n = w - col < sw ? w - col : sw;
        if (g.wide)
            gaussColsScalar<int64_t>(dst, dstStep, h, col, n, ring, reinterpret_cast<int64_t*>(blocks[2]),
                                     reinterpret_cast<int64_t*>(blocks[3]), reinterpret_cast<int64_t*>(blocks[4]),
                                     colNorm);
        else
            gaussColsScalar<int32_t>(dst, dstStep, h, col, n, ring, reinterpret_cast<int32_t*>(blocks[2]),
                                     reinterpret_cast<int32_t*>(blocks[3]), reinterpret_cast<int32_t*>(blocks[4]),
                                     colNorm);
    }
}

}  // namespace qx::filter
