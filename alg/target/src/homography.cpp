// Homography estimation (least squares, RANSAC), point mapping, transfer
// distance and 2-D transform conversions.
#include "qxbi_homography.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "homo_internal.h"
#include "qxbi_boardcommon.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"

namespace qx::target {

uint64_t lsScratch32f(int64_t m, int64_t n) {
    if (m <= INT32_MAX && n <= INT32_MAX) {
        uint64_t b = 0;
        _QXBM_LeastSquareBufferSize_32f(static_cast<int32_t>(m), static_cast<int32_t>(n), &b);
        return b;
    }
    // The solver's layout for the row counts its own size function cannot take.
    const uint64_t um = static_cast<uint64_t>(m), un = static_cast<uint64_t>(n);
    ScratchCarver c;
    c.take<float>(2, um);
    c.take<float>(um, un);
    c.take<float>(um, un);
    c.take<float>(un, un);
    return c.overflow() ? UINT64_MAX : c.bytes();
}

uint64_t lsScratch64f(int64_t m, int64_t n) {
    if (m <= INT32_MAX && n <= INT32_MAX) {
        uint64_t b = 0;
        _QXBM_LeastSquareBufferSize_64f(static_cast<int32_t>(m), static_cast<int32_t>(n), &b);
        return b;
    }
    const uint64_t um = static_cast<uint64_t>(m), un = static_cast<uint64_t>(n);
    ScratchCarver c;
    c.take<double>(um);
    c.take<double>(um, un);
    c.take<double>(um, un);
    c.take<double>(un, un);
    return c.overflow() ? UINT64_MAX : c.bytes();
}

LsBlocks lsCarve32f(void* buffer, int64_t n) {
    const uint64_t un = n < 1 ? 0 : static_cast<uint64_t>(n);
    ScratchCarver c(buffer);
    LsBlocks k{};
    k.n1 = c.take<float>(2, un);
    k.n2 = c.take<float>(2, un);
    k.A = c.take<float>(16, un);
    k.rhs = c.take<float>(2, un);
    k.ls = c.takeBytes(lsScratch32f(2 * static_cast<int64_t>(un), 8));
    k.total = c.overflow() ? UINT64_MAX : c.bytes();
    return k;
}

LsBlocks lsCarve64f(void* buffer, int64_t n) {
    const uint64_t un = n < 1 ? 0 : static_cast<uint64_t>(n);
    ScratchCarver c(buffer);
    LsBlocks k{};
    k.n1 = c.take<float>(2, un);
    k.n2 = c.take<float>(2, un);
    k.A = c.take<double>(16, un);
    k.rhs = c.take<double>(2, un);
    k.ls = c.takeBytes(lsScratch64f(2 * static_cast<int64_t>(un), 8));
    k.total = c.overflow() ? UINT64_MAX : c.bytes();
    return k;
}

RansacBlocks ransacCarve(void* buffer, int64_t n) {
    const uint64_t un = n < 1 ? 0 : static_cast<uint64_t>(n);
    uint64_t inv = 0;
    _QXBM_InvertBufferSize(QXBI_SIZE{3, 3}, &inv);
    const uint64_t ls = lsCarve64f(nullptr, n).total;
    ScratchCarver c(buffer);
    RansacBlocks k{};
    k.fwd = c.take<float>(2, un);
    k.bwd = c.take<float>(2, un);
    k.flags = c.take<int32_t>(un);
    k.scratch = c.takeBytes(ls > inv ? ls : inv);
    k.total = c.overflow() ? UINT64_MAX : c.bytes();
    return k;
}

uint64_t homoLsSize32f(int64_t n) { return lsCarve32f(nullptr, n).total; }
uint64_t homoLsSize64f(int64_t n) { return lsCarve64f(nullptr, n).total; }
uint64_t homoRansacSize(int64_t n) { return ransacCarve(nullptr, n).total; }

namespace {

template <typename T>
bool invert3x3T(const T a[9], T out[9]) {
    const T c0 = a[4] * a[8] - a[5] * a[7];
    const T c1 = a[5] * a[6] - a[3] * a[8];
    const T c2 = a[3] * a[7] - a[4] * a[6];
    const T det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    if (!(std::fabs(static_cast<double>(det)) >= kDetEps)) return false;
    out[0] = c0 / det;
    out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    out[3] = c1 / det;
    out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    out[6] = c2 / det;
    out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    return true;
}

void mul3(const float* A, const float* B, float* C) { _QXBM_Mul_32f(A, 3, 3, B, 3, 3, C, 3, QXBI_SIZE{3, 3}); }
void mul3(const double* A, const double* B, double* C) { _QXBM_Mul_64f(A, 3, 3, B, 3, 3, C, 3, QXBI_SIZE{3, 3}); }

template <typename T>
void transpose3(const T* a, T* t) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[c * 3 + r] = a[r * 3 + c];
}

// T2^-1 formed as (T2^T T2)^-1 T2^T with the cofactor inverse.
template <typename T>
bool invertNormCof(const T* T2, T* out) {
    T t[9], tt[9], inv[9];
    transpose3(T2, t);
    mul3(t, T2, tt);
    if (!invert3x3T(tt, inv)) return false;
    mul3(inv, t, out);
    return true;
}

// H = T2inv * Hn * T1, then divided by h8 into out; false when |h8| is small.
template <typename T, typename O>
bool denormalize(const T* T2inv, const T* Hn, const T* T1, O* out) {
    T tmp[9], h[9];
    mul3(T2inv, Hn, tmp);
    mul3(tmp, T1, h);
    const T h8 = h[8];
    if (!(std::fabs(static_cast<double>(h8)) >= static_cast<double>(kEps32))) return false;
    for (int i = 0; i < 9; ++i) out[i] = static_cast<O>(h[i] / h8);
    return true;
}

// Distance of P from the line through (x0, y0) at angle theta.
template <typename T>
T pointLineDist(T px, T py, T x0, T y0, T theta) {
    const T eps = static_cast<T>(kEps32);
    const T pi = static_cast<T>(3.14159265358979323846);
    if (std::fabs(theta) < eps || std::fabs(theta - pi) < eps || std::fabs(theta + pi) < eps) return std::fabs(py - y0);
    if (std::fabs(theta - pi / 2) < eps || std::fabs(theta + pi / 2) < eps) return std::fabs(px - x0);
    const T t = std::tan(theta);
    return std::fabs(t * px - py + y0 - t * x0) / std::sqrt(t * t + 1);
}

// Four distinct indices from rand() % n.
void sample4(int32_t n, int32_t idx[4]) {
    for (int i = 0; i < 4; ++i) {
        bool again = true;
        while (again) {
            idx[i] = std::rand() % n;
            again = false;
            for (int j = 0; j < i; ++j)
                if (idx[j] == idx[i]) again = true;
        }
    }
}

// True when the third and fourth first points of the sample lie on the line
// through the first two.
template <typename T>
bool sampleDegenerate(const float* s1) {
    const T x0 = s1[0], y0 = s1[1];
    const T theta = std::atan2(static_cast<T>(s1[3]) - y0, static_cast<T>(s1[2]) - x0);
    const T eps = static_cast<T>(kEps32);
    return pointLineDist<T>(s1[4], s1[5], x0, y0, theta) < eps && pointLineDist<T>(s1[6], s1[7], x0, y0, theta) < eps;
}

int32_t invertInPlace(float* a, uint32_t* piv) { return _QXBM_Invert_32f_I(a, 3, QXBI_SIZE{3, 3}, piv); }
int32_t invertInPlace(double* a, uint32_t* piv) { return _QXBM_Invert_64f_I(a, 3, QXBI_SIZE{3, 3}, piv); }

// The error e = sqrt(ax^2 + ay^2 + bx^2 + by^2) / 2 of a pair as its sum
// takes it. Differences from about 1.8e19 on (single precision) square
// beyond the range and give infinity, which would lift every hypothesis's
// error sum to infinity when one pair lies that far off; there the error is
// formed from the differences divided by the largest of them. Every other
// error is taken as it stands.
template <typename T>
T farError(T e, T ax, T ay, T bx, T by) {
    if (!std::isinf(e)) return e;
    const T big = std::fmax(std::fmax(std::fabs(ax), std::fabs(ay)), std::fmax(std::fabs(bx), std::fabs(by)));
    if (!std::isfinite(big)) return e;
    const T sx = ax / big, sy = ay / big, tx = bx / big, ty = by / big;
    return static_cast<T>(0.5) * big * std::sqrt(sx * sx + sy * sy + tx * tx + ty * ty);
}

// Symmetric transfer error of every pair: flags, inlier count and error sum.
// Returns the inversion's result when H is singular, else 1.
template <typename T>
int32_t countInliers(const float* p1, const float* p2, int32_t n, const T* H, T thr, float* fwd, float* bwd,
                     int32_t* flags, void* scratch, int32_t* count, T* errSum) {
    T inv[9];
    std::memcpy(inv, H, sizeof inv);
    const int32_t r = invertInPlace(inv, static_cast<uint32_t*>(scratch));
    if (r != 1) return r;
    *count = 0;
    *errSum = 0;
    if (n < 1) return 1;
    int32_t c = 0;
    T sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const T x = p1[2 * i], y = p1[2 * i + 1];
        const T wf = H[6] * x + H[7] * y + H[8];
        fwd[2 * i] = static_cast<float>((H[0] * x + H[1] * y + H[2]) / wf);
        fwd[2 * i + 1] = static_cast<float>((H[3] * x + H[4] * y + H[5]) / wf);
        const T u = p2[2 * i], v = p2[2 * i + 1];
        const T wb = inv[6] * u + inv[7] * v + inv[8];
        bwd[2 * i] = static_cast<float>((inv[0] * u + inv[1] * v + inv[2]) / wb);
        bwd[2 * i + 1] = static_cast<float>((inv[3] * u + inv[4] * v + inv[5]) / wb);
        const T ax = x - static_cast<T>(bwd[2 * i]), ay = y - static_cast<T>(bwd[2 * i + 1]);
        const T bx = u - static_cast<T>(fwd[2 * i]), by = v - static_cast<T>(fwd[2 * i + 1]);
        const T e = static_cast<T>(0.5) * std::sqrt(ax * ax + ay * ay + bx * bx + by * by);
        // A pair with a coordinate that is not finite has an error of NaN or
        // infinity under every hypothesis; added, it would make every score
        // non-finite, so that no consensus could ever be kept. It is never
        // an inlier and stays out of the sum.
        // The same error decides the inlier flag: a pair whose differences
        // square beyond the range lies within a threshold of that size too.
        const T ef = farError(e, ax, ay, bx, by);
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(u) && std::isfinite(v)) sum += ef;
        if (ef < thr) {
            flags[i] = 1;
            ++c;
        } else {
            flags[i] = 0;
        }
    }
    *count = c;
    *errSum = sum;
    return 1;
}

