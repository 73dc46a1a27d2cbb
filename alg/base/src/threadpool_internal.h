// Private layout of the thread-pool memory and the internal loop driver.
// Not installed; tests include it to inspect worker records.
#ifndef QX_THREADPOOL_INTERNAL_H_
#define QX_THREADPOOL_INTERNAL_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qxb_threadpool.h"

namespace qx::base {

// Command word: bits 0..30 the command, bit 31 the generation bit that flips
// with every loop so that two loops in a row differ.
inline constexpr uint32_t kCmdRun = 1u;
inline constexpr uint32_t kCmdStop = 2u;
inline constexpr uint32_t kCmdMask = 0x7FFFFFFFu;
inline constexpr uint32_t kCmdGeneration = 0x80000000u;

// A worker's slot word: the posting number in bits 5..63 (one more with every
// command posted to this worker), the command in bits 0..1 and the state of a
// posted loop share in bits 2..4. A share is run by whichever thread first
// claims it with a compare-and-swap of the whole word: the worker, or the
// calling thread when the worker is asleep or late. A worker that finds its
// share run by the caller asks for it back; the caller hands it over between
// two claims (the worker goes on from `resume`) or reports it done. So each
// thread number has one runner at a time, and a worker that wakes after a
// later posting can tell from the posting number.
inline constexpr uint64_t kSlotCmdMask = 3u;
inline constexpr unsigned kSlotStateShift = 2;
inline constexpr uint64_t kSlotStateMask = 7u << kSlotStateShift;
inline constexpr uint64_t kSlotPosted = 0u << kSlotStateShift;      // not claimed yet
inline constexpr uint64_t kSlotByWorker = 1u << kSlotStateShift;    // run by the worker
inline constexpr uint64_t kSlotByCaller = 2u << kSlotStateShift;    // run by the calling thread
inline constexpr uint64_t kSlotHandBack = 3u << kSlotStateShift;    // the worker asks the caller for it
inline constexpr uint64_t kSlotCallerDone = 4u << kSlotStateShift;  // finished by the calling thread
inline constexpr unsigned kSlotSeqShift = 5;

// A link of the chain of pools whose loops a thread is inside (threadpool.cpp).
struct PoolChain;

// The 256-byte header at the start of the pool memory.
struct PoolHeader {
    std::atomic<uint32_t> active;  // posted shares of the current loop not yet finished (workers at start-up)
    uint32_t command;              // written under cmdMutex, read with atomic_ref by spinning workers
    QXB_THREADPOOL_TASK task;      // published loop
    void* arg;
    pthread_mutex_t execMutex;  // one loop call at a time
    pthread_mutex_t doneMutex;  // guards reporting in
    pthread_cond_t doneCond;    // active count reached 0
    pthread_mutex_t cmdMutex;   // guards the command words and the workers' sleeping flags
    pthread_cond_t cmdCond;     // made with the pool; workers sleep on their own conditions
    uint32_t threadCount;
    std::atomic<uint32_t> alive;  // kPoolAlive from a successful Create to Destroy
    uint64_t cpuMask;             // last mask accepted by BindThreadToCore
};

// One worker's record, on its own 128-byte block.
struct alignas(QXB_THREADPOOL_WORKER_SIZE) WorkerRecord {
    uint32_t rangeStart;                // first index of the share
    std::atomic<uint32_t> rangeEnd;     // one past the last unclaimed index (thieves decrement)
    std::atomic<uint32_t> rangeLength;  // indices of the share not yet claimed
    uint32_t threadNumber;              // 0..T-1
    pthread_t thread;
    std::atomic<uint32_t> sleeping;  // waiting on wakeCond (set and cleared under cmdMutex)
    std::atomic<uint32_t> wakeDue;   // asleep with a share of the current loop: to be signalled if the loop lasts
    pthread_cond_t wakeCond;         // wakes this worker only (with cmdMutex)
    std::atomic<uint64_t> slot;      // posting number, command, share state (posted under cmdMutex)
    uint32_t resume;                 // first index of the share its owner has not yet claimed when handed over
    const PoolChain* callerChain;    // the pools the loop's calling thread is inside (set with the posting)
    std::atomic<uint32_t> callers;   // worker 0 only: loop and binding calls in progress on the pool
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4);
static_assert(offsetof(PoolHeader, active) == 0);
static_assert(offsetof(PoolHeader, command) == 4);
static_assert(offsetof(PoolHeader, task) == 8);
static_assert(offsetof(PoolHeader, arg) == 16);
static_assert(offsetof(PoolHeader, threadCount) == 240);
static_assert(offsetof(PoolHeader, alive) == 244);
static_assert(offsetof(PoolHeader, cpuMask) == 248);
static_assert(sizeof(PoolHeader) == QXB_THREADPOOL_HEADER_SIZE);
static_assert(offsetof(WorkerRecord, rangeStart) == 0);
static_assert(offsetof(WorkerRecord, rangeEnd) == 4);
static_assert(offsetof(WorkerRecord, rangeLength) == 8);
static_assert(offsetof(WorkerRecord, threadNumber) == 12);
static_assert(offsetof(WorkerRecord, thread) == 16);
static_assert(offsetof(WorkerRecord, sleeping) == 24);
static_assert(offsetof(WorkerRecord, wakeDue) == 28);
static_assert(offsetof(WorkerRecord, wakeCond) == 32);
static_assert(offsetof(WorkerRecord, slot) == 80);
static_assert(offsetof(WorkerRecord, resume) == 88);
static_assert(offsetof(WorkerRecord, callerChain) == 96);
static_assert(offsetof(WorkerRecord, callers) == 104);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(WorkerRecord) == QXB_THREADPOOL_WORKER_SIZE);

