// Image argument checks, copy, set and conversion kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "qxbi_image.h"

namespace {

// Builds the width-by-height region passed to each checker and kernel.
constexpr QXBI_SIZE sz(int32_t w, int32_t h) { return QXBI_SIZE{w, h}; }

// The step a checker requires is channels times width, counted in elements and not scaled by
// element size: 16u C3 at width 10 passes with step 30 and fails with 29, and 64fc C1 fails at
// step 9. In the overflow rows, 3 * 0x40000000 = 0xC0000000 and 2 * 0x4000000A = 0x80000014 exceed
// INT32_MAX, and 3 * 0x55555556 = 0x100000002 would wrap to 2 in 32 bits, below step 100; all
// three must report a step error.
TEST(QxbiCheckData, OrderAndLayouts) {
    static uint8_t px[16];
    using Fn = QXB_ALG_STATUS (*)(const void*, int32_t, QXBI_SIZE);
    struct Case {
        Fn fn;
        const void* data;
        int32_t step;
        QXBI_SIZE size;
        QXB_ALG_STATUS want;
    } cases[] = {
        {QXBI_CheckData_8u_C1R, nullptr, 10, sz(0, 5), QXB_STS_ERR_NULL_PTR},  // pointer first
        {QXBI_CheckData_8u_C1R, px, -5, sz(0, 5), QXB_STS_ERR_SIZE},           // size before step
        {QXBI_CheckData_8u_C1R, px, 10, sz(10, 0), QXB_STS_ERR_SIZE},
        {QXBI_CheckData_8u_C1R, px, 10, sz(10, 1), QXB_STS_OK},  // step == width passes
        {QXBI_CheckData_8u_C1R, px, 9, sz(10, 1), QXB_STS_ERR_STEP},
        {QXBI_CheckData_64fc_C1R, px, 9, sz(10, 1), QXB_STS_ERR_STEP},
        {QXBI_CheckData_16u_C3R, px, 30, sz(10, 2), QXB_STS_OK},
        {QXBI_CheckData_16u_C3R, px, 29, sz(10, 2), QXB_STS_ERR_STEP},
        {QXBI_CheckData_32fc_C3R, px, 29, sz(10, 2), QXB_STS_ERR_STEP},
        {QXBI_CheckData_8u_C2R, px, 20, sz(10, 2), QXB_STS_OK},
        {QXBI_CheckData_8u_C2R, px, 19, sz(10, 2), QXB_STS_ERR_STEP},
        // 3 x width overflows 32 bits: must not wrap into a pass.
        {QXBI_CheckData_8u_C3R, px, INT32_MAX, sz(0x40000000, 1), QXB_STS_ERR_STEP},
        {QXBI_CheckData_8u_C3R, px, 100, sz(0x55555556, 1), QXB_STS_ERR_STEP},
        {QXBI_CheckData_8u_C2R, px, 100, sz(0x40000000 + 10, 1), QXB_STS_ERR_STEP},
    };
    // The failure message prints width, height and step, so a failing row can be found in the
    // table.
    for (const Case& c : cases)
        EXPECT_EQ(c.fn(c.data, c.step, c.size), c.want) << c.size.width << "x" << c.size.height << " step " << c.step;
}

// A null second plane is reported as a null pointer even at width 0, so plane pointers are checked
// before size. Each plane holds one channel, so step 10 suffices for width 10 and step 9 fails.
TEST(QxbiCheckData, Planar) {
    static uint8_t a[4], b[4], c[4];
    void* ok3[3] = {a, b, c};
    void* miss3[3] = {a, nullptr, c};
    EXPECT_EQ(QXBI_CheckData_16u_P3R(ok3, 10, sz(10, 3)), QXB_STS_OK);
    EXPECT_EQ(QXBI_CheckData_16u_P3R(ok3, 9, sz(10, 3)), QXB_STS_ERR_STEP);
    EXPECT_EQ(QXBI_CheckData_64fc_P3R(miss3, 10, sz(0, 3)), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CheckData_8u_P3R(nullptr, 10, sz(10, 3)), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CheckData_32f_P3R(ok3, 10, sz(10, 0)), QXB_STS_ERR_SIZE);
    void* ok2[2] = {a, b};
    void* miss2[2] = {nullptr, b};
    EXPECT_EQ(QXBI_CheckData_8u_P2R(ok2, 10, sz(10, 3)), QXB_STS_OK);
    EXPECT_EQ(QXBI_CheckData_8u_P2R(miss2, 10, sz(10, 3)), QXB_STS_ERR_NULL_PTR);
}

// 4:2:0 needs an even width and height, so 641 and 481 fail as size errors. The Y step must be at
// least the width and the U and V steps at least half of it: 640, 320, 320 pass, and lowering any
// one of them by one fails.
TEST(QxbiCheckData, Yuv420) {
    static uint8_t y[4], u[4], v[4];
    uint8_t* planes[3] = {y, u, v};
    const int32_t good[3] = {640, 320, 320};
    const int32_t shortV[3] = {640, 320, 319};
    const int32_t shortU[3] = {640, 319, 320};
    const int32_t shortY[3] = {639, 320, 320};
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(planes, good, sz(640, 480)), QXB_STS_OK);
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(planes, good, sz(641, 480)), QXB_STS_ERR_SIZE);
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(planes, good, sz(640, 481)), QXB_STS_ERR_SIZE);
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(planes, shortV, sz(640, 480)), QXB_STS_ERR_STEP);
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(planes, shortU, sz(640, 480)), QXB_STS_ERR_STEP);
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(planes, shortY, sz(640, 480)), QXB_STS_ERR_STEP);
    // A null step array is reported, not read.
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(planes, nullptr, sz(640, 480)), QXB_STS_ERR_NULL_PTR);
    uint8_t* missing[3] = {y, u, nullptr};
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(missing, good, sz(640, 480)), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CheckYUV420_8u_P3R(nullptr, good, sz(640, 480)), QXB_STS_ERR_NULL_PTR);
}

