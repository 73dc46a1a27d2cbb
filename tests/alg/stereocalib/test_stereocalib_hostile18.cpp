// Round trips of the rotation vector conversions and of the first
// rectification and its maps: matrices of known rotations turn back into
// their vectors over the whole angle range, corresponding points of rigs of
// many shapes land on equal rows, and every map entry points at a source
// pixel that point rectification carries back to the map pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qx_test_simd.h"
#include "qxbi_stereo_rectify.h"
#include "qx_test_rotation.h"
#include "rectify_cameras.h"

// Matrices of rotations from 1e-12 rad to pi - 1e-3, densest around a quarter
// turn, built in long double: the vector found is the angle times the axis
// and turns back into the matrix, both within 1e-12. Near a quarter turn the
// sine is close to 1 and sqrt(1 - sin^2) keeps only its rounding: the cosine
// came out up to 1.5e-8 off, and the vector and its matrix 2.6e-8 off.
TEST(RotationRoundTrip, MatrixToVectorOverTheAngleRange) {
    const long double pi = 3.141592653589793238462643383279502884L;
    const double axes[5][3] = {{0, 0, 1}, {1, 0, 0}, {0.6, 0, 0.8}, {0.48, -0.6, 0.64}, {-0.2, 0.3, 0.9}};
    std::vector<long double> angles;
    for (long double gap : {0.0L, 1e-15L, 1e-12L, 1e-10L, 1e-9L, 1e-8L, 1e-7L, 1e-6L, 1e-5L, 1e-4L, 1e-3L}) {
        angles.push_back(pi / 2 + gap);
        angles.push_back(pi / 2 - gap);
    }
    for (int i = 1; i < 64; ++i) angles.push_back(1e-3L + (pi - 2e-3L) * i / 64);
    for (long double th : {1e-12L, 1e-8L, 1e-5L, 1e-3L}) angles.push_back(th);
    for (long double th : angles)
        for (const auto& a : axes) {
            SCOPED_TRACE(testing::Message()
                         << "angle " << static_cast<double>(th) << " axis " << a[0] << " " << a[1] << " " << a[2]);
            const long double na =
                std::sqrt(static_cast<long double>(a[0]) * a[0] + static_cast<long double>(a[1]) * a[1] +
                          static_cast<long double>(a[2]) * a[2]);
            const long double k[3] = {a[0] / na, a[1] / na, a[2] / na};
            double R[9], v[3];
            qxtest::axisAngleRotation(k, th, R);
            ASSERT_EQ(QXBI_SRP_rodrigues_rot_matrix_to_angle(R, v), 0u);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], static_cast<double>(th * k[i]), 1e-12) << i;
            const long double nv =
                std::sqrt(static_cast<long double>(v[0]) * v[0] + static_cast<long double>(v[1]) * v[1] +
                          static_cast<long double>(v[2]) * v[2]);
            const long double kv[3] = {v[0] / nv, v[1] / nv, v[2] / nv};
            double back[9];
            qxtest::axisAngleRotation(kv, nv, back);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], R[i], 1e-12) << i;
            // The library's own forward conversion closes the loop too.
            double again[9];
            ASSERT_EQ(QXBI_SRP_rodrigues_angle_to_rot_matrix(v, again), 0u);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(again[i], R[i], 1e-12) << i;
        }
}

// Rigs turned by up to 0.5 rad about random axes, baselines along +x and -x
// with sideways and forward parts up to two thirds of their length: a scene
// point seen by both cameras has the same rectified row in both, within what
// single-precision point rectification keeps (rows near 1e3 px).
TEST(RectifyRoundTrip, CorrespondingPointsShareRowsOverRigFamilies) {
    std::mt19937 rng(27);
    std::uniform_real_distribution<double> U(-1, 1);
    const QXBI_CAMERA_PARA L = qxtest::rectifyCamera(800, 800, 320, 240, nullptr),
                           Rc = qxtest::rectifyCamera(810, 812, 318, 244, nullptr);
    const _QXB3D_BINOSTEREO_CAMERA_PARAM pl = qxtest::pointCamera(L), pr = qxtest::pointCamera(Rc);
    const double turns[] = {0.0, 1e-6, 1e-3, 0.05, 0.5};
    const double sides[] = {0.0, 0.3, 2.0, 40.0};
    int checked = 0;
    for (double turn : turns)
        for (double side : sides)
            for (int trial = 0; trial < 40; ++trial) {
                const double ax[3] = {U(rng), U(rng), U(rng)};
                const double n = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
                const double a = turn * std::fabs(U(rng));
                const double v[3] = {ax[0] / n * a, ax[1] / n * a, ax[2] / n * a};
                double R[9];
                _QXBI_SRP_rodrigues_angle_to_rot_matrix(v, R);
                const double T[3] = {(trial % 2 ? -60.0 : 60.0) + 5 * U(rng), side * U(rng), side * U(rng)};
                QXBI_STEREO_CALIB_PARA s;
                std::memset(&s, 0, sizeof s);
                for (int k = 0; k < 9; ++k) s.R[k] = static_cast<float>(R[k]);
                for (int k = 0; k < 3; ++k) s.T[k] = static_cast<float>(T[k]);
                QXBI_STEREO_RECT_PARA out;
                _QXBI_StereoRectifyPara(&L, &Rc, &s, &out);
                for (int i = 0; i < 10; ++i) {
                    const double P[3] = {200 * U(rng), 150 * U(rng), 700 + 200 * U(rng)};
                    double Q[3];
                    for (int r = 0; r < 3; ++r)
                        Q[r] = s.R[3 * r] * P[0] + s.R[3 * r + 1] * P[1] + s.R[3 * r + 2] * P[2] + s.T[r];
                    if (Q[2] < 300) continue;
                    const float a2[2] = {static_cast<float>(800 * P[0] / P[2] + 320),
                                         static_cast<float>(800 * P[1] / P[2] + 240)};
                    const float b2[2] = {static_cast<float>(810 * Q[0] / Q[2] + 318),
                                         static_cast<float>(812 * Q[1] / Q[2] + 244)};
                    float ra[2], rb[2];
                    _QXBI_StereoUndistortPoints_F32(a2, 1, &pl, out.R1, out.P1, ra);
                    _QXBI_StereoUndistortPoints_F32(b2, 1, &pr, out.R2, out.P2, rb);
                    ASSERT_TRUE(std::isfinite(ra[1]) && std::isfinite(rb[1]));
                    if (std::fabs(ra[1]) > 2000 || std::fabs(rb[1]) > 2000) continue;
                    // Sideways baselines below 1e-4 of the length are not
                    // turned away; their rows differ by up to f 1e-4.
                    EXPECT_NEAR(ra[1], rb[1], 0.1) << "turn " << turn << " side " << side << " trial " << trial;
                    ++checked;
                }
            }
    EXPECT_GT(checked, 500);
}

