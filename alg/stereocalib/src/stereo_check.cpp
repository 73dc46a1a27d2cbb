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

// The record's cameras as the 3-D check uses them: both camera matrices and
// distortions, the stereo pose and the right camera's 3 x 4 projection
// M = K_R [R | T].
struct CheckCameras {
    const float* KL;
    const float* KR;
    const float* R;
    const float* T;
    const float* distL;
    const float* distR;
    float M[12];
    QXBI_LEN_DISTORT_COEFS cl;
    QXBI_LEN_DISTORT_COEFS cr;
};

QXBI_LEN_DISTORT_COEFS distortion(const float dist[5]) {
    return {dist[0], dist[1], dist[2], dist[3], dist[4], 0, 0, 0};
}

CheckCameras checkCameras(const QXBI_STEREO_CAMERA_PARA& record) {
    CheckCameras c;
    c.KL = record.left.K;
    c.KR = record.right.K;
    c.R = record.stereo.R;
    c.T = record.stereo.T;
    c.distL = record.left.dist;
    c.distR = record.right.dist;
    const float* KR = c.KR;
    const float* R = c.R;
    const float* T = c.T;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            c.M[4 * r + k] = KR[3 * r] * R[k] + KR[3 * r + 1] * R[3 + k] + KR[3 * r + 2] * R[6 + k];
        c.M[4 * r + 3] = KR[3 * r] * T[0] + KR[3 * r + 1] * T[1] + KR[3 * r + 2] * T[2];
    }
    c.cl = distortion(record.left.dist);
    c.cr = distortion(record.right.dist);
    return c;
}

// One view's board grid: w x h cells when the pattern fits the scratch's n
// cells (on), with the origin (c0, r0) at the smallest ids of all views so
// far.
struct ViewGrid {
    int32_t w;
    int32_t h;
    bool on;
    int32_t c0;
    int32_t r0;
};

// Triangulates the view's pairs (an unsolvable pair is skipped), adds the
// squared reprojection errors of the kept points in both images to sumL and
// sumR, and marks each kept point's grid cell (occupancy and point index).
// Returns the kept count.
int32_t triangulateView(const CheckCameras& cam, const SpaceWork& sw, int32_t count, const ViewGrid& g, double* sumL,
                        double* sumR) {
    const Pairs& P = sw.P;
    const float* M = cam.M;
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
    _QXBI_LenUndoDistortPoint_32f(P.pl, sw.ul, count, cam.KL, &cam.cl);
    _QXBI_LenUndoDistortPoint_32f(P.pr, sw.ur, count, cam.KR, &cam.cr);
    int32_t used = 0;
    for (int32_t q = 0; q < count; ++q) {
        const float u = sw.ul[2 * q], vv = sw.ul[2 * q + 1], u2 = sw.ur[2 * q], v2 = sw.ur[2 * q + 1];
        const float A[12] = {cam.KL[0],         0,
                             cam.KL[2] - u,     0,
                             cam.KL[4],         cam.KL[5] - vv,
                             M[0] - u2 * M[8],  M[1] - u2 * M[9],
                             M[2] - u2 * M[10], M[4] - v2 * M[8],
                             M[5] - v2 * M[9],  M[6] - v2 * M[10]};
        const float bb[4] = {0, 0, u2 * M[11] - M[3], v2 * M[11] - M[7]};
        float* X = sw.X3 + 3 * used;
        if (!_QXBM_LeastSquare_32f(A, bb, 4, X, 3, sw.shared)) continue;  // unsolvable pair: skipped
        float pl[2], pr[2];
        QXBI_Common_project_point_to_img(X, I, zero, cam.KL, cam.distL, pl);
        QXBI_Common_project_point_to_img(X, cam.R, cam.T, cam.KR, cam.distR, pr);
        const double dl0 = pl[0] - P.pl[2 * q], dl1 = pl[1] - P.pl[2 * q + 1];
        const double dr0 = pr[0] - P.pr[2 * q], dr1 = pr[1] - P.pr[2 * q + 1];
        *sumL += dl0 * dl0 + dl1 * dl1;
        *sumR += dr0 * dr0 + dr1 * dr1;
        if (g.on) {
            const int64_t cc = static_cast<int64_t>(P.il[2 * q]) - g.c0,
                          rr = static_cast<int64_t>(P.il[2 * q + 1]) - g.r0;
            if (cc >= 0 && cc < g.w && rr >= 0 && rr < g.h) {
                sw.occ[rr * g.w + cc] = 1;
                sw.cellPair[rr * g.w + cc] = used;
            }
        }
        ++used;
    }
    return used;
}

// Distances between horizontally (gx) and vertically (gy) neighbouring
// marked cells: their means less the square size and their deviations; a
// direction without distances gives 0 and 0. Uses the shared area (the
// least-squares solves are done).
struct Spacing {
    double mx = 0, my = 0, sx = 0, sy = 0;
};

