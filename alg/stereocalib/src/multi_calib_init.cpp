// Multi-camera calibration: starting view and camera poses composed from the
// per-camera board poses of single-camera calibration.
#include <cmath>
#include <cstring>

#include "prmt_mat.h"
#include "prmt_pose.h"
#include "qxbi_multi_calib.h"

namespace {

constexpr int32_t kNull = -21;
constexpr int32_t kBadValue = -26;

// The identity pose (R = I, t = 0).
int32_t setIdentity(double* pose) {
    const int32_t s = PRMT_MAT_SetEye_f64(pose, 3);
    pose[9] = pose[10] = pose[11] = 0.0;
    return s;
}

// out = A B^-1, composed in locals so that out may be any memory.
int32_t mulInv(const double* A, const double* B, double* out) {
    double inv[12], prod[12];
    int32_t s = PRMT_POSE_3D_Inv_f64(B, inv);
    if (s == 0) s = PRMT_POSE_3D_Mul_f64(A, inv, prod);
    if (s == 0) std::memcpy(out, prod, sizeof(prod));
    return s;
}

// out = A B through locals.
int32_t mul(const double* A, const double* B, double* out) {
    double prod[12];
    const int32_t s = PRMT_POSE_3D_Mul_f64(A, B, prod);
    if (s == 0) std::memcpy(out, prod, sizeof(prod));
    return s;
}

// Whether all twelve values of a pose are finite.
bool finitePose(const double* pose) {
    for (int k = 0; k < 12; ++k)
        if (!std::isfinite(pose[k])) return false;
    return true;
}

// out = A B^-1 into a local, and whether it is finite: the composition of
// finite poses can still overflow (an element near the double range).
int32_t mulInvFinite(const double* A, const double* B, double* out, bool* finite) {
    const int32_t s = mulInv(A, B, out);
    *finite = s == 0 && finitePose(out);
    return s;
}

bool indicesInside(const int32_t* idx, int32_t n, int32_t limit) {
    for (int32_t k = 0; k < n; ++k)
        if (idx[k] < 0 || idx[k] >= limit) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t QXBI_MULTI_CALIB_INIT_BufferSize(const QXBI_MULTI_CALIB_INIT_INPUT* input, uint64_t* size) {
    if (input == nullptr) return kNull;
    if (input->cameras < 1 || input->views < 1) return kBadValue;
    if (size == nullptr) return kNull;
    *size = 0;
    return 0;
}

int32_t QXBI_MULTI_CALIB_INIT_Process(const QXBI_MULTI_CALIB_INIT_INPUT* input, void* const* outputs, void* buffer) {
    if (input == nullptr) return kNull;
    const int32_t A = input->views;
    const int32_t C = input->cameras;
    if (A < 1 || C < 1) return kBadValue;
    if (input->boardPoses == nullptr || outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr ||
        buffer == nullptr)
        return kNull;
    const PRMT_POSE_3D* T = input->boardPoses;
    PRMT_POSE_3D* views = static_cast<PRMT_POSE_3D*>(outputs[0]);
    PRMT_POSE_3D* cams = static_cast<PRMT_POSE_3D*>(outputs[1]);
    // Every pose read, and every pose composed, must be finite: a NaN, an
    // infinity or an overflow gives no starting pose. Checked before
    // anything is written.
    for (int32_t i = 0; i < A; ++i)
        if (!finitePose(T[i].v)) return kBadValue;
    for (int32_t j = 0; j < C; ++j) {
        if (!finitePose(T[static_cast<int64_t>(j) * A].v)) return kBadValue;
        double cam[12];
        bool finite = false;
        const int32_t st = mulInvFinite(T[0].v, T[static_cast<int64_t>(j) * A].v, cam, &finite);
        if (st != 0) return st;
        if (!finite) return kBadValue;
    }
    double eye[12];
    int32_t s = setIdentity(eye);
    if (s != 0) return s;
    for (int32_t i = 0; i < A; ++i) {
        s = mul(eye, T[i].v, views[i].v);
        if (s != 0) return s;
    }
    // Camera j's pose through view 0: T(0, 0) T(j, 0)^-1; T(0, 0) is read
    // from the input, which may not be an output.
    for (int32_t j = 0; j < C; ++j) {
        s = mulInv(T[0].v, T[static_cast<int64_t>(j) * A].v, cams[j].v);
        if (s != 0) return s;
    }
    return 0;
}

int32_t QXBI_MULTI_CALIB_INIT_BufferSize_V2(const QXBI_MULTI_CALIB_INIT_INPUT_V2* input, uint64_t* size) {
    if (input == nullptr) return kNull;
    if (input->views0 < 1 || input->views1 < 1) return kBadValue;
    if (size == nullptr) return kNull;
    *size = 0;
    return 0;
}

int32_t QXBI_MULTI_CALIB_INIT_Process_V2(const QXBI_MULTI_CALIB_INIT_INPUT_V2* input, void* const* outputs,
                                         void* buffer) {
    if (input == nullptr) return kNull;
    const int32_t nL = input->views0;
    const int32_t nR = input->views1;
    if (nL < 1 || nR < 1 || input->cameras < 1) return kBadValue;
    const QXBI_MULTI_CALIB_VIEW_LINK* L = input->link;
    if (input->boardPoses == nullptr || L == nullptr) return kNull;
    if (L->only0 == nullptr || L->only1 == nullptr || L->common0 == nullptr || L->common1 == nullptr) return kNull;
    if (L->countBoth < 1) return kNull;
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || outputs[2] == nullptr ||
        outputs[3] == nullptr || buffer == nullptr)
        return kNull;
    // The indices come from the caller and address the pose table: each must
    // name one of its camera's views.
    if (!indicesInside(L->common0, L->countBoth, nL) || !indicesInside(L->only0, L->count0, nL) ||
        !indicesInside(L->common1, L->countBoth, nR) || !indicesInside(L->only1, L->count1, nR))
        return kBadValue;
    const int64_t S = nL > nR ? nL : nR;
    const PRMT_POSE_3D* T0 = input->boardPoses;
    const PRMT_POSE_3D* T1 = input->boardPoses + S;
    PRMT_POSE_3D* common = static_cast<PRMT_POSE_3D*>(outputs[0]);
    PRMT_POSE_3D* only0 = static_cast<PRMT_POSE_3D*>(outputs[1]);
    PRMT_POSE_3D* only1 = static_cast<PRMT_POSE_3D*>(outputs[2]);
    PRMT_POSE_3D* cams = static_cast<PRMT_POSE_3D*>(outputs[3]);

    // Every pose read, and every pose composed, must be finite (see the
    // plain form); checked before anything is written.
    for (int32_t k = 0; k < L->countBoth; ++k)
        if (!finitePose(T0[L->common0[k]].v)) return kBadValue;
    for (int32_t k = 0; k < L->count0; ++k)
        if (!finitePose(T0[L->only0[k]].v)) return kBadValue;
    if (!finitePose(T1[L->common1[0]].v)) return kBadValue;
    for (int32_t k = 0; k < L->count1; ++k)
        if (!finitePose(T1[L->only1[k]].v)) return kBadValue;
    double eye[12], cam1[12];
    bool finite = false;
    int32_t s = mulInvFinite(T0[L->common0[0]].v, T1[L->common1[0]].v, cam1, &finite);
    if (s != 0) return s;
    if (!finite) return kBadValue;
    for (int32_t k = 0; k < L->count1; ++k) {
        double view[12];
        s = mul(cam1, T1[L->only1[k]].v, view);
        if (s != 0) return s;
        if (!finitePose(view)) return kBadValue;
    }
    s = setIdentity(eye);
    if (s != 0) return s;
    std::memcpy(cams[0].v, eye, sizeof(eye));
    std::memcpy(cams[1].v, cam1, sizeof(cam1));
    for (int32_t k = 0; k < L->countBoth; ++k) std::memcpy(common[k].v, T0[L->common0[k]].v, sizeof(PRMT_POSE_3D));
    for (int32_t k = 0; k < L->count0; ++k) std::memcpy(only0[k].v, T0[L->only0[k]].v, sizeof(PRMT_POSE_3D));
    for (int32_t k = 0; k < L->count1; ++k) {
        s = mul(cam1, T1[L->only1[k]].v, only1[k].v);
        if (s != 0) return s;
    }
    return 0;
}

}  // extern "C"
