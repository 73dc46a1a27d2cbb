// Hostile callers, eighth set: the distorted pinhole projection of points
// close to the camera plane, where x = X/Z is so large that r² overflows
// although the pixel itself is within range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
