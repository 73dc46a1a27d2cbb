// Remap through float coordinate maps: identity maps, the inside/outside rule
// (edges, the next float beyond, NaN), the fill value, and bilinear sampling
// against a double-precision reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "qxb_base.h"
#include "qxbi_remap.h"
#include "remap.h"
#include "qx_test_simd.h"

namespace {

// The interpolation codes every test loops over: 1 is checked against the nearest sampler, 2
// against bilinear and 4 against cubic, while 8 and 16 must give the same output as 2 in the
// random-map test.
constexpr uint32_t kCodes[] = {1, 2, 4, 8, 16};

// Holds the x and y coordinate planes of one destination, both with a row stride of step floats,
// wider than w, so a remap that ignored the map stride would read the wrong entries.
struct Maps {
    int32_t w, h, step;
    std::vector<float> x, y;
    // Every entry starts at -1, which is outside any source, so a pixel that is never set takes
    // the fill value.
    Maps(int32_t w_, int32_t h_, int32_t pad = 2)
        : w(w_), h(h_), step(w_ + pad), x(size_t(step) * h_, -1.0f), y(size_t(step) * h_, -1.0f) {}
    // The pointers are into x and y and stay valid only while this Maps lives and its vectors are
    // not resized.
    QXBI_REMAP_MAPS get() { return QXBI_REMAP_MAPS{x.data(), y.data()}; }
    // Row r starts at r * step; with w = 5 and the default pad, step is 7, so (c = 2, r = 1) lands
    // at index 9.
    void set(int32_t c, int32_t r, float fx, float fy) {
        x[size_t(r) * step + c] = fx;
        y[size_t(r) * step + c] = fy;
    }
    // Each destination pixel points at its own position in a source of the same size.
    static Maps identity(int32_t w, int32_t h) {
        Maps m(w, h);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) m.set(c, r, float(c), float(r));
        return m;
    }
};

// The fill argument is T for floating types but int32_t for integer ones, so tests can pass fills
// beyond the element range, such as 300 or -1, and check how they are narrowed.
template <typename T>
using RemapFn = void (*)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, const QXBI_REMAP_MAPS*, int32_t,
                         std::conditional_t<std::is_floating_point_v<T>, T, int32_t>, QXBI_INTERP_TYPE);

// The source and destination strides passed are element counts (sw and m.w, tightly packed); the
// destination size comes from the maps, not the source.
template <typename T>
std::vector<T> runRemap(RemapFn<T> fn, const std::vector<T>& src, int32_t sw, int32_t sh, Maps& m,
                        std::conditional_t<std::is_floating_point_v<T>, T, int32_t> fill, uint32_t code) {
    std::vector<T> dst(size_t(m.w) * m.h);
    const QXBI_REMAP_MAPS maps = m.get();
    fn(src.data(), sw, QXBI_SIZE{sw, sh}, dst.data(), m.w, QXBI_SIZE{m.w, m.h}, &maps, m.step, fill, code);
    return dst;
}

// The random values cover [lo, hi); then src[0] and src[1] are pinned to lo and hi so both ends of
// the range pass through every code.
template <typename T>
void expectIdentity(RemapFn<T> fn, double lo, double hi) {
    const int32_t w = 11, h = 7;
    std::vector<T> src(size_t(w) * h);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(lo, hi);
    for (auto& v : src) v = static_cast<T>(d(rng));
    src[0] = static_cast<T>(lo);
    src[1] = static_cast<T>(hi);
    Maps m = Maps::identity(w, h);
    for (uint32_t code : kCodes) EXPECT_EQ(runRemap<T>(fn, src, w, h, m, 0, code), src) << code;
}

