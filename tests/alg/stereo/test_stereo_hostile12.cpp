// Hostile callers of the stereo engine, twelfth set: lines through the
// corners and edges of boxes, near the origin and far from it, and points
// against lines and segments along short directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxb3d_geo.h"

namespace {

// The ends of the chord of the line q + s d through the box, by the slab
// method in long double; false when the line misses the box.
bool chord(const QXB3D_GEO_LINE& line, const QXB3D_GEO_BOX& box, long double a[3], long double b[3]) {
    long double lo = -INFINITY, hi = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const long double q = line.point[k], d = line.dir[k];
        if (d == 0) {
            if (q < box.min[k] || q > box.max[k]) return false;
            continue;
        }
        long double s0 = (box.min[k] - q) / d, s1 = (box.max[k] - q) / d;
        if (s0 > s1) std::swap(s0, s1);
        lo = std::max(lo, s0);
        hi = std::min(hi, s1);
    }
    if (lo > hi) return false;
    for (int k = 0; k < 3; ++k) {
        a[k] = line.point[k] + lo * static_cast<long double>(line.dir[k]);
        b[k] = line.point[k] + hi * static_cast<long double>(line.dir[k]);
    }
    return true;
}

long double gap(const float* p, const long double* q) {
    long double m = 0;
    for (int k = 0; k < 3; ++k) m = std::max(m, std::fabs(static_cast<long double>(p[k]) - q[k]));
    return m;
}

// A line that enters a box at a corner (or along an edge) meets two or three
// faces there; rounding of the crossings (worse far from the origin) can make
// them differ by more than EPS, and they must still count as one point:
// the two points reported are the chord's two ends, not the entry corner
// twice. Boxes from unit scale to 1e6, entering at the minimum corner, at the
// maximum corner and on an edge, the line's point off the box and inside it.
TEST(StereoHostile12, LinesThroughBoxCornersGiveTheChordsEnds) {
    int checked = 0;
    for (const float base : {0.0f, 1.0f, 10.0f, 1000.0f, 3000.0f, -7000.0f, 1e5f, 1e6f}) {
        for (const float size : {1.0f, 1000.0f}) {
            const QXB3D_GEO_BOX box{{base, base, base}, {base + size, base + 2 * size, base + 3 * size}};
            const float corners[2][3] = {{box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]}};
            // From the minimum corner to the maximum one, and along an edge
            // of the face z = min.
            const float dirs[3][3] = {{1.0f, 2.0f, 3.0f}, {-1.0f, -2.0f, -3.0f}, {1.0f, 2.0f, 0.0f}};
            for (int c = 0; c < 2; ++c) {
                for (const auto& d : dirs) {
                    for (const float along : {-0.1f, 0.0f, 0.1f, 0.37f}) {
                        QXB3D_GEO_LINE line{};
                        for (int k = 0; k < 3; ++k) {
                            line.dir[k] = d[k];
                            line.point[k] = corners[c][k] + along * size * d[k];
                        }
                        long double a[3], b[3];
                        if (!chord(line, box, a, b)) continue;
                        long double len = 0;
                        for (int k = 0; k < 3; ++k) len = std::max(len, std::fabs(a[k] - b[k]));
                        if (len < 0.5L * size) continue;  // a touch, not a chord
                        SCOPED_TRACE(::testing::Message()
                                     << "box at " << base << " size " << size << ", corner " << c << ", dir " << d[0]
                                     << " " << d[1] << " " << d[2] << ", point at " << along);
                        int32_t count = -7;
                        float pts[6] = {};
                        ASSERT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&line, &box, &count, pts), 0);
                        ASSERT_EQ(count, 2);
                        // Each chord end is one of the two points, within a few
                        // units in the last place of the coordinates.
                        const long double tol = 1e-5L * (std::fabs(base) + size);
                        const bool direct = gap(pts, a) <= tol && gap(pts + 3, b) <= tol;
                        const bool swapped = gap(pts, b) <= tol && gap(pts + 3, a) <= tol;
                        EXPECT_TRUE(direct || swapped)
                            << "got (" << pts[0] << ", " << pts[1] << ", " << pts[2] << ") and (" << pts[3] << ", "
                            << pts[4] << ", " << pts[5] << ")";
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 100);
}

// Lines that enter or leave a box through a point of one of its edges, at
// any angle: the crossing on one face may lie up to EPS outside the other,
// and the two crossings of that end then lie more than EPS apart even at
// unit scale. The two points are still the chord's two ends (seeded random
// boxes from the origin to 1e5, edge points and directions into the box).
TEST(StereoHostile12, LinesThroughBoxEdgesGiveTheChordsEnds) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float bases[] = {0.0f, 10.0f, 1000.0f, -3000.0f, 1e5f};
    const float sizes[] = {1.0f, 100.0f, 1000.0f};
    int checked = 0;
    for (int it = 0; it < 20000; ++it) {
        const float base = bases[rng() % 5];
        const float size = sizes[rng() % 3];
        const QXB3D_GEO_BOX box{{base, base, base}, {base + size, base + 2 * size, base + 3 * size}};
        // A point of an edge: two coordinates on bounds, the third anywhere
        // along the edge; the direction towards a point inside the box.
        const int along = static_cast<int>(rng() % 3);
        float edge[3], inside[3];
        for (int k = 0; k < 3; ++k) {
            edge[k] = (rng() & 1) != 0 ? box.max[k] : box.min[k];
            inside[k] = box.min[k] + (0.1f + 0.8f * unit(rng)) * (box.max[k] - box.min[k]);
        }
        edge[along] = box.min[along] + unit(rng) * (box.max[along] - box.min[along]);
        const float shift = unit(rng) * 2.0f - 1.0f;
        QXB3D_GEO_LINE line{};
        for (int k = 0; k < 3; ++k) {
            line.dir[k] = inside[k] - edge[k];
            line.point[k] = edge[k] + shift * line.dir[k];
        }
        long double a[3], b[3];
        if (!chord(line, box, a, b)) continue;
        long double len = 0;
        for (int k = 0; k < 3; ++k) len = std::max(len, std::fabs(a[k] - b[k]));
        if (len < 0.01L * size) continue;
        int32_t count = -7;
        float pts[6] = {};
        ASSERT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&line, &box, &count, pts), 0) << "iteration " << it;
        ASSERT_EQ(count, 2) << "iteration " << it;
        const long double tol = 1e-4L * (std::fabs(base) + size);
        const bool direct = gap(pts, a) <= tol && gap(pts + 3, b) <= tol;
        const bool swapped = gap(pts, b) <= tol && gap(pts + 3, a) <= tol;
        ASSERT_TRUE(direct || swapped) << "iteration " << it << ": box at " << base << " size " << size << ", got ("
                                       << pts[0] << ", " << pts[1] << ", " << pts[2] << ") and (" << pts[3] << ", "
                                       << pts[4] << ", " << pts[5] << ")";
        ++checked;
    }
    EXPECT_GT(checked, 10000);
}

