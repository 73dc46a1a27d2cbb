// Block matching with an X-Sobel prefilter, and the disparity post-filters
// of the depth pipeline (hole filling, speckle filter, histogram fusion).
//
// Disparity maps are 16-bit signed in sixteenths of a pixel, 0 for no
// disparity, rows without gaps (step = width). Images are 8-bit, step =
// width. Every function that needs memory takes one caller scratch block of
// its size function's bytes, 8-byte aligned (a checked function refuses
// another with QXB_STS_ERR_MEM_ADDR_ALIGN after its other checks, writing
// nothing); nothing is allocated and no state is kept, so
// calls with separate scratch and outputs may run concurrently. Each checked
// name calls the same name with a leading underscore, which checks nothing.
// The _SSE forms need CPU level 6 (SSE4.2); the depth pipeline picks them
// there. The _SSE block matcher runs AVX2 or AVX-512 kernels where the
// processor offers them, with the bits of its SSE4.2 kernel.
#ifndef QX_QXB3D_BINOSTEREO_BM_H_
#define QX_QXB3D_BINOSTEREO_BM_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QXB3D_BINOSTEREO_STEREO_PAIR {
    QXBI_SIZE stSize;       // W, H
    const uint8_t* pLeft;   // W x H, step W
    const uint8_t* pRight;  // W x H, step W
} _QXB3D_BINOSTEREO_STEREO_PAIR;

typedef struct _QXB3D_BINOSTEREO_PAIR_OUT {
    uint8_t* pLeft;
    uint8_t* pRight;
} _QXB3D_BINOSTEREO_PAIR_OUT;

typedef struct _QXB3D_BINOSTEREO_PREPROCESS_CFG {
    uint32_t nMode;  // 1: X-Sobel; other values: nothing is done
    int32_t nCap;    // clip value, 0..127
} _QXB3D_BINOSTEREO_PREPROCESS_CFG;

typedef struct _QXB3D_BINOSTEREO_BM_CFG {
    uint32_t nWinSize;  // window (an even size acts as the next odd one); nWinSize + 1 <= 55
    uint32_t nMinDisp;  // smallest disparity; nMinDisp + nDispNum - 1 <= 2047
    uint32_t nDispNum;  // 1..300; a multiple of 16 for the _SSE form
} _QXB3D_BINOSTEREO_BM_CFG;

typedef struct _QXB3D_BINOSTEREO_DISP_OUT {
    int16_t* pData;
} _QXB3D_BINOSTEREO_DISP_OUT;

typedef struct _QXB3D_BINOSTEREO_DISP_MAP {
    uint32_t nWidth;
    uint32_t nHeight;
    int16_t* pData;
} _QXB3D_BINOSTEREO_DISP_MAP;

typedef struct _QXB3D_BINOSTEREO_DISP_PAIR {
    uint32_t nWidth;
    uint32_t nHeight;
    const int16_t* pData0;
    const int16_t* pData1;
} _QXB3D_BINOSTEREO_DISP_PAIR;

typedef struct _QXB3D_BINOSTEREO_FILL_HOLE_CFG {
    uint32_t nRowStart;  // first row (clipped to 1..H)
    uint32_t nRowEnd;    // row after the last
    uint32_t nColStart;  // first column (clipped to 1..W)
    uint32_t nColEnd;    // column after the last
    int32_t nMaxGap;     // longest gap filled
    int32_t nReserved;   // not read
    int16_t nMaxDiff;    // the gap's two ends differ by less than this
    int16_t nPad;
} _QXB3D_BINOSTEREO_FILL_HOLE_CFG;

typedef struct _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG {
    int32_t nRowStart;  // seed rows [start, end), columns [start, end); clipped to the map
    int32_t nRowEnd;
    int32_t nColStart;
    int32_t nColEnd;
    int32_t nMaxDiff;   // neighbours of one region differ by less than this
    int32_t nMaxSize;   // regions of at most this many pixels are removed
    uint16_t nInvalid;  // value of a pixel without disparity
    uint16_t nPad;
} _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG;

typedef struct _QXB3D_BINOSTEREO_FUSE_DISP_CFG {
    int32_t nRowStart;  // [start, end) x [start, end), clipped to where the whole
    int32_t nRowEnd;    // neighbourhood lies inside the map
    int32_t nColStart;
    int32_t nColEnd;
    int32_t nWinSize;   // neighbourhood; half = nWinSize / 2
    uint32_t nBinNum;   // histogram bins
    int32_t nBinWidth;  // bin width, sixteenths
} _QXB3D_BINOSTEREO_FUSE_DISP_CFG;

#ifdef __cplusplus
static_assert(sizeof(_QXB3D_BINOSTEREO_STEREO_PAIR) == 24, "pair layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_BM_CFG) == 12, "block matching configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_FILL_HOLE_CFG) == 28, "hole filling configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG) == 28, "speckle configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_FUSE_DISP_CFG) == 28, "fusion configuration layout");
#endif

/* ---------------------------------------------------------------------------
 * X-Sobel prefilter and block matching
 * ------------------------------------------------------------------------- */

// Mode 1: each image becomes clamp(v, -cap, cap) + cap with v the 3 x 3
// horizontal Sobel response (rows -1 and H read rows 1 and H-2); columns 0
// and W-1 are 0; a height of 1 writes nothing. Other modes do nothing.
// Returns 0; QXB_STS_ERR_NULL_PTR for a null record or image;
// QXB_STS_ERR_BAD_ARG for a cap outside 0..127 (mode 1).
QXB_ALG_STATUS QXB3D_BINOSTEREO_PREPROCESS_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                                   _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                                   const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg);
QXB_ALG_STATUS QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                                       _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                                       const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg);
void _QXB3D_BINOSTEREO_PREPROCESS_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                          const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg);
void _QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                              const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg);

