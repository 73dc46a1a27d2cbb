// Hostile callers, thirteenth part: the regression fit of 2-D transforms on
// exact pairs in units far from 1 (both sets in one unit, or each in its
// own), checked against the drawn map in long double, also through the
// camera initialisation that fits one homography per board; degenerate sets
// at every unit; and the fits of pixel-scale sets pinned bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "calib_rig.h"
#include "homo_test_util.h"
#include "qxbi_calib_mono.h"
#include "qxbi_homoregres.h"

namespace {

using qxtest::ExactBuffer;

struct Map {
    uint32_t kind;
    long double M[9];
};

// A full homography, an affine map and a similarity in pixel units.
const Map kMaps[] = {
    {1, {1.1L, 0.05L, 3.0L, -0.04L, 0.95L, -2.0L, 0.0004L, -0.0006L, 1}},
    {2, {1.1L, 0.05L, 3.0L, -0.04L, 0.95L, -2.0L, 0, 0, 1}},
    {3, {0.9L, 0.2L, 3.0L, -0.2L, 0.9L, -2.0L, 0, 0, 1}},
};

void MapL(const long double M[9], long double x, long double y, long double* u, long double* v) {
    const long double w = M[6] * x + M[7] * y + M[8];
    *u = (M[0] * x + M[1] * y + M[2]) / w;
    *v = (M[3] * x + M[4] * y + M[5]) / w;
}

// Largest distance between H p1 (H applied in long double) and p2, over the
// pairs; infinite when a mapped point is not finite.
long double MaxTransfer(const float H[9], const std::vector<float>& p1, const std::vector<float>& p2) {
    long double h[9];
    for (int i = 0; i < 9; ++i) h[i] = H[i];
    long double worst = 0;
    for (size_t i = 0; i < p1.size() / 2; ++i) {
        long double u, v;
        MapL(h, p1[2 * i], p1[2 * i + 1], &u, &v);
        const long double d = std::hypot(u - p2[2 * i], v - p2[2 * i + 1]);
        worst = std::isfinite(d) ? std::max(worst, d) : INFINITY;
    }
    return worst;
}

// n pixel-scale first points in [0, 300)^2 (the first four the corners of a
// large quadrilateral) and their exact images under M, the first set in unit
// u1 and the second in unit u2 (coordinates multiplied by the unit).
void ExactPairs(const Map& m, int n, uint32_t seed, long double u1, long double u2, std::vector<float>* p1,
                std::vector<float>* p2) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u01(0, 300);
    const double corners[8] = {10, 15, 290, 8, 280, 295, 12, 285};
    p1->assign(2 * static_cast<size_t>(n), 0);
    p2->assign(2 * static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const long double x = i < 4 ? corners[2 * i] : u01(rng), y = i < 4 ? corners[2 * i + 1] : u01(rng);
        long double u, v;
        MapL(m.M, x, y, &u, &v);
        (*p1)[2 * i] = static_cast<float>(x * u1);
        (*p1)[2 * i + 1] = static_cast<float>(y * u1);
        (*p2)[2 * i] = static_cast<float>(u * u2);
        (*p2)[2 * i + 1] = static_cast<float>(v * u2);
    }
}

struct Fit {
    int32_t result;
    float H[9];
    float meanDist;
    uint32_t converged;
};

Fit RunFit(const std::vector<float>& p1, const std::vector<float>& p2, const QXBI_HOMO_REGRES_CFG& cfg,
           const float* start = nullptr) {
    const int32_t n = static_cast<int32_t>(p1.size() / 2);
    uint64_t bytes = 0;
    _QXBI_HomoEstRegresBufferSize_32f(n, &bytes);
    ExactBuffer buf(bytes);
    Fit f{};
    if (start != nullptr) std::memcpy(f.H, start, sizeof f.H);
    f.meanDist = -1;
    f.converged = 7;
    f.result = _QXBI_HomoEstRegres_32f(p1.data(), p2.data(), n, f.H, &f.meanDist, &f.converged, &cfg, buf.p);
    return f;
}

