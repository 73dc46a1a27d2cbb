// Rotation conversions, projection, rectification maps and remapping against
// OpenCV in the same process, single-threaded: R2V/V2R against Rodrigues,
// PRMT_CV_Project against projectPoints (10^6 points), building 1280x960
// stereo maps for two cameras against initUndistortRectifyMap, and the Q15
// remap of both images against remap on maps from convertMaps. The maps also
// run in the plain form ("plain": the SIMD level capped at kPlain), so the
// ratio table shows the vector forms' gain beside the ratio to OpenCV.
// Measured on a shared AMD EPYC core (AVX-512), medians of 41 interleaved
// runs: 32f maps 12.6 ms plain, 5.3 ms AVX2, 3.6 ms AVX-512 (OpenCV 7.6 ms:
// 1.66 -> 0.69 / 0.47); 64f maps 9.4 ms plain, 5.3 ms AVX2, 4.4 ms AVX-512
// (1.24 -> 0.70 / 0.57).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "prcv_rectify.h"
#include "prm_pose.h"
#include "prmt_pose.h"
#include "qx_simd.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One image size shared by map building, remapping and the OpenCV baselines.
constexpr int kW = 1280, kH = 960;
// Row-major 3 x 3 intrinsics. OpenCV receives the same arrays, so both libraries see identical
// cameras.
const double kK1[9] = {1100, 0, 640, 0, 1095, 480, 0, 0, 1}, kK2[9] = {1090, 0, 645, 0, 1092, 475, 0, 0, 1};
// Five distortion coefficients per camera, passed in the same order to qx and to OpenCV.
const double kD1[5] = {-0.2, 0.05, 0.001, 0, 0.01}, kD2[5] = {-0.18, 0.04, 0, 0.001, 0};
// 3 x 4 projection matrices that differ only in the fourth entry of the first row, a horizontal
// offset for the second camera.
const double kP1[12] = {1000, 0, 640, 0, 0, 1000, 480, 0, 0, 0, 1, 0};
const double kP2[12] = {1000, 0, 640, -100, 0, 1000, 480, 0, 0, 0, 1, 0};

// Components lie in [-1.5, 1.5], so a vector's norm is at most 1.5·√3 ≈ 2.6 rad, below π.
std::vector<double> rotationVectors(int n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    std::vector<double> v(3 * static_cast<size_t>(n));
    for (auto& x : v) x = u(rng);
    return v;
}

