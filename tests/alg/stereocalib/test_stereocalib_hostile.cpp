// Hostile callers of the stereo calibration area: corner windows and corner
// positions of the sharpness score at the int range's ends and beyond; the
// median stereo start over no view; rotation vectors whose squares overflow;
// the stereo calibration flows, the graph-based stereo calibrations and the
// saddle score with a misaligned work buffer; the engine's calibration
// workers, the scores, the corner transfer and the image-based stereo
// calibrations and the undistort-rectify map with a misaligned scratch; the
// extrinsic solver on points and start values that are not finite, the
// joint and extrinsic solvers on views and counts beyond their work, and the
// first-version stereo calibration, its solvers, its median start and E and
// F with a misaligned work buffer, and its modes and the graph-based stereo
// calibrations on degenerate corners.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qx_test_image.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxbi_boardcommon.h"
#include "qxbi_calib_score.h"
#include "qxbi_stereo_calib.h"
#include "qxbi_stereo_flow.h"
#include "qxbi_stereo_rectify.h"
#include "stereo_flow_fixture.h"
#include "qxbi_corner_transfer.h"
#include "score_scenes.h"
#include "stereo_graph_fixture.h"
#include "stereo_rig_fixture.h"

namespace {

// A 64 x 48 image: grey 100 on the left half, 200 on the right.
std::vector<uint8_t> HalfStep() {
    std::vector<uint8_t> img(64 * 48, 100);
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x) img[y * 64 + x] = 200;
    return img;
}

// A corner near the int range's ends, a radius or a stride up to INT32_MAX
// must not wrap the window's bounds or the sample walk (signed overflow
// before); each call scores like a tame call that samples the same pixels.
// A stride below 1 takes no sample (-1 walked back out of the image before).
TEST(SharpnessHostile, CornerWindowAtIntLimits) {
    const std::vector<uint8_t> img = HalfStep();
    const QXBI_SIZE size = {64, 48};
    struct Case {
        int32_t x, y, r, s;      // hostile call
        int32_t tx, ty, tr, ts;  // tame call over the same samples
    };
    const Case cases[] = {
        {INT32_MAX, 10, 4, 1, 100000, 10, 4, 1},  // no pixel of the window in the image
        {10, INT32_MAX - 2, 4, 1, 10, 100000, 4, 1},
        {INT32_MIN, 10, 4, 1, -100000, 10, 4, 1},
        {10, INT32_MIN + 3, 4, 1, 10, -100000, 4, 1},
        {30, 20, INT32_MAX, 1, 30, 20, 100000, 1},  // the window covers the image
        {30, 20, 4, INT32_MAX, 30, 20, 4, 100000},  // one sample
        {30, 20, 4, -1, 100000, 20, 4, 1},          // no sample
        {30, 0, 4, -1, 100000, 20, 4, 1},           // (read before the image before)
        {30, 20, 4, INT32_MIN, 100000, 20, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.r << " " << c.s);
        const uint32_t want = _QXB3D_BINOSTEREO_SharpnessScore_Corner(img.data(), 64, size, c.tx, c.ty, c.tr, c.ts);
        EXPECT_EQ(_QXB3D_BINOSTEREO_SharpnessScore_Corner(img.data(), 64, size, c.x, c.y, c.r, c.s), want);
    }
    // The references themselves: no sample scores 0, one sample 100.
    EXPECT_EQ(_QXB3D_BINOSTEREO_SharpnessScore_Corner(img.data(), 64, size, 100000, 10, 4, 1), 0u);
    EXPECT_EQ(_QXB3D_BINOSTEREO_SharpnessScore_Corner(img.data(), 64, size, 30, 20, 4, 100000), 100u);
}

// Corner positions that are not finite or lie beyond the int range were
// converted to int as they stood (undefined), and spans of points 2^31 or
// more apart wrapped. They now truncate saturating (a NaN to 0), and the
// spans are formed in 64 bits. Corners outside the image score 0.
TEST(SharpnessHostile, ImageCornersFarOrNotFinite) {
    const std::vector<uint8_t> img = HalfStep();
    const QXBI_SIZE size = {64, 48};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x0, x1;
        uint32_t want;
    };
    // Corners (x0, 10), (x1, 10), (10, 20), (20, 20) of a 2 x 2 pattern; the
    // far ones lie outside the image, so the worst corner scores 0.
    const Case cases[] = {
        {-2e9f, 2e9f, 0}, {-3e9f, 3e9f, 0}, {-inf, inf, 0}, {1e30f, -1e30f, 0}, {2147483520.0f, -2147483648.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " " << c.x1);
        const float xy[8] = {c.x0, 10, c.x1, 10, 10, 20, 20, 20};
        EXPECT_EQ(_QXB3D_BINOSTEREO_SharpnessScore_Image(img.data(), 64, size, xy, 4, 4, 2, 2, 100), c.want);
    }
    // A NaN coordinate is taken as 0: the same score as the corner at 0.
    const float withNaN[8] = {nan, 10, 40, 10, 10, 20, 40, 20};
    const float atZero[8] = {0, 10, 40, 10, 10, 20, 40, 20};
    EXPECT_EQ(_QXB3D_BINOSTEREO_SharpnessScore_Image(img.data(), 64, size, withNaN, 4, 4, 2, 2, 100),
              _QXB3D_BINOSTEREO_SharpnessScore_Image(img.data(), 64, size, atZero, 4, 4, 2, 2, 100));
}

// Bytes of the median's scratch for n vectors, as its header gives them.
uint64_t MedianBytes(int32_t n) {
    uint64_t sort = 0;
    QXBI_Commom_Sort_BufferSize(&sort, n);
    const uint64_t m = n > 0 ? static_cast<uint64_t>(n) : 0;
    return sort + (4 * m + 127) / 128 * 128 + (8 * m + 127) / 128 * 128;
}

// No vector has no median: the median read the index and key of element 0
// from a scratch sized for none (past its end) and returned whatever lay
// there. It now writes nothing for fewer than one vector, and the median
// stereo start over no view fails (0x10000000) with its outputs untouched.
TEST(StereoMedianHostile, NoViewHasNoMedian) {
    for (int32_t n : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(n);
        qxtest::Scratch scratch(MedianBytes(n));
        double out[3] = {-7, -7, -7};
        const double v[3] = {1, 2, 3};
        _QXBI_StereoCalibPara_Median3_64f(v, QXBI_SIZE{3, n}, out, scratch.data());
        for (double o : out) EXPECT_EQ(o, -7.0);
    }
    // One and two vectors: the value, and the upper of the two.
    const double v[6] = {1, 5, -2, 3, 4, 8};
    double out[3];
    qxtest::Scratch one(MedianBytes(1)), two(MedianBytes(2));
    _QXBI_StereoCalibPara_Median3_64f(v, QXBI_SIZE{3, 1}, out, one.data());
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 5.0);
    EXPECT_EQ(out[2], -2.0);
    _QXBI_StereoCalibPara_Median3_64f(v, QXBI_SIZE{3, 2}, out, two.data());
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[1], 5.0);
    EXPECT_EQ(out[2], 8.0);

    // The initial stereo pose over no view. Its scratch for n views: 3n
    // angles and 3n translations, 128 pivot bytes and the median's scratch,
    // each block rounded up to 128 bytes.
    qxtest::Scratch init(128 + MedianBytes(0));
    double R[9], T[3], angles[3];
    for (double& x : R) x = -7;
    for (double& x : T) x = -7;
    for (double& x : angles) x = -7;
    const double leftR[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 0};
    EXPECT_EQ(_QXBI_StereoCalibPara_InitExtrinsic(leftR, t, leftR, t, 0, R, T, angles, init.data()), QXB_STS_ERR);
    for (double x : R) EXPECT_EQ(x, -7.0);
    for (double x : T) EXPECT_EQ(x, -7.0);
    for (double x : angles) EXPECT_EQ(x, -7.0);
}

