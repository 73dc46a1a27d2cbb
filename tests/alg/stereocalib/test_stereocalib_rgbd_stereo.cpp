// RGB-D stereo calibration (process type 10) on rendered captures of a known
// stereo rig: the 1032-byte record against the rig's truth with the focal
// correction off and on, the window retries, the caller's configuration left
// as it was, the refusal of a focal target that is not a number, and the
// output untouched by a failing call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "rgbd_record.h"
#include "rgbd_rig_fixture.h"

namespace {

using namespace qxtest;
using qx::stereocalib::StereoRecord;

constexpr int kCaptures = 7;
constexpr double kHeight = 60;

using Scene = RgbdRigScene;

Scene* g_scene = nullptr;

class RgbdStereo : public testing::Test {
protected:
    static void SetUpTestSuite() { g_scene = new Scene(RenderRgbdRigScene(2, kCaptures, 1, 5, kHeight)); }
    static void TearDownTestSuite() { delete g_scene; }

    // The type-10 input over the scene's captures.
    static _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT Input(float height) {
        _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT in;
        std::memset(&in, 0, sizeof in);
        const Scene& s = *g_scene;
        for (int i = 0; i < kCaptures; ++i) {
            in.stLeft[i] = Mono(s.images[0], static_cast<size_t>(i));
            in.stRight[i] = Mono(s.images[1], static_cast<size_t>(i));
        }
        in.nViews = kCaptures;
        SetFurther(&in, s.extra, 2);
        in.nBoardType = 1;
        in.fSquareSize = kRigSquare;
        in.fValue = height;
        return in;
    }
};

// Checks a stereo record against the rig: both cameras' K (the locator's
// pixel-area coordinates put the principal point half a pixel on), R and T.
void ExpectRig(const StereoRecord& r, const RigConfig& cfg, double focalTol) {
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const RigCamera& cam = cfg.cameras[static_cast<size_t>(c)];
        const float* K = c == 0 ? r.left.K : r.right.K;
        EXPECT_NEAR(K[0], cam.fx, focalTol * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, focalTol * cam.fy);
        EXPECT_NEAR(K[2], cam.cx + 0.5, 3.0);
        EXPECT_NEAR(K[5], cam.cy + 0.5, 3.0);
    }
    const RigCamera& right = cfg.cameras[1];
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.R[i], right.R[i], 2e-3) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.T[i], right.t[i], 0.02 * 60 + 0.5) << i;
    for (float v : r.P1) EXPECT_TRUE(std::isfinite(v));
    for (float v : r.Q) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(r.rowMax));
    EXPECT_GT(r.P1[0], 0.0f);
}

TEST_F(RgbdStereo, ThroughTheEngineWithTheFocalCorrectionOffAndOn) {
    struct Case {
        const char* name;
        int32_t correction;  // parameter 1025: 1 on, 2 off
        double height;       // the height the input claims
        bool truth;          // the result should match the rig
    };
    const Case cases[] = {
        {"off", 2, kHeight, true},
        {"on, true height", 1, kHeight, true},
        {"on, height 1.5 times the truth: fx pushed up", 1, 1.5 * kHeight, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibEngine e;
        ASSERT_EQ(e.make(0x10, 10), 0u);
        ASSERT_EQ(e.set(1025, c.correction), 0u);
        const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT in = Input(static_cast<float>(c.height));
        std::vector<uint8_t> out(1032, 0);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_Process(e.handle, 10, &in, sizeof in, out.data(), out.size());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, 0u);
        StereoRecord r;
        std::memcpy(&r, out.data(), sizeof r);
        if (c.truth) {
            ExpectRig(r, g_scene->rig.config, 0.01);
        } else {
            // The correction holds fx where the extra boards measure the
            // claimed height: well above the true focal length.
            EXPECT_GT(r.left.K[0], 1.2 * g_scene->rig.config.cameras[0].fx);
            EXPECT_GT(r.right.K[0], 1.2 * g_scene->rig.config.cameras[1].fx);
        }
    }
}

