// Filters against brute force written here, on the layouts and shapes a
// careless caller passes: regions inside larger images (steps longer than
// the width, negative steps), masks as large as or larger than the region,
// windows past the counters of the histogram medians, kernels past the 32-bit
// sums of the fast Gaussian, values at the ends of every element's range,
// results in place; scratch and destination followed by canaries, at every
// SIMD level this CPU offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qxbi_gauss.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_simd.h"
#include "resize_reference.h"

namespace {

using qx::common::SimdLevel;

using qxtest::atEveryLevel;
using qxtest::resizeResult;
using qxtest::resizeTable;
using qxtest::resizeTwoPasses;

// A region w x h at (ox, oy) of a larger image of random bytes; at() reads
// the region.
struct Img8 {
    // step is the row length of the whole buffer in elements and (ox, oy) is the region's top-left
    // corner inside it, so region pixel (x, y) sits at (oy + y) * step + ox + x. The region is the
    // part the filters see; everything else in the buffer is surroundings they must not read as
    // region data.
    int32_t w, h, step, ox, oy;
    std::vector<uint8_t> all;
    // roi() gives the address passed as source, together with step, to the filters under test;
    // at() reads by region coordinates and does no bounds check, so callers keep 0 <= x < w and 0
    // <= y < h.
    uint8_t* roi() { return all.data() + static_cast<size_t>(oy) * step + ox; }
    uint8_t at(int32_t x, int32_t y) const { return all[static_cast<size_t>(oy + y) * step + ox + x]; }
};

// The step is w + 3 to w + 19, ox is 1 or 2 and oy is 2, and the buffer holds h + 4 rows. That
// leaves two rows above and two below the region and at least one column on each side. For
// example, w = 5 with a step of 12 and ox = 2 puts the region's columns at 2..6 and leaves five
// spare columns on the right.
Img8 makeImg(std::mt19937& rng, int32_t w, int32_t h, int levels) {
    Img8 im{w, h, w + 3 + static_cast<int32_t>(rng() % 17), 1 + static_cast<int32_t>(rng() % 2), 2, {}};
    im.all.resize(static_cast<size_t>(im.step) * (h + 4));
    // The whole buffer first gets bytes from the full 0..255 range. With 16 or 4 levels inside the
    // region, a filter that reads outside it usually pulls in a value the reference never sees and
    // fails the comparison.
    for (auto& v : im.all) v = static_cast<uint8_t>(rng() % 256);
    // Only the region is then overwritten with values below levels; the margins keep their
    // unrelated random bytes.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.all[static_cast<size_t>(im.oy + y) * im.step + im.ox + x] = static_cast<uint8_t>(rng() % levels);
    return im;
}

// v must hold at least one value; every window built in this file contains the centre pixel. An
// odd count gives the middle element. An even count averages the two middle ones rounding down, so
// {3, 4} gives 3. medianUp below differs only there and gives 4.
int medianDown(std::vector<int>& v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n & 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) >> 1;
}
int medianUp(std::vector<int>& v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n & 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2] + 1) >> 1;
}

// Median of the clipped window, an even count rounding down.
std::vector<uint8_t> refHist(const Img8& im, int32_t mw, int32_t mh) {
    // The anchor is (m - 1) >> 1, so an even mask reaches one pixel further forward than back. For
    // mw = 4, ax = 1 and the window spans x - 1 .. x + 2.
    const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
    std::vector<uint8_t> out(static_cast<size_t>(im.w) * im.h);
    std::vector<int> v;
    for (int32_t y = 0; y < im.h; ++y)
        for (int32_t x = 0; x < im.w; ++x) {
            v.clear();
            // The window is clipped to the region rather than padded. Edge pixels therefore see
            // fewer values, and the count can turn even, which is where medianDown's rounding
            // matters.
            for (int32_t yy = std::max(0, y - ay); yy <= std::min(im.h - 1, y - ay + mh - 1); ++yy)
                for (int32_t xx = std::max(0, x - ax); xx <= std::min(im.w - 1, x - ax + mw - 1); ++xx)
                    v.push_back(im.at(xx, yy));
            out[static_cast<size_t>(y) * im.w + x] = static_cast<uint8_t>(medianDown(v));
        }
    return out;
}

// The histogram medians (both counter widths) and the dispatch on regions
// inside larger images, masks up to the region's size with even sides; the
// buffer of the reported size followed by canaries, the destination framed.
TEST(FilterHostileBrute, HistogramMediansInsideLargerImages) {
    // A fixed seed makes every failing case reproducible from the message alone.
    std::mt19937 rng(7);
    for (int it = 0; it < 150; ++it) {
        const int32_t w = 1 + rng() % 40, h = 1 + rng() % 40;
        // Masks never exceed the region in this test; larger windows are exercised in
        // HistogramMediansWithHugeWindows.
        const int32_t mw = 1 + rng() % w, mh = 1 + rng() % h;
        // Every third image uses only 16 levels, so windows are full of duplicates and the
        // even-count average often falls between equal values.
        const int levels = (it % 3 == 0) ? 16 : 256;
        Img8 im = makeImg(rng, w, h, levels);
        const auto ref = refHist(im, mw, mh);
        for (int form = 0; form < 3; ++form) {
            // The small-size form is run here only for windows of at most 255 pixels.
            // HistogramMediansWithHugeWindows checks it on larger ones.
            if (form == 1 && mw * mh > 255) continue;
            uint64_t sz = 0;
            if (form == 0) _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE({w, h}, &sz);
            if (form == 1) _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE({w, h}, &sz);
            if (form == 2) _QXBI_FilterMedianBufferSize_8u_SSE({w, h}, &sz);
            // The scratch buffer is the reported size plus 64 canary bytes of 0xA5; any byte the
            // filter writes past sz changes a canary.
            std::vector<uint8_t> buf(sz + 64, 0xA5);
            // The destination is framed: its step is w + 5, it has h + 2 rows, and d starts one
            // row down and two columns in. That leaves one row above, one below, two columns on
            // the left and three on the right, all filled with 0x5A.
            const int32_t dstep = w + 5;
            std::vector<uint8_t> dst(static_cast<size_t>(dstep) * (h + 2), 0x5A);
            uint8_t* d = dst.data() + dstep + 2;
            if (form == 0)
                _QXBI_FilterMedianLargeSize_8u_C1R_SSE(im.roi(), im.step, d, dstep, {w, h}, {mw, mh},
                                                       reinterpret_cast<uint16_t*>(buf.data()));
            else if (form == 1)
                _QXBI_FilterMedianSmallSize_8u_C1R_SSE(im.roi(), im.step, d, dstep, {w, h}, {mw, mh}, buf.data());
            else {
                // Square masks of side 3, 5 or 7 are skipped for the dispatch form. The 5x5 and
                // 7x7 networks are checked in the next test against refNet, whose edge rule
                // differs from refHist.
                const bool net = (mw == mh) && (mw == 3 || mw == 5 || mw == 7);
                if (net) continue;
                _QXBI_FilterMedian_8u_C1R_SSE(im.roi(), im.step, d, dstep, {w, h}, {mw, mh}, buf.data());
            }
            for (uint64_t i = sz; i < sz + 64; ++i) ASSERT_EQ(buf[i], 0xA5) << "buffer overrun form " << form;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(d[static_cast<size_t>(y) * dstep + x], ref[static_cast<size_t>(y) * w + x])
                        << "form " << form << " w " << w << " h " << h << " mask " << mw << "x" << mh << " at " << x
                        << "," << y;
            // r is the byte's offset from d. The byte belongs to the region when its row r / dstep
            // is below h and its column r % dstep is below w. The r >= 0 test comes first, so
            // negative offsets never reach the division. For example, with dstep = 10 and w = 5, i
            // = 19 gives r = 7: column 7 lies outside and the byte must still be 0x5A.
            for (size_t i = 0; i < dst.size(); ++i) {
                const int64_t r = static_cast<int64_t>(i) - (dstep + 2);
                const bool inside = r >= 0 && r / dstep < h && r % dstep < w;
                if (!inside) {
                    ASSERT_EQ(dst[i], 0x5A) << "write outside form " << form;
                }
            }
        }
    }
}

// 5x5 and 7x7 networks: the outer s columns take the clipped-window median
// (even counts rounding up), the others the full width with the edge rows
// replicated.
std::vector<uint8_t> refNet(const Img8& im, int32_t n) {
    // s is the half-width: 2 for the 5x5 network and 3 for the 7x7.
    const int32_t s = n / 2;
    std::vector<uint8_t> out(static_cast<size_t>(im.w) * im.h);
    std::vector<int> v;
    for (int32_t y = 0; y < im.h; ++y)
        for (int32_t x = 0; x < im.w; ++x) {
            v.clear();
            // The first s and last s columns use a window clipped both ways, whose count can be
            // even. For example, n = 5 at x = 1 with h >= 5 covers columns 0..3 and five rows,
            // which is 20 values. medianUp then rounds the middle pair up.
            if (x < s || x >= im.w - s) {
                for (int32_t yy = std::max(0, y - s); yy <= std::min(im.h - 1, y + s); ++yy)
                    for (int32_t xx = std::max(0, x - s); xx <= std::min(im.w - 1, x + s); ++xx)
                        v.push_back(im.at(xx, yy));
                out[static_cast<size_t>(y) * im.w + x] = static_cast<uint8_t>(medianUp(v));
            } else {
                // Interior columns always take n full columns, and rows outside the region are
                // clamped to the first or last row. The count is n * n, which is odd, so medianUp
                // reduces to the plain middle element. When w < 2s + 1, every column is an edge
                // column.
                for (int32_t yy = y - s; yy <= y + s; ++yy)
                    for (int32_t xx = x - s; xx <= x + s; ++xx) v.push_back(im.at(xx, std::clamp(yy, 0, im.h - 1)));
                out[static_cast<size_t>(y) * im.w + x] = static_cast<uint8_t>(medianUp(v));
            }
        }
    return out;
}

