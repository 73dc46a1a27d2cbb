// Calibration homography: least squares and RANSAC of a full homography, an
// affine map or a similarity over the 32f estimator layouts.
#include "qxbi_calibhomo.h"

#include <cstring>

#include "homo_internal.h"

namespace {

// The four-point fits and the refits of the consensus sets (fewer than four
// pairs fail): the least squares of the kind with its retry in another
// unit, reached only where the plain estimate refuses a set far from unit
// scale.
int32_t fitKind(const float* p1, const float* p2, int32_t n, uint32_t kind, float H[9], void* scratch) {
    return qx::target::homoLs32fAnyUnit(p1, p2, n, kind, H, scratch);
}

int32_t refitKind(const float* p1, const float* p2, int32_t n, uint32_t kind, float H[9], void* scratch) {
    return n >= 4 ? qx::target::homoLs32fAnyUnit(p1, p2, n, kind, H, scratch) : 0;
}

}  // namespace

extern "C" {

int32_t _QXBI_CalibHomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                 void* buffer) {
    return qx::target::homoLs32fAnyUnit(pts1, pts2, n, kind, H, buffer);
}

QXB_ALG_STATUS QXBI_CalibHomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                       void* buffer) {
    if (!pts1 || !pts2 || !H || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (n < 4) return QXB_STS_ERR_BAD_ARG;
    if (!qx::target::aligned4(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CalibHomoEstLs_32f(pts1, pts2, n, kind, H, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

int32_t _QXBI_CalibHomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                     int32_t maxIter, void* buffer, float threshold, float inlierRatio) {
    return qx::target::homoRansac32f(pts1, pts2, n, kind, H, maxIter, buffer, threshold, inlierRatio, fitKind,
                                     refitKind);
}

QXB_ALG_STATUS QXBI_CalibHomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9],
                                           int32_t maxIter, void* buffer, float threshold, float inlierRatio) {
    if (!pts1 || !pts2 || !H || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (n < 4) return QXB_STS_ERR_SIZE;
    if (threshold <= 0 || maxIter < 1 || inlierRatio < 0 || inlierRatio > 1) return QXB_STS_ERR_BAD_ARG;
    if (!qx::target::aligned4(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CalibHomoEstRansac_32f(pts1, pts2, n, kind, H, maxIter, buffer, threshold, inlierRatio) == 1
               ? QXB_STS_OK
               : QXB_STS_ERR;
}

}  // extern "C"