Spacing neighbourSpacing(const SpaceWork& sw, const ViewGrid& g, float square) {
    const int32_t w = g.w, h = g.h;
    const float* X3 = sw.X3;
    const uint8_t* occ = sw.occ;
    float* gx = sw.gx;
    float* gy = sw.gy;
    Spacing d;
    int64_t nx = 0, ny = 0;
    std::memset(gx, 0, sizeof(float) * static_cast<size_t>(w) * h);
    std::memset(gy, 0, sizeof(float) * static_cast<size_t>(w) * h);
    auto dist = [&](int32_t i, int32_t j) {
        const float* a = X3 + 3 * sw.cellPair[i];
        const float* b = X3 + 3 * sw.cellPair[j];
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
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
        if (gx[i] > FLT_EPSILON) d.mx += gx[i], ++nx;
        if (gy[i] > FLT_EPSILON) d.my += gy[i], ++ny;
    }
    d.mx = nx ? d.mx / nx : 0;
    d.my = ny ? d.my / ny : 0;
    for (int32_t i = 0; i < cells; ++i) {
        if (gx[i] > FLT_EPSILON) d.sx += (gx[i] - d.mx) * (gx[i] - d.mx);
        if (gy[i] > FLT_EPSILON) d.sy += (gy[i] - d.my) * (gy[i] - d.my);
    }
    d.sx = nx ? std::sqrt(d.sx / nx) : 0;
    d.sy = ny ? std::sqrt(d.sy / ny) : 0;
    // A view without distances prints 0, not -square.
    d.mx = nx ? d.mx - square : 0;
    d.my = ny ? d.my - square : 0;
    return d;
}

// Mean distance measure of the kept points from their least-squares plane
// z = a x + b y + c: |a x + b y - z + c| / (a^2 + b^2 + 1) averaged; 0 without
// points or for a singular system.
double planeFitError(const float* X3, int32_t used, uint32_t* piv) {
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
            for (int r = 0; r < 3; ++r) s[r] = N[3 * r] * rhs[0] + N[3 * r + 1] * rhs[1] + N[3 * r + 2] * rhs[2];
            for (int32_t q = 0; q < used; ++q)
                fit += std::fabs(s[0] * X3[3 * q] + s[1] * X3[3 * q + 1] - X3[3 * q + 2] + s[2]) /
                       (s[0] * s[0] + s[1] * s[1] + 1);
            fit /= used;
        }
    }
    return fit;
}

void printView(uint32_t v, double rmsL, double rmsR, double fit, const Spacing& d) {
    std::printf("ID:%d,\tleft 3drms:%f,\tright 3drms:%f,\t fit err:%f\n", static_cast<int>(v), rmsL, rmsR, fit);
    std::printf("\tmean(x):%f,\tmean(y):%f,\tsigma(x):%f,\tsigma(y):%f\n", d.mx, d.my, d.sx, d.sy);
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
    const CheckCameras cam = checkCameras(*record);
    std::puts("\nstereo calib 3d reconstruct error:");
    int32_t c0 = INT32_MAX, r0 = INT32_MAX;
    double totL = 0, totR = 0;
    int64_t totPairs = 0;
    forEachView(leftPoints, leftIds, leftCounts, rightPoints, rightIds, rightCounts, n, views, sw.P,
                [&](uint32_t v, int32_t count) {
                    const int32_t w = leftPatterns[2 * v], h = leftPatterns[2 * v + 1];
                    const bool grid = w > 0 && h > 0 && static_cast<int64_t>(w) * h <= static_cast<int64_t>(n);
                    if (grid) std::memset(sw.occ, 0, static_cast<size_t>(w) * h);
                    for (int32_t q = 0; q < count; ++q) {
                        c0 = std::min(c0, sw.P.il[2 * q]);
                        r0 = std::min(r0, sw.P.il[2 * q + 1]);
                    }
                    const ViewGrid g{w, h, grid, c0, r0};
                    double sumL = 0, sumR = 0;
                    const int32_t used = triangulateView(cam, sw, count, g, &sumL, &sumR);
                    const Spacing d = grid ? neighbourSpacing(sw, g, square) : Spacing{};
                    const double fit = planeFitError(sw.X3, used, sw.piv);
                    const double rmsL = used ? std::sqrt(sumL / used) : 0, rmsR = used ? std::sqrt(sumR / used) : 0;
                    printView(v, rmsL, rmsR, fit, d);
                    totL += sumL;
                    totR += sumR;
                    totPairs += used;
                });
    *leftError = totPairs ? static_cast<float>(std::sqrt(totL / static_cast<double>(totPairs))) : 0.0f;
    *rightError = totPairs ? static_cast<float>(std::sqrt(totR / static_cast<double>(totPairs))) : 0.0f;
}

}  // extern "C"
