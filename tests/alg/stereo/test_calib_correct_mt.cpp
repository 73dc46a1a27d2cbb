// Two engines run the stereo calibration correction (process type 7) on two
// threads at once. The engine keeps no global state: the plane fits inside
// the correction draw their samples from a state of the calling thread, so
// the runs neither race (the ThreadSanitizer run of this program checks it)
// nor disturb each other.
//
// The scene is the one of the correction's own tests: board captures of a
// rendered stereo rig and two textured flat targets a known distance apart.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "board_render.h"
#include "qx_stereo_synth.h"
#include "qxb3d_binostereo_calibproc.h"

// After the stereo renderer, whose image pair record shares its name with
// the rig fixture's stereo rig.
#include "../stereocalib/rgbd_plane_render.h"
#include "../stereocalib/rgbd_rig_fixture.h"

namespace {

using namespace qxtest;

constexpr int kCaptures = 7;
constexpr double kNear = 560;
constexpr int32_t kDistance = 160;

struct Scene {
    RigData rig;
    std::vector<RigImages> images;
    std::vector<std::vector<uint8_t>> targets;  // pair 1 left, right, pair 2 left, right; rows at the board step
    _QXB3D_BINOSTEREO_CALIB_INPUT in;

    Scene() {
        rig = GenerateRig(RgbdRigConfig(2, kCaptures, 1, 9));
        for (int c = 0; c < 2; ++c) images.push_back(RenderRigCamera(rig, c));
        std::memset(&in, 0, sizeof in);
        for (int i = 0; i < kCaptures; ++i) {
            in.stLeft[i] = Mono(images[0], static_cast<size_t>(i));
            in.stRight[i] = Mono(images[1], static_cast<size_t>(i));
        }
        in.nViews = kCaptures;
        in.nBoardType = 1;
        in.fSquareSize = kRigSquare;
        const int step = images[0].step;
        for (int f = 0; f < 4; ++f) {
            const RigCamera& cam = rig.config.cameras[static_cast<size_t>(f % 2)];
            const std::vector<uint8_t> px = RenderPlane(cam, kNear + (f / 2) * kDistance, 77);
            std::vector<uint8_t> rows(static_cast<size_t>(step) * cam.height, 0);
            for (int y = 0; y < cam.height; ++y)
                std::memcpy(rows.data() + static_cast<size_t>(y) * step, px.data() + static_cast<size_t>(y) * cam.width,
                            static_cast<size_t>(cam.width));
            targets.push_back(std::move(rows));
        }
        for (int f = 0; f < 4; ++f) {
            ZVA_IMAGE z{};
            z.format = 1;
            z.width = 640;
            z.height = 480;
            z.step[0] = step;
            z.plane[0] = targets[static_cast<size_t>(f)].data();
            in.stFurther[f] = z;
        }
        in.nDistance = kDistance;
        const int32_t box[8] = {200, 150, 440, 150, 440, 330, 200, 330};
        for (auto& pg : in.stPolygon) {
            pg.nCount = 4;
            std::memcpy(pg.nXY, box, sizeof box);
        }
    }
};

struct Outcome {
    QXB_ALG_STATUS status = 1;
    std::vector<uint8_t> out = std::vector<uint8_t>(1040, 0xC5);
};

// Type 7 on an engine of its own.
void RunType7(const _QXB3D_BINOSTEREO_CALIB_INPUT& in, Outcome* r) {
    CalibEngine e;
    if (e.make(0x08, 10, 640, 480) != 0 || e.set(3, 128) != 0) return;
    r->status = QXB3D_BINOSTEREO_Process(e.handle, 7, &in, sizeof in, r->out.data(), r->out.size());
}

TEST(CalibCorrectionThreads, TwoEnginesSideBySideGiveTheSameOutput) {
    const Scene scene;
    testing::internal::CaptureStdout();  // the correction reports its passes
    // Both runs start on new threads, from the same sampler state: with
    // nothing shared they give the same output, bit for bit.
    Outcome a, b;
    std::thread ta([&] { RunType7(scene.in, &a); });
    std::thread tb([&] { RunType7(scene.in, &b); });
    ta.join();
    tb.join();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(a.status, QXB_STS_OK);
    ASSERT_EQ(b.status, QXB_STS_OK);
    float measured;
    std::memcpy(&measured, a.out.data() + 1032, 4);
    EXPECT_NEAR(measured, kDistance, 2.0);
    EXPECT_TRUE(a.out == b.out);
}

}  // namespace
