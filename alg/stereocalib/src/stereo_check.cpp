// Row and 3-D checks of a stereo camera record.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qx_scratch.h"
#include "qxbi_calib_math.h"
#include "qxbi_calib_project.h"
#include "qxbi_lens.h"
#include "qxbi_stereo_check.h"
#include "qxbm_matrix.h"

namespace {

using qx::common::ScratchCarver;

struct Pairs {
    float *pl, *pr;
    int32_t *il, *ir;
};

// Both cameras' paired points and ids of one view, n pairs at most.
Pairs carvePairs(ScratchCarver& c, uint64_t n) {
    Pairs p;
    p.pl = c.take<float>(2 * n);
    p.il = c.take<int32_t>(2 * n);
    p.pr = c.take<float>(2 * n);
    p.ir = c.take<int32_t>(2 * n);
    return p;
}

// The row check's scratch: the pairs and both cameras' rectified points.
struct RowWork {
    Pairs P;
    float* rl;
    float* rr;
};

uint64_t rowLayout(uint64_t n, void* base, RowWork* w) {
    ScratchCarver c(base);
    RowWork v;
    v.P = carvePairs(c, n);
    v.rl = c.take<float>(2 * n);
    v.rr = c.take<float>(2 * n);
    if (w) *w = v;
    return c.bytes();
}

// The 3-D check's scratch: the pairs, both cameras' undistorted points, the
// triangulated points, the grid's occupancy and pair index per cell, then
// one area used in turn by the least-squares solve of each pair and by the
// neighbour distances (gx, gy) with the plane fit's pivots.
struct SpaceWork {
    Pairs P;
    float* ul;
    float* ur;
    float* X3;
    uint8_t* occ;
    int32_t* cellPair;
    void* shared;
    float* gx;
    float* gy;
    uint32_t* piv;
};

uint64_t spaceLayout(uint64_t n, void* base, SpaceWork* w) {
    ScratchCarver d;  // the distances and pivots inside the shared area
    d.take<float>(2 * n);
    d.take<uint32_t>(32);
    uint64_t ls = 0;
    _QXBM_LeastSquareBufferSize_32f(4, 3, &ls);
    ScratchCarver c(base);
    SpaceWork v;
    v.P = carvePairs(c, n);
    v.ul = c.take<float>(2 * n);
    v.ur = c.take<float>(2 * n);
    v.X3 = c.take<float>(3 * n);
    v.occ = c.take<uint8_t>(n);
    v.cellPair = c.take<int32_t>(n);
    v.shared = c.takeBytes(std::max(ls, d.bytes()));
    ScratchCarver inShared(v.shared);
    v.gx = inShared.take<float>(2 * n);
    v.gy = v.gx == nullptr ? nullptr : v.gx + n;
    v.piv = inShared.take<uint32_t>(32);
    if (w) *w = v;
    return c.bytes();
}

// Walks the views: calls f(view, pair count, pairs) for the views whose
// counts are usable; offsets advance by every non-negative count.
template <class F>
void forEachView(const float* lp, const int32_t* li, const int32_t* lc, const float* rp, const int32_t* ri,
                 const int32_t* rc, uint32_t n, uint32_t views, const Pairs& P, F&& f) {
    int64_t a = 0, b = 0;
    for (uint32_t v = 0; v < views; ++v) {
        const int32_t na = lc[v], nb = rc[v];
        int32_t count = 0;
        const bool usable = na >= 0 && nb >= 0 && static_cast<uint32_t>(na) <= n && static_cast<uint32_t>(nb) <= n;
        if (usable)
            _QXBI_same_obj_point_corner_get(lp + 2 * a, li + 2 * a, na, rp + 2 * b, ri + 2 * b, nb, P.pl, P.il, P.pr,
                                            P.ir, &count);
        f(v, usable ? count : 0);
        a += std::max(na, 0);
        b += std::max(nb, 0);
    }
}

}  // namespace

