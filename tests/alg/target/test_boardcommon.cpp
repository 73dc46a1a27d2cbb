// Board-detection helpers against brute force and double-precision
// references: rectangle check and sums, window statistics, similarities,
// sign templates, corner angle, sorts, sampling, maxima, banded mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_boardcommon.h"

namespace {

using qxtest::ExactBuffer;

QXBI_SIZE Sz(int w, int h) { return QXBI_SIZE{w, h}; }
QXBI_POINT Pt(int x, int y) { return QXBI_POINT{x, y}; }

// Row-major W × H bytes with no padding, each byte taken as the low 8 bits of one mt19937 draw.
// The same seed always yields the same image.
std::vector<uint8_t> Noise(int W, int H, uint32_t seed) {
    std::vector<uint8_t> img(static_cast<size_t>(W) * H);
    std::mt19937 rng(seed);
    for (auto& v : img) v = static_cast<uint8_t>(rng() & 0xFF);
    return img;
}

// An ideal checkerboard corner centred in an n x n window (n odd): the
// centre row and column, which the edges pass through, are mid-grey.
std::vector<uint8_t> Corner(int n, uint8_t lo, uint8_t hi) {
    // For example, n = 5, lo = 30, hi = 220 gives h = 2. The top-left and bottom-right 2 × 2
    // blocks are 220, the other two are 30, and row 2 and column 2 are (30 + 220) / 2 = 125.
    std::vector<uint8_t> img(static_cast<size_t>(n) * n);
    const int h = n / 2;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            img[static_cast<size_t>(r) * n + c] = (r == h || c == h)     ? static_cast<uint8_t>((lo + hi) / 2)
                                                  : ((r < h) == (c < h)) ? hi
                                                                         : lo;
    return img;
}

TEST(BoardCommonEdgeCases, Table) {
    // A zero-size rectangle placed one past the last corner is accepted. The cases below expect
    // 0x10000000 for a negative origin, for a full-size rectangle shifted by one pixel and for a
    // negative width.
    EXPECT_EQ(QXBI_Commom_check_rect(Sz(10, 8), Pt(10, 8), Sz(0, 0)), 0u);
    EXPECT_EQ(QXBI_Commom_check_rect(Sz(10, 8), Pt(-1, 0), Sz(1, 1)), 0x10000000u);
    EXPECT_EQ(QXBI_Commom_check_rect(Sz(10, 8), Pt(0, 0), Sz(10, 8)), 0u);
    EXPECT_EQ(QXBI_Commom_check_rect(Sz(10, 8), Pt(1, 0), Sz(10, 8)), 0x10000000u);
    EXPECT_EQ(QXBI_Commom_check_rect(Sz(10, 8), Pt(0, 0), Sz(-1, 2)), 0x10000000u);
    // Sums that wrap in 32 bits are compared in 64: refused.
    const int32_t big = std::numeric_limits<int32_t>::max();
    // big + 10 and (big - 2) + big both overflow int32.
    EXPECT_EQ(QXBI_Commom_check_rect(Sz(big, big), Pt(big, 0), Sz(10, 1)), 0x10000000u);
    EXPECT_EQ(QXBI_Commom_check_rect(Sz(big, big), Pt(0, big - 2), Sz(1, big)), 0x10000000u);

    float A[9], B[9];
    // For radius 1 the templates are 3 × 3. A holds ±1 on the four corners, B holds ±1 on the four
    // edge midpoints, and both centres are 0.
    QXBI_Commom_angle_weight_matrix(1, A, B);
    const float wantA[9] = {-1, 0, 1, 0, 0, 0, 1, 0, -1};
    const float wantB[9] = {0, -1, 0, 1, 0, 1, 0, -1, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(A[i], wantA[i]) << i;
        EXPECT_EQ(B[i], wantB[i]) << i;
    }

    const std::vector<uint8_t> img = {10, 20, 30, 40, 250, 60, 70, 80, 90};
    uint8_t m = 0;
    ASSERT_EQ(QXBI_Commom_img_gray_mean_cal(img.data(), 3, Sz(3, 3), Pt(0, 0), Sz(3, 3), 0, 255, &m), 0u);
    EXPECT_EQ(m, 72);  // 650 / 9 = 72.2
    // 0x100 + 20 = 276 with upper bound 40. Taking only the low byte leaves the range 20..40,
    // which selects 20, 30 and 40, whose mean is 30.
    ASSERT_EQ(QXBI_Commom_img_gray_mean_cal(img.data(), 3, Sz(3, 3), Pt(0, 0), Sz(3, 3), 0x100 + 20, 40, &m), 0u);
    EXPECT_EQ(m, 30);  // the low byte of the lower bound counts
    // No pixel lies in 100..200; the test expects 128 in that case rather than an error.
    ASSERT_EQ(QXBI_Commom_img_gray_mean_cal(img.data(), 3, Sz(3, 3), Pt(0, 0), Sz(3, 3), 100, 200, &m), 0u);
    EXPECT_EQ(m, 128);
    ASSERT_EQ(QXBI_Commom_img_gray_mean_cal(img.data(), 3, Sz(3, 3), Pt(1, 1), Sz(2, 1), 0, 255, &m), 0u);
    EXPECT_EQ(m, 155);  // (250 + 60) / 2
    // The window from x = 2 with width 2 ends at 4, past the 3-pixel width.
    EXPECT_EQ(QXBI_Commom_img_gray_mean_cal(img.data(), 3, Sz(3, 3), Pt(2, 2), Sz(2, 1), 0, 255, &m), 0x10000000u);

    // Two equal maxima: the upper one, then the left one.
    const std::vector<int32_t> vals = {1, 9, 3, 9, 2, 9, 9, 0, 1};
    int32_t mx = 0;
    QXBI_POINT at{};
    // Window rows 1 and 2 hold {9, 2, 9} and {9, 0, 1}, so 9 occurs at (0,1), (2,1) and (0,2), and
    // (0,1) is expected.
    QXBI_Commom_find_img_value_max_32s(vals.data(), 3, Sz(3, 3), Pt(0, 1), Sz(3, 2), &mx, &at);
    EXPECT_EQ(mx, 9);
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 1);
    // With a zero-width window no pixel is visited; the expected outputs are -2147483647 and (-1,
    // -1).
    QXBI_Commom_find_img_value_max_32s(vals.data(), 3, Sz(3, 3), Pt(0, 0), Sz(0, 3), &mx, &at);
    EXPECT_EQ(mx, -2147483647);
    EXPECT_EQ(at.x, -1);
    EXPECT_EQ(at.y, -1);

