// Hostile callers, second set: rotation conversions at the identity and
// factorisations and decompositions of rank-deficient matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "prm_matrix.h"
#include "prm_pose.h"

namespace {

// A quaternion within rounding of ±1 still carries its rotation in the vector
// part: for the unit quaternion of the rotation vector v, (x, y, z) =
// sin(|v|/2)·v/|v|, so the rotation vector is 2·(x, y, z) to within |v|³.
// Both signs of the quaternion stand for the same rotation. The oracle is the
// vector the quaternion is built from.
TEST(GeometryHostile2, RotationVectorOfAQuaternionNearTheIdentity) {
    const double dirs[][3] = {{1, 0, 0}, {0.6, 0, -0.8}, {2.0 / 3, -1.0 / 3, 2.0 / 3}};
    const double angles[] = {1e-3, 1e-4, 1e-6, 3e-8, 1e-9, 1e-12};
    for (const auto& a : dirs)
        for (double th : angles)
            for (double sign : {1.0, -1.0}) {
                const double v[3] = {th * a[0], th * a[1], th * a[2]};
                const double s = std::sin(th / 2);
                const double q[4] = {sign * std::cos(th / 2), sign * s * a[0], sign * s * a[1], sign * s * a[2]};
                // Double: wherever w rounds to ±1 (th below about 4e-8).
                double out[3];
                ASSERT_EQ(PRM_POSE_Q2V_64f(q, out), 0);
                const float qf[4] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                                     static_cast<float>(q[3])};
                float outf[3];
                ASSERT_EQ(PRM_POSE_Q2V_32f(qf, outf), 0);
                // Away from w = ±1, -q gives the same turn as the angle
                // 2π - th about -a; within rounding of w = -1 that vector is
                // not formed, and the short one, th·a, is expected.
                const bool nearOne64 = std::fabs(q[0]) >= 1.0 - 0x1p-52;
                const bool nearOne32 = std::fabs(qf[0]) >= 1.0f - 0x1p-23f;
                char what[96];
                std::snprintf(what, sizeof what, "th %g axis (%g %g %g) sign %g", th, a[0], a[1], a[2], sign);
                for (int i = 0; i < 3; ++i) {
                    if (sign > 0 || nearOne64) {
                        EXPECT_NEAR(out[i], v[i], 1e-12 * th) << what << " double " << i;
                    }
                    if (sign > 0 || nearOne32) {
                        EXPECT_NEAR(outf[i], v[i], 1e-5 * th) << what << " float " << i;
                    }
                }
            }
}

// Small Euler angles go through the same quaternion: a turn of 1e-4 about z
// is (0, 0, 1e-4) as a rotation vector, also in float.
TEST(GeometryHostile2, RotationVectorOfSmallEulerAngles) {
    for (double a : {1e-4, 1e-6, 1e-9}) {
        const double e[3] = {a, 0, 0};
        double v[3];
        ASSERT_EQ(PRM_POSE_Euler2V_64f(e, v), 0);
        EXPECT_NEAR(v[2], a, 1e-12 * a);
        const float ef[3] = {static_cast<float>(a), 0, 0};
        float vf[3];
        ASSERT_EQ(PRM_POSE_Euler2V_32f(ef, vf), 0);
        EXPECT_NEAR(vf[2], a, 1e-5 * a) << a;
        EXPECT_EQ(vf[0], 0.0f);
        EXPECT_EQ(vf[1], 0.0f);
    }
}

}  // namespace

