// Frame path of the device session: frames by callback and by polling, the
// chunk copy, the lost-frame check and the assembly of a frame's typed
// images (registered depth, rescaled colour, half images, RGBD).
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "CameraModule.h"
#include "Manager.h"
#include "QxAsyncLog.h"
#include "SessionBuffer.h"
#include "FramixLoader.h"

namespace {

constexpr uint32_t kChunkExtendImage = 0xA5A53D0Bu;  // colour image
constexpr uint32_t kChunkDemaImage = 0xA5A53D11u;    // two half images
constexpr uint32_t kExtendHeaderSize = 32;
constexpr uint32_t kDemaHeaderSize = 28;

uint32_t readU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Scoped hold of a pthread mutex.
class CFetchLock {
public:
    explicit CFetchLock(pthread_mutex_t* pMutex) : m_pMutex(pMutex) { pthread_mutex_lock(m_pMutex); }
    ~CFetchLock() { pthread_mutex_unlock(m_pMutex); }
    CFetchLock(const CFetchLock&) = delete;
    CFetchLock& operator=(const CFetchLock&) = delete;

private:
    pthread_mutex_t* m_pMutex;
};

// Lost-frame check shared by both ways: a frame number that is neither the
// next one nor 1 means frames were lost in between.
void checkLostFrame(std::atomic<uint32_t>* pLast, uint32_t nFrameNum, bool bCallbackWay) {
    const uint32_t nLast = pLast->exchange(nFrameNum);
    if (nFrameNum != nLast + 1 && nFrameNum != 1) {
        if (bCallbackWay) {
            QX_WRITE_LOG(TRACE_LEVEL_WARNING, "[ImageCallBack] error lost frameID from[%d] to [%d].\r\n",
                         static_cast<int>(nLast), static_cast<int>(nFrameNum));
        } else {
            QX_WRITE_LOG(TRACE_LEVEL_WARNING, "[FetchFrame] error lost frameID from[%d] to [%d].\r\n",
                         static_cast<int>(nLast), static_cast<int>(nFrameNum));
        }
    }
}

// Copies one chunk's payload into the session buffer of its kind. A chunk
// without data or shorter than its header is skipped (0); 0x80060005 when the buffer cannot
// be allocated (the record is then absent).
uint32_t copyChunk(const _QX_CHUNK_DATA_CONTENT_& stChunk, uint32_t nHeaderSize, QX_CHUNK_IMAGE* pRecord,
                   uint8_t** ppBuffer, uint32_t* pCapacity, const char* pName) {
    if (stChunk.pChunkData == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[UpdateChunkDataToLocalInput] trunk ID(%#x) without data, skipped.\r\n",
                     stChunk.nChunkID);
        return 0;
    }
    if (stChunk.nChunkLen < nHeaderSize) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "[UpdateChunkDataToLocalInput] trunk ID(%#x) length (%u) below its header (%u), skipped.\r\n",
                     stChunk.nChunkID, stChunk.nChunkLen, nHeaderSize);
        return 0;
    }
    const uint8_t* pChunk = stChunk.pChunkData;
    const uint32_t nPayload = stChunk.nChunkLen - nHeaderSize;
    pRecord->bPresent = 0;
    if (!qx::device::growSessionBuffer(ppBuffer, pCapacity, nPayload, qx::device::GrowFailure::kKeepCapacity)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[UpdateChunkDataToLocalInput] New %s buf len (%u) fail.\r\n", pName, nPayload);
        return QX3D_RGBD_E_RESOURCE;
    }
    std::memcpy(*ppBuffer, pChunk + nHeaderSize, nPayload);
    pRecord->nChunkId = stChunk.nChunkID;
    pRecord->nImageType = static_cast<int32_t>(readU32(pChunk));
    pRecord->nWidth = readU32(pChunk + 4);
    pRecord->nHeight = readU32(pChunk + 8);
    pRecord->nDataLen = nPayload;
    pRecord->pData = *ppBuffer;
    pRecord->bPresent = 1;
    return 0;
}

