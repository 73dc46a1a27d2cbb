// Lens undistortion maps, image and point undistortion, and distorted-image
// rendering: zero distortion is the identity, points follow a double-precision
// five-step reference, and distortion followed by undistortion comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qxbi_lens.h"

namespace {

struct Camera {
    float k[9];
};
Camera makeCamera(float fx, float fy, float cx, float cy) {
    return Camera{{fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f}};
}

constexpr QXBI_LEN_DISTORT_COEFS kZero{0, 0, 0, 0, 0, 0, 0, 0};
constexpr QXBI_LEN_DISTORT_COEFS kMild{-0.12f, 0.03f, 0.0008f, -0.0005f, 0.002f, 0.01f, -0.004f, 0.001f};

struct MapBuffer {
    std::unique_ptr<uint8_t[]> mem;
    QXBI_LEN_UNDISTORT_MAP* map = nullptr;
};
MapBuffer buildMaps(QXBI_SIZE size, const Camera& cam, const QXBI_LEN_DISTORT_COEFS& c) {
    uint64_t bytes = 0;
    _QXBI_LenUndoDistortBufferSize(size, &bytes);
    MapBuffer b;
    b.mem.reset(new uint8_t[bytes]);
    _QXBI_LenUndoDistortInit(size, cam.k, &c, b.mem.get(), &b.map);
    return b;
}

// Double-precision model inversion by the same five fixed-point steps.
void refUndistort(double u, double v, const Camera& cam, const QXBI_LEN_DISTORT_COEFS& c, double* ou, double* ov) {
    const double fx = cam.k[0], cx = cam.k[2], fy = cam.k[4], cy = cam.k[5];
    const double x0 = (u - cx) / fx, y0 = (v - cy) / fy;
    double x = x0, y = y0;
    for (int i = 0; i < 5; ++i) {
        const double r2 = x * x + y * y;
        const double icd = (1 + ((c.k6 * r2 + c.k5) * r2 + c.k4) * r2) / (1 + ((c.k3 * r2 + c.k2) * r2 + c.k1) * r2);
        const double dx = 2 * c.p1 * x * y + c.p2 * (r2 + 2 * x * x);
        const double dy = c.p1 * (r2 + 2 * y * y) + 2 * c.p2 * x * y;
        x = (x0 - dx) * icd;
        y = (y0 - dy) * icd;
    }
    *ou = x * fx + cx;
    *ov = y * fy + cy;
}

TEST(LensMaps, BufferSizeAndRecord) {
    uint64_t bytes = 0;
    _QXBI_LenUndoDistortBufferSize(QXBI_SIZE{640, 480}, &bytes);
    EXPECT_EQ(bytes, 128u + 2u * 1228800u);
    _QXBI_LenUndoDistortBufferSize(QXBI_SIZE{7, 3}, &bytes);
    EXPECT_EQ(bytes, 128u + 2u * 128u);
    const Camera cam = makeCamera(50, 50, 3, 1);
    MapBuffer b = buildMaps(QXBI_SIZE{7, 3}, cam, kZero);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.map), b.mem.get());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.map->mapX), b.mem.get() + 128);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.map->mapY), b.mem.get() + 256);
    EXPECT_EQ(b.map->width, 7);
    EXPECT_EQ(b.map->height, 3);
}

