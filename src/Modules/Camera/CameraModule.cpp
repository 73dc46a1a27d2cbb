// CCameraModule: one camera-library device handle and the calls made on it.
#include "CameraModule.h"

#include <cstdlib>
#include <cstring>

#include "QxAsyncLog.h"

namespace {

// Calls a looked-up function; a function the library lacks answers like the
// library's "not supported" (QX_CC_E_SUPPORT, translated QX3D_RGBD_E_SUPPORT).
#define QX_CC_CALL(name, ...) ((name) != nullptr ? static_cast<uint32_t>((name)(__VA_ARGS__)) : QX_CC_E_SUPPORT)

// Logs a failed library call and translates its code.
uint32_t translated(const char* pMethod, const char* pKey, uint32_t nRet) {
    // Failures are logged with the key when one is given. Success logs nothing. Either way the
    // code is passed through ErrCodeTrans, so callers get device-layer codes.
    if (nRet != 0) {
        if (pKey != nullptr)
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[%s] key[%s] fail, nRet[%#x].\r\n", pMethod, pKey, nRet);
        else
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[%s] fail, nRet[%#x].\r\n", pMethod, nRet);
    }
    // The same static translation is used by SetValue, GetValue and SetCommandValue, which write
    // their own log lines instead of calling this helper.
    return CCameraModule::ErrCodeTrans(nRet);
}

// This is the untranslated counterpart of translated(), used by Enum, SetIntValue and GetIntValue.
// A null key is logged as an empty key. SetValue and GetValue translate the result of the two
// integer calls themselves.
uint32_t raw(const char* pMethod, const char* pKey, uint32_t nRet) {
    if (nRet != 0)
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[%s] key[%s] fail, nRet[%#x].\r\n", pMethod, pKey ? pKey : "", nRet);
    return nRet;
}

}  // namespace

// Clearing the handle here means that a destructor run on an object whose CreateHandle never
// succeeded finds no handle, so DeInit does nothing.
CCameraModule::CCameraModule() { ResetMember(); }

// Stops, closes and destroys a handle that is still held, so the library is not left with a handle
// whose callbacks point at this object.
CCameraModule::~CCameraModule() { DeInit(); }

// Only clears the fields; it makes no library call. A handle held at that moment is not stopped,
// closed or destroyed here, which is DeInit's job.
void CCameraModule::ResetMember() {
    m_cbImage = nullptr;
    m_pImageUser = nullptr;
    m_cbException = nullptr;
    m_pExceptionUser = nullptr;
    m_cbEvent = nullptr;
    m_pEventUser = nullptr;
    m_hDevHandle = nullptr;
    // 0 keeps the optional function group off until CreateHandle finds it complete. That gates the
    // 64-bit integer calls, SetEnumValueByString and the file-access calls.
    m_nExtended = 0;
}

// ------------------------------------------------------------------ discovery

uint32_t CCameraModule::Enum(uint32_t nTLayerType, _QX_CC_DEVICE_INFO_LIST_* pstDevList) {
    // Only the enumeration functions are loaded, so Enum works before any object holds a handle. A
    // loader failure is returned as the loader's code, not translated.
    uint32_t nRet = LoadCamDllEnumFunction();
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[Enum] LoadCamDllEnumFunction fail, nRet[%#x].\r\n", nRet);
        return nRet;
    }
    // The call is made directly rather than through QX_CC_CALL, because the load above succeeded.
    nRet = static_cast<uint32_t>(QX_CC_EnumDevices(nTLayerType, pstDevList));
    return raw("Enum", "", nRet);
}

uint32_t CCameraModule::IsDeviceAccessible(_QX_CC_DEVICE_INFO_* pstDevInfo, uint32_t nAccessMode) {
    // A missing library or function answers 0, the same as an inaccessible device, so callers
    // cannot tell the two apart.
    if (LoadCamDllIsDeviceAccessible() != 0 || QX_CC_IsDeviceAccessible == nullptr) return 0;
    const bool bAccessible = QX_CC_IsDeviceAccessible(pstDevInfo, nAccessMode);
    // The bool becomes exactly 1 or 0.
    return static_cast<uint8_t>(bAccessible);
}

// ------------------------------------------------------------------ handle life

uint32_t CCameraModule::CreateHandle(_QX_CC_DEVICE_INFO_* pstDevInfo) {
    // The full function set is needed first. Only when it loads is the optional group probed, and
    // its absence is not an error: the object then falls back to the 32-bit and basic calls.
    uint32_t nRet = LoadCamDllAllFunctions();
    if (nRet == 0) {
        if (LoadCamDllSpeFunction() == 0) {
            m_nExtended = 1;
        } else {
            m_nExtended = 0;
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CreateHandle] LoadCamDllSpeFunction fail, extended functions off.\r\n");
        }
        // Logged once per handle creation, before the handle exists.
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CreateHandle] camera library version[%#x].\r\n", QX_CC_GetSDKVersion());
        // The create code is translated here, so nRet from this point is a device-layer code,
        // while a load failure keeps the loader's code. A failed create resets the handle so that
        // no partial value is later used or destroyed.
        nRet = ErrCodeTrans(static_cast<uint32_t>(QX_CC_CreateHandle(&m_hDevHandle, pstDevInfo)));
        if (nRet != 0) m_hDevHandle = nullptr;
    }
    // Whether the load or the create failed, DeInit runs. A handle still held from an earlier
    // CreateHandle on this object is released here. After a failed create the handle is already
    // null, and DeInit does nothing.
    if (nRet != 0) {
        DeInit();
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CreateHandle] catch a error, nRet:[%#x].\r\n", nRet);
    }
    return nRet;
}

// Identical to OpenDevice: access mode 1 and switch-over key 0, with the library's answer
// translated.
uint32_t CCameraModule::Init() { return translated("Init", nullptr, QX_CC_CALL(QX_CC_OpenDevice, m_hDevHandle, 1, 0)); }

uint32_t CCameraModule::OpenDevice() {
    return translated("OpenDevice", nullptr, QX_CC_CALL(QX_CC_OpenDevice, m_hDevHandle, 1, 0));
}

// The order of steps matters: grabbing is stopped before the device is closed, and the device is
// closed before the handle is destroyed. Each step is tried even when the one before it failed,
// and their raw codes are only logged.
uint32_t CCameraModule::DeInit() {
    if (m_hDevHandle != nullptr) {
        // A function the library lacks gives QX_CC_E_SUPPORT here, which is logged like any other
        // failure.
        uint32_t nRet = QX_CC_CALL(QX_CC_StopGrabbing, m_hDevHandle);
        if (nRet != 0) QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DeInit] StopGrabbing nRet[%#x].\r\n", nRet);
        nRet = QX_CC_CALL(QX_CC_CloseDevice, m_hDevHandle);
        if (nRet != 0) QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DeInit] CloseDevice nRet[%#x].\r\n", nRet);
        nRet = QX_CC_CALL(QX_CC_DestroyHandle, m_hDevHandle);
        if (nRet != 0) QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DeInit] DestroyHandle nRet[%#x].\r\n", nRet);
        // Cleared after the three steps, so a second DeInit, or the destructor after an explicit
        // DeInit, makes no library call.
        m_hDevHandle = nullptr;
    }
    return 0;
}

// Unlike DeInit, this leaves m_hDevHandle set. The same holds for StopGrabbing and DestroyHandle.
uint32_t CCameraModule::CloseDevice() {
    return translated("CloseDevice", nullptr, QX_CC_CALL(QX_CC_CloseDevice, m_hDevHandle));
}

uint32_t CCameraModule::StartGrabbing() {
    return translated("StartGrabbing", nullptr, QX_CC_CALL(QX_CC_StartGrabbing, m_hDevHandle));
}

uint32_t CCameraModule::StopGrabbing() {
    return translated("StopGrabbing", nullptr, QX_CC_CALL(QX_CC_StopGrabbing, m_hDevHandle));
}

uint32_t CCameraModule::DestroyHandle() {
    return translated("DestroyHandle", nullptr, QX_CC_CALL(QX_CC_DestroyHandle, m_hDevHandle));
}

// ------------------------------------------------------------------ callbacks

uint32_t CCameraModule::RegisterImageCallBack(QX_CC_ImageCallBackEx cbOutput, void* pUser) {
    {
        // The pair is stored under the mutex that VirtualImageCBProc holds. A callback therefore
        // reads either the old function and user value together or the new ones together.
        std::lock_guard<std::recursive_mutex> lock(m_mxImage);
        m_pImageUser.store(pUser, std::memory_order_release);
        m_cbImage.store(cbOutput, std::memory_order_release);
    }
    // The library is given the trampoline and this object, or null when cbOutput is null. The
    // stored pair is updated even if the library refuses the registration.
    return translated(
        "RegisterImageCallBack", nullptr,
        QX_CC_CALL(QX_CC_RegisterImageCallBackEx, m_hDevHandle, cbOutput ? VirtualImageCB : nullptr, this));
}

uint32_t CCameraModule::RegisterExceptionCallBack(QX_CC_ExceptionCallBack cbException, void* pUser) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mxException);
        m_pExceptionUser.store(pUser, std::memory_order_release);
        m_cbException.store(cbException, std::memory_order_release);
    }
    return translated(
        "RegisterExceptionCallBack", nullptr,
        QX_CC_CALL(QX_CC_RegisterExceptionCallBack, m_hDevHandle, cbException ? VirtualExceptionCB : nullptr, this));
}

