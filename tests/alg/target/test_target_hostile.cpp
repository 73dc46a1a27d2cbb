// Hostile callers of the target area: estimators, transforms and decoders fed
// NaN, infinity, huge or degenerate input. A result reported with status 0
// must be finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_boardcommon.h"
#include "qxbi_calibhomo.h"
#include "qxbi_cbcorner.h"
#include "qxbi_cbsort.h"
#include "qxbi_circleboard.h"
#include "qxbi_circlesort.h"
#include "qxbi_codedmark.h"
#include "qxbi_cornersearch.h"
#include "qxbi_cornersubpix.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_halcircle.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "qxbi_orientmark.h"

namespace {

using qxtest::ExactBuffer;

// A quiet NaN and positive infinity, the two non-finite values poisoned into inputs throughout.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Returns false at the first NaN or ±infinity among n values; n = 0 gives true.
bool AllFinite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Eight well-spread pairs related by a mild perspective map.
void GoodPairs(std::vector<float>& p1, std::vector<float>& p2) {
    p1 = {20, 30, 610, 25, 600, 450, 35, 440, 300, 200, 150, 330, 480, 120, 250, 400};
    p2.resize(p1.size());
    for (size_t i = 0; i < p1.size(); i += 2) {
        const float x = p1[i], y = p1[i + 1];
        const float w = 1e-4f * x + 2e-4f * y + 1;
        p2[i] = (1.1f * x + 0.05f * y + 7) / w;
        p2[i + 1] = (-0.03f * x + 0.95f * y + 3) / w;
    }
}

struct Poison {
    const char* name;
    // For example, 105 selects p2[5], the y of the third pair.
    int index;  // element of pts1 (>= 0) or pts2 (index - 100) poisoned
    float value;
};

// Each entry changes one coordinate of an otherwise good set: NaN, infinities, or values near the
// float maximum whose squares and sums overflow.
const Poison kPoisons[] = {
    {"nan p1.x", 0, kNaN},   {"inf p1.y", 1, kInf}, {"-inf p2.x", 100, -kInf},
    {"nan p2.y", 105, kNaN}, {"huge p1", 2, 3e38f}, {"huge p2", 103, -3e38f},
};

// The float least-squares fits (plain and the three calibration kinds) of n
// pairs: each either refuses or gives a finite H.
void ExpectLeastSquaresFiniteOrRefused(const float* p1, const float* p2, int n, const char* name) {
    uint64_t size = 0;
    // An ASSERT in this void helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &size), 0);
    {
        // A fresh exact buffer per call, so no call sees what an earlier one left.
        ExactBuffer buf(size);
        float H[9] = {};
        // A nonzero status counts as a refusal and is not checked further; only a reported success
        // must give finite numbers.
        if (QXBI_HomoEstLs_32f(p1, p2, n, H, buf.p) == 0) {
            EXPECT_TRUE(AllFinite(H, 9)) << "ls32f " << name;
        }
    }
    // The three calibration kinds reuse the plain fit's size.
    for (uint32_t kind = 1; kind <= 3; ++kind) {
        ExactBuffer buf(size);
        float H[9] = {};
        if (QXBI_CalibHomoEstLs_32f(p1, p2, n, kind, H, buf.p) == 0) {
            EXPECT_TRUE(AllFinite(H, 9)) << "calib ls kind " << kind << " " << name;
        }
    }
}

// The regression fit of n pairs with every model and weight function: each
// either refuses or gives a finite H and mean distance.
void ExpectRegressionFiniteOrRefused(const float* p1, const float* p2, int n, const char* name) {
    uint64_t gs = 0;
    ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32f(n, &gs), 0);
    // Every kind and weight-function pair, nine fits in all, each with its own buffer.
    for (uint32_t kind = 1; kind <= 3; ++kind)
        for (uint32_t wf = 1; wf <= 3; ++wf) {
            ExactBuffer buf(gs);
            float H[9] = {}, dist = 0;
            uint32_t conv = 0;
            // Fields as named in RegresWithHostileConfigIsFiniteOrRefused: start 0, kind, weight
            // function, 10, tolerance 1e-6 and wc 2.
            const QXBI_HOMO_REGRES_CFG cfg = {0, kind, wf, 10, 1e-6f, 2.0f};
            if (QXBI_HomoEstRegres_32f(p1, p2, n, H, &dist, &conv, &cfg, buf.p) == 0) {
                EXPECT_TRUE(AllFinite(H, 9)) << "regres kind " << kind << " wf " << wf << " " << name;
                // The mean distance is checked along with H, because a finite H can come with an
                // infinite residual.
                EXPECT_TRUE(std::isfinite(dist)) << "regres dist kind " << kind << " wf " << wf << " " << name;
            }
        }
}

TEST(TargetHostile, LsEstimatesWithNonFinitePointsAreFiniteOrRefused) {
    for (const Poison& c : kPoisons) {
        std::vector<float> p1, p2;
        // Each poison starts from a clean set, so only one coordinate is bad at a time.
        GoodPairs(p1, p2);
        (c.index >= 100 ? p2[c.index - 100] : p1[c.index]) = c.value;
        const int n = static_cast<int>(p1.size() / 2);
        ExpectLeastSquaresFiniteOrRefused(p1.data(), p2.data(), n, c.name);
        {
            uint64_t ls64 = 0;
            _QXBI_HomoEstLsBufferSize_64f(n, &ls64);
            ExactBuffer buf(ls64);
            double H[9] = {};
            // The 64-bit forms are checked when they return 1, while the 32-bit forms are checked
            // when they return 0.
            if (_QXBI_HomoEstLs_64f(p1.data(), p2.data(), n, H, buf.p) == 1) {
                for (double h : H) EXPECT_TRUE(std::isfinite(h)) << "ls64f " << c.name;
            }
        }
        uint64_t rs = 0;
        ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &rs), 0);
        {
            ExactBuffer buf(rs);
            float H[9] = {};
            // The C library random state is reset before each RANSAC call, so each call starts
            // from the same state and a failure repeats.
            std::srand(1);
            // The arguments after H are m = 50, the buffer, t = 2 and r = 0.6, named as in
            // RansacHostileArgs.
            if (QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, 50, buf.p, 2.0f, 0.6f) == 0) {
                EXPECT_TRUE(AllFinite(H, 9)) << "ransac32f " << c.name;
            }
        }
        for (uint32_t kind = 1; kind <= 3; ++kind) {
            // The calibration RANSAC kinds use the plain RANSAC size.
            ExactBuffer buf(rs);
            float H[9] = {};
            std::srand(1);
            if (QXBI_CalibHomoEstRansac_32f(p1.data(), p2.data(), n, kind, H, 50, buf.p, 2.0f, 0.6f) == 0) {
                EXPECT_TRUE(AllFinite(H, 9)) << "calib ransac kind " << kind << " " << c.name;
            }
        }
        {
            ExactBuffer buf(rs);
            double H[9] = {};
            std::srand(1);
            if (_QXBI_HomoEstRansac_64f(p1.data(), p2.data(), n, H, 50, buf.p, 2.0, 0.6) == 1) {
                for (double h : H) EXPECT_TRUE(std::isfinite(h)) << "ransac64f " << c.name;
            }
        }
        ExpectRegressionFiniteOrRefused(p1.data(), p2.data(), n, c.name);
        {
            // Starts from the identity; only the distance the call reports is checked.
            float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, d = 0;
            if (QXBI_HomographEstimateDistL2_32f(p1.data(), p2.data(), n, H, &d) == 0) {
                EXPECT_TRUE(std::isfinite(d)) << "dist " << c.name;
            }
        }
    }
}

// Degenerate sets: all points equal, all collinear, duplicated pairs.
TEST(TargetHostile, LsEstimatesOfDegenerateSetsAreFiniteOrRefused) {
    struct Case {
        const char* name;
        std::vector<float> p1, p2;
    };
    // Degenerate sets. In "tiny" the squares of 1e-30 underflow to zero in f32, and in "huge
    // spread" sums of ±3e38 overflow to infinity. "tiny" and "huge spread" have four pairs; the
    // rest have five.
    const std::vector<Case> cases = {
        {"same point", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}},
        {"collinear", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, {0, 0, 2, 2, 4, 4, 6, 6, 8, 8}},
        {"dup pairs", {0, 0, 0, 0, 10, 0, 10, 0, 0, 10}, {0, 0, 0, 0, 10, 0, 10, 0, 0, 10}},
        {"tiny", {0, 0, 1e-30f, 0, 1e-30f, 1e-30f, 0, 1e-30f}, {0, 0, 1, 0, 1, 1, 0, 1}},
        {"huge spread", {-3e38f, -3e38f, 3e38f, -3e38f, 3e38f, 3e38f, -3e38f, 3e38f}, {0, 0, 1, 0, 1, 1, 0, 1}},
        {"p2 collinear", {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.p1.size() / 2);
        ExpectLeastSquaresFiniteOrRefused(c.p1.data(), c.p2.data(), n, c.name);
        ExpectRegressionFiniteOrRefused(c.p1.data(), c.p2.data(), n, c.name);
        uint64_t rs = 0;
        ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &rs), 0);
        {
            ExactBuffer buf(rs);
            float H[9] = {};
            std::srand(1);
            // 20 iterations and ratio 0.5 here.
            if (QXBI_HomoEstRansac_32f(c.p1.data(), c.p2.data(), n, H, 20, buf.p, 2.0f, 0.5f) == 0) {
                EXPECT_TRUE(AllFinite(H, 9)) << "ransac " << c.name;
            }
        }
    }
}

