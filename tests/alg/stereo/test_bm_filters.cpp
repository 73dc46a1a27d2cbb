// X-Sobel prefilter, block matching and the disparity post-filters against
// brute force written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "postfilter_fuse.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo_bm.h"

namespace {

std::vector<uint8_t> RandomImage(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (auto& p : v) p = static_cast<uint8_t>(rng());
    return v;
}

// ---------------------------------------------------------------------------
std::vector<uint8_t> SobelRef(const std::vector<uint8_t>& s, int W, int H, int cap) {
    std::vector<uint8_t> o(s.size(), 0);
    auto p = [&](int y, int x) {
        if (y < 0) y = 1;
        if (y >= H) y = H - 2;
        return static_cast<int>(s[static_cast<size_t>(y) * W + x]);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 1; x <= W - 2; ++x) {
            int v = 0;
            for (int dy = -1; dy <= 1; ++dy) v += (dy == 0 ? 2 : 1) * (p(y + dy, x + 1) - p(y + dy, x - 1));
            o[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::clamp(v, -cap, cap) + cap);
        }
    return o;
}

TEST(BmPrefilter, EqualsBruteForceIncludingTheLastOddRow) {
    for (int H : {2, 5, 8, 13}) {
        for (int cap : {0, 31, 127}) {
            const int W = 37;
            const auto L = RandomImage(W, H, 1 + H), R = RandomImage(W, H, 2 + H);
            std::vector<uint8_t> lo(L.size(), 7), ro(R.size(), 7), ls(L.size(), 9), rs(R.size(), 9);
            const _QXB3D_BINOSTEREO_STEREO_PAIR in{{W, H}, L.data(), R.data()};
            _QXB3D_BINOSTEREO_PAIR_OUT out{lo.data(), ro.data()}, outS{ls.data(), rs.data()};
            const _QXB3D_BINOSTEREO_PREPROCESS_CFG cfg{1, cap};
            ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg), QXB_STS_OK);
            ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(&in, &outS, &cfg), QXB_STS_OK);
            EXPECT_EQ(lo, SobelRef(L, W, H, cap)) << H << " " << cap;
            EXPECT_EQ(ro, SobelRef(R, W, H, cap)) << H << " " << cap;
            EXPECT_EQ(ls, lo);
            EXPECT_EQ(rs, ro);
        }
    }
    // Flat: cap everywhere inside, 0 on the first and last column; mode 2 does nothing.
    std::vector<uint8_t> flat(20 * 6, 90), o1(flat.size(), 5), o2(flat.size(), 5);
    const _QXB3D_BINOSTEREO_STEREO_PAIR in{{20, 6}, flat.data(), flat.data()};
    _QXB3D_BINOSTEREO_PAIR_OUT out{o1.data(), o2.data()};
    _QXB3D_BINOSTEREO_PREPROCESS_CFG cfg{2, 31};
    ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg), QXB_STS_OK);
    EXPECT_EQ(std::count(o1.begin(), o1.end(), 5), 120);
    cfg.nMode = 1;
    ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg), QXB_STS_OK);
    EXPECT_EQ(std::count(o1.begin(), o1.end(), 31), 6 * 18);
    cfg.nCap = 128;
    EXPECT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(nullptr, &out, &cfg), QXB_STS_ERR_NULL_PTR);
}

