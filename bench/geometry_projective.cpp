// Projective estimation against OpenCV in the same process, single-threaded,
// on 500 synthetic pairs with 30 % outliers: homography RANSAC against
// findHomography(RANSAC), F RANSAC against findFundamentalMat(FM_RANSAC),
// the homography DLT, the 7- and 8-point solvers, 10^4 triangulations and
// 10^4 match corrections. Inlier counts are reported as counters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "prcv_fundam.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

namespace {

// Number of point pairs in each synthetic set. The triangulation and correction loops pass over it
// 20 times to reach 10^4 calls.
constexpr int kPairs = 500;

// Synthetic inputs shared by every benchmark, with each point stored as interleaved x, y. The
// points h1 and h2 are related by a fixed homography, and f1 and f2 are projections of one 3-D
// point through the two cameras.
struct Data {
    std::vector<double> h1, h2;  // homography pairs
    std::vector<double> f1, f2;  // two-view pairs
    // The first 12 values are K[I|0] and the next 12 are K[R|t], each a row-major 3x4 matrix.
    std::vector<double> cams;    // the two cameras (24)
    // Fitted to the 350 inlier pairs with their noise included, and used as the fixed F by both
    // correction benchmarks.
    std::vector<double> fTrue;   // F of the clean two-view data (from the 8-point solver)
};

// A function-local static builds the data once, on the first call. The fixed seed 3 gives every
// run the same points, and all benchmarks read this one copy.
const Data& data() {
    static const Data d = [] {
        Data out;
        std::mt19937 rng(3);
        // u gives image coordinates and sgn only a sign. far is the outlier offset of 30 to 150
        // pixels, z the depth and c the lateral spread of 3-D points. e adds 0.4-pixel Gaussian
        // noise to each coordinate.
        std::uniform_real_distribution<double> u(0, 640), sgn(-1, 1), far(30, 150), z(3, 6), c(-1, 1);
        std::normal_distribution<double> e(0, 0.4);
        // Row-major ground-truth homography whose bottom row makes it projective: for (x, y) = (0,
        // 0), w = 1 and the image is (12, -8).
        const double h[9] = {1.1, 0.05, 12, -0.03, 0.97, -8, 2e-4, 1e-4, 1};
        // Cameras K[I|0] and K[R|t] with a small rotation about y.
        const double k[9] = {600, 0, 320, 0, 590, 240, 0, 0, 1};
        const double a = 0.08, t[3] = {-0.5, 0.03, 0.05};
        // Rotation by a = 0.08 rad about the y axis.
        const double r[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
        double p2[12];
        // Forms P2 = K[R|t] entry by entry: row i of K times column j of R for j < 3, and times t
        // for column 3.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int q = 0; q < 3; ++q) s += k[3 * i + q] * (j < 3 ? r[3 * q + j] : t[q]);
                p2[4 * i + j] = s;
            }
        // K[I|0] is written row by row with a zero fourth column, then P2 is appended, giving 24
        // values.
        out.cams = {k[0], k[1], k[2], 0, k[3], k[4], k[5], 0, k[6], k[7], k[8], 0};
        out.cams.insert(out.cams.end(), p2, p2 + 12);
        for (int i = 0; i < kPairs; ++i) {
            // i % 10 in 0..2 marks 3 of every 10 pairs as outliers, 150 of 500 in all; indices
            // 3..9 of each ten are inliers.
            const bool outlier = i % 10 < 3;
            const double x = u(rng), y = u(rng);
            const double w = h[6] * x + h[7] * y + h[8];
            out.h1.insert(out.h1.end(), {x, y});
            // Homography outliers shift only x, by 30 to 150 pixels in a random direction; every
            // coordinate also gets noise.
            out.h2.insert(out.h2.end(), {(h[0] * x + h[1] * y + h[2]) / w + e(rng) +
                                             (outlier ? far(rng) * (sgn(rng) > 0 ? 1 : -1) : 0),
                                         (h[3] * x + h[4] * y + h[5]) / w + e(rng)});
            // Homogeneous 3-D point with x in [-2, 2], y in [-1.5, 1.5] and depth between 3 and 6.
            const double X[4] = {c(rng) * 2, c(rng) * 1.5, z(rng), 1};
            double q1[3] = {}, q2[3] = {};
            // Projects through both cameras; q1 and q2 start at zero because they accumulate the
            // products.
            for (int rr = 0; rr < 3; ++rr)
                for (int j = 0; j < 4; ++j) {
                    q1[rr] += out.cams[4 * rr + j] * X[j];
                    q2[rr] += out.cams[12 + 4 * rr + j] * X[j];
                }
            out.f1.insert(out.f1.end(), {q1[0] / q1[2] + e(rng), q1[1] / q1[2] + e(rng)});
            // Two-view outliers move only y in the second view, by 30 to 150 pixels, which pushes
            // them off their epipolar lines.
            out.f2.insert(out.f2.end(), {q2[0] / q2[2] + e(rng), q2[1] / q2[2] + e(rng) + (outlier ? far(rng) : 0)});
        }
        out.fTrue.resize(9);
        uint64_t bytes = 0;
        std::vector<double> c1, c2;
        // Gathers the 350 pairs with i % 10 >= 3, so the 8-point fit sees no outliers.
        for (int i = 0; i < kPairs; ++i)
            if (i % 10 >= 3)
                c1.insert(c1.end(), {out.f1[2 * i], out.f1[2 * i + 1]}),
                    c2.insert(c2.end(), {out.f2[2 * i], out.f2[2 * i + 1]});
        const int n = static_cast<int>(c1.size() / 2);
        // The size query comes before the allocation of the scratch block the process call takes.
        // Each qx benchmark repeats this pattern outside its timed loop.
        PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(n, &bytes);
        std::vector<unsigned char> buf(bytes);
        PRCV_FUNDAM_FindFundMat8Point_Process_64f(c1.data(), c2.data(), n, out.fTrue.data(), buf.data());
        return out;
    }();
    return d;
}

void homRansacQx(benchmark::State& st) {
    const Data& d = data();
    uint64_t bytes = 0;
    PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(kPairs, &bytes);
    std::vector<unsigned char> buf(bytes);
    int32_t count = 0;
    for (auto _ : st) {
        // Copies are made inside the timed loop so every run starts from identical input even if
        // the call writes into its point arrays. The copy time is part of the measured time.
        auto p1 = d.h1, p2 = d.h2;
        double h[9];
        // The 3.0-pixel threshold and 0.995 confidence match the OpenCV call. count keeps the
        // inlier count of the last run and is reported after the loop.
        PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(p1.data(), p2.data(), kPairs, h, &count, buf.data(), 3.0, 0.995);
        benchmark::DoNotOptimize(h);
    }
    st.counters["inliers"] = count;
}

void dltQx(benchmark::State& st) {
    const Data& d = data();
    uint64_t bytes = 0;
    PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(kPairs, &bytes);
    std::vector<unsigned char> buf(bytes);
    for (auto _ : st) {
        double h[9];
        // Both point arguments are h1, so the fit maps the points onto themselves, as dltCv does.
        PRCV_FUNDAM_FindHomographyDLT_Process_64f(d.h1.data(), d.h1.data(), kPairs, h, buf.data());
        benchmark::DoNotOptimize(h);
    }
}

void fRansacQx(benchmark::State& st) {
    const Data& d = data();
    uint64_t bytes = 0;
    PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f(kPairs, &bytes);
    std::vector<unsigned char> buf(bytes);
    int32_t count = 0;
    for (auto _ : st) {
        // Fresh copies for the same reason as in homRansacQx.
        auto p1 = d.f1, p2 = d.f2;
        double f[9];
        // The 0.99 confidence matches the findFundamentalMat call.
        PRCV_FUNDAM_FindFundMatRANSAC_Process_64f(p1.data(), p2.data(), kPairs, f, &count, buf.data(), 3.0, 0.99);
        benchmark::DoNotOptimize(f);
    }
    st.counters["inliers"] = count;
}

void sevenQx(benchmark::State& st) {
    const Data& d = data();
    uint64_t bytes = 0;
    PRCV_FUNDAM_FindFundMat7Point_BufferSize_64f(&bytes);
    std::vector<unsigned char> buf(bytes);
    for (auto _ : st) {
        double f[27];
        uint32_t c = 0;
        // The offset of 6 doubles skips three points, so the seven pairs are indices 3..9, all
        // inliers and the same ones sevenCv takes. f has room for three 3x3 matrices, and c is
        // passed for the solver to fill.
        PRCV_FUNDAM_FindFundMat7Point_Process_64f(d.f1.data() + 6, d.f2.data() + 6, &c, f, buf.data());
        benchmark::DoNotOptimize(f);
    }
}

void eightQx(benchmark::State& st) {
    const Data& d = data();
    uint64_t bytes = 0;
    PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f(kPairs, &bytes);
    std::vector<unsigned char> buf(bytes);
    for (auto _ : st) {
        double f[9];
        // The 8-point fit runs on all 500 pairs with the outliers included, as eightCv does.
        PRCV_FUNDAM_FindFundMat8Point_Process_64f(d.f1.data(), d.f2.data(), kPairs, f, buf.data());
        benchmark::DoNotOptimize(f);
    }
}

void triangulateQx(benchmark::State& st) {
    const Data& d = data();
    uint64_t bytes = 0;
    PRCV_Triangulation_BufferSize_64f(2, &bytes);
    std::vector<unsigned char> buf(bytes);
    for (auto _ : st) {
        // 20 passes over the 500 pairs give the 10^4 two-view triangulations, outlier pairs
        // included, each as a separate call.
        for (int rep = 0; rep < 20; ++rep)
            for (int i = 0; i < kPairs; ++i) {
                // Packs one pair as x1, y1, x2, y2: one point for each of the 2 views passed next.
                const double pts[4] = {d.f1[2 * i], d.f1[2 * i + 1], d.f2[2 * i], d.f2[2 * i + 1]};
                double x[4];
                PRCV_Triangulation_Process_64f(d.cams.data(), pts, 2, x, buf.data());
                benchmark::DoNotOptimize(x);
            }
    }
}

void correctQx(benchmark::State& st) {
    const Data& d = data();
    uint64_t bytes = 0;
    PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes);
    std::vector<unsigned char> buf(bytes);
    for (auto _ : st) {
        for (int rep = 0; rep < 20; ++rep)
            for (int i = 0; i < kPairs; ++i) {
                double a[2], b[2];
                // &d.f1[2 * i] points in place at the x, y of pair i; a and b receive the
                // corrected points.
                PRCV_Triangulation_CorrectMatches_Process_64f(d.fTrue.data(), &d.f1[2 * i], &d.f2[2 * i], a, b,
                                                              buf.data());
                benchmark::DoNotOptimize(a);
            }
    }
}