TEST(TargetHostile, RegresWithHostileConfigIsFiniteOrRefused) {
    std::vector<float> p1, p2;
    GoodPairs(p1, p2);
    const int n = static_cast<int>(p1.size() / 2);
    uint64_t gs = 0;
    ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32f(n, &gs), 0);
    // 6 tolerances × 6 wc values × 3 kinds × 3 weight functions × 2 starts = 648 fits.
    const float vals[] = {kNaN, kInf, -kInf, 0.0f, -1.0f, 3e38f};
    for (float tol : vals)
        for (float wc : vals)
            for (uint32_t kind = 1; kind <= 3; ++kind)
                for (uint32_t wf = 1; wf <= 3; ++wf)
                    for (uint32_t start = 0; start <= 1; ++start) {
                        ExactBuffer buf(gs);
                        // H begins with a NaN in its first entry, so a reported success that keeps
                        // or uses that entry fails the check below.
                        float H[9] = {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, dist = 0;
                        uint32_t conv = 0;
                        const QXBI_HOMO_REGRES_CFG cfg = {start, kind, wf, 5, tol, wc};
                        if (QXBI_HomoEstRegres_32f(p1.data(), p2.data(), n, H, &dist, &conv, &cfg, buf.p) == 0) {
                            EXPECT_TRUE(AllFinite(H, 9) && std::isfinite(dist))
                                << "tol " << tol << " wc " << wc << " kind " << kind << " wf " << wf << " start "
                                << start;
                        }
                    }
}

TEST(TargetHostile, RansacHostileArgs) {
    std::vector<float> p1, p2;
    GoodPairs(p1, p2);
    const int n = static_cast<int>(p1.size() / 2);
    uint64_t rs = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &rs), 0);
    const float th[] = {kNaN, kInf, 1e-30f, 3e38f};
    const float ir[] = {kNaN, 0.0f, 1e-10f, 1.0f, 0.999999f};
    // 1 << 30 is the only m above 2.
    const int mi[] = {1, 2, 1 << 30};
    for (float t : th)
        for (float r : ir)
            for (int m : mi) {
                // Drops only m = 2^30 with r = 1e-10. m = 2^30 still runs with r = NaN (NaN > 0 is
                // false), 0, 1 and 0.999999.
                if (m > 2 && r > 0 && r < 0.5f) continue;
                ExactBuffer buf(rs);
                float H[9] = {};
                std::srand(1);
                if (QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, m, buf.p, t, r) == 0) {
                    EXPECT_TRUE(AllFinite(H, 9)) << "t " << t << " r " << r << " m " << m;
                }
            }
}

TEST(TargetHostile, Trans2DConversionsWithDegenerateInput) {
    // Zero, identity, NaN and infinite terms, huge and tiny scales, a singular linear part {1 2; 2
    // 4}, a perspective row, a swap, a negation, a tiny last entry, and two equal rows.
    const float Hs[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 1},    {1, 0, 0, 0, 1, 0, 0, 0, 1},         {kNaN, 0, 0, 0, 1, 0, 0, 0, 1},
        {1, 0, kInf, 0, 1, 0, 0, 0, 1}, {3e38f, 0, 0, 0, 3e38f, 0, 0, 0, 1}, {1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0, 1},
        {1, 2, 0, 2, 4, 0, 0, 0, 1},    {1, 0, 0, 0, 1, 0, 1, 1, 1},         {0, 1, 0, 1, 0, 0, 0, 0, 1},
        {-1, 0, 0, 0, -1, 0, 0, 0, 1},  {1, 0, 0, 0, 1, 0, 0, 0, 1e-5f},     {0, 0, 1, 0, 0, 1, 0, 0, 1},
    };
    for (const auto& H : Hs) {
        float v[6] = {};
        // Only a successful conversion must give six finite values.
        if (QXBI_HomoToTrans2D_32f(H, v) == 0) {
            EXPECT_TRUE(AllFinite(v, 6)) << H[0] << " " << H[2] << " " << H[4];
        }
    }
    // Zero scales, NaN and infinite terms, huge values and tiny scales.
    const float Vs[][6] = {
        {0, 0, 0, 0, 1, 0},           {1, 0, 0, 0, 0, 0},          {kNaN, 0, 0, 0, 1, 0},
        {1, kInf, 0, 0, 1, 0},        {1, 0, 0, 3e38f, 1, 0},      {3e38f, 0, 0, 0, 3e38f, 0},
        {1e-30f, 0, 0, 0, 1e-30f, 0}, {1, 0, 0, 0, 1, 1.5707964f}, {1, 3e38f, 3e38f, 0, 1, 0},
    };
    for (const auto& v : Vs) {
        float H[9] = {};
        if (QXBI_Trans2DToHomo_32f(v, H) == 0) {
            EXPECT_TRUE(AllFinite(H, 9)) << v[0] << " " << v[1] << " " << v[3];
        }
    }
}

// Squares of side sq in 220 and 30. With sq = 8, (9, 0) gives 1 + 0, which is odd, so 220.
std::vector<uint8_t> Checker(int w, int h, int sq) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = ((x / sq + y / sq) & 1) ? 220 : 30;
    return img;
}

// 2147483648 is 2^31, the smallest float above the int32 range, and -2147483904 is the largest
// float below it. 1e9 is in range but far outside any image, -5 is just outside, and 63.9 is
// inside a 64-pixel side.
const float kBadCoords[] = {kNaN, kInf, -kInf, 3e38f, -3e38f, 2147483648.0f, -2147483904.0f, 1e9f, -5.0f, 63.9f};

TEST(TargetHostile, CornerSortWithHostileCorners) {
    const int w = 64, h = 64;
    const std::vector<uint8_t> img = Checker(w, h, 8);
    std::vector<float> good;
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 8; ++x) good.insert(good.end(), {x * 8.0f, y * 8.0f});
    for (float bad : kBadCoords)
        for (int slot = 0; slot < 2; ++slot)
            for (int32_t radius : {1, 3, 100}) {
                std::vector<float> c = good;
                // slot 0 poisons the x of point 5 and the y of point 15; slot 1 poisons the y of
                // point 5 and the x of point 15.
                c[static_cast<size_t>(10 + slot)] = bad;
                c[static_cast<size_t>(31 - slot)] = bad;
                const int32_t n = static_cast<int32_t>(c.size() / 2);
                uint64_t bytes = 0;
                // The exact scratch for 49 points is shared by the single and multi forms below.
                _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
                ExactBuffer scratch(bytes);
                std::vector<float> points(2 * static_cast<size_t>(n));
                std::vector<int32_t> ids(2 * static_cast<size_t>(n));
                uint32_t count = 0;
                QXBI_SIZE pattern{0, 0};
                QXB_ALG_STATUS status = 0;
                const QXBI_CB_SORT_CFG cfg{radius, 6, 6, 1, 1};
                _QXBI_CheckerboardCornerSort_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, c.data(), n, points.data(),
                                                    ids.data(), &count, &pattern, &status, cfg, scratch.p);
                // Only the count points reported with status 0 must be finite; the rest of the
                // buffer is not looked at.
                if (status == 0) {
                    EXPECT_TRUE(AllFinite(points.data(), 2 * static_cast<int>(count))) << bad;
                }
                // The multi form asks for four boards, with outputs sized to
                // QXBI_CB_SORT_MAX_POINTS. Its results are not checked; only that it runs on the
                // same scratch is tested.
                int32_t wanted = 4;
                std::vector<float> mp(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS));
                std::vector<int32_t> mi(2 * static_cast<size_t>(QXBI_CB_SORT_MAX_POINTS)), counts(4);
                std::vector<QXBI_SIZE> pats(4);
                std::vector<QXB_ALG_STATUS> sts(4);
                _QXBI_CheckerboardCornerSortMul_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, c.data(), n, &wanted, mp.data(),
                                                       mi.data(), counts.data(), pats.data(), sts.data(), cfg,
                                                       scratch.p);
            }
}

TEST(TargetHostile, CbWindowHelpersAtTheEdge) {
    const int w = 16, h = 12;
    // The image is flat at 7, so any mean formed only from pixels inside it is exactly 7.
    std::vector<uint8_t> img(static_cast<size_t>(w) * h, 7);
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    // Positions inside, on the last pixel, one past the edge, negative, and at both int32 limits.
    const QXBI_POINT pos[] = {{0, 0}, {15, 11}, {16, 0}, {-1, 0}, {big, big}, {low, low}, {8, 6}};
    // Windows that are empty, negative, the full image, one wider than it, and at the int32
    // limits.
    const QXBI_SIZE win[] = {{1, 1}, {0, 0}, {-1, 5}, {16, 12}, {big, big}, {low, 1}, {17, 1}};
    for (const QXBI_POINT& p : pos)
        for (const QXBI_SIZE& s : win) {
            float mean = -1;
            const int32_t in = QXBI_CB_check_rect(QXBI_SIZE{w, h}, p, s);
            const int32_t r = QXBI_CB_neigb_img_mean(img.data(), w, QXBI_SIZE{w, h}, p, s, &mean);
            // r == 1 is taken as a mean read. The window test's result only goes into the failure
            // message.
            if (r == 1) {
                EXPECT_EQ(mean, 7.0f) << p.x << "," << p.y << " " << s.width << "x" << s.height << " " << in;
            }
        }
    float d = 0;
    // The result is not checked; the call must only run with a NaN input.
    QXBI_CB_two_point_dis(&d, QXBI_POINT_32F{kNaN, 0}, QXBI_POINT_32F{0, 0});
}

