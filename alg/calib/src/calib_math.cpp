// Calibration maths: matrix helpers, rotation angles, point thinning and
// pairing by board id (see qxbi_calib_math.h).
#include "qxbi_calib_math.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qx::calib {
namespace {

// The single-precision pi widened to double, as the angle folding uses it.
constexpr double kPiF = 3.1415927410125732;
constexpr int kMaxCorners = 2500;

// A sine argument outside (-1, 1) is replaced by its integer part (in
// floating point: arguments far outside the int range occur for input that
// is not a rotation).
double clampSine(double q) { return (q > -1.0 && q < 1.0) ? q : std::trunc(q); }

// Steps 2 and 3 of the conversion for a given a and its cosine.
void anglesBC(const double* r, double ca, double* b, double* c) {
    *b = std::asin(clampSine(r[1] / ca));
    if (ca * r[0] * std::cos(*b) < 0) *b = kPiF - *b;
    *c = std::asin(clampSine(r[5] / ca));
    if ((r[8] / ca) * std::cos(*c) < 0) *c = kPiF - *c;
}

// Largest element difference between R and the matrix of the angles
// (infinite when an element is NaN).
double rebuildError(const double* R, const double* angles) {
    double back[9];
    _QXBI_Calib_eulerian_to_matrix(angles, back);
    double e = 0.0;
    for (int i = 0; i < 9; ++i) {
        const double d = std::fabs(back[i] - R[i]);
        if (!(d <= e)) e = d;  // a NaN difference stays
    }
    return std::isnan(e) ? INFINITY : e;
}

// The angles' single-precision pi alone moves a rebuilt element by up to about
// 2e-7; a larger difference means the angles do not describe R.
constexpr double kRebuildTolerance = 1e-6;

// R R^T = I within tol (1e-9 unless given) and det R > 0: input that the
// angles must give back.
bool isRotation(const double* R, double tol = 1e-9) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double d = R[3 * i] * R[3 * j] + R[3 * i + 1] * R[3 * j + 1] + R[3 * i + 2] * R[3 * j + 2];
            if (!(std::fabs(d - (i == j ? 1.0 : 0.0)) <= tol)) return false;
        }
    const double det =
        R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) + R[2] * (R[3] * R[7] - R[4] * R[6]);
    return det > 0;
}

// hypot(r0, r1) = |cos a| below which b and c are also found from atan2:
// there the rounding of a = -asin(r2) moves cos(a) by more than 1e-10 of
// itself.
constexpr double kCosineBand = 1e-3;

// Distance of a sine from +-1 below which b or c are also found from atan2:
// there asin loses more than a quarter of the digits.
constexpr double kSineBand = 1e-6;

// cos a below which the angles take c = 0: the matrix of those angles then
// differs from R by about cos a at most.
constexpr double kLock = 1e-8;

// Orthonormality of a rotation whose elements were carried in single
// precision (every board pose is): R R^T = I within 1e-6.
constexpr double kSingleRotation = 1e-6;

// Angles from atan2 of the elements, a in [-pi/2, pi/2] (cos a >= 0), b and
// c folded into [-pi/2, 3pi/2]. Within kLock of a = +-pi/2, or always with
// lock set: c = 0 and b from the second row (R[3] = -sin b, R[4] = cos b
// there).
void anglesNearLock(const double* R, double* angles, bool lock = false) {
    const double ca = std::hypot(R[0], R[1]);
    const double a = std::atan2(-R[2], ca);
    double b = 0.0, c = 0.0;
    if (ca >= kLock && !lock) {
        b = std::atan2(R[1], R[0]);
        c = std::atan2(R[5], R[8]);
    } else {
        b = std::atan2(-R[3], R[4]);
    }
    const double halfPi = 0.5 * M_PI;
    if (b < -halfPi) b += 2 * M_PI;
    if (c < -halfPi) c += 2 * M_PI;
    angles[0] = a;
    angles[1] = b;
    angles[2] = c;
}

