// Corner collection, the single-camera estimation driver with its view
// statistics, the image-based calibration entry points and the stereo corner
// reduction.
#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qx_scratch.h"
#include "qxb_base.h"
#include "qxbi_boardcommon.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_math.h"
#include "qxbi_calib_mono.h"
#include "qxbi_calibboard.h"
#include "qxbi_image.h"
#include "qxbm_matrix.h"

namespace qx::calib {
namespace {

using qx::common::countOf;
using qx::common::ScratchCarver;

// Per-view point capacity: every layout reserves this many points for each image as a fixed
// stride, and the collection drops any located view with more points than this.
constexpr int32_t kMaxViewPoints = QXBI_CALIB_MAX_VIEW_POINTS;
// Upper bound on the image count in the checked entries and on how many used flags the estimation
// copies into the camera record.
constexpr int32_t kMaxImages = QXBI_CALIB_MAX_IMAGES;
// The staging arrays hold 2 * kLocatorPoints values each, one x,y pair per point.
constexpr int32_t kLocatorPoints = 10000;  // what one board-location call may write
// The vote histogram is kVoteSide * kVoteSide int32 counters indexed row * kVoteSide + column; for
// example, a pattern of 9 columns and 6 rows counts at 6 * 51 + 9 = 315.
constexpr int32_t kVoteSide = 51;          // pattern sizes 0..50 on each axis
// Returned when an image is smaller than 64 x 64 or when the row step is narrower than the width.
constexpr QXB_ALG_STATUS kWrongSize = QXB_STS_ERR_IMG_SIZE;

/* ---------------------------------------------------------------------------
 * Corner collection
 * ------------------------------------------------------------------------- */

// The locator writes into a staging area of its full capacity; a found view
// is then copied behind the views already kept, so a caller's set laid out
// for 2500 points per image is never overrun.
struct CornerLayout {
    // Receives the locator's x,y image coordinates for one image before a found view is copied
    // into the caller's set.
    float* stagePts = nullptr;
    // The board id pairs of the staged points, parallel to stagePts.
    int32_t* stageIds = nullptr;
    // Reusing this region is possible because the vote runs only after the last locator call has
    // finished with it.
    void* locScratch = nullptr;  // shared with the vote histogram
    // Aliases locScratch; it is zeroed right before the vote.
    int32_t* hist = nullptr;
    // Bytes the carving needs, or UINT64_MAX when a sizing step failed or the carver overflowed.
    uint64_t total = 0;
};

// Carves in a fixed order: staging points, staging ids, then one shared region. With a null buffer
// it only measures, so the size function and the collection read one layout. If the locator cannot
// be sized, it returns early with total UINT64_MAX and the region pointers left null.
CornerLayout carveCorner(void* buffer, QXBI_SIZE size) {
    CornerLayout l;
    ScratchCarver c(buffer);
    l.stagePts = c.take<float>(2 * kLocatorPoints);
    l.stageIds = c.take<int32_t>(2 * kLocatorPoints);
    uint64_t loc = 0;
    // Sizes the locator for the whole image and a 50 x 50 pattern, the largest pattern the checks
    // accept.
    _QXBI_CalibboardLocBufferSize_8u(size, QXBI_SIZE{50, 50}, &loc);
    const uint64_t histBytes = sizeof(int32_t) * kVoteSide * kVoteSide;
    if (loc == UINT64_MAX) {
        l.total = UINT64_MAX;
        return l;
    }
    // The region must fit whichever is larger: the locator's scratch or the 51 x 51 histogram.
    l.locScratch = c.take<uint8_t>(std::max(loc, histBytes));
    l.hist = static_cast<int32_t*>(l.locScratch);
    l.total = c.overflow() ? UINT64_MAX : c.bytes();
    return l;
}

// Board types 6 and 7 skip the pattern-size vote in the collection and keep every found view.
bool codedBoard(const QXBI_CALIBBOARD_CFG* cfg) { return cfg->boardType == 6 || cfg->boardType == 7; }

/* ---------------------------------------------------------------------------
 * Estimation driver
 * ------------------------------------------------------------------------- */

struct StatsLayout {
    // A coverage mask of one byte per pixel (width x height), painted with 255.
    uint8_t* map = nullptr;
    // Three Euler angles per view: first absolute, then relative to the mean orientation.
    double* angles = nullptr;
    // Pivot storage for the in-place 3 x 3 inversion.
    uint32_t* pivots = nullptr;
    uint64_t total = 0;
};

// Same carving for sizing and use. A null buffer yields only the total, which is UINT64_MAX on
// overflow.
StatsLayout carveStats(void* buffer, QXBI_SIZE size, int32_t views) {
    StatsLayout l;
    ScratchCarver c(buffer);
    l.map = c.take<uint8_t>(countOf(size.width), countOf(size.height));
    l.angles = c.take<double>(3, countOf(views));
    l.pivots = c.take<uint32_t>(2 * 3);
    l.total = c.overflow() ? UINT64_MAX : c.bytes();
    return l;
}

struct EstimateLayout {
    // Board-plane coordinates (ids times square size), reserved for kMaxViewPoints points per
    // image and packed view after view.
    float* board = nullptr;
    // One 4 x 4 float pose per image. The statistics read the rotation from T[4k+j] and the
    // translation from T[4k+3].
    float* poses = nullptr;
    void* work = nullptr;  // estimator scratch, then the statistics scratch
    uint64_t total = 0;
};

// Only one estimator runs per call, followed by the statistics, so a single work region sized to
// the largest of the three needs serves all of them.
EstimateLayout carveEstimate(void* buffer, QXBI_SIZE size, int32_t images) {
    EstimateLayout l;
    ScratchCarver c(buffer);
    l.board = c.take<float>(2 * countOf(images), kMaxViewPoints);
    l.poses = c.take<float>(16, countOf(images));
    uint64_t first = 0, second = 0, stats = 0;
    _QXBI_CameraParaEstimateSampleBufferSize(images, kMaxViewPoints, &first);
    _QXBI_CameraParaEstimate_BufferSize_v2(images, kMaxViewPoints, &second);
    _QXBI_EstimateSinglePara_ViewStatsBufferSize(size, images, &stats);
    // A failed size of UINT64_MAX from any of the three wins the max, which makes the whole layout
    // report UINT64_MAX.
    const uint64_t work = std::max({first, second, stats});
    if (work == UINT64_MAX) {
        l.total = UINT64_MAX;
        return l;
    }
    l.work = c.take<uint8_t>(work);
    l.total = c.overflow() ? UINT64_MAX : c.bytes();
    return l;
}

// Whether the estimated part of a camera is at the image's scale (s, the
// larger side): focal lengths from s / 100 (a field of view of 178 degrees
// across the image, beyond any pinhole lens) to 1000 s, and a principal point
// no further outside the image than one image size. Elements held at a fixed
// value (flag 1) are the caller's and are not judged. Views that carry no
// information leave the first version with such a camera (six copies of one
// board image: fx 3e-4, a principal point hundreds of pixels away).
bool atImageScale(const float* K, QXBI_SIZE size, const uint32_t* kfixFlags) {
    // Example: for 640 x 480, s = 640. The focal lengths must lie in [6.4, 640000], cx in [-640,
    // 1280] and cy in [-480, 960].
    const double w = size.width, h = size.height, s = std::max(w, h);
    // Without a flags array, no element counts as held and every element is judged.
    auto held = [&](int k) { return kfixFlags != nullptr && kfixFlags[k] == 1; };
    auto focalOk = [&](int k) { return held(k) || (K[k] >= s / 100 && K[k] <= 1000 * s); };
    auto centreOk = [&](int k, double side) { return held(k) || (K[k] >= -side && K[k] <= 2 * side); };
    // Indices follow a row-major 3 x 3 matrix: 0 and 4 are the focal lengths, 2 and 5 the
    // principal point.
    return focalOk(0) && focalOk(4) && centreOk(2, w) && centreOk(5, h);
}

// Runs without argument checks. It carves the buffer, builds board coordinates, picks an estimator
// by method and by whether Kfix is given, rejects failed or non-finite results, then writes K,
// dist, rms, the view statistics, optional poses and used flags. A null Kfix means free
// estimation.
QXB_ALG_STATUS estimate(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images, const float* Kfix,
                        const uint32_t* kfixFlags, QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg,
                        void* buffer) {
    const bool fixed = Kfix != nullptr;
    const EstimateLayout l = carveEstimate(buffer, size, images);
    // Points are packed back to back, so the total is the sum of the view counts and view v starts
    // after all points of earlier views.
    const int32_t views = corners->views;
    int64_t total = 0;
    for (int32_t v = 0; v < views; ++v) total += corners->counts[v];
    // Board coordinate = id times square size; for example, ids (3, 2) with a square size of 25
    // become (75, 50).
    for (int64_t i = 0; i < total; ++i) {
        l.board[2 * i] = static_cast<float>(corners->boardIds[2 * i]) * cfg->squareSize;
        l.board[2 * i + 1] = static_cast<float>(corners->boardIds[2 * i + 1]) * cfg->squareSize;
    }
    // Fewer than five views fails with a generic error, after the board coordinates were already
    // written into the buffer.
    if (views < 5) return QXB_STS_ERR;
    // Passed to the estimators as the per-view point bound. Turning the columns and rows keeps
    // this product unchanged.
    const int32_t maxPoints = cfg->cols * cfg->rows;
    // Zero initial distortion with all-zero flags, passed only to the fixed-parameter estimators.
    const float zeroDist[5] = {0, 0, 0, 0, 0};
    const uint32_t zeroFlags[5] = {0, 0, 0, 0, 0};
    float K[9];
    float dist[5] = {0, 0, 0, 0, 0};
    float rms = 0;
    // Method 1 feeds the precomputed board coordinates to the sample estimators. Method 2, the
    // only other value the settings check allows, passes the raw ids and lets the v2 estimators
    // scale them by the square size.
    if (cfg->method == 1) {
        const QXB_ALG_STATUS st =
            fixed ? _QXBI_CameraParaEstimateFixPara_sample(l.board, corners->imagePoints, corners->counts, maxPoints,
                                                           views, cfg->distCount, Kfix, kfixFlags, zeroDist, zeroFlags,
                                                           K, dist, l.poses, &rms, l.work)
                  : _QXBI_CameraParaEstimate_sample(l.board, corners->imagePoints, corners->counts, maxPoints, views,
                                                    cfg->distCount, K, dist, l.poses, &rms, l.work);
        // Any failing status of the sample estimators collapses to QXB_STS_ERR.
        if (st != QXB_STS_OK) return QXB_STS_ERR;
        // A result must be a camera of this image.
        if (!atImageScale(K, size, fixed ? kfixFlags : nullptr)) return QXB_STS_ERR;
    } else {
        // Elements flagged as held are checked against the caller's values in atImageScale's
        // place, so only the free ones must be at image scale.
        const int32_t st =
            fixed ? _QXBI_CameraParaEstimateFixPara_32f_v2(corners->boardIds, corners->imagePoints, corners->counts,
                                                           maxPoints, views, Kfix, kfixFlags, zeroDist, zeroFlags, K,
                                                           dist, l.poses, nullptr, &rms, l.work, cfg->squareSize)
                  : _QXBI_CameraParaEstimate_32f_v2(corners->boardIds, corners->imagePoints, corners->counts, maxPoints,
                                                    views, K, dist, l.poses, nullptr, &rms, l.work, cfg->squareSize);
        // The v2 estimators' nonzero status is returned unchanged to the caller.
        if (st != 0) return static_cast<QXB_ALG_STATUS>(st);
    }
    // A camera reported with status 0 is finite.
    bool finite = std::isfinite(rms);
    for (float v : K) finite = finite && std::isfinite(v);
    for (float v : dist) finite = finite && std::isfinite(v);
    if (!finite) return QXB_STS_ERR;
    // The record is written only after every rejection test has passed, so a failed call leaves K,
    // dist and rms as they were.
    std::memcpy(out->K, K, sizeof(K));
    // The first version's model has p1 = p2 = k3 = 0: the record says so
    // rather than keeping whatever it held.
    std::memcpy(out->dist, dist, sizeof(dist));
    out->rms = rms;
    // Runs after the estimator has finished with l.work, which is why that region was also sized
    // for the statistics.
    _QXBI_EstimateSinglePara_ViewStats(l.board, corners->imagePoints, corners->counts, views, l.poses, size, out,
                                       l.work);
    // Poses are optional output: 16 floats per view, in view order rather than image order.
    if (out->poses != nullptr) std::memcpy(out->poses, l.poses, sizeof(float) * 16 * static_cast<size_t>(views));
    // Copies at most kMaxImages flags even when images is larger.
    const int32_t flags = std::min(images, kMaxImages);
    for (int32_t i = 0; i < flags; ++i) out->used[i] = static_cast<int32_t>(corners->used[i]);
    return QXB_STS_OK;
}

// Validates, then runs estimate. The separate fixed flag lets a fixed-parameter call with a null
// Kfix or null flags be refused rather than run as a free estimation.
QXB_ALG_STATUS checkedEstimate(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images, const float* Kfix,
                               const uint32_t* kfixFlags, bool fixed, QXBI_CAMERA_PARA* out,
                               const QXBI_CALIB_ESTIMATE_CFG* cfg, void* buffer) {
    if (corners == nullptr || out == nullptr || cfg == nullptr || buffer == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (corners->imagePoints == nullptr || corners->boardIds == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (corners->patterns == nullptr || corners->counts == nullptr || corners->used == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    if (fixed && (Kfix == nullptr || kfixFlags == nullptr)) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 64 || size.height < 64) return kWrongSize;
    // The set must hold between five views and the image count.
    if (corners->views > images || corners->views < 5) return QXB_STS_ERR_BAD_ARG;
    for (int32_t v = 0; v < corners->views; ++v) {
        const int32_t cols = corners->patterns[2 * v], rows = corners->patterns[2 * v + 1];
        // Each view's pattern must be 2..50 on each side and fit the configured columns and rows.
        // Its point count must lie between 4 and rows * cols; for a 9 x 6 pattern that is 4..54.
        if (rows < 2 || rows > 50 || cols < 2 || cols > 50) return QXB_STS_ERR_BAD_ARG;
        if (rows > cfg->rows || cols > cfg->cols) return QXB_STS_ERR_BAD_ARG;
        if (corners->counts[v] > rows * cols || corners->counts[v] < 4) return QXB_STS_ERR_BAD_ARG;
    }
    // The settings are checked after the corner set, so a bad corner set is reported first.
    const QXB_ALG_STATUS st = QXBI_CalibEstimate_check_config(cfg);
    if (st != QXB_STS_OK) return st;
    // The unfixed entry passes a null Kfix, which makes estimate run free.
    return estimate(corners, size, images, fixed ? Kfix : nullptr, kfixFlags, out, cfg, buffer);
}

/* ---------------------------------------------------------------------------
 * Calibration from images
 * ------------------------------------------------------------------------- */

struct CalibLayout {
    // Its arrays are carved from the buffer, and views is filled in by the collection.
    QXBI_CALIB_CORNERS corners{};
    // Shared by the corner collection and the estimation, which run one after the other.
    void* work = nullptr;
    uint64_t total = 0;
};

// Reserves count images' worth of every per-view array: points and ids at kMaxViewPoints per
// image, counts, pattern pairs, image indices and used flags. Then it adds one work region big
// enough for either the collection or the estimation.
CalibLayout carveCalib(void* buffer, int32_t count, QXBI_SIZE size) {
    CalibLayout l;
    ScratchCarver c(buffer);
    const uint64_t n = countOf(count);
    l.corners.boardIds = c.take<int32_t>(2 * n, kMaxViewPoints);
    l.corners.imagePoints = c.take<float>(2 * n, kMaxViewPoints);
    l.corners.counts = c.take<int32_t>(n);
    l.corners.patterns = c.take<int32_t>(2, n);
    l.corners.imageIndex = c.take<int32_t>(n);
    l.corners.used = c.take<uint32_t>(n);
    uint64_t corner = 0, est = 0;
    _QXBI_SingleCameraCorner_BufferSize_8u(size, &corner);
    _QXBI_EstimateSingleParaBufferSize_8u(size, count, &est);
    const uint64_t work = std::max(corner, est);
    if (work == UINT64_MAX) {
        l.total = UINT64_MAX;
        return l;
    }
    l.work = c.take<uint8_t>(work);
    l.total = c.overflow() ? UINT64_MAX : c.bytes();
    return l;
}

// Whether every view's pattern has at most cols columns and rows rows.
bool viewsFit(const QXBI_CALIB_CORNERS& corners, int32_t cols, int32_t rows) {
    // Patterns are stored as (columns, rows) pairs per view.
    for (int32_t v = 0; v < corners.views; ++v)
        if (corners.patterns[2 * v] > cols || corners.patterns[2 * v + 1] > rows) return false;
    return true;
}

// Collects corners, turns the estimate settings if that makes the views fit, then estimates
// through the checked entries, so the collected set is validated like caller input. Any failure of
// the estimation becomes QXB_STS_ERR.
QXB_ALG_STATUS calib(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count, const float* Kfix,
                     const uint32_t* kfixFlags, QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer) {
    // The corner set holds int32 and float arrays, and the estimation refuses
    // a buffer that is not 8-byte aligned: fail as it does, before the
    // collection stores anything there.
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR;
    QXBI_SINGLE_CALIB_CFG cfg;
    // The raw config words are copied into the settings struct, so config must hold at least
    // sizeof(QXBI_SINGLE_CALIB_CFG) bytes.
    std::memcpy(&cfg, config, sizeof(cfg));
    CalibLayout l = carveCalib(buffer, count, size);
    // The collection returns 1 only when at least five views remain.
    if (_QXBI_SingleCamra_Corner(images, step, size, count, &l.corners, &cfg.board, l.work) != 1)
        return QXB_STS_ERR_VIEWS;
    // The locator reports a board wider than tall (more columns than rows)
    // unless its marks fix the ids otherwise, so the views of a board
    // configured taller than wide exceed the configured columns. When the
    // views fit the settings only turned, the estimation takes them turned:
    // it uses the columns and rows as the bound of each view and their
    // product alone, which turning keeps.
    if (!viewsFit(l.corners, cfg.estimate.cols, cfg.estimate.rows) &&
        viewsFit(l.corners, cfg.estimate.rows, cfg.estimate.cols))
        std::swap(cfg.estimate.cols, cfg.estimate.rows);
    // Both branches go through the checked entries, which reject a view whose pattern exceeds the
    // possibly swapped columns and rows.
    const QXB_ALG_STATUS st =
        Kfix != nullptr
            ? QXBI_EstimateSingleParaFixPara_8u(&l.corners, size, count, Kfix, kfixFlags, out, &cfg.estimate, l.work)
            : QXBI_EstimateSinglePara_8u(&l.corners, size, count, out, &cfg.estimate, l.work);
    return st == QXB_STS_OK ? QXB_STS_OK : QXB_STS_ERR;
}

// Checks the images, settings and sizes, then runs calib. Each image is validated before any
// corner work starts.
QXB_ALG_STATUS checkedCalib(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                            const float* Kfix, const uint32_t* kfixFlags, bool fixed, QXBI_CAMERA_PARA* out,
                            const uint32_t* config, void* buffer) {
    if (images == nullptr || out == nullptr || config == nullptr || buffer == nullptr) return QXB_STS_ERR_NULL_PTR;
    // Images are one byte per pixel, so a row step below the width cannot hold a row.
    if (size.width < 64 || size.height < 64 || step < size.width) return kWrongSize;
    if (count < 5 || count > kMaxImages) return QXB_STS_ERR_BAD_ARG;
    if (fixed && (Kfix == nullptr || kfixFlags == nullptr)) return QXB_STS_ERR_NULL_PTR;
    QXB_ALG_STATUS st = QXBI_SingleCalib_check_config(config);
    if (st != QXB_STS_OK) return st;
    // The first image that fails its data check returns that check's status.
    for (int32_t i = 0; i < count; ++i) {
        st = QXBI_CheckData_8u_C1R(images[i], step, size);
        if (st != QXB_STS_OK) return st;
    }
    if (!fixed) return calib(images, step, size, count, nullptr, nullptr, out, config, buffer);
    st = calib(images, step, size, count, Kfix, kfixFlags, out, config, buffer);
    return st == QXB_STS_OK ? QXB_STS_OK : QXB_STS_ERR;
}

// Writes the size through bytes when it is non-null and also returns it, so the internal size
// functions serve callers of either style.
uint64_t writeSize(uint64_t s, uint64_t* bytes) {
    if (bytes != nullptr) *bytes = s;
    return s;
}

}  // namespace
}  // namespace qx::calib

using namespace qx::calib;

/* ---------------------------------------------------------------------------
 * Settings checks
 * ------------------------------------------------------------------------- */

QXB_ALG_STATUS QXBI_CalibEstimate_check_config(const QXBI_CALIB_ESTIMATE_CFG* cfg) {
    // Checks the estimate settings, returning the first failing status.
    if (cfg == nullptr) return QXB_STS_ERR_NULL_PTR;
    // The negated comparison also rejects NaN, since every comparison with NaN is false. The
    // smallest accepted square size is float epsilon.
    if (!(cfg->squareSize >= 1.1920929e-7f)) return QXB_STS_ERR_BAD_ARG;
    if (cfg->rows < 2 || cfg->rows > 50 || cfg->cols < 2 || cfg->cols > 50) return QXB_STS_ERR_BAD_ARG;
    // At most two distortion terms are accepted.
    if (cfg->distCount > 2) return QXB_STS_ERR_BAD_ARG;
    if (cfg->method != 1 && cfg->method != 2) return QXB_STS_ERR_BAD_ARG;
    return QXB_STS_OK;
}

// Reads the raw config as one settings struct and checks the board part first, then the estimate
// part.
QXB_ALG_STATUS QXBI_SingleCalib_check_config(const uint32_t* config) {
    if (config == nullptr) return QXB_STS_ERR_NULL_PTR;
    QXBI_SINGLE_CALIB_CFG cfg;
    std::memcpy(&cfg, config, sizeof(cfg));
    const QXB_ALG_STATUS st = QXBI_CalibboardLoc_check_config(&cfg.board);
    if (st != QXB_STS_OK) return st;
    return QXBI_CalibEstimate_check_config(&cfg.estimate);
}

/* ---------------------------------------------------------------------------
 * Corner collection
 * ------------------------------------------------------------------------- */

int32_t _QXBI_SingleCamra_Corner(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                 QXBI_CALIB_CORNERS* out, const QXBI_CALIBBOARD_CFG* cfg, void* buffer) {
    // Returns 1 or 0. It locates each image into the staging area and appends found views packed
    // behind the earlier ones. Except for coded boards, it then keeps only the views with the most
    // common pattern size, compacting the set in place and rebuilding the used flags.
    const CornerLayout l = carveCorner(buffer, size);
    int32_t views = 0;
    // Running point offset; view v's points start at 2 * offset in the packed arrays.
    int64_t offset = 0;  // points of the views kept so far
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = 0;
        QXBI_SIZE pattern{0, 0};
        // The whole image is the region: origin (0, 0), with both the image size and the region
        // size set to size.
        const QXB_ALG_STATUS st = QXBI_CalibboardLoc_8u_C1R(images[i], step, QXBI_POINT{0, 0}, size, size, l.stagePts,
                                                            l.stageIds, &n, &pattern, cfg, l.locScratch);
        // Reports each image's point count, pattern size and locator status on standard output.
        std::printf("img_index %d: %d,\t height:%d\t width:%d\t errorcode:0x%x.\n", i, n, pattern.height, pattern.width,
                    st);
        // A view larger than a 50 x 50 pattern does not fit the set's layout.
        const bool found = st == QXB_STS_OK && n >= 1 && n <= kMaxViewPoints;
        // Used flags are indexed by image, not by view.
        out->used[i] = found ? 1u : 0u;
        if (!found) continue;
        std::memcpy(out->imagePoints + 2 * offset, l.stagePts, sizeof(float) * 2 * static_cast<size_t>(n));
        std::memcpy(out->boardIds + 2 * offset, l.stageIds, sizeof(int32_t) * 2 * static_cast<size_t>(n));
        out->counts[views] = n;
        out->patterns[2 * views] = pattern.width;
        out->patterns[2 * views + 1] = pattern.height;
        // Maps each kept view back to its source image; used is later rebuilt from this.
        out->imageIndex[views] = i;
        offset += n;
        ++views;
    }
    out->views = views;
    // Fewer than five found views fails before any vote.
    if (views < 5) return 0;
    if (codedBoard(cfg)) return 1;

