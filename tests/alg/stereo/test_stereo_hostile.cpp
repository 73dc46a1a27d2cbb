// Hostile callers of the stereo engine: odd and tiny sizes, images whose last
// row ends at an unreadable page, rows with guard bytes after them (a step
// wider than the row), extreme parameters and non-finite calibrations.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_msm.h"
#include "qxb3d_binostereo_rct.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "stereo_test_util.h"

namespace {

using qxtest::Guarded;

// A 128-aligned block of exactly `bytes` (a multiple of 128 for the layouts).
struct Aligned {
    explicit Aligned(uint64_t bytes)
        : p(static_cast<uint8_t*>(std::aligned_alloc(128, static_cast<size_t>((bytes + 127) / 128 * 128 + 0)))) {}
    ~Aligned() { std::free(p); }
    uint8_t* p;
};

std::vector<uint8_t> texture(int32_t w, int32_t h, int32_t step, uint32_t seed, uint8_t guard) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(step) * h, guard);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            v[static_cast<size_t>(y) * step + x] = static_cast<uint8_t>(rng() & 0xFF);
        }
    }
    return v;
}

// The multi-scale matcher on rows followed by guard bytes gives the result of
// tight rows, leaves the output's guard bytes alone and reads nothing past
// the images (the tight images end at an unreadable page).
TEST(StereoHostile, SgmStepsWithGuardBytes) {
    struct Case {
        int32_t w, h;
        _QXB3D_BINOSTEREO_MSM_PARAM p;
    };
    const Case cases[] = {
        {1, 1, {5, 0, 1, 1, 0}},      {2, 7, {5, 0, 4, 2, 1}},        {7, 3, {7, 0, 16, 3, 2}},
        {13, 11, {5, 1, 8, 3, 3}},    {17, 17, {9, 0, 16, 3, 65535}}, {33, 21, {5, 2, 30, 2, 4}},
        {40, 31, {41, 0, 256, 3, 3}}, {39, 40, {1, 0, 1, 1, 0}},      {31, 9, {5, 200, 57, 3, 2}},
        {64, 48, {7, 0, 64, 3, 4}},   {65, 47, {11, 3, 45, 3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " win " << c.p.nWinSize << " D " << c.p.nDispNum);
        const QXBI_SIZE sz{c.w, c.h};
        uint64_t bytes = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(sz, &bytes), QXB_STS_OK);
        Aligned scratch(bytes);
        const size_t n = static_cast<size_t>(c.w) * c.h;
        Guarded l(n), r(n), d(2 * n);
        const std::vector<uint8_t> tl = texture(c.w, c.h, c.w, 1, 0);
        const std::vector<uint8_t> tr = texture(c.w, c.h, c.w, 2, 0);
        std::memcpy(l.as<uint8_t>(), tl.data(), n);
        std::memcpy(r.as<uint8_t>(), tr.data(), n);
        ASSERT_EQ(QXB3D_BINOSTEREO_MultSgbm(l.as<uint8_t>(), c.w, r.as<uint8_t>(), c.w, d.as<int16_t>(), c.w, sz, &c.p,
                                            scratch.p),
                  QXB_STS_OK);
        const int32_t pad = 5;
        const int32_t st = c.w + pad;
        for (uint8_t guard : {uint8_t{0}, uint8_t{255}}) {
            const std::vector<uint8_t> pl = texture(c.w, c.h, st, 1, guard);
            const std::vector<uint8_t> pr = texture(c.w, c.h, st, 2, guard);
            std::vector<int16_t> pd(static_cast<size_t>(st) * c.h, int16_t{0x5A5A});
            ASSERT_EQ(QXB3D_BINOSTEREO_MultSgbm(pl.data(), st, pr.data(), st, pd.data(), st, sz, &c.p, scratch.p),
                      QXB_STS_OK);
            for (int32_t y = 0; y < c.h; ++y) {
                for (int32_t x = 0; x < st; ++x) {
                    const int16_t got = pd[static_cast<size_t>(y) * st + x];
                    const int16_t want = x < c.w ? d.as<int16_t>()[static_cast<size_t>(y) * c.w + x] : int16_t{0x5A5A};
                    ASSERT_EQ(got, want) << "x " << x << " y " << y << " guard " << int(guard);
                }
            }
        }
    }
}

}  // namespace

