// Thread pool: argument checks, every index exactly once for all four loops
// under skewed task costs, the documented splits, back-to-back and concurrent
// loop calls, create/destroy churn and CPU binding.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "qxb_threadpool.h"
#include "test_threadpool_util.h"
#include "threadpool_internal.h"

namespace {

using qxtest::FreeDeleter;
using qxtest::settledThreads;
using qxtest::stableThreads;

// Pool memory of exactly the reported size, created and destroyed with the pool.
class Pool {
public:
    explicit Pool(int32_t threads) {
        uint32_t size = 0, align = 0;
        EXPECT_EQ(QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size, &align), 0u);
        mem_.reset(std::aligned_alloc(align, size));
        EXPECT_EQ(QXB_THREADPOOL_Create(threads, mem_.get(), size, align, &h_), 0u);
    }
    ~Pool() {
        if (h_ != nullptr) {
            EXPECT_EQ(QXB_THREADPOOL_Destroy(h_), 0u);
        }
    }
    QXB_THREADPOOL_HANDLE get() const { return h_; }
    uint32_t threads() const {
        uint32_t n = 0;
        QXB_THREADPOOL_GetThreadsCnt(h_, &n);
        return n;
    }

private:
    std::unique_ptr<void, FreeDeleter> mem_;
    QXB_THREADPOOL_HANDLE h_ = nullptr;
};

// Busy work whose length depends on the index, so that the first shares are
// much slower than the others and the fast workers have to steal.
void skew(uint32_t index, uint32_t range) {
    if (index < range / 4) {
        volatile uint32_t sink = 0;
        for (uint32_t k = 0; k < 2000; ++k) sink = sink + k;
    }
}

struct Counters {
    explicit Counters(size_t n) : hits(n) {}
    std::vector<std::atomic<uint32_t>> hits;
    std::atomic<uint32_t> badThread{0};
    uint32_t threads = 0;
    uint32_t range = 0;
    uint32_t rangeJ = 0;

    void hit(size_t i, uint32_t thread) {
        hits[i].fetch_add(1, std::memory_order_relaxed);
        if (thread >= threads) badThread.fetch_add(1);
    }
    ::testing::AssertionResult allOnce() const {
        for (size_t i = 0; i < hits.size(); ++i) {
            if (hits[i].load() != 1) {
                return ::testing::AssertionFailure() << "item " << i << " ran " << hits[i].load() << " times";
            }
        }
        if (badThread.load() != 0) return ::testing::AssertionFailure() << "bad thread number";
        return ::testing::AssertionSuccess();
    }
};

void task1D(void* arg, uint32_t index, uint32_t thread) {
    auto* c = static_cast<Counters*>(arg);
    skew(index, c->range);
    c->hit(index, thread);
}

// Tiles cover the range; each element of a tile counts once.
void task1DTiled(void* arg, uint32_t start, uint32_t count, uint32_t thread) {
    auto* c = static_cast<Counters*>(arg);
    for (uint32_t k = 0; k < count; ++k) {
        skew(start + k, c->range);
        c->hit(start + k, thread);
    }
}

void task2D(void* arg, uint32_t i, uint32_t j, uint32_t thread) {
    auto* c = static_cast<Counters*>(arg);
    skew(i, c->range);
    c->hit(size_t{i} * c->rangeJ + j, thread);
}

void task2DTiled(void* arg, uint32_t si, uint32_t sj, uint32_t ci, uint32_t cj, uint32_t thread) {
    auto* c = static_cast<Counters*>(arg);
    for (uint32_t i = si; i < si + ci; ++i) {
        skew(i, c->range);
        for (uint32_t j = sj; j < sj + cj; ++j) c->hit(size_t{i} * c->rangeJ + j, thread);
    }
}

// ---------------------------------------------------------------------------
// Sizes, creation arguments, small helpers

TEST(ThreadPoolArgs, GetMemSize) {
    uint32_t size = 0, align = 0;
    EXPECT_EQ(QXB_THREADPOOL_GetMemSize(4, &size, &align), 0u);
    EXPECT_EQ(size, 768u);
    EXPECT_EQ(align, 128u);
    EXPECT_EQ(QXB_THREADPOOL_GetMemSize(64, &size, &align), 0u);
    EXPECT_EQ(size, 64u * 128 + 256);
    EXPECT_EQ(QXB_THREADPOOL_GetMemSize(0, &size, &align), 0u);
    EXPECT_EQ(size, static_cast<uint32_t>(QXB_THREADPOOL_GetCpuCoreNum()) * 128 + 256);
    EXPECT_EQ(QXB_THREADPOOL_GetMemSize(65, &size, &align), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(-1), &size, &align), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_THREADPOOL_GetMemSize(4, nullptr, &align), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_GetMemSize(4, &size, nullptr), QXB_STS_ERR_NULL_PTR);
}

