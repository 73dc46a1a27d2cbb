// Dense matrices of the linear-algebra library: element-wise, product and
// re-arrangement kernels with their checked forms, inverse, Cholesky factors,
// determinant, singular value decomposition and pseudo-inverse, eigenvalues,
// QR and UQ factorisations.
//
// Matrix convention: a matrix is a bare row-major array without header or
// row gaps; element (r, c) of an m x n matrix is element r·n + c. Sizes are
// separate 32-bit signed arguments, a vector of n elements is an n x 1
// matrix. _32f functions work on float and do all arithmetic in float, _64f
// on double in double. The caller owns every array; nothing is kept beyond a
// call and nothing is allocated. Every function is reentrant.
//
// Pairs: _PRM_MATRIX_X (kernel) checks nothing, returns nothing and assumes
// valid pointers and sizes; PRM_MATRIX_X (checked) tests its pointers (-21),
// then sizes (-26) and aliasing (-3001) in the order each contract gives,
// writes nothing when a test fails, and returns 0 after running the kernel.
// Aliasing means pointer equality of an output with an input; partial
// overlaps are outside every contract.
//
// Scratch: an operation that needs memory has a BufferSize companion that
// writes the exact byte count (-21 for a null out-pointer, -22 when an element
// count of the layout does not fit in 31 bits). The caller passes at least
// that many bytes, aligned for the element type; the contents on return are
// unspecified.
#ifndef QX_PRM_MATRIX_H_
#define QX_PRM_MATRIX_H_

#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Element-wise and product kernels. D is the output.
 * ------------------------------------------------------------------------- */

// D = A + B over rows·cols elements (nothing when rows or cols is below 1).
// D may be A or B. Checked: -21 for a null A, B or D.
void _PRM_MATRIX_MatAdd_32f(const float* A, const float* B, int32_t rows, int32_t cols, float* D);
void _PRM_MATRIX_MatAdd_64f(const double* A, const double* B, int32_t rows, int32_t cols, double* D);
PR_STATUS PRM_MATRIX_MatAdd_32f(const float* A, const float* B, int32_t rows, int32_t cols, float* D);
PR_STATUS PRM_MATRIX_MatAdd_64f(const double* A, const double* B, int32_t rows, int32_t cols, double* D);

// D = A - B element by element; D may be A or B. Checked: -21 for a null A, B or D.
void _PRM_MATRIX_MatSub_32f(const float* A, const float* B, int32_t rows, int32_t cols, float* D);
void _PRM_MATRIX_MatSub_64f(const double* A, const double* B, int32_t rows, int32_t cols, double* D);
PR_STATUS PRM_MATRIX_MatSub_32f(const float* A, const float* B, int32_t rows, int32_t cols, float* D);
PR_STATUS PRM_MATRIX_MatSub_64f(const double* A, const double* B, int32_t rows, int32_t cols, double* D);

// D = s·A element by element; D may be A. Checked: -21 for a null A or D.
void _PRM_MATRIX_MatScalar_32f(const float* A, int32_t rows, int32_t cols, float* D, float s);
void _PRM_MATRIX_MatScalar_64f(const double* A, int32_t rows, int32_t cols, double* D, double s);
PR_STATUS PRM_MATRIX_MatScalar_32f(const float* A, int32_t rows, int32_t cols, float* D, float s);
PR_STATUS PRM_MATRIX_MatScalar_64f(const double* A, int32_t rows, int32_t cols, double* D, double s);

// *result = sum of a[i]·b[i] in index order (0 for n < 1).
// Checked: -21 for a null a, b or result.
void _PRM_MATRIX_MatDot_32f(const float* a, const float* b, int32_t n, float* result);
void _PRM_MATRIX_MatDot_64f(const double* a, const double* b, int32_t n, double* result);
PR_STATUS PRM_MATRIX_MatDot_32f(const float* a, const float* b, int32_t n, float* result);
PR_STATUS PRM_MATRIX_MatDot_64f(const double* a, const double* b, int32_t n, double* result);

// *norm = sqrt(sum of v[i]²) without scaling (0 for n < 1).
// Checked: -21 for a null v or norm.
void _PRM_MATRIX_VectorNorm_32f(const float* v, int32_t n, float* norm);
void _PRM_MATRIX_VectorNorm_64f(const double* v, int32_t n, double* norm);
PR_STATUS PRM_MATRIX_VectorNorm_32f(const float* v, int32_t n, float* norm);
PR_STATUS PRM_MATRIX_VectorNorm_64f(const double* v, int32_t n, double* norm);

