// Image-based stereo calibration on rendered board pairs of a known rig:
// every record field against the rig's truth, the argument refusals, and the
// pattern-agreement rule of the two forms on marked checkerboards whose right
// views lose their last corner column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"
#include "qxbi_stereo_flow.h"
#include "stereo_flow_fixture.h"

using namespace qxtest;

namespace {

constexpr int kCols = 9, kRows = 6, kImages = 6;
constexpr float kSquare = 20.0f;

QXBI_STEREO_CALIB_CFG Config(int boardType, int mode) {
    return ImageCalibCfg(kCols, kRows, boardType, mode, QXBI_SIZE{640, 480}, kSquare);
}

// A stereo rig whose boards stay whole in both images; `scale` shrinks the
// images and the camera matrices.
RigData MakeRig(bool distortion, double scale = 1.0) {
    RigConfig cfg = ImageRig(DefaultCamera(640, 480), kCols, kRows, kImages, 31, 0.4, 0.35, 35);
    const RigConfig pair = StereoPair(60);
    cfg.cameras = pair.cameras;
    for (RigCamera& c : cfg.cameras) {
        if (!distortion) std::fill(c.dist, c.dist + 5, 0.0);
        c.fx *= scale, c.fy *= scale, c.cx *= scale, c.cy *= scale;
        c.width = static_cast<int>(c.width * scale);
        c.height = static_cast<int>(c.height * scale);
    }
    return GenerateRig(cfg);
}

struct Pair {
    RigImages left, right;
};

Pair Render(const RigData& rig) {
    RigRenderParams p;
    p.pad = 0;
    Pair out{RenderRigCamera(rig, 0, p), RenderRigCamera(rig, 1, p)};
    return out;
}

QXBI_STEREO_CAMERA_PARA Canary() {
    QXBI_STEREO_CAMERA_PARA r;
    std::memset(&r, 0x5A, sizeof r);
    return r;
}

struct CalibRun {
    QXB_ALG_STATUS status;
    QXBI_STEREO_CAMERA_PARA rec;
};

// QXBI_StereoCameraCalib_8u or the unchecked _QXBI_StereoCameraCalib_8u.
enum class Form { kCheckedPlain, kUncheckedPlain };

CalibRun Calibrate(const Pair& imgs, const QXBI_STEREO_CALIB_CFG& config, Form form) {
    const QXBI_SIZE size{imgs.left.width, imgs.left.height};
    QXBI_STEREO_CALIB_CFG cfg = config;
    cfg.estimate.imageSize = size;
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_StereoCameraCalibBufferSize_8u(kImages, size, &bytes), QXB_STS_OK);
    std::vector<uint8_t> buf(bytes);
    const std::vector<const uint8_t*> l = imgs.left.Pointers(), r = imgs.right.Pointers();
    const uint32_t step = static_cast<uint32_t>(imgs.left.step);
    CalibRun run{0, Canary()};
    testing::internal::CaptureStdout();
    switch (form) {
        case Form::kCheckedPlain:
            run.status = QXBI_StereoCameraCalib_8u(l.data(), r.data(), step, size, kImages, &run.rec, &cfg, buf.data());
            break;
        case Form::kUncheckedPlain:
            run.status =
                _QXBI_StereoCameraCalib_8u(l.data(), r.data(), step, size, kImages, &run.rec, &cfg, buf.data());
            break;
    }
    testing::internal::GetCapturedStdout();
    return run;
}

}  // namespace

// A plain checkerboard: every field of the record against the rig (the
// locator's pixel-area convention puts the principal point at c + 0.5).
class StereoCalibImages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = new RigData(MakeRig(true));
        imgs_ = new Pair(Render(*rig_));
    }
    static void TearDownTestSuite() {
        delete imgs_;
        delete rig_;
    }
    static RigData* rig_;
    static Pair* imgs_;
};
RigData* StereoCalibImages::rig_ = nullptr;
Pair* StereoCalibImages::imgs_ = nullptr;

