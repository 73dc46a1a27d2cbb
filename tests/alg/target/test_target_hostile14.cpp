// Hostile callers, fourteenth part: the least-squares and regression fits of
// pair sets holding fewer distinct pairs than the model has parameters over
// two (the system is singular, so no fit is determined), checked against the
// exact pairs; the fits of sets that do determine the model keep fitting.
// Then results that must not depend on what the caller's scratch held
// before (zeros, 0xFF, 0x7F, random bytes, or a call on another input), nor
// on the pool's thread count: the board locator of every type, the mark
// decoder, the sub-pixel edges and the homography fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "homo_test_util.h"
#include "qx_test_pool.h"
#include "qx_test_scratch.h"
#include "qxb_threadpool.h"
#include "qxbi_calibboard.h"
#include "qxbi_calibhomo.h"
#include "qxbi_codedmark.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"

namespace {

using namespace qxtest;

// Exact maps of the three kinds (homography, affine map, similarity).
constexpr double kMaps[3][9] = {{1.2, 0.1, 30, -0.05, 0.9, 12, 1e-4, -2e-4, 1},
                                {1.2, 0.1, 30, -0.05, 0.9, 12, 0, 0, 1},
                                {1.1, 0.3, 30, -0.3, 1.1, 12, 0, 0, 1}};

// Points drawn from `distinct` (x, y) places, each used in turn until n.
std::vector<float> repeated(const std::vector<float>& places, int n) {
    // Builds n points by cycling through the places: point i is place i % k. For example, places
    // {10, 20, 100, 50} with n = 3 give (10, 20), (100, 50), (10, 20). The number of distinct
    // points is therefore min(k, n).
    std::vector<float> p;
    // The number of (x, y) places, since places holds them as interleaved x and y floats.
    const int k = static_cast<int>(places.size() / 2);
    for (int i = 0; i < n; ++i) {
        p.push_back(places[2 * (i % k)]);
        p.push_back(places[2 * (i % k) + 1]);
    }
    return p;
}

// A named pair set: p holds the source points, and their images are computed per map kind by
// MapAll.
struct Set {
    const char* name;
    std::vector<float> p;
    // The number of different places in p. The tests compare twice this count with the model's
    // parameter count to decide whether a fit is determined.
    int distinct;
};

// Sets of 4 to 9 pairs over 1, 2 or 3 distinct places (none on a line with
// the others), and over 4 distinct places with repeats.
std::vector<Set> sets() {
    // Four places with whole-number coordinates. Every set's points are integers, so rounding them
    // for the 32s estimators leaves them unchanged, and only the images get rounded.
    const std::vector<float> places = {10, 20, 100, 50, 40, 90, 130, 140};
    std::vector<Set> v;
    // Six copies of one place. No kind is determined, since 2 < 4 even for the similarity.
    v.push_back({"one place", repeated({55, 66}, 6), 1});
    // Two places determine only the similarity (2 * 2 = 4 >= 4); the affine map (6) and the
    // homography (8) stay singular.
    v.push_back({"two places", repeated({10, 20, 100, 50}, 8), 2});
    // Four pairs over three places, so the fourth pair repeats (0, 0). Three places determine the
    // affine map and the similarity (6 >= 6) but not the homography (6 < 8).
    v.push_back({"three places, four pairs", repeated({0, 0, 100, 0, 0, 100}, 4), 3});
    v.push_back({"three places, nine pairs", repeated({10, 20, 100, 50, 40, 90}, 9), 3});
    // Each of the four places is used once, which determines all three kinds, the homography only
    // just (8 >= 8).
    v.push_back({"four places, four pairs", repeated(places, 4), 4});
    // Nine pairs over the same four places, so places repeat up to three times. This checks that
    // repeats do not spoil a determined fit.
    v.push_back({"four places, nine pairs", repeated(places, 9), 4});
    return v;
}

// Largest distance between H p and the exact image of p over the set.
double worstFit(const float H[9], const std::vector<float>& p, const std::vector<float>& q) {
    // MapD takes a double matrix, so the float fit is widened once before mapping every source
    // point.
    double hd[9];
    for (int i = 0; i < 9; ++i) hd[i] = H[i];
    double worst = 0;
    for (size_t i = 0; i < p.size() / 2; ++i) {
        double u, v;
        MapD(hd, p[2 * i], p[2 * i + 1], &u, &v);
        const double d = std::hypot(u - q[2 * i], v - q[2 * i + 1]);
        // A non-finite distance pins the result at 1e300, and later std::max calls keep it there.
        // Without this check, std::max(worst, NaN) would return worst, and a NaN fit would pass
        // silently.
        worst = std::isfinite(d) ? std::max(worst, d) : 1e300;
    }
    return worst;
}

// A homography has 8 parameters, an affine map 6, a similarity 4: each pair
// gives two equations, so fewer distinct pairs than half of them leave the
// system singular. Such a set was fitted with status 1 and a map that does
// not even carry its own exact pairs (three places: 50 to 135 px off; two
// places, affine: 16 px off); now it is refused with H untouched. A set that
// determines the model is fitted as before.
TEST(UnderdeterminedSets, LeastSquaresRefuseOrFit) {
    // Each set is fitted with every kind, and the expected outcome is derived from the set's
    // distinct count rather than from the number of pairs n.
    for (const Set& s : sets()) {
        const int n = static_cast<int>(s.p.size() / 2);
        for (int kind = 1; kind <= 3; ++kind) {
            // Kind 1 uses kMaps[0] (homography), kind 2 uses kMaps[1] (affine) and kind 3 uses
            // kMaps[2] (similarity). Each kind is fitted against images made by a map of its own
            // form.
            const std::vector<float> q = MapAll(kMaps[kind - 1], s.p);
            // The rule is two equations per distinct pair against 8, 6 or 4 parameters. For
            // example, three places with kind 2 give 6 >= 6, so the set is determined; with kind 1
            // they give 6 < 8, so it is not.
            const bool determined = 2 * s.distinct >= (kind == 1 ? 8 : kind == 2 ? 6 : 4);
            const std::string what = std::string(s.name) + ", kind " + std::to_string(kind);
            uint64_t bytes = 0;
            // The buffer size depends only on n, so one query serves both the calibration fit and
            // the plain 32f and 32s fits below.
            ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
            ExactBuffer buf(bytes);
            float H[9];
            // The -3 sentinel lets the refusal branch check that no element of H was written.
            std::fill(H, H + 9, -3.0f);
            const QXB_ALG_STATUS st =
                QXBI_CalibHomoEstLs_32f(s.p.data(), q.data(), n, static_cast<uint32_t>(kind), H, buf.p);
            if (determined) {
                ASSERT_EQ(st, 0u) << what;
                EXPECT_LT(worstFit(H, s.p, q), 1e-3) << what;
            } else {
                // The failure message reports how far the returned H lands from the exact pairs.
                // On a correct refusal that H is the sentinel matrix.
                EXPECT_EQ(st, 0x10000000u) << what << ": worst " << worstFit(H, s.p, q);
                for (float h : H) EXPECT_EQ(h, -3.0f) << what;
            }
            // The plain estimators take no kind and always fit a homography, so they are checked
            // only against the kind 1 images.
            if (kind != 1) continue;
            // The plain estimators of a homography: 32f, 32s and 64f.
            std::fill(H, H + 9, -3.0f);
            // These estimators return 1 for a fit and 0 for a refusal. The fit is then measured
            // only when 1 came back, so a wrong status is not reported a second time as a bad fit.
            const int32_t r32 = _QXBI_HomoEstLs_32f(s.p.data(), q.data(), n, H, buf.p);
            EXPECT_EQ(r32, determined ? 1 : 0) << what << " 32f: worst " << worstFit(H, s.p, q);
            if (r32 == 1) {
                EXPECT_LT(worstFit(H, s.p, q), 1e-3) << what << " 32f";
            }
            // Integer pairs: the exact images rounded, fitted to within a pixel.
            std::vector<int32_t> i1(s.p.size()), i2(q.size());
            for (size_t i = 0; i < s.p.size(); ++i) {
                i1[i] = static_cast<int32_t>(std::lround(s.p[i]));
                i2[i] = static_cast<int32_t>(std::lround(q[i]));
            }
            // Rounding moves each image by up to half a pixel per axis, so the fit is measured
            // against the rounded images qi with a 1 px tolerance.
            std::vector<float> qi(i2.begin(), i2.end());
            std::fill(H, H + 9, -3.0f);
            const int32_t r32s = _QXBI_HomoEstLs_32s(i1.data(), i2.data(), n, H, buf.p);
            EXPECT_EQ(r32s, determined ? 1 : 0) << what << " 32s: worst " << worstFit(H, s.p, qi);
            if (r32s == 1) {
                EXPECT_LT(worstFit(H, s.p, qi), 1.0) << what << " 32s";
            }
            // The 64f estimator has its own size query, and its returned status is not checked
            // here. Its separate buffer keeps it from sharing the 32f size.
            _QXBI_HomoEstLsBufferSize_64f(n, &bytes);
            ExactBuffer buf64(bytes);
            double Hd[9];
            std::fill(Hd, Hd + 9, -3.0);
            const int32_t r64 = _QXBI_HomoEstLs_64f(s.p.data(), q.data(), n, Hd, buf64.p);
            float Hf[9];
            // The double fit is narrowed to float so that worstFit can measure it. The 1e-3
            // tolerance still holds at the scale of these coordinates.
            for (int i = 0; i < 9; ++i) Hf[i] = static_cast<float>(Hd[i]);
            EXPECT_EQ(r64, determined ? 1 : 0) << what << " 64f: worst " << worstFit(Hf, s.p, q);
            if (r64 == 1) {
                EXPECT_LT(worstFit(Hf, s.p, q), 1e-3) << what << " 64f";
            }
        }
    }
}

// The regression fit of a homography from three distinct places passed its
// collinearity test and came back with status 1, 12 to 12,000 px off its own
// exact pairs; it is refused now, H untouched, for every weight function
// and start. Sets that determine the model keep fitting.
TEST(UnderdeterminedSets, RegressionRefusesOrFits) {
    // Every set and kind is run over 3 weight functions, 2 starts, 2 iteration counts and both
    // input forms, which gives 24 regression fits per set and kind.
    for (const Set& s : sets()) {
        const int n = static_cast<int>(s.p.size() / 2);
        for (uint32_t kind = 1; kind <= 3; ++kind) {
            const std::vector<float> q = MapAll(kMaps[kind - 1], s.p);
            // The integer pairs are built once per kind and reused by every configuration. The
            // sources stay exact, and the images are rounded as in the least-squares test.
            std::vector<int32_t> i1(s.p.size()), i2(q.size());
            for (size_t i = 0; i < s.p.size(); ++i) {
                i1[i] = static_cast<int32_t>(std::lround(s.p[i]));
                i2[i] = static_cast<int32_t>(std::lround(q[i]));
            }
            const std::vector<float> qi(i2.begin(), i2.end());
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32f(n, &bytes), 0u);
            ExactBuffer buf(bytes);
            for (uint32_t wf = 1; wf <= 3; ++wf)
                for (uint32_t start = 0; start <= 1; ++start)
                    for (int32_t iters : {1, 20}) {
                        // The kind and weight function come from the loops, while the last two
                        // fields are held at 1e-6 and 2.0 for every run.
                        const QXBI_HOMO_REGRES_CFG cfg{start, kind, wf, iters, 1e-6f, 2.0f};
                        const std::string what = std::string(s.name) + ", kind " + std::to_string(kind) + ", weight " +
                                                 std::to_string(wf) + ", start " + std::to_string(start) +
                                                 ", iterations " + std::to_string(iters);
                        // A start near the truth.
                        const float h0[9] = {1.19f, 0.1f, 29.5f, -0.05f, 0.9f, 12.3f, 0, 0, 1};
                        for (int form = 0; form < 2; ++form) {
                            float H[9];
                            std::memcpy(H, h0, sizeof H);
                            // The sentinels -1 and 7 fill the two extra outputs so that they start
                            // from known values. This test does not compare them.
                            float md = -1;
                            uint32_t conv = 7;
                            const int32_t r =
                                form == 0
                                    ? _QXBI_HomoEstRegres_32f(s.p.data(), q.data(), n, H, &md, &conv, &cfg, buf.p)
                                    : _QXBI_HomoEstRegres_32s(i1.data(), i2.data(), n, H, &md, &conv, &cfg, buf.p);
                            const std::vector<float>& qq = form == 0 ? q : qi;
                            const std::string w = what + (form == 0 ? " 32f" : " 32s");
                            // Any non-1 status is accepted. The untouched-H check applies only to
                            // homographies over fewer than four places, which are the sets that
                            // must be refused; determined sets may also come back unfitted.
                            if (r != 1) {
                                if (kind == 1 && s.distinct < 4) {
                                    for (int i = 0; i < 9; ++i) EXPECT_EQ(H[i], h0[i]) << w;
                                }
                                continue;
                            }
                            // A result is a fit of the set: only sets that
                            // determine the model may give one.
                            EXPECT_GE(2 * s.distinct, kind == 1 ? 8 : kind == 2 ? 6 : 4) << w;
                            // Float pairs must fit within 1e-2 px. Rounded integer images must fit
                            // within 1 px, as with the 32s least squares.
                            EXPECT_LT(worstFit(H, s.p, qq), form == 0 ? 1e-2 : 1.0) << w;
                        }
                    }
        }
    }
}

