// Framed circle board on rendered boards: centres, labels counted from the
// disc nearest the mark, failures (no frame, a disc too many, mode 2), and
// the checked order.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_halcircle.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;

struct Found {
    QXB_ALG_STATUS st = 0;
    std::vector<QXBI_CIRCLE_GRID_POINT> pts;
    int32_t count = 0;
};

Found Locate(const std::vector<uint8_t>& img, int W, int H, int cols, int rows, uint32_t mode = 0) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, &bytes), 0u);
    ExactBuffer buf(bytes);
    Found f;
    f.pts.resize(700);
    // The square mark's circularity is 2/pi (0.64): the filter keeps it out.
    const QXBI_CIRCLEBOARD_PARAM prm{0.75f, 0, 0};
    f.st = QXBI_HalCircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, QXBI_SIZE{cols, rows}, mode, f.pts.data(),
                                         &f.count, &prm, buf.p);
    return f;
}

PlacedBoard Place(const BoardDesign& d, double turnDeg, double pitch, double cx, double cy) {
    const double th = turnDeg * kPi / 180, c = std::cos(th) * pitch, s = std::sin(th) * pitch;
    const double mx = (d.cols - 1) / 2.0, my = (d.rows - 1) / 2.0;
    return PlacedBoard{d, {c, -s, cx - (c * mx - s * my), s, c, cy - (s * mx + c * my), 0, 0, 1}};
}

std::vector<uint8_t> Image(const std::vector<PlacedBoard>& b, int W, int H) {
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.noise = 1;
    p.black = 30;
    p.white = 215;
    return Render(b, p);
}

TEST(HalCircle, RenderedBoardsLabelledFromTheMark) {
    const int W = 640, H = 480;
    for (double turn : {0.0, 90.0, 180.0, 270.0, 12.0}) {
        const PlacedBoard b = Place(FramedCircles(7, 7), turn, 40, 320.3, 240.6);
        const std::vector<uint8_t> img = Image({b}, W, H);
        const Found f = Locate(img, W, H, 7, 7);
        const std::string what = "turn " + std::to_string(turn);
        ASSERT_EQ(f.st, 0u) << what;
        ASSERT_EQ(f.count, 49) << what;
        const std::vector<Pt2> truth = EllipseCentres(b);
        const std::vector<std::array<int, 2>> ids = b.design.Ids();
        std::set<int> labels;
        for (int i = 0; i < f.count; ++i) {
            size_t best = 0;
            double bd = 1e30;
            for (size_t k = 0; k < truth.size(); ++k) {
                const double e = std::hypot(f.pts[i].x - truth[k].x, f.pts[i].y - truth[k].y);
                if (e < bd) {
                    bd = e;
                    best = k;
                }
            }
            // The centre is the mean of the longest chain's points, which
            // are not spread evenly round the circle: renders show errors up
            // to about 0.6 px (the circle-grid locator's fit stays within
            // 0.05).
            EXPECT_LT(bd, 0.75) << what;
            labels.insert(f.pts[i].row * 7 + f.pts[i].col);
            // The disc beside the mark is (0, 0).
            if (ids[best][0] == 0 && ids[best][1] == 0) {
                EXPECT_EQ(f.pts[i].row, 0) << what;
                EXPECT_EQ(f.pts[i].col, 0) << what;
            }
            // Labels are a turn or mirror of the design grid that fixes (0, 0).
            const int a = ids[best][0], c = ids[best][1];
            const bool straight = f.pts[i].col == a && f.pts[i].row == c;
            const bool mirrored = f.pts[i].col == c && f.pts[i].row == a;
            EXPECT_TRUE(straight || mirrored) << what << " disc " << a << "," << c;
        }
        EXPECT_EQ(labels.size(), 49u) << what;
    }
}

