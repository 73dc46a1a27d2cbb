// What a caller's scratch or persistent memory held before, a call on other
// data in the same scratch, the SIMD level and in-place or strided layouts
// must not change what the stereo engine's kernels, process types and matrix
// kit compute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "qx_stereo_synth.h"
#include "qx_test_scratch.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_msm.h"
#include "qxb3d_math.h"
#include "stereo_test_util.h"

namespace {

// Fills a scratch block with one of the patterns a caller may leave in it.
// Patterns 0, 1 and 2 are zeros, 0xFF and 0x7F bytes; any other number gives
// random bytes seeded with it.
void fillPattern(unsigned char* p, std::size_t n, int pattern) {
    // Patterns 0 to 2 give fixed fills, and any larger number seeds the random fill with itself.
    // The same number always gives the same bytes, and two numbers give different bytes, so
    // callers pass pattern + k * frame to vary the contents from call to call and still reproduce
    // them.
    switch (pattern) {
        case 0:
            qxtest::fillScratch(p, n, qxtest::ScratchFill::kZero);
            break;
        case 1:
            qxtest::fillScratch(p, n, qxtest::ScratchFill::kOnes);
            break;
        case 2:
            qxtest::fillScratch(p, n, qxtest::ScratchFill::kBytes7F);
            break;
        default:
            qxtest::fillScratch(p, n, qxtest::ScratchFill::kRandom, static_cast<uint32_t>(pattern));
    }
}

qxtest::StereoPair pairOf(int w, int h, double d, uint32_t seed) {
    // The scene gets d and d + 6 along with the seed. pairOf(W, H, 8, 3) and pairOf(W, H, 14, 9)
    // therefore differ in both numbers and in the seed, and the stale-scratch checks need that so
    // the second call leaves different data behind.
    return qxtest::RenderStereo(qxtest::BoxScene(w, h, d, d + 6, seed));
}

// The reference uses zeroed scratch. Passes 1 to 5 then refill the same block with 0xFF, 0x7F and
// random seeds 3, 4 and 5. Last, a call on another pair leaves its data in the block, and p is run
// again with no refill, so anything carried from one call to the next would show up.
TEST(StereoScratchContents, MultSgbm) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel) {
        // The odd sizes 97x61 and 33x17 sit next to an even one, so row ends that are not a whole
        // vector width are covered.
        for (const auto& wh : std::vector<std::pair<int, int>>{{64, 48}, {97, 61}, {33, 17}}) {
            const int W = wh.first, H = wh.second;
            const QXBI_SIZE s{W, H};
            uint64_t bytes = 0;
            // Each size queries its own buffer size, because the scratch needed depends on the
            // image size.
            ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &bytes), QXB_STS_OK);
            _QXB3D_BINOSTEREO_MSM_PARAM prm{9, 0, 32, 3, 2};
            const auto p = pairOf(W, H, 8, 3);
            const auto q = pairOf(W, H, 14, 9);
            auto work = qxtest::alignedBlock(bytes);
            // Both outputs start with the same fill. got is refilled with 0x2222 before each pass,
            // so a pixel the kernel never writes keeps 0x5555 in ref and 0x2222 in got, and the
            // comparison fails.
            std::vector<int16_t> ref(W * H, 0x5555), got(W * H, 0x5555);
            fillPattern(work.get(), bytes, 0);
            ASSERT_EQ(
                QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, ref.data(), W, s, &prm, work.get()), 0);
            // pat runs from 1 to 5 because pattern 0 already produced ref.
            for (int pat = 1; pat < 6; ++pat) {
                fillPattern(work.get(), bytes, pat);
                std::fill(got.begin(), got.end(), int16_t{0x2222});
                ASSERT_EQ(
                    QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, got.data(), W, s, &prm, work.get()),
                    0);
                EXPECT_EQ(got, ref) << W << "x" << H << " pattern " << pat;
            }
            // other is never checked. The call exists only to leave the scratch holding work on
            // the q pair.
            std::vector<int16_t> other(W * H);
            ASSERT_EQ(
                QXB3D_BINOSTEREO_MultSgbm(q.left.data(), W, q.right.data(), W, other.data(), W, s, &prm, work.get()),
                0);
            // The scratch is deliberately not refilled before this rerun of p, so it still holds
            // what the q call wrote.
            ASSERT_EQ(
                QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, got.data(), W, s, &prm, work.get()), 0);
            EXPECT_EQ(got, ref) << W << "x" << H << " stale";
        }
    });
}

TEST(StereoScratchContents, BlockMatching) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel) {
        // The plain and _SSE matchers each get their own buffer-size query and kernel, and share
        // the same checks below.
        for (bool sse : {false, true}) {
            for (const auto& wh : std::vector<std::pair<int, int>>{{80, 40}, {97, 23}}) {
                const int W = wh.first, H = wh.second;
                const QXBI_SIZE s{W, H};
                uint64_t bytes = 0;
                ASSERT_EQ(
                    sse ? QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &bytes) : QXB3D_BINOSTEREO_BM_BufferSize(s, &bytes), 0);
                const auto p = pairOf(W, H, 8, 3);
                const auto q = pairOf(W, H, 14, 9);
                _QXB3D_BINOSTEREO_BM_CFG cfg{9, 0, 32};
                auto work = qxtest::alignedBlock(bytes);
                // run builds the input and output descriptors again on each call. It captures work
                // by reference, so every call shares whatever the previous call or fillPattern
                // left there.
                auto run = [&](const qxtest::StereoPair& pp, std::vector<int16_t>& o) {
                    _QXB3D_BINOSTEREO_STEREO_PAIR in{s, pp.left.data(), pp.right.data()};
                    _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                    return sse ? QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out, work.get())
                               : QXB3D_BINOSTEREO_BM_Process(&in, &cfg, &out, work.get());
                };
                std::vector<int16_t> ref(W * H, 0x5555), got(W * H, 0x5555);
                fillPattern(work.get(), bytes, 0);
                ASSERT_EQ(run(p, ref), 0);
                for (int pat = 1; pat < 6; ++pat) {
                    fillPattern(work.get(), bytes, pat);
                    ASSERT_EQ(run(p, got), 0);
                    EXPECT_EQ(got, ref) << sse << " " << W << "x" << H << " pattern " << pat;
                }
                // As in MultSgbm, the q run only dirties the scratch before p is rerun without a
                // refill.
                std::vector<int16_t> other(W * H, 0x5555);
                ASSERT_EQ(run(q, other), 0);
                ASSERT_EQ(run(p, got), 0);
                EXPECT_EQ(got, ref) << sse << " stale";
            }
        }
    });
}

