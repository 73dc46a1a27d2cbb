// The window helpers the board sort runs most (window statistics, banded
// mean, cross and self similarity, corner angle, sub-sampling) must give,
// bit for bit, what their plain forms below give: random, saturated and black
// images, windows of every width around the vector steps, ranges that keep
// nothing, windows above the transposed block, every sampling factor; the
// similarities and the corner angle at every SIMD level this CPU has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qx_test_image.h"
#include "qx_test_simd.h"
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

void SolorPlain(const uint8_t* a, int32_t step, int32_t n, float out[2]) {
    auto I = [&](int32_t r, int32_t c) -> int64_t { return a[static_cast<int64_t>(r) * step + c]; };
    int64_t S = 0, Q = 0, R90 = 0, R180 = 0;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            const int64_t v = I(r, c);
            S += v;
            Q += v * v;
            R90 += v * I(c, n - 1 - r);
            R180 += v * I(n - 1 - r, n - 1 - c);
        }
    const int64_t c0 = I(n / 2, n / 2), N = static_cast<int64_t>(n) * n - 1;
    const float sc = static_cast<float>(S - c0);
    const float m = sc * sc / static_cast<float>(N);
    const float d = static_cast<float>(Q - c0 * c0) - m;
    // Flat but for the centre: N (Q - c0^2) = (S - c0)^2.
    if (d == 0.0f || static_cast<__int128>(N) * (Q - c0 * c0) == static_cast<__int128>(S - c0) * (S - c0)) {
        out[0] = out[1] = 0;
        return;
    }
    const float rec = 1.0f / d;
    out[0] = (static_cast<float>(R90 - c0 * c0) - m) * rec;
    out[1] = (static_cast<float>(R180 - c0 * c0) - m) * rec;
}

float AnglePlain(const uint8_t* img, int32_t step, int32_t w, int32_t h, const float* A, const float* B, int32_t ws) {
    float a = 0, b = 0;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const float v = static_cast<float>(img[static_cast<int64_t>(r) * step + c]);
            a += v * A[static_cast<int64_t>(r) * ws + c];
            b += v * B[static_cast<int64_t>(r) * ws + c];
        }
    return std::atan2(b, a) * 0.5f;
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

using qx::common::SimdLevel;

const std::initializer_list<SimdLevel> kLevels = {SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2,
                                                  SimdLevel::kAvx512};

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

