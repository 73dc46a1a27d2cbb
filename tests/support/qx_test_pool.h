// A thread pool owned by a test: the pool's memory is allocated at the
// alignment the pool asks for, the pool is created in it, and both are
// released when the owner goes out of scope.
#ifndef QX_QX_TEST_POOL_H_
#define QX_QX_TEST_POOL_H_

#include <cstdint>
#include <cstdlib>

#include "qxb_threadpool.h"

namespace qxtest {

class OwnPool {
public:
    explicit OwnPool(int32_t t) : threads(t) {
        uint32_t size = 0, align = 0;
        QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(t), &size, &align);
        mem_ = std::aligned_alloc(align, (size + align - 1) / align * align);
        ok = QXB_THREADPOOL_Create(t, mem_, size, align, &handle) == 0;
    }
    ~OwnPool() {
        if (ok) QXB_THREADPOOL_Destroy(handle);
        std::free(mem_);
    }
    OwnPool(const OwnPool&) = delete;
    OwnPool& operator=(const OwnPool&) = delete;
    QXB_THREADPOOL_HANDLE handle = nullptr;
    int32_t threads;
    bool ok = false;

private:
    void* mem_ = nullptr;
};

}  // namespace qxtest

#endif  // QX_QX_TEST_POOL_H_
