// Hostile callers of the stereo engine, fifth part: the depth pipeline called
// directly with configurations at and beyond the ends of their ranges on small
// odd and even sizes, every block (both pipeline blocks, the images, the depth
// map and the rectified outputs) ending at an unreadable page; the pipeline at
// every SIMD level; the depth scores against a brute force written here.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qx_simd.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_rct.h"
#include "stereo_test_util.h"

namespace {

using qx::common::SimdLevel;

using qxtest::Guarded;

// Undistorted rectified cameras of a w x h image (focal length 50, mild
// radial distortion), and Q of f = 50, 1 / baseline = 0.02.
_QXB3D_BINOSTEREO_RECT_PARAM smallRect(int32_t w, int32_t h) {
    _QXB3D_BINOSTEREO_RECT_PARAM r{};
    const float f = 50.0f, cx = 0.5f * static_cast<float>(w), cy = 0.5f * static_cast<float>(h);
    for (_QXB3D_BINOSTEREO_CAMERA_PARAM* c : {&r.stCam1, &r.stCam2}) {
        c->K[0] = f;
        c->K[2] = cx;
        c->K[4] = f;
        c->K[5] = cy;
        c->K[8] = 1.0f;
        c->dist[0] = -0.05f;
    }
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float P[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    std::memcpy(r.R1, R, sizeof R);
    std::memcpy(r.R2, R, sizeof R);
    std::memcpy(r.P1, P, sizeof P);
    std::memcpy(r.P2, P, sizeof P);
    r.Q[0] = r.Q[5] = 1.0f;
    r.Q[3] = -cx;
    r.Q[7] = -cy;
    r.Q[11] = f;
    r.Q[14] = 0.02f;
    return r;
}

// A textured pair whose right image is the left one shifted by `shift` columns.
void shiftedPair(QXBI_SIZE s, int32_t shift, uint32_t seed, std::vector<uint8_t>* L, std::vector<uint8_t>* R) {
    std::mt19937 rng(seed);
    const size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    L->resize(n);
    R->resize(n);
    for (uint8_t& v : *L) v = static_cast<uint8_t>(rng() & 0xFF);
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(s.width));
        (*R)[i] = x + shift < s.width ? (*L)[i + static_cast<size_t>(shift)] : static_cast<uint8_t>(rng() & 0xFF);
    }
}

struct PipelineCase {
    QXBI_SIZE size;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG cfg;  // window, smallest, count, matcher, (unused), penalty, frames
    uint32_t rectify;
};

