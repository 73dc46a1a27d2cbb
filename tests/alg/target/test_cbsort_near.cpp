// The nearest-first order of the checkerboard neighbour search must be, for
// every centre, the stable sort of all distances (the board sort's old full
// sort) with the rejected candidates left out: lattices full of equal
// distances, duplicates, collinear rows, one repeated point, infinite and
// signed-zero distances, fewer candidates than neighbour slots, random keep
// masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "cbsort_near.h"
#include "qxbi_boardcommon.h"
#include "qxbi_cbsort.h"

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

}  // namespace
