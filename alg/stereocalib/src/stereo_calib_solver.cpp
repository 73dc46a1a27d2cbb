// Joint and extrinsic Levenberg-Marquardt solvers of the stereo model, with
// the wrappers that thin views to 400 points.
//
// J = -de/dx, the step h = (J^T J + mu I)^-1 J^T e. Each residual row touches
// at most 18 unknowns, so J^T J and J^T e are accumulated row by row from the
// rows' short entry lists; J itself is never stored.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qxbi_calib_math.h"
#include "qxbi_median.h"
#include "qx_scratch.h"
#include "qx_unit_scale.h"
#include "qxbi_stereo_calib.h"
#include "qxbm_matrix.h"
#include "stereo_calib_internal.h"
#include "stereo_calib_model.h"

namespace qx {
namespace stereocalib {
namespace {

constexpr int32_t kSampleLimit = 400;
constexpr int32_t kMaxIterations = 400;
constexpr double kStop = 1e-15;

using qx::common::countOf;
using qx::common::ScratchCarver;

int64_t sumCounts(const int32_t* c, int32_t n) {
    int64_t s = 0;
    for (int32_t i = 0; i < n; ++i) s += c[i];
    return s;
}

// Whether the solvers can take n views with these counts (their work, which
// holds doubles, must also be 8-byte aligned): at least one view
// and every count in 0..limit (the work holds limit points a view; a negative
// count would walk the packed points backwards and could make the residual's
// length negative).
bool countsWithin(const int32_t* a, const int32_t* b, int32_t n, int32_t limit) {
    if (n < 1) return false;
    for (int32_t i = 0; i < n; ++i)
        if (a[i] < 0 || a[i] > limit || b[i] < 0 || b[i] > limit) return false;
    return true;
}

// Rows of one 3-D triple: P (3 x 6) derivative of R(angles) (X, Y, 0) + t.
void poseDerivative(const double dR[3][9], double X, double Y, double out[3][6]) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) out[r][k] = dR[k][3 * r] * X + dR[k][3 * r + 1] * Y;
        for (int k = 0; k < 3; ++k) out[r][3 + k] = (r == k) ? 1.0 : 0.0;
    }
}

// Calls visit(row, cols, vals, count) for every row of the joint Jacobian in
// increasing row order; held columns (mask 0) are left out.
template <class Visit>
void jointRows(const float* leftBoard, const int32_t* leftCounts, const float* rightBoard, const int32_t* rightCounts,
               int32_t n, const double* x, const uint8_t* freeMask, Visit&& visit) {
    const int64_t NL = sumCounts(leftCounts, n), NR = sumCounts(rightCounts, n);
    const bool both = NL > 0 && NR > 0;
    const int32_t L0 = 6 * n, R0 = 12 * n + 7, S0 = 12 * n + 14;
    const double* camL = x + L0;
    const double* camR = x + R0;
    const double* sT = x + S0 + 3;
    double Rs[9], dRs[3][9];
    _QXBI_Calib_eulerian_to_matrix(x + S0, Rs);
    rotationDerivatives(x + S0, dRs);
    int32_t cols[18];
    double vals[18];
    auto emit = [&](int64_t row, const int32_t* c, const double* v, int cnt) {
        int k = 0;
        for (int j = 0; j < cnt; ++j)
            if (freeMask[c[j]]) {
                cols[k] = c[j];
                vals[k] = v[j];
                ++k;
            }
        visit(row, cols, vals, k);
    };
    for (int pass = 0; pass < 4; ++pass) {
        if (pass > 0 && !both) break;
        int64_t a = 0;
        const bool leftSet = (pass == 0 || pass == 2);
        const int32_t* counts = leftSet ? leftCounts : rightCounts;
        const float* board = leftSet ? leftBoard : rightBoard;
        const int64_t rowBase = pass == 0 ? 0 : pass == 1 ? 2 * NL : pass == 2 ? 2 * (NL + NR) : 2 * (NL + NR) + 3 * NL;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t pl = 6 * i, pr = L0 + 7 + 6 * i;
            double RL[9], RR[9], dRL[3][9], dRR[3][9];
            _QXBI_Calib_eulerian_to_matrix(x + pl, RL);
            _QXBI_Calib_eulerian_to_matrix(x + pr, RR);
            rotationDerivatives(x + pl, dRL);
            rotationDerivatives(x + pr, dRR);
            for (int32_t q = 0; q < counts[i]; ++q, ++a) {
                const double X = board[2 * a], Y = board[2 * a + 1];
                const double PL[3] = {RL[0] * X + RL[1] * Y + x[pl + 3], RL[3] * X + RL[4] * Y + x[pl + 4],
                                      RL[6] * X + RL[7] * Y + x[pl + 5]};
                const double PR[3] = {RR[0] * X + RR[1] * Y + x[pr + 3], RR[3] * X + RR[4] * Y + x[pr + 4],
                                      RR[6] * X + RR[7] * Y + x[pr + 5]};
                double dPL[3][6], dPR[3][6];
                poseDerivative(dRL, X, Y, dPL);
                poseDerivative(dRR, X, Y, dPR);
                int32_t c[18];
                double v[18];
                if (pass < 2) {
                    const bool L = pass == 0;
                    const double* P = L ? PL : PR;
                    double(*dP)[6] = L ? dPL : dPR;
                    double uv[2], dp[2][3], di[2][7];
                    projectPoint(L ? camL : camR, P, uv, dp, di);
                    const int32_t poseCol = L ? pl : pr, camCol = L ? L0 : R0;
                    for (int r = 0; r < 2; ++r) {
                        for (int k = 0; k < 6; ++k) {
                            c[k] = poseCol + k;
                            v[k] = dp[r][0] * dP[0][k] + dp[r][1] * dP[1][k] + dp[r][2] * dP[2][k];
                        }
                        for (int k = 0; k < 7; ++k) {
                            c[6 + k] = camCol + k;
                            v[6 + k] = di[r][k];
                        }
                        // Columns in increasing order: the left pose precedes the
                        // left intrinsics, the right intrinsics follow the right pose.
                        emit(rowBase + 2 * a + r, c, v, 13);
                    }
                } else if (pass == 2) {
                    // e = P_L - R_s^T (P_R - T_s)
                    const double d[3] = {PR[0] - sT[0], PR[1] - sT[1], PR[2] - sT[2]};
                    for (int r = 0; r < 3; ++r) {
                        int k = 0;
                        for (int j = 0; j < 6; ++j, ++k) {
                            c[k] = pl + j;
                            v[k] = -dPL[r][j];
                        }
                        for (int j = 0; j < 6; ++j, ++k) {
                            c[k] = pr + j;
                            v[k] = Rs[r] * dPR[0][j] + Rs[3 + r] * dPR[1][j] + Rs[6 + r] * dPR[2][j];
                        }
                        for (int j = 0; j < 3; ++j, ++k) {
                            c[k] = S0 + j;
                            v[k] = dRs[j][r] * d[0] + dRs[j][3 + r] * d[1] + dRs[j][6 + r] * d[2];
                        }
                        for (int j = 0; j < 3; ++j, ++k) {
                            c[k] = S0 + 3 + j;
                            v[k] = -Rs[3 * j + r];
                        }
                        emit(rowBase + 3 * a + r, c, v, 18);
                    }
                } else {
                    // e = P_R - (R_s P_L + T_s)
                    for (int r = 0; r < 3; ++r) {
                        int k = 0;
                        for (int j = 0; j < 6; ++j, ++k) {
                            c[k] = pl + j;
                            v[k] = Rs[3 * r] * dPL[0][j] + Rs[3 * r + 1] * dPL[1][j] + Rs[3 * r + 2] * dPL[2][j];
                        }
                        for (int j = 0; j < 6; ++j, ++k) {
                            c[k] = pr + j;
                            v[k] = -dPR[r][j];
                        }
                        for (int j = 0; j < 3; ++j, ++k) {
                            c[k] = S0 + j;
                            v[k] = dRs[j][3 * r] * PL[0] + dRs[j][3 * r + 1] * PL[1] + dRs[j][3 * r + 2] * PL[2];
                        }
                        for (int j = 0; j < 3; ++j, ++k) {
                            c[k] = S0 + 3 + j;
                            v[k] = (r == j) ? 1.0 : 0.0;
                        }
                        emit(rowBase + 3 * a + r, c, v, 18);
                    }
                }
            }
        }
    }
}