// Exact pairs of every model kind, with every weight function, in units from
// 2^-40 to 2^40 and at 1e-6 and 1e9 (and with each set in its own unit):
// the problem is as well posed as in pixels, so the fit must succeed and
// reproduce the pairs to f32 precision relative to the second set's unit,
// with a mean distance small in the first set's unit. The sets were refused
// as collinear at units of about 1e-6 and below (the collinearity
// determinant is absolute), and at about 1e8 and above (the normalisation's
// determinant s^2 fell below 2.2e-16), although an exact power-of-two
// rescaling of the same coordinates is fitted.
TEST(RegressionUnits, ExactPairsFarFromUnitScaleAreFitted) {
    std::vector<std::pair<long double, long double>> units;
    for (int e = -40; e <= 40; e += 4) units.emplace_back(std::ldexp(1.0L, e), std::ldexp(1.0L, e));
    units.emplace_back(1e-6L, 1e-6L);
    units.emplace_back(1e9L, 1e9L);
    units.emplace_back(1e-7L, 1.0L);
    units.emplace_back(1.0L, 1e-7L);
    units.emplace_back(1e9L, 1.0L);
    units.emplace_back(1.0L, 1e9L);
    units.emplace_back(1e-6L, 1e9L);
    units.emplace_back(std::ldexp(1.0L, 40), std::ldexp(1.0L, -40));
    for (const Map& m : kMaps) {
        for (uint32_t wf = 1; wf <= 3; ++wf) {
            const QXBI_HOMO_REGRES_CFG cfg{0, m.kind, wf, 20, 1e-4f, 2.0f};
            for (int n : {8, 30}) {
                for (const auto& [u1, u2] : units) {
                    std::vector<float> p1, p2;
                    ExactPairs(m, n, 11u + static_cast<uint32_t>(n), u1, u2, &p1, &p2);
                    const Fit f = RunFit(p1, p2, cfg);
                    SCOPED_TRACE(testing::Message() << "kind " << m.kind << " weight " << wf << " n " << n << " units "
                                                    << static_cast<double>(u1) << ", " << static_cast<double>(u2));
                    ASSERT_EQ(f.result, 1);
                    for (float h : f.H) ASSERT_TRUE(std::isfinite(h));
                    EXPECT_EQ(f.H[8], 1.0f);
                    if (m.kind != 1) {
                        EXPECT_EQ(f.H[6], 0.0f);
                        EXPECT_EQ(f.H[7], 0.0f);
                    }
                    // Pixel-scale spread of about 300: 1e-3 pixels is some
                    // hundred times the f32 rounding of the coordinates.
                    EXPECT_LT(MaxTransfer(f.H, p1, p2) / u2, 1e-3L);
                    ASSERT_TRUE(std::isfinite(f.meanDist));
                    EXPECT_GE(f.meanDist, 0.0f);
                    EXPECT_LT(f.meanDist / u1, 1e-3L);
                    EXPECT_LE(f.converged, 1u);
                }
            }
        }
    }
}

// Starting from the caller's H (start 1), given in the caller's units: the
// same well-posed sets far from unit scale are fitted too.
TEST(RegressionUnits, StartFromCallersMapFarFromUnitScale) {
    const Map& m = kMaps[0];
    const QXBI_HOMO_REGRES_CFG cfg{1, 1, 2, 20, 1e-4f, 2.0f};
    for (const auto& [u1, u2] : {std::pair<long double, long double>{1e-6L, 1e-6L},
                                 {1e9L, 1e9L},
                                 {std::ldexp(1.0L, -36), std::ldexp(1.0L, -36)},
                                 {1e9L, 1.0L},
                                 {1.0L, 1e-7L}}) {
        std::vector<float> p1, p2;
        ExactPairs(m, 12, 3, u1, u2, &p1, &p2);
        // The drawn map in the caller's units: diag(u2, u2, 1) M diag(1/u1, 1/u1, 1).
        float start[9];
        const long double r[9] = {u2 / u1, u2 / u1, u2, u2 / u1, u2 / u1, u2, 1 / u1, 1 / u1, 1};
        for (int i = 0; i < 9; ++i) start[i] = static_cast<float>(m.M[i] * r[i]);
        const Fit f = RunFit(p1, p2, cfg, start);
        SCOPED_TRACE(testing::Message() << "units " << static_cast<double>(u1) << ", " << static_cast<double>(u2));
        ASSERT_EQ(f.result, 1);
        EXPECT_LT(MaxTransfer(f.H, p1, p2) / u2, 1e-3L);
        EXPECT_LT(f.meanDist / u1, 1e-3L);
    }
}

