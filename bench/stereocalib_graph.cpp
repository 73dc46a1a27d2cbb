// Graph-based stereo calibration (second version), 20 views of an 11 x 8
// board in both cameras at 0.3 px noise, single-threaded, against OpenCV's
// stereoCalibrate with the same camera model (fx, fy, cx, cy, k1, k2, p1, p2,
// k3 per camera) from the same single-camera starts. Counters: ground-truth
// errors of the stereo rotation (rad), translation, focal lengths and
// principal points, the final RMS, and the ratios ours / OpenCV (cost_ratio
// is the ratio of the final squared-error sums); the table at the end prints
// the time ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_math.h"
#include "qxbi_stereo_calib_graph.h"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// Each view yields 88 corners in both cameras; the board and ids arrays serve both.
constexpr int kViews = 20, kCols = 11, kRows = 8, kN = kCols * kRows;
constexpr float kSquare = 20.f;
// fx, fy, cx, cy, k1, k2, p1, p2, k3
const double kCam[2][9] = {{800, 801.6, 323.5, 237.75, -0.12, 0.08, 1e-3, -5e-4, 0.02},
                           {808, 811.2, 319.5, 239.25, -0.1, 0.05, -8e-4, 6e-4, 0.01}};
// Ground truth: the right camera sees a left-camera point P at Rs * P + kT.
const double kStereoAngles[3] = {0.004, -0.009, 0.003};
const double kT[3] = {-60, 0.3, 0.8};

// Generates the corners and, outside any timing, the single-camera starts both stereo solvers
// begin from.
struct Data {
    std::vector<float> board, image[2];
    std::vector<int32_t> ids, counts;
    double Rs[9];
    // Per-camera intrinsics and distortion from the single-camera estimate; poses holds 16 floats
    // per view from the same call.
    QXBI_CAMERA_PARA start[2];
    std::vector<float> poses[2];
    Data() {
        _QXBI_Calib_eulerian_to_matrix(kStereoAngles, Rs);
        // Fixed seed, so every run sees the same poses and noise.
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
                    const double X = kSquare * c, Y = kSquare * r;
                    // Board coordinates and ids repeat for every view, so they run parallel to
                    // each camera's image array, two values per corner.
                    board.insert(board.end(), {float(X), float(Y)});
                    ids.insert(ids.end(), {c, r});
                    const double P[3] = {R[0] * X + R[1] * Y + t[0], R[3] * X + R[4] * Y + t[1],
                                         R[6] * X + R[7] * Y + t[2]};
                    for (int cam = 0; cam < 2; ++cam) {
                        double Q[3];
                        for (int k = 0; k < 3; ++k)
                            Q[k] = cam == 0 ? P[k]
                                            : Rs[3 * k] * P[0] + Rs[3 * k + 1] * P[1] + Rs[3 * k + 2] * P[2] + kT[k];
                        const double* K = kCam[cam];
                        const double x = Q[0] / Q[2], y = Q[1] / Q[2], r2 = x * x + y * y;
                        // The radial factor adds k3 = K[8] on r^6.
                        const double D = 1 + K[4] * r2 + K[5] * r2 * r2 + K[8] * r2 * r2 * r2;
                        // Tangential terms with p1 = K[6], p2 = K[7]; e.g. left camera at x = 0.1,
                        // y = 0.05: 2 p1 x y = 1e-5 and p2 (r2 + 2x^2) = -5e-4 * 0.0325 =
                        // -1.625e-5, a shift of -6.25e-6, about -0.005 px after fx.
                        const double xd = x * D + 2 * K[6] * x * y + K[7] * (r2 + 2 * x * x);
                        const double yd = y * D + K[6] * (r2 + 2 * y * y) + 2 * K[7] * x * y;
                        image[cam].push_back(float(K[0] * xd + K[2] + noise(rng)));
                        image[cam].push_back(float(K[1] * yd + K[3] + noise(rng)));
                    }
                }
        }
        for (int cam = 0; cam < 2; ++cam) {
            uint64_t bytes = 0;
            // Sized for this view and corner count; the buffer lives only for one camera's
            // estimate.
            _QXBI_CameraParaEstimateSampleBufferSize(kViews, kN, &bytes);
            std::vector<uint8_t> buf(bytes);
            // Zeroed so any field the estimate does not write holds zero rather than garbage.
            std::memset(&start[cam], 0, sizeof start[cam]);
            poses[cam].assign(16 * kViews, 0.f);
            float rms = 0;
            // The returned RMS is discarded; only K, dist and the poses are kept as starts.
            _QXBI_CameraParaEstimate_sample(board.data(), image[cam].data(), counts.data(), kN, kViews, 2, start[cam].K,
                                            start[cam].dist, poses[cam].data(), &rms, buf.data());
        }
    }
};

