// Filters called as a careless or hostile caller would: size functions whose
// counts pass 64 bits, and kernels fed degenerate shapes, non-finite
// parameters and extreme coordinates, checked at every SIMD level.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_morph.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"

namespace {

using U128 = unsigned __int128;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

using qx::common::SimdLevel;

// Runs body at every SIMD level this CPU offers, the usable level restored after.
template <typename Body>
void atEveryLevel(Body body) {
    for (const SimdLevel level :
         qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        qx::common::setSimdLevelCap(level);
        body(level);
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

U128 r128(U128 n) { return (n + 127) / 128 * 128; }
U128 side(int32_t v) { return v > 0 ? static_cast<U128>(v) : 0; }

// The size a layout needs, counted without wrapping, as a size function must
// report it: UINT64_MAX when it does not fit 64 bits.
uint64_t expected(U128 exact) { return exact > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(exact); }

struct SizeCase {
    const char* name;
    std::function<void(QXBI_SIZE, QXBI_SIZE, uint64_t*)> fn;
    std::function<U128(QXBI_SIZE, QXBI_SIZE)> exact;
};

U128 meanBytes(QXBI_SIZE r, U128 s) { return r128(side(r.width) * side(r.height) * s); }

U128 resizeBytes(QXBI_SIZE s, QXBI_SIZE d, U128 elem) {
    const int32_t m = std::max(std::max(s.width, s.height), std::max(d.width, d.height));
    const U128 b = r128(36 * side(m));
    const U128 a = r128(4 * (6 * side(m) + 4));
    const U128 img = r128(elem * side(s.width) * side(d.height));
    return (elem == 8 ? 2 : 4) * b + a + img;
}

// Every size formed from the image sides, against the documented formula in
// 128 bits: equal where it fits 64 bits, UINT64_MAX where it does not.
TEST(FilterHostileSizes, ReportUint64MaxWhenTheCountPasses64Bits) {
    const std::vector<SizeCase> cases = {
        {"mean 8u", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_FilterMeanBufferSize_8u(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 2); }},
        {"mean 16u", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_FilterMeanBufferSize_16u(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 4); }},
        {"mean 16s", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_FilterMeanBufferSize_16s(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 4); }},
        {"mean 32f", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_FilterMeanBufferSize_32f(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 4); }},
        {"mean 64f", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_FilterMeanBufferSize_64f(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 8); }},
        {"threshold mean 8u", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_ThresholdDynMeanBufferSize_8u(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 1) + meanBytes(r, 2); }},
        {"threshold mean 32f", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_ThresholdDynMeanBufferSize_32f(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 4) + meanBytes(r, 4); }},
        {"erode", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_Erode3x3BufferSize_8u(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return meanBytes(r, 1); }},
        {"lens maps", [](QXBI_SIZE r, QXBI_SIZE, uint64_t* s) { _QXBI_LenUndoDistortBufferSize(r, s); },
         [](QXBI_SIZE r, QXBI_SIZE) { return 128 + 2 * meanBytes(r, 4); }},
        {"resize 32f", [](QXBI_SIZE a, QXBI_SIZE b, uint64_t* s) { _QXBI_ResizeBufferSize_32f(a, b, s); },
         [](QXBI_SIZE a, QXBI_SIZE b) { return resizeBytes(a, b, 4); }},
        {"resize 64f", [](QXBI_SIZE a, QXBI_SIZE b, uint64_t* s) { _QXBI_ResizeBufferSize_64f(a, b, s); },
         [](QXBI_SIZE a, QXBI_SIZE b) { return resizeBytes(a, b, 8); }},
        {"resize layout 32f",
         [](QXBI_SIZE a, QXBI_SIZE b, uint64_t* s) {
             void* p[6];
             QXBI_GEO_resize_alloc_mem_32f(p, a, b, nullptr, s);
         },
         [](QXBI_SIZE a, QXBI_SIZE b) { return resizeBytes(a, b, 4); }},
        {"resize layout 64f",
         [](QXBI_SIZE a, QXBI_SIZE b, uint64_t* s) {
             void* p[6];
             QXBI_GEO_resize_alloc_mem_64f(p, a, b, nullptr, s);
         },
         [](QXBI_SIZE a, QXBI_SIZE b) { return resizeBytes(a, b, 8); }},
        {"van Herk 64f",
         [](QXBI_SIZE r, QXBI_SIZE k, uint64_t* s) { QXBI_FLT_VanherkBufferSize_64f(r.width, k.width, s); },
         [](QXBI_SIZE r, QXBI_SIZE k) {
             const int64_t n = static_cast<int64_t>(r.width) + 2 * static_cast<int64_t>(k.width);
             return 2 * r128(static_cast<U128>(n < 0 ? 0 : n) * 8);
         }},
    };
    const QXBI_SIZE sizes[] = {{1, 1},          {7, 3},          {640, 480},     {0, 5},         {-3, 4},
                               {kMax, 1},       {1, kMax},       {65536, 65536}, {kMax, kMax},   {kMax, 1 << 30},
                               {1 << 30, kMax}, {kMax, 1 << 29}, {-kMax, kMax},  {kMax, 3 << 29}};
    for (const SizeCase& c : cases)
        for (const QXBI_SIZE& a : sizes)
            for (const QXBI_SIZE& b : {QXBI_SIZE{1, 1}, QXBI_SIZE{kMax, kMax}, QXBI_SIZE{3, kMax}, a}) {
                uint64_t got = 12345;
                c.fn(a, b, &got);
                EXPECT_EQ(got, expected(c.exact(a, b)))
                    << c.name << " for " << a.width << " x " << a.height << ", " << b.width << " x " << b.height;
            }
}

