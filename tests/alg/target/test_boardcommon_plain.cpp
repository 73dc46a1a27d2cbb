// The window helpers the board sort runs most (window statistics, banded
// mean, cross similarity, sub-sampling) must give, bit for bit, what their
// plain forms below give: random, saturated and black images, windows of
// every width around the vector steps, ranges that keep nothing, windows
// above the transposed block, every sampling factor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_boardcommon.h"

namespace {

// The plain forms, pixel by pixel in raster order (window checks left to
// the library calls, which run first).
void InfoPlain(const uint8_t* img, int32_t step, QXBI_POINT pos, QXBI_SIZE win, float* mean, float* dev, bool* ok) {
    const int64_t N = static_cast<int64_t>(win.width) * win.height - 1;
    const uint8_t* base = img + static_cast<int64_t>(pos.y) * step + pos.x;
    int64_t S = 0;
    float Q = 0;
    for (int32_t r = 0; r < win.height; ++r)
        for (int32_t c = 0; c < win.width; ++c) {
            const uint8_t v = base[static_cast<int64_t>(r) * step + c];
            S += v;
            Q += static_cast<float>(v) * static_cast<float>(v);
        }
    const int64_t c = base[static_cast<int64_t>(win.height / 2) * step + win.width / 2];
    const float fN = static_cast<float>(N);
    const float m = static_cast<float>(S - c) / fN;
    const float v = (Q - static_cast<float>(c * c)) - fN * m * m;
    *ok = !(v < 0);
    if (*ok) {
        *mean = m;
        *dev = std::sqrt(v);
    }
}

uint8_t GrayMeanPlain(const uint8_t* img, int32_t step, QXBI_POINT pos, QXBI_SIZE win, int32_t lower, uint8_t upper) {
    const uint8_t lo = static_cast<uint8_t>(lower & 0xFF);
    uint64_t sum = 0, count = 0;
    for (int32_t r = 0; r < win.height; ++r)
        for (int32_t c = 0; c < win.width; ++c) {
            const uint8_t v = img[static_cast<int64_t>(pos.y + r) * step + pos.x + c];
            if (v >= lo && v <= upper) {
                sum += v;
                ++count;
            }
        }
    return count == 0 ? 128 : static_cast<uint8_t>(static_cast<double>(sum) / static_cast<double>(count) + 0.5);
}

void CompPlain(const uint8_t* a, const uint8_t* b, int32_t step, int32_t n, float meanA, float meanB, float devA,
               float devB, float out[3]) {
    auto B = [&](int32_t r, int32_t c) -> int64_t { return b[static_cast<int64_t>(r) * step + c]; };
    int64_t P0 = 0, P90 = 0, P180 = 0;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            const int64_t v = a[static_cast<int64_t>(r) * step + c];
            P0 += v * B(r, c);
            P90 += v * B(c, n - 1 - r);
            P180 += v * B(n - 1 - r, n - 1 - c);
        }
    const int64_t cc = static_cast<int64_t>(a[static_cast<int64_t>(n / 2) * step + n / 2]) * B(n / 2, n / 2);
    const float N = static_cast<float>(static_cast<int64_t>(n) * n - 1);
    const float dd = devA * devB;
    if (dd == 0.0f) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const float rec = 1.0f / dd, mm = N * meanA * meanB;
    out[0] = (static_cast<float>(P0 - cc) - mm) * rec;
    out[1] = (static_cast<float>(P90 - cc) - mm) * rec;
    out[2] = (static_cast<float>(P180 - cc) - mm) * rec;
}

// Unpadded pictures: the step is the width.
using Picture = qxtest::Image<uint8_t>;