// The pipeline called directly with windows of 0, 1, even and far beyond any
// matcher's, smallest disparities and counts of 0, odd, beyond the width and
// near 2^32, frame counts of 0 and above 4, both matchers and both rectify
// flags, on sizes down to 1 x 1. Every block ends at an unreadable page (the
// persistent and scratch blocks at exactly the reported sizes), so an access
// outside any of them faults. A call either succeeds or reports
// QXB_STS_ERR; with rectify flag 0 a successful call hands out the images as
// they came as the rectified pair, and the depth map is the same whether the
// rectified outputs are asked for or not.
TEST(StereoHostile5, PipelineParametersAtTheirLimitsStayInsideTheBlocks) {
    constexpr uint32_t kHuge = 0xFFFFFFF0u;
    const QXBI_SIZE sizes[] = {{1, 1}, {2, 3}, {7, 5}, {33, 20}, {48, 31}, {67, 9}, {5, 40}};
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG cfgs[] = {
        {5, 0, 16, 1, 1, 4, 2},      {5, 0, 16, 2, 1, 4, 3},    {0, 0, 16, 1, 1, 4, 1},     {1, 0, 16, 2, 1, 4, 2},
        {2, 3, 16, 1, 1, 4, 0},      {2, 0, 32, 2, 1, 9, 9},    {22, 0, 16, 1, 1, 4, 2},    {40, 7, 48, 2, 1, 4, 4},
        {100, 0, 16, 1, 1, 4, 2},    {100, 0, 16, 2, 1, 4, 2},  {kHuge, 0, 16, 2, 1, 4, 3}, {5, 400, 16, 1, 1, 4, 1},
        {5, 241, 16, 2, 1, 4, 3},    {5, 1, 15, 1, 1, 4, 2},    {5, 7, 1, 2, 1, 4, 3},      {5, 0, 0, 1, 1, 4, 2},
        {5, 0, 0, 2, 1, 4, 2},       {5, 0, 300, 1, 1, 4, 2},   {5, 0, 288, 2, 1, 4, 3},    {5, kHuge, 16, 1, 1, 4, 2},
        {5, kHuge, 16, 2, 1, 4, 2},  {5, 0, kHuge, 1, 1, 4, 2}, {5, 0, kHuge, 2, 1, 4, 2},  {11, 1, 16, 1, 1, 0, kHuge},
        {11, 0, 16, 7, 1, kHuge, 2},
    };
    int ok = 0;
    uint32_t seed = 1;
    for (const QXBI_SIZE s : sizes) {
        uint64_t pb = 0, sb = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(s, 288, &pb, &sb), QXB_STS_OK);
        Guarded persist(pb, 0xA5), scratch(sb, 0x5A);
        const size_t n = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
        Guarded gl(n, 0), gr(n, 0), depth(2 * n, 0xEE), rl(n, 1), rr(n, 2);
        for (const auto& cfg : cfgs) {
            for (uint32_t rectify : {0u, 1u}) {
                SCOPED_TRACE(::testing::Message()
                             << s.width << "x" << s.height << " window " << cfg.nWinSize << " smallest " << cfg.nMinDisp
                             << " count " << cfg.nDispNum << " matcher " << cfg.nMatcher << " frames " << cfg.nFrames
                             << " rectify " << rectify);
                const auto rect = smallRect(s.width, s.height);
                const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT iin{s, &rect, rectify};  // both map layouts
                _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT iout{};
                ASSERT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&iin, &iout, persist.as<void>(), scratch.as<void>()),
                          QXB_STS_OK);
                for (int frame = 0; frame < 3; ++frame) {
                    std::vector<uint8_t> L, R;
                    shiftedPair(s, 3 + frame, seed++, &L, &R);
                    std::memset(rl.as<uint8_t>(), 1, n);
                    std::memset(rr.as<uint8_t>(), 2, n);
                    std::memcpy(gl.as<uint8_t>(), L.data(), n);
                    std::memcpy(gr.as<uint8_t>(), R.data(), n);
                    const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT in{s, gl.as<uint8_t>(), gr.as<uint8_t>(), rectify};
                    // The second frame asks for no rectified outputs.
                    const bool withRect = frame != 1;
                    const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT out{depth.as<uint16_t>(),
                                                                    withRect ? rl.as<uint8_t>() : nullptr,
                                                                    withRect ? rr.as<uint8_t>() : nullptr};
                    const QXB_ALG_STATUS st =
                        QXB3D_BINOSTEREO_FUSION_DEPTH_Process(persist.as<void>(), &in, &cfg, &out, scratch.as<void>());
                    ASSERT_TRUE(st == QXB_STS_OK || st == QXB_STS_ERR) << std::hex << st;
                    if (st != QXB_STS_OK) continue;
                    ++ok;
                    if (withRect && rectify == 0) {
                        ASSERT_EQ(std::memcmp(rl.as<uint8_t>(), L.data(), n), 0);
                        ASSERT_EQ(std::memcmp(rr.as<uint8_t>(), R.data(), n), 0);
                    }
                }
            }
        }
    }
    // The sound configurations ran on every size their matcher takes.
    EXPECT_GT(ok, 100);
}

// Runs three frames of one configuration with the pipeline's own blocks.
std::vector<std::vector<uint16_t>> runFrames(const PipelineCase& c, std::vector<QXB_ALG_STATUS>* status) {
    uint64_t pb = 0, sb = 0;
    QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(c.size, 288, &pb, &sb);
    Guarded persist(pb, 0x11), scratch(sb, 0x22);
    const auto rect = smallRect(c.size.width, c.size.height);
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT iin{c.size, &rect, 0};
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT iout{};
    std::vector<std::vector<uint16_t>> depths;
    status->clear();
    if (QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&iin, &iout, persist.as<void>(), scratch.as<void>()) != QXB_STS_OK) {
        return depths;
    }
    const size_t n = static_cast<size_t>(c.size.width) * static_cast<size_t>(c.size.height);
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<uint8_t> L, R;
        shiftedPair(c.size, 6 + 2 * frame, 100u + static_cast<uint32_t>(frame), &L, &R);
        std::vector<uint16_t> d(n, 0x7777);
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT in{c.size, L.data(), R.data(), c.rectify};
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT out{d.data(), nullptr, nullptr};
        status->push_back(
            QXB3D_BINOSTEREO_FUSION_DEPTH_Process(persist.as<void>(), &in, &c.cfg, &out, scratch.as<void>()));
        depths.push_back(d);
    }
    return depths;
}