// The resize layouts keep their documented block offsets for sizes that fit.
TEST(FilterHostileSizes, ResizeLayoutsKeepTheirOffsets) {
    const QXBI_SIZE src{300, 7}, dst{2, 450};
    const uint64_t b = (36 * 450 + 127) / 128 * 128, a = (4 * (6 * 450 + 4) + 127) / 128 * 128;
    std::vector<uint8_t> mem(1 << 20);
    uint8_t* base = mem.data();
    void* p[6];
    uint64_t size = 0;
    QXBI_GEO_resize_alloc_mem_32f(p, src, dst, base, &size);
    const uint64_t img32 = (4 * 300 * 450 + 127) / 128 * 128;
    EXPECT_EQ(size, 4 * b + a + img32);
    const uint64_t off32[6] = {0, b, 2 * b + a, 3 * b + a, 2 * b, 4 * b + a};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], base + off32[i]) << "block " << i;
    QXBI_GEO_resize_alloc_mem_64f(p, src, dst, base, &size);
    EXPECT_EQ(size, 2 * b + a + (8 * 300 * 450 + 127) / 128 * 128);
    const uint64_t off64[6] = {0, b, 0, b, 2 * b, 2 * b + a};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], base + off64[i]) << "block " << i;
}

// Empty sources (a side of 0, negative, or the lowest int32) have no inside
// position: every destination pixel takes the fill, for every type, code and
// SIMD level, and nothing past the destination region is written. (The last
// index, side - 1, overflowed for the lowest int32 and made positions inside.)
template <typename T, typename Fill, typename Fn>
void remapEmptySource(Fn fn, Fill fill, T want, const char* name) {
    const int32_t dw = 13, dh = 3;
    qxtest::Image<float> mx(dw, dh, 2), my(dw, dh, 2);
    const float xs[] = {0.0f, 1.0f, 2.0f, 0.5f, kNaN};
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) {
            mx.at(c, r) = xs[(c + r) % 5];
            my.at(c, r) = xs[(2 * c + r) % 4];
        }
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    const std::vector<T> src(64, T(9));
    const QXBI_SIZE sources[] = {{0, 3}, {3, 0}, {-5, 3}, {kMin, 3}, {3, kMin}, {kMin, kMin}};
    atEveryLevel([&](SimdLevel level) {
        for (const QXBI_SIZE s : sources)
            for (const uint32_t code : {1u, 2u, 4u, 8u}) {
                qxtest::Image<T> dst(dw, dh, 3, T(5));
                fn(src.data(), 8, s, dst.data(), dst.step, QXBI_SIZE{dw, dh}, &maps, mx.step, fill, code);
                for (int32_t r = 0; r < dh; ++r)
                    for (int32_t c = 0; c < dst.step; ++c)
                        ASSERT_EQ(dst.at(c, r), c < dw ? want : T(5))
                            << name << " source " << s.width << " x " << s.height << " code " << code << " at " << c
                            << "," << r << " level " << qxtest::simdLevelName(level);
            }
    });
}

