// Pose, point, Lie-algebra, projection and odometry tools.
#include "prmt_pose.h"

#include <cmath>

#include "prm_core.h"
#include "prm_matrix.h"
#include "prm_pose.h"
#include "prmt_mat.h"

namespace qx::geometry {
namespace {

// Per-type bindings of the exported tools the pose code builds on.
template <class T>
struct Api;
// Double binding: rotation-vector conversions, angle wrapping into [-kPi, kPi] through the period
// constraint, and the matrix fill helpers, each forwarding to an exported f64 routine. The
// underscored conversions return no status; r2vChecked does, and only toSe2 uses it.
template <>
struct Api<double> {
    static constexpr double kPi = 3.141592653589793;
    static void v2r(const double* v, double* r) { _PRM_POSE_V2R_64f(v, r); }
    static void r2v(const double* r, double* v) { _PRM_POSE_R2V_64f(r, v); }
    static PR_STATUS r2vChecked(const double* r, double* v) { return PRM_POSE_R2V_64f(r, v); }
    static double wrap(double a) { return PRMT_BASE_CnstrPeriod_f64(a, -kPi, kPi); }
    static PR_STATUS setEye(double* m, int n) { return PRMT_MAT_SetEye_f64(m, n); }
    static PR_STATUS setZero(double* m, int r, int c) { return PRMT_MAT_SetZero_f64(m, r, c); }
    static PR_STATUS setEle(double* m, int r, int c, int i, int j, double v) {
        return PRMT_MAT_SetEle_f64(m, r, c, i, j, v);
    }
    static PR_STATUS setBlk(double* m, int r, int c, const double* b, int br, int bc, int r0, int c0) {
        return PRMT_MAT_SetBlk_f64(m, r, c, b, br, bc, r0, c0);
    }
};
// Float twin of the double binding, forwarding to the f32 routines with a float kPi.
template <>
struct Api<float> {
    static constexpr float kPi = 3.1415927f;
    static void v2r(const float* v, float* r) { _PRM_POSE_V2R_32f(v, r); }
    static void r2v(const float* r, float* v) { _PRM_POSE_R2V_32f(r, v); }
    static PR_STATUS r2vChecked(const float* r, float* v) { return PRM_POSE_R2V_32f(r, v); }
    static float wrap(float a) { return PRMT_BASE_CnstrPeriod_f32(a, -kPi, kPi); }
    static PR_STATUS setEye(float* m, int n) { return PRMT_MAT_SetEye_f32(m, n); }
    static PR_STATUS setZero(float* m, int r, int c) { return PRMT_MAT_SetZero_f32(m, r, c); }
    static PR_STATUS setEle(float* m, int r, int c, int i, int j, float v) {
        return PRMT_MAT_SetEle_f32(m, r, c, i, j, v);
    }
    static PR_STATUS setBlk(float* m, int r, int c, const float* b, int br, int bc, int r0, int c0) {
        return PRMT_MAT_SetBlk_f32(m, r, c, b, br, bc, r0, c0);
    }
};

// Evaluates its argument once and returns the first status that is not PR_STS_OK, so later steps
// are skipped and an output may be left partly written.
#define QX_RETURN_IF(st)                            \
    do {                                            \
        const PR_STATUS qxStatus = (st);            \
        if (qxStatus != PR_STS_OK) return qxStatus; \
    } while (0)

// 3 x 3 row-major helpers on matMul and matTrans. Poses store R row-major in entries 0..8 and t in
// 9..11, so a pose pointer can be passed directly as its rotation.
template <class T>
void mul3(const T* a, const T* b, T* d) {
    matMul<T>(un(a), un(b), 3, 3, 3, un(d));
}
template <class T>
void mulVec3(const T* a, const T* x, T* y) {
    matMul<T>(un(a), un(x), 3, 3, 1, un(y));
}
template <class T>
void trans3(const T* a, T* d) {
    matTrans<T>(un(a), 3, 3, un(d));
}

// Composition a·b: R = Ra·Rb and t = Ra·tb + ta. Both parts go to temporaries, and out is written
// only after every read of a and b it needs, so out may be a or b.
template <class T>
PR_STATUS poseMul(const T* a, const T* b, T* out) {
    T r[9], t[3];
    mul3(a, b, r);
    mulVec3(a, b + 9, t);
    for (int i = 0; i < 9; ++i) out[i] = r[i];
    for (int i = 0; i < 3; ++i) out[9 + i] = t[i] + a[9 + i];
    return PR_STS_OK;
}

// Inverse: Rᵀ and -Rᵀ·t, built in temporaries so out may equal p.
template <class T>
PR_STATUS poseInv(const T* p, T* out) {
    T rt[9], t[3];
    trans3(p, rt);
    mulVec3(rt, p + 9, t);
    for (int i = 0; i < 9; ++i) out[i] = rt[i];
    for (int i = 0; i < 3; ++i) out[9 + i] = -t[i];
    return PR_STS_OK;
}

// Relative pose a⁻¹·b, i.e. Raᵀ·Rb and Raᵀ(tb - ta); poseInv always returns OK, so its status is
// not checked.
template <class T>
PR_STATUS poseRel(const T* a, const T* b, T* out) {
    T inv[12];
    poseInv(a, inv);
    return poseMul(inv, b, out);
}

// Homogeneous 4 x 4: the identity must come first, since it supplies the bottom row 0 0 0 1 that
// neither block writes.
template <class T>
PR_STATUS poseToT(const T* p, T* tm) {
    QX_RETURN_IF(Api<T>::setEye(tm, 4));
    QX_RETURN_IF(Api<T>::setBlk(tm, 4, 4, p, 3, 3, 0, 0));
    return Api<T>::setBlk(tm, 4, 4, p + 9, 3, 1, 0, 3);
}

// Rotation vector v becomes R through the unchecked conversion; t is copied as is.
template <class T>
PR_STATUS vToSe(const T* v, const T* t, T* p) {
    Api<T>::v2r(v, p);
    for (int i = 0; i < 3; ++i) p[9 + i] = t[i];
    return PR_STS_OK;
}

template <class T>
PR_STATUS seToV(const T* p, T* v, T* t) {
    Api<T>::r2v(p, v);
    for (int i = 0; i < 3; ++i) t[i] = p[9 + i];
    return PR_STS_OK;
}

// Planar pose (x, y, yaw) of a 3D pose: the translation's x and y plus the z part of the rotation
// vector, which is the yaw when the rotation is about z alone. Only out is tested for null; a
// failing conversion returns its status before out is touched.
template <class T>
PR_STATUS toSe2(const T* p, T* out) {
    if (!out) return PR_STS_ERR_NULL;
    T v[3];
    QX_RETURN_IF(Api<T>::r2vChecked(p, v));
    out[0] = p[9];
    out[1] = p[10];
    out[2] = v[2];
    return PR_STS_OK;
}

// Point x in the frame of pose p: Rᵀx - Rᵀt, i.e. Rᵀ(x - t).
template <class T>
PR_STATUS relPt3(const T* p, const T* x, T* out) {
    T rt[9], a[3], b[3];
    trans3(p, rt);
    mulVec3(rt, x, a);
    mulVec3(rt, p + 9, b);
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
    return PR_STS_OK;
}

// Planar composition: b's translation is rotated by a's angle and added to a's; the angles add and
// are wrapped. Example a = (1, 0, π/2), b = (1, 0, 0): c = 0, s = 1, so x = 1, y = 1, θ = π/2.
template <class T>
PR_STATUS pose2Mul(const T* a, const T* b, T* out) {
    const T c = std::cos(a[2]), s = std::sin(a[2]);
    const T x = a[0] + c * b[0] - s * b[1];
    const T y = a[1] + s * b[0] + c * b[1];
    const T th = Api<T>::wrap(a[2] + b[2]);
    out[0] = x;
    out[1] = y;
    out[2] = th;
    return PR_STS_OK;
}

// a⁻¹·b in the plane: (pb - pa) rotated by -θa, with the angle difference wrapped.
template <class T>
PR_STATUS pose2Rel(const T* a, const T* b, T* out) {
    const T c = std::cos(a[2]), s = std::sin(a[2]);
    const T dx = b[0] - a[0], dy = b[1] - a[1];
    const T x = c * dx + s * dy;
    const T y = c * dy - s * dx;
    const T th = Api<T>::wrap(b[2] - a[2]);
    out[0] = x;
    out[1] = y;
    out[2] = th;
    return PR_STS_OK;
}

// Planar inverse -Rᵀt with angle -θ, which is not wrapped; an angle in [-π, π] stays in that
// range. Example (1, 0, π/2) gives (0, 1, -π/2).
template <class T>
PR_STATUS pose2Inv(const T* a, T* out) {
    const T c = std::cos(a[2]), s = std::sin(a[2]);
    const T x = -c * a[0] - s * a[1];
    const T y = s * a[0] - c * a[1];
    const T th = -a[2];
    out[0] = x;
    out[1] = y;
    out[2] = th;
    return PR_STS_OK;
}

// Componentwise sum; only the angle is wrapped.
template <class T>
PR_STATUS pose2Add(const T* a, const T* b, T* out) {
    const T th = Api<T>::wrap(a[2] + b[2]);
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = th;
    return PR_STS_OK;
}

// Scales all three components by k; e.g. k = 2, θ = 2 gives 4, which wraps to 4 - 2π ≈ -2.283.
template <class T>
PR_STATUS pose2Scalar(const T* a, T* out, T k) {
    const T th = Api<T>::wrap(k * a[2]);
    out[0] = k * a[0];
    out[1] = k * a[1];
    out[2] = th;
    return PR_STS_OK;
}

// Point p in the frame of planar pose a: the translation part of pose2Rel.
template <class T>
PR_STATUS pose2RelPt2(const T* a, const T* p, T* out) {
    const T c = std::cos(a[2]), s = std::sin(a[2]);
    const T dx = p[0] - a[0], dy = p[1] - a[1];
    const T x = c * dx + s * dy;
    const T y = c * dy - s * dx;
    out[0] = x;
    out[1] = y;
    return PR_STS_OK;
}

// Plain copy, used by the exports whose vector and point forms share one layout.
template <class T>
PR_STATUS copyN(const T* in, T* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = in[i];
    return PR_STS_OK;
}

// θ, θ/2, the unit axis a and the skew matrix [a]x of φ. A finite φ whose
// squared length overflows takes the scaled length of prm_core.h: θ may then
// be infinite (beyond the type), while θ/2, the axis and cos θ, sin θ stay
// finite.
template <class T>
struct AxisAngle {
    // Rotation angle; it is infinite only on the scaled path described above.
    T theta;
    T half;
    // Unit axis; it is left zero when θ is 0, so ax is then zero too.
    T a[3];
    T ax[9];
    bool scaled = false;
    // Filled by longRotation only when the norm overflowed; otherwise it stays value-initialized.
    LongRotation<T> lr{};
    explicit AxisAngle(const T* phi) : theta(vectorNorm<T>(un(phi), 3)), half(theta / T(2)), a{}, ax{} {
        // The scaled path is taken only when the plain norm overflows and longRotation reports
        // success; otherwise a finite nonzero θ divides φ.
        if (std::isinf(theta) && longRotation(phi, &lr)) {
            scaled = true;
            theta = lr.angle;
            half = lr.half;
            for (int i = 0; i < 3; ++i) a[i] = lr.axis[i];
        } else if (theta != T(0)) {
            for (int i = 0; i < 3; ++i) a[i] = phi[i] / theta;
        }
        skew<T>(un(a), un(ax));
    }
    // cos and sin of an infinite θ would be NaN, so the scaled path uses the values longRotation
    // computed.
    T cosTheta() const { return scaled ? lr.c : std::cos(theta); }
    T sinTheta() const { return scaled ? lr.s : std::sin(theta); }
};

// out = alpha·I + beta·a·aᵀ + gamma·[a]x.
template <class T>
void combine(const AxisAngle<T>& q, T alpha, T beta, T gamma, T* out) {
    // Row-major. With alpha = cos θ, beta = 1 - cos θ and gamma = sin θ this is the Rodrigues form
    // used by so3ToR.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = (i == j ? alpha : T(0)) + beta * q.a[i] * q.a[j] + gamma * q.ax[3 * i + j];
}

// Rotation matrix of φ. θ = 0 builds the identity element by element; otherwise the Rodrigues form
// is used. Example φ = (0, 0, π/2): a = (0, 0, 1), c = 0, s = 1, so alpha = 0, beta = 1, gamma =
// 1.
template <class T>
PR_STATUS so3ToR(const T* phi, T* r) {
    const AxisAngle<T> q(phi);
    if (q.theta == T(0)) {
        QX_RETURN_IF(Api<T>::setZero(r, 3, 3));
        for (int i = 0; i < 3; ++i) QX_RETURN_IF(Api<T>::setEle(r, 3, 3, i, i, T(1)));
        return PR_STS_OK;
    }
    const T c = q.cosTheta(), s = q.sinTheta();
    combine(q, c, T(1) - c, s, r);
    return PR_STS_OK;
}

// Left Jacobian: sin θ/θ on the identity, 1 - sin θ/θ on a·aᵀ and (1 - cos θ)/θ on [a]x; the
// identity at θ = 0.
template <class T>
PR_STATUS so3ToJ(const T* phi, T* j) {
    const AxisAngle<T> q(phi);
    if (q.theta == T(0)) return Api<T>::setEye(j, 3);
    // An infinite θ (a scaled φ beyond the type) gives the limits 0 of
    // sin θ/θ and (1 - cos θ)/θ.
    const T sr = q.sinTheta() / q.theta;
    // For small θ, 1 - cos θ cancels: its rounding error (about one unit of
    // 1) divided by θ swamps the true value θ/2, so that the translation of
    // exp(ρ, φ) missed its [φ]x ρ / 2 term by up to about 3e-9 |ρ| near
    // θ = 1e-8 (in single precision by a large part already near 1e-3). The
    // half-angle form 2 sin²(θ/2) has no cancellation; from θ = 0.25 up the
    // direct form is as accurate and stays.
    const T sh = std::sin(q.half);
    // e.g. θ = 0.1 takes the half-angle form: 2·sin²(0.05)/0.1 ≈ 0.04996, near θ/2 = 0.05.
    const T gamma = q.theta < T(0.25) ? T(2) * sh * sh / q.theta : (T(1) - q.cosTheta()) / q.theta;
    combine(q, sr, T(1) - sr, gamma, j);
    return PR_STS_OK;
}

// Inverse left Jacobian with h = θ/2 and k = h·cot h. θ at or below the double epsilon gives the
// identity, for float too. Example θ = π/2: h = π/4, tan h = 1, k ≈ 0.785.
template <class T>
PR_STATUS so3ToJinv(const T* phi, T* j) {
    const AxisAngle<T> q(phi);
    if (q.theta <= T(2.220446049250313e-16)) return Api<T>::setEye(j, 3);
    const T h = q.half;
    const T k = h / std::tan(h);
    combine(q, k, T(1) - k, -h, j);
    return PR_STS_OK;
}

// Exponential of ξ = (ρ, φ): R = exp(φ) and t = J(φ)·ρ. R is written into p before ρ is read, so p
// must not overlap xi.
template <class T>
PR_STATUS se3ToSE3(const T* xi, T* p) {
    T jm[9];
    QX_RETURN_IF(so3ToR(xi + 3, p));
    QX_RETURN_IF(so3ToJ(xi + 3, jm));
    mulVec3(jm, xi, p + 9);
    return PR_STS_OK;
}

// Logarithm: φ comes from the unchecked rotation-to-vector conversion and ρ = J⁻¹(φ)·t. xi is
// written only after every read, so it may overlap p.
template <class T>
PR_STATUS se3FromSE3(const T* p, T* xi) {
    T phi[3], jinv[9], rho[3];
    Api<T>::r2v(p, phi);
    QX_RETURN_IF(so3ToJinv(phi, jinv));
    mulVec3(jinv, p + 9, rho);
    for (int i = 0; i < 3; ++i) {
        xi[i] = rho[i];
        xi[3 + i] = phi[i];
    }
    return PR_STS_OK;
}

template <class T>
PR_STATUS cdot(const T* p, T* out) {
    T eye[9], s[9], negP[3] = {-p[0], -p[1], -p[2]};
    QX_RETURN_IF(Api<T>::setZero(out, 4, 6));
    QX_RETURN_IF(Api<T>::setEye(eye, 3));
    for (T& e : eye) e *= p[3];
    skew<T>(un(negP), un(s));
    QX_RETURN_IF(Api<T>::setBlk(out, 4, 6, eye, 3, 3, 0, 0));
    return Api<T>::setBlk(out, 4, 6, s, 3, 3, 0, 3);
}

// Writes the 3 x 3 block b at (r0, c0) of the 6 x 6 out.
template <class T>
void put6(T* out, const T* b, int r0, int c0) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[(r0 + i) * 6 + c0 + j] = b[3 * i + j];
}

// 6 x 6 adjoint of a pose: R top-left and bottom-right, [t]x·R top-right, and a zeroed
// bottom-left.
template <class T>
PR_STATUS ad(const T* p, T* out) {
    T tx[9], txr[9];
    skew<T>(un(p + 9), un(tx));
    mul3(tx, p, txr);
    for (int i = 0; i < 36; ++i) out[i] = 0;
    put6(out, p, 0, 0);
    put6(out, txr, 0, 3);
    put6(out, p, 3, 3);
    return PR_STS_OK;
}

// Adjoint of the inverse pose.
template <class T>
PR_STATUS adInv(const T* p, T* out) {
    T inv[12];
    poseInv(p, inv);
    return ad(inv, out);
}

// Takes a pose, not ξ: its logarithm ξ = (ρ, φ) is placed into the 6 x 6 [[φ]x, [ρ]x; 0, [φ]x].
template <class T>
PR_STATUS se3Hat(const T* p, T* out) {
    T xi[6], phiX[9], rhoX[9];
    QX_RETURN_IF(se3FromSE3(p, xi));
    skew<T>(un(xi + 3), un(phiX));
    skew<T>(un(xi), un(rhoX));
    for (int i = 0; i < 36; ++i) out[i] = 0;
    put6(out, phiX, 0, 0);
    put6(out, rhoX, 0, 3);
    put6(out, phiX, 3, 3);
    return PR_STS_OK;
}

// A value c·2^e kept as a mantissa and a separate exponent, so that the
// terms of the projection can be formed and summed beyond the range of T.
template <class T>
struct Scaled {
    // Mantissa; for a sum, its largest term is in [1, 2) in magnitude.
    T m;
    // Power-of-two exponent; the value is m·2^e.
    int e;
};

// c·p·2^e with c split into its mantissa and exponent; a zero factor gives
// an exact zero (never 0·inf).
template <class T>
Scaled<T> scaledTerm(T c, T p, int e) {
    // ilogb of 0 is not an exponent, hence the early exact zero. Example c = 1024, p = 3, e = 5:
    // ec = 10 and the mantissa is 1, so the result is {3, 15} = 3·2^15 = 98304 = 1024·3·2^5.
    if (c == T(0) || p == T(0)) return {T(0), 0};
    const int ec = std::ilogb(c);
    return {std::scalbn(c, -ec) * p, e + ec};
}

// Sum of n scaled terms, brought to the largest exponent among them.
template <class T>
Scaled<T> scaledSum(const Scaled<T>* t, int n) {
    // top is the largest e + ilogb(m) over the nonzero terms. Each term is shifted by 2^(e - top),
    // so smaller ones may round away. No nonzero term gives {0, 0}. Example {1.5, 3} and {1, 0}:
    // the exponents are 3 and 0, m = 1.5 + 0.125 = 1.625, and the value is 1.625·2^3 = 13.
    int top = 0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (t[i].m == T(0)) continue;
        const int e = t[i].e + std::ilogb(t[i].m);
        if (!any || e > top) top = e;
        any = true;
    }
    T m = 0;
    if (any)
        for (int i = 0; i < n; ++i)
            if (t[i].m != T(0)) m += std::scalbn(t[i].m, t[i].e - top);
    return {m, top};
}

