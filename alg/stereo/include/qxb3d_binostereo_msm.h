// Multi-scale census semi-global matching of a rectified 8-bit stereo pair,
// with the temporal union fusion and the median check the depth pipeline runs
// after it.
//
// The matcher works coarse to fine over scales 3, 2 and 1: the coarsest level
// searches the whole disparity range (on every second row), every finer level
// only a narrow range around the hole-filled and widened coarse solution. The
// scale-2 level alone runs the four-path semi-global aggregation (in two
// passes whose results are merged); the scale-1 level rejects pixels whose
// window cost is too high; at the end the pixels still without disparity take
// twice the 3 x 3 minimum of the scale-2 map.
//
// Disparity maps are 16-bit in sixteenths of a pixel, 0 for no disparity, row
// steps in elements. Nothing is allocated: every function that needs memory
// has a size companion and takes one caller scratch block, overwritten by
// every call. No state outlives a call; calls with separate scratch and
// outputs may run concurrently.
#ifndef QX_QXB3D_BINOSTEREO_MSM_H_
#define QX_QXB3D_BINOSTEREO_MSM_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Matcher parameters (20 bytes), filled by the caller.
typedef struct _QXB3D_BINOSTEREO_MSM_PARAM {
    int32_t nWinSize;   // 0:  matching window; made odd, at least 5 at every level; at most 41
    int32_t nMinDisp;   // 4:  smallest disparity, whole pixels, >= 0
    int32_t nDispNum;   // 8:  number of disparities, >= 1; nMinDisp + nDispNum - 1 <= 256
    int32_t nLevelNum;  // 12: pyramid levels, 1..3 (the depth pipeline uses 3)
    int32_t nPenalty;   // 16: smoothness penalty factor, 0..65535 (the depth pipeline passes 0..9)
} _QXB3D_BINOSTEREO_MSM_PARAM;

// Largest disparity the kernels hold (cost entries per pixel: nMaxDisp + 20 <= 276).
#define QXB3D_BINOSTEREO_MSM_MAX_DISP 256
// Largest window the scratch of QXB3D_BINOSTEREO_MultSgbm is sized for.
#define QXB3D_BINOSTEREO_MSM_MAX_WIN 41
// Largest penalty factor: with the largest window the large penalty
// 8 x 65535 x 41 x 41 plus a path cost stays inside 32 bits (and already
// exceeds every 16-bit cost, so larger factors would change nothing).
#define QXB3D_BINOSTEREO_MSM_MAX_PENALTY 65535

// Configuration of one pyramid level (24 x 32 bits), filled by the driver and
// read by the level kernels. Rows and columns are those the kernel sees.
typedef struct _QXB3D_BINOSTEREO_MSM_CFG {
    int32_t nScanDir;     // 0:  1 top-down and left-right; other: bottom-up and right-left
    int32_t nReuseCost;   // 4:  1: read window costs from the cost volume of the previous pass
    int32_t nPassNum;     // 8:  1 or 2 passes at this level (driver)
    int32_t nMinDisp;     // 12: smallest disparity of the level
    int32_t nMaxDisp;     // 16: largest disparity of the level (<= 256)
    int32_t nRowStart;    // 20: first matched row (>= rh + 1)
    int32_t nRowEnd;      // 24: last matched row (<= H - rh - 2)
    int32_t nColStart;    // 28: first matched column (>= rw)
    int32_t nColEnd;      // 32: last matched column (<= W - rw - 1)
    int32_t nLevelNum;    // 36: pyramid levels (driver)
    int32_t nWinH;        // 40: window height, odd, >= 5
    int32_t nWinW;        // 44: window width, odd, >= 5
    int32_t nDispTol;     // 48: tolerance of the uniqueness and left-right tests
    int32_t nUniqRatio;   // 52: uniqueness margin in percent (set by the kernel: 10 for cost mode 3, else 30)
    float fRangeScale;    // 56: window factor of the next finer level's range filter (driver)
    float fP1Factor;      // 60: small-penalty factor
    float fP2Factor;      // 64: large-penalty factor
    int32_t nCostMode;    // 68: 3: select on window costs; other: four-path aggregation first
    int32_t nCostCheck;   // 72: 1: reject pixels whose best window cost reaches 22.5 x area
    int32_t nLevel;       // 76: level index, 0 finest
    int32_t nHalfRows;    // 80: 1: the driver runs the level on every second row
    int32_t reserved[3];  // 84: zero
} _QXB3D_BINOSTEREO_MSM_CFG;

// A disparity search range {lo, hi}, whole pixels, both included; hi < 1 or
// lo > hi: no candidate.
typedef struct _QXB3D_BINOSTEREO_MSM_RANGE {
    int32_t lo;
    int32_t hi;
} _QXB3D_BINOSTEREO_MSM_RANGE;

#ifdef __cplusplus
static_assert(sizeof(_QXB3D_BINOSTEREO_MSM_PARAM) == 20, "matcher parameter layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_MSM_CFG) == 96, "level configuration layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_MSM_CFG, fRangeScale) == 56, "level configuration layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_MSM_CFG, nCostMode) == 68, "level configuration layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_MSM_CFG, nHalfRows) == 80, "level configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_MSM_RANGE) == 8, "range layout");
#endif

