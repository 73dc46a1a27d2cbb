// The float point hull on sets whose hull points lie close together at an
// ordinary scale (dense curves, points nearly on a line through the set):
// the result must be a convex polygon of input points that holds every
// point, checked against a long-double geometry written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qxbi_hull.h"

namespace {

struct HullCheck {
    bool ok = true;
    std::string why;
};

// out[0 .. m) must be a polygon of input points, counter-clockwise on the
// screen (consecutive edges with cross products below zero; a reflex turn up
// to `turnTol` is taken as straight), holding every point within `reach` of
// its edges; one or two vertices only for a set within `reach` of that point
// or segment. Brute force over every edge and point.
HullCheck checkHull(const std::vector<float>& pts, const std::vector<float>& out, uint32_t m, double reach,
                    double turnTol) {
    HullCheck r;
    const size_t n = pts.size() / 2;
    if (m < 3) {
        if (m == 0) {
            r.ok = false;
            r.why = "no vertex";
            return r;
        }
        const long double ax = out[0], ay = out[1], bx = out[2 * (m - 1)], by = out[2 * (m - 1) + 1];
        const long double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
        for (size_t k = 0; k < n; ++k) {
            const long double px = pts[2 * k] - ax, py = pts[2 * k + 1] - ay;
            long double t = l2 > 0 ? (px * dx + py * dy) / l2 : 0;
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            const long double ex = px - t * dx, ey = py - t * dy;
            if (std::sqrt(ex * ex + ey * ey) > reach) {
                r.ok = false;
                r.why = std::to_string(m) + " vertices, point " + std::to_string(k) + " lies " +
                        std::to_string(double(std::sqrt(ex * ex + ey * ey))) + " off them";
                return r;
            }
        }
        return r;
    }
    for (uint32_t i = 0; i < m; ++i) {
        bool found = false;
        for (size_t k = 0; k < n && !found; ++k) found = pts[2 * k] == out[2 * i] && pts[2 * k + 1] == out[2 * i + 1];
        if (!found) {
            r.ok = false;
            r.why = "vertex " + std::to_string(i) + " is no input point";
            return r;
        }
    }
    for (uint32_t i = 0; i < m; ++i) {
        const long double ax = out[2 * i], ay = out[2 * i + 1];
        const long double bx = out[2 * ((i + 1) % m)], by = out[2 * ((i + 1) % m) + 1];
        const long double cx = out[2 * ((i + 2) % m)], cy = out[2 * ((i + 2) % m) + 1];
        const long double turn = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
        if (turn > turnTol) {
            r.ok = false;
            r.why = "reflex turn " + std::to_string(double(turn)) + " at vertex " + std::to_string((i + 1) % m);
            return r;
        }
        const long double len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
        if (len == 0) continue;
        for (size_t k = 0; k < n; ++k) {
            // Inside a counter-clockwise hull on the screen: (b - a) x (p - a) <= 0.
            const long double c = (bx - ax) * (pts[2 * k + 1] - ay) - (by - ay) * (pts[2 * k] - ax);
            if (c / len > reach) {
                r.ok = false;
                r.why = "point " + std::to_string(k) + " lies " + std::to_string(double(c / len)) + " outside edge " +
                        std::to_string(i);
                return r;
            }
        }
    }
    return r;
}

std::vector<float> hullOf(const std::vector<float>& pts, uint32_t* m) {
    const int32_t n = int32_t(pts.size() / 2);
    uint64_t bytes = 0;
    _QXBI_PtConvexHullBufferSize_32f(uint32_t(n), &bytes);
    std::vector<uint64_t> buf(bytes / 8 + 1);
    std::vector<float> out(pts.size() + 2, -7.0f);
    _QXBI_PtConvexHull_32f(reinterpret_cast<const float(*)[2]>(pts.data()), n,
                           reinterpret_cast<float(*)[2]>(out.data()), m, reinterpret_cast<uint8_t*>(buf.data()));
    return out;
}

}  // namespace