// The three filters run on the same two synthetic maps. Each filter takes pattern 0 as its
// reference and compares patterns 1 to 5 against it, with a fresh 0x3333-filled output every pass.
TEST(StereoScratchContents, SpeckleMidFiltFuse) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel) {
        const int W = 57, H = 33;
        const QXBI_SIZE s{W, H};
        std::mt19937 rng(5);
        std::vector<int16_t> a(W * H), b(W * H);
        for (int i = 0; i < W * H; ++i) {
            // About one pixel in five of a (one in four of b) is 0. The rest are 16 * (20 + x / 8)
            // plus 0 to 39; for x = 17 that gives 352 to 391. a and b draw from one generator in
            // turn, so changing either line changes both maps.
            a[i] = static_cast<int16_t>((rng() % 5 == 0) ? 0 : 16 * (20 + (i % W) / 8) + rng() % 40);
            b[i] = static_cast<int16_t>((rng() % 4 == 0) ? 0 : 16 * (20 + (i % W) / 8) + rng() % 40);
        }
        // speckle
        {
            uint64_t bytes = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &bytes), 0);
            auto work = qxtest::alignedBlock(bytes);
            // The speckle configuration stays fixed across patterns, so only the scratch contents
            // change between passes.
            _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG cfg{0, H, 0, W, 16, 20, 0, 0};
            std::vector<int16_t> ref, got;
            for (int pat = 0; pat < 6; ++pat) {
                fillPattern(work.get(), bytes, pat);
                std::vector<int16_t> o(W * H, 0x3333);
                _QXB3D_BINOSTEREO_DISP_MAP m{W, H, a.data()};
                _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &cfg, &out, work.get()), 0);
                // Pattern 0 runs first and sets ref. Each later pass must then match it exactly.
                if (pat == 0)
                    ref = o;
                else
                    EXPECT_EQ(o, ref) << "speckle " << pat;
            }
        }
        // midfilt
        {
            uint64_t bytes = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &bytes), 0);
            auto work = qxtest::alignedBlock(bytes);
            std::vector<uint16_t> ref;
            for (int pat = 0; pat < 6; ++pat) {
                fillPattern(work.get(), bytes, pat);
                std::vector<uint16_t> o(W * H, 0x3333);
                // MidFilt reads unsigned samples. Every value in a is 0 or at most 16 * (20 + 56 /
                // 8) + 39 = 471, so reading the int16 bits as uint16 gives the same numbers.
                ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(reinterpret_cast<const uint16_t*>(a.data()), W, o.data(), W, s,
                                                       work.get()),
                          0);
                if (pat == 0)
                    ref = o;
                else
                    EXPECT_EQ(o, ref) << "midfilt " << pat;
            }
        }
        // fuse
        for (bool sse : {false, true}) {
            // The fuse scratch size comes from cfg.nBinNum alone, not from the image size, so one
            // query serves both kernels.
            _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{0, H, 0, W, 5, 64, 16};
            uint64_t bytes = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(cfg.nBinNum, &bytes), 0);
            auto work = qxtest::alignedBlock(bytes);
            std::vector<int16_t> ref;
            for (int pat = 0; pat < 6; ++pat) {
                fillPattern(work.get(), bytes, pat);
                std::vector<int16_t> o(W * H, 0x3333);
                // Both maps go to fuse as one pair. Fuse is the only step here that reads b.
                _QXB3D_BINOSTEREO_DISP_PAIR in{W, H, a.data(), b.data()};
                _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                ASSERT_EQ(sse ? QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&in, &cfg, &out, work.get())
                              : QXB3D_BINOSTEREO_FUSE_DISP_Process(&in, &cfg, &out, work.get()),
                          0);
                if (pat == 0)
                    ref = o;
                else
                    EXPECT_EQ(o, ref) << "fuse " << sse << " " << pat;
            }
        }
    });
}

// setParam wraps one id/value pair in a QXB3D_BINOSTEREO_SET_PARAM config call and passes the
// struct's size with it. Every status is returned so the callers can check it.
QXB_ALG_STATUS setParam(QXB3D_BINOSTEREO_HANDLE h, uint32_t id, int32_t value) {
    _QXB3D_BINOSTEREO_PARAM p{id, value};
    return QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM, &p, sizeof p);
}

// An engine created in memory tables that hold `pattern` (the scratch table
// can be refilled between calls).
struct PatternEngine {
    // GetMemSize fills the table. Only entries 0 and 1 then get memory and a base pointer here.
    QXB_MEM_TAB_V3 tab[8]{};
    qxtest::Block mem0, mem1;
    QXB3D_BINOSTEREO_HANDLE handle = nullptr;
    // Sizes must be queried before allocation, and both bases must be set before Create. Table 0
    // gets pattern + 3, which is always the random fill (seed 3 for pattern 0), and table 1 gets
    // pattern itself. A run with pattern 1 therefore differs from pattern 0 in both tables.
    PatternEngine(const _QXB3D_BINOSTEREO_ABILITY& a, int pattern) {
        EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), 0);
        mem0 = qxtest::alignedBlock(tab[0].size);
        mem1 = qxtest::alignedBlock(tab[1].size);
        fillPattern(mem0.get(), tab[0].size, pattern + 3);
        fillPattern(mem1.get(), tab[1].size, pattern);
        tab[0].base = mem0.get();
        tab[1].base = mem1.get();
        EXPECT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &handle), 0);
    }
    // refill touches only table 1. Table 0 keeps what Create and earlier calls left in it.
    void refill(int pattern) { fillPattern(mem1.get(), tab[1].size, pattern); }
};

struct EngineRun {
    // matcher goes to parameter 4, frames to the ability's nFrames, rectify to the frame's
    // nRectify, and step is the row stride of the input and output buffers.
    int32_t matcher, frames, rectify, step;
};

