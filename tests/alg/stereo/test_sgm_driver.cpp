// The multi-scale matcher: level records, checks, scratch layout, temporal
// fusion, median check, and end-to-end quality on rendered stereo pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "qx_stereo_synth.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo_msm.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"

namespace {

using Cfg = _QXB3D_BINOSTEREO_MSM_CFG;
using Param = _QXB3D_BINOSTEREO_MSM_PARAM;
using qx::common::SimdLevel;

// Exercises the multi-scale census matcher through its public calls: the default configuration and
// the record derived for each level, the argument checks, the scratch sizes and how the scratch is
// carved, the fusion of two disparity maps, the median check, and match quality on rendered stereo
// pairs. R128 rounds a byte count up to a multiple of 128 (401 gives 512), because each expected
// size pads every block this way. Match allocates exactly the size BufferSize reports and
// pre-fills the output with 12345, so any pixel left unwritten shows up. Interior scores only the
// rectangle that starts maxD + win from the left edge and win from the other edges. A test that
// caps the SIMD level sets it back to kAvx512 when it is done.
uint64_t R128(uint64_t n) { return (n + 127) / 128 * 128; }

TEST(SgmDriver, LevelRecords) {
    // The fields run window 7, minimum disparity 32, 208 disparities, 3 levels and penalty 4. The
    // default maximum is therefore 32 + 208 - 1 = 239, and the P2 factor here comes out at 8 times
    // the penalty.
    const Param p{7, 32, 208, 3, 4};
    Cfg def;
    QXB3D_BINOSTEREO_MSM_cfg_default(&p, &def);
    EXPECT_EQ(def.nMinDisp, 32);
    EXPECT_EQ(def.nMaxDisp, 239);
    EXPECT_EQ(def.nWinH, 7);
    EXPECT_EQ(def.fP1Factor, 4.0f);
    EXPECT_EQ(def.fP2Factor, 32.0f);
    struct Want {
        // The level limits follow colStart = (maxD >> 1) + 3 + 1, rowEnd = h - 3 - 2 and colEnd =
        // w - 3 - 2. At level 0 that gives (239 >> 1) + 4 = 123, 480 - 5 = 475 and 640 - 5 = 635.
        // minD is the level-0 minimum divided by the scale: 32 / 2 = 16 and 32 / 3 = 10.
        int level, scale, w, h, minD, maxD, rowEnd, colStart, colEnd, passes, mode, check, half, uniq;
        float rs;
    };
    // Every level searches from the minimum at its own scale.
    const Want want[] = {
        {0, 1, 640, 480, 32, 239, 480 - 3 - 2, 119 + 3 + 1, 640 - 3 - 2, 1, 3, 1, 0, 10, 2.0f},
        {1, 2, 320, 240, 16, 121, 240 - 5, 60 + 4, 320 - 5, 2, 2, 0, 0, 30, 2.0f},
        {2, 3, 212, 80, 10, 82, 80 - 5, 41 + 4, 212 - 5, 1, 3, 0, 1, 10, 1.2f},
    };
    for (const Want& w : want) {
        Cfg c;
        // cfg_npass builds one level's record from the defaults, using the level index, that
        // level's size and its scale.
        QXB3D_BINOSTEREO_MSM_cfg_npass(&def, &c, w.level, QXBI_SIZE{w.w, w.h}, w.scale);
        EXPECT_EQ(c.nMinDisp, w.minD) << w.level;
        EXPECT_EQ(c.nMaxDisp, w.maxD) << w.level;
        // For window 7 the row start is half the window height plus one (3 + 1), and it is the
        // same at every level.
        EXPECT_EQ(c.nRowStart, 4) << w.level;
        EXPECT_EQ(c.nRowEnd, w.rowEnd) << w.level;
        EXPECT_EQ(c.nColStart, w.colStart) << w.level;
        EXPECT_EQ(c.nColEnd, w.colEnd) << w.level;
        EXPECT_EQ(c.nPassNum, w.passes) << w.level;
        EXPECT_EQ(c.nCostMode, w.mode) << w.level;
        EXPECT_EQ(c.nCostCheck, w.check) << w.level;
        EXPECT_EQ(c.nHalfRows, w.half) << w.level;
        EXPECT_EQ(c.nUniqRatio, w.uniq) << w.level;
        EXPECT_EQ(c.fRangeScale, w.rs) << w.level;
        EXPECT_EQ(c.nScanDir, 1);
        EXPECT_EQ(c.nDispTol, 1);
        EXPECT_EQ(c.nLevel, w.level);
    }
    // Small windows grow to 5.
    const Param q{3, 0, 64, 1, 0};
    // Window 3, no minimum, 64 disparities, one level and penalty 0 are accepted here and still
    // produce a record.
    QXB3D_BINOSTEREO_MSM_cfg_default(&q, &def);
    Cfg c;
    QXB3D_BINOSTEREO_MSM_cfg_npass(&def, &c, 0, QXBI_SIZE{100, 80}, 1);
    // The width grows from 3 to 5, so the row start becomes 2 + 1 = 3.
    EXPECT_EQ(c.nWinW, 5);
    EXPECT_EQ(c.nRowStart, 3);
}

TEST(SgmDriver, ChecksAndRefusals) {
    struct Case {
        Param p;
        QXB_ALG_STATUS want;
    };
    // The largest disparity, min + num - 1, may be at most 256: 0 + 257 - 1 and 16 + 241 - 1 pass,
    // and one more fails. A negative minimum, zero disparities, 0 or 4 levels and a window of 42
    // are all refused, while 1 level and a window of 41 pass.
    const Case cases[] = {
        {{11, 0, 257, 3, 4}, QXB_STS_OK},
        {{11, 0, 258, 3, 4}, QXB_STS_ERR_BAD_ARG},
        {{11, 16, 241, 3, 4}, QXB_STS_OK},
        {{11, 16, 242, 3, 4}, QXB_STS_ERR_BAD_ARG},
        {{11, -1, 64, 3, 4}, QXB_STS_ERR_BAD_ARG},
        {{11, 0, 0, 3, 4}, QXB_STS_ERR_BAD_ARG},
        {{11, 0, 64, 0, 4}, QXB_STS_ERR_BAD_ARG},
        {{11, 0, 64, 4, 4}, QXB_STS_ERR_BAD_ARG},
        {{41, 0, 64, 1, 4}, QXB_STS_OK},
        {{42, 0, 64, 1, 4}, QXB_STS_ERR_BAD_ARG},
        // Penalties whose path terms would leave 32 bits (signed overflow of
        // the aggregation, a float-to-int conversion out of range) and
        // negative ones are refused; 65535 already saturates every cost.
        {{41, 0, 64, 3, 65535}, QXB_STS_OK},
        {{41, 0, 64, 3, 65536}, QXB_STS_ERR_BAD_ARG},
        {{5, 0, 64, 3, 2000000000}, QXB_STS_ERR_BAD_ARG},
        {{5, 0, 64, 3, -1}, QXB_STS_ERR_BAD_ARG},
        {{5, 0, 64, 3, -40000000}, QXB_STS_ERR_BAD_ARG},
        {{5, 0, 64, 3, 0}, QXB_STS_OK},
    };
    for (const Case& c : cases) {
        // The message prints the first four fields so a failing case can be identified.
        EXPECT_EQ(QXB3D_BINOSTEREO_MSM_cfg_check(&c.p), c.want)
            << c.p.nWinSize << " " << c.p.nMinDisp << " " << c.p.nDispNum << " " << c.p.nLevelNum;
    }
    EXPECT_EQ(QXB3D_BINOSTEREO_MSM_cfg_check(nullptr), QXB_STS_ERR_NULL_PTR);

    const QXBI_SIZE size{64, 48};
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(size, &bytes), QXB_STS_OK);
    // With no place to write the size, the call reports the generic error.
    EXPECT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(size, nullptr), QXB_STS_ERR);
    std::vector<uint8_t> img(64 * 48, 1), scratch(bytes);
    std::vector<int16_t> disp(64 * 48, 7);
    const Param ok{5, 0, 16, 3, 4};
    const Param bad{5, 0, 300, 3, 4};
    // The refusals cover a null image, null scratch, a right-image step of 63 that is below the
    // width of 64, a disparity count that is too large, and a penalty that overflows.
    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(nullptr, 64, img.data(), 64, disp.data(), 64, size, &ok, scratch.data()),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(img.data(), 64, img.data(), 64, disp.data(), 64, size, &ok, nullptr),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(img.data(), 64, img.data(), 63, disp.data(), 64, size, &ok, scratch.data()),
              QXB_STS_ERR_STEP);
    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(img.data(), 64, img.data(), 64, disp.data(), 64, size, &bad, scratch.data()),
              QXB_STS_ERR_BAD_ARG);
    const Param overflowing{5, 0, 16, 3, 2000000000};
    EXPECT_EQ(
        QXB3D_BINOSTEREO_MultSgbm(img.data(), 64, img.data(), 64, disp.data(), 64, size, &overflowing, scratch.data()),
        QXB_STS_ERR_BAD_ARG);
    // Every refused call leaves the pre-filled 7s in place, so each check runs before any output
    // is written.
    EXPECT_EQ(std::count(disp.begin(), disp.end(), 7), 64 * 48) << "a refused call wrote";
    // Two identical images: disparity 0 everywhere, which is no disparity.
    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(img.data(), 64, img.data(), 64, disp.data(), 64, size, &ok, scratch.data()),
              QXB_STS_OK);
    EXPECT_EQ(std::count(disp.begin(), disp.end(), 0), 64 * 48);
}

