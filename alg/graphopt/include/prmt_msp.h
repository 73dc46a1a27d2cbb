// Working interface to sparse matrices (PRMT_MSP_*): records with fixed
// capacities placed in caller memory, triplet building entry by entry or block
// by block, conversions between triplet, compressed-column and dense
// row-major form, sparse algebra into fixed-capacity records, products with
// dense vectors, and two conjugate-gradient solvers (A x = b, and the damped
// normal equations (J^T J + lambda I) x = -J^T r without forming J^T J).
//
// Every function here expects records placed by PRMT_MSP_AllocBuf_f64: the
// column array has room for max(capacity, columns + 1) entries (as placed),
// so that a triplet can be compressed in its own arrays. Dense matrices are
// row-major double arrays; vectors are n x 1. Nothing allocates.
// Results are PR_STATUS: 0, PR_STS_ERR_FAIL (-1: shape, range or capacity),
// PR_STS_ERR_NULL (-21: null or malformed record), PR_STS_ERR_OVERFLOW (-22:
// too many nonzeros), PR_STS_ERR_VALUE (-26: bad size); the contracts below
// give them by number; the dense kernels' codes pass through.
//
// Threads: no global state. The conjugate-gradient solvers print progress
// lines to standard output.
#ifndef QX_PRMT_MSP_H_
#define QX_PRMT_MSP_H_

#include <stdint.h>

#include "pr_status.h"
#include "prm_sparse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Placement and sizes
 * ------------------------------------------------------------------------- */

// Places an empty rows x cols triplet record (count 0) with the given
// capacity at memory and returns it; *size receives the block size
// (PRMT_MSP_BufSize_f64). Null for null memory, memory off 8 bytes or a size
// of 0; the arrays start on 128-byte offsets from it.
PRMT_MSP_F64* PRMT_MSP_AllocBuf_f64(int32_t rows, int32_t cols, int32_t capacity, void* memory, uint64_t* size);
// 128 + r(4 max(capacity, cols + 1)) + r(4 capacity) + r(8 capacity), r =
// rounding up to 128; 0 when rows < 1, cols < 0 or capacity < 0.
uint64_t PRMT_MSP_BufSize_f64(int32_t rows, int32_t cols, int32_t capacity);
// Scratch of PRMT_MSP_Add_f64: the largest of the weighted sum's size for
// nzA + nzB and the compression sizes for nzA and nzB. 0; -21 null out, -22
// negative counts.
PR_STATUS PRMT_MSP_Add_bufsize_f64(int32_t rows, int32_t cols, int32_t nzA, int32_t nzB, uint64_t* size);
// Scratch of PRMT_MSP_Mul_f64 with the product's nonzeros nzR (pass the
// capacity of the result record): the largest of the product's size and the
// compression sizes of A and B. 0; -21, -22 as above.
PR_STATUS PRMT_MSP_Mul_bufsize_f64(int32_t rowsA, int32_t colsA, int32_t colsB, int32_t nzA, int32_t nzB, int32_t nzR,
                                   uint64_t* size);
// 32 n rounded up to 128. 0; -21 null out, -22 negative n.
PR_STATUS PRMT_MSP_SolveLinCG_Bufsize_f64(int32_t n, uint64_t* size);
// 8 (6 n + max(m, n) + m) rounded up to 128: the right-hand side of n entries
// gets max(m, n) slots. 0; -21 null out, -22 negative counts.
PR_STATUS PRMT_MSP_SolveLinCG_LM_Bufsize_f64(int32_t n, int32_t m, uint64_t* size);

/* ---------------------------------------------------------------------------
 * Triplet building (T in triplet form)
 * ------------------------------------------------------------------------- */

// Sets the dimensions, count 0, clears the three arrays over the capacity.
PR_STATUS PRMT_MSP_SetZero_tpl_f64(PRMT_MSP_F64* T, int32_t rows, int32_t cols);
// T becomes the n x n diagonal with that value (count n); -1 n > capacity.
PR_STATUS PRMT_MSP_SetDiag_tpl_f64(PRMT_MSP_F64* T, int32_t n, double value);
// Appends (row, col, value), zeros included; -1 full or outside the matrix.
PR_STATUS PRMT_MSP_AddEle_tpl_f64(PRMT_MSP_F64* T, int32_t row, int32_t col, double value);
// Sets the value at (row, col): the first entry there is overwritten, or
// removed (the last entry moves into its place) for value 0; a missing one
// is appended unless value is 0. -1 when row lies outside [0, rows), col
// outside [0, cols), or when T is full.
PR_STATUS PRMT_MSP_SetEle_tpl_f64(PRMT_MSP_F64* T, int32_t row, int32_t col, double value);
// Adds value at (row, col) (an entry whose sum is 0 stays); appends a missing
// one unless value is 0. Tests as SetEle.
PR_STATUS PRMT_MSP_AccEle_tpl_f64(PRMT_MSP_F64* T, int32_t row, int32_t col, double value);
// Appends every element of the row-major brows x bcols block that is not 0.0
// (NaN counts) at (r0 + r, c0 + c) in row-major order; positions are not
// checked against the matrix. -21 null T or block; -1 when T is not rows x
// cols, the nonzeros do not fit or a nonzero's row or column would pass
// INT32_MAX (nothing appended then).
PR_STATUS PRMT_MSP_AddBlk_tpl_f64(PRMT_MSP_F64* T, int32_t rows, int32_t cols, const double* block, int32_t brows,
                                  int32_t bcols, int32_t r0, int32_t c0);
