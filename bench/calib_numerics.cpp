// Calibration numerics, single-threaded, against OpenCV in the same run: the
// calibration SVD (3 x 3, 6 x 6, 40 x 9 doubles) against cv::SVD::compute,
// projection plus RMS of 40 views x 88 points against projectPoints plus the
// norm, and the fast correction map (selector 3, mode 2) at 1280 x 960
// against initUndistortRectifyMap with CV_16SC2 output. The table at the end
// prints ours / OpenCV per case (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbi_calib_project.h"
#include "qxbi_calib_svd.h"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// Returns m * n values drawn uniformly from [-1, 1]; the fixed seed gives both sides the identical
// matrix for a given shape.
std::vector<double> RandomMatrix(int m, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a(size_t(m) * n);
    for (double& x : a) x = u(rng);
    return a;
}

// Times our SVD of an m x n matrix; u is m x m, vt is n x n, and the scratch size is queried for
// width n and height m.
void SvdQx(benchmark::State& state, int m, int n) {
    const std::vector<double> a0 = RandomMatrix(m, n, 7);
    std::vector<double> a(a0.size()), u(size_t(m) * m), vt(size_t(n) * n);
    uint64_t bytes = 0;
    _QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{n, m}, &bytes);
    std::vector<uint8_t> buf(bytes);
    for (auto _ : state) {
        // The routine receives a writable pointer to a, so the input is restored from a0 before
        // each call and every iteration decomposes the same matrix. The copy is inside the timing.
        std::memcpy(a.data(), a0.data(), a0.size() * sizeof(double));
        benchmark::DoNotOptimize(_QXBI_CALIB_Svd_64f(a.data(), m, n, u.data(), vt.data(), buf.data(), 1e-6));
    }
}

#if QX_HAVE_OPENCV
void SvdCv(benchmark::State& state, int m, int n) {
    cv::setNumThreads(1);
    std::vector<double> a0 = RandomMatrix(m, n, 7);
    // Wraps a0 without copying; cv::SVD::compute only reads A, so no restore is needed.
    const cv::Mat A(m, n, CV_64F, a0.data());
    cv::Mat w, u, vt;
    for (auto _ : state) {
        cv::SVD::compute(A, w, u, vt);
        benchmark::DoNotOptimize(w.data);
    }
}
#endif

// Name replaces the capture names, so each qx case carries the same shape label as its cv case
// below.
BENCHMARK_CAPTURE(SvdQx, s3, 3, 3)->Name("svd_3x3/qx");
BENCHMARK_CAPTURE(SvdQx, s6, 6, 6)->Name("svd_6x6/qx");
BENCHMARK_CAPTURE(SvdQx, s40, 40, 9)->Name("svd_40x9/qx");
#if QX_HAVE_OPENCV
BENCHMARK_CAPTURE(SvdCv, s3, 3, 3)->Name("svd_3x3/cv");
BENCHMARK_CAPTURE(SvdCv, s6, 6, 6)->Name("svd_6x6/cv");
BENCHMARK_CAPTURE(SvdCv, s40, 40, 9)->Name("svd_40x9/cv");
#endif

// 40 views of an 11 x 8 board with noisy observations.
struct Views {
    // kPts = 88 is the 11 x 8 board; the board loop derives columns with i % 11 and rows with i /
    // 11.
    static constexpr int kViews = 40, kPts = 88;
    // Intrinsics as row-major 3 x 3 with fx 810 and fy 812. D holds k1, k2 and zeros for p1, p2,
    // k3, the order the OpenCV side rebuilds.
    float K[9] = {810.f, 0.f, 323.5f, 0.f, 812.f, 237.75f, 0.f, 0.f, 1.f};
    float D[5] = {-0.12f, 0.08f, 0.f, 0.f, 0.f};
    // board holds per-view (X, Y) pairs, obs the noisy pixels, and poses one row-major 4 x 4 per
    // view; rvecs and tvecs keep the same poses in double for projectPoints.
    std::vector<float> board, obs, poses;
    std::vector<int32_t> counts;
    std::vector<double> rvecs, tvecs;
    Views() {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> noise(0, 0.3);
        for (int v = 0; v < kViews; ++v) {
            // Rotation vector components reach 0.4 rad about x and y and 0.2 rad about z.
            const double r[3] = {0.4 * u(rng), 0.4 * u(rng), 0.2 * u(rng)};
            const double t[3] = {-100 + 20 * u(rng), -70 + 20 * u(rng), 650 + 150 * u(rng)};
            const double th = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            const double k[3] = {r[0] / th, r[1] / th, r[2] / th};
            const double c = std::cos(th), s = std::sin(th), w = 1 - c;
            // Rodrigues' formula R = c I + s [k]x + (1 - c) k k^T on the unit axis k, so this
            // matrix matches the one projectPoints derives from r.
            const double R[9] = {c + k[0] * k[0] * w,        k[0] * k[1] * w - k[2] * s, k[0] * k[2] * w + k[1] * s,
                                 k[1] * k[0] * w + k[2] * s, c + k[1] * k[1] * w,        k[1] * k[2] * w - k[0] * s,
                                 k[2] * k[0] * w - k[1] * s, k[2] * k[1] * w + k[0] * s, c + k[2] * k[2] * w};
            rvecs.insert(rvecs.end(), r, r + 3);
            tvecs.insert(tvecs.end(), t, t + 3);
            // The pose is stored row-major with t in the last column, then narrowed to float.
            const float P[16] = {float(R[0]), float(R[1]), float(R[2]), float(t[0]), float(R[3]), float(R[4]),
                                 float(R[5]), float(t[1]), float(R[6]), float(R[7]), float(R[8]), float(t[2]),
                                 0.f,         0.f,         0.f,         1.f};
            poses.insert(poses.end(), P, P + 16);
            counts.push_back(kPts);
            for (int i = 0; i < kPts; ++i) {
                // Corner i sits at column i % 11 and row i / 11, 20 units apart; for example, i =
                // 23 gives (20, 40).
                const float bx = float((i % 11) * 20), by = float((i / 11) * 20);
                board.push_back(bx);
                board.push_back(by);
                // Rotation and translation are read back from the float pose, so the observations
                // use the same rounded pose that RmsQx is later given.
                const float X[3] = {bx, by, 0.f}, Rf[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]},
                            tf[3] = {P[3], P[7], P[11]};
                float uv[2];
                QXBI_Common_project_point_to_img(X, Rf, tf, K, D, uv);
                obs.push_back(uv[0] + float(noise(rng)));
                obs.push_back(uv[1] + float(noise(rng)));
            }
        }
    }
};

