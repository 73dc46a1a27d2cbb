// Helpers of the thread pool tests: pool memory freed with std::free and the
// process's thread count.
#ifndef QX_TEST_THREADPOOL_UTIL_H
#define QX_TEST_THREADPOOL_UTIL_H

#include <cstdlib>
#include <fstream>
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

}  // namespace tptest

#endif  // QX_TEST_THREADPOOL_UTIL_H
