// 1-D and 2-D nearest, linear and cubic point samplers: exact cases, the
// rounding and saturation of integer results, and a double-precision
// Catmull-Rom reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_remap.h"

namespace {

// Catmull-Rom in double with the samplers' edge rule (indices clamped).
double refCubic1D(const std::vector<double>& r, double x) {
    // L is the last index, and x is clamped into [0, L], so a position outside the row samples the
    // edge value, as the samplers do.
    const int32_t L = int32_t(r.size()) - 1;
    x = std::clamp(x, 0.0, double(L));
    // min keeps i at L when x equals L exactly. Then t is 0 and p(i + 1), p(i + 2) clamp to r[L].
    // For 12 samples, x = 11 gives i = 11, t = 0 and the result r[11].
    const int32_t i = std::min(int32_t(x), L);
    const double t = x - i;
    // Each neighbour index is clamped on its own, so at i = 0 pm reads r[0] and at i = L - 1 p2
    // reads r[L].
    auto p = [&](int32_t k) { return r[std::clamp(k, 0, L)]; };
    const double pm = p(i - 1), p0 = p(i), p1 = p(i + 1), p2 = p(i + 2);
    // Catmull-Rom in Horner form: t = 0 gives p0 and t = 1 gives p1. On the row 0, 0, 0, 255, 255,
    // 255 at x = 3.5 (i = 3, t = 0.5, pm = 0, the rest 255) it gives 255 + 0.25 x (255 - 191.25) =
    // 270.9375.
    return p0 + 0.5 * t * ((p1 - pm) + (2 * pm - 5 * p0 + 4 * p1 - p2 + (3 * (p0 - p1) + p2 - pm) * t) * t);
}

// Rounding is half up on the index: 1.5 picks index 2 (30) and 1.49 picks index 1 (20). Positions
// past either end, 1e30 and NaN all give an edge value here.
TEST(Interp1D, NearestRoundsHalfUpAndClamps) {
    const uint8_t row[5] = {10, 20, 30, 40, 50};
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, 5, 1.5f), 30);
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, 5, 1.49f), 20);
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, 5, -0.4f), 10);
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, 5, -7.0f), 10);
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, 5, 5 - 0.6f), 50);
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, 5, 1e30f), 50);
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, 5, std::numeric_limits<float>::quiet_NaN()), 50);
    const int16_t s[3] = {-5, -6, -7};
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_16s(s, 3, 0.6f), -6);
    const double d[2] = {0.25, 0.5};
    EXPECT_EQ(QXBI_GEO_Interp1D_NN_64f(d, 2, 0.5), 0.5);
    const uint8_t one = 77;
    // A one-element row returns its only sample for any position, for the cubic and linear
    // samplers alike.
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_8u(&one, 1, 0.3f), 77);
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_8u(&one, 1, -3.0f), 77);
}

TEST(Interp1D, LinearRounding) {
    const uint8_t u8[2] = {10, 21};
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_8u(u8, 2, 0.5f), 16);  // 15.5 rounds up
    // Negative values round with floor(s + 0.5): -2.7 is -3 (trunc gave -2).
    const int16_t s16[2] = {-2, -3};
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_16s(s16, 2, 0.7f), -3);
    // The end positions 0.0 and 1.0 return the samples themselves, with no rounding shift.
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_16s(s16, 2, 0.0f), -2);
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_16s(s16, 2, 1.0f), -3);
    const int32_t s32[2] = {-100, -101};
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_32s(s32, 2, 0.5f), -100);  // -100.5 rounds half up
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_32s(s32, 2, 0.0f), -100);
    // Values near the top of the 32-bit ranges lose float precision but must
    // not wrap (float(UINT32_MAX) is 2^32).
    const uint32_t u32[2] = {4294967295u, 4294967295u};
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_32u(u32, 2, 0.5f), 4294967295u);
    const int32_t i32[2] = {INT32_MAX, INT32_MAX};
    // float(INT32_MAX) rounds up to 2^31, one past the range, so the result must saturate at
    // INT32_MAX.
    EXPECT_EQ(QXBI_GEO_Interp1D_BL_32s(i32, 2, 0.25f), INT32_MAX);
    const float f[3] = {1.0f, 2.0f, 4.0f};
    // 1.25 lies a quarter of the way from 2 to 4, giving 2.5. Position 9.0 lies past the last
    // index and clamps to the last sample.
    EXPECT_FLOAT_EQ(QXBI_GEO_Interp1D_BL_32f(f, 3, 1.25f), 2.5f);
    EXPECT_FLOAT_EQ(QXBI_GEO_Interp1D_BL_32f(f, 3, 9.0f), 4.0f);
}