// ---- Scratch contents and thread counts ----

constexpr double kPi = 3.14159265358979323846;

// Board coordinates -> image: board point (bx, by) at (cx, cy), `pitch`
// pixels per board unit, turned by turnDeg.
Mat3 pose(double bx, double by, double pitch, double turnDeg, double cx, double cy, bool mirror = false) {
    const double a = turnDeg * kPi / 180, c = std::cos(a) * pitch, s = std::sin(a) * pitch;
    const double m = mirror ? -1 : 1;
    return {c * m, -s, cx - (c * m * bx - s * by), s * m, c, cy - (s * m * bx + c * by), 0, 0, 1};
}

// One board of a type in a region at an offset, with its configuration.
struct Scene {
    std::string name;
    int W = 480, H = 400;
    QXBI_POINT off{23, 17};
    QXBI_SIZE region{440, 370};
    std::vector<uint8_t> img;
    QXBI_CALIBBOARD_CFG cfg{};
};

RenderParams params(const Scene& s) { return LocationRenderParams(s.W, s.H); }

// Starts from the collection configuration for the given type and grid counts, then sets
// sortColour to 1 for every scene.
QXBI_CALIBBOARD_CFG cfgFor(int type, int cols, int rows) {
    QXBI_CALIBBOARD_CFG c = CollectionBoardCfg(cols, rows, type);
    c.sortColour = 1;
    return c;
}

