// Plane fitting in double precision: three points, least squares, RANSAC
// with a least-squares refit, principal components, and the fit quality.
#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qx_scratch.h"
#include "qxb3d_geo.h"
#include "qxb3d_math.h"

namespace qx::stereo {
namespace {

// The RANSAC sampler's multiply-with-carry state, one per thread and never
// reset: each thread starts at (2^64 - 1) / 10^8 rounded down and runs its
// own sequence, so concurrent fits (two engines' calibration corrections on
// two threads) neither race nor disturb each other's samples.
thread_local uint64_t gSamplerState = 0x2AF31DC461ull;

constexpr uint64_t kMwcMul = 0xF83F630Aull;
constexpr int32_t kMaxDrawsPerSample = 9999;
// The refit runs this many bytes into the RANSAC work buffer.
constexpr uint64_t kRefitOffset = 112;
constexpr uint64_t kNormalBlock = 128;
constexpr uint64_t kInvWorkBytes = 768;

inline uint64_t nextState(uint64_t s) { return s == 0 ? kMwcMul : (s & 0xFFFFFFFFull) * kMwcMul + (s >> 32); }

inline double planeValue(const double* pl, const double* p) {
    return pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3];
}
// Length of the normal (a, b, c). Coefficients from about 1.3e154 on square
// beyond the double range (a three-point plane of points some 1e77 apart has
// such a normal); the plain sum then overflows, and the length is formed
// again from the coefficients divided by the largest of them.
inline double normalLength(const double* pl) {
    const double l = std::sqrt(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]);
    if (!std::isinf(l)) return l;
    const double m = std::max({std::fabs(pl[0]), std::fabs(pl[1]), std::fabs(pl[2])});
    if (!std::isfinite(m)) return l;
    const double a = pl[0] / m, b = pl[1] / m, c = pl[2] / m;
    return m * std::sqrt(a * a + b * b + c * c);
}

// The plane through three points as the three-point fit defines it:
// n = (p1 - p0) x (p2 - p0), (n, -n . p0), negated when n.z < 0.
void threePointPlane(const double* points, double plane[4]) {
    const double* p0 = points;
    const double* p1 = points + 3;
    const double* p2 = points + 6;
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    double n[3];
    _QXB3D_MATH_VEC_Cross3_64f(e1, e2, n);
    plane[0] = n[0];
    plane[1] = n[1];
    plane[2] = n[2];
    plane[3] = -(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]);
    if (n[2] < 0.0) {
        for (int k = 0; k < 4; ++k) plane[k] = -plane[k];
    }
}

// The three-point plane from the differences p1 - p0 and p2 - p0 multiplied
// by 2^-e, e the exponent of the largest of them: (n', -n' . p0), negated
// when n'.z < 0. `plane` stays when the points coincide, when the scaled
// normal is zero, when a coefficient is not finite, or with `needD` when the
// scaled d is 0.
void planeOfSmallSpread(const double* points, double plane[4], bool needD) {
    const double* p0 = points;
    double e1[3], e2[3];
    double big = 0.0;
    for (int k = 0; k < 3; ++k) {
        e1[k] = points[3 + k] - p0[k];
        e2[k] = points[6 + k] - p0[k];
        big = std::max({big, std::fabs(e1[k]), std::fabs(e2[k])});
    }
    if (!(big > 0.0) || !std::isfinite(big)) return;
    const int e = std::ilogb(big);
    for (int k = 0; k < 3; ++k) {
        e1[k] = std::ldexp(e1[k], -e);
        e2[k] = std::ldexp(e2[k], -e);
    }
    double n[3];
    _QXB3D_MATH_VEC_Cross3_64f(e1, e2, n);
    if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) return;
    double pl[4] = {n[0], n[1], n[2], -(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2])};
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(pl[k])) return;
    if (needD && pl[3] == 0.0) return;
    if (n[2] < 0.0) {
        for (int k = 0; k < 4; ++k) pl[k] = -pl[k];
    }
    std::memcpy(plane, pl, sizeof pl);
}

// A spread whose second-largest principal variance is below this fraction of
// the largest holds its points on a line (or at one place) up to rounding:
// no plane is determined. Rounding alone leaves the ratio near n·eps for
// exactly collinear points; a strip 10^5 times longer than wide is still taken
// for a line.
constexpr double kLineSpread = 1e-10;

