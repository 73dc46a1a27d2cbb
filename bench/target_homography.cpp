// Homography estimation and perspective removal against OpenCV on the same
// inputs, single-threaded: least squares (n = 4, 54, 2500) against
// findHomography(method 0), RANSAC (n = 500, 30 % outliers) against
// findHomography(RANSAC), perspective removal into 128 x 128 against
// warpPerspective (linear, inverse map). Names "<case>/qx" and "<case>/cv"
// give the time ratio; the counter "err" is the mean transfer error (px) of
// the result against the true homography over the inlier pairs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base_ratio.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The true homography, row-major with h33 = 1; MakePairs maps points through it and TransferError
// measures against it. Its projective terms are small: at (640, 480) the divisor is 6e-4*640 -
// 4e-4*480 + 1 = 1.192.
const double kTrue[9] = {0.9, 0.12, 30, -0.08, 1.05, 20, 6e-4, -4e-4, 1};

// Coordinates are interleaved x, y; p1 holds the source points, p2 their images, and inlier holds
// one 1/0 flag per pair.
struct Pairs {
    std::vector<float> p1, p2;
    std::vector<int> inlier;
};

// The generator is seeded with 42 on every call, so our run and OpenCV's run with the same n and
// outlier share get identical pairs. Each target gets Gaussian noise of sigma 0.3 px.
Pairs MakePairs(int n, double outliers) {
    Pairs s;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> ux(0, 640), uy(0, 480), off(30, 90);
    std::normal_distribution<double> noise(0, 0.3);
    for (int i = 0; i < n; ++i) {
        const double x = ux(rng), y = uy(rng);
        const double w = kTrue[6] * x + kTrue[7] * y + kTrue[8];
        double u = (kTrue[0] * x + kTrue[1] * y + kTrue[2]) / w + noise(rng);
        double v = (kTrue[3] * x + kTrue[4] * y + kTrue[5]) / w + noise(rng);
        // The first four pairs are always inliers. After that, a pair is an outlier when i % 10
        // falls below outliers*10, truncated. With 0.3 that limit is 3, which gives 147 outliers
        // out of n = 500 (150 less i = 0, 1, 2).
        const bool bad = i >= 4 && (i % 10) < static_cast<int>(outliers * 10);
        if (bad) {
            // Shifting u up and v down by 30 to 90 px each puts every outlier at least about 42 px
            // from its true image, far past the 3 px RANSAC threshold.
            u += off(rng);
            v -= off(rng);
        }
        s.p1.insert(s.p1.end(), {static_cast<float>(x), static_cast<float>(y)});
        s.p2.insert(s.p2.end(), {static_cast<float>(u), static_cast<float>(v)});
        s.inlier.push_back(bad ? 0 : 1);
    }
    return s;
}

// The mapped source points are compared with their noise-free true images, not with the noisy p2,
// so the noise does not add to the error. The function is a template so that our float H and
// OpenCV's double H share it.
template <typename T>
double TransferError(const T* H, const Pairs& s) {
    double sum = 0;
    int c = 0;
    for (size_t i = 0; i < s.inlier.size(); ++i) {
        if (!s.inlier[i]) continue;
        const double x = s.p1[2 * i], y = s.p1[2 * i + 1];
        const double w = H[6] * x + H[7] * y + H[8], wt = kTrue[6] * x + kTrue[7] * y + kTrue[8];
        const double du = (H[0] * x + H[1] * y + H[2]) / w - (kTrue[0] * x + kTrue[1] * y + kTrue[2]) / wt;
        const double dv = (H[3] * x + H[4] * y + H[5]) / w - (kTrue[3] * x + kTrue[4] * y + kTrue[5]) / wt;
        sum += std::hypot(du, dv);
        ++c;
    }
    return sum / c;
}

void BM_Ls_qx(benchmark::State& state, int n) {
    // n is 4, 54 or 2500, all without outliers. With n = 4 the fit is the exact four-point case.
    const Pairs s = MakePairs(n, 0);
    uint64_t bytes = 0;
    QXBI_HomoEstLsBufferSize_32f(n, &bytes);
    std::vector<uint8_t> buf(bytes);
    float H[9] = {};
    for (auto _ : state) benchmark::DoNotOptimize(_QXBI_HomoEstLs_32f(s.p1.data(), s.p2.data(), n, H, buf.data()));
    // H holds the result of the last timed iteration.
    state.counters["err"] = TransferError(H, s);
}

void BM_Ransac_qx(benchmark::State& state, int n) {
    const Pairs s = MakePairs(n, 0.3);
    uint64_t bytes = 0;
    QXBI_HomoEstRansacBufferSize_32f(n, &bytes);
    std::vector<uint8_t> buf(bytes);
    float H[9] = {};
    for (auto _ : state) {
        // The C library's rand() sequence is restarted before each run, as the OpenCV side does
        // with setRNGSeed(1).
        std::srand(1);
        // 2000 and 3.0f match the OpenCV call's iteration limit and reprojection threshold.
        benchmark::DoNotOptimize(_QXBI_HomoEstRansac_32f(s.p1.data(), s.p2.data(), n, H, 2000, buf.data(), 3.0f, 0.7f));
    }
    state.counters["err"] = TransferError(H, s);
}

