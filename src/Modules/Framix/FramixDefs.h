// Interface of the image-scaling library "libFramix.so" as the device layer
// uses it: the scaling record (layout pinned below), the result codes and the
// three functions. The library itself is outside this project: the device
// layer loads it at run time (src/BasicComponent/FramixLoader.h), and
// sim/framix builds a stand-in from this header.
#ifndef QX_FRAMIX_DEFS_H_
#define QX_FRAMIX_DEFS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Argument of QX_MP_Scaling (88 bytes, little-endian): one 8-bit plane is
// scaled from the source size to the destination size.
typedef struct QX_MP_SCALING_PARAM {
    uint32_t nSrcWidth;    // 0
    uint32_t nSrcHeight;   // 4
    uint8_t* pSrcData;     // 8
    uint32_t nSrcDataLen;  // 16: bytes readable at pSrcData
    uint32_t nDstWidth;    // 20
    uint32_t nDstHeight;   // 24
    uint32_t nReserved0;   // 28
    uint8_t* pDstData;     // 32
    uint32_t nDstBufSize;  // 40: bytes writable at pDstData
    uint32_t nDstDataLen;  // 44: the same value again
    uint32_t nReserved1;   // 48
    uint32_t nPlaneCount;  // 52: 1
    uint8_t reserved[32];  // 56..87
} QX_MP_SCALING_PARAM;

#ifdef __cplusplus
static_assert(sizeof(QX_MP_SCALING_PARAM) == 88, "scaling record is 88 bytes");
static_assert(__builtin_offsetof(QX_MP_SCALING_PARAM, pSrcData) == 8, "source plane");
static_assert(__builtin_offsetof(QX_MP_SCALING_PARAM, nSrcDataLen) == 16, "source length");
static_assert(__builtin_offsetof(QX_MP_SCALING_PARAM, nDstWidth) == 20, "destination width");
static_assert(__builtin_offsetof(QX_MP_SCALING_PARAM, pDstData) == 32, "destination plane");
static_assert(__builtin_offsetof(QX_MP_SCALING_PARAM, nDstBufSize) == 40, "destination size");
static_assert(__builtin_offsetof(QX_MP_SCALING_PARAM, nDstDataLen) == 44, "destination size again");
static_assert(__builtin_offsetof(QX_MP_SCALING_PARAM, nPlaneCount) == 52, "plane count");
#endif

// Result codes of QX_MP_Scaling: 0 is success, every other value a failure.
enum {
    QX_MP_OK = 0,
    QX_MP_E_HANDLE = -1,  // null or foreign handle
    QX_MP_E_PARAM = -2,   // null record or plane pointer, zero size
    QX_MP_E_BUFFER = -3   // a plane length shorter than width x height
};

// Returns an opaque handle, null on failure.
void* QX_MP_CreateHandle(void);
// Scales one plane (param->pSrcData, nSrcWidth x nSrcHeight) into
// param->pDstData at nDstWidth x nDstHeight. Returns QX_MP_OK or a failure
// code.
int QX_MP_Scaling(void* handle, QX_MP_SCALING_PARAM* param);
// Releases a handle of QX_MP_CreateHandle; null is ignored.
void QX_MP_DestroyHandle(void* handle);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QX_FRAMIX_DEFS_H_
