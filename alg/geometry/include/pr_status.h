// Status codes of the linear-algebra and multi-view-geometry library
// (PRM_*, PRMT_*, PRCV_*, PRDS_*): 0 for success, a negative code for a
// failure. Each function's contract names the codes it returns.
#ifndef QX_PR_STATUS_H_
#define QX_PR_STATUS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PR_STATUS;

#define PR_STS_OK 0
#define PR_STS_ERR_FAIL (-1)           /* index or block outside a matrix, value not found, count below 1 */
#define PR_STS_ERR_NULL (-21)          /* a required pointer is null */
#define PR_STS_ERR_OVERFLOW (-22)      /* an element count does not fit in 31 bits */
#define PR_STS_ERR_VALUE (-26)         /* a size or value is negative or otherwise unusable */
#define PR_STS_ERR_IMAGE_SIZE (-27)    /* bad image size */
#define PR_STS_ERR_IMAGE_STEP (-28)    /* bad image step */
#define PR_STS_ERR_INPLACE (-3001)     /* an output is the same array as an input */
#define PR_STS_ERR_SINGULAR (-3002)    /* singular matrix */
#define PR_STS_ERR_NOT_POSDEF (-3003)  /* not positive definite */
#define PR_STS_ERR_NO_CONVERGE (-3004) /* an iteration did not converge within its limit */
#define PR_STS_ERR_DEGENERATE (-3005)  /* degenerate polynomial */
#define PR_STS_ERR_FEW_POINTS (-4001)  /* too few points */
#define PR_STS_ERR_FEW_VIEWS (-4002)   /* fewer than two views */
#define PR_STS_ERR_AT_INFINITY (-4003) /* a point at infinity */

#ifdef __cplusplus
}
#endif

#endif  // QX_PR_STATUS_H_
