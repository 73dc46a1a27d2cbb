// A noise-free multi-camera rig in the layout of the multi-camera
// calibration: true intrinsics, camera poses and view poses, the per-camera
// board poses and the observed image points projected with the test rig's
// own Brown projection.
#ifndef QX_TEST_MULTI_RIG_FIXTURE_H_
#define QX_TEST_MULTI_RIG_FIXTURE_H_

#include <cmath>
#include <cstring>
#include <vector>

#include "calib_rig.h"
#include "qxbi_multi_calib.h"

namespace qxtest {

// out = A B for 12-element poses.
inline PRMT_POSE_3D PoseMul(const PRMT_POSE_3D& A, const PRMT_POSE_3D& B) {
    PRMT_POSE_3D o{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) o.v[3 * r + c] += A.v[3 * r + k] * B.v[3 * k + c];
        o.v[9 + r] = A.v[9 + r];
        for (int k = 0; k < 3; ++k) o.v[9 + r] += A.v[3 * r + k] * B.v[9 + k];
    }
    return o;
}

inline PRMT_POSE_3D PoseInv(const PRMT_POSE_3D& P) {
    PRMT_POSE_3D o{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) o.v[3 * r + c] = P.v[3 * c + r];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) o.v[9 + r] -= o.v[3 * r + k] * P.v[9 + k];
    return o;
}

inline PRMT_POSE_3D PoseFrom(const double R[9], const double t[3]) {
    PRMT_POSE_3D o{};
    std::memcpy(o.v, R, 9 * sizeof(double));
    std::memcpy(o.v + 9, t, 3 * sizeof(double));
    return o;
}

// Pose moved by a small rotation (Rodrigues vector) and a translation.
inline PRMT_POSE_3D PosePerturb(const PRMT_POSE_3D& P, double rx, double ry, double rz, double dt) {
    const double r[3] = {rx, ry, rz};
    double R[9];
    RodriguesToMatrix(r, R);
    const double t[3] = {dt, -dt, 0.5 * dt};
    return PoseMul(PoseFrom(R, t), P);
}

// Largest element difference of two poses, rotation and translation apart.
inline void PoseGap(const PRMT_POSE_3D& a, const PRMT_POSE_3D& b, double* rot, double* trans) {
    *rot = *trans = 0;
    for (int k = 0; k < 9; ++k) *rot = std::fmax(*rot, std::fabs(a.v[k] - b.v[k]));
    for (int k = 9; k < 12; ++k) *trans = std::fmax(*trans, std::fabs(a.v[k] - b.v[k]));
}

inline void Intrinsics(const RigCamera& c, double* v) {
    const double x[9] = {c.fx, c.fy, c.cx, c.cy, c.dist[0], c.dist[1], c.dist[2], c.dist[3], c.dist[4]};
    std::memcpy(v, x, sizeof x);
}

struct MultiRig {
    int C = 0, A = 0, B = 0, cols = 6, rows = 5;
    double square = 30;
    std::vector<RigCamera> cams;
    std::vector<double> board;             // B (x, y)
    std::vector<PRMT_POSE_3D> views;       // A: board -> camera 0
    std::vector<PRMT_POSE_3D> camPoses;    // C: camera j -> camera 0
    std::vector<PRMT_POSE_3D> boardPoses;  // C x A: board -> camera j, camera-major
    std::vector<double> intr;              // C x 9

    // Image point of board point k of view pose V in camera j.
    void Project(int j, const PRMT_POSE_3D& V, int k, double* uv) const {
        const PRMT_POSE_3D T = PoseMul(PoseInv(camPoses[j]), V);
        const double X[3] = {board[2 * k], board[2 * k + 1], 0};
        double Xc[3];
        for (int r = 0; r < 3; ++r)
            Xc[r] = T.v[3 * r] * X[0] + T.v[3 * r + 1] * X[1] + T.v[3 * r + 2] * X[2] + T.v[9 + r];
        ProjectBrown(cams[j], Xc, uv);
    }
};

// C cameras of NCameras with all five distortion coefficients, A views of a
// cols x rows board in front of the rig.
inline MultiRig MakeMultiRig(int C, int A, int cols = 6, int rows = 5) {
    MultiRig m;
    m.cols = cols;
    m.rows = rows;
    m.C = C;
    m.A = A;
    m.B = m.cols * m.rows;
    m.cams = NCameras(C, 60).cameras;
    for (int j = 0; j < C; ++j) {
        RigCamera& c = m.cams[j];
        c.dist[2] = 1e-3 * (j + 1);
        c.dist[3] = -5e-4;
        c.dist[4] = 0.02;
        m.camPoses.push_back(PoseInv(PoseFrom(c.R, c.t)));
        m.intr.resize(9 * (j + 1));
        Intrinsics(c, m.intr.data() + 9 * j);
    }
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) m.board.insert(m.board.end(), {c * m.square, r * m.square});
    for (int i = 0; i < A; ++i) {
        const double rv[3] = {0.35 * std::sin(1.7 * i + 0.3), 0.35 * std::cos(1.3 * i), 0.2 * std::sin(0.9 * i)};
        double R[9];
        RodriguesToMatrix(rv, R);
        const double t[3] = {-80.0 + 15 * std::sin(2.1 * i), -60.0 + 12 * std::cos(1.1 * i), 650.0 + 25 * i};
        m.views.push_back(PoseFrom(R, t));
    }
    for (int j = 0; j < C; ++j)
        for (int i = 0; i < A; ++i) m.boardPoses.push_back(PoseMul(PoseInv(m.camPoses[j]), m.views[i]));
    return m;
}

}  // namespace qxtest

#endif  // QX_TEST_MULTI_RIG_FIXTURE_H_
