// Hostile callers of the stereo calibration area, fourteenth round: the
// stereo calibrations (every mode of the first version, the graph-based
// version, both flows), the quality scores, the RGB-D calibrations and the
// calibration correction on caller scratch that holds zeros, all ones, NaN
// patterns, huge doubles, random bytes or what a call on other views left
// there, and the flows on records that held anything before the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The stereo scene renderer's pair type comes before the rig's function of
// that name.
#include "board_render.h"
#include "qx_stereo_synth.h"
#include "qx_test_scratch.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxbi_calib_score.h"
#include "qxbi_stereo_flow.h"
#include "rgbd_plane_render.h"
#include "rgbd_rig_fixture.h"
#include "score_scenes.h"
#include "stereo_flow_fixture.h"
#include "stereo_graph_fixture.h"
#include "stereo_rig_fixture.h"

using namespace qxtest;

namespace {

// Every mode of the first-version stereo calibration from records 1 % off:
// records, poses and the 284-byte output.
TEST(StereoScratchHostile14, EveryModeGivesTheSameBitsOnAnyScratch) {
    // Two sets built with different fourth and fifth arguments, so a call on b leaves other bytes
    // in the scratch than a call on a; `other` picks b.
    const StereoSet a = MakeStereoSet(9, 9, 6, 0.3, 7), b = MakeStereoSet(9, 9, 6, 0.5, 11);
    // The scratch is sized for the larger view count and the larger point count of the two sets,
    // so one buffer fits a call on either set.
    const int n = std::max(a.n, b.n);
    const uint32_t m = static_cast<uint32_t>(std::max(a.maxCount, b.maxCount));
    uint64_t bytes = 0;
    _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(n), m, &bytes);
    // Modes 1 through 5 each go through the whole scratch check on their own.
    for (uint32_t mode = 1; mode <= 5; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // The lambda builds every input afresh from the chosen set on each run, so the bytes it
        // returns depend only on the set and on the scratch.
        expectScratchIndependent(bytes, [&](void* buf, bool other) {
            const StereoSet& s = other ? b : a;
            // The start is 1 % off: left fx (K[0]) times 1.01 and right fy (K[4]) times 0.99; the
            // poses are copies because the call writes them.
            QXBI_CAMERA_PARA L = s.left, R = s.right;
            L.K[0] *= 1.01f;
            R.K[4] *= 0.99f;
            std::vector<float> lp = s.lposes, rp = s.rposes;
            uint8_t out[284];
            // One fixed pattern before each run, so bytes the call leaves alone compare equal
            // between runs and only written bytes can differ.
            std::memset(out, 0xAB, sizeof out);
            const QXBI_STEREO_FIX_PARA fix{};
            // The printout is captured and compared too, so a printed value that came from scratch
            // contents would also show up.
            testing::internal::CaptureStdout();
            const int32_t st =
                _QXBI_StereoCalibPara(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), m,
                                      s.n, mode, &L, lp.data(), &R, rp.data(), out, buf, fix);
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(st, 0);
            // The compared bytes are the status, both camera records as written back, both pose
            // arrays, the 284-byte output and the printout.
            OutBytes o;
            o.add(&st, 1);
            o.add(&L, 1);
            o.add(&R, 1);
            o.add(lp);
            o.add(rp);
            o.add(out, sizeof out);
            o.add(printed.data(), printed.size());
            return o;
        });
    }
}

