// Forms that compute the same thing agree: the integer point samplers and
// remaps against the rounded float ones, 1-D against 2-D samplers on one row,
// Sobel, max, min, mean and median filters of every element type and their
// in-place forms on values every type holds, the dynamic thresholds against
// the template form fed with the mean filter, Otsu in and out of place, the
// plain and SSE fast Gaussian, the float and double resize, the point
// undistortion against the undistortion maps, and the line max/min filters
// with negative steps against brute force; at every SIMD level.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_remap.h"
#include "qxbi_lens.h"
#include "qxbi_gauss.h"
#include "qxbi_resize.h"

namespace {

// Rounds half up with floor(f + 0.5), then clamps to the range of T, so the integer forms can be
// compared with the float ones. For example, 2.5 gives 3, -0.5 gives 0, and 300.2 clamps to 255
// for uint8_t. Writing the low check as !(r >= lo) also sends NaN to lo, because every comparison
// with NaN is false. The result is a double, which holds the limits of every integer type used
// here exactly, so ASSERT_EQ against double(integer) is exact.
template <typename T>
double roundSat(float f) {
    double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
    double r = std::floor(double(f) + 0.5);
    if (!(r >= lo)) return lo;
    if (r > hi) return hi;
    return r;
}

// Each trial builds an image of 1 to 6 pixels per side from random bytes and copies it into every
// element type, so all types sample identical data. The float samplers act as the reference:
// integer samplers must equal their rounded and clamped result exactly, and the double samplers
// must come within 1e-3.
TEST(InterpForms, IntegerSamplesAreTheRoundedFloatSample) {
    std::mt19937 g(3);
    for (int trial = 0; trial < 20000; ++trial) {
        int w = 1 + g() % 6, h = 1 + g() % 6;
        std::vector<uint8_t> a8(size_t(w) * h);
        for (auto& v : a8) v = g() % 256;
        std::vector<float> af(a8.begin(), a8.end());
        std::vector<double> ad(a8.begin(), a8.end());
        std::vector<uint16_t> a16(a8.begin(), a8.end());
        std::vector<int16_t> as16(a8.begin(), a8.end());
        std::vector<int32_t> as32(a8.begin(), a8.end());
        std::vector<uint32_t> au32(a8.begin(), a8.end());
        // g() % 2000 - 500 spans -500..1499, so dividing by 256 gives about -1.95 to 5.86. That
        // range places points before the first pixel, between pixels, and past the last pixel of
        // the largest 6-wide image.
        float x = (int(g() % 2000) - 500) / 256.0f, y = (int(g() % 2000) - 500) / 256.0f;
        // In one trial of four, x lands on an exact half from -1.5 to 6.5 (int(g() % 9) - 2 gives
        // -2..6). This makes rounding ties and nearest-neighbour ties come up often.
        if (g() % 4 == 0) x = float(int(g() % 9) - 2) + 0.5f;
        QXBI_SIZE s{w, h};
        float fb = QXBI_GEO_Interp2D_BL_32f(af.data(), w, s, x, y);
        float fc = QXBI_GEO_Interp2D_BC_32f(af.data(), w, s, x, y);
        float fn = QXBI_GEO_Interp2D_NN_32f(af.data(), w, s, x, y);
        // The nearest-neighbour result is compared without roundSat, so the test requires the
        // float NN sample to already equal the 8u one. Bilinear and bicubic may produce fractions
        // or overshoot, so they go through roundSat<uint8_t>.
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BL_8u(a8.data(), w, s, x, y)), roundSat<uint8_t>(fb)) << x << " " << y;
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BC_8u(a8.data(), w, s, x, y)), roundSat<uint8_t>(fc)) << x << " " << y;
        ASSERT_EQ(double(QXBI_GEO_Interp2D_NN_8u(a8.data(), w, s, x, y)), double(fn)) << x << " " << y;
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BL_16u(a16.data(), w, s, x, y)), roundSat<uint16_t>(fb));
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BC_16u(a16.data(), w, s, x, y)), roundSat<uint16_t>(fc));
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BL_16s(as16.data(), w, s, x, y)), roundSat<int16_t>(fb));
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BC_16s(as16.data(), w, s, x, y)), roundSat<int16_t>(fc));
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BL_32s(as32.data(), w, s, x, y)), roundSat<int32_t>(fb));
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BC_32s(as32.data(), w, s, x, y)), roundSat<int32_t>(fc));
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BL_32u(au32.data(), w, s, x, y)), roundSat<uint32_t>(fb));
        ASSERT_EQ(double(QXBI_GEO_Interp2D_BC_32u(au32.data(), w, s, x, y)), roundSat<uint32_t>(fc));
        double db = QXBI_GEO_Interp2D_BL_64f(ad.data(), w, s, x, y);
        double dc = QXBI_GEO_Interp2D_BC_64f(ad.data(), w, s, x, y);
        double dn = QXBI_GEO_Interp2D_NN_64f(ad.data(), w, s, x, y);
        // The float and double paths can differ in their last bits, so only 1e-3 is demanded for
        // the interpolating forms. Nearest neighbour picks a stored value and must match exactly.
        ASSERT_NEAR(db, fb, 1e-3) << x << " " << y;
        ASSERT_NEAR(dc, fc, 1e-3) << x << " " << y;
        ASSERT_EQ(dn, fn) << x << " " << y;
        // one row: 1-D against 2-D
        float f1b = QXBI_GEO_Interp1D_BL_32f(af.data(), w, x);
        // A height of 1 is passed while y keeps its random value, which may lie far outside row 0.
        // Exact equality with the 1-D sampler therefore requires that y has no effect on a one-row
        // image.
        float f2b = QXBI_GEO_Interp2D_BL_32f(af.data(), w, QXBI_SIZE{w, 1}, x, y);
        ASSERT_EQ(f1b, f2b) << x;
        float f1c = QXBI_GEO_Interp1D_BC_32f(af.data(), w, x);
        float f2c = QXBI_GEO_Interp2D_BC_32f(af.data(), w, QXBI_SIZE{w, 1}, x, y);
        ASSERT_EQ(f1c, f2c) << x;
        ASSERT_EQ(QXBI_GEO_Interp1D_NN_32f(af.data(), w, x),
                  QXBI_GEO_Interp2D_NN_32f(af.data(), w, QXBI_SIZE{w, 1}, x, y))
            << x;
        // The 1-D integer forms are checked against the rounded 1-D float result, f1b or f1c, not
        // against the 2-D one. Only a subset of types is covered for the 1-D sampler.
        ASSERT_EQ(double(QXBI_GEO_Interp1D_BL_8u(a8.data(), w, x)), roundSat<uint8_t>(f1b)) << x;
        ASSERT_EQ(double(QXBI_GEO_Interp1D_BC_8u(a8.data(), w, x)), roundSat<uint8_t>(f1c)) << x;
        ASSERT_EQ(double(QXBI_GEO_Interp1D_BC_16s(as16.data(), w, x)), roundSat<int16_t>(f1c)) << x;
        ASSERT_EQ(double(QXBI_GEO_Interp1D_BC_32u(au32.data(), w, x)), roundSat<uint32_t>(f1c)) << x;
        ASSERT_EQ(double(QXBI_GEO_Interp1D_BC_32s(as32.data(), w, x)), roundSat<int32_t>(f1c)) << x;
        ASSERT_NEAR(QXBI_GEO_Interp1D_BC_64f(ad.data(), w, x), f1c, 1e-3) << x;
        ASSERT_NEAR(QXBI_GEO_Interp1D_BL_64f(ad.data(), w, x), f1b, 1e-3) << x;
        ASSERT_EQ(QXBI_GEO_Interp1D_NN_64f(ad.data(), w, x), QXBI_GEO_Interp1D_NN_32f(af.data(), w, x)) << x;
    }
}

