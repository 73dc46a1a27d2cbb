// Van Herk line filters and the max/min filters against brute-force clipped
// windows, for all five element types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "maxmin_mid.h"
#include "maxmin_small.h"
#include "qx_test_image.h"
#include "qxbi_maxmin.h"
#include "qx_test_simd.h"

namespace {

template <typename T>
struct Ops;

#define QX_OPS(t, T, C1IR_MAX, C1IR_MIN, HAS_I)                          \
    template <>                                                          \
    struct Ops<T> {                                                      \
        static constexpr auto lineSize = QXBI_FLT_VanherkBufferSize_##t; \
        static constexpr auto lineMax = QXBI_FLT_VanherkMax_##t;         \
        static constexpr auto lineMin = QXBI_FLT_VanherkMin_##t;         \
        static constexpr auto lineMaxI = QXBI_FLT_VanherkMax_##t##_I;    \
        static constexpr auto lineMinI = QXBI_FLT_VanherkMin_##t##_I;    \
        static constexpr auto maxSize = _QXBI_FilterMaxBufferSize_##t;   \
        static constexpr auto minSize = _QXBI_FilterMinBufferSize_##t;   \
        static constexpr auto filterMax = _QXBI_FilterMax_##t##_C1R;     \
        static constexpr auto filterMin = _QXBI_FilterMin_##t##_C1R;     \
        static constexpr auto filterMaxI = C1IR_MAX;                     \
        static constexpr auto filterMinI = C1IR_MIN;                     \
        static constexpr bool hasInPlace = HAS_I;                        \
    };

QX_OPS(8u, uint8_t, &_QXBI_FilterMax_8u_C1IR, &_QXBI_FilterMin_8u_C1IR, true)
QX_OPS(16u, uint16_t, nullptr, nullptr, false)
QX_OPS(16s, int16_t, &_QXBI_FilterMax_16s_C1IR, &_QXBI_FilterMin_16s_C1IR, true)
QX_OPS(32f, float, &_QXBI_FilterMax_32f_C1IR, &_QXBI_FilterMin_32f_C1IR, true)
QX_OPS(64f, double, nullptr, nullptr, false)

template <typename T>
std::vector<T> randomData(size_t n, std::mt19937& rng) {
    std::vector<T> v(n);
    if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<T> d(-1000, 1000);
        for (auto& e : v) e = d(rng);
    } else {
        std::uniform_int_distribution<int> d(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        for (auto& e : v) e = static_cast<T>(d(rng));
    }
    return v;
}

// Brute-force extremum over the window clipped to the region.
template <typename T>
std::vector<T> bruteFilter(const std::vector<T>& src, int w, int h, int mw, int mh, bool isMax) {
    std::vector<T> out(static_cast<size_t>(w) * h);
    const int ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool any = false;
            T best{};
            for (int yy = y - ay; yy < y - ay + mh; ++yy)
                for (int xx = x - ax; xx < x - ax + mw; ++xx) {
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    const T v = src[static_cast<size_t>(yy) * w + xx];
                    if (!any || (isMax ? v > best : v < best)) best = v;
                    any = true;
                }
            out[static_cast<size_t>(y) * w + x] = best;
        }
    return out;
}

template <typename T>
class MaxMinTyped : public ::testing::Test {};
using Types = ::testing::Types<uint8_t, uint16_t, int16_t, float, double>;
TYPED_TEST_SUITE(MaxMinTyped, Types);

TYPED_TEST(MaxMinTyped, LineFiltersMatchBruteForceForEveryAnchor) {
    using T = TypeParam;
    using O = Ops<T>;
    std::mt19937 rng(7);
    for (int len = 0; len <= 23; ++len)
        for (int k = 1; k <= 9; ++k)
            for (int a = 0; a < k; ++a) {
                uint64_t size = 0;
                O::lineSize(len, k, &size);
                std::vector<uint8_t> buf(size);
                // Source with stride 3, destination with stride 2.
                std::vector<T> src = randomData<T>(static_cast<size_t>(len) * 3 + 1, rng);
                std::vector<T> dMax(static_cast<size_t>(len) * 2 + 1), dMin(dMax.size());
                O::lineMax(src.data(), 3, dMax.data(), 2, len, k, a, buf.data());
                O::lineMin(src.data(), 3, dMin.data(), 2, len, k, a, buf.data());
                std::vector<T> inMax = src, inMin = src;
                O::lineMaxI(inMax.data(), 3, len, k, a, buf.data());
                O::lineMinI(inMin.data(), 3, len, k, a, buf.data());
                for (int i = 0; i < len; ++i) {
                    T mx = std::numeric_limits<T>::lowest(), mn = std::numeric_limits<T>::max();
                    for (int j = std::max(0, i - a); j <= std::min(len - 1, i - a + k - 1); ++j) {
                        mx = std::max(mx, src[static_cast<size_t>(j) * 3]);
                        mn = std::min(mn, src[static_cast<size_t>(j) * 3]);
                    }
                    ASSERT_EQ(dMax[static_cast<size_t>(i) * 2], mx) << len << " " << k << " " << a << " " << i;
                    ASSERT_EQ(dMin[static_cast<size_t>(i) * 2], mn);
                    ASSERT_EQ(inMax[static_cast<size_t>(i) * 3], mx);
                    ASSERT_EQ(inMin[static_cast<size_t>(i) * 3], mn);
                }
            }
}