TEST(ThreadPoolArgs, CreateRefusesBadArguments) {
    std::unique_ptr<void, FreeDeleter> mem(std::aligned_alloc(128, 1024));
    auto* base = static_cast<unsigned char*>(mem.get());
    QXB_THREADPOOL_HANDLE sentinel = reinterpret_cast<QXB_THREADPOOL_HANDLE>(uintptr_t{0x1234});
    struct Case {
        int32_t threads;
        void* memory;
        uint32_t size;
        uint32_t align;
        QXB_ALG_STATUS expect;
    };
    const Case cases[] = {
        {2, nullptr, 512, 128, QXB_STS_ERR_NULL_PTR},
        {2, base + 64, 512, 128, QXB_STS_ERR_BAD_ARG},  // 64- but not 128-aligned
        {2, base, 511, 128, QXB_STS_ERR_BAD_ARG},       // one byte short
        {2, base, 512, 64, QXB_STS_ERR_BAD_ARG},        // wrong alignment
        {65, base, 65 * 128 + 256, 128, QXB_STS_ERR_BAD_ARG},
        {-1, base, 128, 128, QXB_STS_ERR_BAD_ARG},  // -1 x 128 + 256 = 128
        {-2, base, 0, 128, QXB_STS_ERR_BAD_ARG},
        {INT32_MIN, base, 256, 128, QXB_STS_ERR_BAD_ARG},
    };
    for (const Case& c : cases) {
        QXB_THREADPOOL_HANDLE h = sentinel;
        EXPECT_EQ(QXB_THREADPOOL_Create(c.threads, c.memory, c.size, c.align, &h), c.expect)
            << "threads " << c.threads << " size " << c.size;
        EXPECT_EQ(h, sentinel);
    }
    EXPECT_EQ(QXB_THREADPOOL_Create(2, base, 512, 128, nullptr), QXB_STS_ERR_NULL_PTR);
}

TEST(ThreadPoolArgs, NullPoolOrTaskRunsNothing) {
    Pool pool(2);
    Counters c(4);
    c.threads = 2;
    EXPECT_EQ(QXB_THREADPOOL_Compute1D(nullptr, task1D, &c, 4), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), nullptr, &c, 4), QXB_STS_ERR_NULL_PTR);
    // Null checks come before the tile checks and the divisions.
    EXPECT_EQ(QXB_THREADPOOL_Compute1DTiled(nullptr, task1DTiled, &c, 4, 0), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_Compute1DTiled(pool.get(), nullptr, &c, 4, 0), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_Compute2D(nullptr, task2D, &c, 2, 0), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_Compute2D(pool.get(), nullptr, &c, 2, 2), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_Compute2DTiled(nullptr, task2DTiled, &c, 2, 2, 0, 0), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_Compute2DTiled(pool.get(), nullptr, &c, 2, 2, 1, 1), QXB_STS_ERR_NULL_PTR);
    uint32_t n = 0;
    EXPECT_EQ(QXB_THREADPOOL_GetThreadsCnt(nullptr, &n), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_GetThreadsCnt(pool.get(), nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_Destroy(nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_THREADPOOL_BindThreadToCore(nullptr, 0, 1), QXB_STS_ERR_NULL_PTR);
    for (auto& h : c.hits) EXPECT_EQ(h.load(), 0u);
}

// Tiles below 1 and empty ranges used to divide by zero in the loop set-up.
TEST(ThreadPoolArgs, BadTilesAndEmptyRangesDoNotDivide) {
    Pool pool(3);
    Counters c(16);
    c.threads = 3;
    c.rangeJ = 4;
    EXPECT_EQ(QXB_THREADPOOL_Compute1DTiled(pool.get(), task1DTiled, &c, 10, 0), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_THREADPOOL_Compute1DTiled(pool.get(), task1DTiled, &c, 10, -4), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_THREADPOOL_Compute2DTiled(pool.get(), task2DTiled, &c, 4, 4, 0, 2), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_THREADPOOL_Compute2DTiled(pool.get(), task2DTiled, &c, 4, 4, 2, 0), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_THREADPOOL_Compute2D(pool.get(), task2D, &c, 4, 0), 0u);
    EXPECT_EQ(QXB_THREADPOOL_Compute2D(pool.get(), task2D, &c, 0, 4), 0u);
    EXPECT_EQ(QXB_THREADPOOL_Compute2D(pool.get(), task2D, &c, 4, -3), 0u);
    EXPECT_EQ(QXB_THREADPOOL_Compute2DTiled(pool.get(), task2DTiled, &c, 4, 0, 2, 2), 0u);
    EXPECT_EQ(QXB_THREADPOOL_Compute2DTiled(pool.get(), task2DTiled, &c, -1, 4, 2, 2), 0u);
    EXPECT_EQ(QXB_THREADPOOL_Compute1DTiled(pool.get(), task1DTiled, &c, -5, 3), 0u);
    EXPECT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), task1D, &c, 0), 0u);
    EXPECT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), task1D, &c, -7), 0u);
    for (auto& h : c.hits) EXPECT_EQ(h.load(), 0u);
}

