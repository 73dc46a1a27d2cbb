// Stereo calibration correction (process type 7) on rendered captures of a
// known stereo rig: board captures for the calibration, and two textured
// flat targets a known distance apart, rendered through both cameras. A
// square size that is 3 % off puts the first measurement 3 % off; the
// correction brings the measured distance within 2 of the truth. With the
// right square size the first pass is good enough and nothing is
// recalibrated. Too few points inside the outline fail, a known distance
// that is not finite is refused, and a failing call leaves the output as it
// was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "board_render.h"
#include "qx_stereo_synth.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxbi_stereo_flow.h"
#include "rgbd_record.h"
#include "rgbd_plane_render.h"
#include "rgbd_rig_fixture.h"

namespace {

using namespace qxtest;
using qx::stereocalib::StereoRecord;

constexpr int kCaptures = 7;
constexpr double kNear = 560;       // target 1 depth in the left camera
constexpr int32_t kDistance = 160;  // target 2 lies this much farther

struct Scene {
    RigData rig;
    std::vector<RigImages> images;
    // Target pair k (0: near, 1: far): left and right images, rows of 640.
    std::vector<uint8_t> target[2][2];
};
Scene* g_scene = nullptr;

class StereoCorrection : public testing::Test {
protected:
    static void SetUpTestSuite() {
        g_scene = new Scene;
        g_scene->rig = GenerateRig(RgbdRigConfig(2, kCaptures, 1, 9));
        for (int c = 0; c < 2; ++c) g_scene->images.push_back(RenderRigCamera(g_scene->rig, c));
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 2; ++c)
                g_scene->target[k][c] =
                    RenderPlane(g_scene->rig.config.cameras[static_cast<size_t>(c)], kNear + k * kDistance, 77);
    }
    static void TearDownTestSuite() { delete g_scene; }

    static ZVA_IMAGE Target(int k, int c) {
        ZVA_IMAGE z{};
        z.format = 1;
        z.width = 640;
        z.height = 480;
        z.step[0] = 640;
        z.plane[0] = g_scene->target[k][c].data();
        return z;
    }
    // The type-7 input; the board images have a padded row step, which the
    // target images must share: they are copied into rows of that step.
    static _QXB3D_BINOSTEREO_CALIB_INPUT Input(float square, std::vector<std::vector<uint8_t>>& padded) {
        _QXB3D_BINOSTEREO_CALIB_INPUT in;
        std::memset(&in, 0, sizeof in);
        const Scene& s = *g_scene;
        for (int i = 0; i < kCaptures; ++i) {
            in.stLeft[i] = Mono(s.images[0], static_cast<size_t>(i));
            in.stRight[i] = Mono(s.images[1], static_cast<size_t>(i));
        }
        in.nViews = kCaptures;
        in.nBoardType = 1;
        in.fSquareSize = square;
        const int step = s.images[0].step;
        padded.assign(4, std::vector<uint8_t>(static_cast<size_t>(step) * 480, 0));
        // 5136 pair 1 left, 5200 pair 1 right, 5264 pair 2 left, 5328 pair 2 right.
        for (int f = 0; f < 4; ++f) {
            const std::vector<uint8_t>& src = s.target[f / 2][f % 2];
            for (int y = 0; y < 480; ++y)
                std::memcpy(padded[static_cast<size_t>(f)].data() + static_cast<size_t>(y) * step, src.data() + y * 640,
                            640);
            ZVA_IMAGE z = Target(f / 2, f % 2);
            z.step[0] = step;
            z.plane[0] = padded[static_cast<size_t>(f)].data();
            in.stFurther[f] = z;
        }
        in.nDistance = kDistance;
        const int32_t box[8] = {200, 150, 440, 150, 440, 330, 200, 330};
        for (auto& pg : in.stPolygon) {
            pg.nCount = 4;
            std::memcpy(pg.nXY, box, sizeof box);
        }
        return in;
    }
};

struct Outcome {
    QXB_ALG_STATUS status;
    std::vector<uint8_t> out;  // 1040 bytes
    std::string printed;
};