// The step row 0, 0, 0, 255, 255, 255 overshoots to 270.9375 at 3.5 and to
// -15.9375 at 1.5; integer results saturate.
TEST(Interp1D, CubicOvershootSaturates) {
    const float rf[6] = {0, 0, 0, 255, 255, 255};
    // Both overshoots are the same size: 255 + 15.9375 at 3.5, and 0 - 15.9375 at 1.5, where i = 1
    // and only p2 is 255.
    EXPECT_FLOAT_EQ(QXBI_GEO_Interp1D_BC_32f(rf, 6, 3.5f), 270.9375f);
    EXPECT_FLOAT_EQ(QXBI_GEO_Interp1D_BC_32f(rf, 6, 1.5f), -15.9375f);
    const uint8_t r8[6] = {0, 0, 0, 255, 255, 255};
    // Each integer type clamps the overshoot to its own limits instead of wrapping.
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_8u(r8, 6, 3.5f), 255);
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_8u(r8, 6, 1.5f), 0);
    const uint16_t r16[6] = {0, 0, 0, 65535, 65535, 65535};
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_16u(r16, 6, 3.5f), 65535);
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_16u(r16, 6, 1.5f), 0);
    const int16_t s16[6] = {-32768, -32768, -32768, 32767, 32767, 32767};
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_16s(s16, 6, 3.5f), 32767);
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_16s(s16, 6, 1.5f), -32768);
    const int32_t s32[6] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_32s(s32, 6, 3.5f), INT32_MAX);
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_32s(s32, 6, 1.5f), INT32_MIN);
    const uint32_t u32[6] = {0, 0, 0, 4294967295u, 4294967295u, 4294967295u};
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_32u(u32, 6, 3.5f), 4294967295u);
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_32u(u32, 6, 1.5f), 0u);
    // Within range the cubic rounds like the linear sampler.
    const int16_t n16[4] = {-10, -20, -30, -40};
    // On a linear ramp with all four neighbours inside the row, the cubic reproduces the line: -20
    // + 0.25 x (-10) = -22.5, and floor(-22.5 + 0.5) = -22.
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_16s(n16, 4, 1.25f), -22);  // -22.5 on the ramp: half up
    EXPECT_EQ(QXBI_GEO_Interp1D_BC_16s(n16, 4, 1.27f), -23);  // -22.7: floor, not trunc
}

// Positions in [-2, 14] over a 12-sample row cover both clamped edges as well as the interior.
TEST(Interp1D, CubicMatchesDoubleReference) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> v(-1000, 1000), pos(-2, 14);
    std::vector<double> r(12);
    std::vector<float> rf(12);
    std::vector<int32_t> ri(12);
    for (int32_t i = 0; i < 12; ++i) {
        // Integer values make the row exact in double, float and int32, so all three types sample
        // the same data.
        r[i] = std::round(v(rng));
        rf[i] = float(r[i]);
        ri[i] = int32_t(r[i]);
    }
    for (int k = 0; k < 500; ++k) {
        const float x = float(pos(rng));
        const double ref = refCubic1D(r, x);
        // Tolerances widen with the type. The 64f result must match the reference to 1e-9, the 32f
        // result to 1e-3, and the 32s result must lie within one step of the rounded reference.
        EXPECT_NEAR(QXBI_GEO_Interp1D_BC_64f(r.data(), 12, x), ref, 1e-9);
        EXPECT_NEAR(QXBI_GEO_Interp1D_BC_32f(rf.data(), 12, x), ref, 1e-3);
        EXPECT_NEAR(QXBI_GEO_Interp1D_BC_32s(ri.data(), 12, x), std::floor(ref + 0.5), 1.0);
    }
    const double c[4] = {3.7, 3.7, 3.7, 3.7};
    // With all samples equal, every difference term in the formula is zero, so any position
    // returns p0 exactly.
    for (double x : {0.0, 0.3, 1.5, 2.99, 3.0}) EXPECT_DOUBLE_EQ(QXBI_GEO_Interp1D_BC_64f(c, 4, x), 3.7);
}

