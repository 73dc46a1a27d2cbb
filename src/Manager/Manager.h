// CManager: the device session behind every handle. One object per opened
// camera, created and destroyed only by the handle factory; the entry points
// forward to the methods below under the handle's mutex, except the ones
// marked unlocked. Every method returns 0 or a 0x8006xxxx code; a failed
// device enumeration hands back the camera-control library's own code.
//
// Lifetime: a session is freed only by QX3D_RGBD_CloseDevice (or by a failed
// open). The unlocked entry points pin the session in the handle factory, and
// the camera-library threads enter it only through the two trampolines,
// which count themselves in; the close first stops grabbing and unregisters
// both callbacks without the handle's mutex (PrepareClose), waits until no
// callback and no pinned call is inside, and only then frees.
#ifndef QX_MANAGER_H_
#define QX_MANAGER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

#include "CameraControlDefs.h"
#include "Qx3dRgbdApi.h"
#include "QxPlatform.h"

class CCameraModule;
class CDepthConvertVm;
namespace qx::device {
template <class T>
class StagedSessionBuffer;
}  // namespace qx::device

// How a session finds its camera.
enum _QX_BIND_WAYS_ : uint32_t {
    QX_BIND_FIRST = 0,     // the first camera found
    QX_BIND_BY_IP = 1,     // dotted IP text
    QX_BIND_BY_NAME = 2,   // model name
    QX_BIND_BY_SERIAL = 3  // serial number
};

// One image that arrived in a chunk of the current frame; the payload is a
// copy in a session buffer.
typedef struct _QX_CHUNK_IMAGE_ {
    uint8_t bPresent;
    uint32_t nChunkId;
    int32_t nImageType;  // the chunk header's type, read as signed
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nDataLen;  // payload bytes
    uint8_t* pData;     // session buffer holding the payload
} QX_CHUNK_IMAGE;

// Capacities the session starts with.
#define QX_IMAGE_BUF_DEFAULT_SIZE 0xA00000u  // 10 MB polling copy
#define QX_CHUNK_BUF_DEFAULT_SIZE 0x400000u  // 4 MB per chunk / RGBD buffer

class CManager {
public:
    CManager();
    ~CManager();
    CManager(const CManager&) = delete;
    CManager& operator=(const CManager&) = delete;

    // ------------------------------------------------------------ discovery
    // No session needed. nTLayerType is the camera library's mask (1, 4, 5).
    static uint32_t EnumDevices(uint32_t nTLayerType, _QX_CC_DEVICE_INFO_LIST_* pstCamList);
    // nDeviceType is the public mask 1..3.
    static uint32_t CamGetDeviceNumber(uint32_t nDeviceType, uint32_t* pDeviceNumber);
    // Fills min(found, nListSize) records, each zeroed first; *pDeviceNum gets
    // that count.
    static uint32_t GetDeviceList(uint32_t nDeviceType, _QX3D_RGBD_DEVICE_INFO_* pstDeviceList, uint32_t nListSize,
                                  uint32_t* pDeviceNum);
    // Dotted text of a host-order address into a 16-byte field; address 0 or
    // a null field: 0x80060004 and the field is untouched.
    static uint32_t GetIPString(char* pField, uint32_t nAddress);
    // 1 USB 2, 2 USB 3, 0 unknown, from the BCD USB version.
    static uint32_t GetUserUSBType(int32_t nBcdUsb);
    // 1 accessible, 0 not, or a code (null record, failed enumeration,
    // unknown serial number).
    static uint32_t CamIsAccessible(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo, uint32_t nAccessMode);
    // Public record from a camera-library record (zeroes it first).
    static void FillPublicDeviceInfo(const _QX_CC_DEVICE_INFO_* pstCam, _QX3D_RGBD_DEVICE_INFO_* pstOut);
    // Local name of the calibration download, "RGBDSensorCali_<serial>.xml":
    // the serial field is read bounded by nWidth (at most 64) and every
    // character outside [A-Za-z0-9._-] becomes '_', as does a serial of "."
    // or "..", so that a camera cannot steer the path; such a changed name
    // ends in "~" and a hash of the serial ("RGBDSensorCali_a_b~1234abcd.xml"),
    // so that serials alike but for those characters keep apart. Everyone who
    // forms this name uses this function.
    static void MakeCalibFileName(const char* pSerialField, size_t nWidth, char* pOut, size_t nOutSize);
    // The serial number that a public record's 16-byte serial field names,
    // as a text into pOut (nOutSize bytes, at least 65). The field holds only
    // the first 16 characters of a USB serial, so a full field may be the
    // start of a longer one (callers pass the list for USB records only):
    // when no camera of pstList (may be null) has exactly the field's serial
    // and exactly one USB camera has a longer serial that begins with it,
    // that serial is meant; otherwise the field's own text.
    static void SerialOfRecord(const char* pField, size_t nFieldWidth, const _QX_CC_DEVICE_INFO_LIST_* pstList,
                               char* pOut, size_t nOutSize);
    // 1 for a dotted IPv4 text of four groups of 1-3 digits, each <= 255, with
    // its NUL within 16 bytes; else 0.
    static uint32_t IsValid(const char* pText);

    // ------------------------------------------------------------ life
    uint32_t LoadLogConfig();
    void ResetMember();
    // First step of every open: image buffer and fetch mutex.
    uint32_t Init();
    // Close: stop, close and destroy the camera handle, free everything.
    // Harmless when run twice.
    uint32_t DeInit();
    // Frees every buffer, the depth converter and the rescale handle, and
    // destroys the fetch mutex. Capacities are kept.
    void Release();

    // Binding (a session is bound at most once).
    uint32_t BindDevice(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo);
    uint32_t BindDeviceByIP(const char* pIP);
    uint32_t BindDeviceByName(const char* pDeviceName);
    uint32_t BindDeviceBySerialNumber(const char* pSerialNumber);
    uint32_t BindDevBySomeWay(uint32_t nWay, const char* pText);
    // 1 when found (*pIndex set), else 0.
    static uint32_t CompareBindParm(uint32_t nWay, const char* pText, const _QX_CC_DEVICE_INFO_LIST_* pstList,
                                    uint32_t* pIndex);
    uint32_t CreateHandle(_QX_CC_DEVICE_INFO_* pstDevInfo);

    // The open proper: open, buffer count, fixed node settings, calibration
    // download.
    uint32_t ConnectDevice();
    uint32_t SetWorkModeAfterOpen();
    uint32_t SetSoftTriggerSwitchAfterOpen();
    uint32_t Start();
    // Stops grabbing in one go; the close path uses it.
    uint32_t Stop();
    // QX3D_RGBD_Stop in three steps, so that the wait for a running frame
    // callback happens without the handle's mutex (the callback may be
    // waiting for that mutex). BeginStop and EndStop run under the handle's
    // mutex; between them the session counts as stopping: it is still
    // grabbing for Start (which fails) and already stopped for another Stop
    // (which fails too). StopGrabbingUnlocked runs without the mutex and,
    // once it returns, no frame callback of the session runs or starts.
    // When StopGrabbing fails, EndStop leaves the session grabbing, so that
    // Stop can be tried again (and a close still stops and closes).
    uint32_t BeginStop();
    uint32_t StopGrabbingUnlocked();
    void EndStop(uint32_t nStopResult);
    uint32_t CamGetDeviceInfo(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo);
    // The same, also handing back the camera library's own record
    // (pstCamera, may be null), whose USB serial is not cut to the public
    // record's 16 bytes.
    uint32_t CamGetDeviceInfo(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo, _QX_CC_DEVICE_INFO_* pstCamera);
    // MakeCalibFileName with the whole serial of the camera's own record, so
    // that two cameras whose serials share the public record's 16 bytes
    // never share one local file.
    static void MakeCalibFileNameOf(const _QX_CC_DEVICE_INFO_& stCamera, char* pOut, size_t nOutSize);

    // Exceptions. The pair (callback, user) is stored and read as one.
    // Unlocked (pinned): QX3D_RGBD_RegisterExceptionCallBack.
    uint32_t RegisterExceptionCB(QX3D_RGBD_EXCEPTION_CALLBACK cbException, void* pUser);
    void AllEventCallBack(_QX3D_RGBD_EXCEPTION_INFO_* pstInfo);

    // ------------------------------------------------------------ close
    // Run by QX3D_RGBD_CloseDevice without the handle's mutex, after the
    // factory refuses new calls on the handle: stops grabbing, unregisters
    // the frame and exception callbacks at the camera library and waits
    // until no callback runs inside this session.
    void PrepareClose();
    // True when the calling thread is inside a callback of this session
    // (closing from there would wait for itself).
    bool IsInOwnCallback() const;
    // Whether a close or stop of this session may wait for its callbacks on
    // the calling thread: 0x80060003 (logged under pWho) when the thread is
    // inside a callback of this session, or inside a callback of another
    // session while a callback of this one runs (that callback may be
    // waiting for the caller's session: two callbacks closing each other's
    // sessions would wait for each other for ever); else 0.
    uint32_t CheckCallbackCaller(const char* pWho) const;

    // The two kinds of callback a camera-library thread runs in a session.
    enum CallbackKind : uint32_t { kFrameCallback = 0, kExceptionCallback = 1 };
    // Whether a registration of the given kind may wait for a running
    // callback of that kind on the calling thread. The camera adapter makes a
    // registration wait until a callback of the old pair that runs on another
    // thread has returned; when the caller itself runs inside a callback,
    // that callback may be waiting in a registration for the caller's own
    // callback to return, and the two would wait for each other for ever.
    // So, from inside any callback: 0x80060003 (logged under pWho) while a
    // callback of this kind of this session runs on another thread; else 0
    // (also for a callback that registers its own kind on its own thread,
    // which waits for nothing). Whichever of two such callers checks last
    // sees the other one inside its callback, so at most one of them waits.
    uint32_t CheckRegistrationCaller(CallbackKind eKind, const char* pWho) const;

    // Camera threads inside the session's callbacks of either kind.
    int32_t CallbacksInside() const { return m_anKindInside[0].load() + m_anKindInside[1].load(); }

    // Counts a camera-library thread in while it runs inside the session;
    // marks the thread as inside this session's callback of the given kind.
    class CCallbackScope {
    public:
        CCallbackScope(CManager* pManager, CallbackKind eKind);
        ~CCallbackScope();
        CCallbackScope(const CCallbackScope&) = delete;
        CCallbackScope& operator=(const CCallbackScope&) = delete;

    private:
        friend class CManager;
        CManager* m_pManager;
        CallbackKind m_eKind;
        const CCallbackScope* m_pPrevious;
    };

    // ------------------------------------------------------------ parameters
    // Unlocked: QX3D_RGBD_SoftTrigger / QX3D_RGBD_Execute.
    uint32_t CamSetCommandValue(const char* strKey);
    // Unlocked: QX3D_RGBD_GetParam.
    uint32_t CamGetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue);
    uint32_t CamSetValue(const char* strKey, _QX3D_RGBD_PARAM_* pstValue);
    uint32_t GetCamParamsType(const char* strName, _QX3D_RGBD_PARAM_* pstValue);

    uint32_t GetCameraXML(uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen);
    uint32_t XML_GetNodeAccessMode(const char* strName, Qx3dRgbdAccessMode* penAccessMode);
    uint32_t SetImageNodeNum(uint32_t nNum);
    uint32_t InvalidateNodes();
    uint32_t ReadAddressMem(void* pBuffer, int64_t nAddress, int64_t nLength);
    uint32_t WriteAddressMem(const void* pBuffer, int64_t nAddress, int64_t nLength);
    uint32_t FileAccessRead(_QX_CC_FILE_ACCESS_T* pstFileAccess);
    uint32_t FileAccessWrite(_QX_CC_FILE_ACCESS_T* pstFileAccess);
    uint32_t CalibFileExport(const char* pDevFileName, const char* pLocalFileName);
    uint32_t CalibFileImport(const char* pDevFileName, const char* pLocalFileName);
    uint32_t PropertyExport(const char* pFileName);
    uint32_t PropertyImport(const char* pFileName);
    uint32_t LocalUpgrade(const char* pFilePathName);
    uint32_t GetUpgradeProcess(uint32_t* pnProcess);
    uint32_t SetGvcpTimeout(uint32_t nMillisec);
    uint32_t GetGvcpTimeout(uint32_t* pnMillisec);
    // Network settings of the bound (not necessarily opened) camera.
    uint32_t SetIpConfig(_QX3D_RGBD_IP_CONFIG_* pstIpConfig);

    // ------------------------------------------------------------ frame path
    // Unlocked (pinned): QX3D_RGBD_RegisterFrameCallBack.
    uint32_t RegisterFrameCallBack(QX3D_RGBD_FRAME_CALLBACK cbOutput, void* pUser);
    // Camera-library thread, through VirtualImageCallBack.
    void ImageCallBack(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo);
    // Unlocked (pinned): QX3D_RGBD_FetchFrame. The wait for a frame holds no
    // lock, so a Stop or close from another thread ends it at once (with the
    // camera library's failure, 0x80060006); the copy and the assembly into
    // the session's buffers run under the fetch mutex, one caller at a time.
    uint32_t FetchFrame(_QX3D_RGBD_FRAME_DATA_* pstFrameData, uint32_t nTimeOut);
    void ClearAllLocalData();
    uint32_t UpdateChunkDataToLocal(_QX_CHUNK_DATA_CONTENT_* pstChunkList, uint32_t nChunkCount, uint32_t nWidth,
                                    uint32_t nHeight);
    uint32_t FillFrameData(_QX3D_RGBD_FRAME_DATA_* pstFrameData);
    // The output images of FillFrameData, one helper each; *pbSound /
    // *pbMade say whether the image is delivered. FillHalfImages returns the
    // number of half images made (0 or 2).
    uint32_t FillMainImage(_QX3D_RGBD_IMAGE_DATA_* pstMain, bool* pbSound);
    uint32_t FillColourImage(const _QX3D_RGBD_IMAGE_DATA_* pstMain, _QX3D_RGBD_IMAGE_DATA_* pstColour, bool* pbSound);
    uint32_t FillHalfImages(const _QX3D_RGBD_IMAGE_DATA_* pstMain, _QX3D_RGBD_IMAGE_DATA_* pstHalves);
    uint32_t FillRgbdImage(const _QX3D_RGBD_IMAGE_DATA_* pstMain, const _QX3D_RGBD_IMAGE_DATA_* pstColour,
                           _QX3D_RGBD_IMAGE_DATA_* pstRgbd, bool* pbMade);
    uint32_t RgbResolutionAlign(_QX3D_RGBD_IMAGE_DATA_* pstDepth, _QX3D_RGBD_IMAGE_DATA_* pstColour);

    // ------------------------------------------------------------ depth
    // Unlocked from QX3D_RGBD_MapDepthToPointCloud. pstDepthOut (registered
    // depth, may be pstDepthIn) and pstPointsOut may each be null, not both.
    uint32_t DepthMapConvert(_QX3D_RGBD_IMAGE_DATA_* pstDepthIn, _QX3D_RGBD_IMAGE_DATA_* pstDepthOut,
                             _QX3D_RGBD_IMAGE_DATA_* pstPointsOut);
    // Unlocked: QX3D_RGBD_GetCalibInfo. nCoordinateType 1 depth camera, 2
    // colour camera.
    uint32_t GetCalibInfo(int32_t nCoordinateType, _QX3D_RGBD_CALIB_INFO_* pstCalibInfo);

