// Householder kernels and the bidiagonalisation near the top of the range:
// finite matrices whose reflected columns, rows and bidiagonal factor are
// representable must come out finite and true, against long-double
// reconstructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qxbm_householder.h"

namespace {

using Long = long double;

template <typename T>
struct Kernels;
template <>
struct Kernels<float> {
    static void decomp(float* a, QXBI_SIZE s, float* q, float* p) { QXBM_BidiagDecomp_32f(a, s, q, p); }
    static void unpack(float* a, QXBI_SIZE s, float* d, float* e, float* v) { QXBM_BidiagUnpack2_32f(a, s, d, e, v); }
    static void hm(const float* v, int32_t inc, float* m, int32_t step, QXBI_SIZE s, float tau) {
        QXBM_HouseholderHM_32f(v, inc, m, step, s, tau);
    }
    static void mh(const float* v, int32_t inc, float* m, int32_t step, QXBI_SIZE s, float tau) {
        QXBM_HouseholderMH_32f(v, inc, m, step, s, tau);
    }
    static constexpr int kTop = 127;  // exponent of the largest finite value
    static constexpr Long kTol = 1e-5L;
};
template <>
struct Kernels<double> {
    static void decomp(double* a, QXBI_SIZE s, double* q, double* p) { QXBM_BidiagDecomp_64f(a, s, q, p); }
    static void unpack(double* a, QXBI_SIZE s, double* d, double* e, double* v) {
        QXBM_BidiagUnpack2_64f(a, s, d, e, v);
    }
    static void hm(const double* v, int32_t inc, double* m, int32_t step, QXBI_SIZE s, double tau) {
        QXBM_HouseholderHM_64f(v, inc, m, step, s, tau);
    }
    static void mh(const double* v, int32_t inc, double* m, int32_t step, QXBI_SIZE s, double tau) {
        QXBM_HouseholderMH_64f(v, inc, m, step, s, tau);
    }
    static constexpr int kTop = 1023;
    static constexpr Long kTol = 1e-12L;
};

template <typename T>
class NearTop : public ::testing::Test {};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(NearTop, FloatTypes);

template <typename T>
bool allFinite(const std::vector<T>& v) {
    return std::all_of(v.begin(), v.end(), [](T x) { return std::isfinite(x); });
}

struct Errors {
    Long recon = 0;  // max |Q B V^T - A| / max |A|
    Long orthQ = 0;  // max |Q^T Q - I|
    Long orthV = 0;  // max |V^T V - I|
};

// Decomposes and unpacks a copy of A (m x n); the factors are measured in
// long double against A. *finite tells whether every output was finite.
template <typename T>
Errors factorErrors(const std::vector<T>& A, int m, int n, bool* finite) {
    std::vector<T> a = A;
    std::vector<T> tq(static_cast<size_t>(n)), tp(static_cast<size_t>(std::max(n - 1, 1)));
    std::vector<T> V(size_t(n) * n);
    Kernels<T>::decomp(a.data(), QXBI_SIZE{n, m}, tq.data(), tp.data());
    *finite = allFinite(a) && allFinite(tq) && allFinite(tp);
    std::vector<T> d = tq, e = tp;
    Kernels<T>::unpack(a.data(), QXBI_SIZE{n, m}, d.data(), e.data(), V.data());
    *finite = *finite && allFinite(a) && allFinite(d) && allFinite(e) && allFinite(V);
    Long mx = 0;
    for (T v : A) mx = std::max(mx, std::fabs(Long(v)));
    Errors r;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            Long acc = 0;
            for (int k = 0; k < n; ++k) {
                Long b = Long(d[size_t(k)]) * V[size_t(j) * n + k];
                if (k + 1 < n) b += Long(e[size_t(k)]) * V[size_t(j) * n + k + 1];
                acc += Long(a[size_t(i) * n + k]) * b;
            }
            r.recon = std::max(r.recon, std::fabs(acc - A[size_t(i) * n + j]) / mx);
        }
    for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
            Long sq = 0, sv = 0;
            for (int i = 0; i < m; ++i) sq += Long(a[size_t(i) * n + p]) * a[size_t(i) * n + q];
            for (int i = 0; i < n; ++i) sv += Long(V[size_t(i) * n + p]) * V[size_t(i) * n + q];
            r.orthQ = std::max(r.orthQ, std::fabs(sq - (p == q ? 1 : 0)));
            r.orthV = std::max(r.orthV, std::fabs(sv - (p == q ? 1 : 0)));
        }
    return r;
}

