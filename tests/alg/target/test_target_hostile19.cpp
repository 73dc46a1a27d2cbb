// Hostile callers, nineteenth part: one computation in its different forms
// (several boards against one, a board size given either way round) must
// agree, checked against the rendered truth; the RANSAC homographies keep
// their consensus when one pair is not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "homo_ransac_bad_pair.h"
#include "homo_test_util.h"
#include "qxbi_calibboard.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"

namespace {

using qxtest::BoardDesign;
using qxtest::Mat3;
using qxtest::PlacedBoard;
using qxtest::Pt2;

struct MulResult {
    QXB_ALG_STATUS st = 0;
    int32_t boards = -1;
    std::vector<int32_t> counts;
    std::vector<QXBI_SIZE> patterns;
    std::vector<float> pts;
    std::vector<int32_t> ids;
};

// The several-board location of up to `wanted` boards (with an all-ones mask
// when masked), the points of the boards found kept.
MulResult LocateMany(const std::vector<uint8_t>& img, int W, int H, const QXBI_CALIBBOARD_CFG& cfg, int32_t wanted,
                     bool masked) {
    const QXBI_SIZE region{W, H};
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(region, QXBI_SIZE{cfg.cols, cfg.rows}, &bytes), 0u);
    std::vector<uint8_t> scratch(bytes);
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 1);
    std::vector<float> pts(20000, -7.0f);
    std::vector<int32_t> ids(20000, -7);
    int32_t counts[QXBI_CALIBBOARD_MAX_BOARDS];
    QXBI_SIZE pats[QXBI_CALIBBOARD_MAX_BOARDS];
    MulResult r;
    r.boards = wanted;
    r.st = masked ? QXBI_MulCalibboardLoc_8u_C1RM(img.data(), W, mask.data(), W, QXBI_POINT{0, 0}, region, region,
                                                  pts.data(), ids.data(), counts, pats, &r.boards, &cfg, scratch.data())
                  : QXBI_MulCalibboardLoc_8u_C1R(img.data(), W, QXBI_POINT{0, 0}, region, region, pts.data(),
                                                 ids.data(), counts, pats, &r.boards, &cfg, scratch.data());
    int32_t total = 0;
    for (int32_t b = 0; b < r.boards; ++b) {
        r.counts.push_back(counts[b]);
        r.patterns.push_back(pats[b]);
        total += counts[b];
    }
    r.pts.assign(pts.begin(), pts.begin() + 2 * total);
    r.ids.assign(ids.begin(), ids.begin() + 2 * total);
    return r;
}

// Checkerboards of cols x rows inner corners, `px` pixels a square, placed
// upright at the given top-left corners.
std::vector<PlacedBoard> Boards(int cols, int rows, double px, const std::vector<Pt2>& at) {
    std::vector<PlacedBoard> out;
    for (const Pt2& p : at)
        out.push_back(PlacedBoard{qxtest::Checkerboard(cols + 1, rows + 1), Mat3{px, 0, p.x, 0, px, p.y, 0, 0, 1}});
    return out;
}

// The several-board location reports every board wider than tall (more
// columns than rows, as the one-board location does). A configuration whose
// board is given taller than wide (columns < rows, a legal setting) must find
// the same boards as the one with the sides the other way round: before, each
// board it found counted as larger than configured, so no window's result
// was ever taken and every image was refused (0x10000103, no board).
TEST(SeveralBoardsSizeEitherWay, PortraitConfigurationFindsTheBoards) {
    struct Scene {
        int cols, rows;  // inner corners of the rendered boards
        double px;
        int W, H;
        std::vector<Pt2> at;
    };
    const Scene scenes[] = {
        {3, 5, 40, 320, 400, {{60.3, 60.2}}},                 // portrait board
        {5, 3, 40, 400, 320, {{60.3, 60.2}}},                 // landscape board
        {2, 3, 40, 240, 300, {{50.4, 40.1}}},                 // smallest sides
        {4, 6, 30, 600, 400, {{40.2, 60.6}, {340.7, 80.3}}},  // two boards
        {7, 2, 30, 400, 260, {{60.1, 70.3}}},                 // one corner row more than the least
    };
    for (const Scene& s : scenes) {
        const std::vector<PlacedBoard> boards = Boards(s.cols, s.rows, s.px, s.at);
        const qxtest::RenderParams rp = qxtest::LocationRenderParams(s.W, s.H);
        const std::vector<uint8_t> img = qxtest::Render(boards, rp);
        std::vector<Pt2> truth;
        for (const PlacedBoard& b : boards) {
            const std::vector<Pt2> t = qxtest::TruthPoints(b, rp.camera);
            truth.insert(truth.end(), t.begin(), t.end());
        }
        const int lo = std::min(s.cols, s.rows), hi = std::max(s.cols, s.rows);
        for (bool masked : {false, true}) {
            const int32_t wanted = static_cast<int32_t>(boards.size());
            const MulResult wide = LocateMany(img, s.W, s.H, qxtest::CollectionBoardCfg(hi, lo, 1), wanted, masked);
            const MulResult tall = LocateMany(img, s.W, s.H, qxtest::CollectionBoardCfg(lo, hi, 1), wanted, masked);
            const std::string at = std::to_string(s.cols) + "x" + std::to_string(s.rows) +
                                   (masked ? " masked" : " plain") + " boards " + std::to_string(wanted);
            // The configuration given wider than tall finds every board whole.
            ASSERT_EQ(wide.st, 0u) << at;
            ASSERT_EQ(wide.boards, wanted) << at;
            for (int32_t b = 0; b < wide.boards; ++b) {
                EXPECT_EQ(wide.counts[b], lo * hi) << at;
                EXPECT_EQ(wide.patterns[b].width, hi) << at;
                EXPECT_EQ(wide.patterns[b].height, lo) << at;
            }
            // Every point on a corner of the render (pixel-area coordinates).
            for (size_t i = 0; i < wide.pts.size() / 2; ++i) {
                double d = 0;
                qxtest::NearestPoint(truth, wide.pts[2 * i] - 0.5, wide.pts[2 * i + 1] - 0.5, &d);
                EXPECT_LT(d, 0.25) << at << " point " << i;
            }
            // The same board size given the other way round: the same result.
            EXPECT_EQ(tall.st, wide.st) << at;
            ASSERT_EQ(tall.boards, wide.boards) << at;
            EXPECT_EQ(tall.counts, wide.counts) << at;
            for (int32_t b = 0; b < tall.boards; ++b) {
                EXPECT_EQ(tall.patterns[b].width, wide.patterns[b].width) << at;
                EXPECT_EQ(tall.patterns[b].height, wide.patterns[b].height) << at;
            }
            EXPECT_EQ(tall.pts, wide.pts) << at;
            EXPECT_EQ(tall.ids, wide.ids) << at;
        }
    }
}

