// The stereo depth engine: one handle living in caller memory, its parameter
// table and configuration commands, the process dispatch, and the depth
// transforms of process type 15 (depth to points, depth registration).
//
// Calling order: QXB3D_BINOSTEREO_GetMemSize, allocation of tables 0 and 1 by
// the caller with the reported sizes and alignment, QXB3D_BINOSTEREO_Create,
// any number of SetConfig / GetConfig / Process calls, QXB3D_BINOSTEREO_Destroy
// and finally the caller's release of the memory. The engine never allocates,
// frees or keeps memory of its own and keeps no global state.
//
// Threads: one handle must not be used by two threads at once, except that
// process type 15 reads nothing of the engine and may run concurrently (with
// separate outputs) on one handle.
//
// Every ability is served: the depth pipeline (0x01; records in
// qxb3d_binostereo_depth.h), the scores (0x02), the multi-frame fusion (0x04;
// qxb3d_binostereo_fuse.h), the calibration correction (0x08), the RGB-D
// calibration (0x10; records of 0x02, 0x08 and 0x10 in
// qxb3d_binostereo_calibproc.h, sized through the stereo calibration's
// services) and the depth transforms (0x20, below).
//
// Depth from a stereo pair (process types 1 and 2; examples/stereo_depth.cpp
// runs it on a pair that is already rectified):
//   _QXB3D_BINOSTEREO_ABILITY ab = {w, h, QXB3D_BINOSTEREO_ABILITY_DEPTH, 1};   // w >= 640, h >= 480
//   GetMemSize, allocate both tables (128-aligned), Create as below;
//   Process type 1 with the rectification record and the working size (it
//   builds the undistort-rectify maps and keeps Q for depth);
//   SetConfig QXB3D_BINOSTEREO_SET_PARAM for the parameters below;
//   Process type 2 per pair: 16-bit depth in the unit of the baseline in Q.
//
// Minimal use by a device layer (registration into a colour camera):
//   _QXB3D_BINOSTEREO_ABILITY ab = {4000, 3000, 0x20, 1, 50, 50, 40, 0};
//   QXB_MEM_TAB_V3 tab[8];
//   QXB3D_BINOSTEREO_GetMemSize(&ab, tab);          // tab[0].size 384, tab[1].size 0
//   tab[0].base = aligned_alloc(128, tab[0].size);   // base2 may stay null
//   tab[1].base = aligned_alloc(128, 128);           // Create needs a non-null base
//   QXB3D_BINOSTEREO_HANDLE h = nullptr;             // the slot must be null or a handle
//   QXB3D_BINOSTEREO_Create(&ab, tab, &h);
//   QXB3D_BINOSTEREO_Process(h, QXB3D_BINOSTEREO_PROC_COMMON_TRANS,
//                            &in, sizeof in, &out, sizeof out);
#ifndef QX_QXB3D_BINOSTEREO_H_
#define QX_QXB3D_BINOSTEREO_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "zva_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Ability record and handle
 * ------------------------------------------------------------------------- */

// Ability bits (_QXB3D_BINOSTEREO_ABILITY.nFlags) and the process types they enable.
#define QXB3D_BINOSTEREO_ABILITY_DEPTH 0x01u   /* 1 init, 2 depth, 5 rectify */
#define QXB3D_BINOSTEREO_ABILITY_SCORE 0x02u   /* 3, 13 depth score; 4, 14 saddle; 11 sharpness; 12 RGB-D score */
#define QXB3D_BINOSTEREO_ABILITY_FUSE 0x04u    /* 6 multi-frame fusion */
#define QXB3D_BINOSTEREO_ABILITY_CORRECT 0x08u /* 7 calibration correction */
#define QXB3D_BINOSTEREO_ABILITY_RGBD 0x10u    /* 8, 9, 10 RGB-D calibration */
#define QXB3D_BINOSTEREO_ABILITY_TRANS 0x20u   /* 15 depth transforms; needs no memory */