// Mean and centred scatter (sums of outer products about the mean) of n
// points multiplied by f (a power of two; 1 takes them as they are); false
// when there is none or the scatter is not finite.
bool centredScatter(const double* p, int32_t n, double m[3], double s[9], double f = 1.0) {
    if (n < 1) return false;
    m[0] = m[1] = m[2] = 0.0;
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) m[k] += p[3 * static_cast<int64_t>(i) + k] * f;
    for (int k = 0; k < 3; ++k) m[k] /= n;
    for (int k = 0; k < 9; ++k) s[k] = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d[3] = {p[3 * static_cast<int64_t>(i)] * f - m[0], p[3 * static_cast<int64_t>(i) + 1] * f - m[1],
                             p[3 * static_cast<int64_t>(i) + 2] * f - m[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s[3 * r + c] += d[r] * d[c];
    }
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(s[k])) return false;
    return true;
}

// The scatter of points some 1e154 apart and more squares beyond the double
// range, and the sums of points near its ends overflow. For such finite
// points *f becomes 2^-e, e the exponent of their largest coordinate, and
// the mean and scatter are those of the points times *f, where nothing
// overflows; *f stays 1 when the plain scatter is finite. False when a
// point is not finite (or there is none).
bool scatterAtAnyScale(const double* p, int32_t n, double m[3], double s[9], double* f) {
    *f = 1.0;
    if (centredScatter(p, n, m, s)) return true;
    if (n < 1) return false;
    double big = 0.0;
    for (int64_t i = 0; i < 3 * static_cast<int64_t>(n); ++i) {
        if (!std::isfinite(p[i])) return false;
        big = std::max(big, std::fabs(p[i]));
    }
    if (big == 0.0) return false;
    *f = std::ldexp(1.0, -std::ilogb(big));
    return centredScatter(p, n, m, s, *f);
}

// The fits test their pivots, eigenvalues and normals against DBL_EPSILON, a
// fixed bound: points whose coordinates all lie far below 1 (a unit much
// larger than the scene) fall below it from about 1e-9 on, and the products
// of the line test underflow, although the same points in a unit a power of
// two smaller fit. A fit refused at the plain scale is therefore made once
// more on the points times this factor, a power of two that brings their
// largest coordinate to [1, 2) (at most 2^1023); 1 when that cannot help: a
// coordinate from 1 on, no point, all zero, or one that is not finite.
double smallUnitFactor(const double* p, int32_t n) {
    double big = 0.0;
    for (int64_t i = 0; i < 3 * static_cast<int64_t>(n); ++i) {
        if (!std::isfinite(p[i])) return 1.0;
        big = std::max(big, std::fabs(p[i]));
    }
    if (!(big > 0.0) || big >= 1.0) return 1.0;
    return std::ldexp(1.0, std::min(-std::ilogb(big), 1023));
}

