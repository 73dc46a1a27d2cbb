// Vector and Householder kernels of the dense-matrix module: a guarded
// Euclidean norm, vector scaling, the identity, Householder reflector
// generation and application from either side, explicit formation of the
// left factor, Householder bidiagonalisation and its unpacking into
// orthogonal factors (the first stage of a singular value decomposition),
// a second pair of row/column exchanges and per-row scale factors.
//
// Matrices are row-major with QXBI_SIZE {columns, rows} and steps in
// elements; the bidiagonalisation, unpacking and identity functions take
// contiguous matrices. A vector is a pointer with an element stride: element
// i lies at x + i x inc.
//
// Reflector: H = I - tau u u^T with u[0] = 1 (never read from memory) and
// u[i] = v[i x incv] for i >= 1; a tau with -1e-7 < tau < 1e-7 stands for
// H = I. Floating-point scalar arguments come last.
//
// These are unchecked kernels: they test nothing beyond the counts named
// below. No state, no locks.
#ifndef QX_QXBM_HOUSEHOLDER_H_
#define QX_QXBM_HOUSEHOLDER_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Guarded norm of x[0], x[incx], ..., x[(n-1) incx]: 0 for n < 1 or incx < 1,
// |x[0]| for n = 1; otherwise sqrt(1e-10 + the sum of the squares of the
// elements whose magnitude exceeds 1e-7), computed with scaling (so never
// below 1e-5).
float QXBM_Nrm2_32f(const float* x, int32_t incx, int32_t n);
double QXBM_Nrm2_64f(const double* x, int32_t incx, int32_t n);

// x[i x incx] *= alpha for i = 0..n-1; nothing for n < 1.
void QXBM_Dscal_32f(float* x, int32_t incx, int32_t n, float alpha);
void QXBM_Dscal_64f(double* x, int32_t incx, int32_t n, double alpha);

// Writes the contiguous n x n identity; nothing for n < 1.
void QXBM_MatrixSetIdentity_32f(float* a, int32_t n);
void QXBM_MatrixSetIdentity_64f(double* a, int32_t n);

// Generates the reflector that maps x = (alpha, tail) (n elements, stride
// incx) to (beta, 0, ..., 0): x[0] becomes beta, the tail becomes the
// reflector's u[1..]; returns tau (0, x unchanged, when n < 2 or the tail's
// guarded norm is below 1e-7).
float QXBM_HouseholderTransform_32f(float* x, int32_t incx, int32_t n);
double QXBM_HouseholderTransform_64f(double* x, int32_t incx, int32_t n);

// M <- H M; u has the height of M. Nothing for a width or height below 1.
void QXBM_HouseholderHM_32f(const float* v, int32_t incv, float* M, int32_t stepM, QXBI_SIZE size, float tau);
void QXBM_HouseholderHM_64f(const double* v, int32_t incv, double* M, int32_t stepM, QXBI_SIZE size, double tau);

// M <- M H; u has the width of M. Nothing for a height or width below 1.
void QXBM_HouseholderMH_32f(const float* v, int32_t incv, float* M, int32_t stepM, QXBI_SIZE size, float tau);
void QXBM_HouseholderMH_64f(const double* v, int32_t incv, double* M, int32_t stepM, QXBI_SIZE size, double tau);

// One step of forming the explicit left factor in place: column 0 below
// a[0][0] holds the reflector's tail, columns 1.. the factor formed so far
// (row 0 of them counting as 0); the block becomes H [e0 | 0; 0 | Q].
// Nothing for a width or height below 1.
void QXBM_HouseholderHM1_32f(float* a, int32_t step, QXBI_SIZE size, float tau);
void QXBM_HouseholderHM1_64f(double* a, int32_t step, QXBI_SIZE size, double tau);

// Bidiagonalises the contiguous m x n matrix a (size {n, m}, m >= n) in place:
// B's diagonal and superdiagonal stay in a, the left reflectors' tails below
// the diagonal, the right reflectors' tails right of the superdiagonal; their
// factors go to tauQ (n entries) and tauP (n - 1 entries). Nothing for n < 1
// or m < n.
void QXBM_BidiagDecomp_32f(float* a, QXBI_SIZE size, float* tauQ, float* tauP);
void QXBM_BidiagDecomp_64f(double* a, QXBI_SIZE size, double* tauQ, double* tauP);

// Unpacks a bidiagonalisation: on entry d holds tauQ (n) and e holds tauP
// (n - 1); on return a holds Q (m x n, orthonormal columns), d the diagonal, e
// the superdiagonal and V (n x n) the right factor, with A = Q B V^T.
// Nothing for n < 1 or m < n.
void QXBM_BidiagUnpack2_32f(float* a, QXBI_SIZE size, float* d, float* e, float* V);
void QXBM_BidiagUnpack2_64f(double* a, QXBI_SIZE size, double* d, double* e, double* V);

// The same as QXBM_MatrixSwapRows_* and QXBM_MatrixSwapColumns_*.
void QXBM_Interchange_Row_32f(float* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2);
void QXBM_Interchange_Row_64f(double* a, int32_t step, QXBI_SIZE size, int32_t r1, int32_t r2);
void QXBM_Interchange_Col_32f(float* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2);
void QXBM_Interchange_Col_64f(double* a, int32_t step, QXBI_SIZE size, int32_t c1, int32_t c2);

// factors[i] = 1 / (the largest magnitude in row i; NaN ignored). Height below
// 1: 0. Width below 1 or an all-zero row: QXB_STS_ERR (the factors of that and
// later rows stay unwritten). Else 0.
QXB_ALG_STATUS QXBM_Scale_32f(const float* a, int32_t step, float* factors, QXBI_SIZE size);
QXB_ALG_STATUS QXBM_Scale_64f(const double* a, int32_t step, double* factors, QXBI_SIZE size);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBM_HOUSEHOLDER_H_
