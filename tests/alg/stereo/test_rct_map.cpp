// Undistort-rectify maps, rectification and point undistortion: exact cases,
// self-consistency of the three layouts, and OpenCV's initUndistortRectifyMap,
// remap and undistortPoints as oracles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "qx_test_simd.h"
#include "qxb3d_binostereo_rct.h"

namespace {

// Builds a camera whose K is the row-major 3x3 matrix [fx 0 cx; 0 fy cy; 0 0 1] and whose
// distortion holds the given coefficients in order. Coefficients not given stay zero from the
// value-initialised struct, so Camera(100, 100, 0, 0) has no distortion at all.
_QXB3D_BINOSTEREO_CAMERA_PARAM Camera(float fx, float fy, float cx, float cy, std::vector<float> dist = {}) {
    _QXB3D_BINOSTEREO_CAMERA_PARAM c{};
    const float k[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    std::memcpy(c.K, k, sizeof k);
    // At most eight coefficients are copied, so a longer vector cannot write past dist.
    for (size_t i = 0; i < dist.size() && i < 8; ++i) c.dist[i] = dist[i];
    return c;
}

// Row-major 3x3 identity, used as the rectifying rotation when the rectified view should not turn.
const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Row-major 3x4 projection [fx 0 cx 0; 0 fy cy 0; 0 0 1 0] taken from the camera's own K. With
// kIdentity as R, a rectified pixel then maps back to the same pixel position before distortion is
// applied.
std::vector<float> ProjectionOf(const _QXB3D_BINOSTEREO_CAMERA_PARAM& c) {
    return {c.K[0], 0, c.K[2], 0, 0, c.K[4], c.K[5], 0, 0, 0, 1, 0};
}

// A map of exactly the documented sizes and the work buffer.
struct Map {
    // Image size in pixels; every buffer below is sized from these.
    uint32_t w, h;
    // One source offset per pixel, prefilled with the canary so a pixel left unwritten shows up in
    // comparisons.
    std::vector<uint32_t> offsets;
    // Four weights per pixel, prefilled with 0xA5 so writes are visible.
    std::vector<uint8_t> weights;
    std::vector<uint16_t> fpga;  // h (8w + 32) bytes
    // Two floats (u, v) per pixel, prefilled with -7 so an unwritten entry cannot pass as a real
    // coordinate.
    std::vector<float> uv;
    // Scratch memory for the map builders, owned by the Map and freed with it.
    std::unique_ptr<uint8_t[]> work;
    // Prefills every output with a recognisable value, so tests can tell what a call wrote and,
    // after a failed call, that it wrote nothing.
    Map(uint32_t w_, uint32_t h_, uint32_t canary = 0xA5A5A5A5u)
        : w(w_),
          h(h_),
          offsets(w_ * h_, canary),
          weights(4 * w_ * h_, 0xA5),
          fpga(h_ * (4 * w_ + 16), 0xA5A5),
          uv(2 * w_ * h_, -7.0f) {
        // The scratch size comes from the library's own query rather than a fixed count, so a
        // change in the builder's needs cannot overrun this buffer.
        uint64_t bytes = 0;
        _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&bytes);
        work.reset(new uint8_t[bytes]);
    }
};

// Expected offset and weights of one pixel from its source coordinates.
void Expected(float u, float v, uint32_t w, uint32_t h, uint32_t* off, uint8_t wt[4]) {
    *off = 0;
    std::memset(wt, 0, 4);
    // The test is negated, so a NaN u or v fails every comparison and goes to the non-landing
    // branch. A pixel lands only if u is in [1, w - 1) and v is in [1, h - 1), which keeps the
    // bottom-right neighbour at offset + w + 1 inside the image.
    if (!(u >= 1.0f && v >= 1.0f && u < static_cast<float>(w) - 1.0f && v < static_cast<float>(h) - 1.0f)) return;
    // Both coordinates are at least 1 here, so truncation toward zero equals floor.
    const int iu = static_cast<int>(u), iv = static_cast<int>(v);
    // Fractions are cut to eighths by truncation, not rounding: u = 3.99 gives iu = 3 and fu = 7
    // (7.92 truncated).
    const int fu = static_cast<int>((u - iu) * 8.0f), fv = static_cast<int>((v - iv) * 8.0f);
    *off = static_cast<uint32_t>(iv) * w + iu;
    // The four weights, in the order top-left, top-right, bottom-left, bottom-right, always sum to
    // 64. For example fu = 4 and fv = 0 give 32, 32, 0, 0. Because fu and fv are at most 7, the
    // top-left weight of a landing pixel is at least 1.
    wt[0] = static_cast<uint8_t>((8 - fu) * (8 - fv));
    wt[1] = static_cast<uint8_t>(fu * (8 - fv));
    wt[2] = static_cast<uint8_t>((8 - fu) * fv);
    wt[3] = static_cast<uint8_t>(fu * fv);
}

// Recomputes every pixel's offset and weights from its (u, v) entry and requires an exact match,
// which ties the three outputs of the HiSi builder to one rule. A failing ASSERT leaves this
// helper at the first mismatching pixel and prints its index.
void CheckAgainstUv(const Map& m) {
    for (uint32_t i = 0; i < m.w * m.h; ++i) {
        uint32_t off;
        uint8_t wt[4];
        Expected(m.uv[2 * i], m.uv[2 * i + 1], m.w, m.h, &off, wt);
        ASSERT_EQ(m.offsets[i], off) << i;
        ASSERT_EQ(0, std::memcmp(&m.weights[4 * i], wt, 4)) << i;
    }
}

// For a 640x480 image, layout 0 takes h (8w + 32) = 480 * 5152 = 2472960 bytes and layout 1 takes
// 8 bytes per pixel = 2457600.
TEST(RctMapSize, LayoutsAndRules) {
    uint64_t b = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({640, 480}, 0, &b), QXB_STS_OK);
    EXPECT_EQ(b, 2472960u);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({640, 480}, 1, &b), QXB_STS_OK);
    EXPECT_EQ(b, 2457600u);
    // Sizes whose 32-bit product wrapped.
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({20000, 20000}, 1, &b), QXB_STS_OK);
    // 20000 * 20000 * 8 = 3.2e9 exceeds 32 bits, so the size has to be computed in 64 bits.
    EXPECT_EQ(b, 3200000000ull);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({INT32_MAX, 1 << 29}, 0, &b), QXB_STS_OK);
    // Here (8 * INT32_MAX + 32) = 2^34 + 24, and times 2^29 it is just above 2^63, which still
    // fits 64 bits.
    EXPECT_EQ(b, (uint64_t{1} << 29) * (8ull * INT32_MAX + 32));
    // b is preset so that the refused calls below can be shown to leave it unchanged, as checked
    // after them.
    b = 5;
    // Counts beyond 64 bits are refused, not reported wrapped.
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({INT32_MAX, INT32_MAX}, 0, &b), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({INT32_MAX, INT32_MAX}, 1, &b), QXB_STS_ERR_BAD_ARG);
    // Only layouts 0 and 1 are accepted; a zero or negative dimension is refused as well.
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({640, 480}, 2, &b), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({0, 480}, 0, &b), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({640, -1}, 1, &b), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(b, 5u);
    // A null output is reported as NULL_PTR, a different code from the BAD_ARG used for sizes.
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectMapBufSize({640, 480}, 0, nullptr), QXB_STS_ERR_NULL_PTR);
}

