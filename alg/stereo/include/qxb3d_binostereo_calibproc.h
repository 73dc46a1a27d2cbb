// Records of the stereo engine's calibration and image-score process types
// (4 and 14 saddle score, 7 calibration correction, 8 RGB-D calibration, 9
// parameter transfer, 10 RGB-D stereo calibration, 11 sharpness score, 12
// RGB-D calibration score), the type functions and the board-configuration
// builders. The engine checks the records, fills the board configuration
// from its parameters and hands everything, with its scratch memory, to the
// stereo calibration's workers (declared by the stereo calibration).
//
// Common checks of every type: null handle, in or out QXB_STS_ERR_NULL_PTR;
// record sizes QXB_STS_ERR_IO_SIZE; then the type's own checks. "Size
// limits" below: width >= 640, height >= 480, both within the ability's max
// size, width <= step (QXB_STS_ERR_IMG_SIZE otherwise). Types 4 and 14 check
// their images first (format 1 before the descriptor; the raw ZVA_STATUS on
// failure; then QXB_STS_ERR_IMG_SIZE for a first image smaller than the
// second or a second one above the max size, for which the scratch holds no
// layout); types 7, 8, 10, 11 and 12 check them after the other fields
// (descriptor, mapped through QXB_ZvaStatusToQxbAlgStatus, then format:
// QXB_STS_ERR_IMG_FORMAT), every used image of an array included.
#ifndef QX_QXB3D_BINOSTEREO_CALIBPROC_H_
#define QX_QXB3D_BINOSTEREO_CALIBPROC_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb3d_binostereo.h"

