// Filters of every element type against brute force written here, on rows
// that each end at an unreadable page (an overhang of any single row faults
// even where it would stay inside one larger block), with non-finite inputs
// and sizes of one pixel in one direction, at every SIMD level.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "test_median_ref.h"
#include "qx_test_simd.h"
#include "resize_reference.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;
using qxtest::resizeResult;
using qxtest::resizeTable;
using qxtest::resizeTwoPasses;

// h rows of w elements, each row ending at the last byte of its own pages
// with an unreadable page after it; step (in elements) spans the row's pages.
template <typename T>
class EndRows {
public:
    EndRows(int32_t w, int32_t h) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t rowBytes = sizeof(T) * static_cast<size_t>(std::max(w, 1));
        rowPages_ = (rowBytes + page - 1) / page;
        // Whole rows of T must fit the stride between rows.
        const size_t stride = (rowPages_ + 1) * page;
        bytes_ = stride * static_cast<size_t>(std::max(h, 1)) + page;
        void* m = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        for (int32_t r = 0; r < h && base_ != nullptr; ++r)
            mprotect(base_ + stride * r + page, rowPages_ * page, PROT_READ | PROT_WRITE);
        step = static_cast<int32_t>(stride / sizeof(T));
        first_ = reinterpret_cast<T*>(base_ + page + rowPages_ * page - rowBytes);
    }
    ~EndRows() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    EndRows(const EndRows&) = delete;
    EndRows& operator=(const EndRows&) = delete;
    bool ok() const { return base_ != nullptr; }
    T* data() { return first_; }
    T& at(int32_t x, int32_t y) { return first_[static_cast<ptrdiff_t>(y) * step + x]; }
    int32_t step = 0;

private:
    size_t rowPages_ = 0, bytes_ = 0;
    uint8_t* base_ = nullptr;
    T* first_ = nullptr;
};

// ---------------------------------------------------------------------------
// Float means and the dynamic threshold over images holding infinities.

// Index of the line 0 .. n - 1 extended by reflection with the edge element
// repeated (-1 -> 0, n -> n - 1).
int32_t mirror(int32_t i, int32_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
    return i;
}

// Mean of the reflected window (columns x - mw/2 .., rows y - mh/2 ..) in
// long double: NaN when it holds both infinities, the infinity it holds, else
// the exact mean.
template <typename T>
long double refMean(const std::vector<T>& s, int32_t w, int32_t h, int32_t x, int32_t y, QXBI_SIZE m) {
    long double sum = 0;
    bool plus = false, minus = false;
    for (int32_t r = 0; r < m.height; ++r)
        for (int32_t c = 0; c < m.width; ++c) {
            const T v = s[static_cast<size_t>(mirror(y - m.height / 2 + r, h)) * w + mirror(x - m.width / 2 + c, w)];
            if (std::isinf(v))
                (v > 0 ? plus : minus) = true;
            else
                sum += v;
        }
    if (plus && minus) return std::numeric_limits<long double>::quiet_NaN();
    if (plus || minus) return plus ? HUGE_VALL : -HUGE_VALL;
    return sum / (static_cast<long double>(m.width) * m.height);
}

