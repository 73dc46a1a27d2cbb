// Small numeric tools of the camera, stereo and multi-camera calibration:
// double-precision matrix helpers, the three-angle rotation parameterisation
// of the Levenberg-Marquardt calibrations, the even thinning of a view's
// points and the pairing of two corner lists by board id.
//
// Rotation angles (a, b, c), radians, stand for
//   R(a, b, c) = (Rz(b) * Ry(a) * Rx(c))^T
//     = [ca cb,              ca sb,              -sa;
//        sa cb sc - sb cc,   cb cc + sa sb sc,   ca sc;
//        sa cb cc + sb sc,   sa sb cc - cb sc,   ca cc]
// with Rx, Ry, Rz the elementary rotations and ca = cos a and so on.
// Matrices are row-major doubles; a QXBI_SIZE carries {columns, rows}.
// Corner lists hold image points as (x, y) float pairs and board ids as
// (column, row) int32 pairs, ordered row by row and, within a row, by column.
//
// Nothing here allocates or keeps state; all functions are reentrant.
#ifndef QX_QXBI_CALIB_MATH_H_
#define QX_QXBI_CALIB_MATH_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// dst (size.width rows x size.height columns) = transpose of src
// (size.height rows x size.width columns). Nothing for fewer than 1 row. dst
// must not alias src.
void QXBI_Calib_Matrix_transpositon(const double* src, QXBI_SIZE size, double* dst);

// Clears rows x cols elements of dst, then writes 1 at [i][i] for
// i < min(rows, cols).
void QXBI_Calib_Matrix_eye(int32_t rows, int32_t cols, double* dst);

// *out = Euclidean norm of the n values of v (0 for n < 1). When the sum of
// squares overflows or falls below DBL_MIN, the values are summed again scaled
// by the largest magnitude, so a norm in the double range comes out finite.
void QXBI_Calib_NormL2_64f(const double* v, int32_t n, double* out);

// R = R(angles) as above. No checks.
void _QXBI_Calib_eulerian_to_matrix(const double angles[3], double R[9]);

// Checked form: null angles or R QXB_STS_ERR_NULL_PTR, else 0.
QXB_ALG_STATUS QXBI_Calib_eulerian_to_matrix(const double angles[3], double R[9]);

// Rt = R(angles)^T = Rz(b) Ry(a) Rx(c). No checks.
void QXBI_Calib_eulerian_to_mat_invert(const double angles[3], double Rt[9]);

// Angles with R(angles) = R for a rotation R. a = -asin(r2) first; a sine
// argument outside (-1, 1) is replaced by its integer part; b and c are
// folded into [-pi/2, 3pi/2] by the signs of the cosines (pi is the single-
// precision value widened to double). When the rebuilt matrix disagrees in
// sign with R anywhere, the alternative a = asin(r2) + pi is taken. When R is
// a rotation (R R^T = I within 1e-9, det R > 0) whose angles so found give a
// matrix more than 1e-6 off R in some element (near a = +-pi/2), a = atan2(
// -r2, hypot(r0, r1)), b = atan2(r1, r0), c = atan2(r5, r8) (b and c folded
// into [-pi/2, 3pi/2] with the double pi) are taken when they give R more
// closely; and with hypot(r0, r1) below 1e-8 (only b - c or b + c fixed)
// always those angles with c = 0 and b = atan2(-r3, r4). For a rotation only
// to single precision (R R^T = I within 1e-6, det R > 0: float poses) whose
// angles give R back more than 1e-6 off, the atan2 angles or those with c = 0
// and b = atan2(-r3, r4) replace them, whichever rebuild R most closely (when
// more closely). Before those two: for a rotation (within 1e-9) with
// hypot(r0, r1) below 1e-3, or whose sine r1 / cos a or r5 / cos a came
// within 1e-6 of +-1, b and c are found again from atan2(r1, r0) and
// atan2(r5, r8) (both signs turned with cos a, same branches and single-
// precision pi folding as the sines), and those angles replace the first when
// they give R more closely. For input that is not a rotation the result is whatever the
// formulas give (possibly NaN); nothing is reported. No checks.
void _QXBI_Calib_matrix_to_eulerian(const double R[9], double angles[3]);

// Checked form: null R or angles QXB_STS_ERR_NULL_PTR, else 0.
QXB_ALG_STATUS QXBI_Calib_matrix_to_eulerian(const double R[9], double angles[3]);

// Indices of at most `limit` points spread evenly over n: with n <= limit
// idx = 0..n-1; otherwise step = (n - 1) / (limit - 1) in single precision and
// idx[i] = i * step rounded half away from zero for i < limit (first 0, last
// n - 1), a position rounded past n - 1 giving n - 1, so every index lies in
// 0..n-1 for any n. *count receives the number of indices. idx holds
// min(n, limit) values. A limit of 1 gives the single index 0; a limit or n
// below 1 gives no index.
void QXBI_Calib_point_sample_index(int32_t n, int32_t limit, int32_t* idx, int32_t* count);

// Pairs two corner lists by board id (key row * 50 + column; both lists in
// increasing key order): the pairs with equal keys are appended, in order, to
// the four outputs, at most 2500 merge steps. When nA and nB are both 2500 all
// 2500 elements are copied without comparing ids. Every output holds at least
// 2500 elements; *count receives the number of pairs.
void _QXBI_same_obj_point_corner_get(const float* pointsA, const int32_t* idsA, int32_t nA, const float* pointsB,
                                     const int32_t* idsB, int32_t nB, float* outPointsA, int32_t* outIdsA,
                                     float* outPointsB, int32_t* outIdsB, int32_t* count);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_MATH_H_