// With all coefficients 0 the maps are exactly the pixel grid (column 0 is no
// longer lost to -2^-15), so every undistortion and the distortion return the
// input unchanged, borders included.
TEST(LensMaps, ZeroDistortionIsTheIdentity) {
    const QXBI_SIZE size{63, 48};
    for (const Camera& cam :
         {makeCamera(500, 500, 32, 24), makeCamera(500, 500, 320, 240), makeCamera(431.7f, 433.1f, 30.37f, 25.91f)}) {
        MapBuffer b = buildMaps(size, cam, kZero);
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x) {
                ASSERT_EQ(b.map->mapX[y * size.width + x], float(x));
                ASSERT_EQ(b.map->mapY[y * size.width + x], float(y));
            }
        std::mt19937 rng(1);
        std::vector<uint8_t> s8(size_t(size.width) * size.height), d8(s8.size()), g8(s8.size());
        std::vector<int16_t> s16(s8.size()), d16(s8.size());
        std::vector<float> sf(s8.size()), df(s8.size());
        for (size_t i = 0; i < s8.size(); ++i) {
            s8[i] = uint8_t(rng());
            s16[i] = int16_t(int32_t(rng() % 65536) - 32768);
            sf[i] = float(int32_t(rng() % 20001) - 10000) / 7.0f;
        }
        _QXBI_LenUndoDistort_8u_C1(s8.data(), size.width, d8.data(), size.width, size, b.map);
        _QXBI_LenUndoDistort_16s_C1(s16.data(), size.width, d16.data(), size.width, size, b.map);
        _QXBI_LenUndoDistort_32f_C1(sf.data(), size.width, df.data(), size.width, size, b.map);
        _QXBI_LenDistort_8u_C1(s8.data(), g8.data(), cam.k, &kZero, size);
        EXPECT_EQ(d8, s8);
        EXPECT_EQ(d16, s16);
        EXPECT_EQ(df, sf);
        EXPECT_EQ(g8, s8);
    }
}

TEST(LensPoints, FiveStepsMatchDoubleReference) {
    const Camera cam = makeCamera(520.5f, 518.25f, 319.5f, 241.0f);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-20, 660), v(-20, 500);
    std::vector<float> pts(2 * 200), out(pts.size());
    for (auto it = pts.begin(); it != pts.end(); it += 2) {
        it[0] = u(rng);
        it[1] = v(rng);
    }
    pts[0] = cam.k[2];  // the principal point comes back unchanged
    pts[1] = cam.k[5];
    _QXBI_LenUndoDistortPoint_32f(pts.data(), out.data(), 200, cam.k, &kMild);
    EXPECT_EQ(out[0], cam.k[2]);
    EXPECT_EQ(out[1], cam.k[5]);
    for (int32_t i = 0; i < 200; ++i) {
        double ru, rv;
        refUndistort(pts[2 * i], pts[2 * i + 1], cam, kMild, &ru, &rv);
        EXPECT_NEAR(out[2 * i], ru, 2e-3) << i;
        EXPECT_NEAR(out[2 * i + 1], rv, 2e-3) << i;
    }
    // In place gives the same, and n <= 0 leaves the points alone.
    std::vector<float> inplace = pts;
    _QXBI_LenUndoDistortPoint_32f(inplace.data(), inplace.data(), 200, cam.k, &kMild);
    EXPECT_EQ(inplace, out);
    std::vector<float> untouched = pts;
    _QXBI_LenUndoDistortPoint_32f(untouched.data(), untouched.data(), 0, cam.k, &kMild);
    _QXBI_LenUndoDistortPoint_32f(untouched.data(), untouched.data(), -3, cam.k, &kMild);
    EXPECT_EQ(untouched, pts);
}

// The integer form is the float form truncated towards zero (2.9 -> 2,
// -0.7 -> 0), saturated where the float result leaves the 32-bit range.
TEST(LensPoints, IntegerFormTruncates) {
    const Camera cam = makeCamera(400, 400, 200.3f, 150.8f);
    std::vector<int32_t> pts;
    for (int32_t v = -40; v <= 340; v += 19)
        for (int32_t u = -40; u <= 440; u += 23) pts.insert(pts.end(), {u, v});
    const int32_t n = int32_t(pts.size() / 2);
    std::vector<float> pf(pts.begin(), pts.end()), of(pf.size());
    std::vector<int32_t> oi(pts.size());
    _QXBI_LenUndoDistortPoint_32f(pf.data(), of.data(), n, cam.k, &kMild);
    _QXBI_LenUndoDistortPoint_32s(pts.data(), oi.data(), n, cam.k, &kMild);
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(oi[i], int32_t(std::trunc(of[i]))) << i;
    // A degenerate camera (fx = fy = 0) yields NaN, stored as the upper bound
    // rather than by an undefined conversion.
    const Camera bad = makeCamera(0, 0, 0, 0);
    const int32_t p[2] = {5, 7};
    int32_t res[2];
    _QXBI_LenUndoDistortPoint_32s(p, res, 1, bad.k, &kZero);
    EXPECT_EQ(res[0], INT32_MAX);
    EXPECT_EQ(res[1], INT32_MAX);
}

