// Hostile callers of the stereo engine, ninth part: the vector arithmetic of
// the 3-D geometry helpers and the three-point plane at scales where the
// products they form leave the floating-point range although the results
// lie well inside it. Truths are computed in long double, whose exponent
// range holds every product of two doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "qxb3d_geo.h"
#include "qxb3d_math.h"
#include "stereo_test_util.h"

namespace {

using LD = long double;

LD DotLD(const float* a, const float* b) {
    return static_cast<LD>(a[0]) * b[0] + static_cast<LD>(a[1]) * b[1] + static_cast<LD>(a[2]) * b[2];
}

void CrossLD(const float* a, const float* b, LD* c) {
    c[0] = static_cast<LD>(a[1]) * b[2] - static_cast<LD>(a[2]) * b[1];
    c[1] = static_cast<LD>(a[2]) * b[0] - static_cast<LD>(a[0]) * b[2];
    c[2] = static_cast<LD>(a[0]) * b[1] - static_cast<LD>(a[1]) * b[0];
}

constexpr float kUnset = -12345.0f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Dot and Cross of finite vectors whose component products overflow the
// float range (and cancel, or overflow only in a partial sum): status 0 with
// the true result, or NO_HIT with the output untouched when the true result
// itself lies beyond the float range. Sum and Diff likewise for sums beyond
// it, and all four refuse components that are not finite.
TEST(StereoHostile9, VectorArithmeticAtTheEdgeOfTheFloatRange) {
    struct Case {
        const char* name;
        float a[3];
        float b[3];
    };
    const Case cases[] = {
        {"products 1e40 cancel", {1e20f, 1e20f, 0}, {1e20f, -1e20f, 0}},
        {"products 4e38 leave 3.9e37", {2e19f, 1.9e19f, 0}, {2e19f, -1.9e19f, 0}},
        {"partial sum overflows", {1.8e19f, 1.8e19f, 1.8e19f}, {1.8e19f, 1.8e19f, -1.8e19f}},
        {"parallel at 1e20", {0, 1e20f, 1e20f}, {0, 1e20f, 1e20f}},
        {"cross cancels at 6e38", {3e19f, 2e19f, 1}, {3e19f, 2e19f, 2}},
        {"at FLT_MAX", {FLT_MAX, FLT_MAX, 1}, {FLT_MAX, FLT_MAX, 1}},
        {"dot 1e40", {1e20f, 0, 0}, {1e20f, 1, 0}},
        {"sums beyond the range", {3e38f, -3e38f, 1}, {3e38f, -3e38f, 2}},
        {"plain", {1, 2, 3}, {-4, 5, 0.5f}},
    };
    const LD fmax = FLT_MAX;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dot.
        {
            const LD want = DotLD(c.a, c.b);
            float got = kUnset;
            const int32_t s = QXB3D_GEO_Dot(c.a, c.b, &got);
            if (std::fabs(want) < fmax) {
                ASSERT_EQ(s, 0);
                ASSERT_TRUE(std::isfinite(got)) << got;
                EXPECT_FLOAT_EQ(got, static_cast<float>(want));
            } else {
                EXPECT_EQ(s, QXB3D_GEO_ERR_NO_HIT);
                EXPECT_EQ(got, kUnset);
            }
        }
        // Cross.
        {
            LD want[3];
            CrossLD(c.a, c.b, want);
            float got[3] = {kUnset, kUnset, kUnset};
            const int32_t s = QXB3D_GEO_Cross(c.a, c.b, got);
            if (std::fabs(want[0]) < fmax && std::fabs(want[1]) < fmax && std::fabs(want[2]) < fmax) {
                ASSERT_EQ(s, 0);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_TRUE(std::isfinite(got[k])) << k << ": " << got[k];
                    EXPECT_FLOAT_EQ(got[k], static_cast<float>(want[k])) << k;
                }
            } else {
                EXPECT_EQ(s, QXB3D_GEO_ERR_NO_HIT);
                for (float v : got) EXPECT_EQ(v, kUnset);
            }
        }
        // Sum and Diff: a single rounding each, so the float result is the
        // rounded truth wherever that is finite.
        for (const bool sum : {true, false}) {
            SCOPED_TRACE(sum ? "Sum" : "Diff");
            float got[3] = {kUnset, kUnset, kUnset};
            const int32_t s = sum ? QXB3D_GEO_Sum(c.a, c.b, got) : QXB3D_GEO_Diff(c.a, c.b, got);
            bool inRange = true;
            float want[3];
            for (int k = 0; k < 3; ++k) {
                const LD v = sum ? static_cast<LD>(c.a[k]) + c.b[k] : static_cast<LD>(c.a[k]) - c.b[k];
                want[k] = static_cast<float>(v);
                inRange = inRange && std::isfinite(want[k]);
            }
            if (inRange) {
                ASSERT_EQ(s, 0);
                for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << k;
            } else {
                EXPECT_EQ(s, QXB3D_GEO_ERR_NO_HIT);
                for (float v : got) EXPECT_EQ(v, kUnset);
            }
        }
    }
    // Components that are not finite give no result.
    const float fine[3] = {1, 2, 3};
    for (const float bad : {kInf, -kInf, kNaN}) {
        const float v[3] = {0, bad, 1};
        float out[3] = {kUnset, kUnset, kUnset};
        float dot = kUnset;
        EXPECT_EQ(QXB3D_GEO_Sum(v, fine, out), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(QXB3D_GEO_Diff(fine, v, out), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(QXB3D_GEO_Cross(v, fine, out), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(QXB3D_GEO_Dot(fine, v, &dot), QXB3D_GEO_ERR_NO_HIT);
        for (float o : out) EXPECT_EQ(o, kUnset);
        EXPECT_EQ(dot, kUnset);
    }
}

// Random vectors with components from 1e13 to 1e22 and mixed signs: a
// result with status 0 is finite and within the float rounding of the truth;
// a truth inside the float range always comes with status 0.
TEST(StereoHostile9, DotAndCrossOfLargeRandomVectors) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> mant(-1, 1);
    std::uniform_int_distribution<int> ex(13, 22);
    const LD fmax = FLT_MAX;
    int hits = 0;
    for (int rep = 0; rep < 4000; ++rep) {
        float a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = mant(rng) * std::pow(10.0f, static_cast<float>(ex(rng)));
            b[k] = mant(rng) * std::pow(10.0f, static_cast<float>(ex(rng)));
        }
        // Bound of the rounding error: a few float units of the products'
        // magnitudes.
        LD mag = 0;
        for (int k = 0; k < 3; ++k) mag += std::fabs(static_cast<LD>(a[k]) * b[k]);
        const LD tol = 4 * FLT_EPSILON * mag;
        const LD want = DotLD(a, b);
        float got = kUnset;
        const int32_t s = QXB3D_GEO_Dot(a, b, &got);
        if (s == 0) {
            ASSERT_TRUE(std::isfinite(got)) << rep;
            ASSERT_LE(std::fabs(got - want), tol) << rep;
            ++hits;
        } else {
            ASSERT_EQ(s, QXB3D_GEO_ERR_NO_HIT) << rep;
            ASSERT_GE(std::fabs(want), fmax * (1 - FLT_EPSILON)) << rep;
        }
        LD wc[3];
        CrossLD(a, b, wc);
        float gc[3];
        const int32_t sc = QXB3D_GEO_Cross(a, b, gc);
        if (sc == 0) {
            for (int k = 0; k < 3; ++k) {
                const int i = (k + 1) % 3, j = (k + 2) % 3;
                const LD m = std::fabs(static_cast<LD>(a[i]) * b[j]) + std::fabs(static_cast<LD>(a[j]) * b[i]);
                ASSERT_TRUE(std::isfinite(gc[k])) << rep;
                ASSERT_LE(std::fabs(gc[k] - wc[k]), 4 * FLT_EPSILON * m) << rep;
            }
        } else {
            ASSERT_EQ(sc, QXB3D_GEO_ERR_NO_HIT) << rep;
            const LD m = std::max({std::fabs(wc[0]), std::fabs(wc[1]), std::fabs(wc[2])});
            ASSERT_GE(m, fmax * (1 - FLT_EPSILON)) << rep;
        }
    }
    EXPECT_GT(hits, 1000);
}

