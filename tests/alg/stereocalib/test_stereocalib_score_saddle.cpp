// Saddle score: window statistics against a brute-force reference written
// here (direct correlation sums, Otsu in double, flood-fill labelling), the
// score arithmetic on its exact cases, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qx_test_image.h"
#include "qxbi_calib_score.h"

namespace {

// Unpadded images: the step is the width.
using Image = qxtest::Image<uint8_t>;

// Blobs of a few grey levels on a flat background: Otsu's criterion has
// no near-ties between different thresholds, so a double reference picks the
// same threshold as the single-precision code.
Image Textured(int32_t w, int32_t h, uint32_t seed) {
    // The image is made of 7 × 5 tiles, each one of four grey levels picked by a fixed-seed
    // mt19937, so it is the same on every run; the min clips the tiles at the right and bottom
    // edges.
    Image im(w, h, 0);
    std::mt19937 rng(seed);
    const uint8_t levels[4] = {20, 90, 160, 230};
    for (int32_t by = 0; by < h; by += 5)
        for (int32_t bx = 0; bx < w; bx += 7) {
            const uint8_t v = levels[rng() % 4];
            for (int32_t y = by; y < std::min(h, by + 5); ++y)
                for (int32_t x = bx; x < std::min(w, bx + 7); ++x) im.at(x, y) = v;
        }
    return im;
}

// Asks the size function and allocates exactly that many bytes, uninitialised, so any access past
// the reported size is out of bounds; bytes hands the size back to the caller.
std::unique_ptr<uint8_t[]> Scratch(QXBI_SIZE size, uint64_t* bytes) {
    EXPECT_EQ(QXB3D_BINOSTEREO_SaddleScore_BufferSize(size, bytes), QXB_STS_OK);
    return std::unique_ptr<uint8_t[]>(new uint8_t[*bytes]);
}

double RefCorr(const Image& im, int32_t wx, int32_t wy, int32_t n) {
    // The correlation uses the centred k × k square, with k = min(n − 2, 512) and offset o = (n −
    // k)/2, so a pixel shifted by −1 stays inside the window: n = 40 gives k = 38 and o = 1.
    const int32_t k = std::min(n - 2, 512), o = (n - k) / 2;
    // The shifts are one pixel up, one pixel left, and one pixel diagonally up-left.
    const int32_t sh[3][2] = {{0, -1}, {-1, 0}, {-1, -1}};
    // c keeps the lowest correlation of the three shifts.
    double c = 1e300;
    for (const auto& s : sh) {
        double S0 = 0, Q0 = 0, Ss = 0, Qs = 0, X = 0;
        for (int32_t y = 0; y < k; ++y)
            for (int32_t x = 0; x < k; ++x) {
                const double a = im.at(wx + o + x, wy + o + y);
                const double b = im.at(wx + o + x + s[0], wy + o + y + s[1]);
                S0 += a, Q0 += a * a, Ss += b, Qs += b * b, X += a * b;
            }
        const double N = static_cast<double>(k) * k;
        // Q·N − S² is N² times the variance; fabs absorbs a rounding dip below zero.
        const double den = std::sqrt(std::fabs(Q0 * N - S0 * S0)) * std::sqrt(std::fabs(Qs * N - Ss * Ss));
        // A flat square has no variance, so its correlation is taken as 1 instead of 0/0.
        c = std::min(c, den > DBL_EPSILON ? (X * N - S0 * Ss) / den : 1.0);
    }
    // Maps the correlation to 0..100: a negative one gives 100, c = 0.9 gives 10, and c ≥ 1 gives
    // 0.
    return c < 0 ? 100.0 : (c < 1 ? 100.0 - 100.0 * c : 0.0);
}

// Counts the 8-connected components of the n × n foreground mask by flood fill with an explicit
// stack. A pixel is marked seen when pushed, so none is pushed twice.
int32_t Blobs(const std::vector<uint8_t>& fg, int32_t n) {
    std::vector<uint8_t> seen(fg.size(), 0);
    int32_t count = 0;
    std::vector<int32_t> stack;
    for (int32_t i = 0; i < n * n; ++i) {
        if (!fg[i] || seen[i]) continue;
        ++count;
        seen[i] = 1;
        stack.push_back(i);
        while (!stack.empty()) {
            const int32_t p = stack.back();
            stack.pop_back();
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t x = p % n + dx, y = p / n + dy;
                    if (x < 0 || y < 0 || x >= n || y >= n) continue;
                    const int32_t q = y * n + x;
                    if (fg[q] && !seen[q]) seen[q] = 1, stack.push_back(q);
                }
        }
    }
    return count;
}

