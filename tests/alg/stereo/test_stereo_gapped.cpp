// The engine's matchers, post-filters, depth pipeline and multi-frame fusion
// with every scratch block placed apart: their sources are compiled into this
// program over the gapped carver of gapped_scratch.h, so a kernel that reads
// or writes past its own block into the next one (invisible in a buffer of
// exactly the reported size, where the next block is real memory) meets a
// poisoned gap (ASan) or leaves a changed canary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include "gapped_scratch.h"
#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_msm.h"
#include "stereo_test_util.h"

namespace {

using qx::common::SimdLevel;

// Runs body at every SIMD level the processor has.
void atLevels(const char* what, const std::function<void()>& body) {
    for (SimdLevel level :
         qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        SCOPED_TRACE(testing::Message() << what << ", SIMD level " << static_cast<int>(level));
        qx::common::setSimdLevelCap(level);
        body();
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// Gaps armed from construction; check() disarms them and expects every
// canary intact. The memory carved while armed must stay allocated until
// check(): a gap in memory freed and handed out again would be overwritten
// by its next owner.
struct Armed {
    Armed() { qxtest::armGaps(); }
    ~Armed() {
        if (!checked) qxtest::disarmGaps();
    }
    void check() {
        checked = true;
        EXPECT_EQ(qxtest::disarmGaps(), 0);
    }
    bool checked = false;
};

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(g() & 255);
    return v;
}

// Rows of `src` (w x h) shifted left by `shift` pixels, noise where they run out.
std::vector<uint8_t> shifted(const std::vector<uint8_t>& src, int w, int h, int shift) {
    std::vector<uint8_t> out = noise(src.size(), 99);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x + shift < w; ++x)
            out[static_cast<size_t>(y) * w + x] = src[static_cast<size_t>(y) * w + x + shift];
    return out;
}

// A depth sequence through the engine at one SIMD level: process type 1,
// then frames of process type 2 (rectified and not, in turn) and a type 5.
// The block matcher runs at the plain level, whose scratch is carved block by
// block (its _SSE form places its pieces itself).
struct Sequence {
    int w, h;
    int32_t matcher, window, minDisp, dispNum;
    uint32_t frames;
    SimdLevel level;
};

TEST(StereoGapped, DepthPipelineThroughTheEngine) {
    const Sequence cases[] = {
        {641, 481, 2, 5, 100, 32, 3, SimdLevel::kAvx512},
        {643, 480, 1, 21, 0, 64, 3, SimdLevel::kPlain},
    };
    for (const Sequence& c : cases) {
        const std::vector<uint8_t> L = noise(static_cast<size_t>(c.w) * c.h, 5);
        const std::vector<uint8_t> R = shifted(L, c.w, c.h, c.minDisp + 9);
        {  // the engine and its gaps end before the level is restored
            qx::common::setSimdLevelCap(c.level);
            _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
            a.nMaxWidth = c.w;
            a.nMaxHeight = c.h;
            a.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
            a.nFrames = c.frames;
            qxtest::Engine e;
            Armed armed;
            ASSERT_EQ(e.make(a), QXB_STS_OK);
            _QXB3D_BINOSTEREO_INIT_INPUT init{};
            init.stRect = qxtest::pinholeRect(c.w, c.h, 500.0f, 60.0f, -0.05f);
            init.nWidth = c.w;
            init.nHeight = c.h;
            init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_FPGA;
            _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
            ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 1, &init, sizeof init, &io, sizeof io), QXB_STS_OK);
            const _QXB3D_BINOSTEREO_PARAM prm[4] = {{1, c.window}, {2, c.minDisp}, {3, c.dispNum}, {4, c.matcher}};
            for (_QXB3D_BINOSTEREO_PARAM p : prm)
                ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, QXB3D_BINOSTEREO_SET_PARAM, &p, sizeof p), QXB_STS_OK);
            const int n = c.w * c.h;
            std::vector<uint16_t> depth(static_cast<size_t>(n));
            std::vector<uint8_t> rl(static_cast<size_t>(n)), rr(static_cast<size_t>(n));
            _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
            in.stLeft =
                ZVA_IMAGE{1, c.w, c.h, {c.w, 0, 0, 0}, {}, {const_cast<uint8_t*>(L.data()), nullptr, nullptr, nullptr}};
            in.stRight =
                ZVA_IMAGE{1, c.w, c.h, {c.w, 0, 0, 0}, {}, {const_cast<uint8_t*>(R.data()), nullptr, nullptr, nullptr}};
            _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
            out.stDepth.plane[0] = depth.data();
            out.stRectLeft.plane[0] = rl.data();
            out.stRectRight.plane[0] = rr.data();
            for (uint32_t k = 0; k < 2; ++k) {
                in.nRectify = k;
                ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 2, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
            }
            _QXB3D_BINOSTEREO_IMAGE_PAIR pin{in.stLeft, in.stRight};
            _QXB3D_BINOSTEREO_IMAGE_PAIR pout{out.stRectLeft, out.stRectRight};
            ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 5, &pin, sizeof pin, &pout, sizeof pout), QXB_STS_OK);
            armed.check();
        }
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    }
}