template <class Visit>
void extRows(const float* leftInRight, const int32_t* leftCounts, const float* rightInLeft, const int32_t* rightCounts,
             int32_t n, const double p[6], const uint8_t freeMask[6], Visit&& visit) {
    const int64_t NL = sumCounts(leftCounts, n), NR = sumCounts(rightCounts, n);
    double Rs[9], dRs[3][9];
    _QXBI_Calib_eulerian_to_matrix(p, Rs);
    rotationDerivatives(p, dRs);
    double v[6];
    for (int64_t q = 0; q < NL; ++q) {
        const float* PR = leftInRight + 3 * q;
        const double d[3] = {PR[0] - p[3], PR[1] - p[4], PR[2] - p[5]};
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j) v[j] = dRs[j][r] * d[0] + dRs[j][3 + r] * d[1] + dRs[j][6 + r] * d[2];
            for (int j = 0; j < 3; ++j) v[3 + j] = -Rs[3 * j + r];
            for (int j = 0; j < 6; ++j)
                if (!freeMask[j]) v[j] = 0;
            visit(3 * q + r, v);
        }
    }
    for (int64_t q = 0; q < NR; ++q) {
        const float* PL = rightInLeft + 3 * q;
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j)
                v[j] = dRs[j][3 * r] * PL[0] + dRs[j][3 * r + 1] * PL[1] + dRs[j][3 * r + 2] * PL[2];
            for (int j = 0; j < 3; ++j) v[3 + j] = (r == j) ? 1.0 : 0.0;
            for (int j = 0; j < 6; ++j)
                if (!freeMask[j]) v[j] = 0;
            visit(3 * (NL + q) + r, v);
        }
    }
}

void jointMask(int32_t n, const int32_t flags[15], uint8_t* mask) {
    const int32_t P = 12 * n + 20, L0 = 6 * n, R0 = 12 * n + 7, S0 = 12 * n + 14;
    std::memset(mask, 1, static_cast<size_t>(P));
    const int32_t idx[15] = {L0 + 2, L0 + 4, L0 + 5, L0 + 6, R0 + 2, R0 + 4, R0 + 5, R0 + 6,
                             L0,     L0 + 1, R0,     R0 + 1, S0 + 3, S0 + 4, S0 + 5};
    for (int k = 0; k < 15; ++k)
        if (flags[k] == 1) mask[idx[k]] = 0;
    mask[L0 + 3] = 0;
    mask[R0 + 3] = 0;
}

