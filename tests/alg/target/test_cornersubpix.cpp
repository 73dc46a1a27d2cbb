// Sub-pixel corner refinement on rendered corners (both forms), a
// double-precision transcription of one iteration, edge cases, and the edge
// direction search on constructed histograms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
#include "qxbi_cornersubpix.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;

struct Scene {
    const char* name;
    double turnDeg, tiltDeg, blur, noise, grad;
};

// A 6 x 5 board of 24 px squares under the scene's pose and imaging.
struct Rendered {
    Image<uint8_t> img{320, 240, 0};  // unpadded
    std::vector<Pt2> truth;
};

Rendered RenderScene(const Scene& s) {
    Rendered r;
    const BoardDesign d = Checkerboard(6, 5, 0.8);
    const std::array<Pt2, 4> ext = d.Extent();
    const double cx = 160.3, cy = 118.7, sc = 24;
    const double th = s.turnDeg * kPi / 180, ti = s.tiltDeg * kPi / 180;
    std::array<Pt2, 4> img{};
    for (int i = 0; i < 4; ++i) {
        const double x0 = (ext[i].x - 3) * sc, y0 = (ext[i].y - 2.5) * sc;
        // Tilt about the horizontal axis: rows shrink with depth.
        const double z = 600 + y0 * std::sin(ti);
        const double y1 = y0 * std::cos(ti) * 600 / z, x1 = x0 * 600 / z;
        img[i] = {cx + std::cos(th) * x1 - std::sin(th) * y1, cy + std::sin(th) * x1 + std::cos(th) * y1};
    }
    PlacedBoard b{d, HomographyFrom4(ext, img)};
    RenderParams p;
    p.width = r.img.w;
    p.height = r.img.h;
    p.black = 40;
    p.white = 210;
    p.blur = s.blur;
    p.noise = s.noise;
    p.gradX = s.grad;
    p.radialGain = s.grad / 2;
    p.seed = 3;
    r.img.px = Render({b}, p);
    r.truth = TruthPoints(b, Camera{});
    return r;
}

using RefineFn = void (*)(const uint8_t*, int32_t, QXBI_SIZE, float*, int32_t, QXBI_SIZE, int32_t, void*, float);

// Both forms end near truth + 0.5 (pixel-area coordinates) from starts up to
// 1.5 px away, within tolerances that a half-pixel slip cannot meet.
TEST(CornerSubpix, RenderedCornersBothForms) {
    const Scene scenes[] = {
        {"upright", 0, 0, 0, 0, 0},        {"turned", 30, 0, 0.7, 0, 0},     {"tilted", 15, 45, 0.7, 0, 0},
        {"blurred", 10, 20, 1.0, 0, 0},    {"heavyblur", 10, 20, 2.0, 0, 0}, {"noisy", 25, 10, 1.0, 5, 0},
        {"gradient", 40, 30, 1.0, 2, 0.4},
    };
    const QXBI_SIZE win{7, 7};
    uint64_t bytes = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
    ExactBuffer scratch(bytes);
    const float offs[][2] = {{1.2f, -0.9f}, {-1.5f, 0.4f}, {0.3f, 1.4f}, {-0.8f, -1.1f}};
    for (const Scene& s : scenes) {
        const Rendered r = RenderScene(s);
        for (RefineFn fn : {&_QXBI_ChessboardCornerGetSubpix_8u_C1R, &_QXBI_ChessboardCornerGetSubpix_8u_C1R_v2}) {
            const bool v2 = fn == &_QXBI_ChessboardCornerGetSubpix_8u_C1R_v2;
            std::vector<float> pts;
            for (size_t i = 0; i < r.truth.size(); ++i) {
                pts.push_back(static_cast<float>(r.truth[i].x + 0.5 + offs[i % 4][0]));
                pts.push_back(static_cast<float>(r.truth[i].y + 0.5 + offs[i % 4][1]));
            }
            fn(r.img.data(), r.img.step, r.img.size(), pts.data(), static_cast<int32_t>(r.truth.size()), win, 40,
               scratch.p, 0.001f);
            double worst = 0, sum = 0;
            for (size_t i = 0; i < r.truth.size(); ++i) {
                const double e = std::hypot(pts[2 * i] - (r.truth[i].x + 0.5), pts[2 * i + 1] - (r.truth[i].y + 0.5));
                worst = std::max(worst, e);
                sum += e;
            }
            // A half-pixel slip moves the mean by at least 0.38. Under heavy
            // blur the weights, centred half a pixel up and left of the
            // corner at convergence, bias the result (measured 0.13 / 0.25
            // for sigma 2 in the two forms), hence the looser bound there.
            const double meanTol = s.blur > 1.5 ? 0.3 : 0.12;
            EXPECT_LT(sum / r.truth.size(), meanTol) << s.name << (v2 ? " v2" : " v1");
            EXPECT_LT(worst, meanTol + 0.1) << s.name << (v2 ? " v2" : " v1");
        }
    }
}

