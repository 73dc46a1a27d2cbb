// Depth conversion of the device session (registration into the colour
// camera, point clouds) and the calibration read-out, both over the camera's
// calibration file.
#include <sys/stat.h>
#include <locale.h>
#include <stdlib.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "DepthConvertVm.h"
#include "Manager.h"
#include "QxAsyncLog.h"
#include "SessionBuffer.h"

namespace qx::device {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// The read-out downloads every camera's calibration to this one local file,
// so downloads and parses of all sessions take turns.
CQxNoDestroy<CQXMutex> g_xCalibFileMutex;

constexpr const char* kCalibReadOutFile = "RGBDSensorCali.xml";

// The values of one calibration block that a caller asked for.
struct CalibValues {
    float fDepthK[4];   // fx, fy, cx, cy
    float fColourK[4];  // fx, fy, cx, cy
    float fDist[5];     // k1, k2, p1, p2, k3
    float fT[16];       // row-major 4x4 (R | t)
};

// Parts of a block a caller needs; each missing element of a needed part is
// an error with its own line.
constexpr uint32_t kPartDepthK = 1;
constexpr uint32_t kPartExtrinsic = 2;  // depth to colour R and t
constexpr uint32_t kPartColourK = 4;
constexpr uint32_t kPartDistortion = 8;

// The blanks an XML writer may put around an attribute's number: spaces,
// tabs and line breaks (a line break inside an attribute reaches the reader
// as it stands).
bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipXmlBlanks(const char* p) {
    while (isXmlBlank(*p)) {
        ++p;
    }
    return p;
}

// The "C" locale, in which the file's numbers are written ('.' as the
// decimal point); null when it cannot be had.
locale_t cNumericLocale() {
    static const locale_t s_hLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return s_hLocale;
}

// A float attribute: a missing one reads 0 (true); a present one must be a
// whole, finite number, blanks around it aside ("nan", "inf", "1e39" or
// "abc" make it unusable: false). A number below the smallest normal float
// ("1e-40", "1e-50") is finite too: the parser reports its underflow as a
// range error, and the value it gives (the nearest float, a subnormal or 0)
// is taken. The number is read in the "C" locale whatever locale the
// application set: under a decimal comma "500.5" would read as 500 and a
// stray ".5".
bool readFloatAttr(const XMLElement* pElem, const char* pName, float* pValue) {
    *pValue = 0.0f;
    const char* pText = pElem->Attribute(pName);
    if (pText == nullptr) {
        return true;
    }
    errno = 0;
    char* pEnd = nullptr;
    const locale_t hLocale = cNumericLocale();
    const float fValue = hLocale != nullptr ? strtof_l(pText, &pEnd, hLocale) : std::strtof(pText, &pEnd);
    if (pEnd == pText || (errno == ERANGE && !(std::fabs(fValue) <= FLT_MIN))) {
        return false;
    }
    if (*skipXmlBlanks(pEnd) != '\0' || !std::isfinite(fValue)) {
        return false;
    }
    *pValue = fValue;
    return true;
}

// The width a block's Camera element names, or -1 when it has none or its
// img_w is not a whole non-negative number (blanks around it aside: " 640"
// names 640, rather than no width and so the other block).
int64_t blockWidth(const XMLElement* pCamera) {
    const char* pText = pCamera != nullptr ? pCamera->Attribute("img_w") : nullptr;
    if (pText == nullptr) {
        return -1;
    }
    pText = skipXmlBlanks(pText);
    if (*pText < '0' || *pText > '9') {
        return -1;
    }
    errno = 0;
    char* pEnd = nullptr;
    const long long nValue = std::strtoll(pText, &pEnd, 10);
    if (errno == ERANGE || *skipXmlBlanks(pEnd) != '\0') {
        return -1;
    }
    return static_cast<int64_t>(nValue);
}

// Reads all named float attributes of an element (if present) into pOut.
bool readAttrs(const XMLElement* pElem, const char* const* pNames, int nCount, float* pOut) {
    bool bOk = true;
    for (int i = 0; i < nCount; ++i) {
        bOk = readFloatAttr(pElem, pNames[i], &pOut[i]) && bOk;
    }
    return bOk;
}

const XMLElement* child(const XMLElement* pParent, const char* pName) {
    return pParent != nullptr ? pParent->FirstChildElement(pName) : nullptr;
}

// Picks the block for depth maps nWidth wide: RGBD_1 when its Camera's img_w
// is a valid number equal to nWidth, else RGBD_2 unless its own Camera names
// another width; no matching block gives 0x80060006. Lines under pWho.
uint32_t chooseBlock(const XMLDocument& doc, int64_t nWidth, const char* pWho, const XMLElement** ppBlock) {
    const XMLElement* pRoot = doc.FirstChildElement();
    if (pRoot == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s pArithConfig is null.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    const XMLElement* pRgbd1 = pRoot->FirstChildElement("RGBD_1");
    if (pRgbd1 == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s pRGBD_2 is null.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    const XMLElement* pCamera = pRgbd1->FirstChildElement("Camera");
    if (pCamera == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s camera is null.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    if (blockWidth(pCamera) == nWidth) {
        *ppBlock = pRgbd1;
        return 0;
    }
    const XMLElement* pRgbd2 = pRoot->FirstChildElement("RGBD_2");
    if (pRgbd2 == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s pRGBD_2 is null.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    // RGBD_2 needs no Camera element; when it names its width, that width
    // must be the map's, so a map of a third width never takes a block
    // calibrated for another one.
    const XMLElement* pCamera2 = pRgbd2->FirstChildElement("Camera");
    if (pCamera2 != nullptr && pCamera2->Attribute("img_w") != nullptr && blockWidth(pCamera2) != nWidth) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s no calibration block for width %lld.\r\n", pWho,
                     static_cast<long long>(nWidth));
        return QX3D_RGBD_E_NODATA;
    }
    *ppBlock = pRgbd2;
    return 0;
}

// The one calibration-file reader: loads pFile, picks the block for nWidth
// and reads it. The elements of the parts in nParts must be there (looked up
// in the order depth intrinsics, R, t, colour intrinsics, distortion; each
// missing one logs its line under pWho). Every value the block holds, needed
// or not, must be a finite number, and needed focal lengths positive: else
// the calibration cannot be used. 0, 0x80060006, or 0x80060005 when the
// reader runs out of memory; *pbChosen (may be null)
// tells whether a block was chosen before a failure.
uint32_t readCalibFile(const char* pFile, int64_t nWidth, const char* pWho, uint32_t nParts, CalibValues* pOut,
                       bool* pbChosen = nullptr) {
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // The file lies in a folder others may write into: a FIFO, a device or a
    // huge file put under its name is no calibration file, rather than a wait
    // for a writer, data without end or an allocation of the file's size.
    FILE* pStream = QX_OpenFileToRead(pFile);
    bool bLoaded = false;
    bool bMemory = true;
    if (pStream != nullptr) {
        // The reader allocates with the throwing new: its failure must not
        // leave through the C interface (or end a camera thread), nor keep
        // the file open.
        try {
            bLoaded = doc.LoadFile(pStream) == tinyxml2::XML_SUCCESS;
        } catch (const std::bad_alloc&) {
            bMemory = false;
        }
        fclose(pStream);
    }
    if (!bMemory) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s no memory to read the calibration file.\r\n", pWho);
        return QX3D_RGBD_E_RESOURCE;
    }
    if (!bLoaded) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s cfg_file is not exist.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    const XMLElement* pBlock = nullptr;
    uint32_t nRet = chooseBlock(doc, nWidth, pWho, &pBlock);
    if (nRet != 0) {
        return nRet;
    }
    if (pbChosen != nullptr) {
        *pbChosen = true;
    }
    const XMLElement* pLeft = child(pBlock, "Left_correct");
    const XMLElement* pDepthK = child(pLeft, "Intrins");
    const XMLElement* pLeftToRgb = child(pBlock, "Left_correct_2_RGB");
    const XMLElement* pRotMat = child(pLeftToRgb, "RotMat");
    const XMLElement* pTVec = child(pLeftToRgb, "TVec");
    const XMLElement* pRgb = child(pBlock, "RGB");
    const XMLElement* pColourK = child(pRgb, "Intrins");
    const XMLElement* pDistort = child(pRgb, "Distort");
    struct Need {
        uint32_t nPart;
        const XMLElement* pElem;
        const char* pLine;
    };
    const Need needs[] = {
        {kPartDepthK, pLeft, "Left_correct is null."},
        {kPartDepthK, pDepthK, "ty is null."},
        {kPartExtrinsic, pLeftToRgb, "Left_correct is null."},
        {kPartExtrinsic, pRotMat, "pRotMat is null."},
        {kPartExtrinsic, pTVec, "pTVec is null."},
        {kPartColourK, pRgb, "pRGB is null."},
        {kPartColourK, pColourK, "pRgbData is null."},
        {kPartDistortion, pRgb, "pRGB is null."},
        {kPartDistortion, pDistort, "pRgbDistort is null."},
    };
    for (const Need& n : needs) {
        if ((nParts & n.nPart) != 0 && n.pElem == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s %s\r\n", pWho, n.pLine);
            return QX3D_RGBD_E_NODATA;
        }
    }

    static const char* const kIntrins[4] = {"fx", "fy", "cx", "cy"};
    static const char* const kRot[9] = {"r00", "r01", "r02", "r10", "r11", "r12", "r20", "r21", "r22"};
    static const char* const kTrans[3] = {"t0", "t1", "t2"};
    static const char* const kDist[5] = {"k1", "k2", "p1", "p2", "k3"};
    CalibValues v;
    std::memset(&v, 0, sizeof(v));
    float fRot[9] = {0};
    float fTrans[3] = {0};
    bool bFinite = true;
    if (pDepthK != nullptr) bFinite = readAttrs(pDepthK, kIntrins, 4, v.fDepthK) && bFinite;
    if (pColourK != nullptr) bFinite = readAttrs(pColourK, kIntrins, 4, v.fColourK) && bFinite;
    if (pDistort != nullptr) bFinite = readAttrs(pDistort, kDist, 5, v.fDist) && bFinite;
    if (pRotMat != nullptr) bFinite = readAttrs(pRotMat, kRot, 9, fRot) && bFinite;
    if (pTVec != nullptr) bFinite = readAttrs(pTVec, kTrans, 3, fTrans) && bFinite;
    if (!bFinite) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s calibration holds a value that is not a finite number.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    const bool bDepthOk = (nParts & kPartDepthK) == 0 || (v.fDepthK[0] > 0.0f && v.fDepthK[1] > 0.0f);
    const bool bColourOk = (nParts & kPartColourK) == 0 || (v.fColourK[0] > 0.0f && v.fColourK[1] > 0.0f);
    if (!bDepthOk || !bColourOk) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "%s calibration fx or fy is not positive.\r\n", pWho);
        return QX3D_RGBD_E_NODATA;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) v.fT[r * 4 + c] = fRot[r * 3 + c];
        v.fT[r * 4 + 3] = fTrans[r];
    }
    v.fT[15] = 1.0f;
    *pOut = v;
    return 0;
}

