// Hostile callers, seventeenth round: the float and double forms of one
// solver on the same problem, and results that must not depend on the scale
// of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "prcv_fundam.h"
#include "prm_equa.h"
#include "prm_test_util.h"

namespace {

// A 6 x 4 matrix Q1·diag(s)·Q2ᵀ with singular values 1, 0.8, 0.5, 1e-3, the
// orthogonal factors built from Householder reflections of random vectors in
// long double; v receives the last column of Q2 (the right singular vector
// of the smallest value). The gap of 500 makes the inverse iteration settle
// in two or three steps, so its result is that vector to rounding.
struct Spectrum {
    std::vector<long double> a;  // 6 x 4
    long double v[4];
};

void reflect(std::vector<long double>& q, int n, const long double* u) {
    // q (n x n) = (I - 2 u uᵀ / uᵀu)·q
    long double uu = 0;
    for (int i = 0; i < n; ++i) uu += u[i] * u[i];
    for (int c = 0; c < n; ++c) {
        long double s = 0;
        for (int i = 0; i < n; ++i) s += u[i] * q[i * n + c];
        for (int i = 0; i < n; ++i) q[i * n + c] -= 2 * s / uu * u[i];
    }
}

Spectrum spectrum(uint64_t seed) {
    qxtest::Gen g(seed);
    const int m = 6, n = 4;
    std::vector<long double> q1(m * m, 0), q2(n * n, 0);
    for (int i = 0; i < m; ++i) q1[i * m + i] = 1;
    for (int i = 0; i < n; ++i) q2[i * n + i] = 1;
    for (int r = 0; r < 3; ++r) {
        long double u1[6], u2[4];
        for (auto& x : u1) x = g.uniform(-1, 1);
        for (auto& x : u2) x = g.uniform(-1, 1);
        reflect(q1, m, u1);
        reflect(q2, n, u2);
    }
    const long double s[4] = {1.0L, 0.8L, 0.5L, 1e-3L};
    Spectrum out;
    out.a.assign(m * n, 0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) out.a[i * n + j] += q1[i * m + k] * s[k] * q2[j * n + k];
    for (int j = 0; j < n; ++j) out.v[j] = q2[j * n + 3];
    return out;
}

template <class T>
PR_STATUS lsmh(const std::vector<T>& A, int m, int n, T* x) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        EXPECT_EQ(PRM_EQUA_LSMH_BufferSize_32f(m, n, &bytes), 0);
        qxtest::ExactBuffer buf(bytes);
        return PRM_EQUA_LSMH_Process_32f(A.data(), m, n, x, buf.get());
    } else {
        EXPECT_EQ(PRM_EQUA_LSMH_BufferSize_64f(m, n, &bytes), 0);
        qxtest::ExactBuffer buf(bytes);
        return PRM_EQUA_LSMH_Process_64f(A.data(), m, n, x, buf.get());
    }
}

// The null vector of A x ≈ 0 does not change when A is scaled. Over every
// power of 2 that keeps the elements normal, the full-rank path must give a
// unit vector along the known one. Before, a large A gave status 0 with x
// off its unit length and its direction (float from 2^55: at 2^58 |x|² =
// 1.124 and x 0.054 away from the null vector; double from 2^294): the
// iterate divided by (max + eps) had squares below the normal range, so its
// length was wrong.
template <class T>
void scaledNullVector(int lo, int hi, double tol) {
    const int m = 6, n = 4;
    for (uint64_t seed : {1u, 2u, 3u}) {
        const Spectrum sp = spectrum(seed);
        int bad = 0;
        for (int k = lo; k <= hi; ++k) {
            std::vector<T> A(m * n);
            for (int i = 0; i < m * n; ++i) A[i] = std::ldexp(static_cast<T>(sp.a[i]), k);
            T x[4] = {};
            const PR_STATUS st = lsmh<T>(A, m, n, x);
            long double len2 = 0, dot = 0;
            for (int j = 0; j < n; ++j) {
                len2 += static_cast<long double>(x[j]) * x[j];
                dot += x[j] * sp.v[j];
            }
            long double err = 0;
            for (int j = 0; j < n; ++j) err = std::fmax(err, std::fabs(x[j] - (dot < 0 ? -sp.v[j] : sp.v[j])));
            const bool ok = st == 0 && std::fabs(len2 - 1) <= 8 * n * std::numeric_limits<T>::epsilon() && err <= tol;
            if (!ok && ++bad <= 3)
                ADD_FAILURE() << (sizeof(T) == 4 ? "float" : "double") << " seed " << seed << " scale 2^" << k
                              << ": status " << st << ", |x|^2 = " << static_cast<double>(len2)
                              << ", distance from the null vector " << static_cast<double>(err);
        }
        EXPECT_EQ(bad, 0) << "seed " << seed;
    }
}