// Identity maps give the source back in every type; a negative 16s value is
// not moved up by one (rounding is floor(s + 0.5)).
TEST(Remap, IdentityReproducesEveryType) {
    expectIdentity<uint8_t>(_QXBI_Remap_8u_C1R, 0, 255);
    expectIdentity<uint16_t>(_QXBI_Remap_16u_C1R, 0, 65535);
    expectIdentity<int16_t>(_QXBI_Remap_16s_C1R, -32768, 32767);
    expectIdentity<uint32_t>(_QXBI_Remap_32u_C1R, 0, 16777216);  // exact in float
    // The signed range keeps the same 16777216 bound as the 32u line on both sides.
    expectIdentity<int32_t>(_QXBI_Remap_32s_C1R, -16777216, 16777216);
    expectIdentity<float>(_QXBI_Remap_32f_C1R, -1e6, 1e6);
    expectIdentity<double>(_QXBI_Remap_64f_C1R, -1e12, 1e12);
}

// float(w - 1) and 0 are inside; the next float beyond either edge, and NaN
// in either coordinate, take the fill.
TEST(Remap, InsideOutsideEdgesAndNaN) {
    // The values 10 + i are distinct, so a wrong pixel read shows up as a different value.
    const int32_t w = 5, h = 4;
    std::vector<uint8_t> src(size_t(w) * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(10 + i);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float xe = float(w - 1), ye = float(h - 1);
    // -0.0 compares equal to 0, so it counts as inside; -1e-30 and infinity lie outside.
    struct Case {
        float x, y;
        bool inside;
    } cases[] = {
        {xe, ye, true},
        {0.0f, 0.0f, true},
        {-0.0f, 1.0f, true},
        {std::nextafter(xe, 10.0f), 1.0f, false},
        {1.0f, std::nextafter(ye, 10.0f), false},
        {std::nextafter(0.0f, -1.0f), 1.0f, false},
        {1.0f, -1e-30f, false},
        {nan, 1.0f, false},
        {1.0f, nan, false},
        {std::numeric_limits<float>::infinity(), 1.0f, false},
    };
    // One destination row of ten pixels, one per case.
    Maps m(int32_t(std::size(cases)), 1);
    for (size_t i = 0; i < std::size(cases); ++i) m.set(int32_t(i), 0, cases[i].x, cases[i].y);
    // Every inside case sits on whole pixel positions, so each code must return the pixel itself,
    // which is why the nearest sampler gives the expected value for all codes.
    for (uint32_t code : kCodes) {
        const auto d = runRemap<uint8_t>(_QXBI_Remap_8u_C1R, src, w, h, m, 7, code);
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (cases[i].inside)
                EXPECT_EQ(d[i], QXBI_GEO_Interp2D_NN_8u(src.data(), w, QXBI_SIZE{w, h}, cases[i].x, cases[i].y))
                    << "case " << i << " code " << code;
            else
                EXPECT_EQ(d[i], 7) << "case " << i << " code " << code;
        }
    }
}

// The fill is stored with the element's width; a non-finite float fill goes
// only to outside pixels.
TEST(Remap, FillValues) {
    // Pixel 0 at (1.5, 1) and pixel 2 at the corner (2, 2) are inside, pixel 1 at x = -1 is
    // outside; the sources are constant, so inside pixels keep the source value under any
    // interpolation.
    const int32_t w = 4, h = 3;
    Maps m(3, 1);
    m.set(0, 0, 1.5f, 1.0f);
    m.set(1, 0, -1.0f, 1.0f);
    m.set(2, 0, 2.0f, 2.0f);
    std::vector<uint8_t> s8(size_t(w) * h, 50);
    // 300 keeps only its low 8 bits: 300 - 256 = 44 at the outside pixel.
    const auto d8 = runRemap<uint8_t>(_QXBI_Remap_8u_C1R, s8, w, h, m, 300, 2);
    EXPECT_EQ(d8, (std::vector<uint8_t>{50, 44, 50}));
    std::vector<uint16_t> s16(size_t(w) * h, 500);
    // -1 narrowed to 16 bits becomes 65535.
    EXPECT_EQ(runRemap<uint16_t>(_QXBI_Remap_16u_C1R, s16, w, h, m, -1, 4)[1], 65535);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> sf(size_t(w) * h, 2.5f);
    std::vector<double> sd(size_t(w) * h, -4.25);
    for (uint32_t code : kCodes) {
        for (float fill : {nan, inf, -inf}) {
            const auto df = runRemap<float>(_QXBI_Remap_32f_C1R, sf, w, h, m, fill, code);
            EXPECT_EQ(df[0], 2.5f) << code;
            EXPECT_EQ(df[2], 2.5f) << code;
            // NaN never compares equal, so a NaN fill is checked with isnan.
            if (std::isnan(fill))
                EXPECT_TRUE(std::isnan(df[1]));
            else
                EXPECT_EQ(df[1], fill);
            // The same fills go to the double remap after widening from float.
            const auto dd = runRemap<double>(_QXBI_Remap_64f_C1R, sd, w, h, m, double(fill), code);
            EXPECT_EQ(dd[0], -4.25);
            EXPECT_EQ(dd[2], -4.25);
            if (std::isnan(fill))
                EXPECT_TRUE(std::isnan(dd[1]));
            else
                EXPECT_EQ(dd[1], double(fill));
        }
    }
    // A NaN or infinite source pixel stays where it is: outside pixels get the fill.
    std::vector<float> bad(size_t(w) * h, nan);
    // The source is all NaN, yet the outside pixel still gets exactly 1.0, so the fill is written
    // without reading the source.
    EXPECT_EQ(runRemap<float>(_QXBI_Remap_32f_C1R, bad, w, h, m, 1.0f, 2)[1], 1.0f);
}

