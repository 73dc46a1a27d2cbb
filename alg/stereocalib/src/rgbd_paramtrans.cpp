// Transfer of an RGB-D calibration result to other image sizes.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "qxb3d_binostereo_calib.h"
#include "rgbd_record.h"

namespace {

using qx::stereocalib::CameraBlock;
using qx::stereocalib::StereoRecord;

// fx, cx, fy, cy of a camera matrix.
void scaleIntrinsics(float K[9], float s) {
    K[0] *= s;
    K[2] *= s;
    K[4] *= s;
    K[5] *= s;
}

void scaleAll(float* v, int n, float s) {
    for (int i = 0; i < n; ++i) {
        v[i] *= s;
    }
}

// Whether a scaled value left the float range: a finite value whose scaled
// copy is not finite.
bool overflowed(const float* scaled, const float* original, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(scaled[i]) && std::isfinite(original[i])) return true;
    return false;
}

bool intrinsicsOverflowed(const float* scaled, const float* original) {
    const int scaledElements[4] = {0, 2, 4, 5};
    for (int i : scaledElements)
        if (!std::isfinite(scaled[i]) && std::isfinite(original[i])) return true;
    return false;
}

// Writes the camera matrix and the five distortion values of a block.
void putCamera(uint8_t* block, const CameraBlock& c) {
    std::memcpy(block + offsetof(CameraBlock, K), c.K, sizeof c.K);
    std::memcpy(block + offsetof(CameraBlock, dist), c.dist, sizeof c.dist);
}

}  // namespace

extern "C" QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_ParamTrans(QXBI_SIZE size0, QXBI_SIZE size1, QXBI_SIZE size2,
                                                           int32_t width3, int32_t width4, int32_t width5,
                                                           const void* inStereo, const void* inRgbCamera,
                                                           const void* inFocal, const void* inPose, void* outStereo,
                                                           void* outRgbCamera, void* outFocal, void* outPose) {
    if (inStereo == nullptr || inRgbCamera == nullptr || inFocal == nullptr || inPose == nullptr ||
        outStereo == nullptr || outRgbCamera == nullptr || outFocal == nullptr || outPose == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (size0.width == 0 || size0.height == 0 || size1.width == 0 || size1.height == 0 || size2.width == 0 ||
        size2.height == 0) {
        return QXB_STS_ERR_NULL_PTR;
    }
    const float s = static_cast<float>(width3) / static_cast<float>(size0.width);
    // A zero target width would scale everything to 0 and leave Q's [3][2]
    // as 0 / 0: refused like a zero source size.
    if (!(s > 0.0f) || static_cast<float>(width4) / static_cast<float>(size1.width) != s ||
        static_cast<float>(width5) / static_cast<float>(size2.width) != s) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // Scaled in copies: the caller's input stays as it was (and may be the
    // output itself).
    StereoRecord st;
    CameraBlock rgb;
    float focal[4];
    float pose[16];
    std::memcpy(&st, inStereo, sizeof st);
    std::memcpy(&rgb, inRgbCamera, sizeof rgb);
    std::memcpy(focal, inFocal, sizeof focal);
    std::memcpy(pose, inPose, sizeof pose);
    const float depthFactor = st.Q[14];
    scaleIntrinsics(st.left.K, s);
    scaleIntrinsics(st.right.K, s);
    scaleIntrinsics(rgb.K, s);
    scaleAll(st.P1, 12, s);
    scaleAll(st.P2, 12, s);
    scaleAll(st.Q, 16, s);
    scaleAll(focal, 4, s);
    st.P1[10] = 1.0f;
    st.P2[10] = 1.0f;
    st.Q[0] = 1.0f;
    st.Q[5] = 1.0f;
    // Q's [3][2] keeps its unscaled value: scaled with the rest of Q and
    // divided back. Where the scaled value left the normal float range (a
    // short baseline and a large factor overflow, a small value and factor
    // fall among the subnormals) the division cannot bring it back, and the
    // input's value stands.
    if (std::isfinite(st.Q[14]) && (st.Q[14] == 0.0f || std::fabs(st.Q[14]) >= FLT_MIN))
        st.Q[14] /= s;
    else
        st.Q[14] = depthFactor;

    // A finite value scaled beyond the float range has no place in the
    // record: the transfer fails and writes nothing.
    {
        StereoRecord st0;
        CameraBlock rgb0;
        float focal0[4];
        std::memcpy(&st0, inStereo, sizeof st0);
        std::memcpy(&rgb0, inRgbCamera, sizeof rgb0);
        std::memcpy(focal0, inFocal, sizeof focal0);
        if (intrinsicsOverflowed(st.left.K, st0.left.K) || intrinsicsOverflowed(st.right.K, st0.right.K) ||
            intrinsicsOverflowed(rgb.K, rgb0.K) || overflowed(st.P1, st0.P1, 12) || overflowed(st.P2, st0.P2, 12) ||
            overflowed(st.Q, st0.Q, 16) || overflowed(focal, focal0, 4))
            return QXB_STS_ERR;
    }

    auto* out = static_cast<uint8_t*>(outStereo);
    putCamera(out + offsetof(StereoRecord, left), st.left);
    putCamera(out + offsetof(StereoRecord, right), st.right);
    putCamera(static_cast<uint8_t*>(outRgbCamera), rgb);
    // R, T, F and E lie together; the stereo error after them is kept.
    std::memcpy(out + offsetof(StereoRecord, R), st.R, offsetof(StereoRecord, error) - offsetof(StereoRecord, R));
    // R1, R2, P1, P2 and Q lie together.
    std::memcpy(out + offsetof(StereoRecord, R1), st.R1, offsetof(StereoRecord, rowMax) - offsetof(StereoRecord, R1));
    std::memcpy(outPose, pose, sizeof pose);
    std::memcpy(outFocal, focal, sizeof focal);
    return QXB_STS_OK;
}