const Data& TheData() {
    static const Data d;
    return d;
}

struct Errors {
    double rot = 0, trans = 0, f = 0, c = 0, rms = 0;
};
// Set by the OpenCV benchmark, which is registered first; Report adds ratios only once its rms is
// nonzero.
Errors g_cv;

// K: fx, fy, cx, cy of the left, then of the right camera.
Errors Measure(const double* R, const double* T, const double* K, double rms) {
    const Data& d = TheData();
    double tr = 0;
    // trace(R^T Rs) of the residual rotation; an exact match gives 3 and an angle of 0.
    for (int k = 0; k < 9; ++k) tr += R[k] * d.Rs[k];
    Errors e;
    // Clamped so rounding just past ±1 cannot make acos return NaN.
    e.rot = std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2)));
    e.trans = std::sqrt(std::pow(T[0] - kT[0], 2) + std::pow(T[1] - kT[1], 2) + std::pow(T[2] - kT[2], 2));
    for (int cam = 0; cam < 2; ++cam) {
        // Largest absolute error over both cameras and both axes, e.g. fx off by 0.4 and fy by 1.1
        // anywhere gives f = 1.1.
        e.f = std::max({e.f, std::fabs(K[4 * cam] - kCam[cam][0]), std::fabs(K[4 * cam + 1] - kCam[cam][1])});
        e.c = std::max({e.c, std::fabs(K[4 * cam + 2] - kCam[cam][2]), std::fabs(K[4 * cam + 3] - kCam[cam][3])});
    }
    e.rms = rms;
    return e;
}

void Report(benchmark::State& state, const Errors& e) {
    state.counters["err_rot"] = e.rot;
    state.counters["err_T"] = e.trans;
    state.counters["err_f"] = e.f;
    state.counters["err_c"] = e.c;
    state.counters["rms"] = e.rms;
    if (g_cv.rms > 0) {
        state.counters["rot_ratio"] = e.rot / g_cv.rot;
        state.counters["T_ratio"] = e.trans / g_cv.trans;
        state.counters["f_ratio"] = e.f / g_cv.f;
        state.counters["c_ratio"] = e.c / g_cv.c;
        state.counters["cost_ratio"] = (e.rms * e.rms) / (g_cv.rms * g_cv.rms);
        // Printed only when an OpenCV result exists; standard output is restored before this runs,
        // so the line stays visible.
        std::printf("ours / OpenCV: rotation %.6f, translation %.6f, focal %.6f, centre %.6f, cost %.9f\n",
                    e.rot / g_cv.rot, e.trans / g_cv.trans, e.f / g_cv.f, e.c / g_cv.c,
                    (e.rms * e.rms) / (g_cv.rms * g_cv.rms));
    }
}

