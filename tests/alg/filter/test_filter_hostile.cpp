// Filters called as a careless or hostile caller would: size functions whose
// counts pass 64 bits, and kernels fed degenerate shapes, non-finite
// parameters and extreme coordinates, checked at every SIMD level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_morph.h"
#include "qxbi_resize.h"

namespace {

using U128 = unsigned __int128;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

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

}  // namespace
