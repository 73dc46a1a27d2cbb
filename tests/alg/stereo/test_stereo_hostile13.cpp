// Hostile callers of the stereo engine, thirteenth part: the plane fits and
// their quality, the matrix kit's determinant, solve and inverse, and vector
// normalisation for values given in a unit far larger than they are (every
// coordinate or element far below 1), which the same values in a unit a power
// of two smaller pass, and the determinant of matrices whose products leave
// the range on the way to a determinant inside it. Truths are computed in
// long double or at unit order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "qxb3d_geo.h"
#include "qxb3d_math.h"
#include "stereo_test_util.h"

namespace {

using LD = long double;

// Checks a plane found for the points of qxtest::tiltedPlanePoints(s, n)
// (the plane 0.25 x - 0.5 y + z = 3 s): finite, the plane's normal, and
// every point within 1e-9 s of it; `skip` leaves out every fifth point.
void ExpectTiltedPlane(const double pl[4], const std::vector<double>& pts, double s, bool skip) {
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(pl[k])) << k << ": " << pl[k];
    const LD a = pl[0], b = pl[1], c = pl[2], d = pl[3];
    const LD l = std::sqrt(a * a + b * b + c * c);
    ASSERT_GT(l, 0);
    EXPECT_NEAR(static_cast<double>(a / c), 0.25, 1e-9);
    EXPECT_NEAR(static_cast<double>(b / c), -0.5, 1e-9);
    EXPECT_NEAR(static_cast<double>(d / c / s), -3.0, 1e-9);
    for (size_t i = 0; i < pts.size() / 3; ++i) {
        if (skip && i % 5 == 4) continue;
        const LD v = (a * pts[3 * i] + b * pts[3 * i + 1] + c * pts[3 * i + 2] + d) / l;
        ASSERT_LE(std::fabs(v), 1e-9L * s) << "point " << i;
    }
}

// Least squares, principal components and RANSAC on points on a tilted plane
// whose coordinates all lie far below 1 (a unit much larger than the scene:
// a part of micrometres given in metres, and further). Before, the normal
// equations' pivots, the covariance's eigenvalues and the samples' normals
// fell below the fixed DBL_EPSILON tests, and each fit was refused
// (principal components and RANSAC from a scale of 1e-9 on, least squares
// from 1e-12; 0, 0x10000000 for RANSAC), while the same points in a unit
// 2^30 or 2^40 smaller fitted.
TEST(StereoHostile13, PlaneFitsOfPointsInASmallUnit) {
    for (const double s : {1.0, 1e-8, 1e-9, 1e-12, 1e-20, 1e-60, 1e-100, 1e-150, 1e-200, 1e-290}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const std::vector<double> pts = qxtest::tiltedPlanePoints(s, 40);
        const QXB3D_MATH_PF_POINTS set{0, 40, const_cast<double*>(pts.data())};
        // For RANSAC every fifth point lifted by 2 s.
        std::vector<double> mixed = pts;
        for (int i = 4; i < 40; i += 5) mixed[3 * i + 2] += 2.0 * s;
        const QXB3D_MATH_PF_POINTS mset{0, 40, mixed.data()};
        uint64_t bytes = 0;
        _QXB3D_MATH_PF_RansacBufferSize_64f(40, &bytes);
        std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
        double ls[4] = {0, 0, 0, 0}, pca[4] = {0, 0, 0, 0}, rs[4] = {0, 0, 0, 0};
        const int32_t stLs = _QXB3D_MATH_PF_LSEstimate_64f(&set, ls, work.get());
        const int32_t stPca = _QXB3D_MATH_PF_PCAEstimate_64f(&set, pca);
        const int32_t stRansac = QXB3D_MATH_PF_RansacEstimate_64f(&mset, 200, rs, work.get(), 0.99, 0.01 * s);
        EXPECT_EQ(stLs, 1);
        EXPECT_EQ(stPca, 1);
        EXPECT_EQ(stRansac, 1);
        if (stLs == 1) ExpectTiltedPlane(ls, pts, s, false);
        if (stPca == 1) ExpectTiltedPlane(pca, pts, s, false);
        if (stRansac == 1) ExpectTiltedPlane(rs, mixed, s, true);
    }
}

