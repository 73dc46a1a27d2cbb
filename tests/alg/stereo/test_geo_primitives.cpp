// 3-D geometry primitives: the documented cases as one table, property checks
// against double-precision references on random inputs, and null pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qxb3d_geo.h"

namespace {

constexpr float kEps = FLT_EPSILON;
constexpr int32_t kNull = static_cast<int32_t>(QXB_STS_ERR_NULL_PTR);

using D3 = std::array<double, 3>;
D3 Sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 Cross(const D3& a, const D3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Len(const D3& a) { return std::sqrt(Dot(a, a)); }
D3 Of(const float* p) { return {p[0], p[1], p[2]}; }
D3 Axpy(const D3& a, double s, const D3& d) { return {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]}; }

// Reference distances in double precision.
double RefPointLine(const D3& p, const D3& q, const D3& d) { return Len(Cross(d, Sub(q, p))) / Len(d); }
double RefPointSeg(const D3& p, const D3& a, const D3& b) {
    const D3 e = Sub(b, a);
    const double t = std::clamp(Dot(Sub(p, a), e) / Dot(e, e), 0.0, 1.0);
    return Len(Sub(p, Axpy(a, t, e)));
}
double RefPointPlane(const D3& p, const float* pl) {
    return std::fabs(pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3]) / Len(Of(pl));
}

struct GeoRandom : ::testing::Test {
    std::mt19937 rng{21};
    std::uniform_real_distribution<float> u{-5.0f, 5.0f};
    void Fill(float* p, int n) {
        for (int k = 0; k < n; ++k) p[k] = u(rng);
    }
};

TEST(GeoCases, DocumentedTable) {
    // Vectors and tests.
    float v[3] = {0, 0, 1e-8f};
    EXPECT_EQ(QXB3D_GEO_Unit(v), QXB3D_GEO_ERR_SHORT);
    EXPECT_EQ(v[2], 1e-8f);
    float v2[3] = {3, 0, 4};
    EXPECT_EQ(QXB3D_GEO_Unit(v2), 0);
    EXPECT_FLOAT_EQ(v2[0], 0.6f);
    EXPECT_FLOAT_EQ(v2[2], 0.8f);
    const QXB3D_GEO_BOX unit{{0, 0, 0}, {1, 1, 1}};
    const float onFace[3] = {1.0f + 0.5f * kEps, 0.5f, 0.5f}, outside[3] = {1.001f, 0.5f, 0.5f};
    EXPECT_EQ(QXB3D_GEO_IsInbox(onFace, &unit), 1);
    EXPECT_EQ(QXB3D_GEO_IsInbox(outside, &unit), 0);
    const float set[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, four[3] = {4, 5, 6};
    EXPECT_EQ(QXB3D_GEO_IsInset(four, 3, set), 1);
    EXPECT_EQ(QXB3D_GEO_IsInset(four, 1, set), 0);
    EXPECT_EQ(QXB3D_GEO_IsInset(four, 0, set), 0);

    float d = -1;
    const float origin[3] = {0, 0, 0};
    const QXB3D_GEO_LINE zeroDir{{3, 4, 0}, {0, 0, 0}};
    EXPECT_EQ(QXB3D_GEO_Pnt2LineDis_32f(origin, &zeroDir, &d), 0);
    EXPECT_FLOAT_EQ(d, 5.0f);
    const QXB3D_GEO_LINESEG seg{{0, 0, 0}, {1, 0, 0}};
    const float beyond[3] = {2, 1, 0}, above[3] = {0.5f, 1, 0};
    QXB3D_GEO_Pnt2LineSegDis_32f(beyond, &seg, &d);
    EXPECT_FLOAT_EQ(d, std::sqrt(2.0f));
    QXB3D_GEO_Pnt2LineSegDis_32f(above, &seg, &d);
    EXPECT_FLOAT_EQ(d, 1.0f);
    const QXB3D_GEO_LINESEG dot{{1, 1, 1}, {1, 1, 1}};
    QXB3D_GEO_Pnt2LineSegDis_32f(origin, &dot, &d);
    EXPECT_FLOAT_EQ(d, std::sqrt(3.0f));
    const float square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const QXB3D_GEO_POLYGON poly{4, square};
    const float left[3] = {-0.5f, 0.5f, 0};
    QXB3D_GEO_Pnt2PolyDis_32f(left, &poly, &d);
    EXPECT_FLOAT_EQ(d, 0.5f);

    const QXB3D_GEO_CIRCLE disc{{0, 0, 0}, {0, 0, 2}, 1.0f};
    const float overInside[3] = {0.3f, 0.2f, 2.5f}, inPlane[3] = {3, 0, 0};
    QXB3D_GEO_Pnt2CircleDis_32f(overInside, &disc, &d);
    EXPECT_NEAR(d, 2.5f, 1e-6);
    QXB3D_GEO_Pnt2CircleDis_32f(inPlane, &disc, &d);
    EXPECT_NEAR(d, 2.0f, 1e-6);
    QXB3D_GEO_Pnt2CircleRingDis_32f(origin, &disc, &d);
    EXPECT_FLOAT_EQ(d, 1.0f);

    const QXB3D_GEO_LINE xAxis{{0, 0, 0}, {1, 0, 0}}, yAt1{{0, 0, 1}, {0, 1, 0}};
    QXB3D_GEO_Line2LineDis_32f(&xAxis, &yAt1, &d);
    EXPECT_EQ(d, 1.0f / (1.0f + kEps));
    const QXB3D_GEO_LINE xCopy{{5, 0, 0}, {-2, 0, 0}};
    QXB3D_GEO_Line2LineDis_32f(&xAxis, &xCopy, &d);
    EXPECT_EQ(d, 0.0f);  // coinciding lines

    QXB3D_GEO_BOX out{};
    const QXB3D_GEO_BOX b02{{0, 0, 0}, {2, 2, 2}}, b13{{1, 1, 1}, {3, 3, 3}}, b23{{2.5f, 2.5f, 2.5f}, {3, 3, 3}};
    EXPECT_EQ(QXB3D_GEO_BoxIntersec_32f(&b02, &b13, &out), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out.min[k], 1.0f);
        EXPECT_EQ(out.max[k], 2.0f);
    }
    const QXB3D_GEO_BOX sameMin{{0, 0, 0}, {1.5f, 5, 5}};
    QXB3D_GEO_BoxIntersec_32f(&b02, &sameMin, &out);
    EXPECT_EQ(out.max[0], 1.5f);
    EXPECT_EQ(out.max[1], 2.0f);
    const QXB3D_GEO_BOX x01{{0, 0, 0}, {1, 1, 1}}, x23{{0, 0, 2}, {1, 1, 3}};
    out = QXB3D_GEO_BOX{{9, 9, 9}, {9, 9, 9}};
    EXPECT_EQ(QXB3D_GEO_BoxIntersec_32f(&x01, &x23, &out), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(out.min[0], 0.0f);  // axes before the disjoint one are written
    EXPECT_EQ(out.min[2], 9.0f);
    EXPECT_EQ(QXB3D_GEO_BoxIntersec_32f(&b02, &b23, &out), QXB3D_GEO_ERR_NO_HIT);

    float x[3] = {7, 7, 7};
    const QXB3D_GEO_LINE zAxis{{0, 0, 0}, {0, 0, 1}}, inZ0{{0, 0, 0}, {1, 0, 0}}, above0{{0, 0, 1}, {1, 0, 0}};
    const QXB3D_GEO_PLANE z5{{0, 0, 1, -5}}, z0{{0, 0, 1, 0}}, y0{{0, 1, 0, 0}};
    EXPECT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&zAxis, &z5, x), 0);
    EXPECT_EQ(x[2], 5.0f);
    x[2] = 7;
    EXPECT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&inZ0, &z0, x), QXB3D_GEO_ERR_IN_PLANE);
    EXPECT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&above0, &z0, x), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(x[2], 7.0f);

    const QXB3D_GEO_LINESEG across{{0, 0, -1}, {0, 0, 1}}, high{{0, 0, 2}, {0, 0, 3}}, flat{{0, 0, 4}, {1, 1, 4}};
    QXB3D_GEO_LineSeg2PlaneDis_32f(&across, &z0, &d);
    EXPECT_EQ(d, 0.0f);
    QXB3D_GEO_LineSeg2PlaneDis_32f(&high, &z0, &d);
    EXPECT_NEAR(d, 2.0f, 1e-6);
    QXB3D_GEO_LineSeg2PlaneDis_32f(&flat, &z0, &d);
    EXPECT_NEAR(d, 4.0f, 1e-6);

    QXB3D_GEO_LINE meet{};
    EXPECT_EQ(QXB3D_GEO_PlanePlaneIntersec_32f(&z0, &y0, &meet), 0);
    EXPECT_EQ(meet.point[0], 0.0f);
    EXPECT_EQ(meet.point[1], 0.0f);
    EXPECT_EQ(meet.point[2], 0.0f);
    EXPECT_EQ(meet.dir[0], -1.0f);
    EXPECT_EQ(QXB3D_GEO_PlanePlaneIntersec_32f(&z0, &z5, &meet), QXB3D_GEO_ERR_NO_HIT);

    const QXB3D_GEO_CIRCLE c{{0, 1, 0}, {0, 0, 1}, 1.0f};
    const QXB3D_GEO_PLANE xHalf{{1, 0, 0, -0.5f}}, x2{{1, 0, 0, -2}}, z3{{0, 0, 1, -3}};
    float pts[6] = {};
    int32_t count = 9;
    EXPECT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&c, &xHalf, &count, pts), 0);
    EXPECT_EQ(count, 2);
    EXPECT_NEAR(pts[0], 0.5f, 1e-6);
    EXPECT_NEAR(pts[1], 1 + std::sqrt(0.75f), 1e-6);
    EXPECT_NEAR(pts[4], 1 - std::sqrt(0.75f), 1e-6);
    EXPECT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&c, &x2, &count, pts), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&c, &z0, &count, pts), QXB3D_GEO_ERR_IN_PLANE);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&c, &z3, &count, pts), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(count, 0);

    const QXB3D_GEO_BOX cube{{-1, -1, -1}, {1, 1, 1}};
    EXPECT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&xAxis, &cube, &count, pts), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pts[0], -1.0f);
    EXPECT_EQ(pts[3], 1.0f);
    const QXB3D_GEO_LINE corner{{1, 1, 1}, {1, -1, 0}};
    EXPECT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&corner, &cube, &count, pts), 0);
    EXPECT_EQ(count, 1);
    const QXB3D_GEO_LINE miss{{0, 5, 0}, {1, 0, 0}};
    count = 9;
    EXPECT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&miss, &cube, &count, pts), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(count, 9);
}

