// CManager: the device session behind every handle. One object per opened
// camera, created and destroyed only by the handle factory; the entry points
// forward to the methods below under the handle's mutex (except the ones
// marked unlocked). Every method returns 0 or a 0x8006xxxx code; a failed
// device enumeration hands back the camera-control library's own code.
#pragma once

#include <cstdint>

#include "Qx3dRgbdApi.h"
#include "QxPlatform.h"

class CManager {
public:
    CManager();
    ~CManager();
    CManager(const CManager&) = delete;
    CManager& operator=(const CManager&) = delete;

    // Discovery (no session). nDeviceType is the public mask 1..3.
    static uint32_t CamGetDeviceNumber(uint32_t nDeviceType, uint32_t* pDeviceNumber);
    static uint32_t GetDeviceList(uint32_t nDeviceType, _QX3D_RGBD_DEVICE_INFO_* pstDeviceList, uint32_t nListSize,
                                  uint32_t* pDeviceNum);
    // 1 accessible, 0 not, or a code (null record, failed enumeration,
    // unknown serial number).
    static uint32_t CamIsAccessible(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo, uint32_t nAccessMode);

    // Open sequence: Init, one bind, ConnectDevice. Close: DeInit (harmless
    // when run twice).
    uint32_t Init();
    uint32_t DeInit();
    uint32_t BindDevice(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo);
    uint32_t BindDeviceByIP(const char* pIP);
    uint32_t BindDeviceByName(const char* pDeviceName);
    uint32_t BindDeviceBySerialNumber(const char* pSerialNumber);
    uint32_t ConnectDevice();
    // Network settings of the bound (not necessarily opened) camera.
    uint32_t SetIpConfig(_QX3D_RGBD_IP_CONFIG_* pstIpConfig);

    uint32_t CamGetDeviceInfo(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo);
    uint32_t Start();
    uint32_t Stop();
    uint32_t FetchFrame(_QX3D_RGBD_FRAME_DATA_* pstFrameData, uint32_t nTimeOut);
    uint32_t RegisterFrameCallBack(QX3D_RGBD_FRAME_CALLBACK cbOutput, void* pUser);
    uint32_t RegisterExceptionCB(QX3D_RGBD_EXCEPTION_CALLBACK cbException, void* pUser);

    // Unlocked: reached from QX3D_RGBD_SoftTrigger / QX3D_RGBD_Execute.
    uint32_t CamSetCommandValue(const char* strKey);
    // Unlocked: reached from QX3D_RGBD_GetParam.
    uint32_t CamGetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue);
    uint32_t CamSetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue);

    uint32_t GetCameraXML(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen);
    uint32_t XML_GetNodeAccessMode(const char* strName, Qx3dRgbdAccessMode* penAccessMode);
    uint32_t SetImageNodeNum(uint32_t nNum);
    uint32_t InvalidateNodes();
    uint32_t ReadAddressMem(void* pBuffer, int64_t nAddress, int64_t nLength);
    uint32_t WriteAddressMem(const void* pBuffer, int64_t nAddress, int64_t nLength);
    uint32_t FileAccessRead(_QX_CC_FILE_ACCESS_T* pstFileAccess);
    uint32_t FileAccessWrite(_QX_CC_FILE_ACCESS_T* pstFileAccess);
    uint32_t PropertyExport(const char* pFileName);
    uint32_t PropertyImport(const char* pFileName);
    uint32_t LocalUpgrade(const char* pFilePathName);
    uint32_t GetUpgradeProcess(uint32_t* pnProcess);
    uint32_t SetGvcpTimeout(uint32_t nMillisec);
    uint32_t GetGvcpTimeout(uint32_t* pnMillisec);

    // Unlocked: reached from QX3D_RGBD_GetCalibInfo. nCoordinateType 1 depth
    // camera, 2 colour camera.
    uint32_t GetCalibInfo(int32_t nCoordinateType, _QX3D_RGBD_CALIB_INFO_* pstCalibInfo);
    // Unlocked from QX3D_RGBD_MapDepthToPointCloud. pstDepthOut (registered
    // depth) and pstPointsOut may each be null, not both.
    uint32_t DepthMapConvert(_QX3D_RGBD_IMAGE_DATA_* pstDepthIn, _QX3D_RGBD_IMAGE_DATA_* pstDepthOut,
                             _QX3D_RGBD_IMAGE_DATA_* pstPointsOut);
};
