// The edge-line mask of the sub-pixel refinement in its vector forms against
// the plain computation (cornersearch_ref.h: the atan2 chain of the
// orientation bins, the histogram and the structure tensors summed element
// by element) on gradient patches of every kind, byte for byte: the mask,
// the magnitudes and unit gradients it leaves, and its ordered sums (the
// histogram and the tensor sums, where an order slip shows in the last
// bits long before it moves a mask byte); and the refinement through its
// entry point at every SIMD level at the windows the board location uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "board_render.h"
#include "cornersearch_ref.h"
#include "cornersubpix_edge.h"
#include "cornersubpix_loop_kernels.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "window_sums_ref.h"

namespace {

using qx::common::SimdLevel;

constexpr double kPiD = 3.14159265358979323846;

// The planes of one patch of half window ww, each of exactly pw x ph
// samples, so the sanitizer sees a form that reads or writes past them.
struct Patch {
    int32_t ww, pw, ph, np;
    std::vector<float> gx, gy, ux, uy, mag, orient;
    std::vector<uint8_t> mask, radial;

    explicit Patch(int32_t w)
        : ww(w),
          pw(2 * w + 3),
          ph(2 * w + 3),
          np(pw * ph),
          gx(static_cast<size_t>(np)),
          gy(static_cast<size_t>(np)),
          ux(static_cast<size_t>(np)),
          uy(static_cast<size_t>(np)),
          mag(static_cast<size_t>(np)),
          orient(static_cast<size_t>(np)),
          mask(static_cast<size_t>(np)),
          radial(static_cast<size_t>(np)) {
        // The radial exclusion as the refinement sets it up.
        const float rc = std::fmax(3.0f, static_cast<float>(ph) / 10.0f);
        const float pcx = static_cast<float>(pw / 2), pcy = static_cast<float>(ph / 2);
        for (int32_t y = 0; y < ph; ++y)
            for (int32_t x = 0; x < pw; ++x) {
                const float dx = static_cast<float>(x) - pcx, dy = static_cast<float>(y) - pcy;
                radial[static_cast<size_t>(y * pw + x)] = std::sqrt(dx * dx + dy * dy) < rc ? 1 : 0;
            }
    }