double norm2(const double* v, int64_t n) {
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

// Work of one damped solve.
struct LmWork {
    double* A;      // P x P
    double* B;      // P x P
    uint32_t* piv;  // 2P
    double* x;
    double* xTry;
    double* g;
    double* h;
    double* e;
    double* eTry;
    uint8_t* mask;
    double* full;  // the extrinsic solver's whole result vector (12 n + 20)
};

// The damping loop shared by both solvers. eval(x, e) fills the residual;
// build(x, e) fills A and g. Returns false for a singular damped matrix.
template <class Eval, class Build>
bool levenbergMarquardt(int32_t P, int64_t Q, const LmWork& w, double acceptBound, double factorBound, Eval&& eval,
                        Build&& build, uint32_t* iterations) {
    eval(w.x, w.e);
    double ee = norm2(w.e, Q);
    double nu = 2.0, mu = 0.0;
    bool due = true;
    int32_t k = 0;
    const QXBI_SIZE sz = {P, P};
    for (; k < kMaxIterations; ++k) {
        if (due) {
            build(w.x, w.e);
            if (k == 0) {
                double mx = w.A[0];
                for (int64_t i = 1; i < static_cast<int64_t>(P) * P; ++i) mx = std::max(mx, w.A[i]);
                mu = 0.001 * mx;
            }
            due = false;
        }
        std::memcpy(w.B, w.A, sizeof(double) * P * P);
        for (int32_t i = 0; i < P; ++i) w.B[static_cast<int64_t>(i) * P + i] += mu;
        if (!_QXBM_Invert_64f_I(w.B, P, sz, w.piv)) return false;
        double gmax = 0;
        for (int32_t i = 0; i < P; ++i) {
            double s = 0;
            if (w.mask[i]) {
                const double* row = w.B + static_cast<int64_t>(i) * P;
                for (int32_t j = 0; j < P; ++j) s += row[j] * w.g[j];
            }
            w.h[i] = s;
            gmax = std::max(gmax, std::fabs(w.g[i]));
        }
        if (std::sqrt(norm2(w.h, P)) <= kStop * std::sqrt(norm2(w.x, P)) || gmax <= kStop) break;
        for (int32_t i = 0; i < P; ++i) w.xTry[i] = w.x[i] + w.h[i];
        eval(w.xTry, w.eTry);
        const double eeTry = norm2(w.eTry, Q);
        double denom = 0;
        for (int32_t i = 0; i < P; ++i) denom += w.h[i] * (mu * w.h[i] + w.g[i]);
        if (!(denom > kStop)) break;
        const double rho = (ee - eeTry) / denom;
        if (rho > acceptBound) {
            std::memcpy(w.x, w.xTry, sizeof(double) * P);
            std::memcpy(w.e, w.eTry, sizeof(double) * Q);
            ee = eeTry;
            if (eeTry <= kStop) break;
            nu = 2.0;
            const double t = 2.0 * rho - 1.0;
            mu *= std::max(factorBound, 1.0 - t * t * t);
            due = true;
        } else {
            mu *= nu;
            nu *= 2.0;
        }
    }
    *iterations = static_cast<uint32_t>(k);
    return true;
}

// The joint solver's work for n views of at most m points: P = 12 n + 20
// unknowns, 10 residuals a point.
LmWork carveJoint(ScratchCarver& c, int32_t n, int32_t m) {
    const uint64_t P = 12 * countOf(n) + 20;
    LmWork w{};
    w.A = c.take<double>(P, P);
    w.B = c.take<double>(P, P);
    w.piv = c.take<uint32_t>(2 * P);
    w.x = c.take<double>(P);
    w.xTry = c.take<double>(P);
    w.g = c.take<double>(P);
    w.h = c.take<double>(P);
    w.e = c.take<double>(10 * countOf(n), countOf(m));
    w.eTry = c.take<double>(10 * countOf(n), countOf(m));
    w.mask = c.take<uint8_t>(P);
    return w;
}

// The extrinsic solver's work: 6 unknowns, 6 residuals a point.
LmWork carveExt(ScratchCarver& c, int32_t n, int32_t m) {
    LmWork w{};
    w.A = c.take<double>(36);
    w.B = c.take<double>(36);
    w.piv = c.take<uint32_t>(12);
    w.x = c.take<double>(6);
    w.xTry = c.take<double>(6);
    w.g = c.take<double>(6);
    w.h = c.take<double>(6);
    w.e = c.take<double>(6 * countOf(n), countOf(m));
    w.eTry = c.take<double>(6 * countOf(n), countOf(m));
    w.mask = c.take<uint8_t>(6);
    // The result is assembled here and judged before the caller's vector is
    // written.
    w.full = c.take<double>(12 * countOf(n) + 20);
    return w;
}

// The thinning wrappers' head, before the solver's work: the sample
// indices, both cameras' thinned counts, four arrays of M (x, y) pairs per
// view and `spatial` arrays of M (X, Y, Z) triples per view (the joint
// wrapper none, the extrinsic wrapper four).
struct SampleHead {
    int32_t* idx;
    int32_t* cl;
    int32_t* cr;
    float* arr[8];
};

SampleHead carveSampleHead(ScratchCarver& c, int32_t n, int32_t M, int spatial) {
    SampleHead h{};
    h.idx = c.take<int32_t>(kSampleLimit);
    h.cl = c.take<int32_t>(countOf(n));
    h.cr = c.take<int32_t>(countOf(n));
    for (int k = 0; k < 4; ++k) h.arr[k] = c.take<float>(2 * countOf(M), countOf(n));
    for (int k = 4; k < 4 + spatial; ++k) h.arr[k] = c.take<float>(3 * countOf(M), countOf(n));
    return h;
}

constexpr int kNoHead = -1;

// Bytes of a solver's work (carve) for n views of at most m points, after a
// thinning wrapper's head with `spatial` triple arrays (kNoHead: the solver
// alone); UINT64_MAX for n or m below 1 or a size beyond 64 bits.
uint64_t solverBytes(int32_t n, int32_t m, int spatial, LmWork (*carve)(ScratchCarver&, int32_t, int32_t)) {
    if (n < 1 || m < 1) return UINT64_MAX;
    ScratchCarver c;
    if (spatial != kNoHead) {
        m = std::min(m, kSampleLimit);
        carveSampleHead(c, n, m, spatial);
    }
    carve(c, n, m);
    return c.overflow() ? UINT64_MAX : c.bytes();
}

int32_t largestCount(const int32_t* a, const int32_t* b, int32_t n) {
    int32_t ma = 0, mb = 0;
    const QXBI_SIZE roi = {n, 1};
    _QXBI_Max_32s_C1R(a, n * 4, roi, &ma);
    _QXBI_Max_32s_C1R(b, n * 4, roi, &mb);
    return std::max(ma, mb);
}

// Copies the chosen points of every view: 2-D arrays (dims 2) and 3-D arrays
// (dims 3) go through the same index lists.
struct SampleSet {
    const float* src[3];
    float* dst[3];
    int dims[3];
    int count;
};

void thin(const int32_t* counts, int32_t n, int32_t* idx, int32_t* newCounts, const SampleSet& s) {
    int64_t in = 0, out = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t cnt = 0;
        QXBI_Calib_point_sample_index(counts[i], kSampleLimit, idx, &cnt);
        newCounts[i] = cnt;
        for (int32_t q = 0; q < cnt; ++q, ++out)
            for (int a = 0; a < s.count; ++a)
                for (int d = 0; d < s.dims[a]; ++d)
                    s.dst[a][s.dims[a] * out + d] = s.src[a][s.dims[a] * (in + idx[q]) + d];
        in += counts[i];
    }
}

}  // namespace