// The correction called directly on a scene's input, with settings built as
// the engine builds them and scratch of the reported size.
struct DirectCorrection {
    explicit DirectCorrection(const _QXB3D_BINOSTEREO_CALIB_INPUT& input) : in(input) {
        _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
        EngineCfgs(&est, &stereo);
        uint64_t bytes = 0;
        EXPECT_EQ(QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE{640, 480}, kCaptures, 288, &bytes), 0u);
        scratch.resize(bytes);
        for (int i = 0; i < kCaptures; ++i) {
            left[i] = static_cast<const uint8_t*>(in.stLeft[i].plane[0]);
            right[i] = static_cast<const uint8_t*>(in.stRight[i].plane[0]);
        }
    }
    // One call aiming at `distance`; what it printed goes to *printed (or is
    // dropped).
    QXB_ALG_STATUS run(double distance, uint8_t* out, float* measured, std::string* printed) {
        auto plane = [&](int f) { return static_cast<const uint8_t*>(in.stFurther[f].plane[0]); };
        const _QXB3D_BINOSTEREO_CORRECT_CALIB_CFG cfg{11, 0, 128, 2, 4, 3.0f, &stereo};
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_CorrectCalib_Process(
            left, right, plane(2), plane(3), plane(0), plane(1), distance, in.stLeft[0].step[0], QXBI_SIZE{640, 480},
            kCaptures, in.stPolygon[0], in.stPolygon[1], out, measured, &cfg, scratch.data());
        const std::string text = testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = text;
        return st;
    }
    const _QXB3D_BINOSTEREO_CALIB_INPUT& in;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    std::vector<uint8_t> scratch;
    const uint8_t* left[40] = {};
    const uint8_t* right[40] = {};
};