    // The vector forms' blocks: the planes the edge-line mask uses.
    qx::target::SubpixBlocks blocks() {
        return {nullptr, nullptr,       nullptr,    gx.data(), gy.data(),   ux.data(),    uy.data(),
                nullptr, orient.data(), mag.data(), nullptr,   mask.data(), radial.data()};
    }
    cbref::SubpixBlocks refBlocks() {
        return {nullptr, nullptr,       nullptr,    gx.data(), gy.data(),   ux.data(),    uy.data(),
                nullptr, orient.data(), mag.data(), nullptr,   mask.data(), radial.data()};
    }
};

// The ordered sums of the plain computation, element by element: the
// histogram of the orientation bins (atan2, plus pi when negative, then the
// bin) and the structure tensors of the pixels along the two directions.
struct RefSums {
    float hist[32] = {};
    float tensor[6] = {};
    bool directions = false;
};

RefSums ReferenceSums(const Patch& p) {
    RefSums r;
    std::vector<float> orient(static_cast<size_t>(p.np)), mag(static_cast<size_t>(p.np));
    for (int32_t i = 0; i < p.np; ++i) {
        const float gx = p.gx[static_cast<size_t>(i)], gy = p.gy[static_cast<size_t>(i)];
        float o = std::atan2(gx, gy);
        if (o < 0) o += cbref::kPi;
        orient[static_cast<size_t>(i)] = o;
        mag[static_cast<size_t>(i)] = std::sqrt(gx * gx + gy * gy);
        float a = o + cbref::kPi / 2;
        if (a > cbref::kPi) a -= cbref::kPi;
        const float f = std::floor(a / 6.2831854f * 2.0f * 32.0f);
        const int32_t bin = !(f == f) ? 0 : f < 0 ? 0 : f > 31 ? 31 : static_cast<int32_t>(f);
        r.hist[bin] += mag[static_cast<size_t>(i)];
    }
    float e1[2], e2[2];
    r.directions = cbref::aroundEdgeOrit(orient.data(), mag.data(), p.np, e1, e2) != 0;
    if (!r.directions) return r;
    for (int32_t i = 0; i < p.np; ++i) {
        const float gx = p.gx[static_cast<size_t>(i)], gy = p.gy[static_cast<size_t>(i)];
        const float m = mag[static_cast<size_t>(i)];
        if (!(m > 0.0001f)) continue;
        const float ux = gx / m, uy = gy / m;
        const float gxx = gx * gx, gxy = gx * gy, gyy = gy * gy;
        if (std::fabs(ux * e1[0] + uy * e1[1]) < 0.25f) {
            r.tensor[0] += gxx;
            r.tensor[1] += gxy;
            r.tensor[2] += gyy;
        }
        if (std::fabs(ux * e2[0] + uy * e2[1]) < 0.25f) {
            r.tensor[3] += gxx;
            r.tensor[4] += gxy;
            r.tensor[5] += gyy;
        }
    }
    return r;
}

bool SameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// The window sums of the refinement over `mask`, pixel by pixel in raster
// order of the window. wwin: (2 ww + 1)^2 weights.
qx::target::WindowSums ReferenceWindowSums(const Patch& p, const std::vector<float>& wwin,
                                           const std::vector<uint8_t>& mask) {
    return cbref::maskedWindowSums(p.gx.data(), p.gy.data(), mask.data(), p.pw, p.ww, wwin.data());
}

// The fused edge-line mask and window sums of the AVX-512 form against the
// window sums over the plain mask `wantMask`, with weights over six decades
// (an addition out of order or a pixel too many changes the last bits).
void ExpectFusedSumsMatch(Patch& p, const std::vector<uint8_t>& wantMask, uint32_t seed) {
    if (!qx::common::simdAtLeast(SimdLevel::kAvx512)) return;
    const int32_t nw = 2 * p.ww + 1;
    std::vector<float> wwin(static_cast<size_t>(nw) * static_cast<size_t>(nw));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> expo(-6.0, 0.0);
    for (float& w : wwin) w = static_cast<float>(std::pow(10.0, expo(rng)));
    const qx::target::WindowSums want = ReferenceWindowSums(p, wwin, wantMask);
    qx::target::SubpixBlocks k = p.blocks();
    k.wwin = wwin.data();
    qx::target::WindowSums got{0, 0, 0, 0, 0};
    qx::target::edgeMaskWindowSumsAvx512(k, p.pw, p.ph, p.ww, &got);
    EXPECT_TRUE(SameBits(&got, &want, sizeof want)) << "fused window sums";
}

using SumsFn = void (*)(const qx::target::SubpixBlocks&, int32_t, int32_t, int32_t, qx::target::EdgeMaskSums*);
using MaskFn = void (*)(const qx::target::SubpixBlocks&, int32_t, int32_t, int32_t);

struct Form {
    SimdLevel level;
    SumsFn sums;
    MaskFn mask;
};

// Runs every vector form this CPU has on the patch and compares it with the
// plain computation; `what` names the case.
void ExpectFormsMatch(Patch& p, const std::string& what) {
    const RefSums want = ReferenceSums(p);
    p.mask.assign(p.mask.size(), 7);
    cbref::edgeMask(p.refBlocks(), p.pw, p.ph, p.ww);
    const std::vector<uint8_t> wantMask = p.mask;
    const std::vector<float> wantMag = p.mag, wantUx = p.ux, wantUy = p.uy;
    static const Form kForms[] = {
        {SimdLevel::kAvx2, qx::target::edgeMaskSumsAvx2, qx::target::edgeMaskAvx2},
        {SimdLevel::kAvx512, qx::target::edgeMaskSumsAvx512, qx::target::edgeMaskAvx512},
    };
    for (const Form& f : kForms) {
        if (!qx::common::simdAtLeast(f.level)) continue;
        SCOPED_TRACE(what + " " + qxtest::simdLevelName(f.level) + " half window " + std::to_string(p.ww));
        qx::target::EdgeMaskSums got{};
        std::memset(&got, 0xFF, sizeof got);
        p.mask.assign(p.mask.size(), 7);
        p.mag.assign(p.mag.size(), -1.0f);
        p.ux.assign(p.ux.size(), -1.0f);
        p.uy.assign(p.uy.size(), -1.0f);
        f.sums(p.blocks(), p.pw, p.ph, p.ww, &got);
        EXPECT_TRUE(SameBits(got.hist, want.hist, sizeof want.hist)) << "histogram";
        EXPECT_TRUE(SameBits(p.mask.data(), wantMask.data(), wantMask.size())) << "mask";
        EXPECT_TRUE(SameBits(p.mag.data(), wantMag.data(), sizeof(float) * wantMag.size())) << "magnitudes";
        if (want.directions) {
            EXPECT_TRUE(SameBits(got.tensor, want.tensor, sizeof want.tensor)) << "tensor sums";
            EXPECT_TRUE(SameBits(p.ux.data(), wantUx.data(), sizeof(float) * wantUx.size())) << "unit x";
            EXPECT_TRUE(SameBits(p.uy.data(), wantUy.data(), sizeof(float) * wantUy.size())) << "unit y";
        }
        // The entry point the refinement calls gives the same mask.
        p.mask.assign(p.mask.size(), 7);
        f.mask(p.blocks(), p.pw, p.ph, p.ww);
        EXPECT_TRUE(SameBits(p.mask.data(), wantMask.data(), wantMask.size())) << "mask of the entry point";
    }
    SCOPED_TRACE(what + " fused sums, half window " + std::to_string(p.ww));
    ExpectFusedSumsMatch(p, wantMask, static_cast<uint32_t>(p.ww) * 977u + static_cast<uint32_t>(what.size()));
}

// Gradients of a corner: two edge lines through the centre (offset by a
// fraction of a pixel) at angles t1 and t2, each a Gaussian ridge of
// gradient across its line, plus noise; magnitudes scaled by `gain`.
void FillCorner(Patch& p, double t1, double t2, double noise, double gain, std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, noise);
    const double c = (p.pw - 1) / 2.0 + 0.3, cy = (p.ph - 1) / 2.0 - 0.2;
    for (int32_t y = 0; y < p.ph; ++y)
        for (int32_t x = 0; x < p.pw; ++x) {
            double gx = 0, gy = 0;
            for (double t : {t1, t2}) {
                // Normal of the line of direction (cos t, sin t).
                const double nx = -std::sin(t), ny = std::cos(t);
                const double d = (x - c) * nx + (y - cy) * ny;
                const double a = gain * std::exp(-d * d / 4.0) * (d < 0 ? -1.0 : 1.0);
                gx += a * nx;
                gy += a * ny;
            }
            p.gx[static_cast<size_t>(y * p.pw + x)] = static_cast<float>(gx + (noise > 0 ? n(rng) : 0.0));
            p.gy[static_cast<size_t>(y * p.pw + x)] = static_cast<float>(gy + (noise > 0 ? n(rng) : 0.0));
        }
}

