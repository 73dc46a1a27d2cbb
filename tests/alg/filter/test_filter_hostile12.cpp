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
#include "qx_test_scratch.h"
#include "qx_test_simd.h"
#include "qxbi_gauss.h"
#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"
#include "resize_reference.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

// A 128-aligned byte block of at least n bytes.
struct Block {
    // Backing storage in 8-byte words; the aligned pointer p points into it, so a Block must stay
    // alive while p is used.
    std::vector<uint64_t> mem;
    uint8_t* p = nullptr;
    // n / 8 + 32 words give at least n + 249 bytes, and rounding the start up to 128 skips at most
    // 127 of them, so at least n bytes remain past p; for n = 100 that is 44 words (352 bytes), at
    // least 225 of them past p.
    explicit Block(uint64_t n) : mem(static_cast<size_t>(n / 8 + 32)) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(mem.data());
        // Rounds the address up to the next multiple of 128; an address already on a multiple of
        // 128 stays where it is.
        p = reinterpret_cast<uint8_t*>((a + 127) & ~uintptr_t{127});
    }
};

// A region inside a larger image: two columns and one row of margin on every
// side, the step four elements past the width.
template <typename T>
struct Roi {
    // step is counted in elements of T, not bytes, since origin() adds it to a T pointer and the
    // kernels receive it unchanged.
    int32_t w, h, step;
    std::vector<T> px;
    // Storage holds h + 2 rows of width + 4 elements: one margin row above and below, two margin
    // columns on each side.
    Roi(int32_t width, int32_t height) : w(width), h(height), step(width + 4), px(size_t(height + 2) * (width + 4)) {}
    // Skips the top margin row and the two left columns; the last region row then ends two
    // elements before the bottom margin row starts.
    T* origin() { return px.data() + step + 2; }
    const T* origin() const { return px.data() + step + 2; }
    QXBI_SIZE size() const { return {w, h}; }
    // Copies the region row by row into a dense w x h vector, leaving out margins and row padding,
    // so comparisons see only the elements a filter is meant to produce.
    std::vector<T> region() const {
        std::vector<T> out;
        for (int32_t y = 0; y < h; ++y)
            out.insert(out.end(), origin() + size_t(y) * step, origin() + size_t(y) * step + w);
        return out;
    }
};

// Fills a whole buffer, margins included, with values from the caller's generator, so the same
// seed gives the same data.
template <typename T>
void fillRandom(std::vector<T>& v, std::mt19937& rng) {
    // Floating types get values in [-50, 200), negative ones included.
    if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<double> d(-50.0, 200.0);
        for (T& x : v) x = static_cast<T>(d(rng));
    } else {
        // Drawing in int64_t lets one distribution cover the full range of every 8, 16 and 32-bit
        // type used here, signed or not; uniform_int_distribution does not accept 8-bit parameter
        // types.
        std::uniform_int_distribution<int64_t> d(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        for (T& x : v) x = static_cast<T>(d(rng));
    }
}

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& v) {
    // The bytes of the elements in memory order, so results can be compared bit for bit, NaN
    // patterns and -0 included.
    std::vector<uint8_t> b(v.size() * sizeof(T));
    // The guard keeps memcpy away from an empty vector, whose data() may be null.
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
    // 64 bytes of slack past the requested size, on top of the Block's own rounding.
    Block block(bytes + 64);
    uint8_t* s = block.p;
    // The reference run: zero-filled scratch and a destination filled with 0; every later run must
    // give the same bytes.
    qxtest::fillScratch(s, bytes, qxtest::ScratchFill::kZero);
    const std::vector<uint8_t> ref = run(s, 0);
    // A fixed seed, so the random scratch fills repeat from run to run.
    std::mt19937 rng(7);
    // Indexed by mode, for the failure message.
    const char* names[] = {"0xFF", "0x7F7F7F7F", "random", "stale", "dst 0xFF"};
    for (int mode = 0; mode < 5; ++mode) {
        // Only mode 4 changes the destination fill; the others keep 0, so a difference there is
        // caused by the scratch alone.
        uint8_t dstFill = 0;
        if (mode == 0) qxtest::fillScratch(s, bytes, qxtest::ScratchFill::kOnes);
        if (mode == 1) qxtest::fillScratch(s, bytes, qxtest::ScratchFill::kBytes7F);
        if (mode == 2) qxtest::fillScratch(s, bytes, qxtest::ScratchFill::kRandom, static_cast<uint32_t>(rng()));
        // Random bytes first, then the stale call on other data and sizes, so the scratch holds
        // whatever a real earlier call left behind.
        if (mode == 3) {
            qxtest::fillScratch(s, bytes, qxtest::ScratchFill::kRandom, static_cast<uint32_t>(rng()));
            stale(s);
        }
        // Scratch as in the reference run, destination all 0xFF: catches outputs read back from
        // the destination before being written.
        if (mode == 4) {
            qxtest::fillScratch(s, bytes, qxtest::ScratchFill::kZero);
            dstFill = 0xFF;
        }
        const std::vector<uint8_t> got = run(s, dstFill);
        // ASSERT_EQ returns from this function on a size mismatch, before the loop below could
        // index ref past its end.
        ASSERT_EQ(got.size(), ref.size()) << what;
        // first starts at got.size() as the mark for "no differing byte yet".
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

// The coordinate type of the 2-D samplers of an element type.
template <typename T>
using Work2D = std::conditional_t<std::is_same_v<T, double>, double, float>;

// One test shape: region width and height, then mask width and height.
struct Shape {
    int32_t w, h, mw, mh;
};

// Shapes include one-column and one-row regions, masks larger than the region ({3, 3} with a 9 x
// 11 mask), even mask sides and rows of more than a thousand pixels.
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
        // The stale call's shape: the region grown by 6 x 4 and the mask with its sides swapped
        // and enlarged; for {17, 13, 3, 3} that is a 23 x 17 region with a 5 x 4 mask.
        const QXBI_SIZE other{sh.w + 6, sh.h + 4}, otherMask{sh.mh + 2, sh.mw + 1};
        // Scratch sized for the larger of the two requests, so one block serves both the checked
        // calls and the stale one.
        const uint64_t bytes = std::max(size(roi, mask), size(other, otherMask));
        // Seed from the shape, e.g. 17 x 13 gives 17 * 131 + 13 = 2240, so each shape has its own
        // reproducible data.
        std::mt19937 rng(static_cast<uint32_t>(sh.w * 131 + sh.h));
        Roi<T> src(sh.w, sh.h);
        fillRandom(src.px, rng);
        // A second source, of the stale shape and with other values, for the stale call only.
        Roi<T> stSrc(other.width, other.height);
        fillRandom(stSrc.px, rng);
        const std::string tag = what + " " + std::to_string(sh.w) + "x" + std::to_string(sh.h) + " mask " +
                                std::to_string(sh.mw) + "x" + std::to_string(sh.mh);
        expectScratchFree(
            tag, bytes,
            [&](uint8_t* s, uint8_t dstFill) {
                Roi<T> dst(sh.w, sh.h);
                std::memset(dst.px.data(), dstFill, dst.px.size() * sizeof(T));
                // Source and destination are passed at their region origins with their padded
                // steps, so the kernels work inside larger images.
                call(src.origin(), src.step, dst.origin(), dst.step, roi, mask, s);
                return bytesOf(dst.region());
            },
            [&](uint8_t* s) {
                // The stale call's output is thrown away; only what it leaves in the scratch
                // matters.
                Roi<T> dst(other.width, other.height);
                call(stSrc.origin(), stSrc.step, dst.origin(), dst.step, other, otherMask, s);
            });
    }
}

