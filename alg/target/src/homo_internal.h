// Shared pieces of the homography estimators: block sizes, normalisation,
// the 3 x 3 cofactor inverse, the least-squares core of every model kind and
// the RANSAC loop. Internal to the target area.
#ifndef QX_HOMO_INTERNAL_H_
#define QX_HOMO_INTERNAL_H_

#include <cstdint>

#include "qxb_base.h"
#include "qx_scratch.h"

namespace qx::target {

// Near-zero test of projective denominators and similar values.
constexpr float kEps32 = 1.1920929e-7f;
// Near-zero test of 3 x 3 determinants.
constexpr double kDetEps = 2.220446049250313e-16;

using qx::common::ScratchCarver;

// Solver scratch of an m x n least squares (m may exceed the int32 range; the
// estimators never reach the solver with such an m).
uint64_t lsScratch32f(int64_t m, int64_t n);
uint64_t lsScratch64f(int64_t m, int64_t n);

// The blocks of the least-squares layout for n points (n < 1 counts as 0)
// from `buffer` (null: sizes only): both normalised point sets, the system,
// its right-hand side, the solver's scratch. A and rhs hold float in the
// single-precision layout, double in the double one.
struct LsBlocks {
    float* n1;
    float* n2;
    void* A;
    void* rhs;
    void* ls;
    uint64_t total;  // UINT64_MAX when the layout does not fit 64 bits
};
LsBlocks lsCarve32f(void* buffer, int64_t n);
LsBlocks lsCarve64f(void* buffer, int64_t n);

// The RANSAC layout: forward and backward transfer errors, inlier flags, then
// the refit's scratch (double least squares or the 3 x 3 inverse).
struct RansacBlocks {
    float* fwd;
    float* bwd;
    int32_t* flags;
    void* scratch;
    uint64_t total;  // UINT64_MAX when the layout does not fit 64 bits
};
RansacBlocks ransacCarve(void* buffer, int64_t n);

// Layout sizes for n points (n < 1 counts as 0).
uint64_t homoLsSize32f(int64_t n);
uint64_t homoLsSize64f(int64_t n);
uint64_t homoRansacSize(int64_t n);
// True when the 2n-row system of n points fits the solver's int32 row count.
inline bool rowsFit(int64_t n) { return n <= INT32_MAX / 2; }

// Whether a caller's scratch starts on the 4-byte boundary of the f32 and i32
// arrays carved from it (qx::common::aligned8 for the f64 layouts).
using qx::common::aligned4;

// 3 x 3 inverse by cofactors; false when |det| < kDetEps (out untouched).
bool invert3x3(const float a[9], float out[9]);
bool invert3x3(const double a[9], double out[9]);

// Centroid to the origin, mean distance `target` (sqrt(2) for the
// estimators, 1 for the regression); out = s (p - c), T the 3 x 3 map.
// True where the float sums left the range and the centroid and the mean
// distance were formed in double instead.
bool normalize32f(const float* p, int32_t n, float* out, float T[9], float target);
void normalize32s(const int32_t* p, int32_t n, float* out, float T[9]);

// Whether the n pairs (p1[i], p2[i]) hold at least `need` (at most 8)
// distinct ones, coordinates compared by value. Each pair gives a model two
// equations: with fewer distinct pairs than half its parameters the system
// is singular and determines no fit (the solvers' rounding hides that and
// hands back an arbitrary map).
bool distinctPairsAtLeast(const float* p1, const float* p2, int32_t n, int32_t need);

// Parameter count of a calibration model kind (2 affine 6, 3 similarity 4,
// anything else 8) and its normalised 3 x 3 matrix from the parameters.
int32_t kindParams(uint32_t kind);
// The two equation rows of each of n normalised pairs (p parameters a row)
// into A, and (u, v) into rhs.
void modelRows(const float* n1, const float* n2, int32_t n, int32_t p, float* A, float* rhs);
void kindMatrix(uint32_t kind, const float* p, float M[9]);

// Checks the np parameters `par` that the single-precision solver gave for
// the rows A x = b (rows x np floats, weights w per row or null for 1) against
// a double-precision solve of the same weighted least squares, and replaces
// them by the accurate ones only when their weighted residual is plainly
// larger (np at most 8).
void refinePoorSolve32f(const float* A, const float* b, const float* w, int32_t rows, int32_t np, float* par);

// Least squares of the kind over 32f points: the estimator behind
// _QXBI_HomoEstLs_32f (kind 1) and _QXBI_CalibHomoEstLs_32f. 1 / 0.
int32_t homoLs32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9], void* buffer);

// The same, and where it refuses a set whose normalisation scale is far from
// 1, the fit again in a unit 2^e that brings the scale into [1, 2), scaled
// back exactly: the exported least squares of every kind. 1 / 0.
int32_t homoLs32fAnyUnit(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9], void* buffer);

// Refit on the flagged pairs (copied in index order into the two point
// blocks). Returns 1 with H or 0.
using RefitFn32f = int32_t (*)(const float* p1, const float* p2, int32_t n, uint32_t kind, float H[9], void* scratch);

// RANSAC in single precision; fit4 fits the four-point samples, refit the
// inlier sets (a checked least squares, so fewer than four inliers fail).
int32_t homoRansac32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9], int32_t maxIter,
                      void* buffer, float threshold, float inlierRatio, RefitFn32f fit4, RefitFn32f refit);

}  // namespace qx::target

#endif  // QX_HOMO_INTERNAL_H_
