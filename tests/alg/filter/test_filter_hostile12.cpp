// Filters whose results must not depend on what the caller's scratch or
// destination held before the call: scratch filled with zeros, ones, a large
// float / NaN pattern, random bytes, and left over from a call on other data
// and sizes, at every SIMD level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxbi_gauss.h"
#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

// A 128-aligned byte block of at least n bytes.
struct Block {
    std::vector<uint64_t> mem;
    uint8_t* p = nullptr;
    explicit Block(uint64_t n) : mem(static_cast<size_t>(n / 8 + 32)) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(mem.data());
        p = reinterpret_cast<uint8_t*>((a + 127) & ~uintptr_t{127});
    }
};

// A region inside a larger image: two columns and one row of margin on every
// side, the step four elements past the width.
template <typename T>
struct Roi {
    int32_t w, h, step;
    std::vector<T> px;
    Roi(int32_t width, int32_t height) : w(width), h(height), step(width + 4), px(size_t(height + 2) * (width + 4)) {}
    T* origin() { return px.data() + step + 2; }
    const T* origin() const { return px.data() + step + 2; }
    QXBI_SIZE size() const { return {w, h}; }
    std::vector<T> region() const {
        std::vector<T> out;
        for (int32_t y = 0; y < h; ++y)
            out.insert(out.end(), origin() + size_t(y) * step, origin() + size_t(y) * step + w);
        return out;
    }
};

template <typename T>
void fillRandom(std::vector<T>& v, std::mt19937& rng) {
    if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<double> d(-50.0, 200.0);
        for (T& x : v) x = static_cast<T>(d(rng));
    } else {
        std::uniform_int_distribution<int64_t> d(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        for (T& x : v) x = static_cast<T>(d(rng));
    }
}

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Runs `run` (which fills its destination, calls the kernel with the given
// scratch and returns the destination's bytes) on scratch of `bytes` bytes
// prefilled in several ways, and after `stale` used the same scratch; every
// result must equal the first.
void expectScratchFree(const std::string& what, uint64_t bytes,
                       const std::function<std::vector<uint8_t>(uint8_t* scratch, uint8_t dstFill)>& run,
                       const std::function<void(uint8_t* scratch)>& stale) {
    Block block(bytes + 64);
    uint8_t* s = block.p;
    std::memset(s, 0, bytes);
    const std::vector<uint8_t> ref = run(s, 0);
    std::mt19937 rng(7);
    const char* names[] = {"0xFF", "0x7F7F7F7F", "random", "stale", "dst 0xFF"};
    for (int mode = 0; mode < 5; ++mode) {
        uint8_t dstFill = 0;
        if (mode == 0) std::memset(s, 0xFF, bytes);
        if (mode == 1) std::memset(s, 0x7F, bytes);
        if (mode == 2)
            for (uint64_t i = 0; i < bytes; ++i) s[i] = static_cast<uint8_t>(rng());
        if (mode == 3) {
            for (uint64_t i = 0; i < bytes; ++i) s[i] = static_cast<uint8_t>(rng());
            stale(s);
        }
        if (mode == 4) {
            std::memset(s, 0x00, bytes);
            dstFill = 0xFF;
        }
        const std::vector<uint8_t> got = run(s, dstFill);
        ASSERT_EQ(got.size(), ref.size()) << what;
        size_t diff = 0, first = got.size();
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != ref[i]) {
                ++diff;
                if (first == got.size()) first = i;
            }
        EXPECT_EQ(diff, 0u) << what << ", scratch " << names[mode] << ": " << diff << " bytes differ, first at byte "
                            << first;
    }
}

struct Shape {
    int32_t w, h, mw, mh;
};

const Shape kShapes[] = {{17, 13, 3, 3},  {33, 5, 5, 7},    {1, 9, 3, 5},     {15, 1, 4, 2},
                         {65, 3, 7, 7},   {31, 17, 31, 17}, {3, 3, 9, 11},    {63, 9, 2, 6},
                         {1030, 7, 5, 3}, {2100, 3, 9, 2},  {777, 20, 31, 5}, {5, 300, 3, 40}};

