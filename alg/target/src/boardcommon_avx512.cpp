// AVX-512 forms of the board-detection window sums (boardcommon_sums.h): the
// window products thirty-two pixels a step in 16-bit words, and the rounding
// steps of a sum of squares sixty-four pixels a step. Compiled for AVX-512 F and BW by
// its file name (cmake/QxAlgArea.cmake); called only at the AVX-512 level.
#include <immintrin.h>

#include <cstdint>

#include "boardcommon_sums.h"

namespace qx::target {

namespace {

inline __m512i words32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

int64_t laneSum(__m512i v) {
    alignas(64) int32_t t[16];
    _mm512_store_si512(t, v);
    int64_t s = 0;
    for (int32_t i = 0; i < 16; ++i) s += t[i];
    return s;
}

// The sum of the sixteen 32-bit lanes when it stays below 2^31: halves
// folded onto each other.
inline uint32_t foldSum32(__m512i v) {
    const __m256i h =
        _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

}  // namespace

// As the AVX2 form, thirty-two words a step: a row whose length is not a
// multiple of 32 ends with the thirty-two pixels before its end, their first
// words cleared. Every 32-bit lane gathers at most 4 steps x 2 products x
// 65025 per row.
void windowProductsAvx512(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t n, WindowProducts* out) {
    alignas(64) uint8_t at[kProductSideMax * kProductSideMax];
    transposeBlock(a, sa, n, at);
    const __m256i turn = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                          9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const int32_t tail = n % 32;
    // Words 32 - tail .. 31 kept.
    const __mmask32 all = 0xFFFFFFFFu;
    const __mmask32 keep = tail == 0 ? all : static_cast<__mmask32>(all << (32 - tail));
    __m512i s0 = _mm512_setzero_si512(), s90 = s0, s180 = s0;
    for (int32_t r = 0; r < n; ++r) {
        const uint8_t* br = b + static_cast<int64_t>(r) * sb;
        const uint8_t* ar = a + static_cast<int64_t>(r) * sa;
        const uint8_t* tr = at + r * n;
        const uint8_t* mr = a + static_cast<int64_t>(n - 1 - r) * sa;
        auto step = [&](int32_t i, __mmask32 m) {
            const __m512i vb = _mm512_maskz_mov_epi16(m, words32(br + i));
            // The 32 bytes before br + n - i, turned round: bytes turned in
            // each half, then the halves swapped.
            const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(br + n - 32 - i));
            const __m256i turned = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(back, turn), 0x4E);
            const __m512i vt = _mm512_maskz_mov_epi16(m, _mm512_cvtepu8_epi16(turned));
            s0 = _mm512_add_epi32(s0, _mm512_madd_epi16(words32(ar + i), vb));
            s90 = _mm512_add_epi32(s90, _mm512_madd_epi16(words32(tr + i), vt));
            s180 = _mm512_add_epi32(s180, _mm512_madd_epi16(words32(mr + i), vt));
        };
        int32_t i = 0;
        for (; i + 32 <= n; i += 32) step(i, all);
        if (tail != 0) step(n - 32, keep);
    }
    out->p0 = laneSum(s0);
    out->p90 = laneSum(s90);
    out->p180 = laneSum(s180);
}

// One block per sixty-four pixels, the last one read under a byte mask (the
// bytes past the row are neither read nor counted: zero pixels, zero steps,
// no ties). Each step's word sum stays below 64 x 32513.
// The rounding step of one block of 64 pixels v at spacing 2^k: false, with
// nothing changed, when the block may take q past the binade; else q and the
// pixel sum advanced.
class BlockRounding {
public:
    explicit BlockRounding(int32_t k)
        : half_(_mm512_set1_epi16(static_cast<int16_t>(1 << (k - 1)))),
          low_(_mm512_set1_epi16(static_cast<int16_t>((1 << k) - 1))),
          sk_(_mm_cvtsi32_si128(k)),
          sk1_(_mm_cvtsi32_si128(k - 1)) {}

    bool step(__m512i v, uint32_t* q, uint64_t* sum) const {
        const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi16(1);
        uint64_t D = 0, T = 0;
        __m512i steps = zero;
        // The two halves of the block, 32 pixels each.
        auto part = [&](__m256i bytes32, int32_t shift) {
            const __m512i w = _mm512_cvtepu8_epi16(bytes32);
            const __m512i x = _mm512_mullo_epi16(w, w);  // below 2^16: the low words are the squares
            const __m512i a =
                _mm512_add_epi16(_mm512_srl_epi16(x, sk_), _mm512_and_si512(_mm512_srl_epi16(x, sk1_), one));
            steps = _mm512_add_epi32(steps, _mm512_madd_epi16(a, one));
            D |= static_cast<uint64_t>(_mm512_test_epi16_mask(a, one)) << shift;
            T |= static_cast<uint64_t>(_mm512_cmpeq_epi16_mask(_mm512_and_si512(x, low_), half_)) << shift;
        };
        part(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), 0);
        part(_mm512_maskz_extracti64x4_epi64(0xFF, v, 1), 32);
        const uint64_t sumA = foldSum32(steps);
        if (*q + sumA + 64 >= kSignificandEnd) return false;
        *q = applyRoundingSteps(*q, D, T, sumA);
        // The byte sums of the eight quadwords (each below 2^11) as 32-bit lanes.
        *sum += foldSum32(_mm512_sad_epu8(v, zero));
        return true;
    }

private:
    __m512i half_, low_;
    __m128i sk_, sk1_;
};

int32_t roundingBlocksAvx512(const uint8_t* p, int32_t n, int32_t c, int32_t k, uint32_t* qio, uint64_t* sumio) {
    const BlockRounding rounding(k);
    while (c < n) {
        const int32_t m = n - c < 64 ? n - c : 64;
        const __mmask64 lanes = m == 64 ? ~__mmask64{0} : (__mmask64{1} << m) - 1;
        if (!rounding.step(_mm512_maskz_loadu_epi8(lanes, p + c), qio, sumio)) break;
        c += m;
    }
    return c;
}

// As above, a block gathered from up to five row segments, each read under the
// byte mask of its lanes; the address of a segment is offset back by the lanes
// before it (those lanes masked, not read).
void roundingWindowAvx512(const uint8_t* base, int32_t step, int32_t w, int32_t h, int32_t k, int32_t* rio,
                          int32_t* cio, uint32_t* qio, uint64_t* sumio) {
    const BlockRounding rounding(k);
    int32_t r = *rio, c = *cio;
    while (r < h) {
        __m512i v = _mm512_setzero_si512();
        int32_t filled = 0, rr = r, cc = c;
        while (filled < 64 && rr < h) {
            const int32_t take = w - cc < 64 - filled ? w - cc : 64 - filled;
            const uint64_t bits = take == 64 ? ~uint64_t{0} : (uint64_t{1} << take) - 1;
            const uintptr_t at = reinterpret_cast<uintptr_t>(base + static_cast<int64_t>(rr) * step + cc) -
                                 static_cast<uintptr_t>(filled);
            v = _mm512_or_si512(
                v, _mm512_maskz_loadu_epi8(static_cast<__mmask64>(bits << filled), reinterpret_cast<const void*>(at)));
            filled += take;
            cc += take;
            if (cc == w) {
                cc = 0;
                ++rr;
            }
        }
        if (!rounding.step(v, qio, sumio)) break;
        r = rr;
        c = cc;
    }
    *rio = r;
    *cio = c;
}

}  // namespace qx::target