TEST_F(GeoRandom, PointDistancesAgainstDoubleReferences) {
    for (int rep = 0; rep < 200; ++rep) {
        float p[3], q[3], dir[3], pl[4], b[3];
        Fill(p, 3);
        Fill(q, 3);
        Fill(dir, 3);
        Fill(pl, 4);
        Fill(b, 3);
        float d;
        const QXB3D_GEO_LINE line{{q[0], q[1], q[2]}, {dir[0], dir[1], dir[2]}};
        ASSERT_EQ(QXB3D_GEO_Pnt2LineDis_32f(p, &line, &d), 0);
        EXPECT_NEAR(d, RefPointLine(Of(p), Of(q), Of(dir)), 1e-4);
        const QXB3D_GEO_LINESEG seg{{q[0], q[1], q[2]}, {b[0], b[1], b[2]}};
        ASSERT_EQ(QXB3D_GEO_Pnt2LineSegDis_32f(p, &seg, &d), 0);
        EXPECT_NEAR(d, RefPointSeg(Of(p), Of(q), Of(b)), 1e-4);
        QXB3D_GEO_PLANE plane{{pl[0], pl[1], pl[2], pl[3]}};
        ASSERT_EQ(QXB3D_GEO_Pnt2PlaneDis_32f(p, &plane, &d), 0);
        EXPECT_NEAR(d, RefPointPlane(Of(p), pl), 1e-4);
        const double pd[3] = {p[0], p[1], p[2]}, pld[4] = {pl[0], pl[1], pl[2], pl[3]};
        double dd;
        ASSERT_EQ(QXB3D_GEO_Pnt2PlaneDis_64f(pd, pld, &dd), 0);
        EXPECT_NEAR(dd, RefPointPlane(Of(p), pl), 1e-12);
        // Polygon of 5 random vertices: the smallest segment distance.
        float verts[15];
        Fill(verts, 15);
        const QXB3D_GEO_POLYGON poly{5, verts};
        ASSERT_EQ(QXB3D_GEO_Pnt2PolyDis_32f(p, &poly, &d), 0);
        double best = 1e300;
        for (int k = 0; k < 5; ++k)
            best = std::min(best, RefPointSeg(Of(p), Of(verts + 3 * k), Of(verts + 3 * ((k + 1) % 5))));
        EXPECT_NEAR(d, best, 1e-4);
        // Circle and disc: brute force over points of the circle and disc.
        QXB3D_GEO_CIRCLE c{{q[0], q[1], q[2]}, {dir[0], dir[1], dir[2]}, std::fabs(pl[3])};
        D3 n = Of(dir);
        const double ln = Len(n);
        n = {n[0] / ln, n[1] / ln, n[2] / ln};
        D3 e1 = Cross(n, std::fabs(n[0]) < 0.9 ? D3{1, 0, 0} : D3{0, 1, 0});
        const double l1 = Len(e1);
        e1 = {e1[0] / l1, e1[1] / l1, e1[2] / l1};
        const D3 e2 = Cross(n, e1);
        double ring = 1e300, discD = 1e300;
        for (int k = 0; k < 3600; ++k) {
            const double a = k * M_PI / 1800;
            for (double rr : {c.radius * 1.0, c.radius * 0.5, 0.0}) {
                const D3 x = Axpy(Axpy(Of(q), rr * std::cos(a), e1), rr * std::sin(a), e2);
                const double dist = Len(Sub(Of(p), x));
                if (rr == c.radius) ring = std::min(ring, dist);
                discD = std::min(discD, dist);
            }
        }
        ASSERT_EQ(QXB3D_GEO_Pnt2CircleRingDis_32f(p, &c, &d), 0);
        EXPECT_NEAR(d, ring, 1e-3 + 1e-2 * c.radius);
        ASSERT_EQ(QXB3D_GEO_Pnt2CircleDis_32f(p, &c, &d), 0);
        EXPECT_LE(d, discD + 1e-3);
        const D3 rel = Sub(Of(p), Of(q));
        const double h = std::fabs(Dot(rel, n)), rho = Len(Sub(rel, Axpy({0, 0, 0}, Dot(rel, n), n)));
        const double discRef = rho <= c.radius ? h : std::hypot(rho - c.radius, h);
        EXPECT_NEAR(d, discRef, 1e-4 * (1 + discRef));
    }
}

