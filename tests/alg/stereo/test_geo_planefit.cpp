// Plane fitting: three points, least squares and PCA against Eigen, the fit
// quality against its direct formula, RANSAC by its results (its sampler
// state is the calling thread's, so results of earlier calls on a thread
// shape later ones) and, from fresh threads, by its sample sequence.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"
#include "qxb3d_geo.h"

namespace {

using qxtest::Dense;
namespace eigen = qxtest::eigen;

// Eigen's Random() 3-vector (std::rand).
Dense Random3() {
    Dense v(3, 1);
    eigen::random(3, 1, v.data());
    return v;
}

struct Work {
    std::unique_ptr<uint8_t[]> mem;
    explicit Work(uint64_t bytes) : mem(new uint8_t[bytes]) {}
    void* get() { return mem.get(); }
};

Work LsWork(uint32_t n) {
    uint64_t b = 0;
    _QXB3D_MATH_PF_LSBufferSize_64f(n, &b);
    return Work(b);
}
Work RansacWork(uint32_t n) {
    uint64_t b = 0;
    _QXB3D_MATH_PF_RansacBufferSize_64f(n, &b);
    return Work(b);
}

QXB3D_MATH_PF_POINTS Pts(const std::vector<double>& v) {
    return QXB3D_MATH_PF_POINTS{0xDEADu, static_cast<int32_t>(v.size() / 3), v.data()};
}

// Points near the plane n . x + d = 0 with Gaussian noise along n.
std::vector<double> PlanarPoints(std::mt19937& rng, const Dense& n, double d, int count, double noise) {
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::normal_distribution<double> g(0.0, noise);
    const Dense nn = n.normalized();
    Dense e1(3, 1);
    eigen::unitOrthogonal(nn.data(), e1.data());
    const Dense e2 = cross(nn, e1);
    std::vector<double> pts;
    for (int i = 0; i < count; ++i) {
        // Drawn noise first, then the e2 and the e1 coordinate (the order the
        // fixtures were made in).
        const double off = g(rng), b = u(rng), a = u(rng);
        const Dense p = -d / n.norm() * nn + a * e1 + b * e2 + off * nn;
        pts.insert(pts.end(), {p[0], p[1], p[2]});
    }
    return pts;
}

TEST(PlaneFitThreePoint, CasesAndEigen) {
    double pl[4];
    const double a[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0}, b[9] = {0, 0, 0, 0, 1, 0, 1, 0, 0};
    _QXB3D_MATH_PF_ThreePointEstimate_64f(a, pl);
    EXPECT_EQ(std::vector<double>(pl, pl + 4), (std::vector<double>{0, 0, 1, 0}));
    _QXB3D_MATH_PF_ThreePointEstimate_64f(b, pl);
    EXPECT_EQ(pl[2], 1.0);
    const double line[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    _QXB3D_MATH_PF_ThreePointEstimate_64f(line, pl);
    EXPECT_EQ(std::vector<double>(pl, pl + 4), (std::vector<double>{0, 0, 0, 0}));
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-4, 4);
    for (int rep = 0; rep < 100; ++rep) {
        double p[9];
        for (double& v : p) v = u(rng);
        _QXB3D_MATH_PF_ThreePointEstimate_64f(p, pl);
        // Eigen: the null space of [p_i 1] holds the plane.
        Dense m(3, 4);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k) m(i, k) = k < 3 ? p[3 * i + k] : 1.0;
        Dense ref(4, 1);
        eigen::kernelVector(m.data(), 3, 4, ref.data());
        const Dense got = Dense::of(pl, 4, 1);
        ref = (got.block(0, 0, 3, 1).norm() / ref.block(0, 0, 3, 1).norm()) * ref;
        if (dot(ref, got) < 0) ref = -ref;
        EXPECT_LT((ref - got).norm(), 1e-9 * (1 + got.norm()));
        EXPECT_GE(pl[2], 0.0);
    }
}

