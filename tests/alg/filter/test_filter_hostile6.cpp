// Exported helpers called directly with hostile input: the weight
// normalisation of the resize tables on rows of tiny and huge weights, the
// floating-point point samplers and remaps beside infinite and NaN pixels,
// and the floating mean filter on values near the top of the range beside
// infinities, against long-double references written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_simd.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

// ---------------------------------------------------------------------------
// Weight normalisation: rows whose sum or its reciprocal leaves the float
// range. Each weight must come out as w / sum (long double) within a few
// units in the last place.
TEST(FilterHostile6, NormalizeRowOfTinyAndHugeWeights) {
    const float kMax = std::numeric_limits<float>::max();
    const float kTiny = std::numeric_limits<float>::denorm_min();
    const std::vector<std::vector<float>> rows = {
        {1e-39f, 1e-39f},                    // sum 2e-39: 1 / sum overflows
        {kTiny, 0.0f, 0.0f},                 // the smallest subnormal alone
        {3 * kTiny, kTiny, -kTiny, 0.0f},    // subnormals of both signs
        {1e-38f, 3e-39f, 2e-39f, 5e-40f},    // normal and subnormal mixed
        {3e38f, 3e38f},                      // sum overflows: 1 / inf = 0
        {kMax, kMax, -kMax, 0.5f * kMax},    // running sum passes the range
        {2e38f, 2e38f, 2e38f, 1.0f, 1e-3f},  // tiny weights beside huge ones
        {0.25f, 0.5f, 0.125f, 0.125f},       // an ordinary row
        {1.0f, -0.0625f, 0.5f, 0.0f},        // an ordinary row with a negative tap
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<float> w = rows[r];
        long double sum = 0;
        for (const float v : rows[r]) sum += v;
        QXBI_GEO_resize_normalize_row(w.data(), static_cast<int32_t>(w.size()));
        for (size_t i = 0; i < w.size(); ++i) {
            const long double want = static_cast<long double>(rows[r][i]) / sum;
            ASSERT_TRUE(std::isfinite(w[i])) << "row " << r << " weight " << i << " gave " << w[i];
            EXPECT_NEAR(static_cast<double>(w[i]), static_cast<double>(want), 4e-7 * std::fabs(double(want)) + 1e-45)
                << "row " << r << " weight " << i;
        }
    }
    // Rows of ordinary weights keep the plain rule bit for bit: each weight
    // times the reciprocal of the ascending sum.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.2f, 1.0f);
    for (int it = 0; it < 200; ++it) {
        std::vector<float> w(1 + rng() % 9);
        for (float& v : w) v = u(rng);
        float sum = 0.0f;
        for (const float v : w) sum += v;
        if (sum == 0.0f) continue;
        const float inv = 1.0f / sum;
        std::vector<float> got = w;
        QXBI_GEO_resize_normalize_row(got.data(), static_cast<int32_t>(got.size()));
        for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(got[i], w[i] * inv);
    }
}

// ---------------------------------------------------------------------------
// Samplers beside non-finite pixels. The reference forms the weighted sum of
// the taps in long double with the exact weights of the fraction, leaving out
// the taps of weight 0 (a pixel that adds nothing to the sample), so an
// infinity of weight w > 0 gives that infinity, w < 0 its opposite, two
// opposite ones NaN, and a NaN pixel of weight 0 does not matter.

using LD = long double;

// Index rule of one axis (clamped position, neighbours repeated at the ends).
struct RefAxis {
    int32_t idx[4];  // i - 1, i, i + 1, i + 2
    LD t;
};

RefAxis refAxis(LD v, int32_t len) {
    const int32_t last = len - 1;
    RefAxis a{};
    int32_t i = last;
    a.t = 0;
    if (v < 0) {
        i = 0;
    } else if (v < last) {
        i = static_cast<int32_t>(v);
        a.t = v - i;
    }
    a.idx[0] = i > 0 ? i - 1 : 0;
    a.idx[1] = i;
    a.idx[2] = i < last ? i + 1 : last;
    a.idx[3] = i + 1 < last ? i + 2 : last;
    return a;
}