// Frobenius norm in long double: every element of B and every intermediate
// column or row norm lies below it.
template <typename T>
Long frobenius(const std::vector<T>& A) {
    Long s = 0;
    for (T v : A) s += Long(v) * Long(v);
    return std::sqrt(s);
}

// Bidiagonalisation of matrices whose Frobenius norm lies within a few
// binades below the largest finite value: every element of B is then
// representable (the reflectors preserve the norms of columns and rows), and
// the factors must reconstruct A. The 3 x 2 matrix of equal elements 1e308
// gave B[0][1] = -inf (64f; 32f likewise with 1.3e38): u^T x of the second
// column times tau overflowed although the reflected column is not larger
// than the column.
TYPED_TEST(NearTop, BidiagonalisationOfLargeMatrices) {
    using T = TypeParam;
    constexpr int kTop = Kernels<T>::kTop;
    {
        // The equal-element fixture: B[0][0] = B[0][1] = -sqrt(3) c exactly.
        const T c = std::is_same_v<T, float> ? T(1.3e38f) : T(1e308);
        std::vector<T> a(6, c);
        T tq[2], tp[1];
        Kernels<T>::decomp(a.data(), QXBI_SIZE{2, 3}, tq, tp);
        const Long want = -std::sqrt(Long(3)) * Long(c);
        EXPECT_LT(std::fabs(Long(a[0]) - want) / -want, Kernels<T>::kTol) << a[0];
        EXPECT_LT(std::fabs(Long(a[1]) - want) / -want, Kernels<T>::kTol) << a[1];
    }
    struct Shape {
        int m, n;
    };
    const std::vector<Shape> shapes = {{3, 2}, {2, 2}, {4, 3}, {6, 4}, {5, 5}, {7, 3}, {9, 1}, {4, 1}};
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Shape& sh : shapes) {
        // Equal elements (every column and row the same direction), alternating
        // signs, and a random matrix: each brought to a Frobenius norm of
        // 2^(top - g) for g = 0.25 ... 3 binades below the top.
        std::vector<std::vector<T>> kinds(3, std::vector<T>(size_t(sh.m) * sh.n));
        for (int i = 0; i < sh.m; ++i)
            for (int j = 0; j < sh.n; ++j) {
                const size_t k = size_t(i) * sh.n + j;
                kinds[0][k] = T(1);
                kinds[1][k] = T(((i + j) & 1) ? -1 : 1);
                kinds[2][k] = T(u(rng));
            }
        for (size_t kind = 0; kind < kinds.size(); ++kind) {
            const Long f = frobenius(kinds[kind]);
            for (Long gap : {0.25L, 0.5L, 1.0L, 2.0L, 3.0L}) {
                // Scale so that the norm is 2^(top + 1 - gap) (largest finite ~ 2^(top + 1)).
                const Long target = std::ldexp(Long(1), kTop + 1) / std::pow(Long(2), gap);
                std::vector<T> A(kinds[kind].size());
                for (size_t k = 0; k < A.size(); ++k) A[k] = T(Long(kinds[kind][k]) / f * target);
                if (!allFinite(A) || frobenius(A) >= Long(std::numeric_limits<T>::max())) continue;
                SCOPED_TRACE(testing::Message() << sh.m << "x" << sh.n << " kind " << kind << " gap " << double(gap));
                bool finite = false;
                const Errors er = factorErrors(A, sh.m, sh.n, &finite);
                EXPECT_TRUE(finite);
                EXPECT_LT(er.recon, Kernels<T>::kTol);
                EXPECT_LT(er.orthQ, Kernels<T>::kTol);
                EXPECT_LT(er.orthV, Kernels<T>::kTol);
            }
        }
    }
}

