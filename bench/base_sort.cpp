// Sorting 10^6 random elements of each type: ours against std::sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbs_stat.h"

namespace {

// Every benchmark sorts this many elements, and kN is also the count passed to our sort.
constexpr int kN = 1000000;

template <typename T>
const std::vector<T>& input() {
    // The input is built once per type on its first use and then shared by the qx and std
    // benchmarks. It is built before either timing loop starts.
    static const std::vector<T> v = [] {
        std::mt19937 rng(42);
        std::vector<T> r(kN);
        for (auto& x : r) {
            // For floats, rng() / 4096 gives values from 0 up to about 2^20 with fractional parts.
            // Integer types keep the low bits of the 32-bit draw.
            if constexpr (std::is_floating_point_v<T>)
                x = static_cast<T>(rng()) / T(4096);
            else
                x = static_cast<T>(rng());
        }
        return r;
    }();
    return v;
}

// Each iteration copies the unsorted input back first (both sides pay it).
template <typename T, void (*Sort)(T*, int32_t)>
void BM_Qx(benchmark::State& state) {
    const std::vector<T>& in = input<T>();
    std::vector<T> a(in.size());
    for (auto _ : state) {
        // Restoring the unsorted data each iteration is required, because otherwise every
        // iteration after the first would sort already-sorted data.
        std::memcpy(a.data(), in.data(), in.size() * sizeof(T));
        Sort(a.data(), kN);
        benchmark::DoNotOptimize(a.data());
    }
    // Items per second let runs of different element types be read side by side.
    state.SetItemsProcessed(state.iterations() * kN);
}

template <typename T>
void BM_Std(benchmark::State& state) {
    const std::vector<T>& in = input<T>();
    std::vector<T> a(in.size());
    for (auto _ : state) {
        std::memcpy(a.data(), in.data(), in.size() * sizeof(T));
        std::sort(a.begin(), a.end());
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

}  // namespace

// Registers a qx and std pair that shares the "SortAscend_<t>/" prefix. The qx entry uses the
// type-suffixed sort function.
#define QX_SORT_BENCH(t, T)                                                                                     \
    BENCHMARK(BM_Qx<T, _QXBS_SortAscend_##t##_I>)->Name("SortAscend_" #t "/qx")->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_Std<T>)->Name("SortAscend_" #t "/std")->Unit(benchmark::kMillisecond);

QX_SORT_BENCH(8u, uint8_t)
QX_SORT_BENCH(16s, int16_t)
QX_SORT_BENCH(16u, uint16_t)
QX_SORT_BENCH(32s, int32_t)
QX_SORT_BENCH(32u, uint32_t)
QX_SORT_BENCH(32f, float)
QX_SORT_BENCH(64f, double)

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
