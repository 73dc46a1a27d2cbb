// The stereo engine's plane fit quality, three-point plane and segment
// distances on shapes so small that the squares and products they form fall
// below the normal floating-point range, against long-double references and
// the same shapes at unit order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxb3d_geo.h"

namespace {

using LD = long double;

// Root mean square distance of the points from the plane, in long double
// (whose range holds the squares of every double).
LD rmsDistance(const std::vector<double>& p, const double pl[4]) {
    const LD len = std::sqrt(LD{pl[0]} * pl[0] + LD{pl[1]} * pl[1] + LD{pl[2]} * pl[2]);
    LD sum = 0;
    const size_t n = p.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        const LD v = (LD{pl[0]} * p[3 * i] + LD{pl[1]} * p[3 * i + 1] + LD{pl[2]} * p[3 * i + 2] + pl[3]) / len;
        sum += v * v;
    }
    return std::sqrt(sum / n);
}

// Points of unit order about 0.25 x - 0.5 y + z = 3 moved off it by up to
// +-0.5 along z, all multiplied by s.
std::vector<double> noisyPlanePoints(double s, int n) {
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> u(-5, 5), off(-0.5, 0.5);
    std::vector<double> pts;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        pts.insert(pts.end(), {x * s, y * s, (3.0 - 0.25 * x + 0.5 * y + off(rng)) * s});
    }
    return pts;
}

// The fit quality of points whose distances from the plane lie below about
// 1.5e-154: their squares fell below the normal double range, so the quality
// lost its bits (3e-160 came out 2.99998e-160) or vanished (0 for points
// 1e-170 off the plane). Now it is the points' root mean square distance at
// every scale; from 1e-150 up nothing changed.
TEST(StereoHostile20, FitQualityOfPointsVeryNearThePlane) {
    for (const double s : {1e-100, 1e-150, 1e-155, 1e-160, 1e-170, 1e-200, 1e-250, 1e-300}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const std::vector<double> pts = noisyPlanePoints(s, 30);
        const QXB3D_MATH_PF_POINTS set{0, 30, pts.data()};
        // The plane at unit order (its distances are those of the points) and
        // the one through the points' unscaled model.
        const double unit[4] = {0.25, -0.5, 1.0, -3.0 * s};
        const double along[4] = {0.0, 0.0, 1.0, -3.0 * s};
        for (const double* pl : {unit, along}) {
            double q = -1;
            _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&set, pl, &q);
            const LD want = rmsDistance(pts, pl);
            ASSERT_GT(want, 0);
            EXPECT_LE(std::fabs(q - want), 1e-14L * want) << q << " against " << static_cast<double>(want);
        }
    }
    // Points on a plane whose distances are exactly 1e-170 or 0.
    const double tiny = 1e-170;
    const std::vector<double> off = {0, 0, tiny, 1, 0, -tiny, 0, 1, tiny, 2, 2, -tiny};
    const double z0[4] = {0, 0, 1, 0};
    const QXB3D_MATH_PF_POINTS offSet{0, 4, off.data()};
    double q = -1;
    _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&offSet, z0, &q);
    EXPECT_EQ(q, tiny);
    const std::vector<double> on = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const QXB3D_MATH_PF_POINTS onSet{0, 3, on.data()};
    _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&onSet, z0, &q);
    EXPECT_EQ(q, 0.0);
}

