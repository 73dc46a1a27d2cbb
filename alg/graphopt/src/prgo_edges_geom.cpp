// Geometric edge types dpp, err, dcn, dcp, x2b, y2s: one-value plane and cone
// constraints on points carried through poses, rotations and scalars, and a
// rotation pair that keeps the y axis. Rotation and pose columns are
// derivatives by right steps, matching the nodes' plus.
#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "prgo.h"
#include "prgo_edge_util.h"
#include "prm_pose.h"
#include "prmt_pose.h"

using namespace qx::graphopt::edge;

namespace {

// Row vector m times [v]x.
void rowSkew(const double* m, const double* v, double* out) {
    out[0] = m[1] * v[2] - m[2] * v[1];
    out[1] = m[2] * v[0] - m[0] * v[2];
    out[2] = m[0] * v[1] - m[1] * v[0];
}
// Row m^T R (R row-major 3 x 3).
void rowMul(const double* m, const double* R, double* out) {
    for (int j = 0; j < 3; ++j) out[j] = m[0] * R[j] + m[1] * R[3 + j] + m[2] * R[6 + j];
}
// out[0..5] = w * m^T [I | -[v]x].
void poseRow(const double* m, const double* v, double w, double* out) {
    double c[3];
    rowSkew(m, v, c);
    for (int j = 0; j < 3; ++j) {
        out[j] = w * m[j];
        out[3 + j] = -w * c[j];
    }
}
void rotZ(double a, double* R) {
    const double v[3] = {0.0, 0.0, a};
    _PRM_POSE_V2R_64f(v, R);
}
void matVec(const double* R, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = R[3 * i] * v[0] + R[3 * i + 1] * v[1] + R[3 * i + 2] * v[2];
}

/* dpp: nodes se3, stp, so3, zrt. */
struct DppEval {
    double T[12], R[9], up[3], Rey[3], p[3];
};
PR_STATUS dppEval(const PRGO_EDGE_dpp* r, const double* xb, DppEval* v) {
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, v->T);
    if (s) return s;
    _PRM_POSE_V2R_64f(xb + 7, v->R);
    v->up[0] = r->u[0], v->up[1] = r->u[1], v->up[2] = r->u[2] * xb[10];
    s = PRMT_POSE_3D_Pt3_f64(v->T, v->up, v->p);
    if (s) return s;
    for (int i = 0; i < 3; ++i) v->Rey[i] = v->R[3 * i + 1];
    const double ks = static_cast<double>(r->k) * xb[6];
    for (int i = 0; i < 3; ++i) v->p[i] += ks * v->Rey[i];
    return 0;
}
PR_STATUS dppRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_dpp rec;
    const PRGO_EDGE_dpp* r = fieldsOf(edge, &rec);
    DppEval v;
    PR_STATUS s = dppEval(r, xb, &v);
    if (s) return s;
    e[0] = r->w * (r->n[0] * v.p[0] + r->n[1] * v.p[1] + r->n[2] * v.p[2] + r->d);
    return 0;
}
PR_STATUS dppJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_dpp rec;
    const PRGO_EDGE_dpp* r = fieldsOf(edge, &rec);
    DppEval v;
    PR_STATUS s = dppEval(r, xb, &v);
    if (s) return s;
    const double k = static_cast<double>(r->k), w = r->w;
    double nR[3];
    rowMul(r->n, v.T, nR);  // n^T R_T
    poseRow(nR, v.up, w, J);
    J[6] = w * k * (r->n[0] * v.Rey[0] + r->n[1] * v.Rey[1] + r->n[2] * v.Rey[2]);
    double nRs[3], c[3];
    rowMul(r->n, v.R, nRs);  // n^T R
    const double ey[3] = {0.0, 1.0, 0.0};
    rowSkew(nRs, ey, c);
    for (int j = 0; j < 3; ++j) J[7 + j] = -w * k * xb[6] * c[j];
    J[10] = w * r->u[2] * nR[2];
    return 0;
}

