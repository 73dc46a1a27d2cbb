// Fast Gaussian interior outputs against the exact integer quotient of the
// triple-box sum by m^3: flat images keep their value, random images match a
// brute-force convolution, for box widths whose reciprocal 1 / m^3 is not
// exact in single precision, in the plain form and in the SIMD form at every
// level this CPU offers. Nearest sampling of double positions whose sum with
// 0.5 rounds up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "qx_simd.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_gauss.h"
#include "qxbi_remap.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

struct Plane {
    int32_t w, h;
    std::vector<uint8_t> px;
    uint8_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// u, box width m and output lag half of kernel size k (k >= 3).
struct Box {
    int32_t u, m, half;
};
Box boxOf(int32_t k) {
    const int32_t u = static_cast<int32_t>(std::lround(static_cast<float>(k - 1) * 0.333333f));
    return {u, u + 1, (3 * u + 1) >> 1};
}

// Both forms: the plain one, or the SIMD one at the level the library is capped at.
Plane smooth(const Plane& src, int32_t k, bool plain) {
    const QXBI_SIZE roi{src.w, src.h};
    uint64_t size = 0;
    if (plain)
        _QXBI_FastGaussBufferSize_8u(roi, k, &size);
    else
        _QXBI_FastGaussBufferSize_8u_SSE(roi, k, &size);
    qxtest::Scratch buf(size);
    Plane dst{src.w, src.h, std::vector<uint8_t>(src.px.size(), 0xCD)};
    if (plain)
        _QXBI_FastGauss_8u_C1R(src.px.data(), src.w, dst.px.data(), dst.w, roi, k, buf.data());
    else
        _QXBI_FastGauss_8u_C1R_SSE(src.px.data(), src.w, dst.px.data(), dst.w, roi, k, buf.data());
    return dst;
}

// Coefficients of (1 + z + ... + z^(m-1))^3 by brute force.
std::vector<int64_t> tripleBox(int32_t m) {
    std::vector<int64_t> c(3 * static_cast<size_t>(m) - 2, 0);
    for (int32_t a = 0; a < m; ++a)
        for (int32_t b = 0; b < m; ++b)
            for (int32_t d = 0; d < m; ++d) ++c[static_cast<size_t>(a + b + d)];
    return c;
}

// The interior outputs of one pass along a line: floor(S / m^3) with S the
// raw sum over positions x + half - 3u + j (all inside the line there).
// Border outputs are left at 0: the checks below never depend on them.
std::vector<int32_t> interiorPass(const std::vector<int32_t>& in, int32_t k) {
    const Box b = boxOf(k);
    const std::vector<int64_t> c = tripleBox(b.m);
    const int64_t m3 = static_cast<int64_t>(b.m) * b.m * b.m;
    const int32_t len = static_cast<int32_t>(in.size());
    std::vector<int32_t> out(in.size(), 0);
    for (int32_t x = b.half; x < len - b.half; ++x) {
        int64_t s = 0;
        for (size_t j = 0; j < c.size(); ++j) s += c[j] * in[static_cast<size_t>(x + b.half - 3 * b.u) + j];
        out[static_cast<size_t>(x)] = static_cast<int32_t>(s / m3);
    }
    return out;
}

// Runs body(plain) for the plain form and for the SIMD form at every level.
template <typename Body>
void everyForm(Body body) {
    body(true);
    atEveryLevel([&](SimdLevel) { body(false); });
}

TEST(FastGaussInterior, FlatImagesKeepTheirValue) {
    // Box widths 27, 31, 54, 57, 62 and 83: for each, 1 / m^3 in single
    // precision times some exact multiple c m^3 lands just below c, and
    // truncation gave c - 1 (a flat image of 1 came out 0 for k = 79).
    for (int32_t k : {79, 91, 160, 169, 184, 247}) {
        const Box b = boxOf(k);
        const int32_t w = 3 * b.u + 5, h = 3 * b.u + 3;
        for (int32_t c = 1; c <= 255; ++c) {
            const Plane src{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, static_cast<uint8_t>(c))};
            everyForm([&](bool plain) {
                const Plane out = smooth(src, k, plain);
                for (int32_t y = b.half; y < h - b.half; ++y)
                    for (int32_t x = b.half; x < w - b.half; ++x)
                        ASSERT_EQ(out.at(x, y), c)
                            << "k " << k << " value " << c << " at " << x << "," << y << (plain ? " plain" : " simd");
            });
        }
    }
}