TEST(FilterHostileBrute, NetworkMediansInsideLargerImages) {
    std::mt19937 rng(11);
    for (int it = 0; it < 200; ++it) {
        // Widths reach 60 so rows cross several vector blocks, while heights stay small enough
        // that clamped rows are common.
        const int32_t w = 1 + rng() % 60, h = 1 + rng() % 20;
        const int32_t n = (it & 1) ? 5 : 7;
        // Every fourth image has only four levels, giving windows with many ties.
        Img8 im = makeImg(rng, w, h, (it % 4 == 0) ? 4 : 256);
        const auto ref = refNet(im, n);
        const int32_t dstep = w + 5;
        std::vector<uint8_t> dst(static_cast<size_t>(dstep) * (h + 2), 0x5A);
        uint8_t* d = dst.data() + dstep + 2;
        if (n == 5)
            _QXBI_FilterMedian5x5_8u_C1R_SSE(im.roi(), im.step, d, dstep, {w, h});
        else
            _QXBI_FilterMedian7x7_8u_C1R_SSE(im.roi(), im.step, d, dstep, {w, h});
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(d[static_cast<size_t>(y) * dstep + x], ref[static_cast<size_t>(y) * w + x])
                    << n << " w " << w << " h " << h << " at " << x << "," << y;
        for (size_t i = 0; i < dst.size(); ++i) {
            const int64_t r = static_cast<int64_t>(i) - (dstep + 2);
            const bool inside = r >= 0 && r / dstep < h && r % dstep < w;
            if (!inside) {
                ASSERT_EQ(dst[i], 0x5A) << "write outside " << n << " w " << w << " h " << h;
            }
        }
    }
}

// Mean window index reflected with the edge repeated, as often as needed.
int32_t reflectIdx(int64_t i, int32_t n) {
    while (i < 0 || i >= n) {
        if (i < 0) i = -1 - i;
        if (i >= n) i = 2 * int64_t{n} - 1 - i;
    }
    return static_cast<int32_t>(i);
}

template <typename T>
std::vector<T> refMean(const std::vector<T>& src, int32_t w, int32_t h, int32_t mw, int32_t mh) {
    // The mean anchors at m >> 1, unlike the (m - 1) >> 1 of the median and max/min references.
    // For mw = 4, bx = 2 and the window spans x - 2 .. x + 1, with the extra column behind.
    const int32_t bx = mw >> 1, by = mh >> 1;
    std::vector<T> out(src.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The sum runs over the full reflected window, so the divisor is always mw * mh even
            // near the edges. It is accumulated in long double.
            long double s = 0;
            for (int32_t yy = y - by; yy < y - by + mh; ++yy)
                for (int32_t xx = x - bx; xx < x - bx + mw; ++xx)
                    s += src[static_cast<size_t>(reflectIdx(yy, h)) * w + reflectIdx(xx, w)];
            // Floating types take the quotient rounded to T. Integer types truncate toward zero,
            // so a 16s mean of -2.5 becomes -2.
            const long double q = s / (static_cast<long double>(mw) * mh);
            if constexpr (std::is_floating_point_v<T>)
                out[static_cast<size_t>(y) * w + x] = static_cast<T>(q);
            else
                out[static_cast<size_t>(y) * w + x] = static_cast<T>(std::trunc(q));
        }
    return out;
}

template <typename T, typename Fn, typename SzFn>
void checkMean(Fn fn, SzFn szfn, T lo, T hi, int32_t maxMh, int32_t maxArea, const char* name) {
    // rng lives outside the lambda, so each SIMD level continues the sequence and sees different
    // images and masks rather than a repeat.
    std::mt19937 rng(23);
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 40; ++it) {
            // Every fourth case is wide: up to 300 pixels across, at most 6 rows and masks up to 9
            // wide, which exercises long vector rows. The other cases use masks up to twice the
            // region plus three, so the reflection wraps more than once.
            const bool wide = it % 4 == 3;
            const int32_t w = 1 + rng() % (wide ? 300 : 23), h = 1 + rng() % (wide ? 6 : 23);
            int32_t mw = 1 + rng() % (wide ? 9 : 2 * w + 3), mh = 1 + rng() % std::min(maxMh, 2 * h + 3);
            // Masks above the type's area limit are skipped; maxMh and maxArea hold the mean
            // within the bounds this test checks for each type, for example areas up to 32768 for
            // 16u.
            if (int64_t{mw} * mh > maxArea) continue;
            std::vector<T> src(static_cast<size_t>(w) * h);
            // Every third image holds only lo and hi, which pushes the running sums to their
            // extremes in both directions.
            const bool ends = (it % 3 == 0);
            for (auto& v : src) {
                if (ends)
                    v = (rng() & 1) ? hi : lo;
                else
                    v = static_cast<T>(double(lo) +
                                       static_cast<double>(rng() % 1000) / 1000.0 * (double(hi) - double(lo)));
            }
            uint64_t sz = 0;
            szfn(QXBI_SIZE{w, h}, &sz);
            // The scratch is counted in 64-bit words: sz / 8 words plus 16 canary words. The check
            // starts at the first word not touched by sz bytes; sz = 20 gives buf.size() = 18,
            // with canaries checked at words 3..17.
            std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
            const int32_t dstep = w + 3;
            // The destination step is w + 3 and the buffer is filled with 7. Only the w columns of
            // each row are compared here.
            std::vector<T> dst(static_cast<size_t>(dstep) * h, T(7));
            fn(src.data(), w, dst.data(), dstep, QXBI_SIZE{w, h}, QXBI_SIZE{mw, mh}, buf.data());
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull) << name;
            const auto ref = refMean(src, w, h, mw, mh);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const T got = dst[static_cast<size_t>(y) * dstep + x], want = ref[static_cast<size_t>(y) * w + x];
                    if constexpr (std::is_floating_point_v<T>)
                        ASSERT_NEAR(got, want, std::fabs(double(want)) * 1e-5 + std::fabs(double(hi)) * 1e-6)
                            << name << " level " << int(level) << " w " << w << " h " << h << " m " << mw << "x" << mh;
                    else
                        ASSERT_EQ(got, want) << name << " level " << int(level) << " w " << w << " h " << h << " m "
                                             << mw << "x" << mh << " at " << x << "," << y;
                }
        }
    });
}

// Masks up to twice the region plus three: the reflection repeats; exact
// integer sums (8u up to mh = 128, 16u/16s within their product limits).
TEST(FilterHostileBrute, MeanWithMasksLargerThanTheRegion) {
    // 8u limits mh to 128 but not the area. The 16u and 16s calls cap the area at 32768 and 65536
    // and leave mh free.
    checkMean<uint8_t>(_QXBI_FilterMean_8u_C1R, _QXBI_FilterMeanBufferSize_8u, uint8_t(0), uint8_t(255), 128, 1 << 30,
                       "8u");
    checkMean<uint16_t>(_QXBI_FilterMean_16u_C1R, _QXBI_FilterMeanBufferSize_16u, uint16_t(0), uint16_t(65535), 1 << 20,
                        32768, "16u");
    checkMean<int16_t>(_QXBI_FilterMean_16s_C1R, _QXBI_FilterMeanBufferSize_16s, int16_t(-32768), int16_t(32767),
                       1 << 20, 65536, "16s");
    checkMean<float>(_QXBI_FilterMean_32f_C1R, _QXBI_FilterMeanBufferSize_32f, -1000.f, 1000.f, 1 << 20, 1 << 30,
                     "32f");
    checkMean<double>(_QXBI_FilterMean_64f_C1R, _QXBI_FilterMeanBufferSize_64f, -1e300, 1e300, 1 << 20, 1 << 30, "64f");
}

// Maximum / minimum over the clipped window.
template <typename T, typename Fn, typename SzFn>
void checkMaxMin(Fn fn, SzFn szfn, bool isMax, const char* name) {
    // Max and min use the same clipped-window reference as the medians, anchored at (m - 1) >> 1.
    // Here the scratch size also depends on the mask.
    std::mt19937 rng(29);
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 45; ++it) {
            const bool wide = it % 3 == 2;
            // Every third case is wide, up to 300 pixels with masks up to 7. The others allow
            // masks up to twice the region plus three in both directions.
            const int32_t w = 1 + rng() % (wide ? 300 : 45), h = 1 + rng() % 12;
            const int32_t mw = 1 + rng() % (wide ? 7 : 2 * w + 3), mh = 1 + rng() % (wide ? 7 : 2 * h + 3);
            std::vector<T> src(static_cast<size_t>(w) * h);
            for (auto& v : src) {
                // Each value has a 1 in 8 chance of being the type's max and 1 in 8 of lowest. For
                // floating types a further 1 in 8 gives an infinity of random sign. Integers fall
                // through to 0..199, because has_infinity is false and the r == 2 test is never
                // reached.
                const uint32_t r = rng() % 8;
                if (r == 0)
                    v = std::numeric_limits<T>::max();
                else if (r == 1)
                    v = std::numeric_limits<T>::lowest();
                else if (std::numeric_limits<T>::has_infinity && r == 2)
                    v = (rng() & 1) ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity();
                else
                    v = static_cast<T>(rng() % 200);
            }
            uint64_t sz = 0;
            szfn(QXBI_SIZE{w, h}, QXBI_SIZE{mw, mh}, &sz);
            std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
            const int32_t dstep = w + 3;
            std::vector<T> dst(static_cast<size_t>(dstep) * h, T(7));
            fn(src.data(), w, dst.data(), dstep, QXBI_SIZE{w, h}, QXBI_SIZE{mw, mh}, buf.data());
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull) << name;
            const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // The reference starts from the centre pixel, which lies in every clipped
                    // window, so the fold never starts from an empty window.
                    T e = src[static_cast<size_t>(y) * w + x];
                    for (int32_t yy = std::max(0, y - ay); yy <= std::min(h - 1, y - ay + mh - 1); ++yy)
                        for (int32_t xx = std::max(0, x - ax); xx <= std::min(w - 1, x - ax + mw - 1); ++xx) {
                            const T v = src[static_cast<size_t>(yy) * w + xx];
                            e = isMax ? std::max(e, v) : std::min(e, v);
                        }
                    const T got = dst[static_cast<size_t>(y) * dstep + x];
                    // Window reaching past the region: the border value takes part for floats.
                    const bool reaches = x - ax < 0 || x - ax + mw - 1 >= w || y - ay < 0 || y - ay + mh - 1 >= h;
                    // In that case, when the clipped extremum is infinite, the opposite range end
                    // is also accepted. For example, a max over a window holding only -inf may
                    // come out as lowest, because a border value of lowest outranks -inf. Every
                    // other pixel must match exactly.
                    if (std::is_floating_point_v<T> && reaches && std::isinf(double(e)))
                        ASSERT_TRUE(got == e ||
                                    got == (isMax ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max()))
                            << name;
                    else
                        ASSERT_EQ(got, e) << name << " level " << int(level) << " w " << w << " h " << h << " m " << mw
                                          << "x" << mh << " at " << x << "," << y;
                }
        }
    });
}

