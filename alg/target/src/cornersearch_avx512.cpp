// AVX-512 forms of the corner candidate search (cornersearch.cpp): the ring
// test of a row segment in 64 byte lanes (ringTestRow16 there widened, the
// comparisons into mask registers), the score comparison of the suppression
// in sixteen lanes, and the ring sums of eight neighbouring
// centres, the form of ringSumsInside8Avx2 (cornersearch_avx2.cpp) with
// two orbits of the quarter turn at once, one per half of each register.
// Ring sums: A ring k holds 2k
// orbits (dx = -k..k-1), an even count, taken in the pairs (dx, dx + 1).
// Per pair the members of the eight centres at dx and at dx + 1 fill the
// sixteen 32-bit lanes, one member to a lane; a | b << 16 and c | e << 16
// are the word pairs of one multiply-add as in the AVX2 form. Integer sums: the
// lane sums run over rings (at most kRingLanePixels pixels, below 2^31), the
// two halves are added per centre when they move into the 64-bit totals of
// the eight centres: at every ring the caller reads (k = kLo..R, a row of
// RingSums8 each) and before a lane could overflow. Rings 1..kLo are not read
// one by one: their sums are those of the square of radius kLo, taken in the
// order of squareSums below (the same integer terms, in loops of one length
// instead of kLo rings of growing length). Compiled for AVX-512 F and BW by
// its file name (cmake/QxAlgArea.cmake); called only at the AVX-512 level.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "cornersearch_rings.h"

namespace qx::target {

namespace {

// The eight bytes at p (lanes 0..7) and the eight at q (lanes 8..15), one
// to a 32-bit lane. Widenings and extracts through their masked forms with
// every lane set: the same instructions, while the unmasked forms' undefined
// pass-through operand trips -Wmaybe-uninitialized in some compilers.
inline __m512i load8x2(const uint8_t* p, const uint8_t* q) {
    return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))));
}

// The per-centre totals (centres 0..7) of the lanes of load8x2.
inline __m256i fold(__m512i v) {
    return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
}

// quadPasses (cornersearch.cpp) in 64 byte lanes with saturating sums (see
// quadPasses16 there): lanes not 0 where it passes (the tests as byte
// differences, combined by minima and maxima as in quadPasses32 of
// cornersearch_avx2.cpp).
inline __m512i quadPasses64(__m512i a1, __m512i a2, __m512i a3, __m512i a4, __m512i t, __m512i Tf) {
    const __m512i mx13 = _mm512_max_epu8(a1, a3), mn13 = _mm512_min_epu8(a1, a3);
    const __m512i mx24 = _mm512_max_epu8(a2, a4), mn24 = _mm512_min_epu8(a2, a4);
    const __m512i passA = _mm512_min_epu8(_mm512_subs_epu8(mn24, _mm512_adds_epu8(t, mx13)),
                                          _mm512_subs_epu8(mx24, _mm512_adds_epu8(mn13, Tf)));
    const __m512i passB = _mm512_min_epu8(_mm512_subs_epu8(mn13, _mm512_adds_epu8(t, mx24)),
                                          _mm512_subs_epu8(mx13, _mm512_adds_epu8(mn24, Tf)));
    return _mm512_max_epu8(passA, passB);
}

// The lane sums of pairs of orbits (see ringSumsInside8Avx512).
struct Lanes {
    __m512i a1, a2, a90, a180;
    // One pair: a, b, c, e its members in the lanes of load8x2.
    void add(__m512i a, __m512i b, __m512i cc, __m512i e) {
        // The word pairs (a, b) and (c, e) of each lane; (a + c, 0) and
        // (b + e, 0) give their product in one multiply-add, and their sum
        // is the lane's term of S1.
        const __m512i ab = _mm512_or_si512(a, _mm512_maskz_slli_epi32(0xFFFF, b, 16));
        const __m512i ce = _mm512_or_si512(cc, _mm512_maskz_slli_epi32(0xFFFF, e, 16));
        const __m512i ac = _mm512_add_epi32(a, cc), be = _mm512_add_epi32(b, e);
        a1 = _mm512_add_epi32(a1, _mm512_add_epi32(ac, be));
        a2 = _mm512_add_epi32(a2, _mm512_add_epi32(_mm512_madd_epi16(ab, ab), _mm512_madd_epi16(ce, ce)));
        a180 = _mm512_add_epi32(a180, _mm512_madd_epi16(ab, ce));
        a90 = _mm512_add_epi32(a90, _mm512_madd_epi16(ac, be));
    }
};

// The orbits of the quarter turn over the square of radius K around the
// eight centres c0[j] (rings 1..K) into the lanes: one orbit for each
// offset (dx, dy) with 1 <= dx <= K and 0 <= dy <= K (its quarter turns
// (-dy, dx), (-dx, -dy) and (dy, -dx) cover the rest of the square once),
// with the members a = v(dx, dy), b = v(-dy, dx), c = v(-dx, -dy) and
// e = v(dy, -dx), v(u, w) = c0[w W + u]. Each row dy holds K orbits: for K
// even the pairs (dx, dx + 1) of one row, for K odd the same dx of the rows
// dy and dy + (K + 1) / 2. Each centre takes 4 K (K + 1) pixels.
void squareSums(const uint8_t* c0, int64_t W, int32_t K, Lanes* s) {
    if (K % 2 == 0) {
        for (int32_t dy = 0; dy <= K; ++dy) {
            const uint8_t* pa = c0 + dy * W;
            const uint8_t* pb = c0 - dy;
            const uint8_t* pc = c0 - dy * W;
            const uint8_t* pe = c0 + dy;
            for (int32_t dx = 1; dx < K; dx += 2)
                s->add(load8x2(pa + dx, pa + dx + 1), load8x2(pb + dx * W, pb + (dx + 1) * W),
                       load8x2(pc - dx, pc - dx - 1), load8x2(pe - dx * W, pe - (dx + 1) * W));
        }
        return;
    }
    const int32_t h = (K + 1) / 2;
    const int64_t hW = h * W;
    for (int32_t dy = 0; dy < h; ++dy) {
        const uint8_t* pa = c0 + dy * W;
        const uint8_t* pb = c0 - dy;
        const uint8_t* pc = c0 - dy * W;
        const uint8_t* pe = c0 + dy;
        for (int32_t dx = 1; dx <= K; ++dx)
            s->add(load8x2(pa + dx, pa + hW + dx), load8x2(pb + dx * W, pb - h + dx * W),
                   load8x2(pc - dx, pc - hW - dx), load8x2(pe - dx * W, pe + h - dx * W));
    }
}

}  // namespace

void ringTestRow64Avx512(const uint8_t* c, int64_t S, int32_t r1, int32_t t, int32_t Tf, uint8_t* mark, int32_t n) {
    const int32_t lo = std::max(r1 / 2, 1);
    const __m512i vt = _mm512_set1_epi8(static_cast<char>(std::min(t, 255))),
                  vT = _mm512_set1_epi8(static_cast<char>(std::min(Tf, 255)));
    for (int32_t i0 = 0; i0 < n; i0 += 64) {
        // A last group that n leaves short overlaps the one before it.
        const int32_t i = std::min(i0, n - 64);
        const __m512i m = _mm512_loadu_si512(mark + i);
        const __mmask64 want = _mm512_test_epi8_mask(m, m);
        if (want == 0) continue;
        const uint8_t* p = c + i;
        auto at = [&](int64_t off) { return _mm512_loadu_si512(p + off); };
        // Not 0 in the lanes that have passed at some radius.
        __m512i passed = _mm512_setzero_si512();
        __mmask64 pass = 0;
        for (int32_t rho = r1; rho >= lo; --rho) {
            const int64_t up = -rho * S, dn = rho * S;
            passed = _mm512_max_epu8(passed, quadPasses64(at(up), at(-rho), at(dn), at(rho), vt, vT));
            passed =
                _mm512_max_epu8(passed, quadPasses64(at(up + rho), at(up - rho), at(dn - rho), at(dn + rho), vt, vT));
            pass = _mm512_test_epi8_mask(passed, passed);
            if ((pass & want) == want) break;
        }
        if ((want & ~pass) != 0) _mm512_mask_storeu_epi8(mark + i, want & ~pass, _mm512_setzero_si512());
    }
}

bool rowAtLeastAvx512(const float* v, int32_t n, float s) {
    const __m512 vs = _mm512_set1_ps(s);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (_mm512_cmp_ps_mask(_mm512_loadu_ps(v + i), vs, _CMP_GE_OQ) != 0xFFFF) return false;
    // The tail: its lanes only (the others are neither read nor compared).
    const __mmask16 tail = static_cast<__mmask16>((1u << (n - i)) - 1u);
    return _mm512_mask_cmp_ps_mask(tail, _mm512_maskz_loadu_ps(tail, v + i), vs, _CMP_GE_OQ) == tail;
}

void ringSumsInside8Avx512(const uint8_t* c0, int64_t W, int32_t kLo, int32_t R, RingSums8* rs) {
    // The 64-bit totals of the eight centres, and the lane sums of the rings
    // since they were last moved into them (`pending` pixels per centre).
    __m512i s1 = _mm512_setzero_si512(), s2 = s1, s90 = s1, s180 = s1;
    Lanes a{s1, s1, s1, s1};
    int32_t pending = 0;
    auto widen = [](__m512i v) { return _mm512_maskz_cvtepi32_epi64(0xFF, fold(v)); };
    auto flush = [&] {
        s1 = _mm512_add_epi64(s1, widen(a.a1));
        s2 = _mm512_add_epi64(s2, widen(a.a2));
        s90 = _mm512_add_epi64(s90, widen(a.a90));
        s180 = _mm512_add_epi64(s180, _mm512_maskz_slli_epi64(0xFF, widen(a.a180), 1));
        a.a1 = a.a2 = a.a90 = a.a180 = _mm512_setzero_si512();
        pending = 0;
    };
    auto store = [&](int32_t k) {
        _mm512_store_si512(rs->s1[k], s1);
        _mm512_store_si512(rs->s2[k], s2);
        _mm512_store_si512(rs->s90[k], s90);
        _mm512_store_si512(rs->s180[k], s180);
    };
    int32_t k = 1;
    // Rings 1..kLo as one square where its pixels fit the lanes (kLo up to
    // 90): ring kLo is the first one read.
    if (4 * kLo * (kLo + 1) <= kRingLanePixels) {
        squareSums(c0, W, kLo, &a);
        flush();
        store(kLo);
        k = kLo + 1;
    }
    for (; k <= R; ++k) {
        const uint8_t* top = c0 - k * W;
        const uint8_t* bot = c0 + k * W;
        const uint8_t* rgt = c0 + k;
        const uint8_t* lft = c0 - k;
        for (int32_t dx = -k; dx < k; dx += 2)
            a.add(load8x2(top + dx, top + dx + 1), load8x2(rgt + dx * W, rgt + (dx + 1) * W),
                  load8x2(bot - dx, bot - dx - 1), load8x2(lft - dx * W, lft - (dx + 1) * W));
        pending += 8 * k;
        // Rings below kLo are not read: their lane sums run on, moved into
        // the totals only before the next ring could overflow a lane.
        if (k < kLo && pending + 8 * (k + 1) <= kRingLanePixels) continue;
        flush();
        if (k >= kLo) store(k);
    }
}

}  // namespace qx::target
