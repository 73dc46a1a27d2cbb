// Hostile callers, ninth round: the rotation angles of rotations carried in
// single precision (products of float board poses) that lie at a quarter
// turn, a = +-pi/2, against the rotations they were built from.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qxbi_calib_math.h"

#include "qx_test_rotation.h"

namespace {

using qxtest::mul3;
using qxtest::turn;

void roundToFloat(double* R) {
    for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(R[k]);
}

// The relative rotation of two board poses held in floats, as the stereo
// start forms it: R_R R_L^-1 with both poses rounded to single precision,
// for a pair turned a quarter turn (+-90 degrees about y, small tilts). Its
// r2 lies up to a few 1e-8 beyond +-1 or inside. Before, the angles were NaN
// for r2 beyond +-1 and rebuilt R up to 9e-3 off inside (a within 2 degrees
// of +-90). They must be finite and give R and the rotation it was built
// from back within 2e-5 (elements about 1e-7 off a rotation, divided by
// cos a, move b and c).
TEST(CalibHostile9, AnglesOfFloatRoundedQuarterTurns) {
    int beyond = 0;
    for (double side : {1.0, -1.0})
        for (int v = 0; v < 40; ++v) {
            double Rs[9], RL[9], RR[9];
            // A third of them exactly at the quarter turn before the rounding.
            const double tilt = v % 3 == 0 ? 0.0 : 1.0;
            turn(tilt * 0.01 * std::sin(v), side * M_PI / 2, tilt * 0.02 * std::cos(3.0 * v), Rs);
            turn(0.3 * std::sin(0.7 * v), 0.25 * std::cos(1.3 * v), 0.2 * std::sin(2.1 * v + 1), RL);
            mul3(Rs, RL, RR);
            roundToFloat(RL);
            roundToFloat(RR);
            const double RLt[9] = {RL[0], RL[3], RL[6], RL[1], RL[4], RL[7], RL[2], RL[5], RL[8]};
            double R[9];
            mul3(RR, RLt, R);
            if (std::fabs(R[2]) > 1.0) ++beyond;
            double ang[3];
            _QXBI_Calib_matrix_to_eulerian(R, ang);
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(ang[k])) << side << " " << v << " r2 " << R[2];
            double back[9];
            _QXBI_Calib_eulerian_to_matrix(ang, back);
            double err = 0;
            for (int k = 0; k < 9; ++k) err = std::fmax(err, std::fabs(back[k] - R[k]));
            EXPECT_LE(err, 2e-5) << side << " " << v << " r2 " << R[2];
            // The built rotation itself, within the rounding.
            double errS = 0;
            for (int k = 0; k < 9; ++k) errS = std::fmax(errS, std::fabs(back[k] - Rs[k]));
            EXPECT_LE(errS, 2e-5) << side << " " << v;
        }
    EXPECT_GT(beyond, 0);  // the set holds sine arguments beyond +-1
}

}  // namespace
