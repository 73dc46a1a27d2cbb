// Hostile callers, eleventh part: the sub-pixel edge extractor on patches
// whose parabola through the magnitudes has a curvature that rounds to zero,
// in every orientation and inside larger images with a row step above the
// width, and the circle-grid board route with such a patch beside a disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_calibboard.h"
#include "qxbi_edgesubpix.h"

namespace {

using namespace qxtest;

// 5 x 5 patches: a ramp (23 grey levels a column, -13 a row) whose right
// column (and two pixels of the top row) are nudged so that at the centre
// pixel the magnitude ahead along the gradient, interpolated between two
// neighbours, is the float just below the centre's (211.357498 against
// 211.357513) while the one behind equals it. The parabola's curvature
// m1 + m2 - 2m then rounds to 0 in float.
constexpr std::array<std::array<uint8_t, 25>, 2> kPatches = {{
    {108, 131, 151, 173, 204, 95,  118, 141, 164, 187, 82,  105, 128,
     151, 173, 69,  92,  115, 138, 157, 56,  79,  102, 125, 148},
    {108, 131, 150, 174, 200, 95,  118, 141, 164, 190, 82,  105, 128,
     151, 170, 69,  92,  115, 138, 160, 56,  79,  102, 125, 148},
}};

// Pixel (x, y) of the patch seen through lattice symmetry s (0..7): bit 0
// mirrors x, bit 1 mirrors y, bit 2 swaps the axes. Every symmetry keeps
// the magnitudes and the interpolation weights, so the centre's curvature
// rounds to 0 in each of the eight gradient classes.
uint8_t Sym(const std::array<uint8_t, 25>& p, int s, int x, int y) {
    if (s & 4) std::swap(x, y);
    if (s & 1) x = 4 - x;
    if (s & 2) y = 4 - y;
    return p[static_cast<size_t>(y * 5 + x)];
}

// The extractor offsets each edge point from its pixel by at most half a
// pixel along the gradient (the vertex of a parabola through a maximum),
// so every point is finite, lies inside the image and within half a pixel
// of a pixel centre. A curvature that rounded to 0 gave an infinite offset
// and an undefined pixel index (SIGSEGV on the 5 x 5 patches). The centre
// now gets the offset 1/2 that the exact curvature gives.
TEST(TargetHostile11, EdgePointsWhereTheCurvatureRoundsToZero) {
    for (const auto& patch : kPatches)
        for (int s = 0; s < 8; ++s)
            for (int frame : {0, 1, 3}) {
                const int w = 5 + 2 * frame, h = 5 + 2 * frame, step = w + 3;
                std::vector<uint8_t> img(static_cast<size_t>(step) * h, 77);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // The frame continues the patch's border pixels.
                        const int px = std::clamp(x - frame, 0, 4), py = std::clamp(y - frame, 0, 4);
                        img[static_cast<size_t>(y) * step + x] = Sym(patch, s, px, py);
                    }
                const QXBI_SIZE size{w, h};
                uint64_t workBytes = 0, modelBytes = 0;
                ASSERT_EQ(QXBI_Calib_EdgeSubpix_BufferSize_8u(size, &workBytes), 0);
                ASSERT_EQ(QXBI_Calib_EdgeSubpix_ModelSize_8u(size, &modelBytes), 0);
                for (int32_t automatic : {0, 1}) {
                    ExactBuffer work(workBytes), model(modelBytes);
                    QXBI_EDGESUBPIX_MODEL* out = nullptr;
                    int32_t found = -1;
                    const QXBI_EDGESUBPIX_PARAM prm{1.0f, 0.5f, automatic};
                    ASSERT_EQ(
                        QXBI_Calib_EdgesSubpix_8u_C1R(img.data(), step, size, &out, &found, &prm, work.p, model.p), 0);
                    if (found != 1) continue;
                    for (int32_t c = 0; c < out->count; ++c) {
                        const QXBI_EDGE_CHAIN& ch = out->chains[c];
                        EXPECT_TRUE(std::isfinite(ch.length) && std::isfinite(ch.strength));
                        for (int32_t k = 0; k < ch.count; ++k) {
                            const float x = ch.points[2 * k], y = ch.points[2 * k + 1];
                            ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << s << " " << frame;
                            EXPECT_TRUE(x >= 0.5f && x <= w - 1.5f && y >= 0.5f && y <= h - 1.5f)
                                << x << " " << y << " symmetry " << s << " frame " << frame;
                            const double dx = x - std::nearbyint(x), dy = y - std::nearbyint(y);
                            EXPECT_LE(std::hypot(dx, dy), 0.5 + 1e-4) << x << " " << y;
                        }
                    }
                }
            }
}