uint32_t CCameraModule::RegisterDwsVolumeEventInfoCallBack(QX_CC_EventCallBackEx cbEvent, void* pUser) {
    {
        // DwsVolume and StereoVolume share this one stored pair. Registering either replaces the
        // callback and user value that events of both keys reach through VirtualEventInfoCBProc.
        std::lock_guard<std::recursive_mutex> lock(m_mxEvent);
        m_pEventUser.store(pUser, std::memory_order_release);
        m_cbEvent.store(cbEvent, std::memory_order_release);
    }
    // The key is passed both to the log and to the library, which takes the event name as its
    // second argument.
    return translated("RegisterDwsVolumeEventInfoCallBack", "DwsVolume",
                      QX_CC_CALL(QX_CC_RegisterEventCallBackEx, m_hDevHandle, "DwsVolume",
                                 cbEvent ? VirtualEventInfoCB : nullptr, this));
}

// This writes the same fields as the DwsVolume registration. Whichever of the two was registered
// last receives both event kinds.
uint32_t CCameraModule::RegisterStereoVolumeEventInfoCallBack(QX_CC_EventCallBackEx cbEvent, void* pUser) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mxEvent);
        m_pEventUser.store(pUser, std::memory_order_release);
        m_cbEvent.store(cbEvent, std::memory_order_release);
    }
    return translated("RegisterStereoVolumeEventInfoCallBack", "StereoVolume",
                      QX_CC_CALL(QX_CC_RegisterEventCallBackEx, m_hDevHandle, "StereoVolume",
                                 cbEvent ? VirtualEventInfoCB : nullptr, this));
}

