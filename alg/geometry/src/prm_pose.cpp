// Rotation conversions and quaternion operations, one template per twin.
//
// R2V keeps the direct formulas (angle from acos of (t - 1)/2, axis from the
// skew part) where they are accurate. Towards the half turn both lose the
// rotation (the acos and the division by sin θ amplify rounding), so there the
// angle comes from atan2 of the skew part's norm and (t - 1)/2 and the axis
// from the symmetric part (R + Rᵀ)/2 = cos θ·I + (1 - cos θ)·a·aᵀ, signed by
// the skew part; at an exact half turn this is the largest-diagonal rule with
// a positive leading component.
//
// V2R and V2Q form |v| from the plain sum of squares; a finite vector whose
// squares overflow (|v| beyond about 1.3e154 in double) takes the scaled form
// of prm_core.h instead, so it still gives a rotation about its own axis.
#include "prm_pose.h"

#include <algorithm>
#include <cmath>

#include "prm_core.h"

namespace qx::geometry {
namespace {

template <class T>
T clampUnit(T x) {
    return std::max(T(-1), std::min(T(1), x));
}

// Index of the largest diagonal element: 2 when r8 > max(r0, r4) as compared
// in that order, else 1 when r4 > r0, else 0.
template <class T>
int largestDiagonal(const T* r) {
    const T big = r[4] > r[0] ? r[4] : r[0];
    if (r[8] > big) return 2;
    if (r[4] > r[0]) return 1;
    return 0;
}

template <class T>
void q2r(const T* q, T* r) {
    const T w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = w * w + x * x - y * y - z * z;
    r[1] = T(2) * (x * y - w * z);
    r[2] = T(2) * (x * z + w * y);
    r[3] = T(2) * (x * y + w * z);
    r[4] = w * w - x * x + y * y - z * z;
    r[5] = T(2) * (y * z - w * x);
    r[6] = T(2) * (x * z - w * y);
    r[7] = T(2) * (y * z + w * x);
    r[8] = w * w - x * x - y * y + z * z;
}

template <class T>
void r2q(const T* r, T* q) {
    const T t = r[0] + r[4] + r[8];
    T w, x, y, z;
    if (t > T(0)) {
        const T s = std::sqrt(t + T(1));
        w = T(0.5) * s;
        const T f = T(0.5) / s;
        x = (r[7] - r[5]) * f;
        y = (r[2] - r[6]) * f;
        z = (r[3] - r[1]) * f;
    } else {
        switch (largestDiagonal(r)) {
            case 2: {
                const T s = std::sqrt(r[8] - r[0] - r[4] + T(1));
                const T f = T(0.5) / s;
                z = T(0.5) * s;
                x = (r[6] + r[2]) * f;
                y = (r[7] + r[5]) * f;
                w = (r[3] - r[1]) * f;
                break;
            }
            case 1: {
                const T s = std::sqrt(r[4] - r[8] - r[0] + T(1));
                const T f = T(0.5) / s;
                y = T(0.5) * s;
                z = (r[5] + r[7]) * f;
                x = (r[3] + r[1]) * f;
                w = (r[2] - r[6]) * f;
                break;
            }
            default: {
                const T s = std::sqrt(r[0] - r[4] - r[8] + T(1));
                const T f = T(0.5) / s;
                x = T(0.5) * s;
                y = (r[1] + r[3]) * f;
                z = (r[2] + r[6]) * f;
                w = (r[7] - r[5]) * f;
                break;
            }
        }
    }
    q[0] = w;
    q[1] = x;
    q[2] = y;
    q[3] = z;
}

template <class T>
void euler2q(const T* e, T* q) {
    const T c0 = std::cos(e[0] / T(2)), s0 = std::sin(e[0] / T(2));
    const T c1 = std::cos(e[1] / T(2)), s1 = std::sin(e[1] / T(2));
    const T c2 = std::cos(e[2] / T(2)), s2 = std::sin(e[2] / T(2));
    const T w = c0 * c1 * c2 + s0 * s1 * s2;
    const T x = c0 * c1 * s2 - s0 * s1 * c2;
    const T y = c0 * s1 * c2 + s0 * c1 * s2;
    const T z = s0 * c1 * c2 - c0 * s1 * s2;
    q[0] = w;
    q[1] = x;
    q[2] = y;
    q[3] = z;
}

template <class T>
void q2euler(const T* q, T* e) {
    const T w = q[0], x = q[1], y = q[2], z = q[3];
    // In gimbal lock (a1 = ±π/2) both atan2 pairs shrink to rounding noise
    // and the angles they give no longer describe the rotation (a turn of
    // 0.3 rad off in double, any rotation in float). cos² a1 = (1 - r6)(1 + r6)
    // is formed from sums of the quaternion's elements, where it keeps its
    // precision: below 2ε (relative to |q|⁴), the test of the matrix form,
    // a0 is taken from r1 and r4 as there and a2 = 0.
    const T n2 = w * w + x * x + y * y + z * z;
    const T lo = (w + y) * (w + y) + (x - z) * (x - z);  // |q|² - r6
    const T hi = (w - y) * (w - y) + (x + z) * (x + z);  // |q|² + r6
    if (lo * hi < T(2) * Eps<T>::kValue * (n2 * n2)) {
        e[0] = std::atan2(-T(2) * (x * y - w * z), w * w - x * x + y * y - z * z);
        e[1] = -std::asin(clampUnit(T(2) * (x * z - w * y)));
        e[2] = 0;
        return;
    }
    const T a0 = std::atan2(T(2) * (x * y + w * z), w * w + x * x - y * y - z * z);
    const T a1 = -std::asin(clampUnit(T(2) * (x * z - w * y)));
    const T a2 = std::atan2(T(2) * (w * x + y * z), w * w - x * x - y * y + z * z);
    e[0] = a0;
    e[1] = a1;
    e[2] = a2;
}

template <class T>
void euler2r(const T* e, T* r) {
    const T c0 = std::cos(e[0]), s0 = std::sin(e[0]);
    const T c1 = std::cos(e[1]), s1 = std::sin(e[1]);
    const T c2 = std::cos(e[2]), s2 = std::sin(e[2]);
    r[0] = c0 * c1;
    r[1] = c0 * s1 * s2 - s0 * c2;
    r[2] = c0 * s1 * c2 + s0 * s2;
    r[3] = s0 * c1;
    r[4] = s0 * s1 * s2 + c0 * c2;
    r[5] = s0 * s1 * c2 - c0 * s2;
    r[6] = -s1;
    r[7] = c1 * s2;
    r[8] = c1 * c2;
}

// Euler angles of a matrix; gimbal decides the lock branch.
template <class T>
void eulerOf(const T* r, bool gimbal, T* e) {
    const T a1 = -std::asin(clampUnit(r[6]));
    if (gimbal) {
        const T a0 = std::atan2(-r[1], r[4]);
        e[0] = a0;
        e[1] = a1;
        e[2] = 0;
    } else {
        const T a0 = std::atan2(r[3], r[0]);
        const T a2 = std::atan2(r[7], r[8]);
        e[0] = a0;
        e[1] = a1;
        e[2] = a2;
    }
}

template <class T>
void r2euler(const T* r, T* e) {
    eulerOf(r, !(std::fabs(std::fabs(r[6]) - T(1)) >= Eps<T>::kValue), e);
}

template <class T>
void q2v(const T* q, T* v) {
    const T w = q[0];
    const T lim = T(1) - Eps<T>::kValue;
    if (w >= lim || w <= -lim) {
        // w rounds to ±1 below a turn of about 4e-8 (1e-3 in float), but the
        // vector part still holds it: (x, y, z) = sin(θ)·a with θ below the
        // square root of ε, so the turn is 2·(x, y, z)/w to within rounding.
        // Near w = -1 that is the short vector of the same rotation as -q;
        // the identity (±1, 0, 0, 0) still gives the zero vector.
        const T f = T(2) / w;
        v[0] = f * q[1];
        v[1] = f * q[2];
        v[2] = f * q[3];
        return;
    }
    const T x = q[1], y = q[2], z = q[3];
    if (w < T(-0.5)) {
        // Towards w = -1 (a turn close to a whole turn, e.g. -q of a small
        // rotation) acos(w) and 1/sin θ amplify the rounding of w: a turn
        // of 1e-7 came back 0.07 off. The vector part holds sin θ to full
        // precision, so θ comes from atan2 of its length and w instead (the
        // same angle for a unit q).
        const T s = std::sqrt(x * x + y * y + z * z);
        if (s > T(0) && std::isfinite(s)) {
            const T f = T(2) * std::atan2(s, w) / s;
            v[0] = f * x;
            v[1] = f * y;
            v[2] = f * z;
            return;
        }
    }
    const T th = std::acos(w);
    const T f = T(2) * th / std::sin(th);
    v[0] = f * x;
    v[1] = f * y;
    v[2] = f * z;
}

template <class T>
void v2q(const T* v, T* q) {
    const T th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (th <= Eps<T>::kValue) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
        return;
    }
    LongRotation<T> lr;
    if (std::isinf(th) && longRotation(v, &lr)) {
        const T sh = std::sin(lr.half);
        q[0] = std::cos(lr.half);
        for (int i = 0; i < 3; ++i) q[1 + i] = lr.axis[i] * sh;
        return;
    }
    const T s = std::sin(th / T(2)) / th;
    const T w = std::cos(th / T(2));
    const T x = v[0] * s, y = v[1] * s, z = v[2] * s;
    q[0] = w;
    q[1] = x;
    q[2] = y;
    q[3] = z;
}

template <class T>
void r2v(const T* r, T* v) {
    const T t = r[0] + r[4] + r[8];
    const T sk[3] = {r[7] - r[5], r[2] - r[6], r[3] - r[1]};  // 2·sin θ·a
    if (t >= T(3)) {
        // The trace rounds to 3 below θ ≈ 1e-8 (2^-12 in float): the skew
        // part still holds the rotation, θ·a = sk/2 to third order (the zero
        // vector for the identity).
        for (int i = 0; i < 3; ++i) v[i] = T(0.5) * sk[i];
        return;
    }
    const T c = (t - T(1)) / T(2);
    // Below cos θ = -0.5 (θ < 120°) acos and 1/sin θ are well conditioned.
    if (c > T(-0.5)) {
        const T th = std::acos(c);
        const T f = T(0.5) / std::sin(th);
        v[0] = th * f * sk[0];
        v[1] = th * f * sk[1];
        v[2] = th * f * sk[2];
        return;
    }
    const T s = T(0.5) * std::sqrt(sk[0] * sk[0] + sk[1] * sk[1] + sk[2] * sk[2]);
    const T th = std::atan2(s, c);
    const int k = largestDiagonal(r);
    const T oneMinusC = T(1) - c;
    const T n2 = (r[4 * k] - c) / oneMinusC;
    T n[3];
    n[k] = std::sqrt(std::max(n2, T(0)));
    for (int j = 0; j < 3; ++j)
        if (j != k) n[j] = (r[3 * j + k] + r[3 * k + j]) / (T(2) * oneMinusC * n[k]);
    if (sk[k] < T(0))
        for (T& x : n) x = -x;
    const T len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    v[0] = th * n[0] / len;
    v[1] = th * n[1] / len;
    v[2] = th * n[2] / len;
}

template <class T>
void v2r(const T* v, T* r) {
    const T th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (th <= Eps<T>::kValue) {
        for (int i = 0; i < 9; ++i) r[i] = i % 4 == 0 ? T(1) : T(0);
        return;
    }
    T kx, ky, kz, c, s;
    LongRotation<T> lr;
    if (std::isinf(th) && longRotation(v, &lr)) {
        kx = lr.axis[0];
        ky = lr.axis[1];
        kz = lr.axis[2];
        c = lr.c;
        s = lr.s;
    } else {
        kx = v[0] / th;
        ky = v[1] / th;
        kz = v[2] / th;
        c = std::cos(th);
        s = std::sin(th);
    }
    const T u = T(1) - c;
    r[0] = kx * kx * u + c;
    r[1] = kx * ky * u - s * kz;
    r[2] = kx * kz * u + s * ky;
    r[3] = kx * ky * u + s * kz;
    r[4] = ky * ky * u + c;
    r[5] = ky * kz * u - s * kx;
    r[6] = kx * kz * u - s * ky;
    r[7] = ky * kz * u + s * kx;
    r[8] = kz * kz * u + c;
}

template <class T>
void euler2v(const T* e, T* v) {
    T q[4];
    euler2q(e, q);
    q2v(q, v);
}

template <class T>
void v2euler(const T* v, T* e) {
    T r[9];
    v2r(v, r);
    const T lim = T(1) - Eps<T>::kValue;
    eulerOf(r, r[6] >= lim || r[6] <= -lim, e);
}

// The plain norm sqrt(w² + x² + y² + z²).
template <class T>
T plainQuatNorm(const T* q) {
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

// A finite, non-zero q whose plain sum of squares overflows (an infinite
// norm) or underflows to 0 is measured as q / big with big = max |q_i|:
// *big, and *r = |q / big| in [1, 2]. False (nothing written) when the plain
// norm is neither 0 nor infinite, for the zero quaternion and for a q with an
// element that is not finite (the plain form handles those).
template <class T>
bool scaledQuatNorm(const T* q, T plain, T* big, T* r) {
    if (plain != T(0) && std::isfinite(plain)) return false;
    T m = 0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i])) return false;
        m = std::fmax(m, std::fabs(q[i]));
    }
    if (!(m > T(0))) return false;
    T s = 0;
    for (int i = 0; i < 4; ++i) s += (q[i] / m) * (q[i] / m);
    *big = m;
    *r = std::sqrt(s);
    return true;
}

