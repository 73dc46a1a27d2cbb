// Hostile callers of the engine's small math: 3x3 eigen-decompositions, plane
// fits by principal components and singular value decompositions of matrices
// far below or far above unit scale, checked against references computed in
// the test (a long-double Jacobi eigen solver, exact diagonal cases and the
// reconstruction of the input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <random>
#include <vector>

#include "math_test_util.h"
#include "qxb3d_geo.h"
#include "qxb3d_math.h"

namespace {

// Eigenvalues (ascending) and unit eigenvectors (columns, row-major) of a
// symmetric 3x3 matrix by cyclic Jacobi rotations in long double.
void jacobiEigen(const double s[9], long double values[3], long double vectors[9]) {
    long double a[3][3];
    long double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = s[3 * i + j];
    for (int sweep = 0; sweep < 80; ++sweep) {
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0.0L) continue;
                const long double th = (a[q][q] - a[p][p]) / (2.0L * a[p][q]);
                const long double t = (th >= 0 ? 1.0L : -1.0L) / (std::fabs(th) + std::sqrt(th * th + 1.0L));
                const long double c = 1.0L / std::sqrt(t * t + 1.0L);
                const long double sn = t * c;
                for (int k = 0; k < 3; ++k) {
                    const long double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - sn * kq;
                    a[k][q] = sn * kp + c * kq;
                }
                for (int k = 0; k < 3; ++k) {
                    const long double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - sn * qk;
                    a[q][k] = sn * pk + c * qk;
                }
                for (int k = 0; k < 3; ++k) {
                    const long double kp = v[k][p], kq = v[k][q];
                    v[k][p] = c * kp - sn * kq;
                    v[k][q] = sn * kp + c * kq;
                }
            }
        }
    }
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (a[order[j]][order[j]] < a[order[i]][order[i]]) std::swap(order[i], order[j]);
    for (int k = 0; k < 3; ++k) {
        values[k] = a[order[k]][order[k]];
        for (int r = 0; r < 3; ++r) vectors[3 * r + k] = v[r][order[k]];
    }
}

// A symmetric matrix with the eigenvalues (1, 3, 5) in a turned frame, then
// multiplied by 2^e (exactly: a power of two).
void turnedMatrix(int e, double out[9]) {
    const double c = 0.6, s = 0.8;  // a rotation about z, then one about x
    const double rz[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    double r[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += rx[3 * i + k] * rz[3 * k + j];
    const double lam[3] = {1, 3, 5};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += r[3 * i + k] * lam[k] * r[3 * j + k];
            out[3 * i + j] = std::ldexp(v, e);
        }
}

// The eigenvalues of a symmetric matrix scale with it: a matrix far below or
// far above unit scale has its eigenvalues found as well as at unit scale, and
// unit eigenvectors. Before, a determinant below DBL_EPSILON sent every small
// matrix down the singular path (1e-6·diag(1, 2, 3) came out as 0, 3e-6,
// 3e-6), and from about 1e51 on the cubic's terms overflowed into NaN.
TEST(StereoHostile4, EigenDecompositionAtAnyScale) {
    const int exps[] = {0, -20, -40, -100, -340, 20, 170, 200, 500, 1000};
    for (const int e : exps) {
        double a[9];
        turnedMatrix(e, a);
        long double refVal[3], refVec[9];
        jacobiEigen(a, refVal, refVec);
        double values[3], vectors[9];
        _QXB3D_MATH_ComputeEigenValsVecs33_64f(a, values, vectors);
        const double unit = std::ldexp(1.0, e);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(values[k] / unit, static_cast<double>(refVal[k] / unit), 1e-12) << "2^" << e << " value " << k;
            double norm2 = 0, resid2 = 0;
            for (int r = 0; r < 3; ++r) {
                const double vr = vectors[3 * r + k];
                norm2 += vr * vr;
                long double av = 0;
                for (int c = 0; c < 3; ++c) av += static_cast<long double>(a[3 * r + c] / unit) * vectors[3 * c + k];
                const double d = static_cast<double>(av - refVal[k] / unit * vr);
                resid2 += d * d;
            }
            EXPECT_NEAR(norm2, 1.0, 1e-12) << "2^" << e << " vector " << k;
            EXPECT_LT(std::sqrt(resid2), 1e-11) << "2^" << e << " vector " << k;
        }
    }
    // Exact diagonal cases far from unit scale: the zero of a singular matrix
    // stays first, a small regular one is not taken for singular, and the
    // quadratic of a large singular one does not overflow.
    struct Diag {
        double d[3];
        double values[3];
    };
    const Diag diags[] = {
        {{1e-6, 2e-6, 3e-6}, {1e-6, 2e-6, 3e-6}}, {{3e-9, 1e-9, 2e-9}, {1e-9, 2e-9, 3e-9}},
        {{0, 1e-6, 2e-6}, {0, 1e-6, 2e-6}},       {{0, -1e-6, 2e-6}, {0, -1e-6, 2e-6}},
        {{0, 1e200, 2e200}, {0, 1e200, 2e200}},   {{3e120, 0, 1e120}, {0, 1e120, 3e120}},
    };
    for (const Diag& c : diags) {
        const double a[9] = {c.d[0], 0, 0, 0, c.d[1], 0, 0, 0, c.d[2]};
        double v[3];
        _QXB3D_MATH_ComputeEigenValues33_64f(a, v);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.values[k], 1e-14 * std::fabs(c.values[2])) << c.d[0];
    }
}

