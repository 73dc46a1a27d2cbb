// Hostile callers, sixteenth round: the RGB-D calibration (process type 8)
// and the RGB-D stereo calibration (process type 10) with the captures given
// in other orders, and the RGB-D calibration with the lengths given in
// another unit. The problem stays the same, so every result must stay where
// the first call put it, within the rounding of least-squares fits summed in
// another order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "rgbd_record.h"
#include "qx_test_image.h"
#include "rgbd_rig_fixture.h"
#include "score_scenes.h"
#include "stereo_flow_fixture.h"

namespace {

using namespace qxtest;
using qx::stereocalib::CameraBlock;
using qx::stereocalib::StereoRecord;

constexpr int kCaptures = 6;
constexpr double kHeight = 60;

using Scene = RgbdRigScene;

const Scene& ThreeCameraScene() {
    static const Scene* s = new Scene(RenderRgbdRigScene(3, kCaptures, 1, 3, kHeight));
    return *s;
}

// The orders tried: as rendered, reversed, rotated by two, pairs swapped.
std::vector<std::vector<int>> Orders() {
    std::vector<int> id(kCaptures);
    for (int i = 0; i < kCaptures; ++i) id[static_cast<size_t>(i)] = i;
    std::vector<int> rev(id.rbegin(), id.rend());
    std::vector<int> rot = id;
    std::rotate(rot.begin(), rot.begin() + 2, rot.end());
    std::vector<int> sw = id;
    for (size_t i = 0; i + 1 < sw.size(); i += 2) std::swap(sw[i], sw[i + 1]);
    return {id, rev, rot, sw};
}

std::string Name(const std::vector<int>& order) {
    std::string s;
    for (int i : order) s += std::to_string(i);
    return s;
}

// Tolerances of a comparison: relative for matrix entries and lengths
// (against at least 1), absolute for rotations and distortion terms. The
// sixth-order radial term is weakly determined by a 9 x 6 board and moves
// most.
struct Tol {
    double relative = 1e-3;
    double rotation = 1e-5;
    double dist = 1e-3;
    double k3 = 1e-3;
};

void ExpectNearRel(double a, double b, double rel, const char* what, int i) {
    EXPECT_NEAR(a, b, rel * std::max(1.0, std::fabs(a))) << what << i;
}

void ExpectSameCamera(const CameraBlock& a, const CameraBlock& b, const Tol& t) {
    for (int i = 0; i < 9; ++i) ExpectNearRel(a.K[i], b.K[i], t.relative, "K", i);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(a.dist[i], b.dist[i], i == 4 ? t.k3 : t.dist) << "dist" << i;
}

// Two stereo records, the second's translations divided by unit first.
void ExpectSameStereo(const StereoRecord& a, StereoRecord b, float unit, const Tol& t) {
    for (int i = 0; i < 3; ++i) b.T[i] /= unit;
    for (int i = 0; i < 3; ++i) b.P2[4 * i + 3] /= unit;
    {
        SCOPED_TRACE("left");
        ExpectSameCamera(a.left, b.left, t);
    }
    {
        SCOPED_TRACE("right");
        ExpectSameCamera(a.right, b.right, t);
    }
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.R[i], b.R[i], t.rotation) << "R" << i;
    for (int i = 0; i < 3; ++i) ExpectNearRel(a.T[i], b.T[i], t.relative, "T", i);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.R1[i], b.R1[i], t.rotation) << "R1" << i;
    for (int i = 0; i < 12; ++i) ExpectNearRel(a.P1[i], b.P1[i], t.relative, "P1", i);
    for (int i = 0; i < 12; ++i) ExpectNearRel(a.P2[i], b.P2[i], t.relative, "P2", i);
}