// A few infinities in images of small values: every window without one has
// the finite mean of its values, every window with one that infinity (NaN
// with both signs). Rows at page ends, every level.
template <typename T, typename Fn, typename SizeFn>
void checkMeanWithInfinities(Fn fn, SizeFn sizeFn, const char* name) {
    std::mt19937 rng(7);
    const T inf = std::numeric_limits<T>::infinity();
    for (int it = 0; it < 40; ++it) {
        const int32_t w = 1 + static_cast<int32_t>(rng() % 40), h = 1 + static_cast<int32_t>(rng() % 12);
        // Masks up to twice the region and more: reflected more than once.
        const QXBI_SIZE m{1 + static_cast<int32_t>(rng() % (it % 4 == 0 ? 2 * w + 2 : w)),
                          1 + static_cast<int32_t>(rng() % (it % 4 == 0 ? 2 * h + 2 : h))};
        std::vector<T> src(static_cast<size_t>(w) * h);
        for (auto& v : src) v = static_cast<T>(static_cast<int32_t>(rng() % 41) - 20) * T(0.25);
        const int ninf = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < ninf; ++i) src[rng() % src.size()] = (rng() & 1) ? inf : -inf;
        EndRows<T> gs(w, h), gd(w, h);
        ASSERT_TRUE(gs.ok() && gd.ok());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) gs.at(x, y) = src[static_cast<size_t>(y) * w + x];
        uint64_t sz = 0;
        sizeFn(QXBI_SIZE{w, h}, &sz);
        qxtest::Scratch buf(sz);
        atEveryLevel([&](SimdLevel level) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) gd.at(x, y) = T(7);
            fn(gs.data(), gs.step, gd.data(), gd.step, QXBI_SIZE{w, h}, m, buf.data());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const long double e = refMean(src, w, h, x, y, m);
                    const T got = gd.at(x, y);
                    const auto where = ::testing::Message()
                                       << name << " " << w << "x" << h << " mask " << m.width << "x" << m.height
                                       << " at " << x << "," << y << " level " << qxtest::simdLevelName(level);
                    if (std::isnan(e))
                        ASSERT_TRUE(std::isnan(got)) << where << " got " << got;
                    else if (std::isinf(e))
                        ASSERT_EQ(got, static_cast<T>(e)) << where;
                    else
                        ASSERT_NEAR(static_cast<double>(got), static_cast<double>(e), 1e-4) << where;
                }
            // In place: the same values.
            std::vector<T> io = src;
            fn(io.data(), w, io.data(), w, QXBI_SIZE{w, h}, m, buf.data());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const T a = io[static_cast<size_t>(y) * w + x], b = gd.at(x, y);
                    ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
                        << name << " in place " << w << "x" << h << " at " << x << "," << y;
                }
        });
    }
}

TEST(FilterHostileNonFinite, MeanWindowsWithoutInfinitiesStayFinite) {
    checkMeanWithInfinities<float>(_QXBI_FilterMean_32f_C1R, _QXBI_FilterMeanBufferSize_32f, "32f");
    checkMeanWithInfinities<double>(_QXBI_FilterMean_64f_C1R, _QXBI_FilterMeanBufferSize_64f, "64f");
}

// The dynamic threshold against the local mean: a hot pixel of +infinity in
// an image of ones; every pixel whose window misses it compares 1 with a mean
// of 1 (mode 0, offset -0.5: 255), every pixel whose window holds it compares
// with +infinity (0), and the hot pixel itself too (inf >= inf - 0.5: 255).
TEST(FilterHostileNonFinite, DynamicMeanThresholdBesideAnInfinitePixel) {
    const int32_t w = 23, h = 11;
    for (const QXBI_SIZE m : {QXBI_SIZE{3, 3}, QXBI_SIZE{4, 2}, QXBI_SIZE{w, h}, QXBI_SIZE{1, h}}) {
        EndRows<float> src(w, h);
        EndRows<uint8_t> dst(w, h);
        ASSERT_TRUE(src.ok() && dst.ok());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) src.at(x, y) = 1.0f;
        src.at(5, 3) = std::numeric_limits<float>::infinity();
        std::vector<float> plain(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) plain[static_cast<size_t>(y) * w + x] = src.at(x, y);
        uint64_t sz = 0;
        _QXBI_ThresholdDynMeanBufferSize_32f({w, h}, &sz);
        qxtest::Scratch buf(sz);
        _QXBI_ThresholdDynMean_32f8u_C1R(src.data(), src.step, dst.data(), dst.step, {w, h}, m, -0.5f, 0, buf.data());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool hot = std::isinf(refMean(plain, w, h, x, y, m));
                ASSERT_EQ(int(dst.at(x, y)), (x == 5 && y == 3) || !hot ? 255 : 0)
                    << "mask " << m.width << "x" << m.height << " at " << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------------------
// Region statistics and the generic median filters of every element type:
// rows at page ends, the caller buffer of exactly its elements at a page end.

// n elements of T ending at the last byte before an unreadable page.
template <typename T>
class EndBlock {
public:
    explicit EndBlock(size_t n) : rows_(static_cast<int32_t>(std::max<size_t>(n, 1)), 1) {}
    T* data() { return rows_.data(); }
    bool ok() const { return rows_.ok(); }

private:
    EndRows<T> rows_;
};

template <typename T>
T poolValue(std::mt19937& rng) {
    if constexpr (std::is_floating_point_v<T>) {
        const T pool[] = {std::numeric_limits<T>::lowest(),
                          -std::numeric_limits<T>::infinity(),
                          T(-1.5),
                          T(0),
                          std::numeric_limits<T>::denorm_min(),
                          T(2.25),
                          std::numeric_limits<T>::max()};
        return (rng() % 4 == 0) ? pool[rng() % 7] : static_cast<T>(static_cast<int32_t>(rng() % 9) - 4);
    } else {
        const T pool[] = {std::numeric_limits<T>::lowest(),
                          static_cast<T>(std::numeric_limits<T>::lowest() + 1),
                          T(0),
                          T(1),
                          static_cast<T>(std::numeric_limits<T>::max() - 1),
                          std::numeric_limits<T>::max()};
        return (rng() % 4 == 0) ? pool[rng() % 6] : static_cast<T>(rng() % 5);
    }
}

// The median rule of the type; a float mean of two values is the exact mean
// rounded once (also where their sum would pass the range).
template <typename T>
T medianRule(std::vector<T> v) {
    if constexpr (std::is_floating_point_v<T>) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        if (n & 1) return v[n / 2];
        return static_cast<T>((static_cast<long double>(v[n / 2 - 1]) + v[n / 2]) / 2);
    } else {
        return qxtest::medianOf(v);
    }
}

