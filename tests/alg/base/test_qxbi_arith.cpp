// Pixel arithmetic, logic, comparison and histogram kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qxbi_arith.h"

namespace {

// Builds the width-by-height region passed to every kernel call; the empty-region tests also use
// it with zero and negative sizes.
constexpr QXBI_SIZE sz(int32_t w, int32_t h) { return QXBI_SIZE{w, h}; }

// Reads a vector element by int index, so the loops over int pixel offsets can compare results
// without a cast at each use.
template <typename T>
T at(const std::vector<T>& v, int i) {
    return v[static_cast<size_t>(i)];
}

// The mask kernels write 255 where the source is zero or, for signed types, negative, and 0 where
// it is positive: -5 and -32768 give 255, while 7 gives 0. The unsigned 0x80000000 counts as
// positive and gives 0, so the result depends on the source type, not only on the bit pattern.
TEST(QxbiNot, MaskRules) {
    const int16_t s16[4] = {-5, 0, 7, -32768};
    const uint16_t u16[3] = {0, 65535, 1};
    const int32_t s32[3] = {INT32_MIN, 0, 1};
    const uint32_t u32[2] = {0, 0x80000000u};
    uint8_t d[4];
    _QXBI_Not_16s8u_C1R(s16, 4, d, 4, sz(4, 1));
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[2], 0);
    EXPECT_EQ(d[3], 255);
    _QXBI_Not_16u8u_C1R(u16, 3, d, 3, sz(3, 1));
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(d[2], 0);
    _QXBI_Not_32s8u_C1R(s32, 3, d, 3, sz(3, 1));
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[2], 0);
    _QXBI_Not_32u8u_C1R(u32, 2, d, 2, sz(2, 1));
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 0);
    // In place, 8-bit input follows the same rule: only 0 maps to 255, and both 1 and 255 map to
    // 0.
    uint8_t ip[3] = {0, 1, 255};
    _QXBI_Not_8u_C1IR(ip, 3, sz(3, 1));
    EXPECT_EQ(ip[0], 255);
    EXPECT_EQ(ip[1], 0);
    EXPECT_EQ(ip[2], 0);
}