// Principal components of a noisy planar patch two millimetres wide (in
// metres) give the smallest-variance direction of its covariance, as a unit
// normal, at every patch size; before, a patch of 2e-3 came out tilted by
// 0.025 rad and one of 2e-4 was refused.
TEST(StereoHostile4, PrincipalPlaneOfSmallPatches) {
    for (const double size : {1.0, 1e-2, 1e-3, 1e-4, 1e-5}) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> p;
        for (int i = 0; i < 50; ++i) {
            const double x = u(rng), y = u(rng);
            const double z = 0.3 * x + 0.2 * y + 0.3 * u(rng);
            p.insert(p.end(), {0.5 + x * size, 0.2 + y * size, 1.0 + z * size});
        }
        double m[3] = {0, 0, 0};
        for (int i = 0; i < 50; ++i)
            for (int k = 0; k < 3; ++k) m[k] += p[3 * i + k] / 50;
        double cov[9] = {};
        for (int i = 0; i < 50; ++i)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) cov[3 * r + c] += (p[3 * i + r] - m[r]) * (p[3 * i + c] - m[c]) / 49;
        long double refVal[3], refVec[9];
        jacobiEigen(cov, refVal, refVec);
        const QXB3D_MATH_PF_POINTS set{0, 50, p.data()};
        double pl[4] = {};
        ASSERT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, pl), 1) << size;
        const double n = std::sqrt(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]);
        EXPECT_NEAR(n, 1.0, 1e-12) << size;
        const double cosine =
            std::fabs(static_cast<double>(pl[0] * refVec[0] + pl[1] * refVec[3] + pl[2] * refVec[6])) / n;
        EXPECT_NEAR(cosine, 1.0, 1e-12) << size;
        EXPECT_NEAR(pl[0] * m[0] + pl[1] * m[1] + pl[2] * m[2] + pl[3], 0.0, 1e-12) << size;
    }
}

// Singular values of the 3 x 2 matrix kTall·2^e from the eigenvalues of its
// 2 x 2 Gram matrix in long double, and its least-squares solution against
// kRhs (scaled by 2^-e) from the normal equations.
constexpr double kTall[6] = {1, 2, 3, 4, 5, 7};
constexpr double kRhs[3] = {1, 2, 3};

