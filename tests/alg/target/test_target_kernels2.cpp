// The edge directions of the sub-pixel refinement's orientation histogram
// against the plain climb one step at a time from every bin
// (cornersearch_ref.h; bit for bit: the return value and both directions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cornersearch_ref.h"
#include "cornersubpix_edge.h"

namespace {

void expectSame(const float h[32], const char* what, int index) {
    float a1[2] = {-7, -7}, a2[2] = {-7, -7}, b1[2] = {-7, -7}, b2[2] = {-7, -7};
    const int32_t ra = qx::target::edgeDirections(h, a1, a2);
    const int32_t rb = cbref::edgeDirectionsOfHistogram(h, b1, b2);
    ASSERT_EQ(ra, rb) << what << " " << index;
    EXPECT_EQ(0, std::memcmp(a1, b1, sizeof a1)) << what << " " << index;
    EXPECT_EQ(0, std::memcmp(a2, b2, sizeof a2)) << what << " " << index;
}

// Histograms of every kind the climb meets: random weights, coarse levels
// (plateaus and ties between modes), one or two spikes, flat and nearly
// flat circles, staircases (long climbs), and non-finite bins.
TEST(EdgeDirectionsKernel, ClimbEndsMatchStepwiseClimb) {
    std::mt19937 rng(20);
    std::uniform_real_distribution<float> u(0.0f, 1000.0f);
    float h[32];
    for (int t = 0; t < 4000; ++t) {
        for (float& v : h) v = u(rng);
        expectSame(h, "random", t);
        // A few levels only: plateaus and equal modes.
        for (float& v : h) v = static_cast<float>(rng() % 4);
        expectSame(h, "levels", t);
        for (float& v : h) v = (rng() % 3 == 0) ? static_cast<float>(rng() % 3) * 50.0f : 0.0f;
        expectSame(h, "sparse", t);
    }
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            std::fill(h, h + 32, 0.0f);
            h[a] += 100.0f;
            h[b] += 60.0f + static_cast<float>(a % 3) * 20.0f;
            expectSame(h, "spikes", a * 32 + b);
        }
    // A staircase rising all the way round: the longest climbs.
    for (int shift = 0; shift < 32; ++shift) {
        for (int b = 0; b < 32; ++b) h[(b + shift) % 32] = static_cast<float>(b);
        expectSame(h, "stairs", shift);
        for (int b = 0; b < 32; ++b) h[(b + shift) % 32] = static_cast<float>(b / 4);
        expectSame(h, "steps", shift);
    }
    std::fill(h, h + 32, 3.0f);
    expectSame(h, "flat", 0);
    h[5] = 3.0f + 1e-6f;
    expectSame(h, "nearly flat", 0);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (int t = 0; t < 200; ++t) {
        for (float& v : h) v = u(rng);
        h[rng() % 32] = (t % 3 == 0) ? nan : (t % 3 == 1 ? inf : -inf);
        if (t % 2) h[rng() % 32] = nan;
        expectSame(h, "non-finite", t);
    }
}

}  // namespace