TEST(PlaneFitLs, AgainstEigenNormalEquations) {
    std::mt19937 rng(32);
    for (int rep = 0; rep < 20; ++rep) {
        const Dense n = Random3();
        const auto pts = PlanarPoints(rng, n, 1.5 + rep, 50, 0.01);
        const int m = static_cast<int>(pts.size() / 3);
        const std::vector<double> minusOnes(m, -1.0);
        Dense s(3, 1);
        eigen::solveColPivQr(pts.data(), m, 3, minusOnes.data(), s.data());
        double pl[4];
        Work w = LsWork(m);
        const auto set = Pts(pts);
        ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, pl, w.get()), 1);
        const double sign = s[2] > 0 ? 1.0 : -1.0;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(pl[k], sign * s[k], 1e-9 * (1 + s.norm()));
        EXPECT_EQ(pl[3], sign);
    }
    // Points on z = 1: (0, 0, 1, -1).
    std::vector<double> z1;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) z1.insert(z1.end(), {i * 0.5, j * 0.7 - 1, 1.0});
    double pl[4] = {9, 9, 9, 9};
    Work w = LsWork(20);
    const auto set = Pts(z1);
    ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, pl, w.get()), 1);
    EXPECT_NEAR(pl[0], 0, 1e-12);
    EXPECT_NEAR(pl[1], 0, 1e-12);
    EXPECT_NEAR(pl[2], 1, 1e-12);
    EXPECT_EQ(pl[3], -1.0);
    // Collinear points: singular normal matrix, plane untouched.
    const std::vector<double> line = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    double keep[4] = {5, 6, 7, 8};
    Work wl = LsWork(4);
    const auto ls = Pts(line);
    EXPECT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&ls, keep, wl.get()), 0);
    EXPECT_EQ(keep[0], 5.0);
    EXPECT_EQ(keep[3], 8.0);
}

TEST(PlaneFitPca, AgainstSelfAdjointSolver) {
    std::mt19937 rng(33);
    for (int rep = 0; rep < 20; ++rep) {
        const Dense n = Random3();
        const auto pts = PlanarPoints(rng, n, -2.0 + rep * 0.3, 60, 0.02);
        const int m = static_cast<int>(pts.size() / 3);
        const Dense P = Dense::of(pts, m, 3);
        Dense mean(3, 1), c = P;
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < 3; ++k) mean[k] += P(i, k);
        mean = mean / m;
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < 3; ++k) c(i, k) -= mean[k];
        const Dense cov = c.t() * c / (m - 1);
        double values[3];
        Dense vectors(3, 3);
        eigen::symmetricEigen(cov.data(), 3, values, vectors.data());
        Dense ref = vectors.col(0);
        double pl[4];
        const auto set = Pts(pts);
        ASSERT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, pl), 1);
        if (dot(ref, Dense::of(pl, 3, 1)) < 0) ref = -ref;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(pl[k], ref[k], 1e-7);
        EXPECT_NEAR(pl[3], -dot(ref, mean), 1e-6);
    }
    const std::vector<double> square = {0, 0, 2, 1, 0, 2, 0, 1, 2, 1, 1, 2};
    double pl[4];
    const auto sq = Pts(square);
    ASSERT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&sq, pl), 1);
    EXPECT_NEAR(std::fabs(pl[2]), 1.0, 1e-12);
    EXPECT_NEAR(pl[3] / pl[2], -2.0, 1e-12);
    // Degenerate spreads give 0 with the plane untouched: a line, too few
    // points, and an isotropic cloud (the corners of a cube).
    double keep[4] = {5, 6, 7, 8};
    const std::vector<double> line = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    const std::vector<double> two = {0, 0, 0, 1, 2, 3};
    std::vector<double> cube;
    for (int i = 0; i < 8; ++i) cube.insert(cube.end(), {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    for (const std::vector<double>* v : {&line, &two, static_cast<const std::vector<double>*>(&cube)}) {
        const auto set = Pts(*v);
        EXPECT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, keep), 0);
        EXPECT_EQ(keep[0], 5.0);
        EXPECT_EQ(keep[3], 8.0);
    }
}

TEST(PlaneFitQuality, DirectFormula) {
    std::mt19937 rng(34);
    const auto pts = PlanarPoints(rng, Dense::vec({0.3, -0.2, 1}), 0.7, 40, 0.05);
    const double pl[4] = {0.6, -0.4, 2.0, 1.4};
    double q;
    const auto set = Pts(pts);
    _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&set, pl, &q);
    const double l = std::sqrt(0.36 + 0.16 + 4.0);
    double sum = 0;
    for (size_t i = 0; i < pts.size(); i += 3) {
        const double r = (pl[0] * pts[i] + pl[1] * pts[i + 1] + pl[2] * pts[i + 2] + pl[3]) / l;
        sum += r * r;
    }
    EXPECT_NEAR(q, std::sqrt(sum / 40), 1e-12);
    const double none[4] = {0, 0, 0, 1};
    _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&set, none, &q);
    EXPECT_EQ(q, DBL_MAX);
    const std::vector<double> on = {1, 2, 1, -3, 0, 1, 5, 5, 1};
    const double z1[4] = {0, 0, 2, -2};
    const auto os = Pts(on);
    _QXB3D_MATH_PF_GetPlaneFitStaMSE_64f(&os, z1, &q);
    EXPECT_EQ(q, 0.0);
}

