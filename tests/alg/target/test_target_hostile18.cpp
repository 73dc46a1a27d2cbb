// Hostile callers, eighteenth part: values rounded to integers where the
// result must be the nearest integer (halves away from zero), checked against
// exact rounding in long double on the values where adding 0.5 in single
// precision rounds by itself (0.49999997, odd values between 2^23 and 2^24).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qxb3d_utils_mask.h"
#include "qxbi_cbcorner.h"

namespace {

// Exact rounding of a float, halves away from zero, saturated to int32.
int32_t roundExact(float v) {
    const long double r = std::roundl(static_cast<long double>(v));
    if (r >= 2147483647.0L) return INT32_MAX;
    if (r <= -2147483648.0L) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// ---------------------------------------------------------------------------
// Fractional polygon mask: each vertex is (round(fx w), round(fy h)) with the
// product in single precision, then the integer fill. The reference rounds
// the same single-precision products exactly and runs the integer fill.
// ---------------------------------------------------------------------------

struct MaskCase {
    const char* name;
    int32_t w, h;
    std::vector<float> v;  // fx0, fy0, fx1, fy1, ...
};

TEST(TargetHostile18, FractionalPolygonVerticesRoundToNearest) {
    // Largest float below 1/2, and its quotients by the sides used below
    // (exact: powers of two).
    const float below = std::nextafter(0.5f, 0.0f);  // 0.49999997
    const float q4 = below / 4.0f, q8 = below / 8.0f;
    const std::vector<MaskCase> cases = {
        // Left column at x = round(0.49999997) = 0: column 0 is filled.
        {"left edge 0.49999997", 4, 4, {q4, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, q4, 1.0f}},
        // Top edge at y = round(0.49999997) = 0: rows 1 to 3 are filled.
        {"top edge 0.49999997", 4, 4, {0.0f, q4, 1.0f, q4, 1.0f, 1.0f, 0.0f, 1.0f}},
        {"1x1 mask", 1, 1, {below, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, below, 1.0f}},
        // Right edge at x = 0: nothing of column 0 is filled.
        {"right edge 0.49999997", 8, 8, {-0.125f, 0.0f, q8, 0.0f, q8, 1.0f, -0.125f, 1.0f}},
        {"negative -0.49999997", 8, 8, {-q8, -q8, 1.0f, -q8, 1.0f, 1.0f, -q8, 1.0f}},
        // A far vertex at x = 2^23 + 1 (odd) joined to (0, 0): the edge's
        // slope 8388609 / 4194305 lies just below 2, so row 1 is crossed at
        // x = 1; the even neighbour 2^23 + 2 gives slope 2 and x = 2.
        {"far vertex 2^23 + 1", 4, 4, {8388609.0f / 4.0f, 4194305.0f / 4.0f, 0.0f, 0.0f, 0.0f, 4194305.0f / 4.0f}},
        {"far vertex 2^24 - 1", 4, 4, {16777215.0f / 4.0f, 8388608.0f / 4.0f, 0.0f, 0.0f, 0.0f, 8388608.0f / 4.0f}},
        // Mirrored: from (2, 0) towards x = -(2^23 + 1), row 1 at x = 1 (at
        // x = 0 from the even neighbour -(2^23 + 2)).
        {"far vertex -(2^23 + 1)",
         4,
         4,
         {-8388609.0f / 4.0f, 4194306.0f / 4.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 4194306.0f / 4.0f}},
        {"exact halves", 8, 8, {0.5f / 8, 1.5f / 8, 6.5f / 8, 1.5f / 8, 6.5f / 8, 6.5f / 8, 0.5f / 8, 6.5f / 8}},
    };
    int differing = 0;
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        QXB3D_UTILS_POLYGON_32F poly{};
        poly.count = static_cast<int32_t>(c.v.size() / 2);
        std::vector<int32_t> pts(c.v.size());
        for (size_t k = 0; k < c.v.size(); ++k) {
            poly.vertices[k] = c.v[k];
            const float prod = c.v[k] * static_cast<float>(k % 2 == 0 ? c.w : c.h);
            pts[k] = roundExact(prod);
        }
        const size_t px = static_cast<size_t>(c.w) * static_cast<size_t>(c.h);
        std::vector<uint8_t> got(px + 16, 0xA5), want(px + 16, 0xA5);
        std::vector<int32_t> work(QXB3D_UTILS_POLYGON_MAX, 0), work2(QXB3D_UTILS_POLYGON_MAX, 0);
        _QXB3D_UTILS_MASK_Polygon2Mask_32f(c.w, c.h, 200, &poly, got.data(), work.data());
        _QXB3D_UTILS_MASK_Points2Mask_32s(c.w, c.h, pts.data(), poly.count, 200, want.data(), work2.data());
        EXPECT_EQ(got, want);
        // The reference vertices differ from a single-precision add-then-
        // truncate on every case but the exact halves: those cases are the
        // ones the fill must see exactly.
        for (size_t k = 0; k < c.v.size(); ++k) {
            const float prod = c.v[k] * static_cast<float>(k % 2 == 0 ? c.w : c.h);
            const float f = prod >= 0.0f ? prod + 0.5f : prod - 0.5f;
            if (static_cast<int32_t>(f) != pts[k]) {
                ++differing;
                break;
            }
        }
    }
    EXPECT_EQ(differing, static_cast<int>(cases.size()) - 1);
}

// The mask of the left-edge case written out: columns 0 to 3 of rows 1 to 3.
TEST(TargetHostile18, FractionalPolygonLeftColumnKept) {
    const float q4 = std::nextafter(0.5f, 0.0f) / 4.0f;
    QXB3D_UTILS_POLYGON_32F poly{};
    poly.count = 4;
    const float v[8] = {q4, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, q4, 1.0f};
    for (int k = 0; k < 8; ++k) poly.vertices[k] = v[k];
    uint8_t mask[16];
    int32_t work[QXB3D_UTILS_POLYGON_MAX];
    _QXB3D_UTILS_MASK_Polygon2Mask_32f(4, 4, 7, &poly, mask, work);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(mask[4 * y + x], y >= 1 ? 7 : 0) << "x " << x << " y " << y;
}

// ---------------------------------------------------------------------------
// Checkerboard grid window: half the smallest neighbour spacing, rounded.
// Two corners on a row at spacing 2 h (exact in single precision, as its
// square's root) give h.
// ---------------------------------------------------------------------------

TEST(TargetHostile18, GridWindowRoundsHalfSpacingToNearest) {
    const int32_t halves[] = {2,       3,        1000001,  8388607,  8388608, 8388609,
                              8388611, 12345677, 16777213, 16777215, 16777216};
    for (const int32_t hv : halves) {
        SCOPED_TRACE("half spacing " + std::to_string(hv));
        for (int vertical = 0; vertical < 2; ++vertical) {
            const float s = static_cast<float>(2 * static_cast<int64_t>(hv));
            const float a = 0.0f, b = s;  // the other coordinate 5 keeps both occupied
            ASSERT_EQ(static_cast<double>(b) - static_cast<double>(a), static_cast<double>(s));
            ASSERT_EQ(std::sqrt(s * s), s);
            float points[4];
            int32_t ids[4];
            QXBI_SIZE pattern{};
            if (vertical == 0) {
                const float p[4] = {a, 5.0f, b, 5.0f};
                const int32_t id[4] = {0, 0, 1, 0};
                std::copy(p, p + 4, points);
                std::copy(id, id + 4, ids);
                pattern = QXBI_SIZE{2, 1};
            } else {
                const float p[4] = {5.0f, a, 5.0f, b};
                const int32_t id[4] = {0, 0, 0, 1};
                std::copy(p, p + 4, points);
                std::copy(id, id + 4, ids);
                pattern = QXBI_SIZE{1, 2};
            }
            float scratch[4];
            const int32_t got = QXBI_CheckerboardCornerSym_grid_window(points, ids, pattern, 2, scratch);
            const long double exact = std::sqrt(static_cast<long double>(s) * s) / 2.0L;
            EXPECT_EQ(got, static_cast<int32_t>(std::roundl(exact)));
            EXPECT_EQ(got, hv);
        }
    }
}

// Spacings beyond the int32 range saturate; spacings below 3 give 0.
TEST(TargetHostile18, GridWindowEnds) {
    const int32_t ids[4] = {0, 0, 1, 0};
    float scratch[4];
    const float huge[4] = {1.0f, 0.0f, 1e10f, 0.0f};
    EXPECT_EQ(QXBI_CheckerboardCornerSym_grid_window(huge, ids, QXBI_SIZE{2, 1}, 2, scratch), INT32_MAX);
    // Half spacing 2^31 - 128 (the float below 2^31): kept, not saturated.
    const float top[4] = {1.0f, 0.0f, 1.0f + 4294967040.0f, 0.0f};
    const float s = top[2] - top[0];
    const float h = std::sqrt(s * s) * 0.5f;
    EXPECT_EQ(QXBI_CheckerboardCornerSym_grid_window(top, ids, QXBI_SIZE{2, 1}, 2, scratch),
              static_cast<int32_t>(std::roundl(static_cast<long double>(h))));
    const float close[4] = {1.0f, 0.0f, 3.5f, 0.0f};
    EXPECT_EQ(QXBI_CheckerboardCornerSym_grid_window(close, ids, QXBI_SIZE{2, 1}, 2, scratch), 0);
    const float three[4] = {1.0f, 0.0f, 4.0f, 0.0f};
    EXPECT_EQ(QXBI_CheckerboardCornerSym_grid_window(three, ids, QXBI_SIZE{2, 1}, 2, scratch), 2);
}

}  // namespace
