// Statistics of values at the ends of the double range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qxbi_arith.h"
#include "qxbi_image.h"
#include "qxbs_stat.h"
#include "qxbm_householder.h"
#include "qxbm_matrix.h"

namespace {

// Deviations whose squares fall below the normal range: the deviation of
// values at a power-of-two scale s is s times the deviation of the unscaled
// values (2 for the textbook set below), exactly.
TEST(HostileStat, DoubleDeviationOfTinyValues) {
    const double unit[8] = {2, 4, 4, 4, 5, 5, 7, 9};
    for (int e : {0, -400, -520, -600, -800, -1000, -1060}) {
        const double s = std::ldexp(1.0, e);
        double v[8];
        for (int i = 0; i < 8; ++i) v[i] = unit[i] * s;
        double sd = -1;
        _QXBS_StdDev_64f(v, 8, &sd);
        EXPECT_EQ(sd, 2 * s) << "scale 2^" << e;
        const double pm[4] = {s, -s, s, -s};
        _QXBS_StdDev_64f(pm, 4, &sd);
        EXPECT_EQ(sd, s) << "scale 2^" << e;
    }
}

}  // namespace