// Adapts a buffer-size function that takes the region and the mask and reports through a pointer
// into one that returns the size.
template <typename Fn>
uint64_t sizeOf(Fn fn, QXBI_SIZE roi, QXBI_SIZE mask) {
    // Starts at 0, so a size function that writes nothing asks for an empty scratch.
    uint64_t b = 0;
    fn(roi, mask, &b);
    return b;
}

// Max, min, mean, the three 8u medians, the dynamic thresholds, the wider-type medians and
// erosion, each over every shape and every scratch fill.
TEST(FilterScratchContent, MaxMinMeanMedianErodeThreshold) {
    // Every check below is repeated at each SIMD level; lv puts the level's name into each
    // message.
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
// Builds both lambdas from a size function and a filter that take the region and the mask, passing
// the scratch through as bytes.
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
// Same as above for size functions that take only the region: the mask does not enter the scratch
// size.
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
        // The SSE median's scratch is sized from the region alone, like the means.
        QX_MEAN(uint8_t, "median SSE 8u", _QXBI_FilterMedianBufferSize_8u_SSE, _QXBI_FilterMedian_8u_C1R_SSE);
        // This form takes its scratch as uint16_t, so the byte block is reinterpreted.
        QX_MEAN(uint8_t, "median large 8u", _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE,
                [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) {
                    _QXBI_FilterMedianLargeSize_8u_C1R_SSE(s, ss, d, ds, r, m, reinterpret_cast<uint16_t*>(b));
                });
        QX_MEAN(uint8_t, "median small 8u", _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE,
                _QXBI_FilterMedianSmallSize_8u_C1R_SSE);
        // Fixed constants -3 and 0 for every shape; only scratch and destination contents vary
        // between runs.
        QX_MEAN(uint8_t, "threshold mean 8u", _QXBI_ThresholdDynMeanBufferSize_8u,
                [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) {
                    _QXBI_ThresholdDynMean_8u_C1R(s, ss, d, ds, r, m, -3, 0, b);
                });
#undef QX_MEAN
        // Checked with an 8u destination and a float source built inside the call.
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
                // A dense float copy of the 8u region scaled by 0.75, with row step equal to the
                // region width; it is rebuilt for every call, so only scratch and destination
                // contents can make runs differ.
                std::vector<float> f(size_t(r.height) * r.width);
                for (int32_t y = 0; y < r.height; ++y)
                    for (int32_t x = 0; x < r.width; ++x) f[size_t(y) * r.width + x] = s[size_t(y) * ss + x] * 0.75f;
                _QXBI_ThresholdDynMean_32f8u_C1R(f.data(), r.width, d, ds, r, m, 1.5f, 1, b);
            });
// These medians take a scratch of mask width x mask height elements of T, sized here directly.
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
        // The iteration count n takes 1, 2 and 3, each as a separate check.
        for (int32_t n : {1, 2, 3}) {
            checkFilter<uint8_t>(
                lv + " erode n=" + std::to_string(n),
                [](QXBI_SIZE r, QXBI_SIZE) {
                    uint64_t b = 0;
                    _QXBI_Erode3x3BufferSize_8u(r, &b);
                    return b;
                },
                [n](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE, uint8_t* b) {
                    // A dense binary copy of the region, 255 above 60 and 0 otherwise, so erosion
                    // sees two levels only.
                    std::vector<uint8_t> bin(size_t(r.height) * r.width);
                    for (int32_t y = 0; y < r.height; ++y)
                        for (int32_t x = 0; x < r.width; ++x)
                            bin[size_t(y) * r.width + x] = s[size_t(y) * ss + x] > 60 ? 255 : 0;
                    _QXBI_Erode3x3_8u_C1R(bin.data(), r.width, d, ds, r, n, b);
                });
        }
    });
}

