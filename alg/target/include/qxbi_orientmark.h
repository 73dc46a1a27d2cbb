// Orientation marks of checkerboards and circle grids: after the grid
// ordering, a detector finds the board's mark and renumbers the ids so that
// the mark always lands at the same place of the id frame. Shared image
// helpers of the detectors and the corner-bar detector.
//
// Detectors copy their inputs to the outputs, turn the board landscape
// (QXBI_CB_long_width_short_height) and re-sort the points row by row by
// their new ids. They hold at most 2500 points; more give 0, and so does a
// scratch not on a 4-byte boundary (its f32, i32 and u32 arrays), before
// anything is written. Everything works in caller memory; no state.
#ifndef QX_QXBI_ORIENTMARK_H_
#define QX_QXBI_ORIENTMARK_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXB_CALIB_SIGN_MAX_POINTS 2500

// Maps every (x, y) by one of eight square symmetries, W1 = w - 1 and
// H1 = h - 1: 0 (y, x); 1 (x, y); 2 (W1 - x, y); 3 (y, W1 - x);
// 4 (H1 - y, W1 - x); 5 (W1 - x, H1 - y); 6 (x, H1 - y); 7 (H1 - y, x);
// other codes leave the points unchanged.
void QXB_CALIB_points_orient_transform(int32_t* pts, QXBI_SIZE size, int32_t n, int32_t code);

// Mean absolute difference of a template at the positions y = y0, y0 + sy,
// ... while y + th / 2 < H and x = x0, x0 + sx, ... while x + tw / 2 < W: a
// block of (tw & ~1) + 1 columns and 2 (th / 2) + 1 rows from
// (x - tw / 2, y - th / 2) against the template read with that row length,
// the sum divided by tw th. Image pixels outside the image read the nearest
// border pixel. mapSize receives {positions per row, rows}. Steps below 1
// or an even template side give an empty map.
void QXB_CALIB_template_sad_map_8u(const uint8_t* img, QXBI_SIZE size, const uint8_t* tmpl, QXBI_SIZE tsize, int32_t x0,
                                   int32_t y0, int32_t stepX, int32_t stepY, uint8_t* map, QXBI_SIZE* mapSize);

// out(u, v) = bilinear sample (4-bit fractions) of img at H (u, v, 1); 0
// where the position is not finite or its 2 x 2 neighbourhood leaves the
// image. img has step = width.
void QXB_CALIB_warp_patch_homo_8u(const uint8_t* img, QXBI_SIZE size, const float H[9], uint8_t* out,
                                  QXBI_SIZE outSize);

// Normalised line a x + b y + c = 0 through p1 and p2, c taken at their
// midpoint.
void QXB_CALIB_line_from_two_points(float line[3], const float p1[2], const float p2[2]);

// Turns a 33 x 33 map: mode 1 copies, 2 moves (x, y) to (32 - y, x), 3 to
// (32 - x, 32 - y), 4 to (y, 32 - x); other modes give all zero.
void QXB_CALIB_sign_template_rotate(const uint8_t* src, uint8_t* dst, int32_t mode);

// Corner-bar detector: a dark bar on the diagonal beyond one outer corner.
// Scratch: 2 A(w h) + A(4 w h) + A(max(landscape turn, row sort for 2500
// points)), A() rounding up to 128.
void _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize);
// Returns 1 with the ids renumbered so that the bar lies beyond id (0, 0)
// (no bar found: the ordering's ids, normalised); 0 for a bar beyond the
// off-diagonal corners of a board that is not square, a board with more
// than 2500 points or fewer than 2 x 2, or a grid point missing.
int32_t _QXB_CALIB_checkerboard_corner_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                            const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                            int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch);

// Constellation detectors: four marked cells (dots in checkerboard squares,
// rings around circles of a circle grid) found in an upright resampling of
// the board; an affine map from the cells found to fixed id positions
// renumbers every id (new ids may be negative). The id span may be at most
// 49 (50 x 50 points); larger boards, maps of fewer than four cells, a
// fourth-best cell differing by 39 or more, a constellation whose distance
// sums do not match, or a failed fit give 0 (the outputs then hold the
// normalised input). polarity 1: dark circles with dark rings on a light
// ground; any other value: the inverse.
void _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize);
int32_t _QXB_CALIB_checkerboard_corner_dot_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                                int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch);
void _QXB_CALIB_circleboard_ring_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize);
int32_t _QXB_CALIB_circleboard_ring_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                         const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                         int32_t* idsOut, QXBI_SIZE* patternOut, int32_t polarity, void* scratch);

// Triangle detectors: the board is resampled at 34 upright pixels per
// square through a homography fitted to the points, and a 33 x 33 patch at
// each of eight places is compared with a triangle template turned to match;
// the best place's id transform code renumbers the ids (so that the mark
// ends above the outer square of id (0, 0)). Dark triangle: outside the
// board beside the corner squares; light triangle: inside the corner
// squares. 0 when the fit fails, no place fits well enough, the id span
// exceeds 49 or the pattern size disagrees with the ids.
void _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(QXBI_SIZE imgSize, uint64_t* size);
int32_t _QXB_CALIB_checkerboard_corner_trg_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                                int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch);
void _QXB_CALIB_checkerboard_corner_utrg_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize);
int32_t _QXB_CALIB_checkerboard_corner_utrg_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                                 const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                                 int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch);

// Patch matches on an upright image (33 x 33 maps, turned by `mode` as
// QXB_CALIB_sign_template_rotate does). match4: threshold from the whole
// patch's mean, *mean the patch mean over the mean mask; match3: threshold
// from the mean over the mask. *score: sum of the weights where the mask is
// set and the binarised patch differs from the template.
void QXB_CALIB_sign_patch_match4(const uint8_t* img, int32_t step, uint8_t* patch, QXBI_POINT pos, QXBI_SIZE psize,
                                 const uint8_t* tmpl, uint8_t* tmplT, const uint8_t* mask, uint8_t* maskT,
                                 const uint8_t* weight, uint8_t* weightT, const uint8_t* meanMask, uint8_t* meanMaskT,
                                 int32_t mode, int32_t* mean, int32_t* score);
void QXB_CALIB_sign_patch_match3(const uint8_t* img, int32_t step, uint8_t* patch, QXBI_POINT pos, QXBI_SIZE psize,
                                 const uint8_t* tmpl, uint8_t* tmplT, const uint8_t* mask, uint8_t* maskT,
                                 const uint8_t* weight, uint8_t* weightT, int32_t mode, int32_t* score);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_ORIENTMARK_H_
