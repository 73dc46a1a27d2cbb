// Means, standard deviations, fills and byte medians.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxbs_stat.h"

namespace {

TEST(QxbsMean, IntegerAndFloat) {
    const uint8_t b[2] = {1, 2};
    uint8_t mb = 9;
    // The integer mean truncates: (1 + 2) / 2 gives 1.
    _QXBS_Mean_8u(b, 2, &mb);
    EXPECT_EQ(mb, 1);
    float f = 0;
    // The same bytes averaged into a float keep the fraction and give 1.5.
    _QXBS_Mean_8u32f(b, 2, &f);
    EXPECT_EQ(f, 1.5f);
    const int16_t s[2] = {-3, 0};
    int16_t ms = 0;
    _QXBS_Mean_16s(s, 2, &ms);
    EXPECT_EQ(ms, -1);  // truncation toward zero
    // The sum of three INT32_MAX values exceeds 32 bits, yet the mean must be INT32_MAX exactly.
    const int32_t w[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t mw = 0;
    _QXBS_Mean_32s(w, 3, &mw);
    EXPECT_EQ(mw, INT32_MAX);
    const float fl[3] = {1e8f, 1.0f, -1e8f};
    _QXBS_Mean_32f(fl, 3, &f);
    EXPECT_EQ(f, 1.0f / 3.0f);  // double accumulation keeps the 1
    // A single INT32_MAX has no exact float, so the nearest float, 2^31, is expected.
    _QXBS_Mean_32s32f(w, 1, &f);
    EXPECT_EQ(f, 2147483648.0f);
    const double d[4] = {1, 2, 3, 4.5};
    double md = 0;
    _QXBS_Mean_64f(d, 4, &md);
    // (1 + 2 + 3 + 4.5) / 4 = 10.5 / 4 = 2.625.
    EXPECT_EQ(md, 2.625);
}

// Sums beyond 32 bits: the mean of many maximal elements is that element.
TEST(QxbsMean, SumsWiderThan32Bits) {
    // 255 × 16843010 = 4294967550, just above 2^32 = 4294967296.
    const int32_t n8 = 16843010;  // 255 x n8 > 2^32
    std::vector<uint8_t> b(static_cast<size_t>(n8), 255);
    uint8_t mb = 0;
    _QXBS_Mean_8u(b.data(), n8, &mb);
    EXPECT_EQ(mb, 255);
    // 65535 × 65538 is above 2^32. For the int16_t case, -32768 × 65538 = -2147549184, which is
    // below INT32_MIN.
    const int32_t n16 = 65538;
    std::vector<uint16_t> u(static_cast<size_t>(n16), 65535);
    uint16_t mu = 0;
    _QXBS_Mean_16u(u.data(), n16, &mu);
    EXPECT_EQ(mu, 65535);
    std::vector<int16_t> s(static_cast<size_t>(n16), -32768);
    int16_t ms = 0;
    _QXBS_Mean_16s(s.data(), n16, &ms);
    EXPECT_EQ(ms, -32768);
    std::fill(s.begin(), s.end(), int16_t{32767});
    _QXBS_Mean_16s(s.data(), n16, &ms);
    EXPECT_EQ(ms, 32767);
}

// The single-precision means of integer arrays: a running float sum stops
// absorbing small elements once it is large (a 4-megapixel depth map of about
// 1050 mm averaged to 1034, a megapixel one to 1050.3). The mean must be the exact one rounded to float.
TEST(QxbsMean, SinglePrecisionMeansOfLongArrays) {
    // n = 1048576, so there are 10485 full cycles of 100 values and a remainder of 76.
    const int32_t n = 1 << 20;
    std::vector<uint16_t> u(static_cast<size_t>(n));
    std::vector<int16_t> s(static_cast<size_t>(n));
    std::vector<int32_t> w(static_cast<size_t>(n));
    std::vector<uint8_t> b(static_cast<size_t>(n));
    // Each value cycles through 100 consecutive integers; n is not a multiple
    // of 100, so sum the remainder explicitly.
    auto exactMean = [n](int64_t first) {
        const int64_t full = n / 100, rest = n % 100;
        // Each full cycle is first + 0, first + 1, and so on up to first + 99, which sums to
        // 100·first + 4950. For first = 1000, the total is 10485·104950 + 76·1000 + 2850 =
        // 1100479600, whose mean is about 1049.4991.
        const int64_t cycle = 100 * first + 4950;
        const int64_t tail = rest * first + rest * (rest - 1) / 2;
        return static_cast<double>(full * cycle + tail) / n;
    };
    for (int32_t i = 0; i < n; ++i) {
        u[static_cast<size_t>(i)] = static_cast<uint16_t>(1000 + i % 100);
        s[static_cast<size_t>(i)] = static_cast<int16_t>(-20000 + i % 100);
        w[static_cast<size_t>(i)] = 1000000 + i % 100;
        // Byte values 150 to 249 fit in uint8_t; the int16_t values -20000 to -19901 stay
        // negative.
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(150 + i % 100);
    }
    float f = 0;
    _QXBS_Mean_16u32f(u.data(), n, &f);
    // EXPECT_FLOAT_EQ allows 4 ULPs around the exact mean rounded to float.
    EXPECT_FLOAT_EQ(f, static_cast<float>(exactMean(1000)));
    _QXBS_Mean_16s32f(s.data(), n, &f);
    EXPECT_FLOAT_EQ(f, static_cast<float>(exactMean(-20000)));
    _QXBS_Mean_32s32f(w.data(), n, &f);
    EXPECT_FLOAT_EQ(f, static_cast<float>(exactMean(1000000)));
    _QXBS_Mean_8u32f(b.data(), n, &f);
    EXPECT_FLOAT_EQ(f, static_cast<float>(exactMean(150)));
}

TEST(QxbsMean, NoElementsGiveZero) {
    const uint8_t b[1] = {5};
    uint8_t mb = 9;
    // With zero elements, the output is overwritten with 0 rather than left at 9.
    _QXBS_Mean_8u(b, 0, &mb);
    EXPECT_EQ(mb, 0);
    int32_t mw = 9;
    const int32_t w[1] = {5};
    _QXBS_Mean_32s(w, 0, &mw);
    EXPECT_EQ(mw, 0);
    int16_t ms = 9;
    const int16_t s[1] = {5};
    // A negative count is treated like zero and also yields 0.
    _QXBS_Mean_16s(s, -4, &ms);
    EXPECT_EQ(ms, 0);
}

TEST(QxbsStdDev, PopulationStandardDeviation) {
    // The mean is 5 and the squared deviations sum to 32. Dividing by n = 8 gives 4, whose square
    // root is 2, so this is the population deviation, not the sample deviation.
    const double d[8] = {2, 4, 4, 4, 5, 5, 7, 9};
    double sd = 0;
    _QXBS_StdDev_64f(d, 8, &sd);
    EXPECT_EQ(sd, 2.0);
    const uint8_t b[8] = {2, 4, 4, 4, 5, 5, 7, 9};
    float f = 0;
    _QXBS_StdDev_8u32f(b, 8, &f);
    EXPECT_EQ(f, 2.0f);
    // The mean is 0 and both values lie 2e9 from it, so the deviation is 2e9 even though the
    // squares exceed 32 bits.
    const int32_t w[2] = {-2000000000, 2000000000};
    _QXBS_StdDev_32s32f(w, 2, &f);
    EXPECT_EQ(f, 2e9f);
    const float fl[8] = {2, 4, 4, 4, 5, 5, 7, 9};
    _QXBS_StdDev_32f(fl, 8, &f);
    EXPECT_EQ(f, 2.0f);
    // The mean is -0.5, and each value lies 32767.5 away from it.
    const int16_t s[2] = {-32768, 32767};
    _QXBS_StdDev_16s32f(s, 2, &f);
    EXPECT_EQ(f, 32767.5f);
    // The mean is 32767.5, and both endpoints lie 32767.5 away from it.
    const uint16_t u[2] = {0, 65535};
    _QXBS_StdDev_16u32f(u, 2, &f);
    EXPECT_EQ(f, 32767.5f);
}

// Q/n - m*m of three equal values rounds to -1.7e-18: the deviation is 0, not NaN.
TEST(QxbsStdDev, RoundedNegativeVarianceIsZero) {
    const double d[3] = {0.1, 0.1, 0.1};
    double sd = -1;
    _QXBS_StdDev_64f(d, 3, &sd);
    EXPECT_EQ(sd, 0.0);
    std::mt19937 rng(1);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 2 + static_cast<int>(rng() % 40);
        // Constant arrays of 2 to 41 values, each k/7 and so inexact in float. The deviation must
        // be non-negative, not NaN, and tiny.
        std::vector<float> c(static_cast<size_t>(n), static_cast<float>(rng() % 1000) / 7.0f);
        float f = -1;
        _QXBS_StdDev_32f(c.data(), n, &f);
        EXPECT_FALSE(std::isnan(f));
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1e-3f);
        // The cast of a raw draw may be negative. For these integer arrays, only a NaN result is
        // ruled out.
        std::vector<int32_t> ci(static_cast<size_t>(n), static_cast<int32_t>(rng()));
        _QXBS_StdDev_32s32f(ci.data(), n, &f);
        EXPECT_FALSE(std::isnan(f));
    }
}

