// Sub-pixel corner refinement on rendered corners (both forms), a
// double-precision transcription of one iteration, a single-precision
// transcription of the whole refinement (bit for bit at every SIMD level),
// edge cases, and the edge direction search on constructed histograms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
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

// The refinement transcribed one single-precision operation at a time, in
// the library's order: the bilinear patch, the 3 x 3 smoothing (second form),
// both Sobel derivatives (outer ring 0), the five weighted terms summed in
// pixel order, the 2 x 2 inverse and the step. The second form is
// transcribed for patches whose edge-line mask is all ones (no two edge
// directions found, as on one straight edge).
void RefRefine(const Image<uint8_t>& im, float* pts, int n, int ww, int wh, int maxIter, float eps, bool smooth) {
    const int pw = 2 * ww + 3, ph = 2 * wh + 3;
    const size_t np = static_cast<size_t>(pw) * static_cast<size_t>(ph);
    const float ww2 = static_cast<float>(ww) * static_cast<float>(ww);
    const float wh2 = static_cast<float>(wh) * static_cast<float>(wh);
    std::vector<float> wx(2 * ww + 1), wy(2 * wh + 1);
    for (int i = -ww; i <= ww; ++i) wx[i + ww] = std::exp(-static_cast<float>(i * i) / ww2);
    for (int j = -wh; j <= wh; ++j) wy[j + wh] = wh == ww ? wx[j + wh] : std::exp(-static_cast<float>(j * j) / wh2);
    std::vector<float> P(np), S(np), gx(np), gy(np), v(pw + 1);
    auto at = [pw](std::vector<float>& m, int x, int y) -> float& { return m[static_cast<size_t>(y) * pw + x]; };
    // Corner, edge and centre weights of the smoothing, in raster order.
    const float d = 0.0751136f, e = 0.1238414f, c = 0.2041799f;
    const float kern[9] = {d, e, d, e, c, e, d, e, d};
    for (int p = 0; p < n; ++p) {
        const float p0x = pts[2 * p], p0y = pts[2 * p + 1];
        float qx = p0x, qy = p0y, s = 1.0f;
        int iter = 0;
        while (maxIter >= 1 && eps < 1.0f) {
            const float X0 = qx - static_cast<float>(pw - 1) * 0.5f;
            const float Y0 = qy - static_cast<float>(ph - 1) * 0.5f;
            if (!(X0 >= 1.0f) || !(Y0 >= 1.0f) || !(X0 < static_cast<float>(im.w)) || !(Y0 < static_cast<float>(im.h)))
                break;
            const int ix = static_cast<int>(X0), iy = static_cast<int>(Y0);
            float fx = X0 - static_cast<float>(ix);
            const float fy = Y0 - static_cast<float>(iy);
            if (fx < 0.0001f) fx = 0.0001f;
            if (ix + pw >= im.w || iy + ph >= im.h) break;
            const float gxw = 1.0f - fx, gyw = 1.0f - fy;
            for (int j = 0; j < ph; ++j) {
                for (int k = 0; k <= pw; ++k) {
                    const float top = static_cast<float>(im.at(ix - 1 + k, iy - 1 + j)) * gyw;
                    const float bottom = static_cast<float>(im.at(ix - 1 + k, iy + j)) * fy;
                    v[k] = top + bottom;
                }
                for (int k = 0; k < pw; ++k) {
                    const float l = v[k] * gxw;
                    const float r = v[k + 1] * fx;
                    at(P, k, j) = l + r;
                }
            }
            S = P;
            if (smooth)
                for (int y = 1; y < ph - 1; ++y)
                    for (int x = 1; x < pw - 1; ++x) {
                        float a = 0;
                        for (int t = 0; t < 9; ++t) {
                            const float prod = kern[t] * at(P, x + t % 3 - 1, y + t / 3 - 1);
                            a = a + prod;
                        }
                        at(S, x, y) = a;
                    }
            std::fill(gx.begin(), gx.end(), 0.0f);
            std::fill(gy.begin(), gy.end(), 0.0f);
            for (int y = 1; y < ph - 1; ++y)
                for (int x = 1; x < pw - 1; ++x) {
                    const float a0 = at(S, x - 1, y - 1), a1 = at(S, x, y - 1), a2 = at(S, x + 1, y - 1);
                    const float m0 = at(S, x - 1, y), m2 = at(S, x + 1, y);
                    const float b0 = at(S, x - 1, y + 1), b1 = at(S, x, y + 1), b2 = at(S, x + 1, y + 1);
                    // Right minus left, then row below minus row above.
                    float h = m2 + m2;
                    h = h + a2;
                    h = h + b2;
                    h = h - a0;
                    h = h - (m0 + m0);
                    at(gx, x, y) = h - b0;
                    float u = b1 + b1;
                    u = u + b0;
                    u = u + b2;
                    u = u - a0;
                    u = u - (a1 + a1);
                    at(gy, x, y) = u - a2;
                }
            float a = 0, b = 0, cc = 0, bx = 0, by = 0;
            for (int j = 0; j <= 2 * wh; ++j) {
                const float dy = static_cast<float>(j - wh);
                for (int i = 0; i <= 2 * ww; ++i) {
                    const float w = wx[i] * wy[j];
                    const float g1 = at(gx, i + 1, j + 1), g2 = at(gy, i + 1, j + 1);
                    const float dx = static_cast<float>(i - ww);
                    const float gxx = g1 * g1, gxy = g1 * g2, gyy = g2 * g2;
                    a = a + w * gxx;
                    b = b + w * gxy;
                    cc = cc + w * gyy;
                    const float tx = gxx * dx, txy = gxy * dy;
                    bx = bx + w * (tx + txy);
                    const float ty = gxy * dx, tyy = gyy * dy;
                    by = by + w * (ty + tyy);
                }
            }
            const float det = a * cc - b * b;
            if (!(std::fabs(det) >= 1.1920929e-7f)) break;
            const float i0 = cc / det, i1 = -b / det, i2 = -b / det, i3 = a / det;
            const float nx = qx + (i0 * bx + i1 * by) - 0.5f;
            const float ny = qy + (i2 * bx + i3 * by) - 0.5f;
            ++iter;
            s = (nx - qx) * (nx - qx) + (ny - qy) * (ny - qy);
            qx = nx;
            qy = ny;
            if (iter >= maxIter || s <= eps) break;
        }
        const bool done = iter >= maxIter || s <= eps;
        if (done && std::fabs(qx - p0x) <= static_cast<float>(ww) && std::fabs(qy - p0y) <= static_cast<float>(wh)) {
            pts[2 * p] = qx;
            pts[2 * p + 1] = qy;
        }
    }
}

