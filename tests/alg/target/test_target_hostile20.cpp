// Board sizes given either way round: a board configured with its columns
// and rows swapped (taller than wide where the board is wider than tall, and
// the reverse) is located as in the other order, every board type with and
// without a mask, on the render's truth, in scratch sized exactly for the
// order given; single-camera and stereo calibration from images of such a
// configuration give the camera records of the other order bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "board_scenes.h"
#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"
#include "qxbi_stereo_flow.h"
#include "homo_test_util.h"
#include "qxbi_calibboard.h"

namespace {

using namespace qxtest;

using namespace boardscene;

using Loc = LocatedBoard;

// The scene located with cfg (without a mask, or with an all-ones mask) in
// scratch of exactly the size reported for the region and cfg's board.
Loc locate(const Scene& s, const QXBI_CALIBBOARD_CFG& cfg, bool masked = false) {
    const std::vector<uint8_t> ones(static_cast<size_t>(s.W) * s.H, 1);
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(s.region, QXBI_SIZE{cfg.cols, cfg.rows}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    Loc l;
    l.pts.assign(20000, -7);
    l.ids.assign(20000, -7);
    l.st = _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize(s.img.data(), s.W, masked ? ones.data() : nullptr, masked ? s.W : 0,
                                                    s.off, s.region, QXBI_SIZE{s.W, s.H}, l.pts.data(), l.ids.data(),
                                                    &l.count, &l.pattern, &l.physical, &cfg, scratch.p);
    return l;
}

// Type 1: sx x sy squares upright; ids as the design's (the orientation
// rule's ids where the board is wider than tall).
Scene plainBoard(double turn, int sx, int sy) {
    Scene s;
    const PlacedBoard pb{Checkerboard(sx, sy, 1.0),
                         pose(sx / 2.0, sy / 2.0, 34, turn, s.off.x + 220.3, s.off.y + 185.6)};
    s.img = Render({pb}, params(s));
    s.cfg = cfgFor(1, sx - 1, sy - 1);
    checkerTruth(s, pb, [](int c, int r) { return std::array<int, 2>{c, r}; });
    return s;
}

// Type 3: cols x rows dark discs.
Scene plainCircles(double turn, int cols, int rows) {
    Scene s;
    const PlacedBoard pb{CircleGrid(cols, rows, 0.25, false, 1.0),
                         pose((cols - 1) / 2.0, (rows - 1) / 2.0, 40, turn, s.off.x + 220.4, s.off.y + 185.2)};
    s.img = Render({pb}, params(s));
    s.cfg = cfgFor(3, cols, rows);
    s.truth = EllipseCentres(pb);
    s.ids = pb.design.Ids();
    return s;
}

// Every point within tol of a distinct truth point; with ids, the truth
// point's id.
void expectOnTruth(const Loc& l, const Scene& s, double tol, bool checkIds, const std::string& what) {
    ASSERT_EQ(l.st, 0u) << what;
    std::vector<int> hit(s.truth.size(), 0);
    for (int i = 0; i < l.count; ++i) {
        double best = 0;
        const size_t k = nearestTruth(s, l.pts[2 * i], l.pts[2 * i + 1], &best);
        EXPECT_LT(best, tol) << what << " point " << i;
        EXPECT_EQ(++hit[k], 1) << what << " point " << i;
        if (!checkIds) continue;
        EXPECT_EQ(l.ids[2 * i], s.ids[k][0]) << what << " point " << i;
        EXPECT_EQ(l.ids[2 * i + 1], s.ids[k][1]) << what << " point " << i;
    }
}

struct OrderCase {
    const char* name;
    std::function<Scene()> make;
    int least;     // points the location must return
    bool markIds;  // ids fixed by a mark or code (else by the orientation rule)
};

// A board configured with columns and rows swapped is the same board: the
// location returns the same status, points, ids and pattern as with the
// configuration the other way round, with and without a mask, and the
// points lie on the render's truth. Before, a configuration taller than wide
// never counted as complete in the unmasked window loop, so larger windows
// went on and replaced the complete board: on a board with a coded block
// (8 x 6 corners configured 6 x 8) a corner found on the mark 4.4 px from
// any board corner joined the grid, and the coded route failed (0x10000000)
// where 8 x 6 finds its 40 corners.
TEST(BoardSizeEitherWay, OneBoardFoundTheSameInEitherOrder) {
    const OrderCase cases[] = {
        {"plain 7 x 5 corners", [] { return plainBoard(4, 8, 6); }, 35, false},
        {"plain board standing upright", [] { return plainBoard(4, 6, 8); }, 35, false},
        {"plain square board", [] { return plainBoard(4, 6, 6); }, 25, false},
        {"plain 2 x 7 corners", [] { return plainBoard(4, 3, 8); }, 14, false},
        {"plain 7 x 2 corners", [] { return plainBoard(4, 8, 3); }, 14, false},
        {"plain board with a coded block",
         [] {
             Scene s = codedBlocks(-4);
             s.cfg.boardType = 1;
             return s;
         },
         40, true},
        {"circle grid 7 x 5", [] { return plainCircles(3, 7, 5); }, 35, false},
        {"circle grid standing upright", [] { return plainCircles(3, 5, 7); }, 35, false},
        {"circle grid 2 x 6", [] { return plainCircles(3, 2, 6); }, 12, false},
        {"circle grid 6 x 2", [] { return plainCircles(3, 6, 2); }, 12, false},
        {"corner bar", [] { return barBoard(4); }, 35, true},
        {"corner bar turned", [] { return barBoard(94); }, 35, true},
        {"circles with a corner bar", [] { return barCircles(87); }, 35, true},
        {"dots", [] { return dotBoard(8); }, 56, true},
        {"rings", [] { return ringBoard(84); }, 42, true},
        {"dark triangle", [] { return triangleBoard(10, 93); }, 35, true},
        {"light triangle", [] { return triangleBoard(11, -5); }, 35, true},
        {"coded squares", [] { return codedSquares(5, false, 140); }, 20, true},
        {"coded squares, portrait board",
         [] {
             Scene s = codedSquares(3, false, 140, true);
             s.cfg.sortColour = 0;
             return s;
         },
         20, true},
        {"coded block", [] { return codedBlocks(-4); }, 40, true},
    };
    for (const OrderCase& c : cases) {
        const Scene s = c.make();
        QXBI_CALIBBOARD_CFG turned = s.cfg;
        std::swap(turned.cols, turned.rows);
        for (bool masked : {false, true}) {
            const std::string what = std::string(c.name) + (masked ? " masked" : "");
            const Loc a = locate(s, s.cfg, masked), b = locate(s, turned, masked);
            const bool circles = s.cfg.boardType == 3 || s.cfg.boardType == 4 || s.cfg.boardType == 9;
            expectOnTruth(a, s, circles ? 0.2 : 0.25, c.markIds, what);
            EXPECT_GE(a.count, c.least) << what;
            EXPECT_EQ(b.st, a.st) << what << " configured " << turned.cols << " x " << turned.rows;
            EXPECT_EQ(b.count, a.count) << what;
            EXPECT_EQ(b.pattern.width, a.pattern.width) << what;
            EXPECT_EQ(b.pattern.height, a.pattern.height) << what;
            EXPECT_EQ(b.pts, a.pts) << what;
            EXPECT_EQ(b.ids, a.ids) << what;
            EXPECT_EQ(b.physical, a.physical) << what;
            expectOnTruth(b, s, circles ? 0.2 : 0.25, c.markIds, what + " turned");
        }
    }
}

// Single-camera calibration from images of a board of 9 x 6 corners
// configured 6 x 9 (board location and estimation alike) gives the camera of
// the 9 x 6 configuration, by both methods and with fixed values. Before, the
// located views (9 x 6, the locator's wider-than-tall pattern) exceeded the
// configured 6 columns, the estimation refused them and the calibration
// returned 0x10000000 where 9 x 6 gives fx 400.7 (truth 400) at 0.065 px.
TEST(BoardSizeEitherWay, SingleCameraCalibrationTakesEitherOrder) {
    const RigData rig = GenerateRig(ImageRig(DefaultCamera(320, 240), 9, 6, 8, 11));
    const RigImages b = RenderRigCamera(rig, 0);
    const std::vector<const uint8_t*> p = b.Pointers();
    const int n = static_cast<int>(p.size());
    const QXBI_SIZE size{b.width, b.height};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_SingleCameraCalibBufferSize_8u(n, size, &bytes), 0u);
    std::vector<uint8_t> buf(bytes);
    const float truthFx = static_cast<float>(rig.config.cameras[0].fx);
    const float truthFy = static_cast<float>(rig.config.cameras[0].fy);
    const float Kfix[9] = {truthFx, 0, 0, 0, truthFy, 0, 0, 0, 1};
    const uint32_t flags[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    auto calibrate = [&](int cols, int rows, int method, bool fixed, QXBI_CAMERA_PARA* out) {
        const QXBI_SINGLE_CALIB_CFG cfg{CollectionBoardCfg(cols, rows, 1),
                                        QXBI_CALIB_ESTIMATE_CFG{cols, rows, 20, 2u, method}};
        std::memset(out, 0, sizeof(*out));
        const uint32_t* c = reinterpret_cast<const uint32_t*>(&cfg);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st =
            fixed ? QXBI_SingleCameraCalibFixPara_8u(p.data(), b.step, size, n, Kfix, flags, out, c, buf.data())
                  : QXBI_SingleCameraCalib_8u(p.data(), b.step, size, n, out, c, buf.data());
        testing::internal::GetCapturedStdout();
        return st;
    };
    for (int method : {1, 2})
        for (bool fixed : {false, true}) {
            const std::string what = "method " + std::to_string(method) + (fixed ? " fixed" : "");
            QXBI_CAMERA_PARA a, t;
            ASSERT_EQ(calibrate(9, 6, method, fixed, &a), 0u) << what;
            EXPECT_NEAR(a.K[0], truthFx, 0.01 * truthFx) << what;
            EXPECT_LT(a.rms, 0.2f) << what;
            ASSERT_EQ(calibrate(6, 9, method, fixed, &t), 0u) << what;
            EXPECT_EQ(std::memcmp(t.K, a.K, sizeof(a.K)), 0) << what;
            EXPECT_EQ(std::memcmp(t.dist, a.dist, sizeof(a.dist)), 0) << what;
            EXPECT_EQ(t.rms, a.rms) << what;
            EXPECT_EQ(std::memcmp(t.used, a.used, sizeof(a.used)), 0) << what;
        }
}

// Stereo calibration from image pairs of a board of 9 x 6 corners
// configured 6 x 9 gives the record of the 9 x 6 configuration in every
// mode. Before, the views (9 x 6) exceeded the configured 6 columns and
// flow 1 refused them: 0x10000000 in all five modes, where 9 x 6 gives the
// left fx 799.7 (truth 800) and a baseline of 60.0 (mode 1).
TEST(BoardSizeEitherWay, StereoCalibrationTakesEitherOrder) {
    RigConfig rc = ImageRig(DefaultCamera(640, 480), 9, 6, 6, 31, 0.4, 0.35, 35);
    rc.cameras = StereoPair(60).cameras;
    const RigData rig = GenerateRig(rc);
    RigRenderParams rp;
    rp.pad = 0;
    const RigImages L = RenderRigCamera(rig, 0, rp), R = RenderRigCamera(rig, 1, rp);
    const QXBI_SIZE size{L.width, L.height};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(6, size, &bytes), 0u);
    std::vector<uint8_t> buf(bytes);
    const std::vector<const uint8_t*> l = L.Pointers(), r = R.Pointers();
    auto calibrate = [&](int cols, int rows, int mode, QXBI_STEREO_CAMERA_PARA* out) {
        QXBI_STEREO_CALIB_CFG cfg{};
        cfg.board = CollectionBoardCfg(cols, rows, 1);
        cfg.estimate.imageSize = size;
        cfg.estimate.cols = cols;
        cfg.estimate.rows = rows;
        cfg.estimate.square = 20;
        cfg.estimate.mode = mode;
        std::memset(out, 0, sizeof(*out));
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_StereoCameraCalib_8u(l.data(), r.data(), static_cast<uint32_t>(L.step), size, 6,
                                                            out, &cfg, buf.data());
        testing::internal::GetCapturedStdout();
        return st;
    };
    for (int mode = 1; mode <= 5; ++mode) {
        const std::string what = "mode " + std::to_string(mode);
        QXBI_STEREO_CAMERA_PARA a, t;
        ASSERT_EQ(calibrate(9, 6, mode, &a), 0u) << what;
        EXPECT_NEAR(a.left.K[0], rig.config.cameras[0].fx, 0.01 * rig.config.cameras[0].fx) << what;
        EXPECT_NEAR(std::fabs(a.stereo.T[0]), 60.0, 1.5) << what;
        ASSERT_EQ(calibrate(6, 9, mode, &t), 0u) << what;
        EXPECT_EQ(std::memcmp(t.left.K, a.left.K, sizeof(a.left.K)), 0) << what;
        EXPECT_EQ(std::memcmp(t.right.K, a.right.K, sizeof(a.right.K)), 0) << what;
        EXPECT_EQ(std::memcmp(t.left.dist, a.left.dist, sizeof(a.left.dist)), 0) << what;
        EXPECT_EQ(std::memcmp(t.right.dist, a.right.dist, sizeof(a.right.dist)), 0) << what;
        EXPECT_EQ(std::memcmp(t.stereo.R, a.stereo.R, sizeof(a.stereo.R)), 0) << what;
        EXPECT_EQ(std::memcmp(t.stereo.T, a.stereo.T, sizeof(a.stereo.T)), 0) << what;
        // The whole record, rectification and checks included.
        EXPECT_EQ(std::memcmp(&t, &a, sizeof(a)), 0) << what;
    }
}

}  // namespace
