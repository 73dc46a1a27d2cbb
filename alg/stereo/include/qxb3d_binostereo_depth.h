// The depth pipeline of the stereo engine: process type 1 (build both
// cameras' undistort-rectify maps for a working size), type 2 (rectify,
// match, filter, fuse over time, convert disparity to depth) and type 5
// (rectify a pair), and the exported pipeline functions beneath them, which
// also run in caller blocks of the persistent and scratch sizes.
//
// Disparities are 16-bit in sixteenths of a pixel (0: none); depths are
// unsigned 16-bit in the unit of the baseline in Q (0: none), rows without
// gaps inside the pipeline. Nothing in the scratch block survives a call.
#ifndef QX_QXB3D_BINOSTEREO_DEPTH_H_
#define QX_QXB3D_BINOSTEREO_DEPTH_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_rct.h"

#ifdef __cplusplus
extern "C" {
#endif

// Type 1 input (428 bytes).
typedef struct _QXB3D_BINOSTEREO_INIT_INPUT {
    _QXB3D_BINOSTEREO_RECT_PARAM stRect;  // 0
    int32_t nWidth;                       // 416: working width, 640..max width
    int32_t nHeight;                      // 420: working height, 480..max height
    uint32_t nLayout;                     // 424: map layout of the caller's buffers, 0 FPGA, 1 HiSi
} _QXB3D_BINOSTEREO_INIT_INPUT;

// Type 1 output (32 bytes).
typedef struct _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT {
    float f;             // 0:  Q[2][3]
    float cx;            // 4:  -Q[0][3]
    float cy;            // 8:  -Q[1][3]
    uint32_t nReserved;  // 12
    void* pLeftMap;      // 16: caller's buffer for the left map's third layout, or null
    void* pRightMap;     // 24: the same for the right map
} _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT;

// Type 2 input (216 bytes).
typedef struct _QXB3D_BINOSTEREO_DEPTH_INPUT {
    ZVA_IMAGE stLeft;       // 0:   format 1, the working size
    ZVA_IMAGE stRight;      // 64
    uint8_t reserved[72];   // 128: not read
    uint32_t nRectify;      // 200: 1 rectify with the maps; other: taken as rectified
    uint8_t reserved2[12];  // 204
} _QXB3D_BINOSTEREO_DEPTH_INPUT;

// Type 2 output (256 bytes): the caller sets plane[0] of each; the engine
// fills format, width, height and step[0]. The depth plane is required; the
// rectified images are written only when both planes are set.
typedef struct _QXB3D_BINOSTEREO_DEPTH_OUTPUT {
    ZVA_IMAGE stDepth;      // 0:   format 3, step = the left step
    ZVA_IMAGE stRectLeft;   // 64:  format 1, step = the left step
    ZVA_IMAGE stRectRight;  // 128: format 1, step = the right step
    uint8_t reserved[64];   // 192
} _QXB3D_BINOSTEREO_DEPTH_OUTPUT;

// Type 5 input and output (128 bytes each).
typedef struct _QXB3D_BINOSTEREO_IMAGE_PAIR {
    ZVA_IMAGE stLeft;
    ZVA_IMAGE stRight;
} _QXB3D_BINOSTEREO_IMAGE_PAIR;

// Records of the exported pipeline functions.
typedef struct _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT {
    QXBI_SIZE stSize;                           // working size
    const _QXB3D_BINOSTEREO_RECT_PARAM* pRect;  // rectified calibration
    uint32_t nLayout;                           // 0 FPGA, 1 HiSi
} _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT;

typedef struct _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT {
    QXBI_SIZE stSize;
    const uint8_t* pLeft;  // rows without gaps
    const uint8_t* pRight;
    uint32_t nRectify;
} _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT;

typedef struct _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG {
    uint32_t nWinSize;  // parameter 1
    uint32_t nMinDisp;  // parameter 2
    uint32_t nDispNum;  // parameter 3 rounded up to 16
    uint32_t nMatcher;  // parameter 4: 1 block matching, other semi-global
    uint32_t nParam5;   // parameter 5 (not used)
    uint32_t nPenalty;  // parameter 6
    uint32_t nFrames;   // frames fused over time (1..4)
} _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG;

typedef struct _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT {
    uint16_t* pDepth;    // required
    uint8_t* pRectLeft;  // both or neither
    uint8_t* pRectRight;
} _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT;

// Header of the persistent depth block (128 bytes; the maps, the calibration
// copy and the disparity history follow it).
typedef struct _QXB3D_BINOSTEREO_FUSION_DEPTH_CTX {
    uint32_t* pLeftOffsets;               // 0
    uint8_t* pLeftWeights;                // 8
    uint32_t* pRightOffsets;              // 16
    uint8_t* pRightWeights;               // 24
    _QXB3D_BINOSTEREO_RECT_PARAM* pRect;  // 32: the calibration copy
    int16_t* pCurrent;                    // 40
    int16_t* pPrevious;                   // 48
    int16_t* pSecond;                     // 56
    int32_t nHistory;                     // 64: 0, 1 or 2
    int32_t nReserved;                    // 68
    uint8_t* pRectL;                      // 72: scratch pointers, set by every call
    uint8_t* pRectR;                      // 80
    uint8_t* pPreL;                       // 88
    uint8_t* pPreR;                       // 96
    int16_t* pOutDisp;                    // 104
    void* pWork;                          // 112
    QXBI_SIZE stWorkSize;                 // 120: the size the maps were built for (0 x 0: none)
} _QXB3D_BINOSTEREO_FUSION_DEPTH_CTX;

#ifdef __cplusplus
static_assert(sizeof(_QXB3D_BINOSTEREO_INIT_INPUT) == 428, "type 1 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT) == 32, "type 1 output layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_DEPTH_INPUT) == 216, "type 2 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_DEPTH_INPUT, nRectify) == 200, "type 2 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_DEPTH_OUTPUT) == 256, "type 2 output layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_IMAGE_PAIR) == 128, "type 5 record layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_FUSION_DEPTH_CFG) == 28, "pipeline configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_FUSION_DEPTH_CTX) == 128, "depth block header layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_FUSION_DEPTH_CTX, pRect) == 32, "depth block header layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_FUSION_DEPTH_CTX, nHistory) == 64, "depth block header layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_FUSION_DEPTH_CTX, stWorkSize) == 120, "depth block header layout");
#endif