// Reads the session's calibration file (pFile, the name the open downloaded)
// for depth maps nWidth wide: depth intrinsics, 4x4 depth-to-colour
// transform, colour intrinsics.
uint32_t loadConvertCalib(const char* pFile, uint32_t nWidth, float* pDepthK, float* pT, float* pColourK) {
    CalibValues v;
    const uint32_t nRet = readCalibFile(pFile, nWidth, "[DepthMapConvert]",
                                        kPartDepthK | kPartExtrinsic | kPartColourK | kPartDistortion, &v);
    if (nRet != 0) {
        return nRet;
    }
    std::memcpy(pDepthK, v.fDepthK, sizeof(v.fDepthK));
    std::memcpy(pT, v.fT, sizeof(v.fT));
    std::memcpy(pColourK, v.fColourK, sizeof(v.fColourK));
    return 0;
}

// Checks of a depth map handed to the conversion; 0 or 0x80060004.
uint32_t checkDepthInput(const _QX3D_RGBD_IMAGE_DATA_* pIn) {
    if (pIn->pData == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] pImageData is null, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const uint32_t nWidth = pIn->nWidth;
    const uint32_t nHeight = pIn->nHeight;
    if (nWidth == 0 || nHeight == 0 || pIn->nDataLen == 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] nWidth or nImageSize is 0, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    if (pIn->nImageType != QX3D_RGBD_IMAGE_DEPTH_16U) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] enPixelType invalid[%#x] \r\n",
                     static_cast<unsigned int>(pIn->nImageType));
        return QX3D_RGBD_E_PARAMETER;
    }
    if (nWidth > CDepthConvertVm::kMaxWidth || nHeight > CDepthConvertVm::kMaxHeight) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] size %u x %u above %u x %u, invalid \r\n", nWidth, nHeight,
                     CDepthConvertVm::kMaxWidth, CDepthConvertVm::kMaxHeight);
        return QX3D_RGBD_E_PARAMETER;
    }
    const int64_t nPixels = static_cast<int64_t>(nWidth) * nHeight;
    if (static_cast<int64_t>(pIn->nDataLen) != nPixels * 2) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] nWidth %d  len (%d) not match Imagelen(%d), invalid \r\n",
                     static_cast<int>(nWidth), static_cast<int>(pIn->nDataLen), static_cast<int>(nPixels * 2));
        return QX3D_RGBD_E_PARAMETER;
    }
    return 0;
}