// Each input is checked against the expected 8u, 16u, 16s and 32s results. Conversion truncates
// toward zero (254.9 gives 254, -1.9 gives -1 in the signed types, -0.7 gives 0) and clamps at
// each type's limits. NaN maps to the largest value and -inf to the smallest.
TEST(QxbiConvert, FloatToIntegerBoundaries) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {
        -0.7f, 254.9f,   255.0f,   1e9f,      nan,       -1.9f,         0.0f,           -inf,
        inf,   65534.9f, 32766.9f, -40000.0f, -32768.5f, 2147483648.0f, -2147483904.0f, 2147483520.0f};
    const int n = static_cast<int>(in.size());
    std::vector<uint8_t> u8(n);
    std::vector<uint16_t> u16(n);
    std::vector<int16_t> s16(n);
    std::vector<int32_t> s32(n);
    _QXBI_Convert_32f8u_C1RSfs(in.data(), n, u8.data(), n, sz(n, 1));
    _QXBI_Convert_32f16u_C1RSfs(in.data(), n, u16.data(), n, sz(n, 1));
    _QXBI_Convert_32f16s_C1RSfs(in.data(), n, s16.data(), n, sz(n, 1));
    _QXBI_Convert_32f32s_C1RSfs(in.data(), n, s32.data(), n, sz(n, 1));
    const std::vector<int> w8 = {0, 254, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255};
    const std::vector<int> w16u = {0, 254, 255, 65535, 65535, 0, 0, 0, 65535, 65534, 32766, 0, 0, 65535, 0, 65535};
    const std::vector<int> w16s = {0,     254,   255,   32767,  32767,  -1,    0,      -32768,
                                   32767, 32767, 32766, -32768, -32768, 32767, -32768, 32767};
    // 2147483648.0f is 2^31, one past INT32_MAX, so it clamps. 2147483520.0f is the largest float
    // below 2^31 and converts exactly. -2147483904.0f lies below INT32_MIN and clamps to it.
    const std::vector<int64_t> w32 = {0,         254,   255,   1000000000, INT32_MAX, -1,        0,         INT32_MIN,
                                      INT32_MAX, 65534, 32766, -40000,     -32768,    INT32_MAX, INT32_MIN, 2147483520};
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(u8[i], w8[i]) << "8u " << in[i];
        EXPECT_EQ(u16[i], w16u[i]) << "16u " << in[i];
        EXPECT_EQ(s16[i], w16s[i]) << "16s " << in[i];
        EXPECT_EQ(s32[i], w32[i]) << "32s " << in[i];
    }
}

