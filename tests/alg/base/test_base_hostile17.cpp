// Point boxes of integer sets far from the origin, against long-double
// containment and against the same set moved next to the origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_hull.h"

namespace {

struct BoxCall {
    int32_t rc = -1;
    uint32_t found = 0;
    float box[5] = {0, 0, 0, 0, 0};
};

BoxCall ptBox(const std::vector<int32_t>& p) {
    const int32_t n = int32_t(p.size() / 2);
    const QXBI_SIZE s{n, n};
    uint64_t bytes = 0;
    _QXBI_PtEncloseBoxBufferSize_32s(s, &bytes);
    std::vector<uint8_t> buf(bytes);
    BoxCall r;
    r.rc = _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(p.data()), s, uint32_t(n), &r.found, r.box,
                                  buf.data());
    return r;
}

long double halfStep(float v) {
    return ((long double)std::nextafter(std::abs(v), FLT_MAX) - (long double)std::abs(v)) / 2;
}

// How far the farthest point lies outside the box, in long double, less what
// the float form of the box cannot avoid: half a float step of each centre
// coordinate, and the rounding of sides and angle.
long double excess(const std::vector<int32_t>& p, const float box[5]) {
    const long double a = (long double)box[4] / 57.29578L, c = std::cos(a), s = std::sin(a);
    const long double tol = halfStep(box[0]) + halfStep(box[1]) + 1e-6L * (box[2] + box[3]) + 1e-3L;
    long double worst = -1;
    for (size_t i = 0; i < p.size(); i += 2) {
        const long double dx = p[i] - (long double)box[0], dy = p[i + 1] - (long double)box[1];
        worst = std::max(worst, std::abs(dx * c + dy * s) - (long double)box[2] / 2);
        worst = std::max(worst, std::abs(-dx * s + dy * c) - (long double)box[3] / 2);
    }
    return worst - tol;
}

}  // namespace

// Random sets of 3 to 22 points with extents from 10 to 10^5, placed from 2^24
// to about 10^9 from the origin: every point lies in the returned box. Sides and angle come
// from differences only, so they equal bit for bit those of the same set moved
// by an integer shift next to the origin, and the centre moves by that shift
// to within two float steps of the larger centre coordinate.
TEST(BaseHostile17, FarIntegerPointBoxesHoldEveryPoint) {
    int bad = 0;
    for (uint32_t seed = 0; seed < 3000 && bad < 6; ++seed) {
        std::mt19937 rng(seed);
        const int n = 3 + int(rng() % 20);
        const int range = seed % 3 == 0 ? 10 : seed % 3 == 1 ? 1000 : 100000;
        // x beyond 2^24 on either side (float no longer holds every integer
        // there), y anywhere.
        const int64_t ax = (int64_t(1) << 24) + 1 + int64_t(rng() % 1000000000u);
        const int64_t ox = rng() % 2 ? ax : -ax - range, oy = int64_t(rng() % 2000000001u) - 1000000000;
        std::vector<int32_t> far, near;
        for (int i = 0; i < n; ++i) {
            const int32_t x = int32_t(rng() % uint32_t(range)), y = int32_t(rng() % uint32_t(range));
            near.push_back(x), near.push_back(y);
            far.push_back(int32_t(ox + x)), far.push_back(int32_t(oy + y));
        }
        const BoxCall f = ptBox(far), z = ptBox(near);
        ASSERT_EQ(f.rc, z.rc) << "seed " << seed;
        ASSERT_EQ(f.found, z.found) << "seed " << seed;
        if (z.rc != 1) continue;
        const long double out = excess(far, f.box);
        const bool same = f.box[2] == z.box[2] && f.box[3] == z.box[3] && f.box[4] == z.box[4];
        const long double cx = (long double)z.box[0] + ox, cy = (long double)z.box[1] + oy;
        const long double step = 2 * std::max(halfStep(f.box[0]), halfStep(f.box[1]));
        const long double moved = std::max(std::abs(f.box[0] - cx), std::abs(f.box[1] - cy)) - 2 * step - 1e-3L;
        if (out > 0 || !same || moved > 0) {
            ++bad;
            ADD_FAILURE() << "seed " << seed << " n " << n << " range " << range << ": a point " << double(out)
                          << " beyond the box's rounding, centre " << f.box[0] << "," << f.box[1]
                          << " off the shifted one by " << double(moved) << ", sides/angle "
                          << (same ? "equal" : "differ");
        }
    }
}

// Sets at the ends of the 32-bit range and across all of it: every point in
// the box, and the sides of an axis-parallel rectangle exact.
TEST(BaseHostile17, IntegerPointBoxesAtTheEndsOfTheRange) {
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    const std::vector<std::vector<int32_t>> sets = {
        {kMax, kMax, kMax - 7, kMax, kMax - 7, kMax - 3, kMax - 2, kMax - 5},
        {kMin, kMin, kMin + 9, kMin + 1, kMin + 4, kMin + 6, kMin + 1, kMin + 3},
        {kMin, kMax - 3, kMin + 5, kMax, kMin + 2, kMax - 6},
        {kMin, kMin, kMax, kMin, kMax, kMax, kMin, kMax, 0, 0},
        {kMin, 0, 0, kMin, kMax, 0, 0, kMax},
        {1000000001, -999999999, 1000000011, -999999999, 1000000011, -999999993, 1000000001, -999999993},
    };
    for (size_t i = 0; i < sets.size(); ++i) {
        const BoxCall f = ptBox(sets[i]);
        ASSERT_EQ(f.rc, 1) << "set " << i;
        EXPECT_LE(double(excess(sets[i], f.box)), 0.0) << "set " << i;
    }
    const BoxCall r = ptBox(sets.back());
    EXPECT_EQ(std::min(r.box[2], r.box[3]), 6.0f);
    EXPECT_EQ(std::max(r.box[2], r.box[3]), 10.0f);
}