// What the engine must be able to do (84 bytes, caller memory; only the first
// 32 bytes are read). Rules, checked in this order by
// QXB3D_BINOSTEREO_CheckAbilityParam (any violation: QXB_STS_ERR_HANDLE):
//   nMaxWidth >= 640, nMaxHeight >= 480, nFlags in 1..63,
//   nFrames in 1..4 when bit 0x01 is set,
//   with bit 0x08: nViews in 5..40, then nBoardCols, then nBoardRows in 2..50,
//   nReserved >= 0.
typedef struct _QXB3D_BINOSTEREO_ABILITY {
    int32_t nMaxWidth;     // 0:  largest image width any process type will see
    int32_t nMaxHeight;    // 4:  largest image height
    uint32_t nFlags;       // 8:  QXB3D_BINOSTEREO_ABILITY_* bits
    uint32_t nFrames;      // 12: depth frames fused over time (bit 0x01)
    uint32_t nBoardCols;   // 16: calibration board grid columns (bit 0x08)
    uint32_t nBoardRows;   // 20: calibration board grid rows (bit 0x08)
    uint32_t nViews;       // 24: largest number of calibration views
    int32_t nReserved;     // 28: must not be negative
    uint8_t reserved[52];  // 32: not read
} _QXB3D_BINOSTEREO_ABILITY;

// Opaque handle: the base of memory table 0.
typedef void* QXB3D_BINOSTEREO_HANDLE;

// The tag at the start of every handle, and the version of the engine.
#define QXB3D_BINOSTEREO_TAG "QXB3D_BINOSTEREO"
#define QXB3D_BINOSTEREO_VERSION 0x04C12A58u
// Bytes at the start of table 0 that hold the handle state.
#define QXB3D_BINOSTEREO_HANDLE_BYTES 384u
// Alignment of both memory tables.
#define QXB3D_BINOSTEREO_MEM_ALIGN 128u

// The handle state, at the base of table 0 (exactly the 384-byte handle area).
// Written by Create and the configuration commands; exposed for the exported
// building blocks below. A pointer is a valid handle when its first 17 bytes
// are the 16 tag characters and a zero byte.
typedef struct _QXB3D_BINOSTEREO_SPEC {
    char chTag[128];          // 0:   QXB3D_BINOSTEREO_TAG, zero-filled
    QXBI_SIZE stMaxSize;      // 128: max size of the ability record
    uint32_t nFlags;          // 136: ability bits
    uint32_t nFrames;         // 140
    uint32_t nViews;          // 144
    uint32_t nBoardCols;      // 148
    uint32_t nBoardRows;      // 152
    int32_t nParamBasic[6];   // 156: parameters 1..6
    uint32_t nInitialised;    // 180: 1 after a successful process type 1
    QXBI_SIZE stWorkSize;     // 184: image size given to process type 1
    int32_t nParamOther[20];  // 192: 513..516, 257, 259, 258, 260, 261, 770, 769, 771..777, 1025, 1026
    void* pDepthBlock;        // 272: depth pipeline's persistent block (bit 0x01)
    void* pFusionCtx;         // 280: multi-frame fusion's persistent block (bit 0x04)
    void* pScratch;           // 288: base of table 1 (any bit other than 0x20)
    uint8_t reserved[88];     // 296: zero
} _QXB3D_BINOSTEREO_SPEC;

/* ---------------------------------------------------------------------------
 * Parameters
 * ------------------------------------------------------------------------- */