// Large 32-bit samples: the cubic coefficients exceed 32 bits (UBSan would
// flag an overflow) and the result follows the double reference.
TEST(Interp1D, CubicLarge32BitValues) {
    // Neighbours alternate between plus and minus 2e9, so terms such as 5 x p0 reach 1e10, well
    // past 32 bits.
    const int32_t s[4] = {-2000000000, 2000000000, 2000000000, -2000000000};
    const std::vector<double> r(s, s + 4);
    for (float x : {0.5f, 1.25f, 1.5f, 2.5f}) {
        // At 1.5 (i = 1, pm = -2e9, p0 = p1 = 2e9, p2 = -2e9) the reference is 2e9 + 0.25 x 2e9 =
        // 2.5e9, which clamps to 2147483647. At 0.5 it is exactly 0.
        const double ref = std::clamp(std::floor(refCubic1D(r, x) + 0.5), -2147483648.0, 2147483647.0);
        EXPECT_NEAR(double(QXBI_GEO_Interp1D_BC_32s(s, 4, x)), ref, 8192.0) << x;
    }
}

// Grids with three unused elements after each row.
template <typename T>
using Grid = qxtest::Image<T>;

// Every row holds the same step at x = 3, so the vertical pass leaves the 1-D overshoot unchanged
// and the integer results must saturate at both ends.
TEST(Interp2D, StepEdgeCubicSaturatesInEveryType) {
    Grid<uint8_t> g8(6, 4);
    Grid<int16_t> g16(6, 4);
    Grid<uint32_t> g32(6, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            g8.at(x, y) = x >= 3 ? 255 : 0;
            g16.at(x, y) = x >= 3 ? 32767 : -32768;
            g32.at(x, y) = x >= 3 ? 4294967295u : 0u;
        }
    const QXBI_SIZE sz{6, 4};
    EXPECT_EQ(QXBI_GEO_Interp2D_BC_8u(g8.px.data(), g8.step, sz, 3.5f, 2.0f), 255);
    EXPECT_EQ(QXBI_GEO_Interp2D_BC_8u(g8.px.data(), g8.step, sz, 1.5f, 1.0f), 0);
    EXPECT_EQ(QXBI_GEO_Interp2D_BC_16s(g16.px.data(), g16.step, sz, 3.5f, 1.5f), 32767);
    EXPECT_EQ(QXBI_GEO_Interp2D_BC_16s(g16.px.data(), g16.step, sz, 1.5f, 0.5f), -32768);
    EXPECT_EQ(QXBI_GEO_Interp2D_BC_32u(g32.px.data(), g32.step, sz, 3.5f, 2.0f), 4294967295u);
    EXPECT_EQ(QXBI_GEO_Interp2D_BC_32u(g32.px.data(), g32.step, sz, 1.5f, 2.0f), 0u);
}

// Linear ramps: bilinear is exact everywhere, bicubic where its four
// neighbours are not clamped; nearest picks the rounded pixel.
TEST(Interp2D, RampsAreExact) {
    // The ramp is 3x - 5y in float and double, and is scaled by 10 in int32 so that integer
    // rounding is exercised.
    Grid<float> gf(9, 7);
    Grid<double> gd(9, 7);
    Grid<int32_t> gi(9, 7);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            gf.at(x, y) = float(3 * x - 5 * y);
            gd.at(x, y) = 3.0 * x - 5.0 * y;
            gi.at(x, y) = 30 * x - 50 * y;
        }
    const QXBI_SIZE sz{9, 7};
    std::mt19937 rng(9);
    // Bicubic positions stay below 7 and 5, so i + 2 <= 8 and j + 2 <= 6 and no neighbour is
    // clamped. Bilinear positions span the whole grid.
    std::uniform_real_distribution<float> px(0, 8), py(0, 6), cx(1, 6.99f), cy(1, 4.99f);
    for (int k = 0; k < 300; ++k) {
        const float x = px(rng), y = py(rng);
        EXPECT_NEAR(QXBI_GEO_Interp2D_BL_32f(gf.px.data(), gf.step, sz, x, y), 3 * x - 5 * y, 1e-4);
        EXPECT_NEAR(QXBI_GEO_Interp2D_BL_64f(gd.px.data(), gd.step, sz, x, y), 3.0 * x - 5.0 * y, 1e-5);
        EXPECT_NEAR(QXBI_GEO_Interp2D_BL_32s(gi.px.data(), gi.step, sz, x, y), std::floor(30.0 * x - 50.0 * y + 0.5),
                    1.0);
        // x and y are never negative here, so truncating x + 0.5 equals rounding half up, the
        // nearest sampler's rule.
        EXPECT_EQ(QXBI_GEO_Interp2D_NN_32f(gf.px.data(), gf.step, sz, x, y),
                  gf.at(int32_t(x + 0.5f), int32_t(y + 0.5f)));
        const float u = cx(rng), v = cy(rng);
        EXPECT_NEAR(QXBI_GEO_Interp2D_BC_32f(gf.px.data(), gf.step, sz, u, v), 3 * u - 5 * v, 1e-3);
        EXPECT_NEAR(QXBI_GEO_Interp2D_BC_64f(gd.px.data(), gd.step, sz, u, v), 3.0 * u - 5.0 * v, 1e-6);
        EXPECT_NEAR(QXBI_GEO_Interp2D_BC_32s(gi.px.data(), gi.step, sz, u, v), std::floor(30.0 * u - 50.0 * v + 0.5),
                    1.0);
    }
}

