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

#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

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
        const QXBI_SIZE m{1 + static_cast<int32_t>(rng() % w), 1 + static_cast<int32_t>(rng() % h)};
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

}  // namespace
