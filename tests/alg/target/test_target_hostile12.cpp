// Hostile callers, twelfth part: the calibration-side least squares (full
// homography, affine map and similarity) and the RANSAC estimators on exact
// pairs in units far from 1, against the drawn transform; the single-
// precision least squares of small sets far from the origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"

namespace {

using namespace qxtest;

// Exact pairs of a drawn map of each kind, all coordinates in a unit far
// from 1 (both sets in the same unit, so the map in that unit is
// diag(1/u, 1/u, 1) M diag(u, u, 1), of the same kind): a problem as well
// posed as in pixels. The fit of every kind must succeed, keep the kind's
// form (zeros of the affine map, the rotation-scale block of the
// similarity) and reproduce the pairs to f32 precision relative to the
// unit. Sets whose mean distance from their centre exceeds some ten
// thousand units (at units of 1000 and above here), or at a unit of 1e-12,
// were refused (status 0, H untouched), although the full-homography
// estimator of the same pairs succeeds.
TEST(CalibHomographyUnits, ExactPairsOfEveryKindFarFromUnitScale) {
    struct Kind {
        uint32_t kind;
        double M[9];
    };
    const Kind kinds[] = {
        {1, {1.1, 0.05, 3.0, -0.04, 0.95, -2.0, 0.001, -0.002, 1}},
        {2, {1.1, 0.05, 3.0, -0.04, 0.95, -2.0, 0, 0, 1}},
        {3, {0.9, 0.2, 3.0, -0.2, 0.9, -2.0, 0, 0, 1}},
    };
    const int n = 40;
    std::vector<double> x, y;
    GridPoints(n, 5, 10, &x, &y);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    for (const Kind& k : kinds) {
        for (double unit : {1e-12, 1e-9, 1e-6, 1.0, 150.0, 1e3, 1e4, 1e6, 1e9, 1e12}) {
            std::vector<float> p1(2 * n), p2(2 * n);
            for (int i = 0; i < n; ++i) {
                const double w = k.M[6] * x[i] + k.M[7] * y[i] + k.M[8];
                p1[2 * i] = static_cast<float>(x[i] * unit);
                p1[2 * i + 1] = static_cast<float>(y[i] * unit);
                p2[2 * i] = static_cast<float>((k.M[0] * x[i] + k.M[1] * y[i] + k.M[2]) / w * unit);
                p2[2 * i + 1] = static_cast<float>((k.M[3] * x[i] + k.M[4] * y[i] + k.M[5]) / w * unit);
            }
            char at[48];
            std::snprintf(at, sizeof at, "kind %u unit %g", k.kind, unit);
            float H[9] = {};
            ASSERT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, k.kind, H, buf.p), 0u) << at;
            float U[9] = {};
            ASSERT_EQ(_QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, k.kind, U, buf.p), 1) << at;
            for (int i = 0; i < 9; ++i) EXPECT_EQ(std::memcmp(&H[i], &U[i], sizeof(float)), 0) << at << " h" << i;
            EXPECT_EQ(H[8], 1.0f) << at;
            if (k.kind != 1) {
                EXPECT_EQ(H[6], 0.0f) << at;
                EXPECT_EQ(H[7], 0.0f) << at;
            }
            if (k.kind == 3) {
                EXPECT_EQ(H[4], H[0]) << at;
                EXPECT_EQ(H[3], -H[1]) << at;
            }
            // The linear block keeps its values whatever the unit.
            for (int i : {0, 1, 3, 4}) EXPECT_NEAR(H[i], k.M[i], 1e-4) << at << " h" << i;
            double worst = 0;
            for (int i = 0; i < n; ++i) {
                const double a = p1[2 * i], b = p1[2 * i + 1];
                const double w = H[6] * a + H[7] * b + H[8];
                const double u = (H[0] * a + H[1] * b + H[2]) / w, v = (H[3] * a + H[4] * b + H[5]) / w;
                worst = std::max(worst, std::hypot(u - p2[2 * i], v - p2[2 * i + 1]) / unit);
            }
            EXPECT_LT(worst, 1e-3) << at;
        }
    }
}