// The triangle-marked boards (types 10 and 11), turned through the circle:
// the several-board location of one board must give the one-board
// location's points and ids bit for bit, with the board size configured
// either way round (the portrait configuration refused every board before).
TEST(SeveralBoardsSizeEitherWay, MarkedBoardsMatchTheOneBoardLocation) {
    const int W = 640, H = 560;
    for (int type : {10, 11})
        for (double turn : {0.0, 1.6, 4.0})
            for (bool portrait : {false, true}) {
                const double s = 32, c = std::cos(turn), n = std::sin(turn);
                // 7 x 5 inner corners, the board's centre (4, 3) at the image centre.
                const PlacedBoard b{qxtest::Checkerboard(8, 6, 1.5),
                                    Mat3{s * c, -s * n, 320.3 - s * (4 * c - 3 * n), s * n, s * c,
                                         280.6 - s * (4 * n + 3 * c), 0, 0, 1}};
                std::vector<uint8_t> img = qxtest::Render({b}, qxtest::LocationRenderParams(W, H));
                if (type == 10)
                    qxtest::PaintTriangle(img, W, H, b.H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 25);
                else
                    qxtest::PaintTriangle(img, W, H, b.H, {0.03, 0.03}, {0.97, 0.03}, {0.5, 0.5}, 225);
                const QXBI_CALIBBOARD_CFG cfg =
                    portrait ? qxtest::CollectionBoardCfg(5, 7, type) : qxtest::CollectionBoardCfg(7, 5, type);
                const std::string at = "type " + std::to_string(type) + " turn " + std::to_string(turn) +
                                       (portrait ? " portrait" : " landscape");
                const QXBI_SIZE region{W, H};
                uint64_t bytes = 0;
                ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(region, QXBI_SIZE{cfg.cols, cfg.rows}, &bytes), 0u);
                std::vector<uint8_t> scratch(bytes);
                std::vector<float> pts(20000, -7.0f);
                std::vector<int32_t> ids(20000, -7);
                int32_t count = -1;
                QXBI_SIZE pat{-1, -1};
                ASSERT_EQ(QXBI_CalibboardLoc_8u_C1R(img.data(), W, QXBI_POINT{0, 0}, region, region, pts.data(),
                                                    ids.data(), &count, &pat, &cfg, scratch.data()),
                          0u)
                    << at;
                ASSERT_EQ(count, 35) << at;
                const MulResult many = LocateMany(img, W, H, cfg, 1, false);
                ASSERT_EQ(many.st, 0u) << at;
                ASSERT_EQ(many.boards, 1) << at;
                EXPECT_EQ(many.counts[0], count) << at;
                EXPECT_EQ(many.patterns[0].width, pat.width) << at;
                EXPECT_EQ(many.patterns[0].height, pat.height) << at;
                EXPECT_EQ(many.pts, std::vector<float>(pts.begin(), pts.begin() + 2 * count)) << at;
                EXPECT_EQ(many.ids, std::vector<int32_t>(ids.begin(), ids.begin() + 2 * count)) << at;
            }
}

}  // namespace

namespace {

// 20 pairs of an exact similarity (so that every model kind fits them), one
// of them made non-finite in one coordinate: the other 19 agree exactly, so
// every RANSAC form must find their consensus (inlier ratio 0.5, threshold
// 1 px) and map them within rounding. Before, that pair's error (NaN or
// infinity under every hypothesis) entered each hypothesis's error sum, so
// no score was ever below the starting one and every call reported no
// consensus (0, checked forms 0x10000000), whatever the other pairs.
TEST(RansacNonFinitePair, ConsensusOfTheFinitePairsIsKept) {
    qxtest::ExpectConsensusBesideOneBadPair({std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity()});
}

}  // namespace