// b and c as anglesBC gives them, from atan2 of the elements instead of the
// sines r1 / ca and r5 / ca: only the sign of ca is used. The same branch
// results: an angle whose cosine is negative (r0 or r8 of the other sign than
// ca) is folded as pi_f - asin(sine), pi_f the single-precision pi.
void anglesBCFromAtan2(const double* r, double ca, double* b, double* c) {
    const double s = ca < 0 ? -1.0 : 1.0;
    auto fold = [](double t) {
        if (t > 0.5 * M_PI) return kPiF - (M_PI - t);
        if (t < -0.5 * M_PI) return kPiF - (-M_PI - t);
        return t;
    };
    *b = fold(std::atan2(s * r[1], s * r[0]));
    *c = fold(std::atan2(s * r[5], s * r[8]));
}

// The plain conversion: a = -asin(r2), b and c from the sines r1 / cos a and
// r5 / cos a, and the alternative a = asin(r2) + pi when the matrix of those
// angles disagrees in sign with R. With fromAtan2, b and c come from
// anglesBCFromAtan2 with the same cos a. *sineNearOne (when given) receives
// whether a sine of the plain b or c came within kSineBand of +-1.
void steps(const double* R, bool fromAtan2, double* angles, bool* sineNearOne = nullptr) {
    auto bc = [&](double ca, double* b, double* c) {
        if (fromAtan2) {
            anglesBCFromAtan2(R, ca, b, c);
            return;
        }
        anglesBC(R, ca, b, c);
        if (sineNearOne && (!(std::fabs(R[1] / ca) < 1.0 - kSineBand) || !(std::fabs(R[5] / ca) < 1.0 - kSineBand)))
            *sineNearOne = true;
    };
    const double a0 = std::asin(R[2]);
    double a = -a0;
    double b = 0.0, c = 0.0;
    bc(std::cos(a), &b, &c);
    const double first[3] = {a, b, c};
    double check[9];
    _QXBI_Calib_eulerian_to_matrix(first, check);
    bool agree = true;
    for (int i = 0; i < 9; ++i)
        if (check[i] * R[i] < 0) agree = false;
    if (!agree) {
        a = a0 + kPiF;
        bc(std::cos(a), &b, &c);
    }
    angles[0] = a;
    angles[1] = b;
    angles[2] = c;
}

}  // namespace
}  // namespace qx::calib

extern "C" {

void QXBI_Calib_Matrix_transpositon(const double* src, QXBI_SIZE size, double* dst) {
    const int32_t cols = size.width;
    const int32_t rows = size.height;
    if (rows < 1) return;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            dst[static_cast<int64_t>(j) * rows + i] = src[static_cast<int64_t>(i) * cols + j];
}

void QXBI_Calib_Matrix_eye(int32_t rows, int32_t cols, double* dst) {
    if (rows < 1 || cols < 1) return;
    const int64_t total = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < total; ++i) dst[i] = 0.0;
    const int32_t k = rows < cols ? rows : cols;
    for (int32_t i = 0; i < k; ++i) dst[static_cast<int64_t>(i) * cols + i] = 1.0;
}

void QXBI_Calib_NormL2_64f(const double* v, int32_t n, double* out) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    if (std::isinf(s) || s < DBL_MIN) {
        // The squares overflowed, or underflowed into the subnormal range or
        // to 0: sum them again scaled by the largest magnitude. Infinite or
        // NaN values, and all zeros, keep the plain sum's result.
        double m = 0.0;
        for (int32_t i = 0; i < n; ++i) m = std::fmax(m, std::fabs(v[i]));
        if (m > 0.0 && std::isfinite(m)) {
            double q = 0.0;
            for (int32_t i = 0; i < n; ++i) q += (v[i] / m) * (v[i] / m);
            *out = m * std::sqrt(q);
            return;
        }
    }
    *out = std::sqrt(s);
}

