// Helpers of the polynomial and typed solver tests: dispatch by element type
// to the float or double form of a function, the relative residual of a
// root in long double, and the check that every known root was found once.
#ifndef QX_TESTS_POLY_TEST_UTIL_H_
#define QX_TESTS_POLY_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qxtest {

template <class T>
constexpr bool kIsFloat = sizeof(T) == 4;

// The values v[0..n) printed with nine digits, for failure messages.
template <class T>
std::string show(const T* v, uint32_t n) {
    std::string s;
    char b[40];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof(b), " %.9g", static_cast<double>(v[i]));
        s += b;
    }
    return s;
}

// |p(x)| / sum |c_k x^k| in long double: the smallest relative change of the
// coefficients that makes x an exact root. Rounding-level for a true root, of
// order 1 for a value that is no root at all.
template <class T>
long double backwardError(const std::vector<T>& c, long double x) {
    long double p = 0, mag = 0;
    // From the top with 1/x for |x| > 1 so that nothing overflows.
    const bool big = std::fabs(x) > 1;
    const long double y = big ? 1 / x : x;
    const int n = static_cast<int>(c.size()) - 1;
    for (int k = 0; k <= n; ++k) {
        const long double ck = c[big ? k : n - k];
        p = p * y + ck;
        mag = mag * std::fabs(y) + std::fabs(ck);
    }
    return mag > 0 ? std::fabs(p) / mag : 0;
}

// Each of the truth values matches a distinct one of roots[0..count): a root
// r matches t when |r - t| <= within(t).
template <class T, class Within>
void expectEachRootFoundOnce(const T* roots, uint32_t count, const std::vector<long double>& truth, Within within) {
    std::vector<bool> used(count, false);
    for (long double t : truth) {
        bool found = false;
        for (uint32_t i = 0; i < count && !found; ++i)
            if (!used[i] && std::fabs(roots[i] - t) <= within(t)) used[i] = found = true;
        EXPECT_TRUE(found) << "root " << static_cast<double>(t) << " missing from" << show(roots, count);
    }
}

}  // namespace qxtest

// Dispatch by type to the float or double form of a function; T names the
// element type at the place of use.
#define QX_CALL(fn, ...)                   \
    [&]() {                                \
        if constexpr (qxtest::kIsFloat<T>) \
            return fn##_32f(__VA_ARGS__);  \
        else                               \
            return fn##_64f(__VA_ARGS__);  \
    }()

#endif  // QX_TESTS_POLY_TEST_UTIL_H_
