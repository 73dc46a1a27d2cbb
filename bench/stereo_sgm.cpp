// The multi-scale census matcher against OpenCV's StereoSGBM on rendered
// stereo pairs (slanted background and a box in front), single-threaded,
// disparities 0..239. Counters give the quality on the visible pixels right
// of the disparity band: density, bad-1, bad-2 (share of pixels without a
// disparity or off by more than 1 / 2 px) and the end-point error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/qx_stereo_synth.h"
#include "base_ratio.h"
#include "qxb3d_binostereo_msm.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int kDispNum = 240;

const qxtest::StereoPair& Pair(int w, int h) {
    static std::map<int, qxtest::StereoPair> cache;
    auto it = cache.find(w);
    if (it == cache.end()) {
        qxtest::StereoScene s = qxtest::BoxScene(w, h, 0.06 * w, 0.16 * w);
        s.noise = 2.0;
        it = cache.emplace(w, qxtest::RenderStereo(s)).first;
    }
    return it->second;
}

void Report(benchmark::State& st, const qxtest::StereoPair& p, const int16_t* disp, int bs) {
    const auto q = qxtest::Evaluate(p, disp, p.width, kDispNum + bs, bs, p.width - bs, p.height - bs);
    st.counters["density"] = q.density;
    st.counters["bad1"] = q.bad1;
    st.counters["bad2"] = q.bad2;
    st.counters["epe"] = q.epe;
    st.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(p.width) * p.height * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Sgm_qx(benchmark::State& st, int w, int h, int bs) {
    const auto& p = Pair(w, h);
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE{w, h}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    std::vector<int16_t> disp(static_cast<size_t>(w) * h);
    const _QXB3D_BINOSTEREO_MSM_PARAM prm{bs, 0, kDispNum, 3, 4};
    for (auto _ : st) {
        QXB3D_BINOSTEREO_MultSgbm(p.left.data(), w, p.right.data(), w, disp.data(), w, QXBI_SIZE{w, h}, &prm,
                                  scratch.data());
        benchmark::DoNotOptimize(disp.data());
    }
    Report(st, p, disp.data(), bs);
}

#ifdef QX_HAVE_OPENCV
void BM_Sgm_opencv(benchmark::State& st, int w, int h, int bs) {
    const auto& p = Pair(w, h);
    cv::setNumThreads(1);
    auto sgbm =
        cv::StereoSGBM::create(0, kDispNum, bs, 8 * bs * bs, 32 * bs * bs, 1, 31, 10, 0, 0, cv::StereoSGBM::MODE_SGBM);
    const cv::Mat L(h, w, CV_8UC1, const_cast<uint8_t*>(p.left.data()));
    const cv::Mat R(h, w, CV_8UC1, const_cast<uint8_t*>(p.right.data()));
    cv::Mat disp;
    for (auto _ : st) {
        sgbm->compute(L, R, disp);
        benchmark::DoNotOptimize(disp.data);
    }
    Report(st, p, disp.ptr<int16_t>(), bs);
}
#endif

}  // namespace

// Every case registers "<case>/qx" and "<case>/opencv", which pair up in the
// ratio table.
int main(int argc, char** argv) {
    for (const auto& wh : {std::pair<int, int>{640, 480}, {1280, 800}}) {
        for (int bs : {5, 11}) {
            const std::string name =
                "sgm_" + std::to_string(wh.first) + "x" + std::to_string(wh.second) + "_bs" + std::to_string(bs);
            benchmark::RegisterBenchmark((name + "/qx").c_str(), BM_Sgm_qx, wh.first, wh.second, bs)
                ->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_OPENCV
            benchmark::RegisterBenchmark((name + "/opencv").c_str(), BM_Sgm_opencv, wh.first, wh.second, bs)
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    return qxbench::runWithRatios(argc, argv);
}