TEST(TargetHostile, SubpixWithHostilePointsAndWindows) {
    const int sizes[][2] = {{1, 1}, {3, 2}, {8, 8}, {24, 20}};
    // Window 0, the smallest windows, and one far wider than any image here.
    const int wins[] = {0, 1, 2, 100};
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        const std::vector<uint8_t> img = Checker(w, h, 4);
        for (int win : wins)
            for (int form = 0; form < 2; ++form) {
                uint64_t bytes = 0;
                // Sized per window; the same exact scratch serves whichever form runs.
                _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{win, win}, &bytes);
                std::vector<float> pts;
                // For each bad value there are three pairs: bad x, bad y, and both. Then come a
                // normal point, the origin corner, and (w, h) one past the last pixel, so n = 3 *
                // 10 + 3 = 33.
                for (float b : kBadCoords) pts.insert(pts.end(), {b, 4.0f, 4.0f, b, b, b});
                pts.insert(pts.end(), {4.0f, 4.0f, 0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)});
                const std::vector<float> before = pts;
                ExactBuffer scratch(bytes);
                const int32_t n = static_cast<int32_t>(pts.size() / 2);
                if (form == 0)
                    _QXBI_ChessboardCornerGetSubpix_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, pts.data(), n,
                                                           QXBI_SIZE{win, win}, 20, scratch.p, 1e-4f);
                else
                    _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(img.data(), w, QXBI_SIZE{w, h}, pts.data(), n,
                                                              QXBI_SIZE{win, win}, 20, scratch.p, 1e-4f);
                // A NaN start must stay NaN and an infinite one must not turn into NaN. Every
                // finite start coordinate, including the good half of a poisoned pair, must still
                // be finite after the call.
                for (size_t i = 0; i < pts.size(); ++i)
                    if (!std::isfinite(before[i])) {
                        EXPECT_TRUE(std::isnan(pts[i]) == std::isnan(before[i]));
                    } else
                        EXPECT_TRUE(std::isfinite(pts[i])) << w << "x" << h << " win " << win << " i " << i;
            }
    }
    // A NaN eps and maxIter extremes.
    const std::vector<uint8_t> img = Checker(24, 24, 6);
    // NaN, negative, zero and infinite epsilon against 0, 1 and INT32_MAX iterations.
    for (float eps : {kNaN, -1.0f, 0.0f, kInf})
        for (int32_t it : {0, 1, std::numeric_limits<int32_t>::max()}) {
            // The only count above 1 is INT32_MAX, and it runs only with the infinite epsilon;
            // NaN, -1 and 0 are skipped with it.
            if (it > 1 && !(eps > 0)) continue;
            uint64_t bytes = 0;
            _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{3, 3}, &bytes);
            ExactBuffer scratch(bytes);
            float pts[2] = {12.3f, 11.8f};
            _QXBI_ChessboardCornerGetSubpix_8u_C1R(img.data(), 24, QXBI_SIZE{24, 24}, pts, 1, QXBI_SIZE{3, 3}, it,
                                                   scratch.p, eps);
            // Whatever the epsilon and count, the single point must come back finite.
            EXPECT_TRUE(AllFinite(pts, 2));
        }
}

TEST(TargetHostile, EdgeOrientationWithNonFiniteInput) {
    // Orientations and magnitudes with NaN, infinities, values near the float maximum and a
    // negative magnitude.
    const float o[] = {kNaN, 0.5f, kInf, 1.0f, -kInf, 3e38f, -3e38f, 2.0f};
    const float m[] = {1, kNaN, 1, kInf, 1, 1, 1, -1};
    float d1[2] = {}, d2[2] = {};
    // Only a return of 1 requires both outputs to be finite.
    if (QXBI_Common_around_edge_orit(o, m, 8, d1, d2) == 1) {
        EXPECT_TRUE(AllFinite(d1, 2));
        EXPECT_TRUE(AllFinite(d2, 2));
    }
}

TEST(TargetHostile, EdgeSubpixOnDegeneratePatches) {
    const int sizes[][2] = {{5, 5}, {5, 40}, {40, 5}, {9, 9}, {32, 24}};
    // Normal thresholds, zeros, NaN, infinities, a huge value, and the other value of the third
    // field.
    const QXBI_EDGESUBPIX_PARAM params[] = {{20, 10, 0},  {0, 0, 0},   {kNaN, kNaN, 0}, {-kInf, -kInf, 0},
                                            {kInf, 0, 0}, {20, 10, 1}, {-5, 3e38f, 0}};
    for (const auto& sz : sizes)
        for (int pattern = 0; pattern < 3; ++pattern) {
            const int w = sz[0], h = sz[1];
            std::vector<uint8_t> img(static_cast<size_t>(w) * h);
            std::mt19937 rng(5);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    img[static_cast<size_t>(y) * w + x] = pattern == 0   ? 128
                                                          : pattern == 1 ? (x > w / 2 ? 255 : 0)
                                                                         : static_cast<uint8_t>(rng());
            for (const auto& prm : params) {
                uint64_t wb = 0, mb = 0;
                // The size calls must accept every patch size here; the buffers are asked for
                // again for each parameter set.
                ASSERT_EQ(QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE{w, h}, &wb), 0);
                ASSERT_EQ(QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE{w, h}, &mb), 0);
                ExactBuffer work(wb), model(mb);
                QXBI_EDGESUBPIX_MODEL* out = nullptr;
                int32_t found = -1;
                // Chains are read only when the call returns 0 and found is 1; out then points at
                // the model the call filled.
                if (QXBI_Calib_EdgesSubpix_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, &out, &found, &prm, work.p,
                                                  model.p) == 0 &&
                    found == 1) {
                    for (int32_t c = 0; c < out->count; ++c) {
                        const QXBI_EDGE_CHAIN& ch = out->chains[c];
                        EXPECT_TRUE(std::isfinite(ch.length) && std::isfinite(ch.strength));
                        // Each chain holds count x,y points.
                        EXPECT_TRUE(AllFinite(ch.points, 2 * ch.count));
                    }
                }
            }
        }
}

TEST(TargetHostile, ErrorCorrectOverEveryCodeShape) {
    std::mt19937 rng(3);
    // n includes 255 and 256. m ranges from -1 to n, with n / 2 giving 1 for n = 3; shapes the
    // size call refuses are skipped.
    for (int32_t n : {3, 4, 24, 200, 255, 256})
        for (int32_t m : {-1, 0, 2, 3, n / 2, n - 2, n - 1, n}) {
            uint64_t size = 0;
            if (QXBI_ErrorCorrectBufferSize(m, n, &size) != 0) continue;
            for (int trial = 0; trial < 3; ++trial) {
                // Eight bit words per symbol.
                std::vector<uint32_t> bits(8 * static_cast<size_t>(n));
                // Random words are 0 or a nonzero odd value, not only 0 and 1. The third trial
                // sets every word to 0xFFFFFFFF.
                for (auto& b : bits) b = trial == 2 ? 0xFFFFFFFFu : (rng() & 1u) * (rng() | 1u);
                ExactBuffer buf(size);
                // Prefilled above 255, so a success must overwrite every symbol with a value no
                // larger than 255.
                std::vector<uint32_t> out(static_cast<size_t>(n), 0xABCDu);
                const int32_t st = QXBI_ErrorCorrect(bits.data(), m, n, out.data(), buf.p);
                if (st == 0) {
                    for (uint32_t s : out) EXPECT_LE(s, 255u) << m << " " << n;
                }
            }
        }
}

// Ids and frame sizes anywhere in the int32 range: the mirrored coordinates
// wrap modulo 2^32 (UBSan reported a signed overflow before), and the
// ordinary frame keeps its values.
TEST(TargetHostile, OrientTransformOfExtremeIds) {
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    // Takes the 64-bit value modulo 2^32 and reads it back as int32. For example, 2^32 - 2 gives
    // -2.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
    for (int32_t code = 0; code < 9; ++code)
        for (const QXBI_SIZE& sz : {QXBI_SIZE{9, 6}, QXBI_SIZE{low, low}, QXBI_SIZE{big, big}, QXBI_SIZE{0, low}}) {
            const int32_t in[8] = {low, low, big, big, low, big, 0, 5};
            int32_t pts[8];
            std::memcpy(pts, in, sizeof pts);
            QXB_CALIB_points_orient_transform(pts, sz, 4, code);
            // The mirrors need width - 1 and height - 1 in 64 bits. With width INT32_MIN, W1 =
            // -2^31 - 1 already falls outside int32.
            const int64_t W1 = static_cast<int64_t>(sz.width) - 1, H1 = static_cast<int64_t>(sz.height) - 1;
            for (int i = 0; i < 4; ++i) {
                const int64_t x = in[2 * i], y = in[2 * i + 1];
                // Codes 1 and 8 leave the point as it is, code 0 swaps x and y, and the others
                // mirror through W1 or H1, with or without the swap.
                const int64_t want[9][2] = {{y, x},           {x, y},      {W1 - x, y}, {y, W1 - x}, {H1 - y, W1 - x},
                                            {W1 - x, H1 - y}, {x, H1 - y}, {H1 - y, x}, {x, y}};
                EXPECT_EQ(pts[2 * i], wrap(want[code][0])) << "code " << code << " point " << i;
                EXPECT_EQ(pts[2 * i + 1], wrap(want[code][1])) << "code " << code << " point " << i;
            }
        }
    int32_t p[2] = {0, 0};
    // Code 5 mirrors both axes: on a 9 x 6 frame, (0, 0) becomes (8, 5).
    QXB_CALIB_points_orient_transform(p, QXBI_SIZE{9, 6}, 1, 5);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 5);
}

