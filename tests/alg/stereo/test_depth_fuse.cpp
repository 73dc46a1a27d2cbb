// Depth scores (types 3, 13) and the multi-frame fusion (type 6).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fuse_internal.h"
#include "qxb3d_binostereo_fuse.h"
#include "qx_test_image.h"
#include "qxbi_gauss.h"
#include "stereo_test_util.h"

namespace {

using qxtest::alignedBlock;
using qxtest::deviceAbility;

// Rounds up to a multiple of 128, as the buffer sizes do: R128(1) = 128, R128(128) = 128,
// R128(60000) = 60032.
uint64_t R128(uint64_t n) { return (n + 127) / 128 * 128; }

// ---------------------------------------------------------------------------
// Scores
// An unpadded depth map (the step is the width) of one value.
struct DepthMap : qxtest::Image<uint16_t> {
    DepthMap(int w_, int h_, uint16_t v = 1000) : qxtest::Image<uint16_t>(w_, h_, 0, v) {}
    // Zero marks a pixel without depth; both corners are included.
    void clear(int x0, int y0, int x1, int y1) {  // inclusive
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) at(x, y) = 0;
    }
    // Scores one region with DepthScore, using the map's own step and size and the fixed arguments
    // 11 and 240. The status is checked here against want. s starts at -7 so that a call which
    // never writes it shows; the refusal cases use only the check.
    int score(int x, int y, int rw, int rh, QXB_ALG_STATUS want = QXB_STS_OK) const {
        int32_t s = -7;
        EXPECT_EQ(QXB3D_BINOSTEREO_DepthScore(data(), static_cast<uint32_t>(step), size(), 11, 240, &s, QXBI_SIZE{x, y},
                                              QXBI_SIZE{rw, rh}),
                  want);
        return s;
    }
};

// The expected numbers match each block's share of nonzero pixels in percent, rounded down, with
// the lowest block giving the score: a full map gives 100 and one empty block gives 0.
TEST(DepthScore, BlockGeometry) {
    {  // 9 x 9 at (10, 10): blocks 3, 3, 2 wide and high; the last block is 2 x 2.
        DepthMap m(40, 30);
        EXPECT_EQ(m.score(10, 10, 9, 9), 100);
        m.clear(16, 16, 17, 17);
        EXPECT_EQ(m.score(10, 10, 9, 9), 0);
        DepthMap n(40, 30);
        n.clear(17, 17, 17, 17);  // one of the 4 pixels of the last block
        // 3 of the last block's 4 pixels keep their depth: 3 * 100 / 4 = 75.
        EXPECT_EQ(n.score(10, 10, 9, 9), 75);
        DepthMap o(40, 30);
        o.clear(18, 10, 18, 18);  // the region's last column is outside every block
        EXPECT_EQ(o.score(10, 10, 9, 9), 100);
    }
    {  // 10 x 10: 3 x 3 blocks; the last row and column are unused.
        DepthMap m(40, 30);
        m.clear(19, 10, 19, 19);
        m.clear(10, 19, 19, 19);
        EXPECT_EQ(m.score(10, 10, 10, 10), 100);
        m.clear(12, 12, 12, 12);  // one of 9 in the first block: 8 * 100 / 9 = 88
        EXPECT_EQ(m.score(10, 10, 10, 10), 88);
    }
    {  // Clipping at x = 0 and y = 0: the region starts at (1, 1).
        DepthMap m(40, 30);
        // Row 0 and column 0 are cleared, but they lie outside the clipped region, so the score
        // stays 100.
        m.clear(0, 0, 0, 29);
        m.clear(0, 0, 39, 0);
        EXPECT_EQ(m.score(0, 0, 10, 10), 100);
        // A 3 x 3 region at x = 0 loses a column and has no block with pixels: 0.
        EXPECT_EQ(m.score(0, 5, 3, 3), 0);
        // Clipped at the far border: the region keeps to width - 1.
        DepthMap r(40, 30);
        // The region spans x 31..39; column 39 is cleared but excluded, leaving 100.
        r.clear(39, 0, 39, 29);
        EXPECT_EQ(r.score(31, 0, 9, 9), 100);
    }
    // Region rules.
    DepthMap m(40, 30);
    // Refused: x below 0; x + width = 41 or y + height = 31 beyond the 40 x 30 map (31 + 9 = 40 is
    // accepted above); a width of 2, where 3 is accepted; then a null map.
    m.score(-1, 0, 9, 9, QXB_STS_ERR_BAD_ARG);
    m.score(32, 0, 9, 9, QXB_STS_ERR_BAD_ARG);
    m.score(0, 22, 9, 9, QXB_STS_ERR_BAD_ARG);
    m.score(0, 0, 2, 9, QXB_STS_ERR_BAD_ARG);
    int32_t s = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_DepthScore(nullptr, 40, QXBI_SIZE{40, 30}, 0, 0, &s, QXBI_SIZE{0, 0}, QXBI_SIZE{9, 9}),
              QXB_STS_ERR_NULL_PTR);
}