// The SSE twin must equal the plain form bit for bit at every width around
// the 16-pixel block, from unaligned addresses, with padded rows, in place.
TEST(QxbiNot, SseTwinMatchesPlain) {
    // A fixed seed makes the random inputs, and so any failing width and offset, the same on every
    // run.
    std::mt19937 rng(3);
    const int h = 3;
    // Widths 0 to 48 cover empty rows, rows shorter than one 16-byte block, exact multiples (16,
    // 32, 48) and every remainder between them.
    for (int w = 0; w <= 48; ++w) {
        // Offsets 0 to 3 start source and destination past the start of their allocation, so the
        // rows do not begin on the allocation's own alignment; the buffer size includes the offset
        // plus one spare byte.
        for (int off = 0; off < 4; ++off) {
            // A step five larger than the width leaves five padding bytes per row that the kernel
            // must not write.
            const int step = w + 5;
            std::vector<uint8_t> src(static_cast<size_t>(step * h + off + 1));
            // About one byte in four is forced to zero so that both outcomes of the mask rule
            // occur often; the rest are random bytes.
            for (auto& v : src) v = (rng() & 3) == 0 ? 0 : static_cast<uint8_t>(rng());
            // Both destinations start filled with 0x5A, so padding writes that differ between the
            // two kernels show up when a and b are compared.
            std::vector<uint8_t> a(src.size(), 0x5A), b(src.size(), 0x5A);
            _QXBI_Not_8u_C1R(src.data() + off, step, a.data() + off, step, sz(w, h));
            _QXBI_Not_8u_C1R_SSE(src.data() + off, step, b.data() + off, step, sz(w, h));
            ASSERT_EQ(a, b) << "width " << w << " offset " << off;
            // The in-place run works on a copy of src, and its padding must still hold the source
            // bytes afterwards.
            std::vector<uint8_t> c = src;
            _QXBI_Not_8u_C1R_SSE(c.data() + off, step, c.data() + off, step, sz(w, h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < step; ++x) {
                    const int i = off + y * step + x;
                    // Inside the width the expected byte is 255 for a zero source and 0 otherwise;
                    // past the width it is the source byte, left unchanged.
                    const uint8_t want = x < w ? (at(src, i) == 0 ? 255 : 0) : at(src, i);
                    ASSERT_EQ(at(c, i), want) << "in place, width " << w << " x " << x;
                }
        }
    }
}

// Complement results match flipping the lowest bit: 0 gives 1, 1 gives 0 and 255 gives 254. Union
// writes 1 where either operand is non-zero and 0 where both are zero, whatever the non-zero
// values are.
TEST(QxbiBin, Logic) {
    const uint8_t s[3] = {0, 1, 255};
    uint8_t d[3];
    _QXBI_BinComplement_8u_C1R(s, 3, d, 3, sz(3, 1));
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(d[2], 254);
    const uint8_t a[4] = {0, 200, 0, 1};
    const uint8_t b[4] = {0, 0, 200, 7};
    // Width 3 leaves d[3] outside the region, so d[3] is not checked.
    _QXBI_BinUnion_8u_C1R(a, 4, b, 4, d, 4, sz(3, 1));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[2], 1);
    uint8_t ip[4] = {0, 200, 0, 1};
    // In place the region covers all four pixels, so ip[3] (1 united with 7) becomes 1.
    _QXBI_BinUnion_8u_C1IR(ip, 4, b, 4, sz(4, 1));
    EXPECT_EQ(ip[0], 0);
    EXPECT_EQ(ip[1], 1);
    EXPECT_EQ(ip[2], 1);
    EXPECT_EQ(ip[3], 1);
    // Width 2 complements only ip[0] and ip[1]; ip[2] keeps the 1 that the union wrote above.
    _QXBI_BinComplement_8u_C1IR(ip, 4, sz(2, 1));
    EXPECT_EQ(ip[0], 1);
    EXPECT_EQ(ip[1], 0);
    EXPECT_EQ(ip[2], 1);
}

// Each comparison writes 255 where the pixel is strictly greater than the constant and 0
// otherwise, so 128 against 128 gives 0. The floating forms take the constant last, while the
// integer forms take it right after the source step.
TEST(QxbiCompare, GreaterThanConstant) {
    const uint8_t s[3] = {127, 128, 129};
    uint8_t d[3];
    _QXBI_CompareC_Greater_8u_C1R(s, 3, 128, d, 3, sz(3, 1));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(d[2], 255);
    // NaN does not compare as greater, so it yields 0 in both floating forms.
    const float f[3] = {std::numeric_limits<float>::quiet_NaN(), 0.5f, -1.0f};
    _QXBI_CompareC_Greater_32f8u_C1R(f, 3, d, 3, sz(3, 1), 0.0f);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[2], 0);
    const double g[2] = {std::nan(""), 2.0};
    _QXBI_CompareC_Greater_64f8u_C1R(g, 2, d, 2, sz(2, 1), 1.0);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 255);
    const int16_t s16[2] = {-3, -1};
    _QXBI_CompareC_Greater_16s8u_C1R(s16, 2, -2, d, 2, sz(2, 1));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 255);
    const uint32_t u32[2] = {0x80000000u, 5};
    _QXBI_CompareC_Greater_32u8u_C1R(u32, 2, 6u, d, 2, sz(2, 1));  // unsigned comparison
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 0);
    // In the signed form INT32_MIN is below -1 and gives 0, where an unsigned reading would rank
    // it above -1.
    const int32_t s32[2] = {INT32_MIN, 0};
    _QXBI_CompareC_Greater_32s8u_C1R(s32, 2, -1, d, 2, sz(2, 1));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 255);
    const uint16_t u16[2] = {65535, 3};
    _QXBI_CompareC_Greater_16u8u_C1R(u16, 2, 3, d, 2, sz(2, 1));
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 0);
    // In place, the 0/255 mask replaces the pixel values themselves.
    uint8_t ip[2] = {10, 200};
    _QXBI_CompareC_Greater_8u_C1IR(ip, 2, 100, sz(2, 1));
    EXPECT_EQ(ip[0], 0);
    EXPECT_EQ(ip[1], 255);
}

