// The QX3D_RGBD_* entry points: argument checks in a fixed order, handle to
// session, per-handle lock, one session method.
#include "Qx3dRgbdApi.h"

#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApiCall.h"
#include "QxAsyncLog.h"

using qx_api::CallLocked;
using qx_api::CallUnlocked;

namespace {

// Serialises QX3D_RGBD_GetDeviceNumber and QX3D_RGBD_GetDeviceList. Never
// destroyed.
CQXMutex& EnumMutex() {
    static CQxNoDestroy<CQXMutex> s_xMutex;
    return s_xMutex.Get();
}

bool IsDeviceMask(uint32_t nDeviceType) { return nDeviceType >= 1 && nDeviceType <= 3; }

// Steps 2 to 9 of every open: factory, new session, its mutex, lock and
// re-check, Init, the bind step, ConnectDevice. Any failure destroys the
// new session.
template <class Bind>
uint32_t OpenSequence(void** handle, Bind&& bind) {
    CMyHandleFactory* pFactory = CMyHandleFactory::CreateFactory();
    if (pFactory == nullptr) {
        return QX3D_RGBD_E_RESOURCE;
    }
    CManager* pManager = pFactory->CreateHandle();
    if (pManager == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(pManager);
    if (pMutex == nullptr) {
        // No mutex could be made for it: the session must not leak.
        pFactory->DestroyHandle(pManager);
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutexLock lock(pMutex);
    if (pFactory->GetMutexHandle(pMutex) != pManager) {
        return QX3D_RGBD_E_HANDLE;
    }
    uint32_t nRet = pManager->Init();
    if (nRet == 0) {
        nRet = bind(pManager);
    }
    if (nRet == 0) {
        nRet = pManager->ConnectDevice();
    }
    if (nRet != 0) {
        pFactory->DestroyHandle(pManager);
        return nRet;
    }
    *handle = pManager;
    return 0;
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
    if (!IsDeviceMask(nDeviceType)) {
        return QX3D_RGBD_E_PARAMETER;
    }
    CQXMutexLock lock(&EnumMutex());
    return CManager::CamGetDeviceNumber(nDeviceType, pDeviceNumber);
}

uint32_t QX3D_RGBD_GetDeviceList(uint32_t nDeviceType, _QX3D_RGBD_DEVICE_INFO_* pstDeviceList, uint32_t nListSize,
                                 uint32_t* pDeviceNum) {
    if (pstDeviceList == nullptr || nListSize == 0 || pDeviceNum == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_GetDeviceList] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (!IsDeviceMask(nDeviceType)) {
        return QX3D_RGBD_E_PARAMETER;
    }
    CQXMutexLock lock(&EnumMutex());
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
    return OpenSequence(handle, [&](CManager* p) { return p->BindDevice(pstDeviceInfo); });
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
    return OpenSequence(handle, [&](CManager* p) { return p->BindDeviceByIP(pIP); });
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
    return OpenSequence(handle, [&](CManager* p) { return p->BindDeviceByName(pDeviceName); });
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
    return OpenSequence(handle, [&](CManager* p) { return p->BindDeviceBySerialNumber(pSerialNumber); });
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
        pManager = pFactory->GetMutexHandle(pMutex);
        if (pManager == nullptr || pManager != pHandle) {
            return QX3D_RGBD_E_HANDLE;
        }
        // Closing from inside one of the session's own callbacks would wait
        // for that callback to end.
        if (pManager->IsInOwnCallback()) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_CloseDevice] called from the session's own callback.\r\n");
            return QX3D_RGBD_E_CALLORDER;
        }
        // From here on new calls on the handle fail; a second close too.
        if (!pFactory->BeginClose(pHandle)) {
            return QX3D_RGBD_E_HANDLE;
        }
    }
    // Without the handle's mutex: a callback that is running may be waiting
    // for it (and then fails at once because the handle is closing).
    pManager->PrepareClose();
    pFactory->WaitUnpinned(pHandle);
    CQXMutexLock lock(pMutex);
    pManager->DeInit();
    pFactory->DestroyHandle(pManager);
    *handle = nullptr;
    return 0;
}

uint32_t QX3D_RGBD_SetIpConfig(const char* pSerialNumber, _QX3D_RGBD_IP_CONFIG_* pstIpConfig) {
    if (pSerialNumber == nullptr || pstIpConfig == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_SetIpConfig]handle is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    CMyHandleFactory* pFactory = CMyHandleFactory::CreateFactory();
    if (pFactory == nullptr) {
        return QX3D_RGBD_E_RESOURCE;
    }
    CManager* pManager = pFactory->CreateHandle();
    if (pManager == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(pManager);
    if (pMutex == nullptr) {
        pFactory->DestroyHandle(pManager);
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutexLock lock(pMutex);
    if (pFactory->GetMutexHandle(pMutex) != pManager) {
        return QX3D_RGBD_E_HANDLE;
    }
    uint32_t nRet = pManager->Init();
    if (nRet == 0) {
        nRet = pManager->BindDeviceBySerialNumber(pSerialNumber);
    }
    if (nRet == 0) {
        nRet = pManager->SetIpConfig(pstIpConfig);
    }
    pManager->DeInit();
    pFactory->DestroyHandle(pManager);
    return nRet;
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
    return CallLocked(handle, [&](CManager* p) { return p->CamGetDeviceInfo(pstDeviceInfo); });
}

uint32_t QX3D_RGBD_Start(void* handle) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_Start]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return CallLocked(handle, [](CManager* p) { return p->Start(); });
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
    return CallUnlocked(handle, [handle](CManager* p) {
        CMyHandleFactory* pFactory = CMyHandleFactory::GetFactory();
        CQXMutex* pMutex = pFactory->GetHandleMutex(handle);  // stays mapped while pinned
        {
            CQXMutexLock lock(pMutex);
            if (pFactory->IsClosing(handle)) {
                return QX3D_RGBD_E_HANDLE;
            }
            // From inside the session's own callback the caller could not
            // be told that no callback runs any more.
            if (p->IsInOwnCallback()) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_Stop] called from the session's own callback.\r\n");
                return QX3D_RGBD_E_CALLORDER;
            }
            const uint32_t nRet = p->BeginStop();
            if (nRet != 0) {
                return nRet;
            }
        }
        p->StopGrabbingUnlocked();
        CQXMutexLock lock(pMutex);
        p->EndStop();
        return 0u;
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
    return CallLocked(handle, [&](CManager* p) { return p->FetchFrame(pstFrameData, nTimeOut); });
}