void jointJacobianDense(const float* leftBoard, const int32_t* leftCounts, const float* rightBoard,
                        const int32_t* rightCounts, int32_t n, const double* x, const int32_t flags[15], double* J) {
    const int32_t P = 12 * n + 20;
    const int64_t Q = 5 * (sumCounts(leftCounts, n) + sumCounts(rightCounts, n));
    std::memset(J, 0, sizeof(double) * static_cast<size_t>(Q * P));
    uint8_t mask[12 * 40 + 20];
    jointMask(n, flags, mask);
    jointRows(leftBoard, leftCounts, rightBoard, rightCounts, n, x, mask,
              [&](int64_t row, const int32_t* c, const double* v, int cnt) {
                  for (int k = 0; k < cnt; ++k) J[row * P + c[k]] += v[k];
              });
}

void extJacobianDense(const float* leftInRight, const int32_t* leftCounts, const float* rightInLeft,
                      const int32_t* rightCounts, int32_t n, const double p[6], const int32_t flags[3], double* J) {
    const uint8_t mask[6] = {1, 1, 1, flags[0] != 1, flags[1] != 1, flags[2] != 1};
    extRows(leftInRight, leftCounts, rightInLeft, rightCounts, n, p, mask,
            [&](int64_t row, const double* v) { std::memcpy(J + 6 * row, v, sizeof(double) * 6); });
}

}  // namespace stereocalib
}  // namespace qx

using namespace qx::stereocalib;

extern "C" {

uint64_t _QXBI_StereoCalibPara_All_BufferSize(int32_t n, int32_t m) { return solverBytes(n, m, kNoHead, carveJoint); }

uint64_t _QXBI_StereoCalibPara_Ext_BufferSize(int32_t n, int32_t m) { return solverBytes(n, m, kNoHead, carveExt); }

uint64_t _QXBI_StereoCalibPara_AllOpti_BufferSize(int32_t n, int32_t m) { return solverBytes(n, m, 0, carveJoint); }

uint64_t _QXBI_StereoCalibPara_ExtOpti_BufferSize(int32_t n, int32_t m) { return solverBytes(n, m, 4, carveExt); }

}  // extern "C"