// One iteration of the first form transcribed in double precision.
TEST(CornerSubpix, OneIterationMatchesDoubleTranscription) {
    const Rendered r = RenderScene({"t", 20, 25, 1.0, 0, 0});
    const int ww = 4, pw = 2 * ww + 3;
    const double x = r.truth[7].x + 0.5 + 0.6, y = r.truth[7].y + 0.5 - 0.4;
    // Patch sampling.
    const double X0 = x - (pw - 1) * 0.5, Y0 = y - (pw - 1) * 0.5;
    const int ix = static_cast<int>(X0), iy = static_cast<int>(Y0);
    double fx = X0 - ix;
    const double fy = Y0 - iy;
    if (fx < 0.0001) fx = 0.0001;
    std::vector<double> P(static_cast<size_t>(pw) * pw), gx(P.size(), 0), gy(P.size(), 0);
    auto I = [&](int c, int rr) { return static_cast<double>(r.img.at(c, rr)); };
    for (int j = 0; j < pw; ++j)
        for (int k = 0; k < pw; ++k) {
            const int c0 = ix - 1 + k, r0 = iy - 1 + j;
            const double a = I(c0, r0) * (1 - fy) + I(c0, r0 + 1) * fy;
            const double b = I(c0 + 1, r0) * (1 - fy) + I(c0 + 1, r0 + 1) * fy;
            P[static_cast<size_t>(j) * pw + k] = a * (1 - fx) + b * fx;
        }
    for (int j = 1; j < pw - 1; ++j)
        for (int k = 1; k < pw - 1; ++k) {
            auto p = [&](int dj, int dk) { return P[static_cast<size_t>(j + dj) * pw + k + dk]; };
            gx[static_cast<size_t>(j) * pw + k] =
                (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
            gy[static_cast<size_t>(j) * pw + k] =
                (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1));
        }
    double a = 0, b = 0, c = 0, bx = 0, by = 0;
    for (int j = 0; j <= 2 * ww; ++j)
        for (int i = 0; i <= 2 * ww; ++i) {
            const double w =
                std::exp(-double((i - ww) * (i - ww)) / (ww * ww)) * std::exp(-double((j - ww) * (j - ww)) / (ww * ww));
            const double g1 = gx[static_cast<size_t>(j + 1) * pw + i + 1],
                         g2 = gy[static_cast<size_t>(j + 1) * pw + i + 1];
            a += w * g1 * g1;
            b += w * g1 * g2;
            c += w * g2 * g2;
            bx += w * (g1 * g1 * (i - ww) + g1 * g2 * (j - ww));
            by += w * (g1 * g2 * (i - ww) + g2 * g2 * (j - ww));
        }
    const double det = a * c - b * b;
    const double nx = x + (c * bx - b * by) / det - 0.5, ny = y + (-b * bx + a * by) / det - 0.5;
    uint64_t bytes = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{ww, ww}, &bytes);
    ExactBuffer scratch(bytes);
    float pt[2] = {static_cast<float>(x), static_cast<float>(y)};
    _QXBI_ChessboardCornerGetSubpix_8u_C1R(r.img.data(), r.img.step, r.img.size(), pt, 1, QXBI_SIZE{ww, ww}, 1,
                                           scratch.p, 0.001f);
    EXPECT_NEAR(pt[0], nx, 2e-3);
    EXPECT_NEAR(pt[1], ny, 2e-3);
}

TEST(CornerSubpix, EdgeCasesKeepTheStart) {
    const Rendered r = RenderScene({"u", 0, 0, 0.8, 0, 0});
    const QXBI_SIZE win{5, 5};
    uint64_t bytes = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
    ExactBuffer scratch(bytes);
    const QXBI_SIZE sz = r.img.size();
    const float start[2] = {static_cast<float>(r.truth[0].x + 1.3), static_cast<float>(r.truth[0].y - 0.7)};
    for (RefineFn fn : {&_QXBI_ChessboardCornerGetSubpix_8u_C1R, &_QXBI_ChessboardCornerGetSubpix_8u_C1R_v2}) {
        float p[2] = {start[0], start[1]};
        fn(r.img.data(), r.img.step, sz, p, 1, win, 0, scratch.p, 0.001f);  // no iteration
        EXPECT_EQ(p[0], start[0]);
        fn(r.img.data(), r.img.step, sz, p, 1, win, 40, scratch.p, 1.0f);  // eps >= 1
        EXPECT_EQ(p[1], start[1]);
        // Too close to the border for the patch.
        float e[2] = {6.5f, 100.0f};
        fn(r.img.data(), r.img.step, sz, e, 1, win, 40, scratch.p, 0.001f);
        EXPECT_EQ(e[0], 6.5f);
        // A flat area: singular system.
        float f[2] = {10.0f, 10.0f};
        fn(r.img.data(), r.img.step, sz, f, 1, win, 40, scratch.p, 0.001f);
        EXPECT_EQ(f[0], 10.0f);
        EXPECT_EQ(f[1], 10.0f);
        // A start that is not finite comes back unchanged.
        float nan[2] = {std::numeric_limits<float>::quiet_NaN(), 50.0f};
        fn(r.img.data(), r.img.step, sz, nan, 1, win, 40, scratch.p, 0.001f);
        EXPECT_TRUE(std::isnan(nan[0]));
        EXPECT_EQ(nan[1], 50.0f);
        // A count of 0 writes nothing.
        float z[2] = {start[0], start[1]};
        fn(r.img.data(), r.img.step, sz, z, 0, win, 40, scratch.p, 0.001f);
        EXPECT_EQ(z[0], start[0]);
    }
    uint64_t big = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{100, 100}, &big);
    EXPECT_EQ(big, 1934336u);
}