// A finite rotation vector whose squared length overflows gave an infinite
// angle, a zero axis and a matrix of NaN with status 0. It is the rotation by
// its length about its direction: for (t, 0, 0) the rotation about x by t
// (cos and sin of t computed here), for any such vector an orthonormal
// matrix that keeps the axis.
TEST(RodriguesHostile, HugeVectorIsItsRotation) {
    for (double t : {1e155, -3e200, 1.5e308}) {
        SCOPED_TRACE(t);
        const double v[3] = {t, 0, 0};
        double R[9];
        ASSERT_EQ(QXBI_SRP_rodrigues_angle_to_rot_matrix(v, R), QXB_STS_OK);
        const double c = std::cos(std::fabs(t)), s = std::sin(std::fabs(t)) * (t < 0 ? -1 : 1);
        const double want[9] = {1, 0, 0, 0, c, -s, 0, s, c};
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], want[i], 1e-12) << i;
    }
    const double vs[][3] = {{1e155, -1e155, 2e155}, {0, 7e300, -7e300}, {1e200, 1e-200, 0}};
    for (const auto& v : vs) {
        SCOPED_TRACE(testing::Message() << v[0] << " " << v[1] << " " << v[2]);
        double R[9];
        ASSERT_EQ(QXBI_SRP_rodrigues_angle_to_rot_matrix(v, R), QXB_STS_OK);
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                double d = 0;
                for (int k = 0; k < 3; ++k) d += R[3 * r + k] * R[3 * q + k];
                EXPECT_NEAR(d, r == q ? 1.0 : 0.0, 1e-12) << r << q;
            }
        const double m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
        const double a[3] = {v[0] / m, v[1] / m, v[2] / m};
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(R[3 * r] * a[0] + R[3 * r + 1] * a[1] + R[3 * r + 2] * a[2], a[r], 1e-12);
    }
    // Vectors of ordinary length keep their bits: the same as the formula.
    const double v[3] = {0.3, -1.2, 2.0};
    double R[9];
    _QXBI_SRP_rodrigues_angle_to_rot_matrix(v, R);
    const double th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double k[3] = {v[0] / (th + 2.220446049250313e-16), v[1] / (th + 2.220446049250313e-16),
                         v[2] / (th + 2.220446049250313e-16)};
    const double c = std::cos(th), s = std::sin(th);
    const double K[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q)
            EXPECT_EQ(R[3 * r + q], (r == q ? c : 0.0) + (1 - c) * k[r] * k[q] + s * K[3 * r + q]);
}

// The flows carve doubles and pointers out of the work buffer: one that is
// not 8-byte aligned made flow 1 read and write them at misaligned addresses
// (undefined; UBSan stopped in the corner reduction of the first step). The
// checked flows now refuse it with QXB_STS_ERR_MEM_ADDR_ALIGN after their
// other checks and leave the record alone; an 8-byte aligned buffer (not 16)
// of the exact size gives the result of an aligned one.
TEST(StereoFlowHostile, MisalignedBufferRefused) {
    qxtest::RigConfig cfg = qxtest::StereoPair(60);
    cfg.captures = 6;
    cfg.board.cols = 8;
    cfg.board.rows = 6;
    cfg.board.square = 20;
    cfg.noiseSigma = 0.1;
    cfg.seed = 4;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    qxtest::CornerArrays A = qxtest::FromRig(rig, 0), B = qxtest::FromRig(rig, 1);
    const int32_t images = cfg.captures;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(images, &bytes), QXB_STS_OK);
    struct Case {
        const char* flow;
        int mode;  // 0: flow 2
    };
    const Case cases[] = {{"flow 1, mode 1", 1}, {"flow 1, mode 5", 5}, {"flow 2", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow);
        QXBI_STEREO_ESTIMATE_CFG set{};
        set.imageSize = QXBI_SIZE{640, 480};
        set.cols = 8;
        set.rows = 6;
        set.square = 20;
        set.mode = c.mode == 0 ? 1 : c.mode;
        auto run = [&](size_t offset, QXBI_STEREO_CAMERA_PARA* rec) {
            qxtest::Scratch buf(bytes, offset);
            std::memset(rec, 0xA5, sizeof *rec);
            testing::internal::CaptureStdout();
            const QXB_ALG_STATUS st =
                c.mode == 0 ? QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, rec, &set, buf.data())
                            : QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, images, rec, &set, buf.data());
            testing::internal::GetCapturedStdout();
            return st;
        };
        QXBI_STEREO_CAMERA_PARA aligned, rec, canary;
        std::memset(&canary, 0xA5, sizeof canary);
        ASSERT_EQ(run(0, &aligned), QXB_STS_OK);
        for (size_t offset : {size_t{1}, size_t{4}}) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(run(offset, &rec), QXB_STS_ERR_MEM_ADDR_ALIGN);
            EXPECT_EQ(std::memcmp(&rec, &canary, sizeof rec), 0);
        }
        ASSERT_EQ(run(8, &rec), QXB_STS_OK);
        EXPECT_EQ(std::memcmp(&rec.stereo, &aligned.stereo, sizeof rec.stereo), 0);
        EXPECT_EQ(std::memcmp(&rec.rect, &aligned.rect, sizeof rec.rect), 0);
        EXPECT_EQ(std::memcmp(rec.left.K, aligned.left.K, sizeof rec.left.K), 0);
    }
}

// The graph-based stereo calibrations wrote the board grid (doubles) into
// the work buffer before the optimiser (which refuses a misaligned block) was
// built there: a buffer not 8-byte aligned gave stores at misaligned
// addresses (undefined; UBSan stopped in the grid). Both versions now refuse
// it with -26 after their other checks and leave records, poses and result
// alone; an 8-byte aligned buffer gives the aligned result.
TEST(StereoGraphHostile, MisalignedBufferRefused) {
    std::vector<int> all(6);
    for (int i = 0; i < 6; ++i) all[i] = i;
    const std::vector<int> views[2] = {all, all};
    std::vector<int32_t> common(6);
    for (int i = 0; i < 6; ++i) common[i] = i;
    QXBI_MULTI_CALIB_VIEW_LINK link{};
    link.only0 = link.only1 = link.common0 = link.common1 = common.data();
    link.countBoth = 6;
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        const qxtest::StereoLists base = qxtest::MakeStereoLists(6, views);
        uint64_t bytes = 0;
        ASSERT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(6, base.pattern, &bytes), 0);
        auto run = [&](size_t offset, qxtest::StereoLists* s, QXBI_STEREO_CALIB_PARA* res) {
            *s = base;
            // The third version writes the final poses through the records'
            // pose pointers: each run gets its own poses (the copies would
            // still point at base's, and a run would start from the poses
            // the previous one wrote).
            for (int c = 0; c < 2; ++c) s->cam[c].cam.poses = s->cam[c].poses.data();
            std::memset(res, 0x5A, sizeof *res);
            qxtest::Scratch buf(bytes, offset);
            testing::internal::CaptureStdout();
            const int32_t st =
                version == 2 ? _QXBI_StereoCalibPara_v2(s->square, s->cam[0].image.data(), s->cam[0].ids.data(),
                                                        s->cam[0].counts.data(), s->cam[1].image.data(),
                                                        s->cam[1].ids.data(), s->cam[1].counts.data(), s->pattern, 6,
                                                        &s->cam[0].cam, s->cam[0].poses.data(), &s->cam[1].cam,
                                                        s->cam[1].poses.data(), res, buf.data(), fix)
                             : _QXBI_StereoCalibPara_v3(s->square, s->cam[0].image.data(), s->cam[0].ids.data(),
                                                        s->cam[0].counts.data(), s->cam[1].image.data(),
                                                        s->cam[1].ids.data(), s->cam[1].counts.data(), s->pattern,
                                                        &link, &s->cam[0].cam, &s->cam[1].cam, res, buf.data(), &fix);
            testing::internal::GetCapturedStdout();
            return st;
        };
        qxtest::StereoLists s;
        QXBI_STEREO_CALIB_PARA aligned, res, canary;
        std::memset(&canary, 0x5A, sizeof canary);
        ASSERT_EQ(run(0, &s, &aligned), 0);
        for (size_t offset : {size_t{1}, size_t{4}}) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(run(offset, &s, &res), -26);
            EXPECT_EQ(std::memcmp(&res, &canary, sizeof res), 0);
            for (int c = 0; c < 2; ++c) {
                QXBI_CAMERA_PARA want = base.cam[c].cam;
                want.poses = s.cam[c].poses.data();
                EXPECT_EQ(std::memcmp(&s.cam[c].cam, &want, sizeof want), 0);
                EXPECT_EQ(s.cam[c].poses, base.cam[c].poses);
            }
        }
        // Neither version's results depend on where the buffer lies: an
        // 8-byte aligned buffer gives the aligned result bit for bit, and the
        // same camera records and poses.
        qxtest::StereoLists first;
        ASSERT_EQ(run(0, &first, &aligned), 0);
        ASSERT_EQ(run(8, &s, &res), 0);
        EXPECT_EQ(std::memcmp(&res, &aligned, sizeof res), 0);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(std::memcmp(s.cam[c].cam.K, first.cam[c].cam.K, sizeof s.cam[c].cam.K), 0);
            EXPECT_EQ(std::memcmp(s.cam[c].cam.dist, first.cam[c].cam.dist, sizeof s.cam[c].cam.dist), 0);
            EXPECT_EQ(s.cam[c].cam.rms, first.cam[c].cam.rms);
            EXPECT_EQ(s.cam[c].poses, first.cam[c].poses);
        }
    }
}

