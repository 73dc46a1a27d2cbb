// Pose and point edge types se3, se2, pt3, pt2: relative-pose constraints and
// point observations, with analytic Jacobians for right-multiplied steps.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "prgo.h"
#include "prgo_edge_util.h"
#include "prmt_pose.h"

using namespace qx::graphopt::edge;

namespace {

// Row-major products of small dense matrices: C (m x k) = A (m x n) B (n x k).
void mul(const double* A, const double* B, int m, int n, int k, double* C) {
    // C must not share memory with A or B, since each entry of C is written while later entries
    // still read the inputs. Vectors are products with k = 1, as the residuals use it.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < k; ++j) {
            double s = 0.0;
            for (int l = 0; l < n; ++l) s += A[i * n + l] * B[l * k + j];
            C[i * k + j] = s;
        }
}

// J (d x n) = Omega (d x d) * M (d x n).
void weigh(const double* W, const double* M, int d, int n, double* J) { mul(W, M, d, d, n, J); }

/* se3 */
PR_STATUS se3Res(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_se3 rec;
    const PRGO_EDGE_se3* r = fieldsOf(edge, &rec);
    double T1[12], T2[12], T12[12], E[12], v[6];
    // Each step runs only while the status is still 0, so the first failing call's status is
    // returned and e is left unwritten.
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, T1);
    if (!s) s = PRMT_LIE_se3ToSE3_f64(xb + 6, T2);
    if (!s) s = PRMT_POSE_3D_Rel_f64(T1, T2, T12);
    if (!s) s = PRMT_POSE_3D_Rel_f64(r->Z, T12, E);
    if (!s) s = PRMT_LIE_SE3Tose3_f64(E, v);
    if (s) return s;
    // The 6 log values of the error pose E, which relates the measurement Z to the nodes' relative
    // pose T12, are weighed by info, a 6 x 6 row-major matrix.
    mul(r->info, v, 6, 6, 1, e);
    return 0;
}
PR_STATUS se3Jac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_se3 rec;
    const PRGO_EDGE_se3* r = fieldsOf(edge, &rec);
    double T1[12], T2[12], T12[12], E[12], Ei[12], ad[36], Ad[36], A[36], J1[36], M[72];
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, T1);
    if (!s) s = PRMT_LIE_se3ToSE3_f64(xb + 6, T2);
    if (!s) s = PRMT_POSE_3D_Rel_f64(T1, T2, T12);
    if (!s) s = PRMT_POSE_3D_Rel_f64(r->Z, T12, E);
    if (!s) s = PRMT_POSE_3D_Inv_f64(E, Ei);
    if (!s) s = PRMT_LIE_se3_hat_f64(Ei, ad);
    if (!s) s = PRMT_LIE_AdInv_f64(T12, Ad);
    if (s) return s;
    // A = I - ad/2, keeping the log's derivative to first order in the error. i % 7 == 0 picks the
    // diagonal of a 6 x 6 row-major matrix (entries 0, 7, ..., 35).
    for (int i = 0; i < 36; ++i) A[i] = -0.5 * ad[i] + ((i % 7) == 0 ? 1.0 : 0.0);
    // Node 1's block is -A times the inverse adjoint of T12 and node 2's block is A. The 6 x 12 M
    // puts them side by side before info weighs it.
    mul(A, Ad, 6, 6, 6, J1);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            M[i * 12 + j] = -J1[i * 6 + j];
            M[i * 12 + 6 + j] = A[i * 6 + j];
        }
    weigh(r->info, M, 6, 12, J);
    return 0;
}
PR_STATUS se3GetMeas(const void* edge, double* v) {
    PRGO_EDGE_se3 rec;
    const PRGO_EDGE_se3* r = fieldsOf(edge, &rec);
    // The measured pose is written as two groups of three values, v[0..2] and v[3..5], in the
    // order POSE_3D_SEToV_f64 gives them.
    return PRMT_POSE_3D_SEToV_f64(r->Z, v, v + 3);
}
PR_STATUS se3SetMeas(void* edge, const double* v) {
    // Written through an aligned copy of the pose: the record may lie at any
    // address.
    uint8_t* at = static_cast<uint8_t*>(edge) + offsetof(PRGO_EDGE_se3, Z);
    // The stored pose is read first, so the copy written back starts from it. The conversion's
    // status is returned only after the write-back.
    double Z[12];
    memcpy(Z, at, sizeof(Z));
    const PR_STATUS s = PRMT_POSE_3D_VToSE_f64(v, v + 3, Z);
    memcpy(at, Z, sizeof(Z));
    return s;
}

