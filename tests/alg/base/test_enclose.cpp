// Enclosing boxes and circles against brute force and exact cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "test_hull_util.h"
#include "test_region_util.h"

namespace {

using qxtest::Pt;

using qxtest::ptHull32s;

// Every point lies in the rotated box (centre, extents u x v, direction angle).
void expectInsideBox(const std::vector<Pt>& pts, const float box[5], double angle, double extraU, double extraV) {
    // Rotating each offset by minus the angle gives its coordinates along the box's first axis and
    // across it; each must stay within half of that side, less extraU or extraV, with 1e-3 of
    // slack for float rounding.
    const double c = std::cos(angle), s = std::sin(angle);
    for (const Pt& p : pts) {
        const double dx = p[0] - box[0], dy = p[1] - box[1];
        // extraU and extraV take off what a box adds to its sides beyond the points' span; the
        // polygon boxes below pass 1 for both, the point boxes 0.
        EXPECT_LE(std::abs(dx * c + dy * s), (box[2] - extraU) / 2 + 1e-3);
        EXPECT_LE(std::abs(-dx * s + dy * c), (box[3] - extraV) / 2 + 1e-3);
    }
}

// For 40 seeds, the point box of a random set must have the least area found by brute force over
// the hull, through both the integer and the float kernel.
TEST(PtBox, RandomSetsGiveTheLeastArea) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // Counts run from 3 to 32: seed 1 gives 4, seed 29 gives 32 and seed 30 gives 3.
        const int n = 3 + int(seed % 30);
        const std::vector<Pt> pts = qxtest::randomDistinct(n, 50, seed);
        const std::vector<Pt> hull = ptHull32s(pts);
        // Sets whose hull has fewer than three vertices are skipped, since the kernel reports no
        // box for them (see DegenerateSetsReportNoBox).
        if (hull.size() < 3) continue;
        double area, sum;
        qxtest::bruteBox(hull, pts, &area, &sum);
        // The work buffer is sized from this size, not from the point count, so the size must be
        // large enough for n points; the trailing comment states the bound it relies on.
        const QXBI_SIZE size{n, n};  // n <= 2 (w + h)
        uint64_t b = 0;
        _QXBI_PtEncloseBoxBufferSize_32s(size, &b);
        std::vector<uint8_t> buf(b);
        float box[5];
        // 9 is neither 0 nor 1, so the check below shows that the kernel wrote found.
        uint32_t found = 9;
        ASSERT_EQ(_QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), size, uint32_t(n), &found,
                                         box, buf.data()),
                  1);
        EXPECT_EQ(found, 1u);
        // The area is formed in double from the float sides and allowed a relative error of 1e-4
        // plus 1e-3 absolute.
        EXPECT_NEAR(double(box[2]) * box[3], area, 1e-4 * area + 1e-3) << "seed " << seed;
        // The point box gives its angle in degrees: dividing by 57.29578, which is 180 / pi, turns
        // it into radians.
        expectInsideBox(pts, box, box[4] / 57.29578, 0, 0);

        std::vector<float> f;
        // The same points as floats go through the 32f kernel, which must reach the same least
        // area.
        for (const Pt& p : pts) f.push_back(float(p[0])), f.push_back(float(p[1]));
        float fbox[5];
        _QXBI_PtEncloseBoxBufferSize_32f(size, &b);
        std::vector<uint8_t> fbuf(b);
        ASSERT_EQ(_QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(f.data()), size, uint32_t(n), &found, fbox,
                                         fbuf.data()),
                  1);
        EXPECT_NEAR(double(fbox[2]) * fbox[3], area, 1e-4 * area + 1e-3);
    }
}