TEST(SgmDriver, ScratchLayout) {
    const QXBI_SIZE s{200, 150};
    const uint64_t W = 200, H = 150;
    uint64_t lvl = 0, sel = 0;
    QXB3D_BINOSTEREO_MSM_select_check_alloc_mem(nullptr, s, nullptr, &sel);
    // Selection needs four blocks of 2 bytes per column and two of 4 bytes per column. At width
    // 200 that is 4 * 512 + 2 * 896 = 3840 bytes.
    EXPECT_EQ(sel, 4 * R128(2 * 200) + 2 * R128(4 * 200));
    QXB3D_BINOSTEREO_MSM_single_pyramid_alloc_mem(nullptr, s, nullptr, &lvl);
    // Each level adds 8 bytes per column, sixteen blocks of 552 bytes per column and ten blocks of
    // 2 bytes per column, with the selection scratch on top.
    EXPECT_EQ(lvl, R128(8 * 200) + 16 * R128(552 * 200) + 10 * R128(2 * 200) + R128(sel));
    uint64_t two = 0;
    QXB3D_BINOSTEREO_MSM_pyramid_two_pass_alloc_mem(nullptr, s, nullptr, &two);
    // Two passes add image-sized planes of 1, 1, 2, 2, 2 and 8 bytes per pixel to the per-level
    // scratch.
    EXPECT_EQ(two, 2 * R128(W * H) + 3 * R128(2 * W * H) + R128(8 * W * H) + lvl);
    uint64_t flt = 0, fmax = 0;
    _QXBI_FilterMinBufferSize_16s(s, QXBI_SIZE{83, 83}, &flt);
    _QXBI_FilterMaxBufferSize_16s(s, QXBI_SIZE{83, 83}, &fmax);
    // The min and max filters take an 83 x 83 kernel, and only the larger of their two scratch
    // sizes is kept.
    flt = std::max(flt, fmax);
    uint64_t up = 0;
    QXB3D_BINOSTEREO_MSM_disp_to_up_BufferSize(s, 200, &up);
    // The up-sampling stage uses a fixed 4608 bytes, a 4-byte row, five 2-byte planes and the
    // filter scratch.
    EXPECT_EQ(up, 4608 + R128(4 * 200) + 5 * R128(2 * W * H) + R128(flt));
    uint64_t all = 0;
    QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &all);
    // The total includes a block of 2 * 164 bytes for each of 100 x 75 elements (half of each
    // dimension), then full-size planes and 512 fixed bytes. The last block is as large as the
    // biggest of the three stage scratches, which share it.
    EXPECT_EQ(all, R128(2 * 164 * 100 * 75) + 2 * R128(W * H) + 2 * R128(2 * W * H) + R128(8 * W * H) + 512 +
                       R128(std::max({up, two, flt})));
    // The table carves what the size reports, in order, from the base.
    void* t[10];
    uint64_t again = 0;
    // The test compares only the carved addresses and never touches the blocks, so a 128-byte base
    // is enough. The base is aligned to 128 so that t[0] can equal it.
    alignas(128) static uint8_t base[128];
    QXB3D_BINOSTEREO_MultiSgbm_alloc_mem(t, s, base, &again);
    EXPECT_EQ(again, all);
    EXPECT_EQ(t[0], base);
    EXPECT_EQ(static_cast<uint8_t*>(t[1]) - base, static_cast<ptrdiff_t>(R128(2 * 164 * 100 * 75)));
    // The last three table entries all point into the one shared stage block.
    EXPECT_EQ(t[7], t[8]);
    EXPECT_EQ(t[7], t[9]);

    uint64_t mid = 0, med = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &mid), QXB_STS_OK);
    _QXBI_FilterMedianBufferSize_8u_SSE(s, &med);
    // The median check needs two image-sized byte planes plus the scratch of the median filter.
    EXPECT_EQ(mid, 2 * R128(W * H) + R128(med));
    EXPECT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, nullptr), QXB_STS_ERR);
}