// For each output width, a random source of 1 to 9 pixels per side is remapped through random
// coordinate maps. The maps span about -1.95 to 9.76 ((2999 - 500) / 256), so many points fall
// outside the source. The integer remap at each level must equal the float remap after roundSat.
template <typename T, typename F>
void remapCompare(const char* name, F remap, uint32_t code) {
    std::mt19937 g(5);
    // The widths sit just around powers of two, so rows of both short and longer lengths are
    // exercised.
    for (int w : {1, 2, 3, 7, 15, 17, 33, 65}) {
        int h = 1 + g() % 5, sw = 1 + g() % 9, sh = 1 + g() % 9;
        std::vector<uint8_t> s8(size_t(sw) * sh);
        for (auto& v : s8) v = g() % 256;
        std::vector<T> st(s8.begin(), s8.end());
        std::vector<float> sf(s8.begin(), s8.end());
        std::vector<float> mx(size_t(w) * h), my(size_t(w) * h);
        for (auto& v : mx) v = (int(g() % 3000) - 500) / 256.0f;
        for (auto& v : my) v = (int(g() % 3000) - 500) / 256.0f;
        QXBI_REMAP_MAPS maps{mx.data(), my.data()};
        // atEveryLevel passes the level lv to the body, where it is used only in failure messages.
        // Fresh destinations are allocated inside the body so no result carries over between
        // levels.
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            std::vector<T> dt(size_t(w) * h);
            std::vector<float> df(size_t(w) * h);
            // The map step and the destination step are both w, so the maps and the destination
            // are densely packed. The fill value is 7 for the integer form and 7.0f for the float
            // form, so out-of-range results must agree as well. The value of code is forwarded
            // unchanged to both calls.
            remap(st.data(), sw, QXBI_SIZE{sw, sh}, dt.data(), w, QXBI_SIZE{w, h}, &maps, w, 7, code);
            _QXBI_Remap_32f_C1R(sf.data(), sw, QXBI_SIZE{sw, sh}, df.data(), w, QXBI_SIZE{w, h}, &maps, w, 7.0f, code);
            // Because the step equals the width, every element of dt lies inside the region, and
            // all of them are compared.
            for (size_t i = 0; i < dt.size(); ++i)
                ASSERT_EQ(double(dt[i]), roundSat<T>(df[i]))
                    << name << " lv " << int(lv) << " code " << code << " w " << w << " i " << i << " at " << mx[i]
                    << "," << my[i] << " f " << df[i];
        });
    }
}