namespace {

// The damping adds one mu to every unknown. Translations and the 3-D
// residuals are in the board's unit while pixels and angles are not, so on
// boards of large units the start's mu, 1e-3 of the largest element of
// J^T J, grows with the unit's square and froze the intrinsics and
// translations (exact views started 1 % off came back unchanged with status
// 0). The wrappers therefore solve in the unit divided by
// translationUnitScale of the largest start translation: board points,
// camera-frame points and translations divided by it, the result's
// translations multiplied back.
//
// Boards of small units meet the mirror image: the translation columns
// (about fx / z) outgrow the others and their mu froze the rest (mode 3 on a
// board of unit 2^-17, translations below 0.01, ended where it started with
// status 0). Largest translations below 1/16 are therefore brought into
// (512, 1024] as well, by the power of 2 that does so; larger ones keep
// every bit, and so do ones below 2^-100, whose factor (above 2^110) would
// take the float board points out of their range.
double smallUnitScale(double largest) {
    if (!(largest >= 0x1p-100 && largest < 0.0625)) return 1.0;
    int e = 0;
    std::frexp(largest, &e);  // largest in [2^(e-1), 2^e)
    return std::ldexp(1.0, e - 10);
}

// A board frame far from its points: the per-view poses then turn about an
// origin far outside the board, every angle column of the Jacobian carries
// that lever arm and the translations grow with it. The unit scale, taken
// from those translations, then treats a board of ordinary size as one of a
// large unit: the 3-D residuals that tie the stereo pose shrink with its
// square, fall below the stopping rule's absolute bounds, and the joint
// solver stops where it started (exact views with the frame 2^20 away: the
// stereo rotation 2e-4 rad off and 240 times the error of the same views in
// the plain frame). The joint wrapper therefore solves with the board frame
// moved onto the board: each board coordinate less c (an exact float
// subtraction), each view pose's translation t + R c, and the result's
// translations back to t' - R' c. Only frames whose origin lies more than
// four times the points' spread away from their centre move; boards with
// the origin on a corner or at the centre keep every bit.
struct BoardShift {
    double c[2] = {0.0, 0.0};
    bool on = false;
};

template <class F>
void forBothBoards(const float* lb, int64_t NL, const float* rb, int64_t NR, F&& f) {
    for (int64_t k = 0; k < NL; ++k) f(lb + 2 * k);
    for (int64_t k = 0; k < NR; ++k) f(rb + 2 * k);
}

BoardShift farBoardShift(const float* lb, int64_t NL, const float* rb, int64_t NR) {
    BoardShift b;
    const int64_t N = NL + NR;
    if (N < 1) return b;
    double sum[2] = {0.0, 0.0};
    forBothBoards(lb, NL, rb, NR, [&](const float* p) { sum[0] += p[0], sum[1] += p[1]; });
    const double centre[2] = {sum[0] / static_cast<double>(N), sum[1] / static_cast<double>(N)};
    double spread = 0.0;
    forBothBoards(lb, NL, rb, NR,
                  [&](const float* p) { spread = std::max(spread, std::hypot(p[0] - centre[0], p[1] - centre[1])); });
    // Not finite (a corner that is not a number) or near: nothing moves.
    if (!(std::hypot(centre[0], centre[1]) > 4.0 * spread) || !std::isfinite(spread)) return b;
    for (int a = 0; a < 2; ++a) {
        // Each coordinate within [c / 2, 2 c] of a float c subtracts exactly.
        const double c = static_cast<float>(centre[a]);
        bool exact = c != 0.0;
        forBothBoards(lb, NL, rb, NR, [&](const float* p) {
            const double v = p[a];
            exact = exact && (c > 0.0 ? (v >= c / 2 && v <= 2 * c) : (v <= c / 2 && v >= 2 * c));
        });
        if (exact) b.c[a] = c;
    }
    b.on = b.c[0] != 0.0 || b.c[1] != 0.0;
    return b;
}

// The translation of a view pose (three angles, translation) moved by
// sign R c: onto the shifted board frame (+1) or back (-1).
void shiftPose(double* pose, const BoardShift& b, double sign) {
    double R[9];
    _QXBI_Calib_eulerian_to_matrix(pose, R);
    for (int r = 0; r < 3; ++r) pose[3 + r] += sign * (R[3 * r] * b.c[0] + R[3 * r + 1] * b.c[1]);
}

// Every view pose of both cameras of a whole vector.
void shiftPoses(double* x, int32_t n, const BoardShift& b, double sign) {
    for (int32_t i = 0; i < n; ++i) {
        shiftPose(x + 6 * i, b, sign);
        shiftPose(x + 6 * n + 7 + 6 * i, b, sign);
    }
}

void shiftPoints(float* v, int64_t count, const BoardShift& b) {
    for (int64_t k = 0; k < count; ++k) {
        v[2 * k] = static_cast<float>(v[2 * k] - b.c[0]);
        v[2 * k + 1] = static_cast<float>(v[2 * k + 1] - b.c[1]);
    }
}

// The unit scale of a whole vector's translations, its view poses taken on
// the shifted board frame when the shift is on.
double translationScale(const double* x, int32_t n, const BoardShift& b = BoardShift{}) {
    double largest = 0;
    auto take = [&](const double* t) {
        for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(t[k]));
    };
    auto takePose = [&](const double* pose) {
        if (!b.on) return take(pose + 3);
        double moved[6];
        std::memcpy(moved, pose, sizeof moved);
        shiftPose(moved, b, 1.0);
        take(moved + 3);
    };
    for (int32_t i = 0; i < n; ++i) {
        takePose(x + 6 * i);
        takePose(x + 6 * n + 7 + 6 * i);
    }
    take(x + 12 * n + 17);
    const double small = smallUnitScale(largest);
    return small != 1.0 ? small : qx::common::translationUnitScale(largest);
}