// The fixed bounds test normals and eigenvalues of the points' spread, which
// moving the points does not change: a patch whose extent lies far below 1
// (some 1e-8 wide and less) fits at the origin through smallUnitFactor, but
// the same patch moved out to coordinates of 1 and more was refused. This
// factor, for a fit refused at the plain scale and at smallUnitFactor's, is
// the power of two that brings the points' largest extent along an axis to
// [1, 2), kept at most so large that every coordinate stays finite; 1 when
// that cannot help (an extent from 1 on, no extent, no point, or one that is
// not finite).
double spreadUnitFactor(const double* p, int32_t n) {
    if (n < 1) return 1.0;
    double lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
    double big = 0.0;
    for (int64_t i = 0; i < 3 * static_cast<int64_t>(n); ++i) {
        if (!std::isfinite(p[i])) return 1.0;
        lo[i % 3] = std::min(lo[i % 3], p[i]);
        hi[i % 3] = std::max(hi[i % 3], p[i]);
        big = std::max(big, std::fabs(p[i]));
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (!(extent > 0.0) || extent >= 1.0) return 1.0;
    // Coordinates below 2^1022 after the scaling, so sums of a few stay finite.
    const int e = std::min(-std::ilogb(extent), 1021 - std::ilogb(big));
    return e > 0 ? std::ldexp(1.0, e) : 1.0;
}

// Mean and scatter of the points at the scale a fit runs at: the plain one
// (unit 1, through scatterAtAnyScale, which sets *f) or the points times
// `unit` (*f = unit).
bool scatterAtUnit(const double* p, int32_t n, double unit, double m[3], double s[9], double* f) {
    if (unit == 1.0) return scatterAtAnyScale(p, n, m, s, f);
    *f = unit;
    return centredScatter(p, n, m, s, unit);
}

// True when a symmetric positive semi-definite scatter has rank one or zero
// up to rounding: the sum of its principal 2x2 minors (about the product of
// the two largest principal variances) is negligible against the squared
// trace (about the square of the largest).
// Both sides are products of two entries: for a scatter of points some 1e77
// apart they overflow, and inf > inf would call any spread linear. The test
// is then made again on the scatter divided by a power of 2 near its trace
// (which changes no ratio). linearTest is the test itself; *overflow tells
// whether its products left the range.
bool linearTest(const double s[9], bool* overflow) {
    const double t = s[0] + s[4] + s[8];
    const double minors = s[0] * s[4] - s[1] * s[3] + s[0] * s[8] - s[2] * s[6] + s[4] * s[8] - s[5] * s[7];
    *overflow = std::isinf(minors) || std::isinf(t * t);
    return !(minors > kLineSpread * t * t);
}
bool spreadIsLinear(const double s[9]) {
    bool overflow = false;
    const bool linear = linearTest(s, &overflow);
    if (!overflow) return linear;
    const double t = s[0] + s[4] + s[8];
    if (!(t > 0.0) || !std::isfinite(t)) return true;
    const int e = std::ilogb(t);
    double u[9];
    for (int k = 0; k < 9; ++k) u[k] = std::ldexp(s[k], -e);
    return linearTest(u, &overflow);
}

// Normal equations lose accuracy with their 1-norm condition number: the
// points' distances from the fitted plane grow by about the condition times
// DBL_EPSILON times the points' size, where the point matrix's QR solve
// holds them within a few units in the last place of the coordinates. Points
// gathered away from the origin relative to their spread (a unit patch 1000
// units out: condition about 3e9) would get a plane millions of such units
// off. Beyond 2^12 (a few hundred units at most) the fit is solved from the
// point matrix itself instead.
constexpr double kNormalCondLimit = 0x1p12;

// Largest column sum of absolute values of a 3 x 3 matrix.
double norm1of3x3(const double* m) {
    double best = 0.0;
    for (int c = 0; c < 3; ++c) best = std::max(best, std::fabs(m[c]) + std::fabs(m[3 + c]) + std::fabs(m[6 + c]));
    return best;
}

// Least squares of P s = rhs (P n x 3 row-major, n >= 3) by Householder QR,
// in place on P and rhs: its error grows with the condition of P, not with
// that of the normal equations (its square). Each column is scaled by its
// largest element before its reflection, so no square overflows. False when
// a column is dependent on the earlier ones or the solution is not finite.
bool qrSolve3(double* P, double* rhs, uint32_t n, double s[3]) {
    if (n < 3) return false;
    double r[3][3] = {};
    for (uint32_t k = 0; k < 3; ++k) {
        double big = 0.0;
        for (uint32_t i = k; i < n; ++i) big = std::max(big, std::fabs(P[3ull * i + k]));
        if (!(big > 0.0) || !std::isfinite(big)) return false;
        double ss = 0.0;
        for (uint32_t i = k; i < n; ++i) {
            P[3ull * i + k] /= big;
            ss += P[3ull * i + k] * P[3ull * i + k];
        }
        const double x0 = P[3ull * k + k];
        const double alpha = x0 > 0.0 ? -std::sqrt(ss) : std::sqrt(ss);
        P[3ull * k + k] = x0 - alpha;  // the reflection vector, v.v = 2 (ss - alpha x0)
        const double vv = 2.0 * (ss - alpha * x0);
        if (!(vv > 0.0)) return false;
        auto reflect = [&](double* col, uint64_t stride) {
            double d = 0.0;
            for (uint32_t i = k; i < n; ++i) d += P[3ull * i + k] * col[stride * i];
            const double f = 2.0 * d / vv;
            for (uint32_t i = k; i < n; ++i) col[stride * i] -= f * P[3ull * i + k];
        };
        for (uint32_t j = k + 1; j < 3; ++j) {
            reflect(P + j, 3);
            r[k][j] = P[3ull * k + j];
        }
        reflect(rhs, 1);
        r[k][k] = alpha * big;
    }
    for (int k = 2; k >= 0; --k) {
        double v = rhs[k];
        for (int j = k + 1; j < 3; ++j) v -= r[k][j] * s[j];
        s[k] = v / r[k][k];
    }
    return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]);
}

