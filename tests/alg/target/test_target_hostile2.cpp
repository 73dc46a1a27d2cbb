// Hostile callers of the target area, second part: the circle-grid locator
// with an expected pattern whose layout does not fit 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_circleboard.h"

namespace {

using namespace qxtest;

std::vector<uint8_t> circleGridImage(int W, int H) {
    const PlacedBoard b{CircleGrid(7, 5, 0.25), {30, 0, 80, 0, 30, 70, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.black = 30;
    p.white = 215;
    return Render({b}, p);
}

// The checked circle-grid locator carves its candidate records for the
// expected pattern: a pattern whose layout does not fit 64 bits left every
// block null and the records were cleared through a null pointer (SIGSEGV).
// It is refused as the buffer size refuses it, with nothing written.
TEST(TargetHostile2, CircleLocatorRefusesAPatternWhoseLayoutDoesNotFit) {
    const int W = 320, H = 260;
    const std::vector<uint8_t> im = circleGridImage(W, H);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 5}, &bytes), 0u);
    ExactBuffer buf(bytes);
    std::vector<QXBI_CIRCLE_GRID_POINT> pts(2 * 35 + 2500);
    const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
    const struct {
        QXBI_SIZE expected;
        QXB_ALG_STATUS want;
        int32_t count;
    } cases[] = {{{7, 5}, 0u, 35},
                 {{INT32_MAX, INT32_MAX}, 0x10000015u, -1},
                 {{INT32_MAX, 1 << 28}, 0x10000015u, -1},
                 {{1 << 30, 1 << 30}, 0x10000015u, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.expected.width << " x " << c.expected.height);
        int32_t count = -1, pat[2] = {-1, -1};
        uint64_t size = 7;
        EXPECT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, c.expected, &size), c.want);
        EXPECT_EQ(QXBI_CircleboardLoc_8u_C1R(im.data(), W, QXBI_SIZE{W, H}, 1, im.data(), W, QXBI_SIZE{W, H},
                                             pts.data(), &count, pat, &prm, c.expected, buf.p),
                  c.want);
        EXPECT_EQ(count, c.count);
        if (c.want != 0u) {
            EXPECT_EQ(pat[0], -1);
            EXPECT_EQ(pat[1], -1);
        }
    }
}

}  // namespace