uint32_t QX3D_RGBD_RegisterFrameCallBack(void* handle, QX3D_RGBD_FRAME_CALLBACK cbOutput, void* pUser) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_RegisterFrameCallBack]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    // Unlocked: the camera library's registration waits for a running frame
    // callback, which may be waiting for the handle's mutex.
    return CallUnlocked(handle, [&](CManager* p) { return p->RegisterFrameCallBack(cbOutput, pUser); });
}

uint32_t QX3D_RGBD_RegisterExceptionCallBack(void* handle, QX3D_RGBD_EXCEPTION_CALLBACK cbException, void* pUser) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_RegisterExceptionCallBack]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    // Unlocked for the same reason, with the exception callback.
    return CallUnlocked(handle, [&](CManager* p) { return p->RegisterExceptionCB(cbException, pUser); });
}

uint32_t QX3D_RGBD_SoftTrigger(void* handle) {
    if (handle == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, " [QX3D_RGBD_SoftTrigger]handle is null.\r\n");
        return QX3D_RGBD_E_HANDLE;
    }
    return CallUnlocked(handle, [](CManager* p) { return p->CamSetCommandValue("TriggerSoftware"); });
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
    return CallUnlocked(handle, [&](CManager* p) { return p->CamSetCommandValue(pCommand); });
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
    return CallUnlocked(handle, [&](CManager* p) { return p->CamGetValue(strKey, pstValue); });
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
    return CallLocked(handle, [&](CManager* p) { return p->CamSetValue(strKey, pstValue); });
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
    return CallUnlocked(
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
    return CallLocked(handle, [&](CManager* p) { return p->PropertyExport(pOutFileName); });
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
    return CallLocked(handle, [&](CManager* p) { return p->PropertyImport(pInFileName); });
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
    return CallLocked(handle, [&](CManager* p) { return p->LocalUpgrade(pFilePathName); });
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
    return CallLocked(handle, [&](CManager* p) { return p->GetUpgradeProcess(pnProcess); });
}

uint32_t QX3D_RGBD_GetCameraXML(void* handle, uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen) {
    return CallLocked(handle, [&](CManager* p) { return p->GetCameraXML(pData, nDataSize, pnDataLen); });
}

uint32_t QX3D_RGBD_XML_GetNodeAccessMode(void* handle, const char* strName, Qx3dRgbdAccessMode* penAccessMode) {
    return CallLocked(handle, [&](CManager* p) { return p->XML_GetNodeAccessMode(strName, penAccessMode); });
}

uint32_t QX3D_RGBD_SetImageNodeNum(void* handle, uint32_t nNum) {
    return CallLocked(handle, [&](CManager* p) { return p->SetImageNodeNum(nNum); });
}

uint32_t QX3D_RGBD_InvalidateNodes(void* handle) {
    return CallLocked(handle, [](CManager* p) { return p->InvalidateNodes(); });
}

uint32_t QX3D_RGBD_ReadAddressMem(void* handle, void* pBuffer, int64_t nAddress, int64_t nLength) {
    return CallLocked(handle, [&](CManager* p) { return p->ReadAddressMem(pBuffer, nAddress, nLength); });
}

uint32_t QX3D_RGBD_WriteAddressMem(void* handle, const void* pBuffer, int64_t nAddress, int64_t nLength) {
    return CallLocked(handle, [&](CManager* p) { return p->WriteAddressMem(pBuffer, nAddress, nLength); });
}

uint32_t QX3D_RGBD_FileAccessRead(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess) {
    return CallLocked(handle, [&](CManager* p) { return p->FileAccessRead(pstFileAccess); });
}

uint32_t QX3D_RGBD_FileAccessWrite(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess) {
    return CallLocked(handle, [&](CManager* p) { return p->FileAccessWrite(pstFileAccess); });
}

uint32_t QX3D_RGBD_SetGvcpTimeout(void* handle, uint32_t nMillisec) {
    return CallLocked(handle, [&](CManager* p) { return p->SetGvcpTimeout(nMillisec); });
}

uint32_t QX3D_RGBD_GetGvcpTimeout(void* handle, uint32_t* pnMillisec) {
    return CallLocked(handle, [&](CManager* p) { return p->GetGvcpTimeout(pnMillisec); });
}

}  // extern "C"
