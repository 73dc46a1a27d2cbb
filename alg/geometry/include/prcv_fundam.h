// Projective estimation (PRCV_FUNDAM_*, PRCV_Triangulation_*): homographies,
// camera projection matrices and fundamental matrices from point
// correspondences by normalised DLT (and the 7- and 8-point solvers),
// maximum-likelihood refinement by sparse Levenberg-Marquardt, and RANSAC;
// linear triangulation and the optimal correction of a two-view match.
//
// Points are plain arrays of the element type: 2-D points as (x, y) pairs,
// 3-D points as (X, Y, Z) triples; index i of one array corresponds to index
// i of the other. H and F are 9 elements, P 12 (row-major). _32f works in
// float, _64f in double. Every Process function works in a caller buffer of
// the byte count its BufferSize companion reports (any alignment); the
// refining estimators and RANSAC overwrite the caller's points (see each
// contract). No function keeps state: each RANSAC call draws its samples from
// a generator of its own, seeded from the calendar time in seconds at the
// call's start, so calls may run on several threads at once.
//
// Codes: -21 null pointer, -4001 too few points, -4002 fewer than two views,
// -4003 a point at infinity, -1 no acceptable model (RANSAC) or a refined
// point at infinity, or a solver's status.
#ifndef QX_PRCV_FUNDAM_H_
#define QX_PRCV_FUNDAM_H_

#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Homography (pts2 ~ H·pts1) --------------------------------------------------- */

// max(S_LSMH(2n, 9), S_INV(3)) + (22n + 36) elements.
PR_STATUS PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(int32_t n, uint64_t* bytes);
// Normalised DLT from n >= 4 pairs; H is not rescaled. Points all on one
// line (or coincident) in either image leave H undetermined: -26; so does an
// H with an element beyond the range of the type (point sets of very
// different scales). H is written only on success.
PR_STATUS PRCV_FUNDAM_FindHomographyDLT_Process_32f(const float* pts1, const float* pts2, int32_t n, float* H,
                                                    void* buffer);
PR_STATUS PRCV_FUNDAM_FindHomographyDLT_Process_64f(const double* pts1, const double* pts2, int32_t n, double* H,
                                                    void* buffer);

// S_LSM(12, 12) + (28n + 323) elements.
PR_STATUS PRCV_FUNDAM_FindHomographyMLE_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindHomographyMLE_BufferSize_64f(int32_t n, uint64_t* bytes);
// Refines H (in: start) with corrected first-image points; on success pts1
// holds the corrected points and pts2 their images by H (exactly consistent).
// -1 when a corrected point maps to infinity at the end (pts2 written up to
// that pair).
PR_STATUS PRCV_FUNDAM_FindHomographyMLE_Process_32f(float* pts1, float* pts2, int32_t n, float* H, void* buffer);
PR_STATUS PRCV_FUNDAM_FindHomographyMLE_Process_64f(double* pts1, double* pts2, int32_t n, double* H, void* buffer);

// max(DLT size(n), MLE size(n)) + 8n elements + 116 (32f) or 216 (64f) bytes.
PR_STATUS PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(int32_t n, uint64_t* bytes);
// Robust H over 4-pair samples (transfer distance in the second image below
// threshold), refined on the inliers; on success the first *inliers pairs of
// pts1 and pts2 are the inlier pairs in input order (corrected when the
// refinement succeeded). -1 when no sample gave an acceptable model. The
// draws stop once the bound of draws for `confidence` is reached; a
// confidence of 0 or below stops them at the first accepted model, one of 1
// or above (or NaN) never lowers the bound of 2000 draws.
PR_STATUS PRCV_FUNDAM_FindHomographyRANSAC_Process_32f(float* pts1, float* pts2, int32_t n, float* H, int32_t* inliers,
                                                       void* buffer, float threshold, float confidence);
PR_STATUS PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(double* pts1, double* pts2, int32_t n, double* H,
                                                       int32_t* inliers, void* buffer, double threshold,
                                                       double confidence);

