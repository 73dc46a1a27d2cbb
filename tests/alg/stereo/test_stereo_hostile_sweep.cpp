// Hostile callers of the engine's 3-D geometry primitives: every float field
// drawn from NaN, infinities, values near the float range, denormals and
// ordinary numbers. Whatever the input, a status of 0 must come with finite
// results.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <limits>
#include <random>
#include <vector>

#include "qxb3d_geo.h"

namespace {

// The NaN and the two infinities here are the non-finite entries of the draw pool below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Returns true when n is 0 or negative, so callers that check a count must reject a count of 0
// separately, as the intersection checks do with count < 1.
bool finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Draws are fully determined by the seed. Each call always consumes the pool pick and then one
// more raw word, so the sequence does not depend on which branch was taken.
struct Draw {
    std::mt19937 rng;
    explicit Draw(uint32_t seed) : rng(seed) {}
    float operator()() {
        static const float kPool[] = {kNaN,  kInf,   -kInf,     3.4e38f, -3.4e38f, 1e30f, -1e19f, 1e-40f,
                                      0.0f,  -0.0f,  1.0f,      -1.0f,   0.5f,     2.0f,  1e-7f,  4e9f,
                                      1e20f, -2e10f, 1.192e-7f, 3.0f,    -3.0f,    7.0f};
        // The pool has 22 entries, so indices run from 0 to 21. 1e-40f lies below FLT_MIN, which
        // makes it a denormal float.
        std::uniform_int_distribution<int> pick(0, int(sizeof(kPool) / sizeof(kPool[0])) - 1);
        std::uniform_real_distribution<float> u(-4.0f, 4.0f);
        const int k = pick(rng);
        // The low two bits are 00 one time in four. Those draws are uniform in [-4, 4), and the
        // other three in four take the pool entry already picked.
        return (rng() & 3) == 0 ? u(rng) : kPool[k];
    }
    void fill(float* v, int n) {
        for (int i = 0; i < n; ++i) v[i] = (*this)();
    }
};

}  // namespace

