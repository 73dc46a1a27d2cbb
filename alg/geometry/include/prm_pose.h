// Rotation representations (PRM_POSE_*): unit quaternion (w, x, y, z), rotation
// matrix (3 x 3 row-major, p' = R·p), Euler angles (a0, a1, a2) with
// R = Rz(a0)·Ry(a1)·Rx(a2), and rotation vector (axis times angle), with the
// twelve conversions among them and four quaternion operations. Angles are in
// radians; _32f works in float, _64f in double. All functions are pure.
//
// Conversions: _PRM_POSE_X (kernel) takes (input, output) and checks
// nothing; PRM_POSE_X (wrapper) returns 0, or -21 (nothing written) when the
// input or the output pointer is null. Non-finite or non-orthonormal input
// gives meaningless output without an error.
#ifndef QX_PRM_POSE_H_
#define QX_PRM_POSE_H_

#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// sqrt(w² + x² + y² + z²). A finite q whose squares overflow (or underflow
// to 0) is measured as big·|q / big| with big = max |q_i|.
float PRM_POSE_QuatNorm_32f(const float* q);
double PRM_POSE_QuatNorm_64f(const double* q);
// out = q / |q|; a quaternion of norm exactly 0 is copied unchanged. A finite
// q whose squares overflow or underflow to 0 gives (q / big) / |q / big| with
// big = max |q_i|, still of unit length. out may be q.
void PRM_POSE_QuatNormalize_32f(const float* q, float* out);
void PRM_POSE_QuatNormalize_64f(const double* q, double* out);
// out = (w, -x, -y, -z); out may be q.
void PRM_POSE_QuatConj_32f(const float* q, float* out);
void PRM_POSE_QuatConj_64f(const double* q, double* out);
// out = a ⊗ b (Hamilton product); out may be a or b.
void PRM_POSE_QuatMul_32f(const float* a, const float* b, float* out);
void PRM_POSE_QuatMul_64f(const double* a, const double* b, double* out);

// Quaternion to matrix, without normalisation (norm s gives s² times a rotation).
void _PRM_POSE_Q2R_32f(const float* q, float* R);
void _PRM_POSE_Q2R_64f(const double* q, double* R);
PR_STATUS PRM_POSE_Q2R_32f(const float* q, float* R);
PR_STATUS PRM_POSE_Q2R_64f(const double* q, double* R);

// Matrix to quaternion (the sign of w is not normalised).
void _PRM_POSE_R2Q_32f(const float* R, float* q);
void _PRM_POSE_R2Q_64f(const double* R, double* q);
PR_STATUS PRM_POSE_R2Q_32f(const float* R, float* q);
PR_STATUS PRM_POSE_R2Q_64f(const double* R, double* q);

// Euler angles to quaternion.
void _PRM_POSE_Euler2Q_32f(const float* e, float* q);
void _PRM_POSE_Euler2Q_64f(const double* e, double* q);
PR_STATUS PRM_POSE_Euler2Q_32f(const float* e, float* q);
PR_STATUS PRM_POSE_Euler2Q_64f(const double* e, double* q);

// Quaternion to Euler angles (the asin argument is clamped to [-1, 1]).
void _PRM_POSE_Q2Euler_32f(const float* q, float* e);
void _PRM_POSE_Q2Euler_64f(const double* q, double* e);
PR_STATUS PRM_POSE_Q2Euler_32f(const float* q, float* e);
PR_STATUS PRM_POSE_Q2Euler_64f(const double* q, double* e);

// Euler angles to matrix.
void _PRM_POSE_Euler2R_32f(const float* e, float* R);
void _PRM_POSE_Euler2R_64f(const double* e, double* R);
PR_STATUS PRM_POSE_Euler2R_32f(const float* e, float* R);
PR_STATUS PRM_POSE_Euler2R_64f(const double* e, double* R);

// Matrix to Euler angles; gimbal lock (| |r6| - 1 | < eps) gives a2 = 0.
void _PRM_POSE_R2Euler_32f(const float* R, float* e);
void _PRM_POSE_R2Euler_64f(const double* R, double* e);
PR_STATUS PRM_POSE_R2Euler_32f(const float* R, float* e);
PR_STATUS PRM_POSE_R2Euler_64f(const double* R, double* e);

// Quaternion to rotation vector (not normalised, w not made positive: the
// angle 2·acos(w) lies in (0, 2π)); |w| >= 1 - eps gives the zero vector.
void _PRM_POSE_Q2V_32f(const float* q, float* v);
void _PRM_POSE_Q2V_64f(const double* q, double* v);
PR_STATUS PRM_POSE_Q2V_32f(const float* q, float* v);
PR_STATUS PRM_POSE_Q2V_64f(const double* q, double* v);

// Rotation vector to quaternion; |v| <= eps gives (1, 0, 0, 0). A finite v
// whose squared length overflows still gives the unit quaternion of a
// rotation about v (its length formed from v scaled by its largest element).
void _PRM_POSE_V2Q_32f(const float* v, float* q);
void _PRM_POSE_V2Q_64f(const double* v, double* q);
PR_STATUS PRM_POSE_V2Q_32f(const float* v, float* q);
PR_STATUS PRM_POSE_V2Q_64f(const double* v, double* q);

// Matrix to rotation vector with the angle in [0, π]; accurate up to and at
// the half turn (of its two axes the one whose largest component is positive).
void _PRM_POSE_R2V_32f(const float* R, float* v);
void _PRM_POSE_R2V_64f(const double* R, double* v);
PR_STATUS PRM_POSE_R2V_32f(const float* R, float* v);
PR_STATUS PRM_POSE_R2V_64f(const double* R, double* v);

// Rotation vector to matrix (Rodrigues); |v| <= eps gives the identity. A
// finite v whose squared length overflows (|v| beyond about 1.3e154 in
// double, 1.8e19 in float) still gives a rotation about v: its length is
// formed from v scaled by its largest element.
void _PRM_POSE_V2R_32f(const float* v, float* R);
void _PRM_POSE_V2R_64f(const double* v, double* R);
PR_STATUS PRM_POSE_V2R_32f(const float* v, float* R);
PR_STATUS PRM_POSE_V2R_64f(const double* v, double* R);

// Euler angles to rotation vector (through a quaternion).
void _PRM_POSE_Euler2V_32f(const float* e, float* v);
void _PRM_POSE_Euler2V_64f(const double* e, double* v);
PR_STATUS PRM_POSE_Euler2V_32f(const float* e, float* v);
PR_STATUS PRM_POSE_Euler2V_64f(const double* e, double* v);

// Rotation vector to Euler angles (through a matrix; gimbal lock when
// |r6| >= 1 - eps).
void _PRM_POSE_V2Euler_32f(const float* v, float* e);
void _PRM_POSE_V2Euler_64f(const double* v, double* e);
PR_STATUS PRM_POSE_V2Euler_32f(const float* v, float* e);
PR_STATUS PRM_POSE_V2Euler_64f(const double* v, double* e);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRM_POSE_H_