// Values far from zero with a small spread: the sum of squares alone would
// cancel to nothing (or to noise) against the squared mean.
TEST(QxbsStdDev, LargeOffsetSmallSpread) {
    const double d[4] = {1e9, 1e9 + 1, 1e9, 1e9 + 1};
    double sd = -1;
    _QXBS_StdDev_64f(d, 4, &sd);
    EXPECT_DOUBLE_EQ(sd, 0.5);
    // Doubles near 1e17 are 16 apart, so 1e17 + 16 is the next double. The mean lies 8 from each
    // value.
    const double e[4] = {1e17, 1e17 + 16, 1e17, 1e17 + 16};
    _QXBS_StdDev_64f(e, 4, &sd);
    EXPECT_DOUBLE_EQ(sd, 8.0);
    // Floats near 1e8 are 8 apart, so the two values are adjacent floats and the deviation is 4.
    const float fl[4] = {1e8f, 1e8f + 8, 1e8f, 1e8f + 8};
    float f = -1;
    _QXBS_StdDev_32f(fl, 4, &f);
    EXPECT_FLOAT_EQ(f, 4.0f);
    const int32_t w[4] = {2000000000, 2000000001, 2000000000, 2000000001};
    _QXBS_StdDev_32s32f(w, 4, &f);
    EXPECT_FLOAT_EQ(f, 0.5f);

    // Random spreads on a large offset against the deviation of the spread
    // alone (the offset drops out exactly for integers).
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        const int n = 2 + static_cast<int>(rng() % 200);
        std::vector<int32_t> v(static_cast<size_t>(n));
        std::vector<double> r(static_cast<size_t>(n)), big(static_cast<size_t>(n));
        double mean = 0;
        for (int i = 0; i < n; ++i) {
            r[static_cast<size_t>(i)] = static_cast<double>(rng() % 1000);
            // Subtracting from a constant changes neither the spread nor the deviation, so the
            // exact deviation of r is the reference.
            v[static_cast<size_t>(i)] = 2000000000 - static_cast<int32_t>(r[static_cast<size_t>(i)]);
            // 1e12 + r is exact in double for r < 1000, so the offset alone must not disturb the
            // result beyond a relative 1e-6.
            big[static_cast<size_t>(i)] = 1e12 + r[static_cast<size_t>(i)];
            mean += r[static_cast<size_t>(i)];
        }
        mean /= n;
        double q = 0;
        for (double x : r) q += (x - mean) * (x - mean);
        const double want = std::sqrt(q / n);
        _QXBS_StdDev_32s32f(v.data(), n, &f);
        EXPECT_NEAR(f, want, 1e-4 * want + 1e-6) << "32s n=" << n;
        _QXBS_StdDev_64f(big.data(), n, &sd);
        EXPECT_NEAR(sd, want, 1e-6 * want + 1e-9) << "64f n=" << n;
    }
}