// Starts for window (ww, wh) in an image of w x h: truth points moved by up
// to 1.5 px, and points on either side of where the patch leaves the image
// at each border (the refinement keeps those it cannot sample).
std::vector<float> Starts(const std::vector<Pt2>& truth, int ww, int wh, int w, int h, size_t every) {
    const float offs[][2] = {{1.2f, -0.9f}, {-1.5f, 0.4f}, {0.3f, 1.4f}, {-0.8f, -1.1f}};
    std::vector<float> p;
    for (size_t i = 0; i < truth.size(); i += every) {
        p.push_back(static_cast<float>(truth[i].x + 0.5 + offs[i % 4][0]));
        p.push_back(static_cast<float>(truth[i].y + 0.5 + offs[i % 4][1]));
    }
    const int pw = 2 * ww + 3, ph = 2 * wh + 3;
    const float lx = static_cast<float>(pw - 1) * 0.5f + 1.0f, ly = static_cast<float>(ph - 1) * 0.5f + 1.0f;
    const float hx = static_cast<float>(w - pw - 1) + lx, hy = static_cast<float>(h - ph - 1) + ly;
    for (const float dd : {-0.25f, 0.0f, 0.3f, 0.999f, 1.0f}) {
        p.insert(p.end(), {lx + dd - 1.0f, static_cast<float>(h) * 0.5f + dd});
        p.insert(p.end(), {static_cast<float>(w) * 0.5f - dd, ly + dd - 1.0f});
        p.insert(p.end(), {hx + dd, static_cast<float>(h) * 0.45f});
        p.insert(p.end(), {static_cast<float>(w) * 0.55f, hy + dd});
    }
    return p;
}