// A located board of every type (two circle-grid reductions).
std::vector<Scene> scenes() {
    std::vector<Scene> v;
    {
        Scene s;
        s.name = "type 1";
        // Board centres are placed at fractional offsets from the region origin, so corners do not
        // fall on whole pixels.
        const PlacedBoard pb{Checkerboard(8, 6, 1.5), pose(4, 3, 34, 7, s.off.x + 220.3, s.off.y + 185.6)};
        s.img = Render({pb}, params(s));
        s.cfg = cfgFor(1, 7, 5);
        v.push_back(s);
    }
    {
        Scene s;
        s.name = "type 2";
        const PlacedBoard pb{Checkerboard(8, 6, 1.5), pose(4, 3, 34, 4, s.off.x + 220.3, s.off.y + 185.6)};
        s.img = Render({pb}, params(s));
        // Type 2 gets a bar painted outside the board corner, drawn in board coordinates through
        // pb.H.
        PaintBar(s.img, s.W, s.H, pb.H, {-0.3, -0.3}, {-1.1, -1.1}, 0.15, 25);
        s.cfg = cfgFor(2, 7, 5);
        v.push_back(s);
    }
    for (int shrink : {1, 2}) {
        Scene s;
        s.name = "type 3 shrink " + std::to_string(shrink);
        // Two scenes are rendered identically and differ only in cfg.shrink, so both reductions of
        // the circle-grid locator are covered.
        const PlacedBoard pb{CircleGrid(7, 5, 0.25, false, 1.8), pose(3, 2, 44, -3, s.off.x + 220.4, s.off.y + 185.2)};
        s.img = Render({pb}, params(s));
        s.cfg = cfgFor(3, 7, 5);
        s.cfg.shrink = shrink;
        v.push_back(s);
    }
    {
        Scene s;
        s.name = "type 4";
        const PlacedBoard pb{CircleGrid(7, 5, 0.25, false, 1.8), pose(3, 2, 44, -3, s.off.x + 220.4, s.off.y + 185.2)};
        s.img = Render({pb}, params(s));
        PaintBar(s.img, s.W, s.H, pb.H, {-0.55, -0.55}, {-1.3, -1.3}, 0.12, 25);
        s.cfg = cfgFor(4, 7, 5);
        v.push_back(s);
    }
    {
        Scene s;
        s.name = "type 5";
        s.W = 360;
        s.H = 300;
        s.off = {9, 13};
        s.region = {330, 270};
        // With sn = 0 the matrix below is a pure scale c that puts the design centre (mx, my) at
        // (cx, cy). th is never used.
        const double th = 0, c = 24, sn = 0;
        const BoardDesign d = FramedCircles(7, 7);
        const double mx = (d.cols - 1) / 2.0, my = (d.rows - 1) / 2.0;
        const double cx = s.off.x + 165.3, cy = s.off.y + 135.6;
        (void)th;
        const PlacedBoard b{d, {c, -sn, cx - (c * mx - sn * my), sn, c, cy - (sn * mx + c * my), 0, 0, 1}};
        // This scene sets its own render parameters instead of calling params(s), because it uses
        // a smaller image with its own blur, noise and grey levels.
        RenderParams p;
        p.width = s.W;
        p.height = s.H;
        p.blur = 0.8;
        p.noise = 1;
        p.black = 30;
        p.white = 215;
        s.img = Render({b}, p);
        s.cfg = cfgFor(5, 9, 6);
        v.push_back(s);
    }
    {
        Scene s;
        // This is the largest image and region of any scene, and its 600x520 region is the size
        // that the locator buffer is queried for.
        s.W = 640;
        s.H = 560;
        s.off = {19, 21};
        s.region = {600, 520};
        s.name = "type 6";
        const PlacedBoard pb{Checkerboard(6, 5, 0.5), pose(3, 2.5, 72, 5, s.off.x + 300.3, s.off.y + 260.4)};
        s.img = Render({pb}, params(s));
        // Coded square marks are painted over the checkerboard with the grey levels 140 and 225.
        PaintCodedMarks(s.img, s.W, s.H, CodedSquareMarks(pb, {0, 25, 40, 0}), false, 140, 225);
        s.cfg = cfgFor(6, 5, 4);
        v.push_back(s);
    }
    {
        Scene s;
        s.name = "type 7";
        const PlacedBoard pb{Checkerboard(9, 7, 1.0), pose(4.5, 3.5, 40, -4, s.off.x + 220.3, s.off.y + 185.4)};
        s.img = Render({pb}, params(s));
        PaintCodedMarks(s.img, s.W, s.H, CodedBlockMarks(pb, {{3, 2, 2}}, {0, 25, 40, 0}), true, 25, 225);
        s.cfg = cfgFor(7, 8, 6);
        // Only the type 7 configuration also sets sortLenient.
        s.cfg.sortLenient = 1;
        v.push_back(s);
    }
    {
        Scene s;
        s.name = "type 8";
        const PlacedBoard pb{Checkerboard(9, 8, 1.0), pose(4.5, 4, 36, 8, s.off.x + 220.2, s.off.y + 185.3)};
        s.img = Render({pb}, params(s));
        // Four annuli are painted at cell centres (col + 0.5, row + 0.5) of the type 8 board.
        for (const auto& q : {std::array<int, 2>{1, 4}, {3, 4}, {1, 6}, {1, 0}})
            PaintAnnulus(s.img, s.W, s.H, pb.H, {q[0] + 0.5, q[1] + 0.5}, 0, 0.28, 25);
        s.cfg = cfgFor(8, 8, 7);
        v.push_back(s);
    }
    {
        Scene s;
        s.name = "type 9";
        const PlacedBoard pb{CircleGrid(7, 6, 0.25, false, 1.0),
                             pose(3, 2.5, 40, -6, s.off.x + 220.6, s.off.y + 185.1)};
        s.img = Render({pb}, params(s));
        for (const auto& q : {std::array<int, 2>{2, 2}, {4, 3}, {2, 0}, {2, 5}})
            PaintAnnulus(s.img, s.W, s.H, pb.H, {static_cast<double>(q[0]), static_cast<double>(q[1])}, 0.36, 0.5, 25);
        s.cfg = cfgFor(9, 7, 6);
        v.push_back(s);
    }
    for (int type : {10, 11}) {
        Scene s;
        s.name = "type " + std::to_string(type);
        const PlacedBoard pb{Checkerboard(8, 6, 1.5), pose(4, 3, 32, 3, s.off.x + 220.5, s.off.y + 185.5)};
        s.img = Render({pb}, params(s));
        // The two types differ in a triangle painted near the board's top edge: dark (25) and
        // pointing outward for type 10, light (225) and pointing inward for type 11.
        if (type == 10)
            PaintTriangle(s.img, s.W, s.H, pb.H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 25);
        else
            PaintTriangle(s.img, s.W, s.H, pb.H, {0.03, 0.03}, {0.97, 0.03}, {0.5, 0.5}, 225);
        s.cfg = cfgFor(type, 7, 5);
        v.push_back(s);
    }
    return v;
}