// A collinear set, two points, one point repeated, and a collinear set with a duplicate: each
// returns 0, sets found to 0 and zeroes the box.
TEST(PtBox, DegenerateSetsReportNoBox) {
    const std::vector<std::vector<Pt>> cases = {
        {{1, 1}, {3, 3}, {2, 2}, {5, 5}}, {{4, 4}, {9, 1}}, {{4, 4}, {4, 4}, {4, 4}}, {{2, 7}, {2, 7}, {6, 7}}};
    for (const auto& pts : cases) {
        const QXBI_SIZE size{4, 4};
        uint64_t b = 0;
        _QXBI_PtEncloseBoxBufferSize_32s(size, &b);
        std::vector<uint8_t> buf(b);
        // Filling the box with 7 first shows that the kernel itself writes the zeros.
        float box[5] = {7, 7, 7, 7, 7};
        uint32_t found = 9;
        EXPECT_EQ(_QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), size, uint32_t(pts.size()),
                                         &found, box, buf.data()),
                  0);
        EXPECT_EQ(found, 0u);
        for (float v : box) EXPECT_EQ(v, 0.0f);
    }
}

// NaN and infinite points have no place in the plane: the float box is that
// of the finite points, and found = 1 comes only with a finite box.
TEST(PtBox, NonFinitePointsAreLeftOut) {
    const float nan = std::nanf(""), inf = INFINITY;
    const std::vector<Pt> finite = {{0, 0}, {6, 1}, {7, 5}, {1, 4}, {3, 2}};
    struct Case {
        std::vector<std::vector<float>> extra;
        uint32_t found;
    };
    // Each case lists the non-finite points to insert and the found value expected; every case
    // still has all five finite points, so each expects a box.
    const std::vector<Case> cases = {{{{nan, 3}}, 1}, {{{2, nan}, {inf, 1}}, 1}, {{{-inf, -inf}, {nan, nan}}, 1}};
    float ibox[5];
    uint32_t found = 9;
    const QXBI_SIZE size{8, 8};
    uint64_t b = 0;
    _QXBI_PtEncloseBoxBufferSize_32s(size, &b);
    std::vector<uint8_t> buf(b);
    // The reference box comes from the integer kernel on the finite points alone.
    ASSERT_EQ(_QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(finite.data()), size,
                                     uint32_t(finite.size()), &found, ibox, buf.data()),
              1);
    for (const Case& c : cases) {
        // With a step of 2 the extra points go in before finite point 0, 2 and 4, at the start and
        // in the middle of the list.
        for (size_t at = 0; at <= finite.size(); at += 2) {
            std::vector<float> f;
            for (size_t i = 0; i < finite.size(); ++i) {
                if (i == at)
                    for (const auto& e : c.extra) f.push_back(e[0]), f.push_back(e[1]);
                f.push_back(float(finite[i][0])), f.push_back(float(finite[i][1]));
            }
            if (at == finite.size())
                for (const auto& e : c.extra) f.push_back(e[0]), f.push_back(e[1]);
            const uint32_t n = uint32_t(f.size() / 2);
            float box[5];
            found = 9;
            // The work buffer is cleared before each call, so every call starts from the same
            // contents.
            std::fill(buf.begin(), buf.end(), 0);
            EXPECT_EQ(
                _QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(f.data()), size, n, &found, box, buf.data()),
                int32_t(c.found));
            EXPECT_EQ(found, c.found);
            for (float v : box) EXPECT_TRUE(std::isfinite(v)) << "at " << at;
            // The float box must match the area of the finite points' box, so the non-finite
            // points change nothing.
            EXPECT_NEAR(double(box[2]) * box[3], double(ibox[2]) * ibox[3], 1e-3) << "at " << at;

            std::vector<float> hull(f.size());
            uint32_t k = 0;
            std::vector<uint8_t> hbuf(48 * n + 128);
            _QXBI_PtConvexHull_32f(reinterpret_cast<const float(*)[2]>(f.data()), int32_t(n),
                                   reinterpret_cast<float(*)[2]>(hull.data()), &k, hbuf.data());
            // (3, 2) lies inside the quadrilateral of the other four finite points, so a hull that
            // leaves out the non-finite points has exactly 4 vertices.
            EXPECT_EQ(k, 4u) << "at " << at;
            for (uint32_t i = 0; i < 2 * k; ++i) EXPECT_TRUE(std::isfinite(hull[i])) << "at " << at;
        }
    }
    // Fewer than three finite points: no box.
    const std::vector<float> two = {1, 1, nan, 2, 5, 3, inf, inf};
    // The list holds (1, 1), (NaN, 2), (5, 3) and (inf, inf): only two finite points, too few for
    // a box.
    float box[5] = {7, 7, 7, 7, 7};
    found = 9;
    EXPECT_EQ(_QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(two.data()), size, 4, &found, box, buf.data()),
              0);
    EXPECT_EQ(found, 0u);
    for (float v : box) EXPECT_EQ(v, 0.0f);
}

