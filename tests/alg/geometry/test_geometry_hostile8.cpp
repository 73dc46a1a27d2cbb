// Hostile callers, eighth set: the distorted pinhole projection of points
// close to the camera plane, where x = X/Z is so large that r² overflows
// although the pixel itself is within range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "prcv_fundam.h"
#include "prmt_pose.h"

namespace {

// The projection formula evaluated in a wider type: long double holds x⁷ for
// every x whose double pixel can be finite, double does the same for float.
template <class W, class T>
void wideProject(const T* X, const T* k6, const T* d5, W* uv) {
    const W x = W(X[0]) / W(X[2]), y = W(X[1]) / W(X[2]);
    const W k1 = d5[0], k2 = d5[1], p1 = d5[2], p2 = d5[3], k3 = d5[4];
    const W r2 = x * x + y * y;
    const W radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const W xd = radial * x + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const W yd = radial * y + 2 * p2 * x * y + p1 * (r2 + 2 * y * y);
    uv[0] = W(k6[0]) * xd + W(k6[1]) * yd + W(k6[2]);
    uv[1] = W(k6[3]) * xd + W(k6[4]) * yd + W(k6[5]);
}

// Equal to the wide value rounded to T: the same infinity where that is out
// of range, else within a relative tolerance.
template <class T, class W>
void expectNear(T got, W wide, double rel, const char* what) {
    const T want = static_cast<T>(wide);
    ASSERT_FALSE(std::isnan(got)) << what;
    if (std::isinf(want)) {
        EXPECT_EQ(got, want) << what;
        return;
    }
    ASSERT_TRUE(std::isfinite(got)) << what << " want " << want;
    EXPECT_LE(std::fabs(double(got) - double(want)), rel * std::fabs(double(want)))
        << what << " got " << got << " want " << want;
}

struct ProjCase {
    const char* name;
    double X[3];
    double k6[6];
    double d5[5];
};

TEST(GeometryHostile8, ProjectNearTheCameraPlaneDouble) {
    const ProjCase cases[] = {
        {"no distortion", {1, 0.5, 1e-155}, {500, 0, 320, 0, 500, 240}, {0, 0, 0, 0, 0}},
        {"no distortion, behind", {-1, 0.5, -1e-155}, {500, 0.5, 320, 0, 500, 240}, {0, 0, 0, 0, 0}},
        {"tiny k1", {1, -0.5, 1e-155}, {500, 0, 320, 0, 500, 240}, {1e-300, 0, 0, 0, 0}},
        {"tiny tangential", {1, 0.5, 1e-155}, {500, 0, 320, 0, 500, 240}, {0, 0, 1e-200, -1e-200, 0}},
        {"tiny k2, k3", {0.5, 1, 1e-160}, {400, 0, 300, 0, 410, 200}, {0, 1e-300, 0, 0, -1e-300}},
        // y = Y/Z itself overflows; u does not depend on it (no skew).
        {"y beyond the type", {1e-150, 1e160, 1e-150}, {500, 0, 320, 0, 500, 240}, {0, 0, 0, 0, 0}},
        // The true u and v are beyond the type: the same infinities.
        {"k1 = 1", {1, 0.5, 1e-155}, {500, 0, 320, 0, 500, 240}, {1, 0, 0, 0, 0}},
        {"k3 < 0", {1, 0.5, 1e-155}, {500, 0, 320, 0, 500, 240}, {0, 0, 0, 0, -1e-300}},
    };
    for (const ProjCase& c : cases) {
        double uv[2] = {0, 0};
        ASSERT_EQ(PRMT_CV_Project(c.X, uv, c.k6, c.d5), 0) << c.name;
        long double w[2];
        wideProject<long double>(c.X, c.k6, c.d5, w);
        expectNear(uv[0], w[0], 1e-13, c.name);
        expectNear(uv[1], w[1], 1e-13, c.name);
    }
}

TEST(GeometryHostile8, ProjectNearTheCameraPlaneFloat) {
    struct FCase {
        const char* name;
        float X[3], k6[6], d5[5];
    };
    const FCase cases[] = {
        {"no distortion", {1, 0.5f, 1e-20f}, {500, 0, 320, 0, 500, 240}, {0, 0, 0, 0, 0}},
        {"tiny k1", {1, -0.5f, 1e-20f}, {500, 0, 320, 0, 500, 240}, {1e-30f, 0, 0, 0, 0}},
        {"tiny tangential", {-1, 0.5f, 1e-20f}, {500, 0, 320, 0, 500, 240}, {0, 0, 1e-25f, 1e-25f, 0}},
        {"y beyond the type", {1e-20f, 1e20f, 1e-20f}, {500, 0, 320, 0, 500, 240}, {0, 0, 0, 0, 0}},
        {"k1 = 1", {1, 0.5f, 1e-20f}, {500, 0, 320, 0, 500, 240}, {1, 0, 0, 0, 0}},
    };
    for (const FCase& c : cases) {
        float uv[2] = {0, 0};
        ASSERT_EQ(PRMT_CV_Project_32f(c.X, uv, c.k6, c.d5), 0) << c.name;
        double w[2];
        wideProject<double>(c.X, c.k6, c.d5, w);
        expectNear(uv[0], w[0], 1e-5, c.name);
        expectNear(uv[1], w[1], 1e-5, c.name);
    }
}

// Where the plain formula is finite its result stays bit for bit.
TEST(GeometryHostile8, ProjectOrdinaryPointsKeepThePlainFormula) {
    const ProjCase cases[] = {
        {"pinhole", {0.3, -0.2, 2.5}, {600, 0.1, 320, 0, 610, 240}, {0, 0, 0, 0, 0}},
        {"distorted", {0.3, -0.2, 2.5}, {600, 0, 320, 0, 610, 240}, {-0.28, 0.07, 1e-3, -2e-3, 0.01}},
        {"large x", {1e100, 3e99, 1}, {600, 0, 320, 0, 610, 240}, {0, 0, 0, 0, 0}},
        {"behind", {0.3, 0.4, -1e-3}, {600, 0, 320, 0, 610, 240}, {0.1, 0.01, 0, 0, 1e-3}},
    };
    for (const ProjCase& c : cases) {
        double uv[2];
        ASSERT_EQ(PRMT_CV_Project(c.X, uv, c.k6, c.d5), 0) << c.name;
        double w[2];
        wideProject<double>(c.X, c.k6, c.d5, w);
        EXPECT_EQ(uv[0], w[0]) << c.name;
        EXPECT_EQ(uv[1], w[1]) << c.name;
    }
}

// Thirty pairs of an exact homography H0 and one gross outlier, all
// coordinates times s: H(s) = diag(s, s, 1)·H0·diag(1/s, 1/s, 1). The
// threshold 0.01·s is far beyond every inlier's error and far below the
// outlier's, however far its square is from the range of the type.
template <class T>
void homographyRansacAtScale(double s) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    const double h0[9] = {1.1, 0.2, 0.3, -0.1, 0.9, 0.2, 0.05, -0.03, 1};
    const int n = 30;
    std::vector<T> a(2 * n), b(2 * n);
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng), w = h0[6] * x + h0[7] * y + h0[8];
        a[2 * i] = T(x * s);
        a[2 * i + 1] = T(y * s);
        b[2 * i] = T((h0[0] * x + h0[1] * y + h0[2]) / w * s + (i == n - 1 ? 0.5 * s : 0));
        b[2 * i + 1] = T((h0[3] * x + h0[4] * y + h0[5]) / w * s);
    }
    uint64_t bytes = 0;
    T h[9];
    int32_t inliers = -1;
    PR_STATUS st;
    std::vector<double> buf;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f(n, &bytes), 0);
        buf.resize(bytes / 8 + 1);
        st = PRCV_FUNDAM_FindHomographyRANSAC_Process_32f(a.data(), b.data(), n, h, &inliers, buf.data(), T(0.01 * s),
                                                          T(0.99));
    } else {
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(n, &bytes), 0);
        buf.resize(bytes / 8 + 1);
        st = PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(a.data(), b.data(), n, h, &inliers, buf.data(), T(0.01 * s),
                                                          T(0.99));
    }
    ASSERT_EQ(st, 0) << "s = " << s;
    EXPECT_EQ(inliers, n - 1) << "s = " << s;
    // h is H(s) up to a factor: compare h·H(s)⁻¹ in the unscaled frame, in
    // long double, with the identity up to that factor.
    long double hs[9];
    for (int k = 0; k < 9; ++k) hs[k] = h[k];
    hs[2] /= s;
    hs[5] /= s;
    hs[6] *= s;
    hs[7] *= s;
    const long double f = hs[8] / h0[8];
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(double(hs[k] / f), h0[k], sizeof(T) == 4 ? 1e-3 : 1e-9) << "s = " << s << " k = " << k;
}

