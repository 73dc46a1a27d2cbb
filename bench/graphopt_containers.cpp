// The red-black tree over a fixed node pool against std::map: insertion,
// exact lookup and deletion of 10^6 random distinct keys. Single-threaded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "prds_container.h"

namespace {

constexpr int kKeys = 1000000;

// Builds the 10^6 keys once. Key i lies in [7919 i, 7919 i + 7918], so the ranges never overlap
// and all keys are distinct (i = 2 gives 15838..23756). The seeded shuffle makes the order random
// yet repeatable.
const std::vector<int64_t>& keys() {
    static std::vector<int64_t> k = [] {
        std::vector<int64_t> v(kKeys);
        std::iota(v.begin(), v.end(), 0);
        std::mt19937_64 rng(5);
        for (auto& x : v) x = x * 7919 + static_cast<int64_t>(rng() % 7919);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return k;
}

// Three-way comparison for the tree: 1 when the node key is larger, 255 when it is smaller, 0 when
// they are equal.
uint8_t cmp64(const void* nodeKey, const void* key) {
    int64_t a = *static_cast<const int64_t*>(nodeKey), b = *static_cast<const int64_t*>(key);
    return a > b ? 1 : a < b ? 255 : 0;
}

// Owns the block the tree is laid out in. BufferSize and Init get identical sizes so the two
// agree, and Init sets t.
struct Tree {
    std::unique_ptr<uint8_t[]> mem;
    PRDS_RBTREE* t = nullptr;
    Tree() {
        uint64_t size = 0;
        PRDS_RBTREE_BufferSize(kKeys + 1, 8, 8, &size);
        mem.reset(new uint8_t[size]);
        PRDS_RBTREE_Init(kKeys + 1, 8, 8, cmp64, nullptr, nullptr, mem.get(), &t);
    }
};

// op 0: insert all; 1: look all up in a full tree; 2: delete all.
void BM_Tree(benchmark::State& state, int op, bool ours) {
    const auto& k = keys();
    for (auto _ : state) {
        // A fresh tree and map are built with timing paused and, for lookup and delete, filled
        // first, so only the chosen operation over all keys is timed.
        state.PauseTiming();
        auto tree = std::make_unique<Tree>();
        std::map<int64_t, double> m;
        if (op > 0) {
            // x is a by-value copy, so &x is the address of a local key.
            for (int64_t x : k) {
                if (ours) {
                    PRDS_RBTREE_NODE* n;
                    uint8_t f;
                    PRDS_RBTREE_Insert(tree->t, &x, &n, &f);
                } else {
                    m.emplace(x, 0.0);
                }
            }
        }
        state.ResumeTiming();
        for (int64_t x : k) {
            if (ours) {
                PRDS_RBTREE_NODE* n;
                uint8_t f;
                if (op == 0)
                    PRDS_RBTREE_Insert(tree->t, &x, &n, &f);
                else if (op == 1)
                    benchmark::DoNotOptimize(PRDS_RBTREE_ExactQuery(tree->t, &x));
                else
                    PRDS_RBTREE_KeyDelete(tree->t, &x, &f);
            } else {
                if (op == 0)
                    m.emplace(x, 0.0);
                else if (op == 1)
                    benchmark::DoNotOptimize(m.find(x));
                else
                    m.erase(x);
            }
        }
        // Teardown is also kept out of the measured time.
        state.PauseTiming();
        tree.reset();
        m.clear();
        state.ResumeTiming();
    }
}

void registerAll() {
    const char* ops[] = {"insert", "lookup", "delete"};
    for (int op = 0; op < 3; ++op) {
        std::string base = std::string("rbtree_") + ops[op] + "_1e6";
        benchmark::RegisterBenchmark((base + "/qx").c_str(), BM_Tree, op, true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/stdmap").c_str(), BM_Tree, op, false)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return qxbench::runWithRatios(argc, argv);
}