// Range ends and infinities; a window reaching past the region may take the
// border value only where the clipped extremum is infinite.
TEST(FilterHostileBrute, MaxMinWithMasksLargerThanTheRegion) {
    // Each type is run for both max and min, and all use the same seed, so every call sees the
    // same sequence of shapes.
    checkMaxMin<uint8_t>(_QXBI_FilterMax_8u_C1R, _QXBI_FilterMaxBufferSize_8u, true, "max8u");
    checkMaxMin<uint8_t>(_QXBI_FilterMin_8u_C1R, _QXBI_FilterMinBufferSize_8u, false, "min8u");
    checkMaxMin<uint16_t>(_QXBI_FilterMax_16u_C1R, _QXBI_FilterMaxBufferSize_16u, true, "max16u");
    checkMaxMin<uint16_t>(_QXBI_FilterMin_16u_C1R, _QXBI_FilterMinBufferSize_16u, false, "min16u");
    checkMaxMin<int16_t>(_QXBI_FilterMax_16s_C1R, _QXBI_FilterMaxBufferSize_16s, true, "max16s");
    checkMaxMin<int16_t>(_QXBI_FilterMin_16s_C1R, _QXBI_FilterMinBufferSize_16s, false, "min16s");
    checkMaxMin<float>(_QXBI_FilterMax_32f_C1R, _QXBI_FilterMaxBufferSize_32f, true, "max32f");
    checkMaxMin<float>(_QXBI_FilterMin_32f_C1R, _QXBI_FilterMinBufferSize_32f, false, "min32f");
    checkMaxMin<double>(_QXBI_FilterMax_64f_C1R, _QXBI_FilterMaxBufferSize_64f, true, "max64f");
    checkMaxMin<double>(_QXBI_FilterMin_64f_C1R, _QXBI_FilterMinBufferSize_64f, false, "min64f");
}

// The fast Gaussian written out as a direct convolution with the triple-box
// kernel and the Gaussian-mass factors at the borders.
std::vector<uint8_t> refGauss(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t k) {
    // k == 1 is the identity. k of 2 or less, including 0 and negative values, uses u = 1 like k =
    // 3.
    if (k == 1) return src;
    // u = round((k - 1) * 0.333333f). For example k = 4 gives 0.999999, rounding to 1, and k = 7
    // gives 1.999998, rounding to 2. The reference and the size loop in the test compute it the
    // same way.
    const int32_t u = k >= 3 ? static_cast<int32_t>(std::lround(static_cast<float>(k - 1) * 0.333333f)) : 1;
    // Each box is m = u + 1 wide, so the triple box has 3m - 2 = 3u + 1 taps. half is the offset
    // from the window start to the output pixel. For u = 2: m = 3, seven taps and half = 3.
    const int32_t m = u + 1, half = (3 * u + 1) >> 1;
    const bool oddU = u & 1;
    // c[t] counts the ways three box taps add up to t, which is the triple-box kernel itself. For
    // m = 3 it is {1, 3, 6, 7, 6, 3, 1}, summing to m^3 = 27.
    std::vector<int64_t> c(3 * m - 2, 0);
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            for (int d = 0; d < m; ++d) c[a + b + d]++;
    // A box of width m has variance (m^2 - 1) / 12 = u(u + 2) / 12, and three of them give 3u(u +
    // 2) / 12. For u = 2 that is 2.
    const float sigma2 = (static_cast<float>(u) * 3.0f * static_cast<float>(u + 2)) / 12.0f;
    const float q = 0.5f / sigma2;
    // p scales the Gaussian density by m^3, so G(o) approximates the integer kernel weight at
    // offset o. Border masses M then come out in the same units as S.
    const float p = static_cast<float>(int64_t{m} * m * m) / sqrtf(6.2831855f * sigma2);
    auto G = [&](float o) { return expf((-o * o) * q) * p; };
    std::vector<float> M(half + 2, 0.f);
    float acc = 0.f;
    // With even u the tap count is odd and the centre falls on a tap. M[0] is the mass of the
    // centre and one full side, offsets 0..half. Each M[j] adds the tap at offset -j that comes
    // back into the line. For example, u = 2 at x = 0 uses taps at offsets 0..3 and divides by
    // M[0] = G(3) + G(2) + G(1) + G(0).
    if (!oddU) {
        for (int j = 0; j <= half; ++j) acc += G(static_cast<float>(half - j));
        M[0] = acc;
        for (int j = 1; j <= half - 1; ++j) M[j] = M[j - 1] + G(static_cast<float>(j));
    } else {
        for (int j = 0; j < half; ++j) acc += G(static_cast<float>(half - j) - 0.5f);
        M[0] = acc;
        for (int j = 1; j <= half; ++j) M[j] = M[j - 1] + G(static_cast<float>(j) - 0.5f);
    }
    const int64_t m3 = int64_t{m} * m * m;
    auto line = [&](const std::vector<int32_t>& in, std::vector<int32_t>& out, int32_t len) {
        for (int32_t x = 0; x < len; ++x) {
            int64_t S = 0;
            for (int j = 0; j < 3 * m - 2; ++j) {
                // The taps run from x + half - 3u to x + half. For u = 2 that is x - 3 .. x + 3;
                // for u = 1 it is x - 1 .. x + 2. Taps outside the line are dropped, not
                // replicated.
                const int64_t pos = int64_t{x} + half - 3 * u + j;
                if (pos >= 0 && pos < len) S += c[j] * in[pos];
            }
            // Where every tap lies inside the line, S / m3 is integer division, so the result is
            // exact and truncated.
            if (x >= half && x <= len - 1 - half) {
                out[x] = static_cast<int32_t>(S / m3);  // the exact quotient
            } else {
                // Near a border, S is divided by the Gaussian mass of the taps that remain,
                // truncated and clipped at 255. The left side uses M indexed by x (x + 1 for odd
                // u) and the right side M[len - 1 - x], so the two ends are mirror images.
                const float F = 1.0f / (x < half ? M[oddU ? x + 1 : x] : M[len - 1 - x]);
                const float v = static_cast<float>(S) * F;
                out[x] = v > 255.f ? 255 : static_cast<int32_t>(v);
            }
        }
    };
    std::vector<uint8_t> mid(src.size()), out(src.size());
    std::vector<int32_t> a(std::max(w, h)), b(std::max(w, h));
    // The horizontal pass writes 8-bit values to mid. The vertical pass then works on these
    // truncated bytes, not on the exact sums.
    for (int32_t y = 0; y < h; ++y) {
        a.assign(w, 0);
        for (int32_t x = 0; x < w; ++x) a[x] = src[static_cast<size_t>(y) * w + x];
        b.assign(w, 0);
        line(a, b, w);
        for (int32_t x = 0; x < w; ++x) mid[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(b[x]);
    }
    for (int32_t x = 0; x < w; ++x) {
        a.assign(h, 0);
        for (int32_t y = 0; y < h; ++y) a[y] = mid[static_cast<size_t>(y) * w + x];
        b.assign(h, 0);
        line(a, b, h);
        for (int32_t y = 0; y < h; ++y) out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(b[y]);
    }
    return out;
}

TEST(FilterHostileBrute, FastGaussAgainstDirectConvolution) {
    std::mt19937 rng(31);
    const int32_t ks[] = {-5, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 14, 20, 27, 33, 40, 61, 80};
    for (const int32_t k : ks) {
        // sup is the kernel's support, 3u + 1 taps, and both sides of every image are at least
        // that long.
        const int32_t u = k >= 3 ? static_cast<int32_t>(std::lround(static_cast<float>(k - 1) * 0.333333f)) : 1;
        const int32_t sup = 3 * u + 1;
        for (int rep = 0; rep < 3; ++rep) {
            // Every third repeat with k below 20 adds 800 to the width, giving rows long enough
            // for many vector blocks.
            const int32_t w = sup + rng() % 40 + (rep == 2 && k < 20 ? 800 : 0), h = sup + rng() % 20;
            std::vector<uint8_t> src(static_cast<size_t>(w) * h);
            // The second repeat is a constant 255, where the border scaling must clip at 255
            // rather than wrap.
            for (auto& v : src) v = (rep == 1) ? 255 : static_cast<uint8_t>(rng() % 256);
            const auto ref = refGauss(src, w, h, k);
            // Form 0 is the plain entry and form 1 the SSE one; each is sized by its own
            // buffer-size function and must equal the same reference at every level.
            for (int form = 0; form < 2; ++form) {
                uint64_t sz = 0;
                if (form == 0)
                    _QXBI_FastGaussBufferSize_8u({w, h}, k, &sz);
                else
                    _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &sz);
                // One scratch buffer is reused for all levels, so its canaries also catch overruns
                // from any level.
                std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
                atEveryLevel([&](SimdLevel level) {
                    std::vector<uint8_t> dst(src.size(), 1);
                    if (form == 0)
                        _QXBI_FastGauss_8u_C1R(src.data(), w, dst.data(), w, {w, h}, k, buf.data());
                    else
                        _QXBI_FastGauss_8u_C1R_SSE(src.data(), w, dst.data(), w, {w, h}, k, buf.data());
                    for (size_t i = (sz + 7) / 8; i < buf.size(); ++i)
                        ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull) << "k " << k;
                    for (size_t i = 0; i < ref.size(); ++i)
                        ASSERT_EQ(int(dst[i]), int(ref[i]))
                            << "form " << form << " level " << int(level) << " k " << k << " w " << w << " h " << h
                            << " at " << i % w << "," << i / w;
                });
            }
        }
    }
}