    float v[2], d = 0;
    // (4,7) - (1,3) = (3,4), which has length 5. The unit vector is therefore (0.6, 0.8) and the
    // distance is 5.
    QXBI_Commom_two_point_v(v, QXBI_POINT_32F{4, 7}, QXBI_POINT_32F{1, 3});
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.8f);
    QXBI_Calib_Common_two_point_dis(&d, QXBI_POINT_32F{4, 7}, QXBI_POINT_32F{1, 3});
    EXPECT_FLOAT_EQ(d, 5.0f);

    // Sub-sampling by 3.
    const std::vector<uint8_t> src = Noise(12, 9, 1);
    std::vector<uint8_t> dst(4 * 3);
    // A 12 × 9 source yields a 4 × 3 result, where dst[r][c] is expected to be src[3r][3c].
    QXBI_Commom_sample_img(src.data(), 12, dst.data(), 4, Sz(4, 3), 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[r * 4 + c], src[r * 3 * 12 + c * 3]);
}

// Brute-force window sums, wrapping like the helper.
TEST(BoardCommonRectSum, AgainstBruteForce) {
    std::mt19937 rng(4);
    const int W = 23, H = 17;
    std::vector<int32_t> src(static_cast<size_t>(W) * H);
    // The helper's sums are modelled in uint32, so the reference wraps the same way.
    for (auto& v : src) v = static_cast<int32_t>(rng());  // large values: sums wrap
    uint64_t bytes = 0;
    QXBI_Commom_rect_sum_32s_bufferSize_8u(Sz(W, H), &bytes);
    // Four bytes per pixel, rounded up to a multiple of 128. For 23 × 17 that is 391 × 4 = 1564,
    // giving 1664.
    EXPECT_EQ(bytes, (4u * W * H + 127) / 128 * 128);
    ExactBuffer scratch(bytes);
    const int dstStep = W + 3;
    for (QXBI_SIZE win : {Sz(1, 1), Sz(1, 5), Sz(4, 1), Sz(5, 3), Sz(W, H), Sz(W, 1), Sz(7, H)}) {
        // dstStep leaves 3 columns of padding and the buffer starts filled with 0x5A5A5A5A. Every
        // in-image cell must be overwritten, including those the window does not fit, which are
        // expected to hold 0.
        std::vector<int32_t> dst(static_cast<size_t>(dstStep) * H, 0x5A5A5A5A);
        ASSERT_EQ(QXBI_Commom_rect_sum_32s(src.data(), W, dst.data(), dstStep, Sz(W, H), win, scratch.p), 0u);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t want = 0;
                // Only origins whose window fits inside the image get a sum. For example, win 5 ×
                // 3 sums for x ≤ 18 and y ≤ 14.
                if (x <= W - win.width && y <= H - win.height) {
                    for (int r = 0; r < win.height; ++r)
                        for (int c = 0; c < win.width; ++c) want += static_cast<uint32_t>(src[(y + r) * W + x + c]);
                }
                ASSERT_EQ(static_cast<uint32_t>(dst[y * dstStep + x]), want)
                    << win.width << "x" << win.height << " at " << x << "," << y;
            }
    }
    std::vector<int32_t> dst(static_cast<size_t>(W) * H);
    // Windows of zero width or height, or larger than the image in either direction, are expected
    // to return 0x10000000.
    for (QXBI_SIZE bad : {Sz(0, 1), Sz(1, 0), Sz(W + 1, 1), Sz(1, H + 1)})
        EXPECT_EQ(QXBI_Commom_rect_sum_32s(src.data(), W, dst.data(), W, Sz(W, H), bad, scratch.p), 0x10000000u);
    uint64_t huge = 0;
    // 4 × 70000 × 70000 = 19 600 000 000, which exceeds 32 bits. It is already a multiple of 128,
    // so rounding does not change it and the exact 64-bit value is expected.
    QXBI_Commom_rect_sum_32s_bufferSize_8u(Sz(70000, 70000), &huge);
    EXPECT_EQ(huge, 4ull * 70000 * 70000);
}