TEST(FilterHostileKernels, RemapOfAnEmptySourceIsTheFill) {
    remapEmptySource<uint8_t>(_QXBI_Remap_8u_C1R, 300, uint8_t(44), "8u");
    remapEmptySource<uint16_t>(_QXBI_Remap_16u_C1R, 7, uint16_t(7), "16u");
    remapEmptySource<int16_t>(_QXBI_Remap_16s_C1R, -7, int16_t(-7), "16s");
    remapEmptySource<uint32_t>(_QXBI_Remap_32u_C1R, 7, uint32_t(7), "32u");
    remapEmptySource<int32_t>(_QXBI_Remap_32s_C1R, -7, int32_t(-7), "32s");
    remapEmptySource<float>(_QXBI_Remap_32f_C1R, 2.5f, 2.5f, "32f");
    remapEmptySource<double>(_QXBI_Remap_64f_C1R, -2.5, -2.5, "64f");
}

// The lens functions on sizes without pixels (no precondition excludes them)
// write nothing: the distortion renderer, and the undistortion through maps
// built for such a size.
TEST(FilterHostileKernels, LensFunctionsOnEmptySizesWriteNothing) {
    const float camera[9] = {500.0f, 0.0f, 3.0f, 0.0f, 500.0f, 2.0f, 0.0f, 0.0f, 1.0f};
    const QXBI_LEN_DISTORT_COEFS coefs{-0.3f, 0.1f, 0.001f, 0.002f, 0.0f, 0.0f, 0.0f, 0.0f};
    const QXBI_SIZE sizes[] = {{0, 4}, {4, 0}, {-3, 4}, {kMin, 1}, {1, kMin}, {kMin, kMin}};
    atEveryLevel([&](SimdLevel level) {
        for (const QXBI_SIZE s : sizes) {
            std::vector<uint8_t> src(64, 100), dst(64, 7);
            _QXBI_LenDistort_8u_C1(src.data(), dst.data(), camera, &coefs, s);
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 7)) << "distort " << s.width << " x " << s.height;
            uint64_t bytes = 0;
            _QXBI_LenUndoDistortBufferSize(s, &bytes);
            ASSERT_EQ(bytes, 128u);  // the record alone
            qxtest::Scratch buffer(bytes);
            QXBI_LEN_UNDISTORT_MAP* map = nullptr;
            _QXBI_LenUndoDistortInit(s, camera, &coefs, buffer.data(), &map);
            _QXBI_LenUndoDistort_8u_C1(src.data(), 8, dst.data(), 8, s, map);
            std::vector<int16_t> s16(64, 100), d16(64, 7);
            _QXBI_LenUndoDistort_16s_C1(s16.data(), 8, d16.data(), 8, s, map);
            std::vector<float> s32(64, 100.0f), d32(64, 7.0f);
            _QXBI_LenUndoDistort_32f_C1(s32.data(), 8, d32.data(), 8, s, map);
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 7))
                << "undistort " << s.width << " x " << s.height << " level " << qxtest::simdLevelName(level);
            EXPECT_EQ(d16, std::vector<int16_t>(64, 7));
            EXPECT_EQ(d32, std::vector<float>(64, 7.0f));
        }
    });
}

