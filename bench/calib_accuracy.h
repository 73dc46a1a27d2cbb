// Accuracy figures of the camera-estimation benchmarks: errors of the focal
// length and principal point against the truth and the final cost, reported
// beside OpenCV's calibrateCamera on the same views.
#ifndef QX_CALIB_ACCURACY_H_
#define QX_CALIB_ACCURACY_H_

#include <benchmark/benchmark.h>

#include <cstdio>

namespace qxbench {

struct CalibOutcome {
    double errF = 0, errC = 0, cost = 0;
};

// Writes our figures as counters and, once the peer has run, the ratios.
inline void reportCalibOutcome(benchmark::State& state, const CalibOutcome& ours, const CalibOutcome& cv, double rms) {
    state.counters["err_f"] = ours.errF;
    state.counters["err_c"] = ours.errC;
    state.counters["rms"] = rms;
    if (cv.cost > 0) {
        state.counters["f_ratio"] = ours.errF / cv.errF;
        state.counters["c_ratio"] = ours.errC / cv.errC;
        state.counters["cost_ratio"] = ours.cost / cv.cost;
        std::printf("ours / OpenCV: focal error %.9f, principal point error %.9f, cost %.12f\n", ours.errF / cv.errF,
                    ours.errC / cv.errC, ours.cost / cv.cost);
    }
}

}  // namespace qxbench

#endif  // QX_CALIB_ACCURACY_H_
