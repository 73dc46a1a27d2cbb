// Triangle orientation marks on rendered checkerboards: a dark triangle
// standing on the top edge of the top-left outer square (outside the board,
// its base merging with the square) or a light triangle inside that square; whatever frame the input ids come in and
// however the board is turned, the ids come back as the design's.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "board_render.h"
#include "qxbi_orientmark.h"

namespace {

constexpr int kW = 480, kH = 400;

struct TrgBoard {
    std::vector<uint8_t> img;
    std::vector<float> pts;
    int cols, rows;
};

// mark: 0 none, 1 dark triangle, 2 light triangle.
TrgBoard MakeBoard(int sx, int sy, double turnDeg, int mark) {
    const qxtest::BoardDesign d = qxtest::Checkerboard(sx, sy, 1.5);
    const double s = std::min(kW / (sx + 4.0), kH / (sy + 4.0));
    const double a = turnDeg * M_PI / 180;
    std::array<qxtest::Pt2, 4> from{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, to;
    for (int i = 0; i < 4; ++i) {
        const double x = (from[i].x - sx / 2.0) * s, y = (from[i].y - sy / 2.0) * s;
        to[i] = {kW / 2.0 + std::cos(a) * x - std::sin(a) * y, kH / 2.0 + std::sin(a) * x + std::cos(a) * y};
    }
    const qxtest::PlacedBoard pb{d, qxtest::HomographyFrom4(from, to)};
    qxtest::RenderParams rp;
    rp.width = kW;
    rp.height = kH;
    rp.background = 1.0;
    rp.blur = 0.6;
    rp.supersample = 3;
    TrgBoard b;
    b.img = qxtest::Render({pb}, rp);
    if (mark == 3)  // dark triangle beside the left edge of the top-left outer square
        qxtest::PaintTriangle(b.img, kW, kH, pb.H, {0.05, 0.0}, {0.05, 1.0}, {-0.5, 0.5}, 20);
    if (mark == 1)
        qxtest::PaintTriangle(b.img, kW, kH, pb.H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 20);
    else if (mark == 2)
        qxtest::PaintTriangle(b.img, kW, kH, pb.H, {0.03, 0.03}, {0.97, 0.03}, {0.5, 0.5}, 230);
    for (const auto& p : qxtest::TruthPoints(pb, rp.camera)) {
        b.pts.push_back(static_cast<float>(p.x + 0.5));
        b.pts.push_back(static_cast<float>(p.y + 0.5));
    }
    b.cols = sx - 1;
    b.rows = sy - 1;
    return b;
}

using Detector = int32_t (*)(const uint8_t*, int32_t, QXBI_SIZE, const float*, const int32_t*, QXBI_SIZE, int32_t,
                             float*, int32_t*, QXBI_SIZE*, void*);

struct Detection {
    int32_t result;
    std::vector<float> po;
    std::vector<int32_t> io;
    QXBI_SIZE pat;
};

Detection Detect(const TrgBoard& b, int code, bool light) {
    const int n = b.cols * b.rows;
    std::vector<int32_t> ids(2 * n);
    for (int i = 0; i < n; ++i) {
        ids[2 * i] = i % b.cols;
        ids[2 * i + 1] = i / b.cols;
    }
    QXB_CALIB_points_orient_transform(ids.data(), QXBI_SIZE{b.cols, b.rows}, n, code);
    const bool swap = code == 0 || code == 3 || code == 4 || code == 7;
    const QXBI_SIZE pat = swap ? QXBI_SIZE{b.rows, b.cols} : QXBI_SIZE{b.cols, b.rows};
    uint64_t sz = 0;
    if (light)
        _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(&sz, QXBI_SIZE{kW, kH});
    else
        _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(QXBI_SIZE{kW, kH}, &sz);
    std::vector<uint8_t> scratch(sz);
    Detection r{0, std::vector<float>(2 * n), std::vector<int32_t>(2 * n), {}};
    const Detector det = light ? _QXB_CALIB_checkerboard_corner_utrg_sign : _QXB_CALIB_checkerboard_corner_trg_sign;
    r.result = det(b.img.data(), kW, QXBI_SIZE{kW, kH}, b.pts.data(), ids.data(), pat, n, r.po.data(), r.io.data(),
                   &r.pat, scratch.data());
    return r;
}

// Output row-sorted with the design id of each image point.
void ExpectDesignIds(const TrgBoard& b, const Detection& r) {
    const int n = b.cols * b.rows;
    EXPECT_EQ(r.pat.width, b.cols);
    EXPECT_EQ(r.pat.height, b.rows);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(r.io[2 * i], i % b.cols) << i;
        ASSERT_EQ(r.io[2 * i + 1], i / b.cols) << i;
        ASSERT_EQ(r.po[2 * i], b.pts[2 * i]) << i;
        ASSERT_EQ(r.po[2 * i + 1], b.pts[2 * i + 1]) << i;
    }
}

TEST(TriangleMark, DarkTriangleUnderEveryFrameAndTurn) {
    for (int code = 0; code < 8; ++code) {
        const TrgBoard b = MakeBoard(7, 7, code * 45.0 + 7, 1);
        const Detection r = Detect(b, code, false);
        ASSERT_EQ(r.result, 1) << "code " << code;
        ExpectDesignIds(b, r);
    }
    for (int code : {1, 2, 5, 6, 0, 4}) {
        const TrgBoard b = MakeBoard(10, 7, code * 30.0 - 20, 1);
        const Detection r = Detect(b, code, false);
        ASSERT_EQ(r.result, 1) << "9 x 6 code " << code;
        ExpectDesignIds(b, r);
    }
}

TEST(TriangleMark, LightTriangleUnderEveryFrameAndTurn) {
    for (int code = 0; code < 8; ++code) {
        const TrgBoard b = MakeBoard(7, 7, code * 45.0 - 12, 2);
        const Detection r = Detect(b, code, true);
        ASSERT_EQ(r.result, 1) << "code " << code;
        ExpectDesignIds(b, r);
    }
    // 3 x 3 corners: the decision rests on the first pass.
    for (int code : {1, 5}) {
        const TrgBoard b = MakeBoard(4, 4, 10, 2);
        const Detection r = Detect(b, code, true);
        ASSERT_EQ(r.result, 1) << "3 x 3 code " << code;
        ExpectDesignIds(b, r);
    }
}

// A dark triangle at place 0 of a 9 x 6 board: the ids are transposed and
// the pattern becomes 6 x 9.
TEST(TriangleMark, PlaceZeroTransposes) {
    const TrgBoard b = MakeBoard(10, 7, 4, 3);
    const Detection r = Detect(b, 1, false);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.pat.width, 6);
    EXPECT_EQ(r.pat.height, 9);
    const int n = b.cols * b.rows;
    for (int i = 0; i < n; ++i) {
        // Output row-sorted by the new ids (column = design row).
        const int nc = i % 6, nr = i / 6;
        const int design = nc * b.cols + nr;
        ASSERT_EQ(r.io[2 * i], nc);
        ASSERT_EQ(r.io[2 * i + 1], nr);
        ASSERT_EQ(r.po[2 * i], b.pts[2 * design]) << i;
    }
}

TEST(TriangleMark, NoMarkGivesZero) {
    const TrgBoard b = MakeBoard(7, 7, 0, 0);
    EXPECT_EQ(Detect(b, 1, false).result, 0);
    EXPECT_EQ(Detect(b, 1, true).result, 0);
}

}  // namespace