TEST(SgmDriver, UnionFuse) {
    struct Case {
        int a, b, want;
    };
    // A zero on either side takes the other value. Otherwise a difference of at most 15 is
    // averaged, so (40 + 55) / 2 = 47, and a difference of 16 or more gives 0. Negative pairs
    // average as well.
    const Case cases[] = {{0, 55, 55}, {40, 0, 40},     {40, 55, 47},    {40, 56, 0},
                          {56, 40, 0}, {-20, -30, -25}, {300, 310, 305}, {0, 0, 0}};
    for (const Case& c : cases) {
        const uint16_t a = static_cast<uint16_t>(c.a);
        const int16_t b = static_cast<int16_t>(c.b);
        // out starts at 1 so that a result of 0 is visible as a write.
        uint16_t out = 1;
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(&a, 1, &b, 1, &out, 1, QXBI_SIZE{1, 1}), QXB_STS_OK);
        // The fused value is read back as signed, so -25 compares correctly.
        EXPECT_EQ(static_cast<int16_t>(out), c.want) << c.a << " " << c.b;
    }
    uint16_t a = 0;
    int16_t b = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(&a, 1, nullptr, 1, &a, 1, QXBI_SIZE{1, 1}), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(&a, 1, &b, 1, nullptr, 1, QXBI_SIZE{1, 1}), QXB_STS_ERR_NULL_PTR);
}