// RGBD pixels: colour planes 0, 1, 2, then the depth's low and high byte.
void interleaveRgbd(const uint8_t* __restrict pPlane0, const uint8_t* __restrict pPlane1,
                    const uint8_t* __restrict pPlane2, const uint8_t* __restrict pDepth, uint8_t* __restrict pOut,
                    uint64_t nPixels) {
    for (uint64_t i = 0; i < nPixels; ++i) {
        pOut[5 * i] = pPlane0[i];
        pOut[5 * i + 1] = pPlane1[i];
        pOut[5 * i + 2] = pPlane2[i];
        pOut[5 * i + 3] = pDepth[2 * i];
        pOut[5 * i + 4] = pDepth[2 * i + 1];
    }
}

}  // namespace

// ================================================================ callback

uint32_t CManager::RegisterFrameCallBack(QX3D_RGBD_FRAME_CALLBACK cbOutput, void* pUser) {
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[RegisterFrameCallBack] The camera is not connect \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const uint32_t nCaller = CheckRegistrationCaller(kFrameCallback, "[RegisterFrameCallBack]");
    if (nCaller != 0) {
        return nCaller;
    }
    const uint32_t nRet = m_pcCamera->RegisterImageCallBack(VirtualImageCallBack, this);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[RegisterFrameCallBack] register image callback fail nRet:[%#x].\r\n", nRet);
        return nRet;
    }
    {
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        m_cbFrame = cbOutput;
        m_pFrameUser = pUser;
    }
    // A frame that came in before the store may have read the old pair: it
    // holds the frame mutex from that read until the old callback returns,
    // so once the mutex is free no callback of the old pair runs on another
    // thread (on this one, inside its own callback, it is ours already).
    { CQXMutexLock xFrameLock(&m_xFrameMutex); }
    if (cbOutput != nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[RegisterFrameCallBack] register RegisterDataCB success\r\n");
    } else {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[RegisterFrameCallBack] Cancel  register RegisterDataCB success\r\n");
    }
    return 0;
}

void VirtualImageCallBack(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo, void* pUser) {
    if (pUser == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "VirtualImageCallBack, pUser is null!\r\n");
        return;
    }
    CManager* pManager = static_cast<CManager*>(pUser);
    // Every entry from a camera thread counts itself in, so that a close
    // waits for it and a close from inside it is refused.
    CManager::CCallbackScope scope(pManager, CManager::kFrameCallback);
    pManager->ImageCallBack(pData, pstFrameInfo);
}

void CManager::ImageCallBack(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo) {
    if (pData == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ImageCallBack] param  pData is null.\r\n");
        return;
    }
    if (pstFrameInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ImageCallBack] param  pFrameInfo is null.\r\n");
        return;
    }
    if (m_bGrabbing == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ImageCallBack] ImageCallBack begin, but not start job!\r\n");
        return;
    }
    checkLostFrame(&m_nLastFrameNum, pstFrameInfo->nFrameNum, true);

    // The pair is read under the frame mutex, which is held until the
    // callback returns: a registration waits on it for a frame that read the
    // pair it replaces.
    CQXMutexLock xFrameLock(&m_xFrameMutex);
    QX3D_RGBD_FRAME_CALLBACK cbFrame;
    void* pFrameUser;
    {
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        cbFrame = m_cbFrame;
        pFrameUser = m_pFrameUser;
    }
    if (cbFrame == nullptr) return;

    _QX3D_RGBD_FRAME_DATA_ stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    {
        // The session buffers are shared with polling; the assembly takes
        // the fetch mutex (never held while the application's callback runs).
        CFetchLock xFetchLock(&m_xFetchMutex);
        ClearAllLocalData();
        m_bMainImage = 1;
        m_pMainImage = pData;
        std::memcpy(&m_stFrameInfo, pstFrameInfo, sizeof(m_stFrameInfo));
        uint32_t nRet = UpdateChunkDataToLocal(m_stFrameInfo.pChunkList, m_stFrameInfo.nChunkCount,
                                               m_stFrameInfo.nWidth, m_stFrameInfo.nHeight);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ImageCallBack] UpdateChunkDataToLocal fail [%#x]\r\n", nRet);
        }
        nRet = FillFrameData(&stFrame);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[ImageCallBack] FillFrameData fail [%#x]\r\n", nRet);
            return;
        }
        // The frame lives in the session buffers until the callback returns,
        // also when the callback unregisters itself and another thread polls
        // meanwhile: FetchFrame refuses to assemble while this is set.
        m_bFrameInCallback = 1;
    }
    const double dStart = MyMilliseconds();
    cbFrame(&stFrame, pFrameUser);
    CFetchLock xFetchLock(&m_xFetchMutex);
    QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO,
                       "[ImageCallBack] Callback: Get frame (%d) Type(%#x)  hight(%d) width(%d) Len (%d)from Camera "
                       "cost time (%f)!\r\n",
                       static_cast<int>(pstFrameInfo->nFrameNum), static_cast<unsigned int>(m_stFrameInfo.enPixelType),
                       static_cast<int>(m_stFrameInfo.nHeight), static_cast<int>(m_stFrameInfo.nWidth),
                       static_cast<int>(m_stFrameInfo.nFrameLen), MyMilliseconds() - dStart);
    m_bFrameInCallback = 0;
}

