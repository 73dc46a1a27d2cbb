// Stereo camera calibration flows: the work-buffer layout, flow 1 (views
// paired by image index), flow 2 (each camera on its own views, views linked
// by geometry), their checked forms and the buffer size. The camera blocks,
// the stereo block and the rectification block are built in local records
// and copied into the caller's record only after the stereo calibration
// succeeded.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"
#include "qxbi_corner_transfer.h"
#include "qxbi_multi_calib.h"
#include "qxbi_stereo_calib_graph.h"
#include "qxbi_stereo_check.h"
#include "qx_scratch.h"
#include "qxbi_stereo_flow.h"

namespace {

constexpr int32_t kMaxImages = 40;
constexpr int32_t kMinCommonViews = 5;  // views both cameras saw, both flows
constexpr uint32_t kViewPoints = 2500;  // every view is sized for a 50 x 50 pattern
constexpr uint64_t kCameraFrameBytes = 40ull * kViewPoints * 12;
constexpr uint64_t kLinkBytes = 256;  // 64 view indices

// Areas of the flows' work buffer, n images (or views per camera).
struct FlowWork {
    // Copies of both corner sets (flow 1).
    float* copyPts[2];
    int32_t* copyIds[2];
    int32_t* copyCounts[2];  // flow 2: points per paired view
    int32_t* copyIndex[2];
    uint32_t* copyFlags[2];
    int32_t* copyPat[2];  // flow 2: pattern sizes of the paired views
    // Stereo corner output: views common to both cameras (flow 1).
    float* comPts[2];
    int32_t* comIds[2];
    int32_t* comCounts[2];
    int32_t* comPat[2];
    uint32_t* comUsed;
    // Flow 1: float board coordinates; flow 2: paired image points.
    float* board[2];
    // Flow 2: paired ids (area 0; area 1 unused).
    int32_t* pairIds[2];
    float* poses[2];   // 16 floats per view
    int32_t* link[4];  // only0, only1, common0, common1
    float* camPts[2];  // camera-frame corners, 3 floats per point
    void* shared;
};

uint64_t sharedBytes(uint32_t n) {
    const int32_t views = static_cast<int32_t>(n), pts = static_cast<int32_t>(kViewPoints);
    uint64_t s = 0, b = 0;
    _QXBI_CameraParaEstimateSampleBufferSize(views, pts, &b);
    if (b != UINT64_MAX) s = std::max(s, b);
    b = 0;
    if (_QXBI_CameraParaEstimate_BufferSize_v2(views, pts, &b) == 0) s = std::max(s, b);
    b = 0;
    _QXBI_StereoParaCheckY_BufferSize(kViewPoints, &b);
    s = std::max(s, b);
    b = 0;
    _QXBI_StereoParaCheck3D_BufferSize(kViewPoints, &b);
    s = std::max(s, b);
    b = 0;
    _QXBI_StereoCalibPara_BufferSize(n, kViewPoints, &b);
    s = std::max(s, b);
    b = 0;
    if (_QXBI_StereoCalibPara_BufferSize_v2(views, QXBI_SIZE{50, 50}, &b) == 0) s = std::max(s, b);
    // Flow 2's corner transfer: one group of up to 40 views per camera.
    b = 0;
    if (QXBI_Common_a_b_corners_remap_BufferSize(kMaxImages, pts, &b) == QXB_STS_OK) s = std::max(s, b);
    return s;
}

// The flows' layout for n images; returns the bytes, or UINT64_MAX when they
// do not fit 64 bits (the blocks are then null).
uint64_t flowLayout(uint32_t n, void* base, FlowWork* w) {
    qx::common::ScratchCarver carver(base);
    const uint64_t pts = 2ull * kViewPoints;  // (x, y) or id pairs of one view
    FlowWork v{};
    for (int c = 0; c < 2; ++c) {
        v.copyPts[c] = carver.take<float>(pts, n);
        v.copyIds[c] = carver.take<int32_t>(pts, n);
    }
    for (int c = 0; c < 2; ++c) {
        v.comPts[c] = carver.take<float>(pts, n);
        v.comIds[c] = carver.take<int32_t>(pts, n);
    }
    for (int c = 0; c < 2; ++c) v.board[c] = carver.take<float>(pts, n);
    for (int c = 0; c < 2; ++c) v.pairIds[c] = carver.take<int32_t>(pts, n);
    for (int c = 0; c < 2; ++c) {
        v.copyCounts[c] = carver.take<int32_t>(n);
        v.copyIndex[c] = carver.take<int32_t>(n);
        v.copyFlags[c] = carver.take<uint32_t>(n);
    }
    for (int c = 0; c < 2; ++c) v.comCounts[c] = carver.take<int32_t>(n);
    v.comUsed = carver.take<uint32_t>(n);
    for (int c = 0; c < 2; ++c) v.copyPat[c] = carver.take<int32_t>(2ull * n);
    for (int c = 0; c < 2; ++c) v.comPat[c] = carver.take<int32_t>(2ull * n);
    for (int c = 0; c < 2; ++c) v.poses[c] = carver.take<float>(16ull * n);
    for (auto& l : v.link) l = static_cast<int32_t*>(carver.takeBytes(kLinkBytes));
    for (int c = 0; c < 2; ++c) v.camPts[c] = static_cast<float*>(carver.takeBytes(kCameraFrameBytes));
    v.shared = carver.takeBytes(sharedBytes(n));
    if (w) *w = v;
    return carver.overflow() ? UINT64_MAX : carver.bytes();
}

int64_t totalPoints(const int32_t* counts, int32_t views) {
    int64_t s = 0;
    for (int32_t v = 0; v < views; ++v) s += counts[v];
    return s;
}

void idsToBoard(const int32_t* ids, int64_t points, float square, float* board) {
    for (int64_t k = 0; k < points; ++k) {
        board[2 * k] = static_cast<float>(ids[2 * k]) * square;
        board[2 * k + 1] = static_cast<float>(ids[2 * k + 1]) * square;
    }
}

// Every corner (c s, r s, 0, 1) times its view's pose; 3 floats per point.
int32_t cornersToCamera(const int32_t* ids, const int32_t* counts, int32_t views, const float* poses, float square,
                        float* out) {
    int64_t p = 0;
    for (int32_t v = 0; v < views; ++v) {
        const float* T = poses + 16 * v;
        for (int32_t k = 0; k < counts[v]; ++k, ++p) {
            const float X = static_cast<float>(ids[2 * p]) * square, Y = static_cast<float>(ids[2 * p + 1]) * square;
            for (int r = 0; r < 3; ++r) out[3 * p + r] = T[4 * r] * X + T[4 * r + 1] * Y + T[4 * r + 3];
        }
    }
    return static_cast<int32_t>(p);
}

// The checks on views common to both cameras; stores the row check's
// maximum in the record and prints both results.
void runChecks(const float* lp, const int32_t* li, const int32_t* lc, const int32_t* lpat, const float* rp,
               const int32_t* ri, const int32_t* rc, const int32_t* rpat, uint32_t n, uint32_t views, float square,
               QXBI_STEREO_CAMERA_PARA* out, void* scratch) {
    float mean = 0.0f, maximum = 0.0f;
    _QXBI_StereoParaCheckY(lp, li, lc, rp, ri, rc, n, views, out, &mean, &maximum, scratch);
    out->rowCheckMax = maximum;
    printf("stereo dist check result: max:%8f\t mean:%8f\n", maximum, mean);
    float le = 0.0f, re = 0.0f;
    _QXBI_StereoParaCheck3D(square, lp, li, lc, lpat, rp, ri, rc, rpat, n, views, out, &le, &re, scratch);
    printf("stereo 3d rms check result: left camera  %8f\n", le);
    printf("stereo 3d rms check result: right camera %8f\n", re);
}

// The grid of the graph-based stereo calibration: the settings' columns x
// rows, or rows x columns where the board was located turned (a setting
// taller than wide finds the board lying on its side, and its ids then span
// rows columns and columns rows). The grid is placed over the smallest ids,
// so what matters is the span of the ids of both cameras' points: the
// settings as given whenever they hold it (every earlier result), turned
// only where they do not and the turned grid does; otherwise as given.
QXBI_SIZE graphPattern(const int32_t* const ids[2], const int64_t points[2], int32_t cols, int32_t rows) {
    int64_t lo[2] = {INT64_MAX, INT64_MAX}, hi[2] = {INT64_MIN, INT64_MIN};
    for (int c = 0; c < 2; ++c)
        for (int64_t k = 0; k < points[c]; ++k)
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min<int64_t>(lo[a], ids[c][2 * k + a]);
                hi[a] = std::max<int64_t>(hi[a], ids[c][2 * k + a]);
            }
    const QXBI_SIZE given{cols, rows};
    if (lo[0] > hi[0]) return given;  // no points
    const int64_t spanC = hi[0] - lo[0] + 1, spanR = hi[1] - lo[1] + 1;
    if (spanC <= cols && spanR <= rows) return given;
    if (spanC <= rows && spanR <= cols) return QXBI_SIZE{rows, cols};
    return given;
}