// H M (columns) and M H (rows) for a reflector with tail elements within
// [-1, 1] and tau in (0, 2], applied to columns or rows near the top of the
// range, against the long-double product. Each reflected column or row has
// the norm of the original, so it is representable; the results must be
// finite and agree to the precision of the type relative to that norm.
TYPED_TEST(NearTop, ReflectorsOnLargeColumnsAndRows) {
    using T = TypeParam;
    constexpr int kTop = Kernels<T>::kTop;
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {1, 2, 3, 5, 8}) {
        for (int trial = 0; trial < 24; ++trial) {
            // Reflector tail and tau (any tau of a true reflector with this
            // u has |1 - tau |u|^2| = 1; the kernels take it as given).
            std::vector<T> v(static_cast<size_t>(n));
            for (int i = 1; i < n; ++i) v[size_t(i)] = T(u(rng));
            Long uu = 1;
            for (int i = 1; i < n; ++i) uu += Long(v[size_t(i)]) * v[size_t(i)];
            const T tau = T(2 / uu);
            // Three vectors: equal elements, alternating, random; norm 2^(top + 1 - gap).
            const int cols = 3;
            std::vector<T> M(size_t(n) * cols);
            const Long gap = 0.2L + Long(trial % 6) * 0.5L;
            for (int c = 0; c < cols; ++c) {
                std::vector<Long> col(static_cast<size_t>(n));
                Long nn = 0;
                for (int i = 0; i < n; ++i) {
                    col[size_t(i)] = c == 0 ? 1 : c == 1 ? ((i & 1) ? -1 : 1) : Long(u(rng));
                    nn += col[size_t(i)] * col[size_t(i)];
                }
                const Long scale = std::ldexp(Long(1), kTop + 1) / std::pow(Long(2), gap) / std::sqrt(nn);
                for (int i = 0; i < n; ++i) M[size_t(i) * cols + c] = T(col[size_t(i)] * scale);
            }
            if (!allFinite(M)) continue;
            SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
            // Long-double reference: H applied to each column of M.
            auto reflectCol = [&](const std::vector<T>& src, int rows, int stride, int count, int colStep) {
                std::vector<Long> out(src.size());
                for (int c = 0; c < count; ++c) {
                    Long s = 0;
                    for (int i = 0; i < rows; ++i)
                        s += (i == 0 ? Long(1) : Long(v[size_t(i)])) * src[size_t(i) * stride + c * colStep];
                    for (int i = 0; i < rows; ++i)
                        out[size_t(i) * stride + c * colStep] = Long(src[size_t(i) * stride + c * colStep]) -
                                                                Long(tau) * (i == 0 ? 1 : Long(v[size_t(i)])) * s;
                }
                return out;
            };
            // H M: M is n rows x 3 columns.
            {
                std::vector<T> a = M;
                Kernels<T>::hm(v.data(), 1, a.data(), cols, QXBI_SIZE{cols, n}, tau);
                const std::vector<Long> want = reflectCol(M, n, cols, cols, 1);
                for (size_t k = 0; k < a.size(); ++k) {
                    const Long norm = std::ldexp(Long(1), kTop + 1) / std::pow(Long(2), gap);
                    ASSERT_TRUE(std::isfinite(a[k])) << "H M element " << k;
                    EXPECT_LT(std::fabs(Long(a[k]) - want[k]) / norm, Kernels<T>::kTol) << "H M element " << k;
                }
            }
            // M H: the transpose, 3 rows x n columns.
            {
                std::vector<T> t(M.size());
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < cols; ++c) t[size_t(c) * n + i] = M[size_t(i) * cols + c];
                std::vector<T> a = t;
                Kernels<T>::mh(v.data(), 1, a.data(), n, QXBI_SIZE{n, cols}, tau);
                const std::vector<Long> want = reflectCol(t, n, 1, cols, n);
                for (size_t k = 0; k < a.size(); ++k) {
                    const Long norm = std::ldexp(Long(1), kTop + 1) / std::pow(Long(2), gap);
                    ASSERT_TRUE(std::isfinite(a[k])) << "M H element " << k;
                    EXPECT_LT(std::fabs(Long(a[k]) - want[k]) / norm, Kernels<T>::kTol) << "M H element " << k;
                }
            }
        }
    }
}

}  // namespace
