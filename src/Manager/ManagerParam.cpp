// CManager: camera parameters and the session keys, commands, device files,
// parameter files, firmware upgrade, register memory, control-channel
// time-out and IP configuration. Each method checks its arguments and the
// session's state in a fixed order and then makes one adapter call.
#include <cstring>

#include "CameraModule.h"
#include "Manager.h"
#include "QxAsyncLog.h"

namespace {

// The three keys that the session keeps itself; they never reach the camera.
std::atomic<uint32_t>* sessionKey(const char* strKey, std::atomic<uint32_t>* pImageAlign,
                                  std::atomic<uint32_t>* pResolutionAlign, std::atomic<uint32_t>* pOutputRgbd) {
    if (strcmp(strKey, "ImageAlign") == 0) {
        return pImageAlign;
    }
    if (strcmp(strKey, "ResolutionAlign") == 0) {
        return pResolutionAlign;
    }
    if (strcmp(strKey, "OutputRgbd") == 0) {
        return pOutputRgbd;
    }
    return nullptr;
}

const char* const kSoftTriggerCommand = "TriggerSoftware";

// A subnet mask is a block of ones from the top bit down.
bool isContiguousMask(uint32_t nMask) {
    const uint32_t nHost = ~nMask;
    return (nHost & (nHost + 1u)) == 0;
}

// Whether an address (host order) can be a host of the subnet given by the
// mask: not in 0.0.0.0/8, the loopback block 127.0.0.0/8 or the multicast
// and reserved blocks from 224.0.0.0, and (for subnets with room for two or
// more hosts) neither the subnet's own address nor its broadcast address.
bool isUsableHost(uint32_t nAddress, uint32_t nMask) {
    const uint32_t nFirst = nAddress >> 24;
    if (nFirst == 0 || nFirst == 127 || nFirst >= 224) {
        return false;
    }
    const uint32_t nHost = ~nMask;
    if (nHost > 1u) {
        const uint32_t nPart = nAddress & nHost;
        if (nPart == 0 || nPart == nHost) {
            return false;
        }
    }
    return true;
}

}  // namespace

CCameraModule* CManager::OpenedCamera(const char* pWho) {
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s camera is null\r\n", pWho);
        return nullptr;
    }
    if (m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s Camera is not open.\r\n", pWho);
        return nullptr;
    }
    return m_pcCamera;
}

// =============================================================== parameters

uint32_t CManager::CamSetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue) {
    // Null arguments are rejected before the camera state is looked at, so a call with a null key
    // returns QX3D_RGBD_E_PARAMETER even when no camera exists.
    if (strKey == nullptr || pstValue == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "parameter key is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    // Unlike most methods below, this one needs only a camera object and not an open session, so
    // the session keys can be set before the camera is opened.
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // The current value is read through the integer member whatever type the caller declared, and
    // widened to unsigned; a negative integer such as -1 becomes 0xFFFFFFFFFFFFFFFF.
    const uint64_t nValue = static_cast<uint64_t>(pstValue->ParamInfo.stIntValue.nCurValue);
    QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "[CamSetValue] strKey[%s] nParamType[%d] nParamData[%d].\r\n", strKey,
                       static_cast<int>(pstValue->enParamType), static_cast<int>(nValue));
    // Returns the address of one of the three session fields for an exact, case-sensitive key
    // match, and null for every other key, which then goes to the camera.
    std::atomic<uint32_t>* pKey = sessionKey(strKey, &m_nImageAlign, &m_nResolutionAlign, &m_nOutputRgbd);
    if (pKey != nullptr) {
        // Session keys take only an integer 0 or 1: for example, 1 is stored, while 2, -1 (widened
        // to a huge value) or any float parameter are refused without touching the field.
        if (pstValue->enParamType != QX3D_RGBD_PARAM_INT || nValue >= 2) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamSetValue] nParamType[%d] nParamData[%d].\r\n",
                         static_cast<int>(pstValue->enParamType), static_cast<int>(nValue));
            return QX3D_RGBD_E_PARAMETER;
        }
        // An atomic store, so a reader of the same field elsewhere sees either the old or the new
        // whole value.
        pKey->store(static_cast<uint32_t>(nValue));
        return 0;
    }
    const uint32_t nRet = m_pcCamera->SetValue(strKey, pstValue);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamSetValue] SetValue key[%s] failed, errcode is (%#x)\r\n", strKey, nRet);
    }
    return nRet;
}