TEST_F(GeoRandom, LineLineDistanceAgainstClosestPoints) {
    for (int rep = 0; rep < 300; ++rep) {
        QXB3D_GEO_LINE l1, l2;
        Fill(l1.point, 3);
        Fill(l1.dir, 3);
        Fill(l2.point, 3);
        Fill(l2.dir, 3);
        if (rep % 3 == 0) {  // distinct parallel lines
            const float s = u(rng);
            for (int k = 0; k < 3; ++k) l2.dir[k] = s * l1.dir[k];
        }
        float d;
        ASSERT_EQ(QXB3D_GEO_Line2LineDis_32f(&l1, &l2, &d), 0);
        const D3 d1 = Of(l1.dir), d2 = Of(l2.dir), w0 = Sub(Of(l1.point), Of(l2.point));
        const double a = Dot(d1, d1), b = Dot(d1, d2), c = Dot(d2, d2), dd = Dot(d1, w0), e = Dot(d2, w0);
        const double den = a * c - b * b;
        double ref;
        if (den <= 1e-9 * a * c) {
            ref = RefPointLine(Of(l1.point), Of(l2.point), d2);
        } else {
            const double s = (b * e - c * dd) / den, t = (a * e - b * dd) / den;
            ref = Len(Sub(Axpy(Of(l1.point), s, d1), Axpy(Of(l2.point), t, d2)));
        }
        EXPECT_NEAR(d, ref, 2e-4 * (1 + ref)) << rep;
    }
}

TEST_F(GeoRandom, PlaneMeetingLinesLieOnBothPlanes) {
    std::vector<std::array<float, 8>> cases;
    for (int rep = 0; rep < 200; ++rep) {
        std::array<float, 8> c;
        Fill(c.data(), 8);
        cases.push_back(c);
    }
    // Meeting lines parallel to the plane x = 0 while neither plane is
    // parallel to the x axis, and one parallel to z = 0.
    cases.push_back({1, 1, 1, -1, 2, 1, 1, 0});
    cases.push_back({3, 2, -1, 4, 1, 4, -2, -1});
    cases.push_back({1, 0, 0.5f, -1, 0, 0, 1, -2});
    for (const auto& c : cases) {
        const QXB3D_GEO_PLANE p1{{c[0], c[1], c[2], c[3]}}, p2{{c[4], c[5], c[6], c[7]}};
        QXB3D_GEO_LINE l;
        if (QXB3D_GEO_PlanePlaneIntersec_32f(&p1, &p2, &l) != 0) continue;
        EXPECT_NEAR(Len(Of(l.dir)), 1.0, 1e-6);
        for (double s : {0.0, 3.0}) {
            const D3 x = Axpy(Of(l.point), s, Of(l.dir));
            EXPECT_NEAR(RefPointPlane(x, p1.coef), 0.0, 1e-3);
            EXPECT_NEAR(RefPointPlane(x, p2.coef), 0.0, 1e-3);
        }
        // A circle around a point of plane 2 meets plane 1 on both planes.
        const QXB3D_GEO_CIRCLE circle{{l.point[0] + 0.3f * p2.coef[1], l.point[1] - 0.3f * p2.coef[0], l.point[2]},
                                      {p2.coef[0], p2.coef[1], p2.coef[2]},
                                      2.0f};
        int32_t count = 0;
        float pts[6];
        if (QXB3D_GEO_CirclePlaneIntersec_32f(&circle, &p1, &count, pts) == 0) {
            const float cp[4] = {circle.normal[0], circle.normal[1], circle.normal[2],
                                 -(circle.normal[0] * circle.centre[0] + circle.normal[1] * circle.centre[1] +
                                   circle.normal[2] * circle.centre[2])};
            for (int i = 0; i < count; ++i) {
                EXPECT_NEAR(RefPointPlane(Of(pts + 3 * i), p1.coef), 0.0, 2e-3);
                EXPECT_NEAR(RefPointPlane(Of(pts + 3 * i), cp), 0.0, 2e-3);
                EXPECT_NEAR(Len(Sub(Of(pts + 3 * i), Of(circle.centre))), 2.0, 2e-3);
            }
        }
        float dist = -1;
        ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&circle, &p1, &dist), 0);
        EXPECT_TRUE(std::isfinite(dist));
    }
}

TEST(GeoCircle2Plane, FarCircleHeight) {
    // Circle of radius 1 in the plane x = 0 around (0, 0, 5); plane z = 0:
    // the nearest circle point is (0, 0, 4), height 4.
    const QXB3D_GEO_CIRCLE c{{0, 0, 5}, {1, 0, 0}, 1.0f};
    const QXB3D_GEO_PLANE z0{{0, 0, 1, 0}};
    float d;
    ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&c, &z0, &d), 0);
    EXPECT_NEAR(d, 4.0f, 1e-5);
    const QXB3D_GEO_CIRCLE crossing{{0, 0, 0.5f}, {1, 0, 0}, 1.0f};
    ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&crossing, &z0, &d), 0);
    EXPECT_EQ(d, 0.0f);
    const QXB3D_GEO_CIRCLE parallel{{0, 0, 3}, {0, 0, 1}, 1.0f};
    ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&parallel, &z0, &d), 0);
    EXPECT_NEAR(d, 3.0f, 1e-6);
}