// Whether every point of a depth map nWidth x nHeight converted with the
// depth intrinsics pK (fx, fy, cx, cy) stays finite. A point's x is
// (u - cx) * d / (fx + e) with u in 0..nWidth - 1, d up to 65535 and e the
// float epsilon, added to fx in float (y alike): a calibration whose
// principal point is far outside the map drives these products beyond the
// float range, and the cloud would hold infinities. Bounded in double with a
// margin of two for the rounding of the float steps. A focal length far
// below e divides by e itself: its points stay finite.
bool pointsStayFinite(const float* pK, uint32_t nWidth, uint32_t nHeight) {
    constexpr double kLimit = FLT_MAX / 2.0;
    constexpr double kMaxDepth = 65535.0;
    const uint32_t nSides[2] = {nWidth, nHeight};
    for (int k = 0; k < 2; ++k) {
        const float fDivisor = pK[k] + FLT_EPSILON;
        const double dF = fDivisor;
        const double dC = pK[2 + k];
        const double dFar = std::fmax(std::fabs(dC), std::fabs(static_cast<double>(nSides[k]) - 1.0 - dC));
        if (!(dFar * kMaxDepth <= kLimit) || !(dFar * kMaxDepth / dF <= kLimit)) {
            return false;
        }
    }
    return true;
}

