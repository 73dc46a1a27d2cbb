// Hostile callers of the stereo calibration area, second round: the RGB-D
// calibrations with board sizes in their estimation settings beyond the
// corner sets they fill; the float remap's column table for images wider
// than its 16-bit entries; the library rectification with a baseline whose
// reciprocal overflows a float; the image-based stereo calibration with two
// image shapes of one pixel count; the errors that the stereo calibrations
// report, against a recomputation from their results; the RGB-D score of
// corners whose depth neighbours hold no depth; the remaps with offsets whose
// neighbours leave the image and float sources near the top of the range.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qx_test_image.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_score.h"
#include "qxbi_stereo_calib.h"
#include "qxbi_stereo_flow.h"
#include "qxbi_stereo_rectify.h"
#include "rgbd_rig_fixture.h"
#include "stereo_flow_fixture.h"

namespace {

using namespace qxtest;

// The RGB-D calibration (form 0) and the RGB-D stereo calibration (form 1)
// on five blank 64 x 64 captures per camera, without the focal correction:
// the status, what was printed, and whether the output and the caller's
// settings stayed as they were.
struct RgbdRun {
    QXB_ALG_STATUS status = 0;
    std::string printed;
    bool outputUntouched = false;
    bool settingsUntouched = false;
};

RgbdRun RunRgbd(int form, const _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG& estIn,
                const _QXB3D_BINOSTEREO_STEREO_CALIB_CFG& stereoIn) {
    constexpr int32_t kViews = 5;
    const QXBI_SIZE size{64, 64};
    const std::vector<uint8_t> blank(64 * 64, 128);
    const uint8_t* planes[40] = {};
    for (int i = 0; i < kViews; ++i) planes[i] = blank.data();
    ZVA_IMAGE extra{};
    extra.format = 1;
    extra.width = size.width;
    extra.height = size.height;
    extra.step[0] = size.width;
    extra.plane[0] = const_cast<uint8_t*>(blank.data());
    const std::vector<int32_t> boards(40, 1);
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est = estIn;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo = stereoIn;
    uint64_t bytes = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(size, kViews, kViews, &bytes), QXB_STS_OK);
    qxtest::Scratch scratch(bytes);
    std::vector<uint8_t> out(1368, 0x6B);
    RgbdRun r;
    testing::internal::CaptureStdout();
    if (form == 0) {
        const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG cfg{&est, &stereo, 0, 1.0f};
        r.status = QXB3D_BINOSTEREO_RGBD_Calib(planes, planes, planes, 64, 64, 64, 60.0f, size, size, size, kViews,
                                               boards.data(), nullptr, &extra, &extra, &extra, &extra, &extra, &extra,
                                               &cfg, out.data(), out.data() + 1032, out.data() + 1288,
                                               out.data() + 1352, scratch.data());
    } else {
        const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG cfg{0, 1.0f, &est, &stereo};
        r.status = QXB3D_BINOSTEREO_RGBD_StereoCalib(planes, planes, 64, 64, size, size, 60.0f, kViews, &extra, &extra,
                                                     &extra, &extra, &cfg, out.data(), scratch.data());
    }
    r.printed = testing::internal::GetCapturedStdout();
    r.outputUntouched = out == std::vector<uint8_t>(1368, 0x6B);
    r.settingsUntouched =
        std::memcmp(&est, &estIn, sizeof est) == 0 && std::memcmp(&stereo, &stereoIn, sizeof stereo) == 0;
    return r;
}

// Both RGB-D calibrations hand the board size of their settings (columns and
// rows of the single-camera estimation at +68 of the estimation block, of
// the stereo estimation at +76 of the stereo block) to the estimators, which
// size their work for columns x rows points per view, while the corner sets
// and the scratch hold views of at most 2500 points (a 50 x 50 board). On
// rendered captures 1000 x 1000 ran the single-camera estimation past the
// scratch (ASan: heap-use-after-free in the homography fit), 100000 x 100000
// overflowed the product (UBSan: signed integer overflow), and a negative
// column count stored through a null or misaligned block. Both workers now
// refuse a board size outside 2..50 in either setting with
// QXB_STS_ERR_BAD_ARG before any work: nothing printed, nothing written, the
// settings only read. The engine's own settings still reach board location.
TEST(RgbdCalibHostile, BoardSizeBeyondTheCornerSetsRefused) {
    struct Case {
        const char* what;
        int32_t estCols, estRows, stereoCols, stereoRows;
    };
    const Case cases[] = {
        {"estimation 1000 x 1000", 1000, 1000, 9, 6},
        {"estimation product beyond int32", 100000, 100000, 9, 6},
        {"estimation negative columns", -9, 6, 9, 6},
        {"estimation 51 columns", 51, 50, 9, 6},
        {"estimation one row", 9, 1, 9, 6},
        {"stereo 1000 x 1000", 9, 6, 1000, 1000},
        {"stereo product beyond int32", 9, 6, 100000, 100000},
        {"stereo negative columns", 9, 6, -9, 6},
        {"stereo 51 rows", 9, 6, 50, 51},
    };
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    EngineCfgs(&est, &stereo);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form == 0 ? "RGB-D calibration" : "RGB-D stereo calibration");
        const RgbdRun tame = RunRgbd(form, est, stereo);
        EXPECT_EQ(tame.status, form == 0 ? QXB_STS_ERR_VIEWS : QXB_STS_ERR);
        EXPECT_TRUE(tame.outputUntouched);
        EXPECT_TRUE(tame.settingsUntouched);
        if (form == 0) {
            EXPECT_NE(tame.printed, "");  // board location ran
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG e = est;
            _QXB3D_BINOSTEREO_STEREO_CALIB_CFG s = stereo;
            e.nCols = c.estCols;
            e.nRows = c.estRows;
            s.nCols = c.stereoCols;
            s.nRows = c.stereoRows;
            const RgbdRun r = RunRgbd(form, e, s);
            EXPECT_EQ(r.status, QXB_STS_ERR_BAD_ARG);
            EXPECT_EQ(r.printed, "");
            EXPECT_TRUE(r.outputUntouched);
            EXPECT_TRUE(r.settingsUntouched);
        }
    }
}

// The float remap's column table keeps, per row and rounded-up value, the
// last column holding that value in a 16-bit entry. An image wider than
// 65536 columns has columns the entry cannot hold: the table wrapped them
// (in a 65600-wide image the last column of value 5, 65598, became 62) and
// the call returned 0. With a table requested, such a width is now refused with
// QXB_STS_ERR_BAD_ARG before anything is written; without a table the remap
// runs as before, and a width of 65536 still fills the table.
TEST(RemapTableHostile, ColumnsBeyondTheEntriesRefused) {
    constexpr int32_t kH = 2, kD = 8;
    for (const int32_t W : {65536, 65537, 65600}) {
        SCOPED_TRACE(W);
        const size_t n = static_cast<size_t>(W) * kH;
        // Row 0 reads the pixel below and to the right: every source is 5.
        const std::vector<float> src(n, 5.0f);
        std::vector<int32_t> offsets(n, 0);
        std::vector<uint8_t> weights(4 * n, 0);
        for (int32_t x = 0; x + 1 < W; ++x) {
            offsets[static_cast<size_t>(x)] = x;
            weights[4 * static_cast<size_t>(x)] = 64;
        }
        for (const bool withTable : {true, false}) {
            SCOPED_TRACE(withTable);
            std::vector<uint16_t> table(kH * kD, 0xABCD);
            std::vector<float> dst(n, -1.0f);
            const QXB_ALG_STATUS st = QXBI_StereoRectifyImage_F32(src.data(), offsets.data(), weights.data(), W, kH, kD,
                                                                  withTable ? table.data() : nullptr, dst.data());
            if (withTable && W > 65536) {
                EXPECT_EQ(st, QXB_STS_ERR_BAD_ARG);
                EXPECT_EQ(dst, std::vector<float>(n, -1.0f));
                EXPECT_EQ(table, std::vector<uint16_t>(kH * kD, 0xABCD));
                continue;
            }
            ASSERT_EQ(st, QXB_STS_OK);
            EXPECT_EQ(dst[static_cast<size_t>(W - 2)], 5.0f);
            EXPECT_EQ(dst[static_cast<size_t>(W - 1)], 0.0f);  // no source
            if (withTable) {
                EXPECT_EQ(table[5], W - 2);  // the last column of value 5 in row 0
                EXPECT_EQ(table[0], W - 1);  // of value 0 (weights 0)
                EXPECT_EQ(table[kD + 5], 0u);
            }
        }
    }
}

// The library rectification sets Q[14] to the reciprocal of the baseline
// length. A baseline the library still accepts but whose reciprocal
// overflows a float (below about 3e-39) wrote Q[14] = inf into an otherwise
// formed block. Such a baseline is now treated like the degenerate baselines
// the library refuses: the block is left as it was (the flows then report
// that no rectification was formed). Baselines down to 1e-38 keep their
// block, Q[14] = 1 / |T|.
TEST(RectifyLibraryHostile, BaselineWhoseReciprocalOverflowsIsNoRectification) {
    QXBI_CAMERA_PARA cam{};
    const float K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
    std::memcpy(cam.K, K, sizeof K);
    struct Case {
        float baseline;
        bool formed;
    };
    const Case cases[] = {{-1e-39f, false}, {-1.4e-45f, false}, {1e-39f, false}, {-1e-38f, true}, {-60.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseline);
        QXBI_STEREO_CALIB_PARA stereo{};
        stereo.R[0] = stereo.R[4] = stereo.R[8] = 1.0f;
        stereo.T[0] = c.baseline;
        QXBI_STEREO_RECT_PARA out, canary;
        std::memset(&out, 0x6B, sizeof out);
        std::memset(&canary, 0x6B, sizeof canary);
        _QXBI_StereoRectifyPara_v2(QXBI_SIZE{640, 480}, &cam, &cam, &stereo, &out);
        if (!c.formed) {
            EXPECT_EQ(std::memcmp(&out, &canary, sizeof out), 0);
            continue;
        }
        const float* v = reinterpret_cast<const float*>(&out);
        for (int k = 0; k < 76; ++k) EXPECT_TRUE(std::isfinite(v[k])) << k;
        EXPECT_FLOAT_EQ(out.Q[14], 1.0f / std::fabs(c.baseline));
    }
}

