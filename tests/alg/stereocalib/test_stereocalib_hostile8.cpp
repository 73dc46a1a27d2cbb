// Hostile callers, eighth round: the stereo start and the focal-length sweep
// on a pair turned a quarter turn about the vertical axis when the board
// poses come in single precision, as every caller's and every estimate's
// poses do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qxbi_calib_estimate.h"
#include "qxbi_stereo_calib.h"

#include "qx_test_rotation.h"

namespace {

using qxtest::mul3;
using qxtest::turn;

// A pair whose right camera looks along the left one's x axis (yaw +-90
// degrees) from 600 units away; both see `views` boards of 7 x 5 corners
// (square 30) around the point 600 units in front of the left camera, turned
// halfway between the cameras and tilted by up to 0.3 rad. Exact pixels of
// two cameras (fx = fy = 800, centre (320, 240), no distortion), float
// poses.
struct QuarterTurnRig {
    double Rs[9], Ts[3];
    int n, m = 35;
    std::vector<float> li, lb, ri, rb, lp, rp;
    std::vector<int32_t> lc, rc;
    QuarterTurnRig(double side, int views) : n(views) {
        const double yaw = side * M_PI / 2, d = 600;
        turn(0, yaw, 0, Rs);  // rows: the right camera's axes in the left frame
        const double C[3] = {d * std::sin(yaw), 0, d - d * std::cos(yaw)};
        for (int r = 0; r < 3; ++r) Ts[r] = -(Rs[3 * r] * C[0] + Rs[3 * r + 1] * C[1] + Rs[3 * r + 2] * C[2]);
        double B0[9];
        turn(0, -yaw / 2, 0, B0);
        for (int v = 0; v < n; ++v) {
            double P[9], Rb[9], Rr[9];
            turn(0.3 * std::sin(1.7 * v), 0.3 * std::cos(2.3 * v), 0.3 * std::sin(0.9 * v + 2), P);
            mul3(P, B0, Rb);
            mul3(Rs, Rb, Rr);
            const double c[3] = {40 * std::sin(v), 40 * std::cos(1.5 * v), d + 40 * std::sin(2.5 * v)};
            double tb[3], tr[3];
            for (int r = 0; r < 3; ++r) tb[r] = c[r] - (Rb[3 * r] * 90 + Rb[3 * r + 1] * 60);
            for (int r = 0; r < 3; ++r)
                tr[r] = Rs[3 * r] * tb[0] + Rs[3 * r + 1] * tb[1] + Rs[3 * r + 2] * tb[2] + Ts[r];
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) {
                    const double X = 30.0 * x, Y = 30.0 * y;
                    double p[3], q[3];
                    for (int r = 0; r < 3; ++r) {
                        p[r] = Rb[3 * r] * X + Rb[3 * r + 1] * Y + tb[r];
                        q[r] = Rr[3 * r] * X + Rr[3 * r + 1] * Y + tr[r];
                    }
                    li.insert(li.end(), {static_cast<float>(800 * p[0] / p[2] + 320),
                                         static_cast<float>(800 * p[1] / p[2] + 240)});
                    ri.insert(ri.end(), {static_cast<float>(800 * q[0] / q[2] + 320),
                                         static_cast<float>(800 * q[1] / q[2] + 240)});
                    lb.insert(lb.end(), {static_cast<float>(X), static_cast<float>(Y)});
                    rb.insert(rb.end(), {static_cast<float>(X), static_cast<float>(Y)});
                }
            lc.push_back(35);
            rc.push_back(35);
            float pl[16] = {}, pr[16] = {};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) {
                    pl[4 * r + k] = static_cast<float>(Rb[3 * r + k]);
                    pr[4 * r + k] = static_cast<float>(Rr[3 * r + k]);
                }
                pl[4 * r + 3] = static_cast<float>(tb[r]);
                pr[4 * r + 3] = static_cast<float>(tr[r]);
            }
            pl[15] = pr[15] = 1;
            lp.insert(lp.end(), pl, pl + 16);
            rp.insert(rp.end(), pr, pr + 16);
        }
    }
};

