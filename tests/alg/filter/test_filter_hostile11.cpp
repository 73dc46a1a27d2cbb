// Integer counts and sums of the filters over windows and images larger than
// the narrow counters they start from, at every SIMD level, against 64-bit
// brute-force references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_remap.h"
#include "qx_simd.h"
#include "qx_test_simd.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

// Median of every window clipped to the region, from one 64-bit histogram per
// column that slides down; an even count gives (a + b + up) >> 1.
std::vector<uint8_t> medianReference(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t mw, int32_t mh,
                                     bool up) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
    for (int32_t x = 0; x < w; ++x) {
        const int32_t x0 = std::max(0, x - ax),
                      x1 = static_cast<int32_t>(std::min<int64_t>(w - 1, int64_t{x} - ax + mw - 1));
        uint64_t hist[256] = {};
        int32_t r0 = 0, r1 = 0;
        for (int32_t y = 0; y < h; ++y) {
            const int32_t top = std::max(0, y - ay);
            const int32_t bot = static_cast<int32_t>(std::min<int64_t>(h - 1, int64_t{y} - ay + mh - 1));
            for (; r1 <= bot; ++r1)
                for (int32_t c = x0; c <= x1; ++c) ++hist[src[static_cast<size_t>(r1) * w + c]];
            for (; r0 < top; ++r0)
                for (int32_t c = x0; c <= x1; ++c) --hist[src[static_cast<size_t>(r0) * w + c]];
            const uint64_t n = uint64_t(bot - top + 1) * uint64_t(x1 - x0 + 1);
            auto at = [&](uint64_t r) {
                uint64_t c = 0;
                for (int v = 0; v < 256; ++v) {
                    c += hist[v];
                    if (c > r) return v;
                }
                return 255;
            };
            int m;
            if (n & 1)
                m = at(n >> 1);
            else
                m = (at((n >> 1) - 1) + at(n >> 1) + (up ? 1 : 0)) >> 1;
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(m);
        }
    }
    return out;
}

// Windows of more than 65535 pixels (the fast form's 32-bit kernel counters)
// and of more than 255 (its 16-bit ones), in regions inside larger images.
TEST(FilterHostile11, FastMedianOfLargeWindows) {
    struct Case {
        int32_t w, h, mw, mh;
    };
    const Case cases[] = {{40, 2000, 33, 2001}, {33, 1700, 65, 3001}, {300, 260, 257, 257}, {17, 300, 17, 17}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        const int32_t ss = c.w + 5, ds = c.w + 3;
        std::vector<uint8_t> img(static_cast<size_t>(ss) * c.h), plain(static_cast<size_t>(c.w) * c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < ss; ++x) {
                const uint8_t v = (rng() % 4 == 0) ? uint8_t(rng()) : uint8_t(100 + rng() % 3);
                img[static_cast<size_t>(y) * ss + x] = v;
                if (x < c.w) plain[static_cast<size_t>(y) * c.w + x] = v;
            }
        const std::vector<uint8_t> want = medianReference(plain, c.w, c.h, c.mw, c.mh, false);
        const std::vector<uint8_t> wantUp = medianReference(plain, c.w, c.h, c.mw, c.mh, true);
        atEveryLevel([&](SimdLevel level) {
            uint64_t b = 0;
            _QXBI_FilterMedianBufferSize_8u_SSE(QXBI_SIZE{c.w, c.h}, &b);
            std::vector<uint8_t> buf(b + 64, 0xA5);
            std::vector<uint8_t> dst(static_cast<size_t>(ds) * c.h, 0x5A);
            _QXBI_FilterMedian_8u_C1R_SSE(img.data(), ss, dst.data(), ds, QXBI_SIZE{c.w, c.h}, QXBI_SIZE{c.mw, c.mh},
                                          buf.data());
            for (size_t i = b; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5);
            std::vector<uint8_t> dst2(static_cast<size_t>(ds) * c.h, 0x5A);
            _QXBI_FilterMedian_8u_C1R(img.data(), ss, dst2.data(), ds, QXBI_SIZE{c.w, c.h}, QXBI_SIZE{c.mw, c.mh});
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < ds; ++x) {
                    const size_t i = static_cast<size_t>(y) * ds + x;
                    if (x >= c.w) {
                        ASSERT_EQ(dst[i], 0x5A);
                        ASSERT_EQ(dst2[i], 0x5A);
                        continue;
                    }
                    ASSERT_EQ(int(dst[i]), int(want[static_cast<size_t>(y) * c.w + x]))
                        << "level " << int(level) << " " << c.w << "x" << c.h << " m " << c.mw << "x" << c.mh << " at "
                        << x << "," << y;
                    ASSERT_EQ(int(dst2[i]), int(wantUp[static_cast<size_t>(y) * c.w + x]))
                        << "plain level " << int(level) << " at " << x << "," << y;
                }
        });
    }
}

// Index i of 0 .. n - 1 reflected with the edge repeated, as deep as needed.
int32_t reflected(int64_t i, int32_t n) {
    const int64_t period = 2 * int64_t{n};
    i %= period;
    if (i < 0) i += period;
    return static_cast<int32_t>(i >= n ? period - 1 - i : i);
}

// Exact reflected box sums in 64 bits, separably: column sums over the
// reflected rows, then row sums over the reflected columns.
template <typename T>
std::vector<int64_t> boxSums(const std::vector<T>& src, int32_t w, int32_t h, int32_t mw, int32_t mh) {
    const int32_t bx = mw >> 1, by = mh >> 1;
    std::vector<int64_t> col(static_cast<size_t>(w) * h), out(static_cast<size_t>(w) * h);
    for (int32_t x = 0; x < w; ++x) {
        std::vector<int64_t> pre(static_cast<size_t>(h) + mh + 1, 0);
        for (int32_t r = 0; r < h + mh; ++r)
            pre[r + 1] = pre[r] + static_cast<int64_t>(src[static_cast<size_t>(reflected(int64_t{r} - by, h)) * w + x]);
        for (int32_t y = 0; y < h; ++y) col[static_cast<size_t>(y) * w + x] = pre[y + mh] - pre[y];
    }
    for (int32_t y = 0; y < h; ++y) {
        std::vector<int64_t> pre(static_cast<size_t>(w) + mw + 1, 0);
        for (int32_t c = 0; c < w + mw; ++c)
            pre[c + 1] = pre[c] + col[static_cast<size_t>(y) * w + reflected(int64_t{c} - bx, w)];
        for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = pre[x + mw] - pre[x];
    }
    return out;
}

// The 8u and 16u means on both sides of the points where their sums change
// type or division (areas 8192 / 8193, 255 x area past 32 bits), 8u column
// sums of up to 257 rows of 255, in a region inside a larger image.
TEST(FilterHostile11, IntegerMeanAtTheSumLimits) {
    struct Case {
        int32_t w, h, mw, mh;
    };
    const Case cases8[] = {{8300, 3, 8192, 1}, {8300, 3, 8193, 1}, {4200, 5, 4097, 2},
                           {40, 300, 32, 256}, {40, 300, 3, 257},  {65600, 258, 65537, 257}};
    std::mt19937 rng(5);
    for (const Case& c : cases8) {
        const int32_t ss = c.w + 9, ds = c.w + 4;
        std::vector<uint8_t> img(static_cast<size_t>(ss) * c.h), plain(static_cast<size_t>(c.w) * c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < ss; ++x) {
                const uint8_t v = rng() % 5 == 0 ? uint8_t(rng()) : uint8_t(255);
                img[static_cast<size_t>(y) * ss + x] = v;
                if (x < c.w) plain[static_cast<size_t>(y) * c.w + x] = v;
            }
        const std::vector<int64_t> sums = boxSums(plain, c.w, c.h, c.mw, c.mh);
        const int64_t area = int64_t{c.mw} * c.mh;
        uint64_t b = 0;
        _QXBI_FilterMeanBufferSize_8u(QXBI_SIZE{c.w, c.h}, &b);
        std::vector<uint64_t> buf(b / 8 + 1);
        std::vector<uint8_t> dst(static_cast<size_t>(ds) * c.h, 0x5A);
        _QXBI_FilterMean_8u_C1R(img.data(), ss, dst.data(), ds, QXBI_SIZE{c.w, c.h}, QXBI_SIZE{c.mw, c.mh}, buf.data());
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < ds; ++x) {
                const uint8_t got = dst[static_cast<size_t>(y) * ds + x];
                const int want = x < c.w ? int(sums[static_cast<size_t>(y) * c.w + x] / area) : 0x5A;
                ASSERT_EQ(int(got), want)
                    << c.w << "x" << c.h << " m " << c.mw << "x" << c.mh << " at " << x << "," << y;
            }
    }
    const Case cases16[] = {{300, 200, 256, 128}, {70, 70000, 1, 65537}, {40000, 3, 32768, 1}};
    for (const Case& c : cases16) {
        const int32_t ss = c.w + 3, ds = c.w + 2;
        std::vector<uint16_t> img(static_cast<size_t>(ss) * c.h), plain(static_cast<size_t>(c.w) * c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < ss; ++x) {
                const uint16_t v = rng() % 5 == 0 ? uint16_t(rng()) : uint16_t(65535);
                img[static_cast<size_t>(y) * ss + x] = v;
                if (x < c.w) plain[static_cast<size_t>(y) * c.w + x] = v;
            }
        const std::vector<int64_t> sums = boxSums(plain, c.w, c.h, c.mw, c.mh);
        const int64_t area = int64_t{c.mw} * c.mh;
        uint64_t b = 0;
        _QXBI_FilterMeanBufferSize_16u(QXBI_SIZE{c.w, c.h}, &b);
        std::vector<uint64_t> buf(b / 8 + 1);
        std::vector<uint16_t> dst(static_cast<size_t>(ds) * c.h, 0x5A5A);
        _QXBI_FilterMean_16u_C1R(img.data(), ss, dst.data(), ds, QXBI_SIZE{c.w, c.h}, QXBI_SIZE{c.mw, c.mh},
                                 buf.data());
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < ds; ++x) {
                const uint16_t got = dst[static_cast<size_t>(y) * ds + x];
                const int want = x < c.w ? int(sums[static_cast<size_t>(y) * c.w + x] / area) : 0x5A5A;
                ASSERT_EQ(int(got), want)
                    << c.w << "x" << c.h << " m " << c.mw << "x" << c.mh << " at " << x << "," << y;
            }
    }
}

