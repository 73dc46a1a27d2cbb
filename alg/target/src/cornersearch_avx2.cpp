// Ring sums of eight neighbouring centres of the corner candidate search, AVX2
// form of ringSumsInside4 (cornersearch.cpp): per orbit of the quarter turn
// the members a, b, c, e of the eight centres are eight neighbouring bytes;
// (a, b) and (c, e) interleaved as 16-bit pairs give a c + b e, a^2 + b^2 and
// c^2 + e^2 per centre in one multiply-add, (a + c)(b + e) from zero-extended
// words. Integer sums: the per-ring lane sums obey the bound of the plain form
// (below 2^31 for radii up to 127), the totals run in 64 bits. Compiled for
// AVX2 by its file name (cmake/QxAlgArea.cmake); called only at AVX level 2.
#include <immintrin.h>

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

}  // namespace

void ringSumsInside8Avx2(const uint8_t* c0, int64_t W, int32_t R, RingSums* rs) {
    const __m256i ones = _mm256_set1_epi16(1);
    int64_t s1[8] = {}, s2[8] = {}, s90[8] = {}, s180[8] = {};
    for (int32_t k = 1; k <= R; ++k) {
        const uint8_t* top = c0 - k * W;
        const uint8_t* bot = c0 + k * W;
        const uint8_t* rgt = c0 + k;
        const uint8_t* lft = c0 - k;
        __m256i a1 = _mm256_setzero_si256(), a2 = a1, a90 = a1, a180 = a1;
        for (int32_t dx = -k; dx < k; ++dx) {
            const __m128i a = load8(top + dx), b = load8(rgt + dx * W), cc = load8(bot - dx), e = load8(lft - dx * W);
            const __m256i ab = pairs(a, b), ce = pairs(cc, e);
            a1 = _mm256_add_epi32(a1, _mm256_add_epi32(_mm256_madd_epi16(ab, ones), _mm256_madd_epi16(ce, ones)));
            a2 = _mm256_add_epi32(a2, _mm256_add_epi32(_mm256_madd_epi16(ab, ab), _mm256_madd_epi16(ce, ce)));
            a180 = _mm256_add_epi32(a180, _mm256_madd_epi16(ab, ce));
            a90 = _mm256_add_epi32(a90, _mm256_madd_epi16(_mm256_cvtepu16_epi32(_mm_add_epi16(a, cc)),
                                                          _mm256_cvtepu16_epi32(_mm_add_epi16(b, e))));
        }
        alignas(32) int32_t t1[8], t2[8], t90[8], t180[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(t1), a1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(t2), a2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(t90), a90);
        _mm256_store_si256(reinterpret_cast<__m256i*>(t180), a180);
        for (int32_t j = 0; j < 8; ++j) {
            s1[j] += t1[j];
            s2[j] += t2[j];
            s90[j] += t90[j];
            s180[j] += 2 * static_cast<int64_t>(t180[j]);
            rs[j].s1[k] = s1[j];
            rs[j].s2[k] = s2[j];
            rs[j].s90[k] = s90[j];
            rs[j].s180[k] = s180[j];
        }
    }
}

}  // namespace qx::target