struct Stats {
    double mean, dev;
};

// Mean and root summed squared deviation without the centre pixel.
Stats RefStats(const std::vector<uint8_t>& img, int step, int x, int y, int w, int h) {
    std::vector<double> v;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (!(r == h / 2 && c == w / 2)) v.push_back(img[static_cast<size_t>(y + r) * step + x + c]);
    double m = std::accumulate(v.begin(), v.end(), 0.0) / v.size(), s = 0;
    for (double a : v) s += (a - m) * (a - m);
    return {m, std::sqrt(s)};
}

TEST(BoardCommonStats, WindowInfoAgainstDouble) {
    const int W = 40, H = 30;
    const std::vector<uint8_t> img = Noise(W, H, 2);
    for (QXBI_SIZE win : {Sz(3, 3), Sz(7, 5), Sz(2, 9), Sz(11, 11)}) {
        float m = 0, d = 0;
        ASSERT_EQ(QXBI_Commom_neigb_img_info(img.data(), W, Sz(W, H), Pt(5, 4), win, &m, &d), 0u);
        const Stats s = RefStats(img, W, 5, 4, win.width, win.height);
        EXPECT_NEAR(m, s.mean, 1e-4 * s.mean);
        EXPECT_NEAR(d, s.dev, 2e-3 * s.dev);
    }
    // Seeding m and d with 7 lets the test confirm at the end that refused calls leave the outputs
    // untouched.
    float m = 7, d = 7;
    // One pixel has no neighbourhood: refused instead of 0/0.
    EXPECT_EQ(QXBI_Commom_neigb_img_info(img.data(), W, Sz(W, H), Pt(3, 3), Sz(1, 1), &m, &d), 0x10000000u);
    EXPECT_EQ(QXBI_Commom_neigb_img_info(img.data(), W, Sz(W, H), Pt(W, H), Sz(0, 0), &m, &d), 0x10000000u);
    // 35 + 7 = 42 exceeds the width of 40.
    EXPECT_EQ(QXBI_Commom_neigb_img_info(img.data(), W, Sz(W, H), Pt(35, 0), Sz(7, 3), &m, &d), 0x10000000u);
    EXPECT_EQ(m, 7.0f);
}