// Depth maps of four frames of one engine, the scratch table filled with
// `pattern` before every call (type 1 included).
std::vector<std::vector<uint16_t>> engineFrames(const EngineRun& k, int pattern) {
    // The image is exactly the ability's maximum size, so the engine is sized for these frames and
    // no larger.
    const int W = 640, H = 480;
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = W;
    a.nMaxHeight = H;
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
    a.nFrames = k.frames;
    PatternEngine e(a, pattern);
    _QXB3D_BINOSTEREO_INIT_INPUT init{};
    init.stRect = qxtest::pinholeRect(W, H, 500.0f, 60.0f, 0.01f);
    init.nWidth = W;
    init.nHeight = H;
    init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_HISI;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
    // Each map holds two floats per pixel. The engine writes both maps during the type 1 call, and
    // the test never checks them.
    std::vector<float> mapL(static_cast<size_t>(W) * H * 2), mapR(mapL.size());
    io.pLeftMap = mapL.data();
    io.pRightMap = mapR.data();
    // Process type 1 runs once with the init structs, before the four type 2 frame calls. It uses
    // EXPECT rather than ASSERT because this helper returns a value.
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 1, &init, sizeof init, &io, sizeof io), 0);
    EXPECT_EQ(setParam(e.handle, 1, 9), 0);
    EXPECT_EQ(setParam(e.handle, 2, 0), 0);
    EXPECT_EQ(setParam(e.handle, 3, 64), 0);
    // Parameters 1 to 3 stay fixed. Only parameter 4 varies between the two runs.
    EXPECT_EQ(setParam(e.handle, 4, k.matcher), 0);
    std::vector<std::vector<uint16_t>> res;
    for (int f = 0; f < 4; ++f) {
        // Each frame gets its own scene. Frame 3 uses d = 19 and seed 6, so the frames differ and
        // any state the engine keeps from frame to frame is exercised.
        const auto p = pairOf(W, H, 10 + 3 * f, 3 + f);
        const int st = k.step;
        // Rows are copied at stride st. With st = 650 and W = 640, the last 10 bytes of each row
        // keep 0x11 or 0x22 in every run.
        std::vector<uint8_t> l(static_cast<size_t>(st) * H, 0x11), r(l.size(), 0x22);
        for (int y = 0; y < H; ++y) {
            std::copy_n(p.left.data() + y * W, W, l.data() + y * st);
            std::copy_n(p.right.data() + y * W, W, r.data() + y * st);
        }
        // The depth, left and right outputs cover the whole strided buffer, padding included. The
        // comparison therefore also checks that bytes past W keep their fill or change the same
        // way in every run.
        std::vector<uint16_t> depth(l.size(), 0xBEEF);
        std::vector<uint8_t> rl(l.size(), 0x33), rr(l.size(), 0x44);
        _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
        // The first plane's stride is st. The other three planes are null.
        in.stLeft = ZVA_IMAGE{1, W, H, {st, 0, 0, 0}, {}, {l.data(), nullptr, nullptr, nullptr}};
        in.stRight = ZVA_IMAGE{1, W, H, {st, 0, 0, 0}, {}, {r.data(), nullptr, nullptr, nullptr}};
        in.nRectify = k.rectify;
        _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
        out.stDepth.plane[0] = depth.data();
        out.stRectLeft.plane[0] = rl.data();
        out.stRectRight.plane[0] = rr.data();
        // The scratch is refilled right before each frame with pattern + 17 * f: for pattern 0
        // that is zeros, then seeds 17, 34 and 51, and for pattern 1 it is 0xFF, then seeds 18, 35
        // and 52. At every frame, the two runs therefore see different scratch.
        e.refill(pattern + 17 * f);
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 2, &in, sizeof in, &out, sizeof out), 0);
        // Each frame adds three entries: depth, then the two rectified images widened from bytes
        // to uint16. Entry i is frame i / 3, and i % 3 picks depth, left or right.
        res.push_back(depth);
        res.emplace_back(rl.begin(), rl.end());
        res.emplace_back(rr.begin(), rr.end());
    }
    return res;
}

TEST(StereoScratchContents, EngineDepthFrames) {
    // The first run uses step = W with rectify 1. The second uses padded 650-byte rows with
    // rectify 0 and another matcher value.
    for (const EngineRun& k : std::vector<EngineRun>{{2, 3, 1, 640}, {1, 3, 0, 650}}) {
        const auto ref = engineFrames(k, 0);
        for (int pat : {1, 3}) {
            const auto got = engineFrames(k, pat);
            ASSERT_EQ(got.size(), ref.size());
            for (size_t i = 0; i < ref.size(); ++i) {
                // EXPECT_TRUE on == keeps a failure from printing two whole images. The message
                // names the run, and out i maps to frame and output as in engineFrames.
                EXPECT_TRUE(got[i] == ref[i]) << "matcher " << k.matcher << " frames " << k.frames << " rectify "
                                              << k.rectify << " step " << k.step << " pattern " << pat << " out " << i;
            }
        }
    }
}

// Fused maps of three frames, the scratch refilled before every frame.
std::vector<std::vector<uint16_t>> fuseFrames(int W, int H, int mode, int blur, int pattern, bool inPlace) {
    const QXBI_SIZE mx{W, H};
    uint64_t pb = 0, sb = 0;
    // One query gives both the persistent size pb and the scratch size sb. Init takes both blocks,
    // and ctx then stays in use for all three frames.
    EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(mx, &pb, &sb), 0);
    auto pers = qxtest::alignedBlock(pb, 0);
    auto scr = qxtest::alignedBlock(sb, 0);
    fillPattern(pers.get(), pb, pattern);
    fillPattern(scr.get(), sb, pattern);
    void* ctx = nullptr;
    // ctx lives across the three frames of one run. Frame f's result may depend on what Init and
    // the earlier frames left in pers, so pers is filled only once, before Init.
    EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Init(mx, &ctx, pers.get(), scr.get()), 0);
    std::vector<std::vector<uint16_t>> res;
    std::mt19937 rng(3);
    for (int f = 0; f < 3; ++f) {
        std::vector<uint16_t> d(W * H);
        std::vector<uint8_t> g(W * H);
        for (int i = 0; i < W * H; ++i) {
            // About one depth in seven is 0. The rest are 1000 + 3x plus 0 to 199; x = 10 gives
            // 1030 to 1229. g is random intensity.
            d[i] = static_cast<uint16_t>(rng() % 7 == 0 ? 0 : 1000 + (i % W) * 3 + rng() % 200);
            g[i] = static_cast<uint8_t>(rng());
        }
        std::vector<uint16_t> o(W * H, 0x7777);
        // In place, o starts as a copy of d, and the input pointer below is o itself, so the
        // kernel reads and writes one buffer.
        if (inPlace) o = d;
        _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT in{W, H, g.data(), inPlace ? o.data() : d.data()};
        _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT out{o.data()};
        // blur and mode come from the caller. Every other configuration value is the same in every
        // run.
        _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg{2, 2, W - 2, H - 2, blur, mode, 100, 1, 128, 1, -1};
        // The scratch is refilled each frame with pattern + 5 * f. Pattern 9 gives seeds 9, 14 and
        // 19.
        fillPattern(scr.get(), sb, pattern + 5 * f);
        EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &in, &out, &cfg), 0);
        res.push_back(o);
    }
    return res;
}

