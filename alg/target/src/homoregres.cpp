// Regression fit of 2-D transforms by iteratively reweighted least squares,
// and perspective removal through the calibration homography.
#include "qxbi_homoregres.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "homo_internal.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"

namespace {

using qx::common::ScratchCarver;
using qx::target::kDetEps;
using qx::target::kEps32;

// Smallest flatness (below) of a set the fit in a rescaled unit accepts.
constexpr double kMinFlatness = 1e-10;

struct RegresBlocks {
    float* f1;
    float* f2;
    float* n1;
    float* n2;
    float* A;
    float* b;
    float* T1;
    float* T2;
    float* resid;
    float* weights;
    float* sorted;
    float* atw;
    float* atwa;
    float* atwb;
    void* ls;
};

// The fit's blocks for n points from `buffer` (null: sizes only; n < 1
// counts as 0, and n below 2^31 keeps every count within 64 bits).
RegresBlocks carve(void* buffer, int64_t n, uint64_t* bytes = nullptr) {
    const uint64_t un = n < 1 ? 0 : static_cast<uint64_t>(n);
    ScratchCarver c(buffer);
    RegresBlocks k{};
    k.f1 = c.take<float>(2, un);
    k.f2 = c.take<float>(2, un);
    k.n1 = c.take<float>(2, un);
    k.n2 = c.take<float>(2, un);
    k.A = c.take<float>(16, un);
    k.b = c.take<float>(2, un);
    k.T1 = c.take<float>(9);
    k.T2 = c.take<float>(9);
    k.resid = c.take<float>(un);
    k.weights = c.take<float>(4, un);
    k.sorted = c.take<float>(un);
    k.atw = c.take<float>(16, un);
    k.atwa = c.take<float>(64);
    k.atwb = c.take<float>(8);
    k.ls = c.takeBytes(qx::target::lsScratch32f(2 * static_cast<int64_t>(un), 8));
    if (bytes != nullptr) *bytes = c.overflow() ? UINT64_MAX : c.bytes();
    return k;
}

uint64_t regresSize(int64_t n) {
    uint64_t bytes = 0;
    carve(nullptr, n, &bytes);
    return bytes;
}

// The second central moments Sxx, Syy, Sxy of n >= 1 points.
void centralMoments(const float* p, int32_t n, double* sxx, double* syy, double* sxy) {
    double cx = 0, cy = 0;
    for (int32_t i = 0; i < n; ++i) {
        cx += p[2 * i];
        cy += p[2 * i + 1];
    }
    cx /= n;
    cy /= n;
    *sxx = *syy = *sxy = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double dx = p[2 * i] - cx, dy = p[2 * i + 1] - cy;
        *sxx += dx * dx;
        *syy += dy * dy;
        *sxy += dx * dy;
    }
}

// Points on one line (or fewer than one point) cannot carry a 2-D fit.
bool collinear(const float* p, int32_t n) {
    if (n < 1) return true;
    double sxx, syy, sxy;
    centralMoments(p, n, &sxx, &syy, &sxy);
    return !(std::fabs(sxx * syy - sxy * sxy) >= kDetEps);
}

// 4 |Sxx Syy - Sxy^2| / (Sxx + Syy)^2 of the n points: 4 l1 l2 / (l1 + l2)^2
// for the principal variances l1, l2, so it does not depend on the set's
// direction; 0 on a line, of order 1 for a well-spread set, and of the order
// of the squared relative rounding of the coordinates for a set on a line up
// to that rounding.
double flatness(const float* p, int32_t n) {
    double sxx, syy, sxy;
    centralMoments(p, n, &sxx, &syy, &sxy);
    const double tr = sxx + syy;
    return 4.0 * std::fabs(sxx * syy - sxy * sxy) / (tr * tr);
}

void mul3(const float* A, const float* B, float* C) { _QXBM_Mul_32f(A, 3, 3, B, 3, 3, C, 3, QXBI_SIZE{3, 3}); }

// out = (A B C) / element 8; all zeros and false when that element vanishes.
bool product3(const float* A, const float* B, const float* C, float* out) {
    float t[9], r[9];
    mul3(A, B, t);
    mul3(t, C, r);
    const float e8 = r[8];
    if (!(std::fabs(e8) >= kEps32)) {
        std::memset(out, 0, 9 * sizeof(float));
        return false;
    }
    for (int i = 0; i < 9; ++i) out[i] = r[i] / e8;
    return true;
}

