// Stereo model: pose conversions, packing, residuals, reported errors, the
// essential and fundamental matrices, and the Jacobian rows the solvers use.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qxbi_calib_math.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"
#include "qxbi_stereo_calib.h"
#include "stereo_calib_model.h"

namespace qx {
namespace stereocalib {

// Each dR[k] is row-major like the matrix it differentiates, so dR[k][3 * r + c] pairs with R[3 *
// r + c]. All three share one evaluation of the six sines and cosines. The zero entries show which
// parts do not move: the third column ignores a[1] and the first row ignores a[2].
void rotationDerivatives(const double a[3], double dR[3][9]) {
    const double sa = std::sin(a[0]), ca = std::cos(a[0]);
    const double sb = std::sin(a[1]), cb = std::cos(a[1]);
    const double sc = std::sin(a[2]), cc = std::cos(a[2]);
    const double d0[9] = {-sa * cb, -sa * sb,     -ca,          ca * cb * sc, ca * sb * sc,
                          -sa * sc, ca * cb * cc, ca * sb * cc, -sa * cc};
    const double d1[9] = {-ca * sb,
                          ca * cb,
                          0,
                          -sa * sb * sc - cb * cc,
                          -sb * cc + sa * cb * sc,
                          0,
                          -sa * sb * cc + cb * sc,
                          sa * cb * cc + sb * sc,
                          0};
    const double d2[9] = {0,
                          0,
                          0,
                          sa * cb * cc + sb * sc,
                          -cb * sc + sa * sb * cc,
                          ca * cc,
                          -sa * cb * sc + sb * cc,
                          -sa * sb * sc - cb * cc,
                          -ca * sc};
    std::memcpy(dR[0], d0, sizeof d0);
    std::memcpy(dR[1], d1, sizeof d1);
    std::memcpy(dR[2], d2, sizeof d2);
}

// Normalised coordinates (xn, yn) = (x / z, y / z) go through the skewed pinhole to (u, v). Radial
// distortion then scales the offset from (cx, cy) by D = 1 + k1 r^2 + k2 r^4. Example: xn = 0.1,
// yn = 0, fx = 500, cx = 320, k1 = -0.2, k2 = 0 give r2 = 0.01, D = 0.998, u = 370 and out[0] =
// 320 + 50 * 0.998 = 369.9.
void projectPoint(const double* cam, const double p[3], double out[2], double dp[2][3], double di[2][7]) {
    const double k1 = cam[0], k2 = cam[1], fx = cam[2], s = cam[3], cx = cam[4], fy = cam[5], cy = cam[6];
    // The point must have p[2] != 0; z = 0 gives an infinite iz and a pixel that is not finite.
    const double iz = 1.0 / p[2];
    const double xn = p[0] * iz, yn = p[1] * iz;
    const double r2 = xn * xn + yn * yn, r4 = r2 * r2;
    // A coefficient of 0 adds nothing: its term is left out, so a point far
    // off the axis (r2 or r4 beyond the double range) gives 0 * inf = NaN
    // nowhere. Where both powers are finite the sum is the same bit for bit.
    const double D = 1.0 + (k1 != 0.0 ? k1 * r2 : 0.0) + (k2 != 0.0 ? k2 * r4 : 0.0);
    // Only u carries the skew term s * yn; v depends on yn alone, which is why the x-derivative of
    // v below comes only from D.
    const double u = fx * xn + s * yn + cx, v = fy * yn + cy;
    // Distortion stretches the pinhole offset from the principal point, not the normalised
    // coordinates, so (cx, cy) stays fixed for every D.
    out[0] = cx + (u - cx) * D;
    out[1] = cy + (v - cy) * D;
    if (dp) {
        // dDr2 is dD/dr2; since dr2/dxn = 2 xn and dr2/dyn = 2 yn, dDx and dDy are dD/dxn and
        // dD/dyn.
        const double dDr2 = k1 + 2.0 * k2 * r2;
        const double dDx = dDr2 * 2.0 * xn, dDy = dDr2 * 2.0 * yn;
        const double uu = u - cx, vv = v - cy;
        // Product rule on (u - cx) * D: d(u - cx)/dxn = fx and d(u - cx)/dyn = s, plus (u - cx)
        // times the change of D. v has no xn term, so dvdx keeps only vv * dDx.
        const double dudx = fx * D + uu * dDx, dudy = s * D + uu * dDy;
        const double dvdx = vv * dDx, dvdy = fy * D + vv * dDy;
        // d(xn)/dp = (1/z, 0, -x/z^2), d(yn)/dp = (0, 1/z, -y/z^2)
        dp[0][0] = dudx * iz;
        dp[0][1] = dudy * iz;
        // Both normalised coordinates depend on z, so the z column sums the two chains, dudx *
        // (-xn / z) + dudy * (-yn / z), written with iz.
        dp[0][2] = -(dudx * xn + dudy * yn) * iz;
        dp[1][0] = dvdx * iz;
        dp[1][1] = dvdy * iz;
        dp[1][2] = -(dvdx * xn + dvdy * yn) * iz;
    }
    if (di) {
        // k1, k2, fx, s (held: zero), cx, fy, cy
        const double uu = u - cx, vv = v - cy;
        // out[0] = cx + (u - cx) D, and u - cx holds no cx, so d out[0]/d cx is exactly 1 and d
        // out[0]/d fx is xn * D; the distortion columns are the offset times r2 and r4. Row 1
        // mirrors this with fy and cy, and its fx, s and cx columns are zero because v uses none
        // of them.
        const double row0[7] = {uu * r2, uu * r4, xn * D, 0.0, 1.0, 0.0, 0.0};
        const double row1[7] = {vv * r2, vv * r4, 0.0, 0.0, 0.0, yn * D, 1.0};
        std::memcpy(di[0], row0, sizeof row0);
        std::memcpy(di[1], row1, sizeof row1);
    }
}

}  // namespace stereocalib
}  // namespace qx

