// First-version single-camera estimation (see qxbi_calib_estimate.h).
#include "qxbi_calib_estimate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "calib_far.h"
#include "calib_refine.h"
#include "prcv_fundam.h"
#include "qxbi_calib_lm.h"
#include "qxbi_calib_math.h"
#include "qxbi_calib_project.h"
#include "qxbi_calib_svd.h"
#include "qxbi_homoregres.h"
#include "qxbi_median.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"

namespace qx::calib {
namespace {

using qx::common::countOf;
using qx::common::ScratchCarver;

constexpr int32_t kThinLimit = 400;
constexpr int32_t kMinViewPoints = 4;  // a homography needs four points
constexpr double kDegenerateRatio = 1e-12;
constexpr double kScanFloor = 1.1920928955078125e-7;
constexpr int kCandidates = 100;

// Offsets of the camera parameters behind the poses.
enum { kK1 = 0, kK2, kFx, kS, kCx, kFy, kCy };
// Mask entries of the refinement (positions of K, then k1 at 9, k2 at 10).
enum { kMaskFx = 0, kMaskS = 1, kMaskCx = 2, kMaskFy = 4, kMaskCy = 5, kMaskK1 = 9, kMaskK2 = 10 };

int32_t maxCount(const int32_t* counts, int32_t views) {
    int32_t mx = 0;
    _QXBI_Max_32s_C1R(counts, views, QXBI_SIZE{views, 1}, &mx);
    return mx;
}

uint64_t svdBytes(int32_t m, int32_t n) {
    uint64_t b = 0;
    _QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{n, m}, &b);
    return b;
}

uint64_t regresBytes(int32_t n) {
    uint64_t b = 0;
    _QXBI_HomoEstRegresBufferSize_32f(n, &b);
    return b;
}

// The nearest rotation to M (3 x 3) as U Vt, converted to the three angles.
bool rotationAngles(const double* M, double* angles, double* a, double* u, double* vt, void* svdBuf) {
    std::memcpy(a, M, 9 * sizeof(double));
    if (!_QXBI_CALIB_Svd_64f(a, 3, 3, u, vt, svdBuf, 1e-6)) return false;
    double R[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[i * 3 + j] = u[i * 3] * vt[j] + u[i * 3 + 1] * vt[3 + j] + u[i * 3 + 2] * vt[6 + j];
    _QXBI_Calib_matrix_to_eulerian(R, angles);
    return true;
}

// Initial pose (angles, t) of one view from its homography and K (skew 0).
struct PoseScratch {
    double* kinv;  // 9
    double* a;     // 9
    double* u;     // 9
    double* vt;    // 9
    uint32_t* pivots;
    void* svd;
};

// H fixes the pose only up to its mirror image through the camera centre
// (r1, r2, t all negated), which projects every board point to the same
// pixel; the sign is the one that puts the board points' centroid `c` in
// front of the camera. With h8 = 1 the unnegated form has the origin in
// front, so where the origin and the points lie on the same side of the
// camera plane nothing is negated.
bool initialPose(const double* H, double fx, double s, double cx, double fy, double cy, const double* c,
                 const PoseScratch& ps, double* p) {
    const double K[9] = {fx, s, cx, 0, fy, cy, 0, 0, 1};
    std::memcpy(ps.kinv, K, sizeof K);
    if (!_QXBM_Invert_64f_I(ps.kinv, 3, QXBI_SIZE{3, 3}, ps.pivots)) return false;
    double r1[3], r2[3], r3[3], t[3];
    for (int i = 0; i < 3; ++i) {
        const double* k = ps.kinv + 3 * i;
        r1[i] = k[0] * H[0] + k[1] * H[3] + k[2] * H[6];
        r2[i] = k[0] * H[1] + k[1] * H[4] + k[2] * H[7];
        t[i] = k[0] * H[2] + k[1] * H[5] + k[2] * H[8];
    }
    double n1 = 0, n2 = 0;
    QXBI_Calib_NormL2_64f(r1, 3, &n1);
    QXBI_Calib_NormL2_64f(r2, 3, &n2);
    const double lambda = (1.0 / n1 + 1.0 / n2) / 2;
    for (int i = 0; i < 3; ++i) {
        r1[i] *= lambda;
        r2[i] *= lambda;
        t[i] *= lambda;
    }
    if (r1[2] * c[0] + r2[2] * c[1] + t[2] < 0.0) {
        for (int i = 0; i < 3; ++i) {
            r1[i] = -r1[i];
            r2[i] = -r2[i];
            t[i] = -t[i];
        }
    }
    r3[0] = r1[1] * r2[2] - r1[2] * r2[1];
    r3[1] = r1[2] * r2[0] - r1[0] * r2[2];
    r3[2] = r1[0] * r2[1] - r1[1] * r2[0];
    const double M[9] = {r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]};
    if (!rotationAngles(M, p, ps.a, ps.u, ps.vt, ps.svd)) return false;
    p[3] = t[0];
    p[4] = t[1];
    p[5] = t[2];
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(t[0]) &&
           std::isfinite(t[1]) && std::isfinite(t[2]);
}

void poseMatrix(const double* p, float* out) {
    double R[9];
    _QXBI_Calib_eulerian_to_matrix(p, R);
    for (int i = 0; i < 3; ++i) {
        out[4 * i + 0] = static_cast<float>(R[3 * i + 0]);
        out[4 * i + 1] = static_cast<float>(R[3 * i + 1]);
        out[4 * i + 2] = static_cast<float>(R[3 * i + 2]);
        out[4 * i + 3] = static_cast<float>(p[3 + i]);
    }
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
}

bool allFinite(const float* v, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Layout of the estimation scratch.
struct EstimateLayout {
    QXBI_CALIB_LM_WORK lm;
    double* H;       // 9 per view
    double* vtv;     // 36
    double* u6;      // 36
    double* vt6;     // 36
    double* xBase;   // m
    double* xCur;    // m
    double* xTry;    // m
    uint32_t* mask;  // 11
    uint32_t* scanMask;
    PoseScratch ps;
    void* regres;
    float* hTmp;  // 9
};

uint64_t carveEstimate(int32_t views, int32_t maxPoints, void* base, EstimateLayout* L) {
    if (views < 1 || maxPoints < 1) return UINT64_MAX;
    ScratchCarver c(base);
    const uint64_t m = 6 * countOf(views) + 7;
    EstimateLayout l{};
    const uint64_t lmBytes = _QXBI_CameraParaEstimate_LMWorkCarve(views, maxPoints, nullptr, nullptr);
    if (lmBytes == UINT64_MAX) return UINT64_MAX;
    uint8_t* lmBase = c.take<uint8_t>(lmBytes);
    l.H = c.take<double>(9, countOf(views));
    l.vtv = c.take<double>(36);
    l.u6 = c.take<double>(36);
    l.vt6 = c.take<double>(36);
    l.xBase = c.take<double>(m);
    l.xCur = c.take<double>(m);
    l.xTry = c.take<double>(m);
    l.mask = c.take<uint32_t>(11);
    l.scanMask = c.take<uint32_t>(11);
    l.ps.kinv = c.take<double>(9);
    l.ps.a = c.take<double>(9);
    l.ps.u = c.take<double>(9);
    l.ps.vt = c.take<double>(9);
    uint64_t piv = 0;
    _QXBM_InvertBufferSize(QXBI_SIZE{3, 3}, &piv);
    l.ps.pivots = c.take<uint32_t>(piv / 4);
    l.ps.svd = c.take<uint8_t>(svdBytes(6, 6));
    l.regres = c.take<uint8_t>(regresBytes(maxPoints));
    l.hTmp = c.take<float>(9);
    if (base && L) {
        _QXBI_CameraParaEstimate_LMWorkCarve(views, maxPoints, lmBase, &l.lm);
        *L = l;
    }
    return c.overflow() ? UINT64_MAX : c.bytes();
}

// Writes poses, K, (k1, k2) and the RMS error from x. x holds the poses of
// the boards in `fitted`; where a view's points there are the caller's moved
// by (sx, sy) (nearOriginBoard), its pose is moved back to the caller's
// points (t - R (sx, sy, 0)), and the error is measured on the caller's
// points.
void writeOutputs(const double* x, const float* board, const float* fitted, const float* image, const int32_t* counts,
                  int32_t views, float* K, float* dist, float* poses, float* rms) {
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        poseMatrix(x + 6 * v, poses + 16 * v);
        if (fitted != board && counts[v] > 0) {
            const double sx = static_cast<double>(board[2 * at]) - fitted[2 * at];
            const double sy = static_cast<double>(board[2 * at + 1]) - fitted[2 * at + 1];
            if (sx != 0.0 || sy != 0.0) {
                double R[9];
                _QXBI_Calib_eulerian_to_matrix(x + 6 * v, R);
                for (int i = 0; i < 3; ++i)
                    poses[16 * v + 4 * i + 3] =
                        static_cast<float>(x[6 * v + 3 + i] - (R[3 * i] * sx + R[3 * i + 1] * sy));
            }
        }
        if (counts[v] > 0) at += counts[v];
    }
    const double* cam = x + 6 * views;
    const float k[9] = {static_cast<float>(cam[kFx]),
                        static_cast<float>(cam[kS]),
                        static_cast<float>(cam[kCx]),
                        0.0f,
                        static_cast<float>(cam[kFy]),
                        static_cast<float>(cam[kCy]),
                        0.0f,
                        0.0f,
                        1.0f};
    std::memcpy(K, k, sizeof k);
    dist[0] = static_cast<float>(cam[kK1]);
    dist[1] = static_cast<float>(cam[kK2]);
    const float d5[5] = {dist[0], dist[1], 0.0f, 0.0f, 0.0f};
    QXBI_Common_reporject_rms_all_f32(K, d5, image, board, counts, views, poses, rms);
}

// The board the estimation runs on: the caller's, or, where a view lies far
// from its origin, a copy in `spare` with every such view's points moved by
// its centroid rounded to float (sx, sy), so that its origin lies among its
// points again. The copy is taken only where every moved coordinate is
// exact, so the caller's points are the copy's plus (sx, sy) exactly and
// writeOutputs can take each view back. `spare` holds 2 maxPoints floats per
// view or is null (nothing is moved then).
const float* nearOriginBoard(const float* board, const int32_t* counts, int32_t views, int32_t maxPoints,
                             float* spare) {
    bool far = false;
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        if (counts[v] < 1 || counts[v] > maxPoints) return board;
        double c[2];
        far = farFromOrigin(board + 2 * at, counts[v], c) || far;
        at += counts[v];
    }
    if (!far || !spare) return board;
    at = 0;
    for (int32_t v = 0; v < views; ++v) {
        double c[2];
        const bool farView = farFromOrigin(board + 2 * at, counts[v], c);
        const float s[2] = {farView ? static_cast<float>(c[0]) : 0.0f, farView ? static_cast<float>(c[1]) : 0.0f};
        for (int64_t k = 2 * at; k < 2 * (at + counts[v]); ++k) {
            const float moved = board[k] - s[k % 2];
            if (static_cast<double>(moved) != static_cast<double>(board[k]) - s[k % 2]) return board;
            spare[k] = moved;
        }
        at += counts[v];
    }
    return spare;
}