// Process types 1, 2 and 5 (Process dispatches to them after its handle and
// ability checks).
// Type 1: null QXB_STS_ERR_NULL_PTR; sizes 428 / 32 QXB_STS_ERR_IO_SIZE; a
// working size below 640 x 480 or above the ability's max size
// QXB_STS_ERR_IMG_SIZE; a layout other than 0 and 1, a Q whose 16 Q[2][3] /
// Q[3][2] is not finite and positive, or a calibration value (reserved bytes
// aside) that is not finite QXB_STS_ERR_BAD_ARG (these refusals change
// nothing); then the initialised flag is cleared and the maps are
// built (QXB3D_BINOSTEREO_FUSION_DEPTH_Init; its failure is returned); on
// success the flag is set and the working size stored.
// Type 2: null; sizes 216 / 256; not initialised QXB_STS_ERR; image sizes
// other than the working size QXB_STS_ERR_IMG_SIZE; formats
// QXB_STS_ERR_IMG_FORMAT; steps below the width QXB_STS_ERR_IMG_STEP;
// descriptors (raw ZVA_STATUS); frame count QXB_STS_ERR_HANDLE; a parameter
// combination the matchers cannot take QXB_STS_ERR_BAD_ARG (semi-global:
// minimum + D - 1 > 256; block matching: window above 21, width <= maxD +
// 2 half + 1, or frames >= 2 with a minimum above 0); then the output
// descriptors are filled and the pipeline runs. Input rows are read at their
// steps, output rows written at the steps the descriptors report.
// Type 5: null; sizes 128 / 128; not initialised; formats; sizes (outputs
// smaller than the working size too) QXB_STS_ERR_IMG_SIZE; steps;
// descriptors (raw); then both images are rectified (rows at their steps).
QXB_ALG_STATUS QXB3D_BINOSTEREO_InitProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize, void* out,
                                            uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize, void* out,
                                             uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_RectifyProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                               void* out, uint64_t outSize);

