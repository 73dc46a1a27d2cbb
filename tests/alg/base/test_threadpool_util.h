// Helpers of the thread pool tests: pool memory freed with std::free and the
// process's thread count.
#ifndef QX_TEST_THREADPOOL_UTIL_H_
#define QX_TEST_THREADPOOL_UTIL_H_

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>

namespace qxtest {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Threads of this process from /proc/self/status, or -1.
inline int processThreads() {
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
inline int settledThreads(int expected) {
    int n = processThreads();
    for (int i = 0; i < 2000 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = processThreads();
    }
    return n;
}

// The thread count once it has stayed the same for 20 ms (at most two
// seconds): a baseline that no just-joined thread inflates.
inline int stableThreads() {
    int n = processThreads(), same = 0;
    for (int i = 0; i < 2000 && same < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int m = processThreads();
        same = (m == n) ? same + 1 : 0;
        n = m;
    }
    return n;
}

}  // namespace qxtest

#endif  // QX_TEST_THREADPOOL_UTIL_H_