// The user callback runs with m_mxImage held. A long callback therefore delays
// RegisterImageCallBack on other threads until it returns.
void CCameraModule::VirtualImageCBProc(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo) {
    std::lock_guard<std::recursive_mutex> lock(m_mxImage);
    QX_CC_ImageCallBackEx cb = m_cbImage.load(std::memory_order_acquire);
    // A null stored callback means the frame is dropped here, even if the library still calls the
    // trampoline.
    if (cb != nullptr) cb(pData, pstFrameInfo, m_pImageUser.load(std::memory_order_acquire));
}

void CCameraModule::VirtualExceptionCBProc(unsigned int nMsgType) {
    std::lock_guard<std::recursive_mutex> lock(m_mxException);
    QX_CC_ExceptionCallBack cb = m_cbException.load(std::memory_order_acquire);
    // The message type is forwarded unchanged, together with the user value stored with this
    // callback.
    if (cb != nullptr) cb(nMsgType, m_pExceptionUser.load(std::memory_order_acquire));
}

void CCameraModule::VirtualEventInfoCBProc(_QX_EVENT_OUT_INFO_* pstEventInfo) {
    std::lock_guard<std::recursive_mutex> lock(m_mxEvent);
    QX_CC_EventCallBackEx cb = m_cbEvent.load(std::memory_order_acquire);
    // The event record is handed on as the library gave it. This object does not copy it.
    if (cb != nullptr) cb(pstEventInfo, m_pEventUser.load(std::memory_order_acquire));
}

// pUser is the object passed as the last argument of the library registration. A null value is
// ignored rather than dereferenced.
void VirtualImageCB(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo, void* pUser) {
    if (pUser != nullptr) static_cast<CCameraModule*>(pUser)->VirtualImageCBProc(pData, pstFrameInfo);
}

// This trampoline, like the other two, does nothing beyond the null check and the forwarding call.
void VirtualExceptionCB(unsigned int nMsgType, void* pUser) {
    if (pUser != nullptr) static_cast<CCameraModule*>(pUser)->VirtualExceptionCBProc(nMsgType);
}

void VirtualEventInfoCB(_QX_EVENT_OUT_INFO_* pstEventInfo, void* pUser) {
    if (pUser != nullptr) static_cast<CCameraModule*>(pUser)->VirtualEventInfoCBProc(pstEventInfo);
}

// ------------------------------------------------------------------ frames

uint32_t CCameraModule::GetDeviceInfo(_QX_CC_DEVICE_INFO_* pstDevInfo) {
    // pstDevInfo goes to the library without a null check here.
    return translated("GetDeviceInfo", nullptr, QX_CC_CALL(QX_CC_GetDeviceInfo, m_hDevHandle, pstDevInfo));
}

