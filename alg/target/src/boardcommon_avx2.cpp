// AVX2 forms of the board-detection window sums (boardcommon_sums.h):
// the window products sixteen pixels a step in 16-bit words, the
// sign-template sums of the corner angle eight pixels a step, and the
// rounding steps of a sum of squares thirty-two pixels a step. Compiled for
// AVX2 by its file name (cmake/QxAlgArea.cmake); called only at AVX level 2.
#include <immintrin.h>

#include <cstdint>

#include "boardcommon_sums.h"

namespace qx::target {

namespace {

inline __m256i words16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

int64_t laneSum(__m256i v) {
    alignas(32) int32_t t[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), v);
    int64_t s = 0;
    for (int32_t i = 0; i < 8; ++i) s += t[i];
    return s;
}

}  // namespace

// Per row r of b: its words forward against row r of a, and turned round
// against row r of the transposed a (the 90-degree sum) and row n - 1 - r of
// a (the 180-degree sum). A row whose length is not a multiple of 16 ends
// with the sixteen pixels before its end, their first words (counted by the
// step before) cleared. Every 32-bit lane gathers at most 8 steps x 2
// products x 65025 per row, below 2^31 over 128 rows.
void windowProductsAvx2(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t n, WindowProducts* out) {
    alignas(32) uint8_t at[kProductSideMax * kProductSideMax];
    transposeBlock(a, sa, n, at);
    const __m128i turn = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const int32_t tail = n % 16;
    const __m256i all = _mm256_set1_epi16(-1);
    // Words 16 - tail .. 15 kept.
    const __m256i keep = _mm256_cmpgt_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                            _mm256_set1_epi16(static_cast<int16_t>(15 - tail)));
    __m256i s0 = _mm256_setzero_si256(), s90 = s0, s180 = s0;
    for (int32_t r = 0; r < n; ++r) {
        const uint8_t* br = b + static_cast<int64_t>(r) * sb;
        const uint8_t* ar = a + static_cast<int64_t>(r) * sa;
        const uint8_t* tr = at + r * n;
        const uint8_t* mr = a + static_cast<int64_t>(n - 1 - r) * sa;
        auto step = [&](int32_t i, __m256i m) {
            const __m256i vb = _mm256_and_si256(words16(br + i), m);
            const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + n - 16 - i));
            const __m256i vt = _mm256_and_si256(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(back, turn)), m);
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(words16(ar + i), vb));
            s90 = _mm256_add_epi32(s90, _mm256_madd_epi16(words16(tr + i), vt));
            s180 = _mm256_add_epi32(s180, _mm256_madd_epi16(words16(mr + i), vt));
        };
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) step(i, all);
        if (tail != 0) step(n - 16, keep);
    }
    out->p0 = laneSum(s0);
    out->p90 = laneSum(s90);
    out->p180 = laneSum(s180);
}

