// Interface of the camera-control library "libQxCameraControl.so" as the
// device layer uses it: its records (layouts pinned below), its result codes
// and the signatures of the 57 functions that the run-time loader looks up.
// The library itself is outside this project; sim/camera builds a stand-in
// from this header.
#ifndef QX_CAMERA_CONTROL_DEFS_H_
#define QX_CAMERA_CONTROL_DEFS_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- result codes
// Every function returns 0 for success or one of these (as a 32-bit value).
#define QX_CC_OK 0x00000000u
// All the error codes have bit 31 set, so read as int they are negative. When one is compared with
// an int result, the int converts to unsigned and the comparison still matches.
#define QX_CC_E_HANDLE 0x80000000u        // unknown or destroyed handle
#define QX_CC_E_SUPPORT 0x80000001u       // not supported (e.g. GigE call on USB)
#define QX_CC_E_BUFOVER 0x80000002u       // internal buffer overflow
#define QX_CC_E_CALLORDER 0x80000003u     // wrong state or call order
#define QX_CC_E_PARAMETER 0x80000004u     // bad argument, buffer too small
#define QX_CC_E_RESOURCE 0x80000006u      // out of memory
#define QX_CC_E_NODATA 0x80000007u        // no data within the time-out
#define QX_CC_E_PRECONDITION 0x80000008u  // device offline or not ready
#define QX_CC_E_VERSION 0x80000009u
#define QX_CC_E_NOENOUGH_BUF 0x8000000Au
#define QX_CC_E_ABNORMAL_IMAGE 0x8000000Bu
#define QX_CC_E_LOAD_LIBRARY 0x8000000Cu
#define QX_CC_E_UNKNOW 0x800000FFu
// QX_CC_E_GC_ codes run from 0x80000100 to 0x80000106, apart from the 0x800000xx block.
// QX_CC_E_ACCESS_DENIED, at 0x80000203, is in neither block.
#define QX_CC_E_GC_GENERIC 0x80000100u
#define QX_CC_E_GC_ARGUMENT 0x80000101u  // unknown node or node of another type
#define QX_CC_E_GC_RANGE 0x80000102u     // value outside the node's range
#define QX_CC_E_GC_PROPERTY 0x80000103u
#define QX_CC_E_GC_RUNTIME 0x80000104u
#define QX_CC_E_GC_LOGICAL 0x80000105u
#define QX_CC_E_GC_ACCESS 0x80000106u      // node not readable / not writable now
#define QX_CC_E_ACCESS_DENIED 0x80000203u  // device opened by someone else

// Transport layers (device record offset 12, enumeration mask bits).
#define QX_CC_GIGE_DEVICE 0x00000001u
// These are separate bits. For the EnumDevices mask, QX_CC_GIGE_DEVICE | QX_CC_USB_DEVICE = 0x5
// asks for both. A device record's nTLayerType holds a single one, and it decides which union
// member is valid.
#define QX_CC_USB_DEVICE 0x00000004u

// IP-configuration words (QX_GIGE_SetIpConfig).
#define QX_CC_IP_CFG_STATIC 0x05000000u
// Passed as nType to QX_GIGE_SetIpConfig. A GigE record's nIpCfgCurrent holds a word of this same
// form.
#define QX_CC_IP_CFG_DHCP 0x06000000u
#define QX_CC_IP_CFG_LLA 0x04000000u

// Exception message: the device went offline.
#define QX_CC_EXCEPTION_DEV_DISCONNECT 0x00008001u

// Node interface types (QX_XML_GetNodeInterfaceType).
typedef enum QX_XML_InterfaceType {
    // The values are fixed explicitly because QX_XML_GetNodeInterfaceType writes them through an
    // unsigned int*, not through this enum type, so the caller compares raw numbers.
    QX_IFT_IValue = 0,
    QX_IFT_IBase = 1,
    QX_IFT_IInteger = 2,
    QX_IFT_IBoolean = 3,
    QX_IFT_ICommand = 4,
    QX_IFT_IFloat = 5,
    QX_IFT_IString = 6,
    QX_IFT_IRegister = 7,
    QX_IFT_ICategory = 8,
    QX_IFT_IEnumeration = 9,
    QX_IFT_IEnumEntry = 10,
    QX_IFT_IPort = 11,
} QX_XML_InterfaceType;

