// Hostile callers, twenty-first part: the exported direction and distance of
// two points over the whole range of finite single-precision coordinates, and
// the mean transfer distance of a homography with pairs far off, against
// long-double references.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>

#include "qxbi_boardcommon.h"
#include "qxbi_cbsort.h"
#include "qxbi_homography.h"

namespace {

struct PairCase {
    float x1, y1, x2, y2;
};

// "(x, y)" with nine significant digits (tiny and huge values readable).
std::string pointText(float x, float y) {
    std::ostringstream o;
    o.precision(9);
    o << "(" << x << ", " << y << ")";
    return o.str();
}

// Relative difference of a float result from a long-double truth, in units
// of the float epsilon (0 when both are 0).
double ulpsOff(float got, long double truth) {
    if (truth == 0) return got == 0 ? 0.0 : INFINITY;
    return static_cast<double>(std::fabs((static_cast<long double>(got) - truth) / truth) / FLT_EPSILON);
}

// Pairs whose difference is finite but whose squared length leaves the
// normal single-precision range: above FLT_MAX (differences beyond about
// 1.8e19), below FLT_MIN (differences below about 1.1e-19, where dx^2 + dy^2
// loses bits as a subnormal or becomes 0), and pairs whose difference itself
// overflows although both points are finite. Ordinary pairs at both ends of
// the normal range close the table.
const PairCase kPairs[] = {
    {1e20f, 0, 0, 0},
    {3e19f, 4e19f, 0, 0},
    {-3e37f, 4e37f, 0, 0},
    {FLT_MAX, 0, 0, 0},
    {0, 0, 1.5e30f, -2.5e30f},
    {3e-25f, 4e-25f, 0, 0},
    {3e-21f, 4e-21f, 0, 0},
    {1e-30f, 0, 0, 0},
    {0, -7e-38f, 0, 0},
    {1e-40f, 1e-40f, 0, 0},
    {FLT_TRUE_MIN, 0, 0, 0},
    {1 + 1e-7f, 1, 1, 1 - 2e-7f},
    {3e38f, 0, -3e38f, 0},
    {2e38f, 1e38f, -2e38f, -1e38f},
    {-FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX},
    {4, 7, 1, 3},
    {1e18f, -1e18f, -1e18f, 1e18f},
    {1e-18f, 2e-18f, -1e-18f, 0},
};

}  // namespace

// The unit vector (p1 - p2) / |p1 - p2| and the distance |p1 - p2| of every
// pair of distinct finite points: within a few float roundings of the
// long-double values, the direction of unit length. Before, both were formed
// from dx^2 + dy^2 in single precision, which overflows for differences above
// about 1.8e19 and underflows below about 1.1e-19: (1e20, 0) from the origin
// had the distance inf and the direction (0, 0); (1e-30, 0) the distance 0
// and the direction (inf, NaN); (3e-25, 4e-25) the distance 0 and the
// direction (inf, inf); (3e-21, 4e-21) the distance 5.00006e-21 and the
// direction (0.599993, 0.799991), some 100 float roundings off; and (3e38, 0)
// from (-3e38, 0), whose difference overflows, the direction (NaN, 0). A
// distance above FLT_MAX is inf. Pairs whose squared length is a normal
// float keep their bits (exactly the values of the single-precision formula).
TEST(TargetHostile21, PairDirectionAndDistanceOverTheWholeRange) {
    for (const PairCase& c : kPairs) {
        SCOPED_TRACE("p1 " + pointText(c.x1, c.y1) + " p2 " + pointText(c.x2, c.y2));
        const long double dx = static_cast<long double>(c.x1) - c.x2, dy = static_cast<long double>(c.y1) - c.y2;
        const long double len = std::sqrt(dx * dx + dy * dy);
        const QXBI_POINT_32F p1{c.x1, c.y1}, p2{c.x2, c.y2};

        float d = -1, dc = -1;
        QXBI_Calib_Common_two_point_dis(&d, p1, p2);
        QXBI_CB_two_point_dis(&dc, p1, p2);
        EXPECT_EQ(d, dc);
        if (len > FLT_MAX) {
            EXPECT_EQ(d, INFINITY);
        } else {
            // Subnormal distances carry fewer bits: the bound is the
            // rounding of the result itself.
            const double bound = len < FLT_MIN ? static_cast<double>(FLT_TRUE_MIN / (len * FLT_EPSILON)) : 2.0;
            EXPECT_LE(ulpsOff(d, len), bound) << "distance " << d << " (" << static_cast<double>(len) << ")";
        }

        float v[2] = {-7, -7};
        QXBI_Commom_two_point_v(v, p1, p2);
        EXPECT_LE(ulpsOff(v[0], dx / len), 4.0) << "x " << v[0] << " (" << static_cast<double>(dx / len) << ")";
        EXPECT_LE(ulpsOff(v[1], dy / len), 4.0) << "y " << v[1] << " (" << static_cast<double>(dy / len) << ")";
        const double unit = std::hypot(static_cast<double>(v[0]), static_cast<double>(v[1]));
        EXPECT_NEAR(unit, 1.0, 4 * FLT_EPSILON);

        // Where dx^2 + dy^2 is a normal float the results are the single-
        // precision formula's, bit for bit.
        const float fx = c.x1 - c.x2, fy = c.y1 - c.y2, s = fx * fx + fy * fy;
        if (std::isfinite(fx) && std::isfinite(fy) && s >= FLT_MIN && s <= FLT_MAX) {
            const float l = std::sqrt(s);
            EXPECT_EQ(d, l);
            EXPECT_EQ(v[0], fx / l);
            EXPECT_EQ(v[1], fy / l);
        }
    }
}