TEST(DepthScore, MultipleRegions) {
    DepthMap m(40, 30);
    m.clear(20, 20, 21, 21);
    // Regions are quads of x, y, width and height; over several regions the score is the lowest of
    // theirs, here min(100, 75, 100).
    const int32_t regions[] = {2, 2, 5, 5, 20, 20, 4, 4, 0, 0, 3, 3};
    int32_t s = -1;
    // The second region's block (20, 20) 4 x 4 has 12 of 16: 75; the third,
    // clipped at x = 0 and y = 0, a 2 x 2 block of full depth.
    ASSERT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(m.data(), 40, QXBI_SIZE{40, 30}, 0, 0, 3, regions, &s), QXB_STS_OK);
    EXPECT_EQ(s, 75);
    // No regions with a null list give 100. Refused: one region with a null list, a count of 10, a
    // step of 39 below the width of 40, and a region 2 wide.
    ASSERT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(m.data(), 40, QXBI_SIZE{40, 30}, 0, 0, 0, nullptr, &s), QXB_STS_OK);
    EXPECT_EQ(s, 100);
    EXPECT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(m.data(), 40, QXBI_SIZE{40, 30}, 0, 0, 1, nullptr, &s),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(m.data(), 40, QXBI_SIZE{40, 30}, 0, 0, 10, regions, &s),
              QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(m.data(), 39, QXBI_SIZE{40, 30}, 0, 0, 1, regions, &s),
              QXB_STS_ERR_BAD_ARG);
    const int32_t small[] = {2, 2, 2, 5};
    EXPECT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(m.data(), 40, QXBI_SIZE{40, 30}, 0, 0, 1, small, &s),
              QXB_STS_ERR_BAD_ARG);
}

// A handle with the score and fusion bits, built from the exported blocks
// rather than through Create, so the test needs no scratch tables.
qxtest::Block ScoreHandle() {
    // A zeroed 384-byte block holds the spec. Only flag 0x02 is requested, InitSpec and
    // SetDefaultParam fill the spec, and the 16 tag characters are copied without a terminator.
    auto mem = alignedBlock(384, 0);
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    a.nFlags = 0x02;
    auto* s = reinterpret_cast<_QXB3D_BINOSTEREO_SPEC*>(mem.get());
    QXB3D_BINOSTEREO_InitSpec(&a, s);
    QXB3D_BINOSTEREO_SetDefaultParam(s);
    std::memcpy(s->chTag, "QXB3D_BINOSTEREO", 16);
    return mem;
}

TEST(DepthScore, ProcessTypesCheckInOrder) {
    auto h = ScoreHandle();
    DepthMap m(40, 30);
    m.clear(20, 20, 21, 21);
    _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT in{};
    // Format 3 is the 16-bit depth format; the step of 40 samples leaves the map unpadded.
    in.stDepth.format = 3;
    in.stDepth.width = 40;
    in.stDepth.height = 30;
    in.stDepth.step[0] = 40;
    in.stDepth.plane[0] = m.data();
    in.nX = 18;
    in.nY = 18;
    in.u.stSize.nWidth = 6;
    in.u.stSize.nHeight = 6;
    int32_t out = -1;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 3, &in, sizeof in, &out, 4), QXB_STS_OK);
    EXPECT_EQ(out, 0);  // block (20, 20) 2 x 2 is empty
    auto bad = in;
    bad.stDepth.format = 1;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 3, &bad, sizeof in, &out, 4), QXB_STS_ERR_IMG_FORMAT);
    bad = in;
    // 35 + 6 = 41 exceeds the width of 40.
    bad.nX = 35;
    bad.stDepth.plane[0] = nullptr;  // the region is checked before the descriptor
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 3, &bad, sizeof in, &out, 4), QXB_STS_ERR_BAD_ARG);
    bad.nX = 18;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 3, &bad, sizeof in, &out, 4), -11);  // raw ZVA status
    bad = in;
    bad.u.stSize.nWidth = 2;  // only the score refuses a narrow region
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 3, &bad, sizeof in, &out, 4), QXB_STS_ERR_BAD_ARG);

    // Type 13.
    const int32_t regions[] = {2, 2, 5, 5, 20, 20, 4, 4};
    // For type 13, nX holds the region count and the union holds the region list in place of the
    // size. Two regions give min(100, 75) = 75; zero regions give 100.
    auto mi = in;
    mi.nX = 2;
    mi.u.pRegions = regions;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 13, &mi, sizeof mi, &out, 4), QXB_STS_OK);
    EXPECT_EQ(out, 75);
    mi.nX = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 13, &mi, sizeof mi, &out, 4), QXB_STS_OK);
    EXPECT_EQ(out, 100);
    mi.nX = 10;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 13, &mi, sizeof mi, &out, 4), QXB_STS_ERR_BAD_ARG);
    mi.nX = 1;
    mi.u.pRegions = nullptr;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 13, &mi, sizeof mi, &out, 4), QXB_STS_ERR_NULL_PTR);
    // 38 + 5 = 43 exceeds the width, so the region is refused before the null plane is looked at;
    // with valid regions the null plane yields the ZVA status.
    const int32_t outside[] = {38, 2, 5, 5};
    mi.u.pRegions = outside;
    mi.stDepth.plane[0] = nullptr;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 13, &mi, sizeof mi, &out, 4), QXB_STS_ERR_BAD_ARG);
    mi.u.pRegions = regions;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h.get(), 13, &mi, sizeof mi, &out, 4), -11);
}

