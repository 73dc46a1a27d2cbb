// Sizes of the stereo engine's scratch layouts for inputs whose byte counts do
// not fit 64 bits: a checked size function reports QXB_STS_ERR_OVERFLOW, an
// unchecked one (and a layout over a null base) reports UINT64_MAX, never a
// wrapped count that a caller would allocate and then overrun. The largest
// sizes that fit keep their exact counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_msm.h"
#include "qxb3d_math.h"
#include "qxb3d_utils_mask.h"

namespace {

constexpr QXBI_SIZE kHuge{INT32_MAX, INT32_MAX};

uint64_t r128(uint64_t n) { return (n + 127) / 128 * 128; }

TEST(StereoScratchSizes, CountsThatDoNotFitReportTheMaximum) {
    struct Case {
        const char* name;
        std::function<void(uint64_t*)> size;
    };
    const Case cases[] = {
        {"multi-scale matcher", [](uint64_t* b) { _QXB3D_BINOSTEREO_MultiSgbm_BufferSize(kHuge, b); }},
        {"multi-scale matcher layout",
         [](uint64_t* b) {
             void* t[10];
             QXB3D_BINOSTEREO_MultiSgbm_alloc_mem(t, kHuge, nullptr, b);
         }},
        {"matcher, wide and short",
         [](uint64_t* b) {
             _QXB3D_BINOSTEREO_MultiSgbm_BufferSize({INT32_MAX, 1 << 30}, b);
         }},
        {"range building", [](uint64_t* b) { QXB3D_BINOSTEREO_MSM_disp_to_up_BufferSize(kHuge, 640, b); }},
        {"two passes",
         [](uint64_t* b) {
             void* t[7];
             QXB3D_BINOSTEREO_MSM_pyramid_two_pass_alloc_mem(t, kHuge, nullptr, b);
         }},
        {"speckle filter", [](uint64_t* b) { _QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(kHuge, b); }},
        {"determinant 64f", [](uint64_t* b) { _QXB3D_MATH_MAT_Det_BufferSize_64f(kHuge, b); }},
        {"solve 64f", [](uint64_t* b) { _QXB3D_MATH_MAT_Solve_BufferSize_64f(kHuge, kHuge, b); }},
        {"inverse 32f", [](uint64_t* b) { _QXB3D_MATH_MAT_Inv_BufferSize_32f(kHuge, b); }},
        {"SVD 64f", [](uint64_t* b) { _QXB3D_MATH_MAT_Svd_BufferSize_64f(kHuge, b); }},
        {"SVD solve", [](uint64_t* b) { _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(kHuge, b); }},
        {"polygon mask, 2^62 vertices", [](uint64_t* b) { _QXB3D_UTILS_MASK_MaskBufferSize(uint64_t{1} << 62, b); }},
        {"polygon mask, 2^64 - 1 vertices", [](uint64_t* b) { _QXB3D_UTILS_MASK_MaskBufferSize(UINT64_MAX, b); }},
    };
    for (const Case& c : cases) {
        uint64_t b = 0;
        c.size(&b);
        EXPECT_EQ(b, UINT64_MAX) << c.name;
    }
}

TEST(StereoScratchSizes, CheckedSizesReportOverflow) {
    uint64_t b = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(kHuge, &b), QXB_STS_ERR_OVERFLOW);
    EXPECT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(kHuge, &b), QXB_STS_ERR_OVERFLOW);
    // The null output pointer still comes first.
    EXPECT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(kHuge, nullptr), QXB_STS_ERR);
}

// The largest inputs whose counts fit keep the exact sum of their blocks.
TEST(StereoScratchSizes, LargestFittingSizesAreExact) {
    const uint64_t m = INT32_MAX;
    uint64_t b = 0;
    _QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize({INT32_MAX, 1 << 20}, &b);
    const uint64_t n = m << 20;
    EXPECT_EQ(b, r128(n) + r128(8 * n) + r128(4 * n));
    QXB3D_BINOSTEREO_MSM_single_pyramid_alloc_mem(nullptr, kHuge, nullptr, &b);
    uint64_t sel = 0;
    QXB3D_BINOSTEREO_MSM_select_check_alloc_mem(nullptr, kHuge, nullptr, &sel);
    EXPECT_EQ(sel, 4 * r128(2 * m) + 2 * r128(4 * m));
    EXPECT_EQ(b, r128(8 * m) + 16 * r128(552 * m) + 10 * r128(2 * m) + sel);
    _QXB3D_MATH_MAT_Det_BufferSize_32f({INT32_MAX, 1 << 30}, &b);
    EXPECT_EQ(b, r128(4 * (m << 30)));
    _QXB3D_UTILS_MASK_MaskBufferSize(UINT64_MAX / 4, &b);
    EXPECT_EQ(b, UINT64_MAX / 4 * 4);
}

}  // namespace
