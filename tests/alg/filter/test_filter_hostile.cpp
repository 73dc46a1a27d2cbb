// Filters called as a careless or hostile caller would: size functions whose
// counts pass 64 bits, and kernels fed degenerate shapes, non-finite
// parameters and extreme coordinates, checked at every SIMD level.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "qxbi_gauss.h"
#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"

namespace {

using U128 = unsigned __int128;

// Largest int32, used as a side or kernel length so that products such as width x height x element
// size approach or pass 64 bits. For example, 4 x kMax x kMax is 2^64 - 2^34 + 4 and still fits,
// while 8 x kMax x kMax does not.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// Lowest int32. It has no positive counterpart, so computing -side or side - 1 on it overflows 32
// bits. That makes it the sharpest region or mask side to feed the kernels.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// Quiet NaN, fed as map coordinates, thresholds, lens parameters and image samples; every
// comparison with it is false.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

using qx::common::SimdLevel;

using qxtest::atEveryLevel;

// Rounds up to a multiple of 128 in 128-bit arithmetic, so no count formed here can wrap: r128(0)
// = 0, r128(1) = 128, r128(128) = 128, r128(129) = 256.
U128 r128(U128 n) { return (n + 127) / 128 * 128; }
// Zero for a side of 0 or below, so a negative width such as -3 counts no bytes instead of
// becoming a huge unsigned value.
U128 side(int32_t v) { return v > 0 ? static_cast<U128>(v) : 0; }

// The size a layout needs, counted without wrapping, as a size function must
// report it: UINT64_MAX when it does not fit 64 bits.
uint64_t expected(U128 exact) { return exact > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(exact); }

// One size function under test: fn calls it with two sizes and stores its report through the
// pointer, and exact gives the expected byte count in 128 bits. Only the resize and van Herk
// entries use the second size.
struct SizeCase {
    const char* name;
    std::function<void(QXBI_SIZE, QXBI_SIZE, uint64_t*)> fn;
    std::function<U128(QXBI_SIZE, QXBI_SIZE)> exact;
};

// Bytes for a region of s-byte elements, rounded to 128. For 640 x 480 with s = 2: 614400, already
// a multiple of 128. For kMax x kMax with s = 8 the product passes 2^64, so expected() turns it
// into UINT64_MAX.
U128 meanBytes(QXBI_SIZE r, U128 s) { return r128(side(r.width) * side(r.height) * s); }

// Resize scratch from both sizes. m is the largest of the four sides, b = r128(36 m), a = r128(4
// (6 m + 4)) and the image block r128(elem x src width x dst height); 64-bit elements take two b
// blocks, others four. For 300 x 7 -> 2 x 450 with elem 4: m = 450, b = 16256, a = 10880, image
// 540032, total 615936.
U128 resizeBytes(QXBI_SIZE s, QXBI_SIZE d, U128 elem) {
    // Taken as int32 before side(), so a size whose sides are all zero or negative yields m <= 0
    // and all three blocks count zero bytes.
    const int32_t m = std::max(std::max(s.width, s.height), std::max(d.width, d.height));
    const U128 b = r128(36 * side(m));
    const U128 a = r128(4 * (6 * side(m) + 4));
    const U128 img = r128(elem * side(s.width) * side(d.height));
    return (elem == 8 ? 2 : 4) * b + a + img;
}

// Every size formed from the image sides, against the documented formula in
// 128 bits: equal where it fits 64 bits, UINT64_MAX where it does not.
TEST(FilterHostileSizes, ReportUint64MaxWhenTheCountPasses64Bits) {
    // One entry per size function. The resize layout entries reach the same count through the
    // layout builders, which are given a null base and checked only for the size they report.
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
             // Receives the six block pointers the layout call produces; with a null base nothing
             // here reads them.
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
             // Line length plus twice the kernel, in 64 bits so kMax + 2 kMax does not wrap; a
             // negative total counts as 0. Two blocks of n doubles, each rounded to 128: width 640
             // with kernel 1 gives n = 642, 5136 bytes rounded to 5248, 10496 in all.
             const int64_t n = static_cast<int64_t>(r.width) + 2 * static_cast<int64_t>(k.width);
             return 2 * r128(static_cast<U128>(n < 0 ? 0 : n) * 8);
         }},
    };
    // Ordinary sizes, empty and negative ones, and products that land just under or past 64 bits
    // once multiplied by the element size, with 1 << 29, 1 << 30 and 3 << 29 placing the product
    // near those bounds.
    const QXBI_SIZE sizes[] = {{1, 1},          {7, 3},          {640, 480},     {0, 5},         {-3, 4},
                               {kMax, 1},       {1, kMax},       {65536, 65536}, {kMax, kMax},   {kMax, 1 << 30},
                               {1 << 30, kMax}, {kMax, 1 << 29}, {-kMax, kMax},  {kMax, 3 << 29}};
    // Each function meets each size as its first argument, and as its second size either 1 x 1, a
    // huge size, a mixed one or the first size itself. Resize is thus checked both on matching and
    // on very mismatched shapes; the mean-style entries ignore the second size.
    for (const SizeCase& c : cases)
        for (const QXBI_SIZE& a : sizes)
            for (const QXBI_SIZE& b : {QXBI_SIZE{1, 1}, QXBI_SIZE{kMax, kMax}, QXBI_SIZE{3, kMax}, a}) {
                // Preset to 12345, which is not a multiple of 128 and cannot be any expected
                // value. A function that returns without storing a size therefore fails the
                // comparison.
                uint64_t got = 12345;
                c.fn(a, b, &got);
                EXPECT_EQ(got, expected(c.exact(a, b)))
                    << c.name << " for " << a.width << " x " << a.height << ", " << b.width << " x " << b.height;
            }
}

// The resize layouts keep their documented block offsets for sizes that fit.
TEST(FilterHostileSizes, ResizeLayoutsKeepTheirOffsets) {
    // Sides chosen so the largest side, 450, is a destination height, while the source width 300
    // drives the image block. That separates the m-dependent blocks from the image block.
    const QXBI_SIZE src{300, 7}, dst{2, 450};
    // By hand: b = 36 x 450 = 16200, rounded to 16256; a = 4 x 2704 = 10816, rounded to 10880.
    const uint64_t b = (36 * 450 + 127) / 128 * 128, a = (4 * (6 * 450 + 4) + 127) / 128 * 128;
    // Backing memory for the layout call; the checks below compare the returned pointers with base
    // plus offsets and never dereference them.
    std::vector<uint8_t> mem(1 << 20);
    uint8_t* base = mem.data();
    void* p[6];
    uint64_t size = 0;
    QXBI_GEO_resize_alloc_mem_32f(p, src, dst, base, &size);
    // 4 x 300 x 450 = 540000, rounded to 540032, so the expected size is 4 x 16256 + 10880 +
    // 540032 = 615936.
    const uint64_t img32 = (4 * 300 * 450 + 127) / 128 * 128;
    EXPECT_EQ(size, 4 * b + a + img32);
    // 32-bit layout order: blocks 0 and 1 at 0 and b, block 4 (size a) at 2b, blocks 2 and 3 after
    // it at 2b + a and 3b + a, and the image block 5 last at 4b + a = 75904.
    const uint64_t off32[6] = {0, b, 2 * b + a, 3 * b + a, 2 * b, 4 * b + a};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], base + off32[i]) << "block " << i;
    QXBI_GEO_resize_alloc_mem_64f(p, src, dst, base, &size);
    EXPECT_EQ(size, 2 * b + a + (8 * 300 * 450 + 127) / 128 * 128);
    // 64-bit layout: blocks 2 and 3 share the offsets of blocks 0 and 1, which matches the factor
    // 2 on b in resizeBytes. Block 4 stays at 2b and the image follows at 2b + a.
    const uint64_t off64[6] = {0, b, 0, b, 2 * b, 2 * b + a};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], base + off64[i]) << "block " << i;
}

