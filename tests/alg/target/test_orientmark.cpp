// Orientation-mark helpers against brute force, and the corner-bar detector
// on rendered boards and on hand-made binary scans.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "board_render.h"
#include "qxbi_homography.h"
#include "qxbi_orientmark.h"

namespace {

// Each code picks one mapping of the 9 x 6 frame: code 5 sends (2, 1) to (8 - 2, 5 - 1) = (6, 4),
// code 2 mirrors x to (6, 1), code 6 mirrors y to (2, 4), code 0 swaps to (1, 2); codes 9 and -1
// leave the point unchanged.
TEST(OrientHelpers, IdTransforms) {
    struct Case {
        int code;
        int x, y;
    };
    // 9 x 6 frame, point (2, 1).
    const Case cases[] = {{0, 1, 2}, {1, 2, 1}, {2, 6, 1}, {3, 1, 6}, {4, 4, 6},
                          {5, 6, 4}, {6, 2, 4}, {7, 4, 2}, {9, 2, 1}, {-1, 2, 1}};
    for (const Case& c : cases) {
        // Two points are transformed (count 2); the second, (0, 0), is checked only for code 5,
        // where it lands on the far corner (8, 5).
        int32_t p[4] = {2, 1, 0, 0};
        QXB_CALIB_points_orient_transform(p, QXBI_SIZE{9, 6}, 2, c.code);
        EXPECT_EQ(p[0], c.x) << c.code;
        EXPECT_EQ(p[1], c.y) << c.code;
        if (c.code == 5) {
            EXPECT_EQ(p[2], 8);
            EXPECT_EQ(p[3], 5);
        }
    }
}

// Modes 1 to 4 copy a 33 x 33 template unturned or turned by a quarter, a half and three quarters;
// for mode 2 the source pixel (x, y) lands at (32 - y, x).
TEST(OrientHelpers, TemplateTurns) {
    std::vector<uint8_t> src(33 * 33), dst(33 * 33);
    // Values vary with position (i * 7 + 1, wrapping at 256), so most misplaced pixels would
    // differ from what the check expects.
    for (int i = 0; i < 33 * 33; ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    struct Case {
        int mode;
        int (*fx)(int, int);
        int (*fy)(int, int);
    };
    const Case cases[] = {{1, [](int x, int) { return x; }, [](int, int y) { return y; }},
                          {2, [](int, int y) { return 32 - y; }, [](int x, int) { return x; }},
                          {3, [](int x, int) { return 32 - x; }, [](int, int y) { return 32 - y; }},
                          {4, [](int, int y) { return y; }, [](int x, int) { return 32 - x; }}};
    for (const Case& c : cases) {
        QXB_CALIB_sign_template_rotate(src.data(), dst.data(), c.mode);
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x) ASSERT_EQ(dst[c.fy(x, y) * 33 + c.fx(x, y)], src[y * 33 + x]) << c.mode;
    }
    // Spot check: the half turn moves the first source pixel to the last output pixel.
    QXB_CALIB_sign_template_rotate(src.data(), dst.data(), 3);
    EXPECT_EQ(dst[32 * 33 + 32], src[0]);
    // Mode 7, outside 1..4, fills every output byte with 0.
    QXB_CALIB_sign_template_rotate(src.data(), dst.data(), 7);
    for (uint8_t v : dst) ASSERT_EQ(v, 0);
}

TEST(OrientHelpers, DifferenceMapAgainstBruteForce) {
    const int W = 60, H = 45;
    std::mt19937 rng(5);
    std::vector<uint8_t> img(W * H), t9(81);
    for (auto& v : img) v = static_cast<uint8_t>(rng());
    for (auto& v : t9) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> map(W * H);
    QXBI_SIZE ms{};
    // The arguments 4, 6, 3, 4 match the brute force's start column 4, start row 6, column step 3
    // and row step 4; ms receives the map's width and height.
    QXB_CALIB_template_sad_map_8u(img.data(), QXBI_SIZE{W, H}, t9.data(), QXBI_SIZE{9, 9}, 4, 6, 3, 4, map.data(), &ms);
    int rows = 0;
    // Centres run while the template's far edge stays inside: columns 4, 7, ..., 55 (18) and rows
    // 6, 10, ..., 38 (9), so the map is 18 x 9, each entry the truncated mean absolute difference
    // sum / 81.
    for (int y = 6; y + 4 < H; y += 4, ++rows) {
        int c = 0;
        for (int x = 4; x + 4 < W; x += 3, ++c) {
            int sum = 0;
            for (int j = -4; j <= 4; ++j)
                for (int i = -4; i <= 4; ++i) sum += std::abs(img[(y + j) * W + x + i] - t9[(j + 4) * 9 + i + 4]);
            ASSERT_LT(c, ms.width);
            ASSERT_EQ(map[rows * ms.width + c], sum / 81) << x << " " << y;
        }
        EXPECT_EQ(c, ms.width);
    }
    EXPECT_EQ(rows, ms.height);
    // Even template sides are not read past their end: empty map.
    QXB_CALIB_template_sad_map_8u(img.data(), QXBI_SIZE{W, H}, t9.data(), QXBI_SIZE{8, 8}, 4, 4, 1, 1, map.data(), &ms);
    EXPECT_EQ(ms.width * ms.height, 0);
}

// Each output pixel (u, v) is projected through Hm to a source point; inside the image it is
// sampled bilinearly with sixteenth-step fractions whose weights total 256, hence the shift by 8,
// and outside it becomes 0.
TEST(OrientHelpers, WarpAgainstBruteForce) {
    const int W = 40, H = 30;
    std::vector<uint8_t> img(W * H);
    for (int i = 0; i < W * H; ++i) img[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    const float Hm[9] = {0.9f, 0.2f, 3.5f, -0.1f, 1.1f, 2.25f, 0.001f, -0.002f, 1.0f};
    std::vector<uint8_t> out(35 * 28);
    QXB_CALIB_warp_patch_homo_8u(img.data(), QXBI_SIZE{W, H}, Hm, out.data(), QXBI_SIZE{35, 28});
    int inside = 0;
    for (int v = 0; v < 28; ++v)
        for (int u = 0; u < 35; ++u) {
            const double X = Hm[0] * u + Hm[1] * v + Hm[2], Y = Hm[3] * u + Hm[4] * v + Hm[5],
                         Z = Hm[6] * u + Hm[7] * v + Hm[8];
            const double x = X / Z, y = Y / Z;
            const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
            int want = 0;
            if (ix >= 0 && ix + 1 < W && iy >= 0 && iy + 1 < H) {
                // E.g. x = 3.7 gives ix = 3 and fx = int(11.2) = 11, weighting p[0] by 5 and p[1]
                // by 11.
                const int fx = static_cast<int>(16 * (x - ix)), fy = static_cast<int>(16 * (y - iy));
                const uint8_t* p = &img[iy * W + ix];
                want = (((16 - fx) * p[0] + fx * p[1]) * (16 - fy) + ((16 - fx) * p[W] + fx * p[W + 1]) * fy) >> 8;
                ++inside;
            }
            // Single-precision accumulation may move a fraction by one step.
            EXPECT_NEAR(out[v * 35 + u], want, 16) << u << " " << v;
        }
    // More than 300 of the 980 samples must land inside, so the interpolation branch is exercised,
    // not only the zero fill.
    EXPECT_GT(inside, 300);
    // A NaN entry in the matrix makes every output pixel 0.
    const float bad[9] = {1, 0, NAN, 0, 1, 0, 0, 0, 1};
    QXB_CALIB_warp_patch_homo_8u(img.data(), QXBI_SIZE{W, H}, bad, out.data(), QXBI_SIZE{35, 28});
    for (uint8_t o : out) ASSERT_EQ(o, 0);
}

// The line comes back normalised, (a, b) of unit length, and both points lie on it with zero
// residual.
TEST(OrientHelpers, LineThroughTwoPoints) {
    float l[3];
    const float p1[2] = {3, 4}, p2[2] = {7, 1};
    QXB_CALIB_line_from_two_points(l, p1, p2);
    EXPECT_NEAR(std::hypot(l[0], l[1]), 1.0, 1e-5);
    EXPECT_NEAR(l[0] * 3 + l[1] * 4 + l[2], 0, 1e-5);
    EXPECT_NEAR(l[0] * 7 + l[1] * 1 + l[2], 0, 1e-5);
}

// ---------------------------------------------------------------------------
// Corner-bar detector.
// ---------------------------------------------------------------------------

std::vector<uint8_t> Scratch(QXBI_SIZE s) {
    // The scratch is sized by the detector's own size function; the vector starts zero-filled.
    uint64_t sz = 0;
    _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&sz, s);
    return std::vector<uint8_t>(sz);
}

// A rendered board with its truth points as x, y pairs, their ids as column, row pairs, and its
// counts of inner corners.
struct BarBoard {
    std::vector<uint8_t> img;
    std::vector<float> pts;
    std::vector<int32_t> ids;
    int cols, rows;
};

// A checkerboard of sx x sy squares with a bar beyond the outer inner corner
// `corner` (0..3 in the order (0,0), (Nc-1,0), (0,Nr-1), (Nc-1,Nr-1) of the
// truth ids), or none for -1; points in pixel-area coordinates.
BarBoard MakeBarBoard(int sx, int sy, int corner, double turnDeg) {
    const qxtest::BoardDesign d = qxtest::Checkerboard(sx, sy, 1.5);
    const int W = 480, H = 400;
    // Pixels per square leave three squares of margin, scaled by 0.8; for 7 x 7 this is min(48,
    // 40) x 0.8 = 32.
    const double s = std::min(W / (sx + 3.0), H / (sy + 3.0)) * 0.8;
    const double a = turnDeg * M_PI / 180;
    const double cx = W / 2.0, cy = H / 2.0, bx = sx / 2.0, by = sy / 2.0;
    // The unit square in board coordinates maps to a square of side s centred on the image and
    // turned by turnDeg, which fixes the whole board's homography.
    std::array<qxtest::Pt2, 4> from{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, to;
    for (int i = 0; i < 4; ++i) {
        const double x = (from[i].x - bx) * s, y = (from[i].y - by) * s;
        to[i] = {cx + std::cos(a) * x - std::sin(a) * y, cy + std::sin(a) * x + std::cos(a) * y};
    }
    qxtest::PlacedBoard pb{d, qxtest::HomographyFrom4(from, to)};
    qxtest::RenderParams rp;
    rp.width = W;
    rp.height = H;
    rp.background = 1.0;
    rp.blur = 0.7;
    BarBoard b;
    b.img = qxtest::Render({pb}, rp);
    b.cols = sx - 1;
    b.rows = sy - 1;
    if (corner >= 0) {
        // Bit 0 of corner picks the right edge and bit 1 the bottom; the bar runs diagonally
        // outward from 0.3 to 1.1 squares beyond that board corner.
        const double ox = (corner & 1) ? sx : 0, oy = (corner & 2) ? sy : 0;
        const double dx = (corner & 1) ? 1 : -1, dy = (corner & 2) ? 1 : -1;
        qxtest::PaintBar(b.img, W, H, pb.H, {ox + 0.3 * dx, oy + 0.3 * dy}, {ox + 1.1 * dx, oy + 1.1 * dy}, 0.15, 20);
    }
    const auto pts = qxtest::TruthPoints(pb, rp.camera);
    const auto ids = d.Ids();
    for (size_t i = 0; i < pts.size(); ++i) {
        // The half-pixel shift gives the points in pixel-area coordinates, as the detector
        // expects.
        b.pts.push_back(static_cast<float>(pts[i].x + 0.5));
        b.pts.push_back(static_cast<float>(pts[i].y + 0.5));
        b.ids.push_back(ids[i][0]);
        b.ids.push_back(ids[i][1]);
    }
    return b;
}

TEST(CornerBar, RenumbersSoThatTheBarLiesBeyondIdZero) {
    struct Case {
        int sx, sy, corner;
        double turn;
        int result;
    };
    // On 7 x 7 any corner is accepted; on 10 x 7 only corners 0 and 3, which a half turn
    // exchanges, give 1, while corners 1 and 2 give 0.
    const Case cases[] = {{7, 7, 0, 0, 1},   {7, 7, 1, 0, 1},  {7, 7, 2, 10, 1}, {7, 7, 3, -20, 1}, {10, 7, 0, 5, 1},
                          {10, 7, 3, -8, 1}, {10, 7, 1, 0, 0}, {10, 7, 2, 0, 0}, {7, 7, -1, 0, 1}};
    for (const Case& c : cases) {
        BarBoard b = MakeBarBoard(c.sx, c.sy, c.corner, c.turn);
        const int n = b.cols * b.rows;
        const QXBI_SIZE size{480, 400};
        std::vector<uint8_t> scratch = Scratch(size);
        std::vector<float> po(2 * n);
        std::vector<int32_t> io(2 * n);
        QXBI_SIZE pat{};
        const int32_t r = _QXB_CALIB_checkerboard_corner_sign(b.img.data(), 480, size, b.pts.data(), b.ids.data(),
                                                              QXBI_SIZE{b.cols, b.rows}, n, po.data(), io.data(), &pat,
                                                              scratch.data());
        ASSERT_EQ(r, c.result) << c.sx << "x" << c.sy << " corner " << c.corner;
        // A refused board produces no output worth checking.
        if (!r) continue;
        EXPECT_EQ(pat.width, b.cols);
        EXPECT_EQ(pat.height, b.rows);
        // The point now at id (0, 0) is the truth corner beside the bar, and
        // the points are sorted row by row.
        const int tc[4][2] = {{0, 0}, {b.cols - 1, 0}, {0, b.rows - 1}, {b.cols - 1, b.rows - 1}};
        // Without a bar the original numbering stays, so truth corner 0 remains at id (0, 0).
        const int want = c.corner < 0 ? 0 : c.corner;
        const int ti = tc[want][1] * b.cols + tc[want][0];
        EXPECT_EQ(io[0], 0);
        EXPECT_EQ(io[1], 0);
        EXPECT_FLOAT_EQ(po[0], b.pts[2 * ti]);
        EXPECT_FLOAT_EQ(po[1], b.pts[2 * ti + 1]);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(io[2 * i], i % b.cols);
            EXPECT_EQ(io[2 * i + 1], i / b.cols);
        }
    }
}

// A hand-made 3 x 3 grid whose line through ids (2, 2) and (1, 1) is
// horizontal: a dark run of 5 pixels beyond (2, 2) selects that corner (a
// half turn of the ids), one of 4 pixels does not.
TEST(CornerBar, RunLengthLimit) {
    // The dark run covers rows 99 to 101 from x = 180, 30 pixels right of the (2, 2) point at
    // (150, 100).
    for (int len : {5, 4}) {
        const int W = 240, H = 200;
        std::vector<uint8_t> img(W * H, 230);
        for (int y = 99; y <= 101; ++y)
            for (int x = 180; x < 180 + len; ++x) img[y * W + x] = 10;
        std::vector<float> pts;
        std::vector<int32_t> ids;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                float x = 110.f + 20.f * c, y = 80.f + 20.f * r;
                if (c == r) y = 100.f;  // (0,0), (1,1), (2,2) on the row y = 100
                pts.push_back(x);
                pts.push_back(y);
                ids.push_back(c);
                ids.push_back(r);
            }
        std::vector<uint8_t> scratch = Scratch(QXBI_SIZE{W, H});
        std::vector<float> po(18);
        std::vector<int32_t> io(18);
        QXBI_SIZE pat{};
        // Both lengths return 1; with 5 pixels the ids turn by a half, so the x = 150 point comes
        // first, and with 4 the order stays, with the original (0, 0) at x = 110 first.
        ASSERT_EQ(_QXB_CALIB_checkerboard_corner_sign(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                      QXBI_SIZE{3, 3}, 9, po.data(), io.data(), &pat, scratch.data()),
                  1);
        // Row-sorted output: the first point is the one now at (0, 0).
        EXPECT_FLOAT_EQ(po[0], len == 5 ? 150.f : 110.f) << len;
    }
}

// The pattern 61 x 41 = 2501 matches the point count, and the detector is expected to refuse it
// and return 0.
TEST(CornerBar, RefusesTooManyPoints) {
    const QXBI_SIZE s{64, 64};
    std::vector<uint8_t> img(64 * 64, 200), scratch = Scratch(s);
    std::vector<float> p(2 * 2501, 1.f), po(2 * 2501);
    std::vector<int32_t> id(2 * 2501, 0), io(2 * 2501);
    QXBI_SIZE pat{};
    EXPECT_EQ(_QXB_CALIB_checkerboard_corner_sign(img.data(), 64, s, p.data(), id.data(), QXBI_SIZE{61, 41}, 2501,
                                                  po.data(), io.data(), &pat, scratch.data()),
              0);
}

}  // namespace