std::vector<uint16_t> MidFilt(const std::vector<uint16_t>& src, int w, int h) {
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE{w, h}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    // 0xBEEF marks pixels the filter does not write, and the rows use the width as their step.
    std::vector<uint16_t> dst(src.size(), 0xBEEF);
    EXPECT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(src.data(), w, dst.data(), w, QXBI_SIZE{w, h}, scratch.data()), QXB_STS_OK);
    return dst;
}

TEST(SgmDriver, MedianCheck) {
    // 100 among 64: bytes 6 and 4, median 4, |100 - 64| >= 33: 64.
    std::vector<uint16_t> m(25, 64);
    m[12] = 100;
    EXPECT_EQ(MidFilt(m, 5, 5)[12], 64);
    // A difference of 32 stays.
    m[12] = 96;
    EXPECT_EQ(MidFilt(m, 5, 5)[12], 96);
    // Disparity 256 (4096) among its own kind is kept, not wrapped to 0.
    std::vector<uint16_t> big(25, 4096);
    EXPECT_EQ(MidFilt(big, 5, 5)[12], 4096);
    // A hole among valid pixels takes 16 times their median.
    std::vector<uint16_t> hole(25, 80);
    hole[12] = 0;
    EXPECT_EQ(MidFilt(hole, 5, 5)[12], 80);
    // Negative values clamp to byte 0 rather than 255.
    std::vector<uint16_t> neg(25, 0);
    neg[12] = static_cast<uint16_t>(-40);
    EXPECT_EQ(static_cast<int16_t>(MidFilt(neg, 5, 5)[12]), 0);
    // In place, and against a brute-force 3 x 3 median in the interior, in
    // the plain and the SSE form of the median (the level capped for each).
    std::mt19937 rng(5);
    const int w = 23, h = 17;
    std::vector<uint16_t> src(static_cast<size_t>(w) * h);
    // About one pixel in five is a hole (0) and the rest lie between 300 and 499, so both the hole
    // fill and the 33 threshold are exercised.
    for (auto& v : src) v = static_cast<uint16_t>(rng() % 5 == 0 ? 0 : 300 + rng() % 200);
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE{w, h}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    // Each of the plain and SSE4.2 levels that the machine can run is capped in turn, and both
    // must agree with the brute force.
    for (const SimdLevel level : qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42})) {
        qx::common::setSimdLevelCap(level);
        const auto out = MidFilt(src, w, h);
        std::vector<uint16_t> inplace = src;
        // Filtering in place, with source and destination the same, must give the same map as the
        // separate output.
        QXB3D_BINOSTEREO_MSM_MidFilt(inplace.data(), w, inplace.data(), w, QXBI_SIZE{w, h}, scratch.data());
        EXPECT_EQ(inplace, out) << qxtest::simdLevelName(level);
        for (int y = 1; y < h - 1; ++y) {
            for (int x = 1; x < w - 1; ++x) {
                int v[9], k = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) v[k++] = (src[static_cast<size_t>(y + j) * w + x + i] + 7) >> 4;
                std::nth_element(v, v + 4, v + 9);
                const int d = src[static_cast<size_t>(y) * w + x];
                // For example, d = 96 with a median byte of 4 gives |96 - 64| = 32 < 33, so the
                // value is kept. A hole of 0 with median byte 5 gives 80.
                const int want = std::abs(d - 16 * v[4]) < 33 ? d : 16 * v[4];
                ASSERT_EQ(out[static_cast<size_t>(y) * w + x], want)
                    << x << " " << y << " " << qxtest::simdLevelName(level);
            }
        }
    }
    // Raising the cap back to kAvx512 keeps the limit from reaching later tests.
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    EXPECT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(src.data(), w, nullptr, w, QXBI_SIZE{w, h}, scratch.data()),
              QXB_STS_ERR_NULL_PTR);
}