using namespace qx::stereocalib;

QXB_ALG_STATUS qx::stereocalib::formEssentialFundamental(const double R[9], const double T[3], const double KL[9],
                                                         const double KR[9], double F[9], double E[9], void* scratch) {
    // Tx is the row-major cross-product matrix, so Tx v = T x v, and E = Tx R maps a direction d
    // to T x (R d).
    const double Tx[9] = {0, -T[2], T[1], T[2], 0, -T[0], -T[1], T[0], 0};
    double e[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e[3 * r + c] = Tx[3 * r] * R[c] + Tx[3 * r + 1] * R[3 + c] + Tx[3 * r + 2] * R[6 + c];
    // E is copied out before either inversion, so a camera matrix that fails to invert still
    // leaves E filled.
    std::memcpy(E, e, sizeof e);
    double iL[9], iR[9];
    // The cameras are copied because _QXBM_Invert_64f_I inverts in place and KL, KR are const
    // inputs.
    std::memcpy(iL, KL, sizeof iL);
    std::memcpy(iR, KR, sizeof iR);
    const QXBI_SIZE s3 = {3, 3};
    // Both inversions reuse the same pivot storage one after the other, so scratch needs room for
    // the pivots of one 3 x 3 inversion.
    uint32_t* piv = static_cast<uint32_t*>(scratch);
    // A failure here returns before F is touched.
    if (!_QXBM_Invert_64f_I(iL, 3, s3, piv)) return QXB_STS_ERR;
    if (!_QXBM_Invert_64f_I(iR, 3, s3, piv)) return QXB_STS_ERR;
    double t[9];  // E K_L^-1
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t[3 * r + c] = e[3 * r] * iL[c] + e[3 * r + 1] * iL[3 + c] + e[3 * r + 2] * iL[6 + c];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) F[3 * r + c] = iR[r] * t[c] + iR[3 + r] * t[3 + c] + iR[6 + r] * t[6 + c];
    return QXB_STS_OK;
}

extern "C" {

// Each pose is a row-major 4 x 4 float matrix, 16 per view. R comes from the upper-left 3 x 3
// block and t from the fourth column; the bottom row is not read.
void _QXBI_StereoCalibPara_PoseF32ToF64(int32_t n, const float* poses, double* R, double* t) {
    for (int32_t i = 0; i < n; ++i) {
        const float* P = poses + 16 * i;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) R[9 * i + 3 * r + c] = P[4 * r + c];
            t[3 * i + r] = P[4 * r + 3];
        }
    }
}