// Reference for the six window statistics. Window origins step by n/4, and the last one on each
// axis is moved back to end on the region's edge: width 70 with n = 32 gives 0, 8, 16, 24, 32, 38.
void RefStats(const Image& im, QXBI_SIZE org, QXBI_SIZE reg, int32_t n, double out[6]) {
    std::vector<int32_t> xs, ys;
    for (int32_t p = 0;; p += n / 4) {
        if (p + n >= reg.width) {
            xs.push_back(reg.width - n);
            break;
        }
        xs.push_back(p);
    }
    for (int32_t p = 0;; p += n / 4) {
        if (p + n >= reg.height) {
            ys.push_back(reg.height - n);
            break;
        }
        ys.push_back(p);
    }
    std::vector<double> corr, con, cnt, size;
    for (int32_t wy : ys)
        for (int32_t wx : xs) {
            // org carries the region's origin in its width and height fields.
            const int32_t x0 = org.width + wx, y0 = org.height + wy;
            corr.push_back(RefCorr(im, x0, y0, n));
            std::vector<double> hist(256, 0);
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x) hist[im.at(x0 + x, y0 + y)] += 1;
            // Otsu by exhaustive search, where v is the unnormalised between-class variance
            // w0·w1·(μ0 − μ1)². Thresholds that leave a class empty are skipped, so a single-level
            // window keeps T = 0.
            int32_t T = 0;
            double best = 0;
            for (int32_t t = 0; t < 256; ++t) {
                double w0 = 0, s0 = 0, w1 = 0, s1 = 0;
                for (int32_t g = 0; g < 256; ++g) (g <= t ? w0 : w1) += hist[g], (g <= t ? s0 : s1) += hist[g] * g;
                if (w0 < 1 || w1 < 1) continue;
                const double v = w0 * w1 * (s0 / w0 - s1 / w1) * (s0 / w0 - s1 / w1);
                // A new best must beat the old one by a relative 1e-9, so among near-equal maxima
                // the lowest threshold stays.
                if (v > best * (1 + 1e-9)) best = v, T = t;
            }
            std::vector<uint8_t> fg(static_cast<size_t>(n) * n);
            double fs = 0, fc = 0, bs = 0, bc = 0;
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x) {
                    const int32_t v = im.at(x0 + x, y0 + y);
                    // Foreground is strictly above T: with T = 0, a uniform window of grey 50 is
                    // all foreground and one of grey 0 is all background.
                    fg[static_cast<size_t>(y) * n + x] = v > T;
                    (v > T ? fs : bs) += v;
                    (v > T ? fc : bc) += 1;
                }
            const int32_t d = Blobs(fg, n);
            // Contrast is the foreground mean minus the background mean; FLT_EPSILON keeps an
            // empty class from dividing by zero, and that class's mean then comes out as 0.
            con.push_back(fs / (fc + FLT_EPSILON) - bs / (bc + FLT_EPSILON));
            cnt.push_back(d);
            // Size is the side of a square holding the average blob's pixels: 1600 foreground
            // pixels in one blob give 40.
            size.push_back(std::sqrt(fc / (d + FLT_EPSILON)));
        }
    // These are population statistics: the deviation divides by the count, not by count − 1.
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s / v.size();
    };
    auto dev = [&](const std::vector<double>& v) {
        const double m = mean(v);
        double s = 0;
        for (double x : v) s += (x - m) * (x - m);
        return std::sqrt(s / v.size());
    };
    // Output order: mean correlation score, mean and deviation of contrast, mean blob size, then
    // mean and deviation of blob count.
    out[0] = mean(corr), out[1] = mean(con), out[2] = dev(con);
    out[3] = mean(size), out[4] = mean(cnt), out[5] = dev(cnt);
}

