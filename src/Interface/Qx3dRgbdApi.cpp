// The QX3D_RGBD_* entry points: argument checks in a fixed order, handle to
// session, per-handle lock, one session method.
#include "Qx3dRgbdApi.h"

#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApiCall.h"
#include "QxAsyncLog.h"

using qx::device::callLocked;
using qx::device::callUnlocked;

namespace {

// Serialises QX3D_RGBD_GetDeviceNumber and QX3D_RGBD_GetDeviceList. Never
// destroyed.
CQXMutex& enumMutex() {
    static CQxNoDestroy<CQXMutex> s_xMutex;
    return s_xMutex.Get();
}

bool isDeviceMask(uint32_t nDeviceType) { return nDeviceType >= 1 && nDeviceType <= 3; }

// Steps 2 to 7 of every open and of the IP-configuration mini-session:
// factory, new session, its mutex, lock and re-check, Init, the bind step,
// then `use` on the bound session. Any failure destroys the new session;
// with bKeep false the session is closed and destroyed after `use` as well.
// On success with bKeep the caller's variable receives the handle.
template <class Bind, class Use>
uint32_t openSequence(void** handle, bool bKeep, Bind&& bind, Use&& use) {
    CMyHandleFactory* pFactory = CMyHandleFactory::CreateFactory();
    if (pFactory == nullptr) {
        return QX3D_RGBD_E_RESOURCE;
    }
    void* pHandle = pFactory->CreateHandle();
    if (pHandle == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(pHandle);
    CManager* pManager = pFactory->GetHandleManager(pHandle);
    if (pMutex == nullptr || pManager == nullptr) {
        pFactory->DestroyHandle(pHandle);
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutexLock lock(pMutex);
    if (pFactory->GetMutexHandle(pMutex) != pHandle) {
        return QX3D_RGBD_E_HANDLE;
    }
    uint32_t nRet = pManager->Init();
    if (nRet == 0) {
        nRet = bind(pManager);
    }
    if (nRet == 0) {
        nRet = use(pManager);
    }
    if (nRet != 0 || !bKeep) {
        pManager->DeInit();
        pFactory->DestroyHandle(pHandle);
        return nRet;
    }
    *handle = pHandle;
    return 0;
}

template <class Bind>
uint32_t openDevice(void** handle, Bind&& bind) {
    return openSequence(handle, true, bind, [](CManager* p) { return p->ConnectDevice(); });
}

}  // namespace

extern "C" {

uint32_t QX3D_RGBD_GetSDKVersion(_QX3D_RGBD_VERSION_INFO_* pstVersion) {
    if (pstVersion == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetSDKVersion] stVersion is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    pstVersion->nMajor = QX3D_RGBD_VERSION_MAJOR;
    pstVersion->nMinor = QX3D_RGBD_VERSION_MINOR;
    pstVersion->nRevision = QX3D_RGBD_VERSION_REVISION;
    return 0;
}

uint32_t QX3D_RGBD_Initialize(void) { return 0; }

uint32_t QX3D_RGBD_Release(void) { return 0; }

uint32_t QX3D_RGBD_GetDeviceNumber(uint32_t nDeviceType, uint32_t* pDeviceNumber) {
    if (pDeviceNumber == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetDeviceNumber] pDeviceNumber is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (!isDeviceMask(nDeviceType)) {
        return QX3D_RGBD_E_PARAMETER;
    }
    CQXMutexLock lock(&enumMutex());
    return CManager::CamGetDeviceNumber(nDeviceType, pDeviceNumber);
}

uint32_t QX3D_RGBD_GetDeviceList(uint32_t nDeviceType, _QX3D_RGBD_DEVICE_INFO_* pstDeviceList, uint32_t nListSize,
                                 uint32_t* pDeviceNum) {
    if (pstDeviceList == nullptr || nListSize == 0 || pDeviceNum == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetDeviceList] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (!isDeviceMask(nDeviceType)) {
        return QX3D_RGBD_E_PARAMETER;
    }
    CQXMutexLock lock(&enumMutex());
    return CManager::GetDeviceList(nDeviceType, pstDeviceList, nListSize, pDeviceNum);
}

uint32_t QX3D_RGBD_CamIsAccessible(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo, uint32_t nAccessMode) {
    if (pstDeviceInfo == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    return CManager::CamIsAccessible(pstDeviceInfo, nAccessMode);
}

uint32_t QX3D_RGBD_OpenDevice(void** handle, _QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_OpenDevice] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return openDevice(handle, [&](CManager* p) { return p->BindDevice(pstDeviceInfo); });
}

uint32_t QX3D_RGBD_OpenDeviceByIp(void** handle, const char* pIP) {
    if (pIP == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_OpenDeviceByIp] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_OpenDeviceByIp] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return openDevice(handle, [&](CManager* p) { return p->BindDeviceByIP(pIP); });
}

uint32_t QX3D_RGBD_OpenDeviceByName(void** handle, const char* pDeviceName) {
    if (pDeviceName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_OpenDeviceByName] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_OpenDeviceByName] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return openDevice(handle, [&](CManager* p) { return p->BindDeviceByName(pDeviceName); });
}

uint32_t QX3D_RGBD_OpenDeviceBySerialNumber(void** handle, const char* pSerialNumber) {
    if (pSerialNumber == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_OpenDeviceBySerialNumber] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_OpenDeviceBySerialNumber] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return openDevice(handle, [&](CManager* p) { return p->BindDeviceBySerialNumber(pSerialNumber); });
}