TEST(PlaneFitRansac, EightyOnTheGroundTwentyFarOff) {
    std::mt19937 rng(35);
    std::uniform_real_distribution<double> u(-5, 5);
    std::vector<double> pts;
    for (int i = 0; i < 100; ++i) {
        if (i % 5 == 4) {
            pts.insert(pts.end(), {u(rng), u(rng), 3.0 + std::fabs(u(rng))});
        } else {
            pts.insert(pts.end(), {u(rng), u(rng), 1.0});
        }
    }
    for (int call = 0; call < 3; ++call) {  // the thread's state moves on: any sample order
        double pl[4] = {0, 0, 0, 0};
        Work w = RansacWork(100);
        const auto set = Pts(pts);
        ASSERT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 1000, pl, w.get(), 0.99, 0.01), 1);
        EXPECT_NEAR(pl[0], 0, 1e-9);
        EXPECT_NEAR(pl[1], 0, 1e-9);
        EXPECT_NEAR(pl[2], 1, 1e-9);
        EXPECT_EQ(pl[3], -1.0);
    }
}

TEST(PlaneFitRansac, NoIterationsRefinesTheGivenPlane) {
    // Points on z = 2 plus points on z = 2.5: only those within 0.1 of the
    // given plane z = 2.05 (the z = 2 ones) are refitted.
    std::vector<double> pts;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 5; ++j) pts.insert(pts.end(), {i * 1.0, j * 1.3, (i + j) % 3 == 0 ? 2.5 : 2.0});
    double pl[4] = {0, 0, 4, -8.2};  // z = 2.05, unnormalised
    Work w = RansacWork(30);
    const auto set = Pts(pts);
    ASSERT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 0, pl, w.get(), 0.99, 0.1), 1);
    EXPECT_NEAR(pl[2], 0.5, 1e-12);
    EXPECT_EQ(pl[3], -1.0);
    // A directionless model with no samples: QXB_STS_ERR.
    double zero[4] = {0, 0, 0, 3};
    EXPECT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 0, zero, w.get(), 0.99, 0.1), static_cast<int32_t>(QXB_STS_ERR));
    EXPECT_EQ(zero[3], 3.0);
}

TEST(PlaneFitRansac, TooFewPointsAndNulls) {
    const std::vector<double> two = {0, 0, 1, 1, 0, 1};
    double pl[4] = {1, 2, 3, 4};
    Work w = RansacWork(2);
    const auto set = Pts(two);
    EXPECT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 100, pl, w.get(), 0.99, 0.1), 0);
    EXPECT_EQ(std::vector<double>(pl, pl + 4), (std::vector<double>{1, 2, 3, 4}));
    const int32_t kNull = static_cast<int32_t>(QXB_STS_ERR_NULL_PTR);
    const QXB3D_MATH_PF_POINTS noPts{0, 2, nullptr};
    EXPECT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(nullptr, 100, pl, w.get(), 0.99, 0.1), kNull);
    EXPECT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&noPts, 100, pl, w.get(), 0.99, 0.1), kNull);
    EXPECT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 100, nullptr, w.get(), 0.99, 0.1), kNull);
    EXPECT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 100, pl, nullptr, 0.99, 0.1), kNull);
}

