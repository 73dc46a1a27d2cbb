// Thread pool: the cost of one loop call with empty tasks, and the scaling of
// a compute-bound, memory-light loop from 1 worker to all CPUs against a plain
// serial loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base_pool.h"
#include "qxb_threadpool.h"

namespace {

using qxbench::Pool;

void emptyTask(void*, uint32_t, uint32_t) {}

// One loop call whose tasks do nothing: publication, wake-up and completion.
void BM_Compute1D_Empty(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const int32_t range = static_cast<int32_t>(state.range(1));
    Pool pool(threads);
    for (auto _ : state) QXB_THREADPOOL_Compute1D(pool.get(), emptyTask, nullptr, range);
    state.SetLabel("threads=" + std::to_string(threads) + " range=" + std::to_string(range));
}

void emptyArgs(benchmark::internal::Benchmark* b) {
    const int n = QXB_THREADPOOL_GetCpuCoreNum();
    for (int t : {1, 2, 4, n}) {
        if (t > n && t != 1) continue;
        b->Args({t, 1});
        if (t > 1) b->Args({t, t});
        b->Args({t, 1024});
    }
}
BENCHMARK(BM_Compute1D_Empty)->Apply(emptyArgs)->UseRealTime();

// Memory-light work: a short dependent chain of arithmetic per index.
constexpr int32_t kItems = 4096;
constexpr int kInner = 400;

inline double work(uint32_t index) {
    double v = 1.0 + index * 1e-6;
    for (int k = 0; k < kInner; ++k) v = std::sqrt(v + k);
    return v;
}

void workTask(void* arg, uint32_t index, uint32_t) { static_cast<double*>(arg)[index] = work(index); }

void BM_Loop_Serial(benchmark::State& state) {
    std::vector<double> out(kItems);
    for (auto _ : state) {
        for (uint32_t i = 0; i < static_cast<uint32_t>(kItems); ++i) out[i] = work(i);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Loop_Serial)->UseRealTime();

void BM_Loop_Pool(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    Pool pool(threads);
    std::vector<double> out(kItems);
    for (auto _ : state) {
        QXB_THREADPOOL_Compute1D(pool.get(), workTask, out.data(), kItems);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Loop_Pool)->DenseRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