// Correlation, centre excluded, of window a with b turned by k quarter turns.
double RefCorr(const std::vector<uint8_t>& a, int sa, int ax, int ay, const std::vector<uint8_t>& b, int sb, int bx,
               int by, int n, int quarter) {
    std::vector<double> u, v;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            if (r == n / 2 && c == n / 2) continue;
            int rr = r, cc = c;
            if (quarter == 1) {
                rr = c;
                cc = n - 1 - r;
            } else if (quarter == 2) {
                rr = n - 1 - r;
                cc = n - 1 - c;
            }
            u.push_back(a[static_cast<size_t>(ay + r) * sa + ax + c]);
            v.push_back(b[static_cast<size_t>(by + rr) * sb + bx + cc]);
        }
    const double mu = std::accumulate(u.begin(), u.end(), 0.0) / u.size();
    const double mv = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    double suv = 0, suu = 0, svv = 0;
    for (size_t i = 0; i < u.size(); ++i) {
        suv += (u[i] - mu) * (v[i] - mv);
        suu += (u[i] - mu) * (u[i] - mu);
        svv += (v[i] - mv) * (v[i] - mv);
    }
    return suv / std::sqrt(suu * svv);
}

TEST(BoardCommonSimilarity, SelfAgainstDoubleCorrelation) {
    const int W = 60, H = 50;
    const std::vector<uint8_t> img = Noise(W, H, 3);
    // Odd windows: the centre pixel is the rotations' fixed point and the
    // values are exact correlations.
    for (int n : {3, 5, 13, 21}) {
        float r90 = 0, r180 = 0;
        // With n = 21 at (7, 9) the window ends at (27, 29), inside the 60 × 50 image.
        ASSERT_EQ(QXBI_Commom_simil_solor_value(img.data(), W, Sz(W, H), Pt(7, 9), Sz(n, n), &r90, &r180), 0u);
        EXPECT_NEAR(r90, RefCorr(img, W, 7, 9, img, W, 7, 9, n, 1), 2e-3) << n;
        EXPECT_NEAR(r180, RefCorr(img, W, 7, 9, img, W, 7, 9, n, 2), 2e-3) << n;
    }
    // An ideal corner: -1 at 90 degrees, +1 at 180.
    const std::vector<uint8_t> corner = Corner(15, 30, 220);
    float r90 = 0, r180 = 0;
    ASSERT_EQ(QXBI_Commom_simil_solor_value(corner.data(), 15, Sz(15, 15), Pt(0, 0), Sz(15, 15), &r90, &r180), 0u);
    EXPECT_NEAR(r90, -1.0f, 1e-5f);
    EXPECT_NEAR(r180, 1.0f, 1e-5f);
    // A bright 201 x 201 corner: sums beyond 32 bits.
    const std::vector<uint8_t> big = Corner(201, 240, 255);
    ASSERT_EQ(QXBI_Commom_simil_solor_value(big.data(), 201, Sz(201, 201), Pt(0, 0), Sz(201, 201), &r90, &r180), 0u);
    // For the 201-pixel corner the tolerance is widened from 2e-3 to 2e-2, and r90 must also stay
    // below -0.9.
    EXPECT_NEAR(r90, RefCorr(big, 201, 0, 0, big, 201, 0, 0, 201, 1), 2e-2);
    EXPECT_NEAR(r180, RefCorr(big, 201, 0, 0, big, 201, 0, 0, 201, 2), 2e-2);
    EXPECT_LT(r90, -0.9f);
    // Flat windows (201 x 201 of 255, or flat but for the centre) carry no
    // correlation: 0, not 0/0.
    std::vector<uint8_t> flat(201 * 201, 255);
    ASSERT_EQ(QXBI_Commom_simil_solor_value(flat.data(), 201, Sz(201, 201), Pt(0, 0), Sz(201, 201), &r90, &r180), 0u);
    EXPECT_EQ(r90, 0.0f);
    EXPECT_EQ(r180, 0.0f);
    // Only the centre pixel differs, and the centre is excluded from the statistics, so the window
    // still counts as flat.
    flat[100 * 201 + 100] = 3;
    ASSERT_EQ(QXBI_Commom_simil_solor_value(flat.data(), 201, Sz(201, 201), Pt(0, 0), Sz(201, 201), &r90, &r180), 0u);
    EXPECT_EQ(r90, 0.0f);
    EXPECT_EQ(r180, 0.0f);
    // Expected refusals for a non-square 3 × 5 window, for 55 + 6 > 60, and for a zero-size window
    // at the far corner.
    EXPECT_EQ(QXBI_Commom_simil_solor_value(img.data(), W, Sz(W, H), Pt(0, 0), Sz(3, 5), &r90, &r180), 0x10000000u);
    EXPECT_EQ(QXBI_Commom_simil_solor_value(img.data(), W, Sz(W, H), Pt(55, 0), Sz(6, 6), &r90, &r180), 0x10000000u);
    EXPECT_EQ(QXBI_Commom_simil_solor_value(img.data(), W, Sz(W, H), Pt(W, H), Sz(0, 0), &r90, &r180), 0x10000000u);
}

