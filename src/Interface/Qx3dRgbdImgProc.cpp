// QX3D_RGBD_MapDepthToPointCloud: point cloud of a depth map through the
// session's depth conversion. Runs without the handle's lock.
#include "Qx3dRgbdApi.h"
#include "Qx3dRgbdApiCall.h"
#include "QxAsyncLog.h"

uint32_t QX3D_RGBD_MapDepthToPointCloud(void* handle, _QX3D_RGBD_IMAGE_DATA_* pstDepthImage,
                                        _QX3D_RGBD_IMAGE_DATA_* pstPointCloud) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_MapDepthToPointCloud] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    if (pstDepthImage == nullptr || pstPointCloud == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_MapDepthToPointCloud] param:is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    return qx::device::callUnlocked(
        handle, [&](CManager* p) { return p->DepthMapConvert(pstDepthImage, nullptr, pstPointCloud); });
}
