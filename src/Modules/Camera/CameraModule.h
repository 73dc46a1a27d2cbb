// CCameraModule: the device session's adapter to the camera-control library.
// One object per session, owning one camera-library device handle from
// CreateHandle to DeInit. Each method makes one library call through the
// loader's pointer variables, writes a level-1 log line on failure and
// returns the library's code translated by ErrCodeTrans (0 stays 0), except
// Enum and the two integer-node calls, which return the library's own code.
// The adapter has no lock: the session serialises its callers.
#ifndef QX_CAMERA_MODULE_H_
#define QX_CAMERA_MODULE_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "CamLoadLibrary.h"
#include "CameraControlDefs.h"
#include "Qx3dRgbdApi.h"

class CCameraModule {
public:
    CCameraModule();
    ~CCameraModule();
    CCameraModule(const CCameraModule&) = delete;
    CCameraModule& operator=(const CCameraModule&) = delete;

    void ResetMember();

    // Enumeration: nTLayerType 1 GigE, 4 USB, 5 both. The loader's
    // 0x8006000B or the library's code untranslated.
    static uint32_t Enum(uint32_t nTLayerType, _QX_CC_DEVICE_INFO_LIST_* pstDevList);
    // 1 accessible, 0 not (also when the library or the function is missing).
    static uint32_t IsDeviceAccessible(_QX_CC_DEVICE_INFO_* pstDevInfo, uint32_t nAccessMode);

    // Loads the library's functions and creates the device handle for a
    // record of the latest enumeration. Leaves no handle behind on failure.
    uint32_t CreateHandle(_QX_CC_DEVICE_INFO_* pstDevInfo);
    uint32_t Init();        // open with access mode 1, switch-over key 0
    uint32_t OpenDevice();  // the same
    uint32_t DeInit();      // stop, close, destroy (failures only logged); always 0
    uint32_t CloseDevice();
    uint32_t StartGrabbing();
    uint32_t StopGrabbing();
    uint32_t DestroyHandle();

    uint32_t RegisterImageCallBack(QX_CC_ImageCallBackEx cbOutput, void* pUser);
    uint32_t RegisterExceptionCallBack(QX_CC_ExceptionCallBack cbException, void* pUser);
    uint32_t RegisterDwsVolumeEventInfoCallBack(QX_CC_EventCallBackEx cbEvent, void* pUser);
    uint32_t RegisterStereoVolumeEventInfoCallBack(QX_CC_EventCallBackEx cbEvent, void* pUser);

    uint32_t GetDeviceInfo(_QX_CC_DEVICE_INFO_* pstDevInfo);
    uint32_t SetImageNodeNum(uint32_t nNum);
    uint32_t GetImageBuffer(_QX_FRAME_OUT_* pstFrame, uint32_t nMsec);
    uint32_t FreeImageBuffer(_QX_FRAME_OUT_* pstFrame);
    uint32_t GetOneFrameTimeout(uint8_t* pData, uint32_t nDataSize, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo,
                                uint32_t nMsec);

