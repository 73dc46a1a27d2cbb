// Remap against OpenCV's remap where the definitions agree: positions inside
// [0, w-1] x [0, h-1] (OpenCV's constant border counts a wider band as inside
// for nearest sampling), no exact halves for nearest (OpenCV rounds them to
// even, we round up), and for bilinear positions on OpenCV's 1/32 pixel grid
// (it quantises the fraction), on a float image.
#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qxbi_remap.h"

namespace {

TEST(RemapVsOpenCV, NearestAndBilinearInside) {
    const int sw = 64, sh = 48, dw = 50, dh = 40;
    cv::Mat src(sh, sw, CV_32F), src8;
    cv::RNG rng(3);
    rng.fill(src, cv::RNG::UNIFORM, 0.0, 255.0);
    src.convertTo(src8, CV_8U);
    cv::Mat mx(dh, dw, CV_32F), my(dh, dw, CV_32F);
    for (int r = 0; r < dh; ++r)
        for (int c = 0; c < dw; ++c) {
            mx.at<float>(r, c) = float(rng.uniform(0, 32 * (sw - 1) + 1)) / 32.0f;
            my.at<float>(r, c) = float(rng.uniform(0, 32 * (sh - 1) + 1)) / 32.0f;
        }
    const QXBI_REMAP_MAPS maps{mx.ptr<float>(), my.ptr<float>()};
    const QXBI_SIZE ss{sw, sh}, ds{dw, dh};

    cv::Mat refBl, refNn;
    cv::remap(src, refBl, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::remap(src8, refNn, mx, my, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat bl(dh, dw, CV_32F), nn(dh, dw, CV_8U);
    _QXBI_Remap_32f_C1R(src.ptr<float>(), sw, ss, bl.ptr<float>(), dw, ds, &maps, dw, 0.0f, 2);
    _QXBI_Remap_8u_C1R(src8.ptr<uint8_t>(), sw, ss, nn.ptr<uint8_t>(), dw, ds, &maps, dw, 0, 1);
    int compared = 0;
    for (int r = 0; r < dh; ++r)
        for (int c = 0; c < dw; ++c) {
            ASSERT_NEAR(bl.at<float>(r, c), refBl.at<float>(r, c), 1e-3) << c << "," << r;
            const float fx = mx.at<float>(r, c) - std::floor(mx.at<float>(r, c));
            const float fy = my.at<float>(r, c) - std::floor(my.at<float>(r, c));
            if (fx == 0.5f || fy == 0.5f) continue;
            ASSERT_EQ(nn.at<uint8_t>(r, c), refNn.at<uint8_t>(r, c)) << c << "," << r;
            ++compared;
        }
    EXPECT_GT(compared, dw * dh / 2);
}

}  // namespace
