// Closed-form 3x3 eigenvalues and eigenvectors, and small double-precision
// vector operations.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "math_norm.h"
#include "qxb3d_math.h"

namespace qx::stereo {
namespace {

constexpr double kThird = 0.3333333333333333;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr QXBI_SIZE kSize33 = {3, 3};
// The eigenvector of a matrix whose elements (and eigenvalue) are all below
// this is found as if at unit scale: from here down the DBL_EPSILON added to
// the length of a cross product about the square of the scale shortens the
// vector by more than 2^-32.
constexpr double kSmallMatrix = 0x1p-10;
// Largest |B v| / (|B| |v|) of an eigenvector: 64 times sqrt(DBL_EPSILON), the
// closed-form eigenvalues' rounding near a double root.
constexpr double kEigenVecTol = 0x1p-20;

// How the closed form went at the matrix's own scale.
struct ClosedForm {
    bool singular;  // |det| below DBL_EPSILON: one root taken as 0
    bool overflow;  // a coefficient or discriminant left the double range
};

ClosedForm eigenValuesAsGiven(const double A[9], double values[3]) {
    const double a00 = A[0], a01 = A[1], a02 = A[2];
    const double a10 = A[3], a11 = A[4], a12 = A[5];
    const double a20 = A[6], a21 = A[7], a22 = A[8];
    // Characteristic polynomial l^3 - t l^2 + c l - d.
    const double t = a00 + a11 + a22;
    const double c = a00 * a11 - a01 * a10 + a00 * a22 - a02 * a20 + a11 * a22 - a21 * a12;
    const double d =
        a00 * a11 * a22 - a00 * a12 * a21 - a22 * a01 * a10 + a01 * a12 * a20 + a10 * a02 * a21 - a11 * a02 * a20;
    if (std::fabs(d) < DBL_EPSILON) {
        // One root is 0; the other two solve l^2 - t l + c = 0.
        const double disc = t * t - 4.0 * c;
        const double s = std::sqrt(disc > 0.0 ? disc : 0.0);
        values[0] = 0.0;
        values[1] = (t - s) * 0.5;
        values[2] = (t + s) * 0.5;
        return ClosedForm{true, !std::isfinite(disc)};
    }
    const double m = t * kThird;
    const double p = (c - t * m) * kThird;
    const double q = ((2.0 * m * m - c) * m + d) * 0.5;
    double r2;
    double cube;
    if (p > 0.0) {
        r2 = -0.0;
        cube = 0.0;
    } else {
        r2 = -p;
        cube = p * p * p;
    }
    const double disc = q * q + cube;
    const double s2 = disc > 0.0 ? -0.0 : -disc;
    const double r = std::sqrt(r2);
    const double s = std::sqrt(s2);
    const double phi = std::atan2(s, q) * kThird;
    const double cs = std::cos(phi);
    const double sn = std::sin(phi);
    double l0 = m + 2.0 * r * cs;
    double l1 = m - r * (cs + kSqrt3 * sn);
    double l2 = m - r * (cs - kSqrt3 * sn);
    if (l0 >= l1) {
        const double tmp = l0;
        l0 = l1;
        l1 = tmp;
    }
    if (l1 >= l2) {
        const double tmp = l1;
        l1 = l2;
        l2 = tmp;
        if (l0 >= l1) {
            const double tmp2 = l0;
            l0 = l1;
            l1 = tmp2;
        }
    }
    values[0] = l0;
    values[1] = l1;
    values[2] = l2;
    return ClosedForm{false, !std::isfinite(disc)};
}

// The largest magnitude of the nine elements (0 when none is finite and
// non-zero, or when one is not a number).
double largestMagnitude(const double a[9]) {
    double big = 0.0;
    for (int32_t k = 0; k < 9; ++k) {
        const double v = std::fabs(a[k]);
        if (!(v == v)) return 0.0;
        if (v > big) big = v;
    }
    return std::isfinite(big) ? big : 0.0;
}

// c = a x b as written. The eigenvector search uses it directly: it takes
// up products that overflow by rescaling the matrix itself.
inline void cross3(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// The exponent of the largest magnitude among n values into *e; false when
// one is not finite or all are 0.
bool scaleExponent(const double* v, int32_t n, int* e) {
    double big = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
        big = std::fmax(big, std::fabs(v[i]));
    }
    if (big == 0.0) return false;
    *e = std::ilogb(big);
    return true;
}

// The longest of the three cross products of B's rows (a later one replaces
// the choice only when strictly longer) into `out`; returns its length.
double longestRowProduct(const double b[9], double out[3]) {
    double cr[3][3];
    cross3(b, b + 3, cr[0]);
    cross3(b, b + 6, cr[1]);
    cross3(b + 3, b + 6, cr[2]);
    int32_t best = 0;
    double bestNorm = _QXB3D_MATH_VEC_Norm_64f(cr[0], 3);
    for (int32_t k = 1; k < 3; ++k) {
        const double nk = _QXB3D_MATH_VEC_Norm_64f(cr[k], 3);
        if (nk > bestNorm) {
            bestNorm = nk;
            best = k;
        }
    }
    for (int32_t k = 0; k < 3; ++k) out[k] = cr[best][k];
    return bestNorm;
}

}  // namespace
}  // namespace qx::stereo

