// Public interface of the device layer of libQx3dRgbd.so.
//
// Records, enumerations, result codes and callback signatures that cross the
// QX3D_RGBD_* interface, and the entry points themselves. Every record is
// plain data with a fixed binary layout (x86-64, natural alignment, little
// endian); sizes and offsets are pinned below with static_assert. Pointers
// inside records point into library memory (frames) or caller memory (file
// names, buffers); records own nothing.
//
// What the library needs at run time. libQx3dRgbd.so links only the C and
// C++ run-time libraries and libtinyxml2; an application that calls only the
// algorithms (the QXB*, PR* and ZVA_ headers beside this one) needs nothing
// more. Two platform libraries are loaded when first needed, by file name,
// from the library's own folder, <that folder>/../../lib/linux64, then the
// dynamic linker's folders for it (LD_LIBRARY_PATH, its run path, the system
// folders and cache), never from the current directory:
//   - "libQxCameraControl.so", by every call that touches a camera; without
//     it those calls return 0x8006000B (and the next call looks again);
//   - "libFramix.so", at the first colour rescale of a frame in the process
//     (the session key "ResolutionAlign" below, on a GigE camera whose colour
//     image differs in size from its depth map); without it such frames fail
//     with 0x8006000B (the callback way drops them) and frames with
//     "ResolutionAlign" 0 still arrive. The outcome of this load stands for
//     the life of the process.
//
// Files in the current working directory. Opening a camera creates the log
// folder "./Qx3dRgbdLog" (log files Qx3dRgbd_00.log and Qx3dRgbd_01.log,
// 100 MB each by default) and stores the calibration file downloaded from
// the camera as "RGBDSensorCali_<serial number>.xml" (a character of the
// serial outside A-Z, a-z, 0-9, '.', '_' and '-' becomes '_', and such a
// name ends in '~' and eight hex digits of a hash of the serial); every
// QX3D_RGBD_GetCalibInfo writes it again as "RGBDSensorCali.xml". An
// optional "Qx3dRgbdCfg.ini" there is read at open: [LogConfig] LogSize (MB
// per log file, 5..1000), [Debug] DebugMode (1: debug lines) and
// [CameraConfig] BufferNode (the camera library's buffer count; this one is
// looked for under the folder prefix in g_strCurrentDllPath, by default the
// current directory too). Run the application from a folder it may write
// into.
#ifndef QX_QX3D_RGBD_API_H_
#define QX_QX3D_RGBD_API_H_

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define QX3D_RGBD_API __attribute__((visibility("default")))

/* ---------------------------------------------------------------------------
 * Result codes (Qx3dRgbdErrorCode). Every QX3D_RGBD_* call returns one of these
 * 32-bit values; 0 is success. The remaining 0x8006xxxx values are
 * translations of camera-control-library codes. A failed device enumeration
 * hands the camera-control library's own code back unchanged.
 * ------------------------------------------------------------------------- */
typedef uint32_t Qx3dRgbdErrorCode;
#define QX3D_RGBD_OK 0x00000000u               /* success */
#define QX3D_RGBD_E_HANDLE 0x80060000u         /* invalid or unknown handle */
#define QX3D_RGBD_E_SUPPORT 0x80060001u        /* camera library lacks a function */
#define QX3D_RGBD_E_BUFFER 0x80060002u         /* translation only */
#define QX3D_RGBD_E_CALLORDER 0x80060003u      /* wrong state or call order */
#define QX3D_RGBD_E_PARAMETER 0x80060004u      /* bad parameter, no match */
#define QX3D_RGBD_E_RESOURCE 0x80060005u       /* out of memory */
#define QX3D_RGBD_E_NODATA 0x80060006u         /* no data */
#define QX3D_RGBD_E_PRECONDITION 0x80060007u   /* translation only */
#define QX3D_RGBD_E_VERSION 0x80060008u        /* translation only */
#define QX3D_RGBD_E_NOENOUGH_BUF 0x80060009u   /* translation only */
#define QX3D_RGBD_E_ABNORMAL_IMAGE 0x8006000Au /* translation only */
#define QX3D_RGBD_E_LOAD_LIBRARY 0x8006000Bu   /* a library or function is missing */
#define QX3D_RGBD_E_ALGORITHM 0x8006000Cu      /* depth conversion failed */
#define QX3D_RGBD_E_ACCESS_DENIED 0x8006000Eu  /* translation only */
#define QX3D_RGBD_E_GC_GENERIC 0x8006000Fu     /* translation only */
#define QX3D_RGBD_E_UNKNOW 0x800600FFu         /* any other camera-library code */

