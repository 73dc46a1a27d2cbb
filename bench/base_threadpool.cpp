// Thread pool: the cost of one loop call with empty tasks, and the scaling of
// a compute-bound, memory-light loop from 1 worker to all CPUs against a plain
// serial loop. The empty loop has an OpenMP loop as its peer where the
// compiler supports OpenMP.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base_pool.h"
#include "base_ratio.h"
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
        for (int range : {1, 4, 1024}) b->Args({t, range});
        if (t != 1 && t != 4 && t != 1024) b->Args({t, t});
    }
}
BENCHMARK(BM_Compute1D_Empty)->Name("Compute1D_Empty/qx")->Apply(emptyArgs)->UseRealTime();

// The same call after the workers have gone to sleep (a pause longer than
// their bounded spin): the caller wakes them and starts on a share at once.
void BM_Compute1D_AfterIdle(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const int32_t range = static_cast<int32_t>(state.range(1));
    Pool pool(threads);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        state.ResumeTiming();
        QXB_THREADPOOL_Compute1D(pool.get(), emptyTask, nullptr, range);
    }
    state.SetLabel("threads=" + std::to_string(threads) + " range=" + std::to_string(range));
}
BENCHMARK(BM_Compute1D_AfterIdle)->Args({2, 1024})->Args({4, 4})->Args({4, 1024})->UseRealTime();

#ifdef QX_HAVE_OPENMP
// Peer: an OpenMP parallel loop over the same empty tasks with as many threads
// (its runtime spins between regions by default).
void BM_Compute1D_Empty_Omp(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int range = static_cast<int>(state.range(1));
    for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < range; ++i) emptyTask(nullptr, static_cast<uint32_t>(i), 0);
    }
    state.SetLabel("threads=" + std::to_string(threads) + " range=" + std::to_string(range));
}
BENCHMARK(BM_Compute1D_Empty_Omp)->Name("Compute1D_Empty/omp")->Apply(emptyArgs)->UseRealTime();
#endif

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

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
