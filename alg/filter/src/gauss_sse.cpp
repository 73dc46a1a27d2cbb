// Fast Gaussian smoothing, SSE form. Same recurrences, same integer sums and
// the same single-precision normalisation as the plain form, so the output is
// identical; only the organisation differs:
// - horizontal pass: four rows at a time, one row per lane, from the rows
//   interleaved in the ring block; where they do not fit, row by row with the
//   interior outputs four at a time, the running sums formed as in-register
//   prefix sums whose last lane carries over;
// - vertical pass: strips of columns small enough that a strip's ring and sum
//   rows stay in the first-level cache, four columns per vector step.
// Kernels whose raw sums need 64 bits (m > 203) run the scalar passes.
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gauss.h"
#include "qxbi_gauss.h"
#include "qxbi_image.h"
#include "qx_scratch.h"

using qx::filter::GaussNorm;
using qx::filter::GaussParams;
using qx::filter::gaussParams;

// Compiled for SSE4.2 by its file name (cmake/QxAlgArea.cmake). The scalar
// heads and tails of the SSE code and the wide-kernel passes run the scalar
// body of gauss.h.

namespace {

inline __m128i load4u8(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

inline void store4u8(uint8_t* p, __m128i lanes) {
    const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int32_t v = _mm_cvtsi128_si32(_mm_shuffle_epi8(lanes, pick));
    std::memcpy(p, &v, 4);
}

// Each lane plus the lanes before it.
inline __m128i prefix4(__m128i v) {
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}

inline __m128i lastLane(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)); }

// Interior outputs of four raw sums S: trunc((float)S / m^3), and for boxes
// where that product can be one off, gaussInterior's correction by the
// integer remainder (v m^3 <= 255 m^3 fits 32 bits for these kernels).
struct Interior4 {
    __m128 fint;
    __m128i m3, m3less1;
    bool exact;
    explicit Interior4(const GaussParams& g)
        : fint(_mm_set1_ps(g.fint)),
          m3(_mm_set1_epi32(static_cast<int32_t>(g.m3))),
          m3less1(_mm_set1_epi32(static_cast<int32_t>(g.m3 - 1))),
          exact(g.exact) {}
    __m128i operator()(__m128i S) const {
        __m128i v = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(S), fint));
        if (exact) return v;
        const __m128i r = _mm_sub_epi32(S, _mm_mullo_epi32(v, m3));
        v = _mm_add_epi32(v, _mm_srai_epi32(r, 31));           // r < 0: one less
        return _mm_sub_epi32(v, _mm_cmpgt_epi32(r, m3less1));  // r >= m^3: one more
    }
};

// Horizontal pass of one row (32-bit sums).
void rowSse(const uint8_t* P, uint8_t* out, const GaussNorm& nm) {
    // A row shorter than the support has no interior outputs: the scalar pass.
    if (nm.narrow) {
        qx::filter::gaussRowScalar<int32_t>(P, out, nm);
        return;
    }
    const GaussParams& g = *nm.g;
    const int32_t m = g.m;
    int32_t D = 0;
    int32_t S1 = 0;
    int32_t S = 0;
    qx::filter::gaussRowWarmUp(P, g, D, S1, S);
    qx::filter::gaussRowSpan(P, out, nm, 0, nm.leftEnd, D, S1, S);
    int32_t x = nm.leftEnd;
    const Interior4 interior(g);
    const __m128i three = _mm_set1_epi32(3);
    __m128i vD = _mm_set1_epi32(D);
    __m128i vS1 = _mm_set1_epi32(S1);
    __m128i vS = _mm_set1_epi32(S);
    bool vec = false;
    for (; x + 4 <= nm.rightBegin; x += 4) {
        const uint8_t* p = P + x + g.half;
        const __m128i d = _mm_add_epi32(_mm_sub_epi32(load4u8(p + 3 * m), load4u8(p)),
                                        _mm_mullo_epi32(three, _mm_sub_epi32(load4u8(p + m), load4u8(p + 2 * m))));
        vD = _mm_add_epi32(lastLane(vD), prefix4(d));
        vS1 = _mm_add_epi32(lastLane(vS1), prefix4(vD));
        vS = _mm_add_epi32(lastLane(vS), prefix4(vS1));
        store4u8(out + x, interior(vS));
        vec = true;
    }
    if (vec) {
        D = _mm_cvtsi128_si32(lastLane(vD));
        S1 = _mm_cvtsi128_si32(lastLane(vS1));
        S = _mm_cvtsi128_si32(lastLane(vS));
    }
    // The last interior outputs and the right border: the scalar body.
    qx::filter::gaussRowSpan(P, out, nm, x, nm.len, D, S1, S);
}