template <class T>
T quatNorm(const T* q) {
    const T n = plainQuatNorm(q);
    T big, r;
    return scaledQuatNorm(q, n, &big, &r) ? big * r : n;
}

template <class T>
void quatNormalize(const T* q, T* out) {
    const T n = plainQuatNorm(q);
    T big, r;
    if (scaledQuatNorm(q, n, &big, &r)) {
        T u[4];
        for (int i = 0; i < 4; ++i) u[i] = (q[i] / big) / r;
        for (int i = 0; i < 4; ++i) out[i] = u[i];
        return;
    }
    for (int i = 0; i < 4; ++i) out[i] = n == T(0) ? q[i] : q[i] / n;
}

template <class T>
void quatConj(const T* q, T* out) {
    out[0] = q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = -q[3];
}

template <class T>
void quatMul(const T* a, const T* b, T* out) {
    const T w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const T x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    const T y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    const T z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

// Kernel and wrapper of one conversion; the wrapper tests both pointers.
#define QX_PRM_POSE_CONV(NAME, FN, S, T)                                 \
    void _PRM_POSE_##NAME##_##S(const T* in, T* out) { FN<T>(in, out); } \
    PR_STATUS PRM_POSE_##NAME##_##S(const T* in, T* out) {               \
        if (!in || !out) return PR_STS_ERR_NULL;                         \
        FN<T>(in, out);                                                  \
        return PR_STS_OK;                                                \
    }