// One filter with a destination region and caller scratch: src -> dst.
template <typename T>
void checkFilter(const std::string& what, const std::function<uint64_t(QXBI_SIZE roi, QXBI_SIZE mask)>& size,
                 const std::function<void(const T* src, int32_t ss, T* dst, int32_t ds, QXBI_SIZE roi, QXBI_SIZE mask,
                                          uint8_t* scratch)>& call) {
    for (const Shape& sh : kShapes) {
        const QXBI_SIZE roi{sh.w, sh.h}, mask{sh.mw, sh.mh};
        const QXBI_SIZE other{sh.w + 6, sh.h + 4}, otherMask{sh.mh + 2, sh.mw + 1};
        const uint64_t bytes = std::max(size(roi, mask), size(other, otherMask));
        std::mt19937 rng(static_cast<uint32_t>(sh.w * 131 + sh.h));
        Roi<T> src(sh.w, sh.h);
        fillRandom(src.px, rng);
        Roi<T> stSrc(other.width, other.height);
        fillRandom(stSrc.px, rng);
        const std::string tag = what + " " + std::to_string(sh.w) + "x" + std::to_string(sh.h) + " mask " +
                                std::to_string(sh.mw) + "x" + std::to_string(sh.mh);
        expectScratchFree(
            tag, bytes,
            [&](uint8_t* s, uint8_t dstFill) {
                Roi<T> dst(sh.w, sh.h);
                std::memset(dst.px.data(), dstFill, dst.px.size() * sizeof(T));
                call(src.origin(), src.step, dst.origin(), dst.step, roi, mask, s);
                return bytesOf(dst.region());
            },
            [&](uint8_t* s) {
                Roi<T> dst(other.width, other.height);
                call(stSrc.origin(), stSrc.step, dst.origin(), dst.step, other, otherMask, s);
            });
    }
}

template <typename Fn>
uint64_t sizeOf(Fn fn, QXBI_SIZE roi, QXBI_SIZE mask) {
    uint64_t b = 0;
    fn(roi, mask, &b);
    return b;
}

TEST(FilterScratchContent, MaxMinMeanMedianErodeThreshold) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
#define QX_MAXMIN(T, NAME, SIZE, FN)                                                         \
    checkFilter<T>(                                                                          \
        lv + " " NAME, [](QXBI_SIZE r, QXBI_SIZE m) { return sizeOf(SIZE, r, m); },          \
        [](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) { \
            FN(s, ss, d, ds, r, m, b);                                                       \
        })
        QX_MAXMIN(uint8_t, "max 8u", _QXBI_FilterMaxBufferSize_8u, _QXBI_FilterMax_8u_C1R);
        QX_MAXMIN(uint16_t, "max 16u", _QXBI_FilterMaxBufferSize_16u, _QXBI_FilterMax_16u_C1R);
        QX_MAXMIN(int16_t, "max 16s", _QXBI_FilterMaxBufferSize_16s, _QXBI_FilterMax_16s_C1R);
        QX_MAXMIN(float, "max 32f", _QXBI_FilterMaxBufferSize_32f, _QXBI_FilterMax_32f_C1R);
        QX_MAXMIN(double, "max 64f", _QXBI_FilterMaxBufferSize_64f, _QXBI_FilterMax_64f_C1R);
        QX_MAXMIN(uint8_t, "min 8u", _QXBI_FilterMinBufferSize_8u, _QXBI_FilterMin_8u_C1R);
        QX_MAXMIN(uint16_t, "min 16u", _QXBI_FilterMinBufferSize_16u, _QXBI_FilterMin_16u_C1R);
        QX_MAXMIN(int16_t, "min 16s", _QXBI_FilterMinBufferSize_16s, _QXBI_FilterMin_16s_C1R);
        QX_MAXMIN(float, "min 32f", _QXBI_FilterMinBufferSize_32f, _QXBI_FilterMin_32f_C1R);
        QX_MAXMIN(double, "min 64f", _QXBI_FilterMinBufferSize_64f, _QXBI_FilterMin_64f_C1R);