uint32_t CCameraModule::SetImageNodeNum(uint32_t nNum) {
    // nNum goes to the library unchanged; no range is checked here.
    return translated("SetImageNodeNum", nullptr, QX_CC_CALL(QX_CC_SetImageNodeNum, m_hDevHandle, nNum));
}

uint32_t CCameraModule::GetImageBuffer(_QX_FRAME_OUT_* pstFrame, uint32_t nMsec) {
    // A null frame record is refused before any library call, and this refusal is not logged.
    if (pstFrame == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("GetImageBuffer", nullptr, QX_CC_CALL(QX_CC_GetImageBuffer, m_hDevHandle, pstFrame, nMsec));
}

uint32_t CCameraModule::FreeImageBuffer(_QX_FRAME_OUT_* pstFrame) {
    // The frame record is expected to be one filled by GetImageBuffer. This code only checks it
    // for null.
    if (pstFrame == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("FreeImageBuffer", nullptr, QX_CC_CALL(QX_CC_FreeImageBuffer, m_hDevHandle, pstFrame));
}

uint32_t CCameraModule::GetOneFrameTimeout(uint8_t* pData, uint32_t nDataSize, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo,
                                           uint32_t nMsec) {
    // Only the frame information is checked. pData and nDataSize go to the library as given.
    if (pstFrameInfo == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("GetOneFrameTimeout", nullptr,
                      QX_CC_CALL(QX_CC_GetOneFrameTimeout, m_hDevHandle, pData, nDataSize, pstFrameInfo, nMsec));
}

// ------------------------------------------------------------------ nodes

uint32_t CCameraModule::SetIntValue(const char* strKey, int64_t nValue) {
    // Both branches return the library's raw code. SetValue and other callers translate it
    // themselves.
    if (strKey == nullptr) return QX3D_RGBD_E_PARAMETER;
    if (m_nExtended != 0)
        return raw("SetIntValue", strKey, QX_CC_CALL(QX_CC_SetIntValueEx, m_hDevHandle, strKey, nValue));
    return raw("SetIntValue", strKey,
               QX_CC_CALL(QX_CC_SetIntValue, m_hDevHandle, strKey, static_cast<unsigned int>(nValue)));
}

uint32_t CCameraModule::GetIntValue(const char* strKey, _QX3D_RGBD_INTPARAM_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr) return QX3D_RGBD_E_PARAMETER;
    if (m_nExtended != 0) {
        static_assert(sizeof(_QX3D_RGBD_INTPARAM_) == 32 && offsetof(_QX_CC_INTVALUE_EX_, nInc) == 24,
                      "the 64-bit record starts with the public integer record");
        // The record is zeroed so that fields the library leaves untouched read as 0, not as stack
        // contents.
        _QX_CC_INTVALUE_EX_ stValue;
        std::memset(&stValue, 0, sizeof(stValue));
        const uint32_t nRet = QX_CC_CALL(QX_CC_GetIntValueEx, m_hDevHandle, strKey, &stValue);
        // On failure the caller's record is left exactly as it was.
        if (nRet == 0) {
            pstValue->nCurValue = stValue.nCurValue;
            pstValue->nMax = stValue.nMax;
            pstValue->nMin = stValue.nMin;
            // Copied field by field into the public record; the library record is never handed
            // out.
            pstValue->nInc = stValue.nInc;
        }
        return raw("GetIntValue", strKey, nRet);
    }
    // The 32-bit fallback path is taken when the optional group was not found at CreateHandle.
    _QX_CC_INTVALUE_ stValue;
    std::memset(&stValue, 0, sizeof(stValue));
    const uint32_t nRet = QX_CC_CALL(QX_CC_GetIntValue, m_hDevHandle, strKey, &stValue);
    if (nRet == 0) {  // widened without sign extension
        pstValue->nCurValue = static_cast<int64_t>(static_cast<uint64_t>(stValue.nCurValue));
        pstValue->nMax = static_cast<int64_t>(static_cast<uint64_t>(stValue.nMax));
        pstValue->nMin = static_cast<int64_t>(static_cast<uint64_t>(stValue.nMin));
        pstValue->nInc = static_cast<int64_t>(static_cast<uint64_t>(stValue.nInc));
    }
    return raw("GetIntValue", strKey, nRet);
}

uint32_t CCameraModule::SetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue) {
    // Type 0 and types above 5 are refused before any library call. A valid type not matched by
    // the four named cases below takes the string path.
    if (strKey == nullptr || pstValue == nullptr || pstValue->enParamType == 0 || pstValue->enParamType > 5)
        return QX3D_RGBD_E_PARAMETER;
    uint32_t nRet = 0;
    switch (pstValue->enParamType) {
        case QX3D_RGBD_PARAM_BOOL:
            // Any non-zero word counts as true.
            nRet = QX_CC_CALL(QX_CC_SetBoolValue, m_hDevHandle, strKey, pstValue->ParamInfo.nBoolWord != 0);
            break;
        case QX3D_RGBD_PARAM_INT:
            // This goes through SetIntValue, so the 64-bit or 32-bit choice follows m_nExtended. A
            // failure there is logged once by SetIntValue and again below.
            nRet = SetIntValue(strKey, pstValue->ParamInfo.stIntValue.nCurValue);
            break;
        case QX3D_RGBD_PARAM_FLOAT:
            nRet = QX_CC_CALL(QX_CC_SetFloatValue, m_hDevHandle, strKey, pstValue->ParamInfo.stFloatValue.fCurValue);
            break;
        case QX3D_RGBD_PARAM_ENUM:
            nRet = QX_CC_CALL(QX_CC_SetEnumValue, m_hDevHandle, strKey, pstValue->ParamInfo.stEnumValue.nCurValue);
            break;
        default: {
            // The text lies in the record's 280-byte value area; never read
            // past it. Terminated in a copy on the stack: no allocation that
            // could fail.
            const char* pText = reinterpret_cast<const char*>(&pstValue->ParamInfo);
            // The extra byte keeps room for the terminator when the whole area is text: 280
            // non-NUL bytes give nText 280, and chText[280] becomes NUL.
            char chText[sizeof(pstValue->ParamInfo) + 1];
            const size_t nText = strnlen(pText, sizeof(pstValue->ParamInfo));
            std::memcpy(chText, pText, nText);
            chText[nText] = '\0';
            nRet = QX_CC_CALL(QX_CC_SetStringValue, m_hDevHandle, strKey, chText);
            break;
        }
    }
    if (nRet != 0)
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetValue] key[%s] type[%u] fail, nRet[%#x].\r\n", strKey,
                     pstValue->enParamType, nRet);
    // Translated once at the end, so the library codes from every branch become device-layer
    // codes.
    return ErrCodeTrans(nRet);
}