void tallReference(long double sigma[2], long double x[2]) {
    long double g[3] = {0, 0, 0};  // Gram matrix [[g0, g1], [g1, g2]]
    long double r[2] = {0, 0};
    for (int i = 0; i < 3; ++i) {
        g[0] += static_cast<long double>(kTall[2 * i]) * kTall[2 * i];
        g[1] += static_cast<long double>(kTall[2 * i]) * kTall[2 * i + 1];
        g[2] += static_cast<long double>(kTall[2 * i + 1]) * kTall[2 * i + 1];
        r[0] += static_cast<long double>(kTall[2 * i]) * kRhs[i];
        r[1] += static_cast<long double>(kTall[2 * i + 1]) * kRhs[i];
    }
    const long double half = (g[0] + g[2]) / 2;
    const long double root = std::sqrt((g[0] - g[2]) * (g[0] - g[2]) / 4 + g[1] * g[1]);
    sigma[0] = std::sqrt(half + root);
    sigma[1] = std::sqrt(half - root);
    const long double det = g[0] * g[2] - g[1] * g[1];
    x[0] = (g[2] * r[0] - g[1] * r[1]) / det;
    x[1] = (g[0] * r[1] - g[1] * r[0]) / det;
}

template <typename T>
struct SvdKit;
template <>
struct SvdKit<float> {
    static void size(QXBI_SIZE s, uint64_t* b) { _QXB3D_MATH_MAT_Svd_BufferSize_32f(s, b); }
    static void run(const float* a, QXBI_SIZE s, float* u, QXBI_SIZE su, float* w, float* vt, QXBI_SIZE sv, void* k) {
        _QXB3D_MATH_MAT_Svd_32f(a, s, u, su, w, s, vt, sv, k);
    }
    static constexpr double kTol = 1e-5;
};
template <>
struct SvdKit<double> {
    static void size(QXBI_SIZE s, uint64_t* b) { _QXB3D_MATH_MAT_Svd_BufferSize_64f(s, b); }
    static void run(const double* a, QXBI_SIZE s, double* u, QXBI_SIZE su, double* w, double* vt, QXBI_SIZE sv,
                    void* k) {
        _QXB3D_MATH_MAT_Svd_64f(a, s, u, su, w, s, vt, sv, k);
    }
    static constexpr double kTol = 1e-13;
};

// The decomposition of a matrix far below or above unit scale: its singular
// values scale with it and U·W·Vt gives it back. Before, the squared row
// norms overflowed (every value infinite: from 2^64 in single precision, from
// 2^512 in double) or underflowed (every value 0 and U, Vt generated: below
// 2^-75 and 2^-538).
template <typename T>
void svdAtScale(int e) {
    const QXBI_SIZE size = qxtest::Sz(2, 3);
    T a[6];
    for (int k = 0; k < 6; ++k) a[k] = static_cast<T>(std::ldexp(kTall[k], e));
    uint64_t bytes = 0;
    SvdKit<T>::size(size, &bytes);
    qxtest::Work work(bytes);
    T u[9], w[6], vt[4];
    SvdKit<T>::run(a, size, u, qxtest::Sz(3, 3), w, vt, qxtest::Sz(2, 2), work.get());
    long double sigma[2], x[2];
    tallReference(sigma, x);
    const double tol = SvdKit<T>::kTol;
    EXPECT_NEAR(std::ldexp(static_cast<double>(w[0]), -e), static_cast<double>(sigma[0]), tol * sigma[0]) << e;
    EXPECT_NEAR(std::ldexp(static_cast<double>(w[3]), -e), static_cast<double>(sigma[1]), tol * sigma[0]) << e;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            double back = 0;
            for (int k = 0; k < 2; ++k)
                back += static_cast<double>(u[3 * i + k]) * std::ldexp(static_cast<double>(w[3 * k]), -e) *
                        static_cast<double>(vt[2 * k + j]);
            EXPECT_NEAR(back, kTall[2 * i + j], 10 * tol * sigma[0]) << e << " element " << i << "," << j;
        }
    }
}

TEST(StereoHostile4, SvdAtAnyScale) {
    for (const int e : {0, -125, -90, -70, -40, 40, 70, 100}) svdAtScale<float>(e);
    for (const int e : {0, -560, -700, -1000, 300, 560, 900}) svdAtScale<double>(e);
}

