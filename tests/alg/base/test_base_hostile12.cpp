// Bidiagonalisation and float point hulls of small-scale input: a matrix or a
// point set scaled down by a power of two must give the same factorisation or
// hull, scaled, as at unit scale, against long-double reconstructions and a
// brute-force hull.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "qxbi_hull.h"
#include "qxbm_householder.h"

namespace {

// ---------------------------------------------------------------------------
// Bidiagonalisation

template <typename T>
struct Bidiag;
template <>
struct Bidiag<float> {
    static void decomp(float* a, QXBI_SIZE s, float* q, float* p) { QXBM_BidiagDecomp_32f(a, s, q, p); }
    static void unpack(float* a, QXBI_SIZE s, float* d, float* e, float* v) { QXBM_BidiagUnpack2_32f(a, s, d, e, v); }
};
template <>
struct Bidiag<double> {
    static void decomp(double* a, QXBI_SIZE s, double* q, double* p) { QXBM_BidiagDecomp_64f(a, s, q, p); }
    static void unpack(double* a, QXBI_SIZE s, double* d, double* e, double* v) {
        QXBM_BidiagUnpack2_64f(a, s, d, e, v);
    }
};

struct Errors {
    long double recon = 0;  // max |Q B V^T - A| / max |A|
    long double orthQ = 0;  // max |Q^T Q - I|
    long double orthV = 0;  // max |V^T V - I|
};

// Decomposes and unpacks a copy of A (m x n), measuring the factors in long
// double against A.
template <typename T>
Errors factorErrors(const std::vector<T>& A, int m, int n) {
    std::vector<T> a = A;
    std::vector<T> tq(static_cast<size_t>(n)), tp(static_cast<size_t>(std::max(n - 1, 1)));
    std::vector<T> V(static_cast<size_t>(n) * n);
    Bidiag<T>::decomp(a.data(), QXBI_SIZE{n, m}, tq.data(), tp.data());
    std::vector<T> d = tq, e = tp;
    Bidiag<T>::unpack(a.data(), QXBI_SIZE{n, m}, d.data(), e.data(), V.data());
    long double mx = 0;
    for (T v : A) mx = std::max(mx, std::fabs((long double)v));
    Errors r;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            long double acc = 0;
            for (int k = 0; k < n; ++k) {
                long double b = (long double)d[size_t(k)] * V[size_t(j) * n + k];
                if (k + 1 < n) b += (long double)e[size_t(k)] * V[size_t(j) * n + k + 1];
                acc += (long double)a[size_t(i) * n + k] * b;
            }
            r.recon = std::max(r.recon, std::fabs(acc - A[size_t(i) * n + j]) / mx);
        }
    for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
            long double sq = 0, sv = 0;
            for (int i = 0; i < m; ++i) sq += (long double)a[size_t(i) * n + p] * a[size_t(i) * n + q];
            for (int i = 0; i < n; ++i) sv += (long double)V[size_t(i) * n + p] * V[size_t(i) * n + q];
            r.orthQ = std::max(r.orthQ, std::fabs(sq - (p == q ? 1 : 0)));
            r.orthV = std::max(r.orthV, std::fabs(sv - (p == q ? 1 : 0)));
        }
    return r;
}

struct Shape {
    int m, n;
};

template <typename T>
std::vector<T> randomMatrix(int m, int n, std::mt19937& rng) {
    // Largest magnitude in [1, 2): at unit scale the plain reflectors apply.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<T> A(size_t(m) * n);
    for (T& v : A) v = T(u(rng));
    A[0] = T(1.5);
    return A;
}