TEST(RemapForms, IntegerRemapIsTheRoundedFloatRemapAtEveryLevel) {
    // Each of the three code values is run against all five integer element types.
    for (uint32_t code : {1u, 2u, 4u}) {
        remapCompare<uint8_t>("8u", _QXBI_Remap_8u_C1R, code);
        remapCompare<uint16_t>("16u", _QXBI_Remap_16u_C1R, code);
        remapCompare<int16_t>("16s", _QXBI_Remap_16s_C1R, code);
        remapCompare<int32_t>("32s", _QXBI_Remap_32s_C1R, code);
        remapCompare<uint32_t>("32u", _QXBI_Remap_32u_C1R, code);
    }
}

// The Sobel filters for 8u to 16s, float, and double are run on the same byte data, in both
// directions, at every level. Their outputs must be equal everywhere.
TEST(SobelForms, EveryTypeGivesTheSameSums) {
    std::mt19937 g(9);
    for (int w : {1, 2, 3, 4, 7, 15, 16, 17, 31, 33, 65}) {
        for (int h : {1, 2, 3, 4, 5}) {
            // A step of w + 3 leaves three padding columns after each row of the region.
            int step = w + 3;
            std::vector<uint8_t> s8(size_t(step) * h);
            for (auto& v : s8) v = g() % 256;
            std::vector<float> sf(s8.begin(), s8.end());
            std::vector<double> sd(s8.begin(), s8.end());
            qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
                for (int dir = 0; dir < 2; ++dir) {
                    // Destinations are prefilled with 1234, and the comparison loop below runs to
                    // step rather than w. The padding columns must therefore match too: either
                    // every type leaves them at 1234, or every type writes the same value there.
                    std::vector<int16_t> d16(size_t(step) * h, 1234);
                    std::vector<float> df(size_t(step) * h, 1234.f);
                    std::vector<double> dd(size_t(step) * h, 1234.0);
                    if (dir == 0) {
                        _QXBI_FilterSobelHori_8u16s_C1R(s8.data(), step, d16.data(), step, QXBI_SIZE{w, h});
                        _QXBI_FilterSobelHori_32f_C1R(sf.data(), step, df.data(), step, QXBI_SIZE{w, h});
                        _QXBI_FilterSobelHori_64f_C1R(sd.data(), step, dd.data(), step, QXBI_SIZE{w, h});
                    } else {
                        _QXBI_FilterSobelVert_8u16s_C1R(s8.data(), step, d16.data(), step, QXBI_SIZE{w, h});
                        _QXBI_FilterSobelVert_32f_C1R(sf.data(), step, df.data(), step, QXBI_SIZE{w, h});
                        _QXBI_FilterSobelVert_64f_C1R(sd.data(), step, dd.data(), step, QXBI_SIZE{w, h});
                    }
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < step; ++x) {
                            size_t i = size_t(y) * step + x;
                            // Exact equality is required. Sums of byte values with small integer
                            // weights are whole numbers that float and double represent exactly,
                            // and the 16-bit result must hold them without clamping.
                            ASSERT_EQ(double(d16[i]), double(df[i])) << "lv " << int(lv) << " dir " << dir << " w " << w
                                                                     << " h " << h << " x " << x << " y " << y;
                            ASSERT_EQ(double(d16[i]), dd[i]) << "lv " << int(lv) << " dir " << dir << " w " << w
                                                             << " h " << h << " x " << x << " y " << y;
                        }
                }
            });
        }
    }
}

}  // namespace

