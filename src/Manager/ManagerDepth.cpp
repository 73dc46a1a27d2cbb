// Depth conversion of the device session (registration into the colour
// camera, point clouds) and the calibration read-out, both over the camera's
// calibration file.
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DepthConvertVm.h"
#include "Manager.h"
#include "QxAsyncLog.h"

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// The read-out downloads every camera's calibration to this one local file,
// so downloads and parses of all sessions take turns.
CQxNoDestroy<CQXMutex> g_xCalibFileMutex;

constexpr const char* kCalibDeviceFile = "RGBDSensorCali";
constexpr const char* kCalibReadOutFile = "RGBDSensorCali.xml";

float FloatAttr(const XMLElement* pElem, const char* pName) {
    float fValue = 0.0f;
    pElem->QueryFloatAttribute(pName, &fValue);  // a missing attribute stays 0
    return fValue;
}

// Loads pFile into doc and picks the block for depth maps nWidth wide:
// RGBD_1 when its Camera's img_w equals nWidth, else RGBD_2. 0 or 0x80060006,
// logged under the caller's prefix pWho.
uint32_t LoadCalibBlock(XMLDocument& doc, const char* pFile, int64_t nWidth, const char* pWho, XMLElement** ppBlock) {
    if (doc.LoadFile(pFile) != tinyxml2::XML_SUCCESS) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s cfg_file is not exist.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pRoot = doc.FirstChildElement();
    if (pRoot == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s pArithConfig is null.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pRgbd1 = pRoot->FirstChildElement("RGBD_1");
    if (pRgbd1 == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s pRGBD_2 is null.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pCamera = pRgbd1->FirstChildElement("Camera");
    if (pCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s camera is null.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    int nImgW = 0;
    pCamera->QueryIntAttribute("img_w", &nImgW);
    XMLElement* pBlock = pRgbd1;
    if (static_cast<int64_t>(nImgW) != nWidth) {
        pBlock = pRoot->FirstChildElement("RGBD_2");
        if (pBlock == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s pRGBD_2 is null.\r\n", pWho);
            return QX3D_RGBD_E_NODATA;
        }
    }
    *ppBlock = pBlock;
    return 0;
}

// Intrinsics {fx, fy, cx, cy} of an Intrins element; a calibration whose
// focal lengths are not positive cannot be used.
bool ReadIntrinsics(const XMLElement* pIntrins, float* pK) {
    pK[0] = FloatAttr(pIntrins, "fx");
    pK[1] = FloatAttr(pIntrins, "fy");
    pK[2] = FloatAttr(pIntrins, "cx");
    pK[3] = FloatAttr(pIntrins, "cy");
    return pK[0] > 0.0f && pK[1] > 0.0f;
}

// Reads the session's calibration file "RGBDSensorCali_<serial>.xml" for
// depth maps nWidth wide: depth intrinsics, 4x4 depth-to-colour transform,
// colour intrinsics. Runs under the session's conversion lock.
uint32_t LoadConvertCalib(CManager* pManager, uint32_t nWidth, float* pDepthK, float* pT, float* pColourK) {
    _QX3D_RGBD_DEVICE_INFO_ stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    uint32_t nRet = pManager->CamGetDeviceInfo(&stInfo);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] Get CamGetDeviceInfo failed, nRet:[%#x].\r\n", nRet);
        return QX3D_RGBD_E_NODATA;
    }
    char chSerial[sizeof(stInfo.chSerialNumber) + 1] = {0};
    std::memcpy(chSerial, stInfo.chSerialNumber, sizeof(stInfo.chSerialNumber));
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[DepthMapConvert] RGBDSensorCali camSerialNum(%s).\r\n", chSerial);
    // The file the open downloaded: the serial number comes from the camera,
    // so every character outside [A-Za-z0-9._-] stands as '_', and "." and
    // ".." as "_" and "__" (the same rule as the download).
    const size_t nLen = std::strlen(chSerial);
    for (size_t i = 0; i < nLen; ++i) {
        const char c = chSerial[i];
        const bool bOk = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
        if (!bOk) chSerial[i] = '_';
    }
    if (std::strcmp(chSerial, ".") == 0 || std::strcmp(chSerial, "..") == 0) std::memset(chSerial, '_', nLen);
    char chFile[64];
    std::snprintf(chFile, sizeof(chFile), "RGBDSensorCali_%s.xml", chSerial);

    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    XMLElement* pBlock = nullptr;
    nRet = LoadCalibBlock(doc, chFile, nWidth, "[DepthMapConvert]", &pBlock);
    if (nRet != 0) return nRet;

    XMLElement* pLeft = pBlock->FirstChildElement("Left_correct");
    if (pLeft == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] Left_correct is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pLeftIntrins = pLeft->FirstChildElement("Intrins");
    if (pLeftIntrins == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] ty is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pLeftToRgb = pBlock->FirstChildElement("Left_correct_2_RGB");
    if (pLeftToRgb == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] Left_correct is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pRotMat = pLeftToRgb->FirstChildElement("RotMat");
    if (pRotMat == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] pRotMat is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pTVec = pLeftToRgb->FirstChildElement("TVec");
    if (pTVec == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] pTVec is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pRgb = pBlock->FirstChildElement("RGB");
    if (pRgb == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] pRGB is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    XMLElement* pRgbIntrins = pRgb->FirstChildElement("Intrins");
    if (pRgbIntrins == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] pRgbData is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    if (pRgb->FirstChildElement("Distort") == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] pRgbDistort is null.\r\n");
        return QX3D_RGBD_E_NODATA;
    }

    float fDepthK[4], fColourK[4];
    const bool bDepthOk = ReadIntrinsics(pLeftIntrins, fDepthK);
    const bool bColourOk = ReadIntrinsics(pRgbIntrins, fColourK);
    if (!bDepthOk || !bColourOk) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] calibration fx or fy is not positive.\r\n");
        return QX3D_RGBD_E_NODATA;
    }
    static const char* const kRot[9] = {"r00", "r01", "r02", "r10", "r11", "r12", "r20", "r21", "r22"};
    static const char* const kT[3] = {"t0", "t1", "t2"};
    float fT[16] = {0};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) fT[r * 4 + c] = FloatAttr(pRotMat, kRot[r * 3 + c]);
        fT[r * 4 + 3] = FloatAttr(pTVec, kT[r]);
    }
    fT[15] = 1.0f;
    std::memcpy(pDepthK, fDepthK, sizeof(fDepthK));
    std::memcpy(pColourK, fColourK, sizeof(fColourK));
    std::memcpy(pT, fT, sizeof(fT));
    return 0;
}

}  // namespace