// Weights of the linear (2 taps: i, i + 1) and the Catmull-Rom (4 taps)
// samplers at fraction t, exact in long double for the fractions used here.
void refWeights(bool cubic, LD t, LD w[4]) {
    if (!cubic) {
        w[0] = 0;
        w[1] = 1 - t;
        w[2] = t;
        w[3] = 0;
        return;
    }
    w[0] = -t * (1 - t) * (1 - t) / 2;
    w[1] = (3 * t * t * t - 5 * t * t + 2) / 2;
    w[2] = (-3 * t * t * t + 4 * t * t + t) / 2;
    w[3] = (t * t * t - t * t) / 2;
}

// Sum of w[k] * v[k] over the taps of non-zero weight.
LD weighted(const LD w[4], const LD v[4]) {
    LD s = 0;
    for (int k = 0; k < 4; ++k)
        if (w[k] != 0) s += w[k] * v[k];
    return s;
}

template <typename T>
LD ref1D(const T* row, int32_t len, bool cubic, LD x) {
    const RefAxis a = refAxis(x, len);
    LD w[4], v[4];
    refWeights(cubic, a.t, w);
    for (int k = 0; k < 4; ++k) v[k] = row[a.idx[k]];
    return weighted(w, v);
}

template <typename T>
LD ref2D(const T* img, int32_t step, QXBI_SIZE size, bool cubic, LD x, LD y) {
    const RefAxis ax = refAxis(x, size.width), ay = refAxis(y, size.height);
    LD wx[4], wy[4], rows[4];
    refWeights(cubic, ax.t, wx);
    refWeights(cubic, ay.t, wy);
    for (int j = 0; j < 4; ++j) {
        LD v[4];
        for (int k = 0; k < 4; ++k) v[k] = img[static_cast<ptrdiff_t>(ay.idx[j]) * step + ax.idx[k]];
        rows[j] = weighted(wx, v);
    }
    return weighted(wy, rows);
}