uint32_t QX3D_RGBD_CloseDevice(void** handle) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_CloseDevice]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    void* pHandle = *handle;
    // A null handle must not match a free node of the factory.
    if (pHandle == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CMyHandleFactory* pFactory = CMyHandleFactory::GetFactory();
    if (pFactory == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(pHandle);
    if (pMutex == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CManager* pManager = nullptr;
    {
        CQXMutexLock lock(pMutex);
        if (pFactory->GetMutexHandle(pMutex) != pHandle) {
            return QX3D_RGBD_E_HANDLE;
        }
        pManager = pFactory->GetHandleManager(pHandle);
        if (pManager == nullptr) {
            return QX3D_RGBD_E_HANDLE;
        }
        // Closing from inside a callback that the close would have to wait
        // for is refused (the session stays open and usable).
        const uint32_t nRet = pManager->CheckCallbackCaller("[QX3D_RGBD_CloseDevice]");
        if (nRet != 0) {
            return nRet;
        }
        // From here on new calls on the handle fail; a second close too.
        if (!pFactory->BeginClose(pHandle)) {
            return QX3D_RGBD_E_HANDLE;
        }
    }
    // Without the handle's mutex: a callback that is running may be waiting
    // for it (and then fails at once because the handle is closing). The
    // stop also wakes a fetch that waits for a frame.
    pManager->PrepareClose();
    pFactory->WaitUnpinned(pHandle);
    // A callback registration that was under way (pinned) may have put a
    // callback back at the camera library after the removal above: remove
    // again, now that no call can register one, so that no callback of the
    // session runs while the device is torn down under the handle's mutex.
    pManager->PrepareClose();
    CQXMutexLock lock(pMutex);
    pManager->DeInit();
    pFactory->DestroyHandle(pHandle);
    *handle = nullptr;
    return 0;
}

uint32_t QX3D_RGBD_SetIpConfig(const char* pSerialNumber, _QX3D_RGBD_IP_CONFIG_* pstIpConfig) {
    if (pSerialNumber == nullptr || pstIpConfig == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_SetIpConfig]handle is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    // The camera is bound (its camera-library handle exists) but never
    // opened; the session is destroyed again in every case.
    return openSequence(
        nullptr, false, [&](CManager* p) { return p->BindDeviceBySerialNumber(pSerialNumber); },
        [&](CManager* p) { return p->SetIpConfig(pstIpConfig); });
}

uint32_t QX3D_RGBD_GetDeviceInfo(void* handle, _QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo) {
    if (pstDeviceInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetDeviceInfo] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_GetDeviceInfo]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callLocked(handle, [&](CManager* p) { return p->CamGetDeviceInfo(pstDeviceInfo); });
}

uint32_t QX3D_RGBD_Start(void* handle) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_Start]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callLocked(handle, [](CManager* p) { return p->Start(); });
}

