// Rendered scenes for the sharpness and RGB-D calibration scores: axis-aligned
// checkerboards of 8 x 6 squares (7 x 5 inner corners) whose corners sit at
// a quarter pixel, so the truncated and floored pixel-area coordinates that
// the scores use do not change under sub-pixel location noise.
#ifndef QX_TESTS_SCORE_SCENES_H_
#define QX_TESTS_SCORE_SCENES_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board_render.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxbi_calibboard.h"

namespace qxtest {

constexpr int kScoreCols = 7, kScoreRows = 5;

// Board configuration of a plain checkerboard of 7 x 5 inner corners.
inline _QXB3D_BINOSTEREO_BOARD_CFG ScoreBoardCfg() {
    QXBI_CALIBBOARD_CFG c{};
    c.cols = kScoreCols;
    c.rows = kScoreRows;
    c.boardType = 1;
    c.reserved0 = 18;
    c.contrast = 30;
    c.searchWin = 7;
    c.winMode = 1;
    c.prefilter = 1;
    c.circularity = 50;
    c.lowEdge = 20;
    c.highEdge = 40;
    c.shrink = 2;
    c.polarity = 1;
    c.sortColour = 1;
    _QXB3D_BINOSTEREO_BOARD_CFG b;
    std::memcpy(&b, &c, sizeof b);
    return b;
}

// Boards of `pitch` pixels per square with their top-left pattern corner at
// the given points (integer-centre coordinates), blurred by sigma.
inline std::vector<uint8_t> ScoreBoards(int width, int height, double pitch, const std::vector<Pt2>& origins,
                                        double sigma, const Camera& cam = Camera{}) {
    std::vector<PlacedBoard> boards;
    for (const Pt2& o : origins)
        boards.push_back(PlacedBoard{Checkerboard(8, 6, 0.8), {pitch, 0, o.x, 0, pitch, o.y, 0, 0, 1}});
    RenderParams p;
    p.width = width;
    p.height = height;
    p.camera = cam;
    p.blur = sigma;
    p.black = 30;
    p.white = 220;
    p.supersample = 4;
    return Render(boards, p);
}

// Inner corners (pixel-area coordinates, as the board locator returns them)
// of a board placed like ScoreBoards without distortion.
inline std::vector<Pt2> ScoreCorners(double pitch, Pt2 origin) {
    std::vector<Pt2> c;
    for (int j = 1; j <= kScoreRows; ++j)
        for (int i = 1; i <= kScoreCols; ++i) c.push_back({origin.x + pitch * i + 0.5, origin.y + pitch * j + 0.5});
    return c;
}

// Brute-force sharpness of one image from known corners: the sampling radius
// from the bounding box of the first board, then every corner's transition.
inline uint32_t SharpnessOracle(const std::vector<uint8_t>& img, int width, int height,
                                const std::vector<std::vector<Pt2>>& boards) {
    const std::vector<Pt2>& first = boards[0];
    int minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (const Pt2& p : first) {
        minX = std::min(minX, static_cast<int>(p.x)), maxX = std::max(maxX, static_cast<int>(p.x));
        minY = std::min(minY, static_cast<int>(p.y)), maxY = std::max(maxY, static_cast<int>(p.y));
    }
    const int dx = maxX - minX, dy = maxY - minY, cols = kScoreCols, rows = kScoreRows;
    const int g =
        (dx - dy) * (cols - rows) > 0 ? std::min(dx / cols, dy / rows) / 2 : std::min(dx / rows, dy / cols) / 2;
    const int r = g / 2, s = std::max(r / 3, 1);
    uint32_t best = 100;
    for (const std::vector<Pt2>& board : boards)
        for (const Pt2& p : board) {
            const int X = static_cast<int>(p.x), Y = static_cast<int>(p.y);
            std::vector<int> v;
            for (int y = std::max(Y - r, 0); y <= std::min(Y + r, height - 1); y += s)
                for (int x = std::max(X - r, 0); x <= std::min(X + r, width - 1); x += s)
                    if (v.size() < 49) v.push_back(img[static_cast<size_t>(y) * width + x]);
            v.resize(49, 0);
            std::sort(v.begin(), v.end());
            const double lo = v[0], hi = v[48];
            const double a = std::trunc(0.8 * (hi - lo) + lo), b = std::trunc(0.2 * (hi - lo) + lo);
            int i80 = 0, i20 = 0;
            for (int i = 0; i < 49; ++i) {
                if (v[i] <= a) i80 = i;
                if (v[i] <= b) i20 = i;
            }
            i20 = std::max(i20, 2);
            const uint32_t value =
                i80 == 48 ? 0 : static_cast<uint32_t>(std::trunc(100 * std::sqrt(1 - (i80 - i20) / 48.0)));
            best = std::min(best, value);
        }
    return best;
}

// An RGB-D pair: a fronto-parallel board at depth d seen by a half-size
// camera (320 x 240, fx = 400, 20 px per square) and by a full-size camera
// (640 x 480, fx = 800, k1 = -0.05) shifted by tx = d / 50 along x. The
// camera records are in pixel-area coordinates (principal point + 0.5).
struct RgbdScene {
    static constexpr int kFullW = 640, kFullH = 480, kHalfW = 320, kHalfH = 240;
    std::vector<uint8_t> full, half;
    std::vector<uint16_t> depth;
    float halfCam[4] = {400, 400, 160.5f, 120.5f};
    float p[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    float fullCam[4] = {800, 800, 320.5f, 240.5f};
    float dist[4] = {-0.05f, 0, 0, 0};
    std::vector<Pt2> halfCorners;  // pixel-area coordinates

    explicit RgbdScene(double d) {
        // The images do not depend on d: rendered once per program.
        static const std::vector<uint8_t> kHalf = ScoreBoards(kHalfW, kHalfH, 20, {{60.25, 60.25}}, 0.6);
        static const std::vector<uint8_t> kFull = [] {
            Camera fc;
            fc.fx = fc.fy = 800, fc.cx = 320, fc.cy = 240;
            fc.dist = {-0.05, 0, 0, 0, 0};
            return ScoreBoards(kFullW, kFullH, 40, {{136.5, 120.5}}, 0.6, fc);
        }();
        // Half pixel of board point (bx, by): 60.25 + 20 bx; full pixel before
        // the distortion: 2 (half - 160) + 16 + 320 in x, 2 half in y.
        half = kHalf;
        full = kFull;
        depth.assign(static_cast<size_t>(kHalfW) * kHalfH, static_cast<uint16_t>(d));
        p[3] = static_cast<float>(d / 50);
        halfCorners = ScoreCorners(20, {60.25, 60.25});
    }
};

}  // namespace qxtest

#endif  // QX_TESTS_SCORE_SCENES_H_
