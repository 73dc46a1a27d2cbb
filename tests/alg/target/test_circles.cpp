// Sub-pixel edge extraction, circle-grid ordering and circle-grid location:
// the extraction's own cases, a rendered disc against the ellipse-centre
// truth, constructed centre sets, rendered grids end to end, the local-mean
// threshold and the checked forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_circleboard.h"
#include "qxbi_circlesort.h"
#include "qxbi_edgesubpix.h"
#include "qx_oracle_eigen.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;

struct Edges {
    QXB_ALG_STATUS st = 0;
    int32_t found = -1;
    QXBI_EDGESUBPIX_MODEL* model = nullptr;
    std::unique_ptr<ExactBuffer> work, mbuf;
};

Edges Extract(const std::vector<uint8_t>& img, int W, int H, QXBI_EDGESUBPIX_PARAM prm) {
    Edges e;
    uint64_t wb = 0, mb = 0;
    EXPECT_EQ(QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE{W, H}, &wb), 0u);
    EXPECT_EQ(QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE{W, H}, &mb), 0u);
    e.work = std::make_unique<ExactBuffer>(wb);
    e.mbuf = std::make_unique<ExactBuffer>(mb);
    e.st =
        QXBI_Calib_EdgesSubpix_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, &e.model, &e.found, &prm, e.work->p, e.mbuf->p);
    return e;
}

TEST(EdgeSubpix, UniformPatchAndVerticalStep) {
    const int W = 20, H = 16;
    const std::vector<uint8_t> flat(W * H, 77);
    Edges u = Extract(flat, W, H, {20, 8, 0});
    EXPECT_EQ(u.st, 0u);
    EXPECT_EQ(u.found, 0);
    EXPECT_EQ(u.model, nullptr);
    // Step between columns 9 and 10.
    std::vector<uint8_t> step(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) step[y * W + x] = x <= 9 ? 50 : 200;
    Edges s = Extract(step, W, H, {20, 8, 0});
    ASSERT_EQ(s.found, 1);
    ASSERT_EQ(s.model->count, 1);
    const QXBI_EDGE_CHAIN& c = s.model->chains[0];
    EXPECT_EQ(c.kind, 2);
    EXPECT_EQ(c.count, H - 2);
    for (int i = 0; i < c.count; ++i) EXPECT_FLOAT_EQ(c.points[2 * i], 9.5f);
    EXPECT_NEAR(c.length, H - 3, 1e-4);
    // The automatic flag 2 uses the given thresholds: a high threshold above
    // the step's strength leaves nothing.
    Edges g = Extract(step, W, H, {1000, 8, 2});
    EXPECT_EQ(g.found, 0);
}

// Least-squares circle in double (algebraic fit).
void FitCircle(const float* p, int n, double* cx, double* cy) {
    std::vector<double> A(3 * n), b(n);
    for (int i = 0; i < n; ++i) {
        A[3 * i] = p[2 * i];
        A[3 * i + 1] = p[2 * i + 1];
        A[3 * i + 2] = 1;
        b[i] = -(double(p[2 * i]) * p[2 * i] + double(p[2 * i + 1]) * p[2 * i + 1]);
    }
    double x[3];
    qxtest::eigen::solveColPivQr(A.data(), n, 3, b.data(), x);
    *cx = -x[0] / 2;
    *cy = -x[1] / 2;
}

TEST(EdgeSubpix, RenderedDiscGivesOneClosedChainOnTheEllipseCentre) {
    const int W = 40, H = 40;
    // A disc of radius 8 px under a mild perspective.
    PlacedBoard b{CircleGrid(1, 1, 0.4, false, 1.0), {20, 1.5, 20.3, -0.8, 19, 19.6, 0.002, -0.001, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.black = 30;
    p.white = 210;
    const std::vector<uint8_t> img = Render({b}, p);
    Edges e = Extract(img, W, H, {0, 0, 1});
    ASSERT_EQ(e.found, 1);
    int closed = 0, longest = 0;
    for (int i = 0; i < e.model->count; ++i) {
        if (e.model->chains[i].kind == 1) ++closed;
        if (e.model->chains[i].length > e.model->chains[longest].length) longest = i;
    }
    EXPECT_EQ(closed, 1);
    const QXBI_EDGE_CHAIN& c = e.model->chains[longest];
    ASSERT_EQ(c.kind, 1);
    EXPECT_EQ(c.points[0], c.points[2 * (c.count - 1)]);
    EXPECT_EQ(c.points[1], c.points[2 * (c.count - 1) + 1]);
    double cx, cy;
    FitCircle(c.points, c.count - 1, &cx, &cy);
    const Pt2 truth = EllipseCentres(b)[0];
    EXPECT_NEAR(cx, truth.x, 0.05);
    EXPECT_NEAR(cy, truth.y, 0.05);
}

TEST(EdgeSubpix, AutomaticThresholdsAndWeakPoints) {
    // 10 x 10 magnitudes: 80 zeros, 20 of value 63 (M = 63: bin = value).
    std::vector<float> m(100, 0);
    for (int i = 0; i < 20; ++i) m[i] = 63;
    uint32_t hist[64];
    float lo = 0, hi = 0;
    // 0.7 x 100 = 70 < 80 at bin 0: k = 0, high = 1/64 of 63.
    EXPECT_EQ(QXBI_CalibEdgeSubpix_cal_threshold(m.data(), QXBI_SIZE{10, 10}, &lo, &hi, hist, 0.7f, 0.4f), 0);
    EXPECT_FLOAT_EQ(hi, 63.0f / 64);
    EXPECT_FLOAT_EQ(lo, 0.4f * hi);
    // Quantile 1: never exceeded, high = 65/64 of M.
    EXPECT_EQ(QXBI_CalibEdgeSubpix_cal_threshold(m.data(), QXBI_SIZE{10, 10}, &lo, &hi, hist, 1.0f, 0.4f), 64);
    EXPECT_FLOAT_EQ(hi, 65.0f * 63 / 64);
    // All zero: every pixel in bin 0, thresholds 0 (no division by 0).
    std::vector<float> z(100, 0);
    EXPECT_EQ(QXBI_CalibEdgeSubpix_cal_threshold(z.data(), QXBI_SIZE{10, 10}, &lo, &hi, hist, 0.7f, 0.4f), 0);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(hist[0], 100u);

    // A strong step and a separate weak one: the weak points, not connected to
    // a strong point, are dropped.
    const int W = 30, H = 20;
    std::vector<uint8_t> img(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) img[y * W + x] = x < 8 ? 40 : x < 20 ? 200 : 220;
    Edges e = Extract(img, W, H, {30, 10, 0});  // the 20-level step is weak (above 10, below 30)
    ASSERT_EQ(e.found, 1);
    for (int i = 0; i < e.model->count; ++i)
        for (int k = 0; k < e.model->chains[i].count; ++k) EXPECT_LT(e.model->chains[i].points[2 * k], 10.0f);
}

TEST(EdgeSubpix, NoisePatchStaysWithinCapacityAndChecks) {
    const int W = 48, H = 40;
    std::vector<uint8_t> img(W * H);
    std::mt19937 rng(2);
    for (auto& v : img) v = static_cast<uint8_t>(rng() & 0xFF);
    Edges e = Extract(img, W, H, {0, 0, 2});  // every local maximum is an edge point
    EXPECT_EQ(e.st, 0u);
    if (e.found == 1) {
        int total = 0;
        for (int i = 0; i < e.model->count; ++i) total += e.model->chains[i].count;
        EXPECT_LE(total, W * H / 2);
        EXPECT_LE(e.model->count, W * H / 4);
    }
    uint64_t s = 0;
    EXPECT_EQ(QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE{4, 10}, &s), 0x1000001Au);
    EXPECT_EQ(QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE{10, 10}, nullptr), 0x10000014u);
    QXBI_EDGESUBPIX_MODEL* m = nullptr;
    int32_t found = 0;
    const QXBI_EDGESUBPIX_PARAM prm{1, 1, 0};
    EXPECT_EQ(QXBI_Calib_EdgesSubpix_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, &m, nullptr, &prm, e.work->p, e.mbuf->p),
              0x10000014u);
    EXPECT_EQ(QXBI_Calib_EdgesSubpix_8u_C1R(img.data(), W - 1, QXBI_SIZE{W, H}, &m, &found, &prm, e.work->p, e.mbuf->p),
              0x1000001Bu);
}