// Only the 2x2 region counts. Its rows are {0,0} and {0,255}, so 0 appears three times and 255
// once among four pixels, giving 0.75 and 0.25; the two 9s sit in the third column, outside the
// width.
TEST(QxbiHistogram, Normalised) {
    const uint8_t img[6] = {0, 0, 9, 0, 255, 9};  // 2x2 region in rows of 3
    float h32[256];
    double h64[256];
    _QXBI_HistogramNorm_8u32f_C1R(img, 3, sz(2, 2), h32);
    _QXBI_HistogramNorm_8u64f_C1R(img, 3, sz(2, 2), h64);
    for (int i = 0; i < 256; ++i) {
        const float want = i == 0 ? 0.75f : (i == 255 ? 0.25f : 0.0f);
        EXPECT_EQ(h32[i], want) << i;
        EXPECT_EQ(h64[i], static_cast<double>(want)) << i;
    }
    // 64f form carries the single-precision rounding of 1 / n.
    const uint8_t three[3] = {1, 1, 1};
    _QXBI_HistogramNorm_8u64f_C1R(three, 3, sz(3, 1), h64);
    // Three pixels of value 1 must give exactly three times the float reciprocal of 3 widened to
    // double. That product differs slightly from 1.0, so this pins the rounding bit for bit.
    EXPECT_EQ(h64[1], 3.0 * static_cast<double>(1.0f / 3.0f));
}

// Every bin is reset to zero even when the region is empty. The bins start at 5, and a width of 0
// (32f form) or a height of 0 (64f form) must still leave all 256 bins at zero.
TEST(QxbiHistogram, EmptyRegionLeavesZeros) {
    const uint8_t img[1] = {0};
    float h32[256];
    double h64[256];
    std::fill(h32, h32 + 256, 5.0f);
    std::fill(h64, h64 + 256, 5.0);
    _QXBI_HistogramNorm_8u32f_C1R(img, 1, sz(0, 1), h32);
    _QXBI_HistogramNorm_8u64f_C1R(img, 1, sz(1, 0), h64);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(h32[i], 0.0f);
        EXPECT_EQ(h64[i], 0.0);
    }
}

// Beyond 2^24 pixels a single-precision counter stops counting.
TEST(QxbiHistogram, CountsBeyondSinglePrecision) {
    // The image is n = 2^24 + 2 zero pixels in one row whose step equals the width. Because 2^24 +
    // 2 is even, float holds it exactly, so the expected value is the true count times the float
    // reciprocal.
    const int32_t n = (1 << 24) + 2;
    std::vector<uint8_t> img(static_cast<size_t>(n), 0);
    float h32[256];
    _QXBI_HistogramNorm_8u32f_C1R(img.data(), n, sz(n, 1), h32);
    const float r = 1.0f / static_cast<float>(n);
    EXPECT_EQ(h32[0], static_cast<float>(n) * r);
    // A float counter would stop at 16777216, because adding 1 to it rounds back down; this
    // inequality catches that.
    EXPECT_NE(h32[0], 16777216.0f * r);
}