// The image-based stereo calibration sizes its buffer for the larger of the
// two images by pixel count, but the corner collection's scratch depends on
// the shape as well: of two images with the same pixel count, either may be
// the one passed, yet a 500 x 1000 image needed 2048 bytes more than a
// 1000 x 500 one (a 125 x 4000 one 62 KB more than 4000 x 125), so the
// collection of the other camera was laid out past the end of the buffer.
// The size now covers the image turned by a quarter too, so a camera
// mounted at right angles fits whichever size was passed.
TEST(StereoImageCalibHostile, SizeCoversTheQuarterTurnedImage) {
    const int32_t shapes[][2] = {{1000, 500}, {4000, 125}, {800, 625}, {640, 480}, {1920, 1080}};
    for (const auto& s : shapes) {
        for (int32_t n : {5, 40}) {
            SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1] << ", " << n << " images");
            uint64_t wide = 0, tall = 0;
            ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(n, QXBI_SIZE{s[0], s[1]}, &wide), QXB_STS_OK);
            ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(n, QXBI_SIZE{s[1], s[0]}, &tall), QXB_STS_OK);
            EXPECT_EQ(wide, tall);
        }
    }
}

// Shapes of one pixel count that are not a quarter turn of each other can
// still differ in their collection scratch (625 x 800 needs more than
// 1000 x 500 or 500 x 1000). With a buffer sized for the 1000 x 500 left
// camera the right camera's collection was laid out past its end; such a
// pair is now refused with QXB_STS_ERR before any image is read (nothing
// printed, record untouched), by the checked and the unchecked form.
TEST(StereoImageCalibHostile, ShapeNeedingMoreThanTheBufferRefused) {
    constexpr uint32_t kImages = 5;
    const QXBI_SIZE leftSize{1000, 500}, rightSize{625, 800};
    const std::vector<uint8_t> blank(1000 * 500, 128);
    const uint8_t* images[kImages] = {blank.data(), blank.data(), blank.data(), blank.data(), blank.data()};
    const QXBI_STEREO_CALIB_CFG cfg = qxtest::ImageCalibCfg(9, 6, 1, 1, leftSize, 20.0f);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(kImages, leftSize, &bytes), QXB_STS_OK);
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        qxtest::Scratch buf(bytes);
        QXBI_STEREO_CAMERA_PARA rec, canary;
        std::memset(&rec, 0xA5, sizeof rec);
        std::memset(&canary, 0xA5, sizeof canary);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st =
            form == 0 ? QXBI_StereoCameraCalibFixPara_8u(images, images, 1000, 625, leftSize, rightSize, kImages, fix,
                                                         &rec, &cfg, buf.data())
                      : _QXBI_StereoCameraCalibFixPara_8u(images, images, 1000, 625, leftSize, rightSize, kImages, fix,
                                                          &rec, &cfg, buf.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, QXB_STS_ERR);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(std::memcmp(&rec, &canary, sizeof rec), 0);
    }
}

// A fronto-parallel board of kRigCols x kRigRows inner corners, squares of
// a tenth of the shorter side (at most 24 pixels), centred on a white image.
std::vector<uint8_t> FlatBoard(QXBI_SIZE size) {
    std::vector<uint8_t> px(static_cast<size_t>(size.width) * static_cast<size_t>(size.height), 230);
    const int32_t sq = std::min(24, std::min(size.width, size.height) / 10);
    const int32_t x0 = (size.width - (kRigCols + 1) * sq) / 2, y0 = (size.height - (kRigRows + 1) * sq) / 2;
    for (int32_t r = 0; r <= kRigRows; ++r)
        for (int32_t c = 0; c <= kRigCols; ++c)
            if ((r + c) % 2 == 0)
                for (int32_t y = y0 + r * sq; y < y0 + (r + 1) * sq; ++y)
                    for (int32_t x = x0 + c * sq; x < x0 + (c + 1) * sq; ++x)
                        px[static_cast<size_t>(y) * static_cast<size_t>(size.width) + static_cast<size_t>(x)] = 25;
    return px;
}

