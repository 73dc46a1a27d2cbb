// The vector forms of the undistort-rectify map against the plain form, bit
// for bit: offsets and weights of exactly W·H and 4·W·H bytes (the weights
// at an odd address), on odd widths (the vector forms' last step of a row is partial),
// with shifts that leave columns on either side without a source or no
// column at all, and a rotation that sends some rays behind the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_stereo_rectify.h"

namespace {

using qx::common::SimdLevel;

struct Case {
    uint32_t w, h;
    int32_t shift;
    double tilt;  // rotation about y, radians
};

const Case kCases[] = {{1, 1, 0, 0.0},   {2, 3, 0, 0.0},   {3, 2, 1, 0.1},    {17, 5, 0, 0.0},   {33, 7, -3, 0.2},
                       {47, 9, 5, 0.05}, {61, 6, 70, 0.0}, {61, 6, -70, 0.0}, {131, 11, 9, 1.3}, {257, 4, -13, 0.4}};

struct Map {
    std::vector<int32_t> offsets;
    std::vector<uint8_t> weights;
    QXB_ALG_STATUS status;
};

Map build(const Case& c, SimdLevel level) {
    qx::common::setSimdLevelCap(level);
    QXBI_CAMERA_PARA cam{};
    const float K[9] = {0.9f * c.w + 3, 0, 0.5f * c.w + 0.25f, 0, 0.9f * c.w + 4, 0.5f * c.h - 0.5f, 0, 0, 1};
    const float dist[5] = {-0.21f, 0.07f, 0.002f, -0.001f, 0.013f};
    for (int k = 0; k < 9; ++k) cam.K[k] = K[k];
    for (int k = 0; k < 5; ++k) cam.dist[k] = dist[k];
    const double cs = std::cos(c.tilt), sn = std::sin(c.tilt);
    const float R[9] = {float(cs), 0, float(sn), 0, 1, 0, float(-sn), 0, float(cs)};
    const float P[12] = {0.8f * c.w + 2, 0, 0.5f * c.w, 0, 0, 0.8f * c.w + 2, 0.5f * c.h, 0, 0, 0, 1, 0};
    const size_t n = static_cast<size_t>(c.w) * c.h;
    qxtest::Scratch off(4 * n), wt(4 * n, 3), scratch(128);
    std::memset(off.data(), 0x5A, 4 * n);
    std::memset(wt.data(), 0x5A, 4 * n);
    Map m;
    m.status =
        QXBI_StereoGeneUndistortRectMap(c.w, c.h, &cam, c.shift, R, P, off.as<int32_t>(), wt.data(), scratch.data());
    m.offsets.resize(n);
    std::memcpy(m.offsets.data(), off.data(), 4 * n);
    m.weights.assign(wt.data(), wt.data() + 4 * n);
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    return m;
}

TEST(StereoRectifyMapForms, MatchThePlainForm) {
    size_t sourced = 0, empty = 0;
    for (const Case& c : kCases) {
        const Map plain = build(c, SimdLevel::kPlain);
        ASSERT_EQ(plain.status, QXB_STS_OK);
        for (size_t k = 0; k < plain.offsets.size(); ++k)
            ++((plain.weights[4 * k] | plain.weights[4 * k + 3]) != 0 ? sourced : empty);
        for (const SimdLevel level : qxtest::simdLevelsRun({SimdLevel::kAvx2, SimdLevel::kAvx512})) {
            const Map vec = build(c, level);
            const char* name = qxtest::simdLevelName(level);
            EXPECT_EQ(vec.status, QXB_STS_OK);
            EXPECT_EQ(vec.offsets, plain.offsets) << name << " " << c.w << "x" << c.h << " shift " << c.shift;
            EXPECT_EQ(vec.weights, plain.weights) << name << " " << c.w << "x" << c.h << " shift " << c.shift;
        }
    }
    // The cases hold pixels with and without a source.
    EXPECT_GT(sourced, 500u);
    EXPECT_GT(empty, 100u);
}

}  // namespace
