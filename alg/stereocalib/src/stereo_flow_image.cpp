// Image-based stereo camera calibration: the corners of both cameras'
// board images are collected into two corner sets in the caller's buffer,
// checked for an agreeing pattern size, and handed to the checked flow 1.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <utility>

#include "qxbi_image.h"
#include "qx_scratch.h"
#include "qxbi_stereo_flow.h"

namespace {

constexpr int32_t kMaxImages = 40;
constexpr uint64_t kViewPoints = 2500;

struct ImageWork {
    QXBI_CALIB_CORNERS set[2];
    void* shared;
};

// The corner collection's scratch for one camera's images.
uint64_t cornerBytes(QXBI_SIZE size) {
    uint64_t corner = 0;
    _QXBI_SingleCameraCorner_BufferSize_8u(size, &corner);
    return corner;
}

// The shared block serves the corner collection of either camera, then flow
// 1. Its size comes from the larger image by pixel count, but the
// collection's need depends on the shape too (a 500 x 1000 image needs more
// than a 1000 x 500 one): the block covers the image turned by a quarter as
// well, so two cameras of the same sensor mounted at right angles fit
// whichever size the caller passed.
uint64_t sharedBytes(uint32_t n, QXBI_SIZE size) {
    uint64_t flow = 0;
    _QXBI_EstimateStereoPara_BufferSize(n, &flow);
    return std::max({cornerBytes(size), cornerBytes(QXBI_SIZE{size.height, size.width}), flow});
}

// Returns the bytes, or UINT64_MAX when they do not fit 64 bits or a
// sub-size cannot be formed (the blocks are then null).
uint64_t imageLayout(uint32_t n, QXBI_SIZE size, void* base, ImageWork* w) {
    qx::common::ScratchCarver carver(base);
    ImageWork v{};
    for (auto& s : v.set) {
        s.imagePoints = carver.take<float>(2 * kViewPoints, n);
        s.boardIds = carver.take<int32_t>(2 * kViewPoints, n);
    }
    for (auto& s : v.set) {
        s.counts = carver.take<int32_t>(n);
        s.imageIndex = carver.take<int32_t>(n);
        s.used = carver.take<uint32_t>(n);
    }
    for (auto& s : v.set) s.patterns = carver.take<int32_t>(2ull * n);
    // An image the corner collection cannot serve reports UINT64_MAX, which
    // does not fit.
    v.shared = carver.takeBytes(sharedBytes(n, size));
    if (w) *w = v;
    return carver.overflow() ? UINT64_MAX : carver.bytes();
}

QXBI_SIZE larger(QXBI_SIZE a, QXBI_SIZE b) {
    return static_cast<int64_t>(a.width) * a.height >= static_cast<int64_t>(b.width) * b.height ? a : b;
}

// Every view of both sets has the pattern size of the first left view.
bool patternsAgree(const QXBI_CALIB_CORNERS* set) {
    const int32_t c0 = set[0].patterns[0], r0 = set[0].patterns[1];
    for (int k = 0; k < 2; ++k)
        for (int32_t v = 0; v < set[k].views; ++v)
            if (set[k].patterns[2 * v] != c0 || set[k].patterns[2 * v + 1] != r0) return false;
    return true;
}

// Whether every view's pattern has at most cols columns and rows rows.
bool viewsFit(const QXBI_CALIB_CORNERS& set, int32_t cols, int32_t rows) {
    for (int32_t v = 0; v < set.views; ++v)
        if (set.patterns[2 * v] > cols || set.patterns[2 * v + 1] > rows) return false;
    return true;
}

// Corner collection, pattern agreement (unless the board type is within
// exemptFrom..exemptTo) and the checked flow 1.
QXB_ALG_STATUS calibFromImages(const uint8_t* const* left, const uint8_t* const* right, uint32_t leftStep,
                               uint32_t rightStep, QXBI_SIZE leftSize, QXBI_SIZE rightSize, uint32_t n,
                               const QXBI_STEREO_FIX_PARA* fix, QXBI_STEREO_CAMERA_PARA* out,
                               const QXBI_STEREO_CALIB_CFG* cfg, void* buffer, int32_t exemptTo) {
    // The corner sets hold int32 and float arrays, and flow 1 refuses a
    // buffer that is not 8-byte aligned: fail as it does, before the
    // collection stores anything there.
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR;
    const QXBI_SIZE sized = larger(leftSize, rightSize);
    const QXBI_SIZE sizes[2] = {leftSize, rightSize};
    // Another shape of no more pixels can still need more collection
    // scratch than the block holds (1000 x 500 beside 625 x 800): fail
    // before any image is read rather than collect past the buffer's end.
    const uint64_t shared = sharedBytes(n, sized);
    for (const QXBI_SIZE& sz : sizes)
        if (cornerBytes(sz) > shared) return QXB_STS_ERR;
    ImageWork w{};
    imageLayout(n, sized, buffer, &w);
    const uint8_t* const* images[2] = {left, right};
    const uint32_t steps[2] = {leftStep, rightStep};
    for (int c = 0; c < 2; ++c) {
        w.set[c].views = 0;
        if (_QXBI_SingleCamra_Corner(images[c], static_cast<int32_t>(steps[c]), sizes[c], static_cast<int32_t>(n),
                                     &w.set[c], &cfg->board, w.shared) != 1)
            return QXB_STS_ERR_VIEWS;
    }
    const int32_t type = cfg->board.boardType;
    if ((type < 6 || type > exemptTo) && !patternsAgree(w.set)) return QXB_STS_ERR;
    // The locator reports a board wider than tall (more columns than rows)
    // unless its marks fix the ids otherwise, so the views of a board
    // configured taller than wide exceed the configured columns. When the
    // views of both cameras fit the settings only turned, flow 1 takes them
    // turned: it uses the columns and rows as the bound of each view, their
    // product and the grid the ids index, all of which then match the views.
    QXBI_STEREO_ESTIMATE_CFG est = cfg->estimate;
    if (!(viewsFit(w.set[0], est.cols, est.rows) && viewsFit(w.set[1], est.cols, est.rows)) &&
        viewsFit(w.set[0], est.rows, est.cols) && viewsFit(w.set[1], est.rows, est.cols))
        std::swap(est.cols, est.rows);
    const QXB_ALG_STATUS s =
        fix ? QXBI_StereoCameraParaEstimateFixPara_32f(&w.set[0], &w.set[1], static_cast<int32_t>(n), out, &est,
                                                       w.shared, *fix)
            : QXBI_StereoCameraParaEstimate_32f(&w.set[0], &w.set[1], static_cast<int32_t>(n), out, &est, w.shared);
    return s == QXB_STS_OK ? QXB_STS_OK : QXB_STS_ERR;
}

}  // namespace