/* err: nodes pt3, theta. */
PR_STATUS errRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_err rec;
    const PRGO_EDGE_err* r = fieldsOf(edge, &rec);
    double R[9], Ru[3];
    rotZ(xb[3], R);
    matVec(R, r->u, Ru);
    double s = r->d;
    for (int i = 0; i < 3; ++i) s += r->n[i] * (xb[i] + Ru[i]);
    e[0] = r->w * s;
    return 0;
}
PR_STATUS errJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_err rec;
    const PRGO_EDGE_err* r = fieldsOf(edge, &rec);
    const double c = cos(xb[3]), s = sin(xb[3]);
    for (int i = 0; i < 3; ++i) J[i] = r->w * r->n[i];
    J[3] = r->w * (r->n[0] * (-s * r->u[0] - c * r->u[1]) + r->n[1] * (c * r->u[0] - s * r->u[1]));
    return 0;
}

/* dcn: nodes se3, se3, stp. */

// The cone's two lengths, |(q.x, q.y)| and sqrt(A (q.z - B)^2), are square
// roots of squares. Where the square leaves the normal range (it overflows,
// or underflows into subnormal numbers or 0) for finite values that are not
// 0, the length is formed without squaring: hypot, and sqrt(A) |q.z - B|.
// Inside the range the square root of the square is kept as it is.
double axisDistance(double x, double y) {
    const double ss = x * x + y * y;
    if (!(ss >= DBL_MIN && ss <= DBL_MAX) && isfinite(x) && isfinite(y) && (x != 0.0 || y != 0.0)) return hypot(x, y);
    return sqrt(ss);
}
// *plain is false when sqrt(A) |dz| replaced the square root of A dz^2.
double coneDistance(double a, double dz, bool* plain) {
    const double p = a * dz * dz;
    *plain = (p >= DBL_MIN && p <= DBL_MAX) || !(a > 0.0) || !isfinite(a) || !isfinite(dz) || dz == 0.0;
    return *plain ? sqrt(p) : sqrt(a) * fabs(dz);
}

struct DcnEval {
    double T1[12], T2[12], Rz[9], p1[3], y[3], q[3];
};
PR_STATUS dcnEval(const PRGO_EDGE_dcn* r, const double* xb, DcnEval* v) {
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, v->T1);
    if (!s) s = PRMT_LIE_se3ToSE3_f64(xb + 6, v->T2);
    if (!s) s = PRMT_POSE_3D_Pt3_f64(v->T1, r->u, v->p1);
    if (s) return s;
    rotZ(static_cast<double>(r->k) * xb[12], v->Rz);
    matVec(v->Rz, v->p1, v->y);
    return PRMT_POSE_3D_Pt3_f64(v->T2, v->y, v->q);
}
PR_STATUS dcnRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_dcn rec;
    const PRGO_EDGE_dcn* r = fieldsOf(edge, &rec);
    DcnEval v;
    PR_STATUS s = dcnEval(r, xb, &v);
    if (s) return s;
    const double* c = r->coef;
    double res = 0.0;
    if (r->mode == 0) {
        res = c[0] * v.q[0] + c[1] * v.q[1] + c[2] * v.q[2] + c[3];
    } else if (r->mode == 1) {
        const double dz = v.q[2] - c[1];
        bool plain = true;
        res = axisDistance(v.q[0], v.q[1]) - coneDistance(c[0], dz, &plain);
    }
    e[0] = r->w * res;
    return 0;
}
PR_STATUS dcnJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_dcn rec;
    const PRGO_EDGE_dcn* r = fieldsOf(edge, &rec);
    for (int i = 0; i < 13; ++i) J[i] = 0.0;
    if (r->mode != 0 && r->mode != 1) return 0;
    DcnEval v;
    PR_STATUS s = dcnEval(r, xb, &v);
    if (s) return s;
    const double* c = r->coef;
    double g[3];
    if (r->mode == 0) {
        g[0] = c[0], g[1] = c[1], g[2] = c[2];
    } else {
        // On the axis (rho = 0) and at the apex height the derivative is
        // undefined; those components are 0 so the step stays finite.
        const double rho = axisDistance(v.q[0], v.q[1]);
        const double dz = v.q[2] - c[1];
        bool plain = true;
        const double den = coneDistance(c[0], dz, &plain);
        g[0] = rho > 0.0 ? v.q[0] / rho : 0.0;
        g[1] = rho > 0.0 ? v.q[1] / rho : 0.0;
        // A dz / (sqrt(A) |dz|) is sqrt(A) times the sign of dz.
        if (plain)
            g[2] = den > 0.0 ? -c[0] * dz / den : 0.0;
        else
            g[2] = -copysign(sqrt(c[0]), dz);
    }
    const double w = r->w;
    double gR2[3], gR2Rz[3], gR2RzR1[3];
    rowMul(g, v.T2, gR2);
    rowMul(gR2, v.Rz, gR2Rz);
    rowMul(gR2Rz, v.T1, gR2RzR1);
    poseRow(gR2RzR1, r->u, w, J);
    poseRow(gR2, v.y, w, J + 6);
    double cs[3];
    rowSkew(gR2Rz, v.p1, cs);  // g^T R2 Rz [p1]x
    J[12] = -w * cs[2] * static_cast<double>(r->k);
    return 0;
}

