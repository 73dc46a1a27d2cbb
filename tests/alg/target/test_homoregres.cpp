// Regression fit (uniform, Huber, Tukey weights; homography, affine and
// similarity models) and perspective removal against a bilinear sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"

namespace {

using qxtest::ExactBuffer;
using qxtest::MapAll;
using qxtest::MaxMapDiff;
using qxtest::SpreadPoints;

// The same maps as the perspective and affine models of the estimator tests.
const double kPersp[9] = {0.9, 0.12, 30, -0.08, 1.05, 20, 6e-4, -4e-4, 1};
const double kAffine[9] = {1.1, 0.25, 15, -0.15, 0.9, 30, 0, 0, 1};

// Fills the config by position as start, kind, weight, iteration limit, tolerance, k. The tests
// use kind 1 homography, 2 affine, 3 similarity, and weight 1 uniform, 2 Huber, 3 Tukey; 1.345 and
// 4.685 are the usual Huber and Tukey tuning constants.
QXBI_HOMO_REGRES_CFG Cfg(uint32_t start, uint32_t kind, uint32_t weight, int32_t iters, float tol, float k) {
    return QXBI_HOMO_REGRES_CFG{start, kind, weight, iters, tol, k};
}

// The status, the fitted H, the mean residual and a convergence flag (1 when the tolerance stopped
// the loop, 0 at the iteration limit).
struct Fit {
    QXB_ALG_STATUS st;
    float H[9];
    float mean;
    uint32_t conv;
};

// start is only needed for start mode 1, which reads H as input. Without it H starts at zero from
// the value-initialised Fit.
Fit RunFit(const std::vector<float>& p1, const std::vector<float>& p2, const QXBI_HOMO_REGRES_CFG& c,
           const float* start = nullptr) {
    const int n = static_cast<int>(p1.size() / 2);
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_HomoEstRegresBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    Fit f{};
    // H is both input and output, so the start is copied in before the call.
    if (start) std::memcpy(f.H, start, sizeof f.H);
    f.st = QXBI_HomoEstRegres_32f(p1.data(), p2.data(), n, f.H, &f.mean, &f.conv, &c, buf.p);
    return f;
}

// 80 pairs, every fifth one moved by 30 to 60 px.
void OutlierPairs(const double* H, std::vector<float>* p1, std::vector<float>* p2) {
    *p1 = SpreadPoints(80, 31);
    *p2 = MapAll(H, *p1);
    // Every pair gets 0.2 px noise.
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0, 0.2);
    std::uniform_real_distribution<double> off(30, 60);
    for (size_t i = 0; i < p2->size() / 2; ++i) {
        (*p2)[2 * i] += static_cast<float>(noise(rng));
        (*p2)[2 * i + 1] += static_cast<float>(noise(rng));
        // Pairs 2, 7, 12 and so on, 16 of the 80, also move right by 30 to 60 px and up by 30 to
        // 60 px.
        if (i % 5 == 2) {
            (*p2)[2 * i] += static_cast<float>(off(rng));
            (*p2)[2 * i + 1] -= static_cast<float>(off(rng));
        }
    }
}

TEST(HomoRegres, RobustWeightsRecoverWhereUniformDoesNot) {
    std::vector<float> p1, p2;
    OutlierPairs(kPersp, &p1, &p2);
    // Uniform weights let the 16 outliers pull the fit more than 3 px away; Huber must come within
    // 1.5 px and Tukey within 0.5 px.
    const Fit uni = RunFit(p1, p2, Cfg(0, 1, 1, 30, 1e-6f, 2.0f));
    const Fit hub = RunFit(p1, p2, Cfg(0, 1, 2, 50, 1e-6f, 1.345f));
    const Fit tuk = RunFit(p1, p2, Cfg(0, 1, 3, 50, 1e-6f, 4.685f));
    ASSERT_EQ(uni.st, 0u);
    ASSERT_EQ(hub.st, 0u);
    ASSERT_EQ(tuk.st, 0u);
    for (const Fit* f : {&uni, &hub, &tuk}) {
        EXPECT_EQ(f->H[8], 1.0f);
        EXPECT_TRUE(std::isfinite(f->mean));
    }
    EXPECT_GT(MaxMapDiff(uni.H, kPersp, p1), 3.0);
    EXPECT_LT(MaxMapDiff(hub.H, kPersp, p1), 1.5);
    EXPECT_LT(MaxMapDiff(tuk.H, kPersp, p1), 0.5);
    // Tukey must also stop on its tolerance within 50 iterations rather than run to the limit.
    EXPECT_EQ(tuk.conv, 1u);
}

