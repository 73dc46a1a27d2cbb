// The nearest-first order of the checkerboard neighbour search must be, for
// every centre, the stable sort of all distances (the board sort's old full
// sort) with the rejected candidates left out: lattices full of equal
// distances, duplicates, collinear rows, one repeated point, infinite and
// signed-zero distances, fewer candidates than neighbour slots, random keep
// masks. The whole ordering on warped synthetic boards is pinned bit for bit
// (the neighbour search keeps and reuses window statistics per corner and
// half side: every reuse must give what a fresh computation gives).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cbsort_near.h"
#include "qxbi_boardcommon.h"
#include "qxbi_cbsort.h"
#include "warped_checkerboard.h"

namespace {

using Points = std::vector<float>;  // x, y pairs

// The old form: every distance through the stable index sort, then the
// accepted candidates in that order.
std::vector<int32_t> FullSortOrder(const std::vector<float>& dist, const std::vector<uint8_t>& keep) {
    const int32_t n = static_cast<int32_t>(dist.size());
    std::vector<int32_t> idx(dist.size());
    for (int32_t j = 0; j < n; ++j) idx[static_cast<size_t>(j)] = j;
    uint64_t bytes = 0;
    QXBI_Commom_Sort_BufferSize(&bytes, n);
    std::vector<uint8_t> scratch(bytes);
    QXBI_Calib_Common_sort_32f(dist.data(), n, idx.data(), 1, scratch.data());
    std::vector<int32_t> out;
    for (int32_t j : idx)
        if (keep[static_cast<size_t>(j)]) out.push_back(j);
    return out;
}

// Every point as the centre, under each keep rule.
void CheckAllCentres(const Points& p, uint32_t seed) {
    const int32_t n = static_cast<int32_t>(p.size() / 2);
    std::mt19937 rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        std::vector<float> dist(static_cast<size_t>(n));
        for (int32_t j = 0; j < n; ++j)
            QXBI_CB_two_point_dis(&dist[static_cast<size_t>(j)], QXBI_POINT_32F{p[2 * i], p[2 * i + 1]},
                                  QXBI_POINT_32F{p[2 * j], p[2 * j + 1]});
        for (int32_t rule = 0; rule < 4; ++rule) {
            std::vector<uint8_t> keep(static_cast<size_t>(n));
            for (int32_t j = 0; j < n; ++j) {
                const uint8_t r = static_cast<uint8_t>(rng() & 1);
                keep[static_cast<size_t>(j)] = rule == 0 ? 1 : rule == 1 ? (j != i) : rule == 2 ? r : 0;
            }
            std::vector<uint64_t> keys(static_cast<size_t>(n));
            std::vector<int32_t> order(static_cast<size_t>(n));
            const int32_t m = qx::target::nearOrder(
                dist.data(), n, [&keep](int32_t j) { return keep[static_cast<size_t>(j)] != 0; }, keys.data(),
                order.data());
            order.resize(static_cast<size_t>(m));
            EXPECT_EQ(order, FullSortOrder(dist, keep)) << "n " << n << " centre " << i << " rule " << rule;
        }
    }
}

TEST(CornerSortNear, MatchesStableFullSortOnAdversarialSets) {
    std::vector<Points> sets;
    sets.push_back({});                              // no candidate
    sets.push_back({5, 5});                          // the centre alone
    sets.push_back({0, 0, 3, 4});                    // fewer than four
    sets.push_back({0, 0, 1, 0, 0, 1});              // fewer than four, tied
    sets.push_back({2, 2, 2, 2, 2, 2, 2, 2, 2, 2});  // one point five times
    Points lattice, dupLattice, row, ring, huge, zeros;
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 0; c < 9; ++c) {
            lattice.insert(lattice.end(), {10.0f * c, 10.0f * r});
            dupLattice.insert(dupLattice.end(), {10.0f * c, 10.0f * r});
            if ((r + c) % 3 == 0) dupLattice.insert(dupLattice.end(), {10.0f * c, 10.0f * r});
        }
    for (int32_t c = 0; c < 40; ++c) row.insert(row.end(), {0.5f + 3.0f * static_cast<float>(c % 20), 7.0f});
    // Points at equal distance 5 from the origin (integer triples) and their
    // mirror images.
    const float rim[][2] = {{5, 0}, {0, 5}, {-5, 0}, {0, -5}, {3, 4}, {4, 3}, {-3, 4}, {3, -4}, {-4, -3}, {0, 0}};
    for (const auto& q : rim) ring.insert(ring.end(), {q[0], q[1]});
    // Coordinates whose squares overflow: infinite distances, all tied.
    const float big = 3e38f;
    huge = {0, 0, big, 0, -big, 0, 0, big, big, big, 1, 1, -big, -big};
    zeros = {0.0f, -0.0f, -0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f, 1.0f, 0.0f};
    sets.push_back(lattice);
    sets.push_back(dupLattice);
    sets.push_back(row);
    sets.push_back(ring);
    sets.push_back(huge);
    sets.push_back(zeros);
    // Random points on a coarse grid (many ties) and in general position.
    std::mt19937 rng(7);
    for (int32_t t = 0; t < 6; ++t) {
        Points q;
        const int32_t n = 1 + static_cast<int32_t>(rng() % 120);
        for (int32_t j = 0; j < n; ++j) {
            if (t % 2 == 0) {
                q.push_back(static_cast<float>(rng() % 6));
                q.push_back(static_cast<float>(rng() % 6));
            } else {
                q.push_back(std::uniform_real_distribution<float>(0, 1280)(rng));
                q.push_back(std::uniform_real_distribution<float>(0, 960)(rng));
            }
        }
        sets.push_back(q);
    }
    for (size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(s);
        CheckAllCentres(sets[s], static_cast<uint32_t>(s));
    }
}

// A checkerboard of cols x rows squares under the homography h (board units
// to pixels), 2 x 2 samples a pixel, dark 40 and bright 215 shaded by a slow
// ramp; the inner corners, jittered by up to 0.3 pixel, then stray points.
struct WarpedBoard {
    int32_t w, h;
    std::vector<uint8_t> img;
    Points corners;
};

WarpedBoard MakeWarpedBoard(int32_t w, int32_t h, int32_t cols, int32_t rows, const double H[9], uint32_t seed) {
    // Noise of up to 60 levels: correlations near the link thresholds.
    WarpedBoard b{w, h, qxtest::RenderWarpedCheckerboard(w, h, cols, rows, H, seed, 60), {}};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jit(-0.3f, 0.3f);
    for (int32_t r = 1; r < rows; ++r)
        for (int32_t c = 1; c < cols; ++c) {
            const double z = H[6] * c + H[7] * r + H[8];
            b.corners.push_back(static_cast<float>((H[0] * c + H[1] * r + H[2]) / z) + jit(rng));
            b.corners.push_back(static_cast<float>((H[3] * c + H[4] * r + H[5]) / z) + jit(rng));
        }
    for (int32_t i = 0; i < 40; ++i) {
        b.corners.push_back(std::uniform_real_distribution<float>(2, static_cast<float>(w - 2))(rng));
        b.corners.push_back(std::uniform_real_distribution<float>(2, static_cast<float>(h - 2))(rng));
    }
    return b;
}

uint64_t Fnv(uint64_t hash, const void* p, size_t bytes) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    return hash;
}

