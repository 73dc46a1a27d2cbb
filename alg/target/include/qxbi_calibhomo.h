// Calibration homography: least-squares and RANSAC estimates of a full
// homography, an affine map or a similarity between two point sets, returned
// as a 3 x 3 matrix with h8 = 1. Conventions (point arrays, row-major H from
// the first set onto the second, normalisation to mean distance sqrt(2), the
// inlier test and the sample test) are those of qxbi_homography.h.
//
// The scratch layouts are those of the 32f estimators there: size the
// least-squares buffer with QXBI_HomoEstLsBufferSize_32f (whatever the kind)
// and the RANSAC buffer with QXBI_HomoEstRansacBufferSize_32f.
//
// Threads: the least-squares form is reentrant; the RANSAC form draws from the
// process-wide rand() generator without seeding or locking it.
#ifndef QX_QXBI_CALIBHOMO_H_
#define QX_QXBI_CALIBHOMO_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Model kinds: every value other than 2 and 3 fits a full homography.
#define QXBI_CALIBHOMO_KIND_HOMOGRAPHY 1u /* 8 parameters */
#define QXBI_CALIBHOMO_KIND_AFFINE 2u     /* [p0 p1 p2; p3 p4 p5; 0 0 1] */
#define QXBI_CALIBHOMO_KIND_SIMILARITY 3u /* [a b c; -b a d; 0 0 1] */

// Unchecked least squares of the kind: 1 with H written (h8 = 1); 0 for a
// failed solve, a singular normalisation, |h8| below 1.1920929e-7 or a
// buffer not on a 4-byte boundary, H untouched. n >= 4.
int32_t _QXBI_CalibHomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                 void* buffer);
// Checked: null pts1, pts2, H or buffer QXB_STS_ERR_NULL_PTR; n < 4
// QXB_STS_ERR_BAD_ARG; a buffer not on a 4-byte boundary
// QXB_STS_ERR_MEM_ADDR_ALIGN (H untouched); failure QXB_STS_ERR. The kind is
// not checked.
QXB_ALG_STATUS QXBI_CalibHomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                       void* buffer);

// Unchecked RANSAC of the kind (four-point samples for every kind), as
// _QXBI_HomoEstRansac_32f: 1 with the best consensus fit; 0 without a
// consensus, H holding the last evaluated four-point fit or all zeros; 0
// with H untouched for a buffer not on a 4-byte boundary (n >= 4).
int32_t _QXBI_CalibHomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                     int32_t maxIter, void* buffer, float threshold, float inlierRatio);
// Checked: null pts1, pts2, H or buffer QXB_STS_ERR_NULL_PTR; n < 4
// QXB_STS_ERR_SIZE; threshold <= 0, maxIter < 1 or inlierRatio outside [0, 1]
// QXB_STS_ERR_BAD_ARG; a buffer not on a 4-byte boundary
// QXB_STS_ERR_MEM_ADDR_ALIGN (H untouched); no consensus QXB_STS_ERR.
QXB_ALG_STATUS QXBI_CalibHomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                           int32_t maxIter, void* buffer, float threshold, float inlierRatio);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIBHOMO_H_
