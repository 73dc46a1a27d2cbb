// The float resize on OpenCV matrices, for the tests that compare it with
// cv::resize.
#ifndef QX_TEST_RESIZE_CV_UTIL_H_
#define QX_TEST_RESIZE_CV_UTIL_H_

#include <cstdint>
#include <opencv2/core.hpp>

#include "qx_test_image.h"
#include "qxbi_resize.h"

namespace qxtest {

// src (CV_32F) resized to dsize with interpolation `code`, scratch of the
// size the library asks for.
inline cv::Mat ours32f(const cv::Mat& src, cv::Size dsize, uint32_t code) {
    cv::Mat dst(dsize, CV_32F);
    uint64_t bytes = 0;
    const QXBI_SIZE ss{src.cols, src.rows}, ds{dsize.width, dsize.height};
    _QXBI_ResizeBufferSize_32f(ss, ds, &bytes);
    qxtest::Scratch buf(bytes);
    _QXBI_Resize_32f_C1R(src.ptr<float>(), int32_t(src.step1()), ss, dst.ptr<float>(), int32_t(dst.step1()), ds, code,
                         buf.data());
    return dst;
}

}  // namespace qxtest

#endif  // QX_TEST_RESIZE_CV_UTIL_H_