// Whether the map's bytes must be copied before the conversion: it lies at
// an odd address, or overlaps one of the two session buffers (null: not
// written by this conversion) of the given capacities.
bool mapNeedsCopy(const _QX3D_RGBD_IMAGE_DATA_& stMap, const uint8_t* pDepthBuffer, uint32_t nDepthBufSize,
                  const uint8_t* pPointBuffer, uint32_t nPointBufSize) {
    const uintptr_t nBegin = reinterpret_cast<uintptr_t>(stMap.pData);
    const uintptr_t nEnd = nBegin + stMap.nDataLen;
    auto overlaps = [&](const uint8_t* pBuffer, uint32_t nSize) {
        const uintptr_t nBufBegin = reinterpret_cast<uintptr_t>(pBuffer);
        return pBuffer != nullptr && nBegin < nBufBegin + nSize && nBufBegin < nEnd;
    };
    return (nBegin & 1u) != 0 || overlaps(pDepthBuffer, nDepthBufSize) || overlaps(pPointBuffer, nPointBufSize);
}

}  // namespace

// Downloads a device file to pLocalFile without ever opening that name for
// writing: the camera library writes the download into a private folder
// (mode 0700) made beside the name, and the file is then renamed over the
// name. The camera library opens the file by name after it was chosen, so it
// must lie where nobody else can swap it for a link; a link planted under
// pLocalFile itself is replaced, never followed. The private folder is
// removed on every path. pfnRead (when given) reads the download in the
// private folder, before the rename: another program may write pLocalFile
// in the same folder at any time, so only the private file is sure to hold
// this download.
uint32_t downloadDeviceFile(CManager* pManager, const char* pDevFile, const char* pLocalFile,
                            void (*pfnRead)(const char* pFile, void* pUser), void* pUser) {
    char chFolder[512];
    char chTemp[sizeof(chFolder) + 16];
    const int nFolder = std::snprintf(chFolder, sizeof(chFolder), "%s.XXXXXX", pLocalFile);
    const bool bFits = nFolder > 0 && nFolder < static_cast<int>(sizeof(chFolder));
    if (!bFits || mkdtemp(chFolder) == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FileAccessRead] cannot create a file beside %s, errno[%d].\r\n", pLocalFile,
                     bFits ? errno : ENAMETOOLONG);
        return QX3D_RGBD_E_PARAMETER;
    }
    std::snprintf(chTemp, sizeof(chTemp), "%s/download.tmp", chFolder);
    _QX_CC_FILE_ACCESS_T stFile;
    std::memset(&stFile, 0, sizeof(stFile));
    stFile.pUserFileName = chTemp;
    stFile.pDevFileName = pDevFile;
    uint32_t nRet = pManager->FileAccessRead(&stFile);
    if (nRet == 0) {
        // The camera library made the file as fopen does (0666 before the
        // umask); it keeps the mode downloads had before, 0644 before the
        // umask.
        struct stat stInfo;
        const bool bMode = stat(chTemp, &stInfo) == 0 && chmod(chTemp, stInfo.st_mode & 0644) == 0;
        if (bMode && pfnRead != nullptr) {
            pfnRead(chTemp, pUser);
        }
        if (!bMode || std::rename(chTemp, pLocalFile) != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[FileAccessRead] cannot rename the download to %s, errno[%d].\r\n",
                         pLocalFile, errno);
            nRet = QX3D_RGBD_E_PARAMETER;
        }
    }
    unlink(chTemp);
    rmdir(chFolder);
    return nRet;
}

}  // namespace qx::device