TEST(Hostile17, HomogeneousSolveFollowsTheScaleOfA) {
    scaledNullVector<float>(-100, 100, 1e-5);
    scaledNullVector<double>(-1000, 1000, 1e-5);
}

}  // namespace

namespace {

// Quadratics k·(x - r0)·(x - r1) with roots of opposite signs, k chosen so
// that the larger of c1² and 4·c2·|c0| is 0.98 of the largest value of the
// type: each term is finite while their difference, the discriminant,
// overflows. Dividing by the largest coefficient keeps the roots; before,
// the closed form took the infinite discriminant and refused the polynomial
// with -3005 (float (-9k, 8k, k), k = 2.3e18, whose roots are 1 and -9).
template <class T>
void quadraticNearTheTop() {
    struct Case {
        long double r0, r1;
    };
    const Case cases[] = {{1, -9}, {3, -5}, {-0.5L, 0.25L}, {2, -3}};
    const long double top = std::numeric_limits<T>::max();
    for (const Case& cs : cases) {
        const long double u0 = cs.r0 * cs.r1, u1 = -(cs.r0 + cs.r1);
        const long double k = std::sqrt(0.98L * top / std::fmax(u1 * u1, 4 * std::fabs(u0)));
        const T ct[3] = {static_cast<T>(k * u0), static_cast<T>(k * u1), static_cast<T>(k)};
        const long double t1 = static_cast<long double>(ct[1]) * ct[1];
        const long double t2 = 4.0L * ct[2] * ct[0];
        ASSERT_GT(t1 - t2, top) << "roots " << static_cast<double>(cs.r0) << ", " << static_cast<double>(cs.r1);
        ASSERT_TRUE(std::isfinite(ct[1] * ct[1]) && std::isfinite(T(4) * ct[2] * ct[0]));
        uint64_t bytes = 0;
        T roots[2] = {};
        uint32_t count = 0;
        PR_STATUS st;
        if constexpr (sizeof(T) == 4) {
            PRM_EQUA_PolyRoots_BufferSize_32f(2, &bytes);
            qxtest::ExactBuffer buf(bytes);
            st = PRM_EQUA_PolyRoots_Process_32f(ct, 2, roots, &count, buf.get());
        } else {
            PRM_EQUA_PolyRoots_BufferSize_64f(2, &bytes);
            qxtest::ExactBuffer buf(bytes);
            st = PRM_EQUA_PolyRoots_Process_64f(ct, 2, roots, &count, buf.get());
        }
        ASSERT_EQ(st, 0) << "roots " << static_cast<double>(cs.r0) << ", " << static_cast<double>(cs.r1);
        ASSERT_EQ(count, 2u);
        const T hi = static_cast<T>(std::fmax(cs.r0, cs.r1)), lo = static_cast<T>(std::fmin(cs.r0, cs.r1));
        const T got[2] = {std::fmax(roots[0], roots[1]), std::fmin(roots[0], roots[1])};
        const T eps = std::numeric_limits<T>::epsilon();
        EXPECT_NEAR(got[0], hi, 8 * eps * std::fabs(hi));
        EXPECT_NEAR(got[1], lo, 8 * eps * std::fabs(lo));
    }
}

TEST(Hostile17, QuadraticWhoseDiscriminantOverflows) {
    quadraticNearTheTop<float>();
    quadraticNearTheTop<double>();
}

}  // namespace