// Parameter ids (QXB3D_BINOSTEREO_PARAM_ID, the nId of a
// _QXB3D_BINOSTEREO_PARAM) with their inclusive ranges and, in brackets, the
// defaults that Create and QXB3D_BINOSTEREO_SET_DEFAULT set. Values are
// signed 32-bit; a value out of range is refused with QXB_STS_ERR_PARAM_VALUE
// and an unknown id with QXB_STS_ERR_PARAM_ID.
//
// Depth pipeline (process type 2; read at every call):
//   WINDOW: matching window (census window of the semi-global matcher, block
//     side of block matching); half of it along the image border gets no
//     depth. DISPARITIES: the number searched, rounded up to a multiple of 16
//     (D below). MATCHER: 1 block matching, 2 multi-scale semi-global.
//     PENALTY: smoothness of the semi-global matcher (the small jump penalty
//     factor; the large one is 8 times it). Id 5 is stored and not used.
#define QXB3D_BINOSTEREO_PARAM_WINDOW 1u        /* 5..40 [11] */
#define QXB3D_BINOSTEREO_PARAM_MIN_DISPARITY 2u /* 0..400 [0], whole pixels */
#define QXB3D_BINOSTEREO_PARAM_DISPARITIES 3u   /* 16..288 [240] */
#define QXB3D_BINOSTEREO_PARAM_MATCHER 4u       /* 1..2 [2] */
#define QXB3D_BINOSTEREO_PARAM_RESERVED_5 5u    /* 1..2 [1] */
#define QXB3D_BINOSTEREO_PARAM_PENALTY 6u       /* 0..9 [4] */
// Combinations process type 2 refuses with QXB_STS_ERR_BAD_ARG, with
// min = parameter 2, D = parameter 3 rounded up to 16 and the working width w:
//   semi-global (4 = 2): min + D - 1 > 256 (so with the default 240
//     disparities the minimum may be at most 17);
//   block matching (4 = 1): window above 21; w <= min + D - 1 + 2 (window / 2)
//     + 1; or frames (ability nFrames) 2 or more with a minimum above 0.
//
// Multi-frame fusion (process type 6):
#define QXB3D_BINOSTEREO_PARAM_FUSE_MODE 257u       /* 1..3 [1] */
#define QXB3D_BINOSTEREO_PARAM_FUSE_WEIGHT 258u     /* 1..1 [1] */
#define QXB3D_BINOSTEREO_PARAM_FUSE_THRESHOLD 259u  /* 0..255 [155] */
#define QXB3D_BINOSTEREO_PARAM_FUSE_ROW_OFFSET 260u /* -64..64 [0] */
#define QXB3D_BINOSTEREO_PARAM_FUSE_COL_OFFSET 261u /* -64..64 [0] */
//
// Saddle scores (process types 4 and 14): one threshold per score.
#define QXB3D_BINOSTEREO_PARAM_SADDLE_THRESHOLD_1 513u /* 0..100 [80] */
#define QXB3D_BINOSTEREO_PARAM_SADDLE_THRESHOLD_2 514u /* 0..100 [80] */
#define QXB3D_BINOSTEREO_PARAM_SADDLE_THRESHOLD_3 515u /* 0..100 [80] */
#define QXB3D_BINOSTEREO_PARAM_SADDLE_THRESHOLD_4 516u /* 0..100 [80] */
//
// Board location of the calibration types 7, 8 and 10: each BOARD parameter
// fills the QXBI_CALIBBOARD_CFG field of its name in the record the engine
// builds (qxbi_calibboard.h; the builder also sets shrink 2, sortLenient 0
// and sortColour 1). CORRECT_PLANE_TOL: the calibration correction's
// plane-fit inlier distance (type 7), in tenths of the depth unit.
#define QXB3D_BINOSTEREO_PARAM_BOARD_SEARCH_WIN 769u  /* 3..100 [7]: searchWin */
#define QXB3D_BINOSTEREO_PARAM_BOARD_CONTRAST 770u    /* 1..255 [15]: contrast */
#define QXB3D_BINOSTEREO_PARAM_BOARD_WIN_MODE 771u    /* 1..2 [1]: winMode */
#define QXB3D_BINOSTEREO_PARAM_BOARD_PREFILTER 772u   /* 1..2 [1]: prefilter */
#define QXB3D_BINOSTEREO_PARAM_CORRECT_PLANE_TOL 773u /* 0..100 [30] */
#define QXB3D_BINOSTEREO_PARAM_BOARD_CIRCULARITY 774u /* 20..100 [50]: circularity */
#define QXB3D_BINOSTEREO_PARAM_BOARD_LOW_EDGE 775u    /* 0..255 [20]: lowEdge */
#define QXB3D_BINOSTEREO_PARAM_BOARD_HIGH_EDGE 776u   /* 0..255 [40]: highEdge */
#define QXB3D_BINOSTEREO_PARAM_BOARD_POLARITY 777u    /* 1..2 [1]: polarity */
//
// RGB-D calibration (process types 8 and 10): FOCAL_CORRECT 1 corrects each
// camera's focal length from the two extra board images, 2 does not;
// FOCAL_TOL is that correction's tolerance, in the board's length unit.
#define QXB3D_BINOSTEREO_PARAM_RGBD_FOCAL_CORRECT 1025u /* 1..2 [1] */
#define QXB3D_BINOSTEREO_PARAM_RGBD_FOCAL_TOL 1026u     /* 0..10 [1] */
#define QXB3D_BINOSTEREO_PARAM_COUNT 26
#define QXB3D_BINOSTEREO_PARAM_LIST_MAX 256