TEST(ThreadPoolArgs, Helpers) {
    EXPECT_EQ(QXBTHREADPOOL_GetVersion(), 0x04202B23u);
    EXPECT_EQ(QXB_THREADPOOL_GetCpuCoreNum(), static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    // The product needs more than 32 bits.
    EXPECT_EQ(QXB_THREADPOOL_multiply_divide(100000, 100000, 10), 1000000000u);
    EXPECT_EQ(QXB_THREADPOOL_multiply_divide(2147483647, 2147483647, 2147483647), 2147483647u);
    EXPECT_EQ(QXB_THREADPOOL_multiply_divide(7, 3, 2), 10u);
    EXPECT_EQ(QXB_THREADPOOL_multiply_divide(7, 3, 0), 0u);
    const std::tuple<int32_t, int32_t, int32_t> roundUp[] = {{10, 4, 3}, {8, 4, 2}, {0, 4, 0},
                                                             {1, 1, 1},  {5, 0, 0}, {INT32_MIN, -1, INT32_MAX}};
    for (auto [a, b, r] : roundUp) EXPECT_EQ(QXB_THREADPOOL_divide_round_up(a, b), r) << a << "/" << b;
    EXPECT_EQ(QXB_THREADPOOL_min(-3, 2), -3);
    EXPECT_EQ(QXB_THREADPOOL_min(5, 2), 2);
    uint32_t v = 2;
    EXPECT_EQ(QXB_THREADPOOL_atomic_decrement(&v), 1);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(QXB_THREADPOOL_atomic_decrement(&v), 1);
    EXPECT_EQ(QXB_THREADPOOL_atomic_decrement(&v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(QXB_THREADPOOL_atomic_decrement(nullptr), 0);
}

TEST(ThreadPoolArgs, ZeroThreadsMeansOnePerCpu) {
    Pool pool(0);
    EXPECT_EQ(pool.threads(), static_cast<uint32_t>(QXB_THREADPOOL_GetCpuCoreNum()));
}

// ---------------------------------------------------------------------------
// Every index exactly once

class ExactlyOnce : public ::testing::TestWithParam<int32_t> {};

TEST_P(ExactlyOnce, AllFourLoops) {
    const int32_t threads = GetParam();
    Pool pool(threads);
    ASSERT_NE(pool.get(), nullptr);
    const uint32_t T = pool.threads();
    ASSERT_EQ(T, static_cast<uint32_t>(threads));

    for (int32_t range : {1, 2, 5, 17, 999, 1000, 4099}) {
        Counters c(static_cast<size_t>(range));
        c.threads = T;
        c.range = static_cast<uint32_t>(range);
        ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), task1D, &c, range), 0u);
        EXPECT_TRUE(c.allOnce()) << "1D range " << range;

        for (int32_t tile : {1, 3, 64, range, range + 5}) {
            Counters t(static_cast<size_t>(range));
            t.threads = T;
            t.range = static_cast<uint32_t>(range);
            ASSERT_EQ(QXB_THREADPOOL_Compute1DTiled(pool.get(), task1DTiled, &t, range, tile), 0u);
            EXPECT_TRUE(t.allOnce()) << "1D tiled range " << range << " tile " << tile;
        }
    }
    for (auto [ri, rj] : {std::pair{1, 1}, {3, 7}, {7, 3}, {1, 33}, {33, 1}, {61, 47}}) {
        Counters c(static_cast<size_t>(ri * rj));
        c.threads = T;
        c.range = static_cast<uint32_t>(ri);
        c.rangeJ = static_cast<uint32_t>(rj);
        ASSERT_EQ(QXB_THREADPOOL_Compute2D(pool.get(), task2D, &c, ri, rj), 0u);
        EXPECT_TRUE(c.allOnce()) << "2D " << ri << "x" << rj;
        for (auto [ti, tj] : {std::pair{1, 1}, {2, 2}, {5, 3}, {64, 64}}) {
            Counters t(static_cast<size_t>(ri * rj));
            t.threads = T;
            t.range = static_cast<uint32_t>(ri);
            t.rangeJ = static_cast<uint32_t>(rj);
            ASSERT_EQ(QXB_THREADPOOL_Compute2DTiled(pool.get(), task2DTiled, &t, ri, rj, ti, tj), 0u);
            EXPECT_TRUE(t.allOnce()) << "2D tiled " << ri << "x" << rj << " tiles " << ti << "x" << tj;
        }
    }
}

// 1 worker, several, an odd count, and more workers than most ranges have items.
INSTANTIATE_TEST_SUITE_P(Threads, ExactlyOnce, ::testing::Values(1, 2, 3, 4, 7, 16, 64));

// Flat item spaces larger than one published loop are run in several loops;
// a small loop size exercises that path with every item still run once.
TEST(ThreadPoolLoops, TwoDimensionalItemsSpanSeveralLoops) {
    Pool pool(3);
    for (uint64_t chunk : {1u, 7u, 20u, 1000u}) {
        Counters c(13 * 11);
        c.threads = 3;
        c.range = 13;
        c.rangeJ = 11;
        ASSERT_EQ(qx::base::compute2DChunked(pool.get(), task2D, &c, 13, 11, chunk), 0u);
        EXPECT_TRUE(c.allOnce()) << "chunk " << chunk;
        Counters t(13 * 11);
        t.threads = 3;
        t.range = 13;
        t.rangeJ = 11;
        ASSERT_EQ(qx::base::compute2DTiledChunked(pool.get(), task2DTiled, &t, 13, 11, 2, 3, chunk), 0u);
        EXPECT_TRUE(t.allOnce()) << "tiled chunk " << chunk;
    }
}