// Plain and SSE fast Gaussians, each with its own size function, over every shape and scratch
// fill.
TEST(FilterScratchContent, FastGauss) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        // Kernel sizes from 2, below 3, up to 40, larger than many of the regions.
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
    // Whole-region medians for the six element types at each level.
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
// The median comes back as a single value; writing it over the whole destination region lets
// expectScratchFree compare it as image bytes. The scratch holds width x height elements of T.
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
    // Lines of 1 to 64 elements and kernels of 1 to 70, so kernels longer than the line occur (70
    // with 64, 31 with 7).
    for (int32_t len : {1, 2, 7, 16, 33, 64}) {
        for (int32_t k : {1, 2, 3, 8, 31, 70}) {
            // Anchor at the first, middle and last kernel position, e.g. k = 8 gives 0, 3 and 7.
            for (int32_t anchor : {0, (k - 1) / 2, k - 1}) {
                uint64_t bytes = 0;
                // Sized for the stale call's longer line and kernel, so the same block serves both
                // calls.
                size(len + 40, k + 9, &bytes);
                std::mt19937 rng(static_cast<uint32_t>(len * 97 + k));
                // The source line takes every third element; the elements between are random too.
                std::vector<T> src(size_t(len) * 3);
                fillRandom(src, rng);
                std::vector<T> other(size_t(len + 40) * 2);
                fillRandom(other, rng);
                const std::string tag = what + " len " + std::to_string(len) + " k " + std::to_string(k) + " anchor " +
                                        std::to_string(anchor);
                // The stale call runs with step 2, line len + 40, kernel k + 9 and anchor (k + 9)
                // / 3, e.g. for k = 8 a kernel of 17 with anchor 5.
                auto stale = [&](uint8_t* s) {
                    std::vector<T> d(other.size());
                    fn(other.data(), 2, d.data(), 2, len + 40, k + 9, (k + 9) / 3, s);
                };
                expectScratchFree(
                    tag, bytes,
                    [&](uint8_t* s, uint8_t dstFill) {
                        // Destination step 2; only every second element is returned, so whatever
                        // the kernel leaves between positions is not compared.
                        std::vector<T> d(size_t(len) * 2);
                        std::memset(d.data(), dstFill, d.size() * sizeof(T));
                        // Source step 3 and destination step 2, so the two steps differ from each
                        // other.
                        fn(src.data(), 3, d.data(), 2, len, k, anchor, s);
                        std::vector<T> line(static_cast<size_t>(len));
                        for (int32_t i = 0; i < len; ++i) line[size_t(i)] = d[size_t(i) * 2];
                        return bytesOf(line);
                    },
                    stale);
                // The in-place form on a fresh copy of the source at step 3; the whole vector is
                // returned, elements between line positions included.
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
    // Only double uses the 64f size function; every other element type is sized with the 32f one.
    const bool is64 = sizeof(T) == 8 && std::is_floating_point_v<T>;
    struct R {
        int32_t sw, sh, dw, dh;
    };
    // Shrinks and enlargements, mixed per axis, one-pixel sides and rows over a thousand wide.
    const R cases[] = {{17, 13, 5, 29},   {33, 5, 64, 3},    {1, 9, 7, 1},     {65, 3, 1, 1},
                       {31, 17, 31, 9},   {3, 3, 40, 35},    {100, 7, 3, 7},   {9, 40, 17, 3},
                       {1030, 5, 517, 9}, {300, 4, 1201, 3}, {2, 700, 5, 351}, {999, 2, 1, 2}};
    for (const R& c : cases) {
        for (QXBI_INTERP_TYPE type : {1u, 2u, 4u, 8u, 16u}) {
            const QXBI_SIZE ss{c.sw, c.sh}, ds{c.dw, c.dh};
            // The stale shapes swap the axes and grow them: 17 x 13 to 5 x 29 becomes a 24 x 20
            // source and a 31 x 10 destination.
            const QXBI_SIZE os{c.sh + 11, c.sw + 3}, od{c.dh + 2, c.dw + 5};
            uint64_t b1 = 0, b2 = 0;
            if (is64) {
                _QXBI_ResizeBufferSize_64f(ss, ds, &b1);
                _QXBI_ResizeBufferSize_64f(os, od, &b2);
            } else {
                _QXBI_ResizeBufferSize_32f(ss, ds, &b1);
                _QXBI_ResizeBufferSize_32f(os, od, &b2);
            }
            // Seed from the case and the code, so each combination has its own reproducible data.
            std::mt19937 rng(static_cast<uint32_t>(c.sw * 7 + c.dh + type));
            Roi<T> src(c.sw, c.sh);
            fillRandom(src.px, rng);
            Roi<T> osrc(os.width, os.height);
            fillRandom(osrc.px, rng);
            const std::string tag = what + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                                    std::to_string(c.dw) + "x" + std::to_string(c.dh) + " code " + std::to_string(type);
            // Scratch sized for the larger of the checked and the stale resize.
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
                    // The stale call uses code 16 / type + 1, giving 17, 9, 5, 3 and 2 for codes
                    // 1, 2, 4, 8 and 16, never the checked run's code.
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

// Resizes at the strongest enlargements and shrinks a few thousand pixels
// allow (one pixel to thousands, thousands to one), regions inside larger
// images, every type, code and SIMD level: the two passes replayed over the
// library's own tables, and nothing outside the destination region written.
template <typename T>
void checkExtremeResize(const std::string& what,
                        void (*fn)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, QXBI_INTERP_TYPE, uint8_t*)) {
    // Only double uses the 64f size function.
    constexpr bool kIs64 = std::is_same_v<T, double>;
    struct R {
        int32_t sw, sh, dw, dh;
    };
    // One pixel stretched to thousands, thousands shrunk to one or two, and 4099 to 4097 on one
    // axis.
    const R cases[] = {{1, 1, 3001, 2}, {1, 2, 1, 4093}, {4001, 3, 1, 2}, {2, 5000, 3, 1}, {5, 5, 1000, 1},
                       {7, 1, 2047, 1}, {2, 1, 4096, 3}, {3000, 1, 2, 1}, {1, 3000, 1, 1}, {4099, 2, 4097, 2}};
    for (const R& c : cases) {
        for (QXBI_INTERP_TYPE type : {1u, 2u, 4u, 8u, 16u}) {
            const QXBI_SIZE ss{c.sw, c.sh}, ds{c.dw, c.dh};
            uint64_t bytes = 0;
            if (kIs64)
                _QXBI_ResizeBufferSize_64f(ss, ds, &bytes);
            else
                _QXBI_ResizeBufferSize_32f(ss, ds, &bytes);
            // No extra slack beyond the Block's own rounding, so the reported size itself has to
            // be enough.
            Block block(bytes);
            std::mt19937 rng(static_cast<uint32_t>(c.sw * 31 + c.dw * 7 + c.dh + type));
            Roi<T> src(c.sw, c.sh);
            fillRandom(src.px, rng);
            Roi<T> dst(c.dw, c.dh);
            // 0x5A in every byte, margins included; before keeps a copy to find writes outside the
            // region.
            std::memset(dst.px.data(), 0x5A, dst.px.size() * sizeof(T));
            const std::vector<T> before = dst.px;
            fn(src.origin(), src.step, ss, dst.origin(), dst.step, ds, type, block.p);
            const std::string tag = what + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                                    std::to_string(c.dw) + "x" + std::to_string(c.dh) + " code " + std::to_string(type);
            // The expected region comes from resizeTwoPasses on the dense source region with the
            // same sizes and code.
            const std::vector<T> ref = qxtest::resizeTwoPasses<T>(src.region(), ss, ds, type);
            const std::vector<T> got = dst.region();
            size_t bad = 0, first = got.size();
            for (size_t i = 0; i < got.size(); ++i)
                if (std::memcmp(&got[i], &ref[i], sizeof(T)) != 0) {
                    if (first == got.size()) first = i;
                    ++bad;
                }
            // Unary plus prints 8-bit values as numbers; when nothing differs the index falls back
            // to 0, keeping the expression in range.
            EXPECT_EQ(bad, 0u) << tag << ": first at " << first << " got " << +got[first < got.size() ? first : 0]
                               << " want " << +ref[first < got.size() ? first : 0];
            size_t outside = 0;
            // Rows -1 to dh and columns -2 to dw + 1 cover the whole buffer: h + 2 rows of step =
            // w + 4 elements.
            for (int32_t y = -1; y <= c.dh; ++y)
                for (int32_t x = -2; x < c.dw + 2; ++x) {
                    if (y >= 0 && y < c.dh && x >= 0 && x < c.dw) continue;
                    // Maps region coordinates back to the buffer index through the one-row,
                    // two-column margin.
                    const size_t i = size_t(y + 1) * dst.step + size_t(x + 2);
                    if (std::memcmp(&dst.px[i], &before[i], sizeof(T)) != 0) ++outside;
                }
            EXPECT_EQ(outside, 0u) << tag << ": elements written outside the region";
        }
    }
}

TEST(FilterExtremeScale, ResizeAtTheStrongestFactors) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        checkExtremeResize<uint8_t>(lv + " resize 8u", _QXBI_Resize_8u_C1R);
        checkExtremeResize<uint16_t>(lv + " resize 16u", _QXBI_Resize_16u_C1R);
        checkExtremeResize<int16_t>(lv + " resize 16s", _QXBI_Resize_16s_C1R);
        checkExtremeResize<uint32_t>(lv + " resize 32u", _QXBI_Resize_32u_C1R);
        checkExtremeResize<int32_t>(lv + " resize 32s", _QXBI_Resize_32s_C1R);
        checkExtremeResize<float>(lv + " resize 32f", _QXBI_Resize_32f_C1R);
        checkExtremeResize<double>(lv + " resize 64f", _QXBI_Resize_64f_C1R);
    });
}

// In-place forms (and src == dst where the form allows it) against the same
// call out of place, on random shapes inside larger images with steps past
// the row, at every SIMD level; the padding between rows keeps its values.
template <typename T>
void checkInPlace(const std::string& what, uint64_t (*size)(QXBI_SIZE, QXBI_SIZE),
                  const std::function<void(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*)>& call,
                  int32_t maxMask) {
    // Seed from the name's length, so names of equal length draw the same shapes and data.
    std::mt19937 rng(static_cast<uint32_t>(what.size() * 977));
    for (int it = 0; it < 120; ++it) {
        // Width 1 to 90 and height 1 to 12; mask sides 1 to maxMask; step from w to w + 5, so
        // padding columns appear in some iterations.
        const int32_t w = 1 + static_cast<int32_t>(rng() % 90), h = 1 + static_cast<int32_t>(rng() % 12);
        const int32_t mw = 1 + static_cast<int32_t>(rng() % maxMask), mh = 1 + static_cast<int32_t>(rng() % maxMask);
        const int32_t step = w + static_cast<int32_t>(rng() % 6);
        std::vector<T> a(size_t(step) * h);
        fillRandom(a, rng);
        // out starts zeroed; in is a copy of a that the in-place call overwrites.
        std::vector<T> out(a.size(), T(0)), in = a;
        const uint64_t bytes = size({w, h}, {mw, mh});
        // Separate scratch blocks for the two calls, so one cannot read what the other left.
        Block b1(bytes), b2(bytes);
        call(a.data(), step, out.data(), step, {w, h}, {mw, mh}, b1.p);
        // Same pointer as source and destination: the in-place case.
        call(in.data(), step, in.data(), step, {w, h}, {mw, mh}, b2.p);
        size_t bad = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < step; ++x) {
                const size_t i = size_t(y) * step + x;
                // Inside the region the in-place result must equal the out-of-place one; in
                // padding columns it must still hold the original values.
                const T want = x < w ? out[i] : a[i];
                if (std::memcmp(&in[i], &want, sizeof(T)) != 0) ++bad;
            }
        EXPECT_EQ(bad, 0u) << what << " " << w << "x" << h << " step " << step << " mask " << mw << "x" << mh;
    }
}

