// Hostile callers, ninth round: the essential and fundamental matrices of a
// stereo pose for camera matrices and baselines at the ends of the double
// range, against the closed-form inverse of the camera matrices in long
// double; the transfer of an RGB-D result to other image sizes for a depth
// factor of Q and a scale whose product leaves the float range, and for
// scaled fields whose scaled value does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxbi_stereo_calib.h"

namespace {

constexpr int32_t kStsErr = 0x10000000;

// K = [f 0 0.4f; 0 f 0.3f; 0 0 1], so K^-1 = [1/f 0 -0.4; 0 1/f -0.3; 0 0 1].
void cameraAndInverse(double f, double K[9], long double Ki[9]) {
    const double k[9] = {f, 0, 0.4 * f, 0, f, 0.3 * f, 0, 0, 1};
    for (int i = 0; i < 9; ++i) K[i] = k[i];
    const long double ki[9] = {1.0L / f, 0, -0.4L * f / f, 0, 1.0L / f, -0.3L * f / f, 0, 0, 1};
    for (int i = 0; i < 9; ++i) Ki[i] = ki[i];
}

// A left camera of focal length fL, a right one of fR and a baseline of
// length about t give E = [T]x R and F = K_R^-T E K_L^-1. Where every
// element of F is a finite double, the status is 0 and each element of E
// and F matches the long double truth within a small multiple of the sum of
// the magnitudes of its terms; where an element of F lies beyond the double
// range (camera matrices of opposite scales), the call fails with
// 0x10000000.
TEST(StereoCalibHostile9, EssentialFundamentalAtTheEndsOfTheDoubleRange) {
    const double R[9] = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
    struct Case {
        double fL, fR, t;
    };
    const Case cases[] = {{800, 800, 60},           {1e-200, 1e200, 1e150}, {1e200, 1e-200, 1e150},
                          {1e-300, 1e-300, 1e-300}, {1e-250, 1e-30, 1e-40}, {1e150, 1e150, 1e290},
                          {1e-300, 1e-300, 1},      {1e200, 1e200, 1e-300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fL " << c.fL << " fR " << c.fR << " t " << c.t);
        double KL[9], KR[9];
        long double iL[9], iR[9];
        cameraAndInverse(c.fL, KL, iL);
        cameraAndInverse(c.fR, KR, iR);
        const double T[3] = {-c.t, 0.01 * c.t, 0.02 * c.t};
        const long double Tx[9] = {0, -T[2], T[1], T[2], 0, -T[0], -T[1], T[0], 0};
        long double e[9], ea[9];
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                e[3 * r + q] = ea[3 * r + q] = 0;
                for (int k = 0; k < 3; ++k) {
                    e[3 * r + q] += Tx[3 * r + k] * R[3 * k + q];
                    ea[3 * r + q] += std::fabs(Tx[3 * r + k] * R[3 * k + q]);
                }
            }
        long double f[9], fa[9];
        bool finiteF = true;
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                f[3 * r + q] = fa[3 * r + q] = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        f[3 * r + q] += iR[3 * i + r] * e[3 * i + j] * iL[3 * j + q];
                        fa[3 * r + q] += std::fabs(iR[3 * i + r] * ea[3 * i + j] * iL[3 * j + q]);
                    }
                finiteF = finiteF && std::isfinite(static_cast<double>(f[3 * r + q]));
            }
        double F[9], E[9];
        alignas(8) uint32_t scratch[64];
        const int32_t st = _QXBI_StereoCalibPara_EssentialFundamental(R, T, KL, KR, F, E, scratch);
        if (!finiteF) {
            EXPECT_EQ(st, kStsErr);
            continue;
        }
        EXPECT_EQ(st, 0);
        if (st != 0) continue;
        for (int k = 0; k < 9; ++k) {
            EXPECT_TRUE(std::isfinite(F[k]));
            EXPECT_NEAR(F[k], static_cast<double>(f[k]), static_cast<double>(1e-12L * fa[k])) << k;
            EXPECT_NEAR(E[k], static_cast<double>(e[k]), static_cast<double>(1e-15L * ea[k])) << k;
        }
    }
}