// Random maps over and beyond the source: the bilinear 8u remap against a
// double reference, the Lanczos codes sample bilinearly, nearest and cubic
// against the point samplers.
TEST(Remap, RandomMapsMatchReferenceAndSamplers) {
    const int32_t sw = 23, sh = 17, dw = 31, dh = 12;
    std::vector<uint8_t> src(size_t(sw) * sh);
    std::vector<int16_t> s16(size_t(sw) * sh);
    std::mt19937 rng(7);
    for (auto& v : src) v = uint8_t(rng());
    for (auto& v : s16) v = int16_t(int32_t(rng() % 2001) - 1000);
    Maps m(dw, dh, 5);
    // The ranges reach two pixels before the first column and row and one past the far edges, so
    // some positions fall outside on every side.
    std::uniform_real_distribution<float> ux(-2.0f, sw + 1.0f), uy(-2.0f, sh + 1.0f);
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) m.set(c, r, ux(rng), uy(rng));
    const auto bl = runRemap<uint8_t>(_QXBI_Remap_8u_C1R, src, sw, sh, m, 200, 2);
    // Codes 0 and 99 and the two Lanczos codes must all reproduce the code-2 output byte for byte.
    for (uint32_t code : {0u, 8u, 16u, 99u})
        EXPECT_EQ(runRemap<uint8_t>(_QXBI_Remap_8u_C1R, src, sw, sh, m, 200, code), bl) << code;
    // Nearest and cubic on 16s use a negative fill, -9.
    const auto nn = runRemap<int16_t>(_QXBI_Remap_16s_C1R, s16, sw, sh, m, -9, 1);
    const auto bc = runRemap<int16_t>(_QXBI_Remap_16s_C1R, s16, sw, sh, m, -9, 4);
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) {
            const float x = m.x[size_t(r) * m.step + c], y = m.y[size_t(r) * m.step + c];
            const size_t o = size_t(r) * dw + c;
            const bool inside = x >= 0 && x <= sw - 1 && y >= 0 && y <= sh - 1;
            if (!inside) {
                EXPECT_EQ(bl[o], 200);
                EXPECT_EQ(nn[o], -9);
                EXPECT_EQ(bc[o], -9);
                continue;
            }
            // int32_t truncation is floor here because x >= 0; clamping to sw - 2 keeps x0 + 1 in
            // range, so x = 22.0 with sw = 23 gives x0 = 21 and tx = 1, putting all the weight on
            // column 22.
            const int32_t x0 = std::min(int32_t(x), sw - 2), y0 = std::min(int32_t(y), sh - 2);
            const double tx = x - x0, ty = y - y0;
            auto p = [&](int32_t i, int32_t j) { return double(src[size_t(j) * sw + i]); };
            const double ref = (p(x0, y0) * (1 - tx) + p(x0 + 1, y0) * tx) * (1 - ty) +
                               (p(x0, y0 + 1) * (1 - tx) + p(x0 + 1, y0 + 1) * tx) * ty;
            // A difference of 1 is allowed between the 8-bit result and the rounded double
            // reference.
            EXPECT_NEAR(bl[o], std::floor(ref + 0.5), 1.0) << c << "," << r;
            const QXBI_SIZE ss{sw, sh};
            EXPECT_EQ(nn[o], QXBI_GEO_Interp2D_NN_16s(s16.data(), sw, ss, x, y));
            EXPECT_EQ(bc[o], QXBI_GEO_Interp2D_BC_16s(s16.data(), sw, ss, x, y));
        }
}

