// Calibration and projection edge types: calib_uv (board point through two
// poses into a camera, with a hold mask on the intrinsics), pat_dist_z (depth
// of a board point seen from another pose), uv (free 3-D point through one
// pose) and tzo (z translation prior). Pose columns are derivatives by right
// steps T <- T exp(delta), matching the se3 node's plus.
#include <math.h>
#include <string.h>

#include "prgo.h"
#include "prgo_edge_util.h"
#include "prmt_pose.h"

using namespace qx::graphopt::edge;

namespace {

constexpr double kEps = 2.220446049250313e-16;

// The product of the factors, left to right; with kSkipZero an exact 0 when
// one of them is 0 (never 0 * inf).
template <bool kSkipZero, class... R>
inline double prod(double a, R... rest) {
    if constexpr (kSkipZero) {
        if (a == 0.0 || ((rest == 0.0) || ...)) return 0.0;
    }
    double v = a;
    ((v = v * rest), ...);
    return v;
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!isfinite(v[i])) return false;
    return true;
}

// Projection of the camera-frame point p with the cam block c (fx, fy, cx,
// cy, k1, k2, p1, p2, k3): the pixel, the 2 x 9 derivative by c and the
// 2 x 3 derivative D by p (each left out when null). With kSkipZero, for a
// point so close to the camera plane that x^2 + y^2 (or a power of it, or
// x^2 times a zero factor) leaves the range, every term with a zero factor
// (a zero coefficient, a zero coordinate) is left out instead of giving
// 0 * inf = NaN; a value truly beyond the range stays infinite. Without it,
// the plain products in the same order.
template <bool kSkipZero>
void projectDiffWith(const double* c, const double* p, double* uv, double* Jc, double* D) {
    const double fx = c[0], fy = c[1], cx = c[2], cy = c[3];
    const double k1 = c[4], k2 = c[5], p1 = c[6], p2 = c[7], k3 = c[8];
    const double iz = 1.0 / p[2];
    const double x = p[0] * iz, y = p[1] * iz;
    const double r2 = x * x + y * y;
    const double radial = 1.0 + prod<kSkipZero>(k1, r2) + prod<kSkipZero>(k2, r2, r2) + prod<kSkipZero>(k3, r2, r2, r2);
    const double xd =
        prod<kSkipZero>(radial, x) + prod<kSkipZero>(2.0, p1, x, y) + prod<kSkipZero>(p2, r2 + 2.0 * x * x);
    const double yd =
        prod<kSkipZero>(radial, y) + prod<kSkipZero>(2.0, p2, x, y) + prod<kSkipZero>(p1, r2 + 2.0 * y * y);
    uv[0] = prod<kSkipZero>(fx, xd) + cx;
    uv[1] = prod<kSkipZero>(fy, yd) + cy;
    if (Jc) {
        const double row0[9] = {xd,
                                0.0,
                                1.0,
                                0.0,
                                prod<kSkipZero>(fx, x, r2),
                                prod<kSkipZero>(fx, x, r2, r2),
                                prod<kSkipZero>(fx, 2.0, x, y),
                                prod<kSkipZero>(fx, r2 + 2.0 * x * x),
                                prod<kSkipZero>(fx, x, r2, r2, r2)};
        const double row1[9] = {0.0,
                                yd,
                                0.0,
                                1.0,
                                prod<kSkipZero>(fy, y, r2),
                                prod<kSkipZero>(fy, y, r2, r2),
                                prod<kSkipZero>(fy, r2 + 2.0 * y * y),
                                prod<kSkipZero>(fy, 2.0, x, y),
                                prod<kSkipZero>(fy, y, r2, r2, r2)};
        memcpy(Jc, row0, sizeof(row0));
        memcpy(Jc + 9, row1, sizeof(row1));
    }
    if (D) {
        const double dr = k1 + prod<kSkipZero>(2.0, k2, r2) + prod<kSkipZero>(3.0, k3, r2, r2);
        const double a =
            radial + prod<kSkipZero>(2.0, x, x, dr) + prod<kSkipZero>(2.0, p1, y) + prod<kSkipZero>(6.0, p2, x);
        const double b = prod<kSkipZero>(2.0, x, y, dr) + prod<kSkipZero>(2.0, p1, x) + prod<kSkipZero>(2.0, p2, y);
        const double d =
            radial + prod<kSkipZero>(2.0, y, y, dr) + prod<kSkipZero>(6.0, p1, y) + prod<kSkipZero>(2.0, p2, x);
        // d(x'', y'')/d(x, y) = [a b; b d]; d(x, y)/dp = [1/z 0 -x/z; 0 1/z -y/z].
        D[0] = prod<kSkipZero>(fx, a, iz);
        D[1] = prod<kSkipZero>(fx, b, iz);
        D[2] = -prod<kSkipZero>(fx, prod<kSkipZero>(a, x) + prod<kSkipZero>(b, y), iz);
        D[3] = prod<kSkipZero>(fy, b, iz);
        D[4] = prod<kSkipZero>(fy, d, iz);
        D[5] = -prod<kSkipZero>(fy, prod<kSkipZero>(b, x) + prod<kSkipZero>(d, y), iz);
    }
}