/* Version of this library as reported by QX3D_RGBD_GetSDKVersion, and as one
 * word (major in bits 24-31, minor in 16-23, revision in 0-15) in the log. */
#define QX3D_RGBD_VERSION_MAJOR 1u
#define QX3D_RGBD_VERSION_MINOR 1u
#define QX3D_RGBD_VERSION_REVISION 0u
#define QX3D_RGBD_VERSION_WORD 0x1010000u

/* ---------------------------------------------------------------------------
 * Enumerations
 * ------------------------------------------------------------------------- */

/* Image-type code of an image record (64-bit). The library creates the three
 * codes below; every other value is the camera's pixel format, passed on. */
typedef uint64_t Qx3dRgbdImageType;
#define QX3D_RGBD_IMAGE_DEPTH_16U 0x011000B8u  /* one u16 depth per pixel */
#define QX3D_RGBD_IMAGE_POINT_32F 0x026000C0u  /* three f32 (x, y, z) per pixel */
#define QX3D_RGBD_IMAGE_RGBD_40BIT 0x82283007u /* 5 bytes: colour planes 0, 1, 2, depth low, high */

/* Stream kind byte of an image record (USB devices only). */
typedef enum Qx3dRgbdStreamType {
    QX3D_RGBD_STREAM_DEPTH = 1,
    QX3D_RGBD_STREAM_COLOR = 2,
    QX3D_RGBD_STREAM_FIRST_HALF = 3,
    QX3D_RGBD_STREAM_SECOND_HALF = 4
} Qx3dRgbdStreamType;

/* Transport of a camera; the enumeration calls take a mask of these
 * (1 GigE, 2 USB, 3 both; anything else is refused with 0x80060004). */
typedef enum Qx3dRgbdDeviceType { QX3D_RGBD_DEVICE_GIGE = 1, QX3D_RGBD_DEVICE_USB = 2 } Qx3dRgbdDeviceType;

/* Type of a parameter value; 0 and values above 5 are refused. */
typedef enum Qx3dRgbdParamType {
    QX3D_RGBD_PARAM_BOOL = 1,
    QX3D_RGBD_PARAM_INT = 2,
    QX3D_RGBD_PARAM_FLOAT = 3,
    QX3D_RGBD_PARAM_ENUM = 4,
    QX3D_RGBD_PARAM_STRING = 5
} Qx3dRgbdParamType;

/* Argument of QX3D_RGBD_GetCalibInfo. */
typedef enum Qx3dRgbdCoordinateType {
    QX3D_RGBD_COORDINATE_DEPTH = 1, /* camera matrix only */
    QX3D_RGBD_COORDINATE_COLOR = 2  /* camera matrix and distortion */
} Qx3dRgbdCoordinateType;

/* Mode of an IP configuration; other values are refused with 0x80060004. */
typedef enum Qx3dRgbdIpCfgMode {
    QX3D_RGBD_IPCFG_STATIC = 1,
    QX3D_RGBD_IPCFG_DHCP = 2,
    QX3D_RGBD_IPCFG_LLA = 4
} Qx3dRgbdIpCfgMode;

/* Access mode of a camera node, as the camera-control library reports it;
 * the library hands the value back unchanged. */