// Type 8 on the scene's captures in `order`, lengths times `unit`, with the
// focal correction on (1) or off (2) and its tolerance (a length, 0..10); the
// RGB camera sees a blank image in place of capture `missing` (-1: none).
QXB_ALG_STATUS RunThreeCameras(const std::vector<int>& order, float unit, int32_t correction, int32_t tolerance,
                               std::vector<uint8_t>* out, int missing = -1) {
    const Scene& s = ThreeCameraScene();
    std::vector<uint8_t> blank;
    _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT in;
    std::memset(&in, 0, sizeof in);
    for (int i = 0; i < kCaptures; ++i) {
        const size_t k = static_cast<size_t>(order[static_cast<size_t>(i)]);
        in.stLeft[i] = Mono(s.images[0], k);
        in.stRight[i] = Mono(s.images[1], k);
        in.stColour[i] = Mono(s.images[2], k);
        if (static_cast<int>(k) == missing) in.stColour[i] = Blank(blank, in.stColour[i], 128);
    }
    SetFurther(&in, s.extra, 3);
    in.nViews = kCaptures;
    in.nBoardType = 1;
    in.fSquareSize = kRigSquare * unit;
    in.fValue = static_cast<float>(kHeight) * unit;
    std::vector<int32_t> boards(40, 1);
    in.pList1 = boards.data();
    out->assign(1368, 0);
    CalibEngine e;
    EXPECT_EQ(e.make(0x10, 10), 0u);
    EXPECT_EQ(e.set(1025, correction), 0u);
    EXPECT_EQ(e.set(1026, tolerance), 0u);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_Process(e.handle, 8, &in, sizeof in, out->data(), out->size());
    testing::internal::GetCapturedStdout();
    return st;
}

// The type-8 outputs: the left-right record, the RGB camera, the
// rectified-left-to-RGB pose (translations divided by unit) and the RGB
// camera's rectified focal lengths and centre.
void ExpectSameThreeCameras(const std::vector<uint8_t>& first, const std::vector<uint8_t>& out, float unit,
                            const Tol& t) {
    StereoRecord a, b;
    std::memcpy(&a, first.data(), sizeof a);
    std::memcpy(&b, out.data(), sizeof b);
    ExpectSameStereo(a, b, unit, t);
    CameraBlock ra, rb;
    std::memcpy(&ra, first.data() + 1032, sizeof ra);
    std::memcpy(&rb, out.data() + 1032, sizeof rb);
    {
        SCOPED_TRACE("RGB");
        ExpectSameCamera(ra, rb, t);
    }
    float pa[16], pb[16], fa[4], fb[4];
    std::memcpy(pa, first.data() + 1288, sizeof pa);
    std::memcpy(pb, out.data() + 1288, sizeof pb);
    std::memcpy(fa, first.data() + 1352, sizeof fa);
    std::memcpy(fb, out.data() + 1352, sizeof fb);
    for (int i = 0; i < 16; ++i) {
        if (i % 4 == 3 && i < 12)
            ExpectNearRel(pa[i], pb[i] / unit, t.relative, "pose", i);
        else
            EXPECT_NEAR(pa[i], pb[i], t.rotation) << "pose" << i;
    }
    for (int i = 0; i < 4; ++i) ExpectNearRel(fa[i], fb[i], t.relative, "focal", i);
}

// Also with one capture that the RGB camera misses (a blank image), listed
// first or last.
TEST(RgbdOrders, CalibrationOfThreeCamerasDoesNotDependOnTheCaptureOrder) {
    const std::vector<std::vector<int>> blankRuns = {{2, 0, 1, 3, 4, 5}, {0, 1, 3, 4, 5, 2}, {5, 4, 3, 1, 0, 2}};
    for (int32_t correction : {2, 1}) {
        SCOPED_TRACE(correction == 1 ? "correction on" : "correction off");
        for (int missing : {-1, 2}) {
            SCOPED_TRACE(missing);
            std::vector<uint8_t> first, out;
            for (const std::vector<int>& order : missing < 0 ? Orders() : blankRuns) {
                SCOPED_TRACE(Name(order));
                ASSERT_EQ(RunThreeCameras(order, 1.0f, correction, 10, &out, missing), 0u);
                if (first.empty())
                    first = out;
                else
                    ExpectSameThreeCameras(first, out, 1.0f, Tol{});
            }
        }
    }
}