// ================================================================= polling

uint32_t CManager::FetchFrame(_QX3D_RGBD_FRAME_DATA_* pstFrameData, uint32_t nTimeOut) {
    if (pstFrameData == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] pFrameData is invalid. \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (m_pcCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] The camera is not connect.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    if (m_bGrabbing == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] The camera is not start work.\r\n");
        return QX3D_RGBD_E_CALLORDER;
    }
    {
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        if (m_cbFrame != nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_INFO,
                         "[FetchFrame] Have already register result output,  not support use this func.\r\n");
            return QX3D_RGBD_E_CALLORDER;
        }
    }

    _QX_FRAME_OUT_ stOut;
    std::memset(&stOut, 0, sizeof(stOut));
    if (m_pcCamera->GetImageBuffer(&stOut, nTimeOut) != 0) return QX3D_RGBD_E_NODATA;
    // A frame without an address has nothing to copy: no data, rather than
    // the image buffer's previous frame under this frame's number.
    if (stOut.pBufAddr == nullptr && stOut.stFrameInfo.nFrameLen != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] GetImageBuffer gave no address for frame (%d) of (%u) bytes.\r\n",
                     static_cast<int>(stOut.stFrameInfo.nFrameNum), stOut.stFrameInfo.nFrameLen);
        m_pcCamera->FreeImageBuffer(&stOut);
        return QX3D_RGBD_E_NODATA;
    }

    CFetchLock xFetchLock(&m_xFetchMutex);
    // A frame callback registered while this fetch waited for its buffer
    // gets its frames assembled into the same session buffers and reads them
    // outside the fetch mutex: the rule holds here too, under that mutex,
    // so that no assembly of ours overwrites a frame a callback is reading.
    // A callback that unregistered itself may still be reading its frame.
    {
        std::lock_guard<std::mutex> lock(m_xCallbackPair);
        if (m_cbFrame != nullptr || m_bFrameInCallback != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_INFO,
                         "[FetchFrame] Have already register result output,  not support use this func.\r\n");
            m_pcCamera->FreeImageBuffer(&stOut);
            return QX3D_RGBD_E_CALLORDER;
        }
    }
    const _QX_FRAME_OUT_INFO_EX_& stInfo = stOut.stFrameInfo;
    QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "[FetchFrame] GetImageBuffer info[%d] [%d] [%#x] [%d].\r\n",
                       static_cast<int>(stInfo.nWidth), static_cast<int>(stInfo.nHeight),
                       static_cast<unsigned int>(stInfo.enPixelType), static_cast<int>(stInfo.nFrameNum));
    checkLostFrame(&m_nLastFrameNum, stInfo.nFrameNum, false);
    const double dStart = MyMilliseconds();

    ClearAllLocalData();
    m_bMainImage = 1;
    const uint32_t nFrameLen = stInfo.nFrameLen;
    if (!qx::device::growSessionBuffer(&m_pImageBufAddr, &m_nImageBufSize, nFrameLen,
                                       qx::device::GrowFailure::kZeroCapacity)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] malloc m_pImageBuff (%d) failed.\r\n",
                     static_cast<int>(nFrameLen));
        m_pcCamera->FreeImageBuffer(&stOut);
        return QX3D_RGBD_E_RESOURCE;
    }
    if (nFrameLen != 0 && stOut.pBufAddr != nullptr) std::memcpy(m_pImageBufAddr, stOut.pBufAddr, nFrameLen);
    m_pMainImage = m_pImageBufAddr;
    std::memcpy(&m_stFrameInfo, &stInfo, sizeof(m_stFrameInfo));

    uint32_t nRet = UpdateChunkDataToLocal(m_stFrameInfo.pChunkList, m_stFrameInfo.nChunkCount, m_stFrameInfo.nWidth,
                                           m_stFrameInfo.nHeight);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] UpdateChunkDataToLocal fail [%#x]\r\n", nRet);
    }
    // The record is handed back holding only what this frame put into it.
    std::memset(pstFrameData, 0, sizeof(*pstFrameData));
    nRet = FillFrameData(pstFrameData);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] FillFrameData fail [%#x]\r\n", nRet);
        m_pcCamera->FreeImageBuffer(&stOut);
        return nRet;
    }
    nRet = m_pcCamera->FreeImageBuffer(&stOut);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FetchFrame] FreeImageBuffer fail [%#x]\r\n", nRet);
        return nRet;
    }
    QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "[FetchFrame]  ReceiveDataSet  total cost[%f]ms.\r\n",
                       MyMilliseconds() - dStart);
    QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "[FetchFrame] GetImageBuffer info[%d] [%d] [%d].\r\n",
                       static_cast<int>(m_stFrameInfo.nWidth), static_cast<int>(m_stFrameInfo.nHeight),
                       static_cast<int>(m_stFrameInfo.nFrameNum));
    return 0;
}