typedef enum Qx3dRgbdAccessMode {
    QX3D_RGBD_ACCESS_NI = 0, /* not implemented */
    QX3D_RGBD_ACCESS_NA = 1, /* not available */
    QX3D_RGBD_ACCESS_WO = 2, /* write only */
    QX3D_RGBD_ACCESS_RO = 3, /* read only */
    QX3D_RGBD_ACCESS_RW = 4  /* read and write */
} Qx3dRgbdAccessMode;

/* ---------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------- */

/* One camera as the enumeration and QX3D_RGBD_GetDeviceInfo describe it
 * (272 bytes). GigE and USB cameras fill the device-specific part
 * differently; fields a call does not write keep what the caller's memory
 * held. Dotted address texts are exactly 16 bytes. */
typedef struct _QX3D_RGBD_DEVICE_INFO_ {
    char chManufacturerName[32];         /* 0 */
    char chModelName[32];                /* 32 */
    char chDeviceVersion[32];            /* 64 */
    char chManufacturerSpecificInfo[48]; /* 96: USB: vendor name */
    char chSerialNumber[16];             /* 144 */
    char chUserDefinedName[16];          /* 160 */
    uint32_t nDeviceType;                /* 176: Qx3dRgbdDeviceType */
    union {
        struct {
            uint8_t chMacAddress[6];      /* 180: most significant byte first */
            uint8_t nReserved[2];         /* 186: not written */
            uint32_t nCurrentIpCfg;       /* 188: camera's IP-configuration word */
            char chCurrentIp[16];         /* 192 */
            char chCurrentSubNetMask[16]; /* 208 */
            char chDefaultGateWay[16];    /* 224 */
            char chNetExport[16];         /* 240: host interface that reaches the camera */
        } stGigEInfo;
        struct {
            uint32_t nVendorId;    /* 180 */
            uint32_t nProductId;   /* 184 */
            uint32_t nUsbType;     /* 188: 1 USB 2, 2 USB 3, 0 unknown */
            char chDeviceGUID[16]; /* 192: first 16 bytes, no terminator guaranteed */
        } stUsbInfo;
    } stSpecialInfo;
    uint8_t nReserved[16]; /* 256: not written */
} _QX3D_RGBD_DEVICE_INFO_;

/* One image (56 bytes). pData points into memory owned by the library. */
typedef struct _QX3D_RGBD_IMAGE_DATA_ {
    uint64_t nImageType;   /* 0: Qx3dRgbdImageType or the camera's pixel format */
    uint32_t nWidth;       /* 8 */
    uint32_t nHeight;      /* 12 */
    uint8_t* pData;        /* 16 */
    uint32_t nDataLen;     /* 24: bytes */
    uint32_t nFrameNum;    /* 28 */
    uint64_t nTimeStamp;   /* 32: camera tick count */
    uint8_t nStreamType;   /* 40: Qx3dRgbdStreamType (USB only) */
    uint8_t nReserved[15]; /* 41 */
} _QX3D_RGBD_IMAGE_DATA_;

#define QX3D_RGBD_MAX_IMAGES_PER_FRAME 10

/* One assembled frame (584 bytes); nImageCount entries of stImageData are
 * valid (the library writes at most four). */
typedef struct _QX3D_RGBD_FRAME_DATA_ {
    uint32_t nImageCount;                                               /* 0 */
    _QX3D_RGBD_IMAGE_DATA_ stImageData[QX3D_RGBD_MAX_IMAGES_PER_FRAME]; /* 8 */
    uint8_t nReserved[16];                                              /* 568 */
} _QX3D_RGBD_FRAME_DATA_;

/* Integer value record: all four values are written by a get; a set reads
 * nCurValue only. */
typedef struct _QX3D_RGBD_INTPARAM_ {
    int64_t nCurValue;
    int64_t nMax;
    int64_t nMin;
    int64_t nInc;
} _QX3D_RGBD_INTPARAM_;

/* Float value record: the camera-control library writes the whole record on
 * a get; a set reads fCurValue only. */