TEST(SaddleScore, WindowStatisticsMatchBruteForce) {
    struct Case {
        int32_t x, y, w, h, n;
    } cases[] = {
        {0, 0, 40, 40, 40},    // window equal to the region: one window
        {3, 5, 70, 45, 32},    // last position moved back in both directions
        {10, 2, 90, 64, 37},   // window not a multiple of 4
        {0, 0, 120, 100, 48},  // whole image
    };
    // Every case keeps origin plus region inside the 120 × 100 image, e.g. 10 + 90 = 100 and 2 +
    // 64 = 66.
    const Image im = Textured(120, 100, 7);
    const QXBI_SIZE size{im.w, im.h};
    uint64_t bytes = 0;
    // One scratch sized for the whole image serves every region.
    auto buf = Scratch(size, &bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " n=" << c.n);
        float got[6];
        _QXB3D_BINOSTEREO_SaddleScore_ImageStats(im.data(), im.step, size, {c.x, c.y}, {c.w, c.h}, c.n, got, buf.get());
        double ref[6];
        RefStats(im, {c.x, c.y}, {c.w, c.h}, c.n, ref);
        // The tolerance is 1e-3 relative for magnitudes above 1 and 1e-3 absolute below that.
        for (int32_t k = 0; k < 6; ++k) EXPECT_NEAR(got[k], ref[k], 1e-3 * std::max(1.0, std::fabs(ref[k]))) << k;
    }
    // A region exactly as wide as the window gives one position; one pixel more adds a second
    // position, moved back to end at the edge.
    EXPECT_EQ(_QXB3D_BINOSTEREO_SaddleScore_Positions(40, 40), 1);
    EXPECT_EQ(_QXB3D_BINOSTEREO_SaddleScore_Positions(41, 40), 2);
    EXPECT_EQ(_QXB3D_BINOSTEREO_SaddleScore_Positions(72, 32), 6);  // 0 8 16 24 32, then 40 ends at the edge
}