TEST(QxbiConvert, IntegerConversions) {
    const uint32_t u[4] = {0xFFFFFFFFu, 16777217u, 0u, 0x80000000u};
    float f[4];
    // 0xFFFFFFFF has no exact float form and rounds up to 2^32.
    _QXBI_Convert_32u32f_C1R(u, 4, f, 4, sz(4, 1));
    EXPECT_EQ(f[0], 4294967296.0f);
    EXPECT_EQ(f[1], 16777216.0f);  // ties to even
    EXPECT_EQ(f[3], 2147483648.0f);
    const int32_t s[4] = {-1, 16777219, INT32_MIN, 300};
    _QXBI_Convert_32s32f_C1R(s, 4, f, 4, sz(4, 1));
    EXPECT_EQ(f[0], -1.0f);
    // 16777219 lies halfway between the floats 16777218 and 16777220 and also rounds to the even
    // one, 16777220.
    EXPECT_EQ(f[1], 16777220.0f);
    EXPECT_EQ(f[2], -2147483648.0f);
    uint8_t b[4];
    // Narrowing to 8u clamps both ways: -1 and INT32_MIN give 0, and 16777219 and 300 give 255.
    // The 16s form keeps 300 and -1 as they are.
    _QXBI_Convert_32s8u_C1RSfs(s, 4, b, 4, sz(4, 1));
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 255);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 255);
    int16_t h[4];
    _QXBI_Convert_32s16s_C1RSfs(s, 4, h, 4, sz(4, 1));
    EXPECT_EQ(h[0], -1);
    EXPECT_EQ(h[1], 32767);
    EXPECT_EQ(h[2], -32768);
    EXPECT_EQ(h[3], 300);
    const int16_t neg[2] = {-32768, 5};
    int32_t w[2];
    // Widening sign-extends signed sources and zero-extends unsigned ones: -32768 stays -32768,
    // byte 255 becomes 255 rather than -1, and 65535 stays 65535.
    _QXBI_Convert_16s32s_C1R(neg, 2, w, 2, sz(2, 1));
    EXPECT_EQ(w[0], -32768);
    const uint8_t bytes[2] = {255, 1};
    int16_t z[2];
    _QXBI_Convert_8u16s_C1R(bytes, 2, z, 2, sz(2, 1));
    EXPECT_EQ(z[0], 255);
    const uint16_t big[1] = {65535};
    int32_t zi[1];
    _QXBI_Convert_16u32s_C1R(big, 1, zi, 1, sz(1, 1));
    EXPECT_EQ(zi[0], 65535);
}

TEST(QxbiCopy, PlanarInterleavedExample) {
    const uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    uint8_t p0[2], p1[2], p2[2];
    uint8_t* planes[3] = {p0, p1, p2};
    // Splitting the interleaved pixels {1,2,3} and {4,5,6} puts each pixel's first channel in p0,
    // giving {1,4}. The merge below must restore the original order.
    _QXBI_Copy_8u_C3P3R(row, 6, planes, 2, sz(2, 1));
    EXPECT_EQ(p0[0], 1);
    EXPECT_EQ(p0[1], 4);
    EXPECT_EQ(p1[0], 2);
    EXPECT_EQ(p1[1], 5);
    EXPECT_EQ(p2[0], 3);
    EXPECT_EQ(p2[1], 6);
    uint8_t back[6] = {};
    const uint8_t* cplanes[3] = {p0, p1, p2};
    _QXBI_Copy_8u_P3C3R(cplanes, 2, back, 6, sz(2, 1));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], row[i]);
}

// Planar/interleaved round trips with padded rows; padding must stay as it was.
template <typename T, typename Split, typename Merge>
void roundTrip3(Split split, Merge merge) {
    // istep = 3 * 7 + 4 = 25 leaves four padding elements per interleaved row, and pstep = 7 + 3 =
    // 10 leaves three per plane row.
    const int w = 7, h = 5, istep = 3 * w + 4, pstep = w + 3;
    std::mt19937 rng(7);
    std::vector<T> src(static_cast<size_t>(istep) * h);
    // Values below 200 fit every tested element type, including uint8_t.
    for (auto& v : src) v = static_cast<T>(rng() % 200);
    std::vector<T> pl[3];
    T* planes[3];
    const T* cplanes[3];
    for (int c = 0; c < 3; ++c) {
        // Planes start at 77 and the merge target at 99, so untouched padding can be told apart
        // from copied data.
        pl[c].assign(static_cast<size_t>(pstep) * h, T(77));
        planes[c] = pl[c].data();
        cplanes[c] = pl[c].data();
    }
    split(src.data(), istep, planes, pstep, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pstep; ++x)
            for (int c = 0; c < 3; ++c) {
                const T got = pl[c][y * pstep + x];
                if (x < w)
                    EXPECT_EQ(got, src[y * istep + 3 * x + c]);
                else
                    EXPECT_EQ(got, T(77));
            }
    std::vector<T> back(src.size(), T(99));
    // The merge reads the planes that split filled, so this checks the full round trip as well as
    // padding on the interleaved side.
    merge(cplanes, pstep, back.data(), istep, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < istep; ++x) EXPECT_EQ(back[y * istep + x], x < 3 * w ? src[y * istep + x] : T(99));
}