void _QXBI_Calib_eulerian_to_matrix(const double angles[3], double R[9]) {
    const double sa = std::sin(angles[0]), ca = std::cos(angles[0]);
    const double sb = std::sin(angles[1]), cb = std::cos(angles[1]);
    const double sc = std::sin(angles[2]), cc = std::cos(angles[2]);
    R[0] = ca * cb;
    R[1] = ca * sb;
    R[2] = -sa;
    R[3] = sa * cb * sc - sb * cc;
    R[4] = cb * cc + sa * sb * sc;
    R[5] = ca * sc;
    R[6] = sa * cb * cc + sb * sc;
    R[7] = sa * sb * cc - cb * sc;
    R[8] = ca * cc;
}

QXB_ALG_STATUS QXBI_Calib_eulerian_to_matrix(const double angles[3], double R[9]) {
    if (!angles || !R) return QXB_STS_ERR_NULL_PTR;
    _QXBI_Calib_eulerian_to_matrix(angles, R);
    return QXB_STS_OK;
}

void QXBI_Calib_eulerian_to_mat_invert(const double angles[3], double Rt[9]) {
    double R[9];
    _QXBI_Calib_eulerian_to_matrix(angles, R);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Rt[i * 3 + j] = R[j * 3 + i];
}

void _QXBI_Calib_matrix_to_eulerian(const double R[9], double angles[3]) {
    using namespace qx::calib;
    bool sineNearOne = false;
    steps(R, false, angles, &sineNearOne);
    // Near a = +-pi/2, a = -asin(r2) carries the rounding of r2 amplified by
    // 1 / cos a, so cos(a) is relatively off by about 1e-16 / cos^2 a: at
    // cos a = 1e-5 the sines r1 / cos a and r5 / cos a came out 1e-6 off, and
    // b, c and the matrix they give with them; closer still the sign check
    // could fail on such b and c and send a rotation to the alternative
    // solution. And a sine close to +-1 (b or c near +-pi/2) leaves asin only
    // half its digits, or is pushed beyond 1 by the cosine's rounding and
    // truncated: c = pi/2 - 1e-8 came back as pi/2, 1e-6 from it as far off
    // at a = 1.56. In both bands, for a rotation, b and c are found again from
    // atan2 of the elements (which needs only the sign of cos a) and those
    // angles are kept when they rebuild R more closely.
    if ((std::hypot(R[0], R[1]) < kCosineBand || sineNearOne) && isRotation(R)) {
        double fine[3];
        steps(R, true, fine);
        if (rebuildError(R, fine) < rebuildError(R, angles)) std::memcpy(angles, fine, sizeof fine);
    }
    // Within about 1e-4 of a = +-pi/2 the cosine of a is small enough that the
    // rounding of asin, and the single-precision pi of the alternative, leave
    // b and c far off: the angles may then describe another rotation, or be
    // NaN (a sine argument truncated to an integer beyond 1). For a rotation
    // whose angles do not give it back within kRebuildTolerance, the angles
    // come from atan2 of the elements instead, and are kept when they rebuild
    // R more closely. Within kLock of a = +-pi/2 only b - c (or b + c) is
    // fixed and rounding picks b and c: there a rotation always gets the
    // angles with c = 0, so that rotations alike get angles alike.
    const double err = rebuildError(R, angles);
    const bool atLock = std::hypot(R[0], R[1]) < kLock;
    if ((err > kRebuildTolerance || atLock) && isRotation(R)) {
        double alt[3];
        anglesNearLock(R, alt);
        if (atLock || rebuildError(R, alt) < err) std::memcpy(angles, alt, sizeof alt);
    } else if (err > kRebuildTolerance && isRotation(R, kSingleRotation)) {
        // A rotation only to single precision (a product of float poses): near
        // a = +-pi/2 its r2 lies a few 1e-8 beyond +-1, where asin gives NaN,
        // or as far inside, where a comes out about 1e-4 off. Of the atan2
        // angles and those with c = 0 (b - c or b + c is all that such a
        // matrix fixes there) the ones that rebuild R most closely are taken.
        double alt[3], lock[3];
        anglesNearLock(R, alt);
        anglesNearLock(R, lock, true);
        double best = err;
        for (const double* cand : {alt, lock}) {
            const double e = rebuildError(R, cand);
            if (e < best) {
                best = e;
                std::memcpy(angles, cand, 3 * sizeof(double));
            }
        }
    }
}