// The second form on an upright synthetic corner, whose edge gradients are
// exactly axis-parallel (b1 = b2 = 0 in the direction refinement).
TEST(CornerSubpix, UprightCornerSecondForm) {
    PlacedBoard b{Checkerboard(4, 4, 1.0), {20, 0, 40, 0, 20, 30, 0, 0, 1}};
    RenderParams p;
    p.width = 160;
    p.height = 140;
    const std::vector<uint8_t> img = Render({b}, p);
    const std::vector<Pt2> truth = TruthPoints(b, Camera{});
    const QXBI_SIZE win{6, 6};
    uint64_t bytes = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
    ExactBuffer scratch(bytes);
    for (const Pt2& t : truth) {
        float pt[2] = {static_cast<float>(t.x + 0.5 + 1.1), static_cast<float>(t.y + 0.5 - 0.8)};
        _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(img.data(), p.width, QXBI_SIZE{p.width, p.height}, pt, 1, win, 40,
                                                  scratch.p, 0.001f);
        EXPECT_NEAR(pt[0], t.x + 0.5, 0.05);
        EXPECT_NEAR(pt[1], t.y + 0.5, 0.05);
    }
}

// The second form is laid out for square windows: a non-square one, in a
// scratch of exactly its reported size, leaves the points where they were
// (a wide window used to write its edge band past the scratch).
TEST(CornerSubpix, SecondFormRefusesNonSquareWindows) {
    const Rendered r = RenderScene({"u", 0, 0, 0.8, 0, 0});
    for (const QXBI_SIZE win : {QXBI_SIZE{20, 1}, QXBI_SIZE{8, 5}, QXBI_SIZE{3, 9}}) {
        uint64_t bytes = 0;
        _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
        ExactBuffer scratch(bytes);
        float pt[2] = {static_cast<float>(r.truth[7].x + 1.2), static_cast<float>(r.truth[7].y - 0.6)};
        const float start[2] = {pt[0], pt[1]};
        _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(r.img.data(), r.img.step, r.img.size(), pt, 1, win, 40, scratch.p,
                                                  0.001f);
        EXPECT_EQ(pt[0], start[0]) << win.width << "x" << win.height;
        EXPECT_EQ(pt[1], start[1]) << win.width << "x" << win.height;
    }
}

TEST(EdgeDirections, ConstructedHistograms) {
    // Orientation o stands for the edge angle a = o + pi/2 (mod pi).
    auto run = [](const std::vector<float>& edgeAngles, const std::vector<float>& mags, float* d1, float* d2) {
        std::vector<float> o;
        for (float a : edgeAngles) {
            float v = a - static_cast<float>(kPi / 2);
            if (v < 0) v += static_cast<float>(kPi);
            o.push_back(v);
        }
        return QXBI_Common_around_edge_orit(o.data(), mags.data(), static_cast<int32_t>(o.size()), d1, d2);
    };
    float d1[2], d2[2];
    // Two modes at bins 8 and 24 (pi/4, 3pi/4).
    ASSERT_EQ(run({static_cast<float>(kPi / 4) + 0.01f, static_cast<float>(3 * kPi / 4) + 0.01f}, {5, 4}, d1, d2), 1);
    EXPECT_NEAR(d1[0], std::sin(kPi / 4), 1e-6);
    EXPECT_NEAR(d1[1], std::cos(kPi / 4), 1e-6);
    EXPECT_NEAR(d2[0], std::sin(3 * kPi / 4), 1e-6);
    EXPECT_NEAR(d2[1], std::cos(3 * kPi / 4), 1e-6);
    // One mode at pi/2: the second counts as angle 0.
    ASSERT_EQ(run({static_cast<float>(kPi / 2) + 0.01f}, {3}, d1, d2), 1);
    EXPECT_NEAR(d1[0], 0.0, 1e-6);
    EXPECT_NEAR(d1[1], 1.0, 1e-6);
    EXPECT_NEAR(d2[0], 1.0, 1e-6);
    // One mode within 0.3 of angle 0: fails.
    EXPECT_EQ(run({0.1f}, {3}, d1, d2), 0);
    // Two modes three bins apart (0.2945 < 0.3): fails.
    EXPECT_EQ(run({static_cast<float>(10.5 * kPi / 32), static_cast<float>(13.5 * kPi / 32)}, {3, 2.9f}, d1, d2), 0);
    // Four bins apart (0.393): found.
    EXPECT_EQ(run({static_cast<float>(10.5 * kPi / 32), static_cast<float>(14.5 * kPi / 32)}, {3, 2.9f}, d1, d2), 1);
    // Flat: nothing varies.
    EXPECT_EQ(run({1.0f}, {0.0f}, d1, d2), 0);
}

}  // namespace
