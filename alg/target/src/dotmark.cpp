// Dot and ring constellation detectors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "homo_internal.h"
#include "qxbi_boardcommon.h"
#include "qxbi_cbsort.h"
#include "qxbi_circleboard.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "qxbi_orientmark.h"
#include "qx_scratch.h"

namespace {

using qx::common::countOf;
using qx::common::ScratchCarver;

// Caps the point count that detect accepts; the board, image and sorting blocks are all sized for
// it.
constexpr int kMaxPts = QXB_CALIB_SIGN_MAX_POINTS;
constexpr int kMaxCells = 51 * 51;  // a 50 x 50 dot board with its ring of squares

// Per-kind settings of the detector. detect fits its final id map from the four found marks to
// constel, and accepts the marks only when their ranked distance sums match sums within 0.001.
struct Kind {
    int cell;          // upright pixels per cell
    int window;        // adaptive-threshold window
    int tmplSide;      // 9 (dot) or 21 (ring)
    // Covers the largest upright image the span test allows: 10 x 49 + 21 = 511, so 511 x 511 for
    // dots, and 21 x 50 = 1050, so 1050 x 1050 for rings.
    uint64_t upright;  // upright image bytes reserved
    // Four (column, row) targets, paired in order with the marks ranked by ascending distance sum.
    float constel[8];  // fixed id positions, in the order of increasing distance sum
    float sums[4];
};

const Kind kDot = {10,
                   18,
                   9,
                   261248,
                   {-0.5f, -0.5f, 1.5f, -0.5f, -0.5f, 1.5f, -0.5f, -4.5f},
                   {8.0f, 9.300563f, 10.828427f, 14.472136f}};
const Kind kRing = {
    21, 42, 21, 1102592, {0.f, -1.f, 2.f, 0.f, 0.f, -3.f, 0.f, 2.f}, {7.236068f, 8.670047f, 10.605551f, 10.828427f}};

// One aux block serves the point sorts, the regression and the score sort, because detect calls
// them one after another; it is sized for the largest of the four needs.
uint64_t auxScratch() {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    QXBI_CB_long_width_short_height_BufferSize(&a, kMaxPts);
    QXBI_CB_corner_row_low_sort_BufferSize(&b, kMaxPts);
    _QXBI_HomoEstRegresBufferSize_32f(kMaxPts, &c);
    QXBI_Commom_Sort_BufferSize(&d, kMaxCells);
    return std::max(std::max(a, b), std::max(c, d));
}

// Pointers into the single caller scratch, laid out in carve's order.
struct MarkBlocks {
    float* board;
    float* image;
    uint8_t* copy;
    uint8_t* upright;
    uint32_t* integral;
    uint8_t* binary;
    uint8_t* tmpl;
    uint8_t* map;
    int32_t* index;
    uint8_t* aux;
    uint64_t total;
};

// The reader's blocks for a kind and an image of `s` from `scratch` (null:
// sizes only; sides below 2^31 keep every count within 64 bits).
MarkBlocks carve(const Kind& k, QXBI_SIZE s, void* scratch) {
    const uint64_t wh = countOf(s.width) * countOf(s.height);
    ScratchCarver c(scratch);
    MarkBlocks b{};
    b.board = c.take<float>(2, kMaxPts);
    b.image = c.take<float>(2, kMaxPts);
    b.copy = c.take<uint8_t>(wh);
    b.upright = c.take<uint8_t>(k.upright);
    b.integral = c.take<uint32_t>(k.upright);
    b.binary = c.take<uint8_t>(k.upright);
    b.tmpl = c.take<uint8_t>(21 * 21);
    b.map = c.take<uint8_t>(kMaxCells);
    b.index = c.take<int32_t>(kMaxCells);
    b.aux = c.take<uint8_t>(auxScratch());
    // An overflowing layout reports UINT64_MAX, so a size query can never return a wrapped small
    // size.
    b.total = c.overflow() ? UINT64_MAX : c.bytes();
    return b;
}

// Runs the same carve as detect with no buffer, so the reported size and the layout actually used
// cannot drift apart.
uint64_t totalSize(const Kind& k, QXBI_SIZE s) { return carve(k, s, nullptr).total; }

// Only the model differs between the two fits: 1 for the board-to-image fit, 2 for the id remap,
// of which only the first six entries of A are applied.
QXBI_HOMO_REGRES_CFG regresCfg(uint32_t model) { return QXBI_HOMO_REGRES_CFG{0, model, 1, 40, 1e-7f, 0.02f}; }

// Rounds halves away from zero: 2.5 gives 3, -2.5 gives -floor(3.0) = -3.
int32_t roundAway(float v) { return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); }

// The bounding box of the ids, needing n >= 1: columns -2..3 give a width of 6.
void newPattern(const int32_t* ids, int n, QXBI_SIZE* pat) {
    int32_t c0 = ids[0], c1 = ids[0], r0 = ids[1], r1 = ids[1];
    for (int i = 1; i < n; ++i) {
        c0 = std::min(c0, ids[2 * i]);
        c1 = std::max(c1, ids[2 * i]);
        r0 = std::min(r0, ids[2 * i + 1]);
        r1 = std::max(r1, ids[2 * i + 1]);
    }
    *pat = QXBI_SIZE{c1 - c0 + 1, r1 - r0 + 1};
}

// Returns 1 on success, 0 on rejected input or marks, or the regression's own status when a fit
// fails. On success idsOut holds the ids remapped into the constellation's frame and patternOut
// their bounding box.
int32_t detect(const Kind& k, bool ring, int32_t polarity, const uint8_t* img, int32_t step, QXBI_SIZE size,
               const float* ptsIn, const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut, int32_t* idsOut,
               QXBI_SIZE* patternOut, void* scratch) {
    // The blocks hold f32 and i32 arrays: a scratch off that boundary is
    // refused before anything is written.
    if (n < 4 || n > kMaxPts || size.width < 1 || size.height < 1 || !qx::target::aligned4(scratch)) return 0;
    // memmove, so the output arrays may be the input arrays themselves.
    std::memmove(ptsOut, ptsIn, sizeof(float) * 2 * static_cast<size_t>(n));
    std::memmove(idsOut, idsIn, sizeof(int32_t) * 2 * static_cast<size_t>(n));
    const MarkBlocks blk = carve(k, size, scratch);
    float* const board = blk.board;
    float* const image = blk.image;
    uint8_t* const copy = blk.copy;
    uint8_t* const upright = blk.upright;
    uint32_t* const integral = blk.integral;
    uint8_t* const binary = blk.binary;
    uint8_t* const tmpl = blk.tmpl;
    uint8_t* const map = blk.map;
    int32_t* const index = blk.index;
    uint8_t* const aux = blk.aux;

    QXBI_SIZE pat = patternIn;
    QXBI_CB_long_width_short_height(ptsOut, idsOut, &pat, n, aux);
    // Packs the rows at a step of width, because the warp below is given no step.
    for (int32_t y = 0; y < size.height; ++y)
        std::memcpy(copy + static_cast<uint64_t>(y) * size.width, img + static_cast<int64_t>(y) * step,
                    static_cast<size_t>(size.width));

    // The bounds start at 0, so id 0 always lies in the range: ids 3..5 give minc 0 and spanc 5.
    int32_t minc = 0, minr = 0, maxc = 0, maxr = 0;
    for (int i = 0; i < n; ++i) {
        minc = std::min(minc, idsOut[2 * i]);
        minr = std::min(minr, idsOut[2 * i + 1]);
        maxc = std::max(maxc, idsOut[2 * i]);
        maxr = std::max(maxr, idsOut[2 * i + 1]);
    }
    const int64_t spanc = static_cast<int64_t>(maxc) - minc, spanr = static_cast<int64_t>(maxr) - minr;
    // The upright image is reserved for id spans up to 49.
    if (spanc > 49 || spanr > 49) return 0;
    // Upright sides: rings take 21 pixels per cell; dots take 10 per span step plus 21, so span 4
    // gives 61.
    const int32_t Nc = static_cast<int32_t>(spanc) + 1, Nr = static_cast<int32_t>(spanr) + 1;
    QXBI_SIZE up;
    if (ring)
        up = QXBI_SIZE{21 * Nc, 21 * Nr};
    else
        up = QXBI_SIZE{10 * static_cast<int32_t>(spanc) + 21, 10 * static_cast<int32_t>(spanr) + 21};
    // The threshold window must fit the upright image.
    if (k.window >= up.width || k.window >= up.height) return 0;

    for (int i = 0; i < n; ++i) {
        const float c = static_cast<float>(idsOut[2 * i] - minc), r = static_cast<float>(idsOut[2 * i + 1] - minr);
        // Mark c sits at pixel 10 + 21 c for rings and 10 (c + 1) for dots, so c = 0 lands at 10
        // in both.
        board[2 * i] = ring ? c * 21 + 10 : (c + 1) * 10;
        board[2 * i + 1] = ring ? r * 21 + 10 : (r + 1) * 10;
        image[2 * i] = ptsOut[2 * i];
        image[2 * i + 1] = ptsOut[2 * i + 1];
    }
    float H[9];
    float meanDist = 0;
    uint32_t conv = 0;
    QXBI_HOMO_REGRES_CFG cfg = regresCfg(1);
    const int32_t fit = _QXBI_HomoEstRegres_32f(board, image, n, H, &meanDist, &conv, &cfg, aux);
    if (fit != 1) return fit;

    // Samples the packed copy through the fitted H into the upright grid, where every mark lands
    // at a known pixel.
    QXB_CALIB_warp_patch_homo_8u(copy, size, H, upright, up);
    QXBI_Common_adaptive_threshold(upright, integral, binary, up, k.window);

    // Template.
    const int ts = k.tmplSide;
    // ts / 2 in integers: 4 for dots, 10 for rings.
    const float ctr = static_cast<float>(ts / 2);
    for (int y = 0; y < ts; ++y)
        for (int x = 0; x < ts; ++x) {
            const float d = std::sqrt((x - ctr) * (x - ctr) + (y - ctr) * (y - ctr));
            bool dark;
            // Ring template: a centre disc (radius below 5.5) and an annulus (7.5 to 11) are dark.
            // Only rings are inverted when polarity is not 1; dots are always a dark disc of
            // radius 3.
            if (ring)
                dark = d < 5.5f || (d > 7.5f && d < 11.0f);
            else
                dark = d < 3.0f;
            if (ring && polarity != 1) dark = !dark;
            tmpl[y * ts + x] = dark ? 0 : 255;
        }
    QXBI_SIZE ms{};
    const int x0 = ring ? 10 : 5;
    // Scores the template against the binary image from (x0, x0) at steps of one cell, one score
    // per map entry; ms receives the map's grid.
    QXB_CALIB_template_sad_map_8u(binary, up, tmpl, QXBI_SIZE{ts, ts}, x0, x0, k.cell, k.cell, map, &ms);
    const int cells = ms.width * ms.height;
    // The map and index blocks hold kMaxCells entries.
    if (cells < 4 || cells > kMaxCells) return 0;
    for (int i = 0; i < cells; ++i) index[i] = i;
    QXBI_Calib_Common_sort_8u(map, cells, index, 1, aux);
    // The first four entries of index after the sort are taken as the marks; the fourth must score
    // under 39.
    if (map[index[3]] >= 39) return 0;

    // Constellation: distance sums in cells, ranked ascending.
    float pos[8], sums[4];
    // Cell coordinates: index 53 in a map of width 10 gives (3, 5).
    for (int j = 0; j < 4; ++j) {
        pos[2 * j] = static_cast<float>(index[j] % ms.width);
        pos[2 * j + 1] = static_cast<float>(index[j] / ms.width);
    }
    // Each mark's summed distance to the other three. Rotation and translation leave it unchanged:
    // a unit square gives 1 + 1 + 1.414 = 3.414 for each corner.
    for (int j = 0; j < 4; ++j) {
        float s = 0;
        for (int o = 0; o < 4; ++o) {
            if (o != j) s += std::hypot(pos[2 * j] - pos[2 * o], pos[2 * j + 1] - pos[2 * o + 1]);
        }
        sums[j] = s;
    }
    int32_t rank[4] = {0, 1, 2, 3};
    QXBI_Calib_Common_sort_32f(sums, 4, rank, 1, aux);
    float from[8];
    for (int j = 0; j < 4; ++j) {
        if (std::fabs(sums[rank[j]] - k.sums[j]) > 0.001f) return 0;
        // The dot map starts at 5 with a step of 10, while dot c lies at 10 (c + 1), so a cell
        // index is half a cell past the id.
        const float off = ring ? 0.0f : -0.5f;
        from[2 * j] = pos[2 * rank[j]] + static_cast<float>(minc) + off;
        from[2 * j + 1] = pos[2 * rank[j] + 1] + static_cast<float>(minr) + off;
    }
    float A[9];
    cfg = regresCfg(2);
    const int32_t afit = _QXBI_HomoEstRegres_32f(from, k.constel, 4, A, &meanDist, &conv, &cfg, aux);
    if (afit != 1) return afit;
    // Every mapped id is checked before any is rewritten, so a rejected map leaves the ids as
    // sorted at 291.
    for (int i = 0; i < n; ++i) {
        const float c = static_cast<float>(idsOut[2 * i]), r = static_cast<float>(idsOut[2 * i + 1]);
        const float nc = A[0] * c + A[1] * r + A[2], nr = A[3] * c + A[4] * r + A[5];
        if (!std::isfinite(nc) || !std::isfinite(nr) || std::fabs(nc) > 1e6f || std::fabs(nr) > 1e6f) return 0;
    }
    for (int i = 0; i < n; ++i) {
        const float c = static_cast<float>(idsOut[2 * i]), r = static_cast<float>(idsOut[2 * i + 1]);
        idsOut[2 * i] = roundAway(A[0] * c + A[1] * r + A[2]);
        idsOut[2 * i + 1] = roundAway(A[3] * c + A[4] * r + A[5]);
    }
    // Re-sorts points and ids by the new ids, then takes the new pattern from them.
    QXBI_CB_corner_row_low_sort(ptsOut, idsOut, n, aux);
    newPattern(idsOut, n, patternOut);
    return 1;
}

}  // namespace

extern "C" {

void _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize) {
    *size = totalSize(kDot, imgSize);
}

int32_t _QXB_CALIB_checkerboard_corner_dot_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                                int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch) {
    // The dot template ignores polarity; 1 is passed only to fill the argument.
    return detect(kDot, false, 1, img, step, size, ptsIn, idsIn, patternIn, n, ptsOut, idsOut, patternOut, scratch);
}

void _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize) {
    *size = totalSize(kRing, imgSize);
}

int32_t _QXB_CALIB_circleboard_ring_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                         const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                         int32_t* idsOut, QXBI_SIZE* patternOut, int32_t polarity, void* scratch) {
    // Rings pass the caller's polarity, which picks the template's dark parts at 343.
    return detect(kRing, true, polarity, img, step, size, ptsIn, idsIn, patternIn, n, ptsOut, idsOut, patternOut,
                  scratch);
}

}  // extern "C"
