// Hostile callers, thirteenth round: polynomials whose roots lie many orders
// of magnitude apart, and results that must follow a transformation of the
// input (permuted points, moved world coordinates).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"
#include "prm_equa.h"
#include "poly_test_util.h"
#include "prm_test_util.h"

namespace {

using qxtest::backwardError;
using qxtest::kIsFloat;
using qxtest::show;

template <class T>
class Hostile13 : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Hostile13, Types);

// A polynomial given by its real roots: the factors (x - a) of the small
// roots and (1 - x / R) of the huge ones, multiplied out in long double and
// rounded once. The rounded polynomial's roots stay within a few units of
// rounding of a and R relative to their size: each lies far from all others.
struct Graded {
    std::vector<long double> small, huge;
};

template <class T>
std::vector<T> multiplyOut(const Graded& g) {
    std::vector<long double> p{1};
    auto times = [&](long double c0, long double c1) {
        std::vector<long double> q(p.size() + 1, 0);
        for (size_t i = 0; i < p.size(); ++i) {
            q[i] += c0 * p[i];
            q[i + 1] += c1 * p[i];
        }
        p = q;
    };
    for (long double a : g.small) times(-a, 1);
    for (long double r : g.huge) times(1, -1 / r);
    std::vector<T> c(p.size());
    for (size_t i = 0; i < p.size(); ++i) c[i] = static_cast<T>(p[i]);
    return c;
}

// Every root is found once, within a relative tolerance, and every value
// reported is a root of the rounded coefficients.
template <class T>
void expectRoots(const std::vector<T>& c, const std::vector<long double>& truth, const std::string& what) {
    SCOPED_TRACE(what);
    const int32_t n = static_cast<int32_t>(c.size()) - 1;
    uint64_t bytes = 0;
    ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_BufferSize, n, &bytes), 0);
    qxtest::ExactBuffer buf(bytes, 3);
    std::vector<T> roots(n, T(-7));
    uint32_t count = 99;
    ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_Process, c.data(), n, roots.data(), &count, buf.get()), 0);
    ASSERT_EQ(count, truth.size()) << show(roots.data(), count);
    const long double tol = kIsFloat<T> ? 1e-4L : 1e-11L;
    qxtest::expectEachRootFoundOnce(roots.data(), count, truth,
                                    [&](long double t) { return tol * std::max(1.0L, std::fabs(t)); });
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_LE(backwardError(c, roots[i]), 256 * std::numeric_limits<T>::epsilon())
            << "value " << static_cast<double>(roots[i]);
}

// One root many orders of magnitude above the others: the shifted QR
// iteration on the balanced companion matrix lost the small ones (2 - 3x +
// x² + 1e-70·x³ in double gave -1e70, 3 and 0, where 1 and 2 are roots).
TYPED_TEST(Hostile13, PolyRootsWithRootsFarApart) {
    using T = TypeParam;
    // 2 - 3x + x² + e·x³ = (x - 1)(x - 2)(1 + e·x) up to the rounding of
    // the middle coefficients: roots near 1, 2 and -1/e.
    const std::vector<long double> tiny = kIsFloat<T> ? std::vector<long double>{1e-23L, 1e-26L, 1e-30L, 1e-35L}
                                                      : std::vector<long double>{1e-70L, 1e-100L, 1e-200L, 1e-300L};
    for (long double e : tiny) {
        const std::vector<T> c{T(2), T(-3), T(1), static_cast<T>(e)};
        expectRoots<T>(c, {1, 2, -1 / static_cast<long double>(c[3])},
                       "1, 2 and -1/e, e = " + std::to_string(double(e)));
    }
    const long double big = kIsFloat<T> ? 1e22L : 1e150L;
    const std::vector<Graded> table{
        {{1, 2}, {-big}},
        {{-3, 0.5L, 4}, {big * 7}},
        {{-2, 1.5L}, {std::sqrt(big), -big}},
        {{1.25L}, {std::sqrt(big) * 3, -big * 2}},
        {{0.75L, -1.5L, 2.5L, -3.25L}, {-big / 3}},
        {{-2.25L, 3.5L}, {std::pow(big, 0.6L), std::pow(big, 0.3L) * -5, std::pow(big, 0.45L)}},
    };
    for (size_t k = 0; k < table.size(); ++k) {
        std::vector<long double> truth = table[k].small;
        truth.insert(truth.end(), table[k].huge.begin(), table[k].huge.end());
        expectRoots<T>(multiplyOut<T>(table[k]), truth, "table row " + std::to_string(k));
    }
}

