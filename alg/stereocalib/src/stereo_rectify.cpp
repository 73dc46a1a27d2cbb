// Stereo rectification parameters, undistort-rectify maps, remaps and point
// rectification.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

// The algorithm base header first: it defines the region size type.
#include "qxbi_stereo_rectify.h"
// clang-format off
#include "prcv_rectify.h"
#include "prmt_pose.h"
// clang-format on
#include "qx_simd.h"
#include "qx_scratch.h"
#include "qxbm_matrix.h"
#include "stereo_rectify_map.h"

namespace {

constexpr double kTwoPiF = 6.2831854820251465;  // 2 pi rounded to single precision

void mul3(const double* A, const double* B, double* C) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) C[3 * r + c] = A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
}

void mulVec(const double* A, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = A[3 * r] * v[0] + A[3 * r + 1] * v[1] + A[3 * r + 2] * v[2];
}

void transpose3(const double* A, double* B) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) B[3 * c + r] = A[3 * r + c];
}

}  // namespace

extern "C" {

void _QXBI_SRP_rodrigues_angle_to_rot_matrix(const double v[3], double R[9]) {
    double th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double k[3] = {v[0] / (th + DBL_EPSILON), v[1] / (th + DBL_EPSILON), v[2] / (th + DBL_EPSILON)};
    if (std::isinf(th)) {
        // The squares of a finite vector beyond about 1e154 overflow: its
        // length and axis come from the vector scaled by its largest
        // magnitude (a length beyond the double range stays infinite).
        const double m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
        const double u[3] = {v[0] / m, v[1] / m, v[2] / m};
        const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        th = m * nu;
        for (int i = 0; i < 3; ++i) k[i] = u[i] / nu;
    }
    const double c = std::cos(th), s = std::sin(th);
    const double K[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q) R[3 * r + q] = (r == q ? c : 0.0) + (1 - c) * k[r] * k[q] + s * K[3 * r + q];
}

QXB_ALG_STATUS QXBI_SRP_rodrigues_angle_to_rot_matrix(const double v[3], double R[9]) {
    if (!v || !R) return QXB_STS_ERR_NULL_PTR;
    _QXBI_SRP_rodrigues_angle_to_rot_matrix(v, R);
    return QXB_STS_OK;
}

void _QXBI_SRP_rodrigues_rot_matrix_to_angle(const double R[9], double v[3]) {
    // A matrix with a non-finite element has no rotation vector; the search
    // below would settle on the zero rotation.
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(R[k])) {
            v[0] = v[1] = v[2] = NAN;
            return;
        }
    double A[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) A[3 * r + c] = (R[3 * r + c] - R[3 * c + r]) / 2;
    double s = std::sqrt(A[1] * A[1] + A[2] * A[2] + A[5] * A[5]);
    // Rounding can push s above 1 (or leave it NaN-free only when clamped).
    if (!(s <= 1.0)) s = s > 1.0 ? 1.0 : 0.0;
    const double trace = R[0] + R[4] + R[8];
    if (s < 1e-5 && (trace - 1) / 2 < 0) {
        // At or near a half-turn the antisymmetric part is too small (or
        // mere rounding) to give the axis. The symmetric part
        // (R + R^T) / 2 = cos I + (1 - cos) k k^T holds the axis without the
        // sine term; its largest diagonal element gives the best-conditioned
        // component, the other components come from that column, and the
        // antisymmetric part only picks the sign.
        const double cs = (trace - 1) / 2, oneMinusC = 1 - cs;
        int j = 0;
        for (int d = 1; d < 3; ++d)
            if (R[4 * d] > R[4 * j]) j = d;
        double k[3];
        k[j] = std::sqrt(std::max((R[4 * j] - cs) / oneMinusC, 0.0));
        if (k[j] > 0) {
            for (int i = 0; i < 3; ++i)
                if (i != j) k[i] = (R[3 * i + j] + R[3 * j + i]) / (2 * oneMinusC * k[j]);
            const double nk = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
            const double sign = -A[5] * k[0] + A[2] * k[1] + A[3] * k[2] < 0 ? -1.0 : 1.0;
            const double th = M_PI - std::asin(s);
            for (int i = 0; i < 3; ++i) v[i] = sign * th * k[i] / nk;
            return;
        }
    }
    double c = std::sqrt(1 - s * s);
    // Near a quarter turn s is close to 1 and 1 - s^2 keeps little more than
    // the rounding of s: c would be off by up to sqrt(2^-52), 1.5e-8, and the
    // angle with it. There the trace gives |cos| = |trace - 1| / 2 to full
    // precision (the candidates below carry both signs).
    if (c < 1e-3) c = std::fmin(std::fabs((trace - 1) / 2), 1.0);
    const double cand[4][2] = {{c, s}, {c, -s}, {-c, s}, {-c, -s}};
    double bestDist = DBL_MAX;
    double out[3] = {0, 0, 0};
    for (const auto& cs : cand) {
        double th = std::atan2(cs[1], cs[0]);
        if (th <= 0) th += kTwoPiF;
        const double f = th / (cs[1] + DBL_EPSILON);
        const double w[3] = {-A[5] * f, A[2] * f, A[3] * f};
        double Rw[9];
        _QXBI_SRP_rodrigues_angle_to_rot_matrix(w, Rw);
        double d = 0;
        for (int i = 0; i < 9; ++i) d += (Rw[i] - R[i]) * (Rw[i] - R[i]);
        d = std::sqrt(d);
        if (d < bestDist) {
            bestDist = d;
            std::memcpy(out, w, sizeof out);
        }
    }
    std::memcpy(v, out, sizeof out);
}