using qx::device::StagedSessionBuffer;

// Grows only the buffers of the outputs asked for: an output handed out
// earlier (the registered map of a frame being assembled or delivered, a
// point cloud) stays in place while a larger map is converted for the other.
// A larger buffer is made beside the one in use and replaces it only when
// the conversion succeeds, so a failing conversion leaves an earlier output
// where and as it was.
uint32_t CManager::GrowConvertBuffers(int64_t nPixels, StagedSessionBuffer<uint8_t>* pDepth,
                                      StagedSessionBuffer<float>* pPoints) {
    if (pDepth != nullptr && !pDepth->Reserve(static_cast<uint64_t>(nPixels) * 2)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] m_pDepthBuffer malloc failed.\r\n");
        return QX3D_RGBD_E_RESOURCE;
    }
    if (pPoints != nullptr && !pPoints->Reserve(static_cast<uint64_t>(nPixels) * 3 * sizeof(float))) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] m_pPointBuffer new failed.\r\n");
        return QX3D_RGBD_E_RESOURCE;
    }
    return 0;
}

uint32_t CManager::EnsureConvertCalib(uint32_t nWidth) {
    if (m_nCalibLoaded == static_cast<int32_t>(nWidth)) {
        return 0;
    }
    m_nCalibLoaded = 0;
    _QX3D_RGBD_DEVICE_INFO_ stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    _QX_CC_DEVICE_INFO_ stCamera;
    std::memset(&stCamera, 0, sizeof(stCamera));
    const uint32_t nInfo = CamGetDeviceInfo(&stInfo, &stCamera);
    if (nInfo != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] Get CamGetDeviceInfo failed, nRet:[%#x].\r\n", nInfo);
        return QX3D_RGBD_E_NODATA;
    }
    char chSerial[sizeof(stInfo.chSerialNumber) + 1] = {0};
    std::memcpy(chSerial, stInfo.chSerialNumber, sizeof(stInfo.chSerialNumber));
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[DepthMapConvert] RGBDSensorCali camSerialNum(%s).\r\n", chSerial);
    char chFile[128];
    MakeCalibFileNameOf(stCamera, chFile, sizeof(chFile));
    // The file the open downloaded, where it put it (the working folder may
    // have changed since). The name of the serial in the working folder when
    // there was no download, or when that folder was moved away under its
    // name (the working folder moves with it).
    const char* pFile = chFile;
    if (!m_strCalibFile.empty() && access(m_strCalibFile.c_str(), F_OK) == 0) {
        pFile = m_strCalibFile.c_str();
    }
    const uint32_t nRet =
        qx::device::loadConvertCalib(pFile, nWidth, m_fDepthIntrinsics, m_fDepthToColour, m_fColourIntrinsics);
    if (nRet != 0) {
        return nRet;
    }
    m_nCalibLoaded = static_cast<int32_t>(nWidth);
    return 0;
}