// A map entry does not depend on the map's width (the last column of an odd
// width is computed apart from the others).
TEST(LensMaps, EntriesDoNotDependOnTheWidth) {
    const Camera cam = makeCamera(90, 92, 3.5f, 2.2f);
    MapBuffer odd = buildMaps(QXBI_SIZE{7, 5}, cam, kMild);
    MapBuffer even = buildMaps(QXBI_SIZE{8, 5}, cam, kMild);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            EXPECT_EQ(odd.map->mapX[y * 7 + x], even.map->mapX[y * 8 + x]) << x << "," << y;
            EXPECT_EQ(odd.map->mapY[y * 7 + x], even.map->mapY[y * 8 + x]) << x << "," << y;
        }
}

// The maps hold the distorted position of each pixel: undistorting that
// position by the point form gives the pixel back.
TEST(LensMaps, MapsInvertThePointUndistortion) {
    const QXBI_SIZE size{96, 72};
    const Camera cam = makeCamera(90, 92, 47.5f, 35.2f);
    MapBuffer b = buildMaps(size, cam, kMild);
    for (int32_t y = 0; y < size.height; y += 5)
        for (int32_t x = 0; x < size.width; x += 5) {
            const float p[2] = {b.map->mapX[y * size.width + x], b.map->mapY[y * size.width + x]};
            float q[2];
            _QXBI_LenUndoDistortPoint_32f(p, q, 1, cam.k, &kMild);
            EXPECT_NEAR(q[0], x, 0.02) << x << "," << y;
            EXPECT_NEAR(q[1], y, 0.02) << x << "," << y;
        }
}

// On a horizontal ramp the bilinear sample is the ramp's value at the
// undistorted position, truncated (99.9 gives 99); positions outside the
// image give 0.
TEST(LensImages, DistortSamplesTheRampAndTruncates) {
    const QXBI_SIZE size{120, 90};
    const Camera cam = makeCamera(110, 110, 59.5f, 44.5f);
    std::vector<uint8_t> src(size_t(size.width) * size.height), dst(src.size());
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x) src[y * size.width + x] = uint8_t(2 * x + 3);
    _QXBI_LenDistort_8u_C1(src.data(), dst.data(), cam.k, &kMild, size);
    int mismatches = 0, truncatedUp = 0, outside = 0;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x) {
            double ux, uy;
            refUndistort(x, y, cam, kMild, &ux, &uy);
            const int got = dst[y * size.width + x];
            if (ux < -1e-3 || uy < -1e-3 || ux > size.width - 1 + 1e-3 || uy > size.height - 1 + 1e-3) {
                EXPECT_EQ(got, 0) << x << "," << y;
                ++outside;
                continue;
            }
            if (ux < 1e-3 || uy < 1e-3 || ux > size.width - 1 - 1e-3 || uy > size.height - 1 - 1e-3)
                continue;  // on the edge: inside or not up to rounding
            const double v = 2 * ux + 3;
            if (got != int(v)) {
                ++mismatches;
                EXPECT_NEAR(got, v, 1.0) << x << "," << y;
            }
            truncatedUp += got == int(v) && v - int(v) > 0.5;
        }
    EXPECT_LE(mismatches, 3);
    EXPECT_GT(truncatedUp, 100);  // many samples with a fraction above one half
    EXPECT_GT(outside, 0);        // the barrel pulls the border in
}