// Masks without area (a side below 1, however far below) write nothing, for
// every type of the mean filter; the 8-bit form's choice of divider counted
// 255 x mw x mh in 64 bits and overflowed for the largest products.
TEST(FilterHostileKernels, MeanWithMasksWithoutAreaWritesNothing) {
    const QXBI_SIZE roi{5, 4};
    const QXBI_SIZE masks[] = {{0, 3}, {3, 0}, {-1, -1}, {kMin, kMin}, {-kMax, -kMax}, {kMin, 3}};
    uint64_t bytes = 0;
    _QXBI_FilterMeanBufferSize_64f(roi, &bytes);
    qxtest::Scratch buffer(bytes);
    for (const QXBI_SIZE m : masks) {
        qxtest::Image<uint8_t> s8(5, 4, 3, 10), d8(5, 4, 3, 7);
        _QXBI_FilterMean_8u_C1R(s8.data(), s8.step, d8.data(), d8.step, roi, m, buffer.data());
        EXPECT_EQ(d8.px, std::vector<uint8_t>(d8.px.size(), 7)) << "8u " << m.width << " x " << m.height;
        qxtest::Image<uint16_t> s16(5, 4, 3, 10), d16(5, 4, 3, 7);
        _QXBI_FilterMean_16u_C1R(s16.data(), s16.step, d16.data(), d16.step, roi, m, buffer.data());
        EXPECT_EQ(d16.px, std::vector<uint16_t>(d16.px.size(), 7)) << "16u " << m.width << " x " << m.height;
        qxtest::Image<int16_t> ss(5, 4, 3, 10), ds(5, 4, 3, 7);
        _QXBI_FilterMean_16s_C1R(ss.data(), ss.step, ds.data(), ds.step, roi, m, buffer.data());
        EXPECT_EQ(ds.px, std::vector<int16_t>(ds.px.size(), 7)) << "16s " << m.width << " x " << m.height;
        qxtest::Image<float> sf(5, 4, 3, 10.0f), df(5, 4, 3, 7.0f);
        _QXBI_FilterMean_32f_C1R(sf.data(), sf.step, df.data(), df.step, roi, m, buffer.data());
        EXPECT_EQ(df.px, std::vector<float>(df.px.size(), 7.0f)) << "32f " << m.width << " x " << m.height;
        qxtest::Image<double> sd(5, 4, 3, 10.0), dd(5, 4, 3, 7.0);
        _QXBI_FilterMean_64f_C1R(sd.data(), sd.step, dd.data(), dd.step, roi, m, buffer.data());
        EXPECT_EQ(dd.px, std::vector<double>(dd.px.size(), 7.0)) << "64f " << m.width << " x " << m.height;
    }
}

// A buffer of the reported size for masks of up to 2^31 - 1 elements: address
// space only (pages the kernel never touches take no memory). Null where the
// system refuses such a mapping.
class LargeBuffer {
public:
    explicit LargeBuffer(uint64_t bytes) : bytes_(bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        p_ = p == MAP_FAILED ? nullptr : p;
    }
    ~LargeBuffer() {
        if (p_ != nullptr) munmap(p_, bytes_);
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    void* data() const { return p_; }

private:
    uint64_t bytes_;
    void* p_;
};

// Extremum of line[lo .. hi] clipped to 0 .. len - 1.
template <typename T>
T clippedExtremum(const T* line, int64_t lo, int64_t hi, int32_t len, bool isMax) {
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, len - 1);
    T m = line[lo];
    for (int64_t j = lo + 1; j <= hi; ++j) m = isMax ? std::max(m, line[j]) : std::min(m, line[j]);
    return m;
}