// The saddle score keeps its per-window statistics (floats) and the blob
// labelling in the scratch: a scratch that is not 8-byte aligned gave stores
// at misaligned addresses (undefined; UBSan stopped at the first window's
// correlation). The score now refuses it with QXB_STS_ERR_MEM_ADDR_ALIGN
// after its other checks and writes no score; an 8-byte aligned scratch
// scores as an aligned one.
TEST(SaddleHostile, MisalignedScratchRefused) {
    const int32_t n = 64;
    std::vector<uint8_t> px(static_cast<size_t>(n) * n);
    for (size_t i = 0; i < px.size(); ++i) px[i] = ((i % n) / 8 + (i / n) / 8) % 2 ? 200 : 30;
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_SaddleScore_BufferSize({n, n}, &bytes), QXB_STS_OK);
    const uint32_t th[4] = {80, 80, 80, 80};
    auto run = [&](size_t offset, uint32_t s[5]) {
        std::fill(s, s + 5, 7u);
        qxtest::Scratch buf(bytes, offset);
        return QXB3D_BINOSTEREO_SaddleScore(px.data(), n, px.data(), n, {n, n}, 32, {0, 0}, {n, n}, th, &s[0], &s[1],
                                            &s[2], &s[3], &s[4], buf.data());
    };
    uint32_t aligned[5], s[5];
    ASSERT_EQ(run(0, aligned), QXB_STS_OK);
    for (size_t offset : {size_t{1}, size_t{4}}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(run(offset, s), QXB_STS_ERR_MEM_ADDR_ALIGN);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(s[k], 7u);
    }
    ASSERT_EQ(run(8, s), QXB_STS_OK);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(s[k], aligned[k]);
}

// The engine's calibration workers carve corner sets (int32 and float
// arrays) out of their scratch: one that is not 8-byte aligned made the board
// search and the corner collection store them at misaligned addresses
// (undefined; UBSan stopped in the first capture's board search). The RGB-D
// calibration, the RGB-D stereo calibration and the calibration correction
// now refuse it with QXB_STS_ERR_MEM_ADDR_ALIGN after their other checks,
// print nothing and leave every output alone; an 8-byte aligned scratch
// fails as an aligned one (blank captures hold no board).
TEST(CalibWorkersHostile, MisalignedScratchRefused) {
    constexpr int32_t kViews = 5;
    const QXBI_SIZE size{160, 120};
    const std::vector<uint8_t> blank(static_cast<size_t>(size.width) * size.height, 128);
    const int32_t board[17] = {9, 6, 1, 0, 18, 15, 7, 1, 1, 50, 20, 40, 2, 0, 1, 0, 1};
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est{};
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo{};
    std::memcpy(est.stBoard.nField, board, sizeof board);
    std::memcpy(stereo.stBoard.nField, board, sizeof board);
    est.nCols = stereo.nCols = 9;
    est.nRows = stereo.nRows = 6;
    est.fSquareSize = stereo.fSquareSize = 20.0f;
    est.nTwo = 2;
    est.nOne = stereo.nOne = 1;
    const uint8_t* planes[40] = {};
    for (int i = 0; i < kViews; ++i) planes[i] = blank.data();
    const int32_t boards[kViews] = {1, 1, 1, 1, 1};
    ZVA_IMAGE extra{1, size.width, size.height, {size.width, 0, 0, 0}, {}, {nullptr, nullptr, nullptr, nullptr}};
    extra.plane[0] = const_cast<uint8_t*>(blank.data());
    _QXB3D_BINOSTEREO_POLYGON outline{};
    outline.nCount = 4;
    const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG cfg8{&est, &stereo, 2, 1.0f};
    const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG cfg10{2, 1.0f, &est, &stereo};
    const _QXB3D_BINOSTEREO_CORRECT_CALIB_CFG cfg7{11, 0, 128, 2, 4, 3.0f, &stereo};
    uint64_t bytes[3] = {};
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(size, kViews, kViews, &bytes[0]), QXB_STS_OK);
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(size, kViews, &bytes[1]), QXB_STS_OK);
    ASSERT_EQ(QXB3D_BINOSTEREO_CorrectCalib_BufferSize(size, kViews, 288, &bytes[2]), QXB_STS_OK);
    struct Run {
        QXB_ALG_STATUS status;
        std::string printed;
    };
    std::vector<uint8_t> out;
    auto run = [&](int worker, size_t offset) {
        qxtest::Scratch scratch(bytes[worker], offset);
        out.assign(1368 + 4, 0x3C);
        testing::internal::CaptureStdout();
        QXB_ALG_STATUS st = 0;
        if (worker == 0)
            st = QXB3D_BINOSTEREO_RGBD_Calib(planes, planes, planes, size.width, size.width, size.width, 60.0f, size,
                                             size, size, kViews, boards, nullptr, &extra, &extra, &extra, &extra,
                                             &extra, &extra, &cfg8, out.data(), out.data() + 1032, out.data() + 1288,
                                             out.data() + 1352, scratch.data());
        else if (worker == 1)
            st = QXB3D_BINOSTEREO_RGBD_StereoCalib(planes, planes, size.width, size.width, size, size, 60.0f, kViews,
                                                   &extra, &extra, &extra, &extra, &cfg10, out.data(), scratch.data());
        else
            st = QXB3D_BINOSTEREO_CorrectCalib_Process(
                planes, planes, blank.data(), blank.data(), blank.data(), blank.data(), 500.0, size.width, size, kViews,
                outline, outline, out.data(), reinterpret_cast<float*>(out.data() + 1368), &cfg7, scratch.data());
        return Run{st, testing::internal::GetCapturedStdout()};
    };
    const char* names[3] = {"RGB-D calibration", "RGB-D stereo calibration", "calibration correction"};
    for (int worker = 0; worker < 3; ++worker) {
        SCOPED_TRACE(names[worker]);
        const Run aligned = run(worker, 0);
        EXPECT_NE(aligned.status, QXB_STS_OK);
        for (size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
            SCOPED_TRACE(offset);
            const Run r = run(worker, offset);
            EXPECT_EQ(r.status, QXB_STS_ERR_MEM_ADDR_ALIGN);
            EXPECT_EQ(r.printed, "");
            for (uint8_t b : out) ASSERT_EQ(b, 0x3C);
        }
        const Run r = run(worker, 8);
        EXPECT_EQ(r.status, aligned.status);
        EXPECT_EQ(r.printed, aligned.printed);
    }
}

