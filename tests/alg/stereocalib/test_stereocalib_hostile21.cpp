// Hostile callers of the stereo calibration flows, twenty-first round: board
// settings given turned (rows x columns of a board that lies columns wide in
// the images). The board location finds such a board on its side, so the
// RGB-D calibration hands the graph-based stereo calibration views whose ids
// span the settings' rows as columns; the calibration problem is the same
// as with the settings as the board lies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_stereo_flow.h"
#include "stereo_flow_fixture.h"

namespace {

struct FlowRun {
    QXB_ALG_STATUS status = 0;
    QXBI_STEREO_CAMERA_PARA rec{};
};

// The unchecked first flow (as the RGB-D calibration calls it) on the rig's
// corners, ids moved by `from`, with the settings cols x rows.
FlowRun RunFlow(const qxtest::RigData& rig, int32_t from, int32_t cols, int32_t rows, int32_t mode) {
    qxtest::CornerArrays A = qxtest::FromRig(rig, 0), B = qxtest::FromRig(rig, 1);
    for (auto* a : {&A, &B})
        for (int32_t& id : a->ids) id += from;
    QXBI_STEREO_ESTIMATE_CFG c{};
    c.imageSize = QXBI_SIZE{640, 480};
    c.cols = cols;
    c.rows = rows;
    c.square = static_cast<float>(rig.config.board.square);
    c.mode = mode;
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_EstimateStereoPara_BufferSize(rig.config.captures, &bytes), QXB_STS_OK);
    qxtest::Scratch buf(bytes);
    FlowRun r;
    std::memset(&r.rec, 0, sizeof r.rec);
    testing::internal::CaptureStdout();
    r.status = _QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, rig.config.captures, &r.rec, &c, buf.data());
    testing::internal::GetCapturedStdout();
    return r;
}

// A stereo pair 60 apart with eight views of an 8 x 5 corner board.
qxtest::RigConfig eightByFivePair() {
    qxtest::RigConfig cfg = qxtest::StereoPair(60);
    cfg.captures = 8;
    cfg.board.cols = 8;
    cfg.board.rows = 5;
    cfg.seed = 7;
    return cfg;
}

// Before, the graph-based calibration (mode 5, the RGB-D calibration's
// mode) laid its grid out as the settings' columns x rows: with the
// settings turned every view had ids outside that grid, every view was
// rejected ("not match") and the call failed (-26; the RGB-D calibration of
// a 9 x 6 board set as 6 x 9 failed after locating every board and
// calibrating every camera). The grid now turns where only the turned one
// holds the ids, and the result is the one of the settings as the board
// lies, bit for bit; the first-version modes never used a grid.
TEST(StereoFlowHostile21, SettingsGivenTurnedGiveTheResultOfTheBoardAsItLies) {
    const qxtest::RigConfig cfg = eightByFivePair();
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    struct Case {
        int32_t mode, from;
    };
    const Case cases[] = {{5, 0}, {5, 37}, {1, 0}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << cs.mode << ", ids from " << cs.from);
        const FlowRun plain = RunFlow(rig, cs.from, 8, 5, cs.mode);
        ASSERT_EQ(plain.status, 0u);
        const FlowRun turned = RunFlow(rig, cs.from, 5, 8, cs.mode);
        ASSERT_EQ(turned.status, 0u);
        EXPECT_EQ(std::memcmp(&turned.rec, &plain.rec, sizeof plain.rec), 0);
        // And the truth of the exact views.
        EXPECT_NEAR(turned.rec.left.K[0], cfg.cameras[0].fx, 1e-2);
        EXPECT_NEAR(turned.rec.right.K[2], cfg.cameras[1].cx, 1e-2);
        EXPECT_NEAR(turned.rec.stereo.T[0], -60.0, 1e-3);
        EXPECT_LT(turned.rec.stereo.error, 1e-4);
    }
}

// Settings that hold the ids neither as given nor turned keep the old
// outcome: the views outside the grid are rejected and the call fails.
TEST(StereoFlowHostile21, SettingsTooSmallEitherWayStillFail) {
    const qxtest::RigConfig cfg = eightByFivePair();
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    EXPECT_NE(RunFlow(rig, 0, 7, 5, 5).status, 0u);
    EXPECT_NE(RunFlow(rig, 0, 5, 7, 5).status, 0u);
}

}  // namespace
