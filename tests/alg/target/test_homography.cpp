// Homography estimators (least squares, RANSAC, calibration kinds), point
// mapping, transfer distance, 2-D transform conversions and buffer sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"
#include "qxbm_matrix.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"

namespace {

using qxtest::ExactBuffer;
using qxtest::MapAll;
using qxtest::MaxMapDiff;
using qxtest::SpreadPoints;

// Rounds x up to the next multiple of 128, as the size test expects each scratch segment to be
// padded: R(40) = 128, R(4000) = 4096, R(0) = 0.
uint64_t R(uint64_t x) { return (x + 127) / 128 * 128; }

// Double-precision solve of the normalised system with h8 = 1: the oracle
// for noisy pairs.
void OracleH(const std::vector<float>& p1, const std::vector<float>& p2, double H[9]) {
    // Pairs are interleaved x, y, so p1 and p2 hold 2n floats each and n is the pair count; p2
    // must be at least as long as p1.
    const int n = static_cast<int>(p1.size() / 2);
    // Moves the centroid to the origin and scales so the mean distance from it is sqrt(2); o
    // receives the moved points and T the 3x3 map that produces them from the originals.
    auto norm = [n](const std::vector<float>& p, std::vector<double>& o, qxtest::Dense& T) {
        double cx = 0, cy = 0;
        for (int i = 0; i < n; ++i) {
            cx += p[2 * i];
            cy += p[2 * i + 1];
        }
        cx /= n;
        cy /= n;
        double d = 0;
        for (int i = 0; i < n; ++i) d += std::hypot(p[2 * i] - cx, p[2 * i + 1] - cy);
        // A mean distance of 10 gives s = 1.41421 / 10 = 0.141, so a point 10 px from the centroid
        // lands about 1.41 from the origin.
        const double s = std::sqrt(2.0) / (d / n);
        o.resize(p.size());
        for (int i = 0; i < n; ++i) {
            o[2 * i] = s * (p[2 * i] - cx);
            o[2 * i + 1] = s * (p[2 * i + 1] - cy);
        }
        // Row-major T = [s 0 -s*cx; 0 s -s*cy; 0 0 1], so T * (x, y, 1) = (s(x - cx), s(y - cy),
        // 1), the same values written to o.
        T = qxtest::Dense(3, 3, {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1});
    };
    std::vector<double> a, b;
    qxtest::Dense T1, T2;
    norm(p1, a, T1);
    norm(p2, b, T2);
    // A is a row-major 2n by 8 matrix for h0..h7, with one right-hand side entry per row.
    std::vector<double> A, rhs(2 * n);
    for (int i = 0; i < n; ++i) {
        const double x = a[2 * i], y = a[2 * i + 1], u = b[2 * i], v = b[2 * i + 1];
        // From u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), multiplying out gives h0 x + h1 y + h2
        // - h6 u x - h7 u y = u; the second row does the same for v with h3..h5.
        A.insert(A.end(), {x, y, 1, 0, 0, 0, -u * x, -u * y});
        A.insert(A.end(), {0, 0, 0, x, y, 1, -v * x, -v * y});
        rhs[2 * i] = u;
        rhs[2 * i + 1] = v;
    }
    double x[8];
    // Column-pivoting QR gives the least-squares solution of the overdetermined system; with four
    // pairs the system is square and the fit is exact.
    qxtest::eigen::solveColPivQr(A.data(), 2 * n, 8, rhs.data(), x);
    const qxtest::Dense Hn(3, 3, {x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], 1});
    qxtest::Dense T2inv(3, 3);
    qxtest::eigen::inverse3(T2.data(), T2inv.data());
    // Hn maps normalised first points to normalised second points, so T2^-1 Hn T1 maps the
    // original coordinates.
    const qxtest::Dense Hd = T2inv * Hn * T1;
    // Dividing by Hd(2,2) restores h8 = 1, the convention every estimator result is compared in; i
    // / 3 and i % 3 walk the matrix in row-major order.
    for (int i = 0; i < 9; ++i) H[i] = Hd(i / 3, i % 3) / Hd(2, 2);
}

struct Model {
    const char* name;
    double H[9];
};

// The tests below pick models by index (2 rotscale, 3 affine, 4 perspective), so reordering this
// table changes what they test. rotscale is a 30 degree rotation scaled by 0.8.
const Model kModels[] = {
    {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"translation", {1, 0, 37.5, 0, 1, -12.25, 0, 0, 1}},
    {"rotscale", {0.8 * 0.8660254, -0.8 * 0.5, 40, 0.8 * 0.5, 0.8 * 0.8660254, -20, 0, 0, 1}},
    {"affine", {1.1, 0.25, 15, -0.15, 0.9, 30, 0, 0, 1}},
    {"perspective", {0.9, 0.12, 30, -0.08, 1.05, 20, 6e-4, -4e-4, 1}},
};

// One enumerator per estimator entry point that RunEstimator dispatches to; kLs32sExact rounds the
// points to integers before the integer solve.
enum class Est { kLs32f, kLs32sExact, kLs64f, kCalibLs, kRansac32f, kRansac64f, kCalibRansac };