/* se2 */
PR_STATUS se2Res(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_se2 rec;
    const PRGO_EDGE_se2* r = fieldsOf(edge, &rec);
    double P12[3], E[3];
    PR_STATUS s = PRMT_POSE_2D_Rel_f64(xb, xb + 3, P12);
    if (!s) s = PRMT_POSE_2D_Rel_f64(r->Z, P12, E);
    if (s) return s;
    mul(r->info, E, 3, 3, 1, e);
    return 0;
}
PR_STATUS se2Jac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_se2 rec;
    const PRGO_EDGE_se2* r = fieldsOf(edge, &rec);
    // Rows are the x, y and angle error. Columns are node 1's (x, y, angle) at xb[0..2], then node
    // 2's at xb[3..5]. Example: with tz and both angles 0, a = b = 0 and the rows are [-1, 0, dy,
    // 1, 0, 0], [0, -1, -dx, 0, 1, 0] and [0, 0, -1, 0, 0, 1].
    const double tz = r->Z[2];
    const double a = tz + xb[2], b = tz + xb[2] - xb[5];
    const double dx = xb[3] - xb[0], dy = xb[4] - xb[1];
    const double cz = cos(tz), sz = sin(tz), ca = cos(a), sa = sin(a), cb = cos(b), sb = sin(b);
    const double M[18] = {-cz, -sz, ca * dy - sa * dx,
                          cb,  sb,  0.0,  //
                          sz,  -cz, -ca * dx - sa * dy,
                          -sb, cb,  0.0,  //
                          0.0, 0.0, -1.0,
                          0.0, 0.0, 1.0};
    weigh(r->info, M, 3, 6, J);
    return 0;
}

/* pt3 */
PR_STATUS pt3Res(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_pt3 rec;
    const PRGO_EDGE_pt3* r = fieldsOf(edge, &rec);
    double T[12], q[3];
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, T);
    if (!s) s = PRMT_POSE_3D_RelPt3_f64(T, xb + 6, q);
    if (s) return s;
    // q is the point node xb[6..8] seen in the pose's frame. Its offset from the measured z is
    // weighed by the 3 x 3 info.
    const double d[3] = {q[0] - r->z[0], q[1] - r->z[1], q[2] - r->z[2]};
    mul(r->info, d, 3, 3, 1, e);
    return 0;
}
PR_STATUS pt3Jac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_pt3 rec;
    const PRGO_EDGE_pt3* r = fieldsOf(edge, &rec);
    double T[12], q[3], C[24];
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, T);
    if (!s) s = PRMT_POSE_3D_RelPt3_f64(T, xb + 6, q);
    // This is the homogeneous form of q. CDot reads it only when the earlier calls succeeded.
    const double qh[4] = {q[0], q[1], q[2], 1.0};
    if (!s) s = PRMT_LIE_CDot_f64(qh, C);
    if (s) return s;
    double M[27];
    for (int i = 0; i < 3; ++i) {
        // Only three rows of six are read from C: the pose columns, negated. The last three
        // columns are the derivative by the point, R^T, with R the first nine values of T.
        for (int j = 0; j < 6; ++j) M[i * 9 + j] = -C[i * 6 + j];
        for (int j = 0; j < 3; ++j) M[i * 9 + 6 + j] = T[3 * j + i];  // R^T
    }
    weigh(r->info, M, 3, 9, J);
    return 0;
}

/* pt2 */
PR_STATUS pt2Res(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_pt2 rec;
    const PRGO_EDGE_pt2* r = fieldsOf(edge, &rec);
    double q[2];
    // q is the point xb[3..4] in the frame of the se2 pose xb[0..2].
    PR_STATUS s = PRMT_POSE_2D_RelPt2_f64(xb, xb + 3, q);
    if (s) return s;
    const double d[2] = {q[0] - r->z[0], q[1] - r->z[1]};
    mul(r->info, d, 2, 2, 1, e);
    return 0;
}
PR_STATUS pt2Jac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_pt2 rec;
    const PRGO_EDGE_pt2* r = fieldsOf(edge, &rec);
    // Example: at angle 0 the rows are [-1, 0, dy, 1, 0] and [0, -1, -dx, 0, 1]. The last two
    // columns of each row form R^T, the derivative by the point.
    const double c = cos(xb[2]), s = sin(xb[2]);
    const double dx = xb[3] - xb[0], dy = xb[4] - xb[1];
    const double M[10] = {-1.0, 0.0,  c * dy - s * dx,  c,  s,  //
                          0.0,  -1.0, -c * dx - s * dy, -s, c};
    weigh(r->info, M, 2, 5, J);
    return 0;
}

}  // namespace

extern "C" {

PR_STATUS PRGO_EDGE_set_info_se3(PRGO_EDGE_INFO* info) {
    // fill sets the record layout and the node types. The function pointers are set only when it
    // returns 0.
    PR_STATUS s = Layout<464, 6, 2, 16, 12, 112, 36, 400>::fill(info, PRGO_EDGE_SE3, {PRGO_NODE_SE3, PRGO_NODE_SE3});
    if (s) return s;
    info->residual = se3Res;
    info->jacobian = se3Jac;
    // se3 is the only edge type in this file that also reads and writes its measurement.
    info->get_meas = se3GetMeas;
    info->set_meas = se3SetMeas;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_se2(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<176, 3, 2, 16, 3, 40, 9, 112>::fill(info, PRGO_EDGE_SE2, {PRGO_NODE_SE2, PRGO_NODE_SE2});
    if (s) return s;
    info->residual = se2Res;
    info->jacobian = se2Jac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_pt3(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<176, 3, 2, 16, 3, 40, 9, 112>::fill(info, PRGO_EDGE_PT3, {PRGO_NODE_SE3, PRGO_NODE_PT3});
    if (s) return s;
    info->residual = pt3Res;
    info->jacobian = pt3Jac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_pt2(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<128, 2, 2, 16, 2, 32, 4, 64>::fill(info, PRGO_EDGE_PT2, {PRGO_NODE_SE2, PRGO_NODE_PT2});
    if (s) return s;
    info->residual = pt2Res;
    info->jacobian = pt2Jac;
    return 0;
}

}  // extern "C"
