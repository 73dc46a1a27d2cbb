// Hostile callers, sixth part: checkerboard grid orderings of candidate sets
// written directly (corners missing, duplicated, on one line, of a mirrored
// board, beside a second board at half the spacing) checked against the
// render's truth; the board helpers against brute force with windows at the
// image borders and the image between unreadable pages; sub-pixel edges
// against an analytic straight edge.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_boardcommon.h"
#include "qxbi_cbcorner.h"
#include "qxbi_cbsort.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_halcircle.h"

namespace {

using namespace qxtest;

struct Scene {
    std::vector<uint8_t> img;
    int w, h;
    std::vector<Pt2> truth;  // pixel-area coordinates
    std::vector<std::array<int, 2>> ids;
};

Scene Board(int sx, int sy, const Mat3& H, int w = 640, int h = 480, double blur = 0.7) {
    const BoardDesign d = Checkerboard(sx, sy, 0.8);
    const PlacedBoard b{d, H};
    RenderParams p;
    p.width = w;
    p.height = h;
    p.blur = blur;
    Scene s{Render({b}, p), w, h, {}, d.Ids()};
    for (const Pt2& q : TruthPoints(b, p.camera)) s.truth.push_back({q.x + 0.5, q.y + 0.5});
    return s;
}

// Empty when the ordered board is right: each id once and inside the
// pattern, each point within tol px of a truth point, and the ids one of the
// eight lattice symmetries plus a shift of those truth points' ids; else
// what is wrong.
std::string Judge(const Scene& s, const float* pts, const int32_t* ids, int32_t count, QXBI_SIZE pattern,
                  double tol = 1.0) {
    std::set<std::pair<int, int>> seen;
    std::vector<std::array<int, 2>> want(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int c = ids[2 * i], r = ids[2 * i + 1];
        if (c < 0 || r < 0 || c >= pattern.width || r >= pattern.height) return "id outside pattern";
        if (!seen.insert({c, r}).second) return "id twice " + std::to_string(c) + "," + std::to_string(r);
        double best = 1e30;
        size_t k = 0;
        for (size_t t = 0; t < s.truth.size(); ++t) {
            const double d = std::hypot(s.truth[t].x - pts[2 * i], s.truth[t].y - pts[2 * i + 1]);
            if (d < best) best = d, k = t;
        }
        if (best > tol)
            return "point off truth " + std::to_string(best) + " " + std::to_string(pts[2 * i]) + "," +
                   std::to_string(pts[2 * i + 1]);
        want[i] = s.ids[k];
    }
    if (count == 0) return "";
    static const int S[8][4] = {{1, 0, 0, 1},  {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, 1, 0},
                                {1, 0, 0, -1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, -1, 0}};
    for (const auto& m : S) {
        const int tx = want[0][0] - (m[0] * ids[0] + m[1] * ids[1]);
        const int ty = want[0][1] - (m[2] * ids[0] + m[3] * ids[1]);
        bool ok = true;
        for (int32_t i = 0; i < count && ok; ++i)
            ok = want[i][0] == tx + m[0] * ids[2 * i] + m[1] * ids[2 * i + 1] &&
                 want[i][1] == ty + m[2] * ids[2 * i] + m[3] * ids[2 * i + 1];
        if (ok) return "";
    }
    return "ids no lattice symmetry";
}

// Orders the candidates with the single and the several-board form at
// several radii, both neighbour-test modes and both colour settings: every
// board returned with status 0 must be right (see Judge).
void RunBoth(const Scene& s, const std::vector<float>& cand, const char* tag) {
    const int32_t n = static_cast<int32_t>(cand.size() / 2);
    uint64_t bytes = 0;
    _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
    ExactBuffer scratch(bytes);
    for (int32_t radius : {3, 6, 14})
        for (int32_t lenient = 0; lenient < 2; ++lenient)
            for (int32_t colour = 0; colour < 2; ++colour) {
                const QXBI_CB_SORT_CFG cfg{radius, 50, 50, lenient, colour};
                std::vector<float> pts(2 * static_cast<size_t>(n) + 2);
                std::vector<int32_t> ids(2 * static_cast<size_t>(n) + 2);
                uint32_t count = 0;
                QXBI_SIZE pattern{0, 0};
                QXB_ALG_STATUS status = 1;
                _QXBI_CheckerboardCornerSort_8u_C1R(s.img.data(), s.w, QXBI_SIZE{s.w, s.h}, cand.data(), n, pts.data(),
                                                    ids.data(), &count, &pattern, &status, cfg, scratch.p);
                std::string why = status == 0 ? Judge(s, pts.data(), ids.data(), count, pattern) : "";
                EXPECT_EQ(why, "") << tag << " r" << radius << " l" << lenient << " c" << colour;
                int32_t boards = 15, counts[15] = {};
                QXBI_SIZE patterns[15] = {};
                QXB_ALG_STATUS sts[15] = {};
                std::vector<float> mp(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
                std::vector<int32_t> mi(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
                _QXBI_CheckerboardCornerSortMul_8u_C1R(s.img.data(), s.w, QXBI_SIZE{s.w, s.h}, cand.data(), n, &boards,
                                                       mp.data(), mi.data(), counts, patterns, sts, cfg, scratch.p);
                int at = 0;
                for (int32_t g = 0; g < boards; ++g) {
                    std::string w2 =
                        sts[g] == 0 ? Judge(s, mp.data() + 2 * at, mi.data() + 2 * at, counts[g], patterns[g]) : "";
                    EXPECT_EQ(w2, "") << tag << " board " << g;
                    at += counts[g];
                }
            }
}

std::vector<float> Cand(const std::vector<Pt2>& p) {
    std::vector<float> c;
    for (const Pt2& q : p) c.insert(c.end(), {static_cast<float>(q.x), static_cast<float>(q.y)});
    return c;
}

// Hostile candidate sets for one rendered board of 6 x 5 inner corners (40
// px squares): the corners plus the square centres and edge midpoints (a
// lattice at half the spacing), every corner twice, one row only, the board
// beside a second board of half its spacing, and a mirrored board. The
// half-spacing points are no corners and never join; a board comes back with
// the lattice labels of its corners.
TEST(TargetHostile6, GridOrderingOfHostileCandidateSetsKeepsLatticeLabels) {
    const Mat3 H{40, 0, 320 - 40 * 3.5, 0, 40, 240 - 40 * 3, 0, 0, 1};
    const Scene s = Board(7, 6, H);
    // Half spacing: square centres and edge midpoints.
    {
        std::vector<Pt2> p = s.truth;
        for (int j = 0; j < 12; ++j)
            for (int i = 0; i < 14; ++i) {
                const Pt2 q = MapH(H, {0.5 * i + 0.5, 0.5 * j + 0.5});
                if ((i % 2) == 1 && (j % 2) == 1) continue;
                p.push_back({q.x + 0.5, q.y + 0.5});
            }
        RunBoth(s, Cand(p), "half");
    }
    // Every corner twice.
    {
        std::vector<Pt2> p = s.truth;
        p.insert(p.end(), s.truth.begin(), s.truth.end());
        RunBoth(s, Cand(p), "dup");
    }
    // One row.
    {
        std::vector<Pt2> p(s.truth.begin(), s.truth.begin() + 6);
        RunBoth(s, Cand(p), "line");
    }
    // A second board at half the spacing beside it.
    {
        const BoardDesign d1 = Checkerboard(5, 4, 0.5), d2 = Checkerboard(9, 8, 0.5);
        const Mat3 H1{40, 0, 60, 0, 40, 120, 0, 0, 1}, H2{20, 0, 300, 0, 20, 120, 0, 0, 1};
        const PlacedBoard b1{d1, H1}, b2{d2, H2};
        RenderParams rp;
        rp.blur = 0.7;
        Scene f{Render({b1, b2}, rp), 640, 480, {}, d1.Ids()};
        for (const Pt2& q : TruthPoints(b1, rp.camera)) f.truth.push_back({q.x + 0.5, q.y + 0.5});
        Scene g = f;
        g.truth.clear();
        g.ids = d2.Ids();
        for (const Pt2& q : TruthPoints(b2, rp.camera)) g.truth.push_back({q.x + 0.5, q.y + 0.5});
        Scene all = f;
        all.truth.insert(all.truth.end(), g.truth.begin(), g.truth.end());
        for (auto id : g.ids) all.ids.push_back({id[0] + 1000, id[1]});
        RunBoth(all, Cand(all.truth), "two");
    }
    // A mirrored board.
    {
        const Mat3 M{-40, 0, 320 + 40 * 3.5, 0, 40, 240 - 40 * 3, 0, 0, 1};
        const Scene m = Board(7, 6, M);
        RunBoth(m, Cand(m.truth), "mirror");
    }
}

// A tilted board (10 x 7 squares, 30 degrees of tilt) whose corners the
// caller passes with some missing, ordered with the lenient neighbour tests:
// where the corners around it are missing, a corner linked to the corner a
// knight's move away (one square across, two along; its colour and turn are
// those of a true neighbour), and the board beyond that link was
// labelled one row off the rest. The ordering returned 43 corners with
// status 0 whose ids are no lattice symmetry of the truth (in both forms, at
// radii 3, 5 and 9). A line of the labels bending there now marks the grid as
// conflicting; what comes back carries the board's labels, and the complete
// board keeps all its 54 corners in both modes.
TEST(TargetHostile6, GridOrderingRefusesALineBentByAKnightLink) {
    CaseRanges r;
    r.maxTilt = 45;
    r.blurMax = 1.2;
    r.noiseMax = 3;
    Case c = MakeCase(Checkerboard(10, 7, 0.8), r, 35);
    c.params.supersample = 4;
    Scene s{Render({c.board}, c.params), r.width, r.height, {}, c.board.design.Ids()};
    for (const Pt2& q : TruthPoints(c.board, c.params.camera)) s.truth.push_back({q.x + 0.5, q.y + 0.5});
    ASSERT_EQ(s.truth.size(), 54u);
    // About 15 % of the corners left out, the rest in a shuffled order.
    uint32_t st = 35 * 977;
    auto rnd = [&st]() {
        st = st * 1664525u + 1013904223u;
        return (st >> 8) / double(1 << 24);
    };
    std::vector<Pt2> kept;
    for (const Pt2& q : s.truth)
        if (rnd() < 0.85) kept.push_back(q);
    for (size_t i = kept.size(); i > 1; --i) std::swap(kept[i - 1], kept[static_cast<size_t>(rnd() * i)]);
    ASSERT_EQ(kept.size(), 46u);
    for (const bool complete : {false, true}) {
        const std::vector<float> cand = Cand(complete ? s.truth : kept);
        const int32_t n = static_cast<int32_t>(cand.size() / 2);
        uint64_t bytes = 0;
        _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
        ExactBuffer scratch(bytes);
        for (int32_t radius : {3, 5, 9})
            for (int32_t lenient = 0; lenient < 2; ++lenient) {
                SCOPED_TRACE(testing::Message() << (complete ? "complete" : "corners missing") << " radius " << radius
                                                << " lenient " << lenient);
                const QXBI_CB_SORT_CFG cfg{radius, 9, 6, lenient, 1};
                std::vector<float> pts(2 * static_cast<size_t>(n));
                std::vector<int32_t> ids(2 * static_cast<size_t>(n));
                uint32_t count = 0;
                QXBI_SIZE pattern{0, 0};
                QXB_ALG_STATUS status = 1;
                _QXBI_CheckerboardCornerSort_8u_C1R(s.img.data(), s.w, QXBI_SIZE{s.w, s.h}, cand.data(), n, pts.data(),
                                                    ids.data(), &count, &pattern, &status, cfg, scratch.p);
                const std::string why = status == 0 ? Judge(s, pts.data(), ids.data(), count, pattern) : "";
                EXPECT_EQ(why, "");
                if (complete) {
                    EXPECT_EQ(status, 0u);
                    EXPECT_EQ(count, 54u);
                }
                int32_t boards = 4, counts[4] = {};
                QXBI_SIZE patterns[4] = {};
                QXB_ALG_STATUS sts[4] = {};
                std::vector<float> mp(2 * static_cast<size_t>(n));
                std::vector<int32_t> mi(2 * static_cast<size_t>(n));
                _QXBI_CheckerboardCornerSortMul_8u_C1R(s.img.data(), s.w, QXBI_SIZE{s.w, s.h}, cand.data(), n, &boards,
                                                       mp.data(), mi.data(), counts, patterns, sts, cfg, scratch.p);
                int32_t at = 0;
                for (int32_t g = 0; g < boards; ++g) {
                    const std::string w2 =
                        sts[g] == 0 ? Judge(s, mp.data() + 2 * at, mi.data() + 2 * at, counts[g], patterns[g]) : "";
                    EXPECT_EQ(w2, "") << "board " << g;
                    at += counts[g];
                }
                if (complete) {
                    EXPECT_EQ(boards, 1);
                    EXPECT_EQ(counts[0], 54);
                }
            }
    }
}

// Straight edges at every 5 degrees and several sub-pixel offsets through
// a 41 x 37 patch, as exact area averages of a step of 160 grey levels,
// sharp and blurred (sigma 0.8): every returned point away from the patch
// border lies within 0.3 px of the edge line (the parabola peak of a Sobel
// magnitude has a bias up to about 0.29 px on a sharp edge near 20 degrees).
TEST(TargetHostile6, EdgePointsLieOnAnAnalyticStraightEdge) {
    const int W = 41, H = 37;
    double worst = 0;
    int bad = 0;
    for (int ai = 0; ai < 36; ++ai)
        for (double off : {-0.37, 0.0, 0.25, 0.5, 0.71})
            for (double sig : {0.0, 0.8}) {
                const double a = ai * 5.0 * 3.14159265358979 / 180;
                const double nx = std::cos(a), ny = std::sin(a), cx = 20 + off * nx, cy = 18 + off * ny;
                std::vector<double> f(W * H);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        int in = 0;
                        for (int j = 0; j < 16; ++j)
                            for (int i = 0; i < 16; ++i) {
                                const double px = x - 0.5 + (i + 0.5) / 16, py = y - 0.5 + (j + 0.5) / 16;
                                in += (px - cx) * nx + (py - cy) * ny > 0;
                            }
                        f[y * W + x] = 40 + 160.0 * in / 256;
                    }
                std::vector<uint8_t> img(W * H);
                if (sig > 0) {
                    std::vector<double> g(W * H);
                    const int R = 4;
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            double s2 = 0, w2 = 0;
                            for (int dy = -R; dy <= R; ++dy)
                                for (int dx = -R; dx <= R; ++dx) {
                                    const int xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1);
                                    const double w = std::exp(-(dx * dx + dy * dy) / (2 * sig * sig));
                                    s2 += w * f[yy * W + xx];
                                    w2 += w;
                                }
                            g[y * W + x] = s2 / w2;
                        }
                    f = g;
                }
                for (int k = 0; k < W * H; ++k) img[k] = static_cast<uint8_t>(std::lround(f[k]));
                uint64_t wb = 0, mb = 0;
                QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE{W, H}, &wb);
                QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE{W, H}, &mb);
                ExactBuffer work(wb), mod(mb);
                QXBI_EDGESUBPIX_MODEL* model = nullptr;
                int32_t found = 0;
                const QXBI_EDGESUBPIX_PARAM prm{20, 8, 0};
                QXBI_Calib_EdgesSubpix_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, &model, &found, &prm, work.p, mod.p);
                double w1 = 0;
                int npts = 0;
                if (found == 1)
                    for (int c = 0; c < model->count; ++c)
                        for (int i = 0; i < model->chains[c].count; ++i) {
                            const float* q = model->chains[c].points + 2 * i;
                            if (q[0] < 3 || q[1] < 3 || q[0] > W - 4 || q[1] > H - 4) continue;
                            ++npts;
                            w1 = std::max(w1, std::fabs((q[0] - cx) * nx + (q[1] - cy) * ny));
                        }
                if (found != 1 || w1 > 0.3) {
                    ++bad;
                    std::printf("angle %.1f off %.2f sig %.1f found %d chains %d pts %d worst %.3f\n", ai * 5.0, off,
                                sig, found, found == 1 ? model->count : -1, npts, w1);
                }
                worst = std::max(worst, w1);
            }
    EXPECT_EQ(bad, 0);
    EXPECT_LT(worst, 0.3);
}