// The _SSE form computes sixteen columns a step and finishes a row with a
// step moved left to end at W-2: odd and even widths around the step (17, 18,
// 19, 33, 34), below it (1 to 16) and large ones, odd and even heights, every
// cap, against the plain form and the brute force; exact-size buffers.
TEST(BmPrefilter, SseFormEqualsPlainOnEveryWidthAndHeight) {
    const int widths[] = {1, 2, 3, 7, 16, 17, 18, 19, 20, 31, 33, 34, 35, 49, 64, 101, 640, 1283};
    const int heights[] = {1, 2, 3, 4, 7, 10};
    for (const int W : widths) {
        for (const int H : heights) {
            for (const int cap : {0, 1, 31, 126, 127}) {
                const auto L = RandomImage(W, H, static_cast<unsigned>(W * 31 + H));
                // A right image with long runs, so that the clamp and its
                // middle both occur at every cap.
                std::vector<uint8_t> R(L.size());
                for (size_t i = 0; i < R.size(); ++i) R[i] = static_cast<uint8_t>((i / 5) % 3 == 0 ? L[i] : 128);
                std::vector<uint8_t> lo(L.size(), 7), ro(R.size(), 7), ls(L.size(), 7), rs(R.size(), 7);
                const _QXB3D_BINOSTEREO_STEREO_PAIR in{{W, H}, L.data(), R.data()};
                _QXB3D_BINOSTEREO_PAIR_OUT out{lo.data(), ro.data()}, outS{ls.data(), rs.data()};
                const _QXB3D_BINOSTEREO_PREPROCESS_CFG cfg{1, cap};
                ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg), QXB_STS_OK);
                ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(&in, &outS, &cfg), QXB_STS_OK);
                ASSERT_EQ(ls, lo) << W << "x" << H << " cap " << cap;
                ASSERT_EQ(rs, ro) << W << "x" << H << " cap " << cap;
                if (H >= 2) {
                    ASSERT_EQ(lo, SobelRef(L, W, H, cap)) << W << "x" << H << " cap " << cap;
                    ASSERT_EQ(ro, SobelRef(R, W, H, cap)) << W << "x" << H << " cap " << cap;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Block matching brute force: the cost vector of every pixel, then either rule.
int LaneWinner(const std::vector<int>& sad) {
    int cost[8], idx[8];
    for (int i = 0; i < 8; ++i) cost[i] = 1 << 30, idx[i] = i;
    for (int k = 0; k < static_cast<int>(sad.size()); ++k)
        if (sad[k] < cost[k % 8]) cost[k % 8] = sad[k], idx[k % 8] = k;
    for (int step : {4, 2, 1})
        for (int i = 0; i < step; ++i)
            if (cost[i + step] < cost[i]) cost[i] = cost[i + step], idx[i] = idx[i + step];
    return idx[0];
}

std::vector<int16_t> BmRef(const std::vector<uint8_t>& L, const std::vector<uint8_t>& R, int W, int H, int win,
                           int minD, int D, bool lanes) {
    std::vector<int16_t> out(L.size(), 1234);
    const int hw = win / 2, maxD = minD + D - 1;
    for (int y = hw; y <= H - hw - 1; ++y) {
        for (int X = 0; X < W; ++X) {
            int16_t v = 0;
            if (X >= maxD && X < W - hw - 1) {
                std::vector<int> sad(D, 0);
                int tex = 0;
                for (int i = -hw; i <= hw; ++i)
                    for (int j = -hw; j <= hw; ++j) {
                        const int lv = L[static_cast<size_t>(y + i) * W + std::clamp(X + j, 0, W - 1)];
                        tex += std::abs(lv - 31);
                        for (int k = 0; k < D; ++k) {
                            const int rc = std::clamp(X + j - maxD, 0, W - D) + k;
                            sad[k] += std::abs(lv - R[static_cast<size_t>(y + i) * W + rc]);
                        }
                    }
                if (tex > 9) {
                    int k = 0;
                    if (lanes) {
                        k = LaneWinner(sad);
                    } else {
                        for (int q = 1; q < D; ++q)
                            if (sad[q] < sad[k]) k = q;
                    }
                    if (k > 0 && k < D - 1) {
                        const int p = sad[k + 1], n = sad[k - 1], s = sad[k];
                        const int den = p + n - 2 * s + std::abs(p - n);
                        const int f = den != 0 ? (p - n) * 256 / den : 0;
                        v = static_cast<int16_t>(((maxD - k) * 256 + f + 15) >> 4);
                    } else {
                        v = static_cast<int16_t>((maxD - k) * 16);
                    }
                }
            }
            out[static_cast<size_t>(y) * W + X] = v;
        }
    }
    return out;
}

std::vector<int16_t> RunBm(const std::vector<uint8_t>& L, const std::vector<uint8_t>& R, int W, int H, int win,
                           int minD, int D, bool sse, QXB_ALG_STATUS want = QXB_STS_OK) {
    uint64_t bytes = 0;
    if (sse) {
        QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE{W, H}, &bytes);
    } else {
        QXB3D_BINOSTEREO_BM_BufferSize(QXBI_SIZE{W, H}, &bytes);
    }
    std::vector<uint8_t> scratch(bytes);
    std::vector<int16_t> out(L.size(), 1234);
    const _QXB3D_BINOSTEREO_STEREO_PAIR in{{W, H}, L.data(), R.data()};
    const _QXB3D_BINOSTEREO_BM_CFG cfg{static_cast<uint32_t>(win), static_cast<uint32_t>(minD),
                                       static_cast<uint32_t>(D)};
    _QXB3D_BINOSTEREO_DISP_OUT o{out.data()};
    EXPECT_EQ(sse ? QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &o, scratch.data())
                  : QXB3D_BINOSTEREO_BM_Process(&in, &cfg, &o, scratch.data()),
              want);
    return out;
}

// A prefiltered-looking pair (values 0..62) with a shift of `shift` pixels.
void ShiftedPair(int W, int H, int shift, unsigned seed, std::vector<uint8_t>* L, std::vector<uint8_t>* R) {
    std::mt19937 rng(seed);
    L->assign(static_cast<size_t>(W) * H, 0);
    R->assign(L->size(), 0);
    for (auto& v : *L) v = static_cast<uint8_t>(rng() % 63);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int xs = x + shift;
            (*R)[static_cast<size_t>(y) * W + x] =
                xs < W ? (*L)[static_cast<size_t>(y) * W + xs] : static_cast<uint8_t>(rng() % 63);
        }
}

TEST(BlockMatching, EqualsBruteForce) {
    struct Case {
        int W, H, win, minD, D, shift;
    };
    const Case cases[] = {{64, 21, 5, 0, 16, 7},
                          {70, 24, 9, 3, 16, 10},
                          {90, 31, 21, 0, 32, 20},
                          {61, 17, 6, 2, 16, 5},
                          {80, 25, 15, 5, 32, 12}};
    for (const Case& c : cases) {
        std::vector<uint8_t> L, R;
        ShiftedPair(c.W, c.H, c.shift, static_cast<unsigned>(c.W + c.win), &L, &R);
        EXPECT_EQ(RunBm(L, R, c.W, c.H, c.win, c.minD, c.D, false), BmRef(L, R, c.W, c.H, c.win, c.minD, c.D, false))
            << c.W << " " << c.win;
        EXPECT_EQ(RunBm(L, R, c.W, c.H, c.win, c.minD, c.D, true), BmRef(L, R, c.W, c.H, c.win, c.minD, c.D, true))
            << c.W << " " << c.win;
    }
}