template <typename T>
qxtest::Image<T> clippedMedians(const qxtest::Image<T>& s, QXBI_SIZE m) {
    qxtest::Image<T> d(s.w, s.h);
    const int32_t ax = (m.width - 1) >> 1, ay = (m.height - 1) >> 1;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            std::vector<T> v;
            for (int32_t yy = std::max(0, y - ay); yy <= std::min(s.h - 1, y - ay + m.height - 1); ++yy)
                for (int32_t xx = std::max(0, x - ax); xx <= std::min(s.w - 1, x - ax + m.width - 1); ++xx)
                    v.push_back(s.at(xx, yy));
            d.at(x, y) = medianRule(v);
        }
    return d;
}

template <typename T>
struct MedianFns {
    void (*filter)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, T*);
    void (*filter3x3)(const T*, int32_t, T*, int32_t, QXBI_SIZE);
    void (*median)(const T*, int32_t, QXBI_SIZE, T*, T*);
    void (*max)(const T*, int32_t, QXBI_SIZE, T*);
};

template <typename T>
void checkMedians(const MedianFns<T>& f, const char* name) {
    std::mt19937 rng(11);
    for (int it = 0; it < 16; ++it) {
        const int32_t w = 1 + static_cast<int32_t>(rng() % 21), h = 1 + static_cast<int32_t>(rng() % 9);
        const QXBI_SIZE masks[] = {
            {2, 2},         {4, 1},
            {1, 4},         {2 + 2 * static_cast<int32_t>(rng() % 4), 2 + 2 * static_cast<int32_t>(rng() % 3)},
            {w + 1, h + 1}, {2 * w, 2}};
        qxtest::Image<T> im(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) im.at(x, y) = poolValue<T>(rng);
        EndRows<T> src(w, h), dst(w, h);
        ASSERT_TRUE(src.ok() && dst.ok());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) src.at(x, y) = im.at(x, y);
        auto where = [&](const char* what, int32_t x, int32_t y, SimdLevel level) {
            return ::testing::Message() << name << " " << what << " " << w << "x" << h << " at " << x << "," << y
                                        << " level " << qxtest::simdLevelName(level);
        };
        // One block ending at a page end; a buffer of n elements is its last n.
        size_t most = static_cast<size_t>(w) * h;
        for (const QXBI_SIZE m : masks) most = std::max(most, static_cast<size_t>(m.width) * m.height);
        EndBlock<T> block(most);
        ASSERT_TRUE(block.ok());
        auto exact = [&](size_t n) { return block.data() + (most - n); };
        atEveryLevel([&](SimdLevel level) {
            for (const QXBI_SIZE m : masks) {
                const auto ref = clippedMedians(im, m);
                f.filter(src.data(), src.step, dst.data(), dst.step, {w, h}, m,
                         exact(static_cast<size_t>(m.width) * m.height));
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        ASSERT_EQ(dst.at(x, y), ref.at(x, y))
                            << where("filter", x, y, level) << " mask " << m.width << "x" << m.height;
            }
            if (w >= 2 && h >= 2) {
                const auto ref = qxtest::refReplicated3x3(im);
                f.filter3x3(src.data(), src.step, dst.data(), dst.step, {w, h});
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(dst.at(x, y), ref.at(x, y)) << where("3x3", x, y, level);
            }
            // Sub-regions from (x0, y0) to the region's end: the region
            // median through an exact buffer, and the region maximum.
            for (const int32_t y0 : {0, h / 2, h - 1})
                for (const int32_t x0 : {0, w / 2, w - 1}) {
                    std::vector<T> v;
                    T mx = std::numeric_limits<T>::lowest();
                    for (int32_t y = y0; y < h; ++y)
                        for (int32_t x = x0; x < w; ++x) {
                            v.push_back(im.at(x, y));
                            mx = std::max(mx, im.at(x, y));
                        }
                    T med = T(0), got = T(0);
                    f.median(&src.at(x0, y0), src.step, {w - x0, h - y0}, &med, exact(v.size()));
                    ASSERT_EQ(med, medianRule(v)) << where("region median", x0, y0, level);
                    f.max(&src.at(x0, y0), src.step, {w - x0, h - y0}, &got);
                    ASSERT_EQ(got, mx) << where("region max", x0, y0, level);
                }
        });
    }
}