namespace {

// Copies the byte image element by element into T, so every type holds the same values.
template <typename T>
std::vector<T> conv(const std::vector<uint8_t>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Max, min, mean, and median filters of each element type, together with the in-place max and min
// forms, are compared pixel by pixel at every level.
TEST(WindowFilterForms, EveryTypeAndInPlaceFormAgree) {
    std::mt19937 g(11);
    // The masks include 1x1, even sizes, and sizes wider or taller than most test images (12x7,
    // 40x3, 3x40). This covers windows that extend well past the region on every side.
    const QXBI_SIZE masks[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2},  {3, 3},  {4, 5}, {5, 5},
                               {6, 6}, {7, 3}, {9, 9}, {12, 7}, {40, 3}, {3, 40}};
    for (int w : {1, 2, 3, 7, 15, 16, 17, 31, 33, 65}) {
        for (int h : {1, 2, 3, 9}) {
            // Only x < w is compared below, so the five padding columns per row are not checked
            // for these filters.
            int step = w + 5;
            std::vector<uint8_t> s8(size_t(step) * h);
            int kind = g() % 3;
            // kind picks the data pattern: uniform bytes, only 0 and 255, or values 100 to 102.
            // The last two patterns produce many ties inside each window.
            for (auto& v : s8) v = kind == 0 ? g() % 256 : kind == 1 ? (g() % 2) * 255 : 100 + g() % 3;
            auto s16 = conv<uint16_t>(s8);
            auto ss16 = conv<int16_t>(s8);
            auto sf = conv<float>(s8);
            auto sd = conv<double>(s8);
            for (QXBI_SIZE m : masks) {
                qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
                    QXBI_SIZE r{w, h};
                    for (int op = 0; op < 2; ++op) {
                        uint64_t b8, b16, bs16, bf, bd;
                        // Scratch sizes are queried for each region and mask, and the max size
                        // query is also used for min and for the in-place forms. The test
                        // therefore requires that one size covers all of them.
                        _QXBI_FilterMaxBufferSize_8u(r, m, &b8);
                        _QXBI_FilterMaxBufferSize_16u(r, m, &b16);
                        _QXBI_FilterMaxBufferSize_16s(r, m, &bs16);
                        _QXBI_FilterMaxBufferSize_32f(r, m, &bf);
                        _QXBI_FilterMaxBufferSize_64f(r, m, &bd);
                        qxtest::Scratch k8(b8), k16(b16), ks16(bs16), kf(bf), kd(bd);
                        // Destinations start at 3, so a pixel left unwritten would generally
                        // differ from a computed one.
                        std::vector<uint8_t> d8(s8.size(), 3);
                        std::vector<uint16_t> d16(s8.size(), 3);
                        std::vector<int16_t> ds16(s8.size(), 3);
                        std::vector<float> df(s8.size(), 3);
                        std::vector<double> dd(s8.size(), 3);
                        if (op == 0) {
                            _QXBI_FilterMax_8u_C1R(s8.data(), step, d8.data(), step, r, m, k8.data());
                            _QXBI_FilterMax_16u_C1R(s16.data(), step, d16.data(), step, r, m, k16.data());
                            _QXBI_FilterMax_16s_C1R(ss16.data(), step, ds16.data(), step, r, m, ks16.data());
                            _QXBI_FilterMax_32f_C1R(sf.data(), step, df.data(), step, r, m, kf.data());
                            _QXBI_FilterMax_64f_C1R(sd.data(), step, dd.data(), step, r, m, kd.data());
                        } else {
                            _QXBI_FilterMin_8u_C1R(s8.data(), step, d8.data(), step, r, m, k8.data());
                            _QXBI_FilterMin_16u_C1R(s16.data(), step, d16.data(), step, r, m, k16.data());
                            _QXBI_FilterMin_16s_C1R(ss16.data(), step, ds16.data(), step, r, m, ks16.data());
                            _QXBI_FilterMin_32f_C1R(sf.data(), step, df.data(), step, r, m, kf.data());
                            _QXBI_FilterMin_64f_C1R(sd.data(), step, dd.data(), step, r, m, kd.data());
                        }
                        // in place forms
                        std::vector<uint8_t> i8 = s8;
                        // Each in-place call works on a copy of the source, so the shared sources
                        // stay intact for the later operators and masks. In-place forms are
                        // exercised only for 8u, 16s and 32f.
                        std::vector<int16_t> is16 = ss16;
                        std::vector<float> iff = sf;
                        if (op == 0) {
                            _QXBI_FilterMax_8u_C1IR(i8.data(), step, r, m, k8.data());
                            _QXBI_FilterMax_16s_C1IR(is16.data(), step, r, m, ks16.data());
                            _QXBI_FilterMax_32f_C1IR(iff.data(), step, r, m, kf.data());
                        } else {
                            _QXBI_FilterMin_8u_C1IR(i8.data(), step, r, m, k8.data());
                            _QXBI_FilterMin_16s_C1IR(is16.data(), step, r, m, ks16.data());
                            _QXBI_FilterMin_32f_C1IR(iff.data(), step, r, m, kf.data());
                        }
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                size_t i = size_t(y) * step + x;
                                // All eight results must be identical. Max and min only select
                                // existing values, and every value lies in 0..255, which every
                                // type holds exactly.
                                ASSERT_TRUE(d8[i] == d16[i] && d8[i] == ds16[i] && d8[i] == df[i] && d8[i] == dd[i] &&
                                            d8[i] == i8[i] && d8[i] == is16[i] && d8[i] == iff[i])
                                    << "op " << op << " lv " << int(lv) << " w " << w << " h " << h << " m " << m.width
                                    << "x" << m.height << " x " << x << " y " << y << " : " << int(d8[i]) << " "
                                    << d16[i] << " " << ds16[i] << " " << df[i] << " " << dd[i] << " " << int(i8[i])
                                    << " " << is16[i] << " " << iff[i];
                            }
                    }
                    // mean
                    {
                        // The mean scratch sizes take only the region, not the mask, so one query
                        // serves every mask.
                        uint64_t b8, b16, bs16, bf, bd;
                        _QXBI_FilterMeanBufferSize_8u(r, &b8);
                        _QXBI_FilterMeanBufferSize_16u(r, &b16);
                        _QXBI_FilterMeanBufferSize_16s(r, &bs16);
                        _QXBI_FilterMeanBufferSize_32f(r, &bf);
                        _QXBI_FilterMeanBufferSize_64f(r, &bd);
                        qxtest::Scratch k8(b8), k16(b16), ks16(bs16), kf(bf), kd(bd);
                        std::vector<uint8_t> d8(s8.size(), 3);
                        std::vector<uint16_t> d16(s8.size(), 3);
                        std::vector<int16_t> ds16(s8.size(), 3);
                        std::vector<float> df(s8.size(), 3);
                        std::vector<double> dd(s8.size(), 3);
                        _QXBI_FilterMean_8u_C1R(s8.data(), step, d8.data(), step, r, m, k8.data());
                        _QXBI_FilterMean_16u_C1R(s16.data(), step, d16.data(), step, r, m, k16.data());
                        _QXBI_FilterMean_16s_C1R(ss16.data(), step, ds16.data(), step, r, m, ks16.data());
                        _QXBI_FilterMean_32f_C1R(sf.data(), step, df.data(), step, r, m, kf.data());
                        _QXBI_FilterMean_64f_C1R(sd.data(), step, dd.data(), step, r, m, kd.data());
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                size_t i = size_t(y) * step + x;
                                // The three integer forms must agree exactly, the float form must
                                // be within 1e-3 of the double form, and the integer result must
                                // be within 1.0001 of the double. That last bound allows the
                                // integer form to round in either direction by one unit.
                                ASSERT_TRUE(d8[i] == d16[i] && d8[i] == ds16[i] && std::fabs(df[i] - dd[i]) < 1e-3 &&
                                            std::fabs(dd[i] - d8[i]) < 1.0001)
                                    << "mean lv " << int(lv) << " w " << w << " h " << h << " m " << m.width << "x"
                                    << m.height << " x " << x << " y " << y << " : " << int(d8[i]) << " " << d16[i]
                                    << " " << ds16[i] << " " << df[i] << " " << dd[i];
                            }
                    }
                    // median
                    {
                        std::vector<uint8_t> d8(s8.size(), 3);
                        std::vector<uint16_t> d16(s8.size(), 3);
                        std::vector<int16_t> ds16(s8.size(), 3);
                        std::vector<float> df(s8.size(), 3);
                        std::vector<double> dd(s8.size(), 3);
                        // The median scratch for the 16u, 16s, float and double forms is sized to
                        // one window, m.width * m.height elements. The 8u form takes no buffer.
                        size_t mm = size_t(m.width) * m.height;
                        std::vector<uint16_t> b16(mm);
                        std::vector<int16_t> bs16(mm);
                        std::vector<float> bf(mm);
                        std::vector<double> bd(mm);
                        _QXBI_FilterMedian_8u_C1R(s8.data(), step, d8.data(), step, r, m);
                        _QXBI_FilterMedian_16u_C1R(s16.data(), step, d16.data(), step, r, m, b16.data());
                        _QXBI_FilterMedian_16s_C1R(ss16.data(), step, ds16.data(), step, r, m, bs16.data());
                        _QXBI_FilterMedian_32f_C1R(sf.data(), step, df.data(), step, r, m, bf.data());
                        _QXBI_FilterMedian_64f_C1R(sd.data(), step, dd.data(), step, r, m, bd.data());
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                size_t i = size_t(y) * step + x;
                                // The float and double medians must be equal. When they are
                                // fractional, as with middle values 100 and 101 in an even window
                                // giving 100.5, the 16-bit forms must give 100 (floor) and the 8u
                                // form 101 (ceil). When the median is whole, all forms must agree.
                                ASSERT_TRUE(d16[i] == ds16[i] && df[i] == dd[i] && d16[i] == std::floor(df[i]) &&
                                            d8[i] == std::ceil(df[i]))
                                    << "median lv " << int(lv) << " w " << w << " h " << h << " m " << m.width << "x"
                                    << m.height << " x " << x << " y " << y << " : " << int(d8[i]) << " " << d16[i]
                                    << " " << ds16[i] << " " << df[i] << " " << dd[i];
                            }
                    }
                });
            }
        }
    }
}

}  // namespace

