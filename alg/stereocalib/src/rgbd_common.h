// Pieces shared by the engine's calibration workers (RGB-D calibration,
// RGB-D stereo calibration, calibration correction): scratch carving, board
// points of the extra images, the height between the two extra boards, the
// focal-length correction that holds that height, and the result texts.
#ifndef QX_RGBD_COMMON_H_
#define QX_RGBD_COMMON_H_

#include <stdint.h>

#include <cmath>

#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calibboard.h"
#include "qxbi_stereo_flow.h"
#include "qx_scratch.h"
#include "rgbd_record.h"

namespace qx {
namespace stereocalib {

constexpr int32_t kViewPoints = QXBI_CALIB_MAX_VIEW_POINTS;  // most points of one view
constexpr int32_t kLocatorPoints = 10000;                    // most points one board-location call writes
constexpr int32_t kMaxBoardsPerCapture = QXBI_CALIBBOARD_MAX_BOARDS;
constexpr int32_t kMaxBoards = 40;  // boards of all captures together
constexpr int32_t kMaxViews = 40;
constexpr QXB_ALG_STATUS kExtraNoCorners = 0x10330001u;
constexpr QXB_ALG_STATUS kExtraNoBoard = 0x10330002u;
constexpr QXB_ALG_STATUS kExtraOther = 0x10330003u;
constexpr QXB_ALG_STATUS kPoseNotInvertible = 0xFFFFFFFFu;

// One extra image's board: image points, ids and board coordinates (X, Y)
// of up to kViewPoints corners.
struct ExtraBoard {
    float* points = nullptr;
    int32_t* ids = nullptr;
    float* board = nullptr;
    int32_t count = 0;
};

// Staging area of one board-location call (the locator may write up to
// kLocatorPoints points whatever the board).
struct LocatorStage {
    float* points = nullptr;
    int32_t* ids = nullptr;
};
namespace {

// Carves the three arrays of an extra board.
inline void carveExtra(common::ScratchCarver& c, ExtraBoard* e) {
    e->points = c.take<float>(2 * static_cast<uint64_t>(kViewPoints));
    e->ids = c.take<int32_t>(2 * static_cast<uint64_t>(kViewPoints));
    e->board = c.take<float>(2 * static_cast<uint64_t>(kViewPoints));
    e->count = 0;
}

// Carves the two arrays of a stage.
inline void carveStage(common::ScratchCarver& c, LocatorStage* s) {
    s->points = c.take<float>(2 * static_cast<uint64_t>(kLocatorPoints));
    s->ids = c.take<int32_t>(2 * static_cast<uint64_t>(kLocatorPoints));
}

// The corner set's arrays for `views` views (at least 1) of kViewPoints
// points each.
inline void carveCorners(common::ScratchCarver& c, int32_t views, QXBI_CALIB_CORNERS* set) {
    const uint64_t v = static_cast<uint64_t>(views < 1 ? 1 : views);
    set->imagePoints = c.take<float>(v * kViewPoints * 2);
    set->boardIds = c.take<int32_t>(v * kViewPoints * 2);
    set->counts = c.take<int32_t>(v);
    set->imageIndex = c.take<int32_t>(v);
    set->used = c.take<uint32_t>(v);
    set->patterns = c.take<int32_t>(2 * v);
    set->views = 0;
    set->reserved = 0;
}

}  // namespace

// Copies every array of `from` (views and their points; one flag per view)
// into `to`.
void copyCorners(const QXBI_CALIB_CORNERS& from, QXBI_CALIB_CORNERS* to);

// Board points of one extra image: a board-location run on a copy of the
// board configuration with `winMode` (and `window` when winMode is 2) into
// the stage, kept in `out` when it holds at most kViewPoints points. Board
// coordinates are (column id, row id) x square. Returns the locator status
// (QXB_STS_ERR_FEW_CORNERS also for a board too large to keep); writes the
// pattern found.
QXB_ALG_STATUS locateExtra(const ZVA_IMAGE& image, float square, const QXBI_CALIBBOARD_CFG& cfg, int32_t winMode,
                           int32_t window, const LocatorStage& stage, ExtraBoard* out, QXBI_SIZE* pattern,
                           void* scratch);

// Mean height of board 1 above the plane of board 2 as seen by a camera (K,
// distortion): both poses estimated with the camera held (second version,
// all five coefficients; or the checked first version, k1 and k2), board 2's
// pose inverted. 0 or the first failing status; kPoseNotInvertible when
// board 2's pose cannot be inverted.
QXB_ALG_STATUS boardHeight(const ExtraBoard& b1, const ExtraBoard& b2, const float K[9], const float dist[5],
                           bool firstVersion, float* height, void* work);
// Bytes of boardHeight's work (either version).
uint64_t boardHeightBytes(bool firstVersion);

// Focal-length correction. One estimation with nothing held, then at most
// five passes while |h - H| > tolerance, each holding fx at
// fx |H| / (|h| + FLT_EPSILON) and estimating again. The RGB-D form prints
// the values before and after every pass (GBK text) and hands the block's
// pose and point pointers to the estimation; the stereo form prints nothing.
struct FocalCorrection {
    const QXBI_CALIB_CORNERS* set;
    QXBI_SIZE size;
    int32_t capacity;  // view capacity handed to the estimation
    const QXBI_CALIB_ESTIMATE_CFG* estimate;
    const ExtraBoard* board1;
    const ExtraBoard* board2;
    float tolerance;
    float H;
    bool rgbdForm;  // prints; second-version height; pose and point pointers; all five coefficients
};
// Writes K, the distortion (RGB-D form: all five; stereo form: k1, k2), the
// reprojection error and (RGB-D form) the point count into *out; its other
// fields are left. Returns 0 or the first failing status.
QXB_ALG_STATUS correctFocal(const FocalCorrection& f, QXBI_CAMERA_PARA* out, void* work);

// Whether the focal correction can aim at height H within tolerance t: a
// height that is not finite, or a tolerance that is not a number, is never
// met nor missed (the passes would not run, or would push fx to infinity).
inline bool focalTargetUsable(float H, float t) { return std::isfinite(H) && !std::isnan(t); }

// Whether an extra image fits the shared work area, which is laid out for
// the largest capture width and height (box): the board search in a larger
// image would run past it.
inline bool extraFitsWork(const ZVA_IMAGE& e, QXBI_SIZE box) { return e.width <= box.width && e.height <= box.height; }

// Whether the board sizes of both estimation settings fit the corner sets:
// the estimators size their work for columns x rows points per view, the
// sets and the scratch hold views of a board up to 50 x 50.
inline bool boardSizesUsable(const QXBI_CALIB_ESTIMATE_CFG& single, const QXBI_STEREO_ESTIMATE_CFG& stereo) {
    auto within = [](int32_t v) { return v >= 2 && v <= 50; };
    return within(single.cols) && within(single.rows) && within(stereo.cols) && within(stereo.rows);
}

// Result texts of the RGB-D calibration (bounded: at most capacity - 1
// characters are kept).
void formatCameraResult(int32_t number, const QXBI_CAMERA_PARA& cam, char* text, size_t capacity);
void formatStereoResult(const StereoRecord& rec, char* text, size_t capacity);
// Prints a stereo record's text through a 4096-byte heap buffer taken for
// this printout; a failed allocation skips the printout.
void printStereoResult(const StereoRecord& rec);

// Scratch of the RGB-D stereo calibration (carved over a null base for its
// size); also the part of the RGB-D calibration's size it must cover. A
// layout that does not fit 64 bits (or whose work size cannot be formed)
// sets overflow; its blocks are then null.
struct StereoCalibLayout {
    QXBI_CALIB_CORNERS sets[3];  // left, right, trial
    ExtraBoard extra[5];         // left 1, left 2, right 1, right 2; the second area of a run
    LocatorStage stage;
    void* work = nullptr;
    uint64_t total = 0;
    bool overflow = false;
};
void stereoCalibLayout(void* base, QXBI_SIZE maxSize, int32_t views, StereoCalibLayout* l);

}  // namespace stereocalib
}  // namespace qx

#endif  // QX_RGBD_COMMON_H_
