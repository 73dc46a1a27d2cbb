// Building both cameras' undistort-rectify maps and rectifying a stereo pair
// at 1280 x 960, single-threaded, against OpenCV's initUndistortRectifyMap
// (fixed-point maps) and remap (bilinear) on the same calibration and images.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base_ratio.h"
#include "qxb3d_binostereo_rct.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1280;
constexpr int kH = 960;

// Per camera: intrinsics and distortion, a rectifying rotation R, and a 3x4 row-major projection
// P.
struct Rig {
    _QXB3D_BINOSTEREO_CAMERA_PARAM cam[2];
    float R[2][9];
    float P[2][12];
};

// Builds a fixed calibration. The distortion is passed to OpenCV as its five-coefficient D vector.
// The two projections differ only in entry P[3].
Rig MakeRig() {
    Rig r{};
    const float k[2][9] = {{1210.5f, 0, 641.2f, 0, 1208.1f, 478.9f, 0, 0, 1},
                           {1205.0f, 0, 636.7f, 0, 1204.4f, 483.1f, 0, 0, 1}};
    const float d[2][5] = {{-0.21f, 0.08f, 0.0009f, -0.0004f, -0.01f}, {-0.19f, 0.07f, -0.0006f, 0.0003f, -0.008f}};
    const float R[2][9] = {{0.9998f, -0.0175f, 0.0087f, 0.0174f, 0.9998f, 0.0052f, -0.0088f, -0.0050f, 0.9999f},
                           {0.9999f, 0.0120f, -0.0070f, -0.0121f, 0.9999f, -0.0040f, 0.0069f, 0.0041f, 0.9999f}};
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 9; ++i) r.cam[c].K[i] = k[c][i];
        for (int i = 0; i < 5; ++i) r.cam[c].dist[i] = d[c][i];
        for (int i = 0; i < 9; ++i) r.R[c][i] = R[c][i];
        const float p[12] = {1180.0f, 0, 640.0f, c == 0 ? 0.0f : -59000.0f, 0, 1180.0f, 480.0f, 0, 0, 0, 1, 0};
        for (int i = 0; i < 12; ++i) r.P[c][i] = p[i];
    }
    return r;
}

// Smooth sinusoidal texture; the seed shifts the phase so left and right differ. Values stay in
// 7.5..247.5.
std::vector<uint8_t> Image(int seed) {
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            img[static_cast<size_t>(y) * kW + x] =
                static_cast<uint8_t>(127.5 + 120 * std::sin(x * 0.031 + seed) * std::cos(y * 0.023));
    return img;
}

// Per camera, one uint32 offset and four weight bytes per pixel, plus scratch sized by the 64f
// query. Build must run before RectifyImage reads off and wt.
struct QxMaps {
    std::vector<uint32_t> off[2];
    std::vector<uint8_t> wt[2];
    std::unique_ptr<uint8_t[]> work;
    QxMaps() {
        for (int c = 0; c < 2; ++c) {
            off[c].resize(static_cast<size_t>(kW) * kH);
            wt[c].resize(4 * static_cast<size_t>(kW) * kH);
        }
        uint64_t bytes = 0;
        _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&bytes);
        // One scratch block is reused for both cameras.
        work.reset(new uint8_t[bytes]);
    }
    void Build(const Rig& r) {
        for (int c = 0; c < 2; ++c)
            QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(kW, kH, &r.cam[c], 0, r.R[c], r.P[c], off[c].data(), wt[c].data(),
                                                      work.get());
    }
};

void MapsQx(benchmark::State& st) {
    const Rig rig = MakeRig();
    QxMaps m;
    for (auto _ : st) {
        m.Build(rig);
        benchmark::ClobberMemory();
    }
}

// Maps are built once before the loop, so only the two RectifyImage calls are timed, as in
// RectifyCv.
void RectifyQx(benchmark::State& st) {
    const Rig rig = MakeRig();
    QxMaps m;
    m.Build(rig);
    const auto l = Image(0), r = Image(1);
    std::vector<uint8_t> dl(l.size()), dr(r.size());
    for (auto _ : st) {
        QXB3D_BINOSTEREO_RCT_RectifyImage(l.data(), m.off[0].data(), m.wt[0].data(), kW, kH, dl.data());
        QXB3D_BINOSTEREO_RCT_RectifyImage(r.data(), m.off[1].data(), m.wt[1].data(), kW, kH, dr.data());
        benchmark::ClobberMemory();
    }
}

#ifdef QX_HAVE_OPENCV
// Reads the row-major K and R into double matrices. P keeps only its left 3x3, so the translation
// column never reaches OpenCV.
void CvMats(const Rig& r, int c, cv::Mat& K, cv::Mat& D, cv::Mat& R, cv::Mat& P) {
    K = (cv::Mat_<double>(3, 3) << r.cam[c].K[0], 0, r.cam[c].K[2], 0, r.cam[c].K[4], r.cam[c].K[5], 0, 0, 1);
    D = (cv::Mat_<double>(1, 5) << r.cam[c].dist[0], r.cam[c].dist[1], r.cam[c].dist[2], r.cam[c].dist[3],
         r.cam[c].dist[4]);
    R = cv::Mat(3, 3, CV_64F);
    for (int i = 0; i < 9; ++i) R.at<double>(i / 3, i % 3) = r.R[c][i];
    P = (cv::Mat_<double>(3, 3) << r.P[c][0], r.P[c][1], r.P[c][2], r.P[c][4], r.P[c][5], r.P[c][6], r.P[c][8],
         r.P[c][9], r.P[c][10]);
}

// Times building both cameras' maps per iteration, the counterpart of MapsQx.
void MapsCv(benchmark::State& st) {
    cv::setNumThreads(1);
    const Rig rig = MakeRig();
    cv::Mat K[2], D[2], R[2], P[2], m1[2], m2[2];
    for (int c = 0; c < 2; ++c) CvMats(rig, c, K[c], D[c], R[c], P[c]);
    for (auto _ : st) {
        for (int c = 0; c < 2; ++c)
            cv::initUndistortRectifyMap(K[c], D[c], R[c], P[c], cv::Size(kW, kH), CV_16SC2, m1[c], m2[c]);
        benchmark::ClobberMemory();
    }
}

void RectifyCv(benchmark::State& st) {
    cv::setNumThreads(1);
    const Rig rig = MakeRig();
    cv::Mat K[2], D[2], R[2], P[2], m1[2], m2[2];
    for (int c = 0; c < 2; ++c) {
        CvMats(rig, c, K[c], D[c], R[c], P[c]);
        cv::initUndistortRectifyMap(K[c], D[c], R[c], P[c], cv::Size(kW, kH), CV_16SC2, m1[c], m2[c]);
    }
    auto l = Image(0), r = Image(1);
    // Wraps the images without copying them.
    cv::Mat ml(kH, kW, CV_8UC1, l.data()), mr(kH, kW, CV_8UC1, r.data()), dl, dr;
    for (auto _ : st) {
        // Pixels that map outside the source are filled with 0.
        cv::remap(ml, dl, m1[0], m2[0], cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        cv::remap(mr, dr, m1[1], m2[1], cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        benchmark::ClobberMemory();
    }
}
#endif

}  // namespace

// Whole-pair timings are reported in milliseconds.
BENCHMARK(MapsQx)->Name("Maps_1280x960_pair/qx")->Unit(benchmark::kMillisecond);
BENCHMARK(RectifyQx)->Name("Rectify_1280x960_pair/qx")->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
BENCHMARK(MapsCv)->Name("Maps_1280x960_pair/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(RectifyCv)->Name("Rectify_1280x960_pair/opencv")->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