TEST(GeoNull, EveryPointerOfEveryFunction) {
    float a[3] = {1, 2, 3}, o[6];
    float f;
    double dd;
    const double pd[3] = {0, 0, 0}, pld[4] = {0, 0, 1, 0};
    int32_t cnt = 7;
    const QXB3D_GEO_LINE L{{0, 0, 0}, {1, 0, 0}};
    const QXB3D_GEO_LINESEG S{{0, 0, 0}, {1, 0, 0}};
    const QXB3D_GEO_PLANE P{{0, 0, 1, 0}};
    const QXB3D_GEO_BOX B{{0, 0, 0}, {1, 1, 1}};
    QXB3D_GEO_BOX Bo;
    QXB3D_GEO_LINE Lo;
    const QXB3D_GEO_CIRCLE C{{0, 0, 0}, {0, 0, 1}, 1};
    const QXB3D_GEO_POLYGON Poly{2, a}, noVerts{2, nullptr}, noCount{0, a};
    const std::vector<std::pair<std::string, std::function<int32_t()>>> calls = {
        {"Sum", [&] { return QXB3D_GEO_Sum(nullptr, a, o); }},
        {"Sum b", [&] { return QXB3D_GEO_Sum(a, nullptr, o); }},
        {"Sum out", [&] { return QXB3D_GEO_Sum(a, a, nullptr); }},
        {"Diff", [&] { return QXB3D_GEO_Diff(a, a, nullptr); }},
        {"Dot", [&] { return QXB3D_GEO_Dot(a, nullptr, &f); }},
        {"Dot out", [&] { return QXB3D_GEO_Dot(a, a, nullptr); }},
        {"Cross", [&] { return QXB3D_GEO_Cross(nullptr, a, o); }},
        {"Norm", [&] { return QXB3D_GEO_Norm(a, nullptr); }},
        {"Unit", [&] { return QXB3D_GEO_Unit(nullptr); }},
        {"IsEqual", [&] { return QXB3D_GEO_IsEqual(a, nullptr); }},
        {"IsInbox", [&] { return QXB3D_GEO_IsInbox(a, nullptr); }},
        {"IsInset", [&] { return QXB3D_GEO_IsInset(a, 1, nullptr); }},
        {"Pnt2Pnt", [&] { return QXB3D_GEO_Pnt2PntDis_32f(a, a, nullptr); }},
        {"Pnt2Line", [&] { return QXB3D_GEO_Pnt2LineDis_32f(a, nullptr, &f); }},
        {"Pnt2Line out", [&] { return QXB3D_GEO_Pnt2LineDis_32f(a, &L, nullptr); }},
        {"Pnt2Seg", [&] { return QXB3D_GEO_Pnt2LineSegDis_32f(nullptr, &S, &f); }},
        {"Pnt2Plane", [&] { return QXB3D_GEO_Pnt2PlaneDis_32f(a, &P, nullptr); }},
        {"Pnt2Plane64", [&] { return QXB3D_GEO_Pnt2PlaneDis_64f(pd, nullptr, &dd); }},
        {"Pnt2Plane64 out", [&] { return QXB3D_GEO_Pnt2PlaneDis_64f(pd, pld, nullptr); }},
        {"Pnt2Poly", [&] { return QXB3D_GEO_Pnt2PolyDis_32f(a, &Poly, nullptr); }},
        {"Pnt2Poly verts", [&] { return QXB3D_GEO_Pnt2PolyDis_32f(a, &noVerts, &f); }},
        {"Pnt2Poly count", [&] { return QXB3D_GEO_Pnt2PolyDis_32f(a, &noCount, &f); }},
        {"Ring", [&] { return QXB3D_GEO_Pnt2CircleRingDis_32f(a, nullptr, &f); }},
        {"Disc", [&] { return QXB3D_GEO_Pnt2CircleDis_32f(a, &C, nullptr); }},
        {"Line2Line", [&] { return QXB3D_GEO_Line2LineDis_32f(&L, nullptr, &f); }},
        {"Line2Plane", [&] { return QXB3D_GEO_Line2PlaneDis_32f(&L, &P, nullptr); }},
        {"Circle2Plane circle", [&] { return QXB3D_GEO_Circle2PlaneDis_32f(nullptr, &P, &f); }},
        {"Circle2Plane plane", [&] { return QXB3D_GEO_Circle2PlaneDis_32f(&C, nullptr, &f); }},
        {"Circle2Plane out", [&] { return QXB3D_GEO_Circle2PlaneDis_32f(&C, &P, nullptr); }},
        {"BoxIntersec", [&] { return QXB3D_GEO_BoxIntersec_32f(&B, &B, nullptr); }},
        {"LinePlane", [&] { return QXB3D_GEO_LinePlaneIntersec_32f(&L, nullptr, o); }},
        {"Seg2Plane", [&] { return QXB3D_GEO_LineSeg2PlaneDis_32f(nullptr, &P, &f); }},
        {"PlanePlane", [&] { return QXB3D_GEO_PlanePlaneIntersec_32f(&P, &P, nullptr); }},
        {"CirclePlane count", [&] { return QXB3D_GEO_CirclePlaneIntersec_32f(&C, &P, nullptr, o); }},
        {"CirclePlane pts", [&] { return QXB3D_GEO_CirclePlaneIntersec_32f(&C, &P, &cnt, nullptr); }},
        {"LineBox line", [&] { return QXB3D_GEO_LineBoxIntersec_32f(nullptr, &B, &cnt, o); }},
        {"LineBox box", [&] { return QXB3D_GEO_LineBoxIntersec_32f(&L, nullptr, &cnt, o); }},
        {"LineBox pts", [&] { return QXB3D_GEO_LineBoxIntersec_32f(&L, &B, &cnt, nullptr); }},
    };
    (void)Bo;
    (void)Lo;
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), kNull) << name;
    EXPECT_EQ(cnt, 7);
}

