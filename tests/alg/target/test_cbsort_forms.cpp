// The pair tests of the checkerboard neighbour search (distances, the tests
// that depend on the pair alone, the neighbour slot, the keys of the
// nearest-first order) against the form they had inside the search, plain
// and in sixteen lanes, on hostile candidate sets: random clutter,
// duplicates (zero distances, directions 0 / 0), lattices of equal
// distances, directions on the slot bounds and on the diagonals, edge
// directions at the squareness bound, points near and past the image edges,
// overflowing and infinite coordinates, a NaN point. Then the whole ordering
// of boards with such clutter at every SIMD level against the plain level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cbsort_near.h"
#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxbi_cbsort.h"
#include "warped_checkerboard.h"

namespace {

using qx::target::CornerStat;
using qx::target::NearCentre;

// The keys as the neighbour search formed them before: per candidate the
// distance, then for the accepted ones (another valid corner, edge
// directions about square, strict: inside the image by half the distance
// and compatible levels; a slot) the distance bits (0 for +-0) and the index.
int32_t OldKeys(const NearCentre& c, const float* pts, const CornerStat* stat, int32_t n, float* dist, uint64_t* keys) {
    const QXBI_POINT_32F pi = c.p;
    const CornerStat& si = *c.stat;
    bool numbers = true;
    for (int32_t j = 0; j < n; ++j) {
        const float dx = pi.x - pts[2 * j], dy = pi.y - pts[2 * j + 1];
        dist[j] = std::sqrt(dx * dx + dy * dy);
        numbers = numbers && !std::isnan(dist[j]);
    }
    if (!numbers) return -1;
    int32_t m = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (j == c.index || !stat[j].valid) continue;
        const CornerStat& sj = stat[j];
        if (std::fabs(si.c * sj.c + si.s * sj.s) > 0.70710677f) continue;
        if (c.strict) {
            const float d = dist[j];
            const float xj = pts[2 * j], yj = pts[2 * j + 1];
            const float h = d / 2;
            const float W = c.width, H = c.height;
            if (h > pi.x || h > pi.y || h > W - pi.x || h > H - pi.y || h > xj || h > yj || h > W - xj || h > H - yj)
                continue;
            const float mi = si.mean, mj = sj.mean;
            const float di = static_cast<float>(si.dark), bi = static_cast<float>(si.bright);
            const float dj = static_cast<float>(sj.dark), bj = static_cast<float>(sj.bright);
            if (bi < dj || di > bj || mj > bi || di > mj || mi > bj || dj > mi) continue;
        }
        const float dx = pi.x - pts[2 * j], dy = pi.y - pts[2 * j + 1];
        const float len = std::sqrt(dx * dx + dy * dy);
        const float u0 = dx / len, u1 = dy / len;
        // The slot by the arc tangent itself (the bounds as the search held
        // them).
        const float y = u1 * si.c - u0 * si.s, x = u0 * si.c + u1 * si.s;
        const float phi = std::atan2(y, x);
        const bool slot = (phi > 1.1780972f && phi < 1.9634955f) || (phi > -1.9634955f && phi < -1.1780972f) ||
                          (phi > 2.7488937f || phi < -2.7488937f) || (phi > -0.3926991f && phi < 0.3926991f);
        if (!slot) continue;
        uint32_t bits = 0;
        if (dist[j] != 0.0f) std::memcpy(&bits, &dist[j], sizeof bits);
        keys[m++] = (static_cast<uint64_t>(bits) << 32) | static_cast<uint32_t>(j);
    }
    return m;
}

struct Set {
    const char* name;
    std::vector<float> pts;
    std::vector<CornerStat> stat;
    float width, height;
};

CornerStat RandomStat(std::mt19937& rng, float theta) {
    CornerStat s{};
    s.theta = theta;
    s.c = std::cos(theta);
    s.s = std::sin(theta);
    const uint32_t a = rng() % 256, b = rng() % 256;
    s.dark = std::min(a, b);
    s.bright = std::max(a, b);
    s.mean = static_cast<float>(s.dark) + std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng) +
             0.5f * static_cast<float>(s.bright - s.dark);
    s.valid = (rng() % 8) != 0;
    return s;
}