// Returns n consecutive integers starting at `from`: Iota(8, 1) gives 1..8.
std::vector<int> Iota(int n, int from) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// The graph-based second version: records, left poses, result and report.
TEST(StereoScratchHostile14, GraphVersionGivesTheSameBitsOnAnyScratch) {
    // Set a pairs views 0..7 on both cameras and set b pairs views 1..8, both drawn from 10 views.
    const std::vector<int> va[2] = {Iota(8, 0), Iota(8, 0)};
    const std::vector<int> vb[2] = {Iota(8, 1), Iota(8, 1)};
    const StereoLists a = MakeStereoLists(10, va, 0.3, 3), b = MakeStereoLists(10, vb, 0.5, 5);
    uint64_t bytes = 0;
    // Sized for the 8 views each call passes.
    ASSERT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(8, a.pattern, &bytes), 0);
    expectScratchIndependent(bytes, [&](void* buf, bool other) {
        // A fresh copy per run; each camera record's pose pointer is aimed at the copy's own pose
        // array, so the call writes into this run's copy.
        StereoLists s = other ? b : a;
        for (CameraLists& c : s.cam) c.cam.poses = c.poses.data();
        QXBI_STEREO_CALIB_PARA res;
        std::memset(&res, 0x5A, sizeof res);
        testing::internal::CaptureStdout();
        const int32_t st = _QXBI_StereoCalibPara_v2(
            s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(), s.cam[1].image.data(),
            s.cam[1].ids.data(), s.cam[1].counts.data(), s.pattern, 8, &s.cam[0].cam, s.cam[0].poses.data(),
            &s.cam[1].cam, s.cam[1].poses.data(), &res, buf, FreeFix());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, 0);
        OutBytes o;
        o.add(&st, 1);
        // The pointer is nulled before its record is added because its address changes from run to
        // run and would make equal results differ.
        for (CameraLists& c : s.cam) {
            c.cam.poses = nullptr;  // the record's pointer, not a result
            o.add(&c.cam, 1);
        }
        // Only the left poses go into the compared bytes.
        o.add(s.cam[0].poses);
        o.add(&res, 1);
        o.add(printed.data(), printed.size());
        return o;
    });
}

// The board here, 8 x 6 with square 20, matches the one runFlow configures; the noise of 0.1 makes
// the corners inexact, and singleRatio goes to the rig as is (0 for flow 1, 0.3 for flow 2).
RigData FlowRig(int captures, double singleRatio, uint32_t seed) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = captures;
    cfg.board.cols = 8;
    cfg.board.rows = 6;
    cfg.board.square = 20;
    cfg.noiseSigma = 0.1;
    cfg.singleCameraRatio = singleRatio;
    cfg.seed = seed;
    return GenerateRig(cfg);
}

// Flow 1 in `mode` (1..5) on 9 images, or flow 2 (mode 0) on each camera's
// own views, into a record filled with `recFill`: status, record, printout.
OutBytes runFlow(int mode, const RigData& rig, void* buf, uint8_t recFill) {
    // The corner arrays are rebuilt from the rig on every run, so nothing a previous call wrote
    // carries over.
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    QXBI_STEREO_ESTIMATE_CFG c{};
    c.imageSize = QXBI_SIZE{640, 480};
    c.cols = 8;
    c.rows = 6;
    c.square = 20;
    // Flow 2 still takes a config; it gets mode 1, while flow 1 takes its mode as given.
    c.mode = mode == 0 ? 1 : mode;
    QXBI_STEREO_CAMERA_PARA rec;
    // The record holds recFill in every byte before the call, so the compared bytes show any byte
    // the flow does not write.
    std::memset(&rec, recFill, sizeof rec);
    testing::internal::CaptureStdout();
    // Flow 1 takes the capture count of the rig; flow 2 takes only the two corner records.
    const int32_t st = mode == 0
                           ? _QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &c, buf)
                           : _QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, rig.config.captures, &rec, &c, buf);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, 0);
    OutBytes o;
    o.add(&st, 1);
    o.add(&rec, 1);  // flow 2's pose and point pointers lie in this same scratch
    o.add(printed.data(), printed.size());
    return o;
}