using namespace qx::stereo;

extern "C" {

void _QXB3D_MATH_ComputeEigenValues33_64f(const double A[9], double values[3]) {
    // The singular test compares the determinant with a fixed DBL_EPSILON, and
    // the cubic's terms reach the sixth power of the elements: a matrix far
    // below unit scale is taken for singular (1e-6·diag(1, 2, 3) would give
    // 0, 3e-6, 3e-6) and one beyond about 1e51 overflows into NaN, or, on the
    // singular path, into a discriminant dropped as 0 (diag(0, 1e200, 2e200)
    // would give 0, 1.5e200, 1.5e200). Such a
    // matrix is solved again at unit scale, multiplied by a power of two (so
    // exactly), and its values scaled back; every other matrix keeps the
    // closed form's values as they are.
    const ClosedForm form = eigenValuesAsGiven(A, values);
    const double big = largestMagnitude(A);
    const bool finite = std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
    if (big == 0.0 || (finite && !form.overflow && !(form.singular && big < 1.0))) return;
    const int e = std::ilogb(big);
    double scaled[9];
    for (int32_t k = 0; k < 9; ++k) scaled[k] = std::ldexp(A[k], -e);
    eigenValuesAsGiven(scaled, values);
    for (int32_t k = 0; k < 3; ++k) values[k] = std::ldexp(values[k], e);
}

void _QXB3D_MATH_ComputeEigenVec33_64f(const double A[9], double vector[3], double lambda) {
    const double li[9] = {lambda, 0.0, 0.0, 0.0, lambda, 0.0, 0.0, 0.0, lambda};
    double b[9];
    _QXB3D_MATH_MAT_Subtract_64f(A, li, b, kSize33);
    double best[3];
    double bestNorm = longestRowProduct(b, best);
    // The products carry the square of the matrix's scale. Far below unit
    // scale the DBL_EPSILON added to their length is no longer negligible (the
    // vector comes out visibly shorter than 1, down to zero), and far above it
    // they overflow. Then B is taken again as if A were at unit scale,
    // multiplied by a power of two: the direction is the same and the length
    // is what a matrix of unit scale gives (1, or near 0 for a repeated
    // eigenvalue).
    double scale = largestMagnitude(A);
    const double lam = std::fabs(lambda);
    if (std::isfinite(lam) && lam > scale) scale = lam;
    if (scale != 0.0 && (scale < kSmallMatrix || !std::isfinite(bestNorm))) {
        const int e = std::ilogb(scale);
        for (double& v : b) v = std::ldexp(v, -e);
        bestNorm = longestRowProduct(b, best);
    }
    const double den = bestNorm + DBL_EPSILON;
    for (int32_t k = 0; k < 3; ++k) vector[k] = best[k] / den;
    // A repeated eigenvalue of a turned symmetric matrix leaves B of rank one
    // only up to rounding: its rows are then parallel but for noise, and the
    // product of two of them, normalised above, points anywhere (up to 0.4
    // of it along another eigenvalue's vector). A vector that B does not take
    // to about zero (|B v| above 2^-20 of B's largest entry times |v|) is no
    // eigenvector: the zero vector, as for a B of rank one.
    const double bmax = largestMagnitude(b);
    if (bmax > 0.0 && std::isfinite(bmax)) {
        const int e = std::ilogb(bmax);
        double bv2 = 0.0;
        double vv = 0.0;
        for (int32_t i = 0; i < 3; ++i) {
            double r = 0.0;
            for (int32_t j = 0; j < 3; ++j) r += std::ldexp(b[3 * i + j], -e) * vector[j];
            bv2 += r * r;
            vv += vector[i] * vector[i];
        }
        if (vv > 0.0 && !(std::sqrt(bv2) <= kEigenVecTol * std::ldexp(bmax, -e) * std::sqrt(vv))) {
            for (int32_t k = 0; k < 3; ++k) vector[k] = 0.0;
        }
    }
}

void _QXB3D_MATH_ComputeEigenValsVecs33_64f(const double A[9], double values[3], double vectors[9]) {
    _QXB3D_MATH_ComputeEigenValues33_64f(A, values);
    for (int32_t k = 0; k < 3; ++k) {
        double v[3];
        _QXB3D_MATH_ComputeEigenVec33_64f(A, v, values[k]);
        vectors[k] = v[0];
        vectors[3 + k] = v[1];
        vectors[6 + k] = v[2];
    }
}

double _QXB3D_MATH_VEC_Norm_64f(const double* v, int32_t n) { return qx::stereo::scaledL2Norm(v, int64_t{n}); }

void _QXB3D_MATH_VEC_Normalize_64f(double* v, int32_t n) {
    if (n <= 0) return;
    const double norm = _QXB3D_MATH_VEC_Norm_64f(v, n);
    // Below kSmallMatrix the DBL_EPSILON added to the length shortens the
    // result by more than 2^-32 (a vector of length 1e-20 came out 4.5e-5
    // long): such a vector is first multiplied by the power of two that
    // brings its length to [1, 2), which is exact, and then normalised as a
    // vector of unit order. A zero vector stays zero.
    if (norm > 0.0 && norm < kSmallMatrix) {
        const int e = std::ilogb(norm);
        for (int32_t i = 0; i < n; ++i) v[i] = std::ldexp(v[i], -e);
        const double den = _QXB3D_MATH_VEC_Norm_64f(v, n) + DBL_EPSILON;
        for (int32_t i = 0; i < n; ++i) v[i] = v[i] / den;
        return;
    }
    const double den = norm + DBL_EPSILON;
    for (int32_t i = 0; i < n; ++i) v[i] = v[i] / den;
}

double _QXB3D_MATH_VEC_Dot_64f(const double* a, const double* b, int32_t n) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += a[i] * b[i];
    if (std::isfinite(s)) return s;
    // Finite vectors whose products (from about 1.3e154 on) or running sum
    // overflow: the sum again over a / 2^ea and b / 2^eb, which stays well
    // inside the range, scaled back by 2^(ea + eb).
    int ea = 0, eb = 0;
    if (!scaleExponent(a, n, &ea) || !scaleExponent(b, n, &eb)) return s;
    double t = 0.0;
    for (int32_t i = 0; i < n; ++i) t += std::ldexp(a[i], -ea) * std::ldexp(b[i], -eb);
    return std::ldexp(t, ea + eb);
}

void _QXB3D_MATH_VEC_Cross3_64f(const double a[3], const double b[3], double c[3]) {
    cross3(a, b, c);
    if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2])) return;
    // Finite vectors whose products overflow (and may cancel): the product
    // of a / 2^ea and b / 2^eb scaled back by 2^(ea + eb); a component
    // beyond the range stays infinite.
    int ea = 0, eb = 0;
    if (!scaleExponent(a, 3, &ea) || !scaleExponent(b, 3, &eb)) return;
    double as[3], bs[3], cs[3];
    for (int k = 0; k < 3; ++k) {
        as[k] = std::ldexp(a[k], -ea);
        bs[k] = std::ldexp(b[k], -eb);
    }
    cross3(as, bs, cs);
    for (int k = 0; k < 3; ++k) c[k] = std::ldexp(cs[k], ea + eb);
}

void _QXB3D_MATH_VEC_Rodrigues3_64f(const double axis[3], double R[9], double theta) {
    const double k[9] = {0.0, -axis[2], axis[1], axis[2], 0.0, -axis[0], -axis[1], axis[0], 0.0};
    const double id[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    double sk[9];
    double kk[9];
    double first[9];
    _QXB3D_MATH_MAT_MulScalar_64f(k, sk, kSize33, std::sin(theta));
    _QXB3D_MATH_MAT_Add_64f(id, sk, first, kSize33);
    _QXB3D_MATH_MAT_Mul_64f(k, kSize33, k, kSize33, kk, kSize33);
    _QXB3D_MATH_MAT_MulScalar_64f(kk, kk, kSize33, 1.0 - std::cos(theta));
    _QXB3D_MATH_MAT_Add_64f(first, kk, R, kSize33);
}

}  // extern "C"