bool templateSumsAvx2(const uint8_t* img, int32_t step, int32_t w, int32_t h, const float* wa, const float* wb,
                      int32_t weightStep, float* a, float* b) {
    const __m256 sign = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    __m256 ua = zero, ub = zero;
    // All lanes of `unit` stay set while every weight is -1, -0, +0 or +1.
    __m256 unit = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    float ta = 0, tb = 0;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = img + static_cast<int64_t>(r) * step;
        const float* ra = wa + static_cast<int64_t>(r) * weightStep;
        const float* rb = wb + static_cast<int64_t>(r) * weightStep;
        int32_t c = 0;
        for (; c + 8 <= w; c += 8) {
            const __m256 v =
                _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + c))));
            const __m256 xa = _mm256_loadu_ps(ra + c), xb = _mm256_loadu_ps(rb + c);
            const __m256 aa = _mm256_andnot_ps(sign, xa), ab = _mm256_andnot_ps(sign, xb);
            const __m256 ka = _mm256_or_ps(_mm256_cmp_ps(aa, zero, _CMP_EQ_OQ), _mm256_cmp_ps(aa, one, _CMP_EQ_OQ));
            const __m256 kb = _mm256_or_ps(_mm256_cmp_ps(ab, zero, _CMP_EQ_OQ), _mm256_cmp_ps(ab, one, _CMP_EQ_OQ));
            unit = _mm256_and_ps(unit, _mm256_and_ps(ka, kb));
            ua = _mm256_add_ps(ua, _mm256_mul_ps(v, xa));
            ub = _mm256_add_ps(ub, _mm256_mul_ps(v, xb));
        }
        for (; c < w; ++c)
            if (!templateStep(static_cast<float>(row[c]), ra[c], rb[c], &ta, &tb)) return false;
    }
    if (_mm256_movemask_ps(unit) != 0xFF) return false;
    alignas(32) float la[8], lb[8];
    _mm256_store_ps(la, ua);
    _mm256_store_ps(lb, ub);
    for (int32_t i = 0; i < 8; ++i) {
        ta += la[i];
        tb += lb[i];
    }
    *a = ta;
    *b = tb;
    return true;
}

int32_t roundingBlocksAvx2(const uint8_t* p, int32_t n, int32_t c, int32_t k, uint32_t* qio, uint64_t* sumio) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
    const __m256i vhalf = _mm256_set1_epi16(static_cast<int16_t>(1 << (k - 1)));
    const __m256i vlow = _mm256_set1_epi16(static_cast<int16_t>((1 << k) - 1));
    const __m128i sk = _mm_cvtsi32_si128(k), sk1 = _mm_cvtsi32_si128(k - 1);
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    uint32_t q = *qio;
    while (c < n) {
        uint64_t D = 0, T = 0;
        __m256i steps = zero, bytes = zero;
        int32_t next = c;
        for (int32_t j = 0; j < 64 && next < n; j += 32) {
            __m256i v;
            if (next + 32 <= n) {
                v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + next));
                next += 32;
            } else {
                // The last n - next bytes of the row's last 32 kept.
                const __m256i last = _mm256_cmpgt_epi8(index, _mm256_set1_epi8(static_cast<char>(31 - (n - next))));
                v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32)), last);
                next = n;
            }
            bytes = _mm256_add_epi64(bytes, _mm256_sad_epu8(v, zero));
            __m256i dm[2], tm[2];
            for (int32_t h = 0; h < 2; ++h) {
                const __m256i w =
                    _mm256_cvtepu8_epi16(h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
                const __m256i x = _mm256_mullo_epi16(w, w);  // below 2^16: the low words are the squares
                const __m256i a =
                    _mm256_add_epi16(_mm256_srl_epi16(x, sk), _mm256_and_si256(_mm256_srl_epi16(x, sk1), one));
                steps = _mm256_add_epi32(steps, _mm256_madd_epi16(a, one));
                dm[h] = _mm256_cmpeq_epi16(_mm256_and_si256(a, one), one);
                tm[h] = _mm256_cmpeq_epi16(_mm256_and_si256(x, vlow), vhalf);
            }
            // The packs interleave the halves per 128-bit lane: the quadwords
            // put back in pixel order.
            const uint32_t dj = static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(dm[0], dm[1]), 0xD8)));
            const uint32_t tj = static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(tm[0], tm[1]), 0xD8)));
            D |= static_cast<uint64_t>(dj) << j;
            T |= static_cast<uint64_t>(tj) << j;
        }
        const uint64_t sumA = static_cast<uint64_t>(laneSum(steps));
        alignas(32) uint64_t b4[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(b4), bytes);
        if (q + sumA + 64 >= kSignificandEnd) break;
        q = applyRoundingSteps(q, D, T, sumA);
        *sumio += b4[0] + b4[1] + b4[2] + b4[3];
        c = next;
    }
    *qio = q;
    return c;
}

}  // namespace qx::target