// Float points far apart: squared lengths and box areas beyond the float
// range. A box reported as found encloses the points with the least area.
TEST(PtBox, FarApartFloatPointsGiveATrueBoxOrNone) {
    const QXBI_SIZE size{4, 4};
    uint64_t b = 0;
    _QXBI_PtEncloseBoxBufferSize_32f(size, &b);
    std::vector<uint8_t> buf(b);
    // At u = 1e19 the squared long side, 9e38, already exceeds the float maximum of about 3.4e38,
    // while the area, 3e38, still fits; at 1e20 and 3e30 both overflow.
    for (float u : {1e19f, 1e20f, 3e30f}) {
        const float pts[4][2] = {{0, 0}, {3 * u, 0}, {3 * u, u}, {0, u}};
        float box[5];
        uint32_t found = 9;
        const int32_t r = _QXBI_PtEncloseBox_32f(pts, size, 4, &found, box, buf.data());
        // The return value and found must agree; a refused box passes, but a box that is reported
        // must be centred at (1.5u, 0.5u) with sides 3u and u in either order.
        EXPECT_EQ(uint32_t(r), found);
        if (!found) continue;
        for (float v : box) EXPECT_TRUE(std::isfinite(v)) << u;
        EXPECT_NEAR(box[0] / u, 1.5, 1e-4) << u;
        EXPECT_NEAR(box[1] / u, 0.5, 1e-4) << u;
        EXPECT_NEAR(std::max(box[2], box[3]) / u, 3, 1e-4) << u;
        EXPECT_NEAR(std::min(box[2], box[3]) / u, 1, 1e-4) << u;
    }
}

// edges is scratch space of two floats per vertex; the hull is taken by value, so the caller's
// vector is left as it was.
float polyBox(std::vector<Pt> hull, uint32_t mode, float box[5]) {
    std::vector<float> edges(2 * hull.size());
    QXBI_REG_EncloseBox(reinterpret_cast<const int32_t(*)[2]>(hull.data()), reinterpret_cast<float(*)[2]>(edges.data()),
                        int32_t(hull.size()), mode, box);
    return box[2];
}

// Least area (mode 1) and least extent sum (mode 2) on hulls of both
// orientations; a counter-clockwise hull used to keep the largest sum.
TEST(PolygonBox, BothModesOnBothOrientations) {
    for (uint32_t seed = 100; seed < 140; ++seed) {
        const std::vector<Pt> pts = qxtest::randomDistinct(4 + int(seed % 25), 40, seed);
        std::vector<Pt> ccw = ptHull32s(pts);
        if (ccw.size() < 3) continue;
        // The same hull in reverse vertex order checks that the results do not depend on
        // orientation.
        std::vector<Pt> cw(ccw.rbegin(), ccw.rend());
        double area, sum;
        qxtest::bruteBox(ccw, pts, &area, &sum);
        for (const auto* hull : {&ccw, &cw}) {
            float box[5];
            polyBox(*hull, 1, box);
            // Polygon box sides count pixels, one more than the span of the vertices, so 1 is
            // taken off each side before comparing with the brute-force area.
            EXPECT_NEAR((double(box[2]) - 1) * (box[3] - 1), area, 1e-4 * area + 1e-3) << "seed " << seed;
            // An angle within 1e-6 of the float value of pi/2 is replaced by the double value, so
            // the containment check uses the same axes the box was built on.
            const double ang = std::abs(box[4] - 1.5707964f) < 1e-6 ? M_PI / 2 : box[4];
            expectInsideBox(pts, box, ang, 1, 1);
            polyBox(*hull, 2, box);
            // Mode 2 is checked against the brute-force least sum of the two spans, again with 1
            // taken off each side.
            EXPECT_NEAR(double(box[2]) - 1 + box[3] - 1, sum, 1e-4 * sum + 1e-3) << "seed " << seed;
        }
    }
}

