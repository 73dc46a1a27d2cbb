// Window sums of the board-detection helpers (boardcommon.cpp) and their
// vector forms (boardcommon_avx2.cpp, boardcommon_avx512.cpp): the integer
// products of two square byte windows with the second turned by 0, 90 and
// 180 degrees, the two sign-template sums of the corner angle, and the
// single-precision rounding of a sum of squares as integer steps. The
// helpers defined here have internal linkage: the vector files compile them
// with their own flags.
#ifndef QX_BOARDCOMMON_SUMS_H_
#define QX_BOARDCOMMON_SUMS_H_

#include <cstdint>

#include <emmintrin.h>

namespace qx::target {

// The largest side of the windows the product forms take (their transposed
// block lives on the stack).
constexpr int32_t kProductSideMax = 128;

// Over the n x n windows a and b (row steps sa, sb): p0 = sum a(r, c) b(r, c),
// p90 = sum a(r, c) b(c, n - 1 - r), p180 = sum a(r, c) b(n - 1 - r, n - 1 - c).
struct WindowProducts {
    int64_t p0, p90, p180;
};

// AVX2 form for 16 <= n <= kProductSideMax; only at AVX level 2.
void windowProductsAvx2(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t n, WindowProducts* out);
// AVX-512 form for 32 <= n <= kProductSideMax; only at the AVX-512 level.
void windowProductsAvx512(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t n, WindowProducts* out);

// The sign-template sums a = sum p wa, b = sum p wb of a w x h window whose
// weights are all -1, 0 or +1 (-0 included) and that holds at most 65793
// pixels: every product is an integer, and every partial sum stays within
// 255 x 65793 < 2^24, so any order of the single-precision additions gives
// the exact integer sums, the raster-order sums among them. Returns false,
// with nothing written, when a weight is anything else (the caller then sums
// in raster order). AVX2 form; only at AVX level 2.
bool templateSumsAvx2(const uint8_t* img, int32_t step, int32_t w, int32_t h, const float* wa, const float* wb,
                      int32_t weightStep, float* a, float* b);

// The rounding steps of a sum of squares in single precision (the window
// statistics in boardcommon.cpp): Q = 2^k q in the binade [2^(k+23),
// 2^(k+24)) with the 24-bit significand q, 1 <= k <= 15. Adding a square
// x = 2^k a + b (0 <= b < 2^k) rounds to q + a below half a spacing, to
// q + a + 1 above it, and on the tie b = 2^(k-1) to the even one of the two:
// q' = (q + s) & ~tie with the step s = (x >> k) + (bit k - 1 of x), as long
// as the sum stays below the binade's end, q + s + 1 < 2^24.
constexpr uint64_t kSignificandEnd = uint64_t{1} << 24;

// The pixels p[c..n) in blocks of 64 while a block cannot leave the binade
// (q + its steps + 64 < 2^24): *q advanced over them, their byte sum added to
// *sum; returns the first pixel not done. AVX2 form for n - c >= 32; only at
// AVX level 2. A row ends with its last 32 pixels, those done already
// cleared: a zero pixel is a zero step and no tie.
int32_t roundingBlocksAvx2(const uint8_t* p, int32_t n, int32_t c, int32_t k, uint32_t* q, uint64_t* sum);
// AVX-512 form for any n - c >= 1; only at the AVX-512 level. The last block
// is read under a byte mask: the bytes past the row stay unread.
int32_t roundingBlocksAvx512(const uint8_t* p, int32_t n, int32_t c, int32_t k, uint32_t* q, uint64_t* sum);
// The same over the pixels of a w x h window (row step `step`) in raster
// order from row *r, column *c on: a block of 64 takes the end of one row
// and the start of the next (w >= 16: at most five row segments a block), and
// the last one stops at the window's end. *r, *c advanced to the first
// pixel not done (*r = h at the end). Only at the AVX-512 level.
void roundingWindowAvx512(const uint8_t* base, int32_t step, int32_t w, int32_t h, int32_t k, int32_t* r, int32_t* c,
                          uint32_t* q, uint64_t* sum);

namespace {

// at[c n + r] = a(r, c) for an n x n block (n <= kProductSideMax): 8 x 8
// tiles through three rounds of byte, word and double-word interleaves; when
// n is not a multiple of 8 the last tile of each row and column of tiles
// starts at n - 8 and writes again (the same values) what its neighbour
// wrote. Blocks below 8 x 8 go one by one.
inline void transposeBlock(const uint8_t* a, int32_t step, int32_t n, uint8_t* at) {
    if (n < 8) {
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c) at[c * n + r] = a[static_cast<int64_t>(r) * step + c];
        return;
    }
    for (int32_t r0 = 0;; r0 += 8) {
        if (r0 > n - 8) r0 = n - 8;
        for (int32_t c0 = 0;; c0 += 8) {
            if (c0 > n - 8) c0 = n - 8;
            // Rows r0..r0 + 7 of the tile, named (not an array) so that they
            // stay in registers.
            const uint8_t* src = a + static_cast<int64_t>(r0) * step + c0;
            auto row = [src, step](int32_t i) {
                return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<int64_t>(i) * step));
            };
            const __m128i t0 = _mm_unpacklo_epi8(row(0), row(1)), t1 = _mm_unpacklo_epi8(row(2), row(3));
            const __m128i t2 = _mm_unpacklo_epi8(row(4), row(5)), t3 = _mm_unpacklo_epi8(row(6), row(7));
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
            // Columns c0 + 2m and c0 + 2m + 1, rows r0..r0 + 7, in the m-th
            // double-word interleave.
            uint8_t* dst = at + c0 * n + r0;
            auto put = [dst, n](int32_t m, __m128i v) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * m * n), v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * m + 1) * n), _mm_unpackhi_epi64(v, v));
            };
            put(0, _mm_unpacklo_epi32(u0, u2));
            put(1, _mm_unpackhi_epi32(u0, u2));
            put(2, _mm_unpacklo_epi32(u1, u3));
            put(3, _mm_unpackhi_epi32(u1, u3));
            if (c0 == n - 8) break;
        }
        if (r0 == n - 8) break;
    }
}