namespace {

// Matches of a two-view scene in units of 1/256 pixel (coordinates near
// 1.2e5, F of unit norm): the single-precision correction's degree-6
// polynomial has one root near 1/f² (the epipole far from the points) and
// ratios of its coefficients beyond the range of float, so the match was
// refused with -3005, while the double form corrects it and the same scene
// in pixels is corrected in float. The correction must be finite, agree with
// the double form on the same input to the rounding of float coordinates
// (2^-8 near 1.2e5), and put the second point on the epipolar line of the
// first.
TEST(Hostile17, FloatMatchCorrectionFarFromTheEpipole) {
    const float F[9] = {0x1.b0bef2p-29f, -0x1.ff527p-27f, 0x1.3c37ep-8f,  -0x1.578f04p-33f, -0x1.41713ep-29f,
                        -0x1.4e9b1cp-6f, -0x1.1e2b9ap-8f, 0x1.62d83ap-6f, -0x1.ffc322p-1f};
    const float pairs[][4] = {{0x1.d83c9ap+16f, 0x1.76a3aep+16f, 0x1.d2a74cp+16f, 0x1.797ea6p+16f},
                              {0x1.8f9588p+16f, 0x1.18e50cp+16f, 0x1.89e1e8p+16f, 0x1.206f6p+16f}};
    double Fd[9];
    for (int i = 0; i < 9; ++i) Fd[i] = F[i];
    uint64_t bytes = 0, bytesD = 0;
    ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_32f(&bytes), 0);
    ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytesD), 0);
    qxtest::ExactBuffer buf(bytes), bufD(bytesD);
    const double ulp = 0x1p-8;
    for (const auto& pr : pairs) {
        float a[2] = {}, b[2] = {};
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_Process_32f(F, pr, pr + 2, a, b, buf.get()), 0);
        ASSERT_TRUE(std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(b[0]) && std::isfinite(b[1]));
        const double x1[2] = {pr[0], pr[1]}, x2[2] = {pr[2], pr[3]};
        double c[2], d[2];
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_Process_64f(Fd, x1, x2, c, d, bufD.get()), 0);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(a[i], c[i], 2 * ulp);
            EXPECT_NEAR(b[i], d[i], 2 * ulp);
        }
        // The distance of b from the epipolar line of a, in long double.
        long double l[3];
        for (int r = 0; r < 3; ++r)
            l[r] = static_cast<long double>(F[3 * r]) * a[0] + static_cast<long double>(F[3 * r + 1]) * a[1] +
                   F[3 * r + 2];
        const long double dist = (l[0] * b[0] + l[1] * b[1] + l[2]) / std::sqrt(l[0] * l[0] + l[1] * l[1]);
        EXPECT_LE(std::fabs(static_cast<double>(dist)), 8 * ulp);
    }
}

}  // namespace