private:
    friend struct CManagerTestAccess;  // tests look at the session's state

    // Frame-path and depth-conversion parts of Release.
    void ReleaseRescale();
    void ReleaseDepthConvert();

    // Steps of DepthMapConvert, under the conversion lock: room for nPixels
    // in the buffers of the outputs asked for (a null stage: not asked
    // for), made beside the buffers in use; the calibration block for nWidth
    // (loaded again when the width changes), the engine, the conversion
    // itself into pRegistered and pPoints (null: not asked for).
    uint32_t GrowConvertBuffers(int64_t nPixels, qx::device::StagedSessionBuffer<uint8_t>* pDepth,
                                qx::device::StagedSessionBuffer<float>* pPoints);
    uint32_t EnsureConvertCalib(uint32_t nWidth);
    uint32_t EnsureDepthConverter();
    uint32_t RunDepthConvert(const _QX3D_RGBD_IMAGE_DATA_* pstDepthIn, uint8_t* pRegistered, float* pPoints);
    // The adapter when the camera is bound and opened, else null (and the
    // refusal is logged with pWho).
    CCameraModule* OpenedCamera(const char* pWho);

    // ---- the session's data, in this order. Every buffer comes from
    // malloc/calloc/memalign and is freed with free by Release.
    // Application callbacks; each pair is stored and read under
    // m_xCallbackPair (never held while a callback runs).
    QX3D_RGBD_FRAME_CALLBACK m_cbFrame;
    void* m_pFrameUser;
    QX3D_RGBD_EXCEPTION_CALLBACK m_cbException;
    void* m_pExceptionUser;

    CCameraModule* m_pcCamera;         // owned; null until bound
    std::atomic<uint8_t> m_bGrabbing;  // 1 between start and stop
    std::atomic<uint8_t> m_bOpened;    // 1 while the device is open

    // Polling: serialises FetchFrame's copy and assembly.
    pthread_mutexattr_t m_stFetchMutexAttr;
    pthread_mutex_t m_xFetchMutex;
    uint8_t m_bFetchMutexCreated;
    uint8_t* m_pImageBufAddr;  // polling copy of the main image
    uint32_t m_nImageBufSize;

    // Held by the camera thread while a frame is assembled and handed out.
    CQXMutex m_xFrameMutex;

    // Local frame data.
    uint8_t m_bMainImage;
    uint8_t* m_pMainImage;
    _QX_FRAME_OUT_INFO_EX_ m_stFrameInfo;
    QX_CHUNK_IMAGE m_stExtendImage;  // chunk 0xA5A53D0B (colour)
    QX_CHUNK_IMAGE m_stDemaImage;    // chunk 0xA5A53D11 (two halves)
    uint8_t* m_pExtendImageData;
    uint32_t m_nExtendImageSize;
    uint8_t* m_pDemaImageData;
    uint32_t m_nDemaImageSize;
    uint8_t* m_pRgbdImageData;
    uint32_t m_nRgbdImageSize;
    std::atomic<uint32_t> m_nLastFrameNum;

    // Depth conversion.
    uint8_t* m_pDepthBuffer;   // width x height x 2 bytes
    float* m_pPointBuffer;     // width x height x 3 floats
    uint32_t m_nDepthBufSize;  // bytes of m_pDepthBuffer
    uint32_t m_nPointBufSize;  // bytes of m_pPointBuffer
    int32_t m_nCalibLoaded;
    float m_fDepthIntrinsics[4];   // fx, fy, cx, cy
    float m_fDepthToColour[16];    // row-major 4x4 (R | t)
    float m_fColourIntrinsics[4];  // fx, fy, cx, cy
    CDepthConvertVm* m_pDepthConvert;

    // Session keys "ImageAlign", "ResolutionAlign", "OutputRgbd".
    std::atomic<uint32_t> m_nImageAlign;
    std::atomic<uint32_t> m_nResolutionAlign;
    std::atomic<uint32_t> m_nOutputRgbd;

    // Colour rescale.
    void* m_pRescaleHandle;
    uint8_t* m_pRescaleBuffer;

    std::atomic<uint32_t> m_nSoftTriggerFlag;  // 1 once switched to software trigger
    uint32_t m_nDeviceType;                    // camera library's transport: 1 GigE, 4 USB

    // ---- additions of this implementation
    uint32_t m_nRescaleBufSize;              // capacity of m_pRescaleBuffer
    uint8_t m_bHasLogRef;                    // this session's CreateAsyncLog succeeded
    std::mutex m_xCallbackPair;              // guards the two callback pairs; a leaf lock
    std::atomic<int32_t> m_anKindInside[2];  // camera threads inside the session, by CallbackKind
    std::atomic<uint8_t> m_bStopping;        // 1 from BeginStop to EndStop
    uint8_t m_bFrameInCallback;              // 1 while the frame callback runs; guarded by m_xFetchMutex
    CQXMutex m_xConvertMutex;                // serialises DepthMapConvert
    // The calibration file the open downloaded, by the absolute name it had
    // then (empty: not downloaded, the name is formed from the serial at
    // use); guarded by m_xConvertMutex.
    std::string m_strCalibFile;
};

