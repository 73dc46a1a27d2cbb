// Thread pool in caller memory: workers, loop publication, work stealing,
// the tiled and two-dimensional adapters and CPU binding.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include <fxdiv.h>

#include "qxb_threadpool.h"
#include "threadpool_internal.h"

namespace qx::base {

// The pools whose loops a thread is inside, innermost first. A loop call
// links its pool in front of the calling thread's chain for its duration, and
// the tasks of the loop run under that chain, on the calling thread or on a
// worker (which otherwise has only its own pool). A loop, binding or Destroy
// call on a pool of the current chain would wait for the loop that runs the
// calling task, and is refused.
struct PoolChain {
    const PoolHeader* pool;
    const PoolChain* outer;
};

namespace {

// CPU sets are built on the stack, sized for the machine up to the largest CPU
// count the kernel supports.
constexpr uint32_t kMaxCpus = 8192;

uint32_t onlineCpus() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) return 1;
    return n > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(n);
}

class CpuSet {
public:
    CpuSet() : cpus_(std::min(onlineCpus(), kMaxCpus)), bytes_(CPU_ALLOC_SIZE(cpus_)) { CPU_ZERO_S(bytes_, set()); }
    void add(uint32_t cpu) {
        if (cpu < cpus_) CPU_SET_S(cpu, bytes_, set());
    }
    void addAll() {
        for (uint32_t c = 0; c < cpus_; ++c) CPU_SET_S(c, bytes_, set());
    }
    // The result is deliberately not checked: a CPU the process may not use
    // leaves the thread where the kernel allows it to run.
    void apply(pthread_t thread) const { (void)pthread_setaffinity_np(thread, bytes_, set()); }

private:
    cpu_set_t* set() { return reinterpret_cast<cpu_set_t*>(bits_); }
    const cpu_set_t* set() const { return reinterpret_cast<const cpu_set_t*>(bits_); }

    unsigned long bits_[kMaxCpus / (8 * sizeof(unsigned long))];
    uint32_t cpus_;
    size_t bytes_;
};

// Claims indices of a share: the part `parts` of what is left (at least one
// index) in one compare-and-swap from v to v - take, retried while v != 0.
// The owner takes them from the front of its share, a thief from the far end;
// each successful step entitles its taker to `take` indices, and the two ends
// never meet because the steps together never take more than the share holds.
// A long share of cheap tasks so costs a few atomic steps rather than one per
// index. Returns the count claimed (0 when the share is empty).
inline uint32_t claimSome(std::atomic<uint32_t>& length, uint32_t parts) {
    uint32_t v = length.load();
    while (v != 0) {
        const uint32_t take = v >= 2 * parts ? v / parts : 1;
        if (length.compare_exchange_weak(v, v - take)) return take;
    }
    return 0;
}

// The owner claims an eighth of what is left of its share, so that seven
// eighths stay open to thieves after each step. A thief takes the part of
// what is left that falls to one of the T workers sharing it out (at least an
// eighth): fewer contended steps, while no thief holds more than its fair part.
constexpr uint32_t kOwnerParts = 8;
inline uint32_t thiefParts(uint32_t T) { return std::min<uint32_t>(T, 8); }

PoolHeader* headerOf(WorkerRecord* rec) {
    return reinterpret_cast<PoolHeader*>(reinterpret_cast<unsigned char*>(rec) -
                                         static_cast<size_t>(rec->threadNumber) * QXB_THREADPOOL_WORKER_SIZE -
                                         QXB_THREADPOOL_HEADER_SIZE);
}

// Bounded waiting before a thread sleeps: a loop that follows soon after the
// previous one finds the workers awake, and the caller sees them finish without
// a sleep of its own. A sleep on either side costs a wake-up of tens of
// microseconds, longer than a busy spin may last; so a short busy phase is
// followed by a phase that yields the CPU on every round, which gives way at
// once to any other runnable thread on an oversubscribed machine and costs
// nothing but that core's idle time otherwise. Both phases are bounded.
constexpr int64_t kSpinNanoseconds = 4000;
constexpr int64_t kYieldNanoseconds = 60000;

// How long the calling thread lets awake workers claim their shares before it
// runs the unclaimed ones itself. A spinning worker claims within a fraction
// of this; a worker that is asleep, or has lost its CPU to another thread,
// would keep the loop waiting for far longer.
constexpr int64_t kClaimGraceNanoseconds = 2000;

// Signalling a sleeping worker costs the signalling thread several
// microseconds (on virtual machines 5 to 10 per worker), and the worker
// needs tens more to start. A loop whose shares include sleeping workers'
// therefore starts on the caller alone; the sleepers are woken only once the
// caller has spent this long on the loop's tasks with indices still to claim,
// and each worker so woken wakes up to two more. Short loops never pay for a
// wake-up, long ones lose at most this much (or one task) of their parallel time.
// A loop of few indices per worker likely has long tasks, and the caller
// checks the time only between them: there one sleeper is signalled at once
// (and wakes two more).
constexpr int64_t kWakeAfterNanoseconds = 10000;
constexpr uint32_t kWakeFanOut = 2;
constexpr uint64_t kCoarseIndicesPerWorker = 8;