// Single and multi-board orderings of two warped boards under radii whose
// half sides run from the radius to the cap of 50 (many half sides per
// corner, the statistics at the radius taken over from the corner
// statistics) and both test modes: a hash of every output bit.
TEST(CornerSortLinks, WarpedBoardsPinned) {
    const double strong[9] = {26, 5, 40, -3, 24, 30, 0.0006, 0.0011, 1};
    const double mild[9] = {52, -8, 70, 6, 49, 40, -0.0008, 0.0004, 1};
    const WarpedBoard boards[2] = {MakeWarpedBoard(400, 300, 11, 8, strong, 3),
                                   MakeWarpedBoard(640, 480, 9, 7, mild, 4)};
    struct Case {
        int32_t board, radius, lenient;
        uint64_t hash;
    };
    const Case cases[] = {
        // Radius 12, lenient: a stray point 3.5 pixels from corner (7, 5) once
        // took that id beside the corner in a 70-point result; a grid with
        // one id twice is a conflicting grid, and the best grid without one
        // is a pair.
        {0, 3, 0, 14440171815939116802ull}, {0, 7, 0, 12831370090277800930ull}, {0, 12, 1, 2668729776447599402ull},
        {0, 20, 0, 2947118454944687148ull}, {1, 5, 0, 812309104328173446ull},   {1, 16, 0, 3156119459622033634ull},
        {1, 21, 1, 3156119459622033634ull}, {1, 48, 0, 3156119459622033634ull},
    };
    int32_t found = 0;
    for (const Case& c : cases) {
        const WarpedBoard& b = boards[c.board];
        const int32_t n = static_cast<int32_t>(b.corners.size() / 2);
        uint64_t bytes = 0;
        _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
        std::vector<uint8_t> scratch(bytes);
        const QXBI_SIZE size{b.w, b.h};
        const QXBI_CB_SORT_CFG cfg{c.radius, c.board == 0 ? 10 : 8, c.board == 0 ? 7 : 6, c.lenient, 0};
        std::vector<float> points(static_cast<size_t>(2 * n));
        std::vector<int32_t> ids(static_cast<size_t>(2 * n));
        uint32_t count = 0;
        QXBI_SIZE pattern{0, 0};
        QXB_ALG_STATUS status = 0;
        _QXBI_CheckerboardCornerSort_8u_C1R(b.img.data(), b.w, size, b.corners.data(), n, points.data(), ids.data(),
                                            &count, &pattern, &status, cfg, scratch.data());
        // No id twice in a result.
        std::vector<int64_t> keys;
        for (uint32_t q = 0; q < count; ++q) keys.push_back(static_cast<int64_t>(ids[2 * q + 1]) * 65536 + ids[2 * q]);
        std::sort(keys.begin(), keys.end());
        EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end()) == keys.end()) << "radius " << c.radius;
        uint64_t hash = 1469598103934665603ull;
        hash = Fnv(hash, &count, sizeof count);
        hash = Fnv(hash, &pattern, sizeof pattern);
        hash = Fnv(hash, &status, sizeof status);
        hash = Fnv(hash, points.data(), sizeof(float) * 2 * count);
        hash = Fnv(hash, ids.data(), sizeof(int32_t) * 2 * count);
        found += count > 20 ? 1 : 0;
        int32_t wanted = 4;
        std::vector<float> mpoints(2 * QXBI_CB_SORT_MAX_POINTS);
        std::vector<int32_t> mids(2 * QXBI_CB_SORT_MAX_POINTS), counts(4);
        std::vector<QXBI_SIZE> patterns(4);
        std::vector<QXB_ALG_STATUS> statuses(4);
        _QXBI_CheckerboardCornerSortMul_8u_C1R(b.img.data(), b.w, size, b.corners.data(), n, &wanted, mpoints.data(),
                                               mids.data(), counts.data(), patterns.data(), statuses.data(), cfg,
                                               scratch.data());
        hash = Fnv(hash, &wanted, sizeof wanted);
        int32_t total = 0;
        for (int32_t g = 0; g < wanted; ++g) {
            hash = Fnv(hash, &counts[static_cast<size_t>(g)], sizeof(int32_t));
            hash = Fnv(hash, &patterns[static_cast<size_t>(g)], sizeof(QXBI_SIZE));
            hash = Fnv(hash, &statuses[static_cast<size_t>(g)], sizeof(QXB_ALG_STATUS));
            total += counts[static_cast<size_t>(g)];
        }
        hash = Fnv(hash, mpoints.data(), sizeof(float) * 2 * static_cast<size_t>(total));
        hash = Fnv(hash, mids.data(), sizeof(int32_t) * 2 * static_cast<size_t>(total));
        EXPECT_EQ(hash, c.hash) << "board " << c.board << " radius " << c.radius << " lenient " << c.lenient
                                << " count " << count << " pattern " << pattern.width << " x " << pattern.height;
    }
    // The boards are found: the pinned results are orderings, not failures.
    EXPECT_GE(found, 6);
}