// Multiplies every translation of a whole vector (per-view poses of both
// cameras and T_s) by f.
void scaleTranslations(double* x, int32_t n, double f) {
    for (int32_t i = 0; i < n; ++i)
        for (int k = 3; k < 6; ++k) {
            x[6 * i + k] *= f;
            x[6 * n + 7 + 6 * i + k] *= f;
        }
    for (int k = 17; k < 20; ++k) x[12 * n + k] *= f;
}

void scalePoints(float* v, int64_t count, double f) {
    const float ff = static_cast<float>(f);
    for (int64_t k = 0; k < count; ++k) v[k] *= ff;
}

// The joint solver; with refuseNonFinite a vector or error that is not finite
// fails with the outputs untouched.
QXB_ALG_STATUS allOptimize(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                           const float* rightImage, const float* rightBoard, const int32_t* rightCounts, int32_t m,
                           int32_t n, const double* xIn, double* xOut, double* leftError, double* rightError,
                           double* totalError, uint32_t* iterations, void* buffer, const int32_t flags[15],
                           bool refuseNonFinite, double tScale = 1.0, const BoardShift& shift = BoardShift{}) {
    if (!countsWithin(leftCounts, rightCounts, n, std::max(m, 1)) || !qx::common::aligned8(buffer)) return QXB_STS_ERR;
    ScratchCarver c(buffer);
    const LmWork w = carveJoint(c, n, std::max(m, 1));
    const int32_t P = 12 * n + 20;
    const int64_t Q = 5 * (sumCounts(leftCounts, n) + sumCounts(rightCounts, n));
    jointMask(n, flags, w.mask);
    std::memcpy(w.x, xIn, sizeof(double) * P);
    if (shift.on) shiftPoses(w.x, n, shift, 1.0);
    if (tScale != 1.0) scaleTranslations(w.x, n, 1.0 / tScale);
    double means[4] = {0, 0, 0, 0};
    auto eval = [&](const double* xv, double* e) {
        _QXBI_StereoCalibPara_AllResidual(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, n, xv,
                                          e, means);
    };
    auto build = [&](const double* xv, const double* e) {
        std::memset(w.A, 0, sizeof(double) * P * P);
        std::memset(w.g, 0, sizeof(double) * P);
        jointRows(leftBoard, leftCounts, rightBoard, rightCounts, n, xv, w.mask,
                  [&](int64_t row, const int32_t* c, const double* v, int cnt) {
                      const double er = e[row];
                      for (int a = 0; a < cnt; ++a) {
                          double* Arow = w.A + static_cast<int64_t>(c[a]) * P;
                          const double va = v[a];
                          w.g[c[a]] += va * er;
                          for (int b = 0; b < cnt; ++b) Arow[c[b]] += va * v[b];
                      }
                  });
    };
    uint32_t k = 0;
    if (!levenbergMarquardt(P, Q, w, 0.0, 1.0 / 3.0, eval, build, &k)) return QXB_STS_ERR;
    double err[4] = {0, 0, 0, 0};
    _QXBI_StereoCalibPara_ReprojError(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, n, w.x,
                                      err);
    if (tScale != 1.0) scaleTranslations(w.x, n, tScale);
    if (shift.on) shiftPoses(w.x, n, shift, -1.0);
    // A corner that is not a number leaves the vector where it started and
    // the errors NaN: no result.
    if (refuseNonFinite) {
        if (!std::isfinite(err[0]) || !std::isfinite(err[1]) || !std::isfinite(err[3])) return QXB_STS_ERR;
        for (int32_t k2 = 0; k2 < P; ++k2)
            if (!std::isfinite(w.x[k2])) return QXB_STS_ERR;
    }
    std::memcpy(xOut, w.x, sizeof(double) * P);
    *leftError = err[0];
    *rightError = err[1];
    *totalError = err[3];
    *iterations = k;
    return QXB_STS_OK;
}

}  // namespace

extern "C" {

QXB_ALG_STATUS _QXBI_StereoCalibPara_AllOptimize(const float* leftImage, const float* leftBoard,
                                                 const int32_t* leftCounts, const float* rightImage,
                                                 const float* rightBoard, const int32_t* rightCounts, int32_t m,
                                                 int32_t n, const double* xIn, double* xOut, double* leftError,
                                                 double* rightError, double* totalError, uint32_t* iterations,
                                                 void* buffer, const int32_t flags[15]) {
    return allOptimize(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m, n, xIn, xOut,
                       leftError, rightError, totalError, iterations, buffer, flags, true);
}

}  // extern "C"

