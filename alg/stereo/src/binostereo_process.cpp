// Stereo engine process dispatch.
#include <cstdint>

#include "binostereo_internal.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"

namespace {

// A process type's function, handle first (type 15 ignores it).
using ProcFn = QXB_ALG_STATUS (*)(QXB3D_BINOSTEREO_HANDLE, const void*, uint64_t, void*, uint64_t);

struct ProcType {
    uint32_t bit;      // ability bit the type needs
    uint64_t inSize;   // exact input record size
    uint64_t outSize;  // exact output record size
    ProcFn fn;         // null: the type's module is not part of this build
};

QXB_ALG_STATUS commonTrans(QXB3D_BINOSTEREO_HANDLE, const void* in, uint64_t inSize, void* out, uint64_t outSize) {
    return QXB3D_BINOSTEREO_CommonTransProcess(in, inSize, out, outSize);
}

// Types 1..15 (index type - 1).
constexpr ProcType kTypes[15] = {
    {QXB3D_BINOSTEREO_ABILITY_DEPTH, 428, 32, QXB3D_BINOSTEREO_InitProcess},               // 1 init
    {QXB3D_BINOSTEREO_ABILITY_DEPTH, 216, 256, QXB3D_BINOSTEREO_DepthProcess},             // 2 depth
    {QXB3D_BINOSTEREO_ABILITY_SCORE, 80, 4, QXB3D_BINOSTEREO_DepthScoreProcess},           // 3 depth score
    {QXB3D_BINOSTEREO_ABILITY_SCORE, 152, 20, QXB3D_BINOSTEREO_SaddleScoreProcess},        // 4 saddle score
    {QXB3D_BINOSTEREO_ABILITY_DEPTH, 128, 128, QXB3D_BINOSTEREO_RectifyProcess},           // 5 rectify
    {QXB3D_BINOSTEREO_ABILITY_FUSE, 128, 64, QXB3D_BINOSTEREO_DepthFuseProcess},           // 6 multi-frame fusion
    {QXB3D_BINOSTEREO_ABILITY_CORRECT, 5568, 1040, QXB3D_BINOSTEREO_CalibProcess},         // 7 calibration correction
    {QXB3D_BINOSTEREO_ABILITY_RGBD, 8096, 1368, QXB3D_BINOSTEREO_RGBD_CalibProcess},       // 8 RGB-D calibration
    {QXB3D_BINOSTEREO_ABILITY_RGBD, 1416, 1368, QXB3D_BINOSTEREO_RGBD_ParamTransProcess},  // 9 RGB-D parameter transfer
    {QXB3D_BINOSTEREO_ABILITY_RGBD, 5400, 1032,
     QXB3D_BINOSTEREO_RGBD_StereoCalib_Process},                                        // 10 RGB-D stereo calibration
    {QXB3D_BINOSTEREO_ABILITY_SCORE, 2632, 4, QXB3D_BINOSTEREO_SharpnessScoreProcess},  // 11 sharpness score
    {QXB3D_BINOSTEREO_ABILITY_SCORE, 360, 4, QXB3D_BINOSTEREO_RgbdCalibScoreProcess},   // 12 RGB-D calibration score
    {QXB3D_BINOSTEREO_ABILITY_SCORE, 80, 4, QXB3D_BINOSTEREO_DepthScoreMroiProcess},    // 13 depth score, regions
    {QXB3D_BINOSTEREO_ABILITY_SCORE, 152, 20,
     QXB3D_BINOSTEREO_SaddleScoreMroiProcess},               // 14 saddle score, several regions
    {QXB3D_BINOSTEREO_ABILITY_TRANS, 128, 80, commonTrans},  // 15 depth transforms
};

}  // namespace

extern "C" QXB_ALG_STATUS QXB3D_BINOSTEREO_Process(QXB3D_BINOSTEREO_HANDLE handle, int32_t type, const void* in,
                                                   uint64_t inSize, void* out, uint64_t outSize) {
    if (handle == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (!qx::stereo::isHandle(handle)) {
        return QXB_STS_ERR_HANDLE;
    }
    if (type < 1 || type > 15) {
        return QXB_STS_ERR_MODE;
    }
    const ProcType& t = kTypes[type - 1];
    if ((qx::stereo::spec(handle)->nFlags & t.bit) == 0) {
        return QXB_STS_ERR_MODE;
    }
    if (t.fn != nullptr) {
        return t.fn(handle, in, inSize, out, outSize);
    }
    // A type whose module this build does not carry: the common record checks
    // of every type function, then a refusal.
    if (in == nullptr || out == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (inSize != t.inSize || outSize != t.outSize) {
        return QXB_STS_ERR_IO_SIZE;
    }
    return QXB_STS_ERR_MODE;
}