TEST(PolygonBox, SmallAndDegenerateCases) {
    float box[5];
    // A single vertex gives a 1 x 1 box centred on it, at angle 0.
    polyBox({{4, 6}}, 1, box);
    EXPECT_EQ(std::vector<float>(box, box + 5), (std::vector<float>{4, 6, 1, 1, 0}));
    // A horizontal segment of span 4 gives sides 5 and 1, centred at its midpoint (2, 0).
    polyBox({{0, 0}, {4, 0}}, 1, box);
    EXPECT_EQ(std::vector<float>(box, box + 5), (std::vector<float>{2, 0, 5, 1, 0}));
    // Longer side vertical: angle pi/2.
    polyBox({{0, 0}, {0, 9}, {3, 9}, {3, 0}}, 1, box);
    EXPECT_FLOAT_EQ(box[4], 1.5707964f);
    EXPECT_FLOAT_EQ(box[2], 10);
    EXPECT_FLOAT_EQ(box[3], 4);
    EXPECT_FLOAT_EQ(box[0], 1.5f);
    EXPECT_FLOAT_EQ(box[1], 4.5f);
    // Collinear polygon: the segment between its extremes, no NaN.
    polyBox({{0, 0}, {3, 3}, {6, 6}, {3, 3}}, 1, box);
    for (float v : box) EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(box[0], 3);
    EXPECT_FLOAT_EQ(box[1], 3);
    EXPECT_NEAR(box[2], std::sqrt(72.0) + 1, 1e-5);
    EXPECT_FLOAT_EQ(box[3], 1);
    EXPECT_NEAR(box[4], M_PI / 4, 1e-6);
    polyBox({{2, 2}, {2, 2}, {2, 2}}, 2, box);
    EXPECT_EQ(std::vector<float>(box, box + 5), (std::vector<float>{2, 2, 1, 1, 0}));
}

// Vertices more than 2^31 apart: the edge vectors are formed without
// wrapping, so the box still spans them.
// Float polygons far apart: edge lengths and box areas beyond the float range
// still give the polygon's own box (a rectangle tilted by 30 degrees, both
// orientations).
TEST(PolygonBox, FarApartFloatVertices) {
    // A 3u by u rectangle turned 30 degrees; u = 1 is the baseline, and from 1e19 up the squared
    // edge lengths exceed the float range.
    for (double u : {1.0, 1e19, 1e20, 1e30}) {
        const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
        const double local[4][2] = {{0, 0}, {3 * u, 0}, {3 * u, u}, {0, u}};
        for (bool reversed : {false, true})
            for (uint32_t mode : {1u, 2u}) {
                float hull[4][2], edges[4][2], box[5];
                for (int i = 0; i < 4; ++i) {
                    // reversed reads the corners as 3, 2, 1, 0, the opposite orientation.
                    const double* p = local[reversed ? 3 - i : i];
                    hull[i][0] = float(c * p[0] - s * p[1]);
                    hull[i][1] = float(s * p[0] + c * p[1]);
                }
                QXBI_REG_EncloseBox_32f(hull, edges, 4, mode, box);
                // The expected centre is the rectangle's own centre (1.5u, 0.5u) turned by the
                // same 30 degrees.
                const double cx = c * 1.5 * u - s * 0.5 * u, cy = s * 1.5 * u + c * 0.5 * u;
                EXPECT_NEAR(box[0], cx, 1e-4 * u) << u << " mode " << mode;
                EXPECT_NEAR(box[1], cy, 1e-4 * u) << u << " mode " << mode;
                // The +1 pixel matters at u = 1 with a tolerance of 1e-4, and is lost in the
                // tolerance at the larger scales.
                EXPECT_NEAR(box[2], 3 * u + 1, 1e-4 * u) << u << " mode " << mode;
                EXPECT_NEAR(box[3], u + 1, 1e-4 * u) << u << " mode " << mode;
                EXPECT_NEAR(box[4], M_PI / 6, 1e-4) << u << " mode " << mode;
            }
    }
}