// The plain projection and derivatives; for finite input with a depth other
// than 0 every value that the plain products leave non-finite (an overflow
// inside them, not in the value) is taken from the form that leaves out
// terms with a zero factor. Finite values keep their bits.
void projectDiff(const double* c, const double* p, double* uv, double* Jc, double* D) {
    projectDiffWith<false>(c, p, uv, Jc, D);
    const bool plainFinite = allFinite(uv, 2) && (!Jc || allFinite(Jc, 18)) && (!D || allFinite(D, 6));
    if (plainFinite || !allFinite(c, 9) || !allFinite(p, 3) || p[2] == 0.0) return;
    double uvF[2], JcF[18], DF[6];
    projectDiffWith<true>(c, p, uvF, JcF, DF);
    for (int i = 0; i < 2; ++i)
        if (!isfinite(uv[i])) uv[i] = uvF[i];
    for (int i = 0; Jc && i < 18; ++i)
        if (!isfinite(Jc[i])) Jc[i] = JcF[i];
    for (int i = 0; D && i < 6; ++i)
        if (!isfinite(D[i])) D[i] = DF[i];
}

// out (rows x 6, leading dimension ld) = M (rows x 3) [sI I | sx [v]x]:
// [-I | [v]x] is (-1, 1), [I | -[v]x] is (1, -1).
void poseCols(const double* M, int rows, const double* v, double sI, double sx, double* out, int ld) {
    for (int r = 0; r < rows; ++r) {
        const double* m = M + 3 * r;
        double* o = out + r * ld;
        o[0] = sI * m[0];
        o[1] = sI * m[1];
        o[2] = sI * m[2];
        // The row vector m times [v]x.
        const double c0 = m[1] * v[2] - m[2] * v[1];
        const double c1 = m[2] * v[0] - m[0] * v[2];
        const double c2 = m[0] * v[1] - m[1] * v[0];
        o[3] = sx * c0;
        o[4] = sx * c1;
        o[5] = sx * c2;
    }
}

void mul3(const double* A, const double* B, double* C, bool transA) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += (transA ? A[3 * k + i] : A[3 * i + k]) * B[3 * k + j];
            C[3 * i + j] = s;
        }
}

void weigh2(const double* W, double* J, int n) {
    for (int c = 0; c < n; ++c) {
        const double a = J[c], b = J[n + c];
        J[c] = W[0] * a + W[1] * b;
        J[n + c] = W[2] * a + W[3] * b;
    }
}

/* calib_uv */
PR_STATUS calibPoint(const double* xb, const double* X, double* A, double* p) {
    double B[12], Binv[12], Y[3];
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb + 9, A);
    if (!s) s = PRMT_LIE_se3ToSE3_f64(xb + 15, B);
    if (!s) s = PRMT_POSE_3D_Inv_f64(B, Binv);
    if (!s) s = PRMT_POSE_3D_RelPt3_f64(Binv, X, Y);
    if (!s) s = PRMT_POSE_3D_RelPt3_f64(A, Y, p);
    return s;
}