// The bilinear remap (four pixels at a time) equals the 2-D bilinear sampler
// pixel by pixel in every type, tails and NaN lanes included.
template <typename T, typename Sampler>
void ExpectRemapMatchesSampler(RemapFn<T> fn, Sampler sample, uint32_t code, double lo, double hi) {
    // The destination is larger than the source and not a multiple of four wide, so row tails are
    // exercised.
    const int32_t sw = 19, sh = 13, dw = 23, dh = 9;
    std::vector<T> src(size_t(sw) * sh);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> d(lo, hi);
    for (auto& v : src) v = static_cast<T>(d(rng));
    Maps m(dw, dh, 1);
    std::uniform_real_distribution<float> ux(-1.5f, sw + 0.5f), uy(-1.5f, sh + 0.5f);
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) m.set(c, r, ux(rng), uy(rng));
    // The NaN pixel sits in the first group of four, among lanes that are inside.
    m.set(1, 0, std::numeric_limits<float>::quiet_NaN(), 2.0f);
    // The next three set the bottom-right corner, the bottom-left corner and a half-pixel
    // position; 417 puts x a quarter pixel left of the last column with y at 0.5.
    m.set(2, 0, float(sw - 1), float(sh - 1));
    m.set(3, 0, 0.0f, float(sh - 1));
    m.set(4, 0, 2.5f, float(sh) - 1.5f);  // halves go up
    m.set(5, 0, float(sw) - 1.25f, 0.5f);
    // The fill 5 is a valid value in every type, so it compares directly with T(5).
    const auto got = runRemap<T>(fn, src, sw, sh, m, 5, code);
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) {
            const float x = m.x[size_t(r) * m.step + c], y = m.y[size_t(r) * m.step + c];
            const bool inside = x >= 0 && x <= float(sw - 1) && y >= 0 && y <= float(sh - 1);
            const T want = inside ? sample(src.data(), sw, QXBI_SIZE{sw, sh}, x, y) : T(5);
            // ASSERT stops the type at its first mismatch instead of reporting every pixel.
            ASSERT_EQ(got[size_t(r) * dw + c], want) << c << "," << r << " code " << code;
        }
}