// The lengths in another unit. The focal correction's tolerance is a length
// of its own (0..10): at 0 every pass runs in every unit.
TEST(RgbdOrders, CalibrationOfThreeCamerasFollowsTheLengthUnit) {
    Tol t;
    t.relative = 5e-3;
    t.rotation = 5e-5;
    t.k3 = 1e-2;
    const std::vector<int> order = Orders()[0];
    for (int32_t correction : {2, 1}) {
        SCOPED_TRACE(correction == 1 ? "correction on" : "correction off");
        std::vector<uint8_t> first, out;
        for (float unit : {1.0f, 2.0f, 0.5f, 64.0f, 1.0f / 64}) {
            SCOPED_TRACE(unit);
            ASSERT_EQ(RunThreeCameras(order, unit, correction, 0, &out), 0u);
            if (first.empty())
                first = out;
            else
                ExpectSameThreeCameras(first, out, unit, t);
        }
    }
}

// Captures of two boards each in other orders: the corner transfer pairs the
// boards of each capture by geometry, so the order of the captures does not
// matter either.
TEST(RgbdOrders, CalibrationOfThreeCamerasWithTwoBoardsPerCapture) {
    constexpr int kTwoBoardCaptures = 5;
    const RigConfig cfg = RgbdRigConfig(3, kTwoBoardCaptures, 2, 8);
    const RigData rig = GenerateRig(cfg);
    std::vector<RigImages> images;
    for (int c = 0; c < 3; ++c) images.push_back(RenderRigCamera(rig, c));
    const Scene& s = ThreeCameraScene();
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 4, 1, 3, 0}};
    std::vector<uint8_t> first;
    for (const std::vector<int>& order : orders) {
        SCOPED_TRACE(Name(order));
        _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT in;
        std::memset(&in, 0, sizeof in);
        for (int i = 0; i < kTwoBoardCaptures; ++i) {
            const size_t k = static_cast<size_t>(order[static_cast<size_t>(i)]);
            in.stLeft[i] = Mono(images[0], k);
            in.stRight[i] = Mono(images[1], k);
            in.stColour[i] = Mono(images[2], k);
        }
        SetFurther(&in, s.extra, 3);
        in.nViews = kTwoBoardCaptures;
        in.nBoardType = 1;
        in.fSquareSize = kRigSquare;
        in.fValue = static_cast<float>(kHeight);
        std::vector<int32_t> boards(40, 2);
        in.pList1 = boards.data();
        std::vector<uint8_t> out(1368, 0);
        CalibEngine e;
        ASSERT_EQ(e.make(0x10, 10), 0u);
        ASSERT_EQ(e.set(1025, 2), 0u);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_Process(e.handle, 8, &in, sizeof in, out.data(), out.size());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, 0u);
        if (first.empty())
            first = out;
        else
            ExpectSameThreeCameras(first, out, 1.0f, Tol{});
    }
}

// Type 10 on the scene's left and right captures in `order`; the right
// camera sees a blank image in place of capture `missing` (-1: none).
QXB_ALG_STATUS RunStereo(const std::vector<int>& order, int32_t correction, int missing, std::vector<uint8_t>* out) {
    const Scene& s = ThreeCameraScene();
    std::vector<uint8_t> blank;
    _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT in;
    std::memset(&in, 0, sizeof in);
    for (int i = 0; i < kCaptures; ++i) {
        const int k = order[static_cast<size_t>(i)];
        in.stLeft[i] = Mono(s.images[0], static_cast<size_t>(k));
        in.stRight[i] = Mono(s.images[1], static_cast<size_t>(k));
        if (k == missing) in.stRight[i] = Blank(blank, in.stRight[i], 128);
    }
    in.nViews = kCaptures;
    SetFurther(&in, s.extra, 2);
    in.nBoardType = 1;
    in.fSquareSize = kRigSquare;
    in.fValue = static_cast<float>(kHeight);
    out->assign(1032, 0);
    CalibEngine e;
    EXPECT_EQ(e.make(0x10, 10), 0u);
    EXPECT_EQ(e.set(1025, correction), 0u);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_Process(e.handle, 10, &in, sizeof in, out->data(), out->size());
    testing::internal::GetCapturedStdout();
    return st;
}