// ---------------------------------------------------------------------------
// Fusion, called directly on a small context.
struct Fuser {
    // Owns the persistent and scratch buffers that multiFuseInit binds to ctx, sized by
    // multiFuseSizes for max and the chosen blur path; each run fuses against what earlier runs
    // left behind.
    QXBI_SIZE max;
    bool sse;
    std::vector<uint8_t> persist, scratch;
    void* ctx = nullptr;
    // The persistent buffer is filled with fill so a test can show that its earlier content is not
    // read; scratch starts as 0xCD.
    Fuser(int w, int h, bool sse_ = qx::stereo::fuseUsesSse(), uint8_t fill = 0xCD) : max{w, h}, sse(sse_) {
        uint64_t p = 0, s = 0;
        qx::stereo::multiFuseSizes(max, sse, &p, &s);
        persist.assign(p, fill);
        scratch.assign(s, 0xCD);
        EXPECT_EQ(qx::stereo::multiFuseInit(max, sse, &ctx, persist.data(), scratch.data()), QXB_STS_OK);
    }
    QXB_ALG_STATUS run(const std::vector<uint16_t>& d, const std::vector<uint8_t>* g, int w, int h,
                       _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg, std::vector<uint16_t>* out) {
        // The output is pre-filled with 0xEEEE so any pixel the fusion skips shows; a null
        // intensity pointer is passed on as null.
        out->assign(static_cast<size_t>(w) * h, 0xEEEE);
        const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT in{w, h, g ? g->data() : nullptr, d.data()};
        const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT o{out->data()};
        return QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &in, &o, &cfg);
    }
};

// Window 5, 5 to w - 6, h - 6, blur 11, threshold 155 and peak 70: the values that Weights and
// FuseRef assume. ro and co go in the last two fields.
_QXB3D_BINOSTEREO_MULTI_FUSE_CFG Cfg(int w, int h, int mode, int ro = 0, int co = 0) {
    return _QXB3D_BINOSTEREO_MULTI_FUSE_CFG{5, 5, w - 6, h - 6, 11, mode, 155, 1, 70, ro, co};
}

std::vector<uint16_t> RandomDepth(int w, int h, unsigned seed, int lo = 30000, int hi = 60000) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> d(static_cast<size_t>(w) * h);
    // About one pixel in six is 0, a missing depth; the rest are uniform in [lo, hi) and by
    // default all lie above 32767.
    for (auto& v : d) v = static_cast<uint16_t>(rng() % 6 == 0 ? 0 : lo + static_cast<int>(rng() % (hi - lo)));
    return d;
}