TEST(FilterHostileGuardedBrute, MediansAndMaximaOfEveryTypeWithEvenMasks) {
    checkMedians<uint16_t>(
        {_QXBI_FilterMedian_16u_C1R, _QXBI_FilterMedian3x3_16u_C1R, _QXBI_Median_16u_C1R, _QXBI_Max_16u_C1R}, "16u");
    checkMedians<int16_t>(
        {_QXBI_FilterMedian_16s_C1R, _QXBI_FilterMedian3x3_16s_C1R, _QXBI_Median_16s_C1R, _QXBI_Max_16s_C1R}, "16s");
    checkMedians<float>(
        {_QXBI_FilterMedian_32f_C1R, _QXBI_FilterMedian3x3_32f_C1R, _QXBI_Median_32f_C1R, _QXBI_Max_32f_C1R}, "32f");
    checkMedians<double>(
        {_QXBI_FilterMedian_64f_C1R, _QXBI_FilterMedian3x3_64f_C1R, _QXBI_Median_64f_C1R, _QXBI_Max_64f_C1R}, "64f");
}

// ---------------------------------------------------------------------------
// Resize of every element type: two passes written out over the library's
// own map tables, on rows at page ends with the scratch of exactly its size
// at a page end.

template <typename T, typename Fn>
void checkResizeGuarded(Fn fn, const char* name) {
    std::mt19937 rng(23);
    struct R {
        int32_t sw, sh, dw, dh;
    };
    const R rs[] = {{1, 9, 1, 4},    {1, 7, 3, 13},   {9, 1, 4, 1},    {7, 1, 13, 3},  {67, 3, 29, 5},
                    {29, 5, 67, 3},  {70, 4, 1, 3},   {1, 1, 71, 2},   {2, 1, 65, 1},  {131, 2, 47, 1},
                    {47, 3, 131, 4}, {33, 10, 32, 9}, {32, 9, 33, 10}, {17, 1, 1, 17}, {100, 3, 3, 100},
                    {3, 2, 97, 1},   {96, 5, 35, 2},  {35, 2, 96, 5},  {5, 40, 3, 1},  {64, 64, 63, 1}};
    int i = 0;
    for (const R& r : rs)
        for (const uint32_t type : {1u, 2u, 4u, 8u, 16u}) {
            // Two or three codes per shape, all five over the shapes.
            if ((i++ % 2) != 0) continue;
            const QXBI_SIZE ss{r.sw, r.sh}, ds{r.dw, r.dh};
            std::vector<T> src(static_cast<size_t>(ss.width) * ss.height);
            for (auto& v : src) {
                if constexpr (std::is_floating_point_v<T>)
                    v = static_cast<T>(static_cast<int32_t>(rng() % 2001) - 1000) * T(0.125);
                else
                    v = (rng() % 5 == 0) ? std::numeric_limits<T>::max() : static_cast<T>(rng() % 1000);
            }
            const auto ref = resizeTwoPasses<T>(src, ss, ds, type);
            EndRows<T> gs(ss.width, ss.height), gd(ds.width, ds.height);
            ASSERT_TRUE(gs.ok() && gd.ok());
            for (int32_t y = 0; y < ss.height; ++y)
                for (int32_t x = 0; x < ss.width; ++x) gs.at(x, y) = src[static_cast<size_t>(y) * ss.width + x];
            uint64_t sz = 0;
            if constexpr (std::is_same_v<T, double>)
                _QXBI_ResizeBufferSize_64f(ss, ds, &sz);
            else
                _QXBI_ResizeBufferSize_32f(ss, ds, &sz);
            // The scratch of exactly its size, ending at an unreadable page.
            EndBlock<uint8_t> buf(static_cast<size_t>(sz));
            ASSERT_TRUE(buf.ok());
            atEveryLevel([&](SimdLevel level) {
                for (int32_t y = 0; y < ds.height; ++y)
                    for (int32_t x = 0; x < ds.width; ++x) gd.at(x, y) = T(3);
                fn(gs.data(), gs.step, ss, gd.data(), gd.step, ds, type, buf.data());
                for (int32_t y = 0; y < ds.height; ++y)
                    for (int32_t x = 0; x < ds.width; ++x)
                        ASSERT_EQ(gd.at(x, y), ref[static_cast<size_t>(y) * ds.width + x])
                            << name << " level " << qxtest::simdLevelName(level) << " type " << type << " " << ss.width
                            << "x" << ss.height << " -> " << ds.width << "x" << ds.height << " at " << x << "," << y;
            });
        }
}