TEST(StereoScratchContents, MultiFrameFusion) {
    qxtest::atEveryLevel([](qx::common::SimdLevel level) {
        for (int mode : {1, 2, 3}) {
            // 3 modes × 11 blur values × 3 sizes, each with one reference and four compared runs,
            // and all of that at every SIMD level.
            for (int blur = 1; blur <= 11; ++blur) {
                for (const auto& wh : std::vector<std::pair<int, int>>{{37, 29}, {16, 16}, {65, 7}}) {
                    // The reference uses zeroed blocks and separate input and output.
                    const auto ref = fuseFrames(wh.first, wh.second, mode, blur, 0, false);
                    for (int pat : {1, 2, 9}) {
                        EXPECT_TRUE(fuseFrames(wh.first, wh.second, mode, blur, pat, false) == ref)
                            << "level " << static_cast<int>(level) << " mode " << mode << " blur " << blur << " "
                            << wh.first << "x" << wh.second << " pattern " << pat;
                    }
                    // The in-place run keeps pattern 0, so its only difference from ref is the
                    // aliasing of input and output.
                    EXPECT_TRUE(fuseFrames(wh.first, wh.second, mode, blur, 0, true) == ref) << "in place";
                }
            }
        }
    });
}

// Random sizes and parameters: W from 8 to 127, H from 3 to 62. The loop stops after 5 failing
// trials to keep the output short.
TEST(StereoScratchContents, MultSgbmParams) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel) {
        std::mt19937 rng(1);
        int fails = 0;
        for (int t = 0; t < 60 && fails < 5; ++t) {
            const int W = 8 + rng() % 120, H = 3 + rng() % 60;
            _QXB3D_BINOSTEREO_MSM_PARAM prm{static_cast<int32_t>(rng() % 42), static_cast<int32_t>(rng() % 20),
                                            static_cast<int32_t>(1 + rng() % 64), static_cast<int32_t>(1 + rng() % 3),
                                            static_cast<int32_t>(rng() % 10)};
            const QXBI_SIZE s{W, H};
            // Sets that QXB3D_BINOSTEREO_MSM_cfg_check rejects are skipped before any buffer is
            // made. The random draws later in the trial are skipped too, so the cases that follow
            // depend on which sets were rejected.
            if (QXB3D_BINOSTEREO_MSM_cfg_check(&prm) != 0) continue;
            uint64_t bytes = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &bytes), QXB_STS_OK);
            // d runs from 4 to 13, and the scene seed is a fresh draw.
            const auto p = pairOf(W, H, 4 + rng() % 10, rng());
            auto work = qxtest::alignedBlock(bytes);
            std::vector<int16_t> ref(W * H, 0x5555), got(W * H, 0x5555);
            fillPattern(work.get(), bytes, 0);
            ASSERT_EQ(
                QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, ref.data(), W, s, &prm, work.get()), 0);
            for (int pat = 1; pat < 4; ++pat) {
                fillPattern(work.get(), bytes, pat);
                ASSERT_EQ(
                    QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, got.data(), W, s, &prm, work.get()),
                    0);
                // One mismatch is reported per trial, and the loop then breaks, so later patterns
                // for the same parameters add no more failures.
                if (got != ref) {
                    ++fails;
                    ADD_FAILURE() << W << "x" << H << " win " << prm.nWinSize << " min " << prm.nMinDisp << " num "
                                  << prm.nDispNum << " lev " << prm.nLevelNum << " pen " << prm.nPenalty << " pat "
                                  << pat;
                    break;
                }
            }
        }
    });
}

TEST(StereoScratchContents, BmParams) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel) {
        std::mt19937 rng(2);
        int fails = 0;
        for (int t = 0; t < 60 && fails < 5; ++t) {
            // The _SSE form only gets counts that are multiples of 16 (16, 32, 48 or 64). The
            // plain form gets any count from 1 to 64.
            const bool sse = rng() % 2;
            const int W = 8 + rng() % 150, H = 1 + rng() % 40;
            _QXB3D_BINOSTEREO_BM_CFG cfg{static_cast<uint32_t>(rng() % 54), static_cast<uint32_t>(rng() % 20),
                                         static_cast<uint32_t>(sse ? 16 * (1 + rng() % 4) : 1 + rng() % 64)};
            const QXBI_SIZE s{W, H};
            uint64_t bytes = 0;
            ASSERT_EQ(sse ? QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &bytes) : QXB3D_BINOSTEREO_BM_BufferSize(s, &bytes),
                      0);
            const auto p = pairOf(W, H, 4 + rng() % 10, rng());
            auto work = qxtest::alignedBlock(bytes);
            auto run = [&](std::vector<int16_t>& o) {
                _QXB3D_BINOSTEREO_STEREO_PAIR in{s, p.left.data(), p.right.data()};
                _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                return sse ? QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out, work.get())
                           : QXB3D_BINOSTEREO_BM_Process(&in, &cfg, &out, work.get());
            };
            std::vector<int16_t> ref(W * H, 0x5555), got(W * H, 0x5555);
            fillPattern(work.get(), bytes, 0);
            // A nonzero status on the zero-scratch run means the kernel rejected the
            // configuration, and the trial is dropped. A configuration that was accepted must then
            // succeed with every pattern.
            if (run(ref) != 0) continue;
            for (int pat = 1; pat < 4; ++pat) {
                fillPattern(work.get(), bytes, pat);
                ASSERT_EQ(run(got), 0);
                if (got != ref) {
                    ++fails;
                    ADD_FAILURE() << sse << " " << W << "x" << H << " win " << cfg.nWinSize << " min " << cfg.nMinDisp
                                  << " num " << cfg.nDispNum << " pat " << pat;
                    break;
                }
            }
        }
    });
}

// Writing the speckle output in place over the input must give the same map as writing to a
// separate buffer. The same work block is used for both calls with no refill.
TEST(StereoScratchContents, SpeckleInPlace) {
    std::mt19937 rng(9);
    for (int t = 0; t < 200; ++t) {
        const int W = 1 + rng() % 40, H = 1 + rng() % 30;
        const QXBI_SIZE s{W, H};
        std::vector<int16_t> a(W * H);
        // About one value in three is 0. The rest are 320, 336 or 352 plus 0 to 39.
        for (auto& v : a) v = static_cast<int16_t>(rng() % 3 == 0 ? 0 : 16 * (20 + rng() % 3) + rng() % 40);
        {
            uint64_t bytes = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &bytes), 0);
            auto work = qxtest::alignedBlock(bytes);
            // The bounds are random and may leave the image. With H = 1 and a draw of 2, the
            // second value is -1, and the first and third can also be -1.
            _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG cfg{
                static_cast<int32_t>(rng() % 5) - 1,      H - static_cast<int32_t>(rng() % 3),
                static_cast<int32_t>(rng() % 5) - 1,      W - static_cast<int32_t>(rng() % 3),
                static_cast<int32_t>(rng() % 40),         static_cast<int32_t>(rng() % 20),
                static_cast<uint16_t>(rng() % 2 ? 0 : 7), 0};
            // ip starts as a copy of a, and o starts as the sentinel 0x3333.
            std::vector<int16_t> o(W * H, 0x3333), ip = a;
            _QXB3D_BINOSTEREO_DISP_MAP m{static_cast<uint32_t>(W), static_cast<uint32_t>(H), a.data()};
            _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &cfg, &out, work.get()), 0);
            // Both input and output point to ip, so this call filters in place.
            _QXB3D_BINOSTEREO_DISP_MAP m2{static_cast<uint32_t>(W), static_cast<uint32_t>(H), ip.data()};
            _QXB3D_BINOSTEREO_DISP_OUT out2{ip.data()};
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m2, &cfg, &out2, work.get()), 0);
            EXPECT_EQ(o, ip) << "speckle " << W << "x" << H << " t " << t;
        }
    }
}