typedef struct _QX3D_RGBD_FLOATPARAM_ {
    float fCurValue;
    float fMax;
    float fMin;
    float fInc;
} _QX3D_RGBD_FLOATPARAM_;

#define QX3D_RGBD_MAX_ENUM_ENTRIES 64

/* Enumeration value record: the camera-control library writes the whole
 * record on a get; a set reads nCurValue only. */
typedef struct _QX3D_RGBD_ENUMPARAM_ {
    uint32_t nCurValue;
    uint32_t nSupportedNum;
    uint32_t nSupportValue[QX3D_RGBD_MAX_ENUM_ENTRIES];
} _QX3D_RGBD_ENUMPARAM_;

/* String value record: NUL-terminated current text first. */
typedef struct _QX3D_RGBD_STRINGPARAM_ {
    char chCurValue[256];
    int64_t nMaxLength;
} _QX3D_RGBD_STRINGPARAM_;

/* A typed value of one named parameter (288 bytes). For bool a set reads the
 * u32 at offset 8 (non-zero is true); a get writes the bool at offset 8. */
typedef struct _QX3D_RGBD_PARAM_ {
    uint32_t enParamType; /* 0: Qx3dRgbdParamType */
    union {
        bool bBoolValue;
        uint32_t nBoolWord;
        _QX3D_RGBD_INTPARAM_ stIntValue;
        _QX3D_RGBD_FLOATPARAM_ stFloatValue;
        _QX3D_RGBD_ENUMPARAM_ stEnumValue;
        _QX3D_RGBD_STRINGPARAM_ stStringValue;
        uint8_t nReserved[280];
    } ParamInfo; /* 8 */
} _QX3D_RGBD_PARAM_;

/* Calibration of one camera of the device (100 bytes); cleared by the
 * library before it is filled. */
typedef struct _QX3D_RGBD_CALIB_INFO_ {
    float fIntrinsic[9];   /* 0: row-major fx, 0, cx, 0, fy, cy, 0, 0, 1 */
    float fDistortion[5];  /* 36: k1, k2, p1, p2, k3 (colour camera only) */
    uint8_t nReserved[44]; /* 56 */
} _QX3D_RGBD_CALIB_INFO_;

/* Network settings for QX3D_RGBD_SetIpConfig (52 bytes); the texts are read
 * only in static mode. */
typedef struct _QX3D_RGBD_IP_CONFIG_ {
    uint32_t nMode;               /* 0: Qx3dRgbdIpCfgMode */
    char chCurrentIp[16];         /* 4 */
    char chCurrentSubNetMask[16]; /* 20 */
    char chDefaultGateWay[16];    /* 36 */
} _QX3D_RGBD_IP_CONFIG_;

/* One exception message handed to the exception callback (264 bytes); it
 * lives only for the duration of the callback. Id 1: device went offline. */
typedef struct _QX3D_RGBD_EXCEPTION_INFO_ {
    uint32_t nExceptionId;    /* 0 */
    char chExceptionDes[260]; /* 4: NUL-terminated (GBK) text */
} _QX3D_RGBD_EXCEPTION_INFO_;

/* Library version (12 bytes). */
typedef struct _QX3D_RGBD_VERSION_INFO_ {
    uint32_t nMajor;
    uint32_t nMinor;
    uint32_t nRevision;
} _QX3D_RGBD_VERSION_INFO_;

/* File-transfer record of the camera-control library (144 bytes), passed
 * through unchanged by QX3D_RGBD_FileAccessRead/Write. Other headers that
 * describe the camera-control library test QX_CC_FILE_ACCESS_T_DEFINED. */
#ifndef QX_CC_FILE_ACCESS_T_DEFINED
#define QX_CC_FILE_ACCESS_T_DEFINED
typedef struct _QX_CC_FILE_ACCESS_T {
    const char* pUserFileName; /* 0: local (host) file */
    const char* pDevFileName;  /* 8: file on the device */
    uint32_t nReserved[32];    /* 16: zero */
} _QX_CC_FILE_ACCESS_T;
#endif