// Every root of c[0] + ... + c[n]·x^n in complex long double by the
// simultaneous Aberth iteration from points on a circle: the reference of
// the tests below, independent of the companion matrix.
std::vector<std::complex<long double>> aberthRoots(const std::vector<long double>& c) {
    using C = std::complex<long double>;
    const int n = static_cast<int>(c.size()) - 1;
    long double radius = 0;
    for (int k = 0; k < n; ++k) radius = std::max(radius, std::pow(std::fabs(c[k] / c[n]), 1.0L / (n - k)));
    std::vector<C> z(n);
    for (int k = 0; k < n; ++k) z[k] = std::polar(radius * 1.01L, 6.283185307179586L * (k + 0.25L) / n);
    for (int iter = 0; iter < 500; ++iter) {
        long double moved = 0;
        for (int k = 0; k < n; ++k) {
            C p = c[n], dp = 0;
            for (int j = n - 1; j >= 0; --j) {
                dp = dp * z[k] + p;
                p = p * z[k] + c[j];
            }
            const C ratio = p / dp;
            C sum = 0;
            for (int j = 0; j < n; ++j)
                if (j != k) sum += 1.0L / (z[k] - z[j]);
            const C step = ratio / (1.0L - ratio * sum);
            z[k] -= step;
            moved = std::max(moved, std::abs(step) / (1 + std::abs(z[k])));
        }
        if (moved < 1e-18L) break;
    }
    return z;
}

// Ordinary polynomials of degree 5 to 7 on which the shifted QR iteration
// on the companion matrix does not settle within its 30 iterations per
// eigenvalue (the call was refused with -3004), while the same polynomial
// with x scaled by 2 is solved: the roots must come back, each within
// rounding of a reference root, every real reference root found once.
TYPED_TEST(Hostile13, PolyRootsWhereTheIterationStalls) {
    using T = TypeParam;
    const std::vector<std::vector<double>> table =
        kIsFloat<T> ? std::vector<std::vector<double>>{{-0x1.a32bcep+1, 0x1.38cef8p-1, 0x1.0102a6p+2, -0x1.33a174p+0,
                                                        -0x1.419c7p+1, 0x1.fab4d6p-3},
                                                       {0x1.f2941p+1, -0x1.3e8af8p+1, -0x1.c6c656p+1, 0x1.74700ap+1,
                                                        -0x1.75f15cp+1, -0x1.4a57bep-3, 0x1.e1409ep+1},
                                                       {-0x1.9bfe7ap+1, -0x1.148a7p+0, 0x1.f8ebap+1, 0x1.d04c2ep+1,
                                                        0x1.9c217p+0, -0x1.378e16p+2, -0x1.d5a6d4p+1, 0x1.5ced24p+1},
                                                       {-0x1.10946ep+2, 0x1.06edeap+1, 0x1.ae9138p+1, -0x1.cbfac8p+1,
                                                        0x1.ce3616p+1, 0x1.acdce6p+0, -0x1.183c5cp+2}}
                    : std::vector<std::vector<double>>{
                          {-0x1.fcb9d0e6287cap+0, 0x1.52878974c0dap+0, 0x1.1327078fc1734p+2, -0x1.180871761535bp+1,
                           -0x1.9a4b2675fd4d1p+1, 0x1.8b17823334d2p-2, 0x1.400316be40fp-3},
                          {0x1.f294101b26be8p+1, -0x1.3e8af7ec240eap+1, -0x1.c6c6565f96744p+1, 0x1.74700ab27607cp+1,
                           -0x1.75f15bdc55af6p+1, -0x1.4a57bd627eb2p-3, 0x1.e1409d4f57714p+1},
                          {-0x1.96c1098a5fc2cp+0, -0x1.efdf0d09b64ap-3, 0x1.3258c86777f08p+2, 0x1.f40e71083ae8p-2,
                           -0x1.0424debdfcdbcp+2, -0x1.69c21af22fe78p-1, -0x1.0ac14875b2a64p+2},
                          {0x1.4493728dde338p+0, -0x1.b89dcfdd61684p+0, -0x1.b5db14af23414p+1, 0x1.0d03f16b4e226p+2,
                           0x1.a3d4cd188d22p-1, 0x1.38df1b2c7d0ep-1, 0x1.399c1cc47f3d6p+2, -0x1.bc2f0dddab91ep+1}};
    for (size_t row = 0; row < table.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const std::vector<T> c(table[row].begin(), table[row].end());
        const int32_t n = static_cast<int32_t>(c.size()) - 1;
        uint64_t bytes = 0;
        ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_BufferSize, n, &bytes), 0);
        qxtest::ExactBuffer buf(bytes, 5);
        std::vector<T> roots(n, T(-7));
        uint32_t count = 99;
        ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_Process, c.data(), n, roots.data(), &count, buf.get()), 0);
        const std::vector<std::complex<long double>> ref = aberthRoots(std::vector<long double>(c.begin(), c.end()));
        // A reference root is real when its imaginary part is far below the
        // type's accuracy; none of these lies near the real axis otherwise.
        const long double tol = kIsFloat<T> ? 1e-3L : 1e-9L;
        std::vector<long double> real;
        for (const auto& z : ref)
            if (std::fabs(z.imag()) < tol * (1 + std::abs(z))) real.push_back(z.real());
        ASSERT_EQ(count, real.size()) << show(roots.data(), count);
        qxtest::expectEachRootFoundOnce(roots.data(), count, real,
                                        [&](long double t) { return tol * (1 + std::fabs(t)); });
    }
}