// Only the first three rows of each 4 x 4 are written; P[12..15] keep whatever the caller had
// there. Values are rounded to float.
void _QXBI_StereoCalibPara_PoseF64ToF32(int32_t n, const double* R, const double* t, float* poses) {
    for (int32_t i = 0; i < n; ++i) {
        float* P = poses + 16 * i;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) P[4 * r + c] = static_cast<float>(R[9 * i + 3 * r + c]);
            P[4 * r + 3] = static_cast<float>(t[3 * i + r]);
        }
    }
}

// Board points lie on Z = 0, so the third column of R never enters; the result is R (X, Y, 0) + t
// rounded to float.
void _QXBI_StereoCalibPara_TransformPoint(const double* R, const double* t, float* out, float X, float Y) {
    for (int r = 0; r < 3; ++r) out[r] = static_cast<float>(R[3 * r] * X + R[3 * r + 1] * Y + t[r]);
}

void _QXBI_StereoCalibPara_BoardToCamera(const float* boardA, const int32_t* countsA, const float* boardB,
                                         const int32_t* countsB, int32_t n, const double* R, const double* t,
                                         float* outA, float* outB) {
    // a and b run over the packed points of all views while i picks the pose. With countsA = {3,
    // 2}, view 0 uses points 0..2 and view 1 uses points 3..4, both through R + 9 and t + 3.
    int64_t a = 0, b = 0;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t q = 0; q < countsA[i]; ++q, ++a)
            _QXBI_StereoCalibPara_TransformPoint(R + 9 * i, t + 3 * i, outA + 3 * a, boardA[2 * a], boardA[2 * a + 1]);
        for (int32_t q = 0; q < countsB[i]; ++q, ++b)
            _QXBI_StereoCalibPara_TransformPoint(R + 9 * i, t + 3 * i, outB + 3 * b, boardB[2 * b], boardB[2 * b + 1]);
    }
}

// Seven values are packed in projectPoint's cam order (k1, k2, fx, s, cx, fy, cy). K[3] and
// K[6..8] are neither packed here nor written by unpackCamera.
static void packCamera(const QXBI_CAMERA_PARA* c, double* x) {
    x[0] = c->dist[0];
    x[1] = c->dist[1];
    x[2] = c->K[0];
    x[3] = c->K[1];
    x[4] = c->K[2];
    x[5] = c->K[4];
    x[6] = c->K[5];
}

// Narrowing to float rounds each value, so pack then unpack can differ from the double vector in
// the last bits.
static void unpackCamera(const double* x, QXBI_CAMERA_PARA* c) {
    c->dist[0] = static_cast<float>(x[0]);
    c->dist[1] = static_cast<float>(x[1]);
    c->K[0] = static_cast<float>(x[2]);
    c->K[1] = static_cast<float>(x[3]);
    c->K[2] = static_cast<float>(x[4]);
    c->K[4] = static_cast<float>(x[5]);
    c->K[5] = static_cast<float>(x[6]);
}

// Layout of the 12 n + 20 vector: left poses (three angles, then translation) at 6 i, the left
// camera at 6 n, right poses at 6 n + 7 + 6 i, the right camera at 12 n + 7, stereo angles at 12 n
// + 14 and stereo translation at 12 n + 17. With n = 2 these start at 0, 12, 19, 31, 38 and 41, 44
// values in all.
void _QXBI_StereoCalibPara_PackParams(const QXBI_CAMERA_PARA* left, const double* leftR, const double* leftT,
                                      const QXBI_CAMERA_PARA* right, const double* rightR, const double* rightT,
                                      const double stereoAngles[3], const double stereoT[3], int32_t n, double* x) {
    for (int32_t i = 0; i < n; ++i) {
        _QXBI_Calib_matrix_to_eulerian(leftR + 9 * i, x + 6 * i);
        for (int k = 0; k < 3; ++k) x[6 * i + 3 + k] = leftT[3 * i + k];
        double* xr = x + 6 * n + 7 + 6 * i;
        _QXBI_Calib_matrix_to_eulerian(rightR + 9 * i, xr);
        for (int k = 0; k < 3; ++k) xr[3 + k] = rightT[3 * i + k];
    }
    packCamera(left, x + 6 * n);
    packCamera(right, x + 12 * n + 7);
    for (int k = 0; k < 3; ++k) {
        x[12 * n + 14 + k] = stereoAngles[k];
        x[12 * n + 17 + k] = stereoT[k];
    }
}