template <typename T>
void checkSmallScales(long double tol) {
    std::mt19937 rng(23);
    const std::vector<Shape> shapes = {{3, 2}, {2, 2}, {4, 4}, {6, 4}, {7, 3}, {5, 1}};
    const std::vector<int> exps = {-6, -8, -14, -20, -24, -27, -30, -60, -120};
    for (const Shape& sh : shapes) {
        const std::vector<T> unit = randomMatrix<T>(sh.m, sh.n, rng);
        // Unit-scale factors: the reference for the scaled ones.
        std::vector<T> u = unit;
        std::vector<T> uq(static_cast<size_t>(sh.n)), up(static_cast<size_t>(std::max(sh.n - 1, 1)));
        Bidiag<T>::decomp(u.data(), QXBI_SIZE{sh.n, sh.m}, uq.data(), up.data());
        const Errors ue = factorErrors(unit, sh.m, sh.n);
        ASSERT_LT(ue.recon, tol);
        for (int x : exps) {
            if (std::is_same_v<T, float> && x < -100) {
                continue;  // below the float range
            }
            SCOPED_TRACE(testing::Message() << sh.m << "x" << sh.n << " scaled by 2^" << x);
            std::vector<T> A = unit;
            for (T& v : A) v = std::ldexp(v, x);
            const Errors er = factorErrors(A, sh.m, sh.n);
            EXPECT_LT(er.recon, tol);
            EXPECT_LT(er.orthQ, tol);
            EXPECT_LT(er.orthV, tol);
            // The reflectors do not depend on the scale; B scales with A.
            std::vector<T> a = A;
            std::vector<T> tq(static_cast<size_t>(sh.n)), tp(static_cast<size_t>(std::max(sh.n - 1, 1)));
            Bidiag<T>::decomp(a.data(), QXBI_SIZE{sh.n, sh.m}, tq.data(), tp.data());
            for (int k = 0; k < sh.n; ++k) {
                EXPECT_EQ(tq[size_t(k)], uq[size_t(k)]) << "tauQ " << k;
                if (k + 1 < sh.n) {
                    EXPECT_EQ(tp[size_t(k)], up[size_t(k)]) << "tauP " << k;
                }
            }
            for (int i = 0; i < sh.m; ++i)
                for (int j = 0; j < sh.n; ++j) {
                    const bool inB = j == i || j == i + 1;
                    const T want = inB ? std::ldexp(u[size_t(i) * sh.n + j], x) : u[size_t(i) * sh.n + j];
                    EXPECT_EQ(a[size_t(i) * sh.n + j], want) << "element " << i << "," << j;
                }
        }
    }
}

TEST(BaseSmallScale, BidiagonalisationOfTheSmallMatrix) {
    // [[1, 2], [3, 4], [5, 7]] at 1e-8: every reflector used to be the
    // identity (tauQ 0, 0) with the entries below the diagonal left in place.
    const double A0[6] = {1, 2, 3, 4, 5, 7};
    for (double s : {1.0, 1e-6, 1e-8, 1e-12}) {
        SCOPED_TRACE(s);
        std::vector<double> A(A0, A0 + 6);
        for (double& v : A) v *= s;
        std::vector<double> a = A;
        double tq[2] = {0, 0}, tp[1] = {0};
        QXBM_BidiagDecomp_64f(a.data(), QXBI_SIZE{2, 3}, tq, tp);
        EXPECT_NEAR(tq[0], 1.1690, 1e-4);
        EXPECT_NEAR(tq[1], 1.7277, 1e-4);
        const Errors er = factorErrors(A, 3, 2);
        EXPECT_LT(er.recon, 1e-9L);
        EXPECT_LT(er.orthQ, 1e-9L);
    }
}

TEST(BaseSmallScale, BidiagonalisationIsScaleEquivariant64f) { checkSmallScales<double>(1e-9L); }
TEST(BaseSmallScale, BidiagonalisationIsScaleEquivariant32f) { checkSmallScales<float>(5e-5L); }

// ---------------------------------------------------------------------------
// Float point hulls

using P = std::pair<int64_t, int64_t>;