TEST(SaddleScore, UniformWindow) {
    // r = 1 for every shift (score 0); no Otsu threshold qualifies, T = 0.
    const int32_t n = 40;
    // Grey 0 and grey 50 differ in their foreground: 0 has none, while 50 makes the whole window
    // foreground.
    for (uint8_t g : {uint8_t{0}, uint8_t{50}}) {
        SCOPED_TRACE(static_cast<int>(g));
        std::vector<uint8_t> px(static_cast<size_t>(n) * n, g);
        uint64_t bytes = 0;
        auto buf = Scratch({n, n}, &bytes);
        float st[6];
        _QXB3D_BINOSTEREO_SaddleScore_ImageStats(px.data(), n, {n, n}, {0, 0}, {n, n}, n, st, buf.get());
        EXPECT_EQ(st[0], 0.0f);
        EXPECT_NEAR(st[1], g, 1e-3);                 // foreground = all pixels above 0
        EXPECT_EQ(st[4], g > 0 ? 1.0f : 0.0f);       // one blob, or none
        EXPECT_NEAR(st[3], g > 0 ? n : 0.0f, 1e-3);  // sqrt(n^2 / 1)
        EXPECT_EQ(st[2], 0.0f);
        EXPECT_EQ(st[5], 0.0f);
        // Zero denominators: NaN and infinite quotients take the clip rule's
        // branches, so every score is finite and in range.
        const uint32_t th[4] = {80, 80, 80, 80};
        // The outputs are prefilled with 7, so one left unwritten fails the checks.
        uint32_t s[4] = {7, 7, 7, 7}, pass = 7;
        // The same image goes in as both inputs.
        ASSERT_EQ(QXB3D_BINOSTEREO_SaddleScore(px.data(), n, px.data(), n, {n, n}, n, {0, 0}, {n, n}, th, &s[0], &s[1],
                                               &s[2], &s[3], &pass, buf.get()),
                  QXB_STS_OK);
        const uint32_t want50[4] = {0, 90, 90, 90}, want0[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(s[k], g > 0 ? want50[k] : want0[k]) << k;
        // pass stays 0 in both cases, each of which has a score of 0 against thresholds of 80.
        EXPECT_EQ(pass, 0u);
    }
}

TEST(SaddleScore, ImageAgainstItselfScoresNinety) {
    const Image im = Textured(160, 120, 3);
    const QXBI_SIZE size{im.w, im.h};
    uint64_t bytes = 0;
    auto buf = Scratch(size, &bytes);
    const uint32_t th[4] = {80, 80, 80, 80};
    uint32_t s[4], pass = 0;
    // The region {8, 4} + {140, 110} ends at 148 × 114, inside the 160 × 120 image, and is scanned
    // with 64-pixel windows.
    ASSERT_EQ(QXB3D_BINOSTEREO_SaddleScore(im.data(), im.step, im.data(), im.step, size, 64, {8, 4}, {140, 110}, th,
                                           &s[0], &s[1], &s[2], &s[3], &pass, buf.get()),
              QXB_STS_OK);
    // Identical statistics give 90 on every score, not 100, so passing needs thresholds at or
    // below 90 here.
    for (uint32_t v : s) EXPECT_EQ(v, 90u);
    EXPECT_EQ(pass, 1u);
    // Raising only the third threshold to 91, one above the 90 it receives, is enough to fail.
    const uint32_t th91[4] = {80, 80, 91, 80};
    ASSERT_EQ(QXB3D_BINOSTEREO_SaddleScore(im.data(), im.step, im.data(), im.step, size, 64, {8, 4}, {140, 110}, th91,
                                           &s[0], &s[1], &s[2], &s[3], &pass, buf.get()),
              QXB_STS_OK);
    EXPECT_EQ(pass, 0u);
}

TEST(SaddleScore, ScoreArithmetic) {
    const uint32_t th[4] = {0, 0, 0, 0};
    uint32_t s[4], pass = 0;
    // V1 = 1.25 W1: a = 100 - 10/e; the blob count off by 0.25 W5: c = (100 - 10e)/0.9.
    const float w[6] = {40, 50, 4, 6, 8, 2};
    const float v[6] = {50, 50, 4, 6, 10, 2};
    _QXB3D_BINOSTEREO_SaddleScore_FromStats(w, v, th, s, &pass);
    // Worked numbers: a = 100 − 3.679 = 96.32 and c = 72.82 / 0.9 = 80.91, so the first score is
    // the smaller of the two, rounded to 81.
    const double a = 100 - 10 * std::exp(-1.0), c = (100 - 10 * std::exp(1.0)) / 90 * 100;
    EXPECT_EQ(s[0], static_cast<uint32_t>(std::round(std::min(a, c))));
    EXPECT_EQ(s[1], 90u);
    // A much larger contrast in the second image drives e towards 0: 100.
    const float v2[6] = {40, 500, 4, 6, 8, 2};
    _QXB3D_BINOSTEREO_SaddleScore_FromStats(w, v2, th, s, &pass);
    EXPECT_EQ(s[1], 100u);
    // With every threshold at 0, the scores here pass.
    EXPECT_EQ(pass, 1u);
    // A contrast deviation larger by 0.1 W2: e = 10 e = 27.18.., 72.8 rounds to 73;
    // a blob-count deviation smaller by 0.1 W5: e = 10 / e, 96.3 rounds to 96.
    const float v3[6] = {40, 50, 9, 6, 8, 1.2f};
    _QXB3D_BINOSTEREO_SaddleScore_FromStats(w, v3, th, s, &pass);
    EXPECT_EQ(s[2], 73u);
    EXPECT_EQ(s[3], 96u);
}

}  // namespace