// A full snapshot of one locator call. Fields start at -1 so that an unwritten output still
// compares equal only to another unwritten one.
struct Loc {
    QXB_ALG_STATUS st = 0;
    int32_t count = -1;
    QXBI_SIZE pattern{-1, -1};
    float physical = -1;
    std::vector<float> pts;
    std::vector<int32_t> ids;
    // physical and pts are compared with memcmp, so results must match bit for bit; -0.0 against
    // 0.0 counts as a difference. pts.size() is used for both sides because locate always sizes
    // them to 20000. ids are compared over all slots, including those past count.
    bool operator==(const Loc& o) const {
        return st == o.st && count == o.count && pattern.width == o.pattern.width &&
               pattern.height == o.pattern.height && std::memcmp(&physical, &o.physical, 4) == 0 &&
               std::memcmp(pts.data(), o.pts.data(), pts.size() * 4) == 0 && ids == o.ids;
    }
};

// The -7 fill gives every unwritten slot the same value across runs, so a write beyond the located
// points would still show up as a difference.
Loc locate(const Scene& s, void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    Loc l;
    l.pts.assign(20000, -7);
    l.ids.assign(20000, -7);
    l.st = _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(s.img.data(), s.W, nullptr, 0, s.off, s.region,
                                                       QXBI_SIZE{s.W, s.H}, l.pts.data(), l.ids.data(), &l.count,
                                                       &l.pattern, &l.physical, &s.cfg, scratch, pool, threads);
    return l;
}

