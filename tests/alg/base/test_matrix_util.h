// Helpers of the dense-matrix tests: the checked least-squares solve of a
// packed m x n system in a buffer of the reported size.
#ifndef QX_TEST_MATRIX_UTIL_H_
#define QX_TEST_MATRIX_UTIL_H_

#include <cstdint>
#include <vector>

#include "qxbm_matrix.h"

namespace qxtest {

// x receives n values (first set to -7, so an unwritten x shows); the
// status is the size function's when that fails, else the solver's.
template <typename T>
QXB_ALG_STATUS checkedLeastSquares(const std::vector<T>& A, const std::vector<T>& b, int32_t m, int32_t n,
                                   std::vector<T>& x) {
    uint64_t bytes = 0;
    QXB_ALG_STATUS sts =
        sizeof(T) == 8 ? QXBM_LeastSquareBufferSize_64f(m, n, &bytes) : QXBM_LeastSquareBufferSize_32f(m, n, &bytes);
    if (sts != QXB_STS_OK) return sts;
    std::vector<double> buffer((bytes + 7) / 8);
    x.assign(static_cast<size_t>(n), T(-7));
    if constexpr (sizeof(T) == 8) {
        return QXBM_LeastSquare_64f(A.data(), b.data(), m, x.data(), n, buffer.data());
    } else {
        return QXBM_LeastSquare_32f(A.data(), b.data(), m, x.data(), n, buffer.data());
    }
}

}  // namespace qxtest

#endif  // QX_TEST_MATRIX_UTIL_H_