void readParams(uint32_t kind, const float* M, float* p) {
    if (kind == 3) {
        p[0] = M[0];
        p[1] = M[1];
        p[2] = M[2];
        p[3] = M[5];
    } else {
        std::memcpy(p, M, static_cast<size_t>(qx::target::kindParams(kind)) * sizeof(float));
    }
}

// Orders NaN after every number, so the sort stays a strict weak order.
bool lessNanLast(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

int32_t regresFit(const float* p1, const float* p2, int32_t n, float H[9], float* meanDist, uint32_t* converged,
                  const QXBI_HOMO_REGRES_CFG* cfg, const RegresBlocks& k) {
    if (collinear(p1, n) || collinear(p2, n) || !qx::target::rowsFit(n)) return 0;
    const uint32_t kind = cfg->modelKind;
    const int32_t np = qx::target::kindParams(kind);
    // Three places off one line pass the test above but leave a
    // homography's eight parameters undetermined.
    if (!qx::target::distinctPairsAtLeast(p1, p2, n, np / 2)) return 0;
    qx::target::normalize32f(p1, n, k.n1, k.T1, 1.0f);
    qx::target::normalize32f(p2, n, k.n2, k.T2, 1.0f);
    const uint64_t rowLen = static_cast<uint64_t>(np);
    qx::target::modelRows(k.n1, k.n2, n, np, k.A, k.b);
    float T1inv[9], T2inv[9];
    if (!qx::target::invert3x3(k.T1, T1inv) || !qx::target::invert3x3(k.T2, T2inv)) return 0;
    float par[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    float M[9];
    if (cfg->start == 0) {
        const QXB_ALG_STATUS st = QXBM_LeastSquare_32f(k.A, k.b, 2 * n, par, np, k.ls);
        if (st != QXB_STS_OK && st != QXB_STS_WARN) return 0;
        qx::target::refinePoorSolve32f(k.A, k.b, nullptr, 2 * n, np, par);
        qx::target::kindMatrix(kind, par, M);
        if (!product3(T2inv, M, k.T1, H)) return 0;
    }
    float Hn[9];
    if (!product3(k.T2, H, T1inv, Hn)) {
        std::memset(H, 0, 9 * sizeof(float));
        return 0;
    }
    std::memcpy(H, Hn, sizeof Hn);
    readParams(kind, Hn, par);

    *converged = 0;
    const int32_t rows = 2 * n;
    for (int32_t it = 0; it < cfg->maxIter; ++it) {
        float kept[8];
        std::memcpy(kept, par, sizeof kept);
        qx::target::kindMatrix(kind, par, M);
        float Mi[9];
        if (!qx::target::invert3x3(M, Mi)) return 0;
        for (int32_t i = 0; i < n; ++i) {
            const float u = k.n2[2 * i], v = k.n2[2 * i + 1];
            const float w = Mi[6] * u + Mi[7] * v + Mi[8];
            const float dx = (Mi[0] * u + Mi[1] * v + Mi[2]) / w - k.n1[2 * i];
            const float dy = (Mi[3] * u + Mi[4] * v + Mi[5]) / w - k.n1[2 * i + 1];
            k.resid[i] = std::sqrt(dx * dx + dy * dy);
        }
        std::memcpy(k.sorted, k.resid, static_cast<size_t>(n) * sizeof(float));
        std::nth_element(k.sorted, k.sorted + n / 2, k.sorted + n, lessNanLast);
        const float sigma = 1.4825797f * k.sorted[n / 2];
        const float c = sigma * cfg->weightConst;
        for (int32_t i = 0; i < n; ++i) {
            const float r = k.resid[i];
            float w = 1.0f;
            if (cfg->weightFunc == 2) {
                const float rp = r + kEps32;
                w = (-c <= rp && rp <= c) ? 1.0f : c / std::fabs(rp);
            } else if (cfg->weightFunc == 3) {
                if (-c <= r && r <= c) {
                    const float t = 1.0f - r * r / (c * c + kEps32);
                    w = t * t;
                } else {
                    w = kEps32;
                }
            }
            k.weights[2 * i] = w;
            k.weights[2 * i + 1] = w;
        }
        for (int32_t j = 0; j < np; ++j)
            for (int32_t i = 0; i < rows; ++i)
                k.atw[static_cast<uint64_t>(j) * static_cast<uint64_t>(rows) + static_cast<uint64_t>(i)] =
                    k.A[static_cast<uint64_t>(i) * rowLen + static_cast<uint64_t>(j)] * k.weights[i];
        _QXBM_Mul_32f(k.atw, rows, rows, k.A, np, np, k.atwa, np, QXBI_SIZE{np, np});
        _QXBM_Mul_32f(k.atw, rows, rows, k.b, 1, 1, k.atwb, 1, QXBI_SIZE{1, np});
        const QXB_ALG_STATUS st = QXBM_LeastSquare_32f(k.atwa, k.atwb, np, par, np, k.ls);
        if (st != QXB_STS_OK && st != QXB_STS_WARN) return 0;
        qx::target::refinePoorSolve32f(k.A, k.b, k.weights, rows, np, par);
        float d2 = 0;
        for (int32_t j = 0; j < np; ++j) d2 += (kept[j] - par[j]) * (kept[j] - par[j]);
        if (std::sqrt(d2) < cfg->tolerance) {
            *converged = 1;
            break;
        }
    }
    qx::target::kindMatrix(kind, par, M);
    if (!product3(T2inv, M, k.T1, H)) return 0;
    float Hi[9];
    if (!qx::target::invert3x3(H, Hi)) return 0;
    float sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float u = p2[2 * i], v = p2[2 * i + 1];
        const float w = Hi[6] * u + Hi[7] * v + Hi[8];
        const float dx = (Hi[0] * u + Hi[1] * v + Hi[2]) / w - p1[2 * i];
        const float dy = (Hi[3] * u + Hi[4] * v + Hi[5]) / w - p1[2 * i + 1];
        sum += std::sqrt(dx * dx + dy * dy);
    }
    *meanDist = sum / static_cast<float>(n);
    return 1;
}

// The exponent e of the unit 2^e in which the n points have a mean distance
// from their centre in (1/2, 1] (0 when there is none to take).
int unitExponent(const float* p, int32_t n, const RegresBlocks& k) {
    qx::target::normalize32f(p, n, k.n1, k.T1, 1.0f);
    const float s = k.T1[0];
    if (!std::isnormal(s) || s < 0.0f) return 0;
    return -std::ilogb(s);
}

// dst = p 2^-e for the n points when every product is exact (dst may be p);
// false, dst untouched, otherwise.
bool scaledPoints(const float* p, int32_t n, int e, float* dst) {
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i) {
        const float v = std::ldexp(p[i], -e);
        if (!std::isfinite(v) || std::ldexp(v, e) != p[i]) return false;
    }
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i) dst[i] = std::ldexp(p[i], -e);
    return true;
}

