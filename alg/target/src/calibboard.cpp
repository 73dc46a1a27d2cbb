// Board location: configuration check, scratch carving, the routes of the
// eleven board types, mask handling, the coded boards and the multi-board
// form.
#include "qxbi_calibboard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibboard_internal.h"
#include "qxbi_cbcorner.h"
#include "qxbi_circleboard.h"
#include "qxbi_circlesort.h"
#include "qxbi_codedmark.h"
#include "qxbi_halcircle.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "qxbi_orientmark.h"
#include "qxbi_resize.h"
#include "qx_scratch.h"

namespace qx::target {
namespace {

// The coded routes carve their point, id and float-id blocks for this many corners (two values
// each) and size the regression scratch for this many point pairs.
constexpr int32_t kMaxCorners = 10000;  // the corner detector's point capacity
// The framed route always reports a 7 x 7 pattern and clears 49 point and id slots in the caller's
// arrays, so those arrays must hold at least 49 entries.
constexpr int32_t kFramedSide = 7;
// Marks a grid cell of the coded routes that no detected corner filled; organiseByMark skips a
// cell whose column and row ids both equal it.
constexpr int32_t kEmpty = kEmptyCell;

// The blocks start at the first 128-byte boundary at or after the caller's
// buffer, so a buffer of any alignment serves: the total counts the up to
// 127 bytes that boundary may lie past the buffer's start (kAlignSlack).
constexpr uint64_t kAlignSlack = 127;

// A null buffer stays null: the size queries carve from a null base and keep only the byte counts.
// Otherwise the pointer is moved up to the next multiple of 128; an address whose low seven bits
// are 69 moves on by 128 - 69 = 59 bytes.
uint8_t* alignedBase(void* b) {
    if (b == nullptr) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(b);
    const uintptr_t mis = reinterpret_cast<uintptr_t>(p) & 127u;
    return mis == 0 ? p : p + (128u - mis);
}

using qx::common::ScratchCarver;

// The next block of `count` elements of T from c, recorded in *rec (start
// and carved length; empty once the layout does not fit).
template <typename T>
T* take(ScratchCarver& c, uint64_t count, ScratchBlock* rec) {
    // The record's length is how far the carver's byte count grew on this take, so any padding the
    // carver adds is counted. The record is emptied whenever the carver reports overflow after the
    // take.
    const uint64_t before = c.bytes();
    T* p = c.take<T>(count);
    *rec = c.overflow() ? ScratchBlock{nullptr, 0} : ScratchBlock{p, c.bytes() - before};
    return p;
}

// Multiplies and saturates at UINT64_MAX instead of wrapping: for a = b = 2^32 the test b >
// UINT64_MAX / a = 2^32 - 1 holds, so the result is UINT64_MAX. A zero factor skips the test and
// gives 0.
uint64_t mul64(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// Negative sides count as zero, so a region with a negative side has an area of 0.
uint64_t areaOf(QXBI_SIZE s) {
    return mul64(static_cast<uint64_t>(std::max(s.width, 0)), static_cast<uint64_t>(std::max(s.height, 0)));
}

// Largest scratch any mark detector needs for an image of `s`.
uint64_t markScratch(QXBI_SIZE s) {
    // v is reset to 0 before each query, so a query that leaves it untouched adds 0 rather than
    // the previous detector's size. The trg query takes its arguments in the other order.
    uint64_t best = 0, v = 0;
    _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&v, s);
    best = std::max(best, v);
    v = 0;
    _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(s, &v);
    best = std::max(best, v);
    v = 0;
    _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(&v, s);
    best = std::max(best, v);
    v = 0;
    _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&v, s);
    best = std::max(best, v);
    v = 0;
    _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(&v, s);
    return std::max(best, v);
}

// Both the scratch sizing and the detection refuse regions outside 64..32767 on either side. For
// such a region the detector blocks are sized from the mark detectors alone, and the routes return
// QXB_STS_ERR_FEW_CORNERS.
bool detectorFits(QXBI_SIZE s) { return s.width >= 64 && s.height >= 64 && s.width <= 32767 && s.height <= 32767; }

// The blocks of every route. Each route's blocks start at the (aligned)
// base; the total is the largest route plus the alignment slack.
struct Layout {
    // checkerboard routes
    uint8_t* invMask = nullptr;
    void* cbScratch = nullptr;  // corner detector (masked or not), then mark detector
    // coded routes (after the checkerboard blocks)
    float* codedPts = nullptr;
    // Two ids per corner (column, row), filled by the detector in the coded routes.
    int32_t* codedIds = nullptr;
    // A float copy of codedIds, which the type 7 regression takes as model points.
    float* idsF = nullptr;
    float* gridPts = nullptr;    // cells: (x, y)
    int32_t* gridIds = nullptr;  // cells: (column, row)
    // A single decode result: decodeQuad resets and reads it for each reading, and codedRoute
    // reads its code bytes afterwards.
    QXBI_DECODE_RESULT* decode = nullptr;
    void* codedScratch = nullptr;  // decoder or regression fit
    // circle routes
    uint8_t* reduced = nullptr;
    // Circle records written by the circleboard locator and turned into points and ids by
    // fromRecords.
    QXBI_CIRCLE_GRID_POINT* records = nullptr;
    int32_t recordCap = 0;
    // Used in turn by the resize, the circleboard locator and the sign detectors of types 4 and 9,
    // so it is sized for the largest of these.
    void* circleScratch = nullptr;
    // framed route
    QXBI_CIRCLE_GRID_POINT* framed = nullptr;
    // Scratch of the framed-board locator, sized by its own query for the region.
    void* framedScratch = nullptr;
    CalibboardScratch blocks{};  // where each block lies and its carved length
    // The size of the largest route plus kAlignSlack, or UINT64_MAX when any step overflowed.
    uint64_t total = 0;
    // Set when a carver overflowed or the slack could not be added; the size queries then report
    // UINT64_MAX.
    bool overflow = false;
};

// Each of the three carvers starts again at the same aligned base, so the routes' blocks overlap;
// this works because one call runs only one route. The coded route carves on from the checkerboard
// carver, since it runs detectCorners and needs invMask and cbScratch intact beside its own
// blocks. With a null base only the sizes mean anything.
Layout carve(void* base, QXBI_SIZE region, QXBI_SIZE board, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    Layout l;
    // The detectors size their blocks in 32-bit arithmetic up to sides of
    // 32767; a larger region has no size that fits.
    if (region.width > 32767 || region.height > 32767) {
        // The layout is left uncarved: every pointer stays null and every size is UINT64_MAX, so
        // the size query reports the overflow.
        l.total = UINT64_MAX;
        l.overflow = true;
        l.blocks.total = UINT64_MAX;
        return l;
    }
    CalibboardScratch& k = l.blocks;
    uint8_t* const at = alignedBase(base);
    const uint64_t area = areaOf(region);
    // Board sides below 1 are taken as 1, so at least one cell is carved. A configured 50 x 50
    // board gives 2500 cells.
    const int32_t cols = std::max(board.width, 1), rows = std::max(board.height, 1);
    const uint64_t cells = static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows);
    const uint64_t marks = markScratch(region);
    uint64_t total = 0;
    bool overflow = false;

