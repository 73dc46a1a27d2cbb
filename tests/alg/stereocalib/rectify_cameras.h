// Cameras of the rectification tests: the calibration record of a pinhole
// camera with its distortion, and the same camera as the stereo engine's
// point rectification takes it.
#ifndef QX_TEST_RECTIFY_CAMERAS_H_
#define QX_TEST_RECTIFY_CAMERAS_H_

#include <cstring>

#include "qxbi_stereo_rectify.h"

namespace qxtest {

// fx, fy, cx, cy and five distortion terms (none where dist is null).
inline QXBI_CAMERA_PARA rectifyCamera(float fx, float fy, float cx, float cy, const float* dist) {
    QXBI_CAMERA_PARA c;
    std::memset(&c, 0, sizeof c);
    const float K[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    std::memcpy(c.K, K, sizeof K);
    for (int k = 0; k < 5; ++k) c.dist[k] = dist != nullptr ? dist[k] : 0.0f;
    return c;
}

inline _QXB3D_BINOSTEREO_CAMERA_PARAM pointCamera(const QXBI_CAMERA_PARA& c) {
    _QXB3D_BINOSTEREO_CAMERA_PARAM p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.K, c.K, sizeof p.K);
    for (int k = 0; k < 5; ++k) p.dist[k] = c.dist[k];
    return p;
}

}  // namespace qxtest

#endif  // QX_TEST_RECTIFY_CAMERAS_H_