TEST(RctMap, IdentityLandsOnThePixelItself) {
    // A principal point off the pixel grid, with no distortion, an identity rotation and P equal
    // to K, should make every source coordinate equal its own pixel.
    const auto cam = Camera(500.0f, 510.0f, 31.3f, 23.7f);
    const auto P = ProjectionOf(cam);
    Map m(64, 48);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(m.w, m.h, &cam, 0, kIdentity, P.data(), m.offsets.data(),
                                                             m.weights.data(), m.uv.data(), m.work.get()),
              QXB_STS_OK);
    int itself = 0;
    for (uint32_t y = 0; y < m.h; ++y) {
        for (uint32_t x = 0; x < m.w; ++x) {
            const uint32_t i = y * m.w + x;
            EXPECT_NEAR(m.uv[2 * i], x, 1e-4);
            EXPECT_NEAR(m.uv[2 * i + 1], y, 1e-4);
            // Row 0 and column 0 have u or v near 0, below the landing bound of 1, so they get
            // offset 0 and all-zero weights.
            if (x == 0 || y == 0) {
                EXPECT_EQ(m.offsets[i], 0u);  // the outermost source rows and columns never land
                EXPECT_EQ(m.weights[4 * i] + m.weights[4 * i + 1] + m.weights[4 * i + 2] + m.weights[4 * i + 3], 0);
            }
            // A pixel counts as landing on itself when its offset is its own index and the whole
            // weight, 64, sits on the top-left sample.
            if (m.offsets[i] == i && m.weights[4 * i] == 64) ++itself;
        }
    }
    CheckAgainstUv(m);
    // A coordinate within 1e-4 can fall just below its integer, such as 30.99995, which truncates
    // to 30 with fraction 7. So only more than half of the (w - 2)(h - 2) inner pixels are
    // required to land on themselves.
    EXPECT_GT(itself, static_cast<int>((m.w - 2) * (m.h - 2) / 2));
    // The plain form gives the same table.
    Map p(64, 48);
    // The form without a uv output must give exactly the same offsets and weights.
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(p.w, p.h, &cam, 0, kIdentity, P.data(), p.offsets.data(),
                                                        p.weights.data(), p.work.get()),
              QXB_STS_OK);
    EXPECT_EQ(p.offsets, m.offsets);
    EXPECT_EQ(p.weights, m.weights);
}

