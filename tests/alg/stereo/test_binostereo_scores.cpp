// An engine with the score ability (bit 0x02) end to end: its scratch is the
// largest of the three image scores' needs, and the process types 3, 4, 11,
// 12, 13 and 14 run on the real workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../stereocalib/score_scenes.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxb3d_binostereo_fuse.h"
#include "stereo_test_util.h"

namespace {

using qxtest::Engine;
using qxtest::Pt2;

// The ability for these tests: 1280×960, one frame, the board grid of the score scenes, and the
// caller's flags and views. Value initialisation leaves nReserved 0.
_QXB3D_BINOSTEREO_ABILITY ScoreAbility(uint32_t flags, uint32_t views) {
    _QXB3D_BINOSTEREO_ABILITY a{};
    a.nMaxWidth = 1280;
    a.nMaxHeight = 960;
    a.nFlags = flags;
    a.nFrames = 1;
    a.nBoardCols = qxtest::kScoreCols;
    a.nBoardRows = qxtest::kScoreRows;
    a.nViews = views;
    return a;
}

// A single-plane image whose step equals its width. Value initialisation leaves the other steps 0
// and planes null.
ZVA_IMAGE Image(uint32_t format, int32_t w, int32_t h, const void* plane) {
    ZVA_IMAGE im{};
    im.format = format;
    im.width = w;
    im.height = h;
    im.step[0] = w;
    im.plane[0] = const_cast<void*>(plane);
    return im;
}

// An ASSERT inside a void helper returns only from the helper, so the calling test goes on after a
// failure.
void SetParam(QXB3D_BINOSTEREO_HANDLE h, uint32_t id, int32_t v) {
    _QXB3D_BINOSTEREO_PARAM p{id, v};
    ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(h, 1, &p, sizeof p), QXB_STS_OK);
}

// Table 1 must be the largest of the three worker buffer sizes, rounded up to 128. A largest need
// of 1000 would give (1000 + 127) / 128 × 128 = 1024. Table 0 stays 384, and the state's scratch
// pointer is table 1's base.
TEST(BinoStereoScores, ScratchIsTheLargestOfTheThreeScores) {
    const QXBI_SIZE m{1280, 960};
    // Without bit 0x08 the views are not checked; the sharpness score is
    // still sized with them.
    for (uint32_t views : {0u, 6u, 40u}) {
        for (uint32_t flags : {0x02u, 0x22u}) {
            uint64_t saddle = 0, sharp = 0, rgbd = 0;
            ASSERT_EQ(QXB3D_BINOSTEREO_SaddleScore_BufferSize(m, &saddle), QXB_STS_OK);
            // The sharpness buffer depends on the views, so views 0 and 40 give different needs.
            ASSERT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize(m, views, 40, &sharp), QXB_STS_OK);
            ASSERT_EQ(QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(m, 40, &rgbd), QXB_STS_OK);
            const uint64_t want = (std::max({saddle, sharp, rgbd}) + 127) / 128 * 128;
            const _QXB3D_BINOSTEREO_ABILITY a = ScoreAbility(flags, views);
            Engine e;
            ASSERT_EQ(e.make(a), QXB_STS_OK) << flags << " " << views;
            EXPECT_EQ(e.tab[0].size, 384u);
            EXPECT_EQ(e.tab[1].size, want);
            EXPECT_EQ(e.tab[1].attribute, 0u);
            EXPECT_EQ(e.spec()->pScratch, e.mem1.get());
        }
    }
}

// A seeded texture: every window statistic is non-zero.
std::vector<uint8_t> Texture(int w, int h, uint32_t seed) {
    // A 6-pixel checkerboard of 70 and 170 with seeded noise of -20..+20. Values stay within
    // 50..190, and the same seed gives the same image on every run.
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cell = ((x / 6) + (y / 6)) % 2 ? 170 : 70;
            img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(cell + static_cast<int>(rng() % 41) - 20);
        }
    return img;
}