// Line filters with kernels up to 2^31 - 1 (buffers of the reported size):
// every window covers the line clipped, as for any kernel; the kernel plus the
// line's length overflowed 32 bits in the block arithmetic.
TEST(FilterHostileKernels, LineFiltersWithKernelsNear2To31) {
    const uint8_t line8[5] = {3, 9, 1, 7, 5};
    const float line32[5] = {2.5f, -1.0f, 8.0f, 0.5f, 4.0f};
    for (const int32_t k : {kMax, kMax - 1, (1 << 30) + 1})
        for (const int32_t anchor : {0, 2, k / 2, k - 1})
            for (const int32_t len : {1, 5}) {
                uint64_t bytes = 0;
                QXBI_FLT_VanherkBufferSize_32f(len, k, &bytes);
                LargeBuffer buffer(bytes);
                if (buffer.data() == nullptr) GTEST_SKIP() << "no address space for " << bytes << " bytes";
                uint8_t d8[5] = {}, i8[5] = {};
                float d32[5] = {}, i32[5] = {};
                QXBI_FLT_VanherkMax_8u(line8, 1, d8, 1, len, k, anchor, buffer.data());
                QXBI_FLT_VanherkMin_32f(line32, 1, d32, 1, len, k, anchor, buffer.data());
                std::copy(line8, line8 + 5, i8);
                std::copy(line32, line32 + 5, i32);
                QXBI_FLT_VanherkMin_8u_I(i8, 1, len, k, anchor, buffer.data());
                QXBI_FLT_VanherkMax_32f_I(i32, 1, len, k, anchor, buffer.data());
                for (int32_t i = 0; i < len; ++i) {
                    const int64_t lo = int64_t{i} - anchor, hi = lo + k - 1;
                    EXPECT_EQ(d8[i], clippedExtremum(line8, lo, hi, len, true)) << k << " " << anchor << " " << i;
                    EXPECT_EQ(d32[i], clippedExtremum(line32, lo, hi, len, false)) << k << " " << anchor << " " << i;
                    EXPECT_EQ(i8[i], clippedExtremum(line8, lo, hi, len, false)) << k << " " << anchor << " " << i;
                    EXPECT_EQ(i32[i], clippedExtremum(line32, lo, hi, len, true)) << k << " " << anchor << " " << i;
                }
            }
}

// The 2-D maximum and minimum filters with mask sides up to 2^31 - 1 (buffers
// of the reported size) at every SIMD level, out of place and in place: the
// clipped window, here the whole region along every huge side.
TEST(FilterHostileKernels, MaxMinFiltersWithMaskSidesNear2To31) {
    const int32_t w = 6, h = 4;
    qxtest::Image<uint8_t> src8(w, h, 3);
    qxtest::Image<float> src32(w, h, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            src8.at(x, y) = static_cast<uint8_t>((37 * x + 11 * y) % 251);
            src32.at(x, y) = static_cast<float>((13 * x + 7 * y) % 17) - 8.0f;
        }
    const QXBI_SIZE masks[] = {{kMax, 3}, {3, kMax}, {kMax, kMax}, {kMax - 1, 1}, {1, (1 << 30) + 1}};
    atEveryLevel([&](SimdLevel level) {
        for (const QXBI_SIZE m : masks) {
            uint64_t bytes = 0;
            _QXBI_FilterMaxBufferSize_32f({w, h}, m, &bytes);
            LargeBuffer buffer(bytes);
            if (buffer.data() == nullptr) GTEST_SKIP() << "no address space for " << bytes << " bytes";
            qxtest::Image<uint8_t> max8(w, h, 3, 77), min8 = src8;
            qxtest::Image<float> min32(w, h, 3, 77.0f), max32 = src32;
            _QXBI_FilterMax_8u_C1R(src8.data(), src8.step, max8.data(), max8.step, {w, h}, m, buffer.data());
            _QXBI_FilterMin_8u_C1IR(min8.data(), min8.step, {w, h}, m, buffer.data());
            _QXBI_FilterMin_32f_C1R(src32.data(), src32.step, min32.data(), min32.step, {w, h}, m, buffer.data());
            _QXBI_FilterMax_32f_C1IR(max32.data(), max32.step, {w, h}, m, buffer.data());
            const int64_t ax = (int64_t{m.width} - 1) >> 1, ay = (int64_t{m.height} - 1) >> 1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t hi8 = 0, lo8 = 255;
                    float hi32 = -1e30f, lo32 = 1e30f;
                    for (int32_t v = 0; v < h; ++v)
                        for (int32_t u = 0; u < w; ++u) {
                            if (u < x - ax || u > x - ax + m.width - 1 || v < y - ay || v > y - ay + m.height - 1)
                                continue;
                            hi8 = std::max(hi8, src8.at(u, v));
                            lo8 = std::min(lo8, src8.at(u, v));
                            hi32 = std::max(hi32, src32.at(u, v));
                            lo32 = std::min(lo32, src32.at(u, v));
                        }
                    ASSERT_EQ(max8.at(x, y), hi8) << m.width << " x " << m.height << " at " << x << "," << y
                                                  << " level " << qxtest::simdLevelName(level);
                    ASSERT_EQ(min8.at(x, y), lo8) << m.width << " x " << m.height << " at " << x << "," << y;
                    ASSERT_EQ(min32.at(x, y), lo32) << m.width << " x " << m.height << " at " << x << "," << y;
                    ASSERT_EQ(max32.at(x, y), hi32) << m.width << " x " << m.height << " at " << x << "," << y;
                }
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = w; x < max8.step; ++x) {
                    ASSERT_EQ(max8.at(x, y), 77);
                    ASSERT_EQ(min32.at(x, y), 77.0f);
                }
        }
    });
}