PR_STATUS calibRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_calib_uv rec;
    const PRGO_EDGE_calib_uv* r = fieldsOf(edge, &rec);
    double A[12], p[3], uv[2];
    PR_STATUS s = calibPoint(xb, r->X, A, p);
    if (s) return s;
    const double K6[6] = {xb[0], 0.0, xb[2], 0.0, xb[1], xb[3]};
    s = PRMT_CV_Project(p, uv, K6, xb + 4);
    if (s) return s;
    const double d0 = uv[0] - r->uv[0], d1 = uv[1] - r->uv[1];
    e[0] = r->W[0] * d0 + r->W[1] * d1;
    e[1] = r->W[2] * d0 + r->W[3] * d1;
    return 0;
}

PR_STATUS calibJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_calib_uv rec;
    const PRGO_EDGE_calib_uv* r = fieldsOf(edge, &rec);
    double A[12], B[12], p[3], uv[2], Jc[18], D[6];
    PR_STATUS s = calibPoint(xb, r->X, A, p);
    if (!s) s = PRMT_LIE_se3ToSE3_f64(xb + 15, B);
    if (s) return s;
    projectDiff(xb, p, uv, Jc, D);
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 9; ++c) J[row * 21 + c] = Jc[row * 9 + c];
    poseCols(D, 2, p, -1.0, 1.0, J + 9, 21);
    double RaTRb[9], DR[6];
    mul3(A, B, RaTRb, true);
    for (int row = 0; row < 2; ++row)
        for (int j = 0; j < 3; ++j)
            DR[3 * row + j] = D[3 * row] * RaTRb[j] + D[3 * row + 1] * RaTRb[3 + j] + D[3 * row + 2] * RaTRb[6 + j];
    poseCols(DR, 2, r->X, 1.0, -1.0, J + 15, 21);
    // Held intrinsics: their columns are zero before the weight.
    for (int c = 0; c < 9; ++c)
        if (r->freeFlag[c] == 0) J[c] = J[21 + c] = 0.0;
    weigh2(r->W, J, 21);
    return 0;
}

/* pat_dist_z */

PR_STATUS patPoint(const double* xb, const double* X, double* A, double* B, double* q) {
    double BA[12];
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, A);
    if (!s) s = PRMT_LIE_se3ToSE3_f64(xb + 6, B);
    if (!s) s = PRMT_POSE_3D_Rel_f64(B, A, BA);
    if (!s) s = PRMT_POSE_3D_Pt3_f64(BA, X, q);
    return s;
}
PR_STATUS patRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_pat_dist_z rec;
    const PRGO_EDGE_pat_dist_z* r = fieldsOf(edge, &rec);
    double A[12], B[12], q[3];
    PR_STATUS s = patPoint(xb, r->X, A, B, q);
    if (s) return s;
    e[0] = (fabs(q[2]) - r->d) * r->w;
    return 0;
}
PR_STATUS patJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_pat_dist_z rec;
    const PRGO_EDGE_pat_dist_z* r = fieldsOf(edge, &rec);
    double A[12], B[12], q[3];
    PR_STATUS s = patPoint(xb, r->X, A, B, q);
    if (s) return s;
    // Row z of Rb^T Ra.
    double m[3];
    for (int j = 0; j < 3; ++j) m[j] = B[2] * A[j] + B[5] * A[3 + j] + B[8] * A[6 + j];
    poseCols(m, 1, r->X, 1.0, -1.0, J, 12);
    const double ez[3] = {0.0, 0.0, 1.0};
    poseCols(ez, 1, q, -1.0, 1.0, J + 6, 12);
    // The derivative of |q.z| is the sign of q.z. A depth of 0 or below
    // takes -1; a positive depth takes +1 however small it is (a fixed
    // threshold such as the machine epsilon would give a board far below
    // unit scale the derivative of -|q.z|).
    const double sw = (q[2] < kEps && !(q[2] > 0.0) ? -1.0 : 1.0) * r->w;
    for (int c = 0; c < 12; ++c) J[c] *= sw;
    return 0;
}

/* uv: 128 bytes. */