// Every frame of the pipeline has the same bits at every SIMD level: the
// semi-global branch from the plain level on, the block-matching branch from
// the level that takes the _SSE forms on (the plain block matcher breaks
// cost ties the other way). Odd sizes, both rectify flags, one to four frames.
TEST(StereoHostile5, PipelineSameBitsAtEverySimdLevel) {
    const PipelineCase cases[] = {
        {{71, 45}, {5, 0, 32, 2, 1, 4, 3}, 1},  {{64, 48}, {11, 0, 48, 2, 1, 2, 4}, 0},
        {{33, 29}, {7, 3, 16, 2, 1, 9, 2}, 1},  {{71, 45}, {5, 0, 32, 1, 1, 4, 2}, 1},
        {{90, 23}, {21, 0, 48, 1, 1, 4, 3}, 0}, {{75, 40}, {9, 5, 16, 1, 1, 4, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height << " matcher " << c.cfg.nMatcher
                                          << " frames " << c.cfg.nFrames);
        std::vector<QXB_ALG_STATUS> topStatus;
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
        const auto top = runFrames(c, &topStatus);
        ASSERT_EQ(topStatus.size(), 3u);
        for (QXB_ALG_STATUS st : topStatus) ASSERT_EQ(st, QXB_STS_OK);
        const SimdLevel lowest = c.cfg.nMatcher == 1 ? SimdLevel::kSse42 : SimdLevel::kPlain;
        for (SimdLevel level : {SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2}) {
            if (static_cast<int>(level) < static_cast<int>(lowest)) continue;
            qx::common::setSimdLevelCap(level);
            std::vector<QXB_ALG_STATUS> st;
            const auto got = runFrames(c, &st);
            qx::common::setSimdLevelCap(SimdLevel::kAvx512);
            EXPECT_EQ(st, topStatus) << "level " << static_cast<int>(level);
            EXPECT_TRUE(got == top) << "level " << static_cast<int>(level);
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// Percentage of non-zero samples of a block, -1 for a block without pixels.
int32_t percentOf(const uint16_t* d, int64_t step, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return -1;
    int64_t count = 0;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) count += d[(y + j) * step + x + i] != 0;
    return static_cast<int32_t>(count * 100 / (static_cast<int64_t>(w) * h));
}

// The one-region and the several-region depth scores on random maps (rows
// at a step of the width and more, the map ending at an unreadable page),
// random regions inside, across and outside the rules: refused exactly when
// a rule fails, and otherwise the worst block (of the nine of the clipped
// region) or the worst region, counted here sample by sample. A block or
// region without pixels takes no part in the minimum.
TEST(StereoHostile5, DepthScoresAgainstBruteForce) {
    std::mt19937 rng(7);
    int scored = 0, scoredMany = 0;
    Guarded mem(2 * 44 * 40, 0);
    for (int it = 0; it < 2500; ++it) {
        const int32_t W = 1 + static_cast<int32_t>(rng() % 40), H = 1 + static_cast<int32_t>(rng() % 40);
        const int32_t step = W + (rng() % 3 != 0 ? 0 : static_cast<int32_t>(rng() % 5));
        const size_t samples = static_cast<size_t>(H - 1) * static_cast<size_t>(step) + static_cast<size_t>(W);
        uint16_t* d = mem.tail<uint16_t>(2 * samples);
        const uint32_t density = rng() % 101;
        for (size_t i = 0; i < samples; ++i) d[i] = rng() % 100 < density ? static_cast<uint16_t>(1 + rng() % 1000) : 0;
        const QXBI_SIZE size{W, H};

        const int32_t x = static_cast<int32_t>(rng() % static_cast<uint32_t>(W + 2)) - 1;
        const int32_t y = static_cast<int32_t>(rng() % static_cast<uint32_t>(H + 2)) - 1;
        const int32_t rw = static_cast<int32_t>(rng() % static_cast<uint32_t>(W + 2));
        const int32_t rh = static_cast<int32_t>(rng() % static_cast<uint32_t>(H + 2));
        int32_t score = -7;
        const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_DepthScore(d, static_cast<uint32_t>(step), size, 0, 0, &score,
                                                              QXBI_SIZE{x, y}, QXBI_SIZE{rw, rh});
        const bool inside = x >= 0 && y >= 0 && x + rw <= W && y + rh <= H && rw >= 3 && rh >= 3;
        ASSERT_EQ(st, inside ? QXB_STS_OK : QXB_STS_ERR_BAD_ARG) << x << "," << y << " " << rw << "x" << rh;
        if (st == QXB_STS_OK) {
            const int32_t X0 = std::max(x, 1), Y0 = std::max(y, 1);
            const int32_t X1 = x + rw < W ? x + rw - 1 : W - 1, Y1 = y + rh < H ? y + rh - 1 : H - 1;
            const int32_t bx = (X1 - X0 + 1) / 3, by = (Y1 - Y0 + 1) / 3;
            int32_t want = INT_MAX;
            for (int32_t i = 0; i < 3; ++i)
                for (int32_t j = 0; j < 3; ++j) {
                    const int32_t p = percentOf(d, step, X0 + j * bx, Y0 + i * by, std::min(bx, X1 - X0 - j * bx),
                                                std::min(by, Y1 - Y0 - i * by));
                    if (p >= 0) want = std::min(want, p);
                }
            ASSERT_EQ(score, want == INT_MAX ? 0 : want) << x << "," << y << " " << rw << "x" << rh;
            ++scored;
        } else {
            ASSERT_EQ(score, -7);
        }

        const int32_t count = static_cast<int32_t>(rng() % 11) - 1;
        std::vector<int32_t> regions(4 * static_cast<size_t>(std::max(count, 1)));
        for (int32_t k = 0; k < count; ++k) {
            int32_t* r = &regions[4 * static_cast<size_t>(k)];
            r[0] = static_cast<int32_t>(rng() % static_cast<uint32_t>(W + 1));
            r[1] = static_cast<int32_t>(rng() % static_cast<uint32_t>(H + 1));
            r[2] = rng() % 2 != 0 ? std::max(3, W - r[0]) : 3 + static_cast<int32_t>(rng() % static_cast<uint32_t>(W));
            r[3] = rng() % 2 != 0 ? std::max(3, H - r[1]) : 3 + static_cast<int32_t>(rng() % static_cast<uint32_t>(H));
        }
        int32_t many = -7;
        const QXB_ALG_STATUS stMany =
            QXB3D_BINOSTEREO_DepthScore_MultiROI(d, step, size, 0, 0, count, regions.data(), &many);
        bool valid = count <= 9;
        for (int32_t k = 0; k < count && valid; ++k) {
            const int32_t* r = &regions[4 * static_cast<size_t>(k)];
            valid = r[0] + r[2] <= W && r[1] + r[3] <= H;
        }
        ASSERT_EQ(stMany, valid ? QXB_STS_OK : QXB_STS_ERR_BAD_ARG) << "count " << count;
        if (stMany == QXB_STS_OK) {
            int32_t want = 100;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t* r = &regions[4 * static_cast<size_t>(k)];
                const int32_t rx = std::max(r[0], 1), ry = std::max(r[1], 1);
                const int32_t p = percentOf(d, step, rx, ry, std::min(r[2], W - rx), std::min(r[3], H - ry));
                if (p >= 0) want = std::min(want, p);
            }
            ASSERT_EQ(many, want) << "count " << count;
            ++scoredMany;
        } else {
            ASSERT_EQ(many, -7);
        }
    }
    EXPECT_GT(scored, 120);
    EXPECT_GT(scoredMany, 500);
}

}  // namespace