// Horizontal pass of four rows at once (32-bit sums), lane r holding row r:
// the running sums need no prefix sums across lanes. P4 holds the four padded
// rows interleaved (4 bytes per position, zero padding already in place).
// The rows are read whole before any output is written.
void rows4Sse(const uint8_t* const in[4], uint8_t* const out[4], uint8_t* P4, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    const int32_t m = g.m;
    const int32_t w = nm.len;
    // Interleave the rows into positions 3m .. 3m + w - 1.
    uint8_t* base = P4 + 4 * static_cast<int64_t>(3 * m);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[0] + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[1] + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[2] + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[3] + x));
        const __m128i abLo = _mm_unpacklo_epi8(a, b), abHi = _mm_unpackhi_epi8(a, b);
        const __m128i cdLo = _mm_unpacklo_epi8(c, d), cdHi = _mm_unpackhi_epi8(c, d);
        __m128i* o = reinterpret_cast<__m128i*>(base + 4 * static_cast<int64_t>(x));
        _mm_storeu_si128(o, _mm_unpacklo_epi16(abLo, cdLo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(abLo, cdLo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(abHi, cdHi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(abHi, cdHi));
    }
    for (; x < w; ++x)
        for (int r = 0; r < 4; ++r) base[4 * static_cast<int64_t>(x) + r] = in[r][x];

    const Interior4 interior(g);
    const __m128 v255 = _mm_set1_ps(255.0f);
    auto L = [&](int32_t t) { return load4u8(P4 + 4 * static_cast<int64_t>(t)); };
    __m128i D = _mm_setzero_si128(), S1 = D, S = D;
    const int32_t m2 = 2 * m, m3 = 3 * m;
    auto advance = [&](int32_t t) {
        const __m128i q = _mm_sub_epi32(L(t + m), L(t + m2));
        const __m128i d = _mm_add_epi32(_mm_sub_epi32(L(t + m3), L(t)), _mm_add_epi32(_mm_slli_epi32(q, 1), q));
        D = _mm_add_epi32(D, d);
        S1 = _mm_add_epi32(S1, D);
        S = _mm_add_epi32(S, S1);
    };
    // One position: lane r is the output of row r.
    auto put1 = [&](int32_t xo, __m128i lanes) {
        uint8_t b[4];
        store4u8(b, lanes);
        for (int r = 0; r < 4; ++r) out[r][xo] = b[r];
    };
    auto border = [&](int32_t xo) {
        const __m128 v = _mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(S), _mm_set1_ps(nm.factor(xo))), v255);
        put1(xo, _mm_cvttps_epi32(v));
    };
    const __m128i split = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (int32_t t = 0; t < g.half; ++t) advance(t);
    int32_t xo = 0;
    for (; xo < w && !nm.interior(xo); ++xo) {
        advance(xo + g.half);
        border(xo);
    }
    // Interior outputs four positions at a time: the third differences of
    // four positions x four rows from 16-byte loads in 16-bit lanes (exact:
    // within -1020 .. 1020), the four results packed into one store.
    const __m128i zero = _mm_setzero_si128();
    for (; xo + 4 <= nm.rightBegin && nm.interior(xo); xo += 4) {
        const uint8_t* p = P4 + 4 * static_cast<int64_t>(xo + g.half);
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * static_cast<int64_t>(m)));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * static_cast<int64_t>(m2)));
        const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * static_cast<int64_t>(m3)));
        auto diff = [&](__m128i b0, __m128i b1, __m128i b2, __m128i b3) {
            const __m128i q = _mm_sub_epi16(b1, b2);
            return _mm_add_epi16(_mm_sub_epi16(b3, b0), _mm_add_epi16(_mm_slli_epi16(q, 1), q));
        };
        const __m128i dLo = diff(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(a2, zero),
                                 _mm_unpacklo_epi8(a3, zero));
        const __m128i dHi = diff(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(a2, zero),
                                 _mm_unpackhi_epi8(a3, zero));
        const __m128i d[4] = {_mm_cvtepi16_epi32(dLo), _mm_cvtepi16_epi32(_mm_srli_si128(dLo, 8)),
                              _mm_cvtepi16_epi32(dHi), _mm_cvtepi16_epi32(_mm_srli_si128(dHi, 8))};
        __m128i o[4];
        for (int i = 0; i < 4; ++i) {
            D = _mm_add_epi32(D, d[i]);
            S1 = _mm_add_epi32(S1, D);
            S = _mm_add_epi32(S, S1);
            o[i] = interior(S);
        }
        // Values are 0 .. 255, so the saturating packs keep them; then four
        // bytes per row.
        const __m128i rows =
            _mm_shuffle_epi8(_mm_packus_epi16(_mm_packs_epi32(o[0], o[1]), _mm_packs_epi32(o[2], o[3])), split);
        const int32_t v0 = _mm_cvtsi128_si32(rows);
        const int32_t v1 = _mm_cvtsi128_si32(_mm_srli_si128(rows, 4));
        const int32_t v2 = _mm_cvtsi128_si32(_mm_srli_si128(rows, 8));
        const int32_t v3 = _mm_cvtsi128_si32(_mm_srli_si128(rows, 12));
        std::memcpy(out[0] + xo, &v0, 4);
        std::memcpy(out[1] + xo, &v1, 4);
        std::memcpy(out[2] + xo, &v2, 4);
        std::memcpy(out[3] + xo, &v3, 4);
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

