// Max/min and mean filters against OpenCV on the same inputs.
// Max/min: dilate/erode with a rectangular kernel and the same anchor; the
// default constant border never wins, which is our clipped window.
// Mean: OpenCV's unnormalised box sums with BORDER_REFLECT (edge repeated),
// put through our division rule (cv::blur rounds to nearest, we do not).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "qxbi_maxmin.h"

namespace {

// Cv<T> ties each pixel type to its OpenCV depth and to the library's buffer-size queries and
// filters, so one typed test body reaches the right functions by element type alone; only the five
// types given to QX_CV have a specialisation.
template <typename T>
struct Cv;
// The suffix t is pasted into each name, e.g. 8u gives _QXBI_FilterMax_8u_C1R; constexpr auto
// keeps the function pointers as compile-time constants.
#define QX_CV(t, T, depth)                                               \
    template <>                                                          \
    struct Cv<T> {                                                       \
        static constexpr int type = depth;                               \
        static constexpr auto maxSize = _QXBI_FilterMaxBufferSize_##t;   \
        static constexpr auto filterMax = _QXBI_FilterMax_##t##_C1R;     \
        static constexpr auto filterMin = _QXBI_FilterMin_##t##_C1R;     \
        static constexpr auto meanSize = _QXBI_FilterMeanBufferSize_##t; \
        static constexpr auto mean = _QXBI_FilterMean_##t##_C1R;         \
    };
QX_CV(8u, uint8_t, CV_8U)
QX_CV(16u, uint16_t, CV_16U)
QX_CV(16s, int16_t, CV_16S)
QX_CV(32f, float, CV_32F)
QX_CV(64f, double, CV_64F)

template <typename T>
cv::Mat randomMat(int w, int h, uint64_t seed) {
    // A newly allocated Mat is continuous, so its rows lie w elements apart; the tests rely on
    // that when they pass w as the step.
    cv::Mat m(h, w, Cv<T>::type);
    cv::RNG rng(seed);
    // Floats get -1000 to 1000; integers span the whole type range, with max + 1 because the
    // UNIFORM upper bound is exclusive, so the largest value can occur.
    if constexpr (std::is_floating_point_v<T>)
        rng.fill(m, cv::RNG::UNIFORM, -1000.0, 1000.0);
    else
        rng.fill(m, cv::RNG::UNIFORM, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max()) + 1);
    return m;
}

template <typename T>
class OpenCvTyped : public ::testing::Test {};
using Types = ::testing::Types<uint8_t, uint16_t, int16_t, float, double>;
TYPED_TEST_SUITE(OpenCvTyped, Types);

TYPED_TEST(OpenCvTyped, MaxMinEqualDilateErode) {
    using T = TypeParam;
    // Even sizes put the anchor left of centre, 1 x 6 is a single column, and 70 x 55 exceeds the
    // 61 x 47 image so every window is clipped.
    const int masks[][2] = {{3, 3}, {4, 2}, {1, 6}, {11, 11}, {8, 5}, {31, 3}, {70, 55}};
    const int w = 61, h = 47;
    const cv::Mat src = randomMat<T>(w, h, 17);
    for (const auto& mk : masks) {
        const QXBI_SIZE roi{w, h}, mask{mk[0], mk[1]};
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(mk[0], mk[1]));
        // Anchor (size - 1) >> 1: size 3 gives 1, 4 gives 1, 8 gives 3, 1 gives 0.
        const cv::Point anchor((mk[0] - 1) >> 1, (mk[1] - 1) >> 1);
        cv::Mat cvMax, cvMin;
        cv::dilate(src, cvMax, kernel, anchor);
        cv::erode(src, cvMin, kernel, anchor);
        uint64_t size = 0;
        // One scratch buffer, sized before any filter call, serves both the max and the min call.
        Cv<T>::maxSize(roi, mask, &size);
        std::vector<uint8_t> buf(size);
        cv::Mat ours(h, w, Cv<T>::type);
        Cv<T>::filterMax(src.ptr<T>(), w, ours.ptr<T>(), w, roi, mask, buf.data());
        // A zero infinity norm of the difference means every pixel matches exactly, floats
        // included.
        EXPECT_EQ(cv::norm(ours, cvMax, cv::NORM_INF), 0.0) << mk[0] << "x" << mk[1];
        Cv<T>::filterMin(src.ptr<T>(), w, ours.ptr<T>(), w, roi, mask, buf.data());
        EXPECT_EQ(cv::norm(ours, cvMin, cv::NORM_INF), 0.0) << mk[0] << "x" << mk[1];
    }
}

TYPED_TEST(OpenCvTyped, MeanEqualsReflectedBoxSumsDivided) {
    using T = TypeParam;
    const int masks[][2] = {{3, 3}, {4, 2}, {1, 6}, {11, 11}, {8, 5}, {47, 3}};
    const int w = 61, h = 47;
    const cv::Mat src = randomMat<T>(w, h, 23);
    for (const auto& mk : masks) {
        const QXBI_SIZE roi{w, h}, mask{mk[0], mk[1]};
        cv::Mat sums;
        // normalize = false yields raw window sums in double; anchor (-1, -1) is the kernel
        // centre, size / 2, so a 4-wide window at x covers x - 2 to x + 1.
        cv::boxFilter(src, sums, CV_64F, cv::Size(mk[0], mk[1]), cv::Point(-1, -1), false, cv::BORDER_REFLECT);
        uint64_t size = 0;
        Cv<T>::meanSize(roi, &size);
        std::vector<uint8_t> buf(size);
        cv::Mat ours(h, w, Cv<T>::type);
        Cv<T>::mean(src.ptr<T>(), w, ours.ptr<T>(), w, roi, mask, buf.data());
        const double area = double(mk[0]) * mk[1];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double s = sums.at<double>(y, x);
                const double got = double(ours.at<T>(y, x));
                // Integer types truncate the quotient toward zero, so an int16 sum of -7 over an
                // area of 2 must give -3, not -4.
                if constexpr (std::is_floating_point_v<T>)
                    ASSERT_NEAR(got, s / area, 1e-2) << mk[0] << "x" << mk[1];
                else
                    ASSERT_EQ(got, std::trunc(s / area)) << mk[0] << "x" << mk[1] << " at " << x << "," << y;
            }
    }
}

}  // namespace