TEST(BinoStereoScores, SaddleScoreOneAndSeveralRegions) {
    Engine e;
    ASSERT_EQ(e.make(ScoreAbility(0x02, 6)), QXB_STS_OK);
    const std::vector<uint8_t> first = Texture(640, 480, 3);
    std::vector<uint8_t> second = first;
    // The second image loses its texture in the lower right region.
    for (int y = 240; y < 480; ++y)
        for (int x = 320; x < 640; ++x) second[static_cast<size_t>(y) * 640 + x] = 120;
    _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT in{};
    in.stFirst = Image(ZVA_FMT_MONO8, 640, 480, first.data());
    // Both inputs show the first image, so the first call compares an image with itself.
    in.stSecond = Image(ZVA_FMT_MONO8, 640, 480, first.data());
    in.u.stRegion = {32, 48, 256, 192};
    in.nWindow = 64;
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT out{};
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 4, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    // All four scores are 90, which passes the default threshold 80 of parameter 514.
    for (uint32_t s : out.nScore) EXPECT_EQ(s, 90u);
    EXPECT_EQ(out.nPass, 1u);
    SetParam(e.handle, 514, 91);  // second threshold above 90
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 4, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    EXPECT_EQ(out.nPass, 0u);
    // Restores the default so the region checks below use threshold 80.
    SetParam(e.handle, 514, 80);

    // Type 14: each output the smallest over the regions (oracle: type 4 per region).
    in.stSecond.plane[0] = second.data();
    // The upper-left quadrant and exactly the flattened lower-right quadrant. The second region
    // fails on its own.
    const int32_t regions[2][4] = {{0, 0, 320, 240}, {320, 240, 320, 240}};
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT single[2];
    for (int k = 0; k < 2; ++k) {
        in.u.stRegion = {regions[k][0], regions[k][1], regions[k][2], regions[k][3]};
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 4, &in, sizeof in, &single[k], sizeof single[k]), QXB_STS_OK);
    }
    EXPECT_EQ(single[0].nPass, 1u);
    EXPECT_EQ(single[1].nPass, 0u);
    // Type 14 reads the union as a region list: a count and a pointer to four ints per region.
    in.u.stRegions.nCount = 2;
    in.u.stRegions.nReserved = 0;
    in.u.stRegions.pRegions = &regions[0][0];
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 14, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out.nScore[i], std::min(single[0].nScore[i], single[1].nScore[i])) << i;
    // Type 14 passes only if every region passes; here the second does not.
    EXPECT_EQ(out.nPass, 0u);
}

TEST(BinoStereoScores, DepthScoresRun) {
    Engine e;
    ASSERT_EQ(e.make(ScoreAbility(0x02, 6)), QXB_STS_OK);
    // A constant 1500 everywhere except a 60×30 hole of zeros at x 100..159, y 100..129.
    std::vector<uint16_t> depth(640 * 480, 1500);
    for (int y = 100; y < 130; ++y)
        for (int x = 100; x < 160; ++x) depth[static_cast<size_t>(y) * 640 + x] = 0;
    _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT in{};
    in.stDepth = Image(ZVA_FMT_DEPTH16, 640, 480, depth.data());
    in.nX = 90;
    in.nY = 90;
    // The region starting at (90, 90), 120 wide and 90 high, contains the whole hole.
    in.u.stSize = {120, 90};
    int32_t out = -1, want = -1;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 3, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    // The direct worker call on the same plane is the reference value.
    ASSERT_EQ(QXB3D_BINOSTEREO_DepthScore(depth.data(), 640, {640, 480}, 0, 0, &want, {90, 90}, {120, 90}), 0u);
    EXPECT_EQ(out, want);
    EXPECT_LT(out, 100);
    const int32_t regions[] = {90, 90, 120, 90, 300, 300, 60, 60};
    // For type 13, nX holds the region count and pRegions points at two regions of four ints. The
    // second region, at (300, 300), has no hole.
    in.nX = 2;
    in.u.pRegions = regions;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 13, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    ASSERT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(depth.data(), 640, {640, 480}, 0, 0, 2, regions, &want), 0u);
    EXPECT_EQ(out, want);
    EXPECT_LT(out, 100);
}

