// Hostile callers of the stereo engine, tenth part: the meeting line of two
// planes whose coefficients lie far below unit scale. A plane keeps its
// points when all four coefficients are multiplied by the same factor, so
// the meeting line of the scaled planes is the one of the unscaled planes;
// the truths are the unscaled planes' residuals, computed in long double.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "qxb3d_geo.h"

namespace {

using LD = long double;

// Distance of x from the plane c (coefficients a, b, c, d), in long double.
LD PlaneDistance(const LD* x, const float* c) {
    const LD v = c[0] * x[0] + c[1] * x[1] + c[2] * x[2] + static_cast<LD>(c[3]);
    return std::fabs(v) /
           std::sqrt(static_cast<LD>(c[0]) * c[0] + static_cast<LD>(c[1]) * c[1] + static_cast<LD>(c[2]) * c[2]);
}

// Pairs of planes at unit scale: x = 2 and y = 3; z = 0 and y = 0; a line
// parallel to x = 0; two general pairs.
const std::array<float, 8> kPairs[] = {{1, 0, 0, -2, 0, 1, 0, -3},
                                       {0, 0, 1, 0, 0, 1, 0, 0},
                                       {1, 1, 1, -1, 2, 1, 1, 0},
                                       {3, 2, -1, 4, 1, 4, -2, -1},
                                       {0.5f, -2, 1, 7, -1, 0.25f, 3, 2}};

TEST(GeoSmallCoefficients, PlanesMeetAsAtUnitScale) {
    for (const auto& c : kPairs) {
        LD u[3] = {static_cast<LD>(c[1]) * c[6] - static_cast<LD>(c[2]) * c[5],
                   static_cast<LD>(c[2]) * c[4] - static_cast<LD>(c[0]) * c[6],
                   static_cast<LD>(c[0]) * c[5] - static_cast<LD>(c[1]) * c[4]};
        const LD lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (float s1 : {1.0f, 1e-3f, 0x1p-20f, 1e-10f, 1e-30f, 1e-40f}) {
            for (float s2 : {1.0f, 1e-6f, 3e-20f}) {
                SCOPED_TRACE(testing::Message() << c[0] << " " << c[4] << " scales " << s1 << " " << s2);
                QXB3D_GEO_PLANE p1, p2;
                for (int k = 0; k < 4; ++k) {
                    p1.coef[k] = c[k] * s1;
                    p2.coef[k] = c[4 + k] * s2;
                }
                QXB3D_GEO_LINE l;
                ASSERT_EQ(QXB3D_GEO_PlanePlaneIntersec_32f(&p1, &p2, &l), 0);
                // The EPS the meeting point adds to its denominators moves it
                // by up to 2^-15 of the equations' terms (of order 10 here).
                const LD q[3] = {l.point[0], l.point[1], l.point[2]};
                EXPECT_LT(PlaneDistance(q, c.data()), 1e-4L);
                EXPECT_LT(PlaneDistance(q, c.data() + 4), 1e-4L);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(l.dir[k], u[k] / lu, 1e-6L) << k;
            }
        }
    }
}

TEST(GeoSmallCoefficients, ParallelPlanesStayParallel) {
    for (float s : {1.0f, 1e-3f, 1e-20f, 1e-40f}) {
        SCOPED_TRACE(s);
        // z = 0 and z = 1/2; x + y + z = 0 and x + y + z = 1/2.
        const QXB3D_GEO_PLANE p1{{0, 0, s, 0}}, p2{{0, 0, 2 * s, -s}};
        const QXB3D_GEO_PLANE p3{{s, s, s, 0}}, p4{{2 * s, 2 * s, 2 * s, -s}};
        QXB3D_GEO_LINE l;
        for (float& v : l.point) v = 7.0f;
        EXPECT_EQ(QXB3D_GEO_PlanePlaneIntersec_32f(&p1, &p2, &l), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(QXB3D_GEO_PlanePlaneIntersec_32f(&p3, &p4, &l), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(l.point[0], 7.0f);
    }
}

// Skew lines along short directions: the distance is the one of the same
// lines along unit directions (the common normal's length, in long double).
TEST(GeoSmallCoefficients, SkewLinesAlongShortDirections) {
    const std::array<float, 12> kLines[] = {{0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0},
                                            {1, -2, 0.5f, 3, 2, -1, -1, 4, 2, 1, 4, -2},
                                            {0.25f, 3, -1, 0.5f, -2, 1, 2, 1, 7, -1, 0.25f, 3}};
    for (const auto& c : kLines) {
        const float* d1 = c.data() + 3;
        const float* d2 = c.data() + 9;
        const LD n[3] = {static_cast<LD>(d1[1]) * d2[2] - static_cast<LD>(d1[2]) * d2[1],
                         static_cast<LD>(d1[2]) * d2[0] - static_cast<LD>(d1[0]) * d2[2],
                         static_cast<LD>(d1[0]) * d2[1] - static_cast<LD>(d1[1]) * d2[0]};
        LD v = 0;
        for (int k = 0; k < 3; ++k) v += n[k] * (static_cast<LD>(c[k]) - c[6 + k]);
        const LD truth = std::fabs(v) / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float s : {1.0f, 1e-3f, 1e-4f, 1e-8f, 0x1p-30f}) {
            SCOPED_TRACE(testing::Message() << c[3] << " scale " << s);
            QXB3D_GEO_LINE l1{{c[0], c[1], c[2]}, {d1[0] * s, d1[1] * s, d1[2] * s}};
            QXB3D_GEO_LINE l2{{c[6], c[7], c[8]}, {d2[0] * s, d2[1] * s, d2[2] * s}};
            float d = -1.0f;
            ASSERT_EQ(QXB3D_GEO_Line2LineDis_32f(&l1, &l2, &d), 0);
            EXPECT_NEAR(d, truth, 1e-5L * (1 + truth));
        }
    }
}

// Points against planes and discs whose normals are far below unit length:
// the distances of the same planes and discs written with unit-order normals.
TEST(GeoSmallCoefficients, PointToPlaneAndDiscWithShortNormals) {
    const std::array<float, 7> kCases[] = {{0, 0, 1, -1, 0, 0, 3},  // z = 1 and (0, 0, 3)
                                           {3, 2, -1, 4, 1, -2, 0.5f},
                                           {0.5f, -2, 1, 7, -1, 0.25f, 3}};
    for (const auto& c : kCases) {
        const float* p = c.data() + 4;
        const LD q[3] = {p[0], p[1], p[2]};
        const LD truth = PlaneDistance(q, c.data());
        for (float s : {1.0f, 1e-3f, 1e-8f, 1e-20f, 1e-40f}) {
            SCOPED_TRACE(testing::Message() << c[0] << " scale " << s);
            const QXB3D_GEO_PLANE plane{{c[0] * s, c[1] * s, c[2] * s, c[3] * s}};
            float d = -1.0f;
            ASSERT_EQ(QXB3D_GEO_Pnt2PlaneDis_32f(p, &plane, &d), 0);
            EXPECT_NEAR(d, truth, 1e-5L * (1 + truth));
        }
    }
    // The unit disc around the origin in z = 0 seen from (0.5, 0, 2): height 2.
    for (float s : {1.0f, 1e-3f, 1e-8f, 1e-20f}) {
        SCOPED_TRACE(s);
        const QXB3D_GEO_CIRCLE disc{{0, 0, 0}, {0, 0, s}, 1.0f};
        const float p[3] = {0.5f, 0, 2};
        float d = -1.0f;
        ASSERT_EQ(QXB3D_GEO_Pnt2CircleDis_32f(p, &disc, &d), 0);
        EXPECT_NEAR(d, 2.0f, 2e-5f);
    }
}

// A line crossing a plane, with a short direction, a plane of small
// coefficients or both: it meets the plane where it would at unit scale.
TEST(GeoSmallCoefficients, LinesCrossPlanesOfSmallCoefficients) {
    for (float s : {1.0f, 1e-8f, 1e-20f}) {
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(testing::Message() << s << " case " << which);
            const float ds = which != 1 ? s : 1.0f;  // direction scale
            const float ps = which != 0 ? s : 1.0f;  // plane scale
            // The line through (1, 2, 0) along (1, 0, 2) and the plane z = 5.
            const QXB3D_GEO_LINE line{{1, 2, 0}, {ds, 0, 2 * ds}};
            const QXB3D_GEO_PLANE plane{{0, 0, ps, -5 * ps}};
            float x[3] = {-1, -1, -1};
            ASSERT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&line, &plane, x), 0);
            EXPECT_NEAR(x[0], 3.5f, 1e-5f);
            EXPECT_EQ(x[1], 2.0f);
            EXPECT_NEAR(x[2], 5.0f, 1e-5f);
            float d = -1.0f;
            ASSERT_EQ(QXB3D_GEO_Line2PlaneDis_32f(&line, &plane, &d), 0);
            EXPECT_EQ(d, 0.0f);
            // The segment from (0, 0, 2) to (0, 0, 3) stays 2 below the plane.
            const QXB3D_GEO_LINESEG seg{{0, 0, 2}, {0, 0, 3}};
            ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&seg, &plane, &d), 0);
            EXPECT_NEAR(d, 2.0f, 1e-5f);
            // A line in the plane and one parallel to it stay so.
            const QXB3D_GEO_LINE in{{0, 0, 5}, {ds, 2 * ds, 0}}, above{{0, 0, 6}, {ds, 2 * ds, 0}};
            ASSERT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&in, &plane, x), QXB3D_GEO_ERR_IN_PLANE);
            ASSERT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&above, &plane, x), QXB3D_GEO_ERR_NO_HIT);
            // The plane z = 0 (offset 0) met by the same line at (1, 2, 0).
            const QXB3D_GEO_PLANE z0{{0, 0, ps, 0}};
            ASSERT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&line, &z0, x), 0);
            EXPECT_EQ(x[0], 1.0f);
            EXPECT_EQ(x[2], 0.0f);
        }
    }
}

