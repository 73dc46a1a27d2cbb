// Singular value decomposition of the camera calibration: the Golub-Kahan-
// Reinsch algorithm (Householder bidiagonalisation, then implicit-shift QR
// sweeps with plane rotations) for small dense matrices in single or double
// precision.
//
// A is m x n, row-major, and is overwritten by Sigma: A[k][k] holds the k-th
// singular value (descending, non-negative) for k < min(m, n), every other
// element is 0 (after a failed run the remaining superdiagonal values stand at
// A[k][k + 1]). U is m x m, row-major; its first min(m, n) columns receive the
// left singular vectors. When m > n the columns n..m-1 are not generated: they
// keep the caller's values except for their diagonal elements, which are set
// to 0. Vt is n x n, row-major; its rows receive the right singular vectors.
// On success the input equals U * Sigma * Vt.
//
// tol is the relative negligibility threshold of the QR sweeps (the
// calibration passes 1e-6); values whose magnitude is at most 1e-15 (single
// precision, compared in double) or 1e-30 (double precision) count as zero.
// Every singular value gets a budget of 60 QR sweeps.
//
// The scratch buffer belongs to the caller; its size comes from the size
// functions: with k = max(m, n) + 1 and b the element size, three vectors of k
// elements each rounded up to a multiple of 128 bytes, then a block of k * k
// elements rounded up to 128. No state: calls on separate data may run
// concurrently.
#ifndef QX_QXBI_CALIB_SVD_H_
#define QX_QXBI_CALIB_SVD_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scratch bytes of the decomposition of a size.height x size.width matrix
// (3 r(b k) + r(b k k)). Writes the count to *bytes (UINT64_MAX when it does
// not fit 64 bits). No checks.
void _QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE size, uint64_t* bytes);
void _QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE size, uint64_t* bytes);

// Checked sizes: null bytes QXB_STS_ERR_NULL_PTR; a size that is negative as
// a signed 64-bit count QXB_STS_ERR_OVERFLOW; else 0. The dimensions
// themselves are not checked.
QXB_ALG_STATUS QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE size, uint64_t* bytes);
QXB_ALG_STATUS QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE size, uint64_t* bytes);

// Decomposes the m x n matrix A as described above. Returns 1 when every
// singular value converged, 0 when a budget of 60 sweeps ran out (A, U and Vt
// then hold the current state) or when Sigma, Vt or the generated columns of
// U hold a value that is not finite (elements whose squares overflow). No
// argument checks; m, n >= 1 and buffers of the sizes above, aligned to the
// element, are required.
int32_t _QXBI_CALIB_Svd_32f(float* A, int32_t m, int32_t n, float* U, float* Vt, void* buffer, float tol);
int32_t _QXBI_CALIB_Svd_64f(double* A, int32_t m, int32_t n, double* U, double* Vt, void* buffer, double tol);

// Checked forms: null A, U, Vt or buffer QXB_STS_ERR_NULL_PTR; m < 3 or n < 3
// QXB_STS_ERR_BAD_ARG; a buffer not aligned to the element (4 bytes for
// float, 8 for double) QXB_STS_ERR_MEM_ADDR_ALIGN; a run out of budget
// QXB_STS_ERR; else 0.
QXB_ALG_STATUS QXBI_CALIB_Svd_32f(float* A, int32_t m, int32_t n, float* U, float* Vt, void* buffer, float tol);
QXB_ALG_STATUS QXBI_CALIB_Svd_64f(double* A, int32_t m, int32_t n, double* U, double* Vt, void* buffer, double tol);

// Plane rotation of the decomposition (the BLAS rotg rule) for the pair
// (*a, *b): when |a| + |b| is below the zero threshold, c = 1, s = 0 and r = 0;
// otherwise r = sqrt(a^2 + b^2) (formed from a and b scaled by the larger
// magnitude when the squares overflow) with the sign of a when |a| > |b| and
// the sign of b otherwise, c = a / r, s = b / r. The pair is replaced by (r, z), z = s
// when |a| > |b|, else 1 / c when |c| is above the zero threshold, else 1.
void _QXBI_CALIB_Svd_Givens_32f(float* a, float* b, float* c, float* s);
void _QXBI_CALIB_Svd_Givens_64f(double* a, double* b, double* c, double* s);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_SVD_H_