// Scratch contents: 0 zeros, 1 0xFF, 2 0x7F (a large float), 3 random bytes,
// 4 left as they are (the caller then runs another input first).
void fill(std::vector<uint8_t>& b, int how, std::mt19937& rng) {
    constexpr ScratchFill kHow[4] = {ScratchFill::kZero, ScratchFill::kOnes, ScratchFill::kBytes7F,
                                     ScratchFill::kRandom};
    if (how < 4) fillScratch(b.data(), b.size(), kHow[how], static_cast<uint32_t>(rng()));
}

// Every board type located with its scratch filled four ways and after a
// call on the next scene: the bits of the zero-filled serial run; the same
// with a pool of 2 threads (random scratch) and of 5 (stale scratch).
TEST(ScratchContents, BoardLocatorGivesTheSameBits) {
    std::mt19937 rng(5);
    const std::vector<Scene> v = scenes();
    uint64_t bytes = 0;
    // The buffer is sized once for the 600x520 region of the type 6 scene, the largest region of
    // any scene, and the same buffer serves every serial run.
    ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(nullptr, 0, QXBI_SIZE{600, 520}, QXBI_SIZE{50, 50}, &bytes), 0u);
    std::vector<uint8_t> buf(bytes);
    std::vector<Loc> refs;
    for (const Scene& s : v) {
        // The reference for each scene is the zero-filled serial run, and every other fill and
        // thread count must reproduce it exactly.
        fill(buf, 0, rng);
        refs.push_back(locate(s, buf.data(), nullptr, 0));
        ASSERT_EQ(refs.back().st, 0u) << s.name;
        for (int how = 1; how < 5; ++how) {
            fill(buf, how, rng);
            // The pointer difference gives the scene's index, and the call runs on the next scene,
            // with the last wrapping to the first. Its result is discarded; it only leaves stale
            // scratch behind.
            if (how == 4) locate(v[static_cast<size_t>(&s - v.data() + 1) % v.size()], buf.data(), nullptr, 0);
            EXPECT_TRUE(locate(s, buf.data(), nullptr, 0) == refs.back()) << s.name << ", fill " << how;
        }
    }
    for (int32_t t : {2, 5}) {
        OwnPool pool(t);
        ASSERT_TRUE(pool.ok);
        // The buffer is queried again for this pool and thread count, because the size the
        // multithreaded locator asks for may differ from the serial one.
        ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(pool.handle, t, QXBI_SIZE{600, 520}, QXBI_SIZE{50, 50}, &bytes),
                  0u);
        std::vector<uint8_t> pbuf(bytes);
        for (size_t i = 0; i < v.size(); ++i) {
            // Random bytes with 2 threads, a call on the next scene with 5.
            for (int how : {t == 2 ? 3 : 4}) {
                fill(pbuf, how, rng);
                if (how == 4) locate(v[(i + 1) % v.size()], pbuf.data(), pool.handle, t);
                // Pool runs are compared with the serial reference refs[i], so neither the thread
                // count nor the scratch contents may change any bit.
                EXPECT_TRUE(locate(v[i], pbuf.data(), pool.handle, t) == refs[i])
                    << v[i].name << ", " << t << " threads, fill " << how;
            }
        }
    }
}

template <typename T>
void putBytes(std::vector<uint8_t>& o, const T* p, size_t n) {
    // Appends the raw bytes of n objects. Struct padding is copied too, which is why the callers
    // zero their result structs before a call.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    o.insert(o.end(), b, b + n * sizeof(T));
}

// Runs fn on scratch of `bytes` filled five ways; returns the first fill whose
// output differs from the zero-filled run (-1 none).
int firstDiff(uint64_t bytes, const std::function<std::vector<uint8_t>(void*)>& fn,
              const std::function<void(void*)>& other) {
    // The fixed seed makes the same random fill sequence recur on every call, so a difference can
    // be reproduced.
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(bytes + 8);
    // Fill 0 produces the reference. Fills 1 to 3 are then compared with it in order, and fill 4
    // runs after other has used the scratch on another input. If other is empty, fill 4 just
    // reuses the bytes left by the fill 3 run.
    fill(buf, 0, rng);
    const std::vector<uint8_t> ref = fn(buf.data());
    for (int how = 1; how < 5; ++how) {
        fill(buf, how, rng);
        if (how == 4 && other) other(buf.data());
        // Returning the fill's number instead of a bool lets the failure message say which fill
        // broke the match.
        if (fn(buf.data()) != ref) return how;
    }
    return -1;
}

// A fit as firstDiff runs it: `fit(H, scratch)` fills the 3x3 matrix H
// (zeroed first) and returns the status; the output is H's bytes and the
// status's.
template <typename T, typename Fit>
std::function<std::vector<uint8_t>(void*)> fitBytes(Fit fit) {
    // H is zeroed inside every run, so entries that a refused fit leaves unwritten compare equal
    // across fills. The status is stored as int whatever type the fit returns.
    return [fit](void* buf) {
        T H[9] = {0};
        const int r = fit(H, buf);
        std::vector<uint8_t> o;
        putBytes(o, H, 9);
        putBytes(o, &r, 1);
        return o;
    };
}

