// Stereo calibration by Levenberg-Marquardt: the median start of the stereo
// pose and the calibration modes that chain the extrinsic and joint solvers.
// Every mode works on copies of the camera records and poses and writes its
// outputs only once everything, E and F included, has been formed.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qxbi_boardcommon.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_math.h"
#include "qx_scratch.h"
#include "qxbi_stereo_calib.h"
#include "qxbm_matrix.h"
#include "stereo_calib_internal.h"

namespace {

using qx::common::countOf;
using qx::common::ScratchCarver;

// The median's scratch: the sort's, then n indices and n keys.
struct MedianWork {
    void* sort;
    int32_t* idx;
    double* keys;
};

uint64_t medianLayout(int32_t n, void* base, MedianWork* w) {
    uint64_t sortBytes = 0;
    QXBI_Commom_Sort_BufferSize(&sortBytes, n);
    ScratchCarver c(base);
    MedianWork v{};
    v.sort = c.takeBytes(sortBytes);
    v.idx = c.take<int32_t>(countOf(n));
    v.keys = c.take<double>(countOf(n));
    if (w) *w = v;
    return c.bytes();
}

// The initial estimate's scratch: n angle triples, n translations, the
// inversion pivots (128 bytes) and the median's scratch.
struct InitWork {
    double* ang;
    double* tr;
    uint32_t* piv;
    void* med;
};

uint64_t initLayout(int32_t n, void* base, InitWork* w) {
    ScratchCarver c(base);
    InitWork v{};
    v.ang = c.take<double>(3 * countOf(n));
    v.tr = c.take<double>(3 * countOf(n));
    v.piv = c.take<uint32_t>(32);
    v.med = c.takeBytes(medianLayout(n, nullptr, nullptr));
    if (w) *w = v;
    return c.bytes();
}

struct Work {
    double* xA;
    double* xB;
    float* pts[4];  // left in left, right in right, right in left, left in right
    double *RL, *tL, *RR, *tR;
    float* posesL;  // working copies of the poses
    float* posesR;
    float* bestL;  // mode 4: kept pass
    float* bestR;
    double* xBest;
    void* shared;
};

// The shared area: the largest of the initial estimate's, the extrinsic and
// joint wrappers', the thinning estimation's scratch and 128 bytes (the E/F
// inversion). UINT64_MAX when one of them cannot be formed.
uint64_t sharedBytes(int32_t n, int32_t m) {
    uint64_t s = initLayout(n, nullptr, nullptr);
    s = std::max<uint64_t>(s, _QXBI_StereoCalibPara_ExtOpti_BufferSize(n, m));
    s = std::max<uint64_t>(s, _QXBI_StereoCalibPara_AllOpti_BufferSize(n, m));
    uint64_t est = 0;
    _QXBI_CameraParaEstimateSampleBufferSize(n, m, &est);
    s = std::max<uint64_t>(s, est);
    return std::max<uint64_t>(s, 128);
}

// The work buffer for n views of at most m points; returns the bytes, or
// UINT64_MAX when they do not fit 64 bits (the blocks are then null).
uint64_t layout(int32_t n, int32_t m, void* base, Work* w) {
    const uint64_t un = countOf(n), P = 12 * un + 20;
    ScratchCarver c(base);
    Work v{};
    v.xA = c.take<double>(P);
    v.xB = c.take<double>(P);
    for (auto& p : v.pts) p = c.take<float>(3 * un, countOf(m));
    v.RL = c.take<double>(9 * un);
    v.tL = c.take<double>(3 * un);
    v.RR = c.take<double>(9 * un);
    v.tR = c.take<double>(3 * un);
    v.posesL = c.take<float>(16 * un);
    v.posesR = c.take<float>(16 * un);
    v.bestL = c.take<float>(16 * un);
    v.bestR = c.take<float>(16 * un);
    v.xBest = c.take<double>(P);
    v.shared = c.takeBytes(sharedBytes(n, m));
    if (w) *w = v;
    return c.overflow() ? UINT64_MAX : c.bytes();
}

struct Sets {
    const float *li, *lb;
    const int32_t* lc;
    const float *ri, *rb;
    const int32_t* rc;
    int32_t m, n;
};

// Preparation: poses to doubles, board points into both frames, median stereo
// pose (T components with flag 1 replaced by the given values), packing.
bool prepare(const Sets& s, const Work& w, const QXBI_CAMERA_PARA& L, const QXBI_CAMERA_PARA& R, const float* TFix,
             const int32_t* TFlag) {
    _QXBI_StereoCalibPara_PoseF32ToF64(s.n, w.posesL, w.RL, w.tL);
    _QXBI_StereoCalibPara_PoseF32ToF64(s.n, w.posesR, w.RR, w.tR);
    _QXBI_StereoCalibPara_BoardToCamera(s.lb, s.lc, s.rb, s.rc, s.n, w.RL, w.tL, w.pts[0], w.pts[2]);
    _QXBI_StereoCalibPara_BoardToCamera(s.rb, s.rc, s.lb, s.lc, s.n, w.RR, w.tR, w.pts[1], w.pts[3]);
    double Rs[9], T[3], ang[3];
    if (_QXBI_StereoCalibPara_InitExtrinsic(w.RL, w.tL, w.RR, w.tR, s.n, Rs, T, ang, w.shared) != QXB_STS_OK)
        return false;
    if (TFix)
        for (int k = 0; k < 3; ++k)
            if (TFlag[k] == 1) T[k] = TFix[k];
    _QXBI_StereoCalibPara_PackParams(&L, w.RL, w.tL, &R, w.RR, w.tR, ang, T, s.n, w.xA);
    return true;
}

bool runExt(const Sets& s, const Work& w, const int32_t flags[3], double* err) {
    uint32_t it = 0;
    return qx::stereocalib::extOpti(s.li, s.lb, w.pts[0], w.pts[3], s.lc, s.ri, s.rb, w.pts[1], w.pts[2], s.rc, s.m,
                                    s.n, w.xA, w.xB, err, &it, w.shared, flags, false) == QXB_STS_OK;
}

// Unpacks xB into the records and pose arrays and packs it again into xA.
void repack(const Sets& s, const Work& w, QXBI_CAMERA_PARA* L, QXBI_CAMERA_PARA* R) {
    double ang[3], T[3];
    _QXBI_StereoCalibPara_UnpackParams(w.xB, s.n, L, w.RL, w.tL, R, w.RR, w.tR, ang, T);
    _QXBI_StereoCalibPara_PackParams(L, w.RL, w.tL, R, w.RR, w.tR, ang, T, s.n, w.xA);
}

bool runAll(const Sets& s, const Work& w, const int32_t flags[15], double err[3]) {
    uint32_t it = 0;
    return qx::stereocalib::allOpti(s.li, s.lb, s.lc, s.ri, s.rb, s.rc, s.m, s.n, w.xA, w.xB, &err[0], &err[1], &err[2],
                                    &it, w.shared, flags, false) == QXB_STS_OK;
}

bool finite(const float* v, int64_t n) {
    for (int64_t k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

void toDouble(const float* K, double* Kd) {
    for (int k = 0; k < 9; ++k) Kd[k] = K[k];
}

// Stereo result of a final vector: R, T and E, F from the camera matrices.
bool stereoResult(const double* x, int32_t n, const QXBI_CAMERA_PARA& L, const QXBI_CAMERA_PARA& R, double error,
                  void* scratch, QXBI_STEREO_CALIB_PARA* out) {
    double Rs[9], F[9], E[9], KL[9], KR[9];
    _QXBI_Calib_eulerian_to_matrix(x + 12 * n + 14, Rs);
    toDouble(L.K, KL);
    toDouble(R.K, KR);
    if (_QXBI_StereoCalibPara_EssentialFundamental(Rs, x + 12 * n + 17, KL, KR, F, E, scratch) != QXB_STS_OK)
        return false;
    for (int k = 0; k < 9; ++k) {
        out->R[k] = static_cast<float>(Rs[k]);
        out->F[k] = static_cast<float>(F[k]);
        out->E[k] = static_cast<float>(E[k]);
    }
    for (int k = 0; k < 3; ++k) out->T[k] = static_cast<float>(x[12 * n + 17 + k]);
    out->error = static_cast<float>(error);
    // A corner that is not a number leaves the solvers where they started and
    // the errors NaN: that is no result.
    return finite(out->R, 9) && finite(out->T, 3) && finite(out->F, 9) && finite(out->E, 9) && finite(&out->error, 1);
}

void writeCamera(const QXBI_CAMERA_PARA& src, QXBI_CAMERA_PARA* dst, bool wholeK) {
    if (wholeK) {
        std::memcpy(dst->K, src.K, sizeof src.K);
    } else {
        for (int k : {0, 1, 2, 4, 5}) dst->K[k] = src.K[k];
    }
    dst->dist[0] = src.dist[0];
    dst->dist[1] = src.dist[1];
    dst->rms = src.rms;
}

// Rotation and translation elements of the working poses into the caller's.
void writePoses(const float* src, float* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) dst[16 * i + 4 * r + c] = src[16 * i + 4 * r + c];
}

// One mode's call: the point sets, the carved buffer and working copies of
// both camera records (the caller's poses copied into the buffer).
struct Call {
    Sets s;
    Work w;
    QXBI_CAMERA_PARA L, R;
};

// Checks shared by every mode, then the buffer carved and the copies made.
// False for n < 5, m outside 1..100000, a view count above m or below 0, a
// camera without any point, or a buffer that is not 8-byte aligned (it would have no reprojection error and
// nothing would tie its side of the stereo pose).
bool begin(const float* leftImage, const float* leftBoard, const int32_t* leftCounts, const float* rightImage,
           const float* rightBoard, const int32_t* rightCounts, uint32_t m, int32_t n, const QXBI_CAMERA_PARA* left,
           const float* leftPoses, const QXBI_CAMERA_PARA* right, const float* rightPoses, void* buffer, Call* c) {
    if (n < 5 || m < 1 || m > 100000u) return false;
    int64_t pointsL = 0, pointsR = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (leftCounts[i] < 0 || rightCounts[i] < 0 || static_cast<uint32_t>(leftCounts[i]) > m ||
            static_cast<uint32_t>(rightCounts[i]) > m)
            return false;
        pointsL += leftCounts[i];
        pointsR += rightCounts[i];
    }
    if (pointsL == 0 || pointsR == 0) return false;
    // The work holds doubles: a buffer off their alignment is refused.
    if (!qx::common::aligned8(buffer)) return false;
    layout(n, static_cast<int32_t>(m), buffer, &c->w);
    c->s = Sets{leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, static_cast<int32_t>(m), n};
    c->L = *left;
    c->R = *right;
    std::memcpy(c->w.posesL, leftPoses, 64ull * n);
    std::memcpy(c->w.posesR, rightPoses, 64ull * n);
    return true;
}

// Final vector in xB: records, poses and the stereo result, written to the
// caller only when all of them are finite, both cameras keep positive focal
// lengths and E and F were formed. Mode 4
// writes the whole camera matrix and clears the 284-byte output first.
bool finish(Call& c, const double err[3], bool sweep, QXBI_CAMERA_PARA* left, float* leftPoses, QXBI_CAMERA_PARA* right,
            float* rightPoses, void* stereoOut) {
    const int32_t n = c.s.n;
    Work& w = c.w;
    double ang[3], T[3];
    _QXBI_StereoCalibPara_UnpackParams(w.xB, n, &c.L, w.RL, w.tL, &c.R, w.RR, w.tR, ang, T);
    c.L.rms = static_cast<float>(err[0]);
    c.R.rms = static_cast<float>(err[1]);
    _QXBI_StereoCalibPara_PoseF64ToF32(n, w.RL, w.tL, w.posesL);
    _QXBI_StereoCalibPara_PoseF64ToF32(n, w.RR, w.tR, w.posesR);
    QXBI_STEREO_CALIB_PARA res;
    if (!stereoResult(w.xB, n, c.L, c.R, err[2], w.shared, &res)) return false;
    for (const QXBI_CAMERA_PARA* p : {&c.L, &c.R})
        if (!finite(p->K, 9) || !finite(p->dist, 2) || !finite(&p->rms, 1)) return false;
    // Degenerate corners (all of a camera's corners on one image row or at
    // one pixel) let the joint solver collapse that camera through a focal
    // length of 0 to the mirrored solution: a camera without positive focal
    // lengths is no result.
    for (const QXBI_CAMERA_PARA* p : {&c.L, &c.R})
        if (!(p->K[0] > 0.0f) || !(p->K[4] > 0.0f)) return false;
    for (int32_t i = 0; i < n; ++i)  // rows 0 to 2 are written
        if (!finite(w.posesL + 16 * i, 12) || !finite(w.posesR + 16 * i, 12)) return false;
    writeCamera(c.L, left, sweep);
    writeCamera(c.R, right, sweep);
    writePoses(w.posesL, leftPoses, n);
    writePoses(w.posesR, rightPoses, n);
    if (sweep) std::memset(stereoOut, 0, 284);
    std::memcpy(stereoOut, &res, sizeof res);
    return true;
}

}  // namespace

extern "C" {

void _QXBI_StereoCalibPara_Median3_64f(const double* v, QXBI_SIZE size, double out[3], void* scratch) {
    const int32_t n = size.height;
    if (n < 1) return;  // no vector, no median (and no element 0 to read)
    MedianWork w;
    medianLayout(n, scratch, &w);
    int32_t* idx = w.idx;
    double* keys = w.keys;
    for (int c = 0; c < 3; ++c) {
        for (int32_t i = 0; i < n; ++i) {
            keys[i] = v[3 * i + c];
            idx[i] = i;
        }
        QXBI_Calib_Common_sort_64f(keys, n, idx, 1, w.sort);
        out[c] = keys[idx[n / 2]];
    }
}

QXB_ALG_STATUS _QXBI_StereoCalibPara_InitExtrinsic(const double* leftR, const double* leftT, const double* rightR,
                                                   const double* rightT, int32_t n, double R[9], double T[3],
                                                   double angles[3], void* scratch) {
    if (n < 1) return QXB_STS_ERR;  // no view gives no median start
    // The scratch holds doubles: one off their alignment is refused.
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR;
    InitWork w;
    initLayout(n, scratch, &w);
    double* ang = w.ang;
    double* tr = w.tr;
    uint32_t* piv = w.piv;
    void* med = w.med;
    const QXBI_SIZE s3 = {3, 3};
    for (int32_t i = 0; i < n; ++i) {
        double inv[9], Ri[9];
        std::memcpy(inv, leftR + 9 * i, sizeof inv);
        if (!_QXBM_Invert_64f_I(inv, 3, s3, piv)) return QXB_STS_ERR;
        const double* RRi = rightR + 9 * i;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                Ri[3 * r + k] = RRi[3 * r] * inv[k] + RRi[3 * r + 1] * inv[3 + k] + RRi[3 * r + 2] * inv[6 + k];
        _QXBI_Calib_matrix_to_eulerian(Ri, ang + 3 * i);
        const double* tl = leftT + 3 * i;
        for (int r = 0; r < 3; ++r)
            tr[3 * i + r] = rightT[3 * i + r] - (Ri[3 * r] * tl[0] + Ri[3 * r + 1] * tl[1] + Ri[3 * r + 2] * tl[2]);
    }
    const QXBI_SIZE packed = {3, n};
    double medT[3], medAng[3], medR[9];
    _QXBI_StereoCalibPara_Median3_64f(tr, packed, medT, med);
    _QXBI_StereoCalibPara_Median3_64f(ang, packed, medAng, med);
    _QXBI_Calib_eulerian_to_matrix(medAng, medR);
    // Poses that are not finite, or translations whose difference overflows,
    // give no start: fail with the outputs untouched.
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(medT[k]) || !std::isfinite(medAng[k])) return QXB_STS_ERR;
    for (double v : medR)
        if (!std::isfinite(v)) return QXB_STS_ERR;
    std::memcpy(T, medT, sizeof medT);
    std::memcpy(angles, medAng, sizeof medAng);
    std::memcpy(R, medR, sizeof medR);
    return QXB_STS_OK;
}

void _QXBI_StereoCalibPara_BufferSize(uint32_t n, uint32_t m, uint64_t* size) {
    const int32_t nn = static_cast<int32_t>(std::min<uint32_t>(n, 100000u));
    const int32_t mm = static_cast<int32_t>(std::min<uint32_t>(std::max<uint32_t>(m, 1u), 100000u));
    *size = layout(std::max(nn, 1), mm, nullptr, nullptr);
}

QXB_ALG_STATUS _QXBI_StereoCalibPara_All(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                         const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                         uint32_t m, int32_t n, QXBI_CAMERA_PARA* left, float* leftPoses,
                                         QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut, void* buffer,
                                         const int32_t flags[15], const float T[3]) {
    Call c;
    if (!begin(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m, n, left, leftPoses, right,
               rightPoses, buffer, &c))
        return QXB_STS_ERR;
    double err[3] = {0, 0, 0}, ext = 0;
    if (!prepare(c.s, c.w, c.L, c.R, T, flags + 12) || !runExt(c.s, c.w, flags + 12, &ext)) return QXB_STS_ERR;
    repack(c.s, c.w, &c.L, &c.R);
    if (!runAll(c.s, c.w, flags, err)) return QXB_STS_ERR;
    if (!finish(c, err, false, left, leftPoses, right, rightPoses, stereoOut)) return QXB_STS_ERR;
    std::puts("ALL calibration result:");
    std::printf("Left camera reporject error: %f\n", err[0]);
    std::printf("Right camera reporject error: %f\n", err[1]);
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_StereoCalibPara_Ext(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                         const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                         uint32_t m, int32_t n, QXBI_CAMERA_PARA* left, float* leftPoses,
                                         QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut, void* buffer) {
    Call c;
    if (!begin(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m, n, left, leftPoses, right,
               rightPoses, buffer, &c))
        return QXB_STS_ERR;
    const int32_t tf[3] = {0, 0, 0};
    double ext = 0;
    if (!prepare(c.s, c.w, c.L, c.R, nullptr, nullptr) || !runExt(c.s, c.w, tf, &ext)) return QXB_STS_ERR;
    QXBI_STEREO_CALIB_PARA res;
    if (!stereoResult(c.w.xB, n, c.L, c.R, ext, c.w.shared, &res)) return QXB_STS_ERR;
    std::memcpy(stereoOut, &res, sizeof res);
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_StereoCalibPara_ExtAll(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                            const float* rightImage, const float* rightBoard,
                                            const int32_t* rightCounts, uint32_t m, int32_t n, QXBI_CAMERA_PARA* left,
                                            float* leftPoses, QXBI_CAMERA_PARA* right, float* rightPoses,
                                            void* stereoOut, void* buffer) {
    Call c;
    if (!begin(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m, n, left, leftPoses, right,
               rightPoses, buffer, &c))
        return QXB_STS_ERR;
    const Sets& s = c.s;
    const Work& w = c.w;
    const int32_t tf[3] = {1, 1, 1};
    double err[3] = {0, 0, 0}, ext = 0;
    if (!prepare(s, w, c.L, c.R, nullptr, nullptr) || !runExt(s, w, tf, &ext)) return QXB_STS_ERR;
    int32_t f[15] = {0};
    f[12] = f[13] = f[14] = 1;
    repack(s, w, &c.L, &c.R);
    if (!runAll(s, w, f, err)) return QXB_STS_ERR;
    std::memcpy(w.xA, w.xB, 8ull * (12 * n + 20));
    f[12] = f[13] = 0;
    if (!runAll(s, w, f, err)) return QXB_STS_ERR;
    std::memcpy(w.xA, w.xB, 8ull * (12 * n + 20));
    f[14] = 0;
    if (!runAll(s, w, f, err)) return QXB_STS_ERR;
    return finish(c, err, false, left, leftPoses, right, rightPoses, stereoOut) ? QXB_STS_OK : QXB_STS_ERR;
}

QXB_ALG_STATUS _QXBI_StereoCalibPara_FixSample(const float* leftImage, const float* leftBoard,
                                               const int32_t* leftCounts, const float* rightImage,
                                               const float* rightBoard, const int32_t* rightCounts, uint32_t m,
                                               int32_t n, QXBI_CAMERA_PARA* left, float* leftPoses,
                                               QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut,
                                               void* buffer) {
    Call c;
    if (!begin(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m, n, left, leftPoses, right,
               rightPoses, buffer, &c))
        return QXB_STS_ERR;
    const Sets& s = c.s;
    const Work& w = c.w;
    QXBI_CAMERA_PARA& L = c.L;
    QXBI_CAMERA_PARA& R = c.R;
    double err[3] = {0, 0, 0}, ext = 0;
    const double cxs = (static_cast<double>(left->K[0]) + right->K[0]) / 2.0;
    const double cys = (static_cast<double>(left->K[4]) + right->K[4]) / 2.0;
    double best = FLT_MAX, bestErr[3] = {0, 0, 0};
    QXBI_CAMERA_PARA bestL = L, bestR = R;
    bool kept = false;
    const int32_t tf[3] = {0, 0, 0};
    int32_t f[15] = {0};
    f[0] = f[2] = f[4] = f[6] = 1;
    for (int d = -9; d <= 9; d += 3) {
        float Kfix[9] = {0}, distFix[2] = {0, 0};
        Kfix[0] = static_cast<float>(cxs + d);
        Kfix[4] = static_cast<float>(cys + d);
        const uint32_t kFlags[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
        const uint32_t distFlags[2] = {0, 0};
        float rms = 0;
        if (_QXBI_CameraParaEstimateFixPara_sample(leftBoard, leftImage, leftCounts, static_cast<int32_t>(m), n, 2,
                                                   Kfix, kFlags, distFix, distFlags, L.K, L.dist, w.posesL, &rms,
                                                   w.shared) != QXB_STS_OK)
            return QXB_STS_ERR;
        if (_QXBI_CameraParaEstimateFixPara_sample(rightBoard, rightImage, rightCounts, static_cast<int32_t>(m), n, 2,
                                                   Kfix, kFlags, distFix, distFlags, R.K, R.dist, w.posesR, &rms,
                                                   w.shared) != QXB_STS_OK)
            return QXB_STS_ERR;
        if (!prepare(s, w, L, R, nullptr, nullptr) || !runExt(s, w, tf, &ext)) return QXB_STS_ERR;
        repack(s, w, &L, &R);
        if (!runAll(s, w, f, err)) return QXB_STS_ERR;
        if (err[2] < best) {
            best = err[2];
            std::memcpy(bestErr, err, sizeof err);
            std::memcpy(w.xBest, w.xB, 8ull * (12 * n + 20));
            bestL = L;  // camera matrices as estimated (skew included)
            bestR = R;
            kept = true;
        }
    }
    if (!kept) return QXB_STS_ERR;
    L = bestL;
    R = bestR;
    std::memcpy(w.xB, w.xBest, 8ull * (12 * n + 20));
    std::memcpy(err, bestErr, sizeof err);
    return finish(c, err, true, left, leftPoses, right, rightPoses, stereoOut) ? QXB_STS_OK : QXB_STS_ERR;
}

QXB_ALG_STATUS _QXBI_StereoCalibPara(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                     const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                     uint32_t m, int32_t n, uint32_t mode, QXBI_CAMERA_PARA* left, float* leftPoses,
                                     QXBI_CAMERA_PARA* right, float* rightPoses, void* stereoOut, void* buffer,
                                     QXBI_STEREO_FIX_PARA fix) {
    switch (mode) {
        case 1:
        case 5: {
            const int32_t f[15] = {fix.leftKFlag[0],    fix.leftKFlag[2],    fix.leftKFlag[4],     fix.leftKFlag[5],
                                   fix.rightKFlag[0],   fix.rightKFlag[2],   fix.rightKFlag[4],    fix.rightKFlag[5],
                                   fix.leftDistFlag[0], fix.leftDistFlag[1], fix.rightDistFlag[0], fix.rightDistFlag[1],
                                   fix.TFlag[0],        fix.TFlag[1],        fix.TFlag[2]};
            return _QXBI_StereoCalibPara_All(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m,
                                             n, left, leftPoses, right, rightPoses, stereoOut, buffer, f, fix.T);
        }
        case 2:
            return _QXBI_StereoCalibPara_Ext(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m,
                                             n, left, leftPoses, right, rightPoses, stereoOut, buffer);
        case 3:
            return _QXBI_StereoCalibPara_ExtAll(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts,
                                                m, n, left, leftPoses, right, rightPoses, stereoOut, buffer);
        case 4:
            return _QXBI_StereoCalibPara_FixSample(leftImage, leftBoard, leftCounts, rightImage, rightBoard,
                                                   rightCounts, m, n, left, leftPoses, right, rightPoses, stereoOut,
                                                   buffer);
        default:
            return QXB_STS_ERR;
    }
}

}  // extern "C"