uint32_t CCameraModule::GetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr || pstValue->enParamType == 0 || pstValue->enParamType > 5)
        return QX3D_RGBD_E_PARAMETER;
    static_assert(sizeof(_QX_CC_FLOATVALUE_) <= sizeof(_QX3D_RGBD_PARAM_::ParamInfo) &&
                      sizeof(_QX_CC_ENUMVALUE_) <= sizeof(_QX3D_RGBD_PARAM_::ParamInfo) &&
                      sizeof(_QX_CC_STRINGVALUE_) <= sizeof(_QX3D_RGBD_PARAM_::ParamInfo),
                  "the library's value records fit the public record");
    // The float, enum and string records are written directly over the public record's value area,
    // as the static_assert permits.
    void* pArea = &pstValue->ParamInfo;
    uint32_t nRet = 0;
    switch (pstValue->enParamType) {
        case QX3D_RGBD_PARAM_BOOL:
            // The bool is written into the record's bool member, not into the whole area.
            nRet = QX_CC_CALL(QX_CC_GetBoolValue, m_hDevHandle, strKey, &pstValue->ParamInfo.bBoolValue);
            break;
        case QX3D_RGBD_PARAM_INT:
            // GetIntValue's raw code is translated at the end, like those of the other branches.
            nRet = GetIntValue(strKey, &pstValue->ParamInfo.stIntValue);
            break;
        case QX3D_RGBD_PARAM_FLOAT:
            nRet = QX_CC_CALL(QX_CC_GetFloatValue, m_hDevHandle, strKey, static_cast<_QX_CC_FLOATVALUE_*>(pArea));
            break;
        case QX3D_RGBD_PARAM_ENUM:
            nRet = QX_CC_CALL(QX_CC_GetEnumValue, m_hDevHandle, strKey, static_cast<_QX_CC_ENUMVALUE_*>(pArea));
            break;
        default:
            // This path is for type 5, or any type 1..5 not named above. The library's string
            // record replaces the area's contents.
            nRet = QX_CC_CALL(QX_CC_GetStringValue, m_hDevHandle, strKey, static_cast<_QX_CC_STRINGVALUE_*>(pArea));
            break;
    }
    if (nRet != 0)
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetValue] key[%s] type[%u] fail, nRet[%#x].\r\n", strKey,
                     pstValue->enParamType, nRet);
    return ErrCodeTrans(nRet);
}

uint32_t CCameraModule::SetCommandValue(const char* strKey) {
    if (strKey == nullptr) return QX3D_RGBD_E_PARAMETER;
    // Unlike the other node calls, success is also logged, at info level.
    const uint32_t nRet = QX_CC_CALL(QX_CC_SetCommandValue, m_hDevHandle, strKey);
    if (nRet != 0)
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetCommandValue] key[%s] fail, nRet[%#x].\r\n", strKey, nRet);
    else
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[SetCommandValue] key[%s] success.\r\n", strKey);
    return ErrCodeTrans(nRet);
}