/* Frame callback: called on a camera-library thread with one assembled
 * frame, valid only for the duration of the call. */
typedef void (*QX3D_RGBD_FRAME_CALLBACK)(_QX3D_RGBD_FRAME_DATA_* pstFrameData, void* pUser);
/* Exception callback: called on a camera-library thread. */
typedef void (*QX3D_RGBD_EXCEPTION_CALLBACK)(_QX3D_RGBD_EXCEPTION_INFO_* pstExceptionInfo, void* pUser);

#ifdef __cplusplus
static_assert(sizeof(_QX3D_RGBD_DEVICE_INFO_) == 272, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, chModelName) == 32, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, chDeviceVersion) == 64, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, chManufacturerSpecificInfo) == 96, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, chSerialNumber) == 144, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, chUserDefinedName) == 160, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, nDeviceType) == 176, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stGigEInfo.chMacAddress) == 180, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stGigEInfo.nCurrentIpCfg) == 188, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stGigEInfo.chCurrentIp) == 192, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stGigEInfo.chCurrentSubNetMask) == 208, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stGigEInfo.chDefaultGateWay) == 224, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stGigEInfo.chNetExport) == 240, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stUsbInfo.nVendorId) == 180, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stUsbInfo.nProductId) == 184, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stUsbInfo.nUsbType) == 188, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, stSpecialInfo.stUsbInfo.chDeviceGUID) == 192, "device record");
static_assert(offsetof(_QX3D_RGBD_DEVICE_INFO_, nReserved) == 256, "device record");

static_assert(sizeof(_QX3D_RGBD_IMAGE_DATA_) == 56, "image record");
static_assert(offsetof(_QX3D_RGBD_IMAGE_DATA_, nWidth) == 8, "image record");
static_assert(offsetof(_QX3D_RGBD_IMAGE_DATA_, nHeight) == 12, "image record");
static_assert(offsetof(_QX3D_RGBD_IMAGE_DATA_, pData) == 16, "image record");
static_assert(offsetof(_QX3D_RGBD_IMAGE_DATA_, nDataLen) == 24, "image record");
static_assert(offsetof(_QX3D_RGBD_IMAGE_DATA_, nFrameNum) == 28, "image record");
static_assert(offsetof(_QX3D_RGBD_IMAGE_DATA_, nTimeStamp) == 32, "image record");
static_assert(offsetof(_QX3D_RGBD_IMAGE_DATA_, nStreamType) == 40, "image record");

static_assert(sizeof(_QX3D_RGBD_FRAME_DATA_) == 584, "frame record");
static_assert(offsetof(_QX3D_RGBD_FRAME_DATA_, stImageData) == 8, "frame record");
static_assert(offsetof(_QX3D_RGBD_FRAME_DATA_, nReserved) == 568, "frame record");

static_assert(sizeof(_QX3D_RGBD_PARAM_) == 288, "parameter record");
static_assert(offsetof(_QX3D_RGBD_PARAM_, ParamInfo) == 8, "parameter record");
static_assert(offsetof(_QX3D_RGBD_PARAM_, ParamInfo.stIntValue.nMax) == 16, "parameter record");
static_assert(offsetof(_QX3D_RGBD_PARAM_, ParamInfo.stIntValue.nMin) == 24, "parameter record");
static_assert(offsetof(_QX3D_RGBD_PARAM_, ParamInfo.stIntValue.nInc) == 32, "parameter record");
static_assert(offsetof(_QX3D_RGBD_PARAM_, ParamInfo.stFloatValue.fCurValue) == 8, "parameter record");
static_assert(offsetof(_QX3D_RGBD_PARAM_, ParamInfo.stEnumValue.nCurValue) == 8, "parameter record");
static_assert(offsetof(_QX3D_RGBD_PARAM_, ParamInfo.stStringValue.chCurValue) == 8, "parameter record");
static_assert(sizeof(_QX3D_RGBD_ENUMPARAM_) <= 280 && sizeof(_QX3D_RGBD_STRINGPARAM_) <= 280, "parameter record");