TEST(QxbiCopy, RoundTripsAllTypes) {
    roundTrip3<uint8_t>(_QXBI_Copy_8u_C3P3R, _QXBI_Copy_8u_P3C3R);
    roundTrip3<uint16_t>(_QXBI_Copy_16u_C3P3R, _QXBI_Copy_16u_P3C3R);
    roundTrip3<int16_t>(_QXBI_Copy_16s_C3P3R, _QXBI_Copy_16s_P3C3R);
    roundTrip3<int32_t>(_QXBI_Copy_32s_C3P3R, _QXBI_Copy_32s_P3C3R);
    roundTrip3<uint32_t>(_QXBI_Copy_32u_C3P3R, _QXBI_Copy_32u_P3C3R);
    roundTrip3<float>(_QXBI_Copy_32f_C3P3R, _QXBI_Copy_32f_P3C3R);
    // The Convert pair is held to the same split and merge results as the Copy pairs.
    roundTrip3<uint8_t>(_QXBI_Convert_8u_C3P3R, _QXBI_Convert_8u_P3C3R);
}

TEST(QxbiCopy, TwoChannelRoundTrip) {
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    uint8_t a[4] = {9, 9, 9, 9}, b[4] = {9, 9, 9, 9};
    uint8_t* planes[2] = {a, b};
    // Width 3 with two channels covers src[0..5]; src[6] and src[7] are padding within the step of
    // 8. Plane step 4 leaves a[3] and b[3] outside the region, so a[3] keeps its 9.
    _QXBI_Copy_8u_C2P2R(src, 8, planes, 4, sz(3, 1));
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2], 5);
    EXPECT_EQ(b[1], 4);
    EXPECT_EQ(a[3], 9);
    uint8_t back[8] = {};
    const uint8_t* cp[2] = {a, b};
    _QXBI_Copy_8u_P2C2R(cp, 4, back, 8, sz(3, 1));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], src[i]);
    // The merge must not write back[6], the first padding byte.
    EXPECT_EQ(back[6], 0);
}

