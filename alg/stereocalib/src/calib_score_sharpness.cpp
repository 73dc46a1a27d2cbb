// Sharpness score of board images: locates the boards of every image and
// rates how abrupt the grey-level transition is around each board corner;
// the result is the worst corner's value.
#include <algorithm>
#include <cstring>

#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_score.h"
#include "checked_size.h"
#include "qx_scratch.h"
#include "qxbi_calibboard.h"

namespace {

// The engine's scratch holds this many boards over all images.
constexpr int64_t kMaxBoards = 40;
// Corners of the largest board (50 x 50) and the most points the locator
// returns for one image.
constexpr uint64_t kBoardCorners = 2500;
constexpr uint64_t kLocatorPoints = 10000;
constexpr uint64_t kLocatorBoards = QXBI_CALIBBOARD_MAX_BOARDS;
constexpr QXBI_SIZE kLargestBoard{50, 50};

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_SharpnessScore_Layout(QXBI_SIZE size, uint32_t views, uint32_t boards, void* base,
                                             _QXB3D_BINOSTEREO_SharpnessScore_BufferLayout* out) {
    // Each image's boards are located and scored before the next image, so
    // the point arrays hold one image's boards; they keep the room for all T
    // boards and never less than one location can write.
    const uint64_t points = std::max(uint64_t{boards} * kBoardCorners, kLocatorPoints);
    const uint64_t perBoard = std::max(uint64_t{boards}, kLocatorBoards);
    uint64_t locate = 0;
    _QXBI_CalibboardLocBufferSize_8u(size, kLargestBoard, &locate);
    // A locator size of UINT64_MAX (the image is too large for it) does not
    // fit either.
    qx::common::ScratchCarver carver(base);
    out->points = carver.take<float>(2 * points);
    out->ids = carver.take<int32_t>(2 * points);
    out->counts = carver.take<int32_t>(perBoard);
    out->patterns = carver.take<QXBI_SIZE>(perBoard);
    out->reserved = carver.take<uint32_t>(views);
    out->locate = carver.takeBytes(locate);
    out->bytes = carver.overflow() ? 0 : carver.bytes();
}

void _QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE size, uint32_t views, uint32_t boards, uint64_t* bytes) {
    _QXB3D_BINOSTEREO_SharpnessScore_BufferLayout l;
    _QXB3D_BINOSTEREO_SharpnessScore_Layout(size, views, boards, nullptr, &l);
    *bytes = l.bytes;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxViewCount,
                                                          uint64_t* bytes) {
    return qx::stereocalib::checkedSize(
        bytes, [&](uint64_t* b) { _QXB3D_BINOSTEREO_SharpnessScore_BufferSize(maxSize, views, maxViewCount, b); });
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore(const uint8_t* const planes[40], int32_t step, QXBI_SIZE size,
                                               int32_t views, const _QXB3D_BINOSTEREO_BOARD_CFG* boardCfg,
                                               const int32_t* boardsPerImage, const uint32_t* windows, uint32_t* score,
                                               void* scratch) {
    if (planes == nullptr || boardCfg == nullptr || boardsPerImage == nullptr || score == nullptr || scratch == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    // Every image has at least one board, so the sum also bounds the views
    // by 40, the length of the plane list.
    int64_t total = 0;
    for (int32_t i = 0; i < views; ++i) {
        if (boardsPerImage[i] < 1) return QXB_STS_ERR_BAD_ARG;
        total += boardsPerImage[i];
        // More boards than the scratch was sized for would overrun it.
        if (total > kMaxBoards) return QXB_STS_ERR_BAD_ARG;
    }
    for (int32_t i = 0; i < views; ++i)
        if (planes[i] == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (views < 1) {
        *score = 100;
        return QXB_STS_OK;
    }
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXB3D_BINOSTEREO_SharpnessScore_BufferLayout l;
    _QXB3D_BINOSTEREO_SharpnessScore_Layout(size, static_cast<uint32_t>(views), static_cast<uint32_t>(total), scratch,
                                            &l);
    uint32_t s = 100;
    for (int32_t i = 0; i < views; ++i) {
        QXBI_CALIBBOARD_CFG cfg;
        static_assert(sizeof cfg == sizeof *boardCfg, "board configuration layout");
        std::memcpy(&cfg, boardCfg, sizeof cfg);
        if (windows != nullptr) {
            cfg.winMode = 2;
            cfg.searchWin = static_cast<int32_t>(windows[i]);
        }
        const int32_t wanted = boardsPerImage[i];
        int32_t found = wanted;
        const QXB_ALG_STATUS st = _QXBI_MulCalibboardLoc_8u_C1R(planes[i], step, QXBI_POINT{0, 0}, size, size, l.points,
                                                                l.ids, l.counts, l.patterns, &found, &cfg, l.locate);
        if (st != QXB_STS_OK || found != wanted) return QXB3D_BINOSTEREO_STS_SHARPNESS_NO_BOARD;
        int32_t corners = 0;
        for (int32_t b = 0; b < found; ++b) corners += l.counts[b];
        s = _QXB3D_BINOSTEREO_SharpnessScore_Image(planes[i], step, size, l.points, corners, l.counts[0],
                                                   l.patterns[0].width, l.patterns[0].height, s);
    }
    *score = s;
    return QXB_STS_OK;
}

}  // extern "C"
