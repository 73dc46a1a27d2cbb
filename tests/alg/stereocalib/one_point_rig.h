// A one-point stereo rig whose residuals are known exactly, for the stereo
// model's residual and error functions.
#ifndef QX_ONE_POINT_RIG_H_
#define QX_ONE_POINT_RIG_H_

#include <cstdint>
#include <vector>

namespace qxtest {

// One view, one board point (the origin) seen by both cameras; both boards
// one unit in front of their camera with no rotation. The left camera's
// principal point is moved to (c, 0) so the left image residual is exactly
// -c; the stereo translation is (t, 0, 0) so both 3-D residuals have length
// exactly |t| and the cross reprojections land t (plus the principal point)
// away from the image points.
struct OnePointRig {
    float image[2] = {0, 0};
    float board[2] = {0, 0};
    int32_t counts[1] = {1};
    std::vector<double> x;

    OnePointRig(double c, double t, double k1 = 0) : x(12 + 20, 0.0) {
        const int n = 1;
        x[5] = 1;              // left pose translation z
        x[6 * n + 7 + 5] = 1;  // right pose translation z
        double* camL = x.data() + 6 * n;
        double* camR = x.data() + 12 * n + 7;
        for (double* cam : {camL, camR}) {
            cam[2] = 1;  // fx
            cam[5] = 1;  // fy
        }
        camL[4] = c;         // cx
        camL[0] = k1;        // left k1
        x[12 * n + 17] = t;  // stereo translation x
    }
};

}  // namespace qxtest

#endif  // QX_ONE_POINT_RIG_H_
