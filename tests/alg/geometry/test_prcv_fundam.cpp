// Homography, projection-matrix and fundamental-matrix estimation,
// triangulation and match correction on exact and noisy synthetic scenes,
// against OpenCV and exact relations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <random>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"
#include "prm_test_util.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"

using qxtest::ExactBuffer;

namespace {

using qxtest::Dense;
using Mat3 = Dense;   // 3 x 3
using Mat34 = Dense;  // 3 x 4
namespace eigen = qxtest::eigen;

// Returns a fresh 3 x 3 inverse of m; the homography tests use it to map points from the second
// image back into the first.
Mat3 inverseOf(const Mat3& m) {
    Mat3 inv(3, 3);
    eigen::inverse3(m.data(), inv.data());
    return inv;
}

// RAII guard that pins the RANSAC seed for the lifetime of a test scope, so a run with the same
// data repeats bit for bit.
struct FixedSeed {
    explicit FixedSeed(int64_t s) { qx::geometry::ransacSeedOverride().store(s); }
    // Stores -1 on destruction so the pinned seed does not outlive the scope and leak into later
    // tests.
    ~FixedSeed() { qx::geometry::ransacSeedOverride().store(-1); }
};

// Two cameras looking at random points in front of both.
struct Scene {
    // p1 and p2 are the 3 x 4 cameras K[I|0] and K[R|t]; both are built the same way on every
    // call, so scenes drawn from one generator share their cameras.
    Mat34 p1, p2;
    // Flat arrays: x3 holds X, Y, Z per point, and x1 and x2 hold u, v per point, so point i sits
    // at 3i in x3 and at 2i in the image arrays.
    std::vector<double> x3, x1, x2;  // 3-D points, their images in camera 1 and 2
};

// Projects n random points through both cameras and optionally adds Gaussian pixel noise of
// standard deviation noise. A noisy call draws extra numbers from rng, so it changes every later
// draw, not only the noise.
Scene makeScene(int n, std::mt19937& rng, double noise = 0) {
    Scene s;
    // Intrinsics with focal lengths 600 and 590 and principal point (320, 240); for example X =
    // (0, 0, 4) projects in camera 1 to (1280, 960, 4), which is (320, 240).
    const Mat3 k(3, 3, {600, 0, 320, 0, 590, 240, 0, 0, 1});
    const Dense axis = Dense::vec({0.2, 1, 0.1}).normalized();
    Mat3 r(3, 3);
    // A rotation of 0.1 rad about the normalized axis; together with t it forms the second
    // camera's pose, a mostly sideways baseline of about half a unit.
    eigen::angleAxisRotation(0.1, axis.data(), r.data());
    const Dense t = Dense::vec({-0.5, 0.05, 0.1});
    const Mat3 kr = k * r;
    const Dense kt = k * t;
    // The left 3 x 3 block of p1 is K and its last column stays zero; p2 gets K·R and K·t.
    s.p1 = Mat34(3, 4);
    s.p2 = Mat34(3, 4);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            s.p1(i, j) = k(i, j);
            s.p2(i, j) = kr(i, j);
        }
        s.p2(i, 3) = kt[i];
    }
    // X in [-2, 2], Y in [-1.5, 1.5] and depth in [3, 6], so every point lies in front of both
    // cameras.
    std::uniform_real_distribution<double> u(-1, 1), z(3, 6);
    // The standard deviation must be positive even when noise is 0, so 1 is used there; in that
    // case e is never drawn from.
    std::normal_distribution<double> e(0, noise > 0 ? noise : 1);
    for (int i = 0; i < n; ++i) {
        // Drawn depth first, then y and x (the order the fixtures were made in).
        const double xz = z(rng), xy = u(rng) * 1.5, xx = u(rng) * 2;
        const double x[4] = {xx, xy, xz, 1};
        double a[3], b[3];
        eigen::product34(s.p1.data(), x, a);
        eigen::product34(s.p2.data(), x, b);
        s.x3.insert(s.x3.end(), {x[0], x[1], x[2]});
        // Dehomogenizes by the third coordinate. The noise draws happen only when noise > 0, so an
        // exact scene consumes exactly three draws per point.
        s.x1.insert(s.x1.end(), {a[0] / a[2] + (noise > 0 ? e(rng) : 0), a[1] / a[2] + (noise > 0 ? e(rng) : 0)});
        s.x2.insert(s.x2.end(), {b[0] / b[2] + (noise > 0 ? e(rng) : 0), b[1] / b[2] + (noise > 0 ? e(rng) : 0)});
    }
    return s;
}

// Points of a random plane's homography.
Mat3 randomH(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    // Close to a scaled identity, with up to ±20 pixels of translation and small perspective
    // terms. The last entry is exactly 1, so an estimate divided by its own h22 can be compared
    // entry by entry.
    return Mat3(3, 3,
                {1.2 + 0.1 * u(rng), 0.1 * u(rng), 20 * u(rng), 0.1 * u(rng), 0.9 + 0.1 * u(rng), 20 * u(rng),
                 3e-4 * u(rng), 3e-4 * u(rng), 1});
}

// Applies h to each (x, y) pair of in and writes the dehomogenized images to out, which is resized
// to in's length. An odd trailing value is left at its resized default.
void mapPoints(const Mat3& h, const std::vector<double>& in, std::vector<double>* out) {
    out->resize(in.size());
    for (size_t i = 0; i < in.size() / 2; ++i) {
        const Dense p = h * Dense::vec({in[2 * i], in[2 * i + 1], 1});
        (*out)[2 * i] = p[0] / p[2];
        (*out)[2 * i + 1] = p[1] / p[2];
    }
}

// Algebraic epipolar residual |x2ᵀ F x1| for an F of either float or double type. It is zero for
// exact pairs but is not a pixel distance.
template <class T>
double epipolarResidual(const T* f, const double* x1, const double* x2) {
    const Dense a = Dense::vec({x1[0], x1[1], 1}), b = Dense::vec({x2[0], x2[1], 1});
    const Mat3 fm = Dense::of(f, 3, 3);
    return std::fabs(dot(b, fm * a));
}