// The sample against the reference: the same infinity, NaN where the
// reference is NaN, else within a few units of the float type's precision of
// the pixel scale (the taps here are small integers).
template <typename T>
::testing::AssertionResult sameSample(T got, LD want) {
    const LD tol = std::is_same_v<T, float> ? 1e-3L : 1e-10L;
    if (std::isnan(want)) {
        if (std::isnan(got)) return ::testing::AssertionSuccess();
    } else if (std::isinf(want)) {
        if (static_cast<LD>(got) == want) return ::testing::AssertionSuccess();
    } else if (std::isfinite(got) && std::fabs(static_cast<LD>(got) - want) <= tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << static_cast<double>(got) << ", want "
                                         << static_cast<double>(want);
}

// An image of small integers with a few infinities of both signs and a NaN.
template <typename T>
std::vector<T> spikedImage(int32_t w, int32_t h, std::mt19937& rng) {
    std::vector<T> img(static_cast<size_t>(w) * h);
    for (T& v : img) v = static_cast<T>(static_cast<int>(rng() % 201) - 100);
    const T inf = std::numeric_limits<T>::infinity();
    const T spikes[] = {inf, -inf, inf, std::numeric_limits<T>::quiet_NaN()};
    for (const T s : spikes) img[rng() % img.size()] = s;
    return img;
}

template <typename T>
struct Samplers;
template <>
struct Samplers<float> {
    static float bl1(const float* r, int32_t n, float x) { return QXBI_GEO_Interp1D_BL_32f(r, n, x); }
    static float bc1(const float* r, int32_t n, float x) { return QXBI_GEO_Interp1D_BC_32f(r, n, x); }
    static float bl2(const float* s, int32_t st, QXBI_SIZE sz, float x, float y) {
        return QXBI_GEO_Interp2D_BL_32f(s, st, sz, x, y);
    }
    static float bc2(const float* s, int32_t st, QXBI_SIZE sz, float x, float y) {
        return QXBI_GEO_Interp2D_BC_32f(s, st, sz, x, y);
    }
    static void remap(const float* s, int32_t ss, QXBI_SIZE sz, float* d, int32_t ds, QXBI_SIZE dz,
                      const QXBI_REMAP_MAPS* m, int32_t ms, uint32_t code) {
        _QXBI_Remap_32f_C1R(s, ss, sz, d, ds, dz, m, ms, 0.0f, code);
    }
};
template <>
struct Samplers<double> {
    static double bl1(const double* r, int32_t n, double x) { return QXBI_GEO_Interp1D_BL_64f(r, n, x); }
    static double bc1(const double* r, int32_t n, double x) { return QXBI_GEO_Interp1D_BC_64f(r, n, x); }
    static double bl2(const double* s, int32_t st, QXBI_SIZE sz, double x, double y) {
        return QXBI_GEO_Interp2D_BL_64f(s, st, sz, x, y);
    }
    static double bc2(const double* s, int32_t st, QXBI_SIZE sz, double x, double y) {
        return QXBI_GEO_Interp2D_BC_64f(s, st, sz, x, y);
    }
    static void remap(const double* s, int32_t ss, QXBI_SIZE sz, double* d, int32_t ds, QXBI_SIZE dz,
                      const QXBI_REMAP_MAPS* m, int32_t ms, uint32_t code) {
        _QXBI_Remap_64f_C1R(s, ss, sz, d, ds, dz, m, ms, 0.0, code);
    }
};

// Positions: whole pixels, quarter and half pixels, both ends and beyond,
// a fraction just above 0 and a few arbitrary ones.
std::vector<float> positions(int32_t len) {
    std::vector<float> p = {-1.0f, -0.25f, 1e-30f};
    for (int32_t i = 0; i < len; ++i)
        for (const float f : {0.0f, 0.25f, 0.5f, 0.75f}) p.push_back(static_cast<float>(i) + f);
    p.push_back(static_cast<float>(len) + 2.0f);
    std::mt19937 rng(static_cast<uint32_t>(len));
    std::uniform_real_distribution<float> u(0.0f, static_cast<float>(len));
    for (int i = 0; i < 4; ++i) p.push_back(u(rng));
    return p;
}

template <typename T>
void checkSamplersBesideSpikes() {
    using S = Samplers<T>;
    std::mt19937 rng(23);
    const std::string type = std::is_same_v<T, float> ? "32f" : "64f";
    for (int it = 0; it < 12; ++it) {
        const int32_t w = 1 + static_cast<int32_t>(rng() % 7), h = 1 + static_cast<int32_t>(rng() % 6);
        const int32_t step = w + static_cast<int32_t>(rng() % 3);
        std::vector<T> img = spikedImage<T>(step, h, rng);
        const QXBI_SIZE size{w, h};
        for (const float fx : positions(w)) {
            const T x = static_cast<T>(fx);
            for (int32_t r = 0; r < h; ++r) {
                const T* row = img.data() + static_cast<ptrdiff_t>(r) * step;
                ASSERT_TRUE(sameSample(S::bl1(row, w, x), ref1D(row, w, false, x)))
                    << type << " 1-D linear, row " << r << " of " << w << ", x " << fx;
                ASSERT_TRUE(sameSample(S::bc1(row, w, x), ref1D(row, w, true, x)))
                    << type << " 1-D cubic, row " << r << " of " << w << ", x " << fx;
            }
            for (const float fy : positions(h)) {
                const T y = static_cast<T>(fy);
                ASSERT_TRUE(
                    sameSample(S::bl2(img.data(), step, size, x, y), ref2D(img.data(), step, size, false, x, y)))
                    << type << " 2-D linear, " << w << " x " << h << " at (" << fx << ", " << fy << ")";
                ASSERT_TRUE(sameSample(S::bc2(img.data(), step, size, x, y), ref2D(img.data(), step, size, true, x, y)))
                    << type << " 2-D cubic, " << w << " x " << h << " at (" << fx << ", " << fy << ")";
            }
        }
    }
}

TEST(FilterHostile6, SamplersBesideInfinitiesTakeOnlyWeightedTaps) {
    checkSamplersBesideSpikes<float>();
    checkSamplersBesideSpikes<double>();
}

// The remap with every code, inside positions only (fill 0 never used):
// whole, half and quarter pixels against the samplers' reference; with the
// identity map the image comes back bit for bit, infinities and NaN included.
template <typename T>
void checkRemapBesideSpikes() {
    using S = Samplers<T>;
    std::mt19937 rng(31);
    const std::string type = std::is_same_v<T, float> ? "32f" : "64f";
    for (int it = 0; it < 8; ++it) {
        const int32_t w = 2 + static_cast<int32_t>(rng() % 9), h = 2 + static_cast<int32_t>(rng() % 6);
        std::vector<T> img = spikedImage<T>(w, h, rng);
        const QXBI_SIZE size{w, h};
        const int32_t dw = 13, dh = 3;  // three quads and one pixel per row
        for (const int variant : {0, 1}) {
            std::vector<float> mx(static_cast<size_t>(dw) * dh), my(mx.size());
            for (int32_t i = 0; i < dw * dh; ++i) {
                if (variant == 0) {
                    mx[i] = static_cast<float>(i % w);
                    my[i] = static_cast<float>((i / w) % h);
                } else {
                    mx[i] = static_cast<float>(rng() % (4 * (w - 1) + 1)) * 0.25f;
                    my[i] = static_cast<float>(rng() % (2 * (h - 1) + 1)) * 0.5f;
                }
            }
            const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
            for (const uint32_t code : {1u, 2u, 4u, 8u})
                atEveryLevel([&](SimdLevel level) {
                    std::vector<T> out(mx.size(), T(7));
                    S::remap(img.data(), w, size, out.data(), dw, {dw, dh}, &maps, dw, code);
                    for (int32_t i = 0; i < dw * dh; ++i) {
                        const std::string where = type + " code " + std::to_string(code) + " level " +
                                                  qxtest::simdLevelName(level) + " pixel " + std::to_string(i) +
                                                  " at (" + std::to_string(mx[i]) + ", " + std::to_string(my[i]) + ")";
                        if (variant == 0 || code == 1) {
                            // Whole pixels (or nearest): the pixel itself.
                            const LD x = mx[i], y = my[i];
                            const int32_t cx = code == 1 ? static_cast<int32_t>(x + 0.5L) : static_cast<int32_t>(x);
                            const int32_t cy = code == 1 ? static_cast<int32_t>(y + 0.5L) : static_cast<int32_t>(y);
                            const T want = img[static_cast<size_t>(std::min(cy, h - 1)) * w + std::min(cx, w - 1)];
                            ASSERT_TRUE(std::isnan(want) ? std::isnan(out[i]) : out[i] == want)
                                << where << ": got " << out[i] << ", want " << want;
                        } else {
                            const LD want = ref2D(img.data(), w, size, code == 4, mx[i], my[i]);
                            ASSERT_TRUE(sameSample(out[i], want)) << where;
                        }
                    }
                });
        }
    }
}

TEST(FilterHostile6, RemapBesideInfinitiesTakesOnlyWeightedTaps) {
    checkRemapBesideSpikes<float>();
    checkRemapBesideSpikes<double>();
    // The float undistortion of a lens without distortion maps every pixel
    // onto itself: the image comes back, infinities and NaN in their places.
    std::mt19937 rng(37);
    const QXBI_SIZE size{23, 7};
    const float camera[9] = {300.0f, 0.0f, 11.0f, 0.0f, 300.0f, 3.0f, 0.0f, 0.0f, 1.0f};
    const QXBI_LEN_DISTORT_COEFS none{0, 0, 0, 0, 0, 0, 0, 0};
    uint64_t bytes = 0;
    _QXBI_LenUndoDistortBufferSize(size, &bytes);
    std::vector<double> buffer(bytes / sizeof(double) + 16);
    QXBI_LEN_UNDISTORT_MAP* map = nullptr;
    _QXBI_LenUndoDistortInit(size, camera, &none, reinterpret_cast<uint8_t*>(buffer.data()), &map);
    ASSERT_NE(map, nullptr);
    const std::vector<float> img = spikedImage<float>(size.width, size.height, rng);
    atEveryLevel([&](SimdLevel level) {
        std::vector<float> out(img.size(), 7.0f);
        _QXBI_LenUndoDistort_32f_C1(img.data(), size.width, out.data(), size.width, size, map);
        for (size_t i = 0; i < img.size(); ++i)
            ASSERT_TRUE(std::isnan(img[i]) ? std::isnan(out[i]) : out[i] == img[i])
                << "lens level " << qxtest::simdLevelName(level) << " pixel " << i << ": got " << out[i] << ", want "
                << img[i];
    });
}

// ---------------------------------------------------------------------------
// Float means of values near the top of the range in images that also hold
// an infinity: the sums of finite windows pass the range on the way, and the
// rescue of such sums must not give up because some other window holds an
// infinity.

// Index of the line 0 .. n - 1 extended by reflection with the edge element
// repeated (-1 -> 0, n -> n - 1).
int32_t mirrored(int32_t i, int32_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
    return i;
}

template <typename T>
void checkHugeMeansBesideInfinities(void (*fn)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*),
                                    void (*sizeFn)(QXBI_SIZE, uint64_t*), const char* name) {
    std::mt19937 rng(47);
    const T big = std::numeric_limits<T>::max() / T(1.25);
    const T inf = std::numeric_limits<T>::infinity();
    for (int it = 0; it < 60; ++it) {
        const int32_t w = 2 + static_cast<int32_t>(rng() % 9), h = 1 + static_cast<int32_t>(rng() % 6);
        const QXBI_SIZE mask{1 + static_cast<int32_t>(rng() % w), 1 + static_cast<int32_t>(rng() % h)};
        const int32_t step = w + static_cast<int32_t>(rng() % 3);
        std::vector<T> src(static_cast<size_t>(step) * h, T(0));
        std::uniform_real_distribution<T> u(it % 2 == 0 ? T(0.5) : T(-1), T(1));
        for (T& v : src) v = rng() % 4 == 0 ? T(static_cast<int>(rng() % 9)) : big * u(rng);
        const int ninf = 1 + static_cast<int>(rng() % 2);
        for (int i = 0; i < ninf; ++i) src[rng() % src.size()] = (it % 3 == 2 && i == 1) ? -inf : inf;
        LD maxAbs = 0;
        for (const T v : src)
            if (std::isfinite(v)) maxAbs = std::max(maxAbs, std::fabs(static_cast<LD>(v)));
        // Running sums: every update rounds by at most eps of a sum of at
        // most (mw + 1) (mh + 1) values.
        const LD updates = 2.0L * (w + h) + mask.width + mask.height + 8;
        const LD tol = 4 * updates * std::numeric_limits<T>::epsilon() * maxAbs;
        uint64_t bytes = 0;
        sizeFn({w, h}, &bytes);
        std::vector<T> buffer(bytes / sizeof(T) + 1);
        for (const bool inPlace : {false, true}) {
            std::vector<T> dst(src.size(), T(7));
            std::vector<T> io = src;
            if (inPlace)
                fn(io.data(), step, io.data(), step, {w, h}, mask, buffer.data());
            else
                fn(src.data(), step, dst.data(), step, {w, h}, mask, buffer.data());
            const std::vector<T>& out = inPlace ? io : dst;
            const int32_t bx = mask.width >> 1, by = mask.height >> 1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    LD sum = 0;
                    for (int32_t j = 0; j < mask.height; ++j)
                        for (int32_t i = 0; i < mask.width; ++i)
                            sum += src[static_cast<size_t>(mirrored(y - by + j, h)) * step + mirrored(x - bx + i, w)];
                    const LD want = sum / (static_cast<LD>(mask.width) * mask.height);
                    const T got = out[static_cast<size_t>(y) * step + x];
                    const std::string where = std::string(name) + (inPlace ? " in place, " : ", ") + std::to_string(w) +
                                              " x " + std::to_string(h) + ", mask " + std::to_string(mask.width) +
                                              " x " + std::to_string(mask.height) + ", pixel (" + std::to_string(x) +
                                              ", " + std::to_string(y) + ")";
                    if (std::isnan(want)) {
                        ASSERT_TRUE(std::isnan(got)) << where << ": got " << got;
                    } else if (std::isinf(want)) {
                        ASSERT_EQ(static_cast<LD>(got), want) << where;
                    } else {
                        ASSERT_TRUE(std::isfinite(got)) << where << ": got " << got << ", want " << double(want);
                        ASSERT_LE(std::fabs(static_cast<LD>(got) - want), tol) << where;
                    }
                }
        }
    }
}

TEST(FilterHostile6, HugeMeansBesideAnInfinityStayFinite) {
    checkHugeMeansBesideInfinities<float>(_QXBI_FilterMean_32f_C1R, _QXBI_FilterMeanBufferSize_32f, "32f");
    checkHugeMeansBesideInfinities<double>(_QXBI_FilterMean_64f_C1R, _QXBI_FilterMeanBufferSize_64f, "64f");
}

}  // namespace