    // Checkerboard routes: inverted mask, then the detectors' scratch. The
    // block serves the masked and the unmasked corner detector (the coded
    // routes run the unmasked one when no mask is given, and their own
    // blocks follow this one), so it is sized for the larger of the two.
    ScratchCarver cb(at);
    l.invMask = take<uint8_t>(cb, area, &k.invMask);
    uint64_t det = 0, detM = 0;
    // Outside the detector's side range both sizes stay 0 and the block is sized by the mark
    // detectors alone; detection is refused for such regions anyway.
    if (detectorFits(region)) {
        _QXBI_CheckerboardCornerSymBufferSize_8u(pool, threads, region, &det);
        _QXBI_CheckerboardCornerSymBufferSize_8u_M(pool, threads, region, &detM);
    }
    // One block for the masked detector, the unmasked detector and the mark detectors, which run
    // one after another on the same block.
    l.cbScratch = take<uint8_t>(cb, std::max({det, detM, marks}), &k.cbScratch);
    // The checkerboard route ends here; the coded blocks below continue this carver, and the
    // larger end is taken after them.
    total = std::max(total, cb.bytes());
    overflow |= cb.overflow();

    // Coded routes: everything of the checkerboard route, then their own.
    l.codedPts = take<float>(cb, 2 * kMaxCorners, &k.codedPts);
    l.codedIds = take<int32_t>(cb, 2 * kMaxCorners, &k.codedIds);
    l.idsF = take<float>(cb, 2 * kMaxCorners, &k.idsF);
    // The grid is sized for the configured columns x rows; codedRoute refuses a found pattern with
    // more cells, so its grid always fits here.
    l.gridPts = take<float>(cb, 2 * cells, &k.gridPts);
    l.gridIds = take<int32_t>(cb, 2 * cells, &k.gridIds);
    l.decode = take<QXBI_DECODE_RESULT>(cb, 1, &k.decode);
    uint64_t dec = 0, reg = 0;
    _QXBI_DeCodeBufferSize_8u(&dec);
    _QXBI_HomoEstRegresBufferSize_32f(kMaxCorners, &reg);
    // The decoder and the homography regression run one after another on this block, so it takes
    // the larger of their two sizes.
    l.codedScratch = take<uint8_t>(cb, std::max(dec, reg), &k.codedScratch);
    total = std::max(total, cb.bytes());
    overflow |= cb.overflow();

    // Circle routes: reduced image, circle records, shared scratch.
    ScratchCarver ci(at);
    // Sized for the whole region, though it holds the image reduced by the shrink factor, which is
    // at most as large.
    l.reduced = take<uint8_t>(ci, area, &k.reduced);
    // The record block holds at least twice the configured cell count, and no fewer than the
    // locator's candidate limit.
    const uint64_t cap = std::max<uint64_t>(2 * cells, QXBI_CIRCLEBOARD_MAX_CANDIDATES);
    l.recordCap = static_cast<int32_t>(cap);
    l.records = take<QXBI_CIRCLE_GRID_POINT>(ci, cap, &k.records);
    uint64_t rs = 0, cl = 0;
    // The resize scratch is queried for the region at its own size, i.e. a shrink factor of 1.
    _QXBI_ResizeBufferSize_32f(region, region, &rs);
    _QXBI_CircleboardLocBufferSize_8u(region, QXBI_SIZE{cols, rows}, &cl);
    // The resize, the locator and the sign detectors use this block in turn, hence the maximum of
    // the three sizes.
    l.circleScratch = take<uint8_t>(ci, std::max({rs, cl, marks}), &k.circleScratch);
    total = std::max(total, ci.bytes());
    overflow |= ci.overflow();

    // Framed route: 49 records and the locator's scratch.
    ScratchCarver fr(at);
    // 49 records, one per position of the 7 x 7 framed grid.
    l.framed = take<QXBI_CIRCLE_GRID_POINT>(fr, kFramedSide * kFramedSide, &k.framed);
    uint64_t hb = 0;
    _QXBI_HalCircleboardLocBufferSize_8u(region, &hb);
    l.framedScratch = take<uint8_t>(fr, hb, &k.framedScratch);
    total = std::max(total, fr.bytes());
    overflow |= fr.overflow();

    // The slack is added only if it cannot wrap; otherwise the layout counts as overflowed.
    overflow |= total > UINT64_MAX - kAlignSlack;
    // Each block carved at or after the aligned base fits in a buffer of this size, whatever the
    // buffer's alignment.
    l.total = overflow ? UINT64_MAX : total + kAlignSlack;
    l.overflow = overflow;
    // The exported block list carries the same total as the layout, UINT64_MAX included.
    k.total = l.total;
    return l;
}

// searchWin fills both window sides of the corner detector.
QXBI_CHECKERBOARD_CORNER_CFG cornerCfg(const QXBI_CALIBBOARD_CFG& c) {
    return QXBI_CHECKERBOARD_CORNER_CFG{c.cols,    c.rows,      c.contrast,    c.searchWin, c.searchWin,
                                        c.winMode, c.prefilter, c.sortLenient, c.sortColour};
}

// circularity is a percentage (20..100 after the configuration check) and becomes a fraction: 85
// gives 0.85f. The edge thresholds pass through as unsigned values.
QXBI_CIRCLEBOARD_PARAM circleParam(const QXBI_CALIBBOARD_CFG& c) {
    return QXBI_CIRCLEBOARD_PARAM{static_cast<float>(c.circularity / 100.0), static_cast<uint32_t>(c.lowEdge),
                                  static_cast<uint32_t>(c.highEdge)};
}

// Inverts the region of the mask into dst (1 where the mask is 0, else 0).
void invertMask(const uint8_t* mask, int32_t maskStep, QXBI_SIZE region, uint8_t* dst) {
    // The destination rows are packed at the region's width; the masked detectors are given
    // region.width as the step of this block.
    for (int32_t y = 0; y < region.height; ++y) {
        const uint8_t* m = mask + static_cast<ptrdiff_t>(y) * maskStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * region.width;
        for (int32_t x = 0; x < region.width; ++x) d[x] = m[x] == 0 ? 1 : 0;
    }
}

// Keeps the points whose rounded region position is inside the region and
// non-zero in the mask (all inside points without a mask), moves them to the
// front in order and adds the region offset. Returns the number kept.
int32_t maskAndOffset(float* pts, int32_t* ids, int32_t n, const uint8_t* mask, int32_t maskStep, QXBI_SIZE region,
                      QXBI_POINT offset) {
    // Compacts in place: kept never exceeds i, so each write lands on an entry already read.
    // Without a mask no bounds test is made and every point is kept and shifted.
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float x = pts[2 * i], y = pts[2 * i + 1];
        if (mask != nullptr) {
            // Adding 0.5 and truncating rounds to the nearest pixel for non-negative values;
            // negative values are refused first. With width 64, x = 63.6 gives 64.1 and is
            // dropped, and x = -0.4 gives 0.1 and keeps pixel 0.
            const float rx = x + 0.5f, ry = y + 0.5f;
            // The negated form also drops NaN coordinates, since every comparison with NaN is
            // false.
            if (!(rx >= 0.0f && ry >= 0.0f && rx < static_cast<float>(region.width) &&
                  ry < static_cast<float>(region.height)))
                continue;
            const int32_t ix = static_cast<int32_t>(rx), iy = static_cast<int32_t>(ry);
            if (mask[static_cast<ptrdiff_t>(iy) * maskStep + ix] == 0) continue;
        }
        // Points leave here in whole-image coordinates; code that runs later and reads the image
        // through the region pointer has to subtract the offset again.
        pts[2 * kept] = x + static_cast<float>(offset.x);
        pts[2 * kept + 1] = y + static_cast<float>(offset.y);
        ids[2 * kept] = ids[2 * i];
        ids[2 * kept + 1] = ids[2 * i + 1];
        ++kept;
    }
    return kept;
}