// Handed to the camera adapter as the exception callback; pUser is the
// session. Camera-library thread.
void VirtualAllEventCallBack(unsigned int nMsgType, void* pUser);
// Handed to the camera adapter as the image callback; pUser is the session.
// Like VirtualAllEventCallBack it holds a CManager::CCallbackScope for as long
// as it runs inside the session, so that a close waits for it and a close
// from inside it is refused.
void VirtualImageCallBack(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pstFrameInfo, void* pUser);

namespace qx::device {
// The camera's calibration file on the device; the open downloads it under
// the name CManager::MakeCalibFileName forms.
inline constexpr const char* kCalibDeviceFile = "RGBDSensorCali";

// Downloads the session's device file pDevFile to pLocalFile through a file
// in a private folder (mode 0700) made beside it, renamed over pLocalFile, so
// that nothing planted under pLocalFile or the download's own name (a
// symbolic link) is ever opened or followed. The folder is always removed.
// 0 or the download's code (0x80060004 when the file cannot be made).
// pfnRead (may be null) is called with the private file's path and pUser
// once the download is complete, before the rename: what it reads is this
// download, whatever another program writes under pLocalFile meanwhile.
uint32_t downloadDeviceFile(CManager* pManager, const char* pDevFile, const char* pLocalFile,
                            void (*pfnRead)(const char* pFile, void* pUser) = nullptr, void* pUser = nullptr);
}  // namespace qx::device

#endif  // QX_MANAGER_H_