// Random grey values, saturated white, black, and random values 200..255
// (squares pass 2^24 within the first rows).
std::vector<Picture> Pictures() {
    std::vector<Picture> v;
    const int W = 301, H = 290;
    std::mt19937 rng(7);
    for (int kind = 0; kind < 4; ++kind) {
        Picture p(W, H, 0);
        for (uint8_t& x : p.px)
            x = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? 255 : kind == 2 ? 0 : 200 + rng() % 56;
        v.push_back(std::move(p));
    }
    return v;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(BoardCommonPlainForm, WindowInfoAndBandedMean) {
    std::mt19937 rng(3);
    for (const Picture& p : Pictures()) {
        const QXBI_SIZE size{p.w, p.h};
        for (int trial = 0; trial < 150; ++trial) {
            const int w = 1 + static_cast<int>(rng() % (trial < 100 ? 70 : 290));
            const int h = 1 + static_cast<int>(rng() % (trial < 100 ? 70 : 280));
            const QXBI_POINT pos{static_cast<int32_t>(rng() % static_cast<uint32_t>(p.w - w + 1)),
                                 static_cast<int32_t>(rng() % static_cast<uint32_t>(p.h - h + 1))};
            const QXBI_SIZE win{w, h};
            float m = -1, d = -1, pm = -1, pd = -1;
            bool ok = false;
            const QXB_ALG_STATUS st = QXBI_Commom_neigb_img_info(p.data(), p.step, size, pos, win, &m, &d);
            if (w * h > 1) {
                InfoPlain(p.data(), p.step, pos, win, &pm, &pd, &ok);
                ASSERT_EQ(st == 0u, ok) << w << "x" << h;
                if (ok) {
                    EXPECT_TRUE(SameBits(m, pm) && SameBits(d, pd)) << w << "x" << h << " at " << pos.x << "," << pos.y;
                }
            }
            const int lo = static_cast<int>(rng() % 300), hi = static_cast<int>(rng() % 256);
            uint8_t g = 0;
            ASSERT_EQ(
                0u, QXBI_Commom_img_gray_mean_cal(p.data(), p.step, size, pos, win, lo, static_cast<uint8_t>(hi), &g));
            EXPECT_EQ(GrayMeanPlain(p.data(), p.step, pos, win, lo, static_cast<uint8_t>(hi)), g)
                << w << "x" << h << " range " << lo << ".." << hi;
        }
    }
}

TEST(BoardCommonPlainForm, CrossSimilarity) {
    std::mt19937 rng(5);
    const std::vector<Picture> pics = Pictures();
    for (int trial = 0; trial < 120; ++trial) {
        const Picture& a = pics[trial % 4];
        const Picture& b = pics[(trial / 4) % 4 == 0 ? 0 : trial % 3];
        // Sides around the vector step, and above the transposed block.
        const int n = trial < 100 ? 2 + static_cast<int>(rng() % 60) : 129 + static_cast<int>(rng() % 100);
        const QXBI_SIZE size{a.w, a.h}, win{n, n};
        const QXBI_POINT pa{static_cast<int32_t>(rng() % static_cast<uint32_t>(a.w - n + 1)),
                            static_cast<int32_t>(rng() % static_cast<uint32_t>(a.h - n + 1))};
        const QXBI_POINT pb{static_cast<int32_t>(rng() % static_cast<uint32_t>(a.w - n + 1)),
                            static_cast<int32_t>(rng() % static_cast<uint32_t>(a.h - n + 1))};
        const float meanA = 100.5f, meanB = 90.25f, devA = 1000.0f + static_cast<float>(trial), devB = 777.0f;
        float got[3] = {9, 9, 9}, want[3];
        ASSERT_EQ(0u, QXBI_Commom_simil_comp_value(a.data(), a.step, size, pa, win, b.data(), b.step, size, pb, win,
                                                   &got[0], &got[1], &got[2], meanA, meanB, devA, devB));
        CompPlain(a.row(pa.y) + pa.x, b.row(pb.y) + pb.x, a.step, n, meanA, meanB, devA, devB, want);
        EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << "side " << n;
    }
}

TEST(BoardCommonPlainForm, SamplingEveryFactor) {
    std::mt19937 rng(9);
    for (int k = 1; k <= 17; ++k)
        for (int dw : {1, 15, 16, 17, 33, 40}) {
            const int dh = 3, W = (dw - 1) * k + 1, H = (dh - 1) * k + 1;
            // Rows exactly as wide as the samples reach: a read past them is
            // a read past the image.
            std::vector<uint8_t> src(static_cast<size_t>(W) * H);
            for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
            std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh, 0);
            QXBI_Commom_sample_img(src.data(), W, dst.data(), dw, QXBI_SIZE{dw, dh}, k);
            for (int r = 0; r < dh; ++r)
                for (int c = 0; c < dw; ++c)
                    ASSERT_EQ(src[static_cast<size_t>(r * k) * W + static_cast<size_t>(c * k)],
                              dst[static_cast<size_t>(r) * dw + c])
                        << "factor " << k << " width " << dw;
        }
}

}  // namespace