// ---------------------------------------------------------------------------
// Circle-grid ordering on constructed centre sets

struct Sorted {
    std::vector<QXBI_CIRCLE_GRID_POINT> pts;
    int32_t count = 0;
    int32_t found[2] = {-1, -1};
};

Sorted SortCircles(const std::vector<QXBI_CIRCLE_CANDIDATE>& c, int cols, int rows) {
    uint64_t bytes = 0;
    _QXBI_CircleboardSort_BufferSize(static_cast<int32_t>(c.size()), &bytes);
    ExactBuffer buf(bytes);
    Sorted s;
    s.pts.resize(c.size() + 1);
    int32_t status = 9;
    const int32_t pat[2] = {cols, rows};
    _QXBI_Circleboard_Sort(c.data(), static_cast<int32_t>(c.size()), s.pts.data(), &s.count, s.found, &status, pat,
                           buf.p);
    EXPECT_EQ(status, 0);
    return s;
}

std::vector<QXBI_CIRCLE_CANDIDATE> GridCentres(int cols, int rows, double turnDeg, double pitch, double radius) {
    std::vector<QXBI_CIRCLE_CANDIDATE> c;
    const double th = turnDeg * kPi / 180;
    int idx = 0;
    // Shuffled order: by a fixed permutation of the raster index.
    const int n = cols * rows;
    for (int k = 0; k < n; ++k) {
        const int i = (k * 11 + 3) % n;  // 11 is prime to every n used here
        const double gx = (i % cols - (cols - 1) / 2.0) * pitch, gy = (i / cols - (rows - 1) / 2.0) * pitch;
        QXBI_CIRCLE_CANDIDATE q{};
        q.x = static_cast<float>(300 + std::cos(th) * gx - std::sin(th) * gy);
        q.y = static_cast<float>(200 + std::sin(th) * gx + std::cos(th) * gy);
        q.radius = static_cast<float>(radius);
        q.index = ++idx;
        q.fit = 1;
        c.push_back(q);
    }
    return c;
}

// Row 0 is the top long side, columns run left to right along it: check
// that the labelled grid reproduces positions by a consistent affine map and
// that row 0 lies above the last row, column 0 left of the last column when
// read along the row direction.
void CheckOrientation(const Sorted& s, int cols, int rows, const std::string& what) {
    ASSERT_EQ(s.count, cols * rows) << what;
    EXPECT_EQ(s.found[0], cols) << what;
    EXPECT_EQ(s.found[1], rows) << what;
    for (int i = 0; i < s.count; ++i) {
        EXPECT_EQ(s.pts[i].row, i / cols) << what;
        EXPECT_EQ(s.pts[i].col, i % cols) << what;
    }
    auto at = [&](int c, int r) { return s.pts[r * cols + c]; };
    double top = 0, bottom = 0;
    for (int c = 0; c < cols; ++c) {
        top += at(c, 0).y;
        bottom += at(c, rows - 1).y;
    }
    EXPECT_LT(top, bottom) << what;
    // Columns run clockwise-consistently: (A - P) x (B - P) >= 0 with P the
    // centre, A and B the ends of row 0 (image y down).
    const auto A = at(0, 0), B = at(cols - 1, 0), P = at(cols / 2, rows / 2);
    EXPECT_GE((A.x - P.x) * (B.y - P.y) - (A.y - P.y) * (B.x - P.x), 0.0f) << what;
}

TEST(CircleSort, CompleteGridsAtSeveralTurns) {
    for (double turn : {0.0, 30.0, 45.0, 160.0}) {
        const Sorted s = SortCircles(GridCentres(7, 5, turn, 40, 10), 7, 5);
        CheckOrientation(s, 7, 5, "turn " + std::to_string(turn));
    }
    // A board given with more rows than columns comes back landscape.
    const Sorted t = SortCircles(GridCentres(4, 6, 90.0 + 8, 40, 10), 4, 6);
    EXPECT_EQ(t.found[0], 6);
    EXPECT_EQ(t.found[1], 4);
}