// The projection of a point whose x = X/Z or y = Y/Z is so large that r²,
// a power of it or x, y themselves overflow while the pixel need not: with
// x = xs·2^k, every term of xd, yd, u and v is formed as a mantissa and an
// exponent and only the final sums are scaled back. A zero coefficient then
// drops its term instead of giving 0·inf = NaN; a pixel truly beyond the
// type comes out as the infinity of its sign.
template <class T>
void projectScaled(const T* X, T* uv, const T* k6, const T* d5) {
    // X and Y share the exponent of the larger of them, so |xs| and |ys| stay below 2 and r2 stays
    // below 8 without overflow; k is x's exponent. Example X = (1e200, 0, 1) in double: kn = 664
    // and xs ≈ 1.31, and with k1 = 0 the k1 term is dropped instead of becoming 0·inf.
    const T big = std::fabs(X[0]) > std::fabs(X[1]) ? X[0] : X[1];
    const int kn = std::ilogb(big), kz = std::ilogb(X[2]);
    const T xs = std::scalbn(X[0], -kn) / std::scalbn(X[2], -kz);
    const T ys = std::scalbn(X[1], -kn) / std::scalbn(X[2], -kz);
    const int k = kn - kz;
    const T k1 = d5[0], k2 = d5[1], p1 = d5[2], p2 = d5[3], k3 = d5[4];
    const T r2 = xs * xs + ys * ys;
    // x·r²ⁿ has exponent (2n + 1)k and the tangential terms have 2k; yt swaps p1 and p2, as
    // project does.
    const Scaled<T> xt[6] = {scaledTerm(T(1), xs, k),
                             scaledTerm(k1, xs * r2, 3 * k),
                             scaledTerm(k2, xs * r2 * r2, 5 * k),
                             scaledTerm(k3, xs * r2 * r2 * r2, 7 * k),
                             scaledTerm(p1, T(2) * xs * ys, 2 * k),
                             scaledTerm(p2, r2 + T(2) * xs * xs, 2 * k)};
    const Scaled<T> yt[6] = {scaledTerm(T(1), ys, k),
                             scaledTerm(k1, ys * r2, 3 * k),
                             scaledTerm(k2, ys * r2 * r2, 5 * k),
                             scaledTerm(k3, ys * r2 * r2 * r2, 7 * k),
                             scaledTerm(p2, T(2) * xs * ys, 2 * k),
                             scaledTerm(p1, r2 + T(2) * ys * ys, 2 * k)};
    const Scaled<T> xd = scaledSum(xt, 6), yd = scaledSum(yt, 6);
    for (int row = 0; row < 2; ++row) {
        const T* m = k6 + 3 * row;
        // Each pixel row is K[0]·xd + K[1]·yd + K[2], with K the 2 x 3 row-major k6.
        const Scaled<T> t[3] = {scaledTerm(m[0], xd.m, xd.e), scaledTerm(m[1], yd.m, yd.e), scaledTerm(m[2], T(1), 0)};
        const Scaled<T> s = scaledSum(t, 3);
        // A zero sum is returned as an exact 0; scalbn gives ±inf when the value lies beyond the
        // type.
        uv[row] = s.m == T(0) ? T(0) : std::scalbn(s.m, s.e);
    }
}