// out = v·(1/‖v‖); a zero vector is copied unchanged. When the squares
// overflow or underflow (‖v‖ infinite, or 0 for a non-zero v) out = (v/m)/‖v/m‖
// with m = max|v[i]|, so the result still has unit length. out may be v.
// Checked: -21 for a null v or out.
void _PRM_MATRIX_VectorNormalize_32f(const float* v, int32_t n, float* out);
void _PRM_MATRIX_VectorNormalize_64f(const double* v, int32_t n, double* out);
PR_STATUS PRM_MATRIX_VectorNormalize_32f(const float* v, int32_t n, float* out);
PR_STATUS PRM_MATRIX_VectorNormalize_64f(const double* v, int32_t n, double* out);

// d = a × b for 3-vectors. Checked: -21 for a null a, b or d; -3001 when d is a or b.
void _PRM_MATRIX_VectorCross3_32f(const float* a, const float* b, float* d);
void _PRM_MATRIX_VectorCross3_64f(const double* a, const double* b, double* d);
PR_STATUS PRM_MATRIX_VectorCross3_32f(const float* a, const float* b, float* d);
PR_STATUS PRM_MATRIX_VectorCross3_64f(const double* a, const double* b, double* d);

// D (m x k) = A (m x n)·B (n x k), each element summed in increasing inner
// index; n < 1 gives an m x k matrix of zeros. Checked: -21 for a null A, B or
// D; -3001 when D is A or B.
void _PRM_MATRIX_MatMul_32f(const float* A, const float* B, int32_t m, int32_t n, int32_t k, float* D);
void _PRM_MATRIX_MatMul_64f(const double* A, const double* B, int32_t m, int32_t n, int32_t k, double* D);
PR_STATUS PRM_MATRIX_MatMul_32f(const float* A, const float* B, int32_t m, int32_t n, int32_t k, float* D);
PR_STATUS PRM_MATRIX_MatMul_64f(const double* A, const double* B, int32_t m, int32_t n, int32_t k, double* D);

// D (cols x rows) = Aᵀ. Checked: -21 for a null A or D; -3001 when D is A.
void _PRM_MATRIX_MatTrans_32f(const float* A, int32_t rows, int32_t cols, float* D);
void _PRM_MATRIX_MatTrans_64f(const double* A, int32_t rows, int32_t cols, double* D);
PR_STATUS PRM_MATRIX_MatTrans_32f(const float* A, int32_t rows, int32_t cols, float* D);
PR_STATUS PRM_MATRIX_MatTrans_64f(const double* A, int32_t rows, int32_t cols, double* D);

// D (m x k) = Aᵀ·B with A n x m and B n x k. When A and B are one array (and
// m = k) only the upper triangle is summed and mirrored, so D is exactly
// symmetric. Checked: -21 for a null A, B or D; -26 when m, n or k is
// negative; -3001 when D is A or B.
void _PRM_MATRIX_MatTransMul_32f(const float* A, const float* B, int32_t m, int32_t n, int32_t k, float* D);
void _PRM_MATRIX_MatTransMul_64f(const double* A, const double* B, int32_t m, int32_t n, int32_t k, double* D);
PR_STATUS PRM_MATRIX_MatTransMul_32f(const float* A, const float* B, int32_t m, int32_t n, int32_t k, float* D);
PR_STATUS PRM_MATRIX_MatTransMul_64f(const double* A, const double* B, int32_t m, int32_t n, int32_t k, double* D);

// D (m x k) = A·Bᵀ with A m x n and B k x n; one array for A and B (m = k):
// upper triangle summed and mirrored. Checked: -21 for a null A, B or D; -26
// when m or n is negative (a k below 1 writes nothing and returns 0); -3001
// when D is A or B.
void _PRM_MATRIX_MatMulTrans_32f(const float* A, const float* B, int32_t m, int32_t n, int32_t k, float* D);
void _PRM_MATRIX_MatMulTrans_64f(const double* A, const double* B, int32_t m, int32_t n, int32_t k, double* D);
PR_STATUS PRM_MATRIX_MatMulTrans_32f(const float* A, const float* B, int32_t m, int32_t n, int32_t k, float* D);
PR_STATUS PRM_MATRIX_MatMulTrans_64f(const double* A, const double* B, int32_t m, int32_t n, int32_t k, double* D);