TEST_F(StereoCalibImages, PlainCheckerboardRecordAgainstTruth) {
    const RigData& rig = *rig_;
    const Pair& imgs = *imgs_;
    const CalibRun run = Calibrate(imgs, Config(1, 1), Form::kCheckedPlain);
    ASSERT_EQ(run.status, QXB_STS_OK);
    const QXBI_STEREO_CAMERA_PARA& r = run.rec;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const RigCamera& t = rig.config.cameras[c];
        const QXBI_CAMERA_PARA& p = c == 0 ? r.left : r.right;
        EXPECT_NEAR(p.K[0], t.fx, 0.01 * t.fx);
        EXPECT_NEAR(p.K[4], t.fy, 0.01 * t.fy);
        EXPECT_NEAR(p.K[2], t.cx + 0.5, 4.0);
        EXPECT_NEAR(p.K[5], t.cy + 0.5, 4.0);
        EXPECT_EQ(p.K[8], 1.0f);
        EXPECT_NEAR(p.dist[0], t.dist[0], 0.04);
        EXPECT_LT(p.rms, 0.3f);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(p.used[i], i < kImages ? 1 : 0) << i;
        EXPECT_EQ(p.poses, nullptr);
    }
    const RigCamera& t = rig.config.cameras[1];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.stereo.T[k], t.t[k], 1.5) << k;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(r.stereo.R[k], t.R[k], 4e-3) << k;
    // E = [T]x R of the stored R and T; F = K_R^-T E K_L^-1 maps each
    // left corner's epipolar line through its right partner (checked on the
    // truth projections of board corners).
    const float* T = r.stereo.T;
    const double Tx[9] = {0, -T[2], T[1], T[2], 0, -T[0], -T[1], T[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double e = 0;
            for (int k = 0; k < 3; ++k) e += Tx[3 * i + k] * r.stereo.R[3 * k + j];
            EXPECT_NEAR(r.stereo.E[3 * i + j], e, 1e-2 * std::fabs(T[0]));
        }
    const RigView& vl = rig.cameras[0].views[0];
    const RigView& vr = rig.cameras[1].views[0];
    ASSERT_EQ(vl.ids, vr.ids);
    auto pinhole = [](const RigCamera& c, const double* X, double* x) {
        x[0] = c.fx * X[0] / X[2] + c.cx + 0.5;
        x[1] = c.fy * X[1] / X[2] + c.cy + 0.5;
        x[2] = 1;
    };
    for (size_t k = 0; k < vl.ids.size() / 2; k += 5) {
        double xl[3], xr[3];
        pinhole(rig.config.cameras[0], &vl.cameraPoints[3 * k], xl);
        pinhole(rig.config.cameras[1], &vr.cameraPoints[3 * k], xr);
        double line[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) line[i] += r.stereo.F[3 * i + j] * xl[j];
        const double d = (line[0] * xr[0] + line[1] * xr[1] + line[2]) / std::hypot(line[0], line[1]);
        EXPECT_LT(std::fabs(d), 0.5) << k;
    }
    EXPECT_LT(r.stereo.error, 0.3f);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(r.usedPair[i], i < kImages ? 1 : 0) << i;
    // Rectification: K1' written, equal rectified focal lengths and rows,
    // the baseline in P2 and Q, and rectified corner rows that agree.
    EXPECT_GT(r.rect.K1[0], 0.0f);
    EXPECT_NEAR(r.rect.P1[5], r.rect.P2[5], 1e-3);
    EXPECT_NEAR(r.rect.P1[6], r.rect.P2[6], 1e-3);
    EXPECT_NEAR(r.rect.P2[3] / r.rect.P2[0], -60.0, 1.5);
    // Q turns (x, y, d) back into depth: Q[11] = f, Q[14] = -1 / T'x.
    EXPECT_NEAR(r.rect.Q[11], r.rect.P1[0], 1e-3 * r.rect.P1[0]);
    EXPECT_NEAR(r.rect.Q[14], -r.rect.P2[0] / r.rect.P2[3], 1e-4);
    for (const float* Rr : {r.rect.R1, r.rect.R2})  // rectifying rotations
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double dot = 0;
                for (int k = 0; k < 3; ++k) dot += Rr[3 * i + k] * Rr[3 * j + k];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5);
            }
    EXPECT_TRUE(std::isfinite(r.rowCheckMax));
    EXPECT_LT(r.rowCheckMax, 0.3f);
}