#define QX_PRM_POSE_TWINS(S, T)                                                       \
    QX_PRM_POSE_CONV(Q2R, q2r, S, T)                                                  \
    QX_PRM_POSE_CONV(R2Q, r2q, S, T)                                                  \
    QX_PRM_POSE_CONV(Euler2Q, euler2q, S, T)                                          \
    QX_PRM_POSE_CONV(Q2Euler, q2euler, S, T)                                          \
    QX_PRM_POSE_CONV(Euler2R, euler2r, S, T)                                          \
    QX_PRM_POSE_CONV(R2Euler, r2euler, S, T)                                          \
    QX_PRM_POSE_CONV(Q2V, q2v, S, T)                                                  \
    QX_PRM_POSE_CONV(V2Q, v2q, S, T)                                                  \
    QX_PRM_POSE_CONV(R2V, r2v, S, T)                                                  \
    QX_PRM_POSE_CONV(V2R, v2r, S, T)                                                  \
    QX_PRM_POSE_CONV(Euler2V, euler2v, S, T)                                          \
    QX_PRM_POSE_CONV(V2Euler, v2euler, S, T)                                          \
    T PRM_POSE_QuatNorm_##S(const T* q) { return quatNorm<T>(q); }                    \
    void PRM_POSE_QuatNormalize_##S(const T* q, T* out) { quatNormalize<T>(q, out); } \
    void PRM_POSE_QuatConj_##S(const T* q, T* out) { quatConj<T>(q, out); }           \
    void PRM_POSE_QuatMul_##S(const T* a, const T* b, T* out) { quatMul<T>(a, b, out); }

extern "C" {
QX_PRM_POSE_TWINS(32f, float)
QX_PRM_POSE_TWINS(64f, double)
}
