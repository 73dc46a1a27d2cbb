// Plane homographies between two sets of corresponding 2-D points:
// least-squares estimates (32s, 32f, 64f), RANSAC estimates (32f, 64f), the
// mapping of one point, the mean transfer distance of a set of pairs, and the
// conversion between a homography and a six-parameter 2-D transform.
//
// Conventions shared by every estimator of the library:
// - H is nine elements, row-major [h0 h1 h2; h3 h4 h5; h6 h7 h8], and maps a
//   point p = (x, y) of the first set onto the second set:
//   w = h6 x + h7 y + h8, q = ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w).
//   Estimators return H divided by its own h8, so h8 = 1.
// - Point arrays are n interleaved (x, y) pairs; pair i of the first array
//   corresponds to pair i of the second. The 64f estimators take 32-bit float
//   points and work in double inside.
// - Work buffers belong to the caller and are sized by the *BufferSize
//   functions; nothing here allocates.
//
// Functions with a leading underscore check nothing and return 1 on success,
// 0 on failure; the others check their arguments and return a QXB_ALG_STATUS.
//
// Threads: everything is reentrant except the RANSAC estimators, which draw
// from the process-wide rand() generator without seeding or locking it; their
// results are reproducible only when the caller seeds it and calls from one
// thread.
#ifndef QX_QXBI_HOMOGRAPHY_H_
#define QX_QXBI_HOMOGRAPHY_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Buffer sizes. r(x) is x rounded up to a multiple of 128; LS32(m, n) and
 * LS64(m, n) are the sizes of _QXBM_LeastSquareBufferSize_32f / _64f.
 *   least squares 32s, 32f: 3 r(8n) + r(64n) + LS32(2n, 8)
 *   least squares 64f:      2 r(8n) + 128n + r(16n) + LS64(2n, 8)
 *   RANSAC (both):          2 r(8n) + r(4n) + max(64f least squares of n, 128)
 * All arithmetic is in 64 bits.
 * ------------------------------------------------------------------------- */

// Write the byte count of the layout above to *size (n below 1 counts as 0).
void _QXBI_HomoEstLsBufferSize_32s(int32_t n, uint64_t* size);
void _QXBI_HomoEstLsBufferSize_32f(int32_t n, uint64_t* size);
void _QXBI_HomoEstLsBufferSize_64f(int32_t n, uint64_t* size);
void _QXBI_HomoEstRansacBufferSize_32f(int32_t n, uint64_t* size);

// Checked sizes: null size QXB_STS_ERR_NULL_PTR; n < 4 QXB_STS_ERR_BAD_ARG;
// n so large that the 2n-row system no longer fits the solver's 32-bit row
// count QXB_STS_ERR_OVERFLOW; else 0 with *size written. The RANSAC size
// serves _QXBI_HomoEstRansac_64f and the calibration RANSAC as well.
QXB_ALG_STATUS QXBI_HomoEstLsBufferSize_32s(int32_t n, uint64_t* size);
QXB_ALG_STATUS QXBI_HomoEstLsBufferSize_32f(int32_t n, uint64_t* size);
QXB_ALG_STATUS QXBI_HomoEstRansacBufferSize_32f(int32_t n, uint64_t* size);

/* ---------------------------------------------------------------------------
 * Least squares: both sets normalised (centroid to the origin, mean distance
 * sqrt(2)), the 2n x 8 system [x y 1 0 0 0 -ux -uy] = u, [0 0 0 x y 1 -vx -vy]
 * = v solved by the normal equations, then denormalised.
 * ------------------------------------------------------------------------- */

// Unchecked estimates: 1 with H written (h8 = 1); 0 for a failed solve, a
// singular normalisation, |h8| below 1.1920929e-7 or a buffer off the
// boundary of its arrays (4 bytes; 8 for the 64f form), H untouched. n >= 4.
// The 32s form sums coordinates in 64-bit integers.
int32_t _QXBI_HomoEstLs_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], void* buffer);
int32_t _QXBI_HomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, float H[9], void* buffer);
int32_t _QXBI_HomoEstLs_64f(const float* pts1, const float* pts2, int32_t n, double H[9], void* buffer);

// Checked estimates: any null pointer QXB_STS_ERR_NULL_PTR; n < 4
// QXB_STS_ERR_BAD_ARG; a buffer not on a 4-byte boundary
// QXB_STS_ERR_MEM_ADDR_ALIGN; a failed estimate QXB_STS_ERR (H untouched).
QXB_ALG_STATUS QXBI_HomoEstLs_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], void* buffer);
QXB_ALG_STATUS QXBI_HomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, float H[9], void* buffer);

/* ---------------------------------------------------------------------------
 * RANSAC. Iterations k = min(maxIter, trunc(ln 0.01 / ln(1 - w^4))) with
 * w = inlierRatio, at least one when that quotient is finite and fits a
 * 32-bit integer (none for w = 0); minimum inlier count m = round(n w). Each
 * iteration fits four distinct random pairs (samples whose third and fourth
 * first points lie on the line through the first two are skipped), counts
 * the pairs whose symmetric transfer error
 *   e = 0.5 sqrt(|p1 - H^-1 p2|^2 + |p2 - H p1|^2)
 * is below the threshold (strictly), and when at least m agree refits on
 * them, re-evaluates at half the threshold, refits again and keeps the fit of
 * the lowest mean error.
 * ------------------------------------------------------------------------- */