// The bilinear 8-bit remap at every SIMD level on a source whose rows each
// end at the end of a readable page, the row padding after them unreadable:
// positions on and next to the last column read nothing past a row's end
// (the AVX2 form's 32-bit gathers at the left pixel read up to three bytes
// after the row, in the padding), and give the sampler's values.
TEST(FilterHostileKernels, BilinearRemapReadsNothingPastTheRows) {
    const int32_t page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
    const int32_t sw = 5, sh = 3, step = 2 * page;
    const size_t bytes = static_cast<size_t>(step) * sh;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    uint8_t* base = static_cast<uint8_t*>(mem);
    uint8_t* src = base + page - sw;  // each row's last pixel is the last byte of its page
    for (int32_t r = 0; r < sh; ++r)
        for (int32_t c = 0; c < sw; ++c) src[static_cast<size_t>(r) * step + c] = static_cast<uint8_t>(40 * r + 9 * c);
    for (int32_t r = 0; r < sh; ++r)
        ASSERT_EQ(mprotect(base + static_cast<size_t>(r) * step + page, page, PROT_NONE), 0);
    const int32_t dw = 24, dh = 2;
    std::vector<float> mx(dw * dh), my(dw * dh);
    const float xs[] = {4.0f, 3.75f, 3.0f, 2.5f, 2.0f, 1.5f, 4.0f, 0.0f};
    for (int32_t i = 0; i < dw * dh; ++i) {
        mx[i] = xs[i % 8];
        my[i] = (i / 8) % 3 == 0 ? 0.25f : ((i / 8) % 3 == 1 ? 1.5f : 2.0f);
    }
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    atEveryLevel([&](SimdLevel level) {
        std::vector<uint8_t> dst(dw * dh, 0);
        _QXBI_Remap_8u_C1R(src, step, {sw, sh}, dst.data(), dw, {dw, dh}, &maps, dw, 7, 2);
        for (int32_t i = 0; i < dw * dh; ++i)
            ASSERT_EQ(dst[i], QXBI_GEO_Interp2D_BL_8u(src, step, {sw, sh}, mx[i], my[i]))
                << i << " level " << qxtest::simdLevelName(level);
    });
    munmap(mem, bytes);
}

}  // namespace