TEST(RctMap, HiSiAgainstOpenCV) {
    // Five distortion coefficients in OpenCV's order k1, k2, p1, p2, k3.
    const auto cam = Camera(612.5f, 608.75f, 318.2f, 243.9f, {-0.28f, 0.09f, 0.0012f, -0.0007f, -0.011f});
    // A rectifying rotation of a few degrees and a new projection.
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.02, -0.035, 0.01);
    cv::Mat Rd;
    cv::Rodrigues(rvec, Rd);
    float R[9];
    // The rotation is narrowed to float, and OpenCV below gets the same float values back, so both
    // sides start from the same rounded matrix.
    for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(Rd.at<double>(k / 3, k % 3));
    const float P[12] = {580.0f, 0, 322.5f, 0, 0, 580.0f, 240.25f, 0, 0, 0, 1, 0};
    Map m(640, 480);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(m.w, m.h, &cam, 0, R, P, m.offsets.data(),
                                                             m.weights.data(), m.uv.data(), m.work.get()),
              QXB_STS_OK);
    cv::Mat K = (cv::Mat_<double>(3, 3) << cam.K[0], 0, cam.K[2], 0, cam.K[4], cam.K[5], 0, 0, 1);
    cv::Mat D = (cv::Mat_<double>(1, 5) << cam.dist[0], cam.dist[1], cam.dist[2], cam.dist[3], cam.dist[4]);
    cv::Mat Rf = (cv::Mat_<double>(3, 3) << R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]);
    // OpenCV gets only the left 3x3 part of P (elements 0, 1, 2, 4, 5, 6, 8, 9, 10); the
    // translation column is dropped.
    cv::Mat Pn = (cv::Mat_<double>(3, 3) << P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]);
    cv::Mat mx, my;
    cv::initUndistortRectifyMap(K, D, Rf, Pn, cv::Size(640, 480), CV_32FC1, mx, my);
    double worst = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const size_t i = static_cast<size_t>(y) * 640 + x;
            worst = std::max<double>(worst, std::fabs(m.uv[2 * i] - mx.at<float>(y, x)));
            worst = std::max<double>(worst, std::fabs(m.uv[2 * i + 1] - my.at<float>(y, x)));
        }
    // Over all 640x480 entries, no source coordinate may differ from OpenCV's float map by 1e-3
    // pixel or more.
    EXPECT_LT(worst, 1e-3);
    CheckAgainstUv(m);
}

TEST(RctMap, SourceCoordinatesFollowThePrecisionRules) {
    // Every width from 1 to 19 (whole and partial groups of pixels): u, v
    // bit for bit as the rules give them (iR in double, xw, yw, ww rounded to
    // float, one reciprocal of ww + FLT_EPSILON, distortion in float).
    const auto cam = Camera(612.5f, 608.75f, 9.2f, 6.9f, {-0.28f, 0.09f, 0.0012f, -0.0007f, -0.011f});
    const float R[9] = {0.9998f, -0.0175f, 0.0087f, 0.0174f, 0.9998f, 0.0052f, -0.0088f, -0.0050f, 0.9999f};
    const float P[12] = {580.0f, 0, 8.5f, 0, 0, 590.0f, 7.25f, 0, 0, 0, 1, 0};
    // Widths 1 to 19 cover rows shorter than a vector and rows with a partial group at the end.
    for (uint32_t w = 1; w < 20; ++w) {
        const uint32_t h = 13;
        Map m(w, h);
        ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(w, h, &cam, 1, R, P, m.offsets.data(),
                                                                 m.weights.data(), m.uv.data(), m.work.get()),
                  QXB_STS_OK);
        double iR[9];
        // The inverse returns 1 on success and writes the 3x3 double matrix that takes a rectified
        // pixel back to a ray in the camera frame.
        ASSERT_EQ(_QXB3D_BINOSTEREO_RCT_RectInverseMatrix(R, P, iR, m.work.get()), 1);
        const float* d = cam.dist;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t c = 0; c < w; ++c) {
                // With the layout argument 1, column c is evaluated at x = c - 1, so the whole map
                // is shifted by one column while rows are not shifted.
                const double x = static_cast<double>(c) - 1.0;
                const float xw = static_cast<float>(iR[0] * x + iR[1] * y + iR[2]);
                const float yw = static_cast<float>(iR[3] * x + iR[4] * y + iR[5]);
                const float ww = static_cast<float>(iR[6] * x + iR[7] * y + iR[8]);
                // One reciprocal is multiplied into both coordinates, with FLT_EPSILON added to
                // ww. A ww of exactly 0 therefore gives a large finite value instead of a division
                // by zero.
                const float inv = 1.0f / (ww + FLT_EPSILON);
                const float xn = xw * inv, yn = yw * inv;
                const float r2 = xn * xn + yn * yn;
                // Radial factor 1 + k1 r^2 + k2 r^4 + k3 r^6, with k3 in dist[4].
                const float a = 1.0f + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2;
                // Tangential terms use p1 = dist[2] and p2 = dist[3], and the result is scaled by
                // fx, fy and shifted by cx, cy, all in float.
                const float u = (xn * a + 2.0f * d[2] * xn * yn + d[3] * (r2 + 2.0f * xn * xn)) * cam.K[0] + cam.K[2];
                const float v = (yn * a + d[2] * (r2 + 2.0f * yn * yn) + 2.0f * d[3] * xn * yn) * cam.K[4] + cam.K[5];
                const size_t i = static_cast<size_t>(y) * w + c;
                // Exact float equality: any change in the order of operations or in the precision
                // used would show up here.
                ASSERT_EQ(m.uv[2 * i], u) << w << " " << c << "," << y;
                ASSERT_EQ(m.uv[2 * i + 1], v) << w << " " << c << "," << y;
            }
        CheckAgainstUv(m);
    }
}