/* dcp: nodes se3, plane (a, b, c, d), stp; block 6 + 4 + 1. */
PR_STATUS dcpEval(const PRGO_EDGE_dcp* r, const double* xb, double* T, double* Rz, double* p, double* q) {
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, T);
    if (!s) s = PRMT_POSE_3D_Pt3_f64(T, r->u, p);
    if (s) return s;
    rotZ(static_cast<double>(r->k) * xb[10], Rz);
    matVec(Rz, p, q);
    return 0;
}
PR_STATUS dcpRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_dcp rec;
    const PRGO_EDGE_dcp* r = fieldsOf(edge, &rec);
    double T[12], Rz[9], p[3], q[3];
    PR_STATUS s = dcpEval(r, xb, T, Rz, p, q);
    if (s) return s;
    e[0] = r->w * (xb[6] * q[0] + xb[7] * q[1] + xb[8] * q[2] + xb[9]);
    return 0;
}
PR_STATUS dcpJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_dcp rec;
    const PRGO_EDGE_dcp* r = fieldsOf(edge, &rec);
    double T[12], Rz[9], p[3], q[3];
    PR_STATUS s = dcpEval(r, xb, T, Rz, p, q);
    if (s) return s;
    const double w = r->w;
    double gRz[3], gRzR[3], cs[3];
    rowMul(xb + 6, Rz, gRz);
    rowMul(gRz, T, gRzR);
    poseRow(gRzR, r->u, w, J);
    J[6] = w * q[0], J[7] = w * q[1], J[8] = w * q[2], J[9] = w;
    rowSkew(gRz, p, cs);
    J[10] = -w * cs[2] * static_cast<double>(r->k);
    return 0;
}

/* x2b: node so3. */
PR_STATUS x2bRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_x2b rec;
    const PRGO_EDGE_x2b* r = fieldsOf(edge, &rec);
    double R[9], Ru[3];
    _PRM_POSE_V2R_64f(xb, R);
    matVec(R, r->u, Ru);
    e[0] = r->w * (r->n[0] * Ru[0] + r->n[1] * Ru[1] + r->n[2] * Ru[2] + r->d);
    return 0;
}
PR_STATUS x2bJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_x2b rec;
    const PRGO_EDGE_x2b* r = fieldsOf(edge, &rec);
    double R[9], nR[3], c[3];
    _PRM_POSE_V2R_64f(xb, R);
    rowMul(r->n, R, nR);
    rowSkew(nR, r->u, c);
    for (int j = 0; j < 3; ++j) J[j] = -r->w * c[j];
    return 0;
}