void r2vQx(benchmark::State& st) {
    const auto v = rotationVectors(1024);
    // The 1024 rotation matrices are built before the loop, so R2V timing covers only the
    // conversion back.
    std::vector<double> r(9 * 1024), out(3);
    for (int i = 0; i < 1024; ++i) _PRM_POSE_V2R_64f(&v[3 * i], &r[9 * i]);
    int i = 0;
    for (auto _ : st) {
        // 1024 is a power of two, so masking with 1023 cycles the index; i = 1025 selects entry 1.
        _PRM_POSE_R2V_64f(&r[9 * (i++ & 1023)], out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
void v2rQx(benchmark::State& st) {
    const auto v = rotationVectors(1024);
    double r[9];
    int i = 0;
    for (auto _ : st) {
        _PRM_POSE_V2R_64f(&v[3 * (i++ & 1023)], r);
        benchmark::DoNotOptimize(r);
    }
}

// Depth lies in [1, 5] and x, y are scaled by it, so every point is in front of the camera with
// x/z and y/z in [-0.5, 0.5].
std::vector<double> cameraPoints(int n) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-0.5, 0.5), z(1, 5);
    std::vector<double> p(3 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double zz = z(rng);
        p[3 * i] = u(rng) * zz;
        p[3 * i + 1] = u(rng) * zz;
        p[3 * i + 2] = zz;
    }
    return p;
}

void projectQx(benchmark::State& st) {
    const int n = 1000000;
    const auto p = cameraPoints(n);
    std::vector<double> uv(2 * static_cast<size_t>(n));
    for (auto _ : st) {
        // One call per point with no rotation or translation, matching the zero rvec and tvec of
        // projectCv.
        for (int i = 0; i < n; ++i) PRMT_CV_Project(&p[3 * i], &uv[2 * i], kK1, kD1);
        benchmark::DoNotOptimize(uv.data());
    }
}

// Owns the memory for stereo rectification: a persistent block whose aligned start is base, plus a
// scratch block. handle is filled by the Init call that uses both.
struct StereoBuffers {
    std::vector<uint8_t> persistent, scratch;
    void* base = nullptr;
    void* handle = nullptr;
    bool single = true;

    explicit StereoBuffers(bool singlePrecision) : single(singlePrecision) {
        uint64_t p = 0, s = 0;
        if (single)
            PRCV_SteroRectification_BufferSize_32f(QXBI_SIZE{kW, kH}, &p, &s);
        else
            PRCV_SteroRectification_BufferSize_64f(QXBI_SIZE{kW, kH}, &p, &s);
        // 128 extra bytes let base move to the next 128-byte boundary and still leave p bytes.
        persistent.resize(p + 128);
        scratch.resize(s);
        // The outer % 128 gives offset 0 for an already aligned block instead of 128. An address
        // at 72 mod 128 gets offset 56.
        base = persistent.data() + (128 - reinterpret_cast<uintptr_t>(persistent.data()) % 128) % 128;
        // Calling init here gives the remap benchmarks, which never call init themselves, a valid
        // handle.
        init();
    }

    void init() {
        const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (single) {
            // The 32f path takes float copies of the double constants, with the identity as both
            // rectification rotations.
            float k1[9], k2[9], d1[5], d2[5], e[9], p1[12], p2[12];
            for (int i = 0; i < 9; ++i) k1[i] = (float)kK1[i], k2[i] = (float)kK2[i], e[i] = (float)eye[i];
            for (int i = 0; i < 5; ++i) d1[i] = (float)kD1[i], d2[i] = (float)kD2[i];
            for (int i = 0; i < 12; ++i) p1[i] = (float)kP1[i], p2[i] = (float)kP2[i];
            PRCV_SteroRectification_Init_32f(k1, k2, d1, d2, e, e, p1, p2, QXBI_SIZE{kW, kH}, base, scratch.data(),
                                             &handle);
        } else {
            PRCV_SteroRectification_Init_64f(kK1, kK2, kD1, kD2, eye, eye, kP1, kP2, QXBI_SIZE{kW, kH}, base,
                                             scratch.data(), &handle);
        }
    }
};

void mapsQx32(benchmark::State& st) {
    StereoBuffers b(true);
    for (auto _ : st) {
        // Each iteration reruns the full map build into the same buffers.
        b.init();
        benchmark::DoNotOptimize(b.handle);
    }
}
void mapsQx64(benchmark::State& st) {
    StereoBuffers b(false);
    for (auto _ : st) {
        b.init();
        benchmark::DoNotOptimize(b.handle);
    }
}
// The same in the plain form.
void mapsPlain32(benchmark::State& st) {
    // Caps the SIMD level for the plain run, then sets the cap to kAvx512 so later benchmarks are
    // not limited.
    qx::common::setSimdLevelCap(qx::common::SimdLevel::kPlain);
    mapsQx32(st);
    qx::common::setSimdLevelCap(qx::common::SimdLevel::kAvx512);
}
void mapsPlain64(benchmark::State& st) {
    qx::common::setSimdLevelCap(qx::common::SimdLevel::kPlain);
    mapsQx64(st);
    qx::common::setSimdLevelCap(qx::common::SimdLevel::kAvx512);
}

// Fills a row-major kW x kH 8-bit image from a fixed formula in x and y, so qx and OpenCV remap
// identical pixels.
std::vector<uint8_t> image() {
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) img[y * kW + x] = static_cast<uint8_t>((x * 7 + y * 13) ^ (x >> 3));
    return img;
}

void remapQx32(benchmark::State& st) {
    // Only the handle prepared in the constructor is used here. The one source image is passed as
    // both left and right input, each with stride kW.
    const StereoBuffers b(true);
    const auto src = image();
    std::vector<uint8_t> d1(src.size()), d2(src.size());
    for (auto _ : st) {
        PRCV_SteroRectification_Process_32f(src.data(), kW, src.data(), kW, d1.data(), d2.data(), QXBI_SIZE{kW, kH},
                                            b.handle);
        benchmark::DoNotOptimize(d1.data());
    }
}
void remapQx64(benchmark::State& st) {
    const StereoBuffers b(false);
    const auto src = image();
    std::vector<uint8_t> d1(src.size()), d2(src.size());
    for (auto _ : st) {
        PRCV_SteroRectification_Process_64f(src.data(), kW, src.data(), kW, d1.data(), d2.data(), QXBI_SIZE{kW, kH},
                                            b.handle);
        benchmark::DoNotOptimize(d1.data());
    }
}

