// Hostile callers, ninth part: the sub-pixel edges and the circle-board
// locators on images of every small and odd size, with row steps above the
// width, each image, work buffer and model buffer against an unreadable
// page of its own; results checked against the image and the render.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_circleboard.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_halcircle.h"
#include "qxbi_orientmark.h"

namespace {

using namespace qxtest;

// n bytes placed against an unreadable page that follows them.
class PageEnd {
public:
    explicit PageEnd(size_t n) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t mid = (n + page_ - 1) / page_;
        total_ = (mid + 1) * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_ + mid * page_, page_, PROT_NONE);
        data_ = base_ + mid * page_ - n;
    }
    ~PageEnd() { munmap(base_, total_); }
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;
    uint8_t* data() { return data_; }

private:
    size_t page_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

// An image of w x h with row step s whose last row ends at an unreadable page.
struct PagedImage {
    PagedImage(int w, int h, int s) : mem(size_t(s) * (h - 1) + w), w(w), h(h), step(s) {}
    uint8_t& at(int x, int y) { return mem.data()[size_t(y) * step + x]; }
    PageEnd mem;
    int w, h, step;
};

}  // namespace

// Sub-pixel edges of every image from 1 x 1 to 33 x 33 of several kinds
// (constant, saturated steps, random), rows through a step above the width,
// the image, the work buffer and the model buffer each against an unreadable
// page. A result found: every point inside the image and finite, every chain
// of at least two points whose length is the sum of its point distances.
TEST(TargetHostile9, EdgeSubpixBlockByBlockOnSmallAndOddImages) {
    const int sides[] = {1, 2, 3, 4, 5, 7, 16, 33};
    const QXBI_EDGESUBPIX_PARAM params[] = {{20, 10, 0}, {0, 0, 1}, {-5, -9, 0}, {1e30f, 1e30f, 0}};
    int checked = 0, bad = 0;
    std::mt19937 rng(9);
    for (int w : sides)
        for (int h : sides)
            for (int kind = 0; kind < 4; ++kind)
                for (int extra : {0, 5}) {
                    PagedImage img(w, h, w + extra);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            img.at(x, y) = kind == 0   ? 255
                                           : kind == 1 ? ((x * 2 > w) != (y * 2 > h) ? 255 : 0)
                                           : kind == 2 ? (x + y > (w + h) / 2 ? 255 : 0)
                                                       : static_cast<uint8_t>(rng());
                    uint64_t wb = 0, mb = 0;
                    _QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE{w, h}, &wb);
                    _QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE{w, h}, &mb);
                    PageEnd work(wb), model(mb);
                    for (const QXBI_EDGESUBPIX_PARAM& prm : params) {
                        QXBI_EDGESUBPIX_MODEL* out = nullptr;
                        int32_t found = -1;
                        const QXB_ALG_STATUS st = QXBI_Calib_EdgesSubpix_8u_C1R(
                            img.mem.data(), img.step, QXBI_SIZE{w, h}, &out, &found, &prm, work.data(), model.data());
                        ASSERT_EQ(st, 0u);
                        if (found != 1) continue;
                        ++checked;
                        int64_t total = 0;
                        for (int32_t c = 0; c < out->count; ++c) {
                            const QXBI_EDGE_CHAIN& ch = out->chains[c];
                            total += ch.count;
                            bool ok = ch.count >= 2 && (ch.kind == 1 || ch.kind == 2) && std::isfinite(ch.strength);
                            double len = 0;
                            for (int32_t i = 0; ok && i < ch.count; ++i) {
                                const float x = ch.points[2 * i], y = ch.points[2 * i + 1];
                                ok = std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 && x <= w - 1 &&
                                     y <= h - 1;
                                if (i > 0)
                                    len +=
                                        std::hypot(double(x) - ch.points[2 * i - 2], double(y) - ch.points[2 * i - 1]);
                            }
                            ok = ok && std::fabs(len - ch.length) <= 1e-3 * (1 + len);
                            if (!ok) {
                                ++bad;
                                ADD_FAILURE() << w << "x" << h << " kind " << kind << " chain " << c;
                            }
                        }
                        if (total > int64_t(w) * h / 2) {
                            ++bad;
                            ADD_FAILURE() << w << "x" << h << " kind " << kind << ": " << total << " points";
                        }
                    }
                }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(checked, 100);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

PlacedBoard Turned(const BoardDesign& d, double turnDeg, double pitch, double cx, double cy) {
    const double th = turnDeg * kPi / 180, c = std::cos(th) * pitch, s = std::sin(th) * pitch;
    const double mx = (d.cols - 1) / 2.0, my = (d.rows - 1) / 2.0;
    return PlacedBoard{d, {c, -s, cx - (c * mx - s * my), s, c, cy - (s * mx + c * my), 0, 0, 1}};
}