int64_t crossOf(const P& o, const P& a, const P& b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

// Brute force on integer points: p is a hull vertex when it is neither inside
// (or on) a triangle of three other points nor on a segment between two.
std::set<P> bruteVertices(const std::vector<P>& in) {
    const std::set<P> distinct(in.begin(), in.end());
    const std::vector<P> pts(distinct.begin(), distinct.end());
    std::set<P> v;
    const size_t n = pts.size();
    for (size_t p = 0; p < n; ++p) {
        bool covered = false;
        for (size_t i = 0; i < n && !covered; ++i)
            for (size_t j = i + 1; j < n && !covered; ++j) {
                if (i == p || j == p) continue;
                const int64_t c = crossOf(pts[i], pts[j], pts[p]);
                if (c == 0) {
                    const bool between = std::min(pts[i], pts[j]) < pts[p] && pts[p] < std::max(pts[i], pts[j]);
                    if (between) covered = true;
                    continue;
                }
                for (size_t k = j + 1; k < n && !covered; ++k) {
                    if (k == p) continue;
                    const int64_t c1 = crossOf(pts[i], pts[j], pts[p]);
                    const int64_t c2 = crossOf(pts[j], pts[k], pts[p]);
                    const int64_t c3 = crossOf(pts[k], pts[i], pts[p]);
                    const bool neg = c1 < 0 || c2 < 0 || c3<0, pos = c1> 0 || c2 > 0 || c3 > 0;
                    if (!(neg && pos) && crossOf(pts[i], pts[j], pts[k]) != 0) covered = true;
                }
            }
        if (!covered) v.insert(pts[p]);
    }
    return v;
}

// Float hull of the integer points scaled by 2^x, read back in integer units.
std::vector<P> floatHull(const std::vector<P>& pts, int x) {
    std::vector<float> f;
    for (const P& p : pts) f.push_back(std::ldexp(float(p.first), x)), f.push_back(std::ldexp(float(p.second), x));
    uint64_t b = 0;
    _QXBI_PtConvexHullBufferSize_32f(uint32_t(pts.size()), &b);
    std::vector<uint8_t> buf(b);
    std::vector<float> out(2 * pts.size(), -7.0f);
    uint32_t n = 0;
    _QXBI_PtConvexHull_32f(reinterpret_cast<const float(*)[2]>(f.data()), int32_t(pts.size()),
                           reinterpret_cast<float(*)[2]>(out.data()), &n, buf.data());
    std::vector<P> r;
    for (uint32_t i = 0; i < n; ++i) {
        const float hx = std::ldexp(out[2 * i], -x), hy = std::ldexp(out[2 * i + 1], -x);
        EXPECT_EQ(hx, std::round(hx));
        r.emplace_back(int64_t(hx), int64_t(hy));
    }
    return r;
}

void expectHull(const std::vector<P>& pts, int x) {
    const std::vector<P> h = floatHull(pts, x);
    const std::set<P> want = bruteVertices(pts);
    EXPECT_EQ(std::set<P>(h.begin(), h.end()), want);
    EXPECT_EQ(h.size(), want.size());
    // Counter-clockwise on the screen: every turn negative.
    for (size_t i = 0; i < h.size() && h.size() >= 3; ++i)
        EXPECT_LT(crossOf(h[i], h[(i + 1) % h.size()], h[(i + 2) % h.size()]), 0) << "turn " << i;
}

TEST(BaseSmallScale, SquareHullAtEveryScale) {
    // The unit square's hull had 2 vertices from a side of 1e-4 down.
    for (float s : {1.0f, 1e-3f, 1e-4f, 1e-6f, 1e-20f}) {
        SCOPED_TRACE(s);
        const float sq[4][2] = {{0, 0}, {s, 0}, {s, s}, {0, s}};
        uint64_t b = 0;
        _QXBI_PtConvexHullBufferSize_32f(4, &b);
        std::vector<uint8_t> buf(b);
        float out[4][2] = {};
        uint32_t n = 0;
        _QXBI_PtConvexHull_32f(sq, 4, out, &n, buf.data());
        ASSERT_EQ(n, 4u);
        std::set<std::pair<float, float>> got, want;
        for (int i = 0; i < 4; ++i) got.emplace(out[i][0], out[i][1]), want.emplace(sq[i][0], sq[i][1]);
        EXPECT_EQ(got, want);
        // The least-area box of those points is the square itself.
        uint64_t bb = 0;
        _QXBI_PtEncloseBoxBufferSize_32f(QXBI_SIZE{4, 4}, &bb);
        std::vector<uint8_t> bbuf(bb);
        float box[5] = {};
        uint32_t found = 0;
        EXPECT_EQ(_QXBI_PtEncloseBox_32f(sq, QXBI_SIZE{4, 4}, 4, &found, box, bbuf.data()), 1);
        EXPECT_EQ(found, 1u);
        EXPECT_NEAR(box[2], s, 1e-5 * s);
        EXPECT_NEAR(box[3], s, 1e-5 * s);
    }
}

TEST(BaseSmallScale, GridSetHullsAgainstBruteForce) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> c(0, 15), cnt(3, 11);
    for (int t = 0; t < 200; ++t) {
        std::vector<P> pts(size_t(cnt(rng)));
        for (P& p : pts) p = P{c(rng), c(rng)};
        if (bruteVertices(pts).size() < 3) continue;  // collinear or fewer than 3 distinct
        for (int x : {0, -20, -40, -100}) {
            SCOPED_TRACE(testing::Message() << "set " << t << " scaled by 2^" << x);
            expectHull(pts, x);
        }
    }
}

TEST(BaseSmallScale, CollinearSmallSetsKeepTheSegment) {
    // Points on one line have no two-dimensional hull at any scale: the
    // segment from the far end to the pivot, as at unit scale.
    const std::vector<P> line = {{0, 0}, {3, 1}, {6, 2}, {9, 3}};
    for (int x : {0, -20, -60}) {
        SCOPED_TRACE(x);
        const std::vector<P> h = floatHull(line, x);
        ASSERT_EQ(h.size(), 2u);
        EXPECT_EQ(h[0], P(9, 3));
        EXPECT_EQ(h[1], P(0, 0));
    }
}

}  // namespace