// Inverse of the packing, with the same offsets. Rotations are rebuilt from the angles by
// _QXBI_Calib_eulerian_to_matrix, and the cameras are rounded to float by unpackCamera.
void _QXBI_StereoCalibPara_UnpackParams(const double* x, int32_t n, QXBI_CAMERA_PARA* left, double* leftR,
                                        double* leftT, QXBI_CAMERA_PARA* right, double* rightR, double* rightT,
                                        double stereoAngles[3], double stereoT[3]) {
    for (int32_t i = 0; i < n; ++i) {
        _QXBI_Calib_eulerian_to_matrix(x + 6 * i, leftR + 9 * i);
        for (int k = 0; k < 3; ++k) leftT[3 * i + k] = x[6 * i + 3 + k];
        const double* xr = x + 6 * n + 7 + 6 * i;
        _QXBI_Calib_eulerian_to_matrix(xr, rightR + 9 * i);
        for (int k = 0; k < 3; ++k) rightT[3 * i + k] = xr[3 + k];
    }
    unpackCamera(x + 6 * n, left);
    unpackCamera(x + 12 * n + 7, right);
    for (int k = 0; k < 3; ++k) {
        stereoAngles[k] = x[12 * n + 14 + k];
        stereoT[k] = x[12 * n + 17 + k];
    }
}

// Board point through a pose in double precision.
static void transformD(const double* R, const double* t, double* out, double X, double Y) {
    for (int r = 0; r < 3; ++r) out[r] = R[3 * r] * X + R[3 * r + 1] * Y + t[r];
}

// Length of a residual of n components. The plain sqrt(e.e) is used
// wherever the sum of squares is a normal double; where it overflowed or
// underflowed (finite components beyond about 1e154 or below about 1e-154)
// the components are scaled by the largest magnitude first, so the length
// stays finite and true.
static double residualLength(const double* e, int n) {
    double q = 0;
    for (int k = 0; k < n; ++k) q += e[k] * e[k];
    // isnormal is false for zero, subnormal, infinite and NaN sums, so all of these take the
    // careful path below.
    if (std::isnormal(q)) return std::sqrt(q);
    double m = 0;
    for (int k = 0; k < n; ++k) {
        // Any infinite or NaN component returns the plain result, which is then infinite or NaN as
        // well.
        if (!std::isfinite(e[k])) return std::sqrt(q);
        m = std::max(m, std::fabs(e[k]));
    }
    // All components are zero here, since any nonzero one would make m positive; the length is 0.
    if (m == 0) return 0;
    double r = 0;
    // Example: e = (3e200, 4e200) overflows q; m = 4e200, r = 0.5625 + 1 = 1.5625, and the length
    // is 4e200 * 1.25 = 5e200.
    for (int k = 0; k < n; ++k) r += (e[k] / m) * (e[k] / m);
    return m * std::sqrt(r);
}

// A sum of residual lengths for their mean. Each length is finite while
// their sum can still leave the double range (two lengths near 1e308): beside
// the plain sum the lengths are summed scaled by 2^-64, exact for every
// length that matters there. The scaled sum is used only for a mean whose
// plain quotient is not finite, so every finite mean keeps its bits.
struct LengthSum {
    double plain = 0;
    double scaled = 0;
    void add(double length) {
        plain += length;
        // Scaling by a power of two changes only the exponent, so each scaled term is the length
        // exactly unless it drops into the subnormal range.
        scaled += length * 0x1p-64;
    }
};

// (a + b + c) / count through the plain sums, or through the scaled ones
// where the plain quotient is not finite and the scaled one is.
static double meanOfSums(const LengthSum& a, const LengthSum& b, const LengthSum& c, double count) {
    const double m = (a.plain + b.plain + c.plain) / count;
    if (std::isfinite(m)) return m;
    const double scaled = (a.scaled + b.scaled + c.scaled) / count;
    // Example: two lengths of 1e308 over count 2. The plain sum is infinite, the scaled sum 2e308
    // * 2^-64 is finite, and the mean comes back as 1e308. If both quotients fail, the plain one
    // (infinite or NaN) is returned.
    return std::isfinite(scaled) ? scaled * 0x1p64 : m;
}