// One parameter (8 bytes).
typedef struct _QXB3D_BINOSTEREO_PARAM {
    uint32_t nId;
    int32_t nValue;
} _QXB3D_BINOSTEREO_PARAM;

// A parameter list (2052 bytes): the first nCount pairs are used.
typedef struct _QXB3D_BINOSTEREO_PARAM_LIST {
    uint32_t nCount;
    _QXB3D_BINOSTEREO_PARAM stParam[QXB3D_BINOSTEREO_PARAM_LIST_MAX];
} _QXB3D_BINOSTEREO_PARAM_LIST;

// Rectification-map size query of GetConfig command 0x30000001 (24 bytes).
typedef struct _QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE {
    QXBI_SIZE stMapSize;  // 0:  map width, height
    uint32_t nLayout;     // 8:  0 FPGA, 1 HiSi
    uint32_t nReserved;   // 12: unused
    uint64_t nBytes;      // 16: byte count, written by the engine
} _QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE;

// Configuration commands of SetConfig (QXB3D_BINOSTEREO_CFG_CMD).
#define QXB3D_BINOSTEREO_SET_PARAM 1u       /* _QXB3D_BINOSTEREO_PARAM, 8 bytes */
#define QXB3D_BINOSTEREO_SET_PARAM_LIST 2u  /* _QXB3D_BINOSTEREO_PARAM_LIST, 2052 bytes, all or none */
#define QXB3D_BINOSTEREO_SET_DEFAULT 3u     /* every parameter to its default; data not read */
#define QXB3D_BINOSTEREO_SET_RESTART 4u     /* clear the initialised flag; data not read */
#define QXB3D_BINOSTEREO_SET_RESERVED_40 7u /* non-null, 40 bytes; no effect */
#define QXB3D_BINOSTEREO_SET_RESERVED_88 8u /* non-null, 88 bytes; no effect */
// Queries of GetConfig.
#define QXB3D_BINOSTEREO_GET_PARAM 1u                      /* _QXB3D_BINOSTEREO_PARAM, id in, value out */
#define QXB3D_BINOSTEREO_GET_PARAM_LIST 2u                 /* _QXB3D_BINOSTEREO_PARAM_LIST, ids in, values out */
#define QXB3D_BINOSTEREO_GET_VERSION 3u                    /* u32 version in the first 4 of 8 bytes; no handle needed */
#define QXB3D_BINOSTEREO_GET_ABILITY 4u                    /* _QXB3D_BINOSTEREO_ABILITY out (first 28 bytes written) */
#define QXB3D_BINOSTEREO_GET_RESERVED_40 5u                /* 40 bytes, nothing written */
#define QXB3D_BINOSTEREO_GET_RECT_MAP_BUF_SIZE 0x30000001u /* _QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE */

/* ---------------------------------------------------------------------------
 * Process types and the records of type 15
 * ------------------------------------------------------------------------- */

// Process types (QXB3D_BINOSTEREO_PROC_TYPE); the ability bit each needs is
// listed with the bits above.
#define QXB3D_BINOSTEREO_PROC_INIT 1
#define QXB3D_BINOSTEREO_PROC_DEPTH 2
#define QXB3D_BINOSTEREO_PROC_DEPTH_SCORE 3
#define QXB3D_BINOSTEREO_PROC_SADDLE_SCORE 4
#define QXB3D_BINOSTEREO_PROC_RECTIFY 5
#define QXB3D_BINOSTEREO_PROC_DEPTH_FUSE 6
#define QXB3D_BINOSTEREO_PROC_CALIB 7
#define QXB3D_BINOSTEREO_PROC_RGBD_CALIB 8
#define QXB3D_BINOSTEREO_PROC_RGBD_PARAM_TRANS 9
#define QXB3D_BINOSTEREO_PROC_RGBD_STEREO_CALIB 10
#define QXB3D_BINOSTEREO_PROC_SHARPNESS_SCORE 11
#define QXB3D_BINOSTEREO_PROC_RGBD_CALIB_SCORE 12
#define QXB3D_BINOSTEREO_PROC_DEPTH_SCORE_MROI 13
#define QXB3D_BINOSTEREO_PROC_SADDLE_SCORE_MROI 14
#define QXB3D_BINOSTEREO_PROC_COMMON_TRANS 15