TEST_F(RgbdStereo, WindowRetriesKeepTheCallersConfiguration) {
    // Nine captures (7 and 8 repeat 0 and 1); the right camera sees no board
    // in captures 0 to 3: its first pass keeps 5 views, fewer than V - 3, so
    // it retries with the fixed windows 7 and 14 (640 x 480: below 16); the
    // left camera finds all nine at once.
    constexpr int kV = 9;
    const Scene& sc = *g_scene;
    const uint8_t* left[40] = {};
    const uint8_t* right[40] = {};
    std::vector<uint8_t> blank(static_cast<size_t>(sc.images[1].step) * 480, 128);
    for (int i = 0; i < kV; ++i) {
        const size_t k = static_cast<size_t>(i < kCaptures ? i : i - kCaptures);
        left[i] = sc.images[0].images[k].data();
        right[i] = i < 4 ? blank.data() : sc.images[1].images[k].data();
    }
    ZVA_IMAGE extra[4];
    for (int k = 0; k < 2; ++k) {
        extra[k] = Mono(sc.extra[0], static_cast<size_t>(k));
        extra[2 + k] = Mono(sc.extra[1], static_cast<size_t>(k));
    }
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    EngineCfgs(&est, &stereo);
    const _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG estBefore = est;
    const _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereoBefore = stereo;
    const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG cfg{1, 1.0f, &est, &stereo};
    const QXBI_SIZE size{640, 480};
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(size, kV, &bytes), 0u);
    std::vector<uint8_t> scratch(bytes);
    std::vector<uint8_t> out(1032, 0);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_RGBD_StereoCalib(
        left, right, sc.images[0].step, sc.images[1].step, size, size, static_cast<float>(kHeight), kV, &extra[0],
        &extra[1], &extra[2], &extra[3], &cfg, out.data(), scratch.data());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0u);
    // One collection pass for the left camera, three for the right.
    size_t passes = 0;
    for (size_t at = printed.find("img_index 0:"); at != std::string::npos; at = printed.find("img_index 0:", at + 1))
        ++passes;
    EXPECT_EQ(passes, 4u);
    EXPECT_EQ(std::memcmp(&est, &estBefore, sizeof est), 0);
    EXPECT_EQ(std::memcmp(&stereo, &stereoBefore, sizeof stereo), 0);
    StereoRecord r;
    std::memcpy(&r, out.data(), sizeof r);
    ExpectRig(r, g_scene->rig.config, 0.015);
}

// With the focal correction on, a board height that is not a number, or a
// tolerance that is not a number, can never be met or missed: the passes
// never ran and the uncorrected calibration came back with status 0. Such a
// call is refused now (QXB_STS_ERR_BAD_ARG) before any work, the record
// untouched; an infinite tolerance (any height will do) still runs.
TEST_F(RgbdStereo, FocalCorrectionWithoutAHeightIsRefused) {
    const Scene& sc = *g_scene;
    const uint8_t* left[40] = {};
    const uint8_t* right[40] = {};
    for (int i = 0; i < kCaptures; ++i) {
        left[i] = sc.images[0].images[static_cast<size_t>(i)].data();
        right[i] = sc.images[1].images[static_cast<size_t>(i)].data();
    }
    ZVA_IMAGE extra[4];
    for (int k = 0; k < 2; ++k) {
        extra[k] = Mono(sc.extra[0], static_cast<size_t>(k));
        extra[2 + k] = Mono(sc.extra[1], static_cast<size_t>(k));
    }
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    EngineCfgs(&est, &stereo);
    const QXBI_SIZE size{640, 480};
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(size, kCaptures, &bytes), 0u);
    std::vector<uint8_t> scratch(bytes);
    const float nan = std::nanf(""), inf = INFINITY;
    const struct {
        float height, tolerance;
        QXB_ALG_STATUS want;
    } cases[] = {{nan, 1.0f, QXB_STS_ERR_BAD_ARG},
                 {inf, 1.0f, QXB_STS_ERR_BAD_ARG},
                 {-inf, 1.0f, QXB_STS_ERR_BAD_ARG},
                 {static_cast<float>(kHeight), nan, QXB_STS_ERR_BAD_ARG},
                 {static_cast<float>(kHeight), inf, 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " " << c.tolerance);
        const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG cfg{1, c.tolerance, &est, &stereo};
        std::vector<uint8_t> out(1032, 0xA5);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_RGBD_StereoCalib(
            left, right, sc.images[0].step, sc.images[1].step, size, size, c.height, kCaptures, &extra[0], &extra[1],
            &extra[2], &extra[3], &cfg, out.data(), scratch.data());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, c.want);
        if (c.want != 0u) {
            for (uint8_t b : out) ASSERT_EQ(b, 0xA5);
        }
    }
}

}  // namespace