thread_local const PoolChain* tlsPoolChain = nullptr;

bool insideLoopOf(const PoolHeader* h) {
    for (const PoolChain* c = tlsPoolChain; c != nullptr; c = c->outer) {
        if (c->pool == h) return true;
    }
    return false;
}

// A loop, binding or Destroy call on `pool` can proceed on this thread.
bool callableHere(QXB_THREADPOOL_HANDLE pool) { return !insideLoopOf(header(pool)); }

// Makes `h` followed by `outer` the current thread's chain for the life of
// the object; the chain it replaces is restored at the end.
class PoolChainLink {
public:
    PoolChainLink(const PoolHeader* h, const PoolChain* outer) : link_{h, outer}, saved_(tlsPoolChain) {
        tlsPoolChain = &link_;
    }
    ~PoolChainLink() { tlsPoolChain = saved_; }
    PoolChainLink(const PoolChainLink&) = delete;
    PoolChainLink& operator=(const PoolChainLink&) = delete;

private:
    PoolChain link_;
    const PoolChain* saved_;
};

// Runs one task. A task has no way to report failure, and an exception that
// left it would unwind a thread in the middle of a loop: a worker's thread
// start routine, or the calling thread while it holds the execution mutex
// and other threads may still run the loop's shares with its arguments. The
// pool would be left hung or working on a released stack frame; the
// exception ends the program here instead (std::terminate), on whichever
// thread runs the task.
inline void runTask(QXB_THREADPOOL_TASK task, void* arg, uint32_t index, uint32_t thread) noexcept {
    task(arg, index, thread);
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline int64_t nowNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Waits until pred() holds or both phases (busy for `spinNs`, then yielding
// until `spinNs + yieldNs`) run out; returns pred()'s last value.
template <typename Pred>
bool spinFor(Pred pred, int64_t spinNs, int64_t yieldNs) {
    if (pred()) return true;
    const int64_t start = nowNanoseconds();
    for (;;) {
        for (int i = 0; i < 8; ++i) {
            cpuRelax();
            if (pred()) return true;
        }
        if (nowNanoseconds() - start >= spinNs) break;
    }
    if (yieldNs <= 0) return pred();
    for (;;) {
        sched_yield();
        if (pred()) return true;
        if (nowNanoseconds() - start >= spinNs + yieldNs) return pred();
    }
}

inline void storeCommand(PoolHeader* h, uint32_t word) {
    std::atomic_ref<uint32_t>(h->command).store(word, std::memory_order_release);
}

inline uint64_t slotSeq(uint64_t word) { return word >> kSlotSeqShift; }

// The next posting of command `cmd` after slot word `old`.
inline uint64_t nextPosting(uint64_t old, uint64_t cmd) { return ((slotSeq(old) + 1) << kSlotSeqShift) | cmd; }

inline uint64_t withState(uint64_t word, uint64_t state) { return (word & ~kSlotStateMask) | state; }

// Claims the loop share posted in `word` for the thread that calls this
// (state kSlotByWorker or kSlotByCaller); at most one claim of a posting
// succeeds.
inline bool claimPosting(WorkerRecord* rec, uint64_t word, uint64_t state) {
    if ((word & kSlotCmdMask) != kCmdRun || (word & kSlotStateMask) != kSlotPosted) return false;
    return rec->slot.compare_exchange_strong(word, withState(word, state));
}

// Reports one posted share (or, at start-up, one worker) done. Only the last
// one to report takes the completion mutex, to wake a caller that may sleep on
// the condition: the caller tests the count under that mutex before it waits,
// so the signal is not lost, and the others report with one atomic step.
void QXB_THREADPOOL_worker_checkin(PoolHeader* h) {
    if (h->active.fetch_sub(1) != 1) return;
    pthread_mutex_lock(&h->doneMutex);
    pthread_cond_signal(&h->doneCond);
    pthread_mutex_unlock(&h->doneMutex);
}

// Waits until every posted share of the current loop (at start-up: every
// worker) has reported done. The last worker may still be about to signal
// after the count reached 0; that signal finds no waiter or a later one, which
// tests the count again, and the mutex outlives it (Destroy joins every worker
// before it destroys the mutex).
void QXB_THREADPOOL_wait_workers(PoolHeader* h) {
    if (spinFor([h] { return h->active.load() == 0; }, kSpinNanoseconds, kYieldNanoseconds)) return;
    pthread_mutex_lock(&h->doneMutex);
    while (h->active.load() != 0) pthread_cond_wait(&h->doneCond, &h->doneMutex);
    pthread_mutex_unlock(&h->doneMutex);
}

// Signals up to `count` workers that sleep with a share of the current loop
// still to claim; each is signalled once.
void wakeDueWorkers(PoolHeader* h, uint32_t count) {
    const uint32_t T = h->threadCount;
    for (uint32_t i = 0; i < T && count != 0; ++i) {
        WorkerRecord* rec = worker(h, i);
        if (rec->wakeDue.load(std::memory_order_relaxed) != 0 && rec->wakeDue.exchange(0) != 0) {
            pthread_cond_signal(&rec->wakeCond);
            --count;
        }
    }
}

// Runs the share of worker record `rec` from `resume` on under that worker's
// number, then takes the remaining indices of the other shares from their far
// end. The thread that claimed the share runs this. keepOn() is asked before
// every claim; when it says no, the share is left (with `resume` at the first
// index its owner has not claimed) and false returned; true when done.
template <typename KeepOn>
bool runShare(PoolHeader* h, WorkerRecord* rec, KeepOn keepOn) {
    const QXB_THREADPOOL_TASK task = h->task;
    void* const arg = h->arg;
    const uint32_t me = rec->threadNumber;
    const uint32_t T = h->threadCount;

    uint32_t index = rec->resume;
    for (;;) {
        if (!keepOn()) {
            rec->resume = index;
            return false;
        }
        const uint32_t n = claimSome(rec->rangeLength, kOwnerParts);
        if (n == 0) break;
        for (const uint32_t end = index + n; index < end; ++index) runTask(task, arg, index, me);
    }
    rec->resume = index;

    if (h->active.load() <= 1) return true;  // every other share has finished
    const uint32_t parts = thiefParts(T);
    for (uint32_t k = 1; k < T; ++k) {
        uint32_t victim = me + k;
        if (victim >= T) victim -= T;
        WorkerRecord* other = worker(h, victim);
        for (;;) {
            if (!keepOn()) return false;
            const uint32_t n = claimSome(other->rangeLength, parts);
            if (n == 0) break;
            const uint32_t end = other->rangeEnd.fetch_sub(n);
            for (uint32_t stolen = end - n; stolen < end; ++stolen) runTask(task, arg, stolen, me);
        }
    }
    return true;
}

// Waits, with bounded spinning and then short sleeps, until the slot word
// of `rec` is no longer `word`; returns the new word.
uint64_t waitForChange(WorkerRecord* rec, uint64_t word) {
    uint64_t now = word;
    auto changed = [rec, word, &now] { return (now = rec->slot.load(std::memory_order_acquire)) != word; };
    if (spinFor(changed, kSpinNanoseconds, kYieldNanoseconds)) return now;
    while (!changed()) {
        timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
    }
    return now;
}

// A worker waits for a new posting in its slot word, ends on a stop, and runs
// a loop share when it wins the claim; a share that the caller has already
// claimed is left to it.
void* QXB_THREADPOOL_worker_main(void* p) {
    WorkerRecord* rec = static_cast<WorkerRecord*>(p);
    PoolHeader* h = headerOf(rec);
    const PoolChainLink ownPool(h, nullptr);
    QXB_THREADPOOL_worker_checkin(h);
    uint64_t lastSeq = 0;
    for (;;) {
        uint64_t word = 0;
        auto posted = [rec, lastSeq, &word] {
            word = rec->slot.load(std::memory_order_acquire);
            return slotSeq(word) != lastSeq;
        };
        bool slept = false;
        if (!spinFor(posted, kSpinNanoseconds, kYieldNanoseconds)) {
            slept = true;
            pthread_mutex_lock(&h->cmdMutex);
            rec->sleeping.store(1, std::memory_order_relaxed);
            while (!posted()) pthread_cond_wait(&rec->wakeCond, &h->cmdMutex);
            rec->sleeping.store(0, std::memory_order_relaxed);
            pthread_mutex_unlock(&h->cmdMutex);
        }
        lastSeq = slotSeq(word);
        if ((word & kSlotCmdMask) == kCmdStop) return nullptr;
        if (claimPosting(rec, word, kSlotByWorker)) {
            // A sleeper is woken only for a long loop: it passes the wake-up on.
            if (slept) wakeDueWorkers(h, kWakeFanOut);
            const PoolChainLink inLoop(h, rec->callerChain);
            runShare(h, rec, [] { return true; });
            QXB_THREADPOOL_worker_checkin(h);
        } else if ((word & kSlotCmdMask) == kCmdRun && (word & kSlotStateMask) == kSlotByCaller) {
            // The caller runs this share in the worker's place: ask for it
            // back; the caller hands it over at its next claim, or finishes.
            const uint64_t ask = withState(word, kSlotHandBack);
            if (rec->slot.compare_exchange_strong(word, ask) &&
                waitForChange(rec, ask) == withState(word, kSlotByWorker)) {
                const PoolChainLink inLoop(h, rec->callerChain);
                runShare(h, rec, [] { return true; });
                QXB_THREADPOOL_worker_checkin(h);
            }
        }
    }
}

// Posts command `cmd` to worker `rec`; the caller holds cmdMutex, so a worker
// that is about to sleep either sees the posting or is waiting by the time the
// caller, having released the mutex, finds its sleeping flag set.
void postCommand(WorkerRecord* rec, uint64_t cmd) {
    rec->slot.store(nextPosting(rec->slot.load(std::memory_order_relaxed), cmd), std::memory_order_release);
}

// Claims and runs on the caller a posted share that no worker has claimed
// yet; while it does, wakes the sleepers once the loop has lasted long enough,
// and hands the share over to its worker when the worker asks for it.
void runUnclaimed(PoolHeader* h, WorkerRecord* rec, bool& woken, int64_t posted) {
    uint64_t word = rec->slot.load(std::memory_order_acquire);
    if (!claimPosting(rec, word, kSlotByCaller)) return;
    word = withState(word, kSlotByCaller);
    const bool done = runShare(h, rec, [h, rec, &woken, posted] {
        if (!woken && nowNanoseconds() - posted >= kWakeAfterNanoseconds) {
            woken = true;
            wakeDueWorkers(h, kWakeFanOut);
        }
        return (rec->slot.load(std::memory_order_relaxed) & kSlotStateMask) != kSlotHandBack;
    });
    if (done && rec->slot.compare_exchange_strong(word, withState(word, kSlotCallerDone))) {
        h->active.fetch_sub(1);
        return;
    }
    // Asked for it: the worker goes on from `resume` and reports it done.
    rec->slot.store(withState(word, kSlotByWorker), std::memory_order_release);
}

// Publishes one loop of `range` indices (range >= 1), wakes the workers whose
// share is not empty and returns when every share has been run. The caller
// holds the execution mutex. Workers with an empty share (range below the
// worker count) are left idle: the others take every index between them.
// A share runs under its worker's number on whichever thread claims its
// posting first, so each number has one runner per loop and scratch indexed
// by it stays private: the worker, or the caller for a worker that is asleep
// or has not claimed within a short grace (it may have lost its CPU). When
// only one worker has a share (one worker, or a range of 1), the caller runs
// that share itself as that worker and posts nothing.
void dispatch(PoolHeader* h, QXB_THREADPOOL_TASK task, void* arg, uint32_t range) {
    const uint32_t T = h->threadCount;
    const uint32_t participants = std::min(T, range);
    if (participants == 1) {
        // The one non-empty share of the even split is the last worker's.
        for (uint32_t i = 0; i + 1 < T; ++i) {
            WorkerRecord* idle = worker(h, i);
            idle->rangeStart = 0;
            idle->rangeEnd.store(0);
            idle->rangeLength.store(0);
        }
        WorkerRecord* rec = worker(h, T - 1);
        h->task = task;
        h->arg = arg;
        storeCommand(h, ((h->command & kCmdGeneration) ^ kCmdGeneration) | kCmdRun);
        rec->rangeStart = 0;
        rec->rangeEnd.store(range);
        rec->rangeLength.store(0);  // nothing is left for anyone to claim
        for (uint32_t i = 0; i < range; ++i) runTask(task, arg, i, T - 1);
        return;
    }
    pthread_mutex_lock(&h->cmdMutex);
    h->task = task;
    h->arg = arg;
    h->active.store(participants);
    for (uint32_t i = 0; i < T; ++i) {
        WorkerRecord* rec = worker(h, i);
        const uint32_t start = static_cast<uint32_t>(uint64_t{i} * range / T);
        const uint32_t end = static_cast<uint32_t>(uint64_t{i + 1} * range / T);
        rec->rangeStart = start;
        rec->resume = start;
        rec->callerChain = tlsPoolChain;
        rec->rangeEnd.store(end);
        rec->rangeLength.store(end - start);
    }
    storeCommand(h, ((h->command & kCmdGeneration) ^ kCmdGeneration) | kCmdRun);
    // Whether a share is empty comes from the split itself: a worker that
    // claims first may already be taking indices from the far end of the others.
    for (uint32_t i = 0; i < T; ++i) {
        if (uint64_t{i} * range / T != uint64_t{i + 1} * range / T) postCommand(worker(h, i), kCmdRun);
    }
    pthread_mutex_unlock(&h->cmdMutex);

    // Workers asleep with a share are marked to be woken should the loop last;
    // the caller runs the last of their shares at once. The sleeping flags are
    // read after the unlock, which a worker that went to sleep before the
    // posting has passed.
    const int64_t posted = nowNanoseconds();
    uint32_t asleep = T;
    for (uint32_t i = 0; i < T; ++i) {
        WorkerRecord* rec = worker(h, i);
        const bool due = rec->sleeping.load(std::memory_order_relaxed) != 0 &&
                         uint64_t{i} * range / T != uint64_t{i + 1} * range / T;
        rec->wakeDue.store(due ? 1u : 0u, std::memory_order_relaxed);
        if (due) asleep = i;
    }
    bool woken = asleep == T;  // nobody to wake
    if (asleep < T) {
        worker(h, asleep)->wakeDue.store(0, std::memory_order_relaxed);
        if (range <= kCoarseIndicesPerWorker * T) {
            wakeDueWorkers(h, 1);
            woken = true;
        }
        runUnclaimed(h, worker(h, asleep), woken, posted);
        woken = true;  // the caller has stolen what was left: no later wake-up pays
    } else {
        spinFor([h] { return h->active.load() == 0; }, kClaimGraceNanoseconds, 0);
    }
    for (uint32_t i = T; i-- > 0;) {
        if (h->active.load() == 0) break;
        runUnclaimed(h, worker(h, i), woken, posted);
    }
    QXB_THREADPOOL_wait_workers(h);
}

// Waits, yielding and then in short sleeps, until no call is counted.
void waitForCallers(const std::atomic<uint32_t>& callers) {
    if (spinFor([&callers] { return callers.load() == 0; }, kSpinNanoseconds, kYieldNanoseconds)) return;
    while (callers.load() != 0) {
        timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
    }
}

// Tells the first `count` workers to end and joins them.
void stopAndJoin(PoolHeader* h, uint32_t count) {
    pthread_mutex_lock(&h->cmdMutex);
    storeCommand(h, kCmdStop);
    for (uint32_t i = 0; i < count; ++i) postCommand(worker(h, i), kCmdStop);
    pthread_mutex_unlock(&h->cmdMutex);
    for (uint32_t i = 0; i < count; ++i) {
        WorkerRecord* rec = worker(h, i);
        if (rec->sleeping.load(std::memory_order_relaxed) != 0) pthread_cond_signal(&rec->wakeCond);
    }
    for (uint32_t i = 0; i < count; ++i) pthread_join(worker(h, i)->thread, nullptr);
}

// Initialises the five synchronisation objects in order; on a failure the
// ones already made are destroyed again.
bool initSync(PoolHeader* h) {
    int made = 0;
    bool ok = pthread_mutex_init(&h->execMutex, nullptr) == 0 && ++made &&
              pthread_mutex_init(&h->doneMutex, nullptr) == 0 && ++made &&
              pthread_cond_init(&h->doneCond, nullptr) == 0 && ++made &&
              pthread_mutex_init(&h->cmdMutex, nullptr) == 0 && ++made &&
              pthread_cond_init(&h->cmdCond, nullptr) == 0 && ++made;
    if (ok) return true;
    if (made > 3) pthread_mutex_destroy(&h->cmdMutex);
    if (made > 2) pthread_cond_destroy(&h->doneCond);
    if (made > 1) pthread_mutex_destroy(&h->doneMutex);
    if (made > 0) pthread_mutex_destroy(&h->execMutex);
    return false;
}

void destroySync(PoolHeader* h) {
    pthread_mutex_destroy(&h->execMutex);
    pthread_mutex_destroy(&h->doneMutex);
    pthread_cond_destroy(&h->doneCond);
    pthread_mutex_destroy(&h->cmdMutex);
    pthread_cond_destroy(&h->cmdCond);
}

// Sets up the T worker records with their wake conditions; on a failure the
// conditions already made are destroyed again.
bool initWorkers(PoolHeader* h, uint32_t T) {
    for (uint32_t i = 0; i < T; ++i) {
        WorkerRecord* rec = new (worker(h, i)) WorkerRecord{};
        rec->threadNumber = i;
        if (pthread_cond_init(&rec->wakeCond, nullptr) != 0) {
            while (i-- > 0) pthread_cond_destroy(&worker(h, i)->wakeCond);
            return false;
        }
    }
    return true;
}

void destroyWorkers(PoolHeader* h, uint32_t T) {
    for (uint32_t i = 0; i < T; ++i) pthread_cond_destroy(&worker(h, i)->wakeCond);
}

// Loop calls disable cancellation of the calling thread while they hold the
// pool's mutexes.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() {
        int ignored;
        pthread_setcancelstate(old_, &ignored);
    }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

uint32_t clamp(int32_t range) { return range < 0 ? 0u : static_cast<uint32_t>(range); }

uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Adapter contexts live on the caller's stack for the duration of the loop.
struct Tiled1DContext {
    QXB_THREADPOOL_TASK_1D_TILED task;
    void* arg;
    uint64_t range;
    uint64_t tile;
    uint64_t base;
};

void QXB_THREADPOOL_task_1d_tiled(void* p, uint32_t index, uint32_t thread) {
    const Tiled1DContext* c = static_cast<const Tiled1DContext*>(p);
    const uint64_t start = (c->base + index) * c->tile;
    const uint64_t count = std::min(c->range - start, c->tile);
    c->task(c->arg, static_cast<uint32_t>(start), static_cast<uint32_t>(count), thread);
}

struct Context2D {
    QXB_THREADPOOL_TASK_2D task;
    void* arg;
    uint64_t rangeJ;
    fxdiv_divisor_uint64_t divJ;
    uint64_t base;
};

void QXB_THREADPOOL_task_2d(void* p, uint32_t index, uint32_t thread) {
    const Context2D* c = static_cast<const Context2D*>(p);
    const uint64_t n = c->base + index;
    const uint64_t i = fxdiv_quotient_uint64_t(n, c->divJ);
    const uint64_t j = n - i * c->rangeJ;
    c->task(c->arg, static_cast<uint32_t>(i), static_cast<uint32_t>(j), thread);
}

struct Tiled2DContext {
    QXB_THREADPOOL_TASK_2D_TILED task;
    void* arg;
    uint64_t rangeI, rangeJ, tileI, tileJ, tilesJ;
    fxdiv_divisor_uint64_t divTilesJ;
    uint64_t base;
};

void QXB_THREADPOOL_task_2d_tiled(void* p, uint32_t index, uint32_t thread) {
    const Tiled2DContext* c = static_cast<const Tiled2DContext*>(p);
    const uint64_t n = c->base + index;
    const uint64_t ti = fxdiv_quotient_uint64_t(n, c->divTilesJ);
    const uint64_t tj = n - ti * c->tilesJ;
    const uint64_t si = ti * c->tileI;
    const uint64_t sj = tj * c->tileJ;
    c->task(c->arg, static_cast<uint32_t>(si), static_cast<uint32_t>(sj),
            static_cast<uint32_t>(std::min(c->rangeI - si, c->tileI)),
            static_cast<uint32_t>(std::min(c->rangeJ - sj, c->tileJ)), thread);
}

}  // namespace