// Both flows (flow 1 in a first-version mode and in the graph mode), with
// the checks that run after them.
TEST(StereoScratchHostile14, FlowsGiveTheSameBitsOnAnyScratch) {
    // Flow 1 runs on the nine-capture rigs a1 and b1, flow 2 on the 13-capture rigs a2 and b2 with
    // the 0.3 single ratio.
    const RigData a1 = FlowRig(9, 0, 4), b1 = FlowRig(9, 0, 9);
    const RigData a2 = FlowRig(13, 0.3, 6), b2 = FlowRig(13, 0.3, 8);
    uint64_t bytes = 0;
    // Sized for 13, the larger capture count, so the one size serves both flows.
    _QXBI_EstimateStereoPara_BufferSize(13, &bytes);
    for (int mode : {1, 5, 0}) {
        SCOPED_TRACE(testing::Message() << (mode == 0 ? "flow 2" : "flow 1, mode ") << mode);
        expectScratchIndependent(
            bytes,
            [&](void* buf, bool other) {
                // Mode 0 (flow 2) picks the 13-capture rigs, every other mode the nine-capture
                // ones.
                const RigData& rig = mode == 0 ? (other ? b2 : a2) : (other ? b1 : a1);
                // Each run fills its record with 0xA5, so only the scratch differs between runs.
                return runFlow(mode, rig, buf, 0xA5);
            },
            {ScratchFill::kOnes, ScratchFill::kFloatNan, ScratchFill::kRandom, ScratchFill::kStale});
    }
}

// A flow writes every byte of its record: what the record held before does
// not show.
TEST(StereoScratchHostile14, FlowRecordsHoldingAnythingGiveTheSameBits) {
    const RigData a1 = FlowRig(9, 0, 4), a2 = FlowRig(13, 0.3, 6);
    uint64_t bytes = 0;
    _QXBI_EstimateStereoPara_BufferSize(13, &bytes);
    // The vector starts as zeros, which is the scratch the reference run sees.
    std::vector<uint64_t> buf(bytes / 8 + 1);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        // The reference record starts as all zeros; 0xFF and 0x7F are then tried against it.
        const OutBytes ref = runFlow(mode, mode == 0 ? a2 : a1, buf.data(), 0x00);
        for (uint8_t fill : {0xFF, 0x7F}) {
            // The reference run left its own bytes in the scratch; zeroing it again gives each
            // later run the reference's starting scratch, so only the record's earlier contents
            // differ.
            std::fill(buf.begin(), buf.end(), 0);
            EXPECT_TRUE(runFlow(mode, mode == 0 ? a2 : a1, buf.data(), fill).b == ref.b) << int{fill};
        }
    }
}