// Clipped-window median rounding down, from per-value 2-D prefix counts.
std::vector<uint8_t> refHistFast(const Img8& im, int32_t mw, int32_t mh) {
    // Per-value 2-D prefix counts let each window be counted with four lookups per value. A pixel
    // costs 256 steps however large the mask, which keeps masks of a million pixels cheap.
    const int32_t w = im.w, h = im.h;
    const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
    std::vector<uint32_t> P(static_cast<size_t>(w + 1) * (h + 1) * 256, 0);
    // at(x, y, v) is the count of value v among pixels with column < x and row < y. Row 0 and
    // column 0 stay zero, so the inclusion-exclusion below needs no special cases.
    auto at = [&](int32_t x, int32_t y, int v) -> uint32_t& {
        return P[(static_cast<size_t>(y) * (w + 1) + x) * 256 + v];
    };
    for (int32_t y = 1; y <= h; ++y)
        for (int32_t x = 1; x <= w; ++x) {
            for (int v = 0; v < 256; ++v) at(x, y, v) = at(x - 1, y, v) + at(x, y - 1, v) - at(x - 1, y - 1, v);
            at(x, y, im.at(x - 1, y - 1))++;
        }
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The window end is formed in 64 bits before clipping, then narrowed; after clipping
            // it lies inside the region.
            const int32_t x0 = std::max(0, x - ax),
                          x1 = static_cast<int32_t>(std::min<int64_t>(w - 1, int64_t{x} - ax + mw - 1));
            const int32_t y0 = std::max(0, y - ay),
                          y1 = static_cast<int32_t>(std::min<int64_t>(h - 1, int64_t{y} - ay + mh - 1));
            const uint64_t n = uint64_t(x1 - x0 + 1) * (y1 - y0 + 1);
            uint64_t run = 0;
            int a = -1, b = -1;
            // run is the cumulative count of values up to v. a is the first value where run
            // exceeds (n - 1) / 2 and b the first where it exceeds n / 2: the elements at sorted
            // positions (n - 1) / 2 and n / 2. For n = 4, a is the 2nd smallest and b the 3rd, and
            // the result is (a + b) >> 1. For odd n both are the middle element.
            for (int v = 0; v < 256; ++v) {
                run += at(x1 + 1, y1 + 1, v) - at(x0, y1 + 1, v) - at(x1 + 1, y0, v) + at(x0, y0, v);
                if (a < 0 && run > (n - 1) / 2) a = v;
                if (b < 0 && run > n / 2) b = v;
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((n & 1) ? b : (a + b) >> 1);
        }
    return out;
}

TEST(FilterHostileBrute, HistogramMediansWithHugeWindows) {
    std::mt19937 rng(41);
    struct C {
        int32_t w, h, mw, mh;
    };
    // Columns past the 8-bit counters (300 rows), windows past 255 values,
    // masks of a million on a few pixels.
    const C cases[] = {{3, 300, 1, 300},   {3, 300, 3, 600},   {300, 2, 300, 2}, {300, 3, 999, 5},
                       {5, 5, 1000000, 3}, {7, 4, 3, 1000000}, {16, 16, 16, 16}, {17, 300, 16, 280}};
    for (const C& c : cases) {
        // Images with an odd pixel count use all 256 levels and the others use 16, giving heavy
        // ties.
        Img8 im = makeImg(rng, c.w, c.h, (c.w * c.h) % 2 ? 256 : 16);
        const auto ref = refHistFast(im, c.mw, c.mh);
        for (int form = 0; form < 2; ++form) {
            uint64_t sz = 0;
            if (form == 0) _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE({c.w, c.h}, &sz);
            if (form == 1) _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE({c.w, c.h}, &sz);
            std::vector<uint8_t> buf(sz + 64, 0xA5);
            std::vector<uint8_t> dst(static_cast<size_t>(c.w) * c.h, 0x5A);
            // The scratch is passed one byte into the vector, so buf[0] serves as a leading canary
            // and the scratch pointer sits at an odd address.
            if (form == 0)
                _QXBI_FilterMedianLargeSize_8u_C1R_SSE(im.roi(), im.step, dst.data(), c.w, {c.w, c.h}, {c.mw, c.mh},
                                                       reinterpret_cast<uint16_t*>(buf.data() + 1));
            else
                _QXBI_FilterMedianSmallSize_8u_C1R_SSE(im.roi(), im.step, dst.data(), c.w, {c.w, c.h}, {c.mw, c.mh},
                                                       buf.data() + 1);
            ASSERT_EQ(buf[0], 0xA5);
            // Trailing canaries start at sz + 1 because the scratch begins at byte 1.
            for (uint64_t i = sz + 1; i < sz + 64; ++i) ASSERT_EQ(buf[i], 0xA5) << "buffer overrun form " << form;
            for (size_t i = 0; i < ref.size(); ++i)
                ASSERT_EQ(int(dst[i]), int(ref[i])) << "form " << form << " " << c.w << "x" << c.h << " mask " << c.mw
                                                    << "x" << c.mh << " at " << i % c.w << "," << i / c.w;
        }
    }
}

// Resize as two passes written out over the library's own map tables.
template <typename T, typename Fn>
void checkResize(Fn fn, const char* name, std::vector<T> pool) {
    // The types cycle through 1, 2, 4, 8, 16 and 0, one per iteration. Equal source and
    // destination sizes are skipped. resizeTwoPasses computes the expected result from the
    // library's own tables.
    std::mt19937 rng(53);
    const uint32_t types[] = {1, 2, 4, 8, 16, 0};
    for (int it = 0; it < 60; ++it) {
        const QXBI_SIZE ss{1 + static_cast<int32_t>(rng() % 37), 1 + static_cast<int32_t>(rng() % 13)};
        const QXBI_SIZE ds{1 + static_cast<int32_t>(rng() % 41), 1 + static_cast<int32_t>(rng() % 15)};
        if (ss.width == ds.width && ss.height == ds.height) continue;
        const uint32_t type = types[it % 6];
        std::vector<T> src(static_cast<size_t>(ss.width) * ss.height);
        // A third of the pixels come from the pool of range ends; the rest are 0..6, so a kernel
        // must mix extreme values with small ones.
        for (auto& v : src) v = (rng() % 3 == 0) ? pool[rng() % pool.size()] : static_cast<T>(rng() % 7);
        const auto ref = resizeTwoPasses<T>(src, ss, ds, type);
        uint64_t sz = 0;
        // Every element type is sized with the 32f buffer-size function here.
        _QXBI_ResizeBufferSize_32f(ss, ds, &sz);
        std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
        atEveryLevel([&](SimdLevel level) {
            std::vector<T> dst(ref.size(), T(3));
            fn(src.data(), ss.width, ss, dst.data(), ds.width, ds, type, reinterpret_cast<uint8_t*>(buf.data()));
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull) << name;
            for (size_t i = 0; i < ref.size(); ++i) {
                // For floating types, pixels where the two-pass reference is not finite are
                // skipped; every other pixel must be bit-equal.
                if constexpr (std::is_floating_point_v<T>) {
                    if (!std::isfinite(ref[i])) continue;
                }
                ASSERT_EQ(dst[i], ref[i])
                    << name << " level " << int(level) << " type " << type << " " << ss.width << "x" << ss.height
                    << " -> " << ds.width << "x" << ds.height << " at " << i % ds.width << "," << i / ds.width;
            }
        });
    }
}

// Integer results exact (halves away from zero, saturated); float results
// where the written-out passes stay finite.
TEST(FilterHostileBrute, ResizeAgainstTwoPassesWrittenOut) {
    checkResize<uint8_t>(_QXBI_Resize_8u_C1R, "8u", {0, 1, 127, 128, 254, 255});
    checkResize<uint16_t>(_QXBI_Resize_16u_C1R, "16u", {0, 1, 32767, 32768, 65534, 65535});
    checkResize<int16_t>(_QXBI_Resize_16s_C1R, "16s", {-32768, -32767, -1, 0, 1, 32766, 32767});
    // 16777217 is 2^24 + 1, which a float cannot hold exactly, so a float path for 32-bit integers
    // would lose it. The other entries are the range ends.
    checkResize<int32_t>(_QXBI_Resize_32s_C1R, "32s", {-2147483647 - 1, -16777217, 16777217, 2147483647, -3, 3});
    checkResize<uint32_t>(_QXBI_Resize_32u_C1R, "32u", {0u, 16777217u, 2147483647u, 2147483648u, 4294967295u});
    checkResize<float>(_QXBI_Resize_32f_C1R, "32f", {-1.f, 0.5f, 1e30f, -1e30f, 3.4e38f, -3.4e38f, 1e-40f});
}

template <typename T, typename FnH, typename FnV>
void checkSobel(FnH fh, FnV fv, const char* name) {
    std::mt19937 rng(61);
    // The pool holds range ends, both infinities, NaN, the smallest denormal, both zeros and half
    // of max, so sums like max/2 + max/2 stay finite while max + max does not.
    const T pool[] = {std::numeric_limits<T>::max(),
                      std::numeric_limits<T>::lowest(),
                      std::numeric_limits<T>::infinity(),
                      -std::numeric_limits<T>::infinity(),
                      std::numeric_limits<T>::quiet_NaN(),
                      std::numeric_limits<T>::denorm_min(),
                      T(0),
                      T(-0.0),
                      T(1),
                      std::numeric_limits<T>::max() / 2};
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 60; ++it) {
            const int32_t w = 1 + rng() % 40, h = 1 + rng() % 9;
            std::vector<T> src(static_cast<size_t>(w) * h);
            // About half the pixels come from the pool; the rest are integers -50..49.
            for (auto& v : src) v = (rng() % 2) ? pool[rng() % 10] : T(int(rng() % 100) - 50);
            for (int dir = 0; dir < 2; ++dir) {
                const int32_t dstep = w + 2;
                std::vector<T> dst(static_cast<size_t>(dstep) * h, T(9));
                if (dir == 0)
                    fh(src.data(), w, dst.data(), dstep, QXBI_SIZE{w, h});
                else
                    fv(src.data(), w, dst.data(), dstep, QXBI_SIZE{w, h});
                auto S = [&](int32_t x, int32_t y) { return src[static_cast<size_t>(y) * w + x]; };
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        // Border pixels, and every pixel of images narrower or shorter than 3, are
                        // expected to be 0.
                        T e = T(0);
                        if (x > 0 && y > 0 && x < w - 1 && y < h - 1 && w >= 3 && h >= 3) {
                            const T a0 = S(x - 1, y - 1), a1 = S(x, y - 1), a2 = S(x + 1, y - 1);
                            const T m0 = S(x - 1, y), m2 = S(x + 1, y);
                            const T b0 = S(x - 1, y + 1), b1 = S(x, y + 1), b2 = S(x + 1, y + 1);
                            // Direction 0 is the lower row minus the upper row, weighted 1, 2, 1;
                            // direction 1 is the right column minus the left. The sums are written
                            // in the fixed evaluation order the filter is held to, so rounding and
                            // overflow match term by term.
                            if (dir == 0)
                                e = (b1 + b1) + b0 + b2 - a0 - (a1 + a1) - a2;
                            else
                                e = (m2 + m2) + a2 + b2 - a0 - (m0 + m0) - b0;
                        }
                        const T got = dst[static_cast<size_t>(y) * dstep + x];
                        // Any NaN result is accepted when the reference is NaN.
                        if (std::isnan(e) && std::isnan(got)) continue;
                        // Where the fixed order overflows but all eight taps are finite, the exact
                        // value in long double decides. For example, with b1 = max, b2 = lowest,
                        // a1 = max / 2 and the rest 0, b1 + b1 is already infinite. The exact
                        // value 2·max - max - 2·(max/2) is 0, so the output must be finite and
                        // within max·1e-6 of 0.
                        if (!std::isfinite(e) && x > 0 && y > 0 && x < w - 1 && y < h - 1) {
                            // Partial sums past the range: the exact derivative decides.
                            long double t[8] = {S(x - 1, y - 1), S(x, y - 1),     S(x + 1, y - 1), S(x - 1, y),
                                                S(x + 1, y),     S(x - 1, y + 1), S(x, y + 1),     S(x + 1, y + 1)};
                            bool fin = true;
                            for (auto v : t) fin = fin && std::isfinite(v);
                            if (fin) {
                                const long double ex = dir == 0 ? (2 * t[6] + t[5] + t[7] - t[0] - 2 * t[1] - t[2])
                                                                : (2 * t[4] + t[2] + t[7] - t[0] - 2 * t[3] - t[5]);
                                // Exact results clearly inside the range must be finite and close;
                                // those clearly beyond it must be the infinity of their sign. In
                                // the narrow band of ±1e-6 around max, either outcome is accepted.
                                if (std::fabs(ex) <= (long double)std::numeric_limits<T>::max() * (1 - 1e-6L)) {
                                    ASSERT_TRUE(std::isfinite(got)) << name << " exact " << (double)ex;
                                    ASSERT_NEAR((double)got, (double)ex, (double)std::numeric_limits<T>::max() * 1e-6);
                                } else if (std::fabs(ex) > (long double)std::numeric_limits<T>::max() * (1 + 1e-6L)) {
                                    ASSERT_EQ(got, ex > 0 ? std::numeric_limits<T>::infinity()
                                                          : -std::numeric_limits<T>::infinity());
                                }
                                continue;
                            }
                        }
                        ASSERT_EQ(got, e) << name << " dir " << dir << " level " << int(level) << " " << w << "x" << h
                                          << " at " << x << "," << y;
                    }
                // The two padding columns of each destination row must keep their fill of 9.
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = w; x < dstep; ++x) ASSERT_EQ(dst[static_cast<size_t>(y) * dstep + x], T(9));
            }
        }
    });
}