TEST(QxbiCopy, StepPaddingAndEmptyRegions) {
    // Width 5 in rows of 9 doubles means elements 5 to 8 of each row must keep -7.
    const int w = 5, h = 4, step = 9;
    std::vector<double> src(step * h), dst(step * h, -7.0);
    for (int i = 0; i < step * h; ++i) src[i] = i * 0.5;
    _QXBI_Copy_64f_C1R(src.data(), step, dst.data(), step, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < step; ++x) EXPECT_EQ(dst[y * step + x], x < w ? src[y * step + x] : -7.0);
    std::vector<double> untouched(step * h, -7.0);
    // A copy with zero height, a copy with zero width and a Set with negative width must all leave
    // every element at -7.
    _QXBI_Copy_64f_C1R(src.data(), step, untouched.data(), step, sz(w, 0));
    _QXBI_Copy_64f_C1R(src.data(), step, untouched.data(), step, sz(0, h));
    _QXBI_Set_64f_C1R(untouched.data(), step, sz(-1, h), 1.0);
    for (double v : untouched) EXPECT_EQ(v, -7.0);

    std::vector<uint8_t> c3(3 * 4 + 2, 1), c3d(3 * 4 + 2, 0);
    for (size_t i = 0; i < c3.size(); ++i) c3[i] = static_cast<uint8_t>(i + 1);
    // For three channels the region spans 3 * 2 = 6 elements per row, so with step 7 element 6 of
    // each row is padding and stays 0.
    _QXBI_Copy_8u_C3R(c3.data(), 7, c3d.data(), 7, sz(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(c3d[y * 7 + x], x < 6 ? c3[y * 7 + x] : 0);
}

TEST(QxbiSet, FillsOnlyTheRegion) {
    std::vector<int16_t> img(5 * 3, 42);
    // With step 5 and width 3, columns 3 and 4 keep 42.
    _QXBI_Set_16s_C1R(-1, img.data(), 5, sz(3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(img[y * 5 + x], x < 3 ? -1 : 42);
    std::vector<uint8_t> b(4 * 2, 3);
    // With step 4 and width 2, b[2] is padding in row 0 and b[5] is row 1, column 1.
    _QXBI_Set_8u_C1R(200, b.data(), 4, sz(2, 2));
    EXPECT_EQ(b[0], 200);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[5], 200);
    std::vector<uint8_t> whole(3 * 4 + 1, 3);  // rows back to back, one guard byte after them
    // The step equals the width here, so the twelve region bytes are contiguous and the guard byte
    // at index 12 must stay 3.
    _QXBI_Set_8u_C1R(7, whole.data(), 3, sz(3, 4));
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i], i < 12 ? 7 : 3) << i;
    std::vector<QXBI_32FC> c(6, QXBI_32FC{0, 0});
    // With complex step 3 and width 2, c[4] is row 1, column 1 and gets set, while c[2] is padding
    // in row 0 and stays zero.
    _QXBI_Set_32fc_C1R(c.data(), 3, sz(2, 2), QXBI_32FC{1.5f, -2.0f});
    EXPECT_EQ(c[4].re, 1.5f);
    EXPECT_EQ(c[4].im, -2.0f);
    EXPECT_EQ(c[2].re, 0.0f);
    std::vector<QXBI_64FC> d(2, QXBI_64FC{0, 0});
    // d[1] lies past width 1 in the only row and stays zero.
    _QXBI_Set_64fc_C1R(d.data(), 2, sz(1, 1), QXBI_64FC{3.0, 4.0});
    EXPECT_EQ(d[0].im, 4.0);
    EXPECT_EQ(d[1].re, 0.0);
}

// Rows advance by each image's own step; elements past the width stay.
TEST(QxbiConvert, StepsInOwnElementsAndPaddingUntouched) {
    // Source and destination steps differ (5 and 4 elements), so a kernel that used one step for
    // both images would reach the wrong rows.
    const int w = 3, h = 3, sstep = 5, dstep = 4;
    std::vector<uint16_t> src(static_cast<size_t>(sstep * h));
    // Values from 60000 up lie above 32767, so reading the source as signed would give negative
    // floats.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(60000 + i);
    std::vector<float> dst(static_cast<size_t>(dstep * h), -1.0f);
    _QXBI_Convert_16u32f_C1R(src.data(), sstep, dst.data(), dstep, sz(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < dstep; ++x)
            EXPECT_EQ(dst[static_cast<size_t>(y * dstep + x)],
                      x < w ? static_cast<float>(src[static_cast<size_t>(y * sstep + x)]) : -1.0f);
    // Negative steps walk upward from the last row.
    std::vector<float> up(static_cast<size_t>(dstep * h), -1.0f);
    // The walk starts at the last source row with step -5, so destination row y must hold source
    // row h - 1 - y, checked at column 0.
    _QXBI_Convert_16u32f_C1R(src.data() + sstep * (h - 1), -sstep, up.data(), dstep, sz(w, h));
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(up[static_cast<size_t>(y * dstep)],
                  static_cast<float>(src[static_cast<size_t>((h - 1 - y) * sstep)]));
}

TEST(QxbiConvert, GreyToThreeAndPlanarConversions) {
    const uint8_t g[3] = {0, 128, 255};
    uint8_t rgb[10] = {};
    // Each grey value is copied into all three channels. Step 10 leaves rgb[9] as padding, which
    // stays 0.
    _QXBI_Convert_8u_C1C3R(g, 3, rgb, 10, sz(3, 1));
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[3 * x + c], g[x]);
    EXPECT_EQ(rgb[9], 0);

    const uint32_t src[6] = {0xFFFFFFFFu, 1, 2, 3, 4, 5};
    float a[2], b[2], c[2];
    float* planes[3] = {a, b, c};
    // The planar split also converts: 0xFFFFFFFF becomes 4294967296.0f in plane a, and the second
    // pixel's third channel, 5, lands in c[1].
    _QXBI_Convert_32u32f_C3P3R(src, 6, planes, 2, sz(2, 1));
    EXPECT_EQ(a[0], 4294967296.0f);
    EXPECT_EQ(c[1], 5.0f);
    const int16_t s16[3] = {-3, 4, -5};
    double d0[1], d1[1], d2[1];
    double* dp[3] = {d0, d1, d2};
    // One pixel of three signed channels goes to three double planes, and the negative values keep
    // their sign.
    _QXBI_Convert_16s64f_C3P3R(s16, 3, dp, 1, sz(1, 1));
    EXPECT_EQ(d0[0], -3.0);
    EXPECT_EQ(d2[0], -5.0);
}

}  // namespace
