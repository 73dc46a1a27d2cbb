// The one ratio reporter of the benchmarks that have a peer (OpenCV, Eigen,
// the standard library). A benchmark is named "<family>/<impl>[/<args>]":
// impl "qx" is ours, every other impl of the same family and arguments is
// compared with it. After the usual table the reporter prints, per case, the
// median time of each side over the repetitions and the ratio of the medians
// (below 1: ours is faster). runWithRatios runs three repetitions unless
// --benchmark_repetitions says otherwise.
#ifndef QX_BASE_RATIO_H_
#define QX_BASE_RATIO_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qxbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string& fn = r.run_name.function_name;
            const size_t slash = fn.find('/');
            if (slash == std::string::npos) continue;
            std::string key = fn.substr(0, slash);
            if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
            times_[key][fn.substr(slash + 1)].push_back(r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmedians over the repetitions (time unit of the table above)\n");
        std::printf("%-44s %-10s %12s %12s %10s\n", "case", "peer", "qx", "peer", "qx / peer");
        for (auto& [name, impls] : times_) {
            const auto ours = impls.find("qx");
            if (ours == impls.end()) continue;
            const double q = median(ours->second);
            for (auto& [impl, t] : impls) {
                if (impl == "qx") continue;
                const double p = median(t);
                if (p > 0) std::printf("%-44s %-10s %12.3f %12.3f %10.3f\n", name.c_str(), impl.c_str(), q, p, q / p);
            }
        }
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0.0 : (n & 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
    }

    // case -> impl -> times of the repetitions
    std::map<std::string, std::map<std::string, std::vector<double>>> times_;
};

inline int runWithRatios(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char kRepetitions[] = "--benchmark_repetitions=3";
    const bool given = std::any_of(args.begin(), args.end(),
                                   [](const char* a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; });
    if (!given) args.insert(args.begin() + 1, kRepetitions);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace qxbench

#endif  // QX_BASE_RATIO_H_