// The median start from both cameras' poses as the single-camera estimator
// gives them (floats; focal lengths held at the true 800, as in the sweep's
// exact pass), 10 views. Their relative rotations have |r2| up to a few 1e-8 beyond 1
// in some views: before, those views' angles were NaN and the start failed
// (0x10000000) on either side. It must succeed with R_s and T_s within what
// the float poses carry.
TEST(StereoCalibHostile8, MedianStartFromEstimatedPosesOfAQuarterTurnRig) {
    for (double side : {1.0, -1.0}) {
        const QuarterTurnRig rig(side, 10);
        const int n = rig.n;
        uint64_t bytes = 0;
        _QXBI_CameraParaEstimateSampleBufferSize(n, rig.m, &bytes);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        const float Kfix[9] = {800, 0, 0, 0, 800, 0, 0, 0, 0};
        const uint32_t kFlags[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
        const float distFix[2] = {0, 0};
        const uint32_t distFlags[2] = {0, 0};
        std::vector<float> poses[2] = {std::vector<float>(16 * n), std::vector<float>(16 * n)};
        for (int c = 0; c < 2; ++c) {
            float K[9], dist[2], rms = 0;
            ASSERT_EQ(_QXBI_CameraParaEstimateFixPara_sample(
                          c == 0 ? rig.lb.data() : rig.rb.data(), c == 0 ? rig.li.data() : rig.ri.data(),
                          c == 0 ? rig.lc.data() : rig.rc.data(), rig.m, n, 2, Kfix, kFlags, distFix, distFlags, K,
                          dist, poses[c].data(), &rms, buffer.data()),
                      QXB_STS_OK);
        }
        std::vector<double> RL(9 * n), tL(3 * n), RR(9 * n), tR(3 * n);
        _QXBI_StereoCalibPara_PoseF32ToF64(n, poses[0].data(), RL.data(), tL.data());
        _QXBI_StereoCalibPara_PoseF32ToF64(n, poses[1].data(), RR.data(), tR.data());
        std::vector<double> scratch(1024);
        double R[9], T[3], ang[3];
        ASSERT_EQ(_QXBI_StereoCalibPara_InitExtrinsic(RL.data(), tL.data(), RR.data(), tR.data(), n, R, T, ang,
                                                      scratch.data()),
                  QXB_STS_OK)
            << side;
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], rig.Rs[k], 1e-5) << side << " " << k;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(T[k], rig.Ts[k], 1e-2) << side << " " << k;
    }
}

// The focal-length sweep (mode 4) re-estimates both cameras, whose float
// poses then start the stereo pose. Before, it failed (0x10000000) on this
// exact rig while modes 1, 2, 3 and 5 calibrated it. The sweep holds the
// focal lengths at 800 + 3k, so the pass at 800 is exact. Six views (the
// start from fewer of them happened to miss the NaN angles).
TEST(StereoCalibHostile8, FocalSweepOnAQuarterTurnRig) {
    const double side = 1.0;
    QuarterTurnRig rig(side, 6);
    uint64_t bytes = 0;
    _QXBI_StereoCalibPara_BufferSize(rig.n, rig.m, &bytes);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    QXBI_CAMERA_PARA left, right;
    std::memset(&left, 0, sizeof left);
    std::memset(&right, 0, sizeof right);
    const float K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    std::memcpy(left.K, K, sizeof K);
    std::memcpy(right.K, K, sizeof K);
    alignas(8) uint8_t out[284] = {};
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    ASSERT_EQ(
        _QXBI_StereoCalibPara(rig.li.data(), rig.lb.data(), rig.lc.data(), rig.ri.data(), rig.rb.data(), rig.rc.data(),
                              rig.m, rig.n, 4, &left, rig.lp.data(), &right, rig.rp.data(), out, buffer.data(), fix),
        QXB_STS_OK)
        << side;
    QXBI_STEREO_CALIB_PARA res;
    std::memcpy(&res, out, sizeof res);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(res.R[k], rig.Rs[k], 1e-5) << side << " " << k;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(res.T[k], rig.Ts[k], 1e-2) << side << " " << k;
    EXPECT_NEAR(left.K[0], 800, 1e-3);
    EXPECT_NEAR(right.K[4], 800, 1e-3);
    EXPECT_LT(res.error, 1e-3f);
}

}  // namespace
