// Single-precision 3-D geometry primitives of the stereo engine.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qxb3d_geo.h"

namespace qx::stereo {
namespace {

constexpr float kEps = FLT_EPSILON;
constexpr int32_t kNull = static_cast<int32_t>(QXB_STS_ERR_NULL_PTR);

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3(const float* a, const float* b, float* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}
inline void sub3(const float* a, const float* b, float* c) {
    c[0] = a[0] - b[0];
    c[1] = a[1] - b[1];
    c[2] = a[2] - b[2];
}
inline float len3(const float* v) { return std::sqrt(dot3(v, v)); }
inline const float* normal(const QXB3D_GEO_PLANE* p) { return p->coef; }

// A point of the line where two planes meet: the coordinate of the largest
// component of u = n1 x n2 (first on ties) is set to 0, the other two solve
// the plane equations by Cramer's rule. `adjust` moves every denominator away
// from 0 by EPS.
// One Cramer solve for both precisions (T = float for the plain run, double
// for the run that follows an overflow); c1, c2: the plane coefficients.
template <typename T>
void cramerPoint(const T* c1p, const T* c2p, const T* u, bool adjust, T* q) {
    const T a1 = c1p[0], b1 = c1p[1], c1 = c1p[2], d1 = c1p[3];
    const T a2 = c2p[0], b2 = c2p[1], c2 = c2p[2], d2 = c2p[3];
    const T eps = static_cast<T>(kEps);
    auto den = [adjust, eps](T v) { return adjust ? (v > T(0) ? v + eps : v - eps) : v; };
    const T ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
    if (ax >= ay && ax >= az) {
        q[0] = T(0);
        q[1] = (c1 * d2 - c2 * d1) / den(b1 * c2 - b2 * c1);
        q[2] = (b1 * d2 - b2 * d1) / den(b2 * c1 - b1 * c2);
    } else if (ay >= az) {
        q[1] = T(0);
        q[0] = (c1 * d2 - c2 * d1) / den(a1 * c2 - a2 * c1);
        q[2] = (a1 * d2 - a2 * d1) / den(a2 * c1 - a1 * c2);
    } else {
        q[2] = T(0);
        q[0] = (b1 * d2 - b2 * d1) / den(a1 * b2 - a2 * b1);
        q[1] = (a1 * d2 - a2 * d1) / den(a2 * b1 - a1 * b2);
    }
}

void meetPoint(const QXB3D_GEO_PLANE* p1, const QXB3D_GEO_PLANE* p2, const float* u, bool adjust, float* q) {
    cramerPoint<float>(p1->coef, p2->coef, u, adjust, q);
}

inline bool finite(const float* v, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}
inline bool finite64(const double* v, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}
// Binary exponent of the largest magnitude among n finite values, at least 0.
inline int scaleExponent(const double* v, int n) {
    double m = 0.0;
    for (int k = 0; k < n; ++k) m = std::max(m, std::fabs(v[k]));
    return m >= 1.0 ? std::ilogb(m) : 0;
}
inline double dot3d(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3d(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}
// Narrows to single precision; false when a value leaves the float range.
inline bool toFloat(const double* v, int n, float* out) {
    float f[6];
    for (int k = 0; k < n; ++k) {
        f[k] = static_cast<float>(v[k]);
        if (!std::isfinite(f[k])) return false;
    }
    for (int k = 0; k < n; ++k) out[k] = f[k];
    return true;
}
// *out = v narrowed to single precision, or QXB3D_GEO_ERR_NO_HIT (out
// untouched) when v has no finite single-precision value.
inline int32_t narrowOut(double v, float* out) { return toFloat(&v, 1, out) ? 0 : QXB3D_GEO_ERR_NO_HIT; }
inline void widen(const float* v, double* out) {
    for (int k = 0; k < 3; ++k) out[k] = v[k];
}
inline void sub3d(const double* a, const double* b, double* c) {
    for (int k = 0; k < 3; ++k) c[k] = a[k] - b[k];
}
inline double len3d(const double* v) { return std::sqrt(dot3d(v, v)); }
// |v| as a result: the single-precision length, except where the sum of
// squares falls below the normal float range (lengths from about 1e-19
// down), whose bits it loses or which vanishes: there the length in double
// precision, rounded once.
inline float length3(const float* v) {
    const float s = dot3(v, v);
    if (!(s < FLT_MIN)) return std::sqrt(s);
    double d[3];
    widen(v, d);
    return static_cast<float>(len3d(d));
}

// True where a single-precision dot product s = v . w that is not negative
// lies below the normal float range (products of segments and offsets from
// about 1e-19 down lose their bits or vanish) and the same sum of products in
// double precision, where products of floats are exact, is negative: its
// sign was lost to the underflow.
inline bool beforeEnd(float s, const float* v, const float* w) {
    if (!(std::fabs(s) < FLT_MIN)) return false;
    double vd[3], wd[3];
    widen(v, vd);
    widen(w, wd);
    return dot3d(vd, wd) < 0.0;
}

// The single-precision forms below multiply coefficients with coefficients
// and points: the squared length of the normals' cross product overflows
// from coefficients of about 4e9 on, products of two coefficients from about
// 1.8e19, although the planes, circles and their meeting points lie well
// inside the float range. When a value overflows, the result is computed
// again in double precision, where such products and their short sums (of
// at most four factors of the float range, below 2^520) cannot overflow.

// The line where two planes (coefficients in double) meet, as MeetPoint with
// `adjust` finds it: u = n1 x n2, and q with the coordinate of u's largest
// component set to 0. False when |u| <= EPS (parallel).
bool meetLine64(const double* p1, const double* p2, double q[3], double u[3], double* len) {
    cross3d(p1, p2, u);
    *len = std::sqrt(dot3d(u, u));
    if (*len <= kEps) return false;
    cramerPoint<double>(p1, p2, u, true, q);
    return true;
}

// The meeting line of two planes of finite coefficients, each whose normal's
// largest component lies below 1 multiplied by the power of two that brings
// it to [1, 2) (which leaves its points and the rounding of its coefficients
// unchanged; a smaller normal would give EPS more weight, never less),
// by the single-precision steps: parallel when the cross product of these
// normals is at most EPS long.
int32_t planeMeetScaled(const QXB3D_GEO_PLANE* p1, const QXB3D_GEO_PLANE* p2, QXB3D_GEO_LINE* out) {
    QXB3D_GEO_PLANE s[2];
    const QXB3D_GEO_PLANE* in[2] = {p1, p2};
    for (int i = 0; i < 2; ++i) {
        const float* c = in[i]->coef;
        const float m = std::max(std::fabs(c[0]), std::max(std::fabs(c[1]), std::fabs(c[2])));
        // A zero normal describes no plane; it meets nothing.
        if (m == 0.0f) return QXB3D_GEO_ERR_NO_HIT;
        const int e = std::min(std::ilogb(m), 0);
        for (int k = 0; k < 4; ++k) s[i].coef[k] = std::ldexp(c[k], -e);
    }
    float u[3];
    cross3(s[0].coef, s[1].coef, u);
    if (len3(u) <= kEps) return QXB3D_GEO_ERR_NO_HIT;
    float q[3];
    meetPoint(&s[0], &s[1], u, true, q);
    // The offsets grow with the scaling: a point beyond the float range.
    if (!finite(q, 3)) return QXB3D_GEO_ERR_NO_HIT;
    const int32_t st = QXB3D_GEO_Unit(u);
    if (st != 0) return st;
    for (int k = 0; k < 3; ++k) {
        out->point[k] = q[k];
        out->dir[k] = u[k];
    }
    return 0;
}

// n = d1 x d2 and its length for the directions whose largest component lies
// below 1 each multiplied by the power of two that brings it to [1, 2) (the
// same lines; a shorter direction would give EPS more weight, never less);
// n and *len stay when a direction is zero or the scaled ones are parallel.
void shortDirections(const float* d1, const float* d2, float* n, float* len) {
    float e[2][3];
    const float* d[2] = {d1, d2};
    for (int i = 0; i < 2; ++i) {
        const float m = std::max(std::fabs(d[i][0]), std::max(std::fabs(d[i][1]), std::fabs(d[i][2])));
        if (m == 0.0f) return;
        const int x = std::min(std::ilogb(m), 0);
        for (int k = 0; k < 3; ++k) e[i][k] = std::ldexp(d[i][k], -x);
    }
    float ns[3];
    cross3(e[0], e[1], ns);
    const float ls = len3(ns);
    if (!(ls > kEps * len3(e[0]) * len3(e[1]))) return;
    for (int k = 0; k < 3; ++k) n[k] = ns[k];
    *len = ls;
}

// QXB3D_GEO_CirclePlaneIntersec_32f in double precision, for finite input
// whose single-precision run overflowed. The points are q + t u/|u| with the
// roots t of |q + t u/|u| - o|^2 = r^2 (the same points as q + s u).
int32_t circlePlane64(const QXB3D_GEO_CIRCLE* circle, const QXB3D_GEO_PLANE* plane, int32_t* count, float points[6]) {
    const double o[3] = {circle->centre[0], circle->centre[1], circle->centre[2]};
    const double n[3] = {circle->normal[0], circle->normal[1], circle->normal[2]};
    const double P[4] = {plane->coef[0], plane->coef[1], plane->coef[2], plane->coef[3]};
    const double r = circle->radius;
    double u[3];
    cross3d(n, P, u);
    const double lu = std::sqrt(dot3d(u, u));
    if (lu < kEps) {
        if (std::fabs(dot3d(P, o) + P[3]) <= kEps) {
            *count = -1;
            return QXB3D_GEO_ERR_IN_PLANE;
        }
        *count = 0;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    const double cp[4] = {n[0], n[1], n[2], -dot3d(n, o)};
    double q[3], v[3], lv;
    if (!meetLine64(P, cp, q, v, &lv)) return QXB3D_GEO_ERR_NO_HIT;
    double dq[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
    double c[3];
    const double dir[3] = {v[0] / lv, v[1] / lv, v[2] / lv};
    cross3d(dir, dq, c);
    const double l = std::sqrt(dot3d(c, c));
    if (l > r) {
        *count = 0;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    const double e[3] = {u[0] / lu, u[1] / lu, u[2] / lu};
    const double b = 2.0 * dot3d(e, dq);
    const double k = dot3d(dq, dq) - r * r;
    const double disc = b * b - 4.0 * k;
    const double root = std::sqrt(disc > 0.0 ? disc : 0.0);
    const int m = static_cast<float>(l) == circle->radius ? 1 : 2;
    double x[6];
    for (int j = 0; j < m; ++j) {
        const double t = (-b + (j == 0 ? root : -root)) / 2.0;
        for (int i = 0; i < 3; ++i) x[3 * j + i] = q[i] + t * e[i];
    }
    // Points on a circle at the edge of the float range may lie beyond it.
    if (!toFloat(x, 3 * m, points)) {
        *count = 0;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    *count = m;
    return 0;
}

// The m crossing points of QXB3D_GEO_CirclePlaneIntersec_32f taken from the
// line's point nearest the centre: f = q + t0 u with t0 = -(u . (q - o)) / (u . u),
// then the same quadratic in s about f, in double precision. With q far from
// the circle (a small circle far from the origin) |q - o|^2 - r^2 and
// b^2 - 4 A k cancel in single precision, and the points came out radii off;
// about f both terms stay of the circle's size. The points keep their order
// along u.
int32_t circlePlaneNear(const float* q, const float* u, const float* o, float r, int m, int32_t* count,
                        float points[6]) {
    double qd[3], ud[3], od[3], dq[3];
    widen(q, qd);
    widen(u, ud);
    widen(o, od);
    sub3d(qd, od, dq);
    const double A = dot3d(ud, ud);
    const double t0 = -dot3d(ud, dq) / A;
    double f[3], df[3];
    for (int i = 0; i < 3; ++i) f[i] = qd[i] + t0 * ud[i];
    sub3d(f, od, df);
    const double rd = r;
    const double b = 2.0 * dot3d(ud, df);
    const double k = dot3d(df, df) - rd * rd;
    const double disc = b * b - 4.0 * A * k;
    const double root = std::sqrt(disc > 0.0 ? disc : 0.0);
    double x[6];
    for (int j = 0; j < m; ++j) {
        const double sj = (-b + (j == 0 ? root : -root)) / (2.0 * A);
        for (int i = 0; i < 3; ++i) x[3 * j + i] = f[i] + sj * ud[i];
    }
    if (!toFloat(x, 3 * m, points)) {
        *count = 0;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    *count = m;
    return 0;
}

// QXB3D_GEO_Circle2PlaneDis_32f in double precision, for finite input whose
// single-precision run overflowed; the same steps and EPS. NO_HIT when the
// distance has no finite single-precision value.
int32_t circlePlaneDis64(const QXB3D_GEO_CIRCLE* circle, const QXB3D_GEO_PLANE* plane, float* out) {
    const double o[3] = {circle->centre[0], circle->centre[1], circle->centre[2]};
    const double n[3] = {circle->normal[0], circle->normal[1], circle->normal[2]};
    const double P[4] = {plane->coef[0], plane->coef[1], plane->coef[2], plane->coef[3]};
    const double r = circle->radius;
    const double hc = std::fabs(dot3d(P, o) + P[3]) / (std::sqrt(dot3d(P, P)) + kEps);
    double u[3];
    cross3d(n, P, u);
    const double lu = std::sqrt(dot3d(u, u));
    double dist = hc;
    if (lu >= kEps) {
        const double cp[4] = {n[0], n[1], n[2], -dot3d(n, o)};
        double q[3];
        cramerPoint<double>(P, cp, u, false, q);
        const double e[3] = {u[0] / lu, u[1] / lu, u[2] / lu};
        const double qo[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
        double c[3];
        cross3d(e, qo, c);
        const double l = std::sqrt(dot3d(c, c));
        dist = r >= l ? 0.0 : (l - r) * (hc / l);
    }
    float f;
    if (!toFloat(&dist, 1, &f)) return QXB3D_GEO_ERR_NO_HIT;
    *out = f;
    return 0;
}

// Distance from p to the circle's plane, and the in-plane distance of p's
// projection from the centre.
int32_t circleParts(const float* p, const QXB3D_GEO_CIRCLE* c, float* h, float* rho) {
    // Values that are not finite describe no point or circle.
    if (!finite(p, 3) || !finite(c->centre, 3) || !finite(c->normal, 3) || !std::isfinite(c->radius)) {
        return QXB3D_GEO_ERR_NO_HIT;
    }
    const float pd = -dot3(c->normal, c->centre);
    int32_t s;
    if (std::isfinite(pd)) {
        const QXB3D_GEO_PLANE plane{{c->normal[0], c->normal[1], c->normal[2], pd}};
        s = QXB3D_GEO_Pnt2PlaneDis_32f(p, &plane, h);
    } else {
        // n . o overflows: the height over the circle's plane in double
        // precision.
        double n[3], o[3], q[3], po[3];
        widen(c->normal, n);
        widen(c->centre, o);
        widen(p, q);
        sub3d(q, o, po);
        s = narrowOut(std::fabs(dot3d(n, po)) / (len3d(n) + kEps), h);
    }
    if (s != 0) return s;
    float dist;
    s = QXB3D_GEO_Pnt2PntDis_32f(p, c->centre, &dist);
    if (s != 0) return s;
    // Rounding can make D^2 - h^2 slightly negative for a point on the axis.
    const float r2 = dist * dist - *h * *h;
    // Below about 1e-19 the squares leave the normal float range and lose
    // their bits: rho (at most D) in double precision there.
    if (dist * dist < FLT_MIN) {
        const double r2d = static_cast<double>(dist) * dist - static_cast<double>(*h) * *h;
        *rho = static_cast<float>(std::sqrt(r2d > 0.0 ? r2d : 0.0));
        return 0;
    }
    if (std::isfinite(r2)) {
        *rho = std::sqrt(r2 > 0.0f ? r2 : 0.0f);
        return 0;
    }
    // The squares overflow: rho (at most D) in double precision.
    const double r2d = static_cast<double>(dist) * dist - static_cast<double>(*h) * *h;
    *rho = static_cast<float>(std::sqrt(r2d > 0.0 ? r2d : 0.0));
    return 0;
}

// sqrt(dr^2 + h^2) for dr = rho - radius; in double precision where the
// single-precision values overflow, or where their sum falls below the
// normal float range (distances from about 1e-19 down).
int32_t circleHypot(float rho, float radius, float h, float* out) {
    const float dr = rho - radius;
    const float s = dr * dr + h * h;
    const float d = std::sqrt(s);
    if (std::isfinite(d) && !(s < FLT_MIN)) {
        *out = d;
        return 0;
    }
    const double drd = static_cast<double>(rho) - radius;
    return narrowOut(std::sqrt(drd * drd + static_cast<double>(h) * h), out);
}

// out = the n values of v (a vector, or a plane whose normal is its first
// three) multiplied by 2^-e, where a largest of the first three components
// below 1 lies in [1, 2) after it (e = 0 from 1 on): the same direction or
// plane. False when those three are zero or a value leaves the float range.
bool scaleUp(const float* v, int n, float* out) {
    const float m = std::max(std::fabs(v[0]), std::max(std::fabs(v[1]), std::fabs(v[2])));
    if (!(m > 0.0f)) return false;
    const int e = std::min(std::ilogb(m), 0);
    for (int k = 0; k < n; ++k) out[k] = std::ldexp(v[k], -e);
    return finite(out, n);
}

// The circle and plane with the circle's normal and the plane's coefficients
// scaled by scaleUp (the same circle and plane), true when they are not
// parallel there although they were at the given scale: normals far below
// unit length make their cross product vanish below EPS at any angle.
bool unitOrder(const QXB3D_GEO_CIRCLE* c, const QXB3D_GEO_PLANE* p, QXB3D_GEO_CIRCLE* cs, QXB3D_GEO_PLANE* ps) {
    *cs = *c;
    if (!scaleUp(c->normal, 3, cs->normal) || !scaleUp(p->coef, 4, ps->coef)) return false;
    float u[3];
    cross3(cs->normal, ps->coef, u);
    return len3(u) >= kEps;
}

// The crossing of a line and a plane (QXB3D_GEO_LinePlaneIntersec_32f);
// *beyond is set when the line crosses the plane at a point beyond the float
// range (QXB3D_GEO_ERR_NO_HIT, although the line is not parallel).
int32_t linePlaneMeet(const QXB3D_GEO_LINE* line, const QXB3D_GEO_PLANE* plane, float out[3], bool* beyond) {
    *beyond = false;
    // Values that are not finite describe no line or plane.
    if (!finite(line->point, 3) || !finite(line->dir, 3) || !finite(plane->coef, 4)) return QXB3D_GEO_ERR_NO_HIT;
    const float* n = plane->coef;
    const float t = dot3(line->dir, n);
    const float v = dot3(n, line->point) + plane->coef[3];
    if (std::isfinite(t) && std::isfinite(v)) {
        if (std::fabs(t) < kEps) {
            // A direction or normal far below unit length makes t vanish
            // below EPS at any angle: the same line and plane with vectors
            // of unit order decide.
            QXB3D_GEO_LINE ls = *line;
            QXB3D_GEO_PLANE ps = *plane;
            if (scaleUp(line->dir, 3, ls.dir) && scaleUp(plane->coef, 4, ps.coef) &&
                (std::memcmp(ls.dir, line->dir, sizeof ls.dir) != 0 ||
                 std::memcmp(ps.coef, plane->coef, sizeof ps.coef) != 0)) {
                return linePlaneMeet(&ls, &ps, out, beyond);
            }
            return std::fabs(v) <= kEps ? QXB3D_GEO_ERR_IN_PLANE : QXB3D_GEO_ERR_NO_HIT;
        }
        const float sc = -v / t;
        float x[3];
        for (int k = 0; k < 3; ++k) x[k] = line->point[k] + sc * line->dir[k];
        if (finite(x, 3)) {
            for (int k = 0; k < 3; ++k) out[k] = x[k];
            return 0;
        }
    }
    // A product or the point overflowed: the crossing in double precision.
    double q[3], d[3], nd[3];
    widen(line->point, q);
    widen(line->dir, d);
    widen(n, nd);
    const double td = dot3d(d, nd);
    const double vd = dot3d(nd, q) + plane->coef[3];
    if (std::fabs(td) < kEps) return std::fabs(vd) <= kEps ? QXB3D_GEO_ERR_IN_PLANE : QXB3D_GEO_ERR_NO_HIT;
    const double sd = -vd / td;
    double x[3];
    for (int k = 0; k < 3; ++k) x[k] = q[k] + sd * d[k];
    if (!toFloat(x, 3, out)) {
        *beyond = true;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    return 0;
}

}  // namespace
}  // namespace qx::stereo

using namespace qx::stereo;

extern "C" {

int32_t QXB3D_GEO_Sum(const float a[3], const float b[3], float out[3]) {
    if (!a || !b || !out) return kNull;
    float r[3];
    for (int k = 0; k < 3; ++k) r[k] = a[k] + b[k];
    // A value that is not finite, or a sum beyond the float range (a
    // single rounded addition overflows only then), has no result.
    if (!finite(r, 3)) return QXB3D_GEO_ERR_NO_HIT;
    for (int k = 0; k < 3; ++k) out[k] = r[k];
    return 0;
}

int32_t QXB3D_GEO_Diff(const float a[3], const float b[3], float out[3]) {
    if (!a || !b || !out) return kNull;
    float r[3];
    for (int k = 0; k < 3; ++k) r[k] = a[k] - b[k];
    if (!finite(r, 3)) return QXB3D_GEO_ERR_NO_HIT;
    for (int k = 0; k < 3; ++k) out[k] = r[k];
    return 0;
}

int32_t QXB3D_GEO_Dot(const float a[3], const float b[3], float* out) {
    if (!a || !b || !out) return kNull;
    const float r = dot3(a, b);
    if (std::isfinite(r)) {
        *out = r;
        return 0;
    }
    if (!finite(a, 3) || !finite(b, 3)) return QXB3D_GEO_ERR_NO_HIT;
    // A product or a partial sum overflowed (products of components from
    // about 1.8e19 on, which may cancel): the dot product in double
    // precision, where products of floats are exact, refused beyond the
    // float range.
    double ad[3], bd[3];
    widen(a, ad);
    widen(b, bd);
    return narrowOut(dot3d(ad, bd), out);
}

int32_t QXB3D_GEO_Cross(const float a[3], const float b[3], float out[3]) {
    if (!a || !b || !out) return kNull;
    float r[3];
    cross3(a, b, r);
    if (finite(r, 3)) {
        for (int k = 0; k < 3; ++k) out[k] = r[k];
        return 0;
    }
    if (!finite(a, 3) || !finite(b, 3)) return QXB3D_GEO_ERR_NO_HIT;
    // A product overflowed: the cross product in double precision, refused
    // when a component lies beyond the float range.
    double ad[3], bd[3], rd[3];
    widen(a, ad);
    widen(b, bd);
    cross3d(ad, bd, rd);
    return toFloat(rd, 3, out) ? 0 : QXB3D_GEO_ERR_NO_HIT;
}

int32_t QXB3D_GEO_Norm(const float v[3], float* out) {
    if (!v || !out) return kNull;
    // A vector with a component that is not finite has no length.
    if (!finite(v, 3)) return QXB3D_GEO_ERR_NO_HIT;
    const float n = length3(v);
    if (std::isfinite(n)) {
        *out = n;
        return 0;
    }
    // |v|^2 overflows from components of about 1.8e19 on: the length in
    // double precision, refused beyond the float range.
    double d[3];
    widen(v, d);
    return narrowOut(len3d(d), out);
}

int32_t QXB3D_GEO_Unit(float v[3]) {
    if (!v) return kNull;
    // A vector with a component that is not finite has no direction.
    if (!finite(v, 3)) return QXB3D_GEO_ERR_SHORT;
    const float n = len3(v);
    if (n < kEps) return QXB3D_GEO_ERR_SHORT;
    if (!std::isfinite(n)) {
        // |v|^2 overflows from components of about 1.8e19 on: the length in
        // double precision.
        const double d[3] = {v[0], v[1], v[2]};
        const double nd = std::sqrt(dot3d(d, d));
        for (int k = 0; k < 3; ++k) v[k] = static_cast<float>(d[k] / nd);
        return 0;
    }
    for (int k = 0; k < 3; ++k) v[k] = v[k] / n;
    return 0;
}

int32_t QXB3D_GEO_IsEqual(const float p[3], const float q[3]) {
    if (!p || !q) return kNull;
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(p[k] - q[k]) < kEps)) return 0;
    return 1;
}

int32_t QXB3D_GEO_IsInbox(const float p[3], const QXB3D_GEO_BOX* box) {
    if (!p || !box) return kNull;
    for (int k = 0; k < 3; ++k) {
        const bool lo = p[k] > box->min[k] || std::fabs(p[k] - box->min[k]) < kEps;
        const bool hi = box->max[k] > p[k] || std::fabs(p[k] - box->max[k]) < kEps;
        if (!(lo && hi)) return 0;
    }
    return 1;
}

int32_t QXB3D_GEO_IsInset(const float p[3], int32_t n, const float* points) {
    if (!p || !points) return kNull;
    for (int32_t i = 0; i < n; ++i)
        if (QXB3D_GEO_IsEqual(p, points + 3 * static_cast<int64_t>(i)) == 1) return 1;
    return 0;
}

int32_t QXB3D_GEO_Pnt2PntDis_32f(const float p[3], const float q[3], float* out) {
    if (!p || !q || !out) return kNull;
    // Values that are not finite describe no point.
    if (!finite(p, 3) || !finite(q, 3)) return QXB3D_GEO_ERR_NO_HIT;
    float d[3];
    sub3(p, q, d);
    const float r = length3(d);
    if (std::isfinite(r)) {
        *out = r;
        return 0;
    }
    // The offset or its square overflowed: the distance in double precision.
    double pd[3], qd[3], dd[3];
    widen(p, pd);
    widen(q, qd);
    sub3d(pd, qd, dd);
    return narrowOut(len3d(dd), out);
}

int32_t QXB3D_GEO_Pnt2LineDis_32f(const float p[3], const QXB3D_GEO_LINE* line, float* out) {
    if (!p || !line || !out) return kNull;
    // Values that are not finite describe no point or line.
    if (!finite(p, 3) || !finite(line->point, 3) || !finite(line->dir, 3)) return QXB3D_GEO_ERR_NO_HIT;
    float u[3] = {line->dir[0], line->dir[1], line->dir[2]};
    if (QXB3D_GEO_Unit(u) != 0) {
        // A direction shorter than EPS that is not zero still describes the
        // line: the same line along a direction of unit order (scaled by a
        // power of two). Only a zero direction makes the line its point.
        if (!scaleUp(line->dir, 3, u) || QXB3D_GEO_Unit(u) != 0) return QXB3D_GEO_Pnt2PntDis_32f(p, line->point, out);
    }
    float qp[3];
    sub3(line->point, p, qp);
    float c[3];
    cross3(u, qp, c);
    const float d = length3(c);
    if (std::isfinite(d)) {
        *out = d;
        return 0;
    }
    // The offset or its square overflowed: the distance in double precision.
    const double ud[3] = {u[0], u[1], u[2]};
    const double qpd[3] = {static_cast<double>(line->point[0]) - p[0], static_cast<double>(line->point[1]) - p[1],
                           static_cast<double>(line->point[2]) - p[2]};
    double cd[3];
    cross3d(ud, qpd, cd);
    const double dd = std::sqrt(dot3d(cd, cd));
    float f;
    if (!toFloat(&dd, 1, &f)) return QXB3D_GEO_ERR_NO_HIT;
    *out = f;
    return 0;
}

int32_t QXB3D_GEO_Pnt2LineSegDis_32f(const float p[3], const QXB3D_GEO_LINESEG* seg, float* out) {
    if (!p || !seg || !out) return kNull;
    const float* a = seg->start;
    const float* b = seg->end;
    // Values that are not finite describe no point or segment.
    if (!finite(p, 3) || !finite(a, 3) || !finite(b, 3)) return QXB3D_GEO_ERR_NO_HIT;
    float e[3], pa[3], bp[3];
    sub3(b, a, e);
    sub3(p, a, pa);
    sub3(b, p, bp);
    const float ea = dot3(e, pa);
    const float eb = dot3(e, bp);
    if (finite(e, 3) && finite(pa, 3) && finite(bp, 3) && std::isfinite(ea) && std::isfinite(eb)) {
        if (ea < 0.0f || beforeEnd(ea, e, pa)) return QXB3D_GEO_Pnt2PntDis_32f(p, a, out);
        if (eb < 0.0f || beforeEnd(eb, e, bp)) return QXB3D_GEO_Pnt2PntDis_32f(p, b, out);
        const QXB3D_GEO_LINE line{{a[0], a[1], a[2]}, {e[0], e[1], e[2]}};
        return QXB3D_GEO_Pnt2LineDis_32f(p, &line, out);
    }
    // An offset or a product overflowed (inf - inf can hide the side of an
    // end): the same steps in double precision.
    double ad[3], bd[3], pd[3], ed[3], pad[3], bpd[3];
    widen(a, ad);
    widen(b, bd);
    widen(p, pd);
    sub3d(bd, ad, ed);
    sub3d(pd, ad, pad);
    sub3d(bd, pd, bpd);
    if (dot3d(ed, pad) < 0.0) return narrowOut(len3d(pad), out);
    if (dot3d(ed, bpd) < 0.0) return narrowOut(len3d(bpd), out);
    const double le = len3d(ed);
    if (le < kEps) return narrowOut(len3d(pad), out);
    const double u[3] = {ed[0] / le, ed[1] / le, ed[2] / le};
    double c[3];
    cross3d(u, pad, c);
    return narrowOut(len3d(c), out);
}

int32_t QXB3D_GEO_Pnt2PlaneDis_32f(const float p[3], const QXB3D_GEO_PLANE* plane, float* out) {
    if (!p || !plane || !out) return kNull;
    // Values that are not finite describe no point or plane.
    if (!finite(p, 3) || !finite(plane->coef, 4)) return QXB3D_GEO_ERR_NO_HIT;
    const float* n = normal(plane);
    float c[4] = {plane->coef[0], plane->coef[1], plane->coef[2], plane->coef[3]};
    float ln = len3(n);
    // Below 2^-8 the EPS added to |n| takes more than 2^-15 of the distance:
    // a normal whose largest component lies below 1 is brought to [1, 2) by
    // a power of two 2^-e (the same plane), which weighs EPS by 2^e.
    int e = 0;
    const float m = std::max(std::fabs(n[0]), std::max(std::fabs(n[1]), std::fabs(n[2])));
    if (ln < 0x1p-8f && m > 0.0f) {
        e = std::min(std::ilogb(m), 0);
        for (int k = 0; k < 4; ++k) c[k] = std::ldexp(plane->coef[k], -e);
        ln = len3(c);
    }
    const float v = dot3(c, p) + c[3];
    const float d = std::fabs(v) / (ln + kEps);
    if (std::isfinite(v) && std::isfinite(ln) && std::isfinite(d)) {
        *out = d;
        return 0;
    }
    // |(a, b, c)|^2 overflows from coefficients of about 1.8e19 on, the
    // products from about 1.8e19 squared (or the offset of a scaled plane):
    // the distance in double precision.
    const double pd[3] = {p[0], p[1], p[2]};
    const double nd[4] = {n[0], n[1], n[2], plane->coef[3]};
    const double dd = std::fabs(dot3d(nd, pd) + nd[3]) / (std::sqrt(dot3d(nd, nd)) + std::ldexp(kEps, e));
    float f;
    if (!toFloat(&dd, 1, &f)) return QXB3D_GEO_ERR_NO_HIT;
    *out = f;
    return 0;
}

int32_t QXB3D_GEO_Pnt2PlaneDis_64f(const double p[3], const double plane[4], double* out) {
    if (!p || !plane || !out) return kNull;
    // Values that are not finite describe no point or plane.
    if (!finite64(p, 3) || !finite64(plane, 4)) return QXB3D_GEO_ERR_NO_HIT;
    const double v = plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
    const double n = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    const double d = std::fabs(v) / (n + DBL_EPSILON);
    if (std::isfinite(v) && std::isfinite(n) && std::isfinite(d)) {
        *out = d;
        return 0;
    }
    // |(a, b, c)|^2 overflows from coefficients of about 1.3e154 on, a product
    // from a coefficient times a coordinate beyond 1.8e308: the distance again
    // with the plane and the point scaled by powers of two (exact), the
    // coefficients to below 2 and the point to below 2 when it reaches 1.
    // d = 2^ep |vs| / (ns + DBL_EPSILON 2^-ec).
    const int ec = scaleExponent(plane, 4);
    const int ep = scaleExponent(p, 3);
    double cs[4], ps[3];
    for (int k = 0; k < 4; ++k) cs[k] = std::ldexp(plane[k], -ec);
    for (int k = 0; k < 3; ++k) ps[k] = std::ldexp(p[k], -ep);
    const double vs = cs[0] * ps[0] + cs[1] * ps[1] + cs[2] * ps[2] + std::ldexp(cs[3], -ep);
    const double ns = std::sqrt(cs[0] * cs[0] + cs[1] * cs[1] + cs[2] * cs[2]);
    const double ds = std::ldexp(std::fabs(vs) / (ns + std::ldexp(DBL_EPSILON, -ec)), ep);
    // A distance beyond the double range (a normal of length 0 far from the plane).
    if (!std::isfinite(ds)) return QXB3D_GEO_ERR_NO_HIT;
    *out = ds;
    return 0;
}

int32_t QXB3D_GEO_Pnt2PolyDis_32f(const float p[3], const QXB3D_GEO_POLYGON* poly, float* out) {
    if (!p || !poly || !out || !poly->vertices || poly->count < 1) return kNull;
    const float* v = poly->vertices;
    const int32_t n = poly->count;
    float best = FLT_MAX;
    for (int32_t k = 0; k + 1 < n; ++k) {
        const float* a = v + 3 * static_cast<int64_t>(k);
        const QXB3D_GEO_LINESEG s{{a[0], a[1], a[2]}, {a[3], a[4], a[5]}};
        float d;
        const int32_t st = QXB3D_GEO_Pnt2LineSegDis_32f(p, &s, &d);
        if (st != 0) return st;
        if (d < best) best = d;
    }
    const float* last = v + 3 * static_cast<int64_t>(n - 1);
    const QXB3D_GEO_LINESEG closing{{v[0], v[1], v[2]}, {last[0], last[1], last[2]}};
    float d;
    const int32_t st = QXB3D_GEO_Pnt2LineSegDis_32f(p, &closing, &d);
    if (st != 0) return st;
    if (d < best) best = d;
    *out = best;
    return 0;
}

int32_t QXB3D_GEO_Pnt2CircleRingDis_32f(const float p[3], const QXB3D_GEO_CIRCLE* circle, float* out) {
    if (!p || !circle || !out) return kNull;
    float h, rho;
    const int32_t s = circleParts(p, circle, &h, &rho);
    if (s != 0) return s;
    return circleHypot(rho, circle->radius, h, out);
}

int32_t QXB3D_GEO_Pnt2CircleDis_32f(const float p[3], const QXB3D_GEO_CIRCLE* circle, float* out) {
    if (!p || !circle || !out) return kNull;
    float h, rho;
    const int32_t s = circleParts(p, circle, &h, &rho);
    if (s != 0) return s;
    if (circle->radius > rho) {
        *out = h;
        return 0;
    }
    return circleHypot(rho, circle->radius, h, out);
}

int32_t QXB3D_GEO_Line2LineDis_32f(const QXB3D_GEO_LINE* l1, const QXB3D_GEO_LINE* l2, float* out) {
    if (!l1 || !l2 || !out) return kNull;
    // Values that are not finite describe no line.
    if (!finite(l1->point, 3) || !finite(l1->dir, 3) || !finite(l2->point, 3) || !finite(l2->dir, 3)) {
        return QXB3D_GEO_ERR_NO_HIT;
    }
    float n[3];
    cross3(l1->dir, l2->dir, n);
    const float ln = len3(n);
    const float parallel = kEps * len3(l1->dir) * len3(l2->dir);
    if (finite(n, 3) && std::isfinite(ln) && std::isfinite(parallel)) {
        float nn[3] = {n[0], n[1], n[2]};
        float lnn = ln;
        const bool looksParallel = ln <= parallel;
        if (looksParallel) {
            // From directions of about 2^-37 on the squared length of n
            // underflows and skew lines look parallel: the same directions
            // at unit order decide (shortDirections leaves lnn as it is when
            // they are parallel there too, or already of unit order).
            lnn = 0.0f;
            shortDirections(l1->dir, l2->dir, nn, &lnn);
            if (!(lnn > 0.0f)) return QXB3D_GEO_Pnt2LineDis_32f(l1->point, l2, out);
        }
        float d[3];
        sub3(l1->point, l2->point, d);
        // Below 2^-8 the EPS added to |n| takes more than 2^-15 of the
        // distance; directions far below unit length bring |n| there at any
        // angle: the same lines along directions of unit order.
        if (ln < 0x1p-8f && !looksParallel) shortDirections(l1->dir, l2->dir, nn, &lnn);
        const float r = std::fabs(dot3(nn, d)) / (lnn + kEps);
        if (finite(d, 3) && std::isfinite(r)) {
            *out = r;
            return 0;
        }
    }
    // A product overflowed: the same steps in double precision.
    double d1[3], d2[3], q1[3], q2[3], nd[3], dd[3];
    widen(l1->dir, d1);
    widen(l2->dir, d2);
    widen(l1->point, q1);
    widen(l2->point, q2);
    cross3d(d1, d2, nd);
    const double lnd = len3d(nd);
    if (lnd <= kEps * len3d(d1) * len3d(d2)) return QXB3D_GEO_Pnt2LineDis_32f(l1->point, l2, out);
    sub3d(q1, q2, dd);
    return narrowOut(std::fabs(dot3d(nd, dd)) / (lnd + kEps), out);
}

int32_t QXB3D_GEO_Line2PlaneDis_32f(const QXB3D_GEO_LINE* line, const QXB3D_GEO_PLANE* plane, float* out) {
    if (!line || !plane || !out) return kNull;
    // Values that are not finite describe no line or plane.
    if (!finite(line->point, 3) || !finite(line->dir, 3) || !finite(plane->coef, 4)) return QXB3D_GEO_ERR_NO_HIT;
    float t = dot3(line->dir, normal(plane));
    if (!std::isfinite(t)) {
        // The products overflowed (inf - inf hides whether they cancel).
        double d[3], nd[3];
        widen(line->dir, d);
        widen(normal(plane), nd);
        const double td = dot3d(d, nd);
        t = std::fabs(td) > kEps ? 1.0f : 0.0f;
    }
    if (std::fabs(t) <= kEps) {
        // A direction or normal far below unit length makes t vanish below
        // EPS at any angle: the same vectors at unit order decide.
        float ds[3], ns[4];
        if (scaleUp(line->dir, 3, ds) && scaleUp(plane->coef, 4, ns) && std::fabs(dot3(ds, ns)) > kEps) t = 1.0f;
    }
    if (std::fabs(t) > kEps) {
        *out = 0.0f;
        return 0;
    }
    return QXB3D_GEO_Pnt2PlaneDis_32f(line->point, plane, out);
}

int32_t QXB3D_GEO_Circle2PlaneDis_32f(const QXB3D_GEO_CIRCLE* circle, const QXB3D_GEO_PLANE* plane, float* out) {
    if (!circle || !plane || !out) return kNull;
    // Values that are not finite describe no circle or plane.
    if (!finite(circle->centre, 3) || !finite(circle->normal, 3) || !std::isfinite(circle->radius) ||
        !finite(plane->coef, 4)) {
        return QXB3D_GEO_ERR_NO_HIT;
    }
    const float* o = circle->centre;
    float u[3];
    cross3(circle->normal, normal(plane), u);
    float hc;
    int32_t s = QXB3D_GEO_Pnt2PlaneDis_32f(o, plane, &hc);
    // A centre beyond the float range from the plane: the circle may still
    // come nearer.
    if (s == QXB3D_GEO_ERR_NO_HIT) return circlePlaneDis64(circle, plane, out);
    if (s != 0) return s;
    const float lu = len3(u);
    // Any overflow on the way hands the whole computation to double precision.
    if (!std::isfinite(lu)) return circlePlaneDis64(circle, plane, out);
    if (lu < kEps) {
        QXB3D_GEO_CIRCLE cs;
        QXB3D_GEO_PLANE ps;
        if (unitOrder(circle, plane, &cs, &ps)) return QXB3D_GEO_Circle2PlaneDis_32f(&cs, &ps, out);
        *out = hc;
        return 0;
    }
    const QXB3D_GEO_PLANE cp{{circle->normal[0], circle->normal[1], circle->normal[2], -dot3(circle->normal, o)}};
    if (!std::isfinite(cp.coef[3])) return circlePlaneDis64(circle, plane, out);
    QXB3D_GEO_LINE meet{};
    meetPoint(plane, &cp, u, false, meet.point);
    if (!finite(meet.point, 3)) return circlePlaneDis64(circle, plane, out);
    for (int k = 0; k < 3; ++k) meet.dir[k] = u[k];
    float l;
    s = QXB3D_GEO_Pnt2LineDis_32f(o, &meet, &l);
    if (s == QXB3D_GEO_ERR_NO_HIT) return circlePlaneDis64(circle, plane, out);
    if (s != 0) return s;
    const float d = circle->radius >= l ? 0.0f : (l - circle->radius) * (hc / l);
    // Also a negative radius around a centre on the common line (0 / 0).
    if (!std::isfinite(d)) return circlePlaneDis64(circle, plane, out);
    *out = d;
    return 0;
}

int32_t QXB3D_GEO_BoxIntersec_32f(const QXB3D_GEO_BOX* b1, const QXB3D_GEO_BOX* b2, QXB3D_GEO_BOX* out) {
    if (!b1 || !b2 || !out) return kNull;
    // Bounds that are not finite describe no box.
    if (!finite(b1->min, 3) || !finite(b1->max, 3) || !finite(b2->min, 3) || !finite(b2->max, 3)) {
        return QXB3D_GEO_ERR_NO_HIT;
    }
    for (int k = 0; k < 3; ++k) {
        const float min1 = b1->min[k], max1 = b1->max[k], min2 = b2->min[k], max2 = b2->max[k];
        if (min1 > max2 || min2 > max1) return QXB3D_GEO_ERR_NO_HIT;
        out->min[k] = std::fabs(min2 - min1) < kEps ? min2 : (min1 > min2 ? min1 : min2);
        out->max[k] = max1 < max2 ? max1 : max2;
    }
    return 0;
}

int32_t QXB3D_GEO_LinePlaneIntersec_32f(const QXB3D_GEO_LINE* line, const QXB3D_GEO_PLANE* plane, float out[3]) {
    if (!line || !plane || !out) return kNull;
    bool beyond;
    return linePlaneMeet(line, plane, out, &beyond);
}

int32_t QXB3D_GEO_LineSeg2PlaneDis_32f(const QXB3D_GEO_LINESEG* seg, const QXB3D_GEO_PLANE* plane, float* out) {
    if (!seg || !plane || !out) return kNull;
    const float* a = seg->start;
    const float* b = seg->end;
    // Values that are not finite describe no segment or plane.
    if (!finite(a, 3) || !finite(b, 3) || !finite(plane->coef, 4)) return QXB3D_GEO_ERR_NO_HIT;
    QXB3D_GEO_LINE line{{a[0], a[1], a[2]}, {b[0] - a[0], b[1] - a[1], b[2] - a[2]}};
    float x[3];
    bool beyond = false;
    // A direction beyond the float range (ends far apart on opposite sides):
    // the crossing found from the ends' heights instead.
    const int32_t s = finite(line.dir, 3) ? linePlaneMeet(&line, plane, x, &beyond) : 0;
    if (s == QXB3D_GEO_ERR_IN_PLANE) {
        *out = 0.0f;
        return 0;
    }
    if (s == QXB3D_GEO_ERR_NO_HIT && !beyond) return QXB3D_GEO_Pnt2PlaneDis_32f(a, plane, out);
    if (s != 0 && !beyond) return s;
    bool crosses;
    if (!finite(line.dir, 3)) {
        // The ends' signed heights in double precision: opposite signs or a
        // zero height cross.
        double ad[3], bd[3], nd[3];
        widen(a, ad);
        widen(b, bd);
        widen(plane->coef, nd);
        const double ha = dot3d(nd, ad) + plane->coef[3];
        const double hb = dot3d(nd, bd) + plane->coef[3];
        crosses = (ha <= 0.0 && hb >= 0.0) || (ha >= 0.0 && hb <= 0.0);
    } else if (beyond) {
        // A crossing beyond the float range lies beyond both finite ends.
        crosses = false;
    } else {
        float xa[3], xb[3];
        sub3(x, a, xa);
        sub3(x, b, xb);
        const float along = dot3(xa, xb);
        crosses = along < kEps;
        if (crosses && along >= 0.0f) {
            // X beyond an end, yet within EPS: for a segment far below unit
            // length every crossing within about sqrt(EPS) of an end passes,
            // though it may lie many lengths away. The same test decides
            // with both vectors multiplied by the power of two that brings
            // the largest component below 1 to [1, 2). Also for a product of
            // 0, which is where it vanished below the float range (offsets
            // from about 1e-23 down) as well as where X is an end.
            const float m = std::max(std::max(std::fabs(xa[0]), std::max(std::fabs(xa[1]), std::fabs(xa[2]))),
                                     std::max(std::fabs(xb[0]), std::max(std::fabs(xb[1]), std::fabs(xb[2]))));
            const int e = m > 0.0f ? std::min(std::ilogb(m), 0) : 0;
            if (e < 0) {
                for (int k = 0; k < 3; ++k) {
                    xa[k] = std::ldexp(xa[k], -e);
                    xb[k] = std::ldexp(xb[k], -e);
                }
                crosses = dot3(xa, xb) < kEps;
            }
        }
    }
    if (crosses) {
        *out = 0.0f;
        return 0;
    }
    float da, db;
    int32_t sd = QXB3D_GEO_Pnt2PlaneDis_32f(a, plane, &da);
    if (sd != 0) return sd;
    sd = QXB3D_GEO_Pnt2PlaneDis_32f(b, plane, &db);
    if (sd != 0) return sd;
    *out = da < db ? da : db;
    return 0;
}

int32_t QXB3D_GEO_PlanePlaneIntersec_32f(const QXB3D_GEO_PLANE* p1, const QXB3D_GEO_PLANE* p2, QXB3D_GEO_LINE* out) {
    if (!p1 || !p2 || !out) return kNull;
    // Coefficients that are not finite describe no plane.
    if (!finite(p1->coef, 4) || !finite(p2->coef, 4)) return QXB3D_GEO_ERR_NO_HIT;
    float u[3];
    cross3(normal(p1), normal(p2), u);
    const float uu = dot3(u, u);
    if (std::isfinite(uu)) {
        const bool meets = std::sqrt(uu) > kEps;
        // The point's denominator is u's largest component; below 2^-8 the
        // EPS added to it moves the point by more than 2^-15 of its terms.
        // Normals far below unit length make u shrink below EPS (parallel)
        // or below 2^-8 although the planes meet at a wide angle: the same
        // planes with normals of unit order decide.
        const float umax = std::max(std::fabs(u[0]), std::max(std::fabs(u[1]), std::fabs(u[2])));
        if (!meets || umax < 0x1p-8f) {
            const int32_t s = planeMeetScaled(p1, p2, out);
            if (s == 0 || !meets) return s;
        }
        float q[3];
        meetPoint(p1, p2, u, true, q);
        if (finite(q, 3)) {
            const int32_t s = QXB3D_GEO_Unit(u);
            if (s != 0) return s;
            for (int k = 0; k < 3; ++k) {
                out->point[k] = q[k];
                out->dir[k] = u[k];
            }
            return 0;
        }
    }
    // Overflow in single precision: the same line in double precision; a
    // point beyond the float range has no answer.
    const double a[4] = {p1->coef[0], p1->coef[1], p1->coef[2], p1->coef[3]};
    const double b[4] = {p2->coef[0], p2->coef[1], p2->coef[2], p2->coef[3]};
    double q[3], v[3], len;
    if (!meetLine64(a, b, q, v, &len)) return QXB3D_GEO_ERR_NO_HIT;
    const double dir[3] = {v[0] / len, v[1] / len, v[2] / len};
    float qf[3];
    if (!toFloat(q, 3, qf)) return QXB3D_GEO_ERR_NO_HIT;
    for (int k = 0; k < 3; ++k) {
        out->point[k] = qf[k];
        out->dir[k] = static_cast<float>(dir[k]);
    }
    return 0;
}

int32_t QXB3D_GEO_CirclePlaneIntersec_32f(const QXB3D_GEO_CIRCLE* circle, const QXB3D_GEO_PLANE* plane, int32_t* count,
                                          float points[6]) {
    if (!circle || !plane || !count || !points) return kNull;
    // Values that are not finite describe no circle or plane.
    if (!finite(circle->centre, 3) || !finite(circle->normal, 3) || !std::isfinite(circle->radius) ||
        !finite(plane->coef, 4)) {
        *count = 0;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    const float* o = circle->centre;
    const float* n = normal(plane);
    float u[3];
    cross3(circle->normal, n, u);
    const float A = dot3(u, u);
    const float cpd = -dot3(circle->normal, o);
    // Any overflow on the way hands the whole computation to double precision.
    if (!std::isfinite(A) || !std::isfinite(cpd)) return circlePlane64(circle, plane, count, points);
    if (std::sqrt(A) < kEps) {
        QXB3D_GEO_CIRCLE cs;
        QXB3D_GEO_PLANE ps;
        if (unitOrder(circle, plane, &cs, &ps)) return QXB3D_GEO_CirclePlaneIntersec_32f(&cs, &ps, count, points);
        const float v = dot3(n, o) + plane->coef[3];
        if (!std::isfinite(v)) return circlePlane64(circle, plane, count, points);
        if (std::fabs(v) <= kEps) {
            *count = -1;
            return QXB3D_GEO_ERR_IN_PLANE;
        }
        *count = 0;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    const QXB3D_GEO_PLANE cp{{circle->normal[0], circle->normal[1], circle->normal[2], cpd}};
    QXB3D_GEO_LINE meet;
    int32_t s = QXB3D_GEO_PlanePlaneIntersec_32f(plane, &cp, &meet);
    if (s != 0) return s;
    float l;
    s = QXB3D_GEO_Pnt2LineDis_32f(o, &meet, &l);
    // A distance beyond the float range: the double-precision run decides.
    if (s == QXB3D_GEO_ERR_NO_HIT || (s == 0 && !std::isfinite(l))) return circlePlane64(circle, plane, count, points);
    if (s != 0) return s;
    const float r = circle->radius;
    if (l > r) {
        *count = 0;
        return QXB3D_GEO_ERR_NO_HIT;
    }
    float dq[3];
    sub3(meet.point, o, dq);
    const int m = r == l ? 1 : 2;
    // A line point more than four radii from the centre: see circlePlaneNear.
    double qd[3], od[3], dqd[3];
    widen(meet.point, qd);
    widen(o, od);
    sub3d(qd, od, dqd);
    if (dot3d(dqd, dqd) > 16.0 * static_cast<double>(r) * r) {
        return circlePlaneNear(meet.point, u, o, r, m, count, points);
    }
    const float b = 2.0f * dot3(u, dq);
    const float k = dot3(dq, dq) - r * r;
    const float disc = b * b - 4.0f * A * k;
    // A line that just touches the circle can round to a slightly negative
    // discriminant: it then touches at one double point.
    const float root = std::sqrt(disc > 0.0f ? disc : 0.0f);
    float x[6];
    const float s1 = (-b + root) / (2.0f * A);
    for (int i = 0; i < 3; ++i) x[i] = meet.point[i] + s1 * u[i];
    if (m == 2) {
        const float s2 = (-b - root) / (2.0f * A);
        for (int i = 0; i < 3; ++i) x[3 + i] = meet.point[i] + s2 * u[i];
    }
    if (!std::isfinite(disc) || !std::isfinite(2.0f * A) || !finite(x, 3 * m)) {
        return circlePlane64(circle, plane, count, points);
    }
    for (int i = 0; i < 3 * m; ++i) points[i] = x[i];
    *count = m;
    return 0;
}

int32_t QXB3D_GEO_LineBoxIntersec_32f(const QXB3D_GEO_LINE* line, const QXB3D_GEO_BOX* box, int32_t* count,
                                      float points[6]) {
    if (!line || !box || !count || !points) return kNull;
    // The crossings that lie on the box, in face order, the first one kept
    // once.
    float found[6][3];
    int32_t n = 0;
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float bound = (face % 2 == 0) ? box->min[axis] : box->max[axis];
        QXB3D_GEO_PLANE plane{{0.0f, 0.0f, 0.0f, -bound}};
        plane.coef[axis] = 1.0f;
        float x[3];
        if (QXB3D_GEO_LinePlaneIntersec_32f(line, &plane, x) != 0) continue;
        if (QXB3D_GEO_IsInbox(x, box) != 1) {
            // The crossing lies on the face plane, but q + s·d rounds its
            // coordinate on the face's axis to a few units in the last place
            // around the face, beyond the box test's absolute epsilon once the
            // face is some units from the origin: the face would be missed.
            // That coordinate is the face's own; only the other two decide.
            x[axis] = bound;
            if (QXB3D_GEO_IsInbox(x, box) != 1) continue;
        }
        if (n >= 1 && QXB3D_GEO_IsInset(x, 1, found[0]) == 1) continue;
        for (int m = 0; m < 3; ++m) found[n][m] = x[m];
        ++n;
    }
    if (n == 0) return QXB3D_GEO_ERR_NO_HIT;
    // The second point is the next crossing. A line through a corner or an
    // edge meets two or three faces at one end of its chord, and those
    // crossings differ by rounding, or by up to EPS outside a face that the
    // box test accepts, which can exceed EPS: a second point that lies nearer
    // the first than half the farthest crossing is such a copy of the first,
    // and the next crossing beyond that half is the chord's other end.
    int32_t second = n >= 2 ? 1 : 0;
    if (n >= 3) {
        double d[6] = {0.0};
        double farthest = 0.0;
        for (int32_t i = 1; i < n; ++i) {
            for (int m = 0; m < 3; ++m)
                d[i] = std::fmax(d[i], std::fabs(static_cast<double>(found[i][m]) - static_cast<double>(found[0][m])));
            farthest = std::fmax(farthest, d[i]);
        }
        while (2.0 * d[second] < farthest) ++second;
    }
    for (int m = 0; m < 3; ++m) points[m] = found[0][m];
    if (second == 0) {
        *count = 1;
        return 0;
    }
    for (int m = 0; m < 3; ++m) points[3 + m] = found[second][m];
    *count = 2;
    return 0;
}

}  // extern "C"