// out = D2 H D1^-1 with Dk = diag(2^-ek, 2^-ek, 1): a map between the
// caller's units taken to the units 2^e1 (first set) and 2^e2 (second
// set); called with (-e1, -e2) it brings a map back. False when a product
// is not exact.
bool scaledMap(const float H[9], int e1, int e2, float out[9]) {
    const int ex[9] = {e1 - e2, e1 - e2, -e2, e1 - e2, e1 - e2, -e2, e1, e1, 0};
    for (int i = 0; i < 9; ++i) {
        out[i] = std::ldexp(H[i], ex[i]);
        if (!std::isfinite(out[i]) || std::ldexp(out[i], -ex[i]) != H[i]) return false;
    }
    return true;
}

// The fit, and where it refuses, the fit again in units 2^e1 and 2^e2 in
// which each set's mean distance from its centre lies in (1/2, 1].
// Sets spread over a millionth of a unit fail the collinearity test (its
// bound is absolute) and sets spread over some hundred million units fail
// the inverse of the normalisation (its determinant s^2 is absolute too),
// although the problem is as well posed as in pixels. The normalised points
// of the rescaled sets are the same bit for bit; the map is brought back as
// H = D2^-1 H' D1 and the mean distance as 2^e1 times the one found, all
// scalings exact. Only sets the plain fit refuses reach the second fit; when
// it refuses too, the caller's outputs are those of the plain fit. The
// scaled copies go to the blocks of the float copies (already holding the
// points in the 32s form, which the plain fit no longer needs).
int32_t regresFitAnyUnit(const float* p1, const float* p2, int32_t n, float H[9], float* meanDist, uint32_t* converged,
                         const QXBI_HOMO_REGRES_CFG* cfg, const RegresBlocks& k) {
    float start[9];
    std::memcpy(start, H, sizeof start);
    const int32_t plain = regresFit(p1, p2, n, H, meanDist, converged, cfg, k);
    if (plain == 1 || n < 1 || !qx::target::rowsFit(n)) return plain;
    const int e1 = unitExponent(p1, n, k), e2 = unitExponent(p2, n, k);
    if (e1 == 0 && e2 == 0) return plain;
    float Hs[9];
    if (cfg->start != 0 && !scaledMap(start, e1, e2, Hs)) return plain;
    if (!scaledPoints(p1, n, e1, k.f1) || !scaledPoints(p2, n, e2, k.f2)) return plain;
    // The collinearity bound of the plain fit is absolute, and in units where
    // the sets spread over about 1 it no longer tells a set on a line whose
    // coordinates were rounded (or whose deviations round in double) from a
    // well-spread one: the second fit takes only sets plainly off a line.
    if (!(flatness(k.f1, n) >= kMinFlatness) || !(flatness(k.f2, n) >= kMinFlatness)) return plain;
    float md = 0;
    uint32_t conv = 0;
    if (regresFit(k.f1, k.f2, n, Hs, &md, &conv, cfg, k) != 1) return plain;
    float back[9];
    if (!scaledMap(Hs, -e1, -e2, back)) return plain;
    const float mdBack = std::ldexp(md, e1);
    if (!std::isfinite(mdBack)) return plain;
    std::memcpy(H, back, sizeof back);
    *meanDist = mdBack;
    *converged = conv;
    return 1;
}