#undef QX_MAXMIN
#define QX_MEAN(T, NAME, SIZE, FN)                                                           \
    checkFilter<T>(                                                                          \
        lv + " " NAME,                                                                       \
        [](QXBI_SIZE r, QXBI_SIZE) {                                                         \
            uint64_t b = 0;                                                                  \
            SIZE(r, &b);                                                                     \
            return b;                                                                        \
        },                                                                                   \
        [](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) { \
            FN(s, ss, d, ds, r, m, b);                                                       \
        })
        QX_MEAN(uint8_t, "mean 8u", _QXBI_FilterMeanBufferSize_8u, _QXBI_FilterMean_8u_C1R);
        QX_MEAN(uint16_t, "mean 16u", _QXBI_FilterMeanBufferSize_16u, _QXBI_FilterMean_16u_C1R);
        QX_MEAN(int16_t, "mean 16s", _QXBI_FilterMeanBufferSize_16s, _QXBI_FilterMean_16s_C1R);
        QX_MEAN(float, "mean 32f", _QXBI_FilterMeanBufferSize_32f, _QXBI_FilterMean_32f_C1R);
        QX_MEAN(double, "mean 64f", _QXBI_FilterMeanBufferSize_64f, _QXBI_FilterMean_64f_C1R);
        QX_MEAN(uint8_t, "median SSE 8u", _QXBI_FilterMedianBufferSize_8u_SSE, _QXBI_FilterMedian_8u_C1R_SSE);
        QX_MEAN(uint8_t, "median large 8u", _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE,
                [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) {
                    _QXBI_FilterMedianLargeSize_8u_C1R_SSE(s, ss, d, ds, r, m, reinterpret_cast<uint16_t*>(b));
                });
        QX_MEAN(uint8_t, "median small 8u", _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE,
                _QXBI_FilterMedianSmallSize_8u_C1R_SSE);
        QX_MEAN(uint8_t, "threshold mean 8u", _QXBI_ThresholdDynMeanBufferSize_8u,
                [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) {
                    _QXBI_ThresholdDynMean_8u_C1R(s, ss, d, ds, r, m, -3, 0, b);
                });
#undef QX_MEAN
        checkFilter<uint8_t>(
            lv + " threshold mean 32f8u",
            [](QXBI_SIZE r, QXBI_SIZE) {
                uint64_t b = 0;
                _QXBI_ThresholdDynMeanBufferSize_32f(r, &b);
                // the destination is 8u, the source 32f: the wrapper below
                // converts, so the scratch is the 32f companion's.
                return b;
            },
            [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) {
                std::vector<float> f(size_t(r.height) * r.width);
                for (int32_t y = 0; y < r.height; ++y)
                    for (int32_t x = 0; x < r.width; ++x) f[size_t(y) * r.width + x] = s[size_t(y) * ss + x] * 0.75f;
                _QXBI_ThresholdDynMean_32f8u_C1R(f.data(), r.width, d, ds, r, m, 1.5f, 1, b);
            });
#define QX_MEDIAN(T, NAME, FN)                                                                          \
    checkFilter<T>(                                                                                     \
        lv + " " NAME, [](QXBI_SIZE, QXBI_SIZE m) { return uint64_t(m.width) * m.height * sizeof(T); }, \
        [](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) {            \
            FN(s, ss, d, ds, r, m, reinterpret_cast<T*>(b));                                            \
        })
        QX_MEDIAN(uint16_t, "median 16u", _QXBI_FilterMedian_16u_C1R);
        QX_MEDIAN(int16_t, "median 16s", _QXBI_FilterMedian_16s_C1R);
        QX_MEDIAN(float, "median 32f", _QXBI_FilterMedian_32f_C1R);
        QX_MEDIAN(double, "median 64f", _QXBI_FilterMedian_64f_C1R);
#undef QX_MEDIAN
        for (int32_t n : {1, 2, 3}) {
            checkFilter<uint8_t>(
                lv + " erode n=" + std::to_string(n),
                [](QXBI_SIZE r, QXBI_SIZE) {
                    uint64_t b = 0;
                    _QXBI_Erode3x3BufferSize_8u(r, &b);
                    return b;
                },
                [n](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE, uint8_t* b) {
                    std::vector<uint8_t> bin(size_t(r.height) * r.width);
                    for (int32_t y = 0; y < r.height; ++y)
                        for (int32_t x = 0; x < r.width; ++x)
                            bin[size_t(y) * r.width + x] = s[size_t(y) * ss + x] > 60 ? 255 : 0;
                    _QXBI_Erode3x3_8u_C1R(bin.data(), r.width, d, ds, r, n, b);
                });
        }
    });
}

TEST(FilterScratchContent, FastGauss) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        for (int32_t k : {2, 3, 5, 9, 21, 40}) {
            checkFilter<uint8_t>(
                lv + " gauss k=" + std::to_string(k),
                [k](QXBI_SIZE r, QXBI_SIZE) {
                    uint64_t b = 0;
                    _QXBI_FastGaussBufferSize_8u(r, k, &b);
                    return b;
                },
                [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE, uint8_t* b) {
                    _QXBI_FastGauss_8u_C1R(s, ss, d, ds, r, k, b);
                });
            checkFilter<uint8_t>(
                lv + " gauss SSE k=" + std::to_string(k),
                [k](QXBI_SIZE r, QXBI_SIZE) {
                    uint64_t b = 0;
                    _QXBI_FastGaussBufferSize_8u_SSE(r, k, &b);
                    return b;
                },
                [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE, uint8_t* b) {
                    _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, r, k, b);
                });
        }
    });
}

// Region medians with a buffer of width x height elements.
TEST(FilterScratchContent, RegionMedian) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
#define QX_RMED(T, NAME, FN)                                                                            \
    checkFilter<T>(                                                                                     \
        lv + " " NAME, [](QXBI_SIZE r, QXBI_SIZE) { return uint64_t(r.width) * r.height * sizeof(T); }, \
        [](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE, uint8_t* b) {              \
            T m;                                                                                        \
            FN(s, ss, r, &m, reinterpret_cast<T*>(b));                                                  \
            for (int32_t y = 0; y < r.height; ++y)                                                      \
                for (int32_t x = 0; x < r.width; ++x) d[size_t(y) * ds + x] = m;                        \
        })
        QX_RMED(uint16_t, "region median 16u", _QXBI_Median_16u_C1R);
        QX_RMED(int16_t, "region median 16s", _QXBI_Median_16s_C1R);
        QX_RMED(uint32_t, "region median 32u", _QXBI_Median_32u_C1R);
        QX_RMED(int32_t, "region median 32s", _QXBI_Median_32s_C1R);
        QX_RMED(float, "region median 32f", _QXBI_Median_32f_C1R);
        QX_RMED(double, "region median 64f", _QXBI_Median_64f_C1R);
#undef QX_RMED
    });
}

// Van Herk lines, strided, with scratch sized for a longer line and kernel.
template <typename T>
void checkLine(const std::string& what, void (*size)(int32_t, int32_t, uint64_t*),
               void (*fn)(const T*, int32_t, T*, int32_t, int32_t, int32_t, int32_t, void*),
               void (*inPlace)(T*, int32_t, int32_t, int32_t, int32_t, void*)) {
    for (int32_t len : {1, 2, 7, 16, 33, 64}) {
        for (int32_t k : {1, 2, 3, 8, 31, 70}) {
            for (int32_t anchor : {0, (k - 1) / 2, k - 1}) {
                uint64_t bytes = 0;
                size(len + 40, k + 9, &bytes);
                std::mt19937 rng(static_cast<uint32_t>(len * 97 + k));
                std::vector<T> src(size_t(len) * 3);
                fillRandom(src, rng);
                std::vector<T> other(size_t(len + 40) * 2);
                fillRandom(other, rng);
                const std::string tag = what + " len " + std::to_string(len) + " k " + std::to_string(k) + " anchor " +
                                        std::to_string(anchor);
                auto stale = [&](uint8_t* s) {
                    std::vector<T> d(other.size());
                    fn(other.data(), 2, d.data(), 2, len + 40, k + 9, (k + 9) / 3, s);
                };
                expectScratchFree(
                    tag, bytes,
                    [&](uint8_t* s, uint8_t dstFill) {
                        std::vector<T> d(size_t(len) * 2);
                        std::memset(d.data(), dstFill, d.size() * sizeof(T));
                        fn(src.data(), 3, d.data(), 2, len, k, anchor, s);
                        std::vector<T> line(static_cast<size_t>(len));
                        for (int32_t i = 0; i < len; ++i) line[size_t(i)] = d[size_t(i) * 2];
                        return bytesOf(line);
                    },
                    stale);
                expectScratchFree(
                    tag + " in place", bytes,
                    [&](uint8_t* s, uint8_t) {
                        std::vector<T> line = src;
                        inPlace(line.data(), 3, len, k, anchor, s);
                        return bytesOf(line);
                    },
                    stale);
            }
        }
    }
}

TEST(FilterScratchContent, VanHerkLines) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        checkLine<uint8_t>(lv + " vh max 8u", QXBI_FLT_VanherkBufferSize_8u, QXBI_FLT_VanherkMax_8u,
                           QXBI_FLT_VanherkMax_8u_I);
        checkLine<uint16_t>(lv + " vh min 16u", QXBI_FLT_VanherkBufferSize_16u, QXBI_FLT_VanherkMin_16u,
                            QXBI_FLT_VanherkMin_16u_I);
        checkLine<int16_t>(lv + " vh max 16s", QXBI_FLT_VanherkBufferSize_16s, QXBI_FLT_VanherkMax_16s,
                           QXBI_FLT_VanherkMax_16s_I);
        checkLine<float>(lv + " vh min 32f", QXBI_FLT_VanherkBufferSize_32f, QXBI_FLT_VanherkMin_32f,
                         QXBI_FLT_VanherkMin_32f_I);
        checkLine<double>(lv + " vh max 64f", QXBI_FLT_VanherkBufferSize_64f, QXBI_FLT_VanherkMax_64f,
                          QXBI_FLT_VanherkMax_64f_I);
    });
}

// Resize of every element type and code, shrinking and enlarging, with the
// stale call on other sizes.
template <typename T>
void checkResize(const std::string& what,
                 void (*fn)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, QXBI_INTERP_TYPE, uint8_t*)) {
    const bool is64 = sizeof(T) == 8 && std::is_floating_point_v<T>;
    struct R {
        int32_t sw, sh, dw, dh;
    };
    const R cases[] = {{17, 13, 5, 29},   {33, 5, 64, 3},    {1, 9, 7, 1},     {65, 3, 1, 1},
                       {31, 17, 31, 9},   {3, 3, 40, 35},    {100, 7, 3, 7},   {9, 40, 17, 3},
                       {1030, 5, 517, 9}, {300, 4, 1201, 3}, {2, 700, 5, 351}, {999, 2, 1, 2}};
    for (const R& c : cases) {
        for (QXBI_INTERP_TYPE type : {1u, 2u, 4u, 8u, 16u}) {
            const QXBI_SIZE ss{c.sw, c.sh}, ds{c.dw, c.dh};
            const QXBI_SIZE os{c.sh + 11, c.sw + 3}, od{c.dh + 2, c.dw + 5};
            uint64_t b1 = 0, b2 = 0;
            if (is64) {
                _QXBI_ResizeBufferSize_64f(ss, ds, &b1);
                _QXBI_ResizeBufferSize_64f(os, od, &b2);
            } else {
                _QXBI_ResizeBufferSize_32f(ss, ds, &b1);
                _QXBI_ResizeBufferSize_32f(os, od, &b2);
            }
            std::mt19937 rng(static_cast<uint32_t>(c.sw * 7 + c.dh + type));
            Roi<T> src(c.sw, c.sh);
            fillRandom(src.px, rng);
            Roi<T> osrc(os.width, os.height);
            fillRandom(osrc.px, rng);
            const std::string tag = what + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                                    std::to_string(c.dw) + "x" + std::to_string(c.dh) + " code " + std::to_string(type);
            expectScratchFree(
                tag, std::max(b1, b2),
                [&](uint8_t* s, uint8_t dstFill) {
                    Roi<T> dst(c.dw, c.dh);
                    std::memset(dst.px.data(), dstFill, dst.px.size() * sizeof(T));
                    fn(src.origin(), src.step, ss, dst.origin(), dst.step, ds, type, s);
                    return bytesOf(dst.region());
                },
                [&](uint8_t* s) {
                    Roi<T> dst(od.width, od.height);
                    fn(osrc.origin(), osrc.step, os, dst.origin(), dst.step, od, 16u / type + 1u, s);
                });
        }
    }
}

TEST(FilterScratchContent, Resize) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        checkResize<uint8_t>(lv + " resize 8u", _QXBI_Resize_8u_C1R);
        checkResize<uint16_t>(lv + " resize 16u", _QXBI_Resize_16u_C1R);
        checkResize<int16_t>(lv + " resize 16s", _QXBI_Resize_16s_C1R);
        checkResize<uint32_t>(lv + " resize 32u", _QXBI_Resize_32u_C1R);
        checkResize<int32_t>(lv + " resize 32s", _QXBI_Resize_32s_C1R);
        checkResize<float>(lv + " resize 32f", _QXBI_Resize_32f_C1R);
        checkResize<double>(lv + " resize 64f", _QXBI_Resize_64f_C1R);
    });
}

}  // namespace