// Vertical pass over one strip (32-bit sums).
void colsSse(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, int32_t sw, uint8_t* ring, int32_t* D, int32_t* S1,
             int32_t* S, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    qx::filter::gaussColsReset(ring, D, S1, S, g.r, sw);
    const __m128i three = _mm_set1_epi32(3);
    const __m128 v255 = _mm_set1_ps(255.0f);
    const Interior4 interiorOut(g);
    const int32_t sw4 = sw & ~3;
    for (int32_t s = 0; s < h + g.half; ++s) {
        const qx::filter::GaussRingRows rows = qx::filter::gaussRingStep(ring, g, s, dst, dstStep, h, col, sw);
        const uint8_t* N = rows.n;
        const uint8_t* R0 = rows.r0;
        const uint8_t* R1 = rows.r1;
        const uint8_t* R2 = rows.r2;
        const bool output = s >= g.half;
        const int32_t y = s - g.half;
        uint8_t* out = output ? dst + static_cast<int64_t>(y) * dstStep + col : nullptr;
        const bool interior = output && nm.interior(y);
        const float f = (output && !interior) ? nm.factor(y) : g.fint;
        const __m128 vf = _mm_set1_ps(f);
        int32_t x = 0;
        for (; x < sw4; x += 4) {
            const __m128i d = _mm_add_epi32(_mm_sub_epi32(load4u8(N + x), load4u8(R0 + x)),
                                            _mm_mullo_epi32(three, _mm_sub_epi32(load4u8(R1 + x), load4u8(R2 + x))));
            const __m128i vD = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(D + x)), d);
            const __m128i vS1 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S1 + x)), vD);
            const __m128i vS = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + x)), vS1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D + x), vD);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(S1 + x), vS1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(S + x), vS);
            if (output && interior) {
                store4u8(out + x, interiorOut(vS));
            } else if (output) {
                store4u8(out + x, _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(vS), vf), v255)));
            }
        }
        // The last sw % 4 columns: the scalar body.
        qx::filter::gaussColsAdvance(rows, D, S1, S, x, sw);
        if (output) qx::filter::gaussColsOut(S, out, x, sw, g, interior, f);
    }
}

}  // namespace

