// 3x3 erosion against a brute-force reference (pixels outside the region
// count as set), the documented cases and the two mended faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "erode.h"
#include "qx_test_image.h"
#include "qxbi_morph.h"
#include "qx_test_simd.h"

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

// One pass of the defined rule along x (dx = 1) or y: the product of the two
// neighbours modulo 256, raised to 1 where two set neighbours wrap to 0, an
// outside neighbour a factor 1, a cleared centre 0; length 1 copies.
Img refPass(const Img& in, int w, int h, bool alongX) {
    Img out(in.size());
    const int len = alongX ? w : h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = alongX ? x : y;
            auto at = [&](int j) -> uint32_t {
                if (j < 0 || j >= len) return 1;
                return alongX ? in[y * w + j] : in[j * w + x];
            };
            const uint32_t a = at(i - 1), b = at(i + 1), c = in[y * w + x];
            uint32_t p = (a * b) & 0xFFu;
            if (a != 0 && b != 0 && p == 0) p = 1;
            out[y * w + x] = len == 1 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(c != 0 ? p : 0);
        }
    return out;
}

using qx::common::SimdLevel;

// The forms this CPU runs; the others are named once on the output.
std::vector<SimdLevel> forms() {
    return qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512});
}

// Images of 0 and 1 with a few larger values: blocks of 16 and 32 mix the
// minimum path (all 0 or 1) and the general product rule. Every form against
// the defined rule; the AVX2 form only where the CPU has it.
TEST(Erode, MixedBlocksFollowTheProductRuleInEveryForm) {
    const std::vector<SimdLevel> paths = forms();
    std::mt19937 rng(5);
    for (const auto& s : {std::pair<int, int>{37, 9}, {64, 5}, {17, 17}, {101, 7}, {3, 4}}) {
        const int w = s.first, h = s.second;
        Img src(w * h);
        for (auto& v : src) {
            const uint32_t r = rng() % 64;
            v = static_cast<uint8_t>(r == 0 ? 2 + rng() % 254 : (r % 5 != 0));
        }
        const Img want = refPass(refPass(src, w, h, true), w, h, false);
        ASSERT_EQ(erode(src, w, h, 1), want) << w << "x" << h;
        for (const SimdLevel path : paths) {
            uint64_t size = 0;
            _QXBI_Erode3x3BufferSize_8u({w, h}, &size);
            qxtest::Scratch buf(size);
            Img dst(src.size(), 0xCD);
            qx::filter::erode3x3(src.data(), w, dst.data(), w, {w, h}, 1, buf.data(), path);
            ASSERT_EQ(dst, want) << w << "x" << h << " path " << static_cast<int>(path);
        }
    }
}

// Every form, every width 1..70 (vector blocks, tails and edge columns),
// heights 1..5 and 8 (the ring of row-pass results wraps), padded and dense
// rows, one erosion and two (the second in place), on images that take the
// fused path for 0/1 rows, the general steps, and both mixed row by row.
TEST(Erode, EveryFormFollowsTheRuleOnSmallImages) {
    const std::vector<SimdLevel> paths = forms();
    std::mt19937 rng(9);
    enum Kind { kBinary, kBinaryFewLarge, kZeroOrMax, kRandom, kRowsMixed, kKinds };
    for (int w = 1; w <= 70; ++w)
        for (const int h : {1, 2, 3, 4, 5, 8})
            for (int kind = 0; kind < kKinds; ++kind) {
                const int pad = (w + kind) % 2 == 0 ? 0 : 5;
                const int step = w + pad;
                Img src(static_cast<size_t>(step) * h, 0xEE);
                Img dense(static_cast<size_t>(w) * h);
                for (int y = 0; y < h; ++y) {
                    const bool rowLow = rng() % 2 == 0;
                    for (int x = 0; x < w; ++x) {
                        const uint32_t r = rng();
                        uint8_t v = 0;
                        switch (kind) {
                            case kBinary:
                                v = r % 6 != 0;
                                break;
                            case kBinaryFewLarge:
                                v = static_cast<uint8_t>(r % 97 == 0 ? 2 + (r >> 8) % 254 : (r % 6 != 0));
                                break;
                            case kZeroOrMax:
                                v = r % 6 != 0 ? 255 : 0;
                                break;
                            case kRandom:
                                v = static_cast<uint8_t>(r % 5 == 0 ? 0 : r >> 8);
                                break;
                            default:
                                v = static_cast<uint8_t>(rowLow ? (r % 6 != 0) : (r % 4 == 0 ? 0 : (r >> 8) | 1));
                                break;
                        }
                        src[static_cast<size_t>(y) * step + x] = v;
                        dense[static_cast<size_t>(y) * w + x] = v;
                    }
                }
                Img once = refPass(refPass(dense, w, h, true), w, h, false);
                const Img twice = refPass(refPass(once, w, h, true), w, h, false);
                uint64_t size = 0;
                _QXBI_Erode3x3BufferSize_8u({w, h}, &size);
                for (const SimdLevel path : paths)
                    for (const int n : {1, 2}) {
                        qxtest::Scratch buf(size);
                        Img dst(static_cast<size_t>(step) * h, 0xCD);
                        qx::filter::erode3x3(src.data(), step, dst.data(), step, {w, h}, n, buf.data(), path);
                        const Img& want = n == 1 ? once : twice;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                                ASSERT_EQ(dst[static_cast<size_t>(y) * step + x], want[static_cast<size_t>(y) * w + x])
                                    << w << "x" << h << " kind " << kind << " n " << n << " path "
                                    << static_cast<int>(path) << " at " << x << "," << y;
                    }
                // The separate passes, each form against the rule.
                const Img rowWant = refPass(dense, w, h, true), colWant = refPass(dense, w, h, false);
                for (const SimdLevel path : paths) {
                    Img row(static_cast<size_t>(w) * h, 0xCD), col(row);
                    qx::filter::erodeRow3(src.data(), step, row.data(), w, {w, h}, path);
                    qx::filter::erodeCol3(src.data(), step, col.data(), w, {w, h}, path);
                    ASSERT_EQ(row, rowWant) << w << "x" << h << " kind " << kind << " path " << static_cast<int>(path);
                    ASSERT_EQ(col, colWant) << w << "x" << h << " kind " << kind << " path " << static_cast<int>(path);
                }
            }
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