namespace {

using FuseFn = QXB_ALG_STATUS (*)(const _QXB3D_BINOSTEREO_DISP_PAIR*, const _QXB3D_BINOSTEREO_FUSE_DISP_CFG*,
                                  _QXB3D_BINOSTEREO_DISP_OUT*, void*);

// Neighbourhoods of more samples than the 16-bit bin counts and the 32-bit bin
// sums hold (two maps of one extreme value, so every sample goes to one bin)
// are refused with the output untouched; the largest accepted one gives the
// exact mean in both forms.
TEST(StereoHostile, FuseDispWindowBeyondTheCounters) {
    struct Case {
        int32_t win;
        int16_t v;
        QXB_ALG_STATUS want;
    };
    const Case cases[] = {
        {179, 32767, QXB_STS_OK},           {179, -32768, QXB_STS_OK},         {180, 32767, QXB_STS_ERR_BAD_ARG},
        {181, 32767, QXB_STS_ERR_BAD_ARG},  {183, 32767, QXB_STS_ERR_BAD_ARG}, {255, -32768, QXB_STS_ERR_BAD_ARG},
        {4001, 32767, QXB_STS_ERR_BAD_ARG},
    };
    const FuseFn forms[] = {QXB3D_BINOSTEREO_FUSE_DISP_Process, QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE};
    const uint32_t bins = 4096;
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(bins, &bytes), QXB_STS_OK);
    qxtest::Scratch scratch(bytes);
    for (const Case& c : cases) {
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(testing::Message() << "window " << c.win << " value " << c.v << " form " << f);
            const int32_t n = std::min(c.win, 256) + 1;
            const std::vector<int16_t> map(static_cast<size_t>(n) * n, c.v);
            std::vector<int16_t> out(map.size(), int16_t{7});
            const _QXB3D_BINOSTEREO_DISP_PAIR pair{static_cast<uint32_t>(n), static_cast<uint32_t>(n), map.data(),
                                                   map.data()};
            // A negative bin width puts the negative samples in bins of the table.
            const _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{0, n, 0, n, c.win, bins, c.v < 0 ? -16 : 16};
            _QXB3D_BINOSTEREO_DISP_OUT o{out.data()};
            ASSERT_EQ(forms[f](&pair, &cfg, &o, scratch.data()), c.want);
            const int32_t half = c.win / 2;
            int32_t wrong = 0;
            for (int32_t y = 0; y < n; ++y) {
                for (int32_t x = 0; x < n; ++x) {
                    const bool inside = c.want == QXB_STS_OK && y >= half && y < n - half && x >= half && x < n - half;
                    wrong += out[static_cast<size_t>(y) * n + x] != (inside ? c.v : int16_t{7});
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace

namespace {

using qx::common::SimdLevel;

struct BmRun {
    QXB_ALG_STATUS sts;
    std::vector<int16_t> out;
};

// One block matching call on images that end at an unreadable page, an output
// that does too (pre-filled with 0x7777) and a scratch of exactly
// the reported size.
BmRun bmRun(bool sse, int32_t w, int32_t h, const _QXB3D_BINOSTEREO_BM_CFG& cfg) {
    const size_t n = static_cast<size_t>(w) * h;
    Guarded l(n), r(n), d(2 * n);
    const std::vector<uint8_t> tl = texture(w, h, w, 11, 0);
    std::vector<uint8_t> tr = texture(w, h, w, 12, 0);
    // The right image: the left one moved by 3 pixels, for a textured match.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x + 3 < w; ++x) {
            tr[static_cast<size_t>(y) * w + x] = tl[static_cast<size_t>(y) * w + x + 3];
        }
    }
    std::copy(tl.begin(), tl.end(), l.as<uint8_t>());
    std::copy(tr.begin(), tr.end(), r.as<uint8_t>());
    std::fill_n(d.as<int16_t>(), n, int16_t{0x7777});
    uint64_t bytes = 0;
    const QXBI_SIZE sz{w, h};
    EXPECT_EQ(sse ? QXB3D_BINOSTEREO_BM_BufferSize_SSE(sz, &bytes) : QXB3D_BINOSTEREO_BM_BufferSize(sz, &bytes),
              QXB_STS_OK);
    qxtest::Scratch scratch(bytes);
    const _QXB3D_BINOSTEREO_STEREO_PAIR pair{sz, l.as<uint8_t>(), r.as<uint8_t>()};
    _QXB3D_BINOSTEREO_DISP_OUT out{d.as<int16_t>()};
    BmRun run;
    run.sts = sse ? QXB3D_BINOSTEREO_BM_Process_SSE(&pair, &cfg, &out, scratch.data())
                  : QXB3D_BINOSTEREO_BM_Process(&pair, &cfg, &out, scratch.data());
    run.out.assign(d.as<int16_t>(), d.as<int16_t>() + n);
    return run;
}

// Block matching on odd and tiny sizes, windows of every kind and ranges at
// and past the width: accepted calls read and write inside the images, write
// only rows hw..H-hw-1, give the same bits at every SIMD level of the _SSE
// form; refused calls leave the output alone.
TEST(StereoHostile, BlockMatchingSizesAndRanges) {
    struct Case {
        int32_t w, h;
        uint32_t win, minD, D;
    };
    const Case cases[] = {
        {1, 1, 5, 0, 16},       {5, 7, 0, 0, 1},     {17, 3, 1, 0, 16},    {19, 9, 2, 0, 16},
        {21, 21, 3, 1, 16},     {23, 5, 5, 0, 16},   {24, 40, 7, 0, 16},   {33, 7, 4, 0, 16},
        {37, 70, 5, 3, 16},     {39, 131, 9, 0, 32}, {40, 5, 9, 0, 32},    {35, 2, 1, 0, 32},
        {40, 3, 2, 8, 16},      {41, 13, 54, 0, 16}, {130, 70, 54, 0, 16}, {40, 66, 55, 0, 16},
        {40, 9, 3, 0, 0},       {40, 9, 3, 0, 301},  {40, 9, 3, 2040, 16}, {60, 9, 3, 0xFFFFFFF0u, 32},
        {9, 9, 3, 0, 5},        {18, 6, 0, 0, 17},   {37, 9, 3, 0, 33},    {40, 9, 0xFFFFFFFFu, 0, 16},
        {2100, 3, 1, 1999, 48},
    };
    const SimdLevel levels[] = {SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " win " << c.win << " min " << c.minD << " D " << c.D);
        const _QXB3D_BINOSTEREO_BM_CFG cfg{c.win, c.minD, c.D};
        const int32_t hw = static_cast<int32_t>(c.win / 2);
        auto rowsKept = [&](const BmRun& r, bool accepted) {
            for (int32_t y = 0; y < c.h; ++y) {
                const bool written = accepted && y >= hw && y < c.h - hw;
                for (int32_t x = 0; x < c.w && !written; ++x) {
                    if (r.out[static_cast<size_t>(y) * c.w + x] != 0x7777) {
                        return false;
                    }
                }
            }
            return true;
        };
        const BmRun plain = bmRun(false, c.w, c.h, cfg);
        EXPECT_TRUE(rowsKept(plain, plain.sts == QXB_STS_OK));
        std::vector<int16_t> first;
        for (const SimdLevel level : levels) {
            if (!qx::common::simdAtLeast(level)) {
                continue;
            }
            qx::common::setSimdLevelCap(level);
            const BmRun sse = bmRun(true, c.w, c.h, cfg);
            qx::common::setSimdLevelCap(SimdLevel::kAvx512);
            EXPECT_TRUE(rowsKept(sse, sse.sts == QXB_STS_OK));
            if (c.D % 16 == 0) {
                EXPECT_EQ(sse.sts, plain.sts);
            } else {
                EXPECT_EQ(sse.sts, QXB_STS_ERR_BAD_ARG);
            }
            if (first.empty()) {
                first = sse.out;
            } else {
                EXPECT_EQ(sse.out, first) << "level " << static_cast<int>(level);
            }
        }
    }
}

}  // namespace

namespace {

// The multi-frame fusion with offsets and peaks at the ends of the 32-bit
// range: the window of an offset as large as the image is empty (the output
// is the new depth map), a peak far below 0 gives weights near 0 that still
// pass a threshold of -1 (the window is the mean of both frames), and no
// bound or weight is formed by a wrapping sum.
TEST(StereoHostile, MultiFuseExtremeOffsetsAndPeaks) {
    const int32_t w = 24, h = 20;
    const QXBI_SIZE sz{w, h};
    uint64_t pb = 0, sb = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(sz, &pb, &sb), QXB_STS_OK);
    struct Case {
        int32_t mode, peak, ro, co;
        bool emptyWindow;
    };
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {3, 70, lo, 0, true},  {3, 70, 0, lo, true},        {3, 70, hi, 0, true}, {3, 70, 0, hi, true},
        {3, 70, lo, lo, true}, {2, 70, hi, hi, true},       {3, 70, h, 0, true},  {3, 70, 0, -w, true},
        {2, lo, 0, 0, false},  {2, lo + 200, 1, -1, false}, {2, hi, 0, 0, false}, {2, -1, 0, 0, false},
    };
    std::vector<uint16_t> d0(static_cast<size_t>(w) * h), d1(d0.size());
    std::vector<uint8_t> img(d0.size());
    for (size_t i = 0; i < d0.size(); ++i) {
        d0[i] = static_cast<uint16_t>(1000 + 3 * i);
        d1[i] = static_cast<uint16_t>(1200 + 5 * (i % 7));
        img[i] = static_cast<uint8_t>(40 + i % 150);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " peak " << c.peak << " offsets " << c.ro << ","
                                        << c.co);
        Aligned persistent(pb), scratch(sb);
        void* ctx = nullptr;
        ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Init(sz, &ctx, persistent.p, scratch.p), QXB_STS_OK);
        const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg{1, 1, w - 1, h - 1, 3, c.mode, -1, 1, c.peak, c.ro, c.co};
        std::vector<uint16_t> out(d0.size());
        const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT o{out.data()};
        const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT first{w, h, img.data(), d0.data()};
        ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &first, &o, &cfg), QXB_STS_OK);
        const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT second{w, h, img.data(), d1.data()};
        ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &second, &o, &cfg), QXB_STS_OK);
        if (c.emptyWindow) {
            EXPECT_EQ(out, d1);
            continue;
        }
        // The window of small offsets: rows ys..ye, columns xs..xe-1.
        const int32_t xs = std::max(1, c.co), xe = std::min({w - 1, w - 1 - c.co, w + std::min(c.co, 0)});
        const int32_t ys = std::max(1, c.ro), ye = std::min({h - 1, h - 1 - c.ro, h - 1 + std::min(c.ro, 0)});
        int32_t inside = 0;
        for (int32_t y = ys; y <= ye; ++y) {
            for (int32_t x = xs; x < xe; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                EXPECT_EQ(out[i], (d0[i] + d1[i]) / 2) << x << "," << y;
                ++inside;
            }
        }
        EXPECT_GT(inside, 0);
    }
}

}  // namespace