// The fixed evaluation order; where its partial sums leave the range, the
// exact derivative decides (finite when it lies inside the range).
TEST(FilterHostileBrute, SobelOnFloatsAtTheRangeEnds) {
    checkSobel<float>(_QXBI_FilterSobelHori_32f_C1R, _QXBI_FilterSobelVert_32f_C1R, "32f");
    checkSobel<double>(_QXBI_FilterSobelHori_64f_C1R, _QXBI_FilterSobelVert_64f_C1R, "64f");
}

// Every mode with NaN, infinities and range ends on either side: ordered
// comparisons only.
TEST(FilterHostileBrute, ThresholdTemplateOnFloats) {
    // Source, template and offset all come from a pool of NaN, infinities, range ends, signed
    // zeros and the smallest denormal, so t - off and t + off can themselves become infinite or
    // NaN.
    std::mt19937 rng(67);
    const float pool[] = {std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::lowest(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          0.f,
                          -0.f,
                          1.f,
                          2.f,
                          1e-45f};
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 200; ++it) {
            const int32_t w = 1 + rng() % 40, h = 1 + rng() % 5;
            std::vector<float> src(static_cast<size_t>(w) * h), tm(src.size());
            for (auto& v : src) v = pool[rng() % 10];
            for (auto& v : tm) v = pool[rng() % 10];
            const float off = pool[rng() % 10];
            // mode runs over -1..4. Modes 1, 2 and 3 have their own rules; -1, 0 and 4 all fall to
            // the default greater-or-equal test.
            const int32_t mode = static_cast<int32_t>(rng() % 6) - 1;
            std::vector<uint8_t> dst(src.size(), 9);
            _QXBI_ThresholdDynTemplate_32f8u_C1R(src.data(), w, tm.data(), w, dst.data(), w, {w, h}, off, mode);
            for (size_t i = 0; i < src.size(); ++i) {
                const float sv = src[i], t = tm[i];
                bool on;
                switch (mode) {
                    case 1:
                        on = sv <= t - off;
                        break;
                    case 2:
                        on = sv == t - off;
                        break;
                    case 3: {
                        const float v = t - off;
                        // Mode 3 is not-equal only between two ordered values. A NaN on either
                        // side gives 0, whereas a plain != would give 255.
                        on = !std::isnan(sv) && !std::isnan(v) && sv != v;
                    } break;
                    default:
                        on = sv >= t + off;
                }
                ASSERT_EQ(int(dst[i]), on ? 255 : 0)
                    << "mode " << mode << " level " << int(level) << " s " << sv << " t " << t << " off " << off;
            }
        }
    });
}

// Byte images of any values, n from 0 to 3, widths across the vector blocks.
TEST(FilterHostileBrute, ErodeRandom) {
    std::mt19937 rng(71);
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 100; ++it) {
            // n is 0 to 3 rounds. w and h are at least 2, so every edge pixel has an inner
            // neighbour.
            const int32_t w = 2 + rng() % 70, h = 2 + rng() % 9, n = static_cast<int32_t>(rng() % 4);
            std::vector<uint8_t> src(static_cast<size_t>(w) * h);
            // A fifth of the pixels are zero. Odd iterations set the rest to 1, so products stay
            // 1; even iterations use any byte.
            for (auto& v : src) v = (rng() % 5) ? static_cast<uint8_t>((it & 1) ? 1 : rng() % 256) : 0;
            std::vector<uint8_t> ref = src, tmp(src.size());
            // Each round is a horizontal pass into tmp followed by a vertical pass back into ref,
            // so the next round starts from the previous result. With n = 0, ref stays equal to
            // src.
            for (int r = 0; r < n; ++r) {
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* in = ref.data() + static_cast<size_t>(y) * w;
                        uint8_t o;
                        // An edge pixel that is nonzero takes its inner neighbour's value, which
                        // may be 0. An interior pixel becomes the product of its two neighbours,
                        // cut to 8 bits and raised to at least 1, when all three are nonzero;
                        // otherwise it becomes 0. For example, neighbours of 16 and 16 multiply to
                        // 256, which cuts to 0 and becomes 1.
                        if (x == 0)
                            o = in[0] ? in[1] : 0;
                        else if (x == w - 1)
                            o = in[w - 1] ? in[w - 2] : 0;
                        else
                            o = (in[x] && in[x - 1] && in[x + 1])
                                    ? std::max<uint8_t>(1, static_cast<uint8_t>(in[x - 1] * in[x + 1]))
                                    : 0;
                        tmp[static_cast<size_t>(y) * w + x] = o;
                    }
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        auto T = [&](int32_t yy) { return tmp[static_cast<size_t>(yy) * w + x]; };
                        uint8_t o;
                        if (y == 0)
                            o = T(0) ? T(1) : 0;
                        else if (y == h - 1)
                            o = T(h - 1) ? T(h - 2) : 0;
                        else
                            o = (T(y) && T(y - 1) && T(y + 1))
                                    ? std::max<uint8_t>(1, static_cast<uint8_t>(T(y - 1) * T(y + 1)))
                                    : 0;
                        ref[static_cast<size_t>(y) * w + x] = o;
                    }
            }
            uint64_t sz = 0;
            _QXBI_Erode3x3BufferSize_8u({w, h}, &sz);
            std::vector<uint8_t> buf(sz + 64, 0xA5);
            const int32_t dstep = w + 3;
            std::vector<uint8_t> dst(static_cast<size_t>(dstep) * h, 0x5A);
            _QXBI_Erode3x3_8u_C1R(src.data(), w, dst.data(), dstep, {w, h}, n, buf.data());
            for (uint64_t i = sz; i < sz + 64; ++i) ASSERT_EQ(buf[i], 0xA5);
            // The three padding bytes of each destination row must still hold 0x5A.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < dstep; ++x)
                    ASSERT_EQ(int(dst[static_cast<size_t>(y) * dstep + x]),
                              x < w ? int(ref[static_cast<size_t>(y) * w + x]) : 0x5A)
                        << "level " << int(level) << " " << w << "x" << h << " n " << n << " at " << x << "," << y;
        }
    });
}

// Anchors inside and outside the kernel, kernels past the line, strided and
// negative steps, in place.
TEST(FilterHostileBrute, VanherkAnchorsAndSteps) {
    std::mt19937 rng(73);
    for (int it = 0; it < 2000; ++it) {
        // len can be 0, and k (1..120) can exceed it. The anchor ranges over -2 .. k + 1, so some
        // anchors fall outside the kernel.
        const int32_t len = rng() % 50, k = 1 + rng() % 120, anchor = static_cast<int32_t>(rng() % (k + 4)) - 2;
        const int32_t step = 1 + rng() % 3;
        const bool neg = rng() & 1, inplace = rng() & 1;
        // The line holds at least one element stride, so base stays inside the vector even when
        // len is 0.
        std::vector<int16_t> line(static_cast<size_t>(std::max(1, len)) * step);
        for (auto& v : line) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
        uint64_t sz = 0;
        QXBI_FLT_VanherkBufferSize_16s(len, k, &sz);
        std::vector<uint8_t> buf(sz + 64, 0xA5);
        const int32_t st = neg ? -step : step;
        // With a negative step the base points at the last element, and index i * st walks back to
        // the vector's start.
        int16_t* base = line.data() + (neg ? static_cast<ptrdiff_t>(std::max(1, len) - 1) * step : 0);
        // orig keeps the input, because the in-place call overwrites line before the check.
        std::vector<int16_t> orig = line, out(line.size(), 7);
        int16_t* obase = out.data() + (neg ? static_cast<ptrdiff_t>(std::max(1, len) - 1) * step : 0);
        const bool isMax = it & 2;
        if (inplace) {
            if (isMax)
                QXBI_FLT_VanherkMax_16s_I(base, st, len, k, anchor, buf.data());
            else
                QXBI_FLT_VanherkMin_16s_I(base, st, len, k, anchor, buf.data());
        } else {
            if (isMax)
                QXBI_FLT_VanherkMax_16s(base, st, obase, st, len, k, anchor, buf.data());
            else
                QXBI_FLT_VanherkMin_16s(base, st, obase, st, len, k, anchor, buf.data());
        }
        for (uint64_t i = sz; i < sz + 64; ++i) ASSERT_EQ(buf[i], 0xA5) << "len " << len << " k " << k;
        const int16_t* ob = inplace ? base : obase;
        const int16_t* ib = orig.data() + (neg ? static_cast<ptrdiff_t>(std::max(1, len) - 1) * step : 0);
        // An anchor outside 0..k-1 must leave the output untouched: the original values in place
        // and the fill of 7 out of place. A valid anchor must give the extremum of the clipped
        // window from i - anchor to i - anchor + k - 1.
        const bool valid = anchor >= 0 && anchor < k;
        for (int32_t i = 0; i < len; ++i) {
            int16_t e = ib[static_cast<ptrdiff_t>(i) * st];
            for (int32_t j = std::max(0, i - anchor); j <= std::min(len - 1, i - anchor + k - 1); ++j) {
                const int16_t v = ib[static_cast<ptrdiff_t>(j) * st];
                e = isMax ? std::max(e, v) : std::min(e, v);
            }
            if (!valid) e = inplace ? ib[static_cast<ptrdiff_t>(i) * st] : int16_t(7);
            ASSERT_EQ(ob[static_cast<ptrdiff_t>(i) * st], e)
                << "len " << len << " k " << k << " anchor " << anchor << " step " << st << " inplace " << inplace;
        }
    }
}

