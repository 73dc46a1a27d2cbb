// Rigid poses, points, SO(3)/SE(3) Lie algebra, the pinhole projection with
// distortion and a differential-drive odometer step (PRMT_*).
//
// Records (all as plain arrays of the element type; _f64 tools take doubles,
// _f32 tools floats):
//   3-D pose  (PRMT_POSE_3D): 12 elements, rotation R (row-major) then
//             translation t; maps a point p of its frame to R·p + t.
//   2-D pose  (PRMT_POSE_2D): (x, y, θ), maps (px, py) to R(θ)·(px, py) + (x, y).
//             Angles produced by addition, subtraction or scaling are wrapped
//             into [-π, π].
//   points    (PRMT_POINT_3D / _2D): (x, y, z) / (x, y).
//   twist     (PRMT_LIE_se3): (ρ, φ), translation part then rotation vector.
//   camera    K6 = the first two rows of the camera matrix (fx s cx / 0 fy cy),
//             D5 = (k1, k2, p1, p2, k3).
// No tool tests pointers; outputs of the 3-D pose tools must not overlap their
// inputs. Each returns 0 or, where noted, the first failing status of the
// checked tools it uses (none with valid pointers). All are reentrant.
#ifndef QX_PRMT_POSE_H_
#define QX_PRMT_POSE_H_

#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// A 3-D pose as one record of twelve doubles (v[0..8] R row-major, v[9..11]
// t), so that it can be passed by value; the tools take v.
typedef struct PRMT_POSE_3D {
    double v[12];
} PRMT_POSE_3D;

#ifdef __cplusplus
static_assert(sizeof(PRMT_POSE_3D) == 96, "PRMT_POSE_3D is twelve doubles");
#endif

/* 3-D poses ------------------------------------------------------------------ */

// out = A·B: R = RA·RB, t = RA·tB + tA.
PR_STATUS PRMT_POSE_3D_Mul_f64(const double* A, const double* B, double* out);
PR_STATUS PRMT_POSE_3D_Mul_f32(const float* A, const float* B, float* out);
// out = P⁻¹: Rᵀ, -Rᵀ·t.
PR_STATUS PRMT_POSE_3D_Inv_f64(const double* P, double* out);
PR_STATUS PRMT_POSE_3D_Inv_f32(const float* P, float* out);
// out = A⁻¹·B.
PR_STATUS PRMT_POSE_3D_Rel_f64(const double* A, const double* B, double* out);
PR_STATUS PRMT_POSE_3D_Rel_f32(const float* A, const float* B, float* out);
// T (4 x 4 row-major) = [R t; 0 0 0 1].
PR_STATUS PRMT_POSE_3D_ToT_f64(const double* P, double* T);
PR_STATUS PRMT_POSE_3D_ToT_f32(const float* P, float* T);
// P from the upper 3 x 4 block of T.
PR_STATUS PRMT_T_To_POSE_3D_f64(const double* T, double* P);
// P = (V2R(v), t); and back (v = R2V(R), t).
PR_STATUS PRMT_POSE_3D_VToSE_f64(const double* v, const double* t, double* P);
PR_STATUS PRMT_POSE_3D_VToSE_f32(const float* v, const float* t, float* P);
PR_STATUS PRMT_POSE_3D_SEToV_f64(const double* P, double* v, double* t);
PR_STATUS PRMT_POSE_3D_SEToV_f32(const float* P, float* v, float* t);
// 2-D pose (tx, ty, z component of R's rotation vector); -21 for a null P or out.
PR_STATUS PRMT_POSE_3D_ToSe2_f64(const double* P, double* out);
PR_STATUS PRMT_POSE_3D_ToSe2_f32(const float* P, float* out);
// The point in the pose's frame: Rᵀ·p - Rᵀ·t.
PR_STATUS PRMT_POSE_3D_RelPt3_f64(const double* P, const double* p, double* out);
PR_STATUS PRMT_POSE_3D_RelPt3_f32(const float* P, const float* p, float* out);
// R·p + t.
PR_STATUS PRMT_POSE_3D_Pt3_f64(const double* P, const double* p, double* out);

/* 2-D poses ------------------------------------------------------------------ */

PR_STATUS PRMT_POSE_2D_Mul_f64(const double* a, const double* b, double* out);
PR_STATUS PRMT_POSE_2D_Mul_f32(const float* a, const float* b, float* out);
// a⁻¹·b.
PR_STATUS PRMT_POSE_2D_Rel_f64(const double* a, const double* b, double* out);
PR_STATUS PRMT_POSE_2D_Rel_f32(const float* a, const float* b, float* out);
// a⁻¹; the angle is negated, not wrapped.
PR_STATUS PRMT_POSE_2D_Inv_f64(const double* a, double* out);
PR_STATUS PRMT_POSE_2D_Inv_f32(const float* a, float* out);
// Element-wise sum, angle wrapped.
PR_STATUS PRMT_POSE_2D_Add_f64(const double* a, const double* b, double* out);
PR_STATUS PRMT_POSE_2D_Add_f32(const float* a, const float* b, float* out);
// (k·x, k·y, wrap(k·θ)).
PR_STATUS PRMT_POSE_2D_Scalar_f64(const double* a, double* out, double k);
PR_STATUS PRMT_POSE_2D_Scalar_f32(const float* a, float* out, float k);
// The point (2) in the pose's frame.
PR_STATUS PRMT_POSE_2D_RelPt2_f64(const double* a, const double* p, double* out);
PR_STATUS PRMT_POSE_2D_RelPt2_f32(const float* a, const float* p, float* out);
// 3-D pose with R about z by θ and t = (x, y, 0).
PR_STATUS PRMT_POSE_2D_ToSe3_f64(const double* a, double* P);
PR_STATUS PRMT_POSE_2D_ToSe3_f32(const float* a, float* P);
// Copies of the three elements.
PR_STATUS PRMT_POSE_2D_VToSE_f64(const double* in, double* out);
PR_STATUS PRMT_POSE_2D_VToSE_f32(const float* in, float* out);
PR_STATUS PRMT_POSE_2D_SEToV_f64(const double* in, double* out);
PR_STATUS PRMT_POSE_2D_SEToV_f32(const float* in, float* out);

