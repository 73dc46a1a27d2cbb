// Hostile callers, seventh round: single-camera calibration from rendered
// images with view sets a caller may hand over - too few boards, a blank
// image, boards cut by the image border, a board of another size, boards
// turned by half and by a quarter turn, one view repeated, boards that do
// not fix the camera, small images of odd sizes. A camera reported with
// status 0 must be the rendered one within what the corners allow; a view
// that cannot be used is dropped, never bends the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_mono.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;

// Board -> camera pose (16 doubles) with the board's centre at (tx, ty, tz)
// and the rotation Rz(roll) Ry(tiltY) Rx(tiltX) (degrees).
std::vector<double> PoseAt(const RigBoard& b, double tiltX, double tiltY, double roll, double tx, double ty,
                           double tz) {
    const double ax = tiltX * kPi / 180, ay = tiltY * kPi / 180, az = roll * kPi / 180;
    const double Rx[9] = {1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)};
    const double Ry[9] = {std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)};
    const double Rz[9] = {std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1};
    auto mul = [](const double* A, const double* B, double* C) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                C[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
    };
    double T[9], R[9];
    mul(Ry, Rx, T);
    mul(Rz, T, R);
    const double c[2] = {0.5 * (b.cols - 1) * b.square, 0.5 * (b.rows - 1) * b.square};
    const double t[3] = {tx, ty, tz};
    std::vector<double> p(16, 0.0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) p[4 * i + j] = R[3 * i + j];
        p[4 * i + 3] = t[i] - R[3 * i] * c[0] - R[3 * i + 1] * c[1];
    }
    p[15] = 1;
    return p;
}

// Images (rows of width + 3 bytes) of a board at the given poses through
// the camera with its distortion, one per pose; an empty pose gives a blank
// image. Rendered as captures of a one-camera rig.
std::vector<std::vector<uint8_t>> RenderViews(const RigCamera& cam, const RigBoard& b,
                                              const std::vector<std::vector<double>>& poses, uint32_t seed) {
    RigData rig;
    rig.config = OneCamera(cam);
    rig.config.board = b;
    rig.config.captures = static_cast<int>(poses.size());
    rig.cameras.resize(1);
    for (size_t k = 0; k < poses.size(); ++k) {
        if (poses[k].empty()) continue;
        RigView v;
        v.capture = static_cast<int>(k);
        std::copy(poses[k].begin(), poses[k].end(), v.pose);
        rig.cameras[0].views.push_back(v);
    }
    RigRenderParams rp;
    rp.seed = seed;
    return RenderRigCamera(rig, 0, rp).images;
}

// Depth at which the board spans `span` of the image width.
double DepthFor(const RigCamera& cam, const RigBoard& b, double span) {
    return cam.fx * (b.cols + 1) * b.square / (span * cam.width);
}

// Eight good views: tilts about both axes, board centres spread.
std::vector<std::vector<double>> GoodPoses(const RigCamera& cam, const RigBoard& b, double span = 0.45) {
    const double z = DepthFor(cam, b, span);
    const double sx = 0.12 * cam.width * z / cam.fx, sy = 0.12 * cam.height * z / cam.fy;
    const double t[8][5] = {{30, 0, 5, -1, -1}, {-30, 0, -8, 1, 1},  {0, 30, 3, 1, -1},   {0, -30, -4, -1, 1},
                            {22, 22, 10, 0, 1}, {-22, 22, -6, 1, 0}, {22, -22, 0, -1, 0}, {-25, -20, 12, 0, -1}};
    std::vector<std::vector<double>> poses;
    for (const auto& k : t) poses.push_back(PoseAt(b, k[0], k[1], k[2], k[3] * sx, k[4] * sy, z));
    return poses;
}

struct Result {
    QXB_ALG_STATUS st = 1;
    QXBI_CAMERA_PARA out{};
    int views = 0;
};

Result Calibrate(const RigCamera& cam, const std::vector<std::vector<uint8_t>>& imgs, int step, int cols, int rows,
                 int method, const RigBoard& b) {
    QXBI_SINGLE_CALIB_CFG cfg{};
    cfg.board = CollectionBoardCfg(cols, rows, 1);
    cfg.estimate.cols = cols;
    cfg.estimate.rows = rows;
    cfg.estimate.squareSize = static_cast<float>(b.square);
    cfg.estimate.distCount = 2;
    cfg.estimate.method = method;
    const QXBI_SIZE size{cam.width, cam.height};
    const int n = static_cast<int>(imgs.size());
    Result r;
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_SingleCameraCalibBufferSize_8u(n, size, &bytes), 0u);
    std::vector<uint64_t> buf(bytes / 8 + 1);
    std::vector<const uint8_t*> p;
    for (const auto& i : imgs) p.push_back(i.data());
    testing::internal::CaptureStdout();
    r.st =
        QXBI_SingleCameraCalib_8u(p.data(), step, size, n, &r.out, reinterpret_cast<const uint32_t*>(&cfg), buf.data());
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < n; ++i) r.views += r.out.used[i];
    return r;
}