// Node access modes (QX_XML_GetNodeAccessMode).
typedef enum QX_XML_AccessMode {
    // QX_XML_GetNodeAccessMode likewise writes these through an unsigned int*. That is why the
    // numbers must stay as listed.
    QX_AM_NI = 0,  // not implemented
    QX_AM_NA = 1,  // not available
    QX_AM_WO = 2,
    QX_AM_RO = 3,
    QX_AM_RW = 4,
} QX_XML_AccessMode;

// ---------------------------------------------------------------- records
#define QX_CC_MAX_DEVICE_NUM 256

// The offset comments count from the start of _QX_CC_DEVICE_INFO_, because this record sits in its
// union at offset 36; nIpCfgCurrent is 36 + 0. The record is 16 + 3*32 + 48 + 16 + 16 + 4 + 77*4 =
// 504 bytes.
typedef struct _QX_CC_GIGE_DEVICE_INFO_ {
    uint32_t nIpCfgCurrent;               // 36: current IP-configuration word
    uint32_t nCurrentIp;                  // 40: host order, highest byte first when dotted
    uint32_t nCurrentSubNetMask;          // 44
    uint32_t nDefultGateWay;              // 48
    char chManufacturerName[32];          // 52
    char chModelName[32];                 // 84
    char chDeviceVersion[32];             // 116
    char chManufacturerSpecificInfo[48];  // 148
    // With no terminator guaranteed, read it with a length bound of sizeof chSerialNumber (16),
    // for example through strnlen.
    char chSerialNumber[16];              // 196 (may fill all 16 bytes, no terminator)
    char chUserDefinedName[16];           // 212
    uint32_t nNetExport;                  // 228: host interface address
    uint32_t nReserved[77];
} _QX_CC_GIGE_DEVICE_INFO_;

// 2 + 2 + 4 + 8*64 + 4 + 4*4 = 540 bytes. This makes it the larger union member, so the union is
// 540 bytes and the device record is 36 + 540 = 576.
typedef struct _QX_CC_USB_DEVICE_INFO_ {
    uint16_t idVendor;            // 36
    uint16_t idProduct;           // 38
    uint32_t nDeviceNumber;       // 40
    char chDeviceGUID[64];        // 44
    char chVendorName[64];        // 108
    char chModelName[64];         // 172
    char chFamilyName[64];        // 236
    char chDeviceVersion[64];     // 300
    char chManufacturerName[64];  // 364
    char chSerialNumber[64];      // 428
    char chUserDefinedName[64];   // 492
    uint32_t nbcdUSB;             // 556
    uint32_t nReserved[4];
} _QX_CC_USB_DEVICE_INFO_;

typedef struct _QX_CC_DEVICE_INFO_ {
    uint16_t nMajorVer;     // 0
    uint16_t nMinorVer;     // 2
    // Example: for MAC 00:11:22:33:44:55, nMacAddrHigh holds 0x0011 in its low 16 bits and
    // nMacAddrLow holds 0x22334455; byte 0 is (nMacAddrHigh >> 8) & 0xFF and byte 5 is nMacAddrLow
    // & 0xFF.
    uint32_t nMacAddrHigh;  // 4: low 16 bits hold MAC bytes 0 (bits 8-15) and 1
    uint32_t nMacAddrLow;   // 8: MAC bytes 2 (bits 24-31) .. 5
    uint32_t nTLayerType;   // 12: QX_CC_GIGE_DEVICE or QX_CC_USB_DEVICE
    // 20 bytes, so the header fields total 2 + 2 + 4 + 4 + 4 + 20 = 36 and the union starts at 36.
    uint32_t nReserved[5];  // 16
    union {
        _QX_CC_GIGE_DEVICE_INFO_ stGigEInfo;
        _QX_CC_USB_DEVICE_INFO_ stUsbInfo;
    } SpecialInfo;  // 36
} _QX_CC_DEVICE_INFO_;

// On a 64-bit target the 4-byte count is padded to 8, so the array starts at 8 and the list is 8 +
// 256*8 = 2056 bytes. There is room for QX_CC_MAX_DEVICE_NUM pointers and no more.
typedef struct _QX_CC_DEVICE_INFO_LIST_ {
    uint32_t nDeviceNum;
    _QX_CC_DEVICE_INFO_* pDeviceInfo[QX_CC_MAX_DEVICE_NUM];
} _QX_CC_DEVICE_INFO_LIST_;