// The _SSE matcher at each vector level the CPU offers (SSE4.2; AVX2 and
// AVX-512 in bands of 64 output rows) against the lane-rule brute force, on
// odd widths, heights of one to three bands, odd and even windows, disparity
// counts that fill whole vectors or leave half of the last 32-lane one
// (16, 48, 80), textured pairs and periodic ones that tie costs across
// lanes and vectors; exact-size scratch. Large counts compare the levels with
// the SSE4.2 kernel.
TEST(BlockMatching, SseFormSameBitsAtEveryLevel) {
    using qx::common::SimdLevel;
    struct Case {
        int W, H, win, minD, D, shift;
        bool periodic;
    };
    const Case cases[] = {{61, 17, 5, 0, 16, 5, false},    {101, 150, 11, 0, 48, 20, false},
                          {97, 70, 1, 2, 16, 7, false},    {131, 66, 2, 0, 80, 31, false},
                          {90, 131, 21, 0, 32, 12, false}, {83, 140, 6, 3, 48, 9, true},
                          {120, 65, 9, 0, 80, 4, true}};
    const auto levels = qxtest::simdLevelsRun({SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512});
    for (const Case& c : cases) {
        std::vector<uint8_t> L, R;
        ShiftedPair(c.W, c.H, c.shift, static_cast<unsigned>(c.W * 7 + c.win), &L, &R);
        if (c.periodic) {
            for (int y = 0; y < c.H; ++y)
                for (int x = 0; x < c.W; ++x) {
                    L[static_cast<size_t>(y) * c.W + x] = static_cast<uint8_t>((x % 4) * 15 + (y % 3));
                    R[static_cast<size_t>(y) * c.W + x] = static_cast<uint8_t>(((x + c.shift) % 4) * 15 + (y % 3));
                }
        }
        const auto want = BmRef(L, R, c.W, c.H, c.win, c.minD, c.D, true);
        for (const SimdLevel level : levels) {
            qx::common::setSimdLevelCap(level);
            EXPECT_EQ(RunBm(L, R, c.W, c.H, c.win, c.minD, c.D, true), want)
                << qxtest::simdLevelName(level) << " " << c.W << "x" << c.H << " win " << c.win << " D " << c.D;
        }
    }
    // The pipeline's counts on a larger pair, each level against SSE4.2.
    for (const int D : {240, 288}) {
        const int W = 360, H = 140;
        std::vector<uint8_t> L, R;
        ShiftedPair(W, H, 37, 99, &L, &R);
        qx::common::setSimdLevelCap(SimdLevel::kSse42);
        const auto ref = RunBm(L, R, W, H, 11, 0, D, true);
        for (const SimdLevel level : levels) {
            qx::common::setSimdLevelCap(level);
            EXPECT_EQ(RunBm(L, R, W, H, 11, 0, D, true), ref) << qxtest::simdLevelName(level) << " D " << D;
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

TEST(BlockMatching, TiesFollowEachFormsRule) {
    // A periodic texture of period 4 ties every fourth disparity: the plain
    // form takes the smallest k (largest disparity), the SSE form the lane rule.
    const int W = 80, H = 15, D = 16;
    std::vector<uint8_t> L(static_cast<size_t>(W) * H), R(L.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) L[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>((x % 4) * 15 + (y % 3));
    R = L;
    const auto plain = RunBm(L, R, W, H, 5, 0, D, false);
    const auto sse = RunBm(L, R, W, H, 5, 0, D, true);
    EXPECT_EQ(plain, BmRef(L, R, W, H, 5, 0, D, false));
    EXPECT_EQ(sse, BmRef(L, R, W, H, 5, 0, D, true));
    // The lane model itself: a tie at k = 4 and k = 8 takes 8.
    std::vector<int> sad(16, 100);
    sad[4] = sad[8] = 5;
    EXPECT_EQ(LaneWinner(sad), 8);
}

TEST(BlockMatching, BordersFlatImagesAndRefusals) {
    const int W = 60, H = 20;
    std::vector<uint8_t> flat(static_cast<size_t>(W) * H, 31);
    const auto out = RunBm(flat, flat, W, H, 7, 0, 16, false);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int16_t v = out[static_cast<size_t>(y) * W + x];
            if (y < 3 || y > H - 4) {
                EXPECT_EQ(v, 1234);  // rows outside hw..H-hw-1 are not written
            } else {
                EXPECT_EQ(v, 0);
            }
        }
    std::vector<uint8_t> L, R;
    ShiftedPair(W, H, 3, 5, &L, &R);
    RunBm(L, R, W, H, 7, 0, 301, false, QXB_STS_ERR_BAD_ARG);
    RunBm(L, R, W, H, 7, 0, 0, false, QXB_STS_ERR_BAD_ARG);
    RunBm(L, R, W, H, 7, 0, 24, true, QXB_STS_ERR_BAD_ARG);  // not a multiple of 16 for SSE
    RunBm(L, R, W, H, 54, 0, 16, false, QXB_STS_ERR_BAD_ARG);
    RunBm(L, R, W, H, 7, 38, 16, false, QXB_STS_ERR_BAD_ARG);  // W <= maxD + 2 hw + 1
    RunBm(L, R, W, H, 7, 37, 16, false);
    uint64_t a = 0, b = 0;
    QXB3D_BINOSTEREO_BM_BufferSize(QXBI_SIZE{640, 480}, &a);
    QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE{640, 480}, &b);
    EXPECT_EQ(a, 896u + 288640u + 7920000u + 1024u);
    EXPECT_EQ(b, 8498432u + 256u);
    uint8_t tab[256] = {};
    QXB3D_BINOSTEREO_BM_init_tab(tab, 31);
    EXPECT_EQ(tab[0], 31);
    EXPECT_EQ(tab[31], 0);
    EXPECT_EQ(tab[254], 223);
    uint32_t rect[4];
    const _QXB3D_BINOSTEREO_BM_CFG cfg{11, 4, 64};
    QXB3D_BINOSTEREO_BM_validDisparityROIRect(&cfg, QXBI_SIZE{640, 480}, rect);
    EXPECT_EQ(rect[0], 5u + 67u);
    EXPECT_EQ(rect[1], 5u);
    EXPECT_EQ(rect[2], 640u - 4u - 5u - 72u);
    EXPECT_EQ(rect[3], 470u);
    // An image too small for any valid disparity has an empty rectangle, not
    // one whose width or height wrapped to about 2^32.
    QXB3D_BINOSTEREO_BM_validDisparityROIRect(&cfg, QXBI_SIZE{80, 8}, rect);
    EXPECT_EQ(rect[0], 72u);
    EXPECT_EQ(rect[1], 5u);
    EXPECT_EQ(rect[2], 0u);
    EXPECT_EQ(rect[3], 0u);
}

// Disparities are 16-bit sixteenths of a pixel, so 2047 is the largest one the
// map holds. A range reaching beyond it is refused by both forms instead of
// coming out wrapped: a match at 2110 pixels was reported as -31776 (no
// disparity) with success.
TEST(BlockMatching, LargestDisparityFitsTheMap) {
    const int W = 2100, H = 9, shift = 2040;
    std::vector<uint8_t> L, R;
    ShiftedPair(W, H, shift, 7, &L, &R);
    for (const bool sse : {false, true}) {
        SCOPED_TRACE(sse);
        const auto out = RunBm(L, R, W, H, 5, 2032, 16, sse);
        for (int x = 2060; x < 2090; ++x) EXPECT_NEAR(out[4 * W + x], 16 * shift, 8) << x;
        RunBm(L, R, W, H, 5, 2033, 16, sse, QXB_STS_ERR_BAD_ARG);
    }
}

// ---------------------------------------------------------------------------
std::vector<int16_t> FillHole(std::vector<int16_t> m, int W, int H, int maxGap = 11, int maxDiff = 5) {
    const _QXB3D_BINOSTEREO_DISP_MAP in{static_cast<uint32_t>(W), static_cast<uint32_t>(H), m.data()};
    const _QXB3D_BINOSTEREO_FILL_HOLE_CFG cfg{1, static_cast<uint32_t>(H),      1, static_cast<uint32_t>(W), maxGap,
                                              0, static_cast<int16_t>(maxDiff), 0};
    _QXB3D_BINOSTEREO_DISP_OUT out{m.data()};
    EXPECT_EQ(QXB3D_BINOSTEREO_FILL_HOLE_Process(&in, &cfg, &out), QXB_STS_OK);
    return m;
}

TEST(PostFilters, HoleFillingExamples) {
    struct Case {
        std::vector<int16_t> row, want;
    };
    const Case cases[] = {
        {{7, 100, 0, 0, 0, 102, 7}, {7, 100, 100, 100, 100, 102, 7}},
        {{7, 100, 0, 0, 0, 105, 7}, {7, 100, 0, 0, 0, 105, 7}},  // difference 5 is not below 5
        {{7, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 7},
         {7, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 7}},
        {{7, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 7}, {7, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 7}},
    };
    for (const Case& c : cases) {
        // One row between rows of 0 that the column pass cannot fill (no value above).
        const int W = static_cast<int>(c.row.size());
        std::vector<int16_t> m(static_cast<size_t>(W) * 3, 0);
        std::copy(c.row.begin(), c.row.end(), m.begin() + W);
        m[static_cast<size_t>(2) * W] = 1;  // the last row's first pixel ends the carried gap far away
        const auto out = FillHole(m, W, 3);
        EXPECT_EQ(std::vector<int16_t>(out.begin() + W, out.begin() + 2 * W), c.want);
    }
    // A gap open at the end of a row continues into the next one.
    const int W = 8;
    std::vector<int16_t> m = {0, 0,  0,  0, 0, 0, 0,  0,  //
                              0, 50, 50, 0, 0, 0, 0,  0,  //
                              0, 0,  0,  0, 0, 0, 51, 0,  //
                              0, 0,  0,  0, 0, 0, 0,  0};
    const auto out = FillHole(m, W, 4);
    for (int x = 3; x <= 5; ++x) EXPECT_EQ(out[static_cast<size_t>(2) * W + x], 50) << x;
    EXPECT_EQ(out[static_cast<size_t>(2) * W + 2], 0);
}

// Brute-force speckle: flood fill of every region, removal by size.
std::vector<int16_t> SpeckleRef(const std::vector<int16_t>& m, int W, int H, int maxDiff, int maxSize) {
    std::vector<int16_t> out = m;
    std::vector<int> lab(m.size(), 0);
    int next = 0;
    for (int i = 0; i < static_cast<int>(m.size()); ++i) {
        if (m[i] == 0 || lab[i]) continue;
        std::vector<int> q{i}, members;
        lab[i] = ++next;
        while (!q.empty()) {
            const int p = q.back();
            q.pop_back();
            members.push_back(p);
            const int px = p % W, py = p / W;
            const int nx[4] = {px, px, px + 1, px - 1}, ny[4] = {py + 1, py - 1, py, py};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
                const int j = ny[k] * W + nx[k];
                if (m[j] == 0 || lab[j] || std::abs(m[j] - m[p]) >= maxDiff) continue;
                lab[j] = next;
                q.push_back(j);
            }
        }
        if (static_cast<int>(members.size()) <= maxSize)
            for (int p : members) out[p] = 0;
    }
    return out;
}

std::vector<int16_t> Speckle(const std::vector<int16_t>& m, int W, int H, int maxDiff, int maxSize) {
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE{W, H}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<int16_t> in = m, out(m.size(), 77);
    const _QXB3D_BINOSTEREO_DISP_MAP dm{static_cast<uint32_t>(W), static_cast<uint32_t>(H), in.data()};
    const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG cfg{0, H, 0, W, maxDiff, maxSize, 0, 0};
    _QXB3D_BINOSTEREO_DISP_OUT o{out.data()};
    EXPECT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&dm, &cfg, &o, scratch.data()), QXB_STS_OK);
    return out;
}