TEST(RctMap, EveryVectorLevelGivesThePlainBytes) {
    // The map is built sixteen pixels a chunk in vectors of four (plain),
    // eight (AVX2) or sixteen (AVX-512) floats and the rest of a row pixel by
    // pixel: widths around the chunk (1 to 50, odd and even) and wider ones,
    // a strong lens whose corners do not land, a shift, all three layouts;
    // every level the CPU offers against the plain level, byte for byte.
    using qx::common::SimdLevel;
    // The principal point given here is replaced for each width below.
    const auto cam = Camera(420.5f, 415.25f, 0.0f, 0.0f, {-0.41f, 0.19f, 0.0031f, -0.0022f, -0.06f});
    const float R[9] = {0.9998f, -0.0175f, 0.0087f, 0.0174f, 0.9998f, 0.0052f, -0.0088f, -0.0050f, 0.9999f};
    const auto levels = qxtest::simdLevelsRun({SimdLevel::kAvx2, SimdLevel::kAvx512});
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 50; ++w) widths.push_back(w);
    for (uint32_t w : {63u, 64u, 65u, 97u, 255u, 257u, 641u}) widths.push_back(w);
    for (const uint32_t w : widths) {
        // The height runs from 7 to 11 as w changes, so row counts vary along with the widths.
        const uint32_t h = 7 + w % 5;
        auto c = cam;
        // The principal point is placed near the image centre, off the pixel grid by 0.3 and -0.2,
        // so source coordinates carry real fractions.
        c.K[2] = 0.5f * static_cast<float>(w) + 0.3f;
        c.K[5] = 0.5f * static_cast<float>(h) - 0.2f;
        const float P[12] = {400.0f, 0, 0.5f * w, 0, 0, 400.0f, 0.5f * h, 0, 0, 0, 1, 0};
        // Runs the HiSi builder with layout 3, then the FPGA builder into the same offsets and
        // weights, and requires the FPGA builder to reproduce them exactly. One Map thus ends up
        // holding all four outputs.
        auto build = [&](Map& m) {
            ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(w, h, &c, 3, R, P, m.offsets.data(),
                                                                     m.weights.data(), m.uv.data(), m.work.get()),
                      QXB_STS_OK);
            std::vector<uint32_t> off(m.offsets);
            std::vector<uint8_t> wt(m.weights);
            ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(w, h, &c, 3, R, P, m.offsets.data(),
                                                                     m.weights.data(), m.fpga.data(), m.work.get()),
                      QXB_STS_OK);
            ASSERT_EQ(off, m.offsets);
            ASSERT_EQ(wt, m.weights);
        };
        // The plain level is built first and serves as the reference for every vector level.
        qx::common::setSimdLevelCap(SimdLevel::kPlain);
        Map plain(w, h);
        build(plain);
        CheckAgainstUv(plain);
        // Only widths of at least 16 hold a full chunk. The strong lens must then leave some
        // pixels landing and some not, so both branches run inside chunks. The top-left weight is
        // nonzero exactly for landing pixels.
        if (w >= 16) {
            // Chunks with landing and non-landing pixels.
            size_t landing = 0;
            for (size_t i = 0; i < plain.offsets.size(); ++i) landing += plain.weights[4 * i] != 0;
            ASSERT_GT(landing, 0u) << w;
            ASSERT_LT(landing, plain.offsets.size()) << w;
        }
        for (const SimdLevel level : levels) {
            qx::common::setSimdLevelCap(level);
            Map m(w, h);
            build(m);
            ASSERT_EQ(m.offsets, plain.offsets) << qxtest::simdLevelName(level) << " w " << w;
            ASSERT_EQ(m.weights, plain.weights) << qxtest::simdLevelName(level) << " w " << w;
            // uv is compared with memcmp, byte for byte, so non-finite entries must agree in their
            // bits and a sign difference in zero is caught.
            ASSERT_EQ(0, std::memcmp(m.uv.data(), plain.uv.data(), m.uv.size() * sizeof(float)))
                << qxtest::simdLevelName(level) << " w " << w;
            ASSERT_EQ(m.fpga, plain.fpga) << qxtest::simdLevelName(level) << " w " << w;
        }
    }
    // Sets the cap to kAvx512 so later tests are not left capped at the last level tried in this
    // loop.
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