TYPED_TEST(MaxMinTyped, FiltersMatchClippedWindowAndInPlaceForm) {
    using T = TypeParam;
    using O = Ops<T>;
    std::mt19937 rng(11);
    struct Case {
        int w, h, mw, mh;
    };
    const Case cases[] = {{1, 1, 1, 1},
                          {5, 4, 1, 1},
                          {7, 5, 3, 3},
                          {9, 6, 4, 2},
                          {6, 9, 2, 5},
                          {3, 2, 7, 5},
                          {1, 7, 3, 4},
                          {8, 1, 5, 1},
                          // Masks up to 3 x 3 on integers take the direct path, also wider than the region.
                          {2, 1, 3, 3},
                          {37, 19, 3, 2},
                          {2, 3, 5, 5},
                          {13, 11, 27, 23},
                          {17, 12, 6, 8},
                          // In place: many bands of columns; no band fits (column by column).
                          {300, 40, 3, 31},
                          {70, 33, 4, 18},
                          {20, 20, 1, 41}};
    for (const Case& c : cases) {
        const QXBI_SIZE roi{c.w, c.h}, mask{c.mw, c.mh};
        const int srcStep = c.w + 3, dstStep = c.w + 1;
        std::vector<T> src = randomData<T>(static_cast<size_t>(srcStep) * c.h, rng);
        std::vector<T> dense(static_cast<size_t>(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                dense[static_cast<size_t>(y) * c.w + x] = src[static_cast<size_t>(y) * srcStep + x];
        for (const bool isMax : {true, false}) {
            uint64_t size = 0;
            (isMax ? O::maxSize : O::minSize)(roi, mask, &size);
            std::vector<uint8_t> buf(size);
            std::vector<T> dst(static_cast<size_t>(dstStep) * c.h);
            (isMax ? O::filterMax : O::filterMin)(src.data(), srcStep, dst.data(), dstStep, roi, mask, buf.data());
            const std::vector<T> ref = bruteFilter(dense, c.w, c.h, c.mw, c.mh, isMax);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(dst[static_cast<size_t>(y) * dstStep + x], ref[static_cast<size_t>(y) * c.w + x])
                        << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh << " at " << x << "," << y;
            // C1R called with dst == src takes the in-place order of passes.
            std::vector<T> same = src;
            (isMax ? O::filterMax : O::filterMin)(same.data(), srcStep, same.data(), srcStep, roi, mask, buf.data());
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(same[static_cast<size_t>(y) * srcStep + x], ref[static_cast<size_t>(y) * c.w + x]);
            if constexpr (O::hasInPlace) {
                auto inPlace = isMax ? O::filterMaxI : O::filterMinI;
                std::vector<T> io = src;
                inPlace(io.data(), srcStep, roi, mask, buf.data());
                for (int y = 0; y < c.h; ++y)
                    for (int x = 0; x < c.w; ++x)
                        ASSERT_EQ(io[static_cast<size_t>(y) * srcStep + x], ref[static_cast<size_t>(y) * c.w + x]);
            }
        }
    }
}

template <typename T>
class SmallMaskTyped : public ::testing::Test {};
using IntTypes = ::testing::Types<uint8_t, uint16_t, int16_t>;
TYPED_TEST_SUITE(SmallMaskTyped, IntTypes);

// Masks up to 5 x 5 on integer images take their own row steps: every form
// this CPU runs against the clipped window (in place too, for heights up to
// 4), on every width 1..70 (vector
// blocks, tails) for square masks, on every mask shape for a few widths,
// heights 1..5 and 9 (pairs of rows sharing their common rows, the clipped
// rows at the top and bottom), random values and the type's extremes only.
TYPED_TEST(SmallMaskTyped, EveryFormEqualsTheClippedWindow) {
    using T = TypeParam;
    using qx::common::SimdLevel;
    const std::vector<SimdLevel> paths =
        qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512});
    std::mt19937 rng(13);
    struct Case {
        int w, mw, mh;
    };
    std::vector<Case> cases;
    for (int w = 1; w <= 70; ++w)
        for (const int k : {2, 3, 5}) cases.push_back({w, k, k});
    for (const int w : {1, 6, 67})
        for (int mw = 1; mw <= 5; ++mw)
            for (int mh = 1; mh <= 5; ++mh) cases.push_back({w, mw, mh});
    for (const Case& c : cases)
        for (const int h : {1, 2, 3, 4, 5, 9})
            for (const bool extremes : {false, true}) {
                const QXBI_SIZE roi{c.w, h}, mask{c.mw, c.mh};
                qxtest::Image<T> src(c.w, h, (c.w + h) % 2 == 0 ? 0 : 3);
                std::vector<T> dense(static_cast<size_t>(c.w) * h);
                const std::vector<T> values = randomData<T>(dense.size(), rng);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < c.w; ++x) {
                        T v = values[static_cast<size_t>(y) * c.w + x];
                        if (extremes) v = v & 1 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::lowest();
                        src.at(x, y) = v;
                        dense[static_cast<size_t>(y) * c.w + x] = v;
                    }
                uint64_t size = 0;
                Ops<T>::maxSize(roi, mask, &size);
                for (const bool isMax : {true, false}) {
                    const std::vector<T> ref = bruteFilter(dense, c.w, h, c.mw, c.mh, isMax);
                    for (const SimdLevel path : paths) {
                        qxtest::Scratch buf(size);
                        qxtest::Image<T> dst(c.w, h, 2, T(7));
                        qx::filter::filterSmallMask(src.data(), src.step, dst.data(), dst.step, roi, mask, buf.data(),
                                                    isMax, path);
                        // The row padding stays as it was.
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < dst.step; ++x)
                                ASSERT_EQ(dst.at(x, y), x < c.w ? ref[static_cast<size_t>(y) * c.w + x] : T(7))
                                    << c.w << "x" << h << " mask " << c.mw << "x" << c.mh << " max " << isMax
                                    << " path " << static_cast<int>(path) << " extremes " << extremes << " at " << x
                                    << "," << y;
                        if (c.mh > 4) continue;
                        // In place (windows reach at most one row up): the same values.
                        qxtest::Image<T> io = src;
                        qxtest::Scratch bufI(size);
                        qx::filter::filterSmallMaskInPlace(io.data(), io.step, roi, mask, bufI.data(), isMax, path);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < io.step; ++x)
                                ASSERT_EQ(io.at(x, y), x < c.w ? ref[static_cast<size_t>(y) * c.w + x] : src.at(x, y))
                                    << "in place " << c.w << "x" << h << " mask " << c.mw << "x" << c.mh << " max "
                                    << isMax << " path " << static_cast<int>(path) << " at " << x << "," << y;
                    }
                }
            }
}

