// RGB-D calibration (process type 8) through the engine on rendered captures
// of a known three-camera rig: the board-location lines, the focal
// correction's printout (GBK bytes) with a height within the tolerance and
// with one it never reaches, the extra-image statuses, the scratch limits on
// the boards per capture, too few views, a focal target that is not a
// number, and the output left as it was by every failing call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "rgbd_record.h"
#include "rgbd_rig_fixture.h"

namespace {

using namespace qxtest;
using qx::stereocalib::CameraBlock;
using qx::stereocalib::StereoRecord;

constexpr int kCaptures = 6;
constexpr double kHeight = 60;

using Scene = RgbdRigScene;
Scene* g_scene = nullptr;

// GBK lines of the focal correction (fx before, pass heading).
const char kBeforeFx[] =
    "\xD0\xDE\xD5\xFD\xC7\xB0\xBD\xB9\xBE\xE0"
    "fx\t=";
const char kBeforeHeight[] = "\xD0\xDE\xD5\xFD\xC7\xB0\xB8\xDF\xB6\xC8\t=";
const char kPassHead[] = "\n\xCF\xE0\xBB\xFA\xB5\xDA";
const char kAfterFx[] =
    "\xD0\xDE\xD5\xFD\xBA\xF3\xBD\xB9\xBE\xE0"
    "fx\t=";

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class RgbdCalib : public testing::Test {
protected:
    static void SetUpTestSuite() { g_scene = new Scene(RenderRgbdRigScene(3, kCaptures, 1, 3, kHeight)); }
    static void TearDownTestSuite() { delete g_scene; }

    void SetUp() override {
        std::memset(&in_, 0, sizeof in_);
        const Scene& s = *g_scene;
        for (int i = 0; i < kCaptures; ++i) {
            in_.stLeft[i] = Mono(s.images[0], static_cast<size_t>(i));
            in_.stRight[i] = Mono(s.images[1], static_cast<size_t>(i));
            in_.stColour[i] = Mono(s.images[2], static_cast<size_t>(i));
        }
        SetFurther(&in_, s.extra, 3);
        in_.nViews = kCaptures;
        in_.nBoardType = 1;
        in_.fSquareSize = kRigSquare;
        in_.fValue = static_cast<float>(kHeight);
        boards_.assign(40, 1);
        in_.pList1 = boards_.data();
        out_.assign(1368, 0x6B);
    }

    // Runs type 8 with the focal correction switch and tolerance.
    QXB_ALG_STATUS Run8(int32_t correction, int32_t tolerance) {
        CalibEngine e;
        EXPECT_EQ(e.make(0x10, 10), 0u);
        EXPECT_EQ(e.set(1025, correction), 0u);
        EXPECT_EQ(e.set(1026, tolerance), 0u);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS s = QXB3D_BINOSTEREO_Process(e.handle, 8, &in_, sizeof in_, out_.data(), out_.size());
        printed_ = testing::internal::GetCapturedStdout();
        return s;
    }
    bool OutputUntouched() const {
        for (uint8_t b : out_)
            if (b != 0x6B) return false;
        return true;
    }

    // The cases, grouped into three tests below (each test program renders
    // the rig once).
    void BoardsPerCaptureBeyondTheScratchAreRefused();
    void TooFewViewsAfterBoardLocation();
    void ExtraImageWithoutABoard();
    void FocalCorrectionPrintout();
    void BothResultsAgainstTheRig();
    void ExtraImageStatusesByBoardTypeAndTheCallersSettings();
    void TwoBoardsPerCapture();
    void FocalTargetWithoutANumberIsRefused();

    _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT in_;
    std::vector<int32_t> boards_;
    std::vector<uint8_t> out_;
    std::string printed_;
};

void RgbdCalib::BoardsPerCaptureBeyondTheScratchAreRefused() {
    struct Case {
        const char* name;
        std::vector<int32_t> boards;
    };
    const Case cases[] = {
        {"an entry of 16", {16, 1, 1, 1, 1, 1}},
        {"41 boards in all", {15, 15, 8, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(boards_.data(), c.boards.data(), c.boards.size() * sizeof(int32_t));
        EXPECT_EQ(Run8(2, 1), QXB_STS_ERR_BAD_ARG);
        EXPECT_TRUE(printed_.empty()) << "refused before any work";
        EXPECT_TRUE(OutputUntouched());
    }
}

void RgbdCalib::TooFewViewsAfterBoardLocation() {
    // Captures 1 to 5 of the RGB camera without a board: one view.
    std::vector<std::vector<uint8_t>> blank(kCaptures);
    for (int i = 1; i < kCaptures; ++i) in_.stColour[i] = Blank(blank[static_cast<size_t>(i)], in_.stColour[i], 128);
    EXPECT_EQ(Run8(2, 1), QXB_STS_ERR_VIEWS);
    EXPECT_TRUE(OutputUntouched());
    EXPECT_EQ(Count(printed_, "start group images extraction...\n"), 3u);
    EXPECT_EQ(Count(printed_, "group image eatraction finished.\n"), 3u);
    // Left and right find one 9 x 6 board in every capture.
    EXPECT_NE(printed_.find("ID:0\tpatnum:1:\n\tpat_size:<6,9>,\tptsnum:54.\n"), std::string::npos);
    EXPECT_NE(printed_.find("ID:5\tpatnum:0:\n"), std::string::npos);
}

void RgbdCalib::ExtraImageWithoutABoard() {
    std::vector<uint8_t> blank;
    in_.stFurther[3] = Blank(blank, in_.stFurther[3], 128);  // right 2
    EXPECT_EQ(Run8(1, 1), 0x10330001u);
    EXPECT_TRUE(OutputUntouched());
    // The first three extra boards were located and reported.
    EXPECT_EQ(Count(printed_, "single image extraction: patsz:<6,9>,\tptsnum:54.\n"), 3u);
    EXPECT_EQ(Count(printed_, kBeforeFx), 0u);
}

void RgbdCalib::FocalCorrectionPrintout() {
    struct Case {
        const char* name;
        float height;       // claimed
        int32_t tolerance;  // parameter 1026
        size_t passes;      // per camera
    };
    const Case cases[] = {
        {"true height, tolerance 10: no pass", static_cast<float>(kHeight), 10, 0},
        {"a height never reached: five passes", static_cast<float>(3 * kHeight), 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_.fValue = c.height;
        out_.assign(out_.size(), 0x6B);
        const QXB_ALG_STATUS s = Run8(1, c.tolerance);
        EXPECT_EQ(Count(printed_, "single image extraction: patsz:<6,9>,\tptsnum:54.\n"), 6u);
        EXPECT_EQ(Count(printed_, kBeforeFx), 3u);
        EXPECT_EQ(Count(printed_, kBeforeHeight), 3u);
        EXPECT_EQ(Count(printed_, kPassHead), 3 * c.passes);
        EXPECT_EQ(Count(printed_, kAfterFx), 3 * c.passes);
        if (c.passes == 5) {
            EXPECT_NE(printed_.find("\n\xCF\xE0\xBB\xFA\xB5\xDA"
                                    "5\xB4\xCE\xD0\xDE\xD5\xFD:\n"),
                      std::string::npos);
            EXPECT_EQ(printed_.find("\xB5\xDA"
                                    "6\xB4\xCE"),
                      std::string::npos);
        }
        EXPECT_NE(printed_.find("Left Right RGB camera calibration.\n"), std::string::npos);
        if (s != 0) {
            EXPECT_TRUE(OutputUntouched());
        }
    }
}

// Both results against the rig: the left-right record, the RGB camera, and
// the transform from rectified-left to RGB coordinates (truth: R_rgb R1^T
// and t_rgb, with R1 the record's own rectifying rotation).
void ExpectRig(const std::vector<uint8_t>& out, const RigConfig& cfg) {
    StereoRecord rec;
    std::memcpy(&rec, out.data(), sizeof rec);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const RigCamera& cam = cfg.cameras[static_cast<size_t>(c)];
        const float* K = c == 0 ? rec.left.K : rec.right.K;
        EXPECT_NEAR(K[0], cam.fx, 0.01 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 0.01 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx + 0.5, 3.0);
        EXPECT_NEAR(K[5], cam.cy + 0.5, 3.0);
    }
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rec.R[i], cfg.cameras[1].R[i], 3e-3) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rec.T[i], cfg.cameras[1].t[i], 2.0) << i;
    CameraBlock rgb;
    std::memcpy(&rgb, out.data() + 1032, sizeof rgb);
    const RigCamera& cc = cfg.cameras[2];
    EXPECT_NEAR(rgb.K[0], cc.fx, 0.01 * cc.fx);
    EXPECT_NEAR(rgb.K[4], cc.fy, 0.01 * cc.fy);
    EXPECT_NEAR(rgb.K[2], cc.cx + 0.5, 4.0);
    EXPECT_NEAR(rgb.K[5], cc.cy + 0.5, 4.0);
    EXPECT_EQ(rgb.poses, nullptr);
    EXPECT_EQ(rgb.cameraPoints, nullptr);
    float pose[16];
    std::memcpy(pose, out.data() + 1288, sizeof pose);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            double want = 0;
            for (int j = 0; j < 3; ++j) want += cc.R[3 * r + j] * rec.R1[3 * k + j];
            EXPECT_NEAR(pose[4 * r + k], want, 3e-3) << r << k;
        }
        EXPECT_NEAR(pose[4 * r + 3], cc.t[r], 1.5) << r;
    }
    EXPECT_EQ(pose[12], 0.0f);
    EXPECT_EQ(pose[15], 1.0f);
    float focal[4];
    std::memcpy(focal, out.data() + 1352, sizeof focal);
    for (float v : focal) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(focal[0], cc.fx, 0.15 * cc.fx);
}

