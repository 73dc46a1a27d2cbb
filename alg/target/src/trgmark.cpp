// Dark and light triangle orientation marks.
#include <algorithm>
#include <cstring>

#include "homo_internal.h"
#include "qxbi_cbsort.h"
#include "qxbi_homoregres.h"
#include "qxbi_orientmark.h"
#include "qx_scratch.h"

namespace {

using qx::common::countOf;
using qx::common::ScratchCarver;

// Upper bound on the point count n; the board, image and aux blocks are sized for this many
// points.
constexpr int kMaxPts = QXB_CALIB_SIGN_MAX_POINTS;
// Pixels per board square in the upright image: a corner with offset id (c, r) and border b lands
// at ((c + b) * 34, (r + b) * 34).
constexpr int kSq = 34;
// One 33 x 33 map or patch is 1089 bytes.
constexpr int kMapBytes = 33 * 33;
// Spacing between the nine maps in the maps block: at least kMapBytes, and a multiple of 64 (18 *
// 64).
constexpr uint64_t kMapStride = 1152;
// Largest upright image: id span 49 plus two squares on each side (dark
// triangle), 34 pixels per square, one extra row and column.
constexpr uint64_t kUprightBytes = (53ull * kSq + 1) * (53ull * kSq + 1);

// The aux block is shared by the long/short sort, the row sort and the regression, which run one
// after another, so it only needs the largest of the three sizes.
uint64_t auxScratch() {
    uint64_t a = 0, b = 0, c = 0;
    QXBI_CB_long_width_short_height_BufferSize(&a, kMaxPts);
    QXBI_CB_corner_row_low_sort_BufferSize(&b, kMaxPts);
    _QXBI_HomoEstRegresBufferSize_32f(kMaxPts, &c);
    return std::max(a, std::max(b, c));
}

// Pointers into one scratch block, in the order carve takes them. total is the byte count of the
// whole layout, or UINT64_MAX when counting overflowed.
struct Blocks {
    float* board;
    float* image;
    uint8_t* copy;
    uint8_t* upright;
    uint8_t* maps;  // nine maps of kMapStride bytes
    uint8_t* aux;
    uint64_t total;
};

// The reader's blocks for an image of `s` from `scratch` (null: sizes only;
// sides below 2^31 keep every count within 64 bits).
Blocks carve(QXBI_SIZE s, void* scratch) {
    // Size of the packed image copy: prepare stores rows of exactly width bytes, one byte per
    // pixel.
    const uint64_t wh = countOf(s.width) * countOf(s.height);
    ScratchCarver c(scratch);
    Blocks b{};
    // Board and image hold an (x, y) pair of floats for each of up to kMaxPts points.
    b.board = c.take<float>(2, kMaxPts);
    b.image = c.take<float>(2, kMaxPts);
    b.copy = c.take<uint8_t>(wh);
    b.upright = c.take<uint8_t>(kUprightBytes);
    b.maps = c.take<uint8_t>(9, kMapStride);
    b.aux = c.take<uint8_t>(auxScratch());
    // An overflowed layout reports UINT64_MAX rather than a wrapped, too-small size.
    b.total = c.overflow() ? UINT64_MAX : c.bytes();
    return b;
}

// Sizes only: with a null scratch no block is written. Both BufferSize entry points report this
// value.
uint64_t totalSize(QXBI_SIZE s) { return carve(s, nullptr).total; }

// Draws the left half (columns 0..16) with f(r, c) and mirrors it.
template <class F>
void drawMirrored(uint8_t* m, F f) {
    // Column 16 is the centre: for c = 16 both writes hit the same cell, and c = 0 also fills
    // column 32.
    for (int r = 0; r < 33; ++r)
        for (int c = 0; c <= 16; ++c) {
            const uint8_t v = f(r, c);
            m[r * 33 + c] = v;
            m[r * 33 + 32 - c] = v;
        }
}

void drawDarkMaps(uint8_t* tmpl, uint8_t* mask, uint8_t* weight, uint8_t* meanMask) {
    // Dark triangle: a cell is 0 where r < c, so row 0 is dark from column 1 to 31 and the dark
    // region narrows to the centre column. For example (0, 5) is dark, and so is its mirror (0,
    // 27).
    drawMirrored(tmpl, [](int r, int c) -> uint8_t { return r < c ? 0 : 255; });
    // Only rows 0 to 15 take part in the score.
    drawMirrored(mask, [](int r, int) -> uint8_t { return r <= 15 ? 1 : 0; });
    // A mismatch costs 1 inside the dark region within 4 of its slanted edge or within 4 columns
    // of the border, plus three listed cells. It costs 3 everywhere else, including the whole
    // light region.
    drawMirrored(weight, [](int r, int c) -> uint8_t {
        if (r < c && (c < 4 || r > c - 4)) return 1;
        if ((r == 0 && c == 4) || (r == 5 && c == 9) || (r == 10 && c == 14)) return 1;
        return 3;
    });
    // Cells averaged for the mark's mean, at the top centre: 7 cells in each of rows 0 and 1, 3 in
    // row 2, and 1 in each of rows 3 and 4, 19 in all.
    drawMirrored(meanMask, [](int r, int c) -> uint8_t {
        if (r <= 1 && c >= 13) return 1;
        if (r == 2 && c >= 15) return 1;
        if ((r == 3 || r == 4) && c == 16) return 1;
        return 0;
    });
}

void drawLightMaps(uint8_t* tmpl, uint8_t* mask, uint8_t* weight) {
    // Light triangle: a cell is 255 where r <= c, the complement of the dark template, with the
    // diagonal itself light.
    drawMirrored(tmpl, [](int r, int c) -> uint8_t { return r <= c ? 255 : 0; });
    // Rows 0 to 16 take part, one more row than the dark mask.
    drawMirrored(mask, [](int r, int) -> uint8_t { return r <= 16 ? 1 : 0; });
    // The cheap band is the 4 cells just below the diagonal, on the dark side of the edge.
    drawMirrored(weight, [](int r, int c) -> uint8_t { return (c <= r && r < c + 4) ? 1 : 3; });
}

// Copies 33 rows of 33 bytes starting at pos. Nothing is bounds-checked, so callers must pick
// positions whose patch lies inside the image.
void copyPatch(const uint8_t* img, int32_t step, uint8_t* patch, QXBI_POINT pos) {
    for (int y = 0; y < 33; ++y) std::memcpy(patch + y * 33, img + static_cast<int64_t>(pos.y + y) * step + pos.x, 33);
}

// Binarises each cell at threshold t (below t gives 0, otherwise 255) and adds the weight of every
// masked cell that disagrees with the template. 0 is a perfect match; the maximum is the sum of
// the masked weights.
int32_t scoreOf(const uint8_t* patch, int32_t t, const uint8_t* tmplT, const uint8_t* maskT, const uint8_t* weightT) {
    int32_t score = 0;
    for (int i = 0; i < kMapBytes; ++i) {
        const uint8_t b = patch[i] < t ? 0 : 255;
        if (maskT[i] != 0 && b != tmplT[i]) score += weightT[i];
    }
    return score;
}

// The single regression configuration used by every fit in this file.
QXBI_HOMO_REGRES_CFG regresCfg() { return QXBI_HOMO_REGRES_CFG{0, 1, 1, 40, 1e-7f, 0.02f}; }

// The Blocks pointers, plus what prepare measures: the smallest offset ids, the id spans, and the
// pattern size after normalisation.
struct Common {
    float* board;
    float* image;
    uint8_t* copy;
    uint8_t* upright;
    uint8_t* maps;  // nine maps of kMapStride bytes
    uint8_t* aux;
    int32_t minc, minr, spanc, spanr;
    QXBI_SIZE pat;
};

// Copies and normalises the inputs, copies the image and measures the id
// span; false when the span exceeds the reserved upright image.
bool prepare(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn, const int32_t* idsIn,
             QXBI_SIZE patternIn, int32_t n, float* ptsOut, int32_t* idsOut, void* scratch, Common& c) {
    // memmove, so the output arrays may be the same as the input arrays.
    std::memmove(ptsOut, ptsIn, sizeof(float) * 2 * static_cast<size_t>(n));
    std::memmove(idsOut, idsIn, sizeof(int32_t) * 2 * static_cast<size_t>(n));
    const Blocks b = carve(size, scratch);
    c.board = b.board;
    c.image = b.image;
    c.copy = b.copy;
    c.upright = b.upright;
    c.maps = b.maps;
    c.aux = b.aux;
    c.pat = patternIn;
    // Normalises points, ids and the pattern size in place on the output copies, using aux as
    // scratch.
    QXBI_CB_long_width_short_height(ptsOut, idsOut, &c.pat, n, c.aux);
    // The copy is packed with a row step of width; fitAndWarp warps from it rather than from img.
    for (int32_t y = 0; y < size.height; ++y)
        std::memcpy(c.copy + static_cast<uint64_t>(y) * size.width, img + static_cast<int64_t>(y) * step,
                    static_cast<size_t>(size.width));
    // Minima and maxima start at 0, so the range always includes 0. For example, column ids 3..10
    // give minc 0 and spanc 10, not 7.
    int32_t maxc = 0, maxr = 0;
    c.minc = 0;
    c.minr = 0;
    for (int i = 0; i < n; ++i) {
        c.minc = std::min(c.minc, idsOut[2 * i]);
        c.minr = std::min(c.minr, idsOut[2 * i + 1]);
        maxc = std::max(maxc, idsOut[2 * i]);
        maxr = std::max(maxr, idsOut[2 * i + 1]);
    }
    // Differences are taken in 64 bits so extreme ids cannot overflow.
    const int64_t sc = static_cast<int64_t>(maxc) - c.minc, sr = static_cast<int64_t>(maxr) - c.minr;
    // A span of 49 is the most kUprightBytes was reserved for. Anything wider would overrun the
    // upright block.
    if (sc > 49 || sr > 49) return false;
    c.spanc = static_cast<int32_t>(sc);
    c.spanr = static_cast<int32_t>(sr);
    return true;
}

// Fits H on the points selected by `take` (board position from the id
// offset `border`), warps the image into the upright image of `up`.
template <class Take>
int32_t fitAndWarp(Common& c, QXBI_SIZE size, const float* pts, const int32_t* ids, int32_t n, int border, QXBI_SIZE up,
                   Take take) {
    // Collects board/image pairs for the points take accepts. With border 2, offset column 0 maps
    // to board x 68.
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t cc = ids[2 * i] - c.minc, rr = ids[2 * i + 1] - c.minr;
        if (!take(cc, rr)) continue;
        c.board[2 * m] = static_cast<float>((cc + border) * kSq);
        c.board[2 * m + 1] = static_cast<float>((rr + border) * kSq);
        c.image[2 * m] = pts[2 * i];
        c.image[2 * m + 1] = pts[2 * i + 1];
        ++m;
    }
    // A homography needs at least 4 correspondences. Returning 0 reports failure without fitting.
    if (m < 4) return 0;
    float H[9];
    float meanDist = 0;
    uint32_t conv = 0;
    const QXBI_HOMO_REGRES_CFG cfg = regresCfg();
    // Fits the map from board coordinates to image coordinates. Any result other than 1 is passed
    // straight back to the caller.
    const int32_t fit = _QXBI_HomoEstRegres_32f(c.board, c.image, m, H, &meanDist, &conv, &cfg, c.aux);
    if (fit != 1) return fit;
    // Resamples the packed copy through H, filling the upright image of size up. The board's
    // square grid is then axis-aligned at kSq pixels per square.
    QXB_CALIB_warp_patch_homo_8u(c.copy, size, H, c.upright, up);
    return 1;
}

