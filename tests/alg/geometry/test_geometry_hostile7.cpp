// Hostile callers, seventh set: the fundamental-matrix solvers on point sets
// whose coordinates are all far above or far below 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "prcv_fundam.h"
#include "prm_equa.h"
#include "prm_test_util.h"

namespace {

using qxtest::allFinite;
using qxtest::ExactBuffer;

// Two views of random points in front of the first camera P = [I | 0]; the
// second is P' = [R | t]. Coordinates are those of the unit focal length
// times s, so that F(s) = diag(1/s, 1/s, 1)·F0·diag(1/s, 1/s, 1) with
// F0 = [t]x·R.
struct ScaledPairs {
    std::vector<double> x1, x2;  // unscaled
    double f0[9];
};

ScaledPairs makePairs(int n, const double r[9], const double t[3], unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    ScaledPairs s;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng), z = u(rng) + 4;
        double q[3];
        for (int k = 0; k < 3; ++k) q[k] = r[3 * k] * x + r[3 * k + 1] * y + r[3 * k + 2] * z + t[k];
        s.x1.insert(s.x1.end(), {x / z, y / z});
        s.x2.insert(s.x2.end(), {q[0] / q[2], q[1] / q[2]});
    }
    const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s.f0[3 * i + j] = tx[3 * i] * r[j] + tx[3 * i + 1] * r[3 + j] + tx[3 * i + 2] * r[6 + j];
    return s;
}

// F brought back to units of s (diag(s, s, 1)·F·diag(s, s, 1), formed in
// long double so that nothing leaves the range) and set to unit norm with
// the sign of F0's largest element.
void inUnits(const double* f, double s, const double* f0, long double* fu) {
    long double n = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            long double v = f[3 * i + j];
            if (i < 2) v *= s;
            if (j < 2) v *= s;
            fu[3 * i + j] = v;
            n += v * v;
        }
    int big = 0;
    for (int k = 1; k < 9; ++k)
        if (std::fabs(f0[k]) > std::fabs(f0[big])) big = k;
    n = std::sqrt(n);
    if ((fu[big] < 0) != (f0[big] < 0)) n = -n;
    for (int k = 0; k < 9; ++k) fu[k] /= n;
}

// Checks F against the truth in units of s: F ~ F0 (unit norm, same sign)
// and x2ᵀ F x1 ~ 0 for every pair.
void expectTrueInUnits(const double* f, double s, const ScaledPairs& p, double tol, const std::string& what) {
    ASSERT_TRUE(allFinite(f, 9)) << what;
    long double fu[9];
    inUnits(f, s, p.f0, fu);
    double n0 = 0;
    for (double v : p.f0) n0 += v * v;
    n0 = std::sqrt(n0);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(static_cast<double>(fu[k]), p.f0[k] / n0, tol) << what << " element " << k;
    for (size_t i = 0; i < p.x1.size() / 2; ++i) {
        const long double a[3] = {p.x1[2 * i], p.x1[2 * i + 1], 1}, b[3] = {p.x2[2 * i], p.x2[2 * i + 1], 1};
        long double r = 0;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r += b[j] * fu[3 * j + k] * a[k];
        EXPECT_NEAR(static_cast<double>(r), 0.0, tol) << what << " pair " << i;
    }
}

template <class T>
PR_STATUS eightPoint(const std::vector<T>& a, const std::vector<T>& b, T* f) {
    const int32_t n = static_cast<int32_t>(a.size() / 2);
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        if (PRCV_FUNDAM_FindFundMat8Point_BufferSize_32f(n, &bytes) != 0) return -999;
        ExactBuffer buf(bytes, 1);
        return PRCV_FUNDAM_FindFundMat8Point_Process_32f(a.data(), b.data(), n, f, buf.get());
    } else {
        if (PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(n, &bytes) != 0) return -999;
        ExactBuffer buf(bytes, 1);
        return PRCV_FUNDAM_FindFundMat8Point_Process_64f(a.data(), b.data(), n, f, buf.get());
    }
}

template <class T>
std::vector<T> scaled(const std::vector<double>& v, double s) {
    std::vector<T> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<T>(v[i] * s);
    return out;
}