// Input of process type 15 (128 bytes). Caller memory; the engine only reads it.
typedef struct _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT {
    ZVA_IMAGE stDepth;     // 0:  format 3, width >= 640, height >= 480, step[0] == width,
                           //     plane[0] the unsigned 16-bit samples (0 = no depth)
    const float* pK1;      // 64: depth camera {fx, fy, cx, cy}; required, fx and fy > 0 and finite
    const float* pT;       // 72: row-major [R | t] (12 floats; the first three rows of a 4x4
                           //     matrix serve) from the depth camera into the second camera;
                           //     null: no transform
    const float* pK2;      // 80: second camera {fx, fy, cx, cy}; needed for a registered map
    const float* pDist;    // 88: second camera's distortion {k1, k2, p1, p2}; null: none
    uint8_t reserved[32];  // 96: not read
} _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT;

// Output of process type 15 (80 bytes). Every buffer is the caller's; a point
// buffer holds 3 values per depth pixel (w x h), the registered buffer w x h
// samples whatever its row length.
typedef struct _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT {
    int16_t* pPoints16;      // 0:  x, y, z as 16-bit integers; used only when pPoints32 is null
    float* pPoints32;        // 8:  x, y, z as floats
    ZVA_IMAGE stRegistered;  // 16: registered depth: only step[0] (target row length, 0..width)
                             //     and plane[0] (16-bit samples) are read; null plane: none
} _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT;

#ifdef __cplusplus
static_assert(sizeof(_QXB3D_BINOSTEREO_ABILITY) == 84, "ability layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_ABILITY, nViews) == 24, "ability layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_ABILITY, nReserved) == 28, "ability layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_SPEC) == QXB3D_BINOSTEREO_HANDLE_BYTES, "handle area");
static_assert(offsetof(_QXB3D_BINOSTEREO_SPEC, stMaxSize) == 128, "handle layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SPEC, nParamBasic) == 156, "handle layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SPEC, nInitialised) == 180, "handle layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SPEC, stWorkSize) == 184, "handle layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SPEC, nParamOther) == 192, "handle layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SPEC, pDepthBlock) == 272, "handle layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SPEC, pScratch) == 288, "handle layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_PARAM) == 8, "param layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_PARAM_LIST) == 2052, "param list layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE) == 24, "rect map size layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE, nBytes) == 16, "rect map size layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT) == 128, "type 15 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT, pK1) == 64, "type 15 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT, pT) == 72, "type 15 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT, pK2) == 80, "type 15 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT, pDist) == 88, "type 15 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT) == 80, "type 15 output layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT, pPoints32) == 8, "type 15 output layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT, stRegistered) == 16, "type 15 output layout");
#endif

/* ---------------------------------------------------------------------------
 * Handle functions
 * ------------------------------------------------------------------------- */

// Sizes the engine for an ability record. tables: 8 caller records.
// Clears all eight records, then fills table 0 (persistent: the 384-byte
// handle area plus the persistent blocks; attribute 1) and table 1 (scratch;
// attribute 0; size 0 when no scratch is needed): sizes rounded up to 128,
// alignment 128, space 1, bases null. Tables 2..7 stay zero.
// Returns 0; QXB_STS_ERR_NULL_PTR for a null argument; QXB_STS_ERR_HANDLE for an
// ability that breaks its rules (tables untouched); QXB_STS_ERR_MODE for an
// ability this build cannot serve (tables cleared); QXB_STS_ERR_OVERFLOW when
// the total does not fit in 63 bits (tables cleared).
QXB_ALG_STATUS QXB3D_BINOSTEREO_GetMemSize(const _QXB3D_BINOSTEREO_ABILITY* ability, QXB_MEM_TAB_V3 tables[8]);