static_assert(sizeof(_QX3D_RGBD_CALIB_INFO_) == 100, "calibration record");
static_assert(offsetof(_QX3D_RGBD_CALIB_INFO_, fDistortion) == 36, "calibration record");
static_assert(offsetof(_QX3D_RGBD_CALIB_INFO_, nReserved) == 56, "calibration record");

static_assert(sizeof(_QX3D_RGBD_IP_CONFIG_) == 52, "IP record");
static_assert(offsetof(_QX3D_RGBD_IP_CONFIG_, chCurrentIp) == 4, "IP record");
static_assert(offsetof(_QX3D_RGBD_IP_CONFIG_, chCurrentSubNetMask) == 20, "IP record");
static_assert(offsetof(_QX3D_RGBD_IP_CONFIG_, chDefaultGateWay) == 36, "IP record");

static_assert(sizeof(_QX3D_RGBD_EXCEPTION_INFO_) == 264, "exception record");
static_assert(offsetof(_QX3D_RGBD_EXCEPTION_INFO_, chExceptionDes) == 4, "exception record");
static_assert(sizeof(_QX3D_RGBD_VERSION_INFO_) == 12, "version record");
static_assert(sizeof(_QX_CC_FILE_ACCESS_T) == 144, "file-access record");
static_assert(sizeof(Qx3dRgbdAccessMode) == 4 && sizeof(Qx3dRgbdParamType) == 4, "32-bit enumerations");
#endif

/* ---------------------------------------------------------------------------
 * Entry points. Every call returns a Qx3dRgbdErrorCode. A handle is the value
 * an open call stored in the caller's variable; it is valid until
 * QX3D_RGBD_CloseDevice. Calls on one handle are serialised, except
 * QX3D_RGBD_SoftTrigger, QX3D_RGBD_Execute, QX3D_RGBD_GetParam,
 * QX3D_RGBD_GetCalibInfo and QX3D_RGBD_MapDepthToPointCloud, which run beside
 * other calls and the camera thread.
 * ------------------------------------------------------------------------- */