// ---------------------------------------------------------------------------
// The documented splits and examples

TEST(ThreadPoolLoops, InitialSharesOf1000On3Workers) {
    Pool pool(3);
    Counters c(1000);
    c.threads = 3;
    c.range = 1000;
    ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), task1D, &c, 1000), 0u);
    EXPECT_TRUE(c.allOnce());
    const uint32_t starts[] = {0, 333, 666};
    for (uint32_t i = 0; i < 3; ++i) {
        auto* rec = qx::base::worker(pool.get(), i);
        EXPECT_EQ(rec->rangeStart, starts[i]);
        EXPECT_EQ(rec->rangeLength.load(), 0u);
        EXPECT_EQ(rec->threadNumber, i);
    }
}

TEST(ThreadPoolLoops, RangeOneOnFourWorkersRunsOnce) {
    Pool pool(4);
    Counters c(1);
    c.threads = 4;
    c.range = 1;
    ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), task1D, &c, 1), 0u);
    EXPECT_TRUE(c.allOnce());
    // Only the last worker had a non-empty share, and the task ran as it.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(qx::base::worker(pool.get(), i)->rangeStart, 0u);
    uint32_t seen = 99;
    auto record = [](void* arg, uint32_t, uint32_t thread) { *static_cast<uint32_t*>(arg) = thread; };
    ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), record, &seen, 1), 0u);
    EXPECT_EQ(seen, 3u);
}

struct TileLog {
    std::mutex m;
    std::set<std::vector<uint32_t>> tiles;
    size_t calls = 0;
};

void logTile1D(void* arg, uint32_t start, uint32_t count, uint32_t) {
    auto* log = static_cast<TileLog*>(arg);
    std::lock_guard<std::mutex> lock(log->m);
    log->tiles.insert({start, count});
    ++log->calls;
}

void logTile2D(void* arg, uint32_t si, uint32_t sj, uint32_t ci, uint32_t cj, uint32_t) {
    auto* log = static_cast<TileLog*>(arg);
    std::lock_guard<std::mutex> lock(log->m);
    log->tiles.insert({si, sj, ci, cj});
    ++log->calls;
}

void logCell(void* arg, uint32_t i, uint32_t j, uint32_t) {
    auto* log = static_cast<TileLog*>(arg);
    std::lock_guard<std::mutex> lock(log->m);
    log->tiles.insert({i, j});
    ++log->calls;
}

TEST(ThreadPoolLoops, TileExamples) {
    Pool pool(4);
    TileLog t1;
    ASSERT_EQ(QXB_THREADPOOL_Compute1DTiled(pool.get(), logTile1D, &t1, 10, 4), 0u);
    EXPECT_EQ(t1.calls, 3u);
    EXPECT_EQ(t1.tiles, (std::set<std::vector<uint32_t>>{{0, 4}, {4, 4}, {8, 2}}));

    TileLog t2;
    ASSERT_EQ(QXB_THREADPOOL_Compute2DTiled(pool.get(), logTile2D, &t2, 5, 3, 2, 2), 0u);
    EXPECT_EQ(t2.calls, 6u);
    EXPECT_EQ(t2.tiles, (std::set<std::vector<uint32_t>>{
                            {0, 0, 2, 2}, {0, 2, 2, 1}, {2, 0, 2, 2}, {2, 2, 2, 1}, {4, 0, 1, 2}, {4, 2, 1, 1}}));

    TileLog t3;
    ASSERT_EQ(QXB_THREADPOOL_Compute2D(pool.get(), logCell, &t3, 3, 7), 0u);
    EXPECT_EQ(t3.calls, 21u);
    EXPECT_EQ(t3.tiles.size(), 21u);
    EXPECT_TRUE(t3.tiles.count({2, 6}));
}

// ---------------------------------------------------------------------------
// Repeated and concurrent use

// Loop calls in quick succession, with ranges below, at and above the worker
// count (only the workers with a share are woken; a worker woken first may
// empty a later worker's share before that one is woken): every index runs
// once per loop, and no two tasks with the same thread index ever overlap, so
// scratch indexed by it stays private (also when the caller runs a share).
struct Rounds {
    explicit Rounds(uint32_t range, uint32_t threads) : hits(range), busy(threads) {}
    std::vector<std::atomic<uint32_t>> hits;
    std::vector<std::atomic<uint32_t>> busy;
    std::atomic<uint32_t> clashes{0};
    std::atomic<uint32_t> badThread{0};
};

void roundTask(void* arg, uint32_t index, uint32_t thread) {
    auto* r = static_cast<Rounds*>(arg);
    if (thread >= r->busy.size()) {
        r->badThread.fetch_add(1);
        return;
    }
    if (r->busy[thread].fetch_add(1) != 0) r->clashes.fetch_add(1);
    if (index % 3 == 0) std::this_thread::yield();  // widen the window for an overlap
    r->hits[index].fetch_add(1);
    r->busy[thread].fetch_sub(1);
}