// Gives the labels for SCOPED_TRACE. The final return only keeps the compiler from warning about a
// missing return, because each enumerator already returns inside the switch.
const char* EstName(Est e) {
    switch (e) {
        case Est::kLs32f:
            return "Ls32f";
        case Est::kLs32sExact:
            return "Ls32s";
        case Est::kLs64f:
            return "Ls64f";
        case Est::kCalibLs:
            return "CalibLs";
        case Est::kRansac32f:
            return "Ransac32f";
        case Est::kRansac64f:
            return "Ransac64f";
        case Est::kCalibRansac:
            return "CalibRansac";
    }
    return "?";
}

// Runs one estimator on the pairs; returns true on success with H (as double).
bool RunEstimator(Est e, const std::vector<float>& p1, const std::vector<float>& p2, double Hout[9]) {
    // p2 is read with the same count, so it must hold as many pairs as p1.
    const int n = static_cast<int>(p1.size() / 2);
    uint64_t bytes = 0;
    // The float forms write Hf, which is widened into Hout after the switch; the double forms copy
    // Hd and return early.
    float Hf[9] = {};
    double Hd[9] = {};
    bool ok = false;
    switch (e) {
        case Est::kLs32f: {
            // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in
            // functions returning void.
            EXPECT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
            ExactBuffer b(bytes);
            ok = QXBI_HomoEstLs_32f(p1.data(), p2.data(), n, Hf, b.p) == 0;
            break;
        }
        case Est::kLs32sExact: {
            std::vector<int32_t> a(p1.size()), c(p2.size());
            for (size_t i = 0; i < p1.size(); ++i) {
                // lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
                a[i] = static_cast<int32_t>(std::lround(p1[i]));
                c[i] = static_cast<int32_t>(std::lround(p2[i]));
            }
            EXPECT_EQ(QXBI_HomoEstLsBufferSize_32s(n, &bytes), 0u);
            ExactBuffer b(bytes);
            ok = QXBI_HomoEstLs_32s(a.data(), c.data(), n, Hf, b.p) == 0;
            break;
        }
        case Est::kLs64f: {
            // The underscore forms return no status from the size query, and the 64f estimator
            // reports success as 1, the reverse of the checked forms' 0.
            _QXBI_HomoEstLsBufferSize_64f(n, &bytes);
            ExactBuffer b(bytes);
            ok = _QXBI_HomoEstLs_64f(p1.data(), p2.data(), n, Hd, b.p) == 1;
            std::copy(Hd, Hd + 9, Hout);
            return ok;
        }
        case Est::kCalibLs: {
            EXPECT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
            ExactBuffer b(bytes);
            // Kind 1 is the full homography, as the calibration test shows for perspective data;
            // the calibration form takes the plain least-squares scratch size.
            ok = QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, 1, Hf, b.p) == 0;
            break;
        }
        case Est::kRansac32f:
        case Est::kCalibRansac: {
            EXPECT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
            ExactBuffer b(bytes);
            // Reseeding std::srand before each run makes every run start from the same C library
            // random state, so results repeat from run to run.
            std::srand(7);
            // The trailing arguments are the iteration limit (50), threshold (0.5) and ratio
            // (0.9), in the order used by the CheckedArguments table.
            ok = (e == Est::kRansac32f
                      ? QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, Hf, 50, b.p, 0.5f, 0.9f)
                      : QXBI_CalibHomoEstRansac_32f(p1.data(), p2.data(), n, 1, Hf, 50, b.p, 0.5f, 0.9f)) == 0;
            break;
        }
        case Est::kRansac64f: {
            // The 64f RANSAC uses the scratch size of the unchecked 32f RANSAC query; there is no
            // separate 64f size query here.
            _QXBI_HomoEstRansacBufferSize_32f(n, &bytes);
            ExactBuffer b(bytes);
            std::srand(7);
            ok = _QXBI_HomoEstRansac_64f(p1.data(), p2.data(), n, Hd, 50, b.p, 0.5, 0.9) == 1;
            std::copy(Hd, Hd + 9, Hout);
            return ok;
        }
    }
    for (int i = 0; i < 9; ++i) Hout[i] = Hf[i];
    return ok;
}

// Every estimator, every model, 4 to 500 pairs: exact data gives H to float
// precision with h8 = 1 exactly.
TEST(HomographyTable, ExactPairsEveryEstimatorAndModel) {
    // kLs32sExact is left out because exactly mapped points are not integral; the noisy test
    // covers it on rounded points.
    const Est ests[] = {Est::kLs32f, Est::kLs64f, Est::kCalibLs, Est::kRansac32f, Est::kRansac64f, Est::kCalibRansac};
    for (const Model& m : kModels) {
        // Four is the smallest pair count accepted, since three is rejected elsewhere. Seeding
        // with 11 + n gives every size its own point set.
        for (int n : {4, 5, 54, 500}) {
            const std::vector<float> p1 = SpreadPoints(n, 11u + static_cast<uint32_t>(n));
            const std::vector<float> p2 = MapAll(m.H, p1);
            for (Est e : ests) {
                SCOPED_TRACE(std::string(m.name) + " " + EstName(e) + " n=" + std::to_string(n));
                double H[9];
                ASSERT_TRUE(RunEstimator(e, p1, p2, H));
                // This is exact equality: the estimators divide by h8, so it comes back as exactly
                // 1 rather than merely close to 1.
                EXPECT_EQ(H[8], 1.0);
                // Points lie within 640 px: float rounding of the solve moves
                // them by far less than a hundredth of a pixel.
                const double tol = (e == Est::kLs64f || e == Est::kRansac64f) ? 2e-3 : 1e-2;
                EXPECT_LT(MaxMapDiff(H, m.H, p1), tol);
            }
        }
    }
}