QXB_ALG_STATUS QXBI_SRP_rodrigues_rot_matrix_to_angle(const double R[9], double v[3]) {
    if (!R || !v) return QXB_STS_ERR_NULL_PTR;
    _QXBI_SRP_rodrigues_rot_matrix_to_angle(R, v);
    return QXB_STS_OK;
}

void _QXBI_StereoRectifyPara(const QXBI_CAMERA_PARA* left, const QXBI_CAMERA_PARA* right,
                             const QXBI_STEREO_CALIB_PARA* stereo, QXBI_STEREO_RECT_PARA* out) {
    double R[9], Rt[9], T[3];
    for (int k = 0; k < 9; ++k) R[k] = stereo->R[k];
    for (int k = 0; k < 3; ++k) T[k] = stereo->T[k];
    transpose3(R, Rt);
    double om[3];
    _QXBI_SRP_rodrigues_rot_matrix_to_angle(Rt, om);
    for (double& o : om) o /= 2;
    double r[9], rt[9];
    _QXBI_SRP_rodrigues_angle_to_rot_matrix(om, r);
    transpose3(r, rt);
    double u[3];
    mulVec(r, T, u);
    const double e[3] = {u[0] < 0 ? -1.0 : 1.0, 0, 0};
    const double w[3] = {u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2], u[0] * e[1] - u[1] * e[0]};
    const double nw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    double r2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // |w| = |u| sin(angle to the x axis). On baselines of 1 unit or more the
    // turn is left out below |w| = 1e-4; on shorter ones (a rig measured in
    // metres) the same bound would drop angles up to 1e-4 / |u|, rows a
    // tenth of a pixel and more apart, so there it bounds the angle: 1e-4 |u|.
    if (!(nw < 0.0001 * std::fmin(1.0, nu)) && nw > 0) {
        double ang = std::acos(std::fabs(u[0] * e[0]) / nu);
        // For a baseline within 1e-4 of the x axis the cosine lies within
        // 5e-9 of 1, and acos keeps only the rounding of it: the turn would be
        // off by up to sqrt(2^-52), 1.5e-8, a large part of a turn that small.
        // There the angle comes from its sine |w| and cosine |u_x| directly.
        if (ang < 1e-4) ang = std::atan2(nw, std::fabs(u[0] * e[0]));
        const double a[3] = {w[0] / nw * ang, w[1] / nw * ang, w[2] / nw * ang};
        _QXBI_SRP_rodrigues_angle_to_rot_matrix(a, r2);
    }
    double R1[9], R2[9], Tp[3];
    mul3(r2, rt, R1);
    mul3(r2, r, R2);
    mulVec(r2, u, Tp);
    const float* KL = left->K;
    const float* KR = right->K;
    const double f = std::fmin(KL[0], KR[0]);
    const double cx = KL[2], cy = (static_cast<double>(KL[5]) + KR[5]) / 2;
    const double K[9] = {f, 0, cx, KL[3], f, cy, KL[6], KL[7], KL[8]};
    for (int k = 0; k < 9; ++k) {
        out->R1[k] = static_cast<float>(R1[k]);
        out->R2[k] = static_cast<float>(R2[k]);
    }
    for (int rr = 0; rr < 3; ++rr) {
        for (int c = 0; c < 3; ++c) {
            out->P1[4 * rr + c] = static_cast<float>(K[3 * rr + c]);
            out->P2[4 * rr + c] = static_cast<float>(K[3 * rr + c]);
        }
        out->P1[4 * rr + 3] = 0.f;
        out->P2[4 * rr + 3] = 0.f;
    }
    out->P2[3] = static_cast<float>(f * Tp[0]);
    // Without a baseline (T'_x zero, or so small that its reciprocal
    // overflows a float) no disparity has a depth: Q[14] = 0 makes W = 0 for
    // every pixel instead of an infinite element.
    double q14 = -1.0 / Tp[0];
    if (std::isinf(static_cast<float>(q14))) q14 = 0.0;
    const double Q[16] = {1, 0, 0, -cx, 0, 1, 0, -cy, 0, 0, 0, f, 0, 0, q14, 0};
    for (int k = 0; k < 16; ++k) out->Q[k] = static_cast<float>(Q[k]);
}