TEST(ThreadPoolConcurrency, BackToBackLoopsWakeWorkersEachTime) {
    const std::pair<int32_t, uint32_t> cases[] = {{1, 5}, {2, 1}, {2, 2}, {2, 3},  {3, 2},
                                                  {4, 1}, {4, 3}, {4, 4}, {4, 97}, {7, 9}};
    for (auto [threads, range] : cases) {
        Pool pool(threads);
        Rounds r(range, static_cast<uint32_t>(threads));
        for (uint32_t round = 1; round <= 300; ++round) {
            ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), roundTask, &r, static_cast<int32_t>(range)), 0u);
            for (auto& h : r.hits) {
                ASSERT_EQ(h.load(), round) << threads << " workers, range " << range;
            }
        }
        EXPECT_EQ(r.clashes.load(), 0u) << threads << " workers, range " << range;
        EXPECT_EQ(r.badThread.load(), 0u) << threads << " workers, range " << range;
    }
}

struct CallerState {
    std::atomic<int>* inflight;  // one counter per caller
    int self;
    int callers;
    std::atomic<int>* overlaps;
    std::vector<std::atomic<uint32_t>> hits;
    explicit CallerState(size_t n) : hits(n) {}
};

void serialisedTask(void* arg, uint32_t index, uint32_t) {
    auto* s = static_cast<CallerState*>(arg);
    s->inflight[s->self].fetch_add(1);
    for (int c = 0; c < s->callers; ++c) {
        if (c != s->self && s->inflight[c].load() != 0) s->overlaps->fetch_add(1);
    }
    s->hits[index].fetch_add(1);
    s->inflight[s->self].fetch_sub(1);
}

TEST(ThreadPoolConcurrency, ConcurrentCallersAreSerialised) {
    Pool pool(4);
    constexpr int kCallers = 4;
    constexpr int kRounds = 50;
    constexpr uint32_t kRange = 61;
    std::atomic<int> inflight[kCallers] = {};
    std::atomic<int> overlaps{0};
    std::vector<std::unique_ptr<CallerState>> states;
    for (int c = 0; c < kCallers; ++c) {
        states.push_back(std::make_unique<CallerState>(kRange));
        states.back()->inflight = inflight;
        states.back()->self = c;
        states.back()->callers = kCallers;
        states.back()->overlaps = &overlaps;
    }
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                if (QXB_THREADPOOL_Compute1D(pool.get(), serialisedTask, states[c].get(), kRange) != 0) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    for (auto& s : states) {
        for (auto& h : s->hits) EXPECT_EQ(h.load(), static_cast<uint32_t>(kRounds));
    }
}

// A worker held up before it can claim its share (here: inside a signal
// handler, while it sleeps) does not hold up the loop: the caller runs that
// share under the worker's number, and the worker, once free, leaves it alone.
std::atomic<bool> g_heldEntered{false};
std::atomic<bool> g_heldRelease{false};
std::atomic<bool> g_heldLeft{false};

void holdHere(int) {
    g_heldEntered.store(true);
    while (!g_heldRelease.load()) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    g_heldLeft.store(true);
}

struct HeldLoop {
    pthread_t caller;
    std::atomic<bool> secondDone{false};
    std::atomic<uint32_t> hits[2] = {};
    pthread_t ranOn[2] = {};
    uint32_t ranAs[2] = {99, 99};
};

// Index 0 on a worker waits until index 1 has run, so no worker can take
// index 1 from the held worker's share before the caller does.
void heldTask(void* arg, uint32_t index, uint32_t thread) {
    auto* l = static_cast<HeldLoop*>(arg);
    if (index == 0 && !pthread_equal(pthread_self(), l->caller)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!l->secondDone.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    l->ranOn[index] = pthread_self();
    l->ranAs[index] = thread;
    l->hits[index].fetch_add(1);
    if (index == 1) l->secondDone.store(true);
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// True when this thread can take the pool's command mutex (it lets it go at once).
bool commandMutexFree(QXB_THREADPOOL_HANDLE pool) {
    pthread_mutex_t* m = &qx::base::header(pool)->cmdMutex;
    if (pthread_mutex_trylock(m) != 0) return false;
    pthread_mutex_unlock(m);
    return true;
}

// Holds the sleeping worker `held` in the signal handler while it waits on its
// condition, where it does not hold the command mutex. A handler may also run
// where the worker does hold it: a sanitizer's runtime delivers signals at its
// own interception points, such as the entry of the condition wait. A hold
// there stands for a worker stopped inside the pool's short critical section,
// which no loop can get around, so that hold is let go and tried again.
bool holdOutsideTheMutex(QXB_THREADPOOL_HANDLE pool, qx::base::WorkerRecord* held) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        g_heldEntered.store(false);
        g_heldLeft.store(false);
        g_heldRelease.store(false);
        // Asleep and the mutex free: the worker waits on its condition.
        if (!waitUntil([&] { return held->sleeping.load() != 0 && commandMutexFree(pool); })) return false;
        if (pthread_kill(held->thread, SIGUSR1) != 0) return false;
        if (!waitUntil([] { return g_heldEntered.load(); })) return false;
        // The other worker takes the mutex only briefly on its way to sleep.
        if (waitUntil([&] { return commandMutexFree(pool); }, std::chrono::milliseconds(500))) return true;
        g_heldRelease.store(true);
        if (!waitUntil([] { return g_heldLeft.load(); })) return false;
    }
    return false;
}