// The three-point plane with its overflow handling; `smallSpread` adds the
// handling of a normal or d below the normal double range (the RANSAC samples
// go without it: their own passes in a larger unit cover such samples, and
// their draws stay as they were).
void threePointEstimate(const double* points, double plane[4], bool smallSpread) {
    threePointPlane(points, plane);
    bool finite = true;
    for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(plane[k]);
    if (finite) {
        const double nmax = std::max({std::fabs(plane[0]), std::fabs(plane[1]), std::fabs(plane[2])});
        const bool shortNormal = nmax < DBL_MIN;
        if (!smallSpread || (!shortNormal && !(std::fabs(plane[3]) < DBL_MIN))) return;
        // The normal carries the square of the points' spread and d its
        // product with p0: for points less than about 1e-154 apart the
        // normal's products fall below the normal double range and lose their
        // bits or vanish, so that three points that are not collinear gave
        // the zeros of collinear ones; d does so for small patches near the
        // origin (a plane that misses the origin came out through it). The
        // normal is then formed from the differences multiplied by 2^-e (e
        // the exponent of the largest difference, so exactly), n' = n 2^-2e,
        // and the plane written as (n', -n' . p0), the plane scaled by 2^-2e.
        // Points that are collinear at that scale too keep the plain result,
        // and so does a d of 0 that stays 0 there (a plane through the
        // origin: for a normal within the range nothing else changes).
        planeOfSmallSpread(points, plane, !shortNormal);
        return;
    }
    // The normal carries the square of the points' spread and d its cube:
    // d overflows for points some 1e103 apart, the normal for 1e154, the
    // differences for points near the ends of the double range. Finite
    // points then give the same plane from the points divided by 2^e (e the
    // exponent of their largest coordinate, so exactly): n' = n 2^-2e, d' = d
    // 2^-3e, written as (n', d' 2^e), which is the plane scaled by 2^-2e, or
    // scaled further down by 2^-j when d' 2^e still overflows.
    double big = 0.0;
    for (int k = 0; k < 9; ++k) {
        if (!std::isfinite(points[k])) return;
        big = std::max(big, std::fabs(points[k]));
    }
    const int e = std::ilogb(big);
    double scaled[9];
    for (int k = 0; k < 9; ++k) scaled[k] = std::ldexp(points[k], -e);
    double pl[4];
    threePointPlane(scaled, pl);
    // |d'| < 2^8: the scaled coordinates lie below 2 in magnitude.
    const int j = std::isfinite(std::ldexp(pl[3], e)) ? 0 : 8;
    for (int k = 0; k < 3; ++k) plane[k] = std::ldexp(pl[k], -j);
    plane[3] = std::ldexp(pl[3], e - j);
}

}  // namespace
}  // namespace qx::stereo

using namespace qx::stereo;

extern "C" {

void _QXB3D_MATH_PF_ThreePointEstimate_64f(const double points[9], double plane[4]) {
    threePointEstimate(points, plane, true);
}

void _QXB3D_MATH_PF_LS_BufferLayout_64f(uint32_t n, void* base, void* blocks[8], uint64_t* total) {
    // n < 2^32: every count fits 64 bits.
    qx::common::ScratchCarver c(base);
    void* const p[8] = {c.take<double>(n, 3),      c.take<double>(n),         c.take<double>(n, 3),
                        c.takeBytes(kNormalBlock), c.takeBytes(kNormalBlock), c.takeBytes(kNormalBlock),
                        c.takeBytes(kNormalBlock), c.takeBytes(kInvWorkBytes)};
    if (blocks) std::copy(p, p + 8, blocks);
    *total = c.bytes();
}

void _QXB3D_MATH_PF_LSBufferSize_64f(uint32_t n, uint64_t* bytes) {
    _QXB3D_MATH_PF_LS_BufferLayout_64f(n, nullptr, nullptr, bytes);
}

}  // extern "C"