// The half windows: the board location's (21 and 32), their neighbours,
// and odd and small ones (patches of 5 to 23 samples a side: rows shorter
// than a vector, band rows ending mid-vector).
const int32_t kHalfWindows[] = {1, 2, 3, 4, 5, 7, 8, 10, 21, 22, 32};

// Random gradients: magnitudes over six decades (an addition out of order
// changes the last bits of a sum), some exact zeros of either sign.
TEST(CornerSubpixEdge, RandomPatchesMatch) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), expo(-3.0, 3.0);
    for (int32_t ww : kHalfWindows)
        for (int trial = 0; trial < 6; ++trial) {
            Patch p(ww);
            for (int32_t i = 0; i < p.np; ++i) {
                const double s = std::pow(10.0, expo(rng));
                float gx = static_cast<float>(s * unit(rng)), gy = static_cast<float>(s * unit(rng));
                if (rng() % 9 == 0) gx = rng() % 2 ? 0.0f : -0.0f;
                if (rng() % 9 == 0) gy = rng() % 2 ? 0.0f : -0.0f;
                p.gx[static_cast<size_t>(i)] = gx;
                p.gy[static_cast<size_t>(i)] = gy;
            }
            ExpectFormsMatch(p, "random " + std::to_string(trial));
        }
}

// Corners at many angle pairs (a quarter turn, oblique, nearly parallel),
// clean and noisy, faint and strong: two directions found, a band mask.
TEST(CornerSubpixEdge, CornerPatchesMatch) {
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> angle(0.0, kPiD);
    for (int32_t ww : kHalfWindows)
        for (int trial = 0; trial < 8; ++trial) {
            Patch p(ww);
            const double t1 = trial == 0 ? 0.0 : angle(rng);
            const double t2 = trial == 0 ? kPiD / 2 : trial == 1 ? t1 + 0.25 : trial == 2 ? t1 + kPiD / 4 : angle(rng);
            FillCorner(p, t1, t2, trial % 3 == 0 ? 0.0 : 2.0, trial % 2 ? 300.0 : 3.0, rng);
            ExpectFormsMatch(p, "corner " + std::to_string(trial));
        }
}