// 8-byte pointer + 4 + 4 + 8*4 = 48 bytes. The nChunkLen bytes starting at pChunkData include the
// chunk's own header.
typedef struct _QX_CHUNK_DATA_CONTENT_ {
    unsigned char* pChunkData;  // header + payload
    uint32_t nChunkID;
    uint32_t nChunkLen;  // bytes, header included
    uint32_t nReserved[8];
} _QX_CHUNK_DATA_CONTENT_;

// nWidth and nHeight are 16-bit, so neither can exceed 65535. The 64-bit device time stamp is
// ((uint64_t)nDevTimeStampHigh << 32) | nDevTimeStampLow; for example, High 1 and Low 5 give
// 4294967301.
typedef struct _QX_FRAME_OUT_INFO_EX_ {
    uint16_t nWidth;                      // 0
    uint16_t nHeight;                     // 2
    uint32_t nReserved0;                  // 4
    uint64_t enPixelType;                 // 8
    uint32_t nFrameNum;                   // 16
    uint32_t nDevTimeStampHigh;           // 20
    uint32_t nDevTimeStampLow;            // 24
    uint32_t nReserved1;                  // 28
    int64_t nHostTimeStamp;               // 32: host milliseconds
    uint32_t nFrameLen;                   // 40: bytes of the main image
    uint32_t nLostPacket;                 // 44
    // 15*4 = 60 bytes, which puts nChunkCount at 48 + 60 = 108. The 4-byte count is then padded so
    // the pointer is 8-aligned at 112.
    uint32_t nReserved2[15];              // 48
    // The number of _QX_CHUNK_DATA_CONTENT_ entries in the array at pChunkList.
    uint32_t nChunkCount;                 // 108
    _QX_CHUNK_DATA_CONTENT_* pChunkList;  // 112
    // 36*4 = 144 bytes, bringing the record to 120 + 144 = 264.
    uint32_t nReserved3[36];              // 120
} _QX_FRAME_OUT_INFO_EX_;

// 8 + 264 + 16*4 = 336 bytes. The frame info starts right after the pointer, at 8.
typedef struct _QX_FRAME_OUT_ {
    unsigned char* pBufAddr;             // 0
    _QX_FRAME_OUT_INFO_EX_ stFrameInfo;  // 8
    uint32_t nReserved[16];              // 272
} _QX_FRAME_OUT_;

// Also declared by the public header, which passes it through unchanged.
#ifndef QX_CC_FILE_ACCESS_T_DEFINED
#define QX_CC_FILE_ACCESS_T_DEFINED
// Whichever header is included first supplies this struct under the guard. The 144-byte
// static_assert below (8 + 8 + 32*4) checks whichever definition won.
typedef struct _QX_CC_FILE_ACCESS_T {
    const char* pUserFileName;  // 0: local (host) file
    const char* pDevFileName;   // 8: file on the device
    uint32_t nReserved[32];     // 16
} _QX_CC_FILE_ACCESS_T;
#endif

// Two signed 64-bit counters. Unlike most records here, its layout is not pinned by a
// static_assert.
typedef struct _QX_CC_FILE_ACCESS_PROGRESS_T {
    int64_t nCompleted;
    int64_t nTotal;
    uint32_t nReserved[8];
} _QX_CC_FILE_ACCESS_PROGRESS_T;

// Block id and time stamp are split into 32-bit halves, combined the same way as the frame time
// stamp: (High << 32) | Low. pEventData points to nEventDataSize bytes.
typedef struct _QX_EVENT_OUT_INFO_ {
    char EventName[128];
    uint16_t nEventID;
    uint16_t nStreamChannel;
    uint32_t nBlockIdHigh;
    uint32_t nBlockIdLow;
    uint32_t nTimestampHigh;
    uint32_t nTimestampLow;
    uint32_t nReserved0;
    void* pEventData;
    uint32_t nEventDataSize;
    uint32_t nReserved[16];
} _QX_EVENT_OUT_INFO_;

