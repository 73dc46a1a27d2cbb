// Hostile callers, twenty-second part: the single-precision least squares
// and regression fits of exact pairs whose sets, scaled by a power of two,
// spread so far or so little that squared distances leave the float range,
// checked against the map drawn in pixels.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"

namespace {

// Maps of each model kind from the first set onto the second (h8 = 1).
const double kPerspective[9] = {1.02, 0.05, 12.0, -0.03, 0.97, -7.0, 1e-4, -5e-5, 1.0};
const double kAffine[9] = {0.93, 0.08, 15.0, -0.05, 1.06, -9.0, 0, 0, 1};
const double kSimilarity[9] = {0.96, 0.12, -4.0, -0.12, 0.96, 21.0, 0, 0, 1};

const double* truthOf(uint32_t kind) { return kind == 2 ? kAffine : kind == 3 ? kSimilarity : kPerspective; }

// Largest distance, in pixels, between the fitted map applied to the first
// set in the unit 2^k1 (evaluated in long double, brought back from the
// second set's unit 2^k2) and the second set in pixels.
double pixelError(const float H[9], int k1, int k2, const std::vector<float>& p, const std::vector<float>& q) {
    double worst = 0;
    for (size_t i = 0; i < p.size() / 2; ++i) {
        const long double x = std::ldexp(static_cast<long double>(p[2 * i]), k1);
        const long double y = std::ldexp(static_cast<long double>(p[2 * i + 1]), k1);
        const long double w = static_cast<long double>(H[6]) * x + static_cast<long double>(H[7]) * y + H[8];
        const long double u = (static_cast<long double>(H[0]) * x + static_cast<long double>(H[1]) * y + H[2]) / w;
        const long double v = (static_cast<long double>(H[3]) * x + static_cast<long double>(H[4]) * y + H[5]) / w;
        const double du = static_cast<double>(std::ldexp(u, -k2) - q[2 * i]);
        const double dv = static_cast<double>(std::ldexp(v, -k2) - q[2 * i + 1]);
        worst = std::max(worst, std::hypot(du, dv));
    }
    return worst;
}

std::vector<float> scaled(const std::vector<float>& p, int k) {
    std::vector<float> s(p.size());
    for (size_t i = 0; i < p.size(); ++i) s[i] = std::ldexp(p[i], k);
    return s;
}

// Units 2^k beyond which the float fits refused these pixel sets: the
// squared distances from the centroid overflow (sets spread over more than
// about 1e19) or round to 0 or to a few subnormal bits (less than about
// 1e-22), and near FLT_MAX the centroid's sum overflows. Units where the
// fit always worked close the table.
const int kUnits[] = {-100, -90, 56, 60, 80, 100, 0, -60, 40};

// The scratch bytes of the float least-squares fits for n pairs.
uint64_t lsBytes(int n) {
    uint64_t bytes = 0;
    _QXBI_HomoEstLsBufferSize_32f(n, &bytes);
    return bytes;
}

// Every scaling is exact, so the fit in unit 2^k must reproduce the pixel
// fit's map: the pixel sets are fitted to about 2e-4 px (the second set is
// the map's value rounded to float), and the tolerance leaves ten times that.
constexpr double kPixelTol = 2e-3;

TEST(TargetHostile22, LeastSquaresFollowPowerOfTwoUnits) {
    const int n = 12;
    const std::vector<float> p = qxtest::SpreadPoints(n, 7);
    qxtest::ExactBuffer buf(lsBytes(n));
    for (uint32_t kind : {1u, 2u, 3u}) {
        const std::vector<float> q = qxtest::MapAll(truthOf(kind), p);
        float H0[9];
        ASSERT_EQ(_QXBI_CalibHomoEstLs_32f(p.data(), q.data(), n, kind, H0, buf.p), 1) << "kind " << kind;
        ASSERT_LT(pixelError(H0, 0, 0, p, q), kPixelTol / 10) << "kind " << kind;
        for (int k : kUnits) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", unit 2^" << k);
            const std::vector<float> ps = scaled(p, k), qs = scaled(q, k);
            float H[9];
            ASSERT_EQ(_QXBI_CalibHomoEstLs_32f(ps.data(), qs.data(), n, kind, H, buf.p), 1);
            EXPECT_LT(pixelError(H, k, k, p, q), kPixelTol);
            if (kind == 1) {
                float Hh[9];
                ASSERT_EQ(_QXBI_HomoEstLs_32f(ps.data(), qs.data(), n, Hh, buf.p), 1);
                EXPECT_LT(pixelError(Hh, k, k, p, q), kPixelTol);
            }
        }
    }
}

// Near FLT_MAX (the largest coordinate 2.1e38) the sums of the coordinates
// overflow although every point and every normalised point is finite.
TEST(TargetHostile22, LeastSquaresNearTheLargestFloat) {
    const int n = 12;
    const int k = 118;
    const std::vector<float> p = qxtest::SpreadPoints(n, 7);
    const std::vector<float> q = qxtest::MapAll(kPerspective, p);
    const std::vector<float> ps = scaled(p, k), qs = scaled(q, k);
    qxtest::ExactBuffer buf(lsBytes(n));
    float H[9];
    ASSERT_EQ(_QXBI_HomoEstLs_32f(ps.data(), qs.data(), n, H, buf.p), 1);
    EXPECT_LT(pixelError(H, k, k, p, q), kPixelTol);
    EXPECT_EQ(QXBI_HomoEstLs_32f(ps.data(), qs.data(), n, H, buf.p), QXB_STS_OK);
    EXPECT_LT(pixelError(H, k, k, p, q), kPixelTol);
}