// Gradients on the orientation-bin edges j pi / 32 (where the vector forms
// cannot decide the bin themselves and the chain of atan2 takes over), a
// little either side of them, along the axes (each sign of zero) and the
// diagonals (|gx| = |gy|), mixed with flat stretches of zero gradient; in
// the last trial at sizes whose squares are subnormal (the smallest whose
// magnitude is not 0, so whose bin counts).
TEST(CornerSubpixEdge, BinEdgeGradientsMatch) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> expo(-4.0, 4.0), tiny(-23.5, -17.0);
    const double offsets[] = {0.0, 0.0, 1e-7, -1e-7, 1e-5, -1e-5, 3e-4};
    for (int32_t ww : kHalfWindows)
        for (int trial = 0; trial < 5; ++trial) {
            Patch p(ww);
            for (int32_t i = 0; i < p.np; ++i) {
                const double s = std::pow(10.0, trial == 4 ? tiny(rng) : expo(rng));
                float gx, gy;
                switch (rng() % (trial == 3 ? 2 : 5)) {
                    case 0: {
                        // u = (-gx, gy) at angle j pi / 32 (+ offset), either sign.
                        const double a = static_cast<double>(rng() % 33) * kPiD / 32 + offsets[rng() % 7];
                        const double sg = rng() % 2 ? 1.0 : -1.0;
                        gx = static_cast<float>(-sg * s * std::cos(a));
                        gy = static_cast<float>(sg * s * std::sin(a));
                        break;
                    }
                    case 1: {
                        const float v = static_cast<float>(rng() % 2 ? s : -s), z = rng() % 2 ? 0.0f : -0.0f;
                        gx = rng() % 2 ? v : z;
                        gy = gx == v ? z : v;
                        break;
                    }
                    case 2: {
                        const float v = static_cast<float>(s);
                        gx = rng() % 2 ? v : -v;
                        gy = rng() % 2 ? v : -v;
                        break;
                    }
                    default:
                        gx = gy = 0.0f;
                        break;
                }
                p.gx[static_cast<size_t>(i)] = gx;
                p.gy[static_cast<size_t>(i)] = gy;
            }
            ExpectFormsMatch(p, "bin edges " + std::to_string(trial));
        }
}

// Flat and nearly flat patches (no two directions: the mask is all 1),
// integer gradients as the Sobel filter of 8-bit samples gives them (many
// equal values), gradients whose squares overflow and infinite ones (no
// refinement makes them, but every form must still agree), and
// histograms with exact ties: equal counts of equal gradients in two or
// four bins, so equal smoothed modes.
TEST(CornerSubpixEdge, FlatAndTiedPatchesMatch) {
    std::mt19937 rng(29);
    for (int32_t ww : kHalfWindows) {
        {
            Patch p(ww);
            ExpectFormsMatch(p, "zero");
        }
        {
            Patch p(ww);
            p.gx[static_cast<size_t>(p.np / 2)] = 5.0f;
            p.gy[static_cast<size_t>(p.np / 3)] = -0.0f;
            ExpectFormsMatch(p, "one gradient");
        }
        {
            Patch p(ww);
            for (int32_t i = 0; i < p.np; ++i) {
                p.gx[static_cast<size_t>(i)] = static_cast<float>(static_cast<int>(rng() % 9) - 4) * 64.0f;
                p.gy[static_cast<size_t>(i)] = static_cast<float>(static_cast<int>(rng() % 9) - 4) * 64.0f;
            }
            ExpectFormsMatch(p, "integer");
        }
        {
            Patch p(ww);
            std::uniform_real_distribution<float> u(-2.0f, 2.0f);
            for (int32_t i = 0; i < p.np; ++i) {
                p.gx[static_cast<size_t>(i)] = u(rng) * (i % 7 == 0 ? 1e20f : i % 11 == 0 ? 1e-20f : 1.0f);
                p.gy[static_cast<size_t>(i)] = u(rng) * (i % 5 == 0 ? 3e19f : 1.0f);
            }
            p.gx[static_cast<size_t>(p.np / 2)] = -std::numeric_limits<float>::infinity();
            p.gy[static_cast<size_t>(p.np / 3)] = std::numeric_limits<float>::infinity();
            ExpectFormsMatch(p, "huge");
        }
        for (int kinds : {2, 4}) {
            Patch p(ww);
            const float g[4][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
            for (int32_t i = 0; i < p.np; ++i) {
                const int c = (i / 3) % kinds;
                p.gx[static_cast<size_t>(i)] = 8.0f * g[c][0];
                p.gy[static_cast<size_t>(i)] = 8.0f * g[c][1];
            }
            ExpectFormsMatch(p, "tie of " + std::to_string(kinds));
        }
    }
}

// The orientation histogram as the vector forms split it into chains of
// additions (by bin: the halves 0..15 and 16..31, or the bins of one
// remainder mod 4), each bin's additions in element order: every element in
// one bin, in the bins of one chain alone, in one half alone, runs of one
// bin, two bins of two chains alternating, every bin in turn, random bins;
// magnitudes over six decades with zeros among them, so that an addition
// out of order shows in the last bits of a bin.
TEST(CornerSubpixEdge, HistogramChainsMatch) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> expo(-3.0, 3.0);
    const auto binOf = [&rng](int pattern, int32_t i) -> int32_t {
        switch (pattern) {
            case 0:
                return 13;
            case 1:
                return 4 * (i % 8) + 1;
            case 2:
                return i % 16;
            case 3:
                return (i / 9) * 7 % 32;
            case 4:
                return i % 2 ? 6 : 7;
            case 5:
                return i % 32;
            default:
                return static_cast<int32_t>(rng() % 32);
        }
    };
    for (int32_t ww : kHalfWindows)
        for (int pattern = 0; pattern < 7; ++pattern) {
            Patch p(ww);
            for (int32_t i = 0; i < p.np; ++i) {
                // u = (-gx, gy) in the middle of the bin, either sign.
                const double a = (binOf(pattern, i) + 0.5) * kPiD / 32;
                const double s = (rng() % 2 ? 1.0 : -1.0) * (i % 11 == 0 ? 0.0 : std::pow(10.0, expo(rng)));
                p.gx[static_cast<size_t>(i)] = static_cast<float>(-s * std::cos(a));
                p.gy[static_cast<size_t>(i)] = static_cast<float>(s * std::sin(a));
            }
            ExpectFormsMatch(p, "histogram pattern " + std::to_string(pattern));
        }
}