namespace qx::stereo {
namespace {

// The least-squares fit with the points times `unit` (1: as given; see
// smallUnitFactor).
int32_t lsFit(const QXB3D_MATH_PF_POINTS* pts, double plane[4], void* work, double unit) {
    const uint32_t n = pts->count > 0 ? static_cast<uint32_t>(pts->count) : 0;
    void* b[8];
    uint64_t total = 0;
    _QXB3D_MATH_PF_LS_BufferLayout_64f(n, work, b, &total);
    auto* P = static_cast<double*>(b[0]);
    auto* rhs = static_cast<double*>(b[1]);
    auto* Pt = static_cast<double*>(b[2]);
    auto* PtP = static_cast<double*>(b[3]);
    auto* inv = static_cast<double*>(b[4]);
    auto* Ptb = static_cast<double*>(b[5]);
    auto* s = static_cast<double*>(b[6]);
    const int32_t ni = static_cast<int32_t>(n);
    // Points on a line leave the normal matrix singular, but rounding keeps
    // its pivots above the solve's epsilon, which then returns an arbitrary
    // plane; points that are not finite leave it without meaning.
    double mean[3];
    double scatter[9];
    // Points too far apart for their scatter are fitted times f: the
    // solution s' of (f P) s' = -1 is s / f.
    double f = 1.0;
    if (!scatterAtUnit(pts->points, ni, unit, mean, scatter, &f) || spreadIsLinear(scatter)) return 0;
    if (f == 1.0) {
        if (n > 0) std::memcpy(P, pts->points, 24ull * n);
    } else {
        for (uint64_t i = 0; i < 3ull * n; ++i) P[i] = pts->points[i] * f;
    }
    for (uint32_t i = 0; i < n; ++i) rhs[i] = -1.0;
    _QXB3D_MATH_MAT_Transpose_64f(P, Pt, QXBI_SIZE{3, ni});
    _QXB3D_MATH_MAT_Mul_64f(Pt, QXBI_SIZE{ni, 3}, P, QXBI_SIZE{3, ni}, PtP, QXBI_SIZE{3, 3});
    _QXB3D_MATH_MAT_Mul_64f(Pt, QXBI_SIZE{ni, 3}, rhs, QXBI_SIZE{1, ni}, Ptb, QXBI_SIZE{1, 3});
    const int32_t ok = _QXB3D_MATH_MAT_Inv_64f(PtP, inv, QXBI_SIZE{3, 3}, b[7]);
    if (ok != 1) {
        // Points gathered far from the origin relative to their spread (a
        // patch 1/500 of a unit wide 65536 units out) leave the normal
        // matrix's two small eigenvalues at the rounding of its large one,
        // and its inverse may meet a pivot of 0 although the points
        // determine their plane: the point matrix (the copy in P, with
        // b = -1) decides. Points on a line were refused above; a point
        // matrix of rank below 3 still gives 0.
        if (!qrSolve3(P, rhs, n, s)) return ok;
    } else {
        _QXB3D_MATH_MAT_Mul_64f(inv, QXBI_SIZE{3, 3}, Ptb, QXBI_SIZE{1, 3}, s, QXBI_SIZE{1, 3});
        // Normal equations too ill-conditioned to hold the fit: solve from
        // the point matrix instead.
        if (!(norm1of3x3(PtP) * norm1of3x3(inv) <= kNormalCondLimit) && !qrSolve3(P, rhs, n, s)) return 0;
    }
    if (f != 1.0) {
        for (int k = 0; k < 3; ++k) s[k] *= f;
    }
    if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) return 0;
    if (s[2] > 0.0) {
        plane[0] = s[0];
        plane[1] = s[1];
        plane[2] = s[2];
        plane[3] = 1.0;
    } else {
        plane[0] = -s[0];
        plane[1] = -s[1];
        plane[2] = -s[2];
        plane[3] = -1.0;
    }
    return 1;
}

}  // namespace
}  // namespace qx::stereo

