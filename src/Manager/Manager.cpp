// CManager: session life, discovery, binding, open, acquisition state,
// device information and exception delivery.
#include "Manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "CameraModule.h"
#include "QxAsyncLog.h"

namespace {

// Relative name, so it is looked up in whatever working folder the process has when LoadLogConfig
// runs; both LoadLogConfig checks read it from there.
const char* const kCfgFileName = "Qx3dRgbdCfg.ini";
// Relative folder for the async log. LoadLogConfig creates it with mode 0775 when stat cannot find
// it.
const char* const kLogFolder = "./Qx3dRgbdLog";

// The innermost callback scope the calling thread is in (each scope links
// to the one it was opened in), or null outside every callback.
thread_local const CManager::CCallbackScope* t_pInCallback = nullptr;

// Length of a fixed-width text field: up to its NUL, at most its width.
size_t fieldLen(const char* pField, size_t nWidth) { return strnlen(pField, nWidth); }

// A fixed-width field equals a NUL-terminated text.
bool fieldEquals(const char* pField, size_t nWidth, const char* pText) {
    // Measures the field only up to its width, so a field that fills its width with no terminator
    // is never read past its end.
    const size_t nLen = fieldLen(pField, nWidth);
    // The lengths must match before the bytes are compared. For a 16-byte field holding "ABC" and
    // a NUL, the length is 3: "ABC" matches, and "ABCD" or "AB" do not. A field full of 16
    // characters matches only a 16-character text.
    return strlen(pText) == nLen && memcmp(pField, pText, nLen) == 0;
}

// Copies the text of a fixed-width source field into a zeroed destination
// field, truncated to the destination width (terminated when it fits).
void copyField(char* pDst, size_t nDstWidth, const char* pSrc, size_t nSrcWidth) {
    // The destination is expected to be zero already (FillPublicDeviceInfo clears the whole record
    // first), so only the text bytes are copied, and the remaining zeros act as the terminator.
    size_t nLen = fieldLen(pSrc, nSrcWidth);
    // Clips to the destination width. A 20-character source copied into a 16-wide field gives 16
    // bytes and no terminator; readers bound it with fieldLen.
    if (nLen > nDstWidth) {
        nLen = nDstWidth;
    }
    // No NUL is written here. When the source is shorter than the destination, the zero already at
    // index nLen terminates the text.
    memcpy(pDst, pSrc, nLen);
}

// Writes one public record to the log at level 3.
void logDeviceRecord(const char* pPrefix, const _QX3D_RGBD_DEVICE_INFO_* p) {
    // Reads the GigE part of the union for every record. For other transports the three address
    // fields are printed with precision 0 below, so those bytes are never shown.
    const auto& g = p->stSpecialInfo.stGigEInfo;
    // Decides whether the address fields carry meaning. A USB record logs them as empty text.
    const bool bGigE = p->nDeviceType == QX3D_RGBD_DEVICE_GIGE;
    // Each %.*s is bounded by its field width, so serials and model names that fill their field
    // without a NUL still print safely.
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "%s SN[%.*s] ModelName[%.*s] ip[%.*s] SubNetmask[%.*s] gateway[%.*s] \r\n", pPrefix,
                 static_cast<int>(fieldLen(p->chSerialNumber, 16)), p->chSerialNumber,
                 static_cast<int>(fieldLen(p->chModelName, 32)), p->chModelName,
                 bGigE ? static_cast<int>(fieldLen(g.chCurrentIp, 16)) : 0, g.chCurrentIp,
                 bGigE ? static_cast<int>(fieldLen(g.chCurrentSubNetMask, 16)) : 0, g.chCurrentSubNetMask,
                 bGigE ? static_cast<int>(fieldLen(g.chDefaultGateWay, 16)) : 0, g.chDefaultGateWay);
}

}  // namespace

// ===================================================================== life

CManager::CManager() : m_bHasLogRef(0), m_anKindInside{}, m_bStopping(0) {
    // The frame mutex and the conversion mutex are set up by their
    // constructors.
    LoadLogConfig();
    // Runs after LoadLogConfig, which only touches the log members and m_bHasLogRef. This sets
    // every session field to its empty state, including the default buffer sizes that Init
    // allocates with.
    ResetMember();
}

// The session takes its log reference in the constructor; the reference is dropped only here.
CManager::~CManager() {
    // DeInit runs first, so the log is still there while the camera is stopped and freed.
    DeInit();
    // Only a session whose LoadLogConfig succeeded holds a reference. A failed setup leaves the
    // flag at 0, so this session never drops a reference it did not take.
    if (m_bHasLogRef != 0) {
        m_bHasLogRef = 0;
        // Called at most once per session because the flag is cleared just before.
        DestroyAsyncLog();
    }
}

// Returns 0, or QX3D_RGBD_E_RESOURCE when the async log cannot be created. The constructor ignores
// the result, and the session then runs without a log reference.
uint32_t CManager::LoadLogConfig() {
    SetTime();
    struct stat stInfo;
    // The folder is created only when stat fails; an existing folder is left alone.
    if (stat(kLogFolder, &stInfo) != 0) {
        mkdir(kLogFolder, 0775);
    }
    // Default values used when the config file is missing.
    int nLogSize = 100;
    int nDebugMode = 0;
    const bool bCfgExists = access(kCfgFileName, F_OK) == 0;
    if (bCfgExists) {
        // Absent keys fall back to 100 and 0, the same defaults as without a file.
        nLogSize = Linux_GetPrivateProfileInt("LogConfig", "LogSize", 100, kCfgFileName);
        // Clamps the size to 5..1000: 2000 becomes 1000, and 3 or a negative value becomes 5.
        if (nLogSize > 1000) {
            nLogSize = 1000;
        } else if (nLogSize <= 4) {
            nLogSize = 5;
        }
        nDebugMode = Linux_GetPrivateProfileInt("Debug", "DebugMode", 0, kCfgFileName);
    }
    // The clamped size is never below 5, so the unsigned cast never wraps.
    if (CreateAsyncLog(kLogFolder, static_cast<unsigned int>(nLogSize)) != 0) {
        // Drops only the half-made log: this session holds no reference.
        DestroyAsyncLog();
        return QX3D_RGBD_E_RESOURCE;
    }
    // Set only after CreateAsyncLog succeeded, which is what the destructor checks.
    m_bHasLogRef = 1;
    QxLog_SetLevel(TRACE_LEVEL_ALL);
    // Any non-zero DebugMode is sent on as 1.
    QxLog_SetDebugMode(nDebugMode != 0 ? 1 : 0);

    // Zeroed so the text is terminated even if GetMyVersion writes nothing.
    char chBuild[256] = {0};
    GetMyVersion(chBuild);
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "---------------------Start call Qx3dRgbd.dll start--------------------\r\n");
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "Build Time[%s], SDK version[%#x].\r\n", chBuild, QX3D_RGBD_VERSION_WORD);
    // The logged source reflects the access() check made earlier, not a re-check.
    if (bCfgExists) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "Config (%s) exist .\r\n", kCfgFileName);
    } else {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "Config (%s) not exist, use default value .\r\n", kCfgFileName);
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "DebugMode[%d], nLogSize[%d].\r\n", nDebugMode, nLogSize);
    // The extra line goes through the debug-only macro, so it appears only when debug mode is on.
    if (nDebugMode != 0) {
        QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "Success open Min dump.\r\n");
    }
    return 0;
}

