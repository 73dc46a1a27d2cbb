// Sub-pixel corner refinement against OpenCV's cornerSubPix on the same
// rendered corners and starts (truth plus up to 1.5 px), single-threaded:
// same half window, 40 iterations, equivalent stop distance (ours compares
// the squared step with 0.001, OpenCV the step with sqrt(0.001)). Counter
// "rms": RMS distance to truth (ours shifted back by 0.5 to integer-centre
// coordinates). Time is per image of corners; "<case>/qx*" against
// "<case>/cv" gives the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/board_render.h"
#include "base_ratio.h"
#include "qxbi_cornersubpix.h"

// The renderer lives in the test-support library, which the benchmark
// programs do not link: its one source is compiled in here.
#include "../tests/support/board_render.cpp"

#ifdef QX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace qxtest;

struct Set {
    std::vector<uint8_t> img;
    std::vector<Pt2> truth;
    std::vector<float> starts;
    int W = 640, H = 480;
};

// Boards over the case generator's range (no distortion), starts within
// 1.5 px of truth.
const std::vector<Set>& Sets() {
    static std::vector<Set> sets = [] {
        std::vector<Set> out;
        CaseRanges r;
        r.fillMin = 0.5;
        r.fillMax = 0.8;
        r.maxTilt = 45;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const Case c = MakeCase(Checkerboard(10, 7), r, seed);
            Set s;
            s.img = Render({c.board}, c.params);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<double> off(-1.06, 1.06);
            for (const Pt2& t : TruthPoints(c.board, c.params.camera)) {
                if (t.x < 20 || t.y < 20 || t.x > s.W - 20 || t.y > s.H - 20) continue;
                s.truth.push_back(t);
                s.starts.push_back(static_cast<float>(t.x + off(rng)));
                s.starts.push_back(static_cast<float>(t.y + off(rng)));
            }
            out.push_back(std::move(s));
        }
        return out;
    }();
    return sets;
}

double Rms(const Set& s, const std::vector<float>& p, double shift) {
    double sum = 0;
    for (size_t i = 0; i < s.truth.size(); ++i) {
        const double dx = p[2 * i] - shift - s.truth[i].x, dy = p[2 * i + 1] - shift - s.truth[i].y;
        sum += dx * dx + dy * dy;
    }
    return std::sqrt(sum / s.truth.size());
}

void BM_Qx(benchmark::State& state, int form, int win) {
    const QXBI_SIZE w{win, win};
    uint64_t bytes = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(w, &bytes);
    std::vector<uint8_t> scratch(bytes);
    double rms = 0;
    size_t corners = 0;
    for (auto _ : state) {
        rms = 0;
        corners = 0;
        for (const Set& s : Sets()) {
            // Our starts are in pixel-area coordinates.
            std::vector<float> p = s.starts;
            for (float& v : p) v += 0.5f;
            auto fn = form == 1 ? _QXBI_ChessboardCornerGetSubpix_8u_C1R : _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2;
            fn(s.img.data(), s.W, QXBI_SIZE{s.W, s.H}, p.data(), static_cast<int32_t>(s.truth.size()), w, 40,
               scratch.data(), 0.001f);
            rms += Rms(s, p, 0.5) * Rms(s, p, 0.5) * s.truth.size();
            corners += s.truth.size();
        }
    }
    state.counters["rms"] = std::sqrt(rms / corners);
    state.counters["corners"] = static_cast<double>(corners);
}

#ifdef QX_HAVE_OPENCV
void BM_Cv(benchmark::State& state, int win) {
    cv::setNumThreads(1);
    double rms = 0;
    size_t corners = 0;
    for (auto _ : state) {
        rms = 0;
        corners = 0;
        for (const Set& s : Sets()) {
            const cv::Mat m(s.H, s.W, CV_8UC1, const_cast<uint8_t*>(s.img.data()));
            std::vector<cv::Point2f> p;
            for (size_t i = 0; i < s.truth.size(); ++i) p.emplace_back(s.starts[2 * i], s.starts[2 * i + 1]);
            cv::cornerSubPix(m, p, cv::Size(win, win), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, std::sqrt(0.001)));
            std::vector<float> f;
            for (const auto& q : p) f.insert(f.end(), {q.x, q.y});
            const double r = Rms(s, f, 0.0);
            rms += r * r * s.truth.size();
            corners += s.truth.size();
        }
    }
    state.counters["rms"] = std::sqrt(rms / corners);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    for (int win : {5, 7, 21, 32}) {
        const std::string n = "Subpix/w" + std::to_string(win);
        benchmark::RegisterBenchmark((n + "/qx").c_str(), BM_Qx, 2, win);
        benchmark::RegisterBenchmark((n + "_form1/qx").c_str(), BM_Qx, 1, win);
#ifdef QX_HAVE_OPENCV
        benchmark::RegisterBenchmark((n + "/cv").c_str(), BM_Cv, win);
        benchmark::RegisterBenchmark((n + "_form1/cv").c_str(), BM_Cv, win);
#endif
    }
    return qxbench::runWithRatios(argc, argv);
}