void Ours(benchmark::State& state) {
    const Data& d = TheData();
    uint64_t size = 0;
    // Buffer sized from the view count and board size, once, outside the timed loop.
    _QXBI_StereoCalibPara_BufferSize_v2(kViews, QXBI_SIZE{kCols, kRows}, &size);
    std::vector<uint8_t> buf(size);
    QXBI_CAMERA_PARA L, R;
    std::vector<float> lp;
    QXBI_STEREO_CALIB_PARA res{};
    QXBI_STEREO_FIX_PARA fix;
    // Zeroed, so every call gets the same all-zero fix settings.
    std::memset(&fix, 0, sizeof fix);
    // The calibration's report lines go to /dev/null during the timed loop.
    std::fflush(stdout);
    // Descriptor 1 is saved first; if /dev/null cannot be opened, output stays where it was.
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1), close(devnull);
    for (auto _ : state) {
        // Starts are copied back each iteration so every timed call begins from the same
        // single-camera values, whatever the previous call wrote to L, R and lp.
        L = d.start[0];
        R = d.start[1];
        lp = d.poses[0];
        // The same ids and counts serve both cameras, as every corner is seen in both images.
        const int32_t st = _QXBI_StereoCalibPara_v2(
            kSquare, d.image[0].data(), d.ids.data(), d.counts.data(), d.image[1].data(), d.ids.data(), d.counts.data(),
            QXBI_SIZE{kCols, kRows}, kViews, &L, lp.data(), &R, d.poses[1].data(), &res, buf.data(), fix);
        benchmark::DoNotOptimize(st);
    }
    std::fflush(stdout);
    // Restored before Report, whose printf must reach the real output.
    if (saved >= 0) dup2(saved, 1), close(saved);
    double Rd[9], Td[3];
    for (int k = 0; k < 9; ++k) Rd[k] = res.R[k];
    for (int k = 0; k < 3; ++k) Td[k] = res.T[k];
    // Packs fx, fy, cx, cy per camera from the row-major float K in the order Measure expects.
    const double K[8] = {L.K[0], L.K[4], L.K[2], L.K[5], R.K[0], R.K[4], R.K[2], R.K[5]};
    // res.error is taken as the final RMS.
    Report(state, Measure(Rd, Td, K, res.error));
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
    double rms = 0;
    for (auto _ : state) {
        // K and D are rebuilt every iteration because stereoCalibrate refines them in place;
        // reusing them would start later iterations from the previous result.
        const QXBI_CAMERA_PARA &a = d.start[0], &b = d.start[1];
        K1 = (cv::Mat_<double>(3, 3) << a.K[0], 0, a.K[2], 0, a.K[4], a.K[5], 0, 0, 1);
        K2 = (cv::Mat_<double>(3, 3) << b.K[0], 0, b.K[2], 0, b.K[4], b.K[5], 0, 0, 1);
        // All five start coefficients, so OpenCV fits the same k1, k2, p1, p2, k3 model.
        D1 = (cv::Mat_<double>(1, 5) << a.dist[0], a.dist[1], a.dist[2], a.dist[3], a.dist[4]);
        D2 = (cv::Mat_<double>(1, 5) << b.dist[0], b.dist[1], b.dist[2], b.dist[3], b.dist[4]);
        // Only the intrinsic guess flag is set, so intrinsics and distortion are refined along
        // with R and T.
        rms = cv::stereoCalibrate(obj, il, ir, K1, D1, K2, D2, cv::Size(640, 480), R, T, E, F,
                                  cv::CALIB_USE_INTRINSIC_GUESS,
                                  cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
        benchmark::DoNotOptimize(rms);
    }
    const double K[8] = {K1.at<double>(0, 0), K1.at<double>(1, 1), K1.at<double>(0, 2), K1.at<double>(1, 2),
                         K2.at<double>(0, 0), K2.at<double>(1, 1), K2.at<double>(0, 2), K2.at<double>(1, 2)};
    // R and T are 64-bit stereoCalibrate outputs; Measure reads 9 and 3 values from them.
    g_cv = Measure(R.ptr<double>(), T.ptr<double>(), K, rms);
    Report(state, g_cv);
}
BENCHMARK(OpenCv)->Name("stereo_graph_v2_20x88/cv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(Ours)->Name("stereo_graph_v2_20x88/qx")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