// Whether the views' constraints determine b = (B11, B12, B22, B13, B23, B33)
// up to scale. Their 6 x 6 normal matrix A = V^T V is scaled to a unit
// diagonal first: its entries range from pixels squared to products of the
// small perspective terms, and the scaling takes out every change of pixel or
// board unit, which scales the columns of V. The scaled matrix must then have
// rank 5: its fifth singular value above kDegenerateRatio times the largest.
// Copies of one view give the same two rows again and leave a null space of
// four dimensions, from which the closed form would take an arbitrary vector
// (a focal length of 1e-3 pixels); their ratio stays at the rounding level
// (below 1e-15), while distinct views, weak and wide-angle ones included,
// measure above 1e-8. A
// decomposition that does not converge refuses nothing (the closed form's own
// decomposition decides then).
bool constraintsDetermineB(const double* A, const EstimateLayout& L) {
    double E[36], U[36], Vt[36], scale[6];
    for (int k = 0; k < 6; ++k) scale[k] = A[7 * k] > 0.0 ? 1.0 / std::sqrt(A[7 * k]) : 0.0;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) E[6 * r + c] = A[6 * r + c] * scale[r] * scale[c];
    if (!_QXBI_CALIB_Svd_64f(E, 6, 6, U, Vt, L.ps.svd, 1e-6)) return true;
    return E[4 * 7] > kDegenerateRatio * E[0];
}