// Hostile candidate sets, each with statistics: edge directions random
// (some NaN) or on a few values with pairs at the squareness bound.
std::vector<Set> HostileSets() {
    std::vector<Set> sets;
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float kQuarterTurns[] = {0.0f, 0.7853982f, 1.5707964f, 2.3561945f, 0.3926991f, 1.1780972f};
    auto stats = [&](Set& s, bool fewDirections) {
        const size_t n = s.pts.size() / 2;
        for (size_t j = 0; j < n; ++j) {
            float theta = fewDirections ? kQuarterTurns[rng() % 6] : unit(rng) * 6.2831855f;
            // Now and then an edge direction that is no number.
            if (!fewDirections && j % 13 == 5) theta = std::numeric_limits<float>::quiet_NaN();
            s.stat.push_back(RandomStat(rng, theta));
        }
    };
    {
        // Random clutter over and past a 640 x 480 image.
        Set s{"clutter", {}, {}, 640, 480};
        for (int32_t j = 0; j < 173; ++j) {
            s.pts.push_back(unit(rng) * 700.0f - 30.0f);
            s.pts.push_back(unit(rng) * 530.0f - 25.0f);
        }
        stats(s, false);
        sets.push_back(s);
    }
    {
        // A lattice of equal distances with each point twice (zero
        // distances, 0 / 0 directions), edge directions on quarter turns.
        Set s{"lattice duplicates", {}, {}, 400, 300};
        for (int32_t r = 0; r < 7; ++r)
            for (int32_t c = 0; c < 9; ++c)
                for (int32_t t = 0; t < 2; ++t) {
                    s.pts.push_back(40.0f + 32.0f * static_cast<float>(c));
                    s.pts.push_back(30.0f + 32.0f * static_cast<float>(r));
                }
        stats(s, true);
        sets.push_back(s);
    }
    {
        // Rings around a centre on the slot bounds (odd multiples of pi / 8)
        // and the diagonals, a hair inside and outside.
        Set s{"slot bounds", {200.0f, 150.0f}, {}, 400, 300};
        for (int32_t k = 0; k < 16; ++k)
            for (const float off : {-2e-6f, 0.0f, 2e-6f, 1e-4f})
                for (const float r : {7.0f, 50.0f, 120.0f}) {
                    const float a = static_cast<float>(k) * 0.3926991f + off;
                    s.pts.push_back(200.0f + r * std::cos(a));
                    s.pts.push_back(150.0f + r * std::sin(a));
                }
        stats(s, true);
        sets.push_back(s);
    }
    {
        // Far, overflowing and infinite coordinates and exact axis steps.
        Set s{"extremes", {}, {}, 640, 480};
        const float inf = std::numeric_limits<float>::infinity();
        const float xs[] = {100.0f, 100.0f, 3e19f, -3e19f, 2e38f, inf, -inf, 100.0f, 1e-40f, 0.0f, -0.0f, 640.0f};
        const float ys[] = {100.0f, 160.0f, 100.0f, 5.0f, 2e38f, 100.0f, 100.0f, inf, 1e-40f, 0.0f, -0.0f, 480.0f};
        for (size_t j = 0; j < 12; ++j) {
            s.pts.push_back(xs[j]);
            s.pts.push_back(ys[j]);
        }
        for (int32_t j = 0; j < 21; ++j) {
            s.pts.push_back(100.0f + static_cast<float>(j % 7) * 20.0f);
            s.pts.push_back(100.0f + static_cast<float>(j / 7) * 20.0f);
        }
        stats(s, true);
        sets.push_back(s);
    }
    {
        // A NaN point: every centre reports it (-1).
        Set s{"nan", {}, {}, 320, 240};
        for (int32_t j = 0; j < 19; ++j) {
            s.pts.push_back(unit(rng) * 320.0f);
            s.pts.push_back(unit(rng) * 240.0f);
        }
        s.pts[14] = std::numeric_limits<float>::quiet_NaN();
        stats(s, false);
        sets.push_back(s);
    }
    return sets;
}