TEST(GeometryHostile8, HomographyRansacCountsInliersFarFromUnitScale) {
    for (double s : {1e25, 1e30, 1e-25, 1e-30}) homographyRansacAtScale<float>(s);
    for (double s : {1e160, 1e200, 1e300, 1e-160, 1e-200, 1e-300}) homographyRansacAtScale<double>(s);
}

// The image of a homogeneous point with P and Xh far from unit scale: the
// quotient (u/w, v/w) is within range although u, v, w overflow or
// underflow; the exact answer of P0·X0 = (2, 3, 4) scaled is (0.5, 0.75). A
// point with w exactly 0 still has no image.
TEST(GeometryHostile8, HomogeneousProjectionFarFromUnitScale) {
    const double p0[12] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
    const double x0[4] = {1, 1, 1, 1};
    for (double sp : {1e200, 1e-200, 1e300, 1e-300, 1.0}) {
        for (double sx : {1e200, 1e-200, 1e-300, 1.0}) {
            double p[12], x[4], out[2] = {-1, -1};
            for (int k = 0; k < 12; ++k) p[k] = p0[k] * sp;
            for (int k = 0; k < 4; ++k) x[k] = x0[k] * sx;
            ASSERT_EQ(PRCV_FUNDAM_Projection_64f(p, x, out), 0) << sp << " " << sx;
            EXPECT_DOUBLE_EQ(out[0], 0.5) << sp << " " << sx;
            EXPECT_DOUBLE_EQ(out[1], 0.75) << sp << " " << sx;
        }
    }
    for (float sp : {1e30f, 1e-30f}) {
        float p[12], x[4], out[2] = {-1, -1};
        for (int k = 0; k < 12; ++k) p[k] = float(p0[k]) * sp;
        for (int k = 0; k < 4; ++k) x[k] = float(x0[k]) * sp;
        ASSERT_EQ(PRCV_FUNDAM_Projection_32f(p, x, out), 0) << sp;
        EXPECT_FLOAT_EQ(out[0], 0.5f) << sp;
        EXPECT_FLOAT_EQ(out[1], 0.75f) << sp;
    }
    const double atInfinity[4] = {1e300, 1e300, 0, 0};
    double p[12], out[2] = {7, 7};
    for (int k = 0; k < 12; ++k) p[k] = p0[k] * 1e300;
    EXPECT_EQ(PRCV_FUNDAM_Projection_64f(p, atInfinity, out), -4003);
    EXPECT_EQ(out[0], 7);
}

