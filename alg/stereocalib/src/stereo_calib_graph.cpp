// Graph-based stereo calibrations: observations gathered into grid cells, the
// multi-camera initialisation and bundle adjustment, the stereo pose from
// camera 1's optimised pose, E and F, and the reprojection errors. Every
// result is formed in the work buffer; the camera records, poses and the
// result are written (and the report printed) only when the call succeeds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "multi_calib_internal.h"
#include "pr_status.h"
#include "prmt_pose.h"
#include "qxbi_calib_project.h"
#include "qxbi_stereo_calib_graph.h"
#include "qx_scratch.h"
#include "qxbm_matrix.h"
#include "stereo_calib_model.h"

namespace {

constexpr int32_t kNull = -21;
constexpr int32_t kBadValue = -26;
constexpr int32_t kCameras = 2;
constexpr int32_t kMinViews = 5;
constexpr int32_t kMaxViews = 40;

const QXBI_MULTI_CALIB_OPTI_CFG kOptiCfg = {100, {0, 0, 0, 0}, 1e-5, 1e-5, 1e-3, 10.0, 1e-9};

// The work-buffer areas for two cameras, V views and P cells.
struct Layout {
    double* obs;          // 2 V P (u, v) pairs
    uint8_t* vis;         // 2 V P bytes
    double* board;        // P (x, y) pairs
    PRMT_POSE_3D* table;  // 2 V per-camera board poses (camera 0's V rows, then camera 1's)
    PRMT_POSE_3D* views[4];
    double* intr;  // 9 per camera
    PRMT_POSE_3D* cams;
    int32_t* flags;   // 9 per camera
    float* coord[2];  // P V (x, y) per camera
    void* shared;
    uint64_t total;
};

// Carves the buffer (or only sums the areas for a null buffer). The shared
// area holds the optimiser for a graph of 2 V views: the third version's
// graph has Nb + N0 + N1 <= nL + nR <= 2 V view nodes. A layout beyond 64
// bits is PR_STS_ERR_OVERFLOW.
int32_t _QXBI_StereoCalibPara_BufferLayout_v2(void* buffer, int32_t V, int32_t P, Layout* L) {
    uint64_t optiBytes = 0;
    const int64_t graphViews = 2 * static_cast<int64_t>(V);
    if (V < 1 || P < 1 || graphViews > INT32_MAX) return kBadValue;
    int32_t s = qx::stereocalib::multiCalibOptiSize(static_cast<int32_t>(graphViews), P, kCameras, &optiBytes);
    if (s != 0) return s;
    uint64_t inv3 = 0, inv4 = 0;
    _QXBI_StereoCalibPara_InvertBufferSize(QXBI_SIZE{3, 3}, &inv3);
    s = static_cast<int32_t>(QXBM_InvertBufferSize(QXBI_SIZE{4, 4}, &inv4));
    if (s != 0) return s;
    const uint64_t shared = std::max({optiBytes, inv3, inv4});

    qx::common::ScratchCarver carver(buffer);
    const uint64_t v = static_cast<uint64_t>(V), p = static_cast<uint64_t>(P), c = kCameras;
    carver.takeBytes(256);  // head
    L->obs = carver.take<double>(2 * c * v, p);
    L->vis = carver.take<uint8_t>(c * v, p);
    L->board = carver.take<double>(2 * p);
    L->table = carver.take<PRMT_POSE_3D>(c * v);
    for (auto& a : L->views) a = carver.take<PRMT_POSE_3D>(v);
    L->intr = carver.take<double>(9 * c);
    L->cams = carver.take<PRMT_POSE_3D>(c);
    L->flags = carver.take<int32_t>(9 * c);
    for (auto& a : L->coord) a = carver.take<float>(2 * p, v);
    L->shared = carver.takeBytes(shared);
    L->total = carver.bytes();
    return carver.overflow() ? PR_STS_ERR_OVERFLOW : 0;
}

// Grid origin: the smallest column and row id over all points.
struct Grid {
    int64_t c0 = 0x7FFFFFFF;
    int64_t r0 = 0x7FFFFFFF;
    int64_t w = 0;
    int64_t h = 0;