namespace {

// Mean squared distance between the observed points and the images of X by
// P, in long double.
template <class T>
long double meanSquaredReprojection(const T* P, const T* p2d, const T* X, int n) {
    long double s = 0;
    for (int i = 0; i < n; ++i) {
        long double r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = static_cast<long double>(P[4 * k]) * X[3 * i] +
                   static_cast<long double>(P[4 * k + 1]) * X[3 * i + 1] +
                   static_cast<long double>(P[4 * k + 2]) * X[3 * i + 2] + P[4 * k + 3];
        const long double du = r[0] / r[2] - p2d[2 * i], dv = r[1] / r[2] - p2d[2 * i + 1];
        s += du * du + dv * dv;
    }
    return s / n;
}

// Scenes seen by a 500 px camera 4 to 8 world units away, the images in
// pixels times `pix` and the world in units times `world`, 0.3 px of noise;
// the refinement starts from the DLT. The 3-D points move freely along
// their rays, so only the damping keeps their 3 x 3 blocks invertible; where
// the images change fast with the points (float: pixels against metres;
// double: pixels against micrometres) the damping fell below the rounding of
// the blocks and the refinement was refused with -3002 (float, pixels and
// metres with a 1000 px focal length: 8 of 40 scenes, 2000 px: 23 of 40).
// The refinement must succeed, not raise the cost, and
// return points whose images by the refined P are the returned 2-D points.
template <class T>
void projectionRefinement(double pix, double world, int scenes) {
    const int n = 12;
    int refused = 0;
    for (int seed = 1; seed <= scenes; ++seed) {
        qxtest::Gen g(static_cast<uint64_t>(seed) * 7919u);
        const double a = g.uniform(-0.4, 0.4), t[3] = {g.uniform(-1, 1), g.uniform(-0.3, 0.3), g.uniform(-0.3, 0.3)};
        const double R[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
        const double K[9] = {500 * pix, 0, 320 * pix, 0, 500 * pix, 240 * pix, 0, 0, 1};
        std::vector<T> p2d(2 * n), p3d(3 * n);
        for (int i = 0; i < n; ++i) {
            const double X[3] = {g.uniform(-2, 2), g.uniform(-2, 2), g.uniform(4, 8)};
            double c[3];
            for (int r = 0; r < 3; ++r) c[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + t[r];
            double img[3];
            for (int r = 0; r < 3; ++r) img[r] = K[3 * r] * c[0] + K[3 * r + 1] * c[1] + K[3 * r + 2] * c[2];
            p2d[2 * i] = static_cast<T>(img[0] / img[2] + g.uniform(-0.3, 0.3) * pix);
            p2d[2 * i + 1] = static_cast<T>(img[1] / img[2] + g.uniform(-0.3, 0.3) * pix);
            for (int k = 0; k < 3; ++k) p3d[3 * i + k] = static_cast<T>(X[k] * world);
        }
        T P[12];
        uint64_t bytes = 0;
        PR_STATUS st;
        if constexpr (sizeof(T) == 4) {
            PRCV_FUNDAM_FindProjectionDLT_BufferSize_32f(n, &bytes);
            qxtest::ExactBuffer buf(bytes);
            st = PRCV_FUNDAM_FindProjectionDLT_Process_32f(p2d.data(), p3d.data(), n, P, buf.get());
        } else {
            PRCV_FUNDAM_FindProjectionDLT_BufferSize_64f(n, &bytes);
            qxtest::ExactBuffer buf(bytes);
            st = PRCV_FUNDAM_FindProjectionDLT_Process_64f(p2d.data(), p3d.data(), n, P, buf.get());
        }
        ASSERT_EQ(st, 0) << "seed " << seed;
        const long double start = meanSquaredReprojection<T>(P, p2d.data(), p3d.data(), n);
        std::vector<T> q2d(p2d), q3d(p3d);
        T Q[12];
        std::copy(P, P + 12, Q);
        if constexpr (sizeof(T) == 4) {
            PRCV_FUNDAM_FindProjectionMLE_BufferSize_32f(n, &bytes);
            qxtest::ExactBuffer buf(bytes);
            st = PRCV_FUNDAM_FindProjectionMLE_Process_32f(q2d.data(), q3d.data(), n, Q, buf.get());
        } else {
            PRCV_FUNDAM_FindProjectionMLE_BufferSize_64f(n, &bytes);
            qxtest::ExactBuffer buf(bytes);
            st = PRCV_FUNDAM_FindProjectionMLE_Process_64f(q2d.data(), q3d.data(), n, Q, buf.get());
        }
        if (st != 0) {
            if (++refused <= 3) ADD_FAILURE() << "seed " << seed << ": status " << st;
            continue;
        }
        ASSERT_TRUE(qxtest::allFinite(Q, 12) && qxtest::allFinite(q3d.data(), q3d.size())) << "seed " << seed;
        // No higher cost against the observed points, up to the rounding
        // of a rejected step's undoing (a few units of rounding of the
        // coordinates, 640·pix at most).
        const long double end = meanSquaredReprojection<T>(Q, p2d.data(), q3d.data(), n);
        const long double delta = 64 * std::numeric_limits<T>::epsilon() * 640 * pix;
        EXPECT_LE(end, start + 2 * std::sqrt(start) * delta + delta * delta) << "seed " << seed;
        // The returned 2-D points are the images of the returned 3-D points.
        EXPECT_LE(meanSquaredReprojection<T>(Q, q2d.data(), q3d.data(), n),
                  1e-6L * pix * pix +
                      64 * std::numeric_limits<T>::epsilon() * std::numeric_limits<T>::epsilon() * 1e6L * pix * pix)
            << "seed " << seed;
    }
    EXPECT_EQ(refused, 0) << (sizeof(T) == 4 ? "float" : "double") << ", pixels x " << pix << ", world x " << world;
}

TEST(Hostile17, ProjectionRefinementWithFastMovingImages) {
    projectionRefinement<float>(1, 1, 40);
    projectionRefinement<float>(2, 1, 40);
    projectionRefinement<float>(4, 1, 40);
    projectionRefinement<float>(4, 0.25, 20);
    projectionRefinement<double>(1, 1e-6, 20);
    projectionRefinement<double>(256, 0.001, 20);
}

}  // namespace