// Session keys are answered from the stored fields; any other key first has its type resolved
// through GetCamParamsType, which requires an open camera, and then is read from the camera.
uint32_t CManager::CamGetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue) {
    if (strKey == nullptr || pstValue == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "parameter key is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    std::atomic<uint32_t>* pKey = sessionKey(strKey, &m_nImageAlign, &m_nResolutionAlign, &m_nOutputRgbd);
    if (pKey != nullptr) {
        // Session keys are reported as integers with range 0 to 1 and step 1, matching what
        // CamSetValue accepts for them.
        pstValue->enParamType = QX3D_RGBD_PARAM_INT;
        pstValue->ParamInfo.stIntValue.nCurValue = pKey->load();
        pstValue->ParamInfo.stIntValue.nMax = 1;
        pstValue->ParamInfo.stIntValue.nMin = 0;
        pstValue->ParamInfo.stIntValue.nInc = 1;
        return 0;
    }
    // The parameter type is filled in before the read, since the camera call uses it to decide
    // which member of ParamInfo to write.
    uint32_t nRet = GetCamParamsType(strKey, pstValue);
    if (nRet != 0) {
        return nRet;
    }
    if (pstValue->enParamType == QX3D_RGBD_PARAM_BOOL) {
        // The camera writes one byte; a later set reads the value as 32 bits.
        memset(&pstValue->ParamInfo, 0, sizeof(pstValue->ParamInfo));
    }
    nRet = m_pcCamera->GetValue(strKey, pstValue);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamGetValue] GetValue key[%s] failed, errcode is (%#x)\r\n", strKey, nRet);
    }
    return nRet;
}

// Translates the camera's interface type for a node into the caller's parameter type; only five
// interface types have a mapping.
uint32_t CManager::GetCamParamsType(const char* strName, _QX3D_RGBD_PARAM_* pstValue) {
    if (strName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pstrName is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (pstValue == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pstValue is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    CCameraModule* pCamera = OpenedCamera("[GetCamParamsType]");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    uint32_t nType = 0;
    // The adapter reports the node's interface kind as a raw number, which the switch below maps
    // case by case.
    const uint32_t nRet = pCamera->GetCamParamsType(strName, &nType);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "GetCamParamsType failed, errcode is (%#x)\r\n", nRet);
        return nRet;
    }
    uint32_t nParamType = 0;
    switch (nType) {
        case QX_IFT_IInteger:
            nParamType = QX3D_RGBD_PARAM_INT;
            break;
        case QX_IFT_IBoolean:
            nParamType = QX3D_RGBD_PARAM_BOOL;
            break;
        case QX_IFT_IFloat:
            nParamType = QX3D_RGBD_PARAM_FLOAT;
            break;
        case QX_IFT_IString:
            nParamType = QX3D_RGBD_PARAM_STRING;
            break;
        case QX_IFT_IEnumeration:
            nParamType = QX3D_RGBD_PARAM_ENUM;
            break;
        default:
            break;
    }
    // Zero marks that no case matched; the type code is logged differently for codes of 12 and
    // above than for smaller unmapped codes, but both are refused.
    if (nParamType == 0) {
        if (nType >= 12) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pInterfaceType is out of range, pInterfaceType is %d.\r\n",
                         static_cast<int>(nType));
        } else {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pInterfaceType  is error , pInterfaceType is %d.\r\n",
                         static_cast<int>(nType));
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "unsupported interface type %u.\r\n", nType);
        }
        return QX3D_RGBD_E_PARAMETER;
    }
    // Only enParamType is written here; the value itself is left to GetValue.
    pstValue->enParamType = nParamType;
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "GetParamValue pstValue->enParamType is [%d].\r\n", static_cast<int>(nParamType));
    return 0;
}

// Sends a command node to the camera by name; only the software-trigger command gets extra
// handling before it is sent.
uint32_t CManager::CamSetCommandValue(const char* strKey) {
    if (strKey == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "parameter key is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // When the software-trigger flag is not 1, the camera is first switched to software trigger;
    // if that switch fails, the trigger command is not sent at all and the switch's error is
    // returned.
    if (strcmp(strKey, kSoftTriggerCommand) == 0 && m_nSoftTriggerFlag.load() != 1) {
        // A trigger that could not switch the camera to software trigger
        // would not do what the caller asked.
        const uint32_t nRet = SetSoftTriggerSwitchAfterOpen();
        if (nRet != 0) {
            return nRet;
        }
    }
    const uint32_t nRet = m_pcCamera->SetCommandValue(strKey);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamSetCommandValue] key[%s] failed, errcode is (%#x)\r\n", strKey, nRet);
    }
    return nRet;
}