#ifdef QX_HAVE_OPENCV
// Turns interleaved coordinates into Point2d; integer halving drops an odd trailing value.
std::vector<cv::Point2d> points(const std::vector<double>& v) {
    std::vector<cv::Point2d> p;
    for (size_t i = 0; i < v.size() / 2; ++i) p.emplace_back(v[2 * i], v[2 * i + 1]);
    return p;
}

void homRansacCv(benchmark::State& st) {
    // Conversion happens before the timed loop, so only the estimation is measured.
    const auto p1 = points(data().h1), p2 = points(data().h2);
    cv::Mat mask;
    for (auto _ : st) {
        // Allows at most 2000 RANSAC iterations. mask is overwritten on each run, so the counter
        // reflects the last one.
        cv::Mat h = cv::findHomography(p1, p2, cv::RANSAC, 3.0, mask, 2000, 0.995);
        benchmark::DoNotOptimize(h.data);
    }
    st.counters["inliers"] = cv::countNonZero(mask);
}
void dltCv(benchmark::State& st) {
    const auto p1 = points(data().h1);
    for (auto _ : st) {
        // Method 0 is the plain least-squares fit on all points, here mapping the set onto itself
        // as in dltQx.
        cv::Mat h = cv::findHomography(p1, p1, 0);
        benchmark::DoNotOptimize(h.data);
    }
}
void fRansacCv(benchmark::State& st) {
    const auto p1 = points(data().f1), p2 = points(data().f2);
    cv::Mat mask;
    for (auto _ : st) {
        cv::Mat f = cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, 3.0, 0.99, 2000, mask);
        benchmark::DoNotOptimize(f.data);
    }
    st.counters["inliers"] = cv::countNonZero(mask);
}
void sevenCv(benchmark::State& st) {
    const auto all1 = points(data().f1), all2 = points(data().f2);
    // Elements 3..9, the same seven inlier pairs that sevenQx uses.
    const std::vector<cv::Point2d> p1(all1.begin() + 3, all1.begin() + 10), p2(all2.begin() + 3, all2.begin() + 10);
    for (auto _ : st) {
        cv::Mat f = cv::findFundamentalMat(p1, p2, cv::FM_7POINT);
        benchmark::DoNotOptimize(f.data);
    }
}
void eightCv(benchmark::State& st) {
    const auto p1 = points(data().f1), p2 = points(data().f2);
    for (auto _ : st) {
        cv::Mat f = cv::findFundamentalMat(p1, p2, cv::FM_8POINT);
        benchmark::DoNotOptimize(f.data);
    }
}
void triangulateCv(benchmark::State& st) {
    const Data& d = data();
    // Wraps the camera matrices without copying; the const_cast is there only because this
    // constructor takes a non-const pointer.
    const cv::Mat c1(3, 4, CV_64F, const_cast<double*>(d.cams.data())),
        c2(3, 4, CV_64F, const_cast<double*>(d.cams.data() + 12));
    std::vector<cv::Point2d> p1, p2;
    // Repeats the 500 pairs 20 times so one call triangulates all 10^4, where the qx version makes
    // 10^4 calls.
    for (int rep = 0; rep < 20; ++rep) {
        const auto a = points(d.f1), b = points(d.f2);
        p1.insert(p1.end(), a.begin(), a.end());
        p2.insert(p2.end(), b.begin(), b.end());
    }
    cv::Mat x;
    for (auto _ : st) {
        cv::triangulatePoints(c1, c2, p1, p2, x);
        benchmark::DoNotOptimize(x.data);
    }
}
void correctCv(benchmark::State& st) {
    const Data& d = data();
    std::vector<cv::Point2d> p1, p2;
    for (int rep = 0; rep < 20; ++rep) {
        const auto a = points(d.f1), b = points(d.f2);
        p1.insert(p1.end(), a.begin(), a.end());
        p2.insert(p2.end(), b.begin(), b.end());
    }
    const cv::Mat f(3, 3, CV_64F, const_cast<double*>(d.fTrue.data()));
    cv::Mat n1, n2;
    for (auto _ : st) {
        // A Mat built from a Point2d vector is N x 1 with two channels; reshape(2, 1) turns it
        // into one row of N points.
        cv::correctMatches(f, cv::Mat(p1).reshape(2, 1), cv::Mat(p2).reshape(2, 1), n1, n2);
        benchmark::DoNotOptimize(n1.data);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QX_HAVE_OPENCV
    // Keeps OpenCV on one thread so both sides run single-threaded.
    cv::setNumThreads(1);
#endif
    // Each qx benchmark shares its name prefix with an opencv twin, and all report in
    // microseconds.
    benchmark::RegisterBenchmark("HomographyRANSAC_500/qx", homRansacQx)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("HomographyDLT_500/qx", dltQx)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FundRANSAC_500/qx", fRansacQx)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Fund7Point/qx", sevenQx)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Fund8Point_500/qx", eightQx)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Triangulate_1e4/qx", triangulateQx)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("CorrectMatches_1e4/qx", correctQx)->Unit(benchmark::kMicrosecond);
#ifdef QX_HAVE_OPENCV
    benchmark::RegisterBenchmark("HomographyRANSAC_500/opencv", homRansacCv)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("HomographyDLT_500/opencv", dltCv)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FundRANSAC_500/opencv", fRansacCv)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Fund7Point/opencv", sevenCv)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Fund8Point_500/opencv", eightCv)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Triangulate_1e4/opencv", triangulateCv)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("CorrectMatches_1e4/opencv", correctCv)->Unit(benchmark::kMicrosecond);
#endif
    return qxbench::runWithRatios(argc, argv);
}