// Largest relative focal error, principal point error (pixel-area
// convention: truth + 0.5) and distortion displacement error over the
// middle of the image.
struct Err {
    double f, c, d;
};
Err ErrOf(const QXBI_CAMERA_PARA& o, const RigCamera& cam) {
    Err e{};
    e.f = std::max(std::fabs(o.K[0] - cam.fx) / cam.fx, std::fabs(o.K[4] - cam.fy) / cam.fy);
    e.c = std::max(std::fabs(o.K[2] - 0.5 - cam.cx), std::fabs(o.K[5] - 0.5 - cam.cy));
    double worst = 0;
    for (int gy = -3; gy <= 3; ++gy)
        for (int gx = -3; gx <= 3; ++gx) {
            const double x = 0.35 * cam.width / cam.fx * gx / 3.0, y = 0.35 * cam.height / cam.fy * gy / 3.0;
            const double r2 = x * x + y * y;
            const double re = o.dist[0] * r2 + o.dist[1] * r2 * r2 + o.dist[4] * r2 * r2 * r2;
            const double rt = cam.dist[0] * r2 + cam.dist[1] * r2 * r2;
            const double dx = x * (re - rt) + 2 * o.dist[2] * x * y + o.dist[3] * (r2 + 2 * x * x);
            const double dy = y * (re - rt) + o.dist[2] * (r2 + 2 * y * y) + 2 * o.dist[3] * x * y;
            worst = std::max(worst, std::hypot(cam.fx * dx, cam.fy * dy));
        }
    e.d = worst;
    return e;
}

// A calibration's camera against the render's: a reprojection error above
// 0 and below maxRms, and the focal lengths, principal point (and, with
// `distortion`, the distortion over the middle of the image) within what
// that error allows.
void ExpectRenderedCamera(const QXBI_CAMERA_PARA& o, const RigCamera& cam, double maxRms, bool distortion) {
    const double rms = o.rms;
    EXPECT_GT(rms, 0.0);
    EXPECT_LT(rms, maxRms);
    const Err e = ErrOf(o, cam);
    EXPECT_LT(e.f * cam.fx, 40 * rms);
    EXPECT_LT(e.c, 60 * rms);
    if (distortion) {
        EXPECT_LT(e.d, 10 * rms);
    }
}

// The rendered 9 x 6 (or cols x rows) board of squares of 20 units.
RigBoard Board(int cols = 9, int rows = 6) {
    RigBoard b;
    b.cols = cols;
    b.rows = rows;
    b.square = 20;
    return b;
}

// One calibration over good views mixed with views a caller may hand over
// by mistake: a blank image, a board cut by the image border, a board of
// another size, boards turned by half a turn and by a quarter turn. The
// camera comes back within what the corners allow (tolerances in units of
// the reported reprojection error), the blank and the other board are
// dropped from the used flags.
TEST(CalibImagesHostile7, MixedViewSetGivesTheRenderedCamera) {
    const RigCamera cam = DefaultCamera(320, 240);
    const RigBoard b = Board();
    const int step = cam.width + 3;
    const double z = DepthFor(cam, b, 0.5);
    std::vector<std::vector<double>> poses = GoodPoses(cam, b, 0.5);
    poses.push_back({});                                                          // image 8: blank
    poses.push_back(PoseAt(b, 10, 10, 0, 0, -0.3 * cam.height * z / cam.fy, z));  // cut by the top border
    poses.push_back(PoseAt(b, 10, 10, 0, 0.35 * cam.width * z / cam.fx, 0, z));   // cut by the right border
    poses.push_back(PoseAt(b, 15, -12, 180, 0, 0, z));                            // half a turn
    poses.push_back(PoseAt(b, -15, 12, 92, 0, 0, z));                             // a quarter turn
    std::vector<std::vector<uint8_t>> imgs = RenderViews(cam, b, poses, 10);
    // Image 13: a board of another size.
    RigBoard other = b;
    other.cols = 6;
    other.rows = 4;
    imgs.push_back(RenderViews(cam, other, {PoseAt(other, 10, -10, 0, 0, 0, z)}, 6)[0]);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        const Result r = Calibrate(cam, imgs, step, b.cols, b.rows, method, b);
        ASSERT_EQ(r.st, 0u);
        EXPECT_EQ(r.out.used[8], 0);
        EXPECT_EQ(r.out.used[13], 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(r.out.used[i], 1) << i;
        EXPECT_GE(r.views, 9);
        ExpectRenderedCamera(r.out, cam, 0.15, true);
    }
}