/* Projection matrix (x ~ P·X) --------------------------------------------------- */

// out = the image of the homogeneous point Xh (4); -4003 when w is exactly 0
// or the image is not finite (out not written). No pointer checks.
PR_STATUS PRCV_FUNDAM_Projection_32f(const float* P, const float* Xh, float* out);
PR_STATUS PRCV_FUNDAM_Projection_64f(const double* P, const double* Xh, double* out);

// max(S_INV(3), S_LSMH(2n, 12)) + (29n + 46) elements.
PR_STATUS PRCV_FUNDAM_FindProjectionDLT_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindProjectionDLT_BufferSize_64f(int32_t n, uint64_t* bytes);
// Normalised DLT from n >= 6 pairs; P is not rescaled. A P with an element
// beyond the range of the type (point sets of very different scales) is
// refused with -26; P is written only on success.
PR_STATUS PRCV_FUNDAM_FindProjectionDLT_Process_32f(const float* pts2d, const float* pts3d, int32_t n, float* P,
                                                    void* buffer);
PR_STATUS PRCV_FUNDAM_FindProjectionDLT_Process_64f(const double* pts2d, const double* pts3d, int32_t n, double* P,
                                                    void* buffer);

// max(S_TRI(2), S_LSM(12, 12)) + (54n + 474) elements.
PR_STATUS PRCV_FUNDAM_FindProjectionMLE_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindProjectionMLE_BufferSize_64f(int32_t n, uint64_t* bytes);
// Refines P with the 3-D points; on success pts3d holds the refined points
// and pts2d their projections. -4003 when a start point projects to infinity
// (nothing written), -1 when a refined one does at the end.
PR_STATUS PRCV_FUNDAM_FindProjectionMLE_Process_32f(float* pts2d, float* pts3d, int32_t n, float* P, void* buffer);
PR_STATUS PRCV_FUNDAM_FindProjectionMLE_Process_64f(double* pts2d, double* pts3d, int32_t n, double* P, void* buffer);

// max(DLT size(n), MLE size(n)) + 10n elements + 208 (32f) or 392 (64f) bytes.
PR_STATUS PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_64f(int32_t n, uint64_t* bytes);
// Robust P over 6-pair samples, refined on the inliers (as the homography).
PR_STATUS PRCV_FUNDAM_FindProjectionRANSAC_Process_32f(float* pts2d, float* pts3d, int32_t n, float* P,
                                                       int32_t* inliers, void* buffer, float threshold,
                                                       float confidence);
PR_STATUS PRCV_FUNDAM_FindProjectionRANSAC_Process_64f(double* pts2d, double* pts3d, int32_t n, double* P,
                                                       int32_t* inliers, void* buffer, double threshold,
                                                       double confidence);

/* Fundamental matrix (x2ᵀ·F·x1 = 0, F with unit Frobenius norm) ------------------ */

