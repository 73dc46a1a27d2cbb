// Corner lists of a two-camera rig in the layout of the graph-based stereo
// calibrations: per camera the image points, board ids and counts of the
// views it lists, its board poses as 4 x 4 floats and a camera record
// started off the truth.
#ifndef QX_TEST_STEREO_GRAPH_FIXTURE_H_
#define QX_TEST_STEREO_GRAPH_FIXTURE_H_

#include <cstring>
#include <random>
#include <vector>

#include "multi_rig_fixture.h"
#include "qxbi_stereo_calib_graph.h"

namespace qxtest {

struct CameraLists {
    std::vector<float> image;
    std::vector<int32_t> ids;
    std::vector<int32_t> counts;
    std::vector<float> poses;  // 16 per listed view
    QXBI_CAMERA_PARA cam{};
};

struct StereoLists {
    MultiRig m;
    CameraLists cam[2];
    QXBI_SIZE pattern{};
    float square = 0;
};

inline void PoseToF32(const PRMT_POSE_3D& P, float* T) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) T[4 * r + c] = static_cast<float>(P.v[3 * r + c]);
        T[4 * r + 3] = static_cast<float>(P.v[9 + r]);
    }
    T[12] = T[13] = T[14] = 0, T[15] = 1;
}

inline PRMT_POSE_3D PoseFromF32(const float* T) {
    PRMT_POSE_3D P{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) P.v[3 * r + c] = T[4 * r + c];
        P.v[9 + r] = T[4 * r + 3];
    }
    return P;
}

// Camera record with fx, fy about 1 % off, the centre a few pixels off and
// no distortion.
inline void StartRecord(const RigCamera& c, QXBI_CAMERA_PARA* p) {
    std::memset(p, 0, sizeof *p);
    const float K[9] = {float(c.fx * 1.01), 0, float(c.cx + 3), 0, float(c.fy * 0.99), float(c.cy - 2), 0, 0, 1};
    std::memcpy(p->K, K, sizeof K);
}

// views[c] lists the true views camera c saw, in its order; noise in pixels.
inline StereoLists MakeStereoLists(int trueViews, const std::vector<int> views[2], double noise = 0, uint32_t seed = 3,
                                   int cols = 6, int rows = 5) {
    StereoLists s;
    s.m = MakeMultiRig(2, trueViews, cols, rows);
    s.pattern = {cols, rows};
    s.square = static_cast<float>(s.m.square);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
    for (int c = 0; c < 2; ++c) {
        CameraLists& L = s.cam[c];
        for (int g : views[c]) {
            for (int k = 0; k < s.m.B; ++k) {
                double uv[2];
                s.m.Project(c, s.m.views[g], k, uv);
                if (noise > 0) uv[0] += gauss(rng), uv[1] += gauss(rng);
                L.image.insert(L.image.end(), {float(uv[0]), float(uv[1])});
                L.ids.insert(L.ids.end(), {k % cols, k / cols});
            }
            L.counts.push_back(s.m.B);
            L.poses.resize(L.poses.size() + 16);
            PoseToF32(s.m.boardPoses[c * s.m.A + g], L.poses.data() + L.poses.size() - 16);
        }
        StartRecord(s.m.cams[c], &L.cam);
        L.cam.poses = L.poses.data();
    }
    return s;
}

// A fix record that takes every parameter from the camera records.
inline QXBI_STEREO_FIX_PARA FreeFix() {
    QXBI_STEREO_FIX_PARA f;
    std::memset(&f, 0, sizeof f);
    return f;
}

}  // namespace qxtest

#endif  // QX_TEST_STEREO_GRAPH_FIXTURE_H_