/* Points (copies) ------------------------------------------------------------ */

PR_STATUS PRMT_POINT_3D_VToPT_f64(const double* in, double* out);
PR_STATUS PRMT_POINT_3D_VToPT_f32(const float* in, float* out);
PR_STATUS PRMT_POINT_3D_PTToV_f64(const double* in, double* out);
PR_STATUS PRMT_POINT_3D_PTToV_f32(const float* in, float* out);
PR_STATUS PRMT_POINT_2D_VToPT_f64(const double* in, double* out);
PR_STATUS PRMT_POINT_2D_VToPT_f32(const float* in, float* out);
PR_STATUS PRMT_POINT_2D_PTToV_f64(const double* in, double* out);
PR_STATUS PRMT_POINT_2D_PTToV_f32(const float* in, float* out);

/* Lie algebra ---------------------------------------------------------------- */

// R = exp([φ]x) (identity for φ exactly 0). A finite φ whose squared length
// overflows takes its length from φ scaled by its largest element, so R (and
// J, and the pose of the exponential map) stay finite.
PR_STATUS PRMT_LIE_so3ToR_f64(const double* phi, double* R);
PR_STATUS PRMT_LIE_so3ToR_f32(const float* phi, float* R);
// Left Jacobian J(φ) (identity for φ exactly 0).
PR_STATUS PRMT_LIE_so3ToJ_f64(const double* phi, double* J);
PR_STATUS PRMT_LIE_so3ToJ_f32(const float* phi, float* J);
// J(φ)⁻¹ (identity for |φ| <= 2^-52).
PR_STATUS PRMT_LIE_so3ToJinv_f64(const double* phi, double* Jinv);
PR_STATUS PRMT_LIE_so3ToJinv_f32(const float* phi, float* Jinv);
// Exponential map: P = (exp(φ), J(φ)·ρ) of ξ = (ρ, φ).
PR_STATUS PRMT_LIE_se3ToSE3_f64(const double* xi, double* P);
PR_STATUS PRMT_LIE_se3ToSE3_f32(const float* xi, float* P);
// Logarithm: φ = R2V(R), ρ = J(φ)⁻¹·t.
PR_STATUS PRMT_LIE_SE3Tose3_f64(const double* P, double* xi);
PR_STATUS PRMT_LIE_SE3Tose3_f32(const float* P, float* xi);
// 4 x 6: rows 0..2 = [p3·I | -[p0..2]x], row 3 zero (d(T·p) by a left perturbation).
PR_STATUS PRMT_LIE_CDot_f64(const double* p, double* out);
PR_STATUS PRMT_LIE_CDot_f32(const float* p, float* out);
// 6 x 6 adjoint [[R, [t]x·R], [0, R]], and that of P⁻¹.
PR_STATUS PRMT_LIE_Ad_f64(const double* P, double* out);
PR_STATUS PRMT_LIE_Ad_f32(const float* P, float* out);
PR_STATUS PRMT_LIE_AdInv_f64(const double* P, double* out);
PR_STATUS PRMT_LIE_AdInv_f32(const float* P, float* out);
// 6 x 6 [[[φ]x, [ρ]x], [0, [φ]x]] of ξ = log(P).
PR_STATUS PRMT_LIE_se3_hat_f64(const double* P, double* out);
PR_STATUS PRMT_LIE_se3_hat_f32(const float* P, float* out);

/* Projection and odometry ---------------------------------------------------- */

// Pixel (u, v) of the camera-frame point X with radial (k1, k2, k3) and
// tangential (p1, p2) distortion; Z is not tested (Z = 0 gives non-finite
// values). Returns 0.
PR_STATUS PRMT_CV_Project(const double* X, double* uv, const double* K6, const double* D5);
PR_STATUS PRMT_CV_Project_32f(const float* X, float* uv, const float* K6, const float* D5);

// Pose increment (dx, dy, dθ) of a differential drive whose wheels moved
// e1·k1 and e2·k2, b apart: s = (e1·k1 + e2·k2)/2, dθ = (e2·k2 - e1·k1)/b
// (not wrapped), (s·cos(dθ/2), s·sin(dθ/2), dθ). Returns 0.
PR_STATUS PRMT_ODO_DIF_Enc2Odo(double* out, double e1, double e2, double k1, double k2, double b);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRMT_POSE_H_
