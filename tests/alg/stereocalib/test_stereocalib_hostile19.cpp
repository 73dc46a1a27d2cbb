// Point rectification in its integer form against the float form of the same
// computation: a point whose rectified position has no finite value (it
// lies on the rectified camera's plane at infinity, or its depth is 0 / 0)
// comes back as 0, as the header states; finite positions are the float
// form's truncated toward zero, saturating only where the int range ends.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qxbi_stereo_rectify.h"

namespace {

// The integer form's reading of a float position: truncated toward zero,
// saturating at the int range's ends, 0 for a position that is not finite.
int32_t ExpectedInteger(float v) {
    if (!std::isfinite(v)) return 0;
    const double d = std::trunc(static_cast<double>(v));
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Identity camera and rotation; the projection's third row (a, b, c) sets
// the rectified depth W = a x + b y + c of a point (x, y).
TEST(RectifyPointsHostile19, IntegerFormWithoutAFiniteResultGivesZero) {
    _QXB3D_BINOSTEREO_CAMERA_PARAM cam{};
    cam.K[0] = cam.K[4] = cam.K[8] = 1;
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* name;
        float a, b, c;  // third row of P
        std::vector<int32_t> points;
        bool someNotFinite;  // at least one coordinate of the float form is not finite
    };
    const Case cases[] = {
        {"depth 0 on the line x = 0: (0, 5) gives 0/0 and +inf", 1, 0, 0, {0, 5}, true},
        {"depth 0 on the line x = 0: (0, -5) gives 0/0 and -inf", 1, 0, 0, {0, -5}, true},
        {"depth 0 on the line y = 0: (7, 0) gives +inf and 0/0", 0, 1, 0, {7, 0}, true},
        {"depth 0 on the line y = 0: (-7, 0) gives -inf and 0/0", 0, 1, 0, {-7, 0}, true},
        {"depth 0 everywhere: every point at infinity", 0, 0, 0, {3, 4, -3, 4, 3, -4, -3, -4, 0, 0}, true},
        {"depth x - y: points on the diagonal", 1, -1, 0, {9, 9, -2, -2, 1000, 1000}, true},
        {"finite depths keep their truncation", 0, 0, 1, {12, -34, 2147483520, -2147483520, 5, 7}, false},
        {"tiny finite depth saturates", 0, 0, 1e-30f, {3, -3}, false},
        {"mixed: finite before and after points at infinity", 1, 0, 0, {2, 3, 0, 1, -4, 6, 0, -1, 8, 8}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float P[12] = {1, 0, 0, 0, 0, 1, 0, 0, c.a, c.b, c.c, 0};
        const int32_t n = static_cast<int32_t>(c.points.size() / 2);
        std::vector<float> fin(c.points.begin(), c.points.end());
        std::vector<float> fout(c.points.size(), -1.0f);
        _QXBI_StereoUndistortPoints_F32(fin.data(), n, &cam, R, P, fout.data());
        std::vector<int32_t> iout(c.points.size(), -1);
        _QXBI_StereoUndistortPoints(c.points.data(), n, &cam, R, P, iout.data());
        bool notFinite = false;
        for (size_t k = 0; k < fout.size(); ++k) {
            notFinite = notFinite || !std::isfinite(fout[k]);
            EXPECT_EQ(iout[k], ExpectedInteger(fout[k])) << "coordinate " << k << " float " << fout[k];
        }
        EXPECT_EQ(notFinite, c.someNotFinite);
    }
}

}  // namespace