TEST(ThreadPoolConcurrency, LoopCompletesWhileAWorkerIsHeldUp) {
    struct sigaction hold = {}, old = {};
    hold.sa_handler = holdHere;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &old), 0);
    {
        Pool pool(2);
        qx::base::WorkerRecord* held = qx::base::worker(pool.get(), 1);
        ASSERT_TRUE(holdOutsideTheMutex(pool.get(), held));  // idle workers go to sleep

        // Frees the worker after a long deadline should the loop wait for it.
        std::mutex m;
        std::condition_variable cv;
        bool loopDone = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return loopDone; })) g_heldRelease.store(true);
        });
        HeldLoop l;
        l.caller = pthread_self();
        const QXB_ALG_STATUS status = QXB_THREADPOOL_Compute1D(pool.get(), heldTask, &l, 2);
        const bool finishedWhileHeld = !g_heldRelease.load();
        {
            std::lock_guard<std::mutex> lock(m);
            loopDone = true;
        }
        cv.notify_one();
        watchdog.join();
        g_heldRelease.store(true);

        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(finishedWhileHeld);
        EXPECT_EQ(l.hits[0].load(), 1u);
        EXPECT_EQ(l.hits[1].load(), 1u);
        // The held worker's share ran on the caller under the worker's number;
        // index 0 ran on worker 0 as 0, or on the caller as 1 (taken from the far end).
        EXPECT_TRUE(pthread_equal(l.ranOn[1], l.caller));
        EXPECT_EQ(l.ranAs[1], 1u);
        if (pthread_equal(l.ranOn[0], l.caller)) {
            EXPECT_EQ(l.ranAs[0], 1u);
        } else {
            EXPECT_TRUE(pthread_equal(l.ranOn[0], qx::base::worker(pool.get(), 0)->thread));
            EXPECT_EQ(l.ranAs[0], 0u);
        }

        // The freed worker takes part in later loops again without clashes.
        Rounds r(2, 2);
        for (uint32_t round = 1; round <= 200; ++round) {
            ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), roundTask, &r, 2), 0u);
            ASSERT_EQ(r.hits[0].load(), round);
            ASSERT_EQ(r.hits[1].load(), round);
        }
        EXPECT_EQ(r.clashes.load(), 0u);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

// Workers asleep when a loop is posted are woken when the loop turns out to
// be long: at once for a loop of few (likely long) tasks, after the caller has
// spent a while on it otherwise. Here the caller, after `callerFree` tasks,
// waits inside a task until another thread has run one, which only a woken
// worker can do (with a long deadline, so a missing wake-up fails instead of
// hanging; after one such wait the caller waits no more).
struct WakeCase {
    int32_t threads;
    int32_t range;
    uint32_t callerFree;
    int taskMicroseconds;
};

struct WakeLoop {
    pthread_t caller;
    const WakeCase* c;
    std::atomic<uint32_t> callerTasks{0};
    std::atomic<bool> otherRan{false};
    std::atomic<bool> gaveUp{false};
    std::vector<std::atomic<uint32_t>> hits;
    explicit WakeLoop(size_t n) : hits(n) {}
};

void wakeTask(void* arg, uint32_t index, uint32_t) {
    auto* l = static_cast<WakeLoop*>(arg);
    if (l->c->taskMicroseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(l->c->taskMicroseconds));
    if (!pthread_equal(pthread_self(), l->caller)) {
        l->otherRan.store(true);
    } else if (l->callerTasks.fetch_add(1) >= l->c->callerFree && !l->gaveUp.load()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!l->otherRan.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (!l->otherRan.load()) l->gaveUp.store(true);
    }
    l->hits[index].fetch_add(1);
}

TEST(ThreadPoolConcurrency, SleepingWorkersAreWokenForALongLoop) {
    // The caller claims an eighth of its share (32 here) at first: the wake-up
    // check between its claims comes after 4 tasks.
    const WakeCase cases[] = {{4, 8, 0, 0}, {2, 64, 8, 20}};
    for (const WakeCase& c : cases) {
        Pool pool(c.threads);
        for (int32_t i = 0; i < c.threads; ++i) {
            qx::base::WorkerRecord* rec = qx::base::worker(pool.get(), static_cast<uint32_t>(i));
            ASSERT_TRUE(waitUntil([&] { return rec->sleeping.load() != 0; }));
        }
        WakeLoop l(static_cast<size_t>(c.range));
        l.caller = pthread_self();
        l.c = &c;
        ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), wakeTask, &l, c.range), 0u);
        EXPECT_TRUE(l.otherRan.load()) << c.threads << " workers, range " << c.range;
        EXPECT_FALSE(l.gaveUp.load()) << c.threads << " workers, range " << c.range;
        for (auto& h : l.hits) ASSERT_EQ(h.load(), 1u);
    }
}

