// Rendered scenes of every marked and coded board type, each with the
// configuration that locates it and its truth: the points in the locator's
// convention and whole-image coordinates, and the ids the type's mark or
// code fixes for them.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_calibboard.h"

namespace boardscene {

using namespace qxtest;

constexpr double kScenePi = 3.14159265358979323846;

inline QXBI_CALIBBOARD_CFG cfgFor(int type, int cols, int rows) {
    QXBI_CALIBBOARD_CFG c = CollectionBoardCfg(cols, rows, type);
    c.reserved0 = 18;
    c.sortColour = 1;
    return c;
}

// Board coordinates -> image: the board point (bx, by) at (cx, cy), `pitch`
// pixels per board unit, turned by turnDeg, mirrored left-right on request.
inline Mat3 pose(double bx, double by, double pitch, double turnDeg, double cx, double cy, bool mirror = false) {
    const double a = turnDeg * kScenePi / 180, c = std::cos(a) * pitch, s = std::sin(a) * pitch;
    const double m = mirror ? -1 : 1;
    // [c -s; s c] * diag(m, 1) applied to (x - bx, y - by).
    return {c * m, -s, cx - (c * m * bx - s * by), s * m, c, cy - (s * m * bx + c * by), 0, 0, 1};
}

// A rendered scene: the image, the region, the configuration and the truth
// (points in the route's convention and whole-image coordinates, the ids the
// type must give them).
struct Scene {
    int W = 480, H = 400;
    QXBI_POINT off{23, 17};
    QXBI_SIZE region{440, 370};
    std::vector<uint8_t> img;
    QXBI_CALIBBOARD_CFG cfg{};
    std::vector<Pt2> truth;
    std::vector<std::array<int, 2>> ids;
    float physical = 1.0f;
    int minCount = 0;  // points that must be found (all of truth when 0)
};

RenderParams params(const Scene& s) { return LocationRenderParams(s.W, s.H); }

// Checkerboard truth in pixel-area coordinates with ids shifted by (dc, dr)
// (or mapped by f).
inline void checkerTruth(Scene& s, const PlacedBoard& pb, const std::function<std::array<int, 2>(int, int)>& f) {
    const std::vector<Pt2> t = TruthPoints(pb, Camera{});
    const std::vector<std::array<int, 2>> ids = pb.design.Ids();
    for (size_t i = 0; i < t.size(); ++i) {
        s.truth.push_back({t[i].x + 0.5, t[i].y + 0.5});
        s.ids.push_back(f(ids[i][0], ids[i][1]));
    }
}

// Type 2: bar beyond the board's outer corner (0, 0), or with farCorner
// beyond (8, 6); id (0, 0) is the inner corner beside it.
inline Scene barBoard(double turn, bool farCorner = false) {
    Scene s;
    const PlacedBoard pb{Checkerboard(8, 6, 1.5), pose(4, 3, 34, turn, s.off.x + 220.3, s.off.y + 185.6)};
    s.img = Render({pb}, params(s));
    if (farCorner)
        PaintBar(s.img, s.W, s.H, pb.H, {8.3, 6.3}, {9.1, 7.1}, 0.15, 25);
    else
        PaintBar(s.img, s.W, s.H, pb.H, {-0.3, -0.3}, {-1.1, -1.1}, 0.15, 25);
    s.cfg = cfgFor(2, 7, 5);
    checkerTruth(s, pb, [farCorner](int c, int r) {
        return farCorner ? std::array<int, 2>{6 - c, 4 - r} : std::array<int, 2>{c, r};
    });
    return s;
}

// Type 4: circle grid with the bar beyond circle (0, 0) on its diagonal.
inline Scene barCircles(double turn) {
    Scene s;
    const PlacedBoard pb{CircleGrid(7, 5, 0.25, false, 1.8), pose(3, 2, 44, turn, s.off.x + 220.4, s.off.y + 185.2)};
    s.img = Render({pb}, params(s));
    PaintBar(s.img, s.W, s.H, pb.H, {-0.55, -0.55}, {-1.3, -1.3}, 0.12, 25);
    s.cfg = cfgFor(4, 7, 5);
    s.truth = EllipseCentres(pb);
    s.ids = pb.design.Ids();
    return s;
}

// Type 8: 9 x 8 squares with dots in the white squares (1, 4), (3, 4),
// (1, 6), (1, 0); the ids count from the corner at id position (-0.5, -0.5)
// of square (1, 4).
inline Scene dotBoard(double turn) {
    Scene s;
    const PlacedBoard pb{Checkerboard(9, 8, 1.0), pose(4.5, 4, 36, turn, s.off.x + 220.2, s.off.y + 185.3)};
    s.img = Render({pb}, params(s));
    for (const auto& q : {std::array<int, 2>{1, 4}, {3, 4}, {1, 6}, {1, 0}})
        PaintAnnulus(s.img, s.W, s.H, pb.H, {q[0] + 0.5, q[1] + 0.5}, 0, 0.28, 25);
    s.cfg = cfgFor(8, 8, 7);
    checkerTruth(s, pb, [](int c, int r) { return std::array<int, 2>{c - 1, r - 4}; });
    return s;
}

// Type 9: 7 x 6 circles, rings around (2, 2), (4, 3), (2, 0), (2, 5); ids
// count from circle (2, 3).
inline Scene ringBoard(double turn) {
    Scene s;
    const PlacedBoard pb{CircleGrid(7, 6, 0.25, false, 1.0), pose(3, 2.5, 40, turn, s.off.x + 220.6, s.off.y + 185.1)};
    s.img = Render({pb}, params(s));
    for (const auto& q : {std::array<int, 2>{2, 2}, {4, 3}, {2, 0}, {2, 5}})
        PaintAnnulus(s.img, s.W, s.H, pb.H, {static_cast<double>(q[0]), static_cast<double>(q[1])}, 0.36, 0.5, 25);
    s.cfg = cfgFor(9, 7, 6);
    s.truth = EllipseCentres(pb);
    for (const auto& id : pb.design.Ids()) s.ids.push_back({id[0] - 2, id[1] - 3});
    return s;
}

// Types 10 and 11: a dark triangle standing on the top edge of the top-left
// square, or a light triangle inside it; ids as the design's.
inline Scene triangleBoard(int type, double turn) {
    Scene s;
    const PlacedBoard pb{Checkerboard(8, 6, 1.5), pose(4, 3, 32, turn, s.off.x + 220.5, s.off.y + 185.5)};
    s.img = Render({pb}, params(s));
    if (type == 10)
        PaintTriangle(s.img, s.W, s.H, pb.H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 25);
    else
        PaintTriangle(s.img, s.W, s.H, pb.H, {0.03, 0.03}, {0.97, 0.03}, {0.5, 0.5}, 225);
    s.cfg = cfgFor(type, 7, 5);
    checkerTruth(s, pb, [](int c, int r) { return std::array<int, 2>{c, r}; });
    return s;
}

// Type 6: a mark in every inner white square carrying the id of the
// square's top-left corner and the size digits 0, 25, 40, 0 (25.4); modules
// at grey level `dark`. Squares of 72 px (modules of 3.6 px): marks of 3 px
// modules or less are not read reliably once turned. `portrait`: 4 x 5
// inner corners, which the detector hands over as a 5 x 4 grid (the readings
// that transpose the ids), else 5 x 4.
inline Scene codedSquares(double turn, bool mirror, int dark, bool portrait = false) {
    Scene s;
    s.W = 640;
    s.H = 560;
    s.off = {19, 21};
    s.region = {600, 520};
    const int sx = portrait ? 5 : 6, sy = portrait ? 6 : 5;
    const PlacedBoard pb{Checkerboard(sx, sy, 0.5),
                         pose(sx / 2.0, sy / 2.0, 72, turn, s.off.x + 300.3, s.off.y + 260.4, mirror)};
    s.img = Render({pb}, params(s));
    PaintCodedMarks(s.img, s.W, s.H, CodedSquareMarks(pb, {0, 25, 40, 0}), false, static_cast<uint8_t>(dark), 225);
    s.cfg = cfgFor(6, 5, 4);
    checkerTruth(s, pb, [](int c, int r) { return std::array<int, 2>{c, r}; });
    s.physical = 25.4f;
    return s;
}

// Type 7: a mark over one 2 x 2 square block (the block's middle corner and
// the corners on its edges vanish); ids are the design's. The ordering runs
// in its lenient mode: the strict closure test cuts the links of the
// corners beside the block and leaves only a fragment of the grid.
inline Scene codedBlocks(double turn) {
    Scene s;
    const PlacedBoard pb{Checkerboard(9, 7, 1.0), pose(4.5, 3.5, 40, turn, s.off.x + 220.3, s.off.y + 185.4)};
    s.img = Render({pb}, params(s));
    PaintCodedMarks(s.img, s.W, s.H, CodedBlockMarks(pb, {{3, 2, 2}}, {0, 25, 40, 0}), true, 25, 225);
    s.cfg = cfgFor(7, 8, 6);
    s.cfg.sortLenient = 1;
    checkerTruth(s, pb, [](int c, int r) { return std::array<int, 2>{c, r}; });
    s.physical = 25.4f;
    s.minCount = 40;
    return s;
}

// The truth point nearest (x, y) (the first of equals) and its distance.
inline size_t nearestTruth(const Scene& s, double x, double y, double* distance) {
    size_t k = 0;
    double best = 1e30;
    for (size_t j = 0; j < s.truth.size(); ++j) {
        const double d = std::hypot(x - s.truth[j].x, y - s.truth[j].y);
        if (d < best) {
            best = d;
            k = j;
        }
    }
    *distance = best;
    return k;
}

}  // namespace boardscene
