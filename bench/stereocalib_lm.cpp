// First-version stereo calibration, 20 views of an 11 x 8 board in both
// cameras at 0.3 px noise, single-threaded: modes 1 and 3 against OpenCV's
// stereoCalibrate with the same camera model (fx, fy, cx, cy, k1, k2) from the
// same single-camera starts. Counters: ground-truth errors of the stereo
// rotation (rad), translation and focal lengths, and their ratios ours /
// OpenCV; the table at the end prints the time ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_math.h"
#include "qxbi_stereo_calib.h"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// 88 corners per view in both cameras; every view is fully visible.
constexpr int kViews = 20, kCols = 11, kRows = 8, kN = kCols * kRows;
// fx, fy, cx, cy, k1, k2 per camera, the same values as the flow benchmark, with no tangential or
// k3 terms.
const double kCam[2][6] = {{800, 801.6, 323.5, 237.75, -0.12, 0.08}, {808, 811.2, 319.5, 239.25, -0.1, 0.05}};
// Ground truth: a left-camera point P appears in the right camera at Rs * P + kT.
const double kStereoAngles[3] = {0.004, -0.009, 0.003};
const double kT[3] = {-60, 0.3, 0.8};

// Synthetic corners and the single-camera starts, built once; the starts come from
// _QXBI_CameraParaEstimate_sample per camera, outside any timing.
struct Data {
    std::vector<float> board, image[2];
    std::vector<int32_t> counts;
    double Rs[9];
    QXBI_CAMERA_PARA start[2];
    std::vector<float> poses[2];
    Data() {
        _QXBI_Calib_eulerian_to_matrix(kStereoAngles, Rs);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> noise(0, 0.3);
        for (int v = 0; v < kViews; ++v) {
            const double ang[3] = {0.5 * u(rng), 0.3 * u(rng), 0.5 * u(rng)};
            double R[9];
            _QXBI_Calib_eulerian_to_matrix(ang, R);
            const double t[3] = {-70 + 50 * u(rng), -70 + 50 * u(rng), 650 + 150 * u(rng)};
            counts.push_back(kN);
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) {
                    // Pitch 20 written as a literal; corner (c, r) sits at (20c, 20r, 0).
                    const double X = 20.0 * c, Y = 20.0 * r;
                    board.push_back(float(X));
                    board.push_back(float(Y));
                    // Only the first two columns of R matter because the board has Z = 0.
                    double P[3] = {R[0] * X + R[1] * Y + t[0], R[3] * X + R[4] * Y + t[1], R[6] * X + R[7] * Y + t[2]};
                    for (int cam = 0; cam < 2; ++cam) {
                        double Q[3];
                        for (int k = 0; k < 3; ++k)
                            Q[k] = cam == 0 ? P[k]
                                            : Rs[3 * k] * P[0] + Rs[3 * k + 1] * P[1] + Rs[3 * k + 2] * P[2] + kT[k];
                        const double x = Q[0] / Q[2], y = Q[1] / Q[2], r2 = x * x + y * y;
                        const double* K = kCam[cam];
                        // Radial model only; e.g. right camera with r2 = 0.01: D = 1 - 0.001 +
                        // 0.000005 = 0.999005.
                        const double D = 1 + K[4] * r2 + K[5] * r2 * r2;
                        // The left camera's x and y noise is drawn before the right camera's, so
                        // the cameras get independent noise.
                        image[cam].push_back(float(K[0] * x * D + K[2] + noise(rng)));
                        image[cam].push_back(float(K[1] * y * D + K[3] + noise(rng)));
                    }
                }
        }
        for (int cam = 0; cam < 2; ++cam) {
            uint64_t bytes = 0;
            _QXBI_CameraParaEstimateSampleBufferSize(kViews, kN, &bytes);
            std::vector<uint8_t> buf(bytes);
            std::memset(&start[cam], 0, sizeof start[cam]);
            // 16 floats per view for the poses the estimate writes.
            poses[cam].assign(16 * kViews, 0.f);
            float rms = 0;
            _QXBI_CameraParaEstimate_sample(board.data(), image[cam].data(), counts.data(), kN, kViews, 2, start[cam].K,
                                            start[cam].dist, poses[cam].data(), &rms, buf.data());
        }
    }
};

const Data& TheData() {
    static const Data d;
    return d;
}

// Only rotation, translation and focal errors are compared here.
struct Errors {
    double rot = 0, trans = 0, f = 0;
};
// Written by OpenCv, which is registered ahead of Ours; ratios appear only after it has run.
Errors g_cv;

Errors Measure(const double* R, const double* T, const double* fxy /* fxL, fyL, fxR, fyR */) {
    const Data& d = TheData();
    double tr = 0;
    // The sum is trace(R^T Rs); acos((tr - 1) / 2) gives the residual rotation angle, clamped
    // against rounding.
    for (int k = 0; k < 9; ++k) tr += R[k] * d.Rs[k];
    Errors e;
    e.rot = std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2)));
    e.trans = std::sqrt(std::pow(T[0] - kT[0], 2) + std::pow(T[1] - kT[1], 2) + std::pow(T[2] - kT[2], 2));
    // Largest of the four focal errors, e.g. |801 - 800| = 1 outweighs an fy error of 0.5.
    e.f = std::max({std::fabs(fxy[0] - kCam[0][0]), std::fabs(fxy[1] - kCam[0][1]), std::fabs(fxy[2] - kCam[1][0]),
                    std::fabs(fxy[3] - kCam[1][1])});
    return e;
}