TEST(BoardCommonSimilarity, CrossAgainstDoubleCorrelation) {
    const int W = 50, H = 40;
    const std::vector<uint8_t> a = Noise(W, H, 5);
    std::vector<uint8_t> b = a;
    // a / 2 + 40 is at most 167, so the min never clips. The integer halving does truncate,
    // though, so b is only nearly linear in a, hence the 5e-3 tolerance on v0.
    for (auto& v : b) v = static_cast<uint8_t>(std::min(255, v / 2 + 40));  // a linear copy
    for (int n : {3, 9, 15}) {
        float mA, dA, mB, dB;
        ASSERT_EQ(QXBI_Commom_neigb_img_info(a.data(), W, Sz(W, H), Pt(4, 6), Sz(n, n), &mA, &dA), 0u);
        ASSERT_EQ(QXBI_Commom_neigb_img_info(b.data(), W, Sz(W, H), Pt(20, 11), Sz(n, n), &mB, &dB), 0u);
        float v0, v90, v180;
        // The statistics come from the neighbourhood helper and are passed in the order mA, mB,
        // dA, dB.
        ASSERT_EQ(QXBI_Commom_simil_comp_value(a.data(), W, Sz(W, H), Pt(4, 6), Sz(n, n), b.data(), W, Sz(W, H),
                                               Pt(20, 11), Sz(n, n), &v0, &v90, &v180, mA, mB, dA, dB),
                  0u);
        EXPECT_NEAR(v0, RefCorr(a, W, 4, 6, b, W, 20, 11, n, 0), 2e-3) << n;
        EXPECT_NEAR(v90, RefCorr(a, W, 4, 6, b, W, 20, 11, n, 1), 2e-3) << n;
        EXPECT_NEAR(v180, RefCorr(a, W, 4, 6, b, W, 20, 11, n, 2), 2e-3) << n;
        // The same place in the linear copy correlates fully.
        ASSERT_EQ(QXBI_Commom_neigb_img_info(b.data(), W, Sz(W, H), Pt(4, 6), Sz(n, n), &mB, &dB), 0u);
        ASSERT_EQ(QXBI_Commom_simil_comp_value(a.data(), W, Sz(W, H), Pt(4, 6), Sz(n, n), b.data(), W, Sz(W, H),
                                               Pt(4, 6), Sz(n, n), &v0, &v90, &v180, mA, mB, dA, dB),
                  0u);
        EXPECT_NEAR(v0, 1.0f, 5e-3f);
    }
    float v0 = 5, v90 = 5, v180 = 5;
    // Here dA = 0 is passed, and all three outputs are expected to be exactly 0.
    ASSERT_EQ(QXBI_Commom_simil_comp_value(a.data(), W, Sz(W, H), Pt(0, 0), Sz(5, 5), b.data(), W, Sz(W, H), Pt(0, 0),
                                           Sz(5, 5), &v0, &v90, &v180, 10, 10, 0, 3),
              0u);
    EXPECT_EQ(v0, 0.0f);
    EXPECT_EQ(v90, 0.0f);
    EXPECT_EQ(v180, 0.0f);
    // Window sizes 5 and 3 do not match.
    EXPECT_EQ(QXBI_Commom_simil_comp_value(a.data(), W, Sz(W, H), Pt(0, 0), Sz(5, 5), b.data(), W, Sz(W, H), Pt(0, 0),
                                           Sz(3, 3), &v0, &v90, &v180, 1, 1, 1, 1),
              0x10000000u);
    // 46 + 5 exceeds the width of 50.
    EXPECT_EQ(QXBI_Commom_simil_comp_value(a.data(), W, Sz(W, H), Pt(0, 0), Sz(5, 5), b.data(), W, Sz(W, H), Pt(46, 0),
                                           Sz(5, 5), &v0, &v90, &v180, 1, 1, 1, 1),
              0x10000000u);
}