inline PoolHeader* header(QXB_THREADPOOL_HANDLE pool) { return static_cast<PoolHeader*>(pool); }

// Marks a live pool; Destroy clears it before it touches any thread, so a
// second Destroy or a call on a destroyed pool is refused.
inline constexpr uint32_t kPoolAlive = 0x4C4F4F50u;
inline bool isLivePool(QXB_THREADPOOL_HANDLE pool) { return header(pool)->alive.load() == kPoolAlive; }

inline WorkerRecord* worker(QXB_THREADPOOL_HANDLE pool, uint32_t i) {
    return reinterpret_cast<WorkerRecord*>(static_cast<unsigned char*>(pool) + QXB_THREADPOOL_HEADER_SIZE +
                                           static_cast<size_t>(i) * QXB_THREADPOOL_WORKER_SIZE);
}

// Counts a loop or binding call on the pool for its lifetime, so that Destroy
// on another thread can wait for it: the call is counted first and then
// checks that the pool is still alive, while Destroy marks the pool dead
// first and then waits for the count to reach 0 (both sequentially
// consistent), so either the call sees the pool dead or Destroy sees the call.
// Memory that holds no live pool is not written.
class PoolCall {
public:
    explicit PoolCall(QXB_THREADPOOL_HANDLE pool) {
        if (!isLivePool(pool)) return;
        count_ = &worker(pool, 0)->callers;
        count_->fetch_add(1);
        live_ = isLivePool(pool);
    }
    ~PoolCall() {
        if (count_ != nullptr) count_->fetch_sub(1);
    }
    PoolCall(const PoolCall&) = delete;
    PoolCall& operator=(const PoolCall&) = delete;
    // The pool was alive once the call was counted: Destroy waits for it.
    bool live() const { return live_; }

private:
    std::atomic<uint32_t>* count_ = nullptr;
    bool live_ = false;
};

// Largest item count one published loop carries (the range of a 1-D loop).
inline constexpr uint64_t kMaxItemsPerLoop = 0x7FFFFFFFu;

// Runs task(arg, index, thread) for every index in 0..count-1 of a flat item
// space that may exceed 32 bits: the items are published in consecutive loops
// of at most `chunk` items, all under one hold of the execution mutex;
// `*base` receives the first item of each loop before it is published, so the
// task adds it to the index it gets. `chunk` is between 1 and kMaxItemsPerLoop.
void runItems(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK task, void* arg, uint64_t count, uint64_t* base,
              uint64_t chunk);

// The two-dimensional loops with an explicit loop size `chunk` (the exported
// forms pass kMaxItemsPerLoop); arguments and results as the exported forms.
QXB_ALG_STATUS compute2DChunked(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D task, void* arg, int32_t range_i,
                                int32_t range_j, uint64_t chunk);
QXB_ALG_STATUS compute2DTiledChunked(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D_TILED task, void* arg,
                                     int32_t range_i, int32_t range_j, int32_t tile_i, int32_t tile_j, uint64_t chunk);

}  // namespace qx::base

#endif  // QX_THREADPOOL_INTERNAL_H_