// The sharpness and RGB-D scores hand points, ids and counts in their
// scratch to the board locator: a scratch that is not 8-byte aligned made it
// store them at misaligned addresses (undefined; UBSan stopped in the
// locator's corner output). Both now refuse it with
// QXB_STS_ERR_MEM_ADDR_ALIGN after their other checks and write no score; an
// 8-byte aligned scratch scores as an aligned one.
TEST(ScoresHostile, MisalignedScratchRefused) {
    const int w = 320, h = 240;
    const std::vector<uint8_t> img = qxtest::ScoreBoards(w, h, 30, {{40.25, 40.25}}, 0.8);
    const uint8_t* planes[40] = {img.data()};
    const int32_t one = 1;
    const uint32_t window = 9;
    const _QXB3D_BINOSTEREO_BOARD_CFG cfg = qxtest::ScoreBoardCfg();
    const qxtest::RgbdScene scene(1000.0);
    uint64_t bytes[2] = {};
    ASSERT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize({w, h}, 1, 1, &bytes[0]), QXB_STS_OK);
    ASSERT_EQ(QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize({scene.kFullW, scene.kFullH}, 1, &bytes[1]), QXB_STS_OK);
    const int32_t rgbdWindow = 0;
    auto run = [&](int which, size_t offset, uint32_t* score) {
        qxtest::Scratch scratch(bytes[which], offset);
        *score = 777;
        if (which == 0)
            return QXB3D_BINOSTEREO_SharpnessScore(planes, w, {w, h}, 1, &cfg, &one, &window, score, scratch.data());
        return QXB3D_BINOSTEREO_RgbdCalibScore(
            scene.full.data(), scene.kFullW, {scene.kFullW, scene.kFullH}, scene.half.data(), scene.kHalfW,
            {scene.kHalfW, scene.kHalfH}, scene.depth.data(), scene.kHalfW, {scene.kHalfW, scene.kHalfH}, &cfg, &one,
            &rgbdWindow, scene.halfCam, scene.p, scene.fullCam, scene.dist, score, scratch.data());
    };
    for (int which : {0, 1}) {
        SCOPED_TRACE(which == 0 ? "sharpness" : "RGB-D");
        uint32_t aligned = 0, score = 0;
        ASSERT_EQ(run(which, 0, &aligned), QXB_STS_OK);
        for (size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(run(which, offset, &score), QXB_STS_ERR_MEM_ADDR_ALIGN);
            EXPECT_EQ(score, 777u);
        }
        ASSERT_EQ(run(which, 8, &score), QXB_STS_OK);
        EXPECT_EQ(score, aligned);
    }
}

// The corner transfer keeps its candidate poses, scores and staged corners
// (floats, int32) in the scratch: one that is not 8-byte aligned made it
// store them at misaligned addresses (undefined; UBSan stopped in the
// candidate copies). Both checked forms now refuse it with
// QXB_STS_ERR_MEM_ADDR_ALIGN after their other checks and leave the corner
// sets, the pair counts and the link table alone; an 8-byte aligned scratch
// pairs as an aligned one.
TEST(CornerTransferHostile, MisalignedScratchRefused) {
    qxtest::RigConfig cfg = qxtest::StereoPair(60);
    cfg.captures = 6;
    cfg.board.cols = 6;
    cfg.board.rows = 5;
    cfg.board.square = 20;
    cfg.seed = 3;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::CornerArrays A0 = qxtest::FromRig(rig, 0), B0 = qxtest::FromRig(rig, 1);
    const std::vector<int32_t> ga = qxtest::GroupCounts(A0, 6), gb = qxtest::GroupCounts(B0, 6);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_Common_a_b_corners_remap_BufferSize(1, 30, &bytes), QXB_STS_OK);
    struct Out {
        QXB_ALG_STATUS status;
        qxtest::CornerArrays A, B;
        std::vector<int32_t> pairs, link;
    };
    auto run = [&](bool idForm, size_t offset) {
        Out o{0, A0, B0, std::vector<int32_t>(6, -1), std::vector<int32_t>(163, -1)};
        o.A.pack(6);
        o.B.pack(6);
        qxtest::Scratch scratch(bytes, offset);
        if (idForm) {
            QXBI_MULTI_CALIB_VIEW_LINK link{};
            link.only0 = o.link.data();
            link.only1 = o.link.data() + 40;
            link.common0 = o.link.data() + 80;
            link.common1 = o.link.data() + 120;
            link.count0 = link.count1 = link.countBoth = -1;
            o.status = QXBI_Common_a_b_corners_remap_id(&o.A.rec, &o.B.rec, ga.data(), gb.data(), o.A.cam.data(),
                                                        o.B.cam.data(), o.A.poses.data(), o.B.poses.data(),
                                                        o.pairs.data(), 6, &link, scratch.data(), 20);
            o.link[160] = link.count0;
            o.link[161] = link.count1;
            o.link[162] = link.countBoth;
        } else {
            o.status = QXBI_Common_a_b_corners_remap(&o.A.rec, &o.B.rec, ga.data(), gb.data(), o.A.cam.data(),
                                                     o.B.cam.data(), o.A.poses.data(), o.B.poses.data(), o.pairs.data(),
                                                     6, scratch.data(), 20);
        }
        return o;
    };
    auto same = [](const Out& a, const Out& b) {
        EXPECT_EQ(a.A.rec.views, b.A.rec.views);
        EXPECT_EQ(a.B.rec.views, b.B.rec.views);
        EXPECT_EQ(a.A.points, b.A.points);
        EXPECT_EQ(a.A.ids, b.A.ids);
        EXPECT_EQ(a.A.counts, b.A.counts);
        EXPECT_EQ(a.A.patterns, b.A.patterns);
        EXPECT_EQ(a.A.used, b.A.used);
        EXPECT_EQ(a.B.points, b.B.points);
        EXPECT_EQ(a.B.counts, b.B.counts);
        EXPECT_EQ(a.B.imageIndex, b.B.imageIndex);
        EXPECT_EQ(a.pairs, b.pairs);
        EXPECT_EQ(a.link, b.link);
    };
    for (bool idForm : {false, true}) {
        SCOPED_TRACE(idForm ? "id form" : "plain form");
        const Out aligned = run(idForm, 0);
        ASSERT_EQ(aligned.status, QXB_STS_OK);
        EXPECT_GE(aligned.pairs[0] + aligned.pairs[1] + aligned.pairs[2] + aligned.pairs[3] + aligned.pairs[4] +
                      aligned.pairs[5],
                  5);
        Out before{0, A0, B0, std::vector<int32_t>(6, -1), std::vector<int32_t>(163, -1)};
        before.A.pack(6);
        before.B.pack(6);
        for (size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
            SCOPED_TRACE(offset);
            const Out o = run(idForm, offset);
            EXPECT_EQ(o.status, QXB_STS_ERR_MEM_ADDR_ALIGN);
            same(o, before);
        }
        const Out o = run(idForm, 8);
        ASSERT_EQ(o.status, QXB_STS_OK);
        same(o, aligned);
    }
}

// The image-based stereo calibrations collect both cameras' corners into
// corner sets carved from the buffer: one that is not 8-byte aligned made the
// collection store the used flags, counts and points at misaligned addresses
// (undefined; UBSan stopped at the first image's used flag) before flow 1
// refused the buffer. Every form now fails (QXB_STS_ERR, as the flow's refusal
// always came out) before it reads an image, and leaves the record alone; an
// 8-byte aligned buffer fails as an aligned one (blank images hold no board).
TEST(StereoImageCalibHostile, MisalignedBufferRefusedBeforeCollection) {
    constexpr uint32_t kImages = 5;
    const QXBI_SIZE size{64, 64};
    const std::vector<uint8_t> blank(64 * 64, 128);
    const uint8_t* images[kImages] = {blank.data(), blank.data(), blank.data(), blank.data(), blank.data()};
    const QXBI_STEREO_CALIB_CFG cfg = qxtest::ImageCalibCfg(9, 6, 1, 1, size, 20.0f);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(kImages, size, &bytes), QXB_STS_OK);
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE(form);
        auto run = [&](size_t offset, std::string* printed) {
            qxtest::Scratch buf(bytes, offset);
            QXBI_STEREO_CAMERA_PARA rec;
            std::memset(&rec, 0xA5, sizeof rec);
            testing::internal::CaptureStdout();
            QXB_ALG_STATUS st = 0;
            if (form == 0)
                st = QXBI_StereoCameraCalib_8u(images, images, 64, size, kImages, &rec, &cfg, buf.data());
            else if (form == 1)
                st = _QXBI_StereoCameraCalib_8u(images, images, 64, size, kImages, &rec, &cfg, buf.data());
            else if (form == 2)
                st = QXBI_StereoCameraCalibFixPara_8u(images, images, 64, 64, size, size, kImages, fix, &rec, &cfg,
                                                      buf.data());
            else
                st = _QXBI_StereoCameraCalibFixPara_8u(images, images, 64, 64, size, size, kImages, fix, &rec, &cfg,
                                                       buf.data());
            *printed = testing::internal::GetCapturedStdout();
            QXBI_STEREO_CAMERA_PARA canary;
            std::memset(&canary, 0xA5, sizeof canary);
            EXPECT_EQ(std::memcmp(&rec, &canary, sizeof rec), 0);
            return st;
        };
        std::string aligned, printed;
        const QXB_ALG_STATUS want = run(0, &aligned);
        EXPECT_NE(want, QXB_STS_OK);
        EXPECT_NE(aligned, "");  // the collection ran
        for (size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(run(offset, &printed), QXB_STS_ERR);
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(run(8, &printed), want);
        EXPECT_EQ(printed, aligned);
    }
}