void runItems(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK task, void* arg, uint64_t count, uint64_t* base,
              uint64_t chunk) {
    PoolHeader* h = header(pool);
    chunk = std::clamp<uint64_t>(chunk, 1, kMaxItemsPerLoop);
    NoCancel noCancel;
    const PoolChainLink inLoop(h, tlsPoolChain);
    pthread_mutex_lock(&h->execMutex);
    for (uint64_t first = 0; first < count; first += chunk) {
        if (base != nullptr) *base = first;
        dispatch(h, task, arg, static_cast<uint32_t>(std::min(chunk, count - first)));
    }
    pthread_mutex_unlock(&h->execMutex);
}

QXB_ALG_STATUS compute2DChunked(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D task, void* arg, int32_t range_i,
                                int32_t range_j, uint64_t chunk) {
    if (pool == nullptr || task == nullptr) return QXB_STS_ERR_NULL_PTR;
    const PoolCall call(pool);
    if (!call.live() || !callableHere(pool)) return QXB_STS_ERR_HANDLE;
    const uint64_t ri = clamp(range_i);
    const uint64_t rj = clamp(range_j);
    if (ri == 0 || rj == 0) return QXB_STS_OK;
    Context2D ctx{task, arg, rj, fxdiv_init_uint64_t(rj), 0};
    runItems(pool, QXB_THREADPOOL_task_2d, &ctx, ri * rj, &ctx.base, chunk);
    return QXB_STS_OK;
}