// A checkerboard of 40-pixel squares with noise, as a board view.
std::vector<uint8_t> boardImage(int W, int H, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> im(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The squares are offset by 7 in x and 3 in y. At y = 0, x = 32 gives (39 / 40) + (3 /
            // 40) = 0, which is even and bright, while x = 33 gives 1, which is odd and dark.
            const bool b = (((x + 7) / 40) + ((y + 3) / 40)) % 2 == 0;
            // Bright squares take 200 to 219 and dark ones 40 to 59, with random noise from the
            // seed.
            im[y * W + x] = static_cast<uint8_t>((b ? 200 : 40) + rng() % 20);
        }
    return im;
}

// The engine gets the SCORE ability. Both views are the same board with different noise seeds, and
// the result is a 300x250 region at (100, 60) scored with the given window. The status comes back
// through sts, and the output struct is returned by value.
_QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT saddleScores(int pattern, int32_t window, QXB_ALG_STATUS* sts) {
    const int W = 640, H = 480;
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = W;
    a.nMaxHeight = H;
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_SCORE;
    PatternEngine e(a, pattern);
    const auto f = boardImage(W, H, 1), s = boardImage(W, H, 2);
    _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT in{};
    // The image plane pointers are non-const, so the board's data is cast. Nothing shown writes
    // through them.
    in.stFirst = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {const_cast<uint8_t*>(f.data()), nullptr, nullptr, nullptr}};
    in.stSecond = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {const_cast<uint8_t*>(s.data()), nullptr, nullptr, nullptr}};
    in.u.stRegion.nX = 100;
    in.u.stRegion.nY = 60;
    in.u.stRegion.nWidth = 300;
    in.u.stRegion.nHeight = 250;
    in.nWindow = window;
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT out{};
    *sts = QXB3D_BINOSTEREO_Process(e.handle, 4, &in, sizeof in, &out, sizeof out);
    return out;
}

TEST(StereoScratchContents, SaddleScore) {
    // Window 250 equals the region's height, and window 32 is far smaller than it.
    for (int32_t window : {32, 250}) {
        QXB_ALG_STATUS s0 = 0;
        const auto ref = saddleScores(0, window, &s0);
        // Only pattern 2 is compared: 0x7F in table 1, and random seed 5 in table 0.
        for (int pat : {2}) {
            QXB_ALG_STATUS s1 = 0;
            const auto got = saddleScores(pat, window, &s1);
            // The status must match as well as the scores, so a case that is rejected must be
            // rejected under either pattern.
            EXPECT_EQ(s1, s0);
            EXPECT_EQ(std::memcmp(&got, &ref, sizeof got), 0)
                << "window " << window << " pattern " << pat << " scores " << got.nScore[0] << " " << got.nScore[1]
                << " " << got.nScore[2] << " " << got.nScore[3] << " " << got.nPass << " vs " << ref.nScore[0] << " "
                << ref.nScore[1] << " " << ref.nScore[2] << " " << ref.nScore[3] << " " << ref.nPass;
        }
    }
}

template <typename T>
struct SvdOut {
    std::vector<T> u, w, vt;
    // The comparison is bitwise. 0.0 and -0.0 count as different, and NaNs count as equal only
    // when their bits match. The sizes are not checked, since svdWith fixes them from rows and
    // cols.
    bool operator==(const SvdOut& o) const {
        return std::memcmp(u.data(), o.u.data(), u.size() * sizeof(T)) == 0 &&
               std::memcmp(w.data(), o.w.data(), w.size() * sizeof(T)) == 0 &&
               std::memcmp(vt.data(), o.vt.data(), vt.size() * sizeof(T)) == 0;
    }
};

template <typename T>
SvdOut<T> svdWith(const std::vector<T>& a, int rows, int cols, int pattern) {
    // Sizes are given width first, so an r x c matrix is {c, r}. The buffer-size and Svd statuses
    // are ignored; only the outputs are compared.
    const QXBI_SIZE sa{cols, rows};
    uint64_t bytes = 0;
    // sizeof(T) picks the float or double entry points at compile time. Only float and double are
    // instantiated.
    if constexpr (sizeof(T) == 4) {
        _QXB3D_MATH_MAT_Svd_BufferSize_32f(sa, &bytes);
    } else {
        _QXB3D_MATH_MAT_Svd_BufferSize_64f(sa, &bytes);
    }
    auto work = qxtest::alignedBlock(bytes);
    fillPattern(work.get(), bytes, pattern);
    // u is rows × rows, w is rows × cols and vt is cols × cols. All three start at 7 in every run.
    SvdOut<T> o{std::vector<T>(rows * rows, T(7)), std::vector<T>(rows * cols, T(7)),
                std::vector<T>(cols * cols, T(7))};
    const QXBI_SIZE su{rows, rows}, sw{cols, rows}, sv{cols, cols};
    if constexpr (sizeof(T) == 4) {
        _QXB3D_MATH_MAT_Svd_32f(a.data(), sa, o.u.data(), su, o.w.data(), sw, o.vt.data(), sv, work.get());
    } else {
        _QXB3D_MATH_MAT_Svd_64f(a.data(), sa, o.u.data(), su, o.w.data(), sw, o.vt.data(), sv, work.get());
    }
    return o;
}

template <typename T>
void svdPatterns() {
    std::mt19937 rng(4);
    for (const auto& rc :
         std::vector<std::pair<int, int>>{{3, 3}, {5, 3}, {3, 5}, {6, 2}, {2, 6}, {4, 4}, {1, 4}, {4, 1}}) {
        // rank 0 is all zeros. rank 1 is the outer product (i + 1)(j + 2), whose first rows are 2,
        // 3, 4 and 4, 6, 8 for a 3x3. Label 9 fills random values rng() % 1000 / 37.
        for (int rank : {0, 1, 9}) {
            const int r = rc.first, c = rc.second;
            std::vector<T> a(r * c);
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < c; ++j)
                    a[i * c + j] = rank == 0 ? T(0) : (rank == 1 ? T(i + 1) * T(j + 2) : T(rng() % 1000) / T(37));
            // The reference uses zeroed scratch. Patterns 1 to 3 must give the same bits.
            const auto ref = svdWith(a, r, c, 0);
            for (int pat : {1, 2, 3}) {
                EXPECT_TRUE(svdWith(a, r, c, pat) == ref)
                    << sizeof(T) << " " << r << "x" << c << " rank " << rank << " pattern " << pat;
            }
        }
    }
}