// Unchecked RANSAC in single (32f) or double (64f) precision over the buffer
// of _QXBI_HomoEstRansacBufferSize_32f. Returns 1 with the best consensus fit
// in H. Returns 0 when no hypothesis reached a consensus: H then holds the
// last four-point hypothesis that could be evaluated, or all zeros when there
// was none (for example w = 0). With n >= 4, a buffer off the boundary of its
// arrays (4 bytes for 32f, 8 for 64f) gives 0 with H untouched.
int32_t _QXBI_HomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, float H[9], int32_t maxIter,
                                void* buffer, float threshold, float inlierRatio);
int32_t _QXBI_HomoEstRansac_64f(const float* pts1, const float* pts2, int32_t n, double H[9], int32_t maxIter,
                                void* buffer, double threshold, double inlierRatio);

// Checked RANSAC: null pts1, pts2, H or buffer QXB_STS_ERR_NULL_PTR; n < 4
// QXB_STS_ERR_SIZE; threshold <= 0, maxIter < 1 or inlierRatio outside [0, 1]
// QXB_STS_ERR_BAD_ARG; a buffer not on a 4-byte boundary
// QXB_STS_ERR_MEM_ADDR_ALIGN (H untouched); no consensus QXB_STS_ERR (H as
// above).
QXB_ALG_STATUS QXBI_HomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, float H[9], int32_t maxIter,
                                      void* buffer, float threshold, float inlierRatio);

/* ---------------------------------------------------------------------------
 * Point mapping, transfer distance
 * ------------------------------------------------------------------------- */

// q = H p with the projective division (w is not tested).
void _QXBI_HomographTransform_32f(const float p[2], const float H[9], float q[2]);
// q = H p, each coordinate rounded half away from zero (2.5 -> 3, -2.5 -> -3).
// A coordinate that is not finite or lies outside the int32 range saturates
// (NaN gives 0).
void _QXBI_HomographTransform_32s(const int32_t p[2], const float H[9], int32_t q[2]);

// Checked mapping: null QXB_STS_ERR_NULL_PTR; |w| below 1.1920929e-7
// QXB_STS_ERR (q untouched); a mapped coordinate that is not finite (and in
// the 32s form one outside the int32 range) QXB_STS_ERR (q untouched).
QXB_ALG_STATUS QXBI_HomographTransform_32f(const float p[2], const float H[9], float q[2]);
QXB_ALG_STATUS QXBI_HomographTransform_32s(const int32_t p[2], const float H[9], int32_t q[2]);

// Mean over the n pairs of |p1 - H^-1 p2| (single precision; a distance
// whose square overflows, and a sum of distances that overflows while their
// mean does not, are formed without the overflow). Returns 1 with *meanDist
// written; 0 when H cannot be inverted (determinant magnitude below
// 2.220446049250313e-16) or the mean is not finite (a point mapped to
// infinity), *meanDist untouched.
int32_t _QXBI_HomographEstimateDistL2_32f(const float* pts1, const float* pts2, int32_t n, const float H[9],
                                          float* meanDist);
int32_t _QXBI_HomographEstimateDistL2_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, const float H[9],
                                          float* meanDist);

// Checked: null QXB_STS_ERR_NULL_PTR; n < 4 or |h8| below 1.1920929e-7
// QXB_STS_ERR_BAD_ARG; failure QXB_STS_ERR.
QXB_ALG_STATUS QXBI_HomographEstimateDistL2_32f(const float* pts1, const float* pts2, int32_t n, const float H[9],
                                                float* meanDist);
QXB_ALG_STATUS QXBI_HomographEstimateDistL2_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, const float H[9],
                                                float* meanDist);

/* ---------------------------------------------------------------------------
 * Six-parameter 2-D transforms v = (s, tx, ty, theta, k, phi): the affine map
 * A = [s cos(theta), -s k sin(theta + phi), tx; s sin(theta),
 * s k cos(theta + phi), ty; 0, 0, 1] from the second point set back to the
 * first; the matching homography is A^-1.
 * ------------------------------------------------------------------------- */

// H = A^-1 with h0..h7 divided by h8 (h8 left as computed). 1, or 0 when A is
// singular or |h8| is below 1.1920929e-7 (H then undefined).
int32_t _QXBI_Trans2DToHomo_32f(const float v[6], float H[9]);
// Checked: null QXB_STS_ERR_NULL_PTR; failure QXB_STS_ERR.
QXB_ALG_STATUS QXBI_Trans2DToHomo_32f(const float v[6], float H[9]);

// v from M = H^-1 / m8: tx = m2, ty = m5, theta = atan2(m3, m0),
// s = m0 / cos(theta), phi = atan2(-m1, m4) - theta in [-pi, pi],
// k = -m1 / (s sin(theta + phi)). Where cos(theta) or sin(theta + phi) is
// below 1.1920929e-7 in magnitude, s = m3 / sin(theta) and
// k = m4 / (s cos(theta + phi)) instead, so the identity gives (1, 0, 0, 0, 1, 0).
// 1, or 0 when H is singular or |m8| is below 1.1920929e-7 (v untouched).
int32_t _QXBI_HomoToTrans2D_32f(const float H[9], float v[6]);
// Checked: null QXB_STS_ERR_NULL_PTR; |h8| below 1.1920929e-7
// QXB_STS_ERR_BAD_ARG; failure QXB_STS_ERR.
QXB_ALG_STATUS QXBI_HomoToTrans2D_32f(const float H[9], float v[6]);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_HOMOGRAPHY_H_