struct FixedSeed {
    explicit FixedSeed(int64_t s) { qx::geometry::ransacSeedOverride().store(s); }
    ~FixedSeed() { qx::geometry::ransacSeedOverride().store(-1); }
};

// Exact pairs of a two-camera scene: K[I | 0] and K[R | t], R a turn of 0.1
// about the y axis, points 3 to 6 in front; f the true F = K^-T [t]x R K^-1
// (unit Frobenius norm).
struct TwoViews {
    std::vector<double> x1, x2;
    double f[9];
};

TwoViews twoViews(int n, uint64_t seed) {
    TwoViews v;
    const double fx = 600, fy = 590, cx = 320, cy = 240, c = std::cos(0.1), s = std::sin(0.1);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c}, t[3] = {-0.5, 0.05, 0.1};
    qxtest::Gen g(seed);
    for (int i = 0; i < n; ++i) {
        const double z = g.uniform(3, 6), x = g.uniform(-2, 2), y = g.uniform(-1.5, 1.5);
        const double q[3] = {r[0] * x + r[1] * y + r[2] * z + t[0], r[3] * x + r[4] * y + r[5] * z + t[1],
                             r[6] * x + r[7] * y + r[8] * z + t[2]};
        v.x1.insert(v.x1.end(), {fx * x / z + cx, fy * y / z + cy});
        v.x2.insert(v.x2.end(), {fx * q[0] / q[2] + cx, fy * q[1] / q[2] + cy});
    }
    // E = [t]x R; F = K^-T E K^-1 with K^-1 = ((1/fx, 0, -cx/fx), (0, 1/fy, -cy/fy), (0, 0, 1)).
    const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    double e[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) e[3 * i + j] += tx[3 * i + k] * r[3 * k + j];
    const double ki[9] = {1 / fx, 0, -cx / fx, 0, 1 / fy, -cy / fy, 0, 0, 1};
    double ek[9] = {}, norm = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) ek[3 * i + j] += e[3 * i + k] * ki[3 * k + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += ki[3 * k + i] * ek[3 * k + j];
            v.f[3 * i + j] = sum;
            norm += sum * sum;
        }
    for (double& x : v.f) x /= std::sqrt(norm);
    return v;
}

// The largest distance in pixels of a second-image point from the epipolar
// line of its first-image point, in long double.
template <class T>
long double epipolarDistance(const T* f, const std::vector<double>& x1, const std::vector<double>& x2) {
    long double worst = 0;
    for (size_t i = 0; i < x1.size() / 2; ++i) {
        const long double a[3] = {x1[2 * i], x1[2 * i + 1], 1}, b[3] = {x2[2 * i], x2[2 * i + 1], 1};
        long double l[3];
        for (int r = 0; r < 3; ++r) l[r] = f[3 * r] * a[0] + f[3 * r + 1] * a[1] + f[3 * r + 2] * a[2];
        worst = std::max(worst, std::fabs(l[0] * b[0] + l[1] * b[1] + l[2]) / std::hypot(l[0], l[1]));
    }
    return worst;
}

// An infinite threshold makes every pair an inlier of every candidate: all
// candidates of the first sample tie. On exact pairs the true F is one of
// them and fits every pair; the result must fit them as any finite threshold
// does.
TYPED_TEST(Hostile13, FundMatRansacInfiniteThresholdOnExactPairs) {
    using T = TypeParam;
    const int n = 24;
    for (uint64_t scene = 1; scene <= 6; ++scene) {
        const TwoViews v = twoViews(n, scene);
        for (int64_t seed : {1, 7, 99}) {
            for (T threshold : {T(1), std::numeric_limits<T>::infinity()}) {
                SCOPED_TRACE("scene " + std::to_string(scene) + " seed " + std::to_string(seed) + " threshold " +
                             std::to_string(double(threshold)));
                const FixedSeed fixed(seed);
                std::vector<T> a(v.x1.begin(), v.x1.end()), b(v.x2.begin(), v.x2.end());
                uint64_t bytes = 0;
                ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize, n, &bytes), 0);
                qxtest::ExactBuffer buf(bytes, 1);
                T F[9];
                int32_t inliers = 0;
                ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindFundMatRANSAC_Process, a.data(), b.data(), n, F, &inliers, buf.get(),
                                  threshold, T(0.99)),
                          0);
                EXPECT_EQ(inliers, n);
                EXPECT_LT(epipolarDistance(F, v.x1, v.x2), kIsFloat<T> ? 1.0L : 1e-6L);
                long double dotTruth = 0;
                for (int i = 0; i < 9; ++i) dotTruth += F[i] * static_cast<long double>(v.f[i]);
                EXPECT_GT(std::fabs(dotTruth), kIsFloat<T> ? 0.9999L : 1 - 1e-9L);
            }
        }
    }
}

}  // namespace