// Out of place writes c from a; in place rewrites b, a copy of a. The images have steps up to w +
// 4 and masks up to 10 wider and 4 taller than the region.
TEST(FilterHostileBrute, InPlaceMaxMinEqualsOutOfPlace) {
    std::mt19937 rng(79);
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 150; ++it) {
            const int32_t w = 1 + rng() % 300, h = 1 + rng() % 7;
            const int32_t mw = 1 + rng() % (w + 10), mh = 1 + rng() % (h + 4);
            const int32_t step = w + static_cast<int32_t>(rng() % 5);
            std::vector<uint8_t> a(static_cast<size_t>(step) * h);
            for (auto& v : a) v = static_cast<uint8_t>(rng());
            std::vector<uint8_t> b = a, c(a.size(), 0);
            uint64_t sz = 0;
            // Both max and min use the scratch size from the max query, and one buffer serves both
            // calls in turn.
            _QXBI_FilterMaxBufferSize_8u({w, h}, {mw, mh}, &sz);
            std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
            const bool isMax = it & 1;
            if (isMax) {
                _QXBI_FilterMax_8u_C1R(a.data(), step, c.data(), step, {w, h}, {mw, mh}, buf.data());
                _QXBI_FilterMax_8u_C1IR(b.data(), step, {w, h}, {mw, mh}, buf.data());
            } else {
                _QXBI_FilterMin_8u_C1R(a.data(), step, c.data(), step, {w, h}, {mw, mh}, buf.data());
                _QXBI_FilterMin_8u_C1IR(b.data(), step, {w, h}, {mw, mh}, buf.data());
            }
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < step; ++x) {
                    const size_t i = static_cast<size_t>(y) * step + x;
                    // Inside the region the in-place result must equal the out-of-place one. In
                    // the padding between w and step it must still hold a's original bytes.
                    ASSERT_EQ(int(b[i]), x < w ? int(c[i]) : int(a[i]))
                        << "level " << int(level) << " " << w << "x" << h << " m " << mw << "x" << mh << " at " << x
                        << "," << y;
                }
        }
    });
}

// Kernels with 64-bit sums and lines shorter than the support: every form
// and level equals the plain form; a constant 255 stays near 255.
TEST(FilterHostileBrute, FastGaussPlainEqualsSimdForWideKernels) {
    std::mt19937 rng(83);
    // The kernel list includes sizes past the 32-bit sums, 0 and the most negative int32.
    const int32_t ks[] = {0,   2,   3,   5,   8,   11,   14,
                          20,  27,  40,  79,  80,  81,   300,
                          608, 609, 610, 611, 700, 2001, std::numeric_limits<int32_t>::min()};
    for (const int32_t k : ks) {
        for (int rep = 0; rep < 4; ++rep) {
            const int32_t w = 1 + rng() % (rep == 3 ? 700 : 40), h = 1 + rng() % 30;
            std::vector<uint8_t> src(static_cast<size_t>(w) * h);
            for (auto& v : src) v = (rep == 1) ? 255 : static_cast<uint8_t>(rng() % 256);
            uint64_t sz0 = 0, sz1 = 0;
            _QXBI_FastGaussBufferSize_8u({w, h}, k, &sz0);
            _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &sz1);
            // Even for the largest and most negative k, the plain form's scratch must stay below
            // 2^28 bytes.
            ASSERT_LT(sz0, uint64_t{1} << 28) << k;
            std::vector<uint64_t> b0(sz0 / 8 + 16, 0xA5A5A5A5A5A5A5A5ull), b1(sz1 / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
            // The reference is computed with the level capped at plain. The cap is then reset to
            // the highest level so atEveryLevel can step through all of them.
            qx::common::setSimdLevelCap(SimdLevel::kPlain);
            std::vector<uint8_t> ref(src.size(), 1);
            _QXBI_FastGauss_8u_C1R(src.data(), w, ref.data(), w, {w, h}, k, b0.data());
            qx::common::setSimdLevelCap(SimdLevel::kAvx512);
            for (size_t i = (sz0 + 7) / 8; i < b0.size(); ++i) ASSERT_EQ(b0[i], 0xA5A5A5A5A5A5A5A5ull) << k;
            if (rep == 1) {
                // A constant 255 image must stay at 200 or above everywhere after smoothing,
                // borders included.
                for (size_t i = 0; i < ref.size(); ++i) ASSERT_GE(int(ref[i]), 200);
            }
            atEveryLevel([&](SimdLevel level) {
                std::vector<uint8_t> d0(src.size(), 1), d1(src.size(), 1);
                _QXBI_FastGauss_8u_C1R(src.data(), w, d0.data(), w, {w, h}, k, b0.data());
                _QXBI_FastGauss_8u_C1R_SSE(src.data(), w, d1.data(), w, {w, h}, k, b1.data());
                for (size_t i = (sz1 + 7) / 8; i < b1.size(); ++i) ASSERT_EQ(b1[i], 0xA5A5A5A5A5A5A5A5ull) << k;
                for (size_t i = 0; i < ref.size(); ++i) {
                    ASSERT_EQ(int(d0[i]), int(ref[i]))
                        << "plain level " << int(level) << " k " << k << " " << w << "x" << h;
                    ASSERT_EQ(int(d1[i]), int(ref[i])) << "simd level " << int(level) << " k " << k << " " << w << "x"
                                                       << h << " at " << i % w << "," << i / w;
                }
            });
        }
    }
}

// Rows long enough for every vector arrangement (nearest, exact integers,
// float), integer and fractional ratios, shrinks to one pixel.
TEST(FilterHostileBrute, Resize8uWideRowsEveryRatio) {
    std::mt19937 rng(89);
    const uint32_t types[] = {1, 2, 4, 8, 16};
    struct R {
        int32_t sw, sh, dw, dh;
    };
    std::vector<R> rs;
    // For each base width the cases halve, double, quarter the width, scale by 3:2 and 2:3, and
    // add one random ratio, so both integer and fractional factors occur at every row length.
    for (const int32_t base : {7, 33, 64, 97, 130}) {
        rs.push_back({base * 2, base, base, base * 2});
        rs.push_back({base, base / 2 + 1, base * 2, base + 3});
        rs.push_back({base * 4, 8, base, 2});
        rs.push_back({base * 3, 9, base * 2, 6});
        rs.push_back({base * 2, 6, base * 3, 9});
        rs.push_back({base * 2, 8, base, 4});
        rs.push_back({base, 5, base + 1 + static_cast<int32_t>(rng() % 50), 3 + static_cast<int32_t>(rng() % 7)});
    }
    // These add extreme shapes: long rows shrunk to one pixel, one pixel stretched to thousands,
    // and long columns shrunk.
    for (const R r : {R{1000, 2, 1, 1}, R{1, 1, 3000, 3}, R{2, 1000, 1, 7}, R{5, 1, 4097, 1}, R{4096, 3, 2048, 1},
                      R{1023, 2, 511, 3}, R{999, 1, 1998, 2}, R{3, 2, 1, 1000}})
        rs.push_back(r);
    for (const R& r : rs)
        for (const uint32_t type : types) {
            const QXBI_SIZE ss{r.sw, r.sh}, ds{r.dw, r.dh};
            std::vector<uint8_t> src(static_cast<size_t>(ss.width) * ss.height);
            // Each image is random bytes, pure black and white, or a repeating ramp of i % 7 * 40
            // (0 to 240).
            const int kind = static_cast<int>(rng() % 3);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = kind == 0   ? static_cast<uint8_t>(rng())
                         : kind == 1 ? ((rng() & 1) ? 255 : 0)
                                     : static_cast<uint8_t>(i % 7 * 40);
            const auto ref = resizeTwoPasses<uint8_t>(src, ss, ds, type);
            uint64_t sz = 0;
            _QXBI_ResizeBufferSize_32f(ss, ds, &sz);
            std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
            atEveryLevel([&](SimdLevel level) {
                // The destination step adds five columns of 0x5A that must survive every level and
                // type.
                const int32_t dstep = ds.width + 5;
                std::vector<uint8_t> dst(static_cast<size_t>(dstep) * ds.height, 0x5A);
                _QXBI_Resize_8u_C1R(src.data(), ss.width, ss, dst.data(), dstep, ds, type,
                                    reinterpret_cast<uint8_t*>(buf.data()));
                for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull);
                for (int32_t y = 0; y < ds.height; ++y)
                    for (int32_t x = 0; x < dstep; ++x)
                        ASSERT_EQ(int(dst[static_cast<size_t>(y) * dstep + x]),
                                  x < ds.width ? int(ref[static_cast<size_t>(y) * ds.width + x]) : 0x5A)
                            << "level " << int(level) << " type " << type << " " << ss.width << "x" << ss.height
                            << " -> " << ds.width << "x" << ds.height << " at " << x << "," << y;
            });
        }
}

