// A brute-force reference for match correction: the least squared move of
// (x1, x2) onto a pair of epipolar lines of a rank-2 F, searched over the
// pencil of lines through the epipole e (the line l through e and a point q,
// its partner F·q, and the squared distances of x1 and x2 to them).
#ifndef QX_TESTS_GEOMETRY_EPIPOLAR_REFERENCE_H_
#define QX_TESTS_GEOMETRY_EPIPOLAR_REFERENCE_H_

#include <cmath>

namespace qxtest {

inline double distanceToLine2(const double* l, const double* x) {
    const double s = l[0] * x[0] + l[1] * x[1] + l[2];
    return s * s / (l[0] * l[0] + l[1] * l[1]);
}

inline void cross3(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

inline double leastMoveOntoEpipolarLines(const double* f, const double* x1, const double* x2) {
    double e[3], q0[3], q1[3];
    cross3(f, f + 3, e);  // the right null vector of a rank-2 F
    const double ne = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    for (double& v : e) v /= ne;
    const double axis[3] = {std::fabs(e[0]) > 0.6 ? 0.0 : 1.0, std::fabs(e[0]) > 0.6 ? 1.0 : 0.0, 0.0};
    cross3(e, axis, q0);
    const double n0 = std::sqrt(q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2]);
    for (double& v : q0) v /= n0;
    cross3(e, q0, q1);
    auto cost = [&](double th) {
        double q[3], l1[3], l2[3];
        for (int k = 0; k < 3; ++k) q[k] = std::cos(th) * q0[k] + std::sin(th) * q1[k];
        cross3(e, q, l1);
        for (int r = 0; r < 3; ++r) l2[r] = f[3 * r] * q[0] + f[3 * r + 1] * q[1] + f[3 * r + 2] * q[2];
        return distanceToLine2(l1, x1) + distanceToLine2(l2, x2);
    };
    constexpr int kSteps = 20000;
    const double pi = std::acos(-1.0);
    double best = cost(0), at = 0;
    for (int i = 1; i < kSteps; ++i) {
        const double c = cost(pi * i / kSteps);
        if (c < best) best = c, at = pi * i / kSteps;
    }
    double lo = at - pi / kSteps, hi = at + pi / kSteps;
    for (int it = 0; it < 100; ++it) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (cost(m1) < cost(m2))
            hi = m2;
        else
            lo = m1;
    }
    return std::fmin(best, cost(0.5 * (lo + hi)));
}

}  // namespace qxtest

#endif  // QX_TESTS_GEOMETRY_EPIPOLAR_REFERENCE_H_