// ============================================================ accessibility

uint32_t CManager::CamIsAccessible(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo, uint32_t nAccessMode) {
    // Finds the caller's device among the GigE and USB devices that are enumerated now and asks
    // the adapter whether it can be opened in the given access mode.
    if (pstDeviceInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamIsAccessible] pstDeviceInfo is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    _QX_CC_DEVICE_INFO_LIST_ stList;
    memset(&stList, 0, sizeof(stList));
    // The list is zeroed first so that, whatever EnumDevices fills, unused slots read as null
    // pointers and a zero count.
    const uint32_t nRet = EnumDevices(QX_CC_GIGE_DEVICE | QX_CC_USB_DEVICE, &stList);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamIsAccessible] enum devices fail [%#x]\r\n", nRet);
        return nRet;
    }
    // The caller's serial field need not be terminated, and a full one of a
    // USB record may be the start of a longer serial.
    char chSerial[sizeof(_QX_CC_USB_DEVICE_INFO_::chSerialNumber) + 1] = {0};
    // The enumerated list is passed only for USB records, where a full serial field may need the
    // list to complete it; for other device types the serial is taken from the caller's field
    // alone.
    SerialOfRecord(pstDeviceInfo->chSerialNumber, sizeof(pstDeviceInfo->chSerialNumber),
                   pstDeviceInfo->nDeviceType == QX3D_RGBD_DEVICE_USB ? &stList : nullptr, chSerial, sizeof(chSerial));
    // Checked after the serial is built so the log can name the serial that was sought.
    if (stList.nDeviceNum == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamIsAccessible] No find the chParm[%s]  devices \r\n", chSerial);
        return QX3D_RGBD_E_PARAMETER;
    }
    // The count is clamped to the array size, so a count larger than QX_CC_MAX_DEVICE_NUM never
    // indexes past pDeviceInfo.
    uint32_t nCount = stList.nDeviceNum < QX_CC_MAX_DEVICE_NUM ? stList.nDeviceNum : QX_CC_MAX_DEVICE_NUM;
    for (uint32_t i = 0; i < nCount; ++i) {
        const _QX_CC_DEVICE_INFO_* p = stList.pDeviceInfo[i];
        if (p == nullptr) {
            continue;
        }
        // Only the serial of the record's own transport, bounded by its width.
        const bool bGigE = p->nTLayerType == QX_CC_GIGE_DEVICE;
        const bool bUsb = p->nTLayerType == QX_CC_USB_DEVICE;
        const char* pGigE = p->SpecialInfo.stGigEInfo.chSerialNumber;
        const char* pUsb = p->SpecialInfo.stUsbInfo.chSerialNumber;
        // The serial of the other transport's member is given length zero, so a GigE record is
        // compared only by its GigE serial and a USB record only by its USB serial.
        const size_t nGigE = bGigE ? strnlen(pGigE, sizeof(p->SpecialInfo.stGigEInfo.chSerialNumber)) : 0;
        const size_t nUsb = bUsb ? strnlen(pUsb, sizeof(p->SpecialInfo.stUsbInfo.chSerialNumber)) : 0;
        const size_t nText = strlen(chSerial);
        // Lengths must match exactly, so "AB1" does not match a device whose serial is "AB12"; the
        // first record that matches decides the result.
        if ((bGigE && nGigE == nText && memcmp(pGigE, chSerial, nText) == 0) ||
            (bUsb && nUsb == nText && memcmp(pUsb, chSerial, nText) == 0)) {
            return CCameraModule::IsDeviceAccessible(stList.pDeviceInfo[i], nAccessMode);
        }
        // Logged once for each record that does not match, with the serial of the other transport
        // shown as empty.
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "[CamIsAccessible] the input nDeviceNum (%s) not match enum nDeviceNum (%.*s/%.*s) .\r\n",
                     chSerial, static_cast<int>(nGigE), pGigE, static_cast<int>(nUsb), pUsb);
    }
    // Reached when no enumerated record has the serial, including when every slot was null.
    return QX3D_RGBD_E_PARAMETER;
}