extern "C" {

int32_t _QXB3D_MATH_PF_LSEstimate_64f(const QXB3D_MATH_PF_POINTS* pts, double plane[4], void* work) {
    const int32_t plain = lsFit(pts, plane, work, 1.0);
    if (plain == 1) return plain;
    const double unit = smallUnitFactor(pts->points, pts->count > 0 ? pts->count : 0);
    return unit == 1.0 ? plain : lsFit(pts, plane, work, unit);
}

void _QXB3D_MATH_PF_Ransac_BufferLayout_64f(uint32_t n, void* base, void* blocks[9], uint64_t* total) {
    // The least-squares blocks, then the inlier points.
    uint64_t ls = 0;
    _QXB3D_MATH_PF_LS_BufferLayout_64f(n, base, blocks, &ls);
    qx::common::ScratchCarver c(base);
    c.takeBytes(ls);
    void* const points = c.take<double>(n, 3);
    if (blocks) blocks[8] = points;
    *total = c.bytes();
}

void _QXB3D_MATH_PF_RansacBufferSize_64f(uint32_t n, uint64_t* bytes) {
    _QXB3D_MATH_PF_Ransac_BufferLayout_64f(n, nullptr, nullptr, bytes);
}

}  // extern "C"

namespace qx::stereo {
namespace {

// The RANSAC sampling: up to `iterations` three-point samples (fewer as the
// confidence allows); each sample whose plane holds more points than the best
// so far is written to `plane`. The samples are fitted multiplied by `scale`
// (1: as given; see smallUnitFactor), the inliers counted on the points as
// given.
void ransacSamples(const double* p, int32_t n, int32_t iterations, double plane[4], double confidence,
                   double inlierDist, double scale) {
    int32_t limit = iterations;
    int32_t best = 0;
    for (int32_t k = 0; k < limit; ++k) {
        // Three distinct indices from this thread's state.
        uint64_t state = gSamplerState;
        int32_t idx[3];
        int32_t held = 0;
        for (int32_t draw = 0; draw < kMaxDrawsPerSample && held < 3; ++draw) {
            state = nextState(state);
            const int32_t i = static_cast<int32_t>((state & 0xFFFFFFFFull) % static_cast<uint64_t>(n));
            bool seen = false;
            for (int32_t m = 0; m < held; ++m) seen = seen || idx[m] == i;
            if (!seen) idx[held++] = i;
        }
        gSamplerState = state;
        if (held < 3) continue;
        double sample[9];
        for (int m = 0; m < 3; ++m) std::memcpy(sample + 3 * m, p + 3 * static_cast<int64_t>(idx[m]), 24);
        if (scale != 1.0) {
            for (double& v : sample) v *= scale;
        }
        double pl[4];
        threePointEstimate(sample, pl, false);
        const double l = normalLength(pl);
        if (l < DBL_EPSILON) continue;
        // The plane of the scaled samples, n . (scale p) + d = 0, is
        // n . p + d / scale = 0 for the points as given.
        if (scale != 1.0) pl[3] /= scale;
        const double unit[4] = {pl[0] / l, pl[1] / l, pl[2] / l, pl[3] / l};
        int32_t count = 0;
        for (int32_t i = 0; i < n; ++i)
            if (std::fabs(planeValue(unit, p + 3 * static_cast<int64_t>(i))) < inlierDist) ++count;
        if (count <= best) continue;
        std::memcpy(plane, pl, sizeof pl);
        const float e = static_cast<float>(n - count) / static_cast<float>(n);
        double w = 1.0 - static_cast<double>(e);
        w = w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
        double q = 1.0 - confidence;
        q = q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q);
        if (q < DBL_EPSILON) q = DBL_EPSILON;
        const double r = 1.0 - std::pow(w, 3.0);
        if (r < DBL_EPSILON) break;
        const double lr = std::log(r);
        const double lq = std::log(q);
        if (lr < 0.0 && -lq < static_cast<double>(limit) * -lr) limit = static_cast<int32_t>(std::round(lq / lr));
        best = count;
    }
}

}  // namespace
}  // namespace qx::stereo