namespace {

// The one-region depth score on a map of `step` x height samples that ends at
// an unreadable page: a step below the width is refused as the multi-region
// score refuses it (rows would run past the map), a step at or above the
// width scores the region exactly.
TEST(StereoHostile, DepthScoreStepBelowTheWidth) {
    struct Case {
        int32_t w, h;
        uint32_t step;
        QXB_ALG_STATUS want;
    };
    const Case cases[] = {
        {50, 10, 1, QXB_STS_ERR_BAD_ARG}, {50, 10, 0, QXB_STS_ERR_BAD_ARG}, {50, 10, 49, QXB_STS_ERR_BAD_ARG},
        {50, 10, 50, QXB_STS_OK},         {50, 10, 57, QXB_STS_OK},         {3, 3, 2, QXB_STS_ERR_BAD_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " step " << c.step);
        const size_t n = std::max<size_t>(static_cast<size_t>(c.step) * c.h, 1);
        Guarded map(2 * n);
        std::fill_n(map.as<uint16_t>(), n, uint16_t{500});
        int32_t score = -7;
        const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_DepthScore(map.as<uint16_t>(), c.step, QXBI_SIZE{c.w, c.h}, 0, 0,
                                                               &score, QXBI_SIZE{0, 0}, QXBI_SIZE{c.w, c.h});
        EXPECT_EQ(sts, c.want);
        EXPECT_EQ(score, c.want == QXB_STS_OK ? 100 : -7);
    }
}

// The one-region depth score with a step of 2^31 samples and more (the step is
// unsigned 32-bit): blocks of 2 x 2 samples whose rows lie 4 GiB and more
// apart in a sparse mapping score as the same samples in tight rows (no row is
// read before the map).
TEST(StereoHostile, DepthScoreStepBeyondInt32) {
    constexpr int32_t w = 7, h = 7;
    // Rows and columns 1..6 hold depths (3 x 3 blocks of 2 x 2); `hole` empties
    // one sample of the block in the middle (one of four: 75).
    const auto tightMap = [](bool hole) {
        std::vector<uint16_t> m(static_cast<size_t>(w) * h, 0);
        for (int32_t y = 1; y < h; ++y) {
            for (int32_t x = 1; x < w; ++x) m[static_cast<size_t>(y) * w + x] = 9;
        }
        if (hole) m[4 * w + 3] = 0;
        return m;
    };
    for (const uint32_t step : {0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const size_t bytes = (static_cast<size_t>(step) * (h - 1) + w) * sizeof(uint16_t);
        void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) {
            GTEST_SKIP() << "no sparse mapping of " << bytes << " bytes";
        }
        auto* map = static_cast<uint16_t*>(m);
        for (const bool hole : {false, true}) {
            const std::vector<uint16_t> tight = tightMap(hole);
            int32_t want = -7;
            ASSERT_EQ(QXB3D_BINOSTEREO_DepthScore(tight.data(), w, QXBI_SIZE{w, h}, 0, 0, &want, QXBI_SIZE{0, 0},
                                                  QXBI_SIZE{w, h}),
                      QXB_STS_OK);
            ASSERT_EQ(want, hole ? 75 : 100);
            for (int32_t y = 0; y < h; ++y) {
                std::copy_n(tight.data() + static_cast<size_t>(y) * w, w, map + static_cast<size_t>(y) * step);
            }
            int32_t score = -7;
            EXPECT_EQ(
                QXB3D_BINOSTEREO_DepthScore(map, step, QXBI_SIZE{w, h}, 0, 0, &score, QXBI_SIZE{0, 0}, QXBI_SIZE{w, h}),
                QXB_STS_OK);
            EXPECT_EQ(score, want);
        }
        munmap(m, bytes);
    }
}

}  // namespace