// Views that do not fix the camera - one board image repeated, boards all
// parallel to the image plane, boards all at one orientation, two boards
// among blank images - are reported as a failure by both methods, never as
// a camera.
TEST(CalibImagesHostile7, UninformativeViewSetsFail) {
    const RigCamera cam = DefaultCamera(320, 240);
    const RigBoard b = Board();
    const int step = cam.width + 3;
    const double z = DepthFor(cam, b, 0.5);
    const double sx = 0.12 * cam.width * z / cam.fx, sy = 0.12 * cam.height * z / cam.fy;
    const double pos[6][3] = {{-1, -1, 1}, {1, 1, 1.1}, {1, -1, 0.9}, {-1, 1, 1.2}, {0, 1, 0.8}, {1, 0, 1}};
    std::vector<std::vector<double>> parallelPoses, oneTiltPoses;
    for (int k = 0; k < 6; ++k) {
        parallelPoses.push_back(PoseAt(b, 0, 0, 11 * (k - 3), pos[k][0] * sx, pos[k][1] * sy, pos[k][2] * z));
        oneTiltPoses.push_back(PoseAt(b, 25, 20, 0, pos[k][0] * sx, pos[k][1] * sy, pos[k][2] * z));
    }
    const std::vector<std::vector<uint8_t>> repeated(6, RenderViews(cam, b, {oneTiltPoses[0]}, 1)[0]);
    const std::vector<std::vector<uint8_t>> parallel = RenderViews(cam, b, parallelPoses, 1);
    const std::vector<std::vector<uint8_t>> oneTilt = RenderViews(cam, b, oneTiltPoses, 1);
    const std::vector<std::vector<uint8_t>>* sets[] = {&repeated, &parallel, &oneTilt};
    // Two boards among five images: too few views for the collection.
    std::vector<std::vector<double>> twoPoses(5);
    twoPoses[1] = oneTiltPoses[1];
    twoPoses[3] = parallelPoses[2];
    const std::vector<std::vector<uint8_t>> two = RenderViews(cam, b, twoPoses, 1);
    for (int method : {1, 2}) EXPECT_EQ(Calibrate(cam, two, step, b.cols, b.rows, method, b).st, QXB_STS_ERR_VIEWS);
    for (int s = 0; s < 3; ++s)
        for (int method : {1, 2}) {
            const Result r = Calibrate(cam, *sets[s], step, b.cols, b.rows, method, b);
            EXPECT_NE(r.st, 0u) << s << " " << method << " fx " << r.out.K[0];
        }
}

// Small images of odd sizes, width below height: the camera at the image's
// scale within what the corners allow (focal length and principal point;
// the distortion is not fixed beyond the few corners of such images).
TEST(CalibImagesHostile7, SmallOddImages) {
    struct Size {
        int width, height, cols, rows;
    } sizes[] = {{65, 97, 4, 3}, {161, 243, 5, 4}};
    for (const Size& s : sizes) {
        const RigCamera cam = DefaultCamera(s.width, s.height);
        const RigBoard b = Board(s.cols, s.rows);
        const std::vector<std::vector<uint8_t>> imgs = RenderViews(cam, b, GoodPoses(cam, b, 0.6), 50);
        for (int method : {1, 2}) {
            SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " method " << method);
            const Result r = Calibrate(cam, imgs, s.width + 3, b.cols, b.rows, method, b);
            ASSERT_EQ(r.st, 0u);
            EXPECT_GE(r.views, 5);
            ExpectRenderedCamera(r.out, cam, 0.5, false);
        }
    }
}

