// Matrix inversion of finite matrices whose elimination leaves the range of
// the element type, against exact inverses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qxbm_matrix.h"

namespace {

// A finite matrix near the top of the range with an exact inverse: with
// M = 2^(max_exponent - 1), the elimination forms M + M, which overflows to
// infinity. That infinity became the next pivot, its reciprocal 0, and the
// inversion reported success with zeros in place of the inverse (for
// [[M, M], [M, -M]] in float: 2^-127, 0, 0, -0 instead of 2^-128 times
// [[1, 1], [1, -1]]). Every success must give the exact inverse: the inverses
// below are powers of two (some subnormal) and exactly representable.
struct InvCase {
    int n;
    std::vector<double> a;    // in units of M
    std::vector<double> inv;  // in units of 1 / M
};

template <typename T>
int32_t invertKernel(T* a, int32_t n, uint32_t* piv) {
    if constexpr (sizeof(T) == 8)
        return _QXBM_Invert_64f_I(a, n, QXBI_SIZE{n, n}, piv);
    else
        return _QXBM_Invert_32f_I(a, n, QXBI_SIZE{n, n}, piv);
}

template <typename T>
QXB_ALG_STATUS invertChecked(T* a, int32_t n, uint32_t* piv) {
    if constexpr (sizeof(T) == 8)
        return QXBM_Invert_64f_I(a, n, QXBI_SIZE{n, n}, piv);
    else
        return QXBM_Invert_32f_I(a, n, QXBI_SIZE{n, n}, piv);
}

template <typename T>
void expectExactOrRefused() {
    const int e = std::numeric_limits<T>::max_exponent - 1;
    const std::vector<InvCase> cases = {
        {2, {1, 1, 1, -1}, {0.5, 0.5, 0.5, -0.5}},
        {2, {1, 1, -1, 1}, {0.5, -0.5, 0.5, 0.5}},
        {2, {-1, 1, 1, 1}, {-0.5, 0.5, 0.5, 0.5}},
        {3, {1, 1, 0, 1, -1, 0, 0, 0, 0.5}, {0.5, 0.5, 0, 0.5, -0.5, 0, 0, 0, 2}},
        {3, {0.5, 0, 0, 0, 1, 1, 0, 1, -1}, {2, 0, 0, 0, 0.5, 0.5, 0, 0.5, -0.5}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const InvCase& k = cases[c];
        std::vector<T> a(k.a.size()), want(k.inv.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = std::ldexp(T(k.a[i]), e);
            want[i] = std::ldexp(T(k.inv[i]), -e);
            ASSERT_TRUE(std::isfinite(a[i]));
        }
        std::vector<uint32_t> piv(size_t(2) * k.n);
        std::vector<T> b = a;
        if (invertKernel(b.data(), k.n, piv.data()) == 1) {
            for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], want[i]) << "case " << c << " element " << i;
        }
        b = a;
        if (invertChecked(b.data(), k.n, piv.data()) == QXB_STS_OK) {
            for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], want[i]) << "case " << c << " element " << i;
        }
    }
}

TEST(HostileMatrix, InverseWhoseEliminationOverflowsIsExactOrRefused) {
    expectExactOrRefused<float>();
    expectExactOrRefused<double>();
}

}  // namespace