const Views& TheViews() {
    static const Views v;
    return v;
}

// Times the reprojection RMS over all 40 views; the rms counter lets its value be checked against
// the OpenCV side.
void RmsQx(benchmark::State& state) {
    const Views& v = TheViews();
    float rms = 0;
    for (auto _ : state) {
        QXBI_Common_reporject_rms_all_f32(v.K, v.D, v.obs.data(), v.board.data(), v.counts.data(), Views::kViews,
                                          v.poses.data(), &rms);
        benchmark::DoNotOptimize(rms);
    }
    state.counters["rms"] = rms;
}
BENCHMARK(RmsQx)->Name("rms_40x88/qx");

#if QX_HAVE_OPENCV
void RmsCv(benchmark::State& state) {
    cv::setNumThreads(1);
    const Views& v = TheViews();
    // The same intrinsics and distortion, widened to double.
    const cv::Mat K = (cv::Mat_<double>(3, 3) << v.K[0], 0, v.K[2], 0, v.K[4], v.K[5], 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 5) << v.D[0], v.D[1], 0, 0, 0);
    std::vector<std::vector<cv::Point3f>> obj(Views::kViews);
    std::vector<std::vector<cv::Point2f>> img(Views::kViews);
    for (int j = 0; j < Views::kViews; ++j)
        for (int i = 0; i < Views::kPts; ++i) {
            const size_t k = size_t(j) * Views::kPts + i;
            obj[j].emplace_back(v.board[2 * k], v.board[2 * k + 1], 0.f);
            img[j].emplace_back(v.obs[2 * k], v.obs[2 * k + 1]);
        }
    std::vector<cv::Point2f> proj;
    double rms = 0;
    for (auto _ : state) {
        double total = 0;
        for (int j = 0; j < Views::kViews; ++j) {
            // Each view is projected from its double pose. cv::norm then gives the root of the
            // summed squared pixel distances over its 88 points, and squaring it adds that sum to
            // total.
            cv::projectPoints(obj[j], cv::Vec3d(&v.rvecs[3 * j]), cv::Vec3d(&v.tvecs[3 * j]), K, D, proj);
            const double e = cv::norm(img[j], proj, cv::NORM_L2);
            total += e * e;
        }
        // RMS over all 40 * 88 = 3520 points.
        rms = std::sqrt(total / (Views::kViews * Views::kPts));
        benchmark::DoNotOptimize(rms);
    }
    state.counters["rms"] = rms;
}
BENCHMARK(RmsCv)->Name("rms_40x88/cv");
#endif

// Times the fast correction map build at 1280 x 960, writing one 32-bit offset and four 16-bit
// weights per pixel into planes sized W * H.
void MapQx(benchmark::State& state) {
    const int W = 1280, H = 960;
    float p[18] = {0,   1.002f, 0.001f, -2.f,   -0.0015f, 0.998f, 1.5f, 1e-6f,    -2e-6f,
                   1.f, 640.f,  480.f,  -2e-7f, -2.1e-7f, 1.0f,   0.1f, float(W), float(H)};
    std::vector<uint32_t> off(size_t(W) * H);
    std::vector<uint16_t> w00(off.size()), w01(off.size()), w10(off.size()), w11(off.size());
    QXBI_DISTORT_FAST_WEIGHTS w{w00.data(), w01.data(), w10.data(), w11.data()};
    for (auto _ : state) {
        // The output planes are allocated once above, so only the map build is timed.
        _QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE{W, H}, p, 3, 2, off.data(), &w);
        benchmark::DoNotOptimize(off.data());
    }
}
BENCHMARK(MapQx)->Name("map_1280x960/qx")->Unit(benchmark::kMillisecond);

#if QX_HAVE_OPENCV
void MapCv(benchmark::State& state) {
    cv::setNumThreads(1);
    // K also serves as the new camera matrix, and R is a full 3 x 3 rectification transform.
    const cv::Mat K = (cv::Mat_<double>(3, 3) << 1000, 0, 640, 0, 1000, 480, 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 5) << -0.2, 0.05, 0, 0, 0);
    const cv::Mat R = (cv::Mat_<double>(3, 3) << 1.002, 0.001, -2, -0.0015, 0.998, 1.5, 1e-6, -2e-6, 1);
    cv::Mat m1, m2;
    for (auto _ : state) {
        // CV_16SC2 puts integer coordinate pairs in m1 and interpolation table indices in m2.
        cv::initUndistortRectifyMap(K, D, R, K, cv::Size(1280, 960), CV_16SC2, m1, m2);
        benchmark::DoNotOptimize(m1.data);
    }
}
BENCHMARK(MapCv)->Name("map_1280x960/cv")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