// The refinement through its entry point (the edge-line form) at every
// SIMD level against the plain refinement, at the board location's windows
// and a few others: starts spread over a rendered board and over an
// axis-parallel grid, whose gradients lie on the bin edges.
TEST(CornerSubpixEdge, RefinementMatchesAtEveryLevel) {
    qxtest::Image<uint8_t> grid(360, 300, 0);
    for (int y = 0; y < grid.h; ++y)
        for (int x = 0; x < grid.w; ++x) grid.at(x, y) = ((x / 24 + y / 24) % 2) ? 200 : 40;
    qxtest::CaseRanges r;
    r.width = 360;
    r.height = 300;
    r.fillMin = 0.5;
    r.fillMax = 0.9;
    r.maxTilt = 45;
    const qxtest::Case c = qxtest::MakeCase(qxtest::Checkerboard(9, 7, 1.0), r, 31);
    qxtest::Image<uint8_t> board(360, 300, 0);
    board.px = qxtest::Render({c.board}, c.params);
    std::mt19937 rng(37);
    const qxtest::Image<uint8_t>* const images[] = {&board, &grid};
    for (SimdLevel level :
         qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        SCOPED_TRACE(qxtest::simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        for (const qxtest::Image<uint8_t>* im : images)
            for (int win : {5, 21, 22, 32}) {
                std::vector<float> start;
                for (int i = 0; i < 12; ++i) {
                    start.push_back(static_cast<float>(40 + rng() % 280) + static_cast<float>(rng() % 8) / 8);
                    start.push_back(static_cast<float>(40 + rng() % 220) + static_cast<float>(rng() % 8) / 8);
                }
                if (im == &grid)
                    for (size_t i = 0; i < start.size(); ++i) start[i] = std::round(start[i] / 24) * 24 + 0.75f;
                uint64_t bytes = 0;
                _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{win, win}, &bytes);
                qxtest::ExactBuffer a(bytes), b(bytes);
                std::vector<float> got = start, want = start;
                const int n = static_cast<int>(start.size() / 2);
                const QXBI_SIZE size{im->w, im->h};
                _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(im->data(), im->step, size, got.data(), n,
                                                          QXBI_SIZE{win, win}, 40, a.p, 0.001f);
                cbref::refine(im->data(), im->step, size, want.data(), n, QXBI_SIZE{win, win}, 40, b.p, 0.001f, true);
                EXPECT_TRUE(SameBits(got.data(), want.data(), sizeof(float) * got.size()))
                    << "window " << win << (im == &grid ? " grid" : " board");
            }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

}  // namespace
