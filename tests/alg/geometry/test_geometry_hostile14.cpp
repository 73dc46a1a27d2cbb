// Hostile callers, fourteenth round: polynomials whose roots lie many orders
// of magnitude apart while the largest root is complex, so that the roots
// found by the eigenvalue iteration cannot be repaired by dividing it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "prm_equa.h"
#include "poly_test_util.h"
#include "prm_test_util.h"

namespace {

using qxtest::backwardError;
using qxtest::kIsFloat;
using qxtest::show;

template <class T>
class Hostile14 : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Hostile14, Types);

// A polynomial given by its roots: real ones and complex pairs re ± i·im.
struct Known {
    std::vector<long double> real;
    std::vector<std::pair<long double, long double>> pairs;
};

// The factors multiplied out in long double, each scaled so that its largest
// coefficient is 1, and rounded once to T.
template <class T>
std::vector<T> multiplyOut(const Known& k) {
    std::vector<long double> p{1};
    auto times = [&](const std::vector<long double>& f) {
        long double big = 0;
        for (long double v : f) big = std::max(big, std::fabs(v));
        std::vector<long double> q(p.size() + f.size() - 1, 0);
        for (size_t i = 0; i < p.size(); ++i)
            for (size_t j = 0; j < f.size(); ++j) q[i + j] += p[i] * (f[j] / big);
        p = q;
    };
    for (long double a : k.real) times({-a, 1});
    for (const auto& [re, im] : k.pairs) times({re * re + im * im, -2 * re, 1});
    std::vector<T> c(p.size());
    for (size_t i = 0; i < p.size(); ++i) c[i] = static_cast<T>(p[i]);
    return c;
}

// Every real root is found once within a relative tolerance (each known root
// lies far from all others relative to its size, so rounding the
// coefficients moves it little), and nothing else is reported.
template <class T>
void expectKnownRoots(const Known& k, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<T> c = multiplyOut<T>(k);
    const int32_t n = static_cast<int32_t>(c.size()) - 1;
    uint64_t bytes = 0;
    ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_BufferSize, n, &bytes), 0);
    qxtest::ExactBuffer buf(bytes, 3);
    std::vector<T> roots(n, T(-7));
    uint32_t count = 99;
    const PR_STATUS st = QX_CALL(PRM_EQUA_PolyRoots_Process, c.data(), n, roots.data(), &count, buf.get());
    ASSERT_EQ(st, 0);
    ASSERT_EQ(count, k.real.size()) << show(roots.data(), count);
    const long double tol = kIsFloat<T> ? 1e-3L : 1e-9L;
    qxtest::expectEachRootFoundOnce(roots.data(), count, k.real, [&](long double t) { return tol * std::fabs(t); });
}

// The eigenvalue iteration on the companion matrix keeps the roots of
// largest modulus, here a complex pair, and loses the tiny ones (double gave
// 0 for each of 1e-60, -2e-60 and 3e-60 with status 0).
TYPED_TEST(Hostile14, PolyRootsFarApartBelowAComplexPair) {
    using T = TypeParam;
    const long double s = kIsFloat<T> ? 1e-12L : 1e-60L;
    const std::vector<Known> table{
        {{s, -2 * s, 3 * s}, {{1, 1}}},      {{s, 2 * s}, {{-3, 4}}}, {{-s}, {{0.5L, 2}}},
        {{s, -3 * s}, {{1, 1}, {-2, 0.5L}}}, {{1, 2 * s}, {{0, 5}}},
    };
    for (size_t i = 0; i < table.size(); ++i) expectKnownRoots<T>(table[i], "case " + std::to_string(i));
}

// Roots spread over the whole range of the type, the largest ones real or
// complex: the small ones are found as the large roots of the reversed
// polynomial, or the large ones are divided out in turn.
TYPED_TEST(Hostile14, PolyRootsSpreadOverTheRange) {
    using T = TypeParam;
    const std::vector<Known> table =
        kIsFloat<T> ? std::vector<Known>{{{3e-2L, 3e-5L}, {{4e4L, 9e4L}, {-6e9L, 9e9L}}},
                                         {{-1e11L}, {{-7e5L, 5e5L}, {4e-10L, 5e-10L}}},
                                         {{-1e-12L}, {{-2e-10L, 3e-10L}, {2e4L, 5e4L}}}}
                    : std::vector<Known>{{{3e-171L}, {{-1e-90L, 8e-60L}}},
                                         {{1e-87L, 2e102L, 6e75L}, {{3e-27L, 7e-27L}, {2e-66L, 1e-65L}}},
                                         {{5e-82L, 2e117L}, {{4e-71L, 4e-71L}, {3e-40L, 2e-40L}}},
                                         {{-5e-82L, 2e117L}, {{-4e-71L, 4e-71L}, {3e-40L, 2e-40L}}},
                                         {{2e-119L, 2e128L, 2e77L}, {{3e-53L, 9e-53L}}}};
    for (size_t i = 0; i < table.size(); ++i) expectKnownRoots<T>(table[i], "case " + std::to_string(i));
}

// Coefficients of random sign and magnitude spread over 10^±150 (float
// 10^±15), degree 3 to 10: a value reported with status 0 is a root of the
// coefficients (about half of them in double were not, among them 0 for
// roots near 1e-53); where no root can be found the call fails with -3004.
TYPED_TEST(Hostile14, PolyRootsOfWideCoefficientsAreRootsOrRefused) {
    using T = TypeParam;
    std::mt19937_64 gen(26);
    std::uniform_real_distribution<double> exponent(kIsFloat<T> ? -15 : -150, kIsFloat<T> ? 15 : 150);
    std::uniform_int_distribution<int> degree(3, 10);
    int solved = 0;
    for (int call = 0; call < 3000; ++call) {
        const int32_t n = degree(gen);
        std::vector<T> c(n + 1);
        for (T& v : c) v = static_cast<T>(((gen() & 1) ? -1.0 : 1.0) * std::pow(10.0, exponent(gen)));
        uint64_t bytes = 0;
        ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_BufferSize, n, &bytes), 0);
        qxtest::ExactBuffer buf(bytes, 1);
        std::vector<T> roots(n, T(-7));
        uint32_t count = 99;
        const PR_STATUS st = QX_CALL(PRM_EQUA_PolyRoots_Process, c.data(), n, roots.data(), &count, buf.get());
        if (st != 0) {
            ASSERT_EQ(st, -3004) << "call " << call;
            continue;
        }
        ++solved;
        ASSERT_LE(count, static_cast<uint32_t>(n));
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_LE(backwardError(c, roots[i]),
                      4 * std::sqrt(static_cast<long double>(std::numeric_limits<T>::epsilon())))
                << "call " << call << ", value " << static_cast<double>(roots[i]) << " of" << show(roots.data(), count);
    }
    EXPECT_GT(solved, 2000);
}

}  // namespace