uint32_t CCameraModule::SetEnumValue(const char* strKey, uint32_t nValue) {
    if (strKey == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("SetEnumValue", strKey, QX_CC_CALL(QX_CC_SetEnumValue, m_hDevHandle, strKey, nValue));
}

uint32_t CCameraModule::GetEnumValue(const char* strKey, _QX_CC_ENUMVALUE_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("GetEnumValue", strKey, QX_CC_CALL(QX_CC_GetEnumValue, m_hDevHandle, strKey, pstValue));
}

uint32_t CCameraModule::SetEnumValueByString(const char* strKey, const char* strValue) {
    if (strKey == nullptr || strValue == nullptr) return QX3D_RGBD_E_PARAMETER;
    // Without the optional group the device-layer support code is returned directly, without a
    // library call or a log line.
    if (m_nExtended == 0) return QX3D_RGBD_E_SUPPORT;
    return translated("SetEnumValueByString", strKey,
                      QX_CC_CALL(QX_CC_SetEnumValueByString, m_hDevHandle, strKey, strValue));
}

uint32_t CCameraModule::SetFloatValue(const char* strKey, float fValue) {
    if (strKey == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("SetFloatValue", strKey, QX_CC_CALL(QX_CC_SetFloatValue, m_hDevHandle, strKey, fValue));
}

uint32_t CCameraModule::GetFloatValue(const char* strKey, _QX_CC_FLOATVALUE_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("GetFloatValue", strKey, QX_CC_CALL(QX_CC_GetFloatValue, m_hDevHandle, strKey, pstValue));
}

uint32_t CCameraModule::SetStringValue(const char* strKey, const char* strValue) {
    if (strKey == nullptr) return QX3D_RGBD_E_PARAMETER;
    // Only the key is checked; strValue goes to the library as given.
    return translated("SetStringValue", strKey, QX_CC_CALL(QX_CC_SetStringValue, m_hDevHandle, strKey, strValue));
}

uint32_t CCameraModule::GetStringValue(const char* strKey, _QX_CC_STRINGVALUE_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("GetStringValue", strKey, QX_CC_CALL(QX_CC_GetStringValue, m_hDevHandle, strKey, pstValue));
}

uint32_t CCameraModule::SetBoolValue(const char* strKey, bool bValue) {
    if (strKey == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("SetBoolValue", strKey, QX_CC_CALL(QX_CC_SetBoolValue, m_hDevHandle, strKey, bValue));
}

uint32_t CCameraModule::GetBoolValue(const char* strKey, bool* pbValue) {
    if (strKey == nullptr || pbValue == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("GetBoolValue", strKey, QX_CC_CALL(QX_CC_GetBoolValue, m_hDevHandle, strKey, pbValue));
}

uint32_t CCameraModule::GetCamParamsType(const char* strName, uint32_t* penType) {
    if (strName == nullptr || penType == nullptr) return QX3D_RGBD_E_PARAMETER;
    // The node's interface type comes from the library's XML call, which keeps a per-node type
    // code.
    return translated("GetCamParamsType", strName,
                      QX_CC_CALL(QX_XML_GetNodeInterfaceType, m_hDevHandle, strName, penType));
}

uint32_t CCameraModule::XML_GetNodeAccessMode(const char* strName, uint32_t* penAccessMode) {
    if (strName == nullptr || penAccessMode == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("XML_GetNodeAccessMode", strName,
                      QX_CC_CALL(QX_XML_GetNodeAccessMode, m_hDevHandle, strName, penAccessMode));
}

uint32_t CCameraModule::XML_GetGenICamXML(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen) {
    // nDataSize is not checked here; the library reports the length it wrote through pnDataLen.
    if (pData == nullptr || pnDataLen == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("XML_GetGenICamXML", nullptr,
                      QX_CC_CALL(QX_XML_GetGenICamXML, m_hDevHandle, pData, nDataSize, pnDataLen));
}

// ------------------------------------------------------------------ memory and files

uint32_t CCameraModule::ReadMemory(void* pBuffer, int64_t nAddress, int64_t nLength) {
    if (pBuffer == nullptr) return QX3D_RGBD_E_PARAMETER;
    // nAddress and nLength go to the library unchecked, in both directions.
    return translated("ReadMemory", nullptr, QX_CC_CALL(QX_CC_ReadMemory, m_hDevHandle, pBuffer, nAddress, nLength));
}

uint32_t CCameraModule::WriteMemory(const void* pBuffer, int64_t nAddress, int64_t nLength) {
    if (pBuffer == nullptr) return QX3D_RGBD_E_PARAMETER;
    return translated("WriteMemory", nullptr, QX_CC_CALL(QX_CC_WriteMemory, m_hDevHandle, pBuffer, nAddress, nLength));
}

uint32_t CCameraModule::FileAccessRead(_QX_CC_FILE_ACCESS_T* pstFileAccess) {
    if (pstFileAccess == nullptr) return QX3D_RGBD_E_PARAMETER;
    // File access needs the optional group, the same as SetEnumValueByString.
    if (m_nExtended == 0) return QX3D_RGBD_E_SUPPORT;
    // The device file name serves as the log key. A null name selects translated()'s log line
    // without a key.
    return translated("FileAccessRead", pstFileAccess->pDevFileName,
                      QX_CC_CALL(QX_CC_FileAccessRead, m_hDevHandle, pstFileAccess));
}

uint32_t CCameraModule::FileAccessWrite(_QX_CC_FILE_ACCESS_T* pstFileAccess) {
    if (pstFileAccess == nullptr) return QX3D_RGBD_E_PARAMETER;
    if (m_nExtended == 0) return QX3D_RGBD_E_SUPPORT;
    return translated("FileAccessWrite", pstFileAccess->pDevFileName,
                      QX_CC_CALL(QX_CC_FileAccessWrite, m_hDevHandle, pstFileAccess));
}

uint32_t CCameraModule::PropertyImport(const char* pFileName) {
    if (pFileName == nullptr) return QX3D_RGBD_E_PARAMETER;
    // Loads the feature file into the device, which is the library's feature-load call.
    return translated("PropertyImport", pFileName, QX_CC_CALL(QX_CC_FeatureLoad, m_hDevHandle, pFileName));
}

uint32_t CCameraModule::PropertyExport(const char* pFileName) {
    if (pFileName == nullptr) return QX3D_RGBD_E_PARAMETER;
    // Saves the device's features to the file, which is the library's feature-save call.
    return translated("PropertyExport", pFileName, QX_CC_CALL(QX_CC_FeatureSave, m_hDevHandle, pFileName));
}

uint32_t CCameraModule::InvalidateNodes() {
    // Has the library drop its cached node values, so later reads go back to the device.
    return translated("InvalidateNodes", nullptr, QX_CC_CALL(QX_CC_InvalidateNodes, m_hDevHandle));
}

uint32_t CCameraModule::Upgrade(const char* pFilePath) {
    if (pFilePath == nullptr) return QX3D_RGBD_E_PARAMETER;
    // The file path is also the log key, so a failed upgrade names its file.
    return translated("Upgrade", pFilePath, QX_CC_CALL(QX_CC_LocalUpgrade, m_hDevHandle, pFilePath));
}

uint32_t CCameraModule::GetUpgradeProcess(uint32_t* pnProcess) {
    if (pnProcess == nullptr) return QX3D_RGBD_E_PARAMETER;
    // The progress value is the one the library writes. This code does not scale or check it.
    return translated("GetUpgradeProcess", nullptr, QX_CC_CALL(QX_CC_GetUpgradeProcess, m_hDevHandle, pnProcess));
}

// ------------------------------------------------------------------ GigE network

uint32_t CCameraModule::SetGvcpTimeout(uint32_t nMillisec) {
    return translated("SetGvcpTimeout", nullptr, QX_CC_CALL(QX_GIGE_SetGvcpTimeout, m_hDevHandle, nMillisec));
}

uint32_t CCameraModule::GetGvcpTimeout(uint32_t* pnMillisec) {
    // The pointer goes to the library unchecked.
    return translated("GetGvcpTimeout", nullptr, QX_CC_CALL(QX_GIGE_GetGvcpTimeout, m_hDevHandle, pnMillisec));
}

uint32_t CCameraModule::GIGE_ForceIpEx(uint32_t nIP, uint32_t nSubNetMask, uint32_t nDefaultGateWay) {
    // The three addresses are passed in the form the library takes. GetIPVal yields such values
    // from dotted text.
    return translated("GIGE_ForceIpEx", nullptr,
                      QX_CC_CALL(QX_GIGE_ForceIpEx, m_hDevHandle, nIP, nSubNetMask, nDefaultGateWay));
}

uint32_t CCameraModule::GIGE_SetIpConfig(uint32_t nType) {
    return translated("GIGE_SetIpConfig", nullptr, QX_CC_CALL(QX_GIGE_SetIpConfig, m_hDevHandle, nType));
}

int CCameraModule::GetOptimalPacketSize() {
    // The library's answer is returned untranslated and without a log line.
    return QX_CC_GetOptimalPacketSize != nullptr ? QX_CC_GetOptimalPacketSize(m_hDevHandle) : 0;
}

// ------------------------------------------------------------------ tables

uint32_t CCameraModule::GetIPVal(uint32_t* pnOut, const char* chIp, uint32_t nLen) {
    // This message names GetIPString, while the others name GetIPVal.
    if (chIp == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetIPString] chCurrentIp is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (pnOut == nullptr) return QX3D_RGBD_E_PARAMETER;
    // The text is a 16-byte field: one without its NUL inside is no address.
    const size_t nWidth = nLen < 16 ? nLen : 16;
    const size_t nCopy = strnlen(chIp, nWidth);
    // Only a full 16-byte read is refused. With nLen below 16, text without a NUL is still cut at
    // nLen bytes and terminated by chText's zeroes.
    if (nWidth == 16 && nCopy == 16) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetIPVal] chCurrentIp is not terminated.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    // At most 16 bytes are copied into 17 zeroed ones, so the text is always terminated. An nLen
    // of 0 gives empty text and the value 0.
    char chText[17] = {0};
    std::memcpy(chText, chIp, nCopy);
    static const uint32_t s_anWeight[4] = {1u << 24, 1u << 16, 1u << 8, 1u};
    uint32_t nValue = 0;
    const char* p = chText;
    // Parsing ends after four parts or when no dot follows. "10.1" leaves the low bytes 0
    // (0x0A010000), and parts after the fourth are ignored.
    for (int nPart = 0; nPart < 4 && p != nullptr; ++nPart) {
        // Compared before it is narrowed: a part of 2^32 or more must not
        // wrap to a small one.
        const unsigned long nNumber = std::strtoul(p, nullptr, 10);
        if (nNumber < 256) nValue += static_cast<uint32_t>(nNumber) * s_anWeight[nPart];
        p = std::strchr(p, '.');
        if (p != nullptr) ++p;
    }
    *pnOut = nValue;
    // The value is printed as a signed int, so 0xC0A8010A appears as a negative number.
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[GetIPVal] chCurrentIp[%s] nCurrentIp[%d].\r\n", chText, static_cast<int>(nValue));
    return 0;
}

// The mapping loses information. Three GenICam codes become the parameter error, the range code
// becomes the GenICam generic error, and the access code becomes the precondition error. The
// caller cannot recover the library's original code.
uint32_t CCameraModule::ErrCodeTrans(uint32_t nCode) {
    switch (nCode) {
        case QX_CC_OK:
            return QX3D_RGBD_OK;
        case QX_CC_E_HANDLE:
            return QX3D_RGBD_E_HANDLE;
        case QX_CC_E_SUPPORT:
            return QX3D_RGBD_E_SUPPORT;
        case QX_CC_E_BUFOVER:
            return QX3D_RGBD_E_BUFFER;
        case QX_CC_E_CALLORDER:
            return QX3D_RGBD_E_CALLORDER;
        case QX_CC_E_PARAMETER:
            return QX3D_RGBD_E_PARAMETER;
        case QX_CC_E_RESOURCE:
            return QX3D_RGBD_E_RESOURCE;
        case QX_CC_E_NODATA:
            return QX3D_RGBD_E_NODATA;
        case QX_CC_E_PRECONDITION:
            return QX3D_RGBD_E_PRECONDITION;
        case QX_CC_E_VERSION:
            return QX3D_RGBD_E_VERSION;
        case QX_CC_E_NOENOUGH_BUF:
            return QX3D_RGBD_E_NOENOUGH_BUF;
        case QX_CC_E_ABNORMAL_IMAGE:
            return QX3D_RGBD_E_ABNORMAL_IMAGE;
        case QX_CC_E_LOAD_LIBRARY:
            return QX3D_RGBD_E_LOAD_LIBRARY;
        // These three library codes share one device-layer answer with the library's own parameter
        // error.
        case QX_CC_E_GC_GENERIC:
        case QX_CC_E_GC_ARGUMENT:
        case QX_CC_E_GC_RUNTIME:
            return QX3D_RGBD_E_PARAMETER;
        case QX_CC_E_GC_RANGE:
            return QX3D_RGBD_E_GC_GENERIC;
        case QX_CC_E_GC_ACCESS:
            return QX3D_RGBD_E_PRECONDITION;
        case QX_CC_E_ACCESS_DENIED:
            return QX3D_RGBD_E_ACCESS_DENIED;
        default:  // QX_CC_E_UNKNOW, QX_CC_E_GC_PROPERTY, QX_CC_E_GC_LOGICAL and every unlisted code
            return QX3D_RGBD_E_UNKNOW;
    }
}