namespace {
// Several paired forms are compared at every level. Otsu is compared in and out of place. The
// dynamic mean thresholds are compared with the template thresholds fed the mean filter's output,
// for both 8u and float sources. The plain fast Gaussian is compared with its SSE form and with
// itself in place.
TEST(ThresholdForms, LocalMeanEqualsTheTemplateOfTheMeanFilter) {
    std::mt19937 g(31);
    const QXBI_SIZE masks[] = {{1, 1}, {2, 2}, {3, 3}, {4, 5}, {7, 7}, {15, 3}, {40, 40}};
    for (int w : {1, 2, 3, 7, 15, 16, 17, 31, 33, 65}) {
        for (int h : {1, 2, 3, 9}) {
            int step = w + 5;
            std::vector<uint8_t> s8(size_t(step) * h);
            for (auto& v : s8) v = g() % 256;
            std::vector<float> sf(s8.begin(), s8.end());
            QXBI_SIZE r{w, h};
            qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
                // o1 starts at 9, and o2 is a copy of the source that the in-place form
                // overwrites. Only the region is compared.
                std::vector<uint8_t> o1(s8.size(), 9), o2 = s8;
                _QXBI_AdpThresholdOtsu_8u_C1R(s8.data(), step, o1.data(), step, r);
                _QXBI_AdpThresholdOtsu_8u_C1IR(o2.data(), step, r);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(o1[size_t(y) * step + x], o2[size_t(y) * step + x]) << "otsu lv " << int(lv);
                for (QXBI_SIZE m : masks) {
                    // Every scratch size depends only on the region, but the sizes are queried
                    // again for each mask.
                    uint64_t mb, tb, mfb, tfb;
                    _QXBI_FilterMeanBufferSize_8u(r, &mb);
                    _QXBI_ThresholdDynMeanBufferSize_8u(r, &tb);
                    _QXBI_FilterMeanBufferSize_32f(r, &mfb);
                    _QXBI_ThresholdDynMeanBufferSize_32f(r, &tfb);
                    qxtest::Scratch k1(mb), k2(tb), k3(mfb), k4(tfb);
                    std::vector<uint8_t> mean(s8.size());
                    std::vector<float> meanf(s8.size());
                    // The template is the mean image computed with the same mask m. So a[i] ==
                    // b[i] requires the dynamic mean threshold to compare each pixel with exactly
                    // the 8u mean that the mean filter produces, and likewise for the float pair.
                    _QXBI_FilterMean_8u_C1R(s8.data(), step, mean.data(), step, r, m, k1.data());
                    _QXBI_FilterMean_32f_C1R(sf.data(), step, meanf.data(), step, r, m, k3.data());
                    // Each mode value 0 to 3 and each offset are passed as they stand to both
                    // forms of a pair. The offset is converted to float for the 32f forms.
                    for (int mode = 0; mode < 4; ++mode)
                        for (int off : {-3, 0, 2}) {
                            // All four outputs start at 9. Pixels outside the region are not
                            // compared.
                            std::vector<uint8_t> a(s8.size(), 9), b(s8.size(), 9), c(s8.size(), 9), d(s8.size(), 9);
                            _QXBI_ThresholdDynMean_8u_C1R(s8.data(), step, a.data(), step, r, m, off, mode, k2.data());
                            _QXBI_ThresholdDynTemplate_8u_C1R(s8.data(), step, mean.data(), step, b.data(), step, r,
                                                              off, mode);
                            _QXBI_ThresholdDynMean_32f8u_C1R(sf.data(), step, c.data(), step, r, m, float(off), mode,
                                                             k4.data());
                            _QXBI_ThresholdDynTemplate_32f8u_C1R(sf.data(), step, meanf.data(), step, d.data(), step, r,
                                                                 float(off), mode);
                            for (int y = 0; y < h; ++y)
                                for (int x = 0; x < w; ++x) {
                                    size_t i = size_t(y) * step + x;
                                    ASSERT_EQ(a[i], b[i])
                                        << "dyn8 lv " << int(lv) << " mode " << mode << " off " << off << " w " << w
                                        << " h " << h << " m " << m.width << " x " << x << " y " << y;
                                    ASSERT_EQ(c[i], d[i])
                                        << "dyn32 lv " << int(lv) << " mode " << mode << " off " << off << " w " << w
                                        << " h " << h << " m " << m.width << " x " << x << " y " << y;
                                }
                        }
                }
                // Kernel sizes run from 1 to 61 and include the even values 2 and 4.
                for (int k : {1, 2, 3, 4, 5, 7, 9, 11, 15, 21, 31, 61}) {
                    uint64_t pb, sb;
                    _QXBI_FastGaussBufferSize_8u(r, k, &pb);
                    _QXBI_FastGaussBufferSize_8u_SSE(r, k, &sb);
                    qxtest::Scratch kp(pb), ks(sb);
                    std::vector<uint8_t> a(s8.size(), 9), b(s8.size(), 9);
                    _QXBI_FastGauss_8u_C1R(s8.data(), step, a.data(), step, r, k, kp.data());
                    _QXBI_FastGauss_8u_C1R_SSE(s8.data(), step, b.data(), step, r, k, ks.data());
                    // The whole vectors are compared, padding included. The plain and SSE forms
                    // must therefore leave, or write, identical values in the five padding columns
                    // that start at 9.
                    ASSERT_EQ(a, b) << "gauss lv " << int(lv) << " k " << k << " w " << w << " h " << h;
                    std::vector<uint8_t> c = s8;
                    // The same pointer is passed as source and destination, reusing the plain
                    // scratch kp. Only the region is compared with the out-of-place result a.
                    _QXBI_FastGauss_8u_C1R(c.data(), step, c.data(), step, r, k, kp.data());
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(a[size_t(y) * step + x], c[size_t(y) * step + x]) << "gauss inplace k " << k;
                }
            });
        }
    }
}
}  // namespace

