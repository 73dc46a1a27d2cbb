// Boards whose points lie far from their own origin. Rotations about so
// distant an origin move the points almost as translations do: the
// optimisers' rotation and translation columns are nearly parallel and, with
// one damping value for every unknown, they stall. The estimators and poses
// then run on a copy of such a view moved near its origin and move the poses
// back. Internal to the library; never installed.
#ifndef QX_CALIB_FAR_H_
#define QX_CALIB_FAR_H_

#include <cmath>
#include <cstdint>

namespace qx::calib {

// The centroid c of n (x, y) pairs, summed in order in double; (0, 0) where
// n < 1.
template <typename T>
inline void pointCentroid(const T* pts, int32_t n, double c[2]) {
    double sx = 0, sy = 0;
    for (int32_t k = 0; k < n; ++k) {
        sx += pts[2 * k];
        sy += pts[2 * k + 1];
    }
    c[0] = n > 0 ? sx / n : 0.0;
    c[1] = n > 0 ? sy / n : 0.0;
}

// A view counts as far where its points' centroid lies farther from the
// board origin than kFarFromOrigin times the points' RMS distance from the
// centroid. Exact views of an 11 x 8 board of square 20 moved along both
// axes were right up to a ratio of 31 (75 squares); from 38 (100 squares) on
// the first-version estimator ended 2 to 46 px off with status 0 or refused
// some view sets, the second version ended 19 px off at 3000 squares, and
// poses with the camera held at the truth 5 to 16 px off from 700 squares.
constexpr double kFarFromOrigin = 32.0;

// Whether the n (x, y) pairs of a view (board points or integer ids) lie far
// from the board origin; c takes their centroid (0, 0 where n < 1).
template <typename T>
inline bool farFromOrigin(const T* pts, int32_t n, double c[2]) {
    pointCentroid(pts, n, c);
    if (n < 1) return false;
    double spread = 0;
    for (int32_t k = 0; k < n; ++k) {
        const double dx = pts[2 * k] - c[0], dy = pts[2 * k + 1] - c[1];
        spread += dx * dx + dy * dy;
    }
    spread /= n;
    const double dist2 = c[0] * c[0] + c[1] * c[1];
    return std::isfinite(dist2) && dist2 > kFarFromOrigin * kFarFromOrigin * spread;
}

// The other pose of a planar view under weak perspective: the board tilted
// the other way about the line of sight to its centroid C. Its rotation is
// Rv R diag(-1, -1, 1), with Rv the half turn about the unit direction v of
// C (p -> 2 (p.v) v - p); the centroid keeps its place. Seen from afar both
// poses give nearly the same image, and an optimisation started in one does
// not reach the other. T and alt: 4 x 4 row-major poses; alt is not finite
// where C is 0 or not finite.
inline void otherPlanarPose(const double* T, const float* board, int32_t n, double* alt) {
    double c[2];
    pointCentroid(board, n, c);
    const double cx = c[0], cy = c[1];
    double C[3], v[3];
    for (int r = 0; r < 3; ++r) C[r] = T[4 * r] * cx + T[4 * r + 1] * cy + T[4 * r + 3];
    const double len = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
    for (int r = 0; r < 3; ++r) v[r] = C[r] / len;
    for (int i = 0; i < 16; ++i) alt[i] = T[i];
    for (int j = 0; j < 3; ++j) {
        const double pv = T[j] * v[0] + T[4 + j] * v[1] + T[8 + j] * v[2];
        const double sign = j < 2 ? -1.0 : 1.0;
        for (int r = 0; r < 3; ++r) alt[4 * r + j] = sign * (2 * pv * v[r] - T[4 * r + j]);
    }
    for (int r = 0; r < 3; ++r) alt[4 * r + 3] = C[r] - (alt[4 * r] * cx + alt[4 * r + 1] * cy);
}

}  // namespace qx::calib

#endif  // QX_CALIB_FAR_H_
