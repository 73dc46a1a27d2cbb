// Saturating add/subtract, conversion and mask inversion on a 1920x1080 image,
// ours against OpenCV where the definitions agree: cv::add/cv::subtract
// saturate like the Sfs kernels; convertTo to float is exact or rounds to
// nearest like ours; cv::compare(src, 0, CMP_EQ) is the mask inversion.
// (Float-to-integer conversions are left out: OpenCV rounds, ours truncates.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbi_arith.h"
#include "qxbi_image.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr QXBI_SIZE kRoi{kW, kH};

// Seeded generator, so every benchmark and every run sees identical data. Floats are multiples of
// 1/8 in [-1250, 1250], all exact in float; integers keep the low bits of each draw.
template <typename T>
std::vector<T> image(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(static_cast<size_t>(kW) * kH);
    for (auto& x : v) {
        if constexpr (std::is_floating_point_v<T>)
            x = static_cast<T>(static_cast<int>(rng() % 20001) - 10000) / T(8);
        else
            x = static_cast<T>(rng());
    }
    // A quarter zeros so the mask inversion sees both cases.
    for (size_t i = 0; i < v.size(); i += 4) v[i] = T(0);
    return v;
}

// K is the kernel under test. Inputs use seeds 1 and 2, the same as BM_CvBinary, so both sides add
// or subtract identical images.
template <typename T, void (*K)(const T*, int32_t, const T*, int32_t, T*, int32_t, QXBI_SIZE)>
void BM_Binary(benchmark::State& state) {
    const auto a = image<T>(1), b = image<T>(2);
    std::vector<T> d(a.size());
    for (auto _ : state) {
        K(a.data(), kW, b.data(), kW, d.data(), kW, kRoi);
        // Keeps the output writes from being removed as dead stores.
        benchmark::DoNotOptimize(d.data());
    }
    // Throughput counts the bytes of one input image, not the output.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size() * sizeof(T)));
}

// Source seed 3 is shared with the OpenCV conversion and compare benchmarks. Throughput counts
// source bytes.
template <typename S, typename D, void (*K)(const S*, int32_t, D*, int32_t, QXBI_SIZE)>
void BM_Unary(benchmark::State& state) {
    const auto a = image<S>(3);
    std::vector<D> d(a.size());
    for (auto _ : state) {
        K(a.data(), kW, d.data(), kW, kRoi);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size() * sizeof(S)));
}

#ifdef QX_HAVE_OPENCV
// A Mat header over the vector's own buffer, without copying, so the vector must outlive the Mat
// and results land in it.
template <typename T>
cv::Mat wrap(std::vector<T>& v, int type) {
    return cv::Mat(kH, kW, type, v.data());
}

// Sub selects cv::subtract over cv::add; the destination Mat already has the right size and type.
template <typename T, int Type, bool Sub>
void BM_CvBinary(benchmark::State& state) {
    auto a = image<T>(1), b = image<T>(2);
    std::vector<T> d(a.size());
    cv::Mat ma = wrap(a, Type), mb = wrap(b, Type), md = wrap(d, Type);
    for (auto _ : state) {
        if (Sub)
            cv::subtract(ma, mb, md);
        else
            cv::add(ma, mb, md);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size() * sizeof(T)));
}

// md already matches the destination size and type, so convertTo writes into d in place rather
// than allocating.
template <typename S, int SType, typename D, int DType>
void BM_CvConvert(benchmark::State& state) {
    auto a = image<S>(3);
    std::vector<D> d(a.size());
    cv::Mat ma = wrap(a, SType), md = wrap(d, DType);
    for (auto _ : state) {
        ma.convertTo(md, DType);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size() * sizeof(S)));
}

// CMP_EQ against 0 writes 255 where the source is zero and 0 elsewhere; the zeroed quarter of the
// image exercises both cases.
void BM_CvNot(benchmark::State& state) {
    auto a = image<uint8_t>(3);
    std::vector<uint8_t> d(a.size());
    cv::Mat ma = wrap(a, CV_8U), md = wrap(d, CV_8U);
    for (auto _ : state) {
        cv::compare(ma, 0, md, cv::CMP_EQ);
        benchmark::DoNotOptimize(d.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}
#endif

}  // namespace

// The "/qx" suffix marks these as our side for the ratio reporter; the OpenCV runs carry the same
// family names.
#define QX_BIN(name, T, K) BENCHMARK(BM_Binary<T, K>)->Name(name "/qx")->Unit(benchmark::kMicrosecond);
#define QX_UN(name, S, D, K) BENCHMARK(BM_Unary<S, D, K>)->Name(name "/qx")->Unit(benchmark::kMicrosecond);

QX_BIN("Add_8u_Sfs", uint8_t, _QXBI_Add_8u_C1RSfs)
QX_BIN("Sub_8u_Sfs", uint8_t, _QXBI_Sub_8u_C1RSfs)
QX_BIN("Add_16s_Sfs", int16_t, _QXBI_Add_16s_C1RSfs)
QX_BIN("Sub_16s_Sfs", int16_t, _QXBI_Sub_16s_C1RSfs)
QX_BIN("Add_16u_Sfs", uint16_t, _QXBI_Add_16u_C1RSfs)
QX_BIN("Add_32f", float, _QXBI_Add_32f_C1R)
QX_BIN("Sub_32f", float, _QXBI_Sub_32f_C1R)
QX_UN("Convert_8u32f", uint8_t, float, _QXBI_Convert_8u32f_C1R)
QX_UN("Convert_16u32f", uint16_t, float, _QXBI_Convert_16u32f_C1R)
QX_UN("Convert_16s32f", int16_t, float, _QXBI_Convert_16s32f_C1R)
QX_UN("Convert_32s32f", int32_t, float, _QXBI_Convert_32s32f_C1R)
QX_UN("Not_8u", uint8_t, uint8_t, _QXBI_Not_8u_C1R)
BENCHMARK(BM_Unary<uint8_t, uint8_t, _QXBI_Not_8u_C1R_SSE>)->Name("Not_8u/qx_sse")->Unit(benchmark::kMicrosecond);

#ifdef QX_HAVE_OPENCV
// Names match the qx families exactly, so each pair shows up as one line in the ratio table.
BENCHMARK(BM_CvBinary<uint8_t, CV_8U, false>)->Name("Add_8u_Sfs/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBinary<uint8_t, CV_8U, true>)->Name("Sub_8u_Sfs/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBinary<int16_t, CV_16S, false>)->Name("Add_16s_Sfs/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBinary<int16_t, CV_16S, true>)->Name("Sub_16s_Sfs/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBinary<uint16_t, CV_16U, false>)->Name("Add_16u_Sfs/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBinary<float, CV_32F, false>)->Name("Add_32f/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBinary<float, CV_32F, true>)->Name("Sub_32f/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvConvert<uint8_t, CV_8U, float, CV_32F>)->Name("Convert_8u32f/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvConvert<uint16_t, CV_16U, float, CV_32F>)->Name("Convert_16u32f/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvConvert<int16_t, CV_16S, float, CV_32F>)->Name("Convert_16s32f/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvConvert<int32_t, CV_32S, float, CV_32F>)->Name("Convert_32s32f/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvNot)->Name("Not_8u/opencv")->Unit(benchmark::kMicrosecond);
#endif

// Defaults to three repetitions and prints the median ratios after the usual table.
int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