// The arguments of one located board, passed to each route and helper. The image and mask pointers
// are already moved to the region's top-left, so points stay region-relative until maskAndOffset.
struct Call {
    const uint8_t* roi;  // image moved to the region
    int32_t step;
    const uint8_t* mask;  // mask moved to the region, or null
    int32_t maskStep;
    QXBI_POINT offset;
    QXBI_SIZE region;
    const QXBI_CALIBBOARD_CFG* cfg;
    QXB_THREADPOOL_HANDLE pool;
    int32_t threads;
    const Layout* l;
};

// Runs the one-board corner detector (masked when a mask is given).
void detectCorners(const Call& c, float* pts, int32_t* ids, int32_t* n, QXBI_SIZE* pat) {
    *n = 0;
    *pat = QXBI_SIZE{0, 0};
    if (!detectorFits(c.region)) return;
    const QXBI_CHECKERBOARD_CORNER_CFG cc = cornerCfg(*c.cfg);
    if (c.mask != nullptr) {
        invertMask(c.mask, c.maskStep, c.region, c.l->invMask);
        _QXBI_CheckerboardCornerSym_8u_C1RM(c.roi, c.step, c.l->invMask, c.region.width, c.region, pts, ids, n, pat,
                                            &cc, c.l->cbScratch, c.pool, c.threads);
    } else {
        _QXBI_CheckerboardCornerSym_8u_C1R(c.roi, c.step, c.region, pts, ids, n, pat, &cc, c.l->cbScratch, c.pool,
                                           c.threads);
    }
}

using MarkFn = int32_t (*)(const uint8_t*, int32_t, QXBI_SIZE, const float*, const int32_t*, QXBI_SIZE, int32_t, float*,
                           int32_t*, QXBI_SIZE*, void*);

// Types 2 and 4 share the corner-sign detector. Every other type gets null, and the callers use
// the result only for the marked types.
MarkFn markOf(int32_t type) {
    switch (type) {
        case 2:
        case 4:
            return &_QXB_CALIB_checkerboard_corner_sign;
        case 8:
            return &_QXB_CALIB_checkerboard_corner_dot_sign;
        case 10:
            return &_QXB_CALIB_checkerboard_corner_trg_sign;
        case 11:
            return &_QXB_CALIB_checkerboard_corner_utrg_sign;
        default:
            return nullptr;
    }
}

// Whether a detected grid of n corners with pattern {Nc, Nr} is the least
// grid a checkerboard is confirmed by: at least 3 columns and 3 rows (either
// way round; min(3, side) along a configured side of 2) and at least as
// many corners as such a grid holds. Corner detection in pure noise at the
// smallest search windows orders a few corners into a 2 x 2 square or a
// line of four or five; a grid of 3 x 3, in which a corner can have all
// four neighbours with all four squares around it closed, it does not give.
bool holdsLeastGrid(int32_t n, QXBI_SIZE pattern, const QXBI_CALIBBOARD_CFG& cfg) {
    // Worked example: a configured 2 x 5 board gives a = min(3, 2) = 2 and b = min(3, 5) = 3. A
    // detected pattern 3 x 2 then needs lo = 2 >= 2, hi = 3 >= 3 and at least 6 corners, while a 2
    // x 2 pattern fails on hi.
    const int32_t a = std::min(3, std::min(cfg.cols, cfg.rows)), b = std::min(3, std::max(cfg.cols, cfg.rows));
    const int32_t lo = std::min(pattern.width, pattern.height), hi = std::max(pattern.width, pattern.height);
    return lo >= a && hi >= b && n >= a * b;
}

// Types 0, 1, above 11 and the marked checkerboards 2, 8, 10, 11. Without a
// mask the detected board must hold the least grid; a mask names the pixels
// the caller vouches for and may keep as few as four corners.
QXB_ALG_STATUS checkerRoute(const Call& c, float* pts, int32_t* ids, int32_t* n, QXBI_SIZE* pat) {
    // Type 2 is also a marked type here, but markOf gives type 4 the same detector; type 4 takes
    // the circle route instead.
    const int32_t type = c.cfg->boardType;
    const bool marked = type == 2 || type == 8 || type == 10 || type == 11;
    MarkFn mark = marked ? markOf(type) : nullptr;
    detectCorners(c, pts, ids, n, pat);
    // Fewer than four corners are refused in every case, mask or not.
    if (*n < 4) return QXB_STS_ERR_FEW_CORNERS;
    if (c.mask == nullptr && !holdsLeastGrid(*n, *pat, *c.cfg)) return QXB_STS_ERR_FEW_CORNERS;
    if (marked) {
        // A type 2 board must be complete: the corner count must equal columns x rows, computed in
        // 64 bits.
        if (type == 2 && static_cast<int64_t>(*n) != static_cast<int64_t>(pat->width) * pat->height)
            return QXB_STS_ERR_NO_BOARD;
        // The pattern is copied first because the mark detector takes it as input and writes the
        // reoriented one to the same place; points and ids are likewise rewritten in place.
        const QXBI_SIZE in = *pat;
        if (mark(c.roi, c.step, c.region, pts, ids, in, *n, pts, ids, pat, c.l->cbScratch) != 1)
            return QXB_STS_ERR_NO_BOARD;
    }
    *n = maskAndOffset(pts, ids, *n, c.mask, c.maskStep, c.region, c.offset);
    if (*n < 4) return QXB_STS_ERR_FEW_CORNERS;
    return QXB_STS_OK;
}

// Circle-record list -> points and ids.
void fromRecords(const QXBI_CIRCLE_GRID_POINT* rec, int32_t n, float* pts, int32_t* ids) {
    // Column and row of each record become the point's two ids.
    for (int32_t i = 0; i < n; ++i) {
        pts[2 * i] = rec[i].x;
        pts[2 * i + 1] = rec[i].y;
        ids[2 * i] = rec[i].col;
        ids[2 * i + 1] = rec[i].row;
    }
}