QXB_ALG_STATUS QXBI_Calib_matrix_to_eulerian(const double R[9], double angles[3]) {
    if (!R || !angles) return QXB_STS_ERR_NULL_PTR;
    _QXBI_Calib_matrix_to_eulerian(R, angles);
    return QXB_STS_OK;
}

void QXBI_Calib_point_sample_index(int32_t n, int32_t limit, int32_t* idx, int32_t* count) {
    if (n < 1 || limit < 1) {
        *count = 0;
        return;
    }
    if (n <= limit) {
        for (int32_t i = 0; i < n; ++i) idx[i] = i;
        *count = n;
        return;
    }
    if (limit == 1) {
        idx[0] = 0;
        *count = 1;
        return;
    }
    const float step = static_cast<float>(n - 1) / static_cast<float>(limit - 1);
    for (int32_t i = 0; i < limit; ++i) {
        const float pos = static_cast<float>(i) * step;
        // Near the top of the int range the single-precision position can
        // round up to 2^31, past what an int32_t holds: clamp in 64 bits.
        const int64_t k = static_cast<int64_t>(std::round(pos));
        idx[i] = static_cast<int32_t>(std::min<int64_t>(k, n - 1));
    }
    *count = limit;
}

void _QXBI_same_obj_point_corner_get(const float* pointsA, const int32_t* idsA, int32_t nA, const float* pointsB,
                                     const int32_t* idsB, int32_t nB, float* outPointsA, int32_t* outIdsA,
                                     float* outPointsB, int32_t* outIdsB, int32_t* count) {
    using qx::calib::kMaxCorners;
    if (nA == kMaxCorners && nB == kMaxCorners) {
        std::memcpy(outPointsA, pointsA, sizeof(float) * 2 * kMaxCorners);
        std::memcpy(outIdsA, idsA, sizeof(int32_t) * 2 * kMaxCorners);
        std::memcpy(outPointsB, pointsB, sizeof(float) * 2 * kMaxCorners);
        std::memcpy(outIdsB, idsB, sizeof(int32_t) * 2 * kMaxCorners);
        *count = kMaxCorners;
        return;
    }
    int32_t i = 0, j = 0, k = 0, steps = 0;
    while (i < nA && j < nB && steps < kMaxCorners) {
        ++steps;
        const int64_t keyA = static_cast<int64_t>(idsA[2 * i + 1]) * 50 + idsA[2 * i];
        const int64_t keyB = static_cast<int64_t>(idsB[2 * j + 1]) * 50 + idsB[2 * j];
        if (keyA < keyB) {
            ++i;
        } else if (keyA > keyB) {
            ++j;
        } else {
            outPointsA[2 * k] = pointsA[2 * i];
            outPointsA[2 * k + 1] = pointsA[2 * i + 1];
            outIdsA[2 * k] = idsA[2 * i];
            outIdsA[2 * k + 1] = idsA[2 * i + 1];
            outPointsB[2 * k] = pointsB[2 * j];
            outPointsB[2 * k + 1] = pointsB[2 * j + 1];
            outIdsB[2 * k] = idsB[2 * j];
            outIdsB[2 * k + 1] = idsB[2 * j + 1];
            ++k;
            ++i;
            ++j;
        }
    }
    *count = k;
}

}  // extern "C"