// Per-pixel reference of one fusion step.
int FuseRef(int mode, int dc, int dp, float wc, float wp, float T) {
    // dc and wc are the current frame's depth and weight, dp and wp the previous frame's; mode 3
    // ignores the weights and keeps the larger depth.
    if (mode == 3) return std::max(dc, dp);
    const bool both = wc > T && wp > T;
    if (mode == 1) {
        // Mode 1 merges when both weights exceed T or are equal within float epsilon. Depths
        // closer than 10% of their sum are averaged, so 1000 and 1050 give 1025; other pairs give
        // the larger depth. Otherwise the heavier frame wins.
        if (both || std::fabs(wc - wp) < 1.1920929e-7f) {
            return std::fabs(static_cast<float>(dc - dp)) < 0.1f * static_cast<float>(dc + dp)
                       ? static_cast<int>(static_cast<float>(dc + dp) * 0.5f)
                       : std::max(dc, dp);
        }
        return wc > wp ? dc : dp;
    }
    // Mode 2 averages in int when both weights exceed T, so 40000 and 50000 give 45000 without
    // 16-bit overflow. A zero depth on either side yields the other depth. Otherwise the heavier
    // frame wins.
    if (both) return dc == 0 ? dp : dp == 0 ? dc : (dc + dp) / 2;
    return wc > wp ? dc : dp;
}

// Weights of an intensity image as the fusion defines them.
std::vector<float> Weights(const std::vector<uint8_t>& g, int w, int h, bool sse) {
    std::vector<uint8_t> b(g.size());
    uint64_t bytes = 0;
    // The blur path follows the sse argument, so the reference weights come from the same path as
    // the Fuser under test.
    if (sse) {
        _QXBI_FastGaussBufferSize_8u_SSE(QXBI_SIZE{w, h}, 11, &bytes);
    } else {
        _QXBI_FastGaussBufferSize_8u(QXBI_SIZE{w, h}, 11, &bytes);
    }
    std::vector<uint8_t> work(bytes);
    if (sse) {
        _QXBI_FastGauss_8u_C1R_SSE(g.data(), w, b.data(), w, QXBI_SIZE{w, h}, 11, work.data());
    } else {
        _QXBI_FastGauss_8u_C1R(g.data(), w, b.data(), w, QXBI_SIZE{w, h}, 11, work.data());
    }
    std::vector<float> wt(g.size(), 0.0f);
    // Only the window 5..w-6 by 5..h-6 gets weights; the rest stays 0. The weight rises linearly
    // to 255 at the peak of 70 and falls to 0 at 255: v = 35 gives 127.5, and v = 160 gives 95 *
    // 255 / 185, about 130.9.
    for (int y = 5; y <= h - 6; ++y)
        for (int x = 5; x <= w - 6; ++x) {
            const int v = b[static_cast<size_t>(y) * w + x];
            wt[static_cast<size_t>(y) * w + x] =
                v > 70 ? static_cast<float>(255 - v) * 255.0f / 185.0f : static_cast<float>(v) * 255.0f / 70.0f;
        }
    return wt;
}

TEST(MultiFuse, SizesFollowTheBlurForm) {
    const QXBI_SIZE s{200, 150};
    const uint64_t n = 200 * 150;
    for (bool sse : {false, true}) {
        uint64_t p = 0, q = 0, work = 0;
        // For 200 x 150, n = 30000, and the persistent size is 128 + R128(60000) + 2 *
        // R128(120000) = 128 + 60032 + 240128 = 300288 bytes on either path; the scratch also
        // depends on the blur's own work size.
        qx::stereo::multiFuseSizes(s, sse, &p, &q);
        if (sse) {
            _QXBI_FastGaussBufferSize_8u_SSE(s, 11, &work);
        } else {
            _QXBI_FastGaussBufferSize_8u(s, 11, &work);
        }
        EXPECT_EQ(p, 128 + R128(2 * n) + 2 * R128(4 * n));
        EXPECT_EQ(q, R128(2 * n) + R128(n) + R128(work));
    }
    uint64_t p = 0, q = 0, pe = 0, qe = 0;
    qx::stereo::multiFuseSizes(s, qx::stereo::fuseUsesSse(), &p, &q);
    // The exported BufferSize matches the internal sizes for the path fuseUsesSse picks; null
    // outputs or a null persistent buffer are refused.
    ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(s, &pe, &qe), QXB_STS_OK);
    EXPECT_EQ(pe, p);
    EXPECT_EQ(qe, q);
    EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(s, nullptr, &qe), QXB3D_MULTI_FUSE_ERR_NULL);
    void* ctx = nullptr;
    EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Init(s, &ctx, nullptr, &p), QXB3D_MULTI_FUSE_ERR_NULL);
}