// Starts far outside the image and steps near the int32 range: positions are
// counted without overflow (UBSan reported one before) and the border
// pixels are read, so a template equal to the flat image gives 0 everywhere.
TEST(TargetHostile, TemplateSadMapFarFromTheImage) {
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    // The 8 x 8 image and the 3 x 3 template are both 9 everywhere, so every sum of absolute
    // differences is 0.
    std::vector<uint8_t> img(8 * 8, 9), tmpl(9, 9);
    struct Case {
        int32_t x0, y0, sx, sy;
        QXBI_SIZE want;
    };
    const Case cases[] = {
        {low, 0, 1 << 30, 4, {3, 2}},          // x = -2^31, -2^30, 0
        {0, low, 4, 1 << 30, {2, 3}},          // y = -2^31, -2^30, 0
        {0, 0, big, big, {1, 1}},              // the next position would pass 2^31
        {6, 6, big, big, {1, 1}},              //
        {low + 1, low + 1, big, big, {2, 2}},  // -2^31 + 1, 0
        {7, 0, 1, 1, {0, 7}},                  // no column fits
    };
    for (const Case& c : cases) {
        // The map is prefilled with 0xEE, so a 0 in each expected entry shows that it was written.
        // Sixteen bytes cover the largest expected map (3 x 2).
        std::vector<uint8_t> map(16, 0xEE);
        // Starts at -1, so both dimensions must be written, including a width of 0.
        QXBI_SIZE ms{-1, -1};
        QXB_CALIB_template_sad_map_8u(img.data(), QXBI_SIZE{8, 8}, tmpl.data(), QXBI_SIZE{3, 3}, c.x0, c.y0, c.sx, c.sy,
                                      map.data(), &ms);
        EXPECT_EQ(ms.width, c.want.width) << c.x0 << " " << c.y0;
        EXPECT_EQ(ms.height, c.want.height) << c.x0 << " " << c.y0;
        // Only the first width * height entries are checked; with {0, 7} none are.
        for (int32_t i = 0; i < c.want.width * c.want.height; ++i) EXPECT_EQ(map[static_cast<size_t>(i)], 0);
    }
}

TEST(TargetHostile, WarpPatchWithHostileHomography) {
    std::vector<uint8_t> img(16 * 16, 50), out(8 * 8);
    // NaN, huge translations, an all-zero matrix, a far translation, a shift to 14.9 near the edge
    // of the 16-pixel image, and vanishing scales. Only that each call runs is tested.
    const float Hs[][9] = {{kNaN, 0, 0, 0, 1, 0, 0, 0, 1},      {1, 0, 3e38f, 0, 1, 3e38f, 0, 0, 1},
                           {0, 0, 0, 0, 0, 0, 0, 0, 0},         {1, 0, -1e10f, 0, 1, 0, 0, 0, 1},
                           {1, 0, 14.9f, 0, 1, 14.9f, 0, 0, 1}, {1e-30f, 0, 0, 0, 1, 0, 0, 0, 1e-38f}};
    for (const auto& H : Hs)
        QXB_CALIB_warp_patch_homo_8u(img.data(), QXBI_SIZE{16, 16}, H, out.data(), QXBI_SIZE{8, 8});
}

TEST(TargetHostile, DecoderWithCornersFarOutside) {
    const int w = 64, h = 64;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    // A byte ramp (i * 37 taken modulo 256), so no patch is flat.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37u);
    uint64_t size = 0;
    ASSERT_EQ(QXBI_DeCodeBufferSize_8u(&size), 0);
    // A normal quad; NaN; ±1e9; ±3e38; a quad partly outside; all four corners on one point; a
    // crossed quad (second and third corners swapped against the first set); the full image; an
    // infinity; and a quad far outside at 1e6.
    const float sets[][8] = {
        {10, 10, 50, 10, 40, 50, 10, 50},
        {kNaN, 10, 50, 10, 40, 50, 10, 50},
        {-1e9f, -1e9f, 1e9f, -1e9f, 1e9f, 1e9f, -1e9f, 1e9f},
        {3e38f, 3e38f, -3e38f, 3e38f, -3e38f, -3e38f, 3e38f, -3e38f},
        {-100, -100, 200, -100, 150, 200, -100, 200},
        {10, 10, 10, 10, 10, 10, 10, 10},
        {10, 10, 50, 10, 10, 50, 50, 50},
        {0, 0, 63.9f, 0, 63.9f, 63.9f, 0, 63.9f},
        {kInf, 0, 0, 0, 0, 0, 0, 0},
        {1e6f, 1e6f, 1e6f + 40, 1e6f, 1e6f + 30, 1e6f + 40, 1e6f, 1e6f + 40},
    };
    std::vector<float> corners;
    // Eight floats per quad, all ten in one array for the single call below.
    for (const auto& s8 : sets) corners.insert(corners.end(), s8, s8 + 8);
    ExactBuffer buf(size);
    QXBI_DECODE_RESULT res;
    std::memset(&res, 0, sizeof res);
    // One call decodes all ten quads and must still return 0. A bad quad only leaves its own entry
    // invalid; it does not fail the call.
    ASSERT_EQ(QXBI_DeCode_8u(10, corners.data(), img.data(), w, QXBI_SIZE{w, h}, &res, buf.p), 0);
    // The result was zeroed, so entries the decoder did not mark stay invalid and are not checked.
    for (int i = 0; i < 10; ++i)
        if (res.valid[i]) {
            EXPECT_TRUE(AllFinite(res.centre[i], 2) && AllFinite(res.dirA[i], 2));
        }
}

TEST(TargetHostile, MarkDetectorsWithNonFinitePoints) {
    const int W = 96, H = 96;
    std::vector<uint8_t> img = Checker(W, H, 12);
    const int cols = 5, rows = 4, n = cols * rows;
    for (float bad : kBadCoords) {
        std::vector<float> pts;
        std::vector<int32_t> ids;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // A 5 x 4 grid at x = 24..72 and y = 24..60, with ids (column, row).
                pts.insert(pts.end(), {12.0f * (c + 2), 12.0f * (r + 2)});
                ids.insert(ids.end(), {c, r});
            }
        // A far corner point outside the image gives no scan along its
        // diagonal; a non-finite or huge one must give the same (UBSan
        // reported an out-of-range float-to-int conversion before).
        std::vector<float> far = pts;
        // Index 2n - 1 is the y of the last point.
        far[2 * n - 1] = -1000.0f;
        // pts[6] is the x of point 3, which far keeps finite; pts and far differ there as well as
        // in the last y.
        pts[6] = bad;
        pts[2 * n - 1] = bad;
        std::vector<float> po(2 * n);
        std::vector<int32_t> io(2 * n);
        QXBI_SIZE pat{};
        uint64_t bytes = 0;
        // bytes is reused; each reader's own size is asked for before its scratch.
        _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&bytes, QXBI_SIZE{W, H});
        {
            ExactBuffer scratch(bytes);
            std::vector<float> fo(2 * n);
            std::vector<int32_t> fi(2 * n);
            QXBI_SIZE fp{};
            const int32_t want =
                _QXB_CALIB_checkerboard_corner_sign(img.data(), W, QXBI_SIZE{W, H}, far.data(), ids.data(),
                                                    QXBI_SIZE{cols, rows}, n, fo.data(), fi.data(), &fp, scratch.p);
            const int32_t got =
                _QXB_CALIB_checkerboard_corner_sign(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                    QXBI_SIZE{cols, rows}, n, po.data(), io.data(), &pat, scratch.p);
            // NaN fails both comparisons and is never skipped; only -5 and 63.9 are. This continue
            // ends the whole iteration for them, so the other four readers are not called with
            // those two values.
            if (bad > -16.0f && bad < static_cast<float>(H) + 16.0f) continue;  // a position near the image
            EXPECT_EQ(got, want) << bad;
            // The written ids must match the reference run id for id.
            EXPECT_EQ(io, fi) << bad;
        }
        _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&bytes, QXBI_SIZE{W, H});
        {
            ExactBuffer scratch(bytes);
            _QXB_CALIB_checkerboard_corner_dot_sign(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                    QXBI_SIZE{cols, rows}, n, po.data(), io.data(), &pat, scratch.p);
        }
        _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(&bytes, QXBI_SIZE{W, H});
        {
            ExactBuffer scratch(bytes);
            _QXB_CALIB_circleboard_ring_sign(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                             QXBI_SIZE{cols, rows}, n, po.data(), io.data(), &pat, 1, scratch.p);
        }
        _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(QXBI_SIZE{W, H}, &bytes);
        {
            ExactBuffer scratch(bytes);
            _QXB_CALIB_checkerboard_corner_trg_sign(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                    QXBI_SIZE{cols, rows}, n, po.data(), io.data(), &pat, scratch.p);
        }
        _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(&bytes, QXBI_SIZE{W, H});
        {
            ExactBuffer scratch(bytes);
            _QXB_CALIB_checkerboard_corner_utrg_sign(img.data(), W, QXBI_SIZE{W, H}, pts.data(), ids.data(),
                                                     QXBI_SIZE{cols, rows}, n, po.data(), io.data(), &pat, scratch.p);
        }
    }
}