// The distance-corrected calibration on corners located in images: boards
// A and B parallel, A d nearer the camera along B's normal; A as rendered,
// A turned by half a turn in its plane, and A cut by the image border. Both
// forms give the rendered camera within what the corners allow.
TEST(CalibImagesHostile7, DistanceCorrectedFromImages) {
    const RigCamera cam = DefaultCamera(320, 240);
    const RigBoard b = Board();
    const QXBI_SIZE size{cam.width, cam.height};
    const double z = DepthFor(cam, b, 0.5);
    const double d = 60;
    const QXBI_CALIBBOARD_CFG cfg = CollectionBoardCfg(9, 6, 1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(size, &bytes), 0u);
    std::vector<uint64_t> buf(bytes / 8 + 1);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        std::vector<std::vector<double>> poses = GoodPoses(cam, b, 0.5);
        const std::vector<double> B = PoseAt(b, 20, -15, 5, 0, 0, 1.1 * z);
        std::vector<double> A = B;
        const double cx = 0.5 * (b.cols - 1) * b.square, cy = 0.5 * (b.rows - 1) * b.square;
        const double shift = variant == 2 ? 0.3 * cam.width * z / cam.fx : 0;
        for (int r = 0; r < 3; ++r) {
            if (variant == 1) {  // half a turn about the board's own normal through its centre
                A[4 * r + 3] += 2 * (B[4 * r] * cx + B[4 * r + 1] * cy);
                A[4 * r] = -B[4 * r];
                A[4 * r + 1] = -B[4 * r + 1];
            }
            A[4 * r + 3] += -d * B[4 * r + 2] + shift * B[4 * r];
        }
        poses.push_back(A);
        poses.push_back(B);
        const std::vector<std::vector<uint8_t>> imgs = RenderViews(cam, b, poses, 40);
        std::vector<const uint8_t*> p;
        for (const auto& i : imgs) p.push_back(i.data());
        CalibCornerArrays a = CornerCapacity(10);
        QXBI_CALIB_CORNERS rec = a.Record();
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS cst = QXBI_SingleCamra_Corner(p.data(), cam.width + 3, size, 10, &rec, &cfg, buf.data());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(cst, 0u);
        ASSERT_EQ(rec.views, 10);
        const int views = 8;
        int64_t off = 0;
        for (int v = 0; v < views; ++v) off += rec.counts[v];
        const int nA = rec.counts[views], nB = rec.counts[views + 1];
        const int32_t* idsA = a.ids.data() + 2 * off;
        const float* ptsA = a.points.data() + 2 * off;
        const int32_t* idsB = idsA + 2 * nA;
        const float* ptsB = ptsA + 2 * nA;
        const int maxPts = 54;
        uint64_t graphBytes = 0, oriBytes = 0;
        ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &graphBytes), 0);
        _QXBI_CameraCorrectParaEstimateOri_BufferSize(views, maxPts, &oriBytes);
        std::vector<uint64_t> work(std::max(graphBytes, oriBytes) / 8 + 1);
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(form);
            float K[9], dist[5], poseA[16], poseB[16], rms = -1;
            std::vector<float> viewPoses(16 * views), viewErr(views + 2);
            const int st = form == 0 ? QXBI_CameraCorrectParaEstimate_32f(
                                           a.ids.data(), a.points.data(), a.counts.data(), maxPts, views, idsA, ptsA,
                                           nA, idsB, ptsB, nB, K, dist, viewPoses.data(), poseA, poseB, viewErr.data(),
                                           &rms, work.data(), 20.f, static_cast<float>(d), 0.1f, 1.f)
                                     : _QXBI_CameraCorrectParaEstimateOri_32f(
                                           a.ids.data(), a.points.data(), a.counts.data(), maxPts, views, idsA, ptsA,
                                           nA, idsB, ptsB, nB, K, dist, viewPoses.data(), poseA, poseB, nullptr, &rms,
                                           work.data(), 20.f, static_cast<float>(d));
            ASSERT_EQ(st, 0);
            EXPECT_GT(rms, 0.0f);
            EXPECT_LT(rms, 0.15f);
            EXPECT_LT(std::fabs(K[0] - cam.fx), 40 * rms);
            EXPECT_LT(std::fabs(K[4] - cam.fy), 40 * rms);
            EXPECT_LT(std::fabs(K[2] - 0.5 - cam.cx), 60 * rms);
            EXPECT_LT(std::fabs(K[5] - 0.5 - cam.cy), 60 * rms);
            // Height of A's origin over B's plane.
            double h = 0;
            for (int r = 0; r < 3; ++r) h += poseB[4 * r + 2] * (poseA[4 * r + 3] - poseB[4 * r + 3]);
            EXPECT_NEAR(std::fabs(h), d, 1.0);
        }
    }
}

}  // namespace