TEST(HomoRegres, ModelsFitExactData) {
    const std::vector<float> p1 = SpreadPoints(20, 2);
    const double sim[9] = {0.8 * 0.8660254, 0.8 * 0.5, 40, -0.8 * 0.5, 0.8 * 0.8660254, -20, 0, 0, 1};
    struct Case {
        uint32_t kind;
        const double* H;
    } cases[] = {{1, kPersp}, {2, kAffine}, {3, sim}};
    for (const Case& c : cases) {
        const std::vector<float> p2 = MapAll(c.H, p1);
        for (uint32_t w : {1u, 2u, 3u}) {
            const Fit f = RunFit(p1, p2, Cfg(0, c.kind, w, 10, 1e-5f, 3.0f));
            ASSERT_EQ(f.st, 0u) << c.kind << " " << w;
            EXPECT_LT(MaxMapDiff(f.H, c.H, p1), 2e-2) << c.kind << " " << w;
            EXPECT_LT(f.mean, 2e-2f);
        }
    }
}

TEST(HomoRegres, HuberFailsOnAnExactMajority) {
    // Both sets are the same multiset of unit points (normalising maps the
    // identity); six of eight pairs fit the identity exactly, so from the
    // identity start the median residual is 0: every Huber weight is 0 and
    // the weighted system is singular, while Tukey keeps the exact pairs.
    const std::vector<float> p1 = {1, 0, -1, 0, 0, 1, 0, -1, 1, 0, -1, 0, 0, 1, 0, -1};
    std::vector<float> p2 = p1;
    // Swaps pair 6, (0, 1), with pair 7, (0, -1), so pairs 0 to 5 fit the identity exactly.
    std::swap(p2[12], p2[14]);
    std::swap(p2[13], p2[15]);
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Start mode 1 with the identity and the affine kind.
    const Fit hub = RunFit(p1, p2, Cfg(1, 2, 2, 5, 1e-6f, 1.345f), I);
    // The singular weighted system is reported as 0x10000000.
    EXPECT_EQ(hub.st, 0x10000000u);
    const Fit tuk = RunFit(p1, p2, Cfg(1, 2, 3, 5, 1e-6f, 4.685f), I);
    ASSERT_EQ(tuk.st, 0u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(tuk.H[i], I[i], 1e-5f) << i;
}

TEST(HomoRegres, CollinearSetsFail) {
    std::vector<float> line(16), good = SpreadPoints(8, 3);
    for (int i = 0; i < 8; ++i) {
        // Every point lies on one line of slope 2/3.
        line[2 * i] = 3.0f * i + 1;
        line[2 * i + 1] = 2.0f * i - 5;
    }
    float H[9] = {4, 4, 4, 4, 4, 4, 4, 4, 4};
    // The line is tried as the first set and then as the second; both must fail.
    for (int side = 0; side < 2; ++side) {
        const Fit f = RunFit(side == 0 ? line : good, side == 0 ? good : line, Cfg(0, 1, 1, 5, 1e-5f, 2), H);
        EXPECT_EQ(f.st, 0x10000000u);
        // Nothing was solved: H is as it came in.
        EXPECT_EQ(f.H[0], 4.0f);
    }
}

TEST(HomoRegres, SimilarityStartReadsOnlyItsFourParameters) {
    // Two starts that differ only in h3, h4, h6, h7 (with equal normalising
    // maps, scale 1 and no shift in the normalised frame they stay where
    // they are) give the same fit.
    // Both sets centred at 0 with mean distance 1: the normalising maps are
    // the identity, so the caller's H is the normalised start itself.
    const std::vector<float> p1 = {-1, 0, 1, 0, 0, 1, 0, -1};
    const std::vector<float> p2 = p1;
    const float a[9] = {1.0f, 0.05f, 0.0f, 9.0f, -3.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    const float b[9] = {1.0f, 0.05f, 0.0f, -4.0f, 7.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    // Start mode 1, similarity kind, Tukey, a single iteration and tolerance 0.
    const Fit fa = RunFit(p1, p2, Cfg(1, 3, 3, 1, 0.0f, 2.0f), a);
    const Fit fb = RunFit(p1, p2, Cfg(1, 3, 3, 1, 0.0f, 2.0f), b);
    ASSERT_EQ(fa.st, 0u);
    ASSERT_EQ(fb.st, 0u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(fa.H[i], fb.H[i]) << i;
    // A start that differs in h1 does change the weights and the fit.
    const float c[9] = {1.0f, 0.4f, 0.0f, 9.0f, -3.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<float> q2 = p2;
    // Moves the x of the first second point by 0.3.
    q2[0] += 0.3f;  // one imperfect pair, so weights matter
    const Fit ga = RunFit(p1, q2, Cfg(1, 3, 3, 1, 0.0f, 2.0f), a);
    const Fit gb = RunFit(p1, q2, Cfg(1, 3, 3, 1, 0.0f, 2.0f), b);
    const Fit gc = RunFit(p1, q2, Cfg(1, 3, 3, 1, 0.0f, 2.0f), c);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ga.H[i], gb.H[i]) << i;
    bool differs = false;
    for (int i = 0; i < 9; ++i) differs = differs || ga.H[i] != gc.H[i];
    // Starts a and c differ only in h1, a parameter the similarity start does read.
    EXPECT_TRUE(differs);
}

TEST(HomoRegres, IntegerFormEqualsFloatFormOnIntegerPoints) {
    std::vector<float> p1, p2;
    OutlierPairs(kAffine, &p1, &p2);
    std::vector<int32_t> a(p1.size()), b(p2.size());
    for (size_t i = 0; i < p1.size(); ++i) {
        a[i] = static_cast<int32_t>(std::lround(p1[i]));
        b[i] = static_cast<int32_t>(std::lround(p2[i]));
        // The floats are overwritten with the rounded values, so both forms fit identical data and
        // bitwise equality can be required.
        p1[i] = static_cast<float>(a[i]);
        p2[i] = static_cast<float>(b[i]);
    }
    const int n = static_cast<int>(a.size() / 2);
    for (uint32_t kind : {1u, 2u, 3u}) {
        const QXBI_HOMO_REGRES_CFG c = Cfg(0, kind, 3, 20, 1e-6f, 4.685f);
        const Fit f = RunFit(p1, p2, c);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32s(n, &bytes), 0u);
        ExactBuffer buf(bytes);
        Fit g{};
        g.st = QXBI_HomoEstRegres_32s(a.data(), b.data(), n, g.H, &g.mean, &g.conv, &c, buf.p);
        ASSERT_EQ(f.st, 0u);
        ASSERT_EQ(g.st, 0u);
        // memcmp demands bitwise equality of H, not nearness.
        EXPECT_EQ(std::memcmp(f.H, g.H, sizeof f.H), 0) << kind;
        EXPECT_EQ(f.mean, g.mean);
        EXPECT_EQ(f.conv, g.conv);
    }
}

TEST(HomoRegres, IterationLimitIsNotAFailure) {
    std::vector<float> p1, p2;
    OutlierPairs(kPersp, &p1, &p2);
    // A tolerance of 0 is never met (the test is strict).
    const Fit f = RunFit(p1, p2, Cfg(0, 1, 2, 3, 0.0f, 1.345f));
    EXPECT_EQ(f.st, 0u);
    EXPECT_EQ(f.conv, 0u);
    // Uniform weights: the first iteration repeats the start's solve, so any
    // tolerance above rounding ends it there.
    const Fit u = RunFit(p1, p2, Cfg(0, 1, 1, 10, 1e-3f, 1.0f));
    EXPECT_EQ(u.st, 0u);
    EXPECT_EQ(u.conv, 1u);
}

TEST(HomoRegres, CheckedArgumentsAndSizes) {
    const std::vector<float> p = SpreadPoints(6, 1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRegresBufferSize_32f(6, &bytes), 0u);
    ExactBuffer buf(bytes);
    float H[9], mean;
    uint32_t conv;
    const QXBI_HOMO_REGRES_CFG good = Cfg(0, 1, 1, 5, 1e-5f, 2);
    // A null config, null mean or null conv each give 0x10000014.
    EXPECT_EQ(QXBI_HomoEstRegres_32f(p.data(), p.data(), 6, H, &mean, &conv, nullptr, buf.p), 0x10000014u);
    EXPECT_EQ(QXBI_HomoEstRegres_32f(p.data(), p.data(), 6, H, nullptr, &conv, &good, buf.p), 0x10000014u);
    EXPECT_EQ(QXBI_HomoEstRegres_32f(p.data(), p.data(), 6, H, &mean, nullptr, &good, buf.p), 0x10000014u);
    EXPECT_EQ(QXBI_HomoEstRegres_32f(p.data(), p.data(), 3, H, &mean, &conv, &good, buf.p), 0x10000019u);
    // Refused configs: start 2, kinds 0 and 4, weights 0 and 4, and 0 iterations.
    const QXBI_HOMO_REGRES_CFG bad[] = {Cfg(2, 1, 1, 5, 0, 2), Cfg(0, 0, 1, 5, 0, 2), Cfg(0, 4, 1, 5, 0, 2),
                                        Cfg(0, 1, 0, 5, 0, 2), Cfg(0, 1, 4, 5, 0, 2), Cfg(0, 1, 1, 0, 0, 2)};
    for (const auto& c : bad)
        EXPECT_EQ(QXBI_HomoEstRegres_32f(p.data(), p.data(), 6, H, &mean, &conv, &c, buf.p), 0x10000019u);
    uint64_t s = 0;
    EXPECT_EQ(QXBI_HomoEstRegresBufferSize_32s(3, &s), 0x10000019u);
    EXPECT_EQ(QXBI_HomoEstRegresBufferSize_32s(4, nullptr), 0x10000014u);
    // 2^30 pairs overflow the row count as in the least-squares size query.
    EXPECT_EQ(QXBI_HomoEstRegresBufferSize_32f(1 << 30, &s), 0x10000015u);
    _QXBI_HomoEstRegresBufferSize_32s(100, &s);
    uint64_t t = 0;
    _QXBI_HomoEstRegresBufferSize_32f(100, &t);
    // The integer and float forms need the same scratch size.
    EXPECT_EQ(s, t);
    uint64_t pr = 0;
    // The query takes no counts, so the scratch is a fixed 15232 bytes.
    QXBI_PerspectRemoveBufferSize(&pr);
    EXPECT_EQ(pr, 15232u);
}

// ---------------------------------------------------------------------------
// Perspective removal

// The bilinear rule in the test: floor/ceil neighbours, single precision,
// truncation, 0 outside or for a non-finite position.
uint8_t Sample(const std::vector<uint8_t>& img, int W, int Hh, float u, float v) {
    if (!std::isfinite(u) || !std::isfinite(v)) return 0;
    // For an integral u, floor and ceil are equal and row() reads the pixel directly, which avoids
    // dividing by x1 - x0 = 0.
    const float x0 = std::floor(u), x1 = std::ceil(u), y0 = std::floor(v), y1 = std::ceil(v);
    // The ceiling must be inside the image, so u in (W - 1, W) already gives 0; that is the
    // last-column case tested below.
    if (x0 < 0 || y0 < 0 || x1 >= W || y1 >= Hh) return 0;
    auto at = [&](float x, float y) { return static_cast<float>(img[static_cast<size_t>(y) * W + x]); };
    auto row = [&](float y) {
        return x1 == x0 ? at(x0, y) : at(x0, y) * (x1 - u) / (x1 - x0) + at(x1, y) * (u - x0) / (x1 - x0);
    };
    const float val = y1 == y0 ? row(y0) : (y1 - v) / (y1 - y0) * row(y0) + (v - y0) / (y1 - y0) * row(y1);
    // The value is truncated, not rounded, so 199.9 gives 199.
    return static_cast<uint8_t>(static_cast<int>(val));
}

// status and ret are the output flag and the return value of the removal, both 1 on success; H is
// the estimated map, which sends output pixels to source positions.
struct Warp {
    int32_t status;
    int32_t ret;
    float H[9];
    std::vector<uint8_t> dst;
};

Warp RunWarp(const std::vector<float>& dstPts, const std::vector<float>& srcPts, const std::vector<uint8_t>& src, int W,
             int Hh, int dw, int dh) {
    // The scratch is sized by the library's constant.
    ExactBuffer buf(QXBI_PERSPECT_REMOVE_BUFFER_SIZE);
    Warp w{};
    // The 0xAB fill shows which pixels the call wrote; the refusal tests expect it untouched.
    w.dst.assign(static_cast<size_t>(dw) * dh, 0xAB);
    // The pair count comes from dstPts. The image rows have strides W and dw, so both images are
    // tightly packed.
    w.ret = QXBI_PerspectRemove(dstPts.data(), srcPts.data(), static_cast<int32_t>(dstPts.size() / 2), src.data(), W,
                                QXBI_SIZE{W, Hh}, dw, QXBI_SIZE{dw, dh}, w.H, w.dst.data(), &w.status, buf.p);
    return w;
}

std::vector<uint8_t> RandomImage(int W, int Hh) {
    std::vector<uint8_t> img(static_cast<size_t>(W) * Hh);
    // A fixed seed gives the same image in every test.
    std::mt19937 rng(3);
    for (auto& v : img) v = static_cast<uint8_t>(rng() & 0xFF);
    return img;
}

TEST(PerspectRemove, BitExactAgainstBilinearRule) {
    const int W = 80, Hh = 60;
    const std::vector<uint8_t> src = RandomImage(W, Hh);
    // The corners of the 32 by 32 output, matched to an irregular quadrilateral in the source.
    const std::vector<float> dstPts = {0, 0, 31, 0, 31, 31, 0, 31};
    const std::vector<float> srcPts = {10.3f, 5.7f, 70.2f, 12.1f, 66.8f, 55.4f, 4.9f, 50.2f};
    const Warp w = RunWarp(dstPts, srcPts, src, W, Hh, 32, 32);
    ASSERT_EQ(w.status, 1);
    EXPECT_EQ(w.ret, 1);
    EXPECT_EQ(w.H[8], 1.0f);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float p[2] = {static_cast<float>(x), static_cast<float>(y)};
            float q[2];
            _QXBI_HomographTransform_32f(p, w.H, q);
            ASSERT_EQ(w.dst[static_cast<size_t>(y) * 32 + x], Sample(src, W, Hh, q[0], q[1])) << x << "," << y;
        }
}

TEST(PerspectRemove, IntegralPositionsAndTheLastColumn) {
    const int W = 20, Hh = 16;
    const std::vector<uint8_t> src = RandomImage(W, Hh);
    // A pure shift by (12, 8) whose normalisation is exact: output pixel
    // (x, y) reads source (x + 12, y + 8) on integral coordinates.
    const std::vector<float> dstPts = {-1, -1, 1, -1, 1, 1, -1, 1};
    // dst (-1, -1) goes to src (11, 7), a shift of (12, 8); output columns 8 and 9 map to source
    // 20 and 21, past column 19.
    const std::vector<float> srcPts = {11, 7, 13, 7, 13, 9, 11, 9};
    const Warp w = RunWarp(dstPts, srcPts, src, W, Hh, 10, 10);
    ASSERT_EQ(w.status, 1);
    int integral = 0, outside = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const float p[2] = {static_cast<float>(x), static_cast<float>(y)};
            float q[2];
            _QXBI_HomographTransform_32f(p, w.H, q);
            const uint8_t got = w.dst[static_cast<size_t>(y) * 10 + x];
            EXPECT_EQ(got, Sample(src, W, Hh, q[0], q[1]));
            const int sx = static_cast<int>(std::lround(q[0])), sy = static_cast<int>(std::lround(q[1]));
            // Only positions that are exactly integral are compared to the raw source pixel.
            if (q[0] == static_cast<float>(sx) && q[1] == static_cast<float>(sy) && sx < W && sy < Hh) {
                EXPECT_EQ(got, src[static_cast<size_t>(sy) * W + sx]);
                ++integral;
            }
            // Positions past the last source column or row give 0.
            if (q[0] > W - 1 || q[1] > Hh - 1) {
                EXPECT_EQ(got, 0);
                ++outside;
            }
        }
    EXPECT_GT(integral, 0);
    EXPECT_GT(outside, 0);
}

TEST(PerspectRemove, NonFinitePositionsGiveZero) {
    const int W = 40, Hh = 40;
    // A constant 200 image, so any 0 in the output comes from a position outside the source or one
    // that is not finite.
    const std::vector<uint8_t> src(static_cast<size_t>(W) * Hh, 200);
    // A strong perspective whose horizon crosses the output.
    const std::vector<float> dstPts = {0, 0, 30, 0, 30, 30, 0, 30};
    const std::vector<float> srcPts = {5, 5, 35, 5, 30, 25, 10, 25};
    const Warp w = RunWarp(dstPts, srcPts, src, W, Hh, 64, 64);
    ASSERT_EQ(w.status, 1);
    int zeros = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float p[2] = {static_cast<float>(x), static_cast<float>(y)};
            float q[2];
            _QXBI_HomographTransform_32f(p, w.H, q);
            const uint8_t want = Sample(src, W, Hh, q[0], q[1]);
            ASSERT_EQ(w.dst[static_cast<size_t>(y) * 64 + x], want);
            zeros += want == 0;
        }
    EXPECT_GT(zeros, 0);
}