// The integer form and the checked forms: integer pairs spread over some
// 10^9 units (a pixel grid times 2^22, every coordinate exact in f32) were
// refused (result 0, checked status 0x10000000) although the same pairs
// divided by 2^22 are fitted; a collinear integer set stays refused.
TEST(RegressionUnits, IntegerAndCheckedFormsFarFromUnitScale) {
    const int n = 10;
    const Map& m = kMaps[1];
    const QXBI_HOMO_REGRES_CFG cfg{0, m.kind, 3, 20, 1e-4f, 2.0f};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32s(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    std::vector<int32_t> i1(2 * n), i2(2 * n);
    std::vector<float> f1(2 * n), f2(2 * n);
    const long double unit = std::ldexp(1.0L, 22);
    for (int i = 0; i < n; ++i) {
        const int x = 7 + (i * 37) % 280, y = 11 + (i * i * 53) % 270;
        long double u, v;
        MapL(m.M, x, y, &u, &v);
        i1[2 * i] = static_cast<int32_t>(x * unit);
        i1[2 * i + 1] = static_cast<int32_t>(y * unit);
        // Rounded to a multiple of 2^22 (so exact in f32) after the map.
        i2[2 * i] = static_cast<int32_t>(std::lround(u) * unit);
        i2[2 * i + 1] = static_cast<int32_t>(std::lround(v) * unit);
    }
    for (int i = 0; i < 2 * n; ++i) {
        f1[i] = static_cast<float>(i1[i]);
        f2[i] = static_cast<float>(i2[i]);
    }
    float H[9] = {};
    float meanDist = -1;
    uint32_t conv = 7;
    ASSERT_EQ(_QXBI_HomoEstRegres_32s(i1.data(), i2.data(), n, H, &meanDist, &conv, &cfg, buf.p), 1);
    // Rounding the images to the pixel grid leaves residuals of at most half
    // a pixel in each coordinate.
    EXPECT_LT(MaxTransfer(H, f1, f2) / unit, 1.0L);
    EXPECT_LT(meanDist / unit, 1.0L);
    float Hf[9] = {};
    float meanF = -1;
    uint32_t convF = 7;
    ASSERT_EQ(QXBI_HomoEstRegres_32s(i1.data(), i2.data(), n, Hf, &meanF, &convF, &cfg, buf.p), 0u);
    EXPECT_EQ(std::memcmp(H, Hf, sizeof H), 0);
    ASSERT_EQ(QXBI_HomoEstRegres_32f(f1.data(), f2.data(), n, Hf, &meanF, &convF, &cfg, buf.p), 0u);
    EXPECT_EQ(std::memcmp(H, Hf, sizeof H), 0);
    EXPECT_EQ(meanF, meanDist);
    // The same pairs in pixels give the same map up to the unit.
    std::vector<float> g1(2 * n), g2(2 * n);
    for (int i = 0; i < 2 * n; ++i) {
        g1[i] = static_cast<float>(f1[i] / unit);
        g2[i] = static_cast<float>(f2[i] / unit);
    }
    const Fit px = RunFit(g1, g2, cfg);
    ASSERT_EQ(px.result, 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(H[i] / (i == 2 || i == 5 ? unit : 1.0L), px.H[i], 1e-4L) << i;
    // Every first point on one line: refused.
    for (int i = 0; i < n; ++i) i1[2 * i + 1] = 3 * (i1[2 * i] / 4) + 1000;
    EXPECT_EQ(_QXBI_HomoEstRegres_32s(i1.data(), i2.data(), n, H, &meanDist, &conv, &cfg, buf.p), 0);
    EXPECT_EQ(QXBI_HomoEstRegres_32s(i1.data(), i2.data(), n, H, &meanDist, &conv, &cfg, buf.p), 0x10000000u);
}

// Degenerate sets are refused at every unit: all points exactly on one line
// (slopes that are not powers of two, and an axis) in the first or the
// second set, every point the same, the points at only two places.
TEST(RegressionUnits, DegenerateSetsAreRefusedAtEveryUnit) {
    const int n = 8;
    std::vector<std::vector<float>> bad;
    {
        std::vector<float> a(2 * n), b(2 * n), c(2 * n), d(2 * n, 3.25f), e(2 * n);
        for (int i = 0; i < n; ++i) {
            const float t = static_cast<float>(i * i % 7) * 13.0f + 2.0f;
            a[2 * i] = t;
            a[2 * i + 1] = 3.0f * t + 5.0f;
            b[2 * i] = t;
            b[2 * i + 1] = 40.0f;
            c[2 * i] = -7.0f * t + 11.0f;
            c[2 * i + 1] = 5.0f * t - 3.0f;
            e[2 * i] = i % 2 == 0 ? 10.0f : 250.0f;
            e[2 * i + 1] = i % 2 == 0 ? 20.0f : 130.0f;
        }
        bad = {a, b, c, d, e};
    }
    std::vector<float> good, good2;
    ExactPairs(kMaps[0], n, 5, 1, 1, &good, &good2);
    std::vector<long double> units;
    for (int e = -40; e <= 40; e += 2) units.push_back(std::ldexp(1.0L, e));
    units.push_back(1e-6L);
    units.push_back(1e9L);
    for (uint32_t kind = 1; kind <= 3; ++kind) {
        const QXBI_HOMO_REGRES_CFG cfg{0, kind, 1, 10, 1e-4f, 2.0f};
        for (size_t s = 0; s < bad.size(); ++s) {
            for (long double u : units) {
                std::vector<float> d(bad[s].size()), g(good.size());
                for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(bad[s][i] * u);
                for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<float>(good[i] * u);
                SCOPED_TRACE(testing::Message()
                             << "kind " << kind << " set " << s << " unit " << static_cast<double>(u));
                EXPECT_EQ(RunFit(d, g, cfg).result, 0);
                EXPECT_EQ(RunFit(g, d, cfg).result, 0);
            }
        }
    }
}

// A caller of the fit: the closed-form camera initialisation fits one board
// to image homography per view with the board in the caller's unit. Boards
// given in units 2^-30 to 2^30 of the rig's own must give the same camera
// and rotations (the translations in the board's unit); boards scaled by
// 2^-24 and below, or by 2^20 and above, were refused with 0x10000000.
TEST(RegressionUnits, CameraInitialisationTakesBoardsInAnyUnit) {
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    std::memset(cam.dist, 0, sizeof(cam.dist));
    qxtest::RigConfig rc = qxtest::OneCamera(cam);
    rc.captures = 12;
    rc.seed = 3;
    const qxtest::RigData rig = qxtest::GenerateRig(rc);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int32_t views = static_cast<int32_t>(s.counts.size());
    int32_t maxCount = 5;
    for (int32_t c : s.counts) maxCount = std::max(maxCount, c);
    const int32_t size[2] = {views, maxCount};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(size, &bytes), 0);
    ExactBuffer buf(bytes);
    const float fix[9] = {};
    const uint32_t flags[9] = {};
    auto run = [&](int e, double* camera, std::vector<double>* poses) {
        std::vector<float> board = s.board2d;
        for (float& v : board) v = std::ldexp(v, e);
        poses->assign(16 * static_cast<size_t>(views), 0.0);
        const QXBI_MONO_CALIB_INIT_INPUT in = {board.data(), s.points.data(), s.counts.data(), views, 0, fix, flags};
        void* out[2] = {camera, poses->data()};
        return QXBI_MONO_CALIB_INIT_Process(&in, out, buf.p);
    };
    double ref[9];
    std::vector<double> refPoses;
    ASSERT_EQ(run(0, ref, &refPoses), 0);
    EXPECT_NEAR(ref[0], rc.cameras[0].fx, 1e-2);
    for (int e : {-30, -24, -20, 20, 24, 30}) {
        SCOPED_TRACE(testing::Message() << "board unit 2^" << e);
        double camera[9];
        std::vector<double> poses;
        ASSERT_EQ(run(e, camera, &poses), 0);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(camera[i], ref[i], 1e-6 * std::max(1.0, std::fabs(ref[i]))) << i;
        for (size_t k = 0; k < poses.size(); ++k) {
            const double want = (k % 4 == 3 && k % 16 < 12) ? std::ldexp(refPoses[k], e) : refPoses[k];
            EXPECT_NEAR(poses[k], want, 1e-6 * std::max(std::fabs(want), k % 4 == 3 ? std::ldexp(1.0, e) : 1.0)) << k;
        }
    }
}

// Sets on a line up to the rounding of their coordinates, the line close
// to an axis (so the coordinates are nearly uncorrelated although the points
// are on a line): at the units where the fit in a rescaled unit decides
// (those where the plain fit refuses for the unit alone), they are refused.
TEST(RegressionUnits, NearAxisLinesAreNotRescuedAtFarUnits) {
    const int n = 12;
    std::vector<float> good, good2;
    ExactPairs(kMaps[0], n, 9, 1, 1, &good, &good2);
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<float> line(2 * n);
        for (int i = 0; i < n; ++i) {
            const float t = static_cast<float>((i * 5) % n) * 25.0f;
            line[2 * i + axis] = t;
            line[2 * i + 1 - axis] = 500.0f + 1e-4f * t;
        }
        for (int e : {-40, -32, -28, 28, 32, 40}) {
            std::vector<float> d(line.size()), g(good.size());
            for (size_t i = 0; i < d.size(); ++i) d[i] = std::ldexp(line[i], e);
            for (size_t i = 0; i < g.size(); ++i) g[i] = std::ldexp(good[i], e);
            for (uint32_t kind = 1; kind <= 2; ++kind) {
                const QXBI_HOMO_REGRES_CFG cfg{0, kind, 1, 10, 1e-4f, 2.0f};
                SCOPED_TRACE(testing::Message() << "axis " << axis << " unit 2^" << e << " kind " << kind);
                EXPECT_EQ(RunFit(d, g, cfg).result, 0);
                EXPECT_EQ(RunFit(g, d, cfg).result, 0);
            }
        }
    }
}