TEST(Remap, MatchesSamplersInEveryType) {
// For each type the bilinear, nearest and cubic codes are checked against the sampler of the same
// kind.
#define QX_EXPECT_REMAP(SUF, T, LO, HI)                                                           \
    ExpectRemapMatchesSampler<T>(_QXBI_Remap_##SUF##_C1R, QXBI_GEO_Interp2D_BL_##SUF, 2, LO, HI); \
    ExpectRemapMatchesSampler<T>(_QXBI_Remap_##SUF##_C1R, QXBI_GEO_Interp2D_NN_##SUF, 1, LO, HI); \
    ExpectRemapMatchesSampler<T>(_QXBI_Remap_##SUF##_C1R, QXBI_GEO_Interp2D_BC_##SUF, 4, LO, HI)
    QX_EXPECT_REMAP(8u, uint8_t, 0, 255.99);
    QX_EXPECT_REMAP(16u, uint16_t, 0, 65535.99);
    QX_EXPECT_REMAP(16s, int16_t, -32768, 32767.99);
    QX_EXPECT_REMAP(32u, uint32_t, 0, 4294967295.0);
    QX_EXPECT_REMAP(32s, int32_t, -2147483648.0, 2147483647.0);
    QX_EXPECT_REMAP(32f, float, -1e5, 1e5);
#undef QX_EXPECT_REMAP
}

}  // namespace

namespace {

// Every form of the bilinear 8-bit remap against the plain 2-D sampler, pixel
// for pixel: sources that end at the end of their buffer (so that reads past
// the last pixel show), positions on the last column and row, near the
// bottom-right corner, NaN and outside, at the value extremes and on random
// pixels; widths below the vector step and row tails.
TEST(Remap, BilinearEightBitFormsMatchTheSampler) {
    using qx::common::SimdLevel;
    // Each level listed is passed as the path argument of remapBL8u, and every path is compared
    // with the same sampler.
    const std::vector<SimdLevel> levels = qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2});
    // Each entry is {source width, source height, destination width, destination height}; with a
    // 1x1 source only position (0, 0) is inside.
    const int32_t sizes[][4] = {{19, 13, 23, 9}, {3, 2, 17, 5}, {1, 1, 9, 2}, {64, 31, 40, 7}, {8, 8, 8, 8}};
    std::mt19937 rng(29);
    for (auto [sw, sh, dw, dh] : sizes)
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> src(size_t(sw) * sh);
            // Kind 0 is random bytes, kind 1 all 255 and kind 2 a random mix of 0 and 255, so the
            // weighted sums meet their largest values.
            for (auto& v : src) v = kind == 0 ? uint8_t(rng()) : kind == 1 ? 255 : uint8_t((rng() & 1) * 255);
            Maps m(dw, dh, 3);
            std::uniform_real_distribution<float> ux(-1.5f, sw + 0.5f), uy(-1.5f, sh + 0.5f);
            for (int32_t r = 0; r < dh; ++r)
                for (int32_t c = 0; c < dw; ++c) {
                    // Picks 0 to 3 force a special position and picks 4 to 7 keep the random one,
                    // so about half the pixels are random.
                    const uint32_t pick = rng() % 8;
                    float x = ux(rng), y = uy(rng);
                    if (pick == 0) x = float(sw - 1);
                    if (pick == 1) y = float(sh - 1);
                    // x steps down from the last column in quarter pixels, for example rng() % 8
                    // == 3 gives sw - 1.75, and y sits half a row above the last; with sw = 1 this
                    // x can fall below 0 and be outside.
                    if (pick == 2) x = float(sw - 1) - 0.25f * float(rng() % 8), y = float(sh - 1) - 0.5f;
                    // NaN is placed only in every fifth column, so it lands in varying lanes.
                    if (pick == 3 && c % 5 == 0) x = std::numeric_limits<float>::quiet_NaN();
                    m.set(c, r, x, y);
                }
            const QXBI_REMAP_MAPS maps = m.get();
            for (const SimdLevel path : levels) {
                // The destination is prefilled with 0xCD so a pixel a path never writes fails the
                // check, unless its expected value is 205.
                std::vector<uint8_t> dst(size_t(dw) * dh, 0xCD);
                // 77 is the fill for outside and NaN positions.
                qx::filter::remapBL8u(src.data(), sw, {sw, sh}, dst.data(), dw, {dw, dh}, &maps, m.step, 77, path);
                for (int32_t r = 0; r < dh; ++r)
                    for (int32_t c = 0; c < dw; ++c) {
                        const float x = m.x[size_t(r) * m.step + c], y = m.y[size_t(r) * m.step + c];
                        const bool inside = x >= 0 && x <= float(sw - 1) && y >= 0 && y <= float(sh - 1);
                        const uint8_t want =
                            inside ? QXBI_GEO_Interp2D_BL_8u(src.data(), sw, QXBI_SIZE{sw, sh}, x, y) : 77;
                        ASSERT_EQ(dst[size_t(r) * dw + c], want)
                            << sw << "x" << sh << " at " << c << "," << r << " path " << int(path) << " image " << kind;
                    }
            }
        }
}

}  // namespace