QXB_ALG_STATUS compute2DTiledChunked(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D_TILED task, void* arg,
                                     int32_t range_i, int32_t range_j, int32_t tile_i, int32_t tile_j, uint64_t chunk) {
    if (pool == nullptr || task == nullptr) return QXB_STS_ERR_NULL_PTR;
    const PoolCall call(pool);
    if (!call.live() || !callableHere(pool)) return QXB_STS_ERR_HANDLE;
    if (tile_i < 1 || tile_j < 1) return QXB_STS_ERR_BAD_ARG;
    const uint64_t ri = clamp(range_i);
    const uint64_t rj = clamp(range_j);
    if (ri == 0 || rj == 0) return QXB_STS_OK;
    const uint64_t tilesI = ceilDiv(ri, static_cast<uint64_t>(tile_i));
    const uint64_t tilesJ = ceilDiv(rj, static_cast<uint64_t>(tile_j));
    Tiled2DContext ctx{task,
                       arg,
                       ri,
                       rj,
                       static_cast<uint64_t>(tile_i),
                       static_cast<uint64_t>(tile_j),
                       tilesJ,
                       fxdiv_init_uint64_t(tilesJ),
                       0};
    runItems(pool, QXB_THREADPOOL_task_2d_tiled, &ctx, tilesI * tilesJ, &ctx.base, chunk);
    return QXB_STS_OK;
}

}  // namespace qx::base

