// Levenberg-Marquardt refinement of the first-version camera model: board
// poses of all views and, optionally, the free camera parameters, fitted so
// that the projected board points match the observed image points. Double
// precision on float input points; no allocation, no state.
//
// Parameter vector x, 6n + 7 doubles for n views: per view (angle0, angle1,
// angle2, tx, ty, tz), then k1, k2, fx, s, cx, fy, cy. The angles are those of
// _QXBI_Calib_eulerian_to_matrix. Model of a board point (X, Y) of view v:
//   Pc = R (X, Y, 0) + t, x = Pcx / Pcz, y = Pcy / Pcz, r2 = x^2 + y^2,
//   D = 1 + k1 r2 + k2 r2^2, u' = cx + (fx x + s y) D, v' = cy + fy y D.
// Residuals r[2k] = u_obs - u', r[2k + 1] = v_obs - v' over all points of all
// views in view order (N points); err = the mean Euclidean residual.
//
// Free mask: 11 u32 at the positions of K (0 fx, 1 s, 2 cx, 4 fy, 5 cy) and
// 9 k1, 10 k2; a camera parameter takes part in mode 1 only when its entry is
// exactly 1. Skew is always held (its Jacobian column is zero). Model mode 1
// adjusts the poses and the free camera parameters, mode 2 the poses only.
//
// The Jacobian (2N x (6n + 7)) is stored by columns: per column an array of
// values, an array of row indices in increasing order and an entry count. A
// pose column holds the 2 n_v rows of its view, a camera column all 2N rows;
// every entry is written, also when it is 0, so the structure does not depend
// on the mask. Points at or behind the camera plane are not guarded.
#ifndef QX_QXBI_CALIB_LM_H_
#define QX_QXBI_CALIB_LM_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Work arrays of the refinement, carved from caller scratch by
// _QXBI_CameraParaEstimate_LMWorkCarve for n views of at most maxPoints
// points each (m = 6n + 7 unknowns, R = 2 n maxPoints residual rows).
typedef struct QXBI_CALIB_LM_WORK {
    double* step;           // m: the step h
    double* trial;          // m: the trial vector x + h
    double* gradient;       // m: J^T r
    double* scaled;         // m: mu h + g
    double* residual;       // R: residual at the current vector
    double* residualTrial;  // R: residual at the trial vector
    double* observed;       // R: the observations as doubles
    double** colValues;     // m column value arrays (26 n maxPoints values in all)
    int32_t** colRows;      // m column row-index arrays
    int32_t* colCounts;     // m entry counts
    double* normal;         // m x m: J^T J
    double* damped;         // m rows, step m or more (then over the column arrays): J^T J + mu I, inverted
    uint32_t* pivots;       // pivot scratch of the inversion (2m)
    int32_t views;          // n and maxPoints the work was carved for
    int32_t maxPoints;
} QXBI_CALIB_LM_WORK;

// Carves the work for (views, maxPoints) from base (128-byte blocks) and
// returns the bytes it takes; with a null base only the size is computed and
// work may be null. Pose columns of view v are laid out for maxPoints points
// each. Returns UINT64_MAX for views or maxPoints below 1.
uint64_t _QXBI_CameraParaEstimate_LMWorkCarve(int32_t views, int32_t maxPoints, void* base, QXBI_CALIB_LM_WORK* work);

// Fills r (observation minus model) and obs (the observations as doubles),
// both 2N, and *err = (sum of per-point Euclidean residuals) / (N + 2^-52)
// (0 without points).
void _QXBI_CameraParaEstimate_Residual(const float* board, const float* image, const int32_t* counts, int32_t views,
                                       const double* x, double* r, double* obs, double* err);

// Writes the Jacobian of the model (u', v') at x into the column arrays (the
// counts are reset first). Every free column is the exact derivative of the
// model; held parameters and, in mode 2, all camera columns are written as
// zeros. Returns 1, or 0 for a mode other than 1 and 2 (nothing written).
int32_t _QXBI_CameraParaEstimate_Jacobian(const float* board, const int32_t* counts, int32_t views,
                                          const uint32_t* mask, int32_t mode, const double* x, double* const* colValues,
                                          int32_t* const* colRows, int32_t* colCounts);

// A = J^T J (columns x columns, row-major): for every column pair the sum
// from +0 of the products at the rows both list, in increasing row order
// (each column's rows ascending).
void _QXBI_CameraParaEstimate_JtJ(const double* const* colValues, const int32_t* const* colRows,
                                  const int32_t* colCounts, int32_t columns, double* A);

// out = J^T vec: each column's products with vec summed from +0 in the order
// of its row list (0 for an empty column).
void _QXBI_CameraParaEstimate_JtVec(const double* const* colValues, const int32_t* const* colRows,
                                    const int32_t* colCounts, int32_t columns, const double* vec, double* out);

// Levenberg-Marquardt with Nielsen's damping: starts at x0 (x may be x0),
// steps h = (J^T J + mu I)^-1 J^T r, mu = 1e-3 max(A) at the start, at most
// 500 iterations; stops when the gradient's largest magnitude is at most
// 1e-15, the step is at most 1e-15 |x|, or |r|^2 is at most 1e-15. When the
// largest start translation exceeds 1024 the loop runs on the translations
// divided by the power of 2 that brings it into (512, 1024] (A, g, h and |x|
// of those unknowns), so that boards of large units converge as boards of
// small ones; below that nothing is scaled. On a
// success x holds the last accepted vector, *err its mean Euclidean residual
// and *iterations the iterations made (500 when the budget ran out). Returns
// 1, or 0 for a mode other than 1 and 2 or a singular damped matrix (x then
// holds the last accepted vector), or when the error or the vector is not
// finite (x holds the last accepted vector; err and iterations are not
// written). work comes from _QXBI_CameraParaEstimate_LMWorkCarve with at
// least these views and counts: 0, with nothing written, for more views than
// the work's, a negative view number or a count outside 0..its maxPoints.
int32_t _QXBI_CameraParaEstimate_LMRefine(const float* board, const float* image, const int32_t* counts, int32_t views,
                                          const uint32_t* mask, const double* x0, double* x, uint32_t* iterations,
                                          int32_t mode, double* err, const QXBI_CALIB_LM_WORK* work);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CALIB_LM_H_