// The squares past 2^24 are summed in single precision's rounding by integer
// steps: pictures whose squares hit the ties of every spacing (odd values:
// spacing 2; values 2 mod 4: spacing 8; multiples of 4 and 4 mod 8: 16 and
// 32), bright random values, and windows of values near 255 whose sums
// reach 2^38 (2100 x 2100: spacing 2^15, the widest summed by integer steps)
// and 2^39 (2970 x 2970: spacing 2^16, summed in single precision), and a
// column built to leave a binade with a sum that the two spacings round
// apart; at every SIMD level this CPU has (the steps sixteen pixels at a time
// in SSE2, thirty-two in AVX2).
void WindowInfoRounding() {
    std::mt19937 rng(17);
    auto expectInfo = [](const std::vector<uint8_t>& img, int32_t W, int32_t H, QXBI_POINT pos, QXBI_SIZE win) {
        float m = -1, d = -1, pm = -1, pd = -1;
        bool ok = false;
        const QXB_ALG_STATUS st = QXBI_Commom_neigb_img_info(img.data(), W, QXBI_SIZE{W, H}, pos, win, &m, &d);
        InfoPlain(img.data(), W, pos, win, &pm, &pd, &ok);
        ASSERT_EQ(st == 0u, ok) << win.width << "x" << win.height;
        if (ok) {
            EXPECT_TRUE(SameBits(m, pm) && SameBits(d, pd)) << win.width << "x" << win.height;
        }
    };
    const int32_t W = 320, H = 300;
    for (int32_t kind = 0; kind < 6; ++kind) {
        std::vector<uint8_t> img(static_cast<size_t>(W) * H);
        for (uint8_t& v : img) {
            const uint32_t x = rng();
            v = kind == 0   ? static_cast<uint8_t>(x | 1)                    // odd
                : kind == 1 ? static_cast<uint8_t>((x & 0xFC) | 2)           // 2 mod 4
                : kind == 2 ? static_cast<uint8_t>(x & 0xFC)                 // multiples of 4
                : kind == 3 ? static_cast<uint8_t>((x & 0xF8) | 4)           // 4 mod 8
                : kind == 4 ? static_cast<uint8_t>(180 + x % 76)             // bright
                            : static_cast<uint8_t>((x % 3 == 0) ? 255 : 1);  // mostly ties of spacing 2
        }
        for (int32_t trial = 0; trial < 60; ++trial) {
            const int32_t w = 1 + static_cast<int32_t>(rng() % W), h = 1 + static_cast<int32_t>(rng() % H);
            if (w * h < 2) continue;
            const QXBI_POINT pos{static_cast<int32_t>(rng() % static_cast<uint32_t>(W - w + 1)),
                                 static_cast<int32_t>(rng() % static_cast<uint32_t>(H - h + 1))};
            expectInfo(img, W, H, pos, QXBI_SIZE{w, h});
        }
    }
    // A column whose sum lands exactly on 2^28 - 16 (squares of multiples of
    // 4 add exactly up to there: 16 (4227 x 63^2 + 15^2 + 5^2 + 1 + 1)), then
    // 6^2 = 36 takes it to 2^28 + 20, which single precision rounds to
    // 2^28 + 32 (spacing 32) and not to 2^28 + 16 (the old spacing): the step
    // that leaves the binade, one pixel a row.
    {
        std::vector<uint8_t> col(4227, 252);
        for (uint8_t v : {60, 20, 4, 4, 6, 255, 7, 9}) col.push_back(v);
        const int32_t h = static_cast<int32_t>(col.size());
        expectInfo(col, 1, h, QXBI_POINT{0, 0}, QXBI_SIZE{1, h});
    }
    for (const int32_t side : {2100, 2970}) {
        const uint8_t value = side == 2100 ? 254 : 255;
        std::vector<uint8_t> big(static_cast<size_t>(side) * side, value);
        for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<uint8_t>(value - (rng() % 3));
        expectInfo(big, side, side, QXBI_POINT{0, 0}, QXBI_SIZE{side, side});
    }
}

TEST(BoardCommonPlainForm, WindowInfoRoundingEveryBinade) {
    for (SimdLevel level : qxtest::simdLevelsRun(kLevels)) {
        SCOPED_TRACE(qxtest::simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        WindowInfoRounding();
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// At the AVX-512 level the blocks of 64 run on across the row ends: every
// width from 16 to 130 (blocks that take one to five row segments, rows that
// end inside a block or on its end), heights whose sums cross several
// binades at varying places, windows that are whole images of exactly their
// size, bright and tie-heavy values; at every level against the raster
// single-precision sum.
TEST(BoardCommonPlainForm, WindowInfoRoundingAcrossRows) {
    std::mt19937 rng(23);
    for (SimdLevel level : qxtest::simdLevelsRun(kLevels)) {
        SCOPED_TRACE(qxtest::simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        for (int32_t w = 16; w <= 130; ++w) {
            for (int32_t kind = 0; kind < 3; ++kind) {
                const int32_t h = 20 + static_cast<int32_t>(rng() % 130);
                std::vector<uint8_t> img(static_cast<size_t>(w) * static_cast<size_t>(h));
                for (uint8_t& v : img) {
                    const uint32_t x = rng();
                    v = kind == 0   ? static_cast<uint8_t>(200 + x % 56)                // bright
                        : kind == 1 ? static_cast<uint8_t>((x % 3 == 0) ? 255 : 1 | x)  // odd, ties of spacing 2
                                    : static_cast<uint8_t>(x);                          // anything
                }
                float m = -1, d = -1, pm = -1, pd = -1;
                bool ok = false;
                const QXBI_SIZE win{w, h};
                const QXB_ALG_STATUS st = QXBI_Commom_neigb_img_info(img.data(), w, win, QXBI_POINT{0, 0}, win, &m, &d);
                InfoPlain(img.data(), w, QXBI_POINT{0, 0}, win, &pm, &pd, &ok);
                ASSERT_EQ(st == 0u, ok) << w << "x" << h;
                if (ok) {
                    EXPECT_TRUE(SameBits(m, pm) && SameBits(d, pd)) << w << "x" << h << " kind " << kind;
                }
            }
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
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

// Cross and self similarity of one window pair against the plain forms.
void ExpectSimilarities(const uint8_t* a, int32_t sa, QXBI_SIZE za, QXBI_POINT pa, const uint8_t* b, int32_t sb,
                        QXBI_SIZE zb, QXBI_POINT pb, int32_t n) {
    const QXBI_SIZE win{n, n};
    const float meanA = 100.5f, meanB = 90.25f, devA = 1000.0f + static_cast<float>(n), devB = 777.0f;
    float got[3] = {9, 9, 9}, want[3];
    ASSERT_EQ(0u, QXBI_Commom_simil_comp_value(a, sa, za, pa, win, b, sb, zb, pb, win, &got[0], &got[1], &got[2], meanA,
                                               meanB, devA, devB));
    const uint8_t* wa = a + static_cast<int64_t>(pa.y) * sa + pa.x;
    const uint8_t* wb = b + static_cast<int64_t>(pb.y) * sb + pb.x;
    // The plain cross form addresses both windows with one step.
    if (sa == sb) {
        CompPlain(wa, wb, sa, n, meanA, meanB, devA, devB, want);
        EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << "cross, side " << n;
    }
    float self[2] = {9, 9}, selfWant[2];
    ASSERT_EQ(0u, QXBI_Commom_simil_solor_value(a, sa, za, pa, win, &self[0], &self[1]));
    SolorPlain(wa, sa, n, selfWant);
    EXPECT_EQ(0, std::memcmp(self, selfWant, sizeof self)) << "self, side " << n;
}

// Every side from 2 to 130 (around the 8-, 16- and 32-pixel steps, the
// transposed block's 8 x 8 tiles and its 128-pixel limit): windows that are
// whole images of exactly their size (a read past a window is a read past
// its buffer), windows at random places in larger random pictures (a read
// outside a window would change the sums), saturated windows at the largest
// sides (the 32-bit lane sums at their bound).
TEST(BoardCommonPlainForm, SimilarityEveryLevel) {
    const std::vector<Picture> pics = Pictures();
    for (SimdLevel level : qxtest::simdLevelsRun(kLevels)) {
        SCOPED_TRACE(qxtest::simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        std::mt19937 rng(11);
        for (int32_t n = 2; n <= 130; ++n) {
            const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(n);
            std::vector<uint8_t> a(bytes), b(bytes);
            for (uint8_t& v : a) v = static_cast<uint8_t>(rng());
            for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
            const QXBI_SIZE z{n, n};
            ExpectSimilarities(a.data(), n, z, QXBI_POINT{0, 0}, b.data(), n, z, QXBI_POINT{0, 0}, n);
            const Picture& p = pics[static_cast<size_t>(n) % 4];
            const Picture& q = pics[0];
            const QXBI_SIZE zp{p.w, p.h};
            const QXBI_POINT pa{static_cast<int32_t>(rng() % static_cast<uint32_t>(p.w - n + 1)),
                                static_cast<int32_t>(rng() % static_cast<uint32_t>(p.h - n + 1))};
            const QXBI_POINT pb{static_cast<int32_t>(rng() % static_cast<uint32_t>(p.w - n + 1)),
                                static_cast<int32_t>(rng() % static_cast<uint32_t>(p.h - n + 1))};
            ExpectSimilarities(p.data(), p.step, zp, pa, q.data(), q.step, zp, pb, n);
        }
        for (int32_t n : {127, 128}) {
            std::vector<uint8_t> white(static_cast<size_t>(n) * static_cast<size_t>(n), 255);
            white[static_cast<size_t>(n) * 3 + 5] = 254;  // not flat: a defined correlation
            const QXBI_SIZE z{n, n};
            ExpectSimilarities(white.data(), n, z, QXBI_POINT{0, 0}, white.data(), n, z, QXBI_POINT{0, 0}, n);
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// The corner angle with the sign templates of every radius up to 40 and with
// random unit weights (-0 among them), where the sums are exact in any order,
// and with weights that are not -1, 0 or 1 (inexact products, sums past 2^24,
// NaN) at random places, where the raster order holds; images and weights of exactly
// the window's size. Then the largest window whose unit-weight sums stay
// exact (257 x 256 of 255) and one pixel row more.
TEST(BoardCommonPlainForm, CornerAngleEveryLevel) {
    for (SimdLevel level : qxtest::simdLevelsRun(kLevels)) {
        SCOPED_TRACE(qxtest::simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        std::mt19937 rng(13);
        auto expectAngle = [](const std::vector<uint8_t>& img, int32_t w, int32_t h, const std::vector<float>& A,
                              const std::vector<float>& B) {
            float got = 9;
            ASSERT_EQ(0u, QXBI_Commom_point_angle_calculate(img.data(), w, QXBI_SIZE{w, h}, QXBI_POINT{0, 0},
                                                            QXBI_SIZE{w, h}, A.data(), B.data(), w, &got));
            EXPECT_TRUE(SameBits(got, AnglePlain(img.data(), w, w, h, A.data(), B.data(), w))) << w << "x" << h;
        };
        const float odd[] = {0.3f, -1.1f, 1e7f, 0.7f, std::nanf("")};
        for (int32_t r = 1; r <= 40; ++r) {
            const int32_t s = 2 * r + 1;
            const size_t px = static_cast<size_t>(s) * static_cast<size_t>(s);
            std::vector<float> A(px), B(px);
            QXBI_Commom_angle_weight_matrix(r, A.data(), B.data());
            std::vector<uint8_t> img(px);
            for (uint8_t& v : img) v = static_cast<uint8_t>(rng());
            expectAngle(img, s, s, A, B);
            // Random unit weights on a w x h window of any shape.
            const int32_t w = 1 + static_cast<int32_t>(rng() % 90), h = 1 + static_cast<int32_t>(rng() % 40);
            const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);
            std::vector<float> U(wh), V(wh);
            const float units[] = {-1.0f, -0.0f, 0.0f, 1.0f};
            for (float& x : U) x = units[rng() % 4];
            for (float& x : V) x = units[rng() % 4];
            std::vector<uint8_t> win(wh);
            for (uint8_t& v : win) v = static_cast<uint8_t>(rng());
            expectAngle(win, w, h, U, V);
            // Weights that are not unit weights, in either template: inexact
            // products or sums, whose order then counts.
            std::vector<float>& T = (r % 2 != 0) ? U : V;
            for (int32_t k = 0; k < 8; ++k) T[rng() % wh] = odd[(r + k) % 5];
            expectAngle(win, w, h, U, V);
        }
        for (int32_t h : {256, 257}) {
            const int32_t w = 257;
            const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);
            std::vector<uint8_t> img(wh, 255);
            std::vector<float> A(wh, 1.0f), B(wh, -1.0f);
            B[7] = 0.0f;
            expectAngle(img, w, h, A, B);
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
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