// The three-point plane of points less than about 1e-154 apart: its normal,
// which carries the square of their spread, fell below the normal double
// range, so three points that are not collinear gave the zeros of collinear
// ones (or a normal of a few subnormal bits). Now the plane is that of the
// same points multiplied by 2^-e (e the exponent of their largest
// difference), bit for bit, with d scaled back: the plane scaled by 2^-2e.
// Collinear and coinciding points still give zeros.
TEST(StereoHostile20, ThreePointPlaneOfTinySpreads) {
    struct Case {
        const char* name;
        double base[3];  // where the points lie, multiplied by 2^k too
        bool scaleBase;
        double offs[9];  // offsets of the three points, multiplied by 2^k
    };
    const std::vector<Case> cases = {
        {"tilted at the origin", {0, 0, 0}, true, {0.5, -0.75, 0.25, 1.5, 0.25, -1.0, -0.5, 1.0, 0.75}},
        {"moved patch", {3, -2, 5}, true, {0.5, -0.75, 0.25, 1.5, 0.25, -1.0, -0.5, 1.0, 0.75}},
        {"plane x = 1", {1, 0, 0}, false, {0, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"plane z = -7 downwards", {0, 0, -7}, false, {0, 0, 0, 0, 1, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        for (const int k : {-300, -480, -520, -560, -600, -700, -900, -1000}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", 2^" << k);
            double pts[9], unitPts[9];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    const double b = c.scaleBase ? std::ldexp(c.base[j], k) : c.base[j];
                    pts[3 * i + j] = b + std::ldexp(c.offs[3 * i + j], k);
                    // The same points at unit order: differences of the
                    // scaled points are those above times 2^-k, exactly.
                    unitPts[3 * i + j] = std::ldexp(b, -k) + c.offs[3 * i + j];
                }
            }
            double plane[4] = {-9, -9, -9, -9};
            _QXB3D_MATH_PF_ThreePointEstimate_64f(pts, plane);
            // Every point lies on the plane, whose normal keeps the full
            // precision of the normal double range.
            const LD len = std::sqrt(LD{plane[0]} * plane[0] + LD{plane[1]} * plane[1] + LD{plane[2]} * plane[2]);
            ASSERT_GT(len, LD{DBL_MIN} * 0x1p53L) << plane[0] << " " << plane[1] << " " << plane[2] << " " << plane[3];
            LD spread = 0;
            for (int i = 1; i < 3; ++i)
                for (int j = 0; j < 3; ++j) spread = std::max(spread, std::fabs(LD{pts[3 * i + j]} - pts[j]));
            for (int i = 0; i < 3; ++i) {
                const double* p = pts + 3 * i;
                const LD v = (LD{plane[0]} * p[0] + LD{plane[1]} * p[1] + LD{plane[2]} * p[2] + plane[3]) / len;
                EXPECT_LE(std::fabs(v), 1e-15L * spread) << "point " << i;
            }
            EXPECT_GE(plane[2], 0.0);
            if (c.scaleBase) {
                // The unit-order problem's plane times a power of two r: the
                // normal n r, d (times 2^k for the points' scale) d r 2^k.
                double want[4];
                _QXB3D_MATH_PF_ThreePointEstimate_64f(unitPts, want);
                const int big = std::fabs(want[0]) >= std::fabs(want[1]) && std::fabs(want[0]) >= std::fabs(want[2])
                                    ? 0
                                    : (std::fabs(want[1]) >= std::fabs(want[2]) ? 1 : 2);
                const int r = std::ilogb(plane[big]) - std::ilogb(want[big]);
                for (int j = 0; j < 3; ++j) EXPECT_EQ(plane[j], std::ldexp(want[j], r)) << j;
                EXPECT_EQ(plane[3], std::ldexp(want[3], r + k)) << want[3];
            }
        }
    }
    // Collinear and coinciding points give zeros as at every scale.
    const double t = 1e-200;
    const double line[9] = {0, 0, 0, t, 2 * t, 0, 2 * t, 4 * t, 0};
    const double same[9] = {t, t, t, t, t, t, t, t, t};
    for (const double* p : {line, same}) {
        double plane[4] = {-9, -9, -9, -9};
        _QXB3D_MATH_PF_ThreePointEstimate_64f(p, plane);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(plane[j], 0.0) << j;
    }
}

// Distance from p to the segment a-b in long double.
LD segmentDistance(const float* p, const float* a, const float* b) {
    LD e[3], pa[3];
    for (int k = 0; k < 3; ++k) {
        e[k] = LD{b[k]} - a[k];
        pa[k] = LD{p[k]} - a[k];
    }
    const LD ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    LD t = ee > 0 ? (e[0] * pa[0] + e[1] * pa[1] + e[2] * pa[2]) / ee : 0;
    t = std::min(LD{1}, std::max(LD{0}, t));
    LD s = 0;
    for (int k = 0; k < 3; ++k) {
        const LD d = pa[k] - t * e[k];
        s += d * d;
    }
    return std::sqrt(s);
}

