// Exported kernels at hostile scales: finite inputs whose true result is
// finite must give a finite result, checked against exact cases and
// long-double references written here; whole sampling positions on rows of
// more than 2^23 elements take their own element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qxbi_lens.h"
#include "qxbi_remap.h"
#include "qx_simd.h"
#include "qx_test_simd.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

// ---------------------------------------------------------------------------
// Point undistortion far from the principal point, in normalised units (the
// offset over the focal length) beyond 2^64: x*x leaves the float range,
// k * r2 became 0 x infinity even for coefficients of 0, and every point came
// out NaN (the integer form saturated to INT32_MAX).

// The five fixed-point steps of the model in long double from the float
// parameters (reciprocals of the focal lengths taken exactly).
void undistortReference(float u, float v, const float cam[9], const QXBI_LEN_DISTORT_COEFS& k, long double* ou,
                        long double* ov) {
    using L = long double;
    const L fx = cam[0], cx = cam[2], fy = cam[4], cy = cam[5];
    const L x0 = (L(u) - cx) / fx, y0 = (L(v) - cy) / fy;
    L x = x0, y = y0;
    for (int it = 0; it < 5; ++it) {
        const L r2 = x * x + y * y;
        const L icdist =
            (((L(k.k6) * r2 + L(k.k5)) * r2 + L(k.k4)) * r2 + 1) / (((L(k.k3) * r2 + L(k.k2)) * r2 + L(k.k1)) * r2 + 1);
        const L dy = ((y + y) * y + r2) * L(k.p1) + 2 * L(k.p2) * x * y;
        const L dx = 2 * L(k.p1) * x * y + ((x + x) * x + r2) * L(k.p2);
        y = (y0 - dy) * icdist;
        x = (x0 - dx) * icdist;
    }
    *ou = x * fx + cx;
    *ov = y * fy + cy;
}

struct FarPointCase {
    float f;     // fx = fy
    float u, v;  // the distorted point
    QXBI_LEN_DISTORT_COEFS k;
    bool identity;  // all coefficients 0: the point itself comes back
    const char* what;
};

TEST(FilterHostile7, PointUndistortionFarFromTheCentreStaysFinite) {
    const QXBI_LEN_DISTORT_COEFS none{0, 0, 0, 0, 0, 0, 0, 0};
    // Radial terms only: on the x axis y stays 0, and far out the rational
    // factor tends to k6 / k3, so every step stays finite.
    const QXBI_LEN_DISTORT_COEFS radial{0.1f, 0.01f, 0, 0, 0.001f, 0.05f, 0.001f, 1e-4f};
    const std::vector<FarPointCase> cases = {
        {1e-20f, 100.0f, 50.0f, none, true, "tiny focal length, no distortion"},
        {1e-38f, 0.0f, 479.0f, none, true, "focal length near the float minimum, no distortion"},
        {500.0f, 1e22f, -3e38f, none, true, "points near the top of the range, no distortion"},
        {1e-20f, 100.0f, 240.0f, radial, false, "tiny focal length, rational radial terms"},
        {500.0f, -1e30f, 240.0f, radial, false, "far point, rational radial terms"},
    };
    for (const FarPointCase& c : cases) {
        SCOPED_TRACE(c.what);
        const float cam[9] = {c.f, 0, 320, 0, c.f, 240, 0, 0, 1};
        long double rx, ry;
        undistortReference(c.u, c.v, cam, c.k, &rx, &ry);
        ASSERT_TRUE(std::isfinite(rx) && std::isfinite(ry));
        const float src[2] = {c.u, c.v};
        float dst[2] = {0, 0};
        _QXBI_LenUndoDistortPoint_32f(src, dst, 1, cam, &c.k);
        const bool finite = std::isfinite(dst[0]) && std::isfinite(dst[1]);
        EXPECT_TRUE(finite) << dst[0] << " " << dst[1];
        if (!finite) continue;
        // The focal length's reciprocal is rounded to float once: a relative
        // error of a few 1e-8 on the offset from the centre.
        const long double tolX = 1e-6L * (std::fabs(rx - 320) + std::fabs(rx)) + 1e-4L;
        const long double tolY = 1e-6L * (std::fabs(ry - 240) + std::fabs(ry)) + 1e-4L;
        EXPECT_NEAR(dst[0], rx, tolX);
        EXPECT_NEAR(dst[1], ry, tolY);
        if (c.identity) {
            // No distortion: the point itself.
            EXPECT_NEAR(dst[0], c.u, 1e-6 * std::fabs(c.u - 320) + 1e-4);
            EXPECT_NEAR(dst[1], c.v, 1e-6 * std::fabs(c.v - 240) + 1e-4);
        }
    }
    // The integer form truncates the same result: (100, 50) up to one unit.
    const float cam[9] = {1e-20f, 0, 320, 0, 1e-20f, 240, 0, 0, 1};
    const int32_t isrc[4] = {100, 50, 320, 240};
    int32_t idst[4] = {0, 0, 0, 0};
    _QXBI_LenUndoDistortPoint_32s(isrc, idst, 2, cam, &none);
    EXPECT_NEAR(idst[0], 100, 1);
    EXPECT_NEAR(idst[1], 50, 1);
    EXPECT_EQ(idst[2], 320);
    EXPECT_EQ(idst[3], 240);
}