namespace {
// Each trial picks source and destination sizes from a list of 1 to 600 and one of six code
// values, resizes byte-valued data as float and as double, and requires every pixel to agree
// within 0.01.
TEST(ResizeForms, FloatAndDoubleAgree) {
    std::mt19937 g(51);
    const int lens[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 64, 65, 100, 129, 257, 600};
    int bad = 0;
    // The trials stop after 10 reported mismatches, so a broken path cannot flood the output. Each
    // trial reports at most its first mismatching pixel (see the break below).
    for (int trial = 0; trial < 3000 && bad < 10; ++trial) {
        int sw = lens[g() % 18], sh = lens[g() % 18], dw = lens[g() % 18], dh = lens[g() % 18];
        const uint32_t codes[] = {1, 2, 4, 8, 16, 3};
        uint32_t code = codes[g() % 6];
        std::vector<float> sf(size_t(sw) * sh);
        // The source step equals sw and the destination step equals dw, so both images are packed
        // without padding.
        for (auto& v : sf) v = float(g() % 256);
        std::vector<double> sd(sf.begin(), sf.end());
        uint64_t bf, bd;
        _QXBI_ResizeBufferSize_32f({sw, sh}, {dw, dh}, &bf);
        _QXBI_ResizeBufferSize_64f({sw, sh}, {dw, dh}, &bd);
        qxtest::Scratch kf(bf), kd(bd);
        std::vector<float> df(size_t(dw) * dh, -1);
        std::vector<double> dd(size_t(dw) * dh, -1);
        _QXBI_Resize_32f_C1R(sf.data(), sw, {sw, sh}, df.data(), dw, {dw, dh}, code, kf.data());
        _QXBI_Resize_64f_C1R(sd.data(), sw, {sw, sh}, dd.data(), dw, {dw, dh}, code, kd.data());
        for (size_t i = 0; i < df.size(); ++i)
            if (!(std::fabs(df[i] - dd[i]) < 0.01)) {
                ++bad;
                ADD_FAILURE() << sw << "x" << sh << " -> " << dw << "x" << dh << " code " << code << " i " << i << " f "
                              << df[i] << " d " << dd[i];
                break;
            }
    }
}
}  // namespace