// Large coefficients overflow single-precision values (the squared cross
// product of two normals from about 4e9 on, products of two coefficients
// from about 1.8e19) although the planes, circles and meeting points lie
// well inside the float range: the results are those of the same planes at a
// small scale (a plane scaled by any factor is the same plane), finite and
// on both planes.
TEST(GeoLargeCoefficients, PlanesMeetAsAtASmallScale) {
    const std::array<float, 8> planes[] = {{1, 0, 0, -2, 0, 1, 0, -3},   // x = 2 and y = 3: the z axis through (2, 3)
                                           {0, 0, 1, 0, 0, 1, 0, 0},     // z = 0 and y = 0: the x axis
                                           {1, 1, 1, -1, 2, 1, 1, 0},    // a line parallel to x = 0
                                           {3, 2, -1, 4, 1, 4, -2, -1},  // a general pair
                                           {0.5f, -2, 1, 7, -1, 0.25f, 3, 2}};
    for (const auto& c : planes) {
        const D3 u = Cross(Of(c.data()), Of(c.data() + 4));
        const D3 dir = {u[0] / Len(u), u[1] / Len(u), u[2] / Len(u)};
        for (float s1 : {1.0f, 1e10f, 2e19f, 0x1p70f, 1e30f}) {
            for (float s2 : {1.0f, 2e19f, 3e35f}) {
                SCOPED_TRACE(testing::Message() << c[0] << " " << c[4] << " scales " << s1 << " " << s2);
                QXB3D_GEO_PLANE p1, p2;
                for (int k = 0; k < 4; ++k) {
                    p1.coef[k] = c[k] * s1;
                    p2.coef[k] = c[4 + k] * s2;
                }
                QXB3D_GEO_LINE l;
                ASSERT_EQ(QXB3D_GEO_PlanePlaneIntersec_32f(&p1, &p2, &l), 0);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_TRUE(std::isfinite(l.point[k]) && std::isfinite(l.dir[k]));
                    EXPECT_NEAR(l.dir[k], dir[k], 1e-6) << k;
                }
                EXPECT_NEAR(RefPointPlane(Of(l.point), c.data()), 0.0, 1e-5);
                EXPECT_NEAR(RefPointPlane(Of(l.point), c.data() + 4), 0.0, 1e-5);
            }
        }
    }
}

TEST(GeoLargeCoefficients, CircleMeetsAPlaneAsAtASmallScale) {
    // The unit circle around (0, 1, 0) in z = 0 and the plane x = 0.5 meet at
    // (0.5, 1 - sqrt(0.75), 0) and (0.5, 1 + sqrt(0.75), 0), whatever the
    // scale of the plane's coefficients and of the circle's normal.
    const double h = std::sqrt(0.75);
    for (float sp : {1.0f, 1e10f, 2e19f, 1e30f}) {
        for (float sn : {1.0f, 2e19f, 1e30f}) {
            SCOPED_TRACE(testing::Message() << "plane " << sp << " normal " << sn);
            const QXB3D_GEO_CIRCLE circle{{0, 1, 0}, {0, 0, sn}, 1.0f};
            const QXB3D_GEO_PLANE plane{{sp, 0, 0, -0.5f * sp}};
            int32_t count = 0;
            float pts[6];
            ASSERT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&circle, &plane, &count, pts), 0);
            ASSERT_EQ(count, 2);
            const float lo = std::min(pts[1], pts[4]), hi = std::max(pts[1], pts[4]);
            EXPECT_NEAR(pts[0], 0.5, 1e-6);
            EXPECT_NEAR(pts[3], 0.5, 1e-6);
            EXPECT_NEAR(lo, 1 - h, 1e-6);
            EXPECT_NEAR(hi, 1 + h, 1e-6);
            EXPECT_NEAR(pts[2], 0.0, 1e-6);
            EXPECT_NEAR(pts[5], 0.0, 1e-6);
        }
    }
    // A circle of radius 1e20 around (1e20, 1e20, 0) and the plane x = 1e20:
    // squares of its offsets overflow too. The points: (1e20, 0 or 2e20, 0).
    const QXB3D_GEO_CIRCLE far{{1e20f, 1e20f, 0}, {0, 0, 1}, 1e20f};
    const QXB3D_GEO_PLANE x1{{1, 0, 0, -1e20f}};
    int32_t count = 0;
    float pts[6];
    ASSERT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&far, &x1, &count, pts), 0);
    ASSERT_EQ(count, 2);
    EXPECT_NEAR(pts[0] / 1e20, 1.0, 1e-6);
    EXPECT_NEAR(pts[3] / 1e20, 1.0, 1e-6);
    EXPECT_NEAR(std::max(pts[1], pts[4]) / 1e20, 2.0, 1e-6);
    EXPECT_NEAR(std::min(pts[1], pts[4]) / 1e20, 0.0, 1e-6);
}

// No finite answer: a meeting point beyond the float range, or values that
// are not finite. The failure status, the output untouched (the circle's
// count set to 0).
TEST(GeoLargeCoefficients, NoAnswerIsAFailureNeverANonFiniteResult) {
    const float nan = std::nanf(""), inf = INFINITY;
    // x = 3e38 and y = 100 x meet where y = 3e40.
    const std::array<float, 8> planes[] = {{1, 0, 0, -3e38f, -100, 1, 0, 0},
                                           {nan, 0, 0, -2, 0, 1, 0, -3},
                                           {1, 0, 0, -2, 0, 1, 0, inf},
                                           {1, 0, -inf, -2, 0, 1, 0, -3}};
    for (const auto& c : planes) {
        const QXB3D_GEO_PLANE p1{{c[0], c[1], c[2], c[3]}}, p2{{c[4], c[5], c[6], c[7]}};
        QXB3D_GEO_LINE l{{7, 7, 7}, {7, 7, 7}};
        EXPECT_EQ(QXB3D_GEO_PlanePlaneIntersec_32f(&p1, &p2, &l), QXB3D_GEO_ERR_NO_HIT) << c[0] << " " << c[3];
        for (int k = 0; k < 3; ++k) EXPECT_EQ(l.point[k] + l.dir[k], 14.0f);
    }
    const QXB3D_GEO_PLANE xHalf{{1, 0, 0, -0.5f}};
    const QXB3D_GEO_CIRCLE circles[] = {
        {{0, 1, 0}, {0, 0, 1}, nan}, {{0, inf, 0}, {0, 0, 1}, 1}, {{0, 1, 0}, {nan, 0, 1}, 1}};
    for (const QXB3D_GEO_CIRCLE& c : circles) {
        int32_t count = 9;
        float pts[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&c, &xHalf, &count, pts), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(count, 0);
        for (float v : pts) EXPECT_EQ(v, 7.0f);
    }
    const QXB3D_GEO_CIRCLE unit{{0, 1, 0}, {0, 0, 1}, 1};
    const QXB3D_GEO_PLANE nanPlane{{1, 0, 0, nan}};
    int32_t count = 9;
    float pts[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&unit, &nanPlane, &count, pts), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pts[0], 7.0f);
}