// D (m x (colsA + colsB)) = [A B] row by row. Checked: -21 for a null A, B or
// D; -3001 when D is A or B (tested before the sizes); -26 when m, colsA or
// colsB is negative.
void _PRM_MATRIX_MatColAug_32f(const float* A, const float* B, int32_t m, int32_t colsA, int32_t colsB, float* D);
void _PRM_MATRIX_MatColAug_64f(const double* A, const double* B, int32_t m, int32_t colsA, int32_t colsB, double* D);
PR_STATUS PRM_MATRIX_MatColAug_32f(const float* A, const float* B, int32_t m, int32_t colsA, int32_t colsB, float* D);
PR_STATUS PRM_MATRIX_MatColAug_64f(const double* A, const double* B, int32_t m, int32_t colsA, int32_t colsB,
                                   double* D);

// Splits A (m x (colsA + colsB)) into DA (its first colsA columns) and DB (the
// rest). Checked: -21 for a null DA, DB or A; -3001 when A is DA or DB or DA
// is DB; -26 when m, colsA or colsB is negative.
void _PRM_MATRIX_MatSplit_32f(const float* A, int32_t m, int32_t colsA, int32_t colsB, float* DA, float* DB);
void _PRM_MATRIX_MatSplit_64f(const double* A, int32_t m, int32_t colsA, int32_t colsB, double* DA, double* DB);
PR_STATUS PRM_MATRIX_MatSplit_32f(const float* A, int32_t m, int32_t colsA, int32_t colsB, float* DA, float* DB);
PR_STATUS PRM_MATRIX_MatSplit_64f(const double* A, int32_t m, int32_t colsA, int32_t colsB, double* DA, double* DB);

// D ((mA·mB) x (nA·nB)) = A ⊗ B. Checked: -21 for a null A, B or D; -3001
// when D is A or B.
void _PRM_MATRIX_MatKron_32f(const float* A, int32_t mA, int32_t nA, const float* B, int32_t mB, int32_t nB, float* D);
void _PRM_MATRIX_MatKron_64f(const double* A, int32_t mA, int32_t nA, const double* B, int32_t mB, int32_t nB,
                             double* D);
PR_STATUS PRM_MATRIX_MatKron_32f(const float* A, int32_t mA, int32_t nA, const float* B, int32_t mB, int32_t nB,
                                 float* D);
PR_STATUS PRM_MATRIX_MatKron_64f(const double* A, int32_t mA, int32_t nA, const double* B, int32_t mB, int32_t nB,
                                 double* D);

// S (3 x 3) = the cross-product matrix of v, so that S·w = v × w.
// Checked: -21 for a null v or S; -3001 when S is v.
void _PRM_MATRIX_VectorSkew_32f(const float* v, float* S);
void _PRM_MATRIX_VectorSkew_64f(const double* v, double* S);
PR_STATUS PRM_MATRIX_VectorSkew_32f(const float* v, float* S);
PR_STATUS PRM_MATRIX_VectorSkew_64f(const double* v, double* S);

/* ---------------------------------------------------------------------------
 * Inverse, Cholesky factors, determinant (checked forms only)
 * ------------------------------------------------------------------------- */

// Scratch of the inverse: 8·n bytes (2n 32-bit pivot indices) in both types.
// -21 for a null bytes, -22 for a negative n.
PR_STATUS PRM_MATRIX_MatInv_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRM_MATRIX_MatInv_BufferSize_64f(int32_t n, uint64_t* bytes);

// Ainv = A⁻¹ (n x n) by Gauss-Jordan elimination with full pivoting; A is
// only read; n < 1 returns 0. -21 for a null A, Ainv or buffer; -3001 when
// Ainv is A; -3002 when a remaining block is exactly zero (Ainv then holds
// the partly eliminated matrix) or when the inverse has an element that is
// not finite (beyond the range of the type).
PR_STATUS PRM_MATRIX_MatInv_Process_32f(const float* A, int32_t n, float* Ainv, void* buffer);
PR_STATUS PRM_MATRIX_MatInv_Process_64f(const double* A, int32_t n, double* Ainv, void* buffer);