// Applies orientation code `code` to the ids, re-sorts points and ids together, then takes the
// pattern size from the id bounding box. For example, columns 0..7 and rows 0..5 give 8 x 6.
void finish(float* pts, int32_t* ids, int32_t n, int code, QXBI_SIZE pat, QXBI_SIZE* patternOut, uint8_t* aux) {
    QXB_CALIB_points_orient_transform(ids, pat, n, code);
    QXBI_CB_corner_row_low_sort(pts, ids, n, aux);
    // Callers only reach this with n >= 4, so ids[0] and ids[1] exist.
    int32_t c0 = ids[0], c1 = ids[0], r0 = ids[1], r1 = ids[1];
    for (int i = 1; i < n; ++i) {
        c0 = std::min(c0, ids[2 * i]);
        c1 = std::max(c1, ids[2 * i]);
        r0 = std::min(r0, ids[2 * i + 1]);
        r1 = std::max(r1, ids[2 * i + 1]);
    }
    *patternOut = QXBI_SIZE{c1 - c0 + 1, r1 - r0 + 1};
}

// True when the w x h rectangle at (x, y) lies entirely inside the upright image.
bool rectInside(QXBI_SIZE up, int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && x + w <= up.width && y + h <= up.height;
}

// Plain sum with no bounds check; callers test with rectInside first.
int64_t rectSum(const uint8_t* img, int32_t step, int x, int y, int w, int h) {
    int64_t s = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) s += img[static_cast<int64_t>(y + j) * step + x + i];
    return s;
}

}  // namespace

