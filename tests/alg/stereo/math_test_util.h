// Helpers of the matrix-kit tests: work buffers of exactly the reported size
// and random matrices.
#ifndef QX_TESTS_STEREO_MATH_TEST_UTIL_H_
#define QX_TESTS_STEREO_MATH_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qxb_base.h"

namespace qxtest {

inline QXBI_SIZE Sz(int32_t w, int32_t h) { return QXBI_SIZE{w, h}; }

// A work buffer of exactly `bytes` bytes (operator new aligns it for doubles),
// so the sanitizer sees any access past the reported size.
struct Work {
    std::unique_ptr<uint8_t[]> mem;
    explicit Work(uint64_t bytes) : mem(new uint8_t[bytes == 0 ? 1 : bytes]) {}
    void* get() { return mem.get(); }
};

template <typename T>
std::vector<T> RandomMatrix(std::mt19937& rng, int32_t rows, int32_t cols, double lo = -1.0, double hi = 1.0) {
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<T> m(static_cast<size_t>(rows) * cols);
    for (auto& v : m) v = static_cast<T>(d(rng));
    return m;
}

// Random matrix with a dominant diagonal (well conditioned), rows shuffled
// so that pivoting has to exchange rows.
template <typename T>
std::vector<T> WellConditioned(std::mt19937& rng, int32_t n) {
    std::vector<T> m = RandomMatrix<T>(rng, n, n);
    for (int32_t i = 0; i < n; ++i) m[static_cast<size_t>(i) * n + i] += static_cast<T>(n);
    std::vector<int32_t> perm(n);
    for (int32_t i = 0; i < n; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<T> out(m.size());
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) out[static_cast<size_t>(i) * n + j] = m[static_cast<size_t>(perm[i]) * n + j];
    return out;
}

}  // namespace qxtest

#endif  // QX_TESTS_STEREO_MATH_TEST_UTIL_H_
