// 3x3 erosion against a brute-force reference (pixels outside the region
// count as set), the documented cases and the two mended faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_morph.h"

namespace {

using Img = std::vector<uint8_t>;

Img erode(const Img& src, int w, int h, int n) {
    uint64_t size = 0;
    _QXBI_Erode3x3BufferSize_8u({w, h}, &size);
    std::vector<uint8_t> buf(size);  // exactly the reported size
    Img dst(src.size(), 0xCD);
    _QXBI_Erode3x3_8u_C1R(src.data(), w, dst.data(), w, {w, h}, n, buf.data());
    return dst;
}

// n-fold 3x3 erosion of a 0/1 image; outside the region counts as set.
Img bruteErode(Img img, int w, int h, int n) {
    for (int it = 0; it < n; ++it) {
        Img out(img.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t v = 1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx >= 0 && yy >= 0 && xx < w && yy < h && img[yy * w + xx] == 0) v = 0;
                    }
                out[y * w + x] = v;
            }
        img = out;
    }
    return img;
}

TEST(Erode, BinaryImagesMatchBruteForce) {
    std::mt19937 rng(2);
    // Width or height 1: the pass along that dimension copies, which for a
    // 0/1 image is what an outside counted as set gives.
    const int sizes[][2] = {{2, 2}, {3, 3}, {2, 7}, {7, 2}, {16, 9}, {33, 17}, {1, 6}, {6, 1}, {1, 1}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        for (int n = -1; n <= 3; ++n) {
            Img src(w * h);
            for (auto& v : src) v = (rng() % 8) != 0;  // mostly set, so erosions are visible
            ASSERT_EQ(erode(src, w, h, n), bruteErode(src, w, h, n < 0 ? 0 : n)) << w << "x" << h << " n " << n;
        }
    }
}

TEST(Erode, DocumentedCases) {
    // A single 0 at the centre of a 5x5 image of 1 grows to its 3x3
    // neighbourhood, then to the whole image.
    Img src(25, 1);
    src[12] = 0;
    Img one = erode(src, 5, 5, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(one[y * 5 + x], (x >= 1 && x <= 3 && y >= 1 && y <= 3) ? 0 : 1) << x << "," << y;
    EXPECT_EQ(erode(src, 5, 5, 2), Img(25, 0));
    // All 255: corners keep 255 (both neighbours outside), every other pixel 1.
    const Img full = erode(Img(16, 255), 4, 4, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
            EXPECT_EQ(full[y * 4 + x], corner ? 255 : 1) << x << "," << y;
        }
    // Two columns: each takes its value from the other where set.
    const Img two = erode({1, 0, 1, 1, 1, 1}, 2, 3, 1);
    EXPECT_EQ(two, (Img{0, 0, 0, 0, 1, 1}));
}

TEST(Erode, SetNeighboursNeverEraseEachOther) {
    // 16 x 16 and 128 x 2 are 0 modulo 256: the centre must stay set.
    const Img src = {16, 16, 16, 16, 128, 2, 128, 2, 2, 128, 2, 128, 16, 16, 16, 16};
    const Img out = erode(src, 4, 4, 1);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NE(out[i], 0) << i;
    // 0/255 images keep the documented values 1 and 255.
    const Img row = erode({255, 255, 255}, 3, 1, 1);
    EXPECT_EQ(row, (Img{255, 1, 255}));
}

TEST(Erode, PassesAlongLengthOneCopy) {
    const Img src = {0, 7, 255};
    Img dst(3, 0xCD);
    _QXBI_ErodeCol3_8u_C1R(src.data(), 3, dst.data(), 3, {3, 1});
    EXPECT_EQ(dst, src);
    dst.assign(3, 0xCD);
    _QXBI_ErodeRow3_8u_C1R(src.data(), 1, dst.data(), 1, {1, 3});
    EXPECT_EQ(dst, src);
}

}  // namespace