// The undistort-rectify map inverts P R with its pivots (uint32) in the
// scratch: one that is not 4-byte aligned made the inversion store them at
// misaligned addresses (undefined; UBSan stopped at the first pivot). The map
// now refuses it with QXB_STS_ERR_MEM_ADDR_ALIGN after its other checks and
// writes no entry; a 4-byte aligned scratch gives the aligned map.
TEST(RectifyMapHostile, MisalignedScratchRefused) {
    QXBI_CAMERA_PARA cam{};
    cam.K[0] = 500;
    cam.K[2] = 32;
    cam.K[4] = 500;
    cam.K[5] = 24;
    cam.K[8] = 1;
    cam.dist[0] = -0.1f;
    const float R[9] = {0.9998f, -0.02f, 0, 0.02f, 0.9998f, 0, 0, 0, 1};
    const float P[12] = {480, 0, 30, 0, 0, 480, 25, 0, 0, 0, 1, 0};
    uint64_t bytes = 0;
    _QXBI_StereoGeneUndistortRectMap_BufferSize_64f(&bytes);
    struct Map {
        QXB_ALG_STATUS status = 0;
        std::vector<int32_t> offsets = std::vector<int32_t>(64 * 48, -7);
        std::vector<uint8_t> weights = std::vector<uint8_t>(4 * 64 * 48, 0xEE);
    };
    auto run = [&](size_t offset) {
        Map m;
        qxtest::Scratch scratch(bytes, offset);
        m.status =
            QXBI_StereoGeneUndistortRectMap(64, 48, &cam, 2, R, P, m.offsets.data(), m.weights.data(), scratch.data());
        return m;
    };
    const Map aligned = run(0), untouched;
    ASSERT_EQ(aligned.status, QXB_STS_OK);
    for (size_t offset : {size_t{1}, size_t{2}, size_t{3}}) {
        SCOPED_TRACE(offset);
        const Map m = run(offset);
        EXPECT_EQ(m.status, QXB_STS_ERR_MEM_ADDR_ALIGN);
        EXPECT_EQ(m.offsets, untouched.offsets);
        EXPECT_EQ(m.weights, untouched.weights);
    }
    const Map m = run(4);
    ASSERT_EQ(m.status, QXB_STS_OK);
    EXPECT_EQ(m.offsets, aligned.offsets);
    EXPECT_EQ(m.weights, aligned.weights);
}

// E and F of a stereo pose and two cameras. A translation or rotation that is
// not finite, a matrix that is not a rotation, or camera matrices so close
// to singular that their inverses scale E past the double range gave E or F
// with NaN or infinity and status 0. Such a call now fails (0x10000000) and
// writes neither E nor F. A camera matrix the inversion refuses (here one
// with a NaN) fails as before: E written, F not. A tame pair still gives its
// finite matrices.
TEST(EssentialFundamentalHostile, NonFiniteResultIsFailure) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
    const double tiny[9] = {1e-300, 0, 320, 0, 1e-300, 240, 0, 0, 1};
    const double big[9] = {1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10};
    const double infR[9] = {1, 0, 0, 0, inf, 0, 0, 0, 1};
    const double nanK[9] = {500, 0, nan, 0, 500, 240, 0, 0, 1};
    const double T[3] = {-60, 1, 2}, nanT[3] = {nan, 0, 0}, hugeT[3] = {1e300, 1e300, 1e300};
    enum Outcome { kOk, kFails, kFailsEWritten };
    struct Case {
        const char* what;
        const double *R, *T, *KL, *KR;
        Outcome outcome;
    };
    const Case cases[] = {
        {"tame", I, T, K, K, kOk},
        {"NaN translation", I, nanT, K, K, kFails},
        {"infinite rotation", infR, T, K, K, kFails},
        {"not a rotation", big, hugeT, K, K, kFails},
        {"tiny focal lengths", I, T, tiny, tiny, kFails},
        {"NaN principal point", I, T, nanK, K, kFailsEWritten},
    };
    uint64_t bytes = 0;
    _QXBI_StereoCalibPara_InvertBufferSize(QXBI_SIZE{3, 3}, &bytes);
    qxtest::Scratch scratch(bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double F[9], E[9];
        for (int k = 0; k < 9; ++k) F[k] = E[k] = -7;
        const QXB_ALG_STATUS sts =
            _QXBI_StereoCalibPara_EssentialFundamental(c.R, c.T, c.KL, c.KR, F, E, scratch.data());
        if (c.outcome == kOk) {
            ASSERT_EQ(sts, QXB_STS_OK);
            for (int k = 0; k < 9; ++k) {
                EXPECT_TRUE(std::isfinite(F[k]));
                EXPECT_TRUE(std::isfinite(E[k]));
            }
            // E = [T]x for R = I.
            EXPECT_EQ(E[1], -T[2]);
            EXPECT_EQ(E[5], -T[0]);
            continue;
        }
        EXPECT_EQ(sts, QXB_STS_ERR);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(F[k], -7.0);
        if (c.outcome == kFails)
            for (int k = 0; k < 9; ++k) EXPECT_EQ(E[k], -7.0);
        else
            EXPECT_EQ(E[5], -T[0]);
    }
}

// The median stereo start from per-view poses. A right rotation with a NaN,
// or translations whose difference overflows, gave a start of NaN or
// infinity with status 0. Such a call now fails (0x10000000) with R, T and
// the angles untouched; tame views still give their median.
TEST(StereoMedianHostile, NonFiniteStartIsFailure) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double nanR[9] = {1, 0, 0, 0, nan, 0, 0, 0, 1};
    const double t0[3] = {0, 0, 0}, tl[3] = {1e308, 0, 0}, tr[3] = {-1e308, 0, 0}, tame[3] = {-60, 0, 0};
    struct Case {
        const char* what;
        const double *rightR, *leftT, *rightT;
        bool fails;
    };
    const Case cases[] = {
        {"tame", I, t0, tame, false},
        {"NaN right rotation", nanR, t0, tame, true},
        {"translations overflow", I, tl, tr, true},
    };
    // Scratch for one view: 3 angles and 3 translations, 128 pivot bytes and
    // the median's scratch, each block rounded up to 128 bytes.
    qxtest::Scratch scratch(3 * 128 + MedianBytes(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double R[9], T[3], angles[3];
        for (double& x : R) x = -7;
        for (double& x : T) x = -7;
        for (double& x : angles) x = -7;
        const QXB_ALG_STATUS sts =
            _QXBI_StereoCalibPara_InitExtrinsic(I, c.leftT, c.rightR, c.rightT, 1, R, T, angles, scratch.data());
        if (c.fails) {
            EXPECT_EQ(sts, QXB_STS_ERR);
            for (double x : R) EXPECT_EQ(x, -7.0);
            for (double x : T) EXPECT_EQ(x, -7.0);
            for (double x : angles) EXPECT_EQ(x, -7.0);
        } else {
            ASSERT_EQ(sts, QXB_STS_OK);
            EXPECT_EQ(T[0], -60.0);
            for (double x : R) EXPECT_TRUE(std::isfinite(x));
            for (double x : angles) EXPECT_EQ(x, 0.0);
        }
    }
}

}  // namespace