// Q's [3][2] (-1 over the rectified baseline, byte 964 + 56 of the result)
// keeps its unscaled value through the transfer. It was scaled by s and
// divided back, which for a short baseline (1e30) and a large factor (2e9)
// overflowed: status 0 with +inf; for a small value and factor (1e-30 and
// 5e-10) the scaled value fell among the subnormals and came back 2.8e-7
// off (1.00000029e-30). Both must give the input value exactly; so must an
// ordinary factor 0.5.
TEST(StereoCalibHostile9, TransferKeepsTheDepthFactorOfQ) {
    using Result = _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT;
    constexpr size_t kQ32 = 964 + 4 * 14;
    struct Case {
        int32_t from, to;
        float q;
    };
    const Case cases[] = {
        {1, 2000000000, 1e30f}, {1, 2000000000, -3e29f}, {2000000000, 1, 1e-30f}, {1280, 640, -0.0166f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " q " << c.q);
        Result in;
        std::memset(&in, 0, sizeof in);
        std::memcpy(reinterpret_cast<uint8_t*>(&in) + kQ32, &c.q, 4);
        Result out;
        std::memset(&out, 0, sizeof out);
        const QXBI_SIZE from = {c.from, 1};
        ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_ParamTrans(from, from, from, c.to, c.to, c.to, in.stereo, in.camera, in.block16,
                                                   in.block64, out.stereo, out.camera, out.block16, out.block64),
                  0);
        float q = 0;
        std::memcpy(&q, reinterpret_cast<const uint8_t*>(&out) + kQ32, 4);
        EXPECT_EQ(q, c.q);
    }
}

// A field that the transfer scales and whose scaled value lies beyond the
// float range (1e30 times a factor of 2e9): before, status 0 with +-inf in
// the record. Now the transfer fails with 0x10000000 and writes nothing. A
// field that is copied unchanged (R, the 4 x 4 transform) may hold such a
// value, and a scaled value just inside the range passes.
TEST(StereoCalibHostile9, TransferRefusesScaledValuesBeyondTheFloatRange) {
    using Result = _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT;
    struct Case {
        const char* name;
        size_t offset;
        float value;
        bool fails;
    };
    const Case cases[] = {{"left fx", 0, 1e30f, true},
                          {"right cy", 256 + 20, -1e30f, true},
                          {"rgb cx", 1032 + 8, 1e30f, true},
                          {"P1[0]", 868, 1e30f, true},
                          {"P2[3]", 916 + 12, -1e30f, true},
                          {"Q[3]", 964 + 12, 1e30f, true},
                          {"scaled value 4", 1352 + 12, 1e30f, true},
                          {"R[0] (copied)", 512, 1e30f, false},
                          {"transform (copied)", 1288 + 12, 1e30f, false},
                          {"left fx inside", 0, 1e29f, false}};
    const QXBI_SIZE from = {1, 1};
    const int32_t to = 2000000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result in;
        std::memset(&in, 0, sizeof in);
        const float one = 1.0f;
        for (size_t k = 0; k < sizeof in / 4; ++k) std::memcpy(reinterpret_cast<uint8_t*>(&in) + 4 * k, &one, 4);
        std::memcpy(reinterpret_cast<uint8_t*>(&in) + c.offset, &c.value, 4);
        Result out, before;
        std::memset(&out, 0x5A, sizeof out);
        before = out;
        const int32_t st =
            QXB3D_BINOSTEREO_RGBD_ParamTrans(from, from, from, to, to, to, in.stereo, in.camera, in.block16, in.block64,
                                             out.stereo, out.camera, out.block16, out.block64);
        if (c.fails) {
            EXPECT_EQ(st, kStsErr);
            EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "the output was written";
            continue;
        }
        EXPECT_EQ(st, 0);
        float v = 0;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&out) + c.offset, 4);
        EXPECT_TRUE(std::isfinite(v));
    }
}

}  // namespace