// m_nCalibLoaded holds the depth width the loaded calibration block was
// chosen for (0: nothing loaded), so a map of another width picks its block
// again.
uint32_t CManager::DepthMapConvert(_QX3D_RGBD_IMAGE_DATA_* pstDepthIn, _QX3D_RGBD_IMAGE_DATA_* pstDepthOut,
                                   _QX3D_RGBD_IMAGE_DATA_* pstPointsOut) {
    if (pstDepthIn == nullptr || (pstDepthOut == nullptr && pstPointsOut == nullptr)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] param is null, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (pstDepthIn->pData == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] pImageData is null, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const uint32_t nWidth = pstDepthIn->nWidth;
    const uint32_t nHeight = pstDepthIn->nHeight;
    if (nWidth == 0 || nHeight == 0 || pstDepthIn->nDataLen == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] nWidth or nImageSize is 0, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (pstDepthIn->nImageType != QX3D_RGBD_IMAGE_DEPTH_16U) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] enPixelType invalid[%#x] \r\n",
                     static_cast<unsigned int>(pstDepthIn->nImageType));
        return QX3D_RGBD_E_PARAMETER;
    }
    if (nWidth > CDepthConvertVm::kMaxWidth || nHeight > CDepthConvertVm::kMaxHeight) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] size %u x %u above %u x %u, invalid \r\n", nWidth, nHeight,
                     CDepthConvertVm::kMaxWidth, CDepthConvertVm::kMaxHeight);
        return QX3D_RGBD_E_PARAMETER;
    }
    const int64_t nPixels = static_cast<int64_t>(nWidth) * nHeight;
    if (static_cast<int64_t>(pstDepthIn->nDataLen) != nPixels * 2) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] nWidth %d  len (%d) not match Imagelen(%d), invalid \r\n",
                     static_cast<int>(nWidth), static_cast<int>(pstDepthIn->nDataLen), static_cast<int>(nPixels * 2));
        return QX3D_RGBD_E_PARAMETER;
    }

    // One conversion at a time per session: the buffers, the calibration and
    // the engine's memory are the session's.
    CQXMutexLock xLock(&m_xConvertMutex);

    if (m_pDepthBuffer == nullptr || static_cast<int64_t>(m_nDepthPointCapacity) < nPixels) {
        free(m_pDepthBuffer);
        m_pDepthBuffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(nPixels) * 2));
        if (m_pDepthBuffer == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] m_pDepthBuffer malloc failed.\r\n");
            return QX3D_RGBD_E_RESOURCE;
        }
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[DepthMapConvert] m_pDepthBuffer new success.\r\n");
    }
    if (m_pPointBuffer == nullptr || static_cast<int64_t>(m_nDepthPointCapacity) < nPixels) {
        free(m_pPointBuffer);
        m_pPointBuffer = static_cast<float*>(malloc(static_cast<size_t>(nPixels) * 3 * sizeof(float)));
        if (m_pPointBuffer == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] m_pPointBuffer new failed.\r\n");
            return QX3D_RGBD_E_RESOURCE;
        }
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[DepthMapConvert] m_pPointBuffer new success.\r\n");
        m_nDepthPointCapacity = static_cast<int32_t>(nPixels);
    }

    if (m_nCalibLoaded != static_cast<int32_t>(nWidth)) {
        m_nCalibLoaded = 0;
        const uint32_t nRet = LoadConvertCalib(this, nWidth, m_fDepthIntrinsics, m_fDepthToColour, m_fColourIntrinsics);
        if (nRet != 0) return nRet;
        m_nCalibLoaded = static_cast<int32_t>(nWidth);
    }

    if (m_pDepthConvert == nullptr) {
        m_pDepthConvert = new (std::nothrow) CDepthConvertVm();
        if (m_pDepthConvert == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert]  new m_pDepthConvert failed.nRet[%#x] \r\n",
                         QX3D_RGBD_E_RESOURCE);
            return QX3D_RGBD_E_RESOURCE;
        }
        const uint32_t nRet = m_pDepthConvert->Init();
        if (nRet != 0) {
            delete m_pDepthConvert;
            m_pDepthConvert = nullptr;
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert]  m_pDepthConvert->Init failed.nRet[%#x] \r\n", nRet);
            return QX3D_RGBD_E_ALGORITHM;
        }
    }

    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT stIn;
    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT stOut;
    std::memset(&stIn, 0, sizeof(stIn));
    std::memset(&stOut, 0, sizeof(stOut));
    stIn.stDepth.format = ZVA_FMT_DEPTH16;
    stIn.stDepth.width = static_cast<int32_t>(nWidth);
    stIn.stDepth.height = static_cast<int32_t>(nHeight);
    stIn.stDepth.step[0] = static_cast<int32_t>(nWidth);
    stIn.stDepth.plane[0] = pstDepthIn->pData;
    stIn.pK1 = m_fDepthIntrinsics;
    if (pstDepthOut != nullptr) {
        stIn.pT = m_fDepthToColour;
        stIn.pK2 = m_fColourIntrinsics;
    }
    stIn.pDist = nullptr;
    stOut.pPoints32 = pstPointsOut != nullptr ? m_pPointBuffer : nullptr;
    stOut.stRegistered.width = static_cast<int32_t>(nWidth);
    stOut.stRegistered.height = static_cast<int32_t>(nHeight);
    stOut.stRegistered.step[0] = static_cast<int32_t>(nWidth);
    stOut.stRegistered.plane[0] = pstDepthOut != nullptr ? m_pDepthBuffer : nullptr;

    const uint32_t nRet = m_pDepthConvert->HfrVmCalProcess(&stIn, &stOut);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert]  m_pDepthConvert->HfrVmCalProcess failed.nRet[%#x] \r\n",
                     nRet);
        return QX3D_RGBD_E_ALGORITHM;
    }

    // The input record may be the registered-depth output: read it first.
    const uint32_t nFrameNum = pstDepthIn->nFrameNum;
    if (pstDepthOut != nullptr) {
        pstDepthOut->nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
        pstDepthOut->nWidth = nWidth;
        pstDepthOut->nHeight = nHeight;
        pstDepthOut->nDataLen = static_cast<uint32_t>(nPixels * 2);
        pstDepthOut->pData = m_pDepthBuffer;
    }
    if (pstPointsOut != nullptr) {
        pstPointsOut->nImageType = QX3D_RGBD_IMAGE_POINT_32F;
        pstPointsOut->nWidth = nWidth;
        pstPointsOut->nHeight = nHeight;
        pstPointsOut->nDataLen = static_cast<uint32_t>(nPixels * 12);
        pstPointsOut->nFrameNum = nFrameNum;
        pstPointsOut->pData = reinterpret_cast<uint8_t*>(m_pPointBuffer);
    }
    return 0;
}