// ---------------------------------------------------------------------------
TEST(PrcvHomography, DltReproducesTheTruthAndBothTwinsAgree) {
    std::mt19937 rng(1);
    // n = 4 is the smallest count the DLT accepts; 200 checks that many rows are still solved to
    // full precision.
    for (int n : {4, 5, 20, 200}) {
        const Mat3 h = randomH(rng);
        std::uniform_real_distribution<double> u(0, 640);
        std::vector<double> p1(2 * n), p2;
        for (auto& v : p1) v = u(rng);
        mapPoints(h, p1, &p2);
        uint64_t bytes = 0;
        // Every Process call needs a scratch buffer sized by the matching BufferSize call for the
        // same n and type.
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(n, &bytes), 0);
        ExactBuffer buf(bytes, 3);
        double out[9];
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_Process_64f(p1.data(), p2.data(), n, out, buf.get()), 0);
        // The output is only defined up to scale, so it is divided by out[8] before being compared
        // with h, whose own h22 is 1. The tolerance is relative to each entry's size.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i] / out[8], h.data()[i], 1e-7 * (1 + std::fabs(h.data()[i])));
        // The float twin runs on the same points rounded to float, and its result is compared with
        // the double result rather than with the truth.
        std::vector<float> f1(p1.begin(), p1.end()), f2(p2.begin(), p2.end());
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(n, &bytes), 0);
        ExactBuffer bf(bytes, 1);
        float of[9];
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_Process_32f(f1.data(), f2.data(), n, of, bf.get()), 0);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(of[i] / of[8], out[i] / out[8], 2e-3 * (1 + std::fabs(h.data()[i])));
    }
    // Eight zeros are enough to cover four pairs. Three pairs are below the minimum and give
    // -4001; a null second point array gives -21.
    double p[8] = {}, o[9];
    ExactBuffer b(4096);
    EXPECT_EQ(PRCV_FUNDAM_FindHomographyDLT_Process_64f(p, p, 3, o, b.get()), -4001);
    EXPECT_EQ(PRCV_FUNDAM_FindHomographyDLT_Process_64f(p, nullptr, 4, o, b.get()), -21);
    uint64_t bytes = 0;
    // At n = 10 the RANSAC buffer is the larger of the DLT and MLE buffers plus 80 elements (8 per
    // pair) and a fixed tail: 116 bytes for float and 216 for double.
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f(10, &bytes), 0);
    uint64_t d = 0, m = 0;
    PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(10, &d);
    PRCV_FUNDAM_FindHomographyMLE_BufferSize_32f(10, &m);
    EXPECT_EQ(bytes, std::max(d, m) + 80 * 4 + 116);
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(10, &bytes), 0);
    PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(10, &d);
    PRCV_FUNDAM_FindHomographyMLE_BufferSize_64f(10, &m);
    EXPECT_EQ(bytes, std::max(d, m) + 80 * 8 + 216);
}

// Sizes whose 2n rows of the linear system leave 32 bits: -22, with the
// doubling done without overflow (UBSan watches it).
TEST(PrcvFundamSizes, CountsWhoseDoubledRowsOverflowAreRefused) {
    using SizeFn = PR_STATUS (*)(int32_t, uint64_t*);
    // Each size query whose linear system has two rows per pair or point, for both element types.
    const SizeFn fns[] = {
        PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f,
        PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f,
        PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f,
        PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f,
        PRCV_FUNDAM_FindProjectionDLT_BufferSize_32f,
        PRCV_FUNDAM_FindProjectionDLT_BufferSize_64f,
        PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_32f,
        PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_64f,
        PRCV_Triangulation_BufferSize_32f,
        PRCV_Triangulation_BufferSize_64f,
    };
    // INT32_MAX / 2 + 1 doubled is 2^31, one more than INT32_MAX, so both counts overflow once
    // doubled.
    for (int32_t n : {INT32_MAX / 2 + 1, INT32_MAX}) {
        for (SizeFn fn : fns) {
            // A sentinel of 7 shows that a refused query leaves the output untouched.
            uint64_t bytes = 7;
            EXPECT_EQ(fn(n, &bytes), -22) << n;
            EXPECT_EQ(bytes, 7u);
        }
    }
}

// Points all on one line in either image leave H undetermined (every H whose
// rows vanish on the line fits them): -26, H untouched, instead of a matrix
// that sends the data to infinity. A thin but two-dimensional spread is still
// solved.
template <class T>
void dltOnLines() {
    // A fixed seed, so the line points and h are the same on every run.
    std::mt19937 rng(21);
    const Mat3 h = randomH(rng);
    std::uniform_real_distribution<double> u(0, 640);
    // One scenario: the pair count, how far the points lie from the line, which image holds the
    // line, and the status the DLT must return.
    struct Case {
        int n;
        double spread;   // distance of the points from the line y = 0.5·x + 5
        bool mapSecond;  // the line is in the second image
        int status;
    };
    // Four collinear cases with 6 and 20 pairs, in each image, and one case whose points lie 20
    // pixels off the line on alternating sides, which must be solved.
    const Case cases[] = {
        {6, 0, false, -26}, {20, 0, false, -26}, {6, 0, true, -26}, {20, 0, true, -26}, {20, 20, false, 0}};
    for (const Case& c : cases) {
        std::vector<double> line(2 * c.n), other(2 * c.n);
        for (int i = 0; i < c.n; ++i) {
            const double x = u(rng);
            line[2 * i] = x;
            // Odd and even indices are pushed to opposite sides of the line, so spread 0 gives
            // exactly collinear points and spread 20 gives two parallel lines.
            line[2 * i + 1] = 0.5 * x + 5 + (i % 2 ? c.spread : -c.spread);
        }
        // To put the line in the second image, the points are mapped by H⁻¹ and the two arrays are
        // swapped below, so p2 = H·p1 still holds in both layouts.
        mapPoints(c.mapSecond ? inverseOf(h) : h, line, &other);
        const std::vector<T> a(line.begin(), line.end()), b(other.begin(), other.end());
        const T* p1 = c.mapSecond ? b.data() : a.data();
        const T* p2 = c.mapSecond ? a.data() : b.data();
        uint64_t bytes = 0;
        // Sevens as sentinels; a refused call must leave all nine untouched.
        T out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        int st;
        // The element size selects the entry point at compile time, so one template body serves
        // both twins.
        if constexpr (sizeof(T) == 4) {
            ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(c.n, &bytes), 0);
            ExactBuffer buf(bytes, 1);
            st = PRCV_FUNDAM_FindHomographyDLT_Process_32f(p1, p2, c.n, out, buf.get());
        } else {
            ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(c.n, &bytes), 0);
            ExactBuffer buf(bytes, 1);
            st = PRCV_FUNDAM_FindHomographyDLT_Process_64f(p1, p2, c.n, out, buf.get());
        }
        EXPECT_EQ(st, c.status) << c.n << " " << c.spread << " " << c.mapSecond;
        if (c.status != 0) {
            for (T v : out) EXPECT_EQ(v, 7);
        } else {
            // The float tolerance is 1e-2 relative, against 1e-7 for double, because the input
            // coordinates are rounded to float.
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(out[i] / out[8], h.data()[i],
                            (sizeof(T) == 4 ? 1e-2 : 1e-7) * (1 + std::fabs(h.data()[i])));
        }
    }
}