// With the focal correction on, both RGB-D calibrations search a board in
// each extra image with the shared work area, which is laid out for the
// largest capture width and height. An extra image larger than every
// capture ran the board search beyond that area: with captures of
// 320 x 240 and one 2400 x 2000 extra image, about 3 MB up to 47 MB behind
// a scratch of exactly the reported size were overwritten (here the test
// crashed; under ASan a heap-buffer-overflow). Such an extra image is now
// refused with QXB_STS_ERR_BAD_ARG before any work: nothing printed, the
// output and the scratch's surroundings untouched. Each row makes one extra
// image wider or taller than the captures.
TEST(RgbdCalibHostile, ExtraImageLargerThanTheCapturesRefused) {
    constexpr int32_t kViews = 5;
    constexpr size_t kCanary = 1 << 20;
    const QXBI_SIZE capture{320, 240};
    const std::vector<uint8_t> board = FlatBoard(capture);
    const uint8_t* planes[40] = {};
    for (int i = 0; i < kViews; ++i) planes[i] = board.data();
    const std::vector<int32_t> boards(40, 1);
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    EngineCfgs(&est, &stereo);
    struct Case {
        int form;   // 0 RGB-D calibration, 1 RGB-D stereo calibration
        int which;  // the extra image that is larger
        QXBI_SIZE size;
    };
    const Case cases[] = {
        {0, 0, {2400, 2000}}, {0, 5, {2400, 2000}}, {0, 2, {321, 240}}, {0, 3, {320, 241}},
        {1, 0, {2400, 2000}}, {1, 3, {2400, 2000}}, {1, 1, {321, 240}}, {1, 2, {320, 241}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.form == 0 ? "RGB-D" : "stereo") << ", extra " << c.which << " "
                                        << c.size.width << " x " << c.size.height);
        const std::vector<uint8_t> bigBoard = FlatBoard(c.size);
        ZVA_IMAGE extra[6];
        for (ZVA_IMAGE& e : extra) {
            e = ZVA_IMAGE{};
            e.format = 1;
            e.width = capture.width;
            e.height = capture.height;
            e.step[0] = capture.width;
            e.plane[0] = const_cast<uint8_t*>(board.data());
        }
        extra[c.which].width = c.size.width;
        extra[c.which].height = c.size.height;
        extra[c.which].step[0] = c.size.width;
        extra[c.which].plane[0] = const_cast<uint8_t*>(bigBoard.data());
        uint64_t bytes = 0;
        if (c.form == 0) {
            ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(capture, kViews, kViews, &bytes), QXB_STS_OK);
        } else {
            ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(capture, kViews, &bytes), QXB_STS_OK);
        }
        std::vector<uint8_t> buf(static_cast<size_t>(bytes) + kCanary, 0x5C);
        std::vector<uint8_t> out(1368, 0x6B);
        testing::internal::CaptureStdout();
        QXB_ALG_STATUS st;
        if (c.form == 0) {
            const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG cfg{&est, &stereo, 1, 1.0f};
            st = QXB3D_BINOSTEREO_RGBD_Calib(planes, planes, planes, capture.width, capture.width, capture.width, 60.0f,
                                             capture, capture, capture, kViews, boards.data(), nullptr, &extra[0],
                                             &extra[1], &extra[2], &extra[3], &extra[4], &extra[5], &cfg, out.data(),
                                             out.data() + 1032, out.data() + 1288, out.data() + 1352, buf.data());
        } else {
            const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG cfg{1, 1.0f, &est, &stereo};
            st = QXB3D_BINOSTEREO_RGBD_StereoCalib(planes, planes, capture.width, capture.width, capture, capture,
                                                   60.0f, kViews, &extra[0], &extra[1], &extra[2], &extra[3], &cfg,
                                                   out.data(), buf.data());
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, QXB_STS_ERR_BAD_ARG);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(out, std::vector<uint8_t>(1368, 0x6B));
        size_t touched = 0;
        for (size_t k = static_cast<size_t>(bytes); k < buf.size(); ++k) touched += buf[k] != 0x5C;
        EXPECT_EQ(touched, 0u);
    }
}

// Pixel error of a board point (X, Y) carried into a camera frame by the 3 x 4
// block of a 4 x 4 float pose, then projected with a camera record's K
// (skew included) and distortion. brown: the full Brown model of the
// graph-based versions; otherwise the first version's radial factor on the
// ideal pixel, (u - cx)(k1 r^2 + k2 r^4).
double PixelError(const QXBI_CAMERA_PARA& c, const double p[3], double ou, double ov, bool brown) {
    const double x = p[0] / p[2], y = p[1] / p[2], r2 = x * x + y * y;
    const float* d = c.dist;
    double u, v;
    if (brown) {
        const double radial = 1 + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2;
        const double xd = x * radial + 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x);
        const double yd = y * radial + 2 * d[3] * x * y + d[2] * (r2 + 2 * y * y);
        u = c.K[0] * xd + c.K[1] * yd + c.K[2];
        v = c.K[4] * yd + c.K[5];
    } else {
        const double f = d[0] * r2 + d[1] * r2 * r2;
        const double u0 = c.K[0] * x + c.K[1] * y + c.K[2], v0 = c.K[4] * y + c.K[5];
        u = u0 + (u0 - c.K[2]) * f;
        v = v0 + (v0 - c.K[5]) * f;
    }
    return std::hypot(u - ou, v - ov);
}