// The first set in one unit, the second in another (a board in metres
// against pixels, taken to extremes): where the map's entries fit the float
// range (units at most 2^120 apart here) the fit must be found; where they do
// not, the fit must be refused, never handed back as a map that sends every
// point to about one place.
struct MixedUnits {
    int k1, k2;
    bool representable;
};
const MixedUnits kMixed[] = {{60, -60, true},    {100, 0, true},    {0, 100, true},    {-100, 0, true},
                             {0, -100, true},    {-60, 60, true},   {100, -20, true},  {60, -100, false},
                             {100, -100, false}, {100, -60, false}, {-100, 60, false}, {-100, 100, false}};

TEST(TargetHostile22, LeastSquaresWithSetsInDifferentUnits) {
    const int n = 12;
    const std::vector<float> p = qxtest::SpreadPoints(n, 7);
    qxtest::ExactBuffer buf(lsBytes(n));
    for (uint32_t kind : {1u, 2u, 3u}) {
        const std::vector<float> q = qxtest::MapAll(truthOf(kind), p);
        for (const MixedUnits& m : kMixed) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", units 2^" << m.k1 << " and 2^" << m.k2);
            const std::vector<float> ps = scaled(p, m.k1), qs = scaled(q, m.k2);
            float H[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
            const int32_t st = _QXBI_CalibHomoEstLs_32f(ps.data(), qs.data(), n, kind, H, buf.p);
            if (m.representable) EXPECT_EQ(st, 1);
            if (st == 1) {
                EXPECT_LT(pixelError(H, m.k1, m.k2, p, q), kPixelTol);
            } else {
                for (float h : H) EXPECT_EQ(h, 7.0f);
            }
        }
    }
}

// The RANSAC's four-point and consensus fits are these least squares: with
// the threshold in the same unit it finds the full consensus. In units from
// about 2^70 on, the differences of a pair within the threshold also square
// beyond the float range, so its error must not become infinite there.
// (Units far below 1 meet the sample test's absolute distance, a separate
// limit, and are left out.)
const int kRansacUnits[] = {56, 60, 80, 100, 110, 0, 40};

TEST(TargetHostile22, RansacFollowsPowerOfTwoUnits) {
    const int n = 12;
    const std::vector<float> p = qxtest::SpreadPoints(n, 7);
    uint64_t bytes = 0;
    _QXBI_HomoEstRansacBufferSize_32f(n, &bytes);
    qxtest::ExactBuffer buf(bytes);
    for (uint32_t kind : {1u, 2u, 3u}) {
        const std::vector<float> q = qxtest::MapAll(truthOf(kind), p);
        for (int k : kRansacUnits) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", unit 2^" << k);
            const std::vector<float> ps = scaled(p, k), qs = scaled(q, k);
            const float threshold = std::ldexp(0.5f, k);
            float H[9];
            ASSERT_EQ(_QXBI_CalibHomoEstRansac_32f(ps.data(), qs.data(), n, kind, H, 50, buf.p, threshold, 1.0f), 1);
            EXPECT_LT(pixelError(H, k, k, p, q), kPixelTol);
            if (kind == 1) {
                float Hh[9];
                ASSERT_EQ(_QXBI_HomoEstRansac_32f(ps.data(), qs.data(), n, Hh, 50, buf.p, threshold, 1.0f), 1);
                EXPECT_LT(pixelError(Hh, k, k, p, q), kPixelTol);
            }
        }
    }
}

TEST(TargetHostile22, RegressionFollowsPowerOfTwoUnits) {
    const int n = 12;
    const std::vector<float> p = qxtest::SpreadPoints(n, 7);
    uint64_t bytes = 0;
    _QXBI_HomoEstRegresBufferSize_32f(n, &bytes);
    qxtest::ExactBuffer buf(bytes);
    for (uint32_t kind : {1u, 2u, 3u}) {
        for (uint32_t weight : {1u, 2u, 3u}) {
            const std::vector<float> q = qxtest::MapAll(truthOf(kind), p);
            const QXBI_HOMO_REGRES_CFG cfg{0, kind, weight, 20, 1e-6f, 2.0f};
            float H0[9], md0 = -1;
            uint32_t conv0 = 9;
            ASSERT_EQ(_QXBI_HomoEstRegres_32f(p.data(), q.data(), n, H0, &md0, &conv0, &cfg, buf.p), 1);
            ASSERT_LT(pixelError(H0, 0, 0, p, q), kPixelTol / 2);
            for (int k : kUnits) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << ", weight " << weight << ", unit 2^" << k);
                const std::vector<float> ps = scaled(p, k), qs = scaled(q, k);
                float H[9], md = -1;
                uint32_t conv = 9;
                ASSERT_EQ(_QXBI_HomoEstRegres_32f(ps.data(), qs.data(), n, H, &md, &conv, &cfg, buf.p), 1);
                EXPECT_LT(pixelError(H, k, k, p, q), kPixelTol);
                // The mean distance in the caller's unit: the pixel one's
                // scaled, both a small fraction of a pixel.
                EXPECT_TRUE(std::isfinite(md));
                EXPECT_LE(std::ldexp(static_cast<double>(md), -k), kPixelTol);
            }
        }
    }
}

}  // namespace