extern "C" {

// Rotates all four maps by mode, then copies the patch. mean is the integer average over the
// rotated mean-mask cells. The binarising threshold comes from the whole patch.
void QXB_CALIB_sign_patch_match4(const uint8_t* img, int32_t step, uint8_t* patch, QXBI_POINT pos, QXBI_SIZE psize,
                                 const uint8_t* tmpl, uint8_t* tmplT, const uint8_t* mask, uint8_t* maskT,
                                 const uint8_t* weight, uint8_t* weightT, const uint8_t* meanMask, uint8_t* meanMaskT,
                                 int32_t mode, int32_t* mean, int32_t* score) {
    (void)psize;  // always 33 x 33
    // Each map is rotated into its T buffer, so the unrotated maps stay intact for the next call.
    QXB_CALIB_sign_template_rotate(tmpl, tmplT, mode);
    QXB_CALIB_sign_template_rotate(mask, maskT, mode);
    QXB_CALIB_sign_template_rotate(weight, weightT, mode);
    QXB_CALIB_sign_template_rotate(meanMask, meanMaskT, mode);
    copyPatch(img, step, patch, pos);
    int32_t all = 0, ms = 0, mc = 0;
    for (int i = 0; i < kMapBytes; ++i) {
        all += patch[i];
        if (meanMaskT[i]) {
            ms += patch[i];
            ++mc;
        }
    }
    *mean = mc > 0 ? ms / mc : 0;
    // Threshold is 5 below the patch average, never below 5. For example, an average of 120 gives
    // 115, and an average of 8 gives 5.
    const int32_t t = std::max(all / kMapBytes - 5, 5);
    *score = scoreOf(patch, t, tmplT, maskT, weightT);
}

// Like the four-map match, but without a mean mask: the threshold comes from the average of the
// masked cells only.
void QXB_CALIB_sign_patch_match3(const uint8_t* img, int32_t step, uint8_t* patch, QXBI_POINT pos, QXBI_SIZE psize,
                                 const uint8_t* tmpl, uint8_t* tmplT, const uint8_t* mask, uint8_t* maskT,
                                 const uint8_t* weight, uint8_t* weightT, int32_t mode, int32_t* score) {
    (void)psize;
    QXB_CALIB_sign_template_rotate(tmpl, tmplT, mode);
    QXB_CALIB_sign_template_rotate(mask, maskT, mode);
    QXB_CALIB_sign_template_rotate(weight, weightT, mode);
    copyPatch(img, step, patch, pos);
    int32_t s = 0, cnt = 0;
    for (int i = 0; i < kMapBytes; ++i) {
        if (maskT[i]) {
            s += patch[i];
            ++cnt;
        }
    }
    // An empty mask counts as average 0, so the threshold becomes 5.
    const int32_t t = std::max((cnt > 0 ? s / cnt : 0) - 5, 5);
    *score = scoreOf(patch, t, tmplT, maskT, weightT);
}

// Both readers carve the same layout, so both size queries return the same value.
void _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(QXBI_SIZE imgSize, uint64_t* size) {
    *size = totalSize(imgSize);
}

// Same result as the dark reader's query; note the reversed parameter order.
void _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize) {
    *size = totalSize(imgSize);
}

int32_t _QXB_CALIB_checkerboard_corner_trg_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                                int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch) {
    // Rejects too few or too many points, an empty image, or scratch that is not 4-byte aligned,
    // before touching any output.
    if (n < 4 || n > kMaxPts || size.width < 1 || size.height < 1 || !qx::target::aligned4(scratch)) return 0;
    Common c{};
    if (!prepare(img, step, size, ptsIn, idsIn, patternIn, n, ptsOut, idsOut, scratch, c)) return 0;
    // Upright size: the id span plus two squares on each side. For example, span 10 gives 14 * 34
    // = 476, and up becomes 477 x 477.
    const int32_t XW = (c.spanc + 4) * kSq, YH = (c.spanr + 4) * kSq;
    const QXBI_SIZE up{XW + 1, YH + 1};
    // Every point is used, with a border of 2 squares.
    const int32_t fit = fitAndWarp(c, size, ptsOut, idsOut, n, 2, up, [](int32_t, int32_t) { return true; });
    if (fit != 1) return fit;

    uint8_t* m = c.maps;
    // Nine slots of kMapStride bytes: the four drawn maps, the shared patch, and four rotated
    // copies.
    uint8_t *tmpl = m, *patch = m + kMapStride, *mask = m + 2 * kMapStride, *weight = m + 3 * kMapStride,
            *meanMask = m + 4 * kMapStride, *tmplT = m + 5 * kMapStride, *maskT = m + 6 * kMapStride,
            *weightT = m + 7 * kMapStride, *meanMaskT = m + 8 * kMapStride;
    drawDarkMaps(tmpl, mask, weight, meanMask);
    // Two candidate patches per board corner, each starting one pixel inside a square of the
    // two-square border. 1 and 35 are the outer and inner ring on the low side, XW - 67 and XW -
    // 33 on the high side.
    const QXBI_POINT places[8] = {
        {1, 35},       {35, 1},     {XW - 67, 1}, {XW - 33, 35}, {XW - 33, YH - 67}, {XW - 67, YH - 33},
        {35, YH - 33}, {1, YH - 67}};
    // Rotation applied to the maps for each place, one per entry of places.
    const int32_t modes[8] = {2, 3, 3, 4, 4, 1, 1, 2};
    int32_t score[8], mean[8];
    for (int k = 0; k < 8; ++k)
        QXB_CALIB_sign_patch_match4(c.upright, up.width, patch, places[k], QXBI_SIZE{33, 33}, tmpl, tmplT, mask, maskT,
                                    weight, weightT, meanMask, meanMaskT, modes[k], &mean[k], &score[k]);
    // Lowest score wins; on ties the earlier place is kept.
    int k = 0;
    for (int i = 1; i < 8; ++i) {
        if (score[i] < score[k]) k = i;
    }
    // Even the best match is rejected when its score exceeds 489.
    if (score[k] > 489) return 0;

    const int32_t Nc = c.pat.width, Nr = c.pat.height;
    // High-side offsets from the normalised pattern size, Nc + 1 squares in from the left or top
    // edge.
    const int32_t XR = (Nc + 1) * kSq, YB = (Nr + 1) * kSq;
    // Two rectangles per winning place, each as x, y, w, h. The second is always 26 x 26, which is
    // why its sum is divided by 676.
    const int32_t rects[8][8] = {{35, 38, 17, 26, 72, 38, 26, 26},
                                 {38, 35, 26, 17, 72, 38, 26, 26},
                                 {XR + 4, 35, 26, 17, XR - 30, 38, 26, 26},
                                 {XR + 16, 38, 18, 26, XR - 30, 38, 26, 26},
                                 {XR + 16, YB + 4, 18, 26, XR - 30, YB + 4, 26, 26},
                                 {XR + 4, YB + 16, 26, 18, XR - 30, YB + 4, 26, 26},
                                 {38, YB + 16, 26, 18, 72, YB + 4, 26, 26},
                                 {35, YB + 4, 17, 26, 72, YB + 4, 26, 26}};
    const int32_t* r = rects[k];
    // A pattern size that disagrees with the ids could put the rectangles
    // outside the upright image.
    if (!rectInside(up, r[0], r[1], r[2], r[3]) || !rectInside(up, r[4], r[5], r[6], r[7])) return 0;
    // All rectangle sizes are nonzero constants, so the division is defined; it yields the first
    // rectangle's integer mean.
    const int32_t a = static_cast<int32_t>(rectSum(c.upright, up.width, r[0], r[1], r[2], r[3]) / (r[2] * r[3]));
    const int32_t b = static_cast<int32_t>(rectSum(c.upright, up.width, r[4], r[5], r[6], r[7]) / 676);
    // Accepts only when the first rectangle is more than 10 darker than the second and lies within
    // 9 of the patch mean. For example, a = 40, b = 60 and mean 45 passes.
    if (!(a < b - 10 && a - mean[k] >= -9 && a - mean[k] <= 9)) return 0;
    // The winning place index k is the orientation code.
    finish(ptsOut, idsOut, n, k, c.pat, patternOut, c.aux);
    return 1;
}

int32_t _QXB_CALIB_checkerboard_corner_utrg_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                 const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                                 int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch) {
    if (n < 4 || n > kMaxPts || size.width < 1 || size.height < 1 || !qx::target::aligned4(scratch)) return 0;
    Common c{};
    if (!prepare(img, step, size, ptsIn, idsIn, patternIn, n, ptsOut, idsOut, scratch, c)) return 0;
    // One-square border here, so the upright image is (span + 2) squares plus one pixel per side.
    const QXBI_SIZE up{(c.spanc + 2) * kSq + 1, (c.spanr + 2) * kSq + 1};
    // Start of the square just past the last offset id on each axis, one pixel inside it.
    const int32_t Xr = (c.spanc + 1) * kSq + 1, Yb = (c.spanr + 1) * kSq + 1;
    uint8_t* m = c.maps;
    uint8_t *tmpl = m, *patch = m + kMapStride, *mask = m + 2 * kMapStride, *weight = m + 3 * kMapStride,
            *tmplT = m + 4 * kMapStride, *maskT = m + 5 * kMapStride, *weightT = m + 6 * kMapStride;
    drawLightMaps(tmpl, mask, weight);
    // Both candidates at a corner share one position and differ only in rotation.
    const QXBI_POINT places[8] = {{1, 1}, {1, 1}, {Xr, 1}, {Xr, 1}, {Xr, Yb}, {Xr, Yb}, {1, Yb}, {1, Yb}};
    const int32_t modes[8] = {4, 1, 1, 2, 2, 3, 3, 4};
    int32_t score[8];
    // Captures by reference, so after a refit it scores the re-warped upright image and overwrites
    // score.
    auto matchAll = [&]() {
        int best = 0;
        for (int k = 0; k < 8; ++k) {
            QXB_CALIB_sign_patch_match3(c.upright, up.width, patch, places[k], QXBI_SIZE{33, 33}, tmpl, tmplT, mask,
                                        maskT, weight, weightT, modes[k], &score[k]);
            if (score[k] < score[best]) best = k;
        }
        return best;
    };
    // First fit uses every point, with a border of 1 square.
    int32_t fit = fitAndWarp(c, size, ptsOut, idsOut, n, 1, up, [](int32_t, int32_t) { return true; });
    if (fit != 1) return fit;
    int k = matchAll();
    const int32_t Nc = c.pat.width, Nr = c.pat.height;
    // For patterns of at least 4 x 4, refits on the points near the chosen corner and matches
    // again.
    if (Nc >= 4 && Nr >= 4) {
        // Picks offset ids near corner k. The low side takes 0..2; with Nc = 8 the high side takes
        // columns 6 and up.
        auto near = [k, Nc, Nr](int32_t cc, int32_t rr) {
            switch (k) {
                case 0:
                case 1:
                    return cc < 3 && rr < 3;
                case 2:
                case 3:
                    return cc > Nc - 3 && rr < 3;
                case 4:
                case 5:
                    return cc > Nc - 3 && rr > Nr - 3;
                default:
                    return cc < 3 && rr > Nr - 3;
            }
        };
        int cnt = 0;
        for (int i = 0; i < n; ++i) cnt += near(idsOut[2 * i] - c.minc, idsOut[2 * i + 1] - c.minr) ? 1 : 0;
        // Fewer than 4 nearby points keeps the first fit and its scores.
        if (cnt >= 4) {
            fit = fitAndWarp(c, size, ptsOut, idsOut, n, 1, up, near);
            if (fit != 1) return fit;
            k = matchAll();
        }
    }
    // Accepts only a best score below 244.
    if (score[k] >= 244) return 0;
    finish(ptsOut, idsOut, n, k, c.pat, patternOut, c.aux);
    return 1;
}

}  // extern "C"