// Distance from p to the nearest truth centre.
double Nearest(const std::vector<Pt2>& truth, double x, double y) {
    double best = 1e300;
    for (const Pt2& t : truth) best = std::min(best, std::hypot(x - t.x, y - t.y));
    return best;
}

struct LocScene {
    std::string name;
    PlacedBoard board;
    double black, white;
};

// The scene rendered at w x h, lightly blurred, in its own contrast.
std::vector<uint8_t> renderScene(const LocScene& s, int w, int h) {
    RenderParams p;
    p.width = w;
    p.height = h;
    p.blur = 0.8;
    p.black = s.black;
    p.white = s.white;
    return Render({s.board}, p);
}

}  // namespace

// Framed boards whole, cut by each border, and in saturated contrast, the
// image against an unreadable page with a row step above the width and the
// buffer against one of its own. A located board: every disc within 0.75 px
// of a rendered centre, no two on one centre.
TEST(TargetHostile9, FramedBoardsAtThePageEndLocatedOnTheirCentres) {
    const int W = 320, H = 300;
    const BoardDesign d = FramedCircles(5, 5);
    const LocScene scenes[] = {
        {"whole", Turned(d, 8, 36, 160.4, 150.3), 30, 215}, {"saturated", Turned(d, 0, 36, 160.4, 150.3), 0, 255},
        {"left", Turned(d, 0, 36, 70, 150), 30, 215},       {"right", Turned(d, 0, 36, 260, 150), 30, 215},
        {"top", Turned(d, 90, 36, 160, 60), 30, 215},       {"bottom", Turned(d, 0, 36, 160, 250), 30, 215},
    };
    int located = 0;
    for (const LocScene& s : scenes) {
        const std::vector<uint8_t> r = renderScene(s, W, H);
        for (int extra : {0, 7}) {
            PagedImage img(W, H, W + extra);
            for (int y = 0; y < H; ++y) std::memcpy(&img.at(0, y), &r[size_t(y) * W], W);
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, &bytes), 0u);
            PageEnd buf(bytes);
            std::vector<QXBI_CIRCLE_GRID_POINT> pts(30);
            int32_t count = 0;
            const QXBI_CIRCLEBOARD_PARAM prm{0.75f, 0, 0};
            const QXB_ALG_STATUS st = QXBI_HalCircleboardLoc_8u_C1R(
                img.mem.data(), img.step, QXBI_SIZE{W, H}, QXBI_SIZE{5, 5}, 0, pts.data(), &count, &prm, buf.data());
            if (st != 0) continue;
            ++located;
            ASSERT_EQ(count, 25) << s.name;
            const std::vector<Pt2> truth = EllipseCentres(s.board);
            for (int i = 0; i < count; ++i) {
                EXPECT_LT(Nearest(truth, pts[i].x, pts[i].y), 0.75) << s.name << " disc " << i;
                for (int j = 0; j < i; ++j)
                    EXPECT_GT(std::hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y), 10.0) << s.name;
            }
        }
    }
    EXPECT_GE(located, 4);
}

// Circle grids whole and cut by the borders, in saturated contrast and on a
// constant image, with reduction factors from 1 to far above the region's
// scale; both images against unreadable pages with steps above their widths.
// Every circle reported lies on a rendered centre.
TEST(TargetHostile9, CircleGridsAtThePageEndOnTheirCentres) {
    const int W = 320, H = 260;
    const BoardDesign d = CircleGrid(7, 5, 0.25);
    const LocScene scenes[] = {
        {"whole", Turned(d, 10, 30, 160.3, 130.6), 30, 215}, {"saturated", Turned(d, 0, 30, 160.3, 130.6), 0, 255},
        {"left", Turned(d, 0, 30, 60, 130), 30, 215},        {"bottom", Turned(d, 0, 30, 160, 220), 30, 215},
        {"constant", Turned(d, 0, 30, 160, 130), 255, 255},
    };
    int located = 0;
    for (const LocScene& s : scenes) {
        const std::vector<uint8_t> r = renderScene(s, W, H);
        for (int f : {1, 2, 3, 1 << 20})
            for (int extra : {0, 9}) {
                PagedImage img(W, H, W + extra);
                for (int y = 0; y < H; ++y) std::memcpy(&img.at(0, y), &r[size_t(y) * W], W);
                const int ff = std::min(f, 3), sw = std::max(W / ff, 64), sh = std::max(H / ff, 64);
                PagedImage sm(sw, sh, sw + extra);
                for (int y = 0; y < sh; ++y)
                    for (int x = 0; x < sw; ++x) sm.at(x, y) = r[size_t(y * ff) * W + x * ff];
                uint64_t bytes = 0;
                ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 5}, &bytes), 0u);
                PageEnd buf(bytes);
                std::vector<QXBI_CIRCLE_GRID_POINT> pts(2 * 35 + 2500);
                int32_t count = 0, pattern[2] = {0, 0};
                const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
                const QXB_ALG_STATUS st = QXBI_CircleboardLoc_8u_C1R(
                    sm.mem.data(), sm.step, QXBI_SIZE{sw, sh}, f, img.mem.data(), img.step, QXBI_SIZE{W, H}, pts.data(),
                    &count, pattern, &prm, QXBI_SIZE{7, 5}, buf.data());
                if (st != 0 || count == 0) continue;
                ++located;
                const std::vector<Pt2> truth = EllipseCentres(s.board);
                for (int i = 0; i < count; ++i)
                    EXPECT_LT(Nearest(truth, pts[i].x, pts[i].y), 0.75)
                        << s.name << " f " << f << " circle " << i << " at " << pts[i].x << "," << pts[i].y;
            }
    }
    EXPECT_GE(located, 4);
}