// Copies the flagged pairs in index order; returns their number.
int32_t gatherInliers(const float* p1, const float* p2, int32_t n, const int32_t* flags, float* o1, float* o2) {
    int32_t c = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (flags[i] != 1) continue;
        o1[2 * c] = p1[2 * i];
        o1[2 * c + 1] = p1[2 * i + 1];
        o2[2 * c] = p2[2 * i];
        o2[2 * c + 1] = p2[2 * i + 1];
        ++c;
    }
    return c;
}

// Iteration count: min(maxIter, trunc(ln 0.01 / ln(1 - w^4))), at least one
// when the quotient is finite and fits an int32, none otherwise.
int32_t ransacIterations(float w, int32_t maxIter) {
    const float q = -4.6051712f / std::log(1.0f - w * w * w * w);
    if (!std::isfinite(q) || !(q < 2147483648.0f) || !(q > -2147483649.0f)) return 0;
    int32_t k = static_cast<int32_t>(q);
    if (k > maxIter) k = maxIter;
    if (k < 1 && maxIter >= 1) k = 1;
    return k;
}

int32_t ransacIterations(double w, int32_t maxIter) {
    const double q = -4.605170185988091 / std::log(1.0 - w * w * w * w);
    if (!std::isfinite(q) || !(q < 2147483648.0) || !(q > -2147483649.0)) return 0;
    int32_t k = static_cast<int32_t>(q);
    if (k > maxIter) k = maxIter;
    if (k < 1 && maxIter >= 1) k = 1;
    return k;
}

template <typename T>
int32_t roundHalfAway(T v) {
    const T r = v >= 0 ? v + static_cast<T>(0.5) : v - static_cast<T>(0.5);
    if (!(r < static_cast<T>(2147483648.0)) || !(r > static_cast<T>(-2147483649.0))) return 0;
    return static_cast<int32_t>(r);
}