// Builds the handle at the base of table 0 and stores it in *handle.
// tables: the records of GetMemSize with base set for tables 0 and 1 (both
// non-null, also when table 1's size is 0; 128-aligned; sizes multiples of 128).
// *handle must be null or a valid handle: a valid handle makes the call a
// re-create that keeps that handle's 26 parameter values; its initialised
// flag and working size are kept only when table 0 is the old handle's own
// memory. Checks in order: null ability / tables / slot / base of table 0 or 1
// (QXB_STS_ERR_NULL_PTR); QXB_CheckMemTabV3(tables, 8, 128); a size of table 0
// or 1 not a multiple of 128 (QXB_STS_ERR_MEM_SIZE_ALIGN); the ability rules
// (QXB_STS_ERR_HANDLE); table 0 under 384 bytes (QXB_STS_ERR_MEM_SIZE); the
// memory layout (QXB_STS_ERR_MODE for an ability this build cannot serve,
// QXB_STS_ERR_MEM_SIZE for a table under its need).
// On failure neither the slot nor the caller's memory is written.
QXB_ALG_STATUS QXB3D_BINOSTEREO_Create(const _QXB3D_BINOSTEREO_ABILITY* ability, QXB_MEM_TAB_V3 tables[8],
                                       QXB3D_BINOSTEREO_HANDLE* handle);

// Ends the use of a handle. Checks no tag and releases nothing; the caller frees
// the memory afterwards. 0 for any non-null handle, QXB_STS_ERR_NULL_PTR for null.
QXB_ALG_STATUS QXB3D_BINOSTEREO_Destroy(QXB3D_BINOSTEREO_HANDLE handle);

// Runs one configuration command (QXB3D_BINOSTEREO_SET_*) on a handle.
// Order: null handle QXB_STS_ERR_NULL_PTR; bad tag, or a handle off an 8-byte
// boundary, QXB_STS_ERR_HANDLE; unknown command (0, 5, 6, above 8)
// QXB_STS_ERR_CMD; commands 1, 2, 7, 8: null data QXB_STS_ERR_NULL_PTR, then
// a size other than 8, 2052, 40, 88 QXB_STS_ERR_CMD_SIZE; then the parameter
// checks: unknown id QXB_STS_ERR_PARAM_ID, value out of range
// QXB_STS_ERR_PARAM_VALUE, list count outside 1..256 QXB_STS_ERR_PARAM_COUNT.
// A failed call changes nothing. The records may lie at any byte.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SetConfig(QXB3D_BINOSTEREO_HANDLE handle, uint32_t command, void* data, uint64_t size);

// Answers one query (QXB3D_BINOSTEREO_GET_*). Command 3 (version) needs no
// handle: null data QXB_STS_ERR_NULL_PTR, size other than 8 QXB_STS_ERR_CMD_SIZE.
// Every other command: null handle or data QXB_STS_ERR_NULL_PTR; bad tag, or
// a handle off an 8-byte boundary, QXB_STS_ERR_HANDLE; unknown command
// QXB_STS_ERR_CMD; wrong size QXB_STS_ERR_CMD_SIZE; then the parameter checks
// as for SetConfig (a list is written only when every id is known). Command
// 0x30000001 answers QXB_STS_ERR_BAD_ARG for a map size below 1 or a layout
// other than 0 and 1. The records may lie at any byte.
QXB_ALG_STATUS QXB3D_BINOSTEREO_GetConfig(QXB3D_BINOSTEREO_HANDLE handle, uint32_t command, void* data, uint64_t size);

// Runs one process type on the caller's records.
// Order: null handle QXB_STS_ERR_NULL_PTR; bad tag, or a handle off an 8-byte
// boundary, QXB_STS_ERR_HANDLE; type outside 1..15 or its ability bit not in
// the handle QXB_STS_ERR_MODE; then the type's function: null in or out
// QXB_STS_ERR_NULL_PTR, record sizes other than the type's
// QXB_STS_ERR_IO_SIZE, an input or output record off its natural boundary
// QXB_STS_ERR_MEM_ADDR_ALIGN, then its own checks. Type 15 sizes: 128, 80;
// its further results are those of QXB3D_BINOSTEREO_CommonTransProcess.
QXB_ALG_STATUS QXB3D_BINOSTEREO_Process(QXB3D_BINOSTEREO_HANDLE handle, int32_t type, const void* in, uint64_t inSize,
                                        void* out, uint64_t outSize);

