// Hostile callers, third set: least-squares systems whose elements lie near
// the top of the type's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "prm_equa.h"

namespace {

template <class T>
PR_STATUS solveLsm(const std::vector<T>& a, const std::vector<T>& b, int32_t m, int32_t n, std::vector<T>* x) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4)
        EXPECT_EQ(PRM_EQUA_LSM_BufferSize_32f(m, n, &bytes), 0);
    else
        EXPECT_EQ(PRM_EQUA_LSM_BufferSize_64f(m, n, &bytes), 0);
    std::vector<unsigned char> buf(bytes);
    x->assign(n, T(-7));
    if constexpr (sizeof(T) == 4)
        return PRM_EQUA_LSM_Process_32f(a.data(), b.data(), m, n, x->data(), buf.data());
    else
        return PRM_EQUA_LSM_Process_64f(a.data(), b.data(), m, n, x->data(), buf.data());
}

// ---------------------------------------------------------------------------
// A x = b with a first column s·(1, 1, 1, 1) for s a power of 2 near the top
// of the range, and the second column (1, 2, 3, 4). The diagonal element of
// R for the first column is -s·|(1, 1, 1, 1)| = -2s, beyond the range,
// although every element, b and the solution are ordinary numbers. It came
// back infinite and the back substitution divided by it: x0 = 0 with status
// 0 where the exact solution is x0 = 2^-(e - 10). The system is consistent,
// so the oracle is exact: x = (2^10 / s, 1), b = A·x with no rounding.
template <class T>
void lsmWithAnRDiagonalBeyondTheRange(int e) {
    SCOPED_TRACE(testing::Message() << "element bytes " << sizeof(T) << ", s = 2^" << e);
    const T s = std::ldexp(T(1), e);
    const T x0 = std::ldexp(T(1), 10 - e);
    std::vector<T> a, b, x;
    for (int i = 1; i <= 4; ++i) {
        a.push_back(s);
        a.push_back(T(i));
        b.push_back(T(1024) + T(i));  // s·x0 + i·1
    }
    ASSERT_EQ(solveLsm<T>(a, b, 4, 2, &x), 0);
    const T tol = sizeof(T) == 4 ? T(1e-5) : T(1e-12);
    EXPECT_NEAR(x[0] / x0, T(1), tol);
    EXPECT_NEAR(x[1], T(1), tol);
}

TEST(GeometryHostile3, LeastSquaresWithAnRDiagonalBeyondTheRange) {
    for (int e : {1022, 1023}) lsmWithAnRDiagonalBeyondTheRange<double>(e);
    for (int e : {126, 127}) lsmWithAnRDiagonalBeyondTheRange<float>(e);
    // Below the overflow the results stay those of the unscaled system.
    lsmWithAnRDiagonalBeyondTheRange<double>(1000);
    lsmWithAnRDiagonalBeyondTheRange<float>(100);
}

}  // namespace
