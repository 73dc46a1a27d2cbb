// The fast 8-bit median filters against OpenCV's medianBlur, which replicates
// the edge: compared everywhere for 3x3, and where our border rule meets
// OpenCV's for the other sizes.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_median.h"

namespace {

cv::Mat randomMat(int w, int h, std::mt19937& rng, int hi) {
    cv::Mat m(h, w, CV_8UC1);
    std::uniform_int_distribution<int> d(0, hi);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(d(rng));
    return m;
}

// Pixels in columns [c0, w - c0) and rows [r0, h - r0) that differ.
int countDiff(const cv::Mat& a, const cv::Mat& b, int c0, int r0) {
    int n = 0;
    for (int y = r0; y < a.rows - r0; ++y)
        for (int x = c0; x < a.cols - c0; ++x) n += a.at<uint8_t>(y, x) != b.at<uint8_t>(y, x);
    return n;
}

TEST(QxbiFilterMedianCv, Network3x3EqualsMedianBlur3Everywhere) {
    std::mt19937 rng(1);
    for (int w = 2; w <= 48; ++w)
        for (const int h : {2, 3, 5, 17}) {
            const cv::Mat src = randomMat(w, h, rng, w % 2 ? 255 : 6);
            cv::Mat ref, got(h, w, CV_8UC1), plain(h, w, CV_8UC1);
            cv::medianBlur(src, ref, 3);
            _QXBI_FilterMedian3x3_8u_C1R_SSE(src.data, static_cast<int32_t>(src.step), got.data,
                                             static_cast<int32_t>(got.step), QXBI_SIZE{w, h});
            _QXBI_FilterMedian3x3_8u_C1R(src.data, static_cast<int32_t>(src.step), plain.data,
                                         static_cast<int32_t>(plain.step), QXBI_SIZE{w, h});
            EXPECT_EQ(countDiff(got, ref, 0, 0), 0) << w << "x" << h;
            EXPECT_EQ(countDiff(plain, ref, 0, 0), 0) << w << "x" << h;
        }
}

// The networks clip their outer k/2 columns (OpenCV replicates there) and
// replicate the edge rows like OpenCV, so every other column must agree.
TEST(QxbiFilterMedianCv, Networks5x5And7x7EqualMedianBlurInsideOuterColumns) {
    std::mt19937 rng(2);
    for (const int k : {5, 7})
        for (const int w : {7, 16, 17, 18, 29, 30, 64, 97})
            for (const int h : {7, 12, 31}) {
                const cv::Mat src = randomMat(w, h, rng, 255);
                cv::Mat ref, got(h, w, CV_8UC1);
                cv::medianBlur(src, ref, k);
                (k == 5 ? _QXBI_FilterMedian5x5_8u_C1R_SSE : _QXBI_FilterMedian7x7_8u_C1R_SSE)(
                    src.data, static_cast<int32_t>(src.step), got.data, static_cast<int32_t>(got.step),
                    QXBI_SIZE{w, h});
                EXPECT_EQ(countDiff(got, ref, k / 2, 0), 0) << k << ": " << w << "x" << h;
            }
}

// Odd masks through the histogram members: full windows agree with OpenCV
// (the border windows are clipped here, replicated there).
TEST(QxbiFilterMedianCv, HistogramMembersEqualMedianBlurOnFullWindows) {
    std::mt19937 rng(3);
    for (const int k : {9, 15, 31}) {
        const int w = 3 * k + 5, h = 2 * k + 3;
        const cv::Mat src = randomMat(w, h, rng, 255);
        cv::Mat ref, got(h, w, CV_8UC1);
        cv::medianBlur(src, ref, k);
        uint64_t size = 0;
        _QXBI_FilterMedianBufferSize_8u_SSE(QXBI_SIZE{w, h}, &size);
        qxtest::Scratch buf(size);
        _QXBI_FilterMedian_8u_C1R_SSE(src.data, static_cast<int32_t>(src.step), got.data,
                                      static_cast<int32_t>(got.step), QXBI_SIZE{w, h}, QXBI_SIZE{k, k}, buf.data());
        EXPECT_EQ(countDiff(got, ref, k / 2, k / 2), 0) << k;
    }
}

}  // namespace