// The 8-point solver on pairs scaled by s. The spread of each set was
// measured by a sum of squares, which underflows below about 1e-154
// (double) or 1e-19 (float) and overflows above about 1e154 or 1e19; such
// sets were refused with -26 although F(s) can be held. Two geometries: a
// translation parallel to the image plane, whose F(s) has elements of one
// size at every s, and a general motion, whose F(s) spans s^2 : 1 and can
// be held only a little past those bounds. Where F(s) cannot be held
// (general motion at 1e+-200) a refusal is right; status 0 must always come
// with F(s) within tol in units of s.
struct EightCase {
    bool translation;
    double s;
    bool mustSolve;
};

template <class T>
void eightPointAtScale(const EightCase& c) {
    const double rg[9] = {0.98, -0.17, 0.1, 0.17, 0.98, 0.05, -0.1, 0.0, 0.99}, tg[3] = {0.5, 0.2, 0.1};
    const double ri[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, ti[3] = {0.4, 0.3, 0};
    const ScaledPairs p = c.translation ? makePairs(12, ri, ti, 7) : makePairs(12, rg, tg, 3);
    const std::string what = std::string(c.translation ? "translation" : "general") + " s=1e" +
                             std::to_string(std::lround(std::log10(c.s))) + (sizeof(T) == 4 ? " float" : " double");
    T f[9];
    const PR_STATUS st = eightPoint<T>(scaled<T>(p.x1, c.s), scaled<T>(p.x2, c.s), f);
    if (c.mustSolve) {
        ASSERT_EQ(st, 0) << what;
    }
    if (st != 0) {
        EXPECT_EQ(st, -26) << what;
        return;
    }
    double fd[9];
    for (int k = 0; k < 9; ++k) fd[k] = f[k];
    expectTrueInUnits(fd, c.s, p, sizeof(T) == 4 ? 2e-4 : 1e-9, what);
}

TEST(GeometryHostile7, EightPointOfUniformlyScaledPointSets) {
    const EightCase d[] = {
        {true, 1, true},        {false, 1, true},      {false, 1e-150, true},  {false, 1e150, true},
        {false, 1e-155, true},  {false, 1e155, true},  {true, 1e-155, true},   {true, 1e155, true},
        {true, 1e-200, true},   {true, 1e200, true},   {true, 1e-300, true},   {true, 1e300, true},
        {false, 1e-200, false}, {false, 1e200, false}, {false, 1e-300, false}, {false, 1e300, false}};
    for (const EightCase& c : d) eightPointAtScale<double>(c);
    const EightCase f[] = {{true, 1, true},       {false, 1, true},     {false, 1e-18, true},  {false, 1e18, true},
                           {false, 1e-20, true},  {false, 1e20, true},  {true, 1e-20, true},   {true, 1e20, true},
                           {true, 1e-25, true},   {true, 1e25, true},   {true, 1e-35, true},   {true, 1e35, true},
                           {false, 1e-25, false}, {false, 1e25, false}, {false, 1e-35, false}, {false, 1e35, false}};
    for (const EightCase& c : f) eightPointAtScale<float>(c);
}

// The 7-point solver on raw coordinates scaled by s. Its system is not
// normalised, so its columns span s^2 : 1: far from unit scale the two
// null vectors lost their digits and the solutions came with status 0 but
// residuals of order 1 in units of s (double at 1e-20 and 1e20, float at
// 1e-5 and 1e5). Every solution must have rank 2 and satisfy the seven
// pairs in units of s, and one of them must be near the true F; F(s) can be held
// at every scale here.
template <class T>
void sevenPointAtScale(double s) {
    const double r[9] = {0.98, -0.17, 0.1, 0.17, 0.98, 0.05, -0.1, 0.0, 0.99}, t[3] = {0.5, 0.2, 0.1};
    const ScaledPairs p = makePairs(7, r, t, 1);
    const std::string what =
        "s=1e" + std::to_string(std::lround(std::log10(s))) + (sizeof(T) == 4 ? " float" : " double");
    const std::vector<T> a = scaled<T>(p.x1, s), b = scaled<T>(p.x2, s);
    T f[27];
    uint32_t count = 0;
    uint64_t bytes = 0;
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRCV_FUNDAM_FindFundMat7Point_BufferSize_32f(&bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRCV_FUNDAM_FindFundMat7Point_Process_32f(a.data(), b.data(), &count, f, buf.get());
    } else {
        ASSERT_EQ(PRCV_FUNDAM_FindFundMat7Point_BufferSize_64f(&bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRCV_FUNDAM_FindFundMat7Point_Process_64f(a.data(), b.data(), &count, f, buf.get());
    }
    ASSERT_EQ(st, 0) << what;
    ASSERT_GE(count, 1u) << what;
    ASSERT_LE(count, 3u) << what;
    const double tol = sizeof(T) == 4 ? 1e-3 : 1e-9;
    double n0 = 0;
    for (double v : p.f0) n0 += v * v;
    n0 = std::sqrt(n0);
    double nearest = 1e300;
    for (uint32_t k = 0; k < count; ++k) {
        double fd[9];
        for (int j = 0; j < 9; ++j) fd[j] = f[9 * k + j];
        ASSERT_TRUE(allFinite(fd, 9)) << what;
        long double fu[9];
        inUnits(fd, s, p.f0, fu);
        const long double det = fu[0] * (fu[4] * fu[8] - fu[5] * fu[7]) - fu[1] * (fu[3] * fu[8] - fu[5] * fu[6]) +
                                fu[2] * (fu[3] * fu[7] - fu[4] * fu[6]);
        EXPECT_NEAR(static_cast<double>(det), 0.0, tol) << what << " solution " << k;
        for (int i = 0; i < 7; ++i) {
            const long double x[3] = {p.x1[2 * i], p.x1[2 * i + 1], 1}, y[3] = {p.x2[2 * i], p.x2[2 * i + 1], 1};
            long double e = 0;
            for (int j = 0; j < 3; ++j)
                for (int m = 0; m < 3; ++m) e += y[j] * fu[3 * j + m] * x[m];
            EXPECT_NEAR(static_cast<double>(e), 0.0, tol) << what << " solution " << k << " pair " << i;
        }
        double d = 0;
        for (int j = 0; j < 9; ++j) d = std::fmax(d, std::fabs(static_cast<double>(fu[j]) - p.f0[j] / n0));
        nearest = std::fmin(nearest, d);
    }
    // The true F itself is fixed less tightly than the residuals: the raw
    // system is ill-conditioned even at moderate scales (1e-8 at 1e8).
    EXPECT_LT(nearest, sizeof(T) == 4 ? 1e-2 : 1e-6) << what;
}

TEST(GeometryHostile7, SevenPointOnRawCoordinatesFarFromUnitScale) {
    for (double s : {1.0, 1e-3, 1e3, 1e-6, 1e-20, 1e-100, 1e-150, 1e8, 1e20, 1e100, 1e150})
        sevenPointAtScale<double>(s);
    for (double s : {1.0, 1e2, 1e-2, 1e-5, 1e-10, 1e-18, 1e5, 1e10, 1e18}) sevenPointAtScale<float>(s);
}

// The homogeneous least squares on matrices far from unit scale, uniformly
// or column by column: A = s·A0·diag(1, 1, 1, 1/g) with A0 of full rank 3
// (3 rows: the rank n - 1 path) or numerically full rank (4 rows: inverse
// iteration) and null vector x0, so that x ~ diag(1, 1, 1, g)·x0. The
// triangular solves multiply by the reciprocals of R's diagonal, which
// left the range: such systems were refused with -26 (s = 1e-150, or g =
// 1e-200 at s = 1), or came back with x = 0 and status 0. x must be a unit
// vector that is the null vector in units of g.
void lsmhAtScale(int m, double s, double g) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const double x0[4] = {0.5, -0.5, 0.1, 0.7};
    double nx = 0;
    for (double v : x0) nx += v * v;
    std::vector<double> a0(4 * m);
    for (int i = 0; i < m; ++i) {
        double r[4], d = 0;
        for (int j = 0; j < 4; ++j) r[j] = u(rng);
        for (int j = 0; j < 4; ++j) d += r[j] * x0[j];
        for (int j = 0; j < 4; ++j) a0[4 * i + j] = r[j] - d / nx * x0[j];  // orthogonal to x0
    }
    std::vector<double> a(4 * m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < 4; ++j) a[4 * i + j] = s * (j == 3 ? a0[4 * i + j] / g : a0[4 * i + j]);
    const std::string what = "m=" + std::to_string(m) + " s=1e" + std::to_string(std::lround(std::log10(s))) + " g=1e" +
                             std::to_string(std::lround(std::log10(g)));
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_64f(m, 4, &bytes), 0);
    ExactBuffer buf(bytes, 3);
    double x[4];
    ASSERT_EQ(PRM_EQUA_LSMH_Process_64f(a.data(), m, 4, x, buf.get()), 0) << what;
    ASSERT_TRUE(allFinite(x, 4)) << what;
    EXPECT_NEAR(std::hypot(std::hypot(x[0], x[1]), std::hypot(x[2], x[3])), 1.0, 1e-12) << what;
    // In units of g: y = diag(1, 1, 1, 1/g)·x, then unit length, sign of x0.
    const long double y[4] = {x[0], x[1], x[2], static_cast<long double>(x[3]) / g};
    long double ny = 0;
    for (long double v : y) ny += v * v;
    ny = std::sqrt(ny);
    if (y[3] < 0) ny = -ny;
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(static_cast<double>(y[j] / ny), x0[j] / std::sqrt(nx), 1e-9) << what << " element " << j;
}

TEST(GeometryHostile7, HomogeneousLeastSquaresFarFromUnitScale) {
    for (int m : {3, 4}) {
        for (double s : {1.0, 1e-100, 1e-150, 1e-250, 1e-300, 1e100, 1e150, 1e250, 1e300}) lsmhAtScale(m, s, 1);
        const double graded[][2] = {{1, 1e-200},     {1, 1e200},      {1e-300, 1e-200},
                                    {1e100, 1e-200}, {1e-100, 1e200}, {1e100, 1e200}};
        for (const auto& sg : graded) lsmhAtScale(m, sg[0], sg[1]);
    }
}

// Linear triangulation by such a system: cameras K·[R | W·t] with K =
// diag(S, S, 1) see the point W·X0 at S times its unit-focal image. X is
// finite at every scale here but the system was refused with -26 (S =
// 1e-150, or W = 1e-200 or 1e200) or solved as X = 0 with status 0 (S =
// 1e-300, W = 1e200).
void triangulateAtScale(double sc, double w) {
    const double r[9] = {0.98, -0.17, 0.1, 0.17, 0.98, 0.05, -0.1, 0.0, 0.99}, t[3] = {0.5, 0.2, 0.1};
    const double x0[3] = {0.3, -0.2, 4};
    double cams[24];
    for (int i = 0; i < 3; ++i) {
        const double k = i < 2 ? sc : 1;
        for (int j = 0; j < 3; ++j) {
            cams[4 * i + j] = i == j ? k : 0;
            cams[12 + 4 * i + j] = k * r[3 * i + j];
        }
        cams[4 * i + 3] = 0;
        cams[12 + 4 * i + 3] = k * t[i] * w;
    }
    double q[3];
    for (int k = 0; k < 3; ++k) q[k] = r[3 * k] * x0[0] + r[3 * k + 1] * x0[1] + r[3 * k + 2] * x0[2] + t[k];
    const double pts[4] = {sc * x0[0] / x0[2], sc * x0[1] / x0[2], sc * q[0] / q[2], sc * q[1] / q[2]};
    const std::string what =
        "S=1e" + std::to_string(std::lround(std::log10(sc))) + " W=1e" + std::to_string(std::lround(std::log10(w)));
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_Triangulation_BufferSize_64f(2, &bytes), 0);
    ExactBuffer buf(bytes, 0);
    double x[4];
    ASSERT_EQ(PRCV_Triangulation_Process_64f(cams, pts, 2, x, buf.get()), 0) << what;
    ASSERT_TRUE(allFinite(x, 4)) << what;
    EXPECT_NEAR(std::hypot(std::hypot(x[0], x[1]), std::hypot(x[2], x[3])), 1.0, 1e-12) << what;
    for (int k = 0; k < 3; ++k)  // X / (W·x3), formed so that nothing leaves the range
        EXPECT_NEAR(static_cast<double>(static_cast<long double>(x[k]) / (static_cast<long double>(x[3]) * w)), x0[k],
                    1e-9)
            << what << " coordinate " << k;
}