QXB_ALG_STATUS qx::stereocalib::allOpti(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                        const float* rightImage, const float* rightBoard, const int32_t* rightCounts,
                                        int32_t m, int32_t n, const double* xIn, double* xOut, double* leftError,
                                        double* rightError, double* totalError, uint32_t* iterations, void* buffer,
                                        const int32_t flags[15], bool refuseNonFinite) {
    (void)m;
    if (!countsWithin(leftCounts, rightCounts, n, INT32_MAX) || !qx::common::aligned8(buffer)) return QXB_STS_ERR;
    const int32_t M = largestCount(leftCounts, rightCounts, n);
    const BoardShift shift = farBoardShift(leftBoard, sumCounts(leftCounts, n), rightBoard, sumCounts(rightCounts, n));
    const double tScale = translationScale(xIn, n, shift);
    if (M <= kSampleLimit && tScale == 1.0 && !shift.on)
        return allOptimize(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, M, n, xIn, xOut,
                           leftError, rightError, totalError, iterations, buffer, flags, refuseNonFinite);
    // Thinned views, or (views of at most 400 points: all kept) copies whose
    // board points take the scaled unit; the head is laid out as the buffer
    // size lays it out.
    const int32_t H = std::min(M, kSampleLimit);
    ScratchCarver c(buffer);
    const SampleHead h = carveSampleHead(c, n, H, 0);
    float* const* arr = h.arr;
    thin(leftCounts, n, h.idx, h.cl,
         SampleSet{{leftImage, leftBoard, nullptr}, {arr[0], arr[1], nullptr}, {2, 2, 0}, 2});
    thin(rightCounts, n, h.idx, h.cr,
         SampleSet{{rightImage, rightBoard, nullptr}, {arr[2], arr[3], nullptr}, {2, 2, 0}, 2});
    if (shift.on) {
        shiftPoints(arr[1], sumCounts(h.cl, n), shift);
        shiftPoints(arr[3], sumCounts(h.cr, n), shift);
    }
    if (tScale != 1.0) {
        scalePoints(arr[1], 2 * sumCounts(h.cl, n), 1.0 / tScale);
        scalePoints(arr[3], 2 * sumCounts(h.cr, n), 1.0 / tScale);
    }
    return allOptimize(arr[0], arr[1], h.cl, arr[2], arr[3], h.cr, H, n, xIn, xOut, leftError, rightError, totalError,
                       iterations, c.base() + c.bytes(), flags, refuseNonFinite, tScale, shift);
}

extern "C" {

QXB_ALG_STATUS _QXBI_StereoCalibPara_AllOpti(const float* leftImage, const float* leftBoard, const int32_t* leftCounts,
                                             const float* rightImage, const float* rightBoard,
                                             const int32_t* rightCounts, int32_t m, int32_t n, const double* xIn,
                                             double* xOut, double* leftError, double* rightError, double* totalError,
                                             uint32_t* iterations, void* buffer, const int32_t flags[15]) {
    return qx::stereocalib::allOpti(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, m, n, xIn,
                                    xOut, leftError, rightError, totalError, iterations, buffer, flags, true);
}

}  // extern "C"

namespace {

// The extrinsic solver; with refuseNonFinite a residual, vector or error
// that is not finite fails with the outputs untouched.
QXB_ALG_STATUS extOptimize(const float* leftImage, const float* leftBoard, const float* leftInLeft,
                           const float* leftInRight, const int32_t* leftCounts, const float* rightImage,
                           const float* rightBoard, const float* rightInRight, const float* rightInLeft,
                           const int32_t* rightCounts, int32_t m, int32_t n, const double* xIn, double* xOut,
                           double* totalError, uint32_t* iterations, void* buffer, const int32_t flags[3],
                           bool refuseNonFinite, double tScale = 1.0) {
    if (!countsWithin(leftCounts, rightCounts, n, std::max(m, 1)) || !qx::common::aligned8(buffer)) return QXB_STS_ERR;
    ScratchCarver c(buffer);
    const LmWork w = carveExt(c, n, std::max(m, 1));
    const int32_t P = 12 * n + 20;
    const int64_t Q = 3 * (sumCounts(leftCounts, n) + sumCounts(rightCounts, n));
    const uint8_t mask[6] = {1, 1, 1, flags[0] != 1, flags[1] != 1, flags[2] != 1};
    std::memcpy(w.mask, mask, 6);
    std::memcpy(w.x, xIn + 12 * n + 14, sizeof(double) * 6);
    for (int k = 3; k < 6; ++k) w.x[k] /= tScale;
    double mean = 0;
    auto eval = [&](const double* p, double* e) {
        _QXBI_StereoCalibPara_ExtResidual(leftInLeft, leftInRight, leftCounts, rightInRight, rightInLeft, rightCounts,
                                          n, p, e, &mean);
    };
    auto build = [&](const double* p, const double* e) {
        std::memset(w.A, 0, sizeof(double) * 36);
        std::memset(w.g, 0, sizeof(double) * 6);
        extRows(leftInRight, leftCounts, rightInLeft, rightCounts, n, p, mask, [&](int64_t row, const double* v) {
            for (int a = 0; a < 6; ++a) {
                w.g[a] += v[a] * e[row];
                for (int b = 0; b < 6; ++b) w.A[6 * a + b] += v[a] * v[b];
            }
        });
    };
    uint32_t k = 0;
    if (!levenbergMarquardt(6, Q, w, 2.220446049250313e-16, 0.1, eval, build, &k)) return QXB_STS_ERR;
    std::memcpy(w.full, xIn, sizeof(double) * P);
    if (tScale != 1.0) scaleTranslations(w.full, n, 1.0 / tScale);
    std::memcpy(w.full + 12 * n + 14, w.x, sizeof(double) * 6);
    double err[4] = {0, 0, 0, 0};
    _QXBI_StereoCalibPara_ReprojError(leftImage, leftBoard, leftCounts, rightImage, rightBoard, rightCounts, n, w.full,
                                      err);
    if (tScale != 1.0) scaleTranslations(w.full, n, tScale);
    // A point that is not a number stops the damping loop where it started
    // (the residual NaN); one among the corners makes the error NaN as well:
    // no result.
    if (refuseNonFinite) {
        if (!std::isfinite(norm2(w.e, Q)) || !std::isfinite(err[3])) return QXB_STS_ERR;
        for (int32_t i = 0; i < P; ++i)
            if (!std::isfinite(w.full[i])) return QXB_STS_ERR;
    }
    std::memcpy(xOut, w.full, sizeof(double) * P);
    *totalError = err[3];
    *iterations = k;
    return QXB_STS_OK;
}

}  // namespace

