// Resize against OpenCV where the two definitions agree: linear enlargement
// (OpenCV's linear kernel is not widened when shrinking, ours is) and
// integer-factor box shrinking, which is INTER_AREA's plain block mean.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qx_test_image.h"
#include "qxbi_resize.h"

namespace {

cv::Mat ours32f(const cv::Mat& src, cv::Size dsize, uint32_t code) {
    cv::Mat dst(dsize, CV_32F);
    uint64_t bytes = 0;
    const QXBI_SIZE ss{src.cols, src.rows}, ds{dsize.width, dsize.height};
    _QXBI_ResizeBufferSize_32f(ss, ds, &bytes);
    qxtest::Scratch buf(bytes);
    _QXBI_Resize_32f_C1R(src.ptr<float>(), int32_t(src.step1()), ss, dst.ptr<float>(), int32_t(dst.step1()), ds, code,
                         buf.data());
    return dst;
}

cv::Mat randomImage(int w, int h, int seed) {
    cv::Mat m(h, w, CV_32F);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 255.0);
    return m;
}

TEST(ResizeVsOpenCV, LinearEnlargement) {
    const cv::Size cases[][2] = {{{64, 48}, {128, 96}}, {{64, 48}, {100, 77}}, {{33, 17}, {99, 51}}};
    for (const auto& c : cases) {
        const cv::Mat src = randomImage(c[0].width, c[0].height, c[0].width);
        cv::Mat ref;
        cv::resize(src, ref, c[1], 0, 0, cv::INTER_LINEAR);
        const cv::Mat got = ours32f(src, c[1], 2);
        for (int y = 2; y < c[1].height - 2; ++y)
            for (int x = 2; x < c[1].width - 2; ++x)
                ASSERT_NEAR(got.at<float>(y, x), ref.at<float>(y, x), 2e-3) << x << "," << y;
    }
}

TEST(ResizeVsOpenCV, IntegerFactorBoxShrinkIsArea) {
    for (int k : {2, 3, 4}) {
        const cv::Mat src = randomImage(24 * k, 18 * k, k);
        cv::Mat ref;
        cv::resize(src, ref, cv::Size(24, 18), 0, 0, cv::INTER_AREA);
        const cv::Mat got = ours32f(src, cv::Size(24, 18), 1);
        EXPECT_LT(cv::norm(got, ref, cv::NORM_INF), 1e-3) << k;
    }
}

}  // namespace
