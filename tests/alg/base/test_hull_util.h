// Brute-force geometry oracles of the hull and enclosing-shape tests.
#ifndef QX_TEST_HULL_UTIL_H_
#define QX_TEST_HULL_UTIL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "qxbi_hull.h"

namespace qxtest {

using Pt = std::array<int32_t, 2>;

inline int64_t cross(const Pt& o, const Pt& a, const Pt& b) {
    return int64_t(a[0] - o[0]) * (b[1] - o[1]) - int64_t(a[1] - o[1]) * (b[0] - o[0]);
}

inline bool onSegment(const Pt& a, const Pt& b, const Pt& p) {
    return cross(a, b, p) == 0 && std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) &&
           std::min(a[1], b[1]) <= p[1] && p[1] <= std::max(a[1], b[1]);
}

inline bool inTriangle(const Pt& a, const Pt& b, const Pt& c, const Pt& p) {
    const int64_t d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// Strict hull vertices of a set of distinct points: the points that lie in no
// triangle and on no segment of the others.
inline std::set<Pt> hullVertices(const std::vector<Pt>& pts) {
    std::set<Pt> out;
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
        bool inside = false;
        for (size_t a = 0; a < n && !inside; ++a) {
            if (a == i) continue;
            for (size_t b = a + 1; b < n && !inside; ++b) {
                if (b == i) continue;
                if (onSegment(pts[a], pts[b], pts[i])) inside = true;
                for (size_t c = b + 1; c < n && !inside; ++c)
                    if (c != i && cross(pts[a], pts[b], pts[c]) != 0 && inTriangle(pts[a], pts[b], pts[c], pts[i]))
                        inside = true;
            }
        }
        if (!inside) out.insert(pts[i]);
    }
    return out;
}

inline std::vector<Pt> randomDistinct(int n, int range, uint32_t seed) {
    std::mt19937 rng(seed);
    std::set<Pt> s;
    while (int(s.size()) < n) s.insert(Pt{int32_t(rng() % range), int32_t(rng() % range)});
    std::vector<Pt> v(s.begin(), s.end());
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// Least area and least half-perimeter of a box flush with one hull edge
// (extents measured between point coordinates).
inline void bruteBox(const std::vector<Pt>& hull, const std::vector<Pt>& pts, double* area, double* sum) {
    *area = 1e300;
    *sum = 1e300;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Pt& a = hull[i];
        const Pt& b = hull[(i + 1) % hull.size()];
        const double ex = b[0] - a[0], ey = b[1] - a[1], l = std::sqrt(ex * ex + ey * ey);
        if (l == 0) continue;
        const double ux = ex / l, uy = ey / l;
        double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
        for (const Pt& p : pts) {
            const double u = p[0] * ux + p[1] * uy, v = -p[0] * uy + p[1] * ux;
            u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
        }
        *area = std::min(*area, (u1 - u0) * (v1 - v0));
        *sum = std::min(*sum, (u1 - u0) + (v1 - v0));
    }
}

// Smallest enclosing circle by trying every pair and triple.
inline void bruteCircle(const std::vector<Pt>& pts, double* cx, double* cy, double* r) {
    double best = 1e300;
    auto consider = [&](double x, double y) {
        double m = 0;
        for (const Pt& p : pts) m = std::max(m, (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y));
        if (m < best) best = m, *cx = x, *cy = y;
    };
    const size_t n = pts.size();
    if (n == 1) consider(pts[0][0], pts[0][1]);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            consider((pts[i][0] + pts[j][0]) / 2.0, (pts[i][1] + pts[j][1]) / 2.0);
            for (size_t k = j + 1; k < n; ++k) {
                const double ax = pts[i][0], ay = pts[i][1];
                const double d1x = pts[j][0] - ax, d1y = pts[j][1] - ay, d2x = pts[k][0] - ax, d2y = pts[k][1] - ay;
                const double det = d1x * d2y - d1y * d2x;
                if (det == 0) continue;
                const double a = (d1x * d1x + d1y * d1y) / 2, b = (d2x * d2x + d2y * d2y) / 2;
                consider(ax + (d2y * a - d1y * b) / det, ay + (d1x * b - d2x * a) / det);
            }
        }
    *r = std::sqrt(best);
}

// Hull of a point set through the 32s point kernel, in an output of the input's
// size (at least one element) and a buffer of exactly the reported size.
inline std::vector<Pt> ptHull32s(const std::vector<Pt>& pts) {
    uint64_t b = 0;
    _QXBI_PtConvexHullBufferSize_32s(uint32_t(pts.size()), &b);
    std::vector<uint8_t> buf(b);
    std::vector<Pt> out(std::max<size_t>(pts.size(), 1));
    uint32_t n = 0;
    _QXBI_PtConvexHull_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), int32_t(pts.size()),
                           reinterpret_cast<int32_t(*)[2]>(out.data()), &n, buf.data());
    out.resize(n);
    return out;
}

}  // namespace qxtest

#endif  // QX_TEST_HULL_UTIL_H_