// The four pieces into the caller's record.
void commit(QXBI_STEREO_CAMERA_PARA* out, const QXBI_CAMERA_PARA& left, const QXBI_CAMERA_PARA& right,
            const uint8_t* stereo284, const QXBI_STEREO_RECT_PARA& rect) {
    std::memcpy(&out->left, &left, sizeof left);
    std::memcpy(&out->right, &right, sizeof right);
    std::memcpy(&out->stereo, stereo284, 284);
    std::memcpy(&out->rect, &rect, sizeof rect);
    out->rowCheckMax = 0.0f;
}

// table[r cols + c] = index of the first of n points with ids (c, r), or -1;
// ids outside cols x rows are left out.
void firstCells(const int32_t* ids, int32_t n, int32_t cols, int32_t rows, int32_t* table) {
    std::fill(table, table + static_cast<int64_t>(cols) * rows, -1);
    for (int32_t j = n - 1; j >= 0; --j) {
        const int32_t c = ids[2 * j], r = ids[2 * j + 1];
        if (c >= 0 && c < cols && r >= 0 && r < rows) table[r * cols + c] = j;
    }
}

// A filled rectification block: a rotation is never all zeros, and every
// value is finite.
bool rectFormed(const QXBI_STEREO_RECT_PARA& r) {
    bool rotation = false;
    for (float v : r.R1) rotation = rotation || v != 0.0f;
    const float* f = reinterpret_cast<const float*>(&r);
    for (size_t k = 0; k < sizeof r / sizeof(float); ++k)
        if (!std::isfinite(f[k])) return false;
    return rotation;
}