template <class T>
bool allFinite(const T* a, int n) {
    // True for n = 0.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(a[i])) return false;
    return true;
}

template <class T>
PR_STATUS project(const T* X, T* uv, const T* k6, const T* d5) {
    // Normalized coordinates; Z = 0 gives inf or NaN, which is returned as is. The distortion
    // coefficients are taken in the order k1, k2, p1, p2, k3. Always returns OK.
    const T x = X[0] / X[2], y = X[1] / X[2];
    const T k1 = d5[0], k2 = d5[1], p1 = d5[2], p2 = d5[3], k3 = d5[4];
    const T r2 = x * x + y * y;
    const T radial = T(1) + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const T xd = radial * x + T(2) * p1 * x * y + p2 * (r2 + T(2) * x * x);
    const T yd = radial * y + T(2) * p2 * x * y + p1 * (r2 + T(2) * y * y);
    const T u = k6[0] * xd + k6[1] * yd + k6[2];
    const T v = k6[3] * xd + k6[4] * yd + k6[5];
    uv[0] = u;
    uv[1] = v;
    // The plain formula is kept wherever it is finite. For finite input with
    // Z != 0 a non-finite pixel comes from an overflow inside it (r² beyond
    // the type, then 0·inf for a zero coefficient), not from the pixel.
    if ((!std::isfinite(u) || !std::isfinite(v)) && X[2] != T(0) && allFinite(X, 3) && allFinite(k6, 6) &&
        allFinite(d5, 5) && (X[0] != T(0) || X[1] != T(0)))
        projectScaled(X, uv, k6, d5);
    return PR_STS_OK;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

// Defines the exported pose, point and Lie functions for one suffix S and type T, each forwarding
// to the templates above and returning their status. The planar-to-3D form rotates about z by
// a[2], sets t = (x, y, 0) and returns so3ToR's status after writing t.
#define QX_PRMT_POSE_TWINS(S, T)                                                                            \
    PR_STATUS PRMT_POSE_3D_Mul_##S(const T* A, const T* B, T* out) { return poseMul<T>(A, B, out); }        \
    PR_STATUS PRMT_POSE_3D_Inv_##S(const T* P, T* out) { return poseInv<T>(P, out); }                       \
    PR_STATUS PRMT_POSE_3D_Rel_##S(const T* A, const T* B, T* out) { return poseRel<T>(A, B, out); }        \
    PR_STATUS PRMT_POSE_3D_ToT_##S(const T* P, T* Tm) { return poseToT<T>(P, Tm); }                         \
    PR_STATUS PRMT_POSE_3D_VToSE_##S(const T* v, const T* t, T* P) { return vToSe<T>(v, t, P); }            \
    PR_STATUS PRMT_POSE_3D_SEToV_##S(const T* P, T* v, T* t) { return seToV<T>(P, v, t); }                  \
    PR_STATUS PRMT_POSE_3D_ToSe2_##S(const T* P, T* out) { return toSe2<T>(P, out); }                       \
    PR_STATUS PRMT_POSE_2D_Mul_##S(const T* a, const T* b, T* out) { return pose2Mul<T>(a, b, out); }       \
    PR_STATUS PRMT_POSE_2D_Rel_##S(const T* a, const T* b, T* out) { return pose2Rel<T>(a, b, out); }       \
    PR_STATUS PRMT_POSE_2D_Inv_##S(const T* a, T* out) { return pose2Inv<T>(a, out); }                      \
    PR_STATUS PRMT_POSE_2D_Add_##S(const T* a, const T* b, T* out) { return pose2Add<T>(a, b, out); }       \
    PR_STATUS PRMT_POSE_2D_Scalar_##S(const T* a, T* out, T k) { return pose2Scalar<T>(a, out, k); }        \
    PR_STATUS PRMT_POSE_2D_RelPt2_##S(const T* a, const T* p, T* out) { return pose2RelPt2<T>(a, p, out); } \
    PR_STATUS PRMT_POSE_2D_ToSe3_##S(const T* a, T* P) {                                                    \
        const T phi[3] = {0, 0, a[2]};                                                                      \
        const PR_STATUS st = so3ToR<T>(phi, P);                                                             \
        P[9] = a[0];                                                                                        \
        P[10] = a[1];                                                                                       \
        P[11] = 0;                                                                                          \
        return st;                                                                                          \
    }                                                                                                       \
    PR_STATUS PRMT_POSE_2D_VToSE_##S(const T* in, T* out) { return copyN<T>(in, out, 3); }                  \
    PR_STATUS PRMT_POSE_2D_SEToV_##S(const T* in, T* out) { return copyN<T>(in, out, 3); }                  \
    PR_STATUS PRMT_POINT_3D_VToPT_##S(const T* in, T* out) { return copyN<T>(in, out, 3); }                 \
    PR_STATUS PRMT_POINT_3D_PTToV_##S(const T* in, T* out) { return copyN<T>(in, out, 3); }                 \
    PR_STATUS PRMT_POINT_2D_VToPT_##S(const T* in, T* out) { return copyN<T>(in, out, 2); }                 \
    PR_STATUS PRMT_POINT_2D_PTToV_##S(const T* in, T* out) { return copyN<T>(in, out, 2); }                 \
    PR_STATUS PRMT_LIE_so3ToR_##S(const T* phi, T* R) { return so3ToR<T>(phi, R); }                         \
    PR_STATUS PRMT_LIE_so3ToJ_##S(const T* phi, T* J) { return so3ToJ<T>(phi, J); }                         \
    PR_STATUS PRMT_LIE_so3ToJinv_##S(const T* phi, T* J) { return so3ToJinv<T>(phi, J); }                   \
    PR_STATUS PRMT_LIE_se3ToSE3_##S(const T* xi, T* P) { return se3ToSE3<T>(xi, P); }                       \
    PR_STATUS PRMT_LIE_SE3Tose3_##S(const T* P, T* xi) { return se3FromSE3<T>(P, xi); }                     \
    PR_STATUS PRMT_LIE_CDot_##S(const T* p, T* out) { return cdot<T>(p, out); }                             \
    PR_STATUS PRMT_LIE_Ad_##S(const T* P, T* out) { return ad<T>(P, out); }                                 \
    PR_STATUS PRMT_LIE_AdInv_##S(const T* P, T* out) { return adInv<T>(P, out); }                           \
    PR_STATUS PRMT_LIE_se3_hat_##S(const T* P, T* out) { return se3Hat<T>(P, out); }