// ---------------------------------------------------------------------------
// Whole positions on rows longer than 2^23 elements: every such position is
// exactly representable in float and its sample is its own element, for
// every kind (nearest, linear, cubic: the fraction is 0). In float, x + 0.5
// rounds to even from 2^23 on, so the nearest sample of an odd position took
// the next element; and a last index beyond 2^24 can round down (2^24 + 1 to
// 2^24), so the position at the rounded value took the last element.

// A byte per element that differs from both neighbours.
inline uint8_t wideValue(int64_t i) { return static_cast<uint8_t>(i * 7); }

struct WideCase {
    int32_t len;
    float x;
};

TEST(FilterHostile7, WholePositionsOnRowsPast2To23TakeTheirOwnElement) {
    const std::vector<WideCase> cases = {
        {8388611, 8388609.0f},    // odd, above 2^23: x + 0.5 rounded up to 8388610
        {8388611, 8388608.0f},    // even: unchanged
        {16777218, 16777216.0f},  // last index 16777217 rounds down to 16777216
        {16777218, 16777215.0f},  // both: rounded up onto the rounded-down last index
    };
    int32_t longest = 0;
    for (const WideCase& c : cases) longest = std::max(longest, c.len);
    std::vector<uint8_t> data(static_cast<size_t>(longest));
    for (int32_t i = 0; i < longest; ++i) data[static_cast<size_t>(i)] = wideValue(i);
    for (const WideCase& c : cases) {
        // x as stored: the position whose element is wanted.
        const int64_t xi = static_cast<int64_t>(c.x);
        SCOPED_TRACE(testing::Message() << "length " << c.len << ", position " << xi);
        const uint8_t want = wideValue(xi);
        const uint8_t* row = data.data();
        const QXBI_SIZE wide{c.len, 1}, tall{1, c.len};
        EXPECT_EQ(QXBI_GEO_Interp1D_NN_8u(row, c.len, c.x), want);
        EXPECT_EQ(QXBI_GEO_Interp1D_BL_8u(row, c.len, c.x), want);
        EXPECT_EQ(QXBI_GEO_Interp1D_BC_8u(row, c.len, c.x), want);
        EXPECT_EQ(QXBI_GEO_Interp2D_NN_8u(row, c.len, wide, c.x, 0.0f), want);
        EXPECT_EQ(QXBI_GEO_Interp2D_BL_8u(row, c.len, wide, c.x, 0.0f), want);
        EXPECT_EQ(QXBI_GEO_Interp2D_BC_8u(row, c.len, wide, c.x, 0.0f), want);
        EXPECT_EQ(QXBI_GEO_Interp2D_NN_8u(row, 1, tall, 0.0f, c.x), want);
        EXPECT_EQ(QXBI_GEO_Interp2D_BL_8u(row, 1, tall, 0.0f, c.x), want);
        EXPECT_EQ(QXBI_GEO_Interp2D_BC_8u(row, 1, tall, 0.0f, c.x), want);
        // Remaps of the row and of the column: 9 destination pixels (two
        // vector quads and a scalar tail), all at the position.
        std::vector<float> along(9, c.x), zero(9, 0.0f);
        const QXBI_REMAP_MAPS rowMaps{along.data(), zero.data()}, colMaps{zero.data(), along.data()};
        atEveryLevel([&](SimdLevel level) {
            for (QXBI_INTERP_TYPE type : {1u, 2u, 4u}) {
                for (int pass = 0; pass < 2; ++pass) {
                    std::vector<uint8_t> out(9, 0);
                    const bool col = pass == 1;
                    _QXBI_Remap_8u_C1R(row, col ? 1 : c.len, col ? tall : wide, out.data(), 9, QXBI_SIZE{9, 1},
                                       col ? &colMaps : &rowMaps, 9, 0, type);
                    for (int k = 0; k < 9; ++k)
                        ASSERT_EQ(out[static_cast<size_t>(k)], want)
                            << "level " << qxtest::simdLevelName(level) << " type " << type
                            << (col ? " column" : " row") << " pixel " << k;
                }
            }
        });
    }
}

}  // namespace
