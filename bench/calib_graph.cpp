// Second-version camera estimation on the graph optimiser against OpenCV's
// calibrateCamera with the identical model (fx, fy, cx, cy, k1, k2, p1, p2,
// k3, no skew), single-threaded, on 20 views of an 11 x 8 board with 0.3 px
// noise. Reported beside the times: "err_f" (largest focal error relative to
// the truth) and "err_c" (largest principal point error in pixels), and on
// ours the ratios "f_ratio", "c_ratio" of our errors to OpenCV's and
// "cost_ratio" of the final sums of squared residuals, both evaluated by one
// residual function. The table at the end prints the time ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "calib_accuracy.h"
#include "base_ratio.h"
#include "qxbi_calib_mono.h"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// Each view holds kCols * kRows = 88 corners, and Data, Cost and OpenCv all index observations as
// view * 88 + corner, so these three constants fix every array layout in the file.
constexpr int kViews = 20, kCols = 11, kRows = 8;
// The true camera in Project's order: fx, fy, cx, cy at 0..3, then k1, k2, p1, p2, k3 at 4..8.
// ErrF and ErrC measure the estimates against entries 0..3.
constexpr double kCam[9] = {800, 801.6, 323.5, 237.75, -0.12, 0.08, 0.0012, -0.0008, -0.02};

// Builds the row-major rotation Rz(a[2]) * Ry(a[1]) * Rx(a[0]) from three angles in radians; all
// angles zero give the identity.
void Rotation(const double a[3], double R[9]) {
    const double cx = std::cos(a[0]), sx = std::sin(a[0]), cy = std::cos(a[1]), sy = std::sin(a[1]),
                 cz = std::cos(a[2]), sz = std::sin(a[2]);
    const double r[9] = {cz * cy,
                         cz * sy * sx - sz * cx,
                         cz * sy * cx + sz * sx,
                         sz * cy,
                         sz * sy * sx + cz * cx,
                         sz * sy * cx - cz * sx,
                         -sy,
                         cy * sx,
                         cy * cx};
    std::copy(r, r + 9, R);
}

// Pinhole projection with radial (k1, k2, k3) and tangential (p1, p2) distortion applied to
// normalised coordinates; P[2] must be nonzero. A point on the optical axis has x = y = 0, so rad
// = 1 and there is no tangential term: it lands on (cx, cy), which is (323.5, 237.75) for kCam.
void Project(const double* cam, const double P[3], double uv[2]) {
    const double x = P[0] / P[2], y = P[1] / P[2], r2 = x * x + y * y;
    const double rad = 1 + cam[4] * r2 + cam[5] * r2 * r2 + cam[8] * r2 * r2 * r2;
    const double xd = x * rad + 2 * cam[6] * x * y + cam[7] * (r2 + 2 * x * x);
    const double yd = y * rad + cam[6] * (r2 + 2 * y * y) + 2 * cam[7] * x * y;
    uv[0] = cam[0] * xd + cam[2];
    uv[1] = cam[1] * yd + cam[3];
}

// Synthetic observations: ids holds interleaved (column, row) board indices, image holds the
// matching noisy (u, v) pixels, and counts holds the corner count per view.
struct Data {
    std::vector<float> image;
    std::vector<int32_t> ids, counts;
    Data() {
        // The fixed seed gives every run and both sides the same views and noise.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> noise(0, 0.3);
        for (int v = 0; v < kViews; ++v) {
            // Tilts of up to ±0.5 rad about x and z and ±0.3 rad about y; the translation z is
            // drawn from 500 to 800.
            const double ang[3] = {0.5 * u(rng), 0.3 * u(rng), 0.5 * u(rng)};
            double R[9];
            Rotation(ang, R);
            const double t[3] = {-100 + 60 * u(rng), -70 + 50 * u(rng), 650 + 150 * u(rng)};
            counts.push_back(kCols * kRows);
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) {
                    // Board corners lie on a 20-unit grid in the plane Z = 0, so only the first
                    // two rotation columns enter P.
                    const double X = 20.0 * c, Y = 20.0 * r;
                    const double P[3] = {R[0] * X + R[1] * Y + t[0], R[3] * X + R[4] * Y + t[1],
                                         R[6] * X + R[7] * Y + t[2]};
                    double uv[2];
                    Project(kCam, P, uv);
                    ids.push_back(c);
                    ids.push_back(r);
                    // Gaussian noise with sigma 0.3 px is added to each coordinate after
                    // projection, then the value is narrowed to float.
                    image.push_back(float(uv[0] + noise(rng)));
                    image.push_back(float(uv[1] + noise(rng)));
                }
        }
    }
};

// Built once, on the first call, as a function-local static; Ours, OpenCv and Cost all read this
// same instance.
const Data& TheData() {
    static const Data d;
    return d;
}

// Sum of squared residuals of camera `cam` and poses (R row-major, t) per view.
double Cost(const double* cam, const std::vector<std::vector<double>>& Rt) {
    const Data& d = TheData();
    double c = 0;
    for (int v = 0; v < kViews; ++v)
        for (int k = 0; k < kCols * kRows; ++k) {
            // Observation index. For example, view 2, corner 5 gives 2 * 88 + 5 = 181, whose board
            // pair sits at ids[362] and ids[363].
            const size_t i = size_t(v) * kCols * kRows + k;
            const double X = 20.0 * d.ids[2 * i], Y = 20.0 * d.ids[2 * i + 1];
            const double* P = Rt[v].data();
            // Rt[v] holds the 3 x 3 rotation in entries 0..8 and t in entries 9..11; the third
            // rotation column is skipped because board Z is 0.
            const double Q[3] = {P[0] * X + P[1] * Y + P[9], P[3] * X + P[4] * Y + P[10], P[6] * X + P[7] * Y + P[11]};
            double uv[2];
            Project(cam, Q, uv);
            c += (uv[0] - d.image[2 * i]) * (uv[0] - d.image[2 * i]) +
                 (uv[1] - d.image[2 * i + 1]) * (uv[1] - d.image[2 * i + 1]);
        }
    return c;
}