bool setArraysNull(const QXBI_CALIB_CORNERS* s) {
    return !s->imagePoints || !s->boardIds || !s->counts || !s->patterns || !s->imageIndex || !s->used;
}

// Per-view checks shared by both checked flows: pattern columns and rows
// within 2..50 and the settings, points within 4 (flow 1) or 1 (flow 2) and
// the pattern's (flow 1) or the settings' (flow 2) columns x rows.
bool viewsValid(const QXBI_CALIB_CORNERS* s, const QXBI_STEREO_ESTIMATE_CFG* cfg, bool flow1) {
    for (int32_t v = 0; v < s->views; ++v) {
        const int32_t c = s->patterns[2 * v], r = s->patterns[2 * v + 1], k = s->counts[v];
        if (c < 2 || c > 50 || r < 2 || r > 50 || c > cfg->cols || r > cfg->rows) return false;
        if (flow1 ? (k > c * r || k < 4) : (k < 1 || k > cfg->cols * cfg->rows)) return false;
    }
    return true;
}

bool settingsValid(const QXBI_STEREO_ESTIMATE_CFG* cfg) {
    return cfg->cols >= 2 && cfg->cols <= 50 && cfg->rows >= 2 && cfg->rows <= 50;
}

// The fixed values and flags of each camera (left first) as the single-camera
// estimators take them.
struct FixViews {
    const float* K[2];
    const uint32_t* KFlag[2];
    const float* dist[2];
    const uint32_t* distFlag[2];
};

FixViews fixViews(const QXBI_STEREO_FIX_PARA& fix) {
    return FixViews{
        {fix.leftK, fix.rightK},
        {reinterpret_cast<const uint32_t*>(fix.leftKFlag), reinterpret_cast<const uint32_t*>(fix.rightKFlag)},
        {fix.leftDist, fix.rightDist},
        {reinterpret_cast<const uint32_t*>(fix.leftDistFlag), reinterpret_cast<const uint32_t*>(fix.rightDistFlag)}};
}

}  // namespace