namespace {

// UQ of rows that depend on the rows below them up to rounding: the projection
// leaves a residue of rounding noise, which is not exactly zero and so is
// normalised without complaint - but the residue of one projection is not
// orthogonal to those rows ((0.1, 0.2, 0.3) over (0.3, 0.6, 0.9) gave rows of
// Q with a product of 0.6). Whatever U holds on its diagonal, a status of 0
// has to mean A = U·Q, U upper triangular with a positive diagonal and Q
// with orthonormal rows; these are checked directly.
template <class T>
void expectUqHolds(const std::vector<double>& a, int m, int n, double tol, const char* what) {
    std::vector<T> at(a.begin(), a.end()), u(static_cast<size_t>(m) * m), q(static_cast<size_t>(m) * n);
    PR_STATUS st;
    if constexpr (sizeof(T) == 8)
        st = PRM_MATRIX_UQ_64f(at.data(), m, n, u.data(), q.data());
    else
        st = PRM_MATRIX_UQ_32f(at.data(), m, n, u.data(), q.data());
    if (st != 0) {
        EXPECT_EQ(st, -26) << what;  // refusing the rank loss is sound too
        return;
    }
    double big = 0;
    for (double v : a) big = std::fmax(big, std::fabs(v));
    for (int i = 0; i < m; ++i) {
        EXPECT_GT(u[i * m + i], T(0)) << what << " diagonal " << i;
        for (int k = 0; k < i; ++k) EXPECT_EQ(u[i * m + k], T(0)) << what;
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < m; ++k) s += static_cast<double>(u[i * m + k]) * q[k * n + j];
            EXPECT_NEAR(s, a[i * n + j], tol * big) << what << " A at " << i << "," << j;
        }
        for (int k = 0; k < m; ++k) {
            double s = 0;
            for (int j = 0; j < n; ++j) s += static_cast<double>(q[i * n + j]) * q[k * n + j];
            EXPECT_NEAR(s, i == k ? 1.0 : 0.0, tol) << what << " rows " << i << "," << k << " of Q";
        }
    }
}

TEST(GeometryHostile2, UqOfRowsDependentUpToRounding) {
    struct Case {
        const char* what;
        int m, n;
        std::vector<double> a;
    };
    const Case cases[] = {
        {"row 0 three times row 1", 2, 3, {0.1, 0.2, 0.3, 0.3, 0.6, 0.9}},
        {"rows in arithmetic progression", 3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"row 0 a mix of rows 1 and 2", 3, 4, {0.7, 1.1, -0.3, 0.9, 0.1, 0.3, 0.5, 0.7, 0.3, 0.4, -0.6, 0.1}},
        {"row 1 a multiple of row 2, row 0 free", 3, 3, {1, 0.5, 0.25, 0.3, 0.9, 0.6, 0.1, 0.3, 0.2}},
    };
    for (const Case& c : cases) {
        expectUqHolds<double>(c.a, c.m, c.n, 1e-12, c.what);
        expectUqHolds<float>(c.a, c.m, c.n, 1e-5, c.what);
    }
}

}  // namespace

namespace {

// Float SVD of rank-one matrices c·(i + 1)·(j + 1): the bidiagonal form keeps
// rounding noise far below the single singular value (superdiagonal elements
// near 1e-21 beside 176), and the right-hand accumulation formed the
// reciprocal of the product of two such elements, which overflows float:
// infinities in V and -3004 for a valid matrix. The oracle is analytic: one
// singular value |c|·|(1..m)|·|(1..n)|, the rest 0, and the checks of the
// decomposition itself in double.
TEST(GeometryHostile2, FloatSvdOfRankOneMatrices) {
    struct Case {
        int m, n;
        double c;
    };
    const Case cases[] = {{8, 7, 1.0451581096884093},
                          {5, 8, -0.34606788976401376},
                          {5, 7, 0.55231946493564399},
                          {4, 6, 0.0792752},
                          {7, 8, -0.9653}};
    for (const Case& cs : cases) {
        const int m = cs.m, n = cs.n;
        std::vector<float> a(static_cast<size_t>(m) * n);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) a[i * n + j] = static_cast<float>(cs.c * (i + 1) * (j + 1));
        const std::vector<float> a0 = a;
        uint64_t bytes = 0;
        ASSERT_EQ(PRM_MATRIX_SVD_BufferSize_32f(m, n, &bytes), 0);
        std::vector<unsigned char> buf(bytes);
        std::vector<float> w(n), v(static_cast<size_t>(n) * n);
        char what[64];
        std::snprintf(what, sizeof what, "%d x %d, c = %.17g", m, n, cs.c);
        ASSERT_EQ(PRM_MATRIX_SVD_Process_32f(a.data(), m, n, w.data(), v.data(), buf.data()), 0) << what;
        double sm = 0, sn = 0;
        for (int i = 1; i <= m; ++i) sm += double(i) * i;
        for (int j = 1; j <= n; ++j) sn += double(j) * j;
        const double sigma = std::fabs(cs.c) * std::sqrt(sm * sn);
        EXPECT_NEAR(w[0], sigma, 1e-5 * sigma) << what;
        for (int k = 1; k < n; ++k) EXPECT_NEAR(w[k], 0.0, 1e-5 * sigma) << what << " value " << k;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0;
                for (int k = 0; k < n; ++k) s += double(a[i * n + k]) * w[k] * v[j * n + k];
                EXPECT_NEAR(s, a0[i * n + j], 1e-5 * sigma) << what << " A at " << i << "," << j;
            }
        for (int k = 0; k < n; ++k)
            for (int l = 0; l < n; ++l) {
                double s = 0;
                for (int j = 0; j < n; ++j) s += double(v[j * n + k]) * v[j * n + l];
                EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-5) << what << " columns " << k << "," << l << " of V";
            }
    }
}

}  // namespace