#ifdef __cplusplus
extern "C" {
#endif

// A region polygon: vertex count (2..10) and ten (x, y) vertices (84 bytes).
typedef struct _QXB3D_BINOSTEREO_POLYGON {
    int32_t nCount;
    int32_t nXY[20];
} _QXB3D_BINOSTEREO_POLYGON;

// Board-location configuration (17 int32: columns, rows, board type, 0, 18,
// parameters 770, 769, 771, 772, 774, 775, 776, 2, 0, parameter 777, 0, 1).
typedef struct _QXB3D_BINOSTEREO_BOARD_CFG {
    int32_t nField[17];
} _QXB3D_BINOSTEREO_BOARD_CFG;

// Stereo configuration (92 bytes): the board configuration, 8 zero bytes,
// board columns, rows, square size and 1.
typedef struct _QXB3D_BINOSTEREO_STEREO_CALIB_CFG {
    _QXB3D_BINOSTEREO_BOARD_CFG stBoard;
    int32_t nZero[2];
    int32_t nCols;
    int32_t nRows;
    float fSquareSize;
    int32_t nOne;
} _QXB3D_BINOSTEREO_STEREO_CALIB_CFG;

// Estimation configuration (88 bytes): the board configuration, then board
// columns, rows, square size, 2 and 1.
typedef struct _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG {
    _QXB3D_BINOSTEREO_BOARD_CFG stBoard;
    int32_t nCols;
    int32_t nRows;
    float fSquareSize;
    int32_t nTwo;
    int32_t nOne;
} _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG;

// Depth settings handed to the calibration correction (32 bytes).
typedef struct _QXB3D_BINOSTEREO_CORRECT_DEPTH_CFG {
    int32_t nWinSize;        // parameter 1
    int32_t nMinDisp;        // parameter 2
    int32_t nDispNum;        // parameter 3, as set
    int32_t nMatcher;        // parameter 4
    int32_t nPenalty;        // parameter 6
    float fFactor;           // parameter 773 x 0.1
    const void* pStereoCfg;  // _QXB3D_BINOSTEREO_STEREO_CALIB_CFG
} _QXB3D_BINOSTEREO_CORRECT_DEPTH_CFG;

// Settings of the RGB-D calibration (type 8; 24 bytes).
typedef struct _QXB3D_BINOSTEREO_RGBD_CALIB_SETTINGS {
    const void* pEstimateCfg;  // _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG
    const void* pStereoCfg;    // _QXB3D_BINOSTEREO_STEREO_CALIB_CFG
    uint32_t nParam1025;
    float fParam1026;
} _QXB3D_BINOSTEREO_RGBD_CALIB_SETTINGS;

// Settings of the RGB-D stereo calibration (type 10; 24 bytes).
typedef struct _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_SETTINGS {
    uint32_t nParam1025;
    float fParam1026;
    const void* pEstimateCfg;
    const void* pStereoCfg;
} _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_SETTINGS;

// Types 4 and 14 (152 bytes). Output: _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT.
typedef struct _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT {
    ZVA_IMAGE stFirst;   // 0
    ZVA_IMAGE stSecond;  // 64: its size is the size the score works on
    union {
        struct {
            int32_t nX, nY, nWidth, nHeight;  // 128: type 4 region
        } stRegion;
        struct {
            uint32_t nCount;          // 128: type 14, 1..9
            uint32_t nReserved;       // 132
            const int32_t* pRegions;  // 136: count x {x, y, width, height}
        } stRegions;
    } u;
    int32_t nWindow;    // 144: 32..1440, within the region
    int32_t nReserved;  // 148
} _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT;

typedef struct _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT {
    uint32_t nScore[4];
    uint32_t nPass;
} _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT;

// Type 7 (5568 bytes). Output: _QXB3D_BINOSTEREO_CALIB_OUTPUT.
typedef struct _QXB3D_BINOSTEREO_CALIB_INPUT {
    ZVA_IMAGE stLeft[40];                    // 0
    ZVA_IMAGE stRight[40];                   // 2560
    int32_t nViews;                          // 5120: 5..40, within the ability's views
    uint32_t nBoardType;                     // 5124: 1..11
    float fSquareSize;                       // 5128
    int32_t nReserved;                       // 5132
    ZVA_IMAGE stFurther[4];                  // 5136, 5200, 5264, 5328: like the first left image
    int32_t nDistance;                       // 5392
    _QXB3D_BINOSTEREO_POLYGON stPolygon[2];  // 5396, 5480
    int32_t nReserved2;                      // 5564
} _QXB3D_BINOSTEREO_CALIB_INPUT;

typedef struct _QXB3D_BINOSTEREO_CALIB_OUTPUT {
    uint8_t stereo[1032];  // 0: corrected stereo calibration record
    float fDistance;       // 1032
    int32_t nReserved;     // 1036
} _QXB3D_BINOSTEREO_CALIB_OUTPUT;

// Type 8 (8096 bytes). Output: _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT.
typedef struct _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT {
    ZVA_IMAGE stLeft[40];    // 0
    ZVA_IMAGE stRight[40];   // 2560
    ZVA_IMAGE stColour[40];  // 5120
    ZVA_IMAGE stFurther[6];  // 7680, 7744 like the first left; 7808, 7872 right; 7936, 8000 colour
    int32_t nViews;          // 8064
    uint32_t nBoardType;     // 8068
    float fSquareSize;       // 8072
    float fValue;            // 8076: above 0
    const int32_t* pList1;   // 8080: views values >= 1, required
    const int32_t* pList2;   // 8088: views values <= 100, may be null
} _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT;

typedef struct _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT {
    uint8_t stereo[1032];  // 0
    uint8_t camera[256];   // 1032: the colour camera
    uint8_t block64[64];   // 1288
    uint8_t block16[16];   // 1352
} _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT;

// Type 9 (1416 bytes). Output: _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT.
typedef struct _QXB3D_BINOSTEREO_RGBD_PARAMTRANS_INPUT {
    _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT stResult;  // 0
    QXBI_SIZE stSize[6];                           // 1368: three source, three target sizes
} _QXB3D_BINOSTEREO_RGBD_PARAMTRANS_INPUT;

// Type 10 (5400 bytes). Output: the 1032-byte stereo calibration record.
typedef struct _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT {
    ZVA_IMAGE stLeft[40];    // 0
    ZVA_IMAGE stRight[40];   // 2560
    int32_t nViews;          // 5120
    int32_t nReserved;       // 5124
    ZVA_IMAGE stFurther[4];  // 5128, 5192 like the first left; 5256, 5320 like the first right
    uint32_t nBoardType;     // 5384
    float fSquareSize;       // 5388
    float fValue;            // 5392: above 0
    int32_t nReserved2;      // 5396
} _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT;

// Type 11 (2632 bytes). Output: one uint32_t score.
typedef struct _QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT {
    ZVA_IMAGE stImage[40];   // 0
    int32_t nViews;          // 2560
    int32_t nReserved;       // 2564
    const int32_t* pList1;   // 2568: views values >= 1, required
    const uint32_t* pList2;  // 2576: views values 3..100, may be null
    uint32_t nBoardType;     // 2584
    uint8_t reserved[44];    // 2588
} _QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT;

// Type 12 (360 bytes). Output: one uint32_t score.
typedef struct _QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT {
    ZVA_IMAGE stHalf;      // 0:   8-bit, half the full image's width and height
    ZVA_IMAGE stFull;      // 64:  8-bit board image, size limits
    ZVA_IMAGE stDepth;     // 128: format 3, the half image's width, height and step
    uint32_t nBoardType;   // 192
    int32_t nValue196;     // 196: at least 1
    int32_t nValue200;     // 200: at least 0
    float fValue204;       // 204
    uint8_t reserved[12];  // 208
    float fValues220[16];  // 220
    float fValues284[4];   // 284
    float fValues300[15];  // 300
} _QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT;

#ifdef __cplusplus
static_assert(sizeof(_QXB3D_BINOSTEREO_POLYGON) == 84, "polygon layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_BOARD_CFG) == 68, "board configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_STEREO_CALIB_CFG) == 92, "stereo configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG) == 88, "estimation configuration layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_CORRECT_DEPTH_CFG) == 32, "depth settings layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RGBD_CALIB_SETTINGS) == 24, "settings layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RGBD_STEREOCALIB_SETTINGS) == 24, "settings layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT) == 152, "saddle input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT, nWindow) == 144, "saddle input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT) == 20, "saddle output layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_CALIB_INPUT) == 5568, "type 7 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_CALIB_INPUT, stFurther) == 5136, "type 7 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_CALIB_INPUT, stPolygon) == 5396, "type 7 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_CALIB_OUTPUT) == 1040, "type 7 output layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RGBD_CALIB_INPUT) == 8096, "type 8 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RGBD_CALIB_INPUT, nViews) == 8064, "type 8 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RGBD_CALIB_INPUT, pList1) == 8080, "type 8 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT) == 1368, "RGB-D output layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RGBD_PARAMTRANS_INPUT) == 1416, "type 9 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT) == 5400, "type 10 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT, nBoardType) == 5384, "type 10 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT) == 2632, "type 11 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT, pList1) == 2568, "type 11 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT, nBoardType) == 2584, "type 11 input layout");
static_assert(sizeof(_QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT) == 360, "type 12 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT, fValues220) == 220, "type 12 input layout");
static_assert(offsetof(_QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT, fValues300) == 300, "type 12 input layout");
#endif

// The type functions (Process dispatches to them after its handle and
// ability checks); check orders in the file comment and the records.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                   void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScoreMroiProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                       void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_CalibProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize, void* out,
                                             uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_CalibProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                  void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_ParamTransProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                       void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib_Process(QXB3D_BINOSTEREO_HANDLE handle, const void* in,
                                                         uint64_t inSize, void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                      void* out, uint64_t outSize);
QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalibScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                      void* out, uint64_t outSize);

// Configuration builders (no checks; both outputs are cleared first): the
// stereo configuration of type 7, and the estimation and stereo
// configurations of types 8 and 10, from the handle state and the board
// type and square size of the type's input.
void QXB3D_BINOSTEREO_get_calib_cfg(const _QXB3D_BINOSTEREO_SPEC* state, const _QXB3D_BINOSTEREO_CALIB_INPUT* input,
                                    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* stereoCfg);
void QXB3D_BINOSTEREO_RGBD_get_calib_cfg(const _QXB3D_BINOSTEREO_SPEC* state,
                                         const _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT* input,
                                         _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG* estimateCfg,
                                         _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* stereoCfg);
void QXB3D_BINOSTEREO_RGBD_StereoCalib_get_calib_cfg(const _QXB3D_BINOSTEREO_SPEC* state,
                                                     const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT* input,
                                                     _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG* estimateCfg,
                                                     _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* stereoCfg);

#ifdef __cplusplus
}
#endif

#endif