// Points on a line carry no plane: least squares and principal components
// refuse them (plane untouched) wherever the line lies and however long it
// is, and RANSAC, whose refit is least squares, does not report a plane.
// Rounding keeps the normal matrix and the covariance just off singular, so
// a test against a fixed epsilon alone let arbitrary planes through, some of
// them hundreds of units away from the points.
TEST(PlaneFitDegenerate, PointsOnALineAreRefused) {
    for (const double offset : {0.0, 1.0, 1000.0, 1e5}) {
        for (const double step : {1e-3, 1.0, 1e3}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " step " << step);
            std::vector<double> line;
            for (int i = 0; i < 50; ++i) {
                line.insert(line.end(),
                            {offset + step * 0.3 * i, 2 * offset + step * 0.7 * i, 1.5 * offset + step * 1.1 * i});
            }
            const auto set = Pts(line);
            double keep[4] = {5, 6, 7, 8};
            EXPECT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, keep), 0);
            Work wl = LsWork(50);
            EXPECT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, keep, wl.get()), 0);
            EXPECT_EQ(std::vector<double>(keep, keep + 4), (std::vector<double>{5, 6, 7, 8}));
            double pl[4] = {0, 0, 1, 0};
            Work wr = RansacWork(50);
            EXPECT_NE(QXB3D_MATH_PF_RansacEstimate_64f(&set, 100, pl, wr.get(), 0.99, 0.01), 1);
        }
    }
}

// A point that is not a number or infinite makes the covariance and the
// normal matrix non-finite: principal components and least squares refuse
// the set instead of reporting success with a plane of NaN. RANSAC leaves
// such a point out as an outlier and still finds the plane.
TEST(PlaneFitDegenerate, NonFinitePoints) {
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        std::vector<double> pts;
        for (int i = 0; i < 30; ++i) pts.insert(pts.end(), {double(i % 6), double(i / 6), 2.0});
        pts[3 * 7 + 0] = bad;
        const auto set = Pts(pts);
        double keep[4] = {5, 6, 7, 8};
        EXPECT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&set, keep), 0);
        Work wl = LsWork(30);
        EXPECT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&set, keep, wl.get()), 0);
        EXPECT_EQ(std::vector<double>(keep, keep + 4), (std::vector<double>{5, 6, 7, 8}));
        double pl[4] = {0, 0, 0, 0};
        Work wr = RansacWork(30);
        ASSERT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 200, pl, wr.get(), 0.99, 0.01), 1);
        EXPECT_NEAR(pl[0], 0.0, 1e-12);
        EXPECT_NEAR(pl[1], 0.0, 1e-12);
        EXPECT_NEAR(pl[2], 0.5, 1e-12);
        EXPECT_EQ(pl[3], -1.0);
    }
}

// The refusal of lines leaves thin planar sets alone: a strip a thousand
// times longer than wide, and a small patch far from the origin and off the
// optical axis, still fit.
TEST(PlaneFitDegenerate, ThinAndSmallPlanarSetsStillFit) {
    std::vector<double> strip;
    std::vector<double> patch;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 3; ++j) {
            strip.insert(strip.end(), {i * 2.5, j * 0.05, 3.0 + 0.01 * i - 0.2 * j * 0.05});
            patch.insert(patch.end(), {1000.0 + i * 0.02, 300.0 + j * 0.1, 5000.0});
        }
    }
    const auto ss = Pts(strip);
    double pl[4];
    ASSERT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&ss, pl), 1);
    const Dense ref = Dense::vec({-0.004, 0.2, 1.0}).normalized();
    EXPECT_NEAR(std::fabs(dot(Dense::of(pl, 3, 1), ref)), 1.0, 1e-9);
    Work wl = LsWork(120);
    ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&ss, pl, wl.get()), 1);
    EXPECT_NEAR(pl[2] / pl[3], -1.0 / 3.0, 1e-9);
    const auto ps = Pts(patch);
    ASSERT_EQ(_QXB3D_MATH_PF_LSEstimate_64f(&ps, pl, wl.get()), 1);
    EXPECT_NEAR(pl[0] / pl[2], 0.0, 1e-6);
    EXPECT_NEAR(pl[1] / pl[2], 0.0, 1e-6);
    EXPECT_NEAR(pl[3] / pl[2], -5000.0, 1e-3);
    ASSERT_EQ(_QXB3D_MATH_PF_PCAEstimate_64f(&ps, pl), 1);
    EXPECT_NEAR(std::fabs(pl[2]), 1.0, 1e-12);
}