/* ---------------------------------------------------------------------------
 * The matcher
 * ------------------------------------------------------------------------- */

// Disparity map of a rectified pair. left, right: 8-bit images of size;
// disparity: 16-bit signed output of size (sixteenths of a pixel, 0 = none);
// every pixel of it is written (an odd last column or row gets 0). scratch:
// QXB3D_BINOSTEREO_MultiSgbm_BufferSize(size) bytes, 128-aligned, overwritten.
// Returns 0; QXB_STS_ERR_NULL_PTR for a null pointer; QXB_STS_ERR_STEP when
// the width exceeds a step; QXB_STS_ERR_BAD_ARG (QXB3D_BINOSTEREO_MSM_cfg_check)
// for parameters the kernels cannot take; QXB_STS_ERR_MEM_ADDR_ALIGN (nothing
// written) for a scratch not 8-byte aligned. Sizes below 1 x 1 write nothing.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MultSgbm(const uint8_t* left, int32_t leftStep, const uint8_t* right, int32_t rightStep,
                                         int16_t* disparity, int32_t disparityStep, QXBI_SIZE size,
                                         const _QXB3D_BINOSTEREO_MSM_PARAM* param, void* scratch);
// The same without checks: the arguments must pass QXB3D_BINOSTEREO_MultSgbm's.
void _QXB3D_BINOSTEREO_MultSgbm(const uint8_t* left, int32_t leftStep, const uint8_t* right, int32_t rightStep,
                                int16_t* disparity, int32_t disparityStep, QXBI_SIZE size,
                                const _QXB3D_BINOSTEREO_MSM_PARAM* param, void* scratch);

// Scratch bytes of QXB3D_BINOSTEREO_MultSgbm for size (any parameters).
// Returns 0, QXB_STS_ERR for a null output, or QXB_STS_ERR_OVERFLOW (with
// *bytes = UINT64_MAX) when the count does not fit 64 bits; the unchecked
// form writes UINT64_MAX then.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE size, uint64_t* bytes);

// Scratch layouts (128-byte pieces from base; a null base only computes
// *bytes, UINT64_MAX when the layout does not fit 64 bits). MultSgbm: 10 pointers {cost volume, left level image, right
// level image, level disparity map, guide map, range 1, Hamming table, shared scratch, range-building scratch, two-pass
// scratch} (the last three share one place). Range building: 11 pointers {wide low, wide high, column map, narrow low,
// narrow high, coarse 3x3 minimum, filled copy, prepared copy, minimum map, maximum map, filter scratch} for a coarse
// size and a fine width. Two passes: 7 pointers {left census, right census, first cost map, second disparity map,
// second cost map, range 2, level scratch}.
void QXB3D_BINOSTEREO_MultiSgbm_alloc_mem(void* table[10], QXBI_SIZE size, void* base, uint64_t* bytes);
void QXB3D_BINOSTEREO_MSM_disp_to_up_alloc_mem(void* table[11], QXBI_SIZE coarse, int32_t fineWidth, void* base,
                                               uint64_t* bytes);
void QXB3D_BINOSTEREO_MSM_disp_to_up_BufferSize(QXBI_SIZE coarse, int32_t fineWidth, uint64_t* bytes);
void QXB3D_BINOSTEREO_MSM_pyramid_two_pass_alloc_mem(void* table[7], QXBI_SIZE size, void* base, uint64_t* bytes);

// The default level record from the parameters (all fields cleared first):
// the disparity bounds, the window made odd, the level count and the
// penalty factors (P1 factor nPenalty, P2 factor 8 nPenalty); a largest
// disparity beyond the int32 range is saturated to it.
void QXB3D_BINOSTEREO_MSM_cfg_default(const _QXB3D_BINOSTEREO_MSM_PARAM* param, _QXB3D_BINOSTEREO_MSM_CFG* def);
// The record of level `level` (size, scale) derived from the default: both
// disparity bounds divided by the scale (the largest plus the scale, neither
// above the full-scale bound), the window at least 5, the matched rows and
// columns, and the level's fixed settings. A scale below 1 counts as 1;
// bounds beyond the int32 range (hostile records) are saturated to it.
void QXB3D_BINOSTEREO_MSM_cfg_npass(const _QXB3D_BINOSTEREO_MSM_CFG* def, _QXB3D_BINOSTEREO_MSM_CFG* cfg, int32_t level,
                                    QXBI_SIZE size, int32_t scale);
// 0 when the kernels can take the parameters; QXB_STS_ERR_NULL_PTR for null;
// QXB_STS_ERR_BAD_ARG for nMinDisp < 0, nDispNum < 1, a largest disparity
// above 256, nLevelNum outside 1..3, nWinSize outside 1..41 or nPenalty
// outside 0..65535.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_cfg_check(const _QXB3D_BINOSTEREO_MSM_PARAM* param);

/* ---------------------------------------------------------------------------
 * Temporal fusion and median check
 * ------------------------------------------------------------------------- */