TEST(GeometryHostile7, TriangulationFarFromUnitScale) {
    for (double sc : {1.0, 1e-150, 1e-250, 1e-300, 1e150, 1e300}) triangulateAtScale(sc, 1);
    triangulateAtScale(1, 1e-200);
    for (double sc : {1.0, 1e-150, 1e-250, 1e-300}) triangulateAtScale(sc, 1e200);
}

// The optimal correction of one match far from unit scale: points s·x and
// F(s) = diag(1/s, 1/s, 1)·F0·diag(1/s, 1/s, 1) (largest element 1; held
// without underflow up to 1e+-150). The
// correction commutes with the scaling, so it must be s times that at unit
// scale. Its polynomial's coefficients left the range: the match was
// refused (-3005 from 1e-80 and from 1e90, -26 at 1e-150) or, at 1e-60 and
// 1e-70, "corrected" off the epipolar lines with status 0.
template <class T>
void correctionAtScale(double s) {
    const double r[9] = {0.98, -0.17, 0.1, 0.17, 0.98, 0.05, -0.1, 0.0, 0.99}, t[3] = {0.5, 0.2, 0.1};
    const ScaledPairs p = makePairs(1, r, t, 1);  // for F0 only
    const double x1[2] = {0.1, -0.05}, x2[2] = {0.2, 0.01};
    const std::string what =
        "s=1e" + std::to_string(std::lround(std::log10(s))) + (sizeof(T) == 4 ? " float" : " double");
    auto run = [](const T* f, const T* a, const T* b, T* c1, T* c2) {
        uint64_t bytes = 0;
        if constexpr (sizeof(T) == 4) {
            if (PRCV_Triangulation_CorrectMatches_BufferSize_32f(&bytes) != 0) return -999;
            ExactBuffer buf(bytes, 1);
            return PRCV_Triangulation_CorrectMatches_Process_32f(f, a, b, c1, c2, buf.get());
        } else {
            if (PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes) != 0) return -999;
            ExactBuffer buf(bytes, 1);
            return PRCV_Triangulation_CorrectMatches_Process_64f(f, a, b, c1, c2, buf.get());
        }
    };
    double ref1[2], ref2[2];
    {
        double c1[2], c2[2];
        uint64_t bytes = 0;
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes), 0);
        ExactBuffer buf(bytes, 0);
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_Process_64f(p.f0, x1, x2, c1, c2, buf.get()), 0);
        for (int k = 0; k < 2; ++k) {
            ref1[k] = c1[k];
            ref2[k] = c2[k];
        }
    }
    double fs[9], big = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = p.f0[3 * i + j];
            if (i < 2) v /= s;
            if (j < 2) v /= s;
            fs[3 * i + j] = v;
            big = std::fmax(big, std::fabs(v));
        }
    T f[9], a[2], b[2], c1[2], c2[2];
    for (int k = 0; k < 9; ++k) f[k] = static_cast<T>(fs[k] / big);
    for (int k = 0; k < 2; ++k) {
        a[k] = static_cast<T>(x1[k] * s);
        b[k] = static_cast<T>(x2[k] * s);
    }
    ASSERT_EQ(run(f, a, b, c1, c2), 0) << what;
    const double tol = sizeof(T) == 4 ? 1e-4 : 1e-9;
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(c1[k] / s, ref1[k], tol) << what;
        EXPECT_NEAR(c2[k] / s, ref2[k], tol) << what;
    }
}

TEST(GeometryHostile7, MatchCorrectionFarFromUnitScale) {
    for (double s : {1.0, 1e-60, 1e-70, 1e-80, 1e-100, 1e-150, 1e90, 1e100, 1e150}) correctionAtScale<double>(s);
    for (double s : {1.0, 1e-10, 1e-15, 1e10, 1e15}) correctionAtScale<float>(s);
}

}  // namespace