// Each map entry with a source gives the source pixel and its eighths; the
// pixel's centre of that eighth, rectified as a point with the same camera,
// R and P, lands back on the map pixel's rectified column (map column minus
// the shift) and row, at every SIMD level, odd widths and shifts.
TEST(RectifyRoundTrip, MapEntriesRectifyBackToTheirPixels) {
    const float dist[5] = {-0.05f, 0.01f, 0.0005f, -0.0003f, 0.0f};
    for (const int W : {17, 33, 65, 160}) {
        const int H = W * 3 / 4 + 1;
        const float f = 1.2f * W;
        const QXBI_CAMERA_PARA c = qxtest::rectifyCamera(f, f * 1.01f, 0.5f * W + 1.5f, 0.5f * H - 2.25f, dist);
        const _QXB3D_BINOSTEREO_CAMERA_PARAM pc = qxtest::pointCamera(c);
        const double v[3] = {0.004, -0.01, 0.02};
        double Rd[9];
        _QXBI_SRP_rodrigues_angle_to_rot_matrix(v, Rd);
        float R[9];
        for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(Rd[k]);
        const float P[12] = {0.95f * f, 0, 0.5f * W - 1, 0, 0, 0.95f * f, 0.5f * H + 1, 0, 0, 0, 1, 0};
        uint64_t bytes = 0;
        _QXBI_StereoGeneUndistortRectMap_BufferSize_64f(&bytes);
        std::vector<uint8_t> scratch(bytes + 8);
        for (const int shift : {0, 3, -5}) {
            qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
                std::vector<int32_t> off(static_cast<size_t>(W) * H, -1);
                std::vector<uint8_t> wt(4 * static_cast<size_t>(W) * H, 0xEE);
                ASSERT_EQ(QXBI_StereoGeneUndistortRectMap(W, H, &c, shift, R, P, off.data(), wt.data(), scratch.data()),
                          0u);
                int withSource = 0;
                for (int y = 0; y < H; ++y)
                    for (int col = 0; col < W; ++col) {
                        const size_t i = static_cast<size_t>(y) * W + col;
                        const uint8_t* q = &wt[4 * i];
                        if ((q[0] | q[1] | q[2] | q[3]) == 0) continue;
                        ASSERT_EQ(q[0] + q[1] + q[2] + q[3], 64) << col << "," << y;
                        const int a = (q[1] + q[3]) / 8, b = (q[2] + q[3]) / 8;
                        ASSERT_EQ(q[0], (8 - a) * (8 - b));
                        const int xs = off[i] % W, ys = off[i] / W;
                        ASSERT_TRUE(xs >= 1 && xs < W - 1 && ys >= 1 && ys < H - 1) << xs << "," << ys;
                        const float src[2] = {xs + (a + 0.5f) / 8, ys + (b + 0.5f) / 8};
                        float back[2];
                        _QXBI_StereoUndistortPoints_F32(src, 1, &pc, R, P, back);
                        EXPECT_NEAR(back[0], col - shift, 0.1)
                            << "level " << static_cast<int>(level) << " W " << W << " shift " << shift;
                        EXPECT_NEAR(back[1], y, 0.1) << "level " << static_cast<int>(level) << " W " << W;
                        ++withSource;
                    }
                EXPECT_GT(withSource, W * H / 5);
            });
        }
    }
}