TEST(PrcvHomography, DltOfPointsOnOneLineIsRefused) {
    dltOnLines<float>();
    dltOnLines<double>();
}

TEST(PrcvHomography, MleAndOpenCvOnNoisyData) {
    // One homography and 60 pairs whose second-image points carry Gaussian noise of 0.7 pixel;
    // clean keeps the exact images.
    std::mt19937 rng(2);
    const Mat3 h = randomH(rng);
    const int n = 60;
    std::uniform_real_distribution<double> u(0, 640);
    std::normal_distribution<double> e(0, 0.7);
    std::vector<double> p1(2 * n), p2, clean;
    for (auto& v : p1) v = u(rng);
    mapPoints(h, p1, &clean);
    p2 = clean;
    for (auto& v : p2) v += e(rng);
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(n, &bytes), 0);
    ExactBuffer db(bytes);
    double hd[9];
    // The DLT result seeds the MLE below.
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_Process_64f(p1.data(), p2.data(), n, hd, db.get()), 0);
    std::vector<cv::Point2d> c1, c2;
    for (int i = 0; i < n; ++i) c1.emplace_back(p1[2 * i], p1[2 * i + 1]), c2.emplace_back(p2[2 * i], p2[2 * i + 1]);
    // Method 0 makes OpenCV fit all points by least squares without outlier rejection, so it is
    // the reference for the same kind of fit.
    const cv::Mat hcv = cv::findHomography(c1, c2, 0);
    auto q1 = p1, q2 = p2;
    double hm[9];
    // The MLE refines hm in place and also overwrites q1 and q2 with corrected points, so it works
    // on copies.
    std::copy(hd, hd + 9, hm);
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyMLE_BufferSize_64f(n, &bytes), 0);
    ExactBuffer mb(bytes, 5);
    // Refinement starts from the DLT estimate already written into hm.
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyMLE_Process_64f(q1.data(), q2.data(), n, hm, mb.get()), 0);
    Mat3 ours(3, 3), theirs(3, 3);
    for (int i = 0; i < 9; ++i) ours.data()[i] = hm[i] / hm[8], theirs.data()[i] = hcv.at<double>(i / 3, i % 3);
    std::vector<double> a, b;
    mapPoints(ours, p1, &a);
    mapPoints(theirs, p1, &b);
    for (int i = 0; i < 2 * n; ++i) {
        EXPECT_NEAR(a[i], b[i], 0.7);      // within the noise
        EXPECT_NEAR(a[i], clean[i], 1.0);  // and near the truth
    }
    // The returned pairs are exactly consistent with the returned H.
    std::vector<double> chk;
    mapPoints(ours, q1, &chk);
    for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(q2[i], chk[i], 1e-9);
    // On consistent data the start cost is 0: one step, undone.
    auto e1 = p1, e2 = clean;
    double he[9];
    for (int i = 0; i < 9; ++i) he[i] = h.data()[i];
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyMLE_Process_64f(e1.data(), e2.data(), n, he, mb.get()), 0);
    // Exact equality: with a zero starting cost, no step may change h.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(he[i], h.data()[i]);
    // Three pairs are refused with -4001 even after a successful call.
    EXPECT_EQ(PRCV_FUNDAM_FindHomographyMLE_Process_64f(e1.data(), e2.data(), 3, he, mb.get()), -4001);
}

struct RansacCase {
    std::vector<double> p1, p2;
    std::vector<bool> inlier;
};

// Builds n noisy pairs under a fresh random homography. A deterministic subset, chosen from each
// index alone, is pushed far off the model; inlier records which pairs were not moved.
RansacCase outlierData(int n, double outlierShare, std::mt19937& rng, Mat3* h) {
    *h = randomH(rng);
    RansacCase c;
    // Outliers move 40 to 200 pixels on each axis with a random sign, far beyond the 3-pixel
    // threshold; inliers get noise of 0.3 pixel.
    std::uniform_real_distribution<double> u(0, 640), far(40, 200), sgn(-1, 1);
    std::normal_distribution<double> e(0, 0.3);
    c.p1.resize(2 * n);
    for (auto& v : c.p1) v = u(rng);
    mapPoints(*h, c.p1, &c.p2);
    for (int i = 0; i < n; ++i) {
        // The choice depends only on i and outlierShare, so the set of outliers does not depend on
        // rng.
        const bool out = (i * 7919 % 100) < outlierShare * 100;
        c.inlier.push_back(!out);
        if (out) {
            c.p2[2 * i] += far(rng) * (sgn(rng) > 0 ? 1 : -1);
            c.p2[2 * i + 1] += far(rng) * (sgn(rng) > 0 ? 1 : -1);
        } else {
            c.p2[2 * i] += e(rng);
            c.p2[2 * i + 1] += e(rng);
        }
    }
    return c;
}

