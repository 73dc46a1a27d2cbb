// Hostile callers, tenth set: the refinements' output step, point
// undistortion far from unit scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_rectify.h"

namespace {

// A homography is defined up to scale: the start value c·H of the refinement
// is the same start as H for every c. Exact pairs under H0 (start cost 0),
// started from 2^e·H0: status 0, the result proportional to H0, the pairs
// unchanged.
template <class T>
void homographyMleAtAnyScale(PR_STATUS (*size)(int32_t, uint64_t*), PR_STATUS (*mle)(T*, T*, int32_t, T*, void*),
                             std::initializer_list<int> exps, double tol) {
    const double h0[9] = {1.1, 0.05, 3, -0.04, 0.95, -2, 0.001, 0.002, 1};
    std::vector<T> p1, p2;
    // A 4 x 3 grid with x in {-12, -2, 8, 18} and y in {-5, 2, 9}. The denominator w stays between
    // 0.978 (at -12, -5) and 1.036 (at 18, 9), so no point nears the line at infinity.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) {
            const double x = 10.0 * i - 12, y = 7.0 * j - 5;
            const double w = h0[6] * x + h0[7] * y + h0[8];
            p1.push_back(static_cast<T>(x));
            p1.push_back(static_cast<T>(y));
            p2.push_back(static_cast<T>((h0[0] * x + h0[1] * y + h0[2]) / w));
            p2.push_back(static_cast<T>((h0[3] * x + h0[4] * y + h0[5]) / w));
        }
    const int n = static_cast<int>(p1.size() / 2);
    uint64_t bytes = 0;
    // The buffer size depends only on n, so one buffer serves every exponent.
    ASSERT_EQ(size(n, &bytes), 0);
    std::vector<unsigned char> buf(bytes);
    for (int e : exps) {
        // The refinement takes the pairs through non-const pointers and they are compared
        // afterwards, so each exponent starts from fresh copies.
        std::vector<T> a = p1, b = p2;
        T h[9];
        // ldexp scales by 2^e exactly while the result stays in range. For double, 0.001·2^-1000
        // is still normal; for float, 3·2^100 and 0.001·2^-100 both fit.
        for (int k = 0; k < 9; ++k) h[k] = std::ldexp(static_cast<T>(h0[k]), e);
        ASSERT_EQ(mle(a.data(), b.data(), n, h, buf.data()), 0) << e;
        // The result is only fixed up to scale, so it is normalised by h[8] before comparing with
        // h0.
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(h[k] / h[8], h0[k], tol) << e << " " << k;
        for (int k = 0; k < 2 * n; ++k) {
            EXPECT_NEAR(a[k], p1[k], tol * 100) << e << " " << k;
            EXPECT_NEAR(b[k], p2[k], tol * 100) << e << " " << k;
        }
    }
}

TEST(GeometryHostile10, HomographyMleStartsAtAnyScale) {
    homographyMleAtAnyScale<double>(PRCV_FUNDAM_FindHomographyMLE_BufferSize_64f,
                                    PRCV_FUNDAM_FindHomographyMLE_Process_64f,
                                    {0, -20, 20, -300, 300, -600, 600, -1000, 1000}, 1e-9);
    homographyMleAtAnyScale<float>(PRCV_FUNDAM_FindHomographyMLE_BufferSize_32f,
                                   PRCV_FUNDAM_FindHomographyMLE_Process_32f, {0, -20, 20, -60, 60, -100, 100}, 1e-3);
}

// Likewise for the camera matrix: exact pairs under P0, started from 2^e·P0.
template <class T>
void projectionMleAtAnyScale(PR_STATUS (*size)(int32_t, uint64_t*), PR_STATUS (*mle)(T*, T*, int32_t, T*, void*),
                             std::initializer_list<int> exps, double tol) {
    const double p0[12] = {800, 2, 320, 10, -3, 790, 240, -20, 0.01, 0.02, 1, 5};
    std::vector<T> x2, x3;
    for (int i = 0; i < 8; ++i) {
        // X lies in [-2, 2], Y in [-1.5, 1.5] and Z runs from 3 to 5.8. That keeps w above 7.9, so
        // every point projects with a positive denominator.
        const double X = std::cos(1.7 * i) * 2, Y = std::sin(2.3 * i) * 1.5, Z = 3 + 0.4 * i;
        const double w = p0[8] * X + p0[9] * Y + p0[10] * Z + p0[11];
        x3.insert(x3.end(), {static_cast<T>(X), static_cast<T>(Y), static_cast<T>(Z)});
        x2.push_back(static_cast<T>((p0[0] * X + p0[1] * Y + p0[2] * Z + p0[3]) / w));
        x2.push_back(static_cast<T>((p0[4] * X + p0[5] * Y + p0[6] * Z + p0[7]) / w));
    }
    const int n = static_cast<int>(x3.size() / 3);
    uint64_t bytes = 0;
    ASSERT_EQ(size(n, &bytes), 0);
    std::vector<unsigned char> buf(bytes);
    for (int e : exps) {
        std::vector<T> a = x2, b = x3;
        T p[12];
        for (int k = 0; k < 12; ++k) p[k] = std::ldexp(static_cast<T>(p0[k]), e);
        ASSERT_EQ(mle(a.data(), b.data(), n, p, buf.data()), 0) << e;
        // Entries range from 0.01 to 800, so the tolerance is relative plus a floor.
        for (int k = 0; k < 12; ++k) EXPECT_NEAR(p[k] / p[10], p0[k], tol * std::fabs(p0[k]) + tol) << e << " " << k;
        // The image coordinates are in hundreds of pixels, so they get a wider bound than the 3-D
        // points.
        for (int k = 0; k < 2 * n; ++k) EXPECT_NEAR(a[k], x2[k], tol * 1000) << e << " " << k;
        for (int k = 0; k < 3 * n; ++k) EXPECT_NEAR(b[k], x3[k], tol * 10) << e << " " << k;
    }
}