// ================================================================== chunks

void CManager::ClearAllLocalData() {
    m_bMainImage = 0;
    m_stExtendImage.bPresent = 0;
    m_stDemaImage.bPresent = 0;
}

uint32_t CManager::UpdateChunkDataToLocal(_QX_CHUNK_DATA_CONTENT_* pstChunkList, uint32_t nChunkCount, uint32_t,
                                          uint32_t) {
    if (nChunkCount == 0) return 0;
    if (pstChunkList == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[UpdateChunkDataToLocalInput] param is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    // A chunk whose copy cannot be allocated is left out of the frame; the
    // chunks after it are still copied, and the first failure is reported.
    uint32_t nFirstFailure = 0;
    for (uint32_t i = 0; i < nChunkCount; ++i) {
        const _QX_CHUNK_DATA_CONTENT_& stChunk = pstChunkList[i];
        uint32_t nRet = 0;
        if (stChunk.nChunkID == kChunkExtendImage) {
            nRet = copyChunk(stChunk, kExtendHeaderSize, &m_stExtendImage, &m_pExtendImageData, &m_nExtendImageSize,
                             "m_pExtendImageData");
        } else if (stChunk.nChunkID == kChunkDemaImage) {
            nRet = copyChunk(stChunk, kDemaHeaderSize, &m_stDemaImage, &m_pDemaImageData, &m_nDemaImageSize,
                             "m_pDemaImageData");
        } else {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[UpdateChunkDataToLocalInput] unSupport trunk ID(%#x).\r\n",
                         stChunk.nChunkID);
        }
        if (nRet != 0 && nFirstFailure == 0) nFirstFailure = nRet;
    }
    return nFirstFailure;
}

// ================================================================ assembly

namespace {

// Bits per pixel of a pixel type, its bits 16-23 (depth 16, mono 8, planar
// colour 24, packed 10 or 12); 0 when the type names no pixel size.
uint64_t bitsPerPixel(uint64_t nImageType) { return (nImageType >> 16) & 0xFFu; }

// Bytes that width x height pixels of a type occupy: its bits per pixel
// times the pixels, rounded up to whole bytes, so that packed 10- and 12-bit
// types count too. 0 for a type without a pixel size; UINT64_MAX when the
// count does not fit 64 bits.
uint64_t payloadBytes(uint64_t nImageType, uint32_t nWidth, uint32_t nHeight) {
    const uint64_t nBits = bitsPerPixel(nImageType);
    uint64_t nTotalBits = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(nWidth) * nHeight, nBits, &nTotalBits)) {
        return UINT64_MAX;
    }
    return nTotalBits / 8 + (nTotalBits % 8 != 0 ? 1 : 0);
}