TEST(BoardCommonAngle, CornerOrientation) {
    // r = 6 gives 13 × 13 templates and windows, the same size as the test images.
    const int r = 6, s = 2 * r + 1;
    std::vector<float> A(s * s), B(s * s);
    QXBI_Commom_angle_weight_matrix(r, A.data(), B.data());
    // The upright corner lines up with template A (quadrants): angle 0 or
    // pi/2 depending on the colour; a corner turned by 45 degrees with B.
    std::vector<uint8_t> img = Corner(s, 20, 200);
    float ang = 1;
    ASSERT_EQ(
        QXBI_Commom_point_angle_calculate(img.data(), s, Sz(s, s), Pt(0, 0), Sz(s, s), A.data(), B.data(), s, &ang),
        0u);
    // Dark-bright-dark: a = sum pixel x A is negative, b = 0: atan2(0, -) / 2.
    EXPECT_NEAR(std::fabs(ang), 1.5707964f, 1e-6f);
    std::vector<uint8_t> diag(static_cast<size_t>(s) * s);
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
            const int dx = x - r, dy = y - r;
            // Pixels with |dx| > |dy| form bright left and right wedges, so the edges run along
            // the diagonals. The expected angle is pi/4.
            diag[static_cast<size_t>(y) * s + x] = (std::abs(dx) > std::abs(dy)) ? 200 : 20;
        }
    ASSERT_EQ(
        QXBI_Commom_point_angle_calculate(diag.data(), s, Sz(s, s), Pt(0, 0), Sz(s, s), A.data(), B.data(), s, &ang),
        0u);
    EXPECT_NEAR(ang, 0.7853982f, 1e-6f);
    // A zero-height window gives status 0 and angle 0.
    ASSERT_EQ(
        QXBI_Commom_point_angle_calculate(diag.data(), s, Sz(s, s), Pt(0, 0), Sz(s, 0), A.data(), B.data(), s, &ang),
        0u);
    EXPECT_EQ(ang, 0.0f);
    // Starting at x = 1, the 13-wide window reaches 14, past the 13-pixel image.
    EXPECT_EQ(
        QXBI_Commom_point_angle_calculate(diag.data(), s, Sz(s, s), Pt(1, 0), Sz(s, s), A.data(), B.data(), s, &ang),
        0x10000000u);
}