// The least-squares solve scales inversely with the matrix.
TEST(StereoHostile4, SvdSolveAtAnyScale) {
    long double sigma[2], ref[2];
    tallReference(sigma, ref);
    const QXBI_SIZE size = qxtest::Sz(2, 3);
    uint64_t bytes = 0;
    _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(size, &bytes);
    qxtest::Work work(bytes);
    for (const int e : {0, -560, -700, -1000, 560, 900}) {
        double a[6];
        for (int k = 0; k < 6; ++k) a[k] = std::ldexp(kTall[k], e);
        double x[2] = {0, 0};
        _QXB3D_MATH_MAT_SvdSolve_64f(a, size, kRhs, x, work.get());
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(std::ldexp(x[k], e), static_cast<double>(ref[k]), 1e-12) << e << " element " << k;
    }
}

// The Frobenius norm and the mean of matrices whose squares or sums leave the
// element type's range, against the same sums in long double. Before, the
// norm of {1e20, 1e20} in single precision was infinite and that of {1e-30}
// 0; the mean of {FLT_MAX, FLT_MAX} was infinite; the double-precision vector
// norm of {1e200, 1e200} was infinite, so normalising it gave zeros.
template <typename T>
void normAndMeanCases(const std::vector<std::vector<T>>& cases) {
    for (const auto& c : cases) {
        long double sq = 0, sum = 0, big = 0;
        for (const T v : c) big = std::max(big, std::fabs(static_cast<long double>(v)));
        for (const T v : c) {
            sq += (v / big) * (v / big);
            sum += v;
        }
        const QXBI_SIZE size = qxtest::Sz(static_cast<int32_t>(c.size()), 1);
        const double norm = std::is_same_v<T, float>
                                ? _QXB3D_MATH_MAT_L2Norm_32f(reinterpret_cast<const float*>(c.data()), size)
                                : _QXB3D_MATH_MAT_L2Norm_64f(reinterpret_cast<const double*>(c.data()), size);
        const double mean = std::is_same_v<T, float>
                                ? _QXB3D_MATH_MAT_Mean_32f(reinterpret_cast<const float*>(c.data()), size)
                                : _QXB3D_MATH_MAT_Mean_64f(reinterpret_cast<const double*>(c.data()), size);
        const long double refNorm = big * std::sqrt(sq);
        const long double refMean = sum / static_cast<long double>(c.size());
        const double tol = std::is_same_v<T, float> ? 1e-6 : 1e-14;
        const long double top = std::numeric_limits<T>::max();
        if (refNorm > top) {
            EXPECT_TRUE(std::isinf(norm)) << static_cast<double>(c[0]);
        } else {
            EXPECT_NEAR(norm / static_cast<double>(refNorm), 1.0, tol) << static_cast<double>(c[0]);
        }
        if constexpr (std::is_same_v<T, double>) {
            // The vector norm the same way; a vector of length 1 or more
            // normalises to length 1.
            const int32_t n = static_cast<int32_t>(c.size());
            const double vecNorm = _QXB3D_MATH_VEC_Norm_64f(c.data(), n);
            if (refNorm > top) {
                EXPECT_TRUE(std::isinf(vecNorm)) << c[0];
            } else {
                EXPECT_NEAR(vecNorm / static_cast<double>(refNorm), 1.0, tol) << c[0];
            }
            if (refNorm >= 1 && refNorm <= top) {
                std::vector<double> unit = c;
                _QXB3D_MATH_VEC_Normalize_64f(unit.data(), n);
                long double len2 = 0;
                for (const double v : unit) len2 += static_cast<long double>(v) * v;
                EXPECT_NEAR(static_cast<double>(std::sqrt(len2)), 1.0, tol) << c[0];
            }
        }
        // A mean among subnormal numbers is good to their spacing.
        const double spacing = 2.0 * std::numeric_limits<T>::denorm_min();
        EXPECT_NEAR(mean, static_cast<double>(refMean), tol * std::fabs(static_cast<double>(refMean)) + spacing)
            << static_cast<double>(c[0]);
    }
}

