// Stand-ins for the stereo calibration services that the engine's score,
// calibration-correction and RGB-D calibration process types hand their
// work to. The calibration subsystem defines the real ones; until it is part
// of the library these refuse, so an engine asking for ability bit 0x02 is
// refused by GetMemSize and Create (QXB_STS_ERR_MODE) and the workers are
// never reached. The saddle score, the calibration-correction and RGB-D
// calibration workers and their scratch sizes are already the real ones
// (alg/stereocalib).
//
// Every symbol of the services lives in this one object: a program that links
// the static library together with its own definitions of all of them (the
// engine's tests do, with recording fakes) never pulls this object in.
#include "qxb3d_binostereo_calib.h"

namespace {

QXB_ALG_STATUS Refuse(const void* out) { return out == nullptr ? QXB_STS_ERR_NULL_PTR : QXB_STS_ERR_MODE; }

}  // namespace

extern "C" {

QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE, uint32_t, uint32_t, uint64_t* bytes) {
    return Refuse(bytes);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(QXBI_SIZE, uint32_t, uint64_t* bytes) {
    return Refuse(bytes);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore(const uint8_t* const[40], int32_t, QXBI_SIZE, int32_t,
                                               const _QXB3D_BINOSTEREO_BOARD_CFG*, const int32_t*, const uint32_t*,
                                               uint32_t*, void*) {
    return QXB_STS_ERR_MODE;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalibScore(const uint8_t*, int32_t, QXBI_SIZE, const uint8_t*, int32_t, QXBI_SIZE,
                                               const uint16_t*, int32_t, QXBI_SIZE, const _QXB3D_BINOSTEREO_BOARD_CFG*,
                                               const int32_t*, const int32_t*, const float*, const float*, const float*,
                                               const float*, uint32_t*, void*) {
    return QXB_STS_ERR_MODE;
}

}  // extern "C"