// Also with one capture that the right camera misses (a blank image),
// listed first or last.
TEST(RgbdOrders, StereoCalibrationDoesNotDependOnTheCaptureOrder) {
    const std::vector<std::vector<int>> blankRuns = {{2, 0, 1, 3, 4, 5}, {0, 1, 3, 4, 5, 2}, {5, 4, 3, 1, 0, 2}};
    for (int32_t correction : {2, 1}) {
        SCOPED_TRACE(correction == 1 ? "correction on" : "correction off");
        for (int missing : {-1, 2}) {
            SCOPED_TRACE(missing);
            std::vector<uint8_t> first, out;
            for (const std::vector<int>& order : missing < 0 ? Orders() : blankRuns) {
                SCOPED_TRACE(Name(order));
                ASSERT_EQ(RunStereo(order, correction, missing, &out), 0u);
                if (first.empty()) {
                    first = out;
                    continue;
                }
                StereoRecord a, b;
                std::memcpy(&a, first.data(), sizeof a);
                std::memcpy(&b, out.data(), sizeof b);
                ExpectSameStereo(a, b, 1.0f, Tol{});
            }
        }
    }
}

}  // namespace

namespace {

constexpr int kFlowCols = 8, kFlowRows = 6, kFlowCaptures = 10;

RigData FlowRig(uint32_t seed) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = kFlowCaptures;
    cfg.board.cols = kFlowCols;
    cfg.board.rows = kFlowRows;
    cfg.board.square = 20.0f;
    cfg.noiseSigma = 0.1;
    cfg.seed = seed;
    return GenerateRig(cfg);
}

QXBI_STEREO_ESTIMATE_CFG FlowSettings(int mode) {
    QXBI_STEREO_ESTIMATE_CFG c{};
    c.imageSize = QXBI_SIZE{640, 480};
    c.cols = kFlowCols;
    c.rows = kFlowRows;
    c.square = 20.0f;
    c.mode = mode;
    return c;
}

// Both cameras' views with capture c renumbered perm[c] and listed in
// increasing capture (flow 1 pairs by image index in that order).
void Renumber(CornerArrays* a, const std::vector<int>& perm) {
    for (FlowView& v : a->views) v.capture = perm[static_cast<size_t>(v.capture)];
    std::stable_sort(a->views.begin(), a->views.end(),
                     [](const FlowView& x, const FlowView& y) { return x.capture < y.capture; });
    a->pack(kFlowCaptures);
}

void ExpectSameRecord(const QXBI_STEREO_CAMERA_PARA& a, const QXBI_STEREO_CAMERA_PARA& b) {
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const QXBI_CAMERA_PARA& x = c == 0 ? a.left : a.right;
        const QXBI_CAMERA_PARA& y = c == 0 ? b.left : b.right;
        for (int i = 0; i < 9; ++i) ExpectNearRel(x.K[i], y.K[i], 1e-3, "K", i);
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(x.dist[i], y.dist[i], 1e-3) << "dist" << i;
    }
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.stereo.R[i], b.stereo.R[i], 1e-5) << "R" << i;
    for (int i = 0; i < 3; ++i) ExpectNearRel(a.stereo.T[i], b.stereo.T[i], 1e-3, "T", i);
    ExpectNearRel(a.stereo.error, b.stereo.error, 1e-3, "error", 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.rect.R1[i], b.rect.R1[i], 1e-5) << "R1" << i;
    for (int i = 0; i < 12; ++i) ExpectNearRel(a.rect.P2[i], b.rect.P2[i], 1e-3, "P2", i);
    EXPECT_NEAR(a.rowCheckMax, b.rowCheckMax, 1e-3);
}

}  // namespace