TEST(TargetHostile, BoardCommonWindowsAtTheEdge) {
    const int w = 12, h = 9;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    // A byte ramp (i * 29 taken modulo 256) over 12 x 9.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 29u);
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    const QXBI_POINT pos[] = {{0, 0}, {w - 3, h - 3}, {w - 2, 0}, {-1, 0}, {big, big}, {low, low}, {big - 1, 0}};
    const QXBI_SIZE win[] = {{3, 3}, {0, 0}, {-3, -3}, {w, w}, {big, big}, {low, low}, {1, 1}, {2, 2}};
    std::vector<float> A(9), B(9);
    // Two 3 x 3 weight arrays, used only for the 3 x 3 windows below.
    QXBI_Commom_angle_weight_matrix(1, A.data(), B.data());
    for (const QXBI_POINT& p : pos)
        for (const QXBI_SIZE& s : win) {
            float a = 0, b = 0, c = 0;
            if (QXBI_Commom_simil_solor_value(img.data(), w, QXBI_SIZE{w, h}, p, s, &a, &b) == 0) {
                EXPECT_TRUE(std::isfinite(a) && std::isfinite(b));
            }
            // In this call m is the first moment, 100 the second, d the first deviation and 1 the
            // second, in the order CrossSimilarityRefusesNonFiniteMoments names them.
            for (const float m : {kNaN, kInf, 3e38f})
                for (const float d : {1.0f, kNaN, kInf, 1e-30f, -1.0f})
                    if (QXBI_Commom_simil_comp_value(img.data(), w, QXBI_SIZE{w, h}, p, s, img.data(), w,
                                                     QXBI_SIZE{w, h}, p, s, &a, &b, &c, m, 100, d, 1) == 0) {
                        EXPECT_TRUE(std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) << m << " " << d;
                    }
            float mean = 0, dev = 0;
            if (QXBI_Commom_neigb_img_info(img.data(), w, QXBI_SIZE{w, h}, p, s, &mean, &dev) == 0) {
                EXPECT_TRUE(std::isfinite(mean) && std::isfinite(dev));
            }
            // The angle is formed only with 3 x 3 windows, matching the 3 passed with the weights.
            if (s.width == 3 && s.height == 3) {
                float ang = 0;
                if (QXBI_Commom_point_angle_calculate(img.data(), w, QXBI_SIZE{w, h}, p, s, A.data(), B.data(), 3,
                                                      &ang) == 0) {
                    EXPECT_TRUE(std::isfinite(ang));
                }
            }
            uint8_t gm = 0;
            // Called with the int32 limits and 0/255; the result is not checked.
            QXBI_Commom_img_gray_mean_cal(img.data(), w, QXBI_SIZE{w, h}, p, s, low, 255, &gm);
            QXBI_Commom_img_gray_mean_cal(img.data(), w, QXBI_SIZE{w, h}, p, s, big, 0, &gm);
        }
    // Rectangle sums with a window at the limits of the image.
    std::vector<int32_t> src(static_cast<size_t>(w) * h, 1), dst(static_cast<size_t>(w) * h);
    uint64_t rb = 0;
    QXBI_Commom_rect_sum_32s_bufferSize_8u(QXBI_SIZE{w, h}, &rb);
    for (const QXBI_SIZE& s : win) {
        // A fresh exact scratch for each window in the list above.
        ExactBuffer scratch(rb);
        QXBI_Commom_rect_sum_32s(src.data(), w, dst.data(), w, QXBI_SIZE{w, h}, s, scratch.p);
    }
}

TEST(TargetHostile, AdaptiveThresholdWindows) {
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    // Sizes down to a single pixel and single rows or columns; windows from INT32_MIN to
    // INT32_MAX.
    for (const QXBI_SIZE& sz : {QXBI_SIZE{1, 1}, QXBI_SIZE{1, 7}, QXBI_SIZE{7, 1}, QXBI_SIZE{9, 6}})
        for (int32_t win : {low, -3, -1, 0, 1, 2, 3, 8, 100, big}) {
            std::vector<uint8_t> src(static_cast<size_t>(sz.width) * sz.height), dst(src.size());
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 53u);
            // The integral has one uint32 per pixel.
            std::vector<uint32_t> integral(src.size());
            QXBI_Common_adaptive_threshold(src.data(), integral.data(), dst.data(), sz, win);
        }
}

TEST(TargetHostile, CircleSortWithNonFiniteCandidates) {
    for (float bad : kBadCoords) {
        std::vector<QXBI_CIRCLE_CANDIDATE> cand;
        // A 6 x 5 grid at a pitch of 15, radius 4, 1-based indices.
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 6; ++c) {
                QXBI_CIRCLE_CANDIDATE k{};
                k.x = 20.0f + 15.0f * c;
                k.y = 20.0f + 15.0f * r;
                k.fit = 1;
                k.index = static_cast<int32_t>(cand.size()) + 1;
                k.radius = 4;
                cand.push_back(k);
            }
        // A bad x on one candidate, a bad radius on another, and a bad y on a third.
        cand[7].x = bad;
        cand[12].radius = bad;
        cand[20].y = bad;
        const int32_t n = static_cast<int32_t>(cand.size());
        uint64_t bytes = 0;
        _QXBI_CircleboardSort_BufferSize(n, &bytes);
        ExactBuffer buf(bytes);
        std::vector<QXBI_CIRCLE_GRID_POINT> pts(static_cast<size_t>(n));
        int32_t count = 0, found[2] = {0, 0}, status = -1;
        const int32_t pattern[2] = {6, 5};
        _QXBI_Circleboard_Sort(cand.data(), n, pts.data(), &count, found, &status, pattern, buf.p);
        // Whatever the bad value, the count reported must never exceed the candidates given.
        EXPECT_LE(count, n);
    }
}

TEST(TargetHostile, IntegerEstimatesWithExtremeCoordinates) {
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    // Four sets of five integer points: the int32 corners, five equal points at INT32_MAX,
    // extremes on the axes, and a small square with its centre.
    const std::vector<int32_t> sets[] = {
        {low, low, big, low, big, big, low, big, 0, 0},
        {big, big, big, big, big, big, big, big, big, big},
        {low, 0, big, 0, 0, low, 0, big, 1, 1},
        {0, 0, 10, 0, 10, 10, 0, 10, 5, 5},
    };
    for (const auto& a : sets)
        for (const auto& b : sets) {
            const int32_t n = 5;
            uint64_t size = 0;
            ASSERT_EQ(QXBI_HomoEstLsBufferSize_32s(n, &size), 0);
            {
                ExactBuffer buf(size);
                float H[9] = {};
                if (QXBI_HomoEstLs_32s(a.data(), b.data(), n, H, buf.p) == 0) {
                    EXPECT_TRUE(AllFinite(H, 9));
                }
            }
            uint64_t gs = 0;
            ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32s(n, &gs), 0);
            for (uint32_t kind = 1; kind <= 3; ++kind) {
                ExactBuffer buf(gs);
                float H[9] = {}, dist = 0;
                uint32_t conv = 0;
                // Kinds 1 to 3 with weight function 2 only.
                const QXBI_HOMO_REGRES_CFG cfg = {0, kind, 2, 5, 1e-6f, 2.0f};
                if (QXBI_HomoEstRegres_32s(a.data(), b.data(), n, H, &dist, &conv, &cfg, buf.p) == 0) {
                    EXPECT_TRUE(AllFinite(H, 9) && std::isfinite(dist)) << kind;
                }
            }
            // Identity and a huge scale.
            const float Hs[][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {3e38f, 0, 0, 0, 1, 0, 0, 0, 1}};
            for (const auto& H : Hs) {
                float d = 0;
                if (QXBI_HomographEstimateDistL2_32s(a.data(), b.data(), n, H, &d) == 0) {
                    EXPECT_TRUE(std::isfinite(d));
                }
                int32_t q[2] = {7, 7};
                const int32_t p[2] = {a[0], a[1]};
                // Both transform forms must only run; the outputs are not checked.
                QXBI_HomographTransform_32s(p, H, q);
                _QXBI_HomographTransform_32s(p, H, q);
            }
        }
}

// Dark shapes a circle fit cannot take well: single pixels, one-pixel lines,
// 2 x 2 blocks, tiny rings, a filled frame with specks inside.
std::vector<uint8_t> DegenerateShapes(int W, int H, int variant) {
    // Light background at 230, dark shapes at 10.
    std::vector<uint8_t> img(static_cast<size_t>(W) * H, 230);
    // Writes outside the image are dropped, so shapes near the border are clipped.
    auto dark = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < W && y < H) img[static_cast<size_t>(y) * W + x] = 10;
    };
    for (int gy = 0; gy < 6; ++gy)
        for (int gx = 0; gx < 7; ++gx) {
            // A 7 x 6 grid of cells 16 pixels apart from (14, 14). The shape kind turns with the
            // cell and the variant; for example, gx = 1, gy = 0 and variant 0 gives kind 1, a line
            // from x = 25 to 35 at y = 14.
            const int cx = 14 + gx * 16, cy = 14 + gy * 16, k = (gx + gy + variant) % 5;
            if (k == 0) dark(cx, cy);
            if (k == 1)
                for (int i = -5; i <= 5; ++i) dark(cx + i, cy);
            if (k == 2)
                for (int i = 0; i < 4; ++i) dark(cx + (i & 1), cy + (i >> 1));
            if (k == 3)
                for (int i = -2; i <= 2; ++i) {
                    dark(cx + i, cy - 2);
                    dark(cx + i, cy + 2);
                    dark(cx - 2, cy + i);
                    dark(cx + 2, cy + i);
                }
            if (k == 4)
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx)
                        if (dx * dx + dy * dy <= 16) dark(cx + dx, cy + dy);
        }
    // Variant 4 adds a frame two pixels inside the border. Because W = 128 is larger than H = 112,
    // every i at or beyond H puts the side pixels on row H - 3, where the bottom edge already is.
    if (variant == 4)
        for (int i = 2; i < W - 2; ++i) {
            dark(i, 2);
            dark(i, H - 3);
            dark(2, i < H ? i : H - 3);
            dark(W - 3, i < H ? i : H - 3);
        }
    return img;
}