TEST(CbsortForms, PairTestsMatchTheOldForm) {
    const bool wide = qx::common::simdAtLeast(qx::common::SimdLevel::kAvx512);
    if (!wide) std::printf("no AVX-512 on this CPU: the sixteen-lane form is not run\n");
    int64_t accepted = 0, compared = 0;
    for (const Set& s : HostileSets()) {
        const int32_t n = static_cast<int32_t>(s.pts.size() / 2);
        for (int32_t i = 0; i < n; ++i)
            for (const bool strict : {true, false}) {
                const NearCentre c{QXBI_POINT_32F{s.pts[2 * i], s.pts[2 * i + 1]},
                                   &s.stat[static_cast<size_t>(i)],
                                   i,
                                   s.width,
                                   s.height,
                                   strict};
                std::vector<float> d0(n), d1(n), d2(n);
                std::vector<uint64_t> k0(n), k1(n), k2(n);
                const int32_t m0 = OldKeys(c, s.pts.data(), s.stat.data(), n, d0.data(), k0.data());
                const int32_t m1 = qx::target::nearKeysPlain(c, s.pts.data(), s.stat.data(), n, d1.data(), k1.data());
                ASSERT_EQ(m1, m0) << s.name << " centre " << i << " strict " << strict;
                ASSERT_EQ(0, std::memcmp(d0.data(), d1.data(), sizeof(float) * n)) << s.name << " centre " << i;
                for (int32_t q = 0; q < m0; ++q) ASSERT_EQ(k1[q], k0[q]) << s.name << " centre " << i << " key " << q;
                accepted += std::max(m0, 0);
                if (!wide) continue;
                const int32_t m2 = qx::target::nearKeysAvx512(c, s.pts.data(), s.stat.data(), n, d2.data(), k2.data());
                ASSERT_EQ(m2, m0) << s.name << " centre " << i << " strict " << strict;
                ASSERT_EQ(0, std::memcmp(d0.data(), d2.data(), sizeof(float) * n)) << s.name << " centre " << i;
                for (int32_t q = 0; q < m0; ++q) ASSERT_EQ(k2[q], k0[q]) << s.name << " centre " << i << " key " << q;
                ++compared;
            }
    }
    // The sets exercise acceptance, not only rejection.
    EXPECT_GT(accepted, 1000);
    if (wide) {
        EXPECT_GT(compared, 500);
    }
}

// A checkerboard of cols x rows squares under the homography h (board units
// to pixels), 2 x 2 samples a pixel, dark 40 and bright 215 shaded by a slow
// ramp and noise; its inner corners jittered by up to 0.3 pixel, then
// clutter: every fifth corner twice, a lattice of the square size halfway
// between the corners, random points.
struct Board {
    int32_t w, h, cols, rows;
    std::vector<uint8_t> img;
    std::vector<float> pts;
};

Board MakeBoard(int32_t w, int32_t h, int32_t cols, int32_t rows, const double H[9], uint32_t seed) {
    Board b{w, h, cols, rows, qxtest::RenderWarpedCheckerboard(w, h, cols, rows, H, seed, 30), {}};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jit(-0.3f, 0.3f);
    auto map = [&H](double c, double r, float* x, float* y) {
        const double z = H[6] * c + H[7] * r + H[8];
        *x = static_cast<float>((H[0] * c + H[1] * r + H[2]) / z);
        *y = static_cast<float>((H[3] * c + H[4] * r + H[5]) / z);
    };
    for (int32_t r = 1; r < rows; ++r)
        for (int32_t c = 1; c < cols; ++c) {
            float x, y;
            map(c, r, &x, &y);
            b.pts.push_back(x + jit(rng));
            b.pts.push_back(y + jit(rng));
        }
    const size_t corners = b.pts.size();
    for (size_t q = 0; q < corners; q += 10) {
        b.pts.push_back(b.pts[q]);
        b.pts.push_back(b.pts[q + 1]);
    }
    for (int32_t r = 1; r + 1 < rows; r += 2)
        for (int32_t c = 1; c + 1 < cols; c += 2) {
            float x, y;
            map(c + 0.5, r + 0.5, &x, &y);
            b.pts.push_back(x);
            b.pts.push_back(y);
        }
    std::uniform_real_distribution<float> ux(2.0f, static_cast<float>(w - 2)), uy(2.0f, static_cast<float>(h - 2));
    for (int32_t j = 0; j < 40; ++j) {
        b.pts.push_back(ux(rng));
        b.pts.push_back(uy(rng));
    }
    return b;
}