TEST(FilterInPlace, EqualsOutOfPlace) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
// Size lambda for size functions taking region and mask.
#define QX_SZ(FN)                  \
    [](QXBI_SIZE r, QXBI_SIZE m) { \
        uint64_t b = 0;            \
        FN(r, m, &b);              \
        return b;                  \
    }
// Size lambda for size functions taking the region only.
#define QX_SZR(FN)               \
    [](QXBI_SIZE r, QXBI_SIZE) { \
        uint64_t b = 0;          \
        FN(r, &b);               \
        return b;                \
    }
#define QX_CALL(T, FN) \
    [](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, void* b) { FN(s, ss, d, ds, r, m, b); }
// With equal pointers the call goes to the dedicated in-place form; otherwise to the ordinary
// form, as the out-of-place reference does.
#define QX_CALLI(T, FN, FNI)                                                          \
    [](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, void* b) { \
        if (s == d)                                                                   \
            FNI(d, ds, r, m, b);                                                      \
        else                                                                          \
            FN(s, ss, d, ds, r, m, b);                                                \
    }
        // maxMask 6 keeps masks near the region's size; 40 gives masks far taller than any region
        // (h is at most 12).
        for (int32_t maxMask : {6, 40}) {
            checkInPlace<uint8_t>(lv + " max 8u", QX_SZ(_QXBI_FilterMaxBufferSize_8u),
                                  QX_CALL(uint8_t, _QXBI_FilterMax_8u_C1R), maxMask);
            checkInPlace<uint8_t>(lv + " min 8u I", QX_SZ(_QXBI_FilterMinBufferSize_8u),
                                  QX_CALLI(uint8_t, _QXBI_FilterMin_8u_C1R, _QXBI_FilterMin_8u_C1IR), maxMask);
            checkInPlace<uint16_t>(lv + " max 16u", QX_SZ(_QXBI_FilterMaxBufferSize_16u),
                                   QX_CALL(uint16_t, _QXBI_FilterMax_16u_C1R), maxMask);
            checkInPlace<uint16_t>(lv + " min 16u", QX_SZ(_QXBI_FilterMinBufferSize_16u),
                                   QX_CALL(uint16_t, _QXBI_FilterMin_16u_C1R), maxMask);
            checkInPlace<int16_t>(lv + " max 16s", QX_SZ(_QXBI_FilterMaxBufferSize_16s),
                                  QX_CALL(int16_t, _QXBI_FilterMax_16s_C1R), maxMask);
            checkInPlace<int16_t>(lv + " min 16s I", QX_SZ(_QXBI_FilterMinBufferSize_16s),
                                  QX_CALLI(int16_t, _QXBI_FilterMin_16s_C1R, _QXBI_FilterMin_16s_C1IR), maxMask);
            checkInPlace<int16_t>(lv + " max 16s I", QX_SZ(_QXBI_FilterMaxBufferSize_16s),
                                  QX_CALLI(int16_t, _QXBI_FilterMax_16s_C1R, _QXBI_FilterMax_16s_C1IR), maxMask);
            checkInPlace<float>(lv + " max 32f I", QX_SZ(_QXBI_FilterMaxBufferSize_32f),
                                QX_CALLI(float, _QXBI_FilterMax_32f_C1R, _QXBI_FilterMax_32f_C1IR), maxMask);
            checkInPlace<float>(lv + " min 32f", QX_SZ(_QXBI_FilterMinBufferSize_32f),
                                QX_CALL(float, _QXBI_FilterMin_32f_C1R), maxMask);
            checkInPlace<double>(lv + " max 64f", QX_SZ(_QXBI_FilterMaxBufferSize_64f),
                                 QX_CALL(double, _QXBI_FilterMax_64f_C1R), maxMask);
            checkInPlace<double>(lv + " min 64f", QX_SZ(_QXBI_FilterMinBufferSize_64f),
                                 QX_CALL(double, _QXBI_FilterMin_64f_C1R), maxMask);
            checkInPlace<uint8_t>(lv + " mean 8u", QX_SZR(_QXBI_FilterMeanBufferSize_8u),
                                  QX_CALL(uint8_t, _QXBI_FilterMean_8u_C1R), maxMask);
            checkInPlace<uint16_t>(lv + " mean 16u", QX_SZR(_QXBI_FilterMeanBufferSize_16u),
                                   QX_CALL(uint16_t, _QXBI_FilterMean_16u_C1R), maxMask);
            checkInPlace<int16_t>(lv + " mean 16s", QX_SZR(_QXBI_FilterMeanBufferSize_16s),
                                  QX_CALL(int16_t, _QXBI_FilterMean_16s_C1R), maxMask);
            checkInPlace<float>(lv + " mean 32f", QX_SZR(_QXBI_FilterMeanBufferSize_32f),
                                QX_CALL(float, _QXBI_FilterMean_32f_C1R), maxMask);
            checkInPlace<double>(lv + " mean 64f", QX_SZR(_QXBI_FilterMeanBufferSize_64f),
                                 QX_CALL(double, _QXBI_FilterMean_64f_C1R), maxMask);
            // The Gaussian takes its kernel size from the mask as 3 * width + height, between 4
            // and 4 * maxMask; a 2 x 5 mask gives 11.
            checkInPlace<uint8_t>(
                lv + " gauss",
                [](QXBI_SIZE r, QXBI_SIZE m) {
                    uint64_t b = 0;
                    _QXBI_FastGaussBufferSize_8u(r, m.width * 3 + m.height, &b);
                    return b;
                },
                [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, void* b) {
                    _QXBI_FastGauss_8u_C1R(s, ss, d, ds, r, m.width * 3 + m.height, b);
                },
                maxMask);
            checkInPlace<uint8_t>(
                lv + " gauss SSE",
                [](QXBI_SIZE r, QXBI_SIZE m) {
                    uint64_t b = 0;
                    _QXBI_FastGaussBufferSize_8u_SSE(r, m.width * 3 + m.height, &b);
                    return b;
                },
                [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, void* b) {
                    _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, r, m.width * 3 + m.height, b);
                },
                maxMask);
        }