// Closed-form intrinsics from the homographies (fx, fy, cx, cy); false when
// the SVD fails or, with checkRank, when the views do not determine them
// (constraintsDetermineB), or, with needFocal, when the solved conic is not
// positive definite (lambda / B11 or lambda B11 / den not positive, a sign
// that does not depend on the sign of the singular vector): boards held
// nearly parallel to the image plane do not fix the focal length, and the
// root of the magnitude is no start but an arbitrary value from which the
// refinement runs off to a focal length near 0.
bool closedForm(const double* H, int32_t views, const EstimateLayout& L, bool checkRank, bool needFocal, double* out) {
    double* A = L.vtv;
    std::fill(A, A + 36, 0.0);
    for (int32_t v = 0; v < views; ++v) {
        const double* h = H + 9 * v;
        // Column i of H: (h[i], h[3 + i], h[6 + i]).
        auto vij = [&](int i, int j, double* o) {
            const double a1 = h[i], a2 = h[3 + i], a3 = h[6 + i];
            const double b1 = h[j], b2 = h[3 + j], b3 = h[6 + j];
            o[0] = a1 * b1;
            o[1] = a1 * b2 + a2 * b1;
            o[2] = a2 * b2;
            o[3] = a3 * b1 + a1 * b3;
            o[4] = a3 * b2 + a2 * b3;
            o[5] = a3 * b3;
        };
        double v12[6], v11[6], v22[6], d[6];
        vij(0, 1, v12);
        vij(0, 0, v11);
        vij(1, 1, v22);
        for (int k = 0; k < 6; ++k) d[k] = v11[k] - v22[k];
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) A[r * 6 + c] += v12[r] * v12[c] + d[r] * d[c];
    }
    if (checkRank && !constraintsDetermineB(A, L)) return false;
    // On boards of large length units the homographies' first two columns
    // shrink with the unit and A's entries with its fourth power, down to the
    // decomposition's absolute zero of 1e-30. A power of 4 brings the largest
    // entry into [0.5, 2) first: the singular vectors stay the same bit for
    // bit (every step, square roots included, scales exactly), only the zero
    // tests see other values. Matrices whose largest entry reaches 0.5 are
    // left as they are.
    double largest = 0.0;
    for (int k = 0; k < 36; ++k) largest = std::max(largest, std::fabs(A[k]));
    if (largest > 0.0 && largest < 1.0 && std::isfinite(largest)) {
        int e = 0;
        std::frexp(largest, &e);  // largest in [2^(e-1), 2^e), e <= 0
        const double up = std::ldexp(1.0, 2 * ((1 - e) / 2));
        for (int k = 0; k < 36; ++k) A[k] *= up;
    }
    if (!_QXBI_CALIB_Svd_64f(A, 6, 6, L.u6, L.vt6, L.ps.svd, 1e-6)) return false;
    const double* b = L.vt6 + 5 * 6;  // right singular vector of the smallest value
    const double B11 = b[0], B12 = b[1], B22 = b[2], B13 = b[3], B23 = b[4], B33 = b[5];
    const double den = B11 * B22 - B12 * B12;
    const double v0 = (B12 * B13 - B11 * B23) / den;
    const double lambda = B33 - (B13 * B13 + v0 * (B12 * B13 - B11 * B23)) / B11;
    if (needFocal && !(lambda / B11 > 0.0 && lambda * B11 / den > 0.0)) return false;
    const double fx = std::sqrt(std::fabs(lambda / B11));
    const double fy = std::sqrt(std::fabs(lambda * B11 / den));
    out[0] = fx;
    out[1] = fy;
    out[2] = -B13 * fx * fx / lambda;
    out[3] = v0;
    return true;
}

// The homography fit judges the board points against absolute thresholds and
// refuses a board whose coordinates are far from unit size (a length unit of
// 1e6 or 1e-7 times the board's scale) although the view is exact. Where it
// refused, the fit runs once more on the board scaled by the power of two
// 2^-e that brings its largest coordinate into [1, 2), and the homography's
// first two columns are scaled by 2^-e to take the caller's board points
// again (both scalings exact). `scaled` takes the scaled copy (2n floats): the
// callers lend the refinement's residual block, which is free until the
// refinement starts. Boards already of that size are not fitted again.
bool unitBoardHomography(const float* board, const float* image, int32_t n, const QXBI_HOMO_REGRES_CFG& cfg,
                         float* scaled, float* hTmp, void* regres, double* H) {
    float largest = 0.0f;
    for (int64_t k = 0; k < 2 * static_cast<int64_t>(n); ++k) largest = std::max(largest, std::fabs(board[k]));
    if (!(largest > 0.0f) || !std::isfinite(largest)) return false;
    const int e = std::ilogb(largest);
    if (e == 0) return false;
    for (int64_t k = 0; k < 2 * static_cast<int64_t>(n); ++k) {
        scaled[k] = std::ldexp(board[k], -e);
        // A coordinate that would lose bits below the normal range keeps the
        // refusal.
        if (board[k] != 0.0f && !(std::fabs(scaled[k]) >= FLT_MIN)) return false;
    }
    float meanDist = 0;
    uint32_t converged = 0;
    if (!_QXBI_HomoEstRegres_32f(scaled, image, n, hTmp, &meanDist, &converged, &cfg, regres)) return false;
    for (int k = 0; k < 9; ++k) H[k] = (k % 3 == 2) ? hTmp[k] : std::ldexp(static_cast<double>(hTmp[k]), -e);
    return true;
}

// Linear estimate of (k1, k2) at x; false for a singular D^T D.
bool linearDistortion(const float* board, const float* image, const int32_t* counts, int32_t views, const double* x,
                      uint32_t* pivots, double* k) {
    const double* cam = x + 6 * views;
    double DtD[4] = {0, 0, 0, 0}, Dtd[2] = {0, 0};
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        double R[9];
        _QXBI_Calib_eulerian_to_matrix(x + 6 * v, R);
        const double* t = x + 6 * v + 3;
        for (int32_t q = 0; q < counts[v]; ++q, ++at) {
            const double X = board[2 * at], Y = board[2 * at + 1];
            const double Xc[3] = {R[0] * X + R[1] * Y + t[0], R[3] * X + R[4] * Y + t[1], R[6] * X + R[7] * Y + t[2]};
            const double xn = Xc[0] / Xc[2], yn = Xc[1] / Xc[2];
            const double r2 = xn * xn + yn * yn, r4 = r2 * r2;
            const double u = cam[kFx] * xn + cam[kS] * yn + cam[kCx];
            const double w = cam[kFy] * yn + cam[kCy];
            const double rows[2][3] = {{(u - cam[kCx]) * r2, (u - cam[kCx]) * r4, image[2 * at] - u},
                                       {(w - cam[kCy]) * r2, (w - cam[kCy]) * r4, image[2 * at + 1] - w}};
            for (const auto& r : rows) {
                DtD[0] += r[0] * r[0];
                DtD[1] += r[0] * r[1];
                DtD[3] += r[1] * r[1];
                Dtd[0] += r[0] * r[2];
                Dtd[1] += r[1] * r[2];
            }
        }
    }
    DtD[2] = DtD[1];
    if (!_QXBM_Invert_64f_I(DtD, 2, QXBI_SIZE{2, 2}, pivots)) return false;
    k[0] = DtD[0] * Dtd[0] + DtD[1] * Dtd[1];
    k[1] = DtD[2] * Dtd[0] + DtD[3] * Dtd[1];
    return true;
}