uint32_t QX3D_RGBD_Stop(void* handle) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_Stop]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    // StopGrabbing waits for a frame callback that is running, and that
    // callback may be waiting for the handle's mutex: the session is pinned
    // (a close waits for us) and the mutex is held only around the state
    // checks and updates, not around the wait.
    return callUnlocked(handle, [handle](CManager* p, CQXMutex* pMutex) {
        CMyHandleFactory* pFactory = CMyHandleFactory::GetFactory();
        {
            CQXMutexLock lock(pMutex);
            if (pFactory->IsClosing(handle)) {
                return QX3D_RGBD_E_HANDLE;
            }
            uint32_t nRet = p->CheckCallbackCaller("[QX3D_RGBD_Stop]");
            if (nRet == 0) {
                nRet = p->BeginStop();
            }
            if (nRet != 0) {
                return nRet;
            }
        }
        const uint32_t nStop = p->StopGrabbingUnlocked();
        CQXMutexLock lock(pMutex);
        p->EndStop(nStop);
        return nStop;
    });
}

uint32_t QX3D_RGBD_FetchFrame(void* handle, _QX3D_RGBD_FRAME_DATA_* pstFrameData, uint32_t nTimeOut) {
    if (pstFrameData == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_FetchFrame] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_FetchFrame]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    // Unlocked: the wait for a frame must not hold the handle's mutex, or a
    // Stop or close from another thread would wait for the whole time-out.
    // The session is pinned; a stop or close ends the wait at once.
    return callUnlocked(handle, [&](CManager* p) { return p->FetchFrame(pstFrameData, nTimeOut); });
}

uint32_t QX3D_RGBD_RegisterFrameCallBack(void* handle, QX3D_RGBD_FRAME_CALLBACK cbOutput, void* pUser) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_RegisterFrameCallBack]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    // Unlocked: the camera library's registration waits for a running frame
    // callback, which may be waiting for the handle's mutex.
    return callUnlocked(handle, [&](CManager* p) { return p->RegisterFrameCallBack(cbOutput, pUser); });
}

uint32_t QX3D_RGBD_RegisterExceptionCallBack(void* handle, QX3D_RGBD_EXCEPTION_CALLBACK cbException, void* pUser) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_RegisterExceptionCallBack]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    // Unlocked for the same reason, with the exception callback.
    return callUnlocked(handle, [&](CManager* p) { return p->RegisterExceptionCB(cbException, pUser); });
}

uint32_t QX3D_RGBD_SoftTrigger(void* handle) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_SoftTrigger]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callUnlocked(handle, [](CManager* p) { return p->CamSetCommandValue("TriggerSoftware"); });
}

uint32_t QX3D_RGBD_Execute(void* handle, const char* pCommand) {
    if (pCommand == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_Execute] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_Execute]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callUnlocked(handle, [&](CManager* p) { return p->CamSetCommandValue(pCommand); });
}

uint32_t QX3D_RGBD_GetParam(void* handle, const char* strKey, _QX3D_RGBD_PARAM_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetValue] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_GetValue]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callUnlocked(handle, [&](CManager* p) { return p->CamGetValue(strKey, pstValue); });
}

uint32_t QX3D_RGBD_SetParam(void* handle, const char* strKey, _QX3D_RGBD_PARAM_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_SetValue] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_SetValue]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callLocked(handle, [&](CManager* p) { return p->CamSetValue(strKey, pstValue); });
}