// Points on a circle, so close that every turn of the hull lies below
// FLT_EPSILON: the hull came back empty (2000 and 4000 points on the unit
// circle) or as a triangle that left points a whole radius outside.
TEST(FloatPointHull, DenseCurvesKeepTheirHull) {
    struct Case {
        int n;
        double radius;
        double cx, cy;
    };
    const Case cases[] = {
        {2000, 1.0, 0.0, 0.0}, {4000, 1.0, 0.5, -0.25}, {3000, 0.75, 3.0, 2.0}, {6000, 4.0, 0.0, 0.0}};
    for (const Case& c : cases) {
        std::vector<float> pts(2 * size_t(c.n));
        for (int i = 0; i < c.n; ++i) {
            const double a = 6.283185307179586 * i / c.n;
            pts[2 * i] = float(c.cx + c.radius * std::cos(a));
            pts[2 * i + 1] = float(c.cy + c.radius * std::sin(a));
        }
        uint32_t m = 0;
        const std::vector<float> out = hullOf(pts, &m);
        const HullCheck h = checkHull(pts, out, m, 1e-6 * c.radius, 1e-9);
        EXPECT_TRUE(h.ok) << c.n << " points on a circle of radius " << c.radius << ": " << h.why;
        // The points are in convex position: nearly all are vertices.
        EXPECT_GT(m, uint32_t(c.n / 4)) << c.n << " points, radius " << c.radius;
    }
}

// Sets of unit scale with points nearly on one line through the set (within
// the float rounding of their coordinates): the angular sort compared such
// pairs inconsistently, and the hull zigzagged through the set (interior
// points as vertices) or cut off true vertices 0.02 and more outside.
TEST(FloatPointHull, NearlyCollinearPointsInsideTheSet) {
    const std::vector<std::vector<float>> fixtures = {
        {0.593999982f,  0.2970002f,    0.109999999f, 0.0549999997f, 0.170000002f, 0.0850002021f,
         0.425999999f,  0.933000028f,  0.880999982f, 0.331999987f,  0.319000006f, 0.538999975f,
         0.842000008f,  0.167999998f,  0.904999971f, 0.503000021f,  0.577000022f, 0.796999991f,
         0.0359999985f, 0.0180001985f, 0.855000019f, 0.42750001f},
        {0.954999983f, 0.833999991f, 0.691999972f, 0.346000075f, 0.866999984f, 0.156000003f,
         0.307000011f, 0.126000002f, 0.287f,       0.143500194f, 0.675000012f, 0.337500006f,
         0.629000008f, 0.981999993f, 0.287f,       0.1435f,      0.723999977f, 0.374000013f,
         0.499000013f, 0.36500001f,  0.368999988f, 0.363999993f, 0.663999975f, 0.972000003f},
        {0.555999994f, 0.620000005f, 0.884000003f, 0.924000025f, 0.93599999f,  0.941999972f, 0.836000025f, 0.488999993f,
         0.35800001f,  0.644999981f, 0.931999981f, 0.465999991f, 0.588999987f, 0.294500083f, 0.643000007f, 0.321500212f,
         0.238999993f, 0.723999977f, 0.211999997f, 0.105999999f, 0.667999983f, 0.3340002f}};
    for (size_t f = 0; f < fixtures.size(); ++f) {
        uint32_t m = 0;
        const std::vector<float> out = hullOf(fixtures[f], &m);
        const HullCheck h = checkHull(fixtures[f], out, m, 1e-6, 1e-9);
        EXPECT_TRUE(h.ok) << "fixture " << f << ": " << h.why;
    }
    // The same kind of set drawn at random, and mirrored, turned a quarter
    // and moved by a power of two: a third of the points near the line
    // y = x / 2, the others anywhere in the unit square.
    int failures = 0;
    std::mt19937 rng(8);
    for (int it = 0; it < 20000; ++it) {
        const int n = 3 + int(rng() % 10);
        std::vector<float> pts(2 * size_t(n));
        for (int i = 0; i < n; ++i) {
            const float t = float(rng() % 1000) / 1000.0f;
            if (rng() % 3 == 0) {
                pts[2 * i] = t;
                pts[2 * i + 1] = 0.5f * t + float(rng() % 3) * 1e-7f;
            } else {
                pts[2 * i] = float(rng() % 1000) / 1000.0f;
                pts[2 * i + 1] = float(rng() % 1000) / 1000.0f;
            }
        }
        for (int move = 0; move < 4; ++move) {
            std::vector<float> q = pts;
            for (int i = 0; i < n; ++i) {
                const float x = pts[2 * i], y = pts[2 * i + 1];
                if (move == 1) q[2 * i] = -x;
                if (move == 2) q[2 * i] = -y, q[2 * i + 1] = x;
                if (move == 3) q[2 * i] = x + 2.0f, q[2 * i + 1] = y - 4.0f;
            }
            uint32_t m = 0;
            const std::vector<float> out = hullOf(q, &m);
            const HullCheck h = checkHull(q, out, m, 1e-6, 1e-9);
            if (!h.ok && ++failures <= 5) ADD_FAILURE() << "set " << it << ", move " << move << ": " << h.why;
        }
    }
    EXPECT_EQ(failures, 0);
}