namespace {

// The median check and the temporal union fusion on rows followed by guard
// bytes: the result of tight rows, guard bytes untouched, nothing read past
// images that end at an unreadable page.
TEST(StereoHostile, MedianCheckAndUnionFuseSteps) {
    const int32_t sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {17, 3}, {33, 19}, {40, 40}};
    for (const auto& s : sizes) {
        const int32_t w = s[0], h = s[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const QXBI_SIZE sz{w, h};
        const size_t n = static_cast<size_t>(w) * h;
        std::mt19937 rng(static_cast<uint32_t>(w * 131 + h));
        Guarded a(2 * n), b(2 * n), tight(2 * n), fused(2 * n);
        for (size_t i = 0; i < n; ++i) {
            a.as<uint16_t>()[i] = static_cast<uint16_t>(rng() % 5000 - 200);
            b.as<int16_t>()[i] = static_cast<int16_t>(rng() % 5000 - 200);
        }
        uint64_t bytes = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(sz, &bytes), QXB_STS_OK);
        qxtest::Scratch scratch(bytes);
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(a.as<uint16_t>(), w, tight.as<uint16_t>(), w, sz, scratch.data()),
                  QXB_STS_OK);
        ASSERT_EQ(
            QXB3D_BINOSTEREO_MSM_UnionFuseDisp(a.as<uint16_t>(), w, b.as<int16_t>(), w, fused.as<uint16_t>(), w, sz),
            QXB_STS_OK);
        const int32_t st = w + 3;
        std::vector<uint16_t> pa(static_cast<size_t>(st) * h, 0xFFFF), pm(pa.size(), 0xABCD), pf(pa.size(), 0xABCD);
        std::vector<int16_t> pb(pa.size(), int16_t{-1});
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                pa[static_cast<size_t>(y) * st + x] = a.as<uint16_t>()[static_cast<size_t>(y) * w + x];
                pb[static_cast<size_t>(y) * st + x] = b.as<int16_t>()[static_cast<size_t>(y) * w + x];
            }
        }
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(pa.data(), st, pm.data(), st, sz, scratch.data()), QXB_STS_OK);
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(pa.data(), st, pb.data(), st, pf.data(), st, sz), QXB_STS_OK);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < st; ++x) {
                const size_t i = static_cast<size_t>(y) * st + x;
                const size_t t = static_cast<size_t>(y) * w + x;
                ASSERT_EQ(pm[i], x < w ? tight.as<uint16_t>()[t] : 0xABCD) << x << "," << y;
                ASSERT_EQ(pf[i], x < w ? fused.as<uint16_t>()[t] : 0xABCD) << x << "," << y;
            }
        }
    }
}

// The median check and the union fusion with a step below the width: rows of
// `w` samples at that step would run past maps of h x step samples (here
// ending at an unreadable page), so the call is refused, as the multi-scale
// matcher refuses it, with the output untouched; the same maps at a step equal
// to the width are accepted.
TEST(StereoHostile, MedianCheckAndUnionFuseStepBelowWidth) {
    const int32_t cases[][3] = {{2, 2, 1}, {9, 3, 8}, {17, 5, 1}, {40, 4, 39}, {33, 2, 0}, {5, 3, -5}};
    for (const auto& c : cases) {
        const int32_t w = c[0], h = c[1], step = c[2];
        SCOPED_TRACE(testing::Message() << w << "x" << h << " step " << step);
        const QXBI_SIZE sz{w, h};
        const size_t n = static_cast<size_t>(std::max(step, 1)) * h;
        Guarded a(2 * n), b(2 * n), out(2 * n);
        std::fill_n(a.as<uint16_t>(), n, uint16_t{160});
        std::fill_n(b.as<int16_t>(), n, int16_t{170});
        std::fill_n(out.as<uint16_t>(), n, uint16_t{0x7777});
        uint64_t bytes = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(sz, &bytes), QXB_STS_OK);
        qxtest::Scratch scratch(bytes);
        const struct { int32_t src, dst; } steps[] = {{step, w}, {w, step}, {step, step}};
        for (const auto& st : steps) {
            // The sides at `step` use the guarded maps, the others maps of h x w.
            std::vector<uint16_t> wide(static_cast<size_t>(w) * h, 160), wideOut(wide.size(), 0x7777);
            const uint16_t* src = st.src == step ? a.as<uint16_t>() : wide.data();
            uint16_t* dst = st.dst == step ? out.as<uint16_t>() : wideOut.data();
            EXPECT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(src, st.src, dst, st.dst, sz, scratch.data()), QXB_STS_ERR_STEP);
            EXPECT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(src, st.src, b.as<int16_t>(), st.src == step ? step : w, dst,
                                                         st.dst, sz),
                      QXB_STS_ERR_STEP);
            EXPECT_TRUE(std::all_of(wideOut.begin(), wideOut.end(), [](uint16_t v) { return v == 0x7777; }));
        }
        {
            std::vector<uint16_t> wide(static_cast<size_t>(w) * h, 160), wideOut(wide.size(), 0x7777);
            std::vector<int16_t> wb(wide.size(), 170);
            EXPECT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(wide.data(), w, b.as<int16_t>(), step, wideOut.data(), w, sz),
                      QXB_STS_ERR_STEP);
            EXPECT_TRUE(std::all_of(wideOut.begin(), wideOut.end(), [](uint16_t v) { return v == 0x7777; }));
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(wide.data(), w, wb.data(), w, wideOut.data(), w, sz),
                      QXB_STS_OK);
            EXPECT_TRUE(std::all_of(wideOut.begin(), wideOut.end(), [](uint16_t v) { return v == 165; }));
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(wide.data(), w, wideOut.data(), w, sz, scratch.data()), QXB_STS_OK);
            EXPECT_TRUE(std::all_of(wideOut.begin(), wideOut.end(), [](uint16_t v) { return v == 160; }));
        }
        EXPECT_TRUE(std::all_of(out.as<uint16_t>(), out.as<uint16_t>() + n, [](uint16_t v) { return v == 0x7777; }));
    }
}

