// Interface of the image-scaling library as the device layer calls it.
#ifndef QX_FRAMIX_H_
#define QX_FRAMIX_H_
#include <cstdint>

extern "C" {

// Argument of QX_MP_Scaling (88 bytes, little-endian): one 8-bit plane is
// scaled from the source size to the destination size.
struct QX_MP_SCALING_PARAM {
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
};
static_assert(sizeof(QX_MP_SCALING_PARAM) == 88, "scaling record is 88 bytes");

// Result codes of QX_MP_Scaling.
enum {
    QX_MP_OK = 0,
    QX_MP_E_HANDLE = -1,     // null or foreign handle
    QX_MP_E_PARAM = -2,      // null record or plane pointer, zero size
    QX_MP_E_BUFFER = -3,     // a plane length shorter than width x height
    QX_MP_E_INJECTED = -100  // default code of an injected failure
};

// Returns an opaque handle, null on failure.
void* QX_MP_CreateHandle();
// Scales one plane with the bilinear kernel described in framix.cpp.
// Returns QX_MP_OK or a negative code; the destination is untouched on error.
int QX_MP_Scaling(void* handle, QX_MP_SCALING_PARAM* param);
// Releases a handle of QX_MP_CreateHandle; null is ignored.
void QX_MP_DestroyHandle(void* handle);

}  // extern "C"

#endif  // QX_FRAMIX_H_