extern "C" {

void _QXBI_EstimateStereoPara_BufferSize(uint32_t images, uint64_t* size) {
    *size = flowLayout(images, nullptr, nullptr);
}

QXB_ALG_STATUS QXBI_EstimateStereoPara_BufferSize(int32_t images, uint64_t* size) {
    if (images < 5 || images > kMaxImages) return QXB_STS_ERR_BAD_ARG;
    if (!size) return QXB_STS_ERR_NULL_PTR;
    uint64_t bytes = 0;
    _QXBI_EstimateStereoPara_BufferSize(static_cast<uint32_t>(images), &bytes);
    if (static_cast<int64_t>(bytes) < 0) return QXB_STS_ERR_OVERFLOW;
    *size = bytes;
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_StereoCameraParaEstimateFixPara_32f(const QXBI_CALIB_CORNERS* left,
                                                         const QXBI_CALIB_CORNERS* right, int32_t images,
                                                         QXBI_STEREO_CAMERA_PARA* out,
                                                         const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                         QXBI_STEREO_FIX_PARA fix) {
    const uint32_t n = static_cast<uint32_t>(std::max(images, 0));
    FlowWork w{};
    flowLayout(n, buffer, &w);
    const float s = cfg->square;
    const int32_t P = cfg->cols * cfg->rows;

    // 1. Copies: the caller's sets stay as they are.
    QXBI_CALIB_CORNERS cp[2];
    const QXBI_CALIB_CORNERS* src[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        const QXBI_CALIB_CORNERS* S = src[c];
        const int64_t pts = totalPoints(S->counts, S->views);
        std::memcpy(w.copyPts[c], S->imagePoints, sizeof(float) * 2 * pts);
        std::memcpy(w.copyIds[c], S->boardIds, sizeof(int32_t) * 2 * pts);
        std::memcpy(w.copyCounts[c], S->counts, sizeof(int32_t) * S->views);
        std::memcpy(w.copyPat[c], S->patterns, sizeof(int32_t) * 2 * S->views);
        std::memcpy(w.copyIndex[c], S->imageIndex, sizeof(int32_t) * S->views);
        std::memcpy(w.copyFlags[c], S->used, sizeof(uint32_t) * n);
        cp[c] = *S;
        cp[c].imagePoints = w.copyPts[c];
        cp[c].boardIds = w.copyIds[c];
        cp[c].counts = w.copyCounts[c];
        cp[c].patterns = w.copyPat[c];
        cp[c].imageIndex = w.copyIndex[c];
        cp[c].used = w.copyFlags[c];
    }

    // 2. Views common to both cameras.
    QXBI_STEREO_CORNER_OUTPUT com{};
    com.leftPoints = w.comPts[0];
    com.leftIds = w.comIds[0];
    com.leftCounts = w.comCounts[0];
    com.leftPatterns = w.comPat[0];
    com.rightPoints = w.comPts[1];
    com.rightIds = w.comIds[1];
    com.rightCounts = w.comCounts[1];
    com.rightPatterns = w.comPat[1];
    com.used = w.comUsed;
    com.views = 0;
    QXBI_stereo_camera_corner_simplify(&cp[0], &cp[1], images, &com);

    // 3. At least 5 common views.
    const int32_t m = com.views;
    if (m < kMinCommonViews) return QXB_STS_ERR;
    idsToBoard(w.comIds[0], totalPoints(w.comCounts[0], m), s, w.board[0]);
    idsToBoard(w.comIds[1], totalPoints(w.comCounts[1], m), s, w.board[1]);

    // 4. Each camera, then the pair.
    QXBI_CAMERA_PARA cam[2];
    std::memset(cam, 0, sizeof cam);
    alignas(8) uint8_t stereo[284];
    std::memset(stereo, 0, sizeof stereo);
    QXBI_STEREO_CALIB_PARA* st = reinterpret_cast<QXBI_STEREO_CALIB_PARA*>(stereo);
    const FixViews fv = fixViews(fix);
    const bool graph = cfg->mode == 5;
    for (int c = 0; c < 2; ++c) {
        puts(graph ? (c == 0 ? "\ncalib left camera..." : "\ncalib right camera...")
                   : (c == 0 ? "calib left camera..." : "calib right camera..."));
        int32_t sts;
        if (graph)
            sts = _QXBI_CameraParaEstimateFixPara_32f_v2(w.comIds[c], w.comPts[c], w.comCounts[c], P, m, fv.K[c],
                                                         fv.KFlag[c], fv.dist[c], fv.distFlag[c], cam[c].K, cam[c].dist,
                                                         w.poses[c], nullptr, &cam[c].rms, w.shared, s);
        else
            sts = _QXBI_CameraParaEstimateFixPara_sample(w.board[c], w.comPts[c], w.comCounts[c], P, m, 2, fv.K[c],
                                                         fv.KFlag[c], fv.dist[c], fv.distFlag[c], cam[c].K, cam[c].dist,
                                                         w.poses[c], &cam[c].rms, w.shared);
        if (sts != 0) return static_cast<QXB_ALG_STATUS>(sts);
    }
    puts("calib results:");
    printf("reporject error left = %f\n", cam[0].rms);
    printf("reporject error right = %f\n", cam[1].rms);
    puts("\ncalib stereo camera...");
    int32_t sts;
    if (graph) {
        const int32_t* const ids[2] = {w.comIds[0], w.comIds[1]};
        const int64_t points[2] = {totalPoints(w.comCounts[0], m), totalPoints(w.comCounts[1], m)};
        sts = _QXBI_StereoCalibPara_v2(s, w.comPts[0], w.comIds[0], w.comCounts[0], w.comPts[1], w.comIds[1],
                                       w.comCounts[1], graphPattern(ids, points, cfg->cols, cfg->rows), m, &cam[0],
                                       w.poses[0], &cam[1], w.poses[1], st, w.shared, fix);
    } else
        sts = _QXBI_StereoCalibPara(w.comPts[0], w.board[0], w.comCounts[0], w.comPts[1], w.board[1], w.comCounts[1],
                                    static_cast<uint32_t>(P), m, static_cast<uint32_t>(cfg->mode), &cam[0], w.poses[0],
                                    &cam[1], w.poses[1], stereo, w.shared, fix);
    if (sts != 0) return static_cast<QXB_ALG_STATUS>(sts);

    // 5. Rectification for the settings' image size. The routine leaves the
    // block as it was when the pair cannot be rectified (no baseline): a
    // block of zeros is no rectification and would pass the row check.
    QXBI_STEREO_RECT_PARA rect;
    std::memset(&rect, 0, sizeof rect);
    _QXBI_StereoRectifyPara_v2(cfg->imageSize, &cam[0], &cam[1], st, &rect);
    if (!rectFormed(rect)) return QXB_STS_ERR;

    // 6. Used flags of the images seen by both cameras.
    for (int c = 0; c < 2; ++c) {
        std::memset(cam[c].used, 0, sizeof cam[c].used);
        for (uint32_t i = 0; i < std::min<uint32_t>(n, kMaxImages); ++i) cam[c].used[i] = w.comUsed[i] ? 1 : 0;
    }

    // 7. Into the caller's record; 8-9. the checks; 10. used-pair flags.
    commit(out, cam[0], cam[1], stereo, rect);
    runChecks(w.comPts[0], w.comIds[0], w.comCounts[0], w.comPat[0], w.comPts[1], w.comIds[1], w.comCounts[1],
              w.comPat[1], static_cast<uint32_t>(P), static_cast<uint32_t>(m), s, out, w.shared);
    for (int i = 0; i < kMaxImages; ++i) out->usedPair[i] = out->left.used[i] & out->right.used[i];
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_StereoCameraParaEstimate_32f(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                  int32_t images, QXBI_STEREO_CAMERA_PARA* out,
                                                  const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer) {
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    return _QXBI_StereoCameraParaEstimateFixPara_32f(left, right, images, out, cfg, buffer, fix);
}

QXB_ALG_STATUS QXBI_StereoCameraParaEstimateFixPara_32f(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                        int32_t images, QXBI_STEREO_CAMERA_PARA* out,
                                                        const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                        QXBI_STEREO_FIX_PARA fix) {
    if (!left || !right || !out || !cfg || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (setArraysNull(left) || setArraysNull(right)) return QXB_STS_ERR_NULL_PTR;
    if (images < 5 || images > kMaxImages) return QXB_STS_ERR_BAD_ARG;
    for (const QXBI_CALIB_CORNERS* S : {left, right}) {
        if (S->views > images || S->views < 5) return QXB_STS_ERR_BAD_ARG;
        if (!viewsValid(S, cfg, true)) return QXB_STS_ERR_BAD_ARG;
    }
    if (!(cfg->square >= FLT_EPSILON) || cfg->mode < 1 || cfg->mode > 5 || !settingsValid(cfg))
        return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_StereoCameraParaEstimateFixPara_32f(left, right, images, out, cfg, buffer, fix);
}

QXB_ALG_STATUS QXBI_StereoCameraParaEstimate_32f(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                 int32_t images, QXBI_STEREO_CAMERA_PARA* out,
                                                 const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer) {
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    return QXBI_StereoCameraParaEstimateFixPara_32f(left, right, images, out, cfg, buffer, fix);
}

QXB_ALG_STATUS _QXBI_StereoCameraParaEstimateFixPara_32f_v2(const QXBI_CALIB_CORNERS* left,
                                                            const QXBI_CALIB_CORNERS* right,
                                                            QXBI_STEREO_CAMERA_PARA* out,
                                                            const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                            QXBI_STEREO_FIX_PARA fix) {
    const int32_t nL = left->views, nR = right->views;
    const uint32_t n = static_cast<uint32_t>(std::max({nL, nR, 0}));
    FlowWork w{};
    flowLayout(n, buffer, &w);
    const float s = cfg->square;
    const int32_t P = cfg->cols * cfg->rows;

    // 2-4. Each camera on all of its own views, then its camera-frame corners.
    QXBI_CAMERA_PARA cam[2];
    std::memset(cam, 0, sizeof cam);
    const QXBI_CALIB_CORNERS* S[2] = {left, right};
    const FixViews fv = fixViews(fix);
    for (int c = 0; c < 2; ++c) {
        puts(c == 0 ? "\ncalib left camera..." : "\ncalib right camera...");
        cam[c].poses = w.poses[c];
        cam[c].cameraPoints = w.camPts[c];
        const int32_t sts = _QXBI_CameraParaEstimateFixPara_32f_v2(
            S[c]->boardIds, S[c]->imagePoints, S[c]->counts, P, S[c]->views, fv.K[c], fv.KFlag[c], fv.dist[c],
            fv.distFlag[c], cam[c].K, cam[c].dist, w.poses[c], nullptr, &cam[c].rms, w.shared, s);
        if (sts != 0) return static_cast<QXB_ALG_STATUS>(sts);
        cam[c].cameraPointCount =
            cornersToCamera(S[c]->boardIds, S[c]->counts, S[c]->views, w.poses[c], s, w.camPts[c]);
    }
    puts("calib results:");
    printf("reporject error left = %f\n", cam[0].rms);
    printf("reporject error right = %f\n", cam[1].rms);

    // 6. Link the views of both cameras: one group holding all views.
    QXBI_MULTI_CALIB_VIEW_LINK link;
    std::memset(&link, 0, sizeof link);
    link.only0 = w.link[0];
    link.only1 = w.link[1];
    link.common0 = w.link[2];
    link.common1 = w.link[3];
    if (QXBI_Common_a_b_corners_remap_id(left, right, &left->views, &right->views, w.camPts[0], w.camPts[1], w.poses[0],
                                         w.poses[1], nullptr, 1, &link, w.shared, s) != QXB_STS_OK)
        return QXB_STS_ERR;

    // 7. Each camera's views common to both.
    for (int c = 0; c < 2; ++c) std::memset(cam[c].used, 0, sizeof cam[c].used);
    for (int32_t k = 0; k < link.countBoth; ++k) {
        cam[0].used[link.common0[k]] = 1;
        cam[1].used[link.common1[k]] = 1;
    }

    // 8. The pair, from as many views seen by both cameras as flow 1
    // requires: fewer cannot tie the cameras together (one common view fits
    // any stereo pose).
    puts("\ncalib stereo camera...");
    if (link.countBoth < kMinCommonViews) return QXB_STS_ERR;
    alignas(8) uint8_t stereo[284];
    std::memset(stereo, 0, sizeof stereo);
    QXBI_STEREO_CALIB_PARA* st = reinterpret_cast<QXBI_STEREO_CALIB_PARA*>(stereo);
    if (_QXBI_StereoCalibPara_v3(s, left->imagePoints, left->boardIds, left->counts, right->imagePoints,
                                 right->boardIds, right->counts, QXBI_SIZE{cfg->cols, cfg->rows}, &link, &cam[0],
                                 &cam[1], st, w.shared, &fix) != 0)
        return QXB_STS_ERR;

    // 9. Own rectification (K1', K2' stay 0); 10. into the caller's record.
    QXBI_STEREO_RECT_PARA rect;
    std::memset(&rect, 0, sizeof rect);
    _QXBI_StereoRectifyPara(&cam[0], &cam[1], st, &rect);
    commit(out, cam[0], cam[1], stereo, rect);
    std::memset(out->usedPair, 0, sizeof out->usedPair);

    // 11. Corners of the common views paired by board id.
    float* pl = w.board[0];
    float* pr = w.board[1];
    int32_t* pid = w.pairIds[0];
    int32_t* pcnt = w.copyCounts[0];
    int32_t* ppat = w.copyPat[0];
    int64_t q = 0;
    // Cell tables of the first point of each id, one per camera (the shared
    // area is free until the checks).
    int32_t* firstA = static_cast<int32_t*>(w.shared);
    int32_t* firstB = firstA + kViewPoints;
    for (int32_t k = 0; k < link.countBoth; ++k) {
        const int32_t a = link.common0[k], b = link.common1[k];
        const int64_t oa = totalPoints(left->counts, a), ob = totalPoints(right->counts, b);
        const int32_t rows = std::max(left->patterns[2 * a + 1], right->patterns[2 * b + 1]);
        const int32_t cols = right->patterns[2 * b];
        firstCells(left->boardIds + 2 * oa, left->counts[a], cols, rows, firstA);
        firstCells(right->boardIds + 2 * ob, right->counts[b], cols, rows, firstB);
        int32_t count = 0;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                const int32_t fa = firstA[r * cols + c], fb = firstB[r * cols + c];
                if (fa < 0 || fb < 0) continue;
                pl[2 * q] = left->imagePoints[2 * (oa + fa)];
                pl[2 * q + 1] = left->imagePoints[2 * (oa + fa) + 1];
                pr[2 * q] = right->imagePoints[2 * (ob + fb)];
                pr[2 * q + 1] = right->imagePoints[2 * (ob + fb) + 1];
                pid[2 * q] = c;
                pid[2 * q + 1] = r;
                ++q;
                ++count;
            }
        pcnt[k] = count;
        ppat[2 * k] = cols;
        ppat[2 * k + 1] = rows;
    }

    // 12. The checks.
    runChecks(pl, pid, pcnt, ppat, pr, pid, pcnt, ppat, static_cast<uint32_t>(P), static_cast<uint32_t>(link.countBoth),
              s, out, w.shared);
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_StereoCameraParaEstimate_32f_v2(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                     QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_ESTIMATE_CFG* cfg,
                                                     void* buffer) {
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    return _QXBI_StereoCameraParaEstimateFixPara_32f_v2(left, right, out, cfg, buffer, fix);
}

QXB_ALG_STATUS QXBI_StereoCameraParaEstimateFixPara_32f_v2(const QXBI_CALIB_CORNERS* left,
                                                           const QXBI_CALIB_CORNERS* right,
                                                           QXBI_STEREO_CAMERA_PARA* out,
                                                           const QXBI_STEREO_ESTIMATE_CFG* cfg, void* buffer,
                                                           QXBI_STEREO_FIX_PARA fix) {
    if (!left || !right || !out || !cfg || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (setArraysNull(left) || setArraysNull(right)) return QXB_STS_ERR_NULL_PTR;
    if (!settingsValid(cfg)) return QXB_STS_ERR_BAD_ARG;
    for (const QXBI_CALIB_CORNERS* S : {left, right}) {
        if (S->views < 1 || S->views > kMaxImages) return QXB_STS_ERR_BAD_ARG;
        if (!viewsValid(S, cfg, false)) return QXB_STS_ERR_BAD_ARG;
    }
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_StereoCameraParaEstimateFixPara_32f_v2(left, right, out, cfg, buffer, fix);
}

QXB_ALG_STATUS QXBI_StereoCameraParaEstimate_32f_v2(const QXBI_CALIB_CORNERS* left, const QXBI_CALIB_CORNERS* right,
                                                    QXBI_STEREO_CAMERA_PARA* out, const QXBI_STEREO_ESTIMATE_CFG* cfg,
                                                    void* buffer) {
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    return QXBI_StereoCameraParaEstimateFixPara_32f_v2(left, right, out, cfg, buffer, fix);
}

}  // extern "C"