// Masks with a side above 5 on integer images (separate images) take the
// block-wise van Herk column pass and the halving row pass: every form this
// CPU runs against the clipped window, on widths around every vector width
// (strips and their tails), heights that cut the blocks of mask-height rows
// anywhere (windows clipped at the top and bottom, rows past the region in
// the next block), mask widths that need 0 to 3 halving steps and random
// values and the type's extremes only. The two scratch rows come as separate
// blocks of exactly w + mw - 1 elements, a source without row padding for the
// odd cases, and the destination's row padding must stay as it was.
TYPED_TEST(SmallMaskTyped, MidMasksEveryFormEqualsTheClippedWindow) {
    using T = TypeParam;
    using qx::common::SimdLevel;
    const std::vector<SimdLevel> paths =
        qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512});
    std::mt19937 rng(17);
    struct Case {
        int w, h, mw, mh;
    };
    std::vector<Case> cases;
    for (const int w : {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 97, 127, 128, 129, 161})
        for (const int h : {1, 6, 13}) cases.push_back({w, h, 6, 6});
    for (const int w : {5, 33, 70})
        for (const Case m : {Case{0, 0, 11, 11}, Case{0, 0, 1, 9}, Case{0, 0, 9, 1}, Case{0, 0, 3, 17},
                             Case{0, 0, 21, 4}, Case{0, 0, 8, 7}, Case{0, 0, 17, 6}, Case{0, 0, 40, 2}})
            for (const int h : {1, 2, 7, 24, 31}) cases.push_back({w, h, m.mw, m.mh});
    for (const Case& c : cases)
        for (const bool extremes : {false, true}) {
            const QXBI_SIZE roi{c.w, c.h}, mask{c.mw, c.mh};
            qxtest::Image<T> src(c.w, c.h, (c.w + c.h) % 2 == 0 ? 0 : 3);
            std::vector<T> dense(static_cast<size_t>(c.w) * c.h);
            const std::vector<T> values = randomData<T>(dense.size(), rng);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    T v = values[static_cast<size_t>(y) * c.w + x];
                    if (extremes) v = v & 1 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::lowest();
                    src.at(x, y) = v;
                    dense[static_cast<size_t>(y) * c.w + x] = v;
                }
            const uint64_t rowBytes = sizeof(T) * static_cast<uint64_t>(c.w + c.mw - 1);
            for (const bool isMax : {true, false}) {
                const std::vector<T> ref = bruteFilter(dense, c.w, c.h, c.mw, c.mh, isMax);
                for (const SimdLevel path : paths) {
                    qxtest::Scratch rowA(rowBytes), rowB(rowBytes);
                    qxtest::Image<T> dst(c.w, c.h, 2, T(7));
                    qx::filter::filterMidMask(src.data(), src.step, dst.data(), dst.step, roi, mask, rowA.as<T>(),
                                              rowB.as<T>(), isMax, path);
                    for (int y = 0; y < c.h; ++y)
                        for (int x = 0; x < dst.step; ++x)
                            ASSERT_EQ(dst.at(x, y), x < c.w ? ref[static_cast<size_t>(y) * c.w + x] : T(7))
                                << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh << " max " << isMax << " path "
                                << static_cast<int>(path) << " extremes " << extremes << " at " << x << "," << y;
                }
            }
        }
}