    // Integer nodes: the 64-bit calls when the optional group is complete,
    // else the 32-bit ones (low 32 bits set, values widened without sign).
    uint32_t SetIntValue(const char* strKey, int64_t nValue);
    uint32_t GetIntValue(const char* strKey, _QX3D_RGBD_INTPARAM_* pstValue);
    // Typed value by the record's type 1..5, at offset 8 of the record.
    uint32_t SetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue);
    uint32_t GetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue);
    uint32_t SetCommandValue(const char* strKey);
    uint32_t SetEnumValue(const char* strKey, uint32_t nValue);
    uint32_t GetEnumValue(const char* strKey, _QX_CC_ENUMVALUE_* pstValue);
    uint32_t SetEnumValueByString(const char* strKey, const char* strValue);
    uint32_t SetFloatValue(const char* strKey, float fValue);
    uint32_t GetFloatValue(const char* strKey, _QX_CC_FLOATVALUE_* pstValue);
    uint32_t SetStringValue(const char* strKey, const char* strValue);
    uint32_t GetStringValue(const char* strKey, _QX_CC_STRINGVALUE_* pstValue);
    uint32_t SetBoolValue(const char* strKey, bool bValue);
    uint32_t GetBoolValue(const char* strKey, bool* pbValue);
    uint32_t GetCamParamsType(const char* strName, uint32_t* penType);
    uint32_t XML_GetNodeAccessMode(const char* strName, uint32_t* penAccessMode);
    uint32_t XML_GetGenICamXML(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen);

    uint32_t ReadMemory(void* pBuffer, int64_t nAddress, int64_t nLength);
    uint32_t WriteMemory(const void* pBuffer, int64_t nAddress, int64_t nLength);
    uint32_t FileAccessRead(_QX_CC_FILE_ACCESS_T* pstFileAccess);
    uint32_t FileAccessWrite(_QX_CC_FILE_ACCESS_T* pstFileAccess);
    uint32_t PropertyImport(const char* pFileName);
    uint32_t PropertyExport(const char* pFileName);
    uint32_t InvalidateNodes();
    uint32_t Upgrade(const char* pFilePath);
    uint32_t GetUpgradeProcess(uint32_t* pnProcess);

    uint32_t SetGvcpTimeout(uint32_t nMillisec);
    uint32_t GetGvcpTimeout(uint32_t* pnMillisec);
    uint32_t GIGE_ForceIpEx(uint32_t nIP, uint32_t nSubNetMask, uint32_t nDefaultGateWay);
    uint32_t GIGE_SetIpConfig(uint32_t nType);
    // The library's optimal GigE packet size, 0 when the function is missing.
    int GetOptimalPacketSize();

    // Dotted text to a host-order address: reads at most nLen (<= 16) bytes
    // of chIp, stops at its terminator; parts of 256 or more add nothing. A
    // 16-byte field without a terminator gives 0x80060004.
    static uint32_t GetIPVal(uint32_t* pnOut, const char* chIp, uint32_t nLen);
    // Camera-library code to device-layer code; unknown codes 0x800600FF.
    static uint32_t ErrCodeTrans(uint32_t nCode);

    // Called by the trampolines on camera-library threads.
    void VirtualImageCBProc(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo);
    void VirtualExceptionCBProc(unsigned int nMsgType);
    void VirtualEventInfoCBProc(_QX_EVENT_OUT_INFO_* pstEventInfo);

    void* GetDeviceHandle() const { return m_hDevHandle; }
    uint32_t IsExtendedSupported() const { return m_nExtended; }

private:
    // Read on camera-library threads while a registration may store them.
    // The library always sees the same pair (trampoline, this), so a new
    // user pair never makes it wait for a running callback. Each kind's
    // mutex is held while its callback runs and while a registration stores
    // the pair: a registration returns only after a callback that took the
    // old pair has finished. Recursive, so a callback may register on its
    // own thread.
    std::recursive_mutex m_mxImage;
    std::recursive_mutex m_mxException;
    std::recursive_mutex m_mxEvent;
    std::atomic<QX_CC_ImageCallBackEx> m_cbImage;
    std::atomic<void*> m_pImageUser;
    std::atomic<QX_CC_ExceptionCallBack> m_cbException;
    std::atomic<void*> m_pExceptionUser;
    std::atomic<QX_CC_EventCallBackEx> m_cbEvent;
    std::atomic<void*> m_pEventUser;
    void* m_hDevHandle;
    uint32_t m_nExtended;
};

// Trampolines handed to the camera-control library; the user value is the
// adapter.
void VirtualImageCB(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo, void* pUser);
void VirtualExceptionCB(unsigned int nMsgType, void* pUser);
void VirtualEventInfoCB(_QX_EVENT_OUT_INFO_* pstEventInfo, void* pUser);

#endif  // QX_CAMERA_MODULE_H_