QXB_ALG_STATUS checkRegres(const void* p1, const void* p2, int32_t n, const float* H, const float* meanDist,
                           const uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, const void* buffer) {
    if (!p1 || !p2 || !converged || !meanDist || !H || !buffer || !cfg) return QXB_STS_ERR_NULL_PTR;
    if (n < 4 || cfg->modelKind < 1 || cfg->modelKind > 3 || cfg->weightFunc < 1 || cfg->weightFunc > 3 ||
        cfg->maxIter < 1 || cfg->start > 1)
        return QXB_STS_ERR_BAD_ARG;
    if (!qx::target::aligned4(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return QXB_STS_OK;
}

QXB_ALG_STATUS checkedRegresSize(int32_t n, uint64_t* size) {
    if (size == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (n < 4) return QXB_STS_ERR_BAD_ARG;
    if (!qx::target::rowsFit(n)) return QXB_STS_ERR_OVERFLOW;
    *size = regresSize(n);
    return QXB_STS_OK;
}

}  // namespace

extern "C" {

void _QXBI_HomoEstRegresBufferSize_32f(int32_t n, uint64_t* size) { *size = regresSize(n); }
void _QXBI_HomoEstRegresBufferSize_32s(int32_t n, uint64_t* size) { *size = regresSize(n); }
QXB_ALG_STATUS QXBI_HomoEstRegresBufferSize_32f(int32_t n, uint64_t* size) { return checkedRegresSize(n, size); }
QXB_ALG_STATUS QXBI_HomoEstRegresBufferSize_32s(int32_t n, uint64_t* size) { return checkedRegresSize(n, size); }

int32_t _QXBI_HomoEstRegres_32f(const float* pts1, const float* pts2, int32_t n, float H[9], float* meanDist,
                                uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer) {
    // The blocks hold f32 arrays: a scratch off that boundary is refused.
    if (n < 1 || !qx::target::aligned4(buffer)) return 0;
    return regresFitAnyUnit(pts1, pts2, n, H, meanDist, converged, cfg, carve(buffer, n));
}

int32_t _QXBI_HomoEstRegres_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], float* meanDist,
                                uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer) {
    if (n < 1 || !qx::target::aligned4(buffer)) return 0;
    const RegresBlocks k = carve(buffer, n);
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i) {
        k.f1[i] = static_cast<float>(pts1[i]);
        k.f2[i] = static_cast<float>(pts2[i]);
    }
    return regresFitAnyUnit(k.f1, k.f2, n, H, meanDist, converged, cfg, k);
}