template <typename T, typename Fit4, typename Refit>
int32_t ransacCore(const float* pts1, const float* pts2, int32_t n, T* H, int32_t maxIter, void* buffer, T thr, T ratio,
                   T retEps, Fit4 fit4, Refit refit) {
    const uint64_t un = n < 1 ? 0 : static_cast<uint64_t>(n);
    const RansacBlocks blk = ransacCarve(buffer, n);
    float* const fwd = blk.fwd;
    float* const bwd = blk.bwd;
    int32_t* const flags = blk.flags;
    void* const scratch = blk.scratch;
    if (n > 0) std::memset(flags, 0, sizeof(int32_t) * un);

    T best[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    T last[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // No consensus is kept yet. The score is the error sum over every pair
    // divided by the inlier count, so one pair far off the rest (1e12 px)
    // lifts every hypothesis's score beyond any fixed bound: the search
    // starts from infinity, and the first finite score is kept. Where some
    // score lies below 1e10 the kept consensus is the same as from a start
    // of 1e10.
    T bestScore = std::numeric_limits<T>::infinity();
    const int32_t k = ransacIterations(ratio, maxIter);
    const int32_t m = roundHalfAway(static_cast<T>(n) * ratio);

    for (int32_t it = 0; it < k; ++it) {
        int32_t idx[4];
        sample4(n, idx);
        float s1[8], s2[8];
        for (int j = 0; j < 4; ++j) {
            s1[2 * j] = pts1[2 * idx[j]];
            s1[2 * j + 1] = pts1[2 * idx[j] + 1];
            s2[2 * j] = pts2[2 * idx[j]];
            s2[2 * j + 1] = pts2[2 * idx[j] + 1];
        }
        if (sampleDegenerate<T>(s1)) continue;
        T h[9];
        if (fit4(s1, s2, 4, h, scratch) != 1) continue;
        int32_t c = 0;
        T err = 0;
        if (countInliers(pts1, pts2, n, h, thr, fwd, bwd, flags, scratch, &c, &err) != 1) continue;
        std::memcpy(last, h, sizeof last);
        if (c < m) continue;
        int32_t ni = gatherInliers(pts1, pts2, n, flags, fwd, bwd);
        if (refit(fwd, bwd, ni, h, scratch) != 1) continue;
        if (countInliers(pts1, pts2, n, h, thr / 2, fwd, bwd, flags, scratch, &c, &err) != 1) continue;
        if (c < m) continue;
        const T score = err / static_cast<T>(c);
        ni = gatherInliers(pts1, pts2, n, flags, fwd, bwd);
        if (refit(fwd, bwd, ni, h, scratch) != 1) continue;
        if (bestScore > score) {
            bestScore = score;
            std::memcpy(best, h, sizeof best);
        }
    }
    // A consensus fit always has h8 = 1; without one the last evaluated
    // hypothesis is handed back as a failure.
    const bool haveBest = best[8] > static_cast<T>(kEps32);
    std::memcpy(H, haveBest ? best : last, sizeof best);
    return (haveBest && std::fabs(H[8]) >= retEps) ? 1 : 0;
}

// otherUnit: where the second set's normalisation is refused, bring it back
// from the unit 2^e in which its scale is in [1, 2) (see the f32 estimate).
int32_t lsHomography64f(const float* pts1, const float* pts2, int32_t n, double H[9], void* buffer, bool otherUnit) {
    const LsBlocks k = lsCarve64f(buffer, n);
    float* const n1 = k.n1;
    float* const n2 = k.n2;
    double* const A = static_cast<double*>(k.A);
    double* const rhs = static_cast<double*>(k.rhs);
    void* const ls = k.ls;

    double T1[9], T2[9];
    const float* src[2] = {pts1, pts2};
    float* dst[2] = {n1, n2};
    double* Ts[2] = {T1, T2};
    for (int s = 0; s < 2; ++s) {
        double sx = 0, sy = 0;
        for (int32_t i = 0; i < n; ++i) {
            sx += src[s][2 * i];
            sy += src[s][2 * i + 1];
        }
        const double cx = sx * (1.0 / n), cy = sy * (1.0 / n);
        double sd = 0;
        for (int32_t i = 0; i < n; ++i) {
            const double dx = src[s][2 * i] - cx, dy = src[s][2 * i + 1] - cy;
            sd += std::sqrt(dx * dx + dy * dy);
        }
        const double sc = sd > 0 ? 1.4142135 / (sd / n) : 1.0;
        for (int32_t i = 0; i < n; ++i) {
            dst[s][2 * i] = static_cast<float>(sc * (src[s][2 * i] - cx));
            dst[s][2 * i + 1] = static_cast<float>(sc * (src[s][2 * i + 1] - cy));
        }
        const double t[9] = {sc, 0, -sc * cx, 0, sc, -sc * cy, 0, 0, 1};
        std::memcpy(Ts[s], t, sizeof t);
    }
    if (!distinctPairsAtLeast(n1, n2, n, 4)) return 0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = n1[2 * i], y = n1[2 * i + 1], u = n2[2 * i], v = n2[2 * i + 1];
        double* r0 = A + 16 * static_cast<uint64_t>(i);
        double* r1 = r0 + 8;
        const double a0[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
        const double a1[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
        std::memcpy(r0, a0, sizeof a0);
        std::memcpy(r1, a1, sizeof a1);
        rhs[2 * i] = u;
        rhs[2 * i + 1] = v;
    }
    double x[9];
    const QXB_ALG_STATUS st = QXBM_LeastSquare_64f(A, rhs, 2 * n, x, 8, ls);
    if (st != QXB_STS_OK && st != QXB_STS_WARN) return 0;
    x[8] = 1;
    double T2inv[9];
    int e = 0;
    if (!invertNormCof(T2, T2inv)) {
        // Both normalising scales times 2^e: the normalised points and the
        // solution x stay as they are; the fit in that unit is brought back
        // as D H' D^-1 with D = diag(2^e, 2^e, 1), all scalings exact.
        if (!otherUnit || !(T2[0] > 0.0) || !std::isfinite(T2[0])) return 0;
        e = -std::ilogb(T2[0]);
        T1[0] = std::ldexp(T1[0], e);
        T1[4] = std::ldexp(T1[4], e);
        T2[0] = std::ldexp(T2[0], e);
        T2[4] = std::ldexp(T2[4], e);
        if (e == 0 || !std::isnormal(T1[0]) || !invertNormCof(T2, T2inv)) return 0;
    }
    double out[9];
    if (!denormalize(T2inv, x, T1, out)) return 0;
    if (e != 0) {
        out[2] = std::ldexp(out[2], e);
        out[5] = std::ldexp(out[5], e);
        out[6] = std::ldexp(out[6], -e);
        out[7] = std::ldexp(out[7], -e);
        for (double v : out)
            if (!std::isfinite(v)) return 0;
    }
    std::memcpy(H, out, sizeof out);
    return 1;
}

// Weighted squared residual sum of the rows (w null: all weights 1) at x, in
// double.
double rowsResidual(const float* A, const float* b, const float* w, int32_t rows, int32_t np, const double* x) {
    double sum = 0;
    for (int32_t i = 0; i < rows; ++i) {
        const float* a = A + static_cast<uint64_t>(i) * static_cast<uint64_t>(np);
        double r = -static_cast<double>(b[i]);
        for (int32_t j = 0; j < np; ++j) r += static_cast<double>(a[j]) * x[j];
        sum += (w != nullptr ? static_cast<double>(w[i]) : 1.0) * r * r;
    }
    return sum;
}

// Weighted least squares of the rows in double by Givens rotations, one row
// at a time into an np x np triangle (no normal equations, so the error grows
// with the condition of the rows, not its square). False when the triangle is
// singular or a value is not finite.
bool givensSolve(const float* A, const float* b, const float* w, int32_t rows, int32_t np, double* x) {
    double R[8][9] = {};
    for (int32_t i = 0; i < rows; ++i) {
        const double wi = w != nullptr ? static_cast<double>(w[i]) : 1.0;
        if (!(wi > 0)) continue;
        const double sw = std::sqrt(wi);
        const float* a = A + static_cast<uint64_t>(i) * static_cast<uint64_t>(np);
        double row[9];
        for (int32_t j = 0; j < np; ++j) row[j] = sw * static_cast<double>(a[j]);
        row[np] = sw * static_cast<double>(b[i]);
        for (int32_t k = 0; k < np; ++k) {
            if (row[k] == 0) continue;
            // The rows are normalised, so the plain length neither overflows
            // nor underflows there; hypot (several times slower) only outside.
            double r = std::sqrt(R[k][k] * R[k][k] + row[k] * row[k]);
            if (!(r > 1e-150 && r < 1e150)) r = std::hypot(R[k][k], row[k]);
            const double c = R[k][k] / r, s = row[k] / r;
            for (int32_t j = k; j <= np; ++j) {
                const double rk = R[k][j], aj = row[j];
                R[k][j] = c * rk + s * aj;
                row[j] = c * aj - s * rk;
            }
        }
    }
    double big = 0;
    for (int32_t k = 0; k < np; ++k) big = std::max(big, std::fabs(R[k][k]));
    for (int32_t k = np - 1; k >= 0; --k) {
        if (!(std::fabs(R[k][k]) > big * 1e-15)) return false;
        double t = R[k][np];
        for (int32_t j = k + 1; j < np; ++j) t -= R[k][j] * x[j];
        x[k] = t / R[k][k];
        if (!std::isfinite(x[k])) return false;
    }
    return true;
}

// Whether a normalisation T = [s 0 a; 0 s b; 0 0 1] whose T^T T an inverse
// refused (the cofactor inverse, or the Gauss-Jordan one of the 32s form)
// is regular all the same: det(T^T T) is exactly (s s)^2, which those
// inverses form from entries of the order of (s a)^2 and, for a set far from
// the origin against its spread (a few pixels wide some thousand pixels
// out), cancel to nothing. Taken in double from s itself, against the
// cofactor inverse's threshold. T2^-1 itself is taken in closed form below.
bool normalisationRegular(const float* T) {
    const double d = static_cast<double>(T[0]) * static_cast<double>(T[4]);
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(T[i])) return false;
    return T[1] == 0 && T[3] == 0 && T[6] == 0 && T[7] == 0 && T[8] == 1 && d * d >= kDetEps;
}

// Shared tail of the 32f and 32s least squares once both sets are
// normalised into the first two blocks.
int32_t lsSolveNormalized32f(int32_t n, uint32_t kind, const float T1[9], const float T2[9], bool gaussJordanT2,
                             float H[9], void* buffer) {
    const LsBlocks k = lsCarve32f(buffer, n);
    const float* const n1 = k.n1;
    const float* const n2 = k.n2;
    float* const A = static_cast<float*>(k.A);
    float* const rhs = static_cast<float*>(k.rhs);
    void* const ls = k.ls;

    const int32_t p = kindParams(kind);
    if (!distinctPairsAtLeast(n1, n2, n, p / 2)) return 0;
    modelRows(n1, n2, n, p, A, rhs);
    float x[8];
    const QXB_ALG_STATUS st = QXBM_LeastSquare_32f(A, rhs, 2 * n, x, p, ls);
    if (st != QXB_STS_OK && st != QXB_STS_WARN) return 0;
    refinePoorSolve32f(A, rhs, nullptr, 2 * n, p, x);
    float Hn[9];
    kindMatrix(kind, x, Hn);
    float T2inv[9];
    if (gaussJordanT2) {
        float t[9], tt[9];
        transpose3(T2, t);
        mul3(t, T2, tt);
        uint32_t piv[6];
        const int32_t r = _QXBM_Invert_32f_I(tt, 3, QXBI_SIZE{3, 3}, piv);
        if (r != 1 && !normalisationRegular(T2)) return r;
        mul3(tt, t, T2inv);
    } else if (!invertNormCof(T2, T2inv) && !normalisationRegular(T2)) {
        return 0;
    }
    // What the inversions above accepted they accept as they always did; a
    // refusal stands only where the normalisation is singular in fact (see
    // normalisationRegular). Their value squares the ratio of the set's distance from
    // the origin to its spread in f32 (a set some thousand pixels off the
    // origin and tens of pixels wide lost pixels); the inverse of
    // T2 = [s 0 -s cx; 0 s -s cy; 0 0 1] has the closed form
    // [1/s 0 cx; 0 1/s cy; 0 0 1], which is taken instead.
    const float is = 1.0f / T2[0];
    const float closed[9] = {is, 0, -T2[2] * is, 0, is, -T2[5] * is, 0, 0, 1};
    std::memcpy(T2inv, closed, sizeof closed);
    float out[9];
    if (!denormalize(T2inv, Hn, T1, out)) return 0;
    std::memcpy(H, out, sizeof out);
    return 1;
}

template <typename P>
float mapDistMean(const P* pts1, const P* pts2, int32_t n, const float inv[9], bool* ok) {
    // The distance of pair i: the single-precision formula, or where its
    // squared length overflows (a pair 1.8e19 or more apart) the distance
    // helper's, which measures such pairs in a power-of-two unit (the same
    // value wherever the formula is finite).
    auto distance = [&](int32_t i) {
        const float u = static_cast<float>(pts2[2 * i]), v = static_cast<float>(pts2[2 * i + 1]);
        const float w = inv[6] * u + inv[7] * v + inv[8];
        const float bx = (inv[0] * u + inv[1] * v + inv[2]) / w;
        const float by = (inv[3] * u + inv[4] * v + inv[5]) / w;
        const float ax = static_cast<float>(pts1[2 * i]), ay = static_cast<float>(pts1[2 * i + 1]);
        const float dx = ax - bx, dy = ay - by;
        float d = std::sqrt(dx * dx + dy * dy);
        if (d == INFINITY && std::isfinite(bx) && std::isfinite(by))
            QXBI_Calib_Common_two_point_dis(&d, QXBI_POINT_32F{ax, ay}, QXBI_POINT_32F{bx, by});
        return d;
    };
    float sum = 0;
    bool allFinite = true;
    for (int32_t i = 0; i < n; ++i) {
        const float d = distance(i);
        allFinite = allFinite && std::isfinite(d);
        sum += d;
    }
    float mean = sum / static_cast<float>(n);
    // Finite distances whose sum overflows: their mean as a sum of the
    // distances divided by n each.
    if (!std::isfinite(mean) && allFinite) {
        mean = 0;
        for (int32_t i = 0; i < n; ++i) mean += distance(i) / static_cast<float>(n);
    }
    *ok = std::isfinite(mean);
    return mean;
}

template <typename P>
int32_t distL2(const P* pts1, const P* pts2, int32_t n, const float H[9], float* meanDist) {
    float inv[9];
    if (!invert3x3(H, inv)) return 0;
    bool ok = false;
    const float mean = mapDistMean(pts1, pts2, n, inv, &ok);
    if (!ok) return 0;
    *meanDist = mean;
    return 1;
}

// The four-point fits and the refits of the consensus sets: the least
// squares with its retry in another unit, which is reached only where the
// plain estimate refuses a set whose normalisation scale is far from 1 (a
// sample spread over more than some ten thousand units). A sample or set
// the plain estimate accepts, or refuses for any other reason, is decided as
// it always was.
int32_t fit4Homography32f(const float* p1, const float* p2, int32_t n, uint32_t, float H[9], void* scratch) {
    return homoLs32fAnyUnit(p1, p2, n, 1, H, scratch);
}

int32_t refitHomography32f(const float* p1, const float* p2, int32_t n, uint32_t, float H[9], void* scratch) {
    return n >= 4 ? homoLs32fAnyUnit(p1, p2, n, 1, H, scratch) : 0;
}

QXB_ALG_STATUS checkedSize(int32_t n, uint64_t* size, uint64_t (*fn)(int64_t)) {
    if (size == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (n < 4) return QXB_STS_ERR_BAD_ARG;
    if (!rowsFit(n)) return QXB_STS_ERR_OVERFLOW;
    const uint64_t s = fn(n);
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *size = s;
    return QXB_STS_OK;
}
// Rounds half away from zero; false when the result is not finite or leaves
// the int32 range. The half is added in double, where the sum of a float and
// 0.5 is exact: in single precision the sum itself rounds, 0.49999997 + 0.5
// to 1 and an odd value between 2^23 and 2^24 plus 0.5 to the even one above.
bool roundChecked(float v, int32_t* out) {
    const double d = static_cast<double>(v);
    const double r = d >= 0 ? d + 0.5 : d - 0.5;
    if (!(r < 2147483648.0) || !(r > -2147483649.0)) return false;
    *out = static_cast<int32_t>(r);
    return true;
}

int32_t roundSaturate(float v) {
    int32_t r = 0;
    if (roundChecked(v, &r)) return r;
    if (std::isnan(v)) return 0;
    return v > 0 ? INT32_MAX : INT32_MIN;
}

}  // namespace

// The single-precision solver squares the condition of the weighted normal
// equations once more; on ill-conditioned sets (few points, near-degenerate
// layouts) its parameters can miss the least-squares solution by far. Its
// result stands whenever its weighted residual is close to that of the
// double-precision solve; only a plainly worse one (residual more than twice
// the accurate one's RMS plus 1e-5, in normalised units) is replaced by the
// accurate parameters.
void refinePoorSolve32f(const float* A, const float* b, const float* w, int32_t rows, int32_t np, float* par) {
    // The kinds have 4, 6 or 8 parameters; the triangle holds at most 8.
    if (np < 1 || np > 8) return;
    double xd[8];
    if (!givensSolve(A, b, w, rows, np, xd)) return;
    double xs[8], xr[8];
    for (int32_t j = 0; j < np; ++j) {
        xs[j] = static_cast<double>(par[j]);
        xr[j] = static_cast<double>(static_cast<float>(xd[j]));
        if (!std::isfinite(static_cast<float>(xd[j]))) return;
    }
    // Only a true least squares (every weight finite and not negative) is
    // compared; anything else keeps the solver's parameters.
    double wsum = 0;
    for (int32_t i = 0; i < rows; ++i) {
        const double wi = w != nullptr ? static_cast<double>(w[i]) : 1.0;
        if (!(wi >= 0) || !std::isfinite(wi)) return;
        wsum += wi;
    }
    const double sPar = rowsResidual(A, b, w, rows, np, xs);
    const double sAcc = rowsResidual(A, b, w, rows, np, xr);
    if (!(wsum > 0) || !std::isfinite(sAcc)) return;
    const double rmsAcc = std::sqrt(sAcc / wsum);
    const double bound = 2.0 * rmsAcc + 1e-5;
    if (sPar <= bound * bound * wsum) return;
    for (int32_t j = 0; j < np; ++j) par[j] = static_cast<float>(xd[j]);
}

bool invert3x3(const float a[9], float out[9]) { return invert3x3T(a, out); }
bool invert3x3(const double a[9], double out[9]) { return invert3x3T(a, out); }

namespace {

// The normalisation of normalize32f with the centroid and the distances in
// double. False (nothing written) where a coordinate is not finite, the set
// has no spread, or the scale, the moved centroid or a normalised point
// does not come out as a finite float (s normal).
bool normalize32fWide(const float* p, int32_t n, float* out, float T[9], float target) {
    if (n < 1) return false;
    double sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(p[2 * i]) || !std::isfinite(p[2 * i + 1])) return false;
        sx += p[2 * i];
        sy += p[2 * i + 1];
    }
    const double cx = sx / n, cy = sy / n;
    double sd = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double dx = p[2 * i] - cx, dy = p[2 * i + 1] - cy;
        sd += std::sqrt(dx * dx + dy * dy);
    }
    if (!(sd > 0)) return false;
    const float s = static_cast<float>(static_cast<double>(target) / (sd / n));
    const float tx = static_cast<float>(-static_cast<double>(s) * cx);
    const float ty = static_cast<float>(-static_cast<double>(s) * cy);
    if (!std::isnormal(s) || !std::isfinite(tx) || !std::isfinite(ty)) return false;
    for (int32_t i = 0; i < n; ++i) {
        const float u = static_cast<float>(s * (p[2 * i] - cx));
        const float v = static_cast<float>(s * (p[2 * i + 1] - cy));
        if (!std::isfinite(u) || !std::isfinite(v)) return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<float>(s * (p[2 * i] - cx));
        out[2 * i + 1] = static_cast<float>(s * (p[2 * i + 1] - cy));
    }
    const float t[9] = {s, 0, tx, 0, s, ty, 0, 0, 1};
    std::memcpy(T, t, sizeof t);
    return true;
}

}  // namespace