TEST(RctMap, FpgaRecordsByteForByte) {
    // u = c + 2.5 roughly: the last columns do not land (right of landing
    // ones); rows 0 and the last rows do not land at all.
    const auto cam = Camera(100.0f, 100.0f, 3.0f, 2.0f);
    const float P[12] = {100.0f, 0, 0.5f, 0, 0, 100.0f, 2.0f, 0, 0, 0, 1, 0};
    Map m(8, 5);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(m.w, m.h, &cam, 0, kIdentity, P, m.offsets.data(),
                                                             m.weights.data(), m.fpga.data(), m.work.get()),
              QXB_STS_OK);
    Map plain(8, 5);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(plain.w, plain.h, &cam, 0, kIdentity, P, plain.offsets.data(),
                                                        plain.weights.data(), plain.work.get()),
              QXB_STS_OK);
    EXPECT_EQ(plain.offsets, m.offsets);
    EXPECT_EQ(plain.weights, m.weights);
    // Each record is 8w + 32 bytes: a 32-byte row header followed by 8 bytes per pixel, made of
    // the 4-byte offset and the 4 weights. Header bytes other than 4 to 7 are expected to be zero.
    std::vector<uint8_t> expect(m.h * (8 * m.w + 32), 0);
    int noLandRows = 0, repeated = 0;
    for (uint32_t y = 0; y < m.h; ++y) {
        uint8_t* rec = expect.data() + y * (8 * m.w + 32);
        int vmin = 1 << 20, vmax = -1;
        // A non-landing pixel repeats the weights of the last landing pixel to its left in the
        // same row. Before any landing pixel the weights are all zero, and the offset is always
        // copied unchanged.
        uint8_t last[4] = {0, 0, 0, 0};
        for (uint32_t x = 0; x < m.w; ++x) {
            const uint32_t i = y * m.w + x;
            const uint8_t* wt = &plain.weights[4 * i];
            const bool lands = wt[0] | wt[1] | wt[2] | wt[3];
            if (lands) {
                // The source row of a landing pixel is its offset divided by the width.
                const int iv = static_cast<int>(plain.offsets[i] / m.w);
                vmin = std::min(vmin, iv);
                vmax = std::max(vmax, iv);
                std::memcpy(last, wt, 4);
            } else if (last[0] | last[1] | last[2] | last[3]) {
                ++repeated;
            }
            std::memcpy(rec + 32 + 8 * x, &plain.offsets[i], 4);
            std::memcpy(rec + 36 + 8 * x, last, 4);
        }
        // Header bytes 4 to 7 hold the smallest and largest source row as uint16. A row with no
        // landing pixel stores 0xFFFF in both.
        const uint16_t lo = vmax < 0 ? 0xFFFF : static_cast<uint16_t>(vmin);
        const uint16_t hi = vmax < 0 ? 0xFFFF : static_cast<uint16_t>(vmax);
        noLandRows += vmax < 0;
        std::memcpy(rec + 4, &lo, 2);
        std::memcpy(rec + 6, &hi, 2);
    }
    // The chosen geometry must exercise both special cases: rows that never land and weights
    // repeated to the right.
    EXPECT_GT(noLandRows, 0);
    EXPECT_GT(repeated, 0);
    EXPECT_EQ(0, std::memcmp(expect.data(), m.fpga.data(), expect.size()));
}

TEST(RctMap, FailuresWriteNothing) {
    const auto cam = Camera(500.0f, 500.0f, 16.0f, 12.0f);
    const auto P = ProjectionOf(cam);
    // A projection of all zeros, which the builders refuse with QXB_STS_ERR.
    const float zeroP[12] = {};
    Map m(32, 24);
    // Snapshots of the prefilled buffers, compared after the failing calls to show that nothing
    // was written.
    const auto offsets = m.offsets;
    const auto weights = m.weights;
    const auto fpga = m.fpga;
    const auto uv = m.uv;
    auto untouched = [&] {
        EXPECT_EQ(m.offsets, offsets);
        EXPECT_EQ(m.weights, weights);
        EXPECT_EQ(m.fpga, fpga);
        EXPECT_EQ(m.uv, uv);
    };
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(m.w, m.h, &cam, 0, kIdentity, zeroP, m.offsets.data(),
                                                             m.weights.data(), m.fpga.data(), m.work.get()),
              QXB_STS_ERR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(m.w, m.h, &cam, 0, kIdentity, zeroP, m.offsets.data(),
                                                             m.weights.data(), m.uv.data(), m.work.get()),
              QXB_STS_ERR);
    untouched();
    uint32_t* o = m.offsets.data();
    uint8_t* w = m.weights.data();
    void* wk = m.work.get();
    // Each pointer argument of the plain form is set to null in turn, and each case reports
    // NULL_PTR.
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(32, 24, nullptr, 0, kIdentity, P.data(), o, w, wk),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(32, 24, &cam, 0, nullptr, P.data(), o, w, wk),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(32, 24, &cam, 0, kIdentity, nullptr, o, w, wk),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(32, 24, &cam, 0, kIdentity, P.data(), nullptr, w, wk),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(32, 24, &cam, 0, kIdentity, P.data(), o, nullptr, wk),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(32, 24, &cam, 0, kIdentity, P.data(), o, w, nullptr),
              QXB_STS_ERR_NULL_PTR);
    untouched();
}

TEST(RctMap, PointsNearTheHorizonDoNotLand) {
    // A rotation of 90 degrees about y puts ww = 0 on the image's column 16:
    // source coordinates there are huge or not finite and must not land.
    const auto cam = Camera(20.0f, 20.0f, 16.0f, 12.0f, {0.1f, 0.01f});
    // Row-major rotation of 90 degrees about the y axis.
    const float R[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const auto P = ProjectionOf(cam);
    Map m(32, 24);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(m.w, m.h, &cam, 0, R, P.data(), m.offsets.data(),
                                                             m.weights.data(), m.uv.data(), m.work.get()),
              QXB_STS_OK);
    for (uint32_t i = 0; i < m.w * m.h; ++i) {
        if (m.offsets[i] != 0) {
            // Every landing offset keeps its bottom-right neighbour inside the image: for 32x24,
            // offset + 33 must not exceed 767.
            EXPECT_LE(m.offsets[i] + m.w + 1, m.w * m.h - 1);
        }
    }
    CheckAgainstUv(m);
}

// ---------------------------------------------------------------------------
// Rectification

