// Hostile callers, seventeenth part: the integer point mapping's rounding
// checked against exact rounding; circle grids compared with an independent
// detector and with the render's truth; marked boards turned through a full
// circle; the framed board under a grey-level offset; coded marks read at
// every turn; the Reed-Solomon correction over many code shapes.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "board_cfg.h"
#include "board_render.h"
#include "homo_test_util.h"
#include "qxbi_calibboard.h"
#include "qxbi_codedmark.h"
#include "qxbi_homography.h"

namespace {

using namespace qxtest;

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Integer point mapping.
// ---------------------------------------------------------------------------

// Half away from zero, exactly (std::round on the double of the float).
int32_t roundRef(float v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(static_cast<double>(v));
    if (r >= 2147483648.0) return INT32_MAX;
    if (r < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// The mapped coordinate is rounded half away from zero. Adding 0.5 in single
// precision rounds the sum itself: 0.49999997 + 0.5 becomes 1 (so the point
// moved to 1 instead of 0), and an odd coordinate between 2^23 and 2^24 plus
// 0.5 lies halfway between two floats and went to the even one above (the
// identity moved (8388609, -8388611) to (8388610, -8388612)). Each case
// against exact rounding, in the unchecked and the checked form.
TEST(TargetHostile17, IntegerMappingRoundsHalfAwayFromZero) {
    const float justBelowHalf = std::nextafter(0.5f, 0.0f);
    struct Case {
        float h0, h4;
        int32_t x, y;
        int32_t qx, qy;
    };
    const Case cases[] = {
        {justBelowHalf, -justBelowHalf, 1, 1, 0, 0},
        {1, 1, 8388609, -8388611, 8388609, -8388611},
        {1, 1, 16777215, -16777215, 16777215, -16777215},
        {1, 1, 8388608, -8388610, 8388608, -8388610},
        {2.5f, -2.5f, 1, 1, 3, -3},
        {0.5f, 0.5f, 3, -3, 2, -2},
        {1.5f, 1, 5592405, 12582913, 8388608, 12582913},
    };
    for (const Case& c : cases) {
        const float H[9] = {c.h0, 0, 0, 0, c.h4, 0, 0, 0, 1};
        const int32_t p[2] = {c.x, c.y};
        int32_t q[2] = {-7, -7};
        _QXBI_HomographTransform_32s(p, H, q);
        EXPECT_EQ(q[0], c.qx) << c.h0 << " " << c.x;
        EXPECT_EQ(q[1], c.qy) << c.h4 << " " << c.y;
        int32_t r[2] = {-7, -7};
        ASSERT_EQ(QXBI_HomographTransform_32s(p, H, r), 0u);
        EXPECT_EQ(r[0], c.qx) << c.h0 << " " << c.x;
        EXPECT_EQ(r[1], c.qy) << c.h4 << " " << c.y;
    }
}

// Random maps and points over every magnitude: the integer form gives the
// exact rounding of the float form's position (saturated out of range, 0
// for NaN); the checked form gives the same or refuses out of range.
TEST(TargetHostile17, IntegerMappingMatchesTheFloatMappingRounded) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1, 1);
    int mismatches = 0;
    for (int t = 0; t < 200000; ++t) {
        const float scale = std::ldexp(1.0f, static_cast<int>(rng() % 34) - 8);
        const float H[9] = {u(rng) * scale, u(rng) * scale, u(rng) * scale * 64,
                            u(rng) * scale, u(rng) * scale, u(rng) * scale * 64,
                            u(rng) * 1e-3f, u(rng) * 1e-3f, 1};
        const int32_t p[2] = {static_cast<int32_t>(rng() % 4096) - 2048, static_cast<int32_t>(rng() % 4096) - 2048};
        const float pf[2] = {static_cast<float>(p[0]), static_cast<float>(p[1])};
        float qf[2];
        _QXBI_HomographTransform_32f(pf, H, qf);
        int32_t q[2];
        _QXBI_HomographTransform_32s(p, H, q);
        if (q[0] != roundRef(qf[0]) || q[1] != roundRef(qf[1])) ++mismatches;
        int32_t r[2] = {-7, -7};
        if (QXBI_HomographTransform_32s(p, H, r) == 0u) {
            if (r[0] != q[0] || r[1] != q[1]) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// Board location helpers.
// ---------------------------------------------------------------------------

LocatedBoard locate(const std::vector<uint8_t>& px, int W, int H, const QXBI_CALIBBOARD_CFG& cfg) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u_mt(nullptr, 0, QXBI_SIZE{W, H}, QXBI_SIZE{50, 50}, &bytes), 0u);
    ExactBuffer scratch(bytes);
    LocatedBoard l;
    l.pts.assign(20000, -7);
    l.ids.assign(20000, -7);
    l.st = QXBI_CalibboardLoc_8u_C1R(px.data(), W, QXBI_POINT{0, 0}, QXBI_SIZE{W, H}, QXBI_SIZE{W, H}, l.pts.data(),
                                     l.ids.data(), &l.count, &l.pattern, &cfg, scratch.p);
    return l;
}

// Whether the ids map onto the design's (column, row) places (row-major
// truth indices) by one symmetry of the grid.
bool idsAreAGridSymmetry(const LocatedBoard& l, const std::vector<size_t>& truthIndex, int cols, int rows) {
    for (int sym = 0; sym < 8; ++sym) {
        bool ok = true;
        for (int i = 0; i < l.count && ok; ++i) {
            int a = l.ids[2 * i], b = l.ids[2 * i + 1];
            if (sym & 4) std::swap(a, b);
            if (sym & 1) a = cols - 1 - a;
            if (sym & 2) b = rows - 1 - b;
            ok = a >= 0 && b >= 0 && a < cols && b < rows && truthIndex[i] == static_cast<size_t>(b * cols + a);
        }
        if (ok) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Circle grids against an independent detector.
// ---------------------------------------------------------------------------

// Generated views of dark-disc grids (4 to 8 by 3 to 6 discs, tilted up to
// 40 degrees, blurred, noisy, shaded). Every board the independent detector
// finds is found here too, whole, with ids that are a symmetry of the
// design's grid, and with every centre near the imaged ellipse's centre.
TEST(TargetHostile17, CircleGridsFoundWhereTheIndependentDetectorFindsThem) {
    int compared = 0;
    for (uint32_t seed = 1; seed <= 90; ++seed) {
        const int cols = 4 + seed % 5, rows = 3 + (seed / 5) % 4;
        CaseRanges r;
        r.maxTilt = 40;
        r.fillMin = 0.4;
        r.fillMax = 0.9;
        r.blurMax = 1.2;
        r.noiseMax = 3;
        r.contrastMin = 80;
        const Case c = MakeCase(CircleGrid(cols, rows, 0.25, false, 1.0), r, seed);
        const std::vector<uint8_t> img = Render({c.board}, c.params);
        const int W = c.params.width, H = c.params.height;
        cv::Mat m(H, W, CV_8UC1, const_cast<uint8_t*>(img.data()));
        std::vector<cv::Point2f> cvp;
        if (!cv::findCirclesGrid(m, cv::Size(cols, rows), cvp, cv::CALIB_CB_SYMMETRIC_GRID)) continue;
        ++compared;
        QXBI_CALIBBOARD_CFG cfg = CollectionBoardCfg(cols, rows, 3);
        cfg.circularity = 60;
        const LocatedBoard l = locate(img, W, H, cfg);
        ASSERT_EQ(l.st, 0u) << seed;
        ASSERT_EQ(l.count, cols * rows) << seed;
        const std::vector<Pt2> truth = EllipseCentres(c.board);
        std::vector<size_t> ti(l.count);
        double worst = 0, sum = 0;
        for (int i = 0; i < l.count; ++i) {
            double d = 0;
            ti[i] = NearestPoint(truth, l.pts[2 * i], l.pts[2 * i + 1], &d);
            worst = std::max(worst, d);
            sum += d;
        }
        EXPECT_TRUE(idsAreAGridSymmetry(l, ti, cols, rows)) << seed;
        EXPECT_LT(worst, 0.75) << seed;
        EXPECT_LT(sum / l.count, 0.08) << seed;
    }
    EXPECT_GT(compared, 30);
}

// ---------------------------------------------------------------------------
// Marked boards turned through a full circle.
// ---------------------------------------------------------------------------

Mat3 pose(double bx, double by, double pitch, double turnDeg, double cx, double cy) {
    const double a = turnDeg * kPi / 180, c = std::cos(a) * pitch, s = std::sin(a) * pitch;
    return {c, -s, cx - (c * bx - s * by), s, c, cy - (s * bx + c * by), 0, 0, 1};
}

struct MarkScene {
    int type = 0, cols = 0, rows = 0;
    PlacedBoard pb;
    std::vector<uint8_t> px;
    std::vector<Pt2> truth;
};

constexpr int kMW = 400, kMH = 400;

// A board of a marked type turned by `turn` about (cx, cy).
MarkScene markScene(int type, double turn, double pitch, double cx, double cy) {
    MarkScene s;
    s.type = type;
    const RenderParams p = LocationRenderParams(kMW, kMH);
    switch (type) {
        case 9:
            s.cols = 7;
            s.rows = 6;
            s.pb = {CircleGrid(7, 6, 0.25, false, 1.0), pose(3, 2.5, pitch, turn, cx, cy)};
            s.px = Render({s.pb}, p);
            for (const auto& q : {std::array<int, 2>{2, 2}, {4, 3}, {2, 0}, {2, 5}})
                PaintAnnulus(s.px, kMW, kMH, s.pb.H, {static_cast<double>(q[0]), static_cast<double>(q[1])}, 0.36, 0.5,
                             25);
            break;
        case 10:
        case 11:
            s.cols = 7;
            s.rows = 5;
            s.pb = {Checkerboard(8, 6, 1.5), pose(4, 3, pitch, turn, cx, cy)};
            s.px = Render({s.pb}, p);
            if (type == 10)
                PaintTriangle(s.px, kMW, kMH, s.pb.H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 25);
            else
                PaintTriangle(s.px, kMW, kMH, s.pb.H, {0.03, 0.03}, {0.97, 0.03}, {0.5, 0.5}, 225);
            break;
        default:  // 4: circle grid with a corner bar
            s.cols = 7;
            s.rows = 5;
            s.pb = {CircleGrid(7, 5, 0.25, false, 1.5), pose(3, 2, pitch, turn, cx, cy)};
            s.px = Render({s.pb}, p);
            PaintBar(s.px, kMW, kMH, s.pb.H, {-0.45, -0.45}, {-1.2, -1.2}, 0.15, 25);
            break;
    }
    if (s.pb.design.kind == BoardDesign::Kind::kCheckerboard) {
        for (const Pt2& q : TruthPoints(s.pb, Camera{})) s.truth.push_back({q.x + 0.5, q.y + 0.5});
    } else {
        s.truth = EllipseCentres(s.pb);
    }
    return s;
}

// The mark fixes the ids: turned by any angle, every board point keeps the
// id it has upright, and every point of the board is found near its truth.
TEST(TargetHostile17, MarkedBoardsKeepTheirIdsThroughAFullTurn) {
    for (int type : {4, 9, 10, 11}) {
        std::map<size_t, std::pair<int, int>> idOf;
        for (double pitch : {26.0, 32.0}) {
            for (double turn = 0; turn < 360; turn += 15) {
                const MarkScene s = markScene(type, turn, pitch, 200.3, 199.6);
                const LocatedBoard l = locate(s.px, kMW, kMH, CollectionBoardCfg(s.cols, s.rows, s.type));
                ASSERT_EQ(l.st, 0u) << type << " " << pitch << " " << turn;
                EXPECT_EQ(l.count, static_cast<int>(s.truth.size())) << type << " " << pitch << " " << turn;
                for (int i = 0; i < l.count; ++i) {
                    double d = 0;
                    const size_t k = NearestPoint(s.truth, l.pts[2 * i], l.pts[2 * i + 1], &d);
                    EXPECT_LT(d, 0.5) << type << " " << pitch << " " << turn << " " << i;
                    const std::pair<int, int> id{l.ids[2 * i], l.ids[2 * i + 1]};
                    const auto it = idOf.emplace(k, id).first;
                    EXPECT_EQ(it->second, id) << type << " " << pitch << " " << turn << " " << i;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The framed board under a grey-level offset.
// ---------------------------------------------------------------------------

// Every step of the framed board's location reads grey levels only through
// differences (Otsu levels, gradients): generated views with every pixel
// raised by 1 and by 7 give the same status, points and ids bit for bit.
TEST(TargetHostile17, FramedBoardIgnoresAGreyLevelOffset) {
    int found = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        CaseRanges r;
        r.maxTilt = 25;
        r.fillMin = 0.4;
        r.fillMax = 0.9;
        r.blurMax = 1.5;
        r.noiseMax = 3;
        r.contrastMin = 60;
        const Case c = MakeCase(FramedCircles(7, 7), r, seed);
        const std::vector<uint8_t> img = Render({c.board}, c.params);
        const int W = c.params.width, H = c.params.height;
        const QXBI_CALIBBOARD_CFG cfg = CollectionBoardCfg(7, 7, 5);
        const LocatedBoard a = locate(img, W, H, cfg);
        found += a.st == 0 ? 1 : 0;
        for (int add : {1, 7}) {
            if (*std::max_element(img.begin(), img.end()) + add > 255) continue;
            std::vector<uint8_t> raised = img;
            for (auto& v : raised) v = static_cast<uint8_t>(v + add);
            const LocatedBoard b = locate(raised, W, H, cfg);
            ASSERT_EQ(a.st, b.st) << seed << " +" << add;
            ASSERT_EQ(a.count, b.count) << seed << " +" << add;
            for (int i = 0; i < 2 * std::max(a.count, 0); ++i) {
                EXPECT_EQ(a.pts[i], b.pts[i]) << seed << " +" << add << " " << i;
                EXPECT_EQ(a.ids[i], b.ids[i]) << seed << " +" << add << " " << i;
            }
        }
    }
    EXPECT_GE(found, 15);
}

// ---------------------------------------------------------------------------
// Coded marks at every turn.
// ---------------------------------------------------------------------------

Mat3 markPose(double px, double turnDeg, double cx, double cy) {
    const double a = turnDeg * kPi / 180.0;
    const std::array<Pt2, 4> from{{{0, 0}, {16, 0}, {16, 16}, {0, 16}}};
    std::array<Pt2, 4> to;
    for (int i = 0; i < 4; ++i) {
        const double x = (from[i].x - 8) * px, y = (from[i].y - 8) * px;
        to[i] = {cx + std::cos(a) * x - std::sin(a) * y, cy + std::sin(a) * x + std::cos(a) * y};
    }
    return HomographyFrom4(from, to);
}

// Random code words on marks of 4 to 12 px modules, at turns in steps of
// 11.25 degrees and off-pixel centres: every one is read with its code and
// its centre.
TEST(TargetHostile17, CodedMarksReadAtEveryTurn) {
    uint64_t sz = 0;
    ASSERT_EQ(QXBI_DeCodeBufferSize_8u(&sz), 0u);
    std::vector<uint8_t> scratch(sz);
    std::mt19937 rng(5);
    for (double px = 4; px <= 12; px += 1.0) {
        for (double turn = 0; turn < 360; turn += 11.25) {
            std::vector<uint8_t> data(6);
            for (auto& d : data) d = static_cast<uint8_t>(rng());
            const std::vector<uint8_t> word = RsEncode(data, 18);
            const int side = static_cast<int>(px * 16 * 1.5) + 20;
            const double cx = side / 2.0 + (rng() % 100) / 100.0, cy = side / 2.0 + (rng() % 100) / 100.0;
            const Mat3 H = markPose(px, turn, cx, cy);
            const std::vector<uint8_t> img =
                RenderCodedMarks(side, side, {{CodedMarkModules(word), H}}, 30, 220, 0.5, 1, 11);
            std::vector<float> c;
            for (const auto& p : CodedMarkCorners(H)) {
                c.push_back(static_cast<float>(p.x + 0.5));
                c.push_back(static_cast<float>(p.y + 0.5));
            }
            QXBI_DECODE_RESULT res{};
            ASSERT_EQ(QXBI_DeCode_8u(1, c.data(), img.data(), side, QXBI_SIZE{side, side}, &res, scratch.data()), 0u);
            ASSERT_EQ(res.valid[0], 1u) << px << " " << turn;
            for (int j = 0; j < 12; ++j) EXPECT_EQ(res.code[0][j], word[23 - j]) << px << " " << turn << " " << j;
            const Pt2 ctr = MapH(H, {8, 8});
            EXPECT_LT(std::hypot(res.centre[0][0] - ctr.x - 0.5, res.centre[0][1] - ctr.y - 0.5), 0.1)
                << px << " " << turn;
        }
    }
}

// ---------------------------------------------------------------------------
// Reed-Solomon correction over many code shapes.
// ---------------------------------------------------------------------------

bool isCodeword(const std::vector<uint32_t>& sym, int m) {
    for (int i = 0; i < m; ++i) {
        uint32_t v = 0;
        const uint32_t x = QXBI_GF_Pow(i);
        for (int j = static_cast<int>(sym.size()) - 1; j >= 0; --j) v = QXBI_GF_Mul(v, x) ^ sym[j];
        if (v) return false;
    }
    return true;
}

// Odd and even check counts, the shortest and the longest words the checked
// form takes: up to m / 2 symbol errors come back exact; more give -1000 or
// a code word.
TEST(TargetHostile17, ReedSolomonCorrectsEveryCodeShape) {
    std::mt19937 rng(11);
    const int shapes[][2] = {{2, 3},     {3, 4},     {2, 255}, {3, 255}, {5, 7},   {7, 30},
                             {254, 255}, {253, 255}, {17, 24}, {19, 24}, {23, 24}, {64, 255}};
    for (const auto& s : shapes) {
        const int m = s[0], n = s[1];
        uint64_t sz = 0;
        ASSERT_EQ(QXBI_ErrorCorrectBufferSize(m, n, &sz), 0u);
        std::vector<uint8_t> scratch(sz);
        for (int errors = 0; errors <= std::min(n, m / 2 + 3); ++errors) {
            for (int trial = 0; trial < 12; ++trial) {
                std::vector<uint8_t> data(n - m);
                for (auto& d : data) d = static_cast<uint8_t>(rng());
                const std::vector<uint8_t> word = RsEncode(data, m);
                std::vector<uint8_t> rx = word;
                std::vector<int> pos(n);
                for (int i = 0; i < n; ++i) pos[i] = i;
                std::shuffle(pos.begin(), pos.end(), rng);
                for (int k = 0; k < errors; ++k) rx[pos[k]] ^= static_cast<uint8_t>(1 + rng() % 255);
                std::vector<uint32_t> bits(8 * n);
                for (int j = 0; j < n; ++j)
                    for (int b = 0; b < 8; ++b) bits[8 * j + b] = (rx[j] >> (7 - b)) & 1;
                std::vector<uint32_t> out(n, 0xDEAD);
                const int32_t st = QXBI_ErrorCorrect(bits.data(), m, n, out.data(), scratch.data());
                if (errors <= m / 2) {
                    ASSERT_EQ(st, 0) << m << " " << n << " " << errors;
                    for (int j = 0; j < n; ++j) ASSERT_EQ(out[j], word[j]) << m << " " << n << " " << j;
                } else if (st == 0) {
                    EXPECT_TRUE(isCodeword(out, m)) << m << " " << n << " " << errors;
                } else {
                    EXPECT_EQ(st, -1000) << m << " " << n << " " << errors;
                }
            }
        }
    }
}

}  // namespace