// Checks the buffer size, 16 bytes per key rounded up to 128, then runs modes 0, 1 and 5. The
// reference treats mode 1 as ascending and any other mode as descending.
template <typename K>
void CheckSort(void (*fn)(const K*, int32_t, int32_t*, uint32_t, void*), const std::vector<K>& keys) {
    const int n = static_cast<int>(keys.size());
    uint64_t bytes = 0;
    QXBI_Commom_Sort_BufferSize(&bytes, n);
    EXPECT_EQ(bytes, (16u * n + 127) / 128 * 128);
    ExactBuffer scratch(bytes);
    for (uint32_t mode : {0u, 1u, 5u}) {
        // Index array starts as a scrambled permutation, so the pairing
        // {keys[i], index[i]} is visible.
        std::vector<int32_t> idx(static_cast<size_t>(n));
        // 7 is coprime to 17 and 200, so idx is a permutation offset by 100. For n = 3 it is {103,
        // 101, 102}.
        for (int i = 0; i < n; ++i) idx[i] = (i * 7 + 3) % std::max(n, 1) + 100;
        std::vector<int32_t> pos(static_cast<size_t>(n));
        std::iota(pos.begin(), pos.end(), 0);
        // The index permutation comes from std::stable_sort, so tied keys must come out in input
        // order. This also checks that the routine under test is stable.
        std::stable_sort(pos.begin(), pos.end(),
                         [&](int a, int b) { return mode == 1 ? keys[a] < keys[b] : keys[a] > keys[b]; });
        std::vector<int32_t> want(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) want[i] = idx[pos[i]];
        const std::vector<K> before = keys;
        fn(keys.data(), n, idx.data(), mode, scratch.p);
        EXPECT_EQ(idx, want) << "mode " << mode;
        // The routine must reorder only idx and leave the keys untouched.
        EXPECT_EQ(keys, before);
    }
}

TEST(BoardCommonSort, StableForEveryKeyTypeAndMode) {
    std::mt19937 rng(8);
    for (int n : {1, 2, 3, 17, 200}) {
        std::vector<double> k64(n);
        std::vector<float> k32(n);
        std::vector<int32_t> ks(n);
        std::vector<uint8_t> k8(n);
        for (int i = 0; i < n; ++i) {
            // v runs from -4 to 4. Each key type scales it exactly, and k8 adds 4 so the keys stay
            // unsigned while keeping the same order and ties.
            const int v = static_cast<int>(rng() % 9) - 4;  // many ties
            k64[i] = v * 0.5;
            k32[i] = static_cast<float>(v) * 0.25f;
            ks[i] = v * 100000;
            k8[i] = static_cast<uint8_t>(v + 4);
        }
        CheckSort(QXBI_Calib_Common_sort_64f, k64);
        CheckSort(QXBI_Calib_Common_sort_32f, k32);
        CheckSort(QXBI_Calib_Common_sort_32s, ks);
        CheckSort(QXBI_Calib_Common_sort_8u, k8);
    }
    // {2, 1, 2}: ascending gives 1 then the two 2s in input order;
    // descending the two 2s first.
    const std::vector<int32_t> keys = {2, 1, 2};
    uint64_t bytes = 0;
    QXBI_Commom_Sort_BufferSize(&bytes, 3);
    ExactBuffer scratch(bytes);
    std::vector<int32_t> idx = {0, 1, 2};
    // Ascending over {2, 1, 2}: key 1 at index 1 comes first, then the two 2s at indices 0 and 2
    // in input order, giving {1, 0, 2}.
    QXBI_Calib_Common_sort_32s(keys.data(), 3, idx.data(), 1, scratch.p);
    EXPECT_EQ(idx, (std::vector<int32_t>{1, 0, 2}));
    idx = {0, 1, 2};
    QXBI_Calib_Common_sort_32s(keys.data(), 3, idx.data(), 0, scratch.p);
    EXPECT_EQ(idx, (std::vector<int32_t>{0, 2, 1}));
    // n = 0 writes nothing.
    idx = {9, 9, 9};
    // The scratch is still sized for 3 keys; with n = 0, idx must keep its 9s.
    QXBI_Calib_Common_sort_32s(keys.data(), 0, idx.data(), 1, scratch.p);
    EXPECT_EQ(idx, (std::vector<int32_t>{9, 9, 9}));
}

}  // namespace
