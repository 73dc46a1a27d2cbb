// Lens undistortion against OpenCV: the rational model with the same eight
// coefficients (the thin-prism and tilt terms left at 0), maps from
// initUndistortRectifyMap with the camera matrix as the new one, and points
// from undistortPoints with its default five iterations.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "qxbi_lens.h"

namespace {

const float kK[9] = {612.5f, 0, 318.2f, 0, 608.75f, 243.9f, 0, 0, 1};
const QXBI_LEN_DISTORT_COEFS kC{-0.28f, 0.09f, 0.0012f, -0.0007f, -0.011f, 0.06f, -0.015f, 0.004f};

cv::Mat cvK() { return (cv::Mat_<double>(3, 3) << kK[0], 0, kK[2], 0, kK[4], kK[5], 0, 0, 1); }
cv::Mat cvD() { return (cv::Mat_<double>(1, 8) << kC.k1, kC.k2, kC.p1, kC.p2, kC.k3, kC.k4, kC.k5, kC.k6); }

TEST(LensVsOpenCV, UndistortionMaps) {
    const QXBI_SIZE size{640, 480};
    uint64_t bytes = 0;
    _QXBI_LenUndoDistortBufferSize(size, &bytes);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
    QXBI_LEN_UNDISTORT_MAP* map = nullptr;
    _QXBI_LenUndoDistortInit(size, kK, &kC, buf.get(), &map);
    cv::Mat m1, m2;
    cv::initUndistortRectifyMap(cvK(), cvD(), cv::Mat(), cvK(), cv::Size(640, 480), CV_32FC1, m1, m2);
    double worst = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            worst = std::max(worst, double(std::fabs(map->mapX[y * 640 + x] - m1.at<float>(y, x))));
            worst = std::max(worst, double(std::fabs(map->mapY[y * 640 + x] - m2.at<float>(y, x))));
        }
    EXPECT_LT(worst, 1e-3);
    // The principal point maps onto itself.
    EXPECT_NEAR(map->mapX[244 * 640 + 318], 318.0f, 1e-3);
}

TEST(LensVsOpenCV, UndistortPoints) {
    std::vector<cv::Point2f> pts;
    for (int y = 0; y < 480; y += 37)
        for (int x = 0; x < 640; x += 41) pts.emplace_back(x + 0.25f, y + 0.5f);
    std::vector<cv::Point2f> ref;
    cv::undistortPoints(pts, ref, cvK(), cvD(), cv::noArray(), cvK());
    std::vector<float> got(pts.size() * 2);
    _QXBI_LenUndoDistortPoint_32f(&pts[0].x, got.data(), int32_t(pts.size()), kK, &kC);
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(got[2 * i], ref[i].x, 1e-3) << i;
        EXPECT_NEAR(got[2 * i + 1], ref[i].y, 1e-3) << i;
    }
}

}  // namespace
