// The edge-line refinement on corners whose two edges are equally strong:
// the edge direction search must keep both edges when their modes have the
// same height, and the refinement must then find such a corner from starts
// on either side of it (and on its mirror image).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qxbi_cornersubpix.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The orientation whose edge angle o + pi/2 (mod pi) lies in the middle of
// histogram bin b.
float OrientationOfBin(int b) {
    double o = (b + 0.5) * kPi / 32 - kPi / 2;
    if (o < 0) o += kPi;
    return static_cast<float>(o);
}

// Two modes of exactly the same height and a weaker third one: the two
// strongest modes are the equal ones, whichever was reached first.
TEST(SubpixMirror, EqualModesAreBothKept) {
    struct Case {
        int b1, b2, b3;  // bins of the equal modes and of the weaker one
    };
    const Case cases[] = {{8, 20, 26}, {16, 31, 24}, {0, 16, 8}, {3, 12, 24}, {20, 5, 12}};
    for (const Case& c : cases) {
        const float o[3] = {OrientationOfBin(c.b1), OrientationOfBin(c.b2), OrientationOfBin(c.b3)};
        const float m[3] = {5.0f, 5.0f, 2.0f};
        float d1[2] = {}, d2[2] = {};
        ASSERT_EQ(QXBI_Common_around_edge_orit(o, m, 3, d1, d2), 1) << c.b1 << " " << c.b2;
        // Directions (sin, cos) of the bin angles, the smaller angle first.
        const int lo = std::min(c.b1, c.b2), hi = std::max(c.b1, c.b2);
        EXPECT_NEAR(d1[0], std::sin(lo * kPi / 32), 1e-6) << c.b1 << " " << c.b2;
        EXPECT_NEAR(d1[1], std::cos(lo * kPi / 32), 1e-6) << c.b1 << " " << c.b2;
        EXPECT_NEAR(d2[0], std::sin(hi * kPi / 32), 1e-6) << c.b1 << " " << c.b2;
        EXPECT_NEAR(d2[1], std::cos(hi * kPi / 32), 1e-6) << c.b1 << " " << c.b2;
    }
}

// Checker corner at (tx, ty) in pixel-area coordinates (pixel i covers
// [i, i + 1]) from exact pixel areas, dark 40, bright 210; mirrored left to
// right when `mirror`.
std::vector<uint8_t> Corner(int w, int h, double tx, double ty, bool mirror) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = std::fmin(1.0, std::fmax(0.0, x + 1 - tx));
            const double fy = std::fmin(1.0, std::fmax(0.0, y + 1 - ty));
            const double a = fx * (1 - fy) + (1 - fx) * fy;
            const int xx = mirror ? w - 1 - x : x;
            img[static_cast<size_t>(y) * w + xx] = static_cast<uint8_t>(std::lround(40 + 170 * a));
        }
    return img;
}

// A corner on a half-pixel position is symmetric under swapping x and y
// about it, so from a start on its diagonal the two edges weigh the same.
// The refinement ends within its measured bias (below 0.05 px for these
// windows) of the corner from every start of a grid and on the mirror image,
// instead of keeping a start 1.4 px away.
TEST(SubpixMirror, SymmetricCornerFromEveryStart) {
    const int w = 220, h = 200;
    uint64_t bytes = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{10, 10}, &bytes);
    std::vector<float> scratch(bytes / 4 + 1);
    for (int ww : {4, 5, 7})
        for (int mirror = 0; mirror < 2; ++mirror) {
            const double tx = 110.5, ty = 100.5;
            const std::vector<uint8_t> img = Corner(w, h, tx, ty, mirror != 0);
            const double ex = mirror ? w - tx : tx, ey = ty;
            for (double sx = -1.0; sx <= 1.0; sx += 0.5)
                for (double sy = -1.0; sy <= 1.0; sy += 0.5) {
                    float pt[2] = {static_cast<float>(ex + sx), static_cast<float>(ey + sy)};
                    _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(img.data(), w, QXBI_SIZE{w, h}, pt, 1, QXBI_SIZE{ww, ww},
                                                              40, scratch.data(), 0.001f);
                    EXPECT_LT(std::hypot(pt[0] - ex, pt[1] - ey), 0.05)
                        << "window " << ww << " mirror " << mirror << " start " << sx << " " << sy << ": " << pt[0]
                        << " " << pt[1];
                }
        }
}

}  // namespace