// The mean transfer distance of an invertible H: 1 with the mean of the
// distances, also where a pair lies 1.8e19 or more from its mapped partner
// (its squared distance overflows single precision) or where the sum of the
// distances overflows while their mean does not. Before, such a call
// returned 0 (checked: QXB_STS_ERR), the result documented for an H that
// cannot be inverted. A pair mapped to infinity (w = 0) has no finite
// distance: still 0.
TEST(TargetHostile21, MeanTransferDistanceWithFarPairs) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        float pts2[8];
        long double mean;
    };
    const float pts1[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const long double big = FLT_MAX;
    const Case cases[] = {
        {{0, 0, 1, 0, 0, 1, 4e19f, 1}, (static_cast<long double>(4e19f) - 1) / 4},
        {{0, 0, 1, 0, -2e19f, 1, 1, 3e19f},
         (static_cast<long double>(2e19f) + static_cast<long double>(3e19f) - 1) / 4},
        {{3e38f, 0, 1, 0, 0, -3e38f, 1, 1}, (static_cast<long double>(3e38f) * 2 + 1) / 4},
        // Every distance about FLT_MAX: their sum overflows, their mean not.
        {{FLT_MAX, 0, -FLT_MAX, 0, 0, FLT_MAX, 0, -FLT_MAX},
         (big + (big + 1) + (big - 1) + std::sqrt(1 + (big + 1) * (big + 1))) / 4},
        {{0, 0, 1, 0, 0, 1, 2, 2}, std::sqrt(2.0L) / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("second points " + pointText(c.pts2[0], c.pts2[1]) + " ... " + pointText(c.pts2[6], c.pts2[7]));
        float mean = -7;
        EXPECT_EQ(_QXBI_HomographEstimateDistL2_32f(pts1, c.pts2, 4, identity, &mean), 1);
        EXPECT_LE(ulpsOff(mean, c.mean), 8.0) << mean << " (" << static_cast<double>(c.mean) << ")";
        float checkedMean = -7;
        EXPECT_EQ(QXBI_HomographEstimateDistL2_32f(pts1, c.pts2, 4, identity, &checkedMean), QXB_STS_OK);
        EXPECT_EQ(checkedMean, mean);
    }
    // A second point on the line that H^-1 sends to infinity.
    const float perspective[9] = {1, 0, 0, 0, 1, 0, 1, 0, 1};  // H^-1 has w = 1 - u
    const float pts2[8] = {0, 0, 0, 1, 0.5f, 0, 1, 0};
    float mean = -7;
    EXPECT_EQ(_QXBI_HomographEstimateDistL2_32f(pts1, pts2, 4, perspective, &mean), 0);
    EXPECT_EQ(mean, -7);
}