// A source of more than 2^24 rows whose last row index is not a float: the
// largest y still inside (the last row index rounded to float) lies past the
// last row, and the sample there is the last row's (its fraction is 0). Every
// row holds the same ramp, the rows after the region another value; the
// 8-bit bilinear remap at every level.
TEST(FilterHostile11, BilinearRemapBelowTheLastRowOfATallSource) {
    constexpr int32_t kW = 4;
    constexpr int32_t kH = (1 << 24) + 4;  // last row 2^24 + 3 rounds up to 2^24 + 4 in float
    constexpr uint8_t kRamp[kW] = {10, 50, 90, 130};
    constexpr uint8_t kForeign = 200;
    std::vector<uint8_t> img;
    try {
        img.assign(static_cast<size_t>(kW) * (kH + 2), kForeign);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "no memory for the source";
    }
    for (int32_t y = 0; y < kH; ++y) std::memcpy(img.data() + static_cast<size_t>(y) * kW, kRamp, kW);
    const float yIn = static_cast<float>(kH - 1);
    ASSERT_GT(double(yIn), double(kH - 1));
    const float below = std::nextafter(yIn, 0.0f);
    // Sixteen positions: two groups of eight, then the same again one float lower.
    const float xs[8] = {0.0f, 0.5f, 0.25f, 0.75f, 0.0f, 0.5f, 0.25f, 0.75f};
    const uint8_t want[8] = {10, 30, 20, 40, 10, 30, 20, 40};
    std::vector<float> mx(16), my(16);
    for (int i = 0; i < 8; ++i) {
        mx[i] = xs[i];
        my[i] = yIn;
        mx[8 + i] = xs[i];
        my[8 + i] = below;
    }
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    atEveryLevel([&](SimdLevel level) {
        // Type 2 is the bilinear remap; codes other than 1 and 4 act as it.
        for (const int32_t type : {2, 0}) {
            std::vector<uint8_t> dst(20, 0x5A);
            _QXBI_Remap_8u_C1R(img.data(), kW, QXBI_SIZE{kW, kH}, dst.data(), 20, QXBI_SIZE{16, 1}, &maps, 16, 7, type);
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(int(dst[i]), int(want[i % 8])) << "level " << int(level) << " type " << type << " at " << i;
            for (int i = 16; i < 20; ++i) ASSERT_EQ(dst[i], 0x5A);
        }
    });
}

}  // namespace