// Whether a colour image's type allows reading it as three planes of one
// byte per pixel: 24 bits per pixel, or a type that names no pixel size
// (whose payload alone is checked). Other sizes (16-bit channels, four
// channels, one channel) hold other bytes than the three planes.
bool isThreeBytePlanes(uint64_t nImageType) {
    const uint64_t nBits = bitsPerPixel(nImageType);
    return nBits == 0 || nBits == 24;
}

// False (with a warning under pName) when an image's payload is shorter than
// its width x height pixels of its type occupy: a caller trusting width and
// height would read past it. Types of unknown pixel size pass. A byte count
// beyond 64 bits (two 32-bit sides of a bad header) is not whole either,
// rather than wrapping to a small count.
bool payloadIsWhole(const _QX3D_RGBD_IMAGE_DATA_& stImage, const char* pName) {
    const uint64_t nNeed = payloadBytes(stImage.nImageType, stImage.nWidth, stImage.nHeight);
    if (stImage.nDataLen >= nNeed && (stImage.pData != nullptr || nNeed == 0)) {
        return true;
    }
    QX_WRITE_LOG(TRACE_LEVEL_WARNING,
                 "[FillFrameData] %s image left out: %u x %u needs %llu bytes, the payload has %u.\r\n", pName,
                 stImage.nWidth, stImage.nHeight, static_cast<unsigned long long>(nNeed), stImage.nDataLen);
    return false;
}

}  // namespace

uint32_t CManager::FillMainImage(_QX3D_RGBD_IMAGE_DATA_* pstMain, bool* pbSound) {
    pstMain->nImageType = m_stFrameInfo.enPixelType;
    pstMain->nWidth = m_stFrameInfo.nWidth;
    pstMain->nHeight = m_stFrameInfo.nHeight;
    pstMain->pData = m_pMainImage;
    pstMain->nDataLen = m_stFrameInfo.nFrameLen;
    pstMain->nFrameNum = m_stFrameInfo.nFrameNum;
    pstMain->nTimeStamp =
        (static_cast<uint64_t>(m_stFrameInfo.nDevTimeStampHigh) << 32) | m_stFrameInfo.nDevTimeStampLow;
    *pbSound = payloadIsWhole(*pstMain, "main");
    if (!*pbSound) {
        return 0;
    }
    const bool bDepth = pstMain->nImageType == QX3D_RGBD_IMAGE_DEPTH_16U;
    if (m_nImageAlign == 1 && m_nDeviceType == QX_CC_GIGE_DEVICE && bDepth) {
        const uint32_t nRet = DepthMapConvert(pstMain, pstMain, nullptr);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FillFrameData] DepthMapConvert process failed [%#x]\r\n", nRet);
            return nRet;
        }
    }
    if (bDepth && m_nDeviceType == QX_CC_USB_DEVICE) pstMain->nStreamType = QX3D_RGBD_STREAM_DEPTH;
    return 0;
}

uint32_t CManager::FillColourImage(const _QX3D_RGBD_IMAGE_DATA_* pstMain, _QX3D_RGBD_IMAGE_DATA_* pstColour,
                                   bool* pbSound) {
    *pbSound = false;
    if (m_stExtendImage.bPresent == 0) {
        return 0;
    }
    // The chunk's type is a signed 32-bit value, widened with its sign.
    pstColour->nImageType = static_cast<uint64_t>(static_cast<int64_t>(m_stExtendImage.nImageType));
    pstColour->nWidth = m_stExtendImage.nWidth;
    pstColour->nHeight = m_stExtendImage.nHeight;
    pstColour->nDataLen = m_stExtendImage.nDataLen;
    pstColour->pData = m_stExtendImage.pData;
    pstColour->nFrameNum = pstMain->nFrameNum;
    pstColour->nTimeStamp = pstMain->nTimeStamp;
    if (m_nDeviceType == QX_CC_USB_DEVICE) pstColour->nStreamType = QX3D_RGBD_STREAM_COLOR;
    if (!payloadIsWhole(*pstColour, "colour")) {
        std::memset(pstColour, 0, sizeof(*pstColour));
        return 0;
    }
    *pbSound = true;
    // The rescale needs the depth map's size: not without a sound main image.
    if (m_nResolutionAlign == 1 && m_nDeviceType == QX_CC_GIGE_DEVICE && pstMain->pData != nullptr) {
        _QX3D_RGBD_IMAGE_DATA_ stDepth = *pstMain;  // only its size is used
        const uint32_t nRet = RgbResolutionAlign(&stDepth, pstColour);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FillFrameData] RgbResolutionAlign fail [%#x]\r\n", nRet);
            return nRet;
        }
    }
    return 0;
}

