// Sobel derivatives against the 3x3 weights written out in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_morph.h"

namespace {

// Reference with the weights as a table: hori = row below minus row above with
// column weights 1 2 1; vert = right minus left with row weights 1 2 1.
template <typename S, typename D>
std::vector<D> bruteSobel(const std::vector<S>& src, int w, int h, bool hori) {
    // Picked when hori is false: column x+1 minus column x-1, weighted 1 2 1 down the rows. The ky
    // table below is the row-difference form that the test calls Hori.
    static const int kx[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    static const int ky[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
    // Zero-filled so that the one-pixel border keeps 0. With w or h below 3 the loops never run
    // and the whole reference is 0, which is what the library must write there too.
    std::vector<D> out(static_cast<size_t>(w) * h, D(0));
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // Summed in double. For 8-bit input the worst case is 4 * 255 = 1020, so the sum is
            // exact and fits in int16 when it is cast back.
            double s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    s += (hori ? ky : kx)[dy + 1][dx + 1] * double(src[(y + dy) * w + x + dx]);
            out[y * w + x] = static_cast<D>(s);
        }
    return out;
}

template <typename S, typename D>
void checkType(void (*hori)(const S*, int32_t, D*, int32_t, QXBI_SIZE),
               void (*vert)(const S*, int32_t, D*, int32_t, QXBI_SIZE)) {
    // A fixed seed keeps every run and every type on the same pixels.
    std::mt19937 rng(8);
    // 1x1, 2x9 and 9x2 have no interior pixel, so every destination value must come out 0. 3x3 has
    // exactly one interior pixel.
    const int sizes[][2] = {{3, 3}, {17, 11}, {2, 9}, {9, 2}, {1, 1}, {40, 3}};
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        std::vector<S> src(static_cast<size_t>(w) * h);
        for (auto& v : src) v = static_cast<S>(rng() % 256);  // integers: exact in every type
        for (const bool isHori : {true, false}) {
            // Prefilled with 77 so that a pixel the filter leaves unwritten shows up as a mismatch
            // against the reference's 0.
            std::vector<D> dst(src.size(), D(77));
            (isHori ? hori : vert)(src.data(), w, dst.data(), w, {w, h});
            EXPECT_EQ(dst, (bruteSobel<S, D>(src, w, h, isHori))) << w << "x" << h << (isHori ? " hori" : " vert");
        }
    }
}

TEST(Sobel, AllTypesMatchTheWeights) {
    checkType<uint8_t, int16_t>(_QXBI_FilterSobelHori_8u16s_C1R, _QXBI_FilterSobelVert_8u16s_C1R);
    checkType<float, float>(_QXBI_FilterSobelHori_32f_C1R, _QXBI_FilterSobelVert_32f_C1R);
    checkType<double, double>(_QXBI_FilterSobelHori_64f_C1R, _QXBI_FilterSobelVert_64f_C1R);
}

// Floats are evaluated left to right in the element type, as written here.
template <typename T>
void checkFloatOrder(void (*hori)(const T*, int32_t, T*, int32_t, QXBI_SIZE),
                     void (*vert)(const T*, int32_t, T*, int32_t, QXBI_SIZE)) {
    const int w = 37, h = 6;
    std::mt19937 rng(3);
    std::vector<T> src(w * h);
    for (auto& v : src) v = static_cast<T>(std::uniform_real_distribution<double>(-1e3, 1e3)(rng));
    std::vector<T> dh(w * h), dv(w * h);
    hori(src.data(), w, dh.data(), w, {w, h});
    vert(src.data(), w, dv.data(), w, {w, h});
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // a, m and b point at column x-1 of the rows above, at and below the pixel, so indexes
            // 0, 1 and 2 are x-1, x and x+1.
            const T* a = &src[(y - 1) * w + x - 1];
            const T* m = &src[y * w + x - 1];
            const T* b = &src[(y + 1) * w + x - 1];
            // Compared bit for bit, so the parentheses fix the order: the doubled centre term
            // first, then left to right. Float addition is not associative, and any other order
            // could differ in the last bit.
            const T wantH = (b[1] + b[1]) + b[0] + b[2] - a[0] - (a[1] + a[1]) - a[2];
            const T wantV = (m[2] + m[2]) + a[2] + b[2] - a[0] - (m[0] + m[0]) - b[0];
            ASSERT_EQ(dh[y * w + x], wantH) << x << "," << y;
            ASSERT_EQ(dv[y * w + x], wantV) << x << "," << y;
        }
}

TEST(Sobel, FloatsKeepTheEvaluationOrder) {
    checkFloatOrder<float>(_QXBI_FilterSobelHori_32f_C1R, _QXBI_FilterSobelVert_32f_C1R);
    checkFloatOrder<double>(_QXBI_FilterSobelHori_64f_C1R, _QXBI_FilterSobelVert_64f_C1R);
}

TEST(Sobel, FullContrastStepEdgesAndSigns) {
    // Bottom half bright: +1020 on the edge rows for Hori.
    std::vector<uint8_t> img(6 * 6, 0);
    // Indexes 18..35 are rows 3 to 5 of the 6x6 image.
    for (int i = 18; i < 36; ++i) img[i] = 255;
    std::vector<int16_t> d(36);
    _QXBI_FilterSobelHori_8u16s_C1R(img.data(), 6, d.data(), 6, {6, 6});
    // At (2,2) the row below is all 255 and the row above is all 0, giving 255 * (1 + 2 + 1) =
    // 1020. At (2,1) rows 0 and 2 are both 0, giving 0.
    EXPECT_EQ(d[2 * 6 + 2], 1020);
    EXPECT_EQ(d[3 * 6 + 3], 1020);
    EXPECT_EQ(d[1 * 6 + 2], 0);
    // Left half bright: -1020 for Vert.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) img[y * 6 + x] = x < 3 ? 255 : 0;
    _QXBI_FilterSobelVert_8u16s_C1R(img.data(), 6, d.data(), 6, {6, 6});
    // At (2,2) column 1 is 255 and column 3 is 0, giving 0 - 255 * 4 = -1020. Column 0 is border
    // and stays 0.
    EXPECT_EQ(d[2 * 6 + 2], -1020);
    EXPECT_EQ(d[2 * 6 + 0], 0);
}

TEST(Sobel, StepsAreHonoured) {
    // Both steps are wider than the 5-pixel row and differ from each other, and they count
    // elements, not bytes.
    const int w = 5, h = 4, ss = 8, ds = 7;
    std::vector<float> src(ss * h);
    // Values 0..12 keep every float sum exact, so EXPECT_EQ is sound.
    for (int i = 0; i < ss * h; ++i) src[i] = float(i * i % 13);
    std::vector<float> dst(ds * h, -1.0f), dense(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dense[y * w + x] = src[y * ss + x];
    _QXBI_FilterSobelVert_32f_C1R(src.data(), ss, dst.data(), ds, {w, h});
    const auto ref = bruteSobel<float, float>(dense, w, h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(dst[y * ds + x], ref[y * w + x]);
        EXPECT_EQ(dst[y * ds + w], -1.0f);  // beyond the region untouched
    }
}

}  // namespace
