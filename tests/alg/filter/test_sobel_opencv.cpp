// Erosion, Sobel and Otsu against OpenCV.
// Erosion: cv::erode's default border never erodes, which is our rule that a
// pixel outside the region counts as set (compared on 0/1 images).
// Sobel: interior only (OpenCV extrapolates the border, we write 0 there).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "threshold.h"
#include "qxbi_morph.h"

namespace {

TEST(OpenCvMorph, ErodeEqualsCvErodeOnBinaryImages) {
    for (int n : {1, 2, 3}) {
        cv::Mat src(45, 67, CV_8U);
        cv::RNG rng(n);
        // Values 0..9 make about nine pixels in ten nonzero before the image is reduced to 0/1.
        rng.fill(src, cv::RNG::UNIFORM, 0, 10);
        src = src > 0;  // 0/255
        src /= 255;     // 0/1
        cv::Mat want;
        // n is the iteration count for both implementations, so repeated 3x3 erosion is compared,
        // not a single larger kernel.
        cv::erode(src, want, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), n);
        uint64_t size = 0;
        // The scratch size must be queried for the region before the erode call.
        _QXBI_Erode3x3BufferSize_8u({src.cols, src.rows}, &size);
        std::vector<uint8_t> buf(size);
        cv::Mat ours(src.size(), CV_8U);
        // The step is cols because a freshly allocated 8-bit Mat is continuous.
        _QXBI_Erode3x3_8u_C1R(src.ptr(), src.cols, ours.ptr(), src.cols, {src.cols, src.rows}, n, buf.data());
        EXPECT_EQ(cv::countNonZero(ours != want), 0) << n;
    }
}

TEST(OpenCvMorph, SobelInteriorEqualsCvSobel) {
    cv::Mat src(53, 71, CV_8U);
    cv::RNG rng(5);
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
    const cv::Rect inner(1, 1, src.cols - 2, src.rows - 2);
    const QXBI_SIZE roi{src.cols, src.rows};
    cv::Mat want, ours(src.size(), CV_16S);
    // dx=0, dy=1 is the derivative across rows, which is our Hori. The call with dx=1, dy=0
    // further down pairs with Vert.
    cv::Sobel(src, want, CV_16S, 0, 1, 3);
    _QXBI_FilterSobelHori_8u16s_C1R(src.ptr(), src.cols, ours.ptr<int16_t>(), src.cols, roi);
    EXPECT_EQ(cv::countNonZero(ours(inner) != want(inner)), 0);
    cv::Sobel(src, want, CV_16S, 1, 0, 3);
    _QXBI_FilterSobelVert_8u16s_C1R(src.ptr(), src.cols, ours.ptr<int16_t>(), src.cols, roi);
    EXPECT_EQ(cv::countNonZero(ours(inner) != want(inner)), 0);

    cv::Mat fsrc, fwant, fours(src.size(), CV_32F);
    // Scaling by 1/7 gives non-integer values, so the two sums may round differently. That is why
    // a 1e-3 tolerance is used here and not equality.
    src.convertTo(fsrc, CV_32F, 1.0 / 7.0);
    cv::Sobel(fsrc, fwant, CV_32F, 1, 0, 3);
    _QXBI_FilterSobelVert_32f_C1R(fsrc.ptr<float>(), fsrc.cols, fours.ptr<float>(), fsrc.cols, roi);
    EXPECT_LT(cv::norm(fours(inner), fwant(inner), cv::NORM_INF), 1e-3);
}

TEST(OpenCvMorph, OtsuMatchesCvThresholdOnBimodalImages) {
    for (int seed = 1; seed <= 6; ++seed) {
        cv::Mat src(96, 128, CV_8U);
        cv::RNG rng(seed);
        cv::Mat dark(src.rows, src.cols / 2, CV_8U), bright(src.rows, src.cols - src.cols / 2, CV_8U);
        // Left half dark and right half bright, with means and spreads moved by the seed, so each
        // run has a different pair of peaks.
        rng.fill(dark, cv::RNG::NORMAL, 50 + 5 * seed, 10 + seed);
        rng.fill(bright, cv::RNG::NORMAL, 170 + 3 * seed, 14);
        cv::hconcat(dark, bright, src);
        cv::Mat want;
        // With THRESH_OTSU the thresh argument of 0 is ignored, and the returned value is the
        // level OpenCV chose.
        const double level = cv::threshold(src, want, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        uint8_t ourLevel = 0;
        _QXBI_OtsuLevel_8u(src.ptr(), src.cols, {src.cols, src.rows}, &ourLevel);
        // Single against double precision: the flat top of the variance may
        // tip one level either way.
        EXPECT_NEAR(double(ourLevel), level, 1.0) << seed;
        cv::Mat ours(src.size(), CV_8U);
        _QXBI_AdpThresholdOtsu_8u_C1R(src.ptr(), src.cols, ours.ptr(), src.cols, {src.cols, src.rows});
        // A level one off flips only the pixels at that grey value. At most 12288 / 500 = 24
        // pixels may differ.
        EXPECT_LE(cv::countNonZero(ours != want), src.total() / 500) << seed;
    }
}

}  // namespace