TEST(CircleSort, RadiusRatioSingleAndExtras) {
    // One candidate: one point at (0, 0), pattern {1, 1}.
    std::vector<QXBI_CIRCLE_CANDIDATE> one = GridCentres(1, 1, 0, 40, 10);
    const Sorted s1 = SortCircles(one, 4, 4);
    ASSERT_EQ(s1.count, 1);
    EXPECT_EQ(s1.found[0], 1);
    EXPECT_EQ(s1.found[1], 1);
    EXPECT_EQ(s1.pts[0].row, 0);
    EXPECT_EQ(s1.pts[0].col, 0);
    // A corner circle at exactly 0.8 of the others' radius links; just below
    // it does not.
    std::vector<QXBI_CIRCLE_CANDIDATE> g = GridCentres(5, 4, 0, 40, 10);
    for (auto& c : g)
        if (c.x < 230 && c.y < 150) c.radius = 8.0f;  // the top-left corner circle
    EXPECT_EQ(SortCircles(g, 5, 4).count, 20);
    for (auto& c : g)
        if (c.x < 230 && c.y < 150) c.radius = 7.99f;
    EXPECT_LT(SortCircles(g, 5, 4).count, 20);
    // Extra circles beyond the expected pattern are cut off; labels from 0.
    const Sorted big = SortCircles(GridCentres(9, 6, 5, 40, 10), 7, 5);
    EXPECT_EQ(big.count, 35);
    EXPECT_EQ(big.found[0], 7);
    EXPECT_EQ(big.found[1], 5);
    // Landscape turn helper: 4 x 7 -> 7 x 4.
    std::vector<QXBI_CIRCLE_CANDIDATE> lab(28);
    for (int i = 0; i < 28; ++i) {
        lab[i].col = i % 4;
        lab[i].row = i / 4;
        lab[i].x = static_cast<float>(i);
    }
    uint64_t bytes = 0;
    QXBI_CRS_long_width_short_height_BufferSize(&bytes, 28);
    ExactBuffer buf(bytes);
    int32_t pat[2] = {4, 7};
    QXBI_CRS_long_width_short_height(lab.data(), pat, 28, buf.p);
    EXPECT_EQ(pat[0], 7);
    EXPECT_EQ(pat[1], 4);
    for (int i = 0; i < 28; ++i) {
        EXPECT_EQ(lab[i].col, i % 7);
        EXPECT_EQ(lab[i].row, i / 7);
        if (lab[i].x == 0) {
            EXPECT_EQ(lab[i].col, 0);
            EXPECT_EQ(lab[i].row, 3);
        }
    }
}

// ---------------------------------------------------------------------------
// Location

TEST(CircleLoc, AdaptiveThresholdExamples) {
    const int W = 30, H = 20;
    std::vector<uint8_t> src(W * H, 137), dst(W * H);
    std::vector<uint32_t> integral(W * H);
    QXBI_Common_adaptive_threshold(src.data(), integral.data(), dst.data(), QXBI_SIZE{W, H}, 5);
    for (uint8_t v : dst) EXPECT_EQ(v, 255);
    std::vector<uint8_t> eights(W * H, 8);
    eights[10 * W + 15] = 0;
    QXBI_Common_adaptive_threshold(eights.data(), integral.data(), dst.data(), QXBI_SIZE{W, H}, 9);
    EXPECT_EQ(dst[10 * W + 15], 255);
    std::vector<uint8_t> twenty(W * H, 20);
    twenty[10 * W + 15] = 0;
    QXBI_Common_adaptive_threshold(twenty.data(), integral.data(), dst.data(), QXBI_SIZE{W, H}, 9);
    EXPECT_EQ(dst[10 * W + 15], 0);
    // A window as large as the height (clamped to the image).
    QXBI_Common_adaptive_threshold(twenty.data(), integral.data(), dst.data(), QXBI_SIZE{W, H}, 25);
    EXPECT_EQ(dst[0], 255);
}

struct Located {
    QXB_ALG_STATUS st;
    std::vector<QXBI_CIRCLE_GRID_POINT> pts;
    int32_t count = 0;
    int32_t pattern[2] = {-1, -1};
};