TEST(BinoStereoScores, SharpnessScoreProcess) {
    Engine e;
    ASSERT_EQ(e.make(ScoreAbility(0x02, 6)), QXB_STS_OK);
    const double pitch = 44;
    std::vector<std::vector<uint8_t>> images;
    uint32_t want = 100;
    auto in = std::make_unique<_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT>();
    // Zeroes every field of the record, including those not set below.
    std::memset(in.get(), 0, sizeof *in);
    // Two rendered views, the sharper one shown four times.
    for (int i = 0; i < 2; ++i) {
        // Two renderings at different offsets with parameter 0.5 and 2.0. want is the smaller
        // oracle score of the two, starting from 100.
        const Pt2 o{60.25 + 90 * i, 50.25 + 60 * i};
        images.push_back(qxtest::ScoreBoards(640, 480, pitch, {o}, 0.5 + 1.5 * i));
        want = std::min(want, qxtest::SharpnessOracle(images.back(), 640, 480, {qxtest::ScoreCorners(pitch, o)}));
    }
    // Slot 2 shows the second rendering and the other four slots show the first.
    for (int i = 0; i < 5; ++i) in->stImage[i] = Image(ZVA_FMT_MONO8, 640, 480, images[i == 2 ? 1 : 0].data());
    const int32_t boards[5] = {1, 1, 1, 1, 1};
    const uint32_t windows[5] = {9, 9, 9, 9, 9};
    in->nViews = 5;
    in->pList1 = boards;
    in->pList2 = windows;
    in->nBoardType = 1;
    uint32_t out = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 11, in.get(), sizeof *in, &out, sizeof out), QXB_STS_OK);
    EXPECT_EQ(out, want);
    EXPECT_LT(want, 100u);
    // A failing location: the worker's status, and the output written anyway (0).
    const std::vector<uint8_t> blank(640 * 480, 128);
    // Slot 3 becomes a flat 128 image. The call returns the worker's own status, and the output is
    // overwritten with 0 from 77.
    in->stImage[3].plane[0] = const_cast<uint8_t*>(blank.data());
    out = 77;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 11, in.get(), sizeof *in, &out, sizeof out), 0x32001001u);
    EXPECT_EQ(out, 0u);
}

TEST(BinoStereoScores, RgbdCalibScoreProcess) {
    Engine e;
    ASSERT_EQ(e.make(ScoreAbility(0x02, 6)), QXB_STS_OK);
    const qxtest::RgbdScene s(1000);
    _QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT in{};
    // Half-size image, full-size image and a half-size depth plane.
    in.stHalf = Image(ZVA_FMT_MONO8, s.kHalfW, s.kHalfH, s.half.data());
    in.stFull = Image(ZVA_FMT_MONO8, s.kFullW, s.kFullH, s.full.data());
    in.stDepth = Image(ZVA_FMT_DEPTH16, s.kHalfW, s.kHalfH, s.depth.data());
    in.nBoardType = 1;
    in.nValue196 = 1;   // boards per image
    in.nValue200 = 15;  // window
    // The half camera at 204 (four floats), P at 220, the full camera at 284,
    // the distortion at 300.
    auto* bytes = reinterpret_cast<uint8_t*>(&in);
    // The half camera is copied to byte offset 204 of the record.
    std::memcpy(bytes + 204, s.halfCam, sizeof s.halfCam);
    std::memcpy(in.fValues220, s.p, sizeof s.p);
    std::memcpy(in.fValues284, s.fullCam, sizeof s.fullCam);
    std::memcpy(in.fValues300, s.dist, sizeof s.dist);
    uint32_t out = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 12, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    // The record was not written back: nValue200 stays 15.
    EXPECT_GE(out, 97u);
    EXPECT_EQ(in.nValue200, 15);
    // 2.5 px off: about 50.
    in.fValues220[3] += 2.5f * 1000 / 800;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 12, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    EXPECT_NEAR(static_cast<double>(out), 50.0, 2.0);
    EXPECT_EQ(in.nValue200, 15);  // not halved by either call
    // Two boards asked, one in each image: the worker's status, the output cleared.
    in.nValue196 = 2;
    out = 77;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 12, &in, sizeof in, &out, sizeof out), 0x32002001u);
    EXPECT_EQ(out, 0u);
}

}  // namespace