    // Vote over pattern sizes: the first maximum in row order (fewer rows,
    // then fewer columns) wins.
    std::memset(l.hist, 0, sizeof(int32_t) * kVoteSide * kVoteSide);
    for (int32_t v = 0; v < views; ++v) {
        const int32_t c = out->patterns[2 * v], r = out->patterns[2 * v + 1];
        // Patterns outside 0..50 on either side cast no vote.
        if (c >= 0 && c < kVoteSide && r >= 0 && r < kVoteSide) ++l.hist[r * kVoteSide + c];
    }
    int32_t best = 0;
    QXBI_POINT at{-1, -1};
    // at.x is the winning column count and at.y the row count. Example: four views of 9 x 6 and
    // four of 6 x 9 tie, and 9 columns by 6 rows (index 315) precedes 6 by 9 (index 465), so it
    // wins.
    QXBI_Commom_find_img_value_max_32s(l.hist, kVoteSide, QXBI_SIZE{kVoteSide, kVoteSide}, QXBI_POINT{0, 0},
                                       QXBI_SIZE{kVoteSide, kVoteSide}, &best, &at);

    // In-place compaction: dst never passes src and kept never passes v, so no unread view is
    // overwritten.
    int32_t kept = 0;
    int64_t src = 0, dst = 0;
    for (int32_t v = 0; v < views; ++v) {
        const int32_t n = out->counts[v];
        if (out->patterns[2 * v] == at.x && out->patterns[2 * v + 1] == at.y) {
            // memmove handles the overlap when kept data slides toward the front.
            if (dst != src) {
                std::memmove(out->imagePoints + 2 * dst, out->imagePoints + 2 * src,
                             sizeof(float) * 2 * static_cast<size_t>(n));
                std::memmove(out->boardIds + 2 * dst, out->boardIds + 2 * src,
                             sizeof(int32_t) * 2 * static_cast<size_t>(n));
            }
            out->counts[kept] = n;
            out->patterns[2 * kept] = out->patterns[2 * v];
            out->patterns[2 * kept + 1] = out->patterns[2 * v + 1];
            out->imageIndex[kept] = out->imageIndex[v];
            dst += n;
            ++kept;
        }
        // src advances for every view, kept or not, to track where the next view's points start.
        src += n;
    }
    out->views = kept;
    // Flags are cleared for all images, then set again only for the images whose views survived
    // the vote.
    for (int32_t i = 0; i < count; ++i) out->used[i] = 0;
    for (int32_t v = 0; v < kept; ++v) out->used[out->imageIndex[v]] = 1;
    return kept >= 5 ? 1 : 0;
}

// Checks every pointer and the board settings, then runs the collection. A result of fewer than
// five views maps to QXB_STS_ERR_VIEWS.
QXB_ALG_STATUS QXBI_SingleCamra_Corner(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                       QXBI_CALIB_CORNERS* out, const QXBI_CALIBBOARD_CFG* cfg, void* buffer) {
    if (images == nullptr) return QXB_STS_ERR_NULL_PTR;
    for (int32_t i = 0; i < count; ++i)
        if (images[i] == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (out == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (out->imagePoints == nullptr || out->boardIds == nullptr || out->patterns == nullptr || out->counts == nullptr ||
        out->used == nullptr || out->imageIndex == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    if (cfg == nullptr || buffer == nullptr) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS st = QXBI_CalibboardLoc_check_config(cfg);
    if (st != QXB_STS_OK) return st;
    // The locator's staging arrays (floats and int32) lie in the buffer.
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    // Only the internal result 1 counts as success.
    return _QXBI_SingleCamra_Corner(images, step, size, count, out, cfg, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR_VIEWS;
}

// Sizes the collection by carving over a null buffer. An empty image yields UINT64_MAX.
uint64_t _QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    if (size.width < 1 || size.height < 1) return writeSize(UINT64_MAX, bytes);
    return writeSize(carveCorner(nullptr, size).total, bytes);
}

// Rejects images below 64 x 64 and a null bytes pointer. A size above INT64_MAX, including the
// UINT64_MAX failure mark, becomes QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    if (size.width < 64 || size.height < 64) return QXB_STS_ERR_BAD_ARG;
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    uint64_t s = 0;
    _QXBI_SingleCameraCorner_BufferSize_8u(size, &s);
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = s;
    return QXB_STS_OK;
}

/* ---------------------------------------------------------------------------
 * Estimation driver
 * ------------------------------------------------------------------------- */

QXB_ALG_STATUS _QXBI_EstimateSinglePara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                           QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg, void* buffer) {
    // Unchecked entry: no pointer, size or settings checks run before estimate.
    return estimate(corners, size, images, nullptr, nullptr, out, cfg, buffer);
}

QXB_ALG_STATUS _QXBI_EstimateSingleParaFixPara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                                  const float Kfix[9], const uint32_t kfixFlags[9],
                                                  QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg,
                                                  void* buffer) {
    return estimate(corners, size, images, Kfix, kfixFlags, out, cfg, buffer);
}

QXB_ALG_STATUS QXBI_EstimateSinglePara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                          QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg, void* buffer) {
    // Checked entry for free estimation.
    return checkedEstimate(corners, size, images, nullptr, nullptr, false, out, cfg, buffer);
}