TEST(PrcvHomography, RansacFindsTheInliersInInputOrder) {
    std::mt19937 rng(3);
    const FixedSeed seed(12345);
    for (double share : {0.3, 0.6}) {
        Mat3 h(3, 3);
        const int n = 120;
        const RansacCase c = outlierData(n, share, rng, &h);
        // RANSAC reorders and corrects its input arrays in place, so the originals in c are kept
        // for comparison.
        auto p1 = c.p1, p2 = c.p2;
        uint64_t bytes = 0;
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(n, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        double out[9];
        int32_t count = 0;
        // A threshold of 3 pixels and confidence 0.999; count receives the number of inliers.
        ASSERT_EQ(
            PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(p1.data(), p2.data(), n, out, &count, buf.get(), 3.0, 0.999),
            0);
        const int truth = static_cast<int>(std::count(c.inlier.begin(), c.inlier.end(), true));
        EXPECT_EQ(count, truth) << share;
        // The first count pairs are the inliers' first-image points, in order
        // (corrected by the refinement, so near the originals).
        int k = 0;
        // Walks the inputs in order and skips the outliers; returned slot k must hold the k-th
        // inlier.
        for (int i = 0; i < n && k < count; ++i) {
            if (!c.inlier[i]) continue;
            EXPECT_NEAR(p1[2 * k], c.p1[2 * i], 2.0);
            ++k;
        }
        Mat3 ours(3, 3);
        for (int i = 0; i < 9; ++i) ours.data()[i] = out[i] / out[8];
        // The entry-wise error, normalized by h22, must stay below 5 % of h's largest entry.
        EXPECT_LT((ours - h).maxAbs(), 0.05 * h.maxAbs());
        // After the refinement the returned pairs fit the returned H exactly;
        // the rest of the arrays is unchanged.
        std::vector<double> first(p1.begin(), p1.begin() + 2 * count), mapped;
        const Mat3 raw = Dense::of(out, 3, 3);
        mapPoints(raw, first, &mapped);
        for (int i = 0; i < 2 * count; ++i) EXPECT_NEAR(p2[i], mapped[i], 1e-9);
        // Past the inliers, the first-image array still holds its original values at the same
        // positions.
        for (int i = 2 * count; i < 2 * n; ++i) EXPECT_EQ(p1[i], c.p1[i]);
        // A fixed seed repeats the result.
        auto r1 = c.p1, r2 = c.p2;
        double again[9];
        int32_t count2 = 0;
        // The same seed, the same inputs and the reused buffer must give the same count and a
        // bitwise equal H.
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(r1.data(), r2.data(), n, again, &count2, buf.get(), 3.0,
                                                               0.999),
                  0);
        EXPECT_EQ(count2, count);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(again[i], out[i]);
    }
    // n = 4: one iteration on pairs 0..3; all consistent.
    Mat3 h = randomH(rng);
    // Four points spread over the image, no three of them collinear, so one minimal sample gives
    // an exact model.
    std::vector<double> p1 = {10, 10, 500, 20, 30, 400, 600, 450}, p2;
    mapPoints(h, p1, &p2);
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f(4, &bytes), 0);
    ExactBuffer b4(bytes, 2);
    std::vector<float> f1(p1.begin(), p1.end()), f2(p2.begin(), p2.end());
    float hf[9];
    int32_t c4 = 0;
    // Float twin with a 1-pixel threshold; all four pairs must be inliers.
    ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_Process_32f(f1.data(), f2.data(), 4, hf, &c4, b4.get(), 1.0f, 0.99f), 0);
    EXPECT_EQ(c4, 4);
    // Confidence 0 ends after the first accepted model, confidence 1 runs
    // every draw; both find the consistent four.
    for (float conf : {0.0f, 1.0f}) {
        f1.assign(p1.begin(), p1.end());
        f2.assign(p2.begin(), p2.end());
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_Process_32f(f1.data(), f2.data(), 4, hf, &c4, b4.get(), 1.0f, conf),
                  0);
        EXPECT_EQ(c4, 4);
    }
    // Four collinear points give no usable model.
    std::vector<float> l1 = {0, 0, 1, 1, 2, 2, 3, 3}, l2 = l1;
    // Points on the diagonal y = x in both images are degenerate; RANSAC reports -1.
    EXPECT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_Process_32f(l1.data(), l2.data(), 4, hf, &c4, b4.get(), 1.0f, 0.99f),
              -1);
    // Three pairs are below the minimal sample and give -4001.
    EXPECT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_Process_32f(f1.data(), f2.data(), 3, hf, &c4, b4.get(), 1.0f, 0.99f),
              -4001);
}

TEST(PrcvHomography, RansacBound) {
    // updateBound takes the current bound, the inlier count, the total, the sample size and the
    // confidence, and lowers the bound in place.
    int32_t bound = 2000;
    qx::geometry::updateBound(&bound, 100, 100, 4, 0.99);  // all inliers: r = 1
    EXPECT_EQ(bound, 0);
    bound = 2000;
    qx::geometry::updateBound(&bound, 50, 100, 4, 0.0);  // confidence 0
    EXPECT_EQ(bound, 0);
    bound = 2000;
    qx::geometry::updateBound(&bound, 50, 100, 4, 1.0);  // confidence 1 never lowers it
    EXPECT_EQ(bound, 2000);
    bound = 2000;
    qx::geometry::updateBound(&bound, 50, 100, 4, 0.99);
    // Inlier ratio 0.5 and sample size 4: 1 - 0.5^4 = 0.9375, ln 0.01 / ln 0.9375 ≈ 71.36, and
    // rounding gives 71.
    EXPECT_EQ(bound, static_cast<int32_t>(0.5 + std::log(0.01) / std::log(1 - std::pow(0.5, 4))));
    const int32_t before = bound;
    // A 10 % inlier ratio would need far more draws than 71, but the bound is kept.
    qx::geometry::updateBound(&bound, 10, 100, 4, 0.99);  // never grows
    EXPECT_EQ(bound, before);
}