// The kernels called on their own, on small, odd, one-row and one-column
// sizes, with scratch of exactly the reported size.
TEST(StereoGapped, KernelsOnSmallSizes) {
    const QXBI_SIZE sizes[] = {{1, 1}, {2, 2}, {3, 9}, {9, 3}, {1, 40}, {40, 1}, {7, 5}, {33, 21}, {64, 48}, {97, 31}};
    for (QXBI_SIZE s : sizes) {
        const size_t n = static_cast<size_t>(s.width) * s.height;
        const std::vector<uint8_t> L = noise(n, 3);
        const std::vector<uint8_t> R = shifted(L, s.width, s.height, 2);
        atLevels("multi-scale matcher", [&] {
            for (int levels : {1, 2, 3}) {
                for (const _QXB3D_BINOSTEREO_MSM_PARAM& prm : {_QXB3D_BINOSTEREO_MSM_PARAM{5, 0, 16, levels, 4},
                                                               _QXB3D_BINOSTEREO_MSM_PARAM{41, 3, 32, levels, 9}}) {
                    uint64_t bytes = 0;
                    ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &bytes), QXB_STS_OK);
                    qxtest::Block work = qxtest::alignedBlock(bytes);
                    std::vector<int16_t> disp(n);
                    uint64_t midBytes = 0;
                    ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &midBytes), QXB_STS_OK);
                    qxtest::Block mid = qxtest::alignedBlock(midBytes);
                    Armed armed;
                    ASSERT_EQ(QXB3D_BINOSTEREO_MultSgbm(L.data(), s.width, R.data(), s.width, disp.data(), s.width, s,
                                                        &prm, work.get()),
                              QXB_STS_OK);
                    ASSERT_EQ(
                        QXB3D_BINOSTEREO_MSM_MidFilt(reinterpret_cast<uint16_t*>(disp.data()), s.width,
                                                     reinterpret_cast<uint16_t*>(disp.data()), s.width, s, mid.get()),
                        QXB_STS_OK);
                    armed.check();
                }
            }
        });
        atLevels("post-filters", [&] {
            std::vector<int16_t> disp(n), prev(n), out(n);
            std::mt19937 g(8);
            for (size_t i = 0; i < n; ++i) {
                disp[i] = static_cast<int16_t>(g() % 3 == 0 ? 0 : 16 * (g() % 20));
                prev[i] = static_cast<int16_t>(g() % 3 == 0 ? 0 : 16 * (g() % 20));
            }
            _QXB3D_BINOSTEREO_DISP_MAP map{static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height),
                                           disp.data()};
            _QXB3D_BINOSTEREO_DISP_OUT dst{disp.data()};
            uint64_t bytes = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &bytes), QXB_STS_OK);
            qxtest::Block work = qxtest::alignedBlock(bytes);
            const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG speckle{0, s.height, 0, s.width, 48, 300, 0, 0};
            Armed armed;
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&map, &speckle, &dst, work.get()), QXB_STS_OK);
            armed.check();
            const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hole{
                0, static_cast<uint32_t>(s.height), 0, static_cast<uint32_t>(s.width), 11, 0, 5, 0};
            ASSERT_EQ(QXB3D_BINOSTEREO_FILL_HOLE_Process(&map, &hole, &dst), QXB_STS_OK);
            for (uint32_t bins : {1u, 16u, 300u}) {
                ASSERT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(bins, &bytes), QXB_STS_OK);
                qxtest::Block fw = qxtest::alignedBlock(bytes);
                Armed fusing;
                const _QXB3D_BINOSTEREO_DISP_PAIR pair{static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height),
                                                       disp.data(), prev.data()};
                const _QXB3D_BINOSTEREO_FUSE_DISP_CFG fcfg{0, s.height, 0, s.width, 3, bins, 16};
                _QXB3D_BINOSTEREO_DISP_OUT od{out.data()};
                ASSERT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_Process(&pair, &fcfg, &od, fw.get()), QXB_STS_OK);
                ASSERT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&pair, &fcfg, &od, fw.get()), QXB_STS_OK);
                fusing.check();
            }
        });
        atLevels("multi-frame fusion", [&] {
            uint64_t pb = 0, sb = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(s, &pb, &sb), QXB_STS_OK);
            qxtest::Block persist = qxtest::alignedBlock(pb), scratch = qxtest::alignedBlock(sb);
            void* ctx = nullptr;
            std::vector<uint16_t> depth(n, 1000), fused(n);
            Armed armed;
            ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Init(s, &ctx, persist.get(), scratch.get()), QXB_STS_OK);
            const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT in{s.width, s.height, L.data(), depth.data()};
            const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT out{fused.data()};
            for (int32_t mode : {1, 2, 3}) {
                for (int32_t off : {-64, 0, 1, 64}) {
                    const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg{0,   0, s.width, s.height, 11,  mode,
                                                               100, 1, 70,      off,      -off};
                    ASSERT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &in, &out, &cfg), QXB_STS_OK);
                }
            }
            armed.check();
        });
    }
}