// Maps cover the image size they were built for. An image of another width
// or of more rows would read past the end of the maps (and a different width
// would pair pixels with the wrong map rows): such a call writes nothing. A
// lower image uses the maps' first rows.
TEST(LensImages, UndistortRefusesAnImageTheMapsDoNotCover) {
    const QXBI_SIZE built{8, 6};
    const Camera cam = makeCamera(9, 9, 3.5f, 2.5f);
    MapBuffer b = buildMaps(built, cam, kMild);
    const QXBI_SIZE sizes[] = {{16, 12}, {8, 7}, {9, 6}, {4, 6}};
    for (const QXBI_SIZE& size : sizes) {
        const size_t n = size_t(size.width) * size.height;
        std::vector<uint8_t> s8(n, 100), d8(n, 0xCD);
        _QXBI_LenUndoDistort_8u_C1(s8.data(), size.width, d8.data(), size.width, size, b.map);
        EXPECT_EQ(d8, std::vector<uint8_t>(n, 0xCD)) << size.width << " x " << size.height;
        std::vector<int16_t> s16(n, -100), d16(n, 77);
        _QXBI_LenUndoDistort_16s_C1(s16.data(), size.width, d16.data(), size.width, size, b.map);
        EXPECT_EQ(d16, std::vector<int16_t>(n, 77)) << size.width << " x " << size.height;
        std::vector<float> s32(n, 1.5f), d32(n, -3.0f);
        _QXBI_LenUndoDistort_32f_C1(s32.data(), size.width, d32.data(), size.width, size, b.map);
        EXPECT_EQ(d32, std::vector<float>(n, -3.0f)) << size.width << " x " << size.height;
    }
    // Fewer rows of the same width: those rows are undistorted (the constant
    // source or the fill 0), the rows below are left alone.
    std::vector<uint8_t> src(size_t(8) * 6, 100), dst(src.size(), 0xCD);
    _QXBI_LenUndoDistort_8u_C1(src.data(), 8, dst.data(), 8, QXBI_SIZE{8, 4}, b.map);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const int v = dst[y * 8 + x];
            if (y < 4)
                EXPECT_TRUE(v == 100 || v == 0) << x << "," << y << ": " << v;
            else
                EXPECT_EQ(v, 0xCD) << x << "," << y;
        }
    EXPECT_NE(std::count(dst.begin(), dst.end(), 100), 0);
}

// Distorting a smooth image and undistorting it again reproduces it away
// from the border.
TEST(LensImages, DistortThenUndistortRoundTrip) {
    const QXBI_SIZE size{160, 120};
    const Camera cam = makeCamera(150, 150, 80.5f, 59.5f);
    std::vector<uint8_t> src(size_t(size.width) * size.height), dist(src.size()), back(src.size());
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x)
            src[y * size.width + x] = uint8_t(128 + 100 * std::sin(x * 0.11) * std::cos(y * 0.07 + 0.3));
    _QXBI_LenDistort_8u_C1(src.data(), dist.data(), cam.k, &kMild, size);
    MapBuffer b = buildMaps(size, cam, kMild);
    _QXBI_LenUndoDistort_8u_C1(dist.data(), size.width, back.data(), size.width, size, b.map);
    double sum = 0;
    int worst = 0, count = 0;
    for (int32_t y = 12; y < size.height - 12; ++y)
        for (int32_t x = 12; x < size.width - 12; ++x) {
            const int e = std::abs(int(back[y * size.width + x]) - int(src[y * size.width + x]));
            sum += e;
            worst = std::max(worst, e);
            ++count;
        }
    EXPECT_LT(sum / count, 1.5);
    EXPECT_LE(worst, 6);
    // The distorted image differs from the source: the test is not vacuous.
    int moved = 0;
    for (size_t i = 0; i < src.size(); ++i) moved += dist[i] != src[i];
    EXPECT_GT(moved, int(src.size() / 4));
}

}  // namespace