// Lengths and plane distances whose squares or dot products overflow in
// single precision although the answer lies well inside the float range.
TEST(GeoLargeCoefficients, LengthsAndPlaneDistancesAsAtASmallScale) {
    for (float s : {1.0f, 1e10f, 3e19f, 1e30f}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        float v[3] = {3 * s, 0, 4 * s};
        float len = -1;
        ASSERT_EQ(QXB3D_GEO_Norm(v, &len), 0);
        EXPECT_NEAR(len / s, 5.0, 5e-6);
        ASSERT_EQ(QXB3D_GEO_Unit(v), 0);
        EXPECT_FLOAT_EQ(v[0], 0.6f);
        EXPECT_EQ(v[1], 0.0f);
        EXPECT_FLOAT_EQ(v[2], 0.8f);
        // The point (0, 1, 0) lies 1 from the x axis, whatever the length
        // of the axis' direction.
        const float p[3] = {0, 1, 0};
        const QXB3D_GEO_LINE xAxis{{0, 0, 0}, {s, 0, 0}};
        float d = -1;
        ASSERT_EQ(QXB3D_GEO_Pnt2LineDis_32f(p, &xAxis, &d), 0);
        EXPECT_NEAR(d, 1.0, 1e-6);
        // (0, 0, 5) lies 5 above z = 0, whatever the scale of the plane.
        const float top[3] = {0, 0, 5};
        const QXB3D_GEO_PLANE z0{{0, 0, s, 0}};
        ASSERT_EQ(QXB3D_GEO_Pnt2PlaneDis_32f(top, &z0, &d), 0);
        EXPECT_NEAR(d, 5.0, 5e-6);
    }
    // a x overflows: (1e30, 0, 0) lies 1e30 from x = 0 given as (1e10, 0, 0, 0).
    const float far[3] = {1e30f, 0, 0};
    const QXB3D_GEO_PLANE x0{{1e10f, 0, 0, 0}};
    float d = -1;
    ASSERT_EQ(QXB3D_GEO_Pnt2PlaneDis_32f(far, &x0, &d), 0);
    EXPECT_NEAR(d / 1e30, 1.0, 1e-6);
}

// No finite answer: a value that is not finite, or a distance beyond the
// float range. The failure status, the output untouched.
TEST(GeoLargeCoefficients, NoFiniteLengthOrDistanceIsAFailure) {
    const float nan = std::nanf(""), inf = INFINITY;
    const std::array<float, 3> vectors[] = {{nan, 0, 1}, {0, inf, 0}, {-inf, inf, 1}};
    for (const auto& c : vectors) {
        float v[3] = {c[0], c[1], c[2]};
        float len = 7;
        EXPECT_EQ(QXB3D_GEO_Norm(v, &len), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(len, 7.0f);
        EXPECT_EQ(QXB3D_GEO_Unit(v), QXB3D_GEO_ERR_SHORT) << c[0] << " " << c[1];
        EXPECT_EQ(std::memcmp(v, c.data(), sizeof v), 0);
        const float p[3] = {0, 1, 0};
        const QXB3D_GEO_LINE line{{0, 0, 0}, {c[0], c[1], c[2]}};
        float d = 7;
        EXPECT_EQ(QXB3D_GEO_Pnt2LineDis_32f(p, &line, &d), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(d, 7.0f);
    }
    // |(3e38, 3e38, 0)| = 4.2e38.
    const float wide[3] = {3e38f, 3e38f, 0};
    float len = 7;
    EXPECT_EQ(QXB3D_GEO_Norm(wide, &len), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(len, 7.0f);
    // (0, 3e38, 0) lies 6e38 from the line y = -3e38 along x.
    const float high[3] = {0, 3e38f, 0};
    const QXB3D_GEO_LINE low{{0, -3e38f, 0}, {1, 0, 0}};
    float d = 7;
    EXPECT_EQ(QXB3D_GEO_Pnt2LineDis_32f(high, &low, &d), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(d, 7.0f);
    struct Case {
        std::array<float, 3> p;
        std::array<float, 4> plane;
    };
    const Case cases[] = {{{nan, 0, 0}, {0, 0, 1, 0}},
                          {{0, 0, 0}, {0, 0, inf, 1}},
                          {{0, 0, 0}, {0, 0, 1, nan}},
                          {{inf, 0, 0}, {1, 0, 0, 0}},
                          // 6e38 from x = -3e38: beyond the float range.
                          {{3e38f, 0, 0}, {1, 0, 0, 3e38f}}};
    for (const Case& c : cases) {
        const QXB3D_GEO_PLANE plane{{c.plane[0], c.plane[1], c.plane[2], c.plane[3]}};
        d = 7;
        EXPECT_EQ(QXB3D_GEO_Pnt2PlaneDis_32f(c.p.data(), &plane, &d), QXB3D_GEO_ERR_NO_HIT)
            << c.p[0] << " " << c.plane[3];
        EXPECT_EQ(d, 7.0f);
    }
    // The segment from x = 3e38 to x = 2e38 ends 5e38 from x = -3e38.
    const QXB3D_GEO_LINESEG seg{{3e38f, 0, 0}, {2e38f, 0, 0}};
    const QXB3D_GEO_PLANE xLow{{1, 0, 0, 3e38f}};
    d = 7;
    EXPECT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&seg, &xLow, &d), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(d, 7.0f);
}

TEST(GeoLargeCoefficients, CircleToPlaneAsAtASmallScale) {
    // The unit circle around (0, 1, 0) in z = 0 and the plane x = 2: the
    // nearest circle point (1, 1, 0) lies 1 from the plane.
    for (float sp : {1.0f, 1e10f, 2e19f, 1e30f}) {
        for (float sn : {1.0f, 2e19f, 1e30f}) {
            SCOPED_TRACE(testing::Message() << "plane " << sp << " normal " << sn);
            const QXB3D_GEO_CIRCLE circle{{0, 1, 0}, {0, 0, sn}, 1.0f};
            const QXB3D_GEO_PLANE plane{{sp, 0, 0, -2 * sp}};
            float d = -1;
            ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&circle, &plane, &d), 0);
            EXPECT_NEAR(d, 1.0, 1e-6);
        }
    }
    // A circle of radius 1e20 around (1e20, 1e20, 1e20) in x = 1e20 reaches
    // down to z = 0, 1e20 above the plane z = -1e20.
    const QXB3D_GEO_CIRCLE far{{1e20f, 1e20f, 1e20f}, {1, 0, 0}, 1e20f};
    const QXB3D_GEO_PLANE z{{0, 0, 1, 1e20f}};
    float d = -1;
    ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&far, &z, &d), 0);
    EXPECT_NEAR(d / 1e20, 1.0, 1e-6);
    // The centre (3e38, 0, 0) lies 6e38 from x = -3e38, beyond the float
    // range, but the circle of radius 3e38 in y = 0 reaches x = 0, 3e38 from it.
    const QXB3D_GEO_CIRCLE wide{{3e38f, 0, 0}, {0, 1, 0}, 3e38f};
    const QXB3D_GEO_PLANE xLow{{1, 0, 0, 3e38f}};
    ASSERT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&wide, &xLow, &d), 0);
    EXPECT_NEAR(d / 3e38, 1.0, 1e-6);
}