// Block matching of a prefiltered pair into rows hw..H-hw-1 of the output
// (hw = nWinSize / 2, maxD = nMinDisp + nDispNum - 1): the window sum of
// absolute differences for d = maxD..nMinDisp (16-bit sums), 0 where the
// window's texture sum of |L - 31| is at most 9, the smallest cost winning
// (the largest disparity on ties; the _SSE form by its lane rule), a
// parabolic sub-pixel step inside the range, and columns 0..maxD-1 and
// W-hw-1..W-1 set to 0. Other rows are not written. scratch: the size
// function's bytes. Returns 0; QXB_STS_ERR_NULL_PTR; QXB_STS_ERR_BAD_ARG for
// nDispNum outside 1..300 (or not a multiple of 16 for _SSE), maxD above
// 2047 (the map's largest disparity), nWinSize + 1 above 55, or
// W <= maxD + 2 hw + 1.
QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                                           _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                               const _QXB3D_BINOSTEREO_BM_CFG* cfg, _QXB3D_BINOSTEREO_DISP_OUT* out,
                                               void* scratch);
void _QXB3D_BINOSTEREO_BM_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                                  _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
void _QXB3D_BINOSTEREO_BM_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                                      _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
// Scratch bytes (depend on the height only): plain 896 + round128(600 (H+1))
// + round128(16500 H) + round128(2 (H+1)); _SSE round128(17700 H + 2400) +
// 256. Null output: QXB_STS_ERR_NULL_PTR.
QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_BufferSize(QXBI_SIZE size, uint64_t* bytes);
QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_BINOSTEREO_BM_BufferSize(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE size, uint64_t* bytes);
// table[i] = |i - centre| for i = 0..254.
void QXB3D_BINOSTEREO_BM_init_tab(uint8_t* table, uint32_t centre);
// rect = {hw + maxD, hw, W - nMinDisp - hw - (hw + maxD), H - 2 hw}, a width
// or height below 0 given as 0.
void QXB3D_BINOSTEREO_BM_validDisparityROIRect(const _QXB3D_BINOSTEREO_BM_CFG* cfg, QXBI_SIZE size, uint32_t rect[4]);

/* ---------------------------------------------------------------------------
 * Post-filters
 * ------------------------------------------------------------------------- */

// Fills gaps of zeros of at most nMaxGap pixels along rows, then columns,
// whose two ends differ by less than nMaxDiff, with the value before the gap
// (the gap state runs on from one row or column into the next). out may be
// the input. Returns 0, or QXB_STS_ERR for a null record or map.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FILL_HOLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                                  const _QXB3D_BINOSTEREO_FILL_HOLE_CFG* cfg,
                                                  _QXB3D_BINOSTEREO_DISP_OUT* out);
void _QXB3D_BINOSTEREO_FILL_HOLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                         const _QXB3D_BINOSTEREO_FILL_HOLE_CFG* cfg, _QXB3D_BINOSTEREO_DISP_OUT* out);

// Removes 4-connected regions (neighbours differing by less than nMaxDiff) of
// at most nMaxSize pixels seeded in the window, setting them to nInvalid.
// out may be the input. Returns 0, QXB_STS_ERR_NULL_PTR, or
// QXB_STS_ERR_BAD_ARG (nothing written) for a width or height above INT32_MAX.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                                       const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG* cfg,
                                                       _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
void _QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                              const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG* cfg,
                                              _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
// round128(W H) + round128(8 W H) + round128(4 W H). Null output: QXB_STS_ERR;
// a count that does not fit 64 bits: QXB_STS_ERR_OVERFLOW with *bytes =
// UINT64_MAX (the unchecked form writes UINT64_MAX).
QXB_ALG_STATUS QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE size, uint64_t* bytes);

// Histogram fusion of two maps: per pixel of the region, the (2 half + 1)^2
// samples of both maps go to bins trunc(v / (nBinWidth + FLT_EPSILON)) (single
// precision); the fullest bin (the lowest on ties) with more than 10 samples
// gives its mean, else the output pixel is not written. Samples whose bin
// lies outside 0..nBinNum-1 are ignored. Returns 0; QXB_STS_ERR_NULL_PTR;
// QXB_STS_ERR_BAD_ARG (output untouched) for a width or height above
// INT32_MAX, or nWinSize / 2 above 89, whose neighbourhoods the 16-bit bin
// counts and 32-bit bin sums cannot hold.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSE_DISP_Process(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                                  const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg,
                                                  _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                                      const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg,
                                                      _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
void _QXB3D_BINOSTEREO_FUSE_DISP_Process(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                         const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg, _QXB3D_BINOSTEREO_DISP_OUT* out,
                                         void* scratch);
void _QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                             const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg,
                                             _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch);
// Bin counts (16-bit, nBinNum entries) and bin sums (32-bit), each rounded up
// to 128 bytes. Null output: QXB_STS_ERR.
QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(uint32_t nBinNum, uint64_t* bytes);
void _QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(uint32_t nBinNum, uint64_t* bytes);
void QXB3D_BINOSTEREO_FUSE_DISP_initSpecTmp(uint32_t nBinNum, void* table[2], void* base, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif
