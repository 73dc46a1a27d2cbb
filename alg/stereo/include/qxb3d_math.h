// The stereo engine's own small dense-matrix kit: element-wise arithmetic,
// product, transpose, determinant, linear solve, inverse, Frobenius norm and
// mean; the closed-form 3x3 eigen-decomposition and a few double-precision
// vector operations; the one-sided Jacobi singular value decomposition and the
// least-squares solve built on it.
//
// A matrix is a plain row-major array (rows packed without gaps) whose shape
// travels as one QXBI_SIZE {width = columns, height = rows}; the element count
// is width x height. Every member exists as _32f (float) and _64f (double)
// with the same arguments; "EPS" below is FLT_EPSILON for _32f and
// DBL_EPSILON for _64f.
//
// Work memory belongs to the caller: an operation that needs scratch has a
// *_BufferSize companion that writes the byte count through its last argument.
// Every sub-block of a work buffer starts at a multiple of 128 bytes from the
// buffer's start (r128(x) = x rounded up to a multiple of 128, e = element
// size); the buffer itself needs only the element type's alignment.
//
// These functions check no argument and return no status: null pointers,
// sizes that do not match the data and buffers smaller than their size
// function says are the caller's fault. No global state, no heap: calls on
// separate data may run concurrently.
#ifndef QX_QXB3D_MATH_H_
#define QX_QXB3D_MATH_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Element-wise operations, product, transpose
 * ------------------------------------------------------------------------- */

// D[i] = A[i] + B[i] for the width x height elements. D may alias A or B.
void _QXB3D_MATH_MAT_Add_32f(const float* A, const float* B, float* D, QXBI_SIZE size);
void _QXB3D_MATH_MAT_Add_64f(const double* A, const double* B, double* D, QXBI_SIZE size);

// D[i] = A[i] - B[i]. D may alias A or B.
void _QXB3D_MATH_MAT_Subtract_32f(const float* A, const float* B, float* D, QXBI_SIZE size);
void _QXB3D_MATH_MAT_Subtract_64f(const double* A, const double* B, double* D, QXBI_SIZE size);

// D (hD x wD) = A (hD x n) . B (n x wD), n = sizeA.width. D is cleared first and
// each D[i][j] accumulates A[i][k] B[k][j] for k = 0..n-1 in order. sizeB is
// not read (B's rows are wD long). D must not overlap A or B.
void _QXB3D_MATH_MAT_Mul_32f(const float* A, QXBI_SIZE sizeA, const float* B, QXBI_SIZE sizeB, float* D,
                             QXBI_SIZE sizeD);
void _QXB3D_MATH_MAT_Mul_64f(const double* A, QXBI_SIZE sizeA, const double* B, QXBI_SIZE sizeB, double* D,
                             QXBI_SIZE sizeD);

// D[i] = A[i] s. D may alias A.
void _QXB3D_MATH_MAT_MulScalar_32f(const float* A, float* D, QXBI_SIZE size, float s);
void _QXB3D_MATH_MAT_MulScalar_64f(const double* A, double* D, QXBI_SIZE size, double s);

// D (w rows, h columns) = A^T for A of size {w, h}: D[j h + i] = A[i w + j].
// A and D must not overlap.
void _QXB3D_MATH_MAT_Transpose_32f(const float* A, float* D, QXBI_SIZE size);
void _QXB3D_MATH_MAT_Transpose_64f(const double* A, double* D, QXBI_SIZE size);

/* ---------------------------------------------------------------------------
 * Determinant, solve, inverse
 * ------------------------------------------------------------------------- */

// The work sizes below are UINT64_MAX when the count does not fit 64 bits.

// Work of Det: a copy of A, r128(w h e) bytes.
void _QXB3D_MATH_MAT_Det_BufferSize_32f(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_MATH_MAT_Det_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes);

// Determinant of the n x n matrix A, n = size.width (A must be square; the
// w h elements are copied into work and only the copy is changed).
// n <= 0: 0; n = 1..3: the direct formula (n = 3 by cofactors along the first
// row); n >= 4: Gaussian elimination with partial pivoting (ties keep the upper
// row), the sign times the product of the pivots, or 0 as soon as a pivot is
// below EPS in magnitude.
float _QXB3D_MATH_MAT_Det_32f(const float* A, QXBI_SIZE size, void* work);
double _QXB3D_MATH_MAT_Det_64f(const double* A, QXBI_SIZE size, void* work);

// Work of Solve for A {wA, hA} and B {m, n}, sub-blocks in this order:
// copy of A r128(wA hA e), copy of B r128(n m e), then three int32 arrays of n
// (pivot column, pivot row, column use count) of r128(4 n) each.
void _QXB3D_MATH_MAT_Solve_BufferSize_32f(QXBI_SIZE sizeA, QXBI_SIZE sizeB, uint64_t* bytes);
void _QXB3D_MATH_MAT_Solve_BufferSize_64f(QXBI_SIZE sizeA, QXBI_SIZE sizeB, uint64_t* bytes);

// X = A^-1 B by Gauss-Jordan elimination with full pivoting on copies in work.
// n = sizeB.height, m = sizeB.width; A is n x n (sizeA only says how many
// elements are copied); sizeX is not read: X receives n m elements. Among
// candidates of equal magnitude the last one in row-major order is the pivot.
// Returns 1; or 0 when a pivot is below EPS in magnitude, infinite or not a
// number, or when an element of the solution is not finite, and X is then
// untouched. A refused solve of a finite A is taken again with the elements
// scaled by powers of two (A whose largest element is below 1 brought to unit
// order; then also each column of B brought to unit order), so that a
// solution inside the range is not refused because the elimination left the
// range on the way; a solve accepted at first keeps its result.
int32_t _QXB3D_MATH_MAT_Solve_32f(const float* A, QXBI_SIZE sizeA, const float* B, QXBI_SIZE sizeB, float* X,
                                  QXBI_SIZE sizeX, void* work);
int32_t _QXB3D_MATH_MAT_Solve_64f(const double* A, QXBI_SIZE sizeA, const double* B, QXBI_SIZE sizeB, double* X,
                                  QXBI_SIZE sizeX, void* work);

// Work of Inv for an n x n matrix: the identity r128(n n e), then the work of
// Solve for (size, size).
void _QXB3D_MATH_MAT_Inv_BufferSize_32f(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_MATH_MAT_Inv_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes);

// Ainv = A^-1 for size {n, n}: builds the identity at the start of work and
// solves A X = I. Returns Solve's result (0: Ainv untouched).
int32_t _QXB3D_MATH_MAT_Inv_32f(const float* A, float* Ainv, QXBI_SIZE size, void* work);
int32_t _QXB3D_MATH_MAT_Inv_64f(const double* A, double* Ainv, QXBI_SIZE size, void* work);

/* ---------------------------------------------------------------------------
 * Reductions
 * ------------------------------------------------------------------------- */

// Square root of the sum of squares of all elements, accumulated in the
// element type; 0 for an empty matrix. When the sum leaves the type's normal
// range it is taken again on the elements scaled by a power of two, so finite
// elements give their norm while it is representable.
float _QXB3D_MATH_MAT_L2Norm_32f(const float* A, QXBI_SIZE size);
double _QXB3D_MATH_MAT_L2Norm_64f(const double* A, QXBI_SIZE size);

// Sum of all elements divided by their count (accumulated in the element
// type); 0 for an empty matrix. A sum of finite elements that overflows is
// taken again on the elements scaled by a power of two.
float _QXB3D_MATH_MAT_Mean_32f(const float* A, QXBI_SIZE size);
double _QXB3D_MATH_MAT_Mean_64f(const double* A, QXBI_SIZE size);

/* ---------------------------------------------------------------------------
 * 3x3 eigen-decomposition and vectors (double precision)
 * ------------------------------------------------------------------------- */

// The three eigenvalues of the row-major 3x3 matrix A, ascending, from the
// characteristic polynomial: when |det A| < DBL_EPSILON one value is taken as
// 0 and the others solve the quadratic, giving [0, (t - s)/2, (t + s)/2] in
// this order (the 0 stays first even before negative values); otherwise the
// trigonometric roots of the depressed cubic, sorted. Meant for symmetric
// matrices; other input runs through the same steps. A matrix below unit
// scale that takes the singular path, and one whose coefficients or
// discriminant overflow, is solved again multiplied by a power of two and its
// values scaled back: the determinant test then works relative to the scale.
void _QXB3D_MATH_ComputeEigenValues33_64f(const double A[9], double values[3]);

// A unit eigenvector of A for the eigenvalue lambda: the largest of the cross
// products of the rows of A - lambda I (row0 x row1, row0 x row2, row1 x row2;
// ties keep the earlier one), divided by its norm + DBL_EPSILON. Zero when
// A - lambda I has rank 1 or 0 (a repeated eigenvalue of a symmetric matrix),
// also up to rounding: a vector v with |(A - lambda I) v| above 2^-20 of the
// largest entry of A - lambda I times |v| is returned as zero.
// When A and lambda lie below 2^-10, or the products overflow, A - lambda I is
// taken multiplied by a power of two, as if A were at unit scale.
void _QXB3D_MATH_ComputeEigenVec33_64f(const double A[9], double vector[3], double lambda);

// values as ComputeEigenValues33, and the vector of values[k] as column k of
// the row-major 3x3 `vectors` (elements k, 3 + k, 6 + k).
void _QXB3D_MATH_ComputeEigenValsVecs33_64f(const double A[9], double values[3], double vectors[9]);

// sqrt(sum v[i]^2) over n elements; 0 for n <= 0. A sum of squares beyond
// the normal double range is taken again on the elements scaled by a power of
// two.
double _QXB3D_MATH_VEC_Norm_64f(const double* v, int32_t n);
// In place: v[i] /= (norm + DBL_EPSILON); nothing for n <= 0 (a zero vector
// stays zero).
void _QXB3D_MATH_VEC_Normalize_64f(double* v, int32_t n);
// sum a[i] b[i]; 0 for n < 1. Where the plain sum of finite vectors is not
// finite (products or partial sums beyond the range), it is formed again from
// the vectors divided by powers of two and scaled back.
double _QXB3D_MATH_VEC_Dot_64f(const double* a, const double* b, int32_t n);
// c = a x b; c must not overlap a or b. Rescaled like the dot product where
// the plain products of finite vectors overflow; a component beyond the
// range is infinite.
void _QXB3D_MATH_VEC_Cross3_64f(const double a[3], const double b[3], double c[3]);
// R = I + sin(theta) K + (1 - cos(theta)) K^2, K the cross-product matrix of
// the axis, used as given (not normalised): a unit axis gives a right-handed
// rotation by theta.
void _QXB3D_MATH_VEC_Rodrigues3_64f(const double axis[3], double R[9], double theta);

/* ---------------------------------------------------------------------------
 * Singular value decomposition and least squares
 * ------------------------------------------------------------------------- */

// For a matrix with h rows and w columns let M = max(h, w), N = min(h, w).
// Svd work, sub-blocks in this order: working matrix (also the left factor)
// r128(M M e), singular values r128(N e), right factor r128(N N e), squared
// row norms r128(N e). The size function takes M as the height and N as the
// width of the size passed: r128(h h e) + 2 r128(w e) + r128(w w e), exact for
// h >= w and larger than needed otherwise.
void _QXB3D_MATH_MAT_Svd_BufferSize_32f(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_MATH_MAT_Svd_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes);

// Carves a work buffer for `size` (M = height, N = width): blocks[0..3] receive
// the working matrix, the singular values, the right factor and the squared
// norms at base + their offsets; *total receives the byte count. base may be
// null (the size functions run them that way).
void _QXB3D_MATH_MAT_Svd_BufferLayout_32f(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total);
void _QXB3D_MATH_MAT_Svd_BufferLayout_64f(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total);

// A (h x w) = U (h x h) . diag . Vt (w x w) by one-sided Jacobi rotations
// (at most max(M, 30) sweeps). W is cleared (sizeW.width x sizeW.height
// elements) and singular value i goes to element i (sizeW.width + 1) while that
// lies inside W; the values descend. Columns of U are the left, rows of Vt the
// right singular vectors. Left vectors of values at or below FLT_MIN/DBL_MIN
// are generated unit vectors orthogonal to the earlier ones; the M - N extra
// vectors of the longer side (columns of U when h > w, rows of Vt when h < w)
// are generated in _32f and left zero in _64f. sizeU and sizeVt are not read.
// A matrix whose largest element lies outside 2^-20..2^20 (_32f) or
// 2^-200..2^200 (_64f) is decomposed multiplied by a power of two (the same
// rotations and vectors) and its values scaled back, so that squared norms
// and their products neither overflow nor underflow.
void _QXB3D_MATH_MAT_Svd_32f(const float* A, QXBI_SIZE sizeA, float* U, QXBI_SIZE sizeU, float* W, QXBI_SIZE sizeW,
                             float* Vt, QXBI_SIZE sizeVt, void* work);
void _QXB3D_MATH_MAT_Svd_64f(const double* A, QXBI_SIZE sizeA, double* U, QXBI_SIZE sizeU, double* W, QXBI_SIZE sizeW,
                             double* Vt, QXBI_SIZE sizeVt, void* work);

// The double-precision Jacobi core: orthogonalises the n rows (each m long,
// row step `step` bytes) of `a` in place, accumulating the rotations in the
// n x n right factor `v` (row step vstep bytes; set to the identity here), and
// leaves in `values` the n row norms in descending order with the rows
// normalised (rows of zero norm replaced by generated unit vectors
// orthogonal to the earlier rows). `norms` is scratch of n doubles. Rows far
// from unit scale are scaled as in Svd and stay scaled (normalised).
void _QXB3D_MATH_MAT_JacobiSvd_64f(double* a, int32_t step, double* values, double* v, int32_t vstep, double* norms,
                                   int32_t m, int32_t n);

// Work of SvdSolve for A {w, h}: working matrix r128(h w 8), singular values
// r128(w 8), right factor r128(w w 8), squared norms r128(w 8).
void _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes);
void _QXB3D_MATH_MAT_SvdSolve_BufferLayout_64f(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total);

// Adds the minimum-norm least-squares solution of A x = b (A h x w, b h long,
// x w long) to x: x is not cleared, so pass zeros to receive the solution.
// Singular values at or below DBL_EPSILON times their sum are left out. A null
// b acts as the first unit vector (x += the first column of the
// pseudo-inverse).
void _QXB3D_MATH_MAT_SvdSolve_64f(const double* A, QXBI_SIZE size, const double* b, double* x, void* work);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXB3D_MATH_H_
