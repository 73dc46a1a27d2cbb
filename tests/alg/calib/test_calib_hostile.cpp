// Hostile callers of the camera calibration area: the single-view pose with
// a camera at the edge of the float range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_calib_mono.h"

namespace {

constexpr int32_t kStsErr = 0x10000000;

// A 6 x 5 board of 30 mm squares, tilted by (rx, ry) at depth tz in front of
// the camera K = (500, 500, 320, 240): board points and their pixels.
void View(double rx, double ry, double tz, std::vector<float>* board, std::vector<float>* image) {
    const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry);
    const double R[9] = {cy, sx * sy, cx * sy, 0, cx, -sx, -sy, sx * cy, cx * cy};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            const double X = c * 30.0 - 75, Y = r * 30.0 - 60;
            const double P[3] = {R[0] * X + R[1] * Y, R[3] * X + R[4] * Y, R[6] * X + R[7] * Y + tz};
            board->push_back(static_cast<float>(c * 30.0));
            board->push_back(static_cast<float>(r * 30.0));
            image->push_back(static_cast<float>(500 * P[0] / P[2] + 320));
            image->push_back(static_cast<float>(500 * P[1] / P[2] + 240));
        }
}

// The graph single-view pose holds the camera as given. A focal length or
// principal point near FLT_MAX leaves a finite pose whose reprojection error
// overflows single precision: status 0 came with err = inf before. Now such
// a call fails like the estimators (0x10000000) and writes neither pose nor
// err; every status 0 comes with a finite pose and error.
TEST(ExtrinsicV2Hostile, ErrorBeyondFloatRangeIsNoResult) {
    std::vector<float> board, image;
    View(0.1, 0.2, 600, &board, &image);
    const int32_t n = 30;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &bytes), 0);
    struct Case {
        int k;  // element of K changed
        float value;
        bool fails;
    };
    const Case cases[] = {{0, 3e38f, true}, {4, 3e38f, true}, {2, 3e38f, true}, {5, -3e38f, true}, {0, 500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "K[" << c.k << "] = " << c.value);
        float K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
        K[c.k] = c.value;
        const float dist[5] = {};
        qxtest::Scratch buffer(bytes);
        float pose[16], err = -7;
        for (float& p : pose) p = -7;
        const int32_t st =
            QXBI_CameraExtrinsEstimateErr_32f_v2(board.data(), image.data(), n, K, dist, pose, &err, buffer.data());
        if (c.fails) {
            EXPECT_EQ(st, kStsErr);
            EXPECT_EQ(err, -7.f);
            for (float p : pose) EXPECT_EQ(p, -7.f);
        } else {
            ASSERT_EQ(st, 0);
            EXPECT_LT(err, 1e-3f);
            for (float p : pose) EXPECT_TRUE(std::isfinite(p));
        }
        // The form without the error reports alike.
        qxtest::Scratch buffer2(bytes);
        float pose2[16];
        EXPECT_EQ(QXBI_CameraExtrinsEstimate_32f_v2(board.data(), image.data(), n, K, dist, pose2, buffer2.data()),
                  c.fails ? kStsErr : 0);
    }
}

}  // namespace