// The cases the chord rule must leave as they were: the x axis through
// [-1, 1]^3 gives (-1, 0, 0) then (1, 0, 0); a line touching the box only at
// the corner (1, 1, 1) gives that corner once; a line that misses gives no
// hit and leaves the count alone.
TEST(StereoHostile12, LineAndBoxPlainCasesUnchanged) {
    const QXB3D_GEO_BOX box{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
    int32_t count = -7;
    float pts[6] = {};
    const QXB3D_GEO_LINE axis{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    ASSERT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&axis, &box, &count, pts), 0);
    EXPECT_EQ(count, 2);
    const float want[6] = {-1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(pts[k], want[k]) << k;
    const QXB3D_GEO_LINE touch{{1.0f, 1.0f, 1.0f}, {1.0f, -1.0f, 0.0f}};
    ASSERT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&touch, &box, &count, pts), 0);
    EXPECT_EQ(count, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pts[k], 1.0f) << k;
    count = -7;
    const QXB3D_GEO_LINE miss{{0.0f, 3.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(QXB3D_GEO_LineBoxIntersec_32f(&miss, &box, &count, pts), QXB3D_GEO_ERR_NO_HIT);
    EXPECT_EQ(count, -7);
}

// A point against a line whose direction is far below unit length (any
// non-zero length describes the line): the distance of the same line along a
// direction of unit order, the perpendicular one, not the distance to the
// line's point. A zero direction still makes the line its point.
TEST(StereoHostile12, PointToLineAlongShortDirections) {
    struct Case {
        float p[3], q[3], d[3];
    };
    const Case cases[] = {{{5, 1, 0}, {0, 0, 0}, {1, 0, 0}},
                          {{-3, 2, 7}, {1, -1, 0.5f}, {0.25f, 2, -1}},
                          {{0.5f, 0.5f, 0.5f}, {2, 3, -1}, {-1, 0.5f, 3}}};
    for (const Case& c : cases) {
        long double dd = 0, qp[3], cr[3];
        for (int k = 0; k < 3; ++k) {
            dd += static_cast<long double>(c.d[k]) * c.d[k];
            qp[k] = static_cast<long double>(c.q[k]) - c.p[k];
        }
        cr[0] = c.d[1] * qp[2] - c.d[2] * qp[1];
        cr[1] = c.d[2] * qp[0] - c.d[0] * qp[2];
        cr[2] = c.d[0] * qp[1] - c.d[1] * qp[0];
        const long double truth = std::sqrt((cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / dd);
        for (const float s : {1.0f, 1e-3f, 1e-7f, 1e-8f, 1e-20f, 1e-40f}) {
            SCOPED_TRACE(::testing::Message() << "point " << c.p[0] << ", scale " << s);
            const QXB3D_GEO_LINE line{{c.q[0], c.q[1], c.q[2]}, {c.d[0] * s, c.d[1] * s, c.d[2] * s}};
            float d = -1.0f;
            ASSERT_EQ(QXB3D_GEO_Pnt2LineDis_32f(c.p, &line, &d), 0);
            EXPECT_NEAR(d, truth, 1e-5L * (1 + truth));
        }
    }
    const float origin[3] = {0, 0, 0};
    const QXB3D_GEO_LINE zero{{3, 4, 0}, {0, 0, 0}};
    float d = -1.0f;
    ASSERT_EQ(QXB3D_GEO_Pnt2LineDis_32f(origin, &zero, &d), 0);
    EXPECT_EQ(d, 5.0f);
}

// A point against a segment far below unit length, beside its middle: the
// distance to the segment (brute force in long double over the segment's
// nearest point), not the distance to its start.
TEST(StereoHostile12, PointToShortSegmentBesideItsMiddle) {
    for (const float s : {1e-3f, 1e-6f, 1e-7f, 1e-9f, 1e-20f}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const QXB3D_GEO_LINESEG seg{{0, 0, 0}, {s, 0, 0}};
        const float p[3] = {0.5f * s, s, 0.0f};
        float d = -1.0f;
        ASSERT_EQ(QXB3D_GEO_Pnt2LineSegDis_32f(p, &seg, &d), 0);
        EXPECT_NEAR(d, s, 1e-5 * s);
    }
}

}  // namespace