uint32_t CManager::GetCalibInfo(int32_t nCoordinateType, _QX3D_RGBD_CALIB_INFO_* pstCalibInfo) {
    if (pstCalibInfo == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] pstCalibInfo is null, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (nCoordinateType != QX3D_RGBD_COORDINATE_DEPTH && nCoordinateType != QX3D_RGBD_COORDINATE_COLOR) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] nCoordinateType param is error \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }

    // The block depends on the camera's width: a width that cannot be read
    // must not silently select the other block.
    _QX3D_RGBD_PARAM_ stWidth;
    std::memset(&stWidth, 0, sizeof(stWidth));
    stWidth.enParamType = QX3D_RGBD_PARAM_INT;
    uint32_t nRet = CamGetValue("Width", &stWidth);
    const int64_t nWidth = stWidth.ParamInfo.stIntValue.nCurValue;
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] CamGetIntValue Width fail nRet[%#x].\r\n", nRet);
        return nRet;
    }
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[GetCalibInfo] CamGetIntValue Width [%d].\r\n", static_cast<int>(nWidth));

    float fK[4] = {0};
    float fDist[5] = {0};
    {
        CQXMutexLock xFileLock(&g_xCalibFileMutex.Get());
        _QX_CC_FILE_ACCESS_T stAccess;
        std::memset(&stAccess, 0, sizeof(stAccess));
        stAccess.pUserFileName = kCalibReadOutFile;
        stAccess.pDevFileName = kCalibDeviceFile;
        nRet = FileAccessRead(&stAccess);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] Get FileAccessRead LSLSystemCali failed, nRet:[%#x].\r\n",
                         nRet);
            return nRet;
        }
        XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        XMLElement* pBlock = nullptr;
        nRet = LoadCalibBlock(doc, kCalibReadOutFile, nWidth, "[GetCalibInfo]", &pBlock);
        if (nRet != 0) return nRet;
        std::memset(pstCalibInfo, 0, sizeof(*pstCalibInfo));

        if (nCoordinateType == QX3D_RGBD_COORDINATE_DEPTH) {
            XMLElement* pLeft = pBlock->FirstChildElement("Left_correct");
            if (pLeft == nullptr) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] Left_correct is null.\r\n");
                return QX3D_RGBD_E_NODATA;
            }
            XMLElement* pIntrins = pLeft->FirstChildElement("Intrins");
            if (pIntrins == nullptr) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] ty is null.\r\n");
                return QX3D_RGBD_E_NODATA;
            }
            if (!ReadIntrinsics(pIntrins, fK)) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] calibration fx or fy is not positive.\r\n");
                return QX3D_RGBD_E_NODATA;
            }
        } else {
            XMLElement* pRgb = pBlock->FirstChildElement("RGB");
            if (pRgb == nullptr) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] pRGB is null.\r\n");
                return QX3D_RGBD_E_NODATA;
            }
            XMLElement* pIntrins = pRgb->FirstChildElement("Intrins");
            if (pIntrins == nullptr) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] pRgbData is null.\r\n");
                return QX3D_RGBD_E_NODATA;
            }
            XMLElement* pDistort = pRgb->FirstChildElement("Distort");
            if (pDistort == nullptr) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] pRgbDistort is null.\r\n");
                return QX3D_RGBD_E_NODATA;
            }
            if (!ReadIntrinsics(pIntrins, fK)) {
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] calibration fx or fy is not positive.\r\n");
                return QX3D_RGBD_E_NODATA;
            }
            static const char* const kDist[5] = {"k1", "k2", "p1", "p2", "k3"};
            for (int i = 0; i < 5; ++i) fDist[i] = FloatAttr(pDistort, kDist[i]);
        }
    }

    const float fMatrix[9] = {fK[0], 0.0f, fK[2], 0.0f, fK[1], fK[3], 0.0f, 0.0f, 1.0f};
    std::memcpy(pstCalibInfo->fIntrinsic, fMatrix, sizeof(fMatrix));
    std::memcpy(pstCalibInfo->fDistortion, fDist, sizeof(fDist));
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[GetCalibInfo] stIntrinsic[%f,%f,%f,%f] stDistortion[%f,%f,%f,%f,%f] \r\n",
                 static_cast<double>(fK[0]), static_cast<double>(fK[2]), static_cast<double>(fK[1]),
                 static_cast<double>(fK[3]), static_cast<double>(fDist[0]), static_cast<double>(fDist[1]),
                 static_cast<double>(fDist[2]), static_cast<double>(fDist[3]), static_cast<double>(fDist[4]));
    return 0;
}

// Called by Release under the conversion lock.
void CManager::ReleaseDepthConvert() {
    delete m_pDepthConvert;
    m_pDepthConvert = nullptr;
}
