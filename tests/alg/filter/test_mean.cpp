// Mean filter against exact reflected box sums put through each type's
// division rule; the overflow and large-mask cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "qxbi_maxmin.h"

namespace {

// MeanOps<T> pairs the buffer-size query with the filter for one pixel type; only the five types
// given to QX_MEAN_OPS have one.
template <typename T>
struct MeanOps;
#define QX_MEAN_OPS(t, T)                                            \
    template <>                                                      \
    struct MeanOps<T> {                                              \
        static constexpr auto size = _QXBI_FilterMeanBufferSize_##t; \
        static constexpr auto run = _QXBI_FilterMean_##t##_C1R;      \
    };
QX_MEAN_OPS(8u, uint8_t)
QX_MEAN_OPS(16u, uint16_t)
QX_MEAN_OPS(16s, int16_t)
QX_MEAN_OPS(32f, float)
QX_MEAN_OPS(64f, double)

// Reflection with the edge repeated, as deep as needed.
int reflectRef(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
    // Each pass folds once, so a mask wider than the region folds several times: n = 2, i = -7
    // goes 6, -3, 2, 1.
    return i;
}

template <typename T>
T expected(const std::vector<T>& src, int w, int h, int mw, int mh, int x, int y) {
    // The window starts mw >> 1 left of x and mh >> 1 above y, so a 4-wide mask at x covers x - 2
    // to x + 1, the same placement as OpenCV's centred box.
    const int bx = mw >> 1, by = mh >> 1;
    long double sumF = 0;
    // Both sums run for every type; int64 keeps integer sums exact and long double carries the
    // float case, and only the one matching T is used.
    int64_t sumI = 0;
    for (int yy = y - by; yy < y - by + mh; ++yy)
        for (int xx = x - bx; xx < x - bx + mw; ++xx) {
            const T v = src[static_cast<size_t>(reflectRef(yy, h)) * w + reflectRef(xx, w)];
            sumF += v;
            sumI += static_cast<int64_t>(v);
        }
    // A 64-bit area keeps the integer division in 64 bits for large masks.
    const int64_t area = static_cast<int64_t>(mw) * mh;
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(sumF / area);
    else
        return static_cast<T>(sumI / area);  // C++ division truncates toward zero
}

template <typename T>
std::vector<T> runMean(const std::vector<T>& src, int w, int h, int mw, int mh) {
    uint64_t size = 0;
    // The buffer size depends only on the region, not on the mask.
    MeanOps<T>::size({w, h}, &size);
    std::vector<uint8_t> buf(size);
    std::vector<T> dst(src.size());
    // The vectors hold packed rows, so the step is w for both source and destination.
    MeanOps<T>::run(src.data(), w, dst.data(), w, {w, h}, {mw, mh}, buf.data());
    return dst;
}

template <typename T>
class MeanTyped : public ::testing::Test {};
using Types = ::testing::Types<uint8_t, uint16_t, int16_t, float, double>;
TYPED_TEST_SUITE(MeanTyped, Types);

TYPED_TEST(MeanTyped, MatchesReflectedBoxSums) {
    using T = TypeParam;
    std::mt19937 rng(5);
    struct Case {
        int w, h, mw, mh;
    };
    // Includes masks equal to and larger than the region (several
    // reflections deep).
    const Case cases[] = {{1, 1, 1, 1}, {6, 5, 1, 1},  {9, 7, 3, 3}, {10, 8, 4, 2}, {8, 10, 2, 5},
                          {3, 3, 3, 3}, {12, 9, 7, 9}, {4, 3, 9, 7}, {1, 5, 3, 12}, {2, 2, 11, 2}};
    for (const Case& c : cases) {
        std::vector<T> src(static_cast<size_t>(c.w) * c.h);
        for (auto& v : src) {
            // All three integer types fit in int, so one int distribution covers each full range.
            if constexpr (std::is_floating_point_v<T>)
                v = static_cast<T>(std::uniform_real_distribution<double>(-100, 100)(rng));
            else
                v = static_cast<T>(std::uniform_int_distribution<int>(std::numeric_limits<T>::min(),
                                                                      std::numeric_limits<T>::max())(rng));
        }
        const std::vector<T> dst = runMean(src, c.w, c.h, c.mw, c.mh);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Reference and filter read the same input; integers must match exactly, floats to
                // within 1e-3.
                const T want = expected(src, c.w, c.h, c.mw, c.mh, x, y);
                const T got = dst[static_cast<size_t>(y) * c.w + x];
                if constexpr (std::is_floating_point_v<T>)
                    ASSERT_NEAR(got, want, 1e-3) << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh;
                else
                    ASSERT_EQ(got, want) << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh << " at " << x << ","
                                         << y;
            }
    }
}