// Sizes below 1 x 1 have no context; counts beyond 64 bits are refused
// rather than reported wrapped (INT32_MAX squared pixels need about 2^65.3
// bytes). Refusals leave the outputs alone; what still fits is counted exactly.
TEST(MultiFuse, SizesOutsideTheRulesAreRefused) {
    struct Case {
        QXBI_SIZE size;
        QXB_ALG_STATUS want;
    };
    // For INT32_MAX x 900000000, n is about 1.93e18, so 2 * R128(4n) + R128(2n) is about 1.93e19;
    // that exceeds 2^64, about 1.84e19, and is refused.
    const Case cases[] = {{{0, 0}, QXB3D_MULTI_FUSE_ERR_REGION},
                          {{-1, 480}, QXB3D_MULTI_FUSE_ERR_REGION},
                          {{640, -480}, QXB3D_MULTI_FUSE_ERR_REGION},
                          {{INT32_MAX, INT32_MAX}, QXB_STS_ERR_OVERFLOW},
                          {{INT32_MAX, 900000000}, QXB_STS_ERR_OVERFLOW}};
    for (const Case& c : cases) {
        // Both outputs start at 7, so p + q == 14 shows that a refusal left them alone.
        uint64_t p = 7, q = 7;
        EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(c.size, &p, &q), c.want)
            << c.size.width << " x " << c.size.height;
        EXPECT_EQ(p + q, 14u);
    }
    // Here n is about 8.38e17, and the persistent count of about 8.38e18 still fits in 64 bits, so
    // the same formulas must give it exactly.
    const QXBI_SIZE big{780903144, 1073741825};
    const uint64_t n = 780903144ull * 1073741825ull;
    uint64_t p = 0, q = 0, work = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(big, &p, &q), QXB_STS_OK);
    if (qx::stereo::fuseUsesSse()) {
        _QXBI_FastGaussBufferSize_8u_SSE(big, 11, &work);
    } else {
        _QXBI_FastGaussBufferSize_8u(big, 11, &work);
    }
    EXPECT_EQ(p, 128 + R128(2 * n) + 2 * R128(4 * n));
    EXPECT_EQ(q, R128(2 * n) + R128(n) + R128(work));
}

TEST(MultiFuse, ModesAgainstReference) {
    const int w = 64, h = 48;
    std::vector<uint8_t> smooth(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) smooth[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 4 + y);
    // The constant 70 blurs to the peak, weight 255 above the threshold; the constant 0 gives
    // weight 0; the gradient x * 4 + y spreads the weights across the range.
    const std::vector<uint8_t> bright(smooth.size(), 70), dark(smooth.size(), 0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* g1;
        const std::vector<uint8_t>* g2;
    };
    const Case cases[] = {{"peak", &bright, &bright},
                          {"dark", &dark, &dark},
                          {"smooth", &smooth, &dark},
                          {"smooth both", &smooth, &smooth}};
    for (bool sse : {false, true}) {
        for (int mode : {1, 2, 3}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << " mode " << mode << " sse " << sse);
                // A new Fuser for each case, so every case starts without history.
                Fuser f(w, h, sse);
                const auto d1 = RandomDepth(w, h, 1), d2 = RandomDepth(w, h, 2), d3 = RandomDepth(w, h, 3);
                std::vector<uint16_t> out;
                ASSERT_EQ(f.run(d1, c.g1, w, h, Cfg(w, h, mode), &out), QXB_STS_OK);
                EXPECT_EQ(out, d1);  // the first call passes through
                ASSERT_EQ(f.run(d2, c.g2, w, h, Cfg(w, h, mode), &out), QXB_STS_OK);
                const auto w1 = Weights(*c.g1, w, h, sse), w2 = Weights(*c.g2, w, h, sse);
                if (c.g1 == &bright) {
                    EXPECT_EQ(w1[static_cast<size_t>(20) * w + 20], 255.0f);
                }
                if (c.g1 == &dark) {
                    EXPECT_EQ(w1[static_cast<size_t>(20) * w + 20], 0.0f);
                }
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const size_t i = static_cast<size_t>(y) * w + x;
                        // The window ends at x < w - 6 but at y <= h - 6. Outside it the new depth
                        // passes unchanged; inside it the previous depth and weights come from the
                        // first call.
                        const bool inside = x >= 5 && x < w - 6 && y >= 5 && y <= h - 6;
                        const int want = inside ? FuseRef(mode, d2[i], d1[i], w2[i], w1[i], 155.0f) : d2[i];
                        ASSERT_EQ(out[i], want) << x << " " << y;
                    }
                // The third call fuses against the second input, not the fused map.
                ASSERT_EQ(f.run(d3, c.g1, w, h, Cfg(w, h, mode), &out), QXB_STS_OK);
                const size_t i = static_cast<size_t>(20) * w + 20;
                // The third frame takes g1's weights and the history takes g2's, so the history
                // holds the previous input together with its weights.
                EXPECT_EQ(out[i], FuseRef(mode, d3[i], d2[i], w1[i], w2[i], 155.0f));
            }
        }
    }
}

