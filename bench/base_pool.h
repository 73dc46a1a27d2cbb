// A thread pool in memory of the reported size, created and destroyed with
// the object; shared by the base benchmarks.
#ifndef QX_BASE_POOL_H_
#define QX_BASE_POOL_H_

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "qxb_threadpool.h"

namespace qxbench {

class Pool {
public:
    explicit Pool(int32_t threads) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size, &align);
        mem_.reset(std::aligned_alloc(align, size));
        QXB_THREADPOOL_Create(threads, mem_.get(), size, align, &h_);
        QXB_THREADPOOL_GetThreadsCnt(h_, &count_);
    }
    ~Pool() { QXB_THREADPOOL_Destroy(h_); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    QXB_THREADPOOL_HANDLE get() const { return h_; }
    QXB_THREADPOOL_HANDLE* handle() { return &h_; }
    uint32_t threads() const { return count_; }

private:
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<void, FreeDeleter> mem_;
    QXB_THREADPOOL_HANDLE h_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace qxbench

#endif  // QX_BASE_POOL_H_