// The fits in a large unit are those of the same points written in a unit a
// power of two smaller, scaled back: the least-squares plane (s, 1) of the
// points p 2^-j, whose largest coordinate p has in [1, 2), is the plane of
// the points p with s scaled by 2^j, bit for bit.
TEST(StereoHostile13, LeastSquaresInASmallUnitIsThePlainFitScaled) {
    const std::vector<double> unit = qxtest::tiltedPlanePoints(1.0, 40);
    double big = 0.0;
    for (double v : unit) big = std::max(big, std::fabs(v));
    std::vector<double> base(unit.size());
    for (size_t i = 0; i < unit.size(); ++i) base[i] = std::ldexp(unit[i], -std::ilogb(big));
    uint64_t bytes = 0;
    _QXB3D_MATH_PF_LSBufferSize_64f(40, &bytes);
    std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
    const QXB3D_MATH_PF_POINTS bset{0, 40, base.data()};
    double want[4] = {0, 0, 0, 0};
    ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&bset, want, work.get()), 1);
    for (const int j : {30, 100, 500, 960}) {
        SCOPED_TRACE(::testing::Message() << "2^-" << j);
        std::vector<double> small(unit.size());
        for (size_t i = 0; i < unit.size(); ++i) small[i] = std::ldexp(base[i], -j);
        const QXB3D_MATH_PF_POINTS set{0, 40, small.data()};
        double pl[4] = {0, 0, 0, 0};
        ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, pl, work.get()), 1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(pl[k], std::ldexp(want[k], j)) << k;
        EXPECT_EQ(pl[3], want[3]);
    }
}

// Points on a line, at one place or all zero stay refused in every unit.
TEST(StereoHostile13, DegeneratePointSetsStayRefusedInASmallUnit) {
    for (const double s : {1.0, 1e-12, 1e-100, 1e-290}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        std::vector<double> line, place, zeros(60, 0.0);
        for (int i = 0; i < 20; ++i) {
            const double t = (i - 7) * s;
            line.insert(line.end(), {1.0 * s + t, 2.0 * s - 0.5 * t, 0.25 * t});
            place.insert(place.end(), {3 * s, -s, 2 * s});
        }
        uint64_t bytes = 0;
        _QXB3D_MATH_PF_RansacBufferSize_64f(20, &bytes);
        std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
        for (std::vector<double>* p : {&line, &place, &zeros}) {
            const QXB3D_MATH_PF_POINTS set{0, 20, p->data()};
            double pl[4] = {0, 0, 0, 0};
            EXPECT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, pl, work.get()), 0);
            EXPECT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, pl), 0);
            EXPECT_NE(QXB3D_MATH_PF_RansacEstimate_64f(&set, 50, pl, work.get(), 0.99, 0.01 * s), 1);
        }
    }
}

}  // namespace

namespace {

// Determinant of an n x n matrix in long double by Gaussian elimination with
// partial pivoting: the exponent range of long double holds every product
// of the double matrices below.
LD DetLD(const std::vector<double>& a, int n) {
    std::vector<LD> m(a.begin(), a.end());
    LD det = 1;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(m[i * n + k]) > std::fabs(m[p * n + k])) p = i;
        if (m[p * n + k] == 0) return 0;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(m[k * n + j], m[p * n + j]);
            det = -det;
        }
        det *= m[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const LD f = m[i * n + k] / m[k * n + k];
            for (int j = k; j < n; ++j) m[i * n + j] -= f * m[k * n + j];
        }
    }
    return det;
}

struct DetCase {
    const char* name;
    int n;
    std::vector<double> a;
};