    void take(const int32_t* ids, int64_t n) {
        for (int64_t k = 0; k < n; ++k) {
            if (ids[2 * k] < c0) c0 = ids[2 * k];
            if (ids[2 * k + 1] < r0) r0 = ids[2 * k + 1];
        }
    }
    // Cell of the id pair, or -1 outside the grid.
    int64_t cell(const int32_t* id) const {
        const int64_t dc = id[0] - c0, dr = id[1] - r0;
        if (dc < 0 || dc >= w || dr < 0 || dr >= h) return -1;
        return dr * w + dc;
    }
    // Board point of each cell, formed in single precision.
    void boardPoints(float square, double* out) const {
        for (int64_t q = 0; q < h; ++q)
            for (int64_t p = 0; p < w; ++p) {
                const int64_t k = q * w + p;
                out[2 * k] = static_cast<double>(static_cast<float>(c0 + p) * square);
                out[2 * k + 1] = static_cast<double>(static_cast<float>(r0 + q) * square);
            }
    }
};

int64_t sum(const int32_t* counts, int32_t views) {
    int64_t n = 0;
    for (int32_t v = 0; v < views; ++v) n += counts[v];
    return n;
}

// Clears both cameras' observation and visibility blocks for V views of P
// cells, both pose-table rows, the first view-pose array and the camera poses.
void clearWork(const Layout& L, int32_t V, int32_t P) {
    const uint64_t cellsPerCamera = static_cast<uint64_t>(V) * P;
    std::memset(L.obs, 0, 2 * cellsPerCamera * 2 * sizeof(double));
    std::memset(L.vis, 0, 2 * cellsPerCamera);
    std::memset(L.table, 0, 2 * static_cast<uint64_t>(V) * sizeof(PRMT_POSE_3D));
    std::memset(L.views[0], 0, static_cast<uint64_t>(V) * sizeof(PRMT_POSE_3D));
    std::memset(L.cams, 0, kCameras * sizeof(PRMT_POSE_3D));
}

// The pattern's grid with its origin over the left and right points, and the
// board point of every cell.
Grid gridOver(QXBI_SIZE pattern, const int32_t* leftIds, int64_t leftPoints, const int32_t* rightIds,
              int64_t rightPoints, float square, double* board) {
    Grid g;
    g.w = pattern.width;
    g.h = pattern.height;
    g.take(leftIds, leftPoints);
    g.take(rightIds, rightPoints);
    g.boardPoints(square, board);
    return g;
}

// Walks one view's points into its slot; false when a point lies outside the
// grid (the walk stops there).
bool walk(const Grid& g, const float* image, const int32_t* ids, int32_t count, double* obs, uint8_t* vis) {
    for (int32_t k = 0; k < count; ++k) {
        const int64_t c = g.cell(ids + 2 * k);
        if (c < 0) return false;
        obs[2 * c] = image[2 * k];
        obs[2 * c + 1] = image[2 * k + 1];
        vis[c] = 1;
    }
    return true;
}

void poseFromF32(const float* T, PRMT_POSE_3D* P) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) P->v[3 * r + c] = T[4 * r + c];
        P->v[9 + r] = T[4 * r + 3];
    }
}

// Rows 0 to 2 of a 4 x 4 float pose.
void poseToF32Rows(const PRMT_POSE_3D& P, float* T) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) T[4 * r + c] = static_cast<float>(P.v[3 * r + c]);
        T[4 * r + 3] = static_cast<float>(P.v[9 + r]);
    }
}