uint64_t Fnv(uint64_t h, const void* p, size_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ c[i]) * 1099511628211ull;
    return h;
}

// Pixel-scale sets with noise and outliers, every kind, weight function and
// start: the results (status, H, mean distance, convergence flag) are pinned
// bit for bit, as the fit gave them before sets far from unit scale were
// accepted.
TEST(RegressionUnits, PixelScaleFitsKeepTheirBits) {
    std::mt19937 rng(2024);
    std::normal_distribution<double> noise(0, 0.3);
    uint64_t h = 1469598103934665603ull;
    int accepted = 0;
    for (int rep = 0; rep < 40; ++rep) {
        for (const Map& m : kMaps) {
            const int n = 6 + rep % 20;
            std::vector<float> p1, p2;
            ExactPairs(m, n, 100u + static_cast<uint32_t>(rep), 1, 1, &p1, &p2);
            for (float& v : p2) v += static_cast<float>(noise(rng));
            if (rep % 3 == 0) p2[0] += 40.0f;
            for (uint32_t wf = 1; wf <= 3; ++wf) {
                for (uint32_t start = 0; start <= 1; ++start) {
                    const QXBI_HOMO_REGRES_CFG cfg{start, m.kind, wf, 15, 1e-4f, 2.0f};
                    float s[9];
                    for (int i = 0; i < 9; ++i) s[i] = static_cast<float>(m.M[i]);
                    const Fit f = RunFit(p1, p2, cfg, s);
                    accepted += f.result;
                    h = Fnv(h, &f.result, sizeof f.result);
                    h = Fnv(h, f.H, sizeof f.H);
                    h = Fnv(h, &f.meanDist, sizeof f.meanDist);
                    h = Fnv(h, &f.converged, sizeof f.converged);
                }
            }
        }
    }
    EXPECT_EQ(accepted, 720);
    EXPECT_EQ(h, 0xdfd1190e7b283130ull) << std::hex << h;
}

}  // namespace