TEST(PlaneFitLayouts, Sizes) {
    auto r = [](uint64_t x) { return (x + 127) / 128 * 128; };
    uint64_t b = 0;
    _QXB3D_MATH_PF_LSBufferSize_64f(10, &b);
    EXPECT_EQ(b, 2 * r(240) + r(80) + 1280);
    const uint64_t ls = b;
    _QXB3D_MATH_PF_RansacBufferSize_64f(10, &b);
    EXPECT_EQ(b, r(ls) + r(240));
    void* blocks[9];
    alignas(128) static uint8_t base[1];
    _QXB3D_MATH_PF_Ransac_BufferLayout_64f(10, base, blocks, &b);
    EXPECT_EQ(static_cast<uint8_t*>(blocks[8]) - base, static_cast<ptrdiff_t>(ls));
    EXPECT_EQ(static_cast<uint8_t*>(blocks[7]) - base, static_cast<ptrdiff_t>(ls - 768));
}

using Plane = std::array<double, 4>;

// 40 points in general position.
std::vector<double> Scattered() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    std::vector<double> pts;
    for (int i = 0; i < 40; ++i) pts.insert(pts.end(), {u(rng), u(rng), 10.0 + u(rng)});
    return pts;
}

// `calls` fits of one iteration each, with an inlier distance that admits
// only the sample: each result is the plane through the three points drawn.
std::vector<Plane> Samples(const std::vector<double>& pts, int calls) {
    std::vector<Plane> out;
    Work w = RansacWork(static_cast<uint32_t>(pts.size() / 3));
    const auto set = Pts(pts);
    for (int k = 0; k < calls; ++k) {
        Plane pl{0, 0, 0, 0};
        EXPECT_EQ(QXB3D_MATH_PF_RansacEstimate_64f(&set, 1, pl.data(), w.get(), 0.99, 1e-9), 1);
        out.push_back(pl);
    }
    return out;
}

// The sampler's sample sequence from its seed, written out: a
// multiply-with-carry generator, each draw's low 32 bits modulo n, repeats
// discarded.
std::vector<std::array<int, 3>> SeedSequence(int n, int calls) {
    uint64_t s = 0x2AF31DC461ull;
    std::vector<std::array<int, 3>> out;
    for (int k = 0; k < calls; ++k) {
        std::array<int, 3> idx{};
        int held = 0;
        while (held < 3) {
            s = (s & 0xFFFFFFFFull) * 0xF83F630Aull + (s >> 32);
            const int i = static_cast<int>((s & 0xFFFFFFFFull) % static_cast<uint64_t>(n));
            bool seen = false;
            for (int m = 0; m < held; ++m) seen = seen || idx[static_cast<size_t>(m)] == i;
            if (!seen) idx[static_cast<size_t>(held++)] = i;
        }
        out.push_back(idx);
    }
    return out;
}

// Each thread samples from its own state: a new thread starts at the seed,
// and neither a thread's calls nor other threads' calls running at the same
// time disturb another thread's sequence (the state was once process-wide:
// threads raced on it and continued each other's sequences).
TEST(PlaneFitRansac, EachThreadRunsItsOwnSampleSequence) {
    constexpr int kCalls = 8;
    const std::vector<double> pts = Scattered();
    std::vector<Plane> first, second;
    std::thread([&] { first = Samples(pts, kCalls); }).join();
    const auto seq = SeedSequence(40, kCalls);
    ASSERT_EQ(first.size(), static_cast<size_t>(kCalls));
    for (int k = 0; k < kCalls; ++k) {
        const Plane& pl = first[static_cast<size_t>(k)];
        const double len = std::sqrt(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]);
        for (int i : seq[static_cast<size_t>(k)]) {
            const double* p = &pts[3 * static_cast<size_t>(i)];
            EXPECT_NEAR((pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3]) / len, 0.0, 1e-9) << k << " " << i;
        }
    }
    std::thread([&] { second = Samples(pts, kCalls); }).join();
    EXPECT_EQ(second, first);

    // Four threads at once, while a fifth thread's sequence spans them.
    std::vector<std::vector<Plane>> parallel(4);
    std::vector<Plane> spanning;
    std::thread outer([&] {
        spanning = Samples(pts, kCalls / 2);
        std::vector<std::thread> inner;
        for (size_t t = 0; t < parallel.size(); ++t) inner.emplace_back([&, t] { parallel[t] = Samples(pts, kCalls); });
        for (std::thread& th : inner) th.join();
        const std::vector<Plane> rest = Samples(pts, kCalls / 2);
        spanning.insert(spanning.end(), rest.begin(), rest.end());
    });
    outer.join();
    for (const auto& p : parallel) EXPECT_EQ(p, first);
    EXPECT_EQ(spanning, first);
}

}  // namespace