// Saturating 8-bit sum and difference over every operand pair.
TEST(QxbiArith, ExhaustiveSaturating8u) {
    // Each index i encodes one operand pair, a = i & 255 and b = i >> 8, so the 256x256 image
    // covers all 65536 combinations once; for example i = 0x1F03 gives a = 3 and b = 31.
    std::vector<uint8_t> a(256 * 256), b(256 * 256), s(256 * 256), d(256 * 256);
    std::vector<int32_t> wide(256 * 256);
    for (int i = 0; i < 256 * 256; ++i) {
        a[static_cast<size_t>(i)] = static_cast<uint8_t>(i & 255);
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(i >> 8);
    }
    _QXBI_Add_8u_C1RSfs(a.data(), 256, b.data(), 256, s.data(), 256, sz(256, 256));
    _QXBI_Sub_8u_C1RSfs(a.data(), 256, b.data(), 256, d.data(), 256, sz(256, 256));
    _QXBI_Add_8u32s_C1R(a.data(), 256, b.data(), 256, wide.data(), 256, sz(256, 256));
    for (int i = 0; i < 256 * 256; ++i) {
        const int x = i & 255, y = i >> 8;
        // The sum clamps at 255 (200 + 100 gives 255) and the difference clamps at 0 (3 - 31 gives
        // 0), while the add with a 32-bit result keeps the full sum, up to 510.
        ASSERT_EQ(at(s, i), std::min(x + y, 255));
        ASSERT_EQ(at(d, i), std::max(x - y, 0));
        ASSERT_EQ(at(wide, i), x + y);
    }
}

TEST(QxbiArith, SixteenBitSaturationAgainstWideReference) {
    std::mt19937 rng(11);
    std::vector<int16_t> a(300), b(300), sum(300), dif(300);
    std::vector<uint16_t> ua(300), ub(300), usum(300), udif(300);
    const int16_t ext[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
    for (int i = 0; i < 300; ++i) {
        const size_t k = static_cast<size_t>(i);
        // For the first 49 entries, a = ext[i % 7] and b = ext[i / 7] pair every extreme value
        // with every other; the later entries are random.
        a[k] = i < 49 ? ext[i % 7] : static_cast<int16_t>(rng());
        b[k] = i < 49 ? ext[i / 7] : static_cast<int16_t>(rng());
        // The unsigned operands reuse the same bit patterns, so -1 becomes 65535 and -32768
        // becomes 32768.
        ua[k] = static_cast<uint16_t>(a[k]);
        ub[k] = static_cast<uint16_t>(b[k]);
    }
    _QXBI_Add_16s_C1RSfs(a.data(), 300, b.data(), 300, sum.data(), 300, sz(300, 1));
    _QXBI_Sub_16s_C1RSfs(a.data(), 300, b.data(), 300, dif.data(), 300, sz(300, 1));
    _QXBI_Add_16u_C1RSfs(ua.data(), 300, ub.data(), 300, usum.data(), 300, sz(300, 1));
    _QXBI_Sub_16u_C1RSfs(ua.data(), 300, ub.data(), 300, udif.data(), 300, sz(300, 1));
    for (size_t k = 0; k < 300; ++k) {
        // The references are computed in 64 bits, so they cannot overflow before they are clamped.
        const int64_t s = int64_t{a[k]} + b[k], d = int64_t{a[k]} - b[k];
        EXPECT_EQ(sum[k], std::clamp<int64_t>(s, -32768, 32767));
        EXPECT_EQ(dif[k], std::clamp<int64_t>(d, -32768, 32767));
        EXPECT_EQ(usum[k], std::min<int64_t>(int64_t{ua[k]} + ub[k], 65535));
        EXPECT_EQ(udif[k], std::max<int64_t>(int64_t{ua[k]} - ub[k], 0));
    }
    // -30000 - 10000 = -40000 lies below the 16-bit range and must clamp to -32768.
    const int16_t p[1] = {-30000}, q[1] = {10000};
    int16_t r[1];
    _QXBI_Sub_16s_C1RSfs(p, 1, q, 1, r, 1, sz(1, 1));
    EXPECT_EQ(r[0], -32768);
}

// The 32-bit subtract and add wrap modulo 2^32 rather than clamp: INT32_MIN - 1 gives INT32_MAX
// and INT32_MAX + 1 gives INT32_MIN, while 7 - (-9) stays 16. d[2] is not checked.
TEST(QxbiArith, ThirtyTwoBitWrapAndAbs) {
    const int32_t a[4] = {INT32_MIN, INT32_MAX, -5, 7};
    const int32_t b[4] = {1, 1, 3, -9};
    int32_t d[4];
    _QXBI_Sub_32s_C1RSfs(a, 4, b, 4, d, 4, sz(4, 1));
    EXPECT_EQ(d[0], INT32_MAX);
    EXPECT_EQ(d[1], INT32_MAX - 1);
    EXPECT_EQ(d[3], 16);
    _QXBI_Add_32s_C1R(a, 4, b, 4, d, 4, sz(4, 1));
    EXPECT_EQ(d[0], INT32_MIN + 1);
    EXPECT_EQ(d[1], INT32_MIN);
    // Absolute value returns the most negative input unchanged, because its magnitude has no
    // positive form in the type: INT32_MIN stays INT32_MIN, and below -32768 stays -32768.
    _QXBI_Abs_32s_C1R(a, 4, d, 4, sz(4, 1));
    EXPECT_EQ(d[0], INT32_MIN);
    EXPECT_EQ(d[2], 5);
    const int16_t h[3] = {-32768, -1, 32767};
    int16_t hd[3];
    _QXBI_Abs_16s_C1R(h, 3, hd, 3, sz(3, 1));
    EXPECT_EQ(hd[0], -32768);
    EXPECT_EQ(hd[1], 1);
    EXPECT_EQ(hd[2], 32767);
    const float f[3] = {-0.0f, -2.5f, std::numeric_limits<float>::quiet_NaN()};
    float fd[3];
    _QXBI_Abs_32f_C1R(f, 3, fd, 3, sz(3, 1));
    EXPECT_TRUE(std::signbit(fd[0]));  // negative zero passes unchanged
    EXPECT_EQ(fd[1], 2.5f);
    // A NaN input must come back as a NaN.
    EXPECT_TRUE(std::isnan(fd[2]));
}

// The masked form copies the source where the mask is non-zero and writes 0 where it is zero, so
// the earlier 9s are overwritten, not kept. Any non-zero mask value counts, 1 as well as 255.
TEST(QxbiArith, MaskedCopy) {
    const uint8_t s[4] = {10, 20, 30, 40}, m[4] = {0, 1, 255, 0};
    uint8_t d[4] = {9, 9, 9, 9};
    _QXBI_Add_8u_C1RM(s, 4, m, 4, d, 4, sz(4, 1));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 20);
    EXPECT_EQ(d[2], 30);
    EXPECT_EQ(d[3], 0);
}