/* y2s: nodes so3, so3. */
void y2sN(const PRGO_EDGE_y2s* r, const double* xb, double* Ney) {
    double R1[9], R2[9], A[9];
    _PRM_POSE_V2R_64f(xb, R1);
    _PRM_POSE_V2R_64f(xb + 3, R2);
    for (int i = 0; i < 3; ++i)  // A = R1^T R0
        for (int j = 0; j < 3; ++j)
            A[3 * i + j] = R1[i] * r->R0[j] + R1[3 + i] * r->R0[3 + j] + R1[6 + i] * r->R0[6 + j];
    const double R2ey[3] = {R2[1], R2[4], R2[7]};
    matVec(A, R2ey, Ney);
}
PR_STATUS y2sRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_y2s rec;
    const PRGO_EDGE_y2s* r = fieldsOf(edge, &rec);
    double Ney[3];
    y2sN(r, xb, Ney);
    Ney[1] -= 1.0;
    matVec(r->info, Ney, e);
    return 0;
}
PR_STATUS y2sJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_y2s rec;
    const PRGO_EDGE_y2s* r = fieldsOf(edge, &rec);
    double R1[9], R2[9], A[9], N[9], Ney[3];
    _PRM_POSE_V2R_64f(xb, R1);
    _PRM_POSE_V2R_64f(xb + 3, R2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            A[3 * i + j] = R1[i] * r->R0[j] + R1[3 + i] * r->R0[3 + j] + R1[6 + i] * r->R0[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            N[3 * i + j] = A[3 * i] * R2[j] + A[3 * i + 1] * R2[3 + j] + A[3 * i + 2] * R2[6 + j];
    for (int i = 0; i < 3; ++i) Ney[i] = N[3 * i + 1];
    // M = [(N e_y)^ | -N e_y^], e_y^ = [[0,0,1],[0,0,0],[-1,0,0]].
    double M[18];
    const double sk[9] = {0, -Ney[2], Ney[1], Ney[2], 0, -Ney[0], -Ney[1], Ney[0], 0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) M[6 * i + j] = sk[3 * i + j];
        M[6 * i + 3] = N[3 * i + 2];  // -(N e_y^) column 0 = -(-N col 2)
        M[6 * i + 4] = 0.0;
        M[6 * i + 5] = -N[3 * i];
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 6; ++j)
            J[6 * i + j] = r->info[3 * i] * M[j] + r->info[3 * i + 1] * M[6 + j] + r->info[3 * i + 2] * M[12 + j];
    return 0;
}
// One measurement value is kept; the other two of the dimension read as 0.
PR_STATUS y2sGetMeas(const void* edge, double* v) {
    memcpy(v, static_cast<const uint8_t*>(edge) + offsetof(PRGO_EDGE_y2s, meas), sizeof(double));
    v[1] = v[2] = 0.0;
    return 0;
}

}  // namespace

extern "C" {

PR_STATUS PRGO_EDGE_set_info_dpp(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<160, 1, 4, 72, 1, 88, 1, 96>::fill(
        info, PRGO_EDGE_DPP, {PRGO_NODE_SE3, PRGO_NODE_STP, PRGO_NODE_SO3, PRGO_NODE_ZRT});
    if (s) return s;
    info->residual = dppRes;
    info->jacobian = dppJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_err(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<152, 1, 2, 72, 1, 80, 1, 88>::fill(info, PRGO_EDGE_ERR, {PRGO_NODE_PT3, PRGO_NODE_THETA});
    if (s) return s;
    info->residual = errRes;
    info->jacobian = errJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_dcn(PRGO_EDGE_INFO* info) {
    PR_STATUS s =
        Layout<160, 1, 3, 72, 1, 88, 1, 96>::fill(info, PRGO_EDGE_DCN, {PRGO_NODE_SE3, PRGO_NODE_SE3, PRGO_NODE_STP});
    if (s) return s;
    info->residual = dcnRes;
    info->jacobian = dcnJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_dcp(PRGO_EDGE_INFO* info) {
    PR_STATUS s =
        Layout<128, 1, 3, 40, 1, 56, 1, 64>::fill(info, PRGO_EDGE_DCP, {PRGO_NODE_SE3, PRGO_NODE_PLANE, PRGO_NODE_STP});
    if (s) return s;
    info->residual = dcpRes;
    info->jacobian = dcpJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_x2b(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<152, 1, 1, 72, 1, 80, 1, 88>::fill(info, PRGO_EDGE_X2B, {PRGO_NODE_SO3});
    if (s) return s;
    info->residual = x2bRes;
    info->jacobian = x2bJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_y2s(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<232, 3, 2, 88, 1, 96, 9, 168>::fill(info, PRGO_EDGE_Y2S, {PRGO_NODE_SO3, PRGO_NODE_SO3});
    if (s) return s;
    info->residual = y2sRes;
    info->jacobian = y2sJac;
    info->get_meas = y2sGetMeas;
    return 0;
}

}  // extern "C"
