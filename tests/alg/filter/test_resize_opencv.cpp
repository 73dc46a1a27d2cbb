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
#include "resize_cv_util.h"

namespace {

using qxtest::ours32f;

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

TEST(ResizeVsOpenCV, EightBitBoxHalvingIsArea) {
    // Every 8-bit form (the halving one too) against INTER_AREA's rounded
    // block mean, on random images and at the value extremes.
    const cv::Size sizes[] = {{75, 41}, {1, 1}, {64, 3}, {160, 120}};
    for (const cv::Size& d : sizes)
        for (int kind = 0; kind < 3; ++kind) {
            cv::Mat src(2 * d.height, 2 * d.width + 7, CV_8U);  // padded rows
            cv::randu(src, 0, 256);
            if (kind == 1) src.setTo(255);
            if (kind == 2)
                for (int y = 0; y < src.rows; ++y)
                    for (int x = 0; x < src.cols; ++x) src.at<uint8_t>(y, x) = ((x + y) % 3 == 0) ? 255 : 0;
            const cv::Mat roi = src(cv::Rect(0, 0, 2 * d.width, 2 * d.height));
            cv::Mat ref;
            cv::resize(roi, ref, d, 0, 0, cv::INTER_AREA);
            cv::Mat got(d, CV_8U);
            uint64_t bytes = 0;
            const QXBI_SIZE ss{roi.cols, roi.rows}, ds{d.width, d.height};
            _QXBI_ResizeBufferSize_32f(ss, ds, &bytes);
            qxtest::Scratch buf(bytes);
            _QXBI_Resize_8u_C1R(roi.ptr<uint8_t>(), int32_t(roi.step1()), ss, got.ptr<uint8_t>(), int32_t(got.step1()),
                                ds, 1, buf.data());
            EXPECT_EQ(cv::norm(got, ref, cv::NORM_INF), 0.0) << d << " image " << kind;
        }
}

}  // namespace
