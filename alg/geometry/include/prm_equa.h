// Linear least squares and polynomial roots (PRM_EQUA_*): A x = b and A x = 0
// with |x| = 1, by Householder triangularisation or by the singular value
// decomposition, and the real roots of a polynomial.
//
// A is m x n row-major (see prm_matrix.h), b has m and x n elements; _32f
// works in float, _64f in double. Every Process function works in a caller
// buffer of the byte count its BufferSize companion reports; the buffer needs
// no particular alignment, is not checked for size, and A and b are only
// read. Size functions return -21 for a null out-pointer and -22 when an
// element count of the layout does not fit in 31 bits. All functions are
// reentrant.
#ifndef QX_PRM_EQUA_H_
#define QX_PRM_EQUA_H_

#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// ((n + 1)·m + 2n) elements: copy of A, copy of b, Householder factors, diagonal of R.
PR_STATUS PRM_EQUA_LSM_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
PR_STATUS PRM_EQUA_LSM_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// Least-squares x of A x = b by Householder QR with column scaling. -21 for a
// null A, b, x or buffer; -26 when m < n, n < 1, a column is exactly zero at
// and below its diagonal during the triangularisation, or the solution has an
// element that is not finite (x not written).
PR_STATUS PRM_EQUA_LSM_Process_32f(const float* A, const float* b, int32_t m, int32_t n, float* x, void* buffer);
PR_STATUS PRM_EQUA_LSM_Process_64f(const double* A, const double* b, int32_t m, int32_t n, double* x, void* buffer);

// (m + 2)·n elements: copy of A, reciprocals of R's diagonal, previous iterate.
PR_STATUS PRM_EQUA_LSMH_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
PR_STATUS PRM_EQUA_LSMH_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// Unit x with A x ≈ 0. Householder triangularisation deciding the rank on
// exact zeros: rank n - 1 gives the null vector by back substitution (its
// component at the dependent column positive), rank n the result of at most
// 30 steps of inverse iteration on AᵀA. -21 for a null A, x or buffer; -26
// when n < 1, m < n - 1, A holds an element that is not finite or the rank
// is below n - 1 (x not written), and when a badly scaled A overflows the
// solve (x then holds no result).
PR_STATUS PRM_EQUA_LSMH_Process_32f(const float* A, int32_t m, int32_t n, float* x, void* buffer);
PR_STATUS PRM_EQUA_LSMH_Process_64f(const double* A, int32_t m, int32_t n, double* x, void* buffer);

// SVD bytes(m, n) + (n + 2m + 3)·n elements.
PR_STATUS PRM_EQUA_LSM2_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
PR_STATUS PRM_EQUA_LSM2_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// x = V·diag(1/w)·Uᵀ·b through the singular value decomposition; a singular
// value at or below max(m, n)·eps·w_max (eps of the type; the rounding level
// at which a rank-deficient A leaves its surplus values) contributes 0, so a
// rank-deficient A gives the minimum-norm least-squares solution. -21 for a
// null A, b, x or buffer; -26 when m < 0 or the solution has an element that
// is not finite; the decomposition's status when it fails (x not written in
// any of these cases).
PR_STATUS PRM_EQUA_LSM2_Process_32f(const float* A, const float* b, int32_t m, int32_t n, float* x, void* buffer);
PR_STATUS PRM_EQUA_LSM2_Process_64f(const double* A, const double* b, int32_t m, int32_t n, double* x, void* buffer);

// SVD bytes(m, n) + (m + n + 1)·n elements.
PR_STATUS PRM_EQUA_LSMH2_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
PR_STATUS PRM_EQUA_LSMH2_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// x = the right singular vector of the smallest singular value. -21 for a
// null A, x or buffer; -26 when m < 0 (x not written); the decomposition's
// status when it fails.
PR_STATUS PRM_EQUA_LSMH2_Process_32f(const float* A, int32_t m, int32_t n, float* x, void* buffer);
PR_STATUS PRM_EQUA_LSMH2_Process_64f(const double* A, int32_t m, int32_t n, double* x, void* buffer);