TEST(PostFilters, SpeckleAgainstFloodFill) {
    std::mt19937 rng(9);
    for (int t = 0; t < 6; ++t) {
        const int W = 40 + t, H = 30;
        std::vector<int16_t> m(static_cast<size_t>(W) * H);
        for (auto& v : m) v = static_cast<int16_t>(rng() % 5 == 0 ? 0 : 100 + (rng() % 4) * 30);
        EXPECT_EQ(Speckle(m, W, H, 48, 6), SpeckleRef(m, W, H, 48, 6)) << t;
    }
    // 300 pixels stepping by at most 47 go; 301 stay; a step of 48 splits.
    const int W = 40, H = 20;
    auto block = [&](int n, int step) {
        std::vector<int16_t> m(static_cast<size_t>(W) * H, 0);
        for (int i = 0; i < n; ++i)
            m[static_cast<size_t>(1 + i / 30) * W + 1 + i % 30] = static_cast<int16_t>(500 + (i % 30 == 15 ? step : 0));
        return m;
    };
    const auto a = Speckle(block(300, 47), W, H, 48, 300);
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), W * H);
    const auto b = Speckle(block(301, 47), W, H, 48, 300);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), W * H - 301);
    const auto c = Speckle(block(300, 0), W, H, 48, 300);
    EXPECT_EQ(std::count(c.begin(), c.end(), 0), W * H);
    // A region touching the border grows along it without leaving the map.
    std::vector<int16_t> edge(static_cast<size_t>(W) * H, 200);
    EXPECT_EQ(Speckle(edge, W, H, 48, 300), edge);
}