uint32_t CManager::FillHalfImages(const _QX3D_RGBD_IMAGE_DATA_* pstMain, _QX3D_RGBD_IMAGE_DATA_* pstHalves) {
    if (m_stDemaImage.bPresent == 0 || m_nDeviceType != QX_CC_USB_DEVICE) {
        return 0;
    }
    // The first height / 2 rows, then the rest, at one byte per pixel: an
    // image whose type names another pixel size (whole bytes or packed bits)
    // cannot be split that way (its halves would claim more than their data,
    // or overlap).
    const uint64_t nType = static_cast<uint64_t>(static_cast<int64_t>(m_stDemaImage.nImageType));
    const uint64_t nBits = bitsPerPixel(nType);
    const uint64_t nPixels = static_cast<uint64_t>(m_stDemaImage.nWidth) * m_stDemaImage.nHeight;
    if (nPixels == 0 || m_stDemaImage.nDataLen < nPixels || (m_stDemaImage.nHeight & 1u) != 0 ||
        (nBits != 0 && nBits != 8)) {
        QX_WRITE_LOG(TRACE_LEVEL_WARNING,
                     "[FillFrameData] half images left out: type (%#llx) width (%u) height (%u) payload (%u).\r\n",
                     static_cast<unsigned long long>(nType), m_stDemaImage.nWidth, m_stDemaImage.nHeight,
                     m_stDemaImage.nDataLen);
        return 0;
    }
    for (uint32_t k = 0; k < 2; ++k) {
        _QX3D_RGBD_IMAGE_DATA_& stHalf = pstHalves[k];
        stHalf.nImageType = nType;
        stHalf.nWidth = m_stDemaImage.nWidth;
        stHalf.nHeight = m_stDemaImage.nHeight / 2;
        stHalf.nDataLen = m_stDemaImage.nDataLen / 2;
        stHalf.pData = m_stDemaImage.pData + (k == 0 ? 0 : nPixels / 2);
        stHalf.nFrameNum = pstMain->nFrameNum;
        stHalf.nTimeStamp = pstMain->nTimeStamp;
        stHalf.nStreamType = k == 0 ? QX3D_RGBD_STREAM_FIRST_HALF : QX3D_RGBD_STREAM_SECOND_HALF;
    }
    return 2;
}

uint32_t CManager::FillRgbdImage(const _QX3D_RGBD_IMAGE_DATA_* pstMain, const _QX3D_RGBD_IMAGE_DATA_* pstColour,
                                 _QX3D_RGBD_IMAGE_DATA_* pstRgbd, bool* pbMade) {
    *pbMade = false;
    if (m_nOutputRgbd != 1 || m_nDeviceType != QX_CC_GIGE_DEVICE) {
        return 0;
    }
    // Three colour bytes then the depth's low and high byte per pixel; only
    // from a 16-bit depth map and a colour image of its size.
    const uint32_t nW = pstMain->nWidth;
    const uint32_t nH = pstMain->nHeight;
    const uint64_t nPixels = static_cast<uint64_t>(nW) * nH;
    const uint64_t nNeed = nPixels * 5;
    const bool bUsable = pstMain->nImageType == QX3D_RGBD_IMAGE_DEPTH_16U && nPixels != 0 &&
                         pstMain->pData != nullptr && pstMain->nDataLen >= nPixels * 2 && pstColour != nullptr &&
                         pstColour->pData != nullptr && isThreeBytePlanes(pstColour->nImageType) &&
                         pstColour->nWidth == nW && pstColour->nHeight == nH && pstColour->nDataLen >= nPixels * 3 &&
                         nNeed <= UINT32_MAX;
    if (!bUsable) {
        QX_WRITE_LOG(TRACE_LEVEL_WARNING,
                     "[FillFrameData] RGBD image left out: needs a 16-bit depth map and a colour image of its "
                     "size.\r\n");
        return 0;
    }
    if (!qx::device::growSessionBuffer(&m_pRgbdImageData, &m_nRgbdImageSize, nNeed,
                                       qx::device::GrowFailure::kKeepCapacity)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FillFrameData] New m_pRgbdImageData buf len (%llu) fail.\r\n",
                     static_cast<unsigned long long>(nNeed));
        return QX3D_RGBD_E_RESOURCE;
    }
    interleaveRgbd(pstColour->pData, pstColour->pData + nPixels, pstColour->pData + 2 * nPixels, pstMain->pData,
                   m_pRgbdImageData, nPixels);
    pstRgbd->nImageType = QX3D_RGBD_IMAGE_RGBD_40BIT;
    pstRgbd->nWidth = nW;
    pstRgbd->nHeight = nH;
    pstRgbd->nDataLen = static_cast<uint32_t>(nNeed);
    pstRgbd->pData = m_pRgbdImageData;
    pstRgbd->nFrameNum = pstMain->nFrameNum;
    pstRgbd->nTimeStamp = pstMain->nTimeStamp;
    *pbMade = true;
    return 0;
}

