// Rotation matrices of the calibration tests, row-major 3x3 in double.
#ifndef QX_TEST_ROTATION_H_
#define QX_TEST_ROTATION_H_

#include <cmath>

namespace qxtest {

// C = A B.
inline void mul3(const double* A, const double* B, double* C) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}

// Rotation about x, then y, then z (radians): Rz Ry Rx.
inline void turn(double x, double y, double z, double* R) {
    const double Rx[9] = {1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x)};
    const double Ry[9] = {std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)};
    const double Rz[9] = {std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1};
    double t[9];
    mul3(Ry, Rx, t);
    mul3(Rz, t, R);
}

// The rotation of angle th about the unit axis k, formed in long double and
// rounded once to double (R = c I + (1 - c) k k^T + s [k]x).
inline void axisAngleRotation(const long double k[3], long double th, double R[9]) {
    const long double c = std::cos(th), s = std::sin(th);
    const long double K[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q)
            R[3 * r + q] = static_cast<double>((r == q ? c : 0.0L) + (1 - c) * k[r] * k[q] + s * K[3 * r + q]);
}

}  // namespace qxtest

#endif  // QX_TEST_ROTATION_H_