#undef QX_SZ
#undef QX_SZR
#undef QX_CALL
#undef QX_CALLI
    });
}

// Remap of every type and code at every SIMD level against the point
// sampler of the same code, pixel by pixel, on maps holding hostile positions
// (NaN, infinities, +-1e30, the edges exactly, -0, the smallest subnormal
// below 0, halves): inside positions give the sampler's value, the others
// the fill; nothing outside the destination region is written.
template <typename T, typename Fill>
void checkRemapAgainstSampler(const std::string& what,
                              void (*remap)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE,
                                            const QXBI_REMAP_MAPS*, int32_t, Fill, QXBI_INTERP_TYPE),
                              T (*nn)(const T*, int32_t, QXBI_SIZE, Work2D<T>, Work2D<T>),
                              T (*bl)(const T*, int32_t, QXBI_SIZE, Work2D<T>, Work2D<T>),
                              T (*bc)(const T*, int32_t, QXBI_SIZE, Work2D<T>, Work2D<T>), Fill fill) {
    // These floats are stored in the maps; for double samplers they are widened on the way.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const QXBI_SIZE ss : {QXBI_SIZE{1, 1}, QXBI_SIZE{2, 3}, QXBI_SIZE{5, 1}, QXBI_SIZE{37, 19}, QXBI_SIZE{4, 4}}) {
        // The last valid column and row index as float; a position counts as inside when both
        // coordinates lie in [0, lx] and [0, ly].
        const float lx = static_cast<float>(ss.width - 1), ly = static_cast<float>(ss.height - 1);
        const float special[] = {nan,   inf,       -inf, 1e30f, -1e30f,     0.0f,
                                 -0.0f, -1e-45f,   lx,   ly,    lx + 1e-3f, std::nextafter(lx, 0.0f),
                                 0.5f,  lx - 0.5f, 1.5f, -0.5f, 2e9f,       -2e9f};
        std::mt19937 rng(static_cast<uint32_t>(ss.width * 13 + ss.height));
        Roi<T> src(ss.width, ss.height);
        fillRandom(src.px, rng);
        for (const int32_t dw : {1, 3, 8, 17, 33}) {
            // Map rows hold dw + 3 entries; the remap gets mapStep, so it must skip the three
            // padding entries of each row.
            const int32_t dh = 5, mapStep = dw + 3;
            std::vector<float> mx(size_t(mapStep) * dh), my(mx.size());
            // Ordinary positions reach 1.5 past each edge, so both inside and outside positions
            // near the edges occur.
            std::uniform_real_distribution<float> ux(-1.5f, lx + 1.5f), uy(-1.5f, ly + 1.5f);
            for (size_t i = 0; i < mx.size(); ++i) {
                // One position in three takes one of the 18 special values, each axis drawn
                // separately.
                mx[i] = rng() % 3 == 0 ? special[rng() % 18] : ux(rng);
                my[i] = rng() % 3 == 0 ? special[rng() % 18] : uy(rng);
            }
            const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
            // Codes 1, 2, 4 and 8 are checked here, each against its sampler.
            for (QXBI_INTERP_TYPE type : {1u, 2u, 4u, 8u}) {
                Roi<T> dst(dw, dh);
                // 0x3C in every byte, margins included, to find writes outside the region.
                std::memset(dst.px.data(), 0x3C, dst.px.size() * sizeof(T));
                const std::vector<T> before = dst.px;
                remap(src.origin(), src.step, ss, dst.origin(), dst.step, {dw, dh}, &maps, mapStep, fill, type);
                size_t bad = 0;
                std::string firstBad;
                for (int32_t y = 0; y < dh; ++y)
                    for (int32_t x = 0; x < dw; ++x) {
                        const float px = mx[size_t(y) * mapStep + x], py = my[size_t(y) * mapStep + x];
                        // The fill converted to T: e.g. -7 as int16_t stays -7, 77 as uint8_t
                        // stays 77.
                        T want = static_cast<T>(fill);
                        // NaN fails every comparison and gets the fill; -0.0 compares equal to 0
                        // and is inside; -1e-45f and lx + 1e-3f fall outside.
                        if (px >= 0.0f && px <= lx && py >= 0.0f && py <= ly) {
                            // Code 1 checks against nn, code 4 against bc, codes 2 and 8 against
                            // bl.
                            auto f = type == 1 ? nn : (type == 4 ? bc : bl);
                            want = f(src.origin(), src.step, ss, px, py);
                        }
                        const T got = dst.origin()[size_t(y) * dst.step + x];
                        // Bitwise comparison, so a sampler result that is NaN or -0 must be
                        // reproduced exactly.
                        if (std::memcmp(&got, &want, sizeof(T)) != 0) {
                            // Only the first mismatch is described; the total is counted in bad.
                            if (bad++ == 0)
                                firstBad = "at " + std::to_string(x) + "," + std::to_string(y) + " pos " +
                                           std::to_string(px) + "," + std::to_string(py) + " got " +
                                           std::to_string(+got) + " want " + std::to_string(+want);
                        }
                    }
                EXPECT_EQ(bad, 0u) << what << " src " << ss.width << "x" << ss.height << " dst width " << dw << " code "
                                   << type << ": " << firstBad;
                size_t outside = 0;
                for (size_t i = 0; i < dst.px.size(); ++i) {
                    // Turns a buffer index into region coordinates by taking off the one-row,
                    // two-column margin.
                    const int32_t y = int32_t(i / dst.step) - 1, x = int32_t(i % dst.step) - 2;
                    if (y >= 0 && y < dh && x >= 0 && x < dw) continue;
                    if (std::memcmp(&dst.px[i], &before[i], sizeof(T)) != 0) ++outside;
                }
                EXPECT_EQ(outside, 0u) << what << " code " << type << ": written outside the region";
            }
        }
    }
}