/* ---------------------------------------------------------------------------
 * Exported building blocks (no argument checks beyond those listed)
 * ------------------------------------------------------------------------- */

// The ability rules (see _QXB3D_BINOSTEREO_ABILITY): 0, QXB_STS_ERR_NULL_PTR or
// QXB_STS_ERR_HANDLE.
QXB_ALG_STATUS QXB3D_BINOSTEREO_CheckAbilityParam(const _QXB3D_BINOSTEREO_ABILITY* ability);
// Copies max size, flags, frames, views, board columns and rows into the state
// and clears the initialised flag. Both pointers must be valid.
void QXB3D_BINOSTEREO_InitSpec(const _QXB3D_BINOSTEREO_ABILITY* ability, _QXB3D_BINOSTEREO_SPEC* state);
// Lays out table 0 from its base: the handle area, then the persistent blocks
// of the enabled modules; *bytes receives the byte count. Null argument:
// QXB_STS_ERR_NULL_PTR; a module this build cannot serve: QXB_STS_ERR_MODE;
// table 0 smaller than the need: QXB_STS_ERR_MEM_SIZE.
QXB_ALG_STATUS QXB3D_BINOSTEREO_AllocPersistMem(_QXB3D_BINOSTEREO_SPEC* state, QXB_MEM_TAB_V3* table0, uint64_t* bytes);
// Lays out table 1 (every module starts at its base); *bytes receives the
// largest need (0 when none). Statuses as AllocPersistMem.
QXB_ALG_STATUS QXB3D_BINOSTEREO_AllocScratchMem(_QXB3D_BINOSTEREO_SPEC* state, QXB_MEM_TAB_V3* table1, uint64_t* bytes);
// Writes max width, max height, flags, frames, board columns, board rows and
// views of the state into the record; the rest of it stays as it was.
void QXB3D_BINOSTEREO_GetAbility(const _QXB3D_BINOSTEREO_SPEC* state, _QXB3D_BINOSTEREO_ABILITY* ability);
// Sets all 26 parameters to their defaults.
void QXB3D_BINOSTEREO_SetDefaultParam(_QXB3D_BINOSTEREO_SPEC* state);
// Clears the initialised flag.
void QXB3D_BINOSTEREO_Restart(_QXB3D_BINOSTEREO_SPEC* state);
// Returns QXB3D_BINOSTEREO_VERSION.
uint32_t QXB3D_BINOSTEREO_GetVersion(void);
// Parameter access on a state: unknown id QXB_STS_ERR_PARAM_ID; value out of
// range QXB_STS_ERR_PARAM_VALUE; list count outside 1..256
// QXB_STS_ERR_PARAM_COUNT. Setting a list checks every pair first and stores
// nothing unless all pass (a repeated id keeps its last value); reading a list
// checks every id before writing any value. Null argument: QXB_STS_ERR_NULL_PTR.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SetSingleParam(_QXB3D_BINOSTEREO_SPEC* state, const _QXB3D_BINOSTEREO_PARAM* param);
QXB_ALG_STATUS QXB3D_BINOSTEREO_SetParamList(_QXB3D_BINOSTEREO_SPEC* state, const _QXB3D_BINOSTEREO_PARAM_LIST* list);
QXB_ALG_STATUS QXB3D_BINOSTEREO_GetSingleParam(const _QXB3D_BINOSTEREO_SPEC* state, _QXB3D_BINOSTEREO_PARAM* param);
QXB_ALG_STATUS QXB3D_BINOSTEREO_GetParamList(const _QXB3D_BINOSTEREO_SPEC* state, _QXB3D_BINOSTEREO_PARAM_LIST* list);

/* ---------------------------------------------------------------------------
 * Process type 15: depth transforms
 * ------------------------------------------------------------------------- */