void PoseApply(const float* P, double X, double Y, double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = P[4 * r] * X + P[4 * r + 1] * Y + P[4 * r + 3];
}

// The first stereo version in modes 1 to 3, started from each camera's own
// first-version calibration of noisy views: the camera errors it writes
// (modes 1 and 3: the mean pixel error of each camera's points through its
// own poses) and its total error (the mean over both cameras'
// own and cross-carried pixel errors, over twice the point count) are those
// of the camera records, poses, R and T it returns. Mode 2 keeps the
// records, so only its total is checked.
TEST(StereoCalibErrorsHostile, ReportedErrorsAreTheErrorsOfTheResult) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = 6;
    cfg.board.cols = 6;
    cfg.board.rows = 4;
    cfg.noiseSigma = 0.5;
    cfg.seed = 7;
    for (auto& c : cfg.cameras) c.dist[0] = -0.2, c.dist[1] = 0.05;
    const RigData rig = GenerateRig(cfg);
    const RigCameraSet* sets[2] = {&rig.cameras[0], &rig.cameras[1]};
    const int32_t n = static_cast<int32_t>(sets[0]->counts.size());
    ASSERT_EQ(sets[1]->counts.size(), static_cast<size_t>(n));
    const int32_t m = std::max(sets[0]->maxCount(), sets[1]->maxCount());
    QXBI_CAMERA_PARA start[2];
    std::vector<float> startPoses[2];
    for (int c = 0; c < 2; ++c) {
        std::memset(&start[c], 0, sizeof start[c]);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraParaEstimateBufferSize_32f(n, m, &bytes), QXB_STS_OK);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        startPoses[c].assign(16 * static_cast<size_t>(n), 0.0f);
        ASSERT_EQ(
            QXBI_CameraParaEstimate_32f(sets[c]->board2d.data(), sets[c]->points.data(), sets[c]->counts.data(), m, n,
                                        start[c].K, start[c].dist, startPoses[c].data(), &start[c].rms, buffer.data()),
            QXB_STS_OK);
    }
    uint64_t bytes = 0;
    _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(n), static_cast<uint32_t>(m), &bytes);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    for (uint32_t mode : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        QXBI_CAMERA_PARA cam[2] = {start[0], start[1]};
        std::vector<float> poses[2] = {startPoses[0], startPoses[1]};
        alignas(8) uint8_t out[284] = {};
        const QXBI_STEREO_FIX_PARA fix{};
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = _QXBI_StereoCalibPara(
            sets[0]->points.data(), sets[0]->board2d.data(), sets[0]->counts.data(), sets[1]->points.data(),
            sets[1]->board2d.data(), sets[1]->counts.data(), static_cast<uint32_t>(m), n, mode, &cam[0],
            poses[0].data(), &cam[1], poses[1].data(), out, buffer.data(), fix);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, QXB_STS_OK);
        QXBI_STEREO_CALIB_PARA res;
        std::memcpy(&res, out, sizeof res);
        // own[c]: camera c's points through its own poses; cross[c]: camera
        // c's points through the other camera's poses and (R, T).
        double own[2] = {0, 0}, cross[2] = {0, 0};
        size_t total[2] = {0, 0};
        for (int c = 0; c < 2; ++c) {
            const RigCameraSet& s = *sets[c];
            size_t at = 0;
            for (int32_t v = 0; v < n; ++v) {
                for (int32_t i = 0; i < s.counts[v]; ++i, ++at) {
                    const double X = s.board2d[2 * at], Y = s.board2d[2 * at + 1];
                    const double ou = s.points[2 * at], ov = s.points[2 * at + 1];
                    double p[3], q[3], t[3];
                    PoseApply(poses[c].data() + 16 * v, X, Y, p);
                    own[c] += PixelError(cam[c], p, ou, ov, false);
                    PoseApply(poses[1 - c].data() + 16 * v, X, Y, q);
                    for (int r = 0; r < 3; ++r) {
                        // Left points: R^T (q - T) into the left frame; right
                        // points: R q + T into the right frame.
                        t[r] = c == 0
                                   ? res.R[r] * (q[0] - res.T[0]) + res.R[3 + r] * (q[1] - res.T[1]) +
                                         res.R[6 + r] * (q[2] - res.T[2])
                                   : res.R[3 * r] * q[0] + res.R[3 * r + 1] * q[1] + res.R[3 * r + 2] * q[2] + res.T[r];
                    }
                    cross[c] += PixelError(cam[c], t, ou, ov, false);
                }
            }
            total[c] = at;
        }
        const double points = static_cast<double>(total[0] + total[1]);
        const double error = (own[0] + own[1] + cross[0] + cross[1]) / (2 * points);
        EXPECT_NEAR(res.error, error, 1e-4 * error);
        if (mode != 2) {
            EXPECT_LT(res.error, 1.0f);
            EXPECT_NEAR(cam[0].rms, own[0] / total[0], 1e-4 * own[0] / total[0]);
            EXPECT_NEAR(cam[1].rms, own[1] / total[1], 1e-4 * own[1] / total[1]);
        }
    }
}

// The second flow (graph-based third version) through its checked form,
// with captures seen by one camera only and the left camera's focal lengths
// held at the truth: each camera's error is the RMS of all of its views
// through the poses the record points at, the stereo error their
// point-weighted RMS, and the held values come back as given.
TEST(StereoCalibErrorsHostile, SecondFlowReportsTheErrorsOfItsResult) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = 12;
    cfg.board.cols = 8;
    cfg.board.rows = 6;
    cfg.board.square = 20;
    cfg.noiseSigma = 0.3;
    cfg.singleCameraRatio = 0.25;
    cfg.seed = 8;
    const RigData rig = GenerateRig(cfg);
    CornerArrays sets[2] = {FromRig(rig, 0), FromRig(rig, 1)};
    QXBI_STEREO_ESTIMATE_CFG settings{};
    settings.imageSize = QXBI_SIZE{640, 480};
    settings.cols = 8;
    settings.rows = 6;
    settings.square = 20;
    settings.mode = 5;
    QXBI_STEREO_FIX_PARA fix{};
    const RigCamera& L = cfg.cameras[0];
    fix.leftK[0] = static_cast<float>(L.fx);
    fix.leftK[4] = static_cast<float>(L.fy);
    fix.leftKFlag[0] = fix.leftKFlag[4] = 1;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(std::max(sets[0].rec.views, sets[1].rec.views), &bytes), QXB_STS_OK);
    Scratch buffer(bytes);
    QXBI_STEREO_CAMERA_PARA out;
    std::memset(&out, 0, sizeof out);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st =
        QXBI_StereoCameraParaEstimateFixPara_32f_v2(&sets[0].rec, &sets[1].rec, &out, &settings, buffer.data(), fix);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, QXB_STS_OK);
    EXPECT_EQ(out.left.K[0], fix.leftK[0]);
    EXPECT_EQ(out.left.K[4], fix.leftK[4]);
    double sums[2] = {0, 0};
    size_t counts[2] = {0, 0};
    const QXBI_CAMERA_PARA* cams[2] = {&out.left, &out.right};
    for (int c = 0; c < 2; ++c) {
        const CornerArrays& s = sets[c];
        ASSERT_NE(cams[c]->poses, nullptr);
        size_t at = 0;
        for (int32_t v = 0; v < s.rec.views; ++v) {
            for (int32_t i = 0; i < s.counts[v]; ++i, ++at) {
                double p[3];
                PoseApply(cams[c]->poses + 16 * v, s.ids[2 * at] * 20.0, s.ids[2 * at + 1] * 20.0, p);
                const double e = PixelError(*cams[c], p, s.points[2 * at], s.points[2 * at + 1], true);
                sums[c] += e * e;
            }
        }
        counts[c] = at;
        const double rms = std::sqrt(sums[c] / at);
        EXPECT_NEAR(cams[c]->rms, rms, 1e-4 * rms) << "camera " << c;
        EXPECT_LT(cams[c]->rms, 0.6f) << "camera " << c;
    }
    const double error = std::sqrt((sums[0] + sums[1]) / static_cast<double>(counts[0] + counts[1]));
    EXPECT_NEAR(out.stereo.error, error, 1e-4 * error);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.stereo.T[k], cfg.cameras[1].t[k], 1.0) << k;
}

}  // namespace