extern "C" {

int32_t QXB3D_MATH_PF_RansacEstimate_64f(const QXB3D_MATH_PF_POINTS* pts, int32_t iterations, double plane[4],
                                         void* work, double confidence, double inlierDist) {
    if (!pts || !pts->points || !plane || !work) return static_cast<int32_t>(QXB_STS_ERR_NULL_PTR);
    const int32_t n = pts->count;
    if (n < 3) return 0;
    // The inlier points and the refit are doubles in the work.
    if (!qx::common::aligned8(work)) return static_cast<int32_t>(QXB_STS_ERR_MEM_ADDR_ALIGN);
    const double* p = pts->points;
    ransacSamples(p, n, iterations, plane, confidence, inlierDist, 1.0);
    double l = normalLength(plane);
    if (l < DBL_EPSILON) {
        // No sample gave a normal: again with the samples in a larger unit
        // when the points' coordinates all lie below 1, and then with their
        // spread brought to unit order (a small patch away from the origin).
        const double unit = smallUnitFactor(p, n);
        if (unit != 1.0) {
            ransacSamples(p, n, iterations, plane, confidence, inlierDist, unit);
            l = normalLength(plane);
        }
        const double spread = spreadUnitFactor(p, n);
        if (l < DBL_EPSILON && spread > unit) {
            ransacSamples(p, n, iterations, plane, confidence, inlierDist, spread);
            l = normalLength(plane);
        }
        if (l < DBL_EPSILON) return static_cast<int32_t>(QXB_STS_ERR);
    }
    const double model[4] = {plane[0] / l, plane[1] / l, plane[2] / l, plane[3] / l};
    void* blocks[9];
    uint64_t total = 0;
    _QXB3D_MATH_PF_Ransac_BufferLayout_64f(static_cast<uint32_t>(n), work, blocks, &total);
    auto* inliers = static_cast<double*>(blocks[8]);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double* pi = p + 3 * static_cast<int64_t>(i);
        if (std::fabs(planeValue(model, pi)) < inlierDist) {
            std::memcpy(inliers + 3 * static_cast<int64_t>(m), pi, 24);
            ++m;
        }
    }
    const QXB3D_MATH_PF_POINTS in{pts->tag, m, inliers};
    double refit[4];
    const int32_t ok = _QXB3D_MATH_PF_LSEstimate_64f(&in, refit, static_cast<uint8_t*>(work) + kRefitOffset);
    if (ok != 1) return ok;
    std::memcpy(plane, refit, sizeof refit);
    return 1;
}

}  // extern "C"

namespace qx::stereo {
namespace {

// How far a computed normal n is from an eigenvector of the smallest
// eigenvalue of a symmetric 3 x 3 S, relative to the largest eigenvalue:
// with rho = n^T S n / n^T n, the larger of |S n - rho n| / |n| (0 for any
// eigenvector) and rho - lambda (0 for one of lambda). A normal beyond
// kNormalTol is rejected: 2^-20, 64 times sqrt(DBL_EPSILON), the closed
// form's rounding near a double root.
constexpr double kNormalTol = 0x1p-20;

double normalDefect(const double s[9], const double n[3], double lambda) {
    double sn[3];
    for (int i = 0; i < 3; ++i) sn[i] = s[3 * i] * n[0] + s[3 * i + 1] * n[1] + s[3 * i + 2] * n[2];
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    const double rho = (n[0] * sn[0] + n[1] * sn[1] + n[2] * sn[2]) / nn;
    double r = 0.0;
    for (int i = 0; i < 3; ++i) r += (sn[i] - rho * n[i]) * (sn[i] - rho * n[i]);
    return std::max(std::sqrt(r / nn), rho - lambda);
}

// The principal-component fit with the points times `unit` (1: as given;
// see smallUnitFactor).
int32_t pcaFit(const QXB3D_MATH_PF_POINTS* pts, double plane[4], double unit) {
    const int32_t n = pts->count;
    if (n < 3) return 0;
    double m[3];
    double s[9];
    // A point that is not finite, or points on a line (the fixed epsilon
    // below misses a line away from the origin, whose covariance rounding
    // keeps just off rank one), determine no plane.
    // Points too far apart for their scatter are fitted times f: the same
    // normal, and the mean (for d) divided by f at the end.
    double f = 1.0;
    if (!scatterAtUnit(pts->points, n, unit, m, s, &f) || spreadIsLinear(s)) return 0;
    for (double& v : s) v /= (n - 1);
    double values[3];
    _QXB3D_MATH_ComputeEigenValues33_64f(s, values);
    int32_t zeros = 0;
    for (double v : values) zeros += std::fabs(v) < DBL_EPSILON;
    if (zeros > 1) return 0;
    double lmin = values[0];
    if (values[1] < lmin) lmin = values[1];
    if (values[2] < lmin) lmin = values[2];
    double normal[3];
    _QXB3D_MATH_ComputeEigenVec33_64f(s, normal, lmin);
    // A repeated smallest eigenvalue (an isotropic spread) has no unique
    // normal: the eigenvector comes back as zeros.
    if (_QXB3D_MATH_VEC_Norm_64f(normal, 3) < 0.5) return 0;
    // Rounding rarely leaves those rows exactly parallel (a prism or cylinder
    // of points turned in space): their cross product is then noise, and the
    // unit vector made of it is no eigenvector of the smallest eigenvalue (a
    // plane tilted towards the long axis, not even a least-squares one). A
    // true one misses only by the closed form's rounding; beyond kNormalTol
    // the spread has no unique normal.
    // Measured on the scatter divided by a power of two near its largest
    // eigenvalue, whose products cannot leave the range.
    const double top = std::max({std::fabs(values[0]), std::fabs(values[1]), std::fabs(values[2])});
    const int e = std::ilogb(top);
    double su[9];
    for (int k = 0; k < 9; ++k) su[k] = std::ldexp(s[k], -e);
    if (!(normalDefect(su, normal, std::ldexp(lmin, -e)) <= kNormalTol * std::ldexp(top, -e))) return 0;
    double d = -(normal[0] * m[0] + normal[1] * m[1] + normal[2] * m[2]);
    if (f != 1.0) {
        d /= f;
        // A plane farther from the origin than the double range.
        if (!std::isfinite(d)) return 0;
    }
    plane[0] = normal[0];
    plane[1] = normal[1];
    plane[2] = normal[2];
    plane[3] = d;
    return 1;
}

}  // namespace
}  // namespace qx::stereo