TEST(FilterHostileGuardedBrute, ResizeOfEveryTypeOnRowsAtPageEnds) {
    checkResizeGuarded<uint8_t>(_QXBI_Resize_8u_C1R, "8u");
    checkResizeGuarded<uint16_t>(_QXBI_Resize_16u_C1R, "16u");
    checkResizeGuarded<int16_t>(_QXBI_Resize_16s_C1R, "16s");
    checkResizeGuarded<int32_t>(_QXBI_Resize_32s_C1R, "32s");
    checkResizeGuarded<uint32_t>(_QXBI_Resize_32u_C1R, "32u");
    checkResizeGuarded<float>(_QXBI_Resize_32f_C1R, "32f");
    checkResizeGuarded<double>(_QXBI_Resize_64f_C1R, "64f");
}

// Float resize of images holding infinities: a tap whose weight is 0 for a
// position adds nothing to it (0 x infinity would make it NaN); the reference
// takes the library's own tables in long double and passes such taps over.
// Every position whose taps of non-zero weight hold only finite values is
// finite and near the reference, the others carry its infinity (NaN where
// both signs meet).
template <typename T>
void checkResizeWithInfinities(void (*fn)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, QXBI_INTERP_TYPE,
                                          uint8_t*),
                               const char* name) {
    std::mt19937 rng(31);
    const T inf = std::numeric_limits<T>::infinity();
    struct R {
        int32_t sw, sh, dw, dh;
    };
    for (const R r : {R{5, 4, 15, 12}, R{7, 3, 21, 1}, R{12, 9, 4, 3}, R{9, 6, 27, 2}, R{1, 5, 3, 15}, R{8, 8, 5, 13}})
        for (const uint32_t type : {1u, 2u, 4u, 8u, 16u}) {
            const QXBI_SIZE ss{r.sw, r.sh}, ds{r.dw, r.dh};
            std::vector<T> src(static_cast<size_t>(ss.width) * ss.height);
            for (auto& v : src) v = static_cast<T>(static_cast<int32_t>(rng() % 41) - 20) * T(0.25);
            src[rng() % src.size()] = inf;
            if (rng() & 1) src[rng() % src.size()] = -inf;
            std::vector<int32_t> vi, hi;
            std::vector<float> vw, hw;
            const int32_t nv = resizeTable(ss.height, ds.height, type, vi, vw);
            const int32_t nh = resizeTable(ss.width, ds.width, type, hi, hw);
            std::vector<long double> inter(static_cast<size_t>(ss.width) * ds.height);
            for (int32_t y = 0; y < ds.height; ++y)
                for (int32_t x = 0; x < ss.width; ++x) {
                    long double acc = 0;
                    for (int32_t m = 0; m < nv; ++m)
                        if (vw[y * nv + m] != 0.f)
                            acc += static_cast<long double>(vw[y * nv + m]) *
                                   src[static_cast<size_t>(vi[y * nv + m]) * ss.width + x];
                    inter[static_cast<size_t>(y) * ss.width + x] = acc;
                }
            uint64_t sz = 0;
            if constexpr (std::is_same_v<T, double>)
                _QXBI_ResizeBufferSize_64f(ss, ds, &sz);
            else
                _QXBI_ResizeBufferSize_32f(ss, ds, &sz);
            qxtest::Scratch buf(sz);
            atEveryLevel([&](SimdLevel level) {
                std::vector<T> dst(static_cast<size_t>(ds.width) * ds.height, T(3));
                fn(src.data(), ss.width, ss, dst.data(), ds.width, ds, type, buf.data());
                for (int32_t y = 0; y < ds.height; ++y)
                    for (int32_t x = 0; x < ds.width; ++x) {
                        long double e = 0;
                        for (int32_t m = 0; m < nh; ++m)
                            if (hw[x * nh + m] != 0.f)
                                e += static_cast<long double>(hw[x * nh + m]) *
                                     inter[static_cast<size_t>(y) * ss.width + hi[x * nh + m]];
                        const T got = dst[static_cast<size_t>(y) * ds.width + x];
                        const auto where = ::testing::Message()
                                           << name << " type " << type << " " << ss.width << "x" << ss.height << " -> "
                                           << ds.width << "x" << ds.height << " at " << x << "," << y << " level "
                                           << qxtest::simdLevelName(level) << " got " << got;
                        if (std::isnan(e))
                            ASSERT_TRUE(std::isnan(got)) << where;
                        else if (std::isinf(e))
                            ASSERT_EQ(got, static_cast<T>(e)) << where;
                        else
                            ASSERT_NEAR(static_cast<double>(got), static_cast<double>(e), 1e-4) << where;
                    }
            });
        }
}