// ---------------------------------------------------------------------------
// End to end on rendered pairs.
struct MatchRun {
    std::vector<int16_t> disp;
    // The row step is counted in int16 elements and is the width plus the padding.
    int step;
};

MatchRun Match(const qxtest::StereoPair& p, const Param& prm, int pad = 0) {
    const QXBI_SIZE size{p.width, p.height};
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_MultiSgbm_BufferSize(size, &bytes);
    std::vector<uint8_t> scratch(bytes);  // exactly the reported size
    MatchRun r;
    r.step = p.width + pad;
    // The value 12345 marks every element the matcher leaves alone, including the padding columns.
    r.disp.assign(static_cast<size_t>(r.step) * p.height, 12345);
    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(p.left.data(), p.width, p.right.data(), p.width, r.disp.data(), r.step, size,
                                        &prm, scratch.data()),
              QXB_STS_OK);
    return r;
}

qxtest::DisparityQuality Interior(const qxtest::StereoPair& p, const MatchRun& r, int maxD, int win) {
    // Only pixels at least maxD + win from the left edge and win from the other edges are scored,
    // because the border columns cannot match.
    return qxtest::Evaluate(p, r.disp.data(), r.step, maxD + win, win, p.width - win, p.height - win);
}

TEST(SgmDriver, PlanesWithinOnePixel) {
    struct Case {
        const char* name;
        qxtest::StereoScene scene;
    };
    const Case cases[] = {
        {"fronto-parallel", qxtest::FrontoParallelScene(320, 240, 21.3)},
        {"slanted", qxtest::SlantedScene(320, 240, 12.0, 40.0)},
        {"gain and noise",
         [] {
             auto s = qxtest::FrontoParallelScene(320, 240, 17.6, 13);
             s.gain = 0.8;
             s.offset = 12;
             s.noise = 3;
             return s;
         }()},
    };
    for (const Case& c : cases) {
        const auto p = qxtest::RenderStereo(c.scene);
        // Every scene uses window 7, 64 disparities, 3 levels and penalty 4.
        const Param prm{7, 0, 64, 3, 4};
        const auto q = Interior(p, Match(p, prm), 64, 7);
        EXPECT_GE(q.within1, 0.95) << c.name << " density " << q.density << " epe " << q.epe;
    }
}