TEST(PerspectRemove, RefusesPairCountsOutsideTheScratch) {
    const std::vector<uint8_t> src(100, 9);
    // Three pairs are too few and 65 are too many for the scratch; both set status and ret to 0
    // and leave the 0xAB fill.
    for (int n : {3, 65}) {
        std::vector<float> pts = SpreadPoints(n, 2);
        const Warp w = RunWarp(pts, pts, src, 10, 10, 8, 8);
        EXPECT_EQ(w.status, 0) << n;
        EXPECT_EQ(w.ret, 0);
        for (uint8_t v : w.dst) EXPECT_EQ(v, 0xAB);
    }
    // 64 pairs fit.
    std::vector<float> pts = SpreadPoints(64, 2);
    const Warp w = RunWarp(pts, pts, src, 10, 10, 8, 8);
    EXPECT_EQ(w.status, 1);
    // A failed estimate (all source points equal) leaves dst untouched.
    std::vector<float> same(8, 2.0f);
    // Four identical source points make the estimate fail; status is 0 and no pixel is written.
    const Warp f = RunWarp(SpreadPoints(4, 2), same, src, 10, 10, 8, 8);
    EXPECT_EQ(f.status, 0);
    for (uint8_t v : f.dst) EXPECT_EQ(v, 0xAB);
}

}  // namespace