void RgbdCalib::BothResultsAgainstTheRig() {
    struct Case {
        const char* name;
        int32_t correction;
        bool rgbMisses;  // the RGB camera sees no board in the last capture
    };
    const Case cases[] = {
        {"correction off", 2, false},
        {"correction on, RGB camera misses a capture", 1, true},
    };
    std::vector<uint8_t> blank;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.rgbMisses) in_.stColour[kCaptures - 1] = Blank(blank, in_.stColour[kCaptures - 1], 128);
        ASSERT_EQ(Run8(c.correction, 10), 0u);
        ExpectRig(out_, g_scene->rig.config);
        EXPECT_NE(printed_.find("Left and Right camera calibration:\nCamera 1:\nIntr:\t"), std::string::npos);
        EXPECT_NE(printed_.find("\nRGB and Left camera calibration:\nCamera 1:\n"), std::string::npos);
        EXPECT_EQ(Count(printed_, "Stereo results:\nR:\n\t"), 2u);
        EXPECT_EQ(Count(printed_, "ID:5\tpatnum:0:\n"), c.rgbMisses ? 1u : 0u);
    }
}

void RgbdCalib::ExtraImageStatusesByBoardTypeAndTheCallersSettings() {
    // Direct calls with the engine's settings; the captures' boards are found
    // by the multi-board checkerboard search whatever the type, the extra
    // images by the type's own route.
    struct Case {
        const char* name;
        int32_t boardType;
        int32_t shrink;  // board field 13
        QXB_ALG_STATUS want;
    };
    const Case cases[] = {
        {"dot-marked board without its dots", 8, 2, 0x10330002u},
        {"circle grid refusing its shrink factor", 3, 0, 0x10330003u},
    };
    const Scene& sc = *g_scene;
    const uint8_t* planes[3][40] = {};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kCaptures; ++i)
            planes[c][i] = sc.images[static_cast<size_t>(c)].images[static_cast<size_t>(i)].data();
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE{800, 600}, kCaptures, kCaptures, &bytes), 0u);
    std::vector<uint8_t> scratch(bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_.assign(out_.size(), 0x6B);
        _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
        _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
        EngineCfgs(&est, &stereo);
        est.stBoard.nField[2] = stereo.stBoard.nField[2] = c.boardType;
        est.stBoard.nField[12] = stereo.stBoard.nField[12] = c.shrink;
        const _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG estBefore = est;
        const _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereoBefore = stereo;
        const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG cfg{&est, &stereo, 1, 1.0f};
        const int32_t windows[kCaptures] = {7, 0, 0, 0, 0, 0};
        const QXBI_SIZE small{640, 480};
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_RGBD_Calib(
            planes[0], planes[1], planes[2], sc.images[0].step, sc.images[1].step, sc.images[2].step,
            static_cast<float>(kHeight), small, small, QXBI_SIZE{800, 600}, kCaptures, boards_.data(), windows,
            &in_.stFurther[0], &in_.stFurther[1], &in_.stFurther[2], &in_.stFurther[3], &in_.stFurther[4],
            &in_.stFurther[5], &cfg, out_.data(), out_.data() + 1032, out_.data() + 1288, out_.data() + 1352,
            scratch.data());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, c.want);
        EXPECT_TRUE(OutputUntouched());
        EXPECT_EQ(std::memcmp(&est, &estBefore, sizeof est), 0);
        EXPECT_EQ(std::memcmp(&stereo, &stereoBefore, sizeof stereo), 0);
    }
}

