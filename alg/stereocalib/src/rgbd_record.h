// The 1032-byte stereo record that the engine's calibration process types
// carry, and its conversion from the 1104-byte record of the stereo
// estimation flows (whose rectification block also holds the two new camera
// matrices K1' and K2').
#ifndef QX_RGBD_RECORD_H_
#define QX_RGBD_RECORD_H_

#include <stddef.h>
#include <stdint.h>

#include <cstring>

namespace qx {
namespace stereocalib {

// Camera block as the records carry it (QXBI_CAMERA_PARA, 256 bytes); only
// the fields the engine's workers read or write are named.
struct CameraBlock {
    float K[9];           // +0
    float dist[5];        // +36: k1, k2, p1, p2, k3
    float rms;            // +56
    int32_t used[40];     // +60
    uint8_t stats[12];    // +220: coverage, spread, 4 bytes
    float* poses;         // +232
    float* cameraPoints;  // +240
    int32_t pointCount;   // +248
    uint8_t reserved[4];  // +252
};

struct StereoRecord {
    CameraBlock left;   // +0
    CameraBlock right;  // +256
    float R[9];         // +512
    float T[3];         // +548
    float F[9];         // +560
    float E[9];         // +596
    float error;        // +632
    int32_t used[40];   // +636
    float R1[9];        // +796
    float R2[9];        // +832
    float P1[12];       // +868
    float P2[12];       // +916
    float Q[16];        // +964
    float rowMax;       // +1028
};

static_assert(sizeof(CameraBlock) == 256, "camera block layout");
static_assert(offsetof(CameraBlock, poses) == 232, "camera block layout");
static_assert(offsetof(CameraBlock, pointCount) == 248, "camera block layout");
static_assert(sizeof(StereoRecord) == 1032, "stereo record layout");
static_assert(offsetof(StereoRecord, R) == 512, "stereo record layout");
static_assert(offsetof(StereoRecord, used) == 636, "stereo record layout");
static_assert(offsetof(StereoRecord, R1) == 796, "stereo record layout");
static_assert(offsetof(StereoRecord, P1) == 868, "stereo record layout");
static_assert(offsetof(StereoRecord, Q) == 964, "stereo record layout");
static_assert(offsetof(StereoRecord, rowMax) == 1028, "stereo record layout");

// Bytes of the stereo estimation's full record.
constexpr size_t kFullRecordBytes = 1104;

// The full record (1104 bytes: the same first 796 bytes, then R1, R2, P1, P2,
// K1', K2', Q as 76 floats and the row-check maximum at 1100) in the 1032-byte
// form: K1' and K2' are dropped.
inline void fullToStereoRecord(const void* full, StereoRecord* out) {
    const auto* b = static_cast<const uint8_t*>(full);
    std::memcpy(out, b, 796);
    std::memcpy(out->R1, b + 796, 42 * sizeof(float));  // R1, R2, P1, P2
    std::memcpy(out->Q, b + 796 + 60 * sizeof(float), 16 * sizeof(float));
    std::memcpy(&out->rowMax, b + 1100, sizeof(float));
}

}  // namespace stereocalib
}  // namespace qx

#endif  // QX_RGBD_RECORD_H_