// Types 3, 4, 9.
QXB_ALG_STATUS circleRoute(const Call& c, float* pts, int32_t* ids, int32_t* n, QXBI_SIZE* pat) {
    const QXBI_CALIBBOARD_CFG& cfg = *c.cfg;
    const int32_t type = cfg.boardType;
    // The reduction divides by the factor: below 1 is refused.
    if (cfg.shrink < 1) return QXB_STS_ERR_BAD_ARG;
    const QXBI_SIZE red{c.region.width / cfg.shrink, c.region.height / cfg.shrink};
    // The locator needs a reduced image of at least 64 x 64.
    if (!detectorFits(c.region) || red.width < 64 || red.height < 64) return QXB_STS_ERR_FEW_CORNERS;
    const Layout& l = *c.l;
    // The reduced image is written packed, with its width as the step.
    _QXBI_Resize_8u_C1R(c.roi, c.step, c.region, l.reduced, red.width, red, 2, static_cast<uint8_t*>(l.circleScratch));
    // Polarity 2 inverts the reduced image, v -> 255 - v, before location; polarity 1 leaves it as
    // is.
    if (cfg.polarity == 2) {
        const uint64_t a = areaOf(red);
        for (uint64_t i = 0; i < a; ++i) l.reduced[i] = static_cast<uint8_t>(255 - l.reduced[i]);
    }
    const QXBI_CIRCLEBOARD_PARAM param = circleParam(cfg);
    int32_t found[2] = {0, 0};
    int32_t nrec = 0;
    // The locator gets the reduced image and the full-resolution region with the shrink factor,
    // and writes records, their count and the found pattern in found[0] x found[1].
    if (_QXBI_CircleboardLoc_8u_C1R(l.reduced, red.width, red, cfg.shrink, c.roi, c.step, c.region, l.records, &nrec,
                                    found, &param, QXBI_SIZE{cfg.cols, cfg.rows}, l.circleScratch) != 1)
        return QXB_STS_ERR_FEW_CORNERS;
    // The ordering keeps at most the configured pattern; the caller's arrays
    // hold columns x rows entries.
    const int64_t cap = static_cast<int64_t>(cfg.cols) * cfg.rows;
    const int64_t fc = static_cast<int64_t>(found[0]) * found[1];
    // Both the found pattern and the record count must fit the caller's columns x rows entries, or
    // nothing is written.
    if (fc > cap || nrec > cap) return QXB_STS_ERR_FEW_CORNERS;
    // Every slot of the found pattern is zeroed, so slots past the records read as zero points
    // with ids (0, 0).
    std::memset(pts, 0, sizeof(float) * 2 * static_cast<size_t>(fc));
    std::memset(ids, 0, sizeof(int32_t) * 2 * static_cast<size_t>(fc));
    fromRecords(l.records, nrec, pts, ids);
    *n = nrec;
    *pat = QXBI_SIZE{found[0], found[1]};
    // Types 4 and 9 pass the records through a sign detector (corner sign for 4, ring sign with
    // the polarity for 9) that rewrites points, ids and pattern in place; a return other than 1
    // means no board.
    if (type == 4 || type == 9) {
        if (*n < 4) return QXB_STS_ERR_FEW_CORNERS;
        const QXBI_SIZE in = *pat;
        const int32_t r = type == 4 ? _QXB_CALIB_checkerboard_corner_sign(c.roi, c.step, c.region, pts, ids, in, *n,
                                                                          pts, ids, pat, l.circleScratch)
                                    : _QXB_CALIB_circleboard_ring_sign(c.roi, c.step, c.region, pts, ids, in, *n, pts,
                                                                       ids, pat, cfg.polarity, l.circleScratch);
        if (r != 1) return QXB_STS_ERR_NO_BOARD;
    }
    *n = maskAndOffset(pts, ids, *n, c.mask, c.maskStep, c.region, c.offset);
    if (*n < 4) return QXB_STS_ERR_FEW_CORNERS;
    return QXB_STS_OK;
}

// Type 5.
QXB_ALG_STATUS framedRoute(const Call& c, float* pts, int32_t* ids, int32_t* n, QXBI_SIZE* pat) {
    // The locator takes the full region; the same side range as the corner detector applies.
    if (!detectorFits(c.region)) return QXB_STS_ERR_FEW_CORNERS;
    const Layout& l = *c.l;
    const QXBI_CIRCLEBOARD_PARAM param = circleParam(*c.cfg);
    int32_t nrec = 0;
    // The locator searches a fixed 7 x 7 grid; a record count above 49 is refused along with a
    // failed location.
    if (_QXBI_HalCircleboardLoc_8u_C1R(c.roi, c.step, c.region, QXBI_SIZE{kFramedSide, kFramedSide},
                                       static_cast<uint32_t>(c.cfg->framedMode), l.framed, &nrec, &param,
                                       l.framedScratch) != 1 ||
        nrec > kFramedSide * kFramedSide)
        return QXB_STS_ERR_FEW_CORNERS;
    // All 49 slots are zeroed before the records are copied, so the pattern's slots beyond the
    // records read as zero.
    std::memset(pts, 0, sizeof(float) * 2 * kFramedSide * kFramedSide);
    std::memset(ids, 0, sizeof(int32_t) * 2 * kFramedSide * kFramedSide);
    fromRecords(l.framed, nrec, pts, ids);
    *n = maskAndOffset(pts, ids, nrec, c.mask, c.maskStep, c.region, c.offset);
    *pat = QXBI_SIZE{kFramedSide, kFramedSide};
    if (*n < 4) return QXB_STS_ERR_FEW_CORNERS;
    return QXB_STS_OK;
}

// Settings of the homography regression used by decodeQuad and by the type 7 fit.
const QXBI_HOMO_REGRES_CFG kRegres{0, 1, 3, 20, 0.0001f, 2.0f};

// Decodes the mark inside the quad (top-left, top-right, bottom-right,
// bottom-left, whole-image coordinates) over the eight readings. Returns the
// orientation 1..8, or 0.
int32_t decodeQuad(const Call& c, const float quad[8]) {
    // Tries eight corner orders for the quad and returns the first reading whose decode is valid;
    // the decoder reads the region image, so the quad is first moved back into region coordinates.
    const Layout& l = *c.l;
    float q[8];
    for (int i = 0; i < 4; ++i) {
        q[2 * i] = quad[2 * i] - static_cast<float>(c.offset.x);
        q[2 * i + 1] = quad[2 * i + 1] - static_cast<float>(c.offset.y);
    }
    // The model square, 20 units a side, is fitted to the quad; kInner points are then mapped
    // through that fit to give the four points passed to the decoder.
    static const float kModel[8] = {0, 0, 20, 0, 20, 20, 0, 20};
    static const float kInner[8] = {4, 4, 16, 4, 12, 16, 4, 16};
    for (int32_t reading = 1; reading <= 8; ++reading) {
        // Readings 1 to 4 start the quad at corner s and go round in order; readings 5 to 8 go
        // round the other way. Reading 2 gives TR, BR, BL, TL, and reading 6 gives TR, TL, BL, BR.
        const int s = (reading - 1) & 3;
        const bool reverse = reading > 4;
        float p[8];
        for (int i = 0; i < 4; ++i) {
            const int k = reverse ? (s + 4 - i) & 3 : (s + i) & 3;
            p[2 * i] = q[2 * k];
            p[2 * i + 1] = q[2 * k + 1];
        }
        float H[9];
        float meanDist = 0;
        uint32_t conv = 0;
        // The fit maps the model square onto the reordered quad; a failed fit skips to the next
        // reading.
        if (_QXBI_HomoEstRegres_32f(kModel, p, 4, H, &meanDist, &conv, &kRegres, l.codedScratch) != 1) continue;
        float corners[8];
        bool finite = true;
        for (int i = 0; i < 4; ++i) {
            const float x = kInner[2 * i], y = kInner[2 * i + 1];
            // The small constant keeps an exact zero denominator from dividing by zero; the finite
            // test below drops a reading whose points still come out infinite or NaN.
            const float d = H[6] * x + H[7] * y + H[8] + 1.1920929e-7f;
            corners[2 * i] = (H[0] * x + H[1] * y + H[2]) / d;
            corners[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / d;
            finite = finite && std::isfinite(corners[2 * i]) && std::isfinite(corners[2 * i + 1]);
        }
        if (!finite) continue;
        // Cleared before each decode, so a valid flag from an earlier reading cannot be taken for
        // this one.
        l.decode->valid[0] = 0;
        _QXBI_DeCode_8u(1, corners, c.roi, c.step, c.region, l.decode, l.codedScratch);
        if (l.decode->valid[0] == 1) return reading;
    }
    return 0;
}

}  // namespace

// Lays out the blocks for the given base and returns only where each block lies and its length.
CalibboardScratch calibboardScratch(void* base, QXBI_SIZE region, QXBI_SIZE board, QXB_THREADPOOL_HANDLE pool,
                                    int32_t threads) {
    return carve(base, region, board, pool, threads).blocks;
}

int32_t organiseByMark(const float* gridPts, const int32_t* gridIds, int32_t nc, int32_t nr, int32_t refC, int32_t refR,
                       int32_t codeC, int32_t codeR, int32_t orientation, float* pts, int32_t* ids,
                       QXBI_SIZE* pattern) {
    // An orientation outside 1..8 writes nothing and returns -1.
    if (orientation < 1 || orientation > 8) return -1;
    const int o = (orientation - 1) & 3;  // cell order: 0 rows down, 1 cols right-left, 2 rows up, 3 cols left-right
    int32_t n = 0;
    auto emit = [&](int32_t gc, int32_t gr) {
        // Cells are stored row-major with nc columns, as codedRoute fills them.
        const int64_t cell = static_cast<int64_t>(gr) * nc + gc;
        const int32_t c = gridIds[2 * cell], r = gridIds[2 * cell + 1];
        // Cells no corner filled are skipped, so n counts only the occupied cells.
        if (c == kEmpty && r == kEmpty) return;
        // Offsets from the reference corner are mapped by the orientation onto the ids decoded
        // from the mark.
        const int32_t dc = c - refC, dr = r - refR;
        int32_t oc = 0, orr = 0;
        // Orientation 1 keeps the offsets, 3 negates both, 2 and 4 are quarter turns, and 5 to 8
        // are the mirrored forms. For orientation 2, a cell one column right of the reference (dc
        // = 1, dr = 0) gets column codeC and row codeR - 1.
        switch (orientation) {
            case 1:
                oc = codeC + dc;
                orr = codeR + dr;
                break;
            case 2:
                oc = codeC + dr;
                orr = codeR - dc;
                break;
            case 3:
                oc = codeC - dc;
                orr = codeR - dr;
                break;
            case 4:
                oc = codeC - dr;
                orr = codeR + dc;
                break;
            case 5:
                oc = codeC + dr;
                orr = codeR + dc;
                break;
            case 6:
                oc = codeC - dc;
                orr = codeR + dr;
                break;
            case 7:
                oc = codeC - dr;
                orr = codeR - dc;
                break;
            default:
                oc = codeC + dc;
                orr = codeR - dr;
                break;
        }
        pts[2 * n] = gridPts[2 * cell];
        pts[2 * n + 1] = gridPts[2 * cell + 1];
        ids[2 * n] = oc;
        ids[2 * n + 1] = orr;
        ++n;
    };
    // The order of traversal follows the orientation, so the output runs in the same order in the
    // mark's frame.
    if (o == 0) {
        for (int32_t r = 0; r < nr; ++r)
            for (int32_t c = 0; c < nc; ++c) emit(c, r);
    } else if (o == 1) {
        for (int32_t c = nc - 1; c >= 0; --c)
            for (int32_t r = 0; r < nr; ++r) emit(c, r);
    } else if (o == 2) {
        for (int32_t r = nr - 1; r >= 0; --r)
            for (int32_t c = nc - 1; c >= 0; --c) emit(c, r);
    } else {
        for (int32_t c = 0; c < nc; ++c)
            for (int32_t r = nr - 1; r >= 0; --r) emit(c, r);
    }
    // Orientations that transpose the ids (2, 4, 5, 7) transpose the pattern
    // too, so every id lies inside the pattern the caller gets.
    const bool transposed = orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
    *pattern = transposed ? QXBI_SIZE{nr, nc} : QXBI_SIZE{nc, nr};
    // The number of points written, at most nc x nr.
    return n;
}

namespace {

// Types 6 and 7.
QXB_ALG_STATUS codedRoute(const Call& c, float* pts, int32_t* ids, int32_t* n, QXBI_SIZE* pat, float* physical) {
    // Types 6 and 7: detect corners into the coded blocks, place them on a grid, find and decode
    // the coded mark, then renumber every corner through organiseByMark. physical receives the
    // size decoded from the mark.
    const Layout& l = *c.l;
    int32_t found = 0;
    QXBI_SIZE fp{0, 0};
    // Corners go to the coded blocks, not the caller's arrays; only the renumbered result reaches
    // the caller.
    detectCorners(c, l.codedPts, l.codedIds, &found, &fp);
    if (found < 4) return QXB_STS_ERR;
    // From here the corners are in whole-image coordinates; decodeQuad subtracts the offset again
    // before decoding.
    found = maskAndOffset(l.codedPts, l.codedIds, found, c.mask, c.maskStep, c.region, c.offset);
    if (found < 4) return QXB_STS_ERR;
    // Grid of the found pattern (it may come turned against the configured
    // one); its cells never exceed columns x rows of the configuration.
    const int32_t nc = fp.width, nr = fp.height;
    // At least two rows are needed for a 2 x 2 cell, and the cell count must fit the grid blocks
    // carved for the configured columns x rows.
    if (nc < 1 || nr < 2 || static_cast<int64_t>(nc) * nr > static_cast<int64_t>(c.cfg->cols) * c.cfg->rows)
        return QXB_STS_ERR;
    // The row origin is the first kept corner's row id and the column origin the least column id;
    // corners whose ids fall outside the grid from this origin are dropped below.
    const int32_t r0 = l.codedIds[1];
    int32_t c0 = l.codedIds[0];
    for (int32_t i = 1; i < found; ++i) c0 = std::min(c0, l.codedIds[2 * i]);
    const int64_t cells = static_cast<int64_t>(nc) * nr;
    // Every cell starts empty with a zero point, so cells without a corner are recognised by
    // kEmpty.
    for (int64_t i = 0; i < cells; ++i) {
        l.gridIds[2 * i] = kEmpty;
        l.gridIds[2 * i + 1] = kEmpty;
        l.gridPts[2 * i] = 0;
        l.gridPts[2 * i + 1] = 0;
    }
    // A later corner with the same ids overwrites an earlier one in its cell.
    for (int32_t i = 0; i < found; ++i) {
        const int32_t gc = l.codedIds[2 * i] - c0, gr = l.codedIds[2 * i + 1] - r0;
        if (gc < 0 || gc >= nc || gr < 0 || gr >= nr) continue;
        const int64_t cell = static_cast<int64_t>(gr) * nc + gc;
        l.gridIds[2 * cell] = l.codedIds[2 * i];
        l.gridIds[2 * cell + 1] = l.codedIds[2 * i + 1];
        l.gridPts[2 * cell] = l.codedPts[2 * i];
        l.gridPts[2 * cell + 1] = l.codedPts[2 * i + 1];
    }
    // A cell counts as occupied when its column id is not kEmpty.
    auto occupied = [&](int32_t gc, int32_t gr) {
        return l.gridIds[2 * (static_cast<int64_t>(gr) * nc + gc)] != kEmpty;
    };
    // The whole decode result is cleared once before the search; decodeQuad also resets its valid
    // flag before each reading.
    std::memset(l.decode, 0, sizeof(QXBI_DECODE_RESULT));
    int32_t orientation = 0;
    int32_t cornerIds[8] = {0};  // the quad corners' ids (TL, TR, BR, BL)
    // Type 6 tries each 2 x 2 cell whose four corners are all present, row by row, and stops at
    // the first one that decodes.
    if (c.cfg->boardType == 6) {
        for (int32_t r = 0; r + 1 < nr && orientation == 0; ++r) {
            for (int32_t q = 0; q + 1 < nc && orientation == 0; ++q) {
                const int32_t gc[4] = {q, q + 1, q + 1, q}, gr[4] = {r, r, r + 1, r + 1};
                bool all = true;
                for (int k = 0; k < 4; ++k) all = all && occupied(gc[k], gr[k]);
                if (!all) continue;
                float quad[8];
                for (int k = 0; k < 4; ++k) {
                    const int64_t cell = static_cast<int64_t>(gr[k]) * nc + gc[k];
                    quad[2 * k] = l.gridPts[2 * cell];
                    quad[2 * k + 1] = l.gridPts[2 * cell + 1];
                    cornerIds[2 * k] = l.gridIds[2 * cell];
                    cornerIds[2 * k + 1] = l.gridIds[2 * cell + 1];
                }
                orientation = decodeQuad(c, quad);
            }
        }
    } else {
        // Type 7 fits a homography from corner ids to image points, so quads can be placed at grid
        // positions whose corners were not detected.
        for (int32_t i = 0; i < 2 * found; ++i) l.idsF[i] = static_cast<float>(l.codedIds[i]);
        float H[9];
        float meanDist = 0;
        uint32_t conv = 0;
        if (_QXBI_HomoEstRegres_32f(l.idsF, l.codedPts, found, H, &meanDist, &conv, &kRegres, l.codedScratch) != 1)
            return QXB_STS_ERR;
        // Windows of 3 x 3 and then 5 x 5 grid positions; with k = 1 the threshold t is 9 x 0.6666
        // + 0.5 = 6.4994, truncated to 6, and with k = 2 it is 25 x 0.6666 + 0.5 = 17.165,
        // truncated to 17.
        for (int32_t k = 1; k <= 2 && orientation == 0; ++k) {
            const int32_t side = 2 * k + 1;
            const int32_t t = static_cast<int32_t>(static_cast<float>(side * side) * 0.6666f + 0.5f);
            for (int32_t r = 0; r + 2 * k <= nr - 1 && orientation == 0; ++r) {
                for (int32_t L = 0; L + 2 * k <= nc - 1 && orientation == 0; ++L) {
                    int32_t empty = 0;
                    // Counts the missing corners of the window, leaving out its centre.
                    for (int32_t dr = 0; dr < side; ++dr)
                        for (int32_t dc = 0; dc < side; ++dc)
                            if (!(dr == k && dc == k) && !occupied(L + dc, r + dr)) ++empty;
                    // Only windows with at least t missing corners are tried as the mark.
                    if (empty < t) continue;
                    // The window's outer corners, in ids, are projected through the fitted
                    // homography to give the quad in image coordinates.
                    const int32_t qc[4] = {c0 + L, c0 + L + 2 * k, c0 + L + 2 * k, c0 + L};
                    const int32_t qr[4] = {r0 + r, r0 + r, r0 + r + 2 * k, r0 + r + 2 * k};
                    float quad[8];
                    for (int m = 0; m < 4; ++m) {
                        const float p[2] = {static_cast<float>(qc[m]), static_cast<float>(qr[m])};
                        _QXBI_HomographTransform_32f(p, H, quad + 2 * m);
                        cornerIds[2 * m] = qc[m];
                        cornerIds[2 * m + 1] = qr[m];
                    }
                    orientation = decodeQuad(c, quad);
                }
            }
        }
    }
    // No quad decoded: the board is refused.
    if (orientation == 0) return QXB_STS_ERR;
    const int ref = (orientation - 1) & 3;  // TL for 1, 5; TR for 2, 6; BR for 3, 7; BL for 4, 8
    const uint8_t* code = l.decode->code[0];
    // The reference corner's ids and the first two decoded code bytes anchor the renumbering.
    const int32_t out = organiseByMark(l.gridPts, l.gridIds, nc, nr, cornerIds[2 * ref], cornerIds[2 * ref + 1],
                                       code[0], code[1], orientation, pts, ids, pat);
    if (out < 0) return QXB_STS_ERR;
    *n = out;
    if (physical != nullptr)
        *physical = static_cast<float>(100.0f * code[2] + code[3] + 0.01f * code[4] + 0.0001f * code[5]);
    return QXB_STS_OK;
}

// The region must start at non-negative coordinates, have sides of at least minSide, and end
// inside the image; the ends are summed in 64 bits so a large offset plus width cannot wrap.
bool regionInside(QXBI_POINT o, QXBI_SIZE r, QXBI_SIZE img, int32_t minSide) {
    if (o.x < 0 || o.y < 0 || r.width < minSide || r.height < minSide) return false;
    return static_cast<int64_t>(o.x) + r.width <= img.width && static_cast<int64_t>(o.y) + r.height <= img.height;
}

}  // namespace
}  // namespace qx::target

using namespace qx::target;

extern "C" {

// Checks the ranges of the configuration fields. lowEdge and highEdge are compared as unsigned, so
// negative values also fail. A shrink factor below 1 is refused later, by the circle route.
QXB_ALG_STATUS QXBI_CalibboardLoc_check_config(const QXBI_CALIBBOARD_CFG* cfg) {
    if (cfg == nullptr) return QXB_STS_ERR_NULL_PTR;
    auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    if (!in(cfg->cols, 2, 50) || !in(cfg->rows, 2, 50) || !in(cfg->boardType, 1, 11) || !in(cfg->contrast, 1, 255) ||
        !in(cfg->searchWin, 3, 100) || !in(cfg->winMode, 1, 2) || !in(cfg->prefilter, 1, 2) ||
        !in(cfg->circularity, 20, 100) || static_cast<uint32_t>(cfg->lowEdge) > 255u ||
        static_cast<uint32_t>(cfg->highEdge) > 255u || !in(cfg->polarity, 1, 2))
        return QXB_STS_ERR_BAD_ARG;
    return QXB_STS_OK;
}

void _QXBI_CalibboardLocBufferSize_8u_mt(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE region, QXBI_SIZE board,
                                         uint64_t* bytes) {
    // Carves from a null base, so only the sizes are used.
    const Layout l = carve(nullptr, region, board, pool, threads);
    *bytes = l.overflow ? UINT64_MAX : l.total;
}

void _QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE board, uint64_t* bytes) {
    _QXBI_CalibboardLocBufferSize_8u_mt(nullptr, 0, region, board, bytes);
}