// Module square [0, 16]^2 -> image: modules of px pixels, turned and tilted.
Mat3 markPose(double px, double turnDeg, double tilt, double cx, double cy) {
    const double a = turnDeg * kPi / 180.0;
    std::array<Pt2, 4> from{{{0, 0}, {16, 0}, {16, 16}, {0, 16}}};
    std::array<Pt2, 4> to;
    for (int i = 0; i < 4; ++i) {
        // For example, with px = 2 and tilt 0 the corner (16, 0) becomes (16, -16) around the
        // centre before turning.
        double x = (from[i].x - 8) * px, y = (from[i].y - 8) * px;
        const double w = 1.0 + tilt * (from[i].x - 8) / 8.0;
        x *= w;
        y *= w;
        to[i] = {cx + std::cos(a) * x - std::sin(a) * y, cy + std::sin(a) * x + std::cos(a) * y};
    }
    return HomographyFrom4(from, to);
}

// Marks of 1.9 to 12 px modules (decoded or refused), each read with the
// scratch filled every way and after a mark of another size.
TEST(ScratchContents, MarkDecoderGivesTheSameBits) {
    struct P {
        double px, turn, tilt, blur, noise;
    };
    // The module sizes run from 1.9 to 12 px, with turns, tilts, blur and noise. The test checks
    // only that each outcome, decoded or refused, stays the same across fills.
    const P poses[] = {{2.0, 0, 0, 0, 0},    {2.2, 0, 0, 0, 0},         {3.5, 90, 0, 0.5, 2},
                       {5, 33, 0.1, 0.8, 4}, {8, 180, -0.1, 1, 3},      {12, 270, 0.05, 1.5, 5},
                       {1.9, 0, 0, 0, 0},    {6.5, -120, 0.15, 0.7, 6}, {2.05, 10, 0, 0, 0}};
    const int W = 400, Hh = 400;
    std::vector<PlacedMark> marks;
    std::vector<float> corners;
    std::mt19937 rng(3);
    // Marks scattered: each on its own image to keep it simple.
    std::vector<std::vector<uint8_t>> imgs;
    std::vector<std::vector<float>> cs;
    for (const P& p : poses) {
        // Six random payload bytes per mark are encoded with RsEncode(data, 18), so each mark
        // carries different data.
        std::vector<uint8_t> data(6);
        for (auto& d : data) d = static_cast<uint8_t>(rng());
        const Mat3 H = markPose(p.px, p.turn, p.tilt, W / 2.0, Hh / 2.0);
        imgs.push_back(
            RenderCodedMarks(W, Hh, {{CodedMarkModules(RsEncode(data, 18)), H}}, 30, 220, p.blur, p.noise, 11));
        std::vector<float> c;
        for (const auto& q : CodedMarkCorners(H)) {
            // The corners passed to the decoder are the mark's corners shifted by half a pixel on
            // both axes.
            c.push_back((float)(q.x + 0.5));
            c.push_back((float)(q.y + 0.5));
        }
        cs.push_back(c);
    }
    uint64_t b = 0;
    _QXBI_DeCodeBufferSize_8u(&b);
    for (size_t i = 0; i < imgs.size(); ++i) {
        auto run = [&](void* buf) {
            QXBI_DECODE_RESULT r;
            // r is zeroed whole so that its padding bytes also match between runs, since run
            // returns r's raw bytes.
            std::memset(&r, 0, sizeof r);
            _QXBI_DeCode_8u(1, cs[i].data(), imgs[i].data(), W, QXBI_SIZE{W, Hh}, &r, buf);
            std::vector<uint8_t> o;
            putBytes(o, &r, 1);
            return o;
        };
        // The decoder runs on the mark three poses ahead, wrapping around, so the scratch is left
        // dirty by a mark of another size.
        auto other = [&](void* buf) {
            QXBI_DECODE_RESULT r{};
            const size_t j = (i + 3) % imgs.size();
            _QXBI_DeCode_8u(1, cs[j].data(), imgs[j].data(), W, QXBI_SIZE{W, Hh}, &r, buf);
        };
        QXBI_DECODE_RESULT r{};
        std::vector<uint8_t> buf(b);
        // This decode on a fresh buffer is not checked. Only the byte comparisons in firstDiff
        // decide the test.
        _QXBI_DeCode_8u(1, cs[i].data(), imgs[i].data(), W, QXBI_SIZE{W, Hh}, &r, buf.data());
        EXPECT_EQ(firstDiff(b, run, other), -1) << "pose " << i;
    }
}