// Lower factor L of A = L·Lᵀ (zeros above the diagonal); reads only the
// diagonal and the upper triangle of A. -21 for a null A or L; -3001 when L
// is A; -3003 at the first diagonal value that is not strictly positive and
// finite (L then holds the partial factor).
PR_STATUS PRM_MATRIX_MatCholeLower_32f(const float* A, int32_t n, float* L);
PR_STATUS PRM_MATRIX_MatCholeLower_64f(const double* A, int32_t n, double* L);

// Upper factor U of A = U·Uᵀ (zeros below the diagonal), built from the last
// row upward; reads only the diagonal and the lower triangle of A. Codes as
// for the lower factor.
PR_STATUS PRM_MATRIX_MatCholeUpper_32f(const float* A, int32_t n, float* U);
PR_STATUS PRM_MATRIX_MatCholeUpper_64f(const double* A, int32_t n, double* U);

// Scratch of the determinant: (n-1)·n·(2n-1)/6 elements of the type.
// -21 for a null bytes, -22 when the count is negative or beyond 31 bits.
PR_STATUS PRM_MATRIX_DET_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRM_MATRIX_DET_BufferSize_64f(int32_t n, uint64_t* bytes);

// det A by cofactor expansion along the first column (cost n!: small n only).
// Returns the value; -21.0 for a null A or buffer; 0.0 for n < 1.
float PRM_MATRIX_DET_Process_32f(const float* A, int32_t n, void* buffer);
double PRM_MATRIX_DET_Process_64f(const double* A, int32_t n, void* buffer);

/* ---------------------------------------------------------------------------
 * Singular value decomposition and pseudo-inverse
 * ------------------------------------------------------------------------- */

// Scratch of the decomposition: 4·n + e·max(m, n)·n bytes (e = 4 or 8).
// -21 for a null bytes, -22 when max(m, n)·n or n is negative or beyond 31 bits.
PR_STATUS PRM_MATRIX_SVD_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
PR_STATUS PRM_MATRIX_SVD_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// A = U·diag(w)·Vᵀ (Golub-Reinsch). A (m x n) is replaced by U, w receives the
// n singular values in descending order, V (n x n) the right singular vectors
// as columns; any m is accepted (m < n: surplus values 0, their U columns 0);
// n < 1 does nothing. A matrix whose largest element lies beyond 2^±480
// (double) or 2^±56 (float) is decomposed scaled by the least even power of
// 2 that brings it within (exact: U and V as for A, w scaled back), since
// products and quotients of two elements would leave the range. -21 for a
// null A, w, V or buffer (in that order); -3004 when a value needs more than
// 30 sweeps (A, w, V partly diagonalised) or when the result holds a value
// that is not finite (a subnormal element next to normal ones, elements of
// one row far below the largest, a singular value beyond the range).
PR_STATUS PRM_MATRIX_SVD_Process_32f(float* A, int32_t m, int32_t n, float* w, float* V, void* buffer);
PR_STATUS PRM_MATRIX_SVD_Process_64f(double* A, int32_t m, int32_t n, double* w, double* V, void* buffer);

// Scratch of the pseudo-inverse: three blocks of min(m, n)²·e bytes rounded up
// to 128, then the decomposition's own scratch. -21 for a null bytes; -26 for
// a negative m, then n; -22 on overflow.
PR_STATUS PRM_MATRIX_MatPinv_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
PR_STATUS PRM_MATRIX_MatPinv_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// Apinv (n x m) = the Moore-Penrose pseudo-inverse of A (m x n, m >= n); A is
// destroyed (it holds U afterwards). Values at or below m·eps·w_max (the
// rounding level at which a rank-deficient A leaves its surplus values)
// contribute 0, except that one at or below the type's epsilon is kept, not
// inverted, where it is negligible beside the result (its product with the
// smallest inverted value at or below eps); a value at or below eps but above
// that rounding level is inverted when its reciprocal is finite. -21 for a
// null A, Apinv or buffer; -26 when
// m or n is negative or m < n; -3001 when Apinv is A; a failure of the
// decomposition unchanged (Apinv untouched).
PR_STATUS PRM_MATRIX_MatPinv_Process_32f(float* A, int32_t m, int32_t n, float* Apinv, void* buffer);
PR_STATUS PRM_MATRIX_MatPinv_Process_64f(double* A, int32_t m, int32_t n, double* Apinv, void* buffer);

/* ---------------------------------------------------------------------------
 * Eigenvalues
 * ------------------------------------------------------------------------- */