TEST(TargetHostile, CircleLocatorsOnDegenerateRegions) {
    const int W = 128, H = 112;
    for (int variant = 0; variant < 5; ++variant) {
        const std::vector<uint8_t> img = DegenerateShapes(W, H, variant);
        for (const QXBI_CIRCLEBOARD_PARAM& prm :
             {QXBI_CIRCLEBOARD_PARAM{0.2f, 0, 0}, QXBI_CIRCLEBOARD_PARAM{0.2f, 0, 255},
              QXBI_CIRCLEBOARD_PARAM{1.0f, 255, 255}, QXBI_CIRCLEBOARD_PARAM{0.5f, 1, 2}}) {
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 6}, &bytes), 0);
            {
                ExactBuffer buf(bytes);
                // Room for two points per grid cell plus 2500 more.
                std::vector<QXBI_CIRCLE_GRID_POINT> pts(2 * 7 * 6 + 2500);
                int32_t count = 0, pat[2] = {0, 0};
                if (QXBI_CircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, 1, img.data(), W, QXBI_SIZE{W, H},
                                               pts.data(), &count, pat, &prm, QXBI_SIZE{7, 6}, buf.p) == 0) {
                    for (int32_t i = 0; i < count; ++i) {
                        EXPECT_TRUE(std::isfinite(pts[static_cast<size_t>(i)].x) &&
                                    std::isfinite(pts[static_cast<size_t>(i)].y) &&
                                    std::isfinite(pts[static_cast<size_t>(i)].radius));
                    }
                }
            }
            ASSERT_EQ(QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, &bytes), 0);
            {
                ExactBuffer buf(bytes);
                std::vector<QXBI_CIRCLE_GRID_POINT> pts(7 * 6);
                int32_t count = 0;
                if (QXBI_HalCircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, QXBI_SIZE{7, 6}, 0, pts.data(),
                                                  &count, &prm, buf.p) == 0) {
                    for (int32_t i = 0; i < count; ++i) {
                        EXPECT_TRUE(std::isfinite(pts[static_cast<size_t>(i)].x) &&
                                    std::isfinite(pts[static_cast<size_t>(i)].y));
                    }
                }
            }
        }
    }
}

// Caller moments that are not finite or too large for f32 were reported as
// status 0 with NaN or infinite correlations; they are refused now, with
// the outputs untouched, and real moments keep their values.
TEST(TargetHostile, CrossSimilarityRefusesNonFiniteMoments) {
    const int w = 9, h = 9;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    // A byte pattern ((i * 37) % 251) so the two windows differ.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 37u) % 251u);
    const QXBI_POINT pa{1, 1}, pb{4, 3};
    const QXBI_SIZE win{5, 5};
    float ma = 0, mb = 0, da = 0, db = 0;
    // Real moments of both windows from the library itself, as the reference input.
    ASSERT_EQ(QXBI_Commom_neigb_img_info(img.data(), w, QXBI_SIZE{w, h}, pa, win, &ma, &da), 0);
    ASSERT_EQ(QXBI_Commom_neigb_img_info(img.data(), w, QXBI_SIZE{w, h}, pb, win, &mb, &db), 0);
    float v[3] = {};
    ASSERT_EQ(QXBI_Commom_simil_comp_value(img.data(), w, QXBI_SIZE{w, h}, pa, win, img.data(), w, QXBI_SIZE{w, h}, pb,
                                           win, &v[0], &v[1], &v[2], ma, mb, da, db),
              0);
    for (float x : v) {
        EXPECT_TRUE(std::isfinite(x));
        // The three correlations must lie within [-1, 1], with 1e-4 left for rounding.
        EXPECT_LE(std::fabs(x), 1.0001f);
    }
    struct Case {
        float ma, mb, da, db;
    };
    // NaN and infinite means, means near the float maximum, NaN and infinite deviations,
    // deviations too small to square in f32, and a negative infinite deviation.
    const Case cases[] = {{kNaN, mb, da, db}, {ma, kInf, da, db},       {3e38f, 3e38f, da, db}, {ma, mb, kNaN, db},
                          {ma, mb, da, kInf}, {ma, mb, 1e-20f, 1e-20f}, {ma, mb, -kInf, 1}};
    for (const Case& c : cases) {
        // Preset to 7, so the check below shows the refusal wrote nothing.
        float o[3] = {7, 7, 7};
        EXPECT_EQ(QXBI_Commom_simil_comp_value(img.data(), w, QXBI_SIZE{w, h}, pa, win, img.data(), w, QXBI_SIZE{w, h},
                                               pb, win, &o[0], &o[1], &o[2], c.ma, c.mb, c.da, c.db),
                  QXB_STS_ERR)
            << c.ma << " " << c.mb << " " << c.da << " " << c.db;
        EXPECT_TRUE(o[0] == 7 && o[1] == 7 && o[2] == 7);
    }
}

// Half the smallest neighbour spacing from points the caller passes: a NaN
// point gave a NaN spacing and a spacing beyond the int32 range an infinite
// or huge one, both converted to int (UBSan). A non-finite distance is
// skipped now and a spacing beyond the range saturates.
TEST(TargetHostile, GridWindowOfNonFiniteOrFarPoints) {
    struct Case {
        const char* name;
        QXBI_SIZE pattern;
        std::vector<float> pts;
        std::vector<int32_t> ids;
        int32_t want;
    };
    const int32_t big = std::numeric_limits<int32_t>::max();
    // In "plain row" the spacing is 10, so 5. "nan first" keeps 10 to 20, so 5. "nan only pair"
    // has no finite distance, so 0. "inf" keeps 10 to 22, so 6. The far cases saturate at
    // INT32_MAX.
    const std::vector<Case> cases = {
        {"plain row", {3, 1}, {2, 5, 12, 5, 22, 5}, {0, 0, 1, 0, 2, 0}, 5},
        {"nan first", {3, 1}, {kNaN, 5, 10, 5, 20, 5}, {0, 0, 1, 0, 2, 0}, 5},
        {"nan only pair", {2, 1}, {kNaN, kNaN, 10, 5}, {0, 0, 1, 0}, 0},
        {"inf", {3, 1}, {kInf, 5, 10, 5, 22, 5}, {0, 0, 1, 0, 2, 0}, 6},
        {"far", {2, 2}, {1, 1, 1e10f, 1, 1, 1e10f, 1e10f, 1e10f}, {0, 0, 1, 0, 0, 1, 1, 1}, big},
        {"farthest", {2, 1}, {1, 1, 3e38f, 3e38f}, {0, 0, 1, 0}, big},  // d overflows to inf
    };
    for (const Case& c : cases) {
        // Two floats per pattern cell.
        std::vector<float> scratch(2 * static_cast<size_t>(c.pattern.width) * static_cast<size_t>(c.pattern.height));
        const int32_t n = static_cast<int32_t>(c.pts.size() / 2);
        EXPECT_EQ(QXBI_CheckerboardCornerSym_grid_window(c.pts.data(), c.ids.data(), c.pattern, n, scratch.data()),
                  c.want)
            << c.name;
    }
}

// The locator maps each region's bounding box from the shrunk image to the
// region by the factor: a factor far above the region's scale overflowed the
// 32-bit box arithmetic (UBSan). The box is formed in 64 bits now: every box
// lands outside the region or is too large, and nothing is located.
TEST(TargetHostile, CircleLocatorWithAFactorFarAboveTheRegion) {
    const int W = 128, H = 112;
    const std::vector<uint8_t> img = DegenerateShapes(W, H, 0);
    const QXBI_CIRCLEBOARD_PARAM prm{0.2f, 0, 0};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE{W, H}, QXBI_SIZE{7, 6}, &bytes), 0);
    const int32_t big = std::numeric_limits<int32_t>::max();
    // Factors from 2^20 up to INT32_MAX, all far above the 128 x 112 region.
    for (int32_t factor : {1 << 20, big / 2, big}) {
        ExactBuffer buf(bytes);
        std::vector<QXBI_CIRCLE_GRID_POINT> pts(2500);
        // Outputs start at -1, so the refusal must write a count and a pattern of zeros.
        int32_t count = -1, pat[2] = {-1, -1};
        EXPECT_EQ(QXBI_CircleboardLoc_8u_C1R(img.data(), W, QXBI_SIZE{W, H}, factor, img.data(), W, QXBI_SIZE{W, H},
                                             pts.data(), &count, pat, &prm, QXBI_SIZE{7, 6}, buf.p),
                  QXB_STS_ERR_FEW_CORNERS)
            << factor;
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(pat[0] == 0 && pat[1] == 0);
    }
}

// The landscape turn maps column c to row cols - 1 - c. Labels far outside
// the pattern (a caller's labels are not bounded) overflowed that difference
// (UBSan); it wraps modulo 2^32 now, the same value for every label inside.
TEST(TargetHostile, LandscapeTurnOfLabelsFarOutsideThePattern) {
    const int32_t big = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
    const int32_t cols = 3, rows = 5;
    // (column, row) labels, and the reference turn in 64 bits reduced
    // modulo 2^32.
    const int32_t labels[][2] = {{low, 0}, {big, 1}, {2, low}, {1, big}, {0, 4}, {-7, 2}};
    const int n = 6;
    // Computes cols - 1 - c in 64 bits, then takes it modulo 2^32. c = INT32_MIN gives 2 + 2^31,
    // which wraps to INT32_MIN + 2; c = INT32_MAX gives INT32_MIN + 3; c = -7 gives 9.
    auto turned = [&](int32_t c) {
        const int64_t v = static_cast<int64_t>(cols) - 1 - c;
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    };
    // The expected result, row-major sorted (distinct rows after the turn).
    std::vector<std::array<int32_t, 2>> want;
    // After the turn the new column is the old row and the new row is the turned old column.
    for (const auto& l : labels) want.push_back({l[1], turned(l[0])});
    // The turned rows are INT32_MIN + 2, INT32_MIN + 3, 0, 1, 2 and 9, all distinct, so sorting on
    // the row alone gives one order: (0, INT32_MIN + 2), (1, INT32_MIN + 3), (INT32_MIN, 0),
    // (INT32_MAX, 1), (4, 2), (2, 9).
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });

    std::vector<QXBI_CIRCLE_CANDIDATE> cand(n);
    for (int i = 0; i < n; ++i) {
        cand[i] = QXBI_CIRCLE_CANDIDATE{};
        cand[i].col = labels[i][0];
        cand[i].row = labels[i][1];
        cand[i].index = i + 1;
    }
    // The call rewrites this in place, as the check below shows.
    int32_t pattern[2] = {cols, rows};
    uint64_t bytes = 0;
    QXBI_CRS_long_width_short_height_BufferSize(&bytes, n);
    {
        ExactBuffer buf(bytes);
        QXBI_CRS_long_width_short_height(cand.data(), pattern, n, buf.p);
    }
    // The pattern comes back with its sides swapped: 5 x 3.
    EXPECT_TRUE(pattern[0] == rows && pattern[1] == cols);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(cand[i].col, want[i][0]) << i;
        EXPECT_EQ(cand[i].row, want[i][1]) << i;
    }

    // Every point is (1, 1), so only the ids decide the result; the checkerboard form must match
    // the circle form's labels and order.
    std::vector<float> pts(2 * n, 1.0f);
    std::vector<int32_t> ids;
    for (const auto& l : labels) ids.insert(ids.end(), {l[0], l[1]});
    QXBI_SIZE p{cols, rows};
    QXBI_CB_long_width_short_height_BufferSize(&bytes, n);
    {
        ExactBuffer buf(bytes);
        QXBI_CB_long_width_short_height(pts.data(), ids.data(), &p, n, buf.p);
    }
    EXPECT_TRUE(p.width == rows && p.height == cols);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ids[2 * i], want[i][0]) << i;
        EXPECT_EQ(ids[2 * i + 1], want[i][1]) << i;
    }
}