// Runs f(src, srcStep, dst, dstStep) on an image stored top-down and the same
// image stored bottom-up (negative steps), and in place where allowed.
template <typename T, typename F>
void flipAndInPlace(int32_t w, int32_t h, const std::vector<T>& img, F f, bool inPlace, const char* name) {
    std::vector<T> ref(img.size(), T(0));
    // The reference is the call on ordinary top-down storage.
    f(img.data(), w, ref.data(), w);
    // Bottom-up storage.
    std::vector<T> flipped(img.size()), out(img.size(), T(1));
    // Row y of the image is stored as row h - 1 - y. Passing the last row's address with step -w
    // lets the filter see the same logical image. The output is likewise bottom-up and is compared
    // row for row with the reference.
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(img.data() + static_cast<size_t>(y) * w, w, flipped.data() + static_cast<size_t>(h - 1 - y) * w);
    f(flipped.data() + static_cast<size_t>(h - 1) * w, -w, out.data() + static_cast<size_t>(h - 1) * w, -w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(out[static_cast<size_t>(h - 1 - y) * w + x], ref[static_cast<size_t>(y) * w + x])
                << name << " flipped " << w << "x" << h << " at " << x << "," << y;
    // In place, source and destination are the same buffer with step w, and the result must equal
    // the out-of-place reference.
    if (inPlace) {
        std::vector<T> io = img;
        f(io.data(), w, io.data(), w);
        for (size_t i = 0; i < io.size(); ++i) ASSERT_EQ(io[i], ref[i]) << name << " in place " << w << "x" << h;
    }
}

TEST(FilterHostileBrute, NegativeStepsAndInPlace) {
    std::mt19937 rng(97);
    // Room for the scratch of every call below (sizes up to 90 x 20).
    std::vector<uint64_t> buf(1 << 15);
    // All calls share one scratch of 2^15 words, 256 KiB.
    uint8_t* b = reinterpret_cast<uint8_t*>(buf.data());
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 40; ++it) {
            const int32_t w = 1 + rng() % 90, h = 1 + rng() % 20;
            const int32_t mw = 1 + rng() % 9, mh = 1 + rng() % 9;
            std::vector<uint8_t> img(static_cast<size_t>(w) * h);
            for (auto& v : img) v = static_cast<uint8_t>(rng());
            flipAndInPlace<uint8_t>(
                w, h, img,
                [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
                    _QXBI_FilterMax_8u_C1R(s, ss, d, ds, {w, h}, {mw, mh}, b);
                },
                true, "max");
            flipAndInPlace<uint8_t>(
                w, h, img,
                [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
                    // The mean mask is cut to the region here so that only negative steps and
                    // in-place use are in question.
                    _QXBI_FilterMean_8u_C1R(s, ss, d, ds, {w, h}, {std::min(mw, w), std::min(mh, h)}, b);
                },
                true, "mean");
            const int32_t k = 1 + static_cast<int32_t>(rng() % 12);
            // k / 3 equals the rounded (k - 1) / 3 of refGauss for every k from 3 to 12; for
            // example k = 8 gives 2. The Gaussian runs only when the region is at least its
            // support in both directions.
            const int32_t u = k >= 3 ? (k - 1 + 1) / 3 : 1;
            if (w >= 3 * u + 1 && h >= 3 * u + 1) {
                flipAndInPlace<uint8_t>(
                    w, h, img,
                    [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
                        _QXBI_FastGauss_8u_C1R(s, ss, d, ds, {w, h}, k, b);
                    },
                    true, "gauss");
                flipAndInPlace<uint8_t>(
                    w, h, img,
                    [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
                        _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, {w, h}, k, b);
                    },
                    true, "gaussSse");
            }
            // The large-size median runs only when the mask fits the region, and like the network
            // medians only out of place.
            if (mw <= w && mh <= h) {
                flipAndInPlace<uint8_t>(
                    w, h, img,
                    [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
                        _QXBI_FilterMedianLargeSize_8u_C1R_SSE(s, ss, d, ds, {w, h}, {mw, mh},
                                                               reinterpret_cast<uint16_t*>(b));
                    },
                    false, "median");
            }
            flipAndInPlace<uint8_t>(
                w, h, img,
                [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
                    _QXBI_FilterMedian5x5_8u_C1R_SSE(s, ss, d, ds, {w, h});
                },
                false, "median5");
            flipAndInPlace<uint8_t>(
                w, h, img,
                [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds) {
                    _QXBI_FilterMedian3x3_8u_C1R_SSE(s, ss, d, ds, {w, h});
                },
                false, "median3");
            (void)level;
        }
    });
}

// Even counts round per type: 8u rounds the average up, 16u down, and 16s toward zero, so -3 and 0
// give -1. Floating types average in long double, so two maxima give max instead of overflowing.
template <typename T>
T evenRef(T a, T b) {
    if constexpr (std::is_same_v<T, uint8_t>)
        return static_cast<T>((a + b + 1) >> 1);
    else if constexpr (std::is_same_v<T, uint16_t>)
        return static_cast<T>((a + b) >> 1);
    else if constexpr (std::is_same_v<T, int16_t>)
        return static_cast<T>((a + b) / 2);
    else {
        const long double m = (static_cast<long double>(a) + b) / 2;
        return static_cast<T>(m);
    }
}

template <typename T, typename Fn>
void checkAnyMaskMedian(Fn fn, std::vector<T> pool, const char* name) {
    std::mt19937 rng(101);
    for (int it = 0; it < 150; ++it) {
        const int32_t w = 1 + rng() % 14, h = 1 + rng() % 14;
        // Masks reach twice the region plus two, so windows are clipped on both sides at once.
        const int32_t mw = 1 + rng() % (2 * w + 2), mh = 1 + rng() % (2 * h + 2);
        const int32_t sstep = w + 2;
        // The source step is w + 2. Pool values also fill the two padding columns, which the
        // reference never reads.
        std::vector<T> src(static_cast<size_t>(sstep) * h, pool[0]);
        for (auto& v : src) v = pool[rng() % pool.size()];
        // The scratch holds exactly mw * mh elements followed by eight elements of 77, which must
        // be unchanged after the call.
        std::vector<T> buf(static_cast<size_t>(mw) * mh + 8, T(77));
        const int32_t dstep = w + 3;
        std::vector<T> dst(static_cast<size_t>(dstep) * h, T(9));
        fn(src.data(), sstep, dst.data(), dstep, QXBI_SIZE{w, h}, QXBI_SIZE{mw, mh}, buf.data());
        for (size_t i = static_cast<size_t>(mw) * mh; i < buf.size(); ++i) ASSERT_EQ(buf[i], T(77)) << name;
        const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
        std::vector<T> v;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < dstep; ++x) {
                const T got = dst[static_cast<size_t>(y) * dstep + x];
                // The padding columns of the destination must keep their fill of 9.
                if (x >= w) {
                    ASSERT_EQ(got, T(9)) << name;
                    continue;
                }
                v.clear();
                for (int32_t yy = std::max(0, y - ay); yy <= std::min(h - 1, y - ay + mh - 1); ++yy)
                    for (int32_t xx = std::max(0, x - ax); xx <= std::min(w - 1, x - ax + mw - 1); ++xx)
                        v.push_back(src[static_cast<size_t>(yy) * sstep + xx]);
                std::sort(v.begin(), v.end());
                const size_t n = v.size();
                // Odd windows take the middle element; even ones take evenRef of the two middle
                // ones.
                const T e = (n & 1) ? v[n / 2] : evenRef<T>(v[n / 2 - 1], v[n / 2]);
                ASSERT_EQ(got, e) << name << " " << w << "x" << h << " m " << mw << "x" << mh << " at " << x << ","
                                  << y;
            }
    }
}

// Every type with its even-count rule, range ends, the buffer of exactly
// mw x mh elements.
TEST(FilterHostileBrute, AnyMaskMediansWithMasksLargerThanTheRegion) {
    // The 8u form takes no scratch, so the wrapper drops the buffer argument; its canaries stay
    // untouched by construction.
    checkAnyMaskMedian<uint8_t>([](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m,
                                   uint8_t*) { _QXBI_FilterMedian_8u_C1R(s, ss, d, ds, r, m); },
                                {0, 1, 2, 254, 255, 100, 101}, "8u");
    checkAnyMaskMedian<uint16_t>(_QXBI_FilterMedian_16u_C1R, {0, 1, 65535, 65534, 32768, 7}, "16u");
    checkAnyMaskMedian<int16_t>(_QXBI_FilterMedian_16s_C1R, {-32768, 32767, -3, 0, -1, 1, 2}, "16s");
    // The float and double pools include both range ends, so an even window with two maxima checks
    // that the average does not overflow.
    checkAnyMaskMedian<float>(_QXBI_FilterMedian_32f_C1R,
                              {-3.4028235e38f, 3.4028235e38f, 3.4028233e38f, -1.f, 0.f, 1e-45f, 7.f}, "32f");
    checkAnyMaskMedian<double>(_QXBI_FilterMedian_64f_C1R,
                               {-1.7976931348623157e308, 1.7976931348623157e308, -1.0, 0.0, 5e-324, 7.0}, "64f");
}

// Regions wider than the SIMD form's strip can hold in one piece.
TEST(FilterHostileBrute, FastGaussSimdPastTheStripLimit) {
    std::mt19937 rng(103);
    for (const int32_t k : {3, 11, 14, 40}) {
        // Widths of 17000 to 21999 with only 14 rows. The SIMD form must match the plain form
        // computed with the level capped at plain.
        const int32_t w = 17000 + static_cast<int32_t>(rng() % 5000), h = 14;
        std::vector<uint8_t> src(static_cast<size_t>(w) * h);
        for (auto& v : src) v = static_cast<uint8_t>(rng());
        uint64_t sz0 = 0, sz1 = 0;
        _QXBI_FastGaussBufferSize_8u({w, h}, k, &sz0);
        _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &sz1);
        std::vector<uint64_t> b0(sz0 / 8 + 16, 0xA5A5A5A5A5A5A5A5ull), b1(sz1 / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
        std::vector<uint8_t> ref(src.size(), 1);
        qx::common::setSimdLevelCap(SimdLevel::kPlain);
        _QXBI_FastGauss_8u_C1R(src.data(), w, ref.data(), w, {w, h}, k, b0.data());
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
        atEveryLevel([&](SimdLevel level) {
            std::vector<uint8_t> d1(src.size(), 1);
            _QXBI_FastGauss_8u_C1R_SSE(src.data(), w, d1.data(), w, {w, h}, k, b1.data());
            for (size_t i = (sz1 + 7) / 8; i < b1.size(); ++i) ASSERT_EQ(b1[i], 0xA5A5A5A5A5A5A5A5ull) << k;
            for (size_t i = 0; i < ref.size(); ++i)
                ASSERT_EQ(int(d1[i]), int(ref[i]))
                    << "level " << int(level) << " k " << k << " w " << w << " at " << i % w << "," << i / w;
        });
    }
}