// Float points of finite calibrations so large that a depth of up to 65535
// would give a coordinate beyond the float range (a principal point or a
// transform entry near it): refused like a calibration that is not finite,
// with the points untouched, also through process type 15. Calibrations just
// inside the range are accepted and give finite points. The 16-bit kernel
// saturates such coordinates and keeps accepting them.
TEST(StereoHostile, TransFloatPointsBeyondTheFloatRange) {
    constexpr int32_t w = 16, h = 4;
    std::vector<uint16_t> depth(static_cast<size_t>(w) * h);
    std::mt19937 rng(11);
    for (uint16_t& d : depth) d = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : 65535 - rng() % 3);
    const auto* dp = reinterpret_cast<const uint8_t*>(depth.data());
    constexpr float kMax = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        float K1[4];
        bool transform;
        float T[12];
        QXB_ALG_STATUS want;
    };
    const Case cases[] = {
        {"cx huge", {1, 1, 3e38f, 2}, false, {}, QXB_STS_ERR_BAD_ARG},
        {"cy huge negative", {500, 500, 8, -3e38f}, false, {}, QXB_STS_ERR_BAD_ARG},
        {"cx just beyond", {1, 1, -5.2e33f, 2}, false, {}, QXB_STS_ERR_BAD_ARG},
        {"cx just inside", {1, 1, -5.1e33f, 2}, false, {}, QXB_STS_OK},
        {"rotation entry huge", {500, 500, 8, 2}, true, {1e38f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, QXB_STS_ERR_BAD_ARG},
        {"depth entry huge", {500, 500, 8, 2}, true, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e34f, 0}, QXB_STS_ERR_BAD_ARG},
        {"translation at the top",
         {500, 500, 8, 2},
         true,
         {1, 0, 0, 0, 0, 1e34f, 0, kMax, 0, 0, 1, 0},
         QXB_STS_ERR_BAD_ARG},
        {"translation alone at the top", {500, 500, 8, 2}, true, {1, 0, 0, 0, 0, 1, 0, kMax, 0, 0, 1, 0}, QXB_STS_OK},
        {"large transform inside", {500, 500, 8, 2}, true, {1e33f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 5e33f, 0}, QXB_STS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float* T = c.transform ? c.T : nullptr;
        std::vector<float> pts(static_cast<size_t>(w) * h * 3, -7.0f);
        EXPECT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(dp, w, {w, h}, pts.data(), nullptr, 0, c.K1, T, nullptr, nullptr),
                  c.want);
        if (c.want == QXB_STS_OK) {
            EXPECT_TRUE(std::all_of(pts.begin(), pts.end(), [](float v) { return std::isfinite(v); }));
        } else {
            EXPECT_TRUE(std::all_of(pts.begin(), pts.end(), [](float v) { return v == -7.0f; }));
        }
        std::vector<int16_t> p16(pts.size(), 7);
        EXPECT_EQ(QXB3D_BINOSTEREO_Comn_Trans_s16(dp, w, {w, h}, p16.data(), nullptr, 0, c.K1, T, nullptr, nullptr),
                  QXB_STS_OK);
        if (T == nullptr) {
            // Without a transform the distortion is not read: the same points.
            const float dist[4] = {0.1f, 0.01f, 0.0f, 0.0f};
            std::vector<float> again(pts.size(), -7.0f);
            EXPECT_EQ(
                QXB3D_BINOSTEREO_Comn_Trans_f32(dp, w, {w, h}, again.data(), nullptr, 0, c.K1, nullptr, nullptr, dist),
                c.want);
            EXPECT_EQ(std::memcmp(again.data(), pts.data(), pts.size() * sizeof(float)), 0);
        }
    }
    // Process type 15 with float points and a principal point beyond the range.
    constexpr int32_t W = 640, H = 480;
    std::vector<uint16_t> big(static_cast<size_t>(W) * H, 65535);
    const float K1[4] = {1, 1, 3e38f, 2};
    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT in{};
    in.stDepth = ZVA_IMAGE{3, W, H, {W, 0, 0, 0}, {}, {big.data(), nullptr, nullptr, nullptr}};
    in.pK1 = K1;
    std::vector<float> pts(static_cast<size_t>(W) * H * 3, -7.0f);
    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT out{};
    out.pPoints32 = pts.data();
    EXPECT_EQ(QXB3D_BINOSTEREO_CommonTransProcess(&in, sizeof in, &out, sizeof out), QXB_STS_ERR_BAD_ARG);
    EXPECT_TRUE(std::all_of(pts.begin(), pts.end(), [](float v) { return v == -7.0f; }));
}