#ifdef QX_HAVE_OPENCV
void r2vCv(benchmark::State& st) {
    const auto v = rotationVectors(1024);
    std::vector<cv::Matx33d> r(1024);
    // Precomputes the matrices outside the loop so R2V/opencv times only the matrix-to-vector
    // direction.
    for (int i = 0; i < 1024; ++i) cv::Rodrigues(cv::Vec3d(&v[3 * i]), r[i]);
    cv::Vec3d out;
    int i = 0;
    for (auto _ : st) {
        cv::Rodrigues(r[i++ & 1023], out);
        benchmark::DoNotOptimize(out.val);
    }
}
void v2rCv(benchmark::State& st) {
    const auto v = rotationVectors(1024);
    cv::Matx33d r;
    int i = 0;
    for (auto _ : st) {
        cv::Rodrigues(cv::Vec3d(&v[3 * (i++ & 1023)]), r);
        benchmark::DoNotOptimize(r.val);
    }
}
void projectCv(benchmark::State& st) {
    const int n = 1000000;
    const auto p = cameraPoints(n);
    // Wraps p as an n x 1 three-channel matrix without copying. The const_cast only satisfies the
    // constructor's non-const pointer.
    const cv::Mat pts(n, 1, CV_64FC3, const_cast<double*>(p.data()));
    cv::Mat uv;
    const cv::Matx33d k(kK1);
    const std::vector<double> d(kD1, kD1 + 5);
    for (auto _ : st) {
        cv::projectPoints(pts, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, d, uv);
        benchmark::DoNotOptimize(uv.data);
    }
}
void mapsCv(benchmark::State& st) {
    cv::Mat mx1, my1, mx2, my2;
    // colRange(0, 3) passes the left 3 x 3 part of each projection matrix as the new camera
    // matrix.
    const cv::Mat p1 = cv::Mat(3, 4, CV_64F, const_cast<double*>(kP1)).colRange(0, 3);
    const cv::Mat p2 = cv::Mat(3, 4, CV_64F, const_cast<double*>(kP2)).colRange(0, 3);
    for (auto _ : st) {
        // Two maps per iteration, one per camera, as the qx map build makes for both. CV_32FC1
        // gives separate float x and y maps.
        cv::initUndistortRectifyMap(cv::Matx33d(kK1), std::vector<double>(kD1, kD1 + 5), cv::Matx33d::eye(), p1,
                                    cv::Size(kW, kH), CV_32FC1, mx1, my1);
        cv::initUndistortRectifyMap(cv::Matx33d(kK2), std::vector<double>(kD2, kD2 + 5), cv::Matx33d::eye(), p2,
                                    cv::Size(kW, kH), CV_32FC1, mx2, my2);
        benchmark::DoNotOptimize(mx2.data);
    }
}
void remapCv(benchmark::State& st) {
    cv::Mat mx, my, fx, fy;
    const cv::Mat p1 = cv::Mat(3, 4, CV_64F, const_cast<double*>(kP1)).colRange(0, 3);
    cv::initUndistortRectifyMap(cv::Matx33d(kK1), std::vector<double>(kD1, kD1 + 5), cv::Matx33d::eye(), p1,
                                cv::Size(kW, kH), CV_32FC1, mx, my);
    // Converted once, outside the timed loop, to the CV_16SC2 fixed-point form with a separate
    // interpolation-index map, so only the remaps are timed.
    cv::convertMaps(mx, my, fx, fy, CV_16SC2);
    const auto src = image();
    const cv::Mat s(kH, kW, CV_8UC1, const_cast<uint8_t*>(src.data()));
    cv::Mat d1, d2;
    for (auto _ : st) {
        // Two remaps per iteration to match the two outputs of the qx call.
        cv::remap(s, d1, fx, fy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        cv::remap(s, d2, fx, fy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        benchmark::DoNotOptimize(d2.data);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QX_HAVE_OPENCV
    // Limits OpenCV to one thread so it is compared against the single-threaded qx code.
    cv::setNumThreads(1);
#endif
    benchmark::RegisterBenchmark("R2V/qx", r2vQx);
    benchmark::RegisterBenchmark("V2R/qx", v2rQx);
    // The unit changes only how the results are reported.
    benchmark::RegisterBenchmark("Project_1e6/qx", projectQx)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoMaps_1280x960/qx", mapsQx32)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoMaps64_1280x960/qx", mapsQx64)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoMaps_1280x960/plain", mapsPlain32)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoMaps64_1280x960/plain", mapsPlain64)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoRemap_1280x960/qx", remapQx32)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoRemap64_1280x960/qx", remapQx64)->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
    benchmark::RegisterBenchmark("R2V/opencv", r2vCv);
    benchmark::RegisterBenchmark("V2R/opencv", v2rCv);
    benchmark::RegisterBenchmark("Project_1e6/opencv", projectCv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoMaps_1280x960/opencv", mapsCv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoMaps64_1280x960/opencv", mapsCv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoRemap_1280x960/opencv", remapCv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StereoRemap64_1280x960/opencv", remapCv)->Unit(benchmark::kMillisecond);
#endif
    // All registration must happen before this call, which receives the command line.
    return qxbench::runWithRatios(argc, argv);
}
