// Hostile callers of the camera calibration area, fourth round: the
// first-version refinement on boards of large length units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "calib_lm_util.h"
#include "calib_rig.h"
#include "qxbi_calib_lm.h"

namespace {

// The refinement damps every unknown with one mu. A translation's column
// shrinks with the board's length unit while the angles' and the camera's
// do not, so on boards of large units the translations barely moved: exact
// views, started 2 % to 5 % off in the translations, stopped after 500
// iterations with status 1 and a mean error of 5.9 px (unit x 4) to 6.7 px
// (unit x 1e5), fx 811 to 813 for 800, where the same start in the plain
// unit reaches the truth. Every unit must reach it; for a power of 2 the
// result is the plain unit's scaled exactly.
TEST(LmRefineHostile, BoardsOfLargeUnitsReachTheTruth) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 8;
    cfg.seed = 11;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& set = rig.cameras[0];
    const std::vector<double> truth = qxtest::TruthVector(set, cfg.cameras[0]);
    const int n = static_cast<int>(set.counts.size()), m = 6 * n + 7;
    std::vector<double> start = truth;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 6 * n; ++i) start[i] += (i % 6 < 3 ? 0.01 : 20.0) * u(rng);
    start[6 * n + 0] += 0.03;  // k1
    start[6 * n + 2] *= 1.02;  // fx
    start[6 * n + 4] += 4;     // cx
    start[6 * n + 5] *= 0.98;  // fy
    start[6 * n + 6] -= 3;     // cy
    const std::vector<uint32_t> mask = qxtest::FreeMask();
    qxtest::LmWork lw(n, set.maxCount());
    std::vector<double> plain;  // the result in the plain unit
    for (double unit : {1.0, 4.0, 1024.0, 131072.0, 1e5, 3e7}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        std::vector<float> board(set.board2d);
        for (float& b : board) b = static_cast<float>(b * unit);
        std::vector<double> x0 = start;
        for (int v = 0; v < n; ++v)
            for (int c = 3; c < 6; ++c) x0[6 * v + c] *= unit;
        std::vector<double> x(m);
        uint32_t it = 0;
        double err = -1;
        ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(board.data(), set.points.data(), set.counts.data(), n, mask.data(),
                                                    x0.data(), x.data(), &it, 1, &err, &lw.w),
                  1);
        EXPECT_LT(err, 1e-4);  // float rounding of the observations only
        for (int c : {2, 4, 5, 6}) EXPECT_NEAR(x[6 * n + c], truth[6 * n + c], 1e-6 * truth[6 * n + 2]) << c;
        EXPECT_NEAR(x[6 * n + 0], truth[6 * n + 0], 1e-5);
        for (int v = 0; v < n; ++v)
            for (int c = 0; c < 6; ++c) {
                const double scale = c < 3 ? 1.0 : unit;
                EXPECT_NEAR(x[6 * v + c] / scale, truth[6 * v + c], c < 3 ? 1e-6 : 1e-3) << v << " " << c;
            }
        for (int v = 0; v < n; ++v)
            for (int c = 3; c < 6; ++c) x[6 * v + c] /= unit;
        if (unit == 1.0) plain = x;
        const double log2Unit = std::log2(unit);
        if (log2Unit == std::floor(log2Unit)) {
            EXPECT_EQ(std::memcmp(x.data(), plain.data(), sizeof(double) * m), 0);
        }
    }
}

}  // namespace