extern "C" {
// One set of exports for f32 with float and one for f64 with double.
QX_PRMT_POSE_TWINS(f32, float)
QX_PRMT_POSE_TWINS(f64, double)

PR_STATUS PRMT_POSE_3D_RelPt3_f32(const float* P, const float* p, float* out) { return relPt3<float>(P, p, out); }

// The double forms of the point transforms go through the checked product
// and sum and return their status.
PR_STATUS PRMT_POSE_3D_RelPt3_f64(const double* P, const double* p, double* out) {
    // Rᵀ·p plus the negated Rᵀ·t, giving Rᵀ(p - t).
    double rt[9], a[3], b[3];
    _PRM_MATRIX_MatTrans_64f(P, 3, 3, rt);
    QX_RETURN_IF(PRM_MATRIX_MatMul_64f(rt, p, 3, 3, 1, a));
    QX_RETURN_IF(PRM_MATRIX_MatMul_64f(rt, P + 9, 3, 3, 1, b));
    for (double& x : b) x = -x;
    return PRM_MATRIX_MatAdd_64f(a, b, 3, 1, out);
}

// Point p of the pose frame taken to the outer frame: R·p + t.
PR_STATUS PRMT_POSE_3D_Pt3_f64(const double* P, const double* p, double* out) {
    double a[3];
    QX_RETURN_IF(PRM_MATRIX_MatMul_64f(P, p, 3, 3, 1, a));
    return PRM_MATRIX_MatAdd_64f(a, P + 9, 3, 1, out);
}

// R comes from the top-left 3 x 3 of the 4 x 4 and t from rows 0..2 of column 3; the bottom row is
// not read.
PR_STATUS PRMT_T_To_POSE_3D_f64(const double* Tm, double* P) {
    QX_RETURN_IF(PRMT_MAT_GetBlk_f64(P, 3, 3, Tm, 4, 4, 0, 0));
    return PRMT_MAT_GetBlk_f64(P + 9, 3, 1, Tm, 4, 4, 0, 3);
}

// Double and float entries of project.
PR_STATUS PRMT_CV_Project(const double* X, double* uv, const double* K6, const double* D5) {
    return project<double>(X, uv, K6, D5);
}
PR_STATUS PRMT_CV_Project_32f(const float* X, float* uv, const float* K6, const float* D5) {
    return project<float>(X, uv, K6, D5);
}

// e1 and e2 scaled by k1 and k2; b must be nonzero. s is the mean of the two scaled values and dth
// their difference over b; the step goes along heading dth/2, and dth is not wrapped. Example e1 =
// 0, e2 = 100, k1 = k2 = 0.01, b = 0.5: s = 0.5, dth = 2, out ≈ (0.270, 0.421, 2).
PR_STATUS PRMT_ODO_DIF_Enc2Odo(double* out, double e1, double e2, double k1, double k2, double b) {
    const double s = 0.5 * k1 * e1 + 0.5 * k2 * e2;
    const double dth = (e2 * k2 - e1 * k1) / b;
    out[0] = s * std::cos(dth / 2);
    out[1] = s * std::sin(dth / 2);
    out[2] = dth;
    return PR_STS_OK;
}
}