// Integer pixel positions return the pixel itself for every sampler and type.
TEST(Interp2D, IntegerPositionsReturnThePixel) {
    Grid<int16_t> g(5, 4);
    Grid<uint16_t> gu(5, 4);
    std::mt19937 rng(2);
    // rng() % 65536 - 32768 spreads the values over the full int16 range, extremes included.
    for (auto& v : g.px) v = int16_t(int32_t(rng() % 65536) - 32768);
    for (auto& v : gu.px) v = uint16_t(rng());
    const QXBI_SIZE sz{5, 4};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const float fx = float(x), fy = float(y);
            // At integer positions t is 0 in both directions, so every sampler must return the
            // stored pixel exactly.
            EXPECT_EQ(QXBI_GEO_Interp2D_NN_16s(g.px.data(), g.step, sz, fx, fy), g.at(x, y));
            EXPECT_EQ(QXBI_GEO_Interp2D_BL_16s(g.px.data(), g.step, sz, fx, fy), g.at(x, y));
            EXPECT_EQ(QXBI_GEO_Interp2D_BC_16s(g.px.data(), g.step, sz, fx, fy), g.at(x, y));
            EXPECT_EQ(QXBI_GEO_Interp2D_BL_16u(gu.px.data(), gu.step, sz, fx, fy), gu.at(x, y));
            EXPECT_EQ(QXBI_GEO_Interp2D_BC_16u(gu.px.data(), gu.step, sz, fx, fy), gu.at(x, y));
        }
}

// A row or image without elements has nothing to sample: every kernel
// returns 0 instead of reading the element before or at the pointer.
TEST(Interp, EmptyRowsAndImagesGiveZero) {
    // The guard values around the pointer are nonzero, so any result other than 0 would have come
    // from reading them.
    const uint8_t b8[5] = {9, 9, 9, 9, 9};
    const int32_t b32[5] = {-9, -9, -9, -9, -9};
    const double b64[5] = {9.5, 9.5, 9.5, 9.5, 9.5};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lengths 0 and -1 both count as empty, for every position, NaN included.
    for (const int32_t len : {0, -1}) {
        for (const float x : {-1.0f, 0.0f, 0.5f, 3.0f, nan}) {
            EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(b8 + 2, len, x), 0) << len << " " << x;
            EXPECT_EQ(QXBI_GEO_Interp1D_BL_8u(b8 + 2, len, x), 0) << len << " " << x;
            EXPECT_EQ(QXBI_GEO_Interp1D_BC_8u(b8 + 2, len, x), 0) << len << " " << x;
            EXPECT_EQ(QXBI_GEO_Interp1D_BC_32s(b32 + 2, len, x), 0) << len << " " << x;
            EXPECT_EQ(QXBI_GEO_Interp1D_BL_64f(b64 + 2, len, double(x)), 0.0) << len << " " << x;
        }
    }
    // A zero or negative width or height counts as empty. The step of 1 does not matter because
    // nothing is read.
    for (const QXBI_SIZE sz : {QXBI_SIZE{0, 2}, QXBI_SIZE{2, 0}, QXBI_SIZE{-3, 2}, QXBI_SIZE{0, 0}}) {
        for (const float x : {-1.0f, 0.0f, 0.5f, 3.0f, nan}) {
            EXPECT_EQ(QXBI_GEO_Interp2D_NN_8u(b8 + 2, 1, sz, x, x), 0) << sz.width << "x" << sz.height << " " << x;
            EXPECT_EQ(QXBI_GEO_Interp2D_BL_8u(b8 + 2, 1, sz, x, 0.5f), 0) << sz.width << "x" << sz.height;
            EXPECT_EQ(QXBI_GEO_Interp2D_BC_32s(b32 + 2, 1, sz, 0.5f, x), 0) << sz.width << "x" << sz.height;
            EXPECT_EQ(QXBI_GEO_Interp2D_BC_64f(b64 + 2, 1, sz, double(x), 0.5), 0.0) << sz.width << "x" << sz.height;
        }
    }
}

}  // namespace