extern "C" {

void _QXBI_StereoParaCheckY_BufferSize(uint32_t n, uint64_t* size) { *size = rowLayout(n, nullptr, nullptr); }

void _QXBI_StereoParaCheckY(const float* leftPoints, const int32_t* leftIds, const int32_t* leftCounts,
                            const float* rightPoints, const int32_t* rightIds, const int32_t* rightCounts, uint32_t n,
                            uint32_t views, const QXBI_STEREO_CAMERA_PARA* record, float* mean, float* maximum,
                            void* scratch) {
    RowWork w;
    rowLayout(n, scratch, &w);
    const Pairs& P = w.P;
    float* rl = w.rl;
    float* rr = w.rr;
    _QXB3D_BINOSTEREO_CAMERA_PARAM cam[2];
    const QXBI_CAMERA_PARA* src[2] = {&record->left, &record->right};
    for (int k = 0; k < 2; ++k) {
        std::memset(&cam[k], 0, sizeof cam[k]);
        const float* K = src[k]->K;
        const float Km[9] = {K[0], 0, K[2], 0, K[4], K[5], 0, 0, 1};
        std::memcpy(cam[k].K, Km, sizeof Km);
        for (int d = 0; d < 5; ++d) cam[k].dist[d] = src[k]->dist[d];
    }
    const float* b = reinterpret_cast<const float*>(&record->rect);
    const float P1[12] = {b[18], 0, b[20], 0, 0, b[23], b[24], 0, 0, 0, 1, 0};
    const float P2[12] = {b[30], 0, b[32], b[33], 0, b[35], b[36], 0, 0, 0, 1, 0};
    double total = 0, maxMean = 0;
    int64_t pairs = 0;
    forEachView(leftPoints, leftIds, leftCounts, rightPoints, rightIds, rightCounts, n, views, P,
                [&](uint32_t, int32_t count) {
                    if (count <= 0) return;  // no pairs: no figure, the maximum stays
                    _QXBI_StereoUndistortPoints_F32(P.pl, count, &cam[0], record->rect.R1, P1, rl);
                    _QXBI_StereoUndistortPoints_F32(P.pr, count, &cam[1], record->rect.R2, P2, rr);
                    double sum = 0;
                    for (int32_t q = 0; q < count; ++q) sum += std::fabs(rl[2 * q + 1] - rr[2 * q + 1]);
                    const double viewMean = sum / count;
                    if (viewMean > maxMean) maxMean = viewMean;
                    total += sum;
                    pairs += count;
                });
    *mean = pairs > 0 ? static_cast<float>(total / static_cast<double>(pairs)) : 0.0f;
    *maximum = static_cast<float>(maxMean);
}

void _QXBI_StereoParaCheck3D_BufferSize(uint32_t n, uint64_t* size) { *size = spaceLayout(n, nullptr, nullptr); }

void _QXBI_StereoParaCheck3D(float square, const float* leftPoints, const int32_t* leftIds, const int32_t* leftCounts,
                             const int32_t* leftPatterns, const float* rightPoints, const int32_t* rightIds,
                             const int32_t* rightCounts, const int32_t* rightPatterns, uint32_t n, uint32_t views,
                             const QXBI_STEREO_CAMERA_PARA* record, float* leftError, float* rightError,
                             void* scratch) {
    (void)rightPatterns;
    SpaceWork sw;
    spaceLayout(n, scratch, &sw);
    const Pairs& P = sw.P;
    float* ul = sw.ul;
    float* ur = sw.ur;
    float* X3 = sw.X3;
    uint8_t* occ = sw.occ;
    int32_t* cellPair = sw.cellPair;
    void* shared = sw.shared;
    float* gx = sw.gx;
    float* gy = sw.gy;
    uint32_t* piv = sw.piv;

    const float* KL = record->left.K;
    const float* KR = record->right.K;
    const float* R = record->stereo.R;
    const float* T = record->stereo.T;
    float M[12];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            M[4 * r + k] = KR[3 * r] * R[k] + KR[3 * r + 1] * R[3 + k] + KR[3 * r + 2] * R[6 + k];
        M[4 * r + 3] = KR[3 * r] * T[0] + KR[3 * r + 1] * T[1] + KR[3 * r + 2] * T[2];
    }
    const QXBI_LEN_DISTORT_COEFS cl = {record->left.dist[0],
                                       record->left.dist[1],
                                       record->left.dist[2],
                                       record->left.dist[3],
                                       record->left.dist[4],
                                       0,
                                       0,
                                       0};
    const QXBI_LEN_DISTORT_COEFS cr = {record->right.dist[0],
                                       record->right.dist[1],
                                       record->right.dist[2],
                                       record->right.dist[3],
                                       record->right.dist[4],
                                       0,
                                       0,
                                       0};
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
    std::puts("\nstereo calib 3d reconstruct error:");
    int32_t c0 = INT32_MAX, r0 = INT32_MAX;
    double totL = 0, totR = 0;
    int64_t totPairs = 0;
    forEachView(leftPoints, leftIds, leftCounts, rightPoints, rightIds, rightCounts, n, views, P,
                [&](uint32_t v, int32_t count) {
                    const int32_t w = leftPatterns[2 * v], h = leftPatterns[2 * v + 1];
                    const bool grid = w > 0 && h > 0 && static_cast<int64_t>(w) * h <= static_cast<int64_t>(n);
                    if (grid) std::memset(occ, 0, static_cast<size_t>(w) * h);
                    for (int32_t q = 0; q < count; ++q) {
                        c0 = std::min(c0, P.il[2 * q]);
                        r0 = std::min(r0, P.il[2 * q + 1]);
                    }
                    _QXBI_LenUndoDistortPoint_32f(P.pl, ul, count, KL, &cl);
                    _QXBI_LenUndoDistortPoint_32f(P.pr, ur, count, KR, &cr);
                    double sumL = 0, sumR = 0;
                    int32_t used = 0;
                    for (int32_t q = 0; q < count; ++q) {
                        const float u = ul[2 * q], vv = ul[2 * q + 1], u2 = ur[2 * q], v2 = ur[2 * q + 1];
                        const float A[12] = {KL[0],
                                             0,
                                             KL[2] - u,
                                             0,
                                             KL[4],
                                             KL[5] - vv,
                                             M[0] - u2 * M[8],
                                             M[1] - u2 * M[9],
                                             M[2] - u2 * M[10],
                                             M[4] - v2 * M[8],
                                             M[5] - v2 * M[9],
                                             M[6] - v2 * M[10]};
                        const float bb[4] = {0, 0, u2 * M[11] - M[3], v2 * M[11] - M[7]};
                        float* X = X3 + 3 * used;
                        if (!_QXBM_LeastSquare_32f(A, bb, 4, X, 3, shared)) continue;  // unsolvable pair: skipped
                        float pl[2], pr[2];
                        QXBI_Common_project_point_to_img(X, I, zero, KL, record->left.dist, pl);
                        QXBI_Common_project_point_to_img(X, R, T, KR, record->right.dist, pr);
                        const double dl0 = pl[0] - P.pl[2 * q], dl1 = pl[1] - P.pl[2 * q + 1];
                        const double dr0 = pr[0] - P.pr[2 * q], dr1 = pr[1] - P.pr[2 * q + 1];
                        sumL += dl0 * dl0 + dl1 * dl1;
                        sumR += dr0 * dr0 + dr1 * dr1;
                        if (grid) {
                            const int64_t cc = static_cast<int64_t>(P.il[2 * q]) - c0,
                                          rr = static_cast<int64_t>(P.il[2 * q + 1]) - r0;
                            if (cc >= 0 && cc < w && rr >= 0 && rr < h) {
                                occ[rr * w + cc] = 1;
                                cellPair[rr * w + cc] = used;
                            }
                        }
                        ++used;
                    }
                    // Neighbour distances (the least-squares scratch is free now).
                    double mx = 0, my = 0, sx = 0, sy = 0;
                    if (grid) {
                        int64_t nx = 0, ny = 0;
                        std::memset(gx, 0, sizeof(float) * static_cast<size_t>(w) * h);
                        std::memset(gy, 0, sizeof(float) * static_cast<size_t>(w) * h);
                        auto dist = [&](int32_t i, int32_t j) {
                            const float* a = X3 + 3 * cellPair[i];
                            const float* b = X3 + 3 * cellPair[j];
                            return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                             (a[2] - b[2]) * (a[2] - b[2]));
                        };
                        for (int32_t y = 0; y < h; ++y)
                            for (int32_t x = 0; x < w; ++x) {
                                const int32_t i = y * w + x;
                                if (!occ[i]) continue;
                                if (x + 1 < w && occ[i + 1]) gx[i] = dist(i, i + 1);
                                if (y + 1 < h && occ[i + w]) gy[i] = dist(i, i + w);
                            }
                        const int32_t cells = w * h;
                        for (int32_t i = 0; i < cells; ++i) {
                            if (gx[i] > FLT_EPSILON) mx += gx[i], ++nx;
                            if (gy[i] > FLT_EPSILON) my += gy[i], ++ny;
                        }
                        mx = nx ? mx / nx : 0;
                        my = ny ? my / ny : 0;
                        for (int32_t i = 0; i < cells; ++i) {
                            if (gx[i] > FLT_EPSILON) sx += (gx[i] - mx) * (gx[i] - mx);
                            if (gy[i] > FLT_EPSILON) sy += (gy[i] - my) * (gy[i] - my);
                        }
                        sx = nx ? std::sqrt(sx / nx) : 0;
                        sy = ny ? std::sqrt(sy / ny) : 0;
                        // A view without distances prints 0, not -square.
                        mx = nx ? mx - square : 0;
                        my = ny ? my - square : 0;
                    }
                    // Plane fit z = a x + b y + c.
                    double fit = 0;
                    if (used > 0) {
                        double N[9] = {0}, rhs[3] = {0};
                        for (int32_t q = 0; q < used; ++q) {
                            const double p[3] = {X3[3 * q], X3[3 * q + 1], 1.0};
                            for (int r = 0; r < 3; ++r) {
                                for (int k = 0; k < 3; ++k) N[3 * r + k] += p[r] * p[k];
                                rhs[r] += p[r] * X3[3 * q + 2];
                            }
                        }
                        const QXBI_SIZE s3 = {3, 3};
                        if (_QXBM_Invert_64f_I(N, 3, s3, piv)) {
                            double s[3];
                            for (int r = 0; r < 3; ++r)
                                s[r] = N[3 * r] * rhs[0] + N[3 * r + 1] * rhs[1] + N[3 * r + 2] * rhs[2];
                            for (int32_t q = 0; q < used; ++q)
                                fit += std::fabs(s[0] * X3[3 * q] + s[1] * X3[3 * q + 1] - X3[3 * q + 2] + s[2]) /
                                       (s[0] * s[0] + s[1] * s[1] + 1);
                            fit /= used;
                        }
                    }
                    const double rmsL = used ? std::sqrt(sumL / used) : 0, rmsR = used ? std::sqrt(sumR / used) : 0;
                    std::printf("ID:%d,\tleft 3drms:%f,\tright 3drms:%f,\t fit err:%f\n", static_cast<int>(v), rmsL,
                                rmsR, fit);
                    std::printf("\tmean(x):%f,\tmean(y):%f,\tsigma(x):%f,\tsigma(y):%f\n", mx, my, sx, sy);
                    totL += sumL;
                    totR += sumR;
                    totPairs += used;
                });
    *leftError = totPairs ? static_cast<float>(std::sqrt(totL / static_cast<double>(totPairs))) : 0.0f;
    *rightError = totPairs ? static_cast<float>(std::sqrt(totR / static_cast<double>(totPairs))) : 0.0f;
}

}  // extern "C"