// SetEle for every element of the block, zeros included (they remove
// entries); -1 at the first failing element, the earlier ones kept.
PR_STATUS PRMT_MSP_SetBlk_tpl_f64(PRMT_MSP_F64* T, const double* block, int32_t brows, int32_t bcols, int32_t r0,
                                  int32_t c0);

/* ---------------------------------------------------------------------------
 * Conversion, copy and algebra
 * ------------------------------------------------------------------------- */

// Copies the form, the column array, the row array and the values. -1 when
// the dimensions differ or the destination's arrays cannot hold the source.
PR_STATUS PRMT_MSP_Copy_f64(PRMT_MSP_F64* dst, const PRMT_MSP_F64* src);
// A triplet A becomes compressed in its own arrays (buffer of
// PRM_EQUA_CHOLESKY_Css_Buffsize64f(rows, cols, count)); a compressed A is
// left as it is.
PR_STATUS PRMT_MSP_Compress_f64(PRMT_MSP_F64* A, void* buffer);
// Writes A's entries into the dense rows x cols M. Triplet A: M cleared first,
// -1 for a negative count or other dimensions. Compressed A: M neither
// cleared nor compared; an entry outside M gives -1.
PR_STATUS PRMT_MSP_MspToMat_f64(const PRMT_MSP_F64* A, double* M, int32_t rows, int32_t cols);
// T becomes the triplet of M's elements that are not 0.0 (NaN kept) in
// row-major order; -22 when they exceed the capacity (dimensions and count
// then unchanged, the arrays cleared).
PR_STATUS PRMT_MSP_MatToTpl_f64(const double* M, int32_t rows, int32_t cols, PRMT_MSP_F64* T);
// T = A^T for a triplet A; -1 for a compressed A, T not cols x rows, or too
// many entries.
PR_STATUS PRMT_MSP_Trans_f64(const PRMT_MSP_F64* A, PRMT_MSP_F64* T);
// B = s A (a copy first when B is not A); every value slot of B up to its
// capacity is multiplied.
PR_STATUS PRMT_MSP_Scalar_f64(const PRMT_MSP_F64* A, PRMT_MSP_F64* B, double s);
// Compresses A and B in place, then R = alpha A + beta B (duplicates summed),
// buffer of PRMT_MSP_Add_bufsize_f64. -21 when the sum cannot be formed
// (dimensions), -1 when R's dimensions or capacity do not fit.
PR_STATUS PRMT_MSP_Add_f64(PRMT_MSP_F64* A, PRMT_MSP_F64* B, PRMT_MSP_F64* R, void* buffer, double alpha, double beta);
// Compresses A and B in place, then R = A B, buffer of
// PRMT_MSP_Mul_bufsize_f64 with nzR = R's capacity. -21 when the product
// cannot be formed (dimensions, missing values), -1 when R's dimensions or
// capacity do not fit (a product with more nonzeros than R's capacity is
// refused before it is placed).
PR_STATUS PRMT_MSP_Mul_f64(PRMT_MSP_F64* A, PRMT_MSP_F64* B, PRMT_MSP_F64* R, void* buffer);

/* ---------------------------------------------------------------------------
 * Products with dense vectors and conjugate gradients
 * ------------------------------------------------------------------------- */

// y = A x (y's m entries cleared first); either form.
PR_STATUS PRMT_MSP_MulVec_f64(const PRMT_MSP_F64* A, const double* x, double* y);
// y = A^T x (y's n entries cleared first); either form.
PR_STATUS PRMT_MSP_TransMulVec_f64(const PRMT_MSP_F64* A, const double* x, double* y);
// *out = sum over the entries of A(i, j) v[i] u[j] (u^T A u for u = v).
PR_STATUS PRMT_MSP_MulVec_ctAb_f64(const PRMT_MSP_F64* A, const double* u, const double* v, double* out);
// Conjugate gradients for a square A x = b, at most n iterations, ending
// early when the residual is exactly 0; prints "iter = %d\n" at iterations
// 0, 100, 200, ... -26 when A is not square; -1 (x not written) when a
// curvature p^T A p is 0 or not finite (A singular or indefinite along p),
// and when the result leaves a residual max |b - A x| above
// 1e-6 (max (|A| |x|) + max |b|) (a curvature near 0 on an indefinite A).
// buffer of PRMT_MSP_SolveLinCG_Bufsize_f64(n).
PR_STATUS PRMT_MSP_SolveLinCG_Process_f64(const PRMT_MSP_F64* A, const double* b, double* x, void* buffer);
// Conjugate gradients for (J^T J + lambda I) x = -J^T r with J m x n, r of m
// entries, x of n; the same iteration rule, printing
// "DEBUG INFO PRMT_MSP_SolveLinCG_LM_Process_f64: iter = %d\r"; -1 for a zero
// or non-finite curvature. buffer of PRMT_MSP_SolveLinCG_LM_Bufsize_f64(n, m).
PR_STATUS PRMT_MSP_SolveLinCG_LM_Process_f64(const PRMT_MSP_F64* J, const double* r, double* x, void* buffer,
                                             double lambda);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRMT_MSP_H_