// Three points on the tilted plane 2 x - 3 y + 6 z = 7 s, spread over about
// s, at scales where the plane's coefficients (|n| about s^2, d about s^3) or
// the points' differences leave the double range: the plane written is
// finite, holds the three points and has the plane's normal, n.z >= 0.
TEST(StereoHostile9, ThreePointPlaneOfFarPoints) {
    for (const double s : {1.0, 1e90, 1e103, 1e110, 1e160, 1e200, 1e300, 2e307}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const double uv[3][2] = {{0.5, -1.0}, {-2.0, 1.5}, {3.0, 2.5}};
        double p[9];
        for (int i = 0; i < 3; ++i) {
            const double x = uv[i][0] * s, y = uv[i][1] * s;
            p[3 * i] = x;
            p[3 * i + 1] = y;
            p[3 * i + 2] = (7.0 / 6.0) * s - x / 3.0 + y / 2.0;
        }
        double pl[4] = {0, 0, 0, 0};
        _QXB3D_MATH_PF_ThreePointEstimate_64f(p, pl);
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(pl[k])) << k << ": " << pl[k];
        const LD a = pl[0], b = pl[1], c = pl[2], d = pl[3];
        const LD l = std::sqrt(a * a + b * b + c * c);
        ASSERT_GT(l, 0);
        EXPECT_GE(pl[2], 0.0);
        EXPECT_NEAR(static_cast<double>(a / l), 2.0 / 7.0, 1e-12);
        EXPECT_NEAR(static_cast<double>(b / l), -3.0 / 7.0, 1e-12);
        EXPECT_NEAR(static_cast<double>(c / l), 6.0 / 7.0, 1e-12);
        for (int i = 0; i < 3; ++i) {
            const LD v = (a * p[3 * i] + b * p[3 * i + 1] + c * p[3 * i + 2] + d) / l;
            EXPECT_LE(std::fabs(v), 1e-12L * s) << "point " << i;
        }
    }
    // Points at the ends of the double range, whose differences overflow.
    const double m = 1.5e308;
    const double p[9] = {-m, -m, 0, m, -m, 0, 0, m, 1e300};
    double pl[4];
    _QXB3D_MATH_PF_ThreePointEstimate_64f(p, pl);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(pl[k])) << k << ": " << pl[k];
    const LD a = pl[0], b = pl[1], c = pl[2], d = pl[3];
    const LD l = std::sqrt(a * a + b * b + c * c);
    for (int i = 0; i < 3; ++i) {
        const LD v = (a * p[3 * i] + b * p[3 * i + 1] + c * p[3 * i + 2] + d) / l;
        EXPECT_LE(std::fabs(v), 1e-12L * m) << "point " << i;
    }
}

