// Shared helpers of the refinement tests: parameter vectors from rig truth,
// work buffers of exactly the carved size, and the model's residual as a
// function for numeric differentiation.
#ifndef QX_TESTS_CALIB_LM_UTIL_H_
#define QX_TESTS_CALIB_LM_UTIL_H_

#include <cstdint>
#include <vector>

#include "calib_rig.h"
#include "qxbi_calib_lm.h"
#include "qxbi_calib_math.h"

namespace qxtest {

// x = (per view: angles, t), k1, k2, fx, s, cx, fy, cy from the rig truth.
inline std::vector<double> TruthVector(const RigCameraSet& set, const RigCamera& cam) {
    std::vector<double> x;
    for (const RigView& v : set.views) {
        const double R[9] = {v.pose[0], v.pose[1], v.pose[2], v.pose[4], v.pose[5],
                             v.pose[6], v.pose[8], v.pose[9], v.pose[10]};
        double a[3];
        _QXBI_Calib_matrix_to_eulerian(R, a);
        x.insert(x.end(), {a[0], a[1], a[2], v.pose[3], v.pose[7], v.pose[11]});
    }
    x.insert(x.end(), {cam.dist[0], cam.dist[1], cam.fx, 0.0, cam.cx, cam.fy, cam.cy});
    return x;
}

// LM work carved from a buffer of exactly the reported size.
struct LmWork {
    std::vector<uint8_t> buf;
    QXBI_CALIB_LM_WORK w{};
    LmWork(int views, int maxPoints) {
        const uint64_t bytes = _QXBI_CameraParaEstimate_LMWorkCarve(views, maxPoints, nullptr, nullptr);
        buf.resize(bytes);
        _QXBI_CameraParaEstimate_LMWorkCarve(views, maxPoints, buf.data(), &w);
    }
};

// All camera parameters free.
inline std::vector<uint32_t> FreeMask() { return {1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1}; }

}  // namespace qxtest

#endif  // QX_TESTS_CALIB_LM_UTIL_H_