QXB_ALG_STATUS QXBI_CalibboardLocBufferSize_8u_mt(QXB_THREADPOOL_HANDLE pool, int32_t threads, QXBI_SIZE region,
                                                  QXBI_SIZE board, uint64_t* bytes) {
    // Checked form of the size query: a region side below 64, a board side outside 2..50, or a
    // pool with fewer than one thread is refused.
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (region.width < 64 || region.height < 64) return QXB_STS_ERR_SIZE;
    if (board.width < 2 || board.width > 50 || board.height < 2 || board.height > 50) return QXB_STS_ERR_BAD_ARG;
    if (pool != nullptr && threads < 1) return QXB_STS_ERR_BAD_ARG;
    uint64_t s = 0;
    _QXBI_CalibboardLocBufferSize_8u_mt(pool, threads, region, board, &s);
    // A size that does not fit a signed 64-bit count, the saturated UINT64_MAX included, is
    // reported as an overflow rather than returned.
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = s;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE board, uint64_t* bytes) {
    return QXBI_CalibboardLocBufferSize_8u_mt(nullptr, 0, region, board, bytes);
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                           int32_t maskStep, QXBI_POINT offset, QXBI_SIZE region,
                                                           QXBI_SIZE /*imageSize*/, float* points, int32_t* ids,
                                                           int32_t* count, QXBI_SIZE* pattern, float* physical,
                                                           const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                                           QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    // Lays out the blocks in the caller's scratch, which must be at least the size the buffer-size
    // query gives for this region and board. No argument is checked here; the checked forms do
    // that first.
    const Layout l = carve(scratch, region, QXBI_SIZE{cfg->cols, cfg->rows}, pool, threads);
    *count = 0;
    *pattern = QXBI_SIZE{0, 0};
    Call c;
    // The image and mask pointers are moved to the region's top-left, so the routes work in region
    // coordinates.
    c.roi = img + static_cast<ptrdiff_t>(offset.y) * step + offset.x;
    c.step = step;
    c.mask = mask != nullptr ? mask + static_cast<ptrdiff_t>(offset.y) * maskStep + offset.x : nullptr;
    c.maskStep = maskStep;
    c.offset = offset;
    c.region = region;
    c.cfg = cfg;
    c.pool = pool;
    c.threads = threads;
    c.l = &l;
    int32_t n = 0;
    QXBI_SIZE pat{0, 0};
    // Only the coded routes write a decoded size; every other type reports 1.
    float phys = 1.0f;
    QXB_ALG_STATUS st;
    // Types 3, 4 and 9 go to the circle route, 5 to the framed route, and 6 and 7 to the coded
    // route; all other types take the checkerboard route.
    switch (cfg->boardType) {
        case 3:
        case 4:
        case 9:
            st = circleRoute(c, points, ids, &n, &pat);
            break;
        case 5:
            st = framedRoute(c, points, ids, &n, &pat);
            break;
        case 6:
        case 7:
            st = codedRoute(c, points, ids, &n, &pat, &phys);
            break;
        default:
            st = checkerRoute(c, points, ids, &n, &pat);
            break;
    }
    // On failure count and pattern stay zero, though points and ids may already have been written
    // by the route.
    if (st != QXB_STS_OK) return st;
    *count = n;
    *pattern = pat;
    if (physical != nullptr) *physical = phys;
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R_PhysicalSize_mt(const uint8_t* img, int32_t step, QXBI_POINT offset,
                                                          QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                                          int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                                          float* physical, const QXBI_CALIBBOARD_CFG* cfg,
                                                          void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    // This and the following forms only fill in the defaults: no mask (null, step 0), no pool
    // (null, 0 threads), or no physical size.
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, nullptr, 0, offset, region, imageSize, points, ids,
                                                       count, pattern, physical, cfg, scratch, pool, threads);
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                        int32_t maskStep, QXBI_POINT offset, QXBI_SIZE region,
                                                        QXBI_SIZE imageSize, float* points, int32_t* ids,
                                                        int32_t* count, QXBI_SIZE* pattern, float* physical,
                                                        const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, mask, maskStep, offset, region, imageSize, points,
                                                       ids, count, pattern, physical, cfg, scratch, nullptr, 0);
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R_PhysicalSize(const uint8_t* img, int32_t step, QXBI_POINT offset,
                                                       QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                                       int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                                       float* physical, const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, nullptr, 0, offset, region, imageSize, points, ids,
                                                       count, pattern, physical, cfg, scratch, nullptr, 0);
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                              QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                              int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                              const QXBI_CALIBBOARD_CFG* cfg, void* scratch, QXB_THREADPOOL_HANDLE pool,
                                              int32_t threads) {
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, mask, maskStep, offset, region, imageSize, points,
                                                       ids, count, pattern, nullptr, cfg, scratch, pool, threads);
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                             QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                             QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                             QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, nullptr, 0, offset, region, imageSize, points, ids,
                                                       count, pattern, nullptr, cfg, scratch, pool, threads);
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                           QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                           int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                           const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, mask, maskStep, offset, region, imageSize, points,
                                                       ids, count, pattern, nullptr, cfg, scratch, nullptr, 0);
}

QXB_ALG_STATUS _QXBI_CalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                          QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                          QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, nullptr, 0, offset, region, imageSize, points, ids,
                                                       count, pattern, nullptr, cfg, scratch, nullptr, 0);
}

// Checked single-board forms; masked = the C1RM rules (sides from 1, mask).
static QXB_ALG_STATUS checkedLoc(bool masked, const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                 QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points, int32_t* ids,
                                 int32_t* count, QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                 QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    // Every pointer the call writes through or reads is required; the mask is required only for
    // the masked forms.
    if (cfg == nullptr || img == nullptr || scratch == nullptr || points == nullptr || ids == nullptr ||
        count == nullptr || pattern == nullptr || (masked && mask == nullptr))
        return QXB_STS_ERR_NULL_PTR;
    // The masked forms accept images and regions from 1 pixel a side, the unmasked ones only from
    // 64.
    const int32_t minSide = masked ? 1 : 64;
    if (imageSize.width < minSide || imageSize.height < minSide) return QXB_STS_ERR_SIZE;
    // The unmasked forms check the step too: a step below the width would
    // read past the last row.
    if (step < imageSize.width || (masked && maskStep < imageSize.width)) return QXB_STS_ERR_STEP;
    // The region must lie inside the image with sides of at least minSide.
    if (!regionInside(offset, region, imageSize, minSide)) return QXB_STS_ERR_SIZE;
    const QXB_ALG_STATUS st = QXBI_CalibboardLoc_check_config(cfg);
    if (st != QXB_STS_OK) return st;
    if (pool != nullptr && threads < 1) return QXB_STS_ERR_BAD_ARG;
    // The mask is passed only for the masked forms, so a mask given to an unmasked form is never
    // read.
    return _QXBI_CalibboardLoc_8u_C1RM_PhysicalSize_mt(img, step, masked ? mask : nullptr, masked ? maskStep : 0,
                                                       offset, region, imageSize, points, ids, count, pattern, nullptr,
                                                       cfg, scratch, pool, threads);
}

QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                             QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                             int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                             const QXBI_CALIBBOARD_CFG* cfg, void* scratch, QXB_THREADPOOL_HANDLE pool,
                                             int32_t threads) {
    return checkedLoc(true, img, step, mask, maskStep, offset, region, imageSize, points, ids, count, pattern, cfg,
                      scratch, pool, threads);
}

QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                            QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                            QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                            QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    return checkedLoc(false, img, step, nullptr, 0, offset, region, imageSize, points, ids, count, pattern, cfg,
                      scratch, pool, threads);
}

QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                          QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                          int32_t* ids, int32_t* count, QXBI_SIZE* pattern,
                                          const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return checkedLoc(true, img, step, mask, maskStep, offset, region, imageSize, points, ids, count, pattern, cfg,
                      scratch, nullptr, 0);
}

QXB_ALG_STATUS QXBI_CalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                         QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* count,
                                         QXBI_SIZE* pattern, const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return checkedLoc(false, img, step, nullptr, 0, offset, region, imageSize, points, ids, count, pattern, cfg,
                      scratch, nullptr, 0);
}

// ---- several boards ----

QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask,
                                                 int32_t maskStep, QXBI_POINT offset, QXBI_SIZE region,
                                                 QXBI_SIZE /*imageSize*/, float* points, int32_t* ids, int32_t* counts,
                                                 QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                                 void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    // The wanted count is capped at QXBI_CALIBBOARD_MAX_BOARDS, and *boards is zeroed before any
    // return, so every failure reports no boards.
    const int32_t wanted = std::min(*boards, QXBI_CALIBBOARD_MAX_BOARDS);
    *boards = 0;
    // A wanted count of 0 or less finds nothing.
    if (wanted < 1) return QXB_STS_ERR_BAD_ARG;
    const int32_t type = cfg->boardType;
    // Only types 10 and 11 pass each board through a mark detector here; type 2 boards are taken
    // as the corner detector gives them.
    const bool marked = type == 10 || type == 11;
    const MarkFn mark = marked ? markOf(type) : nullptr;
    const Layout l = carve(scratch, region, QXBI_SIZE{cfg->cols, cfg->rows}, pool, threads);
    if (!detectorFits(region)) return QXB_STS_ERR_FEW_CORNERS;
    const uint8_t* roi = img + static_cast<ptrdiff_t>(offset.y) * step + offset.x;
    const uint8_t* m = mask != nullptr ? mask + static_cast<ptrdiff_t>(offset.y) * maskStep + offset.x : nullptr;
    const QXBI_CHECKERBOARD_CORNER_CFG cc = cornerCfg(*cfg);
    // Goes in as the number of boards wanted and comes back as the number the detector found.
    int32_t found = wanted;
    if (m != nullptr) {
        invertMask(m, maskStep, region, l.invMask);
        _QXBI_CheckerboardCornerSymMul_8u_C1RM(roi, step, l.invMask, region.width, region, points, ids, counts,
                                               patterns, &found, &cc, l.cbScratch, pool, threads);
    } else {
        _QXBI_CheckerboardCornerSymMul_8u_C1R(roi, step, region, points, ids, counts, patterns, &found, &cc,
                                              l.cbScratch, pool, threads);
    }
    // The found count is capped at the number wanted.
    found = std::min(found, wanted);
    if (found < 1) return QXB_STS_ERR_FEW_CORNERS;
    int32_t kept = 0;
    int64_t src = 0, dst = 0;  // first point of the board being read / written
    // The boards' points lie back to back in detection order, each board after the counts of those
    // before it; kept boards are packed to the front in the same order.
    for (int32_t b = 0; b < found; ++b) {
        const int32_t n = counts[b];
        float* p = points + 2 * src;
        int32_t* id = ids + 2 * src;
        // src moves past the board before it is judged, so a dropped board's points are skipped.
        src += n;
        QXBI_SIZE pat = patterns[b];
        // Without a mask a board must hold the least grid (as one board
        // must); one that does not is dropped like a board without its mark.
        const bool least = m != nullptr || holdsLeastGrid(n, pat, *cfg);
        if (!least) {
            counts[b] = 0;
            patterns[b] = QXBI_SIZE{0, 0};
            continue;
        }
        if (marked) {
            const QXBI_SIZE in = pat;
            if (mark(roi, step, region, p, id, in, n, p, id, &pat, l.cbScratch) != 1) {
                counts[b] = 0;
                patterns[b] = QXBI_SIZE{0, 0};
                continue;
            }
        }
        const int32_t k = maskAndOffset(p, id, n, m, maskStep, region, offset);
        // The kept points move down to close the gap left by dropped boards; the ranges may
        // overlap, hence memmove.
        if (dst != src - n) {
            std::memmove(points + 2 * dst, p, sizeof(float) * 2 * static_cast<size_t>(k));
            std::memmove(ids + 2 * dst, id, sizeof(int32_t) * 2 * static_cast<size_t>(k));
        }
        dst += k;
        // kept never exceeds b, so this write never lands on a count not yet read.
        counts[kept] = k;
        patterns[kept] = pat;
        ++kept;
    }
    // The slots past the kept boards are cleared up to the found count.
    for (int32_t b = kept; b < found; ++b) {
        counts[b] = 0;
        patterns[b] = QXBI_SIZE{0, 0};
    }
    *boards = kept;
    if (kept < 1) return QXB_STS_ERR_FEW_CORNERS;
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                                QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                                QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                                void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    return _QXBI_MulCalibboardLoc_8u_C1RM_mt(img, step, nullptr, 0, offset, region, imageSize, points, ids, counts,
                                             patterns, boards, cfg, scratch, pool, threads);
}

QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                              QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                              int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                              const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return _QXBI_MulCalibboardLoc_8u_C1RM_mt(img, step, mask, maskStep, offset, region, imageSize, points, ids, counts,
                                             patterns, boards, cfg, scratch, nullptr, 0);
}

QXB_ALG_STATUS _QXBI_MulCalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                             QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                             QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                             void* scratch) {
    return _QXBI_MulCalibboardLoc_8u_C1RM_mt(img, step, nullptr, 0, offset, region, imageSize, points, ids, counts,
                                             patterns, boards, cfg, scratch, nullptr, 0);
}

static QXB_ALG_STATUS checkedMul(bool masked, const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                 QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points, int32_t* ids,
                                 int32_t* counts, QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                 void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    if (cfg == nullptr || img == nullptr || scratch == nullptr || (masked && mask == nullptr) || points == nullptr ||
        ids == nullptr || counts == nullptr || patterns == nullptr || boards == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    const int32_t minSide = masked ? 1 : 64;
    if (imageSize.width < minSide || imageSize.height < minSide) return QXB_STS_ERR_SIZE;
    if (step < imageSize.width || (masked && maskStep < imageSize.width)) return QXB_STS_ERR_STEP;
    // Both forms want 1..15 boards (the mask forms took 0 or less too).
    if (*boards < 1 || *boards > QXBI_CALIBBOARD_MAX_BOARDS) return QXB_STS_ERR_BAD_ARG;
    if (!regionInside(offset, region, imageSize, minSide)) return QXB_STS_ERR_SIZE;
    const QXB_ALG_STATUS st = QXBI_CalibboardLoc_check_config(cfg);
    if (st != QXB_STS_OK) return st;
    const int32_t t = cfg->boardType;
    // The masked forms take types 1, 2 and 10, the unmasked forms types 1, 10 and 11; every other
    // type is refused.
    const bool typeOk = masked ? (t == 1 || t == 2 || t == 10) : (t == 1 || t == 10 || t == 11);
    if (!typeOk) return QXB_STS_ERR_BAD_ARG;
    // A pool needs at least one thread; with no pool the thread count is not checked.
    if (pool != nullptr && threads < 1) return QXB_STS_ERR_BAD_ARG;
    return _QXBI_MulCalibboardLoc_8u_C1RM_mt(img, step, masked ? mask : nullptr, masked ? maskStep : 0, offset, region,
                                             imageSize, points, ids, counts, patterns, boards, cfg, scratch, pool,
                                             threads);
}

QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1RM_mt(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                                QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                                int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                                const QXBI_CALIBBOARD_CFG* cfg, void* scratch,
                                                QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    return checkedMul(true, img, step, mask, maskStep, offset, region, imageSize, points, ids, counts, patterns, boards,
                      cfg, scratch, pool, threads);
}

QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1R_mt(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                               QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                               QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                               void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    return checkedMul(false, img, step, nullptr, 0, offset, region, imageSize, points, ids, counts, patterns, boards,
                      cfg, scratch, pool, threads);
}

QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1RM(const uint8_t* img, int32_t step, const uint8_t* mask, int32_t maskStep,
                                             QXBI_POINT offset, QXBI_SIZE region, QXBI_SIZE imageSize, float* points,
                                             int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, int32_t* boards,
                                             const QXBI_CALIBBOARD_CFG* cfg, void* scratch) {
    return checkedMul(true, img, step, mask, maskStep, offset, region, imageSize, points, ids, counts, patterns, boards,
                      cfg, scratch, nullptr, 0);
}

QXB_ALG_STATUS QXBI_MulCalibboardLoc_8u_C1R(const uint8_t* img, int32_t step, QXBI_POINT offset, QXBI_SIZE region,
                                            QXBI_SIZE imageSize, float* points, int32_t* ids, int32_t* counts,
                                            QXBI_SIZE* patterns, int32_t* boards, const QXBI_CALIBBOARD_CFG* cfg,
                                            void* scratch) {
    return checkedMul(false, img, step, nullptr, 0, offset, region, imageSize, points, ids, counts, patterns, boards,
                      cfg, scratch, nullptr, 0);
}

}  // extern "C"