bool normalize32f(const float* p, int32_t n, float* out, float T[9], float target) {
    float sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
        sx += p[2 * i];
        sy += p[2 * i + 1];
    }
    const float inv = 1.0f / static_cast<float>(n);
    const float cx = sx * inv, cy = sy * inv;
    float sd = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float dx = p[2 * i] - cx, dy = p[2 * i + 1] - cy;
        sd += std::sqrt(dx * dx + dy * dy);
    }
    const float s = sd > 0 ? target / (sd * inv) : 1.0f;
    // Finite sets spread over more than about 1e19 square their distances
    // beyond the float range (s becomes 0), sets spread over less than about
    // 1e-22 square them to 0 (no scaling at all) or to a few subnormal bits
    // (s infinite), and coordinates near FLT_MAX overflow the centroid's sum:
    // the fits then refuse a set that is as well posed as in pixels. Only
    // there are the centroid and the mean distance formed in double, where
    // none of them leaves the range; every other set keeps the float values.
    const bool plainOk = std::isfinite(cx) && std::isfinite(cy) && std::isfinite(sd) && std::isfinite(s) && s > 0;
    if (!plainOk || (sd == 0 && n > 1)) {
        if (normalize32fWide(p, n, out, T, target)) return true;
    }
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = s * (p[2 * i] - cx);
        out[2 * i + 1] = s * (p[2 * i + 1] - cy);
    }
    const float t[9] = {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
    std::memcpy(T, t, sizeof t);
    return false;
}