// A w x h grey image of 7-wide, 5-tall blocks, each one of four levels drawn from mt19937 with the
// given seed, so a seed always gives the same image; edge blocks are cut by the min. For 301 x 203
// that is 43 full blocks across and 41 rows, the last one 3 pixels tall.
std::vector<uint8_t> Textured(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> im(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    const uint8_t levels[4] = {20, 90, 160, 230};
    for (int32_t by = 0; by < h; by += 5)
        for (int32_t bx = 0; bx < w; bx += 7) {
            const uint8_t v = levels[rng() % 4];
            for (int32_t y = by; y < std::min(h, by + 5); ++y)
                for (int32_t x = bx; x < std::min(w, bx + 7); ++x) im[static_cast<size_t>(y) * w + x] = v;
        }
    return im;
}

// The saddle score (window statistics, Otsu histograms, blob labelling in
// the scratch) for windows from the smallest to the image's height, the
// sharpness score and the RGB-D calibration score (board location and pose
// in the scratch).
TEST(StereoScratchHostile14, ScoresGiveTheSameBitsOnAnyScratch) {
    // Odd sizes, so rows and windows do not fall on round multiples.
    const int32_t w = 301, h = 203;
    // Set a pairs the board image with texture a; set b pairs two textures, so its call leaves
    // other contents in the scratch.
    const std::vector<uint8_t> board = ScoreBoards(w, h, 20, {{60.25, 60.25}}, 0.6);
    const std::vector<uint8_t> a = Textured(w, h, 2), b1 = Textured(w, h, 3), b2 = Textured(w, h, 4);
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_SaddleScore_BufferSize({w, h}, &bytes), 0u);
    // Window sizes from 32 up to 203, the image's full height.
    for (int32_t win : {32, 64, 203}) {
        SCOPED_TRACE(testing::Message() << "saddle window " << win);
        expectScratchIndependent(bytes, [&](void* buf, bool other) {
            const uint32_t th[4] = {50, 50, 50, 50};
            // The five score outputs start at zero and are compared together with the status.
            uint32_t s[5] = {};
            const int32_t st = QXB3D_BINOSTEREO_SaddleScore(other ? b1.data() : board.data(), w,
                                                            other ? b2.data() : a.data(), w, {w, h}, win, {3, 0},
                                                            {w - 7, h}, th, &s[0], &s[1], &s[2], &s[3], &s[4], buf);
            EXPECT_EQ(st, 0);
            OutBytes o;
            o.add(&st, 1);
            o.add(s, 5);
            return o;
        });
    }

    const std::vector<uint8_t> one = ScoreBoards(640, 480, 20, {{60.25, 60.25}}, 0.6);
    // `one` holds one board and `two` holds two, so boardsA {1, 2} matches planesA and boardsB {2,
    // 1} matches the swapped planesB; the other 38 entries stay null.
    const std::vector<uint8_t> two = ScoreBoards(640, 480, 24, {{100.25, 80.25}, {400.25, 200.25}}, 1.2);
    const uint8_t* planesA[40] = {one.data(), two.data()};
    const uint8_t* planesB[40] = {two.data(), one.data()};
    const int32_t boardsA[2] = {1, 2}, boardsB[2] = {2, 1};
    const uint32_t windows[2] = {9, 9};
    const _QXB3D_BINOSTEREO_BOARD_CFG cfg = ScoreBoardCfg();
    ASSERT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize({640, 480}, 2, 40, &bytes), 0u);
    {
        SCOPED_TRACE("sharpness");
        expectScratchIndependent(bytes, [&](void* buf, bool other) {
            // Set to 7 before each call, so the compared score is the one the call writes.
            uint32_t score = 7;
            const int32_t st = QXB3D_BINOSTEREO_SharpnessScore(other ? planesB : planesA, 640, {640, 480}, 2, &cfg,
                                                               other ? boardsB : boardsA, windows, &score, buf);
            EXPECT_EQ(st, 0);
            OutBytes o;
            o.add(&st, 1);
            o.add(&score, 1);
            return o;
        });
    }

    // The same kind of scene at 600 and at 900; the far one is the other set.
    const RgbdScene near(600), far(900);
    ASSERT_EQ(QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize({640, 480}, 1, &bytes), 0u);
    // Window 0 and window 9 each get the scratch check.
    for (int32_t window : {0, 9}) {
        SCOPED_TRACE(testing::Message() << "RGB-D score, window " << window);
        expectScratchIndependent(bytes, [&](void* buf, bool other) {
            const RgbdScene& s = other ? far : near;
            uint32_t score = 7;
            const int32_t boards = 1;
            const int32_t st =
                QXB3D_BINOSTEREO_RgbdCalibScore(s.full.data(), s.kFullW, {s.kFullW, s.kFullH}, s.half.data(), s.kHalfW,
                                                {s.kHalfW, s.kHalfH}, s.depth.data(), s.kHalfW, {s.kHalfW, s.kHalfH},
                                                &cfg, &boards, &window, s.halfCam, s.p, s.fullCam, s.dist, &score, buf);
            EXPECT_EQ(st, 0);
            OutBytes o;
            o.add(&st, 1);
            o.add(&score, 1);
            return o;
        });
    }
}

