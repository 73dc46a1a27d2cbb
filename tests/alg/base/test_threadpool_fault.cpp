// Thread pool creation when a worker thread or a synchronisation object cannot
// be made. This program is linked with --wrap for pthread_create and
// pthread_cond_init, so the failures are injected at the system boundary.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "qxb_threadpool.h"
#include "test_threadpool_util.h"

extern "C" {
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int __real_pthread_cond_init(pthread_cond_t*, const pthread_condattr_t*);

// Call number (1-based, counted from arming) that fails; 0 = never.
static std::atomic<int> g_failCreateAt{0};
static std::atomic<int> g_createCalls{0};
static std::atomic<int> g_failCondAt{0};
static std::atomic<int> g_condCalls{0};

int __wrap_pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg) {
    const int call = g_createCalls.fetch_add(1) + 1;
    if (g_failCreateAt.load() == call) return EAGAIN;
    return __real_pthread_create(t, a, fn, arg);
}

int __wrap_pthread_cond_init(pthread_cond_t* c, const pthread_condattr_t* a) {
    const int call = g_condCalls.fetch_add(1) + 1;
    if (g_failCondAt.load() == call) return ENOMEM;
    return __real_pthread_cond_init(c, a);
}
}

namespace {

using qxtest::FreeDeleter;
using qxtest::settledThreads;
using qxtest::stableThreads;

void arm(int createAt, int condAt) {
    g_createCalls = 0;
    g_condCalls = 0;
    g_failCreateAt = createAt;
    g_failCondAt = condAt;
}

// After a failed creation the same memory gives a working pool.
void expectUsable(void* mem, uint32_t size, uint32_t align, uint32_t threads) {
    arm(0, 0);
    QXB_THREADPOOL_HANDLE h = nullptr;
    ASSERT_EQ(QXB_THREADPOOL_Create(static_cast<int32_t>(threads), mem, size, align, &h), 0u);
    std::atomic<uint32_t> n{0};
    auto task = [](void* arg, uint32_t, uint32_t) { static_cast<std::atomic<uint32_t>*>(arg)->fetch_add(1); };
    ASSERT_EQ(QXB_THREADPOOL_Compute1D(h, task, &n, 100), 0u);
    EXPECT_EQ(n.load(), 100u);
    ASSERT_EQ(QXB_THREADPOOL_Destroy(h), 0u);
}

// Creation used to wait forever for workers that never started.
TEST(ThreadPoolFault, FailedWorkerStartIsReportedAndCleanedUp) {
    constexpr uint32_t kThreads = 4;
    uint32_t size = 0, align = 0;
    ASSERT_EQ(QXB_THREADPOOL_GetMemSize(kThreads, &size, &align), 0u);
    std::unique_ptr<void, FreeDeleter> mem(std::aligned_alloc(align, size));
    expectUsable(mem.get(), size, align, kThreads);  // sanitizer runtimes may add a thread on first use
    const int before = stableThreads();
    for (int failAt = 1; failAt <= static_cast<int>(kThreads); ++failAt) {
        arm(failAt, 0);
        QXB_THREADPOOL_HANDLE h = nullptr;
        EXPECT_EQ(QXB_THREADPOOL_Create(kThreads, mem.get(), size, align, &h), QXB_STS_ERR)
            << "failing start " << failAt;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(g_createCalls.load(), failAt);  // no start attempted after the failure
        EXPECT_EQ(settledThreads(before), before) << "failing start " << failAt;
        expectUsable(mem.get(), size, align, kThreads);
    }
}

// Calls 1 and 2 are the pool's own conditions, 3 to 5 the three workers' wake
// conditions (the first and the last of them fail here).
TEST(ThreadPoolFault, FailedConditionInitIsReported) {
    constexpr uint32_t kThreads = 3;
    uint32_t size = 0, align = 0;
    ASSERT_EQ(QXB_THREADPOOL_GetMemSize(kThreads, &size, &align), 0u);
    std::unique_ptr<void, FreeDeleter> mem(std::aligned_alloc(align, size));
    expectUsable(mem.get(), size, align, kThreads);  // sanitizer runtimes may add a thread on first use
    const int before = stableThreads();
    for (int failAt : {1, 2, 3, 5}) {
        arm(0, failAt);
        QXB_THREADPOOL_HANDLE h = nullptr;
        EXPECT_EQ(QXB_THREADPOOL_Create(kThreads, mem.get(), size, align, &h), QXB_STS_ERR)
            << "failing init " << failAt;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(g_condCalls.load(), failAt);  // nothing made after the failure
        EXPECT_EQ(g_createCalls.load(), 0);     // no worker was started
        EXPECT_EQ(settledThreads(before), before);
        expectUsable(mem.get(), size, align, kThreads);
    }
}

}  // namespace
