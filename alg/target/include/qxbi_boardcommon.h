// Helpers shared by the board detectors, the corner sort and the calibration:
// a rectangle check, index sorts by key, sliding rectangle sums, window
// statistics and self- and cross-similarity of square windows, two sign
// templates and the corner angle measured with them, sub-sampling, the
// maximum of an integer region, and the direction and distance of two points.
//
// Images are a pointer to the first element, a row step counted in elements
// and a QXBI_SIZE {W, H}. Windowed helpers take the window position {x, y}
// (a QXBI_POINT) and size {w, h} after the image. Status: 0, or QXB_STS_ERR
// for a rejected argument, with nothing written.
//
// Nothing allocates and nothing keeps state: every helper may run on several
// threads at once on disjoint outputs.
#ifndef QX_QXBI_BOARDCOMMON_H_
#define QX_QXBI_BOARDCOMMON_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// A point of f32 coordinates, passed by value.
typedef struct QXBI_POINT_32F {
    float x;
    float y;
} QXBI_POINT_32F;

#ifdef __cplusplus
static_assert(sizeof(QXBI_POINT_32F) == 8, "QXBI_POINT_32F layout");
#endif

// 0 when x, y, w, h >= 0, x + w <= W and y + h <= H (compared in 64 bits, so
// no sum wraps); else QXB_STS_ERR. An empty rectangle on the border passes.
QXB_ALG_STATUS QXBI_Commom_check_rect(QXBI_SIZE imageSize, QXBI_POINT pos, QXBI_SIZE rectSize);

// Index sorts: index[0..n-1] (in and out) reordered by keys[index position],
// i.e. the pair {keys[i], index[i]} travels as one; keys are not changed.
// mode 1 ascending, any other value descending. Stable: equal keys (and
// comparisons with NaN) keep their input order. n < 1 does nothing. scratch
// holds QXBI_Commom_Sort_BufferSize bytes, at any address, and serves every
// key type.
void QXBI_Calib_Common_sort_64f(const double* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch);
void QXBI_Calib_Common_sort_32f(const float* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch);
void QXBI_Calib_Common_sort_32s(const int32_t* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch);
void QXBI_Calib_Common_sort_8u(const uint8_t* keys, int32_t n, int32_t* index, uint32_t mode, void* scratch);
// Writes 16 n rounded up to a multiple of 128 (n < 1 counts as 0).
void QXBI_Commom_Sort_BufferSize(uint64_t* bytes, int32_t n);

// Writes 4 W H rounded up to a multiple of 128, in 64 bits (a negative side
// counts as 0).
void QXBI_Commom_rect_sum_32s_bufferSize_8u(QXBI_SIZE imageSize, uint64_t* bytes);
// dst(x, y) = sum of src over columns x..x+w-1, rows y..y+h-1 for
// 0 <= x <= W - w, 0 <= y <= H - h; the other dst elements of the W x H image
// become 0 (w = h = 1 copies src). Sums wrap modulo 2^32. QXB_STS_ERR when
// w < 1, h < 1, w > W or h > H, or scratch is not on a 4-byte boundary.
// scratch: QXBI_Commom_rect_sum_32s_bufferSize_8u.
QXB_ALG_STATUS QXBI_Commom_rect_sum_32s(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                                        QXBI_SIZE imageSize, QXBI_SIZE win, void* scratch);

// Correlation of the n x n window (centre pixel excluded) with itself turned
// by 90 and by 180 degrees: near -1 and +1 on a checkerboard corner. Sums in
// 64 bits. A window that is flat apart from its centre has no correlation and
// gives 0 for both. QXB_STS_ERR for a window outside the image, not square or
// smaller than 2 x 2.
QXB_ALG_STATUS QXBI_Commom_simil_solor_value(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                             QXBI_SIZE win, float* rot90, float* rot180);

// Normalised cross-correlation, centre pixels excluded, of window A with
// window B turned by 0, 90 and 180 degrees, from the caller's means and
// deviations (as QXBI_Commom_neigb_img_info returns them). A zero product of
// the deviations gives 0 for each value. QXB_STS_ERR when a window lies
// outside its image, is not square or smaller than 2 x 2, or the two differ,
// and for a mean or deviation that is not finite or so extreme that a value
// would not be finite (nothing written).
QXB_ALG_STATUS QXBI_Commom_simil_comp_value(const uint8_t* img1, int32_t step1, QXBI_SIZE size1, QXBI_POINT pos1,
                                            QXBI_SIZE win1, const uint8_t* img2, int32_t step2, QXBI_SIZE size2,
                                            QXBI_POINT pos2, QXBI_SIZE win2, float* v0, float* v90, float* v180,
                                            float meanA, float meanB, float devA, float devB);

// Mean of the w x h window without its centre pixel (column x + w/2, row
// y + h/2) and the root of the summed squared deviations (not divided by the
// count). QXB_STS_ERR for a window outside the image, one with fewer than two
// pixels, or a negative squared deviation.
QXB_ALG_STATUS QXBI_Commom_neigb_img_info(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                          QXBI_SIZE win, float* mean, float* dev);

// Two (2r+1) x (2r+1) sign templates relative to the centre (dx, dy): A is -1
// where dx, dy have the same sign, +1 where they differ, 0 on the centre row
// and column; B is +1 where |dx| > |dy|, -1 where |dy| > |dx|, 0 on the
// diagonals.
void QXBI_Commom_angle_weight_matrix(int32_t r, float* A, float* B);

// atan2(sum pixel x B, sum pixel x A) / 2 over the w x h window (weights rows
// advance by weightStep elements); 0 for an empty window. QXB_STS_ERR for a
// window outside the image.
QXB_ALG_STATUS QXBI_Commom_point_angle_calculate(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                                 QXBI_SIZE win, const float* A, const float* B, int32_t weightStep,
                                                 float* angle);

// dst(r, c) = src(r k, c k) for r < dstSize.height, c < dstSize.width.
void QXBI_Commom_sample_img(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
                            int32_t k);

// Maximum of the w x h window and its image position; the first of equal
// maxima in row-major order wins. Starts from -2147483647 at (-1, -1), which
// an empty window (or one with nothing larger) returns.
void QXBI_Commom_find_img_value_max_32s(const int32_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                        QXBI_SIZE win, int32_t* maxValue, QXBI_POINT* maxPos);

// out = (p1 - p2) / |p1 - p2|, of unit length for every pair of distinct
// finite points (pairs whose squared distance is not a normal float are
// measured in a power-of-two unit; the others by the plain formula).
void QXBI_Commom_two_point_v(float out[2], QXBI_POINT_32F p1, QXBI_POINT_32F p2);
// out = |p1 - p2| (inf above FLT_MAX), measured as the direction is.
void QXBI_Calib_Common_two_point_dis(float* out, QXBI_POINT_32F p1, QXBI_POINT_32F p2);

// Rounded mean (halves up) of the window pixels p with lower <= p <= upper
// (the low byte of lower; both inclusive); 128 when none qualifies or the
// window is empty. QXB_STS_ERR for a window outside the image.
QXB_ALG_STATUS QXBI_Commom_img_gray_mean_cal(const uint8_t* img, int32_t step, QXBI_SIZE imageSize, QXBI_POINT pos,
                                             QXBI_SIZE win, int32_t lower, uint8_t upper, uint8_t* mean);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_BOARDCOMMON_H_
