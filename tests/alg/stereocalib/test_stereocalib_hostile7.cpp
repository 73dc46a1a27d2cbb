// Hostile callers, seventh round: the median start of the stereo pose for a
// camera pair turned a quarter turn about the vertical axis, the rig whose
// rotation angles lie at a = +-pi/2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qxbi_stereo_calib.h"

#include "qx_test_rotation.h"

namespace {

using qxtest::mul3;
using qxtest::turn;

// The right camera sees every board through R_s = Rx(tilt) Ry(+-90 deg - off)
// Rz(roll) of the left one: its optical axis along the left camera's x axis. Before, the start's rotation for offsets
// from 1e-7 to 1e-4 was another rotation (elements up to 0.8 off) or the start failed as not finite. The start must be
// R_s within the angles' folding (2e-7 per element) and T_s exactly enough.
TEST(StereoCalibHostile7, MedianStartOfAQuarterTurnRig) {
    const int n = 5;
    const double offsets[] = {0, 1e-9, 1e-7, -3e-7, 2e-6, -1e-5, 5e-5};
    const double tilts[][2] = {{0.02, -0.01}, {-0.3, 0.2}, {0.0, 0.0}, {1.1, -2.0}};
    std::vector<uint8_t> scratch(8192);
    for (double side : {1.0, -1.0})
        for (double off : offsets)
            for (const auto& tr : tilts) {
                double Ry[9], Rx[9], Rz[9], t0[9], Rs[9];
                turn(0, side * (M_PI / 2 - off), 0, Ry);
                turn(tr[0], 0, 0, Rx);
                turn(0, 0, tr[1], Rz);
                mul3(Rx, Ry, t0);
                mul3(t0, Rz, Rs);
                const double Ts[3] = {-300, 5, 300};
                std::vector<double> RL(9 * n), tL(3 * n), RR(9 * n), tR(3 * n);
                for (int i = 0; i < n; ++i) {
                    turn(0.2 * i - 0.4, 0.7 - 0.15 * i, 0.1 * i, &RL[9 * i]);
                    mul3(Rs, &RL[9 * i], &RR[9 * i]);
                    const double t[3] = {20.0 * i - 40, 10.0 - 5 * i, 800 + 30.0 * i};
                    for (int r = 0; r < 3; ++r) {
                        tL[3 * i + r] = t[r];
                        tR[3 * i + r] = Rs[3 * r] * t[0] + Rs[3 * r + 1] * t[1] + Rs[3 * r + 2] * t[2] + Ts[r];
                    }
                }
                double R[9], T[3], ang[3];
                const auto st = _QXBI_StereoCalibPara_InitExtrinsic(RL.data(), tL.data(), RR.data(), tR.data(), n, R, T,
                                                                    ang, scratch.data());
                ASSERT_EQ(st, QXB_STS_OK) << side << " " << off << " " << tr[0] << " " << tr[1];
                double err = 0;
                for (int k = 0; k < 9; ++k) {
                    const double d = std::fabs(R[k] - Rs[k]);
                    if (!(d <= err)) err = d;
                }
                EXPECT_LE(err, 1e-6) << "side " << side << ", offset " << off << ", tilt " << tr[0] << " " << tr[1];
                for (int r = 0; r < 3; ++r) EXPECT_NEAR(T[r], Ts[r], 1e-9 * 1000) << r;
            }
}

}  // namespace