TEST(GeometryHostile10, ProjectionMleStartsAtAnyScale) {
    projectionMleAtAnyScale<double>(PRCV_FUNDAM_FindProjectionMLE_BufferSize_64f,
                                    PRCV_FUNDAM_FindProjectionMLE_Process_64f,
                                    {0, -20, 20, -300, 300, -600, 600, -1000, 1000}, 1e-9);
    projectionMleAtAnyScale<float>(PRCV_FUNDAM_FindProjectionMLE_BufferSize_32f,
                                   PRCV_FUNDAM_FindProjectionMLE_Process_32f, {0, -20, 20, -60, 60, -100, 100}, 1e-3);
}

// Distorts normalised q by (k1, k2, p1, p2, k3).
void distortRef(const double* d, double x, double y, double* u, double* v) {
    const double r2 = x * x + y * y;
    // Radial factor 1 + k1·r² + k2·r⁴ + k3·r⁶ in Horner form. For x = y = 0.4, r² = 0.32 and kr ≈
    // 0.9409.
    const double kr = 1 + ((d[4] * r2 + d[1]) * r2 + d[0]) * r2;
    *u = x * kr + 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x);
    *v = y * kr + d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y;
}

// Round trip at pixel units far from 1: the camera (s·f, s·c) sees the
// normalised points q at s·(f·d(q) + c); undistortion into Knew = K gives
// s·(f·q + c) back.
TEST(GeometryHostile10, UndistortPointsAtAnyUnit) {
    const double d[5] = {-0.2, 0.05, 0.001, -0.002, 0.01};
    // f and c scale with s, so every pixel value is s times a unit-scale value. This spans nearly
    // the whole double exponent range.
    for (double s : {1e-300, 1e-150, 1e-30, 1e-6, 1.0, 1e6, 1e30, 1e150, 1e300}) {
        const double f = 500 * s, c = 320 * s;
        const double k[9] = {f, 0, c, 0, f, c, 0, 0, 1};
        std::vector<double> src, q;
        // An 81-point grid of normalised points from -0.4 to 0.4 in steps of 0.1.
        for (int i = -4; i <= 4; ++i)
            for (int j = -4; j <= 4; ++j) {
                const double x = 0.1 * i, y = 0.1 * j;
                double u, v;
                distortRef(d, x, y, &u, &v);
                // Pixel = f·d(q) + c = s·(500·d(q) + 320).
                src.push_back(f * u + c);
                src.push_back(f * v + c);
                q.push_back(x);
                q.push_back(y);
            }
        const int n = static_cast<int>(q.size() / 2);
        std::vector<double> dst(src.size());
        // Passing K as both the camera and the new matrix maps undistorted points back into the
        // same pixel frame.
        ASSERT_EQ(PRCV_UndistortAndRemapPoints_Process_64f(src.data(), dst.data(), n, k, k, d), 0) << s;
        // Dividing by s brings the comparison to unit scale. For example, q = 0.4 should give
        // 500·0.4 + 320 = 520.
        for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(dst[i] / s, 500 * q[i] + 320, 2e-3) << s << " " << i;
        std::vector<float> srcf(src.begin(), src.end()), dstf(src.size());
        // The float pass runs only for s from 1e-30 to 1e30, where f = 500·s and c stay within
        // float's normal range.
        if (s < 1e-30 || s > 1e30) continue;
        const float kf[9] = {
            static_cast<float>(f), 0, static_cast<float>(c), 0, static_cast<float>(f), static_cast<float>(c), 0, 0, 1};
        const float df[5] = {-0.2f, 0.05f, 0.001f, -0.002f, 0.01f};
        ASSERT_EQ(PRCV_UndistortAndRemapPoints_Process_32f(srcf.data(), dstf.data(), n, kf, kf, df), 0) << s;
        // The float tolerance, 5e-2 pixels at unit scale, is 25 times the double one.
        for (int i = 0; i < 2 * n; ++i)
            EXPECT_NEAR(dstf[i] / static_cast<float>(s), 500 * q[i] + 320, 5e-2) << s << " " << i;
    }
}

}  // namespace