namespace {
// An undistortion map for a 640x480 image is built from K and the coefficients. Each sampled map
// entry, when undistorted as a point, must land within 0.05 pixel of the pixel that owns the
// entry. A distorted image of a ramp, undistorted through the map, must also come back with a mean
// signed error under 0.7.
TEST(LensForms, PointUndistortionInvertsTheMaps) {
    const float K[9] = {500.f, 0, 300.5f, 0, 470.f, 210.25f, 0, 0, 1};
    QXBI_LEN_DISTORT_COEFS c{-0.05f, 0.01f, 0.001f, -0.0005f, 0.0f, 0.f, 0.f, 0.f};
    QXBI_SIZE s{640, 480};
    uint64_t bytes;
    _QXBI_LenUndoDistortBufferSize(s, &bytes);
    // The byte count is rounded down to uint64_t elements, and one is added, so the storage covers
    // the requested bytes and starts 8-byte aligned. buf stays alive until the end of the test,
    // while map and the undistort call use it.
    std::vector<uint64_t> buf(bytes / 8 + 1);
    QXBI_LEN_UNDISTORT_MAP* map = nullptr;
    _QXBI_LenUndoDistortInit(s, K, &c, reinterpret_cast<uint8_t*>(buf.data()), &map);
    double worst = 0;
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 7) {
            // mapX and mapY are read row-major with a row length of 640. Sampling every 7th row
            // and column gives about 92 x 69 points.
            float p[2] = {map->mapX[y * 640 + x], map->mapY[y * 640 + x]};
            float q[2];
            _QXBI_LenUndoDistortPoint_32f(p, q, 1, K, &c);
            // The error is the Euclidean distance, in pixels, between the undistorted point and
            // the integer pixel (x, y). Only the worst distance is kept.
            worst = std::max(worst, std::hypot(double(q[0]) - x, double(q[1]) - y));
        }
    EXPECT_LT(worst, 0.05) << worst;
    // distort render then undistort: interior pixels of a smooth image come back
    std::vector<uint8_t> img(640 * 480), dis(640 * 480), back(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) img[y * 640 + x] = uint8_t(x * 255 / 639);
    _QXBI_LenDistort_8u_C1(img.data(), dis.data(), K, &c, s);
    _QXBI_LenUndoDistort_8u_C1(dis.data(), 640, back.data(), 640, s, map);
    double sum = 0;
    int n = 0;
    // Only pixels at least 100 from every edge are averaged. The sum is signed, so positive and
    // negative differences cancel, and the limit applies to the mean bias, not to each pixel.
    for (int y = 100; y < 380; ++y)
        for (int x = 100; x < 540; ++x) {
            sum += double(back[y * 640 + x]) - img[y * 640 + x];
            ++n;
        }
    EXPECT_LT(std::fabs(sum / n), 0.7);
}
}  // namespace