QXB_ALG_STATUS QXBI_EstimateSingleParaFixPara_8u(const QXBI_CALIB_CORNERS* corners, QXBI_SIZE size, int32_t images,
                                                 const float Kfix[9], const uint32_t kfixFlags[9],
                                                 QXBI_CAMERA_PARA* out, const QXBI_CALIB_ESTIMATE_CFG* cfg,
                                                 void* buffer) {
    // Checked entry that holds the flagged elements of Kfix.
    return checkedEstimate(corners, size, images, Kfix, kfixFlags, true, out, cfg, buffer);
}

// Internal sizing: empty images or a zero image count yield UINT64_MAX.
uint64_t _QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE size, int32_t images, uint64_t* bytes) {
    if (size.width < 1 || size.height < 1 || images < 1) return writeSize(UINT64_MAX, bytes);
    return writeSize(carveEstimate(nullptr, size, images).total, bytes);
}

// bytes is written only on success, after the range and overflow checks.
QXB_ALG_STATUS QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE size, int32_t images, uint64_t* bytes) {
    if (size.width < 64 || size.height < 64) return kWrongSize;
    if (images < 5 || images > kMaxImages) return QXB_STS_ERR_BAD_ARG;
    uint64_t s = 0;
    _QXBI_EstimateSingleParaBufferSize_8u(size, images, &s);
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    *bytes = s;
    return QXB_STS_OK;
}

