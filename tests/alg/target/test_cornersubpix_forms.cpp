// The edge directions of the sub-pixel refinement (the circular smoothing of
// the orientation histogram, the mode climbs, the directions of the two
// strongest modes) against their plain form, a climb walked step by step
// from every start (cornersearch_ref.h), bit for bit on histograms built to
// break them: ties everywhere, plateaus, equal peaks, near-flat and flat
// histograms, single spikes, NaN and infinite bins; the same through the
// exported direction search; and the whole refinement at every SIMD level
// against the plain refinement on hostile images at windows 1 to 21; the
// AVX-512 edge-line mask fused with its window sums against the plain mask
// and window sums taken pixel by pixel, on hostile gradient planes whose
// outermost rows are 0 or not.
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
#include "cornersubpix_loop_kernels.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_cornersubpix.h"
#include "window_sums_ref.h"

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

// Gradient planes of one patch of half window ww (pw = ph = 2 ww + 3), with
// the window weights and the radial exclusion of the refinement, in arrays of
// exactly the patch size.
struct Planes {
    int32_t ww, pw, np;
    std::vector<float> wwin, gx, gy, ux, uy, mag, orient;
    std::vector<uint8_t> mask, radial;
    explicit Planes(int32_t w) : ww(w), pw(2 * w + 3), np(pw * pw) {
        for (auto* v : {&gx, &gy, &ux, &uy, &mag, &orient}) v->assign(static_cast<size_t>(np), 0.0f);
        mask.assign(static_cast<size_t>(np), 0);
        radial.assign(static_cast<size_t>(np), 0);
        const int32_t nw = 2 * w + 1;
        wwin.assign(static_cast<size_t>(nw) * static_cast<size_t>(nw), 0.0f);
        for (int32_t j = 0; j < nw; ++j)
            for (int32_t i = 0; i < nw; ++i) {
                const float di = static_cast<float>(i - w), dj = static_cast<float>(j - w);
                const float w2 = static_cast<float>(w) * static_cast<float>(w);
                wwin[static_cast<size_t>(j * nw + i)] = std::exp(-di * di / w2) * std::exp(-dj * dj / w2);
            }
        const float rc = std::fmax(3.0f, static_cast<float>(pw) / 10.0f);
        const float pc = static_cast<float>(pw / 2);
        for (int32_t y = 0; y < pw; ++y)
            for (int32_t x = 0; x < pw; ++x) {
                const float dx = static_cast<float>(x) - pc, dy = static_cast<float>(y) - pc;
                radial[static_cast<size_t>(y * pw + x)] = std::sqrt(dx * dx + dy * dy) < rc ? 1 : 0;
            }
    }
    qx::target::SubpixBlocks blocks() {
        return {nullptr, nullptr,       wwin.data(), gx.data(), gy.data(),   ux.data(),    uy.data(),
                nullptr, orient.data(), mag.data(),  nullptr,   mask.data(), radial.data()};
    }
    cbref::SubpixBlocks refBlocks() {
        return {nullptr, nullptr,       wwin.data(), gx.data(), gy.data(),   ux.data(),    uy.data(),
                nullptr, orient.data(), mag.data(),  nullptr,   mask.data(), radial.data()};
    }
};

// The window sums over the plain edge-line mask, pixel by pixel in raster
// order of the window, as the plain refinement forms them.
qx::target::WindowSums PlainMaskedSums(Planes& p) {
    cbref::edgeMask(p.refBlocks(), p.pw, p.pw, p.ww);
    return cbref::maskedWindowSums(p.gx.data(), p.gy.data(), p.mask.data(), p.pw, p.ww, p.wwin.data());
}

