// Hostile callers, sixteenth round: formulas that cancel near +-1. The turn of
// the rectification that brings the baseline onto the x axis, for baselines
// almost along x, against a long-double reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qxbi_stereo_rectify.h"

namespace {

using LD = long double;

// Identity pair rotation, baseline (bx, by, 0): the left rectifying rotation is
// the turn about z that takes the baseline onto the x axis, so R1[1] = -R1[3]
// = by / |T| and R1[0] = R1[4] = bx / |T|.
TEST(Hostile16, RectifyTurnOfNearlyAxialBaseline) {
    QXBI_CAMERA_PARA cam{};
    const float K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    std::memcpy(cam.K, K, sizeof K);
    const double lengths[] = {1, 10, 100, 1000, 10000};
    const double angles[] = {1e-3, 1e-4, 1e-5, 1e-6, 3e-7, 1e-7, 3e-8};
    for (const double bx : lengths)
        for (const double a : angles) {
            QXBI_STEREO_CALIB_PARA st{};
            st.R[0] = st.R[4] = st.R[8] = 1;
            st.T[0] = float(bx);
            st.T[1] = float(bx * a);
            const LD tx = st.T[0], ty = st.T[1], n = std::sqrt(tx * tx + ty * ty);
            // Turns the code leaves out on purpose (|w| below 1e-4 min(1, |T|)).
            if (ty < 1e-4L * std::fmin(1.0L, n)) continue;
            QXBI_STEREO_RECT_PARA rect;
            std::memset(&rect, 0, sizeof rect);
            _QXBI_StereoRectifyPara(&cam, &cam, &st, &rect);
            // The sine of the turn, and its cosine: both rotations are that
            // turn here (the pair rotation is the identity).
            const LD s = ty / n, c = tx / n;
            for (const float* r : {rect.R1, rect.R2}) {
                const LD want[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
                for (int k = 0; k < 9; ++k) {
                    // Each entry within a few float roundings of its own size
                    // (the small off-diagonal entries carry the turn).
                    const LD tol = 4 * std::ldexp(1.0L, -24) * std::fmax(std::fabs(want[k]), 1e-30L);
                    EXPECT_LE(std::fabs(LD(r[k]) - want[k]), tol)
                        << "baseline " << bx << " angle " << a << " entry " << k << " got " << r[k] << " want "
                        << double(want[k]);
                }
            }
        }
}

}  // namespace
