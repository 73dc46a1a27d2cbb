// Placeholder session bodies until the device session is built: no camera
// can be bound, so every open fails with 0x8006000B (camera library not
// available) and every session method that needs a camera reports 0x80060003
// (no camera bound). This file is deleted when the session lands.
#include "Manager.h"

CManager::CManager() = default;
CManager::~CManager()
{
    DeInit();
}

uint32_t CManager::CamGetDeviceNumber(uint32_t, uint32_t*) { return QX3D_RGBD_E_LOAD_LIBRARY; }
uint32_t CManager::GetDeviceList(uint32_t, _QX3D_RGBD_DEVICE_INFO_*, uint32_t, uint32_t*)
{
    return QX3D_RGBD_E_LOAD_LIBRARY;
}
uint32_t CManager::CamIsAccessible(_QX3D_RGBD_DEVICE_INFO_*, uint32_t) { return QX3D_RGBD_E_LOAD_LIBRARY; }

uint32_t CManager::Init() { return 0; }
uint32_t CManager::DeInit() { return 0; }
uint32_t CManager::BindDevice(_QX3D_RGBD_DEVICE_INFO_*) { return QX3D_RGBD_E_LOAD_LIBRARY; }
uint32_t CManager::BindDeviceByIP(const char*) { return QX3D_RGBD_E_LOAD_LIBRARY; }
uint32_t CManager::BindDeviceByName(const char*) { return QX3D_RGBD_E_LOAD_LIBRARY; }
uint32_t CManager::BindDeviceBySerialNumber(const char*) { return QX3D_RGBD_E_LOAD_LIBRARY; }
uint32_t CManager::ConnectDevice() { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::SetIpConfig(_QX3D_RGBD_IP_CONFIG_*) { return QX3D_RGBD_E_CALLORDER; }

uint32_t CManager::CamGetDeviceInfo(_QX3D_RGBD_DEVICE_INFO_*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::Start() { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::Stop() { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::FetchFrame(_QX3D_RGBD_FRAME_DATA_*, uint32_t) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::RegisterFrameCallBack(QX3D_RGBD_FRAME_CALLBACK, void*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::RegisterExceptionCB(QX3D_RGBD_EXCEPTION_CALLBACK, void*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::CamSetCommandValue(const char*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::CamGetValue(const char*, _QX3D_RGBD_PARAM_*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::CamSetValue(const char*, _QX3D_RGBD_PARAM_*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::GetCameraXML(uint8_t*, uint32_t, uint32_t*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::XML_GetNodeAccessMode(const char*, Qx3dRgbdAccessMode*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::SetImageNodeNum(uint32_t) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::InvalidateNodes() { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::ReadAddressMem(void*, int64_t, int64_t) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::WriteAddressMem(const void*, int64_t, int64_t) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::FileAccessRead(_QX_CC_FILE_ACCESS_T*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::FileAccessWrite(_QX_CC_FILE_ACCESS_T*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::PropertyExport(const char*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::PropertyImport(const char*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::LocalUpgrade(const char*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::GetUpgradeProcess(uint32_t*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::SetGvcpTimeout(uint32_t) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::GetGvcpTimeout(uint32_t*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::GetCalibInfo(int32_t, _QX3D_RGBD_CALIB_INFO_*) { return QX3D_RGBD_E_CALLORDER; }
uint32_t CManager::DepthMapConvert(_QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*)
{
    return QX3D_RGBD_E_CALLORDER;
}