// ---------------------------------------------------------------------------
TEST(PrcvProjection, DltMleRansac) {
    std::mt19937 rng(4);
    // An exact scene of 80 points; the DLT recovers camera 2 from its image points and the 3-D
    // points.
    const Scene s = makeScene(80, rng);
    const int n = 80;
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionDLT_BufferSize_64f(n, &bytes), 0);
    ExactBuffer buf(bytes, 7);
    double p[12];
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionDLT_Process_64f(s.x2.data(), s.x3.data(), n, p, buf.get()), 0);
    // Both matrices are normalized by their last entry, which removes the free scale.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(p[i] / p[11], s.p2.data()[i] / s.p2.data()[11],
                    1e-6 * (1 + std::fabs(s.p2.data()[i] / s.p2.data()[11])));
    double xh[4] = {s.x3[0], s.x3[1], s.x3[2], 1}, uv[2];
    // Projects the homogeneous first point with the estimate; it must land on its observed image.
    ASSERT_EQ(PRCV_FUNDAM_Projection_64f(p, xh, uv), 0);
    EXPECT_NEAR(uv[0], s.x2[0], 1e-8);
    // w = 0 gives a point at infinity: -4003, and uv[0] keeps its sentinel 7.
    const double behind[4] = {0, 0, 0, 0};
    uv[0] = 7;
    EXPECT_EQ(PRCV_FUNDAM_Projection_64f(p, behind, uv), -4003);
    EXPECT_EQ(uv[0], 7);

    // Noisy MLE: the returned pairs are consistent.
    const Scene noisy = makeScene(n, rng, 0.5);
    // The MLE corrects both the image points and the 3-D points in place, so it works on copies.
    auto x2 = noisy.x2, x3 = noisy.x3;
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionMLE_BufferSize_64f(n, &bytes), 0);
    ExactBuffer mb(bytes, 3);
    double pm[12];
    // Starts from the true camera of the noisy scene.
    std::copy(noisy.p2.data(), noisy.p2.data() + 12, pm);
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionMLE_Process_64f(x2.data(), x3.data(), n, pm, mb.get()), 0);
    for (int i = 0; i < n; ++i) {
        const double h4[4] = {x3[3 * i], x3[3 * i + 1], x3[3 * i + 2], 1};
        double q[2];
        ASSERT_EQ(PRCV_FUNDAM_Projection_64f(pm, h4, q), 0);
        EXPECT_NEAR(q[0], x2[2 * i], 1e-9);
        EXPECT_NEAR(q[1], x2[2 * i + 1], 1e-9);
    }
    // A start point on the principal plane: -4003, nothing written.
    x3 = noisy.x3;
    x3[2] = 0;
    // The first 3-D point is moved to X = 1, Y = 0, with Z solved below.
    x3[0] = x3[1] = 0;
    std::copy(noisy.p2.data(), noisy.p2.data() + 12, pm);
    Mat34 pz = noisy.p2;
    x3[0] = 1;
    // Choose X with w = p8·X + p9·Y + p10·Z + p11 = 0.
    x3[2] = -(pz(2, 0) * x3[0] + pz(2, 1) * x3[1] + pz(2, 3)) / pz(2, 2);
    auto x2b = noisy.x2;
    // A start point with w = 0 is refused before any work, and the image points are not written.
    EXPECT_EQ(PRCV_FUNDAM_FindProjectionMLE_Process_64f(x2b.data(), x3.data(), n, pm, mb.get()), -4003);
    EXPECT_EQ(x2b, noisy.x2);

    // RANSAC with 30 % outliers.
    const FixedSeed seed(7);
    // Copies of the exact scene; every third pair gets 80 pixels added to u.
    auto r2 = s.x2, r3 = s.x3;
    std::vector<bool> in(n, true);
    // Indices 0, 3, …, 78 are shifted: 27 outliers and 53 inliers.
    for (int i = 0; i < n; i += 3) {
        r2[2 * i] += 80;
        in[i] = false;
    }
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_64f(n, &bytes), 0);
    ExactBuffer rb(bytes, 1);
    int32_t count = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_Process_64f(r2.data(), r3.data(), n, p, &count, rb.get(), 2.0, 0.999),
              0);
    // On exact inliers with an 80-pixel shift, the count matches exactly.
    EXPECT_EQ(count, static_cast<int>(std::count(in.begin(), in.end(), true)));
    // Five points are below the minimum and give -4001.
    EXPECT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_Process_64f(r2.data(), r3.data(), 5, p, &count, rb.get(), 2.0, 0.999),
              -4001);
    uint64_t d = 0, m = 0;
    PRCV_FUNDAM_FindProjectionDLT_BufferSize_32f(n, &d);
    PRCV_FUNDAM_FindProjectionMLE_BufferSize_32f(n, &m);
    ASSERT_EQ(PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_32f(n, &bytes), 0);
    // Float RANSAC needs the larger of the DLT and MLE buffers plus 10 floats per point and 208
    // fixed bytes.
    EXPECT_EQ(bytes, std::max(d, m) + 10u * n * 4 + 208);
}

// A homogeneous point whose image is not finite (w so small that u/w
// overflows, or NaN input) is a point at infinity: -4003, out not written.
template <class T>
void projectionOfUnprojectablePoints() {
    // Row-major [I|0], so the image of (X, Y, Z, w) is (X / w, Y / w).
    const T p[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};  // w = Xh[3]
    // 1000 / denorm_min overflows to infinity, so that case is refused although w is nonzero.
    const T tiny = std::numeric_limits<T>::denorm_min();
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    const struct {
        T xh[4];
        int status;
    } cases[] = {
        {{1, 2, 3, 1}, 0},       {{1, 2, 3, 0}, -4003},   {{1000, 2, 3, tiny}, -4003},
        {{nan, 2, 3, 1}, -4003}, {{1, 2, 3, nan}, -4003}, {{inf, 2, 3, 1}, -4003},
    };
    // Cases in order: finite, w = 0, overflowing quotient, NaN in X, NaN in w, and infinite X;
    // only the first succeeds.
    for (const auto& c : cases) {
        // Sentinels that must stay when the status is nonzero.
        T out[2] = {7, 7};
        int st;
        if constexpr (sizeof(T) == 4)
            st = PRCV_FUNDAM_Projection_32f(p, c.xh, out);
        else
            st = PRCV_FUNDAM_Projection_64f(p, c.xh, out);
        EXPECT_EQ(st, c.status) << c.xh[0] << " " << c.xh[3];
        // A successful call must give exactly the quotient, with no extra rounding.
        if (c.status == 0) {
            EXPECT_EQ(out[0], c.xh[0] / c.xh[3]);
            EXPECT_EQ(out[1], c.xh[1] / c.xh[3]);
        } else {
            EXPECT_EQ(out[0], 7);
            EXPECT_EQ(out[1], 7);
        }
    }
}

TEST(PrcvProjection, ImageThatIsNotFiniteIsAPointAtInfinity) {
    projectionOfUnprojectablePoints<float>();
    projectionOfUnprojectablePoints<double>();
}