uint32_t QX3D_RGBD_GetCalibInfo(void* handle, uint32_t nCoordinateType, _QX3D_RGBD_CALIB_INFO_* pstCalibInfo) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetCalibInfo] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    if (pstCalibInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetCalibInfo] param:pstCalibInfo error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    return callUnlocked(
        handle, [&](CManager* p) { return p->GetCalibInfo(static_cast<int32_t>(nCoordinateType), pstCalibInfo); });
}

uint32_t QX3D_RGBD_ExportAllParam(void* handle, const char* pOutFileName) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_PropertyExport] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    if (pOutFileName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_PropertyExport] param:pOutFileName error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    return callLocked(handle, [&](CManager* p) { return p->PropertyExport(pOutFileName); });
}

uint32_t QX3D_RGBD_ImportAllParam(void* handle, const char* pInFileName) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_PropertyImport] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    if (pInFileName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_PropertyImport] param:pInFileName error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    return callLocked(handle, [&](CManager* p) { return p->PropertyImport(pInFileName); });
}

uint32_t QX3D_RGBD_LocalUpgrade(void* handle, const char* pFilePathName) {
    if (pFilePathName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_LocalUpgrade] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_LocalUpgrade] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callLocked(handle, [&](CManager* p) { return p->LocalUpgrade(pFilePathName); });
}

uint32_t QX3D_RGBD_GetUpgradeProcess(void* handle, uint32_t* pnProcess) {
    if (pnProcess == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetUpgradeProcess] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_GetUpgradeProcess] handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return callLocked(handle, [&](CManager* p) { return p->GetUpgradeProcess(pnProcess); });
}

uint32_t QX3D_RGBD_GetCameraXML(void* handle, uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen) {
    return callLocked(handle, [&](CManager* p) { return p->GetCameraXML(pData, nDataSize, pnDataLen); });
}

uint32_t QX3D_RGBD_XML_GetNodeAccessMode(void* handle, const char* strName, Qx3dRgbdAccessMode* penAccessMode) {
    return callLocked(handle, [&](CManager* p) { return p->XML_GetNodeAccessMode(strName, penAccessMode); });
}

uint32_t QX3D_RGBD_SetImageNodeNum(void* handle, uint32_t nNum) {
    return callLocked(handle, [&](CManager* p) { return p->SetImageNodeNum(nNum); });
}

uint32_t QX3D_RGBD_InvalidateNodes(void* handle) {
    return callLocked(handle, [](CManager* p) { return p->InvalidateNodes(); });
}

uint32_t QX3D_RGBD_ReadAddressMem(void* handle, void* pBuffer, int64_t nAddress, int64_t nLength) {
    return callLocked(handle, [&](CManager* p) { return p->ReadAddressMem(pBuffer, nAddress, nLength); });
}

uint32_t QX3D_RGBD_WriteAddressMem(void* handle, const void* pBuffer, int64_t nAddress, int64_t nLength) {
    return callLocked(handle, [&](CManager* p) { return p->WriteAddressMem(pBuffer, nAddress, nLength); });
}

uint32_t QX3D_RGBD_FileAccessRead(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess) {
    return callLocked(handle, [&](CManager* p) { return p->FileAccessRead(pstFileAccess); });
}

uint32_t QX3D_RGBD_FileAccessWrite(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess) {
    return callLocked(handle, [&](CManager* p) { return p->FileAccessWrite(pstFileAccess); });
}

uint32_t QX3D_RGBD_SetGvcpTimeout(void* handle, uint32_t nMillisec) {
    return callLocked(handle, [&](CManager* p) { return p->SetGvcpTimeout(nMillisec); });
}

uint32_t QX3D_RGBD_GetGvcpTimeout(void* handle, uint32_t* pnMillisec) {
    return callLocked(handle, [&](CManager* p) { return p->GetGvcpTimeout(pnMillisec); });
}

}  // extern "C"