TEST(FastGaussInterior, FlatImageOfAWideKernel) {
    // m = 206: 64-bit running sums; a flat 19 came out 18, 255 came out 254.
    const int32_t k = 616;
    const Box b = boxOf(k);
    const int32_t w = 3 * b.u + 9, h = 3 * b.u + 2;
    for (int32_t c : {1, 19, 77, 128, 200, 254, 255}) {
        const Plane src{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, static_cast<uint8_t>(c))};
        everyForm([&](bool plain) {
            const Plane out = smooth(src, k, plain);
            for (int32_t y = b.half; y < h - b.half; ++y)
                for (int32_t x = b.half; x < w - b.half; ++x)
                    ASSERT_EQ(out.at(x, y), c)
                        << "value " << c << " at " << x << "," << y << (plain ? " plain" : " simd");
        });
    }
}

TEST(FastGaussInterior, RandomImagesMatchTheExactQuotient) {
    // Rows first, then columns: an output inside in both directions depends
    // only on first-pass outputs inside along the rows, so the brute force
    // needs no border rule. Values of two nearby levels make many sums land
    // on or next to multiples of m^3.
    struct Case {
        int32_t k, w, h;
        int lo, hi;
    };
    const Case cases[] = {{79, 97, 90, 0, 255},  {80, 131, 83, 119, 121}, {91, 100, 105, 0, 255},
                          {92, 117, 96, 14, 16}, {160, 170, 163, 60, 64}, {184, 190, 187, 0, 3}};
    for (const Case& cs : cases) {
        std::mt19937 rng(static_cast<uint32_t>(cs.k * 7 + cs.w));
        std::uniform_int_distribution<int> val(cs.lo, cs.hi);
        Plane src{cs.w, cs.h, std::vector<uint8_t>(static_cast<size_t>(cs.w) * cs.h)};
        for (auto& v : src.px) v = static_cast<uint8_t>(val(rng));
        const Box b = boxOf(cs.k);
        std::vector<std::vector<int32_t>> rows(static_cast<size_t>(cs.h));
        for (int32_t y = 0; y < cs.h; ++y) {
            std::vector<int32_t> line(static_cast<size_t>(cs.w));
            for (int32_t x = 0; x < cs.w; ++x) line[static_cast<size_t>(x)] = src.at(x, y);
            rows[static_cast<size_t>(y)] = interiorPass(line, cs.k);
        }
        std::vector<std::vector<int32_t>> ref(static_cast<size_t>(cs.w));
        for (int32_t x = b.half; x < cs.w - b.half; ++x) {
            std::vector<int32_t> col(static_cast<size_t>(cs.h));
            for (int32_t y = 0; y < cs.h; ++y) col[static_cast<size_t>(y)] = rows[static_cast<size_t>(y)][x];
            ref[static_cast<size_t>(x)] = interiorPass(col, cs.k);
        }
        everyForm([&](bool plain) {
            const Plane out = smooth(src, cs.k, plain);
            for (int32_t y = b.half; y < cs.h - b.half; ++y)
                for (int32_t x = b.half; x < cs.w - b.half; ++x)
                    ASSERT_EQ(out.at(x, y), ref[static_cast<size_t>(x)][static_cast<size_t>(y)])
                        << "k " << cs.k << " at " << x << "," << y << (plain ? " plain" : " simd");
        });
    }
}

TEST(NearestSample64f, PositionsJustBelowAHalfTakeTheLowerIndex) {
    // Round half up of v is the largest i with i - 1/2 <= v, checked here
    // exactly; v + 0.5 in double rounds 0.5 - 2^-54 up to 1.
    const double below = std::nextafter(0.5, 0.0);
    const double row[5] = {10.0, 11.0, 12.0, 13.0, 14.0};
    struct Case {
        int32_t len;
        double x;
        double want;
    };
    const Case cases[] = {{2, below, 10.0},
                          {5, below, 10.0},
                          {2, 0.5, 11.0},
                          {5, 1.5, 12.0},
                          {5, std::nextafter(1.5, 0.0), 11.0},
                          {5, std::nextafter(3.5, 0.0), 13.0},
                          {5, std::nextafter(0.25, 0.0), 10.0},
                          {5, -below, 10.0},
                          {5, std::numeric_limits<double>::denorm_min(), 10.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(QXBI_GEO_Interp1D_NN_64f(row, c.len, c.x), c.want) << c.len << " " << c.x;
        // The same positions on both axes of a 2-D image (row step 5): rows
        // 10 apart.
        double img[25];
        for (int i = 0; i < 25; ++i) img[i] = 10.0 * (i / 5) + (i % 5);
        const double want2 = 10.0 * (c.want - 10.0) + (c.want - 10.0);
        EXPECT_EQ(QXBI_GEO_Interp2D_NN_64f(img, 5, QXBI_SIZE{c.len, c.len}, c.x, c.x), want2) << c.len << " " << c.x;
    }
}

}  // namespace