/* uv */
PR_STATUS uvPoint(const double* xb, double* P, double* p) {
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb + 9, P);
    if (!s) s = PRMT_POSE_3D_RelPt3_f64(P, xb + 15, p);
    return s;
}
PR_STATUS uvRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_uv rec;
    const PRGO_EDGE_uv* r = fieldsOf(edge, &rec);
    double P[12], p[3], uv[2];
    PR_STATUS s = uvPoint(xb, P, p);
    if (s) return s;
    const double K6[6] = {xb[0], 0.0, xb[2], 0.0, xb[1], xb[3]};
    s = PRMT_CV_Project(p, uv, K6, xb + 4);
    if (s) return s;
    const double d0 = uv[0] - r->uv[0], d1 = uv[1] - r->uv[1];
    e[0] = r->W[0] * d0 + r->W[1] * d1;
    e[1] = r->W[2] * d0 + r->W[3] * d1;
    return 0;
}
PR_STATUS uvJac(const void* edge, const double* xb, double* J) {
    PRGO_EDGE_uv rec;
    const PRGO_EDGE_uv* r = fieldsOf(edge, &rec);
    double P[12], p[3], uv[2], Jc[18], D[6];
    PR_STATUS s = uvPoint(xb, P, p);
    if (s) return s;
    projectDiff(xb, p, uv, Jc, D);
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 9; ++c) J[row * 18 + c] = Jc[row * 9 + c];
    poseCols(D, 2, p, -1.0, 1.0, J + 9, 18);
    for (int row = 0; row < 2; ++row)
        for (int j = 0; j < 3; ++j)  // D R^T
            J[row * 18 + 15 + j] =
                D[3 * row] * P[3 * j] + D[3 * row + 1] * P[3 * j + 1] + D[3 * row + 2] * P[3 * j + 2];
    weigh2(r->W, J, 18);
    return 0;
}

/* tzo */
PR_STATUS tzoRes(const void* edge, const double* xb, double* e) {
    PRGO_EDGE_tzo rec;
    const PRGO_EDGE_tzo* r = fieldsOf(edge, &rec);
    double P[12];
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(xb, P);
    if (s) return s;
    e[0] = r->w * -P[11];
    return 0;
}
// The constant row: the exact derivative only at the identity rotation.
PR_STATUS tzoJac(const void* edge, const double*, double* J) {
    PRGO_EDGE_tzo rec;
    const PRGO_EDGE_tzo* r = fieldsOf(edge, &rec);
    for (int c = 0; c < 6; ++c) J[c] = 0.0;
    J[2] = -r->w;
    return 0;
}

}  // namespace

extern "C" {

PR_STATUS PRGO_EDGE_set_info_calib_uv(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<192, 2, 3, 16, 2, 96, 4, 128>::fill(info, PRGO_EDGE_CALIB_UV,
                                                             {PRGO_NODE_CAM, PRGO_NODE_SE3, PRGO_NODE_SE3});
    if (s) return s;
    info->residual = calibRes;
    info->jacobian = calibJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_pat_dist_z(PRGO_EDGE_INFO* info) {
    PR_STATUS s =
        Layout<128, 1, 2, 48, 1, 56, 1, 64, 40>::fill(info, PRGO_EDGE_PAT_DIST_Z, {PRGO_NODE_SE3, PRGO_NODE_SE3});
    if (s) return s;
    info->residual = patRes;
    info->jacobian = patJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_uv(PRGO_EDGE_INFO* info) {
    PR_STATUS s =
        Layout<128, 2, 3, 16, 2, 32, 4, 64>::fill(info, PRGO_EDGE_UV, {PRGO_NODE_CAM, PRGO_NODE_SE3, PRGO_NODE_PT3});
    if (s) return s;
    info->residual = uvRes;
    info->jacobian = uvJac;
    return 0;
}
PR_STATUS PRGO_EDGE_set_info_tzo(PRGO_EDGE_INFO* info) {
    PR_STATUS s = Layout<96, 1, 2, 16, 1, 24, 1, 32>::fill(info, PRGO_EDGE_TZO, {PRGO_NODE_SE3, PRGO_NODE_SE3});
    if (s) return s;
    // Slot 1 exists in the record but is not part of the edge.
    info->nNodes = 1;
    info->nodeTypes[1] = 0;
    info->residual = tzoRes;
    info->jacobian = tzoJac;
    return 0;
}

}  // extern "C"