// The perspective removal gives 0 for a sample whose ceiling falls outside
// the source, testing u <= width - 1 in f32. For a width above 2^24 that
// difference rounded up to the width itself (2^24 + 4 - 1 rounds to
// 2^24 + 4), so a sample at u = width read one column past the row (past
// the buffer on the last row). A mild perspective makes u climb through the
// width in steps below the float spacing there, so one sample lands on it.
TEST(TargetHostile, PerspectRemoveNeverSamplesPastAWideRow) {
    // Just above 2^24, where f32 no longer holds every integer: W - 1 rounds to W.
    const int32_t W = (1 << 24) + 4;
    // Two rows, so row 0's last column is followed directly by row 1.
    std::vector<uint8_t> src(2 * static_cast<size_t>(W), 9);
    src[static_cast<size_t>(W)] = 200;  // row 1, column 0: right after row 0
    const float dstPts[8] = {0, 0, 1000, 0, 1000, 1000, 0, 1000};
    const float srcPts[8] = {0, 0, 2000.0f / 1.00003f, 0, 2000.0f / 1.00003f, 1000.0f / 1.00003f, 0, 1000};
    const int32_t DW = 13000000;
    // Prefilled with 77, so every sample at or past the width must have been written as 0.
    std::vector<uint8_t> dst(static_cast<size_t>(DW), 77);
    float H[9];
    int32_t status = 0;
    // The removal's scratch has a fixed size, given by a constant.
    ExactBuffer buf(QXBI_PERSPECT_REMOVE_BUFFER_SIZE);
    // A return of 1 is success here; H comes back filled and is used below.
    ASSERT_EQ(QXBI_PerspectRemove(dstPts, srcPts, 4, src.data(), W, QXBI_SIZE{W, 2}, DW, QXBI_SIZE{DW, 1}, H,
                                  dst.data(), &status, buf.p),
              1);
    // Output row 0: u = (H0 x + H2) / (H6 x + H8), as the removal forms it.
    int32_t onTheWidth = 0;
    for (int32_t x = 0; x < DW; ++x) {
        const float fx = static_cast<float>(x);
        const float u = (H[0] * fx + 0.0f + H[2]) / (H[6] * fx + 0.0f + H[8]);
        if (u >= static_cast<float>(W)) {
            onTheWidth += u == static_cast<float>(W);
            // An ASSERT stops at the first bad pixel instead of reporting millions.
            ASSERT_EQ(dst[static_cast<size_t>(x)], 0) << "x " << x << " u " << u;
        }
    }
    ASSERT_GE(onTheWidth, 1) << "no sample lands on the width: the case does not test the bound";
}

// The refinement's Gaussian weights took the square of each offset in int32:
// a long thin window (a half side above 46340, its scratch still a few tens
// of megabytes) overflowed it (UBSan). The square is formed in f32 now (the
// same bits wherever the integer square fitted); a patch that cannot fit
// the image leaves the point at its start.
TEST(TargetHostile, SubpixWithALongThinWindow) {
    const std::vector<uint8_t> img = Checker(24, 24, 6);
    // Half sides near 25000, far beyond what fits the 24 x 24 image, in both orientations.
    for (const QXBI_SIZE win : {QXBI_SIZE{50000, 1}, QXBI_SIZE{1, 50000}}) {
        uint64_t bytes = 0;
        _QXBI_ChessboardCornerGetSubpixBufferSize_8u(win, &bytes);
        // The scratch for these windows must stay below 64 MiB.
        ASSERT_LT(bytes, 64u << 20);
        ExactBuffer scratch(bytes);
        float pts[4] = {12.3f, 11.8f, 6.0f, 18.0f};
        _QXBI_ChessboardCornerGetSubpix_8u_C1R(img.data(), 24, QXBI_SIZE{24, 24}, pts, 2, win, 20, scratch.p, 1e-4f);
        // Every coordinate must come back bit for bit as it started.
        EXPECT_TRUE(pts[0] == 12.3f && pts[1] == 11.8f && pts[2] == 6.0f && pts[3] == 18.0f)
            << win.width << "x" << win.height;
    }
}

// Polynomial degrees: d means d + 1 coefficients, so a negative degree is a
// polynomial without coefficients. PloyAdd aligned its operands with d - dp
// and PloyMul bounded its product by dp + dq in 32 bits: a degree far below
// zero overflowed both (UBSan). Formed in 64 bits, the empty operand adds
// nothing and an empty product writes nothing.
TEST(TargetHostile, GfPolynomialsWithDegreesFarBelowZero) {
    const int32_t low = std::numeric_limits<int32_t>::min();
    const uint32_t p[4] = {1, 2, 3, 4}, q[4] = {5, 6, 7, 8};
    struct Case {
        int32_t dp, dq;
        std::vector<uint32_t> want;  // out[0..4] after the sum
    };
    // Degree 3 means four coefficients. Against an empty operand the sum is the other operand.
    // out[4] must stay 99, so only four entries are written.
    const Case sums[] = {{3, low, {1, 2, 3, 4, 99}}, {low, 3, {5, 6, 7, 8, 99}}, {-1, 3, {5, 6, 7, 8, 99}}};
    for (const Case& c : sums) {
        uint32_t out[5] = {99, 99, 99, 99, 99};
        QXBI_GF_PloyAdd(p, c.dp, q, c.dq, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 5), c.want) << c.dp << " " << c.dq;
    }
    for (const auto& d :
         {std::array<int32_t, 2>{low, -1}, std::array<int32_t, 2>{-1, low}, std::array<int32_t, 2>{low, low}}) {
        uint32_t out[5] = {99, 99, 99, 99, 99};
        QXBI_GF_PloyMul(p, d[0], q, d[1], out);
        // With either degree negative the product writes none of the five entries.
        EXPECT_EQ(std::vector<uint32_t>(out, out + 5), std::vector<uint32_t>(5, 99u)) << d[0] << " " << d[1];
    }
}

// The checkerboard drivers pass their scratch on to the corner search and
// the grid ordering, which refuse a scratch off its alignment: the checked
// drivers reported that as "fewer than 4 corners" with no sign of the cause.
// They refuse such a scratch with QXB_STS_ERR_MEM_ADDR_ALIGN before they
// write anything; an 8-aligned scratch gives what a 128-aligned one gives.
TEST(TargetHostile, CheckerboardDriversRefuseAScratchOffItsAlignment) {
    const int w = 160, h = 120;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h, 128);
    // An 8 x 6 block of 12-pixel squares (96 / 12 by 72 / 12) on grey 128 gives 7 x 5 inner
    // corners, the pattern the config's first two fields name.
    for (int y = 24; y < 96; ++y)
        for (int x = 32; x < 128; ++x)
            img[static_cast<size_t>(y) * w + x] = (((x - 32) / 12 + (y - 24) / 12) & 1) ? 230 : 25;
    // An all-zero mask for the masked forms.
    const std::vector<uint8_t> mask(img.size(), 0);
    const QXBI_SIZE size{w, h};
    const QXBI_CHECKERBOARD_CORNER_CFG cfg{7, 5, 30, 20, 3, 1, 1, 0, 0};
    uint64_t bytes = 0, bytesM = 0;
    // Both sizes are taken without a pool; the masked forms get their own size.
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u(nullptr, 0, size, &bytes), 0u);
    ASSERT_EQ(QXBI_CheckerboardCornerSymBufferSize_8u_M(nullptr, 0, size, &bytesM), 0u);
    for (int form = 0; form < 4; ++form) {
        // Bit 0 picks the masked form and bit 1 the multi-board form, so the four forms cover
        // every pair.
        const bool masked = form & 1, multi = form & 2;
        // The reference is reset for each form, so each form is compared only with its own
        // offset-0 result.
        std::vector<float> refPts;
        QXB_ALG_STATUS refSt = 0;
        for (size_t off : {0, 1, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << "form " << form << " offset " << off);
            // 16 spare bytes so every offset still leaves the exact size after it.
            ExactBuffer b((masked ? bytesM : bytes) + 16);
            void* scratch = static_cast<uint8_t*>(b.p) + off;
            // Every output is preset to -1 (boards to 3), so a refusal that writes anything shows
            // up.
            std::vector<float> pts(20000, -1.0f);
            std::vector<int32_t> ids(20000, -1), counts(15, -1);
            std::vector<QXBI_SIZE> pats(15, QXBI_SIZE{-1, -1});
            int32_t count = -1, boards = 3;
            QXB_ALG_STATUS st = 0;
            if (!multi && !masked)
                st = QXBI_CheckerboardCornerSym_8u_C1R(img.data(), w, size, pts.data(), ids.data(), &count, pats.data(),
                                                       &cfg, scratch, nullptr, 0);
            else if (!multi)
                st = QXBI_CheckerboardCornerSym_8u_C1RM(img.data(), w, mask.data(), w, size, pts.data(), ids.data(),
                                                        &count, pats.data(), &cfg, scratch, nullptr, 0);
            else if (!masked)
                st = QXBI_CheckerboardCornerSymMul_8u_C1R(img.data(), w, size, pts.data(), ids.data(), counts.data(),
                                                          pats.data(), &boards, &cfg, scratch, nullptr, 0);
            else
                st = QXBI_CheckerboardCornerSymMul_8u_C1RM(img.data(), w, mask.data(), w, size, pts.data(), ids.data(),
                                                           counts.data(), pats.data(), &boards, &cfg, scratch, nullptr,
                                                           0);
            // Offsets 1, 2 and 4 are refused here: these drivers need 8-byte alignment, not 4.
            if (off % 8 != 0) {
                EXPECT_EQ(st, QXB_STS_ERR_MEM_ADDR_ALIGN);
                EXPECT_EQ(count, -1);
                EXPECT_EQ(boards, 3);
                EXPECT_EQ(counts[0], -1);
                EXPECT_EQ(pats[0].width, -1);
                EXPECT_TRUE(std::all_of(pts.begin(), pts.end(), [](float v) { return v == -1.0f; }));
            } else if (off == 0) {
                // Offset 0 must succeed, which also makes it a real reference for offset 8.
                EXPECT_EQ(st, 0u);
                refSt = st;
                refPts = pts;
            } else {
                EXPECT_EQ(st, refSt);
                EXPECT_EQ(0, std::memcmp(pts.data(), refPts.data(), sizeof(float) * pts.size()));
            }
        }
    }
}

