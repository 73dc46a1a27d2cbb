// Hostile callers, fourth set: polynomials with a multiple root at 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "prm_equa.h"
#include "prm_test_util.h"

namespace {

using qxtest::polyRoots;

// Polynomials x^k·q(x) with q(0) != 0 and k >= 1 (the k lowest coefficients
// are 0) of degree 3 and more. Their companion matrix holds a nilpotent
// block of size k, which the shifted QR iteration spreads over a ring of
// radius about eps^(1/k): x^3·(x - 1) gave the roots 1 and 1.8e-6 (two
// zeros lost in a complex pair), x^2·(x - 1)·(x + 2) gave ±3.2e-9 for the
// zeros, x^4·(-2.5x - 0.75) did not converge (-3004). The root 0 of
// multiplicity k is known exactly: it is reported k times, and the roots of
// q are those of the polynomial without the zero coefficients.
struct ZeroRootCase {
    std::vector<double> c;      // ascending coefficients
    int zeros;                  // multiplicity of the root 0
    std::vector<double> other;  // the real roots of q
};

template <class T>
void zeroRootsAreExact(const ZeroRootCase& cs, double tol) {
    std::vector<T> c(cs.c.begin(), cs.c.end());
    std::string what = sizeof(T) == 4 ? "float:" : "double:";
    for (double v : cs.c) what += " " + std::to_string(v);
    PR_STATUS st = 0;
    std::vector<T> roots = polyRoots(c, &st, 3);
    ASSERT_EQ(st, 0) << what;
    const auto zeros = std::count(roots.begin(), roots.end(), T(0));
    EXPECT_EQ(zeros, cs.zeros) << what;
    ASSERT_EQ(roots.size(), cs.zeros + cs.other.size()) << what;
    std::vector<T> rest;
    for (T r : roots)
        if (r != T(0)) rest.push_back(r);
    std::sort(rest.begin(), rest.end());
    std::vector<double> want = cs.other;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(rest.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(rest[i]), want[i], tol * std::max(1.0, std::fabs(want[i]))) << what;
        // Each root is a root of c: the residual in long double is small
        // against the size of the terms at that point.
        long double p = 0, a = 0;
        const long double x = rest[i];
        for (size_t j = c.size(); j-- > 0;) {
            p = p * x + static_cast<long double>(c[j]);
            a = a * std::fabs(x) + std::fabs(static_cast<long double>(c[j]));
        }
        EXPECT_LE(std::fabs(p), 64 * tol * a) << what << " root " << static_cast<double>(rest[i]);
    }
}

TEST(GeometryHostile4, PolynomialRootsAtZeroOfAnyMultiplicity) {
    const std::vector<ZeroRootCase> cases = {
        {{0, 0, 0, -1, 1}, 3, {1}},                      // x^3·(x - 1)
        {{0, 0, -2, 1, 1}, 2, {1, -2}},                  // x^2·(x - 1)·(x + 2)
        {{0, 0, 0, 0, -0.75, -2.5}, 4, {-0.3}},          // x^4·(-2.5x - 0.75)
        {{0, 0, 0, 0, 1, 0, 1}, 4, {}},                  // x^4·(x^2 + 1)
        {{0, 0, 0, 6, -5, 1}, 3, {2, 3}},                // x^3·(x - 2)·(x - 3)
        {{0, -6, 11, -6, 1}, 1, {1, 2, 3}},              // x·(x - 1)(x - 2)(x - 3)
        {{0, 0, 24, -50, 35, -10, 1}, 2, {1, 2, 3, 4}},  // x^2·(x - 1)…(x - 4)
        {{0, 0, 0, 0, 0, 1}, 5, {}},                     // x^5
        {{0, 1, 0, 1}, 1, {}},                           // x·(x^2 + 1)
    };
    for (const auto& cs : cases) {
        zeroRootsAreExact<double>(cs, 1e-12);
        zeroRootsAreExact<float>(cs, 1e-5);
    }
}

}  // namespace
