// Hostile callers of the stereo engine, twelfth set: lines through the
// corners and edges of boxes far from the origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
// faces there; rounding of the crossing far from the origin can make those
// crossings differ by more than EPS, and they must still count as one point:
// the two points reported are the chord's two ends, not the entry corner
// twice. Boxes from unit scale to 1e6, entering at the minimum corner, at the
// maximum corner and on an edge, the line's point off the box and inside it.
TEST(StereoHostile12, LineThroughABoxCornerFarFromTheOrigin) {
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

}  // namespace