// Every output of the single and the multi-board ordering.
std::vector<uint8_t> SortOutputs(const Board& b, int32_t radius, int32_t lenient) {
    const int32_t n = static_cast<int32_t>(b.pts.size() / 2);
    uint64_t bytes = 0;
    _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
    std::vector<uint8_t> scratch(bytes);
    const QXBI_SIZE size{b.w, b.h};
    const QXBI_CB_SORT_CFG cfg{radius, b.cols - 1, b.rows - 1, lenient, 0};
    std::vector<float> points(static_cast<size_t>(2 * n));
    std::vector<int32_t> ids(static_cast<size_t>(2 * n));
    uint32_t count = 0;
    QXBI_SIZE pattern{0, 0};
    QXB_ALG_STATUS status = 0;
    _QXBI_CheckerboardCornerSort_8u_C1R(b.img.data(), b.w, size, b.pts.data(), n, points.data(), ids.data(), &count,
                                        &pattern, &status, cfg, scratch.data());
    std::vector<uint8_t> out;
    auto put = [&out](const void* p, size_t len) {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        out.insert(out.end(), q, q + len);
    };
    put(&count, sizeof count);
    put(&pattern, sizeof pattern);
    put(&status, sizeof status);
    put(points.data(), sizeof(float) * 2 * count);
    put(ids.data(), sizeof(int32_t) * 2 * count);
    int32_t wanted = 3;
    std::vector<float> mpoints(2 * QXBI_CB_SORT_MAX_POINTS);
    std::vector<int32_t> mids(2 * QXBI_CB_SORT_MAX_POINTS), counts(3);
    std::vector<QXBI_SIZE> patterns(3);
    std::vector<QXB_ALG_STATUS> statuses(3);
    _QXBI_CheckerboardCornerSortMul_8u_C1R(b.img.data(), b.w, size, b.pts.data(), n, &wanted, mpoints.data(),
                                           mids.data(), counts.data(), patterns.data(), statuses.data(), cfg,
                                           scratch.data());
    put(&wanted, sizeof wanted);
    int32_t total = 0;
    for (int32_t g = 0; g < wanted; ++g) {
        put(&counts[static_cast<size_t>(g)], sizeof(int32_t));
        put(&patterns[static_cast<size_t>(g)], sizeof(QXBI_SIZE));
        put(&statuses[static_cast<size_t>(g)], sizeof(QXB_ALG_STATUS));
        total += counts[static_cast<size_t>(g)];
    }
    put(mpoints.data(), sizeof(float) * 2 * static_cast<size_t>(total));
    put(mids.data(), sizeof(int32_t) * 2 * static_cast<size_t>(total));
    return out;
}

TEST(CbsortForms, OrderingSameAtEveryLevel) {
    const double strong[9] = {26, 5, 40, -3, 24, 30, 0.0006, 0.0011, 1};
    const double mild[9] = {52, -8, 70, 6, 49, 40, -0.0008, 0.0004, 1};
    const Board boards[2] = {MakeBoard(400, 300, 11, 8, strong, 5), MakeBoard(640, 480, 9, 7, mild, 77)};
    struct Case {
        int32_t board, radius, lenient;
    };
    const Case cases[] = {{0, 3, 0}, {0, 7, 0}, {0, 12, 1}, {1, 5, 0}, {1, 16, 0}, {1, 21, 1}};
    int32_t found = 0;
    for (const Case& c : cases) {
        qx::common::setSimdLevelCap(qx::common::SimdLevel::kPlain);
        const std::vector<uint8_t> plain = SortOutputs(boards[c.board], c.radius, c.lenient);
        qx::common::setSimdLevelCap(qx::common::SimdLevel::kAvx512);
        uint32_t count = 0;
        std::memcpy(&count, plain.data(), sizeof count);
        found += count >= 20 ? 1 : 0;
        qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
            EXPECT_EQ(SortOutputs(boards[c.board], c.radius, c.lenient), plain)
                << "board " << c.board << " radius " << c.radius << " lenient " << c.lenient << " at "
                << qxtest::simdLevelName(level);
        });
    }
    // The orderings find the boards (not only failures to compare).
    EXPECT_GE(found, 3);
}

}  // namespace
