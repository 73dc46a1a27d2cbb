// Graph optimiser end to end: a 3-D pose graph (ring of se3 poses with loop
// closures, one pose fixed) and a 2-D SLAM graph (se2 poses with odometry,
// pt2 landmarks), optimised from noisy starts. Each run makes exactly ten
// solver iterations (both stop thresholds negative), so "us/iter" is the
// time per iteration; "rmse" is the figure after the run. Single-threaded,
// no peer in this build.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "prgo.h"
#include "prmt_pose.h"

namespace {

constexpr int kIters = 10;

// Owns the persistent and scratch memory that PRGO_BufferSize sizes from the spec, and the handle
// that PRGO_Init returns.
struct Graph {
    std::vector<uint8_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    Graph(const PRGO_SPEC& spec, uint32_t mode) {
        uint64_t p = 0, s = 0;
        PRGO_BufferSize(&spec, &p, &s);
        persist.resize(p);
        scratch.resize(s);
        PRGO_CFG c;
        // Zeroing leaves unset fields at zero. With negative step and cost stops neither threshold
        // can end the run, so nMaxIter alone decides how many iterations run.
        memset(&c, 0, sizeof(c));
        c.nMode = mode;
        c.nMaxIter = kIters;
        c.fStepStop = -1.0;
        c.fCostStop = -1.0;
        c.fInitLambda = 1e-3;
        c.fLambdaFactor = 10.0;
        c.fMinLambda = 1e-12;
        PRGO_Init(&spec, &c, persist.data(), scratch.data(), &h);
    }
    // Finds the node stored under an id and type; edges use it to point at nodes already added.
    void* node(int id, uint32_t t) {
        void* a = nullptr;
        PRGO_Node_Get(h, id, t, &a);
        return a;
    }
};

// Every node and edge type gets the same capacity, whichever graph is built. Only the bit for mode
// is set in the solver mask.
PRGO_SPEC spec(uint32_t nodeCap, uint32_t edgeCap, uint32_t mode) {
    PRGO_SPEC s;
    memset(&s, 0, sizeof(s));
    s.node[PRGO_NODE_SE3] = {nodeCap, static_cast<int32_t>(nodeCap), 0};
    s.node[PRGO_NODE_SE2] = {nodeCap, static_cast<int32_t>(nodeCap), 0};
    s.node[PRGO_NODE_PT2] = {nodeCap, static_cast<int32_t>(nodeCap), 0};
    s.edge[PRGO_EDGE_SE3] = {edgeCap, static_cast<int32_t>(edgeCap), 0};
    s.edge[PRGO_EDGE_SE2] = {edgeCap, static_cast<int32_t>(edgeCap), 0};
    s.edge[PRGO_EDGE_PT2] = {edgeCap, static_cast<int32_t>(edgeCap), 0};
    s.nSolverMask = 1u << mode;
    return s;
}

void build3d(Graph& g, int n) {
    std::mt19937 rng(1);
    std::normal_distribution<double> nz(0.0, 0.02);
    std::vector<std::vector<double>> gt(n, std::vector<double>(12));
    // Pose i lies at angle a on a circle of radius 10 with height sin(3a). Entries 9 to 11 are
    // overwritten with this position after the exponential map.
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double xi[6] = {0, 0, 0, 0.05 * std::sin(5 * a), 0.05, a};
        PRMT_LIE_se3ToSE3_f64(xi, gt[i].data());
        gt[i][9] = 10 * std::cos(a), gt[i][10] = 10 * std::sin(a), gt[i][11] = std::sin(3 * a);
        PRGO_NODE_se3 nd{};
        nd.h.id = i;
        // Pose 0 gets state 1 and no noise. Every other pose is right-multiplied by the
        // exponential of a perturbation with sigma 0.02.
        nd.h.state = i == 0;
        double d[6], P[12];
        for (auto& v : d) v = i ? nz(rng) : 0.0;
        PRMT_LIE_se3ToSE3_f64(d, P);
        PRMT_POSE_3D_Mul_f64(gt[i].data(), P, nd.pose);
        PRGO_Node_Add(g.h, &nd, PRGO_NODE_SE3);
    }
    int eid = 0;
    auto link = [&](int a, int b) {
        PRGO_EDGE_se3 e{};
        e.h.id = eid++;
        double Z[12], d[6], P[12];
        // The measurement is the true relative pose times a perturbation with sigma 0.004. info
        // sets 1 on the diagonal of a 6x6, at stride 7.
        PRMT_POSE_3D_Rel_f64(gt[a].data(), gt[b].data(), Z);
        for (auto& v : d) v = 0.2 * nz(rng);
        PRMT_LIE_se3ToSE3_f64(d, P);
        PRMT_POSE_3D_Mul_f64(Z, P, e.Z);
        for (int k = 0; k < 6; ++k) e.info[7 * k] = 1.0;
        e.node[0] = g.node(a, PRGO_NODE_SE3);
        e.node[1] = g.node(b, PRGO_NODE_SE3);
        PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE3);
    };
    // n - 1 odometry edges, then loop closures from every 7th pose to the one n/10 ahead. For n =
    // 1000 that is 999 + 129 edges, within the 2n + 8 capacity.
    for (int i = 0; i + 1 < n; ++i) link(i, i + 1);
    for (int i = 0; i + n / 10 < n; i += 7) link(i, i + n / 10);
}