int32_t estimate(const float* board, const float* image, const int32_t* counts, int32_t maxPoints, int32_t views,
                 uint32_t distCount, const float* Kfix, const uint32_t* kfixFlags, const float* distFix,
                 const uint32_t* distFixFlags, float* K, float* dist, float* poses, float* rms, void* buffer) {
    EstimateLayout L;
    carveEstimate(views, maxPoints, buffer, &L);
    const int32_t m = 6 * views + 7;
    const int32_t cam = 6 * views;
    // Every stage runs on `board` (the caller's, or a copy whose far views
    // are moved near their origin, in work the refinement leaves alone); the
    // outputs refer to the caller's points.
    const float* callerBoard = board;
    board = nearOriginBoard(board, counts, views, maxPoints,
                            refineSpareFloats(&L.lm, 2 * static_cast<int64_t>(views) * maxPoints));

    // 1. Homographies from board to image points.
    const QXBI_HOMO_REGRES_CFG cfg{0, 1, 2, 40, 1e-7f, 0.02f};
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        float meanDist = 0;
        uint32_t converged = 0;
        if (_QXBI_HomoEstRegres_32f(board + 2 * at, image + 2 * at, counts[v], L.hTmp, &meanDist, &converged, &cfg,
                                    L.regres)) {
            for (int k = 0; k < 9; ++k) L.H[9 * v + k] = L.hTmp[k];
        } else if (!unitBoardHomography(board + 2 * at, image + 2 * at, counts[v], cfg,
                                        reinterpret_cast<float*>(L.lm.residual), L.hTmp, L.regres, L.H + 9 * v)) {
            return 0;
        }
        at += counts[v];
    }

    // 2. Closed form; 3. fixed intrinsics. With fx, fy, cx and cy all free the
    // start rests on the closed form alone, and views that do not determine
    // it are refused. With fx and fy both free the focal scale rests on it:
    // a conic that is not positive definite is refused (a fixed fx or fy
    // gives the scale, and such views still calibrate).
    const bool allFree = kfixFlags[0] != 1 && kfixFlags[2] != 1 && kfixFlags[4] != 1 && kfixFlags[5] != 1;
    const bool focalFree = kfixFlags[0] != 1 && kfixFlags[4] != 1;
    double cf[4];
    if (!closedForm(L.H, views, L, allFree, focalFree, cf)) return 0;
    double fx = cf[0], fy = cf[1], cx = cf[2], cy = cf[3];
    if (kfixFlags[0] == 1) fx = Kfix[0];
    if (kfixFlags[2] == 1) cx = Kfix[2];
    if (kfixFlags[4] == 1) fy = Kfix[4];
    if (kfixFlags[5] == 1) cy = Kfix[5];

    // 4. Initial poses; 5. the parameter vector and the free mask.
    double* x = L.xCur;
    at = 0;
    for (int32_t v = 0; v < views; ++v) {
        double c[2];
        pointCentroid(board + 2 * at, counts[v], c);
        if (!initialPose(L.H + 9 * v, fx, 0.0, cx, fy, cy, c, L.ps, x + 6 * v)) return 0;
        at += counts[v];
    }
    x[cam + kK1] = distFixFlags[0] == 1 ? distFix[0] : 0.0;
    x[cam + kK2] = distFixFlags[1] == 1 ? distFix[1] : 0.0;
    x[cam + kFx] = fx;
    x[cam + kS] = kfixFlags[1] == 1 ? Kfix[1] : 0.0;
    x[cam + kCx] = cx;
    x[cam + kFy] = fy;
    x[cam + kCy] = cy;
    uint32_t* mask = L.mask;
    std::fill(mask, mask + 11, 0u);
    mask[kMaskFx] = kfixFlags[0] != 1;
    mask[kMaskS] = kfixFlags[1] != 1;
    mask[kMaskCx] = kfixFlags[2] != 1;
    mask[kMaskFy] = kfixFlags[4] != 1;
    mask[kMaskCy] = kfixFlags[5] != 1;

    // 6. First refinement; a failure leaves the last accepted vector.
    uint32_t iterations = 0;
    double err = 0;
    refine(board, image, counts, views, mask, x, x, &iterations, 1, &err, &L.lm, false);

    // 7. Distortion stage.
    if (distFixFlags[0] == 0) {
        double kl[2];
        if (!linearDistortion(board, image, counts, views, x, L.ps.pivots, kl)) return 0;
        const uint32_t nd = std::min<uint32_t>(distCount, 2);
        for (uint32_t i = 0; i < nd; ++i) {
            // A coefficient held by its flag keeps its fixed value.
            if (distFixFlags[i] == 1) continue;
            x[cam + static_cast<int32_t>(i)] = kl[i];
            mask[kMaskK1 + i] = 1;
            if (!refine(board, image, counts, views, mask, x, x, &iterations, 1, &err, &L.lm, false)) return 0;
        }
    }

    // 8. Outputs after the refinement.
    writeOutputs(x, callerBoard, board, image, counts, views, K, dist, poses, rms);

    // 9. Focal scan, when fx and fy are both free.
    if (kfixFlags[0] != 1 && kfixFlags[4] != 1) {
        const bool cxFixed = kfixFlags[2] == 1;
        std::memcpy(L.scanMask, mask, 11 * sizeof(uint32_t));
        L.scanMask[kMaskFx] = 0;
        double bestErr = err;  // the error of the current result x
        for (int r = 0; r < 3; ++r) {
            const double fx0 = x[cam + kFx], cx0 = x[cam + kCx];
            const double d = std::pow(0.5, r) * 0.02 * fx0;
            bool avail[kCandidates] = {};
            bool tried[kCandidates] = {};
            double candFx[kCandidates] = {}, candCx[kCandidates] = {};
            for (int dir : {-1, 1}) {
                const int last = dir < 0 ? -50 : 49;
                for (int j = dir;; j += dir) {
                    const double f = fx0 + j * d;
                    const double c = cxFixed ? cx0 : cx0 + j * d;
                    if (!(f > kScanFloor) || !(c > kScanFloor)) break;
                    avail[j + 50] = true;
                    candFx[j + 50] = f;
                    candCx[j + 50] = c;
                    if (j == last) break;
                }
            }
            int c = 50;
            int moves = 1;
            std::memcpy(L.xBase, x, m * sizeof(double));
            for (;;) {
                int bestIdx = c;
                for (int k = c - 1; k <= c + 1; ++k) {
                    if (k < 0 || k >= kCandidates || !avail[k] || tried[k]) continue;
                    tried[k] = true;
                    std::memcpy(L.xTry, L.xBase, m * sizeof(double));
                    L.xTry[cam + kFx] = candFx[k];
                    L.xTry[cam + kCx] = candCx[k];
                    double e = 0;
                    if (refine(board, image, counts, views, L.scanMask, L.xTry, L.xTry, &iterations, 1, &e, &L.lm,
                               false) &&
                        e < bestErr) {
                        bestErr = e;
                        std::memcpy(x, L.xTry, m * sizeof(double));
                        bestIdx = k;
                    }
                }
                if (bestIdx == c) break;
                std::memcpy(L.xBase, x, m * sizeof(double));
                c = bestIdx;
                ++moves;
                if (c - 1 < 0 || c - 1 > 97 || moves >= 100) break;
            }
        }
        // 10. Final outputs from the scan's result.
        writeOutputs(x, callerBoard, board, image, counts, views, K, dist, poses, rms);
    }
    // A success reports finite values only (a degenerate set can drive the
    // model through a point on the camera plane), and a camera with positive
    // focal lengths: nearly fronto-parallel views leave focal length and
    // distance tied, and the refinement can slide through fx = 0 to the
    // mirrored solution (negative focal lengths, boards behind the camera)
    // that fits the points as well.
    const bool finite = allFinite(K, 9) && allFinite(dist, 2) && allFinite(rms, 1) && allFinite(poses, 16 * views);
    return finite && K[0] > 0.0f && K[4] > 0.0f ? 1 : 0;
}