extern "C" {

void _QXBI_StereoCameraCalibBufferSize_8u(uint32_t n, QXBI_SIZE size, uint64_t* bytes) {
    *bytes = imageLayout(n, size, nullptr, nullptr);
}

QXB_ALG_STATUS QXBI_StereoCameraCalibBufferSize_8u(int32_t n, QXBI_SIZE size, uint64_t* bytes) {
    if (n < 5 || n > kMaxImages) return QXB_STS_ERR_BAD_ARG;
    if (size.width < 64 || size.height < 64) return QXB_STS_ERR_IMG_SIZE;
    if (!bytes) return QXB_STS_ERR_NULL_PTR;
    uint64_t b = 0;
    _QXBI_StereoCameraCalibBufferSize_8u(static_cast<uint32_t>(n), size, &b);
    if (static_cast<int64_t>(b) < 0) return QXB_STS_ERR_OVERFLOW;
    *bytes = b;
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_StereoCameraCalibFixPara_8u(const uint8_t* const* left, const uint8_t* const* right,
                                                 uint32_t leftStep, uint32_t rightStep, QXBI_SIZE leftSize,
                                                 QXBI_SIZE rightSize, uint32_t n, QXBI_STEREO_FIX_PARA fix,
                                                 QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_CALIB_CFG* cfg,
                                                 void* buffer) {
    return calibFromImages(left, right, leftStep, rightStep, leftSize, rightSize, n, &fix, out, cfg, buffer, 11);
}

QXB_ALG_STATUS QXBI_StereoCameraCalibFixPara_8u(const uint8_t* const* left, const uint8_t* const* right,
                                                uint32_t leftStep, uint32_t rightStep, QXBI_SIZE leftSize,
                                                QXBI_SIZE rightSize, uint32_t n, QXBI_STEREO_FIX_PARA fix,
                                                QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_CALIB_CFG* cfg,
                                                void* buffer) {
    if (!left || !right || !out || !cfg || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (leftSize.width < 64 || leftSize.height < 64 || rightSize.width < 64 || rightSize.height < 64 ||
        leftStep < static_cast<uint32_t>(leftSize.width) || rightStep < static_cast<uint32_t>(rightSize.width))
        return QXB_STS_ERR_IMG_SIZE;
    if (n < 5 || n > static_cast<uint32_t>(kMaxImages)) return QXB_STS_ERR_BAD_ARG;
    QXB_ALG_STATUS s = QXBI_CalibboardLoc_check_config(&cfg->board);
    if (s != QXB_STS_OK) return s;
    const QXBI_STEREO_ESTIMATE_CFG& e = cfg->estimate;
    if (!(e.square >= FLT_EPSILON) || e.mode < 1 || e.mode > 5 || e.rows < 2 || e.rows > 50 || e.cols < 2 ||
        e.cols > 50)
        return QXB_STS_ERR_BAD_ARG;
    for (uint32_t i = 0; i < n; ++i) {
        s = QXBI_CheckData_8u_C1R(left[i], static_cast<int32_t>(leftStep), leftSize);
        if (s == QXB_STS_OK) s = QXBI_CheckData_8u_C1R(right[i], static_cast<int32_t>(rightStep), rightSize);
        if (s != QXB_STS_OK) return s;
    }
    return _QXBI_StereoCameraCalibFixPara_8u(left, right, leftStep, rightStep, leftSize, rightSize, n, fix, out, cfg,
                                             buffer) == QXB_STS_OK
               ? QXB_STS_OK
               : QXB_STS_ERR;
}

QXB_ALG_STATUS _QXBI_StereoCameraCalib_8u(const uint8_t* const* left, const uint8_t* const* right, uint32_t step,
                                          QXBI_SIZE size, uint32_t n, QXBI_STEREO_CAMERA_PARA* out,
                                          const QXBI_STEREO_CALIB_CFG* cfg, void* buffer) {
    return calibFromImages(left, right, step, step, size, size, n, nullptr, out, cfg, buffer, 9);
}

QXB_ALG_STATUS QXBI_StereoCameraCalib_8u(const uint8_t* const* left, const uint8_t* const* right, uint32_t step,
                                         QXBI_SIZE size, uint32_t n, QXBI_STEREO_CAMERA_PARA* out,
                                         const QXBI_STEREO_CALIB_CFG* cfg, void* buffer) {
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    return QXBI_StereoCameraCalibFixPara_8u(left, right, step, step, size, size, n, fix, out, cfg, buffer) == QXB_STS_OK
               ? QXB_STS_OK
               : QXB_STS_ERR;
}

}  // extern "C"
