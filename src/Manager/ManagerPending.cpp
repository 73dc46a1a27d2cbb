// Placeholder bodies of the frame path (frame callback, polling, chunk copy,
// frame assembly, colour rescale) and of the depth conversion (registration,
// point clouds, calibration read-out) until they are built. None reports
// success: the frame-path calls answer 0x80060001 (not supported yet) and the
// image callback drops every frame. The two release helpers free nothing,
// because nothing here ever creates a converter or a rescale handle.
// This file goes away when those parts land.
#include "Manager.h"

uint32_t CManager::RegisterFrameCallBack(QX3D_RGBD_FRAME_CALLBACK, void*)
{
    return QX3D_RGBD_E_SUPPORT;
}

void CManager::ImageCallBack(unsigned char*, _QX_FRAME_OUT_INFO_EX_*) {}

uint32_t CManager::FetchFrame(_QX3D_RGBD_FRAME_DATA_*, uint32_t)
{
    return QX3D_RGBD_E_SUPPORT;
}

void CManager::ClearAllLocalData()
{
    m_bMainImage = 0;
    m_stExtendImage.bPresent = 0;
    m_stDemaImage.bPresent = 0;
}

uint32_t CManager::UpdateChunkDataToLocal(_QX_CHUNK_DATA_CONTENT_*, uint32_t, uint32_t, uint32_t)
{
    return QX3D_RGBD_E_SUPPORT;
}

uint32_t CManager::FillFrameData(_QX3D_RGBD_FRAME_DATA_*)
{
    return QX3D_RGBD_E_SUPPORT;
}

uint32_t CManager::RgbResolutionAlign(_QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*)
{
    return QX3D_RGBD_E_SUPPORT;
}

uint32_t CManager::DepthMapConvert(_QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*)
{
    return QX3D_RGBD_E_SUPPORT;
}

uint32_t CManager::GetCalibInfo(int32_t, _QX3D_RGBD_CALIB_INFO_*)
{
    return QX3D_RGBD_E_SUPPORT;
}

// Called by Release under m_xConvertMutex: destroys and frees the depth
// converter (m_pDepthConvert, from non-throwing new) and nulls it.
void CManager::ReleaseDepthConvert()
{
    m_pDepthConvert = nullptr;
}

// Called by Release: destroys the rescale handle (QX_MP_DestroyHandle) and
// nulls it. Release frees m_pRescaleBuffer itself.
void CManager::ReleaseRescale()
{
    m_pRescaleHandle = nullptr;
}

void VirtualImageCallBack(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo, void* pUser)
{
    if (pUser == nullptr) {
        return;
    }
    CManager* pManager = static_cast<CManager*>(pUser);
    // Every entry from a camera thread counts itself in, so that a close
    // waits for it and a close from inside it is refused.
    CManager::CCallbackScope scope(pManager);
    pManager->ImageCallBack(pData, pstFrameInfo);
}
