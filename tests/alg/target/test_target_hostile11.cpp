// Hostile callers, eleventh part: the sub-pixel edge extractor on patches
// whose parabola through the magnitudes has a curvature that rounds to zero,
// in every orientation and inside larger images with a row step above the
// width.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_edgesubpix.h"

namespace {

using qxtest::ExactBuffer;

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

}  // namespace