TEST(FilterRemapHostileMaps, EqualsTheSamplerOrTheFill) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        checkRemapAgainstSampler<uint8_t, int32_t>(lv + " 8u", _QXBI_Remap_8u_C1R, QXBI_GEO_Interp2D_NN_8u,
                                                   QXBI_GEO_Interp2D_BL_8u, QXBI_GEO_Interp2D_BC_8u, 77);
        checkRemapAgainstSampler<uint16_t, int32_t>(lv + " 16u", _QXBI_Remap_16u_C1R, QXBI_GEO_Interp2D_NN_16u,
                                                    QXBI_GEO_Interp2D_BL_16u, QXBI_GEO_Interp2D_BC_16u, 7);
        checkRemapAgainstSampler<int16_t, int32_t>(lv + " 16s", _QXBI_Remap_16s_C1R, QXBI_GEO_Interp2D_NN_16s,
                                                   QXBI_GEO_Interp2D_BL_16s, QXBI_GEO_Interp2D_BC_16s, -7);
        checkRemapAgainstSampler<uint32_t, int32_t>(lv + " 32u", _QXBI_Remap_32u_C1R, QXBI_GEO_Interp2D_NN_32u,
                                                    QXBI_GEO_Interp2D_BL_32u, QXBI_GEO_Interp2D_BC_32u, 9);
        checkRemapAgainstSampler<int32_t, int32_t>(lv + " 32s", _QXBI_Remap_32s_C1R, QXBI_GEO_Interp2D_NN_32s,
                                                   QXBI_GEO_Interp2D_BL_32s, QXBI_GEO_Interp2D_BC_32s, -9);
        checkRemapAgainstSampler<float, float>(lv + " 32f", _QXBI_Remap_32f_C1R, QXBI_GEO_Interp2D_NN_32f,
                                               QXBI_GEO_Interp2D_BL_32f, QXBI_GEO_Interp2D_BC_32f, 2.5f);
        checkRemapAgainstSampler<double, double>(lv + " 64f", _QXBI_Remap_64f_C1R, QXBI_GEO_Interp2D_NN_64f,
                                                 QXBI_GEO_Interp2D_BL_64f, QXBI_GEO_Interp2D_BC_64f, -2.5);
    });
}