// A worker that finds its share being run by the caller gets it back at the
// caller's next claim and goes on with it under its own number. Worker 1 is
// held while asleep, so the caller starts on its share at once; the caller's
// first task frees it and waits until it has asked for the share back.
struct HandBackLoop {
    pthread_t caller;
    pthread_t worker1;
    qx::base::WorkerRecord* rec1;
    std::atomic<bool> released{false};
    std::atomic<bool> worker1Ran{false};
    std::atomic<bool> gaveUp{false};
    std::atomic<uint32_t> worker1BadNumber{0};
    std::atomic<uint32_t> busy[2] = {};
    std::atomic<uint32_t> clashes{0};
    std::vector<std::atomic<uint32_t>> hits;
    explicit HandBackLoop(size_t n) : hits(n) {}
};

void handBackTask(void* arg, uint32_t index, uint32_t thread) {
    auto* l = static_cast<HandBackLoop*>(arg);
    if (thread > 1) return;
    if (l->busy[thread].fetch_add(1) != 0) l->clashes.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (pthread_equal(pthread_self(), l->worker1)) {
        l->worker1Ran.store(true);
        if (thread != 1) l->worker1BadNumber.fetch_add(1);
    } else if (thread == 0) {
        // Worker 0 takes nothing from share 1 before worker 1 has it back.
        while (!l->worker1Ran.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (!l->worker1Ran.load()) l->gaveUp.store(true);
    } else if (pthread_equal(pthread_self(), l->caller) && !l->released.exchange(true)) {
        g_heldRelease.store(true);
        pthread_cond_signal(&l->rec1->wakeCond);  // ends its sleep, as a late posting would
        while ((l->rec1->slot.load() & qx::base::kSlotStateMask) != qx::base::kSlotHandBack &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if ((l->rec1->slot.load() & qx::base::kSlotStateMask) != qx::base::kSlotHandBack) l->gaveUp.store(true);
    }
    l->hits[index].fetch_add(1);
    l->busy[thread].fetch_sub(1);
}

TEST(ThreadPoolConcurrency, LateWorkerGetsItsShareBack) {
    struct sigaction hold = {}, old = {};
    hold.sa_handler = holdHere;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &old), 0);
    {
        Pool pool(2);
        HandBackLoop l(64);
        l.caller = pthread_self();
        l.rec1 = qx::base::worker(pool.get(), 1);
        l.worker1 = l.rec1->thread;
        ASSERT_TRUE(holdOutsideTheMutex(pool.get(), l.rec1));
        ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), handBackTask, &l, 64), 0u);
        g_heldRelease.store(true);
        EXPECT_FALSE(l.gaveUp.load());
        EXPECT_TRUE(l.worker1Ran.load());
        EXPECT_EQ(l.worker1BadNumber.load(), 0u);
        EXPECT_EQ(l.clashes.load(), 0u);
        for (auto& h : l.hits) ASSERT_EQ(h.load(), 1u);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(ThreadPoolConcurrency, CreateDestroyChurnLeaksNoThread) {
    uint32_t size = 0, align = 0;
    ASSERT_EQ(QXB_THREADPOOL_GetMemSize(2, &size, &align), 0u);
    std::unique_ptr<void, FreeDeleter> mem(std::aligned_alloc(align, size));
    { Pool warmUp(2); }  // runtimes (sanitizers) may start a helper thread on first use
    const int before = stableThreads();
    ASSERT_GT(before, 0);
    for (int k = 0; k < 1000; ++k) {
        QXB_THREADPOOL_HANDLE h = nullptr;
        ASSERT_EQ(QXB_THREADPOOL_Create(2, mem.get(), size, align, &h), 0u);
        ASSERT_EQ(h, mem.get());
        if (k % 100 == 0) {
            std::atomic<uint32_t> n{0};
            auto task = [](void* arg, uint32_t, uint32_t) { static_cast<std::atomic<uint32_t>*>(arg)->fetch_add(1); };
            ASSERT_EQ(QXB_THREADPOOL_Compute1D(h, task, &n, 5), 0u);
            ASSERT_EQ(n.load(), 5u);
        }
        ASSERT_EQ(QXB_THREADPOOL_Destroy(h), 0u);
    }
    EXPECT_EQ(settledThreads(before), before);
}

// ---------------------------------------------------------------------------
// CPU binding

std::set<int> affinity(pthread_t t) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::set<int> cpus;
    if (pthread_getaffinity_np(t, sizeof(set), &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) cpus.insert(c);
    }
    return cpus;
}

TEST(ThreadPoolBinding, ArgumentChecks) {
    Pool pool(2);
    const int n = QXB_THREADPOOL_GetCpuCoreNum();
    EXPECT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), 1, 3), QXB_STS_ERR_MODE);
    EXPECT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), 1, 0), QXB_STS_ERR_MODE);
    if (n < 64) {
        EXPECT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), uint64_t{1} << n, 1), QXB_STS_ERR_PARAM_VALUE);
    }
    EXPECT_EQ(qx::base::header(pool.get())->cpuMask, 0u);
}