// The last m bytes of sixteen set (0 < m < 16), the others clear.
inline __m128i lastBytes(int32_t m) {
    return _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                          _mm_set1_epi8(static_cast<char>(15 - m)));
}

// The number of set bits of x (an inline form: the baseline has no
// population-count instruction).
inline uint32_t bitCount(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// The significand q (a multiple of the spacing 2^k, see below) after the
// steps of up to 64 pixels, given as bits: bit j of D is the parity of the
// step a_j, bit j of T marks a tie, sumA is the sum of the steps. The chain
// q' = (q + a) & ~tie changes q by a_j less the parity r_j of q + a_j on a
// tie. With p the parity of q: r_j = p_(j-1) xor d_j, and p_j = r_j off a
// tie, 0 on one; so r_j is the xor of d over the pixels after the last tie
// before j (with the parity of q at the start when there is none). X, the
// prefix xor of D from that parity, gives r_j = X_j xor X_t for the last tie
// t < j; G, the value X_t of the last tie t <= j, is the runs that start at
// the ties with X set (V) and end before the next tie with X clear: the
// carries of M + V through M = ~T | V fill them.
inline uint32_t applyRoundingSteps(uint32_t q, uint64_t D, uint64_t T, uint64_t sumA) {
    uint64_t X = D;
    X ^= X << 1;
    X ^= X << 2;
    X ^= X << 4;
    X ^= X << 8;
    X ^= X << 16;
    X ^= X << 32;
    if ((q & 1u) != 0) X = ~X;
    const uint64_t V = X & T, M = ~T | V;
    const uint64_t G = (((M + V) ^ M) | V) & M;
    const uint64_t R = X ^ (G << 1);
    return static_cast<uint32_t>(q + sumA - bitCount(R & T));
}

// True for -1, -0, +0 and +1.
inline bool unitWeight(float w) { return w == 0.0f || w == 1.0f || w == -1.0f; }

// The scalar step of the template sums: the products added to the lane sums
// ua, ub; false for a weight that is not a unit weight.
inline bool templateStep(float v, float wa, float wb, float* ua, float* ub) {
    if (!unitWeight(wa) || !unitWeight(wb)) return false;
    *ua += v * wa;
    *ub += v * wb;
    return true;
}

}  // namespace

}  // namespace qx::target

#endif  // QX_BOARDCOMMON_SUMS_H_
