// Hostile callers, eleventh round: pseudo-inverses of matrices whose
// singular values span a range wider than the precision of the type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "prm_matrix.h"
#include "prm_test_util.h"

namespace {

// PRM_MATRIX_MatPinv_Process of the m x n matrix a (copied; m >= n) into
// *p (n x m) in a buffer of exactly the reported size: the status.
template <class T>
PR_STATUS Pinv(std::vector<T> a, int32_t m, int32_t n, std::vector<T>* p) {
    uint64_t bytes = 0;
    p->assign(static_cast<size_t>(n) * m, T(-7));
    if constexpr (sizeof(T) == 4) {
        const PR_STATUS s = PRM_MATRIX_MatPinv_BufferSize_32f(m, n, &bytes);
        if (s != 0) return s;
        qxtest::ExactBuffer buf(bytes);
        return PRM_MATRIX_MatPinv_Process_32f(a.data(), m, n, p->data(), buf.get());
    } else {
        const PR_STATUS s = PRM_MATRIX_MatPinv_BufferSize_64f(m, n, &bytes);
        if (s != 0) return s;
        qxtest::ExactBuffer buf(bytes);
        return PRM_MATRIX_MatPinv_Process_64f(a.data(), m, n, p->data(), buf.get());
    }
}

// D (m x k) = A (m x n) · B (n x k) in long double.
template <class T>
std::vector<long double> Mul(const std::vector<T>& a, const std::vector<T>& b, int m, int n, int k) {
    std::vector<long double> d(static_cast<size_t>(m) * k, 0.0L);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < k; ++j)
            for (int t = 0; t < n; ++t) d[i * k + j] += static_cast<long double>(a[i * n + t]) * b[t * k + j];
    return d;
}
template <class T>
std::vector<T> Round(const std::vector<long double>& v) {
    return std::vector<T>(v.begin(), v.end());
}

long double MaxAbs(const std::vector<long double>& v) {
    long double r = 0;
    for (long double x : v) r = std::max(r, std::fabs(x));
    return r;
}

// The largest |P·A·P - P| relative to the largest |P|.
template <class T>
double PenroseDefect(const std::vector<T>& a, const std::vector<T>& p, int m, int n) {
    const std::vector<long double> pap = Mul(Round<T>(Mul(p, a, n, m, n)), p, n, n, m);
    std::vector<long double> diff(pap.size()), pl(p.begin(), p.end());
    for (size_t i = 0; i < pap.size(); ++i) diff[i] = pap[i] - pl[i];
    return static_cast<double>(MaxAbs(diff) / MaxAbs(pl));
}

// Matrices whose singular values lie at 2^e and 2^-e (e = 60 for double, 30
// for float, so the small ones are below the type's epsilon while the large
// one stands far above 1) keep the small values of the decomposition exact.
// Those lie below the rounding level of the largest (m·eps·w0), where a
// value contributes 0 to the pseudo-inverse, but a value at or below eps was
// kept on the diagonal unchanged: diag(2^60, 2^-60) gave diag(2^-60, 2^-60)
// with status 0, whose P·A·P = P fails by the whole of P, and which is not
// 2^60 times the pseudo-inverse of 2^60 times the matrix, diag(2^-60, 0). The
// exact truncated pseudo-inverse is the reference of the diagonal cases; a
// block-diagonal matrix of random blocks (a decoupled problem in units far
// apart) must meet P·A·P = P. A matrix whose largest value is 1 keeps its
// small values as before, bit for bit.
template <class T>
void WideRangeCases() {
    const int e = sizeof(T) == 8 ? 60 : 30;
    const T big = std::ldexp(T(1), e), small = std::ldexp(T(1), -e);
    struct Diag {
        std::string name;
        int m, n;
        std::vector<T> a, want;  // want: the exact truncated pseudo-inverse
    };
    std::vector<Diag> cases;
    cases.push_back({"diag(2^e, 2^-e)", 2, 2, {big, 0, 0, small}, {1 / big, 0, 0, 0}});
    cases.push_back({"diag(-2^e, 2^-e / 3)", 2, 2, {-big, 0, 0, small / 3}, {-1 / big, 0, 0, 0}});
    // 4 x 3, values 2^e, 4 and 2^-e at permuted positions with a zero row;
    // the 4 lies below the rounding level of 2^e as well (4·eps·2^e).
    cases.push_back({"4 x 3 permuted",
                     4,
                     3,
                     {0, 0, small, big, 0, 0, 0, 0, 0, 0, T(4), 0},
                     {0, 1 / big, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    for (const Diag& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<T> p;
        ASSERT_EQ(Pinv(c.a, c.m, c.n, &p), 0);
        for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i], c.want[i]) << "element " << i;
        EXPECT_LT(PenroseDefect(c.a, p, c.m, c.n), 1e-6);
        // The same matrix scaled by 2^e has every value above eps: its
        // pseudo-inverse times 2^e is the same.
        std::vector<T> scaled = c.a, ps;
        for (T& v : scaled) v *= big;
        ASSERT_EQ(Pinv(scaled, c.m, c.n, &ps), 0);
        for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(ps[i] * big, p[i]) << "element " << i;
    }
    // Block-diagonal, 5 x 4: a random 2 x 2 block times 2^e, another times
    // 2^-e, a zero row.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << "block-diagonal, trial " << trial);
        std::vector<T> a(20, T(0));
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                a[i * 4 + j] = static_cast<T>(u(rng) + (i == j ? 2.0 : 0.0)) * big;
                a[(2 + i) * 4 + 2 + j] = static_cast<T>(u(rng) + (i == j ? 2.0 : 0.0)) * small;
            }
        std::vector<T> p;
        ASSERT_EQ(Pinv(a, 5, 4, &p), 0);
        ASSERT_TRUE(qxtest::allFinite(p.data(), p.size()));
        EXPECT_LT(PenroseDefect(a, p, 5, 4), sizeof(T) == 8 ? 1e-12 : 1e-5);
    }
    // Largest value 1: the small value stays on the diagonal as it was.
    std::vector<T> p;
    ASSERT_EQ(Pinv(std::vector<T>{1, 0, 0, small}, 2, 2, &p), 0);
    EXPECT_EQ(p, (std::vector<T>{1, 0, 0, small}));
}

TEST(GeometryHostile11, PseudoInverseOfMatricesOfWideRange) {
    {
        SCOPED_TRACE("double");
        WideRangeCases<double>();
    }
    {
        SCOPED_TRACE("float");
        WideRangeCases<float>();
    }
}

}  // namespace