TEST_F(StereoCalibImages, RefusalsAndNullArgument) {
    const Pair& imgs = *imgs_;
    const QXBI_SIZE size{imgs.left.width, imgs.left.height};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(kImages, size, &bytes), QXB_STS_OK);
    std::vector<uint8_t> buf(bytes);
    std::vector<const uint8_t*> l = imgs.left.Pointers(), r = imgs.right.Pointers();
    const QXBI_STEREO_CALIB_CFG cfg = Config(1, 1);
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    QXBI_STEREO_CAMERA_PARA rec = Canary();
    const uint32_t step = static_cast<uint32_t>(imgs.left.step);
    // The plain form turns every refusal into QXB_STS_ERR.
    EXPECT_EQ(QXBI_StereoCameraCalib_8u(nullptr, r.data(), step, size, kImages, &rec, &cfg, buf.data()), QXB_STS_ERR);
    EXPECT_EQ(QXBI_StereoCameraCalib_8u(l.data(), r.data(), step, size, kImages, &rec, &cfg, nullptr), QXB_STS_ERR);
    EXPECT_EQ(QXBI_StereoCameraCalibFixPara_8u(l.data(), nullptr, step, step, size, size, kImages, fix, &rec, &cfg,
                                               buf.data()),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_StereoCameraCalibFixPara_8u(l.data(), r.data(), step, step - 1, size, size, kImages, fix, &rec, &cfg,
                                               buf.data()),
              QXB_STS_ERR_IMG_SIZE);
    EXPECT_EQ(QXBI_StereoCameraCalibFixPara_8u(l.data(), r.data(), step, step, size, QXBI_SIZE{640, 63}, kImages, fix,
                                               &rec, &cfg, buf.data()),
              QXB_STS_ERR_IMG_SIZE);
    EXPECT_EQ(
        QXBI_StereoCameraCalibFixPara_8u(l.data(), r.data(), step, step, size, size, 4, fix, &rec, &cfg, buf.data()),
        QXB_STS_ERR_BAD_ARG);
    QXBI_STEREO_CALIB_CFG bad = cfg;
    bad.board.boardType = 12;
    EXPECT_EQ(QXBI_StereoCameraCalibFixPara_8u(l.data(), r.data(), step, step, size, size, kImages, fix, &rec, &bad,
                                               buf.data()),
              QXBI_CalibboardLoc_check_config(&bad.board));
    bad = cfg;
    bad.estimate.mode = 0;
    EXPECT_EQ(QXBI_StereoCameraCalibFixPara_8u(l.data(), r.data(), step, step, size, size, kImages, fix, &rec, &bad,
                                               buf.data()),
              QXB_STS_ERR_BAD_ARG);
    r[3] = nullptr;
    EXPECT_NE(QXBI_StereoCameraCalibFixPara_8u(l.data(), r.data(), step, step, size, size, kImages, fix, &rec, &cfg,
                                               buf.data()),
              QXB_STS_OK);
    const QXBI_STEREO_CAMERA_PARA canary = Canary();
    EXPECT_EQ(std::memcmp(&rec, &canary, sizeof rec), 0);
}