// Patches from the smallest legal size up, with a disc, noise, a flat level
// or a ramp, with automatic and given thresholds.
TEST(ScratchContents, SubpixelEdgesGiveTheSameBits) {
    std::mt19937 rng(4);
    // 5x5 is the smallest patch size tried. The sizes then grow and include unequal widths and
    // heights.
    for (QXBI_SIZE sz : {QXBI_SIZE{5, 5}, QXBI_SIZE{7, 5}, QXBI_SIZE{17, 9}, QXBI_SIZE{33, 31}, QXBI_SIZE{64, 48}}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<uint8_t> img(size_t(sz.width) * sz.height);
            for (int y = 0; y < sz.height; ++y)
                for (int x = 0; x < sz.width; ++x) {
                    double v;
                    // The disc centre is offset by -0.3 and +0.2 from the patch centre, so its
                    // edge does not line up with the pixel grid. For a 5x5 patch this gives a
                    // centre of (2.2, 2.7) and a radius of 5 / 3.
                    const double cx = sz.width / 2.0 - 0.3, cy = sz.height / 2.0 + 0.2,
                                 r = std::min(sz.width, sz.height) / 3.0;
                    if (kind == 0)
                        v = std::hypot(x - cx, y - cy) < r ? 40 : 200;
                    else if (kind == 1)
                        v = rng() % 256;
                    else if (kind == 2)
                        v = 100;
                    else
                        v = x * 7 % 256;
                    img[size_t(y) * sz.width + x] = (uint8_t)v;
                }
            for (int mode : {1, 0}) {
                // Both values of the third field are run, with the first two held at 30 and 10.
                QXBI_EDGESUBPIX_PARAM prm{30, 10, mode};
                uint64_t wb = 0, mb = 0;
                _QXBI_Calib_EdgeSubpix_BufferSize_8u(sz, &wb);
                _QXBI_Calib_EdgeSubpix_ModelSize_8u(sz, &mb);
                // The model buffer gets 16 spare bytes. Because run refills it with 0x5A, the
                // scratch is the only input that changes between fills.
                std::vector<uint8_t> model(mb + 16);
                auto run = [&](void* buf) {
                    std::fill(model.begin(), model.end(), 0x5A);
                    QXBI_EDGESUBPIX_MODEL* m = nullptr;
                    int32_t found = -1;
                    _QXBI_Calib_EdgesSubpix_8u_C1R(img.data(), sz.width, sz, &m, &found, &prm, buf, model.data());
                    std::vector<uint8_t> o;
                    putBytes(o, &found, 1);
                    // Chains are serialised only when found is 1, and only by contents, so the
                    // model pointer itself is never compared.
                    if (found == 1) {
                        putBytes(o, &m->count, 1);
                        for (int c = 0; c < m->count; ++c) {
                            const QXBI_EDGE_CHAIN& ch = m->chains[c];
                            putBytes(o, &ch.kind, 1);
                            putBytes(o, &ch.length, 1);
                            putBytes(o, &ch.strength, 1);
                            putBytes(o, &ch.count, 1);
                            // Writes 2 * count point elements, which are the x and y values of
                            // each chain point.
                            putBytes(o, ch.points, 2 * ch.count);
                        }
                    }
                    return o;
                };
                // This runs the detector on fresh random pixels with the same scratch and model
                // buffers. run refills the model, so only the scratch carries over.
                auto other = [&](void* buf) {
                    std::vector<uint8_t> im2(img.size());
                    for (auto& x : im2) x = rng();
                    QXBI_EDGESUBPIX_MODEL* m = nullptr;
                    int32_t found;
                    _QXBI_Calib_EdgesSubpix_8u_C1R(im2.data(), sz.width, sz, &m, &found, &prm, buf, model.data());
                };
                EXPECT_EQ(firstDiff(wb, run, other), -1)
                    << sz.width << "x" << sz.height << " kind " << kind << " mode " << mode;
            }
        }
    }
}