// The two empty sums add zero to both the plain and the scaled totals.
static double meanOf(const LengthSum& a, double count) { return meanOfSums(a, LengthSum{}, LengthSum{}, count); }

// Image residual e = image - projection (through cam) of the camera-frame
// point p; returns |e|.
static double imageResidual(const double* cam, const double p[3], const float* image, double* e) {
    double uv[2];
    // Null derivative pointers make projectPoint skip its Jacobian work.
    projectPoint(cam, p, uv, nullptr, nullptr);
    e[0] = image[0] - uv[0];
    e[1] = image[1] - uv[1];
    return residualLength(e, 2);
}

// Distance between an image point and the projection (through cam) of the
// camera-frame point p.
static double imageDistance(const double* cam, const double p[3], const float* image) {
    double uv[2];
    projectPoint(cam, p, uv, nullptr, nullptr);
    // hypot keeps the distance finite where the squared components would overflow, without filling
    // a residual.
    return std::hypot(image[0] - uv[0], image[1] - uv[1]);
}

static int64_t total(const int32_t* counts, int32_t n) {
    int64_t s = 0;
    // Summed in 64 bits so that many views with large int32 counts cannot overflow.
    for (int32_t i = 0; i < n; ++i) s += counts[i];
    return s;
}

void _QXBI_StereoCalibPara_ExtResidual(const float* leftInLeft, const float* leftInRight, const int32_t* leftCounts,
                                       const float* rightInRight, const float* rightInLeft, const int32_t* rightCounts,
                                       int32_t n, const double p[6], double* residual, double* mean) {
    // p holds the stereo pose as three angles, then T. The residual has three rows per point: the
    // left set's NL points first, then the right set's NR.
    const int64_t NL = total(leftCounts, n), NR = total(rightCounts, n);
    double Rt[9], R[9];
    QXBI_Calib_eulerian_to_mat_invert(p, Rt);
    _QXBI_Calib_eulerian_to_matrix(p, R);
    const double* T = p + 3;
    double mRtT[3];
    // mRtT = -Rt T, so each left-set row reads e = PL - Rt (PR - T), and each right-set row reads
    // e = PR - (R PL + T).
    for (int r = 0; r < 3; ++r) mRtT[r] = -(Rt[3 * r] * T[0] + Rt[3 * r + 1] * T[1] + Rt[3 * r + 2] * T[2]);
    std::memset(residual, 0, sizeof(double) * 3 * (NL + NR));
    LengthSum sum;
    for (int64_t q = 0; q < NL; ++q) {
        const float* PL = leftInLeft + 3 * q;
        const float* PR = leftInRight + 3 * q;
        double* e = residual + 3 * q;
        for (int r = 0; r < 3; ++r)
            e[r] = PL[r] - (Rt[3 * r] * PR[0] + Rt[3 * r + 1] * PR[1] + Rt[3 * r + 2] * PR[2] + mRtT[r]);
        sum.add(residualLength(e, 3));
    }
    for (int64_t q = 0; q < NR; ++q) {
        const float* PR = rightInRight + 3 * q;
        const float* PL = rightInLeft + 3 * q;
        double* e = residual + 3 * (NL + q);
        for (int r = 0; r < 3; ++r)
            e[r] = PR[r] - (R[3 * r] * PL[0] + R[3 * r + 1] * PL[1] + R[3 * r + 2] * PL[2] + T[r]);
        sum.add(residualLength(e, 3));
    }
    // With no points, *mean is not written.
    if (NL + NR > 0) *mean = meanOf(sum, static_cast<double>(NL + NR));
}