TEST(QxbiMulC, IntegerWrapAndFloat) {
    uint8_t b[2] = {200, 3};
    // Integer products by a constant wrap rather than clamp: 2 * 200 = 400, and 400 - 256 = 144.
    _QXBI_MulC_8u_C1IR(2, b, 2, sz(2, 1));
    EXPECT_EQ(b[0], 144);
    EXPECT_EQ(b[1], 6);
    const uint16_t u[1] = {65535};
    int32_t r[1];
    // 65535 * 65535 = 4294836225 exceeds INT32_MAX; subtracting 2^32 gives -131071, the stored
    // value.
    _QXBI_MulC_16u32s_C1R(65535, u, 1, r, 1, sz(1, 1));
    EXPECT_EQ(r[0], -131071);
    const uint8_t e[1] = {255};
    _QXBI_MulC_8u32s_C1R(255, e, 1, r, 1, sz(1, 1));
    EXPECT_EQ(r[0], 65025);
    int16_t s[2] = {-300, 1000};
    // -300 * 300 = -90000 and 1000 * 300 = 300000 keep only their low 16 bits, read back as
    // signed.
    _QXBI_MulC_16s_C1IR(300, s, 2, sz(2, 1));
    EXPECT_EQ(s[0], static_cast<int16_t>(static_cast<uint16_t>(-90000 & 0xFFFF)));
    EXPECT_EQ(s[1], static_cast<int16_t>(static_cast<uint16_t>(300000 & 0xFFFF)));
    int32_t w[2] = {INT32_MAX, -7};
    _QXBI_MulC_32s_C1IR(3, w, 2, sz(2, 1));
    EXPECT_EQ(w[0], INT32_MAX - 2);  // 3 * (2^31 - 1) mod 2^32
    EXPECT_EQ(w[1], -21);
    // 16777217 is 2^24 + 1, which float cannot hold, so it becomes 16777216 before the multiply.
    const int32_t big[1] = {16777217};
    float f[1];
    _QXBI_MulC_32s32f_C1R(3, big, 1, f, 1, sz(1, 1));
    EXPECT_EQ(f[0], 16777216.0f * 3.0f);  // operand rounded to float first
    const QXBI_32FC c[1] = {{1.0f, 2.0f}};
    QXBI_32FC cd[1];
    // (1 + 2i) times i is -2 + 1i.
    _QXBI_MulC_32fc_C1R(c, 1, cd, 1, sz(1, 1), QXBI_32FC{0.0f, 1.0f});
    EXPECT_EQ(cd[0].re, -2.0f);
    EXPECT_EQ(cd[0].im, 1.0f);
    QXBI_64FC z[1] = {{3.0, -1.0}};
    _QXBI_MulC_64fc_C1IR(z, 1, sz(1, 1), QXBI_64FC{2.0, 0.5});
    EXPECT_EQ(z[0].re, 6.5);   // 3*2 - (-1)(0.5)
    EXPECT_EQ(z[0].im, -0.5);  // -1*2 + 3*0.5
}