// With the focal correction on, a height that is not finite or a tolerance
// that is not a number gives the correction nothing to aim at: a NaN never
// started a pass and the uncorrected result came back with status 0. The
// worker refuses such a call before any work (the engine's own check wants
// a height above 0).
void RgbdCalib::FocalTargetWithoutANumberIsRefused() {
    const Scene& sc = *g_scene;
    const uint8_t* planes[3][40] = {};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kCaptures; ++i)
            planes[c][i] = sc.images[static_cast<size_t>(c)].images[static_cast<size_t>(i)].data();
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE{800, 600}, kCaptures, kCaptures, &bytes), 0u);
    std::vector<uint8_t> scratch(bytes);
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    EngineCfgs(&est, &stereo);
    const struct {
        float height, tolerance;
    } cases[] = {{std::nanf(""), 1.0f}, {INFINITY, 1.0f}, {static_cast<float>(kHeight), std::nanf("")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " " << c.tolerance);
        out_.assign(out_.size(), 0x6B);
        const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG cfg{&est, &stereo, 1, c.tolerance};
        const QXBI_SIZE small{640, 480};
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_RGBD_Calib(
            planes[0], planes[1], planes[2], sc.images[0].step, sc.images[1].step, sc.images[2].step, c.height, small,
            small, QXBI_SIZE{800, 600}, kCaptures, boards_.data(), nullptr, &in_.stFurther[0], &in_.stFurther[1],
            &in_.stFurther[2], &in_.stFurther[3], &in_.stFurther[4], &in_.stFurther[5], &cfg, out_.data(),
            out_.data() + 1032, out_.data() + 1288, out_.data() + 1352, scratch.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, QXB_STS_ERR_BAD_ARG);
        EXPECT_TRUE(printed.empty()) << "refused before any work";
        EXPECT_TRUE(OutputUntouched());
    }
}