// Disparity to depth with a calibration of zero, non-finite or negative
// focal length and baseline terms: every depth is a finite 16-bit value,
// 0 where the quotient is not a depth.
TEST(StereoHostile, DispToDepthHostileQ) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float q11, q14;
        bool anyDepth;
    };
    const Case cases[] = {{0.0f, 0.0f, false},  {nan, 1.0f, false},    {1.0f, nan, false},     {inf, 1.0f, false},
                          {1.0f, inf, false},   {1.0f, 0.0f, false},   {-500.0f, 0.1f, false}, {500.0f, -0.1f, false},
                          {500.0f, 0.1f, true}, {3e38f, 1e-30f, false}};
    const int16_t disp[] = {0, 1, -1, 16, 32767, -32768, 160, 2047};
    const int32_t n = static_cast<int32_t>(sizeof disp / sizeof disp[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q11 << " / " << c.q14);
        float Q[16] = {};
        Q[11] = c.q11;
        Q[14] = c.q14;
        std::vector<uint16_t> depth(n, 0xBEEF);
        _QXB3D_BINOSTEREO_DispToDepth_16u(disp, depth.data(), QXBI_SIZE{n, 1}, Q);
        bool any = false;
        for (int32_t i = 0; i < n; ++i) {
            const double z = static_cast<double>(16.0f * c.q11 / c.q14) / disp[i];
            const bool valid = disp[i] > 0 && std::isfinite(z) && z >= 0.0 && z < 65536.0;
            any = any || depth[i] != 0;
            if (!valid) {
                EXPECT_EQ(depth[i], 0) << i;
            }
        }
        EXPECT_EQ(any, c.anyDepth);
    }
}

}  // namespace

namespace {

// The map generators with non-finite and huge intrinsics, distortion and
// rotations, on widths 1..40 around the vector chunk: every pixel either lands
// inside 1..w-2 x 1..h-2 (offset and weights as the rule gives them) or gets
// offset 0 and four zero weights; the rectification then reads inside the image.
TEST(StereoHostile, RectMapsHostileIntrinsics) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float big = 3e38f;
    struct Lens {
        float fx, cx, fy, cy, k1;
    };
    const Lens lenses[] = {{500, 20, 500, 10, 0}, {nan, 20, 500, 10, 0},      {500, inf, 500, 10, 0},
                           {big, 20, big, 10, 0}, {500, 20, 500, 10, big},    {-500, 20, 500, 10, -1e9f},
                           {0, 0, 0, 0, 0},       {1e-30f, 5, 1e-30f, 5, nan}};
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float Ps[][12] = {{500, 0, 20, 0, 0, 500, 10, 0, 0, 0, 1, 0},
                            {big, 0, 20, 0, 0, big, 10, 0, 0, 0, 1, 0},
                            {1e-20f, 0, 0, 0, 0, 1e-20f, 0, 0, 0, 0, 1e-20f, 0}};
    uint64_t wb = 0;
    _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&wb);
    qxtest::Scratch work(wb);
    for (int32_t w = 1; w <= 40; w += 3) {
        const int32_t h = 3 + w % 5;
        for (const Lens& L : lenses) {
            for (const auto& P : Ps) {
                SCOPED_TRACE(testing::Message()
                             << w << "x" << h << " fx " << L.fx << " cx " << L.cx << " k1 " << L.k1 << " P0 " << P[0]);
                _QXB3D_BINOSTEREO_CAMERA_PARAM cam{};
                cam.K[0] = L.fx;
                cam.K[2] = L.cx;
                cam.K[4] = L.fy;
                cam.K[5] = L.cy;
                cam.K[8] = 1;
                cam.dist[0] = L.k1;
                const size_t n = static_cast<size_t>(w) * h;
                Guarded off(4 * n), wt(4 * n), uv(8 * n);
                const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(
                    static_cast<uint32_t>(w), static_cast<uint32_t>(h), &cam, 0, R, P, off.as<uint32_t>(),
                    wt.as<uint8_t>(), uv.as<float>(), work.data());
                if (sts != QXB_STS_OK) {
                    EXPECT_EQ(sts, QXB_STS_ERR);
                    continue;
                }
                for (size_t i = 0; i < n; ++i) {
                    const uint32_t o = off.as<uint32_t>()[i];
                    uint32_t packed;
                    std::memcpy(&packed, wt.as<uint8_t>() + 4 * i, 4);
                    const float u = uv.as<float>()[2 * i], v = uv.as<float>()[2 * i + 1];
                    const bool lands =
                        u >= 1.0f && u < static_cast<float>(w - 1) && v >= 1.0f && v < static_cast<float>(h - 1);
                    if (!lands) {
                        ASSERT_EQ(o, 0u) << i;
                        ASSERT_EQ(packed, 0u) << i;
                        continue;
                    }
                    ASSERT_EQ(o, static_cast<uint32_t>(v) * static_cast<uint32_t>(w) + static_cast<uint32_t>(u)) << i;
                    ASSERT_LT(o + static_cast<uint32_t>(w) + 1, n) << i;
                }
                std::vector<uint8_t> src(n, 200), dst(n, 1);
                ASSERT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(src.data(), off.as<uint32_t>(), wt.as<uint8_t>(), w, h,
                                                            dst.data()),
                          QXB_STS_OK);
            }
        }
    }
}

