// First-version camera estimation against OpenCV's calibrateCamera with the
// identical model (zero tangential distortion, k3 fixed, no skew), single-
// threaded, on 20 views of an 11 x 8 board with 0.3 px noise. Reported beside
// the times: "err_f" and "err_c" (largest focal error relative to the truth,
// largest principal point error in pixels) for each, and, on ours, the
// ratios "f_ratio" and "c_ratio" of our errors to OpenCV's and "cost_ratio"
// of the final sums of squared residuals, both evaluated by one residual
// function. The table at the end prints the time ratio ours / OpenCV.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "calib_accuracy.h"
#include "base_ratio.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_lm.h"
#include "qxbi_calib_math.h"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// The views, the board grid and the true camera that the synthetic data is projected through.
constexpr int kViews = 20, kCols = 11, kRows = 8;
// fy differs slightly from fx, so the estimate has to resolve two focal lengths.
constexpr double kFx = 800, kFy = 801.6, kCx = 323.5, kCy = 237.75, kK1 = -0.12, kK2 = 0.08;

struct Data {
    std::vector<float> board, image;
    std::vector<int32_t> counts;
    Data() {
        // Seed 5 makes the synthetic views and noise identical on every run.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> noise(0, 0.3);
        for (int v = 0; v < kViews; ++v) {
            const double ang[3] = {0.5 * u(rng), 0.3 * u(rng), 0.5 * u(rng)};
            double R[9];
            _QXBI_Calib_eulerian_to_matrix(ang, R);
            // The board sits 500 to 800 units in front of the camera, with lateral offsets drawn
            // around a fixed shift.
            const double t[3] = {-100 + 60 * u(rng), -70 + 50 * u(rng), 650 + 150 * u(rng)};
            counts.push_back(kCols * kRows);
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) {
                    // Board points lie on a 20-unit grid at z = 0, so only the first two columns
                    // of R contribute to P.
                    const double X = 20.0 * c, Y = 20.0 * r;
                    const double P[3] = {R[0] * X + R[1] * Y + t[0], R[3] * X + R[4] * Y + t[1],
                                         R[6] * X + R[7] * Y + t[2]};
                    // For example, x = 0.1 and y = 0.2 give r2 = 0.05 and D = 1 - 0.006 + 0.0002 =
                    // 0.9942.
                    const double x = P[0] / P[2], y = P[1] / P[2], r2 = x * x + y * y;
                    const double D = 1 + kK1 * r2 + kK2 * r2 * r2;
                    board.push_back(float(X));
                    board.push_back(float(Y));
                    // Each pixel is the focal length times the distorted normalised coordinate
                    // plus the principal point, with Gaussian noise of 0.3 px added to each axis.
                    image.push_back(float(kFx * x * D + kCx + noise(rng)));
                    image.push_back(float(kFy * y * D + kCy + noise(rng)));
                }
        }
    }
};

const Data& TheData() {
    static const Data d;
    return d;
}

// Both solutions are scored by our own residual function, so cost_ratio compares one measure. The
// err output is not used.
double Cost(const std::vector<double>& x) {
    const Data& d = TheData();
    std::vector<double> r(d.image.size()), obs(r.size());
    double err = 0;
    _QXBI_CameraParaEstimate_Residual(d.board.data(), d.image.data(), d.counts.data(), kViews, x.data(), r.data(),
                                      obs.data(), &err);
    double c = 0;
    for (double v : r) c += v * v;
    return c;
}

// The layout is 6 values per view (three angles, then the translation), followed by k1, k2, fx, a
// zero, cx, fy and cy: 127 entries for 20 views.
std::vector<double> Vector(const std::vector<std::vector<double>>& R, const std::vector<std::vector<double>>& t,
                           double fx, double cx, double fy, double cy, double k1, double k2) {
    std::vector<double> x;
    for (int v = 0; v < kViews; ++v) {
        double a[3];
        // Rotation matrices are turned into the Euler angles that the residual function takes.
        _QXBI_Calib_matrix_to_eulerian(R[v].data(), a);
        x.insert(x.end(), {a[0], a[1], a[2], t[v][0], t[v][1], t[v][2]});
    }
    x.insert(x.end(), {k1, k2, fx, 0.0, cx, fy, cy});
    return x;
}