TEST(RctRectify, RampThroughEighths) {
    const int w = 12, h = 4;
    // Each row is the ramp 0, 10, ..., 110, so a horizontal interpolation gives predictable
    // values.
    std::vector<uint8_t> src(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(10 * x);
    // 0.5 gives fraction 4/8 and 1.99 gives 7/8, the largest eighth that truncation allows.
    for (float shift : {0.5f, 1.99f}) {
        std::vector<uint32_t> off(w * h, 0);
        std::vector<uint8_t> wt(4 * w * h, 0);
        // Only rows 1 to h - 2 and columns 0 to w - 4 get entries. With shift 1.99 the last one,
        // column 8, gives u = 10.99, just below w - 1 = 11. All other pixels keep offset 0 and
        // zero weights.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 0; x < w - 3; ++x)
                Expected(x + shift, static_cast<float>(y), w, h, &off[y * w + x], &wt[4 * (y * w + x)]);
        // dst is prefilled with 0xEE so a pixel left unwritten cannot pass as 0.
        std::vector<uint8_t> dst(w * h, 0xEE);
        ASSERT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(src.data(), off.data(), wt.data(), w, h, dst.data()), QXB_STS_OK);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                // v is an integer, so fv = 0 and the bottom weights are zero; a zero sum of the
                // top two weights therefore means the pixel does not land, and it must be set to
                // 0.
                if (wt[4 * i] + wt[4 * i + 1] == 0) {
                    EXPECT_EQ(dst[i], 0);
                    continue;
                }
                const int iu = static_cast<int>(x + shift);
                const int fu = static_cast<int>((x + shift - iu) * 8);
                EXPECT_EQ(fu, shift == 0.5f ? 4 : 7);
                // The two columns are weighted by (8 - fu) * 8 and fu * 8, then shifted right by
                // 6. For x = 2 with shift 0.5 this is (20 * 32 + 30 * 32) >> 6 = 25, and with 1.99
                // it is (30 * 8 + 40 * 56) >> 6 = 2480 >> 6 = 38.
                EXPECT_EQ(dst[i], (10 * iu * (8 - fu) * 8 + 10 * (iu + 1) * fu * 8) >> 6);
            }
        // 1.99: 10 c + 8 (560 / 64 truncated); 0.5: 10 c + 5.
        EXPECT_EQ(dst[w + 2], shift == 0.5f ? 25 : 38);
    }
}

TEST(RctRectify, NonLandingPixelsReadNothing) {
    // A one-pixel-wide image of two rows: s[o + w + 1] lies past its end.
    const std::unique_ptr<uint8_t[]> src(new uint8_t[2]{7, 8});
    // All offsets and weights are zero, so no pixel lands.
    const std::vector<uint32_t> off(2, 0);
    const std::vector<uint8_t> wt(8, 0);
    std::vector<uint8_t> dst(2, 0xEE);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(src.get(), off.data(), wt.data(), 1, 2, dst.data()), QXB_STS_OK);
    EXPECT_EQ(dst, std::vector<uint8_t>(2, 0));
    // The float form also fills a table of 2 entries per row, prefilled here with 0xEEEE.
    const std::unique_ptr<float[]> fsrc(new float[2]{7, 8});
    std::vector<float> fdst(2, -1.0f);
    std::vector<uint16_t> table(2 * 2, 0xEEEE);
    EXPECT_EQ(
        QXB3D_BINOSTEREO_RCT_RectifyImage_F32(fsrc.get(), off.data(), wt.data(), 1, 2, 2, table.data(), fdst.data()),
        QXB_STS_OK);
    EXPECT_EQ(fdst, std::vector<float>(2, 0.0f));
    // With every pixel giving 0, both rows' tables end up all zero.
    EXPECT_EQ(table, std::vector<uint16_t>(4, 0));
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(nullptr, off.data(), wt.data(), 1, 2, dst.data()),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(src.get(), off.data(), wt.data(), 1, 2, nullptr), QXB_STS_ERR_NULL_PTR);
}

TEST(RctRectify, SmoothImageAgainstRemap) {
    const auto cam = Camera(612.5f, 608.75f, 318.2f, 243.9f, {-0.2f, 0.05f, 0.001f, -0.0005f, 0.0f});
    const float R[9] = {0.9998f, -0.0175f, 0.0087f, 0.0174f, 0.9998f, 0.0052f, -0.0088f, -0.0050f, 0.9999f};
    const float P[12] = {590.0f, 0, 320.0f, 0, 0, 590.0f, 240.0f, 0, 0, 0, 1, 0};
    Map m(640, 480);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(m.w, m.h, &cam, 0, R, P, m.offsets.data(),
                                                             m.weights.data(), m.uv.data(), m.work.get()),
              QXB_STS_OK);
    cv::Mat img(480, 640, CV_8UC1);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            img.at<uint8_t>(y, x) = static_cast<uint8_t>(127.5 + 120 * std::sin(x * 0.031) * std::cos(y * 0.023));
    std::vector<uint8_t> dst(640 * 480);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(img.data, m.offsets.data(), m.weights.data(), 640, 480, dst.data()),
              QXB_STS_OK);
    // The library's own source coordinates feed cv::remap, so the comparison tests only the
    // interpolation, not the map.
    cv::Mat mx(480, 640, CV_32FC1), my(480, 640, CV_32FC1);
    for (int i = 0; i < 640 * 480; ++i) {
        mx.at<float>(i / 640, i % 640) = m.uv[2 * i];
        my.at<float>(i / 640, i % 640) = m.uv[2 * i + 1];
    }
    cv::Mat ref;
    // Outside pixels read as 0, matching the zero written for non-landing pixels.
    cv::remap(img, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    int worst = 0, landed = 0;
    for (int i = 0; i < 640 * 480; ++i) {
        if (m.weights[4 * i] + m.weights[4 * i + 1] + m.weights[4 * i + 2] + m.weights[4 * i + 3] == 0) {
            EXPECT_EQ(dst[i], 0);
            continue;
        }
        ++landed;
        worst = std::max(worst, std::abs(dst[i] - ref.data[i]));
    }
    EXPECT_GT(landed, 640 * 400);
    // Weights cut to eighths and a result truncated by the shift can differ from remap's bilinear
    // value by up to 2 grey levels.
    EXPECT_LE(worst, 2);
}