// Every two-source and one-source kernel gives the same result with the
// destination equal to a source as with a separate destination.
template <typename T, typename F>
void expectInPlaceBinary(F f, const std::vector<T>& a, const std::vector<T>& b, int w, int h, int step) {
    std::vector<T> out(a.size());
    // The reference run writes into a separate buffer whose padding stays value-initialised and is
    // never compared.
    f(a.data(), step, b.data(), step, out.data(), step, sz(w, h));
    std::vector<T> ip = a;
    // The destination aliases the first source, while the second source stays separate.
    f(ip.data(), step, b.data(), step, ip.data(), step, sz(w, h));
    // Elements are compared as raw bytes, which works the same for the integer, floating and
    // complex element types without needing an equality operator.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(0, std::memcmp(&ip[static_cast<size_t>(y * step + x)], &out[static_cast<size_t>(y * step + x)],
                                     sizeof(T)));
    // Padding past the width untouched.
    for (int y = 0; y < h; ++y)
        for (int x = w; x < step; ++x)
            EXPECT_EQ(0, std::memcmp(&ip[static_cast<size_t>(y * step + x)], &a[static_cast<size_t>(y * step + x)],
                                     sizeof(T)));
}

template <typename T, typename F>
void expectInPlaceUnary(F f, const std::vector<T>& a, int w, int h, int step) {
    // The reference run writes to a separate buffer; the in-place run below then overwrites a copy
    // of the input.
    std::vector<T> out(a.size());
    f(a.data(), step, out.data(), step, sz(w, h));
    std::vector<T> ip = a;
    f(ip.data(), step, ip.data(), step, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < step; ++x) {
            const size_t k = static_cast<size_t>(y * step + x);
            // Inside the width the in-place result must equal the reference; past the width it
            // must still hold the input.
            EXPECT_EQ(0, std::memcmp(&ip[k], x < w ? &out[k] : &a[k], sizeof(T)));
        }
}

template <typename T>
std::vector<T> random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (auto& x : v) {
        // Floating values are integers from -1000 to 1000 divided by 8. They lie in [-125, 125] in
        // steps of 0.125 and are exact in both float and double. Integer types take the low bits
        // of each 32-bit draw.
        if constexpr (std::is_floating_point_v<T>)
            x = static_cast<T>(static_cast<int>(rng() % 2001) - 1000) / T(8);
        else
            x = static_cast<T>(rng());
    }
    return v;
}