// Matrices of finite elements and a finite determinant whose plain
// computation leaves the range on the way: the cofactor products of a 2 x 2
// or a 3 x 3 minor overflow (inf - inf gave NaN), or the product of the
// pivots of the elimination (from 4 x 4 on) passes the range before its last
// factors bring it back (it gave inf), or falls below it first (0 or a few
// bits). Each now comes out within a few units of the last place.
TEST(StereoHostile13, DeterminantsWhoseProductsLeaveTheRange) {
    const double h = std::ldexp(1.0, 530), hd = std::ldexp(1.0, 530) + std::ldexp(1.0, 480);
    std::vector<DetCase> cases = {
        {"2x2 cancelling products of 2^1060", 2, {h, h, h, hd}},
        {"3x3 minor of 2^1060", 3, {std::ldexp(1.0, -600), 0, 0, 0, h, h, 0, h, hd}},
        {"4x4 pivots 1e300, 1e10, 1e-15, 1e-15", 4, {1e300, 0, 0, 0, 0, 1e10, 0, 0, 0, 0, 1e-15, 0, 0, 0, 0, 1e-15}},
    };
    // Rows scaled by 1e300, 1e10, 1e-15, 1e-15 of a dense matrix near unit
    // scale, with row exchanges on the way.
    {
        const double m[16] = {0.5, 2, -1, 0.25, 3, 1, 0.5, -2, -1, 0.75, 2, 1, 1.5, -0.5, 1, 3};
        const double r[4] = {1e-15, 1e300, 1e-15, 1e10};
        std::vector<double> a(16);
        for (int i = 0; i < 16; ++i) a[i] = m[i] * r[i / 4];
        cases.push_back({"4x4 dense, rows of 1e300 to 1e-15", 4, a});
    }
    // 24 x 24 diagonal: 22 pivots of 2^-50 (above DBL_EPSILON) take the
    // product below the range before two of 2^600 bring it to 2^100.
    {
        std::vector<double> a(24 * 24, 0.0);
        for (int i = 0; i < 24; ++i) a[i * 24 + i] = std::ldexp(1.0, i < 22 ? -50 : 600);
        cases.push_back({"24x24 product below the range on the way", 24, a});
    }
    for (const DetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QXBI_SIZE size{c.n, c.n};
        uint64_t bytes = 0;
        _QXB3D_MATH_MAT_Det_BufferSize_64f(size, &bytes);
        std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
        const LD want = DetLD(c.a, c.n);
        ASSERT_TRUE(std::isfinite(static_cast<double>(want)));
        const double got = _QXB3D_MATH_MAT_Det_64f(c.a.data(), size, work.get());
        EXPECT_LE(std::fabs(got - want), 1e-14L * std::fabs(want)) << got << " against " << static_cast<double>(want);
    }
    // Single precision: pivots 1e30, 1e10, 1e-6, 1e-6 (determinant 1e28).
    const float af[16] = {1e30f, 0, 0, 0, 0, 1e10f, 0, 0, 0, 0, 1e-6f, 0, 0, 0, 0, 1e-6f};
    uint64_t bytes = 0;
    _QXB3D_MATH_MAT_Det_BufferSize_32f(QXBI_SIZE{4, 4}, &bytes);
    std::unique_ptr<float[]> work(new float[bytes / sizeof(float) + 1]);
    const LD want = static_cast<LD>(1e30f) * 1e10f * 1e-6f * 1e-6f;
    const float got = _QXB3D_MATH_MAT_Det_32f(af, QXBI_SIZE{4, 4}, work.get());
    EXPECT_LE(std::fabs(got - want), 1e-6L * want) << got;
}

}  // namespace