// (n + 2)·n elements for degree n: companion matrix, real and imaginary parts.
PR_STATUS PRM_EQUA_PolyRoots_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRM_EQUA_PolyRoots_BufferSize_64f(int32_t n, uint64_t* bytes);

// Real roots of c[0] + c[1]·x + ... + c[n]·xⁿ (trailing zero coefficients
// lower the degree): closed form up to degree 2 (two roots in the order
// (√D - c1)/(2c2), (-c1 - √D)/(2c2); none for D < 0; when √D and |c1| agree
// to half the digits of the type, the one of the two that is their
// difference is taken as c0 / (c2·other) instead), above that the
// eigenvalues of the companion matrix whose imaginary part is exactly 0, in
// the eigenvalue routine's order. roots holds up to n values, *count their
// number. -21 for any null pointer; -3005 when n < 0, every coefficient is 0
// or a non-zero constant remains, and when a coefficient, a coefficient
// divided by the leading one, the quadratic's discriminant (formed as below)
// or a closed-form root is not finite (nothing written); the eigenvalue
// routine's -3004, also when the values it gives are not roots of c (each
// real one checked: |p(x)| within √ε of the type of Σ|c_k·x^k|) and no
// re-solve (largest roots divided out, reversed or scaled polynomial) gives
// only roots (nothing written). A discriminant whose terms fall below the
// normal range or overflow is formed from c divided by its largest
// coefficient.
PR_STATUS PRM_EQUA_PolyRoots_Process_32f(const float* c, int32_t n, float* roots, uint32_t* count, void* buffer);
PR_STATUS PRM_EQUA_PolyRoots_Process_64f(const double* c, int32_t n, double* roots, uint32_t* count, void* buffer);

/* RANSAC over the rows of a linear system ------------------------------------ */

// Scratch of the RANSAC solver: m·n·e + m·e + n·e + 8m + m·e plus the larger
// of the LSM2 and LSMH2 scratch for (m, n), rounded up to 128. -26 when m < 1
// or n < 1 (tested first); -21 for a null bytes; -22 on overflow.
PR_STATUS PRM_Equa_Ransac_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes);
PR_STATUS PRM_Equa_Ransac_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes);

// Robust solution of A x = b (b given) or A x = 0 with |x| = 1 (b null) whose
// rows may hold outliers: draws of max(s, n) distinct rows solved by LSM2 /
// LSMH2, rows with |residual| < threshold counted, the largest consensus kept
// (mask: 1 per inlier row of the best draw; an equal count keeps the earlier
// draw), the number of draws adapted to the last draw's inlier ratio (at most
// max(maxIter, 2)), then x refitted on all inliers; ratio = inliers / m,
// residual = RMS residual of the refit over the inlier rows. The double form
// with b seeds each draw with its number and so repeats its results; the
// other forms draw from one generator seeded from the processor clock at the
// call's start. -21 for a null A, x, mask, ratio, residual or buffer; -26 when
// n, m, s or maxIter is below 1, when max(s, n) exceeds m (not enough distinct
// rows), or when no draw found an inlier (x, ratio, residual not written); a
// solver's status.
PR_STATUS PRM_Equa_Ransac_Process_32f(const float* A, const float* b, int32_t m, int32_t n, int32_t s, int32_t maxIter,
                                      float* x, uint32_t* mask, float* ratio, float* residual, void* buffer,
                                      float threshold);
PR_STATUS PRM_Equa_Ransac_Process_64f(const double* A, const double* b, int32_t m, int32_t n, int32_t s,
                                      int32_t maxIter, double* x, uint32_t* mask, double* ratio, double* residual,
                                      void* buffer, double threshold);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRM_EQUA_H_