// The float point box is built on that hull: for the same dense curves it
// found no box (status 0) where the least-area box is plain. Against the
// least-area box over every edge direction of the points, which are in
// convex position.
TEST(FloatPointHull, DenseCurvesHaveTheirBox) {
    struct Case {
        int n;
        double a, b, turn;
    };
    const Case cases[] = {{2000, 1.0, 1.0, 0.0}, {2000, 3.0, 1.0, 0.3}, {5000, 1.0, 1.0, 0.3}, {3000, 2.0, 0.5, 1.1}};
    for (const Case& c : cases) {
        std::vector<float> pts(2 * size_t(c.n));
        for (int i = 0; i < c.n; ++i) {
            const double t = 6.283185307179586 * i / c.n;
            const double x = c.a * std::cos(t), y = c.b * std::sin(t);
            pts[2 * i] = float(x * std::cos(c.turn) - y * std::sin(c.turn));
            pts[2 * i + 1] = float(x * std::sin(c.turn) + y * std::cos(c.turn));
        }
        long double best = 1e300L;
        for (int i = 0; i < c.n; ++i) {
            long double dx = pts[2 * ((i + 1) % c.n)] - pts[2 * i];
            long double dy = pts[2 * ((i + 1) % c.n) + 1] - pts[2 * i + 1];
            const long double len = std::sqrt(dx * dx + dy * dy);
            if (len == 0) continue;
            dx /= len, dy /= len;
            long double u0 = 1e300L, u1 = -1e300L, v0 = 1e300L, v1 = -1e300L;
            for (int k = 0; k < c.n; ++k) {
                const long double u = pts[2 * k] * dx + pts[2 * k + 1] * dy;
                const long double v = pts[2 * k + 1] * dx - pts[2 * k] * dy;
                u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
            }
            best = std::min(best, (u1 - u0) * (v1 - v0));
        }
        const QXBI_SIZE size{c.n, c.n};
        uint64_t bytes = 0;
        _QXBI_PtEncloseBoxBufferSize_32f(size, &bytes);
        std::vector<uint64_t> buf(bytes / 8 + 1);
        uint32_t found = 7;
        float box[5] = {0, 0, 0, 0, 0};
        const int32_t r = _QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(pts.data()), size, uint32_t(c.n),
                                                 &found, box, reinterpret_cast<uint8_t*>(buf.data()));
        ASSERT_EQ(r, 1) << c.n << " points on an ellipse " << c.a << " x " << c.b;
        EXPECT_EQ(found, 1u);
        EXPECT_NEAR(double(box[2]) * box[3], double(best), 1e-5 * double(best))
            << c.n << " points on an ellipse " << c.a << " x " << c.b;
    }
}