// Called from the constructor and resets every member to its empty or default value without
// freeing anything. Calling it on a session that owns buffers would lose them, which is why
// Release frees them separately.
void CManager::ResetMember() {
    {
        // The four callback fields are read together under this lock by AllEventCallBack and
        // RegisterExceptionCB, so they are cleared under it as well.
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        m_cbFrame = nullptr;
        m_pFrameUser = nullptr;
        m_cbException = nullptr;
        m_pExceptionUser = nullptr;
    }
    m_pcCamera = nullptr;
    m_bGrabbing = 0;
    m_bOpened = 0;
    // The fetch mutex is only zeroed here. Init creates it and Release destroys it, with
    // m_bFetchMutexCreated tracking which of the two happened last.
    memset(&m_stFetchMutexAttr, 0, sizeof(m_stFetchMutexAttr));
    memset(&m_xFetchMutex, 0, sizeof(m_xFetchMutex));
    m_bFetchMutexCreated = 0;
    m_pImageBufAddr = nullptr;
    // Default size that Init uses for the first allocation of the image buffer.
    m_nImageBufSize = QX_IMAGE_BUF_DEFAULT_SIZE;

    m_bMainImage = 0;
    m_pMainImage = nullptr;
    memset(&m_stFrameInfo, 0, sizeof(m_stFrameInfo));
    memset(&m_stExtendImage, 0, sizeof(m_stExtendImage));
    memset(&m_stDemaImage, 0, sizeof(m_stDemaImage));
    m_pExtendImageData = nullptr;
    // The three chunk buffers start with the default size but with no memory; this file never
    // allocates them.
    m_nExtendImageSize = QX_CHUNK_BUF_DEFAULT_SIZE;
    m_pDemaImageData = nullptr;
    m_nDemaImageSize = QX_CHUNK_BUF_DEFAULT_SIZE;
    m_pRgbdImageData = nullptr;
    m_nRgbdImageSize = QX_CHUNK_BUF_DEFAULT_SIZE;
    m_nLastFrameNum = 0;

    m_pDepthBuffer = nullptr;
    m_pPointBuffer = nullptr;
    m_nDepthBufSize = 0;
    m_nPointBufSize = 0;
    m_nCalibLoaded = 0;
    {
        // The calibration path is written under the conversion mutex by ConnectDevice, so it is
        // cleared under the same lock.
        CQXMutexLock xLock(&m_xConvertMutex);
        m_strCalibFile.clear();
    }
    memset(m_fDepthIntrinsics, 0, sizeof(m_fDepthIntrinsics));
    memset(m_fDepthToColour, 0, sizeof(m_fDepthToColour));
    memset(m_fColourIntrinsics, 0, sizeof(m_fColourIntrinsics));
    m_pDepthConvert = nullptr;

    // Alignment values start at 1, meaning no padding.
    m_nImageAlign = 1;
    m_nResolutionAlign = 1;
    m_nOutputRgbd = 0;

    m_pRescaleHandle = nullptr;
    m_pRescaleBuffer = nullptr;
    m_nRescaleBufSize = 0;
    m_nSoftTriggerFlag = 0;
    m_nDeviceType = 0;
    m_bFrameInCallback = 0;
}

// May be called again after Release. The buffer is allocated only when absent but is cleared on
// every call, and the fetch mutex is created only once per Release cycle.
uint32_t CManager::Init() {
    if (m_pImageBufAddr == nullptr) {
        m_pImageBufAddr = static_cast<uint8_t*>(malloc(m_nImageBufSize));
        if (m_pImageBufAddr == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[Init] New m_pImageBufAddr buf fail.\r\n");
            // Release undoes any earlier Init, including destroying the fetch mutex if an earlier
            // Init created it.
            Release();
            return QX3D_RGBD_E_RESOURCE;
        }
    }
    // Runs on every call, so a second Init also zeroes a buffer that was kept.
    memset(m_pImageBufAddr, 0, m_nImageBufSize);
    if (m_bFetchMutexCreated == 0) {
        pthread_mutexattr_init(&m_stFetchMutexAttr);
        // Recursive, so the same thread can lock the fetch mutex again while it already holds it
        // without blocking itself.
        pthread_mutexattr_settype(&m_stFetchMutexAttr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_xFetchMutex, &m_stFetchMutexAttr);
        m_bFetchMutexCreated = 1;
    }
    return 0;
}

// Tears the session down in order: local data, then acquisition, then the camera object, then the
// buffers. It always returns 0, and the destructor relies on it.
uint32_t CManager::DeInit() {
    bool bNoFrameCallback;
    {
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        // Reads the frame callback under the pair lock. Local data is cleared only when no frame
        // callback is registered.
        bNoFrameCallback = m_cbFrame == nullptr;
    }
    if (bNoFrameCallback) {
        ClearAllLocalData();
    }
    // Stops before the camera is deleted, because Stop goes through m_pcCamera.
    if (m_bGrabbing != 0) {
        Stop();
    }
    if (m_pcCamera != nullptr) {
        // The camera is de-initialised before it is deleted, and the pointer is cleared so that
        // BindDevBySomeWay and CreateHandle accept a new bind.
        m_pcCamera->DeInit();
        delete m_pcCamera;
        m_pcCamera = nullptr;
    }
    m_bOpened = 0;
    // Release is also reached from Init's failure path; every free below accepts null, so calling
    // it twice is harmless.
    Release();
    return 0;
}

// Frees every buffer and clears each pointer, so the method can run on any mix of allocated and
// unallocated members.
void CManager::Release() {
    free(m_pImageBufAddr);
    m_pImageBufAddr = nullptr;
    free(m_pExtendImageData);
    m_pExtendImageData = nullptr;
    free(m_pDemaImageData);
    m_pDemaImageData = nullptr;
    free(m_pRgbdImageData);
    m_pRgbdImageData = nullptr;
    // The image descriptors pointed into the freed buffers, so they are marked absent and
    // unlinked.
    m_stExtendImage.bPresent = 0;
    m_stExtendImage.pData = nullptr;
    m_stDemaImage.bPresent = 0;
    m_stDemaImage.pData = nullptr;
    m_bMainImage = 0;
    m_pMainImage = nullptr;
    {
        // The depth and point buffers and the depth conversion are freed under the conversion
        // mutex, so a conversion holding that mutex never sees them half freed.
        CQXMutexLock lock(&m_xConvertMutex);
        free(m_pDepthBuffer);
        m_pDepthBuffer = nullptr;
        free(m_pPointBuffer);
        m_pPointBuffer = nullptr;
        ReleaseDepthConvert();
    }
    ReleaseRescale();
    free(m_pRescaleBuffer);
    m_pRescaleBuffer = nullptr;
    // The mutex is destroyed only if Init created it; the flag lets the next Init create it again.
    if (m_bFetchMutexCreated != 0) {
        pthread_mutex_destroy(&m_xFetchMutex);
        pthread_mutexattr_destroy(&m_stFetchMutexAttr);
        m_bFetchMutexCreated = 0;
    }
}

// ================================================================ discovery

