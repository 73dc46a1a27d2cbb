// Textured planes seen by the cameras of a rendered rig: the flat targets
// of the calibration-correction tests.
#ifndef QX_RGBD_PLANE_RENDER_H_
#define QX_RGBD_PLANE_RENDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// qx_stereo_synth.h before calib_rig.h: its type StereoPair must be declared
// before the rig function of the same name hides it.
#include "qx_stereo_synth.h"

#include "board_render.h"
#include "calib_rig.h"

namespace qxtest {

// A fronto-parallel textured plane at depth z in the left camera's frame,
// seen by `cam` (rows of the camera's width).
inline std::vector<uint8_t> RenderPlane(const RigCamera& cam, double z, uint32_t seed) {
    Camera lens;
    lens.fx = cam.fx;
    lens.fy = cam.fy;
    lens.cx = cam.cx;
    lens.cy = cam.cy;
    for (int k = 0; k < 5; ++k) lens.dist[static_cast<size_t>(k)] = cam.dist[k];
    std::vector<uint8_t> img(static_cast<size_t>(cam.width) * cam.height);
    for (int y = 0; y < cam.height; ++y) {
        for (int x = 0; x < cam.width; ++x) {
            const Pt2 u = Undistort(lens, Pt2{static_cast<double>(x), static_cast<double>(y)});
            // The camera's ray d = ((u - cx) / fx, (v - cy) / fy, 1) in the
            // rig frame, X = R^T (s d - t), cut at Z = z.
            const double d[3] = {(u.x - cam.cx) / cam.fx, (u.y - cam.cy) / cam.fy, 1.0};
            double Rd[3], Rt[3];
            for (int r = 0; r < 3; ++r) {
                Rd[r] = cam.R[r] * d[0] + cam.R[3 + r] * d[1] + cam.R[6 + r] * d[2];
                Rt[r] = cam.R[r] * cam.t[0] + cam.R[3 + r] * cam.t[1] + cam.R[6 + r] * cam.t[2];
            }
            const double s = (z + Rt[2]) / Rd[2];
            const double X = s * Rd[0] - Rt[0];
            const double Y = s * Rd[1] - Rt[1];
            const double v =
                0.6 * synth_detail::ValueNoise(seed, X, Y, 2.5) + 0.4 * synth_detail::ValueNoise(seed + 1, X, Y, 7.0);
            img[static_cast<size_t>(y) * cam.width + x] = static_cast<uint8_t>(30 + 190 * v);
        }
    }
    return img;
}

}  // namespace qxtest

#endif  // QX_RGBD_PLANE_RENDER_H_
