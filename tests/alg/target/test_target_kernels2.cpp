// The edge directions of the sub-pixel refinement's orientation histogram
// against the climb one step at a time from every bin, kept here as the
// plain form (bit for bit: the return value and both directions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cornersubpix_edge.h"

namespace {

// The plain form: the smoothed histogram, then from each bin in turn a climb
// of single steps (guarded at 64), the four highest distinct modes in order.
int32_t edgeDirectionsStepwise(const float h[32], float d1[2], float d2[2]) {
    float kW[5];
    for (int kk = -2; kk <= 2; ++kk) kW[kk + 2] = std::exp(-static_cast<float>(kk * kk) / 2.0f) / 2.5066283f;
    float s[32];
    for (int b = 0; b < 32; ++b) {
        float v = 0;
        for (int kk = -2; kk <= 2; ++kk) v += kW[kk + 2] * h[(b + kk + 32) % 32];
        s[b] = v;
    }
    bool varies = false;
    for (int b = 0; b < 32; ++b) varies = varies || std::fabs(s[b] - s[0]) > 1e-5f;
    if (!varies) return 0;
    float modeVal[4];
    int modeBin[4];
    int count = 0;
    for (int start = 0; start < 32; ++start) {
        int b = start;
        for (int guard = 0; guard < 64; ++guard) {
            const int nb = (b + 1) % 32, pb = (b + 31) % 32;
            if (s[nb] >= s[b] && s[nb] >= s[pb])
                b = nb;
            else if (s[pb] > s[b] && s[pb] > s[nb])
                b = pb;
            else
                break;
        }
        const float v = s[b];
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || modeVal[i] == v;
        if (seen) continue;
        int pos = count;
        while (pos > 0 && modeVal[pos - 1] < v) --pos;
        if (pos >= 4) continue;
        const int last = count < 4 ? count : 3;
        for (int i = last; i > pos; --i) {
            modeVal[i] = modeVal[i - 1];
            modeBin[i] = modeBin[i - 1];
        }
        modeVal[pos] = v;
        modeBin[pos] = b;
        if (count < 4) ++count;
    }
    constexpr float kPiF = 3.14159265358979f;
    const float ang1 = static_cast<float>(modeBin[0]) * kPiF / 32.0f;
    const float ang2 = count > 1 ? static_cast<float>(modeBin[1]) * kPiF / 32.0f : 0.0f;
    const float amin = ang1 < ang2 ? ang1 : ang2, amax = ang1 < ang2 ? ang2 : ang1;
    const float sep = std::fmin(amax - amin, amin - amax + kPiF);
    if (!(sep > 0.3f)) return 0;
    d1[0] = std::sin(amin);
    d1[1] = std::cos(amin);
    d2[0] = std::sin(amax);
    d2[1] = std::cos(amax);
    return 1;
}

void expectSame(const float h[32], const char* what, int index) {
    float a1[2] = {-7, -7}, a2[2] = {-7, -7}, b1[2] = {-7, -7}, b2[2] = {-7, -7};
    const int32_t ra = qx::target::edgeDirections(h, a1, a2);
    const int32_t rb = edgeDirectionsStepwise(h, b1, b2);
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
