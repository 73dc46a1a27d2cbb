// Exact views of two extra boards for the distance-corrected calibration
// tests: B somewhere in view and A parallel to it, d units nearer the camera
// along B's normal.
#ifndef QX_CORRECT_BOARDS_H_
#define QX_CORRECT_BOARDS_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "calib_rig.h"

namespace qxtest {

// The two boards' corner ids as (column, row) pairs and their image points as (u, v) pairs, 48 of
// each per board, with each board's pose as a row-major 4 x 4 matrix.
struct CorrectSet {
    std::vector<int32_t> idsA, idsB;
    std::vector<float> imgA, imgB;
    double poseA[16], poseB[16];
};

// Both poses share the rotation R. A's translation is B's minus d times R's third column, which is
// the board normal in the camera frame. With a = 0.35 and b = -0.25, R[8] = cos a cos b ≈ 0.910,
// so d = 10 moves A's depth from 700 to about 690.9.
inline CorrectSet MakeCorrectSet(const qxtest::RigCamera& cam, double d) {
    CorrectSet c;
    const double a = 0.35, b = -0.25;
    const double R[9] = {std::cos(a),
                         0,
                         std::sin(a),
                         std::sin(a) * std::sin(b),
                         std::cos(b),
                         -std::cos(a) * std::sin(b),
                         -std::sin(a) * std::cos(b),
                         std::sin(b),
                         std::cos(a) * std::cos(b)};
    const double tB[3] = {-90, -60, 700};
    for (int r = 0; r < 3; ++r) {
        // The chained assignment copies the same rotation into both poses, so the boards stay
        // parallel.
        for (int k = 0; k < 3; ++k) c.poseB[4 * r + k] = c.poseA[4 * r + k] = R[3 * r + k];
        c.poseB[4 * r + 3] = tB[r];
        c.poseA[4 * r + 3] = tB[r] - d * R[3 * r + 2];
    }
    // The bottom row becomes 0, 0, 0, 1, because (i == 15) is 1 only for the last element.
    for (int i = 12; i < 16; ++i) c.poseA[i] = c.poseB[i] = (i == 15);
    // Walks an 8 x 6 grid of square 20 on the board plane z = 0, so only the first two rotation
    // columns and the translation enter. Each point is pushed through the camera's Brown model,
    // and its (column, row) id is stored beside the image point.
    auto fill = [&](const double* P, std::vector<int32_t>& ids, std::vector<float>& img) {
        for (int r = 0; r < 6; ++r)
            for (int k = 0; k < 8; ++k) {
                const double X = k * 20.0, Y = r * 20.0;
                const double Xc[3] = {P[0] * X + P[1] * Y + P[3], P[4] * X + P[5] * Y + P[7],
                                      P[8] * X + P[9] * Y + P[11]};
                double uv[2];
                qxtest::ProjectBrown(cam, Xc, uv);
                ids.push_back(k);
                ids.push_back(r);
                img.push_back(static_cast<float>(uv[0]));
                img.push_back(static_cast<float>(uv[1]));
            }
    };
    fill(c.poseA, c.idsA, c.imgA);
    fill(c.poseB, c.idsB, c.imgB);
    return c;
}

}  // namespace qxtest

#endif  // QX_CORRECT_BOARDS_H_