// A scratch placed off the 4-byte alignment of the f32, i32 and u32 arrays
// carved from it (8 for the grid ordering's sort keys) was used as it
// stood: misaligned typed accesses (UBSan).
// The corner search, the sub-pixel refinement, the grid ordering, the
// Reed-Solomon correction and the mark decoder refuse it now and write
// nothing (the unchecked decoder only marks its marks not decoded); a
// scratch on the boundary a routine needs that is not 16-aligned gives what
// an aligned one gives.
TEST(TargetHostile, ScratchOffItsAlignmentIsRefused) {
    const int w = 120, h = 90;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = ((x / 9 + y / 9) & 1) ? 220 : 30;
    const std::vector<uint8_t> excl(img.size(), 0);
    const QXBI_SIZE size{w, h};
    const size_t offsets[] = {0, 1, 2, 3, 4, 8, 12};
    // Offsets 1, 2 and 3 are misaligned for the f32, i32 and u32 arrays; 4, 8 and 12 are not.
    auto misaligned = [](size_t off) { return off % 4 != 0; };

    // Corner search.
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 1, size, &bytes);
    std::vector<float> ref;
    for (size_t off : offsets) {
        SCOPED_TRACE(off);
        ExactBuffer b(bytes + 16);
        // Room for the routine's maximum, preset to -1 so a refusal that writes anything shows up.
        std::vector<float> pts(2 * QXBI_CHECKERBOARD_LOC_MAX, -1.0f);
        int32_t count = -1;
        _QXBI_CheckerboardLocSym_8u_C1R_mt(img.data(), w, excl.data(), w, size, pts.data(), &count,
                                           QXBI_CHECKERBOARD_LOC_PARAM{30, 5, 5, 10000},
                                           static_cast<uint8_t*>(b.p) + off, nullptr, 1);
        if (misaligned(off)) {
            EXPECT_EQ(count, 0);
            EXPECT_TRUE(std::all_of(pts.begin(), pts.end(), [](float v) { return v == -1.0f; }));
        } else if (off == 0) {
            // Offset 0 must find corners, so the comparisons at 4, 8 and 12 are not between two
            // empty results.
            ASSERT_GT(count, 0);
            ref.assign(pts.begin(), pts.begin() + 2 * count);
        } else {
            ASSERT_EQ(count, static_cast<int32_t>(ref.size() / 2));
            EXPECT_EQ(0, std::memcmp(pts.data(), ref.data(), sizeof(float) * ref.size()));
        }
    }

    // Sub-pixel refinement, both forms.
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{5, 5}, &bytes);
    for (int form = 0; form < 2; ++form) {
        // Both forms have the same type, so one function pointer holds either.
        auto refine = form == 0 ? _QXBI_ChessboardCornerGetSubpix_8u_C1R : _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2;
        const std::vector<float> start = {45.3f, 36.4f, 54.6f, 27.2f};
        std::vector<float> refined;
        for (size_t off : offsets) {
            SCOPED_TRACE(testing::Message() << "form " << form << " offset " << off);
            ExactBuffer b(bytes + 16);
            std::vector<float> pts = start;
            refine(img.data(), w, size, pts.data(), 2, QXBI_SIZE{5, 5}, 40, static_cast<uint8_t*>(b.p) + off, 0.001f);
            if (misaligned(off)) {
                EXPECT_EQ(pts, start);
            } else if (off == 0) {
                // Offset 0 must move the points, so an unchanged result at other offsets cannot
                // pass as equal.
                EXPECT_NE(pts, start);
                refined = pts;
            } else {
                EXPECT_EQ(0, std::memcmp(pts.data(), refined.data(), sizeof(float) * pts.size()));
            }
        }
    }

    // Grid ordering of a 10 x 9 grid of the image's corners.
    std::vector<float> corners;
    // 12 columns by 9 rows at multiples of 9: 108 points on the image's square corners.
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 12; ++c) {
            corners.push_back(9.0f * c);
            corners.push_back(9.0f * r);
        }
    const int32_t n = static_cast<int32_t>(corners.size() / 2);
    _QXBI_CheckerboardCornerSortBufferSize_8u(n, &bytes);
    uint32_t sorted = 0;
    for (size_t off : offsets) {
        SCOPED_TRACE(testing::Message() << "sort offset " << off);
        ExactBuffer b(bytes + 16);
        std::vector<float> points(corners.size(), -1.0f);
        std::vector<int32_t> ids(corners.size(), -1);
        // count, pattern and the points start at values a refusal must replace or leave as they
        // are.
        uint32_t count = 7;
        QXBI_SIZE pattern{7, 7};
        QXB_ALG_STATUS status = 0;
        _QXBI_CheckerboardCornerSort_8u_C1R(img.data(), w, size, corners.data(), n, points.data(), ids.data(), &count,
                                            &pattern, &status, QXBI_CB_SORT_CFG{4, 12, 9, 0, 1},
                                            static_cast<uint8_t*>(b.p) + off);
        // The ordering's blocks hold 8-byte sort keys.
        if (off % 8 != 0) {
            EXPECT_EQ(status, QXB_STS_ERR);
            EXPECT_EQ(count, 0u);
            EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](float v) { return v == -1.0f; }));
        } else if (off == 0) {
            EXPECT_EQ(status, 0u);
            EXPECT_GT(count, 4u);
            sorted = count;
        } else {
            // Offset 8 must sort as many points as offset 0.
            EXPECT_EQ(count, sorted);
        }
    }

    // Reed-Solomon correction of a word with one flipped bit.
    _QXBI_ErrorCorrectBufferSize(18, 24, &bytes);
    // 24 symbols of 8 bit words. Word 37 is bit 5 of symbol 4 (37 = 4 * 8 + 5), so one symbol is
    // wrong and the rest are zero.
    std::vector<uint32_t> bits(8 * 24, 0);
    bits[37] = 1;
    for (size_t off : offsets) {
        SCOPED_TRACE(testing::Message() << "correction offset " << off);
        ExactBuffer b(bytes + 16);
        std::vector<uint32_t> out(24, 0xABCDu);
        const int32_t st = QXBI_ErrorCorrect(bits.data(), 18, 24, out.data(), static_cast<uint8_t*>(b.p) + off);
        if (misaligned(off)) {
            // The same status the checked decoder gives below; the output must keep its 0xABCD
            // fill.
            EXPECT_EQ(st, static_cast<int32_t>(0x10000006));
            EXPECT_EQ(out, std::vector<uint32_t>(24, 0xABCDu));
        } else {
            EXPECT_EQ(st, 0);
            // Corrected, every symbol is 0.
            EXPECT_EQ(out, std::vector<uint32_t>(24, 0u));
        }
    }

    // Mark decoder: the checked form refuses, the unchecked one reads no mark.
    _QXBI_DeCodeBufferSize_8u(&bytes);
    const float quad[8] = {20, 20, 80, 20, 60, 80, 20, 80};
    // Only offsets 1 to 3 are run, each of them misaligned.
    for (size_t off : {size_t{1}, size_t{2}, size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "decoder offset " << off);
        ExactBuffer b(bytes + 16);
        QXBI_DECODE_RESULT r;
        // Filled with 0x5A bytes, so the refusal must leave the result byte for byte as it was.
        std::memset(&r, 0x5A, sizeof r);
        EXPECT_EQ(QXBI_DeCode_8u(1, quad, img.data(), w, size, &r, static_cast<uint8_t*>(b.p) + off), 0x10000006u);
        QXBI_DECODE_RESULT untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        EXPECT_EQ(0, std::memcmp(&r, &untouched, sizeof r));
        // The unchecked form returns nothing to test; it must mark the one mark as not decoded.
        _QXBI_DeCode_8u(1, quad, img.data(), w, size, &r, static_cast<uint8_t*>(b.p) + off);
        EXPECT_EQ(r.valid[0], 0u);
    }
}

}  // namespace