TEST(QxbsStdDev, NoElementsGiveNan) {
    const double d[1] = {1};
    double sd = 0;
    // Unlike the means, which give 0 for zero elements, the deviation of zero elements is NaN.
    _QXBS_StdDev_64f(d, 0, &sd);
    EXPECT_TRUE(std::isnan(sd));
    float f = 0;
    const uint8_t b[1] = {1};
    _QXBS_StdDev_8u32f(b, 0, &f);
    EXPECT_TRUE(std::isnan(f));
}

TEST(QxbsSet, FillsAndTruncates) {
    uint16_t u[4] = {1, 1, 1, 1};
    int16_t s[4] = {1, 1, 1, 1};
    // Writes the first 3 elements; s[3] keeps 1.
    _QXBS_Set_16s(-1, s, 3);
    EXPECT_EQ(static_cast<uint16_t>(s[0]), 0xFFFF);
    EXPECT_EQ(s[2], -1);
    EXPECT_EQ(s[3], 1);
    // The value is narrowed to 16 bits, so 0x12345 stores 0x2345.
    _QXBS_Set_16u(0x12345, u, 2);
    EXPECT_EQ(u[0], 0x2345);
    EXPECT_EQ(u[2], 1);
    // A zero or negative count writes nothing.
    _QXBS_Set_16u(7, u, 0);
    _QXBS_Set_16u(7, u, -3);
    EXPECT_EQ(u[0], 0x2345);
    uint8_t b[3] = {0, 0, 0};
    // 258 narrowed to a byte gives 2.
    _QXBS_Set_8u(258, b, 2);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[2], 0);
    uint32_t w[2] = {0, 0};
    _QXBS_Set_32u(0xFFFFFFFFu, w, 1);
    EXPECT_EQ(w[0], 0xFFFFFFFFu);
    EXPECT_EQ(w[1], 0u);
    int32_t i[1] = {0};
    _QXBS_Set_32s(-5, i, 1);
    EXPECT_EQ(i[0], -5);
    float f[2] = {0, 0};
    // The float and double fills take (destination, count, value), while the integer fills take
    // the value first.
    _QXBS_Set_32f(f, 1, 2.5f);
    EXPECT_EQ(f[0], 2.5f);
    EXPECT_EQ(f[1], 0.0f);
    double d[2] = {0, 0};
    _QXBS_Set_64f(d, 2, -1.25);
    EXPECT_EQ(d[1], -1.25);
}