// The automatic edge thresholds of magnitudes near the float range: high is
// (k + 1) M / 64, formed as (k + 1) M first, which overflowed to infinity
// for a largest magnitude above FLT_MAX / 64 (all magnitudes 1e37: k = 63,
// 64e37 = inf; high and low came back infinite where the true thresholds are
// 1e37 and 4e36). Both thresholds are the correctly rounded double results;
// ordinary magnitudes keep theirs bit for bit.
TEST(TargetHostile9, EdgeThresholdsOfMagnitudesNearTheFloatRange) {
    const int W = 8, H = 6;
    const struct {
        float top;       // largest magnitude
        bool flat;       // every magnitude the largest, else a ramp up to it
        float quantile;  // cut
    } cases[] = {
        {1e37f, true, 0.7f},    {3.3e38f, true, 0.7f},  {3.3e38f, false, 1.0f}, {FLT_MAX, false, 0.7f},
        {6e36f, false, 0.95f},  {1442.0f, false, 0.7f}, {1.0f, true, 0.7f},     {1e-30f, false, 0.5f},
        {1e-38f, false, 0.95f}, {3e38f, false, 2.0f},   {255.0f, false, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "top " << c.top << " flat " << c.flat << " quantile " << c.quantile);
        std::vector<float> m(W * H);
        for (int i = 0; i < W * H; ++i) m[i] = c.flat ? c.top : c.top * (static_cast<float>(i) / (W * H - 1));
        uint32_t hist[64];
        float lo = 0, hi = 0;
        const int32_t k =
            QXBI_CalibEdgeSubpix_cal_threshold(m.data(), QXBI_SIZE{W, H}, &lo, &hi, hist, c.quantile, 0.4f);
        ASSERT_GE(k, 0);
        ASSERT_LE(k, 64);
        const double v = k < 64 ? k + 1 : 65;
        const double want = v * static_cast<double>(c.top) / 64.0;
        if (want > FLT_MAX) continue;  // not a float
        EXPECT_EQ(hi, static_cast<float>(want)) << "k " << k;
        EXPECT_TRUE(std::isfinite(lo));
        EXPECT_EQ(lo, 0.4f * hi);
    }
}

// The line through two points far apart or far from the origin: the squared
// distance (above 1.8e19 apart) or the midpoint sum (both near FLT_MAX)
// overflowed, giving the normal (0, 0) or an infinite or NaN offset. The
// line is the double-precision line through the points, rounded; points at
// ordinary scales keep their line bit for bit.
TEST(TargetHostile9, LineThroughTwoPointsFarApart) {
    const float cases[][4] = {
        {0, 0, 3e19f, 4e19f},         {-1e30f, 2e30f, 3e30f, -1e30f}, {3e38f, 1e38f, 3.2e38f, 1e38f},
        {3e38f, 3e38f, 1e38f, 2e38f}, {-3e38f, 5, 3e38f, 7},          {3, 4, 7, 1},
        {1e6f, -2e6f, 1.5e6f, 2e6f},  {0.5f, 0.25f, 0.75f, 0.125f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << " - " << c[2] << "," << c[3]);
        const float p1[2] = {c[0], c[1]}, p2[2] = {c[2], c[3]};
        float l[3];
        QXB_CALIB_line_from_two_points(l, p1, p2);
        const double dx = double(c[0]) - c[2], dy = double(c[1]) - c[3];
        const double d = std::sqrt(dx * dx + dy * dy);
        const double a = dy / d, b = -dx / d;
        const double off = -(a * (double(c[0]) + c[2]) / 2 + b * (double(c[1]) + c[3]) / 2);
        ASSERT_TRUE(std::isfinite(l[0]) && std::isfinite(l[1]) && std::isfinite(l[2]));
        EXPECT_NEAR(l[0], a, 1e-6);
        EXPECT_NEAR(l[1], b, 1e-6);
        const double scale = std::max(
            {std::fabs(double(c[0])), std::fabs(double(c[1])), std::fabs(double(c[2])), std::fabs(double(c[3])), 1.0});
        EXPECT_NEAR(l[2], off, 1e-5 * scale);
    }
}