// Typed node values. The getters write these records; the current value
// always comes first.
typedef struct _QX_CC_INTVALUE_ {
    // Unsigned 32-bit fields that pair with QX_CC_SetIntValue's unsigned int argument. Values that
    // are negative or wider than 32 bits need the _EX_ record, whose functions are in the optional
    // list and may be absent.
    uint32_t nCurValue;
    uint32_t nMax;
    uint32_t nMin;
    uint32_t nInc;
    uint32_t nReserved[4];
} _QX_CC_INTVALUE_;

// 4*8 + 16*4 = 96 bytes, with signed 64-bit fields that match QX_CC_SetIntValueEx's int64_t.
typedef struct _QX_CC_INTVALUE_EX_ {
    int64_t nCurValue;
    int64_t nMax;
    int64_t nMin;
    int64_t nInc;
    uint32_t nReserved[16];
} _QX_CC_INTVALUE_EX_;

// Unlike the integer records, this one has no increment field. It is 3*4 + 4*4 = 28 bytes.
typedef struct _QX_CC_FLOATVALUE_ {
    float fCurValue;
    float fMax;
    float fMin;
    uint32_t nReserved[4];
} _QX_CC_FLOATVALUE_;

#define QX_CC_MAX_ENUM_ENTRIES 64
// nSupportValue has room for QX_CC_MAX_ENUM_ENTRIES (64) values, so an nSupportedNum above 64
// cannot be indexed. The record is 4 + 4 + 64*4 + 4*4 = 280 bytes, exactly the bound checked
// below.
typedef struct _QX_CC_ENUMVALUE_ {
    uint32_t nCurValue;
    uint32_t nSupportedNum;
    uint32_t nSupportValue[QX_CC_MAX_ENUM_ENTRIES];
    uint32_t nReserved[4];
} _QX_CC_ENUMVALUE_;

typedef struct _QX_CC_STRINGVALUE_ {
    // 256 + 8 + 2*4 = 272 bytes, so it fits under the 280-byte bound.
    char chCurValue[256];
    int64_t nMaxLength;
    uint32_t nReserved[2];
} _QX_CC_STRINGVALUE_;

// Statistics of the grabbing (QX_CC_GetAllMatchInfo, type 1).
#define QX_CC_MATCH_TYPE_FRAME_STATS 1u
// The caller supplies pInfo with room for nInfoSize bytes. For nType QX_CC_MATCH_TYPE_FRAME_STATS
// it points to a _QX_CC_FRAME_STATS_ of 4 + 4 + 6*4 = 32 bytes. QX_CC_GetAllMatchInfo is a soft
// name, so its pointer may be null.
typedef struct _QX_CC_ALL_MATCH_INFO_ {
    uint32_t nType;
    void* pInfo;
    uint32_t nInfoSize;
    uint32_t nReserved[4];
} _QX_CC_ALL_MATCH_INFO_;

typedef struct _QX_CC_FRAME_STATS_ {
    uint32_t nFramesDelivered;
    uint32_t nFramesLost;
    uint32_t nReserved[6];
} _QX_CC_FRAME_STATS_;

// Image saving: raw data, or PGM/PPM for 8-bit mono, 16-bit depth and
// planar colour.
#define QX_CC_SAVE_RAW 0u
#define QX_CC_SAVE_PNM 1u
// nFormat takes QX_CC_SAVE_RAW or QX_CC_SAVE_PNM. pData covers nDataLen bytes. Width and height
// are 32-bit here, against 16-bit in the frame info.
typedef struct _QX_CC_SAVE_IMAGE_PARAM_ {
    const unsigned char* pData;
    uint32_t nDataLen;
    uint32_t nFormat;
    uint64_t enPixelType;
    uint32_t nWidth;
    uint32_t nHeight;
    const char* pFileName;
    uint32_t nReserved[8];
} _QX_CC_SAVE_IMAGE_PARAM_;