// =================================================== description and memory

uint32_t CManager::GetCameraXML(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen) {
    if (pData == nullptr || pnDataLen == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "GetCameraXML, input param is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    // A zero-sized buffer is refused here, before the camera state is checked.
    if (nDataSize == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "GetCameraXML, nDataSize is 0 \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    CCameraModule* pCamera = OpenedCamera("GetCameraXML,");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    // Copies the camera's description into the caller's buffer of nDataSize bytes and reports the
    // length in pnDataLen.
    const uint32_t nRet = pCamera->XML_GetGenICamXML(pData, nDataSize, pnDataLen);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "GetCameraXML failed, errcode is (%#x)\r\n", nRet);
    }
    return nRet;
}

uint32_t CManager::XML_GetNodeAccessMode(const char* strName, Qx3dRgbdAccessMode* penAccessMode) {
    if (strName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pstrName is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (penAccessMode == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pAccessMode is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    CCameraModule* pCamera = OpenedCamera("[XML_GetNodeAccessMode]");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    uint32_t nMode = 0;
    // The adapter's mode is a plain number that is cast to the caller's enum without a range
    // check.
    const uint32_t nRet = pCamera->XML_GetNodeAccessMode(strName, &nMode);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "XML_GetNodeAccessMode failed, errcode is (%#x)\r\n", nRet);
        return nRet;
    }
    *penAccessMode = static_cast<Qx3dRgbdAccessMode>(nMode);
    return 0;
}

// Needs an open camera; the node count is passed on unchecked and any limit is left to the
// adapter.
uint32_t CManager::SetImageNodeNum(uint32_t nNum) {
    CCameraModule* pCamera = OpenedCamera("[SetImageNodeNum]");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    const uint32_t nRet = pCamera->SetImageNodeNum(nNum);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "Set Image Node num (%d) failed, errcode is (%#x)\r\n", static_cast<int>(nNum),
                     nRet);
    }
    return nRet;
}

// Needs an open camera and passes the call through; errors are logged and returned unchanged.
uint32_t CManager::InvalidateNodes() {
    CCameraModule* pCamera = OpenedCamera("[InvalidateNodes]");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    const uint32_t nRet = pCamera->InvalidateNodes();
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "InvalidateNodes failed, errcode is (%#x)\r\n", nRet);
    }
    return nRet;
}

// The checks and the call shared by the two register-memory calls; `name`
// and `verb` only shape the log lines.
template <typename Buffer, typename Op>
static uint32_t addressMemCall(CCameraModule* pCamera, bool bOpened, const char* name, const char* verb,
                               Buffer* pBuffer, int64_t nAddress, int64_t nLength, Op op) {
    // Checks run in a fixed order: camera, buffer, length, address, then open state, so a closed
    // camera with a null buffer reports QX3D_RGBD_E_PARAMETER rather than QX3D_RGBD_E_CALLORDER.
    if (pCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s, camera is null\r\n", name);
        return QX3D_RGBD_E_CALLORDER;
    }
    if (pBuffer == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s, input param is null\r\n", name);
        return QX3D_RGBD_E_PARAMETER;
    }
    // A zero or negative length is refused, so the adapter is only ever asked for at least one
    // byte.
    if (nLength < 1) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s, nLength is <= 0, invalid.\r\n", name);
        return QX3D_RGBD_E_PARAMETER;
    }
    if (nAddress < 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s, nRegAddress is < 0, invalid.\r\n", name);
        return QX3D_RGBD_E_PARAMETER;
    }
    // The open state is passed in as a flag and not read from the manager here, so the value used
    // is the one the caller had on entry.
    if (!bOpened) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "Camera is not open.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // The operation runs only after every check passes, and exactly once.
    const uint32_t nRet = op(pCamera);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s,  %s address (%#llx) len[%lld] failed, errcode (%#x)!\r\n", name, verb,
                     static_cast<unsigned long long>(nAddress), static_cast<long long>(nLength), nRet);
    }
    return nRet;
}