void _QXBI_StereoCalibPara_AllResidual(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                       const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                       int32_t n, const double* x, double* residual, double means[4]) {
    const int64_t NL = total(leftCounts, n), NR = total(rightCounts, n);
    // Zeroed first because when either camera has no points only the left image rows are filled;
    // all other rows stay 0 in the residual the solver squares.
    std::memset(residual, 0, sizeof(double) * 5 * (NL + NR));
    const double* camL = x + 6 * n;
    const double* camR = x + 12 * n + 7;
    const double* sa = x + 12 * n + 14;
    const double* sT = x + 12 * n + 17;
    double Rs[9];
    _QXBI_Calib_eulerian_to_matrix(sa, Rs);
    LengthSum sumL, sumR, sum3;
    // Residual blocks in order: 2 NL left image rows, 2 NR right image rows, 3 NL left-set 3-D
    // rows, then 3 NR right-set 3-D rows, 5 (NL + NR) in all. jointRows numbers its rows the same
    // way.
    double* g1 = residual;
    double* g2 = residual + 2 * NL;
    double* g3 = residual + 2 * (NL + NR);
    double* g4 = g3 + 3 * NL;
    const bool both = NL > 0 && NR > 0;
    int64_t a = 0, b = 0;
    for (int32_t i = 0; i < n; ++i) {
        double RL[9], RR[9];
        const double* poseL = x + 6 * i;
        const double* poseR = x + 6 * n + 7 + 6 * i;
        _QXBI_Calib_eulerian_to_matrix(poseL, RL);
        _QXBI_Calib_eulerian_to_matrix(poseR, RR);
        for (int32_t q = 0; q < leftCounts[i]; ++q, ++a) {
            const float X = leftBoard[2 * a], Y = leftBoard[2 * a + 1];
            double PL[3], PR[3];
            transformD(RL, poseL + 3, PL, X, Y);
            sumL.add(imageResidual(camL, PL, leftImage + 2 * a, g1 + 2 * a));
            // continue still advances a through the loop header, so the indices stay aligned with
            // leftBoard and leftImage.
            if (!both) continue;
            transformD(RR, poseR + 3, PR, X, Y);
            double* e3 = g3 + 3 * a;
            const double d[3] = {PR[0] - sT[0], PR[1] - sT[1], PR[2] - sT[2]};
            // Rs[r], Rs[3 + r], Rs[6 + r] is column r of Rs, so this is e3 = PL - Rs^T (PR - sT).
            for (int r = 0; r < 3; ++r) e3[r] = PL[r] - (Rs[r] * d[0] + Rs[3 + r] * d[1] + Rs[6 + r] * d[2]);
            sum3.add(residualLength(e3, 3));
        }
        for (int32_t q = 0; q < rightCounts[i]; ++q, ++b) {
            const float X = rightBoard[2 * b], Y = rightBoard[2 * b + 1];
            // Without both cameras no right rows are filled, but b still advances.
            if (!both) continue;
            double PL[3], PR[3];
            transformD(RR, poseR + 3, PR, X, Y);
            sumR.add(imageResidual(camR, PR, rightImage + 2 * b, g2 + 2 * b));
            transformD(RL, poseL + 3, PL, X, Y);
            double* e4 = g4 + 3 * b;
            for (int r = 0; r < 3; ++r)
                e4[r] = PR[r] - (Rs[3 * r] * PL[0] + Rs[3 * r + 1] * PL[1] + Rs[3 * r + 2] * PL[2] + sT[r]);
            sum3.add(residualLength(e4, 3));
        }
    }
    // means[1..3] are written only when both cameras have points. means[3] averages the NL + NR
    // image lengths together with the NL + NR 3-D lengths, hence the count 2 (NL + NR).
    if (NL > 0) means[0] = meanOf(sumL, static_cast<double>(NL));
    if (both) {
        means[1] = meanOf(sumR, static_cast<double>(NR));
        means[2] = meanOf(sum3, static_cast<double>(NL + NR));
        means[3] = meanOfSums(sumL, sumR, sum3, 2.0 * static_cast<double>(NL + NR));
    }
}