Outcome RunType7(const _QXB3D_BINOSTEREO_CALIB_INPUT& in) {
    CalibEngine e;
    Outcome r{0, std::vector<uint8_t>(1040, 0xC5), ""};
    EXPECT_EQ(e.make(0x08, 10, 640, 480), 0u);
    EXPECT_EQ(e.set(3, 128), 0u);
    testing::internal::CaptureStdout();
    r.status = QXB3D_BINOSTEREO_Process(e.handle, 7, &in, sizeof in, r.out.data(), r.out.size());
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

float Distance(const Outcome& r) {
    float d;
    std::memcpy(&d, r.out.data() + 1032, 4);
    return d;
}

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST_F(StereoCorrection, ScaleOffIsCorrectedWithBothFocalLengthsHeld) {
    // A square size 3 % too large: the first measurement is about 164.
    std::vector<std::vector<uint8_t>> padded;
    const _QXB3D_BINOSTEREO_CALIB_INPUT in = Input(1.03f * kRigSquare, padded);
    const Outcome r = RunType7(in);
    ASSERT_EQ(r.status, 0u);
    EXPECT_NEAR(Distance(r), kDistance, 2.0);
    StereoRecord rec;
    std::memcpy(&rec, r.out.data(), sizeof rec);
    // The corrected calibration holds both focal lengths at one value, below
    // the truth (the board's scale is too large).
    EXPECT_EQ(rec.left.K[0], rec.right.K[0]);
    EXPECT_LT(rec.left.K[0], 0.99 * g_scene->rig.config.cameras[0].fx);
    EXPECT_GT(rec.left.K[0], 0.95 * g_scene->rig.config.cameras[0].fx);
    // The initial calibration and at least one held one ran (the flow
    // reports every stereo estimation), at most seven.
    EXPECT_GE(Count(r.printed, "calib stereo camera"), 2u);
    EXPECT_LE(Count(r.printed, "calib stereo camera"), 7u);
}

TEST_F(StereoCorrection, FirstPassWithinTwoRecalibratesNothing) {
    std::vector<std::vector<uint8_t>> padded;
    const _QXB3D_BINOSTEREO_CALIB_INPUT in = Input(kRigSquare, padded);
    const Outcome r = RunType7(in);
    ASSERT_EQ(r.status, 0u);
    EXPECT_NEAR(Distance(r), kDistance, 2.0);
    EXPECT_EQ(Count(r.printed, "calib stereo camera"), 1u);
    StereoRecord rec;
    std::memcpy(&rec, r.out.data(), sizeof rec);
    const RigCamera& cam = g_scene->rig.config.cameras[0];
    EXPECT_NEAR(rec.left.K[0], cam.fx, 0.01 * cam.fx);
    EXPECT_NEAR(rec.left.K[2], cam.cx + 0.5, 3.0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rec.T[i], g_scene->rig.config.cameras[1].t[i], 1.5) << i;
}

TEST_F(StereoCorrection, FewBandPointsFailAndLeaveTheOutput) {
    std::vector<std::vector<uint8_t>> padded;
    _QXB3D_BINOSTEREO_CALIB_INPUT in = Input(kRigSquare, padded);
    const int32_t tiny[6] = {300, 200, 306, 200, 303, 206};
    in.stPolygon[1].nCount = 3;
    std::memcpy(in.stPolygon[1].nXY, tiny, sizeof tiny);
    const Outcome r = RunType7(in);
    EXPECT_EQ(r.status, QXB_STS_ERR);
    for (size_t b = 0; b < r.out.size(); ++b) ASSERT_EQ(r.out[b], 0xC5) << b;

    // The same directly, with settings built as the engine builds them: they
    // stay as they were (the flow's mode and image size live in its copy).
    DirectCorrection call(in);
    const _QXB3D_BINOSTEREO_STEREO_CALIB_CFG before = call.stereo;
    std::vector<uint8_t> out(1032, 0xC5);
    float measured = -1.0f;
    const QXB_ALG_STATUS st = call.run(kDistance, out.data(), &measured, nullptr);
    EXPECT_EQ(st, QXB_STS_ERR);
    EXPECT_EQ(measured, -1.0f);
    for (size_t b = 0; b < out.size(); ++b) ASSERT_EQ(out[b], 0xC5) << b;
    EXPECT_EQ(std::memcmp(&call.stereo, &before, sizeof call.stereo), 0);
}

// A known distance that is not finite gives the correction nothing to aim
// at: with a NaN the first pass's error compared false and the uncorrected
// calibration came back with status 0 and a measured distance. Such a call
// is refused (QXB_STS_ERR_BAD_ARG) before any work, nothing written.
TEST_F(StereoCorrection, DistanceNotFiniteIsRefused) {
    std::vector<std::vector<uint8_t>> padded;
    const _QXB3D_BINOSTEREO_CALIB_INPUT in = Input(kRigSquare, padded);
    DirectCorrection call(in);
    for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(d);
        std::vector<uint8_t> out(1032, 0xC5);
        float measured = -1.0f;
        std::string printed;
        const QXB_ALG_STATUS st = call.run(d, out.data(), &measured, &printed);
        EXPECT_EQ(st, QXB_STS_ERR_BAD_ARG);
        EXPECT_TRUE(printed.empty()) << "refused before any work";
        EXPECT_EQ(measured, -1.0f);
        for (size_t b = 0; b < out.size(); ++b) ASSERT_EQ(out[b], 0xC5) << b;
    }
}

// A known distance of 0, or so small that the focal length it asks for,
// P1[0][0] x D / m, is below FLT_EPSILON: that focal length equalled the
// starting 0, so the passes ended at once and the uncorrected calibration
// came back with status 0 and a measured distance of about 159 for a
// known 0. No camera has such a focal length: the call fails
// (QXB_STS_ERR) and writes nothing.
TEST_F(StereoCorrection, DistanceAskingForNoFocalLengthFails) {
    std::vector<std::vector<uint8_t>> padded;
    const _QXB3D_BINOSTEREO_CALIB_INPUT in = Input(kRigSquare, padded);
    DirectCorrection call(in);
    for (double d : {0.0, 1e-30}) {
        SCOPED_TRACE(d);
        std::vector<uint8_t> out(1032, 0xC5);
        float measured = -1.0f;
        const QXB_ALG_STATUS st = call.run(d, out.data(), &measured, nullptr);
        EXPECT_EQ(st, QXB_STS_ERR);
        EXPECT_EQ(measured, -1.0f);
        for (size_t b = 0; b < out.size(); ++b) ASSERT_EQ(out[b], 0xC5) << b;
    }
}

}  // namespace
