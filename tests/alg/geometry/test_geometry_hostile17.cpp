// Hostile callers, seventeenth round: the float and double forms of one
// solver on the same problem, and results that must not depend on the scale
// of the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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
// unit vector along the known one. Before, a large A (float elements from
// about 2^45, double from about 2^289) gave status 0 with |x|² up to 1.49 and
// x up to 0.94 away from the null vector: the iterate divided by
// (max + eps) had squares below the normal range, so its length was wrong.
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