// Largest relative focal error. For example, fx = 808 with fy = 801.6 gives max(8 / 800, 0) =
// 0.01.
double ErrF(double fx, double fy) {
    return std::max(std::fabs(fx - kCam[0]) / kCam[0], std::fabs(fy - kCam[1]) / kCam[1]);
}
// Largest principal point error, in absolute pixels rather than relative to the truth.
double ErrC(double cx, double cy) { return std::max(std::fabs(cx - kCam[2]), std::fabs(cy - kCam[3])); }

// Outcomes from each side's last run. OpenCv is registered first, so in a default run g_cv is
// filled before Ours passes it to reportCalibOutcome.
qxbench::CalibOutcome g_ours, g_cv;

void Ours(benchmark::State& state) {
    const Data& d = TheData();
    uint64_t bytes = 0;
    // Queries the scratch size for 20 views of 88 points; the buffer is allocated once, outside
    // the timed loop.
    QXBI_CameraParaEstimate_BufferSize_v2(kViews, kCols * kRows, &bytes);
    std::vector<uint8_t> buf(bytes);
    float K[9], dist[5], rms;
    // Room for one 4 x 4 float pose per view.
    std::vector<float> poses(16 * kViews);
    for (auto _ : state) {
        const int32_t st =
            QXBI_CameraParaEstimate_32f_v2(d.ids.data(), d.image.data(), d.counts.data(), kCols * kRows, kViews, K,
                                           dist, poses.data(), nullptr, &rms, buf.data(), 20.f);
        // A nonzero status marks the run as failed instead of timing bad output.
        if (st != 0) state.SkipWithError("estimation failed");
        benchmark::DoNotOptimize(st);
    }
    // The poses from the last timed call are repacked into Cost's layout: the rotation rows come
    // from the row-major 4 x 4, the translation from its fourth column.
    std::vector<std::vector<double>> Rt(kViews);
    for (int v = 0; v < kViews; ++v) {
        const float* P = &poses[16 * v];
        Rt[v] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10], P[3], P[7], P[11]};
    }
    // K is read as row-major 3 x 3 (fx at 0, fy at 4, cx at 2, cy at 5), and dist as k1, k2, p1,
    // p2, k3, which is kCam's order.
    const double cam[9] = {K[0], K[4], K[2], K[5], dist[0], dist[1], dist[2], dist[3], dist[4]};
    g_ours = {ErrF(K[0], K[4]), ErrC(K[2], K[5]), Cost(cam, Rt)};
    qxbench::reportCalibOutcome(state, g_ours, g_cv, rms);
}

#if QX_HAVE_OPENCV
void OpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    const Data& d = TheData();
    // Board points with Z = 0 and their image points, converted once outside the timed loop.
    std::vector<std::vector<cv::Point3f>> obj(kViews);
    std::vector<std::vector<cv::Point2f>> img(kViews);
    for (int v = 0; v < kViews; ++v)
        for (int k = 0; k < kCols * kRows; ++k) {
            const size_t i = size_t(v) * kCols * kRows + k;
            obj[v].emplace_back(20.f * d.ids[2 * i], 20.f * d.ids[2 * i + 1], 0.f);
            img[v].emplace_back(d.image[2 * i], d.image[2 * i + 1]);
        }
    cv::Mat K, D;
    std::vector<cv::Mat> rv, tv;
    for (auto _ : state) {
        // Outputs are cleared on every pass and flags are 0, so no pass starts from an earlier
        // pass's intrinsics.
        K = cv::Mat();
        D = cv::Mat();
        // The 640 x 480 image size is what calibrateCamera uses to initialise the intrinsics.
        const double rms = cv::calibrateCamera(obj, img, cv::Size(640, 480), K, D, rv, tv, 0);
        benchmark::DoNotOptimize(rms);
    }
    std::vector<std::vector<double>> Rt(kViews);
    for (int v = 0; v < kViews; ++v) {
        cv::Mat Rm;
        // Rodrigues turns each rotation vector into a 3 x 3 double matrix. Its nine entries plus t
        // give the same 12-value layout that Cost reads for ours.
        cv::Rodrigues(rv[v], Rm);
        Rt[v].assign(Rm.ptr<double>(), Rm.ptr<double>() + 9);
        Rt[v].insert(Rt[v].end(), {tv[v].at<double>(0), tv[v].at<double>(1), tv[v].at<double>(2)});
    }
    const double cam[9] = {K.at<double>(0, 0), K.at<double>(1, 1), K.at<double>(0, 2),
                           K.at<double>(1, 2), D.at<double>(0),    D.at<double>(1),
                           D.at<double>(2),    D.at<double>(3),    D.at<double>(4)};
    // Scored with the same Cost function as ours, so cost_ratio compares like with like.
    g_cv = {ErrF(cam[0], cam[1]), ErrC(cam[2], cam[3]), Cost(cam, Rt)};
    state.counters["err_f"] = g_cv.errF;
    state.counters["err_c"] = g_cv.errC;
}
BENCHMARK(OpenCv)->Name("graph_estimate_20x88/cv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(Ours)->Name("graph_estimate_20x88/qx")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