TEST(StereoHostile4, NormAndMeanBeyondTheRangeOfSquaresAndSums) {
    normAndMeanCases<float>({
        {1e20f, 1e20f},
        {3e19f, -4e19f, 1e-3f},
        {1e-30f},
        {3e-40f, 4e-40f},
        {FLT_MAX, FLT_MAX},
        {FLT_MAX, FLT_MAX / 2, FLT_MAX / 4},
        {1.0f, 2.0f, 2.0f},
    });
    normAndMeanCases<double>({
        {1e200, 1e200},
        {3e170, -4e170, 1.0},
        {DBL_MAX / 2, DBL_MAX / 4, 0.0},
        {1e-200},
        {3e-320, 4e-320},
        {DBL_MAX, DBL_MAX},
        {1.0, 2.0, 2.0},
    });
}

// Where a line meets a box, against the slab method in double precision: a
// line that runs through the box over a length that is not negligible meets
// its surface twice, at the ends of the slab interval. Before, the crossing
// with a face plane, computed in single precision, could land a few units in
// the last place across the face, beyond the box test's absolute epsilon: the
// face was missed and the line reported to meet the box once (or not at all)
// in about one case of 20 for boxes from 10 units off the origin on.
TEST(StereoHostile4, LineThroughBoxMeetsTwoFaces) {
    std::mt19937 rng(12);
    for (const float scale : {1.0f, 10.0f, 300.0f, 5000.0f}) {
        std::uniform_real_distribution<float> u(-scale, scale);
        int32_t checked = 0;
        for (int rep = 0; rep < 3000; ++rep) {
            QXB3D_GEO_LINE line;
            QXB3D_GEO_BOX box;
            for (int k = 0; k < 3; ++k) {
                line.point[k] = u(rng);
                line.dir[k] = u(rng) / scale;
                const float a = u(rng), b = u(rng);
                box.min[k] = std::min(a, b);
                box.max[k] = std::max(a, b);
            }
            if (rep % 4 == 0) line.dir[rep % 3] = 0.0f;  // parallel to two faces
            double t0 = -1e300, t1 = 1e300;
            for (int k = 0; k < 3; ++k) {
                const double o = line.point[k], d = line.dir[k];
                if (d == 0.0) {
                    if (o < box.min[k] || o > box.max[k]) t0 = 1e300;
                    continue;
                }
                double a = (box.min[k] - o) / d, b = (box.max[k] - o) / d;
                if (a > b) std::swap(a, b);
                t0 = std::max(t0, a);
                t1 = std::min(t1, b);
            }
            const double len = std::sqrt(static_cast<double>(line.dir[0]) * line.dir[0] +
                                         static_cast<double>(line.dir[1]) * line.dir[1] +
                                         static_cast<double>(line.dir[2]) * line.dir[2]);
            if (!(t0 <= t1) || (t1 - t0) * len < 1e-3 * scale) continue;  // missing, or grazing a corner
            ++checked;
            int32_t count = -7;
            float pts[6];
            const int32_t status = QXB3D_GEO_LineBoxIntersec_32f(&line, &box, &count, pts);
            if (status != 0 || count != 2) {
                ADD_FAILURE() << "scale " << scale << " line " << rep << ": status " << status << ", count " << count;
                continue;
            }
            double ends[2][3];
            for (int k = 0; k < 3; ++k) {
                ends[0][k] = line.point[k] + t0 * line.dir[k];
                ends[1][k] = line.point[k] + t1 * line.dir[k];
            }
            auto dist = [&](const float* q, int i) {
                double s2 = 0;
                for (int k = 0; k < 3; ++k) s2 += (q[k] - ends[i][k]) * (q[k] - ends[i][k]);
                return std::sqrt(s2);
            };
            const double off =
                std::min(std::max(dist(pts, 0), dist(pts + 3, 1)), std::max(dist(pts, 1), dist(pts + 3, 0)));
            EXPECT_LT(off, 1e-5 * scale) << scale << " " << rep;
        }
        EXPECT_GT(checked, 300) << scale;
    }
}

}  // namespace
