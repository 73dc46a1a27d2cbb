// Samplers and resampling fed values at the very top of the floating-point
// range: where the exact result lies inside the range it must come out
// finite (and right), also when a rounded evaluation in the element's
// precision passes the largest value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_maxmin.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"

namespace {

// An image w x h (row step w) whose pixel (x, y) is top - unit (ax x + ay y):
// a plane; the values stay within a few units in the last place of top.
template <typename T>
std::vector<T> plane(int32_t w, int32_t h, T top, T unit, int ax, int ay) {
    std::vector<T> img(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = top - unit * T(ax * x + ay * y);
    return img;
}

struct CubicSamplers32f {
    using T = float;
    static T one(const T* r, int32_t n, T x) { return QXBI_GEO_Interp1D_BC_32f(r, n, x); }
    static T two(const T* s, int32_t st, QXBI_SIZE z, T x, T y) { return QXBI_GEO_Interp2D_BC_32f(s, st, z, x, y); }
    static void remap(const T* s, int32_t st, QXBI_SIZE sz, T* d, QXBI_SIZE dz, const QXBI_REMAP_MAPS* m) {
        _QXBI_Remap_32f_C1R(s, st, sz, d, dz.width, dz, m, dz.width, T(0), 4u);
    }
};
struct CubicSamplers64f {
    using T = double;
    static T one(const T* r, int32_t n, T x) { return QXBI_GEO_Interp1D_BC_64f(r, n, x); }
    static T two(const T* s, int32_t st, QXBI_SIZE z, T x, T y) { return QXBI_GEO_Interp2D_BC_64f(s, st, z, x, y); }
    static void remap(const T* s, int32_t st, QXBI_SIZE sz, T* d, QXBI_SIZE dz, const QXBI_REMAP_MAPS* m) {
        _QXBI_Remap_64f_C1R(s, st, sz, d, dz.width, dz, m, dz.width, T(0), 4u);
    }
};

// The Catmull-Rom spline reproduces constant and linear data exactly, so on a
// plane every sample whose four taps per axis lie inside the image is the
// plane's value at the position (analytic), and on a constant image every
// sample at all is the constant. Images at the top of the range (the largest
// value and its negative, and planes falling from it by units in the last
// place): the spline's sums rounded past the range in the element's
// precision, also when scaled down, and samples came out infinite.
template <typename S>
void expectCubicSamplesAtTheTopOfTheRange() {
    using T = typename S::T;
    constexpr int32_t w = 7, h = 6;
    const T top = std::numeric_limits<T>::max();
    const T unit = top - std::nextafter(top, T(0));  // the last place of top
    struct Case {
        T top, unit;
        int ax, ay;
    };
    const Case cases[] = {{top, 0, 0, 0}, {-top, 0, 0, 0}, {top, unit, 1, 2}, {top, unit, 3, 0}, {-top, -unit, 2, 1}};
    // Positions in steps of 1/16 over the whole image and a little beyond.
    std::vector<T> xs, ys;
    for (int32_t i = -4; i <= 16 * (w - 1) + 4; ++i) xs.push_back(T(i) / 16);
    for (int32_t i = -4; i <= 16 * (h - 1) + 4; ++i) ys.push_back(T(i) / 16);
    for (const Case& c : cases) {
        const std::vector<T> img = plane<T>(w, h, c.top, c.unit, c.ax, c.ay);
        const bool flat = c.ax == 0 && c.ay == 0;
        // Inside the taps of both axes: 1 <= v <= last - 2 (fraction included).
        auto exactAt = [&](T v, int32_t n) { return flat || (v >= T(1) && v <= T(n - 2)); };
        // The plane's value at (x, y) in long double, relative tolerance of a
        // few units in the last place.
        auto want = [&](T x, T y) {
            return static_cast<long double>(c.top) -
                   static_cast<long double>(c.unit) * (c.ax * static_cast<long double>(x) + c.ay * y);
        };
        const long double tol = 8 * static_cast<long double>(std::numeric_limits<T>::epsilon());
        auto check = [&](T got, T x, T y, const char* what) {
            if (flat) {
                EXPECT_EQ(got, c.top) << what << " at " << x << ", " << y;
            } else {
                ASSERT_TRUE(std::isfinite(got)) << what << " at " << x << ", " << y;
                EXPECT_LE(std::fabs(static_cast<long double>(got) / want(x, y) - 1), tol)
                    << what << " at " << x << ", " << y;
            }
        };
        for (const T x : xs) {
            if (exactAt(x, w)) check(S::one(img.data(), w, x), x, 0, "1-D");
            for (const T y : ys)
                if (exactAt(x, w) && exactAt(y, h)) check(S::two(img.data(), w, QXBI_SIZE{w, h}, x, y), x, y, "2-D");
        }
        // The bicubic remap over the same positions inside the image.
        std::vector<float> mx, my;
        for (const T x : xs)
            for (const T y : ys)
                if (x >= 0 && x <= T(w - 1) && y >= 0 && y <= T(h - 1) && exactAt(x, w) && exactAt(y, h)) {
                    mx.push_back(static_cast<float>(x));
                    my.push_back(static_cast<float>(y));
                }
        const int32_t n = static_cast<int32_t>(mx.size());
        std::vector<T> out(mx.size(), T(0));
        const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
        S::remap(img.data(), w, QXBI_SIZE{w, h}, out.data(), QXBI_SIZE{n, 1}, &maps);
        for (int32_t i = 0; i < n; ++i) check(out[i], mx[i], my[i], "remap");
    }
}

TEST(FilterHostileTop, CubicSamplesOfPlanesAtTheTopOfTheRange) {
    expectCubicSamplesAtTheTopOfTheRange<CubicSamplers32f>();
    expectCubicSamplesAtTheTopOfTheRange<CubicSamplers64f>();
}

// Resize of constant images of the largest value and its negative: the
// resize of a constant image is that constant, for every kernel (the weights
// of a position are normalised), but the float weights sum to 1 only up to a
// few units in the last place, and where they sum to more the pixel came out
// infinite, with the scaled second evaluation as much as without it (a
// triangle halving of 13 x 9 to 7 x 5 gave 14 infinite pixels in 32f and 25
// in 64f). Every pixel must be the constant up to that rounding.
template <typename T, typename Resize>
void expectConstantResizeStaysFinite(Resize resize, void (*bufferSize)(QXBI_SIZE, QXBI_SIZE, uint64_t*)) {
    const std::vector<std::pair<QXBI_SIZE, QXBI_SIZE>> sizes = {
        {{7, 5}, {13, 9}}, {{13, 9}, {7, 5}},  {{10, 10}, {15, 15}}, {{16, 4}, {8, 2}}, {{9, 9}, {9, 20}},
        {{1, 9}, {1, 4}},  {{12, 1}, {29, 1}}, {{40, 3}, {39, 4}},   {{5, 7}, {1, 1}},  {{3, 2}, {31, 17}}};
    const T top = std::numeric_limits<T>::max();
    // The weights are floats for every element type.
    const long double tol = 64 * static_cast<long double>(std::numeric_limits<float>::epsilon());
    for (const T value : {top, -top})
        for (const uint32_t code : {0u, 1u, 2u, 3u, 4u, 8u, 16u})
            for (const auto& [s, d] : sizes) {
                const std::vector<T> src(static_cast<size_t>(s.width) * s.height, value);
                std::vector<T> dst(static_cast<size_t>(d.width) * d.height, T(0));
                uint64_t bytes = 0;
                bufferSize(s, d, &bytes);
                qxtest::Scratch buffer(bytes);
                resize(src.data(), s.width, s, dst.data(), d.width, d, code, buffer.data());
                for (size_t i = 0; i < dst.size(); ++i) {
                    ASSERT_TRUE(std::isfinite(dst[i])) << "code " << code << " " << s.width << "x" << s.height << "->"
                                                       << d.width << "x" << d.height << " pixel " << i;
                    EXPECT_LE(std::fabs(static_cast<long double>(dst[i]) / value - 1), tol) << "code " << code;
                }
            }
}

TEST(FilterHostileTop, ResizeOfConstantImagesOfTheLargestValue) {
    expectConstantResizeStaysFinite<float>(_QXBI_Resize_32f_C1R, _QXBI_ResizeBufferSize_32f);
    expectConstantResizeStaysFinite<double>(_QXBI_Resize_64f_C1R, _QXBI_ResizeBufferSize_64f);
}

// Mean filter of constant images of the largest value and its negative, out
// of place and in place: every mean is that constant, but the running sums
// and the reciprocal of the area carry a few units in the last place, and
// where they round up the scaled-back mean passed the range (a 7 x 1 mask
// gave infinity in every pixel of a 32f image). Every pixel must be the
// constant up to that rounding.
template <typename T, typename Mean>
void expectConstantMeanStaysFinite(Mean mean, void (*bufferSize)(QXBI_SIZE, uint64_t*)) {
    constexpr int32_t w = 23, h = 17;
    const T top = std::numeric_limits<T>::max();
    const long double tol = 64 * static_cast<long double>(std::numeric_limits<T>::epsilon());
    const QXBI_SIZE masks[] = {{7, 1}, {7, 2}, {5, 3}, {1, 9}, {3, 3}, {2, 2}, {4, 4}, {11, 11}, {30, 1}, {1, 40}};
    uint64_t bytes = 0;
    bufferSize(QXBI_SIZE{w, h}, &bytes);
    qxtest::Scratch buffer(bytes);
    for (const T value : {top, -top})
        for (const QXBI_SIZE m : masks)
            for (const bool inPlace : {false, true}) {
                std::vector<T> src(static_cast<size_t>(w) * h, value);
                std::vector<T> dst(src.size(), T(0));
                T* out = inPlace ? src.data() : dst.data();
                mean(src.data(), w, out, w, QXBI_SIZE{w, h}, m, buffer.data());
                for (int32_t i = 0; i < w * h; ++i) {
                    ASSERT_TRUE(std::isfinite(out[i]))
                        << "mask " << m.width << "x" << m.height << (inPlace ? " in place" : "") << " pixel " << i;
                    EXPECT_LE(std::fabs(static_cast<long double>(out[i]) / value - 1), tol);
                }
            }
}

TEST(FilterHostileTop, MeanOfConstantImagesOfTheLargestValue) {
    expectConstantMeanStaysFinite<float>(_QXBI_FilterMean_32f_C1R, _QXBI_FilterMeanBufferSize_32f);
    expectConstantMeanStaysFinite<double>(_QXBI_FilterMean_64f_C1R, _QXBI_FilterMeanBufferSize_64f);
}

}  // namespace