// In place (C1R with dst == src; C1IR where the type has it), masks beyond
// the small in-place path: the row pass and the column pass's element-wise
// step in every form this CPU runs (chosen through the level cap) against the
// clipped window, on widths around the vector widths, bands of columns and
// heights that cut the blocks anywhere; the row padding stays as it was.
TYPED_TEST(SmallMaskTyped, InPlaceEveryFormEqualsTheClippedWindow) {
    using T = TypeParam;
    using qx::common::SimdLevel;
    const std::vector<SimdLevel> paths =
        qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512});
    struct CapGuard {
        ~CapGuard() { qx::common::setSimdLevelCap(SimdLevel::kAvx512); }
    } guard;
    std::mt19937 rng(19);
    struct Case {
        int w, h, mw, mh;
    };
    std::vector<Case> cases;
    for (const int w : {1, 7, 31, 32, 33, 63, 64, 65, 129, 300})
        for (const Case m : {Case{0, 0, 6, 6}, Case{0, 0, 11, 11}, Case{0, 0, 3, 9}, Case{0, 0, 9, 3}, Case{0, 0, 5, 5},
                             Case{0, 0, 1, 7}, Case{0, 0, 12, 1}})
            for (const int h : {1, 5, 26}) cases.push_back({w, h, m.mw, m.mh});
    for (const Case& c : cases) {
        const QXBI_SIZE roi{c.w, c.h}, mask{c.mw, c.mh};
        qxtest::Image<T> src(c.w, c.h, 3);
        std::vector<T> dense(static_cast<size_t>(c.w) * c.h);
        const std::vector<T> values = randomData<T>(dense.size(), rng);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) src.at(x, y) = dense[static_cast<size_t>(y) * c.w + x] = values[y * c.w + x];
        uint64_t size = 0;
        Ops<T>::maxSize(roi, mask, &size);
        for (const bool isMax : {true, false}) {
            const std::vector<T> ref = bruteFilter(dense, c.w, c.h, c.mw, c.mh, isMax);
            for (const SimdLevel path : paths) {
                qx::common::setSimdLevelCap(path);
                qxtest::Image<T> io = src;
                qxtest::Scratch buf(size);
                (isMax ? Ops<T>::filterMax : Ops<T>::filterMin)(io.data(), io.step, io.data(), io.step, roi, mask,
                                                                buf.data());
                for (int y = 0; y < c.h; ++y)
                    for (int x = 0; x < io.step; ++x)
                        ASSERT_EQ(io.at(x, y), x < c.w ? ref[static_cast<size_t>(y) * c.w + x] : src.at(x, y))
                            << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh << " max " << isMax << " path "
                            << static_cast<int>(path) << " at " << x << "," << y;
                if constexpr (Ops<T>::hasInPlace) {
                    qxtest::Image<T> ir = src;
                    (isMax ? Ops<T>::filterMaxI : Ops<T>::filterMinI)(ir.data(), ir.step, roi, mask, buf.data());
                    ASSERT_EQ(ir.px, io.px) << "C1IR " << c.w << "x" << c.h << " mask " << c.mw << "x" << c.mh;
                }
            }
        }
    }
}