// Thinned copies of the views: at most 400 points each, evenly spread.
struct ThinLayout {
    int32_t* idx;
    int32_t* counts;
    float* board;
    float* image;
    void* rest;
};

uint64_t carveThin(int32_t views, int32_t maxPoints, void* base, ThinLayout* T, uint64_t restBytes) {
    ScratchCarver c(base);
    const int32_t cap = std::min(maxPoints, kThinLimit);
    ThinLayout t{};
    t.idx = c.take<int32_t>(countOf(cap));
    t.counts = c.take<int32_t>(countOf(views));
    t.board = c.take<float>(2 * countOf(views), countOf(cap));
    t.image = c.take<float>(2 * countOf(views), countOf(cap));
    t.rest = c.take<uint8_t>(restBytes);
    if (base && T) *T = t;
    return c.overflow() ? UINT64_MAX : c.bytes();
}

// Copies view v's thinned points to (b, i) and returns their number.
int32_t thinView(const float* board, const float* image, int32_t n, int32_t* idx, float* b, float* i) {
    int32_t count = 0;
    QXBI_Calib_point_sample_index(n, kThinLimit, idx, &count);
    for (int32_t k = 0; k < count; ++k) {
        b[2 * k] = board[2 * idx[k]];
        b[2 * k + 1] = board[2 * idx[k] + 1];
        i[2 * k] = image[2 * idx[k]];
        i[2 * k + 1] = image[2 * idx[k] + 1];
    }
    return count;
}