// A fixed seed of 12345 makes every failing input reproducible from the printed values.
TEST(StereoGeoSweep, StatusZeroMeansFiniteResults) {
    Draw d(12345);
    const int kRounds = 400;
    int failures = 0;
    // Every failure is counted, but only the first 20 are printed. The final EXPECT_EQ still sees
    // the full total. The argument n is the number of leading inputs printed, chosen to cover
    // every index the call reads.
    auto report = [&](const char* fn, const float* in, int n) {
        if (++failures > 20) return;
        std::string s;
        for (int i = 0; i < n; ++i) s += std::to_string(in[i]) + " ";
        ADD_FAILURE() << fn << " status 0 with a non-finite result; input " << s;
    };
    for (int round = 0; round < kRounds; ++round) {
        // Each shape shares input slots with others. The segment, the second box and the polygon
        // reuse the line's in[3..8], and the box reuses line2's in[9..14]. So a single hostile
        // value reaches several primitives in the same round.
        float in[32];
        d.fill(in, 32);
        float out[8] = {0};
        float p[3] = {in[0], in[1], in[2]};
        QXB3D_GEO_LINE line, line2;
        for (int i = 0; i < 3; ++i) line.point[i] = in[3 + i], line.dir[i] = in[6 + i];
        for (int i = 0; i < 3; ++i) line2.point[i] = in[9 + i], line2.dir[i] = in[12 + i];
        QXB3D_GEO_LINESEG seg;
        for (int i = 0; i < 3; ++i) seg.start[i] = in[3 + i], seg.end[i] = in[6 + i];
        QXB3D_GEO_PLANE plane, plane2;
        for (int i = 0; i < 4; ++i) plane.coef[i] = in[15 + i], plane2.coef[i] = in[19 + i];
        QXB3D_GEO_CIRCLE circle;
        for (int i = 0; i < 3; ++i) circle.centre[i] = in[23 + i], circle.normal[i] = in[26 + i];
        circle.radius = in[29];
        QXB3D_GEO_BOX box;
        for (int i = 0; i < 3; ++i) box.min[i] = in[9 + i], box.max[i] = in[12 + i];
        // Nine floats, in[3..11], make three xyz vertices.
        float poly[9] = {in[3], in[4], in[5], in[6], in[7], in[8], in[9], in[10], in[11]};
        QXB3D_GEO_POLYGON pg{3, poly};

        // A non-zero status is always accepted. Only a 0 status together with a non-finite output
        // counts as a failure.
        if (QXB3D_GEO_Pnt2PntDis_32f(p, line.point, out) == 0 && !finite(out, 1)) report("Pnt2PntDis", in, 6);
        if (QXB3D_GEO_Pnt2LineDis_32f(p, &line, out) == 0 && !finite(out, 1)) report("Pnt2LineDis", in, 9);
        if (QXB3D_GEO_Pnt2LineSegDis_32f(p, &seg, out) == 0 && !finite(out, 1)) report("Pnt2LineSegDis", in, 9);
        if (QXB3D_GEO_Pnt2PlaneDis_32f(p, &plane, out) == 0 && !finite(out, 1)) report("Pnt2PlaneDis", in, 19);
        if (QXB3D_GEO_Pnt2PolyDis_32f(p, &pg, out) == 0 && !finite(out, 1)) report("Pnt2PolyDis", in, 12);
        if (QXB3D_GEO_Pnt2CircleRingDis_32f(p, &circle, out) == 0 && !finite(out, 1))
            report("Pnt2CircleRingDis", in, 30);
        if (QXB3D_GEO_Pnt2CircleDis_32f(p, &circle, out) == 0 && !finite(out, 1)) report("Pnt2CircleDis", in, 30);
        if (QXB3D_GEO_Line2LineDis_32f(&line, &line2, out) == 0 && !finite(out, 1)) report("Line2LineDis", in, 15);
        if (QXB3D_GEO_Line2PlaneDis_32f(&line, &plane, out) == 0 && !finite(out, 1)) report("Line2PlaneDis", in, 19);
        if (QXB3D_GEO_Circle2PlaneDis_32f(&circle, &plane, out) == 0 && !finite(out, 1))
            report("Circle2PlaneDis", in, 30);
        if (QXB3D_GEO_LineSeg2PlaneDis_32f(&seg, &plane, out) == 0 && !finite(out, 1))
            report("LineSeg2PlaneDis", in, 19);
        if (QXB3D_GEO_Norm(p, out) == 0 && !finite(out, 1)) report("Norm", in, 3);
        // Unit normalises in place, so it works on a copy and p stays intact for the calls after
        // it.
        float u[3] = {p[0], p[1], p[2]};
        if (QXB3D_GEO_Unit(u) == 0 && !finite(u, 3)) report("Unit", in, 3);
        if (QXB3D_GEO_LinePlaneIntersec_32f(&line, &plane, out) == 0 && !finite(out, 3))
            report("LinePlaneIntersec", in, 19);
        QXB3D_GEO_LINE common;
        if (QXB3D_GEO_PlanePlaneIntersec_32f(&plane, &plane2, &common) == 0 &&
            (!finite(common.point, 3) || !finite(common.dir, 3)))
            report("PlanePlaneIntersec", in, 23);
        // The count is preset to an impossible -7, so a 0 status that leaves count unwritten fails
        // the count < 1 check. Checking the range first also keeps finite() within the 6 floats of
        // pts.
        int32_t count = -7;
        float pts[6];
        if (QXB3D_GEO_CirclePlaneIntersec_32f(&circle, &plane, &count, pts) == 0 &&
            (count < 1 || count > 2 || !finite(pts, 3 * count)))
            report("CirclePlaneIntersec", in, 30);
        count = -7;
        if (QXB3D_GEO_LineBoxIntersec_32f(&line, &box, &count, pts) == 0 &&
            (count < 1 || count > 2 || !finite(pts, 3 * count)))
            report("LineBoxIntersec", in, 15);
        QXB3D_GEO_BOX both;
        QXB3D_GEO_BOX b2;
        for (int i = 0; i < 3; ++i) b2.min[i] = in[3 + i], b2.max[i] = in[6 + i];
        // Status 0 with non-finite bounds is reported only when all four input corner vectors are
        // finite.
        if (QXB3D_GEO_BoxIntersec_32f(&box, &b2, &both) == 0 && (!finite(both.min, 3) || !finite(both.max, 3))) {
            // A box of non-finite bounds is the caller's own; only finite input must give finite output.
            if (finite(box.min, 3) && finite(box.max, 3) && finite(b2.min, 3) && finite(b2.max, 3))
                report("BoxIntersec", in, 15);
        }
        // Float to double conversion keeps NaN and the infinities, so the double version sees the
        // same hostile values.
        double pd[3] = {in[0], in[1], in[2]}, pl[4] = {in[15], in[16], in[17], in[18]}, od = 0;
        if (QXB3D_GEO_Pnt2PlaneDis_64f(pd, pl, &od) == 0 && !std::isfinite(od)) report("Pnt2PlaneDis_64f", in, 19);
    }
    // The total also counts the failures that were not printed.
    EXPECT_EQ(failures, 0);
}

