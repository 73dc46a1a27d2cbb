// RGB-D calibration score: lifts the board corners of a half-size image into
// 3-D with its registered depth map, projects them into the full-size image
// through the calibration and scores the mean pixel error.
#include <algorithm>
#include <climits>
#include <cstring>

#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_score.h"
#include "checked_size.h"
#include "qx_scratch.h"
#include "qxbi_calibboard.h"

namespace {

// The most boards the multi-board locator finds in one image.
constexpr int32_t kMaxBoards = QXBI_CALIBBOARD_MAX_BOARDS;
constexpr uint64_t kBoardCorners = 2500;
constexpr uint64_t kLocatorPoints = 10000;
constexpr QXBI_SIZE kLargestBoard{50, 50};

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_RgbdCalibScore_Layout(QXBI_SIZE size, uint32_t boards, void* base,
                                             _QXB3D_BINOSTEREO_RgbdCalibScore_BufferLayout* out) {
    // Room for B boards of 50 x 50 corners, and never less than the points
    // one location may write.
    const uint64_t corners = uint64_t{boards} * kBoardCorners;
    const uint64_t points = std::max(corners, kLocatorPoints);
    uint64_t locate = 0, extrinsic = 0;
    _QXBI_CalibboardLocBufferSize_8u(size, kLargestBoard, &locate);
    _QXBI_CameraExtrinsEstimateBufferSize_32f(static_cast<int32_t>(std::min<uint64_t>(corners, INT32_MAX)), &extrinsic);
    // A sub-size of UINT64_MAX (an image too large for the locator, or no
    // boards for the extrinsic estimation) does not fit either.
    qx::common::ScratchCarver carver(base);
    out->fullPoints = carver.take<float>(2 * points);
    out->fullIds = carver.take<int32_t>(2 * points);
    out->halfPoints = carver.take<float>(2 * points);
    out->halfIds = carver.take<int32_t>(2 * points);
    out->work = carver.takeBytes(std::max(locate, extrinsic));
    out->bytes = carver.overflow() ? 0 : carver.bytes();
}

void _QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(QXBI_SIZE size, uint32_t boards, uint64_t* bytes) {
    _QXB3D_BINOSTEREO_RgbdCalibScore_BufferLayout l;
    _QXB3D_BINOSTEREO_RgbdCalibScore_Layout(size, boards, nullptr, &l);
    *bytes = l.bytes;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(QXBI_SIZE maxSize, uint32_t count, uint64_t* bytes) {
    return qx::stereocalib::checkedSize(
        bytes, [&](uint64_t* b) { _QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(maxSize, count, b); });
}

QXB_ALG_STATUS _QXB3D_BINOSTEREO_RgbdCalibScore_LocateBoards(const uint8_t* img, int32_t step, QXBI_SIZE size,
                                                             const QXBI_CALIBBOARD_CFG* cfg, int32_t boards,
                                                             int32_t window, float* points, int32_t* ids,
                                                             int32_t* corners, void* scratch) {
    QXBI_CALIBBOARD_CFG c = *cfg;
    if (window > 0) {
        c.winMode = 2;
        c.searchWin = window;
    } else {
        c.winMode = 1;
    }
    int32_t counts[kMaxBoards] = {};
    QXBI_SIZE patterns[kMaxBoards] = {};
    int32_t found = boards;
    *corners = 0;
    const QXB_ALG_STATUS st = _QXBI_MulCalibboardLoc_8u_C1R(img, step, QXBI_POINT{0, 0}, size, size, points, ids,
                                                            counts, patterns, &found, &c, scratch);
    if (st != QXB_STS_OK || found != boards) return QXB3D_BINOSTEREO_STS_RGBD_SCORE_NO_BOARD;
    for (int32_t b = 0; b < found; ++b) *corners += counts[b];
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalibScore(const uint8_t* full, int32_t fullStep, QXBI_SIZE fullSize,
                                               const uint8_t* half, int32_t halfStep, QXBI_SIZE halfSize,
                                               const uint16_t* depth, int32_t depthStep, QXBI_SIZE depthSize,
                                               const _QXB3D_BINOSTEREO_BOARD_CFG* boardCfg, const int32_t* boards,
                                               const int32_t* window, const float* halfCamera, const float* projection,
                                               const float* fullCamera, const float* distortion, uint32_t* score,
                                               void* scratch) {
    if (full == nullptr || half == nullptr || depth == nullptr || boardCfg == nullptr || boards == nullptr ||
        window == nullptr || score == nullptr || scratch == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    if (halfCamera == nullptr || projection == nullptr || fullCamera == nullptr || distortion == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    const int32_t b = *boards;
    // The locator finds at most 15 boards; more would also outgrow the scratch.
    if (b < 1 || b > kMaxBoards) return QXB_STS_ERR_BAD_ARG;
    // The location scratch is sized for the full image; a half image wider or
    // taller than it would overrun it.
    if (halfSize.width > fullSize.width || halfSize.height > fullSize.height) return QXB_STS_ERR_IMG_SIZE;
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXB3D_BINOSTEREO_RgbdCalibScore_BufferLayout l;
    _QXB3D_BINOSTEREO_RgbdCalibScore_Layout(fullSize, static_cast<uint32_t>(b), scratch, &l);
    QXBI_CALIBBOARD_CFG cfg;
    static_assert(sizeof cfg == sizeof *boardCfg, "board configuration layout");
    std::memcpy(&cfg, boardCfg, sizeof cfg);
    // The half image is searched with half the window; the caller's value
    // stays as it is.
    const int32_t w = *window;
    int32_t nFull = 0, nHalf = 0;
    QXB_ALG_STATUS st = _QXB3D_BINOSTEREO_RgbdCalibScore_LocateBoards(full, fullStep, fullSize, &cfg, b, w,
                                                                      l.fullPoints, l.fullIds, &nFull, l.work);
    if (st != QXB_STS_OK) return st;
    st = _QXB3D_BINOSTEREO_RgbdCalibScore_LocateBoards(half, halfStep, halfSize, &cfg, b, w / 2, l.halfPoints,
                                                       l.halfIds, &nHalf, l.work);
    if (st != QXB_STS_OK) return st;
    *score = 100;
    if (nFull != nHalf || nFull == 0) return QXB3D_BINOSTEREO_STS_RGBD_SCORE_NO_BOARD;
    *score = _QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(l.halfPoints, l.fullPoints, nFull, depth, depthStep, depthSize,
                                                    halfCamera, projection, fullCamera, distortion);
    return QXB_STS_OK;
}

}  // extern "C"