// Balances a (n x n, in place, radix 2) by a diagonal similarity until a full
// pass changes nothing; a row whose factor (or its reciprocal) would leave the
// range of the type is not scaled. Checked: -21 for a null a.
void _PRM_MATRIX_MatBalanc_32f(float* a, int32_t n);
void _PRM_MATRIX_MatBalanc_64f(double* a, int32_t n);
PR_STATUS PRM_MATRIX_MatBalanc_32f(float* a, int32_t n);
PR_STATUS PRM_MATRIX_MatBalanc_64f(double* a, int32_t n);

// Reduces a (n x n, in place) to a similar upper Hessenberg matrix by
// stabilised elementary transformations; below the first subdiagonal is set
// to 0. Nothing for n < 3. Checked: -21 for a null a.
void _PRM_MATRIX_Hessenberg_32f(float* a, int32_t n);
void _PRM_MATRIX_Hessenberg_64f(double* a, int32_t n);
PR_STATUS PRM_MATRIX_Hessenberg_32f(float* a, int32_t n);
PR_STATUS PRM_MATRIX_Hessenberg_64f(double* a, int32_t n);

// All n eigenvalues (wr + i·wi) of the upper Hessenberg a (destroyed) by the
// shifted double-step QR algorithm, each at the position where it deflated; of
// a complex pair the lower index has the negative imaginary part. -21 for a
// null a, wr or wi; -3004 when a value has not deflated after 30 iterations
// or when an eigenvalue is not finite (an intermediate overflowed).
PR_STATUS PRM_MATRIX_HessenEigen_32f(float* a, int32_t n, float* wr, float* wi);
PR_STATUS PRM_MATRIX_HessenEigen_64f(double* a, int32_t n, double* wr, double* wi);

// Scratch of the symmetric eigen-decomposition: (n + 2)·n elements.
// -21 for a null bytes, -22 on overflow.
PR_STATUS PRM_MATRIX_SymEigen_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRM_MATRIX_SymEigen_BufferSize_64f(int32_t n, uint64_t* bytes);

// Eigenvalues d (descending) and unit eigenvectors (columns of V) of the
// symmetric A (cyclic Jacobi; only the diagonal and strict upper triangle are
// read, A is unchanged). -21 for a null A, d, V or buffer (in that order);
// -3004 after 50 sweeps, or when d or V holds a value that is not finite (a
// NaN or an infinity in A); d and V then hold the unsorted state.
PR_STATUS PRM_MATRIX_SymEigen_Process_32f(const float* A, int32_t n, float* d, float* V, void* buffer);
PR_STATUS PRM_MATRIX_SymEigen_Process_64f(const double* A, int32_t n, double* d, double* V, void* buffer);

/* ---------------------------------------------------------------------------
 * QR and UQ
 * ------------------------------------------------------------------------- */

// Scratch of QR: (3n + 3)·n elements. -21 for a null bytes, -22 on overflow.
PR_STATUS PRM_MATRIX_QR_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRM_MATRIX_QR_BufferSize_64f(int32_t n, uint64_t* bytes);

// A (n x n, only read) = Q·R by Householder reflections, Q formed explicitly;
// R's diagonal is not made positive. Q and R must be distinct from A and each
// other. -21 for a null A, Q, R or buffer (in that order); -26 when A holds an
// element that is not finite (nothing written) or when Q or R comes out not
// finite (elements near the top of the type's range; Q and R then hold no
// factorisation).
PR_STATUS PRM_MATRIX_QR_Process_32f(const float* A, int32_t n, float* Q, float* R, void* buffer);
PR_STATUS PRM_MATRIX_QR_Process_64f(const double* A, int32_t n, double* Q, double* R, void* buffer);

// A (m x n, m <= n, only read) = U·Q with U (m x m) upper triangular with a
// positive diagonal and Q (m x n) with orthonormal rows (modified Gram-Schmidt
// from the last row up). Tests no pointers (all must be valid and distinct).
// -26 when m > n, m < 0 or A holds an element that is not finite (nothing
// written), when a row is exactly zero after the rows below it were projected
// out (U and Q then hold the partial result), or when U comes out not finite
// (rows near the top of the type's range).
PR_STATUS PRM_MATRIX_UQ_32f(const float* A, int32_t m, int32_t n, float* U, float* Q);
PR_STATUS PRM_MATRIX_UQ_64f(const double* A, int32_t m, int32_t n, double* U, double* Q);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRM_MATRIX_H_