// n bytes between two unreadable pages, placed against the first (front)
// or against the second (back).
class Guarded {
public:
    Guarded(size_t n, bool back) : n_(n) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t mid = (n + page_ - 1) / page_;
        total_ = (mid + 2) * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + total_ - page_, page_, PROT_NONE);
        data_ = back ? base_ + total_ - page_ - n : base_ + page_;
    }
    ~Guarded() { munmap(base_, total_); }
    uint8_t* data() { return data_; }

private:
    size_t n_, page_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

// The window helpers (self and cross similarity, window statistics, banded
// grey mean, corner angle with the sign templates) for every square window
// in each corner of images from 5 x 5 to 130 x 40, with row steps equal to
// and above the width, the image placed against an unreadable page before
// and after it; and the sub-sampling of the whole image. Each result
// matches a brute-force sum formed in the test.
TEST(TargetHostile6, BoardHelpersAtTheBordersMatchBruteForce) {
    int fails = 0;
    for (int W : {5, 17, 33, 67, 130})
        for (int H : {5, 9, 40})
            for (int extra : {0, 3})
                for (bool back : {false, true}) {
                    const int S = W + extra;
                    const size_t bytes = size_t(S) * (H - 1) + W;
                    Guarded g(bytes, back);
                    uint8_t* img = g.data();
                    uint32_t st = W * 131 + H;
                    for (size_t k = 0; k < bytes; ++k) {
                        st = st * 1664525u + 1013904223u;
                        img[k] = uint8_t(st >> 24);
                    }
                    auto px = [&](int x, int y) -> int64_t { return img[size_t(y) * S + x]; };
                    for (int n = 1; n <= std::min(W, H); ++n)
                        for (int corner = 0; corner < 4; ++corner) {
                            const int x = (corner & 1) ? W - n : 0, y = (corner & 2) ? H - n : 0;
                            const QXBI_POINT pos{x, y};
                            const QXBI_SIZE win{n, n};
                            // self similarity
                            float r90 = 0, r180 = 0;
                            const QXB_ALG_STATUS a =
                                QXBI_Commom_simil_solor_value(img, S, QXBI_SIZE{W, H}, pos, win, &r90, &r180);
                            {
                                int64_t Sm = 0, Q = 0, R9 = 0, R18 = 0;
                                for (int r = 0; r < n; ++r)
                                    for (int c = 0; c < n; ++c) {
                                        const int64_t v = px(x + c, y + r);
                                        Sm += v;
                                        Q += v * v;
                                        R9 += v * px(x + (n - 1 - r), y + c);
                                        R18 += v * px(x + n - 1 - c, y + n - 1 - r);
                                    }
                                const int64_t c0 = px(x + n / 2, y + n / 2);
                                const double N = double(n) * n - 1;
                                const double m = double(Sm - c0) * double(Sm - c0) / N;
                                const double d = double(Q - c0 * c0) - m;
                                const double e90 = (double(R9 - c0 * c0) - m) / d,
                                             e180 = (double(R18 - c0 * c0) - m) / d;
                                if (a == 0 && n >= 3 && std::fabs(d) > 1 &&
                                    (std::fabs(e90 - r90) > 1e-3 || std::fabs(e180 - r180) > 1e-3)) {
                                    if (fails++ < 20)
                                        std::printf("solor W%d H%d S%d n%d corner%d got %g %g want %g %g\n", W, H, S, n,
                                                    corner, r90, r180, e90, e180);
                                }
                            }
                            float mean = 0, dev = 0;
                            const QXB_ALG_STATUS b =
                                QXBI_Commom_neigb_img_info(img, S, QXBI_SIZE{W, H}, pos, win, &mean, &dev);
                            if (b == 0 && n >= 2) {
                                int64_t Sm = 0;
                                double Q = 0;
                                for (int r = 0; r < n; ++r)
                                    for (int c = 0; c < n; ++c)
                                        Sm += px(x + c, y + r), Q += double(px(x + c, y + r)) * px(x + c, y + r);
                                const int64_t c0 = px(x + n / 2, y + n / 2);
                                const double N = double(n) * n - 1, em = (Sm - c0) / N;
                                const double ed = std::sqrt(std::max(0.0, Q - double(c0) * c0 - N * em * em));
                                if (std::fabs(em - mean) > 1e-3 * (1 + em) || std::fabs(ed - dev) > 2e-3 * (1 + ed)) {
                                    if (fails++ < 20)
                                        std::printf("info W%d H%d n%d corner%d got %g %g want %g %g\n", W, H, n, corner,
                                                    mean, dev, em, ed);
                                }
                                // cross similarity window against the same window moved to the opposite corner
                                const QXBI_POINT pos2{W - n - x, H - n - y};
                                float m2 = 0, d2 = 0;
                                if (QXBI_Commom_neigb_img_info(img, S, QXBI_SIZE{W, H}, pos2, win, &m2, &d2) == 0 &&
                                    dev > 1 && d2 > 1) {
                                    float v0, v90, v180;
                                    if (QXBI_Commom_simil_comp_value(img, S, QXBI_SIZE{W, H}, pos, win, img, S,
                                                                     QXBI_SIZE{W, H}, pos2, win, &v0, &v90, &v180, mean,
                                                                     m2, dev, d2) == 0) {
                                        int64_t P0 = 0, P9 = 0, P18 = 0;
                                        auto B = [&](int r, int c) { return px(pos2.x + c, pos2.y + r); };
                                        for (int r = 0; r < n; ++r)
                                            for (int c = 0; c < n; ++c) {
                                                const int64_t v = px(x + c, y + r);
                                                P0 += v * B(r, c);
                                                P9 += v * B(c, n - 1 - r);
                                                P18 += v * B(n - 1 - r, n - 1 - c);
                                            }
                                        const double cc = double(px(x + n / 2, y + n / 2)) * B(n / 2, n / 2);
                                        const double k = N * double(mean) * m2, dd = double(dev) * d2;
                                        const double w0 = (P0 - cc - k) / dd, w9 = (P9 - cc - k) / dd,
                                                     w18 = (P18 - cc - k) / dd;
                                        if (std::fabs(w0 - v0) > 2e-3 || std::fabs(w9 - v90) > 2e-3 ||
                                            std::fabs(w18 - v180) > 2e-3) {
                                            if (fails++ < 20)
                                                std::printf("comp W%d H%d n%d corner%d got %g %g %g want %g %g %g\n", W,
                                                            H, n, corner, v0, v90, v180, w0, w9, w18);
                                        }
                                    }
                                }
                            }
                            // gray mean in a band
                            for (int lo : {0, 60, 200})
                                for (int hi : {255, 128, 10}) {
                                    uint8_t gm = 0;
                                    if (QXBI_Commom_img_gray_mean_cal(img, S, QXBI_SIZE{W, H}, pos, win, lo,
                                                                      uint8_t(hi), &gm) != 0) {
                                        if (fails++ < 20) std::printf("graymean refused\n");
                                        continue;
                                    }
                                    int64_t sum = 0, cnt = 0;
                                    for (int r = 0; r < n; ++r)
                                        for (int c = 0; c < n; ++c) {
                                            const int64_t v = px(x + c, y + r);
                                            if (v >= lo && v <= hi) sum += v, ++cnt;
                                        }
                                    const int want = cnt == 0 ? 128 : int(double(sum) / double(cnt) + 0.5);
                                    if (std::abs(want - gm) > 0) {
                                        if (fails++ < 20)
                                            std::printf("graymean W%d H%d n%d corner%d lo%d hi%d got %d want %d\n", W,
                                                        H, n, corner, lo, hi, gm, want);
                                    }
                                }
                            // angle with the templates
                            if (n % 2 == 1) {
                                const int r = n / 2;
                                std::vector<float> A(size_t(n) * n), Bm(size_t(n) * n);
                                QXBI_Commom_angle_weight_matrix(r, A.data(), Bm.data());
                                float ang = 0;
                                if (QXBI_Commom_point_angle_calculate(img, S, QXBI_SIZE{W, H}, pos, win, A.data(),
                                                                      Bm.data(), n, &ang) == 0) {
                                    double sa = 0, sb = 0;
                                    for (int j = 0; j < n; ++j)
                                        for (int i = 0; i < n; ++i) {
                                            const int dx = i - r, dy = j - r;
                                            const double wa =
                                                (dx == 0 || dy == 0) ? 0 : ((dx < 0) == (dy < 0) ? -1 : 1);
                                            const double wb = std::abs(dx) == std::abs(dy)
                                                                  ? 0
                                                                  : (std::abs(dx) > std::abs(dy) ? 1 : -1);
                                            sa += wa * px(x + i, y + j);
                                            sb += wb * px(x + i, y + j);
                                        }
                                    const double want = std::atan2(sb, sa) * 0.5;
                                    if (std::fabs(want - ang) > 1e-4 &&
                                        std::fabs(std::fabs(want - ang) - 3.14159265) > 1e-3) {
                                        if (fails++ < 20)
                                            std::printf("angle W%d H%d n%d corner%d got %g want %g\n", W, H, n, corner,
                                                        ang, want);
                                    }
                                }
                            }
                        }
                    // sampling and rectangle sums over the whole image
                    for (int k : {1, 2, 3, 5}) {
                        const int w2 = (W - 1) / k + 1, h2 = (H - 1) / k + 1;
                        Guarded out(size_t(w2) * h2, true);
                        QXBI_Commom_sample_img(img, S, out.data(), w2, QXBI_SIZE{w2, h2}, k);
                        for (int yy = 0; yy < h2; ++yy)
                            for (int xx = 0; xx < w2; ++xx)
                                if (out.data()[yy * w2 + xx] != px(xx * k, yy * k) && fails++ < 20)
                                    std::printf("sample W%d H%d k%d at %d,%d\n", W, H, k, xx, yy);
                    }
                }
    EXPECT_EQ(fails, 0);
}

}  // namespace