// Segments and points whose offsets lie near 1e-25: the sign tests on their
// dot products (products of about 1e-50) underflowed to 0, so a point beyond
// an end was measured against the segment's line (1e-25 for a point at
// 1.41e-25 from the end), and a point outside a small triangle on the
// extension of one of its edges came out 0 from it. Now each distance follows
// the same shape at unit order, scaled, and the long-double distance.
TEST(StereoHostile20, SegmentAndPolygonDistancesOfTinyShapes) {
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> grid(-16, 16);
    for (const int k : {-40, -64, -80, -90, -100}) {
        SCOPED_TRACE(::testing::Message() << "2^" << k);
        for (int trial = 0; trial < 300; ++trial) {
            // Grid points (multiples of 1/4 within +-4) at unit order and
            // multiplied by 2^k, both exact in float.
            float u[9], s[9];
            for (int j = 0; j < 9; ++j) {
                u[j] = static_cast<float>(grid(rng)) * 0.25f;
                s[j] = std::ldexp(u[j], k);
            }
            const QXB3D_GEO_LINESEG segU{{u[3], u[4], u[5]}, {u[6], u[7], u[8]}};
            const QXB3D_GEO_LINESEG segS{{s[3], s[4], s[5]}, {s[6], s[7], s[8]}};
            float du = -1, ds = -1;
            ASSERT_EQ(QXB3D_GEO_Pnt2LineSegDis_32f(u, &segU, &du), 0);
            ASSERT_EQ(QXB3D_GEO_Pnt2LineSegDis_32f(s, &segS, &ds), 0);
            const LD want = segmentDistance(s, s + 3, s + 6);
            EXPECT_LE(std::fabs(ds - want), 1e-6L * std::ldexp(1.0L, k) + 2e-6L * want)
                << "trial " << trial << ": " << ds << " against " << static_cast<double>(want);
            EXPECT_LE(std::fabs(static_cast<LD>(ds) - std::ldexp(LD{du}, k)), 2e-6L * std::ldexp(LD{du}, k) + 1e-45L)
                << "trial " << trial;
        }
    }
    // A point beyond each end on the segment's line side, and a triangle with
    // a point outside it on the extension of its closing edge.
    const float t = 1e-25f;
    const QXB3D_GEO_LINESEG seg{{0, 0, 0}, {t, 0, 0}};
    const float before[3] = {-t, t, 0}, after[3] = {2 * t, t, 0};
    for (const float* p : {before, after}) {
        float d = -1;
        ASSERT_EQ(QXB3D_GEO_Pnt2LineSegDis_32f(p, &seg, &d), 0);
        const LD want = segmentDistance(p, seg.start, seg.end);
        EXPECT_NEAR(d, static_cast<double>(want), 1e-6 * static_cast<double>(want));
    }
    const float tri[9] = {0, 0, 0, t, 0, 0, t, t, 0};
    const QXB3D_GEO_POLYGON poly{3, tri};
    const float outside[3] = {-t, -t, 0};
    float d = -1;
    ASSERT_EQ(QXB3D_GEO_Pnt2PolyDis_32f(outside, &poly, &d), 0);
    EXPECT_NEAR(d, std::sqrt(2.0) * t, 1e-6 * t);
}

// Distance between a segment and a plane in long double: 0 where the ends'
// heights differ in sign (or one is 0), else the smaller height.
LD segmentPlaneDistance(const float* a, const float* b, const float* pl) {
    const LD len = std::sqrt(LD{pl[0]} * pl[0] + LD{pl[1]} * pl[1] + LD{pl[2]} * pl[2]);
    const LD ha = (LD{pl[0]} * a[0] + LD{pl[1]} * a[1] + LD{pl[2]} * a[2] + pl[3]) / len;
    const LD hb = (LD{pl[0]} * b[0] + LD{pl[1]} * b[1] + LD{pl[2]} * b[2] + pl[3]) / len;
    if ((ha <= 0 && hb >= 0) || (ha >= 0 && hb <= 0)) return 0;
    return std::min(std::fabs(ha), std::fabs(hb));
}

// A segment near 1e-25 above a plane: the product of the crossing's offsets
// from the two ends (about 1e-50) underflowed to 0 and was taken for a
// crossing inside the segment, distance 0. Now the segments that do not cross
// keep their height at every scale, and those that cross give 0.
TEST(StereoHostile20, SegmentToPlaneDistanceOfTinySegments) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grid(-16, 16);
    const float plane[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    const float tilted[4] = {0.5f, -0.25f, 1.0f, 0.0f};
    for (const float* pc : {plane, tilted}) {
        for (const int k : {-40, -64, -80, -90, -100}) {
            SCOPED_TRACE(::testing::Message() << "2^" << k << ", plane " << pc[0] << " " << pc[1]);
            const QXB3D_GEO_PLANE pl{{pc[0], pc[1], pc[2], pc[3]}};
            for (int trial = 0; trial < 300; ++trial) {
                float s[6];
                for (int j = 0; j < 6; ++j) s[j] = std::ldexp(static_cast<float>(grid(rng)) * 0.25f, k);
                // Segments parallel to the plane meet the absolute EPS of
                // the in-plane test at these scales; they are left out.
                if (pc[0] * (s[0] - s[3]) + pc[1] * (s[1] - s[4]) + pc[2] * (s[2] - s[5]) == 0.0f) continue;
                const QXB3D_GEO_LINESEG seg{{s[0], s[1], s[2]}, {s[3], s[4], s[5]}};
                float d = -1;
                ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&seg, &pl, &d), 0);
                const LD want = segmentPlaneDistance(s, s + 3, pc);
                EXPECT_LE(std::fabs(d - want), 2e-6L * want + 1e-6L * std::ldexp(1.0L, k))
                    << "trial " << trial << ": " << d << " against " << static_cast<double>(want);
            }
        }
    }
    const float t = 1e-25f;
    const QXB3D_GEO_LINESEG above{{0, 0, t}, {0, 0, 2 * t}};
    const QXB3D_GEO_PLANE z0{{0, 0, 1, 0}};
    float d = -1;
    ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&above, &z0, &d), 0);
    EXPECT_NEAR(d, t, 1e-6 * t);
}

}  // namespace