namespace {

TEST(SaddleScore, Checks) {
    const Image im = Textured(100, 80, 1);
    const QXBI_SIZE size{im.w, im.h};
    uint64_t bytes = 0;
    auto buf = Scratch(size, &bytes);
    const uint8_t* p = im.data();
    uint32_t th[4] = {80, 80, 80, 80};
    uint32_t s[4], pass;
    // Only the first image, its step, the window, origin, region, thresholds, first score, pass
    // and scratch vary; the second image is always the valid p with its own step.
    auto call = [&](const uint8_t* a, int32_t step, int32_t n, QXBI_SIZE o, QXBI_SIZE r, const uint32_t* t,
                    uint32_t* out1, uint32_t* ps, void* sc) {
        return QXB3D_BINOSTEREO_SaddleScore(a, step, p, im.step, size, n, o, r, t, out1, &s[1], &s[2], &s[3], ps, sc);
    };
    EXPECT_EQ(call(nullptr, 100, 32, {0, 0}, {64, 64}, th, &s[0], &pass, buf.get()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(call(p, 100, 32, {0, 0}, {64, 64}, nullptr, &s[0], &pass, buf.get()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(call(p, 100, 32, {0, 0}, {64, 64}, th, nullptr, &pass, buf.get()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(call(p, 100, 32, {0, 0}, {64, 64}, th, &s[0], nullptr, buf.get()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(call(p, 100, 32, {0, 0}, {64, 64}, th, &s[0], &pass, nullptr), QXB_STS_ERR_NULL_PTR);
    // A step of 99 is smaller than the 100-pixel width.
    EXPECT_EQ(call(p, 99, 32, {0, 0}, {64, 64}, th, &s[0], &pass, buf.get()), QXB_STS_ERR_IMG_STEP);
    struct Bad {
        int32_t n, x, y, w, h;
    } bad[] = {
        {31, 0, 0, 64, 64},  {1441, 0, 0, 64, 64}, {65, 0, 0, 64, 64}, {33, 0, 0, 64, 32},  {32, -1, 0, 64, 64},
        {32, 0, -1, 64, 64}, {32, 0, 0, 31, 64},   {32, 0, 0, 64, 31}, {32, 37, 0, 64, 64}, {32, 0, 17, 64, 64},
    };
    // Each row breaks one rule: n below 32 or at 1441; n larger than a region side (65 > 64, 33 >
    // 32); a negative origin; a region side of 31 under n = 32; or a region past the 100 × 80
    // image (37 + 64 = 101, 17 + 64 = 81).
    for (const Bad& b : bad)
        EXPECT_EQ(call(p, 100, b.n, {b.x, b.y}, {b.w, b.h}, th, &s[0], &pass, buf.get()), QXB_STS_ERR_BAD_ARG)
            << b.n << " " << b.x << "," << b.y << " " << b.w << "x" << b.h;
    // A threshold of 101 is refused, while 100 is accepted.
    th[2] = 101;
    EXPECT_EQ(call(p, 100, 32, {0, 0}, {64, 64}, th, &s[0], &pass, buf.get()), QXB_STS_ERR_BAD_ARG);
    th[2] = 100;
    // 36 + 64 = 100 and 16 + 64 = 80 touch the right and bottom image edges exactly.
    EXPECT_EQ(call(p, 100, 32, {36, 16}, {64, 64}, th, &s[0], &pass, buf.get()), QXB_STS_OK);  // reaches both edges
    uint64_t dummy;
    EXPECT_EQ(QXB3D_BINOSTEREO_SaddleScore_BufferSize(size, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_SaddleScore_BufferSize(size, &dummy), QXB_STS_OK);
}

TEST(SaddleScore, SmallWindowsOverLargeRegionFitTheReportedScratch) {
    // 32-pixel windows at steps of 8 over the whole image give far more
    // windows than (H/32 + 2)(W/32 + 2); the scratch, allocated at exactly the
    // reported size, must hold them (the sanitizer sees any overrun).
    const Image a = Textured(260, 200, 11);
    const Image b = Textured(260, 200, 12);
    const QXBI_SIZE size{a.w, a.h};
    // By the reference placement, 260 px gives 30 positions (0 to 224 by 8, then 228) and 200 px
    // gives 22 (0 to 160, then 168). That makes 660 windows against (6 + 2)(8 + 2) = 80.
    ASSERT_GT(static_cast<int64_t>(_QXB3D_BINOSTEREO_SaddleScore_Positions(a.w, 32)) *
                  _QXB3D_BINOSTEREO_SaddleScore_Positions(a.h, 32),
              (a.h / 32 + 2) * (a.w / 32 + 2));
    uint64_t bytes = 0;
    auto buf = Scratch(size, &bytes);
    // Zero thresholds are expected to make pass 1 for these two textured images.
    const uint32_t th[4] = {0, 0, 0, 0};
    uint32_t s[4], pass = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_SaddleScore(a.data(), a.step, b.data(), b.step, size, 32, {0, 0}, size, th, &s[0], &s[1],
                                           &s[2], &s[3], &pass, buf.get()),
              QXB_STS_OK);
    for (uint32_t v : s) EXPECT_LE(v, 100u);
    EXPECT_EQ(pass, 1u);
    // A sub-image scratch sized for a smaller image stays valid for calls on it.
    uint64_t smaller = 0;
    // The size grows with the image: half the width reports fewer bytes.
    _QXB3D_BINOSTEREO_SaddleScore_BufferSize({a.w / 2, a.h}, &smaller);
    EXPECT_LT(smaller, bytes);
}

}  // namespace