namespace {

// The RGB-D score lifts each half-image corner with the bilinear depth of its
// four neighbours, but only the top-left one was tested for a depth (0 is no
// depth): a hole among the other three was blended in as depth 0. On an exact
// rig (every valid pair lands on its full-image corner, score 100), holes
// below one corner scored 95 and beside it 99, and two such corners 90 where
// their depth covers only 80 % of the corners (score 0). A pair whose
// interpolation gives a hole any weight now has no depth, like a hole at the
// top-left neighbour. Oracle: a pair counts when every neighbour with a
// weight holds a depth; the exact rig scores 100 above 80 % coverage, else 0.
TEST(RgbdCalibScoreHostile, HoleAmongTheDepthNeighboursIsNoDepth) {
    const float half[4] = {100, 100, 80, 60}, full[4] = {200, 200, 160, 120};
    const float p[12] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0};  // 10 mm along x
    const float dist[4] = {0, 0, 0, 0};
    constexpr int32_t kW = 160, kH = 120, kN = 10;
    constexpr float kDepth = 800;
    // Ten corners, eight with both fractions non-zero, corner 8 on a whole
    // column, corner 9 on a whole column and row (its right and lower
    // neighbours carry no weight).
    std::vector<float> h, f;
    for (int32_t k = 0; k < kN; ++k) {
        const float x = k < 8 ? 50.25f + 12 * k : 40.0f + 30 * (k - 8);
        const float y = k < 8 ? 40.5f + 20 * (k % 2) : (k == 8 ? 70.5f : 90.0f);
        h.push_back(x), h.push_back(y);
        const double X = (x - half[2]) * kDepth / half[0], Y = (y - half[3]) * kDepth / half[1];
        f.push_back(static_cast<float>(full[0] * (X + 10) / kDepth + full[2]));
        f.push_back(static_cast<float>(full[1] * Y / kDepth + full[3]));
    }
    struct Hole {
        int32_t corner, dx, dy;
    };
    struct Case {
        const char* what;
        std::vector<Hole> holes;
    };
    const std::vector<Case> cases = {
        {"no hole", {}},
        {"below corner 0", {{0, 0, 1}, {0, 1, 1}}},
        {"right of corner 3", {{3, 1, 0}}},
        {"diagonal of corner 5", {{5, 1, 1}}},
        {"below corners 0 and 1", {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}},
        {"right of corner 8, weightless", {{8, 1, 0}, {8, 1, 1}}},
        {"right and below corner 9, weightless", {{9, 1, 0}, {9, 0, 1}, {9, 1, 1}}},
        {"at corner 2 itself", {{2, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> depth(static_cast<size_t>(kW) * kH, static_cast<uint16_t>(kDepth));
        for (const Hole& o : c.holes) {
            const int32_t ix = static_cast<int32_t>(std::floor(h[2 * o.corner]));
            const int32_t iy = static_cast<int32_t>(std::floor(h[2 * o.corner + 1]));
            depth[static_cast<size_t>(iy + o.dy) * kW + ix + o.dx] = 0;
        }
        int32_t valid = 0;
        for (int32_t k = 0; k < kN; ++k) {
            const float x = h[2 * k], y = h[2 * k + 1];
            const int32_t ix = static_cast<int32_t>(std::floor(x)), iy = static_cast<int32_t>(std::floor(y));
            bool ok = true;
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const bool weighted = (dx == 0 || x != ix) && (dy == 0 || y != iy);
                    if (weighted && depth[static_cast<size_t>(iy + dy) * kW + ix + dx] == 0) ok = false;
                }
            valid += ok ? 1 : 0;
        }
        const uint32_t expected = valid * 5 > kN * 4 ? 100u : 0u;
        EXPECT_EQ(_QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(h.data(), f.data(), kN, depth.data(), kW, {kW, kH}, half, p,
                                                         full, dist),
                  expected)
            << valid << " valid pairs";
    }
}

}  // namespace

namespace {

// n elements of T that end exactly at an unreadable page.
template <typename T>
class GuardedSource {
public:
    explicit GuardedSource(size_t n) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = n * sizeof(T);
        span_ = (bytes + page - 1) / page * page + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page, page, PROT_NONE);
        p_ = reinterpret_cast<T*>(base_ + (span_ - page - bytes));
    }
    ~GuardedSource() { munmap(base_, span_); }
    GuardedSource(const GuardedSource&) = delete;
    GuardedSource& operator=(const GuardedSource&) = delete;
    T* data() { return p_; }

private:
    size_t span_ = 0;
    uint8_t* base_ = nullptr;
    T* p_ = nullptr;
};