// These are reported errors rather than solver residuals. Besides each camera's own reprojection,
// every point is also computed through the other camera's view pose and carried by the stereo pose
// into its own camera. It is then measured against its own image, which gives means[2].
void _QXBI_StereoCalibPara_ReprojError(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                       const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                       int32_t n, const double* x, double means[4]) {
    const int64_t NL = total(leftCounts, n), NR = total(rightCounts, n);
    const double* camL = x + 6 * n;
    const double* camR = x + 12 * n + 7;
    const double* sT = x + 12 * n + 17;
    double Rs[9];
    _QXBI_Calib_eulerian_to_matrix(x + 12 * n + 14, Rs);
    LengthSum sumL, sumR, sumC;
    int64_t a = 0, b = 0;
    for (int32_t i = 0; i < n; ++i) {
        double RL[9], RR[9];
        const double* poseL = x + 6 * i;
        const double* poseR = x + 6 * n + 7 + 6 * i;
        _QXBI_Calib_eulerian_to_matrix(poseL, RL);
        _QXBI_Calib_eulerian_to_matrix(poseR, RR);
        for (int32_t q = 0; q < leftCounts[i]; ++q, ++a) {
            const double X = leftBoard[2 * a], Y = leftBoard[2 * a + 1];
            double p[3];
            transformD(RL, poseL + 3, p, X, Y);
            sumL.add(imageDistance(camL, p, leftImage + 2 * a));
            // pr is the board point in the right camera frame less sT; the next line applies Rs^T,
            // giving the left-frame point as the right view and stereo pose predict it.
            const double pr[3] = {RR[0] * X + RR[1] * Y + poseR[3] - sT[0], RR[3] * X + RR[4] * Y + poseR[4] - sT[1],
                                  RR[6] * X + RR[7] * Y + poseR[5] - sT[2]};
            double pl[3];
            for (int r = 0; r < 3; ++r) pl[r] = Rs[r] * pr[0] + Rs[3 + r] * pr[1] + Rs[6 + r] * pr[2];
            sumC.add(imageDistance(camL, pl, leftImage + 2 * a));
        }
        for (int32_t q = 0; q < rightCounts[i]; ++q, ++b) {
            const double X = rightBoard[2 * b], Y = rightBoard[2 * b + 1];
            double p[3];
            transformD(RR, poseR + 3, p, X, Y);
            sumR.add(imageDistance(camR, p, rightImage + 2 * b));
            double pl[3];
            transformD(RL, poseL + 3, pl, X, Y);
            double pr[3];
            for (int r = 0; r < 3; ++r)
                pr[r] = Rs[3 * r] * pl[0] + Rs[3 * r + 1] * pl[1] + Rs[3 * r + 2] * pl[2] + sT[r];
            sumC.add(imageDistance(camR, pr, rightImage + 2 * b));
        }
    }
    // As in AllResidual, means[1..3] are written only when both cameras have points.
    if (NL > 0) means[0] = meanOf(sumL, static_cast<double>(NL));
    if (NL > 0 && NR > 0) {
        means[1] = meanOf(sumR, static_cast<double>(NR));
        means[2] = meanOf(sumC, static_cast<double>(NL + NR));
        means[3] = meanOfSums(sumL, sumR, sumC, 2.0 * static_cast<double>(NL + NR));
    }
}

// Reports the scratch bytes _QXBM_InvertBufferSize gives for an inversion of this size;
// EssentialFundamental hands its scratch to 3 x 3 inversions.
void _QXBI_StereoCalibPara_InvertBufferSize(QXBI_SIZE size, uint64_t* bytes) { _QXBM_InvertBufferSize(size, bytes); }

QXB_ALG_STATUS _QXBI_StereoCalibPara_EssentialFundamental(const double R[9], const double T[3], const double KL[9],
                                                          const double KR[9], double F[9], double E[9], void* scratch) {
    // The inversion keeps its pivots (uint32) in the scratch: one off their
    // alignment is refused before anything is written.
    if (!qx::common::aligned4(scratch)) return QXB_STS_ERR;
    // Results go to locals first, so E and F are written only in the cases the comments below
    // allow.
    double f[9], e[9];
    // A camera matrix that cannot be inverted fails with E written, F not.
    if (qx::stereocalib::formEssentialFundamental(R, T, KL, KR, f, e, scratch) != QXB_STS_OK) {
        std::memcpy(E, e, sizeof e);
        return QXB_STS_ERR;
    }
    // A pose or camera that is not finite, or inverses that scale E past the
    // double range, give no matrices: fail with neither written.
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(e[k]) || !std::isfinite(f[k])) return QXB_STS_ERR;
    // All 18 entries have passed the finiteness check before either output is written.
    std::memcpy(E, e, sizeof e);
    std::memcpy(F, f, sizeof f);
    return QXB_STS_OK;
}

}  // extern "C"
