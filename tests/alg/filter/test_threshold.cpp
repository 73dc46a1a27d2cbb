// Dynamic thresholds (mode table, exact integer offsets, ordered float
// comparisons, local mean) and the Otsu threshold.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_maxmin.h"
#include "qxbi_morph.h"

namespace {

using Img = std::vector<uint8_t>;

// The 0xCD fill exposes any pixel the call leaves unwritten. Source, template and destination all
// use step w.
Img tmpl8u(const Img& src, const Img& t, int w, int h, int32_t offset, int32_t mode) {
    Img dst(src.size(), 0xCD);
    _QXBI_ThresholdDynTemplate_8u_C1R(src.data(), w, t.data(), w, dst.data(), w, {w, h}, offset, mode);
    return dst;
}

TEST(Threshold, ModeTable8u) {
    const Img src = {0, 5, 10, 15, 20, 255};
    // The last template value, 250, lets an offset of 5 or 10 reach or pass 255.
    const Img t = {5, 5, 5, 5, 5, 250};
    struct Case {
        int32_t offset, mode;
        Img want;
    };
    // Mode 0 compares against t + offset and modes 1 to 3 against t - offset. So INT_MAX in mode 1
    // asks src <= t - INT_MAX, which no pixel meets, and INT_MIN in mode 0 asks src >= t +
    // INT_MIN, which every pixel meets.
    const Case cases[] = {
        {5, 0, {0, 0, 255, 255, 255, 255}},    // src >= t + 5 (255 >= 250 + 5)
        {5, 7, {0, 0, 255, 255, 255, 255}},    // unknown modes act as mode 0
        {-5, 1, {255, 255, 255, 0, 0, 255}},   // src <= t + 5 (255 <= 255)
        {5, 2, {255, 0, 0, 0, 0, 0}},          // src == t - 5
        {5, 3, {0, 255, 255, 255, 255, 255}},  // src != t - 5
        {10, 0, {0, 0, 0, 255, 255, 0}},       // 250 + 10 is never reached
        {0, 2, {0, 255, 0, 0, 0, 0}},          // offset 0: equal pixels only
        {INT_MAX, 1, {0, 0, 0, 0, 0, 0}},      // formed without overflow
        {INT_MIN, 0, {255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tmpl8u(src, t, 6, 1, c.offset, c.mode), c.want) << c.offset << " mode " << c.mode;
}

TEST(Threshold, ModeTable32fIsOrdered) {
    // NaN is placed once in the source and once in the template, so both sides of the comparison
    // are probed.
    const float nan = std::nanf("");
    const std::vector<float> src = {1.0f, 2.0f, 3.0f, nan, 2.0f};
    const std::vector<float> t = {2.0f, 2.0f, 2.0f, 2.0f, nan};
    auto run = [&](float offset, int32_t mode) {
        Img dst(5, 0xCD);
        _QXBI_ThresholdDynTemplate_32f8u_C1R(src.data(), 5, t.data(), 5, dst.data(), 5, {5, 1}, offset, mode);
        return dst;
    };
    // Mode 0 asks src >= t + 0.5. Only 3 >= 2.5 holds, and both NaN comparisons fail.
    EXPECT_EQ(run(0.5f, 0), (Img{0, 0, 255, 0, 0}));
    // Mode 1 asks src <= t - 0.5 = 1.5, which only the first pixel meets.
    EXPECT_EQ(run(0.5f, 1), (Img{255, 0, 0, 0, 0}));
    EXPECT_EQ(run(0.0f, 2), (Img{0, 255, 0, 0, 0}));
    // An IEEE != with NaN is true, yet the result is 0. The code treats an unordered pair as
    // failing in every mode.
    EXPECT_EQ(run(0.0f, 3), (Img{255, 0, 255, 0, 0}));  // NaN gives 0 in mode 3 too
    // A negative mode falls back to mode 0, like the unknown mode 7 in the 8-bit table.
    EXPECT_EQ(run(0.5f, -1), run(0.5f, 0));
}

TEST(Threshold, DynMeanIsTemplateAgainstTheMeanImage) {
    const int w = 37, h = 23;
    std::mt19937 rng(12);
    Img src(w * h);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    const QXBI_SIZE roi{w, h}, mask{15, 7};
    uint64_t size = 0, meanSize = 0;
    _QXBI_ThresholdDynMeanBufferSize_8u(roi, &size);
    _QXBI_FilterMeanBufferSize_8u(roi, &meanSize);
    // The region's bytes are rounded up to a multiple of 128, then the mean filter's scratch is
    // added: 37 * 23 = 851 becomes 896 plus meanSize.
    EXPECT_EQ(size, ((w * h + 127u) & ~127u) + meanSize);
    std::vector<uint8_t> buf(size);
    Img dst(w * h);
    _QXBI_ThresholdDynMean_8u_C1R(src.data(), w, dst.data(), w, roi, mask, 3, 0, buf.data());
    std::vector<uint8_t> mbuf(meanSize);
    Img mean(w * h);
    _QXBI_FilterMean_8u_C1R(src.data(), w, mean.data(), w, roi, mask, mbuf.data());
    // Same mask, offset 3 and mode 0 on both paths, so the fused call must equal the template
    // threshold against the mean image byte for byte.
    EXPECT_EQ(dst, tmpl8u(src, mean, w, h, 3, 0));

    // Float form, and a mask wider than the region.
    std::vector<float> fsrc(src.begin(), src.end());
    _QXBI_ThresholdDynMeanBufferSize_32f(roi, &size);
    buf.assign(size, 0);
    // The 57-wide mask exceeds the 37-pixel row. Offset -1.5 in mode 1 gives src <= mean + 1.5, as
    // the check below spells out.
    _QXBI_ThresholdDynMean_32f8u_C1R(fsrc.data(), w, dst.data(), w, roi, {w + 20, 3}, -1.5f, 1, buf.data());
    _QXBI_FilterMeanBufferSize_32f(roi, &meanSize);
    mbuf.assign(meanSize, 0);
    std::vector<float> fmean(w * h);
    _QXBI_FilterMean_32f_C1R(fsrc.data(), w, fmean.data(), w, roi, {w + 20, 3}, mbuf.data());
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(dst[i], fsrc[i] <= fmean[i] + 1.5f ? 255 : 0) << i;
}

// A mask without area has no local mean: the destination is left as it was
// instead of being thresholded against whatever the scratch held.
TEST(Threshold, DynMeanWithoutMaskAreaWritesNothing) {
    const int w = 9, h = 5;
    const QXBI_SIZE roi{w, h};
    Img src(w * h);
    for (int i = 0; i < w * h; ++i) src[i] = static_cast<uint8_t>(7 * i);
    const std::vector<float> fsrc(src.begin(), src.end());
    uint64_t size8 = 0, size32 = 0;
    _QXBI_ThresholdDynMeanBufferSize_8u(roi, &size8);
    _QXBI_ThresholdDynMeanBufferSize_32f(roi, &size32);
    // Zero and negative sides, alone and together.
    const QXBI_SIZE masks[] = {{0, 3}, {3, 0}, {-1, 5}, {5, -2}, {0, 0}};
    for (const QXBI_SIZE& mask : masks) {
        // The scratch is zeroed again for each mask, so any write driven by it would be
        // deterministic and caught.
        std::vector<uint8_t> buf(size8, 0);
        Img dst(w * h, 0xCD);
        _QXBI_ThresholdDynMean_8u_C1R(src.data(), w, dst.data(), w, roi, mask, 0, 0, buf.data());
        EXPECT_EQ(dst, Img(w * h, 0xCD)) << mask.width << " x " << mask.height;
        buf.assign(size32, 0);
        _QXBI_ThresholdDynMean_32f8u_C1R(fsrc.data(), w, dst.data(), w, roi, mask, 0.0f, 0, buf.data());
        EXPECT_EQ(dst, Img(w * h, 0xCD)) << mask.width << " x " << mask.height;
    }
}

// Checks that the in-place form agrees with the copying form, then returns the copy.
Img otsu(const Img& src, int w, int h) {
    Img dst(src.size(), 0xCD);
    _QXBI_AdpThresholdOtsu_8u_C1R(src.data(), w, dst.data(), w, {w, h});
    Img io = src;
    _QXBI_AdpThresholdOtsu_8u_C1IR(io.data(), w, {w, h});
    EXPECT_EQ(io, dst);
    return dst;
}

TEST(Threshold, OtsuTwoValuesAndConstantImages) {
    // Two grey values, each on half of 64 pixels: the level is the lower one.
    Img two(64);
    // Alternating 40 and 200, so each value covers 32 pixels.
    for (int i = 0; i < 64; ++i) two[i] = i % 2 ? 200 : 40;
    const Img out = otsu(two, 8, 8);
    // The level equals 40 and only pixels above it become 255.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], two[i] == 200 ? 255 : 0);
    // One value v > 0 on 16 pixels: every variance is 0, the level stays 0.
    EXPECT_EQ(otsu(Img(16, 90), 4, 4), Img(16, 255));
}

TEST(Threshold, OtsuSeparatesBimodalNoise) {
    std::mt19937 rng(4);
    std::normal_distribution<double> dark(60, 12), bright(180, 15);
    const int w = 64, h = 48;
    Img src(w * h);
    std::vector<bool> isBright(w * h);
    for (int i = 0; i < w * h; ++i) {
        // Columns 0..20 are dark and 21..63 are bright.
        isBright[i] = (i % w) >= w / 3;
        src[i] = static_cast<uint8_t>(std::clamp(isBright[i] ? bright(rng) : dark(rng), 0.0, 255.0));
    }
    const Img out = otsu(src, w, h);
    int wrong = 0;
    for (int i = 0; i < w * h; ++i) wrong += (out[i] == 255) != isBright[i];
    // Fewer than 3072 / 200 = 15 misclassified pixels are allowed.
    EXPECT_LT(wrong, w * h / 200);
}

}  // namespace