void normalize32s(const int32_t* p, int32_t n, float* out, float T[9]) {
    // 64-bit sums: equal to 32-bit ones wherever those fit.
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
        sx += p[2 * i];
        sy += p[2 * i + 1];
    }
    const float inv = 1.0f / static_cast<float>(n);
    const float cx = static_cast<float>(sx) * inv, cy = static_cast<float>(sy) * inv;
    float sd = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float dx = static_cast<float>(p[2 * i]) - cx, dy = static_cast<float>(p[2 * i + 1]) - cy;
        sd += std::sqrt(dx * dx + dy * dy);
    }
    const float s = sd > 0 ? 1.4142135f / (sd * inv) : 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = s * (static_cast<float>(p[2 * i]) - cx);
        out[2 * i + 1] = s * (static_cast<float>(p[2 * i + 1]) - cy);
    }
    const float t[9] = {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
    std::memcpy(T, t, sizeof t);
}

// The two equation rows of each normalised pair: the model's parameters
// map (x, y) to (u, v); the right-hand side holds (u, v).
void modelRows(const float* n1, const float* n2, int32_t n, int32_t p, float* A, float* rhs) {
    for (int32_t i = 0; i < n; ++i) {
        const float x = n1[2 * i], y = n1[2 * i + 1], u = n2[2 * i], v = n2[2 * i + 1];
        float* r0 = A + static_cast<uint64_t>(2 * p) * static_cast<uint64_t>(i);
        float* r1 = r0 + p;
        if (p == 8) {
            const float a0[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
            const float a1[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
            std::memcpy(r0, a0, sizeof a0);
            std::memcpy(r1, a1, sizeof a1);
        } else if (p == 6) {
            const float a0[6] = {x, y, 1, 0, 0, 0};
            const float a1[6] = {0, 0, 0, x, y, 1};
            std::memcpy(r0, a0, sizeof a0);
            std::memcpy(r1, a1, sizeof a1);
        } else {
            const float a0[4] = {x, y, 1, 0};
            const float a1[4] = {y, -x, 0, 1};
            std::memcpy(r0, a0, sizeof a0);
            std::memcpy(r1, a1, sizeof a1);
        }
        rhs[2 * i] = u;
        rhs[2 * i + 1] = v;
    }
}

int32_t kindParams(uint32_t kind) { return kind == 2 ? 6 : kind == 3 ? 4 : 8; }

bool distinctPairsAtLeast(const float* p1, const float* p2, int32_t n, int32_t need) {
    int32_t seen[8];
    int32_t k = 0;
    const int32_t want = need < 8 ? need : 8;
    for (int32_t i = 0; i < n && k < want; ++i) {
        bool fresh = true;
        for (int32_t j = 0; j < k && fresh; ++j) {
            const int32_t s = seen[j];
            fresh = !(p1[2 * i] == p1[2 * s] && p1[2 * i + 1] == p1[2 * s + 1] && p2[2 * i] == p2[2 * s] &&
                      p2[2 * i + 1] == p2[2 * s + 1]);
        }
        if (fresh) seen[k++] = i;
    }
    return k >= want;
}

void kindMatrix(uint32_t kind, const float* p, float M[9]) {
    const int32_t np = kindParams(kind);
    if (np == 8) {
        const float m[9] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 1};
        std::memcpy(M, m, sizeof m);
    } else if (np == 6) {
        const float m[9] = {p[0], p[1], p[2], p[3], p[4], p[5], 0, 0, 1};
        std::memcpy(M, m, sizeof m);
    } else {
        const float m[9] = {p[0], p[1], p[2], -p[1], p[0], p[3], 0, 0, 1};
        std::memcpy(M, m, sizeof m);
    }
}

namespace {

// Whether the fit H does better on the pairs than the constant map onto the
// second set's centroid: its mean distance from the second points, in the
// second set's normalised unit (scale s2), below that map's, sqrt(2). Formed
// in double. Where the two sets' units differ by more than the float range
// spans, the map's entries underflow (the upper 2 x 2 block to 0) and the
// fit maps every point to about one place.
bool fitBeatsCentroid(const float* pts1, const float* pts2, int32_t n, const float H[9], float s2) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = pts1[2 * i], y = pts1[2 * i + 1];
        const double w = static_cast<double>(H[6]) * x + static_cast<double>(H[7]) * y + H[8];
        const double u = (static_cast<double>(H[0]) * x + static_cast<double>(H[1]) * y + H[2]) / w;
        const double v = (static_cast<double>(H[3]) * x + static_cast<double>(H[4]) * y + H[5]) / w;
        sum += std::hypot(u - pts2[2 * i], v - pts2[2 * i + 1]) * s2;
    }
    return sum / n < 1.4142135;
}

}  // namespace