TEST(FilterHostileNonFinite, ResizeTapsOfZeroWeightIgnoreInfinities) {
    checkResizeWithInfinities<float>(_QXBI_Resize_32f_C1R, "32f");
    checkResizeWithInfinities<double>(_QXBI_Resize_64f_C1R, "64f");
}

// ---------------------------------------------------------------------------
// Undistortion maps of coefficients under which the model folds (the radial
// factor turns back and passes 0, or its denominator nears 0): every entry is
// the model's position, against long double.
TEST(FilterHostileLens, MapsOfFoldingModelsAreTheModel) {
    const int32_t w = 64, h = 48;
    const float cam[9] = {30.f, 0.f, 31.5f, 0.f, 28.f, 23.f, 0.f, 0.f, 1.f};
    const QXBI_LEN_DISTORT_COEFS sets[] = {
        {-1.5f, 0.4f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f},      {-0.9f, -0.6f, 0.05f, -0.03f, 0.2f, 0.f, 0.f, 0.f},
        {0.2f, 0.f, 0.f, 0.f, 0.f, -0.45f, 0.05f, 0.f},   {3.f, -2.f, 0.3f, 0.3f, 0.5f, 1.f, -1.f, 0.2f},
        {-4.f, 6.f, -0.5f, 0.7f, -3.f, 0.f, 0.f, -0.01f}, {1e3f, -1e4f, 1e2f, -1e2f, 1e5f, 0.f, 0.f, 0.f}};
    uint64_t sz = 0;
    _QXBI_LenUndoDistortBufferSize({w, h}, &sz);
    std::vector<uint64_t> buf(sz / 8 + 1);
    for (const auto& k : sets) {
        QXBI_LEN_UNDISTORT_MAP* map = nullptr;
        _QXBI_LenUndoDistortInit({w, h}, cam, &k, reinterpret_cast<uint8_t*>(buf.data()), &map);
        ASSERT_NE(map, nullptr);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const long double xn = (x - 31.5L) / 30, yn = (y - 23.0L) / 28, r2 = xn * xn + yn * yn;
                const long double den = ((k.k6 * r2 + k.k5) * r2 + k.k4) * r2 + 1;
                if (std::fabs(den) < 1e-3L) continue;
                const long double radial = (((k.k3 * r2 + k.k2) * r2 + k.k1) * r2 + 1) / den;
                const long double mx = (xn * radial + 2 * k.p1 * xn * yn + k.p2 * (r2 + 2 * xn * xn)) * 30 + 31.5L;
                const long double my = (yn * radial + k.p1 * (r2 + 2 * yn * yn) + 2 * k.p2 * xn * yn) * 28 + 23.0L;
                const float gx = map->mapX[y * w + x], gy = map->mapY[y * w + x];
                ASSERT_NEAR(gx, static_cast<double>(mx), 1e-5 * std::max(1.0L, std::fabs(mx)) + 1e-4)
                    << "x map at " << x << "," << y << " k1 " << k.k1;
                ASSERT_NEAR(gy, static_cast<double>(my), 1e-5 * std::max(1.0L, std::fabs(my)) + 1e-4)
                    << "y map at " << x << "," << y << " k1 " << k.k1;
            }
    }
}

}  // namespace