// Sizing for the statistics: the map and the per-view angles grow with image size and view count.
uint64_t _QXBI_EstimateSinglePara_ViewStatsBufferSize(QXBI_SIZE size, int32_t views, uint64_t* bytes) {
    if (size.width < 1 || size.height < 1 || views < 1) return writeSize(UINT64_MAX, bytes);
    return writeSize(carveStats(nullptr, size, views).total, bytes);
}

// Fills spread (in degrees), coverage (0..1) and optionally the board points in camera
// coordinates. It needs views of at least 1, because the mean orientation divides by the view
// count.
void _QXBI_EstimateSinglePara_ViewStats(const float* board, const float* image, const int32_t* counts, int32_t views,
                                        const float* poses, QXBI_SIZE size, QXBI_CAMERA_PARA* out, void* buffer) {
    const StatsLayout l = carveStats(buffer, size, views);
    // Pi and two pi are float-precision values widened to double.
    const double pi = static_cast<double>(3.14159265358979f);
    const double twoPi = static_cast<double>(6.28318530717959f);

    // Orientation spread: angles relative to the mean orientation, then the
    // largest pairwise difference per component; the smallest of the three.
    double mean[3] = {0, 0, 0};
    // Each rotation is the top-left 3 x 3 block of a pose.
    for (int32_t v = 0; v < views; ++v) {
        double R[9];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) R[3 * k + j] = poses[16 * v + 4 * k + j];
        _QXBI_Calib_matrix_to_eulerian(R, l.angles + 3 * v);
        for (int k = 0; k < 3; ++k) mean[k] += l.angles[3 * v + k];
    }
    // The mean orientation is the component-wise mean of the Euler angles.
    for (int k = 0; k < 3; ++k) mean[k] /= views;
    double Rinv[9];
    _QXBI_Calib_eulerian_to_matrix(mean, Rinv);
    // If the inversion does not return 1, the angles stay absolute and the spread is measured on
    // them.
    if (_QXBM_Invert_64f_I(Rinv, 3, QXBI_SIZE{3, 3}, l.pivots) == 1) {
        for (int32_t v = 0; v < views; ++v) {
            double R[9], Rrel[9];
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j) R[3 * k + j] = poses[16 * v + 4 * k + j];
            // Rrel = R times the inverse of the mean rotation, which gives each view's orientation
            // relative to the mean.
            _QXBM_Mul_64f(R, 3, 3, Rinv, 3, 3, Rrel, 3, QXBI_SIZE{3, 3});
            _QXBI_Calib_matrix_to_eulerian(Rrel, l.angles + 3 * v);
        }
    }
    double largest[3] = {0, 0, 0};
    // Compares every ordered pair, so the cost grows with views squared. Wrapping keeps 170 and
    // -170 degrees 20 degrees apart instead of 340.
    for (int32_t a = 0; a < views; ++a) {
        for (int32_t b = 0; b < views; ++b) {
            for (int k = 0; k < 3; ++k) {
                double d = l.angles[3 * a + k] - l.angles[3 * b + k];
                if (d > pi)
                    d -= twoPi;
                else if (d < -pi)
                    d += twoPi;
                largest[k] = std::max(largest[k], std::fabs(d));
            }
        }
    }
    // 57.29578 converts radians to degrees. The least-spread component is the one reported.
    out->spread = static_cast<float>(std::min({largest[0], largest[1], largest[2]}) * 57.29578);

    // Coverage: every point paints the rectangle between itself and the
    // image centre; each quadrant's painted fraction, the smallest counts.
    const int32_t w = size.width, h = size.height;
    std::memset(l.map, 0, static_cast<size_t>(w) * static_cast<size_t>(h));
    // Integer centre; for 640 x 480 it is (320, 240).
    const int32_t cx = w / 2, cy = h / 2;
    int64_t total = 0;
    for (int32_t v = 0; v < views; ++v) total += counts[v];
    for (int64_t i = 0; i < total; ++i) {
        // Each point is rounded, then clamped into [0, w-1] x [0, h-1].
        const float fx = std::round(image[2 * i]), fy = std::round(image[2 * i + 1]);
        const int32_t px = fx >= static_cast<float>(w - 1) ? w - 1 : (fx > 0.0f ? static_cast<int32_t>(fx) : 0);
        const int32_t py = fy >= static_cast<float>(h - 1) ? h - 1 : (fy > 0.0f ? static_cast<int32_t>(fy) : 0);
        // A painted pixel lies inside some rectangle that reaches the centre, and its own
        // rectangle to the centre lies inside that one, so skipping it loses nothing.
        if (l.map[static_cast<size_t>(py) * w + px] >= 255) continue;
        const int32_t x0 = std::min(px, cx), x1 = std::max(px, cx);
        const int32_t y0 = std::min(py, cy), y1 = std::max(py, cy);
        // The fill includes both corners, hence the +1 on each side.
        _QXBI_Set_8u_C1R(255, l.map + static_cast<size_t>(y0) * w + x0, w, QXBI_SIZE{x1 - x0 + 1, y1 - y0 + 1});
    }
    const int32_t qx[4] = {0, cx, cx, 0}, qy[4] = {0, 0, cy, cy};
    // Quadrants share the centre row and column. For w = 640, the left quadrants span columns
    // 0..320 (321 wide) and the right ones 320..639 (320 wide).
    const int32_t qw[4] = {cx + 1, w - cx, w - cx, cx + 1}, qh[4] = {cy + 1, cy + 1, h - cy, h - cy};
    double smallest = 1.0;
    for (int q = 0; q < 4; ++q) {
        const int32_t x0 = std::min(qx[q], w - 1), y0 = std::min(qy[q], h - 1);
        // The clamps keep each rectangle inside the image and at least 1 x 1, so the division
        // below is never by zero.
        const int32_t rw = std::max(1, std::min(qw[q], w - x0)), rh = std::max(1, std::min(qh[q], h - y0));
        int64_t painted = 0;
        for (int32_t y = y0; y < y0 + rh; ++y) {
            const uint8_t* row = l.map + static_cast<size_t>(y) * w;
            for (int32_t x = x0; x < x0 + rw; ++x) painted += row[x] == 255;
        }
        smallest = std::min(smallest, static_cast<double>(painted) / (static_cast<double>(rw) * rh));
    }
    // The square root of the smallest painted fraction; for example, 0.25 gives 0.5.
    out->coverage = static_cast<float>(std::sqrt(smallest));

    // Board points in camera coordinates.
    if (out->cameraPoints == nullptr) {
        out->cameraPointCount = 0;
        return;
    }
    int64_t p = 0;
    for (int32_t v = 0; v < views; ++v) {
        const float* T = poses + 16 * v;
        for (int32_t i = 0; i < counts[v]; ++i, ++p) {
            const float X = board[2 * p], Y = board[2 * p + 1];
            for (int k = 0; k < 3; ++k) {
                float s = 0.0f;
                // Row k of [R | t] times (X, Y, 0, 1). Board points lie on the plane Z = 0.
                s += T[4 * k] * X;
                s += T[4 * k + 1] * Y;
                s += T[4 * k + 2] * 0.0f;
                s += T[4 * k + 3];
                out->cameraPoints[3 * p + k] = s;
            }
        }
    }
    // Counts every point of every view, in the packed order of board.
    out->cameraPointCount = static_cast<int32_t>(p);
}