// The plain and the SIMD fast Gaussian give the same bits at every level,
// for kernels narrow and wide (64-bit sums from m = 204 on), on regions
// inside larger images whose sides reach past the support or not.
TEST(FastGaussForms, PlainAndSimdAgreeAtEveryLevel) {
    // One generator for all levels: its sequence continues, so each level sees different kernels
    // and shapes.
    std::mt19937 rng(4242);
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 60; ++it) {
            // The first six iterations draw kernels of 600 to 699, the rest 2 to 121.
            const int32_t k = it < 6 ? 600 + static_cast<int32_t>(rng() % 100) : 2 + static_cast<int32_t>(rng() % 120);
            const int32_t w = 1 + static_cast<int32_t>(rng() % 400), h = 1 + static_cast<int32_t>(rng() % 60);
            Roi<uint8_t> src(w, h);
            fillRandom(src.px, rng);
            // Every third source is made binary, 0 or 255.
            if (it % 3 == 0)
                for (auto& v : src.px) v = static_cast<uint8_t>(v > 128 ? 255 : 0);
            uint64_t b1 = 0, b2 = 0;
            _QXBI_FastGaussBufferSize_8u({w, h}, k, &b1);
            _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &b2);
            // Each form gets its own block, sized by its own function.
            Block s1(b1), s2(b2);
            // Both destinations start zeroed, margins included.
            Roi<uint8_t> d1(w, h), d2(w, h);
            _QXBI_FastGauss_8u_C1R(src.origin(), src.step, d1.origin(), d1.step, {w, h}, k, s1.p);
            _QXBI_FastGauss_8u_C1R_SSE(src.origin(), src.step, d2.origin(), d2.step, {w, h}, k, s2.p);
            size_t bad = 0;
            // Whole buffers are compared, margins included, so a write outside the region by one
            // form and not the other also shows up.
            for (size_t i = 0; i < d1.px.size(); ++i) bad += d1.px[i] != d2.px[i];
            EXPECT_EQ(bad, 0u) << qxtest::simdLevelName(level) << " k " << k << " " << w << "x" << h;
        }
    });
}

// Integer mean filters with masks at the switches of their division rules
// (areas 8192 and 8193, 255 x area at the 32-bit limit) and masks far larger
// than the region, against a brute-force mean over the reflected image.
int32_t reflectIndex(int64_t i, int32_t n) {
    // Folds any index into 0 .. n - 1 with the edge repeated: for n = 3 the period is 6 and -1
    // gives 0, 3 gives 2, 5 gives 0, 6 gives 0.
    const int64_t period = 2 * static_cast<int64_t>(n);
    i %= period;
    if (i < 0) i += period;
    return static_cast<int32_t>(i >= n ? period - 1 - i : i);
}

template <typename T>
void checkMeanAgainstBruteForce(const std::string& what, void (*size)(QXBI_SIZE, uint64_t*),
                                void (*fn)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*), bool flat) {
    // Among them 8192 and 8193 wide, 257 tall, and 16843009 and 16843010 wide: 255 x 16843009 is
    // 4294967295, one below 2^32, and 16843010 passes it.
    const QXBI_SIZE masks[] = {{8192, 1},  {8193, 1},     {1, 257},      {4096, 2}, {2, 4097},
                               {70001, 1}, {16843009, 1}, {16843010, 1}, {9, 7},    {1, 1}};
    std::mt19937 rng(99);
    // Tiny regions, so masks far larger than the region reflect the image many times over.
    for (const QXBI_SIZE roi : {QXBI_SIZE{5, 3}, QXBI_SIZE{1, 2}, QXBI_SIZE{3, 1}}) {
        Roi<T> src(roi.width, roi.height);
        fillRandom(src.px, rng);
        // Flat images are filled after fillRandom, so the generator's sequence stays the same in
        // both modes.
        if (flat)
            for (auto& v : src.px) v = std::numeric_limits<T>::max();
        uint64_t bytes = 0;
        // Scratch sized once per region, since the size functions take no mask.
        size(roi, &bytes);
        Block block(bytes);
        for (const QXBI_SIZE m : masks) {
            // The widest masks (the 8-bit division switch at 255 x area = 2^32)
            // on the 8-bit form and one-row regions only: they are slow.
            if (int64_t{m.width} * m.height > 1000000 && (roi.height > 1 || sizeof(T) != 1)) continue;
            // 8-bit column sums are 16 bits wide: exact up to 257 rows.
            if (sizeof(T) == 1 && m.height > 257) continue;
            Roi<T> dst(roi.width, roi.height);
            fn(src.origin(), src.step, dst.origin(), dst.step, roi, m, block.p);
            // The window of output x starts at x - (mask width >> 1); for a width of 8192 that is
            // 4096 to the left.
            const int32_t bx = m.width >> 1, by = m.height >> 1;
            // How often each column (row) of the region lies in the window of
            // output column x (row y), the image reflected as often as needed.
            std::vector<std::vector<int64_t>> colHits(size_t(roi.width), std::vector<int64_t>(size_t(roi.width)));
            std::vector<std::vector<int64_t>> rowHits(size_t(roi.height), std::vector<int64_t>(size_t(roi.height)));
            // For a 5-wide region and a 9-wide mask, x = 0 covers -4 .. 4, which reflect to 3, 2,
            // 1, 0, 0, 1, 2, 3, 4: hits 2, 2, 2, 2, 1, nine in all.
            for (int32_t x = 0; x < roi.width; ++x)
                for (int64_t c = 0; c < m.width; ++c)
                    ++colHits[size_t(x)][size_t(reflectIndex(int64_t{x} - bx + c, roi.width))];
            for (int32_t y = 0; y < roi.height; ++y)
                for (int64_t r = 0; r < m.height; ++r)
                    ++rowHits[size_t(y)][size_t(reflectIndex(int64_t{y} - by + r, roi.height))];
            // Each window is a product of a row range and a column range, so the sum weighs each
            // region element by its row hits times its column hits.
            for (int32_t y = 0; y < roi.height; ++y)
                for (int32_t x = 0; x < roi.width; ++x) {
                    __int128 sum = 0;
                    for (int32_t r = 0; r < roi.height; ++r)
                        for (int32_t c = 0; c < roi.width; ++c)
                            sum +=
                                static_cast<__int128>(rowHits[size_t(y)][size_t(r)] * colHits[size_t(x)][size_t(c)]) *
                                src.origin()[size_t(r) * src.step + c];
                    const __int128 area = static_cast<__int128>(m.width) * m.height;
                    // C++ division truncates toward zero, so negative 16s sums round up, not down.
                    const T want = static_cast<T>(sum / area);  // truncation toward zero
                    const T got = dst.origin()[size_t(y) * dst.step + x];
                    EXPECT_EQ(+got, +want) << what << " roi " << roi.width << "x" << roi.height << " mask " << m.width
                                           << "x" << m.height << " at " << x << "," << y;
                }
        }
    }
}