std::vector<int16_t> Fuse(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int W, int H, int win, int bins,
                          bool sse) {
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(static_cast<uint32_t>(bins), &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<int16_t> out(a.size(), -5);
    const _QXB3D_BINOSTEREO_DISP_PAIR in{static_cast<uint32_t>(W), static_cast<uint32_t>(H), a.data(), b.data()};
    const _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{0, H, 0, W, win, static_cast<uint32_t>(bins), 16};
    _QXB3D_BINOSTEREO_DISP_OUT o{out.data()};
    EXPECT_EQ(sse ? QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&in, &cfg, &o, scratch.data())
                  : QXB3D_BINOSTEREO_FUSE_DISP_Process(&in, &cfg, &o, scratch.data()),
              QXB_STS_OK);
    return out;
}

TEST(PostFilters, HistogramFusion) {
    std::mt19937 rng(4);
    const int W = 50, H = 40, bins = 32;
    std::vector<int16_t> a(static_cast<size_t>(W) * H), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<int16_t>(rng() % 6 == 0 ? 0 : 160 + rng() % 40);
        b[i] = static_cast<int16_t>(rng() % 9 == 0 ? 900 : 150 + rng() % 60);  // 900: bin 56, left out
    }
    for (int win = 3; win <= 21; win += 2) {
        const auto plain = Fuse(a, b, W, H, win, bins, false);
        EXPECT_EQ(Fuse(a, b, W, H, win, bins, true), plain) << win;
        // Brute force at one pixel; the border keeps the caller's value.
        const int half = win / 2, x = 25, y = 20;
        std::vector<int> cnt(bins, 0), sum(bins, 0);
        for (int j = y - half; j <= y + half; ++j)
            for (int i = x - half; i <= x + half; ++i)
                for (const auto* m : {&a, &b}) {
                    const int v = (*m)[static_cast<size_t>(j) * W + i];
                    const int bin = static_cast<int>(static_cast<float>(v) * (1.0f / (16.0f + FLT_EPSILON)));
                    if (bin < bins) ++cnt[bin], sum[bin] += v;
                }
        const int bi = static_cast<int>(std::max_element(cnt.begin(), cnt.end()) - cnt.begin());
        const int16_t want = cnt[bi] > 10 ? static_cast<int16_t>(sum[bi] / cnt[bi]) : -5;
        EXPECT_EQ(plain[static_cast<size_t>(y) * W + x], want) << win;
        EXPECT_EQ(plain[0], -5);
    }
    // Two maps of zeros: bin 0 wins and the output becomes 0; exactly 10 samples keep the pixel.
    std::vector<int16_t> z(static_cast<size_t>(W) * H, 0);
    EXPECT_EQ(Fuse(z, z, W, H, 3, bins, false)[static_cast<size_t>(20) * W + 20], 0);
    std::vector<int16_t> ten(static_cast<size_t>(W) * H, 300);                                 // bin 18
    for (int i = 0; i < 10; ++i) ten[static_cast<size_t>(19 + i / 3) * W + 19 + i % 3] = 100;  // bin 6: 9 + 1
    std::vector<int16_t> far(ten.size(), 5000);                                                // beyond the bins
    far[static_cast<size_t>(20) * W + 20] = 100;  // the tenth sample of bin 6
    const auto f = Fuse(ten, far, W, H, 3, bins, false);
    EXPECT_EQ(f[static_cast<size_t>(20) * W + 20], -5);
}