// The double-precision dot and cross products of finite vectors whose
// products leave the double range, or whose partial sums do, although the
// result lies inside it: a finite value within the rounding of the truth
// (a result beyond the range is infinite).
TEST(StereoHostile9, DoubleDotAndCrossWhereProductsOverflow) {
    struct Case {
        const char* name;
        double a[3];
        double b[3];
    };
    const Case cases[] = {
        {"products 1e400 cancel", {1e200, 1e200, 0}, {1e200, -1e200, 0}},
        {"partial sum overflows", {1.2e154, 1.2e154, 1.2e154}, {1.2e154, 1.2e154, -1.2e154}},
        {"parallel at 1e200", {0, 1e200, 3e200}, {0, 2e200, 6e200}},
        {"cross cancels to 1e300", {3e160, 2e160, 1e140}, {3e160, 2e160, 2e140}},
        {"at DBL_MAX", {DBL_MAX, DBL_MAX, 1}, {DBL_MAX, DBL_MAX, 1}},
        {"one product beyond the range", {1e200, 0, 0}, {1e200, 1, 0}},
        {"plain", {1, 2, 3}, {-4, 5, 0.5}},
    };
    const LD dmax = DBL_MAX;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LD mag = 0, want = 0;
        for (int k = 0; k < 3; ++k) {
            want += static_cast<LD>(c.a[k]) * c.b[k];
            mag += std::fabs(static_cast<LD>(c.a[k]) * c.b[k]);
        }
        const double dot = _QXB3D_MATH_VEC_Dot_64f(c.a, c.b, 3);
        if (std::fabs(want) < dmax) {
            ASSERT_TRUE(std::isfinite(dot)) << dot;
            EXPECT_LE(std::fabs(dot - want), 4 * DBL_EPSILON * mag);
        } else {
            EXPECT_TRUE(std::isinf(dot)) << dot;
        }
        double got[3];
        _QXB3D_MATH_VEC_Cross3_64f(c.a, c.b, got);
        for (int k = 0; k < 3; ++k) {
            const int i = (k + 1) % 3, j = (k + 2) % 3;
            const LD w = static_cast<LD>(c.a[i]) * c.b[j] - static_cast<LD>(c.a[j]) * c.b[i];
            const LD m = std::fabs(static_cast<LD>(c.a[i]) * c.b[j]) + std::fabs(static_cast<LD>(c.a[j]) * c.b[i]);
            if (std::fabs(w) < dmax) {
                ASSERT_TRUE(std::isfinite(got[k])) << k << ": " << got[k];
                EXPECT_LE(std::fabs(got[k] - w), 4 * DBL_EPSILON * m) << k;
            } else {
                EXPECT_TRUE(std::isinf(got[k])) << k << ": " << got[k];
            }
        }
    }
    // A long dot product whose running sum passes the range on the way.
    std::vector<double> a(1000), b(1000);
    for (int i = 0; i < 1000; ++i) {
        a[i] = (i % 2 ? -1.0 : 1.0) * 1e154 * (1 + i % 7);
        b[i] = 1e154 * (1 + i % 3);
    }
    a[999] = 0.5;
    b[999] = 0.5;
    LD want = 0, mag = 0;
    for (int i = 0; i < 1000; ++i) {
        want += static_cast<LD>(a[i]) * b[i];
        mag += std::fabs(static_cast<LD>(a[i]) * b[i]);
    }
    const double dot = _QXB3D_MATH_VEC_Dot_64f(a.data(), b.data(), 1000);
    ASSERT_TRUE(std::isfinite(dot)) << dot;
    EXPECT_LE(std::fabs(dot - want), 1000 * DBL_EPSILON * mag);
}