namespace {

// The 3 x 3 matrix kRot (a rotation, its largest element below 1) and a
// general one, kGen, times 2^-j: a matrix of a unit far larger than its
// values. Before, every pivot fell below EPS from about 2^-52 (double) or
// 2^-23 (float) on and the inverse and the solve were refused (0) though the
// inverse is the unit-scale one times 2^j; now they are exactly that.
template <typename T>
void ExpectScaledInverse(const T* m, const std::vector<int>& shifts) {
    const QXBI_SIZE s3{3, 3};
    uint64_t bytes = 0;
    if (sizeof(T) == 8) {
        _QXB3D_MATH_MAT_Inv_BufferSize_64f(s3, &bytes);
    } else {
        _QXB3D_MATH_MAT_Inv_BufferSize_32f(s3, &bytes);
    }
    std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
    auto inv = [&](const T* a, T* x) {
        if constexpr (sizeof(T) == 8) {
            return _QXB3D_MATH_MAT_Inv_64f(a, x, s3, work.get());
        } else {
            return _QXB3D_MATH_MAT_Inv_32f(a, x, s3, work.get());
        }
    };
    auto solve = [&](const T* a, const T* b, T* x) {
        if constexpr (sizeof(T) == 8) {
            return _QXB3D_MATH_MAT_Solve_64f(a, s3, b, QXBI_SIZE{1, 3}, x, QXBI_SIZE{1, 3}, work.get());
        } else {
            return _QXB3D_MATH_MAT_Solve_32f(a, s3, b, QXBI_SIZE{1, 3}, x, QXBI_SIZE{1, 3}, work.get());
        }
    };
    // The unit-scale answers, of m times 2^-ilogb(largest element).
    T big = 0;
    for (int k = 0; k < 9; ++k) big = std::max(big, std::fabs(m[k]));
    const int e = std::ilogb(big);
    T unit[9], want[9], wantX[3];
    for (int k = 0; k < 9; ++k) unit[k] = std::ldexp(m[k], -e);
    const T b[3] = {1, -2, 0.5};
    ASSERT_EQ(inv(unit, want), 1);
    ASSERT_EQ(solve(unit, b, wantX), 1);
    for (const int j : shifts) {
        SCOPED_TRACE(::testing::Message() << "2^-" << j);
        T a[9], x[9], y[3];
        for (int k = 0; k < 9; ++k) a[k] = std::ldexp(unit[k], -j);
        ASSERT_EQ(inv(a, x), 1);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(x[k], std::ldexp(want[k], j)) << k;
        ASSERT_EQ(solve(a, b, y), 1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(y[k], std::ldexp(wantX[k], j)) << k;
    }
}

TEST(StereoHostile13, InverseAndSolveOfMatricesInASmallUnit) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    const double rot[9] = {c, -s, 0, s * 0.5, c * 0.5, -std::sqrt(0.75), s * std::sqrt(0.75), c * std::sqrt(0.75), 0.5};
    const double gen[9] = {4, 1, -2, 0.5, 3, 1, -1, 2, 5};
    ExpectScaledInverse<double>(rot, {10, 60, 300, 1000});
    ExpectScaledInverse<double>(gen, {10, 60, 300, 1000});
    float rotf[9], genf[9];
    for (int k = 0; k < 9; ++k) {
        rotf[k] = static_cast<float>(rot[k]);
        genf[k] = static_cast<float>(gen[k]);
    }
    ExpectScaledInverse<float>(rotf, {10, 30, 100});
    ExpectScaledInverse<float>(genf, {10, 30, 100});
}

// Matrices singular at unit scale stay refused in a small unit, and the
// caller's output keeps its contents.
TEST(StereoHostile13, SingularMatricesStayRefusedInASmallUnit) {
    const double dependent[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    const double relative[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1e-30};
    uint64_t bytes = 0;
    _QXB3D_MATH_MAT_Inv_BufferSize_64f(QXBI_SIZE{3, 3}, &bytes);
    std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
    for (const double* m : {dependent, relative}) {
        for (const int j : {0, 60, 500}) {
            double a[9], x[9];
            for (int k = 0; k < 9; ++k) {
                a[k] = std::ldexp(m[k], -j);
                x[k] = 42;
            }
            EXPECT_EQ(_QXB3D_MATH_MAT_Inv_64f(a, x, QXBI_SIZE{3, 3}, work.get()), 0) << j;
            for (double v : x) EXPECT_EQ(v, 42);
        }
    }
}

}  // namespace

namespace {

// Root mean square distance of points from a plane in long double, with the
// plane's coefficients divided by their largest, so that no square leaves
// the range.
LD RmsDistanceLD(const std::vector<double>& p, const double pl[4]) {
    const LD m = std::max(
        {std::fabs(static_cast<LD>(pl[0])), std::fabs(static_cast<LD>(pl[1])), std::fabs(static_cast<LD>(pl[2]))});
    const LD a = pl[0] / m, b = pl[1] / m, c = pl[2] / m, d = pl[3] / m;
    const LD l = std::sqrt(a * a + b * b + c * c);
    LD sum = 0;
    const size_t n = p.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        const LD v = (a * p[3 * i] + b * p[3 * i + 1] + c * p[3 * i + 2] + d) / l;
        sum += v * v;
    }
    return std::sqrt(sum / n);
}

// The fit quality of a plane whose normal is shorter than DBL_EPSILON: the
// three-point plane of points given in a unit far larger than their spread
// (its normal holds the square of the spread). Before, every such plane was
// taken for none and got DBL_MAX, also for points lying on it; now it is the
// points' distance from the plane, and a normal of zeros still gives
// DBL_MAX.
TEST(StereoHostile13, FitQualityOfPlanesWithShortNormals) {
    for (const double s : {1e-9, 1e-12, 1e-30, 1e-100}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        const std::vector<double> pts = qxtest::tiltedPlanePoints(s, 40);
        double three[4];
        _QXB3D_MATH_PF_ThreePointEstimate_64f(pts.data(), three);
        // The same plane, slightly moved: 0.25 x - 0.5 y + z = 3.01 s.
        const double moved[4] = {0.25 * s * s, -0.5 * s * s, s * s, -3.01 * s * s * s};
        for (const double* pl : {static_cast<const double*>(three), moved}) {
            ASSERT_LT(std::sqrt(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]), DBL_EPSILON);
            const QXB3D_MATH_PF_POINTS set{0, 40, const_cast<double*>(pts.data())};
            double q = -1;
            _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&set, pl, &q);
            const LD want = RmsDistanceLD(pts, pl);
            EXPECT_LE(std::fabs(q - want), 1e-9L * s) << q << " against " << static_cast<double>(want);
        }
    }
    const std::vector<double> pts = qxtest::tiltedPlanePoints(1.0, 10);
    const QXB3D_MATH_PF_POINTS set{0, 10, const_cast<double*>(pts.data())};
    const double none[4] = {0, 0, 0, 1};
    double q = 0;
    _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&set, none, &q);
    EXPECT_EQ(q, DBL_MAX);
}

}  // namespace

namespace {

// Normalisation of vectors far shorter than 1: the DBL_EPSILON added to the
// length made the result visibly shorter than 1 (a vector of length 1e-20
// came out about 4.5e-5 long, one of 1.3e-8 about 1.7e-8 short); now every
// vector that is not zero comes out of unit length along its own direction,
// and a zero vector stays zero.
TEST(StereoHostile13, NormalisationOfShortVectors) {
    for (const double s : {1e-7, 1e-9, 1e-20, 1e-160, 1e-300, 4e-320}) {
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        double v[3] = {3 * s, -4 * s, 12 * s};
        const LD w[3] = {static_cast<LD>(v[0]), static_cast<LD>(v[1]), static_cast<LD>(v[2])};
        const LD len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        _QXB3D_MATH_VEC_Normalize_64f(v, 3);
        // Subnormal inputs carry few bits: their direction only to those.
        const LD tol = s < 1e-300 ? 1e-3L : 1e-14L;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(static_cast<double>(v[k]), static_cast<double>(w[k] / len), tol) << k;
    }
    double z[3] = {0, 0, 0};
    _QXB3D_MATH_VEC_Normalize_64f(z, 3);
    for (double v : z) EXPECT_EQ(v, 0.0);
    // Vectors of unit order keep the plain quotient.
    double u[3] = {0.6, 0.8, 0};
    _QXB3D_MATH_VEC_Normalize_64f(u, 3);
    EXPECT_EQ(u[0], 0.6 / (1.0 + DBL_EPSILON));
    EXPECT_EQ(u[1], 0.8 / (1.0 + DBL_EPSILON));
}

}  // namespace

