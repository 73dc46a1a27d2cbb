// Depth scores and multi-frame depth fusion of the stereo engine (process
// types 3, 13 and 6), and the exported functions beneath them.
//
// Depth maps are unsigned 16-bit samples, 0 for no depth. The depth score is
// the percentage of samples that carry a depth, the worst over the nine
// sub-blocks of one region (type 3) or over up to nine regions (type 13).
// The multi-frame fusion merges each new depth map with the previous input,
// guided by weights derived from an 8-bit intensity image; its history lives
// in the engine's persistent memory (ability bit 0x04).
#ifndef QX_QXB3D_BINOSTEREO_FUSE_H_
#define QX_QXB3D_BINOSTEREO_FUSE_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb3d_binostereo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Input of process types 3 and 13 (80 bytes). Output: one int32_t score.
typedef struct _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT {
    ZVA_IMAGE stDepth;  // 0:  format 3
    int32_t nX;         // 64: type 3: region x;  type 13: region count (at most 9)
    int32_t nY;         // 68: type 3: region y
    union {
        struct {
            int32_t nWidth;   // 72: type 3: region width (at least 3)
            int32_t nHeight;  // 76: type 3: region height (at least 3)
        } stSize;
        const int32_t* pRegions;  // 72: type 13: count x {x, y, width, height}
    } u;
} _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT;

// Input of process type 6 (128 bytes). Output: a ZVA_IMAGE (64 bytes) whose
// plane[0] is the caller's buffer for the fused map (width x height samples,
// no row gaps); nothing of it is written but that buffer.
typedef struct _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT {
    ZVA_IMAGE stDepth;      // 0:  format 3, step == width, within the ability's max size
    ZVA_IMAGE stIntensity;  // 64: format 1, same width, height and step (fusion modes 1, 2)
} _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT;

typedef struct _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT {
    int32_t nWidth;
    int32_t nHeight;
    const uint8_t* pIntensity;  // width x height, packed; modes 1 and 2
    const uint16_t* pDepth;     // width x height, packed; required
} _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT;

typedef struct _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT {
    uint16_t* pDepth;  // width x height, packed
} _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT;

typedef struct _QXB3D_BINOSTEREO_MULTI_FUSE_CFG {
    int32_t nX0, nY0, nX1, nY1;  // fusion region
    int32_t nBlurSize;           // Gaussian kernel of the weights, 1..11
    int32_t nMode;               // 1 weighted with averaging of close depths, 2 weighted, 3 maximum
    int32_t nThreshold;          // weight above it: reliable (0..255)
    int32_t nWeightMode;         // must be 1 in modes 1 and 2
    int32_t nPeak;               // intensity of weight 255 (not 0)
    int32_t nRowOffset;          // intensity image against the depth map
    int32_t nColOffset;
} _QXB3D_BINOSTEREO_MULTI_FUSE_CFG;

// The fusion context: a 128-byte header at the start of its persistent
// block, followed by the previous depth map and the two weight maps.
typedef struct _QXB3D_BINOSTEREO_MULTI_FUSE_CTX {
    uint16_t* pPrevDepth;  // 0
    float* pCurWeight;     // 8
    float* pPrevWeight;    // 16
    int32_t nHistory;      // 24: 1 once a frame is stored
    int32_t nSse;          // 28: 1 when the scratch holds the SIMD blur's work
    uint16_t* pFused;      // 32: scratch
    uint8_t* pBlurred;     // 40: scratch
    void* pBlurWork;       // 48: scratch
    QXBI_SIZE stMaxSize;   // 56
    QXBI_SIZE stHistSize;  // 64: size of the stored frame
    uint8_t reserved[56];  // 72
} _QXB3D_BINOSTEREO_MULTI_FUSE_CTX;

#ifdef __cplusplus
static_assert(sizeof(_QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT) == 80, "depth score input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT, u) == 72, "depth score input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT) == 128, "depth fuse input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_MULTI_FUSE_INPUT) == 24, "fusion input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_MULTI_FUSE_CFG) == 44, "fusion configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_MULTI_FUSE_CTX) == 128, "fusion context layout");
#endif

// Status values of the fusion (besides -21, a null argument, as ZVA_STATUS).
#define QXB3D_MULTI_FUSE_ERR_MODE ((QXB_ALG_STATUS)0x32000001u)      /* mode not 1, 2, 3 */
#define QXB3D_MULTI_FUSE_ERR_THRESHOLD ((QXB_ALG_STATUS)0x32000002u) /* threshold above 255 */
#define QXB3D_MULTI_FUSE_ERR_REGION ((QXB_ALG_STATUS)0x32000003u)    /* region or size outside the rules */
#define QXB3D_MULTI_FUSE_ERR_WEIGHT ((QXB_ALG_STATUS)0x32000004u)    /* weight mode, blur size or peak */
#define QXB3D_MULTI_FUSE_ERR_NULL ((QXB_ALG_STATUS)0xFFFFFFEBu)      /* -21: null argument */