// The lambda captures the caller's arguments by reference, so the adapter receives the same
// buffer, address and length that were checked.
uint32_t CManager::ReadAddressMem(void* pBuffer, int64_t nAddress, int64_t nLength) {
    return addressMemCall(m_pcCamera, m_bOpened != 0, "ReadAddressMem", "Read", pBuffer, nAddress, nLength,
                          [&](CCameraModule* cam) { return cam->ReadMemory(pBuffer, nAddress, nLength); });
}

uint32_t CManager::WriteAddressMem(const void* pBuffer, int64_t nAddress, int64_t nLength) {
    return addressMemCall(m_pcCamera, m_bOpened != 0, "WriteAddressMem", "write", pBuffer, nAddress, nLength,
                          [&](CCameraModule* cam) { return cam->WriteMemory(pBuffer, nAddress, nLength); });
}

// ==================================================================== files

uint32_t CManager::FileAccessRead(_QX_CC_FILE_ACCESS_T* pstFileAccess) {
    // Only the structure pointer is checked here; its file names are passed to the adapter as they
    // are.
    if (pstFileAccess == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pstFileAccess is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    CCameraModule* pCamera = OpenedCamera("[FileAccessRead]");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    // Copies a file from the device to the local file named in the structure.
    const uint32_t nRet = pCamera->FileAccessRead(pstFileAccess);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "FileAccessRead failed, errcode is (%#x)\r\n", nRet);
    }
    return nRet;
}

uint32_t CManager::FileAccessWrite(_QX_CC_FILE_ACCESS_T* pstFileAccess) {
    if (pstFileAccess == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pstFileAccess is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    CCameraModule* pCamera = OpenedCamera("[FileAccessWrite]");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    // Copies the local file named in the structure to the device.
    const uint32_t nRet = pCamera->FileAccessWrite(pstFileAccess);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "FileAccessWrite failed, errcode is (%#x)\r\n", nRet);
    }
    return nRet;
}

// Builds a zeroed request with only the two file names set and reads the device file into the
// local one through FileAccessRead, which checks the camera state.
uint32_t CManager::CalibFileExport(const char* pDevFileName, const char* pLocalFileName) {
    _QX_CC_FILE_ACCESS_T stFile;
    memset(&stFile, 0, sizeof(stFile));
    stFile.pUserFileName = pLocalFileName;
    stFile.pDevFileName = pDevFileName;
    const uint32_t nRet = FileAccessRead(&stFile);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CalibFileExport] FileAccessRead LSLSystemCali failed, nRet:[%#x].\r\n", nRet);
        return nRet;
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CalibFileExport] FileAccessRead success.\r\n");
    return 0;
}

// The mirror of CalibFileExport: the same zeroed request, sent through FileAccessWrite so the
// local file is copied to the device.
uint32_t CManager::CalibFileImport(const char* pDevFileName, const char* pLocalFileName) {
    _QX_CC_FILE_ACCESS_T stFile;
    memset(&stFile, 0, sizeof(stFile));
    stFile.pUserFileName = pLocalFileName;
    stFile.pDevFileName = pDevFileName;
    const uint32_t nRet = FileAccessWrite(&stFile);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CalibFileImport] FileAccessWrite LSLSystemCali failed, nRet:[%#x].\r\n",
                     nRet);
        return nRet;
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CalibFileImport] FileAccessWrite success.\r\n");
    return 0;
}

// Loads a parameter file from the local path into the open camera; a null path is refused before
// the camera state is checked.
uint32_t CManager::PropertyImport(const char* pFileName) {
    if (pFileName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "pFileName is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    CCameraModule* pCamera = OpenedCamera("[PropertyImport]");
    if (pCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    const uint32_t nRet = pCamera->PropertyImport(pFileName);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "PropertyImport failed, errcode is (%#x)\r\n", nRet);
        return nRet;
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[PropertyImport] PropertyImport success.\r\n");
    return 0;
}

// Saves the open camera's parameters to the named file; the camera is checked first and then its
// open state.
uint32_t CManager::PropertyExport(const char* pFileName) {
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[PropertyExport] camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[PropertyExport] Camera is not opened.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    const uint32_t nRet = m_pcCamera->PropertyExport(pFileName);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[PropertyExport] PropertyExport failed, errcode is (%#x)\r\n", nRet);
        return nRet;
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[PropertyExport] PropertyExport success.\r\n");
    return 0;
}

// Starts a firmware upgrade from the given file on the open camera.
uint32_t CManager::LocalUpgrade(const char* pFilePathName) {
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[LocalUpgrade] camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // The camera is checked before the path, so a missing camera with a null path reports
    // QX3D_RGBD_E_CALLORDER.
    if (pFilePathName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "LocalUpgrade is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[LocalUpgrade] Camera is not opened.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    const uint32_t nRet = m_pcCamera->Upgrade(pFilePathName);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[LocalUpgrade] Upgrade failed, errcode is (%#x)\r\n", nRet);
    }
    return nRet;
}

// Reads the adapter's progress value for an upgrade started with LocalUpgrade into pnProcess.
uint32_t CManager::GetUpgradeProcess(uint32_t* pnProcess) {
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetUpgradeProcess] camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (pnProcess == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "GetUpgradeProcess pnProcess is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetUpgradeProcess] Camera is not opened.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    const uint32_t nRet = m_pcCamera->GetUpgradeProcess(pnProcess);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetUpgradeProcess] GetUpgradeProcess failed, errcode is (%#x)\r\n", nRet);
    }
    return nRet;
}