// The slot from the arc tangent, as the neighbour search took it before.
int32_t SlotByArcTangent(float y, float x) {
    const float phi = std::atan2(y, x);
    int32_t slot = -1;
    if (phi > 1.1780972f && phi < 1.9634955f) {
        slot = 0;
    } else if (phi > -1.9634955f && phi < -1.1780972f) {
        slot = 1;
    } else if (phi > 2.7488937f || phi < -2.7488937f) {
        slot = 2;
    } else if (phi > -0.3926991f && phi < 0.3926991f) {
        slot = 3;
    }
    return slot;
}

// Directions walked ulp by ulp across every slot bound (the single-precision
// bounds and the odd multiples of pi/8), in small, unit and huge lengths,
// random directions, axes with signed zeros, and non-finite, zero and
// subnormal components.
TEST(CornerSortNear, SlotMatchesArcTangent) {
    int64_t checked = 0;
    auto check = [&checked](float y, float x) {
        ++checked;
        ASSERT_EQ(qx::target::neighbourSlot(y, x), SlotByArcTangent(y, x)) << "y " << y << " x " << x;
    };
    const float bounds[] = {0.3926991f, 1.1780972f, 1.9634955f, 2.7488937f};
    const float lengths[] = {1e-30f, 1e-3f, 1.0f, 1.5f, 1e3f, 1e30f};
    for (float b : bounds)
        for (float sign : {1.0f, -1.0f})
            for (float len : lengths)
                for (int32_t exact = 0; exact < 2; ++exact) {
                    // The float bound, or the odd multiple of pi/8 nearest it.
                    const double a =
                        exact ? std::round(b / (3.14159265358979323846 / 8)) * 3.14159265358979323846 / 8 : b;
                    const float x0 = static_cast<float>(len * std::cos(sign * a));
                    const float y0 = static_cast<float>(len * std::sin(sign * a));
                    float y = y0, x = x0;
                    for (int32_t k = 0; k < 400; ++k) {  // y walked up, then x
                        check(y, x0);
                        check(y0, x);
                        y = std::nextafter(y, 3e38f);
                        x = std::nextafter(x, 3e38f);
                    }
                    y = y0;
                    x = x0;
                    for (int32_t k = 0; k < 400; ++k) {
                        check(y, x0);
                        check(y0, x);
                        y = std::nextafter(y, -3e38f);
                        x = std::nextafter(x, -3e38f);
                    }
                    // Wider steps around the bound.
                    for (int32_t k = -300; k <= 300; ++k) {
                        const double t = sign * a + k * 1e-7;
                        check(static_cast<float>(len * std::sin(t)), static_cast<float>(len * std::cos(t)));
                    }
                }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> comp(-2.0f, 2.0f);
    for (int32_t i = 0; i < 200000; ++i) check(comp(rng), comp(rng));
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float den = std::numeric_limits<float>::denorm_min(), big = std::numeric_limits<float>::max();
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.4142135f, -0.4142136f, inf,
                              -inf, nan,   den,  -den,  1e-38f,     big,         -big};
    for (float y : specials)
        for (float x : specials) check(y, x);
    EXPECT_GT(checked, 300000);
}

}  // namespace