namespace {

// Paints on every view of a camera the orientation mark of board type 10 (a
// dark triangle standing on the top edge of the top-left square) or 11 (a
// light triangle inside it), and, when `hideLast`, covers the board's last
// corner column with the background grey so that camera finds 8 x 6.
void Mark(const RigData& rig, int camera, RigImages* imgs, int type, bool hideLast) {
    const RigCamera& cam = rig.config.cameras[camera];
    for (const RigView& v : rig.cameras[camera].views) {
        std::vector<uint8_t>& img = imgs->images[v.capture];
        const Mat3 H = RigViewHomography(cam, rig.config.board, v.pose);
        if (type == 10)
            PaintTriangle(img, imgs->width, imgs->height, H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 20);
        else if (type == 11)
            PaintTriangle(img, imgs->width, imgs->height, H, {0.03, 0.03}, {0.97, 0.03}, {0.5, 0.5}, 230);
        if (hideLast) {
            const double x0 = kCols - 0.3, x1 = kCols + 2.9, y0 = -0.9, y1 = kRows + 2.9;
            PaintTriangle(img, imgs->width, imgs->height, H, {x0, y0}, {x1, y0}, {x1, y1}, 132);
            PaintTriangle(img, imgs->width, imgs->height, H, {x0, y0}, {x1, y1}, {x0, y1}, 132);
        }
    }
}

// The right camera sees one corner column less than the left: pattern sizes
// differ between the cameras. Types 10 and 11 are exempt from the agreement
// in the fixed-value form (and so in QXBI_StereoCameraCalib_8u), not in the
// unchecked plain form; type 1 is exempt in neither.
void CheckPatternAgreement(int type) {
    const RigData rig = MakeRig(false);
    Pair imgs = Render(rig);
    Mark(rig, 0, &imgs.left, type, false);
    Mark(rig, 1, &imgs.right, type, true);
    const QXBI_STEREO_CALIB_CFG cfg = Config(type, 1);
    // QXBI_StereoCameraCalib_8u runs the fixed-value form.
    const CalibRun checked = Calibrate(imgs, cfg, Form::kCheckedPlain);
    if (type == 1) {
        EXPECT_EQ(checked.status, QXB_STS_ERR);
        return;
    }
    ASSERT_EQ(checked.status, QXB_STS_OK);
    const RigCamera& t = rig.config.cameras[1];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(checked.rec.stereo.T[k], t.t[k], 2.0) << k;
    EXPECT_LT(checked.rec.rowCheckMax, 0.3f);
    const CalibRun plain = Calibrate(imgs, cfg, Form::kUncheckedPlain);
    EXPECT_EQ(plain.status, QXB_STS_ERR);
    const QXBI_STEREO_CAMERA_PARA canary = Canary();
    EXPECT_EQ(std::memcmp(&plain.rec, &canary, sizeof canary), 0);
}

}  // namespace

TEST(StereoCalibImagesPattern, TriangleMarkAcceptedByFixedFormOnly) { CheckPatternAgreement(10); }
TEST(StereoCalibImagesPattern, LightTriangleMarkAcceptedByFixedFormOnly) { CheckPatternAgreement(11); }
TEST(StereoCalibImagesPattern, PlainBoardRefusedByBoth) { CheckPatternAgreement(1); }
// An image side the board locator cannot serve (above 32767) has no buffer
// size: the size function says so, as the single-camera one does, instead of
// reporting a size that leaves out the corner collection.
TEST(StereoCalibImagesSize, SideTooLargeForTheLocatorOverflows) {
    for (const QXBI_SIZE size : {QXBI_SIZE{32768, 64}, QXBI_SIZE{64, 40000}}) {
        uint64_t single = 0;
        ASSERT_EQ(QXBI_SingleCameraCalibBufferSize_8u(kImages, size, &single), QXB_STS_ERR_OVERFLOW);
        uint64_t bytes = 7;
        EXPECT_EQ(QXBI_StereoCameraCalibBufferSize_8u(kImages, size, &bytes), QXB_STS_ERR_OVERFLOW)
            << size.width << " x " << size.height;
        EXPECT_EQ(bytes, 7u);
    }
    // Such images are still refused by the calibration itself (the locator
    // takes no side above 32767), whatever buffer the caller passes.
    const QXBI_SIZE wide{32768, 64};
    const std::vector<uint8_t> img(static_cast<size_t>(wide.width) * wide.height, 128);
    const std::vector<const uint8_t*> planes(kImages, img.data());
    uint64_t small = 0;
    ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(kImages, QXBI_SIZE{64, 64}, &small), QXB_STS_OK);
    std::vector<uint8_t> buf(small);
    const QXBI_STEREO_CALIB_CFG cfg = Config(1, 1);
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    QXBI_STEREO_CAMERA_PARA rec = Canary();
    const uint32_t step = static_cast<uint32_t>(wide.width);
    EXPECT_EQ(QXBI_StereoCameraCalibFixPara_8u(planes.data(), planes.data(), step, step, wide, wide, kImages, fix, &rec,
                                               &cfg, buf.data()),
              QXB_STS_ERR);
    const QXBI_STEREO_CAMERA_PARA canary = Canary();
    EXPECT_EQ(std::memcmp(&rec, &canary, sizeof rec), 0);
    // The largest side the locator takes still has a size, one that holds the
    // corner collection's scratch.
    uint64_t bytes = 0, corner = 0;
    EXPECT_EQ(QXBI_StereoCameraCalibBufferSize_8u(kImages, QXBI_SIZE{32767, 64}, &bytes), QXB_STS_OK);
    ASSERT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{32767, 64}, &corner), QXB_STS_OK);
    EXPECT_GT(bytes, corner);
}
