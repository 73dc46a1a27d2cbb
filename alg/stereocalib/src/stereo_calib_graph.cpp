// Graph-based stereo calibrations over the multi-camera bundle adjustment.
#include "qxbi_stereo_calib_graph.h"

extern "C" {

int32_t _QXBI_StereoCalibPara_BufferSize_v2(int32_t views, QXBI_SIZE pattern, uint64_t* size) {
    (void)views, (void)pattern, (void)size;
    return -1;
}

int32_t _QXBI_StereoCalibPara_v2(float squareSize, const float* leftImage, const int32_t* leftIds,
                                 const int32_t* leftCounts, const float* rightImage, const int32_t* rightIds,
                                 const int32_t* rightCounts, QXBI_SIZE pattern, int32_t views, QXBI_CAMERA_PARA* left,
                                 float* leftPoses, QXBI_CAMERA_PARA* right, const float* rightPoses,
                                 QXBI_STEREO_CALIB_PARA* result, void* buffer, QXBI_STEREO_FIX_PARA fix) {
    (void)squareSize, (void)leftImage, (void)leftIds, (void)leftCounts, (void)rightImage, (void)rightIds;
    (void)rightCounts, (void)pattern, (void)views, (void)left, (void)leftPoses, (void)right, (void)rightPoses;
    (void)result, (void)buffer, (void)fix;
    return -1;
}

int32_t _QXBI_StereoCalibPara_v3(float squareSize, const float* leftImage, const int32_t* leftIds,
                                 const int32_t* leftCounts, const float* rightImage, const int32_t* rightIds,
                                 const int32_t* rightCounts, QXBI_SIZE pattern, const QXBI_MULTI_CALIB_VIEW_LINK* link,
                                 QXBI_CAMERA_PARA* left, QXBI_CAMERA_PARA* right, QXBI_STEREO_CALIB_PARA* result,
                                 void* buffer, const QXBI_STEREO_FIX_PARA* fix) {
    (void)squareSize, (void)leftImage, (void)leftIds, (void)leftCounts, (void)rightImage, (void)rightIds;
    (void)rightCounts, (void)pattern, (void)link, (void)left, (void)right, (void)result, (void)buffer, (void)fix;
    return -1;
}

}  // extern "C"