// The circle-grid route measures each disc by the edges of a box around it:
// one such patch in the background beside a disc (brighter by 0 or 40 grey
// levels, which keeps every gradient) took the board locator down (SIGSEGV)
// in most of these placements. Every call returns now; a located board has
// every circle near a rendered centre (the patch pulls its neighbour's edge
// chain by up to about 1.5 px) and no id twice.
TEST(TargetHostile11, CircleBoardWithSuchAPatchBesideADisc) {
    const int W = 320, H = 260;
    const double pitch = 30;
    const PlacedBoard board{CircleGrid(7, 5, 0.25), {pitch, 0, 160 - 3 * pitch, 0, pitch, 130 - 2 * pitch, 0, 0, 1}};
    RenderParams rp;
    rp.width = W;
    rp.height = H;
    rp.blur = 0.8;
    rp.black = 30;
    rp.white = 215;
    const std::vector<uint8_t> scene = Render({board}, rp);
    const std::vector<Pt2> truth = EllipseCentres(board);
    const QXBI_CALIBBOARD_CFG cfg{7, 5, 3, 0, 0, 30, 11, 1, 1, 60, 20, 60, 1, 0, 1, 0, 0};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 5}, &bytes), 0);
    ExactBuffer buf(bytes);
    int located = 0;
    for (int s = 0; s < 8; ++s)
        for (int shift : {0, 40})
            for (int dir = 0; dir < 4; ++dir) {
                std::vector<uint8_t> img = scene;
                const int px = static_cast<int>(std::lround(truth[8].x)) + (dir == 0 ? 10 : dir == 1 ? -10 : 0);
                const int py = static_cast<int>(std::lround(truth[8].y)) + (dir == 2 ? 10 : dir == 3 ? -10 : 0);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 5; ++x)
                        img[static_cast<size_t>(py - 2 + y) * W + px - 2 + x] =
                            static_cast<uint8_t>(std::min(255, Sym(kPatches[0], s, x, y) + shift));
                std::vector<float> pts(2 * 35);
                std::vector<int32_t> ids(2 * 35);
                int32_t n = 0;
                QXBI_SIZE pattern{};
                const QXB_ALG_STATUS st =
                    QXBI_CalibboardLoc_8u_C1R(img.data(), W, QXBI_POINT{0, 0}, QXBI_SIZE{W, H}, QXBI_SIZE{W, H},
                                              pts.data(), ids.data(), &n, &pattern, &cfg, buf.p);
                if (st != 0) continue;
                ++located;
                for (int32_t i = 0; i < n; ++i) {
                    double best = 1e300;
                    for (const Pt2& t : truth)
                        best = std::min(best, std::hypot(pts[2 * i] - t.x, pts[2 * i + 1] - t.y));
                    EXPECT_LT(best, 2.0) << "symmetry " << s << " shift " << shift << " side " << dir;
                    for (int32_t j = 0; j < i; ++j)
                        EXPECT_FALSE(ids[2 * i] == ids[2 * j] && ids[2 * i + 1] == ids[2 * j + 1]);
                }
            }
    EXPECT_GE(located, 16);
}

}  // namespace
