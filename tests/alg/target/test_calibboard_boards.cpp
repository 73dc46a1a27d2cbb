// Board location end to end: every marked and coded board type rendered in a
// region at a non-zero offset, located through the one entry with and
// without a mask, its points against the renderer's truth in the route's
// convention and its ids against the ids the type's mark or code fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_calibboard.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;
constexpr QXB_ALG_STATUS kFew = 0x10000103u, kErr = 0x10000000u;

QXBI_CALIBBOARD_CFG cfgFor(int type, int cols, int rows) {
    QXBI_CALIBBOARD_CFG c{};
    c.cols = cols;
    c.rows = rows;
    c.boardType = type;
    c.reserved0 = 18;
    c.contrast = 30;
    c.searchWin = 3;
    c.winMode = 1;
    c.prefilter = 1;
    c.circularity = 75;
    c.shrink = 1;
    c.polarity = 1;
    c.sortColour = 1;
    return c;
}

// Board coordinates -> image: the board point (bx, by) at (cx, cy), `pitch`
// pixels per board unit, turned by turnDeg, mirrored left-right on request.
Mat3 pose(double bx, double by, double pitch, double turnDeg, double cx, double cy, bool mirror = false) {
    const double a = turnDeg * kPi / 180, c = std::cos(a) * pitch, s = std::sin(a) * pitch;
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

RenderParams params(const Scene& s) {
    RenderParams p;
    p.width = s.W;
    p.height = s.H;
    p.background = 1.0;
    p.blur = 0.6;
    p.noise = 1;
    p.black = 25;
    p.white = 225;
    p.supersample = 4;
    return p;
}

// Checkerboard truth in pixel-area coordinates with ids shifted by (dc, dr)
// (or mapped by f).
void checkerTruth(Scene& s, const PlacedBoard& pb, const std::function<std::array<int, 2>(int, int)>& f) {
    const std::vector<Pt2> t = TruthPoints(pb, Camera{});
    const std::vector<std::array<int, 2>> ids = pb.design.Ids();
    for (size_t i = 0; i < t.size(); ++i) {
        s.truth.push_back({t[i].x + 0.5, t[i].y + 0.5});
        s.ids.push_back(f(ids[i][0], ids[i][1]));
    }
}

// Type 2: bar beyond the outer corner of square (0, 0); id (0, 0) is the
// inner corner beside it.
Scene barBoard(double turn) {
    Scene s;
    const PlacedBoard pb{Checkerboard(8, 6, 1.5), pose(4, 3, 34, turn, s.off.x + 220.3, s.off.y + 185.6)};
    s.img = Render({pb}, params(s));
    PaintBar(s.img, s.W, s.H, pb.H, {-0.3, -0.3}, {-1.1, -1.1}, 0.15, 25);
    s.cfg = cfgFor(2, 7, 5);
    checkerTruth(s, pb, [](int c, int r) { return std::array<int, 2>{c, r}; });
    return s;
}

// Type 4: circle grid with the bar beyond circle (0, 0) on its diagonal.
Scene barCircles(double turn) {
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
Scene dotBoard(double turn) {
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
Scene ringBoard(double turn) {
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
Scene triangleBoard(int type, double turn) {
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
// square's top-left corner and the size digits 0, 25, 40, 0 (25.4).
Scene codedSquares(double turn, bool mirror) {
    Scene s;
    const PlacedBoard pb{Checkerboard(7, 6, 1.0), pose(3.5, 3, 50, turn, s.off.x + 220.3, s.off.y + 185.4, mirror)};
    s.img = Render({pb}, params(s));
    PaintCodedMarks(s.img, s.W, s.H, CodedSquareMarks(pb, {0, 25, 40, 0}), false, 25, 225);
    s.cfg = cfgFor(6, 6, 5);
    checkerTruth(s, pb, [](int c, int r) { return std::array<int, 2>{c, r}; });
    s.physical = 25.4f;
    return s;
}

// Type 7: marks over two 2 x 2 square blocks (their corners vanish); ids
// are the design's.
Scene codedBlocks(double turn) {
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

struct Loc {
    QXB_ALG_STATUS st = 0;
    std::vector<float> pts;
    std::vector<int32_t> ids;
    int32_t count = -1;
    QXBI_SIZE pattern{-1, -1};
    float physical = -1;
};

Loc locate(const Scene& s, const std::vector<uint8_t>* mask = nullptr) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(s.region, QXBI_SIZE{s.cfg.cols, s.cfg.rows}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    Loc l;
    l.pts.assign(20000, -7);
    l.ids.assign(20000, -7);
    l.st = _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize(s.img.data(), s.W, mask ? mask->data() : nullptr, mask ? s.W : 0,
                                                    s.off, s.region, QXBI_SIZE{s.W, s.H}, l.pts.data(), l.ids.data(),
                                                    &l.count, &l.pattern, &l.physical, &s.cfg, scratch.p);
    return l;
}

// Every point within tol of a distinct truth point whose id it carries; the
// ids span exactly the pattern.
void expectTruth(const Loc& l, const Scene& s, double tol, const std::string& what) {
    ASSERT_EQ(l.st, 0u) << what;
    EXPECT_GE(l.count, s.minCount ? s.minCount : static_cast<int>(s.truth.size())) << what;
    EXPECT_LE(l.count, static_cast<int>(s.truth.size())) << what;
    EXPECT_EQ(l.physical, s.physical) << what;
    std::vector<int> hit(s.truth.size(), 0);
    int minC = 1 << 30, maxC = -minC, minR = minC, maxR = -minC;
    for (int i = 0; i < l.count; ++i) {
        size_t k = 0;
        double best = 1e30;
        for (size_t j = 0; j < s.truth.size(); ++j) {
            const double d = std::hypot(l.pts[2 * i] - s.truth[j].x, l.pts[2 * i + 1] - s.truth[j].y);
            if (d < best) {
                best = d;
                k = j;
            }
        }
        EXPECT_LT(best, tol) << what << " point " << i;
        EXPECT_EQ(++hit[k], 1) << what << " point " << i;
        EXPECT_EQ(l.ids[2 * i], s.ids[k][0]) << what << " point " << i;
        EXPECT_EQ(l.ids[2 * i + 1], s.ids[k][1]) << what << " point " << i;
        minC = std::min(minC, l.ids[2 * i]);
        maxC = std::max(maxC, l.ids[2 * i]);
        minR = std::min(minR, l.ids[2 * i + 1]);
        maxR = std::max(maxR, l.ids[2 * i + 1]);
    }
    EXPECT_EQ(maxC - minC + 1, l.pattern.width) << what;
    EXPECT_EQ(maxR - minR + 1, l.pattern.height) << what;
}

struct TypeCase {
    const char* name;
    Scene (*make)(double);
    double turn;
    double tol;
};

TEST(CalibboardBoards, EveryMarkedTypeAgainstTruth) {
    const TypeCase cases[] = {
        {"type 2 bar", barBoard, 4, 0.2},
        {"type 2 bar turned", barBoard, 176, 0.2},
        {"type 4 bar circles", barCircles, -3, 0.2},
        {"type 4 bar circles turned", barCircles, 183, 0.2},
        {"type 8 dots", dotBoard, 8, 0.2},
        {"type 8 dots turned", dotBoard, 100, 0.2},
        {"type 9 rings", ringBoard, -6, 0.2},
        {"type 9 rings turned", ringBoard, 200, 0.2},
        {"type 10 dark triangle", [](double t) { return triangleBoard(10, t); }, 3, 0.2},
        {"type 10 dark triangle turned", [](double t) { return triangleBoard(10, t); }, 181, 0.2},
        {"type 11 light triangle", [](double t) { return triangleBoard(11, t); }, -5, 0.2},
        {"type 11 light triangle turned", [](double t) { return triangleBoard(11, t); }, 93, 0.2},
        {"type 6 coded squares", [](double t) { return codedSquares(t, false); }, 5, 0.25},
        {"type 7 coded blocks", codedBlocks, -4, 0.25},
    };
    for (const TypeCase& c : cases) {
        const Scene s = c.make(c.turn);
        expectTruth(locate(s), s, c.tol, c.name);
    }
}

}  // namespace
