// Polygon masks: the documented examples with guard bytes around the mask,
// random polygons against OpenCV's fillPoly away from the edges, and vertices
// far outside the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "qxb3d_utils_mask.h"

namespace {

// Guard bytes on each side of the mask, so a write past either end changes a byte that
// GuardsIntact checks.
constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xCD;

// A mask with guard bytes on both sides, prefilled with garbage, and a work
// buffer of exactly the reported size.
struct Canvas {
    int w, h;
    std::vector<uint8_t> mem;
    std::unique_ptr<int32_t[]> work;
    // The whole buffer starts as kGuardByte, and then only the w*h interior is overwritten with
    // 0x77. Any pixel the fill leaves untouched therefore stays nonzero and shows up in Count.
    Canvas(int w_, int h_, uint64_t n) : w(w_), h(h_), mem(static_cast<size_t>(w_) * h_ + 2 * kGuard, kGuardByte) {
        for (size_t i = kGuard; i < mem.size() - kGuard; ++i) mem[i] = 0x77;
        uint64_t b = 0;
        // The test expects 4 bytes of work per vertex. The work array holds b/4 int32 values, plus
        // one element when b is 0, so the allocation always has at least one element.
        _QXB3D_UTILS_MASK_MaskBufferSize(n, &b);
        EXPECT_EQ(b, 4 * n);
        work.reset(new int32_t[b / 4 + (b == 0)]);
    }
    uint8_t* mask() { return mem.data() + kGuard; }
    // Row-major lookup with no bounds check; callers keep x below w and y below h.
    uint8_t at(int x, int y) { return mask()[y * w + x]; }
    bool GuardsIntact() const {
        for (int i = 0; i < kGuard; ++i)
            if (mem[i] != kGuardByte || mem[mem.size() - 1 - i] != kGuardByte) return false;
        return true;
    }
    int Count() {
        int c = 0;
        for (int i = 0; i < w * h; ++i) c += mask()[i] != 0;
        return c;
    }
    void Fill(const std::vector<int32_t>& v, int32_t value) {
        // The vertex array is flat x,y pairs, so the vertex count is half its length.
        _QXB3D_UTILS_MASK_Points2Mask_32s(w, h, v.data(), static_cast<int32_t>(v.size() / 2), value, mask(),
                                          work.get());
    }
};

TEST(MaskPolygon, DocumentedExamples) {
    {
        Canvas c(32, 32, 4);
        // A 10-by-10 square gives 100 pixels. The expected block is columns 10..19 and rows
        // 11..20.
        c.Fill({10, 10, 20, 10, 20, 20, 10, 20}, 255);
        EXPECT_EQ(c.Count(), 100);
        for (int y = 11; y <= 20; ++y)
            for (int x = 10; x <= 19; ++x) EXPECT_EQ(c.at(x, y), 255);
        EXPECT_TRUE(c.GuardsIntact());
    }
    {
        Canvas c(16, 16, 3);
        // Row y holds x from 0 to 9-y, which is 10-y pixels. Summing over y = 1..9 gives 9+8+...+1
        // = 45.
        c.Fill({0, 0, 10, 0, 0, 10}, 1);
        EXPECT_EQ(c.Count(), 45);
        for (int y = 1; y <= 9; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_EQ(c.at(x, y), x <= 9 - y ? 1 : 0) << x << "," << y;
    }
    {
        Canvas c(8, 8, 4);
        // A fill value of 0x1FF is expected to land as 0xFF, its low byte.
        c.Fill({1, 1, 5, 1, 5, 5, 1, 5}, 0x1FF);
        EXPECT_EQ(c.at(2, 2), 0xFF);
    }
    {
        Canvas c(32, 32, 4);
        // The square reaches past every border, so all 32*32 = 1024 pixels are filled.
        c.Fill({-5, -5, 40, -5, 40, 40, -5, 40}, 9);
        EXPECT_EQ(c.Count(), 1024);
        EXPECT_TRUE(c.GuardsIntact());
    }
    {
        Canvas c(8, 8, 4);
        // Fractional vertices are scaled by the image size: 0.25*8 = 2 and 0.75*8 = 6. This gives
        // columns 2..5 and rows 3..6, the same offset pattern as the integer square, for 16 pixels
        // of value 3.
        QXB3D_UTILS_POLYGON_32F poly{4, {0.25f, 0.25f, 0.75f, 0.25f, 0.75f, 0.75f, 0.25f, 0.75f}};
        _QXB3D_UTILS_MASK_Polygon2Mask_32f(8, 8, 3, &poly, c.mask(), c.work.get());
        EXPECT_EQ(c.Count(), 16);
        for (int y = 3; y <= 6; ++y)
            for (int x = 2; x <= 5; ++x) EXPECT_EQ(c.at(x, y), 3);
        EXPECT_TRUE(c.GuardsIntact());
    }
    {
        // With zero vertices, the 0x77 prefill is expected to be cleared to 0.
        Canvas c(8, 8, 0);
        c.Fill({}, 255);
        EXPECT_EQ(c.Count(), 0);  // cleared
        EXPECT_TRUE(c.GuardsIntact());
    }
}

TEST(MaskPolygon, FractionalCountAboveTenUsesTen) {
    // A record claiming 1000 vertices: only its 10 are read (exact-size work
    // for 10 vertices).
    auto rec = std::make_unique<QXB3D_UTILS_POLYGON_32F>();
    // Only 10 vertices are stored. They form a decagon of radius 0.4 about the centre, which is 16
    // pixels on a 40-by-40 image, so its area is about 750 pixels. The bound of 300 is loose.
    rec->count = 1000;
    for (int k = 0; k < 10; ++k) {
        const double a = 2 * M_PI * k / 10;
        rec->vertices[2 * k] = static_cast<float>(0.5 + 0.4 * std::cos(a));
        rec->vertices[2 * k + 1] = static_cast<float>(0.5 + 0.4 * std::sin(a));
    }
    Canvas c(40, 40, 10);
    _QXB3D_UTILS_MASK_Polygon2Mask_32f(40, 40, 1, rec.get(), c.mask(), c.work.get());
    EXPECT_GT(c.Count(), 300);
    EXPECT_TRUE(c.GuardsIntact());
}

TEST(MaskPolygon, RandomPolygonsAgainstFillPoly) {
    // A fixed seed makes the hundred polygons the same on every run.
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> coord(-30, 130);
    std::uniform_int_distribution<int> count(3, 9);
    for (int rep = 0; rep < 100; ++rep) {
        const int w = 100, h = 80;
        const int n = count(rng);
        std::vector<int32_t> v;
        std::vector<cv::Point> cvPts;
        for (int k = 0; k < n; ++k) {
            // y is scaled by 8/10 to span -24..104, matching the 80-pixel height as x spans the
            // 100-pixel width.
            const int x = coord(rng), y = coord(rng) * 8 / 10;
            v.insert(v.end(), {x, y});
            cvPts.emplace_back(x, y);
        }
        Canvas c(w, h, n);
        c.Fill(v, 200);
        ASSERT_TRUE(c.GuardsIntact());
        // OpenCV's fill of the same polygon (even-odd, also for crossing edges).
        cv::Mat ref = cv::Mat::zeros(h, w, CV_8UC1);
        const cv::Point* pp = cvPts.data();
        // One contour of n points, filled with the same value as the mask.
        cv::fillPoly(ref, &pp, &n, 1, cv::Scalar(200), cv::LINE_8);
        // Compare at pixels at least one pixel from every edge.
        int compared = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool nearEdge = false;
                for (int k = 0; k < n && !nearEdge; ++k) {
                    // j is the previous vertex, so for k = 0 it wraps to n-1 and the closing edge
                    // is checked too.
                    const int j = (k + n - 1) % n;
                    const double ax = v[2 * j], ay = v[2 * j + 1], bx = v[2 * k], by = v[2 * k + 1];
                    const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
                    // The pixel is projected onto the edge segment, clamped to its ends. A
                    // zero-length edge measures distance to its start point.
                    double t = len2 > 0 ? ((x - ax) * ex + (y - ay) * ey) / len2 : 0;
                    t = std::clamp(t, 0.0, 1.0);
                    // Pixels within 1.5 of an edge are skipped, because edge-pixel rules may
                    // differ between the two fills.
                    nearEdge = std::hypot(x - (ax + t * ex), y - (ay + t * ey)) < 1.5;
                }
                if (nearEdge) continue;
                ++compared;
                ASSERT_EQ(c.at(x, y), ref.at<uint8_t>(y, x)) << rep << " at " << x << "," << y;
            }
        EXPECT_GT(compared, 0);
    }
}

TEST(MaskPolygon, VerticesNearTheInt32Limits) {
    // A huge triangle covering the image, and thin ones whose crossings
    // overflow 32-bit differences.
    const int32_t big = INT32_MAX, small = INT32_MIN;
    {
        Canvas c(16, 12, 3);
        // The coordinates span the full int32 range. Pixels at both ends of row 6 are expected to
        // be inside.
        c.Fill({small, small, big, 0, small, big}, 5);
        EXPECT_TRUE(c.GuardsIntact());
        EXPECT_EQ(c.at(0, 6), 5);
        EXPECT_EQ(c.at(15, 6), 5);
    }
    {
        Canvas c(16, 12, 4);
        // A square at the int32 extremes covers all 16*12 = 192 pixels.
        c.Fill({small, small, big, small, big, big, small, big}, 5);
        EXPECT_EQ(c.Count(), 16 * 12);
        EXPECT_TRUE(c.GuardsIntact());
    }
    {
        // A far-off polygon touches nothing.
        Canvas c(16, 12, 3);
        c.Fill({1000000, 1000000, 2000000, 1000000, 1000000, 2000000}, 5);
        EXPECT_EQ(c.Count(), 0);
    }
    {
        // Fractional vertices whose pixel values are unrepresentable.
        Canvas c(16, 12, 4);
        // Scaling ±1e30 by the image size cannot fit in an int. The whole image is still expected
        // to be filled with 7.
        QXB3D_UTILS_POLYGON_32F poly{4, {-1e30f, -1e30f, 1e30f, -1e30f, 1e30f, 1e30f, -1e30f, 1e30f}};
        _QXB3D_UTILS_MASK_Polygon2Mask_32f(16, 12, 7, &poly, c.mask(), c.work.get());
        EXPECT_EQ(c.Count(), 16 * 12);
        EXPECT_TRUE(c.GuardsIntact());
    }
    {
        // Width or height below 1 does nothing at all.
        Canvas c(4, 4, 3);
        // With width 0 nothing is written, so pixel (0,0) keeps the 0x77 prefill.
        _QXB3D_UTILS_MASK_Points2Mask_32s(0, 4, std::vector<int32_t>{0, 0, 3, 0, 0, 3}.data(), 3, 1, c.mask(),
                                          c.work.get());
        EXPECT_EQ(c.at(0, 0), 0x77);
    }
}

}  // namespace