int32_t homoLs32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9], void* buffer) {
    if (n < 1 || !rowsFit(n) || !aligned4(buffer)) return 0;
    const LsBlocks k = lsCarve32f(buffer, n);
    float T1[9], T2[9];
    const bool wide1 = normalize32f(pts1, n, k.n1, T1, 1.4142135f);
    const bool wide2 = normalize32f(pts2, n, k.n2, T2, 1.4142135f);
    if (!wide1 && !wide2) return lsSolveNormalized32f(n, kind, T1, T2, false, H, buffer);
    // Sets normalised in double reach fits whose map the float entries may
    // not hold: such a fit is refused, H untouched.
    float Hw[9];
    if (lsSolveNormalized32f(n, kind, T1, T2, false, Hw, buffer) != 1) return 0;
    if (!fitBeatsCentroid(pts1, pts2, n, Hw, T2[0])) return 0;
    std::memcpy(H, Hw, sizeof Hw);
    return 1;
}

int32_t homoLs32fAnyUnit(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9], void* buffer) {
    const int32_t plain = homoLs32f(pts1, pts2, n, kind, H, buffer);
    if (plain == 1 || n < 1 || !rowsFit(n) || !aligned4(buffer)) return plain;
    // The normalisation of the second set is refused when its scale s is far
    // from 1 (a set spread over more than about ten thousand units, or over
    // a millionth of one), although the problem is as well posed as in
    // pixels. Retry in the unit 2^e with s 2^e in [1, 2): both sets scaled
    // by 2^-e. Their normalised points are the same bit for bit (only the
    // scales of T1 and T2 change, by 2^e), and the fit in that unit, H', is
    // brought back as H = D H' D^-1 with D = diag(2^e, 2^e, 1), all scalings
    // exact; an affine map or a similarity stays one. Only sets the plain
    // path refuses reach this.
    const LsBlocks k = lsCarve32f(buffer, n);
    float T1[9], T2[9];
    const bool wide1 = normalize32f(pts1, n, k.n1, T1, 1.4142135f);
    const bool wide2 = normalize32f(pts2, n, k.n2, T2, 1.4142135f);
    const float s2 = T2[0];
    if (!(T2[0] > 0.0f) || !std::isfinite(T2[0]) || !(T1[0] > 0.0f) || !std::isfinite(T1[0])) return plain;
    const int e = -std::ilogb(T2[0]);
    if (e == 0) return plain;
    T1[0] = std::ldexp(T1[0], e);
    T1[4] = std::ldexp(T1[4], e);
    T2[0] = std::ldexp(T2[0], e);
    T2[4] = std::ldexp(T2[4], e);
    if (!std::isnormal(T1[0]) || !std::isnormal(T2[0])) return plain;
    float Hs[9];
    if (lsSolveNormalized32f(n, kind, T1, T2, false, Hs, buffer) != 1) return plain;
    Hs[2] = std::ldexp(Hs[2], e);
    Hs[5] = std::ldexp(Hs[5], e);
    Hs[6] = std::ldexp(Hs[6], -e);
    Hs[7] = std::ldexp(Hs[7], -e);
    for (float v : Hs)
        if (!std::isfinite(v)) return plain;
    if ((wide1 || wide2) && !fitBeatsCentroid(pts1, pts2, n, Hs, s2)) return plain;
    std::memcpy(H, Hs, sizeof Hs);
    return 1;
}