// ---------------------------------------------------------------------------
TEST(PrcvFundMat, SevenAndEightPointOnExactData) {
    std::mt19937 rng(5);
    // An exact scene of 30 points; the 7-point solver reads only the first seven pairs.
    const Scene s = makeScene(30, rng);
    uint64_t bytes = 0;
    // The 7-point buffer size takes no count because the sample size is fixed.
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat7Point_BufferSize_64f(&bytes), 0);
    ExactBuffer b7(bytes, 5);
    double f7[27];
    uint32_t count = 0;
    // Returns one or three real solutions, stacked as 9 entries each in f7.
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat7Point_Process_64f(s.x1.data(), s.x2.data(), &count, f7, b7.get()), 0);
    EXPECT_TRUE(count == 1 || count == 3) << count;
    bool truthFound = false;
    // The true F (up to scale) from the cameras: F = [e']x P2 P1⁺.
    std::vector<cv::Point2d> c1, c2;
    for (int i = 0; i < 30; ++i)
        c1.emplace_back(s.x1[2 * i], s.x1[2 * i + 1]), c2.emplace_back(s.x2[2 * i], s.x2[2 * i + 1]);
    // On noiseless pairs the OpenCV 8-point result equals the true F up to scale, so it serves as
    // the reference after normalization.
    const cv::Mat f8cv = cv::findFundamentalMat(c1, c2, cv::FM_8POINT);
    Dense ref(9, 1);
    for (int i = 0; i < 9; ++i) ref[i] = f8cv.at<double>(i / 3, i % 3);
    ref = ref.normalized();
    // Each solution has unit norm and zero residual on the seven pairs used. Its sign is free, so
    // it is compared with both +ref and -ref.
    for (uint32_t k = 0; k < count; ++k) {
        const Dense fk = Dense::of(f7 + 9 * k, 9, 1);
        EXPECT_NEAR(fk.norm(), 1, 1e-12);
        for (int i = 0; i < 7; ++i) EXPECT_LT(epipolarResidual(f7 + 9 * k, &s.x1[2 * i], &s.x2[2 * i]), 1e-9);
        truthFound |= std::min((fk - ref).norm(), (fk + ref).norm()) < 1e-6;
    }
    EXPECT_TRUE(truthFound);
    // OpenCV's 7-point solutions as a set.
    std::vector<cv::Point2d> s1(c1.begin(), c1.begin() + 7), s2(c2.begin(), c2.begin() + 7);
    // OpenCV's 7-point solutions on the same seven pairs, stacked three rows per solution.
    const cv::Mat f7cv = cv::findFundamentalMat(s1, s2, cv::FM_7POINT);
    // Both solvers must find the same number of real roots.
    ASSERT_EQ(static_cast<uint32_t>(f7cv.rows / 3), count);
    for (int k = 0; k < f7cv.rows / 3; ++k) {
        Dense c(9, 1);
        for (int i = 0; i < 9; ++i) c[i] = f7cv.at<double>(3 * k + i / 3, i % 3);
        c = c.normalized();
        double best = 1e9;
        for (uint32_t j = 0; j < count; ++j) {
            const Dense fj = Dense::of(f7 + 9 * j, 9, 1);
            // Each OpenCV solution must be near some solution found here, with either sign.
            best = std::min({best, (fj - c).norm(), (fj + c).norm()});
        }
        EXPECT_LT(best, 1e-3);  // OpenCV solves its cubic less precisely
    }

    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(30, &bytes), 0);
    ExactBuffer b8(bytes, 1);
    double f8[9];
    // The 8-point solver on all 30 pairs must match the reference and have unit norm.
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_Process_64f(s.x1.data(), s.x2.data(), 30, f8, b8.get()), 0);
    const Dense e8 = Dense::of(f8, 9, 1);
    EXPECT_NEAR(e8.norm(), 1, 1e-12);
    EXPECT_LT(std::min((e8 - ref).norm(), (e8 + ref).norm()), 1e-6);
    double sv[3];
    // A fundamental matrix has rank 2, so the smallest singular value must vanish.
    eigen::singularValues(f8, 3, 3, sv);
    EXPECT_LT(sv[2], 1e-12);
    // Seven pairs are below the 8-point minimum: -4001.
    EXPECT_EQ(PRCV_FUNDAM_FindFundMat8Point_Process_64f(s.x1.data(), s.x2.data(), 7, f8, b8.get()), -4001);
    std::vector<float> g1(s.x1.begin(), s.x1.end()), g2(s.x2.begin(), s.x2.end());
    float ff[9];
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_BufferSize_32f(30, &bytes), 0);
    ExactBuffer bf(bytes, 3);
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_Process_32f(g1.data(), g2.data(), 30, ff, bf.get()), 0);
    double dot = 0;
    // Both results have near unit norm, so |dot| close to 1 means the same direction up to sign.
    for (int i = 0; i < 9; ++i) dot += ff[i] * f8[i];
    EXPECT_GT(std::fabs(dot), 0.999);
}