/* ---------------------------------------------------------------------------
 * Calibration from images
 * ------------------------------------------------------------------------- */

QXB_ALG_STATUS _QXBI_SingleCameraCalib_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                          QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer) {
    // Unchecked entry: no argument checks before calib.
    return calib(images, step, size, count, nullptr, nullptr, out, config, buffer);
}

QXB_ALG_STATUS _QXBI_SingleCameraCalibFixPara_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size,
                                                 int32_t count, const float Kfix[9], const uint32_t kfixFlags[9],
                                                 QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer) {
    return calib(images, step, size, count, Kfix, kfixFlags, out, config, buffer);
}

QXB_ALG_STATUS QXBI_SingleCameraCalib_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t count,
                                         QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer) {
    // Checked entry for free calibration from images.
    return checkedCalib(images, step, size, count, nullptr, nullptr, false, out, config, buffer);
}

QXB_ALG_STATUS QXBI_SingleCameraCalibFixPara_8u(const uint8_t* const* images, int32_t step, QXBI_SIZE size,
                                                int32_t count, const float Kfix[9], const uint32_t kfixFlags[9],
                                                QXBI_CAMERA_PARA* out, const uint32_t* config, void* buffer) {
    return checkedCalib(images, step, size, count, Kfix, kfixFlags, true, out, config, buffer);
}