TEST(RctRectify, FloatProductAndRowTableRules) {
    const int w = 4, h = 3;
    // Source index 9 holds 0, which makes any pixel that reads it come out as 0.
    std::vector<float> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11};
    std::vector<uint32_t> off(w * h, 0);
    std::vector<uint8_t> wt(4 * w * h, 0);
    // Sets one pixel's offset and its four weights, in the order top-left, top-right, bottom-left,
    // bottom-right.
    auto set = [&](int i, uint32_t o, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        off[i] = o;
        wt[4 * i] = a;
        wt[4 * i + 1] = b;
        wt[4 * i + 2] = c;
        wt[4 * i + 3] = d;
    };
    set(5, 0, 64, 0, 0, 0);     // row 1 col 1: src 1 -> x = 1
    set(6, 1, 32, 32, 0, 0);    // row 1 col 2: 2.5 -> entry 3
    set(7, 0, 0, 64, 0, 0);     // row 1 col 3: 2 -> entry 2
    set(4, 1, 0, 0, 0, 64);     // row 1 col 0: reads 2, 3, 6, 7 -> x = 7 -> entry 7 beyond the table
    set(9, 4, 16, 16, 16, 16);  // row 2 col 1: 5, 6, 9, 0 has product 0 -> stays 0
    std::vector<float> dst(w * h, -1.0f);
    // Five table entries per row, prefilled with 0xEEEE. The expected zeros below show that every
    // entry not filled is cleared.
    std::vector<uint16_t> table(h * 5, 0xEEEE);
    ASSERT_EQ(
        QXB3D_BINOSTEREO_RCT_RectifyImage_F32(src.data(), off.data(), wt.data(), w, h, 5, table.data(), dst.data()),
        QXB_STS_OK);
    // 1 * 64 / 64 = 1, (2 * 32 + 3 * 32) / 64 = 2.5, and the top-right sample alone reads 2.
    EXPECT_EQ(dst[5], 1.0f);
    EXPECT_EQ(dst[6], 2.5f);
    EXPECT_EQ(dst[7], 2.0f);
    EXPECT_EQ(dst[4], 7.0f);  // written although its table entry is outside
    EXPECT_EQ(dst[9], 0.0f);
    // Zero-weight pixels read s[0..1], s[4..5] (product 60) and give 0 with
    // entry 0 = their largest column.
    EXPECT_EQ(dst[0], 0.0f);
    // Entry 0 holds the largest column that gives 0, or 0 if none does. Entry 1, 3 and 2 hold the
    // columns whose values are 1, 2.5 and 2, and the value 7 finds no entry among the five.
    const std::vector<uint16_t> expect = {3, 0, 0, 0, 0,  // row 0: columns 0..3 all give 0
                                          0, 1, 3, 2, 0,  // row 1: no zero-weight pixel, entries 1 (c1), 2 (c3), 3 (c2)
                                          3, 0, 0, 0, 0};  // row 2: columns 0, 2, 3 give 0
    EXPECT_EQ(table, expect);
    // A null table is refused with NULL_PTR.
    EXPECT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage_F32(src.data(), off.data(), wt.data(), w, h, 5, nullptr, dst.data()),
              QXB_STS_ERR_NULL_PTR);
}

// ---------------------------------------------------------------------------
// Points

