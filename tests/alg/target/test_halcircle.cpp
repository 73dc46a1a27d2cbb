// Framed circle board on rendered boards: centres, labels counted from the
// disc nearest the mark, failures (no frame, a disc too many, mode 2), and
// the checked order.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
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