// Least squares, principal components and RANSAC on points on a tilted plane
// at scales where the points' scatter (from some 1e154 on) or their sums
// (near the end of the double range) overflow: the fit succeeds, holds the
// points and has the plane's normal.
TEST(StereoHostile9, PlaneFitsOfPointsBeyondTheRangeOfTheirScatter) {
    for (const double s : {1e160, 1e200, 1e250, 1e300, 2e307}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        // The plane 0.25 x - 0.5 y + z = 3 s, 40 points spread over about
        // 5 s, every fifth of them 2 s above it for RANSAC to leave out.
        const std::vector<double> pts = qxtest::tiltedPlanePoints(s, 40);
        const QXB3D_MATH_PF_POINTS set{0, 40, pts.data()};
        uint64_t bytes = 0;
        _QXB3D_MATH_PF_RansacBufferSize_64f(40, &bytes);
        std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
        double ls[4] = {0, 0, 0, 0}, pca[4] = {0, 0, 0, 0}, rs[4] = {0, 0, 0, 0};
        ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, ls, work.get()), 1);
        ASSERT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, pca), 1);
        // RANSAC with the clutter: every fifth point lifted by 2 s.
        std::vector<double> mixed = pts;
        for (int i = 4; i < 40; i += 5) mixed[3 * i + 2] += 2.0 * s;
        const QXB3D_MATH_PF_POINTS mset{0, 40, mixed.data()};
        ASSERT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&mset, 200, rs, work.get(), 0.99, 0.01 * s), 1);
        for (const double* pl : {ls, pca, rs}) {
            for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(pl[k])) << k << ": " << pl[k];
            const LD a = pl[0], b = pl[1], c = pl[2], d = pl[3];
            const LD l = std::sqrt(a * a + b * b + c * c);
            ASSERT_GT(l, 0);
            EXPECT_NEAR(static_cast<double>(a / c), 0.25, 1e-9);
            EXPECT_NEAR(static_cast<double>(b / c), -0.5, 1e-9);
            // Every ground point within 1e-9 s of the plane found.
            for (int i = 0; i < 40; ++i) {
                if (pl == rs && i % 5 == 4) continue;
                const LD v = (a * pts[3 * i] + b * pts[3 * i + 1] + c * pts[3 * i + 2] + d) / l;
                ASSERT_LE(std::fabs(v), 1e-9L * s) << "point " << i;
            }
        }
    }
}