TEST(ThreadPoolBinding, EachModePinsAsAsked) {
    const int n = QXB_THREADPOOL_GetCpuCoreNum();
    const std::set<int> allowed = affinity(pthread_self());
    if (n < 3 || !allowed.count(0) || !allowed.count(1) || !allowed.count(2)) {
        GTEST_SKIP() << "needs CPUs 0, 1 and 2";
    }
    Pool pool(4);
    auto worker = [&](uint32_t i) { return qx::base::worker(pool.get(), i)->thread; };

    ASSERT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), 0b101, 2), 0u);
    EXPECT_EQ(affinity(worker(0)), (std::set<int>{0}));
    EXPECT_EQ(affinity(worker(1)), (std::set<int>{2}));
    EXPECT_EQ(affinity(worker(2)), (std::set<int>{0}));
    EXPECT_EQ(affinity(worker(3)), (std::set<int>{2}));
    EXPECT_EQ(affinity(pthread_self()), (std::set<int>{0, 2}));
    EXPECT_EQ(qx::base::header(pool.get())->cpuMask, 0b101u);

    ASSERT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), 0b011, 1), 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(affinity(worker(i)), (std::set<int>{0, 1}));
    EXPECT_EQ(affinity(pthread_self()), (std::set<int>{0, 1}));
    EXPECT_EQ(qx::base::header(pool.get())->cpuMask, 0b011u);

    // Loops still run every index with pinned workers.
    Counters c(500);
    c.threads = 4;
    c.range = 500;
    ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), task1D, &c, 500), 0u);
    EXPECT_TRUE(c.allOnce());

    ASSERT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), 0, 7), 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(affinity(worker(i)), allowed);
    EXPECT_EQ(affinity(pthread_self()), allowed);
    EXPECT_EQ(qx::base::header(pool.get())->cpuMask, 0b011u);  // mask 0 keeps the stored mask
}

// More workers than CPUs: eight workers and the caller share one CPU, so a
// worker is often off its CPU when its share is posted and the caller runs
// the share in its place. Every loop still completes with every index once,
// and no thread number ever has two tasks at a time.
TEST(ThreadPoolConcurrency, MoreWorkersThanCpusOnOneCpu) {
    const std::set<int> allowed = affinity(pthread_self());
    ASSERT_FALSE(allowed.empty());
    const int cpu = *allowed.begin();
    if (cpu >= 64) GTEST_SKIP() << "the binding mask names CPUs 0..63 only";
    constexpr int32_t kThreads = 8;
    Pool pool(kThreads);
    ASSERT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), uint64_t{1} << cpu, 1), 0u);
    for (uint32_t range : {3u, 8u, 97u}) {
        Rounds r(range, kThreads);
        for (uint32_t round = 1; round <= 40; ++round) {
            ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), roundTask, &r, static_cast<int32_t>(range)), 0u);
            for (auto& h : r.hits) ASSERT_EQ(h.load(), round) << "range " << range;
        }
        EXPECT_EQ(r.clashes.load(), 0u) << "range " << range;
        EXPECT_EQ(r.badThread.load(), 0u) << "range " << range;
    }
    ASSERT_EQ(QXB_THREADPOOL_BindThreadToCore(pool.get(), 0, 1), 0u);  // the caller too, back to every CPU
}

}  // namespace

namespace {

void NoTask(void*, uint32_t, uint32_t) {}

// Destroy marks the pool dead first: a second Destroy, and every call on the
// dead pool (or on memory that never held one), is refused without touching
// a thread (a second join would crash or hang).
TEST(ThreadPoolArgs, DestroyTwiceAndCallsOnADeadPoolAreRefused) {
    for (int32_t threads : {4, 0}) {
        uint32_t size = 0, align = 0;
        ASSERT_EQ(QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size, &align), 0u);
        std::unique_ptr<void, FreeDeleter> mem(std::aligned_alloc(align, size));
        QXB_THREADPOOL_HANDLE h = nullptr;
        ASSERT_EQ(QXB_THREADPOOL_Create(threads, mem.get(), size, align, &h), 0u);
        ASSERT_EQ(QXB_THREADPOOL_Destroy(h), 0u);
        EXPECT_EQ(QXB_THREADPOOL_Destroy(h), QXB_STS_ERR_HANDLE) << threads;
        EXPECT_EQ(QXB_THREADPOOL_Compute1D(h, NoTask, nullptr, 8), QXB_STS_ERR_HANDLE);
        uint32_t n = 0;
        EXPECT_EQ(QXB_THREADPOOL_GetThreadsCnt(h, &n), QXB_STS_ERR_HANDLE);
        EXPECT_EQ(QXB_THREADPOOL_BindThreadToCore(h, 0, 1), QXB_STS_ERR_HANDLE);
    }
    // Zeroed memory of the right size holds no pool.
    std::vector<unsigned char> zero(QXB_THREADPOOL_HEADER_SIZE + QXB_THREADPOOL_WORKER_SIZE, 0);
    EXPECT_EQ(QXB_THREADPOOL_Destroy(zero.data()), QXB_STS_ERR_HANDLE);
}

}  // namespace