// Labels from lines that do not fit the board give two discs one label (and
// leave a gap). Such a labelling is wrong wherever it was seen: a dark
// patch beside the board taken for the mark (which used to come back with
// columns 9 and 10 in row 2 of a 7 x 7 board), or a board that is not square
// (whose labels came back right for 3 of 48 discs). The board is not
// reported, and the outputs stay untouched.
TEST(HalCircle, CollidingLabelsFailTheBoard) {
    struct Scene {
        std::vector<uint8_t> img;
        int W, H;
        QXBI_SIZE pattern;
    };
    std::vector<Scene> scenes;
    {
        const PlacedBoard b{FramedCircles(7, 7),
                            {-1.83440803, 31.3386184, 187.546362, -32.8361506, 0.125099082, 298.496882, -0.00655977088,
                             -0.0027547195, 1}};
        RenderParams p;
        p.width = 480;
        p.height = 400;
        p.black = 25.2377192;
        p.white = 140.207051;
        p.blur = 0.47644455;
        p.gradX = -0.0252508577;
        p.gradY = 0.198159144;
        p.radialGain = 0.139777209;
        p.noise = 2.78497079;
        p.seed = 3449614092u;
        std::vector<uint8_t> img = Render({b}, p);
        for (int y = 131; y < 172; ++y)
            for (int x = 128; x < 149; ++x) img[static_cast<size_t>(y) * p.width + x] = 7;
        scenes.push_back({std::move(img), p.width, p.height, QXBI_SIZE{7, 7}});
    }
    scenes.push_back({Image({Place(FramedCircles(8, 6), 0, 40, 320.3, 240.6)}, 640, 480), 640, 480, QXBI_SIZE{8, 6}});
    for (const Scene& s : scenes) {
        const int W = s.W, H = s.H;
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, &bytes), 0u);
        ExactBuffer buf(bytes);
        std::vector<QXBI_CIRCLE_GRID_POINT> pts(49, QXBI_CIRCLE_GRID_POINT{7, 7, 7, 7, 7, 7});
        int32_t count = -1;
        const QXBI_CIRCLEBOARD_PARAM prm{0.75f, 0, 0};
        EXPECT_EQ(QXBI_HalCircleboardLoc_8u_C1R(s.img.data(), W, QXBI_SIZE{W, H}, s.pattern, 0, pts.data(), &count,
                                                &prm, buf.p),
                  0x10000103u)
            << s.pattern.width << " x " << s.pattern.height;
        EXPECT_EQ(count, -1);
        for (const QXBI_CIRCLE_GRID_POINT& q : pts) EXPECT_EQ(q.row, 7);
    }
}

TEST(HalCircle, FailuresAndModes) {
    const int W = 640, H = 480;
    const PlacedBoard b = Place(FramedCircles(7, 7), 5, 40, 320.3, 240.6);
    const std::vector<uint8_t> img = Image({b}, W, H);
    const Found m0 = Locate(img, W, H, 7, 7, 0), m1 = Locate(img, W, H, 7, 7, 1);
    ASSERT_EQ(m0.st, 0u);
    ASSERT_EQ(m1.st, 0u);
    for (int i = 0; i < 49; ++i) {
        EXPECT_EQ(m0.pts[i].x, m1.pts[i].x);
        EXPECT_EQ(m0.pts[i].row, m1.pts[i].row);
    }
    EXPECT_EQ(Locate(img, W, H, 7, 7, 2).st, 0x10000019u);
    // A disc too many or too few for the pattern.
    EXPECT_EQ(Locate(img, W, H, 7, 6).st, 0x10000103u);
    EXPECT_EQ(Locate(img, W, H, 8, 7).st, 0x10000103u);
    // No frame: a plain circle grid.
    const PlacedBoard plain{CircleGrid(7, 7, 0.25, false, 1.0), b.H};
    EXPECT_EQ(Locate(Image({plain}, W, H), W, H, 7, 7).st, 0x10000103u);
    // More than 625 circles are refused.
    EXPECT_EQ(Locate(img, W, H, 26, 25).st, 0x10000019u);
    EXPECT_EQ(Locate(img, W, H, 3, 7).st, 0x10000019u);
    std::vector<QXBI_CIRCLE_GRID_POINT> pts(10);
    int32_t count = 0;
    const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
    char buf[8];
    EXPECT_EQ(QXBI_HalCircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, QXBI_SIZE{7, 7}, 0, pts.data(), nullptr,
                                            &prm, buf),
              0x10000014u);
    EXPECT_EQ(QXBI_HalCircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{63, H}, QXBI_SIZE{7, 7}, 0, pts.data(), &count,
                                            &prm, buf),
              0x1000001Au);
    EXPECT_EQ(QXBI_HalCircleboardLoc_8u_C1R(img.data(), 100, QXBI_SIZE{W, H}, QXBI_SIZE{7, 7}, 0, pts.data(), &count,
                                            &prm, buf),
              0x1000001Bu);
}

}  // namespace