// RANSAC of exact pairs with a fifth of them moved far off (outliers), in a
// unit far from 1 with the threshold in the same unit: the same problem as in
// pixels, which every estimator solves. The four-point fits and the refits
// of a sample spread over more than some ten thousand units were refused
// like the plain least squares, so every sample was skipped and the search
// found nothing (status 0, H all zeros) at units of 1000 and above.
TEST(RansacUnits, ExactPairsWithOutliersFarFromUnitScale) {
    const double M[9] = {1.1, 0.05, 3.0, -0.04, 0.95, -2.0, 0.001, -0.002, 1};
    const int n = 40;
    std::mt19937 rng(9);
    std::vector<double> x(n), y(n), du(n, 0.0);
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<double>(rng() % 1000) / 10;
        y[i] = static_cast<double>(rng() % 1000) / 10;
        if (i % 5 == 2) du[i] = 20 + static_cast<double>(rng() % 50);
    }
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    for (double unit : {1.0, 150.0, 1e3, 1e4, 1e6, 1e9}) {
        std::vector<float> p1(2 * n), p2(2 * n);
        for (int i = 0; i < n; ++i) {
            const double w = M[6] * x[i] + M[7] * y[i] + M[8];
            p1[2 * i] = static_cast<float>(x[i] * unit);
            p1[2 * i + 1] = static_cast<float>(y[i] * unit);
            p2[2 * i] = static_cast<float>(((M[0] * x[i] + M[1] * y[i] + M[2]) / w + du[i]) * unit);
            p2[2 * i + 1] = static_cast<float>((M[3] * x[i] + M[4] * y[i] + M[5]) / w * unit);
        }
        // The fit maps every inlier within a thousandth of a unit.
        auto check = [&](const double* H, const char* form) {
            double worst = 0;
            for (int i = 0; i < n; ++i) {
                if (du[i] != 0) continue;
                const double a = p1[2 * i], b = p1[2 * i + 1];
                const double w = H[6] * a + H[7] * b + H[8];
                const double u = (H[0] * a + H[1] * b + H[2]) / w, v = (H[3] * a + H[4] * b + H[5]) / w;
                worst = std::max(worst, std::hypot(u - p2[2 * i], v - p2[2 * i + 1]) / unit);
            }
            EXPECT_LT(worst, 1e-3) << form << " unit " << unit;
        };
        const float thr = static_cast<float>(0.5 * unit);
        float H[9] = {};
        std::srand(3);
        ASSERT_EQ(QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, 200, buf.p, thr, 0.7f), 0u) << "unit " << unit;
        double Hd[9];
        std::copy(H, H + 9, Hd);
        check(Hd, "32f");
        double H64[9] = {};
        std::srand(3);
        ASSERT_EQ(_QXBI_HomoEstRansac_64f(p1.data(), p2.data(), n, H64, 200, buf.p, 0.5 * unit, 0.7), 1)
            << "unit " << unit;
        check(H64, "64f");
        float Hc[9] = {};
        std::srand(3);
        ASSERT_EQ(QXBI_CalibHomoEstRansac_32f(p1.data(), p2.data(), n, 1, Hc, 200, buf.p, thr, 0.7f), 0u)
            << "unit " << unit;
        std::copy(Hc, Hc + 9, Hd);
        check(Hd, "calibration 32f");
    }
}