uint32_t CManager::EnumDevices(uint32_t nTLayerType, _QX_CC_DEVICE_INFO_LIST_* pstCamList) {
    // A null list is refused before the camera library is called. All other results come from
    // CCameraModule::Enum unchanged.
    if (pstCamList == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[EnumDevices] pstCamList is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    return CCameraModule::Enum(nTLayerType, pstCamList);
}

namespace {

// Public device mask 1..3 to the camera library's transport mask.
uint32_t transportMask(uint32_t nDeviceType) {
    // Maps the public values 1 (GigE) and 2 (USB). Every other value, including 0 and 3, asks for
    // both transports.
    switch (nDeviceType) {
        case 1:
            return QX_CC_GIGE_DEVICE;
        case 2:
            return QX_CC_USB_DEVICE;
        default:
            return QX_CC_GIGE_DEVICE | QX_CC_USB_DEVICE;
    }
}

}  // namespace

// Counts the cameras of the chosen transport with a fresh enumeration. *pDeviceNumber is written
// only on success.
uint32_t CManager::CamGetDeviceNumber(uint32_t nDeviceType, uint32_t* pDeviceNumber) {
    if (pDeviceNumber == nullptr) {
        return QX3D_RGBD_E_PARAMETER;
    }
    _QX_CC_DEVICE_INFO_LIST_ stList;
    // The list is zeroed before enumeration so that nDeviceNum and the pointers are defined even
    // if Enum fills only part of it.
    memset(&stList, 0, sizeof(stList));
    const uint32_t nRet = EnumDevices(transportMask(nDeviceType), &stList);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamGetDeviceNumber] Enum fail.error code:[%#x]\r\n", nRet);
        return nRet;
    }
    *pDeviceNumber = stList.nDeviceNum;
    return 0;
}

// Fills up to nListSize public records from a fresh enumeration and logs each one. *pDeviceNum
// receives the number actually written.
uint32_t CManager::GetDeviceList(uint32_t nDeviceType, _QX3D_RGBD_DEVICE_INFO_* pstDeviceList, uint32_t nListSize,
                                 uint32_t* pDeviceNum) {
    if (pstDeviceList == nullptr || pDeviceNum == nullptr || nListSize == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetDeviceList] param is error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    _QX_CC_DEVICE_INFO_LIST_ stList;
    memset(&stList, 0, sizeof(stList));
    const uint32_t nRet = EnumDevices(transportMask(nDeviceType), &stList);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetDeviceList] Enum fail.error code:[%#x]\r\n", nRet);
        return nRet;
    }
    // The count is capped by both the caller's list size and the library's maximum. With 5 cameras
    // found and nListSize 3, only records 0..2 are filled and *pDeviceNum is 3.
    uint32_t nCount = stList.nDeviceNum < nListSize ? stList.nDeviceNum : nListSize;
    if (nCount > QX_CC_MAX_DEVICE_NUM) {
        nCount = QX_CC_MAX_DEVICE_NUM;
    }
    for (uint32_t i = 0; i < nCount; ++i) {
        // Every written record is fully rebuilt by FillPublicDeviceInfo, so no stale caller bytes
        // are left in it.
        FillPublicDeviceInfo(stList.pDeviceInfo[i], &pstDeviceList[i]);
        logDeviceRecord("[Enum] Enum device", &pstDeviceList[i]);
    }
    *pDeviceNum = nCount;
    return 0;
}

uint32_t CManager::GetIPString(char* pField, uint32_t nAddress) {
    if (pField == nullptr || nAddress == 0) {
        return QX3D_RGBD_E_PARAMETER;
    }
    char chText[16] = {0};
    snprintf(chText, sizeof(chText), "%d.%d.%d.%d", static_cast<int>((nAddress >> 24) & 0xFF),
             static_cast<int>((nAddress >> 16) & 0xFF), static_cast<int>((nAddress >> 8) & 0xFF),
             static_cast<int>(nAddress & 0xFF));
    // Copies all 16 bytes, including the zero padding, so the destination must be at least 16
    // bytes wide.
    memcpy(pField, chText, sizeof(chText));
    return 0;
}

// Maps a bcdUSB value to the public USB class: 0x0200 or 0x0210 give 1, 0x0300 or 0x0310 give 2,
// and any other value gives 0.
uint32_t CManager::GetUserUSBType(int32_t nBcdUsb) {
    switch (nBcdUsb) {
        case 0x0200:
        case 0x0210:
            return 1;
        case 0x0300:
        case 0x0310:
            return 2;
        default:
            return 0;
    }
}

// Turns a camera-library record into the public record. Text fields are clipped to the public
// widths, and the MAC, addresses and USB ids are converted.
void CManager::FillPublicDeviceInfo(const _QX_CC_DEVICE_INFO_* pstCam, _QX3D_RGBD_DEVICE_INFO_* pstOut) {
    // The caller never reads stale bytes: fields this transport does not
    // describe (and the gateway of a camera without one) stay zero.
    memset(pstOut, 0, sizeof(*pstOut));
    // A null source still leaves the output fully zeroed.
    if (pstCam == nullptr) {
        return;
    }
    // Only GigE and USB records are filled. A record of any other transport stays all zero,
    // including nDeviceType.
    if (pstCam->nTLayerType == QX_CC_GIGE_DEVICE) {
        const _QX_CC_GIGE_DEVICE_INFO_& g = pstCam->SpecialInfo.stGigEInfo;
        copyField(pstOut->chManufacturerName, 32, g.chManufacturerName, sizeof(g.chManufacturerName));
        copyField(pstOut->chModelName, 32, g.chModelName, sizeof(g.chModelName));
        copyField(pstOut->chDeviceVersion, 32, g.chDeviceVersion, sizeof(g.chDeviceVersion));
        copyField(pstOut->chManufacturerSpecificInfo, 48, g.chManufacturerSpecificInfo,
                  sizeof(g.chManufacturerSpecificInfo));
        copyField(pstOut->chSerialNumber, 16, g.chSerialNumber, sizeof(g.chSerialNumber));
        copyField(pstOut->chUserDefinedName, 16, g.chUserDefinedName, sizeof(g.chUserDefinedName));
        pstOut->nDeviceType = QX3D_RGBD_DEVICE_GIGE;
        auto& o = pstOut->stSpecialInfo.stGigEInfo;
        // The MAC is built from the low 16 bits of nMacAddrHigh and the 32 bits of nMacAddrLow,
        // most significant byte first. High 0x0011 and low 0x22334455 give 00 11 22 33 44 55.
        o.chMacAddress[0] = static_cast<uint8_t>(pstCam->nMacAddrHigh >> 8);
        o.chMacAddress[1] = static_cast<uint8_t>(pstCam->nMacAddrHigh);
        o.chMacAddress[2] = static_cast<uint8_t>(pstCam->nMacAddrLow >> 24);
        o.chMacAddress[3] = static_cast<uint8_t>(pstCam->nMacAddrLow >> 16);
        o.chMacAddress[4] = static_cast<uint8_t>(pstCam->nMacAddrLow >> 8);
        o.chMacAddress[5] = static_cast<uint8_t>(pstCam->nMacAddrLow);
        o.nCurrentIpCfg = g.nIpCfgCurrent;
        // An address of 0 makes GetIPString fail, so that text field keeps the zeros from the
        // memset.
        GetIPString(o.chCurrentIp, g.nCurrentIp);
        GetIPString(o.chCurrentSubNetMask, g.nCurrentSubNetMask);
        GetIPString(o.chDefaultGateWay, g.nDefultGateWay);
        GetIPString(o.chNetExport, g.nNetExport);
    } else if (pstCam->nTLayerType == QX_CC_USB_DEVICE) {
        const _QX_CC_USB_DEVICE_INFO_& u = pstCam->SpecialInfo.stUsbInfo;
        copyField(pstOut->chManufacturerName, 32, u.chManufacturerName, sizeof(u.chManufacturerName));
        copyField(pstOut->chModelName, 32, u.chModelName, sizeof(u.chModelName));
        copyField(pstOut->chDeviceVersion, 32, u.chDeviceVersion, sizeof(u.chDeviceVersion));
        // For USB, the public manufacturer-specific field carries the vendor name.
        copyField(pstOut->chManufacturerSpecificInfo, 48, u.chVendorName, sizeof(u.chVendorName));
        copyField(pstOut->chSerialNumber, 16, u.chSerialNumber, sizeof(u.chSerialNumber));
        copyField(pstOut->chUserDefinedName, 16, u.chUserDefinedName, sizeof(u.chUserDefinedName));
        pstOut->nDeviceType = QX3D_RGBD_DEVICE_USB;
        auto& o = pstOut->stSpecialInfo.stUsbInfo;
        o.nVendorId = u.idVendor;
        o.nProductId = u.idProduct;
        // Stores the class from GetUserUSBType: 1, 2 or 0.
        o.nUsbType = GetUserUSBType(static_cast<int32_t>(u.nbcdUSB));
        copyField(o.chDeviceGUID, 16, u.chDeviceGUID, sizeof(u.chDeviceGUID));
    }
}