#ifdef __cplusplus
// Without <assert.h>, static_assert is a keyword only in C++, so these checks run only in C++
// builds. __builtin_offsetof is a GCC and Clang builtin that needs no <stddef.h>.
static_assert(sizeof(_QX_CC_DEVICE_INFO_) == 576, "device record");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, nMacAddrHigh) == 4, "mac high");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, nMacAddrLow) == 8, "mac low");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, nTLayerType) == 12, "transport");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo) == 36, "special");
// 36 for the union plus 4 for nIpCfgCurrent.
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stGigEInfo.nCurrentIp) == 40, "ip");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stGigEInfo.chManufacturerName) == 52,
              "gige manufacturer");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stGigEInfo.chModelName) == 84, "gige model");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stGigEInfo.chManufacturerSpecificInfo) == 148,
              "gige info");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stGigEInfo.chSerialNumber) == 196, "gige serial");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stGigEInfo.chUserDefinedName) == 212, "gige user");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stGigEInfo.nNetExport) == 228, "gige host");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.idProduct) == 38, "usb pid");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.chDeviceGUID) == 44, "usb guid");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.chVendorName) == 108, "usb vendor");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.chModelName) == 172, "usb model");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.chDeviceVersion) == 300, "usb version");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.chManufacturerName) == 364,
              "usb manufacturer");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.chSerialNumber) == 428, "usb serial");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.chUserDefinedName) == 492, "usb user");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_, SpecialInfo.stUsbInfo.nbcdUSB) == 556, "usb bcd");
// 2056 holds only with 8-byte pointers; with 4-byte pointers the list would be 4 + 256*4 = 1028
// bytes and the build stops here. The 264 and 336 frame sizes below likewise assume 8-byte
// pointers.
static_assert(sizeof(_QX_CC_DEVICE_INFO_LIST_) == 2056, "device list");
static_assert(__builtin_offsetof(_QX_CC_DEVICE_INFO_LIST_, pDeviceInfo) == 8, "device list array");
static_assert(sizeof(_QX_FRAME_OUT_INFO_EX_) == 264, "frame info");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_INFO_EX_, enPixelType) == 8, "pixel type");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_INFO_EX_, nFrameNum) == 16, "frame number");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_INFO_EX_, nDevTimeStampHigh) == 20, "ts high");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_INFO_EX_, nDevTimeStampLow) == 24, "ts low");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_INFO_EX_, nFrameLen) == 40, "frame length");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_INFO_EX_, nChunkCount) == 108, "chunk count");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_INFO_EX_, pChunkList) == 112, "chunk list");
static_assert(sizeof(_QX_FRAME_OUT_) == 336, "frame out");
static_assert(__builtin_offsetof(_QX_FRAME_OUT_, stFrameInfo) == 8, "frame out info");
// 48 bytes, so entry i starts at byte i*48 of pChunkList.
static_assert(sizeof(_QX_CHUNK_DATA_CONTENT_) == 48, "chunk entry");
static_assert(__builtin_offsetof(_QX_CHUNK_DATA_CONTENT_, nChunkID) == 8, "chunk id");
static_assert(__builtin_offsetof(_QX_CHUNK_DATA_CONTENT_, nChunkLen) == 12, "chunk length");
static_assert(sizeof(_QX_CC_FILE_ACCESS_T) == 144, "file access");
// _QX_CC_ENUMVALUE_ is exactly 280 bytes, so one more entry or reserved word in it fails this
// check. The others are 96, 28 and 272 bytes.
static_assert(sizeof(_QX_CC_INTVALUE_EX_) <= 280 && sizeof(_QX_CC_FLOATVALUE_) <= 280 &&
                  sizeof(_QX_CC_ENUMVALUE_) <= 280 && sizeof(_QX_CC_STRINGVALUE_) <= 280,
              "node values fit the 280-byte union of the public parameter record");
#endif

// ---------------------------------------------------------------- callbacks
typedef void (*QX_CC_ImageCallBackEx)(unsigned char* pData, _QX_FRAME_OUT_INFO_EX_* pFrameInfo, void* pUser);
// nMsgType carries values such as QX_CC_EXCEPTION_DEV_DISCONNECT, and pUser is the pointer given
// at registration.
typedef void (*QX_CC_ExceptionCallBack)(unsigned int nMsgType, void* pUser);
// The same callback type serves QX_CC_RegisterEventCallBackEx, which filters by pEventName, and
// QX_CC_RegisterAllEventCallBack.
typedef void (*QX_CC_EventCallBackEx)(_QX_EVENT_OUT_INFO_* pEventInfo, void* pUser);