namespace {

// A refused solver call: QXB_STS_ERR with the vector, the errors and the
// iteration count as the test filled them (-7 and 7).
void ExpectRefusedUntouched(QXB_ALG_STATUS st, const std::vector<double>& out, std::initializer_list<double> errors,
                            uint32_t it) {
    EXPECT_EQ(st, QXB_STS_ERR);
    for (double v : out) EXPECT_EQ(v, -7.0);
    for (double e : errors) EXPECT_EQ(e, -7.0);
    EXPECT_EQ(it, 7u);
}

// The joint solver on a rig set. A corner that is not a number leaves the
// vector where it started and the errors NaN: status 0 came with a left and
// total error of NaN. Both entry points (with and without the thinning
// wrapper) now fail (0x10000000) with the vector, the errors and the
// iteration count untouched; the tame set still converges with finite
// errors.
TEST(StereoSolverHostile, NotANumberCornerIsFailure) {
    qxtest::StereoSet s = qxtest::MakeStereoSet(6, 7, 5, 0.3);
    const int n = s.n, P = 12 * n + 20;
    const std::vector<double> x = s.truthVector();
    std::vector<uint8_t> buf(_QXBI_StereoCalibPara_AllOpti_BufferSize(n, s.maxCount));
    const int32_t flags[15] = {};
    for (bool wrapper : {true, false}) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << "wrapper " << wrapper << " case " << c);
            std::vector<float> li = s.li, ri = s.ri;
            if (c == 1) li[3] = std::numeric_limits<float>::quiet_NaN();
            if (c == 2) ri[0] = std::numeric_limits<float>::infinity();
            std::vector<double> out(P, -7);
            double el = -7, er = -7, et = -7;
            uint32_t it = 7;
            const QXB_ALG_STATUS st =
                wrapper ? _QXBI_StereoCalibPara_AllOpti(li.data(), s.lb.data(), s.lc.data(), ri.data(), s.rb.data(),
                                                        s.rc.data(), s.maxCount, n, x.data(), out.data(), &el, &er, &et,
                                                        &it, buf.data(), flags)
                        : _QXBI_StereoCalibPara_AllOptimize(li.data(), s.lb.data(), s.lc.data(), ri.data(), s.rb.data(),
                                                            s.rc.data(), s.maxCount, n, x.data(), out.data(), &el, &er,
                                                            &et, &it, buf.data(), flags);
            if (c == 0) {
                ASSERT_EQ(st, QXB_STS_OK);
                for (double v : out) EXPECT_TRUE(std::isfinite(v));
                EXPECT_LT(el, 1.0);
                EXPECT_LT(er, 1.0);
                EXPECT_LT(et, 1.0);
                continue;
            }
            ExpectRefusedUntouched(st, out, {el, er, et}, it);
        }
    }
}

}  // namespace

namespace {

// A stereo rig set with both cameras' board points in both camera frames
// (through the true per-view poses), as the extrinsic solver takes them.
struct ExtSet {
    qxtest::StereoSet s = qxtest::MakeStereoSet(6, 7, 5, 0.3);
    std::vector<float> lInL, rInL, rInR, lInR;
    ExtSet() {
        const int n = s.n;
        const size_t NL = s.li.size() / 2, NR = s.ri.size() / 2;
        std::vector<double> RL(9 * n), tL(3 * n), RR(9 * n), tR(3 * n);
        _QXBI_StereoCalibPara_PoseF32ToF64(n, s.lposes.data(), RL.data(), tL.data());
        _QXBI_StereoCalibPara_PoseF32ToF64(n, s.rposes.data(), RR.data(), tR.data());
        lInL.resize(3 * NL), rInL.resize(3 * NR), rInR.resize(3 * NR), lInR.resize(3 * NL);
        _QXBI_StereoCalibPara_BoardToCamera(s.lb.data(), s.lc.data(), s.rb.data(), s.rc.data(), n, RL.data(), tL.data(),
                                            lInL.data(), rInL.data());
        _QXBI_StereoCalibPara_BoardToCamera(s.rb.data(), s.rc.data(), s.lb.data(), s.lc.data(), n, RR.data(), tR.data(),
                                            rInR.data(), lInR.data());
    }
};

// The extrinsic solver on a rig set. A corner that is not a number, or a
// camera-frame point that is not one, stops the damping loop at once: status
// 0 came with the starting stereo pose, and with an error of NaN when the
// corner was an image point. A view pose outside the solved six values that
// is not finite gave an error of NaN with status 0 as well. Both entry points
// (with and without the thinning wrapper) now fail (0x10000000) with the
// vector, the error and the iteration count untouched; the tame set still
// converges with a finite error.
TEST(StereoExtSolverHostile, NonFiniteInputIsFailure) {
    ExtSet e;
    const qxtest::StereoSet& s = e.s;
    const int n = s.n, P = 12 * n + 20;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int kind;  // 0 tame, 1 image point, 2 left point in the left frame, 3 left pose angle, 4 right point in left
    };
    const Case cases[] = {{"tame", 0},
                          {"NaN image point", 1},
                          {"NaN camera-frame point", 2},
                          {"infinite view angle", 3},
                          {"NaN right point in the left frame", 4}};
    const int32_t flags[3] = {};
    for (bool wrapper : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (wrapper ? ", wrapper" : ", solver"));
            std::vector<double> x = s.truthVector();
            x[12 * n + 15] += 0.05;  // a start off the truth
            x[12 * n + 17] += 3;
            std::vector<float> li = s.li, lInL = e.lInL, rInL = e.rInL;
            if (c.kind == 1) li[3] = nan;
            if (c.kind == 2) lInL[4] = nan;
            if (c.kind == 3) x[0] = std::numeric_limits<double>::infinity();
            if (c.kind == 4) rInL[7] = nan;
            std::vector<uint8_t> buf(wrapper ? _QXBI_StereoCalibPara_ExtOpti_BufferSize(n, s.maxCount)
                                             : _QXBI_StereoCalibPara_Ext_BufferSize(n, s.maxCount));
            std::vector<double> out(P, -7);
            double et = -7;
            uint32_t it = 7;
            const auto solve = wrapper ? _QXBI_StereoCalibPara_ExtOpti : _QXBI_StereoCalibPara_ExtOptimize;
            const QXB_ALG_STATUS st = solve(li.data(), s.lb.data(), lInL.data(), e.lInR.data(), s.lc.data(),
                                            s.ri.data(), s.rb.data(), e.rInR.data(), rInL.data(), s.rc.data(),
                                            s.maxCount, n, x.data(), out.data(), &et, &it, buf.data(), flags);
            if (c.kind == 0) {
                ASSERT_EQ(st, QXB_STS_OK);
                for (double v : out) EXPECT_TRUE(std::isfinite(v));
                EXPECT_LT(et, 1.0);
                EXPECT_GT(it, 0u);
                EXPECT_NEAR(out[12 * n + 17], -60.0, 0.1);
                continue;
            }
            ExpectRefusedUntouched(st, out, {et}, it);
        }
    }
}