namespace {

void fastGaussSse(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k,
                  void* buffer) {
    if (qx::filter::gaussTrivial(src, srcStep, dst, dstStep, roi, k)) return;
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const GaussParams g = gaussParams(k);
    uint64_t blocks[6];
    uint64_t total = 0;
    _QXBI_FastGauss_alloc_work_mem_SSE(blocks, reinterpret_cast<uintptr_t>(buffer), w, k, &total);
    uint8_t* ring = reinterpret_cast<uint8_t*>(blocks[1]);
    float* F = reinterpret_cast<float*>(blocks[5]);
    float* M = F + (g.half + 1);
    qx::filter::gaussTables(g, F, M);

    // Horizontal pass through the padded row, which lives in the ring block.
    uint8_t* P = ring;
    const int32_t m3 = 3 * g.m;
    std::memset(P, 0, static_cast<size_t>(w) + 6 * static_cast<size_t>(g.m));
    const GaussNorm rowNorm(g, F, M, w);
    int32_t y = 0;
    // Four rows at a time where the interleaved padded rows fit the ring and
    // sum blocks (up to about 3900 columns for k = 11, 2000 for k = 51).
    const uint64_t p4Bytes = qx::common::round128(4 * (static_cast<uint64_t>(w) + 6 * static_cast<uint64_t>(g.m)));
    const uint64_t room = blocks[5] + total - blocks[1];
    if (!g.wide && !rowNorm.narrow && p4Bytes <= room) {
        uint8_t* P4 = ring;
        std::memset(P4, 0, 4 * (static_cast<size_t>(w) + 6 * static_cast<size_t>(g.m)));
        for (; y + 4 <= h; y += 4) {
            const uint8_t* in[4];
            uint8_t* out[4];
            for (int r = 0; r < 4; ++r) {
                in[r] = src + static_cast<int64_t>(y + r) * srcStep;
                out[r] = dst + static_cast<int64_t>(y + r) * dstStep;
            }
            rows4Sse(in, out, P4, rowNorm);
        }
        // The single-row path below needs its own zero padding again.
        std::memset(P, 0, static_cast<size_t>(w) + 6 * static_cast<size_t>(g.m));
    }
    for (; y < h; ++y) {
        std::memcpy(P + m3, src + static_cast<int64_t>(y) * srcStep, static_cast<size_t>(w));
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
        if (g.wide)
            qx::filter::gaussRowScalar<int64_t>(P, out, rowNorm);
        else
            rowSse(P, out, rowNorm);
    }

    // Vertical pass strip by strip.
    const GaussNorm colNorm(g, F, M, h);
    const int32_t sw = qx::filter::gaussSseStrip(g, w);
    for (int32_t col = 0; col < w; col += sw) {
        const int32_t n = w - col < sw ? w - col : sw;
        if (g.wide)
            qx::filter::gaussColsScalar<int64_t>(dst, dstStep, h, col, n, ring, reinterpret_cast<int64_t*>(blocks[2]),
                                                 reinterpret_cast<int64_t*>(blocks[3]),
                                                 reinterpret_cast<int64_t*>(blocks[4]), colNorm);
        else
            colsSse(dst, dstStep, h, col, n, ring, reinterpret_cast<int32_t*>(blocks[2]),
                    reinterpret_cast<int32_t*>(blocks[3]), reinterpret_cast<int32_t*>(blocks[4]), colNorm);
    }
}

}  // namespace

namespace qx::filter {

void fastGaussSimd(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k,
                   void* buffer, qx::common::SimdLevel level) {
    using qx::common::SimdLevel;
    // Scratch off its elements' boundary is refused at every level alike.
    if (!gaussTrivial(src, srcStep, dst, dstStep, roi, k) && !gaussScratchAligned(buffer, k)) return;
    if (level >= SimdLevel::kAvx2)
        fastGaussAvx2(src, srcStep, dst, dstStep, roi, k, buffer, level >= SimdLevel::kAvx512);
    else
        fastGaussSse(src, srcStep, dst, dstStep, roi, k, buffer);
}

}  // namespace qx::filter

extern "C" void _QXBI_FastGauss_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                           QXBI_SIZE roi, int32_t k, void* buffer) {
    qx::filter::fastGaussSimd(src, srcStep, dst, dstStep, roi, k, buffer, qx::common::usableSimdLevel());
}
