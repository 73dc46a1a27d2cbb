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

}  // namespace qx::calib

#endif  // QX_CALIB_FAR_H_