TEST(StereoScratchContents, MatrixKitSvd) {
    // Both precisions share one generator seed but start it fresh, so float and double see the
    // same random draws.
    svdPatterns<float>();
    svdPatterns<double>();
}

// Entries of a and b are integers from -50 to 49, for n from 1 to 6 and m from 1 to 3. Pattern 0
// records every result, and patterns 1 to 3 must reproduce each status and every output bit.
TEST(StereoScratchContents, MatrixKitSolveInvDet) {
    std::mt19937 rng(6);
    for (int n = 1; n <= 6; ++n) {
        for (int m = 1; m <= 3; ++m) {
            std::vector<double> a(n * n), b(n * m);
            for (auto& v : a) v = static_cast<double>(rng() % 100) - 50;
            for (auto& v : b) v = static_cast<double>(rng() % 100) - 50;
            // b is n rows of m columns, so its size is {m, n}.
            const QXBI_SIZE sa{n, n}, sb{m, n};
            uint64_t bs = 0, bi = 0, bd = 0, bv = 0;
            // The four buffer-size statuses are ignored.
            _QXB3D_MATH_MAT_Solve_BufferSize_64f(sa, sb, &bs);
            _QXB3D_MATH_MAT_Inv_BufferSize_64f(sa, &bi);
            _QXB3D_MATH_MAT_Det_BufferSize_64f(sa, &bd);
            _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(sb, &bv);
            std::vector<double> x0, i0, s0;
            double d0 = 0;
            int r0 = 0, q0 = 0;
            for (int pat = 0; pat < 4; ++pat) {
                // New blocks are allocated for each pattern, and each gets the pass's fill before
                // use.
                auto ws = qxtest::alignedBlock(bs), wi = qxtest::alignedBlock(bi), wd = qxtest::alignedBlock(bd),
                     wv = qxtest::alignedBlock(bv);
                fillPattern(ws.get(), bs, pat);
                fillPattern(wi.get(), bi, pat);
                fillPattern(wd.get(), bd, pat);
                fillPattern(wv.get(), bv, pat);
                std::vector<double> x(n * m, 9), inv(n * n, 9), sx(m, 0);
                const int r = _QXB3D_MATH_MAT_Solve_64f(a.data(), sa, b.data(), sb, x.data(), sb, ws.get());
                const int q = _QXB3D_MATH_MAT_Inv_64f(a.data(), inv.data(), sa, wi.get());
                const double d = _QXB3D_MATH_MAT_Det_64f(a.data(), sa, wd.get());
                std::vector<double> bb(n);
                // bb is b's first column.
                for (int i = 0; i < n; ++i) bb[i] = b[i * m];
                _QXB3D_MATH_MAT_SvdSolve_64f(b.data(), sb, bb.data(), sx.data(), wv.get());
                if (pat == 0) {
                    x0 = x, i0 = inv, s0 = sx, d0 = d, r0 = r, q0 = q;
                } else {
                    EXPECT_EQ(r, r0);
                    EXPECT_EQ(q, q0);
                    // 8 is sizeof(double), so the memcmp compares whole values bitwise.
                    EXPECT_EQ(std::memcmp(x.data(), x0.data(), x.size() * 8), 0) << n << " " << m << " " << pat;
                    EXPECT_EQ(std::memcmp(inv.data(), i0.data(), inv.size() * 8), 0) << n << " " << pat;
                    EXPECT_EQ(std::memcmp(&d, &d0, 8), 0) << n << " " << pat;
                    EXPECT_EQ(std::memcmp(sx.data(), s0.data(), sx.size() * 8), 0) << n << " " << m << " " << pat;
                }
            }
        }
    }
}

// One image pair, one block-matching configuration and one MultSgbm configuration per trial, run
// at every level. Results and statuses are compared with the first level that ran, so even a
// rejected configuration must fail the same way at every level.
TEST(StereoScratchContents, LevelsAgree) {
    std::mt19937 rng(12);
    for (int t = 0; t < 150; ++t) {
        const int W = 1 + rng() % 90, H = 1 + rng() % 40;
        const QXBI_SIZE s{W, H};
        const auto p = pairOf(W, H, 3 + rng() % 12, rng());
        // block matching, _SSE form, at every level
        _QXB3D_BINOSTEREO_BM_CFG cfg{static_cast<uint32_t>(rng() % 30), static_cast<uint32_t>(rng() % 8),
                                     static_cast<uint32_t>(16 * (1 + rng() % 2))};
        uint64_t bytes = 0;
        // Buffer-size statuses are ignored here. If a size is rejected, the statuses compared
        // below carry that outcome.
        QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &bytes);
        std::vector<std::vector<int16_t>> bm;
        std::vector<QXB_ALG_STATUS> bs;
        // MultSgbm
        _QXB3D_BINOSTEREO_MSM_PARAM prm{static_cast<int32_t>(rng() % 42), static_cast<int32_t>(rng() % 6),
                                        static_cast<int32_t>(2 + rng() % 40), static_cast<int32_t>(1 + rng() % 3),
                                        static_cast<int32_t>(rng() % 10)};
        uint64_t sb = 0;
        QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &sb);
        std::vector<std::vector<int16_t>> sg;
        std::vector<QXB_ALG_STATUS> ss;
        qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
            // Each level gets a fresh work block with whatever contents alignedBlock gives it.
            auto work = qxtest::alignedBlock(bytes);
            std::vector<int16_t> o(W * H, 0x5555);
            _QXB3D_BINOSTEREO_STEREO_PAIR in{s, p.left.data(), p.right.data()};
            _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
            // The _SSE matcher runs only at kSse42 and above, so bm can hold fewer entries than
            // sg.
            if (level >= qx::common::SimdLevel::kSse42) {
                bs.push_back(QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out, work.get()));
                bm.push_back(o);
            }
            auto w2 = qxtest::alignedBlock(sb);
            std::vector<int16_t> d(W * H, 0x5555);
            ss.push_back(
                QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, d.data(), W, s, &prm, w2.get()));
            sg.push_back(d);
        });
        // Index 0 is the first level that collected a result. Each later level is compared with
        // it.
        for (size_t i = 1; i < bm.size(); ++i) {
            EXPECT_EQ(bs[i], bs[0]);
            EXPECT_TRUE(bm[i] == bm[0]) << "bm level " << i << " " << W << "x" << H << " win " << cfg.nWinSize
                                        << " min " << cfg.nMinDisp << " num " << cfg.nDispNum;
        }
        for (size_t i = 1; i < sg.size(); ++i) {
            EXPECT_EQ(ss[i], ss[0]);
            EXPECT_TRUE(sg[i] == sg[0]) << "sgm level " << i << " " << W << "x" << H << " win " << prm.nWinSize
                                        << " min " << prm.nMinDisp << " num " << prm.nDispNum << " lev "
                                        << prm.nLevelNum;
        }
    }
}