// Both remaps read the four sources at a pixel's offset o: o, o + 1, o + W
// and o + W + 1, trusting the caller's map. An offset whose neighbours leave
// the image (o + W + 1 beyond the last pixel, or o negative) read past the
// source: a source that ends at an unreadable page crashed (SIGSEGV), a
// negative offset blended the bytes before the image into the pixel. Such a
// pixel now reads nothing and is 0, as a pixel without a source is. Sound
// offsets, the last being W H - W - 2, keep their values (oracle: the
// weighted sum computed here).
TEST(RemapHostile, OffsetsWhoseNeighboursLeaveTheImage) {
    const int32_t sizes[][2] = {{2, 2}, {5, 3}, {17, 4}, {1, 6}};
    for (const auto& sz : sizes) {
        const int32_t W = sz[0], H = sz[1];
        SCOPED_TRACE(testing::Message() << W << "x" << H);
        const int32_t n = W * H;
        const int32_t bad[] = {n - W - 1, n - W, n - 1, n, INT32_MAX, -1, -W - 1, INT32_MIN};
        GuardedSource<uint8_t> src8(static_cast<size_t>(n));
        GuardedSource<float> srcF(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            src8.data()[i] = static_cast<uint8_t>(40 + 7 * i);
            srcF.data()[i] = 3.0f + 0.5f * static_cast<float>(i);
        }
        std::vector<int32_t> off(static_cast<size_t>(n));
        std::vector<uint8_t> wt(4 * static_cast<size_t>(n));
        const uint8_t q[4] = {10, 20, 14, 20};
        for (int32_t i = 0; i < n; ++i) {
            // Every second pixel the last sound offset (where the image has
            // one), the others the offsets past the image in turn.
            const bool sound = i % 2 == 0 && W >= 2 && H >= 2;
            off[static_cast<size_t>(i)] = sound ? n - W - 2 : bad[(i / 2) % 8];
            std::memcpy(&wt[4 * static_cast<size_t>(i)], q, 4);
        }
        std::vector<uint8_t> dst8(static_cast<size_t>(n), 0x5A);
        std::vector<float> dstF(static_cast<size_t>(n), -1.0f);
        ASSERT_EQ(QXBI_StereoRectifyImage(src8.data(), off.data(), wt.data(), W, H, dst8.data()), QXB_STS_OK);
        ASSERT_EQ(QXBI_StereoRectifyImage_F32(srcF.data(), off.data(), wt.data(), W, H, 0, nullptr, dstF.data()),
                  QXB_STS_OK);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t o = off[static_cast<size_t>(i)];
            const bool inside = o >= 0 && o + W + 1 < n;
            int32_t want8 = 0;
            float wantF = 0.0f;
            if (inside) {
                const uint8_t* s = src8.data() + o;
                want8 = (s[0] * q[0] + s[1] * q[1] + s[W] * q[2] + s[W + 1] * q[3]) >> 6;
                const float* f = srcF.data() + o;
                wantF = (q[0] * f[0] + q[1] * f[1] + q[2] * f[W] + q[3] * f[W + 1]) * 0.015625f;
            }
            EXPECT_EQ(dst8[static_cast<size_t>(i)], want8) << i << " offset " << o;
            EXPECT_EQ(dstF[static_cast<size_t>(i)], wantF) << i << " offset " << o;
        }
    }
}

// The float remap formed the weighted sum in single precision: sources near
// the top of the float range overflowed it (up to 64 times a value) though
// their weighted mean fits, and the pixel became inf with status 0 (and a
// NaN source a NaN pixel). The sum is now recomputed in double and rounded
// once when the single-precision one is not finite; a value still not finite
// is no value and the pixel stays 0. Oracle: the weighted mean in double.
TEST(RemapHostile, FloatSourcesNearTheTopOfTheRange) {
    constexpr int32_t W = 4, H = 3, D = 4;
    const float top = 3.0e38f;
    struct Case {
        const char* what;
        float a, b, c, d;
    };
    const Case cases[] = {
        {"all near the top", top, top, top, top},
        {"mixed magnitudes", top, 1.0f, 2.0e38f, 5.0f},
        {"largest float", FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX},
        {"ordinary", 3.0f, 4.0f, 5.0f, 6.0f},
        {"NaN source", std::nanf(""), 4.0f, 5.0f, 6.0f},
        {"infinite source", HUGE_VALF, 4.0f, 5.0f, 6.0f},
    };
    const uint8_t q[4] = {16, 16, 16, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> src(W * H, 1.0f);
        src[W + 1] = c.a, src[W + 2] = c.b, src[2 * W + 1] = c.c, src[2 * W + 2] = c.d;
        std::vector<int32_t> off(W * H, 0);
        std::vector<uint8_t> wt(4 * W * H, 0);
        off[0] = W + 1;  // pixel 0 reads the four sources set above
        std::memcpy(wt.data(), q, 4);
        std::vector<float> dst(W * H, -1.0f);
        std::vector<uint16_t> table(H * D, 0xABCD);
        ASSERT_EQ(QXBI_StereoRectifyImage_F32(src.data(), off.data(), wt.data(), W, H, D, table.data(), dst.data()),
                  QXB_STS_OK);
        const double mean = (16.0 * c.a + 16.0 * c.b + 16.0 * c.c + 16.0 * c.d) / 64.0;
        const float want = std::isfinite(mean) && static_cast<double>(c.a) * c.b * c.c * c.d >= FLT_EPSILON
                               ? static_cast<float>(mean)
                               : 0.0f;
        EXPECT_TRUE(std::isfinite(dst[0])) << dst[0];
        EXPECT_FLOAT_EQ(dst[0], want);
    }
}

}  // namespace