QXB_ALG_STATUS estimateSample(const float* board, const float* image, const int32_t* counts, int32_t maxPoints,
                              int32_t views, uint32_t distCount, const float* Kfix, const uint32_t* kfixFlags,
                              const float* distFix, const uint32_t* distFixFlags, float* K, float* dist, float* poses,
                              float* rms, void* buffer) {
    const int32_t cap = std::min(maxPoints, kThinLimit);
    uint64_t estBytes = 0;
    _QXBI_CameraParaEstimateBufferSize_32f(views, cap, &estBytes);
    ThinLayout T;
    carveThin(views, maxPoints, buffer, &T, estBytes);
    const int32_t largest = maxCount(counts, views);
    int32_t ok;
    if (largest <= kThinLimit) {
        ok = estimate(board, image, counts, largest, views, distCount, Kfix, kfixFlags, distFix, distFixFlags, K, dist,
                      poses, rms, T.rest);
    } else {
        int64_t src = 0, dst = 0;
        for (int32_t v = 0; v < views; ++v) {
            T.counts[v] =
                thinView(board + 2 * src, image + 2 * src, counts[v], T.idx, T.board + 2 * dst, T.image + 2 * dst);
            src += counts[v];
            dst += T.counts[v];
        }
        ok = estimate(T.board, T.image, T.counts, kThinLimit, views, distCount, Kfix, kfixFlags, distFix, distFixFlags,
                      K, dist, poses, rms, T.rest);
    }
    return ok == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

// Single-view pose scratch.
struct PoseLayout {
    QXBI_CALIB_LM_WORK lm;
    double* x;  // 13
    PoseScratch ps;
    void* regres;
    float* hTmp;
};

uint64_t carvePose(int32_t n, void* base, PoseLayout* P) {
    if (n < 1) return UINT64_MAX;
    ScratchCarver c(base);
    PoseLayout p{};
    const uint64_t lmBytes = _QXBI_CameraParaEstimate_LMWorkCarve(1, n, nullptr, nullptr);
    uint8_t* lmBase = c.take<uint8_t>(lmBytes);
    p.x = c.take<double>(13);
    p.ps.kinv = c.take<double>(9);
    p.ps.a = c.take<double>(9);
    p.ps.u = c.take<double>(9);
    p.ps.vt = c.take<double>(9);
    uint64_t piv = 0;
    _QXBM_InvertBufferSize(QXBI_SIZE{3, 3}, &piv);
    p.ps.pivots = c.take<uint32_t>(piv / 4);
    p.ps.svd = c.take<uint8_t>(svdBytes(3, 3));
    // The regression fit, and later the direct fit of the second start, run
    // in this block.
    uint64_t dlt = 0;
    if (PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(n, &dlt) != 0) return UINT64_MAX;
    const uint64_t regres = regresBytes(n);
    p.regres = c.take<uint8_t>(regres > dlt ? regres : dlt);
    p.hTmp = c.take<float>(9);
    if (base && P) {
        _QXBI_CameraParaEstimate_LMWorkCarve(1, n, lmBase, &p.lm);
        *P = p;
    }
    return c.overflow() ? UINT64_MAX : c.bytes();
}

// Whether two refined single-view poses lie in different minima: rotations
// more than about 1e-3 rad apart (|Ra - Rb|_F above 1.5e-3). Within one
// minimum two runs differ only by their stop tolerance.
bool otherMinimum(const double* xa, const double* xb) {
    double Ra[9], Rb[9];
    _QXBI_Calib_eulerian_to_matrix(xa, Ra);
    _QXBI_Calib_eulerian_to_matrix(xb, Rb);
    double f2 = 0;
    for (int k = 0; k < 9; ++k) f2 += (Ra[k] - Rb[k]) * (Ra[k] - Rb[k]);
    return f2 > 1.5e-3 * 1.5e-3;
}

// The RMS reprojection error, in double, of the single-view pose parameters
// x (angles, translation) with the caller's camera and radial distortion:
// the quantity the refinement minimises (its reported error is the mean
// Euclidean residual, which can order two minima the other way).
double viewRms(const float* board, const float* image, int32_t n, const float* K, const float* dist, const double* x) {
    double R[9];
    _QXBI_Calib_eulerian_to_matrix(x, R);
    const double pose[16] = {R[0], R[1], R[2], x[3], R[3], R[4], R[5], x[4], R[6], R[7], R[8], x[5], 0, 0, 0, 1};
    // The refinement's camera: fx, skew, cx, fy, cy (the other elements unread).
    const double Kd[9] = {K[0], K[1], K[2], 0, K[4], K[5], 0, 0, 1};
    const double d[5] = {dist[0], dist[1], 0, 0, 0};
    double rms = 0;
    QXBI_Common_reporject_rms_f64(Kd, d, image, board, n, pose, &rms);
    return rms;
}

// The single-view pose on `fitted`, the caller's board or its copy moved by
// (sx, sy) (nearOriginBoard); the pose is taken back to the caller's points.
// *written tells whether pose and *err were written (also when the result is
// not finite; 0 is returned then).
int32_t extrinsicOn(const float* board, const float* fitted, const float* image, int32_t n, const float* K,
                    const float* dist, float* pose, float* err, const PoseLayout& P, bool* written) {
    *written = false;
    const float* callerBoard = board;
    board = fitted;
    const QXBI_HOMO_REGRES_CFG cfg{0, 1, 2, 20, 1e-4f, 0.2f};
    float meanDist = 0;
    uint32_t converged = 0;
    double H[9];
    if (_QXBI_HomoEstRegres_32f(board, image, n, P.hTmp, &meanDist, &converged, &cfg, P.regres)) {
        for (int k = 0; k < 9; ++k) H[k] = P.hTmp[k];
    } else if (!unitBoardHomography(board, image, n, cfg, reinterpret_cast<float*>(P.lm.residual), P.hTmp, P.regres,
                                    H)) {
        return 0;
    }
    double* x = P.x;
    double c[2];
    pointCentroid(board, n, c);
    if (!initialPose(H, K[0], K[1], K[2], K[4], K[5], c, P.ps, x)) return 0;
    x[6 + kK1] = dist[0];
    x[6 + kK2] = dist[1];
    x[6 + kFx] = K[0];
    x[6 + kS] = K[1];
    x[6 + kCx] = K[2];
    x[6 + kFy] = K[4];
    x[6 + kCy] = K[5];
    const uint32_t mask[11] = {};
    const int32_t counts[1] = {n};
    uint32_t iterations = 0;
    double e = 0;
    if (!refine(board, image, counts, 1, mask, x, x, &iterations, 2, &e, &P.lm, false)) return 0;
    // A second start from the direct (normalised DLT) homography. With few
    // points (4 to 6) the robust fit can give a homography far from the
    // points, and the refinement then ends in a local minimum: exact points
    // came back with errors of 0.05 to 7000 px. The second result replaces
    // the first only where its error is clearly smaller (by more than 1% and
    // 1e-3 px), so a refinement that reached the optimum keeps its result.
    float hd[9];
    double x2[13];
    std::memcpy(x2, x, sizeof(x2));
    if (std::isfinite(e) && PRCV_FUNDAM_FindHomographyDLT_Process_32f(board, image, n, hd, P.regres) == 0) {
        for (int k = 0; k < 9; ++k) H[k] = hd[k];
        double e2 = 0;
        uint32_t iterations2 = 0;
        if (initialPose(H, K[0], K[1], K[2], K[4], K[5], c, P.ps, x2) &&
            refine(board, image, counts, 1, mask, x2, x2, &iterations2, 2, &e2, &P.lm, false) && std::isfinite(e2) &&
            e2 < 0.99 * e - 1e-3) {
            std::memcpy(x, x2, sizeof(x2));
            e = e2;
        }
    }
    // A third start on the other tilt of the board. A small or distant board
    // is seen nearly affinely, where a tilted plane and its mirror image in
    // the plane across the line of sight to its centroid give almost the
    // same picture; a start on the wrong side (the homography ignores the
    // lens) ends in that local minimum: exact views of the 11 x 8 board 60 px
    // wide under k1 = -0.28 came back 19 degrees off with 0.067 px error. The
    // mirrored pose keeps the centroid's position and turns the board's
    // normal over; its refinement replaces the result where its error is
    // clearly smaller, as above, or where it ends in another minimum with a
    // smaller RMS: on noisy views the two tilts' errors differ by about 1%
    // (0.3 px noise on such boards: the kept minimum 11 to 76 degrees off,
    // its RMS 1 to 2% above the other's).
    if (std::isfinite(e)) {
        double R[9];
        _QXBI_Calib_eulerian_to_matrix(x, R);
        const double T[16] = {R[0], R[1], R[2], x[3], R[3], R[4], R[5], x[4], R[6], R[7], R[8], x[5], 0, 0, 0, 1};
        double alt[16];
        qx::calib::otherPlanarPose(T, board, n, alt);
        const double Rm[9] = {alt[0], alt[1], alt[2], alt[4], alt[5], alt[6], alt[8], alt[9], alt[10]};
        double x3[13];
        std::memcpy(x3, x, sizeof(x3));
        _QXBI_Calib_matrix_to_eulerian(Rm, x3);
        for (int i = 0; i < 3; ++i) x3[3 + i] = alt[4 * i + 3];
        double e3 = 0;
        uint32_t iterations3 = 0;
        bool finite = true;
        for (int i = 0; i < 6; ++i) finite = finite && std::isfinite(x3[i]);
        if (finite && refine(board, image, counts, 1, mask, x3, x3, &iterations3, 2, &e3, &P.lm, false) &&
            std::isfinite(e3) &&
            (e3 < 0.99 * e - 1e-3 ||
             (otherMinimum(x, x3) && viewRms(board, image, n, K, dist, x3) < viewRms(board, image, n, K, dist, x)))) {
            std::memcpy(x, x3, sizeof(x3));
            e = e3;
        }
    }
    const float ef = static_cast<float>(e);
    if (err) *err = ef;
    poseMatrix(x, pose);
    *written = true;
    if (fitted != callerBoard) {
        const double sx = static_cast<double>(callerBoard[0]) - fitted[0];
        const double sy = static_cast<double>(callerBoard[1]) - fitted[1];
        double R[9];
        _QXBI_Calib_eulerian_to_matrix(x, R);
        for (int i = 0; i < 3; ++i)
            pose[4 * i + 3] = static_cast<float>(x[3 + i] - (R[3 * i] * sx + R[3 * i + 1] * sy));
        pointCentroid(callerBoard, n, c);
    }
    // The refinement can end on the mirror image of the pose (R diag(-1, -1,
    // 1), -t), which projects every point to the same pixel but puts the
    // board behind the camera. The result takes the sign rule of the start:
    // the board points' centroid in front. Negating floats is exact, and the
    // error is the same for both.
    if (pose[8] * c[0] + pose[9] * c[1] + pose[11] < 0.0) {
        for (int r = 0; r < 3; ++r) {
            pose[4 * r] = -pose[4 * r];
            pose[4 * r + 1] = -pose[4 * r + 1];
            pose[4 * r + 3] = -pose[4 * r + 3];
        }
    }
    return allFinite(pose, 16) && std::isfinite(ef) ? 1 : 0;
}

// The single-view pose. A board far from its own origin (farFromOrigin)
// stalls the refinement as in the estimators (exact views of the 11 x 8
// board at 700 squares from its origin came back 67 to 72 px off with status
// 0): there the pose is fitted once more on the board moved near its origin
// (in the refinement's spare work), and that result is taken where the plain
// one failed or its error is clearly smaller (by more than 1% and 1e-3 px),
// so a plain fit that reached the optimum keeps its result.
int32_t extrinsic(const float* board, const float* image, int32_t n, const float* K, const float* dist, float* pose,
                  float* err, void* buffer) {
    PoseLayout P;
    carvePose(n, buffer, &P);
    float poseP[16] = {}, errP = NAN;
    bool written = false;
    int32_t ok = extrinsicOn(board, board, image, n, K, dist, poseP, &errP, P, &written);
    const int32_t counts[1] = {n};
    const float* moved = nearOriginBoard(board, counts, 1, n, refineSpareFloats(&P.lm, 2 * static_cast<int64_t>(n)));
    if (moved != board) {
        float poseM[16], errM = NAN;
        bool writtenM = false;
        if (extrinsicOn(board, moved, image, n, K, dist, poseM, &errM, P, &writtenM) &&
            (!ok || errM < 0.99f * errP - 1e-3f)) {
            std::memcpy(poseP, poseM, sizeof(poseM));
            errP = errM;
            ok = 1;
            written = true;
        }
    }
    if (written) {
        std::memcpy(pose, poseP, sizeof(poseP));
        if (err) *err = errP;
    }
    return ok;
}

// Every view holds the 4 points its homography needs and no more than the
// scratch was laid out for. A count below 4 (a negative one would move the
// walk over the packed views back before the caller's arrays) is refused.
bool viewsWithin(const int32_t* counts, int32_t views, int32_t maxPoints) {
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] < kMinViewPoints || counts[v] > maxPoints) return false;
    return true;
}