int32_t homoRansac32f(const float* pts1, const float* pts2, int32_t n, uint32_t kind, float H[9], int32_t maxIter,
                      void* buffer, float threshold, float inlierRatio, RefitFn32f fit4, RefitFn32f refit) {
    auto f4 = [kind, fit4](const float* a, const float* b, int32_t m, float* h, void* s) {
        return fit4(a, b, m, kind, h, s);
    };
    auto rf = [kind, refit](const float* a, const float* b, int32_t m, float* h, void* s) {
        return refit(a, b, m, kind, h, s);
    };
    // Four distinct samples need four pairs: fewer would redraw forever.
    if (n < 4) {
        std::memset(H, 0, 9 * sizeof(float));
        return 0;
    }
    // Its blocks hold f32 and i32 arrays: a scratch off that boundary is
    // refused, H untouched.
    if (!aligned4(buffer)) return 0;
    return ransacCore<float>(pts1, pts2, n, H, maxIter, buffer, threshold, inlierRatio, kEps32, f4, rf);
}

}  // namespace qx::target

using namespace qx::target;

extern "C" {

void _QXBI_HomoEstLsBufferSize_32s(int32_t n, uint64_t* size) { *size = homoLsSize32f(n); }
void _QXBI_HomoEstLsBufferSize_32f(int32_t n, uint64_t* size) { *size = homoLsSize32f(n); }
void _QXBI_HomoEstLsBufferSize_64f(int32_t n, uint64_t* size) { *size = homoLsSize64f(n); }
void _QXBI_HomoEstRansacBufferSize_32f(int32_t n, uint64_t* size) { *size = homoRansacSize(n); }

QXB_ALG_STATUS QXBI_HomoEstLsBufferSize_32s(int32_t n, uint64_t* size) { return checkedSize(n, size, homoLsSize32f); }
QXB_ALG_STATUS QXBI_HomoEstLsBufferSize_32f(int32_t n, uint64_t* size) { return checkedSize(n, size, homoLsSize32f); }
QXB_ALG_STATUS QXBI_HomoEstRansacBufferSize_32f(int32_t n, uint64_t* size) {
    return checkedSize(n, size, homoRansacSize);
}

int32_t _QXBI_HomoEstLs_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], void* buffer) {
    if (n < 1 || !rowsFit(n) || !aligned4(buffer)) return 0;
    const LsBlocks k = lsCarve32f(buffer, n);
    float T1[9], T2[9];
    normalize32s(pts1, n, k.n1, T1);
    normalize32s(pts2, n, k.n2, T2);
    return lsSolveNormalized32f(n, 1, T1, T2, true, H, buffer);
}

int32_t _QXBI_HomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, float H[9], void* buffer) {
    return homoLs32fAnyUnit(pts1, pts2, n, 1, H, buffer);
}

int32_t _QXBI_HomoEstLs_64f(const float* pts1, const float* pts2, int32_t n, double H[9], void* buffer) {
    if (n < 1 || !rowsFit(n) || !qx::common::aligned8(buffer)) return 0;
    return lsHomography64f(pts1, pts2, n, H, buffer, true);
}