TEST(Mean, DocumentedSmallCases) {
    // Mask 4 x 1 on 1 2 3 4 5: the row extends as 2 1 | 1 2 3 4 5 | 5 4.
    EXPECT_EQ(runMean<uint8_t>({1, 2, 3, 4, 5}, 5, 1, 4, 1), (std::vector<uint8_t>{1, 1, 2, 3, 4}));
    // -7 / 2 truncates to -3; 3 / 2 rounds down to 1.
    EXPECT_EQ(runMean<int16_t>({-3, -4}, 2, 1, 2, 1)[1], -3);
    EXPECT_EQ(runMean<uint8_t>({1, 2}, 2, 1, 2, 1)[1], 1);
    // 3 x 3 mask on a 3 x 3 region: (4 s00 + 2 s10 + 2 s01 + s11) / 9.
    const std::vector<uint8_t> s = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    // Here (40 + 40 + 80 + 50) / 9 = 210 / 9 = 23.
    EXPECT_EQ(runMean<uint8_t>(s, 3, 3, 3, 3)[0], (4 * 10 + 2 * 20 + 2 * 40 + 50) / 9);
}

TEST(Mean, EightBitQuotientsAreExactForLargeWindows) {
    // One long row per window length: every quotient against exact integer
    // division of the reflected window sum (prefix sums keep this cheap).
    std::mt19937 rng(21);
    // Lengths sit either side of 8192 (8191, 8192, 8193) and well beyond it (12000).
    for (int mw : {17, 255, 4097, 5000, 8191, 8192, 8193, 12000}) {
        // w = 3 mw + 5 keeps mw >> 1 below w, so no window reaches past one reflection on either
        // side.
        const int w = 3 * mw + 5;
        for (int pattern = 0; pattern < 2; ++pattern) {
            std::vector<uint8_t> src(w);
            // Pattern 1 draws 250 to 255, pushing window sums toward their largest, up to 12000 x
            // 255 = 3060000.
            for (auto& v : src) v = pattern == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(250 + rng() % 6);
            const std::vector<uint8_t> dst = runMean(src, w, 1, mw, 1);
            std::vector<int64_t> prefix(w + 1, 0);
            for (int i = 0; i < w; ++i) prefix[i + 1] = prefix[i] + src[i];
            const int bx = mw >> 1;
            for (int x = 0; x < w; ++x) {
                const int first = x - bx, last = x - bx + mw - 1;
                // One reflection deep at most: columns -1 - j read j, w + j read w - 1 - j.
                const int a = std::max(first, 0), b = std::min(last, w - 1);
                int64_t sum = prefix[b + 1] - prefix[a];
                // Columns -1 down to first reflect to 0 up to -first - 1: first = -3 adds
                // prefix[3], the sum of columns 0, 1 and 2.
                if (first < 0) sum += prefix[-first];
                // Columns w up to last reflect to w - 1 down to 2w - 1 - last: with w = 10 and
                // last = 12 they read 9, 8, 7, which is prefix[10] - prefix[7].
                if (last >= w) sum += prefix[w] - prefix[2 * w - 1 - last];
                // Height is 1, so the window area is mw.
                ASSERT_EQ(dst[x], sum / mw) << "mask " << mw << " at " << x;
            }
        }
    }
}

TEST(Mean, InPlaceEqualsSeparateImages) {
    const int w = 23, h = 17;
    std::mt19937 rng(9);
    std::vector<float> src(w * h);
    for (auto& v : src) v = std::uniform_real_distribution<float>(0, 1)(rng);
    const std::vector<float> sep = runMean(src, w, h, 5, 4);
    uint64_t size = 0;
    _QXBI_FilterMeanBufferSize_32f({w, h}, &size);
    std::vector<uint8_t> buf(size);
    std::vector<float> io = src;
    // Source and destination share one pointer; the result must equal the separate-image run bit
    // for bit.
    _QXBI_FilterMean_32f_C1R(io.data(), w, io.data(), w, {w, h}, {5, 4}, buf.data());
    EXPECT_EQ(io, sep);
}

TEST(Mean, SumsDoNotOverflow) {
    // 8u: column sums of 255 x 200 pass 32767 (a signed 16-bit reading fails).
    {
        const int w = 4, h = 200;
        // The mask spans all 200 rows and every value is 255, so the mean must be 255 whatever the
        // reflection.
        const std::vector<uint8_t> dst = runMean(std::vector<uint8_t>(w * h, 255), w, h, 3, 200);
        for (uint8_t v : dst) ASSERT_EQ(v, 255);
    }
    // 16u: 65535 x 181 x 181 passes 2^31; 16s: -32768 x 260 x 260 passes -2^31.
    {
        const int w = 181, h = 181;
        // The mask equals the region, so each window holds 181 x 181 copies of 65535.
        const std::vector<uint16_t> dst = runMean(std::vector<uint16_t>(w * h, 65535), w, h, w, h);
        for (uint16_t v : dst) ASSERT_EQ(v, 65535);
    }
    {
        // Values near the bottom of the range: sums far below -2^31.
        const int w = 260, h = 260;
        std::mt19937 rng(1);
        std::vector<int16_t> src(w * h);
        for (auto& v : src) v = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, -32700)(rng));
        const std::vector<int16_t> dst = runMean(src, w, h, w, h);
        // Each brute-force expected call sums 67600 values, so only every 37th row and 41st column
        // is checked.
        for (int y = 0; y < h; y += 37)
            for (int x = 0; x < w; x += 41)
                ASSERT_EQ(dst[static_cast<size_t>(y) * w + x], expected(src, w, h, w, h, x, y)) << x << "," << y;
    }
}

}  // namespace