// max(S_SVD(7, 9), S_ROOTS(3)) + 178 elements.
PR_STATUS PRCV_FUNDAM_FindFundMat7Point_BufferSize_32f(uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindFundMat7Point_BufferSize_64f(uint64_t* bytes);
// 0 to 3 solutions (F holds 27 elements) from exactly 7 pairs.
PR_STATUS PRCV_FUNDAM_FindFundMat7Point_Process_32f(const float* pts1, const float* pts2, uint32_t* count, float* F,
                                                    void* buffer);
PR_STATUS PRCV_FUNDAM_FindFundMat7Point_Process_64f(const double* pts1, const double* pts2, uint32_t* count, double* F,
                                                    void* buffer);

// max(S_LSMH(n, 9), S_SVD(3, 3)) + (13n + 66) elements.
PR_STATUS PRCV_FUNDAM_FindFundMat8Point_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(int32_t n, uint64_t* bytes);
// Normalised 8-point solver (n >= 8) with rank 2 enforced.
PR_STATUS PRCV_FUNDAM_FindFundMat8Point_Process_32f(const float* pts1, const float* pts2, int32_t n, float* F,
                                                    void* buffer);
PR_STATUS PRCV_FUNDAM_FindFundMat8Point_Process_64f(const double* pts1, const double* pts2, int32_t n, double* F,
                                                    void* buffer);

// max(S_TRI(2), S_LSM(12, 12)) + (54n + 582) elements.
PR_STATUS PRCV_FUNDAM_FindFundMatMLE_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f(int32_t n, uint64_t* bytes);
// Gold-standard refinement (n >= 7) over the second camera and one point per
// pair; on success pts1 holds the corrected first-image points and pts2 their
// images, both satisfying F. -4003 when a start point cannot be projected, -1
// when a refined one cannot at the end.
PR_STATUS PRCV_FUNDAM_FindFundMatMLE_Process_32f(float* pts1, float* pts2, int32_t n, float* F, void* buffer);
PR_STATUS PRCV_FUNDAM_FindFundMatMLE_Process_64f(double* pts1, double* pts2, int32_t n, double* F, void* buffer);

// max(7-point size, MLE size(n), S_TRI(2)) + 8n elements + 344 (32f) or 660
// (64f) bytes.
PR_STATUS PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_32f(int32_t n, uint64_t* bytes);
PR_STATUS PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(int32_t n, uint64_t* bytes);
// Robust F over 7-pair samples; a pair is an inlier when the squared
// reprojection errors of its triangulated point in both images sum below
// threshold². Refined on the inliers (as the homography).
PR_STATUS PRCV_FUNDAM_FindFundMatRANSAC_Process_32f(float* pts1, float* pts2, int32_t n, float* F, int32_t* inliers,
                                                    void* buffer, float threshold, float confidence);
PR_STATUS PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(double* pts1, double* pts2, int32_t n, double* F, int32_t* inliers,
                                                    void* buffer, double threshold, double confidence);

/* Triangulation and match correction -------------------------------------------- */

// S_LSMH(2m, 4) + (8m + 20) elements.
PR_STATUS PRCV_Triangulation_BufferSize_32f(int32_t m, uint64_t* bytes);
PR_STATUS PRCV_Triangulation_BufferSize_64f(int32_t m, uint64_t* bytes);
// Homogeneous unit X (4) seen at points (m pairs) by cameras (m x 12).
// -4002 when m < 2.
PR_STATUS PRCV_Triangulation_Process_32f(const float* cameras, const float* points, int32_t m, float* X, void* buffer);
PR_STATUS PRCV_Triangulation_Process_64f(const double* cameras, const double* points, int32_t m, double* X,
                                         void* buffer);

// max(S_LSMH(3, 3), S_ROOTS(6)) + 112 elements.
PR_STATUS PRCV_Triangulation_CorrectMatches_BufferSize_32f(uint64_t* bytes);
PR_STATUS PRCV_Triangulation_CorrectMatches_BufferSize_64f(uint64_t* bytes);
// The pair (x1c, x2c) nearest to (x1, x2) with x2cᵀ·F·x1c = 0 (optimal
// correction, degree-6 polynomial; F is first scaled by a power of 2 so that
// its largest element lies in [1, 2), since the correction does not depend
// on its scale). A point at its epipole already satisfies F: both points come
// back unchanged. -26 (nothing written) when F has no
// epipoles (rank below 2) or the corrected pair is not finite (coordinates far
// beyond the scale of F); a solver's status.
PR_STATUS PRCV_Triangulation_CorrectMatches_Process_32f(const float* F, const float* x1, const float* x2, float* x1c,
                                                        float* x2c, void* buffer);
PR_STATUS PRCV_Triangulation_CorrectMatches_Process_64f(const double* F, const double* x1, const double* x2,
                                                        double* x1c, double* x2c, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRCV_FUNDAM_H_