// A bin width of 0 divides by FLT_EPSILON: v / FLT_EPSILON = v 2^23, beyond
// the int32 range from |v| = 256 on. Every such quotient is a multiple of
// 2^23, so its unsigned 16-bit index is bin 0: all 18 samples of each 3 x 3
// neighbourhood land there and the output is their mean.
TEST(PostFilters, FusionWithBinWidthZeroIndexesEverySampleAtBinZero) {
    const int W = 5, H = 5;
    const std::vector<int16_t> a(W * H, 400), b(W * H, -100);
    for (bool sse : {false, true}) {
        if (sse && qxtest::simdLevelsRun({qx::common::SimdLevel::kSse42}).empty()) continue;
        uint64_t bytes = 0;
        QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(8, &bytes);
        std::vector<uint8_t> scratch(bytes);
        std::vector<int16_t> out(a.size(), -5);
        const _QXB3D_BINOSTEREO_DISP_PAIR in{W, H, a.data(), b.data()};
        const _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{0, H, 0, W, 3, 8, 0};
        _QXB3D_BINOSTEREO_DISP_OUT o{out.data()};
        ASSERT_EQ(sse ? QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&in, &cfg, &o, scratch.data())
                      : QXB3D_BINOSTEREO_FUSE_DISP_Process(&in, &cfg, &o, scratch.data()),
                  QXB_STS_OK);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inner = x >= 1 && x <= 3 && y >= 1 && y <= 3;
                EXPECT_EQ(out[y * W + x], inner ? 150 : -5) << sse << " " << x << " " << y;
            }
    }
}

