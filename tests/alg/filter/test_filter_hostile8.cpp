// Floating filters on images holding NaN and infinite pixels: at every SIMD
// level the same bits as the plain form, in place the same as out of place,
// nothing written outside the region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

constexpr int32_t kPad = 3;  // poisoned elements around the region

template <typename T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Region w x h inside a buffer with kPad poisoned elements on every side.
template <typename T>
struct Padded {
    Padded(int32_t w, int32_t h) : w(w), h(h), step(w + 2 * kPad), v(size_t(step) * (h + 2 * kPad), T(-777)) {}
    T* roi() { return v.data() + size_t(kPad) * step + kPad; }
    T& at(int32_t x, int32_t y) { return roi()[ptrdiff_t(y) * step + x]; }
    bool padIntact() const {
        for (int32_t y = 0; y < h + 2 * kPad; ++y)
            for (int32_t x = 0; x < step; ++x) {
                const bool inside = x >= kPad && x < kPad + w && y >= kPad && y < kPad + h;
                if (!inside && !sameBits(v[size_t(y) * step + x], T(-777))) return false;
            }
        return true;
    }
    int32_t w, h, step;
    std::vector<T> v;
};

// Quarter-step values with one pixel in five NaN or infinite (only infinite
// when !withNaN).
template <typename T>
std::vector<T> spiky(int32_t w, int32_t h, std::mt19937& rng, bool withNaN = true) {
    const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
    const T spikes[] = {withNaN ? nan : inf, withNaN ? -nan : -inf, inf, -inf};
    std::vector<T> s(size_t(w) * h);
    for (T& x : s) x = (rng() % 5 == 0) ? spikes[rng() % 4] : T(int(rng() % 200) - 100) * T(0.25);
    return s;
}

template <typename T>
struct MaxMinFns {
    void (*bufSize)(QXBI_SIZE, QXBI_SIZE, uint64_t*);
    void (*c1r)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
};

// Maximum and minimum filters: the plain result's bits at every level; the
// same bits when source and destination are one image where no pixel is NaN
// (a NaN takes part in no ordered comparison, so with one the extremum
// depends on the order of the passes, and in place runs them the other way).
template <typename T>
void checkMaxMin(const MaxMinFns<T> (&fns)[2], const char* name) {
    std::mt19937 rng(91);
    const QXBI_SIZE masks[] = {{1, 1}, {3, 3}, {2, 5}, {5, 2}, {7, 7}, {9, 4}, {17, 3}, {3, 21}};
    for (int it = 0; it < 24; ++it) {
        const int32_t w = 1 + int32_t(rng() % 45), h = 1 + int32_t(rng() % 12);
        const bool withNaN = (it & 1) != 0;
        const std::vector<T> src = spiky<T>(w, h, rng, withNaN);
        for (const QXBI_SIZE m : masks)
            for (int f = 0; f < 2; ++f) {
                const QXBI_SIZE roi{w, h};
                uint64_t bs = 0;
                fns[f].bufSize(roi, m, &bs);
                std::vector<uint8_t> buf(bs + 64);
                std::vector<T> want;
                atEveryLevel([&](SimdLevel level) {
                    Padded<T> s(w, h), d(w, h);
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) s.at(x, y) = src[size_t(y) * w + x];
                    fns[f].c1r(s.roi(), s.step, d.roi(), d.step, roi, m, buf.data());
                    ASSERT_TRUE(d.padIntact()) << name << " " << f;
                    std::vector<T> got(size_t(w) * h);
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) got[size_t(y) * w + x] = d.at(x, y);
                    if (level == SimdLevel::kPlain) want = got;
                    // In place: the source overwritten by its own result.
                    fns[f].c1r(s.roi(), s.step, s.roi(), s.step, roi, m, buf.data());
                    ASSERT_TRUE(s.padIntact());
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            const size_t i = size_t(y) * w + x;
                            ASSERT_TRUE(sameBits(got[i], want[i]))
                                << name << (f ? " min " : " max ") << qxtest::simdLevelName(level) << " " << w << "x"
                                << h << " mask " << m.width << "x" << m.height << " at " << x << "," << y << ": "
                                << got[i] << " vs plain " << want[i];
                            ASSERT_TRUE(withNaN || sameBits(s.at(x, y), want[i]))
                                << name << (f ? " min " : " max ") << " in place " << qxtest::simdLevelName(level)
                                << " " << w << "x" << h << " mask " << m.width << "x" << m.height << " at " << x << ","
                                << y << ": " << s.at(x, y) << " vs " << want[i];
                        }
                });
            }
    }
}