// Noisy pairs (and the 32s form on rounded points) against the
// double-precision solve of the same normalised system.
TEST(HomographyTable, NoisyPairsMatchDoubleSolve) {
    // Fixed seeds make the noise, and therefore the oracle and the tolerances, reproducible; the
    // noise has sigma 0.7 px.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 0.7);
    for (const Model& m : kModels) {
        for (int n : {5, 54, 500}) {
            const std::vector<float> p1 = SpreadPoints(n, 3u + static_cast<uint32_t>(n));
            std::vector<float> p2 = MapAll(m.H, p1);
            // Only the second points get noise, so the first points stay the well-spread set that
            // the map is measured on.
            for (float& v : p2) v += static_cast<float>(noise(rng));
            double ref[9];
            // The oracle solves the same normalised h8 = 1 system as the estimators, so
            // differences come from float rounding and not from the model.
            OracleH(p1, p2, ref);
            for (Est e : {Est::kLs32f, Est::kLs64f, Est::kCalibLs}) {
                SCOPED_TRACE(std::string(m.name) + " " + EstName(e) + " n=" + std::to_string(n));
                double H[9];
                ASSERT_TRUE(RunEstimator(e, p1, p2, H));
                // The double estimator must match within 1e-3; the float forms within 2e-2.
                EXPECT_LT(MaxMapDiff(H, ref, p1), e == Est::kLs64f ? 1e-3 : 2e-2);
            }
            // The integer form on the rounded points against the oracle of those.
            std::vector<float> r1(p1.size()), r2(p2.size());
            // The rounded values are also stored back as floats, so the integer estimator and its
            // oracle see identical coordinates.
            for (size_t i = 0; i < p1.size(); ++i) {
                r1[i] = static_cast<float>(std::lround(p1[i]));
                r2[i] = static_cast<float>(std::lround(p2[i]));
            }
            double refInt[9], H[9];
            OracleH(r1, r2, refInt);
            SCOPED_TRACE(std::string(m.name) + " Ls32s n=" + std::to_string(n));
            ASSERT_TRUE(RunEstimator(Est::kLs32sExact, r1, r2, H));
            EXPECT_EQ(H[8], 1.0);
            EXPECT_LT(MaxMapDiff(H, refInt, r1), 2e-2);
        }
    }
}