TEST(PolygonBox, FarApartVertices) {
    // Opposite corners lie 3e9 apart in x, more than INT32_MAX (about 2.147e9), so a difference
    // formed in 32 bits would wrap.
    const std::vector<Pt> rect = {
        {-1500000000, -1000000000}, {1500000000, -1000000000}, {1500000000, 1000000000}, {-1500000000, 1000000000}};
    float box[5];
    for (uint32_t mode : {1u, 2u}) {
        polyBox(rect, mode, box);
        EXPECT_NEAR(box[2], 3e9, 3e9 * 1e-6) << mode;
        EXPECT_NEAR(box[3], 2e9, 2e9 * 1e-6) << mode;
        EXPECT_NEAR(box[0], 0, 1e3) << mode;
        EXPECT_NEAR(box[1], 0, 1e3) << mode;
    }

    // The buffer is sized for a 2 x 2 size, and the kernel is given the four points.
    const QXBI_SIZE size{2, 2};
    uint64_t b = 0;
    _QXBI_PtEncloseBoxBufferSize_32s(size, &b);
    std::vector<uint8_t> buf(b);
    uint32_t found = 0;
    ASSERT_EQ(
        _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(rect.data()), size, 4, &found, box, buf.data()),
        1);
    // The point box may give the sides in either order, so they are compared as max and min.
    EXPECT_NEAR(std::max(box[2], box[3]), 3e9, 3e9 * 1e-6);
    EXPECT_NEAR(std::min(box[2], box[3]), 2e9, 2e9 * 1e-6);
    EXPECT_NEAR(box[0], 0, 1e3);
    EXPECT_NEAR(box[1], 0, 1e3);
}

// Each case is a filled axis-aligned rectangle, whose rectangularity must be exactly 1 and whose
// box must be its own rectangle.
TEST(DomainBox, RectangularityAndRowDomains) {
    struct Case {
        int x0, y0, w, h;
        float rect;
    };
    const Case cases[] = {
        {2, 1, 5, 3, 1.0f}, {0, 0, 2, 2, 1.0f}, {3, 2, 5, 1, 1.0f}, {1, 1, 1, 1, 1.0f}, {4, 0, 1, 6, 1.0f}};
    const int W = 12, H = 9;
    for (const Case& c : cases) {
        std::vector<uint8_t> img(size_t(W) * H, 0);
        for (int y = c.y0; y < c.y0 + c.h; ++y)
            for (int x = c.x0; x < c.x0 + c.w; ++x) img[size_t(y) * W + x] = 1;
        qxtest::Labelled L;
        qxtest::label(img.data(), W, W, H, 8, L);
        ASSERT_EQ(L.model->domainCount, 1);
        QXBI_DOMAIN d = &L.model->domains[0];
        uint64_t b = 0;
        _QXBI_DomainRectangularityBufferSize(QXBI_SIZE{W, H}, &b);
        std::vector<uint8_t> buf(b);
        float r = -1, box[5];
        _QXBI_DomainRectangularity(d, &r, buf.data());
        EXPECT_FLOAT_EQ(r, c.rect);
        // Buffer sized for the bounding rectangle only.
        _QXBI_DomainEncloseBoxBufferSize(QXBI_SIZE{c.w, c.h}, &b);
        std::vector<uint8_t> small(b);
        _QXBI_DomainEncloseBox(d, box, small.data());
        // Centres are at pixel centres: x0 = 2 and w = 5 give 2 + 2 = 4. Sides are pixel counts,
        // the longer first.
        EXPECT_FLOAT_EQ(box[0], c.x0 + (c.w - 1) / 2.0f);
        EXPECT_FLOAT_EQ(box[1], c.y0 + (c.h - 1) / 2.0f);
        EXPECT_FLOAT_EQ(box[2], float(std::max(c.w, c.h)));
        EXPECT_FLOAT_EQ(box[3], float(std::min(c.w, c.h)));
        // Only single-row domains have a checked angle; for the others the axis order is not
        // tested.
        if (c.h == 1) {
            EXPECT_FLOAT_EQ(box[4], 0.0f);
        }
    }
}

struct CircleResult {
    float c[2];
    float r;
};

CircleResult circle(const std::vector<Pt>& pts) {
    // Fields preset to -1 show whether the call wrote them.
    CircleResult res{{-1, -1}, -1};
    QXBI_REG_EncloseCircle(reinterpret_cast<const int32_t(*)[2]>(pts.data()), int32_t(pts.size()), res.c, &res.r);
    return res;
}

