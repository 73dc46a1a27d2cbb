// Console reporter that prints, after the usual table, the time ratio of
// every "<case>/qx" benchmark to its "<case>/<peer>" siblings run in the same
// process (ratio < 1: ours is faster).
#ifndef QX_BASE_RATIO_H_
#define QX_BASE_RATIO_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qxbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            times_[name.substr(0, slash)][name.substr(slash + 1)] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-32s %-10s %12s\n", "case", "peer", "qx / peer");
        for (const auto& [name, impls] : times_) {
            const auto ours = impls.find("qx");
            if (ours == impls.end()) continue;
            for (const auto& [impl, t] : impls)
                if (impl != "qx" && t > 0)
                    std::printf("%-32s %-10s %12.3f\n", name.c_str(), impl.c_str(), ours->second / t);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

inline int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace qxbench

#endif  // QX_BASE_RATIO_H_