// The 32s normalisation sums in 64 bits: 30000 points near 1e5 have
// coordinate sums beyond the int32 range and still give the translation
// (32-bit sums would move the centroid by 2^32 / n, about 143000).
TEST(HomographyLs, IntegerSumsBeyond32Bits) {
    // The x coordinates sum to about 30000 * 100200, or 3.0e9, which is more than the int32
    // maximum of about 2.15e9.
    const int n = 30000;
    std::vector<int32_t> a(2 * n), b(2 * n);
    for (int i = 0; i < n; ++i) {
        // x cycles over 400 values and y over 300 with different strides, so the points are not
        // collinear. b is a pure shift by (+64, -128).
        a[2 * i] = 100000 + (i * 37) % 400;
        a[2 * i + 1] = 100000 + (i * 91) % 300;
        b[2 * i] = a[2 * i] + 64;
        b[2 * i + 1] = a[2 * i + 1] - 128;
    }
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32s(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    float H[9];
    ASSERT_EQ(QXBI_HomoEstLs_32s(a.data(), b.data(), n, H, buf.p), 0u);
    // Checks the first, a middle and the last pair.
    for (int i : {0, 777, 29999}) {
        int32_t q[2];
        ASSERT_EQ(QXBI_HomographTransform_32s(&a[2 * i], H, q), 0u);
        // Single precision at 1e5 leaves errors of some pixels; a wrapped
        // centroid would miss by about 1e5.
        EXPECT_NEAR(q[0], b[2 * i], 25);
        EXPECT_NEAR(q[1], b[2 * i + 1], 25);
    }
}

TEST(HomographyLs, CheckedArgumentsAndFailures) {
    const std::vector<float> p1 = SpreadPoints(6, 1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(6, &bytes), 0u);
    ExactBuffer buf(bytes);
    // Every entry is 5, so a write to H would show.
    float H[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    // A null first point set, a null H and a null scratch buffer each give 0x10000014.
    EXPECT_EQ(QXBI_HomoEstLs_32f(nullptr, p1.data(), 6, H, buf.p), 0x10000014u);
    EXPECT_EQ(QXBI_HomoEstLs_32f(p1.data(), p1.data(), 6, nullptr, buf.p), 0x10000014u);
    EXPECT_EQ(QXBI_HomoEstLs_32f(p1.data(), p1.data(), 6, H, nullptr), 0x10000014u);
    // Three pairs are below the four a homography needs, which gives 0x10000019 rather than the
    // null-pointer status.
    EXPECT_EQ(QXBI_HomoEstLs_32f(p1.data(), p1.data(), 3, H, buf.p), 0x10000019u);
    // All second points equal: the normal matrix is singular, H untouched.
    std::vector<float> same(12, 3.0f);
    // A degenerate system gives 0x10000000, a status separate from both argument errors.
    EXPECT_EQ(QXBI_HomoEstLs_32f(p1.data(), same.data(), 6, H, buf.p), 0x10000000u);
    EXPECT_EQ(H[0], 5.0f);
}

TEST(HomographySizes, LayoutsAndChecks) {
    for (int n : {4, 5, 54, 500}) {
        const uint64_t un = static_cast<uint64_t>(n);
        uint64_t ls32 = 0, ls64 = 0, got = 0;
        // These least-squares sizes are for a 2n by 8 system, the shape of the homography rows.
        _QXBM_LeastSquareBufferSize_32f(2 * n, 8, &ls32);
        _QXBM_LeastSquareBufferSize_64f(2 * n, 8, &ls64);
        _QXBI_HomoEstLsBufferSize_32f(n, &got);
        // For n = 4 this is 3*128 + R(256) = 384 + 256 = 640 bytes plus the solver's size. The 32s
        // form shares the 32f layout.
        EXPECT_EQ(got, 3 * R(8 * un) + R(64 * un) + ls32);
        _QXBI_HomoEstLsBufferSize_32s(n, &got);
        EXPECT_EQ(got, 3 * R(8 * un) + R(64 * un) + ls32);
        // The 128n term is not padded, unlike the other segments; for n = 5 it is 2*128 + 640 +
        // 128 + ls64.
        const uint64_t l64 = 2 * R(8 * un) + 128 * un + R(16 * un) + ls64;
        _QXBI_HomoEstLsBufferSize_64f(n, &got);
        EXPECT_EQ(got, l64);
        _QXBI_HomoEstRansacBufferSize_32f(n, &got);
        // The RANSAC scratch holds the 64f least-squares scratch (at least 128 bytes) after three
        // padded segments; for n = 4 those segments take 2*128 + 128 = 384 bytes.
        EXPECT_EQ(got, 2 * R(8 * un) + R(4 * un) + std::max<uint64_t>(l64, 128));
    }
    uint64_t s = 0;
    // A null output pointer gives 0x10000014, and three pairs give 0x10000019 from both size
    // queries.
    EXPECT_EQ(QXBI_HomoEstLsBufferSize_32f(4, nullptr), 0x10000014u);
    EXPECT_EQ(QXBI_HomoEstLsBufferSize_32f(3, &s), 0x10000019u);
    EXPECT_EQ(QXBI_HomoEstRansacBufferSize_32f(3, &s), 0x10000019u);
    // 2n rows beyond the solver's int32 count: reported, never a wrapped size.
    EXPECT_EQ(QXBI_HomoEstLsBufferSize_32f(std::numeric_limits<int32_t>::max(), &s), 0x10000015u);
    // 2^30 pairs give 2^31 rows, one more than INT32_MAX, so the query is refused.
    EXPECT_EQ(QXBI_HomoEstRansacBufferSize_32f(1 << 30, &s), 0x10000015u);
    // 2^30 - 1 pairs give 2^31 - 2 rows, which still fits, so the query succeeds.
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32s((1 << 30) - 1, &s), 0u);
    // 64 * (2^30 - 1) is about 6.9e10, far past 2^32, so passing this check shows the size is
    // computed in 64 bits.
    EXPECT_GT(s, 64ull * ((1 << 30) - 1));
}

// ---------------------------------------------------------------------------
// RANSAC

struct OutlierSet {
    // Pairs as in the other helpers. inlier is 1 for each pair left on the exact map and 0 for
    // each displaced one.
    std::vector<float> p1, p2;
    std::vector<int> inlier;
};

OutlierSet MakeOutliers(int n, double frac, const double H[9], uint32_t seed) {
    OutlierSet s;
    s.p1 = SpreadPoints(n, seed);
    s.p2 = MapAll(H, s.p1);
    s.inlier.assign(static_cast<size_t>(n), 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> off(40, 120), sign(0, 1);
    // The count is truncated: n = 100 and frac = 0.3 give 30. When bad is 0 the loop does not run,
    // so the division below is never by zero.
    const int bad = static_cast<int>(n * frac);
    // Outliers after the four corners, spread through the set.
    for (int k = 0; k < bad; ++k) {
        // For n = 100 and bad = 30 the indices run from 4 (k = 0) to 4 + 29*96/30 = 96 in steps of
        // 3 or 4, so no pair is displaced twice.
        const int i = 4 + (k * (n - 4)) / bad;
        s.inlier[static_cast<size_t>(i)] = 0;
        // Each coordinate moves 40 to 120 px with a random sign. The sign and offset draws consume
        // rng in this order, so reordering them changes the outlier set.
        s.p2[2 * i] += static_cast<float>(sign(rng) < 0.5 ? -off(rng) : off(rng));
        s.p2[2 * i + 1] += static_cast<float>(sign(rng) < 0.5 ? -off(rng) : off(rng));
    }
    return s;
}

TEST(HomographyRansac, GrossOutliersGiveTheInliersAndTheirRefit) {
    // The perspective model.
    const double* Ht = kModels[4].H;
    const OutlierSet s = MakeOutliers(100, 0.3, Ht, 21);
    const int n = 100;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    std::srand(1234);
    float H[9];
    // 500 iterations, a 2 px threshold and ratio 0.6; the 70 inliers out of 100 are enough to pass
    // that ratio.
    ASSERT_EQ(QXBI_HomoEstRansac_32f(s.p1.data(), s.p2.data(), n, H, 500, buf.p, 2.0f, 0.6f), 0u);
    EXPECT_EQ(H[8], 1.0f);
    // The pairs that H accepts are exactly the constructed inliers.
    std::vector<float> in1, in2;
    for (int i = 0; i < n; ++i) {
        float q[2];
        _QXBI_HomographTransform_32f(&s.p1[2 * i], H, q);
        // 1 px separates the classes cleanly, since each outlier is at least 40 px off in both
        // coordinates.
        const bool close = std::hypot(q[0] - s.p2[2 * i], q[1] - s.p2[2 * i + 1]) < 1.0;
        EXPECT_EQ(close ? 1 : 0, s.inlier[static_cast<size_t>(i)]) << i;
        if (s.inlier[static_cast<size_t>(i)]) {
            in1.insert(in1.end(), {s.p1[2 * i], s.p1[2 * i + 1]});
            in2.insert(in2.end(), {s.p2[2 * i], s.p2[2 * i + 1]});
        }
    }
    // And H is the least-squares refit of those inliers.
    double ref[9];
    OracleH(in1, in2, ref);
    EXPECT_LT(MaxMapDiff(H, ref, s.p1), 1e-2);
    // The double form finds the same consensus.
    double Hd[9];
    // The same seed lets the double form start from the same random state; the scratch is reused
    // because the 64f form is sized by the same RANSAC query.
    std::srand(1234);
    ASSERT_EQ(_QXBI_HomoEstRansac_64f(s.p1.data(), s.p2.data(), n, Hd, 500, buf.p, 2.0, 0.6), 1);
    EXPECT_LT(MaxMapDiff(Hd, ref, s.p1), 1e-2);
}

TEST(HomographyRansac, RatioZeroRunsNothingAndRatioOneNeedsFullConsensus) {
    // The affine model.
    const double* Ht = kModels[3].H;
    const int n = 40;
    const std::vector<float> p1 = SpreadPoints(n, 8);
    const std::vector<float> p2 = MapAll(Ht, p1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    // Sentinel 7 shows the zeros below were written by the call.
    float H[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    std::srand(3);
    // Ratio 0 fails at once and zeroes H, both for the plain and for the calibration form.
    EXPECT_EQ(QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, 100, buf.p, 1.0f, 0.0f), 0x10000000u);
    for (float v : H) EXPECT_EQ(v, 0.0f);
    float Hc[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(QXBI_CalibHomoEstRansac_32f(p1.data(), p2.data(), n, 2, Hc, 100, buf.p, 1.0f, 0.0f), 0x10000000u);
    for (float v : Hc) EXPECT_EQ(v, 0.0f);
    double Hd[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    // The 64f form reports the same failure as 0 and also zeroes Hd.
    EXPECT_EQ(_QXBI_HomoEstRansac_64f(p1.data(), p2.data(), n, Hd, 100, buf.p, 1.0, 0.0), 0);
    for (double v : Hd) EXPECT_EQ(v, 0.0);
    // Ratio 1: one iteration; perfect data is a full consensus.
    std::srand(3);
    ASSERT_EQ(QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, 100, buf.p, 1.0f, 1.0f), 0u);
    EXPECT_LT(MaxMapDiff(H, Ht, p1), 1e-2);
    std::srand(3);
    ASSERT_EQ(QXBI_CalibHomoEstRansac_32f(p1.data(), p2.data(), n, 2, Hc, 100, buf.p, 1.0f, 1.0f), 0u);
    EXPECT_LT(MaxMapDiff(Hc, Ht, p1), 1e-2);
    // One outlier: no full consensus, a failure that still hands back the
    // evaluated four-point hypothesis.
    std::vector<float> bad = p2;
    // Moves the x of pair 20 by 50 px, well past the 1 px threshold.
    bad[2 * 20] += 50;
    std::srand(3);
    EXPECT_EQ(QXBI_HomoEstRansac_32f(p1.data(), bad.data(), n, H, 100, buf.p, 1.0f, 1.0f), 0x10000000u);
    // h8 = 1, as opposed to the zeros of the ratio-0 case, shows a normalised hypothesis was
    // written.
    EXPECT_EQ(H[8], 1.0f);
}

TEST(HomographyRansac, NoConsensusReturnsLastHypothesisAsFailure) {
    // Every pair is displaced at random: no four-point fit explains 90 %.
    const int n = 30;
    const std::vector<float> p1 = SpreadPoints(n, 4);
    std::vector<float> p2 = SpreadPoints(n, 99);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    float H[9] = {};
    std::srand(11);
    // 20 iterations, a 0.5 px threshold and ratio 0.9.
    EXPECT_EQ(QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, 20, buf.p, 0.5f, 0.9f), 0x10000000u);
    // Even on failure H carries a fitted hypothesis, which the check on h8 = 1 shows.
    EXPECT_EQ(H[8], 1.0f);
    double Hd[9] = {};
    std::srand(11);
    EXPECT_EQ(_QXBI_HomoEstRansac_64f(p1.data(), p2.data(), n, Hd, 20, buf.p, 0.5, 0.9), 0);
    EXPECT_EQ(Hd[8], 1.0);
}

// Every first point has y = 50, so each four-point sample is degenerate and no hypothesis is ever
// evaluated.
TEST(HomographyRansac, CollinearFirstPointsAreNeverFitted) {
    const int n = 12;
    std::vector<float> p1(2 * n), p2(2 * n);
    for (int i = 0; i < n; ++i) {
        p1[2 * i] = 10.0f + 7.0f * i;  // one horizontal line
        p1[2 * i + 1] = 50.0f;
        p2[2 * i] = 3.0f * i;  // second points in general position
        p2[2 * i + 1] = static_cast<float>((i * i) % 17);
    }
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    float H[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::srand(2);
    EXPECT_EQ(QXBI_HomoEstRansac_32f(p1.data(), p2.data(), n, H, 30, buf.p, 1.0f, 0.5f), 0x10000000u);
    // With no hypothesis evaluated, H is zeroed rather than left at its 9s.
    for (float v : H) EXPECT_EQ(v, 0.0f);
}

// The unchecked forms with fewer than four pairs cannot draw a sample: they
// fail at once (H zeros) instead of redrawing forever.
TEST(HomographyRansac, FewerThanFourPairsFailAtOnce) {
    const std::vector<float> p = SpreadPoints(3, 1);
    uint64_t bytes = 0;
    // The unchecked size query rejects nothing; it is given 4 so the buffer has a valid size.
    _QXBI_HomoEstRansacBufferSize_32f(4, &bytes);
    ExactBuffer buf(bytes);
    float H[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // The unchecked forms report failure as 0 and write zeros, shown here by h8.
    EXPECT_EQ(_QXBI_HomoEstRansac_32f(p.data(), p.data(), 3, H, 10, buf.p, 1.0f, 0.5f), 0);
    EXPECT_EQ(H[8], 0.0f);
    double Hd[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(_QXBI_HomoEstRansac_64f(p.data(), p.data(), 3, Hd, 10, buf.p, 1.0, 0.5), 0);
    EXPECT_EQ(Hd[8], 0.0);
    float Hc[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(_QXBI_CalibHomoEstRansac_32f(p.data(), p.data(), 3, 1, Hc, 10, buf.p, 1.0f, 0.5f), 0);
    EXPECT_EQ(Hc[8], 0.0f);
}

TEST(HomographyRansac, CheckedArguments) {
    const std::vector<float> p = SpreadPoints(8, 1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(8, &bytes), 0u);
    ExactBuffer buf(bytes);
    float H[9];
    struct Case {
        const float* a;
        int n;
        float* h;
        int iters;
        float thr, ratio;
        // The status that both checked RANSAC forms must return for the case.
        uint32_t want;
    } cases[] = {
        {nullptr, 8, H, 10, 1, 0.5f, 0x10000014u},  {p.data(), 8, nullptr, 10, 1, 0.5f, 0x10000014u},
        {p.data(), 3, H, 10, 1, 0.5f, 0x1000001Au}, {p.data(), 8, H, 10, 0, 0.5f, 0x10000019u},
        {p.data(), 8, H, 0, 1, 0.5f, 0x10000019u},  {p.data(), 8, H, 10, 1, -0.1f, 0x10000019u},
        {p.data(), 8, H, 10, 1, 1.1f, 0x10000019u},
    };
    for (const Case& c : cases) {
        // The plain and the calibration forms must apply identical checks; the second point set is
        // always valid.
        EXPECT_EQ(QXBI_HomoEstRansac_32f(c.a, p.data(), c.n, c.h, c.iters, buf.p, c.thr, c.ratio), c.want);
        EXPECT_EQ(QXBI_CalibHomoEstRansac_32f(c.a, p.data(), c.n, 1, c.h, c.iters, buf.p, c.thr, c.ratio), c.want);
    }
}

// ---------------------------------------------------------------------------
// Calibration kinds

TEST(CalibHomography, KindsFitTheirModels) {
    const int n = 6;
    const std::vector<float> p1 = SpreadPoints(n, 17);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstLsBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    // Translation with the similarity kind.
    const double T[9] = {1, 0, 12.5, 0, 1, -7.25, 0, 0, 1};
    std::vector<float> p2 = MapAll(T, p1);
    float H[9];
    // Only four of the six pairs are passed, with kind 3; a translation is a similarity, so every
    // entry must match within 2e-4.
    ASSERT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), 4, 3, H, buf.p), 0u);
    const float want[9] = {1, 0, 12.5f, 0, 1, -7.25f, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(H[i], want[i], 2e-4f) << i;
    // Affine data with the affine kind: h6 = h7 = 0.
    p2 = MapAll(kModels[3].H, p1);
    // Kind 2 must keep the perspective terms at zero, not just small.
    ASSERT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, 2, H, buf.p), 0u);
    EXPECT_NEAR(H[6], 0.0f, 1e-8f);
    EXPECT_NEAR(H[7], 0.0f, 1e-8f);
    EXPECT_LT(MaxMapDiff(H, kModels[3].H, p1), 1e-2);
    // Perspective data: kinds 0 and 7 fit a full homography, like kind 1.
    p2 = MapAll(kModels[4].H, p1);
    // Kinds 0 and 7 behave like kind 1 on perspective data.
    for (uint32_t kind : {0u, 1u, 7u}) {
        ASSERT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, kind, H, buf.p), 0u);
        EXPECT_LT(MaxMapDiff(H, kModels[4].H, p1), 1e-2) << kind;
    }
    // The similarity of rotated, scaled data.
    p2 = MapAll(kModels[2].H, p1);
    ASSERT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), n, 3, H, buf.p), 0u);
    // Kind 3 keeps the rotation-scale form h0 = h4 and h1 = -h3.
    EXPECT_NEAR(H[0], H[4], 1e-5f);
    EXPECT_NEAR(H[1], -H[3], 1e-5f);
    EXPECT_LT(MaxMapDiff(H, kModels[2].H, p1), 1e-2);
    // Three pairs give 0x10000019 and a null second set gives 0x10000014.
    EXPECT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), p2.data(), 3, 1, H, buf.p), 0x10000019u);
    EXPECT_EQ(QXBI_CalibHomoEstLs_32f(p1.data(), nullptr, n, 1, H, buf.p), 0x10000014u);
}