// Interior gradients of the kinds that trip the edge-line mask: a noisy
// corner, an axis-parallel corner of exact values (axis-parallel gradients,
// ties of magnitude, exact zeros), a single straight edge, small integers,
// and noise with a NaN or an infinite gradient.
void FillInterior(Planes& p, int kind, std::mt19937& rng) {
    std::normal_distribution<float> noise(0.0f, 3.0f);
    const float c = static_cast<float>(p.ww + 1);
    const float t1 = 0.3f + static_cast<float>(rng() % 100) * 0.01f, t2 = t1 + 1.3f;
    for (int32_t y = 1; y < p.pw - 1; ++y)
        for (int32_t x = 1; x < p.pw - 1; ++x) {
            const float dx = static_cast<float>(x) - c, dy = static_cast<float>(y) - c;
            float gx = 0, gy = 0;
            switch (kind) {
                case 0: {
                    const float d1 = dx * std::sin(t1) - dy * std::cos(t1), d2 = dx * std::sin(t2) - dy * std::cos(t2);
                    const float s1 = 200.0f * std::exp(-d1 * d1), s2 = 200.0f * std::exp(-d2 * d2);
                    gx = s1 * std::sin(t1) + s2 * std::sin(t2) + noise(rng);
                    gy = -s1 * std::cos(t1) - s2 * std::cos(t2) + noise(rng);
                    break;
                }
                case 1:
                    gx = (x == p.ww + 1) ? 400.0f : (x == p.ww + 2 ? -400.0f : 0.0f);
                    gy = (y == p.ww + 1) ? 400.0f : (y == p.ww + 2 ? 400.0f : 0.0f);
                    break;
                case 2:
                    gx = std::fabs(dx - 0.5f * dy) < 1.5f ? 300.0f : 0.0f;
                    gy = std::fabs(dx - 0.5f * dy) < 1.5f ? -150.0f : -0.0f;
                    break;
                case 3:
                    gx = static_cast<float>(static_cast<int>(rng() % 7) - 3);
                    gy = static_cast<float>(static_cast<int>(rng() % 7) - 3);
                    break;
                default:
                    gx = noise(rng);
                    gy = noise(rng);
                    break;
            }
            p.gx[static_cast<size_t>(y * p.pw + x)] = gx;
            p.gy[static_cast<size_t>(y * p.pw + x)] = gy;
        }
    if (kind == 5) p.gx[static_cast<size_t>(p.np / 2 + 3)] = std::numeric_limits<float>::quiet_NaN();
    if (kind == 6) p.gy[static_cast<size_t>(p.np / 2 - 5)] = std::numeric_limits<float>::infinity();
}

// The AVX-512 fused mask and window sums and the AVX2 mask with the window
// sums over it against the plain mask and sums over every pixel, with the
// outermost rows of the gradient planes as the derivatives leave them (+0)
// and otherwise: +0 and -0 mixed, one tiny, one large or one NaN gradient in
// the first or the last row, at half windows 1 to 21.
TEST(CornerSubpixForms, EdgeMaskWindowSumsMatchWithZeroAndNonzeroFrames) {
    if (!qx::common::simdAtLeast(SimdLevel::kAvx2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(31);
    for (int32_t ww = 1; ww <= 21; ++ww)
        for (int kind = 0; kind < 7; ++kind)
            for (int frame = 0; frame < 6; ++frame) {
                Planes p(ww);
                FillInterior(p, kind, rng);
                // Columns 0 and pw - 1 are 0 as the derivatives leave them;
                // the rows 0 and pw - 1 as the case says.
                const size_t last = static_cast<size_t>(p.pw) * static_cast<size_t>(p.pw - 1);
                for (int32_t x = 0; x < p.pw; ++x) {
                    const float z = frame == 1 && (x % 2) ? -0.0f : 0.0f;
                    p.gx[static_cast<size_t>(x)] = p.gy[static_cast<size_t>(x)] = z;
                    p.gx[last + static_cast<size_t>(x)] = p.gy[last + static_cast<size_t>(x)] = -z;
                }
                const size_t some = static_cast<size_t>(rng() % static_cast<uint32_t>(p.pw));
                if (frame == 2) p.gx[some] = 1e-30f;
                if (frame == 3) p.gy[last + some] = 250.0f;
                if (frame == 4) p.gx[last + some] = std::numeric_limits<float>::quiet_NaN();
                if (frame == 5) p.gy[some] = -0.5f;
                const qx::target::WindowSums want = PlainMaskedSums(p);
                const std::vector<uint8_t> wantMask = p.mask;
                const std::string what = "half window " + std::to_string(ww) + ", kind " + std::to_string(kind) +
                                         ", frame " + std::to_string(frame);
                if (qx::common::simdAtLeast(SimdLevel::kAvx512)) {
                    qx::target::WindowSums got{0, 0, 0, 0, 0};
                    qx::target::edgeMaskWindowSumsAvx512(p.blocks(), p.pw, p.pw, p.ww, &got);
                    EXPECT_TRUE(SameBits(&got, &want, sizeof want)) << "AVX-512, " << what;
                }
                // The AVX2 mask, and the window sums over it.
                p.mask.assign(p.mask.size(), 7);
                qx::target::edgeMaskAvx2(p.blocks(), p.pw, p.pw, p.ww);
                EXPECT_TRUE(SameBits(p.mask.data(), wantMask.data(), wantMask.size())) << "AVX2 mask, " << what;
                qx::target::WindowSums got{0, 0, 0, 0, 0};
                qx::target::windowSumsAvx2(p.wwin.data(), p.mask.data(), p.gx.data(), p.gy.data(), p.ww, p.ww, &got);
                EXPECT_TRUE(SameBits(&got, &want, sizeof want)) << "AVX2, " << what;
            }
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
