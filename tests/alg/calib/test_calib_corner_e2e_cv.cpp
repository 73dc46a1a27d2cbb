// End-to-end single-camera calibration of rendered rig images (a known
// camera with radial distortion, blur and noise): both methods against the
// truth and against OpenCV's findChessboardCorners + cornerSubPix +
// calibrateCamera on the same images, and the fixed-value form. Principal
// points are compared in each pipeline's own pixel convention: the
// checkerboard locator's pixel-area coordinates put the truth at (cx + 0.5,
// cy + 0.5), OpenCV's integer centres at (cx, cy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "board_cfg.h"
#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"

namespace {

using namespace qxtest;

QXBI_SINGLE_CALIB_CFG CalibCfg(int cols, int rows, float square, int method) {
    QXBI_SINGLE_CALIB_CFG c{};
    c.board = qxtest::CollectionBoardCfg(cols, rows, 1);
    c.estimate.cols = cols;
    c.estimate.rows = rows;
    c.estimate.squareSize = square;
    c.estimate.distCount = 2;
    c.estimate.method = method;
    return c;
}

// A camera model as estimated: K, five Brown coefficients.
struct Model {
    double fx, fy, cx, cy;
    double d[5];
};

void Distort(const Model& m, double x, double y, double* u, double* v) {
    const double r2 = x * x + y * y;
    const double rad = 1 + m.d[0] * r2 + m.d[1] * r2 * r2 + m.d[4] * r2 * r2 * r2;
    const double xd = x * rad + 2 * m.d[2] * x * y + m.d[3] * (r2 + 2 * x * x);
    const double yd = y * rad + m.d[2] * (r2 + 2 * y * y) + 2 * m.d[3] * x * y;
    *u = m.fx * xd + m.cx;
    *v = m.fy * yd + m.cy;
}

// Largest difference, in pixels, between the distortion displacement of an
// estimate and that of the truth over the normalised image points the boards
// covered (the middle 70 % of the image): independent of the camera matrix,
// whose small offsets the board poses absorb.
double DistortionError(const Model& est, const RigCamera& cam) {
    const Model truth{
        cam.fx, cam.fy, cam.cx, cam.cy, {cam.dist[0], cam.dist[1], cam.dist[2], cam.dist[3], cam.dist[4]}};
    Model e0 = est, t0 = truth;
    e0.fx = t0.fx = cam.fx;
    e0.fy = t0.fy = cam.fy;
    e0.cx = e0.cy = t0.cx = t0.cy = 0;
    double worst = 0;
    for (int gy = -3; gy <= 3; ++gy)
        for (int gx = -4; gx <= 4; ++gx) {
            const double x = 0.35 * cam.width / cam.fx * gx / 4.0, y = 0.35 * cam.height / cam.fy * gy / 3.0;
            double ue, ve, ut, vt;
            Distort(e0, x, y, &ue, &ve);
            Distort(t0, x, y, &ut, &vt);
            worst = std::max(worst, std::hypot(ue - ut, ve - vt));
        }
    return worst;
}

struct Errors {
    double f = 0, c = 0, dist = 0;  // relative focal, principal point px, distortion px
    int views = 0;
};

Errors ErrorsOf(const Model& m, const RigCamera& cam, double offset, int views) {
    Errors e;
    e.f = std::max(std::fabs(m.fx - cam.fx) / cam.fx, std::fabs(m.fy - cam.fy) / cam.fy);
    e.c = std::max(std::fabs(m.cx - offset - cam.cx), std::fabs(m.cy - offset - cam.cy));
    e.dist = DistortionError(m, cam);
    e.views = views;
    return e;
}

Errors RunOpenCv(const RigImages& imgs, const RigCamera& cam, int cols, int rows, float square, int flags) {
    std::vector<std::vector<cv::Point3f>> obj;
    std::vector<std::vector<cv::Point2f>> pts;
    std::vector<cv::Point3f> board;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) board.emplace_back(c * square, r * square, 0.f);
    for (const auto& img : imgs.images) {
        const cv::Mat m(imgs.height, imgs.width, CV_8UC1, const_cast<uint8_t*>(img.data()),
                        static_cast<size_t>(imgs.step));
        std::vector<cv::Point2f> corners;
        if (!cv::findChessboardCorners(m, cv::Size(cols, rows), corners,
                                       cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
            continue;
        cv::cornerSubPix(m, corners, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
        obj.push_back(board);
        pts.push_back(corners);
    }
    cv::Mat K, D;
    std::vector<cv::Mat> rv, tv;
    cv::calibrateCamera(obj, pts, cv::Size(imgs.width, imgs.height), K, D, rv, tv, flags);
    const Model m{K.at<double>(0, 0),
                  K.at<double>(1, 1),
                  K.at<double>(0, 2),
                  K.at<double>(1, 2),
                  {D.at<double>(0), D.at<double>(1), D.at<double>(2), D.at<double>(3), D.at<double>(4)}};
    return ErrorsOf(m, cam, 0.0, static_cast<int>(obj.size()));
}

class CalibFromImages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        cam_ = new RigCamera(DefaultCamera(640, 480));
        rig_ = new RigData(GenerateRig(ImageRig(*cam_, 9, 6, 10, 21, 0.4, 0.55, 40)));
        images_ = new RigImages(RenderRigCamera(*rig_, 0));
    }
    static void TearDownTestSuite() {
        delete images_;
        delete rig_;
        delete cam_;
    }
    static QXBI_CAMERA_PARA Ours(int method, QXB_ALG_STATUS* st, const float* Kfix = nullptr,
                                 const uint32_t* flags = nullptr) {
        const QXBI_SINGLE_CALIB_CFG cfg = CalibCfg(9, 6, 20, method);
        const QXBI_SIZE size{images_->width, images_->height};
        const int n = static_cast<int>(images_->images.size());
        uint64_t bytes = 0;
        EXPECT_EQ(QXBI_SingleCameraCalibBufferSize_8u(n, size, &bytes), 0u);
        std::vector<uint8_t> buf(bytes);
        QXBI_CAMERA_PARA out{};
        const std::vector<const uint8_t*> p = images_->Pointers();
        const uint32_t* c = reinterpret_cast<const uint32_t*>(&cfg);
        testing::internal::CaptureStdout();
        *st = Kfix
                  ? QXBI_SingleCameraCalibFixPara_8u(p.data(), images_->step, size, n, Kfix, flags, &out, c, buf.data())
                  : QXBI_SingleCameraCalib_8u(p.data(), images_->step, size, n, &out, c, buf.data());
        testing::internal::GetCapturedStdout();
        return out;
    }
    static RigCamera* cam_;
    static RigData* rig_;
    static RigImages* images_;
};
RigCamera* CalibFromImages::cam_ = nullptr;
RigData* CalibFromImages::rig_ = nullptr;
RigImages* CalibFromImages::images_ = nullptr;

// Both methods: intrinsics and distortion near the truth and no worse than
// the OpenCV pipeline with the same distortion model.
TEST_F(CalibFromImages, BothMethodsAgainstTruthAndOpenCv) {
    struct Case {
        int method;
        int cvFlags;
    } cases[] = {
        {1, cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3},
        {2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        QXB_ALG_STATUS st = 1;
        const QXBI_CAMERA_PARA out = Ours(k.method, &st);
        ASSERT_EQ(st, 0u);
        int views = 0;
        for (int i = 0; i < 10; ++i) views += out.used[i];
        const Model m{
            out.K[0], out.K[4], out.K[2], out.K[5], {out.dist[0], out.dist[1], out.dist[2], out.dist[3], out.dist[4]}};
        const Errors ours = ErrorsOf(m, *cam_, 0.5, views);
        const Errors cv = RunOpenCv(*images_, *cam_, 9, 6, 20, k.cvFlags);
        std::printf(
            "method %d (ours/OpenCV): views %d/%d  focal %.2e/%.2e  centre %.3f/%.3f px  distortion %.3f/%.3f px\n",
            k.method, ours.views, cv.views, ours.f, cv.f, ours.c, cv.c, ours.dist, cv.dist);
        EXPECT_EQ(views, 10);  // every board is whole in its image
        EXPECT_EQ(out.K[1], 0.0f);
        EXPECT_LT(ours.f, 3e-3);
        EXPECT_LT(ours.c, 3.0);
        EXPECT_LT(ours.dist, 0.5);
        EXPECT_LT(out.rms, 0.1f);
        // No worse than OpenCV (with a margin for the small sample).
        EXPECT_LE(ours.f, 1.5 * cv.f + 5e-4);
        EXPECT_LE(ours.c, 1.5 * cv.c + 0.3);
        EXPECT_LE(ours.dist, 1.5 * cv.dist + 0.05);
        EXPECT_GT(out.coverage, 0.2f);
        EXPECT_GT(out.spread, 5.0f);
    }
}

// Fixed focal lengths come back exactly; the rest stays near the truth.
TEST_F(CalibFromImages, FixedFocalLength) {
    const float Kfix[9] = {static_cast<float>(cam_->fx), 0, 0, 0, static_cast<float>(cam_->fy), 0, 0, 0, 1};
    const uint32_t flags[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int method : {1, 2}) {
        QXB_ALG_STATUS st = 1;
        const QXBI_CAMERA_PARA out = Ours(method, &st, Kfix, flags);
        ASSERT_EQ(st, 0u) << method;
        EXPECT_EQ(out.K[0], Kfix[0]) << method;
        EXPECT_EQ(out.K[4], Kfix[4]) << method;
        EXPECT_NEAR(out.K[2], cam_->cx + 0.5, 3.0) << method;
        EXPECT_NEAR(out.K[5], cam_->cy + 0.5, 3.0) << method;
        EXPECT_NEAR(out.dist[0], cam_->dist[0], 0.02) << method;
    }
}

}  // namespace