// Process types 3, 13 and 6 (Process dispatches to them after its handle and
// ability checks). Order of checks: null handle, in or out
// QXB_STS_ERR_NULL_PTR; sizes (80 / 4, 80 / 4, 128 / 64) QXB_STS_ERR_IO_SIZE;
// type 3: format other than 3 QXB_STS_ERR_IMG_FORMAT, region outside the
// image QXB_STS_ERR_BAD_ARG, descriptor (raw ZVA_STATUS), then the score;
// type 13: format, count above 9 QXB_STS_ERR_BAD_ARG, null region list
// (count >= 1) QXB_STS_ERR_NULL_PTR, every region, descriptor, the score;
// type 6: null depth plane QXB_STS_ERR_NULL_PTR, depth step other than its
// width QXB_STS_ERR_IMG_STEP, in modes 1 and 2 an intensity image not of the
// depth map's width, height and step QXB_STS_ERR_IMG_STEP or a bad
// descriptor (raw), the depth descriptor (raw), a depth format other than 3
// QXB_STS_ERR_IMG_FORMAT, a depth map above the max size
// QXB_STS_ERR_IMG_SIZE, then QXB3D_BINOSTEREO_MULTI_FUSE_Process.
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                  void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScoreMroiProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                      void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthFuseProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                 void* out, uint64_t outSize);

// Score of one region {origin, regionSize} of a depth map (step in samples):
// the region is clipped to columns and rows 1..size - 1, split into 3 x 3
// blocks, and the score is the smallest block percentage (count of non-zero
// samples x 100 / area, exact, truncated). Blocks without pixels
// are skipped; a region without a non-empty block scores 0. window and D are
// not used. Returns 0; QXB_STS_ERR_NULL_PTR; QXB_STS_ERR_BAD_ARG for a region
// with a negative origin, beyond the image or under 3 x 3, or a step below the
// width.
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScore(const uint16_t* depth, uint32_t step, QXBI_SIZE size, uint32_t window,
                                           uint32_t D, int32_t* score, QXBI_SIZE origin, QXBI_SIZE regionSize);
void _QXB3D_BINOSTEREO_DepthScore(const uint16_t* depth, uint32_t step, QXBI_SIZE size, uint32_t window, uint32_t D,
                                  int32_t* score, QXBI_SIZE origin, QXBI_SIZE regionSize);
// Score over count regions ({x, y, width, height} each): 100 lowered to the
// percentage of each region's clipped block (empty blocks skipped); count <= 0
// gives 100. Returns 0; QXB_STS_ERR_NULL_PTR (depth, score, or regions when
// count >= 1); QXB_STS_ERR_BAD_ARG for count above 9, a region as above or a
// step below the width.
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScore_MultiROI(const uint16_t* depth, int32_t step, QXBI_SIZE size,
                                                    uint32_t window, uint32_t D, int32_t count, const int32_t* regions,
                                                    int32_t* score);
void _QXB3D_BINOSTEREO_DepthScore_MultiROI(const uint16_t* depth, int32_t step, QXBI_SIZE size, uint32_t window,
                                           uint32_t D, int32_t count, const int32_t* regions, int32_t* score);
// Percentage of non-zero samples of one block (the block must have pixels).
void _QXB3D_BINOSTEREO_ValidDepthPercent(const uint16_t* block, int32_t step, QXBI_SIZE size, int32_t* percent);

// Persistent and scratch bytes of a fusion context for images up to maxSize
// (scratch: the fused map, the blurred image and the blur work, of the SIMD
// form at CPU level 6). Null output: QXB3D_MULTI_FUSE_ERR_NULL; a width or
// height below 1: QXB3D_MULTI_FUSE_ERR_REGION; counts beyond 64 bits:
// QXB_STS_ERR_OVERFLOW (the outputs are then left as they were).
QXB_ALG_STATUS QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(QXBI_SIZE maxSize, uint64_t* persistentBytes,
                                                      uint64_t* scratchBytes);
// Lays the context out in persistent (128-aligned) and scratch memory of the
// sizes above, clears the history and stores the block's address in
// *context. Null argument: QXB3D_MULTI_FUSE_ERR_NULL; a block or scratch not
// 8-byte aligned: QXB_STS_ERR_MEM_ADDR_ALIGN (nothing written).
QXB_ALG_STATUS QXB3D_BINOSTEREO_MULTI_FUSE_Init(QXBI_SIZE maxSize, void** context, void* persistentBlock,
                                                void* scratch);
// Fuses a new depth map with the previous input (see the configuration).
// Returns 0; QXB3D_MULTI_FUSE_ERR_NULL for a null context, record, depth or
// output map (or intensity image in modes 1, 2); QXB3D_MULTI_FUSE_ERR_REGION
// for a size outside 1..max size or a region outside the image or empty;
// QXB3D_MULTI_FUSE_ERR_THRESHOLD, _MODE, _WEIGHT (weight mode other than 1,
// blur size outside 1..11, peak 0). The first call, and a call whose size
// differs from the stored frame's, passes the depth map through and stores
// it; later calls fuse inside the window (outside it the output is the new
// depth). A failed call changes nothing.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MULTI_FUSE_Process(void* context, const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT* in,
                                                   const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT* out,
                                                   const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG* cfg);

#ifdef __cplusplus
}
#endif

#endif