// ---------------------------------------------------------------------------
// Mapping, distance, conversions

TEST(HomographyTransform, RoundingSaturationAndChecks) {
    // H halves both coordinates.
    const float H[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1};
    int32_t q[2] = {};
    const int32_t p[2] = {5, -5};
    // (5, -5) maps to (2.5, -2.5), which round away from zero to (3, -3); the unchecked and
    // checked forms agree.
    _QXBI_HomographTransform_32s(p, H, q);
    EXPECT_EQ(q[0], 3);
    EXPECT_EQ(q[1], -3);
    EXPECT_EQ(QXBI_HomographTransform_32s(p, H, q), 0u);
    EXPECT_EQ(q[0], 3);
    EXPECT_EQ(q[1], -3);
    // Beyond the int32 range: checked form refuses with q untouched,
    // unchecked saturates.
    const float big[9] = {1e10f, 0, 0, 0, -1e10f, 0, 0, 0, 1};
    const int32_t one[2] = {1, 1};
    q[0] = q[1] = 77;
    // The checked form refuses with 0x10000000 and leaves q at 77.
    EXPECT_EQ(QXBI_HomographTransform_32s(one, big, q), 0x10000000u);
    EXPECT_EQ(q[0], 77);
    // The unchecked form clamps each coordinate to the nearer int32 limit.
    _QXBI_HomographTransform_32s(one, big, q);
    EXPECT_EQ(q[0], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(q[1], std::numeric_limits<int32_t>::min());
    const float inf = std::numeric_limits<float>::infinity();
    const float hinf[9] = {inf, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(QXBI_HomographTransform_32s(one, hinf, q), 0x10000000u);
    // w below the epsilon: refused, q untouched.
    const float flat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1e-8f};
    const float pf[2] = {0, 0}, pp0[2] = {1, 1};
    float qf[2] = {4, 4};
    EXPECT_EQ(QXBI_HomographTransform_32f(pf, flat, qf), 0x10000000u);
    EXPECT_EQ(qf[0], 4.0f);
    EXPECT_EQ(QXBI_HomographTransform_32f(nullptr, flat, qf), 0x10000014u);
    // A mapped position that is not finite (an infinite element, or one that
    // overflows) is refused with q untouched, as the integer form does.
    const float hbig[9] = {1e30f, 0, 0, 0, 1, 0, 0, 0, 1};
    const float far[2] = {1e10f, 1};
    // inf * 0 gives NaN at (0, 0) and inf at (1, 1); 1e30 * 1e10 = 1e40 exceeds the float range.
    // All three are refused.
    for (const auto& c : {std::make_pair(hinf, pf), std::make_pair(hinf, pp0), std::make_pair(hbig, far)}) {
        qf[0] = qf[1] = 4;
        EXPECT_EQ(QXBI_HomographTransform_32f(c.second, c.first, qf), 0x10000000u);
        EXPECT_EQ(qf[0], 4.0f);
        EXPECT_EQ(qf[1], 4.0f);
    }
    // For (2, 3): x' = 2*2 + 1 = 5, y' = 2*3 - 1 = 5 and w = 0.5*2 + 1 = 2, so the result is (2.5,
    // 2.5).
    const float persp[9] = {2, 0, 1, 0, 2, -1, 0.5f, 0, 1};
    const float pp[2] = {2, 3};
    ASSERT_EQ(QXBI_HomographTransform_32f(pp, persp, qf), 0u);
    EXPECT_FLOAT_EQ(qf[0], 5.0f / 2.0f);
    EXPECT_FLOAT_EQ(qf[1], 5.0f / 2.0f);
}

TEST(HomographyDistance, MeanTransferDistance) {
    const std::vector<float> p = SpreadPoints(10, 6);
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float d = -1;
    // The identity on identical sets gives exactly 0.
    ASSERT_EQ(QXBI_HomographEstimateDistL2_32f(p.data(), p.data(), 10, I, &d), 0u);
    EXPECT_EQ(d, 0.0f);
    // Second set shifted by (3, 4): every distance is 5.
    std::vector<float> q = p;
    for (size_t i = 0; i < q.size(); i += 2) {
        q[i] += 3;
        q[i + 1] += 4;
    }
    ASSERT_EQ(QXBI_HomographEstimateDistL2_32f(p.data(), q.data(), 10, I, &d), 0u);
    EXPECT_NEAR(d, 5.0f, 1e-4f);
    std::vector<int32_t> pi(p.size()), qi(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        // The integer points need not be distinct or spread; each second point is shifted by (3,
        // 4), so each distance is again 5.
        pi[i] = static_cast<int32_t>(i * 13 % 97);
        qi[i] = pi[i] + (i % 2 == 0 ? 3 : 4);
    }
    ASSERT_EQ(QXBI_HomographEstimateDistL2_32s(pi.data(), qi.data(), 10, I, &d), 0u);
    EXPECT_NEAR(d, 5.0f, 1e-5f);
    // Three pairs, and also an h8 of 1e-9, give the argument status 0x10000019 rather than the
    // failure status.
    EXPECT_EQ(QXBI_HomographEstimateDistL2_32f(p.data(), q.data(), 3, I, &d), 0x10000019u);
    const float small8[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1e-9f};
    EXPECT_EQ(QXBI_HomographEstimateDistL2_32f(p.data(), q.data(), 10, small8, &d), 0x10000019u);
    // The first two rows are proportional, so the determinant is 0 and there is no inverse: the
    // call fails and leaves d at 9.
    const float singular[9] = {1, 2, 0, 2, 4, 0, 0, 0, 1};
    d = 9;
    EXPECT_EQ(QXBI_HomographEstimateDistL2_32f(p.data(), q.data(), 10, singular, &d), 0x10000000u);
    EXPECT_EQ(d, 9.0f);
    // A second point that H^-1 sends to infinity: no finite mean, a failure.
    const float persp[9] = {1, 0, 0, 0, 1, 0, 0.01f, 0, 1};
    std::vector<float> atInf = p;
    // H^-1 = [1 0 0; 0 1 0; -0.01 0 1]: w = 0 at u = 100.
    atInf[0] = 100;
    EXPECT_EQ(QXBI_HomographEstimateDistL2_32f(p.data(), atInf.data(), 10, persp, &d), 0x10000000u);
    EXPECT_EQ(d, 9.0f);
}

TEST(Trans2D, RoundTripsAndDegenerateAngles) {
    // Each row is one parameter vector for the conversion; the identity's vector is {1, 0, 0, 0,
    // 1, 0}.
    const float cases[][6] = {
        {1.5f, 10, -4, 0.3f, 0.9f, 0.05f},
        {0.7f, -3, 8, -2.0f, 1.2f, -0.1f},
        {2.0f, 1, 2, 1.5707964f, 1.0f, 0.0f},  // theta = pi/2: cos vanishes
        {1.0f, 0, 0, 0.0f, 1.0f, 0.0f},        // identity
    };
    for (const auto& v : cases) {
        float H[9], back[6];
        ASSERT_EQ(QXBI_Trans2DToHomo_32f(v, H), 0u);
        ASSERT_EQ(QXBI_HomoToTrans2D_32f(H, back), 0u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(std::isfinite(back[i]));
            // The tolerance grows with magnitude: 2e-5 * (1 + |v|), which allows 2.2e-4 for a
            // component of 10.
            EXPECT_NEAR(back[i], v[i], 2e-5f * (1 + std::fabs(v[i]))) << i;
        }
    }
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float v[6];
    ASSERT_EQ(QXBI_HomoToTrans2D_32f(I, v), 0u);
    const float want[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], want[i]) << i;
    // The rows are equal, so the determinant is 0 and the call fails. An h8 of 1e-9 gives the
    // argument status instead, as in the distance test.
    const float sing[9] = {1, 1, 0, 1, 1, 0, 0, 0, 1};
    EXPECT_EQ(QXBI_HomoToTrans2D_32f(sing, v), 0x10000000u);
    const float small8[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1e-9f};
    EXPECT_EQ(QXBI_HomoToTrans2D_32f(small8, v), 0x10000019u);
    const float zeroScale[6] = {0, 0, 0, 0, 1, 0};
    float H[9];
    // A zero first element is a failure (0x10000000), not an argument error; a null vector gives
    // 0x10000014.
    EXPECT_EQ(QXBI_Trans2DToHomo_32f(zeroScale, H), 0x10000000u);
    EXPECT_EQ(QXBI_Trans2DToHomo_32f(nullptr, H), 0x10000014u);
}

}  // namespace