template <typename C>
std::vector<C> randomComplex(size_t n, uint32_t seed) {
    using E = decltype(C{}.re);
    // Real and imaginary parts come from seeds seed and seed + 1. Callers therefore space complex
    // seeds by two (13, 15, 17, 19), so no two vectors share a stream.
    auto re = random<E>(n, seed), im = random<E>(n, seed + 1);
    std::vector<C> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = C{re[i], im[i]};
    return v;
}

TEST(QxbiArith, InPlaceEqualsOutOfPlace) {
    // A 13-wide region in rows of 17 leaves four padding elements per row for the padding checks.
    const int w = 13, h = 4, step = 17;
    const size_t n = static_cast<size_t>(step * h);
    auto u8a = random<uint8_t>(n, 1), u8b = random<uint8_t>(n, 2);
    auto u16a = random<uint16_t>(n, 3), u16b = random<uint16_t>(n, 4);
    auto s16a = random<int16_t>(n, 5), s16b = random<int16_t>(n, 6);
    auto s32a = random<int32_t>(n, 7), s32b = random<int32_t>(n, 8);
    auto f32a = random<float>(n, 9), f32b = random<float>(n, 10);
    auto f64a = random<double>(n, 11), f64b = random<double>(n, 12);
    auto c32a = randomComplex<QXBI_32FC>(n, 13), c32b = randomComplex<QXBI_32FC>(n, 15);
    auto c64a = randomComplex<QXBI_64FC>(n, 17), c64b = randomComplex<QXBI_64FC>(n, 19);

    expectInPlaceBinary(_QXBI_Sub_8u_C1RSfs, u8a, u8b, w, h, step);
    expectInPlaceBinary(_QXBI_Sub_16u_C1RSfs, u16a, u16b, w, h, step);
    expectInPlaceBinary(_QXBI_Sub_16s_C1RSfs, s16a, s16b, w, h, step);
    expectInPlaceBinary(_QXBI_Sub_32s_C1RSfs, s32a, s32b, w, h, step);
    expectInPlaceBinary(_QXBI_Sub_32f_C1R, f32a, f32b, w, h, step);
    expectInPlaceBinary(_QXBI_Sub_64f_C1R, f64a, f64b, w, h, step);
    expectInPlaceBinary(_QXBI_Sub_32fc_C1R, c32a, c32b, w, h, step);
    expectInPlaceBinary(_QXBI_Sub_64fc_C1R, c64a, c64b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_8u_C1RSfs, u8a, u8b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_16u_C1RSfs, u16a, u16b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_16s_C1RSfs, s16a, s16b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_32s_C1R, s32a, s32b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_32f_C1R, f32a, f32b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_64f_C1R, f64a, f64b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_32fc_C1R, c32a, c32b, w, h, step);
    expectInPlaceBinary(_QXBI_Add_64fc_C1R, c64a, c64b, w, h, step);
    expectInPlaceBinary(_QXBI_BinUnion_8u_C1R, u8a, u8b, w, h, step);
    // The masked copy takes the second vector as its mask, so pixels where that vector is zero
    // become 0.
    expectInPlaceBinary(_QXBI_Add_8u_C1RM, u8a, u8b, w, h, step);

    expectInPlaceUnary(_QXBI_Not_8u_C1R, u8a, w, h, step);
    expectInPlaceUnary(_QXBI_Not_8u_C1R_SSE, u8a, w, h, step);
    expectInPlaceUnary(_QXBI_BinComplement_8u_C1R, u8a, w, h, step);
    expectInPlaceUnary(_QXBI_Abs_16s_C1R, s16a, w, h, step);
    expectInPlaceUnary(_QXBI_Abs_32s_C1R, s32a, w, h, step);
    expectInPlaceUnary(_QXBI_Abs_32f_C1R, f32a, w, h, step);
    expectInPlaceUnary(_QXBI_Abs_64f_C1R, f64a, w, h, step);
    // Each lambda binds a constant, so the multiply-by-constant forms fit the unary signature that
    // expectInPlaceUnary calls.
    expectInPlaceUnary([](const float* s, int32_t ss, float* d, int32_t ds,
                          QXBI_SIZE r) { _QXBI_MulC_32f_C1R(s, ss, d, ds, r, 1.5f); },
                       f32a, w, h, step);
    expectInPlaceUnary(
        [](const QXBI_32FC* s, int32_t ss, QXBI_32FC* d, int32_t ds, QXBI_SIZE r) {
            _QXBI_MulC_32fc_C1R(s, ss, d, ds, r, QXBI_32FC{0.5f, -2.0f});
        },
        c32a, w, h, step);
    expectInPlaceUnary([](const int32_t* s, int32_t ss, int32_t* d, int32_t ds,
                          QXBI_SIZE r) { _QXBI_MulC_32s_C1R(-77777, s, ss, d, ds, r); },
                       s32a, w, h, step);
}

// The dedicated in-place forms agree with their two-image forms.
TEST(QxbiArith, InPlaceFormsMatchOutOfPlaceForms) {
    const int w = 9, h = 3, step = 11;
    const size_t n = static_cast<size_t>(step * h);
    auto u16a = random<uint16_t>(n, 21), u16b = random<uint16_t>(n, 22);
    std::vector<uint16_t> out(n), ip = u16a;
    _QXBI_Add_16u_C1RSfs(u16a.data(), step, u16b.data(), step, out.data(), step, sz(w, h));
    // The in-place add must leave the padding between width 9 and step 11 holding the original
    // first operand.
    _QXBI_Add_16u_C1IRSfs(ip.data(), step, u16b.data(), step, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < step; ++x) {
            const size_t k = static_cast<size_t>(y * step + x);
            EXPECT_EQ(ip[k], x < w ? out[k] : u16a[k]);
        }
    // ip is reset to the first operand before each in-place run, because the previous run
    // overwrote it.
    ip = u16a;
    _QXBI_Sub_16u_C1RSfs(u16a.data(), step, u16b.data(), step, out.data(), step, sz(w, h));
    _QXBI_Sub_16u_C1IRSfs(ip.data(), step, u16b.data(), step, sz(w, h));
    // For the subtract, only the region is compared.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(ip[static_cast<size_t>(y * step + x)], out[static_cast<size_t>(y * step + x)]);

    auto f64a = random<double>(n, 23), f64b = random<double>(n, 24);
    std::vector<double> fo(n), fi = f64a;
    _QXBI_Add_64f_C1R(f64a.data(), step, f64b.data(), step, fo.data(), step, sz(w, h));
    _QXBI_Add_64f_C1IR(fi.data(), step, f64b.data(), step, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(fi[static_cast<size_t>(y * step + x)], fo[static_cast<size_t>(y * step + x)]);
    fi = f64a;
    _QXBI_MulC_64f_C1R(f64a.data(), step, fo.data(), step, sz(w, h), -0.25);
    _QXBI_MulC_64f_C1IR(fi.data(), step, sz(w, h), -0.25);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(fi[static_cast<size_t>(y * step + x)], fo[static_cast<size_t>(y * step + x)]);
    fi = f64a;
    // The in-place absolute value must match std::fabs on every region element.
    _QXBI_Abs_64f_C1IR(fi.data(), step, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(fi[static_cast<size_t>(y * step + x)], std::fabs(f64a[static_cast<size_t>(y * step + x)]));
}

TEST(QxbiArith, EmptyRegionTouchesNothing) {
    std::vector<uint8_t> a(16, 7), b(16, 9), d(16, 3);
    // Zero height, zero width, negative width and negative height must each leave the destination
    // exactly as it was filled, with 3 in every byte.
    _QXBI_Add_8u_C1RSfs(a.data(), 4, b.data(), 4, d.data(), 4, sz(4, 0));
    _QXBI_Not_8u_C1R(a.data(), 4, d.data(), 4, sz(0, 4));
    _QXBI_Not_8u_C1R_SSE(a.data(), 4, d.data(), 4, sz(-3, 4));
    _QXBI_MulC_8u_C1IR(2, d.data(), 4, sz(4, -1));
    for (uint8_t v : d) EXPECT_EQ(v, 3);
}

}  // namespace