// Internal sizing for calibration from images; a zero count or an empty image yields UINT64_MAX.
uint64_t _QXBI_SingleCameraCalibBufferSize_8u(int32_t count, QXBI_SIZE size, uint64_t* bytes) {
    if (count < 1 || size.width < 1 || size.height < 1) return writeSize(UINT64_MAX, bytes);
    return writeSize(carveCalib(nullptr, count, size).total, bytes);
}

// Checks the count range, the image size and the bytes pointer, then rejects a size above
// INT64_MAX as overflow.
QXB_ALG_STATUS QXBI_SingleCameraCalibBufferSize_8u(int32_t count, QXBI_SIZE size, uint64_t* bytes) {
    if (count < 5 || count > kMaxImages) return QXB_STS_ERR_BAD_ARG;
    if (size.width < 64 || size.height < 64) return kWrongSize;
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    uint64_t s = 0;
    _QXBI_SingleCameraCalibBufferSize_8u(count, size, &s);
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = s;
    return QXB_STS_OK;
}

/* ---------------------------------------------------------------------------
 * Stereo corner reduction
 * ------------------------------------------------------------------------- */

void QXBI_stereo_camera_corner_simplify(QXBI_CALIB_CORNERS* left, QXBI_CALIB_CORNERS* right, int32_t images,
                                        QXBI_STEREO_CORNER_OUTPUT* out) {
    // Keeps only the views found in both cameras, matching them by image index with a merge walk
    // that assumes both imageIndex lists ascend, as the collection writes them. Both sets are
    // compacted in place, their used flags are rebuilt, and the results are copied to out.
    int32_t common = 0;
    int64_t leftKept = 0, rightKept = 0;  // points of the kept views
    if (images >= 1 && left->views > 0 && right->views > 0) {
        int32_t i = 0, j = 0, steps = 0;
        int64_t li = 0, rj = 0;  // point offsets of views i and j
        // steps counts comparisons of two valid views and is capped at the image count.
        while (i < left->views && j < right->views && steps < images) {
            const int32_t a = left->imageIndex[i], b = right->imageIndex[j];
            // An index outside the image list has no used flag, and a
            // negative point count is no view: such a view is dropped like a
            // view the other camera lacks. Offsets move by the non-negative
            // counts only.
            if (a < 0 || a >= images || left->counts[i] < 0) {
                li += std::max(left->counts[i++], 0);
                continue;
            }
            if (b < 0 || b >= images || right->counts[j] < 0) {
                rj += std::max(right->counts[j++], 0);
                continue;
            }
            ++steps;
            // The camera with the smaller image index lacks a partner, so its view is dropped.
            // Example: left 0,2,3 and right 0,1,3 keep 0, drop right 1, drop left 2, and keep 3.
            if (a < b) {
                li += left->counts[i++];
            } else if (b < a) {
                rj += right->counts[j++];
            } else {
                const int32_t na = left->counts[i], nb = right->counts[j];
                // leftKept never passes li and rightKept never passes rj, so kept points only
                // slide toward the front.
                std::memmove(left->imagePoints + 2 * leftKept, left->imagePoints + 2 * li,
                             sizeof(float) * 2 * static_cast<size_t>(na));
                std::memmove(left->boardIds + 2 * leftKept, left->boardIds + 2 * li,
                             sizeof(int32_t) * 2 * static_cast<size_t>(na));
                std::memmove(right->imagePoints + 2 * rightKept, right->imagePoints + 2 * rj,
                             sizeof(float) * 2 * static_cast<size_t>(nb));
                std::memmove(right->boardIds + 2 * rightKept, right->boardIds + 2 * rj,
                             sizeof(int32_t) * 2 * static_cast<size_t>(nb));
                left->counts[common] = na;
                right->counts[common] = nb;
                // Pattern pairs are read at i and j before any later write, and common never
                // passes either index.
                left->patterns[2 * common] = left->patterns[2 * i];
                left->patterns[2 * common + 1] = left->patterns[2 * i + 1];
                right->patterns[2 * common] = right->patterns[2 * j];
                right->patterns[2 * common + 1] = right->patterns[2 * j + 1];
                left->imageIndex[common] = a;
                right->imageIndex[common] = b;
                leftKept += na;
                rightKept += nb;
                li += na;
                rj += nb;
                ++i;
                ++j;
                ++common;
            }
        }
    }
    // Both sets end with the same number of views, pairwise matched by image.
    left->views = common;
    right->views = common;
    // Flags are cleared for every image, then set for the kept images only.
    for (int32_t k = 0; k < images; ++k) {
        left->used[k] = 0;
        right->used[k] = 0;
    }
    for (int32_t v = 0; v < common; ++v) {
        left->used[left->imageIndex[v]] = 1;
        right->used[right->imageIndex[v]] = 1;
    }
    // Skips the move when an output array is the set's own array, or when there is nothing to
    // move.
    auto copy = [](void* dst, const void* src, size_t bytes) {
        if (dst != src && bytes > 0) std::memmove(dst, src, bytes);
    };
    copy(out->leftPoints, left->imagePoints, sizeof(float) * 2 * static_cast<size_t>(leftKept));
    copy(out->leftIds, left->boardIds, sizeof(int32_t) * 2 * static_cast<size_t>(leftKept));
    copy(out->leftCounts, left->counts, sizeof(int32_t) * static_cast<size_t>(common));
    copy(out->leftPatterns, left->patterns, sizeof(int32_t) * 2 * static_cast<size_t>(common));
    copy(out->rightPoints, right->imagePoints, sizeof(float) * 2 * static_cast<size_t>(rightKept));
    copy(out->rightIds, right->boardIds, sizeof(int32_t) * 2 * static_cast<size_t>(rightKept));
    copy(out->rightCounts, right->counts, sizeof(int32_t) * static_cast<size_t>(common));
    copy(out->rightPatterns, right->patterns, sizeof(int32_t) * 2 * static_cast<size_t>(common));
    // Both cameras' used flags match after the rebuild, so the right set's flags serve for both.
    if (images > 0) copy(out->used, right->used, sizeof(uint32_t) * static_cast<size_t>(images));
    out->views = common;
}