using namespace qx::base;

extern "C" {

QXB_ALG_STATUS QXB_THREADPOOL_GetMemSize(uint32_t threads, uint32_t* size, uint32_t* alignment) {
    if (size == nullptr || alignment == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (threads > QXB_THREADPOOL_MAX_THREADS) return QXB_STS_ERR_BAD_ARG;
    const uint64_t T = threads != 0 ? threads : onlineCpus();
    const uint64_t bytes = T * QXB_THREADPOOL_WORKER_SIZE + QXB_THREADPOOL_HEADER_SIZE;
    if (bytes > UINT32_MAX) return QXB_STS_ERR_OVERFLOW;
    *size = static_cast<uint32_t>(bytes);
    *alignment = QXB_THREADPOOL_ALIGNMENT;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_THREADPOOL_Create(int32_t threads, void* memory, uint32_t size, uint32_t alignment,
                                     QXB_THREADPOOL_HANDLE* handle) {
    if (memory == nullptr || handle == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (threads < 0 || threads > static_cast<int32_t>(QXB_THREADPOOL_MAX_THREADS)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const uint32_t T = threads != 0 ? static_cast<uint32_t>(threads) : onlineCpus();
    const uint64_t bytes = uint64_t{T} * QXB_THREADPOOL_WORKER_SIZE + QXB_THREADPOOL_HEADER_SIZE;
    if (bytes != size || alignment != QXB_THREADPOOL_ALIGNMENT ||
        reinterpret_cast<uintptr_t>(memory) % QXB_THREADPOOL_ALIGNMENT != 0) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // Memory that holds a live pool is in use by its workers: zeroing it would
    // pull their locks from under them and leave them never joined.
    if (isLivePool(memory)) return QXB_STS_ERR_BAD_ARG;

    std::memset(memory, 0, static_cast<size_t>(bytes));
    PoolHeader* h = new (memory) PoolHeader{};
    h->threadCount = T;
    if (!initSync(h)) return QXB_STS_ERR;
    if (!initWorkers(h, T)) {
        destroySync(h);
        return QXB_STS_ERR;
    }

    h->active.store(T);
    uint32_t started = 0;
    for (; started < T; ++started) {
        WorkerRecord* rec = worker(h, started);
        if (pthread_create(&rec->thread, nullptr, QXB_THREADPOOL_worker_main, rec) != 0) break;
    }
    if (started < T) {
        // The workers that never started will not report in: take them off
        // the count, wait for the others, then stop and join them.
        pthread_mutex_lock(&h->doneMutex);
        if (h->active.fetch_sub(T - started) == T - started) pthread_cond_signal(&h->doneCond);
        pthread_mutex_unlock(&h->doneMutex);
        QXB_THREADPOOL_wait_workers(h);
        stopAndJoin(h, started);
        destroyWorkers(h, T);
        destroySync(h);
        return QXB_STS_ERR;
    }
    QXB_THREADPOOL_wait_workers(h);

    CpuSet all;
    all.addAll();
    for (uint32_t i = 0; i < T; ++i) all.apply(worker(h, i)->thread);

    h->alive.store(kPoolAlive);
    *handle = memory;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_THREADPOOL_Destroy(QXB_THREADPOOL_HANDLE pool) {
    if (pool == nullptr) return QXB_STS_ERR_NULL_PTR;
    PoolHeader* h = header(pool);
    if (!callableHere(pool)) return QXB_STS_ERR_HANDLE;
    uint32_t expected = kPoolAlive;
    if (!h->alive.compare_exchange_strong(expected, 0u)) return QXB_STS_ERR_HANDLE;
    // Calls that were counted while the pool was alive (loops and bindings
    // on other threads) still use its workers and locks: let them return.
    waitForCallers(worker(h, 0)->callers);
    stopAndJoin(h, h->threadCount);
    destroyWorkers(h, h->threadCount);
    destroySync(h);
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_THREADPOOL_Compute1D(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK task, void* arg,
                                        int32_t range) {
    if (pool == nullptr || task == nullptr) return QXB_STS_ERR_NULL_PTR;
    const PoolCall call(pool);
    if (!call.live() || !callableHere(pool)) return QXB_STS_ERR_HANDLE;
    const uint32_t n = clamp(range);
    if (n == 0) return QXB_STS_OK;
    runItems(pool, task, arg, n, nullptr, kMaxItemsPerLoop);
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_THREADPOOL_Compute1DTiled(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_1D_TILED task, void* arg,
                                             int32_t range, int32_t tile) {
    if (pool == nullptr || task == nullptr) return QXB_STS_ERR_NULL_PTR;
    const PoolCall call(pool);
    if (!call.live() || !callableHere(pool)) return QXB_STS_ERR_HANDLE;
    if (tile < 1) return QXB_STS_ERR_BAD_ARG;
    const uint64_t n = clamp(range);
    if (n == 0) return QXB_STS_OK;
    Tiled1DContext ctx{task, arg, n, static_cast<uint64_t>(tile), 0};
    runItems(pool, QXB_THREADPOOL_task_1d_tiled, &ctx, ceilDiv(n, ctx.tile), &ctx.base, kMaxItemsPerLoop);
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_THREADPOOL_Compute2D(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D task, void* arg,
                                        int32_t range_i, int32_t range_j) {
    return compute2DChunked(pool, task, arg, range_i, range_j, kMaxItemsPerLoop);
}

QXB_ALG_STATUS QXB_THREADPOOL_Compute2DTiled(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D_TILED task, void* arg,
                                             int32_t range_i, int32_t range_j, int32_t tile_i, int32_t tile_j) {
    return compute2DTiledChunked(pool, task, arg, range_i, range_j, tile_i, tile_j, kMaxItemsPerLoop);
}

QXB_ALG_STATUS QXB_THREADPOOL_GetThreadsCnt(QXB_THREADPOOL_HANDLE pool, uint32_t* count) {
    if (pool == nullptr || count == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (!isLivePool(pool)) return QXB_STS_ERR_HANDLE;
    *count = header(pool)->threadCount;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_THREADPOOL_BindThreadToCore(QXB_THREADPOOL_HANDLE pool, uint64_t mask, uint32_t mode) {
    if (pool == nullptr) return QXB_STS_ERR_NULL_PTR;
    const PoolCall call(pool);
    if (!call.live() || !callableHere(pool)) return QXB_STS_ERR_HANDLE;
    PoolHeader* h = header(pool);
    const uint32_t online = onlineCpus();
    // Only CPUs 0..63 have a mask bit; larger machines are named no further.
    const uint32_t named = std::min<uint32_t>(online, 64);
    const uint64_t all = named >= 64 ? ~uint64_t{0} : (uint64_t{1} << named) - 1;
    if (mask > all) return QXB_STS_ERR_PARAM_VALUE;
    if (mask != 0 && mode != 1 && mode != 2) return QXB_STS_ERR_MODE;

    // Serialised with loop calls so that the stored mask and the pinning of
    // one call are not mixed with another's.
    pthread_mutex_lock(&h->execMutex);
    const uint32_t T = h->threadCount;
    if (mask == 0) {
        CpuSet set;
        set.addAll();
        set.apply(pthread_self());
        for (uint32_t i = 0; i < T; ++i) set.apply(worker(h, i)->thread);
    } else {
        uint32_t list[64];
        uint32_t k = 0;
        CpuSet listed;
        for (uint32_t c = 0; c < named; ++c) {
            if ((mask >> c) & 1u) {
                list[k++] = c;
                listed.add(c);
            }
        }
        listed.apply(pthread_self());
        for (uint32_t i = 0; i < T; ++i) {
            if (mode == 1) {
                listed.apply(worker(h, i)->thread);
            } else {
                CpuSet one;
                one.add(list[i % k]);
                one.apply(worker(h, i)->thread);
            }
        }
        h->cpuMask = mask;
    }
    pthread_mutex_unlock(&h->execMutex);
    return QXB_STS_OK;
}

int32_t QXB_THREADPOOL_GetCpuCoreNum(void) { return static_cast<int32_t>(onlineCpus()); }

uint32_t QXBTHREADPOOL_GetVersion(void) { return QXB_THREADPOOL_VERSION; }

uint64_t QXB_THREADPOOL_multiply_divide(int32_t a, int32_t b, int32_t d) {
    if (d == 0) return 0;
    const int64_t product = int64_t{a} * int64_t{b};
    return static_cast<uint64_t>(product / d);
}

int32_t QXB_THREADPOOL_divide_round_up(int32_t a, int32_t b) {
    if (b == 0) return 0;
    const int64_t q = int64_t{a} / b + (int64_t{a} % b != 0 ? 1 : 0);
    return static_cast<int32_t>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

int32_t QXB_THREADPOOL_min(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t QXB_THREADPOOL_atomic_decrement(uint32_t* value) {
    if (value == nullptr) return 0;
    std::atomic_ref<uint32_t> ref(*value);
    uint32_t v = ref.load();
    while (v != 0) {
        if (ref.compare_exchange_weak(v, v - 1)) return 1;
    }
    return 0;
}

}  // extern "C"