TEST(PrcvFundMat, NoisyEightPointMleAndRansac) {
    std::mt19937 rng(6);
    const int n = 60;
    const Scene s = makeScene(n, rng, 0.5);
    std::vector<cv::Point2d> c1, c2;
    for (int i = 0; i < n; ++i)
        c1.emplace_back(s.x1[2 * i], s.x1[2 * i + 1]), c2.emplace_back(s.x2[2 * i], s.x2[2 * i + 1]);
    // 60 pairs with 0.5 pixel of noise; the OpenCV 8-point result is the reference.
    const cv::Mat f8cv = cv::findFundamentalMat(c1, c2, cv::FM_8POINT);
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(n, &bytes), 0);
    ExactBuffer b8(bytes);
    double f8[9];
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_Process_64f(s.x1.data(), s.x2.data(), n, f8, b8.get()), 0);
    Dense ref(9, 1);
    for (int i = 0; i < 9; ++i) ref[i] = f8cv.at<double>(i / 3, i % 3);
    ref = ref.normalized();
    const Dense e8 = Dense::of(f8, 9, 1);
    // OpenCV scales by the mean distance, we by the RMS distance: close, not equal.
    EXPECT_LT(std::min((e8 - ref).norm(), (e8 + ref).norm()), 1e-3);

    // Refinement: the corrected pairs satisfy the refined F.
    auto p1 = s.x1, p2 = s.x2;
    // The MLE refines fm in place from the 8-point start and corrects p1 and p2.
    double fm[9];
    std::copy(f8, f8 + 9, fm);
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f(n, &bytes), 0);
    ExactBuffer mb(bytes, 4);
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatMLE_Process_64f(p1.data(), p2.data(), n, fm, mb.get()), 0);
    for (int i = 0; i < n; ++i) {
        const Dense a = Dense::vec({p1[2 * i], p1[2 * i + 1], 1}), b = Dense::vec({p2[2 * i], p2[2 * i + 1], 1});
        const Mat3 f = Dense::of(fm, 3, 3);
        // The residual is divided by the length of the first two entries of F·x1, which turns it
        // into the pixel distance of x2 from its epipolar line.
        EXPECT_LT(std::fabs(dot(b, f * a)) / ((f * a).block(0, 0, 2, 1).norm()), 1e-7);
        EXPECT_NEAR(p1[2 * i], s.x1[2 * i], 3.0);
    }

    // RANSAC with 30 % outliers.
    const FixedSeed seed(99);
    auto r1 = s.x1, r2 = s.x2;
    std::vector<bool> in(n, true);
    // Every third pair gets 60 pixels added to v: indices 0 to 57, so 20 outliers and 40 inliers.
    for (int i = 0; i < n; i += 3) {
        r2[2 * i + 1] += 60;
        in[i] = false;
    }
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(n, &bytes), 0);
    ExactBuffer rb(bytes, 0);
    double fr[9];
    int32_t count = 0;
    // rb is the exact buffer size; the call returns the inlier count and compacts the inliers to
    // the front.
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(r1.data(), r2.data(), n, fr, &count, rb.get(), 3.0, 0.99), 0);
    // The inliers up to pairs near the threshold (the model comes from seven
    // noisy pairs), no outlier among them, in input order.
    const int truth = static_cast<int>(std::count(in.begin(), in.end(), true));
    EXPECT_GE(count, truth - 4);
    EXPECT_LE(count, truth);
    // Each returned point must match a later unused inlier within 3 pixels. Because i only
    // advances, the order and the absence of outliers are checked in one pass.
    for (int k = 0, i = 0; k < count; ++k) {
        // Moves i to the next inlier whose original position is within 3 pixels of returned point
        // k.
        while (i < n &&
               !(in[i] && std::fabs(r1[2 * k] - s.x1[2 * i]) < 3 && std::fabs(r1[2 * k + 1] - s.x1[2 * i + 1]) < 3))
            ++i;
        EXPECT_LT(i, n) << k;
        ++i;
    }
    EXPECT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(r1.data(), r2.data(), 6, fr, &count, rb.get(), 3.0, 0.99),
              -4001);
    uint64_t a = 0, m = 0, t = 0;
    PRCV_FUNDAM_FindFundMat7Point_BufferSize_64f(&a);
    PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f(n, &m);
    PRCV_Triangulation_BufferSize_64f(2, &t);
    // The double buffer is the largest of the 7-point, MLE and two-view triangulation buffers,
    // plus 8 doubles per pair and 660 fixed bytes.
    EXPECT_EQ(bytes, std::max({a, m, t}) + 8u * n * 8 + 660);
    // The float form on the same data (its scratch region is misaligned by
    // the fixed blocks in the double form too; UBSan watches both).
    std::vector<float> q1(s.x1.begin(), s.x1.end()), q2(s.x2.begin(), s.x2.end());
    // The same outlier pattern applied to the float copies.
    for (int i = 0; i < n; i += 3) q2[2 * i + 1] += 60;
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_32f(n, &bytes), 0);
    ExactBuffer rf(bytes, 1);
    float ff[9];
    ASSERT_EQ(PRCV_FUNDAM_FindFundMatRANSAC_Process_32f(q1.data(), q2.data(), n, ff, &count, rf.get(), 3.0f, 0.99f), 0);
    EXPECT_GE(count, truth - 4);
    EXPECT_LE(count, truth);
}

// The refinement of one twin from F scaled by each factor: the corrected
// first-image points.
template <class T>
std::vector<T> refineFromScaledF(const Scene& s, const double* unitF, double scale, int* status) {
    // The pair count is taken from the scene.
    const int n = static_cast<int>(s.x1.size() / 2);
    uint64_t bytes = 0;
    // An EXPECT rather than an ASSERT, because the helper returns a value.
    const PR_STATUS st = sizeof(T) == 4 ? PRCV_FUNDAM_FindFundMatMLE_BufferSize_32f(n, &bytes)
                                        : PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f(n, &bytes);
    EXPECT_EQ(st, 0);
    ExactBuffer buf(bytes, 2);
    std::vector<T> p1(s.x1.begin(), s.x1.end()), p2(s.x2.begin(), s.x2.end());
    T f[9];
    // Scales the unit F by scale and rounds it to T before the refinement.
    for (int i = 0; i < 9; ++i) f[i] = static_cast<T>(unitF[i] * scale);
    if constexpr (sizeof(T) == 4)
        *status = PRCV_FUNDAM_FindFundMatMLE_Process_32f(p1.data(), p2.data(), n, f, buf.get());
    else
        *status = PRCV_FUNDAM_FindFundMatMLE_Process_64f(p1.data(), p2.data(), n, f, buf.get());
    // Returns the corrected first-image points; the refined F is not kept.
    return p1;
}

// F is defined up to scale: the refinement from s·F ends where the one from
// the unit F ends (a calibration-built F has a norm near 1e-4; a tiny or huge
// F used to stop the damped steps or fail the solvers).
TEST(PrcvFundMat, RefinementDoesNotDependOnTheScaleOfF) {
    std::mt19937 rng(12);
    const int n = 40;
    const Scene s = makeScene(n, rng, 0.5);
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(n, &bytes), 0);
    ExactBuffer b8(bytes);
    double f[9];
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_Process_64f(s.x1.data(), s.x2.data(), n, f, b8.get()), 0);
    int st = 0;
    // The references are refinements from the unit-norm 8-point F, for each type.
    const auto ref64 = refineFromScaledF<double>(s, f, 1.0, &st);
    ASSERT_EQ(st, 0);
    const auto ref32 = refineFromScaledF<float>(s, f, 1.0, &st);
    ASSERT_EQ(st, 0);
    // The unit-F runs move the points (the noise is 0.5 pixel).
    EXPECT_GT(qxtest::maxAbsDiff(ref64.data(), s.x1.data(), ref64.size()), 0.1);
    // Scales over 40 orders of magnitude; each run must end within 1e-6 pixel of the double
    // reference and within 1e-2 pixel of the float one.
    for (double scale : {1e-20, 1e-4, 1e4, 1e20}) {
        const auto p64 = refineFromScaledF<double>(s, f, scale, &st);
        ASSERT_EQ(st, 0) << scale;
        EXPECT_LT(qxtest::maxAbsDiff(p64.data(), ref64.data(), p64.size()), 1e-6) << scale;
        const auto p32 = refineFromScaledF<float>(s, f, scale, &st);
        ASSERT_EQ(st, 0) << scale;
        EXPECT_LT(qxtest::maxAbsDiff(p32.data(), ref32.data(), p32.size()), 1e-2) << scale;
    }
}