void _QXBI_StereoRectifyPara_v2(QXBI_SIZE size, const QXBI_CAMERA_PARA* left, const QXBI_CAMERA_PARA* right,
                                const QXBI_STEREO_CALIB_PARA* stereo, QXBI_STEREO_RECT_PARA* out) {
    double K1[9], K2[9], D1[5], D2[5];
    for (int k = 0; k < 9; ++k) K1[k] = left->K[k], K2[k] = right->K[k];
    for (int k = 0; k < 5; ++k) D1[k] = left->dist[k], D2[k] = right->dist[k];
    PRMT_POSE_3D rel, pose1, pose2;
    for (int k = 0; k < 9; ++k) rel.v[k] = stereo->R[k];
    for (int k = 0; k < 3; ++k) rel.v[9 + k] = stereo->T[k];
    PRMT_POSE_3D_Inv_f64(rel.v, pose2.v);
    const double I[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(pose1.v, I, sizeof I);
    double R1[9], R2[9], P1[12], P2[12], K1n[9], K2n[9];
    PRMT_POSE_3D relOut;
    // Nothing is written when the library refuses the pair: its outputs would
    // be undefined.
    if (PRCV_StereoRectifyCalcRP2_Process_64f(size, 0, K1, K2, D1, D2, pose1, pose2, R1, R2, P1, P2, &relOut, K1n,
                                              K2n) != 0)
        return;
    const double nT =
        std::sqrt(static_cast<double>(stereo->T[0]) * stereo->T[0] + static_cast<double>(stereo->T[1]) * stereo->T[1] +
                  static_cast<double>(stereo->T[2]) * stereo->T[2]);
    // A baseline whose reciprocal overflows a float is as degenerate as the
    // ones the library refuses: no block rather than Q[14] = inf.
    if (!std::isfinite(static_cast<float>(1.0 / nT))) return;
    const double Q[16] = {1, 0, 0, -P1[2], 0, 1, 0, -P1[6], 0, 0, 0, P1[5], 0, 0, 1.0 / nT, 0};
    for (int k = 0; k < 9; ++k) {
        out->R1[k] = static_cast<float>(R1[k]);
        out->R2[k] = static_cast<float>(R2[k]);
        out->K1[k] = static_cast<float>(K1n[k]);
        out->K2[k] = static_cast<float>(K2n[k]);
    }
    for (int k = 0; k < 12; ++k) {
        out->P1[k] = static_cast<float>(P1[k]);
        out->P2[k] = static_cast<float>(P2[k]);
    }
    for (int k = 0; k < 16; ++k) out->Q[k] = static_cast<float>(Q[k]);
}

void _QXBI_StereoGeneUndistortRectMap_BufferSize_64f(uint64_t* size) {
    const QXBI_SIZE s3 = {3, 3};
    _QXBM_InvertBufferSize(s3, size);
}

QXB_ALG_STATUS QXBI_StereoGeneUndistortRectMap(uint32_t W, uint32_t H, const QXBI_CAMERA_PARA* camera, int32_t shift,
                                               const float R[9], const float P[12], int32_t* offsets, uint8_t* weights,
                                               void* scratch) {
    if (!camera || !R || !P || !offsets || !weights || !scratch) return QXB_STS_ERR_NULL_PTR;
    // Every source offset must fit the map's 32-bit entries.
    if (static_cast<uint64_t>(W) * H > static_cast<uint64_t>(INT32_MAX)) return QXB_STS_ERR_BAD_ARG;
    // The inversion keeps its pivots (uint32) in the scratch.
    if (!qx::common::aligned4(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    double M[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += static_cast<double>(P[4 * r + k]) * R[3 * k + c];
            M[3 * r + c] = s;
        }
    const QXBI_SIZE s3 = {3, 3};
    if (!_QXBM_Invert_64f_I(M, 3, s3, static_cast<uint32_t*>(scratch))) return QXB_STS_ERR;
    if (W == 0 || H == 0) return QXB_STS_OK;
    const int64_t w = W, h = H;
    qx::stereocalib::RectMapJob job{};
    std::memcpy(job.M, M, sizeof M);
    job.k1 = camera->dist[0];
    job.k2 = camera->dist[1];
    job.p1 = camera->dist[2];
    job.p2 = camera->dist[3];
    job.k3 = camera->dist[4];
    job.fx = camera->K[0];
    job.cx = camera->K[2];
    job.fy = camera->K[4];
    job.cy = camera->K[5];
    job.maxU = static_cast<float>(w - 1);
    job.maxV = static_cast<float>(h - 1);
    job.w = w;
    job.h = h;
    // Map columns 1..W-1 from rectified columns x = c - shift within -W..2W-1.
    job.x0 = std::max<int64_t>(-w, 1 - static_cast<int64_t>(shift));
    job.x1 = std::min<int64_t>(2 * w - 1, w - 1 - static_cast<int64_t>(shift));
    job.shift = shift;
    job.offsets = offsets;
    job.weights = weights;
    using qx::common::SimdLevel;
    const bool avx512 = qx::common::simdAtLeast(SimdLevel::kAvx512);
    if (job.x0 <= job.x1 && (avx512 || qx::common::simdAtLeast(SimdLevel::kAvx2))) {
        // The vector forms write every column from x0 + shift to x1 + shift;
        // the columns around them have no source.
        const int64_t c0 = job.x0 + shift, c1 = job.x1 + shift;
        for (int64_t y = 0; y < h; ++y) {
            std::memset(offsets + y * w, 0, static_cast<size_t>(c0) * sizeof(int32_t));
            std::memset(weights + 4 * y * w, 0, static_cast<size_t>(c0) * 4);
            std::memset(offsets + y * w + c1 + 1, 0, static_cast<size_t>(w - 1 - c1) * sizeof(int32_t));
            std::memset(weights + 4 * (y * w + c1 + 1), 0, static_cast<size_t>(w - 1 - c1) * 4);
        }
        if (avx512)
            qx::stereocalib::rectMapRowsAvx512(job);
        else
            qx::stereocalib::rectMapRowsAvx2(job);
        return QXB_STS_OK;
    }
    std::memset(offsets, 0, static_cast<size_t>(w * h) * sizeof(int32_t));
    std::memset(weights, 0, static_cast<size_t>(w * h) * 4);
    // Source positions are computed in branch-free chunks, then written.
    constexpr int kChunk = 256;
    float us[kChunk], vs[kChunk];
    for (int64_t y = 0; y < h; ++y) {
        int32_t* orow = offsets + y * w;
        uint8_t* wrow = weights + 4 * y * w;
        const double by = M[1] * y, by3 = M[4] * y, by6 = M[7] * y;
        for (int64_t xc = job.x0; xc <= job.x1; xc += kChunk) {
            const int cnt = static_cast<int>(std::min<int64_t>(kChunk, job.x1 - xc + 1));
            for (int j = 0; j < cnt; ++j)
                qx::stereocalib::rectMapPos(job, by, by3, by6, static_cast<double>(xc + j), us + j, vs + j);
            for (int j = 0; j < cnt; ++j) {
                const int64_t c = xc + j + shift;
                qx::stereocalib::rectMapEntry(job, us[j], vs[j], orow + c, wrow + 4 * c);
            }
        }
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_StereoRectifyImage(const uint8_t* src, const int32_t* offsets, const uint8_t* weights, int32_t W,
                                       int32_t H, uint8_t* dst) {
    if (!src || !offsets || !weights || !dst) return QXB_STS_ERR_NULL_PTR;
    if (W < 0 || H < 0) return QXB_STS_ERR_BAD_ARG;
    const int64_t n = static_cast<int64_t>(W) * H;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* q = weights + 4 * i;
        // No source, or a caller's offset whose neighbours leave the image:
        // nothing is read.
        const int64_t o = offsets[i];
        if ((q[0] | q[1] | q[2] | q[3]) == 0 || o < 0 || o + W + 1 >= n) {
            dst[i] = 0;
            continue;
        }
        const uint8_t* s = src + o;
        dst[i] = static_cast<uint8_t>((q[0] * s[0] + q[1] * s[1] + q[2] * s[W] + q[3] * s[W + 1]) >> 6);
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_StereoRectifyImage_F32(const float* src, const int32_t* offsets, const uint8_t* weights, int32_t W,
                                           int32_t H, int32_t D, uint16_t* table, float* dst) {
    if (!src || !offsets || !weights || !dst) return QXB_STS_ERR_NULL_PTR;
    if (W < 0 || H < 0) return QXB_STS_ERR_BAD_ARG;
    const bool useTable = table && D > 0;
    // A table entry holds a column in 16 bits.
    if (useTable && W > 65536) return QXB_STS_ERR_BAD_ARG;
    const int64_t w = W, h = H;
    std::memset(dst, 0, static_cast<size_t>(w * h) * sizeof(float));
    if (useTable) std::memset(table, 0, static_cast<size_t>(h * D) * sizeof(uint16_t));
    // The four reads of a sourceless pixel (offset 0) need two rows and columns.
    const bool tiny = W < 2 || H < 2;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const int64_t i = y * w + x;
            const uint8_t* q = weights + 4 * i;
            if (tiny && (q[0] | q[1] | q[2] | q[3]) == 0) continue;
            // A caller's offset whose neighbours leave the image reads nothing.
            const int64_t o = offsets[i];
            if (o < 0 || o + w + 1 >= w * h) continue;
            const float* s = src + o;
            const float a = s[0], b = s[1], c = s[w], d = s[w + 1];
            if (a * b * c * d < FLT_EPSILON) continue;
            float value = (q[0] * a + q[1] * b + q[2] * c + q[3] * d) * 0.015625f;
            if (!std::isfinite(value)) {
                // Sources near the top of the float range overflow the sum
                // (up to 64 times a value) though their weighted mean fits:
                // the same sum in double, rounded once. A value still not
                // finite (a source that is not) is no value.
                value = static_cast<float>((static_cast<double>(q[0]) * a + static_cast<double>(q[1]) * b +
                                            static_cast<double>(q[2]) * c + static_cast<double>(q[3]) * d) *
                                           0.015625);
                if (!std::isfinite(value)) continue;
            }
            dst[i] = value;
            if (!useTable) continue;
            const float up = std::ceil(value);
            if (!(up >= 0.0f && up < static_cast<float>(D))) continue;  // no entry outside 0..D-1
            uint16_t& e = table[y * D + static_cast<int64_t>(up)];
            if (static_cast<int64_t>(e) < x) e = static_cast<uint16_t>(x);
        }
    return QXB_STS_OK;
}

}  // extern "C"

namespace {

template <class Out>
void undistortPoints(const float* pts, int32_t n, const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, const float R[9],
                     const float P[12], Out&& out) {
    float M[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[3 * r + c] = P[4 * r] * R[c] + P[4 * r + 1] * R[3 + c] + P[4 * r + 2] * R[6 + c];
    const float fx = cam->K[0], cx = cam->K[2], fy = cam->K[4], cy = cam->K[5];
    const float* k = cam->dist;  // k1 k2 p1 p2 k3 k4 k5 k6
    for (int32_t i = 0; i < n; ++i) {
        const float x0 = (pts[2 * i] - cx) / fx, y0 = (pts[2 * i + 1] - cy) / fy;
        float x = x0, y = y0;
        for (int it = 0; it < 5; ++it) {
            const float r2 = x * x + y * y;
            const float icdist =
                (1 + r2 * (k[5] + r2 * (k[6] + r2 * k[7]))) / (1 + r2 * (k[0] + r2 * (k[1] + r2 * k[4])));
            const float dx = 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
            const float dy = k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
            x = (x0 - dx) * icdist;
            y = (y0 - dy) * icdist;
        }
        const float X = M[0] * x + M[1] * y + M[2], Y = M[3] * x + M[4] * y + M[5], Wz = M[6] * x + M[7] * y + M[8];
        out(i, X / Wz, Y / Wz);
    }
}

// A coordinate truncated toward zero, saturating where the int range ends:
// every float below 2^31 (up to 2147483520) is an int of its own; finite
// values of 2^31 and above give INT32_MAX. A position that is not finite (a
// point on the rectified camera's plane at infinity: +-inf, or 0 / 0) has no
// pixel and gives 0.
int32_t truncSat(float v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

void _QXBI_StereoUndistortPoints(const int32_t* points, int32_t n, const _QXB3D_BINOSTEREO_CAMERA_PARAM* camera,
                                 const float R[9], const float P[12], int32_t* out) {
    for (int32_t i = 0; i < n; ++i) {
        const float p[2] = {static_cast<float>(points[2 * i]), static_cast<float>(points[2 * i + 1])};
        undistortPoints(p, 1, camera, R, P, [&](int32_t, float X, float Y) {
            out[2 * i] = truncSat(X);
            out[2 * i + 1] = truncSat(Y);
        });
    }
}

void _QXBI_StereoUndistortPoints_F32(const float* points, int32_t n, const _QXB3D_BINOSTEREO_CAMERA_PARAM* camera,
                                     const float R[9], const float P[12], float* out) {
    undistortPoints(points, n, camera, R, P, [&](int32_t i, float X, float Y) {
        out[2 * i] = X;
        out[2 * i + 1] = Y;
    });
}

}  // extern "C"