// dst = fusion of a (this frame) and b (history), both read as signed 16-bit:
// a = 0 gives b, b = 0 gives a, |a - b| > 15 gives 0, else (a + b) >> 1.
// dst may be a or b, also at another step. Returns 0, QXB_STS_ERR_NULL_PTR,
// QXB_STS_ERR_STEP (nothing written) when the width exceeds a step, or
// QXB_STS_ERR_BAD_ARG (nothing written) when dst is both a and b and one of
// them has rows closer, the other rows farther apart than dst's.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_UnionFuseDisp(const uint16_t* a, int32_t aStep, const int16_t* b, int32_t bStep,
                                                  uint16_t* dst, int32_t dstStep, QXBI_SIZE size);
void _QXB3D_BINOSTEREO_MSM_UnionFuseDisp(const uint16_t* a, int32_t aStep, const int16_t* b, int32_t bStep,
                                         uint16_t* dst, int32_t dstStep, QXBI_SIZE size);

// Median check: m = 3 x 3 median of the whole-pixel disparities
// clamp((d + 7) >> 4, 0, 255); out = d where |d - 16 m| < 33, else 16 m.
// src may equal dst, also at another step. scratch:
// QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize bytes.
// Returns 0, QXB_STS_ERR_NULL_PTR, or QXB_STS_ERR_STEP (nothing written) when
// the width exceeds a step.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_MidFilt(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                                            QXBI_SIZE size, void* scratch);
void _QXB3D_BINOSTEREO_MSM_MidFilt(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE size,
                                   void* scratch);
// Returns 0, QXB_STS_ERR for a null output, or QXB_STS_ERR_OVERFLOW (with
// *bytes = UINT64_MAX, which the unchecked form writes) when the count does
// not fit 64 bits.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE size, uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Kernels of one pyramid level (unchecked, no state, no allocation)
 * ------------------------------------------------------------------------- */

// Reduces src by factor s into dst of size dstSize: s = 1 copies; s = 2
// averages 2 x 2 blocks (rounding half up); other s average 3 x 3 blocks
// ((sum + 4) / 9).
void _QXB3D_BINOSTEREO_MSM_Downscale_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                        QXBI_SIZE dstSize, int32_t scale);

// Census codes: for 2 <= x <= W-3, 2 <= y <= H-3 one bit per neighbour at
// distance 2, set when the neighbour is greater than the centre, from the
// most significant bit: (dy, dx) = (-2,-2), (-2,0), (-2,2), (0,-2), (0,2),
// (2,-2), (2,0), (2,2). Everything else is 0.
void _QXB3D_BINOSTEREO_MSM_Census_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                     QXBI_SIZE size);

// Matches one level on the checkerboard of the record (see the record). The
// census images, the ranges (steps in pairs), the disparity map (cleared over
// size first) and the cost map (written at matched and filled pixels; 65535
// for no candidate) have their own steps. costVolume: size.height rows of
// size.width x (nMaxDisp + 20) entries, or null. hamming: 256 entries.
// cfg->nUniqRatio is overwritten. scratch: the level layout for size.
// Window costs, path costs and aggregated costs saturate at 65534.
void _QXB3D_BINOSTEREO_MSM_SinglePyramid(const uint8_t* censusL, int32_t censusLStep, const uint8_t* censusR,
                                         int32_t censusRStep, const _QXB3D_BINOSTEREO_MSM_RANGE* range1,
                                         int32_t range1Step, const _QXB3D_BINOSTEREO_MSM_RANGE* range2,
                                         int32_t range2Step, int16_t* disparity, int32_t disparityStep, uint16_t* cost,
                                         int32_t costStep, QXBI_SIZE size, uint16_t* costVolume,
                                         const uint16_t* hamming, _QXB3D_BINOSTEREO_MSM_CFG* cfg, void* scratch);

// Chooses the disparities of row y: S aggregated costs and Cw window costs
// (cost rows of nMaxDisp + 20 entries per column), range-1 row, disparity and
// cost rows out, width, the six selection arrays of
// QXB3D_BINOSTEREO_MSM_select_check_alloc_mem.
void _QXB3D_BINOSTEREO_MSM_SelectCheck(const uint16_t* S, const uint16_t* Cw, const _QXB3D_BINOSTEREO_MSM_RANGE* range1,
                                       int16_t* disparity, uint16_t* cost, int32_t width, int32_t y,
                                       const _QXB3D_BINOSTEREO_MSM_CFG* cfg, void* const table[6]);

// Level scratch layouts over M = max(width, height) (a null base only
// computes *bytes; M below 2^31 always fits): 28 pointers {previous column ranges, 16 cost rows, 10
// minimum arrays, selection scratch}; the selection's 6 pointers {working
// disparities, right-image costs, right-image disparities, spare, pile tops,
// pile indices}.
void QXB3D_BINOSTEREO_MSM_single_pyramid_alloc_mem(void* table[28], QXBI_SIZE size, void* base, uint64_t* bytes);
void QXB3D_BINOSTEREO_MSM_select_check_alloc_mem(void* table[6], QXBI_SIZE size, void* base, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif
