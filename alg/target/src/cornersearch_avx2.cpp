// AVX2 forms of the corner candidate search (cornersearch.cpp): the ring
// test of a row segment in 32 byte lanes (ringTestRow16 of cornersearch.cpp
// widened), the score comparison of the suppression in eight lanes, and the
// ring sums of eight neighbouring centres, the form of
// ringSumsInside4 in eight lanes: per orbit of the quarter turn
// the members a, b, c, e of the eight centres are eight neighbouring bytes;
// (a, b) and (c, e) interleaved as 16-bit pairs give a c + b e, a^2 + b^2 and
// c^2 + e^2 per centre in one multiply-add, (a + c)(b + e) from zero-extended
// words, whose sum (a + c) + (b + e) is the term of S1. Integer sums: the lane sums run over rings (at most
// kRingLanePixels pixels, below 2^31) and move into the 64-bit totals at every ring the caller reads (k = kLo..R, a row
// of RingSums8 each) and before a lane could overflow. Compiled for AVX2 by its file name (cmake/QxAlgArea.cmake);
// called only at AVX level 2.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "cornersearch_rings.h"

namespace qx::target {

namespace {

inline __m128i load8(const uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The word pairs (u_j, v_j), j = 0..7, in lane order.
inline __m256i pairs(__m128i u, __m128i v) {
    return _mm256_set_m128i(_mm_unpackhi_epi16(u, v), _mm_unpacklo_epi16(u, v));
}

// quadPasses (cornersearch.cpp) in 32 byte lanes with saturating sums (see
// quadPasses16 there): lanes not 0 where it passes.
inline __m256i quadPasses32(__m256i a1, __m256i a2, __m256i a3, __m256i a4, __m256i t, __m256i Tf) {
    // x < y for unsigned bytes: y - x (saturated) is not 0; two tests both
    // hold where the smaller difference is not 0, one of two where the
    // larger is not.
    const __m256i mx13 = _mm256_max_epu8(a1, a3), mn13 = _mm256_min_epu8(a1, a3);
    const __m256i mx24 = _mm256_max_epu8(a2, a4), mn24 = _mm256_min_epu8(a2, a4);
    const __m256i passA = _mm256_min_epu8(_mm256_subs_epu8(mn24, _mm256_adds_epu8(t, mx13)),
                                          _mm256_subs_epu8(mx24, _mm256_adds_epu8(mn13, Tf)));
    const __m256i passB = _mm256_min_epu8(_mm256_subs_epu8(mn13, _mm256_adds_epu8(t, mx24)),
                                          _mm256_subs_epu8(mx13, _mm256_adds_epu8(mn24, Tf)));
    return _mm256_max_epu8(passA, passB);
}

}  // namespace

void ringTestRow32Avx2(const uint8_t* c, int64_t S, int32_t r1, int32_t t, int32_t Tf, uint8_t* mark, int32_t n) {
    const int32_t lo = std::max(r1 / 2, 1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i vt = _mm256_set1_epi8(static_cast<char>(std::min(t, 255))),
                  vT = _mm256_set1_epi8(static_cast<char>(std::min(Tf, 255)));
    for (int32_t i0 = 0; i0 < n; i0 += 32) {
        // A last group that n leaves short overlaps the one before it.
        const int32_t i = std::min(i0, n - 32);
        __m256i* mp = reinterpret_cast<__m256i*>(mark + i);
        const __m256i m = _mm256_loadu_si256(mp);
        const uint32_t want = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
        if (want == 0) continue;
        const uint8_t* p = c + i;
        auto at = [&](int64_t off) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + off)); };
        // Not 0 in the lanes that have passed at some radius.
        __m256i pass = zero;
        for (int32_t rho = r1; rho >= lo; --rho) {
            const int64_t up = -rho * S, dn = rho * S;
            pass = _mm256_max_epu8(pass, quadPasses32(at(up), at(-rho), at(dn), at(rho), vt, vT));
            pass = _mm256_max_epu8(pass, quadPasses32(at(up + rho), at(up - rho), at(dn - rho), at(dn + rho), vt, vT));
            if ((static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pass, zero))) & want) == 0) break;
        }
        _mm256_storeu_si256(mp, _mm256_andnot_si256(_mm256_cmpeq_epi8(pass, zero), m));
    }
}

bool rowAtLeastAvx2(const float* v, int32_t n, float s) {
    const __m256 vs = _mm256_set1_ps(s);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(v + i), vs, _CMP_GE_OQ)) != 0xFF) return false;
    for (; i < n; ++i)
        if (!(v[i] >= s)) return false;
    return true;
}

void ringSumsInside8Avx2(const uint8_t* c0, int64_t W, int32_t kLo, int32_t R, RingSums8* rs) {
    // The 64-bit totals of centres 0..3 and 4..7, and the lane sums of the
    // rings since they were last moved into them (`pending` pixels per
    // centre).
    __m256i s1[2], s2[2], s90[2], s180[2];
    for (int32_t h = 0; h < 2; ++h) s1[h] = s2[h] = s90[h] = s180[h] = _mm256_setzero_si256();
    __m256i a1 = _mm256_setzero_si256(), a2 = a1, a90 = a1, a180 = a1;
    int32_t pending = 0;
    auto add = [](__m256i* s, __m256i v, int32_t shift) {
        const __m256i lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)),
                      hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
        s[0] = _mm256_add_epi64(s[0], _mm256_slli_epi64(lo, shift));
        s[1] = _mm256_add_epi64(s[1], _mm256_slli_epi64(hi, shift));
    };
    auto store = [](int64_t* row, const __m256i* s) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(row), s[0]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(row + 4), s[1]);
    };
    for (int32_t k = 1; k <= R; ++k) {
        const uint8_t* top = c0 - k * W;
        const uint8_t* bot = c0 + k * W;
        const uint8_t* rgt = c0 + k;
        const uint8_t* lft = c0 - k;
        for (int32_t dx = -k; dx < k; ++dx) {
            const __m128i a = load8(top + dx), b = load8(rgt + dx * W), cc = load8(bot - dx), e = load8(lft - dx * W);
            const __m256i ab = pairs(a, b), ce = pairs(cc, e);
            // a + c and b + e zero-extended: their product in one
            // multiply-add, their sum the lane's term of S1.
            const __m256i ac = _mm256_cvtepu16_epi32(_mm_add_epi16(a, cc)),
                          be = _mm256_cvtepu16_epi32(_mm_add_epi16(b, e));
            a1 = _mm256_add_epi32(a1, _mm256_add_epi32(ac, be));
            a2 = _mm256_add_epi32(a2, _mm256_add_epi32(_mm256_madd_epi16(ab, ab), _mm256_madd_epi16(ce, ce)));
            a180 = _mm256_add_epi32(a180, _mm256_madd_epi16(ab, ce));
            a90 = _mm256_add_epi32(a90, _mm256_madd_epi16(ac, be));
        }
        pending += 8 * k;
        // Rings below kLo are not read: their lane sums run on, moved into
        // the totals only before the next ring could overflow a lane.
        if (k < kLo && pending + 8 * (k + 1) <= kRingLanePixels) continue;
        add(s1, a1, 0);
        add(s2, a2, 0);
        add(s90, a90, 0);
        add(s180, a180, 1);
        a1 = a2 = a90 = a180 = _mm256_setzero_si256();
        pending = 0;
        if (k < kLo) continue;
        store(rs->s1[k], s1);
        store(rs->s2[k], s2);
        store(rs->s90[k], s90);
        store(rs->s180[k], s180);
    }
}

}  // namespace qx::target