TEST(GeoLargeCoefficients, CircleToPlaneWithoutAFiniteAnswerIsAFailure) {
    const float nan = std::nanf(""), inf = INFINITY;
    const QXB3D_GEO_PLANE x2{{1, 0, 0, -2}};
    const QXB3D_GEO_CIRCLE circles[] = {{{0, 1, 0}, {0, 0, 1}, nan},
                                        {{0, inf, 0}, {0, 0, 1}, 1},
                                        {{0, 1, 0}, {nan, 0, 1}, 1},
                                        {{0, 1, 0}, {0, 0, 1}, -inf}};
    for (const QXB3D_GEO_CIRCLE& c : circles) {
        float d = 7;
        EXPECT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&c, &x2, &d), QXB3D_GEO_ERR_NO_HIT) << c.radius;
        EXPECT_EQ(d, 7.0f);
    }
    const QXB3D_GEO_CIRCLE unit{{0, 1, 0}, {0, 0, 1}, 1};
    const QXB3D_GEO_PLANE planes[] = {{{1, 0, 0, nan}}, {{inf, 0, 0, -2}}};
    for (const QXB3D_GEO_PLANE& p : planes) {
        float d = 7;
        EXPECT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&unit, &p, &d), QXB3D_GEO_ERR_NO_HIT) << p.coef[0];
        EXPECT_EQ(d, 7.0f);
    }
    // A negative radius around a centre on the planes' common line: 0 / 0.
    const QXB3D_GEO_CIRCLE negative{{0, 0, 0}, {0, 0, 1}, -1};
    const QXB3D_GEO_PLANE x0{{1, 0, 0, 0}};
    float d = 7;
    EXPECT_EQ(QXB3D_GEO_Circle2PlaneDis_32f(&negative, &x0, &d), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(d, 7.0f);
}

// Distances and meeting points whose single-precision products or squares
// overflow although the answer lies inside the float range: the same answer
// as double precision gives.
TEST(GeoLargeCoefficients, DistancesAndMeetingPointsWhereProductsOverflow) {
    float d = -1;
    // Offsets beyond 1.8e19: their squares overflow.
    const float far[3] = {1e30f, 3e38f, -1e20f}, near[3] = {0, 0, -1};
    ASSERT_EQ(QXB3D_GEO_Pnt2PntDis_32f(far, near, &d), 0);
    EXPECT_NEAR(d / 3e38, 1.0, 1e-6);
    // The segment from the origin along (1e20, -1e20, 0): (-1e20, -0.5e20, 0)
    // lies before its start (e . (p - a) = -0.5e40), 1.118e20 from it, while
    // the float dot product is inf - inf.
    const QXB3D_GEO_LINESEG seg{{0, 0, 0}, {1e20f, -1e20f, 0}};
    const float before[3] = {-1e20f, -0.5e20f, 0};
    ASSERT_EQ(QXB3D_GEO_Pnt2LineSegDis_32f(before, &seg, &d), 0);
    EXPECT_NEAR(d / 1e20, std::sqrt(1.25), 1e-6);
    // (2e20, 0, 0) lies 1e20 from the circle of radius 1e20 around the origin
    // in z = 0, and from its disc.
    const QXB3D_GEO_CIRCLE circle{{0, 0, 0}, {0, 0, 1}, 1e20f};
    const float out[3] = {2e20f, 0, 0};
    ASSERT_EQ(QXB3D_GEO_Pnt2CircleRingDis_32f(out, &circle, &d), 0);
    EXPECT_NEAR(d / 1e20, 1.0, 1e-6);
    ASSERT_EQ(QXB3D_GEO_Pnt2CircleDis_32f(out, &circle, &d), 0);
    EXPECT_NEAR(d / 1e20, 1.0, 1e-6);
    // The circle of radius 1 around (1e20, 1e20, 3) with normal (1e20, 1e20, 0):
    // the plane's d = -n . o overflows. (1e20, 1e20, 0) lies 3 below its centre
    // in its plane, 2 from the circle line and inside no disc (3 > 1).
    const QXB3D_GEO_CIRCLE tilted{{1e20f, 1e20f, 3}, {1e20f, 1e20f, 0}, 1.0f};
    const float below[3] = {1e20f, 1e20f, 0};
    ASSERT_EQ(QXB3D_GEO_Pnt2CircleRingDis_32f(below, &tilted, &d), 0);
    EXPECT_NEAR(d, 2.0, 1e-6);
    // The x axis and the line through (3, 0, 5) along y lie 5 apart; their
    // directions' cross product overflows.
    const QXB3D_GEO_LINE xAxis{{0, 0, 0}, {1e20f, 0, 0}}, yLine{{3, 0, 5}, {0, 1e20f, 0}};
    ASSERT_EQ(QXB3D_GEO_Line2LineDis_32f(&xAxis, &yLine, &d), 0);
    EXPECT_NEAR(d, 5.0, 1e-5);
    // The line along (1e20, 1e20, 1) meets the plane (1e20, -1e20, 1, -3e38):
    // the float dot product of direction and normal is inf - inf.
    const QXB3D_GEO_LINE diag{{0, 0, 0}, {1e20f, 1e20f, 1}};
    const QXB3D_GEO_PLANE steep{{1e20f, -1e20f, 1, -3e38f}};
    ASSERT_EQ(QXB3D_GEO_Line2PlaneDis_32f(&diag, &steep, &d), 0);
    EXPECT_EQ(d, 0.0f);
    // The line along (1e20, 1e20, 0) meets x = 1 given as (1e20, 0, 0, -1e20)
    // at (1, 1, 0).
    const QXB3D_GEO_LINE slope{{0, 0, 0}, {1e20f, 1e20f, 0}};
    const QXB3D_GEO_PLANE x1{{1e20f, 0, 0, -1e20f}};
    float x[3] = {7, 7, 7};
    ASSERT_EQ(QXB3D_GEO_LinePlaneIntersec_32f(&slope, &x1, x), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-6);
    EXPECT_NEAR(x[1], 1.0, 1e-6);
    EXPECT_EQ(x[2], 0.0f);
    // The segment from z = -3e38 to z = 3e38 crosses z = 0, though its
    // direction (6e38) overflows; the segment from (0, 0, 2) to (3e38, 0, 1)
    // meets z = 0 only beyond the float range, and its nearer end lies 1 above.
    const QXB3D_GEO_LINESEG tall{{0, 0, -3e38f}, {0, 0, 3e38f}}, flat{{0, 0, 2}, {3e38f, 0, 1}};
    const QXB3D_GEO_PLANE z0{{0, 0, 1, 0}};
    ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&tall, &z0, &d), 0);
    EXPECT_EQ(d, 0.0f);
    ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&flat, &z0, &d), 0);
    EXPECT_NEAR(d, 1.0, 1e-6);
}

