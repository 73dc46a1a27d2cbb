// The edge directions of the sub-pixel refinement (the circular smoothing of
// the orientation histogram, the mode climbs, the directions of the two
// strongest modes) against their plain form, a climb walked step by step
// from every start (cornersearch_ref.h), bit for bit on histograms built to
// break them: ties everywhere, plateaus, equal peaks, near-flat and flat
// histograms, single spikes, NaN and infinite bins; the same through the
// exported direction search; and the whole refinement at every SIMD level
// against the plain refinement on hostile images at windows 1 to 21.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cornersearch_ref.h"
#include "cornersubpix_edge.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_cornersubpix.h"

namespace {

using qx::common::SimdLevel;

bool SameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// edgeDirections against the plain form on one histogram: the result and,
// when both give directions, their bits.
void ExpectSameDirections(const float h[32], const std::string& what) {
    float d1[2] = {7, 7}, d2[2] = {7, 7}, r1[2] = {7, 7}, r2[2] = {7, 7};
    const int32_t got = qx::target::edgeDirections(h, d1, d2);
    const int32_t want = cbref::edgeDirectionsOfHistogram(h, r1, r2);
    ASSERT_EQ(got, want) << what;
    if (want != 0) {
        EXPECT_TRUE(SameBits(d1, r1, sizeof d1)) << what;
        EXPECT_TRUE(SameBits(d2, r2, sizeof d2)) << what;
    }
}

// Histograms of every kind the climbs and the mode list can trip on.
enum class Kind { kUniform, kSmallInts, kBinary, kPlateaus, kSpikes, kEqualPeaks, kNearFlat, kNaN, kInf, kNegative };

void FillHistogram(Kind kind, std::mt19937& rng, float h[32]) {
    std::uniform_real_distribution<float> u(0.0f, 100.0f);
    for (int b = 0; b < 32; ++b) h[b] = 0.0f;
    switch (kind) {
        case Kind::kUniform:
            for (int b = 0; b < 32; ++b) h[b] = u(rng);
            break;
        case Kind::kSmallInts:
            for (int b = 0; b < 32; ++b) h[b] = static_cast<float>(rng() % 4);
            break;
        case Kind::kBinary:
            for (int b = 0; b < 32; ++b) h[b] = static_cast<float>(rng() % 2) * 8.0f;
            break;
        case Kind::kPlateaus: {
            // Runs of equal values of random lengths.
            float v = static_cast<float>(rng() % 5);
            for (int b = 0; b < 32; ++b) {
                if (rng() % 4 == 0) v = static_cast<float>(rng() % 5);
                h[b] = v;
            }
            break;
        }
        case Kind::kSpikes: {
            const int n = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < n; ++i) h[rng() % 32] += static_cast<float>(1 + rng() % 3) * 50.0f;
            break;
        }
        case Kind::kEqualPeaks: {
            // Two to five peaks of one height at random bins (ties in the
            // mode list, modes on the wrap between bins 31 and 0).
            const int n = 2 + static_cast<int>(rng() % 4);
            for (int i = 0; i < n; ++i) {
                const int at = static_cast<int>(rng() % 32);
                h[at] = 40.0f;
                h[(at + 1) % 32] = std::max(h[(at + 1) % 32], static_cast<float>(rng() % 3) * 10.0f);
            }
            break;
        }
        case Kind::kNearFlat:
            // Variations about the flatness threshold of the smoothed bins.
            for (int b = 0; b < 32; ++b) h[b] = 10.0f + static_cast<float>(rng() % 3) * 1e-5f;
            break;
        case Kind::kNaN:
            for (int b = 0; b < 32; ++b) h[b] = u(rng);
            h[rng() % 32] = std::numeric_limits<float>::quiet_NaN();
            break;
        case Kind::kInf:
            for (int b = 0; b < 32; ++b) h[b] = u(rng);
            h[rng() % 32] = std::numeric_limits<float>::infinity();
            if (rng() % 2) h[rng() % 32] = std::numeric_limits<float>::infinity();
            break;
        case Kind::kNegative:
            for (int b = 0; b < 32; ++b) h[b] = u(rng) - 50.0f;
            break;
    }
}

TEST(CornerSubpixForms, EdgeDirectionsMatchOnHostileHistograms) {
    const struct {
        Kind kind;
        const char* name;
    } kKinds[] = {{Kind::kUniform, "uniform"},    {Kind::kSmallInts, "small integers"},
                  {Kind::kBinary, "binary"},      {Kind::kPlateaus, "plateaus"},
                  {Kind::kSpikes, "spikes"},      {Kind::kEqualPeaks, "equal peaks"},
                  {Kind::kNearFlat, "near flat"}, {Kind::kNaN, "NaN bin"},
                  {Kind::kInf, "infinite bins"},  {Kind::kNegative, "negative"}};
    std::mt19937 rng(2025);
    for (const auto& k : kKinds)
        for (int rep = 0; rep < 20000; ++rep) {
            float h[32];
            FillHistogram(k.kind, rng, h);
            ExpectSameDirections(h, std::string(k.name) + " #" + std::to_string(rep));
            if (HasFailure()) return;
        }
}