// The solvers took n views and per-view counts as given. The solvers
// without the wrapper lay their work out for m points a view: counts above m
// ran the residuals past their blocks and past the end of a buffer of the
// reported size (ASan: heap-buffer-overflow in the residual's clearing). A
// camera's counts below 0 walked the packed points wrongly and came back
// with status 0 and a vector. n below 1 made the unknowns' count negative:
// the mask was cleared with a negative length (ASan: negative-size-param)
// and the stereo values were read before the start vector. All four entry
// points now fail (0x10000000) on such a call with the outputs untouched.
TEST(StereoSolverHostile, ViewsAndCountsOutsideTheWorkRefused) {
    ExtSet e;
    const qxtest::StereoSet& s = e.s;
    const int n = s.n, P = 12 * n + 20;
    struct Case {
        const char* what;
        int32_t n, m;        // views and points a view passed
        int negativeCamera;  // -1: none; 0 or 1: that camera's counts all -5
        bool wrappers;       // the wrappers (which find m themselves) are tried too
    };
    const int32_t half = s.maxCount / 2;
    const Case cases[] = {
        {"counts above m", n, half, -1, false},
        {"left counts negative", n, s.maxCount, 0, true},
        {"right counts negative", n, s.maxCount, 1, true},
        {"n = -2", -2, s.maxCount, -1, true},
        {"n = INT32_MIN", INT32_MIN, s.maxCount, -1, true},
    };
    const int32_t flags[15] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> lc = s.lc, rc = s.rc;
        if (c.negativeCamera == 0) lc.assign(lc.size(), -5);
        if (c.negativeCamera == 1) rc.assign(rc.size(), -5);
        const std::vector<double> x = s.truthVector();
        for (int form = 0; form < 4; ++form) {
            const bool wrapper = form % 2 == 0, joint = form < 2;
            if (wrapper && !c.wrappers) continue;
            SCOPED_TRACE(testing::Message() << (joint ? "joint" : "extrinsic") << (wrapper ? " wrapper" : " solver"));
            const int32_t sizeN = std::max(c.n, 1), sizeM = std::max(c.m, 1);
            const uint64_t bytes = joint ? (wrapper ? _QXBI_StereoCalibPara_AllOpti_BufferSize(sizeN, sizeM)
                                                    : _QXBI_StereoCalibPara_All_BufferSize(sizeN, sizeM))
                                         : (wrapper ? _QXBI_StereoCalibPara_ExtOpti_BufferSize(sizeN, sizeM)
                                                    : _QXBI_StereoCalibPara_Ext_BufferSize(sizeN, sizeM));
            qxtest::Scratch buf(bytes);
            std::vector<double> out(P, -7);
            double el = -7, er = -7, et = -7;
            uint32_t it = 7;
            QXB_ALG_STATUS st = 0;
            if (joint)
                st = (wrapper ? _QXBI_StereoCalibPara_AllOpti : _QXBI_StereoCalibPara_AllOptimize)(
                    s.li.data(), s.lb.data(), lc.data(), s.ri.data(), s.rb.data(), rc.data(), c.m, c.n, x.data(),
                    out.data(), &el, &er, &et, &it, buf.data(), flags);
            else
                st = (wrapper ? _QXBI_StereoCalibPara_ExtOpti : _QXBI_StereoCalibPara_ExtOptimize)(
                    s.li.data(), s.lb.data(), e.lInL.data(), e.lInR.data(), lc.data(), s.ri.data(), s.rb.data(),
                    e.rInR.data(), e.rInL.data(), rc.data(), c.m, c.n, x.data(), out.data(), &et, &it, buf.data(),
                    flags);
            ExpectRefusedUntouched(st, out, {el, er, et}, it);
        }
    }
}

}  // namespace

namespace {

// The first-version stereo calibration carves doubles out of its work
// buffer, the solvers and the median start out of theirs, and E and F keep
// the inversion's pivots (uint32) in their scratch: a block off that
// alignment made them load and store at misaligned addresses (undefined;
// UBSan stopped in the pose conversion of the calibration, in the angle
// conversion of the joint solver and of the median start). Every entry point
// now fails (0x10000000) on such a block before it writes anything; a block
// aligned to the element (8 bytes, 4 for E and F) gives the result of an
// aligned one.
TEST(StereoCalibHostile, MisalignedBufferRefused) {
    const qxtest::StereoSet s = qxtest::MakeStereoSet(6, 7, 5, 0.3);
    const int n = s.n, P = 12 * n + 20;
    const std::vector<double> x = s.truthVector();
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    // A form's status, everything it may write (as bytes) before and after.
    struct Out {
        QXB_ALG_STATUS status = 0;
        std::vector<uint8_t> before, after;
    };
    auto bytesOf = [](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return std::vector<uint8_t>(b, b + n);
    };
    struct Form {
        std::string name;
        uint64_t bytes;
        std::vector<size_t> misaligned;  // offsets off the element's alignment
        size_t aligned;                  // the element's alignment
        std::function<Out(void*)> run;
    };
    std::vector<Form> forms;
    uint64_t calibBytes = 0;
    _QXBI_StereoCalibPara_BufferSize(n, s.maxCount, &calibBytes);
    // Every mode carves the buffer in the same first step: mode 1 (the joint
    // chain) and mode 2 (the extrinsic one) stand for all five.
    for (uint32_t mode : {1u, 2u})
        forms.push_back({"mode " + std::to_string(mode), calibBytes, {1, 4}, 8, [&, mode](void* buf) {
                             QXBI_CAMERA_PARA rec[2] = {s.left, s.right};
                             std::vector<float> poses(s.lposes);
                             poses.insert(poses.end(), s.rposes.begin(), s.rposes.end());
                             std::vector<uint8_t> stereo(284, 0xA5);
                             auto all = [&] {
                                 std::vector<uint8_t> v = bytesOf(rec, sizeof rec);
                                 v.insert(v.end(), stereo.begin(), stereo.end());
                                 const std::vector<uint8_t> p = bytesOf(poses.data(), poses.size() * sizeof(float));
                                 v.insert(v.end(), p.begin(), p.end());
                                 return v;
                             };
                             Out o;
                             o.before = all();
                             testing::internal::CaptureStdout();
                             o.status =
                                 _QXBI_StereoCalibPara(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(),
                                                       s.rc.data(), s.maxCount, n, mode, &rec[0], poses.data(), &rec[1],
                                                       poses.data() + 16 * n, stereo.data(), buf, fix);
                             testing::internal::GetCapturedStdout();
                             o.after = all();
                             return o;
                         }});
    // The solvers: the vector, the errors and the iteration count.
    struct SolverOut {
        std::vector<double> v;
        double e[3] = {-7, -7, -7};
        uint32_t it = 7;
        std::vector<uint8_t> all() const {
            std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(v.data()),
                                   reinterpret_cast<const uint8_t*>(v.data() + v.size()));
            b.insert(b.end(), reinterpret_cast<const uint8_t*>(e), reinterpret_cast<const uint8_t*>(e + 3));
            b.insert(b.end(), reinterpret_cast<const uint8_t*>(&it), reinterpret_cast<const uint8_t*>(&it + 1));
            return b;
        }
    };
    const int32_t flags[15] = {};
    for (bool wrapper : {true, false})
        forms.push_back({std::string("joint") + (wrapper ? " wrapper" : " solver"),
                         wrapper ? _QXBI_StereoCalibPara_AllOpti_BufferSize(n, s.maxCount)
                                 : _QXBI_StereoCalibPara_All_BufferSize(n, s.maxCount),
                         {1, 4},
                         8,
                         [&, wrapper](void* buf) {
                             SolverOut r;
                             r.v.assign(P, -7);
                             Out o;
                             o.before = r.all();
                             o.status = (wrapper ? _QXBI_StereoCalibPara_AllOpti : _QXBI_StereoCalibPara_AllOptimize)(
                                 s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(),
                                 s.maxCount, n, x.data(), r.v.data(), &r.e[0], &r.e[1], &r.e[2], &r.it, buf, flags);
                             o.after = r.all();
                             return o;
                         }});
    static const ExtSet ext;
    for (bool wrapper : {true, false})
        forms.push_back({std::string("extrinsic") + (wrapper ? " wrapper" : " solver"),
                         wrapper ? _QXBI_StereoCalibPara_ExtOpti_BufferSize(n, s.maxCount)
                                 : _QXBI_StereoCalibPara_Ext_BufferSize(n, s.maxCount),
                         {1, 4},
                         8,
                         [&, wrapper](void* buf) {
                             const qxtest::StereoSet& t = ext.s;
                             std::vector<double> start = t.truthVector();
                             start[12 * n + 17] += 3;
                             SolverOut r;
                             r.v.assign(P, -7);
                             Out o;
                             o.before = r.all();
                             o.status = (wrapper ? _QXBI_StereoCalibPara_ExtOpti : _QXBI_StereoCalibPara_ExtOptimize)(
                                 t.li.data(), t.lb.data(), ext.lInL.data(), ext.lInR.data(), t.lc.data(), t.ri.data(),
                                 t.rb.data(), ext.rInR.data(), ext.rInL.data(), t.rc.data(), t.maxCount, n,
                                 start.data(), r.v.data(), &r.e[2], &r.it, buf, flags);
                             o.after = r.all();
                             return o;
                         }});
    // The median start of two views, and E and F of a tame pair.
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, I2[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double t0[6] = {0, 0, 0, 1, 2, 3}, t1[6] = {-60, 0, 0, -59, 2, 3};
    forms.push_back({"median start", 3 * 128 + MedianBytes(2), {1, 4}, 8, [&](void* buf) {
                         double out[15];
                         for (double& v : out) v = -7;
                         Out o;
                         o.before = bytesOf(out, sizeof out);
                         o.status = _QXBI_StereoCalibPara_InitExtrinsic(I2, t0, I2, t1, 2, out, out + 9, out + 12, buf);
                         o.after = bytesOf(out, sizeof out);
                         return o;
                     }});
    uint64_t efBytes = 0;
    _QXBI_StereoCalibPara_InvertBufferSize(QXBI_SIZE{3, 3}, &efBytes);
    forms.push_back({"E and F", efBytes, {1, 2}, 4, [&](void* buf) {
                         const double K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1}, T[3] = {-60, 1, 2};
                         double out[18];
                         for (double& v : out) v = -7;
                         Out o;
                         o.before = bytesOf(out, sizeof out);
                         o.status = _QXBI_StereoCalibPara_EssentialFundamental(I, T, K, K, out, out + 9, buf);
                         o.after = bytesOf(out, sizeof out);
                         return o;
                     }});
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        ASSERT_GT(f.bytes, 0u);
        ASSERT_NE(f.bytes, UINT64_MAX);
        qxtest::Scratch a(f.bytes);
        const Out aligned = f.run(a.data());
        ASSERT_EQ(aligned.status, QXB_STS_OK);
        ASSERT_NE(aligned.after, aligned.before);
        for (size_t offset : f.misaligned) {
            SCOPED_TRACE(offset);
            qxtest::Scratch m(f.bytes, offset);
            const Out o = f.run(m.data());
            EXPECT_EQ(o.status, QXB_STS_ERR);
            EXPECT_EQ(o.after, o.before);
        }
        qxtest::Scratch m(f.bytes, f.aligned);
        const Out o = f.run(m.data());
        ASSERT_EQ(o.status, QXB_STS_OK);
        EXPECT_EQ(o.after, aligned.after);
    }
}

}  // namespace