Located Locate(const std::vector<uint8_t>& img, int W, int H, int f, int cols, int rows,
               QXBI_CIRCLEBOARD_PARAM prm = {0.6f, 0, 0}) {
    const int sw = W / f, sh = H / f;
    std::vector<uint8_t> sm(static_cast<size_t>(sw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) sm[static_cast<size_t>(y) * sw + x] = img[static_cast<size_t>(y * f) * W + x * f];
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{cols, rows}, &bytes), 0u);
    ExactBuffer buf(bytes);
    Located l;
    l.pts.resize(static_cast<size_t>(2 * cols * rows) + 2500);
    l.st = QXBI_CircleboardLoc_8u_C1R(sm.data(), sw, QXBI_SIZE{sw, sh}, f, img.data(), W, QXBI_SIZE{W, H}, l.pts.data(),
                                      &l.count, l.pattern, &prm, QXBI_SIZE{cols, rows}, buf.p);
    return l;
}

TEST(CircleLoc, RenderedGridsEveryCircleOnItsEllipseCentre) {
    struct S {
        double turn, tilt, blur;
        int f;
    } scenes[] = {{0, 0, 0.8, 2}, {25, 15, 1.0, 2}, {140, 25, 0.8, 1}, {300, 10, 1.2, 2}};
    for (const S& s : scenes) {
        const int W = 640, H = 480;
        const BoardDesign d = CircleGrid(7, 5, 0.28, false, 1.0);
        const double th = s.turn * kPi / 180, ti = s.tilt * kPi / 180;
        std::array<Pt2, 4> img{};
        const std::array<Pt2, 4> ext = d.Extent();
        for (int i = 0; i < 4; ++i) {
            const double x0 = (ext[i].x - 3) * 48, y0 = (ext[i].y - 2) * 48;
            const double z = 900 + y0 * std::sin(ti);
            const double x1 = x0 * 900 / z, y1 = y0 * std::cos(ti) * 900 / z;
            img[i] = {320.3 + std::cos(th) * x1 - std::sin(th) * y1, 240.6 + std::sin(th) * x1 + std::cos(th) * y1};
        }
        const PlacedBoard b{d, HomographyFrom4(ext, img)};
        RenderParams p;
        p.width = W;
        p.height = H;
        p.blur = s.blur;
        p.noise = 1.5;
        p.black = 40;
        p.white = 215;
        const std::vector<uint8_t> im = Render({b}, p);
        const Located l = Locate(im, W, H, s.f, 7, 5);
        const std::string what = "turn " + std::to_string(s.turn);
        ASSERT_EQ(l.st, 0u) << what;
        ASSERT_EQ(l.count, 35) << what;
        EXPECT_EQ(l.pattern[0], 7);
        EXPECT_EQ(l.pattern[1], 5);
        const std::vector<Pt2> truth = EllipseCentres(b);
        std::vector<int> hit(truth.size(), 0);
        for (int i = 0; i < l.count; ++i) {
            double bd = 1e30;
            size_t bk = 0;
            for (size_t k = 0; k < truth.size(); ++k) {
                const double e = std::hypot(l.pts[i].x - truth[k].x, l.pts[i].y - truth[k].y);
                if (e < bd) {
                    bd = e;
                    bk = k;
                }
            }
            EXPECT_LT(bd, 0.1) << what;
            ++hit[bk];
            EXPECT_EQ(l.pts[i].row, i / 7) << what;
            EXPECT_EQ(l.pts[i].col, i % 7) << what;
            EXPECT_EQ(l.pts[i].fit, 1) << what;
        }
        for (int h : hit) EXPECT_EQ(h, 1) << what;
        // Row 0 is the top long side: its mean y is the smallest.
        double top = 0, bottom = 0;
        for (int c = 0; c < 7; ++c) {
            top += l.pts[c].y;
            bottom += l.pts[28 + c].y;
        }
        EXPECT_LT(top, bottom) << what;
    }
}