void Report(benchmark::State& state, const Errors& e) {
    state.counters["err_rot"] = e.rot;
    state.counters["err_T"] = e.trans;
    state.counters["err_f"] = e.f;
    if (g_cv.rot > 0) {
        state.counters["rot_ratio"] = e.rot / g_cv.rot;
        state.counters["T_ratio"] = e.trans / g_cv.trans;
        state.counters["f_ratio"] = e.f / g_cv.f;
    }
}

void Ours(benchmark::State& state, uint32_t mode) {
    const Data& d = TheData();
    uint64_t size = 0;
    // Buffer sized by views and corners per view, once, outside the timed loop.
    _QXBI_StereoCalibPara_BufferSize(kViews, kN, &size);
    std::vector<uint8_t> buf(size);
    QXBI_CAMERA_PARA L, R;
    std::vector<float> lp, rp;
    uint8_t out[284];
    QXBI_STEREO_FIX_PARA fix{};
    for (auto _ : state) {
        // All four in/out arrays are reset so each timed call starts from the same single-camera
        // estimate.
        L = d.start[0];
        R = d.start[1];
        lp = d.poses[0];
        rp = d.poses[1];
        // The board points are passed once per camera; mode selects the variant registered below.
        const QXB_ALG_STATUS st = _QXBI_StereoCalibPara(d.image[0].data(), d.board.data(), d.counts.data(),
                                                        d.image[1].data(), d.board.data(), d.counts.data(), kN, kViews,
                                                        mode, &L, lp.data(), &R, rp.data(), out, buf.data(), fix);
        benchmark::DoNotOptimize(st);
    }
    // The raw output bytes are copied into the result struct, whose R and T are then widened to
    // double.
    QXBI_STEREO_CALIB_PARA res;
    std::memcpy(&res, out, sizeof res);
    double Rd[9], Td[3];
    for (int k = 0; k < 9; ++k) Rd[k] = res.R[k];
    for (int k = 0; k < 3; ++k) Td[k] = res.T[k];
    // fx at K[0] and fy at K[4] of the row-major matrix.
    const double f[4] = {L.K[0], L.K[4], R.K[0], R.K[4]};
    Report(state, Measure(Rd, Td, f));
}

#if QX_HAVE_OPENCV
void OpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    const Data& d = TheData();
    std::vector<std::vector<cv::Point3f>> obj(kViews);
    std::vector<std::vector<cv::Point2f>> il(kViews), ir(kViews);
    for (int v = 0; v < kViews; ++v)
        for (int k = 0; k < kN; ++k) {
            const size_t i = size_t(v) * kN + k;
            obj[v].emplace_back(d.board[2 * i], d.board[2 * i + 1], 0.f);
            il[v].emplace_back(d.image[0][2 * i], d.image[0][2 * i + 1]);
            ir[v].emplace_back(d.image[1][2 * i], d.image[1][2 * i + 1]);
        }
    cv::Mat K1, K2, D1, D2, R, T, E, F;
    for (auto _ : state) {
        // Rebuilt each iteration since stereoCalibrate refines K and D in place.
        const QXBI_CAMERA_PARA &a = d.start[0], &b = d.start[1];
        K1 = (cv::Mat_<double>(3, 3) << a.K[0], 0, a.K[2], 0, a.K[4], a.K[5], 0, 0, 1);
        K2 = (cv::Mat_<double>(3, 3) << b.K[0], 0, b.K[2], 0, b.K[4], b.K[5], 0, 0, 1);
        // Only k1 and k2 come from the start; p1, p2 and k3 are zero.
        D1 = (cv::Mat_<double>(1, 5) << a.dist[0], a.dist[1], 0, 0, 0);
        D2 = (cv::Mat_<double>(1, 5) << b.dist[0], b.dist[1], 0, 0, 0);
        // CALIB_ZERO_TANGENT_DIST and CALIB_FIX_K3 keep p1, p2 and k3 at zero, so OpenCV fits the
        // same fx, fy, cx, cy, k1, k2 model as ours.
        const double rms =
            cv::stereoCalibrate(obj, il, ir, K1, D1, K2, D2, cv::Size(640, 480), R, T, E, F,
                                cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3 | cv::CALIB_USE_INTRINSIC_GUESS,
                                cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
        benchmark::DoNotOptimize(rms);
    }
    const double f[4] = {K1.at<double>(0, 0), K1.at<double>(1, 1), K2.at<double>(0, 0), K2.at<double>(1, 1)};
    g_cv = Measure(R.ptr<double>(), T.ptr<double>(), f);
    Report(state, g_cv);
}
// Registered under both mode names so each of our rows has a matching OpenCV row; both
// registrations do the same work.
BENCHMARK(OpenCv)->Name("stereo_mode1_20x88/cv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCv)->Name("stereo_mode3_20x88/cv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_CAPTURE(Ours, mode1, 1u)->Name("stereo_mode1_20x88/qx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, mode3, 3u)->Name("stereo_mode3_20x88/qx")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
