// Hostile callers, fourteenth part: the least-squares and regression fits of
// pair sets holding fewer distinct pairs than the model has parameters over
// two (the system is singular, so no fit is determined), checked against the
// exact pairs; the fits of sets that do determine the model keep fitting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"

namespace {

using namespace qxtest;

// Exact maps of the three kinds (homography, affine map, similarity).
constexpr double kMaps[3][9] = {{1.2, 0.1, 30, -0.05, 0.9, 12, 1e-4, -2e-4, 1},
                                {1.2, 0.1, 30, -0.05, 0.9, 12, 0, 0, 1},
                                {1.1, 0.3, 30, -0.3, 1.1, 12, 0, 0, 1}};

// Points drawn from `distinct` (x, y) places, each used in turn until n.
std::vector<float> repeated(const std::vector<float>& places, int n) {
    std::vector<float> p;
    const int k = static_cast<int>(places.size() / 2);
    for (int i = 0; i < n; ++i) {
        p.push_back(places[2 * (i % k)]);
        p.push_back(places[2 * (i % k) + 1]);
    }
    return p;
}

struct Set {
    const char* name;
    std::vector<float> p;
    int distinct;
};

// Sets of 4 to 9 pairs over 1, 2 or 3 distinct places (none on a line with
// the others), and over 4 distinct places with repeats.
std::vector<Set> sets() {
    const std::vector<float> places = {10, 20, 100, 50, 40, 90, 130, 140};
    std::vector<Set> v;
    v.push_back({"one place", repeated({55, 66}, 6), 1});
    v.push_back({"two places", repeated({10, 20, 100, 50}, 8), 2});
    v.push_back({"three places, four pairs", repeated({0, 0, 100, 0, 0, 100}, 4), 3});
    v.push_back({"three places, nine pairs", repeated({10, 20, 100, 50, 40, 90}, 9), 3});
    v.push_back({"four places, four pairs", repeated(places, 4), 4});
    v.push_back({"four places, nine pairs", repeated(places, 9), 4});
    return v;
}

// Largest distance between H p and the exact image of p over the set.
double worstFit(const float H[9], const std::vector<float>& p, const std::vector<float>& q) {
    double hd[9];
    for (int i = 0; i < 9; ++i) hd[i] = H[i];
    double worst = 0;
    for (size_t i = 0; i < p.size() / 2; ++i) {
        double u, v;
        MapD(hd, p[2 * i], p[2 * i + 1], &u, &v);
        const double d = std::hypot(u - q[2 * i], v - q[2 * i + 1]);
        worst = std::isfinite(d) ? std::max(worst, d) : 1e300;
    }
    return worst;
}

// A homography has 8 parameters, an affine map 6, a similarity 4: each pair
// gives two equations, so fewer distinct pairs than half of them leave the
// system singular. Such a set was fitted with status 1 and a map that does
// not even carry its own exact pairs (three places: 50 to 135 px off; two
// places, affine: 16 px off); now it is refused with H untouched. A set that
// determines the model is fitted as before.
TEST(UnderdeterminedSets, LeastSquaresRefuseOrFit) {
    for (const Set& s : sets()) {
        const int n = static_cast<int>(s.p.size() / 2);
        for (int kind = 1; kind <= 3; ++kind) {
            const std::vector<float> q = MapAll(kMaps[kind - 1], s.p);
            const bool determined = 2 * s.distinct >= (kind == 1 ? 8 : kind == 2 ? 6 : 4);
            const std::string what = std::string(s.name) + ", kind " + std::to_string(kind);
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
            ExactBuffer buf(bytes);
            float H[9];
            std::fill(H, H + 9, -3.0f);
            const QXB_ALG_STATUS st =
                QXBI_CalibHomoEstLs_32f(s.p.data(), q.data(), n, static_cast<uint32_t>(kind), H, buf.p);
            if (determined) {
                ASSERT_EQ(st, 0u) << what;
                EXPECT_LT(worstFit(H, s.p, q), 1e-3) << what;
            } else {
                EXPECT_EQ(st, 0x10000000u) << what << ": worst " << worstFit(H, s.p, q);
                for (float h : H) EXPECT_EQ(h, -3.0f) << what;
            }
            if (kind != 1) continue;
            // The plain estimators of a homography: 32f, 32s and 64f.
            std::fill(H, H + 9, -3.0f);
            const int32_t r32 = _QXBI_HomoEstLs_32f(s.p.data(), q.data(), n, H, buf.p);
            EXPECT_EQ(r32, determined ? 1 : 0) << what << " 32f: worst " << worstFit(H, s.p, q);
            if (r32 == 1) {
                EXPECT_LT(worstFit(H, s.p, q), 1e-3) << what << " 32f";
            }
            // Integer pairs: the exact images rounded, fitted to within a pixel.
            std::vector<int32_t> i1(s.p.size()), i2(q.size());
            for (size_t i = 0; i < s.p.size(); ++i) {
                i1[i] = static_cast<int32_t>(std::lround(s.p[i]));
                i2[i] = static_cast<int32_t>(std::lround(q[i]));
            }
            std::vector<float> qi(i2.begin(), i2.end());
            std::fill(H, H + 9, -3.0f);
            const int32_t r32s = _QXBI_HomoEstLs_32s(i1.data(), i2.data(), n, H, buf.p);
            EXPECT_EQ(r32s, determined ? 1 : 0) << what << " 32s: worst " << worstFit(H, s.p, qi);
            if (r32s == 1) {
                EXPECT_LT(worstFit(H, s.p, qi), 1.0) << what << " 32s";
            }
            _QXBI_HomoEstLsBufferSize_64f(n, &bytes);
            ExactBuffer buf64(bytes);
            double Hd[9];
            std::fill(Hd, Hd + 9, -3.0);
            const int32_t r64 = _QXBI_HomoEstLs_64f(s.p.data(), q.data(), n, Hd, buf64.p);
            float Hf[9];
            for (int i = 0; i < 9; ++i) Hf[i] = static_cast<float>(Hd[i]);
            EXPECT_EQ(r64, determined ? 1 : 0) << what << " 64f: worst " << worstFit(Hf, s.p, q);
            if (r64 == 1) {
                EXPECT_LT(worstFit(Hf, s.p, q), 1e-3) << what << " 64f";
            }
        }
    }
}

// The regression fit of a homography from three distinct places passed its
// collinearity test and came back with status 1, 12 to 12,000 px off its own
// exact pairs; it is refused now, H untouched, for every weight function
// and start. Sets that determine the model keep fitting.
TEST(UnderdeterminedSets, RegressionRefusesOrFits) {
    for (const Set& s : sets()) {
        const int n = static_cast<int>(s.p.size() / 2);
        for (uint32_t kind = 1; kind <= 3; ++kind) {
            const std::vector<float> q = MapAll(kMaps[kind - 1], s.p);
            std::vector<int32_t> i1(s.p.size()), i2(q.size());
            for (size_t i = 0; i < s.p.size(); ++i) {
                i1[i] = static_cast<int32_t>(std::lround(s.p[i]));
                i2[i] = static_cast<int32_t>(std::lround(q[i]));
            }
            const std::vector<float> qi(i2.begin(), i2.end());
            uint64_t bytes = 0;
            ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32f(n, &bytes), 0u);
            ExactBuffer buf(bytes);
            for (uint32_t wf = 1; wf <= 3; ++wf)
                for (uint32_t start = 0; start <= 1; ++start)
                    for (int32_t iters : {1, 20}) {
                        const QXBI_HOMO_REGRES_CFG cfg{start, kind, wf, iters, 1e-6f, 2.0f};
                        const std::string what = std::string(s.name) + ", kind " + std::to_string(kind) + ", weight " +
                                                 std::to_string(wf) + ", start " + std::to_string(start) +
                                                 ", iterations " + std::to_string(iters);
                        // A start near the truth.
                        const float h0[9] = {1.19f, 0.1f, 29.5f, -0.05f, 0.9f, 12.3f, 0, 0, 1};
                        for (int form = 0; form < 2; ++form) {
                            float H[9];
                            std::memcpy(H, h0, sizeof H);
                            float md = -1;
                            uint32_t conv = 7;
                            const int32_t r =
                                form == 0
                                    ? _QXBI_HomoEstRegres_32f(s.p.data(), q.data(), n, H, &md, &conv, &cfg, buf.p)
                                    : _QXBI_HomoEstRegres_32s(i1.data(), i2.data(), n, H, &md, &conv, &cfg, buf.p);
                            const std::vector<float>& qq = form == 0 ? q : qi;
                            const std::string w = what + (form == 0 ? " 32f" : " 32s");
                            if (r != 1) {
                                if (kind == 1 && s.distinct < 4) {
                                    for (int i = 0; i < 9; ++i) EXPECT_EQ(H[i], h0[i]) << w;
                                }
                                continue;
                            }
                            // A result is a fit of the set: only sets that
                            // determine the model may give one.
                            EXPECT_GE(2 * s.distinct, kind == 1 ? 8 : kind == 2 ? 6 : 4) << w;
                            EXPECT_LT(worstFit(H, s.p, qq), form == 0 ? 1e-2 : 1.0) << w;
                        }
                    }
        }
    }
}

}  // namespace