// Edge thresholds no chain can pass (high 255): every circle comes from the
// enclosing circle of its Otsu patch's dark pixels, still on the ellipse
// centre (the bright pixels, the background around the disc, missed it by
// about 0.9 px).
TEST(CircleLoc, OtsuFallbackMeasuresTheDarkDisc) {
    const int W = 640, H = 480;
    const BoardDesign d = CircleGrid(7, 5, 0.3, false, 1.0);
    const double th = 20 * kPi / 180, c = std::cos(th) * 50, s = std::sin(th) * 50;
    const PlacedBoard b{d, {c, -s, 320 - (3 * c - 2 * s) + 0.3, s, c, 240 - (3 * s + 2 * c) - 0.2, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.black = 30;
    p.white = 220;
    const std::vector<uint8_t> im = Render({b}, p);
    const Located l = Locate(im, W, H, 2, 7, 5, {0.6f, 250, 255});
    ASSERT_EQ(l.st, 0u);
    ASSERT_EQ(l.count, 35);
    const std::vector<Pt2> truth = EllipseCentres(b);
    for (int i = 0; i < l.count; ++i) {
        EXPECT_EQ(l.pts[i].fit, 0);
        double bd = 1e30;
        for (const Pt2& t : truth) bd = std::min(bd, std::hypot(l.pts[i].x - t.x, l.pts[i].y - t.y));
        EXPECT_LT(bd, 0.15);
    }
}

// More than 2500 candidates are not ordered (64 x 48 dark discs); 1200 of
// the same discs are.
TEST(CircleLoc, TooManyCandidatesGiveNothing) {
    const int W = 640, H = 480;
    for (int cols : {64, 40}) {
        const int rows = cols * 3 / 4;
        std::vector<uint8_t> img(static_cast<size_t>(W) * H, 210);
        for (int gy = 0; gy < rows; ++gy)
            for (int gx = 0; gx < cols; ++gx)
                for (int y = -3; y <= 3; ++y)
                    for (int x = -3; x <= 3; ++x)
                        if (x * x + y * y <= 10) img[static_cast<size_t>(5 + gy * 10 + y) * W + 5 + gx * 10 + x] = 30;
        const Located l = Locate(img, W, H, 1, 7, 5);
        if (cols == 64) {
            EXPECT_EQ(l.st, 0x10000103u);
            EXPECT_EQ(l.count, 0);
        } else {
            EXPECT_EQ(l.st, 0u);
            EXPECT_EQ(l.count, 35);
        }
    }
}

// Constructed sets: perspective, a missing circle, a gap link.
TEST(CircleSort, PerspectiveHolesAndGaps) {
    // Perspective: a grid through a homography.
    std::vector<QXBI_CIRCLE_CANDIDATE> p;
    const double Hm[9] = {40, 6, 150, -3, 38, 100, 0.0012, -0.0008, 1};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) {
            const double w = Hm[6] * c + Hm[7] * r + Hm[8];
            QXBI_CIRCLE_CANDIDATE q{};
            q.x = static_cast<float>((Hm[0] * c + Hm[1] * r + Hm[2]) / w);
            q.y = static_cast<float>((Hm[3] * c + Hm[4] * r + Hm[5]) / w);
            q.radius = 9;
            p.push_back(q);
        }
    const Sorted s = SortCircles(p, 7, 5);
    CheckOrientation(s, 7, 5, "perspective");
    // One circle missing inside: the others keep consistent labels.
    std::vector<QXBI_CIRCLE_CANDIDATE> hole = GridCentres(7, 5, 10, 40, 10);
    hole.erase(hole.begin() + 17);
    const Sorted h = SortCircles(hole, 7, 5);
    EXPECT_GE(h.count, 20);
    EXPECT_LE(h.count, 34);
    for (int i = 0; i + 1 < h.count; ++i)
        EXPECT_LT(h.pts[i].row * 100 + h.pts[i].col, h.pts[i + 1].row * 100 + h.pts[i + 1].col);
    // A missing column: circles across the gap (twice the spacing) are not
    // linked, so only one side is kept.
    std::vector<QXBI_CIRCLE_CANDIDATE> gap;
    for (const auto& c : GridCentres(7, 5, 0, 40, 10))
        if (std::fabs(c.x - 300) > 1) gap.push_back(c);
    const Sorted g = SortCircles(gap, 7, 5);
    EXPECT_EQ(g.count, 15);
}

TEST(CircleLoc, TinyRegionsAndCheckedOrder) {
    const int W = 200, H = 160;
    // Dots of 9 pixels (3 x 3) only: never candidates.
    std::vector<uint8_t> img(W * H, 220);
    for (int gy = 0; gy < 5; ++gy)
        for (int gx = 0; gx < 7; ++gx)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) img[(20 + gy * 25 + y) * W + 20 + gx * 25 + x] = 20;
    const Located l = Locate(img, W, H, 1, 7, 5);
    EXPECT_EQ(l.st, 0x10000103u);
    EXPECT_EQ(l.count, 0);

    std::vector<uint8_t> sm(100 * 80);
    std::vector<QXBI_CIRCLE_GRID_POINT> pts(10);
    int32_t count = 0, pat[2];
    char buf[16];
    const QXBI_CIRCLEBOARD_PARAM good{0.6f, 0, 0}, badCirc{0.1f, 0, 0}, badThr{0.6f, 20, 10};
    struct C {
        const uint8_t* shrunk;
        int32_t sstep;
        QXBI_SIZE ssize;
        int32_t f;
        int32_t rstep;
        QXBI_SIZE rsize;
        const QXBI_CIRCLEBOARD_PARAM* prm;
        uint32_t want;
    } cases[] = {
        {sm.data(), 100, {100, 80}, 1, 100, {100, 80}, nullptr, 0x10000014u},
        {nullptr, 100, {100, 80}, 1, 100, {100, 80}, &good, 0x10000014u},
        {sm.data(), 100, {100, 80}, 1, 100, {63, 80}, &badCirc, 0x1000001Au},
        {sm.data(), 100, {100, 80}, 1, 90, {100, 80}, &badCirc, 0x1000001Bu},
        {sm.data(), 100, {50, 80}, 1, 100, {100, 80}, &badCirc, 0x1000001Au},
        {sm.data(), 120, {120, 80}, 1, 100, {100, 80}, &good, 0x1000001Au},  // shrunk larger than the region
        {sm.data(), 100, {100, 80}, 0, 100, {100, 80}, &badCirc, 0x10000019u},
        {sm.data(), 90, {100, 80}, 1, 100, {100, 80}, &badCirc, 0x1000001Bu},
        {sm.data(), 100, {100, 80}, 1, 100, {100, 80}, &badCirc, 0x10000019u},
        {sm.data(), 100, {100, 80}, 1, 100, {100, 80}, &badThr, 0x10000019u},
    };
    for (const C& c : cases)
        EXPECT_EQ(QXBI_CircleboardLoc_8u_C1R(c.shrunk, c.sstep, c.ssize, c.f, sm.data(), c.rstep, c.rsize, pts.data(),
                                             &count, pat, c.prm, QXBI_SIZE{7, 5}, buf),
                  c.want);
    uint64_t s = 0;
    EXPECT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{100, 80}, QXBI_SIZE{0, 5}, &s), 0x10000019u);
    EXPECT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{0, 80}, QXBI_SIZE{7, 5}, &s), 0x1000001Au);
}