// ---------------------------------------------------------------------------
TEST(PrcvTriangulation, ExactPointsAndOpenCv) {
    std::mt19937 rng(7);
    const Scene s = makeScene(20, rng);
    // The two 3 x 4 cameras, stacked row-major into 24 doubles.
    double cams[24];
    std::copy(s.p1.data(), s.p1.data() + 12, cams);
    std::copy(s.p2.data(), s.p2.data() + 12, cams + 12);
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_Triangulation_BufferSize_64f(2, &bytes), 0);
    ExactBuffer buf(bytes, 3);
    cv::Mat pts4;
    std::vector<cv::Point2d> c1, c2;
    for (int i = 0; i < 20; ++i)
        c1.emplace_back(s.x1[2 * i], s.x1[2 * i + 1]), c2.emplace_back(s.x2[2 * i], s.x2[2 * i + 1]);
    // The cv::Mat headers wrap the scene's camera data without copying it; OpenCV's constructor
    // needs a non-const pointer.
    cv::Mat cp1(3, 4, CV_64F, const_cast<double*>(s.p1.data())), cp2(3, 4, CV_64F, const_cast<double*>(s.p2.data()));
    cv::triangulatePoints(cp1, cp2, c1, c2, pts4);
    for (int i = 0; i < 20; ++i) {
        const double pts[4] = {s.x1[2 * i], s.x1[2 * i + 1], s.x2[2 * i], s.x2[2 * i + 1]};
        double x[4];
        // The point array holds one (u, v) per view, so two views read four values.
        ASSERT_EQ(PRCV_Triangulation_Process_64f(cams, pts, 2, x, buf.get()), 0);
        // The result is a homogeneous point of unit norm; its dehomogenized form is checked
        // against both the truth and OpenCV.
        EXPECT_NEAR(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3], 1, 1e-12);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(x[k] / x[3], s.x3[3 * i + k], 1e-8);
            EXPECT_NEAR(x[k] / x[3], pts4.at<double>(k, i) / pts4.at<double>(3, i), 1e-8);
        }
    }
    double x[4];
    // A count of one view is refused with -4002.
    EXPECT_EQ(PRCV_Triangulation_Process_64f(cams, s.x1.data(), 1, x, buf.get()), -4002);
    // A null point array gives -21.
    EXPECT_EQ(PRCV_Triangulation_Process_64f(cams, nullptr, 2, x, buf.get()), -21);
}

TEST(PrcvTriangulation, CorrectMatches) {
    std::mt19937 rng(8);
    const int n = 20;
    const Scene s = makeScene(n, rng);
    // A second scene from the same generator has the same cameras but new points and noise of 1
    // pixel, so the F estimated on s fits it too.
    const Scene noisy = makeScene(n, rng, 1.0);
    uint64_t bytes = 0;
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(n, &bytes), 0);
    ExactBuffer b8(bytes);
    double f[9];
    // F from the exact scene, which is exact up to scale.
    ASSERT_EQ(PRCV_FUNDAM_FindFundMat8Point_Process_64f(s.x1.data(), s.x2.data(), n, f, b8.get()), 0);
    ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes), 0);
    ExactBuffer buf(bytes, 5);
    std::vector<cv::Point2d> c1, c2;
    for (int i = 0; i < n; ++i)
        c1.emplace_back(noisy.x1[2 * i], noisy.x1[2 * i + 1]), c2.emplace_back(noisy.x2[2 * i], noisy.x2[2 * i + 1]);
    cv::Mat n1, n2;
    // OpenCV expects the points as 1 x N two-channel arrays; n1 and n2 receive its corrected
    // points.
    cv::correctMatches(cv::Mat(3, 3, CV_64F, f), cv::Mat(c1).reshape(2, 1), cv::Mat(c2).reshape(2, 1), n1, n2);
    for (int i = 0; i < n; ++i) {
        double a[2], b[2];
        // Exact pairs come back unchanged.
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_Process_64f(f, &s.x1[2 * i], &s.x2[2 * i], a, b, buf.get()), 0);
        EXPECT_NEAR(a[0], s.x1[2 * i], 1e-6);
        EXPECT_NEAR(b[1], s.x2[2 * i + 1], 1e-6);
        // The noisy pairs must match OpenCV's optimal correction within 1e-6 and satisfy F exactly
        // afterwards.
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_Process_64f(f, &noisy.x1[2 * i], &noisy.x2[2 * i], a, b, buf.get()),
                  0);
        const cv::Vec2d r1 = n1.at<cv::Vec2d>(0, i), r2 = n2.at<cv::Vec2d>(0, i);
        EXPECT_NEAR(a[0], r1[0], 1e-6);
        EXPECT_NEAR(a[1], r1[1], 1e-6);
        EXPECT_NEAR(b[0], r2[0], 1e-6);
        EXPECT_NEAR(b[1], r2[1], 1e-6);
        EXPECT_LT(epipolarResidual(f, a, b), 1e-9);
    }
    // A point at its epipole: both points come back unchanged.
    double e[3];
    // The right null vector of F is the epipole in image 1, since F·e = 0.
    eigen::smallestRightSingularVector3(f, e);
    // With x1 at the epipole, x2ᵀ F x1 is zero for any x2, which here is an arbitrary (100, 200).
    const double x1[2] = {e[0] / e[2], e[1] / e[2]}, x2[2] = {100, 200};
    double a[2], b[2];
    ASSERT_EQ(PRCV_Triangulation_CorrectMatches_Process_64f(f, x1, x2, a, b, buf.get()), 0);
    // The epipole is a degenerate input; the results must stay finite and consistent with F.
    EXPECT_TRUE(std::isfinite(a[0]) && std::isfinite(b[0]));
    EXPECT_LT(epipolarResidual(f, a, b), 1e-6);
}

}  // namespace
