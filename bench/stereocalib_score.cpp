// Saddle score of a 640 x 480 board image pair over the whole image, single
// threaded, for several window sizes (smaller windows: more, overlapping
// windows at steps of n/4). No peer: the table reports times only.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxb3d_binostereo_calib.h"

namespace {

constexpr int32_t kW = 640, kH = 480;

std::vector<uint8_t> Board(uint32_t seed) {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const bool dark = ((x / 40) + (y / 40)) % 2 == 0;
            px[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>((dark ? 40 : 210) + static_cast<int>(rng() % 9));
        }
    return px;
}

void BM_SaddleScore(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> a = Board(1), b = Board(2);
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_SaddleScore_BufferSize({kW, kH}, &bytes);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[bytes]);
    const uint32_t th[4] = {80, 80, 80, 80};
    uint32_t s[4], pass = 0;
    for (auto _ : state) {
        QXB3D_BINOSTEREO_SaddleScore(a.data(), kW, b.data(), kW, {kW, kH}, n, {0, 0}, {kW, kH}, th, &s[0], &s[1], &s[2],
                                     &s[3], &pass, scratch.get());
        benchmark::DoNotOptimize(s);
    }
    state.counters["scratch_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_SaddleScore)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