namespace {

// Eigenvalues of an upper Hessenberg matrix far above 1: the iteration forms
// products of two elements (the off-diagonal product of a 2 x 2 block, p²,
// the shifts), which overflow from about the square root of the range on
// ((0, 1e20), (1e20, 0)) in float had w = 1e40 and was refused with -3004,
// although its eigenvalues ±1e20 are ordinary numbers. The iteration is
// homogeneous: the eigenvalues of s·A are s times those of A, the oracle.
template <class T>
PR_STATUS hessenEigenOf(std::vector<T> a, int32_t n, std::vector<double>* re, std::vector<double>* im) {
    std::vector<T> wr(n), wi(n);
    PR_STATUS st;
    if constexpr (sizeof(T) == 8)
        st = PRM_MATRIX_HessenEigen_64f(a.data(), n, wr.data(), wi.data());
    else
        st = PRM_MATRIX_HessenEigen_32f(a.data(), n, wr.data(), wi.data());
    re->assign(wr.begin(), wr.end());
    im->assign(wi.begin(), wi.end());
    return st;
}

template <class T>
void expectEigenvaluesScale(const std::vector<double>& a, int32_t n, double scale) {
    std::vector<double> re1, im1, re, im;
    ASSERT_EQ(hessenEigenOf<T>(std::vector<T>(a.begin(), a.end()), n, &re1, &im1), 0);
    std::vector<T> as(a.size());
    for (size_t i = 0; i < a.size(); ++i) as[i] = static_cast<T>(a[i] * scale);
    char what[96];
    std::snprintf(what, sizeof what, "n %d a0 %g times %g %s", n, a[0], scale, sizeof(T) == 4 ? "float" : "double");
    ASSERT_EQ(hessenEigenOf<T>(as, n, &re, &im), 0) << what;
    const double tol = sizeof(T) == 4 ? 1e-4 : 1e-10;
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(re[i] / scale, re1[i], tol) << what << " value " << i;
        EXPECT_NEAR(im[i] / scale, im1[i], tol) << what << " value " << i;
    }
}

TEST(GeometryHostile2, HessenbergEigenvaluesOfHugeMatrices) {
    struct Case {
        std::vector<double> a;
        int32_t n;
    };
    const Case cases[] = {
        {{0, 1, 1, 0}, 2},                 // ±1
        {{3, 1, 1, 1}, 2},                 // 2 ± √2
        {{0, -1, 1, 0}, 2},                // ± i
        {{1, 2, 3, 4, 5, 6, 0, 7, 8}, 3},  // real and complex
        {{0, 0, 1, 1, 0, 0, 0, 1, 0}, 3},  // a cyclic permutation: the cube roots of 1
        {{2, -3, 1, 5, 1, 2, 4, 0, 0, 1, 3, 2, 0, 0, 2, 1}, 4},
    };
    for (const Case& k : cases) {
        for (double scale : {1e100, 1e155, 1e200, 1e250, 1e300}) expectEigenvaluesScale<double>(k.a, k.n, scale);
        for (double scale : {1e12, 1e20, 1e25, 1e30, 1e35}) expectEigenvaluesScale<float>(k.a, k.n, scale);
    }
}

}  // namespace