// Persistent bytes 4 r(4n) + 640 + 3 r(2n) and scratch bytes 4 r(n) + r(2n) +
// r(M) for images of size (n = w h) and D disparities. 0;
// QXB_STS_ERR_NULL_PTR for a null output; QXB_STS_ERR_IMG_SIZE for a width or
// height below 1; QXB_STS_ERR_OVERFLOW for more than 2^56 pixels or a count
// beyond 64 bits (the outputs are then left as they were). The unchecked form
// writes UINT64_MAX to both counts in these cases.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(QXBI_SIZE size, uint32_t D, uint64_t* persistentBytes,
                                                        uint64_t* scratchBytes);
void _QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(QXBI_SIZE size, uint32_t D, uint64_t* persistentBytes,
                                               uint64_t* scratchBytes);
// Lays the block out for the working size, resets the history, builds both
// maps (with the caller's third-layout buffers when set) and copies the
// calibration; out receives f, cx, cy. On success the header keeps the
// working size, the only size Process and Rectfy then accept (a failed Init
// leaves none). Returns 0; QXB_STS_ERR_NULL_PTR; before touching the block,
// QXB_STS_ERR_IMG_SIZE / QXB_STS_ERR_OVERFLOW for a working size the buffer
// size function refuses and QXB_STS_ERR_BAD_ARG for a calibration value that
// is not finite, then QXB_STS_ERR_MEM_ADDR_ALIGN for a block or scratch not
// 8-byte aligned; QXB_STS_ERR_BAD_ARG for another layout; the generators' status.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_Init(const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT* in,
                                                  _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT* out,
                                                  void* persistentBlock, void* scratch);
// One frame. Returns 0; QXB_STS_ERR_NULL_PTR; before anything is touched,
// QXB_STS_ERR_MEM_ADDR_ALIGN for a block or scratch not 8-byte aligned and
// QXB_STS_ERR_IMG_SIZE for a size other than the one Init built the maps for;
// QXB_STS_ERR when a step fails.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_Process(void* persistentBlock,
                                                     const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT* in,
                                                     const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG* cfg,
                                                     const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT* out, void* scratch);
// The same unchecked (pointers not checked): 1 on success, 0 on failure (a
// size other than Init's among them, refused before anything is touched).
int32_t _QXB3D_BINOSTEREO_FUSION_DEPTH_Process(void* persistentBlock, const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT* in,
                                               const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG* cfg,
                                               const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT* out, void* scratch);
// Rectifies both images (rows without gaps) with the stored maps; the first
// failing status or 0; QXB_STS_ERR_NULL_PTR for a null pointer;
// QXB_STS_ERR_MEM_ADDR_ALIGN for a block not 8-byte aligned;
// QXB_STS_ERR_IMG_SIZE for a size other than the one Init built the maps for.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_Rectfy(const uint8_t* left, const uint8_t* right, uint8_t* leftOut,
                                                    uint8_t* rightOut, QXBI_SIZE size, void* persistentBlock);
// depth = trunc(c / d) with c = 16 Q[2][3] / Q[3][2] (single precision) for
// d > 0; 0 for d <= 0 and where the depth is not finite or above 65535.
void _QXB3D_BINOSTEREO_DispToDepth_16u(const int16_t* disparity, uint16_t* depth, QXBI_SIZE size, const float Q[16]);

#ifdef __cplusplus
}
#endif

#endif