// The RGB-D calibration with the focal correction and the RGB-D stereo
// calibration without it, on rendered captures: outputs and printout.
TEST(StereoScratchHostile14, RgbdCalibrationsGiveTheSameBitsOnAnyScratch) {
    // Six captures per camera; the 40-entry plane arrays keep null after these six.
    constexpr int kCaptures = 6;
    const RigConfig cfgA = RgbdRigConfig(3, kCaptures, 1, 3), cfgB = RgbdRigConfig(3, kCaptures, 1, 5);
    const RigData rigA = GenerateRig(cfgA), rigB = GenerateRig(cfgB);
    std::vector<RigImages> images[2];
    // Each rig is rendered for all three of its cameras.
    for (int c = 0; c < 3; ++c) {
        images[0].push_back(RenderRigCamera(rigA, c));
        images[1].push_back(RenderRigCamera(rigB, c));
    }
    // Extra boards at the middle of the rig's distance range, two mono images per camera for the
    // six `further` inputs.
    const std::vector<RigImages> extra = RenderExtraBoards(cfgA, 0.5 * (cfgA.distanceMin + cfgA.distanceMax), 60);
    const uint8_t* planes[2][3][40] = {};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < kCaptures; ++i) planes[r][c][i] = images[r][c].images[i].data();
    ZVA_IMAGE further[6];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2; ++k) further[2 * c + k] = Mono(extra[c], k);
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    EngineCfgs(&est, &stereo);
    const std::vector<int32_t> boards(40, 1);
    // The steps of rig A's images are used for both rigs.
    const int32_t step[3] = {images[0][0].step, images[0][1].step, images[0][2].step};
    uint64_t bytes = 0;
    // Sized for 800 x 600, the largest of the three image sizes the calls pass.
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE{800, 600}, kCaptures, 40, &bytes), 0u);
    for (int form = 0; form < 2; ++form) {
        const bool rgb = form == 0;
        // Form 0 is the RGB-D calibration with correction 1, form 1 the RGB-D stereo calibration
        // with 0.
        const uint32_t correction = rgb ? 1 : 0;
        SCOPED_TRACE(testing::Message() << (rgb ? "RGB-D" : "RGB-D stereo") << ", focal correction " << correction);
        expectScratchIndependent(
            bytes,
            [&](void* buf, bool other) {
                const int r = other ? 1 : 0;
                // 1368 bytes of one pattern: the RGB-D call writes regions at offsets 0, 1032,
                // 1288 and 1352 (1032, 256, 64 and 16 bytes), the stereo call gets only the start.
                std::vector<uint8_t> out(1368, 0x6B);
                testing::internal::CaptureStdout();
                int32_t st;
                if (rgb) {
                    const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG cfg{&est, &stereo, correction, 1.0f};
                    st = QXB3D_BINOSTEREO_RGBD_Calib(
                        planes[r][0], planes[r][1], planes[r][2], step[0], step[1], step[2], 60.0f, QXBI_SIZE{640, 480},
                        QXBI_SIZE{640, 480}, QXBI_SIZE{800, 600}, kCaptures, boards.data(), nullptr, &further[0],
                        &further[1], &further[2], &further[3], &further[4], &further[5], &cfg, out.data(),
                        out.data() + 1032, out.data() + 1288, out.data() + 1352, buf);
                } else {
                    const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG cfg{correction, 1.0f, &est, &stereo};
                    st = QXB3D_BINOSTEREO_RGBD_StereoCalib(
                        planes[r][0], planes[r][1], step[0], step[1], QXBI_SIZE{640, 480}, QXBI_SIZE{640, 480}, 60.0f,
                        kCaptures, &further[0], &further[1], &further[2], &further[3], &cfg, out.data(), buf);
                }
                const std::string printed = testing::internal::GetCapturedStdout();
                EXPECT_EQ(st, 0);
                OutBytes o;
                o.add(&st, 1);
                o.add(out);
                o.add(printed.data(), printed.size());
                return o;
            },
            {ScratchFill::kOnes, ScratchFill::kFloatNan, ScratchFill::kStale});
    }
}