double ErrF(double fx, double fy) { return std::max(std::fabs(fx - kFx) / kFx, std::fabs(fy - kFy) / kFy); }
double ErrC(double cx, double cy) { return std::max(std::fabs(cx - kCx), std::fabs(cy - kCy)); }

// g_cv is filled by OpenCv. Ours prints ratios only when g_cv.cost > 0, that is, after the peer
// has run.
qxbench::CalibOutcome g_ours, g_cv;

void Ours(benchmark::State& state) {
    const Data& d = TheData();
    uint64_t bytes = 0;
    QXBI_CameraParaEstimateBufferSize_32f(kViews, kCols * kRows, &bytes);
    std::vector<uint8_t> buf(bytes);
    float K[9], dist[2], rms;
    // Each view has a 4 x 4 row-major pose: the rotation is read from elements 0-2, 4-6 and 8-10,
    // and the translation from 3, 7 and 11.
    std::vector<float> poses(16 * kViews);
    for (auto _ : state) {
        const QXB_ALG_STATUS st =
            QXBI_CameraParaEstimate_32f(d.board.data(), d.image.data(), d.counts.data(), kCols * kRows, kViews, K, dist,
                                        poses.data(), &rms, buf.data());
        benchmark::DoNotOptimize(st);
    }
    std::vector<std::vector<double>> R(kViews), t(kViews);
    for (int v = 0; v < kViews; ++v) {
        const float* P = &poses[16 * v];
        R[v] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
        t[v] = {P[3], P[7], P[11]};
    }
    // Vector takes fx, cx, fy and cy in that order, hence the K indices 0, 2, 4 and 5.
    g_ours = {ErrF(K[0], K[4]), ErrC(K[2], K[5]), Cost(Vector(R, t, K[0], K[2], K[4], K[5], dist[0], dist[1]))};
    qxbench::reportCalibOutcome(state, g_ours, g_cv, rms);
}

#if QX_HAVE_OPENCV
void OpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    const Data& d = TheData();
    std::vector<std::vector<cv::Point3f>> obj(kViews);
    std::vector<std::vector<cv::Point2f>> img(kViews);
    for (int v = 0; v < kViews; ++v)
        for (int k = 0; k < kCols * kRows; ++k) {
            const size_t i = size_t(v) * kCols * kRows + k;
            obj[v].emplace_back(d.board[2 * i], d.board[2 * i + 1], 0.f);
            img[v].emplace_back(d.image[2 * i], d.image[2 * i + 1]);
        }
    cv::Mat K, D;
    std::vector<cv::Mat> rv, tv;
    for (auto _ : state) {
        K = cv::Mat();
        D = cv::Mat();
        // These flags fit the same model as ours: k1 and k2 only, with no tangential terms.
        const double rms = cv::calibrateCamera(obj, img, cv::Size(640, 480), K, D, rv, tv,
                                               cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3);
        benchmark::DoNotOptimize(rms);
    }
    std::vector<std::vector<double>> R(kViews), t(kViews);
    for (int v = 0; v < kViews; ++v) {
        cv::Mat Rm;
        // Rodrigues turns each rotation vector into a 3 x 3 double matrix, whose nine values are
        // copied row by row.
        cv::Rodrigues(rv[v], Rm);
        R[v].assign(Rm.ptr<double>(), Rm.ptr<double>() + 9);
        t[v] = {tv[v].at<double>(0), tv[v].at<double>(1), tv[v].at<double>(2)};
    }
    g_cv = {ErrF(K.at<double>(0, 0), K.at<double>(1, 1)), ErrC(K.at<double>(0, 2), K.at<double>(1, 2)),
            Cost(Vector(R, t, K.at<double>(0, 0), K.at<double>(0, 2), K.at<double>(1, 1), K.at<double>(1, 2),
                        D.at<double>(0), D.at<double>(1)))};
    state.counters["err_f"] = g_cv.errF;
    state.counters["err_c"] = g_cv.errC;
}
// OpenCv is registered before Ours, so g_cv is already set when Ours reports its ratios.
BENCHMARK(OpenCv)->Name("estimate_20x88/cv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(Ours)->Name("estimate_20x88/qx")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