// Point undistortion with non-finite and huge coordinates and lenses: the
// integer form saturates, and gives 0 for a result that is not a number.
TEST(StereoHostile, UndistortPointsHostile) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    _QXB3D_BINOSTEREO_CAMERA_PARAM cams[3]{};
    for (auto& c : cams) {
        c.K[0] = 500;
        c.K[4] = 500;
        c.K[8] = 1;
    }
    cams[1].K[0] = 0;       // 1 / fx is infinite
    cams[2].dist[0] = nan;  // every result not a number
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float P[12] = {3e38f, 0, 0, 0, 0, 3e38f, 0, 0, 0, 0, 1, 0};
    const int32_t pts[] = {0, 0, 2147483647, -2147483647 - 1, 100, -100, 1, 1};
    for (const auto& cam : cams) {
        int32_t out[8];
        _QXB3D_BINOSTEREO_RCT_UndistortPoints(pts, 4, &cam, R, P, out);
        float fo[8];
        float fp[8];
        for (int i = 0; i < 8; ++i) fp[i] = static_cast<float>(pts[i]);
        _QXB3D_BINOSTEREO_RCT_UndistortPoints_F32(fp, 4, &cam, R, P, fo);
        for (int i = 0; i < 8; ++i) {
            if (std::isnan(fo[i])) {
                EXPECT_EQ(out[i], 0) << i;
            }
        }
    }
}

}  // namespace

namespace {

// The matcher's record builders with parameters at the ends of the 32-bit
// range and scales of 0 and below: the records are built without a trap or a
// wrapping sum (bounds saturated to the 32-bit range, a scale below 1 taken as
// 1), and the driver's own records are as before.
TEST(StereoHostile, MatcherRecordsExtremeParameters) {
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    struct Case {
        _QXB3D_BINOSTEREO_MSM_PARAM p;
        int32_t scale;
        QXBI_SIZE size;
        int32_t wantMax;  // nMaxDisp of the default record
    };
    const Case cases[] = {
        {{hi, hi, hi, 3, hi}, 1, {hi, hi}, hi},  {{hi, 2, 7, 3, 1}, 0, {640, 480}, 8},
        {{lo, lo, lo, 1, lo}, -1, {lo, lo}, lo}, {{0, 0, 1, 1, 0}, lo, {0, 0}, 0},
        {{hi, 0, 1, 1, 0}, hi, {lo, hi}, 0},     {{5, lo, 1, 3, 0}, 2, {640, 480}, lo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "min " << c.p.nMinDisp << " D " << c.p.nDispNum << " scale " << c.scale);
        _QXB3D_BINOSTEREO_MSM_CFG def;
        QXB3D_BINOSTEREO_MSM_cfg_default(&c.p, &def);
        EXPECT_EQ(def.nMaxDisp, c.wantMax);
        for (int32_t level = 0; level < 3; ++level) {
            _QXB3D_BINOSTEREO_MSM_CFG cfg;
            QXB3D_BINOSTEREO_MSM_cfg_npass(&def, &cfg, level, c.size, c.scale);
            const int32_t s = std::max(c.scale, 1);
            EXPECT_EQ(cfg.nMinDisp, def.nMinDisp / s);
            EXPECT_LE(cfg.nMaxDisp, def.nMaxDisp);
            EXPECT_GE(cfg.nWinH, 5);
        }
    }
    // A driver record: level 1 of a 320 x 240 level at scale 2.
    const _QXB3D_BINOSTEREO_MSM_PARAM p{7, 32, 208, 3, 4};
    _QXB3D_BINOSTEREO_MSM_CFG def, cfg;
    QXB3D_BINOSTEREO_MSM_cfg_default(&p, &def);
    QXB3D_BINOSTEREO_MSM_cfg_npass(&def, &cfg, 1, QXBI_SIZE{320, 240}, 2);
    EXPECT_EQ(cfg.nMinDisp, 16);
    EXPECT_EQ(cfg.nMaxDisp, 121);
    EXPECT_EQ(cfg.nRowEnd, 240 - 5);
    EXPECT_EQ(cfg.nColStart, 60 + 4);
    EXPECT_EQ(cfg.nColEnd, 320 - 5);
}

}  // namespace

namespace {

// The saddle scores (process types 4 and 14) of a second image taller than
// the ability's max size: the engine's scratch holds the score's layout for
// images up to the max size only, and this one's would end about 30 MB past it.
// Refused like the other process types' images above the max size, before
// the output is written; the same region of an image at the max size is scored.
TEST(StereoHostile, SaddleScoreImageAboveTheMaxSize) {
    qxtest::Engine e;
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = 640;
    a.nMaxHeight = 480;
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_SCORE;
    ASSERT_EQ(e.make(a), QXB_STS_OK);
    constexpr int32_t w = 640;
    std::mt19937 rng(17);
    for (const int32_t h : {480, 481, 12000}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        std::vector<uint8_t> first(static_cast<size_t>(w) * h), second(first.size());
        for (uint8_t& v : first) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : second) v = static_cast<uint8_t>(rng());
        const int32_t region[4] = {0, h - 200, w, 200};
        _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT in{};
        in.stFirst = ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {first.data(), nullptr, nullptr, nullptr}};
        in.stSecond = ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {second.data(), nullptr, nullptr, nullptr}};
        in.nWindow = 64;
        const QXB_ALG_STATUS want = h <= 480 ? QXB_STS_OK : QXB_STS_ERR_IMG_SIZE;
        for (const int32_t type : {QXB3D_BINOSTEREO_PROC_SADDLE_SCORE, QXB3D_BINOSTEREO_PROC_SADDLE_SCORE_MROI}) {
            if (type == QXB3D_BINOSTEREO_PROC_SADDLE_SCORE) {
                std::memcpy(&in.u.stRegion, region, sizeof region);
            } else {
                in.u.stRegions.nCount = 1;
                in.u.stRegions.pRegions = region;
            }
            _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT out{{777, 777, 777, 777}, 777};
            EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, type, &in, sizeof in, &out, sizeof out), want) << type;
            for (uint32_t v : out.nScore) EXPECT_EQ(v == 777, want != QXB_STS_OK) << type;
            EXPECT_EQ(out.nPass == 777, want != QXB_STS_OK) << type;
        }
    }
}