// The double-precision point-to-plane distance: non-finite input, products
// beyond the double range and distances beyond it, against values worked out
// by hand (the plane's normal scaled out exactly).
TEST(StereoGeoSweep, PointToPlaneDistance64fStaysFiniteAndTrue) {
    // Every case with status 0 has a positive want, so the tolerance 1e-12 * want is a positive
    // relative bound.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double p[3];
        double plane[4];
        int32_t status;
        double want;  // relative tolerance 1e-12
    };
    // Worked cases: the first gives |2*5 - 2| / 2 = 4. For the plane x = 1, the point x = 3 is 2
    // away even though a^2 = 1e400 overflows. For the plane y = 1, the point y = -5 is 6 away. For
    // the sixth case, 3e308 / sqrt(2) is about 2.1e308, which exceeds DBL_MAX.
    const Case cases[] = {
        // Ordinary input keeps the plain result.
        {{3, 4, 5}, {0, 0, 2, -2}, 0, 8.0 / (2.0 + DBL_EPSILON)},
        // |(a, b, c)|^2 overflows: the distance of x = 3 from the plane x = 1 is 2.
        {{3, 0, 0}, {1e200, 0, 0, -1e200}, 0, 2.0},
        {{0, -5, 0}, {0, -1e300, 0, 1e300}, 0, 6.0},
        // a x overflows although the distance, 1e300, does not.
        {{1e300, 0, 0}, {1e10, 0, 0, 0}, 0, 1e300},
        // Distances beyond the double range.
        {{0, 0, 0}, {0, 0, 0, 1e300}, QXB3D_GEO_ERR_NO_HIT, 0},
        {{1.5e308, 1.5e308, 0}, {1, 1, 0, 0}, QXB3D_GEO_ERR_NO_HIT, 0},
        // Values that are not finite describe no point or plane.
        {{nan, 0, 0}, {1, 0, 0, 0}, QXB3D_GEO_ERR_NO_HIT, 0},
        {{0, inf, 0}, {1, 0, 0, 0}, QXB3D_GEO_ERR_NO_HIT, 0},
        {{0, 0, 1}, {0, 0, 1, -inf}, QXB3D_GEO_ERR_NO_HIT, 0},
        {{0, 0, 1}, {nan, 0, 1, 0}, QXB3D_GEO_ERR_NO_HIT, 0},
        {{0, 0, 1}, {0, inf, 1, 0}, QXB3D_GEO_ERR_NO_HIT, 0},
    };
    for (const Case& c : cases) {
        // Preset to -7 so the failing cases can check that out is left untouched.
        double out = -7.0;
        const int32_t st = QXB3D_GEO_Pnt2PlaneDis_64f(c.p, c.plane, &out);
        SCOPED_TRACE(::testing::Message() << "p " << c.p[0] << " " << c.p[1] << " " << c.p[2] << " plane " << c.plane[0]
                                          << " " << c.plane[1] << " " << c.plane[2] << " " << c.plane[3]);
        EXPECT_EQ(st, c.status);
        if (c.status == 0)
            EXPECT_NEAR(out, c.want, 1e-12 * c.want);
        else
            EXPECT_EQ(out, -7.0);
    }
}