// Empty sources (a side of 0, negative, or the lowest int32) have no inside
// position: every destination pixel takes the fill, for every type, code and
// SIMD level, and nothing past the destination region is written. (The last
// index, side - 1, overflowed for the lowest int32 and made positions inside.)
template <typename T, typename Fill, typename Fn>
void remapEmptySource(Fn fn, Fill fill, T want, const char* name) {
    // Destination 13 x 3 with padding columns after the width. The loop below reads up to dst.step
    // and expects the initial 5 in every column from dw on.
    const int32_t dw = 13, dh = 3;
    qxtest::Image<float> mx(dw, dh, 2), my(dw, dh, 2);
    // Map positions 0, 1 and 2 lie inside any source with three or more pixels per side, so only
    // the empty source can turn them into the fill. mx cycles all five values including NaN; my
    // takes only the first four because of % 4.
    const float xs[] = {0.0f, 1.0f, 2.0f, 0.5f, kNaN};
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) {
            mx.at(c, r) = xs[(c + r) % 5];
            my.at(c, r) = xs[(2 * c + r) % 4];
        }
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    // 64 elements of 9 with a row step of 8 are passed as the source. Since no position is inside,
    // a 9 in the output would show the kernel read a pixel it should not have.
    const std::vector<T> src(64, T(9));
    // Each empty source has one side that is 0, negative or the lowest int32. The other side is
    // positive except in the last case, where both are kMin.
    const QXBI_SIZE sources[] = {{0, 3}, {3, 0}, {-5, 3}, {kMin, 3}, {3, kMin}, {kMin, kMin}};
    atEveryLevel([&](SimdLevel level) {
        for (const QXBI_SIZE s : sources)
            for (const uint32_t code : {1u, 2u, 4u, 8u}) {
                // A fresh destination per source and code, so a stray write in one case cannot
                // hide or cause a result in the next.
                qxtest::Image<T> dst(dw, dh, 3, T(5));
                // Source step 8, destination step dst.step, maps with the map image's own step,
                // then the fill and the interpolation code.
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
    // The int 300 reaches the 8-bit kernel as 300 mod 256 = 44, the value every destination pixel
    // must hold. The other types get fills they represent exactly, negative ones for the signed
    // and floating types.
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
    // A 3 x 3 camera matrix in row-major order with equal focal terms and a principal point inside
    // a small image.
    const float camera[9] = {500.0f, 0.0f, 3.0f, 0.0f, 500.0f, 2.0f, 0.0f, 0.0f, 1.0f};
    const QXBI_LEN_DISTORT_COEFS coefs{-0.3f, 0.1f, 0.001f, 0.002f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Sizes with no pixels, including the lowest int32 on either side and on both.
    const QXBI_SIZE sizes[] = {{0, 4}, {4, 0}, {-3, 4}, {kMin, 1}, {1, kMin}, {kMin, kMin}};
    atEveryLevel([&](SimdLevel level) {
        for (const QXBI_SIZE s : sizes) {
            // Both images hold 64 bytes; dst starts as all 7 so any write by the distortion or
            // undistortion calls shows as a changed byte.
            std::vector<uint8_t> src(64, 100), dst(64, 7);
            _QXBI_LenDistort_8u_C1(src.data(), dst.data(), camera, &coefs, s);
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 7)) << "distort " << s.width << " x " << s.height;
            uint64_t bytes = 0;
            _QXBI_LenUndoDistortBufferSize(s, &bytes);
            // 128 is the lens-maps formula 128 + 2 x meanBytes(r, 4) with no pixels, leaving only
            // the fixed part.
            ASSERT_EQ(bytes, 128u);  // the record alone
            qxtest::Scratch buffer(bytes);
            // Starts null; the init call builds the map inside buffer and stores its address here
            // for the three undistortion calls that follow.
            QXBI_LEN_UNDISTORT_MAP* map = nullptr;
            _QXBI_LenUndoDistortInit(s, camera, &coefs, buffer.data(), &map);
            _QXBI_LenUndoDistort_8u_C1(src.data(), 8, dst.data(), 8, s, map);
            std::vector<int16_t> s16(64, 100), d16(64, 7);
            // The 16s and 32f forms run through the same map into their own canary vectors, which
            // are compared only after all three calls.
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
    // Masks with no area: one side zero, both -1, both at the lowest int32, both at -kMax, and
    // kMin paired with a valid side. Products like kMin x kMin are 2^62 in 64 bits, so any further
    // factor can pass 63 bits.
    const QXBI_SIZE masks[] = {{0, 3}, {3, 0}, {-1, -1}, {kMin, kMin}, {-kMax, -kMax}, {kMin, 3}};
    uint64_t bytes = 0;
    // Sized for 64-bit elements, the largest per-pixel need (5 x 4 x 8 = 160 bytes, rounded to
    // 256), so the one buffer serves all five element types.
    _QXBI_FilterMeanBufferSize_64f(roi, &bytes);
    qxtest::Scratch buffer(bytes);
    for (const QXBI_SIZE m : masks) {
        // Region 5 x 4 with padding, source 10 and destination 7. Comparing the whole px vector,
        // padding included, shows that nothing at all was written.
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
    // Reserves address space with MAP_NORESERVE, so a size of many gigabytes succeeds where the
    // system allows it, and only the pages the kernel touches are backed by memory.
    explicit LargeBuffer(uint64_t bytes) : bytes_(bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // Both a refused mapping and a request of 0 bytes end up as a null pointer, which the
        // callers test before use.
        p_ = p == MAP_FAILED ? nullptr : p;
    }
    ~LargeBuffer() {
        // Unmaps with the same length that was mapped; copying is deleted below so this runs once
        // per mapping.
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
    // Clipping assumes the window overlaps the line. With 0 <= anchor <= k - 1 and 0 <= i < len,
    // lo = i - anchor <= i and hi = lo + k - 1 >= i, so after clipping lo <= hi and line[lo] is
    // valid.
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, len - 1);
    T m = line[lo];
    // Linear scan over the clipped window; isMax selects max or min. For the line {3, 9, 1, 7, 5}
    // with len 5, any window reaching from index 0 to 4 gives 9 as maximum and 1 as minimum.
    for (int64_t j = lo + 1; j <= hi; ++j) m = isMax ? std::max(m, line[j]) : std::min(m, line[j]);
    return m;
}

// Line filters with kernels up to 2^31 - 1 (buffers of the reported size):
// every window covers the line clipped, as for any kernel; the kernel plus the
// line's length overflowed 32 bits in the block arithmetic.
TEST(FilterHostileKernels, LineFiltersWithKernelsNear2To31) {
    const uint8_t line8[5] = {3, 9, 1, 7, 5};
    const float line32[5] = {2.5f, -1.0f, 8.0f, 0.5f, 4.0f};
    // Kernels at kMax, one less, and just past 2^30, each with anchors at the start, at 2, in the
    // middle and at the last element, on lines of 1 and 5 elements.
    for (const int32_t k : {kMax, kMax - 1, (1 << 30) + 1})
        for (const int32_t anchor : {0, 2, k / 2, k - 1})
            for (const int32_t len : {1, 5}) {
                uint64_t bytes = 0;
                // The buffer is sized once by the 32f size function and then shared by the 8u and
                // 32f calls of this combination.
                QXBI_FLT_VanherkBufferSize_32f(len, k, &bytes);
                LargeBuffer buffer(bytes);
                // GTEST_SKIP returns from the whole test body, so the remaining kernels and
                // anchors are skipped once one mapping is refused.
                if (buffer.data() == nullptr) GTEST_SKIP() << "no address space for " << bytes << " bytes";
                uint8_t d8[5] = {}, i8[5] = {};
                float d32[5] = {}, i32[5] = {};
                // Four forms per combination: 8u maximum and 32f minimum out of place, then 8u
                // minimum and 32f maximum in place on copies of the lines.
                QXBI_FLT_VanherkMax_8u(line8, 1, d8, 1, len, k, anchor, buffer.data());
                QXBI_FLT_VanherkMin_32f(line32, 1, d32, 1, len, k, anchor, buffer.data());
                std::copy(line8, line8 + 5, i8);
                std::copy(line32, line32 + 5, i32);
                QXBI_FLT_VanherkMin_8u_I(i8, 1, len, k, anchor, buffer.data());
                QXBI_FLT_VanherkMax_32f_I(i32, 1, len, k, anchor, buffer.data());
                for (int32_t i = 0; i < len; ++i) {
                    // In 64 bits because lo + k - 1 passes int32: i = 4, anchor 0, k = kMax gives
                    // hi = kMax + 3. The window is then clipped, so for len 5 every output is the
                    // extremum of the whole line.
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
    // A 6 x 4 region with padding. Both source images are filled with small deterministic values,
    // the 8-bit one below 251 and the float one between -8 and 8.
    const int32_t w = 6, h = 4;
    qxtest::Image<uint8_t> src8(w, h, 3);
    qxtest::Image<float> src32(w, h, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            src8.at(x, y) = static_cast<uint8_t>((37 * x + 11 * y) % 251);
            src32.at(x, y) = static_cast<float>((13 * x + 7 * y) % 17) - 8.0f;
        }
    // Masks with one or both sides at or near 2^31, so the anchor plus the region side overflows
    // 32 bits.
    const QXBI_SIZE masks[] = {{kMax, 3}, {3, kMax}, {kMax, kMax}, {kMax - 1, 1}, {1, (1 << 30) + 1}};
    atEveryLevel([&](SimdLevel level) {
        for (const QXBI_SIZE m : masks) {
            uint64_t bytes = 0;
            // One buffer per mask, sized by the 32f maximum size function and shared by all four
            // calls.
            _QXBI_FilterMaxBufferSize_32f({w, h}, m, &bytes);
            LargeBuffer buffer(bytes);
            if (buffer.data() == nullptr) GTEST_SKIP() << "no address space for " << bytes << " bytes";
            // max8 and min32 are out-of-place destinations filled with 77 so their padding can be
            // checked. min8 and max32 start as copies of the sources, because the in-place forms
            // filter them where they lie.
            qxtest::Image<uint8_t> max8(w, h, 3, 77), min8 = src8;
            qxtest::Image<float> min32(w, h, 3, 77.0f), max32 = src32;
            _QXBI_FilterMax_8u_C1R(src8.data(), src8.step, max8.data(), max8.step, {w, h}, m, buffer.data());
            _QXBI_FilterMin_8u_C1IR(min8.data(), min8.step, {w, h}, m, buffer.data());
            _QXBI_FilterMin_32f_C1R(src32.data(), src32.step, min32.data(), min32.step, {w, h}, m, buffer.data());
            _QXBI_FilterMax_32f_C1IR(max32.data(), max32.step, {w, h}, m, buffer.data());
            // Anchor (side - 1) >> 1 in 64 bits: side 3 gives 1, side 1 gives 0, kMax gives 2^30 -
            // 1, and 2^30 + 1 gives 2^29.
            const int64_t ax = (int64_t{m.width} - 1) >> 1, ay = (int64_t{m.height} - 1) >> 1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Start values at the far ends: the full 8-bit range, and for floats ±1e30,
                    // beyond the -8..8 data.
                    uint8_t hi8 = 0, lo8 = 255;
                    float hi32 = -1e30f, lo32 = 1e30f;
                    for (int32_t v = 0; v < h; ++v)
                        for (int32_t u = 0; u < w; ++u) {
                            // Keeps (u, v) inside the window from x - ax to x - ax + side - 1
                            // along each axis. Since ax and ay are int64 the sums are formed in 64
                            // bits: a kMax-wide mask at x = 0 spans columns -(2^30 - 1) to 2^30 -
                            // 1, covering all six columns.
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
            // Padding columns of the two out-of-place destinations must keep 77.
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
    // Each row gets a slot of two pages; the first page holds the pixels and the second is made
    // unreadable below.
    const int32_t sw = 5, sh = 3, step = 2 * page;
    const size_t bytes = static_cast<size_t>(step) * sh;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    uint8_t* base = static_cast<uint8_t*>(mem);
    // Row r's five pixels occupy the last five bytes of the first page of slot r, so the byte
    // after the last pixel is the first byte of the protected page.
    uint8_t* src = base + page - sw;  // each row's last pixel is the last byte of its page
    for (int32_t r = 0; r < sh; ++r)
        for (int32_t c = 0; c < sw; ++c) src[static_cast<size_t>(r) * step + c] = static_cast<uint8_t>(40 * r + 9 * c);
    for (int32_t r = 0; r < sh; ++r)
        ASSERT_EQ(mprotect(base + static_cast<size_t>(r) * step + page, page, PROT_NONE), 0);
    const int32_t dw = 24, dh = 2;
    std::vector<float> mx(dw * dh), my(dw * dh);
    // Positions on the last column (4.0), between the last two columns (3.75) and inside the row,
    // so the bilinear step reads the left pixel at column 3 or 4 next to the page end.
    const float xs[] = {4.0f, 3.75f, 3.0f, 2.5f, 2.0f, 1.5f, 4.0f, 0.0f};
    for (int32_t i = 0; i < dw * dh; ++i) {
        mx[i] = xs[i % 8];
        // Rows change every eight entries and cycle through 0.25, 1.5 and the last row 2.0, so
        // positions both between rows and on the last row are read.
        my[i] = (i / 8) % 3 == 0 ? 0.25f : ((i / 8) % 3 == 1 ? 1.5f : 2.0f);
    }
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    atEveryLevel([&](SimdLevel level) {
        std::vector<uint8_t> dst(dw * dh, 0);
        // Destination and maps are both dw elements per row, with fill 7 and code 2, the bilinear
        // code that the single-point sampler below reproduces.
        _QXBI_Remap_8u_C1R(src, step, {sw, sh}, dst.data(), dw, {dw, dh}, &maps, dw, 7, 2);
        for (int32_t i = 0; i < dw * dh; ++i)
            ASSERT_EQ(dst[i], QXBI_GEO_Interp2D_BL_8u(src, step, {sw, sh}, mx[i], my[i]))
                << i << " level " << qxtest::simdLevelName(level);
    });
    munmap(mem, bytes);
}

}  // namespace

namespace {

// Rows of h x w elements, each in its own page with unreadable pages around
// it: either the row's last element is the page's last (reads past a row
// fault) or its first element is the page's first (reads before a row
// fault). step is in elements.
template <typename T>
class GuardedRows {
public:
    // Maps 2h + 1 pages as PROT_NONE and opens page 2r + 1 for row r. Every row page thus has an
    // unreadable page on both sides: for h = 3, seven pages, rows on pages 1, 3 and 5.
    GuardedRows(int32_t w, int32_t h, bool atEnd) : w_(w), h_(h) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        bytes_ = page_ * (2 * static_cast<size_t>(h) + 1);
        void* m = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        for (int32_t r = 0; r < h && base_ != nullptr; ++r)
            mprotect(base_ + page_ * (2 * r + 1), page_, PROT_READ | PROT_WRITE);
        // atEnd places the first element w elements before the end of its page, so the last
        // element ends on the boundary. With 4096-byte pages and w = 5 floats that is offset 4096
        // + 4076. Otherwise the first element starts on the page.
        first_ = reinterpret_cast<T*>(base_ + page_ + (atEnd ? page_ - sizeof(T) * static_cast<size_t>(w) : 0));
        // Two pages in elements: from row r to row r + 1 the address moves to the next open page,
        // keeping the same in-page offset. For floats on 4096-byte pages the step is 2048.
        step = static_cast<int32_t>(2 * page_ / sizeof(T));
    }
    ~GuardedRows() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    GuardedRows(const GuardedRows&) = delete;
    GuardedRows& operator=(const GuardedRows&) = delete;
    T* data() { return first_; }
    // Index computed in size_t, since y x step passes int32 only for very tall images with such
    // steps.
    T& at(int32_t x, int32_t y) { return first_[static_cast<size_t>(y) * step + x]; }
    // Public so callers pass it directly as the row stride in elements, as the kernels expect.
    int32_t step = 0;

private:
    int32_t w_, h_;
    size_t page_ = 0, bytes_ = 0;
    uint8_t* base_ = nullptr;
    T* first_ = nullptr;
};

template <typename T>
T patternValue(int32_t x, int32_t y) {
    // v lies in 0..250. The x * y term keeps the values from being a linear function of position,
    // so kernels that mix neighbours give varied outputs.
    const int32_t v = (37 * x + 101 * y + ((x * y) % 7) * 29) % 251;
    // Floating types get v / 2 - 20, between -20 and 105 in steps of 0.5. Signed types get v -
    // 120, between -120 and 130. For (1, 0): v = 37, giving -1.5, -83 or 37.
    if (std::is_floating_point<T>::value) return static_cast<T>(v) * T(0.5) - T(20);
    if (std::is_signed<T>::value) return static_cast<T>(v - 120);
    return static_cast<T>(v);
}

// Calls run(src, srcStep, dst, dstStep, w, h) with src rows against
// unreadable pages (after and, in a second pass, before each row) and dst
// rows the same way, and checks that dst equals ref (the same call on
// ordinary memory at the plain level).
template <typename S, typename D, typename Run>
void guardedSweep(const char* name, Run run, const std::vector<QXBI_SIZE>& sizes) {
    // For each size: a plain reference on ordinary memory, then two guarded passes that must match
    // it at every level.
    for (const QXBI_SIZE sz : sizes) {
        const int32_t w = sz.width, h = sz.height;
        // Source image without padding, filled with the pattern; the guarded copy below takes the
        // same values.
        qxtest::Image<S> src(w, h, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) src.at(x, y) = patternValue<S>(x, y);
        // The reference runs with the level capped at kPlain. The cap is then raised to kAvx512 so
        // the guarded runs are not held at the plain level.
        qx::common::setSimdLevelCap(SimdLevel::kPlain);
        qxtest::Image<D> ref(w, h, 0, D(0));
        run(src.data(), src.step, ref.data(), ref.step, w, h);
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
        // atEnd true places rows against the page after them and false against the page before, so
        // a read or write one element past either end of a row stops the process.
        for (const bool atEnd : {true, false}) {
            GuardedRows<S> gs(w, h, atEnd);
            GuardedRows<D> gd(w, h, atEnd);
            // Checks the source rows' mapping before copying the pattern into them.
            ASSERT_NE(gs.data(), nullptr);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) gs.at(x, y) = src.at(x, y);
            atEveryLevel([&](SimdLevel level) {
                // Zeroed at each level, so a level that writes nothing does not pass by inheriting
                // the previous level's output, unless the reference itself is 0 there.
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) gd.at(x, y) = D(0);
                run(gs.data(), gs.step, gd.data(), gd.step, w, h);
                // Only the w x h region is compared; accesses beyond it on the guarded side of a
                // row stop the process instead.
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        ASSERT_EQ(gd.at(x, y), ref.at(x, y))
                            << name << " " << w << " x " << h << " at " << x << "," << y << " level "
                            << qxtest::simdLevelName(level) << (atEnd ? " rows at page end" : " rows at page start");
            });
        }
    }
}

// The explicit _SSE forms need SSE4.1 whatever the level cap.
bool hasSse() { return static_cast<int>(qx::common::detectSimdLevel()) >= static_cast<int>(SimdLevel::kSse42); }

// 44 sizes: widths 1..40 with heights cycling 2, 3, 4, 1; then 3 x 5, 3 x 8 and 1 x 12, narrow and
// tall; then 67 x 9.
std::vector<QXBI_SIZE> sweepSizes() {
    std::vector<QXBI_SIZE> s;
    for (int32_t w = 1; w <= 40; ++w) s.push_back({w, 1 + w % 4});
    for (const int32_t h : {5, 8, 12}) s.push_back({h % 3 + 1, h});
    s.push_back({67, 9});
    return s;
}

TEST(FilterHostileGuarded, GaussReadsAndWritesOnlyItsRows) {
    // Kernel sizes from 1 up to 40, which is wider than most of the swept regions.
    for (const int32_t k : {1, 3, 8, 40}) {
        const std::string name = "gauss k " + std::to_string(k);
        guardedSweep<uint8_t, uint8_t>(
            name.c_str(),
            [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                // The scratch is sized and allocated inside the call, so the reference and each
                // guarded run get a buffer of exactly the reported size.
                _QXBI_FastGaussBufferSize_8u({w, h}, k, &b);
                qxtest::Scratch buf(b);
                _QXBI_FastGauss_8u_C1R(s, ss, d, ds, {w, h}, k, buf.data());
            },
            sweepSizes());
        const std::string sse = "gauss sse k " + std::to_string(k);
        // The SSE form runs only when the CPU has the instructions; its name string lives for the
        // whole loop iteration.
        if (hasSse())
            guardedSweep<uint8_t, uint8_t>(
                sse.c_str(),
                [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                    uint64_t b = 0;
                    _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &b);
                    qxtest::Scratch buf(b);
                    _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, {w, h}, k, buf.data());
                },
                sweepSizes());
    }
}

TEST(FilterHostileGuarded, ErodeAndSobelReadAndWriteOnlyTheirRows) {
    guardedSweep<uint8_t, uint8_t>(
        "erode",
        [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
            uint64_t b = 0;
            _QXBI_Erode3x3BufferSize_8u({w, h}, &b);
            qxtest::Scratch buf(b);
            // The erosion with its scratch of the reported size, called with the argument 2 as
            // given.
            _QXBI_Erode3x3_8u_C1R(s, ss, d, ds, {w, h}, 2, buf.data());
        },
        sweepSizes());
    guardedSweep<uint8_t, uint8_t>(
        "erode row",
        [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_ErodeRow3_8u_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    guardedSweep<uint8_t, uint8_t>(
        "erode col",
        [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_ErodeCol3_8u_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    // Sobel maps 8-bit sources to 16-bit signed outputs, so the destination guard rows step in
    // int16 elements.
    guardedSweep<uint8_t, int16_t>(
        "sobel h",
        [](const uint8_t* s, int32_t ss, int16_t* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_FilterSobelHori_8u16s_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    guardedSweep<uint8_t, int16_t>(
        "sobel v",
        [](const uint8_t* s, int32_t ss, int16_t* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_FilterSobelVert_8u16s_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    guardedSweep<float, float>(
        "sobel h 32f",
        [](const float* s, int32_t ss, float* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_FilterSobelHori_32f_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    guardedSweep<double, double>(
        "sobel v 64f",
        [](const double* s, int32_t ss, double* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_FilterSobelVert_64f_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
}

TEST(FilterHostileGuarded, MedianReadsAndWritesOnlyItsRows) {
    guardedSweep<uint8_t, uint8_t>(
        "median3x3 8u",
        [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_FilterMedian3x3_8u_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    guardedSweep<uint16_t, uint16_t>(
        "median3x3 16u",
        [](const uint16_t* s, int32_t ss, uint16_t* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_FilterMedian3x3_16u_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    guardedSweep<float, float>(
        "median3x3 32f",
        [](const float* s, int32_t ss, float* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_FilterMedian3x3_32f_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    // Square masks of 3, 5 and 7, an even 4 x 2 mask, and a 17 x 3 mask wider than many of the
    // swept regions.
    for (const QXBI_SIZE m : {QXBI_SIZE{3, 3}, QXBI_SIZE{5, 5}, QXBI_SIZE{7, 7}, QXBI_SIZE{4, 2}, QXBI_SIZE{17, 3}}) {
        const std::string name = "median " + std::to_string(m.width) + "x" + std::to_string(m.height);
        guardedSweep<uint8_t, uint8_t>(
            name.c_str(),
            [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                _QXBI_FilterMedian_8u_C1R(s, ss, d, ds, {w, h}, m);
            },
            sweepSizes());
        if (hasSse())
            guardedSweep<uint8_t, uint8_t>(
                (name + " sse").c_str(),
                [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                    uint64_t b = 0;
                    _QXBI_FilterMedianBufferSize_8u_SSE({w, h}, &b);
                    qxtest::Scratch buf(b);
                    _QXBI_FilterMedian_8u_C1R_SSE(s, ss, d, ds, {w, h}, m, buf.data());
                },
                sweepSizes());
        guardedSweep<float, float>((name + " 32f").c_str(),
                                   [m](const float* s, int32_t ss, float* d, int32_t ds, int32_t w, int32_t h) {
                                       // The 32f median takes mask-sized scratch of width x height
                                       // floats, allocated fresh for each call.
                                       std::vector<float> buf(static_cast<size_t>(m.width) * m.height);
                                       _QXBI_FilterMedian_32f_C1R(s, ss, d, ds, {w, h}, m, buf.data());
                                   },
                                   sweepSizes());
    }
}

TEST(FilterHostileGuarded, MaxMinAndMeanReadAndWriteOnlyTheirRows) {
    // Masks 3 x 3, 2 x 5 and 33 x 4; the last is wider than every swept region except 67 x 9.
    for (const QXBI_SIZE m : {QXBI_SIZE{3, 3}, QXBI_SIZE{2, 5}, QXBI_SIZE{33, 4}}) {
        guardedSweep<uint8_t, uint8_t>(
            "max 8u",
            [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FilterMaxBufferSize_8u({w, h}, m, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMax_8u_C1R(s, ss, d, ds, {w, h}, m, buf.data());
            },
            sweepSizes());
        guardedSweep<int16_t, int16_t>(
            "min 16s",
            [m](const int16_t* s, int32_t ss, int16_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FilterMinBufferSize_16s({w, h}, m, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMin_16s_C1R(s, ss, d, ds, {w, h}, m, buf.data());
            },
            sweepSizes());
        guardedSweep<float, float>(
            "max 32f",
            [m](const float* s, int32_t ss, float* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FilterMaxBufferSize_32f({w, h}, m, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMax_32f_C1R(s, ss, d, ds, {w, h}, m, buf.data());
            },
            sweepSizes());
        guardedSweep<uint8_t, uint8_t>(
            "mean 8u",
            [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                // The mean scratch is sized from the region alone; the mask does not enter the
                // size function.
                _QXBI_FilterMeanBufferSize_8u({w, h}, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMean_8u_C1R(s, ss, d, ds, {w, h}, m, buf.data());
            },
            sweepSizes());
        guardedSweep<float, float>(
            "mean 32f",
            [m](const float* s, int32_t ss, float* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FilterMeanBufferSize_32f({w, h}, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMean_32f_C1R(s, ss, d, ds, {w, h}, m, buf.data());
            },
            sweepSizes());
    }
}

// As guardedSweep, with a destination of its own size: run(src, srcStep,
// srcSize, dst, dstStep, dstSize).
template <typename T, typename Run>
void guardedResample(const std::string& name, Run run, QXBI_SIZE ss, QXBI_SIZE ds) {
    // Source in ordinary memory with the pattern; the destination has its own size, and both get
    // guarded rows below.
    qxtest::Image<T> src(ss.width, ss.height, 0);
    for (int32_t y = 0; y < ss.height; ++y)
        for (int32_t x = 0; x < ss.width; ++x) src.at(x, y) = patternValue<T>(x, y);
    // As in guardedSweep: the reference is capped at plain, then the cap is raised to kAvx512 for
    // the guarded runs.
    qx::common::setSimdLevelCap(SimdLevel::kPlain);
    qxtest::Image<T> ref(ds.width, ds.height, 0, T(0));
    run(src.data(), src.step, ss, ref.data(), ref.step, ds);
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    for (const bool atEnd : {true, false}) {
        GuardedRows<T> gs(ss.width, ss.height, atEnd);
        GuardedRows<T> gd(ds.width, ds.height, atEnd);
        ASSERT_NE(gs.data(), nullptr);
        for (int32_t y = 0; y < ss.height; ++y)
            for (int32_t x = 0; x < ss.width; ++x) gs.at(x, y) = src.at(x, y);
        atEveryLevel([&](SimdLevel level) {
            for (int32_t y = 0; y < ds.height; ++y)
                for (int32_t x = 0; x < ds.width; ++x) gd.at(x, y) = T(0);
            run(gs.data(), gs.step, ss, gd.data(), gd.step, ds);
            for (int32_t y = 0; y < ds.height; ++y)
                for (int32_t x = 0; x < ds.width; ++x)
                    ASSERT_EQ(gd.at(x, y), ref.at(x, y))
                        << name << " " << ss.width << " x " << ss.height << " -> " << ds.width << " x " << ds.height
                        << " at " << x << "," << y << " level " << qxtest::simdLevelName(level)
                        << (atEnd ? " rows at page end" : " rows at page start");
        });
    }
}

template <typename T, typename Fn>
void resizeSweep(const char* name, Fn fn) {
    // Pairs of source and destination sizes: 1 x 1 to and from larger sizes, large shrinks,
    // upsizes, equal sizes, and neighbours such as 39 <-> 38 that scale by nearly 1.
    const QXBI_SIZE sizes[][2] = {{{1, 1}, {1, 1}},   {{1, 1}, {7, 3}},   {{9, 4}, {1, 1}},   {{40, 3}, {1, 2}},
                                  {{3, 2}, {40, 5}},  {{17, 5}, {11, 3}}, {{11, 3}, {17, 5}}, {{33, 7}, {13, 9}},
                                  {{5, 9}, {37, 2}},  {{37, 2}, {5, 9}},  {{64, 2}, {21, 2}}, {{21, 2}, {64, 2}},
                                  {{1, 6}, {29, 1}},  {{29, 1}, {1, 6}},  {{16, 16}, {8, 8}}, {{8, 8}, {16, 16}},
                                  {{39, 4}, {38, 4}}, {{38, 4}, {39, 4}}};
    // Five codes times 18 pairs: 90 resamples, each with a reference run and two guarded passes at
    // every level.
    for (const uint32_t code : {1u, 2u, 4u, 8u, 16u})
        for (const auto& p : sizes)
            guardedResample<T>(
                std::string(name) + " code " + std::to_string(code),
                [&](const T* s, int32_t sst, QXBI_SIZE ss, T* d, int32_t dst, QXBI_SIZE ds) {
                    uint64_t b = 0;
                    // Runtime choice of size function: double uses the 64-bit layout, every other
                    // type the 32-bit one.
                    if (std::is_same<T, double>::value)
                        _QXBI_ResizeBufferSize_64f(ss, ds, &b);
                    else
                        _QXBI_ResizeBufferSize_32f(ss, ds, &b);
                    qxtest::Scratch buf(b);
                    // fn takes the buffer and the code after the two sizes, in the order of the
                    // _QXBI_Resize functions.
                    fn(s, sst, ss, d, dst, ds, code, buf.data());
                },
                p[0], p[1]);
}

TEST(FilterHostileGuarded, ResizeReadsAndWritesOnlyItsRows) {
    resizeSweep<uint8_t>("resize 8u", _QXBI_Resize_8u_C1R);
    resizeSweep<uint16_t>("resize 16u", _QXBI_Resize_16u_C1R);
    resizeSweep<int16_t>("resize 16s", _QXBI_Resize_16s_C1R);
    resizeSweep<uint32_t>("resize 32u", _QXBI_Resize_32u_C1R);
    resizeSweep<int32_t>("resize 32s", _QXBI_Resize_32s_C1R);
    resizeSweep<float>("resize 32f", _QXBI_Resize_32f_C1R);
    resizeSweep<double>("resize 64f", _QXBI_Resize_64f_C1R);
}

template <typename T, typename Fn>
void remapSweep(const char* name, Fn fn, T fill) {
    // Four pairs: a 1 x 1 source, a source narrower than its destination, a wider one, and a tall
    // narrow one into a flat wide destination.
    const QXBI_SIZE sizes[][2] = {{{1, 1}, {5, 3}}, {{5, 3}, {40, 3}}, {{33, 4}, {19, 5}}, {{2, 7}, {37, 2}}};
    for (const uint32_t code : {1u, 2u, 4u, 8u, 16u})
        for (const auto& p : sizes)
            guardedResample<T>(
                std::string(name) + " code " + std::to_string(code),
                [&](const T* s, int32_t sst, QXBI_SIZE ss, T* d, int32_t dst, QXBI_SIZE ds) {
                    // Maps sized to the destination without padding; their step is passed as the
                    // map stride.
                    qxtest::Image<float> mx(ds.width, ds.height, 0), my(ds.width, ds.height, 0);
                    const float inf = std::numeric_limits<float>::infinity();
                    // NaN, both infinities, ±1e30, 2^31 (one past int32 max), negative zero and
                    // -0.5, each a position that is hard to convert to an index.
                    const float special[] = {kNaN, inf, -inf, 1e30f, -1e30f, 2147483648.0f, -0.0f, -0.5f};
                    for (int32_t y = 0; y < ds.height; ++y)
                        for (int32_t x = 0; x < ds.width; ++x) {
                            const int32_t i = x + 7 * y;
                            // Every fifth index takes a special value; the rest spread over about
                            // -0.25 .. 0.97 x width - 0.25, slightly before column 0 and past the
                            // last column. For width 5, x = 1: 13 % 6 = 1, giving 0.72.
                            mx.at(x, y) = i % 5 == 4 ? special[i % 8]
                                                     : static_cast<float>((x * 13) % (ss.width + 1)) * 0.97f - 0.25f;
                            // Every seventh index takes a special y; the others spread over 0 ..
                            // 0.9 x height.
                            my.at(x, y) = i % 7 == 6 ? special[(i / 7) % 8]
                                                     : static_cast<float>((y * 5 + x) % (ss.height + 1)) * 0.9f;
                            // Every sixth column is set to the last column and every ninth row to
                            // the last row, exactly. These overrides can replace special values,
                            // so edge positions occur at fixed intervals.
                            if (x % 6 == 5) mx.at(x, y) = static_cast<float>(ss.width - 1);
                            if (x % 9 == 8) my.at(x, y) = static_cast<float>(ss.height - 1);
                        }
                    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
                    fn(s, sst, ss, d, dst, ds, &maps, mx.step, fill, code);
                    // NaN fails the < 1e29 test, so positions with NaN, an infinity or ±1e30 in
                    // either map must take the fill. -0.0, -0.5 and 2^31 are checked only against
                    // the reference.
                    for (int32_t y = 0; y < ds.height; ++y)
                        for (int32_t x = 0; x < ds.width; ++x)
                            if (!(std::fabs(mx.at(x, y)) < 1e29f) || !(std::fabs(my.at(x, y)) < 1e29f)) {
                                // d is indexed with the stride it was given, so the same check
                                // holds on the reference image and on the guarded rows.
                                ASSERT_EQ(d[static_cast<size_t>(y) * dst + x], fill)
                                    << name << " code " << code << " at " << x << "," << y << " map " << mx.at(x, y)
                                    << "," << my.at(x, y);
                            }
                },
                p[0], p[1]);
}

TEST(FilterHostileGuarded, RemapReadsOnlyTheSourceRowsAndFillsNonFinitePositions) {
    remapSweep<uint8_t>("remap 8u", _QXBI_Remap_8u_C1R, 200);
    remapSweep<uint16_t>("remap 16u", _QXBI_Remap_16u_C1R, 7);
    remapSweep<int16_t>("remap 16s", _QXBI_Remap_16s_C1R, -7);
    remapSweep<uint32_t>("remap 32u", _QXBI_Remap_32u_C1R, 7);
    remapSweep<int32_t>("remap 32s", _QXBI_Remap_32s_C1R, -7);
    remapSweep<float>("remap 32f", _QXBI_Remap_32f_C1R, 2.5f);
    remapSweep<double>("remap 64f", _QXBI_Remap_64f_C1R, -2.5);
}

// Every kernel on regions without pixels (a side of 0, negative or the lowest
// int32) writes nothing; degenerate 1 x N and N x 1 regions run clean.
TEST(FilterHostileKernels, RegionsWithoutPixelsWriteNothing) {
    // Empty regions with a zero, negative or lowest-int32 side, and 1 x 1, 1 x 6 and 6 x 1 regions
    // that must run without stopping but whose output is not checked.
    const QXBI_SIZE rois[] = {{0, 4}, {4, 0}, {-3, 4}, {4, -3}, {kMin, 2}, {2, kMin}, {1, 1}, {1, 6}, {6, 1}};
    std::vector<uint8_t> src(64, 9), dst(64, 7);
    std::vector<float> fsrc(64, 9.0f), fdst(64, 7.0f);
    std::vector<int16_t> d16(64, 7);
    for (const QXBI_SIZE r : rois) {
        // Only regions with no pixels have their canaries checked; the small regions do write.
        const bool empty = r.width < 1 || r.height < 1;
        uint64_t b = 0;
        _QXBI_FastGaussBufferSize_8u(r, 5, &b);
        {
            // Reported sizes under 1 MiB are allocated; larger reports, such as UINT64_MAX for a
            // hostile side, get a single byte, which a kernel with no pixels to process does not
            // touch.
            qxtest::Scratch buf(b < (1u << 20) ? b : 1);
            _QXBI_FastGauss_8u_C1R(src.data(), 8, dst.data(), 8, r, 5, buf.data());
        }
        _QXBI_FastGaussBufferSize_8u_SSE(r, 5, &b);
        {
            qxtest::Scratch buf(b < (1u << 20) ? b : 1);
            _QXBI_FastGauss_8u_C1R_SSE(src.data(), 8, dst.data(), 8, r, 5, buf.data());
        }
        // Checked right after the two Gaussian calls, before the later calls write into the same
        // dst.
        if (empty) {
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 7)) << "gauss " << r.width << " x " << r.height;
        }
        _QXBI_Erode3x3BufferSize_8u(r, &b);
        {
            qxtest::Scratch buf(b < (1u << 20) ? b : 1);
            _QXBI_Erode3x3_8u_C1R(src.data(), 8, dst.data(), 8, r, 2, buf.data());
        }
        _QXBI_ErodeRow3_8u_C1R(src.data(), 8, dst.data(), 8, r);
        _QXBI_ErodeCol3_8u_C1R(src.data(), 8, dst.data(), 8, r);
        _QXBI_FilterSobelHori_8u16s_C1R(src.data(), 8, d16.data(), 8, r);
        _QXBI_FilterSobelVert_32f_C1R(fsrc.data(), 8, fdst.data(), 8, r);
        _QXBI_FilterMedian3x3_8u_C1R(src.data(), 8, dst.data(), 8, r);
        _QXBI_FilterMedian_8u_C1R(src.data(), 8, dst.data(), 8, r, {3, 3});
        _QXBI_FilterMedianBufferSize_8u_SSE(r, &b);
        {
            qxtest::Scratch buf(b < (1u << 20) ? b : 1);
            for (const QXBI_SIZE m :
                 {QXBI_SIZE{3, 3}, QXBI_SIZE{5, 5}, QXBI_SIZE{7, 7}, QXBI_SIZE{4, 4}, QXBI_SIZE{17, 17}})
                _QXBI_FilterMedian_8u_C1R_SSE(src.data(), 8, dst.data(), 8, r, m, buf.data());
        }
        _QXBI_AdpThresholdOtsu_8u_C1R(src.data(), 8, dst.data(), 8, r);
        // The float source serves as both inputs, with a NaN scalar argument; its output goes to
        // the shared dst.
        _QXBI_ThresholdDynTemplate_32f8u_C1R(fsrc.data(), 8, fsrc.data(), 8, dst.data(), 8, r, kNaN, 2);
        uint8_t m8 = 3;
        // m8 and mf are preset, and the statistics are only run; their outputs are not checked.
        _QXBI_Max_8u_C1R(src.data(), 8, r, &m8);
        _QXBI_Median_8u_C1R(src.data(), 8, r, &m8);
        float mf = 3;
        std::vector<float> fb(64);
        // Scratch of 64 floats, enough for every listed region with pixels, the largest of which
        // has 6.
        _QXBI_Median_32f_C1R(fsrc.data(), 8, r, &mf, fb.data());
        // For an empty region, every canary in all three destinations must remain after all of the
        // calls above.
        if (empty) {
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 7)) << r.width << " x " << r.height;
            EXPECT_EQ(d16, std::vector<int16_t>(64, 7)) << r.width << " x " << r.height;
            EXPECT_EQ(fdst, std::vector<float>(64, 7.0f)) << r.width << " x " << r.height;
        }
    }
}

// Tap count of the widest kernel (Lanczos-3, base support 6) as the table
// builder forms it: the stretched support in single precision, rounded up,
// plus 2.
int64_t lanczos3Taps(int32_t srcLen, int32_t dstLen) {
    // Computed in float as the table builder does. 10 -> 5: scale 0.5, support 12, 14 taps. 5 ->
    // 10: support stays 6, 8 taps.
    const float scale = static_cast<float>(dstLen) / static_cast<float>(srcLen);
    const float support = dstLen < srcLen ? 6.0f / scale : 6.0f;
    return static_cast<int64_t>(std::ceil(support)) + 2;
}

// Shrinks of axes of millions of elements: the single-precision tap count
// passes the exact 6 m + 3 by a few taps, and the kept-tap list holds every
// one (for 19382799 -> 1 it was 32 bytes short: the column sums of the table
// builder ran into the next block). Block offsets counted on a base that is
// never touched; the tables too hold dstLen x n entries.
TEST(FilterHostileSizes, ResizeKeptListHoldsEveryTap) {
    // Axes of millions of elements shrunk to 1 or 2, where the float tap count and the exact 6 m +
    // 3 differ by a few.
    const int32_t cases[][2] = {{19382799, 1}, {33554435, 1}, {100000007, 1}, {33554435, 2}, {1000000, 1}};
    // A fixed address used only to form offsets; the layout builders return pointers derived from
    // it, and they are only subtracted, never dereferenced.
    uint8_t* const base = reinterpret_cast<uint8_t*>(uintptr_t{1} << 20);
    auto offset = [base](void* p) { return static_cast<uint64_t>(static_cast<uint8_t*>(p) - base); };
    for (const auto& c : cases)
        for (const bool vertical : {true, false}) {
            // Each length is tried as a column and as a row, since the layout takes the largest
            // side along either axis.
            const QXBI_SIZE src = vertical ? QXBI_SIZE{1, c[0]} : QXBI_SIZE{c[0], 1};
            const QXBI_SIZE dst = vertical ? QXBI_SIZE{1, c[1]} : QXBI_SIZE{c[1], 1};
            const uint64_t taps = static_cast<uint64_t>(lanczos3Taps(c[0], c[1]));
            void* p[6];
            uint64_t size32 = 0, size64 = 0;
            QXBI_GEO_resize_alloc_mem_32f(p, src, dst, base, &size32);
            // Block 4 lies between blocks 4 and 2 as laid out, so this gap is the kept-tap list;
            // it needs 4 bytes for each tap.
            EXPECT_GE(offset(p[2]) - offset(p[4]), 4 * taps) << c[0] << " -> " << c[1] << " 32f";
            // Blocks 0 and 1 are b apart; block 0 must hold dstLen x taps 4-byte entries.
            EXPECT_GE(offset(p[1]) - offset(p[0]), 4 * taps * static_cast<uint64_t>(c[1])) << c[0] << " 32f";
            uint64_t reported = 0;
            _QXBI_ResizeBufferSize_32f(src, dst, &reported);
            // The public size function must report what the layout builder counted.
            EXPECT_EQ(reported, size32);
            QXBI_GEO_resize_alloc_mem_64f(p, src, dst, base, &size64);
            // In the 64-bit layout block 5 follows block 4 at distance a, so the kept list must
            // fit there too.
            EXPECT_GE(offset(p[5]) - offset(p[4]), 4 * taps) << c[0] << " -> " << c[1] << " 64f";
            _QXBI_ResizeBufferSize_64f(src, dst, &reported);
            EXPECT_EQ(reported, size64);
        }
}

// Address space that faults on every access: what a call that must touch
// nothing is given as its source and buffer.
class Unreadable {
public:
    // At least one 4096-byte page, so a zero or tiny request still yields a mapping. PROT_NONE
    // makes every read and write stop the process.
    explicit Unreadable(uint64_t bytes) : bytes_(bytes < 4096 ? 4096 : bytes) {
        void* p = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        p_ = p == MAP_FAILED ? nullptr : p;
    }
    ~Unreadable() {
        if (p_ != nullptr) munmap(p_, bytes_);
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;
    // Returns the mapping as T*, or null when the mapping was refused.
    template <typename T>
    T* as() const {
        return static_cast<T*>(p_);
    }

private:
    uint64_t bytes_;
    void* p_;
};

// Resizes of one element type from a source that is never read, through a
// buffer of the reported size that is never touched: the destination keeps
// its canaries.
template <typename T>
void expectResizeWritesNothing(void (*fn)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, QXBI_INTERP_TYPE,
                                          uint8_t*),
                               QXBI_SIZE src, QXBI_SIZE dst, uint32_t code, const char* name) {
    uint64_t bytes = 0;
    // Eight-byte elements use the 64-bit layout size, the rest the 32-bit one.
    if (sizeof(T) == 8)
        _QXBI_ResizeBufferSize_64f(src, dst, &bytes);
    else
        _QXBI_ResizeBufferSize_32f(src, dst, &bytes);
    const Unreadable buffer(bytes);
    // w x h x sizeof(T) in 64 bits: kMax doubles is about 17 GB of address space, reserved and
    // never readable.
    const Unreadable source(static_cast<uint64_t>(src.width) * static_cast<uint64_t>(src.height) * sizeof(T));
    ASSERT_NE(buffer.as<uint8_t>(), nullptr) << "no address space for " << bytes << " bytes";
    ASSERT_NE(source.as<T>(), nullptr);
    // Eight elements at 5, with the 1 x 1 destination at element 0 and a step of 4; all eight must
    // still be 5 afterwards.
    std::vector<T> out(8, T(5));
    // The source step passed is the source width in elements, as for a packed image.
    fn(source.as<T>(), src.width, src, out.data(), 4, dst, code, buffer.as<uint8_t>());
    EXPECT_EQ(out, std::vector<T>(8, T(5))) << name << " " << src.width << " x " << src.height << " code " << code;
}

// Shrinks whose tap count passes 32 bits (4e8 elements to one with Lanczos-3,
// 6e8 with the cubic, 2^31 - 1 with the triangle and the box): the table
// builder returns 0 and writes nothing, and every resize writes nothing, at
// every SIMD level. (The count was converted from a float beyond the int32
// range: a negative count, and the resize went on to clear the rows of its
// intermediate image.)
TEST(FilterHostileKernels, ResizeShrinksWithTapCountsPast32BitsWriteNothing) {
    // Lengths shrunk to one output, with the codes named in the comment above.
    const struct {
        int32_t len;
        uint32_t code;
    } cases[] = {{400000000, 16}, {600000000, 4}, {600000000, 8}, {kMax, 2}, {kMax, 1}};
    for (const auto& c : cases) {
        // Four-element canaries of 7. The builders must return 0 before writing any entry; the
        // same idx and w arrays are passed as both pairs of outputs.
        int32_t idx[4] = {7, 7, 7, 7}, kept[4] = {7, 7, 7, 7};
        float w[4] = {7, 7, 7, 7};
        EXPECT_EQ(QXBI_GEO_resize_map_table(c.len, 1, c.code, idx, w, idx, w, kept), 0) << c.len;
        int32_t gi[4] = {7, 7, 7, 7};
        float gw[4] = {7, 7, 7, 7};
        // The grouped form gets separate gi and gw arrays and must also return 0 and leave them at
        // 7.
        EXPECT_EQ(QXBI_GEO_resize_map_table_sse_horz(c.len, 1, c.code, gi, gw, idx, w, kept), 0) << c.len;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(idx[i], 7);
            EXPECT_EQ(kept[i], 7);
            EXPECT_EQ(w[i], 7.0f);
            EXPECT_EQ(gi[i], 7);
            EXPECT_EQ(gw[i], 7.0f);
        }
    }
    atEveryLevel([&](SimdLevel level) {
        // Labels any failure inside with the level it occurred at.
        SCOPED_TRACE(qxtest::simdLevelName(level));
        for (const auto& c : cases)
            for (const bool vertical : {true, false}) {
                const QXBI_SIZE src = vertical ? QXBI_SIZE{1, c.len} : QXBI_SIZE{c.len, 1};
                const QXBI_SIZE dst = {1, 1};
                expectResizeWritesNothing<uint8_t>(_QXBI_Resize_8u_C1R, src, dst, c.code, "8u");
                expectResizeWritesNothing<uint16_t>(_QXBI_Resize_16u_C1R, src, dst, c.code, "16u");
                expectResizeWritesNothing<float>(_QXBI_Resize_32f_C1R, src, dst, c.code, "32f");
                expectResizeWritesNothing<double>(_QXBI_Resize_64f_C1R, src, dst, c.code, "64f");
            }
    });
}

// The resize tables built in scratch of exactly the counted size (n taps per
// position, counted in single precision as the builder does) for every code
// and every pair of lengths 1..41: indices inside the source, finite weights,
// the same kept count for the grouped form.
TEST(FilterHostileKernels, ResizeTablesStayInExactScratch) {
    // Code 3 is outside the listed codes and falls into the support-2 branch below, so it too must
    // build in-bounds tables.
    for (const uint32_t code : {1u, 2u, 4u, 8u, 16u, 3u})
        for (int32_t sl = 1; sl <= 41; sl += 1)
            for (int32_t dl = 1; dl <= 41; dl += 1) {
                // Base support by code: 1 gives 1, 4 or 8 give 4, 16 gives 6, and any other code
                // 2.
                const int64_t W = code == 1 ? 1 : code == 4 || code == 8 ? 4 : code == 16 ? 6 : 2;
                const float scale = static_cast<float>(dl) / static_cast<float>(sl);
                // Stretched support in float, rounded up, plus 2. Code 1 with 4 -> 2: scale 0.5,
                // support 2, n = 4, so e = 8 entries per table.
                const int64_t n =
                    static_cast<int64_t>(std::ceil(dl < sl ? static_cast<float>(W) / scale : static_cast<float>(W))) +
                    2;
                const size_t e = static_cast<size_t>(dl * n);
                // Exactly e four-byte entries per table and n for the kept list. A write past any
                // of them overruns a scratch allocation of exactly that size.
                qxtest::Scratch ix(4 * e), wt(4 * e), is(4 * e), ws(4 * e), kp(4 * n);
                const int32_t nk = QXBI_GEO_resize_map_table(sl, dl, code, ix.as<int32_t>(), wt.as<float>(),
                                                             is.as<int32_t>(), ws.as<float>(), kp.as<int32_t>());
                // At least one tap is kept; only the first dl x nk entries are then checked.
                ASSERT_GE(nk, 1);
                for (size_t i = 0; i < static_cast<size_t>(dl) * nk; ++i) {
                    ASSERT_GE(ix.as<int32_t>()[i], 0);
                    ASSERT_LT(ix.as<int32_t>()[i], sl);
                    ASSERT_TRUE(std::isfinite(wt.as<float>()[i]));
                }
                // The grouped form pads positions to a multiple of 4: dl = 5 gives 8 x n entries.
                const size_t e4 = static_cast<size_t>((dl + 3) / 4 * 4 * n);
                qxtest::Scratch ix4(4 * e4), wt4(4 * e4);
                const int32_t nk4 =
                    QXBI_GEO_resize_map_table_sse_horz(sl, dl, code, ix4.as<int32_t>(), wt4.as<float>(),
                                                       is.as<int32_t>(), ws.as<float>(), kp.as<int32_t>());
                // Both forms must keep the same number of taps for the same lengths and code.
                ASSERT_EQ(nk4, nk) << sl << " " << dl << " " << code;
            }
}

// Regions wider than the SSE Gaussian's column strips, histogram medians on
// wide regions, in-place maximum/minimum, erosion and thresholds, rows against
// unreadable pages.
TEST(FilterHostileGuarded, WideRegionsAndInPlaceFormsStayInTheirRows) {
    std::vector<QXBI_SIZE> wide;
    // Widths just past powers of two, each 4 rows high (3 + w % 4 with w % 4 = 1).
    for (const int32_t w : {129, 257, 513}) wide.push_back({w, 3 + w % 4});
    // A kernel of 700 is wider than every region here.
    for (const int32_t k : {40, 700}) {
        const std::string name = "gauss k " + std::to_string(k);
        guardedSweep<uint8_t, uint8_t>(
            name.c_str(),
            [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FastGaussBufferSize_8u({w, h}, k, &b);
                qxtest::Scratch buf(b);
                _QXBI_FastGauss_8u_C1R(s, ss, d, ds, {w, h}, k, buf.data());
            },
            wide);
        guardedSweep<uint8_t, uint8_t>((name + " sse").c_str(),
                                       [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                                           uint64_t b = 0;
                                           _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &b);
                                           qxtest::Scratch buf(b);
                                           _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, {w, h}, k, buf.data());
                                       },
                                       wide);
        // Copies the source rows into the guarded destination rows and filters them in place, so
        // reads and writes both land in the destination rows.
        guardedSweep<uint8_t, uint8_t>((name + " sse in place").c_str(),
                                       [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                                           uint64_t b = 0;
                                           for (int32_t y = 0; y < h; ++y)
                                               std::copy(s + y * ss, s + y * ss + w, d + y * ds);
                                           _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &b);
                                           qxtest::Scratch buf(b);
                                           _QXBI_FastGauss_8u_C1R_SSE(d, ds, d, ds, {w, h}, k, buf.data());
                                       },
                                       wide);
    }
    std::vector<QXBI_SIZE> medw;
    // One region of 200 x 20 for the histogram median forms, with masks up to 31 wide.
    medw.push_back({200, 20});
    for (const QXBI_SIZE m : {QXBI_SIZE{7, 7}, QXBI_SIZE{15, 15}, QXBI_SIZE{31, 3}}) {
        guardedSweep<uint8_t, uint8_t>(
            "median sse wide",
            [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FilterMedianBufferSize_8u_SSE({w, h}, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMedian_8u_C1R_SSE(s, ss, d, ds, {w, h}, m, buf.data());
            },
            medw);
        guardedSweep<uint8_t, uint8_t>(
            "median small wide",
            [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE({w, h}, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMedianSmallSize_8u_C1R_SSE(s, ss, d, ds, {w, h}, m, buf.data());
            },
            medw);
        guardedSweep<uint8_t, uint8_t>(
            "median large wide",
            [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                uint64_t b = 0;
                _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE({w, h}, &b);
                qxtest::Scratch buf(b);
                // The large-size form takes its scratch as uint16_t; the buffer was sized in bytes
                // by its own size function.
                _QXBI_FilterMedianLargeSize_8u_C1R_SSE(s, ss, d, ds, {w, h}, m,
                                                       reinterpret_cast<uint16_t*>(buf.data()));
            },
            medw);
    }
    // in-place max/min and erode wide
    for (const QXBI_SIZE m : {QXBI_SIZE{3, 3}, QXBI_SIZE{65, 2}}) {
        guardedSweep<uint8_t, uint8_t>(
            "max 8u IR",
            [m](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                for (int32_t y = 0; y < h; ++y) std::copy(s + y * ss, s + y * ss + w, d + y * ds);
                uint64_t b = 0;
                _QXBI_FilterMaxBufferSize_8u({w, h}, m, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMax_8u_C1IR(d, ds, {w, h}, m, buf.data());
            },
            sweepSizes());
        guardedSweep<float, float>(
            "min 32f IR",
            [m](const float* s, int32_t ss, float* d, int32_t ds, int32_t w, int32_t h) {
                for (int32_t y = 0; y < h; ++y) std::copy(s + y * ss, s + y * ss + w, d + y * ds);
                uint64_t b = 0;
                _QXBI_FilterMinBufferSize_32f({w, h}, m, &b);
                qxtest::Scratch buf(b);
                _QXBI_FilterMin_32f_C1IR(d, ds, {w, h}, m, buf.data());
            },
            sweepSizes());
    }
    std::vector<QXBI_SIZE> ew;
    // Widths just below, at and above 64 and 128, where vector blocks begin and end.
    for (const int32_t w : {63, 64, 65, 127, 129, 200}) ew.push_back({w, 4});
    guardedSweep<uint8_t, uint8_t>(
        "erode wide",
        [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
            uint64_t b = 0;
            _QXBI_Erode3x3BufferSize_8u({w, h}, &b);
            qxtest::Scratch buf(b);
            _QXBI_Erode3x3_8u_C1R(s, ss, d, ds, {w, h}, 3, buf.data());
        },
        ew);
    guardedSweep<uint8_t, uint8_t>(
        "otsu",
        [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
            _QXBI_AdpThresholdOtsu_8u_C1R(s, ss, d, ds, {w, h});
        },
        sweepSizes());
    guardedSweep<uint8_t, uint8_t>(
        "dyn mean",
        [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
            uint64_t b = 0;
            _QXBI_ThresholdDynMeanBufferSize_8u({w, h}, &b);
            qxtest::Scratch buf(b);
            // The dynamic mean with a 5 x 3 mask and the lowest int32 as one of its scalar
            // arguments.
            _QXBI_ThresholdDynMean_8u_C1R(s, ss, d, ds, {w, h}, {5, 3}, kMin, 1, buf.data());
        },
        sweepSizes());
}

// Non-finite and huge camera parameters, coefficients, points and sampling
// positions: no undefined conversion, no read outside the image.
TEST(FilterHostileKernels, NonFiniteLensParametersAndPositions) {
    const float inf = std::numeric_limits<float>::infinity();
    // ±3e9 lies outside int32, like ±1e30 and the infinities; 0 and 1 are ordinary.
    const float vals[] = {kNaN, inf, -inf, 1e30f, -1e30f, 3e9f, -3e9f, 0.0f, 1.0f};
    // lens with hostile coefficients and camera
    for (const float v : vals) {
        // camera puts v on the diagonal and in one centre term, camera2 in the other centre term.
        // Each is paired with hostile and all-zero coefficients.
        const float camera[9] = {v, 0.0f, 3.0f, 0.0f, 500.0f, v, 0.0f, 0.0f, 1.0f};
        const float camera2[9] = {500.0f, 0.0f, v, 0.0f, 500.0f, 2.0f, 0.0f, 0.0f, 1.0f};
        const QXBI_LEN_DISTORT_COEFS coefs{v, 0.1f, 0.001f, v, 0.0f, 0.0f, 0.0f, 0.0f};
        const QXBI_LEN_DISTORT_COEFS c0{0, 0, 0, 0, 0, 0, 0, 0};
        for (const float* cam : {camera, camera2})
            for (const QXBI_LEN_DISTORT_COEFS* cf : {&coefs, &c0}) {
                const QXBI_SIZE s{9, 5};
                std::vector<uint8_t> src(45, 100), dst(45, 7);
                _QXBI_LenDistort_8u_C1(src.data(), dst.data(), cam, cf, s);
                uint64_t bytes = 0;
                _QXBI_LenUndoDistortBufferSize(s, &bytes);
                qxtest::Scratch buffer(bytes);
                QXBI_LEN_UNDISTORT_MAP* map = nullptr;
                _QXBI_LenUndoDistortInit(s, cam, cf, buffer.data(), &map);
                // The map built from these parameters is applied at every level; only completion
                // without stopping is required.
                atEveryLevel([&](SimdLevel) {
                    _QXBI_LenUndoDistort_8u_C1(src.data(), 9, dst.data(), 9, s, map);
                    std::vector<int16_t> s16(45, 100), d16(45, 7);
                    _QXBI_LenUndoDistort_16s_C1(s16.data(), 9, d16.data(), 9, s, map);
                    std::vector<float> s32(45, 100.0f), d32(45, 7.0f);
                    _QXBI_LenUndoDistort_32f_C1(s32.data(), 9, d32.data(), 9, s, map);
                });
                // Four points mixing v, NaN and infinity with ordinary coordinates, for the float
                // point undistortion.
                float pts[] = {v, 1.0f, 2.0f, v, kNaN, inf, 5.0f, 5.0f};
                float out[8];
                _QXBI_LenUndoDistortPoint_32f(pts, out, 4, cam, cf);
                // Integer points at kMax and kMin, the ends of int32.
                int32_t ipts[] = {kMax, kMin, 0, 0, 3, 4, kMin, kMin};
                int32_t iout[8];
                _QXBI_LenUndoDistortPoint_32s(ipts, iout, 4, cam, cf);
            }
    }
    // interp with hostile coordinates
    const uint8_t img[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const float fimg[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const double dimg[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // All 81 coordinate pairs through each sampler; results are discarded, and only running
    // without stopping is required. The 64f forms also get ±1e300, far beyond float.
    for (const float x : vals)
        for (const float y : vals) {
            (void)QXBI_GEO_Interp2D_NN_8u(img, 4, {4, 3}, x, y);
            (void)QXBI_GEO_Interp2D_BL_8u(img, 4, {4, 3}, x, y);
            (void)QXBI_GEO_Interp2D_BC_8u(img, 4, {4, 3}, x, y);
            (void)QXBI_GEO_Interp2D_BC_32f(fimg, 4, {4, 3}, x, y);
            (void)QXBI_GEO_Interp2D_BC_64f(dimg, 4, {4, 3}, x, y);
            (void)QXBI_GEO_Interp2D_BL_64f(dimg, 4, {4, 3}, 1e300, -1e300);
            (void)QXBI_GEO_Interp1D_BC_8u(img, 4, x);
            (void)QXBI_GEO_Interp1D_NN_64f(dimg, 4, 1e300);
            (void)QXBI_GEO_Interp1D_BC_64f(dimg, 4, -1e300);
        }
    // gauss kernel sizes
    for (const int32_t k : {0, -1, -5, kMin, kMax, 1 << 20, 3 * (1 << 18) + 1, 1000, 2}) {
        const QXBI_SIZE roi{7, 5};
        qxtest::Image<uint8_t> src(7, 5, 0, 50), dst(7, 5, 0, 1);
        uint64_t b = 0;
        _QXBI_FastGaussBufferSize_8u(roi, k, &b);
        // Calls are made only when the reported scratch is under 64 MiB, so a huge report does not
        // turn into an allocation.
        if (b < (1u << 26)) {
            qxtest::Scratch buf(b);
            _QXBI_FastGauss_8u_C1R(src.data(), 7, dst.data(), 7, roi, k, buf.data());
        }
        _QXBI_FastGaussBufferSize_8u_SSE(roi, k, &b);
        if (b < (1u << 26)) {
            qxtest::Scratch buf(b);
            _QXBI_FastGauss_8u_C1R_SSE(src.data(), 7, dst.data(), 7, roi, k, buf.data());
        }
        // in place
        _QXBI_FastGaussBufferSize_8u(roi, k, &b);
        if (b < (1u << 26)) {
            qxtest::Scratch buf(b);
            _QXBI_FastGauss_8u_C1R(src.data(), 7, src.data(), 7, roi, k, buf.data());
        }
    }
    // median masks
    for (const QXBI_SIZE m : {QXBI_SIZE{0, 3}, QXBI_SIZE{-1, 3}, QXBI_SIZE{3, -3}, QXBI_SIZE{kMax, 3},
                              QXBI_SIZE{kMin, kMin}, QXBI_SIZE{40, 40}, QXBI_SIZE{2, 2}, QXBI_SIZE{kMax, kMax}}) {
        const QXBI_SIZE roi{7, 5};
        qxtest::Image<uint8_t> src(7, 5, 0, 50), dst(7, 5, 0, 1);
        _QXBI_FilterMedian_8u_C1R(src.data(), 7, dst.data(), 7, roi, m);
        uint64_t b = 0;
        _QXBI_FilterMedianBufferSize_8u_SSE(roi, &b);
        qxtest::Scratch buf(b);
        _QXBI_FilterMedian_8u_C1R_SSE(src.data(), 7, dst.data(), 7, roi, m, buf.data());
        _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE(roi, &b);
        qxtest::Scratch buf2(b);
        _QXBI_FilterMedianLargeSize_8u_C1R_SSE(src.data(), 7, dst.data(), 7, roi, m,
                                               reinterpret_cast<uint16_t*>(buf2.data()));
        _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE(roi, &b);
        qxtest::Scratch buf3(b);
        _QXBI_FilterMedianSmallSize_8u_C1R_SSE(src.data(), 7, dst.data(), 7, roi, m, buf3.data());
        // The 32f form takes mask-sized scratch, so it runs only for positive masks under 10000
        // elements; a NaN sits at (2, 2).
        if (m.width > 0 && m.height > 0 && int64_t{m.width} * m.height < 10000) {
            std::vector<float> fb(static_cast<size_t>(m.width) * m.height);
            qxtest::Image<float> fs(7, 5, 0, 1.0f), fd(7, 5, 0, 1.0f);
            fs.at(2, 2) = kNaN;
            _QXBI_FilterMedian_32f_C1R(fs.data(), 7, fd.data(), 7, roi, m, fb.data());
        }
    }
    // erode n
    for (const int32_t n : {kMax, kMin, 0, -1, 1000}) {
        const QXBI_SIZE roi{7, 5};
        qxtest::Image<uint8_t> src(7, 5, 0, 255), dst(7, 5, 0, 1);
        uint64_t b = 0;
        _QXBI_Erode3x3BufferSize_8u(roi, &b);
        qxtest::Scratch buf(b);
        // Skips only kMax; kMin, 0, -1 and 1000 are run.
        if (n < 100000) _QXBI_Erode3x3_8u_C1R(src.data(), 7, dst.data(), 7, roi, n, buf.data());
    }
    // median stats
    {
        qxtest::Image<float> fs(7, 5, 0, 1.0f);
        // A NaN among ones, for the float median and maximum statistics.
        fs.at(1, 1) = kNaN;
        std::vector<float> fb(35);
        float med = 0;
        _QXBI_Median_32f_C1R(fs.data(), 7, {7, 5}, &med, fb.data());
        float mx = 0;
        _QXBI_Max_32f_C1R(fs.data(), 7, {7, 5}, &mx);
    }
    // resize extremes
    for (const uint32_t code : {1u, 2u, 4u, 8u, 16u, 0u, 0xffffffffu}) {
        for (const auto& p : std::vector<std::pair<QXBI_SIZE, QXBI_SIZE>>{
                 {{1, 1}, {3000, 1}}, {{3000, 1}, {1, 1}}, {{1, 3000}, {1, 1}}, {{2, 1}, {1, 2999}}}) {
            uint64_t b = 0;
            _QXBI_ResizeBufferSize_32f(p.first, p.second, &b);
            qxtest::Scratch buf(b);
            // The float source is all NaN, so every weighted sum is NaN.
            qxtest::Image<float> s(p.first.width, p.first.height, 0, kNaN), d(p.second.width, p.second.height, 0);
            _QXBI_Resize_32f_C1R(s.data(), s.step, p.first, d.data(), d.step, p.second, code, buf.data());
            qxtest::Image<uint8_t> s8(p.first.width, p.first.height, 0, 9), d8(p.second.width, p.second.height, 0);
            atEveryLevel([&](SimdLevel) {
                // The 8-bit resize at every level shares the scratch sized for the 32-bit layout.
                _QXBI_Resize_8u_C1R(s8.data(), s8.step, p.first, d8.data(), d8.step, p.second, code, buf.data());
            });
        }
    }
}

// Lens undistortion (through maps of strong distortion, some positions far
// outside) at every SIMD level on rows against unreadable pages, and the
// distortion renderer on images of exactly width x height elements.
TEST(FilterHostileGuarded, LensFunctionsStayInTheirRows) {
    // Strong distortion terms, so the built map sends some positions far outside the image.
    const QXBI_LEN_DISTORT_COEFS coefs{-0.9f, 0.6f, 0.02f, -0.03f, 0.1f, 0.0f, 0.0f, 0.0f};
    for (const QXBI_SIZE sz : sweepSizes()) {
        // Focal terms 0.6 x width and the principal point at the image centre, so the camera
        // scales with each swept size.
        const float camera[9] = {
            0.6f * sz.width, 0.0f, 0.5f * sz.width, 0.0f, 0.6f * sz.width, 0.5f * sz.height, 0.0f, 0.0f, 1.0f};
        uint64_t bytes = 0;
        _QXBI_LenUndoDistortBufferSize(sz, &bytes);
        qxtest::Scratch buffer(bytes);
        QXBI_LEN_UNDISTORT_MAP* map = nullptr;
        // Built once per size; the lambdas capture the map pointer, so the reference and every
        // guarded run use the same map.
        _QXBI_LenUndoDistortInit(sz, camera, &coefs, buffer.data(), &map);
        guardedSweep<uint8_t, uint8_t>(
            "undistort 8u",
            [map](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
                _QXBI_LenUndoDistort_8u_C1(s, ss, d, ds, {w, h}, map);
            },
            {sz});
        guardedSweep<int16_t, int16_t>(
            "undistort 16s",
            [map](const int16_t* s, int32_t ss, int16_t* d, int32_t ds, int32_t w, int32_t h) {
                _QXBI_LenUndoDistort_16s_C1(s, ss, d, ds, {w, h}, map);
            },
            {sz});
        guardedSweep<float, float>("undistort 32f",
                                   [map](const float* s, int32_t ss, float* d, int32_t ds, int32_t w, int32_t h) {
                                       _QXBI_LenUndoDistort_32f_C1(s, ss, d, ds, {w, h}, map);
                                   },
                                   {sz});
        const size_t n = static_cast<size_t>(sz.width) * sz.height;
        // Exactly width x height bytes, so the distortion renderer has no spare bytes past the
        // image.
        qxtest::Scratch src(n), dst(n);
        // i x 37 truncated to 8 bits: a varied source.
        for (size_t i = 0; i < n; ++i) src.data()[i] = static_cast<uint8_t>(i * 37);
        _QXBI_LenDistort_8u_C1(src.data(), dst.data(), camera, &coefs, sz);
    }
}

}  // namespace