// Every matcher and filter on the smallest images, in blocks that end at an
// unreadable page.
TEST(StereoScratchContents, TinyImages) {
    // The input blocks are W*H bytes and d is W*H int16. Any read or write past their end touches
    // the unreadable page.
    for (int W : {1, 2, 3, 5, 8, 12}) {
        for (int H : {1, 2, 3, 5, 9}) {
            const QXBI_SIZE s{W, H};
            std::mt19937 rng(W * 31 + H);
            qxtest::Guarded l(W * H), r(W * H), d(2 * W * H);
            for (int i = 0; i < W * H; ++i) {
                l.as<uint8_t>()[i] = static_cast<uint8_t>(rng());
                r.as<uint8_t>()[i] = static_cast<uint8_t>(rng());
            }
            for (int win : {0, 5, 41}) {
                for (int lev = 1; lev <= 3; ++lev) {
                    for (int num : {2, 5, 64}) {
                        // Every combination of window, level count and count is offered, and the
                        // ones cfg_check rejects are skipped.
                        _QXB3D_BINOSTEREO_MSM_PARAM prm{win, 0, num, lev, 3};
                        if (QXB3D_BINOSTEREO_MSM_cfg_check(&prm) != 0) continue;
                        uint64_t sb = 0;
                        ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &sb), 0);
                        // The scratch is exactly the queried size, filled with 0xFF, and guarded
                        // in the same way.
                        qxtest::Guarded w(sb, 0xFF);
                        EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(l.as<uint8_t>(), W, r.as<uint8_t>(), W, d.as<int16_t>(), W,
                                                            s, &prm, w.as<void>()),
                                  0);
                    }
                }
            }
            uint64_t mb = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &mb), 0);
            qxtest::Guarded mw(mb, 0xFF);
            // The median runs in place on d, read as uint16 with stride W. d holds whatever the
            // last MultSgbm call wrote, or its initial fill if every set was skipped.
            EXPECT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(d.as<uint16_t>(), W, d.as<uint16_t>(), W, s, mw.as<void>()), 0);
        }
    }
}

TEST(StereoScratchContents, MultSgbmSteps) {
    std::mt19937 rng(21);
    for (int t = 0; t < 60; ++t) {
        const int W = 9 + rng() % 70, H = 5 + rng() % 40;
        // Each stride is W plus 0 to 8, chosen separately for left, right and output.
        const int ls = W + rng() % 9, rs = W + rng() % 9, ds = W + rng() % 9;
        const QXBI_SIZE s{W, H};
        _QXB3D_BINOSTEREO_MSM_PARAM prm{static_cast<int32_t>(1 + rng() % 20), static_cast<int32_t>(rng() % 4),
                                        static_cast<int32_t>(2 + rng() % 30), static_cast<int32_t>(1 + rng() % 3), 3};
        const auto p = pairOf(W, H, 3 + rng() % 8, rng());
        uint64_t sb = 0;
        // The reference uses packed strides. The same work block is then reused without a refill
        // for the strided call.
        QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &sb);
        auto work = qxtest::alignedBlock(sb);
        std::vector<int16_t> ref(W * H, 0x5555);
        ASSERT_EQ(QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, ref.data(), W, s, &prm, work.get()),
                  0);
        // Padding bytes keep 0xA5 and 0x5A, so a kernel that read past W on a row would see them.
        std::vector<uint8_t> l(ls * H, 0xA5), r(rs * H, 0x5A);
        for (int y = 0; y < H; ++y) {
            std::copy_n(p.left.data() + y * W, W, l.data() + y * ls);
            std::copy_n(p.right.data() + y * W, W, r.data() + y * rs);
        }
        // The eight extra elements after the last row catch writes past the end of the output.
        std::vector<int16_t> d(ds * H + 8, 0x3C3C);
        ASSERT_EQ(QXB3D_BINOSTEREO_MultSgbm(l.data(), ls, r.data(), rs, d.data(), ds, s, &prm, work.get()), 0);
        int bad = 0, canary = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < ds; ++x) {
                const int16_t v = d[y * ds + x];
                // The first W columns of each row must equal the packed reference. Columns W to ds
                // - 1 must keep 0x3C3C.
                if (x < W)
                    bad += v != ref[y * W + x];
                else
                    canary += v != 0x3C3C;
            }
        }
        // The eight tail elements must also keep 0x3C3C.
        for (int k = 0; k < 8; ++k) canary += d[ds * H + k] != 0x3C3C;
        EXPECT_EQ(bad, 0) << W << "x" << H << " steps " << ls << " " << rs << " " << ds << " win " << prm.nWinSize
                          << " lev " << prm.nLevelNum;
        EXPECT_EQ(canary, 0) << W << "x" << H << " steps " << ls << " " << rs << " " << ds;
    }
}

// Depth maps of type 6 over four frames, both memory tables filled with
// `pattern` before the engine is created.
std::vector<std::vector<uint16_t>> fusedFrames(int mode, int pattern) {
    const int W = 97, H = 61;
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    // The engine is sized for 640x480 while the frames are 97x61, so each frame fills only part of
    // what the engine allows.
    a.nMaxWidth = 640;
    a.nMaxHeight = 480;
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_FUSE;
    QXB_MEM_TAB_V3 tab[8]{};
    EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), 0);
    auto m0 = qxtest::alignedBlock(tab[0].size), m1 = qxtest::alignedBlock(tab[1].size);
    // The two tables get different fills: pattern goes to table 0 and pattern + 1 to table 1.
    fillPattern(m0.get(), tab[0].size, pattern);
    fillPattern(m1.get(), tab[1].size, pattern + 1);
    tab[0].base = m0.get();
    tab[1].base = m1.get();
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    EXPECT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &h), 0);
    // The mode under test is set through parameter 257.
    EXPECT_EQ(setParam(h, 257, mode), 0);
    std::vector<std::vector<uint16_t>> res;
    std::mt19937 rng(8);
    for (int f = 0; f < 4; ++f) {
        std::vector<uint16_t> d(W * H), o(W * H, 0x4444);
        std::vector<uint8_t> g(W * H);
        for (int i = 0; i < W * H; ++i) {
            // About one depth in five is 0. The rest run from 800 to 1099.
            d[i] = static_cast<uint16_t>(rng() % 5 == 0 ? 0 : 800 + rng() % 300);
            g[i] = static_cast<uint8_t>(rng());
        }
        _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT in{};
        in.stDepth = ZVA_IMAGE{3, W, H, {W, 0, 0, 0}, {}, {d.data(), nullptr, nullptr, nullptr}};
        in.stIntensity = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {g.data(), nullptr, nullptr, nullptr}};
        ZVA_IMAGE out{3, W, H, {W, 0, 0, 0}, {}, {o.data(), nullptr, nullptr, nullptr}};
        // Table 1 is refilled with pattern + 7 * f before each frame. Pattern 0 therefore gives
        // zeros at frame 0 even though Create saw 0xFF.
        fillPattern(m1.get(), tab[1].size, pattern + 7 * f);
        // Process type 6 writes straight into the ZVA_IMAGE over o.
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(h, 6, &in, sizeof in, &out, sizeof out), 0);
        res.push_back(o);
    }
    return res;
}