QXB_ALG_STATUS QXBI_HomoEstRegres_32f(const float* pts1, const float* pts2, int32_t n, float H[9], float* meanDist,
                                      uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer) {
    const QXB_ALG_STATUS st = checkRegres(pts1, pts2, n, H, meanDist, converged, cfg, buffer);
    if (st != QXB_STS_OK) return st;
    return _QXBI_HomoEstRegres_32f(pts1, pts2, n, H, meanDist, converged, cfg, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

QXB_ALG_STATUS QXBI_HomoEstRegres_32s(const int32_t* pts1, const int32_t* pts2, int32_t n, float H[9], float* meanDist,
                                      uint32_t* converged, const QXBI_HOMO_REGRES_CFG* cfg, void* buffer) {
    const QXB_ALG_STATUS st = checkRegres(pts1, pts2, n, H, meanDist, converged, cfg, buffer);
    if (st != QXB_STS_OK) return st;
    return _QXBI_HomoEstRegres_32s(pts1, pts2, n, H, meanDist, converged, cfg, buffer) == 1 ? QXB_STS_OK : QXB_STS_ERR;
}

void QXBI_PerspectRemoveBufferSize(uint64_t* size) { *size = QXBI_PERSPECT_REMOVE_BUFFER_SIZE; }

int32_t QXBI_PerspectRemove(const float* dstPts, const float* srcPts, int32_t n, const uint8_t* src, int32_t srcStep,
                            QXBI_SIZE srcSize, int32_t dstStep, QXBI_SIZE dstSize, float H[9], uint8_t* dst,
                            int32_t* status, void* buffer) {
    // The fixed scratch holds the least squares of at most 64 pairs, in f32
    // arrays (a scratch off their boundary is refused).
    if (n < 4 || n > 64 || !qx::target::aligned4(buffer)) {
        *status = 0;
        return 0;
    }
    const int32_t ok = _QXBI_CalibHomoEstLs_32f(dstPts, srcPts, n, 1, H, static_cast<uint8_t*>(buffer) + 128);
    *status = ok;
    if (ok != 1 || dstSize.height < 1) return ok;
    // ceil(u) < width holds exactly when u <= width - 1 (integral bound).
    // Above 2^24 the f32 difference may round up to the width itself: the
    // bound is then the float just below, so a sample never reads past the
    // last column or row (the same bound wherever the difference is exact).
    auto lastOf = [](int32_t side) {
        const float last = static_cast<float>(side) - 1.0f;
        return static_cast<double>(last) > static_cast<double>(side) - 1.0 ? std::nextafter(last, 0.0f) : last;
    };
    const float lastX = lastOf(srcSize.width), lastY = lastOf(srcSize.height);
    // Positions are mapped in blocks of kBlock pixels with the expression of
    // _QXBI_HomographTransform_32f (same operations, same order), which the
    // compiler can vectorise; the sampling follows pixel by pixel.
    constexpr int32_t kBlock = 64;
    // Byte values as floats (exact), read instead of converting per sample.
    static const std::array<float, 256> kByteAsFloat = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<float>(i);
        return t;
    }();
    float U[kBlock], V[kBlock];
    for (int32_t y = 0; y < dstSize.height; ++y) {
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
        const float fy = static_cast<float>(y);
        const float ry = H[1] * fy, sy = H[4] * fy, wy = H[7] * fy;
        for (int32_t xb = 0; xb < dstSize.width; xb += kBlock) {
            const int32_t m = dstSize.width - xb < kBlock ? dstSize.width - xb : kBlock;
            for (int32_t i = 0; i < kBlock; ++i) {
                const float fx = static_cast<float>(xb + i);
                const float w = H[6] * fx + wy + H[8];
                U[i] = (H[0] * fx + ry + H[2]) / w;
                V[i] = (H[3] * fx + sy + H[5]) / w;
            }
            for (int32_t i = 0; i < m; ++i) {
                const float u = U[i], v = V[i];
                const float* F = kByteAsFloat.data();
                uint8_t& o = out[xb + i];
                // floor(u) < 0 exactly when u < 0; NaN fails both tests, and
                // an infinite position fails the upper bound.
                if (!(u >= 0.0f) || !(v >= 0.0f) || !(u <= lastX) || !(v <= lastY)) {
                    o = 0;
                    continue;
                }
                // Non-negative and below the width: truncation is the floor,
                // and the ceiling is one more unless the value is integral.
                const int32_t x0 = static_cast<int32_t>(u), y0 = static_cast<int32_t>(v);
                const float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
                const int32_t x1 = fx0 < u ? x0 + 1 : x0, y1 = fy0 < v ? y0 + 1 : y0;
                const uint8_t* r0 = src + static_cast<int64_t>(y0) * srcStep;
                const uint8_t* r1 = src + static_cast<int64_t>(y1) * srcStep;
                // The neighbours are one apart, so the divisions by dx = 1
                // and dy = 1 are exact and left out.
                float v0, v1;
                if (x1 == x0) {
                    v0 = F[r0[x0]];
                    v1 = F[r1[x0]];
                } else {
                    const float fx1 = static_cast<float>(x1);
                    v0 = F[r0[x0]] * (fx1 - u) + F[r0[x1]] * (u - fx0);
                    v1 = F[r1[x0]] * (fx1 - u) + F[r1[x1]] * (u - fx0);
                }
                const float val = (y1 == y0) ? v0 : (static_cast<float>(y1) - v) * v0 + (v - fy0) * v1;
                o = static_cast<uint8_t>(static_cast<int32_t>(val));
            }
        }
    }
    return 1;
}

}  // extern "C"