// The frame's images in this order: main image, colour image, two half
// images (USB), RGBD image (GigE). An image whose payload is shorter than
// its size implies is left out with a warning and the others still come; a
// frame with no sound image at all fails with 0x80060004.
uint32_t CManager::FillFrameData(_QX3D_RGBD_FRAME_DATA_* pstFrameData) {
    if (pstFrameData == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FillFrameData] pFrameData is invalid. \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    pstFrameData->nImageCount = 0;
    // Assembled aside, then packed: a left-out image leaves no gap.
    _QX3D_RGBD_IMAGE_DATA_ stMain, stColour, astHalves[2], stRgbd;
    std::memset(&stMain, 0, sizeof(stMain));
    std::memset(&stColour, 0, sizeof(stColour));
    std::memset(astHalves, 0, sizeof(astHalves));
    std::memset(&stRgbd, 0, sizeof(stRgbd));
    bool bMain = false;
    bool bColour = false;
    bool bRgbd = false;
    uint32_t nRet = FillMainImage(&stMain, &bMain);
    if (nRet != 0) {
        return nRet;
    }
    _QX3D_RGBD_IMAGE_DATA_ stSoundMain = stMain;
    if (!bMain) {
        // Frame number and time stamp still label the other images.
        stSoundMain.pData = nullptr;
        stSoundMain.nDataLen = 0;
    }
    nRet = FillColourImage(&stSoundMain, &stColour, &bColour);
    if (nRet != 0) {
        return nRet;
    }
    const uint32_t nHalves = FillHalfImages(&stSoundMain, astHalves);
    nRet = FillRgbdImage(&stSoundMain, bColour ? &stColour : nullptr, &stRgbd, &bRgbd);
    if (nRet != 0) {
        return nRet;
    }
    uint32_t nCount = 0;
    _QX3D_RGBD_IMAGE_DATA_* pOut = pstFrameData->stImageData;
    if (bMain) pOut[nCount++] = stMain;
    if (bColour) pOut[nCount++] = stColour;
    for (uint32_t k = 0; k < nHalves; ++k) pOut[nCount++] = astHalves[k];
    if (bRgbd) pOut[nCount++] = stRgbd;
    if (nCount == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FillFrameData] the frame holds no sound image.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    pstFrameData->nImageCount = nCount;
    return 0;
}

// ================================================================= rescale

