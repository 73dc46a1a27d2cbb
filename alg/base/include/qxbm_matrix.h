// Small dense matrices of 32f or 64f: in-place inversion by Gauss-Jordan
// elimination with full pivoting, linear least squares through the normal
// equations, product, transpose and row/column exchanges.
//
// A matrix is a row-major array; element (i, j) lies at a + i x step + j, the
// step counted in elements. Its shape travels as a QXBI_SIZE {width = columns,
// height = rows}. Functions without a step argument take contiguous matrices
// (step = columns). A vector is an n x 1 matrix.
//
// Functions with a leading underscore and the row/column exchanges test
// nothing; the others check their arguments and return a QXB_ALG_STATUS.
// Work buffers belong to the caller and are sized by the *BufferSize
// functions. No state, no locks: calls on separate data may run concurrently.
#ifndef QX_QXBM_MATRIX_H_
#define QX_QXBM_MATRIX_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Inversion
 * ------------------------------------------------------------------------- */

// Bytes of the pivot record of an inversion of a size.height-square matrix:
// height x 8 rounded up to a multiple of 128 (0 for a height below 1).
// Writes the count to *bytes and returns it.
uint64_t _QXBM_InvertBufferSize(QXBI_SIZE size, uint64_t* bytes);

// Inverts the size.height x size.height matrix `a` in place (the width is not
// read). `pivots` holds 2 x height u32 (pivot column and row per step).
// Returns 1, or 0 when the matrix is singular (the largest remaining element
// or a pivot is exactly 0); `a` is then left partly transformed. There is no
// pivot tolerance: near-singular matrices are inverted without complaint.
// A finite matrix whose elimination would leave the range in the rows and
// columns still to be eliminated (M + M near the top of the range) goes on
// at a power-of-two scale, exact, and its inverse is scaled back; a matrix
// whose elimination stays in range is inverted exactly as without it.
int32_t _QXBM_Invert_32f_I(float* a, int32_t step, QXBI_SIZE size, uint32_t* pivots);
int32_t _QXBM_Invert_64f_I(double* a, int32_t step, QXBI_SIZE size, uint32_t* pivots);

// Checked size of the pivot record. Height or width below 1 or not square:
// QXB_STS_ERR_BAD_ARG; null bytes: QXB_STS_ERR_NULL_PTR; a size that does not
// fit a signed 64-bit count: QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBM_InvertBufferSize(QXBI_SIZE size, uint64_t* bytes);

// Checked inversion. Null a or pivots: QXB_STS_ERR_NULL_PTR; height or width
// below 1 or not square: QXB_STS_ERR_SIZE; width above step: QXB_STS_ERR_STEP;
// singular: QXB_STS_ERR (a partly transformed).
QXB_ALG_STATUS QXBM_Invert_32f_I(float* a, int32_t step, QXBI_SIZE size, uint32_t* pivots);
QXB_ALG_STATUS QXBM_Invert_64f_I(double* a, int32_t step, QXBI_SIZE size, uint32_t* pivots);

/* ---------------------------------------------------------------------------
 * Least squares: minimise |A x - b| for A m x n (m rows), b m x 1, x n x 1,
 * all contiguous, by x = (A^T A)^-1 A^T b.
 * ------------------------------------------------------------------------- */

// Bytes of the work buffer, every region rounded up to 128 (R(x)):
//   32f: R(8m) + 2 R(4mn) + R(4n^2);   64f: R(8m) + 2 R(8mn) + R(8n^2);
//   32s: R(8m) + 2 R(4mn) + R(4n^2) + R(4n).
// Computed in 64 bits; a total beyond 64 bits writes UINT64_MAX. Writes the
// count to *bytes and returns it.
uint64_t _QXBM_LeastSquareBufferSize_32s(int32_t m, int32_t n, uint64_t* bytes);
uint64_t _QXBM_LeastSquareBufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
uint64_t _QXBM_LeastSquareBufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// Solves into x; `buffer` is the work buffer of the size above, starting on an
// 8-byte (64f) or 4-byte (32f, 32s) boundary. Returns 1, or 0 when A^T A is
// singular (x untouched); m < n makes it singular by rank and a buffer off
// that boundary cannot be used: both return 0 at once, touching neither x nor
// the buffer. The 32s form works in
// single precision and truncates the solution toward zero (saturated).
int32_t _QXBM_LeastSquare_32s(const int32_t* A, const int32_t* b, int32_t m, int32_t* x, int32_t n, void* buffer);
int32_t _QXBM_LeastSquare_32f(const float* A, const float* b, int32_t m, float* x, int32_t n, void* buffer);
int32_t _QXBM_LeastSquare_64f(const double* A, const double* b, int32_t m, double* x, int32_t n, void* buffer);

// Checked sizes. m < 1, n < 1 or m < n: QXB_STS_ERR_BAD_ARG; null bytes:
// QXB_STS_ERR_NULL_PTR; a total that does not fit a signed 64-bit count:
// QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBM_LeastSquareBufferSize_32s(int32_t m, int32_t n, uint64_t* bytes);
QXB_ALG_STATUS QXBM_LeastSquareBufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
QXB_ALG_STATUS QXBM_LeastSquareBufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// Checked solvers. Null A, b, x or buffer: QXB_STS_ERR_NULL_PTR; m < 1, n < 1
// or m < n: QXB_STS_ERR_BAD_ARG; a buffer off the boundary above:
// QXB_STS_ERR_MEM_ADDR_ALIGN; A^T A singular: QXB_STS_ERR (x untouched).
// They never return QXB_STS_WARN.
QXB_ALG_STATUS QXBM_LeastSquare_32s(const int32_t* A, const int32_t* b, int32_t m, int32_t* x, int32_t n, void* buffer);
QXB_ALG_STATUS QXBM_LeastSquare_32f(const float* A, const float* b, int32_t m, float* x, int32_t n, void* buffer);
QXB_ALG_STATUS QXBM_LeastSquare_64f(const double* A, const double* b, int32_t m, double* x, int32_t n, void* buffer);

/* ---------------------------------------------------------------------------
 * Product, transpose, exchanges
 * ------------------------------------------------------------------------- */

// C = A B for the sizeC.height x sizeC.width result: C[i][j] = sum over
// k < colsA of A[i][k] B[k][j], accumulated in the element type from 0 in
// increasing k (colsA < 1 gives zeros). colsB is carried but not read. C must
// not overlap A or B.
void _QXBM_Mul_32f(const float* A, int32_t stepA, int32_t colsA, const float* B, int32_t stepB, int32_t colsB, float* C,
                   int32_t stepC, QXBI_SIZE sizeC);
void _QXBM_Mul_64f(const double* A, int32_t stepA, int32_t colsA, const double* B, int32_t stepB, int32_t colsB,
                   double* C, int32_t stepC, QXBI_SIZE sizeC);

// dst (size.width rows x size.height columns, contiguous) = src^T (src
// contiguous, size.height rows x size.width columns). No overlap.
void _QXBM_MatrixTranspose_32f(const float* src, float* dst, QXBI_SIZE size);
void _QXBM_MatrixTranspose_64f(const double* src, double* dst, QXBI_SIZE size);

// Exchange rows r1 and r2 over size.width elements (nothing for a width below 1).
void QXBM_MatrixSwapRows_32f(float* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2);
void QXBM_MatrixSwapRows_64f(double* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2);

// Exchange columns c1 and c2 over size.height rows (nothing for a height below 1).
void QXBM_MatrixSwapColumns_32f(float* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2);
void QXBM_MatrixSwapColumns_64f(double* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBM_MATRIX_H_