uint32_t CManager::EnsureDepthConverter() {
    if (m_pDepthConvert != nullptr) {
        return 0;
    }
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
    return 0;
}

uint32_t CManager::RunDepthConvert(const _QX3D_RGBD_IMAGE_DATA_* pstDepthIn, uint8_t* pRegistered, float* pPoints) {
    const bool bRegister = pRegistered != nullptr;
    const uint32_t nWidth = pstDepthIn->nWidth;
    const uint32_t nHeight = pstDepthIn->nHeight;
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
    if (bRegister) {
        stIn.pT = m_fDepthToColour;
        stIn.pK2 = m_fColourIntrinsics;
    }
    stIn.pDist = nullptr;
    stOut.pPoints32 = pPoints;
    stOut.stRegistered.width = static_cast<int32_t>(nWidth);
    stOut.stRegistered.height = static_cast<int32_t>(nHeight);
    stOut.stRegistered.step[0] = static_cast<int32_t>(nWidth);
    stOut.stRegistered.plane[0] = pRegistered;
    const uint32_t nRet = m_pDepthConvert->HfrVmCalProcess(&stIn, &stOut);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert]  m_pDepthConvert->HfrVmCalProcess failed.nRet[%#x] \r\n",
                     nRet);
        return QX3D_RGBD_E_ALGORITHM;
    }
    return 0;
}