namespace {

// The calibration modes on degenerate corners: one camera's corners all on
// one image row, or all at one pixel. The joint solver then lets that
// camera collapse through a focal length of 0 to the mirrored solution, and
// modes 1, 3 and 5 came back with status 0 and a negative fx or fy (about
// -1e-14). A result whose cameras do not both have positive focal lengths
// is now a failure (0x10000000) with the records, poses and stereo output
// untouched; the tame set still calibrates.
TEST(StereoCalibHostile, CollapsedCameraIsFailure) {
    struct Case {
        const char* what;
        int kind;  // 0 tame, 1 right corners on one row, 2 left corners at one pixel
        std::vector<uint32_t> modes;
    };
    // (Modes 1 and 5 run the same chain.)
    const Case cases[] = {
        {"tame", 0, {1}}, {"right corners on one row", 1, {1, 3}}, {"left corners at one pixel", 2, {1, 3}}};
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::StereoSet s = qxtest::MakeStereoSet(6, 7, 5, 0.3);
        const int n = s.n;
        if (c.kind == 1)
            for (size_t i = 0; i < s.ri.size(); i += 2) s.ri[i + 1] = 240;
        if (c.kind == 2)
            for (size_t i = 0; i < s.li.size(); i += 2) s.li[i] = 320, s.li[i + 1] = 240;
        uint64_t bytes = 0;
        _QXBI_StereoCalibPara_BufferSize(n, s.maxCount, &bytes);
        for (uint32_t mode : c.modes) {
            SCOPED_TRACE(mode);
            QXBI_CAMERA_PARA rec[2] = {s.left, s.right};
            std::vector<float> poses(s.lposes);
            poses.insert(poses.end(), s.rposes.begin(), s.rposes.end());
            std::vector<uint8_t> stereo(284, 0xA5);
            const std::vector<float> poses0 = poses;
            qxtest::Scratch buf(bytes);
            testing::internal::CaptureStdout();
            const QXB_ALG_STATUS st = _QXBI_StereoCalibPara(
                s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), s.maxCount, n, mode,
                &rec[0], poses.data(), &rec[1], poses.data() + 16 * n, stereo.data(), buf.data(), fix);
            testing::internal::GetCapturedStdout();
            if (c.kind == 0) {
                ASSERT_EQ(st, QXB_STS_OK);
                for (const QXBI_CAMERA_PARA& r : rec) {
                    EXPECT_NEAR(r.K[0], 820, 30);
                    EXPECT_NEAR(r.K[4], 820, 30);
                }
                continue;
            }
            EXPECT_EQ(st, QXB_STS_ERR);
            EXPECT_EQ(std::memcmp(&rec[0], &s.left, sizeof rec[0]), 0);
            EXPECT_EQ(std::memcmp(&rec[1], &s.right, sizeof rec[1]), 0);
            EXPECT_EQ(poses, poses0);
            EXPECT_EQ(stereo, std::vector<uint8_t>(284, 0xA5));
        }
    }
}

}  // namespace

namespace {

// The graph-based stereo calibrations on degenerate corners, as the modes
// above: one camera's corners all on one image row, or all at one pixel,
// let the optimiser collapse that camera, and both versions came back with
// status 0 and a negative fy (about -1e-14). Such a result now fails with
// -26 and leaves the records, poses and result alone; the tame set still
// calibrates.
TEST(StereoGraphHostile, CollapsedCameraIsFailure) {
    std::vector<int> all(6);
    for (int i = 0; i < 6; ++i) all[i] = i;
    const std::vector<int> views[2] = {all, all};
    std::vector<int32_t> common(all.begin(), all.end());
    QXBI_MULTI_CALIB_VIEW_LINK link{};
    link.only0 = link.only1 = link.common0 = link.common1 = common.data();
    link.countBoth = 6;
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    struct Case {
        const char* what;
        int kind;  // 0 tame, 1 right corners on one row, 2 left corners at one pixel
        int version;
    };
    const Case cases[] = {{"tame", 0, 2},
                          {"tame", 0, 3},
                          {"right corners on one row", 1, 2},
                          {"left corners at one pixel", 2, 2},
                          {"left corners at one pixel", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", version " << c.version);
        qxtest::StereoLists s = qxtest::MakeStereoLists(6, views, 0.2);
        for (int k = 0; k < 2; ++k) s.cam[k].cam.poses = s.cam[k].poses.data();
        if (c.kind == 1)
            for (size_t i = 0; i < s.cam[1].image.size(); i += 2) s.cam[1].image[i + 1] = 240;
        if (c.kind == 2)
            for (size_t i = 0; i < s.cam[0].image.size(); i += 2) s.cam[0].image[i] = 320, s.cam[0].image[i + 1] = 240;
        const QXBI_CAMERA_PARA rec0[2] = {s.cam[0].cam, s.cam[1].cam};
        const std::vector<float> poses0[2] = {s.cam[0].poses, s.cam[1].poses};
        uint64_t bytes = 0;
        ASSERT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(6, s.pattern, &bytes), 0);
        qxtest::Scratch buf(bytes);
        QXBI_STEREO_CALIB_PARA res, canary;
        std::memset(&res, 0x5A, sizeof res);
        std::memset(&canary, 0x5A, sizeof canary);
        testing::internal::CaptureStdout();
        const int32_t st =
            c.version == 2
                ? _QXBI_StereoCalibPara_v2(s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(),
                                           s.cam[1].image.data(), s.cam[1].ids.data(), s.cam[1].counts.data(),
                                           s.pattern, 6, &s.cam[0].cam, s.cam[0].poses.data(), &s.cam[1].cam,
                                           s.cam[1].poses.data(), &res, buf.data(), fix)
                : _QXBI_StereoCalibPara_v3(s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(),
                                           s.cam[1].image.data(), s.cam[1].ids.data(), s.cam[1].counts.data(),
                                           s.pattern, &link, &s.cam[0].cam, &s.cam[1].cam, &res, buf.data(), &fix);
        testing::internal::GetCapturedStdout();
        if (c.kind == 0) {
            ASSERT_EQ(st, 0);
            for (int k = 0; k < 2; ++k) {
                EXPECT_NEAR(s.cam[k].cam.K[0], 800, 20);
                EXPECT_NEAR(s.cam[k].cam.K[4], 800, 20);
            }
            continue;
        }
        EXPECT_EQ(st, -26);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(std::memcmp(&s.cam[k].cam, &rec0[k], sizeof rec0[k]), 0);
            EXPECT_EQ(s.cam[k].poses, poses0[k]);
        }
        EXPECT_EQ(std::memcmp(&res, &canary, sizeof res), 0);
    }
}

}  // namespace