TEST(RctPoints, AgainstOpenCVUndistortPoints) {
    const auto cam =
        Camera(612.5f, 608.75f, 318.2f, 243.9f, {-0.28f, 0.09f, 0.0012f, -0.0007f, -0.011f, 0.06f, -0.015f, 0.004f});
    const float R[9] = {0.9998f, -0.0175f, 0.0087f, 0.0174f, 0.9998f, 0.0052f, -0.0088f, -0.0050f, 0.9999f};
    // P carries a horizontal translation of -35 in its fourth column, which OpenCV also receives
    // through the full 3x4 matrix.
    const float P[12] = {590.0f, 0, 320.0f, -35.0f, 0, 590.0f, 240.0f, 0, 0, 0, 1, 0};
    std::vector<float> pts;
    std::vector<int32_t> ipts;
    // 10 rows by 12 columns gives 120 points.
    for (int y = 10; y < 480; y += 47)
        for (int x = 5; x < 640; x += 53) {
            // Float points are moved off the integer grid by +0.25 and -0.5, while the integer
            // form uses the grid points themselves.
            pts.push_back(x + 0.25f);
            pts.push_back(y - 0.5f);
            ipts.push_back(x);
            ipts.push_back(y);
        }
    const int n = static_cast<int>(pts.size() / 2);
    std::vector<float> out(pts.size());
    std::vector<int32_t> iout(pts.size());
    _QXB3D_BINOSTEREO_RCT_UndistortPoints_F32(pts.data(), n, &cam, R, P, out.data());
    _QXB3D_BINOSTEREO_RCT_UndistortPoints(ipts.data(), n, &cam, R, P, iout.data());
    cv::Mat K = (cv::Mat_<double>(3, 3) << cam.K[0], 0, cam.K[2], 0, cam.K[4], cam.K[5], 0, 0, 1);
    // All eight coefficients are passed, so the rational terms are compared too.
    cv::Mat D(1, 8, CV_64F);
    for (int k = 0; k < 8; ++k) D.at<double>(k) = cam.dist[k];
    cv::Mat Rm = (cv::Mat_<double>(3, 3) << R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]);
    cv::Mat Pm = (cv::Mat_<double>(3, 4) << P[0], P[1], P[2], P[3], P[4], P[5], P[6], P[7], P[8], P[9], P[10], P[11]);
    std::vector<cv::Point2f> in, ref, iin, iref;
    for (int i = 0; i < n; ++i) {
        in.emplace_back(pts[2 * i], pts[2 * i + 1]);
        iin.emplace_back(static_cast<float>(ipts[2 * i]), static_cast<float>(ipts[2 * i + 1]));
    }
    cv::undistortPoints(in, ref, K, D, Rm, Pm);
    cv::undistortPoints(iin, iref, K, D, Rm, Pm);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(out[2 * i], ref[i].x, 5e-3) << i;
        EXPECT_NEAR(out[2 * i + 1], ref[i].y, 5e-3) << i;
        // The integer form truncates toward zero (allow a unit where the
        // value lies within rounding of an integer).
        EXPECT_NEAR(iout[2 * i], std::trunc(iref[i].x), std::fabs(iref[i].x - std::round(iref[i].x)) < 1e-2 ? 1 : 0);
        EXPECT_NEAR(iout[2 * i + 1], std::trunc(iref[i].y),
                    std::fabs(iref[i].y - std::round(iref[i].y)) < 1e-2 ? 1 : 0);
    }
}

TEST(RctPoints, DistortThenUndistortRoundTrip) {
    // Mild distortion, so the library's undistortion should nearly invert OpenCV's projection.
    const auto cam = Camera(600.0f, 600.0f, 320.0f, 240.0f, {-0.05f, 0.01f, 0.0005f, -0.0003f, 0.0f});
    const auto P = ProjectionOf(cam);
    cv::Mat K = (cv::Mat_<double>(3, 3) << 600, 0, 320, 0, 600, 240, 0, 0, 1);
    cv::Mat D = (cv::Mat_<double>(1, 5) << -0.05, 0.01, 0.0005, -0.0003, 0.0);
    std::vector<cv::Point3f> obj;
    for (int y = -4; y <= 4; ++y)
        for (int x = -5; x <= 5; ++x) obj.emplace_back(x * 0.09f, y * 0.09f, 1.0f);
    std::vector<cv::Point2f> img;
    // With zero rotation and translation, the distorted pixels follow from K and D alone.
    cv::projectPoints(obj, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, img);
    std::vector<float> pts, out(2 * obj.size());
    for (const auto& p : img) {
        pts.push_back(p.x);
        pts.push_back(p.y);
    }
    _QXB3D_BINOSTEREO_RCT_UndistortPoints_F32(pts.data(), static_cast<int32_t>(obj.size()), &cam, kIdentity, P.data(),
                                              out.data());
    for (size_t i = 0; i < obj.size(); ++i) {
        // The undistorted pixel must be f * x + c, to within 0.05 pixel.
        EXPECT_NEAR(out[2 * i], 600 * obj[i].x + 320, 0.05);
        EXPECT_NEAR(out[2 * i + 1], 600 * obj[i].y + 240, 0.05);
    }
}

TEST(RctPoints, IntegerFormSaturatesAtTheHorizon) {
    const auto cam = Camera(100.0f, 100.0f, 0.0f, 0.0f);
    // Third row of P zero: W = 0 for every point.
    const float P[12] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0};
    const int32_t pts[6] = {50, -30, 0, 0, -70, 20};
    // The output is prefilled with 1 so the zeros expected below are shown to be written.
    int32_t out[6] = {1, 1, 1, 1, 1, 1};
    _QXB3D_BINOSTEREO_RCT_UndistortPoints(pts, 3, &cam, kIdentity, P, out);
    // 50 / 0 gives +inf, which saturates to INT32_MAX; a negative value gives -inf, which
    // saturates to INT32_MIN.
    EXPECT_EQ(out[0], INT32_MAX);
    EXPECT_EQ(out[1], INT32_MIN);
    EXPECT_EQ(out[2], 0);  // 0 * inf is not a number
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], INT32_MIN);
    EXPECT_EQ(out[5], INT32_MAX);
}

}  // namespace