// No finite answer: a value that is not finite, or an answer beyond the float
// range. The failure status, the outputs untouched.
TEST(GeoLargeCoefficients, NoFiniteDistanceOrMeetingPointIsAFailure) {
    const float nan = std::nanf(""), inf = INFINITY;
    const float o[3] = {0, 0, 0};
    const float nanPoint[3] = {0, nan, 0}, infPoint[3] = {inf, 0, 0};
    const float hugePoint[3] = {3e38f, 3e38f, 0};  // 4.2e38 from the origin
    const QXB3D_GEO_LINESEG seg{{0, 0, 0}, {1, 0, 0}}, nanSeg{{0, 0, 0}, {nan, 0, 0}};
    const QXB3D_GEO_CIRCLE unit{{0, 0, 0}, {0, 0, 1}, 1}, nanRadius{{0, 0, 0}, {0, 0, 1}, nan};
    const QXB3D_GEO_CIRCLE infCentre{{inf, 0, 0}, {0, 0, 1}, 1};
    const QXB3D_GEO_LINE xAxis{{0, 0, 0}, {1, 0, 0}}, nanLine{{0, 0, 0}, {0, nan, 1}};
    const QXB3D_GEO_LINE infLine{{0, -inf, 0}, {0, 0, 1}};
    const QXB3D_GEO_PLANE z0{{0, 0, 1, 0}}, nanPlane{{0, 0, 1, nan}};
    // x = 3e38 met by the line along (1, 2, 0) at (3e38, 6e38, 0).
    const QXB3D_GEO_PLANE xFar{{1, 0, 0, -3e38f}};
    const QXB3D_GEO_LINE rising{{0, 0, 0}, {1, 2, 0}};
    const float sq[12] = {0, 0, 0, 1, 0, 0, 1, nan, 0, 0, 1, 0};
    const QXB3D_GEO_POLYGON nanPoly{4, sq};
    struct Case {
        const char* name;
        std::function<int32_t(float*)> call;
    };
    const Case cases[] = {
        {"point, NaN", [&](float* d) { return QXB3D_GEO_Pnt2PntDis_32f(nanPoint, o, d); }},
        {"point, inf", [&](float* d) { return QXB3D_GEO_Pnt2PntDis_32f(o, infPoint, d); }},
        {"point, beyond", [&](float* d) { return QXB3D_GEO_Pnt2PntDis_32f(o, hugePoint, d); }},
        {"segment, NaN point", [&](float* d) { return QXB3D_GEO_Pnt2LineSegDis_32f(nanPoint, &seg, d); }},
        {"segment, NaN end", [&](float* d) { return QXB3D_GEO_Pnt2LineSegDis_32f(o, &nanSeg, d); }},
        {"polygon, NaN vertex", [&](float* d) { return QXB3D_GEO_Pnt2PolyDis_32f(o, &nanPoly, d); }},
        {"ring, NaN radius", [&](float* d) { return QXB3D_GEO_Pnt2CircleRingDis_32f(o, &nanRadius, d); }},
        {"disc, NaN radius", [&](float* d) { return QXB3D_GEO_Pnt2CircleDis_32f(o, &nanRadius, d); }},
        {"ring, inf centre", [&](float* d) { return QXB3D_GEO_Pnt2CircleRingDis_32f(o, &infCentre, d); }},
        {"disc, NaN point", [&](float* d) { return QXB3D_GEO_Pnt2CircleDis_32f(nanPoint, &unit, d); }},
        {"lines, NaN", [&](float* d) { return QXB3D_GEO_Line2LineDis_32f(&xAxis, &nanLine, d); }},
        {"lines, inf", [&](float* d) { return QXB3D_GEO_Line2LineDis_32f(&infLine, &xAxis, d); }},
        {"line to plane, NaN line", [&](float* d) { return QXB3D_GEO_Line2PlaneDis_32f(&nanLine, &z0, d); }},
        {"line to plane, NaN plane", [&](float* d) { return QXB3D_GEO_Line2PlaneDis_32f(&xAxis, &nanPlane, d); }},
        {"segment to plane, NaN", [&](float* d) { return QXB3D_GEO_LineSeg2PlaneDis_32f(&nanSeg, &z0, d); }},
        {"line meets plane, NaN line", [&](float* d) { return QXB3D_GEO_LinePlaneIntersec_32f(&nanLine, &z0, d); }},
        {"line meets plane, inf", [&](float* d) { return QXB3D_GEO_LinePlaneIntersec_32f(&infLine, &z0, d); }},
        {"line meets plane, beyond", [&](float* d) { return QXB3D_GEO_LinePlaneIntersec_32f(&rising, &xFar, d); }},
    };
    for (const Case& c : cases) {
        float d[3] = {7, 7, 7};
        EXPECT_EQ(c.call(d), QXB3D_GEO_ERR_NO_HIT) << c.name;
        EXPECT_EQ(d[0] + d[1] + d[2], 21.0f) << c.name;
    }
    // Boxes: a bound that is not finite describes no box; nothing written.
    const QXB3D_GEO_BOX unitBox{{0, 0, 0}, {1, 1, 1}};
    const QXB3D_GEO_BOX boxes[] = {{{0, 0, nan}, {1, 1, 1}}, {{0, 0, 0}, {1, inf, 1}}, {{-inf, 0, 0}, {1, 1, 1}}};
    for (const QXB3D_GEO_BOX& b : boxes) {
        QXB3D_GEO_BOX out{{7, 7, 7}, {7, 7, 7}};
        EXPECT_EQ(QXB3D_GEO_BoxIntersec_32f(&unitBox, &b, &out), QXB3D_GEO_ERR_NO_HIT);
        EXPECT_EQ(QXB3D_GEO_BoxIntersec_32f(&b, &unitBox, &out), QXB3D_GEO_ERR_NO_HIT);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out.min[k] + out.max[k], 14.0f);
    }
}

}  // namespace