// Circles and planes written with a short circle normal or small plane
// coefficients: the crossings and distances of the same circle and plane at
// unit order.
TEST(GeoSmallCoefficients, CirclesAgainstPlanesOfSmallCoefficients) {
    for (float s : {1.0f, 1e-8f, 1e-20f}) {
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(testing::Message() << s << " case " << which);
            const float ns = which != 1 ? s : 1.0f;  // circle normal scale
            const float ps = which != 0 ? s : 1.0f;  // plane scale
            // The unit circle around (0, 1, 0) in z = 0 and the plane x = 0.5.
            const QXB3D_GEO_CIRCLE circle{{0, 1, 0}, {0, 0, ns}, 1.0f};
            const QXB3D_GEO_PLANE half{{ps, 0, 0, -0.5f * ps}};
            int32_t count = 0;
            float pts[6] = {};
            ASSERT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&circle, &half, &count, pts), 0);
            ASSERT_EQ(count, 2);
            for (int i = 0; i < 2; ++i) {
                EXPECT_NEAR(pts[3 * i], 0.5f, 1e-5f);
                EXPECT_NEAR(std::fabs(pts[3 * i + 1] - 1.0f), std::sqrt(0.75f), 1e-5f);
                EXPECT_NEAR(pts[3 * i + 2], 0.0f, 1e-5f);
            }
            // The unit circle around the origin in z = 0 and the plane
            // x + z = 3: its point (1, 0, 0) lies sqrt(2) from it.
            const QXB3D_GEO_CIRCLE unit{{0, 0, 0}, {0, 0, ns}, 1.0f};
            const QXB3D_GEO_PLANE tilted{{ps, 0, ps, -3 * ps}};
            float d = -1.0f;
            ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&unit, &tilted, &d), 0);
            EXPECT_NEAR(d, std::sqrt(2.0f), 1e-5f);
        }
    }
}

}  // namespace