// m_nCalibLoaded holds the depth width the loaded calibration block was
// chosen for (0: nothing loaded), so a map of another width picks its block
// again.
uint32_t CManager::DepthMapConvert(_QX3D_RGBD_IMAGE_DATA_* pstDepthIn, _QX3D_RGBD_IMAGE_DATA_* pstDepthOut,
                                   _QX3D_RGBD_IMAGE_DATA_* pstPointsOut) {
    if (pstDepthIn == nullptr || (pstDepthOut == nullptr && pstPointsOut == nullptr)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] param is null, invalid \r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    uint32_t nRet = qx::device::checkDepthInput(pstDepthIn);
    if (nRet != 0) {
        return nRet;
    }
    const uint32_t nWidth = pstDepthIn->nWidth;
    const uint32_t nHeight = pstDepthIn->nHeight;
    const int64_t nPixels = static_cast<int64_t>(nWidth) * nHeight;

    // One conversion at a time per session: the buffers, the calibration and
    // the engine's memory are the session's.
    CQXMutexLock xLock(&m_xConvertMutex);
    // The engine reads the map as 16-bit samples, and the session buffers
    // this conversion grows and writes must not hold it (a point cloud
    // handed back earlier and passed in again would be freed or overwritten
    // while it is read): a map at an odd address or inside such a buffer is
    // converted from a copy.
    _QX3D_RGBD_IMAGE_DATA_ stDepthIn = *pstDepthIn;
    std::unique_ptr<uint16_t[]> pCopy;
    if (qx::device::mapNeedsCopy(stDepthIn, pstDepthOut != nullptr ? m_pDepthBuffer : nullptr, m_nDepthBufSize,
                                 pstPointsOut != nullptr ? reinterpret_cast<const uint8_t*>(m_pPointBuffer) : nullptr,
                                 m_nPointBufSize)) {
        pCopy.reset(new (std::nothrow) uint16_t[static_cast<size_t>(nPixels)]);
        if (pCopy == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[DepthMapConvert] copy of the depth map failed.\r\n");
            return QX3D_RGBD_E_RESOURCE;
        }
        std::memcpy(pCopy.get(), stDepthIn.pData, static_cast<size_t>(nPixels) * 2);
        stDepthIn.pData = reinterpret_cast<uint8_t*>(pCopy.get());
    }
    StagedSessionBuffer<uint8_t> stDepthBuf(&m_pDepthBuffer, &m_nDepthBufSize);
    StagedSessionBuffer<float> stPointBuf(&m_pPointBuffer, &m_nPointBufSize);
    nRet = GrowConvertBuffers(nPixels, pstDepthOut != nullptr ? &stDepthBuf : nullptr,
                              pstPointsOut != nullptr ? &stPointBuf : nullptr);
    if (nRet == 0) nRet = EnsureConvertCalib(nWidth);
    if (nRet == 0 && pstPointsOut != nullptr && !qx::device::pointsStayFinite(m_fDepthIntrinsics, nWidth, nHeight)) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                     "[DepthMapConvert] calibration fx[%g] fy[%g] cx[%g] cy[%g] gives points beyond the float range "
                     "for %u x %u.\r\n",
                     static_cast<double>(m_fDepthIntrinsics[0]), static_cast<double>(m_fDepthIntrinsics[1]),
                     static_cast<double>(m_fDepthIntrinsics[2]), static_cast<double>(m_fDepthIntrinsics[3]), nWidth,
                     nHeight);
        nRet = QX3D_RGBD_E_NODATA;
    }
    if (nRet == 0) nRet = EnsureDepthConverter();
    if (nRet == 0) {
        nRet = RunDepthConvert(&stDepthIn, pstDepthOut != nullptr ? stDepthBuf.Target() : nullptr,
                               pstPointsOut != nullptr ? stPointBuf.Target() : nullptr);
    }
    if (nRet != 0) {
        return nRet;
    }
    stDepthBuf.Commit();
    stPointBuf.Commit();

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

    const bool bDepth = nCoordinateType == QX3D_RGBD_COORDINATE_DEPTH;
    // The values come from this call's own download, read before it is
    // renamed to "RGBDSensorCali.xml": read back under that shared name they
    // could be another program's file.
    struct ReadOut {
        int64_t nWidth;
        uint32_t nParts;
        qx::device::CalibValues v;
        bool bChosen;
        uint32_t nRet;
    } stRead;
    std::memset(&stRead, 0, sizeof(stRead));
    stRead.nWidth = nWidth;
    stRead.nParts = bDepth ? qx::device::kPartDepthK : (qx::device::kPartColourK | qx::device::kPartDistortion);
    stRead.nRet = QX3D_RGBD_E_NODATA;
    auto readOut = [](const char* pFile, void* pUser) {
        ReadOut* p = static_cast<ReadOut*>(pUser);
        p->nRet = qx::device::readCalibFile(pFile, p->nWidth, "[GetCalibInfo]", p->nParts, &p->v, &p->bChosen);
    };
    {
        CQXMutexLock xFileLock(&qx::device::g_xCalibFileMutex.Get());
        nRet = qx::device::downloadDeviceFile(this, qx::device::kCalibDeviceFile, qx::device::kCalibReadOutFile,
                                              readOut, &stRead);
        if (nRet != 0) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[GetCalibInfo] Get FileAccessRead LSLSystemCali failed, nRet:[%#x].\r\n",
                         nRet);
            return nRet;
        }
        nRet = stRead.nRet;
        if (nRet != 0) {
            // Once a block was chosen the record is cleared, also on failure.
            if (stRead.bChosen) {
                std::memset(pstCalibInfo, 0, sizeof(*pstCalibInfo));
            }
            return nRet;
        }
    }
    const qx::device::CalibValues& v = stRead.v;
    const float* fK = bDepth ? v.fDepthK : v.fColourK;
    float fDist[5] = {0};
    if (!bDepth) {
        std::memcpy(fDist, v.fDist, sizeof(fDist));
    }
    std::memset(pstCalibInfo, 0, sizeof(*pstCalibInfo));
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
