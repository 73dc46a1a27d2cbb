// Robust regression fit of a homography, an affine map or a similarity by
// iteratively reweighted least squares, and the perspective removal that
// resamples a quadrilateral of an 8-bit image into an upright image.
//
// Points and H follow qxbi_homography.h (interleaved (x, y) pairs, row-major
// H from the first set onto the second, h8 = 1). Unlike the estimators there,
// the regression normalises each set to mean distance 1.
//
// Reentrant; no global state; nothing allocates.
#ifndef QX_QXBI_HOMOREGRES_H_
#define QX_QXBI_HOMOREGRES_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Settings of the regression fit (24 bytes, caller-filled).
typedef struct QXBI_HOMO_REGRES_CFG {
    uint32_t start;       // +0: 0 = start from an unweighted least squares, 1 = from the H passed in
    uint32_t modelKind;   // +4: 1 homography (8 parameters), 2 affine (6), 3 similarity (4)
    uint32_t weightFunc;  // +8: 1 uniform, 2 Huber, 3 Tukey biweight
    int32_t maxIter;      // +12: iteration limit, at least 1
    float tolerance;      // +16: stop when the parameter change's Euclidean norm is below this
    float weightConst;    // +20: weight constant in units of the robust scale
} QXBI_HOMO_REGRES_CFG;

#ifdef __cplusplus
static_assert(sizeof(QXBI_HOMO_REGRES_CFG) == 24, "QXBI_HOMO_REGRES_CFG layout");
static_assert(offsetof(QXBI_HOMO_REGRES_CFG, modelKind) == 4, "QXBI_HOMO_REGRES_CFG layout");
static_assert(offsetof(QXBI_HOMO_REGRES_CFG, weightFunc) == 8, "QXBI_HOMO_REGRES_CFG layout");
static_assert(offsetof(QXBI_HOMO_REGRES_CFG, maxIter) == 12, "QXBI_HOMO_REGRES_CFG layout");
static_assert(offsetof(QXBI_HOMO_REGRES_CFG, tolerance) == 16, "QXBI_HOMO_REGRES_CFG layout");
static_assert(offsetof(QXBI_HOMO_REGRES_CFG, weightConst) == 20, "QXBI_HOMO_REGRES_CFG layout");
#endif

// Regression scratch for n pairs, r(x) = x rounded up to 128, blocks in
// this order: float copies of both sets 2 r(8n), normalised sets 2 r(8n), design matrix r(64n), right-hand side
// r(8n), T1 and T2 2 x 128, residuals r(4n), weights r(16n), sorted residuals
// r(4n), weighted transpose r(64n), normal matrix 256, its right-hand side 128,
// solver scratch r(LS32(2n, 8)). Computed in 64 bits; n below 1 counts as 0.
void _QXBI_HomoEstRegresBufferSize_32f(int32_t n, uint64_t* size);
void _QXBI_HomoEstRegresBufferSize_32s(int32_t n, uint64_t* size);
// Checked: null QXB_STS_ERR_NULL_PTR; n < 4 QXB_STS_ERR_BAD_ARG; n whose 2n
// rows do not fit the solver's 32-bit row count QXB_STS_ERR_OVERFLOW.
QXB_ALG_STATUS QXBI_HomoEstRegresBufferSize_32f(int32_t n, uint64_t* size);
QXB_ALG_STATUS QXBI_HomoEstRegresBufferSize_32s(int32_t n, uint64_t* size);

// Regression fit. Fails (0) for collinear points in either set
// (|Sxx Syy - Sxy^2| below 2.220446049250313e-16), a failed solve (all weights
// 0 among others), a singular normalisation or model matrix, a vanishing
// element 8 (H all zeros then), or a buffer not on a 4-byte boundary (nothing
// written). Otherwise 1 with H (the fit, h8 = 1),
// *meanDist (mean of |p1 - H^-1 p2| in the caller's coordinates) and
// *converged (1 when the tolerance ended the fit, 0 when the iteration limit
// did). With cfg->start = 1, H is read first (a similarity reads only h0, h1,
// h2 and h5 of it once normalised). The 32s form converts both sets to float
// and proceeds identically.
int32_t _QXBI_HomoEstRegres_32f(const float* pts1, const float* pts2, int32_t n, float H[9], float* meanDist,
                                uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer);
int32_t _QXBI_HomoEstRegres_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], float* meanDist,
                                uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer);
// Checked: null pts1, pts2, converged, meanDist, H, buffer or cfg
// QXB_STS_ERR_NULL_PTR; n < 4, model kind or weight function outside 1..3,
// maxIter < 1 or start above 1 QXB_STS_ERR_BAD_ARG; a buffer not on a 4-byte
// boundary QXB_STS_ERR_MEM_ADDR_ALIGN (nothing written); failure
// QXB_STS_ERR.
QXB_ALG_STATUS QXBI_HomoEstRegres_32f(const float* pts1, const float* pts2, int32_t n, float H[9], float* meanDist,
                                      uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer);
QXB_ALG_STATUS QXBI_HomoEstRegres_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], float* meanDist,
                                      uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer);

// Scratch of the perspective removal: 15232 bytes, whatever the images.
#define QXBI_PERSPECT_REMOVE_BUFFER_SIZE 15232u
void QXBI_PerspectRemoveBufferSize(uint64_t* size);

// Perspective removal: H = least-squares homography (calibration form, full
// model) from dstPts (output coordinates) onto srcPts (source coordinates),
// n pairs with 4 <= n <= 64; then every output pixel (x, y) samples the source
// bilinearly at H (x, y) in single precision and truncates. A sample whose
// floor or ceiling falls outside the source (x1 = width or y1 = height
// included) or whose position is not finite gives 0.
// Writes 1 to *status and returns 1 on success (dst and H written); writes 0
// and returns 0 when the estimate fails, n lies outside 4..64 or the buffer
// is not on a 4-byte boundary (dst untouched). src and dst are row-major bytes with steps in elements.
int32_t QXBI_PerspectRemove(const float* dstPts, const float* srcPts, int32_t n, const uint8_t* src, int32_t srcStep,
                            QXBI_SIZE srcSize, int32_t dstStep, QXBI_SIZE dstSize, float H[9], uint8_t* dst,
                            int32_t* status, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_HOMOREGRES_H_
