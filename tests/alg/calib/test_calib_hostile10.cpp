// Hostile callers, tenth round: the reprojection errors (one view in single
// and double precision, all views in single precision) for residuals at the
// ends of the floating-point range, against a sum in long double of the same
// residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qxbi_calib_project.h"

namespace {

// A camera that maps board point (x, y) to pixel (x, y) exactly: K the
// identity, no distortion, pose [I | (0, 0, 1)].
const float kKf[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const double kKd[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float kDistF[5] = {0, 0, 0, 0, 0};
const double kDistD[5] = {0, 0, 0, 0, 0};
const float kPoseF[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
const double kPoseD[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};

// n board points on small integers and their observations moved by about
// (scale, -scale / 2) with a per-point factor.
struct View {
    std::vector<float> board, observed;
};

View makeView(int n, double scale) {
    View v;
    for (int k = 0; k < n; ++k) {
        const float x = static_cast<float>(k % 5), y = static_cast<float>(k / 5);
        const double f = 1.0 + 0.25 * (k % 3);
        v.board.insert(v.board.end(), {x, y});
        v.observed.insert(v.observed.end(),
                          {static_cast<float>(x + f * scale), static_cast<float>(y - 0.5 * f * scale)});
    }
    return v;
}

// Squared residual sum of the points [from, from + n) in long double, the
// projection being exact (u = x, v = y).
long double squaredSum(const View& v, int from, int n) {
    long double s = 0;
    for (int k = from; k < from + n; ++k) {
        const long double du = static_cast<long double>(v.board[2 * k]) - v.observed[2 * k];
        const long double dv = static_cast<long double>(v.board[2 * k + 1]) - v.observed[2 * k + 1];
        s += du * du + dv * dv;
    }
    return s;
}

// Residuals of 1e-30 .. 1e30 pixels in single precision. Before, those whose
// squares overflow a float (from about 1.8e19) gave an error of +inf, and
// those whose squares underflow (below about 1e-19) gave 0 or an error
// tens of per cent low; both forms must give the true error (to float
// rounding), and residuals of ordinary size keep their value.
TEST(CalibHostile10, SingleViewErrorAtTheEndsOfTheFloatRange) {
    const int n = 12;
    for (double scale : {1e-30, 1e-25, 3e-21, 1e-3, 1.0, 1e3, 1e19, 4e20, 1e30}) {
        SCOPED_TRACE(scale);
        const View v = makeView(n, scale);
        const double truth = static_cast<double>(std::sqrt(squaredSum(v, 0, n) / n));
        float rms = -1;
        QXBI_Common_reporject_rms_f32(kKf, kDistF, v.observed.data(), v.board.data(), n, kPoseF, &rms);
        EXPECT_TRUE(std::isfinite(rms));
        EXPECT_NEAR(rms, truth, 1e-5 * truth);
        double rmsD = -1;
        QXBI_Common_reporject_rms_f64(kKd, kDistD, v.observed.data(), v.board.data(), n, kPoseD, &rmsD);
        EXPECT_NEAR(rmsD, truth, 1e-12 * truth);
    }
}

// The weighted error over views whose single-view errors are finite but
// whose squares are not (or vanish) in single precision: before, +inf (or
// 0). Views of 12, 7 and 20 points at three scales around the given one.
TEST(CalibHostile10, AllViewErrorAtTheEndsOfTheFloatRange) {
    const int counts[3] = {12, 7, 20};
    for (double scale : {1e-28, 1e-22, 1.0, 1e4, 1e20, 1e35}) {
        SCOPED_TRACE(scale);
        View all;
        long double sum = 0;
        int total = 0;
        for (int j = 0; j < 3; ++j) {
            const View v = makeView(counts[j], scale * (1 + j));
            sum += squaredSum(v, 0, counts[j]);
            total += counts[j];
            all.board.insert(all.board.end(), v.board.begin(), v.board.end());
            all.observed.insert(all.observed.end(), v.observed.begin(), v.observed.end());
        }
        std::vector<float> poses;
        for (int j = 0; j < 3; ++j) poses.insert(poses.end(), kPoseF, kPoseF + 16);
        const double truth = static_cast<double>(std::sqrt(sum / total));
        float rms = -1;
        QXBI_Common_reporject_rms_all_f32(kKf, kDistF, all.observed.data(), all.board.data(), counts, 3, poses.data(),
                                          &rms);
        EXPECT_TRUE(std::isfinite(rms));
        EXPECT_NEAR(rms, truth, 1e-5 * truth);
    }
}

// Residuals of 1e-300 .. 1e300 in double precision: the board and the
// observations stay floats, so the scale comes from the camera matrix
// (u = s x) and the pose's translation; observation (x, y) and board point
// (x + 1, y + 2) give residuals (s, 2 s) and more. Before, squares beyond
// the double range gave +inf, and below it 0.
TEST(CalibHostile10, DoubleViewErrorAtTheEndsOfTheDoubleRange) {
    const int n = 10;
    for (double s : {1e-300, 1e-170, 1e-158, 1e-3, 1.0, 1e100, 1e160, 1e300}) {
        SCOPED_TRACE(s);
        const double K[9] = {s, 0, 0, 0, s, 0, 0, 0, 1};
        std::vector<float> board, observed;
        long double sum = 0;
        for (int k = 0; k < n; ++k) {
            const float bx = static_cast<float>(k % 4 + 1), by = static_cast<float>(k / 4 + 2);
            board.insert(board.end(), {bx, by});
            observed.insert(observed.end(), {0.0f, 0.0f});
            const long double du = static_cast<long double>(s) * bx, dv = static_cast<long double>(s) * by;
            sum += du * du + dv * dv;
        }
        const double truth = static_cast<double>(std::sqrt(sum / n));
        double rms = -1;
        QXBI_Common_reporject_rms_f64(K, kDistD, observed.data(), board.data(), n, kPoseD, &rms);
        EXPECT_TRUE(std::isfinite(rms));
        EXPECT_NEAR(rms, truth, 1e-12 * truth);
    }
}

}  // namespace
