// Exported kernels at hostile scales: finite inputs whose true result is
// finite must give a finite result, checked against exact cases and
// long-double references written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qxbi_lens.h"

namespace {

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
        const L icdist = (((L(k.k6) * r2 + L(k.k5)) * r2 + L(k.k4)) * r2 + 1) /
                         (((L(k.k3) * r2 + L(k.k2)) * r2 + L(k.k1)) * r2 + 1);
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

}  // namespace