// ---------------------------------------------------------------- functions
// X(name, return type, parameter list). The loader, the adapter and the
// stand-in are all generated from these three lists so that they cannot
// drift apart.
#define QX_CC_REQUIRED_FUNCTIONS(X)                                                                           \
    X(QX_CC_GetSDKVersion, unsigned int, (void))                                                              \
    X(QX_CC_EnumDevices, int, (unsigned int nTLayerType, _QX_CC_DEVICE_INFO_LIST_* pstDevList))               \
    X(QX_CC_CreateHandle, int, (void** handle, const _QX_CC_DEVICE_INFO_* pstDevInfo))                        \
    X(QX_CC_DestroyHandle, int, (void* handle))                                                               \
    X(QX_CC_OpenDevice, int, (void* handle, unsigned int nAccessMode, unsigned short nSwitchoverKey))         \
    X(QX_CC_CloseDevice, int, (void* handle))                                                                 \
    X(QX_CC_StartGrabbing, int, (void* handle))                                                               \
    X(QX_CC_StopGrabbing, int, (void* handle))                                                                \
    X(QX_CC_GetAllMatchInfo, int, (void* handle, _QX_CC_ALL_MATCH_INFO_* pstInfo))                            \
    X(QX_GIGE_SetResend, int,                                                                                 \
      (void* handle, unsigned int bEnable, unsigned int nMaxResendPercent, unsigned int nResendTimeout))      \
    X(QX_CC_FeatureLoad, int, (void* handle, const char* pFileName))                                          \
    X(QX_CC_FeatureSave, int, (void* handle, const char* pFileName))                                          \
    X(QX_CC_InvalidateNodes, int, (void* handle))                                                             \
    X(QX_CC_GetOptimalPacketSize, int, (void* handle))                                                        \
    X(QX_CC_GetOneFrameTimeout, int,                                                                          \
      (void* handle, unsigned char* pData, unsigned int nDataSize, _QX_FRAME_OUT_INFO_EX_* pFrameInfo,        \
       unsigned int nMsec))                                                                                   \
    X(QX_CC_GetImageBuffer, int, (void* handle, _QX_FRAME_OUT_* pFrame, unsigned int nMsec))                  \
    X(QX_CC_FreeImageBuffer, int, (void* handle, _QX_FRAME_OUT_* pFrame))                                     \
    X(QX_CC_SetImageNodeNum, int, (void* handle, unsigned int nNum))                                          \
    X(QX_CC_RegisterImageCallBackEx, int, (void* handle, QX_CC_ImageCallBackEx cbOutput, void* pUser))        \
    X(QX_CC_RegisterExceptionCallBack, int, (void* handle, QX_CC_ExceptionCallBack cbException, void* pUser)) \
    X(QX_CC_RegisterEventCallBackEx, int,                                                                     \
      (void* handle, const char* pEventName, QX_CC_EventCallBackEx cbEvent, void* pUser))                     \
    X(QX_CC_SetIntValue, int, (void* handle, const char* strKey, unsigned int nValue))                        \
    X(QX_CC_GetIntValue, int, (void* handle, const char* strKey, _QX_CC_INTVALUE_* pstValue))                 \
    X(QX_CC_SetEnumValue, int, (void* handle, const char* strKey, unsigned int nValue))                       \
    X(QX_CC_GetEnumValue, int, (void* handle, const char* strKey, _QX_CC_ENUMVALUE_* pstValue))               \
    X(QX_CC_SetFloatValue, int, (void* handle, const char* strKey, float fValue))                             \
    X(QX_CC_GetFloatValue, int, (void* handle, const char* strKey, _QX_CC_FLOATVALUE_* pstValue))             \
    X(QX_CC_SetStringValue, int, (void* handle, const char* strKey, const char* strValue))                    \
    X(QX_CC_GetStringValue, int, (void* handle, const char* strKey, _QX_CC_STRINGVALUE_* pstValue))           \
    X(QX_CC_SetBoolValue, int, (void* handle, const char* strKey, bool bValue))                               \
    X(QX_CC_GetBoolValue, int, (void* handle, const char* strKey, bool* pbValue))                             \
    X(QX_CC_SetCommandValue, int, (void* handle, const char* strKey))                                         \
    X(QX_CC_GetDeviceInfo, int, (void* handle, _QX_CC_DEVICE_INFO_* pstDevInfo))                              \
    X(QX_CC_ReadMemory, int, (void* handle, void* pBuffer, int64_t nAddress, int64_t nLength))                \
    X(QX_CC_WriteMemory, int, (void* handle, const void* pBuffer, int64_t nAddress, int64_t nLength))         \
    X(QX_GIGE_ForceIp, int, (void* handle, unsigned int nIP))                                                 \
    X(QX_GIGE_ForceIpEx, int,                                                                                 \
      (void* handle, unsigned int nIP, unsigned int nSubNetMask, unsigned int nDefaultGateWay))               \
    X(QX_GIGE_SetIpConfig, int, (void* handle, unsigned int nType))                                           \
    X(QX_CC_SaveImageEx, int, (void* handle, _QX_CC_SAVE_IMAGE_PARAM_* pstParam))                             \
    X(QX_XML_GetGenICamXML, int,                                                                              \
      (void* handle, unsigned char* pData, unsigned int nDataSize, unsigned int* pnDataLen))                  \
    X(QX_GIGE_SetGvcpTimeout, int, (void* handle, unsigned int nMillisec))                                    \
    X(QX_GIGE_GetGvcpTimeout, int, (void* handle, unsigned int* pnMillisec))                                  \
    X(QX_CC_ClearImageBuffer, int, (void* handle))