TEST(SgmDriver, PositiveMinimumAsGoodAsZero) {
    const auto p = qxtest::RenderStereo(qxtest::BoxScene(320, 240, 40.0, 90.0));
    const auto q0 = Interior(p, Match(p, Param{7, 0, 112, 3, 4}), 112, 7);
    // A minimum of 32 with 80 disparities covers the same top disparity, 32 + 80 - 1 = 111, as a
    // minimum of 0 with 112 disparities.
    const auto q32 = Interior(p, Match(p, Param{7, 32, 80, 3, 4}), 112, 7);
    EXPECT_GE(q0.within1, 0.9);
    EXPECT_GE(q32.within1, q0.within1 - 0.01) << "min 32: " << q32.within1 << " min 0: " << q0.within1;
}

TEST(SgmDriver, OddSizesAndPaddedOutput) {
    for (const auto& wh : {std::pair<int, int>{161, 121}, {160, 121}, {161, 120}}) {
        const auto p = qxtest::RenderStereo(qxtest::FrontoParallelScene(wh.first, wh.second, 9.4));
        // Window 5 and 32 disparities, with 3 extra elements on every output row.
        const MatchRun r = Match(p, Param{5, 0, 32, 3, 4}, 3);
        // Masking off bit 0 gives the even extent, for example 161 becomes 160.
        const int we = wh.first & ~1, he = wh.second & ~1;
        long pad = 0, tail = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < r.step; ++x) {
                const int16_t v = r.disp[static_cast<size_t>(y) * r.step + x];
                if (x >= p.width) {
                    // The padding columns past the width must still hold 12345.
                    pad += v != 12345;  // beyond the width: untouched
                } else if (x >= we || y >= he) {
                    // The last column or row of an odd size must be written as 0.
                    tail += v != 0;  // the odd column or row: no disparity
                }
            }
        }
        EXPECT_EQ(pad, 0);
        EXPECT_EQ(tail, 0);
        const auto q = Interior(p, r, 32, 5);
        EXPECT_GE(q.within1, 0.95) << wh.first << "x" << wh.second;
    }
}

TEST(SgmDriver, TinyImagesStayInside) {
    for (const auto& wh :
         {std::pair<int, int>{1, 1}, {2, 2}, {3, 9}, {9, 3}, {7, 5}, {12, 12}, {40, 6}, {6, 40}, {33, 21}}) {
        for (int levels : {1, 2, 3}) {
            std::vector<uint8_t> L(static_cast<size_t>(wh.first) * wh.second), R(L.size());
            for (size_t i = 0; i < L.size(); ++i) {
                // The bytes wrap modulo 256, and the right image is the left one shifted by 11 in
                // value.
                L[i] = static_cast<uint8_t>(i * 37);
                R[i] = static_cast<uint8_t>(i * 37 + 11);
            }
            qxtest::StereoPair p;
            p.width = wh.first;
            p.height = wh.second;
            p.left = L;
            p.right = R;
            // Window 11, minimum 2 and 20 disparities are larger than most of these images, so
            // every size must still write every pixel and stay inside its buffers.
            const MatchRun r = Match(p, Param{11, 2, 20, levels, 4});
            for (int16_t v : r.disp) ASSERT_NE(v, 12345) << wh.first << "x" << wh.second;
        }
    }
}

// The largest penalty accepted, with the largest window, keeps the path
// terms of the aggregation inside 32 bits (the sanitizer build checks).
TEST(SgmDriver, LargestPenaltyAndWindow) {
    const auto p = qxtest::RenderStereo(qxtest::SlantedScene(300, 300, 8.0, 20.0));
    const MatchRun r = Match(p, Param{41, 0, 32, 3, 65535});
    // At least one positive disparity must come out of the largest window and penalty.
    EXPECT_GT(std::count_if(r.disp.begin(), r.disp.end(), [](int16_t v) { return v > 0; }), 0);
}

TEST(SgmDriver, OneAndTwoLevels) {
    const auto p = qxtest::RenderStereo(qxtest::SlantedScene(240, 160, 8.0, 20.0));
    for (int levels : {1, 2}) {
        // One and two levels must each reach 90% of pixels within one pixel.
        const auto q = Interior(p, Match(p, Param{7, 0, 32, levels, 4}), 32, 7);
        EXPECT_GE(q.within1, 0.9) << levels;
    }
}

}  // namespace