QXB_ALG_STATUS QXBI_HomoEstLs_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], void* buffer) {
    if (!pts1 || !pts2 || !H || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (n < 4) return QXB_STS_ERR_BAD_ARG;
    if (!aligned4(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_HomoEstLs_32s(pts1, pts2, n, H, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_HomoEstLs_32f(const float* pts1, const float* pts2, int32_t n, float H[9], void* buffer) {
    if (!pts1 || !pts2 || !H || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (n < 4) return QXB_STS_ERR_BAD_ARG;
    if (!aligned4(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_HomoEstLs_32f(pts1, pts2, n, H, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

int32_t _QXBI_HomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, float H[9], int32_t maxIter,
                                void* buffer, float threshold, float inlierRatio) {
    return homoRansac32f(pts1, pts2, n, 1, H, maxIter, buffer, threshold, inlierRatio, fit4Homography32f,
                         refitHomography32f);
}

int32_t _QXBI_HomoEstRansac_64f(const float* pts1, const float* pts2, int32_t n, double H[9], int32_t maxIter,
                                void* buffer, double threshold, double inlierRatio) {
    // Four distinct samples need four pairs: fewer would redraw forever.
    if (n < 4) {
        std::memset(H, 0, 9 * sizeof(double));
        return 0;
    }
    // Its blocks hold f64 arrays: a scratch off that boundary is refused.
    if (!qx::common::aligned8(buffer)) return 0;
    // The estimates with the exported one's retry in another unit, reached
    // only where the plain estimate refuses the second set's normalisation
    // (a sample spread far beyond ten thousand units): everything else is
    // decided as it always was.
    auto plain = [](const float* a, const float* b, int32_t m, double* h, void* s) {
        if (m < 1 || !rowsFit(m) || !qx::common::aligned8(s)) return 0;
        return lsHomography64f(a, b, m, h, s, true);
    };
    auto fit4 = [plain](const float* a, const float* b, int32_t m, double* h, void* s) { return plain(a, b, m, h, s); };
    // Zero inliers fail here; fewer than four fail in the solver's row check.
    auto refit = [plain](const float* a, const float* b, int32_t m, double* h, void* s) {
        return m < 1 ? 0 : plain(a, b, m, h, s);
    };
    return ransacCore<double>(pts1, pts2, n, H, maxIter, buffer, threshold, inlierRatio, kDetEps, fit4, refit);
}

QXB_ALG_STATUS QXBI_HomoEstRansac_32f(const float* pts1, const float* pts2, int32_t n, float H[9], int32_t maxIter,
                                      void* buffer, float threshold, float inlierRatio) {
    if (!pts1 || !pts2 || !H || !buffer) return QXB_STS_ERR_NULL_PTR;
    if (n < 4) return QXB_STS_ERR_SIZE;
    if (threshold <= 0 || maxIter < 1 || inlierRatio < 0 || inlierRatio > 1) return QXB_STS_ERR_BAD_ARG;
    if (!aligned4(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_HomoEstRansac_32f(pts1, pts2, n, H, maxIter, buffer, threshold, inlierRatio) == 1 ? QXB_STS_OK
                                                                                                   : QXB_STS_ERR;
}

void _QXBI_HomographTransform_32f(const float p[2], const float H[9], float q[2]) {
    const float x = p[0], y = p[1];
    const float w = H[6] * x + H[7] * y + H[8];
    q[0] = (H[0] * x + H[1] * y + H[2]) / w;
    q[1] = (H[3] * x + H[4] * y + H[5]) / w;
}

void _QXBI_HomographTransform_32s(const int32_t p[2], const float H[9], int32_t q[2]) {
    const float pf[2] = {static_cast<float>(p[0]), static_cast<float>(p[1])};
    float qf[2];
    _QXBI_HomographTransform_32f(pf, H, qf);
    q[0] = roundSaturate(qf[0]);
    q[1] = roundSaturate(qf[1]);
}

QXB_ALG_STATUS QXBI_HomographTransform_32f(const float p[2], const float H[9], float q[2]) {
    if (!p || !H || !q) return QXB_STS_ERR_NULL_PTR;
    const float w = H[6] * p[0] + H[7] * p[1] + H[8];
    if (!(std::fabs(w) >= kEps32)) return QXB_STS_ERR;
    float r[2];
    _QXBI_HomographTransform_32f(p, H, r);
    // An infinite element or an overflowing product gives no position.
    if (!std::isfinite(r[0]) || !std::isfinite(r[1])) return QXB_STS_ERR;
    q[0] = r[0];
    q[1] = r[1];
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_HomographTransform_32s(const int32_t p[2], const float H[9], int32_t q[2]) {
    if (!p || !H || !q) return QXB_STS_ERR_NULL_PTR;
    const float pf[2] = {static_cast<float>(p[0]), static_cast<float>(p[1])};
    const float w = H[6] * pf[0] + H[7] * pf[1] + H[8];
    if (!(std::fabs(w) >= kEps32)) return QXB_STS_ERR;
    float qf[2];
    _QXBI_HomographTransform_32f(pf, H, qf);
    int32_t r0 = 0, r1 = 0;
    if (!roundChecked(qf[0], &r0) || !roundChecked(qf[1], &r1)) return QXB_STS_ERR;
    q[0] = r0;
    q[1] = r1;
    return QXB_STS_OK;
}

int32_t _QXBI_HomographEstimateDistL2_32f(const float* pts1, const float* pts2, int32_t n, const float H[9],
                                          float* meanDist) {
    return distL2(pts1, pts2, n, H, meanDist);
}

int32_t _QXBI_HomographEstimateDistL2_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, const float H[9],
                                          float* meanDist) {
    return distL2(pts1, pts2, n, H, meanDist);
}

QXB_ALG_STATUS QXBI_HomographEstimateDistL2_32f(const float* pts1, const float* pts2, int32_t n, const float H[9],
                                                float* meanDist) {
    if (!pts1 || !pts2 || !H || !meanDist) return QXB_STS_ERR_NULL_PTR;
    if (n < 4 || !(std::fabs(H[8]) >= kEps32)) return QXB_STS_ERR_BAD_ARG;
    return distL2(pts1, pts2, n, H, meanDist) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_HomographEstimateDistL2_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, const float H[9],
                                                float* meanDist) {
    if (!pts1 || !pts2 || !H || !meanDist) return QXB_STS_ERR_NULL_PTR;
    if (n < 4 || !(std::fabs(H[8]) >= kEps32)) return QXB_STS_ERR_BAD_ARG;
    return distL2(pts1, pts2, n, H, meanDist) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

int32_t _QXBI_Trans2DToHomo_32f(const float v[6], float H[9]) {
    const float s = v[0], tx = v[1], ty = v[2], th = v[3], k = v[4], ph = v[5];
    const float A[9] = {
        s * std::cos(th), -s * k * std::sin(th + ph), tx, s * std::sin(th), s * k * std::cos(th + ph), ty, 0, 0, 1};
    if (!invert3x3(A, H)) return 0;
    const float h8 = H[8];
    if (!(std::fabs(h8) >= kEps32)) return 0;
    for (int i = 0; i < 8; ++i) H[i] /= h8;
    return 1;
}

QXB_ALG_STATUS QXBI_Trans2DToHomo_32f(const float v[6], float H[9]) {
    if (!v || !H) return QXB_STS_ERR_NULL_PTR;
    return _QXBI_Trans2DToHomo_32f(v, H) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

int32_t _QXBI_HomoToTrans2D_32f(const float H[9], float v[6]) {
    float m[9];
    if (!invert3x3(H, m)) return 0;
    const float m8 = m[8];
    if (!(std::fabs(m8) >= kEps32)) return 0;
    for (int i = 0; i < 8; ++i) m[i] /= m8;
    const float th = std::atan2(m[3], m[0]);
    const float ct = std::cos(th), st = std::sin(th);
    // The scale comes from the element of the first column whose cosine or
    // sine is the larger: the smaller one carries the rounding of theta as
    // a large relative error (near theta = +-pi/2 the cosine is that rounding
    // alone), which the division would hand on to s.
    const float s = std::fabs(ct) < std::fabs(st) ? m[3] / st : m[0] / ct;
    float ph = std::atan2(-m[1], m[4]) - th;
    if (ph < -3.14159265f) ph += 6.2831855f;
    if (ph > 3.14159265f) ph -= 6.2831855f;
    const float sp = std::sin(th + ph), cp = std::cos(th + ph);
    // The aspect likewise from the second column: theta + phi carries the
    // rounding of theta and phi, so near 0 and +-pi (without rotation and
    // skew it vanishes) the sine is no divisor, the cosine is.
    const float k = std::fabs(sp) < std::fabs(cp) ? m[4] / (cp * s) : -m[1] / (sp * s);
    v[0] = s;
    v[1] = m[2];
    v[2] = m[5];
    v[3] = th;
    v[4] = k;
    v[5] = ph;
    return 1;
}

QXB_ALG_STATUS QXBI_HomoToTrans2D_32f(const float H[9], float v[6]) {
    if (!H || !v) return QXB_STS_ERR_NULL_PTR;
    if (!(std::fabs(H[8]) >= kEps32)) return QXB_STS_ERR_BAD_ARG;
    return _QXBI_HomoToTrans2D_32f(H, v) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

}  // extern "C"
