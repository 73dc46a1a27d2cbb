// Dot and ring constellation detectors on rendered boards: whatever frame
// the input ids come in (the eight square symmetries) and however the board
// is turned in the image, the ids come back anchored to the constellation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "board_render.h"
#include "qxbi_orientmark.h"

namespace {

struct MarkedBoard {
    std::vector<uint8_t> img;
    std::vector<float> pts;
    std::vector<int32_t> truth;  // anchored truth ids
    int cols, rows;
};

constexpr int kW = 480, kH = 400;

qxtest::Mat3 Place(double bw, double bh, double turnDeg, double scale) {
    const double a = turnDeg * M_PI / 180;
    std::array<qxtest::Pt2, 4> from{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, to;
    for (int i = 0; i < 4; ++i) {
        const double x = (from[i].x - bw / 2) * scale, y = (from[i].y - bh / 2) * scale;
        to[i] = {kW / 2.0 + std::cos(a) * x - std::sin(a) * y, kH / 2.0 + std::sin(a) * x + std::cos(a) * y};
    }
    return qxtest::HomographyFrom4(from, to);
}

// Checkerboard of 9 x 8 squares with dots in the white squares (1, 4),
// (3, 4), (1, 6), (1, 0): the constellation about square (1, 4) (id position
// (-0.5, -0.5)); mirrored: squares (5, 4), (3, 4), (5, 6), (5, 0), the ids
// then growing leftward from square (5, 4).
MarkedBoard DotBoard(double turn, bool mirror, int dots = 4) {
    const qxtest::BoardDesign d = qxtest::Checkerboard(9, 8);
    const qxtest::PlacedBoard pb{d, Place(9, 8, turn, 36)};
    qxtest::RenderParams rp;
    rp.width = kW;
    rp.height = kH;
    rp.background = 1.0;
    rp.blur = 0.6;
    rp.supersample = 3;
    MarkedBoard b;
    b.img = qxtest::Render({pb}, rp);
    const int sq[4][2] = {{1, 4}, {3, 4}, {1, 6}, {1, 0}};
    for (int k = 0; k < dots; ++k) {
        const auto& s = sq[k];
        const double x = mirror ? 6 - s[0] : s[0];
        qxtest::PaintAnnulus(b.img, kW, kH, pb.H, {x + 0.5, s[1] + 0.5}, 0, 0.28, 20);
    }
    const auto pts = qxtest::TruthPoints(pb, rp.camera);
    const auto ids = d.Ids();
    b.cols = 8;
    b.rows = 7;
    for (size_t i = 0; i < pts.size(); ++i) {
        b.pts.push_back(static_cast<float>(pts[i].x + 0.5));
        b.pts.push_back(static_cast<float>(pts[i].y + 0.5));
        // Design id (c, r) is the corner at board (c + 1, r + 1); the dot
        // square (1, 4) spans ids (0, 3)..(1, 4), anchored at (-0.5, -0.5).
        b.truth.push_back(mirror ? 4 - ids[i][0] : ids[i][0] - 1);
        b.truth.push_back(ids[i][1] - 4);
    }
    return b;
}

// Circle grid of 7 x 6 with rings around circles (2, 2), (4, 3), (2, 0),
// (2, 5): the ring constellation about circle (2, 3).
MarkedBoard RingBoard(double turn, bool light) {
    const qxtest::BoardDesign d = qxtest::CircleGrid(7, 6, 0.25, light);
    const qxtest::PlacedBoard pb{d, Place(6, 5, turn, 40)};
    qxtest::RenderParams rp;
    rp.width = kW;
    rp.height = kH;
    rp.background = light ? 0.0 : 1.0;
    rp.blur = 0.6;
    rp.supersample = 3;
    MarkedBoard b;
    b.img = qxtest::Render({pb}, rp);
    const int c4[4][2] = {{2, 2}, {4, 3}, {2, 0}, {2, 5}};
    for (const auto& s : c4)
        qxtest::PaintAnnulus(b.img, kW, kH, pb.H, {static_cast<double>(s[0]), static_cast<double>(s[1])}, 0.36, 0.5,
                             light ? 230 : 20);
    const auto pts = qxtest::TruthPoints(pb, rp.camera);
    const auto ids = d.Ids();
    b.cols = 7;
    b.rows = 6;
    for (size_t i = 0; i < pts.size(); ++i) {
        b.pts.push_back(static_cast<float>(pts[i].x));
        b.pts.push_back(static_cast<float>(pts[i].y));
        b.truth.push_back(ids[i][0] - 2);
        b.truth.push_back(ids[i][1] - 3);
    }
    return b;
}

// Input ids as a grid ordering might give them: the design ids under one of
// the eight square symmetries (the pattern size swapped where it turns).
void InputIds(const MarkedBoard& b, int code, std::vector<int32_t>& ids, QXBI_SIZE& pat) {
    const int n = b.cols * b.rows;
    ids.resize(2 * n);
    for (int i = 0; i < n; ++i) {
        ids[2 * i] = i % b.cols;
        ids[2 * i + 1] = i / b.cols;
    }
    QXB_CALIB_points_orient_transform(ids.data(), QXBI_SIZE{b.cols, b.rows}, n, code);
    const bool swap = code == 0 || code == 3 || code == 4 || code == 7;
    pat = swap ? QXBI_SIZE{b.rows, b.cols} : QXBI_SIZE{b.cols, b.rows};
}

// Checks that every output point carries the truth id of the input point
// at the same image position.
void ExpectTruth(const MarkedBoard& b, const std::vector<float>& po, const std::vector<int32_t>& io) {
    const int n = b.cols * b.rows;
    for (int i = 0; i < n; ++i) {
        int found = -1;
        for (int j = 0; j < n; ++j)
            if (b.pts[2 * j] == po[2 * i] && b.pts[2 * j + 1] == po[2 * i + 1]) found = j;
        ASSERT_GE(found, 0);
        ASSERT_EQ(io[2 * i], b.truth[2 * found]) << i;
        ASSERT_EQ(io[2 * i + 1], b.truth[2 * found + 1]) << i;
        if (i > 0) {
            const bool ordered =
                io[2 * i + 1] > io[2 * i - 1] || (io[2 * i + 1] == io[2 * i - 1] && io[2 * i] > io[2 * i - 2]);
            ASSERT_TRUE(ordered) << i;
        }
    }
}

TEST(DotMark, AnchorsIdsUnderEveryFrameAndTurn) {
    const QXBI_SIZE size{kW, kH};
    uint64_t sz = 0;
    _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&sz, size);
    std::vector<uint8_t> scratch(sz);
    for (bool mirror : {false, true})
        for (int code = 0; code < 8; ++code) {
            const MarkedBoard b = DotBoard(code * 40.0 + 5, mirror);
            std::vector<int32_t> ids;
            QXBI_SIZE pat;
            InputIds(b, code, ids, pat);
            const int n = b.cols * b.rows;
            std::vector<float> po(2 * n);
            std::vector<int32_t> io(2 * n);
            QXBI_SIZE pout{};
            ASSERT_EQ(_QXB_CALIB_checkerboard_corner_dot_sign(b.img.data(), kW, size, b.pts.data(), ids.data(), pat, n,
                                                              po.data(), io.data(), &pout, scratch.data()),
                      1)
                << "code " << code << " mirror " << mirror;
            EXPECT_EQ(pout.width, 8);
            EXPECT_EQ(pout.height, 7);
            ExpectTruth(b, po, io);
        }
}

TEST(DotMark, NoMarkGivesZero) {
    const qxtest::BoardDesign d = qxtest::Checkerboard(9, 8);
    const qxtest::PlacedBoard pb{d, Place(9, 8, 0, 36)};
    qxtest::RenderParams rp;
    rp.width = kW;
    rp.height = kH;
    rp.background = 1.0;
    const std::vector<uint8_t> img = qxtest::Render({pb}, rp);
    const auto pts = qxtest::TruthPoints(pb, rp.camera);
    std::vector<float> p;
    std::vector<int32_t> ids;
    for (size_t i = 0; i < pts.size(); ++i) {
        p.push_back(static_cast<float>(pts[i].x + 0.5));
        p.push_back(static_cast<float>(pts[i].y + 0.5));
        ids.push_back(static_cast<int32_t>(i % 8));
        ids.push_back(static_cast<int32_t>(i / 8));
    }
    uint64_t sz = 0;
    _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&sz, QXBI_SIZE{kW, kH});
    std::vector<uint8_t> scratch(sz);
    std::vector<float> po(p.size());
    std::vector<int32_t> io(ids.size());
    QXBI_SIZE pout{};
    EXPECT_EQ(_QXB_CALIB_checkerboard_corner_dot_sign(img.data(), kW, QXBI_SIZE{kW, kH}, p.data(), ids.data(),
                                                      QXBI_SIZE{8, 7}, 56, po.data(), io.data(), &pout, scratch.data()),
              0);
    // The outputs hold the normalised input.
    EXPECT_EQ(io[2 * 9], 1);
    EXPECT_EQ(io[2 * 9 + 1], 1);
    // An id span above 49 needs more upright image than reserved.
    ids[0] = 60;
    EXPECT_EQ(_QXB_CALIB_checkerboard_corner_dot_sign(img.data(), kW, QXBI_SIZE{kW, kH}, p.data(), ids.data(),
                                                      QXBI_SIZE{8, 7}, 56, po.data(), io.data(), &pout, scratch.data()),
              0);
}