TEST(MultiFuse, DepthsAboveInt16AndMissingDepths) {
    const int w = 32, h = 32;
    Fuser f(w, h);
    const std::vector<uint8_t> bright(static_cast<size_t>(w) * h, 70);
    std::vector<uint16_t> a(bright.size(), 40000), b(bright.size(), 50000), out;
    // (10, 10) lacks depth in the second frame; mode 2, with both weights at 255, then keeps
    // 40000.
    b[static_cast<size_t>(10) * w + 10] = 0;
    ASSERT_EQ(f.run(a, &bright, w, h, Cfg(w, h, 2), &out), QXB_STS_OK);
    ASSERT_EQ(f.run(b, &bright, w, h, Cfg(w, h, 2), &out), QXB_STS_OK);
    EXPECT_EQ(out[static_cast<size_t>(12) * w + 12], 45000);
    EXPECT_EQ(out[static_cast<size_t>(10) * w + 10], 40000);  // the previous depth, not halved
    // Mode 3 needs no intensity: the result is the max of 40000 and the history of 50000.
    ASSERT_EQ(f.run(a, nullptr, w, h, Cfg(w, h, 3), &out), QXB_STS_OK);
    EXPECT_EQ(out[static_cast<size_t>(12) * w + 12], 50000);
}

TEST(MultiFuse, HistoryRulesAndRefusals) {
    const int w = 40, h = 30;
    Fuser f(w, h);
    const std::vector<uint8_t> g(static_cast<size_t>(w) * h, 70);
    std::vector<uint16_t> d1(g.size(), 100), d2(g.size(), 300), out;
    // Mode 3 sets the history to d1 = 100.
    ASSERT_EQ(f.run(d1, &g, w, h, Cfg(w, h, 3), &out), QXB_STS_OK);
    // Failed calls change nothing.
    auto bad = Cfg(w, h, 4);
    EXPECT_EQ(f.run(d2, &g, w, h, bad, &out), QXB3D_MULTI_FUSE_ERR_MODE);
    bad = Cfg(w, h, 1);
    bad.nThreshold = 256;
    EXPECT_EQ(f.run(d2, &g, w, h, bad, &out), QXB3D_MULTI_FUSE_ERR_THRESHOLD);
    bad = Cfg(w, h, 1);
    bad.nBlurSize = 12;
    EXPECT_EQ(f.run(d2, &g, w, h, bad, &out), QXB3D_MULTI_FUSE_ERR_WEIGHT);
    bad = Cfg(w, h, 2);
    bad.nPeak = 0;
    EXPECT_EQ(f.run(d2, &g, w, h, bad, &out), QXB3D_MULTI_FUSE_ERR_WEIGHT);
    bad = Cfg(w, h, 2);
    bad.nWeightMode = 2;
    EXPECT_EQ(f.run(d2, &g, w, h, bad, &out), QXB3D_MULTI_FUSE_ERR_WEIGHT);
    EXPECT_EQ(f.run(d2, nullptr, w, h, Cfg(w, h, 1), &out), QXB3D_MULTI_FUSE_ERR_NULL);
    bad = Cfg(w, h, 3);
    bad.nX1 = w + 1;
    EXPECT_EQ(f.run(d2, &g, w, h, bad, &out), QXB3D_MULTI_FUSE_ERR_REGION);
    bad = Cfg(w, h, 3);
    bad.nY0 = bad.nY1;
    EXPECT_EQ(f.run(d2, &g, w, h, bad, &out), QXB3D_MULTI_FUSE_ERR_REGION);
    std::vector<uint16_t> big(static_cast<size_t>(w + 2) * h, 5);
    EXPECT_EQ(f.run(big, nullptr, w + 2, h, Cfg(w + 2, h, 3), &out), QXB3D_MULTI_FUSE_ERR_REGION);
    // Still the first frame's history.
    ASSERT_EQ(f.run(d2, &g, w, h, Cfg(w, h, 3), &out), QXB_STS_OK);
    // max(300, 100) = 300 shows that the history is still d1; next, 400 wins over 300.
    EXPECT_EQ(out[static_cast<size_t>(10) * w + 10], 300);
    d1.assign(g.size(), 400);
    ASSERT_EQ(f.run(d1, &g, w, h, Cfg(w, h, 3), &out), QXB_STS_OK);
    EXPECT_EQ(out[static_cast<size_t>(10) * w + 10], 400);
    // A smaller frame starts the history anew: it passes through.
    std::vector<uint16_t> s(static_cast<size_t>(20) * 20, 7);
    ASSERT_EQ(f.run(s, nullptr, 20, 20, Cfg(20, 20, 3), &out), QXB_STS_OK);
    EXPECT_EQ(out, s);
    std::vector<uint16_t> s2(s.size(), 9);
    ASSERT_EQ(f.run(s2, nullptr, 20, 20, Cfg(20, 20, 3), &out), QXB_STS_OK);
    // max(9, 7) = 9, against the new 20 x 20 history.
    EXPECT_EQ(out[static_cast<size_t>(10) * 20 + 10], 9);
}

