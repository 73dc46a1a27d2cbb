// Hostile and careless calls of the base kernels: extreme coordinates,
// sizes whose byte counts do not fit 64 bits, origins far from the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "test_hull_util.h"

namespace {

using qxtest::Pt;

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

TEST(HostileHull, PointHullOfExtremeCoordinates) {
    // The corners of the whole range, interior points and points on the two
    // edges through the pivot (ties of the angular sort).
    const std::vector<Pt> pts = {{kMin, kMin}, {kMax, kMin}, {0, 0},    {kMax, kMax},
                                 {kMin, kMax}, {5, -7},      {0, kMin}, {kMin, 0}};
    const std::vector<Pt> want = {{kMin, kMax}, {kMax, kMax}, {kMax, kMin}, {kMin, kMin}};
    EXPECT_EQ(qxtest::ptHull32s(pts), want);
}

TEST(HostileHull, PointHullOfWideSetsMatchesBruteForce) {
    // Coordinates near +-1e9: the reference sums leave 32 bits, the brute-force
    // cross products stay inside 64.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::vector<Pt> pts = qxtest::randomDistinct(24, 2000, seed);
        for (Pt& p : pts) p = Pt{(p[0] - 1000) * 1000000, (p[1] - 1000) * 1000000};
        const std::vector<Pt> h = qxtest::ptHull32s(pts);
        EXPECT_EQ(std::set<Pt>(h.begin(), h.end()), qxtest::hullVertices(pts)) << seed;
    }
}

// Deque hull of a polyline in an output of its size.
std::vector<Pt> dequeHull(const std::vector<Pt>& pts, uint32_t flag) {
    std::vector<int32_t> dq(2 * pts.size());
    std::vector<Pt> out(pts.size());
    uint32_t n = 0;
    _QXBI_ConvexHullFromRowPoints(reinterpret_cast<const int32_t(*)[2]>(pts.data()), int32_t(pts.size()), dq.data(),
                                  flag, reinterpret_cast<int32_t(*)[2]>(out.data()), &n);
    out.resize(n);
    return out;
}

TEST(HostileHull, DequeHullOfExtremeCoordinates) {
    // Edges spanning the whole range both ways (cross products near 2^64) give
    // the hull of the same shape at unit scale, vertex for vertex.
    const std::vector<Pt> unit = {{-1, -1}, {1, 1}, {1, -1}};
    for (uint32_t flag : {0u, 1u}) {
        std::vector<Pt> big;
        for (const Pt& p : unit) big.push_back(Pt{p[0] < 0 ? kMin : p[0] > 0 ? kMax : 0, p[1] < 0 ? kMin : kMax});
        std::vector<Pt> want;
        for (const Pt& p : dequeHull(unit, flag))
            want.push_back(Pt{p[0] < 0 ? kMin : p[0] > 0 ? kMax : 0, p[1] < 0 ? kMin : kMax});
        ASSERT_EQ(want.size(), 3u) << flag;
        EXPECT_EQ(dequeHull(big, flag), want) << flag;
    }
}

}  // namespace