// An expected pattern without circles (a side below 1) cannot keep any: the
// checked locator refuses it as its buffer size does, instead of reporting
// success with no circle found on a board it sees whole.
TEST(CircleLoc, ExpectedPatternWithoutCirclesRefused) {
    const int W = 320, H = 260;
    const PlacedBoard b{CircleGrid(7, 5, 0.25), {30, 0, 80, 0, 30, 70, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = 0.8;
    p.black = 30;
    p.white = 215;
    const std::vector<uint8_t> im = Render({b}, p);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 5}, &bytes), 0u);
    ExactBuffer buf(bytes);
    std::vector<QXBI_CIRCLE_GRID_POINT> pts(2 * 35 + 2500);
    const QXBI_CIRCLEBOARD_PARAM prm{0.6f, 0, 0};
    const struct {
        QXBI_SIZE expected;
        QXB_ALG_STATUS want;
        int32_t count;
    } cases[] = {{{7, 5}, 0u, 35}, {{0, 0}, 0x10000019u, -1}, {{-3, 5}, 0x10000019u, -1}, {{7, 0}, 0x10000019u, -1}};
    for (const auto& c : cases) {
        int32_t count = -1, pat[2] = {-1, -1};
        EXPECT_EQ(QXBI_CircleboardLoc_8u_C1R(im.data(), W, QXBI_SIZE{W, H}, 1, im.data(), W, QXBI_SIZE{W, H},
                                             pts.data(), &count, pat, &prm, c.expected, buf.p),
                  c.want)
            << c.expected.width << " x " << c.expected.height;
        EXPECT_EQ(count, c.count);
    }
}

}  // namespace