// The first weighted fusion after unweighted ones has no earlier weights: it
// must not read whatever the caller's memory held (0xFF bytes are NaN weights,
// zero bytes are zero weights). Without earlier weights the new frame wins.
TEST(MultiFuse, WeightedAfterMaximumDoesNotReadStaleWeights) {
    const int w = 40, h = 30;
    const std::vector<uint8_t> g(static_cast<size_t>(w) * h, 70);
    const std::vector<uint16_t> d1(g.size(), 100), d2(g.size(), 300);
    std::vector<std::vector<uint16_t>> outs;
    // 0x00 and 0xFF cover zero and NaN weights in the unwritten area; both must give 300 and
    // identical maps.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        Fuser f(w, h, qx::stereo::fuseUsesSse(), fill);
        std::vector<uint16_t> out;
        ASSERT_EQ(f.run(d1, nullptr, w, h, Cfg(w, h, 3), &out), QXB_STS_OK);
        ASSERT_EQ(f.run(d2, &g, w, h, Cfg(w, h, 1), &out), QXB_STS_OK);
        EXPECT_EQ(out[static_cast<size_t>(15) * w + 20], 300) << int{fill};
        outs.push_back(out);
    }
    EXPECT_EQ(outs[0], outs[1]);
}

TEST(MultiFuse, OffsetsStayInside) {
    const int w = 160, h = 140;
    for (int off : {-64, 64}) {
        Fuser f(w, h);
        std::vector<uint8_t> g(static_cast<size_t>(w) * h);
        // i * 7 wraps in 8 bits, so the weights vary from pixel to pixel.
        for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(i * 7);
        const auto d1 = RandomDepth(w, h, 4), d2 = RandomDepth(w, h, 5);
        std::vector<uint16_t> out;
        auto cfg = Cfg(w, h, 1, off, off);
        // The window covers the whole frame, so only the offsets limit which pixels are fused.
        cfg.nX0 = 0, cfg.nY0 = 0, cfg.nX1 = w, cfg.nY1 = h;
        ASSERT_EQ(f.run(d1, &g, w, h, cfg, &out), QXB_STS_OK);
        ASSERT_EQ(f.run(d2, &g, w, h, cfg, &out), QXB_STS_OK);
        const auto wt = Weights(g, w, h, f.sse);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                // Both frames share g, so one weight, read at (x - off, y - off), feeds both
                // sides. For off = 64 the fused pixels are x 64..94 and y 64..75; for off = -64
                // they are x 0..95 and y 0..75; all others pass the new depth.
                const int xx = x - off, yy = y - off;
                const bool inside = xx >= 0 && xx < w && yy >= 0 && yy < h && x < w - 1 - off && y <= h - 1 - off;
                const size_t j = inside ? static_cast<size_t>(yy) * w + xx : 0;
                const int want = inside ? FuseRef(1, d2[i], d1[i], wt[j], wt[j], 155.0f) : d2[i];
                ASSERT_EQ(out[i], want) << off << " " << x << " " << y;
            }
    }
}