// The fusion's largest-bin search: the _SSE form compares sixteen bins a
// step and finishes the bins after the last whole block one by one. Table
// sizes around the block (1 to 17, 31 to 33, ...), and histograms that test
// its tie rule (the lowest bin of the largest count): all zero, all equal,
// the largest at the first or last bin, at the last bin of the last whole
// block, in the tail, tied across blocks and between a block and the tail,
// counts with the top bit set (an unsigned order), and random small counts.
TEST(PostFilters, FusionLargestBinSearchFormsAgree) {
    if (qxtest::simdLevelsRun({qx::common::SimdLevel::kSse42}).empty()) {
        GTEST_SKIP() << "no SSE4.2";
    }
    std::mt19937 rng(11);
    const uint32_t sizes[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 64, 240, 241, 255, 256, 300};
    for (const uint32_t bins : sizes) {
        std::vector<std::vector<uint16_t>> cases;
        cases.emplace_back(bins, 0);
        cases.emplace_back(bins, 7);
        const uint32_t whole = bins / 16 * 16;
        for (const uint32_t at : {0u, bins - 1, whole == 0 ? 0u : whole - 1, whole < bins ? whole : bins - 1}) {
            std::vector<uint16_t> c(bins);
            for (auto& v : c) v = static_cast<uint16_t>(rng() % 50);
            c[at] = 60;
            cases.push_back(c);
            // The same largest count again at a later bin: the earlier wins.
            for (uint32_t later = at + 1; later < bins; later += 5) c[later] = 60;
            cases.push_back(c);
            std::vector<uint16_t> hi(bins, 0x8000);
            hi[at] = 0xFFFF;
            cases.push_back(hi);
        }
        // Tied across the blocks and with the tail.
        std::vector<uint16_t> tie(bins, 3);
        for (uint32_t b = 9; b < bins; b += 16) tie[b] = 40;
        if (bins > 1) tie[bins - 1] = 40;
        cases.push_back(tie);
        for (int r = 0; r < 20; ++r) {
            std::vector<uint16_t> c(bins);
            for (auto& v : c) v = static_cast<uint16_t>(rng() % 4);
            cases.push_back(c);
        }
        for (const auto& c : cases) {
            const uint32_t want = static_cast<uint32_t>(std::max_element(c.begin(), c.end()) - c.begin());
            // Exactly `bins` counts, so that a load past the table is seen.
            std::vector<uint16_t> exact(c);
            ASSERT_EQ(qx::stereo::fuseLargestBinPlain(exact.data(), bins), want) << bins;
            ASSERT_EQ(qx::stereo::fuseLargestBinSse(exact.data(), bins), want) << bins;
        }
    }
}

}  // namespace