// The block matcher on the narrowest images it takes and on short ones.
TEST(StereoGapped, BlockMatcherOnNarrowImages) {
    for (QXBI_SIZE s : {QXBI_SIZE{40, 1}, QXBI_SIZE{40, 2}, QXBI_SIZE{41, 5}, QXBI_SIZE{57, 23}, QXBI_SIZE{300, 9}}) {
        const size_t n = static_cast<size_t>(s.width) * s.height;
        const std::vector<uint8_t> L = noise(n, 4);
        const std::vector<uint8_t> R = shifted(L, s.width, s.height, 3);
        atLevels("block matching", [&] {
            for (const _QXB3D_BINOSTEREO_BM_CFG& cfg :
                 {_QXB3D_BINOSTEREO_BM_CFG{5, 0, 16}, _QXB3D_BINOSTEREO_BM_CFG{21, 2, 16},
                  _QXB3D_BINOSTEREO_BM_CFG{5, 0, 32}}) {
                if (static_cast<uint32_t>(s.width) <= cfg.nMinDisp + cfg.nDispNum - 1 + 2 * (cfg.nWinSize / 2) + 1) {
                    continue;
                }
                std::vector<uint8_t> pl(n), pr(n);
                const _QXB3D_BINOSTEREO_STEREO_PAIR pair{s, L.data(), R.data()};
                _QXB3D_BINOSTEREO_PAIR_OUT pre{pl.data(), pr.data()};
                const _QXB3D_BINOSTEREO_PREPROCESS_CFG pcfg{1, 31};
                ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(&pair, &pre, &pcfg), QXB_STS_OK);
                const _QXB3D_BINOSTEREO_STEREO_PAIR ppair{s, pl.data(), pr.data()};
                std::vector<int16_t> disp(n);
                _QXB3D_BINOSTEREO_DISP_OUT out{disp.data()};
                uint64_t bytes = 0;
                ASSERT_EQ(QXB3D_BINOSTEREO_BM_BufferSize(s, &bytes), QXB_STS_OK);
                qxtest::Block work = qxtest::alignedBlock(bytes);
                Armed armed;
                ASSERT_EQ(QXB3D_BINOSTEREO_BM_Process(&ppair, &cfg, &out, work.get()), QXB_STS_OK);
                armed.check();
            }
        });
    }
}

}  // namespace
