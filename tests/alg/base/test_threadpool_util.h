// Helpers of the thread pool tests: pool memory freed with std::free and the
// process's thread count.
#ifndef QX_TEST_THREADPOOL_UTIL_H
#define QX_TEST_THREADPOOL_UTIL_H

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>

namespace tptest {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Threads of this process from /proc/self/status, or -1.
inline int ProcessThreads() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "Threads:") {
            int n = 0;
            f >> n;
            return n;
        }
    }
    return -1;
}

// The thread count once it has settled at `expected`, or the last count seen
// after two seconds. pthread_join returns when the kernel clears the thread's
// id, which can be a moment before the thread leaves the process's count.
inline int SettledThreads(int expected) {
    int n = ProcessThreads();
    for (int i = 0; i < 2000 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = ProcessThreads();
    }
    return n;
}

// The thread count once it has stayed the same for 20 ms (at most two
// seconds): a baseline that no just-joined thread inflates.
inline int StableThreads() {
    int n = ProcessThreads(), same = 0;
    for (int i = 0; i < 2000 && same < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int m = ProcessThreads();
        same = (m == n) ? same + 1 : 0;
        n = m;
    }
    return n;
}

}  // namespace tptest

#endif  // QX_TEST_THREADPOOL_UTIL_H