// Required names whose absence the loader tolerates.
#define QX_CC_SOFT_FUNCTION_NAMES \
    "QX_CC_GetAllMatchInfo", "QX_GIGE_SetResend", "QX_CC_FeatureLoad", "QX_CC_FeatureSave", "QX_CC_InvalidateNodes"

// 13 entries, looked up in this order by LoadCamDllSpeFunction. The first missing one stops it and
// leaves every later one null, so reordering this list changes which pointers a partial library
// provides.
#define QX_CC_OPTIONAL_FUNCTIONS(X)                                                                    \
    X(QX_CC_SetIntValueEx, int, (void* handle, const char* strKey, int64_t nValue))                    \
    X(QX_CC_GetIntValueEx, int, (void* handle, const char* strKey, _QX_CC_INTVALUE_EX_* pstValue))     \
    X(QX_CC_SetEnumValueByString, int, (void* handle, const char* strKey, const char* strValue))       \
    X(QX_CC_RegisterAllEventCallBack, int, (void* handle, QX_CC_EventCallBackEx cbEvent, void* pUser)) \
    X(QX_CC_DisplayOneFrame, int, (void* handle, void* pstDisplayInfo))                                \
    X(QX_CC_FileAccessRead, int, (void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess))                  \
    X(QX_CC_FileAccessWrite, int, (void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess))                 \
    X(QX_CC_SaveImageEx2, int, (void* handle, _QX_CC_SAVE_IMAGE_PARAM_* pstParam))                     \
    X(QX_XML_GetNodeAccessMode, int, (void* handle, const char* strName, unsigned int* penAccessMode)) \
    X(QX_XML_GetNodeInterfaceType, int, (void* handle, const char* strName, unsigned int* penType))    \
    X(QX_CC_GetFileAccessProgress, int, (void* handle, _QX_CC_FILE_ACCESS_PROGRESS_T* pstProgress))    \
    X(QX_CC_LocalUpgrade, int, (void* handle, const void* pFilePathName))                              \
    X(QX_CC_GetUpgradeProcess, int, (void* handle, unsigned int* pnProcess))

// A one-entry list kept out of both lookup tables; only LoadCamDllIsDeviceAccessible sets its
// pointer. Its function returns bool rather than a result code.
#define QX_CC_ACCESS_FUNCTIONS(X) \
    X(QX_CC_IsDeviceAccessible, bool, (const _QX_CC_DEVICE_INFO_* pstDevInfo, unsigned int nAccessMode))

// Function pointer types: PFN_<name>.
#define QX_CC_DECLARE_PFN(name, ret, params) typedef ret(*PFN_##name) params;
// For example, X(QX_CC_DestroyHandle, int, (void* handle)) expands to typedef
// int(*PFN_QX_CC_DestroyHandle)(void* handle). The loader's pointer variables are declared with
// these types.
QX_CC_REQUIRED_FUNCTIONS(QX_CC_DECLARE_PFN)
QX_CC_OPTIONAL_FUNCTIONS(QX_CC_DECLARE_PFN)
QX_CC_ACCESS_FUNCTIONS(QX_CC_DECLARE_PFN)
#undef QX_CC_DECLARE_PFN

#ifdef __cplusplus
}
#endif

#endif  // QX_CAMERA_CONTROL_DEFS_H_