TEST(EncloseCircle, ExactCases) {
    // The square's corners all lie on the circle through its diagonal: centre (1, 1), radius
    // sqrt(2).
    CircleResult r = circle({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    EXPECT_FLOAT_EQ(r.c[0], 1);
    EXPECT_FLOAT_EQ(r.c[1], 1);
    EXPECT_NEAR(r.r, std::sqrt(2.0f), 1e-6);
    r = circle({{5, 7}});
    EXPECT_EQ(r.c[0], 5);
    EXPECT_EQ(r.c[1], 7);
    EXPECT_EQ(r.r, 0);
    // Obtuse triangle: the circle on the longest side.
    r = circle({{0, 0}, {10, 0}, {4, 1}});
    EXPECT_FLOAT_EQ(r.c[0], 5);
    EXPECT_FLOAT_EQ(r.c[1], 0);
    EXPECT_FLOAT_EQ(r.r, 5);
    // Image form: a single pixel at (3, 2) gives centre (3, 2), radius 0.
    std::vector<uint8_t> img(5 * 4, 0);
    // The pixel is set at row 2, column 3 of the 5-wide image.
    img[2 * 5 + 3] = 1;
    uint64_t b = 0;
    _QXBI_BinEncloseCircleBufferSize_8u(QXBI_SIZE{5, 4}, &b);
    std::vector<uint8_t> buf(b);
    float c[2], rad = -1;
    _QXBI_BinEncloseCircle_8u_C1R(img.data(), 5, QXBI_SIZE{5, 4}, c, &rad, buf.data());
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(c[1], 2);
    EXPECT_EQ(rad, 0);
}

// Four points with collinear triples, and sets whose support changes often:
// always a finite circle that holds every point and is (near) the smallest.
TEST(EncloseCircle, Of4AndRandomSetsAreFiniteAndMinimal) {
    // The cases: three collinear points with an apex, four collinear points, one point four times,
    // a duplicated point with two others, and a symmetric diamond.
    const std::vector<std::vector<Pt>> four = {{{0, 0}, {1, 0}, {2, 0}, {1, 5}},
                                               {{0, 0}, {2, 0}, {4, 0}, {6, 0}},
                                               {{3, 3}, {3, 3}, {3, 3}, {3, 3}},
                                               {{0, 0}, {0, 0}, {5, 1}, {2, 9}},
                                               {{-7, 2}, {7, 2}, {0, 9}, {0, -5}}};
    for (const auto& q : four) {
        int32_t pts[4][2];
        for (int i = 0; i < 4; ++i) pts[i][0] = q[i][0], pts[i][1] = q[i][1];
        float c[2], r;
        _QXBI_REG_EncloseCircleOf4(pts, 1, c, &r);
        // A circle through collinear points would have no finite centre; the bound of 1e6 rejects
        // a huge but finite one as well.
        ASSERT_TRUE(std::isfinite(r) && r < 1e6f);
        double bx, by, br;
        qxtest::bruteCircle(q, &bx, &by, &br);
        EXPECT_NEAR(r, br, 1e-4 * br + 1e-4);
        // Every point must lie inside, with a relative slack of 1e-6 plus 1e-6 absolute.
        for (const Pt& p : q) EXPECT_LE(std::hypot(p[0] - c[0], p[1] - c[1]), r * (1 + 1e-6) + 1e-6);
    }
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        // The second argument alternates between 30 for odd seeds and 2000 for even ones.
        const std::vector<Pt> pts = qxtest::randomDistinct(3 + int(seed % 30), seed % 2 ? 30 : 2000, seed);
        const std::vector<Pt> hull = ptHull32s(pts);
        // The circle is built from the hull alone, yet it is checked against every point of the
        // set.
        const CircleResult res = circle(hull);
        ASSERT_TRUE(std::isfinite(res.r));
        for (const Pt& p : pts) EXPECT_LE(std::hypot(p[0] - res.c[0], p[1] - res.c[1]), res.r * (1 + 1e-6) + 1e-6);
        double bx, by, br;
        qxtest::bruteCircle(hull, &bx, &by, &br);
        EXPECT_NEAR(res.r, br, 1e-4 * br + 1e-4) << "seed " << seed;
    }
}

}  // namespace