TEST(StereoScratchContents, EngineFusionFrames) {
    for (int mode : {1, 2, 3}) {
        // Pattern 0 is the reference for each mode, and patterns 1 to 3 must match it frame for
        // frame.
        const auto ref = fusedFrames(mode, 0);
        for (int pat : {1, 2, 3}) EXPECT_TRUE(fusedFrames(mode, pat) == ref) << "mode " << mode << " pattern " << pat;
    }
}

TEST(StereoScratchContents, UnionMidFiltInPlace) {
    std::mt19937 rng(31);
    for (int t = 0; t < 300; ++t) {
        const int W = 1 + rng() % 20, H = 1 + rng() % 12;
        // Each stride is W plus 0 to 3. Buffers have 64 extra elements, and the fill loops below
        // cover them too.
        const int as = W + rng() % 4, bs = W + rng() % 4, ds = W + rng() % 4;
        const QXBI_SIZE s{W, H};
        std::vector<uint16_t> a(as * H + 64);
        std::vector<int16_t> b(bs * H + 64);
        for (auto& v : a) v = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : 300 + rng() % 40);
        for (auto& v : b) v = static_cast<int16_t>(rng() % 3 == 0 ? 0 : 300 + rng() % 40);
        std::vector<uint16_t> ref(ds * H, 0);
        // The reference writes to its own buffer.
        ASSERT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(a.data(), as, b.data(), bs, ref.data(), ds, s), 0);
        // over a
        {
            // buf is sized for the larger stride, so output rows at stride ds can fall over input
            // rows at stride as. With W = 5, as = 6 and ds = 8, row 1 reads 6 to 10 and writes 8
            // to 12.
            std::vector<uint16_t> buf(std::max(as, ds) * H + 64);
            // Only W values per row are copied, and the rest of buf stays zero.
            for (int y = 0; y < H; ++y) std::copy_n(a.data() + y * as, W, buf.data() + y * as);
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(buf.data(), as, b.data(), bs, buf.data(), ds, s), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(buf[y * ds + x], ref[y * ds + x]) << "over a " << W << "x" << H << " " << as << " " << ds;
        }
        // over b
        {
            std::vector<int16_t> buf(std::max(bs, ds) * H + 64);
            for (int y = 0; y < H; ++y) std::copy_n(b.data() + y * bs, W, buf.data() + y * bs);
            // The int16 buffer is passed as the uint16 output. Every value is 0 or from 300 to
            // 339, so the cast in the check reads the same number.
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(a.data(), as, buf.data(), bs,
                                                         reinterpret_cast<uint16_t*>(buf.data()), ds, s),
                      0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(static_cast<uint16_t>(buf[y * ds + x]), ref[y * ds + x])
                        << "over b " << W << "x" << H << " " << bs << " " << ds;
        }
        // median check over its input
        {
            uint64_t mb = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &mb), 0);
            auto work = qxtest::alignedBlock(mb);
            std::vector<uint16_t> out(ds * H, 0);
            // The non-aliased median, from a at stride as to stride ds, is the reference. The
            // in-place call below reuses the same work block.
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(a.data(), as, out.data(), ds, s, work.get()), 0);
            std::vector<uint16_t> buf(std::max(as, ds) * H + 64);
            for (int y = 0; y < H; ++y) std::copy_n(a.data() + y * as, W, buf.data() + y * as);
            ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(buf.data(), as, buf.data(), ds, s, work.get()), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(buf[y * ds + x], out[y * ds + x]) << "mid " << W << "x" << H << " " << as << " " << ds;
        }
    }
}

// The _SSE block matcher's wider kernels work in bands of output rows: heights
// around the band size and windows up to the largest, against the SSE4.2 kernel.
TEST(StereoScratchContents, BmBandsAgree) {
    std::mt19937 rng(41);
    for (int t = 0; t < 60; ++t) {
        // Heights cycle through t % 14, over values close to 64 and to 128.
        const int H = std::vector<int>{60, 63, 64, 65, 66, 67, 100, 127, 128, 129, 130, 131, 150, 193}[t % 14];
        const uint32_t win = std::vector<uint32_t>{0, 1, 4, 5, 9, 21, 33, 53}[rng() % 8];
        const uint32_t D = 16 * (1 + rng() % 3), minD = rng() % 5;
        // The width always leaves room for minD + D + win + 2 columns, and up to 39 more. With win
        // 53, D 48 and minD 4, W is at least 107.
        const int W = static_cast<int>(minD + D + win + 2 + rng() % 40);
        const QXBI_SIZE s{W, H};
        const auto p = pairOf(W, H, 3 + rng() % 10, rng());
        _QXB3D_BINOSTEREO_BM_CFG cfg{win, minD, D};
        uint64_t bytes = 0;
        QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &bytes);
        std::vector<std::vector<int16_t>> outs;
        qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
            // Levels below kSse42 are skipped, so outs holds only the levels at or above it.
            if (level < qx::common::SimdLevel::kSse42) return;
            // Every level's scratch starts filled with 0xFF.
            auto work = qxtest::alignedBlock(bytes, 0xFF);
            std::vector<int16_t> o(W * H, 0x5555);
            _QXB3D_BINOSTEREO_STEREO_PAIR in{s, p.left.data(), p.right.data()};
            _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
            ASSERT_EQ(QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out, work.get()), 0);
            outs.push_back(o);
        });
        for (size_t i = 1; i < outs.size(); ++i) {
            int bad = 0, first = -1;
            for (int k = 0; k < W * H; ++k)
                if (outs[i][k] != outs[0][k]) {
                    if (first < 0) first = k;
                    ++bad;
                }
            // The message gives the number of differing pixels and the row and column of the first
            // one, taken as first / W and first % W.
            EXPECT_EQ(bad, 0) << "level " << i << " " << W << "x" << H << " win " << win << " min " << minD << " D "
                              << D << " first at row " << (first < 0 ? -1 : first / W) << " col "
                              << (first < 0 ? -1 : first % W);
        }
    }
}

}  // namespace