// Small sets far from the origin (40 pairs spread over 1 to 30 pixels, some
// thousand pixels out, as the four-point samples of a search can be): the
// normalisation takes them to the origin, so the fit is as well posed as
// near it, and the double-precision estimate of the same pairs succeeds.
// The single-precision estimates (full homography, and the calibration
// form of every kind) refused some of them at random (status 0, H
// untouched: 3 px at 2000 px out, 30 px at 30000 px out, while 3 px at
// 3000 px out was fitted): the determinant of the normalisation's T2^T T2,
// exactly s^4 for the scale s, was formed from entries of the order of
// (s x offset)^2 and cancelled to nothing. Every fit must succeed and map
// every first point onto its pair within 0.02 px, as the fits of the sets
// it accepted do (the pairs' own rounding is up to 2e-3 px out there).
TEST(LeastSquaresOffsets, SmallSetsFarFromTheOriginAreFitted) {
    const double M[9] = {1.1, 0.05, 3.0, -0.04, 0.95, -2.0, 0, 0, 1};
    const int n = 40;
    std::vector<double> x, y;
    GridPoints(n, 5, 1000, &x, &y);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    for (double spread : {1.0, 3.0, 10.0, 30.0})
        for (double off : {1000.0, 2000.0, 3000.0, 5000.0, 10000.0, 30000.0}) {
            // One pixel's spread 30000 px out is beyond what a
            // single-precision homography (h8 = 1) represents.
            if (spread == 1.0 && off > 10000.0) continue;
            std::vector<float> p1(2 * n), p2(2 * n);
            for (int i = 0; i < n; ++i) {
                const double a = x[i] * spread, b = y[i] * spread;
                p1[2 * i] = static_cast<float>(a + off);
                p1[2 * i + 1] = static_cast<float>(b + off);
                p2[2 * i] = static_cast<float>(M[0] * a + M[1] * b + M[2] + off);
                p2[2 * i + 1] = static_cast<float>(M[3] * a + M[4] * b + M[5] + off);
            }
            auto worst = [&](const float* H) {
                double e = 0;
                for (int i = 0; i < n; ++i) {
                    const double a = p1[2 * i], b = p1[2 * i + 1];
                    const double w = static_cast<double>(H[6]) * a + static_cast<double>(H[7]) * b + H[8];
                    const double u = (H[0] * a + H[1] * b + H[2]) / w, v = (H[3] * a + H[4] * b + H[5]) / w;
                    e = std::max(e, std::hypot(u - p2[2 * i], v - p2[2 * i + 1]));
                }
                return e;
            };
            char at[64];
            std::snprintf(at, sizeof at, "spread %g offset %g", spread, off);
            float H[9] = {};
            ASSERT_EQ(QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, H, buf.p), 0u) << at;
            EXPECT_LT(worst(H), 0.02) << at;
            for (uint32_t kind : {1u, 2u, 3u}) {
                float C[9] = {};
                ASSERT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, kind, C, buf.p), 0u)
                    << at << " kind " << kind;
                // The drawn map is no similarity: only kinds 1 and 2 fit it.
                if (kind != 3) {
                    EXPECT_LT(worst(C), 0.02) << at << " kind " << kind;
                }
            }
        }
}

// The integer form: 20 integer points within a few to 30 pixels, some
// thousand pixels out, moved by (3, -2). Its Gauss-Jordan inverse of T2^T T2
// cancelled the same way and refused some of these sets (status 0); every
// one must now give the translation.
TEST(LeastSquaresOffsets, SmallIntegerSetsFarFromTheOriginAreFitted) {
    const int n = 20;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32s(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    std::mt19937 rng(5);
    for (int spread : {2, 3, 5, 10, 30})
        for (int off : {100, 1000, 2000, 3000, 5000, 10000, 30000, 100000}) {
            std::vector<int32_t> p1(2 * n), p2(2 * n);
            for (int i = 0; i < n; ++i) {
                const int a = static_cast<int>(rng() % static_cast<uint32_t>(spread + 1));
                const int b = static_cast<int>(rng() % static_cast<uint32_t>(spread + 1));
                p1[2 * i] = a + off;
                p1[2 * i + 1] = b + off;
                p2[2 * i] = a + 3 + off;
                p2[2 * i + 1] = b - 2 + off;
            }
            float H[9] = {};
            ASSERT_EQ(QXBI_HomoEstLs_32s(p1.data(), p2.data(), n, H, buf.p), 0u) << spread << " px at " << off;
            double e = 0;
            for (int i = 0; i < n; ++i) {
                const double a = p1[2 * i], b = p1[2 * i + 1];
                const double w = static_cast<double>(H[6]) * a + static_cast<double>(H[7]) * b + H[8];
                const double u = (H[0] * a + H[1] * b + H[2]) / w, v = (H[3] * a + H[4] * b + H[5]) / w;
                e = std::max(e, std::hypot(u - p2[2 * i], v - p2[2 * i + 1]));
            }
            EXPECT_LT(e, 0.05) << spread << " px at " << off;
        }
}

}  // namespace
