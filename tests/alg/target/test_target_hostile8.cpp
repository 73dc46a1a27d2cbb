// Hostile callers, eighth part: the regression fit of 2-D transforms and the
// single-precision least-squares estimators on exact data from small,
// ill-conditioned point sets, checked against the transform the pairs were
// drawn from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"

namespace {

using qxtest::ExactBuffer;

// Largest distance between H p1 (H in f32, applied in double) and p2.
double MaxTransfer(const float H[9], const std::vector<float>& p1, const std::vector<float>& p2) {
    double worst = 0;
    for (size_t i = 0; i < p1.size() / 2; ++i) {
        const double x = p1[2 * i], y = p1[2 * i + 1];
        const double w = static_cast<double>(H[6]) * x + static_cast<double>(H[7]) * y + H[8];
        const double u = (static_cast<double>(H[0]) * x + static_cast<double>(H[1]) * y + H[2]) / w;
        const double v = (static_cast<double>(H[3]) * x + static_cast<double>(H[4]) * y + H[5]) / w;
        const double d = std::hypot(u - p2[2 * i], v - p2[2 * i + 1]);
        worst = std::isfinite(d) ? std::max(worst, d) : INFINITY;
    }
    return worst;
}

// One exact set: n first points in [0, 200)^2 and their images under a
// homography (kind 1), an affine map (2) or a similarity (3) drawn from rng;
// false when a point lies near the homography's horizon.
bool ExactSet(std::mt19937* rng, int n, uint32_t kind, std::vector<float>* p1, std::vector<float>* p2) {
    std::uniform_real_distribution<double> u01(0, 1);
    double H[9];
    for (double& h : H) h = 2 * u01(*rng) - 1;
    H[0] += 3;
    H[4] += 3;
    H[2] = 100 * u01(*rng);
    H[5] = 100 * u01(*rng);
    H[6] *= 0.003;
    H[7] *= 0.003;
    H[8] = 1;
    if (kind != 1) H[6] = H[7] = 0;
    if (kind == 3) {
        H[3] = -H[1];
        H[4] = H[0];
    }
    p1->assign(2 * static_cast<size_t>(n), 0);
    p2->assign(2 * static_cast<size_t>(n), 0);
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(200 * u01(*rng)), y = static_cast<float>(200 * u01(*rng));
        (*p1)[2 * i] = x;
        (*p1)[2 * i + 1] = y;
        double u, v;
        qxtest::MapD(H, x, y, &u, &v);
        ok = ok && H[6] * x + H[7] * y + H[8] > 0.2;
        (*p2)[2 * i] = static_cast<float>(u);
        (*p2)[2 * i + 1] = static_cast<float>(v);
    }
    return ok;
}

// The settings the board locator, the mark detectors, the circle grid and
// the calibration start pass, for each model kind: every fit of exact pairs
// that reports success maps every first point within 0.1 px of its pair.
// The single-precision weighted solve alone left sets of four to seven
// points hundreds of pixels off with success.
TEST(TargetHostile8, RegressionFitOfExactSmallSetsIsTrue) {
    struct Setting {
        const char* name;
        QXBI_HOMO_REGRES_CFG cfg;
    };
    const Setting settings[] = {
        {"uniform", {0, 1, 1, 50, 1e-4f, 2.0f}},
        {"tukey", {0, 1, 3, 20, 1e-4f, 2.0f}},
        {"huber", {0, 1, 2, 40, 1e-7f, 0.02f}},
    };
    for (uint32_t kind = 1; kind <= 3; ++kind) {
        for (const Setting& s : settings) {
            std::mt19937 rng(12345 + kind);
            QXBI_HOMO_REGRES_CFG cfg = s.cfg;
            cfg.modelKind = kind;
            int fitted = 0, off = 0;
            double worst = 0;
            for (int t = 0; t < 600; ++t) {
                const int n = 4 + t % 4;
                std::vector<float> p1, p2;
                if (!ExactSet(&rng, n, kind, &p1, &p2)) continue;
                uint64_t bytes = 0;
                ASSERT_EQ(0u, QXBI_HomoEstRegresBufferSize_32f(n, &bytes));
                ExactBuffer buf(bytes);
                float H[9] = {};
                float mean = -1;
                uint32_t conv = 9;
                if (QXBI_HomoEstRegres_32f(p1.data(), p2.data(), n, H, &mean, &conv, &cfg, buf.p) != 0u) continue;
                ++fitted;
                const double d = MaxTransfer(H, p1, p2);
                worst = std::max(worst, d);
                if (!(d <= 0.1) || !std::isfinite(mean)) ++off;
            }
            EXPECT_GT(fitted, 300) << s.name << " kind " << kind;
            EXPECT_EQ(0, off) << s.name << " kind " << kind << ": " << off << " of " << fitted << " fits off, worst "
                              << worst << " px";
        }
    }
}

// The single-precision least squares of every kind and of the plain
// homography estimators, on the same exact sets: a fit reported as success
// maps every first point within 0.1 px of its pair. The normal equations in
// single precision alone left such sets of four to seven points far off.
TEST(TargetHostile8, LeastSquaresOfExactSmallSetsIsTrue) {
    for (uint32_t kind = 1; kind <= 4; ++kind) {
        // Kind 4 stands for the plain estimators (homography model).
        std::mt19937 rng(777 + kind);
        int fitted = 0, off = 0;
        double worst = 0;
        for (int t = 0; t < 600; ++t) {
            const int n = 4 + t % 4;
            std::vector<float> p1, p2;
            if (!ExactSet(&rng, n, kind == 4 ? 1 : kind, &p1, &p2)) continue;
            uint64_t bytes = 0;
            ASSERT_EQ(0u, QXBI_HomoEstLsBufferSize_32f(n, &bytes));
            ExactBuffer buf(bytes);
            float H[9] = {};
            const QXB_ALG_STATUS st = kind == 4 ? QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, buf.p)
                                                : QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, kind, H, buf.p);
            if (st != 0u) continue;
            ++fitted;
            const double d = MaxTransfer(H, p1, p2);
            worst = std::max(worst, d);
            if (!(d <= 0.1)) ++off;
        }
        EXPECT_GT(fitted, 300) << "kind " << kind;
        EXPECT_EQ(0, off) << "kind " << kind << ": " << off << " of " << fitted << " fits off, worst " << worst
                          << " px";
    }
}

}  // namespace