namespace {

// The determinant of a 4 x 4 or 5 x 5 matrix whose elements all lie far below
// 1: every pivot fell below EPS and the determinant came out 0 (from about
// 2^-52 in double, 2^-23 in float), while the same matrix at unit order has a
// determinant that scales back exactly; a matrix singular at unit order
// still gives 0.
TEST(StereoHostile13, DeterminantOfMatricesInASmallUnit) {
    const double m4[16] = {0.5,  0.25,  -0.75, 0.125, 0.25,  0.875,  0.5,  -0.25,
                           -0.5, 0.125, 0.625, 0.25,  0.125, -0.375, 0.25, 0.75};
    std::vector<double> m5(25);
    for (int i = 0; i < 25; ++i) m5[i] = (i % 6 == 0 ? 0.9 : 0.0) + 0.05 * ((i * 7) % 5 - 2);
    const std::vector<std::pair<int, const double*>> cases = {{4, m4}, {5, m5.data()}};
    for (const auto& c : cases) {
        const int n = c.first;
        const QXBI_SIZE size{n, n};
        uint64_t bytes = 0;
        _QXB3D_MATH_MAT_Det_BufferSize_64f(size, &bytes);
        std::unique_ptr<double[]> work(new double[bytes / sizeof(double) + 1]);
        double big = 0;
        for (int i = 0; i < n * n; ++i) big = std::max(big, std::fabs(c.second[i]));
        std::vector<double> unit(n * n);
        for (int i = 0; i < n * n; ++i) unit[i] = std::ldexp(c.second[i], -std::ilogb(big));
        const double want = _QXB3D_MATH_MAT_Det_64f(unit.data(), size, work.get());
        ASSERT_NE(want, 0.0);
        for (const int j : {10, 60, 100}) {
            SCOPED_TRACE(::testing::Message() << n << " x " << n << " times 2^-" << j);
            std::vector<double> a(n * n);
            for (int i = 0; i < n * n; ++i) a[i] = std::ldexp(unit[i], -j);
            EXPECT_EQ(_QXB3D_MATH_MAT_Det_64f(a.data(), size, work.get()), std::ldexp(want, -n * j));
        }
    }
    // Single precision, 4 x 4.
    float f4[16];
    for (int i = 0; i < 16; ++i) f4[i] = static_cast<float>(std::ldexp(m4[i], 1));
    uint64_t bytes = 0;
    _QXB3D_MATH_MAT_Det_BufferSize_32f(QXBI_SIZE{4, 4}, &bytes);
    std::unique_ptr<float[]> work(new float[bytes / sizeof(float) + 1]);
    const float want = _QXB3D_MATH_MAT_Det_32f(f4, QXBI_SIZE{4, 4}, work.get());
    for (const int j : {5, 28}) {
        float a[16];
        for (int i = 0; i < 16; ++i) a[i] = std::ldexp(f4[i], -j);
        EXPECT_EQ(_QXB3D_MATH_MAT_Det_32f(a, QXBI_SIZE{4, 4}, work.get()), std::ldexp(want, -4 * j)) << j;
    }
    // Singular at unit order: dependent rows, and a pivot below EPS there.
    const double dependent[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 1, 0, 1, 0, 0, 1};
    const double relative[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e-30};
    _QXB3D_MATH_MAT_Det_BufferSize_64f(QXBI_SIZE{4, 4}, &bytes);
    std::unique_ptr<double[]> w64(new double[bytes / sizeof(double) + 1]);
    for (const double* m : {dependent, relative}) {
        for (const int j : {0, 60}) {
            double a[16];
            for (int i = 0; i < 16; ++i) a[i] = std::ldexp(m[i], -j);
            EXPECT_EQ(_QXB3D_MATH_MAT_Det_64f(a, QXBI_SIZE{4, 4}, w64.get()), 0.0) << j;
        }
    }
}

}  // namespace