QXB_ALG_STATUS checkedSize(uint64_t bytes, uint64_t* size) {
    *size = bytes;
    return static_cast<int64_t>(bytes) < 0 ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

}  // namespace
}  // namespace qx::calib

extern "C" {

int32_t _QXBI_CameraParaEstimateFixPara_32f(const float* board, const float* image, const int32_t* counts,
                                            int32_t maxPoints, int32_t views, uint32_t distCount, const float* Kfix,
                                            const uint32_t* kfixFlags, const float* distFix,
                                            const uint32_t* distFixFlags, float K[9], float dist[2], float* poses,
                                            float* rms, void* buffer) {
    return qx::calib::estimate(board, image, counts, maxPoints, views, distCount, Kfix, kfixFlags, distFix,
                               distFixFlags, K, dist, poses, rms, buffer);
}

int32_t _QXBI_CameraParaEstimate_32f(const float* board, const float* image, const int32_t* counts, int32_t maxPoints,
                                     int32_t views, float K[9], float dist[2], float* poses, float* rms, void* buffer) {
    const float kfix[9] = {};
    const uint32_t kflags[9] = {};
    const float dfix[2] = {};
    const uint32_t dflags[2] = {};
    return qx::calib::estimate(board, image, counts, maxPoints, views, 2, kfix, kflags, dfix, dflags, K, dist, poses,
                               rms, buffer);
}

void _QXBI_CameraParaEstimateBufferSize_32f(int32_t views, int32_t maxPoints, uint64_t* size) {
    *size = qx::calib::carveEstimate(views, maxPoints, nullptr, nullptr);
}

QXB_ALG_STATUS QXBI_CameraParaEstimate_32f(const float* board, const float* image, const int32_t* counts,
                                           int32_t maxPoints, int32_t views, float K[9], float dist[2], float* poses,
                                           float* rms, void* buffer) {
    if (!board || !image || !counts || !K || !dist || !poses || !rms || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (views < 5 || views > 40 || maxPoints < 4 || maxPoints > 2500) return QXB_STS_ERR_BAD_ARG;
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] > maxPoints || counts[v] < 4 || counts[v] > 2500) return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CameraParaEstimate_32f(board, image, counts, maxPoints, views, K, dist, poses, rms, buffer) == 1
               ? QXB_STS_OK
               : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_CameraParaEstimateFixPara_32f(const float* board, const float* image, const int32_t* counts,
                                                  int32_t maxPoints, int32_t views, uint32_t distCount,
                                                  const float* Kfix, const uint32_t* kfixFlags, const float* distFix,
                                                  const uint32_t* distFixFlags, float K[9], float dist[2], float* poses,
                                                  float* rms, void* buffer) {
    if (!board || !image || !counts || !Kfix || !kfixFlags || !distFix || !distFixFlags || !K || !dist || !poses ||
        !rms || !buffer)
        return QXB_STS_ERR_NULL_PTR;
    if (views < 5 || views > 40) return QXB_STS_ERR_BAD_ARG;
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] > maxPoints || counts[v] < 4 || counts[v] > 2500) return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CameraParaEstimateFixPara_32f(board, image, counts, maxPoints, views, distCount, Kfix, kfixFlags,
                                               distFix, distFixFlags, K, dist, poses, rms, buffer) == 1
               ? QXB_STS_OK
               : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_CameraParaEstimateBufferSize_32f(int32_t views, int32_t maxPoints, uint64_t* size) {
    if (!size) return QXB_STS_ERR_NULL_PTR;
    if (views < 5 || views > 40 || maxPoints < 4 || maxPoints > 2500) return QXB_STS_ERR_BAD_ARG;
    uint64_t bytes = 0;
    _QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes);
    return qx::calib::checkedSize(bytes, size);
}

QXB_ALG_STATUS _QXBI_CameraParaEstimateFixPara_sample(const float* board, const float* image, const int32_t* counts,
                                                      int32_t maxPoints, int32_t views, uint32_t distCount,
                                                      const float* Kfix, const uint32_t* kfixFlags,
                                                      const float* distFix, const uint32_t* distFixFlags, float K[9],
                                                      float dist[2], float* poses, float* rms, void* buffer) {
    return qx::calib::estimateSample(board, image, counts, maxPoints, views, distCount, Kfix, kfixFlags, distFix,
                                     distFixFlags, K, dist, poses, rms, buffer);
}

QXB_ALG_STATUS _QXBI_CameraParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, uint32_t distCount, float K[9],
                                               float dist[2], float* poses, float* rms, void* buffer) {
    const float kfix[9] = {};
    const uint32_t kflags[9] = {};
    const float dfix[2] = {};
    const uint32_t dflags[2] = {};
    return qx::calib::estimateSample(board, image, counts, maxPoints, views, distCount, kfix, kflags, dfix, dflags, K,
                                     dist, poses, rms, buffer);
}

uint64_t _QXBI_CameraParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size) {
    uint64_t bytes = UINT64_MAX;
    if (views >= 1 && maxPoints >= 1) {
        uint64_t est = 0;
        _QXBI_CameraParaEstimateBufferSize_32f(views, std::min(maxPoints, qx::calib::kThinLimit), &est);
        bytes = est == UINT64_MAX ? UINT64_MAX : qx::calib::carveThin(views, maxPoints, nullptr, nullptr, est);
    }
    *size = bytes;
    return bytes;
}