// ================================================================== binding

uint32_t CManager::BindDevice(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo) {
    // A null record binds the first enumerated camera. Otherwise the bind goes by the record's
    // serial, completed from a fresh list when the field may be cut short.
    uint32_t nRet;
    if (pstDeviceInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[BindDevice] param DeviceInfo is null.\r\n");
        // The empty text is only a placeholder; for QX_BIND_FIRST, CompareBindParm does not read
        // it.
        nRet = BindDevBySomeWay(QX_BIND_FIRST, "");
    } else {
        // The record's serial field need not be terminated; a full one of a
        // USB record may be the start of a longer serial, which only the list
        // can tell.
        const char* pField = pstDeviceInfo->chSerialNumber;
        const size_t nWidth = sizeof(pstDeviceInfo->chSerialNumber);
        _QX_CC_DEVICE_INFO_LIST_ stList;
        memset(&stList, 0, sizeof(stList));
        // The list is fetched only for a USB record whose serial fills its whole field. A failed
        // enumeration falls back to using the field as it stands.
        const bool bList = pstDeviceInfo->nDeviceType == QX3D_RGBD_DEVICE_USB && fieldLen(pField, nWidth) == nWidth &&
                           EnumDevices(QX_CC_GIGE_DEVICE | QX_CC_USB_DEVICE, &stList) == 0;
        // One byte longer than the USB serial field, so the longest USB serial from the list still
        // fits with its terminator.
        char chSerial[sizeof(_QX_CC_USB_DEVICE_INFO_::chSerialNumber) + 1] = {0};
        SerialOfRecord(pField, nWidth, bList ? &stList : nullptr, chSerial, sizeof(chSerial));
        nRet = BindDevBySomeWay(QX_BIND_BY_SERIAL, chSerial);
    }
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[BindDevBySomeWay] bind fail.\r\n");
    }
    return nRet;
}

// Writes the serial named by a fixed-width field into pOut, always terminated. When the field is
// full and a list is given, it may widen the result to the one longer USB serial that begins with
// it.
void CManager::SerialOfRecord(const char* pField, size_t nFieldWidth, const _QX_CC_DEVICE_INFO_LIST_* pstList,
                              char* pOut, size_t nOutSize) {
    if (pOut == nullptr || nOutSize == 0) {
        return;
    }
    // Cleared first, so every early return leaves an empty or terminated text.
    memset(pOut, 0, nOutSize);
    if (pField == nullptr) {
        return;
    }
    const size_t nLen = fieldLen(pField, nFieldWidth);
    // Copies at most nOutSize-1 bytes, so the final byte stays as the terminator.
    memcpy(pOut, pField, nLen < nOutSize ? nLen : nOutSize - 1);
    // A field with room to spare already holds the whole serial, and without a list nothing can be
    // widened.
    if (nLen < nFieldWidth || pstList == nullptr) {
        return;
    }
    // Capped like the other list walks, so the walk stays within the library's maximum number of
    // entries.
    const uint32_t nCount = pstList->nDeviceNum < QX_CC_MAX_DEVICE_NUM ? pstList->nDeviceNum : QX_CC_MAX_DEVICE_NUM;
    const char* pFound = nullptr;
    size_t nFound = 0;
    for (uint32_t i = 0; i < nCount; ++i) {
        const _QX_CC_DEVICE_INFO_* p = pstList->pDeviceInfo[i];
        if (p == nullptr) {
            continue;
        }
        const bool bUsb = p->nTLayerType == QX_CC_USB_DEVICE;
        const char* pSerial = bUsb ? p->SpecialInfo.stUsbInfo.chSerialNumber : p->SpecialInfo.stGigEInfo.chSerialNumber;
        const size_t nSerial = fieldLen(pSerial, bUsb ? sizeof(p->SpecialInfo.stUsbInfo.chSerialNumber)
                                                      : sizeof(p->SpecialInfo.stGigEInfo.chSerialNumber));
        // An exact match of either transport keeps the copied text. A 16-character
        // "ABCDEFGHIJKLMNOP" that a camera has exactly is not widened.
        if ((bUsb || p->nTLayerType == QX_CC_GIGE_DEVICE) && nSerial == nLen && memcmp(pSerial, pField, nLen) == 0) {
            return;  // a camera has exactly this serial
        }
        // Only USB serials may continue past the field: with field "ABCDEFGHIJKLMNOP" and camera
        // "ABCDEFGHIJKLMNOPQR", the candidate has length 18.
        if (bUsb && nSerial > nLen && memcmp(pSerial, pField, nLen) == 0) {
            if (pFound != nullptr) {
                return;  // two cameras begin so: the field names neither
            }
            pFound = pSerial;
            nFound = nSerial;
        }
    }
    // Widened only when exactly one candidate was found and its length is below nOutSize, which
    // keeps the terminator. The zeros from the memset terminate it.
    if (pFound != nullptr && nFound < nOutSize) {
        memcpy(pOut, pFound, nFound);
    }
}

// Binds the GigE camera whose current address prints as pIP. A null text is refused before any
// enumeration.
uint32_t CManager::BindDeviceByIP(const char* pIP) {
    if (pIP == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "BindDeviceByIP, param is null.nIP = 0.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const uint32_t nRet = BindDevBySomeWay(QX_BIND_BY_IP, pIP);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[BindDevBySomeWay] bind fail.\r\n");
    }
    return nRet;
}

// Binds by model name; CompareBindParm compares the model field of each record's own transport.
uint32_t CManager::BindDeviceByName(const char* pDeviceName) {
    if (pDeviceName == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "BindDeviceByName, param is null.chDeviceName = null\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const uint32_t nRet = BindDevBySomeWay(QX_BIND_BY_NAME, pDeviceName);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[BindDevBySomeWay] bind fail.\r\n");
    }
    return nRet;
}

// Binds by serial with the text used exactly as given. No widening from the list happens here.
uint32_t CManager::BindDeviceBySerialNumber(const char* pSerialNumber) {
    if (pSerialNumber == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "BindDeviceBySerialNumber, serial number is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const uint32_t nRet = BindDevBySomeWay(QX_BIND_BY_SERIAL, pSerialNumber);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[BindDevBySomeWay] bind fail.\r\n");
    }
    return nRet;
}

// Shared by every bind method. It validates the inputs, refuses a second bind, enumerates both
// transports, picks a record with CompareBindParm and creates the camera handle for it.
uint32_t CManager::BindDevBySomeWay(uint32_t nWay, const char* pText) {
    // Way values above QX_BIND_BY_SERIAL are refused, as is a null text.
    if (nWay > QX_BIND_BY_SERIAL || pText == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[BindDevBySomeWay] param error.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    // A session binds one camera; DeInit must clear m_pcCamera before another bind.
    if (m_pcCamera != nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[BindDevBySomeWay] already connect one camera\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    _QX_CC_DEVICE_INFO_LIST_ stList;
    memset(&stList, 0, sizeof(stList));
    uint32_t nRet = EnumDevices(QX_CC_GIGE_DEVICE | QX_CC_USB_DEVICE, &stList);
    if (nRet != 0) {
        return nRet;
    }
    uint32_t nIndex = 0;
    // A return of 0 means no record matched. This is reported as a parameter error and nothing was
    // created.
    if (CompareBindParm(nWay, pText, &stList, &nIndex) == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[BindDevBySomeWay] No find the chParm[%s]  devices \r\n", pText);
        return QX3D_RGBD_E_PARAMETER;
    }
    _QX_CC_DEVICE_INFO_* pstCam = stList.pDeviceInfo[nIndex];
    nRet = CreateHandle(pstCam);
    if (nRet != 0) {
        return nRet;
    }
    // The transport is stored only after the handle exists. SetWorkModeAfterOpen later reads it to
    // decide on the USB-only writes.
    m_nDeviceType = pstCam->nTLayerType;
    if (m_nDeviceType == QX_CC_USB_DEVICE) {
        QX_WRITE_LOG(
            TRACE_LEVEL_INFO, "[BindDevBySomeWay] USB Type = %s\r\n",
            GetUserUSBType(static_cast<int32_t>(pstCam->SpecialInfo.stUsbInfo.nbcdUSB)) == 2 ? "USB3" : "USB2");
    }
    return 0;
}

// Returns 1 and writes *pIndex for the first record that matches the way and text, or returns 0
// and leaves *pIndex untouched.
uint32_t CManager::CompareBindParm(uint32_t nWay, const char* pText, const _QX_CC_DEVICE_INFO_LIST_* pstList,
                                   uint32_t* pIndex) {
    if (pText == nullptr || pstList == nullptr || pIndex == nullptr) {
        return 0;
    }
    // The count is capped at the library maximum before any index is read.
    uint32_t nCount = pstList->nDeviceNum;
    if (nCount > QX_CC_MAX_DEVICE_NUM) {
        nCount = QX_CC_MAX_DEVICE_NUM;
    }
    uint32_t bFind = 0;
    uint32_t nFind = 0;
    if (nWay == QX_BIND_FIRST) {
        // First-camera binding looks only at entry 0. It succeeds when that entry exists, and
        // nFind stays 0.
        bFind = nCount > 0 && pstList->pDeviceInfo[0] != nullptr ? 1 : 0;
    }
    // The loop stops at the first match because bFind ends the condition, so later duplicates are
    // never chosen.
    for (uint32_t i = 0; nWay != QX_BIND_FIRST && i < nCount && bFind == 0; ++i) {
        const _QX_CC_DEVICE_INFO_* p = pstList->pDeviceInfo[i];
        if (p == nullptr) {
            continue;
        }
        // Only the fields of the record's own transport are compared.
        const bool bGigE = p->nTLayerType == QX_CC_GIGE_DEVICE;
        const bool bUsb = p->nTLayerType == QX_CC_USB_DEVICE;
        const auto& g = p->SpecialInfo.stGigEInfo;
        const auto& u = p->SpecialInfo.stUsbInfo;
        if (nWay == QX_BIND_BY_IP) {
            // A camera without an address (0.0.0.0) has no text to match: its
            // empty text must not match an empty one.
            char chIp[16] = {0};
            // Only GigE records have an address. A zero address makes GetIPString fail, which
            // rules the record out.
            const bool bAddress = bGigE && GetIPString(chIp, g.nCurrentIp) == 0;
            if (bAddress && fieldEquals(chIp, sizeof(chIp), pText)) {
                bFind = 1;
                nFind = i;
            } else {
                // Each record that does not match is logged, so one bind can write a line for
                // every camera enumerated before the match.
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CompareBindParm] the input ip (%s) not match enum ip (%.16s) .\r\n",
                             pText, chIp);
            }
        } else {
            const bool bName = nWay == QX_BIND_BY_NAME;
            // Picks the model field or the serial field of each transport, with its own width, so
            // fieldEquals stays within the field.
            const char* pGigE = bName ? g.chModelName : g.chSerialNumber;
            const size_t nGigE = bName ? sizeof(g.chModelName) : sizeof(g.chSerialNumber);
            const char* pUsb = bName ? u.chModelName : u.chSerialNumber;
            const size_t nUsb = bName ? sizeof(u.chModelName) : sizeof(u.chSerialNumber);
            if ((bGigE && fieldEquals(pGigE, nGigE, pText)) || (bUsb && fieldEquals(pUsb, nUsb, pText))) {
                bFind = 1;
                nFind = i;
            } else {
                // Precision 0 for the other transport's field prints it as empty instead of
                // reading the inactive part of the union.
                const int nGigELen = bGigE ? static_cast<int>(fieldLen(pGigE, nGigE)) : 0;
                const int nUsbLen = bUsb ? static_cast<int>(fieldLen(pUsb, nUsb)) : 0;
                if (bName) {
                    QX_WRITE_LOG(
                        TRACE_LEVEL_ERROR,
                        "[CompareBindParm] the input DevName (%s) not match enum chModelName (%.*s/%.*s) .\r\n", pText,
                        nGigELen, pGigE, nUsbLen, pUsb);
                } else {
                    QX_WRITE_LOG(
                        TRACE_LEVEL_ERROR,
                        "[CompareBindParm] the input nDeviceNum (%s) not match enum nDeviceNum (%.*s/%.*s) .\r\n",
                        pText, nGigELen, pGigE, nUsbLen, pUsb);
                }
            }
        }
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CompareBindParm] param bFind[%d]  nFindNum[%d] .\r\n", bFind, nFind);
    if (bFind != 0) {
        *pIndex = nFind;
    }
    return bFind;
}

// Creates the camera object and its handle for one record. On failure the object is deleted and
// m_pcCamera is cleared again, so a later bind can retry.
uint32_t CManager::CreateHandle(_QX_CC_DEVICE_INFO_* pstDevInfo) {
    if (pstDevInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CreateHandle] camera info is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_pcCamera != nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CreateHandle] ConnectDevice, m_pcCamera is not null.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // Allocated with nothrow so that a failed allocation is reported as QX3D_RGBD_E_RESOURCE
    // instead of throwing.
    m_pcCamera = new (std::nothrow) CCameraModule();
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CreateHandle] new CCameraModule fail.\r\n");
        return QX3D_RGBD_E_RESOURCE;
    }
    const uint32_t nRet = m_pcCamera->CreateHandle(pstDevInfo);
    if (nRet != 0) {
        delete m_pcCamera;
        m_pcCamera = nullptr;
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CreateHandle] create handle fail, nRet:[%#x].\r\n", nRet);
        return nRet;
    }
    return 0;
}

// ===================================================================== open

void CManager::MakeCalibFileName(const char* pSerialField, size_t nWidth, char* pOut, size_t nOutSize) {
    // Builds the local calibration file name from a fixed-width serial. The result is truncated to
    // nOutSize by snprintf.
    if (pOut == nullptr || nOutSize == 0) {
        return;
    }
    if (pSerialField == nullptr) {
        pSerialField = "";
    }
    // The 65th byte stays zero, so the cleaned text is terminated even at the 64-character cap.
    char chSafe[65] = {0};
    // Only the first 64 characters of the serial are used, and only those are hashed below.
    size_t nLen = fieldLen(pSerialField, nWidth < 64 ? nWidth : 64);
    bool bChanged = false;
    for (size_t i = 0; i < nLen; ++i) {
        const char c = pSerialField[i];
        const bool bOk = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
        // Any byte outside letters, digits, '.', '_' and '-' becomes '_', so "QX/A" gives "QX_A"
        // and no separator can reach the path.
        chSafe[i] = bOk ? c : '_';
        bChanged = bChanged || !bOk;
    }
    // The names "." and ".." are turned into underscores as well, so the file name never refers to
    // a folder.
    if (strcmp(chSafe, ".") == 0 || strcmp(chSafe, "..") == 0) {
        for (size_t i = 0; i < nLen; ++i) {
            chSafe[i] = '_';
        }
        bChanged = true;
    }
    if (!bChanged) {
        // An unchanged serial gives the plain name: "QX123" becomes "RGBDSensorCali_QX123.xml".
        snprintf(pOut, nOutSize, "RGBDSensorCali_%s.xml", chSafe);
        return;
    }
    // Serials that differ only in replaced characters ("QX A", "QX_A") would
    // share one file, and one camera's download would overwrite the other's
    // calibration. A replaced name therefore carries a 32-bit FNV-1a hash of
    // the serial's own bytes after a '~', which no kept serial holds.
    uint32_t nHash = 2166136261u;
    // Starts from the standard 32-bit FNV offset basis and multiplies by the FNV prime, hashing
    // the serial's original bytes, not the cleaned ones.
    for (size_t i = 0; i < nLen; ++i) {
        nHash = (nHash ^ static_cast<uint8_t>(pSerialField[i])) * 16777619u;
    }
    snprintf(pOut, nOutSize, "RGBDSensorCali_%s~%08x.xml", chSafe, nHash);
}

// Opens a bound camera: it initialises the camera, sets the buffer node count from the config,
// writes the work mode, reads the device info and downloads the calibration file. The steps must
// run in this order, and the work-mode writes need m_bOpened set.
uint32_t CManager::ConnectDevice() {
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ConnectDevice] m_pcCamera is null.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // A second open is refused; DeInit clears the flag.
    if (m_bOpened != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ConnectDevice] m_pcCamera is already open.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    uint32_t nRet = m_pcCamera->Init();
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ConnectDevice] init camera fail, nRet:[%#x].\r\n", nRet);
        return nRet;
    }

    char chCfgPath[512] = {0};
    // The path comes from the device helper. When it cannot be built or the file is missing, the
    // camera keeps its default node count.
    const bool bPath = qx::device::buildCfgFilePath(chCfgPath, sizeof(chCfgPath));
    if (bPath && access(chCfgPath, F_OK) == 0) {
        int nNode = Linux_GetPrivateProfileInt("CameraConfig", "BufferNode", 1, chCfgPath);
        // A BufferNode of 0 is replaced by 1 before it is passed on.
        if (nNode == 0) {
            QX_WRITE_LOG(TRACE_LEVEL_INFO, "[ConnectDevice] Get  BufferNode value [%d] .\r\n", nNode);
            nNode = 1;
        }
        nRet = m_pcCamera->SetImageNodeNum(static_cast<uint32_t>(nNode));
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ConnectDevice] SetImageNodeNum fail nRet:[%#x].\r\n", nRet);
            return nRet;
        }
    } else {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[ConnectDevice] File %s not exist, use default node Num.\r\n", chCfgPath);
    }

    // Set before the work-mode writes and cleared again if they fail, after the device is closed.
    m_bOpened = 1;
    nRet = SetWorkModeAfterOpen();
    if (nRet != 0) {
        m_pcCamera->CloseDevice();
        m_bOpened = 0;
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ConnectDevice] SetWorkModeAfterOpen fail nRet:[%#x].\r\n", nRet);
        return nRet;
    }

    _QX3D_RGBD_DEVICE_INFO_ stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    _QX_CC_DEVICE_INFO_ stCamera;
    memset(&stCamera, 0, sizeof(stCamera));
    // Fetches both the public record and the raw record, because the calibration name is taken
    // from the raw serial field.
    if (CamGetDeviceInfo(&stInfo, &stCamera) != 0) {
        return QX3D_RGBD_E_NODATA;
    }
    char chLocal[128] = {0};
    MakeCalibFileNameOf(stCamera, chLocal, sizeof(chLocal));
    // The file is downloaded under the relative name chLocal, in the working folder as it is at
    // this moment.
    nRet = qx::device::downloadDeviceFile(this, qx::device::kCalibDeviceFile, chLocal);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ConnectDevice] FileAccessRead %s fail, nRet:[%#x].\r\n", chLocal, nRet);
        return nRet;
    }
    // The conversions read this file at their first use, which may come
    // after the application changed its working folder: they take it by its
    // full name in the folder it was downloaded to. Without that name (no
    // working folder to be had, no memory) they take the relative name.
    if (char* pCwd = getcwd(nullptr, 0)) {
        try {
            // A working folder of "/" gets no extra slash: "/opt/app" gives
            // "/opt/app/RGBDSensor…", and "/" gives "/RGBDSensor…". Building the string may throw
            // bad_alloc, which the empty catch absorbs.
            const std::string strFile = std::string(pCwd) + (std::strcmp(pCwd, "/") == 0 ? "" : "/") + chLocal;
            // Stored under the conversion mutex, which also guards the conversion state it is read
            // with.
            CQXMutexLock xLock(&m_xConvertMutex);
            m_strCalibFile = strFile;
        } catch (const std::bad_alloc&) {
        }
        // getcwd with a null buffer allocates the result, so it is freed here whether or not the
        // name was stored.
        free(pCwd);
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[ConnectDevice] end success.\r\n");
    return 0;
}

// Writes a fixed series of camera nodes in table order and stops at the first failure, returning
// that code. The numbers are enum values passed to the camera as they are.
uint32_t CManager::SetWorkModeAfterOpen() {
    struct NodeWrite {
        const char* pName;
        uint32_t nType;
        uint32_t nValue;
        const char* pFailText;
    };
    static const NodeWrite s_astCommon[] = {
        {"CameraWorkingMode", QX3D_RGBD_PARAM_ENUM, 4, "Set working mode failed! err code:%#x.\r\n"},
        {"ImageMode", QX3D_RGBD_PARAM_ENUM, 2, "Set image mode failed! err code:%#x.\r\n"},
        {"ChunkModeActive", QX3D_RGBD_PARAM_BOOL, 1, "Set chunk mode active failed! err code:%#x.\r\n"},
        {"ChunkSelector", QX3D_RGBD_PARAM_ENUM, 24, "Set chunk selector failed! err code:%#x.\r\n"},
        {"ChunkEnable", QX3D_RGBD_PARAM_BOOL, 1, "Set chunk enable failed! err code:%#x.\r\n"},
    };
    // USB cameras get a second chunk selected and enabled after the common series.
    static const NodeWrite s_astUsb[] = {
        {"ChunkSelector", QX3D_RGBD_PARAM_ENUM, 19, "Set chunk selector failed! err code:%#x.\r\n"},
        {"ChunkEnable", QX3D_RGBD_PARAM_BOOL, 1, "Set chunk enable failed! err code:%#x.\r\n"},
    };
    // Each write starts from a zeroed parameter and fills only the bool word or the enum current
    // value, depending on the node type.
    auto write = [this](const NodeWrite& w) -> uint32_t {
        _QX3D_RGBD_PARAM_ stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.enParamType = w.nType;
        if (w.nType == QX3D_RGBD_PARAM_BOOL) {
            stParam.ParamInfo.nBoolWord = w.nValue;
        } else {
            stParam.ParamInfo.stEnumValue.nCurValue = w.nValue;
        }
        const uint32_t nRet = m_pcCamera->SetValue(w.pName, &stParam);
        if (nRet != 0) {
            // Every table entry's failure text takes exactly one %#x argument, and the error code
            // is that argument.
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, w.pFailText, nRet);
        }
        return nRet;
    };
    for (const NodeWrite& w : s_astCommon) {
        const uint32_t nRet = write(w);
        if (nRet != 0) {
            return nRet;
        }
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "m_nDeviceType:%08x.\r\n", m_nDeviceType);
    if (m_nDeviceType == QX_CC_USB_DEVICE) {
        for (const NodeWrite& w : s_astUsb) {
            const uint32_t nRet = write(w);
            if (nRet != 0) {
                return nRet;
            }
        }
    }
    return 0;
}

// Switches the camera to a software trigger by writing TriggerMode and then TriggerSource. The
// flag is set only when both writes succeed, and a successful stop clears it again.
uint32_t CManager::SetSoftTriggerSwitchAfterOpen() {
    if (m_pcCamera == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    _QX3D_RGBD_PARAM_ stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.enParamType = QX3D_RGBD_PARAM_ENUM;
    stParam.ParamInfo.stEnumValue.nCurValue = 1;
    uint32_t nRet = m_pcCamera->SetValue("TriggerMode", &stParam);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "Set trigger mode failed! err code:%#x.\r\n", nRet);
        return nRet;
    }
    memset(&stParam, 0, sizeof(stParam));
    stParam.enParamType = QX3D_RGBD_PARAM_ENUM;
    stParam.ParamInfo.stEnumValue.nCurValue = 7;
    nRet = m_pcCamera->SetValue("TriggerSource", &stParam);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "Set trigger source failed! err code:%#x.\r\n", nRet);
        return nRet;
    }
    m_nSoftTriggerFlag = 1;
    return 0;
}

// ============================================================== acquisition

uint32_t CManager::Start() {
    // Requires a bound, opened and idle camera, and no stop may be under way.
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Start] The camera is not connect.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[Start] Camera is not opened.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_bStopping != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Start] The camera is stopping.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_bGrabbing != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Start] The camera is already start job.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // The frame thread may start delivering inside StartGrabbing: the counter
    // and the flag are set first and undone on failure.
    m_nLastFrameNum = 0;
    m_bGrabbing = 1;
    const uint32_t nRet = m_pcCamera->StartGrabbing();
    if (nRet != 0) {
        m_bGrabbing = 0;
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[Start] StartGrabbing failed. nRet[%#x].\r\n", nRet);
        return nRet;
    }
    return 0;
}

// Stop is split into three parts so that PrepareClose can reuse them and choose its own action
// when the stop fails.
uint32_t CManager::Stop() {
    const uint32_t nRet = BeginStop();
    if (nRet != 0) {
        return nRet;
    }
    const uint32_t nStop = StopGrabbingUnlocked();
    EndStop(nStop);
    return nStop;
}

// Marks a stop as under way. While m_bStopping is set, Start and a second Stop are refused.
uint32_t CManager::BeginStop() {
    if (m_pcCamera == nullptr || m_bOpened == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[Stop] The camera is not opened.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // A stop already under way counts as stopped.
    if (m_bGrabbing == 0 || m_bStopping != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Stop] The camera is already stop job. \r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    m_bStopping = 1;
    return 0;
}

// Adds no state change of its own. The caller pairs it with BeginStop and EndStop.
uint32_t CManager::StopGrabbingUnlocked() {
    // Waits for a frame callback that is running (unless called from it).
    const uint32_t nRet = m_pcCamera->StopGrabbing();
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[Stop] StopGrabbing failed. nRet[%#x]. \r\n", nRet);
    }
    return nRet;
}

// Only a successful stop clears the grabbing state. After a failure m_bGrabbing stays 1, so Stop
// can be called again, while m_bStopping is cleared in every case.
void CManager::EndStop(uint32_t nStopResult) {
    if (nStopResult == 0) {
        m_bGrabbing = 0;
        m_nLastFrameNum = 0;
        m_nSoftTriggerFlag = 0;
    }
    m_bStopping = 0;
}

// For callers that need only the public record.
uint32_t CManager::CamGetDeviceInfo(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo) {
    return CamGetDeviceInfo(pstDeviceInfo, nullptr);
}

// Any transport other than USB takes the GigE serial field.
void CManager::MakeCalibFileNameOf(const _QX_CC_DEVICE_INFO_& stCamera, char* pOut, size_t nOutSize) {
    if (stCamera.nTLayerType == QX_CC_USB_DEVICE) {
        const auto& u = stCamera.SpecialInfo.stUsbInfo;
        MakeCalibFileName(u.chSerialNumber, sizeof(u.chSerialNumber), pOut, nOutSize);
    } else {
        const auto& g = stCamera.SpecialInfo.stGigEInfo;
        MakeCalibFileName(g.chSerialNumber, sizeof(g.chSerialNumber), pOut, nOutSize);
    }
}

// Reads the bound camera's record, converts and logs it, and copies the raw record out when
// pstCamera is not null. On error nothing is written to pstCamera.
uint32_t CManager::CamGetDeviceInfo(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo, _QX_CC_DEVICE_INFO_* pstCamera) {
    if (pstDeviceInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CamGetDeviceInfo] param is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    _QX_CC_DEVICE_INFO_ stCam;
    memset(&stCam, 0, sizeof(stCam));
    const uint32_t nRet = m_pcCamera->GetDeviceInfo(&stCam);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "CamGetDeviceInfo GetDeviceInfo fail, nRet:[%#x].\r\n", nRet);
        return nRet;
    }
    FillPublicDeviceInfo(&stCam, pstDeviceInfo);
    logDeviceRecord("[CamGetDeviceInfo] device", pstDeviceInfo);
    if (pstCamera != nullptr) {
        *pstCamera = stCam;
    }
    return 0;
}

// =============================================================== exceptions

uint32_t CManager::RegisterExceptionCB(QX3D_RGBD_EXCEPTION_CALLBACK cbException, void* pUser) {
    // A callback can be registered only on a session that has a camera, because the trampoline
    // goes through it.
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[QX3D_RGBD_RegisterExceptionCallBack] camera is null\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    // Refuses a registration made from inside a callback while another exception callback of this
    // session is running.
    const uint32_t nCaller = CheckRegistrationCaller(kExceptionCallback, "[QX3D_RGBD_RegisterExceptionCallBack]");
    if (nCaller != 0) {
        return nCaller;
    }
    {
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        m_cbException = cbException;
        m_pExceptionUser = pUser;
    }
    // Runs without the handle's mutex, so two registrations may cross: the
    // camera library must end up with the trampoline exactly when a callback
    // is stored, whichever registration reaches it last.
    bool bWant = cbException != nullptr;
    for (;;) {
        // The camera library gets VirtualAllEventCallBack with this session as its user pointer,
        // or null to remove it.
        const uint32_t nRet = m_pcCamera->RegisterExceptionCallBack(bWant ? VirtualAllEventCallBack : nullptr, this);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                         "[QX3D_RGBD_RegisterExceptionCallBack]  register all event callback fail [%#x]\r\n", nRet);
            return nRet;
        }
        bool bStored;
        {
            std::lock_guard<std::mutex> lock(m_xCallbackPair);
            bStored = m_cbException != nullptr;
        }
        // If two threads cross, for example A stores a callback and B stores null, B unregisters
        // and then A registers, A reads null here and loops to unregister again. The loop ends
        // once the library state matches the stored pair.
        if (bStored == bWant) {
            break;
        }
        bWant = bStored;
    }
    if (cbException != nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[QX3D_RGBD_RegisterExceptionCallBack] register cbException success\r\n");
    } else {
        QX_WRITE_LOG(TRACE_LEVEL_INFO,
                     "[QX3D_RGBD_RegisterExceptionCallBack] Cancel  register cbException success\r\n");
    }
    return 0;
}

// Copies the callback pair under the lock and calls the application outside it. A callback can
// then call RegisterExceptionCB, which locks the same non-recursive std::mutex.
void CManager::AllEventCallBack(_QX3D_RGBD_EXCEPTION_INFO_* pstInfo) {
    QX3D_RGBD_EXCEPTION_CALLBACK cb;
    void* pUser;
    {
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        cb = m_cbException;
        pUser = m_pExceptionUser;
    }
    // With no callback stored, the event is dropped, and nothing is logged.
    if (cb == nullptr || pstInfo == nullptr) {
        return;
    }
    // The text is bounded by its field: a record whose text fills the field
    // without a terminator is not read past its end.
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "Recv Exception ID (%d) ExceptionDes (%.*s).\r\n",
                 static_cast<int>(pstInfo->nExceptionId), static_cast<int>(sizeof(pstInfo->chExceptionDes)),
                 pstInfo->chExceptionDes);
    // The application receives the user pointer that was stored together with this callback in the
    // same locked copy.
    cb(pstInfo, pUser);
}

void VirtualAllEventCallBack(unsigned int nMsgType, void* pUser) {
    // The pointer is the CManager passed at registration; a null one is only logged.
    if (pUser == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "VirtualAllEventCallBack pUser is null!\r\n");
        return;
    }
    CManager* pManager = static_cast<CManager*>(pUser);
    // Counts this call as an exception callback running in this session and links it into the
    // thread's chain. PrepareClose and the caller checks can then see it until return.
    CManager::CCallbackScope scope(pManager, CManager::kExceptionCallback);
    QX_WRITE_LOG(TRACE_LEVEL_ERROR, "VirtualAllEventCallBack nMsgType = %08x!\r\n", nMsgType);
    // Only a disconnect is passed on to the application. Every other message type is only logged.
    if (nMsgType != QX_CC_EXCEPTION_DEV_DISCONNECT) {
        return;
    }
    // Handed to the application: zeroed, so no stack bytes follow the text.
    _QX3D_RGBD_EXCEPTION_INFO_ stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    // A disconnect is reported as exception id 1.
    stInfo.nExceptionId = 1;
    // "device offline" in GBK, then the terminator.
    static const unsigned char s_achOffline[] = {0xC9, 0xE8, 0xB1, 0xB8, 0xB5, 0xF4, 0xCF, 0xDF, 0x00};
    memcpy(stInfo.chExceptionDes, s_achOffline, sizeof(s_achOffline));
    pManager->AllEventCallBack(&stInfo);
}

// ==================================================================== close

CManager::CCallbackScope::CCallbackScope(CManager* pManager, CallbackKind eKind)
    : m_pManager(pManager), m_eKind(eKind), m_pPrevious(t_pInCallback) {
    // The counter is raised before the scope becomes visible on the thread, and the destructor
    // undoes both steps in reverse order.
    m_pManager->m_anKindInside[m_eKind].fetch_add(1);
    t_pInCallback = this;
}

CManager::CCallbackScope::~CCallbackScope() {
    // Restores the enclosing scope, so nested callbacks unwind correctly.
    t_pInCallback = m_pPrevious;
    m_pManager->m_anKindInside[m_eKind].fetch_sub(1);
}

// Walks the whole chain, so a callback of this session that is nested under another session's
// callback still counts.
bool CManager::IsInOwnCallback() const {
    for (const CCallbackScope* p = t_pInCallback; p != nullptr; p = p->m_pPrevious) {
        if (p->m_pManager == this) {
            return true;
        }
    }
    return false;
}

// Returns 0 outside every callback. It refuses a call made from this session's own callback, and a
// call from another session's callback while a callback of this session is running.
uint32_t CManager::CheckCallbackCaller(const char* pWho) const {
    if (t_pInCallback == nullptr) {
        return 0;
    }
    if (IsInOwnCallback()) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s called from the session's own callback.\r\n", pWho);
        return QX3D_RGBD_E_CALLORDER;
    }
    // From another session's callback: waiting is safe only while none of
    // this session's callbacks runs. One that starts after this check finds
    // the caller's session with a callback inside and is refused in turn, so
    // the pair cannot wait for each other.
    if (CallbacksInside() != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "%s called from another session's callback while this session's callback runs.\r\n", pWho);
        return QX3D_RGBD_E_CALLORDER;
    }
    return 0;
}

// Like CheckCallbackCaller, but only for callbacks of one kind, and the calling thread's own
// scopes of that kind are not counted.
uint32_t CManager::CheckRegistrationCaller(CallbackKind eKind, const char* pWho) const {
    if (t_pInCallback == nullptr) {
        return 0;
    }
    // The calling thread's own callbacks of this kind in this session wait
    // for nothing: the adapter's lock of that kind is already its own.
    int32_t nOwn = 0;
    for (const CCallbackScope* p = t_pInCallback; p != nullptr; p = p->m_pPrevious) {
        if (p->m_pManager == this && p->m_eKind == eKind) {
            ++nOwn;
        }
    }
    // If the thread is inside one exception callback of this session and that is the only one
    // running, 1 - 1 = 0 and the call passes. If another thread is also inside one, 2 - 1 = 1 and
    // the call is refused.
    if (m_anKindInside[eKind].load() - nOwn > 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "%s called from a callback while a callback of the same kind of this session runs.\r\n", pWho);
        return QX3D_RGBD_E_CALLORDER;
    }
    return 0;
}

// Prepares the session for freeing by stopping acquisition, unregistering both callbacks and
// waiting until no callback is left inside.
void CManager::PrepareClose() {
    if (m_pcCamera != nullptr) {
        // Once these return the camera library runs none of our callbacks
        // and starts none.
        if (m_bGrabbing != 0 && BeginStop() == 0) {
            uint32_t nStop = StopGrabbingUnlocked();
            if (nStop != 0) {
                // The camera did not stop: closing the device ends the grab
                // and every wait for a frame, so that no fetch keeps the
                // close waiting for its pin.
                m_pcCamera->CloseDevice();
                m_bOpened = 0;
                // The close counts as a stop here, so EndStop clears the grabbing state.
                nStop = 0;
            }
            EndStop(nStop);
        }
        // Unregistration happens only after the stop, so no frame callback is registered while a
        // grab could still deliver.
        m_pcCamera->RegisterImageCallBack(nullptr, nullptr);
        m_pcCamera->RegisterExceptionCallBack(nullptr, nullptr);
    }
    // A callback that entered through a trampoline before the unregistration
    // may still be on its way out.
    while (CallbacksInside() != 0) {
        std::this_thread::yield();
    }
}