// Process type 15 without a handle (Process calls it after its handle and
// ability checks). Checks, in order, before any output is touched:
//   null in or out QXB_STS_ERR_NULL_PTR; inSize != 128 or outSize != 80
//   QXB_STS_ERR_IO_SIZE; a record off its 8-byte boundary
//   QXB_STS_ERR_MEM_ADDR_ALIGN; null K1, or registered plane, points16 and
//   points32 all null QXB_STS_ERR_NULL_PTR; ZVA_CheckImage of the depth descriptor
//   through QXB_ZvaStatusToQxbAlgStatus; format other than 3
//   QXB_STS_ERR_IMG_FORMAT; width < 640 or height < 480 QXB_STS_ERR_IMG_SIZE;
//   depth step[0] != width, or (with a registered plane) its step[0] outside
//   0..width QXB_STS_ERR_IMG_STEP; then the kernel's checks.
// Runs the float kernel when pPoints32 is set, else the 16-bit kernel.
QXB_ALG_STATUS QXB3D_BINOSTEREO_CommonTransProcess(const void* in, uint64_t inSize, void* out, uint64_t outSize);

// The transform kernels. depth: first unsigned 16-bit sample (0 = none); step:
// its row step in samples (>= width); size: the depth map's width and height;
// points: 3 values per pixel, w x h (points of pixel (x, y) at index
// y * width + x), may be null; registered: w x h 16-bit samples, target rows of
// registeredStep (<= width) columns and h rows, may be null; K1 required;
// T, K2, dist as in the input record. Per pixel (single precision, e = 2^-23):
//   X = (x - cx1) d / (fx1 + e), Y = (y - cy1) d / (fy1 + e), Z = d;
//   Xc, Yc, Zc = T [X Y Z 1]; xn = Xc / (Zc + e), yn = Yc / (Zc + e);
//   optional radial-tangential distortion (xd, yd); u = xd fx2 + cx2,
//   v = yd fy2 + cy2, truncated toward zero.
// Modes:
//   T null: every pixel gives (X, Y, Z) (registered untouched; it must not be
//     the only output);
//   T, no registered: every pixel with d > 0 gives (Xc, Yc, Zc), or with dist
//     (xd Zc, yd Zc, Zc); others give 0;
//   T, registered (K2 required): the map is cleared, then each pixel with
//     d > 0 and 1 <= Zc < 65536 (trunc(Zc) a depth the map can hold) whose
//     (u, v) lies in 0 <= u < registeredStep, 0 <= v < h (tested before
//     conversion) is stored as trunc(Zc) where the
//     map holds 0 or a value greater than Zc (the nearest wins; at equal depth
//     the earlier pixel stays); the point, if asked for, goes to the same
//     landing index (points cleared first).
// With distortion the float kernel's point of a pixel can leave the float
// range whatever the calibration (a pixel on the target camera's plane, Zc = 0,
// has |xn| = |Xc| / e): a point that is not finite is no point and stays
// (0, 0, 0), in the registered modes with the sample still stored.
// The 16-bit kernel truncates each coordinate toward zero and saturates it to
// -32768..32767 (NaN gives 0).
// Returns 0; QXB_STS_ERR_NULL_PTR for a null depth or K1, no output, or a mode
// that needs K2 or a point buffer without it; QXB_STS_ERR_BAD_ARG when fx1 or
// fy1 is not a finite value above 0, or a value the mode reads (cx1, cy1; T
// and dist with a transform; K2 for the registered map) is not finite, or when
// the float kernel's points of every pixel (no transform; or a transform
// without registered map and distortion) could leave the float range: the
// largest |X|, |Y| over the columns, rows and depths up to 65535, or a bound
// of |Xc|, |Yc|, |Zc| summed from them as the kernel sums, is not finite. A
// failed call writes nothing.
QXB_ALG_STATUS QXB3D_BINOSTEREO_Comn_Trans_f32(const uint8_t* depth, int32_t step, QXBI_SIZE size, float* points,
                                               int16_t* registered, uint32_t registeredStep, const float* K1,
                                               const float* T, const float* K2, const float* dist);
QXB_ALG_STATUS QXB3D_BINOSTEREO_Comn_Trans_s16(const uint8_t* depth, int32_t step, QXBI_SIZE size, int16_t* points,
                                               int16_t* registered, uint32_t registeredStep, const float* K1,
                                               const float* T, const float* K2, const float* dist);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXB3D_BINOSTEREO_H_