uint32_t CManager::RgbResolutionAlign(_QX3D_RGBD_IMAGE_DATA_* pstDepth, _QX3D_RGBD_IMAGE_DATA_* pstColour) {
    if (pstDepth == nullptr || pstColour == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[RgbResolutionAlign] param is null, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (pstDepth->nWidth == pstColour->nWidth && pstDepth->nHeight == pstColour->nHeight) {
        QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "[RgbResolutionAlign]  nWidth and nHeight is same.\r\n");
        return 0;
    }
    const uint64_t nSrcPlane = static_cast<uint64_t>(pstColour->nWidth) * pstColour->nHeight;
    const uint64_t nDstPlane = static_cast<uint64_t>(pstDepth->nWidth) * pstDepth->nHeight;
    // The planes are read and written at one byte per pixel under the
    // image's own type: a type of another pixel size would come back
    // claiming more bytes than the three planes hold.
    if (!isThreeBytePlanes(pstColour->nImageType)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "[RgbResolutionAlign] colour type (%#llx) is no three planes of one byte per pixel.\r\n",
                     static_cast<unsigned long long>(pstColour->nImageType));
        return QX3D_RGBD_E_PARAMETER;
    }
    // Three planes of the colour image's size must be there to be read, and
    // the rescaled planes must fit the image record's 32-bit length. Compared
    // by division: three times a plane of two 32-bit sides can wrap 64 bits.
    if (pstColour->pData == nullptr || nSrcPlane == 0 || nDstPlane == 0 || pstColour->nDataLen / 3 < nSrcPlane ||
        nDstPlane > UINT32_MAX / 3) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "[RgbResolutionAlign] colour %u x %u with %u bytes cannot be rescaled to %u x %u.\r\n",
                     pstColour->nWidth, pstColour->nHeight, pstColour->nDataLen, pstDepth->nWidth, pstDepth->nHeight);
        return QX3D_RGBD_E_PARAMETER;
    }
    // The image-scaling library is loaded at the first rescale of the
    // process; without it only this step fails.
    bool bNoMemory = false;
    const qx::device::FramixFunctions* pFramix = qx::device::loadFramix(&bNoMemory);
    if (pFramix == nullptr && bNoMemory) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[RgbResolutionAlign] no memory to look for %s.\r\n", QX_FRAMIX_DLL_NAME);
        return QX3D_RGBD_E_RESOURCE;
    }
    if (pFramix == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "[RgbResolutionAlign] %s cannot be loaded: set ResolutionAlign to 0 or install it.\r\n",
                     QX_FRAMIX_DLL_NAME);
        return QX3D_RGBD_E_LOAD_LIBRARY;
    }
    if (m_pRescaleHandle == nullptr) {
        m_pRescaleHandle = pFramix->pCreateHandle();
        if (m_pRescaleHandle == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[RgbResolutionAlign] QX_MP_CreateHandle failed.\r\n");
            return QX3D_RGBD_E_RESOURCE;
        }
    }
    const uint64_t nNeed = nDstPlane * 3;
    if (!qx::device::growSessionBuffer(&m_pRescaleBuffer, &m_nRescaleBufSize, nNeed,
                                       qx::device::GrowFailure::kZeroCapacity)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[RgbResolutionAlign] rescale buffer (%u) malloc failed.\r\n",
                     static_cast<uint32_t>(nNeed));
        return QX3D_RGBD_E_RESOURCE;
    }
    for (uint32_t nPlane = 0; nPlane < 3; ++nPlane) {
        QX_MP_SCALING_PARAM stParam;
        std::memset(&stParam, 0, sizeof(stParam));
        stParam.nSrcWidth = pstColour->nWidth;
        stParam.nSrcHeight = pstColour->nHeight;
        stParam.pSrcData = pstColour->pData + nPlane * nSrcPlane;
        stParam.nSrcDataLen = pstColour->nDataLen / 3;
        stParam.nDstWidth = pstDepth->nWidth;
        stParam.nDstHeight = pstDepth->nHeight;
        stParam.pDstData = m_pRescaleBuffer + nPlane * nDstPlane;
        stParam.nDstBufSize = static_cast<uint32_t>(nDstPlane);
        stParam.nDstDataLen = static_cast<uint32_t>(nDstPlane);
        stParam.nPlaneCount = 1;
        const int nRet = pFramix->pScaling(m_pRescaleHandle, &stParam);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[RgbResolutionAlign] QX_MP_Scaling failed,  nRet:[%x]!\r\n",
                         static_cast<unsigned int>(nRet));
            return QX3D_RGBD_E_RESOURCE;
        }
    }
    pstColour->nWidth = pstDepth->nWidth;
    pstColour->nHeight = pstDepth->nHeight;
    pstColour->nDataLen = static_cast<uint32_t>(nNeed);
    pstColour->pData = m_pRescaleBuffer;
    return 0;
}

// Called by Release: the rescale handle goes back to the scaling library.
void CManager::ReleaseRescale() {
    // A handle exists only when the library was loaded.
    if (m_pRescaleHandle != nullptr) {
        qx::device::loadFramix()->pDestroyHandle(m_pRescaleHandle);
        m_pRescaleHandle = nullptr;
    }
}