// Brute-force byte median rule: odd n the middle, even n the two middle
// values' mean rounded up.
int refMedian(std::vector<uint8_t> v) {
    // An empty range has median 0.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n % 2 == 1) return v[n / 2];
    // For an even count, the two middle values are averaged, rounding up; for example, {4, 5}
    // gives (4 + 5 + 1) >> 1 = 5.
    return (v[n / 2 - 1] + v[n / 2] + 1) >> 1;
}

TEST(QxbsMedian, ByteMedians) {
    uint32_t hist[256];
    uint8_t m = 99;
    const uint8_t a[4] = {1, 2, 3, 4};
    // The function returns the median and also stores it through m. The range [0, 2) holds {1, 2},
    // which gives (1 + 2 + 1) >> 1 = 2.
    EXPECT_EQ(_QXBS_CountMedian_8u(a, &m, 0, 2, hist), 2);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(_QXBS_CountMedian_8u(a, &m, 0, 4, hist), 3);
    const uint8_t seven[1] = {7};
    EXPECT_EQ(_QXBS_CountMedian_8u(seven, &m, 0, 1, hist), 7);
    // An empty range returns 0 and also writes 0 to m.
    EXPECT_EQ(_QXBS_CountMedian_8u(seven, &m, 0, 0, hist), 0);
    EXPECT_EQ(m, 0);
    std::mt19937 rng(2);
    for (int trial = 0; trial < 100; ++trial) {
        const int n = static_cast<int>(rng() % 50);
        std::vector<uint8_t> v(static_cast<size_t>(n) + 3);
        // The first 50 trials draw only from 0 to 3, which gives heavy duplication; the rest use
        // all byte values.
        for (auto& x : v) x = static_cast<uint8_t>(rng() % (trial < 50 ? 4 : 256));
        // The histogram is prefilled with nonzero junk, so the result must not depend on its
        // contents on entry.
        std::fill(hist, hist + 256, 0xDEADu);
        // The range [3, 3 + n) skips the first three bytes, and n may be 0.
        const int32_t got = _QXBS_CountMedian_8u(v.data(), &m, 3, 3 + n, hist);
        EXPECT_EQ(got, refMedian(std::vector<uint8_t>(v.begin() + 3, v.end())));
        EXPECT_EQ(m, got);
    }
}

TEST(QxbsMedian, RegionMedianSkipsPadding) {
    // 3x3 region in rows of 5: the padding (250) must not count.
    const uint8_t img[15] = {1, 9, 3, 250, 250, 4, 5, 6, 250, 250, 7, 8, 2, 250, 250};
    uint32_t hist[256];
    uint8_t m = 0;
    _QXBI_CountMedian_8u(img, &m, 5, QXBI_SIZE{3, 3}, hist);
    EXPECT_EQ(m, 5);
    _QXBI_CountMedian_8u(img, &m, 5, QXBI_SIZE{2, 2}, hist);  // {1, 9, 4, 5}: (4 + 5 + 1) >> 1
    EXPECT_EQ(m, 5);
    // A zero dimension makes the region empty, and the median is 0.
    _QXBI_CountMedian_8u(img, &m, 5, QXBI_SIZE{0, 2}, hist);
    EXPECT_EQ(m, 0);
}

TEST(QxbsSelect, CountSelect) {
    const uint8_t a[6] = {50, 3, 3, 200, 7, 9};
    uint8_t v = 111;
    // Sorted, the bytes are {3, 3, 7, 9, 50, 200}, and k is the 1-based rank.
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(a, &v, 0, 6, 1), 3);
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(a, &v, 0, 6, 2), 3);
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(a, &v, 0, 6, 3), 7);
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(a, &v, 0, 6, 6), 200);
    EXPECT_EQ(v, 200);
    v = 111;
    // A rank past the number of elements returns 256 and leaves v unchanged.
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(a, &v, 0, 6, 7), 256);
    EXPECT_EQ(v, 111);
    // The range [3, 6) holds {200, 7, 9}, and the smallest of these is 7.
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(a, &v, 3, 6, 0), 7);  // k < 1: the smallest byte
    // An empty range returns 256 even for k = 0.
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(a, &v, 3, 3, 0), 256);
}

}  // namespace