QXB_ALG_STATUS qx::stereocalib::extOpti(const float* leftImage, const float* leftBoard, const float* leftInLeft,
                                        const float* leftInRight, const int32_t* leftCounts, const float* rightImage,
                                        const float* rightBoard, const float* rightInRight, const float* rightInLeft,
                                        const int32_t* rightCounts, int32_t m, int32_t n, const double* xIn,
                                        double* xOut, double* totalError, uint32_t* iterations, void* buffer,
                                        const int32_t flags[3], bool refuseNonFinite) {
    (void)m;
    if (!countsWithin(leftCounts, rightCounts, n, INT32_MAX) || !qx::common::aligned8(buffer)) return QXB_STS_ERR;
    const int32_t M = largestCount(leftCounts, rightCounts, n);
    const double tScale = translationScale(xIn, n);
    if (M <= kSampleLimit && tScale == 1.0)
        return extOptimize(leftImage, leftBoard, leftInLeft, leftInRight, leftCounts, rightImage, rightBoard,
                           rightInRight, rightInLeft, rightCounts, M, n, xIn, xOut, totalError, iterations, buffer,
                           flags, refuseNonFinite);
    // Thinned views, or copies in the scaled unit (as the joint wrapper).
    const int32_t H = std::min(M, kSampleLimit);
    ScratchCarver c(buffer);
    const SampleHead h = carveSampleHead(c, n, H, 4);
    float* const* a = h.arr;
    thin(leftCounts, n, h.idx, h.cl, SampleSet{{leftImage, leftBoard, leftInLeft}, {a[0], a[1], a[4]}, {2, 2, 3}, 3});
    thin(leftCounts, n, h.idx, h.cl,
         SampleSet{{leftInRight, nullptr, nullptr}, {a[5], nullptr, nullptr}, {3, 0, 0}, 1});
    thin(rightCounts, n, h.idx, h.cr,
         SampleSet{{rightImage, rightBoard, rightInRight}, {a[2], a[3], a[6]}, {2, 2, 3}, 3});
    thin(rightCounts, n, h.idx, h.cr,
         SampleSet{{rightInLeft, nullptr, nullptr}, {a[7], nullptr, nullptr}, {3, 0, 0}, 1});
    if (tScale != 1.0) {
        const int64_t NL = sumCounts(h.cl, n), NR = sumCounts(h.cr, n);
        scalePoints(a[1], 2 * NL, 1.0 / tScale);
        scalePoints(a[3], 2 * NR, 1.0 / tScale);
        scalePoints(a[4], 3 * NL, 1.0 / tScale);
        scalePoints(a[5], 3 * NL, 1.0 / tScale);
        scalePoints(a[6], 3 * NR, 1.0 / tScale);
        scalePoints(a[7], 3 * NR, 1.0 / tScale);
    }
    return extOptimize(a[0], a[1], a[4], a[5], h.cl, a[2], a[3], a[6], a[7], h.cr, H, n, xIn, xOut, totalError,
                       iterations, c.base() + c.bytes(), flags, refuseNonFinite, tScale);
}

extern "C" {

QXB_ALG_STATUS _QXBI_StereoCalibPara_ExtOptimize(const float* leftImage, const float* leftBoard,
                                                 const float* leftInLeft, const float* leftInRight,
                                                 const int32_t* leftCounts, const float* rightImage,
                                                 const float* rightBoard, const float* rightInRight,
                                                 const float* rightInLeft, const int32_t* rightCounts, int32_t m,
                                                 int32_t n, const double* xIn, double* xOut, double* totalError,
                                                 uint32_t* iterations, void* buffer, const int32_t flags[3]) {
    return extOptimize(leftImage, leftBoard, leftInLeft, leftInRight, leftCounts, rightImage, rightBoard, rightInRight,
                       rightInLeft, rightCounts, m, n, xIn, xOut, totalError, iterations, buffer, flags, true);
}

QXB_ALG_STATUS _QXBI_StereoCalibPara_ExtOpti(const float* leftImage, const float* leftBoard, const float* leftInLeft,
                                             const float* leftInRight, const int32_t* leftCounts,
                                             const float* rightImage, const float* rightBoard,
                                             const float* rightInRight, const float* rightInLeft,
                                             const int32_t* rightCounts, int32_t m, int32_t n, const double* xIn,
                                             double* xOut, double* totalError, uint32_t* iterations, void* buffer,
                                             const int32_t flags[3]) {
    return qx::stereocalib::extOpti(leftImage, leftBoard, leftInLeft, leftInRight, leftCounts, rightImage, rightBoard,
                                    rightInRight, rightInLeft, rightCounts, m, n, xIn, xOut, totalError, iterations,
                                    buffer, flags, true);
}

}  // extern "C"