// Fills the image with a smooth 128 ± 100 pattern whose values stay in 28..228, so the uint8 cast
// never wraps. Its periods are about 126 px across and 90 px down.
std::vector<uint8_t> Texture(int W, int H) {
    std::vector<uint8_t> img(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img[static_cast<size_t>(y) * W + x] =
                static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
    return img;
}

// kDst holds the corners of the 128 x 128 output and kSrc the quad in the 640 x 480 source, in the
// same order. Both sides derive the output-to-source homography from these four pairs.
const float kDst[8] = {0, 0, 127, 0, 127, 127, 0, 127};
const float kSrc[8] = {100.5f, 80.25f, 520.0f, 60.0f, 560.0f, 400.0f, 80.0f, 420.0f};

void BM_PerspectRemove_qx(benchmark::State& state) {
    const std::vector<uint8_t> src = Texture(640, 480);
    std::vector<uint8_t> dst(128 * 128), buf(QXBI_PERSPECT_REMOVE_BUFFER_SIZE);
    float H[9];
    int32_t status = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(QXBI_PerspectRemove(kDst, kSrc, 4, src.data(), 640, QXBI_SIZE{640, 480}, 128,
                                                     QXBI_SIZE{128, 128}, H, dst.data(), &status, buf.data()));
}

#ifdef QX_HAVE_OPENCV
// Regroups the interleaved floats into one Point2f per pair.
std::vector<cv::Point2f> ToCv(const std::vector<float>& p) {
    std::vector<cv::Point2f> o;
    for (size_t i = 0; i < p.size(); i += 2) o.emplace_back(p[i], p[i + 1]);
    return o;
}

void BM_Ls_cv(benchmark::State& state, int n) {
    cv::setNumThreads(1);
    const Pairs s = MakePairs(n, 0);
    const auto a = ToCv(s.p1), b = ToCv(s.p2);
    cv::Mat H;
    for (auto _ : state) {
        H = cv::findHomography(a, b, 0);
        benchmark::DoNotOptimize(H.data);
    }
    // findHomography returns a 3 x 3 matrix of doubles, read here row-major like kTrue.
    state.counters["err"] = TransferError(H.ptr<double>(), s);
}

void BM_Ransac_cv(benchmark::State& state, int n) {
    cv::setNumThreads(1);
    const Pairs s = MakePairs(n, 0.3);
    const auto a = ToCv(s.p1), b = ToCv(s.p2);
    cv::Mat H;
    for (auto _ : state) {
        // Reseeding OpenCV's generator every iteration keeps the RANSAC samples the same from run
        // to run.
        cv::setRNGSeed(1);
        H = cv::findHomography(a, b, cv::RANSAC, 3.0, cv::noArray(), 2000);
        benchmark::DoNotOptimize(H.data);
    }
    state.counters["err"] = TransferError(H.ptr<double>(), s);
}

void BM_PerspectRemove_cv(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::vector<uint8_t> src = Texture(640, 480);
    const cv::Mat s(480, 640, CV_8UC1, const_cast<uint8_t*>(src.data()));
    cv::Mat d(128, 128, CV_8UC1);
    std::vector<cv::Point2f> a, b;
    for (int i = 0; i < 4; ++i) {
        a.emplace_back(kDst[2 * i], kDst[2 * i + 1]);
        b.emplace_back(kSrc[2 * i], kSrc[2 * i + 1]);
    }
    for (auto _ : state) {
        // The homography from output to source is part of the work on both sides.
        const cv::Mat H = cv::getPerspectiveTransform(a, b);
        // WARP_INVERSE_MAP makes warpPerspective take H as the output-to-source map, which is what
        // getPerspectiveTransform(a = output, b = source) built.
        cv::warpPerspective(s, d, H, d.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        benchmark::DoNotOptimize(d.data);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    for (int n : {4, 54, 2500}) {
        const std::string name = "Ls/" + std::to_string(n);
        benchmark::RegisterBenchmark((name + "/qx").c_str(), BM_Ls_qx, n);
#ifdef QX_HAVE_OPENCV
        benchmark::RegisterBenchmark((name + "/cv").c_str(), BM_Ls_cv, n);
#endif
    }
    benchmark::RegisterBenchmark("Ransac/500/qx", BM_Ransac_qx, 500);
    benchmark::RegisterBenchmark("PerspectRemove/128/qx", BM_PerspectRemove_qx);
#ifdef QX_HAVE_OPENCV
    benchmark::RegisterBenchmark("Ransac/500/cv", BM_Ransac_cv, 500);
    benchmark::RegisterBenchmark("PerspectRemove/128/cv", BM_PerspectRemove_cv);
#endif
    return qxbench::runWithRatios(argc, argv);
}