// The same for the projection matrix: thirty 3-D points of a camera P0 and
// one gross outlier, the image coordinates (in units of the focal length)
// times s, the threshold 0.01·s.
TEST(GeometryHostile8, ProjectionRansacCountsInliersFarFromUnitScale) {
    const double p0[12] = {500, 0, 320, 10, 0, 500, 240, -5, 0, 0, 1, 4};
    for (double s : {1e200, 1e300, 1e-200, 1e-300}) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        const int n = 30;
        std::vector<double> x3(3 * n), x2(2 * n);
        for (int i = 0; i < n; ++i) {
            const double q[3] = {u(rng), u(rng), u(rng)};
            double r[3];
            for (int k = 0; k < 3; ++k) {
                r[k] = p0[4 * k] * q[0] + p0[4 * k + 1] * q[1] + p0[4 * k + 2] * q[2] + p0[4 * k + 3];
                x3[3 * i + k] = q[k];
            }
            x2[2 * i] = (r[0] / r[2] / 500 + (i == n - 1 ? 0.3 : 0)) * s;
            x2[2 * i + 1] = r[1] / r[2] / 500 * s;
        }
        uint64_t bytes = 0;
        ASSERT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_64f(n, &bytes), 0);
        std::vector<double> buf(bytes / 8 + 1);
        double p[12];
        int32_t inliers = -1;
        ASSERT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_Process_64f(x2.data(), x3.data(), n, p, &inliers, buf.data(),
                                                               0.01 * s, 0.99),
                  0)
            << "s = " << s;
        EXPECT_EQ(inliers, n - 1) << "s = " << s;
        // p is diag(s/500, s/500, 1)·P0 up to a factor.
        const double f = p[11] / p0[11];
        for (int k = 0; k < 12; ++k) {
            const double unscaled = k < 8 ? p[k] / s * 500 : p[k];
            EXPECT_NEAR(unscaled / f, p0[k], 1e-6 * 500) << "s = " << s << " k = " << k;
        }
    }
}

}  // namespace