// ================================================================== network

uint32_t CManager::SetGvcpTimeout(uint32_t nMillisec) {
    // The range is 0 to 10000 milliseconds inclusive, so 10000 passes and 10001 is refused; it is
    // checked before the camera state, so an out-of-range value reports QX3D_RGBD_E_PARAMETER even
    // when there is no camera.
    if (nMillisec > 10000) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetGvcpTimeout] param  (%d) invalid. not in [0-10000].\r\n",
                     static_cast<int>(nMillisec));
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetGvcpTimeout] camera is null.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetGvcpTimeout] Camera is not opened.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    const uint32_t nRet = m_pcCamera->SetGvcpTimeout(nMillisec);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetGvcpTimeout] Set Gvcp Timeout failed, errcode is (%#x).\r\n", nRet);
    }
    return nRet;
}

// Camera state is checked before the output pointer, the reverse of the setter's order.
uint32_t CManager::GetGvcpTimeout(uint32_t* pnMillisec) {
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetGvcpTimeout] camera is null.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetGvcpTimeout] Camera is not opened.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (pnMillisec == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetGvcpTimeout] pMillisec is NULL.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const uint32_t nRet = m_pcCamera->GetGvcpTimeout(pnMillisec);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetGvcpTimeout] Get Gvcp Timeout failed, errcode is (%#x).\r\n", nRet);
    }
    return nRet;
}

uint32_t CManager::IsValid(const char* pText) {
    if (pText == nullptr) {
        return 0;
    }
    // The texts are 16-byte fields: one without its NUL inside is invalid.
    const size_t nLen = strnlen(pText, 16);
    if (nLen == 0 || nLen == 16) {
        return 0;
    }
    // nDigits and nValue track only the current part and are reset at each dot.
    uint32_t nDots = 0;
    uint32_t nDigits = 0;
    uint32_t nValue = 0;
    for (size_t i = 0; i < nLen; ++i) {
        const char c = pText[i];
        if (c == '.') {
            if (nDigits == 0 || ++nDots > 3) {
                return 0;  // leading dot, two dots in a row, or a fourth dot
            }
            nDigits = 0;
            nValue = 0;
        } else if (c >= '0' && c <= '9') {
            if (++nDigits > 3) {
                return 0;
            }
            // The value is checked after each digit, so "256" fails on its last digit, while "255"
            // passes.
            nValue = nValue * 10 + static_cast<uint32_t>(c - '0');
            if (nValue > 255) {
                return 0;
            }
        } else {
            return 0;
        }
    }
    // Exactly three dots and a non-empty last part are required, so "1.2.3" and "1.2.3." are both
    // refused.
    return nDots == 3 && nDigits > 0 ? 1 : 0;
}

