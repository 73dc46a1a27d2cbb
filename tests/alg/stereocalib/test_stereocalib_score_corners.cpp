// Sharpness of rendered checkerboards blurred by a known Gaussian, and the
// RGB-D score's pairing arithmetic on exact synthetic geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qxbi_calib_score.h"

namespace {

// The board's squares are kQ = 20 px and its kCols × kRows inner corners start at (kX0, kY0), so
// the last corner is at (30 + 6·20, 30 + 4·20) = (150, 110), well inside the 200 × 160 image.
constexpr int32_t kW = 200, kH = 160, kQ = 20, kCols = 7, kRows = 5, kX0 = 30, kY0 = 30;

// Soft square wave of period 2q: +-1 away from the lines, erf across them.
double Soft(double t, double sigma) {
    // k is the index of the square that t falls in and u is its offset inside that square: for t =
    // 25, k = 1, u = 5, dist = 5 and the sign is −1.
    const double k = std::floor(t / kQ);
    const double u = t - k * kQ;
    const double dist = std::min(u, kQ - u);
    // For a negative odd k the C++ remainder is −1, not 1, so testing against 0 keeps the sign
    // alternating left of the first line too.
    const double sgn = (static_cast<int64_t>(k) % 2 == 0) ? 1.0 : -1.0;
    // A sigma of 0 or below gives hard ±1 squares; otherwise erf(dist/(sigma·√2)) is a step edge
    // convolved with a Gaussian of that sigma.
    return sgn * (sigma <= 0 ? 1.0 : std::erf(dist / (sigma * std::sqrt(2.0))));
}

std::vector<uint8_t> Board(double sigma) {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // Pixel centres sit at x + 0.5, so the lines fall on pixel boundaries and each listed
            // corner lies between four pixels. The product of the two waves forms the
            // checkerboard, and 127.5 ± 120 keeps the rounded values within 8..248.
            const double v = 127.5 + 120.0 * Soft(x + 0.5 - kX0, sigma) * Soft(y + 0.5 - kY0, sigma);
            px[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::lround(v));
        }
    return px;
}

std::vector<float> Corners() {
    std::vector<float> xy;
    for (int32_t j = 0; j < kRows; ++j)
        for (int32_t i = 0; i < kCols; ++i) xy.push_back(kX0 + i * kQ), xy.push_back(kY0 + j * kQ);
    return xy;
}

TEST(SharpnessScore, NonIncreasingInBlur) {
    const std::vector<float> xy = Corners();
    const int32_t n = kCols * kRows;
    // Starting at 101 lets the first score, whatever its value up to 100, pass the non-increasing
    // check.
    uint32_t last = 101;
    for (double sigma : {0.0, 0.8, 1.5, 2.5, 4.0, 6.0}) {
        const std::vector<uint8_t> img = Board(sigma);
        const uint32_t s =
            _QXB3D_BINOSTEREO_SharpnessScore_Image(img.data(), kW, {kW, kH}, xy.data(), n, n, kCols, kRows, 100);
        EXPECT_LE(s, last) << sigma;
        last = s;
    }
    // The blurriest board must score below 100 and the unblurred one more than 10 above it, so the
    // score truly reacts to blur.
    EXPECT_LT(last, 100u);
    const uint32_t sharp =
        _QXB3D_BINOSTEREO_SharpnessScore_Image(Board(0).data(), kW, {kW, kH}, xy.data(), n, n, kCols, kRows, 100);
    EXPECT_GT(sharp, last + 10);
}

TEST(SharpnessScore, FlatPatchScoresZero) {
    std::vector<uint8_t> flat(static_cast<size_t>(kW) * kH, 90);
    // A constant image has no edges, so the single-corner score must be 0.
    EXPECT_EQ(_QXB3D_BINOSTEREO_SharpnessScore_Corner(flat.data(), kW, {kW, kH}, 50, 50, 6, 2), 0u);
}

// Camera values as Pairs reads them: half and full are fx, fy, cx, cy of the two images, the full
// one at twice the half's scale. p is a row-major 3 × 4 matrix with identity rotation and
// translation (10, 0, 0), and dist is all zero.
struct Rig {
    float half[4] = {100, 100, 80, 60};
    float full[4] = {200, 200, 160, 120};
    float p[12] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0};  // pure translation 10 mm in x
    float dist[4] = {0, 0, 0, 0};
};

// n corners on a grid of the half image, their full-image projections under
// the rig (exact), and a depth map of constant depth d.
void Pairs(const Rig& rig, float d, std::vector<float>* h, std::vector<float>* f, std::vector<uint16_t>* depth) {
    // The depth map covers the 160 × 120 half image, twice its principal point, and is filled with
    // d; 40000 still fits a uint16_t.
    depth->assign(160 * 120, static_cast<uint16_t>(d));
    h->clear(), f->clear();
    for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 5; ++i) {
            // Ten corners lie at x = 50.25..98.25 and y = 40.5 or 60.5; the hole tests below take
            // the pixel under each fractional position by flooring it.
            const float x = 50.25f + 12 * i, y = 40.5f + 20 * j;
            h->push_back(x), h->push_back(y);
            // Each corner is back-projected with the half intrinsics, shifted by the rig's 10 in x
            // and projected with the full ones. For (50.25, 40.5) at d = 800 this gives X = −238,
            // Y = −156, u = −0.285, v = −0.195 and the full-image point (103, 81).
            const double X = (x - rig.half[2]) * d / rig.half[0], Y = (y - rig.half[3]) * d / rig.half[1];
            const double u = (X + 10) / d, v = Y / d;
            f->push_back(static_cast<float>(rig.full[0] * u + rig.full[2]));
            f->push_back(static_cast<float>(rig.full[1] * v + rig.full[3]));
        }
}

TEST(RgbdCalibScore, ExactOffsetAndCoverage) {
    const Rig rig;
    std::vector<float> h, f;
    std::vector<uint16_t> depth;
    for (float d : {800.0f, 40000.0f}) {  // depths above 32767 are ordinary unsigned values
        SCOPED_TRACE(d);
        Pairs(rig, d, &h, &f, &depth);
        const QXBI_SIZE ds{160, 120};
        // The 10 pairs match the rig's projections exactly, so the score is 100.
        EXPECT_EQ(_QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(h.data(), f.data(), 10, depth.data(), 160, ds, rig.half, rig.p,
                                                         rig.full, rig.dist),
                  100u);
        // 2.5 px off everywhere (1.5, 2.0): score 50.
        std::vector<float> off = f;
        // (1.5, 2.0) is a 2.5 px displacement, the same for every pair.
        for (size_t k = 0; k < off.size(); k += 2) off[k] += 1.5f, off[k + 1] += 2.0f;
        const uint32_t s = _QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(h.data(), off.data(), 10, depth.data(), 160, ds,
                                                                  rig.half, rig.p, rig.full, rig.dist);
        EXPECT_NEAR(static_cast<int>(s), 50, 1);
        // Depth on exactly 80 % of the corners: 0; on 90 %: scored.
        std::vector<uint16_t> holes = depth;
        // Clear the depth under the first two corners at their floored pixel, e.g. (50, 40) at
        // index 40·160 + 50 = 6450, leaving 8 of 10 corners with depth.
        for (int32_t k = 0; k < 2; ++k)
            holes[static_cast<size_t>(std::floor(h[2 * k + 1])) * 160 + static_cast<size_t>(std::floor(h[2 * k]))] = 0;
        EXPECT_EQ(_QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(h.data(), f.data(), 10, holes.data(), 160, ds, rig.half, rig.p,
                                                         rig.full, rig.dist),
                  0u);
        // Restoring the first corner's depth leaves 9 of 10 corners with depth.
        holes[static_cast<size_t>(std::floor(h[1])) * 160 + static_cast<size_t>(std::floor(h[0]))] =
            static_cast<uint16_t>(d);
        EXPECT_EQ(_QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(h.data(), f.data(), 10, holes.data(), 160, ds, rig.half, rig.p,
                                                         rig.full, rig.dist),
                  100u);
    }
}

}  // namespace