TEST(FilterHostileNaN, MaxMinSameBitsAtEveryLevelAndInPlace) {
    const MaxMinFns<float> f32[2] = {{_QXBI_FilterMaxBufferSize_32f, _QXBI_FilterMax_32f_C1R},
                                     {_QXBI_FilterMinBufferSize_32f, _QXBI_FilterMin_32f_C1R}};
    checkMaxMin(f32, "32f");
    const MaxMinFns<double> f64[2] = {{_QXBI_FilterMaxBufferSize_64f, _QXBI_FilterMax_64f_C1R},
                                      {_QXBI_FilterMinBufferSize_64f, _QXBI_FilterMin_64f_C1R}};
    checkMaxMin(f64, "64f");
}

// Medians, means and Sobel derivatives of spiky float images: the plain
// result's bits at every level, nothing outside the region written.
TEST(FilterHostileNaN, MediansMeansAndSobelSameBitsAtEveryLevel) {
    std::mt19937 rng(17);
    for (int it = 0; it < 30; ++it) {
        const int32_t w = 1 + int32_t(rng() % 40), h = 1 + int32_t(rng() % 10);
        const QXBI_SIZE roi{w, h}, m{1 + int32_t(rng() % 6), 1 + int32_t(rng() % 6)};
        const std::vector<float> src = spiky<float>(w, h, rng);
        std::vector<std::vector<float>> want(5);
        atEveryLevel([&](SimdLevel level) {
            Padded<float> s(w, h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) s.at(x, y) = src[size_t(y) * w + x];
            for (int k = 0; k < 5; ++k) {
                Padded<float> d(w, h);
                std::vector<float> mb(size_t(m.width) * m.height);
                uint64_t bs = 0;
                _QXBI_FilterMeanBufferSize_32f(roi, &bs);
                std::vector<uint8_t> buf(bs + 64);
                switch (k) {
                    case 0:
                        _QXBI_FilterMedian_32f_C1R(s.roi(), s.step, d.roi(), d.step, roi, m, mb.data());
                        break;
                    case 1:
                        _QXBI_FilterMedian3x3_32f_C1R(s.roi(), s.step, d.roi(), d.step, roi);
                        break;
                    case 2:
                        _QXBI_FilterMean_32f_C1R(s.roi(), s.step, d.roi(), d.step, roi, m, buf.data());
                        break;
                    case 3:
                        _QXBI_FilterSobelHori_32f_C1R(s.roi(), s.step, d.roi(), d.step, roi);
                        break;
                    default:
                        _QXBI_FilterSobelVert_32f_C1R(s.roi(), s.step, d.roi(), d.step, roi);
                        break;
                }
                ASSERT_TRUE(d.padIntact()) << "filter " << k << " " << w << "x" << h;
                std::vector<float> got(size_t(w) * h);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) got[size_t(y) * w + x] = d.at(x, y);
                if (level == SimdLevel::kPlain) want[size_t(k)] = got;
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE(sameBits(got[i], want[size_t(k)][i]))
                        << "filter " << k << " " << qxtest::simdLevelName(level) << " " << w << "x" << h << " mask "
                        << m.width << "x" << m.height << " at " << i << ": " << got[i] << " vs plain "
                        << want[size_t(k)][i];
            }
        });
    }
}

}  // namespace