namespace {
// Each trial draws a line of 0 to 39 floats, a window k of 1 to 50 that may exceed the length, an
// anchor from 0 to k - 1, and a stride of 1 to 3 in either direction. The float line max and min
// filters, out of place and in place, and the 8u and 16s forms must all equal a brute-force window
// scan.
TEST(VanherkForms, AgainstBruteForceWithNegativeSteps) {
    std::mt19937 g(71);
    for (int trial = 0; trial < 3000; ++trial) {
        int len = g() % 40, k = 1 + g() % 50, anchor = g() % k, st = 1 + g() % 3;
        bool neg = g() % 2;
        // max(len, 1) keeps the storage non-empty when len is 0. The 8 extra floats and the -99
        // fill pad out the buffer.
        std::vector<float> store(size_t(std::max(len, 1)) * st + 8, -99.f);
        // For a negative direction, base points at the last element and the step is negative. For
        // example, with len = 5 and st = 2, base is data + 8 and the elements sit at indices 8, 6,
        // 4, 2 and 0.
        float* base = neg ? store.data() + size_t(std::max(len - 1, 0)) * st : store.data();
        int step = neg ? -st : st;
        for (int i = 0; i < len; ++i) base[i * step] = float(int(g() % 50) - 25);
        std::vector<float> orig = store;
        uint64_t bytes;
        // One scratch buffer, sized for len and k, serves both the out-of-place and the in-place
        // float calls.
        QXBI_FLT_VanherkBufferSize_32f(len, k, &bytes);
        qxtest::Scratch buf(bytes);
        std::vector<float> ref(len);
        for (int op = 0; op < 2; ++op) {
            for (int i = 0; i < len; ++i) {
                // Output i takes the extreme of positions i - anchor through i - anchor + k - 1,
                // skipping those outside 0..len-1. Because 0 <= anchor <= k - 1, the window always
                // contains i itself, so the infinity seed never survives. For example, with k = 3
                // and anchor = 1, ref[0] = extreme(b0, b1).
                float m = op ? INFINITY : -INFINITY;
                for (int j = i - anchor; j <= i - anchor + k - 1; ++j)
                    if (j >= 0 && j < len) m = op ? std::min(m, base[j * step]) : std::max(m, base[j * step]);
                ref[i] = m;
            }
            // The output is written with a step of 2, and only the even slots are checked.
            std::vector<float> out(size_t(std::max(len, 1)) * 2 + 8, 7.f);
            if (op)
                QXBI_FLT_VanherkMin_32f(base, step, out.data(), 2, len, k, anchor, buf.data());
            else
                QXBI_FLT_VanherkMax_32f(base, step, out.data(), 2, len, k, anchor, buf.data());
            for (int i = 0; i < len; ++i)
                ASSERT_EQ(out[2 * i], ref[i])
                    << "len " << len << " k " << k << " a " << anchor << " step " << step << " op " << op;
            // The in-place form overwrites the line through base with the same negative or
            // positive step. Its result must match the same reference.
            if (op)
                QXBI_FLT_VanherkMin_32f_I(base, step, len, k, anchor, buf.data());
            else
                QXBI_FLT_VanherkMax_32f_I(base, step, len, k, anchor, buf.data());
            for (int i = 0; i < len; ++i)
                ASSERT_EQ(base[i * step], ref[i])
                    << "I len " << len << " k " << k << " a " << anchor << " step " << step << " op " << op;
            // Restoring store undoes the in-place write. This must happen before s8 and s16 are
            // read from base, and before the next op, which builds its reference from the original
            // values.
            store = orig;
            std::vector<uint8_t> s8(len), d8(len);
            std::vector<int16_t> s16(len), d16(len);
            for (int i = 0; i < len; ++i) {
                // The values -25..24 shift to 0..49 to fit uint8_t, so the 8u result is compared
                // with ref + 25. The 16s form takes the values unshifted.
                s8[i] = uint8_t(base[i * step] + 25);
                s16[i] = int16_t(base[i * step]);
            }
            uint64_t b8, b16;
            QXBI_FLT_VanherkBufferSize_8u(len, k, &b8);
            QXBI_FLT_VanherkBufferSize_16s(len, k, &b16);
            qxtest::Scratch k8(b8), k16(b16);
            if (op) {
                // The integer forms are called on packed copies with unit steps, so they cover the
                // types but not negative steps.
                QXBI_FLT_VanherkMin_8u(s8.data(), 1, d8.data(), 1, len, k, anchor, k8.data());
                QXBI_FLT_VanherkMin_16s(s16.data(), 1, d16.data(), 1, len, k, anchor, k16.data());
            } else {
                QXBI_FLT_VanherkMax_8u(s8.data(), 1, d8.data(), 1, len, k, anchor, k8.data());
                QXBI_FLT_VanherkMax_16s(s16.data(), 1, d16.data(), 1, len, k, anchor, k16.data());
            }
            for (int i = 0; i < len; ++i) {
                ASSERT_EQ(d8[i], ref[i] + 25) << "8u";
                ASSERT_EQ(d16[i], ref[i]) << "16s";
            }
        }
    }
}
}  // namespace