// Exact cases: a flat histogram, a spike in each bin (the climbs run to it
// from both sides, across the wrap), every pair of equal spikes, and every
// histogram of 0 and 1 bins of period up to 32 that the small-integer draws
// could miss (all 2^16 patterns of 16 bins repeated twice).
TEST(CornerSubpixForms, EdgeDirectionsMatchOnExactCases) {
    float h[32];
    for (float v : {0.0f, 1.0f, -0.0f, 1e30f}) {
        for (float& x : h) x = v;
        ExpectSameDirections(h, "flat " + std::to_string(v));
    }
    for (int a = 0; a < 32; ++a)
        for (int b = a; b < 32; ++b) {
            for (float& x : h) x = 0.0f;
            h[a] = 5.0f;
            h[b] = 5.0f;
            ExpectSameDirections(h, "spikes at " + std::to_string(a) + ", " + std::to_string(b));
        }
    for (uint32_t bits = 0; bits < (1u << 16); ++bits) {
        for (int b = 0; b < 32; ++b) h[b] = static_cast<float>((bits >> (b % 16)) & 1u);
        ExpectSameDirections(h, "pattern " + std::to_string(bits));
        if (HasFailure()) return;
    }
}

// The exported direction search against its plain form on orientations in
// [0, pi] (the bin edges among them) and magnitudes with ties.
TEST(CornerSubpixForms, AroundEdgeOritMatches) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> o(0.0f, cbref::kPi);
    for (int rep = 0; rep < 3000; ++rep) {
        const int n = 1 + static_cast<int>(rng() % 400);
        std::vector<float> orient(static_cast<size_t>(n)), mag(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            orient[static_cast<size_t>(i)] =
                rep % 3 == 0 ? static_cast<float>(rng() % 33) * cbref::kPi / 32.0f : o(rng);
            mag[static_cast<size_t>(i)] = rep % 2 == 0 ? static_cast<float>(rng() % 3) : o(rng) * 10.0f;
        }
        float d1[2], d2[2], r1[2], r2[2];
        const int32_t got = QXBI_Common_around_edge_orit(orient.data(), mag.data(), n, d1, d2);
        const int32_t want = cbref::aroundEdgeOrit(orient.data(), mag.data(), n, r1, r2);
        ASSERT_EQ(got, want) << "case " << rep;
        if (want != 0) {
            EXPECT_TRUE(SameBits(d1, r1, sizeof d1)) << "case " << rep;
            EXPECT_TRUE(SameBits(d2, r2, sizeof d2)) << "case " << rep;
        }
    }
}

// Hostile images for the whole refinement: flat, a single vertical,
// horizontal or diagonal edge, an axis-parallel corner, an axis-parallel
// checker grid, noise, and a corner with noise.
qxtest::Image<uint8_t> HostileImage(int kind, std::mt19937& rng) {
    qxtest::Image<uint8_t> im(120, 110, 0);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            uint8_t v = 0;
            switch (kind) {
                case 0:
                    v = 128;
                    break;
                case 1:
                    v = x < 60 ? 30 : 220;
                    break;
                case 2:
                    v = y < 55 ? 30 : 220;
                    break;
                case 3:
                    v = x + y < 115 ? 30 : 220;
                    break;
                case 4:
                    v = (x < 60) == (y < 55) ? 30 : 220;
                    break;
                case 5:
                    v = ((x / 6 + y / 6) % 2) ? 200 : 40;
                    break;
                case 6:
                    v = static_cast<uint8_t>(rng() % 256);
                    break;
                default:
                    v = static_cast<uint8_t>(((x < 60) == (y < 55) ? 30 : 220) + static_cast<int>(rng() % 21) - 10);
                    break;
            }
            im.at(x, y) = v;
        }
    return im;
}

TEST(CornerSubpixForms, RefinementMatchesOnHostileImagesAtEveryLevel) {
    std::mt19937 rng(11);
    std::vector<qxtest::Image<uint8_t>> images;
    for (int kind = 0; kind < 8; ++kind) images.push_back(HostileImage(kind, rng));
    const char* const kNames[] = {"flat",        "vertical edge", "horizontal edge", "diagonal edge",
                                  "axis corner", "checker grid",  "noise",           "noisy corner"};
    // Starts near the middle, on integer and fractional positions.
    std::vector<float> start;
    for (int i = 0; i < 9; ++i) {
        start.push_back(57.0f + static_cast<float>(i % 3) * 1.5f + static_cast<float>(rng() % 4) / 4);
        start.push_back(52.0f + static_cast<float>(i / 3) * 1.5f + static_cast<float>(rng() % 4) / 4);
    }
    const int n = static_cast<int>(start.size() / 2);
    qxtest::atEveryLevel([&](SimdLevel level) {
        for (size_t m = 0; m < images.size(); ++m) {
            const qxtest::Image<uint8_t>& im = images[m];
            const QXBI_SIZE size{im.w, im.h};
            for (int win = 1; win <= 21; ++win) {
                uint64_t bytes = 0;
                _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{win, win}, &bytes);
                qxtest::ExactBuffer a(bytes), b(bytes);
                std::vector<float> got = start, want = start;
                _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(im.data(), im.step, size, got.data(), n, QXBI_SIZE{win, win},
                                                          40, a.p, 0.001f);
                cbref::refine(im.data(), im.step, size, want.data(), n, QXBI_SIZE{win, win}, 40, b.p, 0.001f, true);
                EXPECT_TRUE(SameBits(got.data(), want.data(), sizeof(float) * got.size()))
                    << kNames[m] << ", window " << win << " at " << qxtest::simdLevelName(level);
            }
        }
    });
}

}  // namespace
