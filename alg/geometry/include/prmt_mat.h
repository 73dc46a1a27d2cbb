// Matrix element and block access with bounds tests, fills, a zero test and a
// linear combination (PRMT_MAT_*), and five scalar tools (PRMT_BASE_*).
// Matrices are bare row-major arrays with 32-bit signed sizes (see
// prm_matrix.h). None of these functions tests pointers for null except
// PRMT_BASE_Rmse_* and PRMT_BASE_Chi2_*; all are reentrant.
#ifndef QX_PRMT_MAT_H_
#define QX_PRMT_MAT_H_

#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// M[r·cols + c] = value. -1 (nothing written) when r or c lies outside
// 0..rows-1 or 0..cols-1.
PR_STATUS PRMT_MAT_SetEle_f32(float* M, int32_t rows, int32_t cols, int32_t r, int32_t c, float value);
PR_STATUS PRMT_MAT_SetEle_f64(double* M, int32_t rows, int32_t cols, int32_t r, int32_t c, double value);

// *value = M[r·cols + c]. -1 (nothing read) when r or c lies outside the matrix.
PR_STATUS PRMT_MAT_GetEle_f32(const float* M, int32_t rows, int32_t cols, int32_t r, int32_t c, float* value);
PR_STATUS PRMT_MAT_GetEle_f64(const double* M, int32_t rows, int32_t cols, int32_t r, int32_t c, double* value);

// Copies the brows x bcols matrix B into M (rows x cols) with its first
// element at (r0, c0). -1 unless 0 <= r0 <= rows - brows and
// 0 <= c0 <= cols - bcols; a block with brows or bcols below 1 copies nothing.
PR_STATUS PRMT_MAT_SetBlk_f32(float* M, int32_t rows, int32_t cols, const float* B, int32_t brows, int32_t bcols,
                              int32_t r0, int32_t c0);
PR_STATUS PRMT_MAT_SetBlk_f64(double* M, int32_t rows, int32_t cols, const double* B, int32_t brows, int32_t bcols,
                              int32_t r0, int32_t c0);

// Copies the brows x bcols block of M (rows x cols) at (r0, c0) into B. The
// same bounds rule as SetBlk.
PR_STATUS PRMT_MAT_GetBlk_f32(float* B, int32_t brows, int32_t bcols, const float* M, int32_t rows, int32_t cols,
                              int32_t r0, int32_t c0);
PR_STATUS PRMT_MAT_GetBlk_f64(double* B, int32_t brows, int32_t bcols, const double* M, int32_t rows, int32_t cols,
                              int32_t r0, int32_t c0);

// Fills: all rows·cols elements 0 or 1; SetEye writes the n x n identity.
// They return 0.
PR_STATUS PRMT_MAT_SetZero_f32(float* M, int32_t rows, int32_t cols);
PR_STATUS PRMT_MAT_SetZero_f64(double* M, int32_t rows, int32_t cols);
PR_STATUS PRMT_MAT_SetOnes_f32(float* M, int32_t rows, int32_t cols);
PR_STATUS PRMT_MAT_SetOnes_f64(double* M, int32_t rows, int32_t cols);
PR_STATUS PRMT_MAT_SetEye_f32(float* M, int32_t n);
PR_STATUS PRMT_MAT_SetEye_f64(double* M, int32_t n);

// _f64: 1 when rows·cols is below 1 or every element equals 0.0 exactly, else
// 0 (a NaN differs from 0).
// _f32 (a different test, kept for its callers): 0 as soon as an element
// lies in the open interval (-2^-23, 2^-23), 1 when none does (or rows·cols
// is below 1); its 0 reports an element near zero.
int32_t PRMT_MAT_IsZeroMat_f32(const float* M, int32_t rows, int32_t cols);
int32_t PRMT_MAT_IsZeroMat_f64(const double* M, int32_t rows, int32_t cols);

// D = a·A + b·B element by element through the element accessors; D may be A
// or B. Returns the first non-zero access status (0 for in-range sizes).
PR_STATUS PRMT_MAT_AddLin_f64(const double* A, const double* B, int32_t rows, int32_t cols, double* D, double a,
                              double b);

// v moved by whole periods p = hi - lo into [lo, hi] (v = hi stays hi,
// v = hi + p maps to lo, v = lo - p maps to hi; NaN passes through);
// -1.0 when p < 0; a v other than lo gives NaN when p = 0. Beyond two
// periods the periods are taken off through exact remainders, so any finite v
// lands in [lo, hi], within a few ulps of p of its true residue; so does a
// finite v when hi - lo exceeds the range of the type (one period away).
float PRMT_BASE_CnstrPeriod_f32(float v, float lo, float hi);
double PRMT_BASE_CnstrPeriod_f64(double v, double lo, double hi);

// Index of the first element equal to key; -1 when n < 1 or none matches.
int32_t PRMT_BASE_SearchVector_s32(const int32_t* array, int32_t n, int32_t key);

// sqrt(‖v‖² / n); -21.0 for a null v, -20.0 for n = 0. A finite, non-zero v
// whose sum of squares overflows or falls below the normal range of the type
// gives max|v|·RMS(v / max|v|).
float PRMT_BASE_Rmse_f32(const float* v, int32_t n);
double PRMT_BASE_Rmse_f64(const double* v, int32_t n);

// ‖v‖² (the norm squared); -21.0 for a null v, -20.0 for n = 0.
float PRMT_BASE_Chi2_f32(const float* v, int32_t n);
double PRMT_BASE_Chi2_f64(const double* v, int32_t n);

// 1 for x > 0, +0 for x = ±0, -1 otherwise (NaN included).
float PRMT_BASE_Sign_f32(float x);
double PRMT_BASE_Sign_f64(double x);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRMT_MAT_H_