// Starting intrinsics (cam order) and flags of one camera: the fixed value
// where the flag is exactly 1, the record's value otherwise.
void startIntrinsics(const QXBI_CAMERA_PARA& cam, const float* fixK, const float* fixDist, const int32_t* kFlag,
                     const int32_t* distFlag, double* intr, int32_t* flags) {
    static const int kK[4] = {0, 4, 2, 5};  // fx, fy, cx, cy in the camera matrix
    for (int q = 0; q < 4; ++q) {
        flags[q] = kFlag[kK[q]];
        intr[q] = flags[q] == 1 ? fixK[kK[q]] : cam.K[kK[q]];
    }
    for (int q = 0; q < 5; ++q) {
        flags[4 + q] = distFlag[q];
        intr[4 + q] = flags[4 + q] == 1 ? fixDist[q] : cam.dist[q];
    }
}

// The camera matrix and distortion a record receives from the optimised
// intrinsics; the skew and the third row keep the record's values.
void updatedCamera(const QXBI_CAMERA_PARA& cam, const double* intr, float K[9], float dist[5]) {
    std::memcpy(K, cam.K, 9 * sizeof(float));
    K[0] = static_cast<float>(intr[0]);
    K[4] = static_cast<float>(intr[1]);
    K[2] = static_cast<float>(intr[2]);
    K[5] = static_cast<float>(intr[3]);
    for (int q = 0; q < 5; ++q) dist[q] = static_cast<float>(intr[4 + q]);
}

void writeCamera(const float K[9], const float dist[5], float rms, QXBI_CAMERA_PARA* cam) {
    cam->K[0] = K[0];
    cam->K[2] = K[2];
    cam->K[4] = K[4];
    cam->K[5] = K[5];
    std::memcpy(cam->dist, dist, 5 * sizeof(float));
    cam->rms = rms;
}

// Stereo pose (left to right) from camera 1's pose (right to left).
int32_t stereoPose(const PRMT_POSE_3D& cam1, void* scratch, PRMT_POSE_3D* stereo) {
    double T[16];
    int32_t s = PRMT_POSE_3D_ToT_f64(cam1.v, T);
    if (s != 0) return s;
    s = static_cast<int32_t>(QXBM_Invert_64f_I(T, 4, QXBI_SIZE{4, 4}, static_cast<uint32_t*>(scratch)));
    if (s != 0) return s;
    return PRMT_T_To_POSE_3D_f64(T, stereo->v);
}

// E and F from the stereo pose and the updated camera matrices.
int32_t essentialFundamental(const PRMT_POSE_3D& stereo, const float KL[9], const float KR[9], void* scratch,
                             QXBI_STEREO_CALIB_PARA* out) {
    double KLd[9], KRd[9], F[9], E[9];
    for (int q = 0; q < 9; ++q) KLd[q] = KL[q], KRd[q] = KR[q];
    if (qx::stereocalib::formEssentialFundamental(stereo.v, stereo.v + 9, KLd, KRd, F, E, scratch) != QXB_STS_OK)
        return -1;
    for (int q = 0; q < 9; ++q) {
        out->R[q] = static_cast<float>(stereo.v[q]);
        out->F[q] = static_cast<float>(F[q]);
        out->E[q] = static_cast<float>(E[q]);
    }
    for (int q = 0; q < 3; ++q) out->T[q] = static_cast<float>(stereo.v[9 + q]);
    return 0;
}

// RMS reprojection error of one camera over its cells: board point of cell k
// through view pose i into camera 0, through the inverse camera pose into
// this camera, projected with its intrinsics.
int32_t _QXBI_StereoCalibPara_ReprojError_v2(const double* intr, int32_t views, QXBI_SIZE pattern, const double* board,
                                             const double* obs, const uint8_t* vis, const PRMT_POSE_3D* viewPoses,
                                             const PRMT_POSE_3D& camPose, float* error, int32_t* count) {
    const int64_t P = static_cast<int64_t>(pattern.width) * pattern.height;
    const double K6[6] = {intr[0], 0, intr[2], 0, intr[1], intr[3]};
    const double* D5 = intr + 4;
    double sum = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < views; ++i, obs += 2 * P, vis += P) {
        for (int64_t k = 0; k < P; ++k) {
            if (vis[k] == 0) continue;
            const double X[3] = {board[2 * k], board[2 * k + 1], 0.0};
            double X0[3], Xc[3], uv[2];
            int32_t s = PRMT_POSE_3D_Pt3_f64(viewPoses[i].v, X, X0);
            if (s == 0) s = PRMT_POSE_3D_RelPt3_f64(camPose.v, X0, Xc);
            if (s == 0) s = PRMT_CV_Project(Xc, uv, K6, D5);
            if (s != 0) return s;
            const double du = uv[0] - obs[2 * k], dv = uv[1] - obs[2 * k + 1];
            sum += du * du + dv * dv;
            ++n;
        }
    }
    *error = n > 0 ? static_cast<float>(std::sqrt(sum / n)) : 0.0f;
    *count = n;
    return 0;
}

// Combined error; a camera without any usable point has no error to give.
int32_t combinedError(float e0, int64_t q0, float e1, int64_t q1, float* out) {
    if (q0 < 1 || q1 < 1) return kBadValue;
    const float num = e0 * e0 * static_cast<float>(q0) + e1 * e1 * static_cast<float>(q1);
    *out = std::sqrt(num / static_cast<float>(q0 + q1));
    return 0;
}