void build2d(Graph& g, int n) {
    std::mt19937 rng(2);
    std::normal_distribution<double> nz(0.0, 0.02);
    // One landmark per four poses, on a circle of radius 22 outside the path.
    const int nl = n / 4;
    std::vector<std::array<double, 3>> pose(n);
    std::vector<std::array<double, 2>> mark(nl);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        // The heading follows the tangent, and std::remainder wraps it into [-pi, pi].
        pose[i] = {20 * std::cos(a), 20 * std::sin(a), std::remainder(a + M_PI / 2, 2 * M_PI)};
        PRGO_NODE_se2 nd{};
        nd.h.id = i;
        nd.h.state = i == 0;
        for (int k = 0; k < 3; ++k) nd.pose[k] = pose[i][k] + (i ? nz(rng) : 0.0);
        PRGO_Node_Add(g.h, &nd, PRGO_NODE_SE2);
    }
    for (int j = 0; j < nl; ++j) {
        const double a = 2 * M_PI * j / nl;
        mark[j] = {22 * std::cos(a), 22 * std::sin(a)};
        PRGO_NODE_pt2 nd{};
        nd.h.id = j;
        nd.p[0] = mark[j][0] + nz(rng);
        nd.p[1] = mark[j][1] + nz(rng);
        PRGO_Node_Add(g.h, &nd, PRGO_NODE_PT2);
    }
    int eid = 0;
    for (int i = 0; i + 1 < n; ++i) {
        PRGO_EDGE_se2 e{};
        e.h.id = eid++;
        // Odometry measurements are exact; the only noise is in the node starts.
        PRMT_POSE_2D_Rel_f64(pose[i].data(), pose[i + 1].data(), e.Z);
        e.info[0] = e.info[4] = e.info[8] = 1.0;
        e.node[0] = g.node(i, PRGO_NODE_SE2);
        e.node[1] = g.node(i + 1, PRGO_NODE_SE2);
        PRGO_Edge_Add(g.h, &e, PRGO_EDGE_SE2);
    }
    eid = 0;
    for (int i = 0; i < n; ++i)
        for (int d = 0; d < 2; ++d) {
            // Each pose sees the landmark at its share of the circle and the next one. With n =
            // 2000 and nl = 500, i = 1999 gives 499 and then wraps to 0. The 2n = 4000 edges fit
            // in 4008, and edge ids restart at zero for this type.
            const int j = (i * nl / n + d) % nl;
            PRGO_EDGE_pt2 e{};
            e.h.id = eid++;
            PRMT_POSE_2D_RelPt2_f64(pose[i].data(), mark[j].data(), e.z);
            // Noise goes only on the first component.
            e.z[0] += 0.2 * nz(rng);
            e.info[0] = e.info[3] = 1.0;
            e.node[0] = g.node(i, PRGO_NODE_SE2);
            e.node[1] = g.node(j, PRGO_NODE_PT2);
            PRGO_Edge_Add(g.h, &e, PRGO_EDGE_PT2);
        }
}

void run(benchmark::State& state, bool threeD) {
    const int n = static_cast<int>(state.range(0));
    const uint32_t mode = static_cast<uint32_t>(state.range(1));
    double rmse = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // The graph is rebuilt with timing paused before each run, so every run starts from the
        // same noisy start; only PRGO_Optimize is timed.
        Graph g(spec(static_cast<uint32_t>(n), static_cast<uint32_t>(2 * n + 8), mode), mode);
        if (threeD)
            build3d(g, n);
        else
            build2d(g, n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(PRGO_Optimize(g.h));
        // rmse keeps the value from the last run.
        PRGO_Get_RMSE(g.h, &rmse);
    }
    // The inverted rate of runs * kIters * 1e-6 per second gives microseconds per solver
    // iteration: 0.5 s over 5 runs gives 0.5 / 5e-5 = 10000.
    state.counters["us/iter"] = benchmark::Counter(static_cast<double>(state.iterations()) * kIters * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rmse"] = rmse;
}

void BM_PoseGraph3d(benchmark::State& s) { run(s, true); }
void BM_Slam2d(benchmark::State& s) { run(s, false); }

// Args are {n, mode}. Modes 0 and 2 run at n = 1000, while modes 1, 4 and 3 run only at n = 100.
BENCHMARK(BM_PoseGraph3d)
    ->Args({1000, 0})
    ->Args({1000, 2})
    ->Args({100, 1})
    ->Args({100, 4})
    ->Args({100, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slam2d)->Args({2000, 0})->Args({2000, 2})->Args({100, 1})->Args({100, 4})->Args({100, 3})->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
