// The steps of the block-matching branch one by one, single-threaded, on a
// rendered pair: the X-Sobel prefilter, block matching (window 11,
// disparities 0..239) and the histogram fusion of two maps, each _SSE form
// ("qx", with the vector level the processor offers) against its plain form
// ("plain"), and the matcher also against OpenCV's StereoBM core (X-Sobel
// prefilter, no uniqueness test, no speckle filter) on the same pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/qx_stereo_synth.h"
#include "stereo_scene.h"
#include "base_ratio.h"
#include "qxb3d_binostereo_bm.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int kD = 240;
constexpr int kWin = 11;

using qxbench::Pair;

// The prefiltered pair of a rendered one.
struct Prefiltered {
    std::vector<uint8_t> left, right;
};

const Prefiltered& Pre(int w, int h) {
    static std::map<std::pair<int, int>, Prefiltered> cache;
    auto it = cache.find({w, h});
    if (it == cache.end()) {
        const auto& p = Pair(w, h);
        Prefiltered f{std::vector<uint8_t>(p.left.size()), std::vector<uint8_t>(p.right.size())};
        const _QXB3D_BINOSTEREO_STEREO_PAIR in{{w, h}, p.left.data(), p.right.data()};
        _QXB3D_BINOSTEREO_PAIR_OUT out{f.left.data(), f.right.data()};
        const _QXB3D_BINOSTEREO_PREPROCESS_CFG cfg{1, 31};
        QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg);
        it = cache.emplace(std::make_pair(w, h), std::move(f)).first;
    }
    return it->second;
}

void BM_Prefilter(benchmark::State& st, int w, int h, bool sse) {
    const auto& p = Pair(w, h);
    std::vector<uint8_t> l(p.left.size()), r(p.right.size());
    const _QXB3D_BINOSTEREO_STEREO_PAIR in{{w, h}, p.left.data(), p.right.data()};
    _QXB3D_BINOSTEREO_PAIR_OUT out{l.data(), r.data()};
    const _QXB3D_BINOSTEREO_PREPROCESS_CFG cfg{1, 31};
    for (auto _ : st) {
        if (sse) {
            QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(&in, &out, &cfg);
        } else {
            QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg);
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
}

void BM_Match(benchmark::State& st, int w, int h, bool sse) {
    const auto& f = Pre(w, h);
    uint64_t bytes = 0;
    if (sse) {
        QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE{w, h}, &bytes);
    } else {
        QXB3D_BINOSTEREO_BM_BufferSize(QXBI_SIZE{w, h}, &bytes);
    }
    std::vector<uint8_t> work(bytes);
    std::vector<int16_t> disp(f.left.size(), 0);
    const _QXB3D_BINOSTEREO_STEREO_PAIR in{{w, h}, f.left.data(), f.right.data()};
    const _QXB3D_BINOSTEREO_BM_CFG cfg{kWin, 0, kD};
    _QXB3D_BINOSTEREO_DISP_OUT out{disp.data()};
    for (auto _ : st) {
        if (sse) {
            QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out, work.data());
        } else {
            QXB3D_BINOSTEREO_BM_Process(&in, &cfg, &out, work.data());
        }
        benchmark::DoNotOptimize(disp.data());
    }
}

// Two block-matching maps of the pair (the _SSE matcher's, and the same shifted
// by a sixteenth where it is positive) fused as the pipeline fuses frames.
void BM_Fuse(benchmark::State& st, int w, int h, bool sse) {
    const auto& f = Pre(w, h);
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE{w, h}, &bytes);
    std::vector<uint8_t> work(bytes);
    std::vector<int16_t> a(f.left.size(), 0);
    const _QXB3D_BINOSTEREO_STEREO_PAIR in{{w, h}, f.left.data(), f.right.data()};
    const _QXB3D_BINOSTEREO_BM_CFG bcfg{kWin, 0, kD};
    _QXB3D_BINOSTEREO_DISP_OUT ao{a.data()};
    QXB3D_BINOSTEREO_BM_Process_SSE(&in, &bcfg, &ao, work.data());
    std::vector<int16_t> b(a);
    for (auto& v : b) v = static_cast<int16_t>(v > 0 ? v + 1 : v);
    QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(kD, &bytes);
    std::vector<uint8_t> fwork(bytes);
    std::vector<int16_t> out(a.size(), 0);
    const int half = kWin / 2;
    const _QXB3D_BINOSTEREO_DISP_PAIR pair{static_cast<uint32_t>(w), static_cast<uint32_t>(h), a.data(), b.data()};
    const _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{half, h - half - 1, kD - 1, w - half - 1, kWin, kD, 16};
    _QXB3D_BINOSTEREO_DISP_OUT o{out.data()};
    for (auto _ : st) {
        if (sse) {
            QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&pair, &cfg, &o, fwork.data());
        } else {
            QXB3D_BINOSTEREO_FUSE_DISP_Process(&pair, &cfg, &o, fwork.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
}

#ifdef QX_HAVE_OPENCV
void BM_MatchCv(benchmark::State& st, int w, int h) {
    const auto& p = Pair(w, h);
    cv::setNumThreads(1);
    const cv::Mat L(h, w, CV_8UC1, const_cast<uint8_t*>(p.left.data()));
    const cv::Mat R(h, w, CV_8UC1, const_cast<uint8_t*>(p.right.data()));
    auto b = cv::StereoBM::create(kD, kWin);
    b->setPreFilterType(cv::StereoBM::PREFILTER_XSOBEL);
    b->setPreFilterCap(31);
    b->setTextureThreshold(10);
    b->setUniquenessRatio(0);
    b->setSpeckleWindowSize(0);
    cv::Mat disp;
    for (auto _ : st) {
        b->compute(L, R, disp);
        benchmark::DoNotOptimize(disp.data);
    }
}
#endif

}  // namespace

// "<step>_<size>/qx" (the _SSE form) pairs with "<step>_<size>/plain" and,
// for the matcher, "/opencv" (StereoBM, whose time includes its prefilter).
int main(int argc, char** argv) {
    for (const auto& wh : {std::pair<int, int>{640, 480}, {1282, 1110}}) {
        const std::string size = std::to_string(wh.first) + "x" + std::to_string(wh.second);
        for (const bool sse : {true, false}) {
            const char* impl = sse ? "/qx" : "/plain";
            benchmark::RegisterBenchmark(("prefilter_" + size + impl).c_str(), BM_Prefilter, wh.first, wh.second, sse)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("match_" + size + impl).c_str(), BM_Match, wh.first, wh.second, sse)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("fuse_" + size + impl).c_str(), BM_Fuse, wh.first, wh.second, sse)
                ->Unit(benchmark::kMillisecond);
        }
#ifdef QX_HAVE_OPENCV
        benchmark::RegisterBenchmark(("match_" + size + "/opencv").c_str(), BM_MatchCv, wh.first, wh.second)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    return qxbench::runWithRatios(argc, argv);
}