// Runs `fn` at every SIMD level this CPU has, plain first.
template <typename Fn>
void AtEveryLevel(Fn fn) {
    using qx::common::SimdLevel;
    static const std::vector<SimdLevel> kLevels = [] {
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
        return simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512});
    }();
    for (const SimdLevel level : kLevels) {
        SCOPED_TRACE(simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        fn();
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::string Label(QXBI_SIZE win, size_t point) {
    return std::to_string(win.width) + "x" + std::to_string(win.height) + " point " + std::to_string(point);
}

// The first form at every level gives the single-precision transcription's
// points bit for bit: rendered corners, windows whose patch rows end in
// every tail length of the vector forms, non-square windows, and starts at
// the borders where the patch is refused.
TEST(CornerSubpix, FirstFormIsTheTranscriptionAtEveryLevel) {
    const Rendered r = RenderScene({"t", 20, 25, 1.0, 2, 0.3});
    const QXBI_SIZE wins[] = {{1, 1}, {2, 2}, {3, 3},   {4, 4},   {5, 5},   {6, 6}, {7, 7},
                              {8, 8}, {9, 9}, {13, 13}, {16, 16}, {21, 21}, {5, 3}, {2, 9}};
    for (const QXBI_SIZE win : wins) {
        const std::vector<float> starts = Starts(r.truth, win.width, win.height, r.img.w, r.img.h, 2);
        const int32_t n = static_cast<int32_t>(starts.size() / 2);
        std::vector<float> want = starts;
        RefRefine(r.img, want.data(), n, win.width, win.height, 40, 0.001f, false);
        uint64_t bytes = 0;
        _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
        ExactBuffer scratch(bytes);
        AtEveryLevel([&] {
            std::vector<float> got = starts;
            _QXBI_ChessboardCornerGetSubpix_8u_C1R(r.img.data(), r.img.step, r.img.size(), got.data(), n, win, 40,
                                                   scratch.p, 0.001f);
            for (int32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(Bits(got[i]), Bits(want[i])) << Label(win, i / 2);
        });
    }
}

// A straight edge, slightly turned from the vertical, blurred: its gradients
// fall into one orientation mode, so the second form finds no two edge
// directions and weighs every pixel; at every level it gives the
// transcription's points (smoothing, derivatives and sums) bit for bit.
TEST(CornerSubpix, SecondFormOnOneEdgeIsTheTranscriptionAtEveryLevel) {
    Image<uint8_t> im(203, 151, 5);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const double t = (x - 101.3 - 0.12 * (y - 75)) / 3.0;
            im.at(x, y) = static_cast<uint8_t>(std::lround(20 + 220 / (1 + std::exp(-t))));
        }
    for (const int ww : {1, 2, 3, 4, 5, 6, 7, 9, 10, 13, 14}) {
        const QXBI_SIZE win{ww, ww};
        std::vector<float> starts;
        for (const float dy : {-14.2f, -3.7f, 0.4f, 9.9f, 21.3f})
            starts.insert(starts.end(), {100.9f + dy * 0.1f, 75.6f + dy});
        const std::vector<float> border = Starts({}, ww, ww, im.w, im.h, 1);
        starts.insert(starts.end(), border.begin(), border.end());
        const int32_t n = static_cast<int32_t>(starts.size() / 2);
        std::vector<float> want = starts;
        RefRefine(im, want.data(), n, ww, ww, 6, 0.001f, true);
        uint64_t bytes = 0;
        _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
        ExactBuffer scratch(bytes);
        AtEveryLevel([&] {
            std::vector<float> got = starts;
            _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(im.data(), im.step, im.size(), got.data(), n, win, 6, scratch.p,
                                                      0.001f);
            for (int32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(Bits(got[i]), Bits(want[i])) << Label(win, i / 2);
        });
    }
}

// Both forms on rendered corners (edge-line masks of every shape) and on
// flat and nearly flat patches give the plain level's points bit for bit at
// every level; windows of every tail length, starts at the borders.
TEST(CornerSubpix, EveryLevelGivesThePlainPoints) {
    using qx::common::SimdLevel;
    const Rendered r = RenderScene({"n", 35, 30, 0.8, 4, 0.5});
    Image<uint8_t> flat(120, 100, 3, 128);
    for (int x = 60; x < flat.w; ++x) flat.at(x, 70) = 129;  // one step of one level
    struct Input {
        const Image<uint8_t>* im;
        std::vector<Pt2> truth;
    };
    const Input inputs[] = {{&r.img, r.truth}, {&flat, {{40.2, 30.7}, {60.1, 69.6}, {70.4, 70.2}}}};
    for (const Input& in : inputs)
        for (const int ww : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 15, 16, 19, 21, 24, 32}) {
            const QXBI_SIZE win{ww, ww};
            const std::vector<float> starts = Starts(in.truth, ww, ww, in.im->w, in.im->h, ww > 12 ? 3 : 1);
            const int32_t n = static_cast<int32_t>(starts.size() / 2);
            uint64_t bytes = 0;
            _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
            ExactBuffer scratch(bytes);
            for (RefineFn fn : {&_QXBI_ChessboardCornerGetSubpix_8u_C1R, &_QXBI_ChessboardCornerGetSubpix_8u_C1R_v2}) {
                const bool v2 = fn == &_QXBI_ChessboardCornerGetSubpix_8u_C1R_v2;
                qx::common::setSimdLevelCap(SimdLevel::kPlain);
                std::vector<float> want = starts;
                fn(in.im->data(), in.im->step, in.im->size(), want.data(), n, win, 40, scratch.p, 0.001f);
                AtEveryLevel([&] {
                    std::vector<float> got = starts;
                    fn(in.im->data(), in.im->step, in.im->size(), got.data(), n, win, 40, scratch.p, 0.001f);
                    for (int32_t i = 0; i < 2 * n; ++i)
                        EXPECT_EQ(Bits(got[i]), Bits(want[i])) << Label(win, i / 2) << (v2 ? " v2" : " v1");
                });
            }
        }
}

// The iteration of one point traced one step at a time: each call runs a
// single iteration from the previous call's output (the window test is then
// against that output, a step away). trace[t] is the position after t
// iterations; the trace ends early when a step is refused (the point stays)
// or stops (squared step <= eps).
std::vector<std::pair<float, float>> TraceSteps(RefineFn fn, const Image<uint8_t>& im, float x, float y, int32_t ww,
                                                int32_t steps, void* scratch) {
    std::vector<std::pair<float, float>> trace{{x, y}};
    for (int32_t t = 0; t < steps; ++t) {
        float p[2] = {trace.back().first, trace.back().second};
        fn(im.data(), im.step, im.size(), p, 1, QXBI_SIZE{ww, ww}, 1, scratch, 0.001f);
        const float dx = p[0] - trace.back().first, dy = p[1] - trace.back().second;
        if (dx == 0 && dy == 0) break;
        trace.push_back({p[0], p[1]});
        if (dx * dx + dy * dy <= 0.001f) break;
    }
    return trace;
}

// Windows wider than the squares make some points wander between corners
// until they come back to a position they held before, then go round the
// same positions. Such a point ends where the iteration would after the
// largest count, also for counts far beyond the positions visited.
TEST(CornerSubpix, CyclingPointsEndWhereTheIterationWould) {
    const Rendered r = RenderScene({"n", 35, 30, 0.8, 4, 0.5});
    // (The first form's points settle on this scene: the cycles are the
    // edge-line form's.)
    const RefineFn fn = &_QXBI_ChessboardCornerGetSubpix_8u_C1R_v2;
    int cycles = 0;
    for (const int32_t ww : {16, 24}) {
        uint64_t bytes = 0;
        _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{ww, ww}, &bytes);
        ExactBuffer scratch(bytes);
        for (int32_t y = ww + 4; y < r.img.h - ww - 4; y += 18)
            for (int32_t x = ww + 4; x < r.img.w - ww - 4; x += 14) {
                const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
                const auto trace = TraceSteps(fn, r.img, x0, y0, ww, 40, scratch.p);
                if (trace.size() != 41) continue;
                // The first return to an earlier position.
                int32_t from = -1, at = 0;
                for (int32_t t = 1; t <= 40 && from < 0; ++t)
                    for (int32_t j = 0; j < t && from < 0; ++j)
                        if (trace[t] == trace[j]) from = j, at = t;
                if (from < 0) continue;
                ++cycles;
                const int32_t period = at - from;
                for (const int32_t count : {40, 41, 1000003, INT32_MAX}) {
                    const auto& end = trace[from + (count - from) % period];
                    const bool inside = std::fabs(end.first - x0) <= ww && std::fabs(end.second - y0) <= ww;
                    float p[2] = {x0, y0};
                    fn(r.img.data(), r.img.step, r.img.size(), p, 1, QXBI_SIZE{ww, ww}, count, scratch.p, 0.001f);
                    EXPECT_EQ(Bits(p[0]), Bits(inside ? end.first : x0))
                        << "ww " << ww << " start " << x << "," << y << " count " << count;
                    EXPECT_EQ(Bits(p[1]), Bits(inside ? end.second : y0));
                }
            }
    }
    EXPECT_GT(cycles, 0) << "the scene no longer has a cycling point";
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