// Static mode validates and converts all three addresses before it changes the camera; DHCP and
// link-local modes only switch the configuration word.
uint32_t CManager::SetIpConfig(_QX3D_RGBD_IP_CONFIG_* pstIpConfig) {
    if (pstIpConfig == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetIpConfig] pstIPConfig is null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetIpConfig] camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // The three fields may lack a terminating NUL, so the log below limits each to 16 characters
    // and IsValid stops at 16 bytes.
    const char* pIp = pstIpConfig->chCurrentIp;
    const char* pMask = pstIpConfig->chCurrentSubNetMask;
    const char* pGateway = pstIpConfig->chDefaultGateWay;
    QX_WRITE_LOG(TRACE_LEVEL_INFO,
                 "[SetIpConfig] Begin force ip cfgmode(%d) IP:(%.16s) SubNetMask:(%.16s) DefaultGateWay:(%.16s)\r\n",
                 static_cast<int>(pstIpConfig->nMode), pIp, pMask, pGateway);
    uint32_t nRet = 0;
    switch (pstIpConfig->nMode) {
        case QX3D_RGBD_IPCFG_STATIC: {
            // All three are checked before any is reported, so the log shows which of them failed.
            const uint32_t nIpRet = IsValid(pIp);
            const uint32_t nMaskRet = IsValid(pMask);
            const uint32_t nGatewayRet = IsValid(pGateway);
            if (nIpRet == 0 || nMaskRet == 0 || nGatewayRet == 0) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                             "[SetIpConfig] parameter is wrong,nIpRet[%d],nNetMaskRet[%d],nGateWayRet[%d] \r\n",
                             static_cast<int>(nIpRet), static_cast<int>(nMaskRet), static_cast<int>(nGatewayRet));
                return QX3D_RGBD_E_PARAMETER;
            }
            uint32_t nIp = 0;
            uint32_t nMask = 0;
            uint32_t nGateway = 0;
            // The texts were already accepted by IsValid; the numbers that GetIPVal writes are
            // what the checks below test.
            CCameraModule::GetIPVal(&nIp, pIp, 16);
            CCameraModule::GetIPVal(&nMask, pMask, 16);
            CCameraModule::GetIPVal(&nGateway, pGateway, 16);
            // Checked before the camera's configuration word changes: a
            // camera given settings it cannot use would be left switched to
            // a static address it does not have, or unreachable at one.
            if (nIp == 0 || nMask == 0 || nGateway == 0 || ((nIp ^ nGateway) & nMask) != 0 ||
                !isContiguousMask(nMask) || !isUsableHost(nIp, nMask) || !isUsableHost(nGateway, nMask)) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetIpConfig] ip config parameter is invalid.\r\n");
                return QX3D_RGBD_E_PARAMETER;
            }
            // The mode switch comes first and the addresses second; if the switch fails, the
            // addresses are not sent.
            nRet = m_pcCamera->GIGE_SetIpConfig(QX_CC_IP_CFG_STATIC);
            if (nRet != 0) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetIpConfig] Set ip config (%d) failed, errcode is (%#x)\r\n",
                             static_cast<int>(pstIpConfig->nMode), nRet);
                return nRet;
            }
            // By this point the camera's configuration word has already been set to static.
            nRet = m_pcCamera->GIGE_ForceIpEx(nIp, nMask, nGateway);
            if (nRet != 0) {
                QX_WRITE_LOG(
                    TRACE_LEVEL_ERROR,
                    "[SetIpConfig] force ip (%.16s), subnetmask (%.16s), defaultGateway (%.16s) failed, errcode "
                    "is (%#x)\r\n",
                    pIp, pMask, pGateway, nRet);
                // A failure of the forced address is reported as QX3D_RGBD_E_PARAMETER rather than
                // the adapter's code.
                return QX3D_RGBD_E_PARAMETER;
            }
            break;
        }
        case QX3D_RGBD_IPCFG_DHCP:
        case QX3D_RGBD_IPCFG_LLA:
            // The address fields are ignored in these two modes; they are only logged above.
            nRet = m_pcCamera->GIGE_SetIpConfig(pstIpConfig->nMode == QX3D_RGBD_IPCFG_DHCP ? QX_CC_IP_CFG_DHCP
                                                                                           : QX_CC_IP_CFG_LLA);
            if (nRet != 0) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetIpConfig] Set ip config (%d) failed, errcode is (%#x)\r\n",
                             static_cast<int>(pstIpConfig->nMode), nRet);
                return nRet;
            }
            break;
        // Any other mode value is refused before any camera call is made.
        default:
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[SetIpConfig] Set ip config (%d) failed, is invalid \r\n",
                         static_cast<int>(pstIpConfig->nMode));
            return QX3D_RGBD_E_PARAMETER;
    }
    // Reached only after every camera call for the chosen mode has returned zero.
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[SetIpConfig] GIGE_SetIpConfig success.\r\n");
    return 0;
}