// Three dots: the fourth-best cell is a plain white square, far above the
// limit of 39.
TEST(DotMark, ThreeDotsGiveZero) {
    const MarkedBoard b = DotBoard(10, false, 3);
    std::vector<int32_t> ids;
    QXBI_SIZE pat;
    InputIds(b, 1, ids, pat);
    uint64_t sz = 0;
    _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&sz, QXBI_SIZE{kW, kH});
    std::vector<uint8_t> scratch(sz);
    const int n = b.cols * b.rows;
    std::vector<float> po(2 * n);
    std::vector<int32_t> io(2 * n);
    QXBI_SIZE pout{};
    EXPECT_EQ(_QXB_CALIB_checkerboard_corner_dot_sign(b.img.data(), kW, QXBI_SIZE{kW, kH}, b.pts.data(), ids.data(),
                                                      pat, n, po.data(), io.data(), &pout, scratch.data()),
              0);
}

TEST(RingMark, AnchorsIdsAtBothPolarities) {
    const QXBI_SIZE size{kW, kH};
    uint64_t sz = 0;
    _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(&sz, size);
    std::vector<uint8_t> scratch(sz);
    for (bool light : {false, true})
        for (int code : {1, 2, 5, 6}) {
            const MarkedBoard b = RingBoard(code * 45.0 - 10, light);
            std::vector<int32_t> ids;
            QXBI_SIZE pat;
            InputIds(b, code, ids, pat);
            const int n = b.cols * b.rows;
            std::vector<float> po(2 * n);
            std::vector<int32_t> io(2 * n);
            QXBI_SIZE pout{};
            ASSERT_EQ(_QXB_CALIB_circleboard_ring_sign(b.img.data(), kW, size, b.pts.data(), ids.data(), pat, n,
                                                       po.data(), io.data(), &pout, light ? 2 : 1, scratch.data()),
                      1)
                << "code " << code << " light " << light;
            ExpectTruth(b, po, io);
        }
}

}  // namespace