// Lengths and distances far below unit scale, whose squares fall below the
// normal float range (from about 1e-19 on) although they are themselves
// ordinary floats: the length of the vector, not 0 or a few bits of it.
TEST(StereoHostile9, TinyLengthsAndDistances) {
    for (const float s : {1e-19f, 1e-22f, 1e-25f, 3e-29f, 1e-33f, 1e-36f}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const float v[3] = {3 * s, -4 * s, 12 * s};  // length 13 s
        const float want = static_cast<float>(13.0L * s);
        float got = -1;
        ASSERT_EQ(QXB3D_GEO_Norm(v, &got), 0);
        EXPECT_FLOAT_EQ(got, want);
        const float origin[3] = {0, 0, 0};
        const float q[3] = {1.0f + v[0], 2.0f, v[2]};
        const float p0[3] = {1.0f, 2.0f, 0.0f};
        got = -1;
        ASSERT_EQ(QXB3D_GEO_Pnt2PntDis_32f(origin, v, &got), 0);
        EXPECT_FLOAT_EQ(got, want);
        // The point 13 s off the x axis, far along it.
        const float off[3] = {5.0f, 5 * s, 12 * s};
        const QXB3D_GEO_LINE axis{{0, 0, 0}, {2, 0, 0}};
        got = -1;
        ASSERT_EQ(QXB3D_GEO_Pnt2LineDis_32f(off, &axis, &got), 0);
        EXPECT_FLOAT_EQ(got, want);
        const QXB3D_GEO_LINESEG seg{{-1, 0, 0}, {7, 0, 0}};
        got = -1;
        ASSERT_EQ(QXB3D_GEO_Pnt2LineSegDis_32f(off, &seg, &got), 0);
        EXPECT_FLOAT_EQ(got, want);
        // Two points at unit scale whose difference is tiny.
        float d = -1;
        ASSERT_EQ(QXB3D_GEO_Pnt2PntDis_32f(p0, q, &d), 0);
        const LD dx = static_cast<LD>(q[0]) - p0[0], dz = q[2];
        EXPECT_FLOAT_EQ(d, static_cast<float>(std::sqrt(dx * dx + dz * dz)));
    }
}

// Distances to a circle and its disc far below unit scale: a circle of
// radius 5 s about the origin in the plane z = 0, points beside and above it.
TEST(StereoHostile9, TinyCircleDistances) {
    for (const float s : {1.0f, 1e-19f, 1e-22f, 1e-25f, 3e-29f, 1e-33f}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const QXB3D_GEO_CIRCLE c{{0, 0, 0}, {0, 0, 2}, 5 * s};
        struct Case {
            float x, y, z;
            LD ring, disc;  // in units of s
        };
        const Case cases[] = {
            {8, 0, 4, 5, 5},                       // outside: (3, 4) from the rim
            {0, 3, 4, std::sqrt(20.0L), 4},        // above the disc
            {-3, -4, -12, std::sqrt(144.0L), 12},  // over the rim
        };
        for (const Case& k : cases) {
            const float p[3] = {k.x * s, k.y * s, k.z * s};
            float ring = -1, disc = -1;
            ASSERT_EQ(QXB3D_GEO_Pnt2CircleRingDis_32f(p, &c, &ring), 0);
            ASSERT_EQ(QXB3D_GEO_Pnt2CircleDis_32f(p, &c, &disc), 0);
            // h carries the factor 1 / (|n| + EPS) of the plane distance.
            EXPECT_NEAR(ring, static_cast<float>(k.ring * s), 1e-6 * k.ring * s) << k.x << " " << k.y;
            EXPECT_NEAR(disc, static_cast<float>(k.disc * s), 1e-6 * k.disc * s) << k.x << " " << k.y;
        }
    }
}

}  // namespace