void RgbdCalib::TwoBoardsPerCapture() {
    // Captures of two boards each, listed by every camera in an order of its
    // own: the corner transfer pairs them board by board.
    const RigConfig cfg = RgbdRigConfig(3, 5, 2, 8);
    const RigData rig = GenerateRig(cfg);
    std::vector<RigImages> images;
    for (int c = 0; c < 3; ++c) images.push_back(RenderRigCamera(rig, c));
    for (int i = 0; i < 5; ++i) {
        in_.stLeft[i] = Mono(images[0], static_cast<size_t>(i));
        in_.stRight[i] = Mono(images[1], static_cast<size_t>(i));
        in_.stColour[i] = Mono(images[2], static_cast<size_t>(i));
    }
    in_.nViews = 5;
    for (int i = 0; i < 5; ++i) boards_[static_cast<size_t>(i)] = 2;
    ASSERT_EQ(Run8(2, 1), 0u);
    ExpectRig(out_, cfg);
    EXPECT_NE(printed_.find("ID:0\tpatnum:2:\n"), std::string::npos);
}

TEST_F(RgbdCalib, FailuresWriteNothing) {
    BoardsPerCaptureBeyondTheScratchAreRefused();
    SetUp();
    TooFewViewsAfterBoardLocation();
    SetUp();
    ExtraImageWithoutABoard();
    SetUp();
    ExtraImageStatusesByBoardTypeAndTheCallersSettings();
    SetUp();
    FocalTargetWithoutANumberIsRefused();
}

TEST_F(RgbdCalib, FocalCorrection) { FocalCorrectionPrintout(); }

TEST_F(RgbdCalib, ResultsAgainstTheRig) {
    BothResultsAgainstTheRig();
    SetUp();
    TwoBoardsPerCapture();
}

}  // namespace