// ---------------------------------------------------------------------------
// Type 6 through the engine.
TEST(MultiFuse, ProcessTypeSix) {
    qxtest::Engine e;
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    a.nFlags = 0x04;
    a.nMaxWidth = 640;
    a.nMaxHeight = 480;
    ASSERT_EQ(e.make(a), QXB_STS_OK);
    uint64_t p = 0, s = 0;
    QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(QXBI_SIZE{640, 480}, &p, &s);
    // The engine's first table holds the 384-byte spec plus the fusion's persistent bytes, with
    // the context starting right after the spec; the second table is the scratch, rounded up to
    // 128.
    EXPECT_EQ(e.tab[0].size, 384 + p);
    EXPECT_EQ(e.tab[1].size, R128(s));
    EXPECT_EQ(static_cast<uint8_t*>(e.spec()->pFusionCtx) - static_cast<uint8_t*>(e.handle), 384);

    const int w = 200, h = 100;
    std::vector<uint16_t> d1(static_cast<size_t>(w) * h, 1000), d2(d1.size(), 3000), out(d1.size(), 0);
    std::vector<uint8_t> g(d1.size(), 70);
    _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT in{};
    in.stDepth = ZVA_IMAGE{3, w, h, {w, 0, 0, 0}, {}, {d1.data(), nullptr, nullptr, nullptr}};
    in.stIntensity = ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {g.data(), nullptr, nullptr, nullptr}};
    ZVA_IMAGE o{};
    o.plane[0] = out.data();
    // Checks in order.
    auto bad = in;
    bad.stDepth.plane[0] = nullptr;
    bad.stDepth.step[0] = 1;
    // The null depth plane is reported before its bad step of 1. Next, in order: a step of w + 1,
    // an intensity height that differs from the depth's, and a null intensity plane.
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &bad, 128, &o, 64), QXB_STS_ERR_NULL_PTR);
    bad = in;
    bad.stDepth.step[0] = w + 1;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &bad, 128, &o, 64), QXB_STS_ERR_IMG_STEP);
    bad = in;
    bad.stIntensity.height = h - 1;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &bad, 128, &o, 64), QXB_STS_ERR_IMG_STEP);
    bad = in;
    bad.stIntensity.plane[0] = nullptr;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &bad, 128, &o, 64), -11);
    // Parameter 257 with value 3 selects mode 3 for type 6.
    _QXB3D_BINOSTEREO_PARAM mode3{257, 3};
    ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 1, &mode3, 8), QXB_STS_OK);
    bad = in;  // mode 3 does not look at the intensity image
    bad.stIntensity.plane[0] = nullptr;
    // In mode 3 the null intensity plane is passed over, so the zero depth height is what fails,
    // with -9.
    bad.stDepth.height = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &bad, 128, &o, 64), -9);
    std::vector<uint16_t> wide(static_cast<size_t>(641) * 2, 1);
    bad = in;
    bad.stDepth = ZVA_IMAGE{3, 641, 2, {641, 0, 0, 0}, {}, {wide.data(), nullptr, nullptr, nullptr}};
    // 641 columns exceed the engine's nMaxWidth of 640.
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &bad, 128, &o, 64), QXB_STS_ERR_IMG_SIZE);
    // A depth descriptor of 8-bit samples describes half the bytes a depth
    // map of its size needs: refused, not read as 16-bit samples.
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h, 1);
    bad = in;
    bad.stDepth = ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {bytes.data(), nullptr, nullptr, nullptr}};
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &bad, 128, &o, 64), QXB_STS_ERR_IMG_FORMAT);
    // Mode 3 from parameter 257: pass through, then the larger depth inside
    // the window {5, 5, w - 6, h - 6}, the new depth outside it.
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &in, 128, &o, 64), QXB_STS_OK);
    EXPECT_EQ(out, d1);
    in.stDepth.plane[0] = d2.data();
    // d1 is overwritten after the first call, yet the next result is 3000, not 5000: the history
    // is held in the context, not read through d1.
    d1.assign(d1.size(), 5000);
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &in, 128, &o, 64), QXB_STS_OK);
    EXPECT_EQ(out[static_cast<size_t>(50) * w + 50], 3000);
    in.stDepth.plane[0] = d1.data();
    // max(5000, 3000) = 5000; next, 5000 stays inside the window, while (2, 2), outside it, gets
    // the new 3000.
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &in, 128, &o, 64), QXB_STS_OK);
    EXPECT_EQ(out[static_cast<size_t>(50) * w + 50], 5000);
    in.stDepth.plane[0] = d2.data();
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &in, 128, &o, 64), QXB_STS_OK);
    EXPECT_EQ(out[static_cast<size_t>(50) * w + 50], 5000);
    EXPECT_EQ(out[static_cast<size_t>(2) * w + 2], 3000);
    // Restart does not clear the history.
    ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 4, nullptr, 0), QXB_STS_OK);
    in.stDepth.plane[0] = d1.data();
    // max(10, 3000) = 3000: the frame from before the restart is still the history.
    d1.assign(d1.size(), 10);
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &in, 128, &o, 64), QXB_STS_OK);
    EXPECT_EQ(out[static_cast<size_t>(50) * w + 50], 3000);
}

}  // namespace