#ifdef __cplusplus
extern "C" {
#endif

/* Library version {1, 1, 0}. Null record: 0x80060004. */
QX3D_RGBD_API uint32_t QX3D_RGBD_GetSDKVersion(_QX3D_RGBD_VERSION_INFO_* pstVersion);
/* No global set-up is needed; both do nothing and return 0. */
QX3D_RGBD_API uint32_t QX3D_RGBD_Initialize(void);
QX3D_RGBD_API uint32_t QX3D_RGBD_Release(void);

/* Number of cameras of the transports in nDeviceType (mask 1..3). */
QX3D_RGBD_API uint32_t QX3D_RGBD_GetDeviceNumber(uint32_t nDeviceType, uint32_t* pDeviceNumber);
/* Fills at most nListSize records of the caller's array; *pDeviceNum gets the
 * count filled. */
QX3D_RGBD_API uint32_t QX3D_RGBD_GetDeviceList(uint32_t nDeviceType, _QX3D_RGBD_DEVICE_INFO_* pstDeviceList,
                                               uint32_t nListSize, uint32_t* pDeviceNum);
/* 1 when the camera (found by its serial number) can be opened with the
 * access mode, 0 when not; a code for a null record, a failed enumeration or
 * an unknown serial number. */
QX3D_RGBD_API uint32_t QX3D_RGBD_CamIsAccessible(_QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo, uint32_t nAccessMode);

/* Open a camera: by its record (bound by serial number; null opens the first
 * camera found), by dotted IP text, by model name or by serial number. On
 * success *handle receives the new handle; after a failure its content is
 * undefined. */
QX3D_RGBD_API uint32_t QX3D_RGBD_OpenDevice(void** handle, _QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo);
QX3D_RGBD_API uint32_t QX3D_RGBD_OpenDeviceByIp(void** handle, const char* pIP);
QX3D_RGBD_API uint32_t QX3D_RGBD_OpenDeviceByName(void** handle, const char* pDeviceName);
QX3D_RGBD_API uint32_t QX3D_RGBD_OpenDeviceBySerialNumber(void** handle, const char* pSerialNumber);
/* Close the session in *handle and set *handle to null. An unknown or
 * already closed handle gives 0x80060000 and leaves *handle unchanged. The
 * close stops acquisition, waits until no callback of the session and no
 * other call on the handle is still running, and then frees the session;
 * calls that arrive meanwhile get 0x80060000. Called from inside one of the
 * session's own callbacks it returns 0x80060003 and closes nothing. */
QX3D_RGBD_API uint32_t QX3D_RGBD_CloseDevice(void** handle);
/* Change the network settings of the camera with this serial number. */
QX3D_RGBD_API uint32_t QX3D_RGBD_SetIpConfig(const char* pSerialNumber, _QX3D_RGBD_IP_CONFIG_* pstIpConfig);
QX3D_RGBD_API uint32_t QX3D_RGBD_GetDeviceInfo(void* handle, _QX3D_RGBD_DEVICE_INFO_* pstDeviceInfo);

/* Acquisition. */
QX3D_RGBD_API uint32_t QX3D_RGBD_Start(void* handle);
/* Once it returns, no frame callback of the session runs and none starts.
 * Called from inside one of the session's own callbacks it returns
 * 0x80060003 and stops nothing; a Start or a second Stop that arrives while
 * a stop is under way gets 0x80060003 too. */
QX3D_RGBD_API uint32_t QX3D_RGBD_Stop(void* handle);
/* Poll one frame; its images stay valid until the next frame on the handle. */
QX3D_RGBD_API uint32_t QX3D_RGBD_FetchFrame(void* handle, _QX3D_RGBD_FRAME_DATA_* pstFrameData, uint32_t nTimeOut);
/* A null callback cancels the registration. A registration returns once no
 * callback of the old pair runs on another thread. Called from inside a
 * callback (of any session) while a callback of the same kind (frame or
 * exception) of this session runs on another thread, either registration
 * returns 0x80060003 and changes nothing: that callback may be waiting for
 * the caller's own callback. */
QX3D_RGBD_API uint32_t QX3D_RGBD_RegisterFrameCallBack(void* handle, QX3D_RGBD_FRAME_CALLBACK cbOutput, void* pUser);
QX3D_RGBD_API uint32_t QX3D_RGBD_RegisterExceptionCallBack(void* handle, QX3D_RGBD_EXCEPTION_CALLBACK cbException,
                                                           void* pUser);
QX3D_RGBD_API uint32_t QX3D_RGBD_SoftTrigger(void* handle);
QX3D_RGBD_API uint32_t QX3D_RGBD_Execute(void* handle, const char* pCommand);

/* Parameters: the camera's nodes (named as in its description file) and
 * three session keys, which change how frames are assembled. A session key
 * takes QX3D_RGBD_PARAM_INT with the value 0 (off) or 1 (on); anything else
 * gives 0x80060004. A get reports it as an integer 0..1. Each session starts
 * with the defaults and keeps what was set until it is closed:
 *   "ImageAlign" (default 1): a GigE camera's 16-bit depth map is replaced
 *       by the depth registered into the colour camera's view (at the depth
 *       map's size). Set 0 for the camera's own depth map, which is what
 *       QX3D_RGBD_MapDepthToPointCloud needs.
 *   "ResolutionAlign" (default 1): a GigE camera's colour image is rescaled
 *       to the depth map's size through libFramix.so (see the top of this
 *       file); 0 leaves it at its own size.
 *   "OutputRgbd" (default 0): 1 adds a GigE frame entry of type
 *       QX3D_RGBD_IMAGE_RGBD_40BIT (colour and depth per pixel; needs the
 *       colour image at the depth map's size).
 * USB cameras ignore all three. */
QX3D_RGBD_API uint32_t QX3D_RGBD_GetParam(void* handle, const char* strKey, _QX3D_RGBD_PARAM_* pstValue);
QX3D_RGBD_API uint32_t QX3D_RGBD_SetParam(void* handle, const char* strKey, _QX3D_RGBD_PARAM_* pstValue);
/* The camera's description file as a NUL-terminated text. *pnDataLen
 * receives its length COUNTING the terminator, which is the buffer size the
 * call needs: a buffer of exactly *pnDataLen bytes succeeds; a smaller one
 * gives 0x80060004 with *pnDataLen set and nothing written into pData. */
QX3D_RGBD_API uint32_t QX3D_RGBD_GetCameraXML(void* handle, uint8_t* pData, uint32_t nDataSize, uint32_t* pnDataLen);
QX3D_RGBD_API uint32_t QX3D_RGBD_XML_GetNodeAccessMode(void* handle, const char* strName,
                                                       Qx3dRgbdAccessMode* penAccessMode);
QX3D_RGBD_API uint32_t QX3D_RGBD_SetImageNodeNum(void* handle, uint32_t nNum);
QX3D_RGBD_API uint32_t QX3D_RGBD_InvalidateNodes(void* handle);
QX3D_RGBD_API uint32_t QX3D_RGBD_ReadAddressMem(void* handle, void* pBuffer, int64_t nAddress, int64_t nLength);
QX3D_RGBD_API uint32_t QX3D_RGBD_WriteAddressMem(void* handle, const void* pBuffer, int64_t nAddress, int64_t nLength);
QX3D_RGBD_API uint32_t QX3D_RGBD_SetGvcpTimeout(void* handle, uint32_t nMillisec);
QX3D_RGBD_API uint32_t QX3D_RGBD_GetGvcpTimeout(void* handle, uint32_t* pnMillisec);

/* Files. */
QX3D_RGBD_API uint32_t QX3D_RGBD_FileAccessRead(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess);
QX3D_RGBD_API uint32_t QX3D_RGBD_FileAccessWrite(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess);
QX3D_RGBD_API uint32_t QX3D_RGBD_ExportAllParam(void* handle, const char* pOutFileName);
QX3D_RGBD_API uint32_t QX3D_RGBD_ImportAllParam(void* handle, const char* pInFileName);
QX3D_RGBD_API uint32_t QX3D_RGBD_LocalUpgrade(void* handle, const char* pFilePathName);
QX3D_RGBD_API uint32_t QX3D_RGBD_GetUpgradeProcess(void* handle, uint32_t* pnProcess);

/* Depth: calibration of the depth (1) or colour (2) camera. Also writes the
 * calibration file as "RGBDSensorCali.xml" into the current directory. */
QX3D_RGBD_API uint32_t QX3D_RGBD_GetCalibInfo(void* handle, uint32_t nCoordinateType,
                                              _QX3D_RGBD_CALIB_INFO_* pstCalibInfo);

#ifdef __cplusplus
}  // extern "C"

/* Point cloud (three floats per pixel, 0x026000C0) of a 16-bit depth map into
 * pstPointCloud; the points live in session memory until the next call on the
 * handle, though a conversion that fails leaves them where and as they were. The
 * map must be the depth camera's own: fetch it with "ImageAlign" 0 (a
 * registered map lies in the colour camera's view, and converting it with
 * the depth camera's calibration gives wrong points). Exported under its
 * C++ (type-qualified) name. */
QX3D_RGBD_API uint32_t QX3D_RGBD_MapDepthToPointCloud(void* handle, _QX3D_RGBD_IMAGE_DATA_* pstDepthImage,
                                                      _QX3D_RGBD_IMAGE_DATA_* pstPointCloud);
#endif

#endif  // QX_QX3D_RGBD_API_H_