TEST(MaxMin, EvenMaskReachesFurtherRight) {
    const uint8_t row[5] = {1, 2, 3, 4, 5};
    uint8_t out[5] = {};
    uint64_t size = 0;
    _QXBI_FilterMaxBufferSize_8u({5, 1}, {4, 1}, &size);
    std::vector<uint8_t> buf(size);
    _QXBI_FilterMax_8u_C1R(row, 5, out, 5, {5, 1}, {4, 1}, buf.data());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{3, 4, 5, 5, 5}));
}

TEST(MaxMin, FloatBorderNeverBeatsRealInfinity) {
    // A region of -inf must stay -inf under the maximum, +inf under the
    // minimum, also where the window reaches past the region.
    const int w = 6, h = 5;
    const QXBI_SIZE roi{w, h}, mask{5, 3};
    uint64_t size = 0;
    _QXBI_FilterMaxBufferSize_32f(roi, mask, &size);
    std::vector<uint8_t> buf(size);
    std::vector<float> src(w * h, -INFINITY), dst(w * h, 0.0f);
    _QXBI_FilterMax_32f_C1R(src.data(), w, dst.data(), w, roi, mask, buf.data());
    for (float v : dst) EXPECT_EQ(v, -INFINITY);
    std::vector<double> srcD(w * h, INFINITY), dstD(w * h, 0.0);
    _QXBI_FilterMinBufferSize_64f(roi, mask, &size);
    buf.assign(size, 0);
    _QXBI_FilterMin_64f_C1R(srcD.data(), w, dstD.data(), w, roi, mask, buf.data());
    for (double v : dstD) EXPECT_EQ(v, INFINITY);
}

TEST(MaxMin, StereoSized16sScratchServesSmallerMasks) {
    // The stereo engine sizes the scratch once for 51 x 51 and runs 3 x 3 and
    // other square masks with it.
    const int w = 64, h = 40;
    const QXBI_SIZE roi{w, h};
    uint64_t size = 0;
    _QXBI_FilterMinBufferSize_16s(roi, {51, 51}, &size);
    std::vector<uint8_t> buf(size);
    std::mt19937 rng(3);
    std::vector<int16_t> src = randomData<int16_t>(static_cast<size_t>(w) * h, rng);
    for (int k : {3, 9, 51}) {
        std::vector<int16_t> dst(src.size());
        _QXBI_FilterMin_16s_C1R(src.data(), w, dst.data(), w, roi, {k, k}, buf.data());
        EXPECT_EQ(dst, bruteFilter(src, w, h, k, k, false)) << k;
        _QXBI_FilterMax_16s_C1R(src.data(), w, dst.data(), w, roi, {k, k}, buf.data());
        EXPECT_EQ(dst, bruteFilter(src, w, h, k, k, true)) << k;
    }
}

TEST(MaxMin, EmptyRegionWritesNothing) {
    uint8_t dst[4] = {9, 9, 9, 9};
    const uint8_t src[4] = {1, 2, 3, 4};
    uint64_t size = 0;
    _QXBI_FilterMaxBufferSize_8u({0, 4}, {3, 3}, &size);
    std::vector<uint8_t> buf(size + 1);
    _QXBI_FilterMax_8u_C1R(src, 1, dst, 1, {0, 4}, {3, 3}, buf.data());
    _QXBI_FilterMax_8u_C1R(src, 4, dst, 4, {4, 0}, {3, 3}, buf.data());
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[3], 9);
}

}  // namespace