bool finite(const float* v, int64_t n) {
    for (int64_t k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// Everything a successful call writes: both cameras' matrices, distortion
// and errors, and the stereo result. Both cameras must also keep positive
// focal lengths: degenerate corners (all of a camera's corners on one image
// row or at one pixel) let the optimiser collapse that camera through a
// focal length of 0 to the mirrored solution.
bool resultFinite(const float KL[9], const float DL[5], const float KR[9], const float DR[5], float e0, float e1,
                  const QXBI_STEREO_CALIB_PARA& res) {
    const float errors[2] = {e0, e1};
    if (!(KL[0] > 0.0f) || !(KL[4] > 0.0f) || !(KR[0] > 0.0f) || !(KR[4] > 0.0f)) return false;
    return finite(KL, 9) && finite(DL, 5) && finite(KR, 9) && finite(DR, 5) && finite(errors, 2) && finite(res.R, 9) &&
           finite(res.T, 3) && finite(res.F, 9) && finite(res.E, 9) && finite(&res.error, 1);
}

bool poseFinite(const PRMT_POSE_3D& P) {
    for (double v : P.v)
        if (!std::isfinite(v)) return false;
    return true;
}

void report(float e0, float e1) {
    std::puts("PR5 calibration result:");
    std::printf("Left camera reporject error: %f\n", static_cast<double>(e0));
    std::printf("Right camera reporject error: %f\n", static_cast<double>(e1));
}

// Both cameras' starting intrinsics and fix flags (camera 0's nine, then
// camera 1's) from their records and the fixed-parameter record.
void startBothIntrinsics(const Layout& L, const QXBI_CAMERA_PARA& left, const QXBI_CAMERA_PARA& right,
                         const QXBI_STEREO_FIX_PARA& fix) {
    startIntrinsics(left, fix.leftK, fix.leftDist, fix.leftKFlag, fix.leftDistFlag, L.intr, L.flags);
    startIntrinsics(right, fix.rightK, fix.rightDist, fix.rightKFlag, fix.rightDistFlag, L.intr + 9, L.flags + 9);
}

// What the optimisation gives the pair: both camera matrices and
// distortions from the optimised intrinsics, and the stereo pose from camera
// 1's optimised pose.
struct OptimisedPair {
    float KL[9], DL[5], KR[9], DR[5];
    PRMT_POSE_3D stereo;
};

int32_t optimisedPair(const Layout& L, const QXBI_CAMERA_PARA& left, const QXBI_CAMERA_PARA& right, OptimisedPair* o) {
    updatedCamera(left, L.intr, o->KL, o->DL);
    updatedCamera(right, L.intr + 9, o->KR, o->DR);
    return stereoPose(L.cams[1], L.shared, &o->stereo);
}

// The report, then both records' camera matrices, distortions and errors.
void reportAndWrite(const OptimisedPair& o, float e0, float e1, QXBI_CAMERA_PARA* left, QXBI_CAMERA_PARA* right) {
    report(e0, e1);
    writeCamera(o.KL, o.DL, e0, left);
    writeCamera(o.KR, o.DR, e1, right);
}

}  // namespace

extern "C" {

int32_t _QXBI_StereoCalibPara_BufferSize_v2(int32_t views, QXBI_SIZE pattern, uint64_t* size) {
    if (size == nullptr) return kNull;
    const int64_t P = static_cast<int64_t>(pattern.width) * pattern.height;
    // Negative sides are refused as well: their product could pass the
    // count test while no cell can hold a point.
    if (views < kMinViews || views > kMaxViews || pattern.width < 1 || pattern.height < 1 || P < 4 || P > INT32_MAX)
        return kBadValue;
    Layout L;
    const int32_t s = _QXBI_StereoCalibPara_BufferLayout_v2(nullptr, views, static_cast<int32_t>(P), &L);
    if (s != 0) return s;
    *size = L.total;
    return 0;
}

int32_t _QXBI_StereoCalibPara_v2(float squareSize, const float* leftImage, const int32_t* leftIds,
                                 const int32_t* leftCounts, const float* rightImage, const int32_t* rightIds,
                                 const int32_t* rightCounts, QXBI_SIZE pattern, int32_t views, QXBI_CAMERA_PARA* left,
                                 float* leftPoses, QXBI_CAMERA_PARA* right, const float* rightPoses,
                                 QXBI_STEREO_CALIB_PARA* result, void* buffer, QXBI_STEREO_FIX_PARA fix) {
    const int64_t P64 = static_cast<int64_t>(pattern.width) * pattern.height;
    if (pattern.width < 1 || pattern.height < 1 || P64 > INT32_MAX) return kBadValue;
    const int32_t P = static_cast<int32_t>(P64);
    const int32_t V = views;
    Layout L;
    int32_t s = _QXBI_StereoCalibPara_BufferLayout_v2(buffer, V, P, &L);
    if (s != 0) return s;
    if (!qx::common::aligned8(buffer)) return kBadValue;
    // A negative count would move the read position back before the lists.
    for (int32_t i = 0; i < V; ++i)
        if (leftCounts[i] < 0 || rightCounts[i] < 0) return kBadValue;
    clearWork(L, V, P);
    const Grid g = gridOver(pattern, leftIds, sum(leftCounts, V), rightIds, sum(rightCounts, V), squareSize, L.board);

    // Camera 1's slots and pose rows sit after camera 0's V during the walk
    // and move up behind the kept views afterwards.
    int32_t kept = 0;
    int64_t offL = 0, offR = 0;
    for (int32_t i = 0; i < V; ++i) {
        double* o0 = L.obs + 2 * static_cast<int64_t>(kept) * P;
        double* o1 = L.obs + 2 * (static_cast<int64_t>(V) + kept) * P;
        uint8_t* v0 = L.vis + static_cast<int64_t>(kept) * P;
        uint8_t* v1 = L.vis + (static_cast<int64_t>(V) + kept) * P;
        const bool okL = walk(g, leftImage + 2 * offL, leftIds + 2 * offL, leftCounts[i], o0, v0);
        const bool okR = walk(g, rightImage + 2 * offR, rightIds + 2 * offR, rightCounts[i], o1, v1);
        offL += leftCounts[i];
        offR += rightCounts[i];
        for (int32_t k = 0; k < P; ++k)
            if (v0[k] != v1[k]) {
                v0[k] = v1[k] = 0;
                o0[2 * k] = o0[2 * k + 1] = o1[2 * k] = o1[2 * k + 1] = 0.0;
            }
        if (!okL || !okR) {
            std::printf("Warinning: stereo calib para %d is not match, maybe points is not in correct order.\n", i);
            std::memset(o0, 0, 2 * static_cast<uint64_t>(P) * sizeof(double));
            std::memset(o1, 0, 2 * static_cast<uint64_t>(P) * sizeof(double));
            std::memset(v0, 0, static_cast<uint64_t>(P));
            std::memset(v1, 0, static_cast<uint64_t>(P));
            continue;
        }
        poseFromF32(leftPoses + 16 * static_cast<int64_t>(i), L.table + kept);
        poseFromF32(rightPoses + 16 * static_cast<int64_t>(i), L.table + V + kept);
        ++kept;
    }
    const int32_t Vk = kept;
    if (Vk < V) {
        std::memmove(L.obs + 2 * static_cast<int64_t>(Vk) * P, L.obs + 2 * static_cast<int64_t>(V) * P,
                     2 * static_cast<uint64_t>(Vk) * P * sizeof(double));
        std::memmove(L.vis + static_cast<int64_t>(Vk) * P, L.vis + static_cast<int64_t>(V) * P,
                     static_cast<uint64_t>(Vk) * P);
        std::memmove(L.table + Vk, L.table + V, static_cast<uint64_t>(Vk) * sizeof(PRMT_POSE_3D));
    }

    startBothIntrinsics(L, *left, *right, fix);

    const QXBI_MULTI_CALIB_INIT_INPUT init = {Vk, kCameras, L.table};
    void* const initOut[2] = {L.views[0], L.cams};
    s = QXBI_MULTI_CALIB_INIT_Process(&init, initOut, L.shared);
    if (s != 0) return s;
    QXBI_MULTI_CALIB_OPTI_INPUT opti;
    std::memset(&opti, 0, sizeof(opti));
    opti.views = Vk;
    opti.points = P;
    opti.cameras = kCameras;
    opti.boardPoints = L.board;
    opti.imagePoints = L.obs;
    opti.visible = L.vis;
    opti.viewPoses = L.views[0];
    opti.cameraPoses = L.cams;
    opti.intrinsics = L.intr;
    opti.fixFlags = L.flags;
    void* const optiOut[3] = {L.views[0], L.cams, L.intr};
    s = QXBI_MULTI_CALIB_OPTI_Process(&opti, optiOut, &kOptiCfg, L.shared);
    if (s != 0) return s;

    OptimisedPair o;
    s = optimisedPair(L, *left, *right, &o);
    if (s != 0) return s;
    QXBI_STEREO_CALIB_PARA res;
    std::memset(&res, 0, sizeof(res));
    s = essentialFundamental(o.stereo, o.KL, o.KR, L.shared, &res);
    if (s != 0) return s;
    float e0 = 0, e1 = 0;
    int32_t q0 = 0, q1 = 0;
    const double* obs1 = L.obs + 2 * static_cast<int64_t>(Vk) * P;
    const uint8_t* vis1 = L.vis + static_cast<int64_t>(Vk) * P;
    s = _QXBI_StereoCalibPara_ReprojError_v2(L.intr, Vk, pattern, L.board, L.obs, L.vis, L.views[0], L.cams[0], &e0,
                                             &q0);
    if (s == 0)
        s = _QXBI_StereoCalibPara_ReprojError_v2(L.intr + 9, Vk, pattern, L.board, obs1, vis1, L.views[0], L.cams[1],
                                                 &e1, &q1);
    if (s == 0) s = combinedError(e0, q0, e1, q1, &res.error);
    if (s != 0) return s;
    // A corner that is not a number leaves the optimiser where it started
    // and the errors NaN: nothing of that is a result.
    if (!resultFinite(o.KL, o.DL, o.KR, o.DR, e0, e1, res)) return kBadValue;
    for (int32_t i = 0; i < Vk; ++i)
        if (!poseFinite(L.views[0][i])) return kBadValue;

    reportAndWrite(o, e0, e1, left, right);
    for (int32_t i = 0; i < Vk; ++i) poseToF32Rows(L.views[0][i], leftPoses + 16 * static_cast<int64_t>(i));
    *result = res;
    return 0;
}

int32_t _QXBI_StereoCalibPara_v3(float squareSize, const float* leftImage, const int32_t* leftIds,
                                 const int32_t* leftCounts, const float* rightImage, const int32_t* rightIds,
                                 const int32_t* rightCounts, QXBI_SIZE pattern, const QXBI_MULTI_CALIB_VIEW_LINK* link,
                                 QXBI_CAMERA_PARA* left, QXBI_CAMERA_PARA* right, QXBI_STEREO_CALIB_PARA* result,
                                 void* buffer, const QXBI_STEREO_FIX_PARA* fix) {
    const int64_t P64 = static_cast<int64_t>(pattern.width) * pattern.height;
    if (pattern.width < 1 || pattern.height < 1 || P64 > INT32_MAX) return kBadValue;
    const int32_t P = static_cast<int32_t>(P64);
    const int32_t Nb = link->countBoth, N0 = link->count0, N1 = link->count1;
    // The buffer is laid out for max(nL, nR) views, which must hold the Nb
    // common views: a negative own-view count would shrink it below them.
    if (N0 < 0 || N1 < 0 || static_cast<int64_t>(Nb) + N0 > INT32_MAX || static_cast<int64_t>(Nb) + N1 > INT32_MAX)
        return kBadValue;
    const int32_t nL = Nb + N0, nR = Nb + N1;
    const int32_t S = nL > nR ? nL : nR;
    Layout L;
    int32_t s = _QXBI_StereoCalibPara_BufferLayout_v2(buffer, S, P, &L);
    if (s != 0) return s;
    if (!qx::common::aligned8(buffer)) return kBadValue;
    // The board-coordinate areas hold P points per view.
    for (int32_t v = 0; v < nL; ++v)
        if (leftCounts[v] < 0 || leftCounts[v] > P) return kBadValue;
    for (int32_t v = 0; v < nR; ++v)
        if (rightCounts[v] < 0 || rightCounts[v] > P) return kBadValue;
    clearWork(L, S, P);
    const int64_t NL = sum(leftCounts, nL), NR = sum(rightCounts, nR);
    const Grid g = gridOver(pattern, leftIds, NL, rightIds, NR, squareSize, L.board);

    const float* const images[2] = {leftImage, rightImage};
    const int32_t* const ids[2] = {leftIds, rightIds};
    const int32_t* const counts[2] = {leftCounts, rightCounts};
    const int32_t n[2] = {nL, nR};
    const QXBI_CAMERA_PARA* const cams[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        int64_t off = 0;
        for (int32_t v = 0; v < n[c]; ++v) {
            const int64_t row = static_cast<int64_t>(c) * S + v;
            walk(g, images[c] + 2 * off, ids[c] + 2 * off, counts[c][v], L.obs + 2 * row * P, L.vis + row * P);
            off += counts[c][v];
            poseFromF32(cams[c]->poses + 16 * static_cast<int64_t>(v), L.table + row);
        }
        for (int64_t k = 0; k < off; ++k) {
            L.coord[c][2 * k] = static_cast<float>(ids[c][2 * k]) * squareSize;
            L.coord[c][2 * k + 1] = static_cast<float>(ids[c][2 * k + 1]) * squareSize;
        }
    }
    startBothIntrinsics(L, *left, *right, *fix);

    QXBI_MULTI_CALIB_INIT_INPUT_V2 init;
    std::memset(&init, 0, sizeof(init));
    init.views0 = nL;
    init.views1 = nR;
    init.cameras = kCameras;
    init.boardPoses = L.table;
    init.link = link;
    void* const initOut[4] = {L.views[1], L.views[2], L.views[3], L.cams};
    s = QXBI_MULTI_CALIB_INIT_Process_V2(&init, initOut, L.shared);
    if (s != 0) return s;
    QXBI_MULTI_CALIB_OPTI_INPUT_V2 opti;
    std::memset(&opti, 0, sizeof(opti));
    opti.points = P;
    opti.cameras = kCameras;
    opti.boardPoints = L.board;
    opti.imagePoints = L.obs;
    opti.visible = L.vis;
    opti.commonPoses = L.views[1];
    opti.only0Poses = L.views[2];
    opti.only1Poses = L.views[3];
    opti.cameraPoses = L.cams;
    opti.intrinsics = L.intr;
    opti.fixFlags = L.flags;  // camera 0's nine, applied to both cameras
    opti.link = link;
    void* const optiOut[5] = {L.views[1], L.views[2], L.views[3], L.cams, L.intr};
    s = QXBI_MULTI_CALIB_OPTI_Process_V2(&opti, optiOut, &kOptiCfg, L.shared);
    if (s != 0) return s;

    OptimisedPair o;
    s = optimisedPair(L, *left, *right, &o);
    if (s != 0) return s;

    // Final per-view poses replace the starting ones in the pose table; a
    // view the link table does not name keeps its start.
    PRMT_POSE_3D* T0 = L.table;
    PRMT_POSE_3D* T1 = L.table + S;
    for (int32_t k = 0; k < Nb; ++k) T0[link->common0[k]] = L.views[1][k];
    for (int32_t k = 0; k < N0; ++k) T0[link->only0[k]] = L.views[2][k];
    for (int32_t k = 0; k < Nb && s == 0; ++k)
        s = PRMT_POSE_3D_Mul_f64(o.stereo.v, L.views[1][k].v, T1[link->common1[k]].v);
    for (int32_t k = 0; k < N1 && s == 0; ++k)
        s = PRMT_POSE_3D_Mul_f64(o.stereo.v, L.views[3][k].v, T1[link->only1[k]].v);
    if (s != 0) return s;

    QXBI_STEREO_CALIB_PARA res;
    std::memset(&res, 0, sizeof(res));
    s = essentialFundamental(o.stereo, o.KL, o.KR, L.shared, &res);
    if (s != 0) return s;

    // Errors over each camera's own points with the poses as they will be
    // written, staged as 4 x 4 floats in the first view-pose area (96 S
    // bytes hold 64 S).
    float* staged = reinterpret_cast<float*>(L.views[0]);
    const float* const Ks[2] = {o.KL, o.KR};
    const float* const Ds[2] = {o.DL, o.DR};
    float e[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        for (int32_t v = 0; v < n[c]; ++v) {
            float* T = staged + 16 * static_cast<int64_t>(v);
            poseToF32Rows(L.table[static_cast<int64_t>(c) * S + v], T);
            T[12] = T[13] = T[14] = 0.0f;
            T[15] = 1.0f;
        }
        QXBI_Common_reporject_rms_all_f32(Ks[c], Ds[c], images[c], L.coord[c], counts[c], n[c], staged, &e[c]);
    }
    s = combinedError(e[0], NL, e[1], NR, &res.error);
    if (s != 0) return s;
    if (!resultFinite(o.KL, o.DL, o.KR, o.DR, e[0], e[1], res)) return kBadValue;
    for (int c = 0; c < 2; ++c)
        for (int32_t v = 0; v < n[c]; ++v)
            if (!poseFinite(L.table[static_cast<int64_t>(c) * S + v])) return kBadValue;

    reportAndWrite(o, e[0], e[1], left, right);
    for (int c = 0; c < 2; ++c)
        for (int32_t v = 0; v < n[c]; ++v)
            poseToF32Rows(L.table[static_cast<int64_t>(c) * S + v], cams[c]->poses + 16 * static_cast<int64_t>(v));
    *result = res;
    return 0;
}

}  // extern "C"