// Masks up to twice the region: the threshold of the reflected mean.
TEST(FilterHostileBrute, DynamicThresholdWithHugeMasks) {
    std::mt19937 rng(107);
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 25; ++it) {
            const int32_t w = 1 + rng() % 40, h = 1 + rng() % 20;
            // mh is capped at 128, as in the 8u mean, while masks still reach twice the region
            // plus two.
            const int32_t mw = 1 + rng() % (2 * w + 2), mh = 1 + rng() % std::min(128, 2 * h + 2);
            // off ranges over -10..10 and mode over 0..4. Modes 0 and 4 both fall to the default
            // greater-or-equal test.
            const int32_t off = static_cast<int32_t>(rng() % 21) - 10, mode = static_cast<int32_t>(rng() % 5);
            std::vector<uint8_t> src(static_cast<size_t>(w) * h);
            for (auto& v : src) v = static_cast<uint8_t>(rng());
            uint64_t sz = 0;
            _QXBI_ThresholdDynMeanBufferSize_8u({w, h}, &sz);
            std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
            std::vector<uint8_t> dst(src.size(), 9);
            _QXBI_ThresholdDynMean_8u_C1R(src.data(), w, dst.data(), w, {w, h}, {mw, mh}, off, mode,
                                          reinterpret_cast<uint8_t*>(buf.data()));
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull);
            // The threshold is compared against refMean, the reflected mean truncated toward zero,
            // the same rule the 8u mean test holds FilterMean to.
            const auto mean = refMean(src, w, h, mw, mh);
            for (size_t i = 0; i < src.size(); ++i) {
                // The values are widened to int64, so t - off and t + off can go below 0 or above
                // 255 without wrapping.
                const int64_t sv = src[i], t = mean[i];
                bool on;
                switch (mode) {
                    case 1:
                        on = sv <= t - off;
                        break;
                    case 2:
                        on = sv == t - off;
                        break;
                    case 3:
                        on = sv != t - off;
                        break;
                    default:
                        on = sv >= t + off;
                }
                ASSERT_EQ(int(dst[i]), on ? 255 : 0)
                    << "level " << int(level) << " " << w << "x" << h << " m " << mw << "x" << mh;
            }
            // Float form: the threshold of the float mean.
            std::vector<float> fs(src.begin(), src.end()), fm(src.size());
            // The float form is held to the library's own 32f mean rather than a brute-force one,
            // so only the comparison step is checked here.
            _QXBI_ThresholdDynMeanBufferSize_32f({w, h}, &sz);
            std::vector<uint64_t> fb(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
            // mb, the scratch for FilterMean, is sized from the threshold's 32f buffer size.
            std::vector<uint64_t> mb(sz / 8 + 16);
            _QXBI_FilterMean_32f_C1R(fs.data(), w, fm.data(), w, {w, h}, {mw, mh}, mb.data());
            _QXBI_ThresholdDynMean_32f8u_C1R(fs.data(), w, dst.data(), w, {w, h}, {mw, mh}, float(off), mode,
                                             reinterpret_cast<uint8_t*>(fb.data()));
            for (size_t i = (sz + 7) / 8; i < fb.size(); ++i) ASSERT_EQ(fb[i], 0xA5A5A5A5A5A5A5A5ull);
            for (size_t i = 0; i < src.size(); ++i) {
                const float sv = fs[i], t = fm[i], o = float(off);
                bool on;
                switch (mode) {
                    case 1:
                        on = sv <= t - o;
                        break;
                    case 2:
                        on = sv == t - o;
                        break;
                    case 3:
                        on = sv != t - o;
                        break;
                    default:
                        on = sv >= t + o;
                }
                ASSERT_EQ(int(dst[i]), on ? 255 : 0) << "32f level " << int(level);
            }
        }
    });
}

template <typename T, typename Fn>
void checkMedian3x3(Fn fn, std::vector<T> pool, const char* name) {
    std::mt19937 rng(109);
    atEveryLevel([&](SimdLevel level) {
        for (int it = 0; it < 60; ++it) {
            // Widths up to 70 cover odd lengths and partial vector blocks. The source step is w +
            // 1 and the destination step w + 2, so neither step equals the width.
            const int32_t w = 1 + rng() % 70, h = 1 + rng() % 6;
            const int32_t sstep = w + 1, dstep = w + 2;
            std::vector<T> src(static_cast<size_t>(sstep) * h);
            for (auto& v : src) v = pool[rng() % pool.size()];
            std::vector<T> dst(static_cast<size_t>(dstep) * h, T(9));
            fn(src.data(), sstep, dst.data(), dstep, QXBI_SIZE{w, h});
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < dstep; ++x) {
                    const T got = dst[static_cast<size_t>(y) * dstep + x];
                    // Destination padding columns must keep the fill of 9.
                    if (x >= w) {
                        ASSERT_EQ(got, T(9));
                        continue;
                    }
                    // The reference takes the 3x3 window with coordinates clamped to the region,
                    // so edge rows and columns repeat, and its fifth smallest value comes from
                    // nth_element.
                    T v[9];
                    int n = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            v[n++] = (src[static_cast<size_t>(std::clamp(y + dy, 0, h - 1)) * sstep +
                                          std::clamp(x + dx, 0, w - 1)]);
                    std::nth_element(v, v + 4, v + 9);
                    ASSERT_EQ(got, v[4]) << name << " level " << int(level) << " " << w << "x" << h << " at " << x
                                         << "," << y;
                }
        }
    });
}

TEST(FilterHostileBrute, Median3x3EveryTypeOddWidths) {
    checkMedian3x3<uint8_t>(_QXBI_FilterMedian3x3_8u_C1R, {0, 1, 2, 128, 254, 255}, "8u");
    checkMedian3x3<uint8_t>(_QXBI_FilterMedian3x3_8u_C1R_SSE, {0, 1, 2, 128, 254, 255}, "8uSSE");
    checkMedian3x3<uint16_t>(_QXBI_FilterMedian3x3_16u_C1R, {0, 1, 32767, 32768, 65535}, "16u");
    checkMedian3x3<int16_t>(_QXBI_FilterMedian3x3_16s_C1R, {-32768, -1, 0, 1, 32767}, "16s");
    // The float pool has both infinities and the smallest denormal, so the comparison order has to
    // handle every value.
    checkMedian3x3<float>(_QXBI_FilterMedian3x3_32f_C1R,
                          {-3.4e38f, -std::numeric_limits<float>::infinity(), -0.5f, 0.f, 1e-45f, 3.4e38f,
                           std::numeric_limits<float>::infinity()},
                          "32f");
    checkMedian3x3<double>(_QXBI_FilterMedian3x3_64f_C1R, {-1e308, -0.5, 0.0, 5e-324, 1e308}, "64f");
}

// The double form: both passes in double over the float weights.
TEST(FilterHostileBrute, Resize64fAgainstTwoPassesWrittenOut) {
    std::mt19937 rng(113);
    // The types cycle through 1, 2, 4, 8, 16 and 7.
    const uint32_t types[] = {1, 2, 4, 8, 16, 7};
    for (int it = 0; it < 60; ++it) {
        const QXBI_SIZE ss{1 + static_cast<int32_t>(rng() % 37), 1 + static_cast<int32_t>(rng() % 13)};
        const QXBI_SIZE ds{1 + static_cast<int32_t>(rng() % 41), 1 + static_cast<int32_t>(rng() % 15)};
        if (ss.width == ds.width && ss.height == ds.height) continue;
        const uint32_t type = types[it % 6];
        std::vector<double> src(static_cast<size_t>(ss.width) * ss.height);
        for (auto& v : src)
            v = static_cast<double>(static_cast<int32_t>(rng() % 2001) - 1000) * 1e-3 * ((rng() & 1) ? 1e300 : 1.0);
        // resizeTable fills the source index and float weight of every tap for each output
        // position and returns the tap count.
        auto table = [&](int32_t sl, int32_t dl, std::vector<int32_t>& idx, std::vector<float>& wt) {
            return resizeTable(sl, dl, type, idx, wt);
        };
        std::vector<int32_t> vi, hi;
        std::vector<float> vw, hw;
        const int32_t nv = table(ss.height, ds.height, vi, vw);
        const int32_t nh = table(ss.width, ds.width, hi, hw);
        // The vertical pass runs first, into an intermediate of source width by destination
        // height; the horizontal pass follows. Both accumulate in double in tap order with the
        // float weights widened, which is the order the double form must reproduce bit for bit.
        std::vector<double> inter(static_cast<size_t>(ss.width) * ds.height),
            ref(static_cast<size_t>(ds.width) * ds.height);
        for (int32_t y = 0; y < ds.height; ++y)
            for (int32_t x = 0; x < ss.width; ++x) {
                double acc = 0;
                for (int32_t m = 0; m < nv; ++m)
                    acc = acc +
                          src[static_cast<size_t>(vi[y * nv + m]) * ss.width + x] * static_cast<double>(vw[y * nv + m]);
                inter[static_cast<size_t>(y) * ss.width + x] = acc;
            }
        for (int32_t y = 0; y < ds.height; ++y)
            for (int32_t x = 0; x < ds.width; ++x) {
                double acc = 0;
                for (int32_t m = 0; m < nh; ++m)
                    acc = acc + static_cast<double>(hw[x * nh + m]) *
                                    inter[static_cast<size_t>(y) * ss.width + hi[x * nh + m]];
                ref[static_cast<size_t>(y) * ds.width + x] = acc;
            }
        uint64_t sz = 0;
        _QXBI_ResizeBufferSize_64f(ss, ds, &sz);
        std::vector<uint64_t> buf(sz / 8 + 16, 0xA5A5A5A5A5A5A5A5ull);
        atEveryLevel([&](SimdLevel level) {
            std::vector<double> dst(ref.size(), 3.0);
            _QXBI_Resize_64f_C1R(src.data(), ss.width, ss, dst.data(), ds.width, ds, type,
                                 reinterpret_cast<uint8_t*>(buf.data()));
            // The scratch canaries are checked at every level before the pixels are compared for
            // exact equality.
            for (size_t i = (sz + 7) / 8; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5A5A5A5A5A5A5A5ull);
            for (size_t i = 0; i < ref.size(); ++i)
                ASSERT_EQ(dst[i], ref[i]) << "level " << int(level) << " type " << type << " " << ss.width << "x"
                                          << ss.height << " -> " << ds.width << "x" << ds.height << " at " << i;
        });
    }
}

}  // namespace