TEST(FilterMeanMasks, DivisionRuleSwitchesAndHugeMasks) {
    // Random then flat images, for the three integer types.
    for (bool flat : {false, true}) {
        checkMeanAgainstBruteForce<uint8_t>("mean 8u", _QXBI_FilterMeanBufferSize_8u, _QXBI_FilterMean_8u_C1R, flat);
        checkMeanAgainstBruteForce<uint16_t>("mean 16u", _QXBI_FilterMeanBufferSize_16u, _QXBI_FilterMean_16u_C1R,
                                             flat);
        checkMeanAgainstBruteForce<int16_t>("mean 16s", _QXBI_FilterMeanBufferSize_16s, _QXBI_FilterMean_16s_C1R, flat);
    }
}

// The exported table builders with their caller scratch prefilled (and the
// final tables too, shared with the scratch or not): the same nk, indices
// and weights bit for bit.
TEST(FilterScratchContent, ResizeMapTables) {
    struct L {
        int32_t s, d;
    };
    // Source and destination lengths: equal, shrinking, enlarging, one to one, and 1000 to 999.
    const L lens[] = {{1, 1}, {1, 9}, {7, 3}, {100, 1}, {33, 64}, {640, 17}, {5, 4}, {1000, 999}};
    // Code 3 joins the five codes checked elsewhere.
    for (const L& l : lens)
        for (QXBI_INTERP_TYPE type : {1u, 2u, 4u, 8u, 16u, 3u})
            for (int form = 0; form < 3; ++form) {
                // Entry capacity per output: 6 x max(1, s / d) + 16; for 640 to 17 that is 225 +
                // 16 = 241.
                const size_t n = static_cast<size_t>(6.0 * std::max(1.0, double(l.s) / l.d)) + 16;
                const size_t entries = size_t(l.d + 3) * n;
                // Four arrays of entries 4-byte elements, n more for kept, and 512 bytes more; for
                // 640 to 17 that is 77120 + 964 + 512 = 78596 bytes.
                const size_t bytes = entries * 4 * 4 + n * 4 + 4 * 128;
                auto run = [&](uint8_t* s, uint8_t) {
                    // Layout in the scratch: index, weight, is and ws one after another, each
                    // entries elements long, then kept.
                    int32_t* index = reinterpret_cast<int32_t*>(s);
                    float* weight = reinterpret_cast<float*>(s + entries * 4);
                    int32_t* is = reinterpret_cast<int32_t*>(s + entries * 8);
                    float* ws = reinterpret_cast<float*>(s + entries * 12);
                    int32_t* kept = reinterpret_cast<int32_t*>(s + entries * 16);
                    int32_t nk = 0;
                    // Form 0 writes final tables apart from its scratch, form 1 makes the final
                    // tables the scratch arrays is and ws, form 2 is the SSE horizontal builder.
                    if (form == 0)
                        nk = QXBI_GEO_resize_map_table(l.s, l.d, type, index, weight, is, ws, kept);
                    else if (form == 1)
                        nk = QXBI_GEO_resize_map_table(l.s, l.d, type, is, ws, is, ws, kept);
                    else
                        nk = QXBI_GEO_resize_map_table_sse_horz(l.s, l.d, type, index, weight, is, ws, kept);
                    // Form 1's tables are the scratch arrays themselves.
                    const int32_t* fi = form == 1 ? is : index;
                    const float* fw = form == 1 ? ws : weight;
                    // nk goes first into the output, so a change in the tap count shows up as
                    // well.
                    std::vector<uint8_t> out(sizeof(nk));
                    std::memcpy(out.data(), &nk, sizeof(nk));
                    for (int32_t i = 0; i < l.d; ++i)
                        for (int32_t m = 0; m < nk; ++m) {
                            // Form 2 groups outputs by four, taps outermost inside a group: with
                            // nk = 3, output 5 tap 2 is at 1 x 12 + 8 + 1 = 21.
                            const size_t e =
                                form == 2 ? size_t(i / 4) * 4 * nk + 4 * size_t(m) + i % 4 : size_t(i) * nk + m;
                            const uint8_t* pi = reinterpret_cast<const uint8_t*>(fi + e);
                            const uint8_t* pw = reinterpret_cast<const uint8_t*>(fw + e);
                            out.insert(out.end(), pi, pi + 4);
                            out.insert(out.end(), pw, pw + 4);
                        }
                    return out;
                };
                // The stale call repeats the same build; the destination fill is unused, so mode 4
                // repeats the zero case.
                expectScratchFree("map table " + std::to_string(l.s) + " to " + std::to_string(l.d) + " code " +
                                      std::to_string(type) + " form " + std::to_string(form),
                                  bytes, run, [&](uint8_t* s) { run(s, 0); });
            }
}

// Fast Gaussian kernel sizes at the ends of their range, both forms: every
// size below 3 but 1 acts as 2, every size past 3 x 2^18 as that size.
TEST(FastGaussForms, KernelSizesAtTheEndsOfTheRange) {
    // A small region with random values, shared by every call below.
    const QXBI_SIZE roi{23, 9};
    std::mt19937 rng(5);
    Roi<uint8_t> src(roi.width, roi.height);
    fillRandom(src.px, rng);
    // Each call gets its own block, sized by the size function of the form used.
    auto run = [&](int32_t k, bool simd) {
        uint64_t b = 0;
        if (simd)
            _QXBI_FastGaussBufferSize_8u_SSE(roi, k, &b);
        else
            _QXBI_FastGaussBufferSize_8u(roi, k, &b);
        Block blk(b);
        Roi<uint8_t> d(roi.width, roi.height);
        if (simd)
            _QXBI_FastGauss_8u_C1R_SSE(src.origin(), src.step, d.origin(), d.step, roi, k, blk.p);
        else
            _QXBI_FastGauss_8u_C1R(src.origin(), src.step, d.origin(), d.step, roi, k, blk.p);
        return d.region();
    };
    for (bool simd : {false, true}) {
        const auto two = run(2, simd);
        // Zero, negative and the smallest int32 kernel sizes must all match size 2.
        for (int32_t k : {0, -1, -1000, INT32_MIN}) EXPECT_EQ(run(k, simd), two) << "k " << k << " simd " << simd;
        // 3 << 18 is 786432; the sizes past it and INT32_MAX must match it.
        const auto top = run(3 << 18, simd);
        for (int32_t k : {(3 << 18) + 1, (3 << 18) + 7, INT32_MAX})
            EXPECT_EQ(run(k, simd), top) << "k " << k << " simd " << simd;
    }
}

}  // namespace