// The speckle filter and the histogram fusion (both forms) on maps whose
// unsigned 32-bit width or height lies beyond the int32 range, which their
// size functions cannot count and their 32-bit arithmetic cannot index: the
// calls are refused with the map untouched (the speckle filter wrote through
// a null layout, the fusion formed wrapping region bounds).
TEST(StereoHostile, PostFiltersMapsBeyondInt32Sizes) {
    const uint32_t sizes[][2] = {{0x80000000u, 1}, {1, 0x80000000u}, {0xFFFFFFFFu, 3}, {5, 0xFFFFFFFFu}};
    std::vector<int16_t> map(64, 321), other(64, 321);
    Aligned scratch(4096);
    for (const auto& sz : sizes) {
        SCOPED_TRACE(testing::Message() << sz[0] << "x" << sz[1]);
        _QXB3D_BINOSTEREO_DISP_MAP m{sz[0], sz[1], map.data()};
        _QXB3D_BINOSTEREO_DISP_OUT out{map.data()};
        const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG speckle{0, 2, 0, 2, 48, 300, 0, 0};
        EXPECT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &speckle, &out, scratch.p), QXB_STS_ERR_BAD_ARG);
        const _QXB3D_BINOSTEREO_DISP_PAIR pair{sz[0], sz[1], map.data(), map.data()};
        _QXB3D_BINOSTEREO_DISP_OUT fused{other.data()};
        const _QXB3D_BINOSTEREO_FUSE_DISP_CFG fuse{0, 4, 0, 4, 3, 16, 16};
        EXPECT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_Process(&pair, &fuse, &fused, scratch.p), QXB_STS_ERR_BAD_ARG);
        EXPECT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&pair, &fuse, &fused, scratch.p), QXB_STS_ERR_BAD_ARG);
        EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](int16_t v) { return v == 321; }));
        EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](int16_t v) { return v == 321; }));
    }
}

// Hole filling and the speckle filter with regions, gaps and differences at
// the ends of their ranges, on maps that end at an unreadable page, in place
// and not: only pixels of the clipped region change.
TEST(StereoHostile, HoleAndSpeckleExtremeRegions) {
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t w, h, r0, r1, c0, c1, gap, diff, size;
    };
    const Case cases[] = {
        {1, 1, lo, hi, lo, hi, hi, hi, hi},  {7, 1, 0, hi, 0, hi, hi, lo, 0}, {1, 9, lo, 5, -3, 1, lo, hi, lo},
        {13, 11, 1, 10, 1, 12, 11, 48, 300}, {13, 11, 3, 2, 0, 13, 5, 5, 5},  {40, 17, -5, 100, 2, 39, hi, hi, hi},
        {33, 7, lo, lo, hi, hi, 0, 0, 0},    {20, 20, 5, 15, 5, 15, 3, 2, 4},
    };
    for (const Case& c : cases) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " rows " << c.r0 << ".." << c.r1 << " cols " << c.c0
                                            << ".." << c.c1 << " in place " << inPlace);
            const size_t n = static_cast<size_t>(c.w) * c.h;
            std::mt19937 rng(static_cast<uint32_t>(c.w + 7 * c.h));
            std::vector<int16_t> ref(n);
            for (auto& v : ref) v = (rng() % 3 == 0) ? int16_t{0} : static_cast<int16_t>(rng() % 64 * 16);
            Guarded src(2 * n), dst(2 * n);
            std::copy(ref.begin(), ref.end(), src.as<int16_t>());
            int16_t* outp = inPlace ? src.as<int16_t>() : dst.as<int16_t>();
            const _QXB3D_BINOSTEREO_DISP_MAP map{static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h),
                                                 src.as<int16_t>()};
            _QXB3D_BINOSTEREO_DISP_OUT out{outp};
            auto outside = [&](int32_t x, int32_t y, int32_t minRow, int32_t minCol) {
                return y < std::max(c.r0, minRow) || y >= std::min(c.r1, c.h) || x < std::max(c.c0, minCol) ||
                       x >= std::min(c.c1, c.w);
            };
            const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hole{static_cast<uint32_t>(c.r0),
                                                       static_cast<uint32_t>(c.r1),
                                                       static_cast<uint32_t>(c.c0),
                                                       static_cast<uint32_t>(c.c1),
                                                       c.gap,
                                                       0,
                                                       static_cast<int16_t>(c.diff),
                                                       0};
            ASSERT_EQ(QXB3D_BINOSTEREO_FILL_HOLE_Process(&map, &hole, &out), QXB_STS_OK);
            // The hole filling's region is given unsigned: negative bounds are huge.
            const Case u{
                c.w, c.h, c.r0 < 0 ? hi : c.r0, c.r1 < 0 ? hi : c.r1, c.c0 < 0 ? hi : c.c0, c.c1 < 0 ? hi : c.c1, 0,
                0,   0};
            for (int32_t y = 0; y < c.h; ++y) {
                for (int32_t x = 0; x < c.w; ++x) {
                    const size_t i = static_cast<size_t>(y) * c.w + x;
                    const bool out0 = y < std::max(u.r0, 1) || y >= std::min(u.r1, c.h) || x < std::max(u.c0, 1) ||
                                      x >= std::min(u.c1, c.w);
                    if (out0) {
                        ASSERT_EQ(outp[i], ref[i]) << x << "," << y;
                    }
                }
            }
            std::copy(ref.begin(), ref.end(), src.as<int16_t>());
            uint64_t bytes = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE{c.w, c.h}, &bytes), QXB_STS_OK);
            qxtest::Scratch scratch(bytes);
            const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG sp{c.r0, c.r1, c.c0, c.c1, c.diff, c.size, 0, 0};
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&map, &sp, &out, scratch.data()), QXB_STS_OK);
            for (int32_t y = 0; y < c.h; ++y) {
                for (int32_t x = 0; x < c.w; ++x) {
                    const size_t i = static_cast<size_t>(y) * c.w + x;
                    if (outside(x, y, 0, 0)) {
                        ASSERT_EQ(outp[i], ref[i]) << x << "," << y;
                    }
                }
            }
        }
    }
}

}  // namespace