extern "C" {

int32_t _QXB3D_MATH_PF_PCAEstimate_64f(const QXB3D_MATH_PF_POINTS* pts, double plane[4]) {
    const int32_t plain = pcaFit(pts, plane, 1.0);
    if (plain == 1 || pts->count < 3) return plain;
    const double unit = smallUnitFactor(pts->points, pts->count);
    const int32_t small = unit == 1.0 ? plain : pcaFit(pts, plane, unit);
    if (small == 1) return small;
    // A small patch away from the origin: the spread brought to unit order.
    const double spread = spreadUnitFactor(pts->points, pts->count);
    return spread > unit ? pcaFit(pts, plane, spread) : small;
}

void _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(const QXB3D_MATH_PF_POINTS* pts, const double plane[4], double* result) {
    double l = normalLength(plane);
    double sc[4] = {plane[0], plane[1], plane[2], plane[3]};
    if (!(l > DBL_EPSILON)) {
        // A normal shorter than DBL_EPSILON (the three-point plane of points
        // in a unit far larger than their spread has one of the square of
        // the spread) still gives a plane: its coefficients are divided by a
        // power of two near the largest of a, b and c, which is exact. Only a
        // normal of zeros, or one that is not a number, gives none.
        const double m = std::max({std::fabs(plane[0]), std::fabs(plane[1]), std::fabs(plane[2])});
        if (!(m > 0.0) || !std::isfinite(m) || !std::isfinite(plane[3])) {
            *result = DBL_MAX;
            return;
        }
        const int e = std::ilogb(m);
        for (int k = 0; k < 4; ++k) sc[k] = std::ldexp(plane[k], -e);
        l = normalLength(sc);
    }
    const double pl[4] = {sc[0] / l, sc[1] / l, sc[2] / l, sc[3] / l};
    double sum = 0.0;
    double largest = 0.0;
    for (int32_t i = 0; i < pts->count; ++i) {
        const double v = planeValue(pl, pts->points + 3 * static_cast<int64_t>(i));
        sum += v * v;
        largest = std::max(largest, std::fabs(v));
    }
    if ((std::isinf(sum) && std::isfinite(largest)) || (sum < DBL_MIN && largest > 0.0)) {
        // Distances from about 1.3e154 on square beyond the double range, and
        // all below about 1.5e-154 square below its normal part (losing their
        // bits, or vanishing into a quality of 0): the mean of the squares of
        // the distances divided by the largest one.
        sum = 0.0;
        for (int32_t i = 0; i < pts->count; ++i) {
            const double v = planeValue(pl, pts->points + 3 * static_cast<int64_t>(i)) / largest;
            sum += v * v;
        }
        *result = largest * std::sqrt(sum / pts->count);
        return;
    }
    *result = std::sqrt(sum / pts->count);
}

}  // extern "C"