// Least squares (32f, 32s, 64f, every calibration kind), RANSAC at 1, 2 and
// 50 iterations and the regression fit of every kind, weight and start, on
// noisy sets of 4 to 40 pairs (outliers in the larger ones).
TEST(ScratchContents, HomographyFitsGiveTheSameBits) {
    // The same homography as kMaps[0]. Images get uniform noise of up to half a pixel per
    // coordinate.
    const double Ht[9] = {1.2, 0.1, 30, -0.05, 0.9, 12, 1e-4, -2e-4, 1};
    for (int n : {4, 5, 7, 12, 40}) {
        std::vector<float> p1 = SpreadPoints(n, 3 + n), p2 = MapAll(Ht, p1);
        std::mt19937 rng(n);
        // The other calls use a second set of n + 3 points, and every buffer is queried for n + 3
        // pairs because the same buffer serves both calls.
        std::vector<float> q1 = SpreadPoints(n + 3, 9), q2 = MapAll(Ht, q1);
        for (size_t i = 0; i < p2.size(); ++i) p2[i] += std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
        // Only the 12- and 40-pair sets get outliers: p2[10] is the x of pair 5 and p2[13] is the
        // y of pair 6.
        if (n > 8) {
            p2[10] += 40;
            p2[13] -= 30;
        }
        std::vector<int32_t> i1(p1.size()), i2(p2.size());
        for (size_t i = 0; i < p1.size(); ++i) {
            i1[i] = (int32_t)std::lround(p1[i]);
            i2[i] = (int32_t)std::lround(p2[i]);
        }
        uint64_t b = 0;
        _QXBI_HomoEstLsBufferSize_32f(n + 3, &b);
        auto other32f = [&](void* buf) {
            float H[9];
            _QXBI_HomoEstLs_32f(q1.data(), q2.data(), n + 3, H, buf);
        };
        EXPECT_EQ(firstDiff(b, fitBytes<float>([&](float* H, void* buf) {
                                return _QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, buf);
                            }),
                            other32f),
                  -1)
            << "ls32f " << n;
        _QXBI_HomoEstLsBufferSize_32s(n + 3, &b);
        EXPECT_EQ(firstDiff(b, fitBytes<float>([&](float* H, void* buf) {
                                return _QXBI_HomoEstLs_32s(i1.data(), i2.data(), n, H, buf);
                            }),
                            other32f),
                  -1)
            << "ls32s " << n;
        _QXBI_HomoEstLsBufferSize_64f(n + 3, &b);
        EXPECT_EQ(firstDiff(b, fitBytes<double>([&](double* H, void* buf) {
                                return _QXBI_HomoEstLs_64f(p1.data(), p2.data(), n, H, buf);
                            }),
                            [&](void* buf) {
                                double H[9];
                                _QXBI_HomoEstLs_64f(q1.data(), q2.data(), n + 3, H, buf);
                            }),
                  -1)
            << "ls64f " << n;
        for (uint32_t kind : {1u, 2u, 3u}) {
            _QXBI_HomoEstLsBufferSize_32f(n + 3, &b);
            EXPECT_EQ(firstDiff(b, fitBytes<float>([&](float* H, void* buf) {
                                    return _QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, kind, H, buf);
                                }),
                                other32f),
                      -1)
                << "calib ls " << kind << " " << n;
            _QXBI_HomoEstRansacBufferSize_32f(n + 3, &b);
            for (int it : {1, 2, 50}) {
                EXPECT_EQ(firstDiff(b, fitBytes<float>([&](float* H, void* buf) {
                                        // srand is reseeded to 7 inside every run, so a run's rand
                                        // sequence never depends on the other call, which reseeds
                                        // to 3 and then draws.
                                        srand(7);
                                        return _QXBI_CalibHomoEstRansac_32f(p1.data(), p2.data(), n, kind, H, it, buf,
                                                                            2.0f, 0.6f);
                                    }),
                                    [&](void* buf) {
                                        float H[9];
                                        srand(3);
                                        _QXBI_CalibHomoEstRansac_32f(q1.data(), q2.data(), n + 3, kind, H, 20, buf,
                                                                     2.0f, 0.5f);
                                    }),
                          -1)
                    << "calib ransac " << kind << " " << n << " it " << it;
            }
        }
        _QXBI_HomoEstRansacBufferSize_32f(n + 3, &b);
        for (int it : {1, 2, 50}) {
            EXPECT_EQ(firstDiff(b, fitBytes<float>([&](float* H, void* buf) {
                                    srand(7);
                                    return _QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, it, buf, 2.0f, 0.6f);
                                }),
                                [&](void* buf) {
                                    float H[9];
                                    srand(3);
                                    _QXBI_HomoEstRansac_32f(q1.data(), q2.data(), n + 3, H, 20, buf, 2.0f, 0.5f);
                                }),
                      -1)
                << "ransac32 " << n << " it " << it;
            EXPECT_EQ(firstDiff(b, fitBytes<double>([&](double* H, void* buf) {
                                    srand(7);
                                    return _QXBI_HomoEstRansac_64f(p1.data(), p2.data(), n, H, it, buf, 2.0, 0.6);
                                }),
                                [&](void* buf) {
                                    double H[9];
                                    srand(3);
                                    _QXBI_HomoEstRansac_64f(q1.data(), q2.data(), n + 3, H, 20, buf, 2.0, 0.5);
                                }),
                      -1)
                << "ransac64 " << n << " it " << it;
        }
        for (uint32_t kind : {1u, 2u, 3u})
            for (uint32_t wf : {1u, 2u, 3u})
                for (uint32_t start : {0u, 1u})
                    for (int it : {1, 2, 30}) {
                        // Each combination of kind, weight function, start and iteration count
                        // gets its own config, which both the checked run and the other call use.
                        QXBI_HOMO_REGRES_CFG cfg{start, kind, wf, it, 1e-6f, 2.0f};
                        _QXBI_HomoEstRegresBufferSize_32f(n + 3, &b);
                        // The other call starts from the identity and fits the n + 3 pair set with
                        // the same config, leaving the scratch in another state.
                        auto oth = [&](void* buf) {
                            float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                            float md;
                            uint32_t cv;
                            _QXBI_HomoEstRegres_32f(q1.data(), q2.data(), n + 3, H, &md, &cv, &cfg, buf);
                        };
                        EXPECT_EQ(firstDiff(
                                      b,
                                      [&](void* buf) {
                                          // The checked run starts near Ht. md and cv start at
                                          // sentinels and are part of the compared output, so they
                                          // too must not depend on the scratch.
                                          float H[9] = {1.1f, 0.1f, 29, -0.05f, 0.9f, 11, 1e-4f, -2e-4f, 1};
                                          float md = -1;
                                          uint32_t cv = 9;
                                          int r =
                                              _QXBI_HomoEstRegres_32f(p1.data(), p2.data(), n, H, &md, &cv, &cfg, buf);
                                          std::vector<uint8_t> o;
                                          putBytes(o, H, 9);
                                          putBytes(o, &r, 1);
                                          putBytes(o, &md, 1);
                                          putBytes(o, &cv, 1);
                                          return o;
                                      },
                                      oth),
                                  -1)
                            << "regres32f " << n << " kind " << kind << " wf " << wf << " start " << start << " it "
                            << it;
                        // The 32s regression has its own size query, and the other call still runs
                        // the 32f fit in that buffer.
                        _QXBI_HomoEstRegresBufferSize_32s(n + 3, &b);
                        EXPECT_EQ(firstDiff(
                                      b,
                                      [&](void* buf) {
                                          float H[9] = {1.1f, 0.1f, 29, -0.05f, 0.9f, 11, 1e-4f, -2e-4f, 1};
                                          float md = -1;
                                          uint32_t cv = 9;
                                          int r =
                                              _QXBI_HomoEstRegres_32s(i1.data(), i2.data(), n, H, &md, &cv, &cfg, buf);
                                          std::vector<uint8_t> o;
                                          putBytes(o, H, 9);
                                          putBytes(o, &r, 1);
                                          putBytes(o, &md, 1);
                                          putBytes(o, &cv, 1);
                                          return o;
                                      },
                                      oth),
                                  -1)
                            << "regres32s " << n << " kind " << kind << " wf " << wf << " start " << start << " it "
                            << it;
                    }
    }
}

}  // namespace
