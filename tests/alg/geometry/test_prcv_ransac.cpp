// The RANSAC estimators pinned bit for bit: the homography, projection-matrix
// and fundamental-matrix estimators (both twins) and the RANSAC over linear
// systems, on fixed synthetic inputs with outliers and fixed seeds. Each case
// hashes every output (status, inlier count, model, the point arrays as the
// call left them; mask, ratio and residual for the linear systems), so a
// change of draw order, random source, acceptance rule, inlier test or
// refinement shows up as a changed hash. The inputs come from a generator
// written here, so they do not depend on the standard library's
// distributions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"
#include "prm_equa.h"
#include "prm_test_util.h"

using qxtest::ExactBuffer;
using qxtest::Gen;

namespace {

struct FixedSeed {
    explicit FixedSeed(int64_t s) { qx::geometry::ransacSeedOverride().store(s); }
    ~FixedSeed() { qx::geometry::ransacSeedOverride().store(-1); }
};

// Pairs of a homography (pts2 ~ H pts1) with ±0.4 px noise; pairs i with
// i % 10 in {1, 4, 7} are moved 30 to 150 px off.
struct PairData {
    std::vector<double> a, b;  // a: dimA per pair, b: 2 per pair
};

bool outlier(int i) { return i % 10 == 1 || i % 10 == 4 || i % 10 == 7; }

double offset(Gen& g) { return g.uniform(30, 150) * (g.uniform(0, 1) < 0.5 ? -1 : 1); }

PairData homographyData(int n, uint64_t seed, bool exact) {
    Gen g(seed);
    const double h[9] = {1.1, 0.05, 12, -0.04, 0.95, -7, 2e-4, -1e-4, 1};
    PairData d;
    for (int i = 0; i < n; ++i) {
        const double x = g.uniform(0, 640), y = g.uniform(0, 480);
        const double w = h[6] * x + h[7] * y + h[8];
        double u = (h[0] * x + h[1] * y + h[2]) / w, v = (h[3] * x + h[4] * y + h[5]) / w;
        if (!exact) {
            u += outlier(i) ? offset(g) : g.uniform(-0.4, 0.4);
            v += outlier(i) ? offset(g) : g.uniform(-0.4, 0.4);
        }
        d.a.insert(d.a.end(), {x, y});
        d.b.insert(d.b.end(), {u, v});
    }
    return d;
}

// A camera P = K [R | t] looking at points 3 to 6 units ahead.
constexpr double kCam[12] = {600, 10, 320, 50, -8, 590, 240, -30, 0.01, 0.02, 1, 0.5};

// a: 3-D points, b: their images (noise, outliers as above).
PairData projectionData(int n, uint64_t seed, bool exact) {
    Gen g(seed);
    PairData d;
    for (int i = 0; i < n; ++i) {
        const double x[3] = {g.uniform(-2, 2), g.uniform(-1.5, 1.5), g.uniform(3, 6)};
        double im[2];
        qxtest::Project34(kCam, x, im);
        for (double& v : im)
            if (!exact) v += outlier(i) ? offset(g) : g.uniform(-0.4, 0.4);
        d.a.insert(d.a.end(), x, x + 3);
        d.b.insert(d.b.end(), im, im + 2);
    }
    return d;
}

// a, b: images of one point in two cameras (noise, outliers in b).
PairData twoViewData(int n, uint64_t seed, bool exact) {
    Gen g(seed);
    const double cam1[12] = {600, 0, 320, 0, 0, 590, 240, 0, 0, 0, 1, 0};
    PairData d;
    for (int i = 0; i < n; ++i) {
        const double x[3] = {g.uniform(-2, 2), g.uniform(-1.5, 1.5), g.uniform(3, 6)};
        double a[2], b[2];
        qxtest::Project34(cam1, x, a);
        qxtest::Project34(kCam, x, b);
        if (!exact)
            for (int k = 0; k < 2; ++k) {
                a[k] += g.uniform(-0.3, 0.3);
                b[k] += outlier(i) ? offset(g) : g.uniform(-0.3, 0.3);
            }
        d.a.insert(d.a.end(), a, a + 2);
        d.b.insert(d.b.end(), b, b + 2);
    }
    return d;
}

template <class T>
using Estimate = PR_STATUS (*)(T*, T*, int32_t, T*, int32_t*, void*, T, T);
template <class T>
using Size = PR_STATUS (*)(int32_t, uint64_t*);

// One call on a copy of the data in the element type; the hash of everything
// it returned.
template <class T>
uint64_t runEstimator(Size<T> size, Estimate<T> fn, int params, const PairData& d, int32_t n, int64_t seed, T threshold,
                      T confidence) {
    std::vector<T> a(d.a.begin(), d.a.end()), b(d.b.begin(), d.b.end());
    uint64_t bytes = 0;
    EXPECT_EQ(size(n, &bytes), 0);
    ExactBuffer buf(bytes, 1);
    std::vector<T> model(static_cast<size_t>(params), T(-7));
    int32_t count = -7;
    const FixedSeed fixed(seed);
    const PR_STATUS st = fn(a.data(), b.data(), n, model.data(), &count, buf.get(), threshold, confidence);
    // Every case is one the estimator solves: status 0 and the inliers (all
    // of them for the minimal cases, most of the 35 of 50 or 28 of 40 else)
    // found.
    EXPECT_EQ(st, 0);
    EXPECT_GE(count, n < 10 ? n : n / 2);
    qxtest::BitHash h;
    h.add(st).add(count).add(model.data(), model.size()).add(a.data(), a.size()).add(b.data(), b.size());
    return h.value();
}

struct Pinned {
    std::string name;
    std::function<uint64_t()> run;
    uint64_t want;
};

std::vector<Pinned> cases() {
    std::vector<Pinned> out;
    const PairData hd = homographyData(50, 11, false), h4 = homographyData(4, 12, true);
    const PairData pd = projectionData(40, 21, false), p6 = projectionData(6, 22, true);
    const PairData fd = twoViewData(50, 31, false), f7 = twoViewData(7, 32, true);
    struct Est {
        const char* name;
        Size<float> s32;
        Estimate<float> f32;
        Size<double> s64;
        Estimate<double> f64;
        int params;
        const PairData* noisy;
        const PairData* minimal;
        int32_t minimalN;
    };
    const Est ests[] = {
        {"Homography", PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f, PRCV_FUNDAM_FindHomographyRANSAC_Process_32f,
         PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f, PRCV_FUNDAM_FindHomographyRANSAC_Process_64f, 9, &hd, &h4, 4},
        {"Projection", PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_32f, PRCV_FUNDAM_FindProjectionRANSAC_Process_32f,
         PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_64f, PRCV_FUNDAM_FindProjectionRANSAC_Process_64f, 12, &pd, &p6,
         6},
        {"FundMat", PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_32f, PRCV_FUNDAM_FindFundMatRANSAC_Process_32f,
         PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f, PRCV_FUNDAM_FindFundMatRANSAC_Process_64f, 9, &fd, &f7, 7},
    };
    // Projection: the 2-D array comes first in the call.
    for (const Est& e : ests) {
        const bool swap = std::string(e.name) == "Projection";
        auto order = [swap](const PairData* d) { return swap ? PairData{d->b, d->a} : *d; };
        const PairData noisy = order(e.noisy), minimal = order(e.minimal);
        const int32_t n = static_cast<int32_t>(e.noisy->b.size() / 2);
        for (int64_t seed : {1, 77}) {
            const std::string tag = std::string(e.name) + "/seed " + std::to_string(seed);
            out.push_back({tag + "/32f",
                           [=] { return runEstimator<float>(e.s32, e.f32, e.params, noisy, n, seed, 2.0f, 0.99f); },
                           0});
            out.push_back({tag + "/64f",
                           [=] { return runEstimator<double>(e.s64, e.f64, e.params, noisy, n, seed, 2.0, 0.99); }, 0});
        }
        // A confidence of 0.999 and a tight threshold: more draws.
        out.push_back({std::string(e.name) + "/tight/64f",
                       [=] { return runEstimator<double>(e.s64, e.f64, e.params, noisy, n, 5, 0.8, 0.999); }, 0});
        // n equal to the sample size: the identity sample, no draw.
        out.push_back({std::string(e.name) + "/minimal/32f",
                       [=] { return runEstimator<float>(e.s32, e.f32, e.params, minimal, e.minimalN, 3, 1.0f, 0.99f); },
                       0});
        out.push_back({std::string(e.name) + "/minimal/64f",
                       [=] { return runEstimator<double>(e.s64, e.f64, e.params, minimal, e.minimalN, 3, 1.0, 0.99); },
                       0});
    }
    return out;
}

// The recorded hashes, in the order of cases().
const uint64_t kPinned[] = {
    0xF4766EEB41B88B03ull,  // Homography/seed 1/32f
    0x92F62BBE99B7AEE5ull,  // Homography/seed 1/64f
    0x1D3AD3A46F6E672Dull,  // Homography/seed 77/32f
    0x5CDA5236EB7015A0ull,  // Homography/seed 77/64f
    0x547338759EEECE4Aull,  // Homography/tight/64f
    0xBD605B7870DD00FFull,  // Homography/minimal/32f
    0xA8E722B8862C82EFull,  // Homography/minimal/64f
    0xE429195FEA7F8CDFull,  // Projection/seed 1/32f
    0x04CF5C9A9B8EC93Aull,  // Projection/seed 1/64f
    0x3E94CF544A8BF073ull,  // Projection/seed 77/32f
    0x992E083A9FFC0917ull,  // Projection/seed 77/64f
    0xBE3324B733FB218Aull,  // Projection/tight/64f
    0x99D22BB5E13F5732ull,  // Projection/minimal/32f
    0xD3EC309DA33C37CAull,  // Projection/minimal/64f
    0x006DED65C0E13E80ull,  // FundMat/seed 1/32f
    0x679C04076C23823Full,  // FundMat/seed 1/64f
    0x7D5BAEDC432EC17Dull,  // FundMat/seed 77/32f
    0x3261913B92100960ull,  // FundMat/seed 77/64f
    0x18DB70B5F3F8E6A0ull,  // FundMat/tight/64f
    0xE239CA3D795906AEull,  // FundMat/minimal/32f
    0x3EC3B211DAEBB707ull,  // FundMat/minimal/64f
};

TEST(PrcvRansacPinned, EstimatorsGiveTheRecordedBits) {
    const std::vector<Pinned> all = cases();
    const size_t recorded = sizeof kPinned / sizeof kPinned[0];
    for (size_t i = 0; i < all.size(); ++i) {
        const uint64_t got = all[i].run();
        const uint64_t again = all[i].run();
        EXPECT_EQ(got, again) << all[i].name << ": a fixed seed must repeat the result";
        if (i < recorded && got != kPinned[i])
            ADD_FAILURE() << all[i].name << ": hash " << std::hex << got << " instead of " << kPinned[i];
    }
    EXPECT_EQ(recorded, all.size());
}

// ---------------------------------------------------------------------------
// RANSAC over linear systems: y = 2x + 1 with every fourth row off the line
// (inhomogeneous, double: seeded per draw), and the homogeneous float form
// with a fixed seed.
template <class T>
uint64_t runLinear(bool rhs, int64_t seed) {
    const int32_t m = 40, n = 2;
    Gen g(41);
    std::vector<T> a, b;
    for (int i = 0; i < m; ++i) {
        const double x = g.uniform(-10, 10);
        const double off = i % 4 == 1 ? g.uniform(2, 9) : g.uniform(-0.01, 0.01);
        if (rhs) {
            a.insert(a.end(), {static_cast<T>(x), T(1)});
            b.push_back(static_cast<T>(2 * x + 1 + off));
        } else {
            a.insert(a.end(), {static_cast<T>(2 * x), static_cast<T>(x + off)});
        }
    }
    uint64_t bytes = 0;
    const PR_STATUS sst =
        sizeof(T) == 4 ? PRM_Equa_Ransac_BufferSize_32f(m, n, &bytes) : PRM_Equa_Ransac_BufferSize_64f(m, n, &bytes);
    EXPECT_EQ(sst, 0);
    ExactBuffer buf(bytes, 3);
    T x[2] = {-7, -7}, ratio = -7, res = -7;
    std::vector<uint32_t> mask(m, 7);
    const FixedSeed fixed(seed);
    PR_STATUS st;
    const T th = static_cast<T>(rhs ? 0.05 : 0.02);
    if constexpr (sizeof(T) == 4)
        st = PRM_Equa_Ransac_Process_32f(a.data(), rhs ? b.data() : nullptr, m, n, 2, 60, x, mask.data(), &ratio, &res,
                                         buf.get(), th);
    else
        st = PRM_Equa_Ransac_Process_64f(a.data(), rhs ? b.data() : nullptr, m, n, 2, 60, x, mask.data(), &ratio, &res,
                                         buf.get(), th);
    EXPECT_EQ(st, 0);
    qxtest::BitHash h;
    h.add(st).add(x, 2).add(ratio).add(res).add(mask.data(), mask.size());
    return h.value();
}

TEST(PrmEquaRansacPinned, LinearSystemsGiveTheRecordedBits) {
    const struct {
        const char* name;
        uint64_t (*run)(bool, int64_t);
        bool rhs;
        int64_t seed;
        uint64_t want;
    } rows[] = {
        {"inhomogeneous/64f", runLinear<double>, true, 1, 0x8F62510F01EF65E7ull},
        {"homogeneous/64f", runLinear<double>, false, 4, 0x0AE63A587A99D61Aull},
        {"inhomogeneous/32f", runLinear<float>, true, 9, 0x5D998E77E2A5E24Aull},
        {"homogeneous/32f", runLinear<float>, false, 16, 0x2C349E4C99047749ull},
    };
    for (const auto& r : rows) {
        const uint64_t got = r.run(r.rhs, r.seed);
        EXPECT_EQ(got, r.run(r.rhs, r.seed)) << r.name;
        if (got != r.want) ADD_FAILURE() << r.name << ": hash " << std::hex << got << " instead of " << r.want;
    }
}

}  // namespace