// The calibration correction (calibration, depth of two flat targets, plane
// fits, recalibration with the focal lengths held) with the square size
// right and 3 % off. The plane fit draws its samples from a state of the
// calling thread that each fit moves on, so every call runs on a new thread:
// its fits then start from the same state.
TEST(StereoScratchHostile14, CalibrationCorrectionGivesTheSameBitsOnAnyScratch) {
    constexpr int kCaptures = 7;
    const RigData rig = GenerateRig(RgbdRigConfig(2, kCaptures, 1, 9));
    std::vector<RigImages> images;
    for (int c = 0; c < 2; ++c) images.push_back(RenderRigCamera(rig, c));
    // The rendered captures' step, which the flat targets are copied into as well.
    const int step = images[0].step;
    std::vector<uint8_t> target[2][2];  // near and far target, left and right
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c) {
            // Targets at depths 560 (k = 0) and 720 (k = 1); the rendered plane is 640 bytes a
            // row, so it goes row by row into a buffer of the captures' step.
            const std::vector<uint8_t> t = RenderPlane(rig.config.cameras[c], 560 + 160 * k, 77);
            target[k][c].assign(static_cast<size_t>(step) * 480, 0);
            for (int y = 0; y < 480; ++y)
                std::memcpy(target[k][c].data() + static_cast<size_t>(y) * step, t.data() + y * 640, 640);
        }
    // Only the first kCaptures entries are set; the rest of the 40 stay null.
    const uint8_t* left[40] = {};
    const uint8_t* right[40] = {};
    for (int i = 0; i < kCaptures; ++i) {
        left[i] = images[0].images[i].data();
        right[i] = images[1].images[i].data();
    }
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    EngineCfgs(&est, &stereo);
    _QXB3D_BINOSTEREO_POLYGON outline{};
    outline.nCount = 4;
    // The outline is the rectangle from (200, 150) to (440, 330), corner by corner.
    const int32_t box[8] = {200, 150, 440, 150, 440, 330, 200, 330};
    std::memcpy(outline.nXY, box, sizeof box);
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE{640, 480}, kCaptures, 288, &bytes), 0u);
    for (float square : {20.0f, 20.6f}) {
        SCOPED_TRACE(testing::Message() << "square " << square);
        expectScratchIndependent(bytes,
                                 [&](void* buf, bool other) {
                                     // The other run uses square 21, so the scratch it leaves
                                     // comes from a different calibration; 20.6 is 3 % over 20.
                                     stereo.fSquareSize = other ? 21.0f : square;
                                     const _QXB3D_BINOSTEREO_CORRECT_CALIB_CFG cfg{11, 0, 128, 2, 4, 3.0f, &stereo};
                                     std::vector<uint8_t> out(1032, 0xC5);
                                     float measured = -1;
                                     int32_t st = -1;
                                     // The status and the measured value are written by the thread
                                     // through references and read only after the join.
                                     std::thread t([&] {
                                         testing::internal::CaptureStdout();
                                         st = QXB3D_BINOSTEREO_CorrectCalib_Process(
                                             left, right, target[1][0].data(), target[1][1].data(), target[0][0].data(),
                                             target[0][1].data(), 160.0, step, QXBI_SIZE{640, 480}, kCaptures, outline,
                                             outline, out.data(), &measured, &cfg, buf);
                                         testing::internal::GetCapturedStdout();
                                     });
                                     t.join();
                                     EXPECT_EQ(st, 0);
                                     OutBytes o;
                                     o.add(&st, 1);
                                     o.add(out);
                                     o.add(&measured, 1);
                                     return o;
                                 },
                                 {ScratchFill::kOnes, ScratchFill::kFloatNan, ScratchFill::kStale});
    }
}

}  // namespace