QXB_ALG_STATUS QXBI_CameraParaEstimateFixPara_sample(const float* board, const float* image, const int32_t* counts,
                                                     int32_t maxPoints, int32_t views, uint32_t distCount,
                                                     const float* Kfix, const uint32_t* kfixFlags, const float* distFix,
                                                     const uint32_t* distFixFlags, float K[9], float dist[2],
                                                     float* poses, float* rms, void* buffer) {
    if (!board || !image || !counts || !Kfix || !kfixFlags || !distFix || !distFixFlags || !K || !dist || !poses ||
        !rms || !buffer)
        return QXB_STS_ERR_NULL_PTR;
    if (maxPoints < 4 || views < 5) return QXB_STS_ERR_BAD_ARG;
    if (!qx::calib::viewsWithin(counts, views, maxPoints)) return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CameraParaEstimateFixPara_sample(board, image, counts, maxPoints, views, distCount, Kfix, kfixFlags,
                                                  distFix, distFixFlags, K, dist, poses, rms, buffer);
}

QXB_ALG_STATUS QXBI_CameraParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                              int32_t maxPoints, int32_t views, uint32_t distCount, float K[9],
                                              float dist[2], float* poses, float* rms, void* buffer) {
    if (!board || !image || !counts || !K || !dist || !poses || !rms || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (maxPoints < 4 || views < 5) return QXB_STS_ERR_BAD_ARG;
    if (!qx::calib::viewsWithin(counts, views, maxPoints)) return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CameraParaEstimate_sample(board, image, counts, maxPoints, views, distCount, K, dist, poses, rms,
                                           buffer);
}

QXB_ALG_STATUS QXBI_CameraParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size) {
    if (views < 1 || maxPoints < 4) return QXB_STS_ERR_BAD_ARG;
    if (!size) return QXB_STS_ERR_NULL_PTR;
    uint64_t bytes = 0;
    _QXBI_CameraParaEstimateSampleBufferSize(views, maxPoints, &bytes);
    return qx::calib::checkedSize(bytes, size);
}

int32_t _QXBI_CameraExtrinsEstimateErr_32f(const float* board, const float* image, int32_t n, const float K[9],
                                           const float dist[2], float pose[16], float* err, void* buffer) {
    return qx::calib::extrinsic(board, image, n, K, dist, pose, err, buffer);
}

int32_t _QXBI_CameraExtrinsEstimate_32f(const float* board, const float* image, int32_t n, const float K[9],
                                        const float dist[2], float pose[16], void* buffer) {
    return qx::calib::extrinsic(board, image, n, K, dist, pose, nullptr, buffer);
}

void _QXBI_CameraExtrinsEstimateBufferSize_32f(int32_t n, uint64_t* size) {
    *size = qx::calib::carvePose(n, nullptr, nullptr);
}

QXB_ALG_STATUS QXBI_CameraExtrinsEstimateErr_32f(const float* board, const float* image, int32_t n, const float K[9],
                                                 const float dist[2], float pose[16], float* err, void* buffer) {
    if (!board || !image || !K || !dist || !pose || !err || !buffer || n == 0) return QXB_STS_ERR_NULL_PTR;
    if (n < 4 || n > 2500) return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CameraExtrinsEstimateErr_32f(board, image, n, K, dist, pose, err, buffer) == 1 ? QXB_STS_OK
                                                                                                : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_CameraExtrinsEstimate_32f(const float* board, const float* image, int32_t n, const float K[9],
                                              const float dist[2], float pose[16], void* buffer) {
    float err = 0;
    return QXBI_CameraExtrinsEstimateErr_32f(board, image, n, K, dist, pose, &err, buffer);
}

QXB_ALG_STATUS QXBI_CameraExtrinsEstimateBufferSize_32f(int32_t n, uint64_t* size) {
    if (!size) return QXB_STS_ERR_NULL_PTR;
    if (n < 4 || n > 2500) return QXB_STS_ERR_BAD_ARG;
    uint64_t bytes = 0;
    _QXBI_CameraExtrinsEstimateBufferSize_32f(n, &bytes);
    return qx::calib::checkedSize(bytes, size);
}

int32_t _QXBI_CameraExtrinsParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, const float K[9], const float dist[2],
                                               float* poses, void* buffer) {
    using namespace qx::calib;
    const int32_t cap = std::min(maxPoints, kThinLimit);
    uint64_t poseBytes = 0;
    _QXBI_CameraExtrinsEstimateBufferSize_32f(cap, &poseBytes);
    ThinLayout T;
    // One view's thinned points at a time.
    carveThin(1, maxPoints, buffer, &T, poseBytes);
    const bool thin = maxCount(counts, views) > kThinLimit;
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        const float* b = board + 2 * at;
        const float* i = image + 2 * at;
        int32_t n = counts[v];
        if (thin) {
            n = thinView(b, i, counts[v], T.idx, T.board, T.image);
            b = T.board;
            i = T.image;
        }
        if (!extrinsic(b, i, n, K, dist, poses + 16 * v, nullptr, T.rest)) return 0;
        at += counts[v];
    }
    return 1;
}

uint64_t _QXBI_CameraExtrinsParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size) {
    uint64_t bytes = UINT64_MAX;
    if (views >= 1 && maxPoints >= 1) {
        uint64_t pose = 0;
        _QXBI_CameraExtrinsEstimateBufferSize_32f(std::min(maxPoints, qx::calib::kThinLimit), &pose);
        bytes = pose == UINT64_MAX ? UINT64_MAX : qx::calib::carveThin(1, maxPoints, nullptr, nullptr, pose);
    }
    *size = bytes;
    return bytes;
}

QXB_ALG_STATUS QXBI_CameraExtrinsParaEstimate_sample(const float* board, const float* image, const int32_t* counts,
                                                     int32_t maxPoints, int32_t views, const float K[9],
                                                     const float dist[2], float* poses, void* buffer) {
    if (!board || !image || !counts || !K || !dist || !poses || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (maxPoints < 4 || views < 1) return QXB_STS_ERR_BAD_ARG;
    if (!qx::calib::viewsWithin(counts, views, maxPoints)) return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_CameraExtrinsParaEstimate_sample(board, image, counts, maxPoints, views, K, dist, poses, buffer) == 1
               ? QXB_STS_OK
               : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_CameraExtrinsParaEstimateSampleBufferSize(int32_t views, int32_t maxPoints, uint64_t* size) {
    if (views < 1 || maxPoints < 4) return QXB_STS_ERR_BAD_ARG;
    if (!size) return QXB_STS_ERR_NULL_PTR;
    uint64_t bytes = 0;
    _QXBI_CameraExtrinsParaEstimateSampleBufferSize(views, maxPoints, &bytes);
    return qx::calib::checkedSize(bytes, size);
}

}  // extern "C"