// Both stereo flows on corner sets whose captures are listed in another
// order (the same order for both cameras): every mode but the focal sweep
// gives the first order's record.
TEST(RgbdOrders, StereoFlowsDoNotDependOnTheViewOrder) {
    const RigData rig = FlowRig(21);
    const std::vector<std::vector<int>> perms = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                 {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                                 {2, 3, 4, 5, 6, 7, 8, 9, 0, 1},
                                                 {1, 0, 3, 2, 5, 4, 7, 6, 9, 8},
                                                 {4, 9, 0, 7, 2, 5, 8, 1, 6, 3}};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(kFlowCaptures, &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    for (int flow : {1, 2}) {
        for (int mode : {1, 2, 3, 5}) {
            SCOPED_TRACE(testing::Message() << "flow " << flow << " mode " << mode);
            QXBI_STEREO_CAMERA_PARA first;
            for (size_t p = 0; p < perms.size(); ++p) {
                SCOPED_TRACE(p);
                CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
                Renumber(&A, perms[p]);
                Renumber(&B, perms[p]);
                const QXBI_STEREO_ESTIMATE_CFG cfg = FlowSettings(mode);
                QXBI_STEREO_CAMERA_PARA rec;
                std::memset(&rec, 0, sizeof rec);
                testing::internal::CaptureStdout();
                const QXB_ALG_STATUS st =
                    flow == 1 ? QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, kFlowCaptures, &rec, &cfg, buf.data())
                              : QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &cfg, buf.data());
                testing::internal::GetCapturedStdout();
                ASSERT_EQ(st, QXB_STS_OK);
                if (p == 0)
                    first = rec;
                else
                    ExpectSameRecord(first, rec);
            }
        }
    }
}

namespace {

// Two boards in the RGB-D score's scene geometry (full pixel = 2 half pixel +
// (16, 0) before the full camera's distortion, at depth 800): the half image
// holds boards of 14 px squares at the given origins, the full image the
// same boards at twice the scale.
uint32_t TwoBoardScore(const std::vector<Pt2>& halfOrigins) {
    constexpr int kFullW = 640, kFullH = 480, kHalfW = 320, kHalfH = 240;
    std::vector<Pt2> fullOrigins;
    for (const Pt2& o : halfOrigins) fullOrigins.push_back({2 * o.x + 16, 2 * o.y});
    Camera fc;
    fc.fx = fc.fy = 800, fc.cx = 320, fc.cy = 240;
    fc.dist = {-0.05, 0, 0, 0, 0};
    const std::vector<uint8_t> half = ScoreBoards(kHalfW, kHalfH, 14, halfOrigins, 0.6);
    const std::vector<uint8_t> full = ScoreBoards(kFullW, kFullH, 28, fullOrigins, 0.6, fc);
    const std::vector<uint16_t> depth(static_cast<size_t>(kHalfW) * kHalfH, 800);
    const float halfCam[4] = {400, 400, 160.5f, 120.5f};
    const float p[12] = {1, 0, 0, 16, 0, 1, 0, 0, 0, 0, 1, 0};
    const float fullCam[4] = {800, 800, 320.5f, 240.5f};
    const float dist[4] = {-0.05f, 0, 0, 0};
    const int32_t boards = static_cast<int32_t>(halfOrigins.size()), window = 0;
    uint64_t bytes = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize({kFullW, kFullH}, static_cast<uint32_t>(boards), &bytes), 0u);
    std::vector<uint8_t> scratch(bytes);
    const _QXB3D_BINOSTEREO_BOARD_CFG cfg = ScoreBoardCfg();
    uint32_t score = 1000;
    EXPECT_EQ(QXB3D_BINOSTEREO_RgbdCalibScore(full.data(), kFullW, {kFullW, kFullH}, half.data(), kHalfW,
                                              {kHalfW, kHalfH}, depth.data(), kHalfW, {kHalfW, kHalfH}, &cfg, &boards,
                                              &window, halfCam, p, fullCam, dist, &score, scratch.data()),
              0u);
    return score;
}

}  // namespace

// The RGB-D score of two boards with a calibration that maps every half-image
// corner onto its full-image corner: high whatever the boards' layout.
TEST(RgbdOrders, RgbdScoreOfTwoBoardsDoesNotDependOnTheirLayout) {
    const std::vector<std::vector<Pt2>> layouts = {
        {{20.25, 40.25}, {170.25, 110.25}},  // left board higher
        {{20.25, 110.25}, {170.25, 40.25}},  // right board higher
        {{20.25, 75.25}, {170.25, 75.25}},   // side by side
        {{95.25, 10.25}, {95.25, 125.25}},   // one above the other
    };
    for (size_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(TwoBoardScore(layouts[i]), 95u);
    }
}
